#pragma once
// A guillotine rectangle packer for one fixed area (a texture page): a binary tree of nodes
// in one array, where every split cuts a free rectangle in two and only leaves are placed.
// Removed rectangles merge back into their parents; freed node slots are reused.
#include <vector>

#include "framework/core/JQTypes.h"

class cJQRectPacker {
 public:
  struct sNode {
    sint32 left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    sint32 parent = -1;
    sint32 first = -1, second = -1;  // children; both -1 for a leaf
    uint8 used = 0;
  };

  // Used count and free area 0, no nodes, no free indices.
  void Clear();
  // On an empty packer: the root (0, 0, width, height); returns its index (0). -1 when the
  // packer is not empty (Clear first).
  sint32 Reset(sint32 width, sint32 height);
  // The node whose rectangle receives width x height, or -1 when it fits nowhere (nothing
  // changes then).
  sint32 Insert(sint32 width, sint32 height);
  // Frees a placed rectangle and merges free sibling pairs back into their parents. An index
  // that is not a placed leaf (free, split or out of range) changes nothing.
  void Remove(sint32 index);

  // The node of an index (its rectangle is the placed area); null out of range.
  const sNode* GetNode(sint32 index) const;
  sint32 GetUsedCount() const { return mnUsedCount; }
  sint32 GetFreeArea() const { return mnFreeArea; }
  sint32 GetNodeCount() const { return static_cast<sint32>(mNodes.size()); }
  const std::vector<sint32>& GetFreeIndices() const { return mFreeIndices; }

 private:
  sint32 AddNode(sint32 left, sint32 top, sint32 width, sint32 height, sint32 parent);
  sint32 Place(sint32 index, uint32 width, uint32 height);

  sint32 mnUsedCount = 0;
  sint32 mnFreeArea = 0;
  std::vector<sNode> mNodes;
  std::vector<sint32> mFreeIndices;
};
