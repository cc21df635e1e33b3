/*
 * Declares the path from the shared workspace to the frontmost application's pid.
 */
#pragma once
// AppKit: the workspace's frontmost application.

#include <Foundation/Foundation.h>
#include <sys/types.h>

#pragma clang assume_nonnull begin

@interface NSRunningApplication : NSObject
@property(readonly) pid_t processIdentifier;
@end

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
// Nil when there is none, and a pid read through nil is 0.
@property(readonly, strong, nullable) NSRunningApplication* frontmostApplication;
@end

#pragma clang assume_nonnull end
