#include "clipboard.h"

#include "x_errors.h"

#include "common/x11/client_pid.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <poll.h>

namespace dictate {

namespace {

constexpr double quietAfterFetch = 0.25;  // seconds without a fetch before the user's text comes back
constexpr double fetchLimit = 3.0;        // seconds after the paste for the target's first fetch
constexpr std::size_t keptLimit = 16 << 20;  // bytes of the user's clipboard read before a dictation, at most
constexpr double abandonedAfter = 30.0;   // seconds a requestor may sit on an INCR piece before the transfer is dropped

double clockNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// UTF-8 as ISO 8859-1, for requestors that ask for STRING: what Latin-1
// cannot carry becomes '?'.
std::string latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t n = 0; n < utf8.size();) {
    const auto byte = static_cast<unsigned char>(utf8[n]);
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 1;
    if (n + length > utf8.size()) length = 1;
    if (length == 1)
      out += byte < 0x80 ? static_cast<char>(byte) : '?';
    else if (length == 2 && byte <= 0xC3)
      out += static_cast<char>(((byte & 0x1F) << 6) | (static_cast<unsigned char>(utf8[n + 1]) & 0x3F));
    else
      out += '?';
    n += length;
  }
  return out;
}

// ISO 8859-1 as UTF-8.
std::string fromLatin1(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

// The bytes one item of a property takes in Xlib's memory.
std::size_t itemSize(int format) { return format == 16 ? sizeof(short) : format == 32 ? sizeof(long) : 1; }

}  // namespace

Clipboard::Clipboard(const std::string& display, const char* selection) {
  countXErrors();  // a requestor's window may be gone by the time it is answered
  display_ = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!display_) return;
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  window_ = XCreateWindow(display_, DefaultRootWindow(display_), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                          CopyFromParent, CWEventMask, &attributes);
  clipboard_ = XInternAtom(display_, selection, False);
  targets_ = XInternAtom(display_, "TARGETS", False);
  utf8_ = XInternAtom(display_, "UTF8_STRING", False);
  text_ = XInternAtom(display_, "TEXT", False);
  incr_ = XInternAtom(display_, "INCR", False);
  timestamp_ = XInternAtom(display_, "TIMESTAMP", False);
  property_ = XInternAtom(display_, "DICTATE_SELECTION", False);
  multiple_ = XInternAtom(display_, "MULTIPLE", False);
  saveTargets_ = XInternAtom(display_, "SAVE_TARGETS", False);
  manager_ = XInternAtom(display_, "CLIPBOARD_MANAGER", False);
  atomPair_ = XInternAtom(display_, "ATOM_PAIR", False);
  passwordHint_ = XInternAtom(display_, "x-kde-passwordManagerHint", False);
  // At most a quarter of the largest request the server takes (counted in
  // four-byte units), as ICCCM suggests, and 64 KiB: longer text goes INCR.
  const long most = XExtendedMaxRequestSize(display_) ? XExtendedMaxRequestSize(display_) : XMaxRequestSize(display_);
  piece_ = static_cast<std::size_t>(std::min<long>(most, 65536));
  hasClientIds_ = common::canTellClientPids(display_);
  XFlush(display_);
}

Clipboard::~Clipboard() {
  if (display_) XCloseDisplay(display_);
}

int Clipboard::fd() const { return display_ ? ConnectionNumber(display_) : -1; }

void Clipboard::take(const std::string& words) {
  if (!display_) return;
  // A dictation right after another, before the clipboard of before came
  // back: that is still the user's.
  if (!restoring_) {
    previous_ = readOffers();
  }
  restoring_ = false;
  lastFetch_.reset();
  early_.clear();
  awaitingPaste_ = true;
  own(wordsOffered(words));
  servingWords_ = true;
}

// The words as text of every kind, and the hint that keeps clipboard
// managers that honour it (Klipper) from keeping them in their histories.
std::vector<Clipboard::Offer> Clipboard::wordsOffered(const std::string& words) const {
  return {{utf8_, utf8_, 8, words}, {XA_STRING, XA_STRING, 8, latin1(words)}, {text_, utf8_, 8, words},
          {passwordHint_, passwordHint_, 8, "secret"}};
}

