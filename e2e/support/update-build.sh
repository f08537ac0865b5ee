#!/usr/bin/env bash
# Prepares the program that the update card's end-to-end suite drives: a
# test CA with a certificate for 127.0.0.1, a minisign key pair, and a
# build tree of its own (build-update/, only the brevora target) whose
# update endpoint, public key and CA bundle are these. Safe to run again:
# what exists is kept and the build is brought up to date.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tree="$root/build-update"
keys="$tree/update-e2e"
port="${BREVORA_UPDATE_E2E_PORT:-47392}"
mkdir -p "$keys"
cd "$keys"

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
