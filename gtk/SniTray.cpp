#include "gtk/SniTray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "base/ErrorLog.h"
#include "gtk/ModalLoop.h"

namespace quibrel::gtk {
namespace {

constexpr char kSource[] = "secondary\\OrvelTray\\StatusNotifierItem";
constexpr unsigned kLineNoBus = 30;
constexpr unsigned kLineNameLost = 31;
constexpr unsigned kLineWatcherError = 32;
constexpr unsigned kLineWatcherGone = 33;
constexpr unsigned kLineUnknownItem = 34;
constexpr unsigned kLineBadCall = 35;
constexpr unsigned kLineExport = 36;

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr int kIconSizes[] = {16, 22, 24, 32, 48};
constexpr int kBusTimeoutMs = 5000;

constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/><arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/><arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/><arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/><arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/><arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/><arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/><arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/><arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/><arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

GDBusNodeInfo* Introspection() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// A callback for the main loop that does nothing once its tray is gone.
struct Deferred {
  std::weak_ptr<bool> alive;
  std::function<void()> body;
};

gboolean RunDeferred(gpointer data) {
  std::unique_ptr<Deferred> deferred(static_cast<Deferred*>(data));
  if (!deferred->alive.expired()) Guarded(deferred->body);
  return G_SOURCE_REMOVE;
}

void Defer(const std::shared_ptr<bool>& alive, std::function<void()> body) {
  g_idle_add(&RunDeferred, new Deferred{alive, std::move(body)});
}

GVariant* EmptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The icon at every size found, as ARGB32 in network byte order.
GVariant* LoadPixmaps(const std::string& icon_folder) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  for (int size : kIconSizes) {
    const std::string file = icon_folder + "/hicolor/" + std::to_string(size) + "x" +
                             std::to_string(size) + "/apps/quibrel.png";
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
    if (!pixbuf) continue;
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    guchar* argb = static_cast<guchar*>(g_malloc(bytes));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        guchar* q = argb + (static_cast<size_t>(y) * width + x) * 4;
        q[0] = alpha ? p[3] : 255;
        q[1] = p[0];
        q[2] = p[1];
        q[3] = p[2];
      }
    }
    GVariant* data = g_variant_new_from_data(G_VARIANT_TYPE("ay"), argb, bytes, TRUE, g_free, argb);
    g_variant_builder_add(&pixmaps, "(ii@ay)", width, height, data);
    g_object_unref(pixbuf);
  }
  return g_variant_ref_sink(g_variant_builder_end(&pixmaps));
}

bool Wanted(GVariant* names, const char* name) {
  if (!names || g_variant_n_children(names) == 0) return true;
  GVariantIter iter;
  const char* each;
  g_variant_iter_init(&iter, names);
  while (g_variant_iter_next(&iter, "&s", &each))
    if (std::strcmp(each, name) == 0) return true;
  return false;
}