void Clipboard::own(std::vector<Offer> offers) {
  serving_ = std::move(offers);
  since_ = serverTime();
  XSetSelectionOwner(display_, clipboard_, window_, since_);
  owner_ = XGetSelectionOwner(display_, clipboard_) == window_;
}

void Clipboard::pasted(double now, std::int64_t target) {
  awaitingPaste_ = false;
  if (!owner_) return;  // another program has the clipboard already: nothing to follow
  restoring_ = true;
  pastedAt_ = now;
  target_ = target;
  targetFetched_ = false;
  lastFetch_.reset();
  for (const auto& [pid, at] : early_)
    if (pid == 0 || pid == target) fetchedByTarget(at);
  early_.clear();
}

std::optional<double> Clipboard::deadline() const {
  if (!restoring_) return std::nullopt;
  return targetFetched_ && lastFetch_ ? *lastFetch_ + quietAfterFetch : pastedAt_ + fetchLimit;
}

Clipboard::Outcome Clipboard::tick(double now) {
  const auto at = deadline();
  if (!at || now < *at) return Outcome::none;
  // What the server said before now first: a copy the user has just made.
  handleEvents(now);
  if (!restoring_) return Outcome::none;
  restoring_ = false;
  if (!targetFetched_) return Outcome::notFetched;
  if (!previous_) return Outcome::fetched;  // nothing to give back: the words stay
  return giveBack() ? Outcome::givenBack : Outcome::none;
}

bool Clipboard::giveBack() {
  restoring_ = false;
  if (!display_ || !owner_ || !previous_) return false;
  std::vector<Offer> offers = *previous_;
  const XId time = serverTime();  // serves what comes meanwhile: the user's copy among it
  if (!owner_) return false;
  // A copy made after that time would be later than ours, and the server keeps it.
  serving_ = std::move(offers);
  servingWords_ = false;
  since_ = time;
  XSetSelectionOwner(display_, clipboard_, window_, since_);
  owner_ = XGetSelectionOwner(display_, clipboard_) == window_;
  XFlush(display_);
  return owner_;
}

// The process of the X client a requestor's window belongs to; 0 when the
// server cannot say (no resource extension, a client from another machine):
// such a fetch counts as the target's, as every fetch did before.
std::int64_t Clipboard::requestorPid(XId requestor) {
  return hasClientIds_ ? common::clientPid(display_, requestor) : 0;
}

// A fetch of the words. The target may fetch them before the paste's answer
// has come (it pastes as soon as the keystroke reaches it): such fetches
// are remembered until the paste is known, and counted then.
void Clipboard::noteFetch(XId requestor, double now) {
  if (!restoring_ && !awaitingPaste_) return;
  const std::int64_t pid = requestorPid(requestor);
  if (restoring_ && (pid == 0 || pid == target_)) fetchedByTarget(now);
  if (!restoring_ && early_.size() < 16) early_.push_back({pid, now});
}

void Clipboard::handleEvents(double now) {
  if (!display_) return;
  while (XPending(display_)) {
    XEvent event;
    XNextEvent(display_, &event);
    handle(event, now);
  }
  // A requestor that stopped taking pieces (it crashed, or gave up) holds no
  // text here for ever.
  std::erase_if(transfers_, [&](const Transfer& t) {
    if (now - t.touched < abandonedAfter) return false;
    XSelectInput(display_, t.requestor, NoEventMask);
    return true;
  });
  XFlush(display_);
}

void Clipboard::handle(XEvent& event, double now) {
  if (event.type == SelectionRequest) {
    serve(event, now);
  } else if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
    owner_ = false;  // another program has taken the clipboard: nothing to give back any more
    restoring_ = false;
  } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
    for (auto t = transfers_.begin(); t != transfers_.end(); ++t) {
      if (t->requestor != event.xproperty.window || t->property != event.xproperty.atom) continue;
      sendPiece(*t);
      t->touched = now;
      if (t->sent > t->data.size()) {
        if (t->byTarget) fetchedByTarget(now);
        XSelectInput(display_, t->requestor, NoEventMask);
        transfers_.erase(t);
      }
      break;
    }
  }
}

