// input-helper: the input helper over X11 (XInput 2, XTest).

#include "common/posix_process.h"
#include "common/serial_queue.h"
#include "input-helper/helper.h"
#include "input-helper/main.h"
#include "x11_platform.h"

int main(int argc, char** argv) {
  // Everything lives until the process ends; the exit never unwinds.
  static input::X11Loop loop;
  static common::PosixProcess process(loop);
  static input::X11InputPlatform os(loop);
  static common::SerialQueue output;
  static input::InputHelper helper(os, process, output);
  // A lost display ends the helper as the host's disappearance does.
  os.onConnectionLost([] { input::endProcess(helper, 0); });
  input::inputHelperMain(helper, std::vector<std::string>(argv, argv + argc));
}
