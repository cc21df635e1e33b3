// Bytes on standard input through the command reader's line splitting and
// decoding and the handler, on the simulated world and a virtual clock, with
// presses, world changes and time in between. Every well-formed "insert"
// (as the JSON library reads the line, independently of the helper's own
// decoding) is answered exactly once, and nothing else is answered.

#include "common/fd_io.h"
#include "input-helper/channel.h"
#include "input-helper/helper.h"
#include "input-helper/main.h"
#include "input-helper/platform/sim/sim_platform.h"
#include "support/test_process.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using nlohmann::json;
using testing_support::InlineExecutor;
using testing_support::TestProcess;

// The request number an answer must carry, when the line is an "insert".
std::optional<std::string> insertRequest(const std::string& line) {
  if (line.find('\0') != std::string::npos) return std::nullopt;
  json value;
  try {
    value = json::parse(line, nullptr, false);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  const auto type = value.find("type");
  if (type == value.end() || *type != "insert") return std::nullopt;
  const auto request = value.find("request");
  return request != value.end() && request->is_number_integer() ? request->dump() : "0";
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// A descriptor whose bytes are `bytes`, read from the start, as standard input would be.
int inputOf(const std::string& bytes) {
  const int fd = ::memfd_create("stdin", 0);
  if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("memfd");
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string bytes = in.ConsumeRandomLengthString(size);
  TestProcess process;
  InlineExecutor output;
  input::SimInputPlatform os(process.loop(), [](const common::OutLine&) {});
  input::InputHelper helper(os, process, output);
  if (testing_support::catchExit([&] { input::startUp(helper, {"input-helper", "left-alt", "0"}); })) fail("start-up");
  const auto press = [&] {
    os.deliver({12, 58, 0x20});
    os.deliver({12, 58, 0});
  };
  press();  // press 1

  std::map<std::string, int> expected;
  const int fd = inputOf(bytes);
  common::LineReader reader(fd);
  while (auto line = reader.next()) {
    if (auto request = insertRequest(*line)) ++expected[*request];
    if (auto command = input::decodeCommand(*line)) input::handleCommand(helper, *command);
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0: press(); break;
      case 1: os.set({{"down", in.ConsumeBool() ? json::array({56}) : json::array()}}); break;
      case 2: os.set({{"front", in.ConsumeBool() ? 100 : 200}}); break;
      case 3: os.set({{"trusted", in.ConsumeBool()}, {"events", in.ConsumeBool()}}); break;
      case 4:
        if (testing_support::catchExit([&] { process.loop_.advance(0.05 * in.ConsumeIntegralInRange(0, 30)); })) fail("exit");
        break;
      default: break;
    }
  }
  ::close(fd);
  os.set({{"down", json::array()}});
  if (testing_support::catchExit([&] { process.loop_.advance(5.0); })) fail("exit");

  std::map<std::string, int> answered;
  for (const json& line : process.takeLines()) {
    const std::string type = line.value("type", "");
    if (type == "insert-result")
      ++answered[line["request"].dump()];
    else if (type != "ready" && type != "down" && type != "up" && type != "cancel")
      fail("unexpected line " + line.dump());
  }
  if (answered != expected) fail("answers differ from the inserts: " + json(answered).dump() + " vs " + json(expected).dump());
  return 0;
}
