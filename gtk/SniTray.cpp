/*
 * Publishes the program's tray icon as a status notifier item on the session bus and keeps it
 * registered with whichever watcher owns the watcher name. Create exports the item object, the
 * menu server and a message filter, then owns a per-process bus name and watches the watcher. When
 * both the name and a watcher are there, Register calls the watcher, Confirm reads the watcher's
 * properties to see the item listed, and a failure goes to Retry with a growing delay until
 * GiveUp. Each asynchronous call carries the registration_ number it was made under, and any bump
 * of that number turns older replies into no-ops. Callbacks to the program go through Defer to an
 * idle source. The bus-thread filter reaches the tray only through weak copies of self_.
 */
#include "gtk/SniTray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "base/ErrorLog.h"
#include "gtk/ModalLoop.h"
#include "gtk/TrayMenuServer.h"

namespace quibrel::gtk {
namespace {

constexpr char kSource[] = "secondary\\OrvelTray\\StatusNotifierItem";
// LogOnce keys on line % 32, so 30 to 39 land on distinct bits (30, 31, 0, 1, 3 to 7). A constant
// used at several sites still gives one record.
constexpr unsigned kLineNoBus = 30;
constexpr unsigned kLineNameLost = 31;
constexpr unsigned kLineWatcherError = 32;
constexpr unsigned kLineWatcherGone = 33;
constexpr unsigned kLineBadCall = 35;
constexpr unsigned kLineExport = 36;
constexpr unsigned kLineNotListed = 37;
constexpr unsigned kLineGarbage = 38;
constexpr unsigned kLineGaveUp = 39;

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
// The sizes LoadPixmaps tries; a size without a file is skipped.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48};
constexpr int kBusTimeoutMs = 5000;
// A watcher that comes back sooner than this after the last registration waits its turn, so one
// that restarts in a loop is not answered in a loop.
constexpr gint64 kReappearMicroseconds = 2 * G_USEC_PER_SEC;

// Used both to export the item and by Filter to check the argument signatures of incoming calls.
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
    <method name="ProvideXdgActivationToken"><arg name="token" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* ItemInfo() {
  // Parsed on first use and kept for the process's life, so the interface info it returns stays
  // valid.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return g_dbus_node_info_lookup_interface(info, kItemInterface);
}

// A string property from text that may not be UTF-8 (a folder's name, a translation): a bus
// string must be, and a null value makes hosts drop the whole item.
GVariant* Text(const std::string& text) {
  // Valid text is used as it is. Otherwise g_utf8_make_valid replaces the bad bytes; the variant
  // copies the result, so the temporary is freed.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
    return g_variant_new_string(text.c_str());
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  GVariant* value = g_variant_new_string(valid);
  g_free(valid);
  return value;
}

// Gives pixmap properties without an image an empty array rather than null.
GVariant* EmptyPixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// The icon at every size found, as ARGB32 in network byte order.
GVariant* LoadPixmaps(const std::string& icon_folder) {
  GVariantBuilder pixmaps;
  g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
  for (int size : kIconSizes) {
    // For folder f and size 22: f/hicolor/22x22/apps/quibrel.png.
    const std::string file = icon_folder + "/hicolor/" + std::to_string(size) + "x" +
                             std::to_string(size) + "/apps/quibrel.png";
    ObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_file(file.c_str(), nullptr));
    if (!pixbuf) continue;
    const int width = gdk_pixbuf_get_width(pixbuf.get());
    const int height = gdk_pixbuf_get_height(pixbuf.get());
    const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
    const int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf.get());
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf.get());
    // Always 4 bytes per pixel, whatever the source's channel count; a source without alpha gets
    // 255.
    const size_t bytes = static_cast<size_t>(width) * height * 4;
    guchar* argb = static_cast<guchar*>(g_malloc(bytes));
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Rows are addressed through the stride, which may exceed width times channels.
        const guchar* p = pixels + y * stride + x * channels;
        guchar* q = argb + (static_cast<size_t>(y) * width + x) * 4;
        // Writes bytes one at a time, so the order is the same on any host: RGBA (10, 20, 30, 128)
        // becomes 128, 10, 20, 30.
        q[0] = alpha ? p[3] : 255;
        q[1] = p[0];
        q[2] = p[1];
        q[3] = p[2];
      }
    }
    // The variant takes ownership of argb and frees it with g_free when it is released.
    GVariant* data = g_variant_new_from_data(G_VARIANT_TYPE("ay"), argb, bytes, TRUE, g_free, argb);
    g_variant_builder_add(&pixmaps, "(ii@ay)", width, height, data);
  }
  // When no size loads, this is an empty array, not null.
  return g_variant_builder_end(&pixmaps);
}

