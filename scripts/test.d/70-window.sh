#!/usr/bin/env bash
# The window door on a virtual X server with its own session bus: size and
# hints, close hides, a second launch shows it or hands a folder over, Quit
# and SIGTERM remove the socket, the page's policy, then under a window
# manager the menu bar, the header's drag and double click, a typed path in a
# dialog, and the views' own dialogs from the keyboard, the focus ring (also
# in a dialog a click opened, and on a grip a click took and Alt+Up moved)
# and an unticked box in a dark theme; a failed configuration exits 101. The
# probe page and the failing configuration are the test program's
# (tests/support/test_program_main.cpp); the views' own checks run brevora.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
if [ -z "${BREVORA_WINDOW_TEST_INNER:-}" ]; then
  exec env BREVORA_WINDOW_TEST_INNER=1 xvfb-run -a -s "-screen 0 1600x1200x24" \
    dbus-run-session -- bash "$0" "$@" 2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2)
fi

bin="$PWD/$BUILD/tests/support/brevora_test_program"
release="$PWD/$BUILD/src/brevora"
poke="$PWD/$BUILD/tests/shell/x11_poke"
menu="$PWD/tests/shell/window/menu_poke.py"
work=$(mktemp -d)
pid=
doors=()
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  for door in "${doors[@]}"; do kill -KILL "$door" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export BREVORA_IPC_SOCKET="$work/ipc.sock" BREVORA_TEST_PAGE="$work/page/probe.html"
export PATH="$work/bin:$PATH" NO_AT_BRIDGE=1
mkdir -p "$HOME" "$work/bin" "$work/proj" "$work/other" "$work/dialog-now" "$work/restart-now" "$work/page"
# The probe's files, and a link beside them that must not be served.
cp tests/shell/window/probe.html tests/shell/window/probe.js "$work/page/"
ln -s /etc/hostname "$work/page/linked.txt"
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

window_id() { xwininfo -root -tree | awk '/"Brevora": \(/ && !n++ {print $1}'; }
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
check "the test page runs under the policy: no inline script" wait_for logged "inline refused"
check "and no link beside it is served" wait_for logged "link 404"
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
dialog_id() { xwininfo -root -tree | awk '/"Pick a folder": \(/ && !n++ {print $1}'; }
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
# GTK keeps the recent-files list once a dialog has used it, saving each
# change as it is made; Quit must not write the whole list again (two disk
# syncs, a second and more on a busy disk).
recent="${XDG_DATA_HOME:-$HOME/.local/share}/recently-used.xbel"
: > "$work/gio.log"
"$bin" "$work/dialog-now"
wait_for bash -c "xwininfo -root -tree | grep -q '\"Pick a folder\": ('" || bad "the open dialog comes up again"
did=$(dialog_id)
[ -n "$did" ] && "$poke" key "$did" Escape
wait_for logged "dialog null" || bad "the second dialog answers null"
recent_state() { stat -c '%i %Y' "$recent" 2>/dev/null || echo absent; }
sleep 1  # a change to the list is saved 250 ms after it
recent_before=$(recent_state)
"$poke" key "$wid" ctrl+q
check "Ctrl+Q ends the process" wait_for gone
check "with status 0" ended_with 0
check "and removes the socket" [ ! -e "$BREVORA_IPC_SOCKET" ]
check "and leaves the recent-files list as the dialog left it ($recent_before)" [ "$(recent_state)" = "$recent_before" ]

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

