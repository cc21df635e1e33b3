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

#include <algorithm>
#include <vector>

#import <AVFoundation/AVFoundation.h>
#import <Foundation/Foundation.h>
#import <Speech/Speech.h>

struct speech::MacSpeechPlatform::Objects {
  SFSpeechRecognizer* recognizer = nil;
  AVAudioEngine* engine = nil;
  std::vector<AVAudioEngine*> retired;  // engines replaced after a change: kept, never released in a handler
  AVAudioFormat* inputFormat = nil;  // the input's hardware format, as last read
  id<NSObject> observer = nil;       // of the engine's configuration changes
  bool captureFailed = false;        // the tap or the preparation threw: the engine cannot start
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

// A new engine, for the first capture or in place of one that would not
// start again after a change: that one is set aside (stopped, its tap
// removed), alive for the helper's life.
void MacSpeechPlatform::createEngine() {
  if (objects_->engine) objects_->retired.push_back(objects_->engine);
  objects_->engine = [[AVAudioEngine alloc] init];
  objects_->captureFailed = false;
}

namespace {

// The engine's calls throw Objective-C exceptions when the hardware changes
// under them (a tap in a format the device no longer has: "required
// condition is false: format.sampleRate == hwFormat.sampleRate"; the input
// node during a device change). Each is caught here and becomes the failure
// the core already handles; false when the call threw.
template <typename Call>
bool guarded(Call&& call) {
  @try {
    call();
    return true;
  } @catch (NSException*) {
    return false;
  }
}

// The input's hardware format now (its input side: the output side keeps
// the format it had before a change); none (no channels, no rate) when it
// cannot be read.
AudioFormat readInputFormat(speech::MacSpeechPlatform::Objects& objects, std::uint32_t bus) {
  AVAudioFormat* format = nil;
  if (!guarded([&] { format = [objects.engine.inputNode inputFormatForBus:bus]; }) || !format) return {0, 0};
  objects.inputFormat = format;
  return {format.sampleRate, format.channelCount};
}

}  // namespace

AudioFormat MacSpeechPlatform::inputFormat(std::uint32_t bus) { return readInputFormat(*objects_, bus); }

// The tap's format is built from the hardware's, read again right before
// the tap is installed with the engine stopped: one read earlier may no
// longer be the hardware's, and a tap whose rate is not the hardware's
// throws.
void MacSpeechPlatform::installTap(std::uint32_t bus, std::uint32_t frames, const AudioFormat&, TapBlock block) {
  Objects& objects = *objects_;
  objects.captureFailed = !guarded([&] {
    AVAudioInputNode* input = objects.engine.inputNode;
    AVAudioFormat* hardware = [input inputFormatForBus:bus];
    AVAudioFormat* format = [[AVAudioFormat alloc] initStandardFormatWithSampleRate:hardware.sampleRate
                                                                           channels:hardware.channelCount];
    // The block owns its copy of the tap block; the buffer is lent for the call only.
    [input installTapOnBus:bus
                bufferSize:frames
                    format:format
                     block:^(AVAudioPCMBuffer* buffer, AVAudioTime*) {
                       @autoreleasepool {
                         block((__bridge const void*)buffer);
                       }
                     }];
  });
}

void MacSpeechPlatform::removeTap(std::uint32_t bus) {
  guarded([&] { [objects_->engine.inputNode removeTapOnBus:bus]; });
}

void MacSpeechPlatform::prepareEngine() {
  if (!guarded([&] { [objects_->engine prepare]; })) objects_->captureFailed = true;
}

// A tap or a preparation that threw is an engine that cannot start.
bool MacSpeechPlatform::startEngine() {
  if (objects_->captureFailed) return false;
  bool started = false;
  guarded([&] {
    NSError* error = nil;
    started = [objects_->engine startAndReturnError:&error] == YES;
  });
  return started;
}

void MacSpeechPlatform::stopEngine() {
  guarded([&] { [objects_->engine stop]; });
}

// A change of the input's channel count or sample rate (a headset connected
// or removed, another default input chosen, as Apple documents it; a switch
// between two inputs of the same format may post nothing): the engine stops
// and uninitialises itself, and posts this. It is not released here (Apple's
// note on the notification): once the burst of changes has settled, the
// core reads the input's format and taps it again in that format, on the
// same engine, or on a new one when that one does not start. The
// notification is posted synchronously on the engine's own queue, which may
// be waiting for the main thread (stopping the engine): the observer has no
// queue and only hands a task to the main queue.
void MacSpeechPlatform::onInputChange(InputChangeHandler handler) {
  Objects* objects = objects_.get();
  if (objects->observer) [NSNotificationCenter.defaultCenter removeObserver:objects->observer];
  objects->observer =
      [NSNotificationCenter.defaultCenter addObserverForName:AVAudioEngineConfigurationChangeNotification
                                                      object:objects->engine
                                                       queue:nil
                                                  usingBlock:^(NSNotification*) {
                                                    dispatch_async(dispatch_get_main_queue(), ^{
                                                      @autoreleasepool {
                                                        handler(AudioFormat{});  // the format is read once settled
                                                      }
                                                    });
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
// audio, with what says whether those times are real (utterance metadata,
// the segments' confidence), from which the core tells a transcription that
// began again after a pause from a revision of the same words.
RecognitionResult resultOf(SFSpeechRecognitionResult* result) {
  SFTranscription* best = result.bestTranscription;
  RecognitionResult words{.text = utf8(best.formattedString), .isFinal = result.isFinal == YES};
  SFTranscriptionSegment* first = best.segments.firstObject;
  SFTranscriptionSegment* last = best.segments.lastObject;
  if (first && last) {
    words.firstSegmentStart = first.timestamp;
    words.lastSegmentEnd = last.timestamp + last.duration;
  }
  words.endsUtterance = result.speechRecognitionMetadata != nil;
  for (SFTranscriptionSegment* segment in best.segments) words.confidence = std::max(words.confidence, double{segment.confidence});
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
