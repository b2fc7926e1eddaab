#!/usr/bin/env bash
# The page's test in Debian's chromium, headless (page.test.js), against the
# native tools of a release build, and its worker's in Node
# (worker.test.js); the screenshots land in SHOTS.
#
#   web/test/run.sh WASM_BUILD RELEASE_BUILD [SHOTS]
set -euo pipefail
cd "$(dirname "$0")/../.."
wasm=$(realpath "${1:?usage: web/test/run.sh WASM_BUILD RELEASE_BUILD [SHOTS]}")
release=$(realpath "${2:?usage: web/test/run.sh WASM_BUILD RELEASE_BUILD [SHOTS]}")
if [ ! -d web/test/node_modules/playwright-core ]; then
  echo "web/test/run.sh: playwright-core is not installed (tools/install-deps.sh web)" >&2
  exit 1
fi
export KRALOPAK_WEB="$wasm/web" KRALOPAK_TOOL="$release/kralopak" KPK_TOOL="$release/kpk"
if [ $# -ge 3 ]; then
  export KRALOPAK_SHOTS=$3
fi
node --test web/test/page.test.js web/test/worker.test.js
