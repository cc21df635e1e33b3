#include "sway_platform.h"

#include "input-helper/hotkey.h"
#include "common/wayland/sway_tree.h"
#include "input-helper/platform/linux/window_element.h"
#include "input-helper/state.h"
#include "common/decimal.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <poll.h>
#include <optional>
#include <cstdlib>
#include <strings.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

namespace input {

namespace {

using json = nlohmann::json;
using namespace common;

// The mode the hotkey's press enters. Every binding in it is "mode default":
// sway leaves the mode by itself at the first key, so no key stays taken
// even when the helper is gone.
constexpr const char modeName[] = "dictation";
// The virtual code the core is handed for a chord's key: it only needs to
// be neither the hotkey nor Escape.
constexpr std::uint16_t otherKey = 0xFFFF;
constexpr std::uint16_t vKey = 9, insertKey = 114;

struct Posted {
  std::uint32_t code;  // the paste keyboard's key
  bool down;
  std::uint64_t flags = 0;
};

// A window's identity and pid, from its node in the tree or in a window
// event; none for a workspace or an output.
SwayFocus focusOf(const json& node) {
  const std::string type = node.value("type", "");
  if (type != "con" && type != "floating_con") return {};
  const auto id = node.find("id");
  const auto pid = node.find("pid");
  if (id == node.end() || !id->is_number_integer() || pid == node.end() || !pid->is_number_integer()) return {};
  const auto p = pid->get<std::int64_t>();
  if (p <= 0 || p > INT32_MAX) return {};
  return SwayFocus{id->get<std::int64_t>(), static_cast<std::int32_t>(p)};
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return std::string(s.substr(first, last - first + 1));
}

// The words of a line, split at blanks.
std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> result;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) result.push_back(line.substr(start, at - start));
  }
  return result;
}

// Every binding change is made in the default mode: sway applies a bare
// bindsym or unbindsym to the mode it is in, which is the helper's own
// while the hotkey is held. An unbinding, or a binding to one plain
// command, names the mode; a binding to a quoted command (a list) cannot
// (sway keeps the quotes of a command made through a named mode), so it
// is made once sway is in the default mode.
const std::string inDefault = "mode default ";

// A command given back whole as one argument: sway splits a bare one at
// its commas and semicolons, and would run all but the first at once. In
// single quotes, unless it has one (then in double quotes).
std::string quotedWhole(std::string_view command) {
  const char quote = command.find('\'') == std::string_view::npos ? '\'' : '"';
  return quote + std::string(command) + quote;
}

// A configuration line's binding: bindsym or bindcode, its flags, its key
// (with any modifiers, "Mod1+x"), and where its command starts.
struct BindLine {
  std::string kind, flags, key;
  std::size_t command = 0;
};

std::optional<BindLine> parseBind(const std::string& line) {
  const auto w = words(line);
  if (w.empty() || (w[0] != "bindsym" && w[0] != "bindcode")) return std::nullopt;
  BindLine b{w[0], "", "", 0};
  std::size_t at = 1;
  for (; at < w.size() && w[at].rfind("--", 0) == 0; ++at) b.flags += " " + w[at];
  if (at + 1 >= w.size()) return std::nullopt;  // no key, or no command
  b.key = w[at];
  for (std::size_t n = 0; n <= at; ++n) b.command = line.find(w[n], b.command) + w[n].size();
  return b;
}

