#pragma once
// What the tests' private servers (sound, session bus) share: each runs as
// a child of the test with a temporary directory of its own, and its end
// takes both away.

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>

namespace host {

// Ends the server (SIGTERM, then its exit awaited) and removes its directory.
inline void endPrivateServer(pid_t& pid, const std::string& dir) {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    int status;
    ::waitpid(pid, &status, 0);
    pid = -1;
  }
  std::error_code ignored;
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

}  // namespace host
