// Both sim programs under hostile and clumsy hosts: a non-blocking pipe read
// late, NUL bytes, deeply nested lines while keys arrive, a host that never
// reads, fd 3 closed early, an endless world line. Nothing lost, nothing
// stalled, memory bounded, no SIGPIPE.

#include "process_fixture.h"

#include <atomic>
#include <thread>

namespace testing_support {
namespace {

const std::string inputProgram = INPUT_HELPER_SIM;
const std::string speechProgram = SPEECH_HELPER_SIM;

std::string insertLine(int request, const std::string& handle = "x") {
  return json({{"type", "insert"}, {"request", request}, {"process", 412}, {"handle", handle}}).dump();
}

std::string sessionChanged(int request) {
  return R"({"type":"insert-result","request":)" + std::to_string(request) +
         R"(,"ok":false,"reason":"session-changed"})";
}

// One input helper with press 1 recorded for pid 412.
std::unique_ptr<host::Child> inputWithAPress(host::ChildOptions options = {}) {
  auto child = std::make_unique<host::Child>(inputProgram, std::vector<std::string>{"left-alt", "0"}, options);
  child->sendControl(json::parse(R"({"front":412,"windows":{"412":"editor"}})"));
  EXPECT_EQ(child->readLine(), R"({"type":"ready"})");
  child->control(json::parse(R"({"key":{"type":12,"code":58,"flags":32}})"));
  child->control(json::parse(R"({"key":{"type":12,"code":58,"flags":0}})"));
  EXPECT_EQ(child->readLine(), R"({"type":"down","handle":"1","process":412})");
  EXPECT_EQ(child->readLine(), R"({"type":"up"})");
  child->takeReports();
  return child;
}

TEST(HostileInput, NonBlockingOutputReadLateLosesNoLine) {
  host::ChildOptions options;
  options.nonBlockingOutput = true;
  host::Child child(inputProgram, {"left-alt", "0"}, options);
  child.sendControl(json::object());
  ASSERT_EQ(child.readLine(), R"({"type":"ready"})");
  constexpr int count = 3000;  // far more answers than the pipe holds
  std::thread writer([&] {
    for (int n = 1; n <= count; ++n) child.send(insertLine(n));
  });
  std::this_thread::sleep_for(1s);  // the host reads late: the helper's pipe is full meanwhile
  for (int n = 1; n <= count; ++n) {
    const auto line = child.readLine(10s);
    if (line == sessionChanged(n)) continue;
    ADD_FAILURE() << "line " << n << ": " << line.value_or("(none)");
    ::kill(child.pid(), SIGKILL);  // lets the writer's blocked write fail
    break;
  }
  writer.join();
  child.closeInput();
  EXPECT_EQ(child.readAll(), "");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.errors(), "");
}

// A host that writes commands, never reads the answers, and closes standard
// input: the helper, held back by the unread answers, still sees the end.
TEST(HostileInput, InputClosedWhileTheReaderIsHeldBackEndsTheHelper) {
  host::Child child(inputProgram, {"left-alt", "0"});
  child.sendControl(json::object());
  ASSERT_EQ(child.readLine(), R"({"type":"ready"})");
  // More answers than the output pipe and the queue hold, fewer commands than
  // both pipes hold: every write completes, and the reader is held back.
  for (int n = 1; n <= 1500; ++n) child.send(insertLine(n));
  const auto closed = Clock::now();
  child.closeInput();
  EXPECT_EQ(child.wait(10s), 0);
  // Half a second for the answers, a tenth for the look for the end, and
  // room for a sanitised build on a busy machine; without the look, never.
  EXPECT_LT(secondsSince(closed), 5.0);
  EXPECT_EQ(child.errors(), "");
}

TEST(HostileSpeech, NonBlockingOutputReadLateCutsNoLine) {
  host::ChildOptions options;
  options.nonBlockingOutput = true;
  host::Child child(speechProgram, {"0"}, options);
  child.sendControl(json::object());
  ASSERT_EQ(child.readLine(), R"({"type":"ready","language":"en_US"})");
  std::string words;
  for (int n = 0; n < 40000; ++n) words += "word" + std::to_string(n) + " ";
  words.pop_back();  // about 300 KB of text: many times what the pipe holds
  child.control({{"result", {{"request", 1}, {"text", words}, {"final", true}}}});
  child.send("stop");
  std::this_thread::sleep_for(500ms);
  const std::string expected = R"({"type":"text","text":")" + words + "\"}\n" + R"({"type":"stopped"})" + "\n";
  const std::string got = child.readAll();
  EXPECT_TRUE(got == expected) << "got " << got.size() << " bytes, expected " << expected.size();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(child.errors(), "");
}

