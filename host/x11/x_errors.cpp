/*
 * Counts X errors process-wide; an XErrors scope compares the count with the one at its start.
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

int sessionOver(Display*) { ::_exit(0); }

}  // namespace

void countXErrors() { XSetErrorHandler(countError); }

void endWithTheXSession() { XSetIOErrorHandler(sessionOver); }

XErrors::XErrors(Display* display) : display_(display) {
  countXErrors();
  // Errors of earlier requests arrive before the count is taken, so they are not blamed on this
  // scope.
  XSync(display_, False);
  before_ = errorCount;
}

bool XErrors::happened() {
  XSync(display_, False);
  return errorCount != before_;
}

}  // namespace dictate
