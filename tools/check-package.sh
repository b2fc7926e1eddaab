#!/usr/bin/env bash
# Checks the Debian package: unpacks it into a temporary folder, runs the
# installed binary through one round trip (its streams must equal those of
# the reference build) and checks the installed man page with groff.
#
#   tools/check-package.sh PACKAGE.deb REFERENCE_BUILD_DIR
#
# REFERENCE_BUILD_DIR holds kralopak and kralopak-signal (build/release).
set -euo pipefail

deb=$1
ref=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

dpkg-deb -x "$deb" "$tmp/root"
bin=$tmp/root/usr/bin/kralopak
man=$tmp/root/usr/share/man/man1/kralopak.1
[ -x "$bin" ] || { echo "check-package: no usr/bin/kralopak in $deb" >&2; exit 1; }
[ -f "$man" ] || { echo "check-package: no usr/share/man/man1/kralopak.1 in $deb" >&2; exit 1; }

"$ref/kralopak-signal" gen speech 100000 3 > "$tmp/in.raw"
"$bin" e "$tmp/in.raw" "$tmp/pkg.kpk" 4 8 > /dev/null
"$bin" d "$tmp/pkg.kpk" "$tmp/pkg.raw" > /dev/null
"$ref/kralopak" e "$tmp/in.raw" "$tmp/ref.kpk" 4 8 > /dev/null
"$ref/kralopak" d "$tmp/ref.kpk" "$tmp/ref.raw" > /dev/null
cmp "$tmp/pkg.kpk" "$tmp/ref.kpk"
cmp "$tmp/pkg.raw" "$tmp/ref.raw"
[ "$(stat -c %s "$tmp/pkg.raw")" -eq $((100000 / 256 * 256)) ]

# groff exits 0 even when it warns: any output at all is a fault.
warnings=$(groff -man -ww -z "$man" 2>&1)
if [ -n "$warnings" ]; then
  echo "check-package: groff warns about the man page:" >&2
  echo "$warnings" >&2
  exit 1
fi
echo "check-package: $(basename "$deb"): round trip equal to $ref, $(stat -c %s "$tmp/pkg.kpk") bytes; man page clean"