TEST(HostileInput, ALineWithANulIsNotACommand) {
  auto child = inputWithAPress();
  const std::string insert = insertLine(1, "1");
  child->sendRaw(insert + std::string("\0junk\n", 6));
  child->sendRaw(insert + std::string("\0", 1) + insertLine(2, "1") + "\n");
  child->send(insertLine(3, "2"));  // a marker: every line before it has been read
  EXPECT_EQ(child->readLine(), sessionChanged(3));
  child->control(json::parse(R"({"set":{}})"));  // every report written so far arrives before its ack
  EXPECT_EQ(child->takeReports(), std::vector<json>{}) << "nothing was posted";
  child->send(insertLine(4, "1"));
  EXPECT_EQ(child->readLine(), R"({"type":"insert-result","request":4,"ok":true})") << "the press was still there";
  child->closeInput();
  EXPECT_EQ(child->wait(), 0);
  EXPECT_EQ(child->errors(), "");
}

// Keys typed while a huge, deeply nested line streams in are handled as fast
// as ever: the reader thread skips what lies under the keys it does not
// read, and the insert is answered.
TEST(HostileInput, KeysGoOnWhileADeeplyNestedLineArrives) {
  auto child = inputWithAPress();
  const std::size_t depth = 16 << 20;
  std::string nested = R"({"type":"insert","request":9,"process":412,"handle":"1","x":)";
  nested += std::string(depth, '[') + std::string(depth, ']') + "}\n";
  std::atomic<bool> sent{false};
  std::thread writer([&] {
    child->sendRaw(nested);
    child->send(insertLine(10));
    sent = true;
  });
  double slowest = 0;
  int keys = 0;
  for (; !sent || keys < 20; ++keys) {
    const auto start = Clock::now();
    const auto ack = child->control(json::parse(R"({"key":{"type":10,"code":0}})"));
    slowest = std::max(slowest, secondsSince(start));
    if (!ack || (*ack)["passed"] != true) {
      ADD_FAILURE() << "key " << keys << " not acknowledged as passed";
      ::kill(child->pid(), SIGKILL);
      break;
    }
  }
  writer.join();
  std::cout << "[ measured ] " << keys << " keys during a " << (2 * depth >> 20)
            << " MiB nested line: slowest acknowledgement " << slowest * 1000 << " ms\n";
  EXPECT_LT(slowest, 1.0) << "the keyboard stalled behind the line";
  EXPECT_EQ(child->readLine(60s), R"({"type":"insert-result","request":9,"ok":true})") << "the nested line answered";
  EXPECT_EQ(child->readLine(), sessionChanged(10));
  child->closeInput();
  EXPECT_EQ(child->wait(), 0);
}

