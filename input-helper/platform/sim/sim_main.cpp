// input-helper-sim: the input helper over the simulated world of fd 3.

#include "common/portable_loop.h"
#include "common/posix_process.h"
#include "common/serial_queue.h"
#include "input-helper/helper.h"
#include "input-helper/main.h"
#include "sim_platform.h"

int main(int argc, char** argv) {
  // Everything lives until the process ends; the exit never unwinds.
  static common::PortableLoop loop;
  static common::PosixProcess process(loop);
  static common::SimChannel channel(3);  // reads the initial world first of all
  static input::SimInputPlatform os(loop, [](const common::OutLine& r) { channel.report(r); });
  if (const auto& world = channel.initialWorld()) os.set(*world);
  channel.start([](const nlohmann::json& control) { return os.applyControl(control); });

  static common::SerialQueue output;
  static input::InputHelper helper(os, process, output);
  input::inputHelperMain(helper, std::vector<std::string>(argv, argv + argc));
}
