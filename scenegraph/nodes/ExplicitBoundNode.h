#pragma once
// cExplicitBoundNode: a bounded node whose bounds are set from outside as a
// bounding volume (the node's own copy, in its local frame) rather than
// derived from content. Partitions file it like any bounded node; its
// intersection tests use its volume placed at its world transform. Without
// a volume it is a point that meets nothing. The volume is not stored and
// not cloned.
#include "scenegraph/core/SGBoundedNode.h"

class cExplicitBoundNode final : public cBoundedNode {
 public:
  cExplicitBoundNode();

  static cSGClassDescriptor ClassDescriptor() { return {"cExplicitBoundNode", kClassExplicitBoundNode, 1}; }

  // kIIDExplicitBoundNode with a reference, then the bounded layer's ids.
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  void Accept(cNodeVisitor* visitor) override;

  bool HasInfiniteBounds() override { return false; }
  void GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) override;
  void GetWorldBoundingBox(cBoundingBox& out) override;
  bool IntersectsWithArgument(cIBoundingVolume* volume, void* argument) override;
  bool Intersects(cIBoundingVolume* volume) override;
  bool IntersectNearest(float& distance, cIBoundingVolume* volume) override;

  // Holds a fresh copy of the source (none when the source cannot give one)
  // or nothing for null; the node is then re-placed.
  void SetBoundingVolume(cIBoundingVolume* source);
  // The held volume, no reference added.
  cISolidVolume* GetBoundingVolume() const { return mpVolume; }

  uint32 GetPersistClassId() override { return kClassExplicitBoundNode; }
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }

 protected:
  ~cExplicitBoundNode() override;
  cCompositionTreeNode* NewEmpty() override { return new cExplicitBoundNode(); }

 private:
  cISolidVolume* mpVolume = nullptr;  // counted
};
