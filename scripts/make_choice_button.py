#!/usr/bin/env python3
"""Draws the pattern screens' choice button (data/UI/499DB772/):

  5B700010_ChoiceButton.png  the toggle buttons of the list filters, the list
                             tabs and the editors' settings: a strip of four
                             24 x 24 frames (disabled, normal, pressed,
                             highlighted). A toggle button that is on shows
                             the pressed frame, so the chosen setting stands
                             out in blue among the grey ones. The buttons
                             stretch the frames by nine-grid slicing (cells of
                             8 x 8), so the edges stay 2 pixels wide.

Run it to write the picture again: python3 scripts/make_choice_button.py
"""
import os
from rgb_png import write_png

W = H = 24
# Per frame: face, top-left edge, bottom-right edge, inner border (None: none).
FRAMES = [
    ((168, 168, 168), (200, 200, 200), (120, 120, 120), None),  # disabled
    ((192, 192, 192), (236, 236, 236), (96, 96, 96), None),  # normal: raised grey
    ((136, 180, 236), (32, 64, 128), (200, 224, 255), None),  # pressed / chosen: sunken blue
    ((208, 208, 208), (244, 244, 244), (104, 104, 104), (255, 255, 255)),  # highlighted
]


def frame_strip():
    rows = [[(0, 0, 0)] * (W * len(FRAMES)) for _ in range(H)]
    for i, (face, light, dark, border) in enumerate(FRAMES):
        ox = i * W
        for y in range(H):
            for x in range(W):
                c = face
                if border and (x in (2, W - 3) or y in (2, H - 3)):
                    c = border
                if x >= W - 2 or y >= H - 2:
                    c = dark
                if x < 2 or y < 2:
                    c = light
                rows[y][ox + x] = c
    return rows


root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
folder = os.path.join(root, "data", "UI", "499DB772")
write_png(os.path.join(folder, "5B700010_ChoiceButton.png"), frame_strip())
