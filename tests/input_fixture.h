#pragma once
// An input helper in-process: the simulated world, a virtual clock, output
// lines in a list.

#include "input-helper/helper.h"
#include "input-helper/hotkey.h"
#include "input-helper/main.h"
#include "input-helper/platform/sim/sim_platform.h"
#include "support/test_process.h"

#include <gtest/gtest.h>

namespace testing_support {

using nlohmann::json;

// One input helper over the simulated world, with its output and reports kept.
struct InputRig {
  TestProcess process;
  InlineExecutor output;
  std::vector<json> reports;
  input::SimInputPlatform os{process.loop(), [this](const common::OutLine& r) { reports.push_back(json::parse(r.dump())); }};
  input::InputHelper helper{os, process, output};

  // Start-up as the process would run it; the status if it ended there.
  std::optional<int> start(std::vector<std::string> args = {"input-helper"}) {
    return catchExit([&] { input::startUp(helper, std::move(args)); });
  }
  // One event through the tap, handled at once; true when passed.
  bool key(std::uint32_t type, std::uint16_t code, std::uint64_t flags = 0) {
    auto passed = os.deliver({type, code, flags});
    EXPECT_TRUE(passed.has_value()) << "no tap";
    return passed.value_or(true);
  }
  void command(const std::string& line) {
    if (auto c = input::decodeCommand(line)) input::handleCommand(helper, *c);
  }
  std::vector<json> lines() { return process.takeLines(); }
  void set(const std::string& world) { ASSERT_EQ(os.set(json::parse(world)), std::nullopt); }
};

struct InputFixture : ::testing::Test, InputRig {};

inline json line(const std::string& text) { return json::parse(text); }

}  // namespace testing_support
