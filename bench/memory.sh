#!/usr/bin/env bash
# Peak resident memory of both runs of kralopak, and of kpk on one thread
# and on every core, small input against large: the runs stream through
# fixed buffers (a few chunks per thread), so the figures must not grow
# with the input.
#
#   bench/memory.sh [BUILD_DIR [SMALL_BYTES LARGE_BYTES]]
#
# BUILD_DIR holds kralopak, kpk and kralopak-signal (default build/release,
# built with the release preset if missing). Sizes default to 1 MiB and
# 2 GiB.
# Generated speech goes through pipes alone, so nothing is stored on disk:
#
#   kralopak-signal gen speech N | kralopak e /dev/stdin /dev/fd/3 3>&1 >/dev/null
#                                | kralopak d /dev/stdin /dev/fd/3 3>&1 >/dev/null | wc -c
#
# (file descriptor 3 carries the data, so the console text stays out of the
# stream), and likewise `kpk encode --raw --no-pad -T T -o - -` into
# `kpk decode --raw -T T -o - -`. Each run is measured by /usr/bin/time -v.
# Fails when a kralopak figure reaches 4 MiB or a kpk figure 4 MiB + 1 MiB
# per thread, when a run's two figures differ by more than 384 KiB (128 KiB
# a thread more on every core, where a small input touches only part of
# the ring of chunks), or when the decoded length is not 256 x floor(N /
# 256).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
small=${2:-1048576}
large=${3:-2147483648}
SPREAD_KIB=384

[ -x /usr/bin/time ] || tools/install-deps.sh bench
if [ ! -x "$build/kralopak" ] || [ ! -x "$build/kpk" ] || [ ! -x "$build/kralopak-signal" ]; then
  cmake --preset release -B "$build" > /dev/null
  cmake --build "$build" --target kralopak kpk kralopak-signal > /dev/null
fi
tool=$build/kralopak
kpk=$build/kpk
signal=$build/kralopak-signal
cores=$(nproc)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

peak_kib() {
  sed -n 's/.*Maximum resident set size (kbytes): *//p' "$1"
}
wall() {
  sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): *//p' "$1"
}

# One pipe: the signal through an encoder and a decoder; prints the
# decoded length. $1 the size, $2 the program (kralopak, kpk1, kpkall).
through() {
  case "$2" in
    kralopak)
      "$signal" gen speech "$1" 1 |
        /usr/bin/time -v -o "$tmp/e.time" "$tool" e /dev/stdin /dev/fd/3 3>&1 > /dev/null |
        /usr/bin/time -v -o "$tmp/d.time" "$tool" d /dev/stdin /dev/fd/3 3>&1 > /dev/null | wc -c ;;
    kpk*)
      local t=1
      [ "$2" = kpkall ] && t=0
      "$signal" gen speech "$1" 1 |
        /usr/bin/time -v -o "$tmp/e.time" "$kpk" encode -q --raw --no-pad -T "$t" -o - - |
        /usr/bin/time -v -o "$tmp/d.time" "$kpk" decode -q --raw -T "$t" -o - - | wc -c ;;
  esac
}

declare -A rss
status=0
printf '%-9s %-12s %-11s %9s %10s %10s\n' "program" "input bytes" "mode" "peak KiB" "limit KiB" "wall time"
for program in kralopak kpk1 kpkall; do
  # On many threads a small input touches only part of the ring of chunks
  # (and of the threads' stacks) that a long one goes through: 128 KiB a
  # thread more (about one 64 KiB chunk in and its coded form out) may lie
  # between the two figures.
  case "$program" in
    kralopak) limit=4096; spread_limit=$SPREAD_KIB ;;
    kpk1) limit=$((4096 + 1024)); spread_limit=$SPREAD_KIB ;;
    kpkall) limit=$((4096 + 1024 * cores)); spread_limit=$((SPREAD_KIB + 128 * cores)) ;;
  esac
  for n in "$small" "$large"; do
    decoded=$(through "$n" "$program")
    for mode in e d; do
      key=$program$mode$n
      rss[$key]=$(peak_kib "$tmp/$mode.time")
      printf '%-9s %-12s %-11s %9s %10s %10s\n' "$program" "$n" "$([ $mode = e ] && echo compress || echo decompress)" \
        "${rss[$key]}" "$limit" "$(wall "$tmp/$mode.time")"
      if [ "${rss[$key]}" -ge "$limit" ]; then
        echo "memory: $program $mode of $n bytes peaked at ${rss[$key]} KiB, not below $limit KiB" >&2
        status=1
      fi
    done
    if [ "$decoded" -ne $((n / 256 * 256)) ]; then
      echo "memory: $program: $n bytes decoded to $decoded bytes" >&2
      status=1
    fi
  done
  for mode in e d; do
    spread=$((rss[$program$mode$large] - rss[$program$mode$small]))
    spread=${spread#-}
    echo "$program $([ $mode = e ] && echo compress || echo decompress): $small vs $large bytes differ by $spread KiB (at most $spread_limit)"
    if [ "$spread" -gt "$spread_limit" ]; then
      echo "memory: more than $spread_limit KiB apart" >&2
      status=1
    fi
  done
done
exit $status
