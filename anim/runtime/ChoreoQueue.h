#pragma once
// The choreography queue: the per-character scheduler of the animation
// runtime, a node extension on the character's root node. It holds the
// running entries, the controllers that react to them (ascending by
// priority), the bone controllers updated after the entries, the outlets
// that write the bones (ascending by depth) with the subset carrying IK
// joints, the character's event listeners, the morph weights of the IK
// target morphs, a map from bone-name hash to bone node and cached owner,
// root-bone, head and spine transforms. The animation manager runs it: list
// 0 while it has entries, list 1 while it has active (IK) outlets.
//
// The manager keeps plain pointers to its queues: a queue leaves list 1 as
// soon as its active list empties, and a queue destroyed or given another
// manager drops out of every list of the old one at once.
#include <string>
#include <vector>

#include "anim/runtime/AnimManager.h"
#include "anim/runtime/ChoreoInterfaces.h"
#include "framework/core/JQUnknown.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGTransformNode.h"

class cDataListValue;

constexpr uint32 kClsidChoreoQueue = 0xDAFF3BDA;
constexpr uint32 kIIDChoreoQueue = 0x1AFF3BD4;
constexpr uint32 kBoneHashRootTrans = 0xE6E97A71;
constexpr uint32 kBoneHashHead = 0x42CD1793;
// The three spine bones and the neck, in the order of the rest angle sets.
constexpr uint32 kSpineRestHashes[4] = {0xE446CAC7, 0xE087D770, 0xEDC4F1A9, 0x1A9F50FD};
// The debug text over a character.
constexpr const char* kAnimBillboardName = "AnimBillboard";