// A configuration line binding one of `keys` (symbols for bindsym, codes
// for bindcode) alone, whatever its flags: the command that gives it back
// exactly (flags, key and the whole command) and the one that undoes it;
// nothing when the line binds something else.
std::optional<std::pair<std::string, std::string>> bindingOf(const std::string& line, const std::vector<std::string>& symbols,
                                                              const std::vector<std::uint32_t>& codes) {
  const auto b = parseBind(line);
  if (!b) return std::nullopt;
  bool matches = false;
  if (b->kind == "bindsym")
    for (const auto& symbol : symbols) matches = matches || ::strcasecmp(b->key.c_str(), symbol.c_str()) == 0;
  else
    for (std::uint32_t code : codes) matches = matches || b->key == std::to_string(code);
  if (!matches) return std::nullopt;
  // The command as the line has it, from the word after the key on.
  const std::string command = trim(std::string_view(line).substr(b->command));
  return std::pair{b->kind + b->flags + " " + b->key + " " + quotedWhole(command),
                   inDefault + "un" + b->kind + b->flags + " " + b->key};
}

}  // namespace

bool SwayInputPlatform::sessionPresent() {
  const char* socket = std::getenv("SWAYSOCK");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  return socket && *socket && display && *display;
}

std::string SwayInputPlatform::hotkeySymbol() const { return hotkey_ == f8Key ? "F8" : "Alt_L"; }

void SwayInputPlatform::lost() {
  if (connectionLost_) connectionLost_();
}

bool SwayInputPlatform::run(const std::string& commands) {
  const auto answer = commands_.ask(swayRunCommand, commands);
  if (!answer) lost();
  return answer.has_value();
}

bool SwayInputPlatform::createTap(std::uint64_t, TapReceiver& receiver) {
  const char* socket = std::getenv("SWAYSOCK");
  if (!socket || !events_.connect(socket) || !commands_.connect(socket)) return false;
  const auto subscribed = events_.ask(swaySubscribe, R"(["binding","window","workspace","shutdown"])");
  if (!subscribed) return false;
  const json reply = json::parse(*subscribed, nullptr, false);
  if (!reply.is_object() || reply.find("success") == reply.end() || (*reply.find("success")) != true) return false;
  keyboardsReady_ = keyboards_.connect();
  if (!keyboardsReady_) return false;
  receiver_ = &receiver;
  tag_ = "dictation-" + std::to_string(::getpid());
  bindAll();
  // Where the user is now; the window events subscribed to above tell every change from here on.
  focused_ = focus();
  followed_ = true;
  loop_.watch(
      events_.fd(), [this] { return events_.hasMessage(); }, [this] { handleIpc(); });
  loop_.watch(
      keyboards_.fd(), [this] { return keyboards_.dispatchPending(); },
      [this] {
        if (!keyboards_.dispatch()) lost();
      });
  return true;
}

// The user's own bindings of the hotkey's key and of Escape, read from
// the configuration sway loaded (its main file; a binding made in an
// included file is overridden by sway itself where the helper's replaces
// it, and comes back at the next reload).
void SwayInputPlatform::readUserBindings() {
  userHotkey_.clear();
  userEscape_.clear();
  userBareKeys_.reset();
  const auto answer = commands_.ask(swayGetConfig, "");
  if (!answer) return;
  const json reply = json::parse(*answer, nullptr, false);
  if (!reply.is_object() || !reply.contains("config") || !reply["config"].is_string()) return;
  const std::string& config = reply["config"].get_ref<const std::string&>();
  const std::vector<std::string> hotkey = {hotkeySymbol()};
  const std::vector<std::string> escape = {"Escape"};
  int depth = 0;  // inside a block ("mode x {", "bar {"): not the default mode's
  std::size_t start = 0;
  while (start < config.size()) {
    std::size_t end = config.find('\n', start);
    if (end == std::string::npos) end = config.size();
    const std::string line = trim(std::string_view(config).substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line.back() == '{') ++depth;
    if (line[0] == '}') depth = std::max(0, depth - 1);
    if (depth || line.back() == '{') continue;
    noteBareKey(line);
    // A variable is the configuration's own: sway does not expand it in a command.
    if (line.find('$') != std::string::npos) continue;
    if (auto b = bindingOf(line, hotkey, hotkeyCodes_)) userHotkey_.push_back({b->first, b->second});
    if (auto b = bindingOf(line, escape, escapeCodes_)) userEscape_.push_back({b->first, b->second});
  }
}