// A call of our item that does not fit its interface, as the bus thread saw it.
struct BadCall {
  // Locks to nothing once Remove has reset self_, so a record queued for a removed tray is
  // dropped.
  std::weak_ptr<SniTray*> tray;
  std::string text;
};

// The answer to one asynchronous call, for the tray that made it, if it is still the latest.
struct Pending {
  SniTray* tray;
  // The registration_ value at call time; the reply handler acts only if it still matches.
  unsigned number;
};

}  // namespace

// The bus library's entry points, with access to the tray.
struct SniTray::Calls {
  struct Method {
    const char* name;
    void (SniTray::*run)(GVariant*);
  };
  // SecondaryActivate does what Activate does; a name not listed here gets UNKNOWN_METHOD.
  static constexpr Method kMethods[] = {
      {"Activate", &SniTray::Activate},
      {"SecondaryActivate", &SniTray::Activate},
      {"ContextMenu", &SniTray::ContextMenu},
      {"Scroll", &SniTray::Scroll},
      {"ProvideXdgActivationToken", &SniTray::TakeToken},
  };

  // Every property the protocol lists has a value of its type, never null: a host that reads them
  // all at once drops an item that lacks one.
  struct Property {
    const char* name;
    GVariant* (*value)(const SniTray&);
  };
  static constexpr Property kProperties[] = {
      {"Category", [](const SniTray&) { return g_variant_new_string("ApplicationStatus"); }},
      {"Id", [](const SniTray&) { return g_variant_new_string("quibrel"); }},
      {"Title", [](const SniTray& t) { return t.Title(); }},
      {"Status", [](const SniTray&) { return g_variant_new_string("Active"); }},
      {"WindowId", [](const SniTray&) { return g_variant_new_int32(0); }},
      {"IconName", [](const SniTray&) { return g_variant_new_string("quibrel"); }},
      {"IconThemePath", [](const SniTray& t) { return t.IconThemePath(); }},
      {"IconPixmap", [](const SniTray& t) { return t.Pixmaps(); }},
      {"OverlayIconName", [](const SniTray&) { return g_variant_new_string(""); }},
      {"OverlayIconPixmap", [](const SniTray&) { return EmptyPixmaps(); }},
      {"AttentionIconName", [](const SniTray&) { return g_variant_new_string(""); }},
      {"AttentionIconPixmap", [](const SniTray&) { return EmptyPixmaps(); }},
      {"AttentionMovieName", [](const SniTray&) { return g_variant_new_string(""); }},
      {"ToolTip", [](const SniTray& t) { return t.ToolTip(); }},
      {"ItemIsMenu", [](const SniTray&) { return g_variant_new_boolean(FALSE); }},
      {"Menu", [](const SniTray&) { return g_variant_new_object_path(kMenuPath); }},
  };

