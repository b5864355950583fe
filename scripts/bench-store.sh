#!/usr/bin/env bash
# Times the real quibrel-store: import of a 100,000-unit .knw file and of a 100,000-row CSV,
# export and check of the 100,000-unit store, each beside its goal and beside a plain copy of
# the same bytes. Builds the program folder first unless one is given: bench-store.sh [DIST]
# Exit status 1 when a row misses its goal.
set -euo pipefail
cd "$(dirname "$0")/.."
dist=${1:-}
if [ -z "$dist" ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target quibrel-store
  dist=build/dist
fi
exec python3 scripts/bench_store.py "$(realpath "$dist")/quibrel-store"
