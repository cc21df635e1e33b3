#pragma once
// What dictate tells the user: a desktop notification through the session
// bus's org.freedesktop.Notifications, or, when there is no bus or no such
// service, a line on standard error (which a systemd user unit puts in the
// journal). A sentence is told from a thread of the notifier's own, so that
// a slow or stopped notification service never holds up dictation.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

struct DBusConnection;

namespace dictate {

class Notifier {
 public:
  Notifier();
  // Waits for the sentences still being told (each bounded by the reply limit).
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Returns at once.
  void tell(const std::string& sentence);
  // Whether the session bus could be reached.
  bool hasBus() const { return bus_ != nullptr; }
  // The service that shows notifications, running or startable on demand
  // (asked while nothing is being told).
  bool hasService();

 private:
  bool notify(const std::string& sentence);
  void work();
  DBusConnection* bus_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> waiting_;
  bool ending_ = false;
  std::thread worker_;
};

}  // namespace dictate
