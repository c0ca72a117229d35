#!/usr/bin/env python3
"""Draws the application icon: a yellow jug pouring into a mug.

Writes tavisto.ico with two 16-colour images, 32 x 32 and 16 x 16, drawn
from the same shapes so both sizes show the same picture. Run it again
after changing a shape; the .ico is checked in so builds need no Python.
"""
import math
import struct
import sys

# The standard 16-colour palette, as (r, g, b).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, OLIVE, SILVER, GREY, RED, YELLOW, BLUE, CYAN, WHITE, TEAL = 0, 3, 7, 8, 9, 11, 12, 14, 15, 6

# Jug drawn upright around its own centre, then tilted to pour to the right.
JUG_TILT = math.radians(38)
JUG_AT = (0.33, 0.38)


def jug_local(x, y):
    """Colour of the upright jug at (x, y) in its own frame, or None."""
    body = (x / 0.17) ** 2 + (y / 0.19) ** 2 <= 1
    neck = -0.09 <= x <= 0.09 and -0.29 <= y <= -0.1
    rim = -0.11 <= x <= 0.11 and -0.31 <= y <= -0.26
    # Spout: a wedge leaving the rim on the pouring side.
    spout = (0.05 <= x <= 0.21 and -0.31 <= y <= -0.2
             and y <= -0.2 - (x - 0.05) * 0.45)
    hx, hy = x + 0.15, y - 0.02
    handle = x < -0.1 and 0.06 ** 2 <= hx * hx + hy * hy <= 0.13 ** 2
    if rim or spout:
        return OLIVE
    if body or neck or handle:
        return YELLOW
    return None


def jug(x, y):
    dx, dy = x - JUG_AT[0], y - JUG_AT[1]
    c, s = math.cos(-JUG_TILT), math.sin(-JUG_TILT)
    return jug_local(dx * c - dy * s, dx * s + dy * c)


def spout_tip():
    lx, ly = 0.19, -0.25
    c, s = math.cos(JUG_TILT), math.sin(JUG_TILT)
    return (JUG_AT[0] + lx * c - ly * s, JUG_AT[1] + lx * s + ly * c)


MUG = (0.44, 0.78, 0.58, 0.94)  # left, right, top, bottom


def mug(x, y):
    left, right, top, bottom = MUG
    if left <= x <= right and top <= y <= bottom:
        if y <= top + 0.07:
            return CYAN  # the drink inside, seen over the rim
        if top + 0.16 <= y <= top + 0.22:
            return RED
        return WHITE
    hx, hy = x - right, y - (top + 0.17)
    if x > right and 0.05 ** 2 <= hx * hx + hy * hy <= 0.11 ** 2:
        return WHITE
    return None


def stream(x, y):
    tx, ty = spout_tip()
    if ty <= y <= MUG[2] + 0.04:
        # The stream curves down from the spout into the mug.
        t = (y - ty) / (MUG[2] + 0.04 - ty)
        cx = tx + 0.04 * math.sin(t * math.pi / 2)
        if abs(x - cx) <= 0.035:
            return CYAN
    return None


LAYERS = [("mug", mug), ("stream", stream), ("jug", jug)]  # back to front


def sample(x, y):
    hit = None
    for name, shape in LAYERS:
        c = shape(x, y)
        if c is not None:
            hit = (name, c)
    return hit


def render(size):
    """Returns rows of palette indices, None for transparent pixels."""
    sub = 4
    grid = []
    owner = []
    for py in range(size):
        row, orow = [], []
        for px in range(size):
            votes = {}
            for sy in range(sub):
                for sx in range(sub):
                    h = sample((px + (sx + 0.5) / sub) / size, (py + (sy + 0.5) / sub) / size)
                    votes[h] = votes.get(h, 0) + 1
            best = max(votes.items(), key=lambda kv: (kv[0] is not None, kv[1]))
            if best[0] is None or best[1] * 3 < sub * sub:
                row.append(None)
                orow.append(None)
            else:
                row.append(best[0][1])
                orow.append(best[0][0])
        grid.append(row)
        owner.append(orow)
    # Outline: a pixel of the jug or the mug next to anything that is not the
    # same object becomes dark, so the shapes read on any background.
    out = [r[:] for r in grid]
    for py in range(size):
        for px in range(size):
            o = owner[py][px]
            if o in ("jug", "mug"):
                for nx, ny in ((px - 1, py), (px + 1, py), (px, py - 1), (px, py + 1)):
                    if not (0 <= nx < size and 0 <= ny < size) or owner[ny][nx] != o:
                        out[py][px] = BLACK if o == "mug" or grid[py][px] != OLIVE else BLACK
                        break
            elif o == "stream":
                for nx, ny in ((px - 1, py), (px + 1, py)):
                    if 0 <= nx < size and owner[py][nx] is None:
                        out[py][px] = TEAL
                        break
    return out


def dib(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    pal = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for i in range(0, size, 2):
            hi = rows_index(row[i])
            lo = rows_index(row[i + 1])
            line.append(hi << 4 | lo)
        while len(line) % 4:
            line.append(0)
        xor += line
        bits = bytearray()
        for i in range(0, size, 8):
            b = 0
            for j in range(8):
                if row[i + j] is None:
                    b |= 0x80 >> j
            bits.append(b)
        while len(bits) % 4:
            bits.append(0)
        mask += bits
    return header + pal + bytes(xor) + bytes(mask)


def rows_index(c):
    return 0 if c is None else c


def main():
    images = [dib(render(32)), dib(render(16))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    path = sys.argv[1] if len(sys.argv) > 1 else "tavisto.ico"
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
