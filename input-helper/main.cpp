#include "main.h"

#include "common/decimal.h"
#include "helper.h"
#include "hotkey.h"

namespace input {

void startUp(InputHelper& h, std::vector<std::string> args) {
  InputState& s = h.state;
  s = InputState{};
  s.args = std::move(args);
  if (s.args.size() > 1) s.binding = s.args[1];
  if (s.args.size() > 2) s.parent = common::parsePidArgument(s.args[2]);
  s.selected = s.binding == "f8" ? f8Key : leftOptionKey;  // exactly "f8", nothing else

  h.os.setHotkey(s.selected);
  // Without the Accessibility grant a tap may still be made, with its key
  // events taken out of the mask: it would see no keys. That is no tap.
  if (!h.os.createTap(s.mask, h) || !h.os.isTrusted()) {
    h.output.emit({{"type", "permission"}});
    endProcess(h, 2);
  }
  s.tap = true;
  h.os.enableTap();
  // A hotkey already held at start counts as pressed, so its release passes unreported.
  s.pressed = h.os.keyIsDown(KeyState::combinedSession, s.selected);
  h.output.emit({{"type", "ready"}});
  h.process.runInBackground([&h] { readCommands(h); });
  h.process.loop().every(1.0, [&h] { watchParent(h); });
}

void watchParent(InputHelper& h) {
  if (common::hostGone(h.process, h.state.parent)) endProcess(h, 0);
}

void inputHelperMain(InputHelper& h, std::vector<std::string> args) {
  startUp(h, std::move(args));
  h.process.loop().run();
  endProcess(h, 0);
}

}  // namespace input
