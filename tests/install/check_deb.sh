#!/usr/bin/env bash
# Builds the Debian package and checks its Depends: exactly the packages that
# hold the libraries the loader opens (names read from the built loader), the
# ones holding the libraries the programs link, and Qt's platform plugins.
# Runs lintian on it where lintian is installed.
#
#   check_deb.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/pivora_*.deb)
[ -f "${debs[0]}" ] || fail "no pivora_*.deb written"
deb="${debs[0]}"
dpkg-deb -x "$deb" "$work/root"

multiarch="$(gcc -print-multiarch)"
# The package that installed the library file NAME for this machine.
owner() {
  dpkg -S "*/$multiarch/$1" 2>/dev/null | cut -d: -f1 | sort -u | head -1
}
expected() {
  local lib pkg
  for lib in $("$build/packaging/pivora-loader-depends"); do
    pkg="$(owner "$lib")"
    [ -n "$pkg" ] || fail "no installed package holds $lib, which the loader opens"
    echo "$pkg"
  done
  for lib in $(readelf -d "$work/root/usr/bin/"* | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'); do
    owner "$lib"
  done
  echo qt6-qpa-plugins
}
want="$(expected | sort -u)"
names="$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/([^)]*)//; s/[[:space:]]//g' | sort)"
doubles="$(uniq -d <<<"$names")"
[ -z "$doubles" ] || fail "Depends names a package twice: $doubles"
have="$(uniq <<<"$names")"
[ "$want" = "$have" ] || fail "Depends differ (- expected, + package):
$(diff <(echo "$want") <(echo "$have") | grep '^[<>]' | sed 's/^</-/; s/^>/+/')"

# What opens the output folder from the window.
dpkg-deb -f "$deb" Recommends | tr ',' '\n' | grep -qx ' *xdg-utils' || fail "xdg-utils is not recommended"

for f in usr/bin/pivora usr/bin/pivora-convert usr/share/pivora usr/share/doc/pivora/copyright; do
  [ -e "$work/root/$f" ] || fail "package lacks /$f"
done

if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" || fail "lintian reports errors"
else
  echo "lintian not installed: package not linted"
fi
echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
