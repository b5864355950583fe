#!/usr/bin/python3
"""The trainer on real panels that the project does not write: xfce4-panel on X11 (its
StatusNotifierItem watcher, and its XEmbed tray alone), waybar in a headless sway (with and
without XWayland) and GNOME Shell with the AppIndicator extension.

    panels_e2e.py DIST_FOLDER SCENARIO

Every scenario brings up its own display, session bus and panel; nothing is taken from the
calling session. Each starts several fresh sessions in a row and wants the icon in every one, then
works the menu as a panel reads it (com.canonical.dbusmenu over the bus) and shows a question
beside a window someone is typing in. QUIBREL_E2E_SHOTS keeps screenshots (never commit them).
"""

import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trainer_e2e as e2e  # noqa: E402
from trainer_e2e import Failure, wait_for  # noqa: E402

from gi.repository import Gio, GLib  # noqa: E402

import sni_host  # noqa: E402

FRESH_SESSIONS = int(os.environ.get("QUIBREL_E2E_SESSIONS", "5"))
CONFIRM_ANSWERS = 32862
FRENCH = 32787
ENGLISH = 32786
TEXT_WINDOW = os.path.join(os.path.dirname(os.path.abspath(__file__)), "text_window.py")


def end(process, grace=5):
    if process and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Bus:
    """A session bus of this session alone. `deny` lists names nobody may own on it."""

    def __init__(self, root, env, deny=()):
        config = os.path.join(root, "session-bus.conf")
        denied = "".join('<deny own="%s"/>' % name for name in deny)
        with open(config, "w") as f:
            f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
                    "<busconfig><type>session</type><listen>unix:dir=%s</listen>"
                    "<standard_session_servicedirs/><auth>EXTERNAL</auth>"
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy>'
                    '<policy context="mandatory">%s</policy></busconfig>' % (root, denied))
        self.process = subprocess.Popen(["dbus-daemon", "--nofork", "--print-address=1", "--config-file=" + config],
                                        stdout=subprocess.PIPE, text=True, env=env,
                                        stderr=open(os.path.join(root, "session-bus.log"), "ab"))
        self.address = self.process.stdout.readline().strip()
        if not self.address:
            raise Failure("the session bus did not start")
        self.conn = Gio.DBusConnection.new_for_address_sync(
            self.address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def call(self, service, path, interface, method, signature=None, args=None, timeout=5000):
        result = self.conn.call_sync(service, path, interface, method,
                                     GLib.Variant(signature, args) if signature else None,
                                     None, Gio.DBusCallFlags.NONE, timeout, None)
        return result.unpack() if result else None

    def owner(self, name):
        try:
            return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetNameOwner", "(s)", (name,))[0]
        except GLib.Error:
            return None

    def watched_items(self):
        """What the panel's watcher lists, or [] while there is no watcher."""
        try:
            return self.call(sni_host.WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                             "(ss)", (sni_host.WATCHER, "RegisteredStatusNotifierItems"))[0]
        except GLib.Error:
            return []

    def trainer_item(self):
        """(bus name, object path) of the trainer's item as the watcher lists it, or None."""
        trainer = self.owner("org.quibrel.Trainer")
        if not trainer:
            return None
        for entry in self.watched_items():
            # "name", "name/path", or GNOME's extension's "name@/path".
            name, _, path = entry.replace("@/", "/", 1).partition("/")
            if name == trainer or self.owner(name) == trainer:
                return name, "/" + path if path else "/StatusNotifierItem"
        return None

    def close(self):
        self.conn.close_sync(None)
        end(self.process)


class Xvfb:
    def __init__(self):
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        # An Xvfb that ends before naming its display leaves an empty name, and every client then
        # fails with "Cannot open display" (seen once in a full run, cause unknown): start
        # another, a few times, before giving up with that said.
        for _ in range(3):
            read, write = os.pipe()
            self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24",
                                             "-nolisten", "tcp"], pass_fds=(write,), stderr=subprocess.DEVNULL)
            os.close(write)
            with os.fdopen(read) as f:
                number = f.readline().strip()
            if number:
                self.display = ":" + number
                return
            end(self.process)
        raise Failure("Xvfb ended three times without naming a display")

    def close(self):
        end(self.process)


