#!/usr/bin/env bash
set -euo pipefail
cd "$(dirname "$0")/../.."
"${BUILD:-build-bench}/bench/http_door_bench"
