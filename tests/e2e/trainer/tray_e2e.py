#!/usr/bin/env python3
"""End-to-end scenarios of the trainer's ways onto the desktop: the StatusNotifierItem path with
a host written here, no notification area at all, a second start, and Wayland sessions on a
real compositor (weston, headless, with XWayland).

Run inside xvfb-run and dbus-run-session:

    tray_e2e.py DIST_FOLDER SCENARIO
"""

import fcntl
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sni_host  # noqa: E402
import trainer_e2e as e2e  # noqa: E402
from trainer_e2e import Failure, wait_for  # noqa: E402

PERIOD_1_MIN = 32779  # the shipped settings say 5 minutes
EXIT = 32796
PAUSE_HOUR = 32871
NO_TRAY_CAPTION = "Quibrel: no notification area"


def registered(watcher, after=0):
    """The service of the first registration after `after`, once there is one."""
    return wait_for("the item's registration",
                    lambda: next((i[2] for i in watcher.items if i[0] > after), None))


def check_item(host, dist):
    props = host.properties()
    for name, want in (("Id", "quibrel"), ("Title", "Quibrel"), ("Status", "Active"), ("IconName", "quibrel"),
                       ("Menu", "/MenuBar"), ("ItemIsMenu", False)):
        if props.get(name) != want:
            raise Failure("item property %s is %r, not %r" % (name, props.get(name), want))
    if props["ToolTip"][2] != "Quibrel":
        raise Failure("tooltip %r" % (props["ToolTip"],))
    sizes = sorted((w, h) for w, h, _ in props["IconPixmap"])
    if sizes != [(16, 16), (22, 22), (24, 24), (32, 32), (48, 48)]:
        raise Failure("icon pixmaps %r" % sizes)
    for w, h, data in props["IconPixmap"]:
        if len(data) != w * h * 4 or not any(data[0::4]):
            raise Failure("pixmap %dx%d holds %d bytes or no opaque pixel" % (w, h, len(data)))
    if not os.path.exists(os.path.join(props["IconThemePath"], "hicolor/22x22/apps/quibrel.png")):
        raise Failure("no themed icon under " + props["IconThemePath"])


def menu_labels(root):
    return [(c[0], c[1].get("label", c[1].get("type"))) for c in root[2]]


def scenario_sni(s):
    s.store("import", s.path("samples/world_capitals.knw"))
    watcher = sni_host.Watcher()
    start = time.time()
    s.start()
    host = sni_host.Host(registered(watcher))
    print("item registered after %.2f s" % (watcher.items[0][0] - start))
    check_item(host, s.folder)

    # The menu as the GtkMenu has it: same ids, labels, greyed items and check marks.
    _, root = host.layout()
    labels = menu_labels(root)
    for want in ((32771, "Knowledge Manager"), (EXIT, "Exit"), (32860, "Start at Login")):
        if want not in labels:
            raise Failure("%r not in the menu %r" % (want, labels))
    if sni_host.find(root, 32773)[1].get("enabled") is not False:
        raise Failure("Stop Studying is not greyed")
    if s.tray_icon():
        raise Failure("an XEmbed icon was made as well")

    # Bad calls are refused with an error and a log record; the trainer carries on.
    for bad in (lambda: host.event(4242), lambda: host.call("/StatusNotifierItem", sni_host.ITEM, "Activate",
                                                            "(s)", ("x",))):
        try:
            bad()
            raise Failure("a bad call was accepted")
        except Failure:
            raise
        except Exception:
            pass
    wait_for("the bad calls' records", lambda: "unknown menu item 4242" in s.log() and "Malformed bus call" in s.log())

    # A changed check mark shows in the exported layout, announced item by item, as hosts that
    # read the layout only once need it.
    host.event(PERIOD_1_MIN)
    wait_for("Timeout 60", lambda: s.setting("Timeout") == "60")
    wait_for("the new tick announced", lambda: any(
        item_id == PERIOD_1_MIN and props.get("toggle-state") == 1
        for updated, _ in host.property_updates for item_id, props in updated))
    _, root = host.layout()
    if sni_host.find(root, PERIOD_1_MIN)[1].get("toggle-state") != 1:
        raise Failure("the period's check mark is not in the layout")

    # A pause names its end in the menu, announced the same way.
    host.event(PAUSE_HOUR)
    wait_for("the pause's label announced", lambda: any(
        str(props.get("label", "")).startswith("Paused until")
        for updated, _ in host.property_updates for _, props in updated))
    _, root = host.layout()
    pause = [c for c in root[2] if any(item[0] == PAUSE_HOUR for item in c[2])]
    label = pause[0][1].get("label", "") if pause else ""
    if not re.match(r"^Paused until \d\d:\d\d$", label):
        raise Failure("the pause submenu says %r" % label)

    # A panel restart: the new watcher gets the item again.
    watcher.stop()
    time.sleep(0.5)
    restarted = time.time()
    watcher = sni_host.Watcher()
    host = sni_host.Host(registered(watcher, restarted))

    # Registered, so no "no notification area" box after the grace period.
    time.sleep(max(0, start + 4 - time.time()))
    if s.windows("^" + e2e.posix_escape(NO_TRAY_CAPTION)):
        raise Failure("the trainer says there is no notification area")

    # Activate is the left click: the Knowledge Manager.
    host.item("Activate")
    manager = s.wait_page_window()
    s.shot("manager from Activate")

    # While studying, the tooltip names the tree, its learned share and the next question.
    s.click_in(manager, *e2e.MANAGER_START)
    s.answer_box("Start studying", "Return")
    wait_for("the tree in the tooltip",
             lambda: host.properties()["ToolTip"][2].startswith("World capitals \u00b7 0% learned \u00b7 "),
             timeout=15)

    # ContextMenu shows the tray menu as a popup.
    host.item("ContextMenu", 10, 10)
    time.sleep(1)
    s.shot("context menu")
    s.key("Escape")

    # Exit from the exported menu: the trainer ends clean.
    host.event(EXIT)
    if s.wait_exit() != 0:
        raise Failure("exit code")
    if s.files_under("temp") or os.listdir(s.path("html")):
        raise Failure("temp or html not emptied")
    watcher.stop()


