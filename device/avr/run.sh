#!/usr/bin/env bash
# Decodes real speech on a simulated ATmega328P and checks it byte for byte
# against the host decoder. Speech is made with espeak-ng, brought to 8 kHz
# unsigned 8-bit raw sound with SoX and compressed with the built kralopak;
# each stream is held in the firmware's program memory, decoded there with
# kralopak_dev_next (the C file compiled with avr-gcc -Os), and the decoded
# bytes leave the chip on its UART. They must equal what `kralopak d` writes,
# and the firmware's end status must be the one kralopak's exit status
# names. One firmware takes its sound as firmware of one's own does: the C
# source and header `kpk encode --c-array` writes. Any difference fails the
# script.
#
#   device/avr/run.sh [TOOLS_DIR [WORK_DIR]]
#
# TOOLS_DIR holds the built kralopak and kpk (default build/release); WORK_DIR gets
# the speech, streams, firmware images and outputs (default build/avr).
# Needs gcc-avr, avr-libc, libsimavr-dev, espeak-ng and sox
# (tools/install-deps.sh avr).
set -euo pipefail
cd "$(dirname "$0")/../.."

tools=${1:-build/release}
export AVR_WORK=${2:-build/avr}
kralopak=$tools/kralopak
kpk=$tools/kpk
if [ ! -x "$kralopak" ]; then
  echo "avr: $kralopak is missing (build $tools first)" >&2
  exit 1
fi
mkdir -p "$AVR_WORK"
# shellcheck source=device/avr/lib.sh
source device/avr/lib.sh

avr_build_runner
avr_decoder_object
avr_speech speech "Eight bit sound in blocks of two hundred and fifty six samples, on a tiny chip."
raw=$AVR_WORK/speech.raw
echo "avr: speech $(stat -c %s "$raw") samples at 8 kHz"

# The firmware's end statuses (kralopak_device.h) for kralopak d's exit
# statuses 0 (regular end), 1 (truncated) and 2 (bad depth byte).
device_status=(1 3 2)

passed=0
failed=0
check() {  # NAME: decodes $AVR_WORK/NAME/in.kpk on the chip and on the host
  # (the firmware's stream from NAME/sound.c when kpk wrote one)
  local name=$1 dir=$AVR_WORK/$1 host=0
  "$kralopak" d "$dir/in.kpk" "$dir/want.raw" > /dev/null || host=$?
  if [ -f "$dir/sound.c" ]; then
    avr_firmware_c_array "$dir/sound.c" "$dir/firmware.elf"
  else
    avr_firmware "$dir/in.kpk" "$dir/firmware.elf"
  fi
  avr_run "$dir/firmware.elf" "$dir/got.raw" "$dir/report.txt"
  local end want_end=${device_status[$host]}
  end=$(sed -n 's/^end \([0-9]*\) .*/\1/p' "$dir/report.txt")
  if cmp -s "$dir/got.raw" "$dir/want.raw" && [ "$end" = "$want_end" ]; then
    echo "avr: $name: $(stat -c %s "$dir/in.kpk") bytes -> $(stat -c %s "$dir/got.raw") samples, end status $end, same as the host"
    passed=$((passed + 1))
  else
    echo "avr: $name: DIFFERS from the host decoder (end status $end, expected $want_end; $(cmp "$dir/got.raw" "$dir/want.raw" 2>&1 || true))" >&2
    failed=$((failed + 1))
  fi
}

stream() {  # NAME QLEV QBIT: $AVR_WORK/NAME/in.kpk from the speech
  mkdir -p "$AVR_WORK/$1"
  "$kralopak" e "$raw" "$AVR_WORK/$1/in.kpk" "$2" "$3" > /dev/null
}

# Whole streams at the defaults and at every depth up to 7.
stream speech-1-4 1 4
check speech-1-4
stream speech-4-8 4 8
check speech-4-8
stream speech-1-8 1 8
check speech-1-8
# The way sound reaches firmware: kpk encode --c-array at kpk's defaults,
# the C source and header compiled into the firmware; the host decodes
# the same bare stream (kpk encode --bare).
if [ -x "$kpk" ]; then
  mkdir -p "$AVR_WORK/speech-c-array"
  "$kpk" encode -q -f --raw --rate 8000 --c-array sound "$raw" -o "$AVR_WORK/speech-c-array/sound.c"
  "$kpk" encode -q -f --bare --raw "$raw" -o "$AVR_WORK/speech-c-array/in.kpk"
  grep -q '^#define SOUND_RATE 8000u' "$AVR_WORK/speech-c-array/sound.h"
  check speech-c-array
else
  echo "avr: $kpk is missing: the kpk --c-array firmware is left out" >&2
fi
# Cut inside its last block: everything before it, then "truncated".
stream speech-cut 1 8
size=$(stat -c %s "$AVR_WORK/speech-cut/in.kpk")
truncate -s $((size - 100)) "$AVR_WORK/speech-cut/in.kpk"
check speech-cut
# A bad depth byte after the whole stream.
stream speech-bad-depth 1 4
printf '\010' >> "$AVR_WORK/speech-bad-depth/in.kpk"
check speech-bad-depth

echo "avr: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
