/*
 * Scripted input is consumed from the front of a queue and output is parsed from a list, while an
 * exit is recorded and thrown as ProcessExited, which runDue and advance turn back into a status.
 */
#include "test_process.h"

namespace testing_support {

std::optional<std::string> TestProcess::readInputLine() {
  if (input.empty()) return std::nullopt;
  std::string line = std::move(input.front());
  input.pop_front();
  return line;
}

int TestProcess::signalZero(std::int32_t pid) {
  signalled.push_back(pid);
  // As with kill(pid, 0), 0 means the pid exists; one absent from livePids gives -1.
  return livePids.count(pid) ? 0 : -1;
}

void TestProcess::exitProcess(int status) {
  exitStatus = status;
  // Throwing keeps control from returning to the caller.
  throw ProcessExited{status};
}

std::vector<nlohmann::json> TestProcess::takeLines() {
  std::vector<nlohmann::json> lines;
  for (const auto& bytes : written) {
    // Each write must be exactly one line.
    if (bytes.empty() || bytes.back() != '\n' || bytes.find('\n') != bytes.size() - 1)
      lines.push_back("<not one line: " + bytes + ">");
    else
      lines.push_back(nlohmann::json::parse(bytes));
  }
  written.clear();
  return lines;
}

std::optional<int> TestProcess::runDue() {
  // nullopt when the work ended without an exit.
  return catchExit([&] { loop_.runDue(); });
}

std::optional<int> TestProcess::advance(double seconds) {
  return catchExit([&] { loop_.advance(seconds); });
}

}  // namespace testing_support
