#pragma once
// Capture and recognition: the microphone's tap feeds a chain of recognition
// requests, one after each final result, numbered by generation so that a
// superseded request's late callbacks are recognised and ignored.

#include "platform.h"

#include <cstdint>
#include <optional>

namespace speech {

struct SpeechHelper;

// Checks the recogniser and the input, begins request 1, taps the input,
// starts the engine and writes "ready"; or ends the process through fail.
void start(SpeechHelper& helper);

void beginRequest(SpeechHelper& helper);

// The tap block's body, on the capture thread.
void appendCaptured(SpeechHelper& helper, AudioBuffer buffer);

// A result callback's delivery, re-queued onto the main loop.
void handleResult(SpeechHelper& helper, std::int64_t generation,
                  const std::optional<RecognitionResult>& result, bool error);

}  // namespace speech
