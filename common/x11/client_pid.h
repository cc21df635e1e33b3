#pragma once
// The process of the X client that made a window, as the X server tells it
// through the X resource extension: for clients on this machine, whatever
// the window says of itself. Header-only, for the programs that talk X11.

#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <cstdint>

namespace common {

// Whether the server can say (the resource extension, version 1.2 or later).
inline bool canTellClientPids(Display* display) {
  int event, error, major = 1, minor = 2;
  return XResQueryExtension(display, &event, &error) && XResQueryVersion(display, &major, &minor) &&
         (major > 1 || (major == 1 && minor >= 2));
}

// The pid; 0 when the server cannot say (a client from another machine).
inline std::int32_t clientPid(Display* display, Window window) {
  XResClientIdSpec query{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* ids = nullptr;
  if (XResQueryClientIds(display, 1, &query, &count, &ids) != Success) return 0;
  pid_t pid = -1;
  for (long n = 0; n < count && pid <= 0; ++n) pid = XResGetClientPid(&ids[n]);  // -1 for other kinds of id
  XResClientIdsDestroy(count, ids);
  return pid > 0 ? static_cast<std::int32_t>(pid) : 0;
}

}  // namespace common
