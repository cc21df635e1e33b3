/*
 * Moves a dictation from state to state as JSON events and process endings come in, gathering
 * recognised words in words_ and acting through actions_. An accepted press leads from idle to
 * listening and its release to finishing; the words then wait for speechEnded(), which calls
 * finish() to put them on the clipboard and ask for the paste. From pasting, the insert-result
 * with the matching request number, or the loss of input-helper, leads back to idle. If
 * recognition ends before the release, the heard state holds the words until the key is let go.
 * Per-dictation fields are reset by the next accepted press.
 */
#include "flow.h"

#include <map>
#include <utility>

namespace dictate {

namespace {

// Empty for anything that is not an object with a string "type", which includes a line that failed
// to parse; an empty type matches no branch in the callers, so such input changes nothing.
std::string typeOf(const nlohmann::json& event) {
  if (!event.is_object()) return {};
  const auto type = event.find("type");
  return type != event.end() && type->is_string() ? type->get<std::string>() : std::string();
}

std::string stringAt(const nlohmann::json& event, const char* key) {
  const auto value = event.find(key);
  return value != event.end() && value->is_string() ? value->get<std::string>() : std::string();
}

// The helper's modifier names in the words of a PC keyboard under X11.
std::string keyName(const std::string& key) {
  static const std::map<std::string, std::string> names = {
      {"left-command", "left Super"},  {"right-command", "right Super"}, {"left-control", "left Control"},
      {"right-control", "right Control"}, {"left-option", "left Alt"},  {"right-option", "right Alt"},
      {"left-shift", "left Shift"},    {"right-shift", "right Shift"},
  };
  const auto name = names.find(key);
  return name != names.end() ? name->second : "a modifier";
}

// The helper's sentences are written for any host; those that offer what
// dictate does not have (another recogniser) are said in dictate's words.
std::string hostSentence(const std::string& message) {
  // rfind with position 0 can match only at the start, so this is a prefix test. The prefix below
  // stops in mid-sentence, so the rest of the helper's wording may vary.
  if (message.rfind("On-device speech is unavailable.", 0) == 0)
    return "No speech model is installed for your language: install one (for English, the package pocketsphinx-en-us), "
           "or choose another language in dictate's configuration.";
  if (message.rfind("Speech recognition stopped. Check your speech model", 0) == 0)
    return "Speech recognition stopped: check that the speech model for your language is installed whole.";
  return message;
}

// Joins with one space and adds none for an empty part: "hello" and "world" give "hello world",
// while "" and "world" give "world".
void append(std::string& words, const std::string& more) {
  if (more.empty()) return;
  if (!words.empty()) words += ' ';
  words += more;
}

}  // namespace

// `key` matters only for "modifier-held". The last sentence also serves an unknown or missing
// reason, which arrives here as an empty string.
std::string pasteFailure(const std::string& reason, const std::string& key) {
  if (reason == "app-changed" || reason == "window-changed")
    return "You switched windows before the words could be typed: they are on the clipboard, paste them yourself.";
  if (reason == "modifier-held")
    return "The " + keyName(key) + " key was still held, so the words were not typed: they are on the clipboard, paste them yourself.";
  if (reason == "accessibility-denied")
    return "Dictation is not allowed to type into other windows: allow it, then paste the words from the clipboard.";
  if (reason == "event-unavailable")
    return "The paste keystroke could not be typed (no key gives V in this keyboard layout): the words are on the clipboard.";
  return "The place you dictated into is gone: the words are on the clipboard, paste them yourself.";
}

void Flow::fromInput(const nlohmann::json& event) {
  const std::string type = typeOf(event);
  // A press while another dictation finishes is not a dictation: its cancel
  // and its release are its own, and leave the one in flight alone.
  if (type == "down" && state_ != State::idle) {
    // (While its own key is held, the next release is still its own.)
    ignoredPress_ = state_ != State::listening && state_ != State::heard;
    return;
  }
  // This stays in force even if the earlier dictation has meanwhile reached idle; otherwise the
  // ignored press's release would be taken below for a press without a place.
  if (ignoredPress_ && (type == "cancel" || type == "up")) {
    if (type == "up") ignoredPress_ = false;
    return;
  }
  // The exchange runs only for a release in idle. A reported press can end before its release
  // (speech did not start, or it was cancelled); the flag is then still set, so that release
  // passes quietly and clears it.
  if (type == "up" && state_ == State::idle && !std::exchange(pressReported_, false)) {
    actions_.noPlaceToType();  // input-helper swallowed the press but could record no place
    return;
  }
  if (type == "down") {
    pressReported_ = true;
    const auto process = event.find("process");
    handle_ = stringAt(event, "handle");
    process_ = process != event.end() && process->is_number_integer() ? process->get<std::int64_t>() : 0;
    words_.clear();
    partial_.clear();
    level_.reset();
    error_.clear();
    stopped_ = pressLost_ = false;
    if (!actions_.startSpeech()) {
      actions_.tell("Speech recognition could not be started: reinstall the dictation helpers.");
      // The state is still idle here, so no later event would close this press: "complete" has to
      // be sent now.
      actions_.toInput({{"type", "complete"}});
      return;
    }
    state_ = State::listening;
    listening_ = true;
    actions_.toInput({{"type", "state"}, {"listening", true}});
    show();
  } else if (type == "up") {
    pressReported_ = false;
    if (state_ == State::listening) {
      actions_.stopSpeech();
      // No paste yet: speech-helper may still deliver words after the stop line, and speechEnded()
      // goes on from here.
      state_ = State::finishing;
    } else if (state_ == State::heard) {
      finish();  // speech-helper ended while the key was still held
    }
  } else if (type == "cancel") {
    if (state_ == State::listening || state_ == State::finishing) {
      if (state_ == State::listening) actions_.stopSpeech();  // once: after a release it has been stopped
      // Not idle until speechEnded(), so a new press cannot start a second speech-helper while
      // this one is still ending.
      state_ = State::cancelled;
      stopListening();
    } else if (state_ == State::heard) {
      state_ = State::idle;
      actions_.toInput({{"type", "complete"}});
    }
  } else if (type == "insert-result" && state_ == State::pasting) {
    const auto request = event.find("request");
    // A result for another request is dropped and the flow keeps waiting in pasting. A missing or
    // non-boolean "ok" below counts as a failure.
    if (request == event.end() || !request->is_number_integer() || request->get<std::int64_t>() != request_) return;
    const auto ok = event.find("ok");
    if (ok != event.end() && ok->is_boolean() && ok->get<bool>())
      actions_.pasted(process_);
    else
      actions_.tell(pasteFailure(stringAt(event, "reason"), stringAt(event, "key")));
    actions_.toInput({{"type", "complete"}});
    state_ = State::idle;
  }
}

void Flow::fromSpeech(const nlohmann::json& event) {
  if (!speaking()) return;
  const std::string type = typeOf(event);
  if (type == "text") {
    // The finished text replaces the running guess: with words_ "hello" and partial_ "wor", a text
    // "world" leaves "hello world" and an empty partial_. Without the clearing, the window would
    // show "hello world wor".
    append(words_, stringAt(event, "text"));
    partial_.clear();
  } else if (type == "partial") {
    partial_ = stringAt(event, "text");
  } else if (type == "level") {
    const auto db = event.find("db");
    if (db != event.end() && db->is_number()) level_ = db->get<double>();
  } else if (type == "error") {
    error_ = hostSentence(stringAt(event, "message"));
  } else if (type == "stopped") {
    stopped_ = true;
  }
  // Events are still collected while finishing, but the window is redrawn only while listening, so
  // a late one cannot bring it back after a cancel.
  if (state_ == State::listening) show();
}

// Call this once the remaining output has gone through fromSpeech(), since words arriving after
// the state changes here are dropped.
void Flow::speechEnded() {
  if (!speaking()) return;
  if (error_.empty() && !stopped_ && state_ != State::cancelled)
    error_ = "Speech recognition ended unexpectedly; the words heard so far are kept.";
  if (state_ == State::cancelled) {
    state_ = State::idle;
    actions_.toInput({{"type", "complete"}});
    return;
  }
  if (state_ == State::listening) {
    // Ended on its own while the key is held (an error, most likely): say
    // so now, and paste once the key is let go, which a paste needs.
    stopListening();
    // Emptied as it is told, so that finish() does not say the same sentence again at the release.
    if (!error_.empty()) actions_.tell(std::exchange(error_, {}));
    state_ = State::heard;
    if (pressLost_) finish();
    return;
  }
  finish();
}

// While pasting, the words are already on the clipboard, so only the user needs telling. In
// finishing or cancelled just the flag is set, and speechEnded() still closes the dictation.
void Flow::inputLost() {
  if (state_ == State::pasting) {
    state_ = State::idle;
    actions_.tell("The keyboard helper stopped before the paste: the words are on the clipboard, paste them yourself.");
    return;
  }
  pressLost_ = true;
  if (state_ == State::listening) {
    actions_.stopSpeech();  // no release will come
    state_ = State::finishing;
  } else if (state_ == State::heard) {
    finish();
  }
}

// The dictation's words go where the press was made.
void Flow::finish() {
  stopListening();
  if (!error_.empty()) actions_.tell(error_);
  // Idle is the result of both early returns below; only a request actually sent moves on to
  // pasting.
  state_ = State::idle;
  if (words_.empty()) {
    if (!pressLost_) actions_.toInput({{"type", "complete"}});
    return;
  }
  // Must come before the insert, because the keystroke it triggers makes the target fetch the
  // selection at once.
  actions_.putOnClipboard(words_);
  if (pressLost_) {
    actions_.tell("The keyboard helper stopped before the paste: the words are on the clipboard, paste them yourself.");
    return;
  }
  // The number is raised before use, so the first request is 1 and request_ names the one in
  // flight, which fromInput() compares with the result.
  nlohmann::json insert = {{"type", "insert"}, {"request", ++request_}, {"process", process_}, {"handle", handle_}};
  if (const std::string keystroke = actions_.pasteKeystroke(); !keystroke.empty()) insert["keystroke"] = keystroke;
  actions_.toInput(insert);
  state_ = State::pasting;
}

// Several paths may call this for one dictation, such as a cancel after the release; the exchange
// lets only the first send the state and hide the window.
void Flow::stopListening() {
  if (!std::exchange(listening_, false)) return;
  actions_.toInput({{"type", "state"}, {"listening", false}});
  actions_.hideListening();
}

// Works on a copy, so the unfinished guess is shown after the finished words without ever becoming
// part of what is pasted.
void Flow::show() {
  std::string live = words_;
  append(live, partial_);
  actions_.showListening(live, level_);
}

}  // namespace dictate
