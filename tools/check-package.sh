#!/usr/bin/env bash
# Checks the Debian packages the package preset makes, split as Debian
# splits a library: libkralopakN (the shared library, N its soname's
# number), libkralopak-dev (header, static library, link, CMake package,
# pkg-config file), kralopak (the programs, man pages, completion) and,
# where the build has the Python module, python3-kralopak; and, given the
# WebAssembly build's packages, node-kralopak (the npm package where
# Debian's node looks for modules) and kralopak-web (the page, with the
# module linked in beside it).
#
# Unpacks them together into a temporary folder and checks that each holds
# its own part and nothing of the others; that the library's package is
# named after its soname, carries a symbols file listing exactly what the
# library exports and calls no ldconfig from maintainer scripts; runs the
# installed programs through one round trip (their streams must equal
# those of the reference build); checks the man pages with groff; builds
# the example program against the packaged header and libraries, shared
# and static; and runs lintian, which must report no error and no warning,
# and no missing hardening.
#
#   tools/check-package.sh PACKAGE_DIR REFERENCE_BUILD_DIR [WEB_PACKAGE_DIR]
#
# PACKAGE_DIR holds the .deb files (build/package); REFERENCE_BUILD_DIR
# holds kralopak and kralopak-signal (build/release); WEB_PACKAGE_DIR the
# WebAssembly build's (cpack in build/wasm).
set -euo pipefail
cd "$(dirname "$0")/.."

pkgdir=$1
ref=$2
webdir=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

one() {  # the one .deb whose name matches $1, in $2 (else PACKAGE_DIR)
  local dir=${2:-$pkgdir}
  local found=("$dir"/$1)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || fail "not exactly one $1 in $dir"
  echo "${found[0]}"
}
lib_deb=$(one 'libkralopak[0-9]*_*.deb')
dev_deb=$(one 'libkralopak-dev_*.deb')
prog_deb=$(one 'kralopak_*.deb')
root=$tmp/root
for deb in "$lib_deb" "$dev_deb" "$prog_deb"; do
  dpkg-deb -x "$deb" "$root"
done

# What each package holds: its files (folders aside), as paths.
holds() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }'; }
expect_only() {  # deb, then the extended regular expressions its files must match
  local deb=$1
  shift
  local pattern
  pattern="^($(IFS='|'; echo "$*"))\$"
  local extra
  extra=$(holds "$deb" | grep -Ev "$pattern" || true)
  [ -z "$extra" ] || fail "$(basename "$deb") holds what is not its own: $extra"
  for p in "$@"; do
    holds "$deb" | grep -Eq "^($p)\$" || fail "$(basename "$deb") has no $p"
  done
}

