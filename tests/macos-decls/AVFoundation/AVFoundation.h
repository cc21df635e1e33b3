/*
 * Gives the compiler the types for recording from the microphone. An engine hands out its input
 * node, and a tap block installed on one of that node's buses is called with PCM buffers once the
 * engine has started. Permission is asked separately, by media type, and the answer arrives in a
 * completion handler. A change in the audio hardware's format is announced by a notification, by
 * which time the engine has stopped and needs starting again.
 */
#pragma once
// AVFoundation: the audio engine's input node and tap, its configuration
// changes, capture authorization. Everything not marked nullable is non-null.

#include <Foundation/Foundation.h>

#pragma clang assume_nonnull begin

typedef NSUInteger AVAudioNodeBus;
typedef uint32_t AVAudioFrameCount;
typedef uint32_t AVAudioChannelCount;

@interface AVAudioFormat : NSObject
- (nullable instancetype)initStandardFormatWithSampleRate:(double)sampleRate channels:(AVAudioChannelCount)channels;
@property(nonatomic, readonly) double sampleRate;
@property(nonatomic, readonly) AVAudioChannelCount channelCount;
@end

@interface AVAudioTime : NSObject
@end

@interface AVAudioBuffer : NSObject
@property(nonatomic, readonly) AVAudioFormat* format;
@end

@interface AVAudioPCMBuffer : AVAudioBuffer
@property(nonatomic, readonly) float* const _Nonnull* _Nullable floatChannelData;
// Valid frames in each channel, not samples over all channels: 1600 at a sampleRate of 16000 last
// 0.1 s, whatever the channelCount.
@property(nonatomic) AVAudioFrameCount frameLength;
@end

typedef void (^AVAudioNodeTapBlock)(AVAudioPCMBuffer* buffer, AVAudioTime* when);

// A bus holds one tap at a time, so removeTapOnBus must come before a second install. The block
// may run off the main thread.
@interface AVAudioNode : NSObject
- (AVAudioFormat*)outputFormatForBus:(AVAudioNodeBus)bus;
- (AVAudioFormat*)inputFormatForBus:(AVAudioNodeBus)bus;
- (void)installTapOnBus:(AVAudioNodeBus)bus
             bufferSize:(AVAudioFrameCount)bufferSize
                 format:(AVAudioFormat* _Nullable)format
                  block:(AVAudioNodeTapBlock)tapBlock;
- (void)removeTapOnBus:(AVAudioNodeBus)bus;
@end

@interface AVAudioIONode : AVAudioNode
@end

@interface AVAudioInputNode : AVAudioIONode
@end

@interface AVAudioEngine : NSObject
@property(readonly, nonatomic) AVAudioInputNode* inputNode;
- (void)prepare;
- (BOOL)startAndReturnError:(NSError* _Nullable* _Nullable)outError;
- (void)stop;
@end

extern "C" const NSNotificationName AVAudioEngineConfigurationChangeNotification;

typedef NSString* AVMediaType;
extern "C" const AVMediaType AVMediaTypeAudio;

typedef enum : NSInteger {
  AVAuthorizationStatusNotDetermined = 0,
  AVAuthorizationStatusRestricted = 1,
  AVAuthorizationStatusDenied = 2,
  AVAuthorizationStatusAuthorized = 3,
} AVAuthorizationStatus;

@interface AVCaptureDevice : NSObject
+ (AVAuthorizationStatus)authorizationStatusForMediaType:(AVMediaType)mediaType;
+ (void)requestAccessForMediaType:(AVMediaType)mediaType completionHandler:(void (^)(BOOL granted))handler;
@end

#pragma clang assume_nonnull end
