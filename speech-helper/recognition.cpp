#include "recognition.h"

#include "flush.h"
#include "output.h"
#include "state.h"


namespace speech {

namespace {
constexpr std::uint32_t inputBus = 0;
constexpr std::uint32_t tapFrames = 1024;
}  // namespace

void start(SpeechHelper& h) {
  SpeechState& s = h.state;
  if (!s.recognizer || !h.os.recognizerIsAvailable() || !h.os.recognizerSupportsOnDevice())
    fail(h, h.os.sentences().onDeviceUnavailable);
  const AudioFormat format = h.os.inputFormat(inputBus);
  if (!(format.sampleRate > 0) || format.channelCount == 0)  // NaN fails the test too
    fail(h, h.os.sentences().noMicrophone);
  beginRequest(h);  // request 1 is in place before the first buffer arrives
  h.os.onInputChange([&h](std::optional<AudioFormat> format) {
    h.process.loop().post([&h, format] { handleInputChange(h, format); });
  });
  capture(h, format);
  emit(h, {{"type", "ready"}, {"language", h.os.recognizerLocaleIdentifier()}});
}

void capture(SpeechHelper& h, const AudioFormat& format) {
  // The input's own format: no conversion between microphone and recogniser.
  h.os.installTap(inputBus, tapFrames, format, [&h](AudioBuffer buffer) { appendCaptured(h, buffer); });
  h.state.tapInstalled = true;
  h.os.prepareEngine();
  if (!h.os.startEngine()) fail(h, h.os.sentences().microphoneUnopenable);
}

void handleInputChange(SpeechHelper& h, const std::optional<AudioFormat>& format) {
  SpeechState& s = h.state;
  if (s.stopping) return;  // the stop goes on as it is: the words are flushed, status 0
  publishWords(h);         // what the old input brought, as a final result would publish it
  if (!format) fail(h, h.os.sentences().microphoneUnopenable);
  if (!(format->sampleRate > 0) || format->channelCount == 0) fail(h, h.os.sentences().noMicrophone);
  // The old request's later results are a superseded request's; the new
  // input's audio goes to a request of its own.
  beginRequest(h);
  if (s.tapInstalled) {
    h.os.removeTap(inputBus);
    s.tapInstalled = false;
  }
  capture(h, *format);
}

void beginRequest(SpeechHelper& h) {
  SpeechState& s = h.state;
  const std::int64_t g = ++s.generation;  // from here on the previous request's callbacks are stale
  Owned request = h.os.createRequest(/*requiresOnDevice=*/true, /*reportsPartialResults=*/true);
  {
    std::lock_guard lock(s.requestLock);
    s.request = request;  // the previous request is dropped as it is: its audio is not ended
  }
  // Outside the lock: creating a task may take a while, and the tap must not wait.
  s.task = h.os.createTask(request, [&h, g](std::optional<RecognitionResult> result, bool error) {
    h.process.loop().post([&h, g, result = std::move(result), error] { handleResult(h, g, result, error); });
  });
}

void appendCaptured(SpeechHelper& h, AudioBuffer buffer) {
  std::lock_guard lock(h.state.requestLock);
  if (h.state.request) h.os.appendAudio(h.state.request, buffer);
}

void handleResult(SpeechHelper& h, std::int64_t g, const std::optional<RecognitionResult>& result, bool error) {
  SpeechState& s = h.state;
  if (g != s.generation) return;  // a superseded request
  if (result) {
    s.latest = result->text;
    if (result->isFinal) {
      publishWords(h);
      if (s.stopping) finish(h);
      beginRequest(h);
      return;  // an error that comes with a final result is not looked at
    }
  }
  if (!error) return;
  if (s.stopping) finish(h);
  publishWords(h);
  fail(h, h.os.sentences().recognitionStopped);
}

}  // namespace speech
