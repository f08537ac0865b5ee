#!/usr/bin/env bash
# Size of the embedded views and the time to the first rendered overview.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -f build-bench/views/asset_data.cpp ]; then
  echo "views not embedded in build-bench (views/node_modules missing?)"
  exit 0
fi
cd e2e
BREVORA_PROGRAM="$PWD/../build-bench/src/brevora" node bench/views.mjs ../build-bench/views/asset_data.cpp
