#!/usr/bin/env bash
# The views' type check (svelte-kit sync, then svelte-check over every module
# and component; a warning fails it as an error does) and unit tests (Vitest in
# jsdom), whose bridge checks every call against the backend's command table.
set -euo pipefail
cd "$(dirname "$0")/../.."
ninja -C build -j "${JOBS:-3}" brevora_command_table >/dev/null
cd views
npm run --silent check
npx vitest run
