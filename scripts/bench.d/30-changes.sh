#!/usr/bin/env bash
# Archive timing beside the OpenSpec CLI from npm (installed into
# build-bench/peers; measured without it when npm is unreachable).
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/test.d/openspec-peer.inc
cli=""
if install_openspec_peer build-bench/peers; then
  cli="$PWD/build-bench/peers/node_modules/.bin/openspec"
else
  echo "note: the npm registry is unreachable; openspec archive is not measured"
fi
build-bench/bench/changes/changes_archive_bench $cli
