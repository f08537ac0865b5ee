#!/usr/bin/env bash
# The title fix-up must leave alone a command file that the process may not
# write. Root may write anything, so under root (as CI runs) the tests of
# project information run once more as the unprivileged user "nobody".
set -euo pipefail
cd "$(dirname "$0")/../.."
test_bin=build/tests/workspace/workspace_project_info_test
if [ "$(id -u)" != 0 ]; then
  echo "not root: the read-only case already ran in ctest"
  exit 0
fi
tmp=$(mktemp -d)
chmod 1777 "$tmp"
trap 'rm -rf "$tmp"' EXIT
TMPDIR="$tmp" setpriv --reuid=65534 --regid=65534 --clear-groups "$test_bin"
