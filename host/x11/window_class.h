#pragma once
// The class of the window the user is typing in, as the X server knows it.

#include <string>
#include <vector>

struct _XDisplay;

namespace dictate {

// The window manager's active window, else the input focus; 0 when none.
unsigned long activeWindow(_XDisplay* display);

// WM_CLASS's instance and class names of the window manager's active window
// (else the input focus), or of the first window above it that has one;
// empty when there is none.
std::vector<std::string> activeWindowClass(_XDisplay* display);

}  // namespace dictate
