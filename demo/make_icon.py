#!/usr/bin/env python3
"""Draws Vorlane's icon: a blue "V" on a sheet of paper with a folded corner.

Writes vorlane.ico with one 32 x 32 16-colour image. The .ico is checked in,
so builds need no Python; run this again after changing the picture.
"""
import struct
import sys

PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, NAVY, SILVER, GREY, BLUE, WHITE = 0, 4, 7, 8, 12, 15
SIZE = 32


def colour(x, y):
    """Colour at pixel (x, y), y downwards, or None where the icon is clear."""
    left, right, top, bottom, fold = 5, 26, 2, 29, 7
    if not (left <= x <= right and top <= y <= bottom):
        return None
    if x - (right - fold) > y - top:  # cut off by the fold
        return None
    if x == left or x == right or y == top or y == bottom or x - (right - fold) == y - top:
        return BLACK
    if x > right - fold and y < top + fold:
        return SILVER
    # The V: two strokes meeting at the bottom middle.
    cx = (left + right) / 2
    v_top, v_bottom = 8, 25
    if v_top <= y <= v_bottom:
        t = (y - v_top) / (v_bottom - v_top)
        half = (1 - t) * 8
        for side in (cx - half, cx + half):
            if abs(x - side) <= 1.6:
                return NAVY if abs(x - side) > 0.9 else BLUE
    return WHITE


def image():
    rows_xor, rows_and = [], []
    for y in range(SIZE - 1, -1, -1):  # bottom-up
        xor = bytearray()
        mask = bytearray(SIZE // 8)
        for x in range(0, SIZE, 2):
            pair = []
            for dx in (0, 1):
                c = colour(x + dx, y)
                if c is None:
                    mask[(x + dx) // 8] |= 0x80 >> ((x + dx) % 8)
                    c = BLACK
                pair.append(c)
            xor.append(pair[0] << 4 | pair[1])
        rows_xor.append(bytes(xor))
        rows_and.append(bytes(mask))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    return header + palette + b"".join(rows_xor) + b"".join(rows_and)


def main():
    data = image()
    out = sys.argv[1] if len(sys.argv) > 1 else "vorlane.ico"
    with open(out, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1))
        f.write(struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(data), 6 + 16))
        f.write(data)


if __name__ == "__main__":
    main()
