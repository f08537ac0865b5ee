#!/usr/bin/env bash
# The shell's start-up and memory, the window under a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/../.."
xvfb-run -a -s "-screen 0 1600x1200x24" dbus-run-session -- "${BUILD:-build-bench}/bench/shell/shell_bench" \
  2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2)
