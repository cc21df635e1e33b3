// Normal mode: recognition callbacks, the stop and its grace period, the
// trimming of published words, and the permission gating.

#include "speech_fixture.h"

namespace testing_support {
namespace {

using namespace speech;

const json readyLine = line(R"({"type":"ready","language":"en_US"})");

// Starts each test in the middle of a recording, with request 1 current. The ready line and the
// start's reports are taken out here, so that a test's first look at either shows only what the
// test caused.
struct RecordingFixture : SpeechFixture {
  void SetUp() override {
    ASSERT_EQ(startNormal(), std::nullopt);
    ASSERT_EQ(lines(), std::vector<json>{readyLine});
    // Reading the kinds also empties the list, and lines() does the same for output. Many tests
    // call one of them with the result ignored, just to start from nothing.
    reportKinds();
  }
  // An exit of the helper comes back as its status; nothing means that the call returned and the
  // run goes on. A stop by itself gives nothing, since the run ends later.
  std::optional<int> stopNow() { return catchExit([&] { stop(helper); }); }
};

// One callback and its whole effect. The flags final, error and stopping are varied together
// because the outcome depends on their combination: the same error gives status 1 while recording
// and 0 while stopping.
struct ResultCase {
  const char* name;
  std::optional<std::string> partialBefore;  // a non-final result of request 1 first
  std::optional<std::string> text;
  bool final;
  bool error;
  // The stop is made after partialBefore and before the callback under test.
  bool stopping;
  std::vector<json> written;
  std::optional<int> status;
  // The number of the current request afterwards: 2 when the callback began a new request, 1 when
  // it did not or when the run ended.
  std::int64_t generationAfter;
};

// GoogleTest finds this by the type's namespace and prints the case's name instead of its raw
// bytes when a case fails.
void PrintTo(const ResultCase& c, std::ostream* os) { *os << c.name; }

// A final result takes precedence over an error that comes with it. Otherwise an error ends the
// run, after any text it carries has replaced the words so far, so those words are the ones
// published.
std::vector<ResultCase> resultCases() {
  const json stopped = stoppedLine;
  const json failed = errorLine(sentence::recognitionStopped);
  return {
      {"final publishes and begins the next request", {}, " hello ", true, false, false, {textLine("hello")}, {}, 2},
      {"final with an error is only final", {}, "hello", true, true, false, {textLine("hello")}, {}, 2},
      {"final while stopping finishes", {}, "last words", true, false, true, {textLine("last words"), stopped}, 0, 1},
      {"blank final writes nothing and goes on", {}, " \n\t", true, false, false, {}, {}, 2},
      {"partial only replaces latest", {}, "so far", false, false, false, {}, {}, 1},
      {"partial with an error fails after its words", {}, "so far", false, true, false, {textLine("so far"), failed, stopped}, 1, 1},
      {"partial with an error while stopping finishes", {}, "so far", false, true, true, {textLine("so far"), stopped}, 0, 1},
      {"nothing at all does nothing", "earlier", {}, false, false, false, {}, {}, 1},
      {"an error alone publishes what came before", "earlier", {}, false, true, false, {textLine("earlier"), failed, stopped}, 1, 1},
      {"an error alone with nothing before", {}, {}, false, true, false, {failed, stopped}, 1, 1},
      {"an error while stopping finishes normally", "earlier", {}, false, true, true, {textLine("earlier"), stopped}, 0, 1},
      {"a final result replaces, never appends", "one two", "one two three", true, false, false, {textLine("one two three")}, {}, 2},
  };
}

class ResultTable : public RecordingFixture, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultTable, HandlesEachCallback) {
  const ResultCase& c = GetParam();
  if (c.partialBefore) {
    ASSERT_EQ(result(1, c.partialBefore), std::nullopt);
  }
  if (c.stopping) {
    // Must follow the earlier partial, so that the words exist when the stop comes, and must not
    // end the run: the callback below decides how it ends.
    ASSERT_EQ(stopNow(), std::nullopt);
  }
  EXPECT_EQ(result(1, c.text, c.final, c.error), c.status);
  EXPECT_EQ(lines(), c.written);
  // The generation is the request number that callbacks are matched against. One step too few
  // would keep accepting the finished request, and one too many would ignore the current one.
  EXPECT_EQ(helper.state.generation, c.generationAfter);
}

// GoogleTest takes only letters, digits and underscores in these names and needs them distinct.
// "nothing at all does nothing" becomes nothing_at_all_does_nothing, so two cases must not differ
// in punctuation alone.
INSTANTIATE_TEST_SUITE_P(Cases, ResultTable, ::testing::ValuesIn(resultCases()), [](const auto& info) {
  std::string n;
  // The cast matters because isalnum is undefined for a negative char.
  for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

// The audio input changes or is lost while recording: dictation goes on
// from the new input in a new request (an engine that does not start is set
// aside for a new one, tried once a moment later), the old request's audio
// ended and its final result awaited, whose words are written before any
// later ones; or the words so far are written and the run fails with the
// sentence for what happened.
struct InputChangeCase {
  // One change of input and what follows from it. The run goes on only if the new format is usable
  // and an engine starts; otherwise it ends with status 1 and the sentence for that cause.
  const char* name;
  std::optional<AudioFormat> format;  // nothing: the input is lost
  // False makes the old engine and its replacement alike refuse to start.
  bool engineStarts;
  std::vector<json> written;
  std::optional<int> status;
  // The platform calls in order. The list is empty when the change is turned down before a new
  // request or tap is attempted.
  std::vector<std::string> reports;
};

void PrintTo(const InputChangeCase& c, std::ostream* os) { *os << c.name; }

std::vector<InputChangeCase> inputChangeCases() {
  const json words = textLine("so far");
  // The order of a restart that works: the old request's audio is ended and the new task made
  // before the tap is exchanged, so that buffers from the new tap have a request to go to.
  const std::vector<std::string> again = {"end-audio", "task", "tap-removed", "tap-installed", "engine-prepared", "engine-started"};
  // A restart that fails twice: the first engine is stopped and replaced, the new one is tried
  // once, and the failing run then cancels. "engine-started" reports the attempt, so it appears
  // even when the start is refused.
  std::vector<std::string> twice = again;
  twice.insert(twice.end(),
               {"engine-stopped", "tap-removed", "engine-replaced", "tap-installed", "engine-prepared", "engine-started", "cancel"});
  return {
      {"a new headset: on from its format", AudioFormat{44100, 2}, true, {}, {}, again},
      {"no channels: no microphone", AudioFormat{48000, 0}, true, {words, errorLine(sentence::noMicrophone), stoppedLine}, 1, {}},
      {"no rate: no microphone", AudioFormat{std::numeric_limits<double>::quiet_NaN(), 1}, true,
       {words, errorLine(sentence::noMicrophone), stoppedLine}, 1, {}},
      {"the engine does not start again, nor a new one", AudioFormat{16000, 1}, false,
       {words, errorLine(sentence::microphoneUnopenable), stoppedLine}, 1, twice},
      {"the input lost", std::nullopt, true, {words, errorLine(sentence::microphoneUnopenable), stoppedLine}, 1, {}},
  };
}

class InputChangeTable : public RecordingFixture, public ::testing::WithParamInterface<InputChangeCase> {};

TEST_P(InputChangeTable, WritesTheWordsThenGoesOnOrFails) {
  const InputChangeCase& c = GetParam();
  // Untrimmed on purpose: the cases that fail must write these words as "so far".
  ASSERT_EQ(result(1, "  so far "), std::nullopt);
  if (!c.engineStarts) set(R"({"engine":false})");
  reportKinds();
  ASSERT_TRUE(os.changeInput(c.format));
  // Runs what is due now without moving the clock, which shows that the change is only noted at
  // first and not acted upon.
  EXPECT_EQ(process.runDue(), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{}) << "the change settles first";
  // One advance covers both attempts: the first falls due after the settling time, the second a
  // retry delay later. A successful case simply has nothing to do in the second part.
  EXPECT_EQ(process.advance(speech::inputSettle + speech::engineRetry), c.status);
  EXPECT_EQ(lines(), c.written);
  auto kinds = reportKinds();
  EXPECT_EQ(kinds, c.reports);
  // A case that ended has no helper left to drive; what follows is for the one that goes on.
  if (c.status) return;
  // The old request's final result brings the rest of what the old input
  // gave it; then the new one's count.
  EXPECT_EQ(result(1, "so far and the rest", true), std::nullopt);
  // The final text of request 1 replaces its partial words, so "so far" is not written twice.
  EXPECT_EQ(lines(), std::vector<json>{textLine("so far and the rest")});
  EXPECT_EQ(reportKinds(), std::vector<std::string>{}) << "its task ended by itself";
  // The value returned is the request that took the buffer. It must be 2, as request 1 has had its
  // audio ended.
  EXPECT_EQ(os.deliverAudio(1024), 2);
  EXPECT_EQ(result(2, "from the headset", true), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{textLine("from the headset")});
}

INSTANTIATE_TEST_SUITE_P(Cases, InputChangeTable, ::testing::ValuesIn(inputChangeCases()), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

// A headset still settling refuses the engine it had: a new engine, tried a
// moment later, takes the dictation on in a new request.
TEST_F(RecordingFixture, ANewEngineTakesOnWhenTheOldOneDoesNotStart) {
  // These words belong to request 1, whose final result never arrives in this test. They must
  // still be written, and ahead of those of request 2.
  ASSERT_EQ(result(1, "so far"), std::nullopt);
  set(R"({"engine":false})");
  reportKinds();
  ASSERT_TRUE(os.changeInput(AudioFormat{16000, 1}));
  // Stops the clock between the two attempts: the old engine has refused and been replaced, but
  // the new one is not tried until the retry delay has passed.
  EXPECT_EQ(process.advance(speech::inputSettle), std::nullopt);
  EXPECT_EQ(reportKinds(), (std::vector<std::string>{"end-audio", "task", "tap-removed", "tap-installed", "engine-prepared",
                                                     "engine-started", "engine-stopped", "tap-removed", "engine-replaced"}));
  set(R"({"engine":true})");
  EXPECT_EQ(process.advance(speech::engineRetry), std::nullopt);
  // The second attempt makes no new task: request 2, made for the first attempt, is still current
  // and is used again.
  EXPECT_EQ(reportKinds(), (std::vector<std::string>{"tap-installed", "engine-prepared", "engine-started"}));
  EXPECT_EQ(os.deliverAudio(1024), 2);
  // The final result of request 2 cannot be written alone while request 1 still holds words. It
  // forces them out first, without waiting for the rest of request 1's time.
  EXPECT_EQ(result(2, "from the headset", true), std::nullopt);
  EXPECT_EQ(lines(), (std::vector<json>{textLine("so far"), textLine("from the headset")}))
      << "the old request's words first, its final result never come";
  // The new engine's own changes are heard.
  ASSERT_TRUE(os.changeInput(AudioFormat{48000, 1}));
  // The change must reach the replacement engine's listener. If only the first engine were
  // listened to, nothing would be reported here.
  EXPECT_EQ(process.advance(speech::inputSettle), std::nullopt);
  EXPECT_EQ(reportKinds(), (std::vector<std::string>{"cancel", "task", "end-audio", "task", "tap-removed", "tap-installed",
                                                     "engine-prepared", "engine-started"}))
      << "request 1 let go, request 3 after the final result, request 4 for the change";
}

// The old request's final result may never come: its words so far are
// written after a while, and its task cancelled. The words of a request
// superseded are written before the later ones, whichever final result
// comes first, and show in the partial results meanwhile.
TEST_F(RecordingFixture, ASupersededRequestsWordsComeFirstAndInTime) {
  // Set directly because the fixture has already started without the option.
  helper.state.partials = true;  // as --partials asks
  const auto partialLine = [](const std::string& words) { return json{{"type", "partial"}, {"text", words}}; };
  ASSERT_EQ(result(1, "so far"), std::nullopt);
  lines();
  reportKinds();
  ASSERT_TRUE(os.changeInput(AudioFormat{16000, 1}));
  EXPECT_EQ(process.advance(speech::inputSettle), std::nullopt);
  EXPECT_EQ(result(2, "then"), std::nullopt);
  // The partial joins the held words of request 1 to those of request 2, so the host does not see
  // "so far" vanish while its final result is awaited.
  EXPECT_EQ(lines(), std::vector<json>{partialLine("so far then")});
  // The wait counts from the moment the request was superseded. This stops 0.1 second short of it,
  // and the next advance goes 0.1 second beyond.
  EXPECT_EQ(process.advance(speech::supersededWait - 0.1), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{});
  EXPECT_EQ(process.advance(0.2), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{textLine("so far")}) << "its final result did not come in time";
  // Request 1 was written and let go when its time ran out. Taking this result in as well would
  // give the host the same words twice.
  EXPECT_EQ(result(1, "so far and late", true), std::nullopt);
  EXPECT_EQ(result(2, "then more", true), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{textLine("then more")}) << "a request let go is ignored";
  // The old request's audio is ended before anything else is done, as that is what lets its
  // recogniser finish.
  EXPECT_EQ(reportKinds().front(), "end-audio");
}

// A device whose changes keep coming: the capture restarts three times in
// ten seconds at most, and the fourth fails the run; spread out, they never do.
TEST_F(RecordingFixture, RestartsAreBounded) {
  for (int n = 1; n <= speech::maxRestarts; ++n) {
    ASSERT_TRUE(os.changeInput(AudioFormat{16000, 1}));
    // Waiting just the settling time each time keeps the restarts close together, well inside the
    // window they are counted in.
    ASSERT_EQ(process.advance(speech::inputSettle), std::nullopt) << n;
  }
  // Each restart begins a request, so after three of them request 4 is current. The literal
  // depends on maxRestarts being 3 and must change with it.
  ASSERT_EQ(result(4, "words"), std::nullopt);
  lines();
  ASSERT_TRUE(os.changeInput(AudioFormat{16000, 1}));
  // Status 1 comes as soon as this change has settled: going over the limit fails at once, with no
  // new engine and no retry.
  EXPECT_EQ(process.advance(speech::inputSettle), 1);
  EXPECT_EQ(lines(), (std::vector<json>{textLine("words"), errorLine(sentence::microphoneUnopenable), stoppedLine}));
}

TEST_F(RecordingFixture, RestartsSpreadOutGoOn) {
  for (int n = 1; n <= 3 * speech::maxRestarts; ++n) {
    ASSERT_TRUE(os.changeInput(AudioFormat{16000, 1}));
    // With three restarts in ten seconds the step is about 3.43 seconds. The first and the fourth
    // restart are then 10.3 seconds apart, so the window never holds more than three earlier ones.
    // Nine rounds show that old restarts are forgotten.
    ASSERT_EQ(process.advance(speech::restartWindow / speech::maxRestarts + 0.1), std::nullopt) << n;
  }
}

// A device switching modes reports several changes at once: the burst is
// handled, once, after it has settled, in the input's format as it is then
// (a change reported in the middle may have read no channels).
TEST_F(RecordingFixture, ABurstOfInputChangesIsOneChange) {
  ASSERT_EQ(result(1, "so far"), std::nullopt);
  reportKinds();
  for (const AudioFormat format : {AudioFormat{16000, 1}, AudioFormat{8000, 0}, AudioFormat{44100, 2}}) {
    // The change is noted with the helper directly, so the world's own format stays as it was
    // until it is set below. That separates the format reported from the one the input has once it
    // is settled.
    speech::noteInputChange(helper, format);
    // Half the settling time between changes means that one and a half have passed since the first
    // by the end of the loop. Nothing has been handled yet, so each change must start the wait
    // anew.
    ASSERT_EQ(process.advance(speech::inputSettle / 2), std::nullopt);
  }
  set(R"({"format":{"rate":44100,"channels":2}})");  // the input, settled
  EXPECT_EQ(lines(), std::vector<json>{}) << "still settling";
  EXPECT_EQ(process.advance(speech::inputSettle), std::nullopt);
  {
    // The list of reports is shared under this lock. The scope ends it before reportKinds is
    // called below, which reads the same list.
    std::lock_guard lock(reportsLock);
    for (const json& r : reports) {
      if (r["report"] == "tap-installed") {
        // 44100 is the settled rate. The middle report had no channels and would have failed the
        // run with the sentence for no microphone had it been used.
        EXPECT_EQ(r["rate"], 44100) << "in the last format";
      }
    }
  }
  EXPECT_EQ(reportKinds(),
            (std::vector<std::string>{"end-audio", "task", "tap-removed", "tap-installed", "engine-prepared", "engine-started"}))
      << "one change";
  // Long enough for request 1's wait to run out, which is why its words and a cancel appear, and
  // for a second handling of the burst to show itself if one were still queued.
  EXPECT_EQ(process.advance(10 * speech::inputSettle), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{textLine("so far")}) << "the old request's words, its final result never come";
  EXPECT_EQ(reportKinds(), std::vector<std::string>{"cancel"}) << "and no other change after it";
}

// While stopping, a change of input changes nothing: the stop goes on.
// On-device recognition begins its transcription again after a pause while
// the result is not final: the words before it are kept. A result joins
// the words before it when it starts afresh, when the result before it
// ended an utterance, or when its first segment starts at or after the last
// result's last segment ended, both times real (a final result's, an
// utterance end's, or segments with some confidence); otherwise it revises
// them. The traced shapes: partial results with placeholder times (word
// index × 0.011 s, confidence 0), an utterance's end with real times and
// metadata, the final result with real times.
TEST_F(RecordingFixture, TheWordsBeforeAPauseAreKept) {
  // One recognition result. Absent times mean a result without segment times, unlike 0.0, which is
  // given but may be only a placeholder.
  struct Step {
    std::string text;
    std::optional<double> start = std::nullopt, end = std::nullopt;
    bool afresh = false, final = false;
    double confidence = 0;
    bool utteranceEnd = false;
  };
  // Without such a confidence, or one of the other signs of real times, a gap between segments
  // proves nothing and the result counts as a revision.
  constexpr double sure = 0.9;  // a segment's confidence: real times
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string text;  // the request's final text
  };
  // In "a pause", "ten" starts at 3.1, after the 0.9 where "go forward" ended, and both times are
  // real, so it joins. "ten meters" starts at 3.1 again, before the 3.4 where "ten" ended, so it
  // revises that. In "traced: no pause", 0.87 is also later than 0.022, but that end is a
  // placeholder, so "Can you?" replaces "Can you".
  const std::vector<Case> cases = {
      {"no pause", {{"go", 0.0, 0.4, false, false, sure}, {"go forward", 0.0, 0.9, false, false, sure}, {"go forward ten meters", 0.0, 1.8, false, true}},
       "go forward ten meters"},
      {"a pause", {{"go forward", 0.0, 0.9, false, false, sure}, {"ten", 3.1, 3.4, false, false, sure}, {"ten meters", 3.1, 3.9, false, true}},
       "go forward ten meters"},
      {"a revision within the same segment", {{"go for", 0.0, 0.8, false, false, sure}, {"go forward", 0.0, 0.9, false, true}}, "go forward"},
      {"a result after a pause that is final", {{"go forward", 0.0, 0.9, false, false, sure}, {"ten meters", 3.1, 3.9, false, true}},
       "go forward ten meters"},
      {"two pauses", {{"go", 0.0, 0.4, false, false, sure}, {"forward", 2.5, 2.9, false, false, sure}, {"ten meters", 5.0, 5.8, false, true}},
       "go forward ten meters"},
      {"said afresh, with no times", {{"go forward"}, {"ten meters", std::nullopt, std::nullopt, true, true}},
       "go forward ten meters"},
      {"segments with no times", {{"go", 0.0, 0.0}, {"go forward", 0.0, 0.0, false, true}}, "go forward"},
      {"traced: no pause", {{"Can", 0.0, 0.011}, {"Can you", 0.0, 0.022}, {"Can you?", 0.87, 2.01, false, true}}, "Can you?"},
      {"traced: a pause with an utterance's end",
       {{"Can you", 0.0, 0.022}, {"Can you?", 0.87, 2.01, false, false, 0.8, true}, {"how", 0.0, 0.011},
        {"how are you", 0.0, 0.033}, {"How are you?", 3.1, 4.2, false, true}},
       "Can you? How are you?"},
      {"traced: a reset with zero times",
       {{"One two", 0.0, 0.0}, {"One two.", 0.4, 1.3, false, false, 0.0, true}, {"three", 0.0, 0.0}, {"Three.", 2.5, 3.0, false, true}},
       "One two. Three."},
      {"traced: a reset with placeholder times",
       {{"One two", 0.0, 0.022}, {"One two.", 0.4, 1.3, false, false, 0.0, true}, {"three", 0.0, 0.011}, {"Three.", 2.5, 3.0, false, true}},
       "One two. Three."},
      {"traced: two pauses",
       {{"One", 0.0, 0.011}, {"One.", 0.3, 0.7, false, false, 0.7, true}, {"two", 0.0, 0.011}, {"Two.", 2.0, 2.4, false, false, 0.7, true},
        {"three", 0.0, 0.011}, {"Three.", 4.0, 4.5, false, true}},
       "One. Two. Three."},
      {"a final result that carries the words before the pause replaces them",
       {{"Can you?", 0.87, 2.01, false, false, 0.8, true}, {"how", 0.0, 0.011}, {"Can you? How are you?", 0.87, 4.2, false, true}},
       "Can you? How are you?"},
  };
  // Counts along with the helper, which works only if every case ends with exactly one final
  // result. A case without one would send the following cases to the wrong request.
  std::int64_t request = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Step& step : c.steps) {
      speech::RecognitionResult r{.text = step.text, .isFinal = step.final};
      r.firstSegmentStart = step.start;
      r.lastSegmentEnd = step.end;
      r.startsAfresh = step.afresh;
      r.confidence = step.confidence;
      r.endsUtterance = step.utteranceEnd;
      ASSERT_TRUE(os.deliverResult(request, r, false));
      // Delivering only queues the callback. Running it before the next step keeps each result
      // compared with the one just before it.
      ASSERT_EQ(process.runDue(), std::nullopt);
    }
    // The single line also shows that nothing leaks from one case to the next: words kept from an
    // earlier request would stand in front of this text.
    EXPECT_EQ(lines(), std::vector<json>{textLine(c.text)});
    ++request;  // a final result begins the next request
  }
}

TEST_F(RecordingFixture, AnInputChangeWhileStoppingLeavesTheStopAlone) {
  ASSERT_EQ(result(1, "last"), std::nullopt);
  ASSERT_EQ(stopNow(), std::nullopt);
  lines();
  EXPECT_FALSE(os.changeInput(AudioFormat{44100, 2})) << "the engine was stopped by the stop";
  // Calls the handler itself, as for a change already waiting when the stop came. A lost input
  // would fail the run with status 1 at any other time.
  EXPECT_EQ(catchExit([&] { handleInputChange(helper, std::nullopt); }), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{});
  // The stop still waits for request 1's final result and ends with status 0, as if the input had
  // not changed.
  EXPECT_EQ(result(1, "last words", true), 0);
  EXPECT_EQ(lines(), (std::vector<json>{textLine("last words"), stoppedLine}));
}

TEST_F(RecordingFixture, SupersededRequestsAreIgnoredWhateverTheyCarry) {
  ASSERT_EQ(result(1, "first", true), std::nullopt);
  // A request that ended with its final result needs no cancel; only the next task is made.
  EXPECT_EQ(reportKinds(), std::vector<std::string>{"task"});
  lines();
  // The combinations cover text and errors, final and not. The errors matter most: taken as the
  // current request's, one would end the run.
  for (auto [text, final, error] : std::vector<std::tuple<std::optional<std::string>, bool, bool>>{
           {"late", false, false}, {"late", true, false}, {{}, false, true}, {"late", false, true}}) {
    EXPECT_EQ(result(1, text, final, error), std::nullopt);
  }
  EXPECT_EQ(lines(), std::vector<json>{});
  // Late words must not even be stored, or a stop would publish them as if request 2 had said
  // them.
  EXPECT_EQ(helper.state.latest, "");
  ASSERT_EQ(result(2, "second", true), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{textLine("second")}) << "each text carries its own request's words";
}

TEST_F(RecordingFixture, TheSimKeepsTheCallbacksOfTheLatestSixteenRequestsOnly) {
  // Each final result begins the next request, so twenty of them leave request 21 current.
  for (std::int64_t n = 1; n <= 20; ++n) ASSERT_EQ(result(n, "words", true), std::nullopt);
  lines();
  // Request 21 is the current one: 6 to 21 are kept.
  EXPECT_FALSE(os.deliverResult(5, RecognitionResult{.text = "late", .isFinal = true}, false)) << "let go of";
  // Delivery succeeds because the sim still holds the callback. That it has no effect is the
  // helper's doing, which the following lines show.
  EXPECT_TRUE(os.deliverResult(6, RecognitionResult{.text = "late", .isFinal = true}, false)) << "superseded, still kept";
  EXPECT_EQ(process.runDue(), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{}) << "and ignored by the helper";
}

// The number returned for each buffer is the request it went to. It changes right after a final
// result, while the engine and the tap stay as they are.
TEST_F(RecordingFixture, CaptureRunsOnAcrossRequestsWithoutAGap) {
  EXPECT_EQ(os.deliverAudio(1024), 1);
  ASSERT_EQ(result(1, "a", true), std::nullopt);
  EXPECT_EQ(os.deliverAudio(1024), 2);
  ASSERT_EQ(result(2, "b", true), std::nullopt);
  EXPECT_EQ(os.deliverAudio(512), 3);
  EXPECT_EQ(reportKinds(), (std::vector<std::string>{"task", "task"})) << "no end of audio, no cancel, no tap change";
}

TEST_F(RecordingFixture, StopThenAFinalResultEndsAtOnce) {
  ASSERT_EQ(result(1, "almost"), std::nullopt);
  ASSERT_EQ(stopNow(), std::nullopt);
  // Capture is shut down before the end of audio is declared, so no buffer can follow it.
  EXPECT_EQ(reportKinds(), (std::vector<std::string>{"engine-stopped", "tap-removed", "end-audio"}));
  EXPECT_EQ(os.deliverAudio(1024), std::nullopt) << "the tap is gone";
  // One second is inside the grace period, so the helper is still waiting when the final result
  // comes.
  EXPECT_EQ(process.advance(1.0), std::nullopt);
  EXPECT_EQ(result(1, "almost done", true), 0);
  EXPECT_EQ(lines(), (std::vector<json>{textLine("almost done"), stoppedLine}));
  // Finishing goes through stopping the engine again and then cancels the task. The tap was
  // removed by the stop and is not touched a second time.
  EXPECT_EQ(reportKinds(), (std::vector<std::string>{"engine-stopped", "cancel"}));
}

TEST_F(RecordingFixture, StopWithoutAnyResultFlushesAtTwoAndAHalfSeconds) {
  ASSERT_EQ(result(1, "  partial words \n"), std::nullopt);
  ASSERT_EQ(stopNow(), std::nullopt);
  // One millisecond before the grace period ends. The two advances add up to 2.501 seconds.
  EXPECT_EQ(process.advance(2.499), std::nullopt);
  // A partial during the grace period replaces the words to be flushed, but neither ends the run
  // nor starts the wait again.
  ASSERT_EQ(result(1, " newer partial "), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{});
  EXPECT_EQ(process.advance(0.002), 0);
  EXPECT_EQ(lines(), (std::vector<json>{textLine("newer partial"), stoppedLine}));
}

TEST_F(RecordingFixture, GraceTimerAndALateFinalResultRaceByQueueOrder) {
  ASSERT_EQ(result(1, "partial"), std::nullopt);
  ASSERT_EQ(stopNow(), std::nullopt);
  EXPECT_EQ(process.advance(2.4), std::nullopt);
  // A result queued for the very moment the timer falls due comes after it, and never runs.
  process.loop_.after(0.1, [&] { os.deliverResult(1, RecognitionResult{.text = "too late", .isFinal = true}, false); });
  // Both callbacks are due at 2.5 seconds. The timer was scheduled first, so it runs first and
  // exits, and the words are the partial ones.
  EXPECT_EQ(process.advance(0.1), 0);
  EXPECT_EQ(lines(), (std::vector<json>{textLine("partial"), stoppedLine}));

  // Queued before the timer, the final result wins and the timer never fires.
  SpeechRig other;
  ASSERT_EQ(other.startNormal(), std::nullopt);
  ASSERT_EQ(catchExit([&] { stop(other.helper); }), std::nullopt);
  EXPECT_EQ(other.process.advance(2.4), std::nullopt);
  // Queued at 2.4 seconds with no delay, so it runs before the clock reaches the timer.
  other.os.deliverResult(1, RecognitionResult{.text = "just in time", .isFinal = true}, false);
  EXPECT_EQ(other.process.advance(0.1), 0);
  // This rig was started by hand and its output never taken, so the ready line is still among the
  // lines.
  EXPECT_EQ(other.lines(), (std::vector<json>{readyLine, textLine("just in time"), stoppedLine}));
}

TEST_F(RecordingFixture, ASecondStopDoesNothing) {
  ASSERT_EQ(stopNow(), std::nullopt);
  reportKinds();
  ASSERT_EQ(stopNow(), std::nullopt);
  EXPECT_EQ(reportKinds(), std::vector<std::string>{});
  // Each pair is a time in seconds and whether the timer repeats. A second timer at 2.5 would mean
  // that the repeated stop had begun its own grace period.
  EXPECT_EQ(process.loop_.pending(), (std::vector<std::pair<double, bool>>{{1.0, true}, {2.5, false}}))
      << "the watchdog and one grace timer, no second one";
  EXPECT_EQ(process.advance(2.5), 0);
}

// The last words reach the host before the task is cancelled, and "stopped"
// comes after both: the order across output lines and platform calls.
TEST_F(RecordingFixture, FinishPublishesThenCancelsThenStops) {
  // The two ways to finish must give the same order: the timer running out, and finish called
  // directly, as when the host is gone.
  for (const bool byGraceTimer : {true, false}) {
    SpeechRig rig;
    ASSERT_EQ(rig.startNormal(), std::nullopt);
    ASSERT_EQ(rig.result(1, "last words"), std::nullopt);
    ASSERT_EQ(catchExit([&] { stop(rig.helper); }), std::nullopt);
    {
      // Dropping what the start and the stop recorded leaves only the steps of finishing to
      // compare.
      std::lock_guard lock(rig.reportsLock);
      rig.sequence.clear();
    }
    EXPECT_EQ(byGraceTimer ? rig.process.advance(2.5) : catchExit([&] { finish(rig.helper); }), 0);
    // The sequence holds output lines and platform reports in one list. Separate lists could not
    // show that the text precedes the cancel and that "stopped" follows it.
    EXPECT_EQ(rig.sequence, (std::vector<json>{line(R"({"report":"engine-stopped"})"),
                                               line(R"({"line":{"type":"text","text":"last words"}})"),
                                               line(R"({"report":"cancel","request":1})"),
                                               line(R"({"line":{"type":"stopped"}})")}))
        << (byGraceTimer ? "grace timer" : "host gone");
  }
}

TEST_F(RecordingFixture, StopComesFromTheFirstLineOfInputOrItsEnd) {
  // An empty first line with another behind it, and an input that ends at once: both must stop the
  // run.
  for (std::deque<std::string> input : {std::deque<std::string>{"", "more"}, std::deque<std::string>{}}) {
    SpeechRig rig;
    rig.process.input = input;
    ASSERT_EQ(rig.startNormal(), std::nullopt);
    // The test process keeps background work in a list instead of running it on a thread. The only
    // entry is the wait for the stop, which the test then runs by hand.
    ASSERT_EQ(rig.process.background.size(), 1u);
    rig.process.background[0]();
    EXPECT_EQ(rig.process.input.size(), input.empty() ? 0u : 1u) << "one line read, never more";
    // The background job only queues the stop for the main loop, so the state changes when the
    // loop runs and not when the line is read.
    EXPECT_EQ(rig.process.runDue(), std::nullopt);
    EXPECT_TRUE(rig.helper.state.stopping);
    EXPECT_EQ(rig.process.advance(2.5), 0);
  }
}

// The watchdog's first test comes one second after it is scheduled, then
// one each second; a pid that answers with anything but 0 (gone, or there
// but not to be signalled by this process) ends the run.
TEST(SpeechWatchdog, FirstTestAfterOneSecondThenEverySecond) {
  SpeechRig rig;
  rig.process.livePids = {77};
  ASSERT_EQ(rig.startNormal({"p", "77"}), std::nullopt);
  // The start itself makes no test: at 0.999 seconds the pid has not been signalled.
  EXPECT_EQ(rig.process.advance(0.999), std::nullopt);
  EXPECT_EQ(rig.process.signalled, std::vector<std::int32_t>{});
  EXPECT_EQ(rig.process.advance(0.001), std::nullopt);
  EXPECT_EQ(rig.process.signalled, std::vector<std::int32_t>{77});
  // This brings the clock to 1.998, just before the second test. The next advance ends at exactly
  // 4.0, which must include the test due at that moment.
  EXPECT_EQ(rig.process.advance(0.998), std::nullopt);
  EXPECT_EQ(rig.process.signalled.size(), 1u);
  EXPECT_EQ(rig.process.advance(2.002), std::nullopt);
  EXPECT_EQ(rig.process.signalled, (std::vector<std::int32_t>{77, 77, 77, 77})) << "at 1, 2, 3 and 4 seconds";
  rig.process.livePids.clear();  // kill(77, 0) now fails, as for a pid that may not be signalled
  EXPECT_EQ(rig.process.advance(0.999), std::nullopt);
  // The fifth test falls at 5.0 seconds and ends the run there with status 0, without a grace
  // period.
  EXPECT_EQ(rig.process.advance(0.001), 0);
}

TEST(SpeechWatchdog, NeverTestsAPidOfZeroOrBelow) {
  // To kill(), 0 and negative numbers mean groups of processes rather than one host, so they must
  // not reach it. The last two are not plain numbers and leave the run without a host to watch.
  for (const char* pid : {"0", "-1", "-2147483648", " 5", "junk"}) {
    SpeechRig rig;
    ASSERT_EQ(rig.startNormal({"p", pid}), std::nullopt);
    // Ten seconds cover ten possible tests. The run must neither signal a pid nor end by itself.
    EXPECT_EQ(rig.process.advance(10.0), std::nullopt) << pid;
    EXPECT_EQ(rig.process.signalled, std::vector<std::int32_t>{}) << pid;
  }
}

TEST_F(RecordingFixture, HostGoneDuringCaptureFinishesWithTheWordsSoFar) {
  SpeechRig rig;
  rig.process.livePids = {77};
  // A rig of its own, because the fixture's run was started without this pid.
  ASSERT_EQ(rig.startNormal({"p", "77"}), std::nullopt);
  EXPECT_EQ(rig.result(1, "words so far"), std::nullopt);
  EXPECT_EQ(rig.process.advance(1.5), std::nullopt);
  rig.process.livePids.clear();
  // The pid goes at 1.5 seconds and the next test is at 2.0, inside this advance to 2.5.
  EXPECT_EQ(rig.process.advance(1.0), 0);
  EXPECT_EQ(rig.lines(), (std::vector<json>{readyLine, textLine("words so far"), stoppedLine}));
}

// The lock guards the request only: never held while a task is made or a line written.
struct LockChecking : SimSpeechPlatform {
  // Reports are thrown away, since only the state of the lock matters here.
  LockChecking() : SimSpeechPlatform([](const common::OutLine&) {}) {}
  // The helper needs the platform when it is built, so this is filled in afterwards. It must be
  // set before the first call that reaches check, which follows the pointer without testing it.
  SpeechHelper* helper = nullptr;
  int violations = 0;
  void check(bool wantHeld) {
    // Adds one when the lock is held and should not be, or the reverse. Only the calling thread's
    // hold counts; a lock held by another thread does not satisfy the check.
    violations += helper->state.requestLock.heldByThisThread() != wantHeld;
  }
  // Making a task or writing a line under the lock would keep the audio side waiting for the
  // request for as long as that takes.
  Owned createTask(const Owned& r, ResultHandler handler) override {
    check(false);
    return SimSpeechPlatform::createTask(r, std::move(handler));
  }
  // Ending the audio and appending to it both happen under the lock, so a buffer cannot slip in
  // between choosing the request and using it.
  void endAudio(const Owned& r) override {
    check(true);
    SimSpeechPlatform::endAudio(r);
  }
  void appendAudio(const Owned& r, AudioBuffer b) override {
    check(true);
    SimSpeechPlatform::appendAudio(r, b);
  }
};

TEST(SpeechLocking, RequestLockIsHeldExactlyAroundTheRequest) {
  TestProcess p;
  LockChecking sim;
  SpeechHelper h(sim, p);
  sim.helper = &h;
  // Runs the check for each line written. It is set before the start so that the ready line is
  // checked too.
  p.writeHook = [&] { sim.check(false); };
  ASSERT_EQ(startNormalMode(h), std::nullopt);
  sim.deliverAudio(1024);
  sim.deliverResult(1, RecognitionResult{.text = "one", .isFinal = true}, false);
  EXPECT_EQ(p.runDue(), std::nullopt);
  sim.deliverAudio(1024);
  EXPECT_EQ(catchExit([&] { stop(h); }), std::nullopt);
  // Three seconds pass the grace period of 2.5, so that the last flush, the cancel and the stopped
  // line are covered as well.
  EXPECT_EQ(p.advance(3.0), 0);
  EXPECT_EQ(sim.violations, 0);
}

TEST(SpeechTrimming, BothEndsOnlyWithTheExactSet) {
  // Literals are split after an escape because a hexadecimal escape takes in every hex digit that
  // follows: unsplit, the b of "bom" would become part of the byte before it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  two words \n", "two words"},
      {"\t\x0B\x0C\r\nx\r\n", "x"},
      {"\xC2\x85" "x" "\xC2\x85", "x"},                          // U+0085
      {"\xC2\xA0" "no-break" "\xC2\xA0", "no-break"},            // U+00A0
      {"\xE3\x80\x80" "ideographic" "\xE3\x80\x80", "ideographic"},  // U+3000
      {"\xE2\x80\xA8" "line" "\xE2\x80\xA9", "line"},            // U+2028, U+2029
      {"\xE2\x80\x80\xE2\x80\x8A" "en" "\xE2\x80\xAF\xE2\x81\x9F", "en"},  // U+2000, U+200A, U+202F, U+205F
      {"\xE1\x9A\x80" "ogham", "ogham"},                         // U+1680
      {"\xE2\x80\x8B" "zero width" "\xE2\x80\x8B", "\xE2\x80\x8B" "zero width" "\xE2\x80\x8B"},  // U+200B is no space
      {"\xEF\xBB\xBF" "bom", "\xEF\xBB\xBF" "bom"},              // U+FEFF neither
      {"inner  \n\t spaces", "inner  \n\t spaces"},
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
      {" \xFF ", "\xFF"},                                        // a stray byte stops the trim
      {"\xC2 ", "\xC2"},
      {" \n \xC2\xA0\t", ""},
      {"", ""},
  };
  // Printing the input with its escapes shows which case failed even when it consists of invisible
  // characters.
  for (const auto& [in, out] : cases) EXPECT_EQ(trimWords(in), out) << ::testing::PrintToString(in);
}

