#!/usr/bin/env python3
"""Draws the help balloon's frame picture (data/UI/499DB772/14416190_BalloonFrame.png).

The picture is a 5 x 5 grid of 16-pixel cells; magenta (255, 0, 255) is the
colour key (transparent):
  row 0: top-left corner, top edge, unused, top-right corner, pointer up (upper half)
  row 1: title band (left edge, inside, unused, right edge), pointer up (lower half)
  row 2: body band, pointer down (upper half)
  row 3: bottom-left corner, bottom edge, unused, bottom-right corner, pointer down (lower half)
  row 4: pointer to the left (two cells), pointer to the right (two cells), unused
Run it to write the picture again: python3 scripts/make_balloon_frame.py
"""
import os
from rgb_png import write_png

C = 16
SIZE = 5 * C
KEY = (255, 0, 255)
BORDER = (64, 64, 72)
TITLE = (255, 236, 170)
BODY = (255, 250, 220)

px = [[KEY for _ in range(SIZE)] for _ in range(SIZE)]


def put(x, y, colour):
    px[y][x] = colour


def cell_fill(col, row, colour):
    for y in range(row * C, row * C + C):
        for x in range(col * C, col * C + C):
            put(x, y, colour)


def corner(col, row, fill, fx, fy):
    """A rounded corner; (fx, fy) is the direction of the box's inside."""
    ox, oy = col * C, row * C
    for y in range(C):
        for x in range(C):
            # Distance from the corner's round centre (at the inner side).
            cx = x if fx > 0 else C - 1 - x
            cy = y if fy > 0 else C - 1 - y
            dx, dy = C - 1 - cx, C - 1 - cy
            d2 = dx * dx + dy * dy
            r = C - 1
            if d2 > r * r:
                continue
            put(ox + x, oy + y, BORDER if d2 > (r - 1.5) ** 2 else fill)


def edge(col, row, fill, side):
    cell_fill(col, row, fill)
    ox, oy = col * C, row * C
    for i in range(C):
        for t in range(2):
            if side == "top":
                put(ox + i, oy + t, BORDER)
            elif side == "bottom":
                put(ox + i, oy + C - 1 - t, BORDER)
            elif side == "left":
                put(ox + t, oy + i, BORDER)
            elif side == "right":
                put(ox + C - 1 - t, oy + i, BORDER)


corner(0, 0, TITLE, 1, 1)
edge(1, 0, TITLE, "top")
corner(3, 0, TITLE, -1, 1)
edge(0, 1, TITLE, "left")
cell_fill(1, 1, TITLE)
edge(3, 1, TITLE, "right")
edge(0, 2, BODY, "left")
cell_fill(1, 2, BODY)
edge(3, 2, BODY, "right")
corner(0, 3, BODY, 1, -1)
edge(1, 3, BODY, "bottom")
corner(3, 3, BODY, -1, -1)


def triangle(x0, y0, w, h, direction, fill):
    """A pointer triangle in the w x h box, its tip towards `direction`."""
    for y in range(h):
        for x in range(w):
            if direction in ("left", "right"):
                along = x if direction == "left" else w - 1 - x  # 0 at the tip
                half = (h / 2) * along / (w - 1)
                dist = abs(y + 0.5 - h / 2)
            else:
                along = y if direction == "up" else h - 1 - y
                half = (w / 2) * along / (h - 1)
                dist = abs(x + 0.5 - w / 2)
            if dist <= half:
                put(x0 + x, y0 + y, BORDER if dist > half - 1.5 else fill)


triangle(0, 4 * C, 2 * C, C, "left", BODY)
triangle(2 * C, 4 * C, 2 * C, C, "right", BODY)
triangle(4 * C, 0, C, 2 * C, "up", TITLE)
triangle(4 * C, 2 * C, C, 2 * C, "down", BODY)


root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
write_png(os.path.join(root, "data", "UI", "499DB772", "14416190_BalloonFrame.png"), px)
