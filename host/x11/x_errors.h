#pragma once
// X protocol errors. Xlib's default handler ends the process on any error,
// but in dictate an error is an expected answer: a requestor window that
// closed before we answered it, a key that another client has grabbed.
// Errors are counted instead, and a scope can ask whether one happened.

#include <X11/Xlib.h>

namespace dictate {

// Installs the counting handler for the process (every unit that talks to
// other clients' windows does, so that none depends on another's setup).
void countXErrors();
// Ends the process quietly with status 0 when the connection to the X
// server is lost: the X session is over. For dictate itself, not its tests.
void endWithTheXSession();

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
