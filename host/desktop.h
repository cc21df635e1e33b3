#pragma once
// What dictate needs of the user's desktop, whatever the desktop is: the
// selections it serves the words from and gives back, the feedback window,
// and the window in front at a press. The flow and the main loop speak to
// this alone; each kind of session (X11, Wayland) is an implementation of
// its own, chosen at start from the session.

#include "kept_copy.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dictate {

// A selection while dictate pastes through it: the user's text read first,
// the words served, and the user's text given back once the target
// application has fetched the words (never over a copy the user made
// meanwhile); the words left there when it fetched nothing in time.
class Selection {
 public:
  virtual ~Selection() = default;
  virtual int fd() const = 0;
  // Reads what the selection holds, then serves `words`.
  virtual void take(const std::string& words) = 0;
  // The paste into the application of process `target` went through at `now`.
  virtual void pasted(double now, std::int64_t target) = 0;
  // Handles what waits on fd(), and what an earlier read left queued.
  virtual void handleEvents(double now) = 0;
  // When tick() has something to do.
  virtual std::optional<double> deadline() const = 0;
  // The target fetched the words: the user's text is back (givenBack), or
  // there was none (fetched). Or it fetched nothing in time.
  enum class Outcome { none, givenBack, fetched, notFetched };
  virtual Outcome tick(double now) = 0;
  // Gives the user's text back now, if it is still dictate's to give.
  virtual bool giveBack() = 0;
  // Whether some of what the user had copied was past the bound.
  virtual bool previousCut() const = 0;
  // The forms of what the user had copied that its owner did not give in
  // time (readLimitPerForm each, readLimitInAll for them all), and whether
  // it gave nothing at all, not even the list of its forms: those will not
  // come back.
  virtual const std::vector<std::string>& previousLate() const = 0;
  virtual bool previousUnanswered() const = 0;
  // What dictate serves, handed to whatever keeps selections after dictate
  // ends (a clipboard manager), waiting at most `limit` seconds; whether one took it.
  virtual bool handOver(double limit) = 0;
  // What the user had copied, when that is what dictate serves now (given
  // back after a paste); empty when it serves the words, or nothing.
  virtual std::vector<KeptForm> usersCopy() const = 0;
  // The keeper's side: serves `forms` as the selection's owner, unless
  // another program has taken it since dictate had it (`since` names the
  // owner dictate was, where the desktop can tell); false when it does not.
  virtual bool keep(const std::vector<KeptForm>& forms, const std::string& since) = 0;
  // Whether it owns nothing any more and serves nothing out in pieces:
  // the selection is another's, or the keeper's.
  virtual bool idle() const = 0;
  // What the keeper is given as `since`.
  virtual std::string ownerName() const = 0;
};

// How long the user's clipboard is waited for before a dictation's words
// take its place, in seconds: a slow owner converts each form on demand
// (office suites), a stopped one answers nothing.
inline constexpr double readLimitPerForm = 1.0;
inline constexpr double readLimitInAll = 4.0;

// The small window that shows that dictate listens, the words and the level.
class Feedback {
 public:
  virtual ~Feedback() = default;
  virtual int fd() const = 0;
  virtual void show(const std::string& words, std::optional<double> db) = 0;
  virtual void hide() = 0;
  virtual void handleEvents() = 0;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual Selection& clipboard() = 0;
  // The selection terminals paste on Shift+Insert (X11's PRIMARY); none
  // where the desktop has no such paste.
  virtual Selection* primary() = 0;
  virtual Feedback& feedback() = 0;
  // The window in front: an identity (0: none), and its class names, by
  // which the paste keystroke is chosen.
  virtual std::uint64_t windowInFront() = 0;
  virtual std::vector<std::string> classInFront() = 0;
  // Why the desktop itself cannot give dictate its hotkey, in a sentence
  // for the user; empty when it can (another program holding the key is
  // then what stopped the input helper).
  virtual std::string hotkeyUnavailable() { return ""; }
};

}  // namespace dictate
