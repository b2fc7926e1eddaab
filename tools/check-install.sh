#!/usr/bin/env bash
# Installs a build into a temporary tree and builds the example program
# (examples/roundtrip.c) against it as a library user would, both ways:
# with CMake (find_package(kralopak), shared and static) and with
# pkg-config (shared, and --static), then runs each build's round trip.
#
#   tools/check-install.sh [BUILD_DIR]     default build/release
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root=$tmp/root

cmake --install "$build" --prefix "$root" > /dev/null
[ -f "$root/include/kralopak.h" ] || { echo "check-install: no include/kralopak.h" >&2; exit 1; }

# CMake: find_package(kralopak) gives kralopak::kralopak and kralopak::kralopak_static.
cmake -S examples -B "$tmp/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$root" -DCMAKE_C_COMPILER=gcc > /dev/null
cmake --build "$tmp/cmake" > /dev/null
"$tmp/cmake/roundtrip"
"$tmp/cmake/roundtrip_static"

# pkg-config, from wherever the tree lies.
pcdir=$(dirname "$(find "$root" -name kralopak.pc | head -n 1)")
export PKG_CONFIG_PATH=$pcdir
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Wextra -Werror examples/roundtrip.c $(pkg-config --cflags --libs kralopak) -o "$tmp/pc-shared"
LD_LIBRARY_PATH=$(pkg-config --variable=libdir kralopak) "$tmp/pc-shared"
# shellcheck disable=SC2046
gcc -std=c99 -Wall -Wextra -Werror -static examples/roundtrip.c $(pkg-config --cflags --libs --static kralopak) -o "$tmp/pc-static"
"$tmp/pc-static"
# The shared library carries its soname and exports nothing but the interface.
so=$(find "$root" -name 'libkralopak.so.*.*' | head -n 1)
objdump -p "$so" | grep -q "SONAME *libkralopak.so.1" || { echo "check-install: no soname libkralopak.so.1" >&2; exit 1; }
if nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^kralopak_' | grep -q .; then
  echo "check-install: the shared library exports more than the kralopak_ functions:" >&2
  nm -D --defined-only "$so" | awk '{print $3}' | grep -v '^kralopak_' | head >&2
  exit 1
fi
echo "check-install: CMake (shared, static) and pkg-config (shared, static) builds of the example ran"
