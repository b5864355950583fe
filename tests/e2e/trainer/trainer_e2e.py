#!/usr/bin/env python3
"""End-to-end scenarios of the real trainer on a virtual display.

Run inside xvfb-run and dbus-run-session with trayer as the tray and xdotool as the user:

    trainer_e2e.py DIST_FOLDER SCENARIO

Each scenario works on a fresh copy of the built program folder, with its own runtime, config
and home folders, so scenarios never share a lock, a key store or a knowledge store. Set
QUIBREL_E2E_SHOTS to a folder to keep screenshots of each step (never commit them).
"""

import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

STEP_TIMEOUT = 20.0


class Failure(Exception):
    pass


def run(*args, check=True, timeout=30):
    result = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if check and result.returncode != 0:
        raise Failure("%s failed: %s" % (" ".join(args), result.stderr.strip()))
    return result


def wait_for(what, probe, timeout=STEP_TIMEOUT):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.2)
    raise Failure("timed out waiting for " + what)


def utf16_or_text(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xff\xfe") or (len(data) > 1 and data[1:2] == b"\x00"):
        return data.decode("utf-16-le", errors="replace")
    return data.decode("utf-8", errors="replace")


def posix_escape(text):
    """`text` as a POSIX extended regular expression that matches it literally."""
    return "".join("\\" + c if c in ".[]()*+?{}|^$\\" else c for c in text)


def page_text(path):
    """A generated page's text with the stored escapes of spaces undone."""
    return utf16_or_text(path).replace("&nbsp;", " ")


class Session:
    def __init__(self, dist, tray=True):
        self.root = tempfile.mkdtemp(prefix="quibrel-e2e-")
        self.folder = os.path.join(self.root, "dist")
        shutil.copytree(dist, self.folder, symlinks=True)
        for sub in ("run", "config", "home"):
            os.makedirs(os.path.join(self.root, sub), mode=0o700)
        self.env = dict(os.environ)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.root, "run")
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.root, "config")
        self.env["HOME"] = os.path.join(self.root, "home")
        self.env.setdefault("WEBKIT_DISABLE_COMPOSITING_MODE", "1")
        self.shots = os.environ.get("QUIBREL_E2E_SHOTS")
        self.shot_count = 0
        self.tray = None if not tray else subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
             "--heighttype", "pixel", "--height", "32"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.trainer = None
        time.sleep(0.5)

    # --- the program ---
    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self):
        output = open(os.path.join(self.root, "trainer-output.txt"), "ab")
        self.trainer = subprocess.Popen([self.path("Quibrel")], env=self.env,
                                        stdout=output, stderr=output)
        output.close()
        return self.trainer

    def output_warnings(self):
        """The trainer's output lines that report a toolkit warning or a critical fault."""
        try:
            with open(os.path.join(self.root, "trainer-output.txt"), "rb") as f:
                lines = f.read().decode("utf-8", errors="replace").splitlines()
        except FileNotFoundError:
            return []
        return [l for l in lines if "CRITICAL" in l or "WARNING" in l]

    def store(self, *args):
        return run(self.path("quibrel-store"), "--folder", self.folder, *args).stdout

    def setting(self, name):
        with open(self.path("Quibrel.cini"), "rb") as f:
            lines = [l.strip() for l in f.read().decode("latin-1").splitlines()]
        # A name is the first line after blank and comment lines; its value is the line right
        # after it, which may be empty ("Sync folder", the quiet hours).
        i = 0
        while i < len(lines):
            if not lines[i] or lines[i].startswith(";"):
                i += 1
                continue
            value = lines[i + 1] if i + 1 < len(lines) else ""
            if lines[i] == name:
                return value
            i += 2
        return None

    def log(self):
        try:
            with open(self.path("errorlog.txt"), "rb") as f:
                return f.read().decode("utf-8", errors="replace")
        except FileNotFoundError:
            return ""

    def temp_page(self, name):
        return page_text(os.path.join(self.path("temp"), name))

    def files_under(self, name):
        found = []
        for base, _, files in os.walk(self.path(name)):
            found += [os.path.join(base, f) for f in files]
        return found

    def wait_exit(self, timeout=STEP_TIMEOUT):
        try:
            return self.trainer.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the trainer did not end")

    def close(self):
        for process in (self.trainer, self.tray):
            if process and process.poll() is None:
                process.kill()
                process.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    # --- the screen ---
    def shot(self, label):
        if not self.shots:
            return
        self.shot_count += 1
        os.makedirs(self.shots, exist_ok=True)
        run("import", "-window", "root",
            os.path.join(self.shots, "%02d-%s.png" % (self.shot_count, label)), check=False)

    def tray_icon(self):
        """(window id, x, y, width, height) of the trainer's icon inside the tray, or None."""
        # A window that vanishes while the tree is read fails the query; the next poll retries.
        tree = run("xwininfo", "-root", "-tree", "-int", check=False).stdout
        in_panel = None
        for line in tree.splitlines():
            panel = re.match(r"^(\s*)\d+ \"panel\"", line)
            if panel:
                in_panel = len(panel.group(1))
                continue
            m = re.match(r"^(\s*)(\d+) \"Quibrel\".*?(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
            if m and in_panel is not None and len(m.group(1)) > in_panel:
                return (m.group(2), int(m.group(5)), int(m.group(6)), int(m.group(3)), int(m.group(4)))
        return None

    def wait_icon(self):
        """The icon once the tray has settled it (the same window twice in a row)."""
        last = [None]

        def settled():
            icon = self.tray_icon()
            same = icon is not None and icon == last[0]
            last[0] = icon
            return icon if same else None
        return wait_for("the tray icon", settled)

    def click_icon(self, button):
        _, x, y, w, h = self.wait_icon()
        run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2), "click", str(button))

    def windows(self, name):
        found = run("xdotool", "search", "--onlyvisible", "--name", name, check=False).stdout.split()
        result = []
        for wid in found:
            geometry = run("xdotool", "getwindowgeometry", wid, check=False).stdout
            m = re.search(r"Position: (-?\d+),(-?\d+).*Geometry: (\d+)x(\d+)", geometry, re.S)
            if m:
                result.append((wid, int(m.group(1)), int(m.group(2)), int(m.group(3)), int(m.group(4))))
        return result

    def page_window(self):
        """The browser window: the trainer's one large visible window."""
        big = [w for w in self.windows("^Quibrel$") if w[3] >= 300 and w[4] >= 200]
        return big[0] if big else None

    def wait_page_window(self, settle=1.5):
        """The browser window once it has had time to load and lay out its page."""
        window = wait_for("the browser window", self.page_window)
        time.sleep(settle)
        return self.page_window() or window

    def wait_no_page_window(self):
        wait_for("the browser window to close", lambda: self.page_window() is None)

    def wait_box(self, caption, whole=False):
        """The box whose caption begins with `caption`, or is exactly it when `whole`."""
        pattern = "^" + posix_escape(caption) + ("$" if whole else "")
        return wait_for("the box " + caption, lambda: (self.windows(pattern) or [None])[0])

    def answer_box(self, caption, key, whole=False):
        """Focuses the box with this caption and presses `key` (Return = its default)."""
        wid = self.wait_box(caption, whole)[0]
        run("xdotool", "windowactivate", "--sync", wid, check=False)
        run("xdotool", "windowfocus", "--sync", wid, check=False)
        time.sleep(0.3)
        run("xdotool", "key", "--window", wid, key)

    def click_in(self, window, fx, fy):
        """Clicks at a point given as fractions of the window's size."""
        wid, x, y, w, h = window
        run("xdotool", "mousemove", "--sync", str(int(x + fx * w)), str(int(y + fy * h)), "click", "1")

    def type_text(self, text):
        run("xdotool", "type", "--delay", "40", text)

    def key(self, *keys):
        for k in keys:
            run("xdotool", "key", k)
            time.sleep(0.15)

    def menu(self, *keys):
        """Opens the tray menu and walks it with the keyboard."""
        self.click_icon(3)
        wait_for("the tray menu", lambda: self.windows("") and True, timeout=5)
        time.sleep(0.8)
        self.key(*keys)
        # As a user's would, the pointer leaves the icon once the menu is done with; resting
        # there, it would start a view for a click that may follow.
        run("xdotool", "mousemove", "--sync", "1", "1")
        time.sleep(0.5)


