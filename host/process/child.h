#pragma once
// How a host runs a helper: a child process with its standard input and
// output on pipes, and (for the sim builds) a control socket on its fd 3.
// The demonstration uses it, and so do the process tests.

#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace host {

struct ChildOptions {
  bool controlSocket = true;     // give the child a socket on fd 3
  bool closedInput = false;      // start the child with its standard input at its end
  std::optional<uid_t> runAsUser;  // drop to this user before exec (needs root)
  int inputFd = -1;              // when set, the child's standard input is this descriptor, shared
  bool nonBlockingOutput = false;  // the child's standard output set O_NONBLOCK, as some hosts do
  std::vector<std::string> environment;  // "NAME=value" entries added to (or replacing) this process's own
};

class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, ChildOptions options = {});
  ~Child();  // kills and reaps the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Standard input of the child.
  void send(const std::string& line);  // a line feed is added
  void sendRaw(const std::string& bytes);
  void closeInput();

  // The next line of standard output within the time limit; nothing on timeout or end.
  std::optional<std::string> readLine(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // For a host's own poll loop: the descriptor of the child's standard
  // output, and whether it has ended (readLine(0ms) takes what has come).
  int outputFd() const { return output_.fd; }
  bool outputEnded() const { return output_.ended; }
  // Everything the child writes until it closes its standard output.
  std::string readAll(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Whatever the child wrote to standard error so far (it should write nothing).
  std::string errors();

  // The control socket: one line (the initial world, or a control).
  void sendControl(const nlohmann::json& line);
  void sendControlRaw(const std::string& bytes);
  // Closes this end of the control socket: the child's fd 3 reaches its end.
  void closeControl();
  // Sends a control and waits for its ack; reports that arrive before it are kept.
  std::optional<nlohmann::json> control(const nlohmann::json& line,
                                        std::chrono::milliseconds limit = std::chrono::seconds(5));
  // The next control-socket line (a report or an ack) within the limit.
  std::optional<nlohmann::json> readControlLine(std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Reports gathered so far, in arrival order; taking them empties the list.
  std::vector<nlohmann::json> takeReports();
  // Waits for a report of this kind whose keys include those of `match`,
  // keeping the others.
  std::optional<nlohmann::json> waitReport(const std::string& kind, const nlohmann::json& match = nlohmann::json::object(),
                                           std::chrono::milliseconds limit = std::chrono::seconds(5));

  // The child's resident memory in KiB (VmRSS), 0 when it cannot be read.
  std::size_t residentKiB() const;

  // CPU time (user and system, seconds) and peak resident memory (KiB) of
  // the child, once wait() has seen it end.
  double cpuSeconds() const { return cpuSeconds_; }
  long peakKiB() const { return peakKiB_; }

  // The exit status (or 128 + signal) within the limit; nothing while it still runs.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  struct Stream {
    int fd = -1;
    std::string buffer;
    bool ended = false;
  };
  static std::optional<std::string> takeLine(Stream& s);
  bool fill(Stream& s, std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int input_ = -1;
  Stream output_, errors_, control_;
  std::vector<nlohmann::json> reports_;
  std::optional<int> status_;
  double cpuSeconds_ = 0;
  long peakKiB_ = 0;
};

}  // namespace host
