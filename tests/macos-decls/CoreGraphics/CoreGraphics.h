#pragma once
// CoreGraphics event services: the tap, event fields, key state, posting.

#include <CoreFoundation/CoreFoundation.h>

typedef struct __CGEvent* CGEventRef;
typedef struct __CGEventTapProxy* CGEventTapProxy;
typedef struct __CGEventSource* CGEventSourceRef;
typedef UInt16 CGKeyCode;
typedef uint64_t CGEventMask;
typedef uint64_t CGEventFlags;

typedef enum : uint32_t {
  kCGEventKeyDown = 10,
  kCGEventKeyUp = 11,
  kCGEventFlagsChanged = 12,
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

typedef CGEventRef (*CGEventTapCallBack)(CGEventTapProxy proxy, CGEventType type, CGEventRef event, void* userInfo);

extern "C" {
CFMachPortRef CGEventTapCreate(CGEventTapLocation tap, CGEventTapPlacement place, CGEventTapOptions options,
                               CGEventMask eventsOfInterest, CGEventTapCallBack callback, void* userInfo);
void CGEventTapEnable(CFMachPortRef tap, bool enable);
int64_t CGEventGetIntegerValueField(CGEventRef event, CGEventField field);
CGEventFlags CGEventGetFlags(CGEventRef event);
void CGEventSetFlags(CGEventRef event, CGEventFlags flags);
bool CGEventSourceKeyState(CGEventSourceStateID stateID, CGKeyCode key);
CGEventRef CGEventCreateKeyboardEvent(CGEventSourceRef source, CGKeyCode virtualKey, bool keyDown);
void CGEventPost(CGEventTapLocation tap, CGEventRef event);
}
