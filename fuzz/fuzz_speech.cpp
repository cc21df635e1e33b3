// Random sequences of recognition callbacks, audio, stops, prompt answers,
// time and the host's loss through the speech helper, checking what the host
// relies on: "ready" at most once and first, no blank "text", at most one
// "error" right before "stopped", "stopped" once and last, and the exit
// status that goes with them.

#include "speech-helper/flush.h"
#include "speech-helper/main.h"
#include "speech-helper/platform/sim/sim_platform.h"
#include "speech-helper/run.h"
#include "speech-helper/state.h"
#include "support/test_process.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

namespace {

using nlohmann::json;
using testing_support::catchExit;
using testing_support::TestProcess;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// Empty text counts as blank. The test is by byte and for ASCII white space only, and the cast
// keeps bytes above 0x7F from turning negative where char is signed.
bool blankAtAnEnd(const std::string& text) {
  const auto space = [](unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  return text.empty() || space(static_cast<unsigned char>(text.front())) || space(static_cast<unsigned char>(text.back()));
}

// Parses every write first, because the place of an "error" is judged against the total number of
// lines.
void check(const std::vector<std::string>& written, int status) {
  std::vector<json> lines;
  for (const std::string& bytes : written) {
    // The first newline must be the last byte. Empty is tested first: there size() - 1 wraps round
    // to npos, which is also what find() returns, and the write would be accepted.
    if (bytes.empty() || bytes.find('\n') != bytes.size() - 1) fail("a write that is not one line");
    lines.push_back(json::parse(bytes));
  }
  // Compares the whole object, so a "stopped" with any further field fails.
  if (lines.empty() || lines.back() != json{{"type", "stopped"}}) fail("stopped is not last");
  int readies = 0, errors = 0, stops = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string type = lines[i]["type"];
    if (type == "ready" && (++readies > 1 || i != 0)) fail("ready not once and first");
    if (type == "text" && blankAtAnEnd(lines[i]["text"])) fail("blank or untrimmed text: " + lines[i].dump());
    // With four lines, an error is accepted at index 2 only.
    if (type == "error" && (++errors > 1 || i + 2 != lines.size())) fail("error not once, right before stopped");
    if (type == "stopped") ++stops;
  }
  // The last line is known to be "stopped", so any other count here means more than one.
  if (stops != 1) fail("stopped more than once");
  if (status != (errors ? 1 : 0)) fail("exit status " + std::to_string(status) + " with " + std::to_string(errors) + " errors");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  TestProcess process;
  speech::SimSpeechPlatform os([](const common::OutLine&) {});
  speech::SpeechHelper helper(os, process);
  // 3 fills three of the six slots, so half of the draws give it.
  const int statuses[] = {0, 1, 2, 3, 3, 3};
  os.set({{"speech", statuses[in.ConsumeIntegralInRange(0, 5)]}, {"microphone", statuses[in.ConsumeIntegralInRange(0, 5)]},
          {"engine", in.ConsumeIntegralInRange(0, 7) != 0}});
  // The same pid as on the command line below, so the host is alive until case 6 empties the list;
  // nothing brings it back.
  process.livePids = {77};
  // Start-up may already exit. The status is then set, both the loop and the final stop are
  // skipped, and only the written lines are checked.
  std::optional<int> status = catchExit([&] {
    speech::readCommandLine(helper, {"speech-helper", "77"});
    helper.state.recognizer = helper.os.createRecognizer(helper.state.locale);
    speech::enterNormalMode(helper);
  });
  while (!status && in.remaining_bytes() > 0) {
    status = catchExit([&] {
      switch (in.ConsumeIntegralInRange(0, 8)) {
        case 0:
        case 1: {
          const std::int64_t newest = helper.state.generation;
          // Aims at the request before, the current one and one not yet made: with newest 5 the
          // range is 4 to 6, with newest 0 it is just 1.
          const std::int64_t request = in.ConsumeIntegralInRange<std::int64_t>(std::max<std::int64_t>(1, newest - 1), newest + 1);
          std::optional<speech::RecognitionResult> result;
          // Without a result the flag in the delivery below is still drawn, so both of its values
          // occur with and without one.
          if (in.ConsumeBool()) result = speech::RecognitionResult{in.ConsumeRandomLengthString(40), in.ConsumeBool()};
          os.deliverResult(request, result, in.ConsumeBool());
          break;
        }
        case 2: os.deliverAudio(in.ConsumeIntegralInRange(0, 4096)); break;
        case 3: speech::stop(helper); break;
        case 4: os.answerSpeech(in.ConsumeIntegralInRange(0, 3)); break;
        case 5: os.answerMicrophone(in.ConsumeBool()); break;
        case 6: process.livePids.clear(); break;
        // Moves the clock by 0 to 3 seconds in tenths, so timers can fall on either side of the
        // other steps.
        default: process.loop_.advance(0.1 * in.ConsumeIntegralInRange(0, 30)); break;
      }
      // Inside catchExit, so an exit from queued work is caught like one from the step itself.
      process.loop_.runDue();
    });
  }
  // A helper still running when the data ends is stopped and given three seconds of simulated time
  // to exit.
  if (!status) status = catchExit([&] {
      speech::stop(helper);
      process.loop_.advance(3.0);
    });
  if (!status) fail("no end within the grace period after a stop");
  check(process.written, *status);
  return 0;
}
