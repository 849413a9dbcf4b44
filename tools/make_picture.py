#!/usr/bin/env python3
"""Makes content/picture.png, the picture of the show as built.

A field of rings around a point above the middle, drawn in palette entries
1 to 38, behind the word RETRACE in four fixed colours (entries 96 to 99).
Rows 157 to 199 are colour 0. The palette entries 0 to 79 hold one cyclic
gradient: the show rotates them one entry toward higher indices every frame,
so the light of the rings flows outward from the middle and the black of
entry 0 travels through them as a dark ring. Entries 208 to 216 hold the
bright gradient the text colour cycles through.

The picture uses exactly 43 colours (entry 0 black). Deterministic: the same
bytes on every run. Usage: tools/make_picture.py [OUTPUT]
"""

import math
import struct
import sys
import zlib

WIDTH, HEIGHT = 320, 200
ART_ROWS = 157          # rows 0..156 carry the picture, 157..199 are colour 0
RING_COLOURS = 38       # entries 1..38
LETTER_BASE = 96        # outline, shadow, fill, highlight
CENTRE = (160.0, 70.0)

# 5x7 letters, '#' set.
LETTERS = {
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "C": [".####", "#....", "#....", "#....", "#....", "#....", ".####"],
}
WORD = "RETRACE"
SCALE = 6               # pixels per letter cell
LETTER_TOP = 18


def six(v):
    return max(0, min(63, int(round(v))))


def palette():
    pal = [(0, 0, 0)] * 256
    # Cyclic gradient over entries 0..79: brightness rises and falls once,
    # the hue turns from deep blue through violet and rose to amber.
    for i in range(1, 80):
        phase = i / 80.0
        light = 0.2 + 0.8 * math.sin(math.pi * phase)
        hue = 2 * math.pi * phase
        r = 0.55 + 0.45 * math.sin(hue - 1.2)
        g = 0.35 + 0.35 * math.sin(hue - 2.4)
        b = 0.60 + 0.40 * math.cos(hue)
        pal[i] = (six(63 * light * r), six(63 * light * g), six(63 * light * b))
    # The letters: outline, shadow, fill, highlight.
    pal[LETTER_BASE + 0] = (4, 4, 10)
    pal[LETTER_BASE + 1] = (20, 24, 36)
    pal[LETTER_BASE + 2] = (44, 50, 60)
    pal[LETTER_BASE + 3] = (63, 63, 63)
    # Text colours: a bright gradient, yellow to white to cyan.
    for k in range(9):
        t = k / 8.0
        pal[208 + k] = (six(63 - 40 * max(0.0, t - 0.5) * 2),
                        six(52 + 11 * math.sin(math.pi * t)),
                        six(16 + 47 * t))
    return pal


def letter_mask():
    """Set cells of the word, in picture pixels."""
    width = len(WORD) * 6 - 1
    left = (WIDTH - width * SCALE) // 2
    mask = set()
    for n, ch in enumerate(WORD):
        rows = LETTERS[ch]
        for ry, row in enumerate(rows):
            for rx, cell in enumerate(row):
                if cell != "#":
                    continue
                x0 = left + (n * 6 + rx) * SCALE
                y0 = LETTER_TOP + ry * SCALE
                for y in range(y0, y0 + SCALE):
                    for x in range(x0, x0 + SCALE):
                        mask.add((x, y))
    return mask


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
    for (x, y) in mask:
        out[y * WIDTH + x] = LETTER_BASE + 2
    # Bevel: highlight on top and left edges, shadow on bottom and right,
    # an outline around the letters.
    for (x, y) in mask:
        if (x, y - 1) not in mask or (x - 1, y) not in mask:
            out[y * WIDTH + x] = LETTER_BASE + 3
        elif (x, y + 1) not in mask or (x + 1, y) not in mask:
            out[y * WIDTH + x] = LETTER_BASE + 1
    for (x, y) in mask:
        for nx, ny in ((x + 1, y), (x, y + 1), (x + 1, y + 1), (x + 2, y + 2)):
            if (nx, ny) not in mask and 0 <= nx < WIDTH and 0 <= ny < ART_ROWS:
                out[ny * WIDTH + nx] = LETTER_BASE + 0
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
    with open(out, "wb") as f:
        f.write(png(pal, pix))


if __name__ == "__main__":
    main()
