#!/usr/bin/env bash
# The CLI probe and the config.yaml interop against the real OpenSpec CLI from
# npm, installed into build/peers (never globally); without a reachable npm
# registry the suite is skipped, and this says so.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test.d/openspec-peer.inc
if ! install_openspec_peer build/peers; then
  echo "SKIPPED: the npm registry is unreachable, so the OpenSpec CLI probe and interop tests cannot run"
  exit 0
fi
ninja -C build -j "${JOBS:-3}" agents_openspec_cli_test >/dev/null
(cd build && BREVORA_OPENSPEC_BIN="$PWD/peers/node_modules/.bin" ctest --output-on-failure -L openspec-cli)
