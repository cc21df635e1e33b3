#include "x_server.h"

#include "wait_for_files.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace host {

namespace {

// Starts a program with its standard streams on /dev/null (but `keep`, left
// open for it), the default SIGPIPE, and these variables added to its
// environment; its pid.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& environment,
            int keep = -1) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd)
    if (fd != keep) ::dup2(null, fd);
  ::signal(SIGPIPE, SIG_DFL);
  for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

// Runs a program on the display to its end; its status.
int runTool(const std::vector<std::string>& args, const std::string& display) {
  const pid_t pid = spawn(args, {{"DISPLAY", display}});
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Starts an X server that writes the display number it chose once it
// accepts clients (-displayfd); its DISPLAY value, or empty.
std::string XServer::startServer(const std::vector<std::string>& args, const std::string& onDisplay, pid_t& pid) {
  int fds[2];
  if (::pipe(fds) != 0) return "";
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> command = args;
  command.insert(command.begin() + 1, {"-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp"});
  std::vector<std::pair<std::string, std::string>> environment;
  if (!onDisplay.empty()) environment.emplace_back("DISPLAY", onDisplay);
  pid = spawn(command, environment, fds[1]);
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  while (::poll(&p, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  return number.empty() ? "" : ":" + number;
}

XServer::XServer(Desktop desktop) {
  const std::vector<std::string> xvfb = {"Xvfb", "-screen", "0", "640x480x24"};
  if (desktop.nested) {
    // Keys typed outside repeat inside only, as a keyboard's do.
    outer_ = startServer(xvfb, "", outerPid_);
    if (outer_.empty()) {
      failure_ = "Xvfb did not start (is the xvfb package installed?)";
      return;
    }
    if (runTool({"xset", "r", "off"}, outer_) != 0) failure_ = "xset could not set key repeat (is x11-xserver-utils installed?)";
    display_ = startServer({"Xephyr", "-no-host-grab", "-screen", "640x480"}, outer_, pid_);
    if (display_.empty()) failure_ = "Xephyr did not start (is the xserver-xephyr package installed?)";
  } else {
    display_ = startServer(xvfb, "", pid_);
    if (display_.empty()) failure_ = "Xvfb did not start (is the xvfb package installed?)";
  }
  if (!failure_.empty()) return;
  if (desktop.repeatDelayMs >= 0) setKeyRepeat(desktop.repeatDelayMs, desktop.repeatRate);
  if (desktop.windowManager && failure_.empty()) startWindowManager();
}

void XServer::setKeyRepeat(int delayMs, int rate) {
  const bool set = delayMs == 0 ? runTool({"xset", "r", "off"}, display_) == 0
                                : runTool({"xset", "r", "on"}, display_) == 0 &&
                                      runTool({"xset", "r", "rate", std::to_string(delayMs), std::to_string(rate)}, display_) == 0;
  if (!set) failure_ = "xset could not set key repeat (is x11-xserver-utils installed?)";
}

// openbox sets its supporting-window property before it has read its
// configuration and grabbed its keys, so readiness is its --startup command,
// which it runs once it is managing the screen.
void XServer::startWindowManager() {
  char dir[] = "/tmp/openbox-home-XXXXXX";
  if (!::mkdtemp(dir)) {
    failure_ = "no directory for the window manager";
    return;
  }
  home_ = dir;
  const std::string ready = home_ + "/ready";
  windowManager_ = spawn({"openbox", "--startup", "touch " + ready},
                         {{"DISPLAY", display_}, {"HOME", home_}, {"XDG_CONFIG_HOME", home_ + "/config"}});
  const bool started = waitForFiles({home_}, windowManager_, [&] { return ::access(ready.c_str(), F_OK) == 0; },
                                    std::chrono::seconds(60));
  int status;
  if (!started && ::waitpid(windowManager_, &status, WNOHANG) == windowManager_) {
    windowManager_ = -1;
    failure_ = "openbox ended at start (is the openbox package installed?)";
  } else if (!started) {
    failure_ = "openbox did not start within 60 s";
  }
}

XServer::~XServer() { stop(); }

void XServer::stop() {
  if (windowManager_ > 0) {
    ::kill(windowManager_, SIGTERM);
    int status;
    ::waitpid(windowManager_, &status, 0);
    windowManager_ = -1;
  }
  if (!home_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
    home_.clear();
  }
  for (pid_t* server : {&pid_, &outerPid_}) {
    if (*server <= 0) continue;
    ::kill(*server, SIGTERM);
    int status;
    ::waitpid(*server, &status, 0);
    *server = -1;
  }
}

}  // namespace host
