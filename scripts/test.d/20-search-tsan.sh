#!/usr/bin/env bash
# The search index's concurrency tests built with ThreadSanitizer.
set -euo pipefail
JOBS=${JOBS:-$(nproc)}
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVORA_SANITIZE=thread >/dev/null
ninja -C build-tsan -j "$JOBS" search_concurrency_test
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --output-on-failure -j "$JOBS" --timeout 600 -L search-concurrency)