  static void ItemCall(GDBusConnection*, const char*, const char*, const char*, const char* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    for (const Method& m : kMethods) {
      if (std::strcmp(m.name, method) != 0) continue;
      (self->*m.run)(parameters);
      // Every handler only stores a token or queues work through Defer, so the empty reply goes
      // out before any program callback runs.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "No method %s", method);
  }

  static GVariant* ItemProperty(GDBusConnection*, const char*, const char*, const char*,
                                const char* name, GError** error, gpointer data) {
    const auto* self = static_cast<const SniTray*>(data);
    for (const Property& p : kProperties)
      if (std::strcmp(p.name, name) == 0) return p.value(*self);
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return nullptr;
  }

  static gboolean LogBadCall(gpointer data) {
    std::unique_ptr<BadCall> call(static_cast<BadCall*>(data));
    // Runs on the main loop, where the tray, if still there, may be touched.
    if (std::shared_ptr<SniTray*> tray = call->tray.lock()) (*tray)->LogOnce(kLineBadCall, call->text);
    return G_SOURCE_REMOVE;
  }

  // Calls of our item that do not fit its interface never reach a handler (the bus library
  // answers them with an error); this sees them first, on the bus's thread, to leave a record.
  static GDBusMessage* Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    // Every branch returns the message, so the filter only observes and never holds back delivery.
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    const char* path = g_dbus_message_get_path(message);
    if (!path || std::strcmp(path, kItemPath) != 0) return message;
    const char* interface = g_dbus_message_get_interface(message);
    if (interface && std::strcmp(interface, "org.freedesktop.DBus.Properties") == 0) {
      // On the bus's own thread: the tray is told on the main loop, if it is still there.
      if (AsksForToolTip(message)) {
        // Each hop gets its own heap copy of the weak pointer; the destroy notify frees it whether
        // or not ToolTipAsked ran.
        auto* tray = new std::weak_ptr<SniTray*>(*static_cast<std::weak_ptr<SniTray*>*>(data));
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, &ToolTipAsked, tray, [](gpointer told) {
          delete static_cast<std::weak_ptr<SniTray*>*>(told);
        });
      }
      return message;
    }
    // A call without an interface goes on to the member check against the item interface.
    if (interface && std::strcmp(interface, kItemInterface) != 0) return message;
    const char* member = g_dbus_message_get_member(message);
    const char* signature = g_dbus_message_get_signature(message);
    GDBusMethodInfo* method = member ? g_dbus_interface_info_lookup_method(ItemInfo(), member) : nullptr;
    std::string expected;
    if (method)
      for (GDBusArgInfo** arg = method->in_args; arg && *arg; ++arg) expected += (*arg)->signature;
    if (method && expected == (signature ? signature : "")) return message;
    const char* sender = g_dbus_message_get_sender(message);
    // LogBadCall takes ownership through a unique_ptr and frees it after the lock check.
    auto* call = new BadCall{*static_cast<std::weak_ptr<SniTray*>*>(data),
                             std::string("Malformed bus call ") + (member ? member : "(none)") + "(" +
                                 (signature ? signature : "") + ") on " + path + " from " +
                                 (sender ? sender : "?")};
    g_main_context_invoke(nullptr, &LogBadCall, call);
    return message;
  }

  // Properties.Get of the item's ToolTip (GetAll is what hosts read when they list the item).
  static bool AsksForToolTip(GDBusMessage* message) {
    const char* member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (!member || std::strcmp(member, "Get") != 0 || !body ||
        !g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)")))
      return false;
    const char *interface = nullptr, *property = nullptr;
    // The strings are borrowed from the body, which is only read here while the message is still
    // held.
    g_variant_get(body, "(&s&s)", &interface, &property);
    return std::strcmp(interface, kItemInterface) == 0 && std::strcmp(property, "ToolTip") == 0;
  }

  static gboolean ToolTipAsked(gpointer data) {
    if (std::shared_ptr<SniTray*> tray = static_cast<std::weak_ptr<SniTray*>*>(data)->lock())
      (*tray)->ToolTipRead();
    return G_SOURCE_REMOVE;
  }

  static void NameAcquired(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    self->name_acquired_ = true;
    // Name and watcher may show up in either order; whichever comes second starts the
    // registration.
    if (self->state_ == State::Waiting && !self->watcher_owner_.empty()) self->Register();
  }

  static void NameLost(GDBusConnection*, const char* name, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // A loss of a name that was never acquired on a live connection is not logged.
    if (self->name_acquired_ || !self->connection_)
      self->LogOnce(kLineNameLost, std::string("Lost the bus name ") + name);
    self->name_acquired_ = false;
  }

  static void WatcherAppeared(GDBusConnection*, const char*, const char* owner, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // The same watcher reported twice is still registered with.
    if (self->watcher_owner_ == owner) return;
    // The owner is the watcher's unique name, so a restarted watcher counts as new.
    self->watcher_owner_ = owner;
    // A new watcher knows nothing of the item: every attempt is its own again.
    self->attempt_ = 0;
    self->timer_.reset();
    self->state_ = State::Waiting;
    if (!self->name_acquired_) return;
    // With kReappearMicroseconds at 2 s, a watcher back 0.5 s after the last registration waits
    // first_retry_ms before Register.
    if (g_get_monotonic_time() - self->last_registration_ < kReappearMicroseconds) {
      self->state_ = State::Retrying;
      self->timer_ = SourceHandle::Timeout(self->timing_.first_retry_ms, &Calls::RetryNow, self);
    } else {
      self->Register();
    }
  }

  static void WatcherVanished(GDBusConnection*, const char*, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    if (self->state_ == State::Shown)
      self->LogOnce(kLineWatcherGone, "The notification area's watcher left the bus; waiting for it");
    self->watcher_owner_.clear();
    self->timer_.reset();
    // Pending replies now carry a stale number and are dropped by Registered or WatcherProperties.
    ++self->registration_;  // an answer still on its way is the gone watcher's
    self->state_ = State::Waiting;
  }

  static void ItemSignal(GDBusConnection*, const char* sender, const char*, const char*, const char* signal,
                         GVariant* parameters, gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    // The subscription filters on the watcher name; this also requires the sender to be the
    // current owner's unique name.
    if (self->watcher_owner_.empty() || !sender || self->watcher_owner_ != sender) return;
    const char* service = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) return;
    g_variant_get(parameters, "(&s)", &service);
    // Only an unregistration that names this item acts; the Registered signal is subscribed to but
    // changes nothing here.
    if (!self->Names(service)) return;
    if (std::strcmp(signal, "StatusNotifierItemUnregistered") == 0 &&
        (self->state_ == State::Shown || self->state_ == State::Confirming)) {
      self->LogOnce(kLineNotListed, "The notification area's watcher dropped the icon; registering again");
      self->Retry();
    }
  }

  static void Registered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    ErrorHolder error;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    // A cancelled call means Remove cancelled the scope and the tray may be gone, so it is not
    // touched.
    if (CallScope::Cancelled(error.get())) return;
    SniTray* self = pending->tray;
    // A newer registration or a state change since the call makes this reply stale.
    if (pending->number != self->registration_ || self->state_ != State::Registering) return;
    if (error) {
      self->LogOnce(kLineWatcherError,
                    std::string("The notification area's watcher refused the icon: ") + error.message());
      self->Retry();
      return;
    }
    self->state_ = State::Confirming;
    // Confirm runs only after timing_.confirm_ms, through ConfirmNow.
    self->timer_ = SourceHandle::Timeout(self->timing_.confirm_ms, &Calls::ConfirmNow, self);
  }

  static gboolean ConfirmNow(gpointer data) {
    Guarded([&] { static_cast<SniTray*>(data)->Confirm(); });
    return G_SOURCE_REMOVE;
  }

  static gboolean RetryNow(gpointer data) {
    Guarded([&] { static_cast<SniTray*>(data)->Register(); });
    return G_SOURCE_REMOVE;
  }

  static void WatcherProperties(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    ErrorHolder error;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (CallScope::Cancelled(error.get())) return;
    SniTray* self = pending->tray;
    if (pending->number != self->registration_ || self->state_ != State::Confirming) return;
    if (error) {
      self->LogOnce(kLineWatcherError,
                    std::string("The notification area's watcher does not say what it shows: ") +
                        error.message());
      self->Listed(false);
      return;
    }
    // The reply is (a{sv}); child 0 is the property dictionary.
    VariantPtr all(g_variant_get_child_value(reply.get(), 0));
    VariantPtr items(g_variant_lookup_value(all.get(), "RegisteredStatusNotifierItems", nullptr));
    VariantPtr host(g_variant_lookup_value(all.get(), "IsStatusNotifierHostRegistered", nullptr));
    if (!items || !g_variant_is_of_type(items.get(), G_VARIANT_TYPE_STRING_ARRAY)) {
      self->LogOnce(kLineGarbage, "The notification area's watcher lists its icons as " +
                                      std::string(items ? g_variant_get_type_string(items.get()) : "nothing"));
      self->Listed(false);
      return;
    }
    // A watcher without a host shows nothing, whatever it lists.
    if (host && g_variant_is_of_type(host.get(), G_VARIANT_TYPE_BOOLEAN) && !g_variant_get_boolean(host.get())) {
      self->Listed(false);
      return;
    }
    bool listed = false;
    GVariantIter iter;
    const char* each;
    g_variant_iter_init(&iter, items.get());
    while (!listed && g_variant_iter_next(&iter, "&s", &each)) listed = self->Names(each);
    self->Listed(listed);
  }

  static gboolean RunDeferred(gpointer data) {
    auto* self = static_cast<SniTray*>(data);
    std::vector<std::function<void()>> calls;
    // Calls deferred while these run go into the emptied member list, not into this pass.
    calls.swap(self->deferred_calls_);
    for (auto& call : calls) Guarded(call);
    return G_SOURCE_REMOVE;
  }
};

