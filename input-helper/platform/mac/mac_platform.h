#pragma once
// The input helper's platform on macOS: CoreGraphics event taps and
// keyboard events, Accessibility, and the workspace. Thin wrappers only.

#include "input-helper/platform.h"

#include <unistd.h>

namespace input {

class MacInputPlatform final : public InputPlatform {
 public:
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
  void* tap_ = nullptr;  // the tap's mach port, held until the process ends
  const pid_t self_ = getpid();  // read once, never on the tap's path
};

}  // namespace input
