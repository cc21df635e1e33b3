/*
 * Starts a program with pipes on its standard streams and, if asked, a socket on its fd 3, then
 * exchanges lines with it until it is reaped. Each reading end gathers bytes in a Stream: fill()
 * polls and appends, takeLine() cuts one line off, and the timed readers repeat the two until a
 * deadline. Control lines read while waiting for a different one are kept in reports_, which
 * waitReport() and takeReports() draw on. status_ is set when wait() reaps the child, and the
 * destructor goes by it to tell whether a process is left to kill.
 */
#include "child.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace host {

namespace {

// Keeps the parent's ends far above 0-3 and closed across exec.
int highFd(int fd) {
  // Gives the lowest free descriptor from 10 up; the old number is then closed, so the caller must
  // use the returned one.
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

// A pipe or socket may accept only part of the bytes, so the rest is offered again. With the
// descriptor in blocking mode this waits while the child does not read. An error such as EPIPE
// ends the writing without a word to the caller.
void writeFully(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args, ChildOptions options) {
  ::signal(SIGPIPE, SIG_IGN);  // the host side: a child that exits must not kill us
  // Without a control socket both ends stay -1, which the control methods and the destructor take
  // to mean there is none.
  int in[2], out[2], err[2], ctl[2] = {-1, -1};
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) throw std::runtime_error("pipe");
  if (options.controlSocket && ::socketpair(AF_UNIX, SOCK_STREAM, 0, ctl)) throw std::runtime_error("socketpair");
  // With every end at 10 or above, the dup2() calls in the child cannot overwrite an end that is
  // still to be copied. The copies on 0-3 lose close-on-exec, so they survive exec while the
  // originals do not.
  for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) *fd = highFd(*fd);
  if (options.controlSocket) ctl[0] = highFd(ctl[0]), ctl[1] = highFd(ctl[1]);

  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers lead into argv's strings, so argv must not change from here until exec; the
  // same holds for env and cenv.
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  // The environment is built before the fork: the child only calls exec.
  std::vector<std::string> env = options.environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The name keeps its '=', so an added "PATH=/x" replaces "PATH=/bin" but leaves "PATHS=1"
    // alone.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const auto& mine : options.environment) replaced = replaced || mine.rfind(name, 0) == 0;
    if (!replaced) env.push_back(entry);
  }
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  // With its only write end closed, the pipe is at its end from the start; -1 turns later sends
  // into no-ops.
  if (options.closedInput) ::close(in[1]), in[1] = -1;

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec. The child gets the
    // default dispositions a host's children get, whatever this process ignores.
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(options.inputFd >= 0 ? options.inputFd : in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // The flag belongs to the pipe's write end, so the parent's reads from the other end are
    // unaffected.
    if (options.nonBlockingOutput) ::fcntl(1, F_SETFL, ::fcntl(1, F_GETFL) | O_NONBLOCK);
    // Without a control socket, closing 3 keeps the child from inheriting whatever this process
    // had open there.
    if (options.controlSocket)
      ::dup2(ctl[1], 3);
    else
      ::close(3);
    // The group goes first, because after setuid() the process may no longer change it. The user's
    // number serves as the group's too. wait() shows a failure here as status 126, and a failed
    // exec as 127.
    if (options.runAsUser && (::setgid(*options.runAsUser) != 0 || ::setuid(*options.runAsUser) != 0)) ::_exit(126);
    ::execve(program.c_str(), cargv.data(), cenv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // The child's ends must be closed on this side: while the parent held a write end itself,
  // reading the child's output would never reach the end.
  if (options.controlSocket) ::close(ctl[1]);
  input_ = in[1];
  output_.fd = out[0];
  errors_.fd = err[0];
  control_.fd = ctl[0];
}

Child::~Child() {
  // Once the child is reaped its pid may belong to another process, so it is signalled only while
  // status_ is empty.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
  }
  for (int fd : {input_, output_.fd, errors_.fd, control_.fd})
    if (fd >= 0) ::close(fd);
}

void Child::send(const std::string& line) { sendRaw(line + "\n"); }

void Child::sendRaw(const std::string& bytes) {
  if (input_ >= 0) writeFully(input_, bytes);
}

// The -1 makes later sends do nothing and keeps the destructor from closing the number a second
// time.
void Child::closeInput() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

// The line comes back without its line feed. Bytes after the last line feed stay in the buffer, so
// an unfinished last line is never returned here; for standard output readAll() hands it over.
std::optional<std::string> Child::takeLine(Stream& s) {
  const auto end = s.buffer.find('\n');
  if (end == std::string::npos) return std::nullopt;
  std::string line = s.buffer.substr(0, end);
  s.buffer.erase(0, end + 1);
  return line;
}

