#include "sim_platform.h"

#include "common/decimal.h"

#include <future>

namespace input {

namespace {

using nlohmann::json;

// An Accessibility element of the simulated world: an application, or one
// of its windows, whose identity is its string.
struct SimElement {
  std::int32_t pid;
  std::optional<std::string> window;  // none: the application's own element
};

// Kept apart from SimElement because it changes after creation: setFlags writes the flags between
// createKeyboardEvent and postAtHid.
struct SimPostedEvent {
  std::uint16_t code;
  bool keyDown;
  std::uint64_t flags = 0;
};

std::optional<std::int32_t> pidValue(const json& v) { return common::jsonInteger<std::int32_t>(v); }
std::optional<std::uint16_t> keyCodeValue(const json& v) { return common::jsonInteger<std::uint16_t>(v); }

// The one character a string holds (UTF-8), or nothing.
std::optional<char32_t> oneCharacter(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (!length || text.size() != length) return std::nullopt;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next >> 6) != 0x2) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  return c;
}

// A layout: {"characters": {"CODE": "c", ...}, "commandQwerty": B}, or null (unreadable).
std::optional<std::string> layoutValue(const json& value, std::optional<InputPlatform::KeyboardLayout>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!value.is_object()) return "layout is not an object or null";
  InputPlatform::KeyboardLayout layout;
  for (const auto& [key, field] : value.items()) {
    if (key == "commandQwerty") {
      if (!field.is_boolean()) return "commandQwerty is not a Boolean";
      layout.commandQwerty = field.get<bool>();
    } else if (key == "characters") {
      if (!field.is_object()) return "characters is not an object";
      for (const auto& [codeText, character] : field.items()) {
        const auto code = common::parseSignedDecimal<std::int32_t>(codeText);
        if (!code || *code < 0 || *code >= static_cast<std::int32_t>(layout.characters.size()))
          return "characters key is not a key code from 0 to 127";
        const auto c = character.is_string() ? oneCharacter(character.get<std::string>()) : std::nullopt;
        if (!c) return "characters value is not one character";
        layout.characters[static_cast<std::size_t>(*code)] = *c;
      }
    } else {
      return "unknown layout key " + key;
    }
  }
  out = layout;
  return std::nullopt;
}

// Applies world keys to a copy; the caller keeps the copy only when all of them applied.
std::optional<std::string> applyKeys(InputWorld& w, const json& keys) {
  if (!keys.is_object()) return "world is not an object";
  for (const auto& [key, value] : keys.items()) {
    if (key == "tap" || key == "trusted" || key == "events") {
      if (!value.is_boolean()) return key + " is not a Boolean";
      (key == "tap" ? w.tap : key == "trusted" ? w.trusted : w.events) = value.get<bool>();
    } else if (key == "front") {
      if (value.is_null()) {
        w.front.reset();
      } else if (auto pid = pidValue(value)) {
        w.front = *pid;
      } else {
        return "front is not a pid or null";
      }
    } else if (key == "windows") {
      if (!value.is_object()) return "windows is not an object";
      std::map<std::int32_t, std::optional<std::string>> windows;
      for (const auto& [pidText, window] : value.items()) {
        auto pid = common::parseSignedDecimal<std::int32_t>(pidText);
        if (!pid) return "windows key is not a decimal pid";
        if (window.is_null())
          windows[*pid] = std::nullopt;
        else if (window.is_string())
          windows[*pid] = window.get<std::string>();
        else
          return "window is not a string or null";
      }
      w.windows = std::move(windows);
    } else if (key == "down") {
      if (!value.is_array()) return "down is not an array";
      std::set<std::uint16_t> down;
      for (const auto& code : value) {
        auto k = keyCodeValue(code);
        if (!k) return "down holds a value that is not a key code";
        down.insert(*k);
      }
      w.down = std::move(down);
    } else if (key == "layout") {
      if (auto error = layoutValue(value, w.layout)) return error;
    } else {
      return "unknown world key " + key;
    }
  }
  return std::nullopt;
}

// A missing code or flags counts as 0, but one that is present and malformed rejects the whole
// event. The event is never marked as the helper's own; only postAtHid does that.
std::optional<SimKeyEvent> keyControl(const json& key) {
  if (!key.is_object()) return std::nullopt;
  const auto type = key.find("type");
  if (type == key.end()) return std::nullopt;
  const auto t = common::jsonInteger<std::uint32_t>(*type);
  if (!t || !(*t == 10 || *t == 11 || *t == 12 || *t == 0xFFFFFFFE || *t == 0xFFFFFFFF)) return std::nullopt;
  SimKeyEvent event{*t, 0, 0, false};
  if (auto code = key.find("code"); code != key.end()) {
    auto k = keyCodeValue(*code);
    if (!k) return std::nullopt;
    event.code = *k;
  }
  if (auto flags = key.find("flags"); flags != key.end()) {
    auto f = common::jsonInteger<std::uint64_t>(*flags);
    if (!f) return std::nullopt;
    event.flags = *f;
  }
  return event;
}

}  // namespace

SimInputPlatform::SimInputPlatform(common::MainLoop& loop, Report report)
    : loop_(loop), report_(std::move(report)) {}

// All or nothing: with {"front":7,"tap":1} the copy gets front 7, then tap fails as no Boolean,
// and world_ still has its old front.
std::optional<std::string> SimInputPlatform::set(const json& keys) {
  std::lock_guard lock(mutex_);
  InputWorld next = world_;
  if (auto error = applyKeys(next, keys)) return error;
  world_ = std::move(next);
  return std::nullopt;
}

InputWorld SimInputPlatform::world() const {
  std::lock_guard lock(mutex_);
  return world_;
}

