#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only those missing.
# As root it runs apt-get; otherwise it names what is missing and fails.
#
#   tools/install-deps.sh            build and test tools
#   tools/install-deps.sh GROUP...   also: bench
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev espeak-ng sox)
for group in "$@"; do
  case "$group" in
    bench) packages+=(hyperfine zstd flac gzip time) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]} (run as root, or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
