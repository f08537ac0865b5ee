#!/usr/bin/env bash
# The views' type check (svelte-kit sync, then tsc) and unit tests (Vitest in jsdom).
set -euo pipefail
cd "$(dirname "$0")/../../views"
npm run --silent check
npx vitest run
