#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Build the VGA BIOS ROM fonts (8x8, 8x14, 8x16) in code page 437 order.

Writes machine/rom_fonts_data.cpp (arrays kRomFont8x8, kRomFont8x14, kRomFont8x16 as declared in
machine/rom_fonts.hpp): 256 glyphs each, one byte per pixel row, bit 7 = leftmost pixel.

Where the glyphs come from (see machine/rom_fonts_LICENSE.md):
  * Debian's console-setup-linux console fonts, public domain: Uni2-VGA8, Uni2-VGA14 and Uni2-VGA16
    (the main source) and FullGreek-VGA8, FullGreek-VGA14 and FullGreek-VGA16 (the same font family
    with a larger repertoire) from /usr/share/consolefonts. Each code page 437 code is mapped to its
    Unicode character and the glyph is looked up in the font's Unicode table.
  * The glyphs those fonts lack, or map wrongly, drawn here by hand (DRAWN below), adapted from
    another glyph (build()), or built from line rules (box drawing, box_glyph()). The build checks
    what the fonts lack and fold against the expected lists, so a changed font fails loudly.

Usage:
  tools/make_rom_fonts.py [--output PATH] [--show HEIGHT [CODE ...]]
    --show prints glyphs as ASCII art instead of writing the file (all 256 if no codes are given;
    codes are hex).

