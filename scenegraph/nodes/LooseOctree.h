#pragma once
// cLooseOctreePartitionNode: a spatial partition linked anywhere under a
// scene node. It files each bounded node the scene offers it in the deepest
// cell of a loose octree (looseness 2, depth 8) whose enlarged box still
// holds the node's bounding sphere, and answers the partition queries and
// the per-view collection by walking only the cells a query volume or the
// view frustum reaches. Partition nodes inside its cube become its
// sub-partitions and get the first chance at every node.
//
// The cube is [-size/2, +size/2] on each local axis, centred on the node's
// origin and turning with it. Size, cells and contents are not stored: the
// creator (or the reader of a stored tree) sets the size, and the scene's
// partitioning fills the cells again.
#include <vector>

#include "framework/core/JQAllocator.h"
#include "scenegraph/nodes/RenderableNode.h"

class cLooseOctreePartitionNode final : public cPartitionNode {
 public:
  static constexpr sint32 kMaxDepth = 8;

  struct sLink;
  struct sCell {
    sCell* parent;
    sCell* children[8];  // child k: x by bit 0, y by bit 1, z by bit 2 (set: positive side)
    sLink* firstItem;    // the cell's links follow it in the item list
    uint32 itemCount;
    sint16 depth;
    cVector3 centre;  // in the octree's frame
  };
  // A node's place: the node's partition index names the link's slot in the
  // octree's link table.
  struct sLink {
    cBoundedNode* node;
    sCell* cell;
    sLink* next;
    sLink* previous;
    uint32 slot;
  };

  cLooseOctreePartitionNode();

  static cSGClassDescriptor ClassDescriptor() {
    return {"cLooseOctreePartitionNode", kClassLooseOctreePartitionNode, 1};
  }
  // The block pools cells and links of octrees made from now on come from
  // (the process-wide ones for null). An octree returns its blocks to the
  // pools it was made with.
  static void SetBlockPools(cJQBlockPool* cells, cJQBlockPool* links);

  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  // An octree is never copied.
  bool Clone(uint32 mode, uint32 iid, void** out, cCloneContext* context) override;
  void Accept(cNodeVisitor* visitor) override;
  // Keeps the inverse of the world transform, then the bounded layer's update.
  void UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones, uint32 boneCount) override;

  // The cube as the octree's bounds.
  bool HasInfiniteBounds() override { return false; }
  void GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) override;
  void GetWorldBoundingBox(cBoundingBox& out) override;
  bool IntersectsWithArgument(cIBoundingVolume* volume, void* argument) override;
  bool Intersects(cIBoundingVolume* volume) override;
  bool IntersectNearest(float& distance, cIBoundingVolume* volume) override;

  // Partition operations; Add and Update answer false for a node whose box
  // (in the octree's frame) does not fit the cube, or when no block is left
  // for its cell or link, and the caller keeps the node elsewhere.
  void ClearPartition() override;
  void RemoveSubPartition(cPartitionNode* partition) override;
  void RemoveNode(cBoundedNode* node) override;
  bool AddSubPartition(cPartitionNode* partition) override;
  bool UpdateNode(cBoundedNode* node) override;
  bool AddNode(cBoundedNode* node) override;
  int QueryWithArgument(cPartitionQueryVisitor* visitor, cIBoundingVolume* volume, void* argument) override;
  int Query(cPartitionQueryVisitor* visitor, cIBoundingVolume* volume) override;
  void QueryNearest(float& distance, void* argument, cPartitionNearestVisitor* visitor,
                    cIBoundingVolume* volume) override;
  void CollectRenderables(cRenderContext* context) override;
  // An octree belongs to a scene, which queues; alone it queues nothing.
  void QueuePartitioningUpdate(cBoundedNode*) override {}
  void CancelPartitioningUpdate(cBoundedNode*) override {}

  // Empties the octree (its contents go back to the scene's queue), takes
  // the new edge length and invalidates the octree's own spatial data.
  void SetSize(float size);
  float GetSize() const { return mfSize; }

  // For inspection.
  const sCell* GetRoot() const { return &mRoot; }
  // The cell holding a node filed here, null for any other node.
  const sCell* FindCell(cBoundedNode* node) const;
  uint32 GetItemCount() const { return mnItems; }
  const std::vector<cPartitionNode*>& GetSubPartitions() const { return mSubPartitions; }

  uint32 GetPersistClassId() override { return kClassLooseOctreePartitionNode; }
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }

 protected:
  ~cLooseOctreePartitionNode() override;
  cCompositionTreeNode* NewEmpty() override { return nullptr; }

 private:
  struct sWalk;
  // Whether the box lies in the cube (touching faces inside; NaN never).
  bool Fits(const cBoundingBox& box) const;
  bool File(cBoundedNode* node, const cBoundingBox& box);
  // Takes a filed node out. Outside a walk its link is freed and its cell
  // pruned at once (DropLink); during one the link stays in its cell with
  // no node, so that the cells and links the walk stands on stay as they
  // are, and goes when the outermost walk ends.
  void Unfile(sLink* link);
  void DropLink(sLink* link);
  // The first link that still holds a node, null when there is none.
  sLink* FirstLive() const;
  struct sWalkGuard;
  void Prune(sCell* cell);
  void FreeCells(sCell* cell);
  sLink* LinkOf(cBoundedNode* node) const;
  void PrepareBounds(sWalk& walk) const;
  static const sLink* RunEnd(const sCell* cell);
  cVector3 ChildCentre(const sCell* cell, int k) const;
  bool CellMeets(const cVector3& centre, int depth, sWalk& walk) const;
  int QueryCell(const sCell* cell, sWalk& walk);
  void NearestCell(const sCell* cell, sWalk& walk);
  void CollectCell(const sCell* cell, uint8 mask, sWalk& walk);

  cTransform mWorldToLocal;
  cVector3 mvHalfExtent;
  std::vector<uint32> mFreeSubPartitionSlots;
  std::vector<cPartitionNode*> mSubPartitions;
  sCell mRoot{};
  float mfSize = 0.0f;
  // Loose half-size L(d) = size / 2^d and tight half-size t(d) = L(d) / 2.
  float mfLoose[kMaxDepth + 2] = {};
  float mfTight[kMaxDepth + 2] = {};
  sLink mHead{}, mTail{};
  uint32 mnItems = 0;
  std::vector<sLink*> mLinkSlots;
  std::vector<uint32> mFreeLinkSlots;
  // Walks in progress (a visitor may start another) and the links of the
  // nodes taken out meanwhile.
  uint32 mnWalks = 0;
  std::vector<sLink*> mDeadLinks;
  cJQBlockPool* mpCellPool;
  cJQBlockPool* mpLinkPool;
};
