#include "gtk/TrayMenuServer.h"

#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <cstring>

#include "base/ErrorLog.h"
#include "gtk/ModalLoop.h"

namespace quibrel::gtk {
namespace {

constexpr char kSource[] = "secondary\\OrvelTray\\StatusNotifierItem";
constexpr unsigned kLineUnknownItem = 34;
constexpr char kMenuInterface[] = "com.canonical.dbusmenu";
constexpr char kCommandKey[] = "quibrel-command";

void SetProperties(DbusmenuMenuitem* item, const app::DbusMenuNode& node) {
  if (node.separator) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    return;
  }
  if (node.id == 0) return;
  dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, node.label.c_str());
  dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, node.enabled);
  if (node.checkable) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                   node.radio ? DBUSMENU_MENUITEM_TOGGLE_RADIO : DBUSMENU_MENUITEM_TOGGLE_CHECK);
    dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                       node.checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                    : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
  }
  if (node.submenu)
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                   DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
}

// An Event call for an item id, as the bus thread saw it.
struct EventSeen {
  std::weak_ptr<TrayMenuServer*> server;
  int32_t id;
};

// What the bus thread's filter needs: the menu's path and where to send what it saw.
struct FilterData {
  std::weak_ptr<TrayMenuServer*> server;
  std::string path;
};

}  // namespace

struct TrayMenuServer::Calls {
  static void Activated(DbusmenuMenuitem* item, guint, gpointer data) {
    auto* self = static_cast<TrayMenuServer*>(data);
    const int command = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kCommandKey));
    if (command == 0 || !dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED)) return;
    self->pending_.push_back(command);
    if (!self->run_pending_.active())
      self->run_pending_ = SourceHandle::Idle(&Calls::RunPending, self);
  }

  static gboolean RunPending(gpointer data) {
    auto* self = static_cast<TrayMenuServer*>(data);
    // A command may open a modal window; the ones chosen meanwhile wait for the next round.
    std::deque<int> commands;
    commands.swap(self->pending_);
    for (int command : commands) Guarded([&] { self->on_command_(command); });
    return G_SOURCE_REMOVE;
  }

  static gboolean CheckEvent(gpointer data) {
    std::unique_ptr<EventSeen> seen(static_cast<EventSeen*>(data));
    std::shared_ptr<TrayMenuServer*> alive = seen->server.lock();
    if (!alive) return G_SOURCE_REMOVE;
    TrayMenuServer* self = *alive;
    if (app::FindDbusMenuNode(self->shown_, seen->id) || self->bad_event_logged_) return G_SOURCE_REMOVE;
    // A host that keeps sending stale ids would otherwise fill the log.
    self->bad_event_logged_ = true;
    LogErrorNoThrow(kSource, ErrorLogPath(), kLineUnknownItem,
                    "Event for unknown menu item " + std::to_string(seen->id));
    return G_SOURCE_REMOVE;
  }

  // Runs on the bus's own thread: reads the call, hands the id to the main loop.
  static GDBusMessage* Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
      return message;
    const auto* filter = static_cast<const FilterData*>(data);
    const char* path = g_dbus_message_get_path(message);
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    const char* signature = g_dbus_message_get_signature(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (!path || !member || !interface || !signature || !body || filter->path != path ||
        std::strcmp(member, "Event") != 0 || std::strcmp(interface, kMenuInterface) != 0 ||
        std::strcmp(signature, "isvu") != 0)
      return message;
    gint32 id = 0;
    g_variant_get_child(body, 0, "i", &id);
    g_main_context_invoke(nullptr, &Calls::CheckEvent, new EventSeen{filter->server, id});
    return message;
  }
};

TrayMenuServer::TrayMenuServer(GDBusConnection* connection, const char* object_path,
                               std::function<void(int)> on_command)
    : path_(object_path),
      on_command_(std::move(on_command)),
      server_(dbusmenu_server_new(object_path)),
      self_(std::make_shared<TrayMenuServer*>(this)) {
  root_.reset(dbusmenu_menuitem_new_with_id(0));
  dbusmenu_server_set_root(server_.get(), root_.get());
  filter_ = MessageFilter(connection,
                          g_dbus_connection_add_filter(
                                          connection, &Calls::Filter, new FilterData{self_, path_},
                                          [](gpointer data) { delete static_cast<FilterData*>(data); }));
}

TrayMenuServer::~TrayMenuServer() = default;

ObjectPtr<DbusmenuMenuitem> TrayMenuServer::Build(const app::DbusMenuNode& node) {
  ObjectPtr<DbusmenuMenuitem> owned(dbusmenu_menuitem_new_with_id(node.id));
  DbusmenuMenuitem* item = owned.get();
  SetProperties(item, node);
  if (node.command != 0) {
    g_object_set_data(G_OBJECT(item), kCommandKey, GINT_TO_POINTER(node.command));
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(&Calls::Activated), this);
  }
  for (const app::DbusMenuNode& child : node.children)
    dbusmenu_menuitem_child_append(item, Build(child).get());
  return owned;
}

void TrayMenuServer::Update(const app::DbusMenuNode& shown, const app::DbusMenuNode& fresh) {
  if (!(shown.label == fresh.label && shown.enabled == fresh.enabled && shown.checked == fresh.checked))
    if (DbusmenuMenuitem* item = dbusmenu_menuitem_find_id(root_.get(), fresh.id)) SetProperties(item, fresh);
  for (size_t i = 0; i < fresh.children.size(); ++i) Update(shown.children[i], fresh.children[i]);
}

void TrayMenuServer::Show(const std::vector<app::MenuItem>& items) {
  app::DbusMenuNode fresh = app::BuildDbusMenu(items);
  if (built_ && app::SameShape(shown_, fresh)) {
    Update(shown_, fresh);
  } else {
    // A new shape is a new tree; its items carry ids the host may still hold, so the old tree
    // goes first.
    ObjectPtr<DbusmenuMenuitem> root = Build(fresh);
    dbusmenu_server_set_root(server_.get(), root.get());
    root_ = std::move(root);
  }
  shown_ = std::move(fresh);
  built_ = true;
}

}  // namespace quibrel::gtk