# Where the pages' controls are, as fractions of their window (the skin's own layout).
MANAGER_START = (0.11, 0.143)
MANAGER_NEW_TREE = (0.30, 0.143)
MANAGER_EDIT = (0.417, 0.143)
MANAGER_IMPORT = (0.68, 0.143)  # left of Export and Backups
EDITING_NEW_UNIT = (0.404, 0.128)
EDITING_FIND = (0.50, 0.267)      # a long unit list's search box
EDITING_NEXT_PAGE = (0.947, 0.267)  # and its next-page button
QUESTION_KNEW_IT = (0.266, 0.83)
QUESTION_ASK_LATER = (0.70, 0.933)
QUESTION_EDIT = (0.585, 0.933)

# Where no screen saver and no login manager are on the bus, as here, the trainer says once that
# it cannot tell a locked screen.
NO_LOCK_PROBE = "tells when the screen is locked"


def records_besides_lock_probe(log):
    """The log's records (a time line, a message, a blank line each) but that one."""
    records = re.split(r"\n\s*\n", log)
    return "\n\n".join(r for r in records if r.strip() and NO_LOCK_PROBE not in r)

# Tray menu walks with the keyboard, while not studying. The first Down selects the first item;
# greyed items and separators are skipped; Right opens a submenu on its first item.
MENU_CONFIRM_ANSWERS = ["Down", "Down", "Return"]
MENU_PERIOD_0 = ["Down", "Down", "Down", "Right", "Return"]
MENU_PERIOD_15_S = ["Down", "Down", "Down", "Right", "Down", "Return"]
MENU_PERIOD_5_MIN = ["Down", "Down", "Down", "Right", "Down", "Down", "Down", "Down", "Return"]
MENU_PAUSE_15_MIN = ["Down", "Down", "Down", "Down", "Right", "Return"]
MENU_FRENCH = ["Down", "Down", "Down", "Down", "Down", "Right", "Down", "Return"]
MENU_VAMPIRE = ["Down", "Down", "Down", "Down", "Down", "Down", "Right", "Down", "Return"]
MENU_EXIT = ["Up", "Up", "Return"]  # the last item is Start at Login
MENU_STOP_STUDYING = ["Down", "Down", "Return"]


