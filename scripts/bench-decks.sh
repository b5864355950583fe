#!/usr/bin/env bash
# Times the real quibrel-store reading big and hostile decks (a package whose note text is a
# generated column, one with a 100 MB field, one of a million tiny notes, a 45 MB vocabulary
# file, a 40 MB table) and prints each one's time and peak memory beside its goal. Builds the
# program folder first unless one is given: bench-decks.sh [DIST]. Exit status 1 when a row
# misses its goal.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=${1:-}
if [ -z "$dist" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target quibrel-store
  dist=build/dist
fi
exec python3 scripts/bench_decks.py "$(realpath "$dist")/quibrel-store"
