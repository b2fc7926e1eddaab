#!/usr/bin/env bash
# Checks the Debian package: unpacks it into a temporary folder, runs the
# installed binary through one round trip (its streams must equal those of
# the reference build), checks the installed man pages with groff, builds
# the example program against the packaged library, and runs lintian on
# the package (any error fails).
#
#   tools/check-package.sh PACKAGE.deb REFERENCE_BUILD_DIR
#
# REFERENCE_BUILD_DIR holds kralopak and kralopak-signal (build/release).
set -euo pipefail
cd "$(dirname "$0")/.."

deb=$1
ref=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

dpkg-deb -x "$deb" "$tmp/root"
bin=$tmp/root/usr/bin/kralopak
[ -x "$bin" ] || { echo "check-package: no usr/bin/kralopak in $deb" >&2; exit 1; }
for f in usr/share/man/man1/kralopak.1.gz usr/share/man/man1/kpk.1.gz usr/include/kralopak.h usr/share/doc/kralopak/copyright \
    usr/share/doc/kralopak/changelog.gz; do
  [ -f "$tmp/root/$f" ] || { echo "check-package: no $f in $deb" >&2; exit 1; }
done

"$ref/kralopak-signal" gen speech 100000 3 > "$tmp/in.raw"
"$bin" e "$tmp/in.raw" "$tmp/pkg.kpk" 4 8 > /dev/null
"$bin" d "$tmp/pkg.kpk" "$tmp/pkg.raw" > /dev/null
"$ref/kralopak" e "$tmp/in.raw" "$tmp/ref.kpk" 4 8 > /dev/null
"$ref/kralopak" d "$tmp/ref.kpk" "$tmp/ref.raw" > /dev/null
cmp "$tmp/pkg.kpk" "$tmp/ref.kpk"
cmp "$tmp/pkg.raw" "$tmp/ref.raw"
[ "$(stat -c %s "$tmp/pkg.raw")" -eq $((100000 / 256 * 256)) ]
# kpk, installed beside it, writes the same stream at effort 0 and takes
# it back to WAV.
kpk=$tmp/root/usr/bin/kpk
[ -x "$kpk" ] || { echo "check-package: no usr/bin/kpk in $deb" >&2; exit 1; }
"$kpk" encode -q --raw --no-pad --effort 0 -t 4 -b 8 "$tmp/in.raw" -o "$tmp/kpk.kpk"
cmp "$tmp/kpk.kpk" "$tmp/ref.kpk"
"$kpk" decode -q "$tmp/kpk.kpk" -o "$tmp/kpk.wav"
[ -f "$tmp/root/usr/share/bash-completion/completions/kpk" ] || { echo "check-package: no kpk completion" >&2; exit 1; }

# groff exits 0 even when it warns: any output at all is a fault.
for man in "$tmp"/root/usr/share/man/man1/*.1.gz; do
  warnings=$(zcat "$man" | groff -man -ww -z 2>&1)
  if [ -n "$warnings" ]; then
    echo "check-package: groff warns about $(basename "$man"):" >&2
    echo "$warnings" >&2
    exit 1
  fi
done

# A library user's program against the packaged header and library.
libdir=$(dirname "$(find "$tmp/root" -name 'libkralopak.so' | head -n 1)")
gcc -std=c99 -Wall -Werror -I"$tmp/root/usr/include" examples/roundtrip.c -L"$libdir" -lkralopak -o "$tmp/roundtrip"
LD_LIBRARY_PATH=$libdir "$tmp/roundtrip" > /dev/null

lintian --allow-root --fail-on error "$deb"
echo "check-package: $(basename "$deb"): round trip equal to $ref, $(stat -c %s "$tmp/pkg.kpk") bytes; man pages clean; library usable; lintian: no errors"
