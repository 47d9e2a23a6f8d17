#!/usr/bin/env bash
# Installs what is needed, builds, then runs the main job: the window when a
# display is available, otherwise the command-line converter on the given
# files (or on a generated sample clip).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x build/pivora ]; then
  exec build/pivora "$@"
fi
if [ -x build/pivora-convert ]; then
  if [ $# -eq 0 ]; then
    sample=build/samples/sample.mp4
    mkdir -p build/samples
    [ -f "$sample" ] || build/pivora-fixture --kind mp4 --duration 4 --out "$sample"
    set -- "$sample"
    out=build/samples/out
    mkdir -p "$out"
    exec build/pivora-convert --preset 3 --output-folder "$out" "$@"
  fi
  exec build/pivora-convert --preset 3 "$@"
fi
exec build/pivora-libcheck