def write_tree(path, name, units, count=3):
    """A tree file of `units` units named "Question N" (1-based), each still to learn, `count`
    right answers away from learned."""
    import struct

    def text(value):
        data = value.encode("utf-16-le")
        return struct.pack("<I", len(data) // 2) + data
    with open(path, "wb") as f:
        f.write(text(name) + text("Generated for the test"))
        f.write(struct.pack("<dii", 100.0, 3, 15) + struct.pack("<I", units))
        for unit in range(1, units + 1):
            f.write(text("Question %d" % unit) + text("Answer %d" % unit) + struct.pack("<i", count))


def list_rows(s):
    return re.findall(r'href="internal_id(\d+)"', s.temp_page("unitslist.htm"))


def open_tree_of(s, file_name, tree_name, units):
    """A tree of `units` generated units imported, the trainer started and the tree's editing
    page opened from the Knowledge Manager; its window."""
    path = os.path.join(s.root, file_name)
    write_tree(path, tree_name, units)
    s.store("import", path)
    s.start()
    s.wait_icon()
    s.click_icon(1)
    s.click_in(s.wait_page_window(), *MANAGER_EDIT)
    window = wait_for("the tree editing page", lambda: [w for w in [s.page_window()] if w and w[3] == 900])[0]
    time.sleep(1.5)
    return window


def scenario_long_list(s):
    window = open_tree_of(s, "long.knw", "Long tree", 3000)
    s.shot("long list")
    first = list_rows(s)
    if len(first) != 200 or 'id="pager"' not in s.temp_page("unitslist.htm"):
        raise Failure("the long list is not paged: %d rows" % len(first))

    s.click_in(window, *EDITING_NEXT_PAGE)
    wait_for("the second page", lambda: list_rows(s) and list_rows(s)[0] != first[0])
    if "Question 201<" not in s.temp_page("unitslist.htm"):
        raise Failure("the second page does not start at unit 201")
    time.sleep(1)
    s.shot("second page")

    # A search with characters a pattern would take as operators finds nothing and hangs nothing;
    # then a plain one finds its unit.
    for find, rows in (("(.*[", 0), ("question 2999", 1)):
        s.click_in(window, *EDITING_FIND)
        s.key("ctrl+a", "BackSpace")
        s.type_text(find)
        s.key("Return")
        wait_for("the search for " + find, lambda: 'value="%s"' % find.replace("<", "&lt;") in s.temp_page("unitslist.htm"))
        if len(list_rows(s)) != rows:
            raise Failure("%r found %d rows" % (find, len(list_rows(s))))
    time.sleep(1)
    s.shot("found")
    if "Question 2999<" not in s.temp_page("unitslist.htm"):
        raise Failure("the unit searched for is not listed")
    if records_besides_lock_probe(s.log()):
        raise Failure("error records: " + s.log())


def focus_page(s, window):
    run("xdotool", "windowactivate", "--sync", window[0], check=False)
    run("xdotool", "windowfocus", "--sync", window[0], check=False)
    time.sleep(0.3)


def scenario_find_edit_save(s):
    """Search, open, edit and save one unit of a 50-unit tree with the keyboard alone; the list
    comes back with the search, the unit picked and in view."""
    window = open_tree_of(s, "fifty.knw", "Fifty", 50)
    focus_page(s, window)
    # "/" from the tree's form reaches the list's search box in its own frame.
    s.key("slash")
    s.type_text("question 4")
    s.key("Return")
    wait_for("the search", lambda: 'value="question 4"' in s.temp_page("unitslist.htm"))
    time.sleep(1)
    if len(list_rows(s)) != 11:
        raise Failure("the search listed %d rows" % len(list_rows(s)))
    # The box keeps the keyboard: the arrows pick Question 45, Enter opens it.
    s.key(*["Down"] * 6)
    time.sleep(0.5)
    s.key("Return")
    wait_for("the unit page", lambda: 'value="Question 45"' in s.temp_page("unitmanager.htm"))
    time.sleep(1.5)
    s.key("Tab", "Tab", "ctrl+a")
    s.type_text("Answer 45, fixed")
    s.shot("unit edited")
    # Escape with a change asks; Return is its default, Save.
    s.key("Escape")
    s.wait_box("Unsaved changes")
    time.sleep(0.5)
    s.shot("leave box")
    s.answer_box("Unsaved changes", "Return")
    # The preview of the picked unit is built from the store after the save.
    wait_for("the fix saved", lambda: "Answer 45, fixed" in s.temp_page("preview_ed.htm"))
    wait_for("the list again", lambda: 'value="question 4"' in s.temp_page("unitslist.htm"))
    time.sleep(1.5)
    s.shot("saved unit in view")
    page = s.temp_page("unitslist.htm")
    picked = re.search(r'<span class="name">([^<]*)</span>', page[page.find("CHECKED"):])
    if not picked or picked.group(1) != "Question 45":
        raise Failure("the saved unit is not the one picked: %r" % (picked and picked.group(1)))
    if records_besides_lock_probe(s.log()):
        raise Failure("error records: " + s.log())


def remaining_total(s, tree_id):
    total = 0
    for line in s.store("units", str(tree_id)).splitlines():
        total += int(line.split("\t")[1])
    return total


def scenario_tray(s):
    start = time.time()
    s.start()
    wait_for("the icon", s.tray_icon)
    embedded_after = time.time() - start
    icon = s.wait_icon()
    title = run("xprop", "-id", icon[0], "_NET_WM_NAME").stdout
    if '"Quibrel"' not in title:
        raise Failure("the icon's tip is not Quibrel: " + title)
    s.shot("icon")
    print("icon embedded after %.2f s" % embedded_after)

    # A second instance ends at once and the first keeps running.
    t = time.time()
    second = subprocess.run([s.path("Quibrel")], env=s.env, capture_output=True, timeout=10)
    if second.returncode != 0 or time.time() - t > 3:
        raise Failure("the second instance did not end at once")
    if s.trainer.poll() is not None:
        raise Failure("the first instance ended")

    # Left click: the Knowledge Manager with the prepared store's tree.
    s.click_icon(1)
    s.wait_page_window()
    wait_for("the tree list page", lambda: os.path.exists(os.path.join(s.path("temp"), "treelist.htm")))
    if "World capitals" not in s.temp_page("treelist.htm"):
        raise Failure("the prepared tree is not listed")
    s.shot("manager")

    # A second left click only brings it forward.
    s.click_icon(1)
    time.sleep(1)
    if len([w for w in s.windows("^Quibrel$") if w[3] >= 300]) != 1:
        raise Failure("a second browser window appeared")

    # Exit from the tray menu, with the manager still open.
    s.menu(*MENU_EXIT)
    code = s.wait_exit()
    if code != 0:
        raise Failure("exit code %d" % code)
    if s.files_under("temp") or os.listdir(s.path("html")):
        raise Failure("temp or html not emptied: %s %s" % (s.files_under("temp"), os.listdir(s.path("html"))))


def scenario_create(s):
    s.start()
    s.wait_icon()
    s.click_icon(1)
    s.click_in(s.wait_page_window(), *MANAGER_NEW_TREE)
    time.sleep(1.5)
    s.type_text("Rivers of Europe")
    s.key("Return")
    wait_for("the new tree in the store", lambda: "Rivers of Europe" in s.store("trees"))
    tree_id = [l.split("\t")[0] for l in s.store("trees").splitlines() if l.endswith("Rivers of Europe")][0]
    s.shot("tree saved")

    time.sleep(1)
    s.click_in(s.wait_page_window(), *MANAGER_EDIT)
    wait_for("the tree editing page", lambda: (s.page_window() or (0, 0, 0, 0, 0))[3] == 900)
    time.sleep(1)
    s.click_in(s.wait_page_window(), *EDITING_NEW_UNIT)
    time.sleep(1.5)
    s.shot("unit page")
    s.type_text("Which river flows through Vienna?")
    s.key("Return")
    wait_for("the new unit in the store",
             lambda: "Which river flows through Vienna?" in s.store("units", tree_id))
    s.shot("unit saved")


def scenario_teach(s):
    s.start()
    s.wait_icon()
    s.menu(*MENU_PERIOD_0)
    wait_for("Timeout 0 in the settings", lambda: s.setting("Timeout") == "0")
    before = remaining_total(s, 1)

    s.click_icon(1)
    s.click_in(s.wait_page_window(), *MANAGER_START)
    s.answer_box("Start studying", "Return")
    # The manager closes and the first question comes at once, above every window.
    question = wait_for("the question window", lambda: [w for w in [s.page_window()] if w and w[3] == 500])[0]
    state = run("xprop", "-id", question[0], "_NET_WM_STATE").stdout
    if "_NET_WM_STATE_ABOVE" not in state:
        raise Failure("the question window is not kept above: " + state)
    time.sleep(1.5)
    s.shot("question")

    s.click_in(question, *QUESTION_KNEW_IT)
    s.answer_box("I knew it", "Return")
    wait_for("the answer in the store", lambda: remaining_total(s, 1) == before - 1)
    # Period 0: the next question follows as soon as the window has closed.
    wait_for("the next question", lambda: [w for w in [s.page_window()] if w and w[3] == 500])
    s.shot("next question")


def start_studying(s, period=MENU_PERIOD_0, timeout="0"):
    """The period, then Start in the Knowledge Manager: with period 0 the first question follows
    at once."""
    s.start()
    s.wait_icon()
    s.menu(*period)
    wait_for("Timeout %s in the settings" % timeout, lambda: s.setting("Timeout") == timeout)
    s.click_icon(1)
    s.click_in(s.wait_page_window(), *MANAGER_START)
    s.answer_box("Start studying", "Return")


def question_window(s):
    return [w for w in [s.page_window()] if w and w[3] == 500]


def wait_question_mapped(s):
    """The question window, found as soon as it maps (polled without the usual pause)."""
    deadline = time.time() + STEP_TIMEOUT
    while time.time() < deadline:
        found = question_window(s)
        if found:
            return found[0]
        time.sleep(0.02)
    raise Failure("timed out waiting for the question window")


def press_now(window_id, *keys):
    """Gives the window the focus and presses `keys` as the keyboard would, without a pause."""
    run("xdotool", "windowfocus", "--sync", window_id, check=False)
    run("xdotool", "key", *keys)


def scenario_early_key(s):
    """A key pressed 150 ms after the question maps, long before its page has loaded, answers."""
    s.store("import", s.path("samples/world_capitals.knw"))
    before = remaining_total(s, 1)
    start_studying(s)
    question = wait_question_mapped(s)
    time.sleep(0.15)
    press_now(question[0], "1")
    s.answer_box("I knew it", "Return")
    wait_for("the answer in the store", lambda: remaining_total(s, 1) == before - 1)
    # Space on the next question is held the same way and shows the answer, not an answer box.
    question = wait_question_mapped(s)
    time.sleep(0.15)
    press_now(question[0], "space", "2")
    press_on(s.wait_box("I did not know it")[0], "Escape")
    wait_for("the box to close", lambda: not s.windows("^I did not know it"))
    if remaining_total(s, 1) != before - 1:
        raise Failure("Escape on the box recorded an answer")


def focused_window():
    return run("xdotool", "getwindowfocus", check=False).stdout.strip()


@contextlib.contextmanager
def window_manager():
    """A window manager for the scenarios about focus, stacking and full screen, ended with them:
    openbox, or the command line in QUIBREL_E2E_WM (for instance "xfwm4 --compositor=off")."""
    command = os.environ.get("QUIBREL_E2E_WM", "openbox --sm-disable").split()
    wm = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        yield
    finally:
        end_process(wm)


def end_process(process):
    if process and process.poll() is None:
        process.kill()
        process.wait()


def first_question_answered(s):
    """The sample tree studied every 15 s, its first question answered "I knew it"; returns where
    that question was."""
    s.store("import", s.path("samples/world_capitals.knw"))
    start_studying(s, MENU_PERIOD_15_S, "15")
    question = wait_question_mapped(s)
    time.sleep(1)
    press_now(question[0], "1")
    s.answer_box("I knew it", "Return")
    s.wait_no_page_window()
    return question


def scenario_keeps_focus(s):
    """With a window manager: a question that maps while someone types elsewhere stays on top
    without taking the keyboard, though it appears right under the resting pointer; moving the
    pointer over it gives it the keyboard."""
    notes = None
    with window_manager():
        try:
            first = first_question_answered(s)

            # The next question comes in 15 s; meanwhile someone types into another program, the
            # pointer resting where the question will appear.
            typed = os.path.join(s.root, "typed.txt")
            notes = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "text_window.py"),
                                      typed], env=s.env)
            wid = wait_for("the text window", lambda: (s.windows("^Notes$") or [None])[0])[0]
            run("xdotool", "windowactivate", "--sync", wid, check=False)
            rest = (first[1] + first[3] // 2, first[2] + first[4] // 2)
            run("xdotool", "mousemove", "--sync", str(rest[0]), str(rest[1]))
            s.type_text("hello ")
            question = wait_question_mapped(s)
            # Typing goes on while the question maps and loads under the pointer.
            s.type_text("world 1 2 3 4 5 6 7 8 9 0 1 2")
            time.sleep(0.5)
            with open(typed) as f:
                text = f.read()
            if text != "hello world 1 2 3 4 5 6 7 8 9 0 1 2":
                raise Failure("the typed text changed when the question came: %r" % text)
            question = question_window(s)[0]
            if not (question[1] <= rest[0] < question[1] + question[3] and
                    question[2] <= rest[1] < question[2] + question[4]):
                raise Failure("the question did not appear under the pointer: %r" % (question,))
            if focused_window() != wid:
                raise Failure("the question took the focus")
            if "_NET_WM_STATE_ABOVE" not in run("xprop", "-id", question[0], "_NET_WM_STATE").stdout:
                raise Failure("the question window is not kept above")
            if s.windows("^I knew it|^I did not know it"):
                raise Failure("keys typed elsewhere answered the question")
            # Moving the pointer over the question hands it the keyboard, without a click.
            run("xdotool", "mousemove_relative", "--sync", "15", "10")
            wait_for("the question to take the focus", lambda: focused_window() == question[0], timeout=5)
            run("xdotool", "key", "2")
            s.wait_box("I did not know it")
        finally:
            end_process(notes)


def store_files(s):
    """The bytes of the store's tree and unit files."""
    found = {}
    for part in ("trees", "units"):
        with open(s.path(os.path.join("knowledge", part, "fs")), "rb") as f:
            found[part] = f.read()
    return found


# While studying, the tray menu's enabled items start with Knowledge Manager, Stop Studying, Get
# Question, Answer Now, Confirm Answers and Progress.
MENU_PROGRESS_WHILE_STUDYING = ["Down"] * 6 + ["Return"]


def scenario_one_key(s):
    """Without confirmation one key records the answer, and Undo brings back the store's exact
    bytes; the progress window opens beside the question while studying goes on."""
    with window_manager():
        s.store("import", s.path("samples/world_capitals.knw"))
        # A settings file from before the setting: the tray's toggle adds it.
        if s.setting("Confirm answers") is not None:
            drop_setting(s, "Confirm answers")
        s.start()
        s.wait_icon()
        s.menu(*MENU_CONFIRM_ANSWERS)
        wait_for("Confirm answers 0 in the settings", lambda: s.setting("Confirm answers") == "0")
        s.menu(*MENU_PERIOD_15_S)
        wait_for("Timeout 15 in the settings", lambda: s.setting("Timeout") == "15")
        s.click_icon(1)
        s.click_in(s.wait_page_window(), *MANAGER_START)
        s.answer_box("Start studying", "Return")
        run("xdotool", "mousemove", "--sync", "5", "700")

        question = wait_question_mapped(s)
        time.sleep(1.5)
        before = store_files(s)
        total = remaining_total(s, 1)
        press_now(question[0], "1")
        wait_for("the answer in the store", lambda: remaining_total(s, 1) == total - 1)
        s.shot("undo offered")
        if s.windows("^I knew it"):
            raise Failure("a confirmation box opened")
        if question_window(s) == []:
            raise Failure("the question closed before its Undo")
        press_now(question[0], "u")
        wait_for("the store's bytes as before the answer", lambda: store_files(s) == before)

        # The progress window opens beside the question; studying goes on.
        s.menu(*MENU_PROGRESS_WHILE_STUDYING)
        progress = wait_for("the progress window", lambda: s.windows("^Progress: "))
        s.shot("progress")
        if not question_window(s):
            raise Failure("the progress window closed the question")

        # Answered again, the question closes by itself once its Undo has passed.
        press_now(question[0], "1")
        wait_for("the answer in the store", lambda: remaining_total(s, 1) == total - 1)
        wait_for("the question to close by itself", lambda: not question_window(s), timeout=12)
        if remaining_total(s, 1) != total - 1:
            raise Failure("the answer did not stay")
        if s.windows("^I knew it"):
            raise Failure("a confirmation box opened")
        if not s.windows("^Progress: "):
            raise Failure("the progress window went with the question")
        # On the next question a second key goes on at once and is not a second answer.
        question = wait_for("the next question", lambda: question_window(s), timeout=25)[0]
        time.sleep(1.5)
        press_now(question[0], "1")
        wait_for("the answer in the store", lambda: remaining_total(s, 1) == total - 2)
        press_now(question[0], "2")
        wait_for("the question to go on at once", lambda: not question_window(s), timeout=3)
        time.sleep(0.5)
        if remaining_total(s, 1) != total - 2:
            raise Failure("a second key changed the answer")
        if records_besides_lock_probe(s.log()):
            raise Failure("error records: " + s.log())


def answer_area(window):
    """The pixels of the question window's middle, where the answer shows once it is revealed."""
    wid, x, y, w, h = window
    top, bottom = int(h * 0.33), int(h * 0.66)
    data = subprocess.run(["import", "-window", wid, "-crop", "%dx%d+0+%d" % (w, bottom - top, top),
                           "rgb:-"], capture_output=True, timeout=30).stdout
    if not data:
        raise Failure("no picture of the question window")
    return data


def question_built_after(s, moment):
    """True once a question page newer than `moment` (st_mtime_ns) is built and its window shows."""
    try:
        built = os.stat(os.path.join(s.path("temp"), "question.htm")).st_mtime_ns
    except FileNotFoundError:
        return None
    return built > moment and question_window(s)


def question_mtime(s):
    try:
        return os.stat(os.path.join(s.path("temp"), "question.htm")).st_mtime_ns
    except FileNotFoundError:
        return 0


def tree_share(s, tree_id):
    for line in s.store("trees").splitlines():
        fields = line.split("\t")
        if fields[0] == str(tree_id):
            return int(fields[1])
    raise Failure("no tree %d" % tree_id)


def corner(s):
    m = re.search(r'<div class="progress-corner">(.*?)</div>', s.temp_page("question.htm"), re.S)
    return m.group(1).strip() if m else None


def scenario_missed_answer(s):
    """"I didn't know it" shows the answer before the question closes, confirmed or in one key;
    the next answer key goes on at once; the learned share then stays at 0 %, not below, in the
    question's corner, the Knowledge Manager and the shell tool."""
    with window_manager():
        path = os.path.join(s.root, "one.knw")
        write_tree(path, "One unit", 1)
        s.store("import", path)
        start_studying(s)
        run("xdotool", "mousemove", "--sync", "5", "700")

        # Confirmed: 2, then Yes in the box. The window stays, the answer in view, Undo offered.
        question = wait_question_mapped(s)
        time.sleep(1.5)
        veiled = answer_area(question)
        press_now(question[0], "2")
        s.answer_box("I did not know it", "Return")
        wait_for("the page rebuilt with the missed answer",
                 lambda: "given-no" in s.temp_page("question.htm"))
        time.sleep(1)
        if not question_window(s):
            raise Failure("the question closed without showing the answer")
        s.shot("confirmed miss")
        if answer_area(question) == veiled:
            raise Failure("the answer is not shown after a confirmed \"didn't know\"")
        if remaining_total(s, 1) != 4:
            raise Failure("the missed answer was not recorded once")
        press_now(question[0], "u")
        wait_for("the confirmed answer undone", lambda: remaining_total(s, 1) == 3)

        # One key from the next question on; this one answers as it was built, confirmed.
        s.menu(*(["Down"] * 5 + ["Return"]))
        wait_for("Confirm answers 0 in the settings", lambda: s.setting("Confirm answers") == "0")
        press_now(question[0], "2")
        s.answer_box("I did not know it", "Return")
        wait_for("the wrong answer in the store", lambda: remaining_total(s, 1) == 4)
        built = question_mtime(s)
        time.sleep(0.5)
        press_now(question[0], "space")
        question = wait_for("the next question", lambda: question_built_after(s, built))[0]

        time.sleep(1.5)
        press_now(question[0], "1")
        wait_for("the right answer in the store", lambda: remaining_total(s, 1) == 3)
        built = question_mtime(s)
        press_now(question[0], "1")
        question = wait_for("the next question", lambda: question_built_after(s, built))[0]
        time.sleep(1.5)
        veiled = answer_area(question)
        press_now(question[0], "2")
        wait_for("the wrong answer in the store", lambda: remaining_total(s, 1) == 4)
        time.sleep(1)
        s.shot("one-key miss")
        if answer_area(question) == veiled:
            raise Failure("the answer is not shown after \"didn't know\" in one key")
        # The Undo time starts once the answer shows: the window is still there 4 s on.
        time.sleep(3)
        if not question_window(s):
            raise Failure("the question closed before its Undo time was over")
        built = question_mtime(s)
        press_now(question[0], "2")
        wait_for("the next question", lambda: question_built_after(s, built))
        if remaining_total(s, 1) != 4:
            raise Failure("the key that went on was taken as an answer")

        # Two wrong answers to one right: the share shown is 0 %, not below.
        if tree_share(s, 1) != 0:
            raise Failure("quibrel-store shows %d %%" % tree_share(s, 1))
        if "0% learned" not in (corner(s) or "") or "-" in corner(s):
            raise Failure("the question's corner says %r" % corner(s))
        listed = os.stat(os.path.join(s.path("temp"), "treelist.htm")).st_mtime_ns
        s.menu(*MENU_STOP_STUDYING)
        s.answer_box("Stop studying", "Return")
        s.wait_no_page_window()
        s.click_icon(1)
        wait_for("the manager's tree list",
                 lambda: os.stat(os.path.join(s.path("temp"), "treelist.htm")).st_mtime_ns > listed)
        time.sleep(0.5)
        shares = re.findall(r'class="pct">(-?\d+)%<', s.temp_page("treelist.htm"))
        if shares != ["0"]:
            raise Failure("the manager's list shows %r" % shares)


def scenario_drill(s):
    """Ten cards at "No pause" with one key each and the next key going on: the time is printed
    beside the 12.3 s another flashcard program took for the same ten."""
    with window_manager():
        path = os.path.join(s.root, "ten.knw")
        # Ten right answers count ten only while no unit is learned on the way (a learned unit
        # asked again for review stays at 0), so each needs more than ten.
        write_tree(path, "Ten units", 10, count=11)
        s.store("import", path)
        if s.setting("Confirm answers") is not None:
            drop_setting(s, "Confirm answers")
        with open(s.path("Quibrel.cini"), "ab") as f:
            f.write(b"Confirm answers\r\n0\r\n")
        start_studying(s)
        run("xdotool", "mousemove", "--sync", "5", "700")
        question = wait_question_mapped(s)
        total = remaining_total(s, 1)
        begin = time.time()
        for card in range(10):
            built = question_mtime(s)
            press_now(question[0], "1")
            press_now(question[0], "space")
            if card < 9:
                # Each card has a window of its own; until the last one has gone, the new page may
                # be built while the old window still shows, and keys sent there would be lost.
                shown = question[0]
                question = wait_for("card %d" % (card + 2),
                                    lambda: [w for w in question_built_after(s, built) or [] if w[0] != shown],
                                    timeout=10)[0]
        wait_for("the tenth answer in the store", lambda: remaining_total(s, 1) == total - 10)
        took = time.time() - begin
        print("ten cards at No pause: %.1f s (the other program: 12.3 s)" % took)
        if took > 30:
            raise Failure("ten cards took %.1f s" % took)


def scenario_edit_from_question(s):
    """A typo seen in a question is fixed from the question itself: the unit's editor opens in
    the same window, the same question comes back with the fix, and studying goes on."""
    s.store("import", s.path("samples/world_capitals.knw"))
    start_studying(s)
    question = wait_for("the question window", lambda: question_window(s))[0]
    time.sleep(1.5)
    asked = asked_question(s)
    s.shot("question with edit")
    s.click_in(question, *QUESTION_EDIT)
    wait_for("the unit's editor", lambda: "value=\"%s\"" % asked in s.temp_page("unitmanager.htm"))
    time.sleep(1.5)
    windows = [w for w in s.windows("^Quibrel$") if w[3] >= 300]
    if len(windows) != 1:
        raise Failure("%d page windows while editing" % len(windows))
    focus_page(s, windows[0])
    # Keys the question window takes as answers are text here.
    s.key("Tab", "End")
    s.type_text(" 1 2 u")
    s.shot("editor in the question window")
    s.key("Return")
    fixed = asked + " 1 2 u"
    wait_for("the question again", lambda: fixed in s.temp_page("question.htm") and question_window(s))
    time.sleep(1.5)
    s.shot("question after the fix")
    if fixed not in s.store("units", "1"):
        raise Failure("the fix is not stored")
    before = remaining_total(s, 1)
    s.click_in(question_window(s)[0], *QUESTION_KNEW_IT)
    s.answer_box("I knew it", "Return")
    wait_for("the answer in the store", lambda: remaining_total(s, 1) == before - 1)
    wait_for("the next question", lambda: question_window(s))
    if records_besides_lock_probe(s.log()):
        raise Failure("error records: " + s.log())


def scenario_full_screen(s):
    """With a window manager: a question that comes due while the active window is in full
    screen waits, comes once that window leaves full screen, and comes once, not as a pile."""
    notes = None
    with window_manager():
        try:
            first_question_answered(s)
            answered = time.time()

            notes = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "text_window.py"),
                                      os.path.join(s.root, "typed.txt")], env=s.env)
            wid = wait_for("the text window", lambda: (s.windows("^Notes$") or [None])[0])[0]
            run("xdotool", "windowactivate", "--sync", wid, check=False)

            def full_screen():
                return "_NET_WM_STATE_FULLSCREEN" in run("xprop", "-id", wid, "_NET_WM_STATE", check=False).stdout
            run("xdotool", "key", "F11")
            wait_for("the text window in full screen", full_screen)
            # The next question is due 15 s after the answer; it waits well past that.
            while time.time() < answered + 22:
                if question_window(s):
                    raise Failure("a question came over the full-screen window")
                time.sleep(0.2)
            s.shot("held by full screen")
            run("xdotool", "key", "F11")
            wait_for("the text window out of full screen", lambda: not full_screen())
            question = wait_for("the held question", lambda: question_window(s), timeout=5)[0]
            time.sleep(1)
            s.shot("after full screen")
            press_now(question[0], "1")
            s.answer_box("I knew it", "Return")
            s.wait_no_page_window()
            # The questions missed meanwhile do not follow one another now: the next waits a period.
            closed = time.time()
            while time.time() < closed + 8:
                if question_window(s):
                    raise Failure("held questions came as a pile")
                time.sleep(0.2)
        finally:
            end_process(notes)


