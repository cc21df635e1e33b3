// Command intake and dispatch: what is ignored, what is carried out.

#include "input_fixture.h"

namespace testing_support {
namespace {

using namespace input;

TEST_F(InputFixture, InputThatIsNotACommandIsIgnoredWithoutAnswer) {
  ASSERT_EQ(start(), std::nullopt);
  lines();
  helper.state.recording = true;
  process.input = {
      "",
      "   ",
      "{",
      R"({"type":"state","listening":false)",
      R"([{"type":"state","listening":false}])",
      R"("state")",
      "42",
      "null",
      R"({"type":"state","listening":false}{"type":"state","listening":false})",
      R"({"type":"State","listening":false})",
      R"({"Type":"state","listening":false})",
      R"({"type":["state"],"listening":false})",
      "{\"type\":\"state\",\"listening\":false,\"x\":\"\xff\"}",
      "{\"type\":\"st\xc3\"}",
      R"({"type":"state","listening":false} // comment)",
      std::string("{\"type\":\"state\",\"listening\":false}\0junk", 39),
      std::string("{\"type\":\"state\",\"listening\":false}\0{\"type\":\"complete\"}", 54),
      R"({"type":"insert"})" "\r",
  };
  readCommands(helper);
  EXPECT_EQ(process.runDue(), 0);
  EXPECT_TRUE(helper.state.recording) << "no ignored line reached the dispatcher";
  // A carriage return before the line feed is white space to JSON: that line is a command.
  EXPECT_EQ(lines(), std::vector<json>{line(R"({"type":"insert-result","request":0,"ok":false,"reason":"session-changed"})")});
}

TEST_F(InputFixture, StateSetsRecordingOnlyFromABoolean) {
  ASSERT_EQ(start(), std::nullopt);
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"type":"state","listening":true})", true},
      {R"({"type":"state","listening":false})", false},
      {R"({"type":"state","listening":true,"extra":[1,2]})", true},
      {R"({"type":"state"})", false},
      {R"({"type":"state","listening":"true"})", false},
      {R"({"type":"state","listening":1})", false},
      {R"({"type":"state","listening":null})", false},
      {R"({"listening":true,"type":"state","listening":true})", true},
  };
  for (const auto& [text, recording] : cases) {
    helper.state.recording = !recording;
    command(text);
    EXPECT_EQ(helper.state.recording, recording) << text;
  }
  EXPECT_EQ(lines(), std::vector<json>{line(R"({"type":"ready"})")}) << "state is never answered";
}

TEST_F(InputFixture, CompleteForgetsSessionsButNotTheNumbering) {
  ASSERT_EQ(start(), std::nullopt);
  key(keyDownEvent, 0);
  key(flagsChangedEvent, 58, 0x20), key(flagsChangedEvent, 58, 0);
  key(flagsChangedEvent, 58, 0x20), key(flagsChangedEvent, 58, 0);
  EXPECT_EQ(helper.state.sessions.size(), 2u);
  lines();
  command(R"({"type":"complete"})");
  command(R"({"type":"complete"})");
  EXPECT_TRUE(helper.state.sessions.empty());
  key(flagsChangedEvent, 58, 0x20);
  EXPECT_EQ(lines(), std::vector<json>{line(R"({"type":"down","handle":"3","process":100})")});
}

TEST_F(InputFixture, RecordingWidensEscapeAndTapDisablement) {
  ASSERT_EQ(start(), std::nullopt);
  lines();
  command(R"({"type":"state","listening":true})");
  EXPECT_FALSE(key(keyDownEvent, 53));
  EXPECT_FALSE(key(keyUpEvent, 53));
  EXPECT_FALSE(key(keyDownEvent, 53));
  EXPECT_FALSE(key(keyUpEvent, 53));
  EXPECT_TRUE(key(tapDisabledByTimeout, 0));
  command(R"({"type":"state","listening":false})");
  EXPECT_TRUE(key(keyDownEvent, 53));
  EXPECT_EQ(lines(), std::vector<json>(3, line(R"({"type":"cancel"})")));
}

