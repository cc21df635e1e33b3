#pragma once
// A private sway session for the Wayland tests: a headless sway (no GPU, no
// input devices, the pixman renderer) on a runtime directory of its own,
// run as an unprivileged user when the tests run as root (sway refuses
// root), ended with this object. Programs of the session run as that user
// with environment() added to theirs.

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testing_support {

class SwaySession {
 public:
  struct Options {
    bool xwayland = false;      // XWayland too (display() names it once started)
    std::string configLines;    // added to the configuration
  };
  SwaySession() : SwaySession(Options{}) {}
  explicit SwaySession(Options options);
  ~SwaySession();
  SwaySession(const SwaySession&) = delete;
  SwaySession& operator=(const SwaySession&) = delete;

  // Empty when the session is up; otherwise why not.
  const std::string& failure() const { return failure_; }
  // WAYLAND_DISPLAY, SWAYSOCK, XDG_RUNTIME_DIR and HOME of the session.
  std::vector<std::string> environment() const;
  // The user its programs run as (none: the tests' own).
  std::optional<uid_t> user() const { return user_; }
  // A scratch directory the session's user may write in.
  const std::string& scratch() const { return home_; }
  // Runs a sway command (or, with `type`, another IPC message) through
  // swaymsg; what it printed, or empty when it failed.
  std::string message(const std::string& command, const std::string& type = "command");
  // XWayland's DISPLAY value, started on first use; empty when it did not start.
  std::string xDisplay();
  // Ends the compositor now, as a logout or a crash would.
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<uid_t> user_;
  std::string dir_, runtime_, home_, socket_, display_, xDisplay_;
  std::string failure_;
};

}  // namespace testing_support
