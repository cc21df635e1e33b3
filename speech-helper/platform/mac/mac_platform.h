#pragma once
// The speech helper's platform on macOS: Speech, AVFoundation and the
// locale. Thin wrappers only; the Objective-C objects live in the .mm file.

#include "speech-helper/platform.h"

#include <memory>

namespace speech {

class MacSpeechPlatform final : public SpeechPlatform {
 public:
  MacSpeechPlatform();
  ~MacSpeechPlatform() override;
  struct Objects;  // the recogniser, the engine, the input's format (in the .mm file)

  std::string currentLocaleIdentifier() override;
  bool createRecognizer(const std::string& locale) override;
  bool recognizerIsAvailable() override;
  bool recognizerSupportsOnDevice() override;
  std::string recognizerLocaleIdentifier() override;
  int speechAuthorizationStatus() override;
  void requestSpeechAuthorization(std::function<void(int)> callback) override;
  int microphoneAuthorizationStatus() override;
  void requestMicrophoneAccess(std::function<void(bool)> callback) override;
  void createEngine() override;
  AudioFormat inputFormat(std::uint32_t bus) override;
  void installTap(std::uint32_t bus, std::uint32_t frames, const AudioFormat& format, TapBlock block) override;
  void removeTap(std::uint32_t bus) override;
  void prepareEngine() override;
  bool startEngine() override;
  void stopEngine() override;
  void onInputChange(InputChangeHandler handler) override;
  Owned createRequest(bool requiresOnDevice, bool reportsPartialResults) override;
  void appendAudio(const Owned& request, AudioBuffer buffer) override;
  void endAudio(const Owned& request) override;
  Owned createTask(const Owned& request, ResultHandler handler) override;
  void cancelTask(const Owned& task) override;
  Power measure(AudioBuffer buffer) override;

 private:
  std::unique_ptr<Objects> objects_;
};

}  // namespace speech