// A host that writes commands and never reads: the helper stops reading
// once its answers back up, so its memory stays flat; a hotkey press made
// meanwhile is still reported, after the answers queued before it.
TEST(HostileInput, AHostThatNeverReadsKeepsTheHelpersMemoryFlat) {
  host::Child child(inputProgram, {"left-alt", "0"});
  child.sendControl(json::parse(R"({"front":412})"));
  ASSERT_EQ(child.readLine(), R"({"type":"ready"})");
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread writer([&] {
    while (!stop) child.send(insertLine(++sent));
  });
  std::this_thread::sleep_for(1s);
  const std::size_t early = child.residentKiB();
  std::this_thread::sleep_for(2s);
  const std::size_t late = child.residentKiB();
  std::cout << "[ measured ] resident " << early << " KiB after 1 s, " << late << " KiB after 3 s; "
            << sent << " commands written\n";
  EXPECT_LT(late, early + 4096) << "memory grows while the host does not read";
  EXPECT_EQ(child.control(json::parse(R"({"key":{"type":12,"code":58,"flags":32}})")).value_or(json())["passed"], false);
  stop = true;
  int answers = 0;
  bool down = false;
  while (auto line = child.readLine(10s)) {
    if (line->find("insert-result") != std::string::npos) ++answers;
    if (*line == R"({"type":"down","handle":"1","process":412})") down = true;
    if (down && answers == sent) break;
  }
  writer.join();
  EXPECT_TRUE(down) << "the hotkey press was never dropped";
  child.closeInput();
  while (auto line = child.readLine(10s)) ++answers;
  EXPECT_EQ(answers, sent.load()) << "every command answered once";
  EXPECT_EQ(child.wait(), 0);
}

TEST(HostileInput, ControlSocketClosedBeforeAnInsert) {
  auto child = inputWithAPress();
  child->closeControl();
  child->send(insertLine(1, "1"));  // posting reports "posted" and "delivered" to a closed fd 3
  EXPECT_EQ(child->readLine(), R"({"type":"insert-result","request":1,"ok":true})");
  child->closeInput();
  EXPECT_EQ(child->wait(), 0) << "not ended by SIGPIPE";
  EXPECT_EQ(child->errors(), "");
}

TEST(HostileSpeech, ControlSocketClosedBeforeAStop) {
  host::Child child(speechProgram, {"0"});
  child.sendControl(json::object());
  ASSERT_EQ(child.readLine(), R"({"type":"ready","language":"en_US"})");
  child.closeControl();
  child.send("stop");  // the stop reports engine, tap and end of audio to a closed fd 3
  EXPECT_EQ(child.readLine(4s), R"({"type":"stopped"})");
  EXPECT_EQ(child.wait(), 0) << "not ended by SIGPIPE";
  EXPECT_EQ(child.errors(), "");
}

TEST(HostileSim, AnEndlessWorldLineIsBoundedThenRefused) {
  host::Child child(inputProgram, {"left-alt", "0"});
  const std::string megabyte(1 << 20, 'x');
  for (int n = 0; n < 8; ++n) child.sendControlRaw(megabyte);
  const std::size_t early = child.residentKiB();
  for (int n = 0; n < 40; ++n) child.sendControlRaw(megabyte);
  const std::size_t late = child.residentKiB();
  child.sendControlRaw("\n");
  EXPECT_LT(late, early + 4096) << "the world line is not kept: " << early << " KiB after 8 MiB, " << late << " after 48";
  EXPECT_EQ(child.readControlLine(), json::parse(R"({"ack":0,"error":"the world line is longer than 1 MiB"})"));
  EXPECT_EQ(child.readLine(), R"({"type":"ready"})") << "the default world";
  EXPECT_EQ(child.control(json::parse(R"({"set":{"front":7}})")), json::parse(R"({"ack":1})"));
  child.closeInput();
  EXPECT_EQ(child.wait(), 0);
}

TEST(HostileSim, AWorldLineThatIsNotAnObjectGivesTheDefaultWorld) {
  host::Child child(speechProgram, {"--probe"});
  child.sendControlRaw("[1,2]\n");
  EXPECT_EQ(child.readControlLine(), json::parse(R"({"ack":0,"error":"the world line is not a JSON object"})"));
  EXPECT_EQ(child.readAll(),
            R"({"available":true,"onDevice":true,"language":"en_US","speechPermission":3,"microphonePermission":3})"
            "\n");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace testing_support
