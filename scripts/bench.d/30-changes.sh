#!/usr/bin/env bash
# Archive timing beside the OpenSpec CLI from npm (installed into
# <build>/peers; measured without it when npm is unreachable).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build-bench}
source scripts/test.d/openspec-peer.inc
cli=$(bench_openspec_peer "$BUILD/peers" "openspec archive")
"$BUILD/bench/changes/changes_archive_bench" $cli
