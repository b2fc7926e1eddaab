# The benchmark inputs, sourced by bench/compare.sh and bench/regress.sh:
#
#   make_scratch NAME
#
# sets out to a new folder for the runs' outputs (on the tmpfs /dev/shm
# where there is one, so that writing them costs what memory costs) and src
# to a new folder for the inputs, both removed when the script exits.
#
#   make_inputs SIGNAL_PROGRAM DIR BYTES
#
# writes DIR/speech.raw (espeak-ng speech: sentences in several voices and
# speeds, each pass through SoX dithered anew, so that no two stretches are
# the same bytes, as in a real recording; generated speech-like sound when
# espeak-ng or sox is missing), DIR/generated.raw (speech-like sound from
# kralopak-signal) and DIR/noise.raw (white noise), BYTES each, and sets
# speech_note to what speech.raw holds.
make_scratch() {
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    out=$(mktemp -d "/dev/shm/kralopak-$1.XXXXXX")
  else
    out=$(mktemp -d)
  fi
  src=$(mktemp -d)
  trap 'rm -rf "$out" "$src"' EXIT
}

make_inputs() {
  local signal=$1 dir=$2 bytes=$3
  "$signal" gen speech "$bytes" 1 > "$dir/generated.raw"
  "$signal" gen noise "$bytes" 1 > "$dir/noise.raw"
  speech_note="espeak-ng speech"
  if command -v espeak-ng > /dev/null && command -v sox > /dev/null; then
    local text="The quick brown fox jumps over the lazy dog. Seven silver swans swam silently past the old mill at \
dawn, while the miller counted his sacks of grain and sang a song about the river, the rain, and the \
long road home through the hills. Numbers: one hundred and twenty three, four thousand five hundred."
    local voices=(en en-us en-gb-x-rp de fr es)
    : > "$dir/speech.raw"
    local i=0
    while [ "$(stat -c %s "$dir/speech.raw")" -lt "$bytes" ]; do
      if [ "$i" -lt 12 ]; then
        espeak-ng -v "${voices[$((i % 6))]}" -s $((140 + 15 * (i % 4))) -p $((30 + 7 * i)) -w "$dir/v$i.wav" "$text" 2>/dev/null
      fi
      sox -V1 "$dir/v$((i % 12)).wav" -t raw -r 8000 -e unsigned -b 8 -c 1 - >> "$dir/speech.raw"
      i=$((i + 1))
    done
    truncate -s "$bytes" "$dir/speech.raw"
    rm -f "$dir"/v*.wav
  else
    speech_note="generated speech (espeak-ng or sox missing)"
    cp "$dir/generated.raw" "$dir/speech.raw"
  fi
}
