#pragma once
// AppKit: the workspace's frontmost application.

#include <Foundation/Foundation.h>

@interface NSRunningApplication : NSObject
@property(readonly) int processIdentifier;
@end

@interface NSWorkspace : NSObject
@property(class, readonly, strong) NSWorkspace* sharedWorkspace;
@property(readonly, strong) NSRunningApplication* frontmostApplication;
@end
