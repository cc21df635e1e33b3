#include "wayland/wayland_clipboard.h"

#include "data-control-client-protocol.h"
#include "wayland/wayland_dispatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

namespace dictate {

namespace {

constexpr double quietAfterFetch = 0.25;  // another type may still be asked for meanwhile
constexpr double fetchLimit = 3.0;        // the target has fetched nothing by then: it did not paste
// Bounds one type in receive() and the sum of all types in readSelection().
constexpr std::size_t previousLimit = 16u << 20;
// Types past this many in one offer are ignored, which bounds both the list and the fetches
// readSelection() makes from it.
constexpr std::size_t typeLimit = 64;
// The order is read()'s preference, UTF-8 first; take() offers the words under each of these
// names.
const char* const textTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING", "TEXT"};
constexpr char passwordHint[] = "x-kde-passwordManagerHint";

// A steady clock, so setting the system time cannot stretch or cut the pipe deadlines. The paste's
// timing uses the caller's `now` instead.
double clock() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

bool isText(const std::string& type) {
  for (const char* t : textTypes)
    if (type == t) return true;
  return false;
}

// Writes all of `bytes` to a pipe whose reader may be slow, for at most a second.
void writeAll(int fd, const std::string& bytes) {
  // One deadline for the whole text: a reader that takes a little at a time does not extend it.
  const double deadline = clock() + 1.0;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the pipe is full, as send() made it non-blocking, and leads to the poll below;
    // other errors end the write.
    if (n < 0 && errno != EAGAIN) return;
    const int left = static_cast<int>((deadline - clock()) * 1000);
    pollfd p{fd, POLLOUT, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) return;
  }
}

}  // namespace

// The protocol's listeners, which hand each event to the clipboard.
struct WaylandClipboard::Callbacks {
  static void offer(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    auto* self = static_cast<WaylandClipboard*>(data);
    auto& types = self->offers_[offer];
    if (types.size() < typeLimit) types.emplace_back(type);
  }
  // An offer is announced before its types, so the listener has to be attached here to catch them.
  static void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static const zwlr_data_control_offer_v1_listener listener = {&Callbacks::offer};
    zwlr_data_control_offer_v1_add_listener(offer, &listener, data);
    // Creates the entry even for an offer that names no type.
    static_cast<WaylandClipboard*>(data)->offers_[offer];
  }
  // Each clipboard follows one of the seat's two selections, and lets the other's offers go.
  static void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandClipboard*>(data);
    // The offer is null when the selection is empty: selected() then clears selection_, and drop()
    // does nothing.
    self->primary_ ? drop(self, offer) : self->selected(offer);
  }
  static void finished(void* data, zwlr_data_control_device_v1* device) {
    // With device_ null from here on, ok() is false and serve() does nothing.
    zwlr_data_control_device_v1_destroy(device);
    static_cast<WaylandClipboard*>(data)->device_ = nullptr;
  }
  static void primary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandClipboard*>(data);
    self->primary_ ? self->selected(offer) : drop(self, offer);
  }
  static void drop(WaylandClipboard* self, zwlr_data_control_offer_v1* offer) {
    if (!offer) return;
    self->offers_.erase(offer);
    zwlr_data_control_offer_v1_destroy(offer);
  }
  static void send(void* data, zwlr_data_control_source_v1* source, const char* type, int fd) {
    static_cast<WaylandClipboard*>(data)->send(source, type, fd);
  }
  static void cancelled(void* data, zwlr_data_control_source_v1* source) {
    static_cast<WaylandClipboard*>(data)->cancelled(source);
  }
  static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* self = static_cast<WaylandClipboard*>(data);
    // The first seat announced is used, later ones are ignored.
    if (!std::strcmp(interface, wl_seat_interface.name) && !self->seat_)
      self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    // Binding above the announced version is a protocol error, hence the minimum: a compositor at
    // 1 gives 1, one at 3 gives 2.
    if (!std::strcmp(interface, zwlr_data_control_manager_v1_interface.name))
      self->manager_ = static_cast<zwlr_data_control_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, std::min(version, 2u)));
  }
};

WaylandClipboard::WaylandClipboard(bool primary) : primary_(primary) {
  wl_log_set_handler_client([](const char*, va_list) {});  // a failure is an answer, not a message
  display_ = wl_display_connect(nullptr);
  if (!display_) return;
  static const wl_registry_listener registryListener = {&Callbacks::global, [](void*, wl_registry*, std::uint32_t) {}};
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &registryListener, this);
  if (wl_display_roundtrip(display_) < 0 || !seat_ || !manager_) return;
  if (primary_ && wl_proxy_get_version(reinterpret_cast<wl_proxy*>(manager_)) < 2) return;
  device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
  static const zwlr_data_control_device_v1_listener deviceListener = {
      &Callbacks::dataOffer, &Callbacks::selection, &Callbacks::finished, &Callbacks::primary};
  zwlr_data_control_device_v1_add_listener(device_, &deviceListener, this);
  if (wl_display_roundtrip(display_) < 0) device_ = nullptr;  // the selection as it is now, first
}

