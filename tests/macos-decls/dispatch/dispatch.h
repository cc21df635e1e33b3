#pragma once
// libdispatch: the main queue and delayed work, as the macOS layer uses them.

#include <stdint.h>

typedef uint64_t dispatch_time_t;
typedef void (*dispatch_function_t)(void* context);
typedef struct dispatch_queue_s* dispatch_queue_t;

#define DISPATCH_TIME_NOW (0ull)
#define NSEC_PER_SEC 1000000000ull

extern "C" {
extern struct dispatch_queue_s _dispatch_main_q;
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void* context, dispatch_function_t work);
}

// The main queue, as the documented accessor.
inline dispatch_queue_t dispatch_get_main_queue(void) { return &_dispatch_main_q; }