lib_package=$(dpkg-deb -f "$lib_deb" Package)
libdir=$(dirname "$(find "$root" -name 'libkralopak.so.*' -type f | head -n 1)")
lib_file=$(find "$libdir" -name 'libkralopak.so.*' -type f)
soname=$(readelf -d "$lib_file" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$lib_package" = "libkralopak${soname#libkralopak.so.}" ] || fail "$lib_package holds $soname: the names do not match"
multiarch=${libdir#"$root"/}
expect_only "$lib_deb" "$multiarch/libkralopak\.so\.[0-9.]+" "usr/share/doc/$lib_package/(copyright|changelog\.gz)"
expect_only "$dev_deb" usr/include/kralopak.h usr/include/kralopak_file.h "$multiarch/libkralopak\.(a|so)" "$multiarch/pkgconfig/kralopak(-static)?\.pc" \
  "$multiarch/cmake/kralopak/kralopak[A-Za-z-]*\.cmake" "usr/share/doc/libkralopak-dev/(copyright|changelog\.gz)"
expect_only "$prog_deb" usr/bin/kralopak usr/bin/kpk "usr/share/man/man1/(kralopak|kpk)\.1\.gz" \
  usr/share/bash-completion/completions/kpk "usr/share/doc/kralopak/(copyright|changelog\.gz)"
[ "$(readlink "$libdir/libkralopak.so")" = "$soname" ] || fail "libkralopak.so does not point at $soname"
dpkg-deb -f "$dev_deb" Depends | grep -Eq "(^|, )$lib_package \(= " || fail "libkralopak-dev does not depend on $lib_package"

# The library's control files: the symbols it exports, each listed; no
# maintainer scripts (the ldconfig trigger does their work).
mkdir "$tmp/control"
dpkg-deb -e "$lib_deb" "$tmp/control"
for script in preinst postinst prerm postrm; do
  [ ! -e "$tmp/control/$script" ] || fail "$lib_package has a $script script"
done
grep -qx 'activate-noawait ldconfig' "$tmp/control/triggers" || fail "$lib_package has no ldconfig trigger"
head -n 1 "$tmp/control/symbols" | grep -q "^$soname $lib_package #MINVER#\$" || fail "$lib_package: symbols file is not for $soname"
exported=$(nm -D --defined-only "$lib_file" | awk '$2 ~ /^[TDRB]$/ { print $3 }' | sort)
listed=$(sed -n 's/^ \([A-Za-z_][A-Za-z0-9_]*\)@Base .*/\1/p' "$tmp/control/symbols" | sort)
[ "$exported" = "$listed" ] || fail "$lib_package: the symbols file and the library differ: $(diff <(echo "$exported") <(echo "$listed") | grep '^[<>]' | tr '\n' ' ')"

"$ref/kralopak-signal" gen speech 100000 3 > "$tmp/in.raw"
bin=$root/usr/bin/kralopak
"$bin" e "$tmp/in.raw" "$tmp/pkg.kpk" 4 8 > /dev/null
"$bin" d "$tmp/pkg.kpk" "$tmp/pkg.raw" > /dev/null
"$ref/kralopak" e "$tmp/in.raw" "$tmp/ref.kpk" 4 8 > /dev/null
"$ref/kralopak" d "$tmp/ref.kpk" "$tmp/ref.raw" > /dev/null
cmp "$tmp/pkg.kpk" "$tmp/ref.kpk"
cmp "$tmp/pkg.raw" "$tmp/ref.raw"
[ "$(stat -c %s "$tmp/pkg.raw")" -eq $((100000 / 256 * 256)) ]
# kpk, installed beside it, writes the same stream at effort 0 and takes
# it back to WAV.
kpk=$root/usr/bin/kpk
"$kpk" encode -q --bare --raw --no-pad --effort 0 -t 4 -b 8 "$tmp/in.raw" -o "$tmp/kpk.kpk"
cmp "$tmp/kpk.kpk" "$tmp/ref.kpk"
"$kpk" decode -q "$tmp/kpk.kpk" -o "$tmp/kpk.wav"

# groff exits 0 even when it warns: any output at all is a fault.
for man in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(zcat "$man" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff warns about $(basename "$man"): $warnings"
done

# A library user's program against the packaged header and libraries.
gcc -std=c99 -Wall -Werror -I"$root/usr/include" examples/roundtrip.c -L"$libdir" -lkralopak -o "$tmp/roundtrip"
LD_LIBRARY_PATH=$libdir "$tmp/roundtrip" > /dev/null
gcc -std=c99 -Wall -Werror -I"$root/usr/include" examples/roundtrip.c "$libdir/libkralopak.a" -lstdc++ -lm -lpthread \
  -o "$tmp/roundtrip-static"
"$tmp/roundtrip-static" > /dev/null

# The Python module's package, where the build has the module: its own
# files only, for the interpreter it names, coding as the programs do.
python_debs=("$pkgdir"/python3-kralopak_*.deb)
if [ -f "${python_debs[0]}" ]; then
  py_deb=$(one 'python3-kralopak_*.deb')
  expect_only "$py_deb" "usr/lib/python3/dist-packages/kralopak/(__init__\.py|_native\.pyi|py\.typed|_native\.cpython-[0-9]+-[a-z0-9_]+-linux-gnu\.so)" \
    "usr/share/doc/python3-kralopak/(copyright|changelog\.gz)"
  dpkg-deb -f "$py_deb" Depends | grep -q python3-numpy || fail "python3-kralopak does not depend on python3-numpy"
  dpkg-deb -x "$py_deb" "$tmp/python"
  PYTHONPATH="$tmp/python/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import sys, kralopak
sound = open(sys.argv[1], "rb").read()
assert kralopak.encode(sound, qlev=4, qbit=8, effort=0, pad=False) == open(sys.argv[2], "rb").read()
assert kralopak.decode(open(sys.argv[2], "rb").read()).tobytes() == open(sys.argv[3], "rb").read()
' "$tmp/in.raw" "$tmp/ref.kpk" "$tmp/ref.raw" || fail "python3-kralopak does not code as kralopak does"
else
  py_deb=
  echo "check-package: no python3-kralopak package (the build has no Python module)"
fi

# The WebAssembly build's packages, when given: each its own files, for
# every architecture; the module, loaded from where the package puts it,
# codes as kralopak does; the page finds it through its link.
web_debs=()
if [ -n "$webdir" ]; then
  node_deb=$(one 'node-kralopak_*_all.deb' "$webdir")
  page_deb=$(one 'kralopak-web_*_all.deb' "$webdir")
  web_debs=("$node_deb" "$page_deb")
  expect_only "$node_deb" "usr/share/nodejs/kralopak/(index\.js|index\.d\.ts|kralopak-core\.mjs|kralopak-core\.wasm|package\.json)" \
    "usr/share/doc/node-kralopak/(copyright|changelog\.gz|README\.md)"
  expect_only "$page_deb" "usr/share/kralopak-web/(index\.html|style\.css|app\.js|worker\.js|kralopak)" \
    "usr/share/doc/kralopak-web/(copyright|changelog\.gz)"
  dpkg-deb -f "$page_deb" Depends | grep -Eq "(^|, )node-kralopak \(= " || fail "kralopak-web does not depend on node-kralopak"
  dpkg-deb -x "$node_deb" "$tmp/web"
  dpkg-deb -x "$page_deb" "$tmp/web"
  [ -f "$tmp/web/usr/share/kralopak-web/kralopak/index.js" ] || fail "kralopak-web's link does not reach the module"
  node --input-type=module -e '
const [module, sound, stream] = process.argv.slice(1);
const kralopak = await import(module);
const { readFileSync } = await import("node:fs");
const got = kralopak.encode(readFileSync(sound), { qlev: 4, qbit: 8, effort: 0, pad: false });
if (Buffer.compare(Buffer.from(got), readFileSync(stream)) !== 0) throw new Error("other bytes than kralopak");
' "$tmp/web/usr/share/nodejs/kralopak/index.js" "$tmp/in.raw" "$tmp/ref.kpk" ||
    fail "node-kralopak does not code as kralopak does"
fi

# No error, no warning, and nothing built without Debian's hardening.
lintian --allow-root --fail-on none -I "$lib_deb" "$dev_deb" "$prog_deb" $py_deb "${web_debs[@]}" > "$tmp/lintian" 2>&1 ||
  { cat "$tmp/lintian" >&2; fail "lintian did not run"; }
cat "$tmp/lintian"
if grep -E '^[EW]: |hardening-' "$tmp/lintian"; then
  fail "lintian reports the lines above"
fi
echo "check-package: $(basename "$lib_deb") $(basename "$dev_deb") $(basename "$prog_deb") ${py_deb:+$(basename "$py_deb")}" \
  "${web_debs[*]:+$(basename -a "${web_debs[@]}" | tr '\n' ' ')}: each holds its own part;" \
  "$soname with its symbols file; round trip equal to $ref; man pages clean; library usable shared and static;" \
  "lintian: no errors, no warnings"
