#include "hotkey.h"

#include "helper.h"


namespace input {

namespace {

enum class HotkeyMove { none, press, release };

// Which way a hotkey event moves the key. The left Option key is a modifier:
// only its flags-changed events say anything, through its own flag bit.
HotkeyMove classify(InputHelper& h, std::uint32_t type, KeyEvent event) {
  if (h.state.selected == leftOptionKey) {
    if (type != flagsChangedEvent) return HotkeyMove::none;
    return (h.os.flags(event) & leftOptionFlag) ? HotkeyMove::press : HotkeyMove::release;
  }
  return type == keyDownEvent ? HotkeyMove::press : HotkeyMove::release;
}

// A clean press: remember the frontmost application and its focused window,
// and tell the host which handle names this press.
void recordPress(InputHelper& h) {
  const auto pid = h.os.frontmostPid();
  if (!pid) return;  // still captured, but nothing to paste into later
  const std::int64_t handle = ++h.state.generation;
  h.state.sessions[handle] = DictationSession{*pid, focusedWindow(h, *pid)};
  h.output.emitDown(handle, *pid);
}

// Returns true when the press is to be swallowed.
bool press(InputHelper& h, KeyEvent event) {
  InputState& s = h.state;
  if (s.pressed) return s.captured;  // auto-repeat, or a release never seen
  s.pressed = true;
  const std::uint64_t flags = h.os.flags(event);
  const std::uint64_t otherOption = s.selected == leftOptionKey ? rightOptionFlag : optionFlag;
  s.captured = (flags & shiftControlCommandFlags) == 0 && (flags & otherOption) == 0;
  if (s.captured) recordPress(h);
  return s.captured;
}

// Returns true when the release is to be swallowed.
bool release(InputHelper& h) {
  InputState& s = h.state;
  const bool wasCaptured = s.captured;
  s.pressed = false;
  s.captured = false;
  if (wasCaptured) h.output.emitUp();
  return wasCaptured;
}

void cancel(InputHelper& h) { h.output.emitCancel(); }

// While the tap was off the helper saw nothing, so any key-up may have been
// lost: the press state is taken from the key itself, and a taken Escape
// keystroke whose key is no longer down is forgotten, so that the next one is
// judged afresh. A taken Escape still held stays taken: its repeats and its
// key-up are swallowed, as they would have been.
bool tapDisabled(InputHelper& h) {
  InputState& s = h.state;
  if (s.tap) h.os.enableTap();
  if (s.captured || s.recording) {
    s.captured = false;
    cancel(h);
  }
  if (s.escapeCaptured) s.escapeCaptured = h.os.keyIsDown(KeyState::combinedSession, escapeKey);
  // A hotkey still held after a cancel stays held: its repeats and release pass unreported.
  s.pressed = h.os.keyIsDown(KeyState::combinedSession, s.selected);
  return true;
}

// Escape cancels a capture or a recording; the rest of that keystroke is
// swallowed so that no application sees half of it.
bool escape(InputHelper& h, std::uint32_t type) {
  InputState& s = h.state;
  if (type == keyDownEvent && (s.captured || s.recording) && !s.escapeCaptured) {
    s.escapeCaptured = true;
    cancel(h);
  }
  if (!s.escapeCaptured) return true;
  if (type == keyUpEvent) s.escapeCaptured = false;
  return false;
}

}  // namespace

bool onKey(InputHelper& h, std::uint32_t type, KeyEvent event) {
  if (type == tapDisabledByTimeout || type == tapDisabledByUserInput) return tapDisabled(h);

  // The pass-through path: one field read and a few comparisons, nothing more.
  // The helper's own paste is no keystroke of the user's (not a press or a
  // release, not an Escape, not a chord): where an event could count as one,
  // the platform is asked first whether it is the helper's own.
  InputState& s = h.state;
  const std::uint16_t code = h.os.keyCode(event);
  if (code == s.selected) {
    if (h.os.isOwnEvent(event)) return true;
    switch (classify(h, type, event)) {
      case HotkeyMove::none: return true;
      case HotkeyMove::press:
        if (press(h, event)) return false;
        break;
      case HotkeyMove::release:
        if (release(h)) return false;
        break;
    }
    return true;  // a hotkey event is never a chord
  }
  if (code == escapeKey) return h.os.isOwnEvent(event) || escape(h, type);
  if (s.captured && (type == keyDownEvent || type == flagsChangedEvent) && !h.os.isOwnEvent(event)) {
    s.captured = false;  // another key joined the hotkey: a chord, not dictation
    cancel(h);
    h.output.emitUp();
  }
  return true;
}

bool InputHelper::onKey(std::uint32_t type, KeyEvent event) { return input::onKey(*this, type, event); }

Owned focusedWindow(InputHelper& h, std::int32_t pid) {
  const Owned application = h.os.createApplicationElement(pid);
  if (!application) return {};
  h.os.setMessagingTimeout(application, 0.2f);  // bounds each query through it
  Owned value = h.os.copyAttribute(application, "AXFocusedWindow");
  if (!value || !h.os.isElement(value)) return {};
  return value;
}

}  // namespace input
