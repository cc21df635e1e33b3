/*
 * Replaces Xlib's fatal error handling with a process-wide count that XErrors scopes compare
 * against.
 */
#include "x_errors.h"

#include <atomic>
#include <unistd.h>

namespace dictate {

namespace {

std::atomic<unsigned long> errorCount{0};

int countError(Display*, XErrorEvent*) {
  ++errorCount;
  return 0;
}

// Xlib does not expect this handler to return; _exit skips static destructors and atexit handlers.
int sessionOver(Display*) { ::_exit(0); }

}  // namespace

void quietXErrors() {
  XSetErrorHandler(countError);
  XSetIOErrorHandler(sessionOver);
}

XErrors::XErrors(Display* display) : display_(display) {
  quietXErrors();
  XSync(display_, False);
  before_ = errorCount;
}

bool XErrors::happened() {
  XSync(display_, False);
  return errorCount != before_;
}

}  // namespace dictate
