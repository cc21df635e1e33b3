#pragma once
// dictate's keepers of the clipboard (processes that serve the user's copy
// after dictate ended): found by their command line and their session's
// variable, and awaited as processes that are not the test's children.

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace testing_support {

// The keepers whose environment has `variable` ("DISPLAY=:5").
inline std::vector<pid_t> keepersWith(const std::string& variable) {
  std::vector<pid_t> keepers;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(entry.path() / "cmdline"), environ(entry.path() / "environ");
    const std::string args((std::istreambuf_iterator<char>(cmdline)), {}), env((std::istreambuf_iterator<char>(environ)), {});
    if (args.find(std::string("--keep-clipboard") + '\0') != std::string::npos &&
        ('\0' + env).find('\0' + variable + '\0') != std::string::npos)
      keepers.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return keepers;
}

// Whether a process ends within `limit` (it has, when it is gone already).
inline bool endsWithin(pid_t pid, std::chrono::seconds limit) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) == 1;
  ::close(fd);
  return ended;
}

}  // namespace testing_support
