#pragma once
// The CLIPBOARD selection while dictate pastes. The words are served from
// dictate's own X connection (TARGETS, UTF8_STRING, STRING, TEXT, and INCR
// for text longer than the server takes in one property), and the text the
// clipboard held before is read just before it is taken. After a paste that
// went through, that text comes back (served by dictate, which now owns the
// selection) once the application has fetched the words and a quarter of a
// second has passed without another fetch, or three seconds after the paste
// at the latest. When the previous owner offered no text there is nothing to
// give back, and the words stay.

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace dictate {

class Clipboard {
 public:
  explicit Clipboard(const std::string& display);
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  bool ok() const { return display_ != nullptr; }
  int fd() const;

  // Reads what the clipboard holds, then owns it with `words`.
  void take(const std::string& words, double now);
  // The paste went through at `now`: the text of before comes back later.
  void pasted(double now);

  // Serves what the X server sent; call when fd() is readable.
  void handleEvents(double now);
  // When tick() has something to do.
  std::optional<double> deadline() const;
  void tick(double now);

  // The clipboard's text as its owner gives it (UTF8_STRING, else STRING),
  // waiting for it at most `limit` seconds; nothing when there is no owner
  // or it offers no text.
  std::optional<std::string> read(double limit);
  bool owns() const { return owner_; }

 private:
  struct Transfer {  // text handed out in pieces (INCR)
    Window requestor;
    Atom property;
    Atom type;
    std::string data;
    std::size_t sent = 0;
  };
  void handle(XEvent& event, double now);
  void serve(const XSelectionRequestEvent& request, double now);
  bool give(Window requestor, Atom property, Atom target, double now);
  void sendPiece(Transfer& transfer);
  void own(const std::string& text);
  Time serverTime();
  bool waitFor(int type, Atom property, double deadline, XEvent& out);
  std::optional<std::string> readProperty(double deadline);

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_, targets_, utf8_, text_, incr_, timestamp_, property_;
  std::size_t piece_ = 0;  // the most bytes put in one property
  bool owner_ = false;
  Time since_ = 0;          // when it became the owner
  std::string serving_;
  std::optional<std::string> previous_;  // the user's text, to give back
  bool restoring_ = false;
  double pastedAt_ = 0;
  std::optional<double> lastFetch_;
  std::vector<Transfer> transfers_;
};

}  // namespace dictate
