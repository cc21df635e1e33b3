// The pieces both helpers share: decimal parsing, JSON lines, line reading,
// the schedule behind the loops.

#include "common/decimal.h"
#include "common/fd_io.h"
#include "common/json_line.h"
#include "common/portable_loop.h"
#include "common/serial_queue.h"
#include "support/manual_loop.h"

#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <thread>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using common::parseSignedDecimal;

TEST(Decimal, ThirtyTwoBitTable) {
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
      {"0", 0}, {"42", 42}, {"+42", 42}, {"007", 7}, {"-5", -5}, {"-0", 0},
      {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt}, {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"-", std::nullopt}, {" 42", std::nullopt}, {"42 ", std::nullopt}, {"4 2", std::nullopt},
      {"0x10", std::nullopt}, {"1e3", std::nullopt}, {"7.0", std::nullopt}, {"+-1", std::nullopt},
      {"٣", std::nullopt}, {std::string("4\0" "2", 3), std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseSignedDecimal<std::int32_t>(text), expected) << text;
  EXPECT_EQ(common::parsePidArgument("junk"), 0);
}

TEST(Decimal, SixtyFourBitEdges) {
  EXPECT_EQ(parseSignedDecimal<std::int64_t>("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseSignedDecimal<std::int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parseSignedDecimal<std::int64_t>("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parseSignedDecimal<std::int64_t>("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parseSignedDecimal<std::int64_t>("+0000000000000000000000007"), 7);
}

TEST(JsonLine, FramesCompactlyAndDropsInvalidUtf8) {
  EXPECT_EQ(common::frameLine({{"type", "text"}, {"text", "Couldn\u2019t \"x\"/"}}),
            "{\"type\":\"text\",\"text\":\"Couldn\u2019t \\\"x\\\"/\"}\n");
  EXPECT_EQ(common::frameLine({{"type", "x"}, {"v", "\xc3"}}), std::nullopt);
  EXPECT_FALSE(common::parseObjectLine("[]"));
  EXPECT_FALSE(common::parseObjectLine("{} {}"));
  EXPECT_TRUE(common::parseObjectLine(" {\"a\":1} "));
  // A NUL ends the parser's input early: "{}" before it would pass for the whole line.
  EXPECT_FALSE(common::parseObjectLine(std::string_view("{}\0{\"x\":", 7)));
  // Nesting to the bound is read; one deeper is not.
  const auto nested = [](std::size_t depth) {
    std::string line = "{\"a\":";
    for (std::size_t n = 1; n < depth; ++n) line += "[";
    line += "0";
    for (std::size_t n = 1; n < depth; ++n) line += "]";
    return line + "}";
  };
  EXPECT_TRUE(common::parseObjectLine(nested(common::maxLineNesting)));
  EXPECT_FALSE(common::parseObjectLine(nested(common::maxLineNesting + 1)));
}

TEST(JsonLine, IntegersByKind) {
  using nlohmann::json;
  EXPECT_EQ(common::jsonInteger<std::int32_t>(json::parse("-2147483648")), INT32_MIN);
  EXPECT_EQ(common::jsonInteger<std::int32_t>(json::parse("2147483648")), std::nullopt);
  EXPECT_EQ(common::jsonInteger<std::int32_t>(json::parse("7.0")), std::nullopt);
  EXPECT_EQ(common::jsonInteger<std::int32_t>(json::parse("\"7\"")), std::nullopt);
  EXPECT_EQ(common::jsonInteger<std::uint16_t>(json::parse("-1")), std::nullopt);
  EXPECT_EQ(common::jsonInteger<std::uint64_t>(json::parse("18446744073709551615")), UINT64_MAX);
}

TEST(LineReader, SplitsLinesKeepsAnUnterminatedLastLineAndLongLines) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string big(3 << 20, 'x');
  std::thread writer([&] {
    common::writeAll(fds[1], "a\n\nb\r\n" + big + "\nlast");
    close(fds[1]);
  });
  common::LineReader reader(fds[0]);
  EXPECT_EQ(reader.next(), "a");
  EXPECT_EQ(reader.next(), "");
  EXPECT_EQ(reader.next(), "b\r");
  EXPECT_EQ(reader.next(), big);
  EXPECT_TRUE(reader.lastLineTerminated());
  EXPECT_EQ(reader.next(), "last");
  EXPECT_FALSE(reader.lastLineTerminated());
  EXPECT_EQ(reader.next(), std::nullopt);
  writer.join();
  close(fds[0]);
}

// A line of exactly the limit is kept, one byte more is not, whether it ends
// in a line feed or the input, and wherever the reads split it.
TEST(LineReader, ALineOfExactlyTheLimitIsKept) {
  for (const std::size_t limit : {std::size_t{5}, std::size_t{64 * 1024}, std::size_t{64 * 1024 + 3}}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const std::string exact(limit, 'a'), over(limit + 1, 'b'), last(limit, 'd');
    std::thread writer([&] {
      common::writeAll(fds[1], exact + "\n" + over + "\nc\n" + last);
      close(fds[1]);
    });
    common::LineReader reader(fds[0], limit);
    EXPECT_EQ(reader.next(), exact) << limit;
    EXPECT_FALSE(reader.lastLineTooLong());
    EXPECT_EQ(reader.next(), "");
    EXPECT_TRUE(reader.lastLineTooLong());
    EXPECT_EQ(reader.next(), "c");
    EXPECT_EQ(reader.next(), last) << limit;
    EXPECT_FALSE(reader.lastLineTooLong());
    EXPECT_FALSE(reader.lastLineTerminated());
    EXPECT_EQ(reader.next(), std::nullopt);
    writer.join();
    close(fds[0]);
  }
}

// The end of a writer is seen on a pipe and a socket while bytes are still
// unread; a file, or a pipe still open, never hangs up.
TEST(FdIo, HungUpSeesTheWriterGone) {
  int p[2], s[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  common::writeAll(p[1], "unread\n");
  common::writeAll(s[1], "unread\n");
  EXPECT_FALSE(common::hungUp(p[0]));
  EXPECT_FALSE(common::hungUp(s[0]));
  close(p[1]);
  shutdown(s[1], SHUT_WR);  // the peer may still read
  EXPECT_TRUE(common::hungUp(p[0]));
  EXPECT_TRUE(common::hungUp(s[0]));
  const int file = open("/proc/self/exe", O_RDONLY);
  EXPECT_FALSE(common::hungUp(file));
  for (const int fd : {p[0], s[0], s[1], file}) close(fd);
}

// A line written now only where the descriptor takes it whole without
// waiting: a pipe or socket with room; not a full pipe, a pipe whose reader
// is gone (no SIGPIPE), nor a line longer than a pipe takes at once.
TEST(FdIo, WriteNowWritesWholeOrNothing) {
  int p[2], s[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, s), 0);
  for (const int fd : {p[1], s[1]}) EXPECT_TRUE(common::writeNow(fd, "now\n")) << fd;
  char read[16] = {};
  EXPECT_EQ(::read(p[0], read, sizeof read), 4);
  EXPECT_EQ(::read(s[0], read, sizeof read), 4);
  EXPECT_FALSE(common::writeNow(p[1], std::string(PIPE_BUF + 1, 'x'))) << "longer than a pipe takes whole";
  ::fcntl(p[1], F_SETFL, O_NONBLOCK);
  while (::write(p[1], "full", 4) > 0) {
  }
  ::fcntl(p[1], F_SETFL, 0);
  EXPECT_FALSE(common::writeNow(p[1], "waits\n")) << "a full pipe";
  close(p[0]);
  EXPECT_FALSE(common::writeNow(p[1], "gone\n")) << "a pipe with no reader";
  for (const int fd : {p[1], s[0], s[1]}) close(fd);
}

TEST(LineReader, ManyShortLinesAcrossChunkBoundaries) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string all;
  for (int i = 0; i < 50000; ++i) all += std::to_string(i) + "\n";
  std::thread writer([&] {
    common::writeAll(fds[1], all);
    close(fds[1]);
  });
  common::LineReader reader(fds[0]);
  int count = 0;
  while (auto line = reader.next()) {
    ASSERT_EQ(*line, std::to_string(count));
    ++count;
  }
  EXPECT_EQ(count, 50000);
  writer.join();
  close(fds[0]);
}

TEST(ManualLoop, RunsPostsAndTimersInDueOrder) {
  testing_support::ManualLoop loop;
  std::vector<std::string> ran;
  loop.every(1.0, [&] { ran.push_back("tick@" + std::to_string(static_cast<int>(loop.now() * 10))); });
  loop.after(0.5, [&] {
    ran.push_back("half");
    loop.post([&] { ran.push_back("posted"); });
  });
  loop.post([&] { ran.push_back("first"); });
  loop.advance(2.05);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "half", "posted", "tick@10", "tick@20"}));
}

