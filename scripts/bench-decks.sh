#!/usr/bin/env bash
# Times the real quibrel-store reading big and hostile decks (a package whose note text is a
# generated column, one with a 100 MB field, one of a million tiny notes, a 45 MB vocabulary
# file, a 40 MB table, 100,000 table rows, 100,000 vocabulary entries in lessons) and prints each
# one's time and peak memory beside its goal. Builds the program folder first unless one is
# given: bench-decks.sh [DIST [OTHER_DIST]]; with OTHER_DIST, each run alternates with that
# folder's program and medians of three are shown. Exit status 1 when a row misses its goal.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=${1:-}
if [ -z "$dist" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target quibrel-store
  dist=build/dist
fi
if [ -n "${2:-}" ]; then
  exec python3 scripts/bench_decks.py "$(realpath "$dist")/quibrel-store" --against "$(realpath "$2")/quibrel-store"
fi
exec python3 scripts/bench_decks.py "$(realpath "$dist")/quibrel-store"