def scenario_sni_refused(s):
    """A watcher that answers with an error: logged, and the user is still reached."""
    watcher = sni_host.Watcher(refuse=True)
    s.start()
    s.answer_box(NO_TRAY_CAPTION, "Return")
    s.wait_page_window()
    if "refused the icon: no room in this panel" not in s.log():
        raise Failure("the refusal is not logged: " + s.log())
    watcher.stop()


def scenario_sni_silent(s):
    """A watcher that accepts the item but never lists it, beside an XEmbed tray: after its
    attempts the icon moves to the tray, and no box says there is no notification area."""
    watcher = sni_host.Watcher(silent=True)
    start = time.time()
    s.start()
    registered(watcher)
    s.wait_icon()
    print("XEmbed icon after %.2f s, %d registrations" % (time.time() - start, len(watcher.items)))
    if len(watcher.items) < 2:
        raise Failure("the item did not register again: %r" % watcher.items)
    if s.windows("^" + e2e.posix_escape(NO_TRAY_CAPTION)) or s.page_window():
        raise Failure("a box or the manager opened although the icon is in the tray")
    if "does not show it" not in s.log():
        raise Failure("the silent watcher is not logged: " + s.log())
    watcher.stop()


def scenario_late_tray(s):
    """The panel starts after the trainer: the box it showed closes when the icon arrives, and
    the manager does not open."""
    s.start()
    s.wait_box(NO_TRAY_CAPTION)
    s.tray = subprocess.Popen(
        ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
         "--heighttype", "pixel", "--height", "32"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    s.wait_icon()
    wait_for("the box to close", lambda: not s.windows("^" + e2e.posix_escape(NO_TRAY_CAPTION)))
    time.sleep(2)
    if s.page_window():
        raise Failure("the manager opened although the icon arrived")
    s.shot("late icon")
    s.click_icon(1)
    s.wait_page_window()


def scenario_no_tray_host(s):
    """With no notification area the box explains and opens the manager; closing the manager,
    with no icon to come back to, offers Quit, which ends the trainer."""
    s.start()
    s.wait_box(NO_TRAY_CAPTION)
    s.shot("no notification area")
    s.answer_box(NO_TRAY_CAPTION, "Return")
    s.click_in(s.wait_page_window(), 0.968, 0.043)  # the page's close button
    box = s.wait_box(NO_TRAY_CAPTION)
    s.shot("quit offered")
    # OK is the default; the button before it quits.
    s.answer_box(NO_TRAY_CAPTION, "shift+Tab")
    e2e.run("xdotool", "key", "--window", box[0], "Return", check=False)
    if s.wait_exit() != 0:
        raise Failure("Quit did not end the trainer with 0")


def scenario_relative_runtime(s):
    """A relative XDG_RUNTIME_DIR is ignored: the trainer starts, says nothing of a second start,
    and a second start finds it."""
    s.env["XDG_RUNTIME_DIR"] = "relative/run"
    s.start()
    s.wait_icon()
    second = subprocess.run([s.path("Quibrel")], env=s.env, capture_output=True, timeout=15)
    if second.returncode != 0:
        raise Failure("the second start ended with %d" % second.returncode)
    s.wait_page_window()
    if "Second start" in s.log():
        raise Failure("a record of a failed second start: " + s.log())
    if s.trainer.poll() is not None:
        raise Failure("the first trainer ended")


def lock_held(folder):
    for name in os.listdir(folder):
        if name.endswith(".lock"):
            with open(os.path.join(folder, name)) as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(f, fcntl.LOCK_UN)
                except OSError:
                    return True
    return False


def scenario_second_start(s):
    s.start()
    s.wait_icon()
    t = time.time()
    second = subprocess.run([s.path("Quibrel")], env=s.env, capture_output=True, timeout=15)
    if second.returncode != 0 or time.time() - t > 3:
        raise Failure("the second start did not end at once with 0: %d" % second.returncode)
    s.wait_page_window()
    if s.trainer.poll() is not None:
        raise Failure("the first trainer ended")
    s.menu(*e2e.MENU_EXIT)
    if s.wait_exit() != 0:
        raise Failure("exit code")

    # A second start while the first is still starting: no crash, no hang, and the first one,
    # once up, shows its Knowledge Manager.
    s.start()
    run_dir = s.env["XDG_RUNTIME_DIR"]
    wait_for("the first start's lock", lambda: lock_held(run_dir), timeout=5)
    second = subprocess.run([s.path("Quibrel")], env=s.env, capture_output=True, timeout=15)
    if second.returncode != 0:
        raise Failure("the early second start ended with %d" % second.returncode)
    s.wait_page_window()
    if s.trainer.poll() is not None:
        raise Failure("the first trainer ended")


def scenario_start_at_login(s):
    """The menu's check item writes and removes the autostart entry."""
    watcher = sni_host.Watcher()
    s.start()
    host = sni_host.Host(registered(watcher))
    entry = os.path.join(s.env["XDG_CONFIG_HOME"], "autostart", "quibrel.desktop")
    host.event(32860)
    wait_for("the autostart entry", lambda: os.path.exists(entry))
    with open(entry) as f:
        text = f.read()
    if "\nExec=%s\n" % s.path("Quibrel") not in text:
        raise Failure("the entry does not start this trainer: " + text)
    wait_for("the check mark", lambda: sni_host.find(host.layout()[1], 32860)[1].get("toggle-state") == 1)
    host.event(32860)
    wait_for("the entry removed", lambda: not os.path.exists(entry))
    watcher.stop()


class Weston:
    """A headless weston with XWayland, in the session's runtime folder."""

    def __init__(self, s):
        os.makedirs("/tmp/.X11-unix", mode=0o1777, exist_ok=True)
        self.log_path = os.path.join(s.root, "weston.log")
        env = dict(s.env)
        env.pop("DISPLAY", None)
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--xwayland", "--socket=quibrel-wl", "--idle-time=0",
             "--log=" + self.log_path], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.display = wait_for("weston's X server", self._x_display)
        self.wayland = "quibrel-wl"

    def _x_display(self):
        try:
            with open(self.log_path) as f:
                m = re.search(r"xserver listening on display (:\d+)", f.read())
        except FileNotFoundError:
            return None
        return m.group(1) if m else None

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def scenario_wayland_x11(s):
    """Wayland with XWayland: the windows are X11 windows of XWayland; the tray is the watcher's."""
    weston = Weston(s)
    try:
        s.env["WAYLAND_DISPLAY"] = weston.wayland
        s.env["DISPLAY"] = weston.display
        os.environ["DISPLAY"] = weston.display  # xdotool looks at XWayland from here on
        watcher = sni_host.Watcher()
        s.start()
        host = sni_host.Host(registered(watcher))
        host.item("Activate")
        window = wait_for("the manager as an XWayland window", s.page_window, timeout=40)
        print("manager window %s on XWayland %s" % (window[0], weston.display))
        if "Running on Wayland" in s.log():
            raise Failure("the trainer ran on the Wayland backend")
        host.event(EXIT)
        if s.wait_exit() != 0:
            raise Failure("exit code")
        watcher.stop()
    finally:
        weston.close()


