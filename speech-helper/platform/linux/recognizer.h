#pragma once
// On-device recognition, streaming, over a decoding strategy (Engine):
// PocketSphinx's utterances, or Whisper's windows. One decoding thread
// (the recogniser's callback thread) loads the model, then decodes the
// captured audio in the order it came, whatever request it was appended to:
// audio that arrives while the model loads, or between one request's final
// result and the next request's task, waits in the queue and is decoded
// once there is a task to decode it for. Nothing captured is dropped.
//
// Results follow the engine's voice-activity detection: partial results while
// an utterance goes on (each time the hypothesis changes), and a final result
// when the utterance ends, or when the request's audio has been ended. A
// final result ends the task; the next task (the core begins one at once)
// takes the audio from there. Once a request's audio has been ended, the
// utterances before its end all go into its one final result.

#include "locale_model.h"
#include "sample_queue.h"
#include "speech-helper/platform.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace speech {

class Recognizer {
 public:
  // The decoding engine: a seam for tests, which also feed recordings through the real one.
  struct Engine {
    virtual ~Engine() = default;
    virtual void startUtterance() = 0;
    virtual void process(const std::int16_t* samples, std::size_t count) = 0;
    virtual bool inSpeech() = 0;
    virtual std::string hypothesis() = 0;
    virtual void endUtterance() = 0;
    // The utterance is dropped: its words go nowhere (an engine that works
    // out its words at the end need not).
    virtual void abandonUtterance() { endUtterance(); }
    // Flags the engine may watch in long work: `hurry` set while the end of
    // a request's audio is queued or a task is cancelled (work towards a
    // partial result is wasted), `stop` once the recogniser is going.
    virtual void interruptWith(const std::atomic<bool>* hurry, const std::atomic<bool>* stop) {
      (void)hurry;
      (void)stop;
    }
  };
  using EngineFactory = std::function<std::unique_ptr<Engine>()>;

  // Starts the decoding thread, which first builds the engine (loads the model).
  explicit Recognizer(EngineFactory makeEngine);
  ~Recognizer();

  struct Request {
    std::atomic<bool> ended{false};
  };
  struct Task {
    std::shared_ptr<Request> request;
    ResultHandler handler;
    std::atomic<bool> cancelled{false};
  };

  std::shared_ptr<Request> createRequest();
  // Queues 16 kHz mono samples; never waits for the decoder.
  void append(const std::shared_ptr<Request>& request, const std::int16_t* samples, std::size_t count);
  // The audio of the request ends here: its task gets its final result once
  // everything queued before this point is decoded.
  void endAudio(const std::shared_ptr<Request>& request);
  std::shared_ptr<Task> createTask(const std::shared_ptr<Request>& request, ResultHandler handler);
  // No result of the task is delivered after this returns... except one
  // already being delivered at this moment on the decoding thread.
  void cancel(const std::shared_ptr<Task>& task);

  // Samples queued and not yet decoded (for tests and benchmarks).
  std::size_t waitingSamples();

 private:
  void decode(EngineFactory makeEngine);
  bool decodeSome(Engine& engine, std::unique_lock<std::mutex>& lock);
  void deliver(const std::shared_ptr<Task>& task, std::optional<RecognitionResult> result, bool error);
  std::string endEngineUtterance(Engine& engine, bool keep = true);
  std::string withCarried(std::string text) const;

  std::mutex mutex_;
  std::condition_variable changed_;
  SampleQueue audio_{10 * 16000};              // captured, not yet decoded
  std::vector<std::int16_t> chunk_;            // what the decoder works on, outside the lock
  std::uint64_t decoded_ = 0;                  // samples taken from the queue so far
  std::uint64_t appended_ = 0;                 // samples ever queued
  std::deque<std::pair<std::shared_ptr<Request>, std::uint64_t>> ends_;  // where requests' audio ends
  std::deque<std::shared_ptr<Task>> tasks_;    // the first one is being decoded for
  bool stopping_ = false;
  std::atomic<bool> hurry_{false}, quitting_{false};  // for the engine's long work (Engine::interruptWith)
  bool utterance_ = false;                     // the engine is inside an utterance
  std::string lastHypothesis_;
  std::string carried_;                        // the words of the task's utterances before this one
  std::thread thread_;
};

// The PocketSphinx engine for a model; nothing when the model cannot be loaded.
std::unique_ptr<Recognizer::Engine> loadSphinx(const ModelFiles& model);
// The same, with more of the engine's settings ("-ds", "2", ...), each in
// place of the helper's own of that name: for measuring them.
std::unique_ptr<Recognizer::Engine> loadSphinxWith(const ModelFiles& model, const std::vector<std::string>& settings);

}  // namespace speech
