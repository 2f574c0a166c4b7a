#!/usr/bin/env python3
"""Draws the daily-reward pop-up's artwork into resources/images as @2x PNGs: the 21 day pictures
"day1_n" ... "day7_s" (days 1 to 6 are 63 x 80 points, day 7 is 210 x 73; "_n" a later day, "_h"
the day in focus, "_s" a day taken, with a check mark), the title "bonus" (166 x 30), the take
button "reword" and its taken state "reword_taken" (146 x 35), and the close button "cancelChat"
(40 x 40). Texts are drawn with a small stroke font of their own. Deterministic; run again to
regenerate."""
import math
import os
import sys

from artwork import circle, line, png, ring

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")
SS = 3

CREAM = (0xFF, 0xF1, 0xC9)
GOLD = (0xFF, 0xC8, 0x3D)
DARKGOLD = (0xC8, 0x86, 0x1E)
PLUM = (0x2B, 0x2D, 0x73)
WHITE = (0xFF, 0xFF, 0xFF)
GREEN = (0x3C, 0xC8, 0x7A)

# Glyphs as polylines in a box 0.6 wide and 1 high (y down).
GLYPHS = {
    "A": [[(0, 1), (0.3, 0), (0.6, 1)], [(0.1, 0.66), (0.5, 0.66)]],
    "B": [[(0, 0), (0, 1), (0.42, 1), (0.6, 0.84), (0.6, 0.66), (0.42, 0.5), (0, 0.5)],
          [(0, 0), (0.4, 0), (0.55, 0.12), (0.55, 0.36), (0.4, 0.5)]],
    "C": [[(0.6, 0.15), (0.45, 0), (0.15, 0), (0, 0.15), (0, 0.85), (0.15, 1), (0.45, 1), (0.6, 0.85)]],
    "D": [[(0, 0), (0, 1), (0.35, 1), (0.6, 0.75), (0.6, 0.25), (0.35, 0), (0, 0)]],
    "E": [[(0.6, 0), (0, 0), (0, 1), (0.6, 1)], [(0, 0.5), (0.45, 0.5)]],
    "I": [[(0.3, 0), (0.3, 1)], [(0.12, 0), (0.48, 0)], [(0.12, 1), (0.48, 1)]],
    "L": [[(0, 0), (0, 1), (0.6, 1)]],
    "M": [[(0, 1), (0, 0), (0.3, 0.55), (0.6, 0), (0.6, 1)]],
    "N": [[(0, 1), (0, 0), (0.6, 1), (0.6, 0)]],
    "O": [[(0.2, 0), (0.4, 0), (0.6, 0.2), (0.6, 0.8), (0.4, 1), (0.2, 1), (0, 0.8), (0, 0.2), (0.2, 0)]],
    "S": [[(0.6, 0.1), (0.5, 0), (0.1, 0), (0, 0.1), (0, 0.4), (0.1, 0.5), (0.5, 0.5), (0.6, 0.6),
           (0.6, 0.9), (0.5, 1), (0.1, 1), (0, 0.9)]],
    "U": [[(0, 0), (0, 0.8), (0.2, 1), (0.4, 1), (0.6, 0.8), (0.6, 0)]],
    "Y": [[(0, 0), (0.3, 0.5), (0.6, 0)], [(0.3, 0.5), (0.3, 1)]],
    "X": [[(0, 0), (0.6, 1)], [(0.6, 0), (0, 1)]],
    "0": [[(0.2, 0), (0.4, 0), (0.6, 0.2), (0.6, 0.8), (0.4, 1), (0.2, 1), (0, 0.8), (0, 0.2), (0.2, 0)]],
    "1": [[(0.12, 0.2), (0.32, 0), (0.32, 1)], [(0.1, 1), (0.55, 1)]],
    "2": [[(0, 0.2), (0.15, 0), (0.45, 0), (0.6, 0.15), (0.6, 0.4), (0, 1), (0.6, 1)]],
    "3": [[(0, 0.1), (0.1, 0), (0.5, 0), (0.6, 0.1), (0.6, 0.4), (0.5, 0.5), (0.2, 0.5)],
          [(0.5, 0.5), (0.6, 0.6), (0.6, 0.9), (0.5, 1), (0.1, 1), (0, 0.9)]],
    "4": [[(0.45, 1), (0.45, 0), (0, 0.7), (0.6, 0.7)]],
    "5": [[(0.6, 0), (0.05, 0), (0, 0.45), (0.45, 0.42), (0.6, 0.55), (0.6, 0.88), (0.48, 1),
           (0.1, 1), (0, 0.9)]],
    "6": [[(0.55, 0.05), (0.4, 0), (0.15, 0), (0, 0.2), (0, 0.85), (0.15, 1), (0.45, 1), (0.6, 0.85),
           (0.6, 0.6), (0.45, 0.45), (0.15, 0.45), (0, 0.6)]],
    "7": [[(0, 0), (0.6, 0), (0.2, 1)]],
}


def text_width(s, h):
    return sum((0.9 if c != " " else 0.5) * h for c in s) - 0.3 * h


def text(s, cx, top, h, w):
    """The strokes of `s` centred on cx, `h` high from `top`, strokes `w` wide (point units)."""
    x = cx - text_width(s, h) / 2
    parts = []
    for c in s:
        for poly in GLYPHS.get(c, []):
            for (ax, ay), (bx, by) in zip(poly, poly[1:]):
                parts.append(line(x + ax * h, top + ay * h, x + bx * h, top + by * h, w))
        x += (0.9 if c != " " else 0.5) * h
    return lambda px, py: any(p(px, py) for p in parts)


