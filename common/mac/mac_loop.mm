// Built with ARC. Tasks travel to the main queue as heap copies owned by the
// queue's context pointer, so no Objective-C object outlives its block.

#include "mac_loop.h"

#import <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

#include <memory>

namespace common {

namespace {

void runOnce(void* context) {
  std::unique_ptr<MainLoop::Task> task(static_cast<MainLoop::Task*>(context));
  (*task)();
}

}  // namespace

void MacLoop::post(Task task) {
  dispatch_async_f(dispatch_get_main_queue(), new Task(std::move(task)), runOnce);
}

void MacLoop::after(double seconds, Task task) {
  // dispatch_time counts on the monotonic clock, not wall-clock time.
  const dispatch_time_t due = dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(seconds * NSEC_PER_SEC));
  dispatch_after_f(due, dispatch_get_main_queue(), new Task(std::move(task)), runOnce);
}

void MacLoop::every(double seconds, Task task) {
  // The block keeps its own copy of the task for the life of the timer.
  NSTimer* timer = [NSTimer scheduledTimerWithTimeInterval:seconds
                                                   repeats:YES
                                                     block:^(NSTimer*) {
                                                       // A run-loop timer outside AppKit gets no pool of its own.
                                                       @autoreleasepool {
                                                         task();
                                                       }
                                                     }];
  [[NSRunLoop mainRunLoop] addTimer:timer forMode:NSRunLoopCommonModes];
}

void MacLoop::run() { CFRunLoopRun(); }

}  // namespace common
