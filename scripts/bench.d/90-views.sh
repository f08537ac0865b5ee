#!/usr/bin/env bash
# Size of the embedded views and the time to the first rendered overview.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build-bench}
build="$PWD/$BUILD"
# A smoke run opens the small generated project, never the sample.
[ "${BREVORA_BENCH_SMOKE:-}" = 1 ] && export BREVORA_SAMPLE="$build/no-sample-here"
cd e2e
BREVORA_PROGRAM="$build/src/brevora" BREVORA_GENERATOR="$build/tests/support/brevora_generate_project" \
  node bench/views.mjs "$build/views/asset_data.cpp"
