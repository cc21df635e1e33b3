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
  h.os.requestSpeechAuthorization([&h](int answer) { answerSpeechRequest(h, answer); });
  h.process.loop().run();  // the process ends in answerSpeechRequest
  h.process.exit(0);
}

}  // namespace

Mode readCommandLine(SpeechHelper& h, std::vector<std::string> args) {
  SpeechState& s = h.state;
  s.args = std::move(args);
  s.parent = s.args.size() >= 2 ? common::parsePidArgument(s.args[1]) : 0;
  const auto has = [&](const char* word) { return std::find(s.args.begin(), s.args.end(), word) != s.args.end(); };
  if (has("--probe")) return Mode::probe;
  if (has("--request-speech")) return Mode::requestSpeech;
  return Mode::normal;
}

common::OutLine probeRecord(SpeechHelper& h) {
  const bool recognizer = h.state.recognizer;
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
  h.state.recognizer = h.os.createRecognizer();
  switch (mode) {
    case Mode::probe: probeMode(h);
    case Mode::requestSpeech: requestSpeechMode(h);
    case Mode::normal: normalMode(h);
  }
  h.process.exit(0);
}

}  // namespace speech