class cIChoreoQueue : public cIJQUnknown {
 public:
  virtual void Clear(bool all) = 0;
  virtual void Update(sint32 tick, bool secondary, bool runProcessors, bool finishPass, sint32 mode) = 0;
  virtual void ShiftTime(sint32 delta) = 0;
  virtual void SetAnimManager(cIAnimManager* manager) = 0;
  virtual cIJQUnknown* GetAttachment(sint32 index) = 0;
  virtual void AddAttachment(cIJQUnknown* object) = 0;
  virtual void RemoveAttachmentAt(sint32 index) = 0;
  virtual cIChoreoEntry* GetEntry(sint32 index) = 0;
  virtual void AddEntry(cIChoreoEntry* entry) = 0;
  virtual void RemoveAllEntries() = 0;
  virtual void RemoveFrozenEntries() = 0;
  virtual void FreezeFinishedEntries() = 0;
  virtual cIChoreoController* GetController(sint32 index) = 0;
  virtual void AddController(cIChoreoController* controller) = 0;
  virtual void RemoveControllerAt(sint32 index) = 0;
  virtual cIBoneController* GetPostProcessor(sint32 index) = 0;
  virtual void AddPostProcessor(cIBoneController* object) = 0;
  virtual void RemovePostProcessorAt(sint32 index) = 0;
  virtual cIChannelUberOutlet* GetProcessor(sint32 index) = 0;
  virtual void AddProcessor(cIChannelUberOutlet* outlet) = 0;
  virtual void RemoveProcessorAt(sint32 index) = 0;
  virtual void RemoveAllProcessors(bool detachFromNodes) = 0;
  virtual void ActivateProcessor(cIChannelUberOutlet* outlet) = 0;
  virtual void DeactivateProcessor(cIChannelUberOutlet* outlet) = 0;
  virtual void SetSearchMaskBit(sint32 bit) = 0;
  virtual void SetFactor(float factor) = 0;
  virtual void SetMorphWeight(const char* name, float weight, bool apply) = 0;
  virtual void RemoveMorphWeight(const char* name) = 0;
  virtual void RemoveAllMorphWeights() = 0;
  virtual void RefreshRootBones() = 0;
  virtual void SetOwnerTransforms(const cRigidTransform& local, const cRigidTransform& world) = 0;
  virtual void Reanchor(const cRigidTransform& transform) = 0;
  virtual void SetBillboardMode(uint8 mode) = 0;
  virtual void RebuildBoneMap(bool includeOwner) = 0;
  virtual void ClearBoneMap() = 0;
  // The bone cursor: node and bone data (both null at the end).
  virtual cTransformNode* FirstBone(cIBoneData** boneData) = 0;
  virtual cTransformNode* NextBone(cIBoneData** boneData) = 0;
  virtual cTransformNode* FindBoneWithData(uint32 hash, cIBoneData** boneData) = 0;
  virtual cTransformNode* FindBone(uint32 hash) = 0;
  virtual cTransformNode* GetMorphTargetNode(sint32 index) = 0;
  virtual cIAnimManager* GetAnimManager() = 0;
  virtual sint32 IndexOfAttachment(cIJQUnknown* object) = 0;
  virtual sint32 AttachmentCount() = 0;
  virtual sint32 IndexOfEntry(cIChoreoEntry* entry) = 0;
  virtual sint32 EntryCount() = 0;
  virtual bool FindController(uint32 iid, void** out, sint32 firstIndex) = 0;
  virtual sint32 IndexOfController(cIChoreoController* controller) = 0;
  virtual sint32 ControllerCount() = 0;
  virtual sint32 IndexOfPostProcessor(cIBoneController* object) = 0;
  virtual sint32 PostProcessorCount() = 0;
  virtual sint32 IndexOfProcessor(cIChannelUberOutlet* outlet) = 0;
  virtual sint32 ProcessorCount() = 0;
  virtual sint32 GetSearchMaskBit() = 0;
  virtual float GetFactor() = 0;
  virtual bool GetMorphWeight(const char* name, float* weight) = 0;
  virtual sint32 MorphWeightCount() = 0;
  virtual sint32 MorphTargetNodeCount() = 0;
  virtual const cRigidTransform* GetOwnerLocalTransform() = 0;
  virtual const cRigidTransform* GetOwnerWorldTransform() = 0;
  virtual bool HasRootBone() = 0;
  virtual cTransformNode* GetRootBone() = 0;
  virtual cTransformNode* GetRootRotNode() = 0;
  virtual const cRigidTransform* GetHeadRestTransform() = 0;
  virtual const cVector3* GetSpineRestAngles(sint32 index) = 0;
  virtual uint8 GetBillboardMode() = 0;
  virtual sint32 BoneCount() = 0;
  virtual bool IsBoneMapEmpty() = 0;

 protected:
  ~cIChoreoQueue() = default;
};

class cChoreoQueue final : public cExtension, public cIChoreoQueue {
 public:
  cChoreoQueue();
  SG_EXTENSION_UNKNOWN()
  bool IsKindOf(uint32 iid) override { return iid == kIIDChoreoQueue || cExtension::IsKindOf(iid); }
  cINodeExtension* Clone() override { return nullptr; }
  const char* GetKeyName() override { return "choreo_queue"; }
  cSGClassDescriptor GetClassDescriptor() const override { return {"cChoreoQueue", kClsidChoreoQueue, 1}; }
  // A queue is never stored: nothing is read or written.
  bool Read(cISGResourceReader&) override { return true; }
  bool Write(cISGResourceWriter&) override { return true; }