GVariant* NodeProperties(const app::DbusMenuNode& node, GVariant* names) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  auto add = [&](const char* name, GVariant* value) {
    if (Wanted(names, name)) {
      g_variant_builder_add(&props, "{sv}", name, value);
    } else {
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  if (node.separator) {
    add("type", g_variant_new_string("separator"));
  } else if (node.id != 0) {
    add("label", g_variant_new_string(node.label.c_str()));
    add("enabled", g_variant_new_boolean(node.enabled));
    add("visible", g_variant_new_boolean(TRUE));
  }
  if (node.checkable) {
    add("toggle-type", g_variant_new_string("checkmark"));
    add("toggle-state", g_variant_new_int32(node.checked ? 1 : 0));
  }
  if (node.submenu) add("children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&props);
}

GVariant* NodeLayout(const app::DbusMenuNode& node, int depth, GVariant* names) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (depth != 0)
    for (const app::DbusMenuNode& child : node.children)
      g_variant_builder_add(&children, "v", NodeLayout(child, depth < 0 ? -1 : depth - 1, names));
  return g_variant_new("(i@a{sv}av)", node.id, NodeProperties(node, names), &children);
}

GVariant* OneProperty(const app::DbusMenuNode& node, const char* name) {
  GVariant* all = NodeProperties(node, nullptr);
  GVariant* value = g_variant_lookup_value(all, name, nullptr);
  g_variant_unref(g_variant_ref_sink(all));
  return value;
}

// Our objects' calls that do not fit their interfaces never reach a handler (the bus library
// answers them with an error); the filter sees them first, to leave a record of them.
struct BadCall {
  std::string text;
};

gboolean LogBadCall(gpointer data) {
  std::unique_ptr<BadCall> call(static_cast<BadCall*>(data));
  LogErrorNoThrow(kSource, ErrorLogPath(), kLineBadCall, call->text);
  return G_SOURCE_REMOVE;
}

GDBusMessage* FilterCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
    return message;
  const char* path = g_dbus_message_get_path(message);
  if (!path || (std::strcmp(path, kItemPath) != 0 && std::strcmp(path, kMenuPath) != 0))
    return message;
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  const char* signature = g_dbus_message_get_signature(message);
  const char* ours = std::strcmp(path, kItemPath) == 0 ? kItemInterface : kMenuInterface;
  if (interface && std::strcmp(interface, ours) != 0) return message;  // Properties, Introspectable
  GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(Introspection(), ours);
  GDBusMethodInfo* method = member ? g_dbus_interface_info_lookup_method(info, member) : nullptr;
  std::string expected;
  if (method)
    for (GDBusArgInfo** arg = method->in_args; arg && *arg; ++arg) expected += (*arg)->signature;
  if (method && expected == (signature ? signature : "")) return message;
  auto* call = new BadCall{std::string("Malformed bus call ") + (member ? member : "(none)") + "(" +
                           (signature ? signature : "") + ") on " + path + " from " +
                           (g_dbus_message_get_sender(message) ? g_dbus_message_get_sender(message) : "?")};
  g_main_context_invoke(nullptr, &LogBadCall, call);
  return message;
}

}  // namespace

