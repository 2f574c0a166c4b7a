#!/usr/bin/env python3
"""Draws the interest icons of the sign-up and profile grids (resources/images/interest_*@2x.png).

Each icon is a coloured disc with a white pictogram built from a few shapes; edges are smoothed
by 4x4 supersampling. Run again to regenerate; the output is deterministic.
"""
import os

from artwork import circle, frame, line, minus, png, rect, ring, triangle

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")
SIZE = 80  # 40 design points at @2x
SS = 4


W = 0.06  # stroke width
ICONS = {
    "travel": (0x3D8BFD, [circle(0.5, 0.42, 0.17), triangle(0.35, 0.5, 0.65, 0.5, 0.5, 0.76),
                          circle(0.5, 0.42, 0.0)], [circle(0.5, 0.42, 0.07)]),
    "music": (0xA259FF, [circle(0.4, 0.66, 0.09), line(0.48, 0.66, 0.48, 0.26, W),
                         line(0.48, 0.27, 0.64, 0.36, W)], []),
    "movies": (0xFF6B6B, [frame(0.26, 0.3, 0.74, 0.7, W), triangle(0.44, 0.4, 0.44, 0.6, 0.6, 0.5)], []),
    "reading": (0x20C997, [triangle(0.26, 0.34, 0.49, 0.4, 0.26, 0.68), rect(0.26, 0.34, 0.49, 0.68),
                           rect(0.51, 0.34, 0.74, 0.68)], [rect(0.49, 0.3, 0.51, 0.72)]),
    "cooking": (0xFD7E14, [rect(0.28, 0.44, 0.72, 0.7), line(0.2, 0.44, 0.8, 0.44, W),
                           line(0.44, 0.34, 0.56, 0.34, W)], []),
    "fitness": (0xE83E8C, [line(0.3, 0.5, 0.7, 0.5, W), rect(0.22, 0.36, 0.32, 0.64),
                           rect(0.68, 0.36, 0.78, 0.64)], []),
    "hiking": (0x198754, [triangle(0.2, 0.72, 0.45, 0.32, 0.7, 0.72),
                          triangle(0.5, 0.72, 0.65, 0.46, 0.8, 0.72)], []),
    "photography": (0x6C757D, [rect(0.24, 0.36, 0.76, 0.7), rect(0.4, 0.3, 0.56, 0.36)],
                    [ring(0.5, 0.53, 0.1, W)]),
    "gaming": (0x6610F2, [rect(0.24, 0.4, 0.76, 0.64), circle(0.24, 0.52, 0.12), circle(0.76, 0.52, 0.12)],
               [line(0.3, 0.52, 0.4, 0.52, 0.04), line(0.35, 0.47, 0.35, 0.57, 0.04),
                circle(0.64, 0.5, 0.03), circle(0.7, 0.55, 0.03)]),
    "dancing": (0xD63384, [triangle(0.5, 0.22, 0.44, 0.5, 0.56, 0.5), triangle(0.5, 0.78, 0.44, 0.5, 0.56, 0.5),
                           triangle(0.22, 0.5, 0.5, 0.44, 0.5, 0.56), triangle(0.78, 0.5, 0.5, 0.44, 0.5, 0.56)], []),
    "art": (0xFFC107, [circle(0.5, 0.5, 0.24)], [circle(0.42, 0.4, 0.04), circle(0.56, 0.38, 0.04),
                                                 circle(0.62, 0.5, 0.04), circle(0.44, 0.6, 0.07)]),
    "pets": (0x8D6E63, [circle(0.5, 0.6, 0.12), circle(0.34, 0.44, 0.06), circle(0.44, 0.34, 0.06),
                        circle(0.56, 0.34, 0.06), circle(0.66, 0.44, 0.06)], []),
    "yoga": (0x0DCAF0, [circle(0.5, 0.3, 0.07), triangle(0.5, 0.4, 0.3, 0.66, 0.7, 0.66),
                        line(0.24, 0.7, 0.76, 0.7, W)], []),
    "fashion": (0xF06595, [line(0.5, 0.4, 0.24, 0.62, W), line(0.5, 0.4, 0.76, 0.62, W),
                           line(0.24, 0.62, 0.76, 0.62, W), ring(0.5, 0.32, 0.06, W)], [rect(0.44, 0.32, 0.5, 0.4)]),
    "coffee": (0x795548, [rect(0.28, 0.36, 0.6, 0.7), ring(0.64, 0.5, 0.08, W)], []),
    "wine": (0xAD1457, [minus(circle(0.5, 0.36, 0.15), rect(0.3, 0.18, 0.7, 0.3)), line(0.5, 0.5, 0.5, 0.7, W),
                        line(0.4, 0.72, 0.6, 0.72, W)], []),
    "sports": (0xFF922B, [ring(0.5, 0.5, 0.22, W), line(0.28, 0.5, 0.72, 0.5, W), line(0.5, 0.28, 0.5, 0.72, W)], []),
    "technology": (0x495057, [frame(0.36, 0.24, 0.64, 0.76, W), circle(0.5, 0.68, 0.03)], []),
    "outdoors": (0x2F9E44, [triangle(0.5, 0.26, 0.22, 0.72, 0.78, 0.72)], [triangle(0.5, 0.48, 0.42, 0.72, 0.58, 0.72)]),
    "volunteering": (0xFA5252, [circle(0.4, 0.44, 0.12), circle(0.6, 0.44, 0.12),
                                triangle(0.29, 0.5, 0.71, 0.5, 0.5, 0.74)], []),
}


def draw(colour, shapes, holes):
    r, g, b = colour >> 16, (colour >> 8) & 0xFF, colour & 0xFF
    disc = circle(0.5, 0.5, 0.48)
    rows = []
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            cover = white = 0
            for sy in range(SS):
                for sx in range(SS):
                    x = (px + (sx + 0.5) / SS) / SIZE
                    y = (py + (sy + 0.5) / SS) / SIZE
                    if disc(x, y):
                        cover += 1
                        if any(s(x, y) for s in shapes) and not any(h(x, y) for h in holes):
                            white += 1
            n = SS * SS
            if cover == 0:
                row.extend((0, 0, 0, 0))
                continue
            t = white / cover
            row.extend((round(r + (255 - r) * t), round(g + (255 - g) * t), round(b + (255 - b) * t),
                        round(255 * cover / n)))
        rows.append(bytes(row))
    return b"".join(rows)


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (colour, shapes, holes) in ICONS.items():
        png(os.path.join(OUT, "interest_%s@2x.png" % name), SIZE, SIZE, draw(colour, shapes, holes))


if __name__ == "__main__":
    main()
