#pragma once
// The life of the input helper process: start-up in its fixed order, the
// host watchdog, and the run of the main loop.

#include <string>
#include <vector>

namespace input {

struct InputHelper;

// Start-up up to the main loop: arguments, state, tap, "ready", the command
// reader and the watchdog. Takes the permission exit when there is no tap.
void startUp(InputHelper& helper, std::vector<std::string> args);

// The watchdog's body: ends the process once the host is gone.
void watchParent(InputHelper& helper);

// The whole process: start-up, then the main loop for the rest of its life.
[[noreturn]] void inputHelperMain(InputHelper& helper, std::vector<std::string> args);

}  // namespace input
