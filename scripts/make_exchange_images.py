#!/usr/bin/env python3
"""Draws the content exchange dialog's checklist pictures (data/UI/499DB772/):

  AC76E159_ChecklistRow.png   the row marker; the list's rows are its height + 2
  C9090525_CheckOn.png        a ticked box
  C9090520_CheckOff.png       an empty box

Each is a strip of four 16 x 16 frames, one per row state of the tile view
(normal, selected, highlighted, disabled); magenta (255, 0, 255) is the
colour key (transparent).
Run it to write the pictures again: python3 scripts/make_exchange_images.py
"""
import os
from rgb_png import write_png

C = 16
FRAMES = 4
KEY = (255, 0, 255)
# Per state: border, box fill, tick.
STATES = [
    ((72, 80, 96), (255, 255, 255), (32, 120, 48)),
    ((40, 64, 140), (232, 240, 255), (24, 96, 40)),
    ((64, 120, 200), (250, 250, 235), (40, 150, 60)),
    ((150, 150, 150), (220, 220, 220), (150, 150, 150)),
]


def blank():
    return [[KEY for _ in range(C * FRAMES)] for _ in range(C)]


def box(px, frame, ticked):
    border, fill, tick = STATES[frame]
    ox = frame * C
    for y in range(2, C - 2):
        for x in range(2, C - 2):
            edge = x in (2, C - 3) or y in (2, C - 3)
            px[y][ox + x] = border if edge else fill
    if ticked:
        # A tick: down from (4, 8) to (7, 11), then up to (12, 4), two pixels thick.
        points = [(4 + i, 8 + i) for i in range(4)] + [(7 + i, 11 - int(i * 7 / 5)) for i in range(6)]
        for x, y in points:
            for dy in (0, 1):
                if 3 <= y + dy <= C - 4:
                    px[y + dy][ox + x] = tick


def marker(px, frame):
    border, _, tick = STATES[frame]
    ox = frame * C
    for y in range(5, 11):
        for x in range(5, 11):
            d = abs(x - 7.5) + abs(y - 7.5)
            if d <= 3:
                px[y][ox + x] = tick if d < 2 else border


root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
folder = os.path.join(root, "data", "UI", "499DB772")
for name, draw in (("AC76E159_ChecklistRow.png", marker),
                   ("C9090525_CheckOn.png", lambda px, f: box(px, f, True)),
                   ("C9090520_CheckOff.png", lambda px, f: box(px, f, False))):
    px = blank()
    for frame in range(FRAMES):
        draw(px, frame)
    write_png(os.path.join(folder, name), px)
