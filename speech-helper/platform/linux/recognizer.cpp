#include "recognizer.h"

#include "asr/speech_gate.h"
#include "known_words.h"

#include <algorithm>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" {
#include <pocketsphinx.h>
#include <sphinxbase/err.h>
#include <sphinxbase/ngram_model.h>
}

namespace speech {

namespace {

// The engine decodes this much at a time (64 ms): small enough that results
// follow speech closely, large enough that the lock is rarely taken.
constexpr std::size_t decodeChunk = 1024;

class SphinxEngine final : public Recognizer::Engine {
 public:
  SphinxEngine(cmd_ln_t* config, ps_decoder_t* decoder) : config_(config), decoder_(decoder) {}
  ~SphinxEngine() override {
    ps_free(decoder_);
    cmd_ln_free_r(config_);
  }
  void startUtterance() override {
    ps_start_utt(decoder_);
    gate_.reset();
  }
  void process(const std::int16_t* samples, std::size_t count) override {
    ps_process_raw(decoder_, samples, count, FALSE, FALSE);
    gate_.add(samples, count);
  }
  bool inSpeech() override { return ps_get_in_speech(decoder_) != 0; }
  // The engine finds words in room noise too ("if" in a few seconds of
  // quiet pink noise): an utterance the gate calls silence has none.
  std::string hypothesis() override {
    const char* text = ps_get_hyp(decoder_, nullptr);
    return text && gate_.heardSpeech() ? text : "";
  }
  void endUtterance() override { ps_end_utt(decoder_); }

