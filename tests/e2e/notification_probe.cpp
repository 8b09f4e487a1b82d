// A stand-in for the desktop's notification service (org.freedesktop.Notifications on the
// session bus) for the end-to-end tests. It prints "ready" once it owns the name, then one JSON
// line per Notify call; the stdin line "click ID" makes it emit ActionInvoked(ID, "default"), as
// a desktop does when the user clicks the notification.
#include <gio/gio.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

GDBusConnection* bus = nullptr;
guint32 next_id = 1;

void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  const std::string name = method;
  if (name == "Notify") {
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    guint32 replaces = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    gint32 timeout = 0;
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions,
                  &hints, &timeout);
    nlohmann::json line = {{"app_name", app}, {"summary", summary}, {"body", body}};
    line["actions"] = nlohmann::json::array();
    const char* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) line["actions"].push_back(action);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    const guint32 id = replaces != 0 ? replaces : next_id++;
    line["id"] = id;
    std::printf("%s\n",
                line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    std::fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "CloseNotification") {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else if (name == "GetCapabilities") {
    const char* caps[] = {"actions", "body", nullptr};
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(^as)", const_cast<char**>(caps)));
  } else {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "corvantis-probe", "Corvantis", "1", "1.2"));
  }
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
  char* text = nullptr;
  if (g_io_channel_read_line(channel, &text, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_free(text);
    std::exit(0);
  }
  unsigned id = 0;
  if (std::sscanf(text, "click %u", &id) == 1) {
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "ActionInvoked",
                                  g_variant_new("(us)", id, "default"), nullptr);
    g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "NotificationClosed",
                                  g_variant_new("(uu)", id, 2u), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
  g_free(text);
  return TRUE;
}

}  // namespace

int main() {
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, kPath, info->interfaces[0], &vtable, nullptr, nullptr,
                                    &error);
  g_bus_own_name_on_connection(
      bus, kInterface, G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer) { std::exit(2); }, nullptr, nullptr);
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_stdin, nullptr);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}
