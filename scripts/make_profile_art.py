#!/usr/bin/env python3
"""Draws the profile screens' artwork into resources/images as @2x PNGs: the bar buttons
"c_back", "c_block" and "c_report"; the action bar's "favour_n" / "favour_s", "wink", "c_chat"
and "c_gift"; the details' row icons ("c_height" ... "c_search"), the place pin "c_addr", the
moments pill's "c_moment" and "c_arrow"; the photo placeholder "large" and the rejected-photo
badge "reject_p"; the Me tab's avatar ring "avatar_bg", "changeAv", "preview", "c_set", the
verify badge "ver_n", the album's "addPhoto" and "editPhoto", and the menu icons "bi", "myi",
"lf", "mi" and "mm"; photo verification's four gesture samples "ver0" ... "ver3", the arrows
"verPre" and "verNext", the example strip "verBf", the success mark "verSuc" and the prompt's
picture "verBg"; the coin card's backdrop "coin_bg" and its diamond "c_diamond".

Deterministic; run again to regenerate.
"""
import os

from artwork import circle, heart, line, minus, png, rect, ring, triangle
from make_discovery_art import layered, person, rgba
from make_ui_art import OUT, draw, solid

WHITE = 0xFFFFFF
MUTED = 0x8E8EC6
PINK = 0xFD74AE


def icon(name, size, shapes, colour, holes=()):
    png(os.path.join(OUT, name + "@2x.png"), size, size, draw(size, shapes, solid(colour), holes))


def main():
    os.makedirs(OUT, exist_ok=True)
    # Navigation bar: back chevron, block (a slashed circle), report (a flag).
    icon("c_back", 48, [line(0.62, 0.2, 0.32, 0.5, 0.1), line(0.32, 0.5, 0.62, 0.8, 0.1)], WHITE)
    icon("c_block", 48, [ring(0.5, 0.5, 0.32, 0.08), line(0.28, 0.28, 0.72, 0.72, 0.08)], WHITE)
    icon("c_report", 48, [line(0.3, 0.16, 0.3, 0.86, 0.07),
                          triangle(0.3, 0.18, 0.78, 0.34, 0.3, 0.52)], WHITE)

    # Action bar: 28-point icons.
    size = 56
    icon("favour_n", size, [heart(0.5, 0.52, 0.36)], WHITE, [heart(0.5, 0.5, 0.25)])
    icon("favour_s", size, [heart(0.5, 0.52, 0.36)], PINK)
    # A winking face: a round outline, one open eye, one closed, a smile.
    icon("wink", size, [ring(0.5, 0.5, 0.36, 0.07), circle(0.37, 0.42, 0.055),
                        line(0.56, 0.43, 0.7, 0.43, 0.06),
                        minus(ring(0.5, 0.52, 0.2, 0.06), rect(0, 0, 1, 0.56))], 0xFFC236)
    icon("c_chat", size, [rect(0.16, 0.2, 0.84, 0.66), triangle(0.3, 0.62, 0.5, 0.62, 0.3, 0.84)],
         0x6CE0C0, [circle(0.34, 0.43, 0.05), circle(0.5, 0.43, 0.05), circle(0.66, 0.43, 0.05)])
    icon("c_gift", size, [rect(0.18, 0.38, 0.82, 0.5), rect(0.24, 0.5, 0.76, 0.84),
                          ring(0.4, 0.3, 0.09, 0.05), ring(0.6, 0.3, 0.09, 0.05)],
         0xFF7282, [rect(0.47, 0.38, 0.53, 0.84)])

    # Detail rows: 16-point icons in the panel's lilac.
    size = 32
    rows = {
        "c_height": [line(0.5, 0.12, 0.5, 0.88, 0.1), triangle(0.3, 0.3, 0.7, 0.3, 0.5, 0.08),
                     triangle(0.3, 0.7, 0.7, 0.7, 0.5, 0.92)],
        "c_weight": [circle(0.5, 0.6, 0.3),
                     ring(0.5, 0.26, 0.12, 0.08)],
        "c_marital": [ring(0.42, 0.58, 0.24, 0.08), ring(0.6, 0.46, 0.24, 0.08)],
        "c_religion": [triangle(0.5, 0.08, 0.86, 0.7, 0.14, 0.7),
                       triangle(0.5, 0.92, 0.14, 0.3, 0.86, 0.3)],
        "c_edu": [triangle(0.5, 0.18, 0.95, 0.42, 0.05, 0.42),
                  triangle(0.5, 0.66, 0.95, 0.42, 0.05, 0.42), rect(0.28, 0.46, 0.72, 0.72),
                  line(0.86, 0.44, 0.86, 0.78, 0.06)],
        "c_drink": [triangle(0.2, 0.14, 0.8, 0.14, 0.5, 0.52), line(0.5, 0.5, 0.5, 0.84, 0.08),
                    line(0.3, 0.86, 0.7, 0.86, 0.08)],
        "c_smoke": [rect(0.08, 0.56, 0.78, 0.72), rect(0.82, 0.56, 0.9, 0.72),
                    line(0.7, 0.44, 0.78, 0.2, 0.05)],
        "c_interest": [heart(0.5, 0.52, 0.38)],
        "c_distance": [ring(0.5, 0.5, 0.36, 0.08), circle(0.5, 0.5, 0.12)],
        "c_search": [ring(0.42, 0.42, 0.26, 0.09), line(0.6, 0.6, 0.86, 0.86, 0.12)],
    }
    for name, shapes in rows.items():
        icon(name, size, shapes, MUTED)
    icon("c_addr", 24, [circle(0.5, 0.38, 0.3), triangle(0.24, 0.5, 0.76, 0.5, 0.5, 0.95)], MUTED,
         [circle(0.5, 0.38, 0.12)])

    # Moments pill: a camera body with a lens, and the arrow into the list.
    icon("c_moment", 50, [rect(0.12, 0.3, 0.88, 0.8), rect(0.34, 0.2, 0.6, 0.32)], 0xFFB14E,
         [ring(0.5, 0.55, 0.14, 0.06)])
    icon("c_arrow", 36, [line(0.38, 0.22, 0.64, 0.5, 0.1), line(0.64, 0.5, 0.38, 0.78, 0.1)],
         MUTED)

    # Photo placeholder: a soft silhouette on the strip's colour.
    png(os.path.join(OUT, "large@2x.png"), 240, 240, person(240, 0x2C3170, 0x2C3170, 0x1D2150))
    # Rejected photo: a red stamp, a ring around a cross, on a dark disc.
    size = 160
    png(os.path.join(OUT, "reject_p@2x.png"), size, size, layered(size, [
        ([circle(0.5, 0.5, 0.46)], [], rgba(0x161934, 0.6)),
        ([ring(0.5, 0.5, 0.4, 0.06)], [], rgba(0xFF4D5E)),
        ([line(0.34, 0.34, 0.66, 0.66, 0.08), line(0.66, 0.34, 0.34, 0.66, 0.08)], [],
         rgba(0xFF4D5E)),
    ]))
    me_art()
    verify_art()
    coin_art()