// The words are cleared whether or not a line is written. Blank words left behind would otherwise
// still be there for the next publication.
TEST_F(RecordingFixture, PublishEmptiesLatestEvenWhenBlank) {
  helper.state.latest = " \n ";
  publishWords(helper);
  EXPECT_EQ(helper.state.latest, "");
  EXPECT_EQ(lines(), std::vector<json>{});
  helper.state.latest = "  a b \n";
  publishWords(helper);
  EXPECT_EQ(lines(), std::vector<json>{textLine("a b")});
}

// A world, the answers given to its prompts, and the outcome. An absent answer means that no
// prompt is answered; an answer of false is a refusal.
struct GateCase {
  const char* world;
  std::optional<int> speechAnswer;
  std::optional<bool> microphoneAnswer;
  std::vector<std::string> prompts;
  const char* message;  // nothing: recording starts
};

TEST(SpeechGating, StatusesAndAnswersTable) {
  // Only status 3 lets a permission pass and only 0 opens a prompt; others, even an unknown 9, are
  // refusals. Speech is settled first: with speech 1 and microphone 0 the run fails for speech and
  // never asks for the microphone.
  const std::vector<GateCase> cases = {
      {R"({"speech":3,"microphone":3})", {}, {}, {}, nullptr},
      {R"({"speech":1,"microphone":0})", {}, {}, {}, sentence::speechDenied},
      {R"({"speech":2})", {}, {}, {}, sentence::speechDenied},
      {R"({"speech":9})", {}, {}, {}, sentence::speechDenied},
      {R"({"speech":0})", 3, {}, {"speech"}, sentence::speechEnabled},
      {R"({"speech":0})", 1, {}, {"speech"}, sentence::speechDenied},
      {R"({"speech":0,"microphone":0})", 2, {}, {"speech"}, sentence::speechDenied},
      {R"({"speech":3,"microphone":1})", {}, {}, {}, sentence::microphoneDenied},
      {R"({"speech":3,"microphone":2})", {}, {}, {}, sentence::microphoneDenied},
      {R"({"speech":3,"microphone":0})", {}, true, {"microphone"}, sentence::microphoneEnabled},
      {R"({"speech":3,"microphone":0})", {}, false, {"microphone"}, sentence::microphoneDenied},
  };
  for (const GateCase& c : cases) {
    SpeechRig rig;
    rig.set(c.world);
    // A permission already refused ends the run here with a status. One that has to be asked for
    // returns nothing, as the prompt is still open.
    auto status = rig.startNormal();
    if (c.speechAnswer) {
      EXPECT_TRUE(rig.os.answerSpeech(*c.speechAnswer)) << c.world;
    }
    if (c.microphoneAnswer) {
      EXPECT_TRUE(rig.os.answerMicrophone(*c.microphoneAnswer)) << c.world;
    }
    // The answers are handled on the main loop. A run that has already ended must not be driven
    // further, and its status must be kept.
    if (!status) status = rig.process.runDue();
    std::vector<std::string> prompts;
    for (const json& r : rig.reports)
      if (r["report"] == "prompt") prompts.push_back(r["permission"]);
    EXPECT_EQ(prompts, c.prompts) << c.world;
    // With both permissions already granted, recording starts. An answer that grants one still
    // carries a message and status 1.
    if (!c.message) {
      EXPECT_EQ(status, std::nullopt) << c.world;
      EXPECT_EQ(rig.lines(), std::vector<json>{readyLine}) << c.world;
      continue;
    }
    EXPECT_EQ(status, 1) << c.world;
    EXPECT_EQ(rig.lines(), (std::vector<json>{errorLine(c.message), stoppedLine})) << c.world;
    const bool gatedAtStart = !c.speechAnswer && !c.microphoneAnswer;
    // After a prompt the wait for the stop is already running, so that the host can end a run
    // nobody answers. A refusal known at the start leaves that list empty.
    EXPECT_EQ(rig.process.background.empty(), gatedAtStart) << "a refusal at start comes before the stop wait: " << c.world;
  }
}

