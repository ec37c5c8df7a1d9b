#!/usr/bin/env python3
"""Draws the program's own pictures: the emblem (128 and 512 px), the icon
(ICO with six images, 16 to 256 px: classic bitmaps up to 64 px, PNG at 256) and the signature (337 x 81 px).
Shapes are drawn from distance functions, so edges are smooth at any size.
The outputs are committed under assets/; run again only to change them:

    python3 scripts/make_images.py assets
"""
import math
import os
import struct
import sys
import zlib

TOP = (123, 63, 242)     # violet
BOTTOM = (34, 199, 232)  # cyan


def png(width, height, rows):
    """rows: list of bytearrays of RGBA pixels."""
    raw = b"".join(b"\x00" + bytes(r) for r in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy or 1e-12)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def poly_sdf(px, py, pts):
    d = min(seg_dist(px, py, *pts[i], *pts[(i + 1) % len(pts)]) for i in range(len(pts)))
    inside = False
    j = len(pts) - 1
    for i in range(len(pts)):
        xi, yi = pts[i]
        xj, yj = pts[j]
        if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
            inside = not inside
        j = i
    return -d if inside else d


FUNNEL = [(0.25, 0.29), (0.75, 0.29), (0.56, 0.55), (0.56, 0.77), (0.44, 0.71), (0.44, 0.55)]


def blend(dst, src, a):
    return tuple(d * (1 - a) + s * a for d, s in zip(dst, src))


def emblem(size):
    rows = []
    px_unit = 1.0 / size
    for y in range(size):
        row = bytearray()
        for x in range(size):
            u, v = (x + 0.5) / size, (y + 0.5) / size
            d_circle = math.hypot(u - 0.5, v - 0.5) - 0.47
            cover = max(0.0, min(1.0, 0.5 - d_circle / px_unit))
            if cover <= 0:
                row += b"\x00\x00\x00\x00"
                continue
            g = max(0.0, min(1.0, (u + v) / 2))
            colour = tuple(t * (1 - g) + b * g for t, b in zip(TOP, BOTTOM))
            d_f = poly_sdf(u, v, FUNNEL)
            white = max(0.0, min(1.0, 0.5 - d_f / px_unit))
            colour = blend(colour, (255, 255, 255), white)
            row += bytes((int(colour[0] + 0.5), int(colour[1] + 0.5), int(colour[2] + 0.5),
                          int(cover * 255 + 0.5)))
        rows.append(row)
    return png(size, size, rows)


def arc(cx, cy, rx, ry, a0, a1, n=10):
    return [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]


def letters():
    """Strokes of "Tolvana" in a 0..1 tall box per letter; x advances."""
    strokes = []
    x = 0.0

    def add(poly, dx):
        strokes.append([(x + dx + px, py) for px, py in poly])

    # T
    add([(0.0, 0.15), (0.6, 0.15)], 0)
    add([(0.3, 0.15), (0.3, 0.95)], 0)
    x += 0.7
    # o
    add(arc(0.25, 0.7, 0.25, 0.25, 0, 360, 24), 0)
    x += 0.62
    # l
    add([(0.05, 0.1), (0.05, 0.95)], 0)
    x += 0.22
    # v
    add([(0.0, 0.45), (0.25, 0.95), (0.5, 0.45)], 0)
    x += 0.6
    # a
    add(arc(0.23, 0.72, 0.23, 0.23, 0, 360, 24), 0)
    add([(0.46, 0.45), (0.46, 0.95)], 0)
    x += 0.6
    # n
    add([(0.02, 0.45), (0.02, 0.95)], 0)
    add(arc(0.23, 0.68, 0.21, 0.23, 180, 360, 12) + [(0.44, 0.95)], 0)
    x += 0.58
    # a
    add(arc(0.23, 0.72, 0.23, 0.23, 0, 360, 24), 0)
    add([(0.46, 0.45), (0.46, 0.95)], 0)
    x += 0.5
    return strokes, x


def signature():
    width, height = 337, 81
    strokes, advance = letters()
    scale = 58.0
    ox = (width - advance * scale) / 2
    oy = 2.0
    segs = []
    for poly in strokes:
        pts = [(ox + px * scale, oy + py * scale) for px, py in poly]
        segs += [(pts[i], pts[i + 1]) for i in range(len(pts) - 1)]
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            px, py = x + 0.5, y + 0.5
            d = min(seg_dist(px, py, a[0], a[1], b[0], b[1]) for a, b in segs) - 3.2
            text = max(0.0, min(1.0, 0.5 - d))
            du = abs(py - 72) - 2.0
            under = max(0.0, min(1.0, 0.5 - du)) if 30 <= px <= width - 30 else 0.0
            g = px / width
            line_colour = tuple(t * (1 - g) + b * g for t, b in zip(TOP, BOTTOM))
            a = max(text, under)
            if a <= 0:
                row += b"\x00\x00\x00\x00"
                continue
            colour = (255, 255, 255) if text >= under else line_colour
            row += bytes((int(colour[0]), int(colour[1]), int(colour[2]), int(a * 255 + 0.5)))
        rows.append(row)
    return png(width, height, rows)


def emblem_pixels(size):
    """RGBA rows of the emblem, decoded back from its PNG."""
    data = emblem(size)
    pos, idat = 8, b""
    while pos < len(data):
        n = struct.unpack(">I", data[pos:pos + 4])[0]
        kind = data[pos + 4:pos + 8]
        if kind == b"IDAT":
            idat += data[pos + 8:pos + 8 + n]
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = size * 4 + 1
    return [raw[y * stride + 1:(y + 1) * stride] for y in range(size)]


def dib(size):
    """A classic icon image: 32-bit BGRA bottom-up with its AND mask, which
    every Windows icon reader understands at the small sizes."""
    rows = emblem_pixels(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b""
    for row in reversed(rows):
        for x in range(size):
            r, g, b, a = row[4 * x:4 * x + 4]
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x in range(size):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + pixels + mask


def ico(sizes):
    images = [emblem(s) if s >= 256 else dib(s) for s in sizes]
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for s, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return head + entries + b"".join(images)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "assets"
    os.makedirs(os.path.join(out, "img"), exist_ok=True)
    os.makedirs(os.path.join(out, "icon"), exist_ok=True)
    with open(os.path.join(out, "img", "emblema.png"), "wb") as f:
        f.write(emblem(128))
    with open(os.path.join(out, "img", "emblema-512.png"), "wb") as f:
        f.write(emblem(512))
    with open(os.path.join(out, "img", "firma.png"), "wb") as f:
        f.write(signature())
    with open(os.path.join(out, "icon", "tolvana.ico"), "wb") as f:
        f.write(ico([16, 24, 32, 48, 64, 256]))


if __name__ == "__main__":
    main()
