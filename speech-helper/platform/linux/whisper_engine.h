#pragma once
// The Whisper decoding strategy behind the recogniser's bookkeeping: each
// request is an utterance whose audio the window decoder keeps; its words
// are worked out when it ends (or reaches its cut), quick looks give the
// words while the user speaks. The model's files are checked before the
// helper says it is ready; the vocabulary is read and the weights' pages
// come in on the recogniser's thread.

#include "asr/transcriber.h"
#include "recognizer.h"

#include <memory>
#include <string>

namespace speech {

struct WhisperChoice {
  std::string name;       // as the host gave it: "openai/whisper-tiny", or a directory
  std::string directory;  // where its files are
  std::string language;   // "en"
  std::shared_ptr<asr::WhisperFiles> files;
};

// The model named by `name` (a hub repository in the cache `cacheRoot`, or
// a directory) for `locale`: nothing, with `problem` saying why and what to
// do ("the speech model NAME is not on this computer. Download it"), when
// it is not there, cannot be used or lacks the language.
std::optional<WhisperChoice> chooseWhisper(const std::string& name, const std::string& locale, const std::string& cacheRoot,
                                           std::string& problem);

// The engine for a chosen model; nothing when its vocabulary cannot be read.
std::unique_ptr<Recognizer::Engine> loadWhisper(const WhisperChoice& choice, bool partials);

// OpenBLAS's threads for each strategy.
int whisperThreads();
inline constexpr int sphinxThreads = 1;

}  // namespace speech
