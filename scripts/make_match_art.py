#!/usr/bin/env python3
"""Draws the match finder's artwork into resources/images as @2x PNGs: the bar button "match" to
the likes and matches (two hearts), the round pass and like buttons "interUnlike" and
"interLike", the popup's heart "heart" and the rows' like-back heart "heart_n" / "heart_s".

Deterministic; run again to regenerate.
"""
import os

from artwork import circle, heart, line, png
from make_discovery_art import layered, rgba
from make_ui_art import OUT


def gradient(top, bottom):
    """A vertical blend from `top` to `bottom` (0xRRGGBB) over the image."""
    def at(x, y):
        t = max(0.0, min(1.0, y))
        mix = [round(((top >> s) & 255) * (1 - t) + ((bottom >> s) & 255) * t) for s in (16, 8, 0)]
        return (mix[0], mix[1], mix[2], 1.0)
    return at


def main():
    os.makedirs(OUT, exist_ok=True)

    # Bar button: an outlined heart behind a filled one, in white.
    size = 64
    png(os.path.join(OUT, "match@2x.png"), size, size, layered(size, [
        ([heart(0.38, 0.44, 0.24)], [heart(0.38, 0.43, 0.15)], rgba(0xFFFFFF, 0.8)),
        ([heart(0.62, 0.6, 0.26)], [], rgba(0xFFFFFF)),
        ([heart(0.62, 0.6, 0.26)], [heart(0.62, 0.6, 0.2)], rgba(0xFD74AE)),
    ]))

    # Pass: a white disc with a soft shadow ring and a violet cross.
    size = 130
    png(os.path.join(OUT, "interUnlike@2x.png"), size, size, layered(size, [
        ([circle(0.5, 0.5, 0.49)], [], rgba(0x000000, 0.18)),
        ([circle(0.5, 0.5, 0.46)], [], rgba(0xFFFFFF)),
        ([line(0.36, 0.36, 0.64, 0.64, 0.075), line(0.64, 0.36, 0.36, 0.64, 0.075)], [],
         rgba(0x8C64F0)),
    ]))

    # Like: a pink-to-orange disc with a white heart.
    png(os.path.join(OUT, "interLike@2x.png"), size, size, layered(size, [
        ([circle(0.5, 0.5, 0.49)], [], rgba(0x000000, 0.18)),
        ([circle(0.5, 0.5, 0.46)], [], gradient(0xFF7282, 0xFFB14E)),
        ([heart(0.5, 0.53, 0.2)], [], rgba(0xFFFFFF)),
    ]))

    # The popup's heart between the portraits: pink with a light highlight.
    size = 80
    png(os.path.join(OUT, "heart@2x.png"), size, size, layered(size, [
        ([heart(0.5, 0.52, 0.38)], [], gradient(0xFF5C9A, 0xFD74AE)),
        ([circle(0.33, 0.36, 0.07)], [], rgba(0xFFFFFF, 0.55)),
    ]))

    # Like-back heart of the rows: outlined when not liked, filled when liked.
    size = 64
    png(os.path.join(OUT, "heart_n@2x.png"), size, size, layered(size, [
        ([heart(0.5, 0.52, 0.32)], [heart(0.5, 0.51, 0.23)], rgba(0x8E8EC6)),
    ]))
    png(os.path.join(OUT, "heart_s@2x.png"), size, size, layered(size, [
        ([heart(0.5, 0.52, 0.32)], [], rgba(0xFD74AE)),
    ]))


if __name__ == "__main__":
    main()
