#!/usr/bin/env python3
"""Times the real quibrel-store reading decks that are big or hostile, with its peak memory.

Each row runs `quibrel-store import --dry-run FILE` (the whole read and check, nothing written)
and, for the big honest decks, the real import into a fresh store. Goals: hostile packages are
refused or read within 10 s of CPU; every read stays within 4x the file's size plus 64 MiB of peak
resident memory; a table of 100,000 rows imports within 1 s of CPU and 64 MiB, a vocabulary file of
100,000 entries in lessons within 2 s of CPU and 4 times its size. Exit status 1 when a row misses
its goal.

With --against OTHER, each measurement alternates between the two programs (this one first),
ROUNDS times (default 3; 1 without --against), and the medians are shown: on a shared machine, runs side by side in
time are the only fair comparison.

usage: bench_decks.py QUIBREL_STORE [--against OTHER_QUIBREL_STORE] [--rounds ROUNDS]
"""
import statistics
import os
import resource
import sqlite3
import subprocess
import sys
import tempfile
import time
import zipfile

MIB = 1 << 20


def run(tool, folder, args):
    """Runs the tool; returns (wall seconds, CPU seconds, peak RSS in bytes, exit status, last line of
    stderr)."""
    start = time.monotonic()
    proc = subprocess.Popen([tool, "--folder", folder] + args, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - start
    err = proc.stderr.read().decode(errors="replace").strip().splitlines()
    proc.stderr.close()
    cpu = usage.ru_utime + usage.ru_stime
    return elapsed, cpu, usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status), (err[-1] if err else "")


def collection(path, rows_sql):
    db = sqlite3.connect(path)
    db.executescript(
        "CREATE TABLE col (id integer primary key, decks text, models text);"
        "CREATE TABLE notes (id integer primary key, mid integer, flds text);"
        "CREATE TABLE cards (id integer primary key, nid integer, did integer, odid integer, ord integer);"
        "INSERT INTO col VALUES (1, '{\"1\": {\"id\": 1, \"name\": \"Default\"}}', '{}');" + rows_sql)
    db.commit()
    db.close()


def package(path, db_path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.write(db_path, "collection.anki2")


def make_files(folder):
    files = []
    # A generated column that would build a 900 MB text on every read.
    db = os.path.join(folder, "generated.db")
    collection(db, "INSERT INTO notes VALUES (1, 1, 'a'); INSERT INTO cards VALUES (1, 1, 1, 0, 0);"
                   "PRAGMA writable_schema = ON;"
                   "UPDATE sqlite_master SET sql = 'CREATE TABLE notes (id integer primary key, mid integer, "
                   "flds GENERATED ALWAYS AS (printf(''%.*c'', 900000000, ''x'')) VIRTUAL)' WHERE name = 'notes';")
    package(os.path.join(folder, "generated.apkg"), db)
    files.append(("package: generated 900 MB column", os.path.join(folder, "generated.apkg"), True))
    # One field of 100 MB, packed small.
    db = os.path.join(folder, "field.db")
    collection(db, "INSERT INTO notes VALUES (1, 1, printf('%.*c', 100000000, 'x') || char(31) || 'a');"
                   "INSERT INTO cards VALUES (1, 1, 1, 0, 0);")
    package(os.path.join(folder, "field.apkg"), db)
    files.append(("package: one 100 MB field", os.path.join(folder, "field.apkg"), True))
    # A million tiny notes, packed small: what holding each note costs counts, not only its text.
    db = os.path.join(folder, "tiny.db")
    collection(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000000) "
                   "INSERT INTO notes SELECT i, 1, 'q' || i || char(31) || 'a' FROM n;"
                   "INSERT INTO cards SELECT id, id, 1, 0, 0 FROM notes;")
    package(os.path.join(folder, "tiny.apkg"), db)
    files.append(("package: a million tiny notes", os.path.join(folder, "tiny.apkg"), True))
    # A 45 MB vocabulary file.
    path = os.path.join(folder, "big.kvtml")
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<kvtml version="2.0"><information><title>big</title>'
                '</information><identifiers><identifier id="0"/><identifier id="1"/></identifiers><entries>\n')
        i = 0
        while f.tell() < 45 * MIB:
            f.write('<entry id="%d"><translation id="0"><text>question number %d here</text></translation>'
                    '<translation id="1"><text>answer number %d, a little longer</text>'
                    '<comment>note %d</comment></translation></entry>\n' % (i, i, i, i))
            i += 1
        f.write("</entries></kvtml>\n")
    files.append(("KVTML 45 MB", path, False))
    # A 40 MB table.
    path = os.path.join(folder, "big.csv")
    with open(path, "w") as f:
        i = 0
        while f.tell() < 40 * MIB:
            f.write('question number %d,"answer number %d, with a comma"\n' % (i, i))
            i += 1
    files.append(("table 40 MB", path, False))
    # 100,000 rows, a table a learner might really have.
    path = os.path.join(folder, "rows.csv")
    with open(path, "w") as f:
        for i in range(100000):
            f.write('question number %d,"answer number %d, with a comma"\n' % (i, i))
    files.append(("table 100,000 rows", path, False))
    # 100,000 entries in ten lessons, as a vocabulary editor saves them.
    path = os.path.join(folder, "lessons.kvtml")
    with open(path, "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<kvtml version="2.0"><information><title>lessons</title>'
                '</information><identifiers><identifier id="0"><name>English</name></identifier>'
                '<identifier id="1"><name>German</name></identifier></identifiers><entries>\n')
        for i in range(100000):
            f.write('<entry id="%d"><translation id="0"><text>question number %d</text></translation>'
                    '<translation id="1"><text>answer number %d</text></translation></entry>\n' % (i, i, i))
        f.write("</entries><lessons>\n")
        for lesson in range(10):
            f.write("<container><name>Lesson %d</name>" % lesson)
            f.write("".join('<entry id="%d"/>' % i for i in range(lesson * 10000, (lesson + 1) * 10000)))
            f.write("</container>\n")
        f.write("</lessons></kvtml>\n")
    files.append(("KVTML 100,000 entries in lessons", path, False))
    return files


