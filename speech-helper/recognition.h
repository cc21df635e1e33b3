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

// With --partials: a "partial" line for the current hypothesis, unless it is
// blank or the same as the last one of this request.
void writePartial(SpeechHelper& helper);

// With --levels: a "level" line for the audio captured since the last one.
void writeLevel(SpeechHelper& helper);

// Taps the input in its own format and starts the engine; or ends the process through fail.
void capture(SpeechHelper& helper, const AudioFormat& format);

// The tap block's body, on the capture thread.
void appendCaptured(SpeechHelper& helper, AudioBuffer buffer);

// The input changed or was lost, as the platform reports it, on the main
// loop: a device switching modes reports several changes at once, so the
// last of a burst is handled, once no other has come for inputSettle seconds.
void noteInputChange(SpeechHelper& helper, const std::optional<AudioFormat>& format);
inline constexpr double inputSettle = 0.25;

// That change handled: the words so far are written, and dictation goes on
// from the input, in its format as read now, in a new request (with a new
// engine engineRetry seconds later when the old one does not start), or the
// run fails. While stopping it changes nothing. The format reported says
// only whether the input is there.
void handleInputChange(SpeechHelper& helper, const std::optional<AudioFormat>& reported);
inline constexpr double engineRetry = 0.5;
// The request an input change supersedes has its audio ended, and its
// final result is awaited this long before its words so far are written.
inline constexpr double supersededWait = 1.5;
// More restarts than this within restartWindow seconds (a device whose
// changes keep coming) fail the run with the microphone's sentence.
inline constexpr int maxRestarts = 3;
inline constexpr double restartWindow = 10.0;

// A result callback's delivery, re-queued onto the main loop.
void handleResult(SpeechHelper& helper, std::int64_t generation,
                  const std::optional<RecognitionResult>& result, bool error);

}  // namespace speech
