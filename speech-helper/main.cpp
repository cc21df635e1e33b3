/*
 * Turns the command line into one of three modes and runs it. The arguments are read first,
 * because the recognizer is created from the locale they give, and the recognizer must exist
 * before the probe reports on it. Probe and permission request each write one record and exit with
 * status 0; the normal mode is handed on to normalMode.
 */
#include "main.h"

#include "common/decimal.h"
#include "output.h"
#include "run.h"
#include "state.h"

#include <algorithm>

namespace speech {

namespace {

[[noreturn]] void probeMode(SpeechHelper& h) {
  emit(h, probeRecord(h));
  h.process.exit(0);  // also when the record could not be written
}

[[noreturn]] void requestSpeechMode(SpeechHelper& h) {
  const int status = h.os.speechAuthorizationStatus();
  if (status != 0) {  // already decided: no prompt
    emit(h, permissionRecord(status));
    h.process.exit(0);
  }
  // The answer comes through the callback, which writes the record and exits, so the loop below
  // has to run until then.
  h.os.requestSpeechAuthorization([&h](int answer) { answerSpeechRequest(h, answer); });
  h.process.loop().run();  // the process ends in answerSpeechRequest
  h.process.exit(0);
}

}  // namespace

// Gives a two-letter language, or language and region, in one spelling: "EN" becomes "en", "en-us"
// becomes "en_US". Other lengths, separators or non-ASCII letters give an empty string. The length
// is checked first, so the fixed indexes stay in range.
std::string localeArgument(std::string_view value) {
  const auto letters = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  };
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  if (value.size() != 2 && value.size() != 5) return "";
  if (!letters(value.substr(0, 2))) return "";
  std::string locale{lower(value[0]), lower(value[1])};
  if (value.size() == 2) return locale;
  if ((value[2] != '_' && value[2] != '-') || !letters(value.substr(3))) return "";
  return locale + '_' + upper(value[3]) + upper(value[4]);
}

Mode readCommandLine(SpeechHelper& h, std::vector<std::string> args) {
  SpeechState& s = h.state;
  s.args = std::move(args);
  s.parent = s.args.size() >= 2 ? common::parsePidArgument(s.args[1]) : 0;
  const auto has = [&](const char* word) { return std::find(s.args.begin(), s.args.end(), word) != s.args.end(); };
  s.partials = has("--partials");
  s.levels = has("--levels");
  s.locale.clear();
  // The last --locale= wins, even when malformed: it then empties an earlier good one.
  for (const std::string& arg : s.args)
    if (arg.rfind("--locale=", 0) == 0) s.locale = localeArgument(std::string_view(arg).substr(9));
  // With both words present, the probe wins.
  if (has("--probe")) return Mode::probe;
  if (has("--request-speech")) return Mode::requestSpeech;
  return Mode::normal;
}

common::OutLine probeRecord(SpeechHelper& h) {
  const bool recognizer = h.state.recognizer;
  // Without a recognizer both answers are false, the recognizer is not queried, and the language
  // is the current locale's.
  return {
      {"available", recognizer && h.os.recognizerIsAvailable()},
      {"onDevice", recognizer && h.os.recognizerSupportsOnDevice()},
      {"language", recognizer ? h.os.recognizerLocaleIdentifier() : h.os.currentLocaleIdentifier()},
      {"speechPermission", h.os.speechAuthorizationStatus()},
      {"microphonePermission", h.os.microphoneAuthorizationStatus()},
  };
}

common::OutLine permissionRecord(int speechStatus) { return {{"speechPermission", speechStatus}}; }

void answerSpeechRequest(SpeechHelper& h, int status) {
  emit(h, permissionRecord(status));
  h.process.exit(0);
}

void speechHelperMain(SpeechHelper& h, std::vector<std::string> args) {
  const Mode mode = readCommandLine(h, std::move(args));
  h.state.recognizer = h.os.createRecognizer(h.state.locale);
  switch (mode) {
    case Mode::probe: probeMode(h);
    case Mode::requestSpeech: requestSpeechMode(h);
    case Mode::normal: normalMode(h);
  }
  h.process.exit(0);
}

}  // namespace speech
