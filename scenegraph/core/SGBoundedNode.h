#pragma once
// The transform layer's nodes that occupy space: cBoundedNode caches the
// world transform, answers bounds and intersection queries (a point at the
// node's origin here) and records which partition holds it; cPartitionNode
// is the abstract bounded layer of spatial partitions, declaring the
// partition and scene-queue operations that the partition classes implement.
#include "math/BoundingBox.h"
#include "math/BoundingVolume.h"
#include "scenegraph/core/SGTransformNode.h"

class cPartitionNode;
class cPartitionQueryVisitor;
class cPartitionNearestVisitor;
class cRenderContext;

class cBoundedNode : public cTransformNode {
 public:
  cBoundedNode();

  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  void Accept(cNodeVisitor* visitor) override;
  // Refreshes when stale, then the cached world transform.
  void GetWorldTransform(cRigidTransform& out) override;
  // Clears the stale bit and keeps the world transform.
  void UpdateCachedSpatialData(const cRigidTransform& world, const sBoneTransform* bones, uint32 boneCount) override;

  // Nothing for the current value; else bit 11 set to on, a partitioning
  // update requested and "IncludeInPartitionStateChanged" sent.
  virtual void SetIncludeInPartition(bool on);
  // Called by partitions.
  virtual void SetPartition(cPartitionNode* partition, uint32 index);
  cPartitionNode* GetPartition() const { return mpPartition; }
  virtual bool HasInfiniteBounds() { return false; }
  // The point at the node's origin mapped through its world transform and
  // then frame.
  virtual void GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame);
  // Minimum = maximum = the world translation.
  virtual void GetWorldBoundingBox(cBoundingBox& out);
  virtual bool IntersectsWithArgument(cIBoundingVolume* volume, void* argument);
  virtual bool Intersects(cIBoundingVolume* volume);
  virtual bool IntersectNearest(float& distance, cIBoundingVolume* volume);
  uint32 GetPartitionIndex() const { return mnPartitionIndex; }

  // An abstract layer: concrete classes name their class id and make their
  // own empty copies.
  uint32 GetPersistClassId() override { return 0; }
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return {"cBoundedNode", 0, 5}; }

 protected:
  ~cBoundedNode() override = default;
  cCompositionTreeNode* NewEmpty() override = 0;
  bool ReadBounded(cISGResourceReader& in, cIJQPersistReader* reader);
  bool WriteBounded(cISGResourceWriter& out, cIJQPersistWriter* writer);
  // Runs the spatial update when the stale bit is set.
  void RefreshIfStale();

  cPartitionNode* mpPartition = nullptr;
  uint32 mnPartitionIndex = 0;
  cRigidTransform mWorld;
};

class cPartitionNode : public cBoundedNode {
 public:
  cPartitionNode();

  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  void Accept(cNodeVisitor* visitor) override;
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return {"cPartitionNode", 0, 3}; }

  // Partition operations.
  virtual void ClearPartition() = 0;
  virtual void RemoveSubPartition(cPartitionNode* partition) = 0;
  virtual void RemoveNode(cBoundedNode* node) = 0;
  // Removes the sub-partition and answers false, so that the caller places
  // the node anew.
  virtual bool UpdateSubPartition(cPartitionNode* partition);
  // Placement and queries of the partition classes (scene node, loose
  // octree); this layer takes nothing and finds nothing. Add and Update
  // answer whether the partition holds the node afterwards.
  virtual bool AddSubPartition(cPartitionNode*) { return false; }
  virtual bool UpdateNode(cBoundedNode*) { return false; }
  virtual bool AddNode(cBoundedNode*) { return false; }
  // 1 when a visitor call ended the query (the scene node always answers 1).
  virtual int QueryWithArgument(cPartitionQueryVisitor*, cIBoundingVolume*, void*) { return 0; }
  virtual int Query(cPartitionQueryVisitor*, cIBoundingVolume*) { return 0; }
  virtual void QueryNearest(float&, void*, cPartitionNearestVisitor*, cIBoundingVolume*) {}
  // Hands every visible renderable node held here to the view's context.
  virtual void CollectRenderables(cRenderContext*) {}
  // Scene-node operations: the queue of partitioning updates.
  virtual void QueuePartitioningUpdate(cBoundedNode* node) = 0;
  virtual void CancelPartitioningUpdate(cBoundedNode* node) = 0;

 protected:
  ~cPartitionNode() override = default;
  bool ReadPartition(cISGResourceReader& in, cIJQPersistReader* reader);
  bool WritePartition(cISGResourceWriter& out, cIJQPersistWriter* writer);
};
