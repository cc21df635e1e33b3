#pragma once
// One dictate per X display: a running dictate owns a selection of the
// display, which a second one, and the check, can see. The server gives it
// up by itself when dictate's connection ends, however dictate ends.

#include <string>

struct _XDisplay;

namespace dictate {

// Whether a dictate runs on the display now.
bool dictateRuns(_XDisplay* display);

class RunningMark {
 public:
  // Takes the mark on the display; false from taken() when another dictate has it.
  explicit RunningMark(const std::string& display);
  ~RunningMark();
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;
  bool taken() const { return taken_; }

 private:
  _XDisplay* display_ = nullptr;
  bool taken_ = false;
};

}  // namespace dictate
