#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Makes content/picture.png, the picture of the show as built.

A field of rings around a point above the middle, drawn in palette entries
1 to 38, behind the word RETRACE in four fixed colours (entries 96 to 99).
Rows 157 to 199 are colour 0. The palette entries 0 to 79 hold one cyclic
gradient: the show rotates them one entry toward higher indices every frame,
so the light of the rings flows outward from the middle and the black of
entry 0 travels through them as a dark ring. Entries 208 to 216 hold the
bright gradient the text colour cycles through. The band behind the text is
colour 0, so it takes every colour of 0..79 while the text takes every colour
of 208..216: each such pair keeps a contrast ratio of at least 4.5:1.

The picture uses exactly 43 colours (entry 0 black). Deterministic: the same
bytes on every run. Usage: tools/make_picture.py [OUTPUT]
"""

import colorsys
import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 320, 200
ART_ROWS = 157          # rows 0..156 carry the picture, 157..199 are colour 0
RING_COLOURS = 38       # entries 1..38
RING_RANGE = (0, 79)    # the ring gradient; the show rotates these entries
TEXT_RANGE = (208, 216) # the text colours the show rotates
LETTER_BASE = 96        # shadow and outline, inner edge, fill, highlight
CENTRE = (160.0, 70.0)
MIN_CONTRAST = 4.5      # every ring colour against every text colour

# The letters as strokes on a 30 x 42 pixel box: ("box", x0, y0, x1, y1) is
# a solid rectangle, ("line", x0, y0, x1, y1) a stroke with round ends and
# ("arc", cx, cy, rx, ry, from, to) a stroke along part of an ellipse (degrees,
# clockwise on the screen from the right). Strokes are STROKE pixels wide and
# overlap where they meet, so each letter is one connected shape.
LETTER_W, LETTER_H, LETTER_GAP = 30, 42, 6
STROKE = 9
S = STROKE
LETTERS = {
    "R": [("box", 0, 0, S, LETTER_H), ("box", 0, 0, 17, S), ("box", 0, 18, 17, 18 + S),
          ("arc", 17, 11.25, 8.5, 6.75, -90, 90), ("line", 15, 22, 25.5, 37.5)],
    "E": [("box", 0, 0, S, LETTER_H), ("box", 0, 0, LETTER_W, S),
          ("box", 0, 17, 25, 17 + S), ("box", 0, LETTER_H - S, LETTER_W, LETTER_H)],
    "T": [("box", 0, 0, LETTER_W, S), ("box", 15 - S / 2, 0, 15 + S / 2, LETTER_H)],
    "A": [("line", 4.5, 38, 12.5, 4.5), ("line", 17.5, 4.5, 25.5, 38), ("box", 11, 0, 19, S),
          ("box", 7, 23, 23, 23 + 8)],
    "C": [("arc", 15, 21, 10.5, 16.5, 40, 320)],
}
WORD = "RETRACE"
LETTER_TOP = 18


def six(v):
    return max(0, min(63, int(round(v))))


def eight(c):
    """A 6-bit DAC component as the viewer shows it."""
    return (c << 2) | (c >> 4)


def linear(v):
    """sRGB component 0..1 to linear light."""
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def srgb(v):
    return 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055


def luminance(colour):
    """Relative luminance of a 6-bit colour as shown."""
    r, g, b = (linear(eight(c) / 255.0) for c in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def at_luminance(hue, saturation, target):
    """The colour of a hue with the given relative luminance, or the
    brightest the hue has if it cannot reach it."""
    lin = [linear(c) for c in colorsys.hsv_to_rgb(hue, saturation, 1.0)]
    lum = 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2]
    k = min(target / lum, 1.0 / max(lin))
    return tuple(six(63 * srgb(c * k)) for c in lin)


def palette():
    pal = [(0, 0, 0)] * 256
    # The ring gradient over entries 0..79, cyclic: brightness rises and
    # falls once while the hue turns from azure through violet and magenta
    # to crimson. Held below the luminance that keeps every text colour
    # readable on it: the band's colour 0 takes each of these in turn.
    for i in range(1, 80):
        phase = i / 80.0
        light = 0.12 + 0.88 * math.sin(math.pi * phase)
        hue = (205 + 145 * phase) / 360.0
        pal[i] = at_luminance(hue, 0.9, 0.095 * light)
    # The letters: shadow and outline, inner edge, fill, highlight.
    pal[LETTER_BASE + 0] = (2, 1, 8)
    pal[LETTER_BASE + 1] = (26, 30, 44)
    pal[LETTER_BASE + 2] = (48, 53, 62)
    pal[LETTER_BASE + 3] = (63, 63, 63)
    # Text colours: a bright gradient, gold to white to sky blue.
    stops = [(63, 54, 14), (63, 63, 63), (22, 56, 63)]
    for k in range(9):
        t = k / 8.0
        a, b = (stops[0], stops[1]) if t <= 0.5 else (stops[1], stops[2])
        u = t * 2 if t <= 0.5 else t * 2 - 1
        pal[208 + k] = tuple(six(x + (y - x) * u) for x, y in zip(a, b))
    return pal


def in_stroke(stroke, x, y):
    kind = stroke[0]
    if kind == "box":
        x0, y0, x1, y1 = stroke[1:]
        return x0 <= x < x1 and y0 <= y < y1
    if kind == "line":
        x0, y0, x1, y1 = stroke[1:]
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        return math.hypot(x - x0 - t * dx, y - y0 - t * dy) <= STROKE / 2
    cx, cy, rx, ry, a0, a1 = stroke[1:]
    steps = 64
    points = [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * n / steps)),
               cy + ry * math.sin(math.radians(a0 + (a1 - a0) * n / steps))) for n in range(steps + 1)]
    return any(math.hypot(x - px, y - py) <= STROKE / 2 for px, py in points)


def letter_mask():
    """Pixels of the word, in picture coordinates."""
    width = len(WORD) * (LETTER_W + LETTER_GAP) - LETTER_GAP
    left = (WIDTH - width) // 2
    mask = set()
    for n, ch in enumerate(WORD):
        x0 = left + n * (LETTER_W + LETTER_GAP)
        for y in range(LETTER_H):
            for x in range(LETTER_W):
                # Sampled at the pixel's centre.
                if any(in_stroke(s, x + 0.5, y + 0.5) for s in LETTERS[ch]):
                    mask.add((x0 + x, LETTER_TOP + y))
    return mask


def connected(points):
    """Whether a set of pixels is one shape, neighbours side by side."""
    todo = [next(iter(points))]
    seen = set(todo)
    while todo:
        x, y = todo.pop()
        for n in ((x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)):
            if n in points and n not in seen:
                seen.add(n)
                todo.append(n)
    return len(seen) == len(points)


def pixels():
    cx, cy = CENTRE
    far = max(math.hypot(x - cx, (y - cy) * 1.25) for x in (0, WIDTH - 1) for y in (0, ART_ROWS - 1))
    out = bytearray(WIDTH * HEIGHT)
    for y in range(ART_ROWS):
        for x in range(WIDTH):
            dx, dy = x - cx, (y - cy) * 1.25
            d = math.hypot(dx, dy)
            a = math.atan2(dy, dx)
            d += 7.0 * math.sin(5 * a + d / 23.0)     # petals that twist outward
            ring = int(max(0.0, d) / far * RING_COLOURS)
            out[y * WIDTH + x] = 1 + min(RING_COLOURS - 1, ring)
    mask = letter_mask()
    # A drop shadow down and to the right, and an outline all round, in one
    # dark colour joined to the letter.
    for (x, y) in mask:
        for nx, ny in [(x + d, y + d) for d in (1, 2, 3)] + [(x + i, y + j) for i in (-1, 0, 1) for j in (-1, 0, 1)]:
            if (nx, ny) not in mask and 0 <= nx < WIDTH and 0 <= ny < ART_ROWS:
                out[ny * WIDTH + nx] = LETTER_BASE + 0
    # The letter: highlight on top and left edges, the inner edge on bottom
    # and right, the fill inside.
    for (x, y) in mask:
        if (x, y - 1) not in mask or (x - 1, y) not in mask:
            out[y * WIDTH + x] = LETTER_BASE + 3
        elif (x, y + 1) not in mask or (x + 1, y) not in mask:
            out[y * WIDTH + x] = LETTER_BASE + 1
        else:
            out[y * WIDTH + x] = LETTER_BASE + 2
    return out


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(pal, pix):
    raw = bytearray()
    for y in range(HEIGHT):
        raw.append(0)
        raw += pix[y * WIDTH:(y + 1) * WIDTH]
    plte = bytearray()
    for (r, g, b) in pal:
        for c in (r, g, b):
            plte.append((c << 2) | (c >> 4))
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 3, 0, 0, 0))
            + chunk(b"PLTE", bytes(plte))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "content/picture.png"
    pal = palette()
    pix = pixels()
    used = sorted(set(pix))
    colours = {pal[i] for i in used}
    assert len(used) == 43 and len(colours) == 43, (len(used), len(colours))
    assert pal[0] == (0, 0, 0)
    assert all(v == 0 for v in pix[ART_ROWS * WIDTH:])
    # Each letter with its outline and shadow is one shape, apart from the
    # next letter.
    logo = {(x, y) for y in range(ART_ROWS) for x in range(WIDTH) if pix[y * WIDTH + x] >= LETTER_BASE}
    step = LETTER_W + LETTER_GAP
    left = (WIDTH - len(WORD) * step + LETTER_GAP) // 2
    for n in range(len(WORD)):
        part = {(x, y) for (x, y) in logo if left + n * step - 2 <= x < left + (n + 1) * step - 2}
        assert connected(part), WORD[n]
    assert not connected(logo)
    worst = min(contrast(pal[i], pal[j]) for i in range(RING_RANGE[0], RING_RANGE[1] + 1)
                for j in range(TEXT_RANGE[0], TEXT_RANGE[1] + 1))
    assert worst >= MIN_CONTRAST, worst
    with open(out, "wb") as f:
        f.write(png(pal, pix))


if __name__ == "__main__":
    main()
