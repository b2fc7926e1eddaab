#!/usr/bin/env bash
# The searching encoder's table and targets on about a minute of speech:
#
#   bench/search.sh [BUILD_DIR]
#
# BUILD_DIR is a build of the bench preset (default build/bench, configured
# and built here when missing or out of date). The speech is made at run
# time: espeak-ng speaks a few paragraphs, sox brings them to 8 kHz
# unsigned 8-bit mono. Without espeak-ng or sox the generated speech of
# kralopak-signal stands in, and the report says so. Prints the table of
# kralopak-search-report and each target met or missed; fails when one is
# missed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/bench}
if [ "$build" = build/bench ]; then
  [ -f build/bench/CMakeCache.txt ] || cmake --preset bench >/dev/null
  cmake --build --preset bench --target kralopak-search-report kralopak-signal >/dev/null
fi
report=$build/bench/kralopak-search-report
[ -x "$report" ] || { echo "search: no $report" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
raw=$tmp/speech.raw
if command -v espeak-ng >/dev/null && command -v sox >/dev/null; then
  cat > "$tmp/text.txt" <<'TEXT'
The old mill stood at the edge of the village, where the river bent twice
before it ran into the marsh. Every morning the miller opened the sluice,
and the wheel began to turn with a low and steady groan. Children came to
watch the water fall, and the miller told them stories of the great flood,
when the river rose over the bridge and carried away the baker's cart.

Seven silver swans swam silently past the mill at dawn. A heron waited in
the reeds, patient and grey, while the mist lifted from the fields. Far
away a train whistled, and the church bell rang the hour: one, two, three,
four, five, six, seven. The shopkeeper unlocked her door and swept the
step, humming a tune her grandmother had sung.

Measure twice and cut once, said the carpenter, holding up a length of oak.
Sharp tools are safe tools; a blunt chisel slips and bites. He planed the
board until the shavings curled like ribbons, then checked it against the
light. Outside, the wind picked up, rattling the shutters and sending
leaves across the yard in quick, dry spirals.

Thank you for listening. Please remember to switch off the lights, close
the windows and lock the gate behind you when you leave this evening.
TEXT
  espeak-ng -f "$tmp/text.txt" -w "$tmp/speech.wav"
  sox "$tmp/speech.wav" -t raw -r 8000 -e unsigned -b 8 -c 1 "$raw"
  source="espeak-ng speech through sox"
else
  echo "search: espeak-ng or sox is missing; generated speech stands in" >&2
  "$build/kralopak-signal" gen speech 480000 7 > "$raw"
  source="GENERATED speech (espeak-ng or sox missing)"
fi
"$report" "$raw" "$source"
