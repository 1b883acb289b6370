#!/usr/bin/env python3
"""Draws the desktop program's own pictures as PNG files: the application icon, a rounded
blue tile with two white arrows pointing at each other (one keyboard and mouse, two screens).

usage: draw_pictures.py out_folder
"""
import math
import os
import struct
import sys
import zlib


def png(width, height, pixels):
    rows = b"".join(b"\x00" + bytes(pixels[y * width * 4:(y + 1) * width * 4]) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def coverage(size, inside, samples=4):
    """Anti-aliased coverage of a shape given as a point test, per pixel."""
    out = []
    for y in range(size):
        for x in range(size):
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                        hits += 1
            out.append(hits / (samples * samples))
    return out


def app_icon(size):
    r = size * 0.2

    def tile(x, y):
        cx = min(max(x, r), size - r)
        cy = min(max(y, r), size - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    def arrows(x, y):
        u, v = x / size, y / size
        # right-pointing arrow in the upper half, left-pointing in the lower half
        def arrow(u, v, cy, right):
            if not right:
                u = 1 - u
            shaft = 0.22 <= u <= 0.62 and abs(v - cy) <= 0.055
            head = 0.58 <= u <= 0.80 and abs(v - cy) <= (0.80 - u) * 0.75
            return shaft or head
        return arrow(u, v, 0.36, True) or arrow(u, v, 0.64, False)

    base = coverage(size, tile)
    mark = coverage(size, arrows)
    pixels = []
    for a, m in zip(base, mark):
        # blue (31, 105, 196) under white arrows
        rgb = [round(c * (1 - m) + 255 * m) for c in (31, 105, 196)]
        pixels += rgb + [round(255 * a)]
    return png(size, size, pixels)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "velmar.png"), "wb") as f:
        f.write(app_icon(64))


if __name__ == "__main__":
    main()