// Every object of the connection is let go before it closes: the library
// frees none of them itself (the offers announced but not yet handed over
// are handed over first, to be let go too).
WaylandClipboard::~WaylandClipboard() {
  if (!display_) return;
  wl_display_dispatch_pending(display_);
  for (const auto& [offer, types] : offers_) zwlr_data_control_offer_v1_destroy(offer);
  if (source_) zwlr_data_control_source_v1_destroy(source_);
  if (device_) zwlr_data_control_device_v1_destroy(device_);
  if (manager_) zwlr_data_control_manager_v1_destroy(manager_);
  if (seat_) wl_seat_destroy(seat_);
  if (registry_) wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

int WaylandClipboard::fd() const { return display_ ? wl_display_get_fd(display_) : -1; }

// The offer replaced is of no more use and is destroyed here. The comparison keeps an offer
// announced again from being destroyed while it is still the selection.
void WaylandClipboard::selected(zwlr_data_control_offer_v1* offer) {
  if (selection_ && selection_ != offer) {
    offers_.erase(selection_);
    zwlr_data_control_offer_v1_destroy(selection_);
  }
  selection_ = offer;
}

void WaylandClipboard::dispatch() { dispatchWaiting(display_); }

void WaylandClipboard::handleEvents(double now) {
  // Set before dispatching, because send() runs inside it and stamps lastFetch_ with now_.
  now_ = now;
  dispatch();
}

std::optional<std::string> WaylandClipboard::receive(const std::string& type, double deadline, bool* late) {
  if (late) *late = false;
  int pipe[2];
  if (!selection_ || ::pipe2(pipe, O_CLOEXEC) != 0) return std::nullopt;
  zwlr_data_control_offer_v1_receive(selection_, type.c_str(), pipe[1]);
  ::close(pipe[1]);
  wl_display_flush(display_);
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const int left = static_cast<int>((deadline - clock()) * 1000);
    pollfd p{pipe[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) {
      if (late) *late = true;
      break;
    }
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(pipe[0]);
      return bytes;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > previousLimit) break;
  }
  ::close(pipe[0]);
  return std::nullopt;  // too slow, or too much
}

// Every type the selection's owner offers, as it gives it; nothing when
// the selection is empty. Each is waited for a while, and all of them for a
// longer while: what does not come in time is named, to tell the user.
std::optional<std::vector<WaylandClipboard::Offer>> WaylandClipboard::readSelection() {
  previousCut_ = previousUnanswered_ = false;
  previousLate_.clear();
  dispatch();
  if (!selection_) return std::nullopt;
  const double end = clock() + readLimitInAll;
  std::vector<Offer> offers;
  std::size_t total = 0;
  for (const std::string& type : offers_[selection_]) {
    bool late = false;
    auto bytes = receive(type, std::min(end, clock() + readLimitPerForm), &late);
    if (late) previousLate_.push_back(type);
    if (!bytes || total + bytes->size() > previousLimit) {
      previousCut_ = previousCut_ || (!late && !bytes) || bytes.has_value();
      continue;
    }
    total += bytes->size();
    offers.push_back({type, std::move(*bytes)});
  }
  previousUnanswered_ = !previousLate_.empty() && previousLate_.size() == offers_[selection_].size();
  return offers;
}

std::optional<std::string> WaylandClipboard::read(double limit) {
  dispatch();
  if (!selection_) return std::nullopt;
  for (const char* type : textTypes) {
    const auto& types = offers_[selection_];
    // The first match decides; if its fetch fails, no other type is tried.
    if (std::find(types.begin(), types.end(), type) != types.end()) return receive(type, clock() + limit);
  }
  return std::nullopt;
}

void WaylandClipboard::serve(std::vector<Offer> offers) {
  if (!device_) return;
  zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager_);
  static const zwlr_data_control_source_v1_listener listener = {&Callbacks::send, &Callbacks::cancelled};
  zwlr_data_control_source_v1_add_listener(source, &listener, this);
  // The types must be named before the source becomes the selection; the protocol allows no more
  // afterwards.
  for (const Offer& offer : offers) zwlr_data_control_source_v1_offer(source, offer.type.c_str());
  if (primary_)
    zwlr_data_control_device_v1_set_primary_selection(device_, source);
  else
    zwlr_data_control_device_v1_set_selection(device_, source);
  // The source it replaces is cancelled by the compositor: known by not being this one.
  source_ = source;
  // Early enough although the request is already made: send() runs only from a later dispatch.
  serving_ = std::move(offers);
  wl_display_flush(display_);
}

