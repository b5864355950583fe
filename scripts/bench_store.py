#!/usr/bin/env python3
"""Times the real quibrel-store on a store of 100,000 units (run through bench-store.sh).

Rows, each the median of 5 runs, printed beside its goal and beside a floor measured in the same
run: a plain `cp -r` of the knowledge folder the row writes or reads (the same bytes).

  import .knw   a 100,000-unit knowledge-tree file into an empty store (goal 1.5 s)
  import .csv   a 100,000-row table into an empty store (goal 2 s)
  export        that tree back to a .knw file (goal 0.5 s)
  check         both stores of that folder (goal 0.5 s)

Then the import's cost per unit at 10,000 and at 100,000 units, less the cost of importing one
unit: it must stay linear (the 100,000-unit cost per unit at most 1.3 times the 10,000-unit one).

Last, the peak resident memory of `import` and `import --dry-run` of a .knw file of a million
near-empty units (16 MB), where holding each unit costs most beside its bytes: at most 4 times the
file's size plus 64 MiB.

usage: bench_store.py QUIBREL_STORE [UNITS]
"""

import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

RUNS = 5
GOALS = {"import .knw": 1.5, "import .csv": 2.0, "export": 0.5, "check": 0.5}
LINEAR_LIMIT = 1.3


def text(value):
    data = value.encode("utf-16-le")
    return struct.pack("<I", len(data) // 2) + data


def write_knw(path, units):
    with open(path, "wb") as f:
        f.write(text("Bench tree") + text("Generated for the store benchmark"))
        f.write(struct.pack("<dii", 100.0, 3, 15) + struct.pack("<I", units))
        for i in range(units):
            f.write(text("Question number %d?" % i))
            f.write(text("The answer material of a typical unit, a sentence or two long (%d)." % i))
            f.write(struct.pack("<i", i % 4))


def write_csv(path, units):
    with open(path, "w", encoding="utf-8") as f:
        for i in range(units):
            f.write('Question number %d?,"The answer material of a typical unit, a sentence or two long (%d).",%d\n'
                    % (i, i, i % 4))


def write_tiny_knw(path, units):
    with open(path, "wb") as f:
        f.write(text("Tiny units") + text("") + struct.pack("<dii", 100.0, 3, 15) + struct.pack("<I", units))
        f.write((text("q") + text("") + struct.pack("<i", 1)) * units)


# Run from a small process of its own: a child's peak memory counts its parent's resident memory
# from before exec, and this script's own grows with the files it compared.
PEAK_OF = ("import os, subprocess, sys\n"
           "p = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)\n"
           "err = p.stderr.read()\n"
           "_, status, usage = os.wait4(p.pid, 0)\n"
           "print(usage.ru_maxrss * 1024, os.waitstatus_to_exitcode(status))\n"
           "sys.stderr.write(err.decode(errors='replace'))\n")


def peak_memory(argv):
    """Runs argv; returns its peak resident memory in bytes."""
    done = subprocess.run([sys.executable, "-c", PEAK_OF] + argv, capture_output=True, text=True)
    peak, status = (int(v) for v in done.stdout.split())
    if status != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), done.stderr))
    return peak


def fresh_folder(root, name):
    folder = os.path.join(root, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "knowledge", "trees"))
    os.makedirs(os.path.join(folder, "knowledge", "units"))
    return folder


def timed(argv):
    start = time.perf_counter()
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(argv), done.stderr.decode(errors="replace")))
    return elapsed


def median_of(runs, prepare, argv):
    times = []
    for _ in range(runs):
        prepare()
        times.append(timed(argv()))
    return statistics.median(times)


def import_time(tool, root, deck, runs):
    folder = os.path.join(root, "import")
    return median_of(runs, lambda: fresh_folder(root, "import"),
                     lambda: [tool, "--folder", folder, "import", deck])


def copy_floor(root, folder, runs):
    target = os.path.join(root, "copy")

    def clear():
        shutil.rmtree(target, ignore_errors=True)
    return median_of(runs, clear, lambda: ["cp", "-r", os.path.join(folder, "knowledge"), target])


