#!/usr/bin/env bash
# The search index's concurrency tests built with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/skips.sh
JOBS=${JOBS:-$(nproc)}
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVORA_SANITIZE=thread >/dev/null
ninja -C build-tsan -j "$JOBS" search_concurrency_test
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_ctest "search (tsan)" build-tsan -j "$JOBS" --timeout 600 -L search-concurrency