def asked_question(s):
    page = s.temp_page("question.htm")
    m = re.search(r'<div class="ask">(.*?)</div>', page, re.S)
    return m.group(1).strip() if m else None


def scenario_pause(s):
    """A pause from the tray outlives a restart and ends by itself; "Ask me later" puts the
    question off unanswered and the same question comes back by itself. A test setting makes a minute of a pause
    one second, on the code path a real minute takes."""
    with open(s.path("Quibrel.cini"), "ab") as f:
        f.write(b"Seconds per pause minute\r\n1\r\nAsk me later minutes\r\n5\r\n")
    s.store("import", s.path("samples/world_capitals.knw"))
    before = remaining_total(s, 1)
    s.start()
    s.wait_icon()
    s.menu(*MENU_PAUSE_15_MIN)
    saved = s.path("Quibrel.pause")
    wait_for("the saved pause", lambda: os.path.exists(saved))
    with open(saved) as f:
        until = int(f.read())
    if not 10 <= until - time.time() <= 16:
        raise Failure("a pause of 15 test minutes ends in %.1f s" % (until - time.time()))

    # A restart keeps the pause: studying starts, but no question comes before its end.
    s.trainer.terminate()
    s.wait_exit()
    start_studying(s)
    while time.time() < until - 1:
        if question_window(s):
            raise Failure("a question came %.1f s before the pause's end" % (until - time.time()))
        time.sleep(0.2)
    question = wait_for("the question after the pause", lambda: question_window(s), timeout=8)[0]
    if os.path.exists(saved):
        raise Failure("the pause is still saved after its end")

    time.sleep(1.5)
    s.shot("question with ask me later")
    put_off = asked_question(s)
    s.click_in(question, *QUESTION_ASK_LATER)
    s.wait_no_page_window()
    later = time.time()
    while time.time() < later + 3.5:
        if question_window(s):
            raise Failure("a question came %.1f s after Ask me later" % (time.time() - later))
        time.sleep(0.2)
    wait_for("the question after Ask me later", lambda: question_window(s), timeout=8)
    time.sleep(1)
    if asked_question(s) != put_off:
        raise Failure("%r came back instead of %r" % (asked_question(s), put_off))
    if remaining_total(s, 1) != before:
        raise Failure("Ask me later recorded an answer")


