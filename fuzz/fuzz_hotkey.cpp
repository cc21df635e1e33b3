// Random keyboard streams through the tap callback, checked event by event
// against a model of the hotkey rules written here as a table of rules
// (first matching row wins), not derived from the tracker's code.

#include "input-helper/helper.h"
#include "input-helper/hotkey.h"
#include "input-helper/main.h"
#include "input-helper/platform/sim/sim_platform.h"
#include "support/test_process.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testing_support::InlineExecutor;
using testing_support::TestProcess;

// What the helper should hold after the events so far. pressed and captured are separate on
// purpose: a press with other modifiers leaves pressed true and captured false, and so does a
// chord, so the release that follows is passed on and writes no "up".
struct Model {
  std::uint16_t selected = 58;
  bool pressed = false, captured = false, escapeCaptured = false, recording = false;
  std::int64_t generation = 0;
};

struct Event {
  std::uint32_t type;
  std::uint16_t code;
  std::uint64_t flags;
};

// Facts that no event carries. Cases 1 and 2 of the loop change them here and in the simulated
// platform together; if the two drifted apart, every comparison after that would be meaningless.
struct World {
  std::optional<std::int32_t> front;
  bool hotkeyHeld;  // the key's real state, read when the tap comes back
};

// Starts as "passed on, nothing written", so a rule fills in only what differs. The lines have no
// trailing newline.
struct Outcome {
  bool passed = true;
  std::vector<std::string> lines;
};

bool disabled(const Event& e) { return e.type == 4294967294u || e.type == 4294967295u; }
bool isHotkey(const Model& m, const Event& e) { return e.code == m.selected; }
// With 58 selected, only type 12 counts for the hotkey; events of other types with that code fall
// to a rule that does nothing. With 100, all types count.
bool counts(const Model& m, const Event& e) { return m.selected != 58 || e.type == 12; }
// For 58, press and release both come as type 12, so flag 0x20 tells them apart: set is a press,
// clear is a release. For 100 the type decides, and anything but 10 is a release.
bool isPress(const Model& m, const Event& e) { return m.selected == 58 ? (e.flags & 0x20) != 0 : e.type == 10; }
// 0x160000 joins 0x20000, 0x40000 and 0x100000. The fourth bit depends on the hotkey: with 58,
// flags 0x80020 are a clean press and 0x80060 are not, while with 100 the bit 0x80000 alone is
// enough.
bool otherModifiers(const Model& m, const Event& e) {
  return (e.flags & 0x160000) != 0 || (e.flags & (m.selected == 58 ? 0x40u : 0x80000u)) != 0;
}

// when() only reads the model, then() changes it and fills the outcome. A row may rely on all
// earlier ones having failed: "release" tests only the key, because every press was matched before
// it.
struct Rule {
  const char* name;
  bool (*when)(const Model&, const Event&);
  void (*then)(Model&, const Event&, const World&, Outcome&);
};

// The rules of the hotkey, in the order they are tried.
const std::vector<Rule> rules = {
    {"tap disabled", [](const Model&, const Event& e) { return disabled(e); },
     [](Model& m, const Event&, const World& w, Outcome& o) {
       // Must come before captured is cleared below, or the cancel would be lost. recording stays
       // as it is, since only the host changes it.
       if (m.captured || m.recording) o.lines.push_back(R"({"type":"cancel"})");
       m.captured = false;
       m.escapeCaptured = false;
       // A key still held gives pressed without captured, so its repeats and its release go
       // through to the application.
       m.pressed = w.hotkeyHeld;
     }},
    {"left option key event", [](const Model& m, const Event& e) { return isHotkey(m, e) && !counts(m, e); },
     [](Model&, const Event&, const World&, Outcome&) {}},
    {"press while pressed", [](const Model& m, const Event& e) { return isHotkey(m, e) && isPress(m, e) && m.pressed; },
     [](Model& m, const Event&, const World&, Outcome& o) { o.passed = !m.captured; }},
    {"press with other modifiers", [](const Model& m, const Event& e) { return isHotkey(m, e) && isPress(m, e) && otherModifiers(m, e); },
     [](Model& m, const Event&, const World&, Outcome&) { m.pressed = true, m.captured = false; }},
    {"clean press", [](const Model& m, const Event& e) { return isHotkey(m, e) && isPress(m, e); },
     [](Model& m, const Event&, const World& w, Outcome& o) {
       // Set even when no application is in front: the press is then swallowed without a "down"
       // and without a new generation, and its release still writes "up".
       m.pressed = m.captured = true;
       o.passed = false;
       if (!w.front) return;
       // Raised before it is written, so the first "down" carries handle "1".
       ++m.generation;
       o.lines.push_back(R"({"type":"down","handle":")" + std::to_string(m.generation) + R"(","process":)" +
                         std::to_string(*w.front) + "}");
     }},
    {"release", [](const Model& m, const Event& e) { return isHotkey(m, e); },
     [](Model& m, const Event&, const World&, Outcome& o) {
       // Reads captured before it is cleared: a release is swallowed just when its press was.
       o.passed = !m.captured;
       if (m.captured) o.lines.push_back(R"({"type":"up"})");
       m.pressed = m.captured = false;
     }},
    {"chord", [](const Model& m, const Event& e) { return e.code != 53 && m.captured && (e.type == 10 || e.type == 12); },
     [](Model& m, const Event&, const World&, Outcome& o) {
       // pressed stays true, so letting go of the hotkey later writes no second "up". The chord's
       // own key is passed on.
       m.captured = false;
       o.lines = {R"({"type":"cancel"})", R"({"type":"up"})"};
     }},
    {"another key", [](const Model&, const Event& e) { return e.code != 53; }, [](Model&, const Event&, const World&, Outcome&) {}},
    {"escape taken", [](const Model& m, const Event& e) { return e.type == 10 && (m.captured || m.recording) && !m.escapeCaptured; },
     [](Model& m, const Event&, const World&, Outcome& o) {
       // Sends repeats of the Escape press to "escape keystroke goes on", which swallows them
       // without another cancel. captured is kept, so the hotkey's release still writes "up".
       m.escapeCaptured = true;
       o.passed = false;
       o.lines.push_back(R"({"type":"cancel"})");
     }},
    {"escape keystroke ends", [](const Model& m, const Event& e) { return m.escapeCaptured && e.type == 11; },
     [](Model& m, const Event&, const World&, Outcome& o) { m.escapeCaptured = false, o.passed = false; }},
    {"escape keystroke goes on", [](const Model& m, const Event&) { return m.escapeCaptured; },
     [](Model&, const Event&, const World&, Outcome& o) { o.passed = false; }},
    {"escape passed", [](const Model&, const Event&) { return true; }, [](Model&, const Event&, const World&, Outcome&) {}},
};

