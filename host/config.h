#pragma once
// What dictate is told: the command line over the user's configuration file.
//
//   $XDG_CONFIG_HOME/dictate/config (~/.config/dictate/config when unset):
//     # a comment
//     hotkey = left-alt        left-alt or f8
//     language = de_DE         a locale with a model installed; the session's when absent
//     helpers = /opt/dictation where input-helper and speech-helper are
//     model = openai/whisper-base.en   the Whisper model (a hub repository, or a directory);
//                                      pocketsphinx for PocketSphinx; the default when absent
//     paste-control-shift-v = Foot Wezterm   window classes that paste on Control+Shift+V
//     paste-shift-insert = Aterm             ... on Shift+Insert, from the PRIMARY selection
//                                            (both added to the terminals dictate knows)

#include <optional>
#include <string>
#include <vector>

namespace dictate {

struct Config {
  std::string hotkey = "left-alt";
  std::string language;  // empty: the session's own
  std::string helpers;   // empty: the installed ones
  std::string model;     // empty: defaultModel(locale)
  bool download = false;          // --download-model: fetch the model, and nothing else
  std::string downloadName;       // the model it names; empty: the configured one
  std::vector<std::string> controlShiftVClasses;  // besides the known terminals
  std::vector<std::string> shiftInsertClasses;
  bool check = false;
  bool help = false;     // the usage, and nothing else
  bool verbose = false;  // every line to and from the helpers on standard output
};

// Each call applies what it reads over `config`; the answer is the first
// problem found (as one sentence), or nothing.
std::optional<std::string> applyFile(const std::string& text, Config& config);
std::optional<std::string> applyArguments(const std::vector<std::string>& args, Config& config);

// Where the configuration file is, from XDG_CONFIG_HOME and HOME.
std::string configPath(const char* xdgConfigHome, const char* home);

extern const char* const usage;

// The model a dictation in `locale` gets when the configuration names none:
// whisper-tiny, English-only for English (the smallest that gives the words
// in time on two cores; docs/linux.md has the measurements).
std::string defaultModel(const std::string& locale);
// The model configured, or the default for the locale: "pocketsphinx" chooses PocketSphinx.
std::string chosenModel(const Config& config, const std::string& sessionLocale);
// chosenModel for this process's session (LC_ALL, LC_MESSAGES, LANG).
std::string sessionModel(const Config& config);
// The session's locale as the speech helper reads it: the first set of
// LC_ALL, LC_MESSAGES and LANG ("en_US.UTF-8"; only its language matters here).
std::string sessionLocale(const char* lcAll, const char* lcMessages, const char* lang);
inline constexpr const char* pocketsphinx = "pocketsphinx";

}  // namespace dictate
