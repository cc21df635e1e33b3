/*
 * Declares the accessibility calls that read an attribute from another process: check trust, make
 * an element for its pid, bound the wait with a timeout, then copy the value. The ownership
 * attributes tell ARC that created and copied references belong to the caller.
 */
#pragma once
// Accessibility: trust, application elements and their attributes.

#include <CoreGraphics/CoreGraphics.h>
#include <sys/types.h>

#pragma clang assume_nonnull begin

typedef const struct CF_BRIDGED_TYPE(id) __AXUIElement* AXUIElementRef;

// Apple's documented error codes.
typedef enum : int32_t {
  kAXErrorSuccess = 0,
  kAXErrorFailure = -25200,
  kAXErrorIllegalArgument = -25201,
  kAXErrorInvalidUIElement = -25202,
  kAXErrorInvalidUIElementObserver = -25203,
  kAXErrorCannotComplete = -25204,
  kAXErrorAttributeUnsupported = -25205,
  kAXErrorActionUnsupported = -25206,
  kAXErrorNotificationUnsupported = -25207,
  kAXErrorNotImplemented = -25208,
  kAXErrorNotificationAlreadyRegistered = -25209,
  kAXErrorNotificationNotRegistered = -25210,
  kAXErrorAPIDisabled = -25211,
  kAXErrorNoValue = -25212,
  kAXErrorParameterizedAttributeUnsupported = -25213,
  kAXErrorNotEnoughPrecision = -25214,
} AXError;

extern "C" {
Boolean AXIsProcessTrusted(void);
AXUIElementRef CF_RETURNS_RETAINED AXUIElementCreateApplication(pid_t pid);
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds);
// The result has the general type CFTypeRef because it depends on the attribute; compare
// CFGetTypeID with AXUIElementGetTypeID before casting it to an element.
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute,
                                      CFTypeRef _Nullable* _Nonnull CF_RETURNS_RETAINED value);
CFTypeID AXUIElementGetTypeID(void);
}

#pragma clang assume_nonnull end
