#pragma once
// A StatusNotifierWatcher on a private test bus that behaves as asked, and the main-loop helpers
// the tray tests share.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtk/SniTray.h"

namespace quibrel::gtk::tray_test {

inline constexpr char kWatcherXml[] = R"(<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
</interface></node>)";

// How a watcher on the bus behaves towards a registering item.
enum class Watcher {
  Lists,        // lists what registers, as a panel with a host does
  Silent,       // accepts, lists nothing: a host that dropped the item
  Refuses,      // answers with an error
  Garbage,      // lists its items as an integer
  NoHost,       // lists the item, but says no host is there to show it
  Flaps,        // lists the item and announces its removal at once, every time
  DropsNames,   // drops an item registered by name at once; lists one registered by path as
                // "sender@/path" (GNOME's extension, which loses a race on the name)
  Vanishes,     // leaves the bus instead of answering
};

inline GDBusConnection* Connect(const char* address) {
  return g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// A watcher owning its name on a connection of its own, served by the test's main context.
struct FakeWatcher {
  FakeWatcher(const char* address, Watcher behaviour) : behaviour(behaviour) {
    bus = Connect(address);
    info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeWatcher::Call, &FakeWatcher::Property, nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", SniTray::kWatcherName, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
  }
  ~FakeWatcher() {
    Leave();
    g_dbus_node_info_unref(info);
  }
  void Leave() {
    if (!bus) return;
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    bus = nullptr;
  }

  static void Call(GDBusConnection* connection, const char* sender, const char*, const char*, const char*,
                   GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    const char* service;
    g_variant_get(parameters, "(&s)", &service);
    self->registrations.push_back(service);
    // A path names the sender's object.
    const std::string item = service[0] != '/'                     ? std::string(service)
                             : self->behaviour == Watcher::DropsNames ? std::string(sender) + "@" + service
                                                                      : std::string(sender) + service;
    switch (self->behaviour) {
      case Watcher::Refuses:
        g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Refused", "no room");
        return;
      case Watcher::Vanishes:
        g_object_unref(invocation);  // never answered: the caller sees the watcher go
        self->Leave();
        return;
      case Watcher::Silent:
        break;
      default:
        self->items.push_back(item);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
    g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", SniTray::kWatcherName,
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", item.c_str()), nullptr);
    if (self->behaviour == Watcher::Flaps || (self->behaviour == Watcher::DropsNames && service[0] != '/')) {
      self->items.clear();
      g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher", SniTray::kWatcherName,
                                    "StatusNotifierItemUnregistered", g_variant_new("(s)", item.c_str()),
                                    nullptr);
    }
  }

  static GVariant* Property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                            GError**, gpointer data) {
    auto* self = static_cast<FakeWatcher*>(data);
    if (std::string(name) == "IsStatusNotifierHostRegistered")
      return g_variant_new_boolean(self->behaviour != Watcher::NoHost);
    if (self->behaviour == Watcher::Garbage) return g_variant_new_int32(7);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const std::string& item : self->items) g_variant_builder_add(&list, "s", item.c_str());
    return g_variant_builder_end(&list);
  }

  Watcher behaviour;
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* info = nullptr;
  std::vector<std::string> registrations;
  std::vector<std::string> items;
};

// Runs the main context until `done` holds, for at most `seconds`.
inline bool Pump(const std::function<bool()>& done, int seconds = 5) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline void PumpFor(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  Pump([&] { return std::chrono::steady_clock::now() > end; });
}

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A call answered by this process's own main loop; null when it failed.
inline GVariant* Ask(GDBusConnection* host, const std::string& name, const char* interface, const char* method,
              GVariant* args) {
  struct Result {
    GVariant* reply = nullptr;
    bool done = false;
  } result;
  g_dbus_connection_call(
      host, name.c_str(), "/StatusNotifierItem", interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
      2000, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        auto* r = static_cast<Result*>(data);
        r->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        r->done = true;
      },
      &result);
  Pump([&] { return result.done; });
  return result.reply;
}

}  // namespace quibrel::gtk::tray_test
