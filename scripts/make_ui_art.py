#!/usr/bin/env python3
"""Draws the interface kit's artwork into resources/images as @2x PNGs: the bar background
"navi", the back arrow "back_white", the five tab images in their normal and selected colours,
the spinner "loading", the update prompt's card "update" and the shade "mask" laid over photos.

Shapes are tested per pixel with 4x4 supersampling for smooth edges. Deterministic; run again
to regenerate.
"""
import math
import os

from artwork import circle, heart, line, png, rect, ring, triangle

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")
SS = 4


def draw(size, shapes, colour_at, holes=()):
    """colour_at(x, y) -> (r, g, b, a) for a covered point."""
    px = bytearray(size * size * 4)
    for py in range(size):
        for pxl in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    x = (pxl + (sx + 0.5) / SS) / size
                    y = (py + (sy + 0.5) / SS) / size
                    if any(s(x, y) for s in shapes) and not any(h(x, y) for h in holes):
                        r, g, b, a = colour_at(x, y)
                        acc[0] += r * a
                        acc[1] += g * a
                        acc[2] += b * a
                        acc[3] += a
            n = SS * SS
            a = acc[3] / n
            o = (py * size + pxl) * 4
            if a > 0:
                px[o:o + 4] = bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                                     round(acc[2] / acc[3]), round(a * 255)])
    return px


def solid(rgb):
    return lambda x, y: ((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255, 1.0)


NORMAL = 0xFFFFFF
SELECTED = 0xFF8176

# The five tab pictograms: (shapes, holes).
TABS = {
    "home": ([triangle(0.5, 0.12, 0.08, 0.5, 0.92, 0.5), rect(0.2, 0.45, 0.8, 0.88)],
             [rect(0.42, 0.62, 0.58, 0.88)]),
    "chat": ([circle(0.5, 0.46, 0.38), triangle(0.2, 0.62, 0.4, 0.78, 0.14, 0.92)],
             [circle(0.33, 0.46, 0.06), circle(0.5, 0.46, 0.06), circle(0.67, 0.46, 0.06)]),
    "match": ([heart(0.5, 0.52, 0.36)], [heart(0.5, 0.5, 0.2)]),
    "square": ([rect(0.12, 0.12, 0.46, 0.46), rect(0.54, 0.12, 0.88, 0.46),
                rect(0.12, 0.54, 0.46, 0.88), circle(0.71, 0.71, 0.18)], []),
    "center": ([circle(0.5, 0.32, 0.2), circle(0.5, 1.02, 0.42)],
               [rect(0.0, 0.9, 1.0, 1.0)]),
}


def update_card(path, scale=2, ss=3):
    """The update prompt's card, 206 x 304 points: a white card with rounded corners whose header
    (about the top 95 points, ending in a soft curve) runs from coral to amber and holds an upward
    arrow in a white disc. The message (from y 110) and the buttons (from y 232) sit on the white
    part, so no artwork is drawn behind them."""
    W, H, R = 206.0, 304.0, 18.0
    top, bottom = (0xFF, 0x72, 0x82), (0xFF, 0xB1, 0x4E)
    w, h = int(W * scale), int(H * scale)

    def inside_card(x, y):
        cx = min(max(x, R), W - R)
        cy = min(max(y, R), H - R)
        return (x - cx) ** 2 + (y - cy) ** 2 <= R * R

    def header_edge(x):
        return 86.0 + 10.0 * math.sin(math.pi * x / W)

    sparkles = [(34, 28, 3.5), (172, 22, 2.5), (160, 68, 4.0), (48, 70, 2.5), (186, 48, 2.0),
                (20, 52, 2.0)]
    arrow = triangle(103, 25, 84, 51, 122, 51)

    def colour(x, y):
        if not inside_card(x, y):
            return None
        if y > header_edge(x):
            return (255, 255, 255, 1.0)
        if (x - 103) ** 2 + (y - 50) ** 2 <= 31 ** 2:
            if arrow(x, y) or (95 <= x <= 111 and 47 <= y <= 74):
                return top + (1.0,)
            return (255, 255, 255, 1.0)
        t = y / header_edge(x)
        shade = [a + (b - a) * t for a, b in zip(top, bottom)]
        for sx, sy, sr in sparkles:
            if (x - sx) ** 2 + (y - sy) ** 2 <= sr * sr:
                shade = [c + (255 - c) * 0.7 for c in shade]
        return tuple(round(c) for c in shade) + (1.0,)

    px = bytearray(w * h * 4)
    for py in range(h):
        for pxl in range(w):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    c = colour((pxl + (sx + 0.5) / ss) / scale, (py + (sy + 0.5) / ss) / scale)
                    if c is None:
                        continue
                    acc[0] += c[0] * c[3]
                    acc[1] += c[1] * c[3]
                    acc[2] += c[2] * c[3]
                    acc[3] += c[3]
            if acc[3] > 0:
                o = (py * w + pxl) * 4
                px[o:o + 4] = bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                                     round(acc[2] / acc[3]), round(acc[3] / (ss * ss) * 255)])
    png(path, w, h, px)


def main():
    os.makedirs(OUT, exist_ok=True)
    # Bar background: deep blue fading into the screens' background; stretched to the bar.
    w, h = 8, 176
    px = bytearray()
    for y in range(h):
        t = y / (h - 1)
        c = [round(a + (b - a) * t) for a, b in zip((0x2A, 0x3B, 0x73), (0x16, 0x19, 0x36))]
        px.extend(bytes(c + [255]) * w)
    png(os.path.join(OUT, "navi@2x.png"), w, h, px)

    # Back arrow: a white chevron.
    size = 44
    png(os.path.join(OUT, "back_white@2x.png"), size, size,
        draw(size, [line(0.62, 0.2, 0.32, 0.5, 0.1), line(0.32, 0.5, 0.62, 0.8, 0.1)],
             solid(0xFFFFFF)))

    size = 48
    for name, (shapes, holes) in TABS.items():
        for suffix, rgb, alpha in (("n", NORMAL, 0.6), ("s", SELECTED, 1.0)):
            colour = lambda x, y, rgb=rgb, alpha=alpha: (
                (rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255, alpha)
            png(os.path.join(OUT, "%s_%s@2x.png" % (name, suffix)), size, size,
                draw(size, shapes, colour, holes))

    # Spinner: an arc whose opacity grows along the turn.
    size = 80

    def fade(x, y):
        ang = (math.atan2(y - 0.5, x - 0.5) + math.pi) / (2 * math.pi)
        return (0xFF, 0x81, 0x76, 0.15 + 0.85 * ang)
    png(os.path.join(OUT, "loading@2x.png"), size, size,
        draw(size, [ring(0.5, 0.5, 0.38, 0.12)], fade))

    update_card(os.path.join(OUT, "update@2x.png"))

    # Shade over photos: clear at the top, the screens' background at the bottom.
    w, h = 8, 200
    px = bytearray()
    for y in range(h):
        a = round(255 * 0.85 * max(0.0, (y / (h - 1) - 0.35) / 0.65) ** 1.5)
        px.extend(bytes([0x16, 0x19, 0x36, a]) * w)
    png(os.path.join(OUT, "mask@2x.png"), w, h, px)


if __name__ == "__main__":
    main()
