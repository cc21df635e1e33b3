// speech-helper: the speech helper over the real macOS services.

#include "common/mac/mac_loop.h"
#include "common/posix_process.h"
#include "mac_platform.h"
#include "speech-helper/main.h"
#include "speech-helper/state.h"

#import <Foundation/Foundation.h>

int main(int argc, char** argv) {
  @autoreleasepool {
    // Everything lives until the process ends; the exit never unwinds.
    static common::MacLoop loop;
    static common::PosixProcess process(loop);
    static speech::MacSpeechPlatform os;
    static speech::SpeechHelper helper(os, process);
    speech::speechHelperMain(helper, std::vector<std::string>(argv, argv + argc));
  }
}
