#pragma once
// What dictate tells the user: a desktop notification through the session
// bus's org.freedesktop.Notifications, or, when there is no bus or no such
// service, a line on standard error (which a systemd user unit puts in the
// journal).

#include <string>

struct DBusConnection;

namespace dictate {

class Notifier {
 public:
  Notifier();
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  void tell(const std::string& sentence);
  // The service that shows notifications, running or startable on demand.
  bool hasService();

 private:
  bool notify(const std::string& sentence);
  DBusConnection* bus_ = nullptr;
};

}  // namespace dictate
