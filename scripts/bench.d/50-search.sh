#!/usr/bin/env bash
# Search per word: the index statement, the rest of the call and the whole
# call through the HTTP door, beside rg, on the shared sample (when it is
# there) and on the generated large project.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build-bench}
sample=../shared/fixtures/openspec-sample
if [ -d "$sample" ]; then sample="$(cd "$sample" && pwd)"; fi
"$BUILD/bench/search/search_bench" "$PWD/$BUILD/search-bench" "$sample"