// Every well-formed command is answered whatever lies under the keys the
// helper does not read; only a line that is no JSON object goes unanswered.
TEST_F(InputFixture, DeepAndHugeLinesAreAnsweredByTheirNamedKeys) {
  ASSERT_EQ(start(), std::nullopt);
  lines();
  helper.state.maxWaitingCommands = 16;  // the loop runs only once the reader is done
  const std::size_t depth = 200000;
  const auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  process.input = {
      nested(depth),                                                        // no object: unanswered
      R"({"type":"insert","request":1,"x":)" + nested(depth) + "}",
      R"({"type":"insert","request":2,"x":)" + nested(31) + "}",
      R"({"type":"insert","request":3,"x":)" + nested(32) + "}",           // 33 deep with the object
      R"({"type":"insert","request":4,"x":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})",
      R"({"type":"insert","request":5,"pad":")" + std::string(4 << 20, 'a') + R"("})",
      R"({"x":{"type":"state","request":99,"y":[{"type":"insert"}]},"type":"insert","request":6})",  // nested keys are not its keys
      R"({"type":"insert","request":7,"x":)" + std::string(depth, '[') + "}",  // unbalanced: malformed
      std::string(R"({"type":"insert","request":8,"x":"a)") + '\0' + R"("})",   // a NUL: unanswered
      R"({"type":"insert","request":{"a":1},"process":[412]})",            // a named key nested: no integer
      R"({"type":"insert","request":9} {"type":"insert","request":10})",   // two objects: unanswered
      R"({"type":"insert","type":"state","request":11})",                  // the last of a repeated key
      R"({"type":"insert","request":12,"x":[)" + nested(depth) + ",{\"a\":[1,{}]}]}",
  };
  readCommands(helper);
  EXPECT_EQ(process.runDue(), 0);
  std::vector<json> expected;
  for (const int request : {1, 2, 3, 4, 5, 6, 0, 12})
    expected.push_back({{"type", "insert-result"}, {"request", request}, {"ok", false}, {"reason", "session-changed"}});
  EXPECT_EQ(lines(), expected);
}

// A host that closed standard input while the reader was held back: the rest
// of what it wrote is read without waiting and carried out, then the end.
TEST_F(InputFixture, AHangUpWhileHeldBackIsSeenAndTheRestCarriedOut) {
  ASSERT_EQ(start(), std::nullopt);
  lines();
  helper.state.maxWaitingCommands = 1;  // held back from the second command on
  for (int n = 1; n <= 5; ++n) process.input.push_back(R"({"type":"insert","request":)" + std::to_string(n) + "}");
  process.hungUp = true;
  readCommands(helper);  // returns: nothing waits for the main loop, which has not run
  EXPECT_EQ(process.runDue(), 0);
  std::vector<json> expected;
  for (int n = 1; n <= 5; ++n)
    expected.push_back({{"type", "insert-result"}, {"request", n}, {"ok", false}, {"reason", "session-changed"}});
  EXPECT_EQ(lines(), expected);
}

TEST(InputOutput, EmitWritesOneLinePerCallInOrderAndDropsUnserialisable) {
  TestProcess process;
  common::SerialQueue queue;
  Output output(queue, process);
  output.emit({{"type", "down"}, {"handle", "1"}, {"process", 412}});
  output.emit({{"type", "bad"}, {"text", "\xff"}});
  output.emit({{"type", "up"}});
  EXPECT_TRUE(output.flush(std::nullopt));
  EXPECT_EQ(process.written, (std::vector<std::string>{"{\"type\":\"down\",\"handle\":\"1\",\"process\":412}\n",
                                                       "{\"type\":\"up\"}\n"}));
}

}  // namespace
}  // namespace testing_support
