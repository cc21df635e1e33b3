/*
 * Runs dbus-daemon as a child on a configuration written into a fresh temporary directory, and
 * learns the bus address from a pipe on the child's standard output. The constructor goes through
 * these steps in order and leaves a reason in failure_ when one fails. The destructor ends the
 * child and removes the directory, also after a start that got only part of the way.
 */
#include "session_bus.h"

#include "private_server.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace host {

namespace fs = std::filesystem;

SessionBus::SessionBus() {
  std::string pattern = (fs::temp_directory_path() / "bus-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    failure_ = "no temporary directory";
    return;
  }
  dir_ = pattern;
  const std::string config = dir_ + "/bus.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << dir_
                        << "</listen><auth>EXTERNAL</auth>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  int out[2];
  if (::pipe(out) != 0) {
    failure_ = "no pipe";
    return;
  }
  const std::string configArg = "--config-file=" + config;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], 1);
    const int null = ::open("/dev/null", O_WRONLY);  // its complaints about limits it may not raise
    ::dup2(null, 2);
    ::close(out[0]);
    ::signal(SIGPIPE, SIG_DFL);
    ::execlp("dbus-daemon", "dbus-daemon", configArg.c_str(), "--nofork", "--print-address", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  // The daemon prints its address once it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string text;
  // The address may come in pieces, so reading goes on to the newline; polls of 100 ms let the
  // deadline be checked while nothing arrives.
  while (text.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char chunk[512];
    const ssize_t n = ::read(out[0], chunk, sizeof chunk);
    // Zero is end of file: the parent has closed its own write end, so the daemon's exit shows
    // here without waiting out the deadline.
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (text.find('\n') == std::string::npos) {
    failure_ = "dbus-daemon gave no address";
    return;
  }
  address_ = text.substr(0, text.find('\n'));
}

SessionBus::~SessionBus() { endPrivateServer(pid_, dir_); }

}  // namespace host
