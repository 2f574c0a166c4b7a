#!/usr/bin/env python3
"""Draws the account screens' artwork into resources/images as @2x PNGs: the entry picture
"entry" (and "entryX" for notched screens), the form background "bg" / "bgX", the logo "logo",
the avatar placeholder "signDef", the consent box "signDisagree" / "signAgree", the mode
buttons "signEmail" / "signPhone", the interest tick "lookFor_s", the forced sign-out notice's
card "offline" and the account removal screen's cloud "cloud".

Icons are tested per pixel with 4x4 supersampling; the full-screen pictures are smooth fields
computed once per pixel. Deterministic; run again to regenerate.
"""
import math
import os

from artwork import circle, heart, line, png, rect, ring

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")
SS = 4


def rgb(c):
    return ((c >> 16) & 255, (c >> 8) & 255, c & 255)


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def icon(size, layers):
    """layers: [(shape, (r, g, b), alpha)], later layers painted over earlier ones."""
    px = bytearray(size * size * 4)
    for py in range(size):
        for pxl in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    x = (pxl + (sx + 0.5) / SS) / size
                    y = (py + (sy + 0.5) / SS) / size
                    colour, alpha = None, 0.0
                    for shape, c, a in layers:
                        if shape(x, y):
                            colour = c if colour is None else mix(colour, c, a)
                            alpha = a + alpha * (1 - a)
                    if colour is not None:
                        acc[0] += colour[0] * alpha
                        acc[1] += colour[1] * alpha
                        acc[2] += colour[2] * alpha
                        acc[3] += alpha
            if acc[3] > 0:
                o = (py * size + pxl) * 4
                n = SS * SS
                px[o:o + 4] = bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                                     round(acc[2] / acc[3]), round(acc[3] / n * 255)])
    return px


