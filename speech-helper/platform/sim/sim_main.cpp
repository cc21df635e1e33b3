// speech-helper-sim: the speech helper over the simulated world of fd 3.

#include "common/portable_loop.h"
#include "common/posix_process.h"
#include "sim_platform.h"
#include "speech-helper/main.h"
#include "speech-helper/state.h"

int main(int argc, char** argv) {
  // Everything lives until the process ends; the exit never unwinds.
  static common::PortableLoop loop;
  static common::PosixProcess process(loop);
  static common::SimChannel channel(3);  // reads the initial world first of all
  static speech::SimSpeechPlatform os([](const common::OutLine& r) { channel.report(r); });
  if (const auto& world = channel.initialWorld()) os.set(*world);
  channel.start([](const nlohmann::json& control) { return os.applyControl(control); });

  static speech::SpeechHelper helper(os, process);
  speech::speechHelperMain(helper, std::vector<std::string>(argv, argv + argc));
}
