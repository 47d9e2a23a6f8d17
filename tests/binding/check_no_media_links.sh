#!/usr/bin/env bash
# Fails when a program target has a NEEDED entry for a media library.
set -u
build=$1
status=0
checked=0
for prog in pivora pivora-convert pivora-libcheck; do
  f="$build/$prog"
  [ -x "$f" ] || continue
  checked=$((checked + 1))
  bad=$(readelf -d "$f" | grep NEEDED | grep -E 'lib(av[a-z]*|sw[a-z]*|SDL[0-9a-z_.-]*)\.so' || true)
  if [ -n "$bad" ]; then
    echo "$prog links a media library:"; echo "$bad"; status=1
  fi
done
[ "$checked" -gt 0 ] || { echo "no program found in $build"; exit 1; }
exit $status