// The bus library's entry points, with access to the tray.
struct SniTray::Calls {
  static void ItemCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    if (std::strcmp(method, "Activate") == 0) {
      Defer(self->alive_, self->on_activate_);
    } else if (std::strcmp(method, "ContextMenu") == 0) {
      Defer(self->alive_, [self] { self->on_context_menu_(0, 0); });
    }
    (void)parameters;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* ItemProperty(GDBusConnection*, const char*, const char*, const char*,
                                const char* name, GError**, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const std::string n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string("quibrel");
    if (n == "Title") return g_variant_new_string(self->tip_.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconName") return g_variant_new_string("quibrel");
    if (n == "IconThemePath") return g_variant_new_string(self->icon_folder_.c_str());
    if (n == "IconPixmap") return g_variant_ref(static_cast<GVariant*>(self->icon_pixmaps_));
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return EmptyPixmaps();
    if (n == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "quibrel", EmptyPixmaps(),
                           (self->tooltip_.empty() ? self->tip_ : self->tooltip_).c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");
  }

  static void MenuCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    const std::string m = method;
    if (m == "GetLayout") {
      gint32 parent, depth;
      GVariant* names;
      g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
      self->RebuildMenu();
      const app::DbusMenuNode* node = app::FindDbusMenuNode(self->layout_, parent);
      if (node) {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", self->revision_, NodeLayout(*node, depth, names)));
      } else {
        self->UnknownItem(invocation, parent, "GetLayout");
      }
      g_variant_unref(names);
    } else if (m == "GetGroupProperties") {
      GVariant *ids, *names;
      g_variant_get(parameters, "(@ai@as)", &ids, &names);
      GVariantBuilder result;
      g_variant_builder_init(&result, G_VARIANT_TYPE("a(ia{sv})"));
      GVariantIter iter;
      gint32 id;
      g_variant_iter_init(&iter, ids);
      while (g_variant_iter_next(&iter, "i", &id))
        if (const app::DbusMenuNode* node = app::FindDbusMenuNode(self->layout_, id))
          g_variant_builder_add(&result, "(i@a{sv})", id, NodeProperties(*node, names));
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&result)));
      g_variant_unref(ids);
      g_variant_unref(names);
    } else if (m == "GetProperty") {
      gint32 id;
      const char* name;
      g_variant_get(parameters, "(i&s)", &id, &name);
      const app::DbusMenuNode* node = app::FindDbusMenuNode(self->layout_, id);
      GVariant* value = node ? OneProperty(*node, name) : nullptr;
      if (value) {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        g_variant_unref(value);
      } else if (!node) {
        self->UnknownItem(invocation, id, "GetProperty");
      } else {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                              "No property %s", name);
      }
    } else if (m == "Event") {
      gint32 id;
      const char* event;
      g_variant_get(parameters, "(i&svu)", &id, &event, nullptr, nullptr);
      if (self->Event(id, event)) {
        g_dbus_method_invocation_return_value(invocation, nullptr);
      } else {
        self->UnknownItem(invocation, id, "Event");
      }
    } else if (m == "EventGroup") {
      GVariantIter* events;
      g_variant_get(parameters, "(a(isvu))", &events);
      GVariantBuilder errors;
      g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
      gint32 id;
      const char* event;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, nullptr, nullptr))
        if (!self->Event(id, event)) g_variant_builder_add(&errors, "i", id);
      g_variant_iter_free(events);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
    } else if (m == "AboutToShow") {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self->RebuildMenu()));
    } else if (m == "AboutToShowGroup") {
      const bool changed = self->RebuildMenu();
      GVariant* ids;
      g_variant_get(parameters, "(@ai)", &ids);
      GVariantBuilder updates;
      g_variant_builder_init(&updates, G_VARIANT_TYPE("ai"));
      if (changed) g_variant_builder_add(&updates, "i", 0);
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@ai@ai)", g_variant_builder_end(&updates),
                                    g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
      g_variant_unref(ids);
    } else {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                            "No method %s", method);
    }
  }

  static GVariant* MenuProperty(GDBusConnection*, const char*, const char*, const char*,
                                const char* name, GError**, gpointer) {
    const std::string n = name;
    if (n == "Version") return g_variant_new_uint32(3);
    if (n == "TextDirection") return g_variant_new_string("ltr");
    if (n == "Status") return g_variant_new_string("normal");
    return g_variant_new_strv(nullptr, 0);
  }

  static void NameAcquired(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    self->name_acquired_ = true;
    self->TryRegister();
  }

  static void NameLost(GDBusConnection*, const char* name, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    if (self->name_acquired_ || !self->connection_)
      self->Log(kLineNameLost, std::string("Lost the bus name ") + name);
    self->name_acquired_ = false;
    self->registered_ = false;
  }

  static void WatcherAppeared(GDBusConnection*, const char*, const char* owner, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // The same watcher reported twice is still registered with.
    if (self->watcher_present_ && self->watcher_owner_ == owner) return;
    self->watcher_owner_ = owner;
    self->watcher_present_ = true;
    self->TryRegister();
  }

  static void WatcherVanished(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    if (self->registered_)
      self->Log(kLineWatcherGone, "The notification area's watcher left the bus; waiting for it");
    self->watcher_present_ = false;
    self->watcher_owner_.clear();
    self->registered_ = false;
  }

  struct Registration {
    std::weak_ptr<bool> alive;
    SniTray* tray;
    unsigned number;
  };

  static void Registered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Registration> registration(static_cast<Registration*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    if (registration->alive.expired()) {
      if (error) g_error_free(error);
      return;
    }
    SniTray* self = registration->tray;
    if (registration->number != self->registration_) {
      if (error) g_error_free(error);
      return;
    }
    if (error) {
      g_dbus_error_strip_remote_error(error);
      self->Log(kLineWatcherError,
                std::string("The notification area's watcher refused the icon: ") + error->message);
      g_error_free(error);
      self->registered_ = false;
      return;
    }
    self->registered_ = self->watcher_present_;
  }
};

bool SniTray::WatcherPresent() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

SniTray::SniTray(std::string icon_folder, std::function<void()> on_activate,
                 std::function<std::vector<app::MenuItem>()> menu,
                 std::function<void(int)> on_command,
                 std::function<void(unsigned, unsigned)> on_context_menu)
    : icon_folder_(std::move(icon_folder)),
      on_activate_(std::move(on_activate)),
      menu_(std::move(menu)),
      on_command_(std::move(on_command)),
      on_context_menu_(std::move(on_context_menu)) {}

SniTray::~SniTray() {
  if (connection_) Remove();
  if (icon_pixmaps_) g_variant_unref(static_cast<GVariant*>(icon_pixmaps_));
}

void SniTray::Log(unsigned line, const std::string& message) const {
  LogErrorNoThrow(kSource, ErrorLogPath(), line, message);
}

