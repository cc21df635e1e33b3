#pragma once
// What dictate is told: the command line over the user's configuration file.
//
//   $XDG_CONFIG_HOME/dictate/config (~/.config/dictate/config when unset):
//     # a comment
//     hotkey = left-alt        left-alt or f8
//     language = de_DE         a locale with a model installed; the session's when absent
//     helpers = /opt/dictation where input-helper and speech-helper are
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

}  // namespace dictate
