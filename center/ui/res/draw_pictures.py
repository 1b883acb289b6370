#!/usr/bin/env python3
"""Draws the desktop program's own pictures as PNG files: the application icon, a rounded
blue tile with two white arrows pointing at each other (one keyboard and mouse, two screens),
the notification-area icons of the tray states for every DPI percentage from 100 to 300
("tray_382.png", "tray_382@150.png", ...): a tile in the colour of the mode (blue server, green
client, grey while the program is disabled or switching modes) with a white mark for the state;
and the arrow-key overlay's pictures ("arrow_393.png", ...), one set of twelve per DPI row (each
position normal, highlighted and unavailable), opaque on the overlay's key colour so that only
the tile shows; the multimedia-key window's button icons ("mmkey_369.png", "mmkey_369@150.png",
...), a dark tile with a white sign per key; and the mouse hotkey dialog's picture per DPI row
("mouse_331.png", ...), a mouse whose middle button is lit; the device icons by type
("device_407.png", "device_407@150.png", ...), a white outline of the device on a tile; the
system's information, warning and error icons ("system_32516.png", ...) as the pairing dialogs
show them; and the small shell pictures of the folder lists ("shell_613.png", "shell_613@150.png",
...): a yellow folder and a grey drive with a green light, on nothing; the layout view's
Bluetooth indicator ("bt_377.png" on, "bt_378.png" off, per DPI percentage) and the watermarks of
its empty position lists ("watermark_328.png", ...), one per position and DPI row, a pale arrow
pointing to the side of this PC the list stands for, on nothing.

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


SERVER = (31, 105, 196)
CLIENT = (36, 140, 76)
GREY = (128, 128, 128)


def arrow_mark(direction):
    """An arrow pointing left, right, up or down, in unit coordinates."""
    def mark(u, v):
        # drawn pointing right, then turned
        if direction == "left":
            u = 1 - u
        elif direction == "up":
            u, v = 1 - v, u
        elif direction == "down":
            u, v = v, u
        shaft = 0.25 <= u <= 0.6 and abs(v - 0.5) <= 0.09
        head = 0.5 <= u <= 0.8 and abs(v - 0.5) <= (0.8 - u) * 1.0
        return shaft or head
    return mark


def dot(u, v):
    return (u - 0.5) ** 2 + (v - 0.5) ** 2 <= 0.2 ** 2


def ring(u, v):
    d = (u - 0.5) ** 2 + (v - 0.5) ** 2
    return 0.14 ** 2 <= d <= 0.26 ** 2


def cross(u, v):
    inside = 0.24 <= u <= 0.76 and 0.24 <= v <= 0.76
    return inside and (abs(u - v) <= 0.08 or abs(u + v - 1) <= 0.08)


def slash(u, v):
    return 0.2 <= u <= 0.8 and abs(u + v - 1) <= 0.09


def dots(u, v):
    return any((u - cx) ** 2 + (v - 0.5) ** 2 <= 0.08 ** 2 for cx in (0.27, 0.5, 0.73))


# id: (tile colour, mark)
TRAY_ICONS = {
    379: (SERVER, cross),
    380: (GREY, slash),
    381: (SERVER, ring),
    382: (SERVER, arrow_mark("left")),
    383: (SERVER, arrow_mark("right")),
    384: (SERVER, arrow_mark("up")),
    385: (SERVER, arrow_mark("down")),
    386: (SERVER, dot),
    387: (CLIENT, cross),
    388: (CLIENT, ring),
    389: (CLIENT, dot),
    490: (GREY, slash),
    496: (GREY, dots),
    498: (GREY, dots),
}


def tray_icon(size, colour, mark):
    r = size * 0.22

    def tile(x, y):
        cx = min(max(x, r), size - r)
        cy = min(max(y, r), size - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    base = coverage(size, tile)
    white = coverage(size, lambda x, y: mark(x / size, y / size))
    pixels = []
    for a, m in zip(base, white):
        rgb = [round(c * (1 - m) + 255 * m) for c in colour]
        pixels += rgb + [round(255 * a)]
    return png(size, size, pixels)


# The overlay's key colour: whatever has it is not shown.
KEY = (30, 30, 30)
# tile and arrow colours of the normal, highlighted and unavailable pictures
ARROW_LOOKS = (((64, 68, 76), (255, 255, 255)), (SERVER, (255, 255, 255)), ((46, 46, 50), (96, 96, 100)))
ARROW_DIRECTIONS = ("left", "right", "up", "down")
# DPI percentage: the ids per position (left, right, top, bottom), each normal, highlighted, unavailable
ARROW_ROWS = {
    100: (393, 397, 401, 394, 398, 402, 395, 399, 403, 396, 400, 404),
    125: (457, 459, 458, 466, 468, 467, 486, 480, 483, 448, 450, 449),
    150: (454, 456, 455, 463, 465, 464, 487, 481, 484, 445, 447, 446),
    175: (451, 453, 452, 460, 462, 461, 488, 482, 485, 442, 444, 443),
    200: (496, 498, 497, 499, 501, 500, 502, 504, 503, 505, 507, 506),
    225: (529, 531, 530, 532, 534, 533, 535, 537, 536, 538, 540, 539),
    250: (541, 543, 542, 544, 546, 545, 547, 549, 548, 550, 552, 551),
    275: (553, 555, 554, 556, 558, 557, 559, 561, 560, 562, 564, 563),
    300: (565, 567, 566, 568, 570, 569, 571, 573, 572, 574, 576, 575),
}
# The picture's side at 100 %: the overlay's 48 x 44 dialog-unit statics in the dialog font.
ARROW_SIDE = 72


def arrow_shapes(size, direction):
    """The coverage of the tile and of its arrow; the three looks share them."""
    inset = size * 0.06
    r = size * 0.16

    def tile(x, y):
        if not (inset <= x <= size - inset and inset <= y <= size - inset):
            return False
        cx = min(max(x, inset + r), size - inset - r)
        cy = min(max(y, inset + r), size - inset - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    mark = arrow_mark(direction)
    return coverage(size, tile, samples=2), coverage(size, lambda x, y: mark(x / size, y / size), samples=2)


def arrow_picture(size, shapes, look):
    tile_colour, mark_colour = ARROW_LOOKS[look]
    base, arrow = shapes
    pixels = []
    for a, m in zip(base, arrow):
        inner = [c * (1 - m) + k * m for c, k in zip(tile_colour, mark_colour)]
        pixels += [round(k * (1 - a) + c * a) for k, c in zip(KEY, inner)] + [255]
    return png(size, size, pixels)


# The multimedia keys' icons: volume down, volume up, mute, power, previous, play, next, stop.
def mm_sign(ident):
    def speaker(u, v):
        return (0.18 <= u <= 0.32 and 0.4 <= v <= 0.6) or (0.32 <= u <= 0.48 and abs(v - 0.5) <= 0.1 + (u - 0.32) * 1.2)

    def play(u, v, left=0.3, right=0.72):
        return left <= u <= right and abs(v - 0.5) <= (right - u) * 0.55

    def back(u, v, left=0.28, right=0.7):
        return left <= u <= right and abs(v - 0.5) <= (u - left) * 0.55

    signs = {
        369: lambda u, v: speaker(u, v) or (0.56 <= u <= 0.84 and abs(v - 0.5) <= 0.05),
        370: lambda u, v: speaker(u, v) or (0.56 <= u <= 0.84 and abs(v - 0.5) <= 0.05) or (abs(u - 0.7) <= 0.05 and abs(v - 0.5) <= 0.14),
        371: lambda u, v: speaker(u, v) or (0.56 <= u <= 0.84 and 0.36 <= v <= 0.64 and (abs((u - 0.56) - (v - 0.36)) <= 0.05 or abs((u - 0.56) - (0.64 - v)) <= 0.05)),
        372: lambda u, v: (0.09 <= (u - 0.5) ** 2 + (v - 0.52) ** 2 <= 0.13 and not (abs(u - 0.5) <= 0.1 and v < 0.5)) or (abs(u - 0.5) <= 0.04 and 0.2 <= v <= 0.5),
        373: lambda u, v: back(u, v, 0.3, 0.72) or (0.22 <= u <= 0.3 and abs(v - 0.5) <= 0.22),
        374: lambda u, v: play(u, v),
        375: lambda u, v: play(u, v, 0.28, 0.7) or (0.7 <= u <= 0.78 and abs(v - 0.5) <= 0.22),
        376: lambda u, v: 0.3 <= u <= 0.7 and 0.3 <= v <= 0.7,
    }
    return signs[ident]


MM_KEYS = range(369, 377)


def mm_icon(size, ident):
    return tray_icon(size, (64, 68, 76), mm_sign(ident))


def box(u, v, left, top, right, bottom, line=0.07):
    """The outline of a rectangle."""
    inside = left <= u <= right and top <= v <= bottom
    hollow = left + line < u < right - line and top + line < v < bottom - line
    return inside and not hollow


# The device icons: the outline of each kind of device, and the tile's colour.
DEVICE_ICONS = {
    407: (SERVER, lambda u, v: box(u, v, 0.18, 0.2, 0.82, 0.66) or (abs(u - 0.5) <= 0.05 and 0.66 <= v <= 0.8) or (0.32 <= u <= 0.68 and 0.76 <= v <= 0.82)),
    411: (SERVER, lambda u, v: box(u, v, 0.24, 0.24, 0.76, 0.64) or (0.14 <= u <= 0.86 and 0.68 <= v <= 0.76)),
    410: ((46, 139, 87), lambda u, v: box(u, v, 0.34, 0.16, 0.66, 0.84)),
    421: ((46, 139, 87), lambda u, v: box(u, v, 0.34, 0.16, 0.66, 0.84) or ((u - 0.5) ** 2 + (v - 0.74) ** 2 <= 0.0025)),
    409: ((178, 102, 34), lambda u, v: box(u, v, 0.2, 0.22, 0.8, 0.78)),
    408: ((178, 102, 34), lambda u, v: box(u, v, 0.26, 0.16, 0.74, 0.84) or ((u - 0.5) ** 2 + (v - 0.74) ** 2 <= 0.0025)),
    412: (GREY, lambda u, v: box(u, v, 0.18, 0.2, 0.82, 0.66) or (abs(u - 0.5) <= 0.05 and 0.66 <= v <= 0.8) or (0.32 <= u <= 0.68 and 0.76 <= v <= 0.82)),
}


# The system's message icons the pairing dialogs show, under the system's ids: information (an
# "i" on blue), warning (an "!" on amber) and error (a cross on red).
SYSTEM_ICONS = {
    32516: ((0, 102, 204), lambda u, v: (u - 0.5) ** 2 + (v - 0.27) ** 2 <= 0.07 ** 2 or (abs(u - 0.5) <= 0.06 and 0.42 <= v <= 0.78)),
    32515: ((230, 160, 0), lambda u, v: (abs(u - 0.5) <= 0.06 and 0.2 <= v <= 0.6) or (u - 0.5) ** 2 + (v - 0.74) ** 2 <= 0.07 ** 2),
    32513: ((204, 32, 32), cross),
}


def shell_folder(u, v):
    tab = 0.1 <= u <= 0.45 and 0.18 <= v <= 0.3
    return tab or (0.06 <= u <= 0.94 and 0.26 <= v <= 0.84)


def shell_drive(u, v):
    return 0.06 <= u <= 0.94 and 0.36 <= v <= 0.74


def shell_drive_light(u, v):
    return 0.7 <= u <= 0.84 and 0.5 <= v <= 0.6


# The shell pictures: id, shape, colour, and a detail with its colour.
SHELL_ICONS = {
    613: (shell_folder, (232, 184, 60), lambda u, v: 0.06 <= u <= 0.94 and 0.26 <= v <= 0.32, (196, 148, 36)),
    614: (shell_drive, (150, 154, 162), shell_drive_light, (60, 200, 90)),
}


def shell_icon(size, shape, colour, detail, detail_colour):
    base = coverage(size, lambda x, y: shape(x / size, y / size))
    marks = coverage(size, lambda x, y: detail(x / size, y / size))
    pixels = []
    for a, m in zip(base, marks):
        rgb = [round(c * (1 - m) + d * m) for c, d in zip(colour, detail_colour)]
        pixels += rgb + [round(255 * max(a, m))]
    return png(size, size, pixels)


# The mouse hotkey picture per DPI percentage; other percentages take 331.
MOUSE_ROWS = {100: 331, 125: 441, 150: 440, 175: 439, 200: 524, 225: 525, 250: 526, 275: 527, 300: 528}


def mouse_picture(percent):
    width, height = (96 * percent + 50) // 100, (60 * percent + 50) // 100

    def body(x, y):
        u, v = x / width, y / height
        return ((u - 0.5) / 0.22) ** 2 + ((v - 0.5) / 0.46) ** 2 <= 1

    def wheel(x, y):
        u, v = x / width, y / height
        return abs(u - 0.5) <= 0.03 and 0.14 <= v <= 0.36

    def split(x, y):
        u, v = x / width, y / height
        return (abs(u - 0.5) <= 0.01 and v <= 0.45) or (abs(v - 0.45) <= 0.012 and abs(u - 0.5) <= 0.22)

    pixels = []
    for y in range(height):
        for x in range(width):
            a = 1 if body(x + 0.5, y + 0.5) else 0
            colour = (240, 240, 240)
            if a:
                colour = SERVER if wheel(x + 0.5, y + 0.5) else (96, 96, 100) if split(x + 0.5, y + 0.5) else (210, 212, 218)
            pixels += list(colour) + [255]
    return png(width, height, pixels)


# The layout view's Bluetooth indicator: 377 on, 378 off.
BT_ICONS = {377: (SERVER, ring), 378: (GREY, cross)}
# DPI percentage: the watermark ids of the left, right, top and bottom position lists.
WATERMARK_ROWS = {
    100: (328, 329, 330, 327),
    125: (438, 432, 429, 435),
    150: (437, 431, 428, 434),
    175: (436, 430, 427, 433),
    200: (492, 493, 494, 495),
    225: (508, 509, 510, 511),
    250: (512, 513, 514, 515),
    275: (516, 517, 518, 519),
    300: (520, 521, 522, 523),
}
# The watermark's side at 100 %, in the corner of a 51 x 44 dialog-unit list.
WATERMARK_SIDE = 28
WATERMARK_COLOUR = (150, 156, 168)


def watermark(size, direction):
    mark = arrow_mark(direction)
    arrow = coverage(size, lambda x, y: mark(x / size, y / size), samples=2)
    pixels = []
    for a in arrow:
        pixels += list(WATERMARK_COLOUR) + [round(160 * a)]
    return png(size, size, pixels)


def write_scaled(out, kind, ident, side, draw):
    """One picture per DPI percentage from 100 to 300 ("kind_id.png", "kind_id@125.png", ...),
    `side` pixels at 100 %, rounded as MulDiv rounds."""
    for percent in range(100, 301, 25):
        size = (side * percent + 50) // 100
        name = "%s_%d.png" % (kind, ident) if percent == 100 else "%s_%d@%d.png" % (kind, ident, percent)
        with open(os.path.join(out, name), "wb") as f:
            f.write(draw(size))


# The main frame's toolbar strips: strip id and image side, normal (16 px at 100 %) and large.
TOOLBAR_STRIPS = {
    365: 16, 366: 20, 367: 24, 373: 28, 368: 32, 375: 36, 376: 40, 377: 44, 378: 48,
    369: 32, 370: 40, 371: 48, 374: 56, 372: 64, 379: 72, 381: 80, 382: 88, 383: 96,
}


def toolbar_strip(side):
    """Eight pictures left to right: the operation button's resource picture, keyboard hotkey,
    mouse hotkey, multimedia keys, Bluetooth devices, information, then operation disabled (6)
    and enabled (7)."""
    looks = (
        (SERVER, dot),
        (SERVER, lambda u, v: box(u, v, 0.14, 0.3, 0.86, 0.7) or (0.3 <= u <= 0.7 and abs(v - 0.58) <= 0.04)),
        (SERVER, lambda u, v: box(u, v, 0.3, 0.16, 0.7, 0.84) or (abs(u - 0.5) <= 0.04 and 0.16 <= v <= 0.42)),
        ((64, 68, 76), mm_sign(374)),
        (SERVER, lambda u, v: (abs(u - 0.5) <= 0.05 and 0.16 <= v <= 0.84) or (0.5 <= u <= 0.7 and abs(abs(v - 0.5) - (0.7 - u) - 0.14) <= 0.05)),
        (SERVER, lambda u, v: (abs(u - 0.5) <= 0.06 and 0.42 <= v <= 0.82) or (u - 0.5) ** 2 + (v - 0.26) ** 2 <= 0.005),
        (GREY, slash),
        (SERVER, ring),
    )
    pictures = []
    for colour, mark in looks:
        base = coverage(side, lambda x, y: 0.04 * side <= x <= 0.96 * side and 0.04 * side <= y <= 0.96 * side, samples=2)
        white = coverage(side, lambda x, y: mark(x / side, y / side), samples=2)
        pixels = []
        for a, m in zip(base, white):
            pixels.append([round(c * (1 - m) + 255 * m) for c in colour] + [round(255 * a)])
        pictures.append(pixels)
    rows = []
    for y in range(side):
        for picture in pictures:
            for x in range(side):
                rows += picture[y * side + x]
    return png(8 * side, side, rows)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "velmar.png"), "wb") as f:
        f.write(app_icon(64))
    for ident, (colour, mark) in TRAY_ICONS.items():
        write_scaled(out, "tray", ident, 16, lambda size: tray_icon(size, colour, mark))
    for percent, ids in ARROW_ROWS.items():
        size = (ARROW_SIDE * percent + 50) // 100
        shapes = [arrow_shapes(size, direction) for direction in ARROW_DIRECTIONS]
        for index, ident in enumerate(ids):
            with open(os.path.join(out, "arrow_%d.png" % ident), "wb") as f:
                f.write(arrow_picture(size, shapes[index // 3], index % 3))
    for ident in MM_KEYS:
        write_scaled(out, "mmkey", ident, 32, lambda size: mm_icon(size, ident))
    for ident, (colour, mark) in DEVICE_ICONS.items():
        write_scaled(out, "device", ident, 32, lambda size: tray_icon(size, colour, mark))
    for ident, (shape, colour, detail, detail_colour) in SHELL_ICONS.items():
        write_scaled(out, "shell", ident, 16, lambda size: shell_icon(size, shape, colour, detail, detail_colour))
    for ident, (colour, mark) in SYSTEM_ICONS.items():
        write_scaled(out, "system", ident, 32, lambda size: tray_icon(size, colour, mark))
    for ident, (colour, mark) in BT_ICONS.items():
        write_scaled(out, "bt", ident, 24, lambda size: tray_icon(size, colour, mark))
    for percent, ids in WATERMARK_ROWS.items():
        size = (WATERMARK_SIDE * percent + 50) // 100
        for ident, direction in zip(ids, ARROW_DIRECTIONS):
            with open(os.path.join(out, "watermark_%d.png" % ident), "wb") as f:
                f.write(watermark(size, direction))
    for ident, side in TOOLBAR_STRIPS.items():
        with open(os.path.join(out, "toolbar_%d.png" % ident), "wb") as f:
            f.write(toolbar_strip(side))
    for percent, ident in MOUSE_ROWS.items():
        with open(os.path.join(out, "mouse_%d.png" % ident), "wb") as f:
            f.write(mouse_picture(percent))


if __name__ == "__main__":
    main()