bool SniTray::WatcherPresent() {
  // Synchronous and needs no tray; no bus, no reply or a wrong reply type all read as no watcher.
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  VariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
      nullptr, nullptr));
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

SniTray::SniTray(std::string icon_folder, Callbacks callbacks, Timing timing)
    : icon_folder_(std::move(icon_folder)), callbacks_(std::move(callbacks)), timing_(timing) {}

SniTray::~SniTray() {
  if (connection_) Remove();
}

void SniTray::LogOnce(unsigned line, const std::string& message) {
  const unsigned bit = 1u << (line % 32);
  if (logged_ & bit) return;
  logged_ |= bit;
  LogErrorNoThrow(kSource, ErrorLogPath(), line, message);
}

void SniTray::Create(const std::string& tip) {
  // A second Create while connected does nothing, not even update the tip.
  if (connection_) return;
  tip_ = tip.empty() ? "Quibrel" : tip;
  ErrorHolder error;
  ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    LogOnce(kLineNoBus, std::string("No session bus for the notification area: ") + error.message());
    return;
  }
  // The pixmaps are loaded once and kept across Remove and a later Create.
  if (!icon_pixmaps_) icon_pixmaps_ = VariantPtr(LoadPixmaps(icon_folder_));
  // The shared pointer whose weak copies the filter and its main-loop hops hold; Remove resets it
  // first.
  self_ = std::make_shared<SniTray*>(this);

  static const GDBusInterfaceVTable item_vtable = {&Calls::ItemCall, &Calls::ItemProperty, nullptr, {}};
  // On failure, connection_ stays unset, so the tray stays unconnected and a later Create may try
  // again.
  ExportedObject item(bus.get(), g_dbus_connection_register_object(bus.get(), kItemPath, ItemInfo(),
                                                                    &item_vtable, this, nullptr, error.out()));
  if (!item) {
    LogOnce(kLineExport, std::string("Can't export the notification item: ") + error.message());
    return;
  }
  connection_ = std::move(bus);
  GDBusConnection* c = connection_.get();
  calls_ = std::make_unique<CallScope>();
  item_object_ = std::move(item);
  // The menu is sent again after each command so a change the command made shows.
  menu_ = std::make_unique<TrayMenuServer>(c, kMenuPath, [this](int command) {
    callbacks_.on_command(command);
    MenuChanged();
  });
  menu_->Show(callbacks_.menu());
  filter_ = MessageFilter(c, g_dbus_connection_add_filter(
                                 c, &Calls::Filter, new std::weak_ptr<SniTray*>(self_),
                                 [](gpointer data) { delete static_cast<std::weak_ptr<SniTray*>*>(data); }));
  // Subscribed without an argument filter; ItemSignal checks the sender and the named service
  // itself.
  for (auto [signal, subscription] : {std::pair{"StatusNotifierItemRegistered", &registered_signal_},
                                      std::pair{"StatusNotifierItemUnregistered", &unregistered_signal_}})
    *subscription = SignalSubscription(
        c, g_dbus_connection_signal_subscribe(c, nullptr, kWatcherName, signal, kWatcherPath, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, &Calls::ItemSignal, this, nullptr));

  // The objects above are on the bus before any watcher hears of the item.
  static unsigned instance = 0;
  // Process 4242's second tray is named …-4242-2; the counter keeps trays in one process apart.
  bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++instance);
  // Owning the name comes after the exports, so a watcher told of the name finds the objects.
  name_ = OwnedName(g_bus_own_name_on_connection(c, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                                 &Calls::NameAcquired, &Calls::NameLost, this, nullptr));
  watcher_watch_ = NameWatch(g_bus_watch_name_on_connection(c, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                            &Calls::WatcherAppeared, &Calls::WatcherVanished,
                                                            this, nullptr));
}

