#pragma once
// A speech helper in-process: the simulated world, a virtual clock, output
// lines in a list.

#include "speech-helper/flush.h"
#include "speech-helper/main.h"
#include "speech-helper/output.h"
#include "speech-helper/platform/sim/sim_platform.h"
#include "speech-helper/recognition.h"
#include "speech-helper/run.h"
#include "speech-helper/state.h"
#include "support/test_process.h"

#include <gtest/gtest.h>

namespace testing_support {

using nlohmann::json;

// Normal mode as the program enters it, up to its main loop; the status if it ended there.
inline std::optional<int> startNormalMode(speech::SpeechHelper& h, std::vector<std::string> args = {"speech-helper", "0"}) {
  return catchExit([&] {
    speech::readCommandLine(h, std::move(args));
    h.state.recognizer = h.os.createRecognizer();
    speech::enterNormalMode(h);
  });
}

// One speech helper over the simulated world, with its output and reports kept.
struct SpeechRig {
  TestProcess process;
  std::mutex reportsLock;
  std::vector<json> reports;
  speech::SimSpeechPlatform os{[this](const common::OutLine& r) {
    std::lock_guard lock(reportsLock);
    reports.push_back(json::parse(r.dump()));
  }};
  speech::SpeechHelper helper{os, process};

  void set(const std::string& world) { ASSERT_EQ(os.set(json::parse(world)), std::nullopt); }
  // The whole program in one of its one-shot modes; its exit status.
  std::optional<int> runMain(std::vector<std::string> args) {
    return catchExit([&] { speech::speechHelperMain(helper, std::move(args)); });
  }
  // Normal mode up to its main loop; the status if it ended there.
  std::optional<int> startNormal(std::vector<std::string> args = {"speech-helper", "0"}) {
    return startNormalMode(helper, std::move(args));
  }
  // A recogniser callback for request n, handled on the main loop.
  std::optional<int> result(std::int64_t n, std::optional<std::string> text, bool final = false, bool error = false) {
    std::optional<speech::RecognitionResult> r;
    if (text) r = speech::RecognitionResult{*text, final};
    EXPECT_TRUE(os.deliverResult(n, r, error)) << "no request " << n;
    return process.runDue();
  }
  std::vector<json> lines() { return process.takeLines(); }
  std::vector<std::string> reportKinds() {
    std::lock_guard lock(reportsLock);
    std::vector<std::string> kinds;
    for (const auto& r : reports) kinds.push_back(r["report"]);
    reports.clear();
    return kinds;
  }
};

struct SpeechFixture : ::testing::Test, SpeechRig {};

inline json line(const std::string& text) { return json::parse(text); }
inline json textLine(const std::string& words) { return {{"type", "text"}, {"text", words}}; }
inline json errorLine(const char* message) { return {{"type", "error"}, {"message", message}}; }
inline const json stoppedLine = {{"type", "stopped"}};

}  // namespace testing_support