// A key the configuration binds alone (a media key, Print): while the
// hotkey is held it stays the configuration's, typed again after the chord.
void SwayInputPlatform::noteBareKey(const std::string& line) {
  const auto b = parseBind(line);
  if (!b || b->key.find('+') != std::string::npos || b->key.find('$') != std::string::npos) return;
  std::vector<std::uint32_t> codes;
  if (b->kind == "bindcode") {
    if (const auto code = common::parseSignedDecimal<std::int32_t>(b->key); code && *code > 0) codes.push_back(static_cast<std::uint32_t>(*code));
  } else if (const xkb_keysym_t symbol = xkb_keysym_from_name(b->key.c_str(), XKB_KEYSYM_CASE_INSENSITIVE)) {
    codes = keyboards_.keysFor(symbol);
  }
  for (std::uint32_t code : codes)
    if (code < userBareKeys_.size()) userBareKeys_[code] = true;
}

// The hotkey is bound by its key codes: a symbol binding would also match
// Control+F8 and Alt+F8, whose keys' type takes those modifiers as its own.
void SwayInputPlatform::bindAll() {
  hotkeyCodes_ = keyboards_.keysFor(hotkey_ == f8Key ? XKB_KEY_F8 : XKB_KEY_Alt_L);
  escapeCodes_ = keyboards_.keysFor(XKB_KEY_Escape);
  readUserBindings();
  ownBindings_.clear();
  std::string commands = "nop " + tag_;
  for (const UserBinding& b : userHotkey_) commands += "; " + b.unbind;
  std::vector<std::pair<std::string, std::string>> keys;  // how it is bound, and what
  for (std::uint32_t code : hotkeyCodes_) keys.emplace_back("bindcode", std::to_string(code));
  if (keys.empty()) keys.emplace_back("bindsym", hotkeySymbol());
  commands += leaveModes();
  for (const auto& [kind, key] : keys) {
    commands += "; " + kind + " --no-repeat " + key + " \"mode " + modeName + ", nop " + tag_ + " down\"";
    commands += "; " + kind + " --release " + key + " \"mode default, nop " + tag_ + " up\"";
    ownBindings_.push_back(inDefault + "un" + kind + " " + key);
    ownBindings_.push_back(inDefault + "un" + kind + " --release " + key);
  }
  // While the left Alt is held the user's keyboard has Alt active: the
  // mode's bindings carry it. With F8 an ordinary key is bound at its
  // release, so that its press reaches the application as the user's
  // keyboard typed it (in the user's group, with Caps Lock and Num Lock as
  // they are, which no client can read), and the chord is heard when the
  // key comes up. Bound at their press, and typed again after the chord:
  // Escape, which the core may swallow; the modifiers (one held would keep
  // the next key from matching any binding, and the chord would go
  // unheard); a key the configuration binds alone; and every key with the
  // left Alt, whose chords are shortcuts that sway's own bindings of Alt
  // may take.
  const bool alt = hotkey_ != f8Key;
  const std::string modifiers = alt ? "Mod1+" : "";
  releaseBound_.reset();
  for (std::uint32_t code = firstUserKey; code <= lastUserKey; ++code) {
    if (std::find(hotkeyCodes_.begin(), hotkeyCodes_.end(), code) != hotkeyCodes_.end()) continue;
    const bool atPress = alt || keyboards_.givesHeldModifier(code) || userBareKeys_[code] ||
                         std::find(escapeCodes_.begin(), escapeCodes_.end(), code) != escapeCodes_.end();
    releaseBound_[code] = !atPress;
    const std::string key = std::string(atPress ? "bindcode --no-repeat " : "bindcode --release ") + modifiers + std::to_string(code);
    commands += "; mode " + std::string(modeName) + " " + key + " mode default";
    ownBindings_.push_back("mode " + std::string(modeName) + " un" + key);
  }
  // Escape as the configuration has it: a helper that was killed while
  // recording left its own binding of it, which carries its pid.
  commands += "; " + inDefault + "unbindsym Escape";
  commands += userEscapeBack();
  inMode_ = false;
  escapeBound_ = false;
  run(commands);
  if (recording_) bindEscape(true);
}

