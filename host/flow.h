#pragma once
// One dictation at a time, from the hotkey's press to the paste, as the
// helpers' events drive it. No X, no processes: what the flow decides is
// done through Actions, so that every path can be driven by a test.
//
//   down      start speech-helper, tell input-helper we listen, show feedback
//   up        stop speech-helper, collect its words until it ends
//   cancel    stop it and throw the words away
//   ended     the words to the clipboard, then "insert" for the press
//   result    on success the user's clipboard comes back; on failure the
//             words stay on the clipboard and the user is told why

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace dictate {

class Flow {
 public:
  struct Actions {
    virtual ~Actions() = default;
    virtual bool startSpeech() = 0;  // false: it could not be started
    virtual void stopSpeech() = 0;   // the stop line
    virtual void toInput(const nlohmann::json& command) = 0;
    // A press over a window whose program input-helper cannot know (no
    // "down" came for it, only its release).
    virtual void noPlaceToType() = 0;
    // The keystroke that pastes where the press was made ("": Control+V).
    virtual std::string pasteKeystroke() = 0;
    virtual void putOnClipboard(const std::string& words) = 0;
    virtual void pasted(std::int64_t process) = 0;  // the paste into it went through: the user's clipboard may come back
    virtual void tell(const std::string& sentence) = 0;
    virtual void showListening(const std::string& words, std::optional<double> db) = 0;
    virtual void hideListening() = 0;
  };

  explicit Flow(Actions& actions) : actions_(actions) {}

  void fromInput(const nlohmann::json& event);
  void fromSpeech(const nlohmann::json& event);
  // speech-helper's output has ended (after "stopped", or without it).
  void speechEnded();
  // input-helper is gone: the press it recorded is gone with it.
  void inputLost();
  bool idle() const { return state_ == State::idle; }
  // True while speech-helper runs for this flow.
  bool speaking() const { return state_ == State::listening || state_ == State::finishing || state_ == State::cancelled; }

 private:
  enum class State { idle, listening, finishing, cancelled, heard, pasting };
  void finish();
  void stopListening();
  void show();

  Actions& actions_;
  State state_ = State::idle;
  std::string handle_;
  std::int64_t process_ = 0;
  std::string words_;    // the finished utterances' words
  std::string partial_;  // the current utterance's hypothesis
  std::optional<double> level_;
  std::string error_;
  bool stopped_ = false;     // speech-helper wrote "stopped"
  bool listening_ = false;   // input-helper has been told we listen, and the feedback shows
  bool pressLost_ = false;   // input-helper went away during this dictation
  bool pressReported_ = false;  // a "down" came for the press whose "up" is awaited
  bool ignoredPress_ = false;  // a press came while this dictation finished, and is not yet released
  std::int64_t request_ = 0;
};

// The sentence for an insert that did not paste.
std::string pasteFailure(const std::string& reason, const std::string& key);

}  // namespace dictate