[[noreturn]] void mismatch(const char* what, const Event& e, const char* rule) {
  std::fprintf(stderr, "model and helper differ in %s at type=%u code=%u flags=%#llx (rule: %s)\n", what, e.type, e.code,
               static_cast<unsigned long long>(e.flags), rule);
  std::abort();
}

const std::uint32_t types[] = {10, 11, 12, 4294967294u, 4294967295u};
// Both hotkeys are in the pool, so the one not selected is tried as an ordinary key.
const std::uint16_t codes[] = {58, 100, 53, 0, 9, 56, 61, 55};
// No rule reads 0x1 or 0x800000: they check that the helper ignores them too.
const std::uint64_t flagBits[] = {0x20, 0x40, 0x20000, 0x40000, 0x80000, 0x100000, 0x1, 0x800000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  TestProcess process;
  InlineExecutor output;
  input::SimInputPlatform os(process.loop(), [](const common::OutLine&) {});
  input::InputHelper helper(os, process, output);
  const bool f8 = in.ConsumeBool();
  if (testing_support::catchExit([&] { input::startUp(helper, {"input-helper", f8 ? "f8" : "left-alt"}); })) std::abort();
  // Drops what start-up wrote, or it would count as the first event's lines.
  process.takeLines();
  Model model;
  model.selected = f8 ? 100 : 58;
  // Has to match the platform's state before any set(): until case 1 is drawn, a clean press
  // expects process 100.
  World world{100, false};

  while (in.remaining_bytes() > 0) {
    // Seven of the ten values lead to an event; the other three change the surroundings and go
    // back to the loop without a comparison.
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0:  // the host says whether it records
        model.recording = helper.state.recording = in.ConsumeBool();
        continue;
      case 1:  // another application in front, or none
        world.front = in.ConsumeBool() ? std::optional<std::int32_t>(in.ConsumeIntegralInRange(1, 999)) : std::nullopt;
        os.set({{"front", world.front ? nlohmann::json(*world.front) : nlohmann::json()}});
        continue;
      case 2:  // the hotkey's real state changes unseen
        world.hotkeyHeld = in.ConsumeBool();
        os.set({{"down", world.hotkeyHeld ? nlohmann::json::array({model.selected}) : nlohmann::json::array()}});
        continue;
      default:
        break;
    }
    // Braces fix the order of the draws, type before code. The ranges end at the last index of
    // each table, so they must change with the tables. When the data runs out the provider gives
    // the lowest value, so the last event is still well formed.
    Event e{types[in.ConsumeIntegralInRange<std::size_t>(0, 4)], codes[in.ConsumeIntegralInRange<std::size_t>(0, 7)], 0};
    for (std::uint64_t bit : flagBits)
      if (in.ConsumeBool()) e.flags |= bit;
    // Never null after the loop, because the last row matches everything.
    const Rule* rule = nullptr;
    for (const Rule& r : rules)
      if (r.when(model, e)) {
        rule = &r;
        break;
      }
    Outcome expected;
    // Uses the state from before the event, as the helper will; it only has to run before the
    // comparison below.
    rule->then(model, e, world, expected);

    const auto passed = os.deliver({e.type, e.code, e.flags});
    if (!passed) mismatch("delivery", e, rule->name);
    if (*passed != expected.passed) mismatch("pass or swallow", e, rule->name);
    std::vector<std::string> written;
    // Cuts the newline that ends each write, which the expected lines lack.
    for (const auto& line : process.written) written.push_back(line.substr(0, line.size() - 1));
    process.written.clear();
    if (written != expected.lines) mismatch("lines", e, rule->name);
    const input::InputState& s = helper.state;
    // recording is not compared, since the loop itself writes it into both sides.
    if (s.pressed != model.pressed || s.captured != model.captured || s.escapeCaptured != model.escapeCaptured ||
        s.generation != model.generation)
      mismatch("state", e, rule->name);
  }
  return 0;
}
