#!/usr/bin/env bash
# Times the real trainer: start-up to tray icon and memory and idle wake-ups in the tray (XEmbed
# and StatusNotifierItem), memory 2 s after the first window has closed, web processes after a window,
# first question, a key pressed at a question's first paint, wake-ups while paused; then the pages as
# painted beside a blank page's floor. Builds the program folder first unless one is given:
# bench-trainer.sh [DIST] (QUIBREL_BENCH_ONLY=pages: the page and studying rows only;
# QUIBREL_BENCH_ONLY=study: the studying rows only; QUIBREL_BENCH_ONLY=manager: the manager's rows,
# from both tray paths; QUIBREL_BENCH_LONG_PERIOD=300: the long-period rows at the real 5 minutes
# instead of 40 s, the same path)
set -euo pipefail
cd "$(dirname "$0")/.."
dist=${1:-}
if [ -z "$dist" ]; then
  bash scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)"
  dist=build/dist
fi
export WEBKIT_DISABLE_COMPOSITING_MODE=1
# Debian's python3: the notification-area host needs its GLib bindings (python3-gi).
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
blank=build/bench/gtk/blank_page_window
[ -x "$blank" ] || cmake --build build -j "$(nproc)" --target blank_page_window
exec xvfb-run -a -s "-screen 0 1024x768x24" dbus-run-session -- "$python" scripts/bench_trainer.py \
  "$(realpath "$dist")" "$(realpath "$blank")"