def scenario_menu(s):
    s.start()
    s.wait_icon()
    s.menu(*MENU_PERIOD_5_MIN)
    wait_for("Timeout 300", lambda: s.setting("Timeout") == "300")
    s.menu(*MENU_FRENCH)
    wait_for("French", lambda: s.setting("CURRENT LOCALIZATION") == "French")
    # The menu now speaks French: the same walk, new labels.
    s.click_icon(3)
    time.sleep(1)
    s.shot("french menu")
    s.key("Escape")
    time.sleep(0.5)
    s.menu(*MENU_VAMPIRE)
    wait_for("Vampire", lambda: s.setting("currentskin") == "Vampire")
    with open(s.path("skins/Vampire/English/question/skin.cini"), "rb") as a, \
            open(s.path("html/English/question/skin.cini"), "rb") as b:
        if a.read() != b.read():
            raise Failure("html does not hold the Vampire skin")
    s.menu(*MENU_EXIT)
    if s.wait_exit() != 0:
        raise Failure("exit code")
    # The choices survive the run.
    if (s.setting("Timeout"), s.setting("CURRENT LOCALIZATION"), s.setting("currentskin")) != \
            ("300", "French", "Vampire"):
        raise Failure("settings lost")


def open_through_dialog(s, path):
    """Presses Import in the Knowledge Manager and picks `path` in the open dialog by typing it
    into the dialog's location field."""
    s.click_in(s.wait_page_window(), *MANAGER_IMPORT)
    page = s.page_window()
    # The file chooser: the one large visible window besides the browser window.
    chooser = wait_for("the open dialog",
                       lambda: [w for w in s.windows("") if w[0] != page[0] and w[3] >= 300][:1])[0]
    time.sleep(1.5)
    run("xdotool", "windowactivate", "--sync", chooser[0], check=False)
    run("xdotool", "windowfocus", "--sync", chooser[0], check=False)
    time.sleep(1)
    s.shot("open dialog")
    s.key("ctrl+l")
    time.sleep(1)
    s.type_text(path)
    # Let the field's completion settle, or Return goes to a half-typed name.
    time.sleep(1)
    s.shot("path typed")
    s.key("Return")


