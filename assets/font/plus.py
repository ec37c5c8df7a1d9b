#!/usr/bin/env python3
"""Writes plus.ttf: a one-glyph font of our own drawing that holds only the
full-width plus sign (U+FF0B), and prints it as base64 for the page's
style sheet.

  plus.py [OUT.ttf]

The page writes its add buttons with that sign, which many Linux machines
have in no installed font; the style sheet loads this font for that one
character when no installed font of its list has it. Standard library only.
"""
import base64
import struct
import sys

EM = 1000
ASCENT, DESCENT = 880, 120
ADVANCE = 1000
# A cross centred on the em box's width and near the maths axis.
CX, CY, ARM, HALF = 500, 340, 330, 40


def cross():
    l, r, b, t = CX - ARM, CX + ARM, CY - ARM, CY + ARM
    il, ir, ib, it = CX - HALF, CX + HALF, CY - HALF, CY + HALF
    # One clockwise contour (TrueType's outer direction).
    return [(il, t), (ir, t), (ir, it), (r, it), (r, ib), (ir, ib),
            (ir, b), (il, b), (il, ib), (l, ib), (l, it), (il, it)]


def glyf_entry(points):
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    out = struct.pack(">hhhhh", 1, min(xs), min(ys), max(xs), max(ys))
    out += struct.pack(">HH", len(points) - 1, 0)  # end point, no instructions
    out += bytes([0x01] * len(points))             # on-curve, 16-bit deltas
    px = py = 0
    dx, dy = b"", b""
    for x, y in points:
        dx += struct.pack(">h", x - px)
        dy += struct.pack(">h", y - py)
        px, py = x, y
    out += dx + dy
    return out + b"\0" * (len(out) % 2)


def name_table(family):
    names = {1: family, 2: "Regular", 3: family + " 1.0", 4: family, 5: "Version 1.0", 6: family}
    records, strings = b"", b""
    for nid, text in names.items():
        data = text.encode("utf-16-be")
        records += struct.pack(">HHHHHH", 3, 1, 0x409, nid, len(data), len(strings))
        strings += data
    head = struct.pack(">HHH", 0, len(names), 6 + 12 * len(names))
    return head + records + strings


def checksum(data):
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(">%dI" % (len(data) // 4), data)) & 0xFFFFFFFF


def build():
    pts = cross()
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    glyph = glyf_entry(pts)
    tables = {}
    tables[b"head"] = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x000B, EM,
                                  0, 0, min(xs), min(ys), max(xs), max(ys), 0, 8, 2, 0, 0)
    tables[b"hhea"] = struct.pack(">Ihhh" + "H" + "hhh" + "hhh" + "hhhh" + "hH", 0x00010000, ASCENT, -DESCENT, 0,
                                  ADVANCE, 0, ADVANCE - max(xs), max(xs), 1, 0, 0, 0, 0, 0, 0, 0, 2)
    tables[b"maxp"] = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, 2, len(pts), 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    tables[b"OS/2"] = (struct.pack(">HhHHHhhhhhhhhhhh", 4, ADVANCE, 400, 5, 0, 650, 600, 0, 75, 650, 600, 0, 350,
                                   50, 300, 0)
                       + bytes(10)                                  # panose
                       + struct.pack(">IIII", 0, 0, 0, 0)           # unicode ranges
                       + b"TLVN"
                       + struct.pack(">HHHhhhHHIIhhHHH", 0x40, 0xFF0B, 0xFF0B, ASCENT, -DESCENT, 0, ASCENT, DESCENT,
                                     1, 0, 540, 730, 0, 0x20, 0))
    tables[b"hmtx"] = struct.pack(">HhHh", ADVANCE, 0, ADVANCE, min(xs))
    tables[b"glyf"] = glyph
    tables[b"loca"] = struct.pack(">HHH", 0, 0, len(glyph) // 2)
    # cmap: one format 4 subtable (Windows, Unicode BMP) with U+FF0B and the
    # closing segment.
    seg = struct.pack(">HHHHHHHHHHHHHHHH", 4, 32, 0, 4, 4, 1, 0,
                      0xFF0B, 0xFFFF, 0, 0xFF0B, 0xFFFF, (1 - 0xFF0B) & 0xFFFF, 1, 0, 0)
    tables[b"cmap"] = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + seg
    tables[b"name"] = name_table("TlvPlus")
    tables[b"post"] = struct.pack(">IIhhIIIII", 0x00030000, 0, -75, 50, 0, 0, 0, 0, 0)

    tags = sorted(tables)
    n = len(tags)
    search = 16 * (1 << (n.bit_length() - 1))
    head = struct.pack(">IHHHH", 0x00010000, n, search, n.bit_length() - 1, n * 16 - search)
    offset = 12 + 16 * n
    directory, body = b"", b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag, checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    font = bytearray(head + directory + body)
    head_at = offset + body.index(tables[b"head"])
    struct.pack_into(">I", font, head_at + 8, (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF)
    return bytes(font)


def main():
    font = build()
    if len(sys.argv) > 1:
        with open(sys.argv[1], "wb") as f:
            f.write(font)
    print(base64.b64encode(font).decode("ascii"))


if __name__ == "__main__":
    main()
