#!/usr/bin/env bash
# Builds the release tool, makes ten seconds of speech-like 8 kHz sound, and
# compresses and decompresses it at the defaults and at qlev 4 qbit 8,
# printing the sizes and the largest sample error of each.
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
