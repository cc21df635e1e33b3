#pragma once
// Stopping a recording in good order, so that the words spoken just before
// the stop still reach the host.

#include <string_view>

namespace speech {

struct SpeechHelper;

// Closes the microphone, ends the current request's audio and arms the grace
// timer; every call after the first does nothing.
void stop(SpeechHelper& helper);

// Writes the last words and "stopped", and exits with status 0.
[[noreturn]] void finish(SpeechHelper& helper);

// Writes `latest`, trimmed, as a "text" event unless it is blank; empties
// it. The words of a request an input change superseded go first, and its
// task is cancelled.
void publishWords(SpeechHelper& helper);
// Writes the superseded request's words, if one waits, and lets it go
// (`cancel`: its task too, when its final result has not come).
void publishSuperseded(SpeechHelper& helper, bool cancel);

// The text without white space and line breaks at either end: Unicode
// category Z, tab, U+000A to U+000D and U+0085. The text is UTF-8.
std::string_view trimWords(std::string_view text);

inline constexpr double gracePeriod = 2.5;  // seconds, on the monotonic clock

}  // namespace speech