class Desktop:
    """One fresh login: the trainer's own folders, a bus, a display and a panel."""

    def __init__(self, dist, name):
        self.name = name
        self.s = e2e.Session(dist, tray=False)
        self.processes = []
        self.closers = []
        for sub in ("data", "cache"):
            os.makedirs(os.path.join(self.s.root, sub), mode=0o700)
        env = self.s.env
        env["XDG_DATA_HOME"] = os.path.join(self.s.root, "data")
        env["XDG_CACHE_HOME"] = os.path.join(self.s.root, "cache")
        env["NO_AT_BRIDGE"] = "1"
        for name_ in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "SWAYSOCK", "XAUTHORITY"):
            env.pop(name_, None)
        os.environ.pop("XAUTHORITY", None)
        self.bus = None

    def start_bus(self, deny=()):
        # Services the bus starts (xfconfd, ...) get this login's folders.
        self.bus = Bus(self.s.root, self.s.env, deny)
        self.closers.append(self.bus.close)
        self.s.env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address

    def start_x(self):
        x = Xvfb()
        self.closers.append(x.close)
        self.s.env["DISPLAY"] = x.display
        os.environ["DISPLAY"] = x.display  # xdotool, xprop and import work on this display

    def spawn(self, name, args, env=None):
        log = open(os.path.join(self.s.root, name + ".log"), "ab")
        process = subprocess.Popen(args, env=env or self.s.env, stdout=log, stderr=log, start_new_session=True)
        log.close()
        self.processes.append(process)
        return process

    def host_log(self, name):
        try:
            with open(os.path.join(self.s.root, name + ".log"), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def dump(self):
        """The tails of the session's logs, for a failure's report."""
        self.shot("failure")
        for name in sorted(os.listdir(self.s.root)):
            if name.endswith(".log"):
                print("--- %s\n%s" % (name, self.host_log(name[:-4])[-3000:]))
        print("--- trainer output\n%s" % open(os.path.join(self.s.root, "trainer-output.txt"), errors="replace").read()[-3000:]
              if os.path.exists(os.path.join(self.s.root, "trainer-output.txt")) else "")
        print("--- error log\n" + self.s.log())

    def close(self):
        if self.s.trainer:
            end(self.s.trainer)
        for process in reversed(self.processes):
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            end(process)
        for closer in reversed(self.closers):
            closer()
        self.s.close()

    def shot(self, label):
        """A screenshot for the reader: X11's root window, or the compositor's output."""
        folder = os.environ.get("QUIBREL_E2E_SHOTS")
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "%s-%s.png" % (self.name, label.replace(" ", "-")))
        if getattr(self, "gnome", False):
            gnome_shot(self, label)
        elif "WAYLAND_DISPLAY" in self.s.env and "SWAYSOCK" in self.s.env:
            subprocess.run(["grim", path], env=self.s.env, capture_output=True, timeout=20)
        else:
            e2e.run("import", "-window", "root", path, check=False)


# --- the checks every panel gets ---

def icon_listed(d, timeout=25):
    """The trainer's item once the panel's watcher lists it."""
    return wait_for("the item in the panel's watcher", d.bus.trainer_item, timeout=timeout)


def fresh_sessions(dist, name, bring_up, icon_shown):
    """Starts FRESH_SESSIONS logins one after another and counts those that show the icon. The
    last one stays up and is returned for the deeper checks."""
    shown = 0
    failures = []
    for n in range(FRESH_SESSIONS):
        d = Desktop(dist, name)
        try:
            bring_up(d)
            started = time.time()
            d.s.start()
            try:
                icon_shown(d)
                shown += 1
                print("session %d: icon after %.1f s" % (n + 1, time.time() - started))
            except Failure as failure:
                failures.append("session %d: %s" % (n + 1, failure))
                print(failures[-1])
                d.shot("session-%d-no-icon" % (n + 1))
                d.dump()
        except BaseException:
            d.dump()
            d.close()
            raise
        if n + 1 < FRESH_SESSIONS:
            d.close()
    print("icon shown in %d of %d fresh sessions" % (shown, FRESH_SESSIONS))
    if failures:
        d.close()
        raise Failure("; ".join(failures))
    return d


