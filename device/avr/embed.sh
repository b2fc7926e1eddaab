#!/usr/bin/env bash
# Writes a C header that holds a file's bytes in AVR program memory:
#
#   device/avr/embed.sh IN OUT.h
#
# OUT.h defines `const uint8_t stream_bytes[] PROGMEM` and STREAM_SIZE, for
# device/avr/firmware.c. Made at build time, so no binary is committed.
set -euo pipefail
in=$1
out=$2
size=$(stat -c %s "$in")
{
  echo "/* Made by device/avr/embed.sh from $(basename "$in"): $size bytes. */"
  echo "#include <avr/pgmspace.h>"
  echo "#include <stdint.h>"
  echo "#define STREAM_SIZE ${size}u"
  echo "static const uint8_t stream_bytes[${size} + 1] PROGMEM = {"
  od -An -v -tu1 "$in" | awk '{ line = " "; for (i = 1; i <= NF; ++i) line = line " " $i ","; print line }'
  echo "  0 /* one spare byte, never read */"
  echo "};"
} > "$out"
