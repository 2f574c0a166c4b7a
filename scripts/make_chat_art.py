#!/usr/bin/env python3
"""Draws the message tab's artwork into resources/images as @2x PNGs: "state_fail", the mark a
chat title shows when the messaging connection is lost (a coral disc with a white exclamation
mark, 20 x 20 points); "bell", the notices button (a white bell, 24 points); the four activity
tiles "chat_view", "chat_favour", "chat_wink" and "chat_gift" (a white sign on a coloured disc,
36 points). Deterministic; run again to regenerate."""
import math
import os

from artwork import circle, line, png, rect, ring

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


def layers(name, size, parts):
    """`parts`: (shape, rgb) from the bottom up; each pixel takes the colour of the top shape that
    covers a sample, its alpha the share of samples covered by any."""
    pixels = bytearray(size * size * 4)
    for py in range(size):
        for px in range(size):
            sums = [0, 0, 0]
            cover = 0
            for sy in range(SS):
                for sx in range(SS):
                    x, y = (px + (sx + 0.5) / SS) / size, (py + (sy + 0.5) / SS) / size
                    hit = None
                    for shape, rgb in parts:
                        if shape(x, y):
                            hit = rgb
                    if hit:
                        cover += 1
                        for i in range(3):
                            sums[i] += hit[i]
            if not cover:
                continue
            o = (py * size + px) * 4
            pixels[o:o + 4] = bytes([round(c / cover) for c in sums] + [round(255 * cover / (SS * SS))])
    png(os.path.join(OUT, name + "@2x.png"), size, size, pixels)


def bell():
    dome = lambda x, y: (0.26 <= x <= 0.74 and 0.30 <= y <= 0.72 and
                         abs(x - 0.5) <= 0.17 + 0.07 * (y - 0.30) / 0.42) or circle(0.5, 0.36, 0.18)(x, y)
    rim = rect(0.16, 0.70, 0.84, 0.78)
    knob = circle(0.5, 0.15, 0.06)
    clapper = circle(0.5, 0.87, 0.08)
    shape = lambda x, y: dome(x, y) or rim(x, y) or knob(x, y) or clapper(x, y)
    layers("bell", 48, [(shape, WHITE)])


def eye_sign(x, y):
    outline = lambda x, y: ((x - 0.5) / 0.26) ** 2 + ((y - 0.5) / 0.15) ** 2 <= 1
    inner = lambda x, y: ((x - 0.5) / 0.21) ** 2 + ((y - 0.5) / 0.105) ** 2 <= 1
    return (outline(x, y) and not inner(x, y)) or circle(0.5, 0.5, 0.075)(x, y)


def wink_sign(x, y):
    eye_open = circle(0.39, 0.42, 0.045)
    eye_shut = line(0.56, 0.42, 0.66, 0.40, 0.045)
    smile = lambda x, y: abs(math.hypot(x - 0.5, y - 0.46) - 0.17) <= 0.025 and y > 0.52
    return eye_open(x, y) or eye_shut(x, y) or smile(x, y)


def gift_sign(x, y):
    box = rect(0.29, 0.47, 0.71, 0.73)
    lid = rect(0.26, 0.38, 0.74, 0.46)
    band = rect(0.475, 0.38, 0.525, 0.73)
    bows = ring(0.43, 0.32, 0.055, 0.035)(x, y) or ring(0.57, 0.32, 0.055, 0.035)(x, y)
    return ((box(x, y) or lid(x, y)) and not band(x, y)) or bows


def star_sign(x, y):
    # A five-pointed star: inside when the radius is below the boundary at that angle.
    dx, dy = x - 0.5, y - 0.52
    r = math.hypot(dx, dy)
    a = (math.atan2(dx, -dy) % (2 * math.pi / 5)) / (2 * math.pi / 5)
    outer, inner = 0.23, 0.10
    t = abs(a - 0.5) * 2  # 1 at a point, 0 between points
    edge = inner + (outer - inner) * t ** 1.6
    return r <= edge


def tile(name, colour, sign):
    layers(name, 72, [(circle(0.5, 0.5, 0.48), colour), (sign, WHITE)])


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    state_fail()
    bell()
    tile("chat_view", (0x5B, 0x8D, 0xFF), eye_sign)
    tile("chat_favour", (0xFF, 0xB1, 0x4E), star_sign)
    tile("chat_wink", (0xFF, 0x72, 0x82), wink_sign)
    tile("chat_gift", (0xA0, 0x6B, 0xFF), gift_sign)
