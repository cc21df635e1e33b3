#pragma once
// The CLIPBOARD selection while dictate pastes. The words are served from
// dictate's own X connection (TARGETS, UTF8_STRING, STRING, TEXT, MULTIPLE,
// SAVE_TARGETS, and INCR for text longer than the server takes in one
// property), with x-kde-passwordManagerHint "secret", which asks clipboard
// managers to keep them out of their histories. Just before, every target the clipboard's
// owner offered is read as it gave it (up to 16 MiB in all). After a paste
// that went through, that clipboard comes back (served by dictate, which
// now owns the selection) only once the target application has fetched the
// words (a fetch is the target's when the X client that asks is its
// process, as the X resource extension says) and a quarter of a second has
// passed without another fetch. When the target has fetched nothing three
// seconds after the paste, the words stay on the clipboard, and the caller
// is told so. A copy the user makes meanwhile always wins. At the end,
// what dictate serves is handed to a clipboard manager, when one runs.

#include "desktop.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Xlib's types, without its macros in every file that includes this one.
struct _XDisplay;
union _XEvent;

namespace dictate {

class Clipboard final : public Selection {
 public:
  // The CLIPBOARD, or another selection by name ("PRIMARY", which xterm and
  // rxvt paste on Shift+Insert).
  explicit Clipboard(const std::string& display, const char* selection = "CLIPBOARD");
  ~Clipboard() override;
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  bool ok() const { return display_ != nullptr; }
  int fd() const override;

  // Reads what the clipboard holds, then owns it with `words`.
  void take(const std::string& words) override;
  // The paste into the application of process `target` went through at
  // `now`: the text of before comes back once it has fetched the words.
  void pasted(double now, std::int64_t target) override;

  // Serves what the X server sent; call when fd() is readable.
  void handleEvents(double now) override;
  // When tick() has something to do.
  std::optional<double> deadline() const override;
  // What has just happened to the paste's clipboard, if anything.
  Outcome tick(double now) override;
  // Gives the user's text back now, if it is still dictate's to give (a
  // paste through another selection has been fetched).
  bool giveBack() override;

  // The clipboard's text as its owner gives it (UTF8_STRING, else STRING),
  // waiting for it at most `limit` seconds; nothing when there is no owner
  // or it offers no text.
  std::optional<std::string> read(double limit);
  bool owns() const { return owner_; }
  // Whether some of what the user had copied was past the bound, and will
  // not come back.
  bool previousCut() const override { return previousCut_; }
  const std::vector<std::string>& previousLate() const override { return previousLate_; }
  bool previousUnanswered() const override { return previousUnanswered_; }
  // Hands what dictate serves to the clipboard manager, if one runs
  // (ICCCM's CLIPBOARD_MANAGER, SAVE_TARGETS), waiting at most `limit`
  // seconds, so that it outlives dictate.
  bool handOver(double limit) override;
  std::vector<KeptForm> usersCopy() const override;
  bool keep(const std::vector<KeptForm>& forms, const std::string& since) override;
  bool idle() const override { return !owner_ && transfers_.empty(); }
  std::string ownerName() const override { return std::to_string(window_); }
  // Texts being handed out in pieces now.
  std::size_t transfersInFlight() const { return transfers_.size(); }

 private:
  using XId = unsigned long;  // a Window, an Atom, a Time
  // One target as an owner gives it: the property's type and format, and its
  // items as Xlib holds them (format 32 as longs).
  struct Offer {
    XId target, type;
    int format;
    std::string bytes;
  };
  struct Transfer {  // text handed out in pieces (INCR)
    XId requestor;
    XId property;
    XId type;
    std::string data;
    std::size_t sent = 0;
    bool byTarget = false;  // asked for by the target, while its paste's clipboard is out
    double touched = 0;     // when the requestor last took a piece
  };
  void handle(_XEvent& event, double now);
  void serve(_XEvent& request, double now);
  bool give(XId requestor, XId property, XId target, double now);
  void sendPiece(Transfer& transfer);
  void own(std::vector<Offer> offers);
  std::vector<Offer> wordsOffered(const std::string& words) const;
  std::optional<std::vector<Offer>> readOffers();
  std::string atomName(XId atom) const;
  std::optional<Offer> readTarget(XId target, double deadline, bool* answered = nullptr);
  bool giveMultiple(XId requestor, XId property, double now);
  std::int64_t requestorPid(XId requestor);
  void noteFetch(XId requestor, double now);
  void fetchedByTarget(double now) {
    targetFetched_ = true;
    lastFetch_ = now;
  }
  XId serverTime();
  bool waitFor(int type, XId property, double deadline, _XEvent& out);
  std::optional<Offer> readProperty(double deadline);

  _XDisplay* display_ = nullptr;
  XId window_ = 0;
  XId clipboard_, targets_, utf8_, text_, incr_, timestamp_, property_, multiple_, saveTargets_, manager_, atomPair_,
      passwordHint_;
  std::size_t piece_ = 0;  // the most bytes put in one property
  bool owner_ = false;
  XId since_ = 0;           // when it became the owner (a server time)
  std::vector<Offer> serving_;
  std::optional<std::vector<Offer>> previous_;  // what the user had copied, to give back
  bool previousCut_ = false;
  std::vector<std::string> previousLate_;
  bool previousUnanswered_ = false;
  bool restoring_ = false;
  bool servingWords_ = false;
  double pastedAt_ = 0;
  std::int64_t target_ = 0;       // the process the words were pasted into
  bool targetFetched_ = false;
  bool awaitingPaste_ = false;  // the words are out, the paste's answer not yet in
  std::vector<std::pair<std::int64_t, double>> early_;  // fetches before it: the requestor's process, when
  bool hasClientIds_ = false;     // the server can say which process a window's client is
  std::optional<double> lastFetch_;  // the target's last fetch
  std::vector<Transfer> transfers_;
};

}  // namespace dictate
