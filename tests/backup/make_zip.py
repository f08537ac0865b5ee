#!/usr/bin/env python3
"""Writes a ZIP archive from a JSON list of entries read on stdin.

Each entry: {"name": str (may hold "\\u0000"), "data": str, "method":
"stored" | "deflate" | "xz" | "zstd" (xz and zstd through the command-line
tools), "host": int (made-by system, default 3), "external": int (external
attributes, default 0o100644 << 16), "bad_crc": bool, "flags": int,
"method_id": int (the method number written, in place of the real one),
"raw_name_hex": str (the name's bytes, in place of "name"), "zip64": bool
(sizes and offset only in ZIP64 extra fields), "declared_size": int (the
size written in the headers, in place of the data's), "repeat": int (the
data repeated this many times), "unicode_path": str (an Info-ZIP Unicode
Path field in the central record, made for the name's bytes), "descriptor":
bool (flag 8: zeros for the CRC and sizes in the local header, a signed data
descriptor after the data, as streaming writers and macOS's Archive Utility
write), "local_extra_hex" / "central_extra_hex": str (extra fields added to
the local header / central record), "shares": int (the index of an earlier
entry whose local header and data this entry's central record points at; it
writes none of its own), "compressed_size_extra": int (added to the
compressed size written in the headers)}.
Usage: make_zip.py OUT.zip < entries.json
"""
import json
import struct
import subprocess
import sys
import time
import zlib

METHODS = {"stored": 0, "deflate": 8, "xz": 95, "zstd": 93}


def compress(method, data):
    if method == "stored":
        return data
    if method == "deflate":
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        return c.compress(data) + c.flush()
    tool = ["xz", "-c", "-q"] if method == "xz" else ["zstd", "-c", "-q"]
    return subprocess.run(tool, input=data, stdout=subprocess.PIPE, check=True).stdout


def main():
    entries = json.load(sys.stdin)
    t = time.gmtime()
    dos_time = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)
    dos_date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    out = bytearray()
    central = bytearray()
    written = []  # per entry: offset, compressed size, CRC, size, method number, flags
    for e in entries:
        name = bytes.fromhex(e["raw_name_hex"]) if "raw_name_hex" in e else e["name"].encode("utf-8")
        host = e.get("host", 3)
        external = e.get("external", 0o100644 << 16)
        big = e.get("zip64", False)
        if "shares" in e:
            offset, packed_len, crc, size, number, flags = written[e["shares"]]
        else:
            data = e.get("data", "").encode("utf-8") * e.get("repeat", 1)
            method = e.get("method", "stored")
            packed = compress(method, data)
            packed_len = len(packed) + e.get("compressed_size_extra", 0)
            crc = zlib.crc32(data) ^ (0xFFFFFFFF if e.get("bad_crc") else 0)
            flags = e.get("flags", 0x800) | (0x8 if e.get("descriptor") else 0)
            number = e.get("method_id", METHODS[method])
            size = e.get("declared_size", len(data))
            offset = len(out)
            later = e.get("descriptor", False)  # sizes and CRC follow the data
            local_extra = struct.pack("<HHQQ", 1, 16, 0 if later else size, 0 if later else packed_len) if big else b""
            local_extra += bytes.fromhex(e.get("local_extra_hex", ""))
            m32 = 0xFFFFFFFF
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, flags, number, dos_time,
                               dos_date, 0 if later else crc, m32 if big else 0 if later else packed_len,
                               m32 if big else 0 if later else size, len(name), len(local_extra))
            out += name + local_extra + packed
            if later:
                out += (struct.pack("<IIQQ", 0x08074B50, crc, packed_len, size) if big
                        else struct.pack("<IIII", 0x08074B50, crc, packed_len, size))
        written.append((offset, packed_len, crc, size, number, flags))
        central_extra = struct.pack("<HHQQQ", 1, 24, size, packed_len, offset) if big else b""
        if "unicode_path" in e:
            path = e["unicode_path"].encode("utf-8")
            central_extra += struct.pack("<HHBI", 0x7075, 5 + len(path), 1, zlib.crc32(name)) + path
        central_extra += bytes.fromhex(e.get("central_extra_hex", ""))
        m32 = 0xFFFFFFFF
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (host << 8) | 63, 63, flags,
                               number, dos_time, dos_date, crc, m32 if big else packed_len,
                               m32 if big else size, len(name), len(central_extra), 0, 0, 0,
                               external, m32 if big else offset)
        central += name + central_extra
    cd_offset = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                       cd_offset, 0)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
