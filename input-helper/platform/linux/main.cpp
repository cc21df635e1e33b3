// input-helper on Linux: on sway (a Wayland session with sway's IPC
// socket) through the compositor's IPC and virtual keyboards; otherwise on
// X11 (XInput 2, XTest), which also serves XWayland's windows. The session
// is read from the environment alone.

#include "common/posix_process.h"
#include "common/serial_queue.h"
#include "input-helper/helper.h"
#include "input-helper/main.h"
#include "poll_loop.h"

#ifdef HELPERS_SWAY_INPUT
#include "input-helper/platform/sway/sway_platform.h"
#endif
#include "input-helper/platform/x11/x11_platform.h"

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Everything lives until the process ends; the exit never unwinds.
input::PollLoop loop;
common::PosixProcess process(loop);

#ifdef HELPERS_SWAY_INPUT
// Sway keeps the helper's bindings after the helper is gone: a request to
// end (SIGTERM, SIGINT, SIGHUP) gives them back first, through the loop.
// Blocked before any other thread starts (the output queue's among them),
// so that every thread leaves them to the descriptor.
sigset_t endSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&signals, s);
  return signals;
}

void endOnSignals(input::InputHelper& helper) {
  const sigset_t signals = endSignals();
  const int fd = signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  loop.watch(
      fd, [] { return false; },
      [&helper, fd] {
        signalfd_siginfo info{};
        if (read(fd, &info, sizeof info) == sizeof info) input::endProcess(helper, 128 + static_cast<int>(info.ssi_signo));
      });
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
#ifdef HELPERS_SWAY_INPUT
  if (input::SwayInputPlatform::sessionPresent()) {
    const sigset_t signals = endSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    static common::SerialQueue output;
    static input::SwayInputPlatform os(loop);
    static input::InputHelper helper(os, process, output);
    // The compositor gone ends the helper as the host's disappearance does.
    os.onConnectionLost([] { input::endProcess(helper, 0); });
    endOnSignals(helper);
    input::inputHelperMain(helper, std::move(args));
  }
#endif
  static common::SerialQueue output;
  static input::X11InputPlatform os(loop);
  static input::InputHelper helper(os, process, output);
  // A lost display ends the helper as the host's disappearance does.
  os.onConnectionLost([] { input::endProcess(helper, 0); });
  input::inputHelperMain(helper, std::move(args));
}
