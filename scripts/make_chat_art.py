#!/usr/bin/env python3
"""Draws the message tab's artwork into resources/images as @2x PNGs: "state_fail", the mark a
chat title shows when the messaging connection is lost (a coral disc with a white exclamation
mark, 20 x 20 points). Deterministic; run again to regenerate."""
import os

from artwork import circle, line, png

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")
SS = 4
CORAL = (0xFF, 0x5A, 0x6E)
WHITE = (0xFF, 0xFF, 0xFF)


def state_fail(size=40):
    disc = circle(0.5, 0.5, 0.47)
    stem = line(0.5, 0.24, 0.5, 0.58, 0.13)
    dot = circle(0.5, 0.75, 0.07)
    pixels = bytearray(size * size * 4)
    for py in range(size):
        for px in range(size):
            cover = mark = 0
            for sy in range(SS):
                for sx in range(SS):
                    x, y = (px + (sx + 0.5) / SS) / size, (py + (sy + 0.5) / SS) / size
                    if disc(x, y):
                        cover += 1
                        if stem(x, y) or dot(x, y):
                            mark += 1
            if not cover:
                continue
            t = mark / cover
            rgb = [round(c * (1 - t) + w * t) for c, w in zip(CORAL, WHITE)]
            o = (py * size + px) * 4
            pixels[o:o + 4] = bytes(rgb + [round(255 * cover / (SS * SS))])
    png(os.path.join(OUT, "state_fail@2x.png"), size, size, pixels)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    state_fail()
