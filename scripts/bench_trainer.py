#!/usr/bin/env python3
"""Times and weighs the real trainer on a virtual display (run through bench-trainer.sh).

With a store of 100,000 units in 10 trees it measures, on both tray paths (an XEmbed tray, and a
StatusNotifierItem watcher on the session bus): start to tray icon up (target < 0.5 s), resident
memory of all the trainer's processes while only the icon is shown (target < 40 MB), and the
wake-ups of an idle trainer (target at most 0.2 a second). Then the memory of the trainer and all
its processes 2 s after its first browser window has closed (target < 40 MB), web processes left
after the browser window has closed (target 0), the time from starting to teach until the first
question is on screen (target < 1 s), how much later a key pressed at a question's first paint
takes effect than on a settled question (target 0.1 s), and the wake-ups of a trainer whose
questions "Ask me later" holds back (target at most 1 a second).

The page rows time pages as painted, not only mapped: the window's pixels are sampled until they
hold the page's drawing. Each is the median of 5 beside its goal and beside a floor measured in the
same run, a blank web page opened in a window the same way (bench/gtk/blank_page_window): tray
click to the Knowledge Manager, one due question to the next, and the tree editing page of 10,000
and of 100,000 units until every process is idle, with the memory of all of them then, resident and
proportional (the resident sizes count a library's pages once per process mapping them). Clicks are
timed from the click itself: the pointer is moved there first.

The studying rows time what the user sees of a session: Start studying to the first question
painted, a due question painted from the moment it fell due at a 15-second and a long period
(each run a fresh trainer, the two periods taking turns), the memory of all processes between two
questions at the long period, 2 s after Stop studying above the icon alone of the same trainer,
and what 200 questions in a row add; the memory rows also print each process's share. The manager is timed
cold (clicked the moment the pointer reaches the icon) and after the pointer rested on the icon.

    bench_trainer.py DIST [BLANK_PAGE_PROGRAM] (QUIBREL_BENCH_ONLY=pages skips the tray rows;
    QUIBREL_BENCH_ONLY=study measures the floor and the studying rows only;
    QUIBREL_BENCH_ONLY=manager the floor and the manager's rows, on both tray paths;
    QUIBREL_BENCH_ONLY=memory measures the memory after a window only;
    QUIBREL_BENCH_ONLY=sync the XEmbed tray rows without and with a sync folder set;
    QUIBREL_BENCH_LONG_PERIOD=S the "long" period in seconds, 40 unless told: any period longer
    than the warm-up takes the 5-minute period's path (the view let go when a question closes,
    started again a few seconds before the next), so the row is measured in minutes, not in half
    an hour; QUIBREL_BENCH_LONG_PERIOD=300 times the 5-minute period itself)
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
PAGE_RUNS = 5
LARGE_TREE_UNITS = 100000
# A page run that takes longer than this is not repeated: one such figure says enough.
SLOW_RUN = 20.0
# A period longer than the trainer's warm-up (5 s) is a long one: between two questions no view
# runs. How long it is changes only how long the row takes.
LONG_PERIOD = int(os.environ.get("QUIBREL_BENCH_LONG_PERIOD", 40))
ONLY = os.environ.get("QUIBREL_BENCH_ONLY")


def text(value):
    data = value.encode("utf-16-le")
    return struct.pack("<I", len(data) // 2) + data


def write_tree(path, number, units=UNITS_PER_TREE):
    with open(path, "wb") as f:
        f.write(text("Bench tree %d" % number) + text("Generated for the benchmark"))
        f.write(struct.pack("<dii", 100.0, 3, 15) + struct.pack("<I", units))
        for unit in range(units):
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


def proc_kb(pid, name, field):
    """A kB figure of /proc/PID/NAME; 0 for a process that has gone."""
    try:
        with open("/proc/%d/%s" % (pid, name)) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_kb(pid):
    return proc_kb(pid, "status", "VmRSS")


def pss_kb(pid):
    """The process's proportional share: shared pages divided among the processes mapping them,
    so the sum over processes counts each page once (unlike the resident sizes)."""
    return proc_kb(pid, "smaps_rollup", "Pss")


def memory_mb(pids):
    """(resident MB, proportional MB) of all of `pids`."""
    return sum(rss_kb(p) for p in pids) / 1024.0, sum(pss_kb(p) for p in pids) / 1024.0


def wakeups(pids):
    """Context switches of every thread of these processes so far, by (process, thread): each
    is the thread waking."""
    counts = {}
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
                            counts[(pid, task)] = counts.get((pid, task), 0) + int(line.split()[1])
            except OSError:
                pass
    return counts


def wakeup_rate(root, seconds):
    """Wake-ups a second of the process tree of `root` over `seconds`. A thread or process that
    ends meanwhile takes its count with it; one that starts counts from its start."""
    before = wakeups(descendants(root))
    time.sleep(seconds)
    after = wakeups(descendants(root))
    return sum(count - before.get(task, 0) for task, count in after.items()) / float(seconds)


def measure_closed_memory(session, results):
    """Resident memory of the trainer and all its processes 2 s after its first window closed."""
    memory = []
    for _ in range(STARTS):
        session.start()
        session.wait_icon()
        time.sleep(1.0)
        session.click_icon(1)
        window = session.wait_page_window()
        wait_painted(lambda: session.page_window(), time.time())
        time.sleep(1.0)
        session.click_in(window, 0.968, 0.043)  # the page's close button
        session.wait_no_page_window()
        time.sleep(2)
        memory.append(sum(rss_kb(p) for p in descendants(session.trainer.pid)) / 1024.0)
        session.trainer.terminate()
        session.wait_exit()
    results.append(("memory 2 s after the first window closed (median of %d)" % STARTS,
                    statistics.median(memory), "MB", 40))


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
    rate = wakeup_rate(session.trainer.pid, IDLE_SECONDS)
    session.trainer.terminate()
    session.wait_exit()
    results.append(("%s: idle wake-ups per second" % name, rate, "/s", 0.2))


def measure_syncing(session, work, dist, icon_up, results):
    """The same rows with a sync folder set that another computer's journal already shares: what
    sync costs while nothing changes (its file watch, no timer)."""
    shared = os.path.join(work, "shared")
    other = e2e.Session(dist, tray=False)
    try:
        os.makedirs(shared, exist_ok=True)
        other.store("import", os.path.join(work, "tree0.knw"))
        other.store("sync", shared)
    finally:
        other.close()
    e2e.set_setting(session, "Sync folder", shared)
    try:
        measure_path(session, "XEmbed, syncing", icon_up, results)
    finally:
        e2e.set_setting(session, "Sync folder", "")


_gdk = None


def colours(window_id):
    """How many colours a coarse grid over the window shows: 1 for a window not drawn yet."""
    global _gdk
    if _gdk is None:
        import gi
        gi.require_version("Gdk", "3.0")
        gi.require_version("GdkX11", "3.0")
        from gi.repository import Gdk, GdkX11
        Gdk.init([])
        _gdk = (Gdk, GdkX11, GdkX11.X11Display.get_default())
    Gdk, GdkX11, display = _gdk
    try:
        window = GdkX11.X11Window.foreign_new_for_display(display, int(window_id))
        width, height = window.get_width(), window.get_height()
        pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, width, height) if window else None
    except Exception:  # the window went away meanwhile
        return 0
    if pixbuf is None:
        return 0
    data, stride, channels = pixbuf.get_pixels(), pixbuf.get_rowstride(), pixbuf.get_n_channels()
    seen = set()
    for y in range(0, pixbuf.get_height(), 7):
        row = y * stride
        for x in range(0, pixbuf.get_width(), 5):
            i = row + x * channels
            seen.add(bytes(data[i:i + 3]))
    return len(seen)


def wait_painted(find, since, timeout=60.0):
    """(mapped, painted) seconds after `since`: the window `find` returns, then drawn on."""
    mapped = None
    deadline = time.time() + timeout
    while time.time() < deadline:
        window = find()
        if window:
            if mapped is None:
                mapped = time.time() - since
            if colours(window[0]) >= 4:
                return mapped, time.time() - since
        time.sleep(0.01)
    raise e2e.Failure("timed out waiting for a painted window (%s)" % ("mapped" if mapped else "never mapped"))


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except OSError:
            pass
    return total


def wait_idle(root, since, quiet=0.3, timeout=400.0):
    """Seconds after `since` until the process tree of `root` last used the processor, once it
    has used none for `quiet` seconds; and (resident MB, proportional MB) of all of it then."""
    last_busy = time.time()
    ticks = cpu_ticks(descendants(root))
    while time.time() - last_busy < quiet:
        if time.time() - since > timeout:
            raise e2e.Failure("the trainer never went idle")
        time.sleep(0.05)
        now = cpu_ticks(descendants(root))
        if now != ticks:
            ticks, last_busy = now, time.time()
    return last_busy - since, memory_mb(descendants(root))


def median_runs(run):
    values = []
    for _ in range(PAGE_RUNS):
        values.append(run())
        if values[-1] > SLOW_RUN:
            break
    return statistics.median(values)


def measure_floor(program):
    """A blank page opened in a window, the floor of the page rows: painted after (s), the
    resident and proportional MB of its processes then, and the processor seconds they used."""
    blank = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    session_like = e2e.Session.__new__(e2e.Session)

    def window():
        found = e2e.Session.windows(session_like, "^Blank page$")
        return found[0] if found else None

    memory, cpu = [], []

    def once():
        ticks = cpu_ticks(descendants(blank.pid))
        t = time.time()
        blank.stdin.write(b"open\n")
        blank.stdin.flush()
        painted = wait_painted(window, t)[1]
        cpu.append((cpu_ticks(descendants(blank.pid)) - ticks) / float(os.sysconf("SC_CLK_TCK")))
        time.sleep(1.0)
        memory.append(memory_mb(descendants(blank.pid)))
        blank.stdin.write(b"close\n")
        blank.stdin.flush()
        e2e.wait_for("the blank window to close", lambda: window() is None)
        time.sleep(0.5)
        return painted
    try:
        return (median_runs(once), statistics.median(m[0] for m in memory),
                statistics.median(m[1] for m in memory), statistics.median(cpu))
    finally:
        blank.stdin.close()
        blank.wait(timeout=10)


def open_manager(session, rest=0.0, cpu=None):
    """(mapped, painted) seconds after the click on the icon. The pointer is on the icon before
    the clock starts: finding the icon and moving there is the test driver's time, not the
    trainer's. With `rest`, the pointer rests that long on the icon before the click, as a user's
    does (the tray asks for the tooltip meanwhile)."""
    _, x, y, w, h = session.wait_icon()
    if rest:
        e2e.run("xdotool", "mousemove", "--sync", str(x + w // 2 - 3), str(y + h // 2))
        time.sleep(0.05)
    e2e.run("xdotool", "mousemove", "--sync", str(x + w // 2), str(y + h // 2))
    time.sleep(rest)
    ticks = cpu_ticks(descendants(session.trainer.pid))
    t = time.time()
    e2e.run("xdotool", "click", "1")
    timing = wait_painted(session.page_window, t)
    if cpu is not None:
        cpu.append(cpu_seconds(session, ticks))
    return timing


def cpu_seconds(session, since_ticks):
    """Processor seconds the trainer and its processes used since `since_ticks` (a process that
    ended meanwhile takes its share with it): beside the wall time on a loaded machine."""
    return (cpu_ticks(descendants(session.trainer.pid)) - since_ticks) / float(os.sysconf("SC_CLK_TCK"))


def pointer_away():
    e2e.run("xdotool", "mousemove", "--sync", "5", "700")


def close_page(session):
    session.click_in(session.page_window(), 0.968, 0.043)  # the page's close button
    session.wait_no_page_window()
    time.sleep(0.5)


def measure_manager(session, rows):
    """The manager opened by a click the moment the pointer reaches the icon (cold), and by one
    after the pointer rested on the icon for 1.5 s, interleaved."""
    mapped, cold, rested = [], [], []
    cpu = {0.0: [], 1.5: []}
    for _ in range(PAGE_RUNS):
        for rest, values in ((0.0, cold), (1.5, rested)):
            pointer_away()
            time.sleep(1.0)
            m, painted = open_manager(session, rest, cpu[rest])
            values.append(painted)
            if not rest:
                mapped.append(m)
            time.sleep(1.0)
            close_page(session)
    rows.append(("tray click to Knowledge Manager painted, cold", statistics.median(cold), None))
    rows.append(("  (its window mapped)", statistics.median(mapped), None))
    rows.append(("tray click to manager painted, pointer rested", statistics.median(rested), 0.3))
    rows.append(("  (processor s, click to painted: cold)", statistics.median(cpu[0.0]), None))
    rows.append(("  (processor s, click to painted: rested)", statistics.median(cpu[1.5]), None))


def measure_manager_item(folder, rows):
    """The manager opened from a StatusNotifierItem panel: activated at once (cold), and after the
    host read the tooltip to show it and the pointer rested 1.5 s, interleaved."""
    watcher = sni_host.Watcher()
    session = e2e.Session(folder, tray=False)
    try:
        session.start()
        e2e.wait_for("the item", lambda: watcher.items)
        host = sni_host.Host(watcher.items[-1][2])
        time.sleep(3.0)  # past the reads the registration prompts
        cold, rested = [], []
        cpu = {0.0: [], 1.5: []}
        for _ in range(PAGE_RUNS):
            for rest, values in ((0.0, cold), (1.5, rested)):
                pointer_away()
                time.sleep(1.0)
                if rest:
                    host.call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get", "(ss)",
                              (sni_host.ITEM, "ToolTip"))
                    time.sleep(rest)
                ticks = cpu_ticks(descendants(session.trainer.pid))
                t = time.time()
                host.item("Activate", 0, 0)
                values.append(wait_painted(session.page_window, t)[1])
                cpu[rest].append(cpu_seconds(session, ticks))
                time.sleep(1.0)
                close_page(session)
        rows.append(("StatusNotifierItem: activate to manager painted, cold", statistics.median(cold), None))
        rows.append(("StatusNotifierItem: manager painted, tooltip read first", statistics.median(rested), 0.3))
        rows.append(("  (processor s, activate to painted: cold)", statistics.median(cpu[0.0]), None))
        rows.append(("  (processor s, activate to painted: tooltip first)", statistics.median(cpu[1.5]), None))
    finally:
        session.close()
        watcher.stop()


def measure_editing(session, rows, name):
    memory = []

    def once():
        open_manager(session)
        time.sleep(1.0)
        e2e.wait_for("an idle manager", lambda: wait_idle(session.trainer.pid, time.time()))
        wid, x, y, w, h = session.page_window()
        fx, fy = e2e.MANAGER_EDIT
        e2e.run("xdotool", "mousemove", "--sync", str(int(x + fx * w)), str(int(y + fy * h)))
        t = time.time()
        e2e.run("xdotool", "click", "1")
        busy, mb = wait_idle(session.trainer.pid, t)
        memory.append(mb)
        close_page(session)
        return busy
    busy = median_runs(once)
    rows.append(("editing page of %s: busy until idle" % name, busy, 0.5))
    rows.append(("editing page of %s: MB of all processes" % name, statistics.median(m[0] for m in memory), 150))
    rows.append(("  (proportional MB of all processes)", statistics.median(m[1] for m in memory), None))


def question(session):
    # Among all the trainer's windows: the manager that started studying may still be going.
    return [w for w in session.windows("^Quibrel$") if w[3] == 500 and w[4] >= 200]


def settle():
    """Lets the trainer and its processes go quiet (and the machine's load pass)."""
    time.sleep(1.0)


def confirm_box(session, caption):
    """Return on the box of `caption` once it has the focus: the time of the key."""
    box = session.wait_box(caption)
    subprocess.run(["xdotool", "windowfocus", "--sync", box[0]], capture_output=True)
    time.sleep(0.3)
    t = time.time()
    subprocess.run(["xdotool", "key", "--window", box[0], "Return"], capture_output=True)
    return t


def answer_knew_it(session, window):
    """I knew it, confirmed: the time of the key that closes the question."""
    # Away first: each question appears where the last one was, and a move to where the pointer
    # already is leaves xdotool's --sync waiting for motion that never comes.
    pointer_away()
    session.click_in(window, *e2e.QUESTION_KNEW_IT)
    return confirm_box(session, "I knew it")


def stop_studying(session):
    session.menu(*e2e.MENU_STOP_STUDYING)
    session.answer_box("Stop studying", "Return")
    e2e.wait_for("no question", lambda: not question(session))


def start_studying(session):
    """Start in the manager and its box: the seconds from the box's Yes to the first question
    painted, and the question's window."""
    open_manager(session)
    session.click_in(session.page_window(), *e2e.MANAGER_START)
    t = confirm_box(session, "Start studying")
    painted = wait_painted(lambda: (question(session) or [None])[0], t)[1]
    return painted, question(session)[0]


def next_painted(session, last, since, timeout=60.0):
    """Seconds after `since` until a question window other than `last` is painted."""
    def found():
        window = question(session)
        return window[0] if window and window[0][0] != last else None
    return wait_painted(found, since, timeout)[1]


def tree_memory(session):
    return memory_mb(descendants(session.trainer.pid))


def measure_first_question(session, rows):
    """Start studying (5-minute period) to the first question painted; each run stops again."""
    session.menu(*e2e.MENU_PERIOD_5_MIN)
    e2e.wait_for("period 300", lambda: session.setting("Timeout") == "300")
    values = []
    for _ in range(PAGE_RUNS):
        pointer_away()
        settle()
        values.append(start_studying(session)[0])
        settle()
        stop_studying(session)
    rows.append(("Start studying to first question painted", statistics.median(values), 0.3))


def set_setting(session, name, value):
    """Writes one setting into the settings file of a trainer that is not running (a running
    one rewrites the file from its own copy)."""
    with open(session.path("Quibrel.cini"), "rb") as f:
        lines = f.read().split(b"\n")
    at = [i for i, l in enumerate(lines) if l.strip() == name.encode()]
    if at:
        lines[at[0] + 1] = str(value).encode()
    else:
        lines[-1:-1] = [name.encode(), str(value).encode()]
    with open(session.path("Quibrel.cini"), "wb") as f:
        f.write(b"\n".join(lines))


def restart(session, period):
    """The trainer started afresh with `period` in its settings: the MB of the icon alone."""
    if session.trainer and session.trainer.poll() is None:
        session.trainer.terminate()
        session.wait_exit()
    set_setting(session, "Timeout", period)
    session.start()
    session.wait_icon()
    time.sleep(1.5)
    return tree_memory(session)[0]


def process_memory(session):
    """One line per process of the trainer: name, resident and proportional MB."""
    parts = []
    for pid in descendants(session.trainer.pid):
        try:
            with open("/proc/%d/comm" % pid) as f:
                name = f.read().strip()
        except OSError:
            continue
        parts.append("%s %.1f/%.1f" % (name, rss_kb(pid) / 1024.0, pss_kb(pid) / 1024.0))
    return ", ".join(parts)


def due_run(session, period, figures):
    """One studying session at `period` in a fresh trainer: the second question painted after
    it fell due (the first one's answer plus the period); for a long period the memory between
    the two; and the memory 2 s after Stop studying beside the icon alone."""
    icon_only = restart(session, period)
    pointer_away()
    _, window = start_studying(session)
    settle()
    closed = answer_knew_it(session, window)
    e2e.wait_for("the question to close", lambda: not question(session))
    pointer_away()
    if period >= 20:
        # Halfway to the warm-up, once the closed question's processes have gone.
        time.sleep(min(30.0, (period - 5) / 2.0) - (time.time() - closed))
        figures.setdefault("between", []).append(tree_memory(session)[0])
        print("  between questions (MB resident/proportional): " + process_memory(session))
    painted = next_painted(session, window[0], closed, timeout=period + 60)
    figures.setdefault("late", []).append(painted - period)
    settle()
    stop_studying(session)
    time.sleep(2)
    figures.setdefault("stopped", []).append(tree_memory(session)[0] - icon_only)
    print("  2 s after Stop studying (MB resident/proportional): " + process_memory(session))


def measure_due(session, rows):
    """Due questions at 15 s and at the long period, interleaved, each in a fresh trainer."""
    short, long_ = {}, {}
    for _ in range(PAGE_RUNS):
        due_run(session, 15, short)
        due_run(session, LONG_PERIOD, long_)
    name = "%d s" % LONG_PERIOD if LONG_PERIOD < 60 else "%d min" % (LONG_PERIOD // 60)
    rows.append(("due question painted, 15 s period", statistics.median(short["late"]), 0.3))
    rows.append(("due question painted, %s (long) period" % name, statistics.median(long_["late"]), 0.3))
    rows.append(("MB between questions, %s (long) period" % name, statistics.median(long_["between"]), 40))
    rows.append(("MB 2 s after Stop studying, above the icon alone",
                 statistics.median(short["stopped"] + long_["stopped"]), 5))


def measure_growth(session, rows, questions=200):
    """Resident memory of all processes after `questions` answered questions (period 0, answers
    confirmed), beside that after the first few."""
    session.menu(*e2e.MENU_PERIOD_0)
    e2e.wait_for("period 0", lambda: session.setting("Timeout") == "0")
    pointer_away()
    _, window = start_studying(session)
    before = None
    for n in range(questions + 10):
        if n == 10:
            settle()
            before = tree_memory(session)[0]
            print("  after 10 questions (MB resident/proportional): " + process_memory(session))
        answer_knew_it(session, window)
        try:
            next_painted(session, window[0], time.time())
        except e2e.Failure as failure:
            session.shot("growth-%d" % n)
            raise e2e.Failure("question %d: %s" % (n, failure))
        window = question(session)[0]
        time.sleep(0.5)
    settle()
    after = tree_memory(session)[0]
    print("  after %d more (MB resident/proportional): %s" % (questions, process_memory(session)))
    rows.append(("MB added over %d questions" % questions, after - before, 5))
    stop_studying(session)


def measure_questions(session, rows):
    session.menu(*e2e.MENU_PERIOD_0)
    e2e.wait_for("period 0", lambda: session.setting("Timeout") == "0")
    open_manager(session)
    session.click_in(session.page_window(), *e2e.MANAGER_START)
    session.answer_box("Start studying", "Return")
    last = [e2e.wait_for("the first question", lambda: question(session))[0][0]]
    time.sleep(1.0)

    def once():
        closed = answer_knew_it(session, question(session)[0])
        painted = next_painted(session, last[0], closed)
        last[0] = question(session)[0][0]
        time.sleep(1.0)
        return painted
    painted = median_runs(once)
    rows.append(("a due question to the next painted (period 0)", painted, 0.3))
    stop_studying(session)


def key_to_box(session, window_id):
    """Presses 1 in the question and returns the seconds until its answer box maps."""
    t = time.time()
    e2e.press_now(window_id, "1")
    e2e.wait_for("the answer box", lambda: session.windows("^I knew it"), timeout=10)
    return time.time() - t


def answer_box_yes(session):
    box = session.wait_box("I knew it")
    subprocess.run(["xdotool", "windowfocus", "--sync", box[0]], capture_output=True)
    subprocess.run(["xdotool", "key", "Return"], capture_output=True)
    e2e.wait_for("the box to close", lambda: not session.windows("^I knew it"))


def next_question(session, last, painted=False):
    """The question window after `last`; with `painted`, once it shows any drawing."""
    deadline = time.time() + 60
    while time.time() < deadline:
        found = [w for w in question(session) if w[0] != last]
        if found and (not painted or colours(found[0][0]) >= 4):
            return found[0]
        time.sleep(0.005)
    raise e2e.Failure("no next question")


def measure_answerable(session, results):
    """A key pressed at the question's first paint, against the same key on a question that has
    long settled: both until the answer box maps. Studying with period 0, a question on screen."""
    first, settled = [], []
    last = session.page_window()[0]
    for _ in range(PAGE_RUNS):
        time.sleep(1.5)
        settled.append(key_to_box(session, last))
        answer_box_yes(session)
        last = next_question(session, last, painted=True)[0]
        first.append(key_to_box(session, last))
        answer_box_yes(session)
        last = next_question(session, last)[0]
    beyond = statistics.median(first) - statistics.median(settled)
    print("key to answer box: at first paint %.3f s, on a settled question %.3f s (medians of %d)"
          % (statistics.median(first), statistics.median(settled), PAGE_RUNS))
    results.append(("question answerable after first paint (key's delay)", max(beyond, 0.0), "s", 0.1))


def measure_paused(session, results):
    """Wake-ups of every process of the trainer while Ask me later holds the questions back
    (the question window just closed, its engine kept for the next)."""
    question = session.page_window()
    session.click_in(question, *e2e.QUESTION_ASK_LATER)
    session.wait_no_page_window()
    time.sleep(10)  # past the end of the closed page's web process
    rate = wakeup_rate(session.trainer.pid, IDLE_SECONDS)
    results.append(("wake-ups per second while paused (Ask me later)", rate, "/s", 1.0))


def measure_pages(dist, blank_program, work, results):
    rows = []
    floor = None
    try:
        floor = measure_floor(blank_program) if blank_program else None
        measure_page_rows(dist, work, rows)
    finally:
        report_pages(rows, floor, results)


def measure_study_rows(session, rows):
    """The studying rows: the first question, due questions at two periods, memory between
    questions, after stopping and over a long run."""
    time.sleep(1.5)
    rows.append(("  (MB with only the icon, this run)", tree_memory(session)[0], None))
    measure_first_question(session, rows)
    measure_due(session, rows)
    restart(session, 0)
    measure_growth(session, rows)


def measure_page_rows(dist, work, rows):
    session = e2e.Session(dist)
    try:
        for n in range(TREES):
            session.store("import", os.path.join(work, "tree%d.knw" % n))
        session.start()
        session.wait_icon()
        if ONLY == "study":
            measure_study_rows(session, rows)
            return
        measure_manager(session, rows)
        if ONLY == "manager":
            session.trainer.terminate()
            session.wait_exit()
            measure_manager_item(session.folder, rows)  # the same store
            return
        measure_editing(session, rows, "%d units" % UNITS_PER_TREE)
        measure_questions(session, rows)
        measure_study_rows(session, rows)
    finally:
        session.close()
    if ONLY in ("study", "manager"):
        return  # the rows of the large tree are neither
    large = e2e.Session(dist)
    try:
        path = os.path.join(work, "large.knw")
        write_tree(path, TREES, LARGE_TREE_UNITS)
        large.store("import", path)
        large.start()
        large.wait_icon()
        measure_editing(large, rows, "%d units" % LARGE_TREE_UNITS)
    finally:
        large.close()


def report_pages(rows, floor, results):
    """Each row beside its goal and the floor of the same run (a blank page: seconds to painted,
    resident MB, proportional MB, processor seconds)."""
    print("%-52s %8s %8s %8s" % ("page (median of %d)" % PAGE_RUNS, "now", "goal", "floor"))
    for name, value, goal in rows:
        proportional = "proportional" in name
        memory = proportional or "MB" in name
        column = 3 if "processor" in name else 2 if proportional else 1 if memory else 0
        floor_text = "%8.3f" % floor[column] if floor is not None else "%8s" % "-"
        goal_text = "%8s" % "-" if goal is None else "%8.3f" % goal
        print("%-52s %8.3f %s %s" % (name, value, goal_text, floor_text))
        if goal is not None:
            results.append((name, value, "MB" if memory else "s", goal))
    cold = [value for name, value, _ in rows if name.endswith("painted, cold")]
    if floor is not None and cold:
        results.append(("Knowledge Manager painted, cold / blank page floor", cold[0] / floor[0], "x", 1.2))


def main():
    dist = sys.argv[1]
    blank_program = sys.argv[2] if len(sys.argv) > 2 else None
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
        if ONLY == "memory":
            measure_closed_memory(session, results)
            raise StopIteration
        if ONLY in ("pages", "study", "manager"):
            session.close()
            measure_pages(dist, blank_program, work, results)
            raise StopIteration

        def embedded(_):
            while not session.tray_icon():
                time.sleep(0.005)
            return time.time()
        measure_path(session, "XEmbed", embedded, results)
        measure_syncing(session, work, dist, embedded, results)
        if ONLY == "sync":
            raise StopIteration

        # A watcher on the bus: the trainer takes the StatusNotifierItem path.
        watcher = sni_host.Watcher()

        def item_registered(since):
            e2e.wait_for("the item", lambda: any(i[0] > since for i in watcher.items))
            return min(i[0] for i in watcher.items if i[0] > since)
        measure_path(session, "StatusNotifierItem", item_registered, results)
        watcher.stop()
        time.sleep(0.5)

        measure_closed_memory(session, results)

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
        wait_painted(lambda: (question(session) or [None])[0], t)
        results.append(("first question painted after starting", time.time() - t, "s", 1.0))
        measure_answerable(session, results)
        measure_paused(session, results)
        session.close()
        measure_pages(dist, blank_program, work, results)
    except StopIteration:
        pass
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
