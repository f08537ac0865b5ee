#!/usr/bin/env bash
# The program's hand-off on the application's fixed socket path, run alone:
# in a /tmp of its own where the system allows one (a normal user gets it in
# a user namespace of its own), so that an instance running on this machine
# is neither used nor disturbed; otherwise on /tmp itself (the test skips
# while a running instance, or another user's socket, holds the path). A
# checkout under /tmp stays visible inside the private /tmp.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/skips.sh
root=$(pwd -P)
bin="$root/build/tests/backup/backup_cli_test"
filter='--gtest_filter=HandOff.TheProgramSendsThroughTheFixedSocket'
private=()
for how in "--mount" "--user --map-root-user --mount"; do
  if unshare $how --propagation private true 2>/dev/null; then
    read -ra private <<< "$how"
    break
  fi
done
if [ "${#private[@]}" -gt 0 ]; then
  tmp=$(mktemp -d /var/tmp/brevora-handoff-XXXXXX)
  trap 'rm -rf "$tmp"' EXIT
  mkdir "$tmp/checkout" "$tmp/tmp"
  # The script gets its paths as arguments, so that none is parsed as shell text.
  run_gtest hand-off unshare "${private[@]}" --propagation private bash -euc '
    root=$1 hold=$2 tmp=$3 bin=$4 filter=$5
    case $root/ in
      /tmp/*)
        mount --bind "$root" "$hold"
        mount -t tmpfs tmpfs /tmp
        mkdir -p "$root"
        mount --bind "$hold" "$root"
        ;;
      *) mount -t tmpfs tmpfs /tmp ;;
    esac
    BREVORA_TEST_FIXED_SOCKET=1 TMPDIR=$tmp exec "$bin" "$filter"
  ' handoff "$root" "$tmp/checkout" "$tmp/tmp" "$bin" "$filter"
else
  BREVORA_TEST_FIXED_SOCKET=1 run_gtest hand-off "$bin" "$filter"
fi
