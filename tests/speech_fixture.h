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
    h.state.recognizer = h.os.createRecognizer(h.state.locale);
    speech::enterNormalMode(h);
  });
}

// One speech helper over the simulated world, with its output and reports kept.
struct SpeechRig {
  TestProcess process;
  std::mutex reportsLock;
  std::vector<json> reports;
  // Output lines ({"line":...}) and platform reports in the one order they happened.
  std::vector<json> sequence;
  speech::SimSpeechPlatform os{[this](const common::OutLine& r) {
    std::lock_guard lock(reportsLock);
    reports.push_back(json::parse(r.dump()));
    sequence.push_back(reports.back());
  }};
  speech::SpeechHelper helper{os, process};

  SpeechRig() {
    process.tee = [this](std::string_view bytes) {
      std::lock_guard lock(reportsLock);
      sequence.push_back({{"line", json::parse(bytes, nullptr, false)}});
    };
  }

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
    if (text) r = speech::RecognitionResult{.text = *text, .isFinal = final};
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

// The sentences shown to the user, written out here character by character
// (the apostrophe of "Couldn’t" is U+2019), so that a changed word fails.
namespace sentence {
inline constexpr const char* speechDenied = "Allow Speech Recognition in Mac Privacy & Security settings.";
inline constexpr const char* speechEnabled = "Speech access enabled. Start dictation again.";
inline constexpr const char* microphoneDenied = "Allow Microphone access in Mac Privacy & Security settings.";
inline constexpr const char* microphoneEnabled = "Microphone enabled. Start dictation again.";
inline constexpr const char* onDeviceUnavailable =
    "On-device speech is unavailable. Enable Dictation for your language in Mac Settings, or choose OpenAI Mini.";
inline constexpr const char* noMicrophone = "No microphone found. Choose an input in Mac Sound settings.";
inline constexpr const char* microphoneUnopenable =
    "Couldn\u2019t open your microphone. Check Mac microphone access and try again.";
inline constexpr const char* recognitionStopped =
    "Apple speech stopped. Check Dictation in Mac Settings, or choose OpenAI Mini.";
}  // namespace sentence

inline json line(const std::string& text) { return json::parse(text); }
inline json textLine(const std::string& words) { return {{"type", "text"}, {"text", words}}; }
inline json errorLine(const char* message) { return {{"type", "error"}, {"message", message}}; }
inline const json stoppedLine = {{"type", "stopped"}};

}  // namespace testing_support
