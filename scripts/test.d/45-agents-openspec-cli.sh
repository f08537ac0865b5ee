#!/usr/bin/env bash
# The CLI probe and the config.yaml interop against the real OpenSpec CLI from
# npm, installed into build/peers (never globally); only when the npm registry
# cannot be reached is the suite skipped (and listed among the skipped tests).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/skips.sh
source scripts/test.d/openspec-peer.inc
require_openspec_peer openspec-cli "the CLI probe and config.yaml interop (ctest -L openspec-cli)"
ninja -C build -j "${JOBS:-3}" agents_openspec_cli_test >/dev/null
BREVORA_OPENSPEC_BIN="$PWD/build/peers/node_modules/.bin" run_ctest openspec-cli build -L '^openspec-cli$'
