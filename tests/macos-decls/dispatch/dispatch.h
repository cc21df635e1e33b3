#pragma once
// libdispatch: the main queue and delayed work, as the macOS layer uses
// them. Compiled as Objective-C with ARC, dispatch objects are Objective-C
// objects, and the main queue has a type of its own.

#include <objc/NSObject.h>
#include <stdint.h>

#pragma clang assume_nonnull begin

typedef uint64_t dispatch_time_t;
typedef void (*dispatch_function_t)(void* _Nullable context);

@protocol OS_dispatch_object <NSObject>
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_queue_serial <OS_dispatch_queue>
@end
@protocol OS_dispatch_queue_main <OS_dispatch_queue_serial>
@end
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef NSObject<OS_dispatch_queue_main>* dispatch_queue_main_t;

#define DISPATCH_TIME_NOW (0ull)
#define NSEC_PER_SEC 1000000000ull

extern "C" {
extern struct dispatch_queue_s _dispatch_main_q;
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
void dispatch_async_f(dispatch_queue_t queue, void* _Nullable context, dispatch_function_t work);
typedef void (^dispatch_block_t)(void);
void dispatch_async(dispatch_queue_t queue, dispatch_block_t block);
void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void* _Nullable context, dispatch_function_t work);
}

// The main queue, as the documented accessor.
inline dispatch_queue_main_t dispatch_get_main_queue(void) {
  return (__bridge dispatch_queue_main_t)static_cast<void*>(&_dispatch_main_q);
}

#pragma clang assume_nonnull end
