#pragma once
// Capture from the default source of a PulseAudio server (PipeWire's pulse
// server too), on the threaded main loop's own thread, which is the capture
// thread: each fragment the server delivers is handed on as it arrives.

#include "speech-helper/platform.h"

#include <functional>
#include <optional>
#include <string>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace speech {

class PulseCapture {
 public:
  using Receiver = std::function<void(const float* interleaved, std::size_t frames)>;

  PulseCapture() = default;
  ~PulseCapture();
  PulseCapture(const PulseCapture&) = delete;
  PulseCapture& operator=(const PulseCapture&) = delete;

  // Connects to the server (never starting one); false when none answers.
  bool connect();
  // The default source's own rate and channels; zero for both when there is
  // no default source, or when it is the monitor of an output, which hears
  // what the machine plays rather than a microphone.
  AudioFormat defaultSourceFormat();
  // Records the default source as 32-bit float at `format`, calling `receiver`
  // on the capture thread for each fragment; false when the stream fails.
  bool start(const AudioFormat& format, std::uint32_t framesPerFragment, Receiver receiver);
  void stop();  // harmless when not recording
  // Who hears, on the capture thread, that the recording was lost (the
  // server gone, the stream failed or ended: nothing) or moved to the
  // monitor of an output (a format without channels: no microphone). A move
  // to another real source, or a suspended source, is no change: the
  // recording goes on.
  void onInputChange(InputChangeHandler handler);

 private:
  static void onContextState(pa_context* context, void* self);
  static void onStreamState(pa_stream* stream, void* self);
  static void onReadable(pa_stream* stream, std::size_t bytes, void* self);
  static void onMoved(pa_stream* stream, void* self);
  void report(std::optional<AudioFormat> format);  // on the capture thread, the loop's lock held
  template <class Done>
  void waitUntil(Done done);  // with the loop's lock held

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::string source_;
  std::uint32_t channels_ = 0;
  Receiver receiver_;
  InputChangeHandler inputChange_;  // set before start, read on the capture thread
  bool recording_ = false;          // started, and not stopped since
  bool reported_ = false;           // once per recording
  bool checking_ = false;           // moved to a source not known yet: nothing is handed on meanwhile
};

}  // namespace speech
