#!/usr/bin/env bash
# Size and speed of the device decoder (device/kralopak_device.c) on an
# ATmega328P: program memory from avr-size, RAM as the output block, the
# stream state and the deepest stack the decoder's calls reach, and cycles a
# sample from Timer1 (no prescaler) read around every kralopak_dev_next call
# in the simulated chip (simavr), table building included.
#
#   bench/device.sh [TOOLS_DIR [WORK_DIR]]
#
# Streams: espeak-ng speech (as in device/avr/run.sh) and generated noise,
# each compressed at qlev 1 and every qbit 1..8, so that every depth is met
# with speech's bounds and with noise's, near the largest (M about 255).
# Prints the figures and, for each target (at most 64 cycles a sample at
# every depth, 2 KiB of program memory, 448 bytes of RAM), met or missed;
# exits 1 if one is missed. TOOLS_DIR holds kralopak and kralopak-signal
# (default build/release); WORK_DIR the scratch files (default
# build/avr-bench).
set -euo pipefail
cd "$(dirname "$0")/.."

tools=${1:-build/release}
export AVR_WORK=${2:-build/avr-bench}
for exe in kralopak kralopak-signal; do
  if [ ! -x "$tools/$exe" ]; then
    echo "bench/device: $tools/$exe is missing (build $tools first)" >&2
    exit 1
  fi
done
mkdir -p "$AVR_WORK"
# shellcheck source=../device/avr/lib.sh
source device/avr/lib.sh

avr_build_runner
avr_decoder_object
avr_speech speech "Eight bit sound in blocks of two hundred and fifty six samples, on a tiny chip."
"$tools/kralopak-signal" gen noise 4096 > "$AVR_WORK/noise.raw"

reports=()
for signal in speech noise; do
  for qbit in 1 2 3 4 5 6 7 8; do
    dir=$AVR_WORK/$signal-$qbit
    mkdir -p "$dir"
    "$tools/kralopak" e "$AVR_WORK/$signal.raw" "$dir/in.kpk" 1 "$qbit" > /dev/null
    avr_firmware "$dir/in.kpk" "$dir/firmware.elf"
    avr_run "$dir/firmware.elf" "$dir/got.raw" "$dir/report.txt"
    reports+=("$dir/report.txt")
  done
done

object=$AVR_WORK/kralopak_device.o
flash=$(avr-size "$object" | awk 'NR == 2 { print $1 + $2 }')
helpers=$(avr-nm -u "$object" | awk '{ print $2 }' | tr '\n' ' ')
state=4  # sizeof(kralopak_dev_stream) on AVR: a pointer and a size_t
stack=$(awk '/^end/ { if ($4 > s) s = $4 } END { print s }' "${reports[@]}")
ram=$((256 + state + stack))

echo "device decoder on the ATmega328P (avr-gcc $(avr-gcc -dumpversion) -Os, streams read from program memory)"
echo
echo "program memory: $flash bytes (text + data of kralopak_device.o${helpers:+; calls $helpers})"
echo "RAM: 256 output block + $state stream state + $stack stack (table, saved registers, return addresses) = $ram bytes"
echo
# Cycles a sample: the block's Timer1 count less the bare timer reading,
# divided by 256.
awk '
  /^overhead/ { overhead = $2 }
  /^block/ {
    k = $4; c = ($8 - overhead) / 256
    n[k]++; sum[k] += c
    if (!(k in max) || c > max[k]) max[k] = c
    if (!(k in min) || c < min[k]) min[k] = c
  }
  END {
    printf "%-5s %7s %9s %9s %9s\n", "depth", "blocks", "min c/s", "mean c/s", "max c/s"
    for (k = 0; k <= 7; ++k) {
      if (!(k in n)) { printf "%-5d %7d\n", k, 0; continue }
      printf "%-5d %7d %9.1f %9.1f %9.1f\n", k, n[k], min[k], sum[k] / n[k], max[k]
      if (max[k] > worst) worst = max[k]
      seen++
    }
    printf "\nslowest block: %.1f cycles a sample (%d of 8 depths measured)\n", worst, seen
    printf "%.1f\n", worst > "/dev/stderr"
  }' "${reports[@]}" 2> "$AVR_WORK/worst.txt"
worst=$(cat "$AVR_WORK/worst.txt")
depths=$(awk '/^block/ { print $4 }' "${reports[@]}" | sort -u | wc -l)

missed=0
verdict() {  # WHAT OK
  if [ "$2" = 1 ]; then echo "target $1: met"; else echo "target $1: MISSED"; missed=1; fi
}
echo
verdict "at most 64 cycles a sample at every depth (worst $worst)" \
  "$(awk -v w="$worst" -v d="$depths" 'BEGIN { print (w <= 64 && d == 8) ? 1 : 0 }')"
verdict "at most 2048 bytes of program memory ($flash)" "$([ "$flash" -le 2048 ] && echo 1 || echo 0)"
verdict "at most 448 bytes of RAM ($ram)" "$([ "$ram" -le 448 ] && echo 1 || echo 0)"
exit "$missed"
