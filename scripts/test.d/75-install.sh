#!/usr/bin/env bash
# `make install`: the program, a valid desktop entry that runs the installed
# program, and the icons in the hicolor sizes, under a temporary prefix.
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${BUILD:-build}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$BUILD" --prefix "$prefix" >/dev/null

failures=0
ok() { printf 'ok   %s\n' "$1"; }
bad() { printf 'FAIL %s\n' "$1"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then ok "$what"; else bad "$what"; fi; }

entry="$prefix/share/applications/com.brevora.app.desktop"
check "the program is installed" test -x "$prefix/bin/brevora"
check "the desktop entry is installed" test -f "$entry"
check "the desktop entry is valid" desktop-file-validate "$entry"
check "it runs the installed program" grep -qxF "Exec=$prefix/bin/brevora %f" "$entry"
check "its window class is the window's" grep -qxF "StartupWMClass=com.brevora.app" "$entry"
png_size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$1"; }
for size in 32x32 128x128 256x256; do
  icon="$prefix/share/icons/hicolor/$size/apps/com.brevora.app.png"
  got=$( [ -f "$icon" ] && png_size "$icon" || echo missing)
  check "the $size icon (got $got)" [ "$got" = "$size" ]
done

if [ "$failures" -gt 0 ]; then
  echo "$failures install check(s) failed"
  exit 1
fi
echo "install: all checks passed"
