#!/usr/bin/env bash
# The socket server, the file watcher and the HTTP door, whose threads meet
# the caller's, built with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/skips.sh
JOBS=${JOBS:-$(nproc)}
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVORA_SANITIZE=thread >/dev/null
ninja -C build-tsan -j "$JOBS" shell_ipc_server_test shell_file_watcher_test shell_http_door_test
for t in shell_ipc_server_test shell_file_watcher_test shell_http_door_test; do
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp run_gtest "shell (tsan)" "build-tsan/tests/shell/$t"
done