# Goals beyond the common one: (CPU seconds, peak bytes as a function of the file size).
SPECIAL_GOALS = {
    "table 100,000 rows": (1.0, lambda size: 64 * MIB),
    "KVTML 100,000 entries in lessons": (2.0, lambda size: 4 * size),
}


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--make":
        for name, path, hostile in make_files(sys.argv[2]):
            print("%s\t%s\t%d" % (name, path, hostile))
        return
    args = sys.argv[1:]
    against, rounds = None, None
    while len(args) > 1 and args[-2] in ("--against", "--rounds"):
        if args[-2] == "--against":
            against = os.path.realpath(args[-1])
        else:
            rounds = int(args[-1])
        args = args[:-2]
    if len(args) != 1:
        sys.exit(__doc__)
    tool = os.path.realpath(args[0])
    tools = [tool] + ([against] if against else [])
    rounds = rounds or (3 if against else 1)
    failed = False
    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    with tempfile.TemporaryDirectory(prefix="quibrel-bench-decks-") as folder:
        # Made by another process: a child's peak memory counts its parent's from before exec.
        made = subprocess.run([sys.executable, __file__, "--make", folder], check=True, capture_output=True,
                              text=True).stdout
        files = [(n, p, h == "1") for n, p, h in (line.split("\t") for line in made.splitlines())]
        print("%-34s %-8s %-8s %8s %7s %7s %8s %8s %7s  %s" % (
            "deck", "program", "command", "size MB", "wall s", "cpu s", "peak MB", "goal MB", "goal s", "outcome"))
        for name, path, hostile in files:
            size = os.path.getsize(path)
            time_goal, memory_goal = SPECIAL_GOALS.get(name, (None, lambda size: 4 * size + 64 * MIB))
            goal = memory_goal(size)
            commands = [["import", "--dry-run", path]] + ([] if hostile else [["import", path]])
            for command in commands:
                results = {t: [] for t in tools}
                for _ in range(rounds):
                    for t in tools:
                        store = tempfile.mkdtemp(dir=folder)
                        for part in ("trees", "units"):
                            os.makedirs(os.path.join(store, "knowledge", part))
                        results[t].append(run(t, store, command))
                for t in tools:
                    runs = results[t]
                    elapsed = statistics.median(r[0] for r in runs)
                    cpu = statistics.median(r[1] for r in runs)
                    peak = statistics.median(r[2] for r in runs)
                    status, err = runs[-1][3], runs[-1][4]
                    outcome = "refused: " + err[:70] if status else "read"
                    ok = peak <= goal and (cpu < 10 if hostile else status == 0) and (
                        time_goal is None or cpu <= time_goal)
                    if t == tool:
                        failed |= not ok
                    print("%-34s %-8s %-8s %8.2f %7.2f %7.2f %8.1f %8.0f %7s  %s%s" % (
                        name, "this" if t == tool else "other", "dry-run" if "--dry-run" in command else "import",
                        size / MIB, elapsed, cpu, peak / MIB, goal / MIB, "%.1f" % time_goal if time_goal else "-",
                        outcome, "" if ok else "   << MISSED"))
    print("load average after: %.2f %.2f %.2f" % os.getloadavg())
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
