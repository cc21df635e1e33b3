#pragma once
// X protocol errors. Xlib's default handler ends the process on any error,
// but in dictate an error is an expected answer: a requestor window that
// closed before we answered it, a key that another client has grabbed.
// Errors are counted instead, and a scope can ask whether one happened.

#include <X11/Xlib.h>

namespace dictate {

// Installs the counting handler (once for the process) and an I/O error
// handler that ends dictate quietly with status 0: the X session is over.
void quietXErrors();

// Whether an X error came while this object lived (it syncs first).
class XErrors {
 public:
  explicit XErrors(Display* display);
  bool happened();

 private:
  Display* display_;
  unsigned long before_;
};

}  // namespace dictate
