#!/usr/bin/env bash
# The window door on a virtual X server with its own session bus: size and
# hints, close hides, a second launch shows it or hands a folder over, Quit
# and SIGTERM remove the socket, a failed configuration exits 101.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
if [ -z "${BREVORA_WINDOW_TEST_INNER:-}" ]; then
  exec env BREVORA_WINDOW_TEST_INNER=1 xvfb-run -a -s "-screen 0 1600x1200x24" \
    dbus-run-session -- bash "$0" "$@" 2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2)
fi

bin="$PWD/$BUILD/src/brevora"
poke="$PWD/$BUILD/tests/shell/x11_poke"
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export BREVORA_IPC_SOCKET="$work/ipc.sock" BREVORA_TEST_PAGE="$PWD/tests/shell/window/probe.html"
export PATH="$work/bin:$PATH" NO_AT_BRIDGE=1
mkdir -p "$HOME" "$work/bin" "$work/proj" "$work/other" "$work/dialog-now" "$work/restart-now"
cat > "$work/bin/gio" <<SH
#!/bin/sh
printf '%s\n' "\$2" >> "$work/gio.log"
SH
chmod +x "$work/bin/gio"
: > "$work/gio.log"

failures=0
ok() { printf 'ok   %s\n' "$1"; }
bad() { printf 'FAIL %s\n' "$1"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
# Waits up to 20 s for a command to succeed.
wait_for() { for _ in $(seq 200); do "$@" && return 0; sleep 0.1; done; return 1; }

window_id() { xwininfo -root -tree | awk '/"Brevora": \(/ {print $1; exit}'; }
map_state() { xwininfo -id "$1" | awk '/Map State/ {print $3}'; }
is_mapped() { [ "$(map_state "$wid")" = IsViewable ]; }
is_unmapped() { [ "$(map_state "$wid")" = IsUnMapped ]; }
logged() { grep -qxF "probe:$1" "$work/gio.log"; }
alive() { kill -0 "$pid" 2>/dev/null; }
gone() { ! alive; }
start() {
  "$bin" "$@" > "$work/out.log" 2>&1 &
  pid=$!
  wait_for bash -c "xwininfo -root -tree | grep -q '\"Brevora\": ('" || { bad "window appears"; cat "$work/out.log"; exit 1; }
  wid=$(window_id)
  wait_for is_mapped || true
}
ended_with() { wait "$pid"; local rc=$?; pid=; [ "$rc" = "$1" ]; }

# ---- First launch -----------------------------------------------------------
dbus-monitor --session "type='signal',interface='com.canonical.Unity.LauncherEntry'" > "$work/bus.log" 2>&1 &
monitor=$!
sleep 0.5
start "$work/proj"
check "maps with title Brevora" is_mapped
size=$(xwininfo -id "$wid" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w "x" h}')
check "inner size 1200 x 800 (got $size)" [ "$size" = 1200x800 ]
check "minimum size 800 x 600" bash -c "xprop -id $wid WM_NORMAL_HINTS | grep -q 'program specified minimum size: 800 by 600'"
check "the window carries its 32 x 32 icon" bash -c "xprop -id $wid _NET_WM_ICON | grep -q 'Icon (32 x 32)'"
check "its class names the desktop entry" bash -c "xprop -id $wid WM_CLASS | grep -qF '\"com.brevora.app\"'"
check "the page gets the first-argument path" wait_for logged "initial \"$work/proj\""
check "shell service version answers 1.1.2" wait_for logged 'version "1.1.2"'
check "a service off the allow-list is refused" wait_for logged 'exit "plugin:process|exit not allowed"'
check "a call without the key is refused" wait_for logged "nokey refused"
check "a new window is refused" wait_for logged "popup refused"
check "navigation to another origin is refused" wait_for logged "still here"
check "local storage starts empty" logged "storage null"
check "the dock badge answers null" wait_for logged "badge null"
check "and goes out as a launcher entry signal" wait_for grep -q "int64 3" "$work/bus.log"
kill "$monitor" 2>/dev/null || true
check "the socket listens" [ -S "$BREVORA_IPC_SOCKET" ]
mode=$(stat -c %a "$BREVORA_IPC_SOCKET")
check "the socket has mode 600 (got $mode)" [ "$mode" = 600 ]

# ---- Close hides; a second launch shows it again ----------------------------
"$poke" close "$wid"
check "a close request hides the window" wait_for is_unmapped
check "the process keeps running" alive
check "the socket stays" [ -S "$BREVORA_IPC_SOCKET" ]
"$bin"; rc=$?
check "a second launch ends at once (rc $rc)" [ "$rc" = 0 ]
check "a second launch shows the window again" wait_for is_mapped

# ---- A second launch with a folder hands it over ----------------------------
"$poke" close "$wid"
wait_for is_unmapped || true
"$bin" "$work/other"; rc=$?
check "a second launch with a folder ends at once (rc $rc)" [ "$rc" = 0 ]
check "the running instance gets open-project" wait_for logged "event open-project \"$work/other\""
check "and shows its window" wait_for is_mapped

# ---- The open dialog, cancelled ---------------------------------------------
dialog_id() { xwininfo -root -tree | awk '/"Pick a folder": \(/ {print $1; exit}'; }
"$bin" "$work/dialog-now"
check "the open dialog comes up" wait_for bash -c "xwininfo -root -tree | grep -q '\"Pick a folder\": ('"
did=$(dialog_id)
[ -n "$did" ] && "$poke" key "$did" Escape
check "a cancelled dialog answers null" wait_for logged "dialog null"

# ---- Restart: the same process runs the program anew ------------------------
: > "$work/gio.log"
"$bin" "$work/restart-now"
check "after a restart the page loads again" wait_for logged "initial \"$work/proj\""
check "in the same process" alive
check "with local storage kept" logged "storage 1"
check "the socket listens again" wait_for bash -c "python3 -c \"import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])\" '$BREVORA_IPC_SOCKET'"
wid=$(window_id)
check "with its window shown" wait_for is_mapped

# ---- Ctrl+W hides, Ctrl+Q quits ----------------------------------------------
"$poke" key "$wid" ctrl+w
check "Ctrl+W hides the window" wait_for is_unmapped
"$bin" >/dev/null 2>&1
wait_for is_mapped || true
"$poke" key "$wid" ctrl+q
check "Ctrl+Q ends the process" wait_for gone
check "with status 0" ended_with 0
check "and removes the socket" [ ! -e "$BREVORA_IPC_SOCKET" ]

# ---- Local storage survives; SIGTERM quits ----------------------------------
: > "$work/gio.log"
start
check "local storage survives a new launch" wait_for logged "storage 2"
check "without an argument the page gets null" wait_for logged "initial null"
kill -TERM "$pid"
check "SIGTERM ends the process" wait_for gone
check "with status 0" ended_with 0
check "and removes the socket" [ ! -e "$BREVORA_IPC_SOCKET" ]

# ---- A stale socket file is replaced ----------------------------------------
python3 -c "import socket,sys; s=socket.socket(socket.AF_UNIX); s.bind(sys.argv[1])" "$BREVORA_IPC_SOCKET"
start
check "a stale socket does not stop the start" is_mapped
check "the socket listens again" bash -c "python3 -c \"import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1])\" '$BREVORA_IPC_SOCKET'"
kill -TERM "$pid"; wait_for gone; ended_with 0 || true

# ---- The menu bar: View > Full Screen (F11) and Brevora > Quit ---------------
start
check "F11 asks for full screen" "$poke" asks-state "$wid" F11 _NET_WM_STATE_FULLSCREEN
"$poke" keys "$wid" F10 Down Down Return
check "Quit in the menu bar ends the process" wait_for gone
check "with status 0" ended_with 0

# ---- A configuration that cannot be made -------------------------------------
rc=0
BREVORA_TEST_FAIL_CONFIGURATION=1 "$bin" > "$work/out.log" 2> "$work/err.log" || rc=$?
check "a failed configuration exits 101 (rc $rc)" [ "$rc" = 101 ]
check "with one line on standard error" [ "$(wc -l < "$work/err.log")" = 1 ]
check "and no window" bash -c "! xwininfo -root -tree | grep -q '\"Brevora\": ('"

if [ "$failures" -gt 0 ]; then
  echo "$failures window check(s) failed"
  exit 1
fi
echo "window door: all checks passed"
