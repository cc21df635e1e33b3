/*
 * Turns environment variables into a locale, data directories into model roots, and the two
 * together into the paths of an installed model. Locales are written "en_US" while model
 * directories are named "en-us", so the search lowers the case and swaps the separator, and the
 * model found is given its locale back in the first form.
 */
#include "locale_model.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace speech {

namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
  // tolower is undefined for most negative values, which a byte above 127 can be as a plain char,
  // hence the cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool letters(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c); });
}

// The model in ROOT/TAG, when its three files are there.
std::optional<ModelFiles> modelAt(const fs::path& root, const std::string& tag) {
  const fs::path dir = root / tag;
  ModelFiles files{"", (dir / tag).string(), (dir / (tag + ".lm.bin")).string(), (dir / ("cmudict-" + tag + ".dict")).string()};
  // With an error code passed, a missing or unreadable path makes the test false instead of
  // throwing.
  std::error_code error;
  if (!fs::is_regular_file(fs::path(files.acousticModel) / "mdef", error) || !fs::is_regular_file(files.languageModel, error) ||
      !fs::is_regular_file(files.dictionary, error))
    return std::nullopt;
  // "en-us" splits at 2 into "en" and "_US"; a tag without a dash is the whole locale.
  const auto dash = tag.find('-');
  files.locale = tag.substr(0, dash) + (dash == std::string::npos ? "" : "_" + upper(tag.substr(dash + 1)));
  return files;
}

}  // namespace

std::string localeIdentifier(const char* lcAll, const char* lcMessages, const char* lang) {
  const char* chosen = nullptr;
  for (const char* value : {lcAll, lcMessages, lang})
    if (value && *value) {
      chosen = value;
      break;
    }
  std::string name = chosen ? chosen : "";
  name = name.substr(0, name.find_first_of(".@"));  // no encoding, no modifier
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  const auto underscore = name.find('_');
  const std::string language = lower(name.substr(0, underscore));
  if (!letters(language)) return "en_US";
  if (underscore == std::string::npos) return language;
  const std::string region = upper(name.substr(underscore + 1));
  // A region with anything but letters is dropped and the language kept: "de_1" gives "de".
  return letters(region) ? language + "_" + region : language;
}

std::vector<std::string> modelRoots(const char* xdgDataDirs) {
  const std::string dirs = xdgDataDirs && *xdgDataDirs ? xdgDataDirs : "/usr/local/share:/usr/share";
  std::vector<std::string> roots;
  for (std::size_t start = 0; start <= dirs.size();) {
    // At the last entry find gives npos, which min turns into the string's size; start then passes
    // the size and the loop ends. Empty entries, as in "/a::/b", are skipped.
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    if (end > start) roots.push_back((fs::path(dirs.substr(start, end - start)) / "pocketsphinx" / "model").string());
    start = end + 1;
  }
  return roots;
}

std::optional<ModelFiles> findModel(const std::string& locale, const std::vector<std::string>& roots) {
  const auto underscore = locale.find('_');
  const std::string language = lower(locale.substr(0, underscore));
  const std::string exact = underscore == std::string::npos ? language : language + "-" + lower(locale.substr(underscore + 1));
  // An exact match in a later root wins over another region in an earlier one, so every root is
  // tried for it first.
  for (const std::string& root : roots)
    if (auto model = modelAt(root, exact)) return model;
  for (const std::string& root : roots) {
    std::vector<std::string> tags;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root, error)) {
      const std::string tag = entry.path().filename().string();
      if (tag.rfind(language + "-", 0) == 0 || tag == language) tags.push_back(tag);
    }
    // Directory order is unspecified; sorting makes the choice repeatable.
    std::sort(tags.begin(), tags.end());
    for (const std::string& tag : tags)
      if (auto model = modelAt(root, tag)) return model;
  }
  return std::nullopt;
}

}  // namespace speech
