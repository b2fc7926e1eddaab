#!/usr/bin/env bash
# Builds and runs every test: the release suite, then the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake --workflow --preset release
cmake --workflow --preset debug