def me_art():
    # Avatar ring: a pink-to-amber ring around the 100-point photo.
    size = 240
    png(os.path.join(OUT, "avatar_bg@2x.png"), size, size, layered(size, [
        ([ring(0.5, 0.5, 0.47, 0.05)], [], rgba(0xFF7282)),
        ([minus(ring(0.5, 0.5, 0.47, 0.05), rect(0, 0, 1, 0.5))], [], rgba(0xFFB14E)),
    ]))
    # Change avatar: a camera on a pink disc.
    png(os.path.join(OUT, "changeAv@2x.png"), 72, 72, layered(72, [
        ([circle(0.5, 0.5, 0.48)], [], rgba(0xFD74AE)),
        ([rect(0.26, 0.36, 0.74, 0.7), rect(0.4, 0.28, 0.6, 0.38)], [ring(0.5, 0.53, 0.1, 0.05)],
         rgba(WHITE)),
    ]))
    # Preview (an eye) and settings (a gear-like ring), white on the header.
    icon("preview", 80, [minus(circle(0.5, 0.5, 0.34), rect(0, 0, 1, 0.28)),
                         minus(circle(0.5, 0.5, 0.34), rect(0, 0.72, 1, 1))], WHITE,
         [circle(0.5, 0.5, 0.1)])
    icon("c_set", 80, [ring(0.5, 0.5, 0.24, 0.1)] +
         [rect(0.44, 0.12, 0.56, 0.3), rect(0.44, 0.7, 0.56, 0.88),
          rect(0.12, 0.44, 0.3, 0.56), rect(0.7, 0.44, 0.88, 0.56)], WHITE)
    # Unverified badge: a grey shield with a tick outline.
    icon("ver_n", 40, [triangle(0.2, 0.22, 0.8, 0.22, 0.5, 0.92), rect(0.2, 0.12, 0.8, 0.3)],
         0xC8C8C8, [line(0.36, 0.46, 0.48, 0.58, 0.07), line(0.48, 0.58, 0.66, 0.36, 0.07)])
    # Album: the add tile (a plus in a dashed-looking frame) and the edit pencil.
    png(os.path.join(OUT, "addPhoto@2x.png"), 206, 206, layered(206, [
        ([ring(0.5, 0.5, 0.4, 0.03)], [], rgba(MUTED)),
        ([rect(0.47, 0.32, 0.53, 0.68), rect(0.32, 0.47, 0.68, 0.53)], [], rgba(MUTED)),
    ]))
    icon("editPhoto", 80, [line(0.28, 0.72, 0.68, 0.32, 0.12), triangle(0.2, 0.8, 0.24, 0.64, 0.36, 0.76),
                           line(0.2, 0.86, 0.8, 0.86, 0.05)], WHITE)
    # Menu icons, 20 points, each in its own colour.
    size = 40
    icon("bi", size, [circle(0.5, 0.34, 0.16), minus(circle(0.5, 0.92, 0.36), rect(0, 0.92, 1, 1))],
         0x6CE0C0)
    icon("myi", size, [heart(0.5, 0.52, 0.38)], 0xFD74AE)
    icon("lf", size, [ring(0.42, 0.42, 0.26, 0.09), line(0.6, 0.6, 0.86, 0.86, 0.12)], 0x3F8CFF)
    icon("mi", size, [rect(0.18, 0.14, 0.82, 0.86)], 0xFFB14E,
         [rect(0.3, 0.3, 0.7, 0.36), rect(0.3, 0.46, 0.7, 0.52), rect(0.3, 0.62, 0.56, 0.68)])
    icon("mm", size, [rect(0.12, 0.3, 0.88, 0.8), rect(0.34, 0.2, 0.6, 0.32)], 0xB58CFF,
         [ring(0.5, 0.55, 0.14, 0.06)])


