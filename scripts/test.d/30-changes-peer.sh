#!/usr/bin/env bash
# Archives one change with Brevora and with the OpenSpec CLI from npm and
# compares the main specs; and archives every change of the shared sample with
# the CLI, each on a fresh copy, to hold each merge it refuses against the
# warnings of Brevora's archive preview (skipped on record when the sample is
# absent). The CLI is installed into build/peers, never
# globally; only when the npm registry cannot be reached is the suite skipped
# (and listed among the skipped tests).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/skips.sh
source scripts/test.d/openspec-peer.inc
require_openspec_peer peer "the archive comparison with the OpenSpec CLI (ctest -L peer)"
ninja -C build -j "${JOBS:-3}" changes_peer_test >/dev/null
run_ctest peer build -L '^peer$'
