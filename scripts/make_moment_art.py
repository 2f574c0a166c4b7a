#!/usr/bin/env python3
"""Draws the Moments artwork into resources/images as @2x PNGs: the action bar's praise heart
("s_praise_n" outline, "s_praise_s" filled), the comment bubble "s_eva", the report flag
"report" and the own moment's delete bin "s_del"; the gender filter's marks ("s_gl" on grey pills, "n_gl" on the lit one); the comment
bar's send arrow "square_send"; the comment row's reply mark "replyEN"; the feed's bar buttons
"s_reply" and "s_release"; the posting photo's remove mark "c_del"; the member's list's posting tile "today" and
rejection stamp "reject_s"; and the avatar placeholder "avatar". Deterministic; run again to regenerate."""
import os

from artwork import circle, frame, heart, line, png, rect, ring, triangle
from make_discovery_art import layered, rgba
from make_ui_art import OUT, draw, solid

WHITE = 0xFFFFFF
LIGHT = 0xEBEBEB
PINK = 0xFF7282
VIOLET = 0x8D63FF


def icon(name, size, shapes, colour, holes=()):
    png(os.path.join(OUT, name + "@2x.png"), size, size, draw(size, shapes, solid(colour), holes))


def main():
    os.makedirs(OUT, exist_ok=True)
    # Action bar: 18-point icons.
    size = 36
    icon("s_praise_n", size, [heart(0.5, 0.52, 0.38)], LIGHT, [heart(0.5, 0.5, 0.26)])
    icon("s_praise_s", size, [heart(0.5, 0.52, 0.38)], PINK)
    icon("s_eva", size, [rect(0.12, 0.18, 0.88, 0.68), triangle(0.26, 0.64, 0.48, 0.64, 0.26, 0.88)],
         LIGHT, [rect(0.2, 0.26, 0.8, 0.6)])
    icon("report", size, [line(0.28, 0.14, 0.28, 0.88, 0.08),
                          triangle(0.28, 0.16, 0.8, 0.34, 0.28, 0.54)], LIGHT)
    # The delete mark of one's own moment, in the bar's light line: a bin where others' rows
    # have the flag.
    icon("s_del", size, [rect(0.18, 0.2, 0.82, 0.28), frame(0.4, 0.1, 0.6, 0.22, 0.06),
                         rect(0.27, 0.32, 0.73, 0.88)], LIGHT,
         [rect(0.37, 0.4, 0.44, 0.8), rect(0.56, 0.4, 0.63, 0.8)])

    # Gender filter: 12-point marks before the titles.
    size = 24
    icon("s_gl", size, [ring(0.5, 0.5, 0.32, 0.12)], WHITE)
    icon("n_gl", size, [circle(0.5, 0.5, 0.42)], WHITE,
         [line(0.3, 0.52, 0.45, 0.66, 0.1), line(0.45, 0.66, 0.72, 0.36, 0.1)])

    # Comment bar: a paper plane, 22 points.
    icon("square_send", 44, [triangle(0.1, 0.46, 0.9, 0.12, 0.44, 0.9)], VIOLET,
         [triangle(0.44, 0.56, 0.9, 0.12, 0.48, 0.8)])

    # Comment row: a reply arrow in a round violet badge, 22 points.
    icon("replyEN", 44, [circle(0.5, 0.5, 0.42)], VIOLET,
         [line(0.3, 0.46, 0.46, 0.3, 0.09), line(0.3, 0.46, 0.46, 0.62, 0.09),
          line(0.3, 0.46, 0.62, 0.46, 0.09), line(0.62, 0.46, 0.7, 0.56, 0.09),
          line(0.7, 0.56, 0.7, 0.7, 0.09)])

    # Feed bar buttons, 18 points: replies (two speech bubbles) and posting (a pen on a page).
    size = 36
    icon("s_reply", size, [rect(0.08, 0.14, 0.7, 0.56), triangle(0.18, 0.52, 0.36, 0.52, 0.18, 0.72),
                           rect(0.42, 0.46, 0.92, 0.8), triangle(0.72, 0.78, 0.86, 0.78, 0.86, 0.94)],
         WHITE, [rect(0.15, 0.21, 0.63, 0.49)])
    icon("s_release", size, [frame(0.12, 0.16, 0.74, 0.88, 0.08), line(0.42, 0.62, 0.86, 0.16, 0.12)],
         WHITE)
    # The posting photo's remove mark: a white cross on a coral disc, 15 points.
    icon("c_del", 30, [circle(0.5, 0.5, 0.46)], PINK,
         [line(0.32, 0.32, 0.68, 0.68, 0.1), line(0.68, 0.32, 0.32, 0.68, 0.1)])

    # The member's list: the posting row's "today" tile (a plus in a dashed-looking frame, 95
    # points) and the stamp on a rejected moment (a tilted coral seal with a cross, 90 x 50).
    icon("today", 190, [frame(0.04, 0.04, 0.96, 0.96, 0.025), rect(0.47, 0.3, 0.53, 0.7),
                        rect(0.3, 0.47, 0.7, 0.53)], 0x8E8EC6)
    icon("reject_s", 100, [ring(0.5, 0.5, 0.4, 0.06), ring(0.5, 0.5, 0.3, 0.03),
                           line(0.36, 0.36, 0.64, 0.64, 0.07), line(0.64, 0.36, 0.36, 0.64, 0.07)],
         PINK)

    # Avatar placeholder: a person on the rows' muted violet, 40 points.
    size = 80
    png(os.path.join(OUT, "avatar@2x.png"), size, size, layered(size, [
        ([rect(0, 0, 1, 1)], [], rgba(0x3A3D66)),
        ([circle(0.5, 1.05, 0.42)], [], rgba(0x8E8EC6)),
        ([circle(0.5, 0.4, 0.2)], [], rgba(0xB8B8E0)),
    ]))


if __name__ == "__main__":
    main()