void Clipboard::serve(XEvent& event, double now) {
  const XSelectionRequestEvent& request = event.xselectionrequest;
  XSelectionEvent answer{};
  answer.type = SelectionNotify;
  answer.display = request.display;
  answer.requestor = request.requestor;
  answer.selection = request.selection;
  answer.target = request.target;
  answer.time = request.time;
  // Obsolete requestors name no property: the target stands for it.
  const Atom property = request.property != None ? request.property : request.target;
  const bool current = owner_ && request.selection == clipboard_ && (request.time == CurrentTime || request.time >= since_);
  answer.property = current && give(request.requestor, property, request.target, now) ? property : None;
  XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
}

// Puts what is served in the form asked for on the requestor's property;
// false for a target that is not offered.
bool Clipboard::give(XId requestor, XId property, XId target, double now) {
  if (target == targets_) {
    std::vector<Atom> offered = {targets_, timestamp_, multiple_, saveTargets_};
    for (const Offer& offer : serving_) offered.push_back(offer.target);
    XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(offered.data()), static_cast<int>(offered.size()));
    return true;
  }
  if (target == timestamp_) {
    const long time = static_cast<long>(since_);
    XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&time), 1);
    return true;
  }
  if (target == multiple_) return giveMultiple(requestor, property, now);
  if (target == saveTargets_) {  // a clipboard manager's word that it has saved: nothing to give
    XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace, nullptr, 0);
    return true;
  }
  const auto offer = std::find_if(serving_.begin(), serving_.end(), [&](const Offer& o) { return o.target == target; });
  if (offer == serving_.end()) return false;
  if (offer->format == 8 && offer->bytes.size() > piece_) {
    // Too long for one property: announced as INCR, handed out piece by
    // piece as the requestor deletes each.
    XSelectInput(display_, requestor, PropertyChangeMask);
    const long size = static_cast<long>(offer->bytes.size());
    XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&size), 1);
    // Counted once the last piece is taken; before the paste's answer, from its start.
    const std::int64_t pid = restoring_ || awaitingPaste_ ? requestorPid(requestor) : -1;
    const bool byTarget = restoring_ && (pid == 0 || pid == target_);
    if (awaitingPaste_ && early_.size() < 16) early_.push_back({pid, now});
    transfers_.push_back({requestor, property, offer->type, offer->bytes, 0, byTarget, now});
    return true;
  }
  XChangeProperty(display_, requestor, property, offer->type, offer->format, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(offer->bytes.data()),
                  static_cast<int>(offer->bytes.size() / itemSize(offer->format)));
  noteFetch(requestor, now);
  return true;
}

// Several targets in one request: pairs of a target and a property on the
// requestor's property; each refused target is answered with None in its pair.
bool Clipboard::giveMultiple(XId requestor, XId property, double now) {
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, requestor, property, 0, 0x10000, False, AnyPropertyType, &type, &format, &count, &after,
                         &data) != Success ||
      !data || format != 32) {
    if (data) XFree(data);
    return false;
  }
  std::vector<long> pairs(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  XFree(data);
  for (std::size_t n = 0; n + 1 < pairs.size(); n += 2) {
    const auto target = static_cast<XId>(pairs[n]);
    if (target == multiple_ || !give(requestor, static_cast<XId>(pairs[n + 1]), target, now)) pairs[n] = None;
  }
  XChangeProperty(display_, requestor, property, type, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(pairs.data()),
                  static_cast<int>(pairs.size()));
  return true;
}

// The next piece, or the empty one that ends the transfer (sent is then past the end).
void Clipboard::sendPiece(Transfer& transfer) {
  const std::size_t count = std::min(piece_, transfer.data.size() - std::min(transfer.sent, transfer.data.size()));
  XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(transfer.data.data() + std::min(transfer.sent, transfer.data.size())),
                  static_cast<int>(count));
  transfer.sent += count ? count : 1;
}

