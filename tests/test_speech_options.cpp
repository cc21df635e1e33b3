// The host's options: --partials (the hypothesis as it changes), --levels
// (the input's level), --locale=ll_RR (a language other than the user's).
// Over the simulated world, on a virtual clock.

#include "speech_fixture.h"

namespace testing_support {
namespace {

using namespace speech;

json partialLine(const std::string& words) { return {{"type", "partial"}, {"text", words}}; }

struct OptionsFixture : SpeechFixture {
  void begin(std::vector<std::string> args) {
    args.insert(args.begin(), {"speech-helper", "0"});
    ASSERT_EQ(startNormal(args), std::nullopt);
    ASSERT_EQ(lines(), std::vector<json>{line(R"({"type":"ready","language":"en_US"})")});
  }
};

// Each step: a callback of request R (text, final, error), or the stop; and
// the lines it must write.
struct PartialStep {
  std::int64_t request;
  std::optional<std::string> text;
  bool final = false;
  bool error = false;
  bool stop = false;
  std::vector<json> written = {};
};

// A partial is written when it differs from the last one of the same
// request: a new request's first partial is written even when it says what
// the last partial of the request before said.
TEST_F(OptionsFixture, APartialRepeatsTheLastRequestsWhenItBelongsToANewOne) {
  begin({"--partials"});
  EXPECT_EQ(result(1, "go forward"), std::nullopt);
  EXPECT_EQ(result(1, "go forward", true), std::nullopt);
  EXPECT_EQ(lines(), (std::vector<json>{partialLine("go forward"), textLine("go forward")}));
  EXPECT_EQ(result(2, "go forward"), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{partialLine("go forward")});
}

TEST_F(OptionsFixture, PartialsFollowTheHypothesisOfTheCurrentRequestUntilTheStop) {
  begin({"--partials"});
  const std::vector<PartialStep> steps = {
      {1, " go ", false, false, false, {partialLine("go")}},
      {1, "go", false, false, false, {}},  // unchanged once trimmed
      {1, "go forward", false, false, false, {partialLine("go forward")}},
      {1, " \n ", false, false, false, {}},  // blank
      {1, "go forward ten", true, false, false, {textLine("go forward ten")}},
      {1, "late words", false, false, false, {}},  // a superseded request
      {2, "go", false, false, false, {partialLine("go")}},  // a new request starts afresh
      {2, {}, false, false, true, {}},
      {2, "go back", false, false, false, {}},  // nothing after the stop line
      {2, "go back", true, false, false, {textLine("go back"), stoppedLine}},
  };
  for (std::size_t n = 0; n < steps.size(); ++n) {
    const PartialStep& step = steps[n];
    SCOPED_TRACE(n);
    std::optional<int> status;
    if (step.stop)
      status = catchExit([&] { stop(helper); });
    else
      status = result(step.request, step.text, step.final, step.error);
    EXPECT_EQ(lines(), step.written);
    if (status) {
      EXPECT_EQ(status, 0);
    }
  }
}

TEST_F(OptionsFixture, NoPartialWithOrAfterAnError) {
  begin({"--partials"});
  EXPECT_EQ(result(1, "so far", false, true), 1);
  EXPECT_EQ(lines(), (std::vector<json>{textLine("so far"), errorLine(sentence::recognitionStopped), stoppedLine}));
}

TEST_F(OptionsFixture, WithoutTheOptionNoPartialOrLevel) {
  begin({});
  EXPECT_EQ(result(1, "go"), std::nullopt);
  EXPECT_EQ(os.deliverAudio(1024, 0.5), 1);
  EXPECT_EQ(process.advance(1.0), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{});
}

json levelLine(double db) { return {{"type", "level"}, {"db", db}}; }

// The level of what came since the last line, in dBFS to one decimal,
// within [-90, 0], at most every 50 ms, none for a stretch with no audio,
// none after the stop.
TEST_F(OptionsFixture, LevelsAreBoundedInRateAndRange) {
  begin({"--levels"});
  struct Step {
    std::vector<double> buffers;  // each one's RMS magnitude
    double wait;                  // seconds on the virtual clock after them
    std::vector<json> written;
  };
  const std::vector<Step> steps = {
      {{0.1}, 0.049, {}},                   // not yet 50 ms
      {{}, 0.001, {levelLine(-20.0)}},      // 0.1 of full scale
      {{0.1, 0.1, 0.1}, 0.05, {levelLine(-20.0)}},  // three buffers, one line
      {{}, 0.2, {}},                        // no audio: no line
      {{0.0}, 0.05, {levelLine(-90.0)}},    // silence, clamped below
      {{2.0}, 0.05, {levelLine(0.0)}},      // beyond full scale, clamped above
      {{0.5, 0.0}, 0.05, {levelLine(-9.0)}},  // the mean of both: 0.125 mean square
      {{0.0707}, 0.05, {levelLine(-23.0)}},
  };
  for (std::size_t n = 0; n < steps.size(); ++n) {
    SCOPED_TRACE(n);
    for (const double rms : steps[n].buffers) EXPECT_TRUE(os.deliverAudio(1024, rms));
    EXPECT_EQ(process.advance(steps[n].wait), std::nullopt);
    EXPECT_EQ(lines(), steps[n].written);
  }
  EXPECT_TRUE(os.deliverAudio(1024, 0.3));
  EXPECT_EQ(catchExit([&] { stop(helper); }), std::nullopt);
  EXPECT_EQ(process.advance(0.2), std::nullopt);
  EXPECT_EQ(lines(), std::vector<json>{}) << "none after the stop line";
}

// --locale chooses the recogniser; "ready" and --probe report it; a value
// of any other form than ll or ll_RR is no value.
TEST(SpeechLocaleOption, ValuesOfTheFormLlOrLlRrOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"de_DE", "de_DE"}, {"de-de", "de_DE"}, {"FR", "fr"}, {"pt_br", "pt_BR"}, {"", ""},     {"d", ""},
      {"deu_DE", ""},     {"de_DEU", ""},     {"de DE", ""}, {"de_D1", ""},     {"../x", ""}, {"de_DE.UTF-8", ""},
      {"de__E", ""},      {"1e_DE", ""},
  };
  for (const auto& [value, locale] : cases) EXPECT_EQ(localeArgument(value), locale) << value;
}