SKIN = 0xF2C4A0
HAIR = 0x5A3A2A
SHIRT = 0xFF7282
GREEN = 0x1CA638


def canvas(name, width, height, layers, ss=2, background=None):
    """Layers of (shape, 0xRRGGBB) painted in order over `background` (a function of u and v, or
    none), with u = x / width and v = y / width, so circles stay round on any aspect."""
    pixels = bytearray(width * height * 4)
    for py in range(height):
        for px in range(width):
            acc = [0, 0, 0]
            cover = 0
            for sy in range(ss):
                for sx in range(ss):
                    u = (px + (sx + 0.5) / ss) / width
                    v = (py + (sy + 0.5) / ss) / width
                    colour = background(u, v) if background else None
                    for shape, c in layers:
                        if shape(u, v):
                            colour = c
                    if colour is None:
                        continue
                    cover += 1
                    acc[0] += (colour >> 16) & 255
                    acc[1] += (colour >> 8) & 255
                    acc[2] += colour & 255
            if cover:
                o = (py * width + px) * 4
                pixels[o:o + 4] = bytes([round(a / cover) for a in acc] + [round(255 * cover / (ss * ss))])
    png(os.path.join(OUT, name + "@2x.png"), width, height, pixels)


def fade(top, bottom, span):
    def at(u, v):
        t = max(0.0, min(1.0, v / span))
        return sum(round(((top >> k) & 255) * (1 - t) + ((bottom >> k) & 255) * t) << k
                   for k in (16, 8, 0))
    return lambda u, v: at(u, v)


def portrait(x, y, w, gesture):
    """A member in front of a soft card, the hand making `gesture` (None, 0 .. 3); x, y, w place
    the figure's box (w wide, 1.1 w high) in the canvas's units."""
    def at(px, py):
        return x + px * w, y + py * w

    def c(cx, cy, r):
        return circle(*at(cx, cy), r * w)

    def ln(ax, ay, bx, by, t):
        return line(*at(ax, ay), *at(bx, by), t * w)

    def rc(x0, y0, x1, y1):
        return rect(*at(x0, y0), *at(x1, y1))

    card = rc(0, 0, 1, 1.1)
    layers = [(card, 0xFFF1F3),
              (c(0.5, 1.25, 0.42), SHIRT),
              (rc(0.43, 0.5, 0.57, 0.72), SKIN),
              (c(0.5, 0.42, 0.17), SKIN),
              (minus(c(0.5, 0.38, 0.18), rc(0, 0.38, 1, 1.1)), HAIR),
              (c(0.44, 0.43, 0.018), HAIR), (c(0.56, 0.43, 0.018), HAIR),
              (ln(0.45, 0.51, 0.55, 0.51, 0.02), 0xC0605A)]
    if gesture == 0:    # an open palm beside the face
        layers += [(ln(0.8, 1.05, 0.8, 0.62, 0.09), SHIRT), (rc(0.74, 0.44, 0.86, 0.62), SKIN)]
        layers += [(ln(0.75 + 0.033 * i, 0.46, 0.75 + 0.033 * i, 0.33, 0.026), SKIN) for i in range(4)]
        layers += [(ln(0.74, 0.55, 0.68, 0.47, 0.03), SKIN)]
    elif gesture == 1:  # a V with two fingers
        layers += [(ln(0.8, 1.05, 0.8, 0.64, 0.09), SHIRT), (c(0.8, 0.6, 0.06), SKIN),
                   (ln(0.78, 0.58, 0.72, 0.36, 0.03), SKIN), (ln(0.82, 0.58, 0.88, 0.36, 0.03), SKIN)]
    elif gesture == 2:  # a thumb up
        layers += [(ln(0.2, 1.05, 0.2, 0.72, 0.09), SHIRT), (rc(0.13, 0.56, 0.27, 0.72), SKIN),
                   (ln(0.2, 0.58, 0.2, 0.42, 0.04), SKIN)]
    elif gesture == 3:  # "OK": a ring of thumb and finger
        layers += [(ln(0.8, 1.05, 0.8, 0.64, 0.09), SHIRT), (c(0.8, 0.6, 0.05), SKIN),
                   (ring(*at(0.8, 0.5), 0.045 * w, 0.025 * w), SKIN),
                   (ln(0.84, 0.56, 0.88, 0.4, 0.025), SKIN), (ln(0.86, 0.58, 0.92, 0.44, 0.025), SKIN)]
    # Nothing of the figure spills over its card.
    return [(lambda u, v, f=f: card(u, v) and f(u, v), colour) for f, colour in layers]


