#!/usr/bin/env bash
# Opening a project through the HTTP door, beside the OpenSpec CLI from npm
# (installed into <build>/peers, never globally; measured without it when npm
# is unreachable).
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build-bench}
source scripts/test.d/openspec-peer.inc
openspec=$(bench_openspec_peer "$BUILD/peers" "openspec list")
work="$PWD/$BUILD/workspace-bench"
mkdir -p "$work"
# The real sample when it lies beside the checkout, else a large generated
# project; a smoke run takes the small one.
if [ "${BREVORA_BENCH_SMOKE:-}" != 1 ] && [ -d ../shared/fixtures/openspec-sample/openspec ]; then
  sample="$(cd ../shared/fixtures/openspec-sample && pwd)"
else
  sample="$work/generated"
  rm -rf "$sample"
  shape=large
  [ "${BREVORA_BENCH_SMOKE:-}" = 1 ] && shape=small
  "$BUILD/tests/support/brevora_generate_project" "$shape" "$sample"
fi
"$BUILD/bench/workspace/workspace_open_bench" "$sample" "$work" $openspec
