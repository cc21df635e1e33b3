#pragma once
// Which language the user dictates in, and which installed speech model
// serves it. The locale comes from the environment as POSIX defines it; the
// models are PocketSphinx models laid out as Debian's pocketsphinx-en-us
// installs its en-us model.

#include <optional>
#include <string>
#include <vector>

namespace speech {

// "language_REGION" from the first set one of LC_ALL, LC_MESSAGES and LANG:
// "en_US.UTF-8" and "en_US@euro" give "en_US"; "C", "POSIX" and nothing at
// all give "en_US", the language of the default model.
std::string localeIdentifier(const char* lcAll, const char* lcMessages, const char* lang);

// The files of one model, and the locale it recognises.
struct ModelFiles {
  std::string locale;         // "en_US"
  std::string acousticModel;  // ROOT/en-us/en-us (a directory)
  std::string languageModel;  // ROOT/en-us/en-us.lm.bin
  std::string dictionary;     // ROOT/en-us/cmudict-en-us.dict
};

// Where models are looked for: DIR/pocketsphinx/model for each DIR of
// XDG_DATA_DIRS, in order ("/usr/local/share:/usr/share" when unset).
std::vector<std::string> modelRoots(const char* xdgDataDirs);

// The model for a locale: the one of its own language and region ("en-us"
// for "en_US"), else the first of its language in name order ("en-gb" for
// "en_AU"); a model counts only when all three of its files are there.
std::optional<ModelFiles> findModel(const std::string& locale, const std::vector<std::string>& roots);

}  // namespace speech
