#!/usr/bin/env bash
# Builds and runs every test: the release suite, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, then each fuzz harness for
# about a minute (a finding fails the run).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --workflow --preset release
cmake --workflow --preset debug

tools/install-deps.sh fuzz
cmake --preset fuzz
cmake --build --preset fuzz
fuzz/run.sh 60 build/fuzz build/release
