#!/usr/bin/env bash
# The development build (-DBREVORA_DEV_SERVER=ON, in build-dev/) run once
# against the views' Vite development server: the window loads the page of
# port 5173, and its commands are answered by the program's bridge on port
# 5174, to which the development server forwards them. A call without the key
# through 5173 and a call with a foreign Origin straight to 5174 are refused.
# The two ports are fixed by the development build, so the stage stops when
# one of them is taken.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DEV=${BUILD_DEV:-build-dev}
page_port=5173
bridge_port=5174

# Answers 0 when nothing listens on the port of 127.0.0.1 (nor of ::1, where
# the system has it); as the two servers do, connections that are closing
# do not count.
port_free() {
  python3 - "$1" <<'PY'
import errno, socket, sys
port = int(sys.argv[1])
for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
    s = socket.socket(family, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind((host, port))
    except OSError as e:
        if e.errno == errno.EADDRINUSE:
            sys.exit(1)
    finally:
        s.close()
PY
}
require_free_ports() {
  local port
  for port in $page_port $bridge_port; do
    if ! port_free "$port"; then
      echo "dev-server: port $port is taken, and the development build needs ports $page_port and $bridge_port free;" \
        "stop what listens there (ss -ltnp 'sport = :$port' shows it) and run the stage again" >&2
      exit 1
    fi
  done
}

if [ -z "${BREVORA_DEV_TEST_INNER:-}" ]; then
  require_free_ports
  cmake -S . -B "$BUILD_DEV" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVORA_DEV_SERVER=ON -DBUILD_TESTING=OFF >/dev/null
  ninja -C "$BUILD_DEV" -j "${JOBS:-3}" brevora >/dev/null
  exec env BREVORA_DEV_TEST_INNER=1 xvfb-run -a -s "-screen 0 1600x1200x24" \
    dbus-run-session -- bash "$0" "$@" 2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2)
fi

work=$(mktemp -d)
vite=
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  [ -n "$vite" ] && kill -TERM -- "-$vite" 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

failures=0
ok() { printf 'ok   %s\n' "$1"; }
bad() { printf 'FAIL %s\n' "$1"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }
# Waits up to 120 s (the development server compiles the views on the first
# request) for a command to succeed.
wait_for() { for _ in $(seq 1200); do "$@" && return 0; sleep 0.1; done; return 1; }
show_logs() {
  echo "--- development server"; cat "$work/vite.log"
  echo "--- program"; cat "$work/program.log"
}
# status METHOD URL [curl arguments...]: the HTTP status of one request.
status() {
  local method=$1 url=$2
  shift 2
  curl -s -o /dev/null -w '%{http_code}' --max-time 20 -X "$method" "$@" "$url" || true
}

# The ports may have been taken while the tree was built.
require_free_ports

# The development server, in a process group of its own; DEBUG names each
# request it forwards.
(cd views && DEBUG=vite:proxy exec setsid npm run --silent dev) > "$work/vite.log" 2>&1 &
vite=$!
served() { [ "$(status GET "http://localhost:$page_port/")" = 200 ]; }
if ! wait_for served; then
  bad "the development server serves port $page_port"
  show_logs
  exit 1
fi

export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache"
export BREVORA_IPC_SOCKET="$work/ipc.sock" PATH="$work/bin:$PATH" NO_AT_BRIDGE=1
mkdir -p "$HOME" "$work/bin"
printf '#!/bin/sh\n' > "$work/bin/gio"
chmod +x "$work/bin/gio"
project="$work/project"
"${BUILD:-build}/tests/support/brevora_generate_project" small "$project"

"$BUILD_DEV/src/brevora" "$project" > "$work/program.log" 2>&1 &
pid=$!

# The views ask for the first-argument folder only after their first
# commands were answered, and open it with the answer: the folder in the
# saved recent projects shows that the answers reached the page.
forwarded() { grep -q "vite:proxy /ipc/load_recent_projects -> http://127.0.0.1:$bridge_port" "$work/vite.log"; }
opened() { grep -qF "\"$project\"" "$HOME/.brevora/recent_projects.json" 2>/dev/null; }
check "the window's first command goes to port $page_port, forwarded to $bridge_port" wait_for forwarded
check "its answers reach the page, which opens the first-argument folder" wait_for opened
check "the program still runs" kill -0 "$pid"

json=(-H 'Content-Type: application/json' --data '{}')
got=$(status POST "http://localhost:$page_port/ipc/load_recent_projects" "${json[@]}")
check "a call without the key through $page_port is refused (got $got)" [ "$got" = 403 ]
foreign=(-H "Origin: http://localhost:$page_port")
got=$(status POST "http://127.0.0.1:$bridge_port/ipc/load_recent_projects" "${json[@]}" "${foreign[@]}")
check "a call with a foreign Origin straight to $bridge_port is refused (got $got)" [ "$got" = 403 ]
# The Origin alone refuses: the same page request without it is answered.
got=$(status GET "http://127.0.0.1:$bridge_port/")
check "a page request straight to $bridge_port without Origin is answered (got $got)" [ "$got" = 200 ]
got=$(status GET "http://127.0.0.1:$bridge_port/" "${foreign[@]}")
check "and refused with a foreign Origin (got $got)" [ "$got" = 403 ]

kill -TERM "$pid"
rc=0
wait "$pid" || rc=$?
pid=
check "SIGTERM ends the development build with status 0 (rc $rc)" [ "$rc" = 0 ]

if [ "$failures" -gt 0 ]; then
  show_logs
  echo "$failures development build check(s) failed"
  exit 1
fi
echo "development build: all checks passed"
