// speech-helper: the speech helper over PulseAudio and PocketSphinx.

#include "common/portable_loop.h"
#include "common/posix_process.h"
#include "linux_platform.h"
#include "speech-helper/main.h"
#include "speech-helper/state.h"

int main(int argc, char** argv) {
  // Everything lives until the process ends; the exit never unwinds.
  static common::PortableLoop loop;
  static common::PosixProcess process(loop);
  static speech::LinuxSpeechPlatform os;
  static speech::SpeechHelper helper(os, process);
  speech::speechHelperMain(helper, std::vector<std::string>(argv, argv + argc));
}
