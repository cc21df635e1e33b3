/*
 * Starts Xvfb as a child process, learns its display number through a pipe, and ends and reaps the
 * child on stop or destruction.
 */
#include "x_server.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace host {

XServer::XServer() {
  int fds[2];
  if (::pipe(fds) != 0) {
    failure_ = "no pipe";
    return;
  }
  // Stays open across exec, so Xvfb inherits it under this same number.
  const std::string fd = std::to_string(fds[1]);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", "640x480x24",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // Xvfb writes the display number it chose once it accepts clients.
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // Ten seconds limits each wait, not the whole read; a child that exits early closes the last
  // write end, so read returns 0.
  while (::poll(&p, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    failure_ = "Xvfb did not start (is the xvfb package installed?)";
    return;
  }
  display_ = ":" + number;
}

XServer::~XServer() { stop(); }

void XServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status;
  ::waitpid(pid_, &status, 0);
  // Keeps the destructor from signalling a reaped pid after an explicit stop().
  pid_ = -1;
}

}  // namespace host