TEST(SpeechGating, AStopWhileAPromptIsOpenEndsWithStoppedUnlessTheAnswerComesFirst) {
  for (bool answerFirst : {false, true}) {
    SpeechRig rig;
    rig.set(R"({"speech":0})");
    ASSERT_EQ(rig.startNormal(), std::nullopt);
    rig.process.background[0]();  // the end of input: the stop is queued
    EXPECT_EQ(rig.process.runDue(), std::nullopt);
    // The answer arrives while the grace period is running. Once handled, it ends the run with its
    // own message and status 1; otherwise the timer ends it with 0.
    if (answerFirst) rig.os.answerSpeech(3);
    EXPECT_EQ(rig.process.advance(2.5), answerFirst ? 1 : 0);
    EXPECT_EQ(rig.lines(), answerFirst ? (std::vector<json>{errorLine(sentence::speechEnabled), stoppedLine})
                                         : std::vector<json>{stoppedLine});
  }
}

TEST(SpeechStart, CaptureFailuresTable) {
  struct Case {
    const char* world;
    const char* message;
    std::vector<std::string> reports;
  };
  // The empty lists show that the recogniser and the format are checked before a task or a tap is
  // made. Only the engine can fail after that, and at the start it is not replaced and tried again
  // as it is after a change of input.
  const std::vector<Case> cases = {
      {R"({"recognizer":null})", sentence::onDeviceUnavailable, {}},
      {R"({"recognizer":{"available":false}})", sentence::onDeviceUnavailable, {}},
      {R"({"recognizer":{"onDevice":false}})", sentence::onDeviceUnavailable, {}},
      {R"({"format":{"rate":0}})", sentence::noMicrophone, {}},
      {R"({"format":{"rate":-8000}})", sentence::noMicrophone, {}},
      {R"({"format":{"rate":"nan"}})", sentence::noMicrophone, {}},
      {R"({"format":{"channels":0}})", sentence::noMicrophone, {}},
      {R"({"engine":false})", sentence::microphoneUnopenable, {"task", "tap-installed", "engine-prepared", "engine-started"}},
  };
  for (const Case& c : cases) {
    SpeechRig rig;
    rig.set(c.world);
    // The status comes from the start itself, with no time passing, and the lines show that
    // "ready" is not written before the capture has succeeded.
    EXPECT_EQ(rig.startNormal(), 1) << c.world;
    EXPECT_EQ(rig.lines(), (std::vector<json>{errorLine(c.message), stoppedLine})) << c.world;
    EXPECT_EQ(rig.reportKinds(), c.reports) << c.world;
  }
}

TEST_F(SpeechFixture, ReadyCarriesTheRecognizersOwnLocale) {
  set(R"({"locale":"en_GB","recognizer":{"locale":"cy_GB"}})");
  ASSERT_EQ(startNormal(), std::nullopt);
  // The user's locale is en_GB, but the recogniser that will do the work says cy_GB, and that is
  // what the host is told.
  EXPECT_EQ(lines(), std::vector<json>{line(R"({"type":"ready","language":"cy_GB"})")});
  // Compares whole records rather than kinds. Partial results are requested even without
  // --partials, because the words written at a stop or a failure come from them.
  EXPECT_EQ(reports, (std::vector<json>{
                         line(R"({"report":"task","request":1,"onDevice":true,"partial":true})"),
                         line(R"({"report":"tap-installed","bus":0,"frames":1024,"rate":48000,"channels":1})"),
                         line(R"({"report":"engine-prepared"})"), line(R"({"report":"engine-started"})")}));
}

}  // namespace
}  // namespace testing_support
