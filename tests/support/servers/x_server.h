#pragma once
// A private X server for the demonstration and the tests: Xvfb on a display
// number it picks itself (-displayfd), kept from resetting when its first
// client leaves (-noreset), ended with this object. As a desktop it also
// runs Debian's stock window manager (openbox with its shipped
// configuration, under a home of its own) and repeats held keys. Nested, the
// desktop is an Xephyr inside the Xvfb: keys typed on the outer server reach
// it from Xephyr's own keyboard, a device of the desktop's that is not its
// XTest device, as a user's keyboard is.

#include <string>
#include <vector>
#include <sys/types.h>

namespace host {

class XServer {
 public:
  struct Desktop {
    bool windowManager = false;
    int repeatDelayMs = -1;  // -1: as the server starts; 0: held keys do not repeat
    int repeatRate = 0;      // repeats a second
    bool nested = false;     // the desktop in Xephyr, typed on from outside
  };
  XServer() : XServer(Desktop{}) {}
  explicit XServer(Desktop desktop);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  // Empty when the server is up; otherwise why not.
  const std::string& failure() const { return failure_; }
  // The DISPLAY value that reaches the desktop (":N").
  const std::string& display() const { return display_; }
  // Where keys are typed to reach the desktop from its keyboard: the outer
  // server when nested, the desktop itself (through XTest) otherwise.
  const std::string& keyboardDisplay() const { return outer_.empty() ? display_ : outer_; }
  // Ends the server now, as a crash or a logout would.
  void stop();

 private:
  std::string startServer(const std::vector<std::string>& args, const std::string& onDisplay, pid_t& pid);
  void startWindowManager();
  void setKeyRepeat(int delayMs, int rate);

  pid_t pid_ = -1;
  pid_t outerPid_ = -1;  // the Xvfb around a nested desktop
  std::string outer_;
  pid_t windowManager_ = -1;
  std::string home_;  // the window manager's own home
  std::string display_;
  std::string failure_;
};

}  // namespace host
