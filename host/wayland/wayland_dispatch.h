#pragma once
// Handles what a Wayland connection has for dictate without ever waiting:
// the events already queued, and those the socket holds now.

#include <poll.h>
#include <wayland-client.h>

namespace dictate {

inline void dispatchWaiting(wl_display* display) {
  if (!display) return;
  while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
  wl_display_flush(display);
  pollfd p{wl_display_get_fd(display), POLLIN, 0};
  if (::poll(&p, 1, 0) > 0)
    wl_display_read_events(display);
  else
    wl_display_cancel_read(display);
  wl_display_dispatch_pending(display);
}

}  // namespace dictate
