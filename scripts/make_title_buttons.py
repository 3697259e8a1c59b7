#!/usr/bin/env python3
"""Draws the dialog title bar's button picture (data/UI/499DB772/E2B14589_TitleButtons.png).

The picture is 64 x 64: four rows of 16 pixels, one button per row, each row
a strip of four 16 x 16 frames in the order the buttons take them
(disabled, normal, pressed, highlighted):
  row 0: close (a cross)
  row 1: go back (an arrow to the left)
  row 2: minimise / maximise (a window outline)
  row 3: unused
Each frame is a bevelled square in the title bar's blue with a white mark;
the pressed frame is sunken with its mark one pixel down and right, the
disabled one grey.
Run it to write the picture again: python3 scripts/make_title_buttons.py
"""
import os
from rgb_png import write_png

C = 16
SIZE = 4 * C
BAR = (124, 144, 255)  # the title bar's colour, behind the unused row

# Per frame: face, light edge, dark edge, mark colour, sunken.
FRAMES = [
    ((168, 172, 188), (208, 210, 220), (120, 124, 140), (224, 226, 232), False),  # disabled
    ((72, 88, 200), (140, 156, 255), (32, 40, 120), (255, 255, 255), False),  # normal
    ((48, 60, 160), (32, 40, 120), (140, 156, 255), (255, 255, 255), True),  # pressed
    ((104, 124, 240), (176, 188, 255), (40, 52, 140), (255, 255, 200), False),  # highlighted
]

px = [[BAR for _ in range(SIZE)] for _ in range(SIZE)]


def cross(x, y):
    # Two strokes two pixels wide from corner to corner of the 8 x 8 middle.
    return 4 <= x <= 11 and 4 <= y <= 11 and (abs(x - y) <= 0.5 or x - y == 1 or abs(x + y - 15) == 0 or x + y == 16)


def arrow(x, y):
    # A shaft from x 5 to 11 on rows 7 and 8, a head whose tip is at x 3.
    if 7 <= y <= 8 and 5 <= x <= 11:
        return True
    d = abs(2 * y - 15)  # 1 on rows 7 and 8, 3 on 6 and 9, ...
    return 3 <= x <= 7 and d <= 2 * (x - 3) + 1 and d <= 7


def window(x, y):
    inside = 4 <= x <= 11 and 4 <= y <= 11
    edge = x in (4, 11) or y in (4, 11) or y == 5
    return inside and edge


MARKS = [cross, arrow, window]

for row, mark in enumerate(MARKS):
    for f, (face, light, dark, ink, sunken) in enumerate(FRAMES):
        ox, oy = f * C, row * C
        shift = 1 if sunken else 0
        for y in range(C):
            for x in range(C):
                if x == 0 or y == 0:
                    c = light
                elif x == C - 1 or y == C - 1:
                    c = dark
                else:
                    c = face
                if 1 <= x - shift < C - 1 and 1 <= y - shift < C - 1 and mark(x - shift, y - shift):
                    c = ink
                px[oy + y][ox + x] = c


here = os.path.dirname(os.path.abspath(__file__))
write_png(os.path.join(here, "..", "data", "UI", "499DB772", "E2B14589_TitleButtons.png"), px)
