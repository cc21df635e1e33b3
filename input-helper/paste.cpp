#include "paste.h"

#include "common/decimal.h"
#include "helper.h"
#include "hotkey.h"


namespace input {

namespace {

constexpr std::uint16_t qwertyVKey = 9;
constexpr std::uint16_t insertKey = 114;  // the Help key, where PC keyboards have Insert

void fail(InputHelper& h, const InsertRequest& r, const char* reason, const char* key = nullptr) {
  h.output.emitInsertResult(r.request, reason, key);
}

// The session the request names, or nothing when it names none of this pid.
const DictationSession* findSession(InputHelper& h, const InsertRequest& r) {
  if (!r.process || !r.handle) return nullptr;
  const auto found = h.state.sessions.find(*r.handle);
  if (found == h.state.sessions.end() || found->second.pid != *r.process) return nullptr;
  return &found->second;
}

// The user is still in the recorded window, or its focus can't be read now.
bool sameWindow(InputHelper& h, const DictationSession& session) {
  if (!session.window) return true;  // not read at the press: nothing to compare
  const Owned now = focusedWindow(h, session.pid);
  return !now || h.os.sameElement(now, session.window);
}

}  // namespace

// Command-V is the key that types "v" in the current layout (in Dvorak the
// QWERTY V key types "." and Command-. cancels); the QWERTY key where the
// layout cannot be read, has no "v", or keeps QWERTY's Command shortcuts.
std::uint16_t commandVKeyCode(const std::optional<InputPlatform::KeyboardLayout>& layout) {
  if (!layout || layout->commandQwerty) return qwertyVKey;
  if (layout->characters[qwertyVKey] == U'v') return qwertyVKey;
  for (std::size_t code = 0; code < layout->characters.size(); ++code)
    if (layout->characters[code] == U'v') return static_cast<std::uint16_t>(code);
  return qwertyVKey;
}

namespace {

// Posts the paste keystroke (Command-V unless the platform offers others and
// the request asks for one); false when its events cannot be created.
bool postPaste(InputHelper& h, PasteKeystroke keystroke) {
  if (!h.os.choosesPasteKeystroke()) keystroke = PasteKeystroke::commandV;
  const std::uint16_t code = keystroke == PasteKeystroke::shiftInsert ? insertKey : commandVKeyCode(h.os.keyboardLayout());
  const std::uint64_t flags = keystroke == PasteKeystroke::commandV        ? commandFlag
                              : keystroke == PasteKeystroke::commandShiftV ? commandFlag | shiftFlag
                                                                           : shiftFlag;
  const Owned down = h.os.createKeyboardEvent(code, true);
  if (!down) return false;
  const Owned up = h.os.createKeyboardEvent(code, false);
  if (!up) return false;
  h.os.setFlags(down, flags);
  h.os.setFlags(up, flags);
  h.os.postAtHid(down);
  h.os.postAtHid(up);
  return true;
}

}  // namespace

InsertRequest decodeInsert(const nlohmann::json& command) {
  InsertRequest r;
  if (auto it = command.find("request"); it != command.end() && it->is_number_integer()) r.request = *it;
  if (auto it = command.find("process"); it != command.end())
    r.process = common::jsonInteger<std::int32_t>(*it);  // beyond 32 bits it could never match
  if (auto it = command.find("handle"); it != command.end() && it->is_string())
    r.handle = common::parseSignedDecimal<std::int64_t>(it->get_ref<const std::string&>());
  if (auto it = command.find("keystroke"); it != command.end() && it->is_string()) {
    if (*it == "control-shift-v") r.keystroke = PasteKeystroke::commandShiftV;
    if (*it == "shift-insert") r.keystroke = PasteKeystroke::shiftInsert;
  }
  return r;
}

const char* heldModifier(InputHelper& h) {
  for (const ModifierKey& key : h.state.modifierKeys)
    if (h.os.keyIsDown(KeyState::hidSystem, key.code)) return key.name;
  return nullptr;
}

void insert(InputHelper& h, const InsertRequest& r, int attempt) {
  const DictationSession* session = findSession(h, r);
  if (!session) return fail(h, r, "session-changed");
  if (!h.os.isTrusted()) return fail(h, r, "accessibility-denied");
  if (h.os.frontmostPid() != session->pid) return fail(h, r, "app-changed");
  if (!sameWindow(h, *session)) return fail(h, r, "window-changed");
  if (const char* key = heldModifier(h)) {
    if (attempt >= h.state.modifierWaitAttempts) return fail(h, r, "modifier-held", key);
    // Wait on the main loop, so that keys and commands go on being handled.
    h.process.loop().after(h.state.modifierWaitInterval,
                           [&h, r, attempt] { insert(h, r, attempt + 1); });
    return;
  }
  if (!postPaste(h, r.keystroke)) return fail(h, r, "event-unavailable");
  h.state.sessions.erase(*r.handle);
  h.output.emitInsertResult(r.request);
}

}  // namespace input
