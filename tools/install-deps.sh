#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only those missing.
# As root it runs apt-get; otherwise it names what is missing and fails.
#
#   tools/install-deps.sh            build and test tools (libsndfile, CLI11 and
#                                    pkg-config for kpk, util-linux's script for
#                                    its terminal test)
#   tools/install-deps.sh GROUP...   also:
#     bench     the benchmark tools
#     windows   the 32-bit Windows cross compiler and Wine to run its tests
#               (adds the i386 architecture for wine32)
#     x86       the 32-bit Linux (-m32) compiler
#     package   the Debian package build and the man page check
#     fuzz      clang 14 and its libFuzzer and sanitizer runtimes
#     avr       the AVR cross compiler and C library, and simavr with its
#               library and headers for the simulator runner
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev espeak-ng sox
          pkg-config libsndfile1-dev libcli11-dev util-linux librsvg2-bin strace)
need_i386=false
for group in "$@"; do
  case "$group" in
    bench) packages+=(hyperfine zstd flac gzip time python3) ;;
    windows) packages+=(g++-mingw-w64-i686 googletest wine wine32); need_i386=true ;;
    x86) packages+=(g++-multilib googletest) ;;
    package) packages+=(dpkg dpkg-dev file groff-base lintian) ;;
    fuzz) packages+=(clang-14 libclang-rt-14-dev) ;;
    avr) packages+=(gcc-avr avr-libc simavr libsimavr-dev espeak-ng sox) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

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
[ ${#missing[@]} -eq 0 ] && ! $add_i386 && exit 0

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
[ ${#missing[@]} -eq 0 ] && exit 0
apt-get install -y -qq --no-install-recommends "${missing[@]}"
