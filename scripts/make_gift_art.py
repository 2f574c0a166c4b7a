#!/usr/bin/env python3
"""Draws the gift artwork into resources/images as @2x PNGs, and writes the catalogue
resources/gift.plist (ID, name, price in coins) from the same table, so every gift has its own
picture: "gift<ID>" (the grid picture, 54 x 46 points) and "l_gift<ID>" (the received-gift tile,
120 x 94 points), both painted from one list of coloured shapes. Also the sheet's marks: "coin"
(a gold coin, 11 x 10), "c_tri" (the quantity button's down arrow, 10 x 6), "pre" and "next" (page
arrows, 36 x 36), and "glh" (the received-gifts header's backdrop, 375 x 144). Deterministic; run
again to regenerate."""
import math
import os

from artwork import circle, heart, line, png, rect, ring, triangle

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
OUT = os.path.join(ROOT, "images")
SS = 4

RED = (0xE8, 0x2A, 0x4F)
PINK = (0xFF, 0x7A, 0xA8)
GREEN = (0x3C, 0xB3, 0x71)
BROWN = (0x7A, 0x4A, 0x2A)
CREAM = (0xF4, 0xE3, 0xC8)
GOLD = (0xF5, 0xC5, 0x54)
DARKGOLD = (0xC9, 0x8E, 0x1E)
WHITE = (0xFF, 0xFF, 0xFF)
BLUE = (0x5B, 0x8D, 0xEF)
VIOLET = (0x9B, 0x6B, 0xE8)
TEAL = (0x2F, 0xC4, 0xC0)
ORANGE = (0xFF, 0x9A, 0x3C)
GREY = (0xC8, 0xCF, 0xE0)


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1


def star(cx, cy, r_out, r_in, points=5):
    def inside(x, y):
        a = math.atan2(y - cy, x - cx) + math.pi / 2
        d = math.hypot(x - cx, y - cy)
        seg = 2 * math.pi / points
        t = (a % seg) / seg
        t = abs(t - 0.5) * 2  # 1 at a tip, 0 between tips
        return d <= r_in + (r_out - r_in) * t
    return inside


# Each gift: ID, name, price, layers drawn bottom to top in unit coordinates (y down).
GIFTS = [
    ("1", "Rose", "10", [
        (line(0.5, 0.45, 0.5, 0.95, 0.05), GREEN),
        (ellipse(0.38, 0.7, 0.1, 0.05), GREEN),
        (circle(0.5, 0.32, 0.2), RED),
        (ring(0.5, 0.32, 0.1, 0.03), (0xB0, 0x18, 0x38)),
    ]),
    ("2", "Coffee", "15", [
        (rect(0.25, 0.35, 0.7, 0.85), WHITE),
        (ring(0.76, 0.58, 0.1, 0.05), WHITE),
        (rect(0.29, 0.39, 0.66, 0.5), BROWN),
        (line(0.4, 0.08, 0.4, 0.28, 0.04), GREY),
        (line(0.55, 0.12, 0.55, 0.28, 0.04), GREY),
    ]),
    ("3", "Cupcake", "20", [
        (triangle(0.28, 0.5, 0.72, 0.5, 0.62, 0.92), ORANGE),
        (triangle(0.28, 0.5, 0.62, 0.92, 0.38, 0.92), ORANGE),
        (ellipse(0.5, 0.44, 0.26, 0.16), PINK),
        (circle(0.5, 0.22, 0.08), RED),
    ]),
    ("4", "Chocolate", "25", [
        (rect(0.2, 0.25, 0.8, 0.8), BROWN),
        (line(0.2, 0.43, 0.8, 0.43, 0.02), (0x5A, 0x32, 0x1A)),
        (line(0.2, 0.62, 0.8, 0.62, 0.02), (0x5A, 0x32, 0x1A)),
        (line(0.5, 0.25, 0.5, 0.8, 0.02), (0x5A, 0x32, 0x1A)),
        (rect(0.2, 0.68, 0.8, 0.8), GOLD),
    ]),
    ("5", "Heart Balloon", "30", [
        (line(0.5, 0.62, 0.5, 0.97, 0.02), GREY),
        (heart(0.5, 0.38, 0.28), RED),
        (circle(0.4, 0.28, 0.05), PINK),
    ]),
    ("6", "Teddy Bear", "50", [
        (circle(0.3, 0.2, 0.1), BROWN),
        (circle(0.7, 0.2, 0.1), BROWN),
        (ellipse(0.5, 0.72, 0.26, 0.24), BROWN),
        (circle(0.5, 0.36, 0.22), BROWN),
        (ellipse(0.5, 0.44, 0.1, 0.07), CREAM),
        (circle(0.42, 0.32, 0.03), (0x22, 0x16, 0x10)),
        (circle(0.58, 0.32, 0.03), (0x22, 0x16, 0x10)),
        (ellipse(0.5, 0.74, 0.14, 0.13), CREAM),
    ]),
    ("7", "Bouquet", "60", [
        (triangle(0.3, 0.5, 0.7, 0.5, 0.5, 0.97), (0x8F, 0xD6, 0xA6)),
        (circle(0.35, 0.35, 0.13), PINK),
        (circle(0.65, 0.35, 0.13), VIOLET),
        (circle(0.5, 0.22, 0.13), RED),
        (circle(0.5, 0.45, 0.12), GOLD),
    ]),
    ("8", "Perfume", "80", [
        (rect(0.44, 0.12, 0.56, 0.3), GOLD),
        (rect(0.25, 0.3, 0.75, 0.9), (0xC8, 0x9C, 0xF0)),
        (rect(0.32, 0.5, 0.68, 0.7), WHITE),
        (circle(0.5, 0.6, 0.05), VIOLET),
    ]),
    ("9", "Champagne", "100", [
        (rect(0.4, 0.3, 0.6, 0.92), (0x1E, 0x6B, 0x4A)),
        (triangle(0.4, 0.3, 0.6, 0.3, 0.5, 0.08), (0x1E, 0x6B, 0x4A)),
        (rect(0.45, 0.05, 0.55, 0.14), GOLD),
        (rect(0.4, 0.55, 0.6, 0.72), CREAM),
        (circle(0.72, 0.2, 0.04), GOLD),
        (circle(0.8, 0.1, 0.03), GOLD),
    ]),
    ("10", "Shooting Star", "120", [
        (line(0.1, 0.9, 0.5, 0.5, 0.08), (0xFF, 0xE0, 0x8A)),
        (star(0.6, 0.4, 0.32, 0.14), GOLD),
        (circle(0.6, 0.42, 0.06), WHITE),
    ]),
    ("11", "Diamond Ring", "200", [
        (ring(0.5, 0.64, 0.24, 0.06), GOLD),
        (triangle(0.35, 0.3, 0.65, 0.3, 0.5, 0.48), TEAL),
        (triangle(0.35, 0.3, 0.42, 0.18, 0.58, 0.18), (0x8A, 0xEC, 0xE8)),
        (triangle(0.35, 0.3, 0.58, 0.18, 0.65, 0.3), (0x8A, 0xEC, 0xE8)),
    ]),
    ("12", "Crown", "300", [
        (rect(0.18, 0.55, 0.82, 0.78), GOLD),
        (triangle(0.18, 0.56, 0.18, 0.2, 0.38, 0.56), GOLD),
        (triangle(0.36, 0.56, 0.5, 0.15, 0.64, 0.56), GOLD),
        (triangle(0.62, 0.56, 0.82, 0.2, 0.82, 0.56), GOLD),
        (circle(0.5, 0.66, 0.05), RED),
        (circle(0.32, 0.66, 0.04), BLUE),
        (circle(0.68, 0.66, 0.04), BLUE),
    ]),
]


