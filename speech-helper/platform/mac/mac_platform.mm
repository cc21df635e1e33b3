// Built with ARC. Requests and tasks cross into the core as Owned holders
// that keep one retain on the Objective-C object until the core drops them.
// Every callback of the frameworks (the audio tap on the engine's thread,
// permission answers on a queue of theirs, recognition results on the
// recogniser's queue, which is the main queue unless set otherwise, the
// engine's configuration change on the main queue) brings its own
// autorelease pool, so nothing autoreleased there outlives the call. The
// core re-posts results and changes to its main loop, which is harmless
// where they already arrive on the main queue.

#include "mac_platform.h"

#import <AVFoundation/AVFoundation.h>
#import <Foundation/Foundation.h>
#import <Speech/Speech.h>

struct speech::MacSpeechPlatform::Objects {
  SFSpeechRecognizer* recognizer = nil;
  AVAudioEngine* engine = nil;
  AVAudioFormat* inputFormat = nil;  // the format the tap is asked for: the input's own
  id<NSObject> observer = nil;       // of the engine's configuration changes
};

namespace speech {

namespace {

std::string utf8(NSString* text) {
  const char* bytes = text.UTF8String;
  return bytes ? std::string(bytes) : std::string();
}

// One retain, given up when the last holder lets go.
Owned retained(id object) {
  if (!object) return {};
  return Owned((__bridge_retained void*)object, [](void* p) { CFBridgingRelease(p); });
}

SFSpeechAudioBufferRecognitionRequest* requestOf(const Owned& request) {
  return (__bridge SFSpeechAudioBufferRecognitionRequest*)request.get();
}

// The user's locale with its language and region only. The current locale
// can carry keywords (a region override such as "@rg=eszzzz"); a recogniser
// made for such a locale says it is available, yet every task of it fails.
NSLocale* dictationLocale() {
  NSDictionary<NSString*, NSString*>* parts = [NSLocale componentsFromLocaleIdentifier:NSLocale.currentLocale.localeIdentifier];
  NSMutableDictionary<NSString*, NSString*>* kept = [NSMutableDictionary dictionary];
  for (NSString* key in @[ NSLocaleLanguageCode, NSLocaleCountryCode ])
    if (NSString* value = parts[key]) kept[key] = value;
  return [NSLocale localeWithLocaleIdentifier:[NSLocale localeIdentifierFromComponents:kept]];
}

}  // namespace

MacSpeechPlatform::MacSpeechPlatform() : objects_(std::make_unique<Objects>()) {}
MacSpeechPlatform::~MacSpeechPlatform() = default;

std::string MacSpeechPlatform::currentLocaleIdentifier() { return utf8(dictationLocale().localeIdentifier); }

// The locale the host chose ("de_DE"), or the user's own.
bool MacSpeechPlatform::createRecognizer(const std::string& locale) {
  NSString* chosen = locale.empty() ? nil : [NSString stringWithUTF8String:locale.c_str()];
  NSLocale* dictation = chosen ? [NSLocale localeWithLocaleIdentifier:chosen] : dictationLocale();
  objects_->recognizer = [[SFSpeechRecognizer alloc] initWithLocale:dictation];
  return objects_->recognizer != nil;
}

bool MacSpeechPlatform::recognizerIsAvailable() { return objects_->recognizer.isAvailable; }
bool MacSpeechPlatform::recognizerSupportsOnDevice() { return objects_->recognizer.supportsOnDeviceRecognition; }
std::string MacSpeechPlatform::recognizerLocaleIdentifier() { return utf8(objects_->recognizer.locale.localeIdentifier); }

int MacSpeechPlatform::speechAuthorizationStatus() { return static_cast<int>([SFSpeechRecognizer authorizationStatus]); }

void MacSpeechPlatform::requestSpeechAuthorization(std::function<void(int)> callback) {
  [SFSpeechRecognizer requestAuthorization:^(SFSpeechRecognizerAuthorizationStatus status) {
    @autoreleasepool {
      callback(static_cast<int>(status));
    }
  }];
}

int MacSpeechPlatform::microphoneAuthorizationStatus() {
  return static_cast<int>([AVCaptureDevice authorizationStatusForMediaType:AVMediaTypeAudio]);
}

void MacSpeechPlatform::requestMicrophoneAccess(std::function<void(bool)> callback) {
  [AVCaptureDevice requestAccessForMediaType:AVMediaTypeAudio
                           completionHandler:^(BOOL granted) {
                             @autoreleasepool {
                               callback(granted == YES);
                             }
                           }];
}

void MacSpeechPlatform::createEngine() { objects_->engine = [[AVAudioEngine alloc] init]; }

AudioFormat MacSpeechPlatform::inputFormat(std::uint32_t bus) {
  objects_->inputFormat = [objects_->engine.inputNode outputFormatForBus:bus];
  return {objects_->inputFormat.sampleRate, objects_->inputFormat.channelCount};
}

void MacSpeechPlatform::installTap(std::uint32_t bus, std::uint32_t frames, const AudioFormat&, TapBlock block) {
  // The block owns its copy of the tap block; the buffer is lent for the call only.
  [objects_->engine.inputNode installTapOnBus:bus
                                   bufferSize:frames
                                       format:objects_->inputFormat
                                        block:^(AVAudioPCMBuffer* buffer, AVAudioTime*) {
                                          @autoreleasepool {
                                            block((__bridge const void*)buffer);
                                          }
                                        }];
}

void MacSpeechPlatform::removeTap(std::uint32_t bus) { [objects_->engine.inputNode removeTapOnBus:bus]; }

void MacSpeechPlatform::prepareEngine() { [objects_->engine prepare]; }

bool MacSpeechPlatform::startEngine() {
  NSError* error = nil;
  return [objects_->engine startAndReturnError:&error] == YES;
}

void MacSpeechPlatform::stopEngine() { [objects_->engine stop]; }

// A headset connected or removed, or another default input chosen: the
// engine stops and uninitialises itself, and posts this. It is not released
// here (Apple's note on the notification): the core taps the input again in
// its new format and starts the same engine. A format without channels or
// rate is the input gone.
void MacSpeechPlatform::onInputChange(InputChangeHandler handler) {
  Objects* objects = objects_.get();
  if (objects->observer) [NSNotificationCenter.defaultCenter removeObserver:objects->observer];
  objects->observer =
      [NSNotificationCenter.defaultCenter addObserverForName:AVAudioEngineConfigurationChangeNotification
                                                      object:objects->engine
                                                       queue:NSOperationQueue.mainQueue
                                                  usingBlock:^(NSNotification*) {
                                                    @autoreleasepool {
                                                      objects->inputFormat = [objects->engine.inputNode outputFormatForBus:0];
                                                      handler(AudioFormat{objects->inputFormat.sampleRate,
                                                                          objects->inputFormat.channelCount});
                                                    }
                                                  }];
}

Owned MacSpeechPlatform::createRequest(bool requiresOnDevice, bool reportsPartialResults) {
  SFSpeechAudioBufferRecognitionRequest* request = [[SFSpeechAudioBufferRecognitionRequest alloc] init];
  request.requiresOnDeviceRecognition = requiresOnDevice;
  request.shouldReportPartialResults = reportsPartialResults;
  return retained(request);
}

void MacSpeechPlatform::appendAudio(const Owned& request, AudioBuffer buffer) {
  [requestOf(request) appendAudioPCMBuffer:(__bridge AVAudioPCMBuffer*)buffer];
}

void MacSpeechPlatform::endAudio(const Owned& request) { [requestOf(request) endAudio]; }

namespace {

// The best transcription's text and where its segments lie in the request's
// audio, from which the core tells a transcription that began again after a
// pause from a revision of the same words.
RecognitionResult resultOf(SFSpeechRecognitionResult* result) {
  SFTranscription* best = result.bestTranscription;
  RecognitionResult words{.text = utf8(best.formattedString), .isFinal = result.isFinal == YES};
  SFTranscriptionSegment* first = best.segments.firstObject;
  SFTranscriptionSegment* last = best.segments.lastObject;
  if (first && last) {
    words.firstSegmentStart = first.timestamp;
    words.lastSegmentEnd = last.timestamp + last.duration;
  }
  return words;
}

}  // namespace

Owned MacSpeechPlatform::createTask(const Owned& request, ResultHandler handler) {
  SFSpeechRecognitionTask* task =
      [objects_->recognizer recognitionTaskWithRequest:requestOf(request)
                                         resultHandler:^(SFSpeechRecognitionResult* result, NSError* error) {
                                           @autoreleasepool {
                                             std::optional<RecognitionResult> words;
                                             if (result) words = resultOf(result);
                                             handler(std::move(words), error != nil);
                                           }
                                         }];
  return retained(task);
}

// The input node's buffers are 32-bit float, one array per channel.
SpeechPlatform::Power MacSpeechPlatform::measure(AudioBuffer buffer) {
  AVAudioPCMBuffer* pcm = (__bridge AVAudioPCMBuffer*)buffer;
  float* const* channels = pcm.floatChannelData;
  if (!channels) return {};
  const AVAudioFrameCount frames = pcm.frameLength;
  const AVAudioChannelCount count = pcm.format.channelCount;
  double sum = 0;
  for (AVAudioChannelCount c = 0; c < count; ++c)
    for (AVAudioFrameCount f = 0; f < frames; ++f) sum += static_cast<double>(channels[c][f]) * channels[c][f];
  return {sum, static_cast<std::size_t>(frames) * count};
}

void MacSpeechPlatform::cancelTask(const Owned& task) {
  [(__bridge SFSpeechRecognitionTask*)task.get() cancel];
}

}  // namespace speech
