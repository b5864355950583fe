#!/usr/bin/env bash
# Builds Quibrel and runs every test: the unit and end-to-end tests, the whole suite again under
# AddressSanitizer + UndefinedBehaviorSanitizer, the threaded tests under ThreadSanitizer, and
# each fuzz target for a short while. Run from anywhere; builds go to build*/ in the repository.
#
#   scripts/test.sh                 every stage, in order (what CI runs)
#   scripts/test.sh unit e2e        only the named stages
#   scripts/test.sh gnome           the scenarios on GNOME Shell, which "every stage" leaves out
#
# Stages: unit, e2e, asan, tsan, fuzz, gnome. Packages are installed only when one is missing, and each
# build tree is configured once and then only rebuilt where its sources changed.
set -euo pipefail
cd "$(dirname "$0")/.."

all_stages=(unit e2e asan tsan fuzz)
if [ $# -eq 0 ]; then stages=("${all_stages[@]}"); else stages=("$@"); fi
for s in "${stages[@]}"; do
  case " ${all_stages[*]} gnome " in
    *" $s "*) ;;
    *) echo "test.sh: unknown stage '$s' (stages: ${all_stages[*]})" >&2; exit 2 ;;
  esac
done
wants() { case " ${stages[*]} " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

if wants gnome; then bash scripts/install-deps.sh gnome; else bash scripts/install-deps.sh; fi

jobs=$(nproc)
fuzz_seconds=${QUIBREL_FUZZ_SECONDS:-20}

step() { printf '\n=== %s ===\n' "$*"; }

# Configures a build tree only when it has never been configured with these options, so a
# second run rebuilds nothing that did not change.
configure() {
  local dir=$1; shift
  local stamp="$dir/.quibrel-options"
  local options="$*"
  if [ -f "$dir/build.ninja" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$options" ]; then
    return 0
  fi
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  printf '%s' "$options" >"$stamp"
}

if wants unit || wants e2e || wants gnome; then
  step "build (RelWithDebInfo)"
  configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIBREL_WERROR=ON
  cmake --build build -j "$jobs"
fi

if wants unit; then
  step "tests"
  (cd build && ctest --output-on-failure -j "$jobs" -LE e2e)
fi

if wants e2e; then
  # End-to-end tests start real windows, so they run under a virtual X server of their own.
  if (cd build && ctest -N -L e2e | grep -q 'Total Tests: [1-9]'); then
    step "end-to-end tests (Xvfb)"
    (cd build && ctest --output-on-failure -L e2e -LE gnome)
  fi
fi

if wants gnome; then
  step "end-to-end tests on GNOME Shell"
  (cd build && ctest --output-on-failure -L gnome)
fi

if wants asan; then
  step "build (AddressSanitizer + UndefinedBehaviorSanitizer)"
  # The desktop code too: the tray, the menu server, the view process and the main-loop handoff
  # run their tests under the sanitizers like the rest.
  configure build-asan -DCMAKE_BUILD_TYPE=Debug -DQUIBREL_SANITIZE=address,undefined \
    -DQUIBREL_BENCH=OFF
  cmake --build build-asan -j "$jobs"
  step "tests under ASan + UBSan"
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 QUIBREL_SYNC_SEEDS=25 \
    ctest --output-on-failure -j "$jobs" -LE 'e2e|slow')
fi

if wants tsan; then
  step "build (ThreadSanitizer)"
  configure build-tsan -DCMAKE_BUILD_TYPE=Debug -DQUIBREL_SANITIZE=thread -DQUIBREL_BENCH=OFF
  # Only the threaded tests run here, so only they are built.
  mapfile -t threaded < <(ninja -C build-tsan -t targets all | sed -n 's/^\([A-Za-z0-9_]*_threads_test\): phony$/\1/p' | grep -v '^cmake_')
  cmake --build build-tsan -j "$jobs" --target "${threaded[@]}"
  step "threaded tests under TSan"
  (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$PWD/../tests/sanitizers/tsan.supp" \
    ctest --output-on-failure -j "$jobs" -L threads)
fi

if wants fuzz; then
  step "fuzz targets (${fuzz_seconds}s each)"
  configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DQUIBREL_FUZZ=ON -DQUIBREL_TESTS=OFF -DQUIBREL_BENCH=OFF \
    -DQUIBREL_GUI=OFF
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

step "all tests passed: ${stages[*]}"
