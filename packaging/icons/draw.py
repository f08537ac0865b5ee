#!/usr/bin/env python3
"""Draws Brevora's mark at the sizes the desktop needs.

The mark is a teal rounded square holding a white sheet with a folded
corner and three lines of text. Writes 32x32.png, 128x128.png,
128x128@2x.png and window-icon.rgba (the 32 x 32 image as raw RGBA rows,
which the build embeds as the window's default icon) beside this script.
"""
import os
import struct
import zlib

TEAL = (38, 110, 104)
INK = (38, 110, 104)
WHITE = (250, 250, 247)
FOLD = (200, 222, 218)
SAMPLES = 4  # per axis, for smooth edges


def inside_rounded(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def colour_at(u, v):
    """The mark's colour at (u, v) in [0, 1]^2, or None outside it."""
    if not inside_rounded(u, v, 0.03, 0.03, 0.97, 0.97, 0.2):
        return None
    # The sheet, its top-right corner folded.
    sx0, sy0, sx1, sy1, fold = 0.27, 0.18, 0.73, 0.82, 0.14
    if sx0 <= u <= sx1 and sy0 <= v <= sy1:
        du, dv = sx1 - u, v - sy0
        if du + dv < fold:
            return TEAL
        if du < fold and dv < fold:
            return FOLD
        for top in (0.42, 0.54, 0.66):
            right = 0.63 if top != 0.66 else 0.53
            if top <= v <= top + 0.055 and 0.35 <= u <= right:
                return INK
        return WHITE
    return TEAL


def render(size):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = SAMPLES * SAMPLES
            if acc[3] == 0:
                row += bytes(4)
            else:
                row += bytes((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3], round(255 * acc[3] / n)))
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("128x128@2x.png", 256)):
        rows = render(size)
        with open(os.path.join(here, name), "wb") as f:
            f.write(png(rows, size))
        if size == 32:
            with open(os.path.join(here, "window-icon.rgba"), "wb") as f:
                f.write(b"".join(rows))


if __name__ == "__main__":
    main()
