#!/usr/bin/env bash
# Search per word: the index statement, the rest of the call and the whole
# call through the HTTP door, beside rg, on the shared sample (when it is
# there) and on the generated large project.
set -euo pipefail
cd "$(dirname "$0")/../.."
sample=../shared/fixtures/openspec-sample
if [ -d "$sample" ]; then sample="$(cd "$sample" && pwd)"; fi
build-bench/bench/search/search_bench "$PWD/build-bench/search-bench" "$sample"