void SniTray::Remove() {
  if (!connection_) return;
  // Ends the weak target, timers, watches, subscriptions and filter before the objects they use;
  // calls_ going cancels the pending calls, which then return early as cancelled.
  self_.reset();
  timer_.reset();
  deferred_.reset();
  deferred_calls_.clear();
  watcher_watch_.reset();
  name_.reset();
  registered_signal_.reset();
  unregistered_signal_.reset();
  filter_.reset();
  menu_.reset();
  item_object_.reset();
  calls_.reset();
  // The name's release and the objects' removal go out before the process may end.
  g_dbus_connection_flush_sync(connection_.get(), nullptr, nullptr);
  connection_.reset();
  name_acquired_ = false;
  watcher_owner_.clear();
  state_ = State::Waiting;
  attempt_ = 0;
  // Makes any reply still on its way stale for a later Create.
  ++registration_;
}

void SniTray::Register() {
  // A missing prerequisite parks the tray; NameAcquired or WatcherAppeared calls Register again.
  if (!connection_ || !name_acquired_ || watcher_owner_.empty()) {
    state_ = State::Waiting;
    return;
  }
  state_ = State::Registering;
  last_registration_ = g_get_monotonic_time();
  last_prompt_ = last_registration_;
  // Watchers differ in the form they take: most want the bus name, some the object path (they
  // take the sender for the name then). Each attempt after a failed one tries the other.
  const std::string service = attempt_ % 2 == 0 ? bus_name_ : std::string(kItemPath);
  g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", service.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, calls_->get(), &Calls::Registered,
                         new Pending{this, ++registration_});
}

