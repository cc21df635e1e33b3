#pragma once
// The speech helper's entry: the command line, the recogniser, and the two
// one-shot modes; a run without either hands over to normal mode.

#include "common/json_line.h"

#include <string>
#include <vector>

namespace speech {

struct SpeechHelper;

enum class Mode { probe, requestSpeech, normal };

// Reads the host pid and the mode from the argument list (program path first).
Mode readCommandLine(SpeechHelper& helper, std::vector<std::string> args);

common::OutLine probeRecord(SpeechHelper& helper);
common::OutLine permissionRecord(int speechStatus);

// Runs on the platform's callback thread: writes the permission record and exits 0.
[[noreturn]] void answerSpeechRequest(SpeechHelper& helper, int status);

// The whole process, in whichever mode the arguments choose.
[[noreturn]] void speechHelperMain(SpeechHelper& helper, std::vector<std::string> args);

}  // namespace speech