 private:
  cmd_ln_t* config_;
  ps_decoder_t* decoder_;
  asr::SpeechGate gate_;
};

cmd_ln_t* parseSettings(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  return cmd_ln_parse_r(nullptr, ps_args(), static_cast<int>(argv.size()), argv.data(), TRUE);
}

// An anonymous file holding the lines of the dictionary whose words the
// language model knows, as a path the engine can open; -1 when one cannot be
// made (the whole dictionary then does, as it gives the same words).
int knownWordsFile(const std::string& dictionary, ngram_model_t* languageModel) {
  const int fd = ::memfd_create("dictionary", MFD_CLOEXEC);
  if (fd < 0) return -1;
  std::FILE* in = std::fopen(dictionary.c_str(), "re");
  const int copy = ::dup(fd);
  std::FILE* out = copy < 0 ? nullptr : ::fdopen(copy, "w");
  if (copy >= 0 && !out) ::close(copy);
  const int32 unknown = ngram_unknown_wid(languageModel);
  const bool copied = in && out && copyKnownWords(in, out, [&](const std::string& word) {
    return ngram_wid(languageModel, word.c_str()) != unknown;
  });
  if (in) std::fclose(in);
  if (out) std::fclose(out);
  if (!copied || ::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), R_OK) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The decoder with the language model read beforehand, so that the
// dictionary holds only the words it knows: the same search for 13% less
// of the model load. Nothing when it cannot be made so.
ps_decoder_t* initWithKnownWords(std::vector<std::string> args, const ModelFiles& model, cmd_ln_t*& config) {
  cmd_ln_t* base = parseSettings(args);
  if (!base) return nullptr;
  // The decoder's own log base, so that the model's scores are the ones it would read itself.
  logmath_t* logMath = logmath_init(cmd_ln_float32_r(base, "-logbase"), 0, TRUE);
  ngram_model_t* languageModel = logMath ? ngram_model_read(base, model.languageModel.c_str(), NGRAM_AUTO, logMath) : nullptr;
  cmd_ln_free_r(base);
  const int fd = languageModel ? knownWordsFile(model.dictionary, languageModel) : -1;
  ps_decoder_t* decoder = nullptr;
  if (fd >= 0) {
    args.insert(args.end(), {"-dict", "/proc/self/fd/" + std::to_string(fd)});
    config = parseSettings(args);
    decoder = config ? ps_init(config) : nullptr;
    if (decoder && (ps_set_lm(decoder, "ngram", languageModel) < 0 || ps_set_search(decoder, "ngram") < 0)) {
      ps_free(decoder);
      decoder = nullptr;
    }
    if (!decoder && config) {
      cmd_ln_free_r(config);
      config = nullptr;
    }
    ::close(fd);
  }
  if (languageModel) ngram_model_free(languageModel);  // the decoder keeps its own reference
  if (logMath) logmath_free(logMath);
  return decoder;
}

}  // namespace

std::unique_ptr<Recognizer::Engine> loadSphinx(const ModelFiles& model) { return loadSphinxWith(model, {}); }

std::unique_ptr<Recognizer::Engine> loadSphinxWith(const ModelFiles& model, const std::vector<std::string>& settings) {
  err_set_logfp(nullptr);  // the engine would log to standard error, which the helper never writes to
  // No second, flat-lexicon search at the end of an utterance: it runs after
  // the user has let go, for a few hundred milliseconds of a short dictation,
  // and on the test recordings it changes no word for the better
  // (bench/speech_wer, a fresh engine per recording as per dictation); the
  // tree search's words and the best path stay. At most 5,000 active HMMs a
  // frame (the engine's default: 30,000): the same words or better on the
  // recordings of people speaking, for 7% (a short command) to 30% (long
  // sentences) less decoding; 3,000 lost six of the librivox recordings' 71.
  std::vector<std::string> args = {"-hmm", model.acousticModel, "-fwdflat", "no", "-maxhmmpf", "5000"};
  // A setting named twice is no configuration at all to the engine: a
  // setting given here takes the helper's own value's place.
  for (std::size_t n = 0; n + 1 < settings.size(); n += 2) {
    auto own = std::find(args.begin(), args.end(), settings[n]);
    if (own != args.end() && own + 1 != args.end()) {
      own[1] = settings[n + 1];
    } else {
      args.insert(args.end(), {settings[n], settings[n + 1]});
    }
  }
  if (settings.size() % 2) args.push_back(settings.back());
  cmd_ln_t* config = nullptr;
  ps_decoder_t* decoder = initWithKnownWords(args, model, config);
  if (!decoder) {
    // The engine reads the model's files itself, the whole dictionary too.
    args.insert(args.end(), {"-lm", model.languageModel, "-dict", model.dictionary});
    config = parseSettings(args);
    if (!config) return nullptr;
    decoder = ps_init(config);
  }
  if (!decoder) {
    cmd_ln_free_r(config);
    return nullptr;
  }
  return std::make_unique<SphinxEngine>(config, decoder);
}

Recognizer::Recognizer(EngineFactory makeEngine) : thread_([this, makeEngine = std::move(makeEngine)] { decode(makeEngine); }) {}

Recognizer::~Recognizer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    quitting_ = true;
    hurry_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::shared_ptr<Recognizer::Request> Recognizer::createRequest() { return std::make_shared<Request>(); }

void Recognizer::append(const std::shared_ptr<Request>& request, const std::int16_t* samples, std::size_t count) {
  if (request->ended || count == 0) return;  // audio after the end belongs to no request
  {
    std::lock_guard lock(mutex_);
    audio_.push(samples, count);
    appended_ += count;
  }
  changed_.notify_all();
}

void Recognizer::endAudio(const std::shared_ptr<Request>& request) {
  if (request->ended.exchange(true)) return;
  {
    std::lock_guard lock(mutex_);
    ends_.emplace_back(request, appended_);
    hurry_ = true;
  }
  changed_.notify_all();
}

std::shared_ptr<Recognizer::Task> Recognizer::createTask(const std::shared_ptr<Request>& request, ResultHandler handler) {
  auto task = std::make_shared<Task>();
  task->request = request;
  task->handler = std::move(handler);
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(task);
  }
  changed_.notify_all();
  return task;
}

void Recognizer::cancel(const std::shared_ptr<Task>& task) {
  task->cancelled = true;
  hurry_ = true;
  changed_.notify_all();
}

std::size_t Recognizer::waitingSamples() {
  std::lock_guard lock(mutex_);
  return audio_.size();
}

void Recognizer::deliver(const std::shared_ptr<Task>& task, std::optional<RecognitionResult> result, bool error) {
  if (!task->cancelled) task->handler(std::move(result), error);
}

