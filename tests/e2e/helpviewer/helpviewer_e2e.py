#!/usr/bin/env python3
"""End-to-end checks of the help viewer on a real X display (run under xvfb-run and
dbus-run-session). The viewer reports what it shows to the file named by QUIBREL_HELP_TRACE;
xdotool plays the user.

usage: helpviewer_e2e.py PAGRINBROWSER FIXTURE_FOLDER
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

VIEWER, FIXTURE = sys.argv[1], sys.argv[2]
ROW_TOP, ROW_HEIGHT = 40, 50          # fixture layout: heading, then one 50-pixel link per row
ROWS = {"0007": 0, "0009": 1, "0005": 2, "0099": 3, "0000": 4, "web": 5}
failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30).stdout.strip()


class Viewer:
    def __init__(self, folder, arguments, env=None):
        self.folder = folder
        self.trace = os.path.join(folder, "trace.txt")
        environment = dict(os.environ, QUIBREL_HELP_TRACE=self.trace, **(env or {}))
        self.process = subprocess.Popen([os.path.join(folder, "PagrinBrowser"), *arguments], env=environment)

    def lines(self):
        try:
            with open(self.trace) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_for(self, predicate, what, seconds=20):
        deadline = time.time() + seconds
        while time.time() < deadline:
            if predicate(self.lines()):
                return True
            time.sleep(0.1)
        check(False, what + " (trace: %s)" % self.lines()[-5:])
        return False

    def layout(self):
        self.wait_for(lambda ls: any(l.startswith("layout ") for l in ls), "window laid out")
        line = [l for l in self.lines() if l.startswith("layout ")][-1]
        return {k: tuple(int(v) for v in xy.split(",")) for k, xy in (p.split("=") for p in line.split()[1:])}

    def state(self):
        states = [l for l in self.lines() if l.startswith("state ")]
        return states[-1] if states else ""

    def loads(self):
        return len([l for l in self.lines() if l.startswith("loaded ")])

    def window(self):
        return xdotool("search", "--sync", "--onlyvisible", "--name", "^Pagrin: ").splitlines()[0]

    def click(self, x, y):
        xdotool("mousemove", "--window", self.window(), str(x), str(y), "click", "1")

    def click_row(self, name):
        view = self.layout()["view"]
        self.click(view[0] + 100, view[1] + ROW_TOP + ROW_HEIGHT * ROWS[name] + ROW_HEIGHT // 2)

    def expect(self, state, what, loads=None):
        ok = self.wait_for(lambda ls: self.state() == state and (loads is None or self.loads() >= loads), what)
        if ok:
            check(True, what)

    def end(self, seconds=15):
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None


def clipboard():
    """The clipboard's text, or None when this Python has no way to read it."""
    try:
        import tkinter
    except ImportError:
        return None
    root = tkinter.Tk()
    root.withdraw()
    try:
        return root.clipboard_get()
    except tkinter.TclError:
        return ""
    finally:
        root.destroy()


def program_folder():
    folder = tempfile.mkdtemp(prefix="helpviewer-e2e-")
    shutil.copy(VIEWER, os.path.join(folder, "PagrinBrowser"))
    shutil.copytree(FIXTURE, os.path.join(folder, "help"))
    return folder


def navigation(folder):
    viewer = Viewer(folder, ["help/Help_English.htm", "NULL", "4", "700", "760"])
    viewer.expect("state history=4 position=0 back=0 next=0", "starts on topic 4, Back and Next disabled", loads=1)
    temp_page = os.path.join(folder, "help", "orveltemphelp.htm")
    check(os.path.exists(temp_page), "temporary page written next to the help file")
    check("Topic 4" in open(temp_page).read(), "temporary page holds topic 4")

    viewer.click_row("0007")
    viewer.expect("state history=4,7 position=1 back=1 next=0", "link to 0007 shows topic 7", loads=2)
    viewer.click_row("0009")
    viewer.expect("state history=4,7,9 position=2 back=1 next=0", "link to 0009 shows topic 9", loads=3)

    buttons = viewer.layout()
    viewer.click(*buttons["back"])
    viewer.expect("state history=4,7,9 position=1 back=1 next=1", "Back shows topic 7", loads=4)
    viewer.click(*buttons["back"])
    viewer.expect("state history=4,7,9 position=0 back=0 next=1", "Back again shows topic 4, Back disabled", loads=5)
    check("Topic 4" in open(temp_page).read(), "page is topic 4 again")
    viewer.click(*buttons["next"])
    viewer.expect("state history=4,7,9 position=1 back=1 next=1", "Next shows topic 7", loads=6)

    # The browser's own keys neither go back nor reload.
    view = buttons["view"]
    viewer.click(view[0] + 400, view[1] + 500)
    loads = viewer.loads()
    xdotool("windowfocus", "--sync", viewer.window())
    for key in ["BackSpace", "F5", "alt+Left", "ctrl+r"]:
        xdotool("key", key)
    time.sleep(1.5)
    check(viewer.loads() == loads and viewer.state() == "state history=4,7,9 position=1 back=1 next=1",
          "BackSpace, F5, Alt+Left and Ctrl+R change nothing")

    # Ctrl+C copies the selection (a double-click selects the heading's first word).
    xdotool("mousemove", "--window", viewer.window(), str(view[0] + 25), str(view[1] + 20), "click", "--repeat", "2", "1")
    time.sleep(0.5)
    xdotool("key", "ctrl+c")
    time.sleep(0.5)
    copied = clipboard()
    if copied is None:
        print("skip Ctrl+C check: no clipboard reader here", flush=True)
    else:
        check(copied.strip() == "Topic", "Ctrl+C copies the selected text (got %r)" % copied)

    # A topic beyond the file's last one: an "Error" box, and page and history stay.
    viewer.click_row("0099")
    box = xdotool("search", "--sync", "--onlyvisible", "--name", "^Error$")
    check(box != "", "out-of-range link shows the Error box")
    check("error Index 99 was not found" in viewer.lines(), "the box says Index 99 was not found")
    if box:
        xdotool("windowfocus", "--sync", box.splitlines()[0])
        xdotool("key", "--window", box.splitlines()[0], "Return")
    time.sleep(1)
    check(viewer.loads() == loads and viewer.state() == "state history=4,7,9 position=1 back=1 next=1",
          "page and history unchanged after the error")
    log = open(os.path.join(folder, "errorlog.txt"), "rb").read()
    check(b"Index 99 was not found\r\n\r\n" in log, "the error is in the viewer's error log")

    # Content from the middle drops the topics ahead.
    viewer.click(*buttons["content"])
    viewer.expect("state history=4,7,0 position=2 back=1 next=0", "Content records topic 0", loads=loads + 1)

    # File > Exit closes the window and deletes the temporary page.
    viewer.click(*buttons["file"])
    time.sleep(0.5)
    xdotool("key", "Up", "Return")
    code = viewer.end()
    check(code == 0, "Exit ends the viewer with code 0 (got %s)" % code)
    check(not os.path.exists(temp_page), "Exit deletes the temporary page")