# ---- With a display, --serve is a door of its own, off the socket ------------
serving() { grep -q '^Brevora is serving at http://127\.0\.0\.1:[0-9]*/#key=' "$1"; }
"$bin" --serve --port 0 > "$work/door1.log" 2>&1 &
doors+=($!)
check "--serve with a display prints its address" wait_for serving "$work/door1.log"
check "and leaves the socket alone" [ ! -e "$BREVORA_IPC_SOCKET" ]
: > "$work/gio.log"
start "$work/proj"
check "beside that door a launch draws its window" is_mapped
check "which gets its folder" wait_for logged "initial \"$work/proj\""
mkdir -p "$work/to-door" "$work/to-window"
"$bin" --serve --port 0 "$work/to-door" > "$work/door2.log" 2>&1 &
doors+=($!)
check "--serve beside the window prints its address" wait_for serving "$work/door2.log"
check "and keeps serving" kill -0 "${doors[1]}"
"$bin" "$work/to-window" 2>/dev/null
check "a plain launch still hands its folder to the window" wait_for logged "event open-project \"$work/to-window\""
check "which got none from the door" bash -c "! grep -qF 'to-door' '$work/gio.log'"
for door in "${doors[@]}"; do kill -TERM "$door" 2>/dev/null; wait "$door" 2>/dev/null || true; done
doors=()
kill -TERM "$pid"; wait_for gone; ended_with 0 || true

# ---- The menu bar: View > Full Screen (F11) and Brevora > Quit ---------------
start
check "F11 asks for full screen" "$poke" asks-state "$wid" F11 _NET_WM_STATE_FULLSCREEN
"$poke" keys "$wid" F10 Down Down Down Return
check "Quit in the menu bar ends the process" wait_for gone
check "with status 0" ended_with 0

# ---- Under a window manager: the menu bar, the header, a typed path ---------
# The menus are reached through the accessibility bus, as a screen reader does.
openbox > "$work/openbox.log" 2>&1 &
wm=$!
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_for wm_running || bad "the window manager starts"
unset NO_AT_BRIDGE
mkdir -p "$work/focus-a" "$work/focus-b" "$work/dialog-type-now" "$work/chosen"
: > "$work/gio.log"
start "$work/proj"
net_state() { xprop -id "$wid" _NET_WM_STATE; }
has_state() { net_state | grep -q "_NET_WM_STATE_$1"; }
lacks_state() { ! has_state "$1"; }
fresh_log() { : > "$work/gio.log"; }
click() { "$menu" click "$1" "$2" || bad "the menu bar has $1 > $2"; }
# Hands a folder to the running instance; the probe focuses a field for
# "focus-<id>" folders.
hand() { "$bin" ${1:+"$work/$1"} 2>/dev/null; }
check "the page opened the project" wait_for logged "opened proj"

