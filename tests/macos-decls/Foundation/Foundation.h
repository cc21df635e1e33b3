/*
 * Supplies the Foundation types that Objective-C++ under ARC compiles against: text, data,
 * collections, locales, timers and notifications. The compiler relies on exact names here: array
 * and dictionary literals become the arrayWithObjects and dictionaryWithObjects calls, dict[key]
 * becomes the keyed-subscript methods, and for-in loops use fast enumeration. Renaming one breaks
 * that syntax even where no code calls it by name. Owned Core Foundation references pass to ARC
 * through CFBridgingRelease.
 */
#pragma once
// Foundation: the classes and calls the macOS layer uses, with Apple's
// nullability (everything not marked nullable is non-null).

#include <CoreFoundation/CoreFoundation.h>
#include <dispatch/dispatch.h>
#include <objc/NSObject.h>

#pragma clang assume_nonnull begin

#define nil nullptr
typedef bool BOOL;
#define YES ((BOOL)1)
#define NO ((BOOL)0)
typedef long NSInteger;
typedef unsigned long NSUInteger;
typedef double NSTimeInterval;

// Inline, as Apple's: the reference it is handed is consumed.
inline id _Nullable CFBridgingRelease(CFTypeRef CF_CONSUMED _Nullable X) { return (__bridge_transfer id)X; }

// Required of a dictionary's keys when it is written to: the key is copied on storing, so changing
// a mutable string afterwards does not disturb its entry.
@protocol NSCopying
@end

typedef struct {
  unsigned long state;
  id __unsafe_unretained _Nullable* _Nullable itemsPtr;
  // A for-in loop compares the number behind this pointer between elements and raises an exception
  // if it has changed, so a collection must not be altered while it is walked.
  unsigned long* _Nullable mutationsPtr;
  unsigned long extra[5];
} NSFastEnumerationState;

@protocol NSFastEnumeration
- (NSUInteger)countByEnumeratingWithState:(NSFastEnumerationState*)state
                                  objects:(id __unsafe_unretained _Nullable[_Nonnull])buffer
                                    count:(NSUInteger)len;
@end

@interface NSString : NSObject <NSCopying>
@property(nullable, readonly) const char* UTF8String __attribute__((objc_returns_inner_pointer));
+ (nullable instancetype)stringWithUTF8String:(const char*)nullTerminatedCString;
- (BOOL)containsString:(NSString*)str;
@end

@interface NSData : NSObject <NSCopying>
@property(readonly) NSUInteger length;
// Points into the object's own storage, so it must not outlive the NSData; the attribute makes ARC
// keep the object alive while the calling function still uses the pointer.
@property(readonly) const void* bytes __attribute__((objc_returns_inner_pointer));
@end

@interface NSError : NSObject
@end

@interface NSException : NSObject
@property(readonly, copy) NSString* name;
@property(nullable, readonly, copy) NSString* reason;
@end

@interface NSArray<ObjectType> : NSObject <NSFastEnumeration>
+ (instancetype)arrayWithObjects:(const ObjectType _Nonnull[_Nonnull])objects count:(NSUInteger)cnt;
@property(readonly) NSUInteger count;
@property(nonatomic, readonly, nullable) ObjectType firstObject;
@property(nonatomic, readonly, nullable) ObjectType lastObject;
@end

@interface NSDictionary<KeyType, ObjectType> : NSObject <NSFastEnumeration>
+ (instancetype)dictionary;
+ (instancetype)dictionaryWithObjects:(const ObjectType _Nonnull[_Nullable])objects
                              forKeys:(const KeyType<NSCopying> _Nonnull[_Nullable])keys
                                count:(NSUInteger)cnt;
- (nullable ObjectType)objectForKeyedSubscript:(KeyType)key;
@end

@interface NSMutableDictionary<KeyType, ObjectType> : NSDictionary<KeyType, ObjectType>
- (void)setObject:(nullable ObjectType)obj forKeyedSubscript:(KeyType<NSCopying>)key;
@end

typedef NSString* NSLocaleKey;
// Keys of the dictionary that componentsFromLocaleIdentifier returns: "en_US" splits into "en"
// under this one and "US" under the country code.
extern "C" const NSLocaleKey NSLocaleLanguageCode;
extern "C" const NSLocaleKey NSLocaleCountryCode;

@interface NSLocale : NSObject
@property(class, readonly, copy) NSLocale* currentLocale;
@property(readonly, copy) NSString* localeIdentifier;
+ (instancetype)localeWithLocaleIdentifier:(NSString*)ident;
+ (NSDictionary<NSString*, NSString*>*)componentsFromLocaleIdentifier:(NSString*)string;
+ (NSString*)localeIdentifierFromComponents:(NSDictionary<NSString*, NSString*>*)dict;
@end

typedef NSString* NSRunLoopMode;
extern "C" const NSRunLoopMode NSRunLoopCommonModes;

// A timer made by this method is not yet scheduled: it fires only once added to a run loop, and
// under NSRunLoopCommonModes also during event tracking, such as an open menu.
@interface NSTimer : NSObject
+ (NSTimer*)timerWithTimeInterval:(NSTimeInterval)interval repeats:(BOOL)repeats block:(void (^)(NSTimer* timer))block;
@end

@interface NSRunLoop : NSObject
@property(class, readonly, strong) NSRunLoop* mainRunLoop;
- (void)addTimer:(NSTimer*)timer forMode:(NSRunLoopMode)mode;
@end

typedef NSString* NSNotificationName;

// Passed to an observer's block. The object that addObserverForName returns is the one to hand to
// removeObserver; until then the centre keeps the block and what it captures.
@interface NSNotification : NSObject
@end

@interface NSOperationQueue : NSObject
@property(class, readonly, strong) NSOperationQueue* mainQueue;
@end

@interface NSNotificationCenter : NSObject
@property(class, readonly, strong) NSNotificationCenter* defaultCenter;
- (id<NSObject>)addObserverForName:(nullable NSNotificationName)name
                            object:(nullable id)obj
                             queue:(nullable NSOperationQueue*)queue
                        usingBlock:(void (^)(NSNotification* notification))block;
- (void)removeObserver:(id)observer;
@end

#pragma clang assume_nonnull end
