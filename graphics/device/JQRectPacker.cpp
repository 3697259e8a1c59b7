/*
 * Packs rectangles into one area by cutting up the free leaves of a binary tree whose nodes sit in
 * an array and refer to each other by index. Reset makes the root, Insert lets Place search and
 * split, and Remove frees a leaf and merges upwards. An index from Insert names its placement only
 * until Remove; the slot may then serve another node.
 */
#include "graphics/device/JQRectPacker.h"

void cJQRectPacker::Clear() {
  mnUsedCount = 0;
  mnFreeArea = 0;
  mNodes.clear();
  mFreeIndices.clear();
}

// Merging never shrinks mNodes, so even a packer whose rectangles were all removed returns -1 here
// until Clear.
sint32 cJQRectPacker::Reset(sint32 width, sint32 height) {
  if (!mNodes.empty()) return -1;
  mnFreeArea = width * height;
  return AddNode(0, 0, width, height, -1);
}

sint32 cJQRectPacker::AddNode(sint32 left, sint32 top, sint32 width, sint32 height, sint32 parent) {
  sint32 index;
  if (!mFreeIndices.empty()) {
    index = mFreeIndices.back();
    mFreeIndices.pop_back();
    mNodes[index] = sNode();
  } else {
    index = static_cast<sint32>(mNodes.size());
    mNodes.emplace_back();
  }
  // Taken only after emplace_back, which may move the array.
  sNode& n = mNodes[index];
  n.left = left;
  n.top = top;
  n.right = left + width;
  n.bottom = top + height;
  n.parent = parent;
  return index;
}

sint32 cJQRectPacker::Place(sint32 index, uint32 w, uint32 h) {
  for (;;) {
    {
      const sNode& n = mNodes[index];
      const uint32 nw = static_cast<uint32>(n.right - n.left), nh = static_cast<uint32>(n.bottom - n.top);
      if (nw < w || nh < h) return -1;
      if (n.first != -1) {
        // A failed search adds no nodes: only a leaf that is large enough gets split, and its
        // first child always takes the rectangle.
        const sint32 second = n.second;
        const sint32 r = Place(n.first, w, h);
        return r != -1 ? r : Place(second, w, h);
      }
      if (n.used) return -1;
      if (nw == w && nh == h) {
        mNodes[index].used = 1;
        return index;
      }
    }
    // Split along the axis with more room left over (horizontally on a tie). AddNode may
    // grow the array, so the node is read again afterwards.
    const sNode n = mNodes[index];
    const sint32 nw = n.right - n.left, nh = n.bottom - n.top;
    const sint32 dw = nw - static_cast<sint32>(w), dh = nh - static_cast<sint32>(h);
    sint32 first, second;
    // Two splits at most reach an exact fit. For 30x20 in a free 100x60 leaf, dw = 70 and dh = 40
    // give 30x60 and 70x60; the next pass cuts 30x60 into 30x20 and 30x40.
    if (dw > dh) {
      first = AddNode(n.left, n.top, static_cast<sint32>(w), nh, index);
      second = AddNode(n.left + static_cast<sint32>(w), n.top, dw, nh, index);
    } else {
      first = AddNode(n.left, n.top, nw, static_cast<sint32>(h), index);
      second = AddNode(n.left, n.top + static_cast<sint32>(h), nw, dh, index);
    }
    mNodes[index].first = first;
    mNodes[index].second = second;
    index = first;
  }
}

sint32 cJQRectPacker::Insert(sint32 width, sint32 height) {
  if (mNodes.empty() || width < 0 || height < 0) return -1;
  const sint32 r = Place(0, static_cast<uint32>(width), static_cast<uint32>(height));
  if (r != -1) {
    ++mnUsedCount;
    mnFreeArea -= width * height;
  }
  return r;
}

void cJQRectPacker::Remove(sint32 index) {
  if (index < 0 || index >= static_cast<sint32>(mNodes.size())) return;
  sNode& n = mNodes[index];
  if (!n.used || n.first != -1) return;  // not a placed leaf
  n.used = 0;
  --mnUsedCount;
  mnFreeArea += (n.right - n.left) * (n.bottom - n.top);
  sint32 p = n.parent;
  while (p != -1) {
    sNode& parent = mNodes[p];
    const sNode& a = mNodes[parent.first];
    const sNode& b = mNodes[parent.second];
    // Only two free leaves merge. Their parent is then a free leaf itself, so the loop tries the
    // next level up.
    if (a.used || b.used || a.first != -1 || b.first != -1) break;
    mFreeIndices.push_back(parent.first);
    mFreeIndices.push_back(parent.second);
    parent.first = parent.second = -1;
    p = parent.parent;
  }
}

const cJQRectPacker::sNode* cJQRectPacker::GetNode(sint32 index) const {
  return index >= 0 && index < static_cast<sint32>(mNodes.size()) ? &mNodes[index] : nullptr;
}
