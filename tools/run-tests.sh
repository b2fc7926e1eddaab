#!/usr/bin/env bash
# Builds and runs every test: the sources' format against .clang-format,
# the release suite, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the decoder's tests on
# emulated older processors, the shared library's ABI against its major
# version's, the library's thread
# tests under ThreadSanitizer, the library installed and used by a C
# program, the device decoder on a simulated ATmega328P, then each fuzz
# harness for about a minute (a finding fails the run); then the 32-bit
# Linux build, the 32-bit Windows build under Wine, the build that reads
# the options in 16 bits and the 16-bit DOS program under DOSBox; then the
# Python module installed two ways, the WebAssembly build with its npm
# package, the web page in a headless browser, and every Debian package
# (library, development files, programs, Python, Node and the web page)
# with its man pages and lintian.
set -euo pipefail
cd "$(dirname "$0")/.."

# The C and C++ sources follow .clang-format (tools/check-format.sh --fix
# formats them).
tools/install-deps.sh format
tools/check-format.sh

# python: the module is part of the release suite (its pytest run too).
tools/install-deps.sh python
cmake --workflow --preset release
cmake --workflow --preset debug

# The decoder's tests on emulated older processors: the dispatch's choice
# and each form those processors run.
tools/install-deps.sh cpus
tools/emulated-cpus.sh build/release

# The shared library keeps the ABI of its major version (abidiff against
# the baseline in lib/abi/, from the debug build's debug information).
tools/check-abi.sh build/debug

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

# kralopak for 16-bit DOS: built with bcc, run under DOSBox, its streams,
# console text and errorlevels against the native builds (the option16 one
# for what only a 16-bit reading of the options gives).
tools/install-deps.sh dos
dos/run.sh build/release build/option16

# The Debian packages of the library, its development files, the programs
# and the Python module (checked with the web packages, below).
cmake --workflow --preset package

# The Python module installed with pip (offline, into a virtual environment
# over Debian's python3) and by CMake's install, each coding a numpy array
# to the kralopak tool's bytes.
python/check-install.sh build/release

# The WebAssembly build and its npm package: Node's tests against the
# digest table, then again on the package packed and installed from its
# tarball; then the web page in Debian's chromium, headless, against the
# native tools.
tools/install-deps.sh wasm web
cmake --workflow --preset wasm
wasm/check-package.sh build/wasm
web/test/run.sh build/wasm build/release

# Every Debian package, the wasm build's Node module and web page with the
# others: unpacked, each holding its own part, one round trip by each
# program and module, the man pages, the library usable, lintian without
# errors or warnings.
cpack --config build/wasm/CPackConfig.cmake -B build/wasm/packages
tools/check-package.sh build/package build/release build/wasm/packages
