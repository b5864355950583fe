#!/usr/bin/env bash
# Installs what Quibrel needs, builds it and starts the trainer from the built program folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
if [ ! -x build/dist/Quibrel ]; then
  echo "The trainer program is not built yet." >&2
  exit 1
fi
exec build/dist/Quibrel