def backdrop(w, h, top, bottom, glows, stars=0, hearts=()):
    """A vertical gradient with soft coloured glows (cx, cy, radius as fractions of the width,
    colour, strength), faint stars and faint filled hearts (cx, cy, size, alpha)."""
    top, bottom = rgb(top), rgb(bottom)
    px = bytearray(w * h * 4)
    star_list = []
    seed = 7
    for _ in range(stars):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        sx = seed % w
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        sy = seed % (h // 2)
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        star_list.append((sx, sy, 0.8 + (seed % 100) / 60.0))
    for y in range(h):
        base = mix(top, bottom, y / (h - 1))
        for x in range(w):
            c = list(base)
            for gx, gy, gr, gc, gs in glows:
                d = math.hypot(x - gx * w, y - gy * h) / (gr * w)
                if d < 1.5:
                    k = gs * math.exp(-d * d * 2.2)
                    c = list(mix(c, rgb(gc), k))
            for hx, hy, hs, ha in hearts:
                u, v = (x - hx * w) / (hs * w), -(y - hy * h) / (hs * w)
                if abs(u) < 1.3 and -1.2 < v < 1.4:
                    f = (u * u + v * v - 1) ** 3 - u * u * v ** 3
                    if f <= 0:
                        # Brighter towards the heart's upper left, fading to its point.
                        c = list(mix(c, (255, 170, 200), ha * (0.6 + 0.4 * max(0.0, v))))
            o = (y * w + x) * 4
            px[o:o + 4] = bytes([round(c[0]), round(c[1]), round(c[2]), 255])
    for sx, sy, sr in star_list:
        for dy in range(-3, 4):
            for dx in range(-3, 4):
                x, y = sx + dx, sy + dy
                if 0 <= x < w and 0 <= y < h:
                    k = max(0.0, 1 - math.hypot(dx, dy) / sr) * 0.8
                    if k > 0:
                        o = (y * w + x) * 4
                        for i in range(3):
                            px[o + i] = round(px[o + i] + (255 - px[o + i]) * k)
    return px


def check(ax, ay, bx, by, cx, cy, w):
    a, b = line(ax, ay, bx, by, w), line(bx, by, cx, cy, w)
    return lambda x, y: a(x, y) or b(x, y)


def envelope():
    body = rect(0.27, 0.34, 0.73, 0.66)
    inner = rect(0.31, 0.38, 0.69, 0.62)
    flap = check(0.31, 0.4, 0.5, 0.54, 0.69, 0.4, 0.05)
    return lambda x, y: (body(x, y) and not inner(x, y)) or flap(x, y)


def handset():
    def rounded(x0, y0, x1, y1, r):
        def inside(x, y):
            cx = min(max(x, x0 + r), x1 - r)
            cy = min(max(y, y0 + r), y1 - r)
            return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
        return inside
    outer = rounded(0.36, 0.24, 0.64, 0.76, 0.06)
    screen = rect(0.40, 0.31, 0.60, 0.63)
    button = circle(0.5, 0.695, 0.025)
    return lambda x, y: outer(x, y) and not screen(x, y) and not button(x, y)


def sampled(w, h, scale, ss, colour):
    """Pixels of colour(x, y) -> (r, g, b, alpha) or None, in points, with ss x ss samples."""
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
    return px


def offline_card(path, scale=2, ss=3):
    """The forced sign-out notice's card, 206 x 286 points: a white card with rounded corners
    whose header (about the top 95 points, ending in a soft curve) runs from coral to amber and
    holds a power symbol in a white disc. The text (y 110 to 190) and the button (from y 214)
    sit on the white part."""
    W, H, R = 206.0, 286.0, 18.0
    top, bottom = (0xFF, 0x72, 0x82), (0xFF, 0xB1, 0x4E)

    def inside_card(x, y):
        cx = min(max(x, R), W - R)
        cy = min(max(y, R), H - R)
        return (x - cx) ** 2 + (y - cy) ** 2 <= R * R

    def header_edge(x):
        return 86.0 + 10.0 * math.sin(math.pi * x / W)

    sparkles = [(34, 28, 3.5), (172, 22, 2.5), (160, 68, 4.0), (48, 70, 2.5), (186, 48, 2.0),
                (20, 52, 2.0)]

    def power(x, y):
        d = math.hypot(x - 103, y - 52)
        # A ring open at the top, and the bar through the opening.
        in_ring = 12.5 <= d <= 17.5 and not (y < 52 and abs(x - 103) < 8.5)
        bar = abs(x - 103) <= 2.5 and 30 <= y <= 52
        return in_ring or bar

    def colour(x, y):
        if not inside_card(x, y):
            return None
        if y > header_edge(x):
            return (255, 255, 255, 1.0)
        if (x - 103) ** 2 + (y - 50) ** 2 <= 31 ** 2:
            return top + (1.0,) if power(x, y) else (255, 255, 255, 1.0)
        t = y / header_edge(x)
        shade = [a + (b - a) * t for a, b in zip(top, bottom)]
        for sx, sy, sr in sparkles:
            if (x - sx) ** 2 + (y - sy) ** 2 <= sr * sr:
                shade = [c + (255 - c) * 0.7 for c in shade]
        return tuple(round(c) for c in shade) + (1.0,)

    png(path, int(W * scale), int(H * scale), sampled(int(W * scale), int(H * scale), scale, ss,
                                                      colour))


def cloud(path, scale=2, ss=4):
    """The removal screen's illustration, 100 x 82 points: a pale lavender cloud with a soft
    shadow, a small coral heart on it with a crack through it."""
    W, H = 100.0, 82.0
    puffs = [(30, 50, 18), (50, 38, 24), (72, 48, 18), (50, 56, 20)]
    shadow = [(cx + 2, cy + 4, r) for cx, cy, r in puffs]
    crack = [(44, 40), (49, 46), (45, 51), (50, 57)]

    def in_puffs(x, y, ps):
        return any((x - cx) ** 2 + (y - cy) ** 2 <= r * r for cx, cy, r in ps) and y <= 74

    def near_crack(x, y):
        for (ax, ay), (bx, by) in zip(crack, crack[1:]):
            vx, vy = bx - ax, by - ay
            t = max(0.0, min(1.0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
            if math.hypot(x - ax - vx * t, y - ay - vy * t) <= 1.2:
                return True
        return False

    def colour(x, y):
        u, v = (x - 50) / 13.0, -(y - 48) / 13.0
        if (u * u + v * v - 1) ** 3 - u * u * v ** 3 <= 0:
            if near_crack(x, y):
                return (255, 255, 255, 1.0)
            return mix(rgb(0xFF7282), rgb(0xFFB14E), (y - 36) / 26) + (1.0,)
        if in_puffs(x, y, puffs):
            return mix((0xF4, 0xF1, 0xFF), (0xC9, 0xC0, 0xF2), (y - 14) / 60) + (1.0,)
        if in_puffs(x, y, shadow):
            return (0x10, 0x12, 0x30, 0.35)
        return None

    png(path, int(W * scale), int(H * scale), sampled(int(W * scale), int(H * scale), scale, ss,
                                                      colour))


def main():
    os.makedirs(OUT, exist_ok=True)
    offline_card(os.path.join(OUT, "offline@2x.png"))
    cloud(os.path.join(OUT, "cloud@2x.png"))

    # Entry picture: night violet with warm glows behind the logo and the buttons, two hearts.
    for name, h in (("entry", 1334), ("entryX", 1624)):
        png(os.path.join(OUT, name + "@2x.png"), 750, h,
            backdrop(750, h, 0x1B1840, 0x3A1F5C,
                     [(0.5, 0.16, 0.55, 0x7B3FE4, 0.55), (0.15, 0.62, 0.45, 0xFF5C8A, 0.35),
                      (0.9, 0.85, 0.5, 0x4F52C8, 0.5), (0.5, 1.0, 0.6, 0xFF8176, 0.25)],
                     stars=70, hearts=((0.38, 0.43, 0.17, 0.10), (0.66, 0.41, 0.11, 0.08))))
    # Form background: calmer, darker, with one glow behind the avatar or logo.
    for name, h in (("bg", 1334), ("bgX", 1624)):
        png(os.path.join(OUT, name + "@2x.png"), 750, h,
            backdrop(750, h, 0x1E1D47, 0x161936,
                     [(0.5, 0.15, 0.5, 0x6B4BD8, 0.45), (0.05, 0.95, 0.5, 0x2E3C8C, 0.4)]))

    # Logo: a coral-to-violet disc with a white heart holding a smaller coral heart.
    size = 160
    disc = circle(0.5, 0.5, 0.47)
    layers = [(disc, rgb(0x8C64F0), 1.0)]
    for i in range(12):
        t = i / 11
        layers.append((lambda x, y, t=t: disc(x, y) and x + y >= 0.25 + t * 0.9,
                       mix(rgb(0x8C64F0), rgb(0xFF7A8A), t), 1.0))
    layers += [(heart(0.5, 0.53, 0.26), (255, 255, 255), 1.0),
               (heart(0.5, 0.52, 0.12), rgb(0xFF6F8E), 1.0),
               (ring(0.5, 0.5, 0.47, 0.02), (255, 255, 255), 0.6)]
    png(os.path.join(OUT, "logo@2x.png"), size, size, icon(size, layers))

    # Avatar placeholder: a person on a soft lavender disc with a "+" badge.
    size = 144
    png(os.path.join(OUT, "signDef@2x.png"), size, size, icon(size, [
        (circle(0.5, 0.5, 0.5), rgb(0xE4DFFB), 1.0),
        (circle(0.5, 0.38, 0.15), rgb(0xA995F0), 1.0),
        (lambda x, y: circle(0.5, 0.92, 0.3)(x, y) and circle(0.5, 0.5, 0.5)(x, y),
         rgb(0xA995F0), 1.0),
        (circle(0.76, 0.74, 0.13), rgb(0x8C64F0), 1.0),
        (rect(0.715, 0.73, 0.805, 0.75), (255, 255, 255), 1.0),
        (rect(0.75, 0.695, 0.77, 0.785), (255, 255, 255), 1.0)]))

    # Consent box: an empty white ring, or a violet disc with a white tick.
    size = 56
    png(os.path.join(OUT, "signDisagree@2x.png"), size, size,
        icon(size, [(ring(0.5, 0.5, 0.36, 0.07), (255, 255, 255), 0.85)]))
    png(os.path.join(OUT, "signAgree@2x.png"), size, size, icon(size, [
        (circle(0.5, 0.5, 0.4), rgb(0x8C64F0), 1.0),
        (ring(0.5, 0.5, 0.38, 0.05), (255, 255, 255), 0.9),
        (check(0.32, 0.5, 0.45, 0.63, 0.69, 0.37, 0.08), (255, 255, 255), 1.0)]))

    # Mode buttons: a white disc with a violet envelope or handset.
    size = 80
    for name, glyph in (("signEmail", envelope()), ("signPhone", handset())):
        png(os.path.join(OUT, name + "@2x.png"), size, size, icon(size, [
            (circle(0.5, 0.5, 0.47), (255, 255, 255), 1.0),
            (glyph, rgb(0x6B4BD8), 1.0)]))

    # Interest tick: a cyan disc with a white tick.
    size = 28
    png(os.path.join(OUT, "lookFor_s@2x.png"), size, size, icon(size, [
        (circle(0.5, 0.5, 0.48), rgb(0x01D5D8), 1.0),
        (check(0.28, 0.52, 0.44, 0.68, 0.72, 0.36, 0.11), (255, 255, 255), 1.0)]))


if __name__ == "__main__":
    main()