def scenario_import_table(s):
    table = os.path.join(s.root, "Spanish words.csv")
    with open(table, "w", encoding="utf-8") as f:
        f.write('Question,Answer\nuno,one\ndos,two,1\n"tres, 3",three\n\ndos,two,1\n')
    s.start()
    s.wait_icon()
    s.click_icon(1)
    open_through_dialog(s, table)
    # Whole captions: the open dialog's title also begins with "Import", and it may still be
    # closing.
    s.wait_box("Import", whole=True)
    # The header row is found and left out; the box offers to take it back, with OK still the
    # answer that Return gives.
    s.shot("preview")
    s.answer_box("Import", "Return", whole=True)
    wait_for("the imported tree", lambda: "Spanish words" in s.store("trees"))
    line = [l for l in s.store("trees").splitlines() if l.endswith("Spanish words")][0]
    if line.split("\t")[2] != "3":
        raise Failure("the tree does not hold its three units: " + line)
    units = s.store("units", line.split("\t")[0])
    if "tres, 3" not in units or "\t1\tdos" not in units:
        raise Failure("the units are not the table's rows: " + units)
    wait_for("the tree in the list", lambda: "Spanish words" in s.temp_page("treelist.htm"))
    s.shot("imported")


def scenario_import_cancel(s):
    """A long table read shows its progress; Cancel there leaves the store as it was."""
    table = os.path.join(s.root, "long.csv")
    with open(table, "w", encoding="utf-8") as f:
        f.writelines("q%d,a\n" % i for i in range(1500000))
    s.start()
    s.wait_icon()
    s.click_icon(1)
    s.wait_page_window()
    before = {p: open(p, "rb").read() for p in s.files_under("knowledge")}
    open_through_dialog(s, table)
    s.wait_box("Importing")
    s.shot("progress")
    s.answer_box("Importing", "Return")
    wait_for("the progress to close", lambda: not s.windows("^Importing"))
    time.sleep(1)
    if s.windows("^Import$"):
        raise Failure("a cancelled read still shows the preview")
    after = {p: open(p, "rb").read() for p in s.files_under("knowledge")}
    if after != before:
        raise Failure("the cancelled import changed the store")
    if "cancelled" in s.log():
        raise Failure("a cancel is logged as an error: " + s.log())