def paint(path, width, height, layers, box=None, background=None):
    """Layers fitted into a centred square (or `box`), anti-aliased by supersampling."""
    side = min(width, height)
    x0, y0 = (width - side) / 2, (height - side) / 2
    if box:
        x0, y0, bw, bh = box
    else:
        bw = bh = side
    pixels = bytearray(width * height * 4)
    for py in range(height):
        for px in range(width):
            acc = [0.0, 0.0, 0.0]
            cover = 0
            for sy in range(SS):
                for sx in range(SS):
                    fx, fy = px + (sx + 0.5) / SS, py + (sy + 0.5) / SS
                    u, v = (fx - x0) / bw, (fy - y0) / bh
                    colour = background(u, v) if background else None
                    for shape, c in layers:
                        if shape(u, v):
                            colour = c
                    if colour is not None:
                        cover += 1
                        for i in range(3):
                            acc[i] += colour[i]
            if not cover:
                continue
            o = (py * width + px) * 4
            pixels[o:o + 4] = bytes([round(a / cover) for a in acc] + [round(255 * cover / (SS * SS))])
    png(path, width, height, pixels)


def catalogue():
    rows = []
    for gid, name, price, _ in GIFTS:
        rows.append("\t<dict>\n\t\t<key>ID</key>\n\t\t<string>%s</string>\n\t\t<key>name</key>\n"
                    "\t\t<string>%s</string>\n\t\t<key>coin</key>\n\t\t<string>%s</string>\n"
                    "\t</dict>\n" % (gid, name, price))
    with open(os.path.join(ROOT, "gift.plist"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<array>\n')
        f.write("".join(rows))
        f.write("</array>\n</plist>\n")


def main():
    for gid, _, _, layers in GIFTS:
        paint(os.path.join(OUT, "gift%s@2x.png" % gid), 108, 92, layers)
        paint(os.path.join(OUT, "l_gift%s@2x.png" % gid), 240, 188, layers)
    coin = [(circle(0.5, 0.5, 0.48), DARKGOLD), (circle(0.5, 0.5, 0.38), GOLD),
            (rect(0.44, 0.28, 0.56, 0.72), DARKGOLD)]
    paint(os.path.join(OUT, "coin@2x.png"), 22, 20, coin)
    paint(os.path.join(OUT, "c_tri@2x.png"), 20, 12, [(triangle(0, 0, 1, 0, 0.5, 1), WHITE)],
          box=(0, 0, 20, 12))
    arrow = (0xF5, 0xC5, 0x54)
    paint(os.path.join(OUT, "pre@2x.png"), 72, 72,
          [(line(0.6, 0.25, 0.38, 0.5, 0.09), arrow), (line(0.38, 0.5, 0.6, 0.75, 0.09), arrow)])
    paint(os.path.join(OUT, "next@2x.png"), 72, 72,
          [(line(0.4, 0.25, 0.62, 0.5, 0.09), arrow), (line(0.62, 0.5, 0.4, 0.75, 0.09), arrow)])

    def night(u, v):
        top, bottom = (0x28, 0x2E, 0x60), (0x11, 0x14, 0x2A)
        return tuple(round(t + (b - t) * v) for t, b in zip(top, bottom))
    sparkles = [(star(0.08 + 0.17 * i, 0.2 + 0.25 * (i % 3), 0.012, 0.005), GOLD) for i in range(6)]
    hearts = [(heart(0.15 + 0.28 * i, 0.55 + 0.12 * (i % 2), 0.03), PINK) for i in range(4)]
    paint(os.path.join(OUT, "glh@2x.png"), 750, 288, sparkles + hearts, box=(0, 0, 750, 288),
          background=night)
    catalogue()


if __name__ == "__main__":
    main()
