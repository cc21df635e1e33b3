// Built with ARC. Core Foundation objects that a call hands over owned
// (application elements, copied attribute values, created events) are put in
// an Owned holder that releases them when the last user lets go.

#include "mac_platform.h"

#import <AppKit/AppKit.h>
#import <ApplicationServices/ApplicationServices.h>
#import <Carbon/Carbon.h>
#import <CoreGraphics/CoreGraphics.h>

namespace input {

namespace {

// Takes over one reference to a Core Foundation object (none: empty).
Owned adopt(CFTypeRef object) {
  if (!object) return {};
  return Owned(object, [](const void* p) { CFRelease(p); });
}

CGEventRef eventOf(const void* event) { return static_cast<CGEventRef>(const_cast<void*>(event)); }
CGEventRef eventOf(const Owned& event) { return eventOf(event.get()); }
AXUIElementRef elementOf(const Owned& element) { return static_cast<AXUIElementRef>(element.get()); }

// The tap's callback: the receiver decides; passing returns the event unchanged.
// Core Foundation runs it with no autorelease pool of its own, so it brings one.
CGEventRef tapCallback(CGEventTapProxy, CGEventType type, CGEventRef event, void* receiver) {
  @autoreleasepool {
    return static_cast<TapReceiver*>(receiver)->onKey(static_cast<std::uint32_t>(type), event) ? event : nullptr;
  }
}

}  // namespace

bool MacInputPlatform::createTap(std::uint64_t mask, TapReceiver& receiver) {
  // The receiver rides as the tap's user pointer instead of a global.
  CFMachPortRef tap = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionDefault,
                                       static_cast<CGEventMask>(mask), tapCallback, &receiver);
  if (!tap) return false;
  CFRunLoopSourceRef source = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, tap, 0);
  if (!source) {  // a tap that never runs is no tap
    CFRelease(tap);
    return false;
  }
  CFRunLoopAddSource(CFRunLoopGetMain(), source, kCFRunLoopCommonModes);
  tap_ = tap;  // the tap and its source are held until the process ends
  return true;
}

void MacInputPlatform::enableTap() { CGEventTapEnable(static_cast<CFMachPortRef>(tap_), true); }

std::uint16_t MacInputPlatform::keyCode(KeyEvent event) {
  return static_cast<std::uint16_t>(CGEventGetIntegerValueField(eventOf(event), kCGKeyboardEventKeycode));
}

std::uint64_t MacInputPlatform::flags(KeyEvent event) { return CGEventGetFlags(eventOf(event)); }

// A posted event carries the pid of the process that posted it, and the
// helper's paste passes through the session's taps, this one included.
bool MacInputPlatform::isOwnEvent(KeyEvent event) {
  return CGEventGetIntegerValueField(eventOf(event), kCGEventSourceUnixProcessID) == self_;
}

bool MacInputPlatform::keyIsDown(KeyState state, std::uint16_t code) {
  return CGEventSourceKeyState(static_cast<CGEventSourceStateID>(state), code);
}

std::optional<std::int32_t> MacInputPlatform::frontmostPid() {
  NSRunningApplication* app = [[NSWorkspace sharedWorkspace] frontmostApplication];
  if (!app) return std::nullopt;
  return app.processIdentifier;
}

bool MacInputPlatform::isTrusted() { return AXIsProcessTrusted(); }

Owned MacInputPlatform::createApplicationElement(std::int32_t pid) { return adopt(AXUIElementCreateApplication(pid)); }

void MacInputPlatform::setMessagingTimeout(const Owned& element, float seconds) {
  (void)AXUIElementSetMessagingTimeout(elementOf(element), seconds);
}

Owned MacInputPlatform::copyAttribute(const Owned& element, std::string_view attribute) {
  CFStringRef name = CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(attribute.data()),
                                             static_cast<CFIndex>(attribute.size()), kCFStringEncodingUTF8, false);
  if (!name) return {};
  CFTypeRef value = nullptr;
  const AXError error = AXUIElementCopyAttributeValue(elementOf(element), name, &value);
  CFRelease(name);
  Owned owned = adopt(value);  // released on every path, also after an error
  if (error != kAXErrorSuccess) return {};
  return owned;
}

// Core Foundation must never be handed NULL: an empty holder is no element.
bool MacInputPlatform::isElement(const Owned& value) {
  return value && CFGetTypeID(value.get()) == AXUIElementGetTypeID();
}

bool MacInputPlatform::sameElement(const Owned& a, const Owned& b) { return a && b && CFEqual(a.get(), b.get()); }

// The layout in use, key by key: the character each code types with no
// modifier and no dead key, as UCKeyTranslate gives it. The "⌘ QWERTY"
// variants (an input source ID ending in QWERTYCMD) keep QWERTY's keys for
// Command shortcuts.
std::optional<InputPlatform::KeyboardLayout> MacInputPlatform::keyboardLayout() {
  TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
  if (!source) return std::nullopt;
  std::optional<KeyboardLayout> layout;
  NSData* data = (__bridge NSData*)TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData);
  NSString* identifier = (__bridge NSString*)TISGetInputSourceProperty(source, kTISPropertyInputSourceID);
  if (data && data.length > 0) {
    layout.emplace();
    layout->commandQwerty = identifier && [identifier containsString:@"QWERTYCMD"];
    const auto* keys = static_cast<const UCKeyboardLayout*>(data.bytes);
    const UInt8 keyboardType = LMGetKbdType();
    for (UInt16 code = 0; code < layout->characters.size(); ++code) {
      UInt32 deadKeys = 0;
      UniChar typed[4];
      UniCharCount length = 0;
      if (UCKeyTranslate(keys, code, kUCKeyActionDown, 0, keyboardType, kUCKeyTranslateNoDeadKeysMask, &deadKeys, 4, &length,
                         typed) == noErr &&
          length == 1)
        layout->characters[code] = typed[0];
    }
  }
  CFRelease(source);
  return layout;
}

Owned MacInputPlatform::createKeyboardEvent(std::uint16_t code, bool keyDown) {
  return adopt(CGEventCreateKeyboardEvent(nullptr, static_cast<CGKeyCode>(code), keyDown));
}

void MacInputPlatform::setFlags(const Owned& event, std::uint64_t flags) {
  CGEventSetFlags(eventOf(event), static_cast<CGEventFlags>(flags));
}

void MacInputPlatform::postAtHid(const Owned& event) { CGEventPost(kCGHIDEventTap, eventOf(event)); }

}  // namespace input
