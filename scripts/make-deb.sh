#!/usr/bin/env bash
# Builds the Debian package of the programs into build/ and prints its path:
#
#   scripts/make-deb.sh
#   sudo apt install ./build/pivora_*.deb
#
# The same as `cpack -G DEB` in an up-to-date build folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${PIVORA_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/pivora_*.deb
