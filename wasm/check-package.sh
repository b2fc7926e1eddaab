#!/usr/bin/env bash
# The npm package as a user gets it: packed from the wasm build's npm folder
# (offline), installed from the tarball into an empty project, and the Node
# tests run against that installed copy.
#
#   wasm/check-package.sh BUILD      BUILD: the wasm build folder (build/wasm)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:?usage: wasm/check-package.sh BUILD}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$build/npm" && npm pack --offline --silent --pack-destination "$work" >/dev/null)
tarball=$(ls "$work"/kralopak-*.tgz)
mkdir "$work/user"
(cd "$work/user" && npm init -y >/dev/null && npm install --offline --silent --no-audit --no-fund "$tarball")
echo "installed $(basename "$tarball"): $(cd "$work/user/node_modules/kralopak" && ls | tr '\n' ' ')"
KRALOPAK_NPM="$work/user/node_modules/kralopak" node --test wasm/test/*.test.js