class MenuWatch:
    """The signals a panel's menu reader gets from the trainer's menu."""

    def __init__(self, bus, service, path):
        self.bus, self.service, self.path = bus, service, path
        self.updates = []  # (id, properties) from ItemsPropertiesUpdated
        self.layouts = 0
        owner = bus.owner(service)
        sni_host._ensure_loop()
        bus.conn.signal_subscribe(owner, sni_host.MENU, "ItemsPropertiesUpdated", path, None,
                                  Gio.DBusSignalFlags.NONE, self._properties)
        bus.conn.signal_subscribe(owner, sni_host.MENU, "LayoutUpdated", path, None,
                                  Gio.DBusSignalFlags.NONE, self._layout)

    def _properties(self, *args):
        updated, _ = args[5].unpack()
        self.updates.extend(updated)

    def _layout(self, *args):
        self.layouts += 1

    def layout(self):
        return self.bus.call(self.service, self.path, sni_host.MENU, "GetLayout", "(iias)", (0, -1, []))[1]

    def item(self, item_id):
        node = sni_host.find(self.layout(), item_id)
        if not node:
            raise Failure("no menu item %d" % item_id)
        return node[1]

    def click(self, item_id):
        self.bus.call(self.service, self.path, sni_host.MENU, "Event", "(isvu)",
                      (item_id, "clicked", GLib.Variant("s", ""), int(time.time()) & 0x7fffffff))

    def announced(self, item_id, name, value):
        return any(i == item_id and props.get(name) == value for i, props in self.updates)


def start_studying_in(d, click_start, start_box):
    """Clicks Start in the manager until its box comes: on a busy machine the window may map
    before its page has loaded, and a click on the blank page does nothing."""
    for _ in range(3):
        click_start()
        try:
            return wait_for("the start box", start_box, timeout=8)
        except Failure:
            pass
    raise Failure("Start in the manager opened no box")


def check_menu(d, item):
    """The menu a panel shows follows a language switch and a toggle: the exported layout changes,
    and the changed labels and ticks are announced by ItemsPropertiesUpdated, which is what a
    panel that keeps its menu built (GNOME's extension) waits for."""
    service, _ = item
    menu_path = d.bus.call(service, item[1], "org.freedesktop.DBus.Properties", "Get", "(ss)",
                           (sni_host.ITEM, "Menu"))[0]
    menu = MenuWatch(d.bus, service, menu_path)
    before = menu.item(CONFIRM_ANSWERS)
    if before.get("label") != "Confirm answers" or before.get("toggle-state") != 1:
        raise Failure("Confirm answers starts as %r" % before)
    if getattr(d, "open_host_menu", None):
        d.open_host_menu()
        time.sleep(1.5)
        d.shot("menu in English")
        d.close_host_menu()
    menu.click(FRENCH)
    wait_for("French labels in the layout", lambda: menu.item(CONFIRM_ANSWERS).get("label") == "Confirmer les réponses")
    wait_for("the French labels announced", lambda: menu.announced(CONFIRM_ANSWERS, "label", "Confirmer les réponses"),
             timeout=5)
    french = menu.item(FRENCH)
    if french.get("toggle-state") != 1:
        raise Failure("French is not ticked: %r" % french)
    if getattr(d, "open_host_menu", None):
        d.open_host_menu()
        time.sleep(1.5)
        d.shot("menu in French")
        d.close_host_menu()
    menu.click(CONFIRM_ANSWERS)
    wait_for("Confirm answers unticked in the layout", lambda: menu.item(CONFIRM_ANSWERS).get("toggle-state") == 0)
    wait_for("the untick announced", lambda: menu.announced(CONFIRM_ANSWERS, "toggle-state", 0), timeout=5)
    wait_for("Confirm answers 0 in the settings", lambda: d.s.setting("Confirm answers") == "0")
    print("menu: %d ItemsPropertiesUpdated entries, %d LayoutUpdated" % (len(menu.updates), menu.layouts))
    # Back to English with confirmation, the captions the later steps look for.
    menu.click(ENGLISH)
    menu.click(CONFIRM_ANSWERS)
    wait_for("English and Confirm answers back",
             lambda: menu.item(CONFIRM_ANSWERS) == dict(menu.item(CONFIRM_ANSWERS), label="Confirm answers",
                                                        **{"toggle-state": 1}))
    return menu


def study_every_15_s(d):
    """Studying set up before the start: the sample tree and a 15 s period in the settings."""
    d.s.store("import", d.s.path("samples/world_capitals.knw"))
    path = d.s.path("Quibrel.cini")
    with open(path, "rb") as f:
        text = f.read()
    text = re.sub(rb"(\nTimeout\r?\n)300", rb"\g<1>15", text)
    with open(path, "wb") as f:
        f.write(text)


def activate(d, item):
    d.bus.call(item[0], item[1], sni_host.ITEM, "Activate", "(ii)", (0, 0))


# --- X11: xfce4-panel ---