TEST(PortableLoop, RunsPostedWorkFromOtherThreadsAndTimers) {
  // The loop never returns, so it runs on its own thread here and is left behind.
  auto* loop = new common::PortableLoop;
  std::atomic<int> stage{0};
  std::thread([loop] { loop->run(); }).detach();
  const auto start = std::chrono::steady_clock::now();
  loop->after(0.05, [&] { stage = 2; });
  loop->post([&] { stage = 1; });
  while (stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  std::atomic<bool> done{false};
  loop->post([&] { done = true; });
  while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

namespace {

// Lines in slots, long lines and blocks all come out in the order queued,
// also when more lines wait than there are slots.
struct Collect final : common::LineSink {
  std::vector<std::string> lines;
  void writeLine(std::string_view bytes) override { lines.emplace_back(bytes); }
};

// Idle only once everything queued has run: a block still running is not.
TEST(SerialQueueLines, IdleOnceEverythingQueuedHasRun) {
  common::SerialQueue queue;
  EXPECT_TRUE(queue.idle());
  std::mutex gate;
  gate.lock();
  queue.async([&] { std::lock_guard wait(gate); });
  EXPECT_FALSE(queue.idle());
  gate.unlock();
  EXPECT_TRUE(queue.drain(std::nullopt));
  EXPECT_TRUE(queue.idle());
}

TEST(SerialQueueLines, SlotsBlocksAndLongLinesKeepTheirOrder) {
  Collect sink;
  std::vector<std::string> expected;
  {
    common::SerialQueue queue;
    std::mutex gate;
    gate.lock();  // the writer waits behind the first block while everything else queues
    queue.async([&] {
      std::lock_guard wait(gate);
      sink.lines.push_back("block 0");
    });
    expected.push_back("block 0");
    for (int n = 1; n <= 200; ++n) {
      std::string line = n % 50 == 0 ? std::string(1000, 'x') + std::to_string(n) : "line " + std::to_string(n);
      if (n % 30 == 0) {
        queue.async([&sink, n] { sink.lines.push_back("block " + std::to_string(n)); });
        expected.push_back("block " + std::to_string(n));
      }
      queue.writeLine(line, sink);
      expected.push_back(line);
    }
    gate.unlock();
    EXPECT_TRUE(queue.drain(std::nullopt));
  }
  EXPECT_EQ(sink.lines, expected);
}

}  // namespace
