#include "linux_platform.h"

#include "asr/model_cache.h"
#include "pocketsphinx_files.h"

#include <cstdlib>

namespace speech {

const Sentences linuxSentences = {
    "Allow speech recognition in your system settings.",
    "Speech access enabled. Start dictation again.",
    "Allow microphone access in your system settings.",
    "Microphone enabled. Start dictation again.",
    "On-device speech is unavailable. Install a speech model for your language, or choose OpenAI Mini.",
    "No microphone found. Choose an input in your sound settings.",
    "Couldn\u2019t open your microphone. Check that your sound server is running and try again.",
    "Speech recognition stopped. Check your speech model, or choose OpenAI Mini.",
};

std::string LinuxSpeechPlatform::currentLocaleIdentifier() {
  return localeIdentifier(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
}

void LinuxSpeechPlatform::configure(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg.rfind("--model=", 0) == 0) modelName_ = arg.substr(8);
    if (arg == "--partials") partials_ = true;
  }
}

bool LinuxSpeechPlatform::createRecognizer(const std::string& locale) {
  // Only finds the model among those installed (for Whisper, also reads its
  // configuration and the checkpoint's header, a millisecond or two):
  // loading it waits for a recording run (createEngine).
  chosen_ = locale;
  const std::string current = locale.empty() ? currentLocaleIdentifier() : locale;
  if (usesWhisper()) {
    std::string problem;
    whisper_ = chooseWhisper(modelName_, current, asr::hubCacheRoot(std::getenv), problem);
    if (!whisper_) {
      unavailable_ = "On-device speech is unavailable: " + problem + ", or choose OpenAI Mini.";
      sentences_.onDeviceUnavailable = unavailable_.c_str();
    }
    return whisper_.has_value();
  }
  model_ = findModel(current, modelRoots(std::getenv("XDG_DATA_DIRS")));
  // A model cut short fails the recogniser in the middle of a dictation:
  // it is refused here, with what is wrong.
  if (const std::string damage = model_ ? modelDamage(*model_) : ""; !damage.empty()) {
    model_.reset();
    unavailable_ = "On-device speech is unavailable: " + damage + ". Install the speech model for your language again, or choose OpenAI Mini.";
    sentences_.onDeviceUnavailable = unavailable_.c_str();
  }
  return model_.has_value();
}

void LinuxSpeechPlatform::createEngine() {
  // The model loads while capture starts: the user speaks at once, and what
  // is captured meanwhile waits for the model in the recogniser's queue.
  if (whisper_ && !recognizer_) {
    recognizer_ = std::make_unique<Recognizer>([choice = *whisper_, partials = partials_] { return loadWhisper(choice, partials); });
  }
  if (model_ && !recognizer_) recognizer_ = std::make_unique<Recognizer>([this, model = *model_] { return load_(model); });
  connected_ = capture_.connect();
}

AudioFormat LinuxSpeechPlatform::inputFormat(std::uint32_t) {
  // Without a server there is no telling the format; a plausible one lets
  // the start of the engine be what fails, as it does.
  if (!connected_) return {engineRate, 1};
  return capture_.defaultSourceFormat();
}

void LinuxSpeechPlatform::installTap(std::uint32_t, std::uint32_t frames, const AudioFormat& format, TapBlock block) {
  format_ = format;
  frames_ = frames;
  converter_.emplace(format.sampleRate, format.channelCount);
  std::lock_guard lock(tapLock_);
  tap_ = std::move(block);
}

void LinuxSpeechPlatform::removeTap(std::uint32_t) {
  std::lock_guard lock(tapLock_);
  tap_ = nullptr;
}

bool LinuxSpeechPlatform::startEngine() {
  if (!connected_) return false;
  return capture_.start(format_, frames_, [this](const float* samples, std::size_t frames) { deliver(samples, frames); });
}

void LinuxSpeechPlatform::deliver(const float* samples, std::size_t frames) {
  const LinuxAudioBuffer buffer{samples, frames};
  std::lock_guard lock(tapLock_);
  if (tap_) tap_(&buffer);
}

Owned LinuxSpeechPlatform::createRequest(bool, bool) {
  // Always on device, always with partial results: the only kind there is.
  return recognizer_ ? Owned(recognizer_->createRequest()) : Owned();
}

void LinuxSpeechPlatform::appendAudio(const Owned& request, AudioBuffer buffer) {
  if (!recognizer_ || !converter_) return;
  const auto* captured = static_cast<const LinuxAudioBuffer*>(buffer);
  converted_.clear();
  converter_->convert(captured->samples, captured->frames, converted_);
  recognizer_->append(std::static_pointer_cast<Recognizer::Request>(request), converted_.data(), converted_.size());
}

SpeechPlatform::Power LinuxSpeechPlatform::measure(AudioBuffer buffer) {
  const auto* captured = static_cast<const LinuxAudioBuffer*>(buffer);
  const std::size_t samples = captured->frames * format_.channelCount;
  double sum = 0;
  for (std::size_t n = 0; n < samples; ++n) sum += static_cast<double>(captured->samples[n]) * captured->samples[n];
  return {sum, samples};
}

void LinuxSpeechPlatform::endAudio(const Owned& request) {
  if (recognizer_) recognizer_->endAudio(std::static_pointer_cast<Recognizer::Request>(request));
}

Owned LinuxSpeechPlatform::createTask(const Owned& request, ResultHandler handler) {
  if (!recognizer_) return {};
  return recognizer_->createTask(std::static_pointer_cast<Recognizer::Request>(request), std::move(handler));
}

void LinuxSpeechPlatform::cancelTask(const Owned& task) {
  if (recognizer_ && task) recognizer_->cancel(std::static_pointer_cast<Recognizer::Task>(task));
}

}  // namespace speech
