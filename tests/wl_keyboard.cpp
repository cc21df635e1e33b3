// wl-keyboard: the user's keyboard in the Wayland tests. A virtual keyboard
// of its own on the compositor's seat (not the helper's), driven by lines on
// standard input, one key each:
//   press NAME | release NAME | tap NAME     (NAME a key symbol: F8, Alt_L, a)
// As a real keyboard does, it keeps its modifier state from the keys it
// holds (Shift held makes Shift active, Caps_Lock tapped locks it), and
// tells the compositor after each key. Each line is answered once the
// compositor has handled it: {"ok":"press F8"}. Starts with {"ready":true}
// once the keyboard exists; the keymap is xkbcommon's default (the
// XKB_DEFAULT_* variables choose another).

#include "virtual_keyboard.h"

#include <iostream>
#include <string>

int main() {
  testing_support::VirtualKeyboard keyboard;
  if (!keyboard.ok()) return 2;
  std::cout << R"({"ready":true})" << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    const auto space = line.find(' ');
    const std::string what = line.substr(0, space);
    const std::uint32_t code = space == std::string::npos ? 0 : keyboard.code(line.substr(space + 1));
    if (!code || (what != "press" && what != "release" && what != "tap")) {
      std::cout << R"({"error":")" << line << R"("})" << std::endl;
      continue;
    }
    if (what != "release") keyboard.key(code, true);
    if (what != "press") keyboard.key(code, false);
    if (!keyboard.settle()) return 1;
    std::cout << R"({"ok":")" << line << R"("})" << std::endl;
  }
  return 0;
}
