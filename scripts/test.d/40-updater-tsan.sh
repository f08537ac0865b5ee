#!/usr/bin/env bash
# The self-update service under ThreadSanitizer: concurrent installs, the
# loopback HTTPS server's threads and the transfer callbacks.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/skips.sh
JOBS=${JOBS:-$(nproc)}
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVORA_SANITIZE=thread >/dev/null
ninja -C build-tsan -j "$JOBS" updater_test
TSAN_OPTIONS=halt_on_error=1 run_gtest "updater (tsan)" build-tsan/tests/shell/updater/updater_test \
  --gtest_filter='UpdaterService.*'
