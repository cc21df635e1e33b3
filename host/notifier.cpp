#include "notifier.h"

#include "utf8.h"

#include <dbus/dbus.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace dictate {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr int replyLimitMs = 2000;  // a notification service that answers later is counted as none

// The reply to a call on the bus itself, or nothing.
DBusMessage* callBus(DBusConnection* bus, const char* method, const char* name) {
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method);
  if (!call) return nullptr;
  if (name) dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, replyLimitMs, nullptr);
  dbus_message_unref(call);
  return reply;
}

// The session bus's address: the session's own, else the user's bus socket
// in the runtime directory. Never X11 autolaunch (what libdbus does with
// neither), which would start a bus that outlives dictate.
std::string sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return {};
  const std::string path = std::string(runtime) + "/bus";
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return {};
  char* escaped = dbus_address_escape_value(path.c_str());
  if (!escaped) return {};
  const std::string address = std::string("unix:path=") + escaped;
  dbus_free(escaped);
  return address;
}

}  // namespace

Notifier::Notifier() {
  const std::string address = sessionBusAddress();
  if (address.empty()) return;
  DBusError error;
  dbus_error_init(&error);
  bus_ = dbus_connection_open_private(address.c_str(), &error);
  if (bus_ && !dbus_bus_register(bus_, &error)) {
    dbus_connection_close(bus_);
    dbus_connection_unref(bus_);
    bus_ = nullptr;
  }
  dbus_error_free(&error);
  if (bus_) dbus_connection_set_exit_on_disconnect(bus_, FALSE);
}

Notifier::~Notifier() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
  if (!bus_) return;
  dbus_connection_close(bus_);
  dbus_connection_unref(bus_);
}

void Notifier::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
    if (waiting_.empty()) return;
    const std::string sentence = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    if (!notify(sentence)) std::fprintf(stderr, "dictate: %s\n", sentence.c_str());
    lock.lock();
  }
}

// Text from outside (a path, a setting, a helper's message, a process's
// name) may be any bytes; the bus takes UTF-8 only, and would abort on the rest.
void Notifier::tell(const std::string& sentence) {
  constexpr std::size_t mostWaiting = 8;  // a service that answers nothing holds no more than this
  std::string text = validUtf8(sentence);
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() >= mostWaiting) {
      std::fprintf(stderr, "dictate: %s\n", text.c_str());
      return;
    }
    waiting_.push_back(std::move(text));
    if (!worker_.joinable()) worker_ = std::thread([this] { work(); });
  }
  wake_.notify_one();
}

bool Notifier::notify(const std::string& sentence) {
  if (!bus_ || !dbus_connection_get_is_connected(bus_)) return false;
  DBusMessage* call = dbus_message_new_method_call(service, "/org/freedesktop/Notifications", service, "Notify");
  if (!call) return false;
  const char* application = "Dictation";
  const char* icon = "audio-input-microphone";
  const char* summary = "Dictation";
  const char* body = sentence.c_str();
  const dbus_uint32_t replaces = 0;
  const dbus_int32_t expires = -1;  // as the service sees fit
  DBusMessageIter args, actions, hints;
  dbus_message_iter_init_append(call, &args);
  bool built = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &application) &&
               dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) &&
               dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon) &&
               dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary) &&
               dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body);
  built = built && dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) &&
          dbus_message_iter_close_container(&args, &actions);
  built = built && dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
          dbus_message_iter_close_container(&args, &hints);
  built = built && dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expires);
  DBusMessage* reply = built ? dbus_connection_send_with_reply_and_block(bus_, call, replyLimitMs, nullptr) : nullptr;
  dbus_message_unref(call);
  if (!reply) return false;  // no such service, or it failed: the error reply is no reply
  dbus_message_unref(reply);
  return true;
}

bool Notifier::hasService() {
  if (!bus_) return false;
  bool found = false;
  // Running now...
  if (DBusMessage* reply = callBus(bus_, "NameHasOwner", service)) {
    dbus_bool_t owned = FALSE;
    found = dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID) && owned;
    dbus_message_unref(reply);
  }
  // ... or started by the bus when first called.
  if (DBusMessage* reply = found ? nullptr : callBus(bus_, "ListActivatableNames", nullptr)) {
    char** names = nullptr;
    int count = 0;
    if (dbus_message_get_args(reply, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &count, DBUS_TYPE_INVALID)) {
      for (int n = 0; n < count; ++n) found = found || std::string(names[n]) == service;
      dbus_free_string_array(names);
    }
    dbus_message_unref(reply);
  }
  return found;
}

}  // namespace dictate
