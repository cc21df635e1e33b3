#pragma once
// A private X server for the demonstration and the tests: Xvfb on a display
// number it picks itself (-displayfd), kept from resetting when its first
// client leaves (-noreset), ended with this object.

#include <string>
#include <sys/types.h>

namespace host {

class XServer {
 public:
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;
  // Empty when the server is up; otherwise why not.
  const std::string& failure() const { return failure_; }
  // The DISPLAY value that reaches it (":N").
  const std::string& display() const { return display_; }
  // Ends the server now, as a crash or a logout would.
  void stop();

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

}  // namespace host