// Escape is the helper's only while a recording runs; the user's own
// binding of it is set aside meanwhile.
void SwayInputPlatform::bindEscape(bool bind) {
  if (bind == escapeBound_) return;
  escapeBound_ = bind;
  std::string commands = "nop " + tag_;
  if (bind) {
    for (const UserBinding& b : userEscape_) commands += "; " + b.unbind;
    commands += "; " + inDefault + "bindsym --no-repeat Escape nop " + tag_ + " escape";
  } else {
    commands += "; " + inDefault + "unbindsym Escape";
    // The user's own come back once sway is in the default mode: now, or
    // when the hold in progress ends.
    userEscapeWaits_ = !userEscape_.empty();
    if (userEscapeWaits_ && !inHelpersMode()) commands += userEscapeBack();
  }
  run(commands);
}

// The user's own bindings of Escape, made again (sway is in the default mode).
std::string SwayInputPlatform::userEscapeBack() {
  userEscapeWaits_ = false;
  std::string commands;
  for (const UserBinding& b : userEscape_) commands += "; " + b.bind;
  return commands;
}

// Whether sway is in the helper's mode (the hotkey held), as sway says.
bool SwayInputPlatform::inHelpersMode() { return currentMode() == modeName; }

std::string SwayInputPlatform::currentMode() {
  const auto state = commands_.ask(swayGetBindingState, "");
  if (!state) return "";
  const json reply = json::parse(*state, nullptr, false);
  return reply.is_object() ? reply.value("name", "") : "";
}

// Sway back in its default mode, from the helper's (a helper that ended
// while the hotkey was held, or was killed then) or from one of the user's
// the helper starts in, so that bindings to quoted commands land there.
std::string SwayInputPlatform::leaveModes() {
  const std::string mode = currentMode();
  return mode.empty() || mode == "default" ? "" : "; mode default";
}

// Reads sway's events until the hotkey comes up (its release binding, or
// another key, which ends the hold), at most `limit`; false when it did not.
bool SwayInputPlatform::awaitRelease(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (auto message = events_.next()) {
      if (message->type != swayBindingEvent) continue;
      const json event = json::parse(message->payload, nullptr, false);
      if (!event.is_object() || !event.contains("binding") || !event["binding"].is_object()) continue;
      const std::string command = event["binding"].value("command", "");
      if (command == "mode default" || command.find("nop " + tag_ + " up") != std::string::npos) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{events_.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !events_.readAvailable()) return false;
  }
}

// The hold ended: the user's Escape, set aside meanwhile, comes back.
void SwayInputPlatform::leftHelpersMode() {
  if (userEscapeWaits_ && !escapeBound_) run("nop " + tag_ + userEscapeBack());
}

void SwayInputPlatform::recordingChanged(bool recording) {
  recording_ = recording;
  if (receiver_) bindEscape(recording);
}

void SwayInputPlatform::giveBack() {
  if (!receiver_ || gaveBack_ || !commands_.connected()) return;
  gaveBack_ = true;
  // Ended while the hotkey is held: sway holds the hotkey's release
  // binding until the key comes up, and sway 1.7 crashes at that release
  // when the binding is gone; the release is awaited a while (and the
  // release binding kept when it does not come). Sway would also be left
  // in the helper's mode, whose bindings go now, with nothing to bring it back.
  const bool held = inHelpersMode() && !awaitRelease(std::chrono::seconds(2));
  std::string commands = "nop " + tag_ + leaveModes();
  for (const std::string& undo : ownBindings_)
    if (!held || undo.find("--release") == std::string::npos) commands += "; " + undo;
  for (const UserBinding& b : userHotkey_) commands += "; " + b.bind;
  if (escapeBound_) commands += "; " + inDefault + "unbindsym Escape";
  if (escapeBound_ || userEscapeWaits_) commands += userEscapeBack();
  (void)commands_.ask(swayRunCommand, commands);
}

