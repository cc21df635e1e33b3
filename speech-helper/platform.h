#pragma once
// The operating-system services the speech helper needs, as one interface:
// the locale, the speech recogniser and its authorization, microphone
// authorization, the audio engine with its input tap, recognition requests
// and tasks. Each operation is one platform call; the core decides.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace speech {

// An object the platform handed over (a recognition request or task).
using Owned = std::shared_ptr<void>;

// A captured audio buffer as the tap hands it over; only the platform looks inside.
using AudioBuffer = const void*;

struct AudioFormat {
  double sampleRate = 0;          // hertz; may be zero, negative or not a number
  std::uint32_t channelCount = 0;
};

// What a recognition result says: the best transcription's formatted text
// for the whole request so far, and whether it is the request's last.
struct RecognitionResult {
  std::string text;
  bool isFinal = false;
  // Where the transcription's first segment starts and its last one ends,
  // in seconds of the request's audio, when the recogniser says; or, from a
  // platform that knows it otherwise, that the text began again from empty.
  std::optional<double> firstSegmentStart = std::nullopt, lastSegmentEnd = std::nullopt;
  bool startsAfresh = false;
  // What says whether those times are real: on-device recognition gives
  // placeholder ones on its partial results (word index × 0.011 s,
  // confidence 0) and real ones on the final result, on a result that ends
  // an utterance (it carries the utterance's metadata), and on segments it
  // is sure of.
  bool endsUtterance = false;
  double confidence = 0;  // the highest of its segments'
};

// Called on a thread of the recogniser's choosing, any number of times.
using ResultHandler = std::function<void(std::optional<RecognitionResult> result, bool error)>;
// Called on the audio engine's capture thread for each captured buffer.
using TapBlock = std::function<void(AudioBuffer buffer)>;
// Called when the audio input changes while the engine runs (a headset
// connected or removed, another default input chosen): the engine has
// stopped, and the format is the new input's; nothing when the input is lost
// (the device or the sound server gone). On any thread.
using InputChangeHandler = std::function<void(std::optional<AudioFormat> format)>;

// The sentences the helper shows the user. Some name the platform's own
// settings and services, so a platform may word them for its users; the
// default is the macOS wording.
struct Sentences {
  const char* speechDenied;
  const char* speechEnabled;
  const char* microphoneDenied;
  const char* microphoneEnabled;
  const char* onDeviceUnavailable;
  const char* noMicrophone;
  const char* microphoneUnopenable;
  const char* recognitionStopped;
};

class SpeechPlatform {
 public:
  virtual ~SpeechPlatform() = default;

  virtual const Sentences& sentences() const;

  virtual std::string currentLocaleIdentifier() = 0;

  // The recogniser for a locale ("de_DE"; empty: the user's current locale),
  // created once; false when the platform yields none. The queries below are
  // about that recogniser.
  virtual bool createRecognizer(const std::string& locale) = 0;
  virtual bool recognizerIsAvailable() = 0;
  virtual bool recognizerSupportsOnDevice() = 0;
  virtual std::string recognizerLocaleIdentifier() = 0;

  // Authorization statuses as the platform's own enumerations number them.
  virtual int speechAuthorizationStatus() = 0;
  // Returns at once; the callback runs later, once, on a platform thread.
  virtual void requestSpeechAuthorization(std::function<void(int status)> callback) = 0;
  virtual int microphoneAuthorizationStatus() = 0;
  virtual void requestMicrophoneAccess(std::function<void(bool granted)> callback) = 0;

  // The audio engine and its input node.
  virtual void createEngine() = 0;
  virtual AudioFormat inputFormat(std::uint32_t bus) = 0;
  virtual void installTap(std::uint32_t bus, std::uint32_t frames, const AudioFormat& format, TapBlock block) = 0;
  virtual void removeTap(std::uint32_t bus) = 0;
  virtual void prepareEngine() = 0;
  virtual bool startEngine() = 0;  // false when it failed to start
  virtual void stopEngine() = 0;   // harmless when not running
  // Who hears of the input's changes from now on.
  virtual void onInputChange(InputChangeHandler handler) = 0;

  // The energy of a captured buffer, for a level meter: the sum of its
  // samples' squares (full scale 1.0) and how many samples it holds. On the
  // capture thread, inside the tap block: no allocation, no lock.
  struct Power {
    double sumOfSquares = 0;
    std::size_t samples = 0;
  };
  virtual Power measure(AudioBuffer buffer) = 0;

  // Recognition: buffer-fed requests and their tasks.
  virtual Owned createRequest(bool requiresOnDevice, bool reportsPartialResults) = 0;
  virtual void appendAudio(const Owned& request, AudioBuffer buffer) = 0;
  virtual void endAudio(const Owned& request) = 0;
  virtual Owned createTask(const Owned& request, ResultHandler handler) = 0;
  virtual void cancelTask(const Owned& task) = 0;
};

}  // namespace speech
