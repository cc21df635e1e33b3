#pragma once
// Accessibility: trust, application elements and their attributes.

#include <CoreGraphics/CoreGraphics.h>

typedef const struct __AXUIElement* AXUIElementRef;
typedef int32_t AXError;
enum { kAXErrorSuccess = 0 };

extern "C" {
Boolean AXIsProcessTrusted(void);
AXUIElementRef AXUIElementCreateApplication(int pid);
AXError AXUIElementSetMessagingTimeout(AXUIElementRef element, float timeoutInSeconds);
AXError AXUIElementCopyAttributeValue(AXUIElementRef element, CFStringRef attribute, CFTypeRef* value);
CFTypeID AXUIElementGetTypeID(void);
}