void SniTray::Confirm() {
  // The timer may fire after the state has moved on; it then does nothing.
  if (state_ != State::Confirming || !connection_) return;
  g_dbus_connection_call(connection_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties",
                         "GetAll", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(a{sv})"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, calls_->get(),
                         &Calls::WatcherProperties, new Pending{this, registration_});
}

void SniTray::Listed(bool listed) {
  if (!listed) {
    LogOnce(kLineNotListed, "The notification area's watcher accepted the icon but does not show it; "
                            "registering again");
    Retry();
    return;
  }
  state_ = State::Shown;
  last_prompt_ = g_get_monotonic_time();  // the host reads the new item now
  if (callbacks_.on_shown) Defer(callbacks_.on_shown);
}

void SniTray::ToolTipRead() {
  const gint64 since_prompt = g_get_monotonic_time() - last_prompt_;
  // With prompted_ms at 500, a ToolTip read 200 ms after a registration or a NewToolTip is taken
  // as the host refreshing, while one 700 ms after runs on_hover.
  if (!callbacks_.on_hover || since_prompt < gint64{timing_.prompted_ms} * 1000) return;
  Defer(callbacks_.on_hover);
}

void SniTray::Retry() {
  timer_.reset();
  ++registration_;
  // With attempts at 5, the fifth failure gives up. Each failure bumps registration_, so its timer
  // and replies are the only live ones.
  if (++attempt_ >= timing_.attempts) {
    GiveUp();
    return;
  }
  state_ = State::Retrying;
  unsigned delay = timing_.first_retry_ms;
  // With first_retry_ms 250: attempt 1 waits 250 ms, attempt 2 500 ms, attempt 3 1000 ms. The
  // doubling can overshoot longest_retry_ms, hence the clamp below.
  for (int i = 1; i < attempt_ && delay < timing_.longest_retry_ms; ++i) delay *= 2;
  if (delay > timing_.longest_retry_ms) delay = timing_.longest_retry_ms;
  timer_ = SourceHandle::Timeout(delay, &Calls::RetryNow, this);
}

