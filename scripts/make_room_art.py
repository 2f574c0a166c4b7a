#!/usr/bin/env python3
"""Draws the chat screen's artwork into resources/images as @2x PNGs: the input bar's "chat_voice"
(a microphone in a ring, 40 points, also the voice panel's button) and "chat_more" (a plus in a
ring); the picture panel's "chat_camera", "chat_album" and "chat_present" (a gift box; 60 points); the speech bubbles "send"
(violet) and "receive" (slate), 36 points with round corners, stretched from the centre; the
failed mark "msg_fail" (28 points); the voice icons "sender_voice" / "receiver_voice" (three
sound arcs, 20 points) and the playing frames "send_1..3" / "receive_1..3" (one to three arcs).
Sent icons face left, received ones right. Also the short chime "sounds/receive.wav" that marks a
received message (two soft tones, 8000 samples a second). Deterministic; run again to
regenerate."""
import math
import os
import struct
import wave

from artwork import circle, line, rect, ring
from make_chat_art import layers

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")
WHITE = (0xFF, 0xFF, 0xFF)
LAVENDER = (0xC9, 0xC3, 0xF2)
VIOLET = (0x7B, 0x5C, 0xFA)
SLATE = (0x2E, 0x33, 0x5A)
TILE = (0x2C, 0x2C, 0x2C)
CORAL = (0xFF, 0x5A, 0x6E)


def rounded(x0, y0, x1, y1, r):
    body = lambda x, y: rect(x0 + r, y0, x1 - r, y1)(x, y) or rect(x0, y0 + r, x1, y1 - r)(x, y)
    corners = [circle(x0 + r, y0 + r, r), circle(x1 - r, y0 + r, r), circle(x0 + r, y1 - r, r),
               circle(x1 - r, y1 - r, r)]
    return lambda x, y: body(x, y) or any(c(x, y) for c in corners)


def mic(x, y):
    capsule = rounded(0.41, 0.22, 0.59, 0.56, 0.09)
    cradle = lambda x, y: abs(math.hypot(x - 0.5, y - 0.46) - 0.16) <= 0.022 and y >= 0.46
    stand = line(0.5, 0.62, 0.5, 0.72, 0.045)
    foot = line(0.41, 0.73, 0.59, 0.73, 0.045)
    return capsule(x, y) or cradle(x, y) or stand(x, y) or foot(x, y)


def plus(x, y):
    return line(0.5, 0.3, 0.5, 0.7, 0.055)(x, y) or line(0.3, 0.5, 0.7, 0.5, 0.055)(x, y)


def camera(x, y):
    body = rounded(0.24, 0.36, 0.76, 0.70, 0.05)
    hump = rect(0.40, 0.30, 0.60, 0.37)
    lens = ring(0.5, 0.53, 0.10, 0.04)
    return (body(x, y) or hump(x, y)) and not lens(x, y) and not circle(0.5, 0.53, 0.06)(x, y) or \
        circle(0.5, 0.53, 0.035)(x, y)


def picture(x, y):
    edge = rounded(0.24, 0.30, 0.76, 0.70, 0.05)
    inner = rect(0.28, 0.34, 0.72, 0.66)
    hill = lambda x, y: y >= 0.66 - 0.22 * max(0.0, 1 - abs(x - 0.44) / 0.16) and inner(x, y)
    sun = circle(0.63, 0.43, 0.045)
    return (edge(x, y) and not inner(x, y)) or hill(x, y) or sun(x, y)


def present(x, y):
    """A gift box seen from the front: lid, body, the ribbon across both and a bow on top."""
    lid = rect(0.24, 0.40, 0.76, 0.50)
    body = rect(0.28, 0.52, 0.72, 0.74)
    ribbon = abs(x - 0.5) <= 0.035 and 0.40 <= y <= 0.74
    bow = ring(0.42, 0.33, 0.065, 0.03)(x, y) or ring(0.58, 0.33, 0.065, 0.03)(x, y)
    return ((lid(x, y) or body(x, y)) and not ribbon) or bow


def arcs(count, left):
    """A dot and `count` sound arcs; the arcs open to the left when `left`."""
    sign = -1 if left else 1
    ox = 0.5 + 0.22 * (-sign)

    def inside(x, y):
        dx, dy = (x - ox) * sign, y - 0.5
        if math.hypot(dx, dy) <= 0.08:
            return True
        angle = abs(math.atan2(dy, dx))
        if dx <= 0 or angle > math.radians(48):
            return False
        r = math.hypot(dx, dy)
        return any(abs(r - (0.2 + 0.17 * i)) <= 0.045 for i in range(count))
    return inside


def fail_mark(x, y):
    return line(0.5, 0.26, 0.5, 0.58, 0.12)(x, y) or circle(0.5, 0.74, 0.07)(x, y)


def chime(path, rate=8000):
    """Two decaying sine tones, a fifth apart, 0.32 s in all."""
    samples = []
    for freq, start, length in ((880.0, 0.0, 0.18), (1318.5, 0.12, 0.2)):
        first = int(start * rate)
        while len(samples) < first + int(length * rate):
            samples.append(0.0)
        for i in range(int(length * rate)):
            t = i / rate
            envelope = min(1.0, t / 0.01) * math.exp(-t / 0.07)
            samples[first + i] += 0.35 * envelope * math.sin(2 * math.pi * freq * t)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(b"".join(struct.pack("<h", round(max(-1, min(1, s)) * 32767)) for s in samples))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    layers("chat_voice", 80, [(ring(0.5, 0.5, 0.44, 0.05), LAVENDER), (mic, LAVENDER)])
    layers("chat_more", 80, [(ring(0.5, 0.5, 0.44, 0.05), LAVENDER), (plus, LAVENDER)])
    layers("chat_camera", 120, [(rounded(0.02, 0.02, 0.98, 0.98, 0.18), TILE), (camera, WHITE)])
    layers("chat_album", 120, [(rounded(0.02, 0.02, 0.98, 0.98, 0.18), TILE), (picture, WHITE)])
    layers("chat_present", 120, [(rounded(0.02, 0.02, 0.98, 0.98, 0.18), TILE), (present, WHITE)])
    layers("send", 72, [(rounded(0.0, 0.0, 1.0, 1.0, 0.36), VIOLET)])
    layers("receive", 72, [(rounded(0.0, 0.0, 1.0, 1.0, 0.36), SLATE)])
    layers("msg_fail", 56, [(circle(0.5, 0.5, 0.47), CORAL), (fail_mark, WHITE)])
    layers("sender_voice", 40, [(arcs(3, True), WHITE)])
    layers("receiver_voice", 40, [(arcs(3, False), WHITE)])
    for n in (1, 2, 3):
        layers("send_%d" % n, 40, [(arcs(n - 1, True), WHITE)])
        layers("receive_%d" % n, 40, [(arcs(n - 1, False), WHITE)])
    os.makedirs(os.path.join(OUT, "..", "sounds"), exist_ok=True)
    chime(os.path.join(OUT, "..", "sounds", "receive.wav"))
