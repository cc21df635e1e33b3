#include "whisper_engine.h"

#include "asr/model_cache.h"
#include "asr/window_decoder.h"

#include <algorithm>
#include <sched.h>

namespace speech {

namespace {

class WhisperEngine final : public Recognizer::Engine {
 public:
  WhisperEngine(std::shared_ptr<asr::WhisperFiles> files, std::unique_ptr<asr::Tokenizer> tokenizer,
                const std::string& language, bool partials)
      : files_(std::move(files)),
        tokenizer_(std::move(tokenizer)),
        transcriber_(*files_, *tokenizer_, language),
        decoder_([this](const float* samples, std::size_t count,
                        const asr::Window& window) { return transcriber_.run(samples, count, window); },
                 partials) {}

  void interruptWith(const std::atomic<bool>* hurry, const std::atomic<bool>* stop) override {
    decoder_.interruptWith(hurry, stop);
  }
  void startUtterance() override {
    ended_ = false;
    final_.clear();
    decoder_.start();
  }
  void process(const std::int16_t* samples, std::size_t count) override { decoder_.add(samples, count); }
  // The request goes on until it reaches its cut (a long dictation's pause).
  bool inSpeech() override { return !decoder_.cutDue(); }
  std::string hypothesis() override { return ended_ ? final_ : decoder_.partial(); }
  void endUtterance() override {
    final_ = decoder_.finish();
    ended_ = true;
  }
  void abandonUtterance() override {
    decoder_.abandon();
    final_.clear();
    ended_ = true;
  }

 private:
  std::shared_ptr<asr::WhisperFiles> files_;
  std::unique_ptr<asr::Tokenizer> tokenizer_;
  asr::Transcriber transcriber_;
  asr::WindowDecoder decoder_;
  bool ended_ = false;
  std::string final_;
};

}  // namespace

std::optional<WhisperChoice> chooseWhisper(const std::string& name, const std::string& locale, const std::string& cacheRoot,
                                           std::string& problem) {
  WhisperChoice choice;
  choice.name = name;
  choice.language = locale.substr(0, 2);
  choice.directory = asr::modelDirectory(name, cacheRoot);
  if (choice.directory.empty()) {
    problem = "the speech model " + name + " is not on this computer. Download it";
    return std::nullopt;
  }
  choice.files = std::make_shared<asr::WhisperFiles>();
  // Checked only: an F16 checkpoint is converted on the recogniser's thread, not before "ready" (nor by a probe).
  if (std::string error = asr::openWhisperFiles(choice.directory, *choice.files, /*resolve=*/false); !error.empty()) {
    problem = "the speech model " + name + " " + error + ". Download it again";
    return std::nullopt;
  }
  const asr::ModelConfig& config = choice.files->config;
  // An English-only model has no language token; a multilingual one must have the locale's.
  if (config.multilingual ? !config.languages.count(choice.language) : choice.language != "en") {
    problem = "the speech model " + name + " does not know this language. Choose one that does";
    return std::nullopt;
  }
  return choice;
}

std::unique_ptr<Recognizer::Engine> loadWhisper(const WhisperChoice& choice, bool partials) {
  asr::setComputeThreads(whisperThreads());
  asr::WhisperFiles& files = *choice.files;
  if (!asr::bindWeights(files.tensors, files.config, files.weights).empty()) return nullptr;
  auto tokenizer = std::make_unique<asr::Tokenizer>();
  if (!asr::readTokenizer(choice.directory, *tokenizer).empty()) return nullptr;
  if (tokenizer->size() < static_cast<std::size_t>(choice.files->config.endToken)) return nullptr;
  return std::make_unique<WhisperEngine>(choice.files, std::move(tokenizer), choice.language, partials);
}

// Two threads when the process may run on two CPUs or more, else one.
// Measured with whisper-tiny on a 5.3 s dictation: on two cores two threads
// are the fastest at the stop (334 ms, against 431 with three and 468 with
// one). On four cores four threads are faster still (229 ms against 325),
// but OpenBLAS's workers spin between products: a whole dictation then cost
// 0.25 s of CPU per second of audio against 0.16, and 0.78 against 0.43
// with partial results, for a tenth of a second at the stop that is already
// within the bound. The CPUs counted are the process's affinity, not the
// machine's: more threads than cores is slower than one.
int whisperThreads() {
#if defined(__SANITIZE_THREAD__)
  // OpenBLAS's workers are not instrumented, and their spinning under the
  // sanitizer's runtime makes a toy model's decode a hundred times slower.
  return 1;
#endif
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  const int usable = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
  return std::clamp(usable, 1, 2);
}

}  // namespace speech