// Reads what is there, waiting until the deadline for something to arrive.
bool Child::fill(Stream& s, std::chrono::steady_clock::time_point deadline) {
  // True means that bytes were added, not that a line is complete. False covers a timeout, an
  // interrupted poll and the end alike, so callers look at `ended` and the clock to tell them
  // apart.
  if (s.ended || s.fd < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  pollfd p{s.fd, POLLIN, 0};
  // A deadline already past becomes 0, which polls without waiting; a negative number would make
  // poll() wait without limit.
  const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
  if (ready <= 0) return false;
  char chunk[65536];
  const ssize_t n = ::read(s.fd, chunk, sizeof chunk);
  // A read error counts as the end too.
  if (n <= 0) {
    s.ended = true;
    return false;
  }
  s.buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The buffer comes before the clock, so a limit of 0 still returns a line that has already
    // arrived.
    if (auto line = takeLine(output_)) return line;
    if (!fill(output_, deadline) && (output_.ended || std::chrono::steady_clock::now() >= deadline))
      return std::nullopt;
  }
}

std::string Child::readAll(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!output_.ended && std::chrono::steady_clock::now() < deadline) fill(output_, deadline);
  // Includes what earlier readLine() calls left in the buffer, and empties it.
  return std::exchange(output_.buffer, {});
}

std::string Child::errors() {
  // A deadline of now takes what is waiting and returns. The buffer is kept, so each call gives
  // everything since the start.
  while (fill(errors_, std::chrono::steady_clock::now())) {
  }
  return errors_.buffer;
}

void Child::sendControl(const nlohmann::json& line) { sendControlRaw(line.dump() + "\n"); }

void Child::sendControlRaw(const std::string& bytes) {
  if (control_.fd >= 0) writeFully(control_.fd, bytes);
}

void Child::closeControl() {
  if (control_.fd >= 0) ::close(control_.fd);
  control_.fd = -1;
  // Stops fill() from polling the closed descriptor; complete lines already buffered can still be
  // taken.
  control_.ended = true;
}

std::size_t Child::residentKiB() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  // For "VmRSS:   1234 kB", stoul() skips the blanks after the colon and stops at the unit, giving
  // 1234.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
  return 0;
}

std::optional<nlohmann::json> Child::readControlLine(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // With exceptions off, a line that is not JSON gives a discarded value instead of throwing.
    if (auto line = takeLine(control_)) return nlohmann::json::parse(*line, nullptr, false);
    if (!fill(control_, deadline) && (control_.ended || std::chrono::steady_clock::now() >= deadline))
      return std::nullopt;
  }
}

std::optional<nlohmann::json> Child::control(const nlohmann::json& line, std::chrono::milliseconds limit) {
  sendControl(line);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Worked out anew for each line, so a stream of reports cannot stretch the wait beyond the one
    // limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto next = readControlLine(std::max(left, std::chrono::milliseconds(0)));
    if (!next) return std::nullopt;
    // The first line with an "ack" key is taken as the answer without checking which control it
    // belongs to, so controls are sent one at a time.
    if (next->contains("ack")) return next;
    reports_.push_back(std::move(*next));
  }
}

// Takes only lines already in the buffer, without reading the socket.
std::vector<nlohmann::json> Child::takeReports() {
  while (auto line = takeLine(control_)) reports_.push_back(nlohmann::json::parse(*line, nullptr, false));
  return std::exchange(reports_, {});
}

std::optional<nlohmann::json> Child::waitReport(const std::string& kind, const nlohmann::json& match,
                                                std::chrono::milliseconds limit) {
  const auto matches = [&](const nlohmann::json& report) {
    // Lines that did not parse as an object stay in reports_ and never match.
    if (!report.is_object() || report.value("report", "") != kind) return false;
    for (const auto& [key, value] : match.items())
      if (!report.contains(key) || report[key] != value) return false;
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // `seen` marks how far the list has been searched: reports kept earlier are tried first, then
  // only each new arrival.
  for (std::size_t seen = 0;;) {
    for (; seen < reports_.size(); ++seen)
      if (matches(reports_[seen])) {
        auto found = reports_[seen];
        reports_.erase(reports_.begin() + static_cast<long>(seen));
        return found;
      }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto next = readControlLine(std::max(left, std::chrono::milliseconds(0)));
    if (!next) return std::nullopt;
    reports_.push_back(std::move(*next));
  }
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  // A process can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int st = 0;
    rusage usage{};
    // wait4() also gives the resource usage of this one child; WNOHANG makes it return at once,
    // hence the short sleeps until the deadline.
    const pid_t r = ::wait4(pid_, &st, WNOHANG, &usage);
    if (r == pid_) {
      // A child ended by SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      cpuSeconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
      peakKiB_ = usage.ru_maxrss;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace host
