#include "platform/linux/session_bus.h"

#include <gio/gio.h>

namespace corvantis::platform {

std::unique_ptr<SessionBus> SessionBus::connect() {
  std::unique_ptr<SessionBus> bus(new SessionBus);
  bus->context_ = g_main_context_new();
  g_main_context_push_thread_default(bus->context_);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  bus->connection_ = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (!bus->connection_) return nullptr;
  g_dbus_connection_set_exit_on_close(bus->connection_, FALSE);
  return bus;
}

SessionBus::~SessionBus() {
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  if (context_) {
    dispatch();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
}

void SessionBus::dispatch() {
  while (g_main_context_iteration(context_, FALSE)) {
  }
}

std::optional<std::string> SessionBus::name_owner(const char* name) {
  GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "GetNameOwner", g_variant_new("(s)", name), "(s)");
  if (!reply) return std::nullopt;
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner;
  g_variant_unref(reply);
  return out;
}

GVariant* SessionBus::call(const char* destination, const char* path, const char* interface,
                           const char* method, GVariant* parameters, const char* reply_type,
                           int timeout_ms, std::string* error_name) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(connection_, destination, path, interface, method, parameters,
                                  reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, &error);
  if (error) {
    if (error_name) {
      gchar* remote = g_dbus_error_get_remote_error(error);
      *error_name = remote ? remote : error->message;
      g_free(remote);
    }
    g_error_free(error);
  }
  return reply;
}

}  // namespace corvantis::platform