XFCE_PANEL_XML = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def xfce_up(d, sni):
    """xfce4-panel with its tray alone. With the watcher, under Xfce's own xfwm4 (which gives new
    windows the focus unless they say otherwise); without it, under openbox, so both window
    managers' focus rules meet the question. Without the watcher's name on the bus the
    tray is XEmbed only, as on a desktop whose panel predates StatusNotifierItem."""
    d.start_bus(deny=() if sni else (sni_host.WATCHER,))
    d.start_x()
    channel = os.path.join(d.s.env["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(channel)
    with open(os.path.join(channel, "xfce4-panel.xml"), "w") as f:
        f.write(XFCE_PANEL_XML)
    d.spawn("wm", ["xfwm4", "--compositor=off", "--sm-client-disable"] if sni else ["openbox", "--sm-disable"])
    panel = d.spawn("panel", ["xfce4-panel", "--disable-wm-check"])
    # The panel's own window shows 1-5 s after it starts (its unmapped leader window comes
    # first, and counting that raced the clicks on the tray). Once, on a loaded machine, it had
    # not shown after 20 s; the wait is longer now, and a panel that ended says so at once (its
    # log is in the failure's dump).
    started = time.time()

    def panel_window():
        if panel.poll() is not None:
            raise Failure("xfce4-panel ended (%s) before mapping its window" % panel.returncode)
        return e2e.run("xdotool", "search", "--onlyvisible", "--class", "xfce4-panel", check=False).stdout.strip()
    wait_for("the panel's window", panel_window, timeout=45)
    print("panel's window after %.1f s" % (time.time() - started))
    if sni:
        wait_for("the panel's watcher", lambda: d.bus.owner(sni_host.WATCHER), timeout=20)
        d.open_host_menu = lambda: click_tray_plugin(d, 3)
        d.close_host_menu = lambda: e2e.run("xdotool", "key", "Escape")


def click_tray_plugin(d, button):
    """A click in the middle of the panel's tray, which holds the one icon."""
    for wid in e2e.run("xdotool", "search", "--class", "wrapper-2.0", check=False).stdout.split():
        geometry = e2e.run("xdotool", "getwindowgeometry", wid, check=False).stdout
        m = re.search(r"Position: (-?\d+),(-?\d+).*Geometry: (\d+)x(\d+)", geometry, re.S)
        if m and 10 < int(m.group(3)) < 400 and int(m.group(2)) < 40:
            x, y, w, h = map(int, m.groups())
            e2e.run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", str(button))
            return
    raise Failure("no tray plugin window in the panel")


def xembed_icon(d):
    """The trainer's icon window inside the panel (a child of a panel window), or None."""
    panels = set(e2e.run("xdotool", "search", "--class", "xfce4-panel", check=False).stdout.split())
    tree = e2e.run("xwininfo", "-root", "-tree", "-int", check=False).stdout
    stack = []
    for line in tree.splitlines():
        m = re.match(r"^(\s*)(\d+) (.*)$", line)
        if not m:
            continue
        depth = len(m.group(1))
        while stack and stack[-1][0] >= depth:
            stack.pop()
        stack.append((depth, m.group(2)))
        size = re.search(r"(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", m.group(3))
        if m.group(3).startswith('"Quibrel"') and size and any(w in panels for _, w in stack[:-1]):
            w, h, x, y = map(int, size.groups())
            if 0 < w <= 64:
                return m.group(2), x, y, w, h
    return None


def xfce_sni_icon(d):
    icon_listed(d)
    # The panel's tray shows items it was told of; the trainer must not make an XEmbed icon too.
    time.sleep(0.5)
    if xembed_icon(d):
        raise Failure("an XEmbed icon as well as the item")


def xfce_xembed_icon(d):
    wait_for("the icon embedded in the panel", lambda: xembed_icon(d), timeout=20)


def keeps_keyboard_x11(d, open_manager):
    """A question that comes while someone types in another window leaves the keyboard there."""
    open_manager()
    manager = d.s.wait_page_window()
    d.shot("manager")
    start_studying_in(d, lambda: d.s.click_in(d.s.page_window() or manager, *e2e.MANAGER_START),
                      lambda: d.s.windows("^Start studying"))
    d.s.answer_box("Start studying", "Return")
    question = e2e.wait_question_mapped(d.s)
    time.sleep(1)
    d.shot("question")
    e2e.press_now(question[0], "1")
    d.s.answer_box("I knew it", "Return")
    d.s.wait_no_page_window()

    typed = os.path.join(d.s.root, "typed.txt")
    d.spawn("notes", ["/usr/bin/python3", TEXT_WINDOW, typed])
    wid = wait_for("the text window", lambda: (d.s.windows("^Notes$") or [None])[0])[0]
    e2e.run("xdotool", "windowactivate", "--sync", wid, check=False)
    e2e.run("xdotool", "mousemove", "--sync", "600", "700")
    d.s.type_text("hello ")
    question = e2e.wait_question_mapped(d.s)
    time.sleep(1.5)
    d.s.type_text("world 1 2")
    time.sleep(0.5)
    d.shot("question beside typing")
    with open(typed) as f:
        text = f.read()
    if text != "hello world 1 2":
        raise Failure("the typed text changed when the question came: %r" % text)
    if e2e.focused_window() != wid:
        raise Failure("the question took the focus from the text window")
    if d.s.windows("^I knew it|^I did not know it|^Je le savais|^Je ne le savais pas"):
        raise Failure("keys typed elsewhere answered the question")


def scenario_xfce_sni(dist):
    d = fresh_sessions(dist, "xfce_sni", lambda d: xfce_up(d, True), xfce_sni_icon)
    try:
        d.shot("panel with the icon")
        item = d.bus.trainer_item()
        check_menu(d, item)
        study_every_15_s_running(d)
        keeps_keyboard_x11(d, lambda: activate(d, item))
    except BaseException:
        d.dump()
        raise
    finally:
        d.close()


def study_every_15_s_running(d):
    """The running trainer set to ask every 15 s through its own menu, then the tree imported."""
    item = d.bus.trainer_item()
    menu_path = d.bus.call(item[0], item[1], "org.freedesktop.DBus.Properties", "Get", "(ss)",
                           (sni_host.ITEM, "Menu"))[0]
    MenuWatch(d.bus, item[0], menu_path).click(32784)
    wait_for("Timeout 15 in the settings", lambda: d.s.setting("Timeout") == "15")
    d.s.store("import", d.s.path("samples/world_capitals.knw"))


def scenario_xfce_xembed(dist):
    d = fresh_sessions(dist, "xfce_xembed", lambda d: (xfce_up(d, False), study_every_15_s(d)), xfce_xembed_icon)
    try:
        if d.bus.owner(sni_host.WATCHER):
            raise Failure("a watcher owns its name on a bus that forbids it")
        d.shot("panel with the icon")
        d.s.click_icon = lambda button: click_xembed(d, button)
        # The XEmbed icon's menu is the trainer's own popup: French after the switch.
        d.s.menu(*e2e.MENU_FRENCH)
        wait_for("French in the settings", lambda: d.s.setting("CURRENT LOCALIZATION") == "French")
        click_xembed(d, 3)
        time.sleep(1.5)
        d.shot("menu in French")
        e2e.run("xdotool", "key", "Escape")
        time.sleep(0.5)
        d.s.menu("Down", "Down", "Down", "Down", "Down", "Right", "Return")
        wait_for("English in the settings", lambda: d.s.setting("CURRENT LOCALIZATION") == "English")
        keeps_keyboard_x11(d, lambda: click_xembed(d, 1))
    except BaseException:
        d.dump()
        raise
    finally:
        d.close()


def click_xembed(d, button):
    _, x, y, w, h = wait_for("the icon", lambda: xembed_icon(d))
    e2e.run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", str(button))


# --- Wayland: waybar in sway ---

SWAY_CONFIG = """output HEADLESS-1 resolution 1024x768 position 0 0
xwayland {xwayland}
default_border pixel 2
exec env > {root}/sway-env.txt
"""

WAYBAR_CONFIG = """{"layer": "top", "position": "top", "height": 28,
 "modules-left": [], "modules-center": [], "modules-right": ["tray"],
 "tray": {"icon-size": 20, "spacing": 6}}"""


def read_or_empty(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Sway:
    """sway on its headless backend. It refuses to run as root, so under root it runs as nobody,
    in a runtime folder of its own that the session's root-run clients can still reach."""

    def __init__(self, d, xwayland):
        folder = os.path.join(d.s.root, "sway")
        os.makedirs(folder, mode=0o700)
        config = os.path.join(folder, "sway.conf")
        with open(config, "w") as f:
            f.write(SWAY_CONFIG.format(xwayland="enable" if xwayland else "disable", root=folder))
        env = dict(d.s.env)
        env.update(WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman",
                   WLR_HEADLESS_OUTPUTS="1", XDG_SESSION_TYPE="wayland", XDG_RUNTIME_DIR=folder, HOME=folder)
        env.pop("DISPLAY", None)
        command = ["sway", "-c", config]
        if os.getuid() == 0:
            # XWayland then admits only its own user; the session's clients run as root.
            if xwayland:
                with open(config, "a") as f:
                    f.write("exec xhost +si:localuser:root > %s/xhost.txt\n" % folder)
            os.chmod(d.s.root, 0o711)
            os.chown(folder, 65534, 65534)
            os.chown(config, 65534, 65534)
            command = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + command
        d.spawn("sway", command, env=env)
        env_file = os.path.join(folder, "sway-env.txt")
        text = wait_for("sway's start", lambda: os.path.exists(env_file) and open(env_file).read(), timeout=20)
        values = dict(l.split("=", 1) for l in text.splitlines() if "=" in l)
        d.s.env["WAYLAND_DISPLAY"] = os.path.join(folder, values["WAYLAND_DISPLAY"])
        d.s.env["SWAYSOCK"] = values["SWAYSOCK"]
        d.s.env["XDG_SESSION_TYPE"] = "wayland"
        if xwayland:
            d.s.env["DISPLAY"] = values["DISPLAY"]
            if os.getuid() == 0:
                wait_for("root admitted to XWayland", lambda: "added" in read_or_empty(os.path.join(folder, "xhost.txt")))
        self.d = d

    def msg(self, *args):
        result = subprocess.run(["swaymsg", *args], env=self.d.s.env, capture_output=True, text=True, timeout=10)
        if result.returncode != 0:
            raise Failure("swaymsg %s: %s" % (" ".join(args), result.stderr.strip() or result.stdout.strip()))
        return result.stdout

    def tree(self):
        import json
        return json.loads(self.msg("-r", "-t", "get_tree"))

    def windows(self):
        """(node, floating) of every window in the tree."""
        found = []

        def walk(node, floating):
            if node.get("type") in ("con", "floating_con") and (node.get("pid") or node.get("window")):
                found.append((node, floating))
            for child in node.get("nodes", []):
                walk(child, floating)
            for child in node.get("floating_nodes", []):
                walk(child, True)
        walk(self.tree(), False)
        return found

    def window(self, pattern):
        return next(((n, f) for n, f in self.windows() if re.search(pattern, n.get("name") or "")), None)

    def click(self, x, y, button=1):
        self.msg("seat", "seat0", "cursor", "set", str(int(x)), str(int(y)))
        time.sleep(0.1)
        self.msg("seat", "seat0", "cursor", "press", "button%d" % button)
        self.msg("seat", "seat0", "cursor", "release", "button%d" % button)


def sway_up(d, xwayland):
    d.start_bus()
    d.sway = Sway(d, xwayland)
    folder = os.path.join(d.s.env["XDG_CONFIG_HOME"], "waybar")
    os.makedirs(folder)
    with open(os.path.join(folder, "config"), "w") as f:
        f.write(WAYBAR_CONFIG)
    d.spawn("waybar", ["waybar"])
    wait_for("waybar's watcher", lambda: d.bus.owner(sni_host.WATCHER), timeout=20)


def sway_scenario(dist, name, xwayland):
    def up(d):
        sway_up(d, xwayland)
        study_every_15_s(d)
        if not xwayland:
            d.s.env["WAYLAND_DEBUG"] = "client"
    d = fresh_sessions(dist, name, up, lambda d: icon_listed(d))
    try:
        time.sleep(1)
        d.shot("bar with the icon")
        item = d.bus.trainer_item()
        check_menu(d, item)
        sway = d.sway
        activate(d, item)
        manager = wait_for("the Knowledge Manager in sway", lambda: sway.window(r"^Quibrel$"), timeout=30)
        time.sleep(2)
        if not manager[1]:
            print("note: the manager is tiled")
        rect = manager[0]["rect"]
        d.shot("manager")
        if not xwayland:
            # A headless sway has no pointer or keyboard to give its clients, and without
            # XWayland nothing can stand in for the user who starts studying.
            return
        # Start sits at the top left whatever size the compositor gives the manager. The user is
        # XTest inside XWayland.
        os.environ["DISPLAY"] = d.s.env["DISPLAY"]
        box = start_studying_in(d, lambda: e2e.run("xdotool", "mousemove", "--sync", str(rect["x"] + 70),
                                                   str(rect["y"] + 77), "click", "1"),
                                lambda: sway.window(r"^Start studying"))
        time.sleep(1)
        d.shot("start box")
        if not box[1]:
            raise Failure("the start box is tiled: %r" % box[0]["rect"])
        d.s.answer_box("Start studying", "Return")

        typed = os.path.join(d.s.root, "typed.txt")
        d.spawn("notes", ["/usr/bin/python3", TEXT_WINDOW, typed])
        notes = wait_for("the text window", lambda: sway.window(r"^Notes$"), timeout=15)
        sway.msg("[con_id=%d]" % notes[0]["id"], "focus")
        question = wait_for("a question", lambda: question_in(sway) or layer_question(d), timeout=40)
        time.sleep(1.5)
        d.shot("question beside typing")
        if question == "layer":
            print("the question is a surface of the overlay layer")
        else:
            node, floating = question_in(sway)
            if not floating:
                raise Failure("the question is tiled: %r" % node["rect"])
            print("question floats at %r" % node["rect"])
        focused = [n["name"] for n, _ in sway.windows() if n.get("focused")]
        if focused != ["Notes"]:
            raise Failure("the question took the focus: focused %r" % focused)
        print("the text window keeps the focus")
        if question != "layer":
            # A click as sway passes it on: sway focuses the question while it still declares
            # that it takes no input, then XWayland delivers the button (the headless seat has
            # no pointer of its own, so XTest plays that half). Keys must then reach the page.
            # The corner is the page's margin, where a click answers nothing.
            r = node["rect"]
            sway.click(r["x"] + 6, r["y"] + 6)
            e2e.run("xdotool", "mousemove", "--sync", str(r["x"] + 6), str(r["y"] + 6), "click", "1")
            wait_for("the question focused in sway",
                     lambda: [n["name"] for n, _ in sway.windows() if n.get("focused")] == ["Quibrel"], timeout=5)
            time.sleep(0.5)
            e2e.run("xdotool", "key", "2")
            d.s.wait_box("I did not know it")
            print("pointing hands the question the keyboard")
    except BaseException:
        d.dump()
        raise
    finally:
        d.close()


def question_in(sway):
    """The question: once studying has begun the manager is closed, so the trainer's one window."""
    for node, floating in sway.windows():
        if node.get("name") == "Quibrel":
            return node, floating
    return None


def layer_question(d):
    """"layer" once the trainer has put its question on the compositor's overlay layer: such a
    surface is above every window and is no node of sway's tree, so the protocol log tells."""
    try:
        with open(os.path.join(d.s.root, "trainer-output.txt"), errors="replace") as f:
            text = f.read()
    except FileNotFoundError:
        return None
    return "layer" if re.search(r"get_layer_surface\(.*3, \"quibrel-question\"\)", text) else None


def scenario_sway_xwayland(dist):
    sway_scenario(dist, "sway_xwayland", True)


def scenario_sway_wayland(dist):
    sway_scenario(dist, "sway_wayland", False)

# --- GNOME Shell with the AppIndicator extension ---

GNOME_SETTINGS = """[org/gnome/shell]
enabled-extensions=['ubuntu-appindicators@ubuntu.com']
disable-user-extensions=false
welcome-dialog-last-shown-version='999'
"""


def gnome_up(d):
    """GNOME Shell headless on a virtual monitor, with XWayland. The shell wants a system bus
    (its login manager proxy fails without one), so the session gets an empty stand-in; its
    settings come from a key file so no dconf service is needed."""
    system = os.path.join(d.s.root, "system.conf")
    with open(system, "w") as f:
        f.write('<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"'
                ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">'
                "<busconfig><type>system</type><listen>unix:path=%s/system_bus_socket</listen>"
                "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                "<allow receive_sender=\"*\"/><allow own=\"*\"/><allow user=\"*\"/></policy></busconfig>" % d.s.root)
    d.spawn("system-bus", ["dbus-daemon", "--nofork", "--config-file=" + system])
    wait_for("the stand-in system bus", lambda: os.path.exists(os.path.join(d.s.root, "system_bus_socket")))
    d.s.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=%s/system_bus_socket" % d.s.root
    settings = os.path.join(d.s.env["XDG_CONFIG_HOME"], "glib-2.0", "settings")
    os.makedirs(settings)
    with open(os.path.join(settings, "keyfile"), "w") as f:
        f.write(GNOME_SETTINGS)
    d.s.env["GSETTINGS_BACKEND"] = "keyfile"
    d.start_bus()
    d.spawn("shell", ["gnome-shell", "--headless", "--wayland", "--virtual-monitor", "1024x768"])
    wait_for("the extension's watcher", lambda: d.bus.owner(sni_host.WATCHER), timeout=120)
    d.s.env["WAYLAND_DISPLAY"] = "wayland-0"
    x = wait_for("XWayland", lambda: re.search(r"Using public X11 display (:\d+)", d.host_log("shell")), timeout=20)
    d.s.env["DISPLAY"] = os.environ["DISPLAY"] = x.group(1)
    run = d.s.env["XDG_RUNTIME_DIR"]
    auth = [n for n in os.listdir(run) if n.startswith(".mutter-Xwaylandauth")]
    if auth:
        d.s.env["XAUTHORITY"] = os.environ["XAUTHORITY"] = os.path.join(run, auth[0])
    d.gnome = True
    leave_overview(d)


def leave_overview(d):
    """The shell opens its overview when a session starts, and there a window that maps is not
    focused as on the desktop; the shell's own property closes it. The startup animation may
    open it again once, so it must stay closed for a moment."""
    def closed():
        try:
            active = d.bus.call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                                "(ss)", ("org.gnome.Shell", "OverviewActive"))[0]
            if active:
                d.bus.call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Set",
                           "(ssv)", ("org.gnome.Shell", "OverviewActive", GLib.Variant("b", False)))
                closed.since = None
                return False
        except GLib.Error:
            return False
        closed.since = closed.since or time.time()
        return time.time() - closed.since > 2
    closed.since = None
    wait_for("the shell out of its overview", closed, timeout=60)


def gnome_shot(d, label):
    """The shell's own screenshot. It serves only a few known callers, which it tells by the
    names they own, so the test takes one of those names on its connection."""
    folder = os.environ.get("QUIBREL_E2E_SHOTS")
    if not folder:
        return
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "%s-%s.png" % (d.name, label.replace(" ", "-")))
    try:
        d.bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName", "(su)",
                   ("org.gnome.Screenshot", 4))
        d.bus.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot", "org.gnome.Shell.Screenshot",
                   "Screenshot", "(bbs)", (False, False, path), timeout=20000)
    except GLib.Error as error:
        print("no screenshot: %s" % error.message)


