#pragma once
// A copy of Debian's en-us PocketSphinx model with one file damaged: every
// other file a link to the installed one, the damaged one cut to its first
// `keep` bytes (or left out when `keep` is negative). Laid out as
// ROOT/en-us/..., so that ROOT/.. is a data directory (XDG_DATA_DIRS) whose
// pocketsphinx/model is ROOT.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testing_support {

inline const std::filesystem::path installedModel = "/usr/share/pocketsphinx/model/en-us";

inline void copyModelDamaged(const std::filesystem::path& root, const std::string& damaged, long keep) {
  namespace fs = std::filesystem;
  const fs::path to = root / "en-us";
  fs::create_directories(to / "en-us");
  for (const auto& entry : fs::recursive_directory_iterator(installedModel)) {
    if (!entry.is_regular_file()) continue;
    const fs::path relative = fs::relative(entry.path(), installedModel);
    if (relative.string() != damaged) {
      fs::create_symlink(entry.path(), to / relative);
    } else if (keep >= 0) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::vector<char> bytes(static_cast<std::size_t>(keep));
      in.read(bytes.data(), keep);
      std::ofstream(to / relative, std::ios::binary).write(bytes.data(), keep);
    }
  }
}

}  // namespace testing_support
