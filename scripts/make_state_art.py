#!/usr/bin/env python3
"""Draws the artwork of the kit's list states into resources/images as @2x PNGs: the 90 frames of
the pull-to-refresh and loading animation "loading_00001" to "loading_00090" (a coral fish that
swims on the spot, wagging its tail, with bubbles rising past it), the resting fish "fish", the
empty-state illustrations named by the "none" property list, and the small form images "tri",
"male" and "female".

Shapes are painted one after another ("over"), each tested per pixel inside its own bounding box
with 3x3 supersampling. Deterministic; run again to regenerate.
"""
import math
import os

from artwork import png

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")
SS = 3

CORAL = 0xFF8176
PINK = 0xFD74AE
BLUE = 0x7AB4FF
NAVY = 0x2A3B73
CARD = 0x23264A
WHITE = 0xFFFFFF
MIST = 0xEBEBF5


def rgb(c):
    return ((c >> 16) & 255, (c >> 8) & 255, c & 255)


class Canvas:
    """Premultiplied RGBA floats; shapes are predicates on pixel coordinates."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [0.0] * (w * h * 4)

    def paint(self, inside, bbox, colour, alpha=1.0):
        """`colour` is 0xRRGGBB or a function (x, y) -> (r, g, b)."""
        x0, y0, x1, y1 = bbox
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(self.w, int(math.ceil(x1)) + 1), min(self.h, int(math.ceil(y1)) + 1)
        fixed = None if callable(colour) else rgb(colour)
        for py in range(y0, y1):
            for px in range(x0, x1):
                hits = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(px + (sx + 0.5) / SS, py + (sy + 0.5) / SS):
                            hits += 1
                if not hits:
                    continue
                a = alpha * hits / (SS * SS)
                r, g, b = fixed or colour(px + 0.5, py + 0.5)
                o = (py * self.w + px) * 4
                k = 1 - a
                self.px[o] = r * a + self.px[o] * k
                self.px[o + 1] = g * a + self.px[o + 1] * k
                self.px[o + 2] = b * a + self.px[o + 2] * k
                self.px[o + 3] = 255 * a + self.px[o + 3] * k

    def save(self, name):
        out = bytearray(self.w * self.h * 4)
        for i in range(0, len(out), 4):
            a = self.px[i + 3]
            if a <= 0:
                continue
            out[i:i + 4] = bytes([min(255, round(self.px[i] * 255 / a)),
                                  min(255, round(self.px[i + 1] * 255 / a)),
                                  min(255, round(self.px[i + 2] * 255 / a)), min(255, round(a))])
        png(os.path.join(OUT, name + "@2x.png"), self.w, self.h, out)


# Shapes in pixel coordinates, each with its bounding box.
def ellipse(cx, cy, rx, ry):
    return (lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1,
            (cx - rx, cy - ry, cx + rx, cy + ry))


def disc(cx, cy, r):
    return ellipse(cx, cy, r, r)


def annulus(cx, cy, r, w):
    return (lambda x, y: abs(math.hypot(x - cx, y - cy) - r) <= w / 2,
            (cx - r - w, cy - r - w, cx + r + w, cy + r + w))


def poly(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                hit = not hit
        return hit
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return inside, (min(xs), min(ys), max(xs), max(ys))


def box(x0, y0, x1, y1, r=0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        dx = max(x0 + r - x, 0, x - (x1 - r))
        dy = max(y0 + r - y, 0, y - (y1 - r))
        return dx * dx + dy * dy <= r * r
    return inside, (x0, y0, x1, y1)


def stroke(ax, ay, bx, by, w):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - (ax + t * dx), y - (ay + t * dy)) <= w / 2
    return inside, (min(ax, bx) - w, min(ay, by) - w, max(ax, bx) + w, max(ay, by) + w)


def heart(cx, cy, s):
    def inside(x, y):
        u, v = (x - cx) / s, -(y - cy) / s
        return (u * u + v * v - 1) ** 3 - u * u * v ** 3 <= 0
    return inside, (cx - 1.2 * s, cy - 1.3 * s, cx + 1.2 * s, cy + 1.2 * s)


def minus(a, b):
    return (lambda x, y: a[0](x, y) and not b[0](x, y)), a[1]


def gradient(top, bottom, y0, y1):
    ta, tb = rgb(top), rgb(bottom)

    def colour(x, y):
        t = max(0.0, min(1.0, (y - y0) / (y1 - y0)))
        return tuple(a + (b - a) * t for a, b in zip(ta, tb))
    return colour


# ---- The fish of the refresh animation: 102 x 42 points, 204 x 84 pixels. -----------------
FW, FH = 204, 84


def fish(c, phase, bubbles):
    """The fish at animation phase 0..1 (one loop); its tail wags twice per loop."""
    bob = 3 * math.sin(2 * math.pi * phase)
    cx, cy = 100, 44 + bob
    wag = math.sin(4 * math.pi * phase)
    # Tail: a triangle hinged at the body's back, its tip swinging up and down.
    hx = cx + 30
    tip = 18 * wag
    c.paint(*poly([(hx - 4, cy), (hx + 22, cy - 16 + tip), (hx + 16, cy + tip * 0.3),
                   (hx + 22, cy + 16 + tip)]), colour=PINK)
    # Body with a soft top-to-bottom gradient.
    c.paint(*ellipse(cx, cy, 36, 22), colour=gradient(CORAL, PINK, cy - 22, cy + 22))
    # Fin on the back and a belly stripe.
    c.paint(*poly([(cx - 8, cy - 20), (cx + 10, cy - 33 + 3 * wag), (cx + 16, cy - 18)]),
            colour=PINK)
    c.paint(*minus(ellipse(cx + 2, cy + 8, 24, 9), ellipse(cx + 2, cy + 4, 26, 9)), colour=WHITE,
            alpha=0.45)
    # Gill line and eye.
    c.paint(*minus(annulus(cx - 16, cy, 12, 3), box(cx - 40, cy - 30, cx - 16, cy + 30)),
            colour=WHITE, alpha=0.7)
    c.paint(*disc(cx - 22, cy - 6, 6), colour=WHITE)
    c.paint(*disc(cx - 23.5, cy - 6, 3.2), colour=NAVY)
    c.paint(*disc(cx - 24.5, cy - 7.5, 1.1), colour=WHITE)
    if not bubbles:
        return
    # Three bubbles leave the mouth in turn and rise to the top edge within one loop.
    for i in range(3):
        t = (phase + i / 3) % 1
        x = cx - 42 - 14 * t + 4 * math.sin(2 * math.pi * (t * 1.5 + i / 3))
        y = cy - 4 - 40 * t
        r = 2.5 + 4 * t
        a = 0.9 * (1 - t) ** 0.6
        c.paint(*annulus(x, y, r, 2.2), colour=BLUE, alpha=a)
        c.paint(*disc(x - r * 0.35, y - r * 0.35, 1.0), colour=WHITE, alpha=a)


# ---- Empty-state illustrations: 150 x 130 points, 300 x 260 pixels. ----------------------
EW, EH = 300, 260


def backdrop(c):
    """A soft disc, a little shadow and three sparkles: the frame every empty state shares."""
    c.paint(*ellipse(150, 238, 78, 10), colour=0x0E1026, alpha=0.6)
    c.paint(*disc(150, 124, 104), colour=gradient(0x2C3160, CARD, 20, 228))
    for x, y, r in ((48, 52, 5), (262, 78, 4), (250, 196, 3)):
        c.paint(*disc(x, y, r), colour=MIST, alpha=0.5)


def pictogram(c, kind):
    coral = gradient(CORAL, PINK, 40, 210)
    if kind in ("heart", "heart_out", "heart_in"):
        c.paint(*heart(150, 128, 62), colour=coral)
        c.paint(*ellipse(122, 98, 14, 9), colour=WHITE, alpha=0.35)
        if kind == "heart_out":
            c.paint(*poly([(196, 64), (236, 64), (236, 104), (222, 90), (204, 108), (190, 94),
                           (208, 76)]), colour=BLUE)
        if kind == "heart_in":
            c.paint(*poly([(236, 108), (196, 108), (196, 68), (210, 82), (228, 64), (242, 78),
                           (224, 96)]), colour=BLUE)
    elif kind == "star":
        pts = []
        for k in range(10):
            a = -math.pi / 2 + k * math.pi / 5
            r = 72 if k % 2 == 0 else 30
            pts.append((150 + r * math.cos(a), 130 + r * math.sin(a)))
        c.paint(*poly(pts), colour=coral)
    elif kind == "eye":
        c.paint(*minus(ellipse(150, 126, 80, 46), ellipse(150, 126, 72, 38)), colour=coral)
        c.paint(*ellipse(150, 126, 72, 38), colour=WHITE, alpha=0.92)
        c.paint(*disc(150, 126, 28), colour=coral)
        c.paint(*disc(150, 126, 12), colour=NAVY)
        c.paint(*disc(141, 117, 6), colour=WHITE)
    elif kind == "clock":
        c.paint(*disc(150, 126, 70), colour=coral)
        c.paint(*disc(150, 126, 56), colour=WHITE, alpha=0.95)
        c.paint(*stroke(150, 126, 150, 86, 9), colour=NAVY)
        c.paint(*stroke(150, 126, 178, 140, 9), colour=NAVY)
        c.paint(*disc(150, 126, 7), colour=CORAL)
    elif kind == "wink":
        c.paint(*disc(150, 126, 72), colour=gradient(0xFFC46B, CORAL, 54, 198))
        c.paint(*disc(124, 108, 9), colour=NAVY)
        c.paint(*stroke(164, 108, 188, 108, 8), colour=NAVY)
        c.paint(*minus(annulus(150, 128, 40, 8), box(100, 60, 200, 140)), colour=NAVY)
    elif kind == "warning":
        c.paint(*poly([(150, 48), (232, 196), (68, 196)]), colour=coral)
        c.paint(*box(142, 96, 158, 156, 7), colour=WHITE)
        c.paint(*disc(150, 176, 9), colour=WHITE)
    elif kind == "block":
        c.paint(*disc(150, 126, 70), colour=coral)
        c.paint(*disc(150, 126, 54), colour=CARD)
        c.paint(*disc(150, 112, 18), colour=MIST, alpha=0.8)
        c.paint(*minus(ellipse(150, 160, 32, 20), box(100, 160, 200, 200)), colour=MIST, alpha=0.8)
        c.paint(*stroke(110, 86, 190, 166, 14), colour=coral)
    elif kind == "box":
        c.paint(*poly([(82, 112), (150, 86), (218, 112), (150, 138)]), colour=PINK)
        c.paint(*poly([(82, 112), (150, 138), (150, 206), (82, 180)]), colour=CORAL)
        c.paint(*poly([(218, 112), (150, 138), (150, 206), (218, 180)]),
                colour=gradient(PINK, CORAL, 112, 206))
        c.paint(*poly([(82, 112), (150, 138), (126, 160), (58, 134)]), colour=0xFFA59C)
        c.paint(*poly([(218, 112), (150, 138), (174, 160), (242, 134)]), colour=0xFF9BC6)
    elif kind == "people":
        c.paint(*disc(118, 98, 24), colour=BLUE)
        c.paint(*minus(ellipse(118, 176, 46, 46), box(60, 176, 176, 230)), colour=BLUE)
        c.paint(*disc(182, 94, 28), colour=coral)
        c.paint(*minus(ellipse(182, 180, 54, 54), box(120, 180, 250, 240)), colour=coral)
    elif kind == "chat":
        c.paint(*ellipse(150, 118, 80, 56), colour=coral)
        c.paint(*poly([(98, 150), (132, 168), (88, 196)]), colour=PINK)
        for x in (118, 150, 182):
            c.paint(*disc(x, 118, 9), colour=WHITE)
    elif kind == "gift":
        c.paint(*box(86, 112, 214, 204, 8), colour=coral)
        c.paint(*box(78, 92, 222, 122, 8), colour=PINK)
        c.paint(*box(140, 92, 160, 204), colour=0xFFD27A)
        c.paint(*minus(ellipse(128, 80, 24, 14), ellipse(128, 80, 14, 6)), colour=0xFFD27A)
        c.paint(*minus(ellipse(172, 80, 24, 14), ellipse(172, 80, 14, 6)), colour=0xFFD27A)
    elif kind == "pin":
        pts = [(150 + 58 * math.cos(a / 20 * math.pi), 108 + 58 * math.sin(a / 20 * math.pi))
               for a in range(-20, 21) if not (4 < a < 16)]
        c.paint(*poly(pts[:] + [(150, 206)]), colour=coral)
        c.paint(*disc(150, 108, 62), colour=coral)
        c.paint(*poly([(96, 134), (204, 134), (150, 210)]), colour=coral)
        c.paint(*disc(150, 108, 26), colour=WHITE)
    elif kind == "lost":
        c.paint(*disc(138, 116, 58), colour=coral)
        c.paint(*disc(138, 116, 42), colour=CARD)
        c.paint(*stroke(180, 160, 222, 204, 20), colour=PINK)
        c.paint(*box(128, 86, 148, 128, 8), colour=MIST)
        c.paint(*disc(138, 144, 8), colour=MIST)
    elif kind == "wifi":
        for r, w in ((84, 16), (56, 16)):
            c.paint(*minus(annulus(150, 180, r, w), poly([(150, 180), (0, 30), (0, 260),
                                                           (300, 260), (300, 30)])),
                    colour=coral)
        c.paint(*disc(150, 172, 12), colour=coral)
        c.paint(*stroke(96, 80, 204, 196, 12), colour=MIST)
    else:
        raise ValueError(kind)


# Image name -> pictogram; the "none" property list names these.
EMPTY = {
    "none_favour": "star",
    "none_favoured": "heart_in",
    "none_history": "clock",
    "none_visitor": "eye",
    "none_liked": "heart_in",
    "none_like": "heart_out",
    "none_wink": "wink",
    "none_error": "warning",
    "none_black": "block",
    "none_data": "box",
    "none_home": "people",
    "none_chat": "chat",
    "none_gift": "gift",
    "none_gps": "pin",
    "none_404": "lost",
    "none_net": "wifi",
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for i in range(90):
        c = Canvas(FW, FH)
        fish(c, i / 90, True)
        c.save("loading_%05d" % (i + 1))
    c = Canvas(FW, FH)
    fish(c, 0, False)
    c.save("fish")

    for name, kind in EMPTY.items():
        c = Canvas(EW, EH)
        backdrop(c)
        pictogram(c, kind)
        c.save(name)

    # The drop-down arrow of a form row: 12 x 8 points.
    c = Canvas(24, 16)
    c.paint(*poly([(2, 3), (22, 3), (12, 14)]), colour=WHITE)
    c.save("tri")
    # Gender symbols of the member badge: 6 x 10 points, white on the badge's colour.
    c = Canvas(12, 20)
    c.paint(*annulus(6, 12.5, 4.2, 2), colour=WHITE)
    c.paint(*stroke(9, 9.5, 11, 2.5, 2), colour=WHITE)
    c.paint(*stroke(7.6, 2.4, 11.2, 2.4, 2), colour=WHITE)
    c.paint(*stroke(11.2, 2.4, 11.2, 6, 2), colour=WHITE)
    c.save("male")
    c = Canvas(12, 20)
    c.paint(*annulus(6, 6.5, 4.2, 2), colour=WHITE)
    c.paint(*stroke(6, 10.5, 6, 19, 2), colour=WHITE)
    c.paint(*stroke(2.8, 15, 9.2, 15, 2), colour=WHITE)
    c.save("female")


if __name__ == "__main__":
    main()