def gnome_icon(d):
    """The extension drops an item it could not read a moment after its watcher listed it, and
    the trainer then registers again: the icon is there once the item stays listed."""
    def steady():
        item = d.bus.trainer_item()
        if item != steady.item:
            steady.item, steady.since = item, time.time()
        return item and time.time() - steady.since > 4
    steady.item, steady.since = None, 0
    wait_for("the item to stay in the extension's watcher", steady, timeout=40)
    dropped = d.host_log("shell").count("While initalizing proxy for")
    if dropped:
        print("the extension dropped %d registration(s) before it kept one" % dropped)


def scenario_gnome(dist):
    d = fresh_sessions(dist, "gnome", lambda d: (gnome_up(d), study_every_15_s(d)), gnome_icon)
    try:
        gnome_shot(d, "top bar with the icon")
        item = d.bus.trainer_item()
        check_menu(d, item)
        activate(d, item)
        manager = d.s.wait_page_window()
        gnome_shot(d, "manager")
        start_studying_in(d, lambda: d.s.click_in(d.s.page_window() or manager, *e2e.MANAGER_START),
                          lambda: d.s.windows("^Start studying"))
        d.s.answer_box("Start studying", "Return")
        typed = os.path.join(d.s.root, "typed.txt")
        # On XWayland, as the trainer is, so that the window manager's choice shows in one place.
        d.spawn("notes", ["/usr/bin/python3", TEXT_WINDOW, typed], env=dict(d.s.env, GDK_BACKEND="x11"))
        wid = wait_for("the text window", lambda: (d.s.windows("^Notes$") or [None])[0])[0]
        e2e.run("xdotool", "windowactivate", "--sync", wid, check=False)
        active = lambda: e2e.run("xdotool", "getactivewindow", check=False).stdout.strip()
        wait_for("the text window active", lambda: active() == wid, timeout=10)
        d.s.type_text("hello ")
        question = e2e.wait_question_mapped(d.s)
        time.sleep(1.5)
        d.s.type_text("world 1 2")
        time.sleep(0.5)
        d.shot("question beside typing")
        with open(typed) as f:
            text = f.read()
        if text != "hello world 1 2":
            raise Failure("the typed text changed when the question came: %r" % text)
        if active() != wid:
            raise Failure("the question took the focus: active window %s, question %s" % (active(), question[0]))
        print("the text window keeps the keyboard")
    except BaseException:
        d.dump()
        raise
    finally:
        d.close()


def main():
    dist, name = sys.argv[1], sys.argv[2]
    scenario = globals().get("scenario_" + name)
    if not scenario:
        print("unknown scenario " + name)
        return 2
    # A stopped run still ends its sessions' displays, buses and panels.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    started = time.time()
    try:
        scenario(dist)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print("passed in %.0f s" % (time.time() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
