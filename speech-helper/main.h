#pragma once
// The speech helper's entry: the command line, the recogniser, and the two
// one-shot modes; a run without either hands over to normal mode.

#include "common/json_line.h"

#include <string>
#include <string_view>
#include <vector>

namespace speech {

struct SpeechHelper;

enum class Mode { probe, requestSpeech, normal };

// The locale a --locale= value names, as "ll" or "ll_RR" ("de-de" gives
// "de_DE"); empty for a value of any other form, which names none.
std::string localeArgument(std::string_view value);

// Reads the host pid, the mode and the options from the argument list
// (program path first): --partials, --levels, --locale=ll_RR.
Mode readCommandLine(SpeechHelper& helper, std::vector<std::string> args);

common::OutLine probeRecord(SpeechHelper& helper);
common::OutLine permissionRecord(int speechStatus);

// Runs on the platform's callback thread: writes the permission record and exits 0.
[[noreturn]] void answerSpeechRequest(SpeechHelper& helper, int status);

// The whole process, in whichever mode the arguments choose.
[[noreturn]] void speechHelperMain(SpeechHelper& helper, std::vector<std::string> args);

}  // namespace speech
