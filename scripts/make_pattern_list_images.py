#!/usr/bin/env python3
"""Draws the pattern list screens' tile pictures (data/UI/499DB772/):

  5B700002_TileFrame.png   the tile button: a strip of four 120 x 120 frames
                           (normal, disabled, selected, highlighted), a
                           bevelled panel whose border shows the state
  5B700005_TileMarker.png  the 16 x 16 marker of a pattern whose packages are
                           all the user's own: a green disc with a white tick

Run it to write the pictures again: python3 scripts/make_pattern_list_images.py
"""
import os
from rgb_png import write_png

W = H = 120
# Per frame: panel fill, light edge, dark edge, border (None: no border).
FRAMES = [
    ((64, 92, 132), (104, 136, 176), (32, 48, 72), None),
    ((72, 80, 96), (96, 104, 120), (48, 52, 60), None),
    ((56, 112, 184), (120, 168, 224), (24, 56, 104), (255, 214, 80)),
    ((76, 108, 152), (136, 168, 208), (40, 60, 88), (200, 224, 255)),
]


def frame_strip():
    rows = [[(0, 0, 0)] * (W * len(FRAMES)) for _ in range(H)]
    for i, (fill, light, dark, border) in enumerate(FRAMES):
        ox = i * W
        for y in range(H):
            for x in range(W):
                c = fill
                if x < 2 or y < 2:
                    c = light
                if x >= W - 2 or y >= H - 2:
                    c = dark
                if border and (2 <= x < 6 or 2 <= y < 6 or W - 6 <= x < W - 2 or H - 6 <= y < H - 2):
                    c = border
                rows[y][ox + x] = c
    return rows


def marker():
    size = 16
    back = (64, 92, 132)
    rows = [[back] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            if (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 7.2 ** 2:
                rows[y][x] = (40, 160, 72)
    tick = [(4 + i, 8 + i) for i in range(3)] + [(6 + i, 10 - i) for i in range(6)]
    for x, y in tick:
        for dy in (0, 1):
            rows[y + dy][x] = (255, 255, 255)
    return rows


root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
folder = os.path.join(root, "data", "UI", "499DB772")
write_png(os.path.join(folder, "5B700002_TileFrame.png"), frame_strip())
write_png(os.path.join(folder, "5B700005_TileMarker.png"), marker())