void WaylandClipboard::take(const std::string& words) {
  // A clipboard dictate still serves (words not given back yet) is not the user's.
  if (!source_) previous_ = readSelection();
  std::vector<Offer> offers;
  for (const char* type : textTypes) offers.push_back({type, words});
  offers.push_back({passwordHint, "secret"});
  serve(std::move(offers));
  servingWords_ = true;
  words_ = words;
  echoed_ = false;
  awaitingPaste_ = true;
  restoring_ = false;
  fetched_ = false;
  lastFetch_.reset();
}

void WaylandClipboard::send(zwlr_data_control_source_v1* source, const std::string& type, int fd) {
  ::fcntl(fd, F_SETFL, O_NONBLOCK);  // a reader that does not read must not hold dictate up
  // A fetch from a source already replaced gets no bytes, only the closed pipe.
  if (source == source_) {
    for (const Offer& offer : serving_)
      if (offer.type == type) {
        writeAll(fd, offer.bytes);
        break;
      }
    // The words' text fetched once they are offered: the paste's (see the header).
    if (servingWords_ && isText(type) && (awaitingPaste_ || restoring_)) fetched_ = true, lastFetch_ = now_;
  }
  ::close(fd);
}

void WaylandClipboard::cancelled(zwlr_data_control_source_v1* source) {
  if (source == source_) {
    // Another client set the selection: the user's copy, which wins; or,
    // while the paste is under way, a clipboard manager serving the words
    // again itself (clipman does at every selection), which is told at
    // the give-back by what it offers.
    const bool paste = servingWords_ && (awaitingPaste_ || restoring_) && previous_;
    source_ = nullptr;
    serving_.clear();
    servingWords_ = false;
    echoed_ = paste;
    if (!paste) {
      restoring_ = awaitingPaste_ = false;
      previous_.reset();
    }
  }
  zwlr_data_control_source_v1_destroy(source);
}

// The selection is a clipboard manager's echo of the words: text, and
// exactly the words dictate offered.
bool WaylandClipboard::selectionEchoesTheWords() {
  if (!selection_) return false;
  const auto& types = offers_[selection_];
  if (std::none_of(types.begin(), types.end(), isText)) return false;
  return read(readLimitPerForm) == words_;
}

void WaylandClipboard::pasted(double now, std::int64_t) {
  awaitingPaste_ = false;
  if (echoed_) {
    // The target fetches from the echo, unseen: the user's text comes back when a fetch would have been late.
    restoring_ = true;
    pastedAt_ = now;
    return;
  }
  if (!source_ || !servingWords_) return;  // another program has the clipboard already
  restoring_ = true;
  pastedAt_ = now;
  if (fetched_ && !lastFetch_) lastFetch_ = now;
}

std::optional<double> WaylandClipboard::deadline() const {
  if (!restoring_) return std::nullopt;
  // Pasted at 10.0: a fetch at 9.9 gives 10.25, one at 10.4 gives 10.65, and none gives 13.0.
  return fetched_ && lastFetch_ ? std::max(*lastFetch_, pastedAt_) + quietAfterFetch : pastedAt_ + fetchLimit;
}

Selection::Outcome WaylandClipboard::tick(double now) {
  const auto at = deadline();
  if (!at || now < *at) return Outcome::none;
  handleEvents(now);  // what the compositor said before now first: a copy the user has just made
  if (!restoring_) return Outcome::none;
  restoring_ = false;
  if (echoed_) {
    echoed_ = false;
    // Still the echo: the user's clipboard comes back over it; anything else is a copy the user made since.
    if (!selectionEchoesTheWords() || !previous_ || previous_->empty()) {
      previous_.reset();
      return Outcome::none;
    }
    serve(std::move(*previous_));
    previous_.reset();
    return Outcome::givenBack;
  }
  if (!fetched_) return Outcome::notFetched;
  if (!previous_ || previous_->empty()) return Outcome::fetched;  // nothing to give back: the words stay
  return giveBack() ? Outcome::givenBack : Outcome::none;
}

bool WaylandClipboard::giveBack() {
  restoring_ = false;
  dispatch();
  if (!source_ || !servingWords_ || !previous_) return false;
  serve(std::move(*previous_));
  previous_.reset();
  // Later fetches are of the user's own content and must not count as a paste of the words.
  servingWords_ = false;
  return true;
}

std::vector<KeptForm> WaylandClipboard::usersCopy() const {
  std::vector<KeptForm> forms;
  if (!source_ || servingWords_) return forms;
  for (const Offer& offer : serving_) forms.push_back({offer.type, "", 8, offer.bytes});
  return forms;
}

bool WaylandClipboard::keep(const std::vector<KeptForm>& forms, const std::string&) {
  if (!device_ || forms.empty()) return false;
  std::vector<Offer> offers;
  for (const KeptForm& form : forms) offers.push_back({form.target, form.bytes});
  serve(std::move(offers));
  servingWords_ = false;
  return source_ != nullptr;
}

}  // namespace dictate
