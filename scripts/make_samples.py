#!/usr/bin/env python3
"""Draws the sample photos of the photo library (resources/samples) as PNG files.

Each picture is a small drawn scene with a "Creation Time" text chunk, so the library lists
them in a fixed order. Run again to regenerate; the output is deterministic.
"""
import math
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "samples")


def png(path, width, height, pixel, created):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x / width, y / height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
    data += chunk(b"tEXt", b"Creation Time\x00" + created.encode())
    data += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def sunset(u, v):
    if (u - 0.5) ** 2 + ((v - 0.55) * 1.5) ** 2 < 0.02 and v < 0.62:
        return (255, 200, 80)
    if v > 0.62:
        wave = 0.5 + 0.5 * math.sin(u * 40 + v * 90)
        return mix((20, 60, 110), (40, 90, 140), wave * (v - 0.62) * 2)
    return mix((250, 120, 90), (90, 40, 120), 1 - v / 0.62)


def mountains(u, v):
    ridge = 0.45 + 0.12 * math.sin(u * 7) + 0.05 * math.sin(u * 23)
    snow = ridge + 0.05
    if v > ridge:
        if v < snow and math.sin(u * 7) > 0.3:
            return (240, 240, 245)
        return mix((80, 90, 100), (40, 70, 40), (v - ridge) / (1 - ridge))
    return mix((170, 210, 250), (90, 150, 230), 1 - v / ridge)


def garden(u, v):
    for cx, cy, r, colour in ((0.3, 0.4, 0.09, (230, 60, 90)), (0.65, 0.35, 0.07, (250, 210, 60)),
                              (0.5, 0.6, 0.08, (170, 90, 220))):
        d = math.hypot(u - cx, v - cy)
        if d < r * 0.35:
            return (250, 230, 120)
        petal = r * (0.75 + 0.25 * math.cos(6 * math.atan2(v - cy, u - cx)))
        if d < petal:
            return colour
    if v > 0.75:
        return (70, 140, 60)
    return mix((200, 235, 200), (120, 190, 120), v)


def city(u, v):
    column = int(u * 12)
    top = 0.3 + 0.4 * ((column * 37) % 11) / 11
    if v > top:
        lit = (int(u * 60) + int(v * 80)) % 3 == 0 and (int(u * 60) % 5) != 0
        return (250, 220, 120) if lit else (40, 45, 70)
    return mix((20, 20, 60), (70, 50, 120), v / top)


def small(u, v):
    return mix((255, 150, 180), (120, 200, 255), (u + v) / 2)


SAMPLES = [
    # name, width, height, drawing, creation time (oldest first)
    ("sunset.png", 640, 480, sunset, "2025-03-14T18:42:10Z"),
    ("mountains.png", 480, 640, mountains, "2025-05-02T09:15:00Z"),
    ("garden.png", 600, 800, garden, "2025-06-21T11:30:45Z"),
    ("city_night.png", 720, 540, city, "2025-08-09T22:05:30Z"),
    ("small_sticker.png", 200, 200, small, "2025-09-01T08:00:00Z"),  # below the picker's 320x480
]


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, w, h, draw, created in SAMPLES:
        png(os.path.join(OUT, name), w, h, draw, created)
        print("wrote", name, w, "x", h)
    return 0


if __name__ == "__main__":
    sys.exit(main())
