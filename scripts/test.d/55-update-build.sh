#!/usr/bin/env bash
# The update card's end-to-end suite (run with the others by 60-e2e) drives
# a second, small build whose update endpoint is a loopback HTTPS server of
# the suite, trusted through a test CA and a test minisign key: build-update/,
# the brevora target only.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash e2e/support/update-build.sh
echo "build-update/src/brevora ready for the update card's suite"
