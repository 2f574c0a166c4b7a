#!/usr/bin/env python3
"""Draws the settings area's artwork into resources/images as @2x PNGs: the settings row icons
"black", "noti", "privacy", "terms", "lock", "about" and "logout" (20 points, in the pink of the
app's gradients), the bar's account-removal button "logoff", the editors' row arrow "w_arrow" and
the about page's dark back chevron "back_black".

Deterministic; run again to regenerate.
"""
import os

from artwork import circle, frame, line, minus, png, rect, ring, triangle
from make_ui_art import OUT, draw, solid

WHITE = 0xFFFFFF
PINK = 0xFF7282
ORANGE = 0xFFB14E
DARK = 0x333333


def icon(name, size, shapes, colour, holes=()):
    png(os.path.join(OUT, name + "@2x.png"), size, size, draw(size, shapes, solid(colour), holes))


def main():
    os.makedirs(OUT, exist_ok=True)
    size = 40
    # Black list: a slashed circle.
    icon("black", size, [ring(0.5, 0.5, 0.36, 0.1), line(0.25, 0.25, 0.75, 0.75, 0.1)], PINK)
    # Notices: a bell with its clapper.
    icon("noti", size, [minus(circle(0.5, 0.5, 0.3), rect(0, 0.5, 1, 1)),
                        rect(0.2, 0.48, 0.8, 0.7), rect(0.12, 0.68, 0.88, 0.76),
                        circle(0.5, 0.84, 0.08), circle(0.5, 0.17, 0.06)], PINK)
    # Privacy: a shield.
    icon("privacy", size, [rect(0.2, 0.14, 0.8, 0.5), triangle(0.2, 0.5, 0.8, 0.5, 0.5, 0.9)],
         PINK, [line(0.36, 0.5, 0.46, 0.6, 0.07), line(0.46, 0.6, 0.66, 0.38, 0.07)])
    # Terms: a page with lines of text.
    icon("terms", size, [frame(0.2, 0.1, 0.8, 0.9, 0.08), rect(0.32, 0.3, 0.68, 0.36),
                         rect(0.32, 0.47, 0.68, 0.53), rect(0.32, 0.64, 0.56, 0.7)], PINK)
    # Password: a padlock.
    icon("lock", size, [minus(ring(0.5, 0.38, 0.2, 0.09), rect(0, 0.42, 1, 1)),
                        rect(0.26, 0.38, 0.35, 0.5), rect(0.65, 0.38, 0.74, 0.5),
                        rect(0.18, 0.48, 0.82, 0.9)], PINK, [circle(0.5, 0.66, 0.07)])
    # About: an "i" in a circle.
    icon("about", size, [ring(0.5, 0.5, 0.38, 0.09), circle(0.5, 0.3, 0.065),
                         rect(0.45, 0.42, 0.55, 0.74)], ORANGE)
    # Log out: an open door frame and an arrow leaving it.
    icon("logout", size, [rect(0.14, 0.12, 0.22, 0.88), rect(0.14, 0.12, 0.56, 0.2),
                          rect(0.14, 0.8, 0.56, 0.88), rect(0.48, 0.12, 0.56, 0.3),
                          rect(0.48, 0.7, 0.56, 0.88), rect(0.36, 0.46, 0.74, 0.54),
                          triangle(0.7, 0.32, 0.92, 0.5, 0.7, 0.68)], ORANGE)
    # Account removal in the bar (22 points): a bin.
    icon("logoff", 44, [rect(0.2, 0.18, 0.8, 0.26), rect(0.4, 0.1, 0.6, 0.18),
                        frame(0.26, 0.3, 0.74, 0.9, 0.08), rect(0.38, 0.4, 0.44, 0.8),
                        rect(0.56, 0.4, 0.62, 0.8)], WHITE)
    # Row arrow (12 to 16 points).
    icon("w_arrow", 32, [line(0.36, 0.2, 0.66, 0.5, 0.12), line(0.66, 0.5, 0.36, 0.8, 0.12)],
         WHITE)
    # The about page's back chevron.
    icon("back_black", 48, [line(0.62, 0.2, 0.32, 0.5, 0.1), line(0.32, 0.5, 0.62, 0.8, 0.1)],
         DARK)


if __name__ == "__main__":
    main()
