#!/usr/bin/env bash
# End-to-end: headless Chromium against the real program behind its HTTP
# door (build/src/brevora, built by scripts/test with the views embedded, and
# for a stand-in page build/tests/support/brevora_test_program).
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ ! -x build/src/brevora ] || [ ! -x build/tests/support/brevora_test_program ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C build -j "${JOBS:-3}"
fi
cd e2e
npm test
