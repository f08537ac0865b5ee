#!/usr/bin/env bash
# Quit with a project open, in the window under a virtual X server with a
# window manager: right after the opening, and after a session that opened
# and cancelled a file dialog and then stayed open for 20 s. Prints the
# milliseconds from Ctrl+Q to the end of the process (the socket server's
# 200 ms stop included), and how many of its web processes still ran 0.5 s
# after it.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build-bench}
if [ -z "${BREVORA_QUIT_BENCH_INNER:-}" ]; then
  exec env BREVORA_QUIT_BENCH_INNER=1 xvfb-run -a -s "-screen 0 1600x1200x24" \
    dbus-run-session -- bash "$0" "$@" 2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2)
fi

bin="$PWD/$BUILD/tests/support/brevora_test_program"
work=$(mktemp -d)
pid=
wm=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  [ -n "$wm" ] && kill "$wm" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The stand-in page of the window stage opens the dialog for a folder named
# dialog-now handed over on the socket, as the views' Open Project does.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export BREVORA_IPC_SOCKET="$work/ipc.sock" BREVORA_TEST_PAGE="$work/page/probe.html" NO_AT_BRIDGE=1
export PATH="$work/bin:$PATH"
mkdir -p "$HOME" "$work/bin" "$work/page" "$work/proj/openspec/specs" "$work/dialog-now"
printf 'schema: spec-driven\n' > "$work/proj/openspec/config.yaml"
cp tests/shell/window/probe.html tests/shell/window/probe.js "$work/page/"
printf '#!/bin/sh\n' > "$work/bin/gio"
chmod +x "$work/bin/gio"

openbox > /dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.1; done

window_of() { xwininfo -root -tree | awk -v t="\"$1\": (" 'index($0, t) && !n++ {print $1}'; }
wait_window() { for _ in $(seq 200); do [ -n "$(window_of "$1")" ] && return 0; sleep 0.1; done; return 1; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# One session: open, optionally the dialog and the idle time, then Ctrl+Q.
# Prints "<ms> <processes left>".
session() {
  local idle=$1 dialog=$2
  "$bin" "$work/proj" > /dev/null 2>&1 &
  pid=$!
  wait_window Brevora
  local wid
  wid=$(window_of Brevora)
  sleep 2
  if [ "$dialog" = yes ]; then
    "$bin" "$work/dialog-now" > /dev/null 2>&1
    wait_window "Pick a folder"
    sleep 1
    xdotool windowactivate --sync "$(window_of "Pick a folder")" key Escape
  fi
  sleep "$idle"
  local children
  children=$(pgrep -P "$pid" | tr '\n' ' ')
  local asked ended left=0
  xdotool windowactivate --sync "$wid"
  asked=$(now_ms)
  xdotool key ctrl+q
  while kill -0 "$pid" 2>/dev/null; do sleep 0.005; done
  ended=$(now_ms)
  wait "$pid" 2>/dev/null || true
  pid=
  sleep 0.5
  # An ended child not yet reaped by this shell does not count.
  for child in $children; do
    state=$(ps -o stat= -p "$child" 2>/dev/null || true)
    [ -n "$state" ] && [ "${state#Z}" = "$state" ] && left=$((left + 1))
  done
  echo "$((ended - asked)) $left"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
row() {
  local what=$1 idle=$2 dialog=$3 times=() lefts=0
  for _ in $(seq "$runs"); do
    read -r ms left < <(session "$idle" "$dialog")
    times+=("$ms")
    lefts=$((lefts + left))
  done
  printf '%-52s %8s ms  (%s; web processes left after 0.5 s: %s)\n' "$what" \
    "$(printf '%s\n' "${times[@]}" | median)" "$(IFS=,; echo "${times[*]}")" "$lefts"
}

# The tests' smoke run (BREVORA_BENCH_SMOKE) runs each row once, idle 1 s.
idle=20
runs=${QUIT_BENCH_RUNS:-3}
if [ -n "${BREVORA_BENCH_SMOKE:-}" ]; then idle=1; runs=1; fi

echo "quit with a project open (window, openbox)"
echo
row "window: quit right after the opening" 0 no
row "window: quit after a file dialog and ${idle} s" "$idle" yes
