#include "recognition.h"

#include "flush.h"
#include "output.h"
#include "state.h"

#include <algorithm>
#include <cctype>
#include <cmath>


namespace speech {

namespace {
constexpr std::uint32_t inputBus = 0;
constexpr std::uint32_t tapFrames = 1024;
constexpr double levelInterval = 0.05;  // seconds between "level" lines, at the least

bool usable(const AudioFormat& format) { return format.sampleRate > 0 && format.channelCount != 0; }  // NaN fails too
void observeInput(SpeechHelper& h);

std::string joined(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  return std::string(a) + " " + std::string(b);
}
}  // namespace

void start(SpeechHelper& h) {
  SpeechState& s = h.state;
  if (!s.recognizer || !h.os.recognizerIsAvailable() || !h.os.recognizerSupportsOnDevice())
    fail(h, h.os.sentences().onDeviceUnavailable);
  const AudioFormat format = h.os.inputFormat(inputBus);
  if (!usable(format)) fail(h, h.os.sentences().noMicrophone);
  beginRequest(h);  // request 1 is in place before the first buffer arrives
  observeInput(h);
  capture(h, format);
  emit(h, {{"type", "ready"}, {"language", h.os.recognizerLocaleIdentifier()}});
  if (s.levels) {
    s.meter.take();  // what came before "ready" is not reported
    h.process.loop().after(levelInterval, [&h] { writeLevel(h); });
  }
}

// The level of what was captured since the last line, then the next one
// armed: lines come at most every levelInterval, none after the stop.
void writeLevel(SpeechHelper& h) {
  if (h.state.stopping) return;
  if (const auto meanSquare = h.state.meter.take()) {
    const double db = *meanSquare > 0 ? 10 * std::log10(*meanSquare) : -90.0;
    const double clamped = std::clamp(db, -90.0, 0.0);
    emit(h, {{"type", "level"}, {"db", std::round(clamped * 10) / 10}});
  }
  h.process.loop().after(levelInterval, [&h] { writeLevel(h); });
}

namespace {

// Taps the input in its own format (no conversion between microphone and
// recogniser) and starts the engine; false when it does not start.
bool tryCapture(SpeechHelper& h, const AudioFormat& format) {
  if (h.state.tapInstalled) {
    h.os.removeTap(inputBus);
    h.state.tapInstalled = false;
  }
  h.os.installTap(inputBus, tapFrames, format, [&h](AudioBuffer buffer) { appendCaptured(h, buffer); });
  h.state.tapInstalled = true;
  h.os.prepareEngine();
  return h.os.startEngine();
}

// The engine's input changes, heard from now on, handled on the main loop.
void observeInput(SpeechHelper& h) {
  h.os.onInputChange([&h](std::optional<AudioFormat> format) {
    h.process.loop().post([&h, format] { noteInputChange(h, format); });
  });
}

// The engine set aside (the platform keeps it alive) for a new one,
// observed as the first was, with no tap yet.
void replaceEngine(SpeechHelper& h) {
  h.os.stopEngine();
  if (h.state.tapInstalled) {
    h.os.removeTap(inputBus);
    h.state.tapInstalled = false;
  }
  h.os.createEngine();
  observeInput(h);
}

}  // namespace

void capture(SpeechHelper& h, const AudioFormat& format) {
  if (!tryCapture(h, format)) fail(h, h.os.sentences().microphoneUnopenable);
}

void noteInputChange(SpeechHelper& h, const std::optional<AudioFormat>& format) {
  const std::int64_t change = ++h.state.inputChanges;  // a later one supersedes this one
  h.process.loop().after(inputSettle, [&h, change, format] {
    if (change == h.state.inputChanges) handleInputChange(h, format);
  });
}

namespace {

// The words so far, then the run's end with the sentence.
[[noreturn]] void failWithWords(SpeechHelper& h, const char* sentence) {
  publishWords(h);
  fail(h, sentence);
}

// The current request set aside: its audio is ended (the tap gave it all
// the old input had), so that the recogniser reports what it was given
// but had not reported yet, and its final result is awaited a while.
void supersede(SpeechHelper& h) {
  SpeechState& s = h.state;
  publishSuperseded(h, /*cancel=*/true);  // one set aside before goes first
  {
    std::lock_guard lock(s.requestLock);
    if (s.request) h.os.endAudio(s.request);
  }
  s.superseded = SpeechState::Superseded{s.generation, s.task, s.kept, s.latest};
  s.latest.clear();
  const std::int64_t g = s.generation;
  h.process.loop().after(supersededWait, [&h, g] {
    if (h.state.superseded && h.state.superseded->generation == g) publishSuperseded(h, /*cancel=*/true);
  });
}

}  // namespace

void handleInputChange(SpeechHelper& h, const std::optional<AudioFormat>& reported) {
  SpeechState& s = h.state;
  if (s.stopping) return;  // the stop goes on as it is: the words are flushed, status 0
  if (!reported) failWithWords(h, h.os.sentences().microphoneUnopenable);
  // The input's format as it is now that the burst has settled, not as a
  // change reported it: a read in the middle of a burst may find no channels.
  const AudioFormat format = h.os.inputFormat(inputBus);
  if (!usable(format)) failWithWords(h, h.os.sentences().noMicrophone);
  // A device whose changes keep coming would restart the capture for ever.
  if (++s.recentRestarts > maxRestarts) failWithWords(h, h.os.sentences().microphoneUnopenable);
  h.process.loop().after(restartWindow, [&h] { --h.state.recentRestarts; });
  // The new input's audio goes to a request of its own; the old one's
  // words come as its final result brings them.
  supersede(h);
  beginRequest(h);
  if (tryCapture(h, format)) return;
  // A device that is still settling (a headset switching modes) may refuse
  // the engine it had: a new engine, tried once a moment later, in the
  // format of that moment, before failing.
  replaceEngine(h);
  h.process.loop().after(engineRetry, [&h] {
    if (h.state.stopping) return;
    const AudioFormat now = h.os.inputFormat(inputBus);
    if (!usable(now)) failWithWords(h, h.os.sentences().noMicrophone);
    if (!tryCapture(h, now)) failWithWords(h, h.os.sentences().microphoneUnopenable);
  });
}

// The hypothesis so far, trimmed as "text" is, when it says something new;
// after the words of a superseded request not written yet.
void writePartial(SpeechHelper& h) {
  SpeechState& s = h.state;
  const std::string words = s.superseded ? joined(trimWords(s.superseded->words), trimWords(s.latest)) : std::string(trimWords(s.latest));
  if (words.empty() || words == s.lastPartial) return;
  s.lastPartial = words;
  emit(h, {{"type", "partial"}, {"text", s.lastPartial}});
}

void beginRequest(SpeechHelper& h) {
  SpeechState& s = h.state;
  s.lastPartial.clear();
  s.kept.clear();
  s.resultText.clear();
  s.resultEnd.reset();
  s.utteranceEnded = false;
  const std::int64_t g = ++s.generation;  // from here on the previous request's callbacks are stale
  Owned request = h.os.createRequest(/*requiresOnDevice=*/true, /*reportsPartialResults=*/true);
  {
    std::lock_guard lock(s.requestLock);
    s.request = request;  // the previous one has ended (a final result), or was set aside with its audio ended
  }
  // Outside the lock: creating a task may take a while, and the tap must not wait.
  s.task = h.os.createTask(request, [&h, g](std::optional<RecognitionResult> result, bool error) {
    h.process.loop().post([&h, g, result = std::move(result), error] { handleResult(h, g, result, error); });
  });
}

void appendCaptured(SpeechHelper& h, AudioBuffer buffer) {
  if (h.state.levels) {  // outside the lock: the meter needs none
    const SpeechPlatform::Power power = h.os.measure(buffer);
    h.state.meter.add(power.sumOfSquares, power.samples);
  }
  std::lock_guard lock(h.state.requestLock);
  if (h.state.request) h.os.appendAudio(h.state.request, buffer);
}

namespace {

// The next word of `text` from `at`, lower-cased, without the punctuation
// around it ("you?" and "You" are one word); empty at the end.
std::string nextWord(std::string_view text, std::size_t& at) {
  while (at < text.size() && text[at] == ' ') ++at;
  std::string word;
  for (; at < text.size() && text[at] != ' '; ++at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c >= 0x80 || std::isalnum(c)) word += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
  }
  return word;
}

// Whether `text` begins with the words of `words`.
bool beginsWithWords(std::string_view text, std::string_view words) {
  std::size_t t = 0, w = 0;
  for (;;) {
    const std::string want = nextWord(words, w);
    if (want.empty()) return w >= words.size();
    if (nextWord(text, t) != want) return false;
  }
}

}  // namespace

