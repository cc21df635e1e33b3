#pragma once
// The speech helper's platform on Linux: the locale from the environment,
// PocketSphinx models for recognition, PulseAudio for capture. Linux has no
// privacy grants for either: both count as authorized, and nothing prompts.

#include "engine_input.h"
#include "locale_model.h"
#include "pulse_capture.h"
#include "recognizer.h"
#include "speech-helper/platform.h"
#include "whisper_engine.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace speech {

// One captured fragment as the tap block receives it.
struct LinuxAudioBuffer {
  const float* samples;  // interleaved, in the source's own format
  std::size_t frames;
};

// The sentences in Linux wording: no Mac settings, no Apple speech.
extern const Sentences linuxSentences;

class LinuxSpeechPlatform final : public SpeechPlatform {
 public:
  // What builds the engine for the model found (on the recogniser's thread);
  // benchmarks put in one that decodes nothing.
  using EngineLoader = std::function<std::unique_ptr<Recognizer::Engine>(const ModelFiles&)>;
  explicit LinuxSpeechPlatform(EngineLoader load = loadSphinx) : load_(std::move(load)) {}

  // The Linux options, from the command line: --model=NAME (a Whisper model,
  // a hub repository or a directory; without it PocketSphinx) and --partials.
  void configure(const std::vector<std::string>& args);
  bool usesWhisper() const { return !modelName_.empty(); }

  const Sentences& sentences() const override { return sentences_; }
  std::string currentLocaleIdentifier() override;
  bool createRecognizer(const std::string& locale) override;
  bool recognizerIsAvailable() override { return model_.has_value() || whisper_.has_value(); }
  bool recognizerSupportsOnDevice() override { return recognizerIsAvailable(); }
  std::string recognizerLocaleIdentifier() override {
    return model_ ? model_->locale : chosen_.empty() ? currentLocaleIdentifier() : chosen_;
  }
  int speechAuthorizationStatus() override { return authorized; }
  void requestSpeechAuthorization(std::function<void(int)> callback) override { callback(authorized); }
  int microphoneAuthorizationStatus() override { return authorized; }
  void requestMicrophoneAccess(std::function<void(bool)> callback) override { callback(true); }
  void createEngine() override;
  AudioFormat inputFormat(std::uint32_t bus) override;
  void installTap(std::uint32_t bus, std::uint32_t frames, const AudioFormat& format, TapBlock block) override;
  void removeTap(std::uint32_t bus) override;
  void prepareEngine() override {}
  bool startEngine() override;
  void stopEngine() override { capture_.stop(); }
  void onInputChange(InputChangeHandler handler) override { capture_.onInputChange(std::move(handler)); }
  Owned createRequest(bool requiresOnDevice, bool reportsPartialResults) override;
  void appendAudio(const Owned& request, AudioBuffer buffer) override;
  void endAudio(const Owned& request) override;
  Owned createTask(const Owned& request, ResultHandler handler) override;
  void cancelTask(const Owned& task) override;
  Power measure(AudioBuffer buffer) override;

  // One captured fragment to the tap block: what the capture thread does
  // with each buffer the sound server hands it.
  void deliver(const float* samples, std::size_t frames);

 private:
  std::string chosen_;  // the locale asked for; empty: the current one
  static constexpr int authorized = 3;

  EngineLoader load_;
  std::optional<ModelFiles> model_;
  std::string modelName_;  // --model's value
  bool partials_ = false;
  std::optional<WhisperChoice> whisper_;
  Sentences sentences_ = linuxSentences;
  std::string unavailable_;  // the unavailable sentence, when it names the model's problem
  std::unique_ptr<Recognizer> recognizer_;  // loads the model on its own thread from createEngine on
  PulseCapture capture_;
  bool connected_ = false;
  AudioFormat format_;
  std::uint32_t frames_ = 1024;
  std::mutex tapLock_;  // the tap block, between the main thread and the capture thread
  TapBlock tap_;
  // Used on the capture thread only, inside the tap block.
  std::optional<EngineInput> converter_;
  std::vector<std::int16_t> converted_;
};

}  // namespace speech
