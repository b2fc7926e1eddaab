#!/usr/bin/env bash
# Builds and runs every test: the release suite, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the library's thread
# tests under ThreadSanitizer, the library installed and used by a C
# program, the device decoder on a simulated ATmega328P, then each fuzz
# harness for about a minute (a finding fails the run); then the 32-bit
# Linux build, the 32-bit Windows build under Wine, the build that reads
# the options in 16 bits, and the Debian package with its man pages and
# lintian.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --workflow --preset release
cmake --workflow --preset debug

# The library from many threads at once, under ThreadSanitizer.
cmake --workflow --preset tsan

# The library installed, and a C program built against it with CMake and
# with pkg-config, shared and static.
tools/check-install.sh build/release

# The device decoder on a simulated ATmega328P: speech decoded from program
# memory, byte for byte as build/release/kralopak decodes it.
tools/install-deps.sh avr
device/avr/run.sh build/release

tools/install-deps.sh fuzz
cmake --preset fuzz
cmake --build --preset fuzz
fuzz/run.sh 60 build/fuzz build/release

# The 32-bit builds: Linux with g++ -m32, and the Windows console build
# cross-compiled with MinGW-w64, its tests under Wine. Both check the same
# stream digests as the native build.
tools/install-deps.sh x86 windows package
cmake --workflow --preset linux-x86
cmake --workflow --preset windows-x86
# The Windows program needs no DLL beyond Windows' own.
dlls=$(i686-w64-mingw32-objdump -p build/windows-x86/kralopak.exe | sed -n 's/^\s*DLL Name: //p' | sort -f)
echo "kralopak.exe imports: $(echo $dlls)"
if echo "$dlls" | grep -viqE '^(kernel32|msvcrt)\.dll$'; then
  echo "run-tests: kralopak.exe needs a DLL beyond Windows' own" >&2
  exit 1
fi

# qlev and qbit read in 16 bits, as the DOS build reads them.
cmake --workflow --preset option16

# The Debian package: built, unpacked, one round trip, the man pages, the
# library usable, lintian without errors.
cmake --workflow --preset package
tools/check-package.sh build/package/kralopak_*_amd64.deb build/release