void SwayInputPlatform::handleIpc() {
  if (!events_.readAvailable()) return lost();
  while (auto message = events_.next()) {
    // A field of an unexpected type is no event of the helper's: it is let go.
    try {
      handleEvent(*message);
    } catch (const json::exception&) {
    }
  }
  if (!events_.connected()) lost();
}

void SwayInputPlatform::handleEvent(const SwayMessage& message) {
  if (message.type == swayShutdownEvent) return lost();
  const json event = json::parse(message.payload, nullptr, false);
  if (!event.is_object()) return;
  if (message.type == swayWorkspaceEvent) {
    // A reload drops every binding made at run time.
    if (event.value("change", "") == "reload") bindAll();
    // The focus may have gone to an empty workspace, which no window event tells.
    followed_ = false;
    return;
  }
  if (message.type == swayWindowEvent) return windowEvent(event);
  if (message.type != swayBindingEvent || !event.contains("binding") || !event["binding"].is_object()) return;
  const json& b = event["binding"];
  const std::string command = b.value("command", "");
  if (command == "mode default" && inMode_ && b.value("input_type", "") == "keyboard") {
    const auto code = b.value("input_code", 0u);
    if (code >= firstUserKey && code <= lastUserKey) chord(code);
    return;
  }
  binding(command);
}

// The focused window as sway announces it, so that a press costs no round
// trip to learn where the user is (the binding's event comes after every
// focus change before the key). Checks read the tree itself.
void SwayInputPlatform::windowEvent(const json& event) {
  const std::string change = event.value("change", "");
  const auto container = event.find("container");
  if (container == event.end() || !container->is_object()) return;
  if (change == "focus") {
    focused_ = focusOf(*container);
    followed_ = true;
  } else if (change == "close" && followed_ && container->value("id", std::int64_t{0}) == focused_.container) {
    followed_ = false;
  }
}

void SwayInputPlatform::binding(const std::string& command) {
  const std::string prefix = "nop " + tag_ + " ";
  const auto at = command.find(prefix);
  if (at == std::string::npos) return;  // another client's, or the user's
  const std::string what = command.substr(at + prefix.size());
  const bool alt = hotkey_ != f8Key;
  if (what == "down") {
    inMode_ = true;
    if (followed_) focus_ = focused_, focusTurn_ = loop_.turn();
    deliver(alt ? flagsChangedEvent : keyDownEvent, hotkey_, alt ? leftOptionFlag | optionFlag : 0);
  } else if (what == "up") {
    inMode_ = false;
    deliver(alt ? flagsChangedEvent : keyUpEvent, hotkey_, 0);
    leftHelpersMode();
  } else if (what == "escape") {
    // Passed: the recording ended as the key came, and Escape is unbound by now.
    const auto escapes = keyboards_.keysFor(XKB_KEY_Escape);
    if (deliver(keyDownEvent, escapeKey, 0) && !escapes.empty() && !keyboards_.echo(escapes.front())) lost();
    deliver(keyUpEvent, escapeKey, 0);
  }
}