Python 3, standard library only. The output is deterministic.
"""

import gzip
import os
import struct
import sys

FONT_DIR = '/usr/share/consolefonts'
REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_OUTPUT = os.path.join(REPO, 'machine', 'rom_fonts_data.cpp')

HEIGHTS = (8, 14, 16)
PRIMARY = {8: 'Uni2-VGA8', 14: 'Uni2-VGA14', 16: 'Uni2-VGA16'}
SECONDARY = {8: 'FullGreek-VGA8', 14: 'FullGreek-VGA14', 16: 'FullGreek-VGA16'}

# --------------------------------------------------------------------------------------------
# Code page 437 -> Unicode. 01h-1Fh and 7Fh are the IBM PC graphic meanings; 00h, 20h and FFh
# (non-breaking space) are blank. 20h-7Eh and 80h-FEh are the standard cp437 table (Python's
# built-in cp437 codec). Codes with more than one usual Unicode character list the alternatives
# in order of preference: 10h/11h are U+25BA/U+25C4 in Unicode's table and U+25B6/U+25C0 in the
# Linux console's.
# --------------------------------------------------------------------------------------------
CONTROL_GRAPHICS = [
    None, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,   # 00-07  ☺ ☻ ♥ ♦ ♣ ♠ •
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  # 08-0F  ◘ ○ ◙ ♂ ♀ ♪ ♫ ☼
    (0x25BA, 0x25B6), (0x25C4, 0x25C0), 0x2195, 0x203C,            # 10-13  ► ◄ ↕ ‼
    0x00B6, 0x00A7, 0x25AC, 0x21A8,                                  # 14-17  ¶ § ▬ ↨
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  # 18-1F  ↑ ↓ → ← ∟ ↔ ▲ ▼
]
BLANK_CODES = (0x00, 0x20, 0xFF)


def cp437_unicode(code):
    """The Unicode characters (tuple, preferred first) for a cp437 code; () for blank codes."""
    if code in BLANK_CODES:
        return ()
    if code < 0x20:
        u = CONTROL_GRAPHICS[code]
        return u if isinstance(u, tuple) else (u,)
    if code == 0x7F:
        return (0x2302,)  # ⌂
    return (ord(bytes([code]).decode('cp437')),)


# --------------------------------------------------------------------------------------------
# PSF reading (PSF1 and PSF2, with Unicode tables).
# --------------------------------------------------------------------------------------------
class Psf:
    def __init__(self, name):
        self.name = name
        path = os.path.join(FONT_DIR, name + '.psf.gz')
        with gzip.open(path, 'rb') as f:
            data = f.read()
        self.unicode = {}  # code point -> glyph index (first glyph listing it)
        self.first = {}  # glyph index -> the first code point listed for it
        if data[:2] == b'\x36\x04':  # PSF1
            mode, self.height = data[2], data[3]
            count = 512 if mode & 0x01 else 256
            if not mode & 0x02:
                raise ValueError(name + ': PSF1 font without a Unicode table')
            self.width, size, pos = 8, self.height, 4
            self.glyphs = [data[pos + i * size:pos + (i + 1) * size] for i in range(count)]
            pos += count * size
            glyph, in_sequence = 0, False
            while glyph < count:
                (u,) = struct.unpack_from('<H', data, pos)
                pos += 2
                if u == 0xFFFF:
                    glyph, in_sequence = glyph + 1, False
                elif u == 0xFFFE:
                    in_sequence = True  # combining sequences follow; not used
                elif not in_sequence:
                    self.unicode.setdefault(u, glyph)
                    self.first.setdefault(glyph, u)
        elif data[:4] == b'\x72\xb5\x4a\x86':  # PSF2
            (_, _, header, flags, count, size, self.height,
             self.width) = struct.unpack_from('<8I', data, 0)
            if self.width != 8 or not flags & 0x01:
                raise ValueError(name + ': not an 8-pixel-wide PSF2 font with a Unicode table')
            self.glyphs = [data[header + i * size:header + (i + 1) * size] for i in range(count)]
            table = data[header + count * size:]
            for glyph, entry in enumerate(table.split(b'\xff')[:count]):
                for ch in entry.split(b'\xfe')[0].decode('utf-8'):
                    self.unicode.setdefault(ord(ch), glyph)
                    self.first.setdefault(glyph, ord(ch))
        else:
            raise ValueError(name + ': not a PSF font')

    def lookup(self, code):
        """(code point, glyph index, bitmap) for a cp437 code, or None if the font lacks it."""
        for u in cp437_unicode(code):
            if u in self.unicode:
                index = self.unicode[u]
                return u, index, list(self.glyphs[index])
        return None

    def cp437_view(self):
        """cp437 code -> glyph for every code the font has, and the set of folded codes: those
        that share a glyph with another cp437 code and are not the glyph's first-listed meaning
        (the Uni2 fonts fold e.g. ═ onto ─ and ▲ onto ↑)."""
        found = {c: self.lookup(c) for c in range(256) if c not in BLANK_CODES}
        found = {c: v for c, v in found.items() if v is not None}
        by_index = {}
        for c, (_, index, _) in found.items():
            by_index.setdefault(index, []).append(c)
        folded = {c for c, (u, index, _) in found.items()
                  if len(by_index[index]) > 1 and self.first[index] != u}
        return {c: bits for c, (_, _, bits) in found.items()}, folded


# --------------------------------------------------------------------------------------------
# Box drawing (B3h-DAh). The Uni2 fonts fold the double-line characters onto the single-line ones,
# so all of them are built from the line geometry the fonts use: single vertical line columns 3-4,
# double columns 2-3 and 5-6; single horizontal line on row `mid`, double on mid-1 and mid+1.
# The joins follow the VGA fonts of this family; the generator checks that these rules reproduce
# every single-line glyph of the three fonts and every double-line glyph of FullGreek-VGA16.
# --------------------------------------------------------------------------------------------
# code: (up, down, left, right), 0 none, 1 single, 2 double
BOX_ARMS = {
    0xB3: (1, 1, 0, 0), 0xB4: (1, 1, 1, 0), 0xB5: (1, 1, 2, 0), 0xB6: (2, 2, 1, 0),
    0xB7: (0, 2, 1, 0), 0xB8: (0, 1, 2, 0), 0xB9: (2, 2, 2, 0), 0xBA: (2, 2, 0, 0),
    0xBB: (0, 2, 2, 0), 0xBC: (2, 0, 2, 0), 0xBD: (2, 0, 1, 0), 0xBE: (1, 0, 2, 0),
    0xBF: (0, 1, 1, 0), 0xC0: (1, 0, 0, 1), 0xC1: (1, 0, 1, 1), 0xC2: (0, 1, 1, 1),
    0xC3: (1, 1, 0, 1), 0xC4: (0, 0, 1, 1), 0xC5: (1, 1, 1, 1), 0xC6: (1, 1, 0, 2),
    0xC7: (2, 2, 0, 1), 0xC8: (2, 0, 0, 2), 0xC9: (0, 2, 0, 2), 0xCA: (2, 0, 2, 2),
    0xCB: (0, 2, 2, 2), 0xCC: (2, 2, 0, 2), 0xCD: (0, 0, 2, 2), 0xCE: (2, 2, 2, 2),
    0xCF: (1, 0, 2, 2), 0xD0: (2, 0, 1, 1), 0xD1: (0, 1, 2, 2), 0xD2: (0, 2, 1, 1),
    0xD3: (2, 0, 0, 1), 0xD4: (1, 0, 0, 2), 0xD5: (0, 1, 0, 2), 0xD6: (0, 2, 0, 1),
    0xD7: (2, 2, 1, 1), 0xD8: (1, 1, 2, 2), 0xD9: (1, 0, 1, 0), 0xDA: (0, 1, 0, 1),
}
BOX_MID = {8: 4, 14: 7, 16: 7}


def box_glyph(height, up, down, left, right):
    mid, last = BOX_MID[height], height - 1
    px = set()

    def vline(cols, r0, r1):
        px.update((r, c) for r in range(r0, r1 + 1) for c in cols)

    def hline(row, c0, c1):
        px.update((row, c) for c in range(c0, c1 + 1))

    vert, horiz = max(up, down), max(left, right)
    if vert == 2 and horiz == 2:
        # Each stroke stops at the near line where it turns a corner, else reaches the far line.
        ls, rs = (2, 3), (5, 6)
        if up:
            vline(ls, 0, mid - 1 if left else last if down else mid + 1)
            vline(rs, 0, mid - 1 if right else last if down else mid + 1)
        if down:
            vline(ls, mid + 1 if left else 0 if up else mid - 1, last)
            vline(rs, mid + 1 if right else 0 if up else mid - 1, last)
        if left:
            hline(mid - 1, 0, 3 if up else 7 if right else 6)
            hline(mid + 1, 0, 3 if down else 7 if right else 6)
        if right:
            hline(mid - 1, 5 if up else 0 if left else 2, 7)
            hline(mid + 1, 5 if down else 0 if left else 2, 7)
    elif vert == 2:
        # Double vertical, single (or no) horizontal.
        for cols in ((2, 3), (5, 6)):
            if up:
                vline(cols, 0, mid)
            if down:
                vline(cols, mid, last)
        if left and right:
            hline(mid, 0, 7)
        elif left:
            hline(mid, 0, 3 if up and down else 6)
        elif right:
            hline(mid, 5 if up and down else 2, 7)
    else:
        # Single (or no) vertical.
        rows = (mid - 1, mid + 1) if horiz == 2 else (mid,)
        for row in rows:
            if left:
                hline(row, 0, 4 if vert else 7)
            if right:
                hline(row, 3 if vert else 0, 7)
        through = left and right
        if up:
            vline((3, 4), 0, last if down else rows[0] if through else rows[-1])
        if down:
            vline((3, 4), 0 if up else rows[-1] if through else rows[0], last)
    return [sum(0x80 >> c for c in range(8) if (r, c) in px) for r in range(height)]


# --------------------------------------------------------------------------------------------
# Hand-drawn glyphs: the project's own drawings, in the style of the fonts, for what the sources
# lack or get wrong. Art rows top to bottom, '#' = set; rows not given are blank (top-aligned).
# --------------------------------------------------------------------------------------------
DRAWN = {
    8: {
        # Uni2-VGA8 (and FullGreek-VGA8) label wrong glyphs with most of the Greek letters of E0h-EFh
        # (α shows ß, Γ ├, π ≡, Σ ╙, σ ≤, τ ⌠, Φ ╓, Θ ╚, Ω ┘, δ Σ, φ ÷) and lack ₧ ⌐ ∞ ∩ ≡.
        0x9E: ['######..',   # ₧
               '.##..##.',
               '.#####..',
               '.##..#..',
               '.##.####',
               '.##..#..',
               '####..##'],
        0xA9: ['........',   # ⌐: the font's ¬ mirrored
               '........',
               '........',
               '#######.',
               '##......',
               '##......'],
        0xE0: ['........',   # α
               '........',
               '.###.##.',
               '##..##..',
               '##..##..',
               '##..##..',
               '.###.##.'],
        0xE2: ['#######.',   # Γ
               '.##...#.',
               '.##.....',
               '.##.....',
               '.##.....',
               '.##.....',
               '####....'],
        0xE3: ['........',   # π
               '........',
               '#######.',
               '.##.##..',
               '.##.##..',
               '.##.##..',
               '.##.##..'],
        0xE4: ['#######.',   # Σ
               '##...##.',
               '.##.....',
               '..##....',
               '.##.....',
               '##...##.',
               '#######.'],
        0xE5: ['........',   # σ
               '........',
               '.######.',
               '##..##..',
               '##..##..',
               '##..##..',
               '.####...'],
        0xE7: ['........',   # τ
               '........',
               '.######.',
               '...##...',
               '...##...',
               '...##...',
               '....###.'],
        0xE8: ['.######.',   # Φ
               '...##...',
               '..####..',
               '.##..##.',
               '..####..',
               '...##...',
               '.######.'],
        0xE9: ['..###...',   # Θ
               '.##.##..',
               '##...##.',
               '#######.',
               '##...##.',
               '.##.##..',
               '..###...'],
        0xEA: ['..###...',   # Ω
               '.##.##..',
               '##...##.',
               '##...##.',
               '.##.##..',
               '.##.##..',
               '###.###.'],
        0xEB: ['..####..',   # δ
               '.##.....',
               '..##....',
               '.#####..',
               '##..##..',
               '##..##..',
               '.####...'],
        0xEC: ['........',   # ∞
               '........',
               '.###.##.',
               '##.##.##',
               '##.##.##',
               '.##.###.'],
        0xED: ['........',   # φ
               '........',
               '.##.##..',
               '##.#.##.',
               '##.#.##.',
               '##.#.##.',
               '.#####..',
               '...#....'],
        0xEF: ['........',   # ∩
               '.#####..',
               '##...##.',
               '##...##.',
               '##...##.',
               '##...##.',
               '##...##.'],
        0xF0: ['........',   # ≡
               '#######.',
               '........',
               '#######.',
               '........',
               '#######.'],
    },
    14: {
        # Uni2-VGA14 lacks ₧ ⌐ ∞ ∩ ≡ ⁿ and has a blank glyph for ¶. These follow the 8x16 glyphs,
        # shortened the way the 14-line font shortens its 16-line counterparts.
        0x14: ['........',   # ¶
               '........',
               '.#######',
               '##.##.##',
               '##.##.##',
               '##.##.##',
               '.####.##',
               '...##.##',
               '...##.##',
               '...##.##',
               '...##.##'],
        0x9E: ['........',   # ₧
               '........',
               '######..',
               '.##..##.',
               '.##..##.',
               '.#####..',
               '.##...#.',
               '.##..##.',
               '.##.####',
               '.##..##.',
               '####..##'],
        0xA9: ['........',   # ⌐: the font's ¬ mirrored
               '........',
               '........',
               '........',
               '........',
               '........',
               '........',
               '#######.',
               '##......',
               '##......',
               '##......'],
        0xEC: ['........',   # ∞
               '........',
               '........',
               '........',
               '........',
               '.###.##.',
               '##.##.##',
               '##.##.##',
               '.##.###.'],
        0xEF: ['........',   # ∩
               '........',
               '........',
               '........',
               '.#####..',
               '##...##.',
               '##...##.',
               '##...##.',
               '##...##.',
               '##...##.',
               '##...##.'],
        0xF0: ['........',   # ≡
               '........',
               '........',
               '........',
               '#######.',
               '........',
               '........',
               '#######.',
               '........',
               '........',
               '#######.'],
        0xFC: ['........',   # ⁿ
               '........',
               '#.##....',
               '##.##...',
               '##.##...',
               '##.##...',
               '##.##...'],
    },
    16: {},
}


def parse_art(rows, height):
    if len(rows) > height:
        raise ValueError('art taller than the font')
    out = []
    for row in rows:
        if len(row) != 8 or set(row) - set('#.'):
            raise ValueError('bad art row %r' % row)
        out.append(int(row.replace('#', '1').replace('.', '0'), 2))
    return out + [0] * (height - len(out))


def shift_down(bits, n):
    return [0] * n + bits[:len(bits) - n]


# --------------------------------------------------------------------------------------------
# Building the fonts.
# --------------------------------------------------------------------------------------------
# Codes taken from the FullGreek font of the same height, where the Uni2 font lacks or folds them.
FROM_SECONDARY = {
    8: {0x10, 0x11, 0x1E, 0x1F},   # ► ◄ ▲ ▼ (Uni2 folds them onto → ← ↑ ↓)
    14: {0x10, 0x11, 0x1E, 0x1F},
    16: {0x01, 0x02, 0x03, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,
         0x11, 0x12, 0x16, 0x17, 0x1C, 0x1D, 0x1E, 0x1F, 0x7F, 0xB2, 0xDD, 0xDE, 0xDF},
}
# What the Uni2 fonts lack (cp437 meaning not in the Unicode table); the build checks this.
EXPECTED_MISSING = {
    8: {0x9E, 0xA9, 0xEC, 0xEF, 0xF0},
    14: {0x9E, 0xA9, 0xEC, 0xEF, 0xF0, 0xFC},
    16: {0x01, 0x02, 0x03, 0x05, 0x06, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x12,
         0x16, 0x17, 0x1C, 0x1D, 0x7F, 0xB2, 0xDC, 0xDD, 0xDE, 0xDF},
}
DOUBLE_BOX = {c for c, arms in BOX_ARMS.items() if 2 in arms}
# What they fold onto another code's glyph: ► ◄ ▲ ▼ onto the arrows, double lines onto single.
EXPECTED_FOLDED = {0x10, 0x11, 0x1E, 0x1F} | DOUBLE_BOX


def log(msg):
    sys.stderr.write(msg + '\n')


def check(cond, msg):
    if not cond:
        raise SystemExit('make_rom_fonts: ' + msg)


def hexlist(codes):
    return ' '.join('%02X' % c for c in sorted(codes))


def build(height):
    primary, secondary = Psf(PRIMARY[height]), Psf(SECONDARY[height])
    check(primary.height == height and secondary.height == height, 'unexpected font height')
    have, folded = primary.cp437_view()
    extra, extra_folded = secondary.cp437_view()
    missing = {c for c in range(256) if c not in BLANK_CODES and c not in have}
    log('%s: lacks %s' % (primary.name, hexlist(missing)))
    log('%s: folds %s' % (primary.name, hexlist(folded)))
    check(missing == EXPECTED_MISSING[height], 'missing set changed: ' + hexlist(missing))
    check(folded == EXPECTED_FOLDED, 'folded set changed: ' + hexlist(folded))

    # The box-drawing rules must reproduce the glyphs the fonts do have right.
    for code, arms in BOX_ARMS.items():
        if code not in DOUBLE_BOX:
            check(box_glyph(height, *arms) == have[code], 'box rule differs at %02X' % code)
    if height == 16:
        for code in DOUBLE_BOX:
            check(box_glyph(height, *BOX_ARMS[code]) == extra[code],
                  'box rule differs from %s at %02X' % (secondary.name, code))

    font, origin = [], {}
    for code in range(256):
        if code in BLANK_CODES:
            bits, how = [0] * height, 'blank'
        elif code in DRAWN[height]:
            bits, how = parse_art(DRAWN[height][code], height), 'drawn'
        elif code in BOX_ARMS:
            # Single-line ones equal the font's own glyphs (checked above).
            bits, how = box_glyph(height, *BOX_ARMS[code]), 'box rule'
        elif code == 0x1F and height == 16:
            # ▼: FullGreek-VGA16 draws it three rows higher than ▲; move it to ▲'s rows.
            bits, how = shift_down(extra[code], 3), secondary.name + ' (moved)'
        elif code == 0xDC and height == 16:
            # ▄: the complement of ▀, so the two halves meet without a gap.
            bits, how = [b ^ 0xFF for b in extra[0xDF]], 'complement of ▀'
        elif code in FROM_SECONDARY[height]:
            check(code in extra and code not in extra_folded,
                  '%s lacks %02X' % (secondary.name, code))
            bits, how = extra[code], secondary.name
        else:
            check(code in have and code not in folded,
                  'no glyph for %02X in %s' % (code, primary.name))
            bits, how = have[code], primary.name
        check(len(bits) == height, 'bad glyph size at %02X' % code)
        font.append(bits)
        origin[code] = how

    # Sanity: every code but the blank ones has pixels; 20h, FFh and 00h have none.
    for code in range(256):
        check(any(font[code]) == (code not in BLANK_CODES), 'blank mismatch at %02X' % code)
    # Line-graphics codes whose lines continue rightward must reach the right edge (bit 0), since
    # the display repeats column 8 as column 9 for C0h-DFh.
    for code, arms in BOX_ARMS.items():
        if arms[3]:
            check(any(b & 1 for b in font[code]), '%02X does not reach the right edge' % code)
    for code in (0xDB, 0xDC, 0xDF):
        check(any(b & 1 for b in font[code]), '%02X does not reach the right edge' % code)
    others = {}
    for code, how in origin.items():
        if how != primary.name:
            others.setdefault(how, []).append(code)
    for how in sorted(others):
        log('  %2d-line font, %s: %s' % (height, how, hexlist(others[how])))
    return font


def render_cpp(fonts):
    lines = [
        '// GENERATED by tools/make_rom_fonts.py -- DO NOT EDIT; change the generator and rerun it.',
        '//',
        '// The VGA BIOS ROM fonts in code page 437 order: 256 glyphs each, one byte per pixel row,',
        '// bit 7 = leftmost pixel. Glyphs from the public-domain console fonts of Debian\'s',
        '// console-setup-linux (Uni2-VGA*, FullGreek-VGA*) plus the project\'s own drawings; see',
        '// machine/rom_fonts_LICENSE.md.',
        '#include "machine/rom_fonts.hpp"',
        '',
        'namespace retrace {',
    ]
    for height in HEIGHTS:
        data = [b for glyph in fonts[height] for b in glyph]
        lines.append('')
        lines.append('const std::array<uint8_t, 256 * %d> kRomFont8x%d{' % (height, height))
        for code in range(256):
            glyph = data[code * height:(code + 1) * height]
            row = ', '.join('0x%02X' % b for b in glyph)
            lines.append('    %s,  // %02X' % (row, code))
        lines.append('};')
    lines.append('')
    lines.append('}  // namespace retrace')
    return '\n'.join(lines) + '\n'


def show(fonts, height, codes):
    """Print glyphs as ASCII art, up to eight side by side."""
    for start in range(0, len(codes), 8):
        chunk = codes[start:start + 8]
        print('  '.join('%02X %-6s' % (c, ''.join(map(chr, cp437_unicode(c)[:1])) or '-')
                        for c in chunk))
        for row in range(height):
            print('  '.join(format(fonts[height][c][row], '08b').replace('0', '.')
                            .replace('1', '#') + ' ' for c in chunk))
        print()


def main(argv):
    output = DEFAULT_OUTPUT
    show_args = None
    args = list(argv)
    while args:
        a = args.pop(0)
        if a == '--output' and args:
            output = args.pop(0)
        elif a == '--show' and args:
            show_args = args
            args = []
        else:
            raise SystemExit(__doc__)
    fonts = {h: build(h) for h in HEIGHTS}
    if show_args is not None:
        height = int(show_args[0])
        codes = [int(c, 16) for c in show_args[1:]] or list(range(256))
        show(fonts, height, codes)
        return
    text = render_cpp(fonts)
    with open(output, 'w', newline='\n') as f:
        f.write(text)
    log('wrote ' + output)


if __name__ == '__main__':
    main(sys.argv[1:])
