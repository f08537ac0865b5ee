#!/usr/bin/env bash
set -euo pipefail
build-bench/bench/http_door_bench