void SniTray::Create(const std::string& tip) {
  if (connection_) return;
  tip_ = tip.empty() ? "Quibrel" : tip;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    Log(kLineNoBus, std::string("No session bus for the notification area: ") +
                        (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return;
  }
  if (!icon_pixmaps_) icon_pixmaps_ = LoadPixmaps(icon_folder_);
  alive_ = std::make_shared<bool>(true);

  static const GDBusInterfaceVTable item_vtable = {&Calls::ItemCall, &Calls::ItemProperty, nullptr, {}};
  static const GDBusInterfaceVTable menu_vtable = {&Calls::MenuCall, &Calls::MenuProperty, nullptr, {}};
  filter_ = g_dbus_connection_add_filter(bus, &FilterCalls, nullptr, nullptr);
  item_object_ = g_dbus_connection_register_object(
      bus, kItemPath, g_dbus_node_info_lookup_interface(Introspection(), kItemInterface),
      &item_vtable, this, nullptr, &error);
  if (item_object_)
    menu_object_ = g_dbus_connection_register_object(
        bus, kMenuPath, g_dbus_node_info_lookup_interface(Introspection(), kMenuInterface),
        &menu_vtable, this, nullptr, &error);
  if (!item_object_ || !menu_object_) {
    Log(kLineExport, std::string("Can't export the notification item: ") +
                         (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    if (item_object_) g_dbus_connection_unregister_object(bus, item_object_);
    g_dbus_connection_remove_filter(bus, filter_);
    item_object_ = filter_ = 0;
    g_object_unref(bus);
    return;
  }
  connection_ = bus;
  RebuildMenu();

  static unsigned instance = 0;
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instance);
  name_owner_ = g_bus_own_name_on_connection(connection_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                             &Calls::NameAcquired, &Calls::NameLost, this, nullptr);
  watcher_watch_ = g_bus_watch_name_on_connection(connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &Calls::WatcherAppeared, &Calls::WatcherVanished,
                                                  this, nullptr);
}

void SniTray::Remove() {
  if (!connection_) return;
  alive_.reset();
  g_bus_unwatch_name(watcher_watch_);
  g_bus_unown_name(name_owner_);
  g_dbus_connection_unregister_object(connection_, item_object_);
  g_dbus_connection_unregister_object(connection_, menu_object_);
  g_dbus_connection_remove_filter(connection_, filter_);
  // The name's release and the objects' removal go out before the process may end.
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  connection_ = nullptr;
  watcher_watch_ = name_owner_ = item_object_ = menu_object_ = filter_ = 0;
  name_acquired_ = watcher_present_ = registered_ = false;
}

void SniTray::TryRegister() {
  if (!connection_ || !name_acquired_ || !watcher_present_) return;
  auto* registration = new Calls::Registration{alive_, this, ++registration_};
  g_dbus_connection_call(connection_, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr,
                         &Calls::Registered, registration);
}

bool SniTray::RebuildMenu() {
  app::DbusMenuNode fresh = app::BuildDbusMenu(menu_());
  if (layout_built_ && fresh == layout_) return false;
  layout_ = std::move(fresh);
  if (layout_built_) ++revision_;
  layout_built_ = true;
  return true;
}

void SniTray::ShowTip(const std::string& tip) {
  if (tip == tooltip_) return;
  tooltip_ = tip;
  if (!connection_) return;
  g_dbus_connection_emit_signal(connection_, nullptr, kItemPath, kItemInterface, "NewToolTip",
                                nullptr, nullptr);
}

void SniTray::MenuChanged() {
  if (!connection_ || !RebuildMenu()) return;
  g_dbus_connection_emit_signal(connection_, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                g_variant_new("(ui)", revision_, 0), nullptr);
}

bool SniTray::Event(int32_t id, const char* event) {
  const app::DbusMenuNode* node = app::FindDbusMenuNode(layout_, id);
  if (!node) return false;
  if (std::strcmp(event, "clicked") == 0 && node->command != 0 && node->enabled) {
    const int command = node->command;
    Defer(alive_, [this, command] {
      on_command_(command);
      MenuChanged();
    });
  }
  return true;
}

void SniTray::UnknownItem(GDBusMethodInvocation* invocation, int32_t id, const char* call) {
  Log(kLineUnknownItem, std::string(call) + " for unknown menu item " + std::to_string(id));
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "Unknown menu item %d", id);
}

}  // namespace quibrel::gtk