def web_link(folder):
    # A desktop whose default web browser only writes down what it was asked to open.
    data = os.path.join(folder, "xdg")
    os.makedirs(os.path.join(data, "applications"))
    opened = os.path.join(folder, "opened.txt")
    browser = os.path.join(folder, "fake-browser")
    with open(browser, "w") as f:
        f.write("#!/bin/sh\necho \"$1\" >> %s\n" % opened)
    os.chmod(browser, 0o755)
    with open(os.path.join(data, "applications", "fake-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Fake\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % browser)
    for where in (data, os.path.join(data, "applications")):
        with open(os.path.join(where, "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n")
    env = {"XDG_DATA_HOME": data, "XDG_CONFIG_HOME": data}
    viewer = Viewer(folder, ["help/Help_English.htm NULL 2 700 760"], env)
    viewer.expect("state history=2 position=0 back=0 next=0", "one-argument command line starts on topic 2", loads=1)
    viewer.click_row("web")
    viewer.wait_for(lambda ls: os.path.exists(opened), "web link reaches the default browser")
    time.sleep(0.5)
    if os.path.exists(opened):
        check(open(opened).read().strip() == "http://example.invalid/page", "the browser got the link's address")
    check(viewer.loads() == 1 and viewer.state() == "state history=2 position=0 back=0 next=0",
          "the viewer stays on its topic")
    viewer.process.terminate()
    check(viewer.end() == 0, "a terminated viewer ends cleanly")
    check(not os.path.exists(os.path.join(folder, "help", "orveltemphelp.htm")),
          "the temporary page is deleted on termination too")


def too_few_tokens(folder):
    for arguments in ([], ["help/Help_English.htm", "NULL", "4", "800"]):
        started = time.time()
        process = subprocess.run([os.path.join(folder, "PagrinBrowser"), *arguments], timeout=20)
        check(process.returncode == 0 and time.time() - started < 10,
              "%d tokens: ends at once with code 0" % len(arguments))
    check(not os.path.exists(os.path.join(folder, "errorlog.txt")), "and logs nothing")


def missing_help(folder):
    viewer = Viewer(folder, ["missing/Help_English.htm", "NULL", "0", "700", "760"])
    box = xdotool("search", "--sync", "--onlyvisible", "--name", "^Error$")
    check(box != "", "a missing help file shows the Error box")
    expected = "error File %s/missing/Help_English.htm was not found" % folder
    check(expected in viewer.lines(), "the box names the missing file")
    if box:
        xdotool("windowfocus", "--sync", box.splitlines()[0])
        xdotool("key", "--window", box.splitlines()[0], "Return")
    viewer.wait_for(lambda ls: any(l.startswith("layout ") for l in ls), "the window still opens")
    check(viewer.state() == "state history= position=0 back=0 next=0", "empty window, no history")
    viewer.process.terminate()
    check(viewer.end() == 0, "the empty viewer closes")


def start_topic_out_of_range(folder):
    viewer = Viewer(folder, ["help/Help_English.htm", "NULL", "0042", "700", "760"])
    box = xdotool("search", "--sync", "--onlyvisible", "--name", "^Error$")
    check("error Index 42 was not found" in viewer.lines(), "an unknown start topic shows the Error box")
    if box:
        xdotool("windowfocus", "--sync", box.splitlines()[0])
        xdotool("key", "--window", box.splitlines()[0], "Return")
    buttons = viewer.layout()
    check(viewer.loads() == 0 and viewer.state() == "state history= position=0 back=0 next=0",
          "the window stays open without a page")
    viewer.click(*buttons["content"])
    viewer.expect("state history=0 position=0 back=0 next=0", "Content then starts the history at topic 0", loads=1)
    viewer.process.terminate()
    check(viewer.end() == 0, "the viewer closes")


def main():
    for scenario in (too_few_tokens, navigation, web_link, missing_help, start_topic_out_of_range):
        folder = program_folder()
        print("--- " + scenario.__name__, flush=True)
        try:
            scenario(folder)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