// A timestamp from the server, as ICCCM asks for taking a selection: the
// time of a change to a property of our own window.
Clipboard::XId Clipboard::serverTime() {
  const Atom stamp = XInternAtom(display_, "DICTATE_TIME", False);
  XChangeProperty(display_, window_, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event;
  if (waitFor(PropertyNotify, stamp, clockNow() + 1.0, event)) return event.xproperty.time;
  return CurrentTime;
}

// Waits for an event of `type` on our window (for `property`, where it has
// one), serving the others meanwhile.
bool Clipboard::waitFor(int type, XId property, double deadline, XEvent& out) {
  XFlush(display_);
  for (;;) {
    while (XPending(display_)) {
      XNextEvent(display_, &out);
      const bool ours = out.type == type && out.xany.window == window_ &&
                        (type == SelectionNotify ? out.xselection.property == property || out.xselection.property == None
                                                 : out.xproperty.atom == property);
      if (ours) return true;
      handle(out, clockNow());
    }
    const double left = deadline - clockNow();
    if (left <= 0) return false;
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left * 1000) + 1);
  }
}

// One target, converted; `answered` says whether the owner answered in
// time (a refusal is an answer). An answer that comes too late, to an
// earlier request, is no answer to this one.
std::optional<Clipboard::Offer> Clipboard::readTarget(XId target, double deadline, bool* answered) {
  if (answered) *answered = false;
  XDeleteProperty(display_, window_, property_);
  XConvertSelection(display_, clipboard_, target, property_, window_, CurrentTime);
  XEvent event;
  do {
    if (!waitFor(SelectionNotify, property_, deadline, event)) return std::nullopt;
  } while (event.xselection.target != target);
  if (event.xselection.property == None) {
    if (answered) *answered = true;
    return std::nullopt;
  }
  auto offer = readProperty(deadline);
  if (answered) *answered = offer.has_value();
  if (offer) offer->target = target;
  return offer;
}

std::optional<std::string> Clipboard::read(double limit) {
  if (!display_) return std::nullopt;
  if (owner_) {
    for (const Offer& offer : serving_)
      if (offer.target == utf8_) return offer.bytes;
    return std::nullopt;
  }
  if (XGetSelectionOwner(display_, clipboard_) == None) return std::nullopt;
  const double deadline = clockNow() + limit;
  if (auto text = readTarget(utf8_, deadline)) return text->bytes;
  if (auto text = readTarget(XA_STRING, deadline)) return fromLatin1(text->bytes);
  return std::nullopt;
}

// Every target the owner offers, as it gives it (an image, rich text, the
// text), up to the bound in all; nothing when there is no owner or it gives
// nothing. Each is waited for a while, and all of them for a longer while:
// what does not come in time is named, to tell the user.
std::optional<std::vector<Clipboard::Offer>> Clipboard::readOffers() {
  previousCut_ = previousUnanswered_ = false;
  previousLate_.clear();
  if (!display_) return std::nullopt;
  if (owner_) return serving_;
  if (XGetSelectionOwner(display_, clipboard_) == None) return std::nullopt;
  const double end = clockNow() + readLimitInAll;
  const auto deadline = [end] { return std::min(end, clockNow() + readLimitPerForm); };
  std::vector<Offer> offers;
  bool answered = false;
  const auto list = readTarget(targets_, deadline(), &answered);
  if (!answered) {
    previousUnanswered_ = true;
    return std::nullopt;
  }
  if (list && list->format == 32 && list->type == XA_ATOM) {
    const auto* atoms = reinterpret_cast<const long*>(list->bytes.data());
    std::size_t kept = 0;
    for (std::size_t n = 0; n < list->bytes.size() / sizeof(long); ++n) {
      const auto target = static_cast<XId>(atoms[n]);
      // What describes the selection, or acts on it, is no content.
      if (target == targets_ || target == timestamp_ || target == multiple_ || target == saveTargets_ || target == None) continue;
      auto offer = readTarget(target, deadline(), &answered);
      if (!answered) previousLate_.push_back(atomName(target));
      if (!offer) continue;
      if (kept + offer->bytes.size() > keptLimit) {
        previousCut_ = true;
        continue;
      }
      kept += offer->bytes.size();
      offers.push_back(std::move(*offer));
    }
  } else if (auto text = read(std::max(0.0, end - clockNow()))) {  // an owner that does not list its targets
    offers = wordsOffered(*text);
    offers.pop_back();  // its text, with no hint it did not give
  }
  if (offers.empty()) return std::nullopt;
  return offers;
}

