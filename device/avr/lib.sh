# Shell functions shared by device/avr/run.sh and bench/device.sh: the
# simulator runner, speech made with espeak-ng and SoX, and firmware images
# for the ATmega328P with one stream each in program memory. Source it from
# the repository root with AVR_WORK set to a scratch folder.

AVR_MCU=atmega328p
# The decoder is compiled as strict C89, with the warnings of the C++ targets.
AVR_WARNINGS=(-std=c89 -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror)
AVR_CFLAGS=(-mmcu=$AVR_MCU -DF_CPU=16000000UL -Os -ffunction-sections -fdata-sections)

# avr_build_runner: $AVR_WORK/kralopak-avr-run, linked against libsimavr.
avr_build_runner() {
  local exe=$AVR_WORK/kralopak-avr-run
  if [ ! -x "$exe" ] || [ device/avr/runner.c -nt "$exe" ]; then
    # libsimavr brings its own libelf; its headers are included as system
    # headers, so that only the runner's own code is held to the warnings.
    cc -std=c99 -O2 -Wall -Wextra -Werror -isystem /usr/include/simavr -o "$exe" \
      device/avr/runner.c -lsimavr
  fi
}

# avr_decoder_object: $AVR_WORK/kralopak_device.o, the decoder as the
# firmware links it (streams read from program memory).
avr_decoder_object() {
  avr-gcc "${AVR_CFLAGS[@]}" "${AVR_WARNINGS[@]}" -DKRALOPAK_DEVICE_PROGMEM \
    -c device/kralopak_device.c -o "$AVR_WORK/kralopak_device.o"
}

# avr_speech NAME TEXT: $AVR_WORK/NAME.raw, TEXT spoken by espeak-ng as
# 8 kHz unsigned 8-bit mono raw sound.
avr_speech() {
  espeak-ng -w "$AVR_WORK/$1.wav" "$2"
  sox "$AVR_WORK/$1.wav" -r 8000 -e unsigned -b 8 -c 1 -t raw "$AVR_WORK/$1.raw"
}

# avr_firmware STREAM ELF: a firmware image that decodes the file STREAM
# from program memory (needs avr_decoder_object first).
avr_firmware() {
  local stream=$1 elf=$2
  local dir
  dir=$(dirname "$elf")
  device/avr/embed.sh "$stream" "$dir/stream_bytes.h"
  avr-gcc "${AVR_CFLAGS[@]}" -std=c99 -Wall -Wextra -Werror -I device -I "$dir" \
    -c device/avr/firmware.c -o "$dir/firmware.o"
  avr-gcc -mmcu=$AVR_MCU -Wl,--gc-sections -o "$elf" "$dir/firmware.o" "$AVR_WORK/kralopak_device.o"
}

# avr_firmware_c_array SOUND.c ELF: the same firmware over the sound that
# `kpk encode --c-array` wrote as SOUND.c and SOUND.h, as firmware of
# one's own would take it: the array placed in program memory by the
# header's KRALOPAK_SOUND_PLACE, its size from the header.
avr_firmware_c_array() {
  local source=$1 elf=$2
  local dir name
  dir=$(dirname "$elf")
  name=$(basename "$source" .c)
  local upper
  upper=$(echo "$name" | tr '[:lower:]' '[:upper:]')
  {
    echo "/* The sound kpk encode --c-array wrote, under the names firmware.c reads. */"
    echo "#include \"$name.h\""
    echo "#define stream_bytes $name"
    echo "#define STREAM_SIZE ${upper}_SIZE"
  } > "$dir/stream_bytes.h"
  avr-gcc "${AVR_CFLAGS[@]}" -std=c99 -Wall -Wextra -Werror -I device -I "$dir" -I "$(dirname "$source")" \
    -c device/avr/firmware.c -o "$dir/firmware.o"
  avr-gcc "${AVR_CFLAGS[@]}" -std=c99 -Wall -Wextra -Werror -c "$source" -o "$dir/$name.o"
  avr-gcc -mmcu=$AVR_MCU -Wl,--gc-sections -o "$elf" "$dir/firmware.o" "$dir/$name.o" "$AVR_WORK/kralopak_device.o"
}

# avr_run ELF OUT REPORT: runs ELF in the simulator; the UART bytes go to
# OUT, the measurement lines to REPORT.
avr_run() {
  "$AVR_WORK/kralopak-avr-run" "$1" "$2" > "$3"
}