def scenario_missing_settings(s):
    os.remove(s.path("Quibrel.cini"))
    s.start()
    s.answer_box("Quibrel", "Return")
    code = s.wait_exit()
    if code != 1:
        raise Failure("exit code %d, not 1" % code)
    log = s.log()
    settings = log.find("SIniFileClass")
    unknown = log.find(".\\Application line 389: Unknown error occured")
    if settings < 0 or unknown < settings:
        raise Failure("the log lacks its two records: " + log)


def ends_with_box(s, caption, code, records):
    """Starts the trainer, expects the box `caption`, answers it and expects the exit `code` and
    the log records in this order."""
    s.start()
    s.answer_box(caption, "Return")
    ended = s.wait_exit()
    if ended != code:
        raise Failure("exit code %d, not %d" % (ended, code))
    log, at = s.log(), 0
    for record in records:
        found = log.find(record, at)
        if found < 0:
            raise Failure("the log lacks %r after position %d: %s" % (record, at, log))
        at = found + len(record)


def scenario_missing_halmond(s):
    os.remove(s.path("Halmond.so"))
    ends_with_box(s, "Quibrel", 1, [".\\MainWindow line 294: Library routines can't be initialized",
                                    ".\\Application line 389: Unknown error occured"])


def scenario_missing_language(s):
    os.remove(s.path("localization/English.loc"))
    ends_with_box(s, "Quibrel Error", 1, [".\\Application line 256: Localization loading error occured"])


REPAIR_BOX = "Quibrel: knowledge store damaged"


def press_in(wid, key):
    """Presses `key` in the window. A key that closes the window on its press (Escape) leaves the
    release without a window, which xdotool reports as an error."""
    run("xdotool", "windowactivate", "--sync", wid, check=False)
    run("xdotool", "windowfocus", "--sync", wid, check=False)
    time.sleep(0.3)
    run("xdotool", "key", "--window", wid, key, check=False)


def next_box(s, caption, after):
    """The box with this caption that is not the window `after` (a box of the same caption that is
    closing)."""
    return wait_for("the box " + caption,
                    lambda: [w for w in s.windows("^" + posix_escape(caption)) if w[0] != after])[0]


def scenario_unreadable_store(s):
    shutil.rmtree(s.path("knowledge/units"))
    s.start()
    # Declining the repair ends the program as before, and changes nothing.
    offer = s.wait_box(REPAIR_BOX)[0]
    press_in(offer, "Escape")
    press_in(next_box(s, "Quibrel", offer)[0], "Return")
    code = s.wait_exit()
    if code != 1:
        raise Failure("exit code %d, not 1" % code)
    if ".\\Application line 389: Unknown error occured" not in s.log():
        raise Failure("the log lacks the top-level record: " + s.log())
    if os.path.exists(s.path("backups")) or os.path.exists(s.path("knowledge/units")):
        raise Failure("a declined repair changed the store")


def scenario_repaired_store(s):
    s.store("import", s.path("samples/world_capitals.knw"))
    with open(s.path("knowledge/trees/fsclsize"), "r+b") as f:
        f.truncate(0)  # as a full disk leaves it: the store no longer mounts
    s.start()
    offer = s.wait_box(REPAIR_BOX)[0]
    s.shot("repair offer")
    press_in(offer, "Return")  # Yes, the default
    summary = next_box(s, REPAIR_BOX, offer)[0]
    s.shot("repair summary")
    press_in(summary, "Return")
    s.wait_icon()
    s.store("check")  # exits 1, and so fails the scenario, when the store is still damaged
    if "World capitals" not in s.store("trees"):
        raise Failure("the repaired store lost its tree")
    copies = sorted(os.listdir(s.path("backups")))
    if len(copies) != 2 or not copies[0].startswith("knowledge-2") or \
            not copies[1].startswith("knowledge-before-repair-"):
        raise Failure("expected the copy before the repair and the start-up copy: %s" % copies)
    s.menu(*MENU_EXIT)
    code = s.wait_exit()
    if code != 0:
        raise Failure("exit code %d" % code)


def drop_setting(s, name):
    """Takes the setting `name` and its value out of the settings file."""
    with open(s.path("Quibrel.cini"), "rb") as f:
        lines = f.read().split(b"\n")
    at = [i for i, l in enumerate(lines) if l.strip() == name.encode()][0]
    del lines[at:at + 2]
    with open(s.path("Quibrel.cini"), "wb") as f:
        f.write(b"\n".join(lines))


def scenario_error_while_running(s):
    """An error once the tray is up still shows the crash box before the program ends."""
    drop_setting(s, "Timeout")
    s.start()
    s.wait_icon()
    s.menu(*MENU_PERIOD_5_MIN)
    # The icon goes with the trainer's windows; the box is what is left.
    wait_for("the icon to go", lambda: s.tray_icon() is None)
    s.wait_box("Quibrel")
    if s.trainer.poll() is not None:
        raise Failure("the trainer ended before its box was answered")
    s.shot("crash box")
    s.answer_box("Quibrel", "Return")
    if s.wait_exit() != 1:
        raise Failure("exit code not 1")
    log = s.log()
    settings = log.find("SIniFileClass")
    unknown = log.find(".\\Application line 389: Unknown error occured")
    if settings < 0 or unknown < settings:
        raise Failure("the log lacks its two records: " + log)


def press_on(window_id, key):
    """Presses `key` in a window that may close on the press: the release then finds no window,
    which xdotool reports as an error; whether it closed is for the caller to check."""
    run("xdotool", "windowactivate", "--sync", window_id, check=False)
    run("xdotool", "windowfocus", "--sync", window_id, check=False)
    time.sleep(0.3)
    run("xdotool", "key", "--window", window_id, key, check=False)


def scenario_escape_boxes(s):
    """Escape answers a question box No, closing it once: the trainer runs on, quietly."""
    s.start()
    s.wait_icon()
    s.click_icon(1)
    s.click_in(s.wait_page_window(), *MANAGER_START)
    press_on(s.wait_box("Start studying")[0], "Escape")
    wait_for("the box to close", lambda: not s.windows("^Start studying"))
    time.sleep(1)
    if s.page_window() is None:
        raise Failure("the Knowledge Manager closed on Escape")
    if s.trainer.poll() is not None:
        raise Failure("Escape ended the trainer")


