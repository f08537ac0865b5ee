#!/usr/bin/env bash
# Prepares the program that the update card's end-to-end suite drives: a
# test CA with a certificate for 127.0.0.1, a minisign key pair, and a
# build tree of its own (build-update/, only the brevora target) whose
# update endpoint, public key and CA bundle are these. Safe to run again:
# what exists is kept and the build is brought up to date.
#
# The endpoint's port is built in: the one of the last run while it is still
# free, else a free one picked now (BREVORA_UPDATE_E2E_PORT names one, which
# must be free).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tree="$root/build-update"
keys="$tree/update-e2e"
mkdir -p "$keys"
cd "$keys"

# Binds as the suite's server does (reusing a port that only closing
# connections hold); prints the port bound, a free one for 0.
bind_port() {
  python3 -c 'import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1])))
print(s.getsockname()[1])' "$1" 2>/dev/null
}
if [ -n "${BREVORA_UPDATE_E2E_PORT:-}" ]; then
  port=$BREVORA_UPDATE_E2E_PORT
  if ! bind_port "$port" >/dev/null; then
    echo "update-build: port $port (BREVORA_UPDATE_E2E_PORT) is taken on 127.0.0.1; name a free one, or unset it to have one picked" >&2
    exit 1
  fi
else
  port=$(python3 -c 'import json; print(json.load(open("settings.json"))["port"])' 2>/dev/null || true)
  if [ -z "$port" ] || ! bind_port "$port" >/dev/null; then port=$(bind_port 0); fi
fi

if [ ! -s ca.pem ] || [ ! -s server.pem ]; then
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' > server.ext
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650 \
    -subj '/CN=Brevora Update Test CA' -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' \
    -keyout server.key -out server.csr 2>/dev/null
  openssl x509 -req -days 3650 -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
    -extfile server.ext -out server.pem 2>/dev/null
fi
if [ ! -s minisign.key ]; then
  rm -f minisign.pub
  minisign -G -W -p minisign.pub -s minisign.key >/dev/null
fi

cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DBREVORA_UPDATE_ENDPOINT=https://127.0.0.1:$port/latest.json" \
  "-DBREVORA_UPDATE_PUBLIC_KEY=$(base64 -w0 minisign.pub)" \
  "-DBREVORA_UPDATE_CA_BUNDLE=$keys/ca.pem" >/dev/null
ninja -C "$tree" -j "${JOBS:-3}" brevora >/dev/null

printf '{"port":%s,"program":"%s","keys":"%s"}\n' "$port" "$tree/src/brevora" "$keys" > "$keys/settings.json"
