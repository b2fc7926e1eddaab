#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only those missing.
# As root it runs apt-get; otherwise it names what is missing and fails.
#
#   tools/install-deps.sh            build and test tools (libsndfile, CLI11 and
#                                    pkg-config for kpk, util-linux's script for
#                                    its terminal test, abigail-tools for the
#                                    ABI check, rsvg-convert and libpng to
#                                    render and read kpk report's chart)
#   tools/install-deps.sh GROUP...   also:
#     format    clang-format 14, for the sources' format (check-format.sh)
#     bench     the benchmark tools
#     windows   the 32-bit Windows cross compiler and Wine to run its tests
#               (adds the i386 architecture for wine32)
#     x86       the 32-bit Linux (-m32) compiler
#     package   the Debian package build and the man page check
#     fuzz      clang 14 and its libFuzzer and sanitizer runtimes
#     cpus      qemu's user-mode emulator, to run the decoder's tests on
#               processors older than this one
#     avr       the AVR cross compiler and C library, and simavr with its
#               library and headers for the simulator runner
#     dos       the 16-bit 8086 C compiler (bcc, as86, ld86) with its DOS C
#               library, and DOSBox to run what it builds
#     python    Debian's python3 with its headers, pybind11, numpy, pytest
#               and venv, for the Python module and its tests
#     wasm      Emscripten (with the acorn its emcc needs) and Node (npm
#               comes with it), for
#               the WebAssembly build and its npm package
#     web       Chromium and Node, and the page test's npm packages
#               (web/test/package-lock.json) into web/test/node_modules;
#               the browser itself is Debian's, none is downloaded
#   tools/install-deps.sh --list [GROUP...]
#               prints the Debian packages of that call, one a line, and
#               installs nothing
set -euo pipefail

list_only=false
if [ "${1:-}" = --list ]; then
  list_only=true
  shift
fi

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev espeak-ng sox
          pkg-config libsndfile1-dev libcli11-dev libxxhash-dev util-linux librsvg2-bin libpng-dev strace abigail-tools)
need_i386=false
need_npm=false
for group in "$@"; do
  case "$group" in
    format) packages+=(clang-format-14) ;;
    bench) packages+=(hyperfine zstd flac gzip time python3) ;;
    windows) packages+=(g++-mingw-w64-i686 googletest wine wine32); need_i386=true ;;
    x86) packages+=(g++-multilib googletest) ;;
    package) packages+=(dpkg dpkg-dev file groff-base lintian) ;;
    fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    cpus) packages+=(qemu-user) ;;
    avr) packages+=(gcc-avr avr-libc simavr libsimavr-dev espeak-ng sox) ;;
    dos) packages+=(bcc bin86 elks-libc dosbox) ;;
    python) packages+=(python3 python3-dev python3-pybind11 python3-numpy python3-pytest python3-venv python3-pip
                       python3-setuptools) ;;
    wasm) packages+=(emscripten node-acorn nodejs) ;;
    web) packages+=(chromium nodejs); need_npm=true ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

if $list_only; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

add_i386=false
if $need_i386 && ! dpkg --print-foreign-architectures | grep -qx i386; then
  add_i386=true
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

# The npm packages of web/test, as its lock file pins them, when the
# installed ones are not those.
install_npm() {
  local dir
  dir="$(dirname "$0")/../web/test"
  if ! $need_npm || cmp -s "$dir/package-lock.json" "$dir/node_modules/.package-lock.json.installed"; then
    return 0
  fi
  (cd "$dir" && npm ci --no-audit --no-fund --ignore-scripts && cp package-lock.json node_modules/.package-lock.json.installed)
}

if [ ${#missing[@]} -eq 0 ] && ! $add_i386; then
  install_npm
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  if $add_i386; then
    echo "install-deps: the i386 architecture is needed (run as root, or: sudo dpkg --add-architecture i386)" >&2
  fi
  echo "install-deps: missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if $add_i386; then
  dpkg --add-architecture i386
fi
apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
install_npm
