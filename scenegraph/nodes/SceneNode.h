#pragma once
// cSceneNode ("_scen"): the root of a scene and its top spatial partition.
// It keeps every bounded node of its tree either among its own members or in
// one of its sub-partitions (loose octrees), queues the nodes whose place
// must be recomputed and places them at the next query or collection,
// answers the spatial queries for the whole scene and hands each view its
// visible renderable nodes. It is listed by the scene-graph service for its
// whole life and is stored as a scene-graph resource.
#include <vector>

#include "scenegraph/core/SGSceneAccess.h"
#include "scenegraph/nodes/RenderableNode.h"

class cSceneNode final : public cPartitionNode, public cISceneNodeSearch {
 public:
  cSceneNode();

  static cSGClassDescriptor ClassDescriptor() { return {"cSceneNode", kClassSceneNode, 4}; }

  // kIIDSceneNode with a reference, the partition chain's ids, then the
  // resource part's.
  bool QueryInterface(uint32 iid, void** out) override;
  bool IsA(uint32 iid) override;
  // A scene is never copied.
  bool Clone(uint32 mode, uint32 iid, void** out, cCloneContext* context) override;
  void Accept(cNodeVisitor* visitor) override;
  cPartitionNode* GetSceneNode() override { return this; }

  // Unlimited bounds: never held by a partition, meets every volume.
  void SetPartition(cPartitionNode*, uint32) override {}
  bool HasInfiniteBounds() override { return true; }
  void GetBoundingBoxInFrame(cBoundingBox& out, const cTransform& frame) override;
  void GetWorldBoundingBox(cBoundingBox& out) override;
  bool IntersectsWithArgument(cIBoundingVolume*, void*) override { return true; }
  bool Intersects(cIBoundingVolume*) override { return true; }
  bool IntersectNearest(float& distance, cIBoundingVolume*) override {
    distance = 0.0f;
    return true;
  }

  // Partition operations.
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

  // The persist-resource part of the scene (its count is the scene's).
  cSGResource* GetPersistResource() { return &mResource; }
  cSGResource& GetResourcePart() { return mResource; }
  // The scene's queries: pending placements first, then the partition's.
  int SceneQueryWithArgument(cPartitionQueryVisitor* visitor, cIBoundingVolume* volume, void* argument);
  int SceneQuery(cPartitionQueryVisitor* visitor, cIBoundingVolume* volume);
  void SceneQueryNearest(float& distance, void* argument, cPartitionNearestVisitor* visitor, cIBoundingVolume* volume);
  void SceneCollectRenderables(cRenderContext* context);
  void ProcessPartitioningUpdates();
  void QueuePartitioningUpdate(cBoundedNode* node) override;
  void CancelPartitioningUpdate(cBoundedNode* node) override;

  // Every node of the scene's tree that answers iid.
  void FindNodesByInterface(uint32 iid, std::vector<cJQRefPtr<cCompositionTreeNode>>& out) override;

  // The lists, for inspection.
  const std::vector<cPartitionNode*>& GetSubPartitions() const { return mSubPartitions; }
  const std::vector<uint32>& GetFreeSubPartitionSlots() const { return mFreeSubPartitionSlots; }
  const std::vector<cBoundedNode*>& GetMembers() const { return mMembers; }
  const std::vector<uint32>& GetFreeMemberSlots() const { return mFreeMemberSlots; }
  const std::vector<cPartitionNode*>& GetPendingPartitions() const { return mPendingPartitions; }
  const std::vector<cBoundedNode*>& GetPendingNodes() const { return mPendingNodes; }

  uint32 GetPersistClassId() override { return kClassSceneNode; }
  cIJQPersistObject* GetOwnerResource() override { return mResource.GetPersistObject(); }
  // Class header (not checked on reading), the resource block, then the
  // partition layer with the tree below it.
  bool Read(cISGResourceReader& in, cIJQPersistReader* reader) override;
  bool Write(cISGResourceWriter& out, cIJQPersistWriter* writer) override;
  cSGClassDescriptor GetClassDescriptor() const override { return ClassDescriptor(); }

 protected:
  ~cSceneNode() override;
  cCompositionTreeNode* NewEmpty() override { return nullptr; }

 private:
  // Stores the member at a free slot (last freed first) or at the end.
  void StoreMember(cBoundedNode* node);
  bool HasPending() const { return !mPendingPartitions.empty() || !mPendingNodes.empty(); }

  class cResourcePart final : public cSGResource {
   public:
    explicit cResourcePart(cSceneNode& node) : mNode(node) {}
    ~cResourcePart() override = default;
    bool QueryInterface(uint32 iid, void** out) override;
    uint32 AddRef() override { return mNode.AddRef(); }
    uint32 Release() override { return mNode.Release(); }
    bool ReadObject(cIJQPersistReader* reader) override;
    bool WriteObject(cIJQPersistWriter* writer) override;
    cSGClassDescriptor GetClassDescriptor() const override { return cSceneNode::ClassDescriptor(); }
    const char* GetNameSuffix() const override { return "_scen"; }
    const char* GetTypeCode() const override { return "5sc"; }

   private:
    cSceneNode& mNode;
  };
  friend class cResourcePart;
  cResourcePart mResource{*this};

  std::vector<cPartitionNode*> mSubPartitions;
  std::vector<uint32> mFreeSubPartitionSlots;
  std::vector<cBoundedNode*> mMembers;
  std::vector<uint32> mFreeMemberSlots;
  std::vector<cPartitionNode*> mPendingPartitions;
  std::vector<cBoundedNode*> mPendingNodes;
};
