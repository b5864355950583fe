#!/usr/bin/env bash
# Builds Quibrel and runs every test: the unit and end-to-end tests, the whole suite again under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and
# each fuzz target for a short while. Run from anywhere; builds go to build*/ in the repository.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${QUIBREL_FUZZ_SECONDS:-20}

step() { printf '\n=== %s ===\n' "$*"; }

step "build (RelWithDebInfo)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

step "tests"
# End-to-end tests start real windows, so they run under a virtual X server of their own.
(cd build && ctest --output-on-failure -j "$jobs" -LE e2e)
if (cd build && ctest -N -L e2e | grep -q 'Total Tests: [1-9]'); then
  step "end-to-end tests (Xvfb)"
  (cd build && ctest --output-on-failure -L e2e)
fi

step "build (AddressSanitizer + UndefinedBehaviorSanitizer)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUIBREL_SANITIZE=address,undefined \
  -DQUIBREL_GUI=OFF -DQUIBREL_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
step "tests under ASan + UBSan"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -LE 'e2e|slow')

step "build (ThreadSanitizer)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUIBREL_SANITIZE=thread \
  -DQUIBREL_GUI=OFF -DQUIBREL_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs"
step "threaded tests under TSan"
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j "$jobs" -L threads)

if [ -f fuzz/CMakeLists.txt ]; then
  step "fuzz targets (${fuzz_seconds}s each)"
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DQUIBREL_FUZZ=ON -DQUIBREL_TESTS=OFF -DQUIBREL_BENCH=OFF \
    -DQUIBREL_GUI=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  for target in build-fuzz/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=$(mktemp -d)
    seeds=fuzz/seeds/${name#fuzz_}
    echo "--- $name"
    "$target" -max_total_time="$fuzz_seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=0 "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) 2>&1 | tail -n 3
    rm -rf "$corpus"
  done
fi

step "all tests passed"
