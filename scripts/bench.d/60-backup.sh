#!/usr/bin/env bash
set -euo pipefail
build-bench/bench/backup/backup_bench
