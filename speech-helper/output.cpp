/*
 * Frames each record and hands the bytes to the process object to write; a fatal error becomes two
 * records and then an exit.
 */
#include "output.h"

#include "state.h"

namespace speech {

const Sentences& SpeechPlatform::sentences() const { return macSentences; }

void emit(SpeechHelper& h, const common::OutLine& line) {
  if (auto bytes = common::frameLine(line)) h.process.writeOutput(*bytes);
}

void fail(SpeechHelper& h, const char* message) {
  emit(h, {{"type", "error"}, {"message", message}});
  emit(h, {{"type", "stopped"}});
  h.process.exit(1);
}

}  // namespace speech
