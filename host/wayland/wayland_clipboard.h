#pragma once
// The clipboard on Wayland while dictate pastes, through the data-control
// protocol (wlroots compositors): dictate reads and sets the seat's
// selection without the keyboard focus. The words are offered as text
// (text/plain;charset=utf-8, text/plain, UTF8_STRING, STRING, TEXT) with
// x-kde-passwordManagerHint "secret", from dictate's own source; every type
// the user's selection offered is read first, as its owner gives it (up to
// 16 MiB in all), and offered again from dictate's source afterwards.
//
// When to give it back: a fetch here carries no requestor, so the target's
// fetch cannot be told from another client's by who asks. It is told by
// when: GTK fetches an offer at the first paste and never before, then
// keeps it (a second paste of the same offer fetches nothing), so the
// fetches that come once the words are offered are the target's paste; the
// user's text comes back a quarter of a second after the last of them,
// once the paste went through, and a new offer makes the target fetch
// afresh at its next paste. No fetch three seconds after the paste: the
// words stay, and the caller is told. A copy the user makes meanwhile
// always wins (dictate's source is cancelled). A clipboard manager that
// serves every new selection again itself (clipman) cancels dictate's
// source too, with the words: such an echo, still the selection when a
// fetch would have been late, gives way to the user's text.

#include "desktop.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_source_v1;
struct zwlr_data_control_offer_v1;

namespace dictate {

class WaylandClipboard final : public Selection {
 public:
  // Connects to the display the environment names; ok() says whether the
  // compositor offers data-control for a seat (version 2 for the primary
  // selection, which xterm and rxvt paste on Shift+Insert).
  explicit WaylandClipboard(bool primary = false);
  ~WaylandClipboard() override;
  WaylandClipboard(const WaylandClipboard&) = delete;
  WaylandClipboard& operator=(const WaylandClipboard&) = delete;
  bool ok() const { return device_ != nullptr; }

  int fd() const override;
  void take(const std::string& words) override;
  void pasted(double now, std::int64_t target) override;
  void handleEvents(double now) override;
  std::optional<double> deadline() const override;
  Outcome tick(double now) override;
  bool giveBack() override;
  bool previousCut() const override { return previousCut_; }
  const std::vector<std::string>& previousLate() const override { return previousLate_; }
  bool previousUnanswered() const override { return previousUnanswered_; }
  // Nothing keeps a Wayland selection after its source's client is gone
  // but a clipboard manager that copies every selection itself, and there
  // is no telling whether one runs: nothing is handed over, and dictate's
  // keeper serves the user's copy after it.
  bool handOver(double) override { return false; }
  std::vector<KeptForm> usersCopy() const override;
  // The compositor does not say who owns a selection: `since` is not used.
  bool keep(const std::vector<KeptForm>& forms, const std::string& since) override;
  bool idle() const override { return source_ == nullptr; }
  std::string ownerName() const override { return ""; }
  // The selection's text as its owner gives it, waiting at most `limit`
  // seconds; nothing when there is none.
  std::optional<std::string> read(double limit);
  bool owns() const { return source_ != nullptr; }

 private:
  struct Offer {
    std::string type;
    std::string bytes;
  };
  struct Callbacks;
  void serve(std::vector<Offer> offers);
  void send(zwlr_data_control_source_v1* source, const std::string& type, int fd);
  void cancelled(zwlr_data_control_source_v1* source);
  bool selectionEchoesTheWords();
  void selected(zwlr_data_control_offer_v1* offer);
  std::optional<std::vector<Offer>> readSelection();
  std::optional<std::string> receive(const std::string& type, double deadline, bool* late = nullptr);
  void dispatch();

  bool primary_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  // Offers the compositor announced, with their types; the selection's is one of them.
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_;
  zwlr_data_control_offer_v1* selection_ = nullptr;
  zwlr_data_control_source_v1* source_ = nullptr;  // dictate's, while it is the selection
  std::vector<Offer> serving_;
  bool servingWords_ = false;
  std::string words_;    // what dictate last offered
  bool echoed_ = false;  // its source was cancelled while the paste was under way
  std::optional<std::vector<Offer>> previous_;  // the user's selection, to give back
  bool previousCut_ = false;
  std::vector<std::string> previousLate_;
  bool previousUnanswered_ = false;
  double now_ = 0;
  // Following a paste.
  bool awaitingPaste_ = false, restoring_ = false, fetched_ = false;
  double pastedAt_ = 0;
  std::optional<double> lastFetch_;
};

}  // namespace dictate
