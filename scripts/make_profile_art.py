#!/usr/bin/env python3
"""Draws the profile screens' artwork into resources/images as @2x PNGs: the bar buttons
"c_back", "c_block" and "c_report"; the action bar's "favour_n" / "favour_s", "wink", "c_chat"
and "c_gift"; the details' row icons ("c_height" ... "c_search"), the place pin "c_addr", the
moments pill's "c_moment" and "c_arrow"; the photo placeholder "large" and the rejected-photo
badge "reject_p"; the Me tab's avatar ring "avatar_bg", "changeAv", "preview", "c_set", the
verify badge "ver_n", the album's "addPhoto" and "editPhoto", and the menu icons "bi", "myi",
"lf", "mi" and "mm".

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


if __name__ == "__main__":
    main()
