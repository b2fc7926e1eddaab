#!/usr/bin/env bash
# Makes the seed corpora of the fuzz harnesses from generated signals, so
# that no binary seed lives in the repository.
#
#   fuzz/make-corpus.sh [BUILD_DIR [OUT_DIR]]
#
# BUILD_DIR holds kralopak and kralopak-signal (default build/release);
# OUT_DIR gets one folder per harness: decoder/, round_trip/, option/,
# device/, search/, small/, file/ (default BUILD_DIR/corpus). Existing folders are emptied first.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
out=${2:-$build/corpus}
tool=$build/kralopak
signal=$build/kralopak-signal
for exe in "$tool" "$signal"; do
  if [ ! -x "$exe" ]; then
    echo "make-corpus: $exe is missing (build $build first)" >&2
    exit 1
  fi
done

rm -rf "$out/decoder" "$out/round_trip" "$out/option" "$out/device" "$out/search" "$out/small" "$out/file"
mkdir -p "$out/decoder" "$out/round_trip" "$out/option" "$out/device" "$out/search" "$out/small" "$out/file"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Signals: every kind the generator makes, a few blocks each, with a partial
# last block so that dropping it is covered too.
kinds=(silence square sine noise walk speech)
bytes=$((4 * 256 + 37))

# Round trip: two option bytes (qlev = 1 + byte % 255, qbit = 1 + byte % 8)
# before the sound.
options=("0 3" "3 7" "0 0" "15 5" "254 7")
for kind in "${kinds[@]}"; do
  "$signal" gen "$kind" "$bytes" 7 > "$tmp/$kind.raw"
  for o in "${options[@]}"; do
    read -r b0 b1 <<< "$o"
    name="$kind-qlev$((1 + b0 % 255))-qbit$((1 + b1 % 8))"
    { printf "\\$(printf '%03o' "$b0")\\$(printf '%03o' "$b1")"; cat "$tmp/$kind.raw"; } \
      > "$out/round_trip/$name"
  done
done

# Decoder: the same signals compressed at several settings, whole and
# damaged (cut inside a block, cut right after a depth byte, a bad depth
# byte after the first block).
settings=("1 4" "4 8" "1 1" "16 6")
for kind in "${kinds[@]}"; do
  for s in "${settings[@]}"; do
    read -r qlev qbit <<< "$s"
    name="$kind-$qlev-$qbit"
    "$tool" e "$tmp/$kind.raw" "$out/decoder/$name" "$qlev" "$qbit" > /dev/null
  done
  first=$(head -c 1 "$out/decoder/$kind-1-4" | od -An -tu1 | tr -d ' ')
  one=$((3 + 32 * (first + 1)))
  head -c $((one + 40)) "$out/decoder/$kind-1-4" > "$out/decoder/$kind-cut-planes"
  head -c $((one + 1)) "$out/decoder/$kind-1-4" > "$out/decoder/$kind-cut-header"
  { head -c "$one" "$out/decoder/$kind-1-4"; printf '\010'; } > "$out/decoder/$kind-bad-depth"
done
: > "$out/decoder/empty"

# Device decoder: the same streams as the decoder's.
cp -r "$out/decoder/." "$out/device/"

# Small-machine encoder: the same inputs as the round trip's.
cp -r "$out/round_trip/." "$out/small/"

# Search: two option bytes (as for the round trip) before one block, the
# second block of each signal, at settings where the search has room.
for kind in "${kinds[@]}"; do
  for o in "1 3" "3 7" "0 3" "15 7" "7 0" "254 7"; do
    read -r b0 b1 <<< "$o"
    name="$kind-qlev$((1 + b0 % 255))-qbit$((1 + b1 % 8))"
    { printf "\\$(printf '%03o' "$b0")\\$(printf '%03o' "$b1")"; tail -c +257 "$tmp/$kind.raw" | head -c 256; } \
      > "$out/search/$name"
  done
done

# File: each signal as a sound to be written as a file and changed (an odd
# byte 0; bytes 1..3 the rate, the place of the change and the settings).
for kind in "${kinds[@]}"; do
  for o in "1 0 0 17" "3 200 1 130" "5 9 40 255"; do
    read -r b0 b1 b2 b3 <<< "$o"
    { printf "\\$(printf '%03o' "$b0")\\$(printf '%03o' "$b1")\\$(printf '%03o' "$b2")\\$(printf '%03o' "$b3")"
      cat "$tmp/$kind.raw"; } > "$out/file/$kind-$b0-$b1-$b2-$b3"
  done
done

# Option reader: the shapes of option text.
i=0
for text in "1" "4" "  +255" "-5" "0" "abc" $'\t\n\v\f\r 12x' "+-3" "- 3" \
    "4294967297" "2147483648" "-2147483649" "32768" "65536" "65540" \
    "99999999999999999999999999" "007"; do
  printf '%s' "$text" > "$out/option/text$i"
  i=$((i + 1))
done

for h in decoder round_trip option device search small file; do
  echo "make-corpus: $out/$h: $(ls "$out/$h" | wc -l) seeds"
done
