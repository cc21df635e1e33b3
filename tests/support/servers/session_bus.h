#pragma once
// A private D-Bus session bus for the tests: dbus-daemon with a
// configuration of its own (a socket in a temporary directory, no services
// to activate), ended with this object.

#include <string>
#include <sys/types.h>

namespace host {

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  // Empty when the bus is up; otherwise why not.
  const std::string& failure() const { return failure_; }
  // The DBUS_SESSION_BUS_ADDRESS value that reaches it.
  const std::string& address() const { return address_; }

 private:
  std::string dir_;
  std::string address_;
  std::string failure_;
  pid_t pid_ = -1;
};

}  // namespace host
