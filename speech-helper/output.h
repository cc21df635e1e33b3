#pragma once
// Everything the speech helper writes: emit, fail, and the sentences shown
// to the user.

#include "common/json_line.h"
#include "platform.h"

namespace speech {

struct SpeechHelper;

namespace message {
inline constexpr const char* speechDenied = "Allow Speech Recognition in Mac Privacy & Security settings.";
inline constexpr const char* speechEnabled = "Speech access enabled. Start dictation again.";
inline constexpr const char* microphoneDenied = "Allow Microphone access in Mac Privacy & Security settings.";
inline constexpr const char* microphoneEnabled = "Microphone enabled. Start dictation again.";
inline constexpr const char* onDeviceUnavailable =
    "On-device speech is unavailable. Enable Dictation for your language in Mac Settings, or choose OpenAI Mini.";
inline constexpr const char* noMicrophone = "No microphone found. Choose an input in Mac Sound settings.";
// The apostrophe is U+2019.
inline constexpr const char* microphoneUnopenable =
    "Couldn\xE2\x80\x99t open your microphone. Check Mac microphone access and try again.";
inline constexpr const char* recognitionStopped =
    "Apple speech stopped. Check Dictation in Mac Settings, or choose OpenAI Mini.";
}  // namespace message

inline constexpr Sentences macSentences = {
    message::speechDenied,     message::speechEnabled,       message::microphoneDenied,    message::microphoneEnabled,
    message::onDeviceUnavailable, message::noMicrophone,     message::microphoneUnopenable, message::recognitionStopped,
};

// Writes one line with one write on the calling thread; it has reached the
// operating system when emit returns. A line that cannot be serialised is dropped.
void emit(SpeechHelper& helper, const common::OutLine& line);

// Reports a fatal error: "error", then "stopped" (also when the first was
// dropped), then the exit with status 1.
[[noreturn]] void fail(SpeechHelper& helper, const char* message);

}  // namespace speech
