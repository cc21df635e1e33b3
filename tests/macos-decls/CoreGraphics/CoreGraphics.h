/*
 * Declares the CoreGraphics calls for watching, changing and posting keyboard events. A tap is
 * created with a mask and a callback, and its port becomes a run loop source, through which the
 * events reach the callback. The callback reads fields and flags from the event and returns what
 * should go on. Posting is the opposite path: create a keyboard event, set its flags, post it.
 */
#pragma once
// CoreGraphics event services: the tap, event fields, key state, posting.

#include <CoreFoundation/CoreFoundation.h>

#pragma clang assume_nonnull begin

typedef struct CF_BRIDGED_TYPE(id) __CGEvent* CGEventRef;
typedef struct __CGEventTapProxy* CGEventTapProxy;
typedef struct CF_BRIDGED_TYPE(id) __CGEventSource* CGEventSourceRef;
typedef UInt16 CGKeyCode;
// One bit per event type, at the type's number: key down, key up and flags changed give 1<<10 |
// 1<<11 | 1<<12 = 0x1C00.
typedef uint64_t CGEventMask;

// CF_OPTIONS in C++: the integer type, and its flags as constants of it, so
// that an OR of flags or a raw value is a CGEventFlags, as in the SDK.
typedef uint64_t CGEventFlags;
enum : CGEventFlags {
  kCGEventFlagMaskAlphaShift = 0x00010000,
  kCGEventFlagMaskShift = 0x00020000,
  kCGEventFlagMaskControl = 0x00040000,
  kCGEventFlagMaskAlternate = 0x00080000,
  kCGEventFlagMaskCommand = 0x00100000,
};

typedef enum : uint32_t {
  kCGEventKeyDown = 10,
  kCGEventKeyUp = 11,
  kCGEventFlagsChanged = 12,
  // The two disabled types reach the callback without being in the mask; their values are far too
  // large to be shift counts for its 64 bits. The tap then stays off until CGEventTapEnable turns
  // it on again.
  kCGEventTapDisabledByTimeout = 0xFFFFFFFE,
  kCGEventTapDisabledByUserInput = 0xFFFFFFFF,
} CGEventType;

typedef enum : uint32_t { kCGHIDEventTap = 0, kCGSessionEventTap = 1, kCGAnnotatedSessionEventTap = 2 } CGEventTapLocation;
typedef enum : uint32_t { kCGHeadInsertEventTap = 0, kCGTailAppendEventTap = 1 } CGEventTapPlacement;
typedef enum : uint32_t { kCGEventTapOptionDefault = 0, kCGEventTapOptionListenOnly = 1 } CGEventTapOptions;
typedef enum : uint32_t { kCGKeyboardEventKeycode = 9, kCGEventSourceUnixProcessID = 41 } CGEventField;
typedef enum : int32_t {
  kCGEventSourceStatePrivate = -1,
  kCGEventSourceStateCombinedSessionState = 0,
  kCGEventSourceStateHIDSystemState = 1,
} CGEventSourceStateID;

// In a default tap, returning null drops the event and returning the event passes it on; a
// listen-only tap can't alter the stream.
typedef CGEventRef _Nullable (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type, CGEventRef event,
                                                   void* _Nullable userInfo);

extern "C" {
CFMachPortRef _Nullable CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place, CGEventTapOptions options,
                                         CGEventMask eventsOfInterest, CGEventTapCallBack callback,
                                         void* _Nullable userInfo) CF_RETURNS_RETAINED;
void CGEventTapEnable(CFMachPortRef tap, bool enable);
int64_t CGEventGetIntegerValueField(CGEventRef _Nullable event, CGEventField field);
CGEventFlags CGEventGetFlags(CGEventRef _Nullable event);
void CGEventSetFlags(CGEventRef _Nullable event, CGEventFlags flags);
bool CGEventSourceKeyState(CGEventSourceStateID stateID, CGKeyCode key);
CGEventRef _Nullable CGEventCreateKeyboardEvent(CGEventSourceRef _Nullable source, CGKeyCode virtualKey, bool keyDown)
    CF_RETURNS_RETAINED;
void CGEventPost(CGEventTapLocation tap, CGEventRef _Nullable event);
}

#pragma clang assume_nonnull end
