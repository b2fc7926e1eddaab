#!/usr/bin/env bash
# Checks that the project's C and C++ sources follow .clang-format, with
# clang-format 14 (tools/install-deps.sh format): every file it would
# change is named with the lines it would change, and the check fails.
# With --fix it formats them in place instead.
#
#   tools/check-format.sh          check
#   tools/check-format.sh --fix    format in place
#
# The sources are the files git tracks, less these, which are not formatted:
#   device/avr/   the ATmega328P firmware and its simulator runner, built by
#                 avr-gcc against avr-libc and simavr, whose headers they
#                 include in the order those libraries document; kept as
#                 the device's own C.
#   dos/kralopak.c and dos/screen.c  hold a block of bcc's 8086 assembler
#                 (#asm ... #endasm) that clang-format reads as C and runs
#                 together into one line, which bcc can no longer assemble.
#   tests/digest_test.cpp  the stream digests and their cases, kept line for
#                 line as they were written, so that a change to them is a
#                 change to a stream and nothing else.
# device/*.c and *.h are C89 for bcc too, but formatting changes only their
# white space and leaves the DOS program byte for byte the same.
set -euo pipefail
cd "$(dirname "$0")/.."

fix=0
case "${1:-}" in
  --fix) fix=1 ;;
  "") ;;
  *) echo "usage: tools/check-format.sh [--fix]" >&2; exit 2 ;;
esac

format=clang-format-14
if ! command -v "$format" >/dev/null; then
  echo "check-format: $format is missing (tools/install-deps.sh format)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cpp' '*.inc' ':!:device/avr/' ':!:dos/kralopak.c' ':!:dos/screen.c' ':!:tests/digest_test.cpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: git lists no sources" >&2
  exit 1
fi

if [ $fix = 1 ]; then
  "$format" -i --style=file "${files[@]}"
  echo "check-format: formatted ${#files[@]} files"
  exit 0
fi
if ! "$format" --dry-run -Werror --style=file "${files[@]}"; then
  echo "check-format: the files above differ from .clang-format (tools/check-format.sh --fix formats them)" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files follow .clang-format"
