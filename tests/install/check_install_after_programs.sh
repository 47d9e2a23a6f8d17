#!/usr/bin/env bash
# An install needs no more than the programs' own build, and one that lacks a
# file copies nothing: a manual page removed from the build tree makes the
# install fail with an empty prefix, and building the programs' target alone
# brings it back so that the install then completes.
#
#   check_install_after_programs.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

page="$build/packaging/man/pivora-convert.1.gz"
rm -f "$page" "$build/packaging/changelog.gz"

if cmake --install "$build" --prefix "$work/partial" >"$work/partial.log" 2>&1; then
  fail "an install without the manual page succeeded"
fi
grep -q "Nothing installed" "$work/partial.log" || { cat "$work/partial.log" >&2; fail "no reason given"; }
grep -qF "$page" "$work/partial.log" || fail "the missing file is not named"
if [ -e "$work/partial" ] && [ -n "$(find "$work/partial" -mindepth 1 -print -quit)" ]; then
  fail "a failed install left files: $(find "$work/partial" -type f | head -5)"
fi

cmake --build "$build" --target pivora pivora-convert >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "building the programs"; }
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "install after building the programs"; }
for f in bin/pivora bin/pivora-convert share/man/man1/pivora-convert.1.gz share/doc/pivora/changelog.gz; do
  [ -s "$work/prefix/$f" ] || fail "missing $f"
done
echo "an install after building the programs is complete"
