#!/usr/bin/env bash
# Peak resident memory of both runs, small input against large: the runs
# stream through fixed buffers, so the figures must not grow with the input.
#
#   bench/memory.sh [BUILD_DIR [SMALL_BYTES LARGE_BYTES]]
#
# BUILD_DIR holds kralopak and kralopak-signal (default build/release, built
# with the release preset if missing). Sizes default to 1 MiB and 2 GiB.
# Generated speech goes through pipes alone, so nothing is stored on disk:
#
#   kralopak-signal gen speech N | kralopak e /dev/stdin /dev/fd/3 3>&1 >/dev/null
#                                | kralopak d /dev/stdin /dev/fd/3 3>&1 >/dev/null | wc -c
#
# (file descriptor 3 carries the data, so the console text stays out of the
# stream). Each run is measured by /usr/bin/time -v. Fails when a figure
# reaches 4 MiB, when a mode's two figures differ by more than 384 KiB, or
# when the decoded length is not 256 x floor(N / 256).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
small=${2:-1048576}
large=${3:-2147483648}
LIMIT_KIB=4096
SPREAD_KIB=384

[ -x /usr/bin/time ] || tools/install-deps.sh bench
if [ ! -x "$build/kralopak" ] || [ ! -x "$build/kralopak-signal" ]; then
  cmake --preset release -B "$build" > /dev/null
  cmake --build "$build" --target kralopak kralopak-signal > /dev/null
fi
tool=$build/kralopak
signal=$build/kralopak-signal

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

peak_kib() {
  sed -n 's/.*Maximum resident set size (kbytes): *//p' "$1"
}
wall() {
  sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): *//p' "$1"
}

declare -A rss
status=0
printf '%-12s %-11s %9s %10s\n' "input bytes" "mode" "peak KiB" "wall time"
for n in "$small" "$large"; do
  decoded=$("$signal" gen speech "$n" 1 |
    /usr/bin/time -v -o "$tmp/e.time" "$tool" e /dev/stdin /dev/fd/3 3>&1 > /dev/null |
    /usr/bin/time -v -o "$tmp/d.time" "$tool" d /dev/stdin /dev/fd/3 3>&1 > /dev/null |
    wc -c)
  for mode in e d; do
    rss[$mode$n]=$(peak_kib "$tmp/$mode.time")
    printf '%-12s %-11s %9s %10s\n' "$n" "$([ $mode = e ] && echo compress || echo decompress)" \
      "${rss[$mode$n]}" "$(wall "$tmp/$mode.time")"
    if [ "${rss[$mode$n]}" -ge "$LIMIT_KIB" ]; then
      echo "memory: $mode of $n bytes peaked at ${rss[$mode$n]} KiB, not below $LIMIT_KIB KiB" >&2
      status=1
    fi
  done
  if [ "$decoded" -ne $((n / 256 * 256)) ]; then
    echo "memory: $n bytes decoded to $decoded bytes" >&2
    status=1
  fi
done
for mode in e d; do
  spread=$((rss[$mode$large] - rss[$mode$small]))
  spread=${spread#-}
  echo "$([ $mode = e ] && echo compress || echo decompress): $small vs $large bytes differ by $spread KiB"
  if [ "$spread" -gt "$SPREAD_KIB" ]; then
    echo "memory: more than $SPREAD_KIB KiB apart" >&2
    status=1
  fi
done
exit $status
