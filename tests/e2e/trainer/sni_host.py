"""A notification-area host on the session bus, as panels that speak StatusNotifierItem are:
a watcher that items register with, and the host's side of the item and dbusmenu protocols.

The watcher owns org.kde.StatusNotifierWatcher on a connection of its own, so stopping it (a
panel restart) is closing that connection. Its calls are served by a GLib main loop in a
background thread; the host's calls are plain synchronous calls from the test.
"""

import threading
import time

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

_loop = None


def _ensure_loop():
    """One GLib main loop for every watcher and signal subscription of the process."""
    global _loop
    if _loop is None:
        _loop = GLib.MainLoop()
        threading.Thread(target=_loop.run, daemon=True).start()


class Watcher:
    """A watcher on the bus; `items` lists (time, sender, service) of each registration. A `silent`
    one accepts items but lists none, as a panel whose host dropped them."""

    def __init__(self, refuse=False, silent=False):
        _ensure_loop()
        self.items = []
        self.refuse = refuse
        self.silent = silent
        address = Gio.dbus_address_get_for_bus_sync(Gio.BusType.SESSION, None)
        self.conn = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
        self.conn.register_object("/StatusNotifierWatcher", info, self._call, self._property, None)
        reply = self.conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", GLib.Variant("(su)", (WATCHER, 4)), None,
                                    Gio.DBusCallFlags.NONE, 5000, None)
        if reply.unpack()[0] != 1:
            raise RuntimeError("the watcher's name is taken")

    def _call(self, conn, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            if self.refuse:
                invocation.return_dbus_error("org.example.Refused", "no room in this panel")
                return
            service = params.unpack()[0]
            self.items.append((time.time(), sender, service))
            conn.emit_signal(None, "/StatusNotifierWatcher", WATCHER, "StatusNotifierItemRegistered",
                             GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def _property(self, conn, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [] if self.silent else [i[2] for i in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def stop(self):
        self.conn.close_sync(None)


class Host:
    """The panel's side of one registered item."""

    def __init__(self, service):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.service = service
        self.layout_updates = []
        self.property_updates = []
        _ensure_loop()
        self.bus.signal_subscribe(None, MENU, "LayoutUpdated", "/MenuBar", None, Gio.DBusSignalFlags.NONE,
                                  lambda *args: self.layout_updates.append(args[5].unpack()))
        self.bus.signal_subscribe(None, MENU, "ItemsPropertiesUpdated", "/MenuBar", None, Gio.DBusSignalFlags.NONE,
                                  lambda *args: self.property_updates.append(args[5].unpack()))

    def call(self, path, interface, method, signature=None, args=None, reply=None):
        result = self.bus.call_sync(self.service, path, interface, method,
                                    GLib.Variant(signature, args) if signature else None,
                                    GLib.VariantType.new(reply) if reply else None,
                                    Gio.DBusCallFlags.NONE, 5000, None)
        return result.unpack() if result else None

    def properties(self):
        return self.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll", "(s)", (ITEM,))[0]

    def item(self, method, *xy):
        return self.call("/StatusNotifierItem", ITEM, method, "(ii)", xy or (0, 0))

    def layout(self):
        """(revision, root) with root as (id, properties, [children...])."""
        return self.call("/MenuBar", MENU, "GetLayout", "(iias)", (0, -1, []))

    def event(self, item_id, event="clicked"):
        return self.call("/MenuBar", MENU, "Event", "(isvu)", (item_id, event, GLib.Variant("s", ""), 0))


def find(node, item_id):
    """The layout node with this id, or None."""
    if node[0] == item_id:
        return node
    for child in node[2]:
        found = find(child, item_id)
        if found:
            return found
    return None