// The first key typed while the hotkey was held. Sway has left the mode.
// A key bound at its release reached the application at its press, and
// comes up now. A modifier or Escape, bound at its press, was taken: the
// core judges it as any key joining the hotkey, and what it passes is
// typed again on the echo keyboard, with Alt active around it when the
// hotkey is the left Alt (whose press was swallowed, as a modifier's is on
// every platform). Sway runs no release binding after another key, so the
// core is told of the hotkey's release now.
void SwayInputPlatform::chord(std::uint32_t code) {
  inMode_ = false;
  const bool alt = hotkey_ != f8Key;
  const std::uint64_t flags = alt ? leftOptionFlag | optionFlag : 0;
  if (releaseBound_[code]) {
    deliver(keyDownEvent, otherKey, flags);  // passed, as every key but Escape is
  } else {
    keyboards_.roundtrip();  // the keymap the seat announced with that key is read first
    const bool escape = keyboards_.symbolOf(code) == XKB_KEY_Escape;
    const bool pass = deliver(keyDownEvent, escape ? escapeKey : otherKey, flags);
    if (escape) deliver(keyUpEvent, escapeKey, flags);
    if (pass && !keyboards_.echo(code, alt ? "Mod1" : nullptr)) return lost();
  }
  deliver(alt ? flagsChangedEvent : keyUpEvent, hotkey_, 0);
  leftHelpersMode();
}

bool SwayInputPlatform::deliver(std::uint32_t type, std::uint16_t code, std::uint64_t flags) {
  SwayKeyEvent event{code, flags};
  return receiver_->onKey(type, &event);
}

// The focused window, read from the tree once per turn: a press and the
// checks made with it see one answer.
SwayFocus SwayInputPlatform::focus() {
  if (focusTurn_ == loop_.turn()) return focus_;
  focusTurn_ = loop_.turn();
  focus_ = SwayFocus{};
  const auto answer = commands_.ask(swayGetTree, "");
  if (!answer) {
    lost();
    return focus_;
  }
  try {
    const json tree = json::parse(*answer, nullptr, false);
    const json* node = tree.is_object() ? common::focusedNode(tree) : nullptr;
    if (node) focus_ = focusOf(*node);
  } catch (const json::exception&) {  // a tree of unexpected types: no window known
  }
  return focus_;
}

std::optional<std::int32_t> SwayInputPlatform::frontmostPid() {
  const SwayFocus f = focus();
  if (!f.pid) return std::nullopt;
  return f.pid;
}

Owned SwayInputPlatform::createApplicationElement(std::int32_t pid) { return applicationElement(pid); }

Owned SwayInputPlatform::copyAttribute(const Owned& element, std::string_view attribute) {
  const SwayFocus f = focus();
  return focusedWindowOf(element, attribute, f.pid, f.container);
}

bool SwayInputPlatform::sameElement(const Owned& a, const Owned& b) { return sameWindow(a, b); }

Owned SwayInputPlatform::createKeyboardEvent(std::uint16_t code, bool keyDown) {
  if (!keyboardsReady_) return {};
  if (code == vKey) return std::make_shared<Posted>(Posted{pasteVKey, keyDown});
  if (code == insertKey) return std::make_shared<Posted>(Posted{pasteInsertKey, keyDown});
  return {};
}

void SwayInputPlatform::setFlags(const Owned& event, std::uint64_t flags) {
  if (event) static_cast<Posted*>(const_cast<void*>(event.get()))->flags = flags;
}

// The paste keyboard's modifiers are its own: what the user holds on
// another keyboard is not part of them, so nothing waits for it.
void SwayInputPlatform::postAtHid(const Owned& event) {
  const auto* p = static_cast<const Posted*>(event.get());
  if (!p) return;
  std::vector<std::uint32_t> modifiers;
  if (p->flags & commandFlag) modifiers.push_back(pasteControlKey);
  if (p->flags & shiftFlag) modifiers.push_back(pasteShiftKey);
  bool ok = true;
  if (p->down) {
    ok = modifiers.empty() || keyboards_.pasteModifiersAhead(modifiers);
    for (std::uint32_t m : modifiers) ok = keyboards_.pasteKey(m, true) && ok;
    ok = keyboards_.pasteKey(p->code, true) && ok;
  } else {
    ok = keyboards_.pasteKey(p->code, false) && ok;
    for (auto m = modifiers.rbegin(); m != modifiers.rend(); ++m) ok = keyboards_.pasteKey(*m, false) && ok;
  }
  if (!ok) lost();
}

}  // namespace input
