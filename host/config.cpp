/*
 * Fills a Config from the text of the configuration file and from the command line, and works out
 * the model, the locale and the file's path. Both readers pass their key and value pairs through
 * set(), so a setting obeys the same rules wherever it is written. The caller applies the file
 * first and the arguments second, which lets the command line win. Reading stops at the first
 * problem, and what was applied before it stays in the Config.
 */
#include "config.h"

#include "asr/model_cache.h"

#include <cctype>
#include <cstdlib>
#include <utility>

namespace dictate {

// The extern declaration in config.h gives this constant external linkage; without it, a const at
// namespace scope would be visible in this unit only.
const char* const usage =
    "usage: dictate [--hotkey left-alt|f8] [--language ll_RR] [--model NAME] [--helpers DIR] [--verbose]\n"
    "       dictate --check\n"
    "       dictate --download-model [NAME]\n"
    "       dictate --help\n";

namespace {

// Dropping "\r" lets files with CRLF line ends work. For " \tf8 \r" the first kept character is at
// 2 and the last at 3, so 2 characters remain: "f8".
std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// ll or ll_RR (or ll-RR), letters only: the form the speech helper accepts.
bool isLocale(const std::string& value) {
  // Reads two characters from `at` without a bounds check: the size tests below must come first.
  // The casts matter because isalpha is undefined for negative values.
  const auto letters = [&](std::size_t at) {
    return std::isalpha(static_cast<unsigned char>(value[at])) && std::isalpha(static_cast<unsigned char>(value[at + 1]));
  };
  if (value.size() == 2) return letters(0);
  return value.size() == 5 && letters(0) && (value[2] == '_' || value[2] == '-') && letters(3);
}

// Answers with the problem, or nothing once the value is stored. Switches such as check or verbose
// are not known here, so a file that sets them is refused.
std::optional<std::string> set(const std::string& key, const std::string& value, Config& config) {
  if (key == "hotkey") {
    if (value != "left-alt" && value != "f8") return "the hotkey is left-alt or f8, not \"" + value + "\"";
    config.hotkey = value;
  } else if (key == "language") {
    if (!isLocale(value)) return "the language is a locale such as en_US or de, not \"" + value + "\"";
    config.language = value;
  } else if (key == "paste-control-shift-v" || key == "paste-shift-insert") {
    // Window classes, separated by spaces: letters, digits and ".-_" only.
    std::vector<std::string>& classes = key == "paste-shift-insert" ? config.shiftInsertClasses : config.controlShiftVClasses;
    std::string name;
    // The added space ends the last name, so no extra step is needed after the loop. Names are
    // appended, not replaced: "Foot Wezterm" adds two, and a later setting adds to them. Repeated
    // blanks add no empty name.
    for (const char c : value + " ") {
      if (c == ' ' || c == '\t') {
        if (!name.empty()) classes.push_back(std::exchange(name, {}));
      } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') {
        name += c;
      } else {
        return "a window class has letters, digits, '.', '-' and '_' only, not \"" + value + "\"";
      }
    }
  } else if (key == "model") {
    // A hub repository, a directory of the model's files, or PocketSphinx.
    if (value != pocketsphinx && !asr::isRepositoryName(value) && (value.empty() || value[0] != '/'))
      return "the model is a hub repository (openai/whisper-base.en), an absolute directory or pocketsphinx, not \"" + value + "\"";
    config.model = value;
  } else if (key == "helpers") {
    if (value.empty() || value[0] != '/') return "the helpers' directory is an absolute path, not \"" + value + "\"";
    config.helpers = value;
  } else {
    return "there is no setting \"" + key + "\"";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> applyFile(const std::string& text, Config& config) {
  // A byte-order mark, as some editors write, is no part of the first line.
  std::size_t start = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0, number = 0;
  // With <= even an empty text gets one pass. It ends because start moves one past the end of the
  // line: for "a=b", end is 3 and start becomes 4.
  while (start <= text.size()) {
    const auto end = std::min(text.find('\n', start), text.size());
    const std::string line = trimmed(text.substr(start, end - start));
    start = end + 1;
    // Blank lines and comments are counted too, so the number in a problem matches the one an
    // editor shows.
    ++number;
    // A '#' opens a comment only at the start of a line; after a value it is part of that value.
    if (line.empty() || line[0] == '#') continue;
    // The first '=' divides the line; later ones belong to the value.
    const auto equals = line.find('=');
    if (equals == std::string::npos) return "line " + std::to_string(number) + " is not \"key = value\"";
    if (auto problem = set(trimmed(line.substr(0, equals)), trimmed(line.substr(equals + 1)), config))
      return "line " + std::to_string(number) + ": " + *problem;
  }
  return std::nullopt;
}

std::optional<std::string> applyArguments(const std::vector<std::string>& args, Config& config) {
  for (std::size_t n = 0; n < args.size(); ++n) {
    const std::string& arg = args[n];
    if (arg == "--check") {
      config.check = true;
    } else if (arg == "--help") {
      config.help = true;
    } else if (arg == "--verbose") {
      config.verbose = true;
    } else if (arg == "--download-model") {
      config.download = true;
      // The name is optional: a following word that starts with "--" is left for the next turn as
      // an argument of its own.
      if (n + 1 < args.size() && args[n + 1].rfind("--", 0) != 0) {
        if (!asr::isRepositoryName(args[n + 1])) return "--download-model takes a hub repository (openai/whisper-base.en), not \"" + args[n + 1] + "\"";
        config.downloadName = args[++n];
      }
    } else if (arg == "--hotkey" || arg == "--language" || arg == "--helpers" || arg == "--model") {
      if (n + 1 == args.size()) return arg + " needs a value";
      // The next word is the value whatever it looks like, so "--hotkey --verbose" is refused by
      // set() as a bad hotkey.
      if (auto problem = set(arg.substr(2), args[++n], config)) return *problem;
    } else if (const auto equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
      // For "--model=x", equals is 7 and the key is the 5 characters from 2, "model". The window
      // class settings can be given on the command line in this form only.
      if (auto problem = set(arg.substr(2, equals - 2), arg.substr(equals + 1), config)) return *problem;
    } else {
      return "unknown argument \"" + arg + "\"";
    }
  }
  return std::nullopt;
}

std::string defaultModel(const std::string& locale) {
  // Only the first two letters count, so "en", "en_US" and "en_US.UTF-8" all get the English
  // model.
  return locale.rfind("en", 0) == 0 ? "openai/whisper-tiny.en" : "openai/whisper-tiny";
}

std::string sessionLocale(const char* lcAll, const char* lcMessages, const char* lang) {
  for (const char* value : {lcAll, lcMessages, lang}) {
    // A variable that is set but empty is passed over like an unset one.
    if (!value || !*value) continue;
    const std::string locale = value;
    // C and POSIX are English, as the speech helper takes them.
    if (locale == "C" || locale.rfind("C.", 0) == 0 || locale == "POSIX") return "en_US";
    return locale;
  }
  return "en_US";
}

std::string chosenModel(const Config& config, const std::string& sessionLocale) {
  if (!config.model.empty()) return config.model;
  // The configured language goes before the session's. The parameter hides the function of the
  // same name here.
  return defaultModel(config.language.empty() ? sessionLocale : config.language);
}

std::string sessionModel(const Config& config) {
  return chosenModel(config, sessionLocale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")));
}

std::string configPath(const char* xdgConfigHome, const char* home) {
  // A relative XDG_CONFIG_HOME is ignored, and HOME is used instead; with neither, the path is
  // "/.config/dictate/config".
  if (xdgConfigHome && xdgConfigHome[0] == '/') return std::string(xdgConfigHome) + "/dictate/config";
  return std::string(home && *home ? home : "") + "/.config/dictate/config";
}

}  // namespace dictate