void SniTray::GiveUp() {
  state_ = State::GaveUp;
  // No timer stays armed; only a watcher with a new owner resets attempt_ and registers again.
  LogOnce(kLineGaveUp, "No notification area shows the icon after " + std::to_string(timing_.attempts) +
                           " registrations");
  if (callbacks_.on_unreachable) Defer(callbacks_.on_unreachable);
}

bool SniTray::Names(const char* service) const {
  if (!service || !connection_) return false;
  const std::string text = service;
  // Watchers list an item as "name", "name/path" or, GNOME's extension for an item registered by
  // its path, "name@/path".
  const size_t at = text.find("@/");
  const size_t slash = at != std::string::npos ? at + 1 : text.find('/');
  const std::string name = text.substr(0, at != std::string::npos ? at : slash);
  // ":1.5" gives name ":1.5" and the item path. "n/StatusNotifierItem" splits at the slash.
  // ":1.5@/StatusNotifierItem" takes the name before "@" and the path from the slash after it.
  const std::string path = slash == std::string::npos ? std::string(kItemPath) : text.substr(slash);
  const char* unique = g_dbus_connection_get_unique_name(connection_.get());
  // The unique name matches watchers that took the sender's name for an item registered by its
  // path.
  return path == kItemPath && (name == bus_name_ || (unique && name == unique));
}

void SniTray::Defer(std::function<void()> call) {
  deferred_calls_.push_back(std::move(call));
  // A burst of calls shares one idle source and runs in the order queued.
  if (!deferred_.active()) deferred_ = SourceHandle::Idle(&Calls::RunDeferred, this);
}

void SniTray::Activate(GVariant*) {
  std::string token;
  // The token serves one activation; a later one without a new token gets an empty string.
  token.swap(activation_token_);
  Defer([this, token] { callbacks_.on_activate(token); });
}

void SniTray::ContextMenu(GVariant*) {
  // The position is always given as 0, 0.
  Defer([this] { callbacks_.on_context_menu(0, 0); });
}

// Answered like any other method, with no effect.
void SniTray::Scroll(GVariant*) {}

void SniTray::TakeToken(GVariant* parameters) {
  const char* token = nullptr;
  // Calls whose arguments do not fit the interface never reach here, so the parameters are (s).
  g_variant_get(parameters, "(&s)", &token);
  activation_token_ = token ? token : "";
}

GVariant* SniTray::Title() const { return Text(tip_); }

GVariant* SniTray::Pixmaps() const {
  // Each read returns a new reference to the one cached array.
  return icon_pixmaps_ ? g_variant_ref(icon_pixmaps_.get()) : EmptyPixmaps();
}

GVariant* SniTray::ToolTip() const {
  // The tooltip's fields are the icon name, no pixmaps, the title (tooltip_, or tip_ when it is
  // empty) and an empty description.
  return g_variant_new("(s@a(iiay)@ss)", "quibrel", EmptyPixmaps(), Text(tooltip_.empty() ? tip_ : tooltip_),
                       "");
}

GVariant* SniTray::IconThemePath() const { return Text(icon_folder_); }

void SniTray::ShowTip(const std::string& tip) {
  if (tip == tooltip_) return;
  tooltip_ = tip;
  // The text is kept even unconnected, so the item shows it once exported.
  if (!connection_) return;
  // The host re-reads after NewToolTip; moving last_prompt_ keeps that read from counting as a
  // hover.
  last_prompt_ = g_get_monotonic_time();
  g_dbus_connection_emit_signal(connection_.get(), nullptr, kItemPath, kItemInterface, "NewToolTip",
                                nullptr, nullptr);
}

void SniTray::MenuChanged() {
  if (menu_) menu_->Show(callbacks_.menu());
}

}  // namespace quibrel::gtk
