#!/usr/bin/env bash
# Installs what is needed, builds the programs, then runs the main job: the
# window when a display is available, otherwise the command-line converter
# on the given files (or on a generated sample clip) with "Rotate 90°CW".
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# Only the programs: the tests and the benchmark are built by ./test.sh.
cmake --build build -j"$(nproc)" --target pivora pivora-convert
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/pivora "$@"
fi
if [ $# -gt 0 ]; then
  echo "No display: converting with \"Rotate 90°CW\"; the path of each result follows." >&2
  exec build/pivora-convert --preset rotate-cw "$@"
fi
# No file given: a generated sample, converted to the same output each time.
sample=build/samples/sample.mp4
out=build/samples/out
if [ ! -f "$sample" ]; then
  cmake --build build -j"$(nproc)" --target pivora-fixture
  mkdir -p build/samples
  build/pivora-fixture --kind mp4 --duration 4 --out "$sample" >/dev/null
fi
rm -f "$out/sample.mp4"
result="$(build/pivora-convert --preset rotate-cw --output-folder "$out" "$sample")"
echo "No display: converted the sample clip $sample with \"Rotate 90°CW\"; the result is $result."
