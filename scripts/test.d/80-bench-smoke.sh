#!/usr/bin/env bash
# Every benchmark of scripts/bench.d, built in the test tree, loads and runs
# its smallest case once over the small generated project, so that one that
# can no longer run fails the tests. No figure is checked: `make bench`
# prints them.
set -euo pipefail
cd "$(dirname "$0")/../.."
export BUILD=${BUILD:-build} BREVORA_BENCH_SMOKE=1
cmake -S . -B "$BUILD" -DBREVORA_BUILD_BENCH=ON >/dev/null
ninja -C "$BUILD" -j "${JOBS:-3}" >/dev/null
for b in scripts/bench.d/*.sh; do
  [ -e "$b" ] || continue
  printf -- '-- %s\n' "$(basename "$b" .sh)"
  bash "$b"
done
echo "benchmarks: each ran its smallest case"