  void Clear(bool all) override;
  void Update(sint32 tick, bool secondary, bool runProcessors, bool finishPass, sint32 mode) override;
  void ShiftTime(sint32 delta) override;
  void SetAnimManager(cIAnimManager* manager) override;
  cIJQUnknown* GetAttachment(sint32 index) override { return At(mAttachments, index); }
  void AddAttachment(cIJQUnknown* object) override;
  void RemoveAttachmentAt(sint32 index) override { EraseAt(mAttachments, index); }
  cIChoreoEntry* GetEntry(sint32 index) override { return At(mEntries, index); }
  void AddEntry(cIChoreoEntry* entry) override;
  void RemoveAllEntries() override;
  void RemoveFrozenEntries() override;
  void FreezeFinishedEntries() override;
  cIChoreoController* GetController(sint32 index) override { return At(mControllers, index); }
  void AddController(cIChoreoController* controller) override;
  void RemoveControllerAt(sint32 index) override;
  cIBoneController* GetPostProcessor(sint32 index) override { return At(mPostProcessors, index); }
  void AddPostProcessor(cIBoneController* object) override;
  void RemovePostProcessorAt(sint32 index) override { EraseAt(mPostProcessors, index); }
  cIChannelUberOutlet* GetProcessor(sint32 index) override { return At(mProcessors, index); }
  void AddProcessor(cIChannelUberOutlet* outlet) override;
  void RemoveProcessorAt(sint32 index) override;
  void RemoveAllProcessors(bool detachFromNodes) override;
  void ActivateProcessor(cIChannelUberOutlet* outlet) override;
  void DeactivateProcessor(cIChannelUberOutlet* outlet) override;
  void SetSearchMaskBit(sint32 bit) override { mnSearchMaskBit = bit; }
  void SetFactor(float factor) override { mfFactor = factor; }
  void SetMorphWeight(const char* name, float weight, bool apply) override;
  void RemoveMorphWeight(const char* name) override;
  void RemoveAllMorphWeights() override;
  void RefreshRootBones() override;
  void SetOwnerTransforms(const cRigidTransform& local, const cRigidTransform& world) override;
  void Reanchor(const cRigidTransform& transform) override;
  void SetBillboardMode(uint8 mode) override;
  void RebuildBoneMap(bool includeOwner) override;
  void ClearBoneMap() override;
  cTransformNode* FirstBone(cIBoneData** boneData) override;
  cTransformNode* NextBone(cIBoneData** boneData) override;
  cTransformNode* FindBoneWithData(uint32 hash, cIBoneData** boneData) override;
  cTransformNode* FindBone(uint32 hash) override;
  cTransformNode* GetMorphTargetNode(sint32 index) override { return At(mMorphTargetNodes, index); }
  cIAnimManager* GetAnimManager() override { return mpManager; }
  sint32 IndexOfAttachment(cIJQUnknown* object) override { return IndexOf(mAttachments, object); }
  sint32 AttachmentCount() override { return sint32(mAttachments.size()); }
  sint32 IndexOfEntry(cIChoreoEntry* entry) override { return IndexOf(mEntries, entry); }
  sint32 EntryCount() override { return sint32(mEntries.size()); }
  bool FindController(uint32 iid, void** out, sint32 firstIndex) override;
  sint32 IndexOfController(cIChoreoController* controller) override { return IndexOf(mControllers, controller); }
  sint32 ControllerCount() override { return sint32(mControllers.size()); }
  sint32 IndexOfPostProcessor(cIBoneController* object) override { return IndexOf(mPostProcessors, object); }
  sint32 PostProcessorCount() override { return sint32(mPostProcessors.size()); }
  sint32 IndexOfProcessor(cIChannelUberOutlet* outlet) override { return IndexOf(mProcessors, outlet); }
  sint32 ProcessorCount() override { return sint32(mProcessors.size()); }
  sint32 GetSearchMaskBit() override { return mnSearchMaskBit; }
  float GetFactor() override { return mfFactor; }
  bool GetMorphWeight(const char* name, float* weight) override;
  sint32 MorphWeightCount() override;
  sint32 MorphTargetNodeCount() override { return sint32(mMorphTargetNodes.size()); }
  const cRigidTransform* GetOwnerLocalTransform() override { return &mOwnerLocal; }
  const cRigidTransform* GetOwnerWorldTransform() override { return &mOwnerWorld; }
  bool HasRootBone() override { return mpRootBone != nullptr; }
  cTransformNode* GetRootBone() override { return mpRootBone; }
  cTransformNode* GetRootRotNode() override { return mpRootRotNode; }
  const cRigidTransform* GetHeadRestTransform() override { return &mHeadRest; }
  const cVector3* GetSpineRestAngles(sint32 index) override;
  uint8 GetBillboardMode() override { return mnBillboardMode; }
  sint32 BoneCount() override { return sint32(mnBoneCount); }
  bool IsBoneMapEmpty() override { return mnBoneCount == 0; }

