#!/usr/bin/env bash
set -euo pipefail
build-bench/bench/search/search_bench
