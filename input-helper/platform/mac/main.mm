// input-helper: the input helper over the real macOS services.

#include "common/mac/mac_loop.h"
#include "common/posix_process.h"
#include "common/serial_queue.h"
#include "input-helper/helper.h"
#include "input-helper/main.h"
#include "mac_platform.h"

#import <Foundation/Foundation.h>

int main(int argc, char** argv) {
  @autoreleasepool {
    // Everything lives until the process ends; the exit never unwinds.
    static common::MacLoop loop;
    static common::PosixProcess process(loop);
    static input::MacInputPlatform os;
    static common::SerialQueue output;
    static input::InputHelper helper(os, process, output);
    input::inputHelperMain(helper, std::vector<std::string>(argv, argv + argc));
  }
}
