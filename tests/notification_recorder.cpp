// A desktop notification service for the tests: owns
// org.freedesktop.Notifications on the session bus and prints the body of
// each notification it is asked to show as a line on standard output
// ("ready" first, once the name is its own). With --refuse it answers each
// with an error, as a service that cannot show it does.

#include <dbus/dbus.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const bool refuse = argc > 1 && std::strcmp(argv[1], "--refuse") == 0;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* bus = dbus_bus_get(DBUS_BUS_SESSION, &error);
  if (!bus) return 1;
  if (dbus_bus_request_name(bus, "org.freedesktop.Notifications", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
    return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  dbus_uint32_t id = 0;
  while (dbus_connection_read_write_dispatch(bus, -1)) {
    while (DBusMessage* message = dbus_connection_pop_message(bus)) {
      if (dbus_message_is_method_call(message, "org.freedesktop.Notifications", "Notify")) {
        const char *application = "", *icon = "", *summary = "", *body = "";
        dbus_uint32_t replaces = 0;
        dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &application, DBUS_TYPE_UINT32, &replaces,
                              DBUS_TYPE_STRING, &icon, DBUS_TYPE_STRING, &summary, DBUS_TYPE_STRING, &body,
                              DBUS_TYPE_INVALID);
        std::printf("%s\n", body);
        std::fflush(stdout);
        DBusMessage* reply = refuse ? dbus_message_new_error(message, DBUS_ERROR_FAILED, "cannot show it")
                                    : dbus_message_new_method_return(message);
        ++id;
        if (!refuse) dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
        dbus_connection_send(bus, reply, nullptr);
        dbus_message_unref(reply);
      }
      dbus_message_unref(message);
    }
  }
  return 0;
}
