#!/usr/bin/env bash
# The program's hand-off on the application's fixed socket path, run alone:
# in a /tmp of its own where the system allows one, so that an instance
# running on this machine is neither used nor disturbed; otherwise on /tmp
# itself (the test skips while a running instance holds the socket).
set -euo pipefail
bin=build/tests/backup/backup_cli_test
filter='--gtest_filter=HandOff.TheProgramSendsThroughTheFixedSocket'
if unshare --mount --propagation private true 2>/dev/null; then
  tmp=$(mktemp -d /var/tmp/brevora-handoff-XXXXXX)
  trap 'rm -rf "$tmp"' EXIT
  unshare --mount --propagation private sh -c \
    "mount -t tmpfs tmpfs /tmp && BREVORA_TEST_FIXED_SOCKET=1 TMPDIR='$tmp' '$bin' '$filter' --gtest_brief=1"
else
  BREVORA_TEST_FIXED_SOCKET=1 "$bin" "$filter" --gtest_brief=1
fi
