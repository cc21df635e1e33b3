/*
 * Lets code ask which character a key types in the current layout. The input source is copied, its
 * Unicode layout data is read as a property, and the bytes of that data go to UCKeyTranslate with
 * a key code, modifiers and the keyboard type.
 */
#pragma once
// Carbon's Text Input Sources and Unicode key layouts: the keyboard layout
// in use, and the character each of its keys types (UCKeyTranslate).

#include <CoreFoundation/CoreFoundation.h>

#pragma clang assume_nonnull begin

typedef int32_t SInt32;
typedef SInt32 OSStatus;
typedef UInt32 OptionBits;
typedef UInt16 UniChar;
typedef unsigned long UniCharCount;
typedef struct UCKeyboardLayout UCKeyboardLayout;
typedef struct CF_BRIDGED_TYPE(id) __TISInputSource* TISInputSourceRef;

enum { noErr = 0 };
enum { kUCKeyActionDown = 0, kUCKeyActionUp = 1, kUCKeyActionAutoKey = 2, kUCKeyActionDisplay = 3 };
enum { kUCKeyTranslateNoDeadKeysBit = 0 };
// The bit's number is 0, so the mask is 1; it is the mask, not the bit number, that goes into
// keyTranslateOptions.
enum { kUCKeyTranslateNoDeadKeysMask = 1UL << kUCKeyTranslateNoDeadKeysBit };

extern "C" {
extern const CFStringRef kTISPropertyUnicodeKeyLayoutData;
extern const CFStringRef kTISPropertyInputSourceID;

// The caller owns this result and must release it, whereas what TISGetInputSourceProperty returns
// is borrowed from the source.
TISInputSourceRef _Nullable CF_RETURNS_RETAINED TISCopyCurrentKeyboardLayoutInputSource(void);
void* _Nullable TISGetInputSourceProperty(TISInputSourceRef inputSource, CFStringRef propertyKey);
UInt8 LMGetKbdType(void);
OSStatus UCKeyTranslate(const UCKeyboardLayout* keyLayoutPtr, UInt16 virtualKeyCode, UInt16 keyAction, UInt32 modifierKeyState,
                        UInt32 keyboardType, OptionBits keyTranslateOptions, UInt32* deadKeyState, UniCharCount maxStringLength,
                        UniCharCount* actualStringLength, UniChar unicodeString[_Nonnull]);
}

#pragma clang assume_nonnull end