  // The active outlets (IK-carrying), in order.
  sint32 ActiveProcessorCount() const { return sint32(mActive.size()); }
  cIChannelUberOutlet* GetActiveProcessor(sint32 index) const { return At(mActive, index); }

 private:
  ~cChoreoQueue() override;

  struct sBone {
    uint32 hash = 0;
    cJQRefPtr<cTransformNode> node;
    cJQRefPtr<cIBoneData> boneData;
  };

  template <class T>
  static T* At(const std::vector<T*>& list, sint32 index) {
    return index >= 0 && size_t(index) < list.size() ? list[index] : nullptr;
  }
  template <class T>
  static T* At(const std::vector<cJQRefPtr<T>>& list, sint32 index) {
    return index >= 0 && size_t(index) < list.size() ? list[index].get() : nullptr;
  }
  template <class T, class U>
  static sint32 IndexOf(const std::vector<T*>& list, U* object) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] == object) return sint32(i);
    return -1;
  }
  // Erases and releases.
  template <class T>
  static void EraseAt(std::vector<T*>& list, sint32 index) {
    if (index < 0 || size_t(index) >= list.size()) return;
    T* object = list[index];
    list.erase(list.begin() + index);
    object->Release();
  }

  // The owner as a transform node (no reference kept), or null.
  cTransformNode* OwnerTransformNode();
  // The owner as a composition-tree node, or null.
  cCompositionTreeNode* OwnerTreeNode();
  // The two anchors of an entry from the owner's world transform W and the
  // root bone's local transform R.
  static void AnchorEntry(cIChoreoEntry* entry, const cRigidTransform& world, const cRigidTransform& rootLocal);
  void InsertProcessorOrdered(std::vector<cIChannelUberOutlet*>& list, cIChannelUberOutlet* outlet);
  // Takes the queue off the manager's list 1 when it is on it.
  void LeaveList1();
  // The detach steps of an entry that leaves the queue.
  void DetachEntry(cIChoreoEntry* entry);
  // IK target morphs: moves one node to its rest pose plus the weighted
  // corrections of the morphs that have a weight.
  void UpdateMorphTarget(cTransformNode* node);
  // The bone map's buckets; grows (to the next size of the table) when the
  // elements outnumber the buckets.
  sBone* FindBoneEntry(uint32 hash);
  void InsertBone(uint32 hash, cTransformNode* node, cIBoneData* boneData);
  cTransformNode* CursorResult(cIBoneData** boneData);

  cIAnimManager* mpManager = nullptr;  // plain
  sint32 mnSearchMaskBit = -1;
  float mfFactor = 1.0f;
  cJQRefPtr<cDataListValue> mpMorphWeights;
  std::vector<cIJQUnknown*> mAttachments;            // counted
  std::vector<cIChoreoEntry*> mEntries;              // counted
  std::vector<cIChoreoController*> mControllers;     // counted
  std::vector<cIBoneController*> mPostProcessors;    // counted
  std::vector<cIChannelUberOutlet*> mProcessors;     // counted
  std::vector<cIChannelUberOutlet*> mActive;         // plain
  uint8 mnBillboardMode = 0;
  cRigidTransform mOwnerLocal;
  cRigidTransform mOwnerWorld;
  cJQRefPtr<cTransformNode> mpRootBone;
  cJQRefPtr<cTransformNode> mpRootRotNode;
  cRigidTransform mHeadRest;
  cVector3 mSpineRest[4];
  std::vector<std::vector<sBone>> mBuckets;
  uint32 mnBoneCount = 0;
  std::vector<cJQRefPtr<cTransformNode>> mMorphTargetNodes;
  size_t mnCursorBucket = 0;
  size_t mnCursorItem = 0;
};

cIJQUnknown* NewChoreoQueue();
