/*
 * Types for turning captured audio into text. Once authorization is granted, a recogniser made for
 * a locale, which may come back nil, takes a request and returns a task. PCM buffers are appended
 * to the request as they arrive, and endAudio marks that no more will come. The result handler may
 * be called repeatedly, and its result and error can each be null, so both need a check.
 */
#pragma once
// Speech: the recogniser, buffer-fed requests, tasks and their results.
// Everything not marked nullable is non-null.

#include <AVFoundation/AVFoundation.h>

#pragma clang assume_nonnull begin

// Denied is 1 and Restricted 2 here, the reverse of AVAuthorizationStatus, so a raw number must
// not be carried from one enum to the other.
typedef enum : NSInteger {
  SFSpeechRecognizerAuthorizationStatusNotDetermined = 0,
  SFSpeechRecognizerAuthorizationStatusDenied = 1,
  SFSpeechRecognizerAuthorizationStatusRestricted = 2,
  SFSpeechRecognizerAuthorizationStatusAuthorized = 3,
} SFSpeechRecognizerAuthorizationStatus;

@interface SFTranscriptionSegment : NSObject
@property(nonatomic, readonly) NSTimeInterval timestamp;
// In seconds, like timestamp, which counts from the start of the audio: a segment at 1.2 with a
// duration of 0.3 ends at 1.5.
@property(nonatomic, readonly) NSTimeInterval duration;
@property(nonatomic, readonly) float confidence;
@end

@interface SFSpeechRecognitionMetadata : NSObject
@end

@interface SFTranscription : NSObject
@property(nonatomic, readonly, copy) NSString* formattedString;
@property(nonatomic, readonly, copy) NSArray<SFTranscriptionSegment*>* segments;
@end

@interface SFSpeechRecognitionResult : NSObject
@property(nonatomic, readonly, copy) SFTranscription* bestTranscription;
@property(nonatomic, readonly, getter=isFinal) BOOL final;
@property(nonatomic, readonly, nullable) SFSpeechRecognitionMetadata* speechRecognitionMetadata;
@end

@interface SFSpeechRecognitionRequest : NSObject
@property(nonatomic) BOOL shouldReportPartialResults;
// Takes effect only where the recogniser's supportsOnDeviceRecognition is YES.
@property(nonatomic) BOOL requiresOnDeviceRecognition;
@end

@interface SFSpeechAudioBufferRecognitionRequest : SFSpeechRecognitionRequest
- (void)appendAudioPCMBuffer:(AVAudioPCMBuffer*)audioPCMBuffer;
- (void)endAudio;
@end

@interface SFSpeechRecognitionTask : NSObject
- (void)cancel;
@end

@interface SFSpeechRecognizer : NSObject
+ (SFSpeechRecognizerAuthorizationStatus)authorizationStatus;
+ (void)requestAuthorization:(void (^)(SFSpeechRecognizerAuthorizationStatus status))handler;
- (nullable instancetype)initWithLocale:(NSLocale*)locale;
// Can change during the recogniser's life, so an earlier YES does not vouch for a later task.
@property(nonatomic, readonly, getter=isAvailable) BOOL available;
@property(nonatomic) BOOL supportsOnDeviceRecognition;
@property(nonatomic, readonly, copy) NSLocale* locale;
- (SFSpeechRecognitionTask*)recognitionTaskWithRequest:(SFSpeechRecognitionRequest*)request
                                         resultHandler:(void (^)(SFSpeechRecognitionResult* _Nullable result,
                                                                 NSError* _Nullable error))resultHandler;
@end

#pragma clang assume_nonnull end
