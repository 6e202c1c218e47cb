#!/usr/bin/env python3
"""Draws the hub's icon: a rounded teal tile with a white disc and an eighth note standing on it,
and three signal arcs (the hub serving phones). Writes norvo-hub.svg and PNGs at the hicolor
sizes into icons/. Needs only the Python standard library; run it again after changing the shape."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "icons")
SIZES = (16, 32, 48, 64, 128, 256)
TEAL = (0x13, 0x7a, 0x7f)
DARK = (0x0b, 0x4f, 0x53)
WHITE = (0xff, 0xff, 0xff)

# The shapes in a 256 unit square, shared by the SVG and the rasteriser.
TILE_R = 48
DISC = (104, 150, 72)        # cx, cy, r
HOLE = (104, 150, 10)
STEM = (150, 58, 164, 150)   # x0, y0, x1, y1
FLAG = [(164, 58), (206, 84), (206, 112), (164, 88)]
HEAD = (140, 150, 24, 18)    # cx, cy, rx, ry (the note head sits on the disc)
ARCS = [(226, 226, 26), (226, 226, 46)]  # quarter arcs opening towards the lower-right corner
ARC_W = 9


def svg():
    x0, y0, x1, y1 = STEM
    flag = " ".join("%d,%d" % p for p in FLAG)
    arcs = "".join(
        '<path d="M %d %d A %d %d 0 0 1 %d %d" fill="none" stroke="#fff" stroke-width="%d" '
        'stroke-linecap="round"/>' % (cx - r, cy, r, r, cx, cy - r, ARC_W) for cx, cy, r in ARCS)
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">'
            '<rect x="8" y="8" width="240" height="240" rx="%d" fill="#137a7f"/>'
            '<circle cx="%d" cy="%d" r="%d" fill="#fff"/>'
            '<circle cx="%d" cy="%d" r="%d" fill="#137a7f"/>'
            '<ellipse cx="%d" cy="%d" rx="%d" ry="%d" fill="#0b4f53"/>'
            '<rect x="%d" y="%d" width="%d" height="%d" fill="#0b4f53"/>'
            '<polygon points="%s" fill="#0b4f53"/>%s</svg>\n' %
            ((TILE_R,) + DISC + HOLE + HEAD + (x0, y0, x1 - x0, y1 - y0, flag, arcs)))


def inside_polygon(x, y, pts):
    inside = False
    for i in range(len(pts)):
        (ax, ay), (bx, by) = pts[i], pts[i - 1]
        if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
            inside = not inside
    return inside


def colour_at(x, y):
    """The colour at a point of the 256 square, or None outside the tile."""
    cx, cy = min(max(x, 8 + TILE_R), 248 - TILE_R), min(max(y, 8 + TILE_R), 248 - TILE_R)
    if not (8 <= x <= 248 and 8 <= y <= 248) or math.hypot(x - cx, y - cy) > TILE_R:
        return None
    hx, hy, rx, ry = HEAD
    x0, y0, x1, y1 = STEM
    if ((x - hx) / rx) ** 2 + ((y - hy) / ry) ** 2 <= 1 or (x0 <= x <= x1 and y0 <= y <= y1) \
            or inside_polygon(x, y, FLAG):
        return DARK
    for ax, ay, r in ARCS:
        d = math.hypot(x - ax, y - ay)
        if x <= ax and y <= ay and abs(d - r) <= ARC_W / 2:
            return WHITE
    if math.hypot(x - HOLE[0], y - HOLE[1]) <= HOLE[2]:
        return TEAL
    if math.hypot(x - DISC[0], y - DISC[1]) <= DISC[2]:
        return WHITE
    return TEAL


def png(size):
    samples = 4
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * 256 / size
                    y = (py + (sy + 0.5) / samples) * 256 / size
                    c = colour_at(x, y)
                    if c:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = acc[3]
            row += bytes([acc[0] // n, acc[1] // n, acc[2] // n, 255 * n // samples ** 2] if n
                         else [0, 0, 0, 0])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(
            ">I", zlib.crc32(kind + data) & 0xffffffff)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "norvo-hub.svg"), "w") as f:
        f.write(svg())
    for size in SIZES:
        with open(os.path.join(OUT, "norvo-hub-%d.png" % size), "wb") as f:
            f.write(png(size))