void Recognizer::decode(EngineFactory makeEngine) {
  std::unique_ptr<Engine> engine = makeEngine();
  std::unique_lock lock(mutex_);
  if (!engine) {
    // The model cannot be used: every task fails.
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      if (stopping_) return;
      auto task = tasks_.front();
      tasks_.pop_front();
      lock.unlock();
      deliver(task, std::nullopt, true);
      lock.lock();
    }
  }
  engine->interruptWith(&hurry_, &quitting_);
  lock.unlock();
  engine->startUtterance();
  lock.lock();
  while (decodeSome(*engine, lock)) {
  }
}

// Ends the engine's utterance and begins the next one: its words, when kept.
std::string Recognizer::endEngineUtterance(Engine& engine, bool keep) {
  std::string text;
  if (keep) {
    engine.endUtterance();
    text = engine.hypothesis();
  } else {
    engine.abandonUtterance();
  }
  engine.startUtterance();
  utterance_ = false;
  lastHypothesis_.clear();
  return text;
}

// The words of the task's earlier utterances, then TEXT.
std::string Recognizer::withCarried(std::string text) const {
  if (carried_.empty()) return text;
  return text.empty() ? carried_ : carried_ + " " + text;
}

// One step of decoding, entered and left with the lock held; false when stopping.
bool Recognizer::decodeSome(Engine& engine, std::unique_lock<std::mutex>& lock) {
  const auto endOf = [&](const std::shared_ptr<Request>& request) {
    return std::find_if(ends_.begin(), ends_.end(), [&](const auto& end) { return end.first == request; });
  };
  changed_.wait(lock, [&] {
    if (stopping_) return true;
    if (tasks_.empty()) return false;
    const auto& task = tasks_.front();
    return task->cancelled || !audio_.empty() || endOf(task->request) != ends_.end();
  });
  if (stopping_) return false;
  const std::shared_ptr<Task> task = tasks_.front();
  const auto end = endOf(task->request);
  hurry_ = !ends_.empty() || task->cancelled;
  const bool atEnd = end != ends_.end() && decoded_ >= end->second;

  // Ends the task's utterance and the task (entered with the lock held, as
  // it is left): its request is done with, and so is any end of its audio.
  const auto finishUtterance = [&](bool deliverFinal) {
    tasks_.pop_front();
    if (const auto stale = endOf(task->request); stale != ends_.end()) ends_.erase(stale);
    lock.unlock();
    const std::string text = withCarried(endEngineUtterance(engine, deliverFinal));
    carried_.clear();
    if (deliverFinal) deliver(task, RecognitionResult{.text = text, .isFinal = true}, false);
    lock.lock();
  };
  if (task->cancelled) {
    finishUtterance(false);  // what it heard so far goes nowhere
    return true;
  }
  if (atEnd) {
    finishUtterance(true);
    return true;
  }

  // The next chunk, never past the end of this task's audio.
  std::size_t count = std::min(audio_.size(), decodeChunk);
  if (end != ends_.end()) count = std::min<std::uint64_t>(count, end->second - decoded_);
  chunk_.resize(decodeChunk);
  count = audio_.pop(chunk_.data(), count);
  decoded_ += count;
  lock.unlock();

  engine.process(chunk_.data(), count);
  const bool speech = engine.inSpeech();
  if (speech && !utterance_) utterance_ = true;
  if (utterance_ && !speech) {  // the detector heard the utterance end
    lock.lock();
    const auto ending = endOf(task->request);
    if (ending == ends_.end() || decoded_ >= ending->second) {
      finishUtterance(true);
      return true;
    }
    // The request's audio was ended further on while the decoder was behind
    // (a busy machine, the model still loading): a final result now would end
    // the dictation and drop the words after this pause. They are the same
    // request's, so its final result waits for its end and holds them all.
    lock.unlock();
    carried_ = withCarried(endEngineUtterance(engine));
    lock.lock();
    return true;
  }
  if (utterance_) {
    std::string text = withCarried(engine.hypothesis());
    if (text != lastHypothesis_ && !text.empty()) {
      lastHypothesis_ = text;
      deliver(task, RecognitionResult{.text = std::move(text), .isFinal = false}, false);
    }
  }
  lock.lock();
  return true;
}

}  // namespace speech