std::string Clipboard::atomName(XId atom) const {
  char* name = XGetAtomName(display_, atom);
  std::string text = name ? name : "?";
  if (name) XFree(name);
  return text;
}

// What is on our property after a conversion, whole or in INCR pieces.
std::optional<Clipboard::Offer> Clipboard::readProperty(double deadline) {
  const auto take = [&](Offer& into) -> bool {
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Atom type;
    if (XGetWindowProperty(display_, window_, property_, 0, 0x1fffffff, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) != Success)
      return false;
    into.type = type;
    into.format = format ? format : 8;
    into.bytes.assign(data ? reinterpret_cast<const char*>(data) : "", data ? count * itemSize(into.format) : 0);
    if (data) XFree(data);
    return true;
  };
  Offer first{0, None, 8, {}};
  if (!take(first)) return std::nullopt;
  if (first.type != incr_) return first;
  Offer whole{0, None, 8, {}};
  for (;;) {  // each deletion asks for the next piece; an empty one ends it
    XEvent event;
    do {
      if (!waitFor(PropertyNotify, property_, deadline, event)) return std::nullopt;
    } while (event.xproperty.state != PropertyNewValue);
    Offer piece{0, None, 8, {}};
    if (!take(piece)) return std::nullopt;
    if (piece.bytes.empty()) return whole;
    whole.type = piece.type;
    whole.format = piece.format;
    whole.bytes += piece.bytes;
  }
}

// ICCCM's clipboard manager protocol: asked to save, the manager fetches
// what we serve (served here meanwhile) and answers when it has it. The
// user's clipboard first, when it was still to come back.
bool Clipboard::handOver(double limit) {
  if (!display_) return false;
  if (restoring_) giveBack();
  if (!owner_ || XGetSelectionOwner(display_, manager_) == None) return false;
  std::vector<Atom> targets;
  for (const Offer& offer : serving_) targets.push_back(offer.target);
  XChangeProperty(display_, window_, property_, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
  XConvertSelection(display_, manager_, saveTargets_, property_, window_, CurrentTime);
  XEvent event;
  return waitFor(SelectionNotify, property_, clockNow() + limit, event) && event.xselection.property != None;
}

std::vector<KeptForm> Clipboard::usersCopy() const {
  std::vector<KeptForm> forms;
  if (!display_ || !owner_ || servingWords_) return forms;
  for (const Offer& offer : serving_) forms.push_back({atomName(offer.target), atomName(offer.type), offer.format, offer.bytes});
  return forms;
}

// The copy comes back only where dictate's window still owns the
// clipboard, or nothing does (dictate has ended): a copy the user made
// since is theirs.
bool Clipboard::keep(const std::vector<KeptForm>& forms, const std::string& since) {
  if (!display_ || forms.empty()) return false;
  const XId owner = XGetSelectionOwner(display_, clipboard_);
  if (owner != None && std::to_string(owner) != since) return false;
  std::vector<Offer> offers;
  for (const KeptForm& form : forms)
    offers.push_back({XInternAtom(display_, form.target.c_str(), False), XInternAtom(display_, form.type.c_str(), False), form.format,
                      form.bytes});
  own(std::move(offers));
  servingWords_ = false;
  XFlush(display_);
  return owner_;
}

}  // namespace dictate
