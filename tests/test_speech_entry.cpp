// The speech helper's command line, its one-shot modes and its messages.

#include "speech_fixture.h"

namespace testing_support {
namespace {

using namespace speech;

// Flags are matched anywhere in the list, its first element included, while the pid is read from
// the second element. Given both flags, the probe wins. A pid must be a whole number that fits:
// "+412" reads as 412, but "412x" and 4294967296, which is 2^32, read as 0.
TEST_F(SpeechFixture, CommandLineChoosesModeAndReadsThePid) {
  struct Case {
    std::vector<std::string> args;
    Mode mode;
    std::int32_t parent;
  };
  const std::vector<Case> cases = {
      {{"speech-helper"}, Mode::normal, 0},
      {{"speech-helper", ""}, Mode::normal, 0},
      {{"speech-helper", "412"}, Mode::normal, 412},
      {{"speech-helper", "+412"}, Mode::normal, 412},
      {{"speech-helper", "412x"}, Mode::normal, 0},
      {{"speech-helper", "4294967296"}, Mode::normal, 0},
      {{"speech-helper", "--probe"}, Mode::probe, 0},
      {{"--probe"}, Mode::probe, 0},
      {{"--request-speech", "12"}, Mode::requestSpeech, 12},
      {{"speech-helper", "12", "x", "--request-speech"}, Mode::requestSpeech, 12},
      {{"speech-helper", "--request-speech", "--probe"}, Mode::probe, 0},
      {{"speech-helper", "12", "--PROBE", "--probe=1", "-probe"}, Mode::normal, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readCommandLine(helper, c.args), c.mode) << ::testing::PrintToString(c.args);
    // The same helper serves every case, so the 0 expected for "412x" straight after a 412 also
    // shows that a rejected pid overwrites the earlier one.
    EXPECT_EQ(helper.state.parent, c.parent) << ::testing::PrintToString(c.args);
  }
}

TEST(SpeechProbe, RecordsTable) {
  struct Case {
    const char* world;
    const char* record;
  };
  // An empty world gives the defaults. A null recognizer makes both flags false and leaves the
  // language to the world's locale; otherwise the recognizer's own locale wins, de_DE over en_GB.
  // Permission numbers pass through unchanged, even 7 and -1.
  const std::vector<Case> cases = {
      {"{}", R"({"available":true,"onDevice":true,"language":"en_US","speechPermission":3,"microphonePermission":3})"},
      {R"({"recognizer":null,"locale":"fr_CA","speech":1,"microphone":2})",
       R"({"available":false,"onDevice":false,"language":"fr_CA","speechPermission":1,"microphonePermission":2})"},
      {R"({"recognizer":{"locale":"de_DE","available":false},"locale":"en_GB","speech":0,"microphone":0})",
       R"({"available":false,"onDevice":true,"language":"de_DE","speechPermission":0,"microphonePermission":0})"},
      {R"({"recognizer":{"onDevice":false},"speech":2,"microphone":1})",
       R"({"available":true,"onDevice":false,"language":"en_US","speechPermission":2,"microphonePermission":1})"},
      {R"({"speech":7,"microphone":-1})",
       R"({"available":true,"onDevice":true,"language":"en_US","speechPermission":7,"microphonePermission":-1})"},
  };
  for (const Case& c : cases) {
    // A new rig for each case keeps one world's settings and output out of the next.
    SpeechRig rig;
    rig.set(c.world);
    // This line is there to be left alone: a probe that read its input would take it, and the size
    // check below would fail.
    rig.process.input = {"stop"};
    EXPECT_EQ(rig.runMain({"speech-helper", "--probe"}), 0);
    ASSERT_EQ(rig.process.written.size(), 1u) << c.world;
    EXPECT_EQ(rig.process.written[0], std::string(c.record) + "\n") << "exact keys and kinds, no type";
    EXPECT_EQ(rig.process.input.size(), 1u) << "standard input is not read";
    EXPECT_EQ(rig.process.background.size(), 0u) << "no reader is started for it";
    EXPECT_EQ(rig.process.loop_.pending(), (std::vector<std::pair<double, bool>>{})) << "no watchdog";
  }
}

TEST_F(SpeechFixture, RequestSpeechWithADecidedStatusAnswersWithoutAPrompt) {
  for (int status : {1, 2, 3}) {
    reports.clear();
    set(R"({"speech":)" + std::to_string(status) + "}");
    EXPECT_EQ(runMain({"speech-helper", "--request-speech"}), 0);
    EXPECT_EQ(lines(), (std::vector<json>{json{{"speechPermission", status}}}));
    EXPECT_EQ(reportKinds(), std::vector<std::string>{});
  }
}

// The microphone is undecided too, so a run that went on to ask for it would have a prompt to
// show.
TEST_F(SpeechFixture, RequestSpeechUndecidedWritesOnlyTheAnswer) {
  set(R"({"speech":0,"microphone":0})");
  // The sim's loop returns when it has nothing to do; the real one waits for the answer.
  EXPECT_EQ(runMain({"speech-helper", "--request-speech", "0"}), 0);
  EXPECT_EQ(reports, std::vector<json>{line(R"({"report":"prompt","permission":"speech"})")});
  // Drops the speech prompt already checked, so that the last expectation sees only what the
  // answer sets off.
  reports.clear();
  EXPECT_EQ(lines(), std::vector<json>{}) << "nothing before the answer";
  // runMain has already returned, so the exit with status 0 comes from within the delivery of the
  // answer.
  EXPECT_EQ(catchExit([&] { os.answerSpeech(2); }), 0);
  EXPECT_EQ(lines(), (std::vector<json>{json{{"speechPermission", 2}}}));
  EXPECT_EQ(reports, std::vector<json>{}) << "no microphone prompt follows the answer";
}

TEST_F(SpeechFixture, FailWritesErrorThenStoppedAndExitsOne) {
  EXPECT_EQ(catchExit([&] { fail(helper, sentence::microphoneUnopenable); }), 1);
  ASSERT_EQ(process.written.size(), 2u);
  EXPECT_EQ(process.written[0],
            "{\"type\":\"error\",\"message\":\"Couldn\xE2\x80\x99t open your microphone. Check Mac microphone access and try again.\"}\n");
  EXPECT_EQ(process.written[1], "{\"type\":\"stopped\"}\n");
}

TEST_F(SpeechFixture, EmitDropsWhatCannotBeSerialised) {
  // The byte C3 opens a two-byte UTF-8 sequence and "(" cannot continue it, so the text is
  // invalid. The whole message is dropped, and the valid one after it still goes out.
  emit(helper, {{"type", "text"}, {"text", "\xC3("}});
  emit(helper, {{"type", "text"}, {"text", "caf\xC3\xA9"}});
  EXPECT_EQ(process.written, std::vector<std::string>{"{\"type\":\"text\",\"text\":\"caf\xC3\xA9\"}\n"});
}

}  // namespace
}  // namespace testing_support
