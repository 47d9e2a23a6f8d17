#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a user would: the
# files are in their places, the desktop entry and metadata validate, the
# manual pages cover the programs' options, the installed converter turns a
# generated clip, and the installed window starts and finds its data files.
#
#   check_install.sh BUILD_DIR APP_ID
set -euo pipefail
build="$1"
id="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

# The layout.
[ "$(ls "$prefix/bin" | tr '\n' ' ')" = "pivora pivora-convert " ] ||
  fail "bin/ holds: $(ls "$prefix/bin")"
for f in share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
         share/icons/hicolor/scalable/apps/$id.svg \
         share/man/man1/pivora.1.gz share/man/man1/pivora-convert.1.gz \
         share/doc/pivora/copyright; do
  [ -s "$prefix/$f" ] || fail "missing $f"
done
for size in 16 22 24 32 48 64 128 256 512; do
  png="$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png"
  file -b "$png" | grep -q "PNG image data, $size x $size" || fail "icon $png: $(file -b "$png")"
done
for f in "$build"/Data/*; do
  cmp -s "$f" "$prefix/share/pivora/$(basename "$f")" || fail "data file $(basename "$f") not installed"
done

# Desktop entry and metadata, named after the same id as the icon.
desktop-file-validate "$prefix/share/applications/$id.desktop"
grep -qx "Icon=$id" "$prefix/share/applications/$id.desktop" || fail "desktop entry names another icon"
grep -q "^MimeType=.*video/mp4;" "$prefix/share/applications/$id.desktop" || fail "no video MimeType"
# The window takes one file; on X11 the desktop knows its windows by their
# class, the application name that --version prints first.
grep -qx "Exec=pivora %f" "$prefix/share/applications/$id.desktop" || fail "Exec is not 'pivora %f'"
class="$("$prefix/bin/pivora" --version | cut -d' ' -f1)"
grep -qx "StartupWMClass=$class" "$prefix/share/applications/$id.desktop" ||
  fail "StartupWMClass is not the window's class '$class'"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml"

# Every option of each program's usage text is in its manual page.
for program in pivora pivora-convert; do
  page="$(zcat "$prefix/share/man/man1/$program.1.gz" | sed 's/\\-/-/g')"
  for opt in $("$prefix/bin/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
    grep -qF -- "$opt" <<<"$page" || fail "$program.1 lacks $opt"
  done
done

# Run the installed programs with nothing else to find their files in: no
# system or user data directories, throw-away settings.
mkdir -p "$work/home" "$work/empty"
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/empty" \
  XDG_DATA_DIRS="$work/empty"
"$build/pivora-fixture" --kind mp4 --width 160 --height 96 --duration 2 --out "$work/clip.mp4" >/dev/null
out="$("$prefix/bin/pivora-convert" --quiet --preset rotate-cw -o "$work/out" "$work/clip.mp4")" ||
  fail "installed pivora-convert failed"
[ "$out" = "$work/out/clip.mp4" ] && [ -s "$out" ] || fail "no output: '$out'"

# The window, with the settings dialog's player glyphs: its data files come
# from share/pivora/ of the prefix.
run_window() {  # PROGRAM SCREENSHOT
  "$1" --settings --screenshot "$2" "$work/clip.mp4" 2>"$work/window.err"
}
run_window "$prefix/bin/pivora" "$work/shot.png" || { cat "$work/window.err" >&2; fail "installed window failed"; }
[ -s "$work/shot.png" ] || fail "installed window saved no screenshot"
if grep "Data file" "$work/window.err"; then fail "installed window misses data files"; fi

# The same program without its prefix reports what it misses: the check above
# can see a miss.
mkdir -p "$work/alone/bin"
cp "$prefix/bin/pivora" "$work/alone/bin/"
run_window "$work/alone/bin/pivora" "$work/alone.png" || true
grep -q "Data file .* not found" "$work/window.err" ||
  fail "a program without data files did not say so"
echo "installed programs work from $prefix"
