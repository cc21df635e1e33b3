#include "wayland/wayland_desktop.h"

#include "common/wayland/sway_ipc.h"
#include "common/wayland/sway_tree.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace dictate {

namespace {

using json = nlohmann::json;

// A key that is missing or null gives an empty string; get() would throw on null.
std::string text(const json& node, const char* key) {
  const auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

WaylandDesktop::~WaylandDesktop() {
  if (mark_ >= 0) ::close(mark_);
}

bool WaylandDesktop::markRunning() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  // WAYLAND_DISPLAY may be a path, which cannot be part of a file name; no lock is taken then.
  if (!runtime || !*runtime || !display || !*display || std::string(display).find('/') != std::string::npos) return true;
  const std::string path = std::string(runtime) + "/dictate-" + display + ".lock";
  // Kept open until the destructor, as closing it releases the lock. A file that cannot be opened
  // does not stop dictate.
  mark_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  return mark_ < 0 || ::flock(mark_, LOCK_EX | LOCK_NB) == 0;
}

// The hotkey is a binding of sway's, made through its IPC: without the
// socket the input helper cannot watch it (it would take an XWayland
// display for an X session and find the key held).
std::string WaylandDesktop::hotkeyUnavailable() {
  const char* socket = std::getenv("SWAYSOCK");
  if (!socket || !*socket)
    return "Dictation cannot watch the hotkey: SWAYSOCK is not set, and the hotkey needs sway's IPC (see dictate --check).";
  common::SwayIpc ipc;
  if (!ipc.connect(socket) || !ipc.ask(common::swayGetVersion, ""))
    return "Dictation cannot watch the hotkey: sway's socket does not answer (SWAYSOCK=" + std::string(socket) +
           "), and the hotkey needs sway's IPC (see dictate --check).";
  return "";
}

// The focused window as sway's tree has it; nothing elsewhere (no sway).
WaylandDesktop::InFront WaylandDesktop::inFront() {
  const char* socket = std::getenv("SWAYSOCK");
  common::SwayIpc ipc;
  if (!socket || !ipc.connect(socket)) return {};
  const auto answer = ipc.ask(common::swayGetTree, "");
  if (!answer) return {};
  // With exceptions off, malformed text gives a discarded value, which is_object() below refuses.
  const json tree = json::parse(*answer, nullptr, false);
  const json* node = nullptr;
  try {
    node = tree.is_object() ? common::focusedNode(tree) : nullptr;
  } catch (const json::exception&) {  // a tree of unexpected types: no window known
  }
  if (!node || !node->contains("id") || !(*node)["id"].is_number_integer()) return {};
  InFront found{(*node)["id"].get<std::uint64_t>(), {}};
  // An XWayland window has WM_CLASS's instance and class; a Wayland one its app_id.
  if (const auto p = node->find("window_properties"); p != node->end() && p->is_object()) {
    for (const char* key : {"instance", "class"})
      if (auto name = text(*p, key); !name.empty()) found.names.push_back(name);
  }
  if (auto appId = text(*node, "app_id"); !appId.empty()) found.names.push_back(appId);
  return found;
}

std::uint64_t WaylandDesktop::windowInFront() { return inFront().id; }

std::vector<std::string> WaylandDesktop::classInFront() { return inFront().names; }

}  // namespace dictate
