// speech-helper: the speech helper over PulseAudio, with Whisper or PocketSphinx.

#include "blas_threads.h"
#include "common/portable_loop.h"
#include "common/posix_process.h"
#include "linux_platform.h"
#include "speech-helper/main.h"
#include "speech-helper/state.h"

int main(int argc, char** argv) {
  // Everything lives until the process ends; the exit never unwinds.
  const std::vector<std::string> args(argv, argv + argc);
  static speech::LinuxSpeechPlatform os;
  os.configure(args);
  // Before anything else runs: this may start the program again.
  speech::ensureBlasThreads(os.usesWhisper() ? speech::whisperThreads() : speech::sphinxThreads, args);
  static common::PortableLoop loop;
  static common::PosixProcess process(loop);
  static speech::SpeechHelper helper(os, process);
  speech::speechHelperMain(helper, args);
}
