#!/usr/bin/env python3
"""Draws the photo-picking artwork into resources/images as @2x PNGs: the cropper's turn buttons
"lRot" and "rRot", the picker's tick marks "choose_normal" and "choose_select", the delete badge
"del" and the add tile "camera" of the picked-photo grid.

Deterministic; run again to regenerate.
"""
import math
import os

from artwork import circle, line, png, rect, ring, triangle
from make_ui_art import draw, solid

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")
CORAL = 0xFF8176
VIOLET = 0x8C64F0


def arc(cx, cy, r, w, start, end):
    """A ring segment from angle `start` to `end` (degrees, clockwise from the right, y down)."""
    def inside(x, y):
        if abs(math.hypot(x - cx, y - cy) - r) > w / 2:
            return False
        ang = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return start <= ang <= end if start <= end else ang >= start or ang <= end
    return inside


def turn(mirror):
    """A three-quarter turn arrow under a small square: the picture turns with the arrow."""
    fx = (lambda x: 1 - x) if mirror else (lambda x: x)

    def flip(shape):
        return lambda x, y: shape(fx(x), y)
    # Arrow for a left turn: the arc runs counter-clockwise and ends in a head at its top left.
    shapes = [arc(0.5, 0.56, 0.26, 0.08, 200, 110),
              triangle(0.12, 0.50, 0.34, 0.50, 0.23, 0.34),
              rect(0.40, 0.46, 0.60, 0.66)]
    return [flip(s) for s in shapes]


def main():
    os.makedirs(OUT, exist_ok=True)
    w, h = 88, 104
    for name, mirror in (("lRot", False), ("rRot", True)):
        px = bytearray(w * h * 4)
        square = draw(w, turn(mirror), solid(0xFFFFFF))
        # The square picture has width w; centre it in the taller canvas.
        top = (h - w) // 2
        px[top * w * 4:(top + w) * w * 4] = square
        png(os.path.join(OUT, name + "@2x.png"), w, h, px)

    size = 48
    png(os.path.join(OUT, "choose_normal@2x.png"), size, size,
        draw(size, [circle(0.62, 0.38, 0.28)],
             lambda x, y: (0, 0, 0, 0.35) if math.hypot(x - 0.62, y - 0.38) < 0.24
             else (255, 255, 255, 1.0)))
    tick = [line(0.48, 0.38, 0.58, 0.48, 0.07), line(0.58, 0.48, 0.76, 0.28, 0.07)]
    png(os.path.join(OUT, "choose_select@2x.png"), size, size,
        draw(size, [circle(0.62, 0.38, 0.28)], solid(CORAL), tick))

    png(os.path.join(OUT, "del@2x.png"), size, size,
        draw(size, [circle(0.66, 0.34, 0.26)], solid(0x2A2A2A),
             [line(0.56, 0.24, 0.76, 0.44, 0.06), line(0.76, 0.24, 0.56, 0.44, 0.06)]))

    size = 160

    def tile(x, y):
        return (0x2E, 0x32, 0x5E, 1.0)
    body = [rect(0.24, 0.36, 0.76, 0.70), rect(0.40, 0.29, 0.60, 0.37)]
    lens = [ring(0.5, 0.53, 0.11, 0.035)]
    plus = [rect(0.47, 0.78, 0.53, 0.92), rect(0.43, 0.82, 0.57, 0.88)]
    base = draw(size, [rect(0.0, 0.0, 1.0, 1.0)], tile)
    art = draw(size, body + plus, solid(0xFFFFFF), [circle(0.5, 0.53, 0.13)])
    ringpx = draw(size, lens, solid(VIOLET))
    px = bytearray(base)
    for layer in (art, ringpx):
        for i in range(0, len(px), 4):
            a = layer[i + 3] / 255
            if a:
                for c in range(3):
                    px[i + c] = round(layer[i + c] * a + px[i + c] * (1 - a))
    png(os.path.join(OUT, "camera@2x.png"), size, size, px)


if __name__ == "__main__":
    main()
