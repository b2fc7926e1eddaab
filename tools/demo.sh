#!/usr/bin/env bash
# Builds the release tools, then:
# - makes ten seconds of speech-like 8 kHz raw sound and compresses and
#   decompresses it with kralopak at the defaults and at qlev 4 qbit 8,
#   printing the sizes and the largest sample error of each;
# - speaks a sentence into a WAV file with espeak-ng and takes it to a
#   stream and back with kpk, which prints what it did.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release >/dev/null

bin=build/release
work=$bin/demo
mkdir -p "$work"
"$bin/kralopak-signal" gen speech 80000 > "$work/sample.raw"

for opts in "1 4" "4 8"; do
  set -- $opts
  "$bin/kralopak" e "$work/sample.raw" "$work/sample.kpk" "$1" "$2" >/dev/null
  "$bin/kralopak" d "$work/sample.kpk" "$work/sample.out" >/dev/null
  echo "qlev $1 qbit $2: $(stat -c %s "$work/sample.raw") bytes -> $(stat -c %s "$work/sample.kpk") bytes compressed"
  "$bin/kralopak-signal" maxerr "$work/sample.raw" "$work/sample.out"
done

# A WAV round trip with kpk: two commands.
espeak-ng -w "$work/speech.wav" "Seven silver swans swam silently past the old mill at dawn."
"$bin/kpk" encode -f -t 4 -b 8 "$work/speech.wav" -o "$work/speech.kpk"
"$bin/kpk" decode -f --rate 22050 "$work/speech.kpk" -o "$work/back.wav"