def no_web_processes(s, when):
    def children():
        out = run("ps", "-o", "pid=", "--ppid", str(s.trainer.pid), check=False).stdout
        return out.split()
    try:
        wait_for("the web processes to end", lambda: not children(), timeout=5)
    except Failure:
        raise Failure("web processes left after %s: %s" % (when, children()))


def scenario_stop_from_tray(s):
    """Stop Studying from the tray while a question is shown closes the question."""
    s.start()
    s.wait_icon()
    s.menu(*MENU_PERIOD_0)
    wait_for("Timeout 0 in the settings", lambda: s.setting("Timeout") == "0")
    s.click_icon(1)
    s.click_in(s.wait_page_window(), *MANAGER_START)
    s.answer_box("Start studying", "Return")
    wait_for("the question window", lambda: [w for w in [s.page_window()] if w and w[3] == 500])
    time.sleep(1)
    s.menu(*MENU_STOP_STUDYING)
    s.answer_box("Stop studying", "Return")
    s.wait_no_page_window()
    # Period 0 would bring the next question at once if studying had gone on.
    time.sleep(2)
    if s.page_window() is not None:
        raise Failure("a question window is still open after stopping")
    no_web_processes(s, "stopping with the question shown")

    # Between two questions five minutes apart no web engine waits: it starts shortly before the
    # next is due. Stopping then leaves nothing either.
    s.menu(*MENU_PERIOD_5_MIN)
    s.click_icon(1)
    s.click_in(s.wait_page_window(), *MANAGER_START)
    s.answer_box("Start studying", "Return")
    question = wait_for("the question window", lambda: [w for w in [s.page_window()] if w and w[3] == 500])[0]
    time.sleep(1)
    s.click_in(question, *QUESTION_KNEW_IT)
    s.answer_box("I knew it", "Return")
    s.wait_no_page_window()
    no_web_processes(s, "a question closed at a 5-minute period")
    s.menu(*MENU_STOP_STUDYING)
    s.answer_box("Stop studying", "Return")
    no_web_processes(s, "stopping between two questions")
    s.menu(*MENU_EXIT)
    if s.wait_exit() != 0:
        raise Failure("exit code")


def scenario_view_gone(s):
    """A view process that dies or stops answering closes its window with one log record; the
    trainer goes on and the next window gets a new view. So does one started for a click that the
    pointer resting on the icon foretold, which goes again when no click comes."""
    s.env["QUIBREL_VIEW_PROCESS"] = "1"
    s.start()
    s.wait_icon()

    def view():
        out = run("ps", "-o", "pid=,comm=", "--ppid", str(s.trainer.pid), check=False).stdout
        found = [int(line.split()[0]) for line in out.splitlines() if line.split()[1:] == ["QuibrelView"]]
        return found[0] if found else None

    for signal_name, what, patience in (("KILL", "was ended by signal 9", 10), ("STOP", "does not answer", 30)):
        s.click_icon(1)
        s.wait_page_window()
        pid = wait_for("the view process", view)
        run("kill", "-" + signal_name, str(pid))
        wait_for("the window to close", lambda: s.page_window() is None, timeout=patience)
        if s.trainer.poll() is not None:
            raise Failure("the trainer ended with its view (%s)" % signal_name)
        records = s.log().count("View process")
        if records != 1 or what not in s.log():
            raise Failure("expected one record '%s' in the log: %s" % (what, s.log()))
        no_web_processes(s, "the view process went (%s)" % signal_name)
        with open(s.path("errorlog.txt"), "w"):
            pass

    # A new view for the next window, which closes as usual and leaves nothing behind.
    s.click_icon(1)
    s.click_in(s.wait_page_window(), 0.968, 0.043)  # the page's close button
    s.wait_no_page_window()
    no_web_processes(s, "the window closed")
    if records_besides_lock_probe(s.log()):
        raise Failure("a record for a window that closed as usual: " + s.log())

    # The pointer resting on the icon starts a view ahead of a click. One that dies meanwhile is
    # replaced by the click's window; one that no click follows goes again on its own.
    def rest_on_icon():
        _, x, y, w, h = s.wait_icon()
        run("xdotool", "mousemove", "--sync", str(x + w // 2 - 2), str(y + h // 2))
        run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2))
        return wait_for("a view started by the resting pointer", view)
    run("kill", "-KILL", str(rest_on_icon()))
    time.sleep(0.5)
    s.click_icon(1)
    s.click_in(s.wait_page_window(), 0.968, 0.043)
    s.wait_no_page_window()
    no_web_processes(s, "the window after a view that died before it closed")
    rest_on_icon()
    run("xdotool", "mousemove", "--sync", "5", "700")
    wait_for("the unused view to go", lambda: view() is None, timeout=20)
    s.menu(*MENU_EXIT)
    if s.wait_exit() != 0:
        raise Failure("exit code")


def set_setting(s, name, value):
    """Sets `name` in the copied program folder's settings, before the trainer starts."""
    with open(s.path("Quibrel.cini"), "rb") as f:
        data = f.read().decode("latin-1")
    data = re.sub(re.escape(name) + r"(\r?\n)[^\r\n]*", lambda m: name + m.group(1) + value, data, count=1)
    with open(s.path("Quibrel.cini"), "wb") as f:
        f.write(data.encode("latin-1"))


def scenario_sync_folder(s):
    """The trainer and another computer (a second program folder merged from the command line)
    share one folder: the trainer sends its tree at start and takes in the other's at once."""
    shared = os.path.join(s.root, "shared")
    other = os.path.join(s.root, "other")
    os.makedirs(shared)
    shutil.copytree(s.folder, other, symlinks=True)
    s.store("import", s.path("samples/world_capitals.knw"))
    set_setting(s, "Sync folder", shared)
    s.start()
    s.wait_icon()
    wait_for("the trainer's journal", lambda: [n for n in os.listdir(shared) if n.endswith(".journal")])

    def other_store(*args):
        return run(os.path.join(other, "quibrel-store"), "--folder", other, *args).stdout
    other_store("sync", shared)
    if "World capitals" not in other_store("trees"):
        raise Failure("the trainer's tree did not reach the other computer")

    # The other computer's new tree arrives through the folder's notice, without a poll.
    table = os.path.join(s.root, "Rivers.tsv")
    with open(table, "w") as f:
        f.write("Danube\tVienna\nSeine\tParis\n")
    other_store("import", table)
    other_store("sync", shared)
    wait_for("the other computer's tree in the trainer", lambda: "Rivers" in s.store("trees"))
    if "(this computer)" not in other_store("sync", shared):
        raise Failure("the other computer lost its own id")
    log = s.log()
    if "TrainerSync" in log or "SyncEngine" in log:
        raise Failure("a clean sync left records in the log:\n" + log)


def main():
    dist, name = sys.argv[1], sys.argv[2]
    scenario = globals().get("scenario_" + name)
    if not scenario:
        print("unknown scenario " + name)
        return 2
    session = Session(dist)
    try:
        if name in ("tray", "teach", "escape_boxes", "stop_from_tray"):
            session.store("import", session.path("samples/world_capitals.knw"))
        scenario(session)
        warnings = session.output_warnings()
        if warnings:
            raise Failure("the trainer's output holds warnings:\n" + "\n".join(warnings))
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
