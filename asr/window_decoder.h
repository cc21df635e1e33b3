#pragma once
// A request's audio kept whole and transcribed as one window: a quick look
// (the window cut to the audio so far) for the words while the user speaks,
// one decode at a time and no more than once a second of new audio; the
// full window once the request ends. A request that grows past 20 s ends at
// its first pause (at 28 s without one, at the quietest moment of its last
// 3 s), so that no request outgrows the 30 s window; the audio after the cut
// begins the next, and that one is given the earlier words as context.
// Audio the gate calls silence is never decoded and gives no words.

#include "speech_gate.h"
#include "transcriber.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace asr {

class WindowDecoder {
 public:
  // A window's text: the model, or a fake of it in tests.
  using Transcribe = std::function<Transcript(const float* samples, std::size_t count, const Window& window)>;

  static constexpr std::size_t cutFrom = 20 * sampleRate;       // a pause ends the request from here on
  static constexpr std::size_t cutBy = 28 * sampleRate;         // and without one, here
  static constexpr std::size_t quietestWithin = 3 * sampleRate;
  static constexpr std::size_t pauseFrames = 20;                 // 400 ms
  static constexpr std::size_t lookEvery = sampleRate;           // new audio between quick looks

  WindowDecoder(Transcribe transcribe, bool partials);

  // `quick` set: quick looks are dropped (the request's end is coming);
  // `stop` set: everything is.
  void interruptWith(const std::atomic<bool>* quick, const std::atomic<bool>* stop);

  // A request begins; audio left after a cut is its beginning.
  void start();
  void add(const std::int16_t* samples, std::size_t count);
  // The request has reached its cut: finish() now.
  bool cutDue() const { return cut_ != npos; }
  // The words of the latest quick look.
  const std::string& partial() const { return partial_; }
  // The request's words: its audio up to the cut, or all of it.
  std::string finish();
  // The request is dropped undecoded (the audio after a cut is still kept).
  void abandon();

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  void findCut();
  void look();
  std::size_t split();  // where the request's audio ends, the rest kept for the next

  Transcribe transcribe_;
  bool partials_;
  const std::atomic<bool>* quick_ = nullptr;
  const std::atomic<bool>* stop_ = nullptr;
  std::vector<float> audio_, rest_;
  SpeechGate gate_;
  std::size_t cut_ = npos;
  std::size_t lookedAt_ = 0;  // samples the latest quick look had
  std::size_t quietRun_ = 0;  // frames in the current pause
  std::size_t framesSeen_ = 0;
  std::string partial_;
  std::vector<int> previous_;  // the dictation's words so far, for the next request's context
};

}  // namespace asr