def main():
    tool = os.path.realpath(sys.argv[1])
    units = int(sys.argv[2]) if len(sys.argv) > 2 else 100000
    with tempfile.TemporaryDirectory(prefix="quibrel-bench-store-") as root:
        knw = os.path.join(root, "deck.knw")
        csv = os.path.join(root, "deck.csv")
        small = os.path.join(root, "small.knw")
        write_knw(knw, units)
        write_csv(csv, units)
        write_knw(small, units // 10)

        rows = []
        rows.append(("import .knw", import_time(tool, root, knw, RUNS)))
        csv_time = import_time(tool, root, csv, RUNS)
        csv_store = os.path.join(root, "import")
        csv_floor = copy_floor(root, csv_store, RUNS)

        # One store holding the tree, for export and check.
        store = fresh_folder(root, "store")
        subprocess.run([tool, "--folder", store, "import", knw], check=True, stdout=subprocess.DEVNULL)
        floor = copy_floor(root, store, RUNS)
        out = os.path.join(root, "export.knw")
        rows.append(("import .csv", csv_time))
        rows.append(("export", median_of(RUNS, lambda: None, lambda: [tool, "--folder", store, "export", "1", out])))
        rows.append(("check", median_of(RUNS, lambda: None, lambda: [tool, "--folder", store, "check"])))
        with open(out, "rb") as a, open(knw, "rb") as b:
            if a.read() != b.read():
                sys.exit("the export differs from the imported file")

        print("%d units, median of %d runs; floor = cp -r of the knowledge folder (%.1f MB)"
              % (units, RUNS, sum(os.path.getsize(os.path.join(d, f))
                                  for d, _, fs in os.walk(os.path.join(store, "knowledge")) for f in fs) / 1e6))
        print("%-12s %9s %9s %9s %8s  %s" % ("row", "time s", "goal s", "floor s", "x floor", "verdict"))
        failed = False
        for name, seconds in rows:
            row_floor = csv_floor if name == "import .csv" else floor
            ok = seconds <= GOALS[name]
            failed = failed or not ok
            print("%-12s %9.3f %9.3f %9.3f %8.1f  %s" % (name, seconds, GOALS[name], row_floor, seconds / row_floor,
                                                         "ok" if ok else "OVER"))

        # The fixed cost of a run (start, mount, intent record) is taken off both sizes.
        one = os.path.join(root, "one.knw")
        write_knw(one, 1)
        fixed = import_time(tool, root, one, RUNS)
        small_time = import_time(tool, root, small, RUNS)
        per_small = max(small_time - fixed, 1e-9) / (units // 10)
        per_large = max(rows[0][1] - fixed, 1e-9) / units
        ratio = per_large / per_small
        failed = failed or ratio > LINEAR_LIMIT
        print("import per unit: %.2f us at %d, %.2f us at %d: x%.2f (limit x%.1f)  %s"
              % (per_small * 1e6, units // 10, per_large * 1e6, units, ratio, LINEAR_LIMIT,
                 "ok" if ratio <= LINEAR_LIMIT else "OVER"))

        # Written here: peak_memory measures from a fresh process, so what this one holds after
        # writing never reaches the figure.
        tiny = os.path.join(root, "tiny.knw")
        write_tiny_knw(tiny, 1000000)
        size = os.path.getsize(tiny)
        goal = 4 * size + 64 * (1 << 20)
        for command in (["import", "--dry-run", tiny], ["import", tiny]):
            folder = fresh_folder(root, "tiny")
            peak = peak_memory([tool, "--folder", folder] + command)
            ok = peak <= goal
            failed = failed or not ok
            print("%-22s %.1f MB file: peak %.1f MB, goal %.1f MB  %s"
                  % (" ".join(command[:-1]) + " .knw", size / 1e6, peak / 1e6, goal / 1e6, "ok" if ok else "OVER"))
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
