#!/usr/bin/env python3
"""Draws the member lists' artwork into resources/images as @2x PNGs: the location pin "addr",
the favourite toggle "h_favour_n" / "h_favour_s", the verified badge "ver_s", the photo-count
icon "picN", the tile placeholder "place", the avatar placeholders "male_av" / "female_av", the
highlights strip's more button "more_rec" and the browse grids' filter button "filter".

Deterministic; run again to regenerate.
"""
import os

from artwork import circle, heart, line, png, rect, triangle
from make_ui_art import OUT, draw, solid


def rgba(rgb, alpha=1.0):
    return lambda x, y: ((rgb >> 16) & 255, (rgb >> 8) & 255, rgb & 255, alpha)


def layered(size, layers):
    """Paints (shapes, holes, colour) layers in order, later ones over earlier ones."""
    out = bytearray(size * size * 4)
    for shapes, holes, colour in layers:
        px = draw(size, shapes, colour, holes)
        for i in range(0, len(px), 4):
            a = px[i + 3] / 255
            if a == 0:
                continue
            b = out[i + 3] / 255
            na = a + b * (1 - a)
            for k in range(3):
                out[i + k] = round((px[i + k] * a + out[i + k] * b * (1 - a)) / na)
            out[i + 3] = round(na * 255)
    return out


def person(size, skin, shirt, back):
    return layered(size, [
        ([rect(0, 0, 1, 1)], [], rgba(back)),
        ([circle(0.5, 1.05, 0.42)], [], rgba(shirt)),
        ([circle(0.5, 0.4, 0.2)], [], rgba(skin)),
    ])


def main():
    os.makedirs(OUT, exist_ok=True)
    # Location pin: a drop with a hole, in the lists' muted lilac.
    pin = [circle(0.5, 0.38, 0.3), triangle(0.24, 0.5, 0.76, 0.5, 0.5, 0.95)]
    png(os.path.join(OUT, "addr@2x.png"), 24, 24,
        draw(24, pin, solid(0x8E8EC6), [circle(0.5, 0.38, 0.12)]))

    # Favourite toggle: an outlined heart on a dark disc, filled pink when chosen.
    size = 60
    disc = ([circle(0.5, 0.5, 0.48)], [], rgba(0x161936, 0.55))
    outline = ([heart(0.5, 0.54, 0.3)], [heart(0.5, 0.52, 0.2)], rgba(0xFFFFFF))
    png(os.path.join(OUT, "h_favour_n@2x.png"), size, size, layered(size, [disc, outline]))
    png(os.path.join(OUT, "h_favour_s@2x.png"), size, size,
        layered(size, [disc, ([heart(0.5, 0.54, 0.3)], [], rgba(0xFD74AE))]))

    # Verified badge: a blue disc with a white tick.
    size = 44
    png(os.path.join(OUT, "ver_s@2x.png"), size, size, layered(size, [
        ([circle(0.5, 0.5, 0.46)], [], rgba(0x3F8CFF)),
        ([line(0.28, 0.52, 0.44, 0.68, 0.1), line(0.44, 0.68, 0.74, 0.34, 0.1)], [],
         rgba(0xFFFFFF)),
    ]))

    # Photo count: two stacked frames.
    w = 40
    png(os.path.join(OUT, "picN@2x.png"), w, w, layered(w, [
        ([rect(0.3, 0.15, 0.95, 0.7)], [rect(0.38, 0.23, 0.87, 0.62)], rgba(0xFFFFFF, 0.7)),
        ([rect(0.05, 0.3, 0.7, 0.85)], [], rgba(0xFFFFFF)),
        ([triangle(0.12, 0.8, 0.32, 0.5, 0.5, 0.8), circle(0.54, 0.46, 0.07)], [],
         rgba(0x6255F8)),
    ]))

    # Tile placeholder: a soft silhouette on the tiles' colour.
    png(os.path.join(OUT, "place@2x.png"), 160, 160,
        person(160, 0x3B3B85, 0x3B3B85, 0x282866))

    png(os.path.join(OUT, "male_av@2x.png"), 80, 80, person(80, 0xCFE3FF, 0x7AB4FF, 0x2A3F6B))
    png(os.path.join(OUT, "female_av@2x.png"), 80, 80, person(80, 0xFFE0EE, 0xFD74AE, 0x5A2D4D))

    # More highlights: three white dots on a lilac disc.
    size = 64
    png(os.path.join(OUT, "more_rec@2x.png"), size, size, layered(size, [
        ([circle(0.5, 0.5, 0.4)], [], rgba(0x6356F9, 0.9)),
        ([circle(0.3, 0.5, 0.065), circle(0.5, 0.5, 0.065), circle(0.7, 0.5, 0.065)], [],
         rgba(0xFFFFFF)),
    ]))

    # Filter: three sliders on a pink-to-orange disc, drawn as two layers of the disc's colours.
    size = 120
    sliders = [line(0.3, 0.36, 0.7, 0.36, 0.05), line(0.3, 0.5, 0.7, 0.5, 0.05),
               line(0.3, 0.64, 0.7, 0.64, 0.05)]
    knobs = [circle(0.58, 0.36, 0.06), circle(0.4, 0.5, 0.06), circle(0.62, 0.64, 0.06)]
    png(os.path.join(OUT, "filter@2x.png"), size, size, layered(size, [
        ([circle(0.5, 0.5, 0.46)], [], lambda x, y: (255, round(0x72 + (0xB1 - 0x72) * x),
                                                    round(0x82 + (0x4E - 0x82) * x), 1.0)),
        (sliders, [], rgba(0xFFFFFF)),
        (knobs, [], rgba(0xFFFFFF)),
        ([circle(0.58, 0.36, 0.03), circle(0.4, 0.5, 0.03), circle(0.62, 0.64, 0.03)], [],
         rgba(0xFF8A6A)),
    ]))


if __name__ == "__main__":
    main()
