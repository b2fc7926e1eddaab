#!/usr/bin/env bash
# Builds kralopak for 16-bit DOS: a .COM program made by bcc (the 8086 C
# compiler, with as86 and ld86 and its DOS C library) from dos/kralopak.c
# and the small-machine code in device/. Prints the program's size.
#
#   dos/build.sh [OUT]
#
# OUT is the program to write (default build/dos/KRALOPAK.COM). Needs bcc,
# bin86 and elks-libc (tools/install-deps.sh dos). The same sources are
# first compiled as strict C89 by the host's cc, so that nothing beyond C89
# slips into them unnoticed by bcc.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/dos/KRALOPAK.COM}
sources=(dos/kralopak.c device/kralopak_runs.c device/kralopak_encoder.c device/kralopak_device.c)
mkdir -p "$(dirname "$out")"

cc -std=c89 -pedantic -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Werror -I device \
  -fsyntax-only "${sources[@]}"
# -Md: DOS .COM, -ansi: prototypes, -O: its optimiser; -Idevice with no
# space, which is the only form bcc takes.
bcc -ansi -Md -O -Idevice -o "$out" "${sources[@]}"
echo "dos: $out: $(stat -c %s "$out") bytes"
