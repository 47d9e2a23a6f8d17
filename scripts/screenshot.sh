#!/usr/bin/env bash
# Takes a screenshot of the main window with a generated clip loaded, under a
# virtual X display, so that a person can look at the window without one.
#
#   scripts/screenshot.sh [OUT.png] [PRESET]
#   scripts/screenshot.sh --trim [OUT.png]
#
# OUT.png defaults to build/screenshots/window.png, PRESET (0..7) to 3
# ("Rotate 90°CW"). With --trim the picture is of the "Settings" dialog's
# "Trim" page after about 1.5 s of playing the clip, the player drawing into
# the panel through X11 (default OUT.png: build/screenshots/trim.png).
# Builds what is missing first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PIVORA_BUILD_DIR:-$root/build}"
mode=window
if [ "${1:-}" = "--trim" ]; then
  mode=trim
  shift
fi
out="${1:-$build/screenshots/$mode.png}"
preset="${2:-3}"

"$root/scripts/install-deps.sh"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target pivora pivora-fixture >/dev/null

mkdir -p "$(dirname "$out")" "$build/samples"
clip="$build/samples/screenshot-clip.mp4"
[ -f "$clip" ] || "$build/pivora-fixture" --kind mp4 --width 320 --height 240 --duration 4 --out "$clip"

if [ "$mode" = trim ]; then
  shot=(--screenshot-trim "$out")
else
  shot=(--preset "$preset" --screenshot "$out")
fi

# Settings of a throw-away user, so that no real settings are read or written.
config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
rm -f "$out"
XDG_CONFIG_HOME="$config" SDL_AUDIODRIVER=dummy QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1024x768x24" \
  "$build/pivora" "${shot[@]}" "$clip"
[ -s "$out" ] || { echo "no screenshot was written" >&2; exit 1; }
echo "$out"
