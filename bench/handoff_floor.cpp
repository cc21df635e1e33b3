// A floor for the helper's round trips: the same thread hand-offs with no
// work, written from the standard library and the system calls alone (none
// of the project's loop, queue or reader). A reader thread takes each line
// of standard input (and of fd 3) and hands it to the main thread through a
// mutex, a condition variable and a queue; the main thread hands a fixed
// line to a writer thread the same way, which writes it to standard output
// with write(2) (an fd-3 line is also acknowledged on fd 3 once the main
// thread has run, as the sim acknowledges a key). This is the path of
// "insert" to "insert-result" and of a key on fd 3 to "down", without the
// helper.

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// A queue of work that one thread waits on.
class Handoff {
 public:
  void push(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      work_.push_back(std::move(work));
    }
    ready_.notify_one();
  }
  [[noreturn]] void serve() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !work_.empty(); });
        work = std::move(work_.front());
        work_.pop_front();
      }
      work();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> work_;
};

void writeFully(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

// Calls `line` for each line read from fd; returns at its end.
template <class Line>
void readLines(int fd, Line line) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return;
    buffer.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) line();
  }
}

}  // namespace

int main() {
  static Handoff mainThread, writer;
  const std::string answer = "{\"type\":\"insert-result\",\"request\":0,\"ok\":false}\n";
  const std::string down = "{\"type\":\"down\",\"handle\":\"1\",\"process\":412}\n";
  std::thread([] { writer.serve(); }).detach();
  std::thread([&] {
    readLines(0, [&] { mainThread.push([&] { writer.push([&] { writeFully(1, answer); }); }); });
    std::_Exit(0);
  }).detach();
  std::thread([&] {
    std::uint64_t n = 0;
    readLines(3, [&] {
      std::mutex m;
      std::condition_variable cv;
      bool done = false;
      mainThread.push([&] {
        writer.push([&] { writeFully(1, down); });
        std::lock_guard lock(m);
        done = true;
        cv.notify_one();
      });
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return done; });
      const std::string ack = "{\"ack\":" + std::to_string(++n) + "}\n";
      (void)::send(3, ack.data(), ack.size(), MSG_NOSIGNAL);
    });
  }).detach();
  mainThread.serve();
}
