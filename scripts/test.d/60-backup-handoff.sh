#!/usr/bin/env bash
# The program's hand-off on the application's fixed socket path, run in a /tmp
# of its own so that an instance running on this machine is neither used nor
# disturbed (the plain ctest run skips this test while one holds the socket).
set -euo pipefail
bin=build/tests/backup/backup_cli_test
if ! unshare --mount --propagation private true 2>/dev/null; then
  echo "skipped: no private mount namespace available"
  exit 0
fi
tmp=$(mktemp -d /var/tmp/brevora-handoff-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
unshare --mount --propagation private sh -c \
  "mount -t tmpfs tmpfs /tmp && TMPDIR='$tmp' '$bin' --gtest_filter='HandOff.*' --gtest_brief=1"