def scenario_wayland_only(s):
    """Wayland without an X server: the trainer says so once, and still reaches the user."""
    weston = Weston(s)
    try:
        s.env["WAYLAND_DISPLAY"] = weston.wayland
        s.env.pop("DISPLAY", None)
        s.env["WAYLAND_DEBUG"] = "client"
        log = open(os.path.join(s.root, "wayland.log"), "w+")
        s.trainer = subprocess.Popen([s.path("Quibrel")], env=s.env, stdout=subprocess.DEVNULL, stderr=log)

        def titled(title):
            log.flush()
            with open(log.name, errors="replace") as f:
                return ('set_title("%s")' % title) in f.read()
        # No watcher, no X server: the explanation, then the Knowledge Manager, as Wayland windows.
        wait_for("the explanation on Wayland", lambda: titled(NO_TRAY_CAPTION), timeout=30)
        if s.log().count("Running on Wayland without an X server") != 1:
            raise Failure("not one record of the missing window features: " + s.log())
        # A panel that comes later gets the item.
        watcher = sni_host.Watcher()
        sni_host.Host(registered(watcher))
        s.trainer.send_signal(signal.SIGTERM)
        if s.wait_exit() != 0:
            raise Failure("exit code")
        watcher.stop()
    finally:
        weston.close()


def main():
    dist, name = sys.argv[1], sys.argv[2]
    scenario = globals().get("scenario_" + name)
    if not scenario:
        print("unknown scenario " + name)
        return 2
    session = e2e.Session(dist, tray=name in ("second_start", "sni_silent", "relative_runtime"))
    try:
        scenario(session)
    except Failure as failure:
        session.shot("failure")
        print("FAILED: %s" % failure)
        print(session.log())
        return 1
    finally:
        session.close()
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