// Must run on the main thread, as receiver_ has no lock. The receiver gets the event's address,
// which is good only during the call.
std::optional<bool> SimInputPlatform::deliver(const SimKeyEvent& event) {
  if (!receiver_) return std::nullopt;
  return receiver_->onKey(event.type, &event);
}

common::ControlOutcome SimInputPlatform::applyControl(const json& control) {
  if (auto keys = control.find("set"); keys != control.end()) {
    if (auto error = set(*keys)) return common::ControlOutcome::failed(*error);
    return {};
  }
  if (auto key = control.find("key"); key != control.end()) {
    const auto event = keyControl(*key);
    if (!event) return common::ControlOutcome::failed("bad key event");
    // Delivered on the main thread like a real tap's event; the ack waits for the callback.
    std::promise<std::optional<bool>> done;
    auto passed = done.get_future();
    // The lambda refers to `done` on this stack, which stays alive because get() below blocks
    // until the value is set. Called on the main thread, this would wait for work that the same
    // thread has yet to run.
    loop_.post([this, &done, e = *event] { done.set_value(deliver(e)); });
    const auto result = passed.get();
    // An empty result means no tap; a false one is a success whose "passed" is false.
    if (!result) return common::ControlOutcome::failed("no tap");
    common::ControlOutcome outcome;
    outcome.extra["passed"] = *result;
    return outcome;
  }
  return common::ControlOutcome::failed("unknown control");
}

// The mask is ignored, so the receiver sees every type that keyControl accepts. The world's tap
// key counts only here: clearing it later does not detach the receiver.
bool SimInputPlatform::createTap(std::uint64_t, TapReceiver& receiver) {
  if (!field(&InputWorld::tap)) return false;
  receiver_ = &receiver;
  return true;
}

void SimInputPlatform::enableTap() { report_({{"report", "tap-enabled"}}); }

std::uint16_t SimInputPlatform::keyCode(KeyEvent event) {
  return static_cast<const SimKeyEvent*>(event)->code;
}

std::uint64_t SimInputPlatform::flags(KeyEvent event) {
  return static_cast<const SimKeyEvent*>(event)->flags;
}

bool SimInputPlatform::isOwnEvent(KeyEvent event) { return static_cast<const SimKeyEvent*>(event)->own; }

// Only set() changes the held keys; delivering a key event does not.
bool SimInputPlatform::keyIsDown(KeyState, std::uint16_t code) {
  std::lock_guard lock(mutex_);
  return world_.down.count(code) != 0;  // both states read the same held keys
}

std::optional<std::int32_t> SimInputPlatform::frontmostPid() { return field(&InputWorld::front); }

bool SimInputPlatform::isTrusted() { return field(&InputWorld::trusted); }

Owned SimInputPlatform::createApplicationElement(std::int32_t pid) {
  return std::make_shared<const SimElement>(SimElement{pid, std::nullopt});
}

void SimInputPlatform::setMessagingTimeout(const Owned&, float) {}

Owned SimInputPlatform::copyAttribute(const Owned& element, std::string_view attribute) {
  const auto* app = static_cast<const SimElement*>(element.get());
  if (attribute != "AXFocusedWindow" || app->window) return {};
  // Reported before the lookup, so a read that finds no window shows up too, and before the lock,
  // so the callback does not run with the mutex held.
  report_({{"report", "focused-window"}, {"pid", app->pid}});
  std::lock_guard lock(mutex_);
  const auto found = world_.windows.find(app->pid);
  if (found == world_.windows.end() || !found->second) return {};
  return std::make_shared<const SimElement>(SimElement{app->pid, found->second});
}

bool SimInputPlatform::isElement(const Owned& value) { return value != nullptr; }

// Windows compare by string alone: "w1" of pid 100 equals "w1" of pid 200. Applications compare by
// pid, and an application never equals a window.
bool SimInputPlatform::sameElement(const Owned& a, const Owned& b) {
  const auto* x = static_cast<const SimElement*>(a.get());
  const auto* y = static_cast<const SimElement*>(b.get());
  return x->window == y->window && (x->window || x->pid == y->pid);
}

std::optional<InputPlatform::KeyboardLayout> SimInputPlatform::keyboardLayout() { return field(&InputWorld::layout); }

Owned SimInputPlatform::createKeyboardEvent(std::uint16_t code, bool keyDown) {
  if (!field(&InputWorld::events)) return {};
  // The object itself is not const, which is what allows setFlags to cast the const away and write
  // to it.
  return std::make_shared<SimPostedEvent>(SimPostedEvent{code, keyDown});
}

void SimInputPlatform::setFlags(const Owned& event, std::uint64_t flags) {
  const_cast<SimPostedEvent*>(static_cast<const SimPostedEvent*>(event.get()))->flags = flags;
}

void SimInputPlatform::postAtHid(const Owned& event) {
  const auto& posted = *static_cast<const SimPostedEvent*>(event.get());
  const SimKeyEvent typed{posted.keyDown ? 10u : 11u, posted.code, posted.flags, /*own=*/true};
  // Reported before the event is queued, so "posted" precedes its "delivered". `typed` is a copy,
  // so the caller may release the event at once.
  report_({{"report", "posted"}, {"type", typed.type}, {"code", typed.code}, {"flags", typed.flags}});
  // It comes back through the tap like a typed key, after the current main-thread work.
  loop_.post([this, typed] {
    // Without a tap nothing is delivered, and no "delivered" report follows.
    if (auto passed = deliver(typed))
      report_({{"report", "delivered"}, {"type", typed.type}, {"code", typed.code}, {"passed", *passed}});
  });
}

}  // namespace input
