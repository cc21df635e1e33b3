/*
 * Runs a headless sway in a directory of its own and talks to it through swaymsg. The constructor
 * prepares the directories, starts sway and waits until both its sockets have appeared; their
 * names, found in the runtime directory, then make up environment(). message() uses that
 * environment for each command, and xDisplay() is built on message(). Both sway and swaymsg start
 * through spawn(), which switches to the unprivileged user when the tests run as root.
 */
#include "sway_session.h"

#include "wait_for_files.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

namespace {

namespace fs = std::filesystem;
constexpr uid_t unprivileged = 65534;  // nobody

// Starts a program as `user` with `environment` alone (and PATH), its
// standard streams on `log` (or /dev/null), the default signal dispositions.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment,
            std::optional<uid_t> user, const std::string& log, int* output = nullptr) {
  int pipeFds[2] = {-1, -1};
  if (output && ::pipe(pipeFds) != 0) return -1;
  const pid_t pid = ::fork();
  // The parent, or a failed fork with -1. Closing the write end here lets the reader see end of
  // file once the child is done.
  if (pid != 0) {
    if (output) {
      ::close(pipeFds[1]);
      *output = pipeFds[0];
    }
    return pid;
  }
  const int null = ::open("/dev/null", O_RDWR);
  // Opened before the user changes: the session's directory belongs to the tests' user, and the
  // unprivileged one could not create a log there.
  const int logFd = log.empty() ? null : ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  ::dup2(null, 0);
  ::dup2(output ? pipeFds[1] : logFd, 1);
  ::dup2(logFd, 2);
  // Ignored signals and the blocked mask survive an exec. A SIGTERM blocked by the caller, for
  // one, would leave stop() waiting.
  for (int s = 1; s < NSIG; ++s) ::signal(s, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The order matters: after setuid() the process may no longer change its groups.
  if (user && (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env = environment;
  env.push_back("PATH=/usr/bin:/bin");
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

}  // namespace

SwaySession::SwaySession(Options options) {
  if (::geteuid() == 0) user_ = unprivileged;
  char dir[] = "/tmp/sway-session-XXXXXX";
  if (!::mkdtemp(dir)) {
    failure_ = "no directory for the session";
    return;
  }
  dir_ = dir;
  runtime_ = dir_ + "/runtime";
  home_ = dir_ + "/home";
  ::chmod(dir_.c_str(), 0755);
  ::mkdir(runtime_.c_str(), 0700);
  ::mkdir(home_.c_str(), 0755);
  // sway must own both to write in them. mkdtemp() made the parent directory for its owner alone,
  // hence the chmod to 0755 above.
  if (user_) {
    for (const auto& d : {runtime_, home_})
      if (::chown(d.c_str(), *user_, *user_) != 0) failure_ = "cannot give the session's directories to its user";
  }
  const std::string config = dir_ + "/config";
  std::ofstream(config) << (options.xwayland ? "xwayland enable\n" : "xwayland disable\n")
                        << "output HEADLESS-1 resolution 1280x720\ndefault_border none\n"
                        << options.configLines;
  pid_ = spawn({"/usr/bin/sway", "-c", config},
               {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                "XDG_RUNTIME_DIR=" + runtime_, "HOME=" + home_},
               user_, dir_ + "/sway.log");
  // Ready once its IPC socket and its Wayland socket are both there.
  const bool up = host::waitForFiles(
      {runtime_}, pid_,
      [&] {
        int status;
        // Returning true ends the wait early; pid_ at -1 then tells the code below that sway has
        // ended and was already reaped.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return true;
        }
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(runtime_, ignored)) {
          const std::string name = entry.path().filename();
          if (name.rfind("sway-ipc.", 0) == 0) socket_ = entry.path();
          // Takes "wayland-1" but not "wayland-1.lock". The bare name is enough, since clients
          // look it up under XDG_RUNTIME_DIR.
          if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) display_ = name;
        }
        return !socket_.empty() && !display_.empty();
      },
      std::chrono::seconds(60));
  if (pid_ < 0) failure_ = "sway ended at start (is the sway package installed?); see " + dir_ + "/sway.log";
  else if (!up) failure_ = "sway did not start within 60 s";
  else if (message("", "get_version").empty()) failure_ = "sway's IPC does not answer";
}

std::vector<std::string> SwaySession::environment() const {
  return {"WAYLAND_DISPLAY=" + display_, "SWAYSOCK=" + socket_, "XDG_RUNTIME_DIR=" + runtime_, "HOME=" + home_};
}

std::string SwaySession::message(const std::string& command, const std::string& type) {
  if (pid_ < 0) return "";
  std::vector<std::string> args = {"/usr/bin/swaymsg", "-t", type};
  if (!command.empty()) args.push_back(command);
  int output = -1;
  const pid_t pid = spawn(args, environment(), user_, "", &output);
  std::string printed;
  char buffer[4096];
  // Read to the end before waitpid(): a child with more output than the pipe holds would block on
  // writing and not exit.
  for (ssize_t n; (n = ::read(output, buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<std::size_t>(n));
  ::close(output);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? printed : "";
}

// Sway tells the programs it starts where XWayland is: one of them writes it down.
std::string SwaySession::xDisplay() {
  if (!xDisplay_.empty()) return xDisplay_;
  const std::string file = home_ + "/display";
  // Written under another name and then renamed, so that the file has its full line by the time it
  // is seen.
  message("exec echo $DISPLAY > " + file + ".part && mv " + file + ".part " + file);
  host::waitForFiles({home_}, pid_, [&] { return fs::exists(file); }, std::chrono::seconds(30));
  std::ifstream in(file);
  // If the file never came, xDisplay_ stays empty and the next call tries again.
  std::getline(in, xDisplay_);
  return xDisplay_;
}

void SwaySession::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status;
    ::waitpid(pid_, &status, 0);
    // This makes later message() calls return empty and the destructor's stop() do nothing; the
    // directory and its log stay until then.
    pid_ = -1;
  }
}

SwaySession::~SwaySession() {
  stop();
  std::error_code ignored;
  if (!dir_.empty()) fs::remove_all(dir_, ignored);
}

}  // namespace testing_support
