#pragma once
// The simulated operating system of input-helper-sim: a plain world object
// (front application, focused windows, trust, held keys, whether a tap and
// events can be made) behind the input helper's platform interface. Unit
// tests drive it in-process; the program puts the fd-3 channel in front.

#include "common/main_loop.h"
#include "common/sim_channel.h"
#include "input-helper/platform.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace input {

struct InputWorld {
  bool tap = true;
  bool trusted = true;
  std::optional<std::int32_t> front = 100;
  std::map<std::int32_t, std::optional<std::string>> windows = {{100, "w1"}};
  std::set<std::uint16_t> down;
  bool events = true;
  std::optional<InputPlatform::KeyboardLayout> layout;  // none: the layout cannot be read
};

// One event as the simulated tap delivers it.
struct SimKeyEvent {
  std::uint32_t type;
  std::uint16_t code;
  std::uint64_t flags;
  bool own = false;  // posted by the helper itself
};

class SimInputPlatform : public InputPlatform {
 public:
  using Report = std::function<void(const common::OutLine&)>;
  SimInputPlatform(common::MainLoop& loop, Report report);

  // Replaces the world keys given; an error leaves the world as it was.
  std::optional<std::string> set(const nlohmann::json& keys);
  InputWorld world() const;

  // Hands one event to the tap's callback, on the main thread; nothing when
  // there is no tap, otherwise whether the callback passed the event on.
  std::optional<bool> deliver(const SimKeyEvent& event);

  // A control line of the fd-3 channel ("set" or "key"), on the reader thread.
  common::ControlOutcome applyControl(const nlohmann::json& control);

  bool createTap(std::uint64_t mask, TapReceiver& receiver) override;
  void enableTap() override;
  std::uint16_t keyCode(KeyEvent event) override;
  std::uint64_t flags(KeyEvent event) override;
  bool isOwnEvent(KeyEvent event) override;
  bool keyIsDown(KeyState state, std::uint16_t code) override;
  std::optional<std::int32_t> frontmostPid() override;
  bool isTrusted() override;
  Owned createApplicationElement(std::int32_t pid) override;
  void setMessagingTimeout(const Owned& element, float seconds) override;
  Owned copyAttribute(const Owned& element, std::string_view attribute) override;
  bool isElement(const Owned& value) override;
  bool sameElement(const Owned& a, const Owned& b) override;
  std::optional<KeyboardLayout> keyboardLayout() override;
  Owned createKeyboardEvent(std::uint16_t code, bool keyDown) override;
  void setFlags(const Owned& event, std::uint64_t flags) override;
  void postAtHid(const Owned& event) override;

 private:
  common::MainLoop& loop_;
  Report report_;
  // One key of the world, read under the lock without copying the rest of it.
  template <class T>
  T field(T InputWorld::*key) const {
    std::lock_guard lock(mutex_);
    return world_.*key;
  }
  mutable std::mutex mutex_;  // the world is set from the channel's thread
  InputWorld world_;
  TapReceiver* receiver_ = nullptr;  // main thread only
};

}  // namespace input
