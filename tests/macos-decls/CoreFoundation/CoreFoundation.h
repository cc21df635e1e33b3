/*
 * Declares the Core Foundation base that the other framework headers build on: fixed-width types,
 * bridged reference types, and a few string and run loop calls. The attributes carry the ownership
 * and bridging rules that Clang checks, so dropping one changes what ARC accepts or releases.
 */
#pragma once
// Core Foundation: the types and calls the macOS layer uses, with Apple's
// bridging attributes (each type names the Objective-C class it bridges to)
// and nullability (everything not marked nullable is non-null).

#include <stdbool.h>
#include <stdint.h>

#pragma clang assume_nonnull begin

typedef unsigned char UInt8;
typedef unsigned short UInt16;
typedef unsigned int UInt32;
typedef uint64_t UInt64;
// An unsigned char, distinct from bool: a value such as 256 stored in it becomes 0, not true.
typedef unsigned char Boolean;
typedef signed long CFIndex;
typedef unsigned long CFTypeID;
typedef UInt32 CFStringEncoding;
typedef double CFTimeInterval;

// With a class name, Clang checks bridge casts against that class; with id, it accepts a cast to
// any object type.
#define CF_BRIDGED_TYPE(T) __attribute__((objc_bridge(T)))
#define CF_BRIDGED_MUTABLE_TYPE(T) __attribute__((objc_bridge_mutable(T)))
#define CF_CONSUMED __attribute__((cf_consumed))
#define CF_RETURNS_RETAINED __attribute__((cf_returns_retained))

typedef const CF_BRIDGED_TYPE(id) void* CFTypeRef;
typedef const struct CF_BRIDGED_TYPE(id) __CFAllocator* CFAllocatorRef;
typedef const struct CF_BRIDGED_TYPE(NSString) __CFString* CFStringRef;
typedef struct CF_BRIDGED_MUTABLE_TYPE(NSMachPort) __CFMachPort* CFMachPortRef;
typedef struct CF_BRIDGED_MUTABLE_TYPE(id) __CFRunLoop* CFRunLoopRef;
typedef struct CF_BRIDGED_MUTABLE_TYPE(id) __CFRunLoopSource* CFRunLoopSourceRef;

enum { kCFStringEncodingUTF8 = 0x08000100 };

extern "C" {
extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFStringRef kCFRunLoopCommonModes;

void CFRelease(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2);
// The length is in bytes, not characters: "é" in UTF-8 needs 2. Null means the bytes didn't form a
// string, and a non-null result is the caller's to release.
CFStringRef _Nullable CFStringCreateWithBytes(CFAllocatorRef _Nullable alloc, const UInt8* bytes, CFIndex numBytes,
                                              CFStringEncoding encoding, Boolean isExternalRepresentation);

CFRunLoopSourceRef _Nullable CFMachPortCreateRunLoopSource(CFAllocatorRef _Nullable allocator, CFMachPortRef port,
                                                           CFIndex order);
CFRunLoopRef CFRunLoopGetMain(void);
void CFRunLoopAddSource(CFRunLoopRef rl, CFRunLoopSourceRef source, CFStringRef mode);
void CFRunLoopRun(void);
}

#pragma clang assume_nonnull end