def verify_art():
    # Gesture samples, 225 x 250 points: the figure fills the card.
    for i in range(4):
        canvas("ver%d" % i, 450, 500, portrait(0.02, 0.02, 0.96, i))
    # Sample arrows: a chevron on a grey disc.
    for name, (a, b) in (("verPre", (0.58, 0.42)), ("verNext", (0.42, 0.58))):
        canvas(name, 72, 72, [(circle(0.5, 0.5, 0.48), 0xC9C9D6),
                              (line(a, 0.3, b, 0.5, 0.09), WHITE), (line(b, 0.5, a, 0.7, 0.09), WHITE)])
    # Success: a white tick on a green disc.
    canvas("verSuc", 200, 200, [(circle(0.5, 0.5, 0.48), GREEN),
                                (line(0.28, 0.52, 0.44, 0.68, 0.08), WHITE),
                                (line(0.44, 0.68, 0.74, 0.36, 0.08), WHITE)])
    # Example strip, 302 x 86: the avatar, an arrow, the photo with the gesture and a tick.
    strip = portrait(0.2, 0.02, 0.22, None) + portrait(0.58, 0.02, 0.22, 1)
    strip += [(line(0.46, 0.14, 0.54, 0.14, 0.015), 0xA0A0A0),
              (triangle(0.54, 0.12, 0.57, 0.14, 0.54, 0.16), 0xA0A0A0),
              (circle(0.82, 0.05, 0.035), GREEN),
              (line(0.8, 0.05, 0.815, 0.065, 0.012), WHITE), (line(0.815, 0.065, 0.84, 0.035, 0.012), WHITE)]
    canvas("verBf", 604, 172, strip)
    # The "Go & Verify" prompt, 296 x 568: a card from pink to white, a green shield
    # with its tick over a member making the V; the button sits on the card's foot.
    shield = [(triangle(0.3, 0.3, 0.7, 0.3, 0.5, 0.62), GREEN), (rect(0.3, 0.14, 0.7, 0.31), GREEN),
              (line(0.4, 0.3, 0.48, 0.38, 0.04), WHITE), (line(0.48, 0.38, 0.62, 0.22, 0.04), WHITE)]
    canvas("verBg", 592, 1136, shield + portrait(0.2, 0.78, 0.6, 1),
           background=fade(0xFFD3DA, 0xFFFFFF, 1.9))


def coin_art():
    # The balance card, 170 x 100 points: violet to blue with two soft rings.
    canvas("coin_bg", 340, 200, [(ring(0.9, 0.05, 0.22, 0.05), 0x8C7CF0),
                                 (ring(0.08, 0.6, 0.14, 0.04), 0x6F8CF5)],
           background=fade(0x7B5CF0, 0x4A7BF7, 0.59))
    # A cut diamond, 30 points: crown and pavilion in two blues, facet lines in white.
    canvas("c_diamond", 60, 60, [(triangle(0.08, 0.38, 0.92, 0.38, 0.5, 0.92), 0x4FC3F7),
                                 (minus(rect(0.08, 0.16, 0.92, 0.38), lambda u, v: u - 0.08 < (0.38 - v) * 0.9
                                        or 0.92 - u < (0.38 - v) * 0.9), 0xB3E5FC),
                                 (line(0.3, 0.38, 0.5, 0.9, 0.025), WHITE),
                                 (line(0.7, 0.38, 0.5, 0.9, 0.025), WHITE),
                                 (line(0.1, 0.38, 0.9, 0.38, 0.025), WHITE)], ss=4)


if __name__ == "__main__":
    main()
