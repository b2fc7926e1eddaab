#!/usr/bin/env bash
# Compares the ABI of the built shared library with the one kept for its
# major version (lib/abi/libkralopak-MAJOR.abi.xml, written by abidw from
# the first release of that major version): a function removed or changed,
# a type changed in a way a program already linked would notice, fails.
# Functions added, and fields added at the end of the records that carry
# their size (lib/abi/suppressions), are what a minor version may do.
#
#   tools/check-abi.sh [BUILD_DIR]     default build/debug (built with -g)
#   tools/check-abi.sh --write [BUILD_DIR]   writes the baseline anew (only
#                                      when a new major version starts)
set -euo pipefail
cd "$(dirname "$0")/.."

write=0
if [ "${1:-}" = "--write" ]; then write=1; shift; fi
build=${1:-build/debug}
so=$(find "$build/lib" -maxdepth 1 -name 'libkralopak.so.*.*' | head -n 1)
[ -n "$so" ] || { echo "check-abi: no libkralopak.so.*.* in $build/lib" >&2; exit 1; }
major=$(basename "$so" | sed -E 's/^libkralopak\.so\.([0-9]+)\..*/\1/')
baseline=lib/abi/libkralopak-$major.abi.xml
dump() {
  abidw --header-file lib/kralopak.h --header-file lib/kralopak_file.h --drop-private-types --exported-interfaces-only --no-corpus-path \
    --no-show-locs --no-comp-dir-path --no-elf-needed --type-id-style hash "$so"
}
if [ $write = 1 ]; then
  dump > "$baseline"
  echo "check-abi: wrote $baseline from $so"
  exit 0
fi
[ -f "$baseline" ] || { echo "check-abi: no baseline $baseline for major version $major" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dump > "$tmp/now.xml"
set +e
abidiff --suppressions lib/abi/suppressions --no-added-syms "$baseline" "$tmp/now.xml" > "$tmp/report"
rc=$?
set -e
# abidiff's status is a bit set: 1 an error, 2 a usage error, 4 a change,
# 8 a change that breaks programs already linked.
if [ $rc -ne 0 ]; then
  cat "$tmp/report" >&2
  echo "check-abi: $so breaks the ABI of $baseline (abidiff status $rc)" >&2
  exit 1
fi
echo "check-abi: $so keeps the ABI of $baseline"
