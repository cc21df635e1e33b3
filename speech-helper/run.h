#pragma once
// Normal mode: permission gating, capture, the stop wait and the host watchdog.

namespace speech {

struct SpeechHelper;

[[noreturn]] void normalMode(SpeechHelper& helper);

void checkMicrophone(SpeechHelper& helper);
[[noreturn]] void handleSpeechAuthorization(SpeechHelper& helper, int status);
[[noreturn]] void handleMicrophoneAccess(SpeechHelper& helper, bool granted);
// Reads one line of standard input, or its end, then queues the stop.
void waitForStop(SpeechHelper& helper);
void watchParent(SpeechHelper& helper);

// The first half of normal mode, up to the main loop (what tests drive).
void enterNormalMode(SpeechHelper& helper);

}  // namespace speech
