#!/usr/bin/env bash
# The views' unit tests (Vitest in jsdom).
set -euo pipefail
cd "$(dirname "$0")/../../views"
npx svelte-kit sync
npx vitest run
