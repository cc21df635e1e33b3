/*
 * Collects the interface names a compositor announces, over a short connection of its own that is
 * closed before returning.
 */
#include "wayland/wayland_globals.h"

#include <cstdarg>
#include <cstdint>
#include <wayland-client.h>

namespace dictate {

std::optional<std::set<std::string>> waylandGlobals() {
  wl_log_set_handler_client([](const char*, va_list) {});
  wl_display* display = wl_display_connect(nullptr);
  if (!display) return std::nullopt;
  std::set<std::string> names;
  static const wl_registry_listener listener = {
      [](void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
        static_cast<std::set<std::string>*>(data)->insert(interface);
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &names);
  // The compositor announces its globals before it answers the roundtrip, so `names` is complete
  // here. The result is kept so that the connection is closed on failure too.
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  if (!answered) return std::nullopt;
  return names;
}

}  // namespace dictate
