#pragma once
// Rectangles {left, top, right, bottom} of signed 32-bit words, right and
// bottom exclusive: surfaces, the rectangle packer and the windows of the UI
// toolkit share them.
#include <algorithm>

#include "framework/core/JQTypes.h"

struct cJQRect {
  sint32 left = 0, top = 0, right = 0, bottom = 0;
  bool IsEmpty() const { return left >= right || top >= bottom; }
  sint32 Width() const { return right - left; }
  sint32 Height() const { return bottom - top; }
  // Moves the rectangle so that its top left is (x, y), keeping its width and
  // height; returns how far it moved horizontally (x minus the old left).
  sint32 MoveTo(sint32 x, sint32 y) {
    const sint32 dx = x - left;
    right = x + (right - left);
    bottom = y + (bottom - top);
    left = x;
    top = y;
    return dx;
  }
  bool operator==(const cJQRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
  bool operator!=(const cJQRect& o) const { return !(*this == o); }
  // When a and b overlap or touch: their intersection and true; else all zero and false.
  static bool Intersect(cJQRect* out, const cJQRect& a, const cJQRect& b) {
    if (a.right >= b.left && b.right >= a.left && a.bottom >= b.top && b.bottom >= a.top) {
      *out = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
      return true;
    }
    *out = {};
    return false;
  }
};