def rounded(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def paint(name, width, height, parts):
    """`parts`: (shape, colour) from the bottom up, in points; a colour may be a function of the
    point. Drawn at twice the size, each pixel averaged over SS x SS samples."""
    pw, ph = width * 2, height * 2
    pixels = bytearray(pw * ph * 4)
    for py in range(ph):
        for px in range(pw):
            sums = [0, 0, 0]
            cover = 0
            for sy in range(SS):
                for sx in range(SS):
                    x, y = (px + (sx + 0.5) / SS) / 2, (py + (sy + 0.5) / SS) / 2
                    hit = None
                    for shape, colour in parts:
                        if shape(x, y):
                            hit = colour(x, y) if callable(colour) else colour
                    if hit:
                        cover += 1
                        for i in range(3):
                            sums[i] += hit[i]
            if cover:
                o = (py * pw + px) * 4
                pixels[o:o + 4] = bytes([round(c / cover) for c in sums] + [round(255 * cover / (SS * SS))])
    png(os.path.join(OUT, name + "@2x.png"), pw, ph, pixels)


def mix(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def vertical(top_colour, bottom_colour, y0, y1):
    return lambda x, y: mix(top_colour, bottom_colour, min(1, max(0, (y - y0) / (y1 - y0))))


def coin(cx, cy, r, dim=False):
    edge, face = (DARKGOLD, GOLD) if not dim else ((0x8A, 0x7A, 0x60), (0xB8, 0xA6, 0x80))
    star = lambda x, y: abs(x - cx) + abs(y - cy) <= r * 0.45
    return [(circle(cx, cy, r), edge), (circle(cx, cy, r * 0.8), face), (star, edge)]


def check(cx, cy, r):
    mark = lambda x, y: (line(cx - r * 0.45, cy, cx - r * 0.1, cy + r * 0.38, r * 0.22)(x, y) or
                         line(cx - r * 0.1, cy + r * 0.38, cx + r * 0.5, cy - r * 0.35, r * 0.22)(x, y))
    return [(circle(cx, cy, r), GREEN), (mark, WHITE)]


STYLES = {
    # plate, plate bottom, border, text
    "n": ((0x62, 0x66, 0xD0), (0x4E, 0x51, 0xB8), (0x7D, 0x81, 0xE6), CREAM),
    "h": ((0xFF, 0xE4, 0x9A), (0xF2, 0xAE, 0x45), WHITE, PLUM),
    "s": ((0x3A, 0x3C, 0x8A), (0x32, 0x34, 0x7A), (0x4A, 0x4D, 0x9E), (0x9A, 0x9C, 0xD8)),
}


def day(d, state):
    plate, bottom, border, ink = STYLES[state]
    wide = d == 7
    w, h = (210, 73) if wide else (63, 80)
    parts = [(rounded(0, 0, w, h, 8), border),
             (rounded(2, 2, w - 2, h - 2, 6.5), vertical(plate, bottom, 0, h))]
    amount = str(5 * d)
    if wide:
        parts.append((text("DAY 7", 44, 14, 14, 2.4), ink))
        for i, (cx, cy) in enumerate([(98, 44), (122, 30), (146, 44)]):
            parts += coin(cx, cy, 15 if i != 1 else 17, state == "s")
        parts.append((text("X" + amount, 183, 40, 13, 2.4), ink))
        if state == "s":
            parts += check(w - 16, 16, 11)
    else:
        parts.append((text("DAY " + str(d), w / 2, 9, 10, 1.9), ink))
        parts += coin(w / 2, 42, 13, state == "s")
        parts.append((text("X" + amount, w / 2, 62, 9, 1.8), ink))
        if state == "s":
            parts += check(w / 2 + 11, 51, 7.5)
    paint("day%d_%s" % (d, state), w, h, parts)


def bonus():
    w, h = 166, 30
    ribbon = rounded(8, 2, w - 8, h - 2, 12)
    tail_l = lambda x, y: 0 <= x <= 14 and abs(y - h / 2) <= 9 - abs(x - 7) * 0.4
    tail_r = lambda x, y: w - 14 <= x <= w and abs(y - h / 2) <= 9 - abs(x - (w - 7)) * 0.4
    paint("bonus", w, h, [(tail_l, (0xB8, 0x2E, 0x4E)), (tail_r, (0xB8, 0x2E, 0x4E)),
                          (ribbon, vertical((0xFF, 0x72, 0x82), (0xE0, 0x3E, 0x5C), 2, h - 2)),
                          (text("DAILY BONUS", w / 2, 9, 12, 2.3), CREAM)])


def button(name, label, top_colour, bottom_colour, ink):
    w, h = 146, 35
    paint(name, w, h, [(rounded(0, 0, w, h, h / 2), vertical(top_colour, bottom_colour, 0, h)),
                       (text(label, w / 2, 11, 13, 2.4), ink)])


def cancel():
    w = 40
    cross = lambda x, y: (line(14, 14, 26, 26, 2.6)(x, y) or line(26, 14, 14, 26, 2.6)(x, y))
    paint("cancelChat", w, w, [(circle(20, 20, 18), (0x24, 0x25, 0x4A)), (ring(20, 20, 17, 2.4), WHITE),
                               (cross, WHITE)])


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    # Optional arguments name the day states to draw again ("s"); without them everything is drawn.
    only = sys.argv[1:]
    for d in range(1, 8):
        for state in "nhs":
            if not only or state in only:
                day(d, state)
    if only:
        sys.exit(0)
    bonus()
    button("reword", "CLAIM", (0xFF, 0x8A, 0x5C), (0xFF, 0x4E, 0x6E), WHITE)
    button("reword_taken", "CLAIMED", (0x9A, 0x9C, 0xB8), (0x7C, 0x7E, 0x9C), (0xEE, 0xEE, 0xF4))
    cancel()
