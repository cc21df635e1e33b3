#pragma once
// A private PulseAudio server for the demonstration and the tests: its own
// temporary directory, its own socket, no desktop session, no autospawn;
// or PipeWire's PulseAudio server (pipewire, wireplumber and pipewire-pulse
// on a session bus of their own), as today's desktops run it. Its default source is a pipe
// source fed 16 kHz mono 16-bit audio by the test in real time, or there is
// no source, or only the monitor of a null output; the pipe source may have
// a monitor or a tone source beside it, to go to when it is removed.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace host {

class SoundServer {
 public:
  enum class Source { pipe, none, monitorOnly, pipeAndMonitor, pipeAndTone };
  enum class Kind { pulseAudio, pipeWire };  // PipeWire: with the pipe source or none
  explicit SoundServer(Source source = Source::pipe, Kind kind = Kind::pulseAudio);
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Empty when the server is up; otherwise why not.
  const std::string& failure() const { return failure_; }
  // The PULSE_SERVER value that reaches it.
  std::string address() const { return "unix:" + socket_; }
  // What a child needs in its environment to use this server and nothing else.
  std::vector<std::string> environment() const;

  // Plays 16 kHz mono s16le bytes into the pipe source at real speed, on a
  // thread of its own; waitPlayed() joins it.
  void play(std::string bytes);
  void waitPlayed();
  // Everything played so far, in bytes.
  std::size_t played() const { return played_; }
  // Returns once at least `bytes` have been played, or the playing has ended.
  void waitPlayed(std::size_t bytes);

  // Ends the server at once (SIGKILL), as a crash would.
  void kill();
  // A microphone plugged in where there was none: the pipe source, made the
  // default; false when the server would not have it.
  bool addPipeSource();
  // Runs pactl against this server; its exit status.
  int pactl(const std::vector<std::string>& args) const;

 private:
  void startPipeWire(Source source);
  std::string dir_, socket_;
  std::string failure_;
  pid_t pid_ = -1;
  std::thread player_;
  std::atomic<std::size_t> played_{0};
  std::mutex playing_;
  std::condition_variable progressed_;
  bool playerDone_ = true;
};

// pocketsphinx-testdata's recording of "go forward ten meters" (16 kHz mono s16le).
std::string goForwardRecording();
// The samples of a 16 kHz mono 16-bit WAV file (its data chunk), in that format.
std::string wavData(const std::string& path);
// Silence of that format.
std::string silence(double seconds);

}  // namespace host
