#!/usr/bin/env python3
"""Times and weighs the real trainer on a virtual display (run through bench-trainer.sh).

With a store of 100,000 units in 10 trees it measures, on both tray paths (an XEmbed tray, and a
StatusNotifierItem watcher on the session bus): start to tray icon up (target < 0.5 s), resident
memory of all the trainer's processes while only the icon is shown (target < 40 MB), and the
wake-ups of an idle trainer (target at most 0.2 a second). Then web processes left after the
browser window has closed (target 0), and the time from starting to teach until the first
question is on screen (target < 1 s).
"""

import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "trainer"))
import sni_host  # noqa: E402
import trainer_e2e as e2e  # noqa: E402

TREES = 10
UNITS_PER_TREE = 10000
STARTS = 5
IDLE_SECONDS = 20


def text(value):
    data = value.encode("utf-16-le")
    return struct.pack("<I", len(data) // 2) + data


def write_tree(path, number):
    with open(path, "wb") as f:
        f.write(text("Bench tree %d" % number) + text("Generated for the benchmark"))
        f.write(struct.pack("<dii", 100.0, 3, 15) + struct.pack("<I", UNITS_PER_TREE))
        for unit in range(UNITS_PER_TREE):
            f.write(text("Question %d of tree %d?" % (unit, number)))
            f.write(text("The answer to question %d, with a little more text." % unit))
            f.write(struct.pack("<i", 3))


def descendants(pid):
    found, frontier = [pid], [pid]
    while frontier:
        parent = frontier.pop()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == parent:
                found.append(int(entry))
                frontier.append(int(entry))
    return found


def rss_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def wakeups(pids):
    """Context switches of every thread of these processes so far: each is the thread waking."""
    total = 0
    for pid in pids:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                    for line in f:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            total += int(line.split()[1])
            except OSError:
                pass
    return total


def measure_path(session, name, icon_up, results):
    """Start to icon, memory with only the icon, and idle wake-ups on one tray path."""
    starts = []
    for _ in range(STARTS):
        t = time.time()
        session.start()
        up = icon_up(t)
        starts.append(up - t)
        time.sleep(1.5)
        pids = descendants(session.trainer.pid)
        memory = sum(rss_kb(p) for p in pids) / 1024.0
        session.trainer.terminate()
        session.wait_exit()
    results.append(("%s: start to tray icon up (median of %d)" % (name, STARTS), statistics.median(starts), "s", 0.5))
    results.append(("%s: resident memory, tray icon only" % name, memory, "MB", 40))

    session.start()
    icon_up(time.time())
    time.sleep(5)  # past the start and the notification area check
    pids = descendants(session.trainer.pid)
    before = wakeups(pids)
    time.sleep(IDLE_SECONDS)
    rate = (wakeups(pids) - before) / float(IDLE_SECONDS)
    session.trainer.terminate()
    session.wait_exit()
    results.append(("%s: idle wake-ups per second" % name, rate, "/s", 0.2))


def main():
    dist = sys.argv[1]
    results = []
    stopped = None
    session = e2e.Session(dist)
    try:
        work = tempfile.mkdtemp(prefix="quibrel-bench-")
        t = time.time()
        for n in range(TREES):
            path = os.path.join(work, "tree%d.knw" % n)
            write_tree(path, n)
            session.store("import", path)
        print("store of %d units in %d trees prepared in %.1f s" % (TREES * UNITS_PER_TREE, TREES, time.time() - t))

        def embedded(_):
            while not session.tray_icon():
                time.sleep(0.005)
            return time.time()
        measure_path(session, "XEmbed", embedded, results)

        # A watcher on the bus: the trainer takes the StatusNotifierItem path.
        watcher = sni_host.Watcher()

        def item_registered(since):
            e2e.wait_for("the item", lambda: any(i[0] > since for i in watcher.items))
            return min(i[0] for i in watcher.items if i[0] > since)
        measure_path(session, "StatusNotifierItem", item_registered, results)
        watcher.stop()
        time.sleep(0.5)

        session.start()
        session.wait_icon()
        session.menu(*e2e.MENU_PERIOD_0)
        e2e.wait_for("period 0", lambda: session.setting("Timeout") == "0")

        session.click_icon(1)
        window = session.wait_page_window()
        session.click_in(window, 0.968, 0.043)  # the page's close button
        session.wait_no_page_window()
        time.sleep(2)
        left = [p for p in descendants(session.trainer.pid) if p != session.trainer.pid]
        results.append(("web processes left after the window closed", len(left), "", 0))

        session.click_icon(1)
        session.click_in(session.wait_page_window(), *e2e.MANAGER_START)
        box = session.wait_box("Start studying")
        subprocess.run(["xdotool", "windowfocus", "--sync", box[0]], capture_output=True)
        time.sleep(0.3)
        t = time.time()
        subprocess.run(["xdotool", "key", "Return"], capture_output=True)
        e2e.wait_for("the question", lambda: [w for w in [session.page_window()] if w and w[3] == 500])
        results.append(("first question on screen after starting", time.time() - t, "s", 1.0))
    except e2e.Failure as failure:
        # What was measured so far is still reported.
        stopped = str(failure)
    finally:
        session.close()

    failed = False
    for name, value, unit, limit in results:
        ok = value <= limit if limit else value == 0
        failed |= not ok
        print("%-56s %8.2f %-3s (target %s %s) %s" % (name, value, unit, "<=" if limit else "=", limit, "ok" if ok else "MISSED"))
    if stopped:
        print("FAILED before the end: " + stopped)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
