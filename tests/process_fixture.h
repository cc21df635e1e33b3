#pragma once
// Running the built sim programs as a host would.

#include "child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <sstream>
#include <filesystem>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

inline double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A pid that named a process a moment ago and names none now.
inline pid_t deadPid() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status;
  waitpid(pid, &status, 0);
  return pid;
}

// A copy of a program in a fresh directory of mode 0755 under the system's
// temporary directory, so that any user may run it; removed at the end.
class ReachableCopy {
 public:
  explicit ReachableCopy(const std::string& program) {
    namespace fs = std::filesystem;
    std::error_code error;
    std::string pattern = (fs::temp_directory_path(error) / "helper-copy-XXXXXX").string();
    if (error || !::mkdtemp(pattern.data())) return;
    dir_ = pattern;
    path_ = (fs::path(dir_) / fs::path(program).filename()).string();
    fs::permissions(dir_, fs::perms(0755), error);
    if (error || !fs::copy_file(program, path_, error)) return;
    fs::permissions(path_, fs::perms(0755), error);
    ok_ = !error;
  }
  ~ReachableCopy() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  ReachableCopy(const ReachableCopy&) = delete;
  ReachableCopy& operator=(const ReachableCopy&) = delete;
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
  bool ok_ = false;
};

// The end of input ends a helper with status 0, with nothing on standard error.
inline void endAtItsInput(std::unique_ptr<host::Child>& helper) {
  helper->closeInput();
  EXPECT_EQ(helper->wait(), 0);
  EXPECT_EQ(helper->errors(), "") << "nothing is ever written to standard error";
  helper.reset();
}

// A directory of dictate's own for one test: its helpers (links to the
// built ones) and its configuration directory; the path, made afresh.
inline std::string dictateHome(const std::string& prefix, const std::string& inputHelper, const std::string& speechHelper) {
  namespace fs = std::filesystem;
  const std::string home = fs::temp_directory_path() / (prefix + std::to_string(::getpid()) + "-" +
                                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::error_code ignored;
  fs::remove_all(home, ignored);
  fs::create_directories(home + "/helpers");
  fs::create_directories(home + "/config");
  fs::create_symlink(inputHelper, home + "/helpers/input-helper");
  fs::create_symlink(speechHelper, home + "/helpers/speech-helper");
  return home;
}

// The sanitizers' options for a program run as another user, who may not
// be able to read a suppressions file in the checkout: the same options
// without their suppressions.
inline std::vector<std::string> sanitizerOptionsForAnotherUser() {
  std::vector<std::string> environment;
  for (const char* name : {"TSAN_OPTIONS", "LSAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (!value) continue;
    std::string kept, word;
    std::istringstream words(value);
    while (words >> word)
      if (word.rfind("suppressions=", 0) != 0) kept += (kept.empty() ? "" : " ") + word;
    environment.push_back(std::string(name) + "=" + kept);
  }
  return environment;
}

// A helper started to watch pid 1 as a user that may not signal it, so that
// kill(1, 0) fails with EPERM: as root, a reachable copy run as user 65534;
// as anyone else, the program itself. `skip` says why it cannot be done here.
struct UnsignallableWatch {
  UnsignallableWatch(const std::string& program, const std::vector<std::string>& args) {
    if (::geteuid() != 0) {
      if (::kill(1, 0) == 0) {
        skip = "this user may signal pid 1";
        return;
      }
      child = std::make_unique<host::Child>(program, args);
      return;
    }
    copy = std::make_unique<ReachableCopy>(program);
    if (!copy->ok()) {
      skip = "cannot place a copy of the program where user 65534 can run it";
      return;
    }
    host::ChildOptions options;
    options.runAsUser = 65534;
    options.environment = sanitizerOptionsForAnotherUser();
    child = std::make_unique<host::Child>(copy->path(), args, options);
  }
  std::unique_ptr<ReachableCopy> copy;
  std::unique_ptr<host::Child> child;
  std::string skip;
};

}  // namespace testing_support
