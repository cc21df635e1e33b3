#pragma once
// The simulated operating system of speech-helper-sim: locale, recogniser,
// permissions, audio format and engine as a plain world object. Prompts,
// audio buffers and recognition results are delivered by the test (or the
// fd-3 channel) on threads other than the main one, as the platform would.

#include "common/sim_channel.h"
#include "speech-helper/platform.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace speech {

struct RecognizerWorld {
  std::optional<std::string> locale;  // none: the world's locale
  bool available = true;
  bool onDevice = true;
};

struct SpeechWorld {
  std::string locale = "en_US";
  std::optional<RecognizerWorld> recognizer = RecognizerWorld{};
  // The recognisers of other locales, for a locale chosen on the command
  // line; one that is absent or null does not exist.
  std::map<std::string, std::optional<RecognizerWorld>> recognizers;
  int speech = 3;
  int microphone = 3;
  double rate = 48000;
  std::uint32_t channels = 1;
  bool engine = true;
};

// One captured buffer; the request that takes it notes its number here.
struct SimAudioBuffer {
  std::uint32_t frames = 1024;
  double rms = 0;  // every sample's magnitude, full scale 1.0
  std::optional<std::int64_t> receivedBy;
};

class SimSpeechPlatform : public SpeechPlatform {
 public:
  using Report = std::function<void(const common::OutLine&)>;
  explicit SimSpeechPlatform(Report report);

  // Replaces the world keys given; an error leaves the world as it was.
  std::optional<std::string> set(const nlohmann::json& keys);
  SpeechWorld world() const;

  // The user answers the open prompt; false when no such prompt is open.
  bool answerSpeech(int status);
  bool answerMicrophone(bool granted);
  // The capture thread's delivery of one buffer: the number of the request
  // that received it, or nothing when none did.
  std::optional<std::int64_t> deliverAudio(std::uint32_t frames, double rms = 0);
  // A recogniser thread's callback for request n; false when there is no such request.
  bool deliverResult(std::int64_t request, std::optional<RecognitionResult> result, bool error);

  // A control line of the fd-3 channel, on the reader thread.
  common::ControlOutcome applyControl(const nlohmann::json& control);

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
  // The input changes (a format) or is lost (nothing) while the engine runs;
  // false when it does not run.
  bool changeInput(std::optional<AudioFormat> format);
  Owned createRequest(bool requiresOnDevice, bool reportsPartialResults) override;
  void appendAudio(const Owned& request, AudioBuffer buffer) override;
  void endAudio(const Owned& request) override;
  Owned createTask(const Owned& request, ResultHandler handler) override;
  void cancelTask(const Owned& task) override;
  Power measure(AudioBuffer buffer) override;

 private:
  // The world's entry for the recogniser created at start-up (the current
  // locale's, or the chosen locale's); null when there is none. Under the lock.
  std::optional<RecognizerWorld>* created();
  std::string chosen_;  // the locale asked for; empty: the current one
  template <class Answer>
  bool answer(std::function<void(Answer)>& prompt, int& status, int newStatus, Answer value);

  Report report_;
  mutable std::mutex mutex_;  // the world and the devices, shared with the delivering threads
  SpeechWorld world_;
  bool recognizerCreated_ = false;
  std::function<void(int)> speechPrompt_;
  std::function<void(bool)> microphonePrompt_;
  TapBlock tap_;
  InputChangeHandler inputChange_;
  bool running_ = false;
  int enginesMade_ = 0;  // on the main thread
  std::int64_t requests_ = 0;
  static constexpr std::size_t keptHandlers = 16;
  std::map<std::int64_t, ResultHandler> handlers_;  // the latest requests' result callbacks
  template <class T>
  T field(T SpeechWorld::*key) const {
    std::lock_guard lock(mutex_);
    return world_.*key;
  }
};

}  // namespace speech
