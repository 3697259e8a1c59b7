#!/usr/bin/env python3
"""Draws the pattern folders' default thumbnails (data/UI/499DB772/):
4EB84365_WallSample.bmp (a wall of bricks), EEB8430F_FloorSample.bmp (floor
tiles) and 2EB84359_TerrainSample.bmp (speckled ground), 64 x 64, 24-bit BMP
(the form the program's image resources read). The
start-up writes them into the empty "Walls", "Floors" and "Terrain Paints"
folders of the user's "Projects/Patterns/" as the sample picture.
Run it to write the pictures again: python3 scripts/make_default_thumbnails.py
"""
import os
import struct

SIZE = 64


def bmp(path, px):
    # Bottom-up rows of blue, green, red; 64 pixels of 3 bytes need no padding.
    pixels = b"".join(bytes(c for p in row for c in (p[2], p[1], p[0])) for row in reversed(px))
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + pixels)


def wall():
    mortar, brick, dark = (200, 196, 186), (164, 72, 52), (138, 58, 42)
    px = []
    for y in range(SIZE):
        row = []
        course = y // 8
        for x in range(SIZE):
            shifted = (x + (8 if course % 2 else 0)) % 16
            if y % 8 == 7 or shifted == 15:
                row.append(mortar)
            else:
                row.append(dark if (x // 16 + course) % 3 == 0 else brick)
        px.append(row)
    return px


def floor():
    light, dark, grout = (222, 206, 170), (150, 118, 84), (90, 80, 70)
    px = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            if x % 16 == 0 or y % 16 == 0:
                row.append(grout)
            else:
                row.append(light if ((x // 16) + (y // 16)) % 2 == 0 else dark)
        px.append(row)
    return px


def terrain():
    # A small linear congruential generator: the same speckles every run.
    state = 12345
    px = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            v = (state >> 16) % 40
            row.append((70 + v, 110 + v, 40 + v // 2))
        px.append(row)
    return px


root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "UI", "499DB772")
bmp(os.path.join(root, "4EB84365_WallSample.bmp"), wall())
bmp(os.path.join(root, "EEB8430F_FloorSample.bmp"), floor())
bmp(os.path.join(root, "2EB84359_TerrainSample.bmp"), terrain())
