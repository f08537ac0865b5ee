#!/usr/bin/env bash
# The real OpenSpec command-line tool as a peer: installed from npm into the
# build folder (never globally), then the probe and interop tests run
# against it. Without the npm registry they are skipped, and this says so.
set -euo pipefail
cd "$(dirname "$0")/../.."

VERSION=1.13.2
DEST=build/openspec-cli
BIN="$PWD/$DEST/node_modules/.bin"

if [ "$("$BIN/openspec" --version 2>/dev/null || true)" != "$VERSION" ]; then
  mkdir -p "$DEST"
  if ! npm install --prefix "$DEST" --no-audit --no-fund --no-save "@fission-ai/openspec@$VERSION" \
      >"$DEST/npm.log" 2>&1; then
    echo "SKIPPED: @fission-ai/openspec@$VERSION could not be installed from npm (see $DEST/npm.log);"
    echo "         the probe and interop tests against the real OpenSpec CLI did not run."
    exit 0
  fi
fi

BREVORA_OPENSPEC_BIN="$BIN" ctest --test-dir build -L openspec-cli --output-on-failure --timeout 600
