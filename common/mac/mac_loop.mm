// Built with ARC. Tasks travel to the main queue as heap copies owned by the
// queue's context pointer, so no Objective-C object outlives its block.

#include "mac_loop.h"

#import <CoreFoundation/CoreFoundation.h>
#import <Foundation/Foundation.h>
#include <dispatch/dispatch.h>

#include <memory>

namespace common {

namespace {

// The main queue gives the work it runs no autorelease pool: each task brings its own.
void runOnce(void* context) {
  @autoreleasepool {
    std::unique_ptr<MainLoop::Task> task(static_cast<MainLoop::Task*>(context));
    (*task)();
  }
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
  // The block keeps its own copy of the task for the life of the timer. The
  // timer is made unscheduled and added to the main run loop in the common
  // modes. A run loop's methods belong to its own thread: this is called on
  // the main thread (both helpers arm their timers at start-up, there).
  NSTimer* timer = [NSTimer timerWithTimeInterval:seconds
                                          repeats:YES
                                            block:^(NSTimer*) {
                                              // A run-loop timer outside AppKit gets no pool of its own.
                                              @autoreleasepool {
                                                task();
                                              }
                                            }];
  [[NSRunLoop mainRunLoop] addTimer:timer forMode:NSRunLoopCommonModes];
}

void MacLoop::run() {
  // CFRunLoopRun returns once the run loop has no source or timer left; the
  // main queue's blocks are not documented as one. A timer of the loop's own
  // keeps it running until the process ends (a one-shot mode waiting for a
  // permission answer has nothing else).
  NSTimer* keepAlive = [NSTimer timerWithTimeInterval:1.0e9 repeats:YES block:^(NSTimer*) {}];
  [[NSRunLoop mainRunLoop] addTimer:keepAlive forMode:NSRunLoopCommonModes];
  CFRunLoopRun();
}

}  // namespace common