struct LocaleCase {
  const char* name;
  std::vector<std::string> args;
  const char* world;
  std::vector<json> written;
  std::optional<int> status;
};

void PrintTo(const LocaleCase& c, std::ostream* os) { *os << c.name; }

std::vector<LocaleCase> localeCases() {
  const json unavailable = errorLine(sentence::onDeviceUnavailable);
  return {
      {"a locale with a recogniser", {"--locale=de_DE"}, R"({"recognizers":{"de_DE":{}}})",
       {line(R"({"type":"ready","language":"de_DE"})")}, {}},
      {"written with a hyphen", {"--locale=de-DE"}, R"({"recognizers":{"de_DE":{}}})",
       {line(R"({"type":"ready","language":"de_DE"})")}, {}},
      {"none for it", {"--locale=fr_FR"}, R"({})", {unavailable, stoppedLine}, 1},
      {"one not available", {"--locale=de_DE"}, R"({"recognizers":{"de_DE":{"available":false}}})", {unavailable, stoppedLine}, 1},
      {"one not on the device", {"--locale=de_DE"}, R"({"recognizers":{"de_DE":{"onDevice":false}}})", {unavailable, stoppedLine}, 1},
      {"the user's own locale", {"--locale=en_US"}, R"({})", {line(R"({"type":"ready","language":"en_US"})")}, {}},
      {"a malformed value is no value", {"--locale=de_DE.UTF-8"}, R"({"recognizers":{"de_DE":{}}})",
       {line(R"({"type":"ready","language":"en_US"})")}, {}},
      {"a path is no value", {"--locale=../../de"}, R"({})", {line(R"({"type":"ready","language":"en_US"})")}, {}},
  };
}

class LocaleTable : public SpeechFixture, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(LocaleTable, ChoosesAndReportsTheRecogniser) {
  const LocaleCase& c = GetParam();
  set(c.world);
  std::vector<std::string> args = {"speech-helper", "0"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  EXPECT_EQ(startNormal(args), c.status);
  EXPECT_EQ(lines(), c.written);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocaleTable, ::testing::ValuesIn(localeCases()), [](const auto& info) {
  std::string n;
  for (char ch : std::string(info.param.name)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

TEST_F(SpeechFixture, ProbeDescribesTheChosenLocalesRecogniser) {
  set(R"({"recognizers":{"de_DE":{"onDevice":false}}})");
  EXPECT_EQ(runMain({"speech-helper", "--probe", "--locale=de_DE"}), 0);
  EXPECT_EQ(lines(), std::vector<json>{line(
                         R"({"available":true,"onDevice":false,"language":"de_DE","speechPermission":3,"microphonePermission":3})")});
}

}  // namespace
}  // namespace testing_support
