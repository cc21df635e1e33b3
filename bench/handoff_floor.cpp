// A floor for the helper's round trips: the same thread hand-offs with no
// work. A reader thread takes each line of standard input (and of fd 3) and
// posts it to the main loop; the main loop hands a fixed line to the serial
// writer thread, which writes it to standard output (an fd-3 line is also
// acknowledged on fd 3 after the main loop has run, as the sim acknowledges a
// key). This is the path of "insert" to "insert-result" and of a key on fd 3
// to "down", without the helper.

#include "common/fd_io.h"
#include "common/portable_loop.h"
#include "common/serial_queue.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Stdout final : common::LineSink {
  void writeLine(std::string_view bytes) override { common::writeAll(1, bytes); }
};

}  // namespace

int main() {
  static common::PortableLoop loop;
  static common::SerialQueue output;
  static Stdout out;
  std::thread([] {
    common::LineReader in(0);
    while (in.next()) loop.post([] { output.writeLine("{\"type\":\"insert-result\",\"request\":0,\"ok\":false}\n", out); });
    std::_Exit(0);
  }).detach();
  std::thread([] {
    common::LineReader control(3);
    for (std::uint64_t n = 1; control.next(); ++n) {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      loop.post([&] {
        output.writeLine("{\"type\":\"down\",\"handle\":\"1\",\"process\":412}\n", out);
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
      });
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return done; });
      common::sendAll(3, "{\"ack\":" + std::to_string(n) + "}\n");
    }
  }).detach();
  loop.run();
}