check "the menus hold the application's items" bash -c "[ \"\$('$menu' items Brevora | tr '\n' ,)\" = 'About Brevora,Hide,Quit,' ] &&
  [ \"\$('$menu' items File | tr '\n' ,)\" = 'Close Window,' ] &&
  [ \"\$('$menu' items Edit | tr '\n' ,)\" = 'Undo,Redo,Cut,Copy,Paste,Select All,' ] &&
  [ \"\$('$menu' items View | tr '\n' ,)\" = 'Full Screen,' ] &&
  [ \"\$('$menu' items Window | tr '\n' ,)\" = 'Minimize,Maximize,Close Window,' ]"

fresh_log; hand focus-a; wait_for logged "focused a" || true
click Edit "Select All"; click Edit Copy
hand focus-b; wait_for logged "focused b" || true
click Edit Paste
check "Edit > Copy then Edit > Paste moves a text between two fields" wait_for logged 'field b "moved text"'
fresh_log; hand focus-a; wait_for logged "focused a" || true
click Edit "Select All"; click Edit Cut
check "Edit > Select All then Edit > Cut empties a field" wait_for logged 'field a ""'
fresh_log; click Edit Undo
check "Edit > Undo brings the text back" wait_for logged 'field a "moved text"'
fresh_log; click Edit Redo
check "Edit > Redo takes it out again" wait_for logged 'field a ""'
fresh_log; "$poke" key "$wid" ctrl+z
check "Ctrl+Z in the field still undoes there" wait_for logged 'field a "moved text"'
fresh_log; "$poke" key "$wid" ctrl+shift+z
check "and Ctrl+Shift+Z redoes" wait_for logged 'field a ""'
for keys in ctrl+z ctrl+shift+z ctrl+x ctrl+c ctrl+v ctrl+a ctrl+2; do
  fresh_log; "$poke" key "$wid" "$keys"
  check "$keys reaches the page" wait_for logged "key $keys"
done

click Window Maximize
check "Window > Maximize maximizes" wait_for has_state MAXIMIZED_VERT
click Window Maximize
check "and a second time restores" wait_for lacks_state MAXIMIZED_VERT
click Window Minimize
check "Window > Minimize minimizes" wait_for has_state HIDDEN
hand; wait_for lacks_state HIDDEN || true
click Brevora Hide
check "Brevora > Hide minimizes" wait_for has_state HIDDEN
hand; wait_for lacks_state HIDDEN || true
"$poke" key "$wid" F11
check "F11 turns full screen on" wait_for has_state FULLSCREEN
check "and View > Full Screen is checked" "$menu" checked View "Full Screen" yes
"$poke" key "$wid" F11
check "F11 again turns it off" wait_for lacks_state FULLSCREEN
check "and the check mark goes" "$menu" checked View "Full Screen" no
click View "Full Screen"
check "View > Full Screen turns it on" wait_for has_state FULLSCREEN
click View "Full Screen"
wait_for lacks_state FULLSCREEN || true
for item in "File|Close Window" "Window|Close Window"; do
  click "${item%%|*}" "${item#*|}"
  check "${item/|/ > } hides the window" wait_for is_unmapped
  hand; wait_for is_mapped || true
done
click Brevora "About Brevora"
check "About Brevora shows the version" bash -c "'$menu' texts 'About Brevora' | grep -qxF 1.1.2"
about=$(xwininfo -root -tree | awk '/"About Brevora": \(/ && !n++ {print $1}')
[ -n "$about" ] && "$poke" close "$about"

# The header: a double click toggles maximize, a press and a move drag.
header_point() {
  local x y
  x=$(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {print $4}')
  y=$(xwininfo -id "$wid" | awk '/Absolute upper-left Y/ {print $4}')
  echo "$((x + 600)) $((y + 100))"
}
fresh_log
xdotool mousemove $(header_point) click --repeat 2 --delay 120 1
check "a double click on the header maximizes" wait_for has_state MAXIMIZED_VERT
check "the page saw the double click" logged "double click"
# Past the double-click time, so the next press starts a new count.
sleep 0.6
xdotool mousemove $(header_point) click --repeat 2 --delay 120 1
check "a second one restores" wait_for lacks_state MAXIMIZED_VERT
sleep 0.6
before=$(header_point)
fresh_log
xdotool mousemove $before mousedown 1
# The press asks for the move on its way through the page; the steps follow.
wait_for logged "drag asked" || true
for _ in 1 2 3 4 5; do xdotool mousemove_relative -- 30 20; sleep 0.05; done
xdotool mouseup 1
moved() { [ "$(header_point)" = "$(( ${before% *} + 150 )) $(( ${before#* } + 100 ))" ]; }
check "a press and a move on the header drag the window" wait_for moved

# A dialog opens beside the open project: a typed name and Enter choose.
fresh_log
hand dialog-type-now
check "the folder dialog comes up" wait_for bash -c "xwininfo -root -tree | grep -q '\"Type a folder\": ('"
dialog=$(xwininfo -root -tree | awk '/"Type a folder": \(/ && !n++ {print $1}')
[ -n "$dialog" ] && "$poke" keys "$dialog" ctrl+l c h o s e n Return
check "Ctrl+L, a name and Enter choose that folder" wait_for logged "typed \"$work/chosen\""

click Brevora Quit
check "Brevora > Quit ends the process" wait_for gone
check "with status 0" ended_with 0

# The views themselves, read through the accessibility bus and the screen: a
# dialog from the keyboard, the focus ring, an unticked box in a dark theme.
views="$PWD/tests/shell/window/views_poke.py"
mkdir -p "$work/legacy/openspec/specs" "$work/plain"
"$release" "$work/legacy" > "$work/out.log" 2>&1 &
pid=$!
check "the views show the upgrade dialog of the older layout" "$views" dialog "Upgrade to OPSX Format" yes
wid=$(xdotool search --onlyvisible --name '^Brevora' | head -1)
check "the dialog has the keyboard focus without a click" "$views" focused-in "Upgrade to OPSX Format"
xdotool windowactivate --sync "$wid" key Tab
check "Tab draws a ring of 3:1 around the focused button" "$views" ring
xdotool key ctrl+2
check "Ctrl+2 under the dialog leaves it open" "$views" dialog "Upgrade to OPSX Format" yes
xdotool key Escape
check "Escape closes it" "$views" dialog "Upgrade to OPSX Format" no
sleep 0.5
xdotool key Escape
"$views" press Settings || bad "the views have a Settings link"
"$views" press "High Contrast Dark" || bad "the settings have the High Contrast Dark swatch"
"$release" "$work/plain" 2>/dev/null
check "a folder without openspec/ opens the initialisation dialog" "$views" dialog "Initialize OpenSpec" yes
check "in High Contrast Dark an unticked box's edge has 3:1" "$views" unticked-edge
# A dialog opened with a pointer click: Tab still shows the ring on the
# control it reaches.
change="$work/with-change/openspec/changes/add-thing"
mkdir -p "$work/with-change/openspec/specs" "$work/with-change/openspec/changes/archive" "$change" \
  "$work/with-change/.claude/skills/openspec-propose"
printf '# Add thing\n\n## Why\nA reason.\n\n## What Changes\n- A thing.\n' > "$change/proposal.md"
printf '## 1. Work\n- [ ] 1.1 Do it\n- [ ] 1.2 Then this\n' > "$change/tasks.md"
mkdir -p "$work/with-change/.brevora"
printf '{"todos":[%s,%s]}' \
  '{"id":"m1","text":"first memo","completed":false,"created_at":1,"order":0}' \
  '{"id":"m2","text":"second memo","completed":false,"created_at":1,"order":1}' > "$work/with-change/.brevora/todos.json"
xdotool key Escape
"$views" dialog "Initialize OpenSpec" no || bad "Escape closes the initialisation dialog"
"$release" "$work/with-change" 2>/dev/null
# The tour shows the steps not yet seen as a project opens: Escape ends it,
# until no dialog has come for two seconds.
quiet=0
for _ in $(seq 20); do
  if [ -n "$("$views" dialogs)" ]; then quiet=0; xdotool key Escape; else quiet=$((quiet + 1)); fi
  [ "$quiet" -ge 4 ] && break
  sleep 0.5
done
xdotool key ctrl+1
for dialog in "Delete|Delete" "Archive|Archive Preview"; do
  button=${dialog%%|*} title=${dialog#*|}
  "$views" click "$button" || bad "the change's row has its button $button"
  check "a click in the change's row opens the dialog $title" "$views" dialog "$title" yes
  xdotool key Tab
  check "Tab in the dialog opened with a click draws a ring of 3:1 around the focused button" "$views" ring "$title"
  xdotool key Escape
  "$views" dialog "$title" no || bad "Escape closes the dialog $title"
done
# A grip clicked, then moved with Alt+Up: its row is drawn again above the
# other, and the focus comes back to it with its ring, in the task editor
# and on the memo page.
"$views" press "add-thing*" || bad "the change's row opens"
"$views" click "Move 1.2 Then this" || bad "the task has its grip"
xdotool key alt+Up
check "a task's grip clicked, then moved with Alt+Up, draws a ring of 3:1" "$views" ring
"$views" press "Memo*" || bad "the views have a Memo link"
"$views" click "Move second memo" || bad "the memo has its grip"
xdotool key alt+Up
check "a memo's grip clicked, then moved with Alt+Up, draws a ring of 3:1" "$views" ring
xdotool key ctrl+q
check "Ctrl+Q ends the process" wait_for gone
check "with status 0" ended_with 0
kill "$wm" 2>/dev/null || true
export NO_AT_BRIDGE=1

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
