#!/usr/bin/env bash
# Archives one change with Brevora and with the OpenSpec CLI from npm and
# compares the main specs. The CLI is installed into build/peers, never
# globally; without a reachable npm registry the suite is skipped.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test.d/openspec-peer.inc
if ! install_openspec_peer build/peers; then
  echo "SKIPPED: the npm registry is unreachable, so the OpenSpec CLI peer test cannot run"
  exit 0
fi
ninja -C build -j "${JOBS:-3}" changes_peer_test >/dev/null
(cd build && ctest --output-on-failure -L peer)