// On-device recognisers begin their transcription again from empty after a
// pause, while the result is not yet final: such a result follows the
// words before it instead of replacing them. It is told by the result
// before it having ended an utterance, or by its first segment starting
// where the last one's ended or later, where both times are real (a
// partial result's placeholder times say nothing). A result that carries
// the words kept already at its start is the whole text again, and
// replaces them.
void takeResult(SpeechState& s, const RecognitionResult& result) {
  const bool realTimes = result.isFinal || result.endsUtterance || result.confidence > 0;
  const bool later = realTimes && result.firstSegmentStart && s.resultEnd && *s.resultEnd > 0 &&
                     *result.firstSegmentStart >= *s.resultEnd;
  if (result.startsAfresh || s.utteranceEnded || later) s.kept = joined(s.kept, trimWords(s.resultText));
  if (!s.kept.empty() && beginsWithWords(result.text, s.kept)) s.kept.clear();
  s.resultText = result.text;
  s.resultEnd = realTimes ? result.lastSegmentEnd : std::nullopt;
  s.utteranceEnded = result.endsUtterance && !result.isFinal;
  s.latest = joined(s.kept, trimWords(result.text));
}

void handleResult(SpeechHelper& h, std::int64_t g, const std::optional<RecognitionResult>& result, bool error) {
  SpeechState& s = h.state;
  if (s.superseded && g == s.superseded->generation) {
    // The request an input change set aside: its final result, or its end, writes its words.
    if (result) s.superseded->words = joined(s.superseded->kept, trimWords(result->text));
    if ((result && result->isFinal) || error) publishSuperseded(h, /*cancel=*/false);
    return;
  }
  if (g != s.generation) return;  // a superseded request, let go
  if (result) {
    takeResult(s, *result);
    if (!result->isFinal && !error && s.partials && !s.stopping) writePartial(h);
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
