#pragma once
// The interfaces through which a choreography queue reaches the objects it
// schedules: its entries (clips, paths, look-at requests), its controllers,
// the uber outlets it applies and the bone controllers it updates after the
// entries. The classes behind them live beside the queue; the queue sees only
// these operations, in their slot order.
#include <cstdint>

#include "framework/core/JQUnknown.h"
#include "math/Transform.h"

class cCompositionTreeNode;
class cINodeExtension;
class cJQIStream;
class cJQOStream;
class cIBlendEnvelope;
class cIChoreoQueue;
class cIAnimControllerNode;
class cIChannelDriver;
class cISharedChannelFunction;

// Animation ticks (milliseconds): "not yet" for start and update times, and
// an open end.
constexpr sint32 kTimeMin = sint32(0x80000100);
constexpr sint32 kTimeMax = 0x7FFFFF00;

constexpr uint32 kIIDChoreoEntry = 0x5AFF30D6;
constexpr uint32 kIIDChoreoClipEntry = 0xC9DE69AD;
constexpr uint32 kIIDChoreoController = 0xDAFF38C3;
constexpr uint32 kIIDChoreoIKController = 0x48ECE762;
constexpr uint32 kIIDChannelUberOutlet = 0x0BB901DB;
constexpr uint32 kIIDBoneController = 0x4C1E66E9;

// One timed request on a queue.
class cIChoreoEntry : public cIJQUnknown {
 public:
  virtual bool Read(cJQIStream& in) = 0;
  virtual bool Write(cJQOStream& out) = 0;
  virtual void Update(sint32 tick) = 0;
  virtual void UpdateWithIK(sint32 tick) = 0;
  virtual void ShiftTime(sint32 delta) = 0;
  virtual void SetQueue(cIChoreoQueue* queue) = 0;
  virtual void Freeze() = 0;
  virtual void RaiseState(sint32 tick, sint32 state, bool apply) = 0;
  virtual void SetDriver(cIChoreoEntry* driver) = 0;
  virtual void SetClip(cIJQUnknown* clip) = 0;
  virtual void SetStartTime(sint32 tick) = 0;
  virtual void SetProgress(float progress) = 0;
  virtual void SetEndProgress(float progress) = 0;
  virtual void SetEndMode(sint32 mode) = 0;
  virtual void SetUserWord(sint32 word) = 0;
  virtual void SetWeight(float weight) = 0;
  virtual void SetEnvelope(cIBlendEnvelope* envelope) = 0;
  virtual bool SetMirrored(bool mirrored) = 0;
  virtual void SetLoopCount(sint32 count) = 0;
  virtual void SetSpeed(float speed) = 0;
  virtual void SetUserFloat(float value) = 0;
  // Copies the transform and replaces the reference node (null for none).
  virtual void SetOffset(const cRigidTransform& offset, cCompositionTreeNode* referenceNode) = 0;
  virtual void SetAnchorTransform(const cRigidTransform& anchor) = 0;
  virtual void SetRootAnchorTransform(const cRigidTransform& anchor) = 0;
  virtual void SetLinkedObject(cIJQUnknown* object) = 0;
  virtual void SetUserFlag2(bool flag) = 0;
  virtual void SetClipTime(float time) = 0;
  virtual sint32 GetKind() = 0;
  virtual cIChoreoQueue* GetQueue() = 0;
  virtual bool IsFrozen() = 0;
  virtual sint32 GetState() = 0;
  virtual bool WasStateRaised() = 0;
  virtual bool IsBlendingOut() = 0;
  virtual cIChoreoEntry* GetDriver() = 0;
  virtual cIJQUnknown* GetClip() = 0;
  virtual sint32 GetStartTime() = 0;
  virtual sint32 GetPlannedEndTime(bool currentPassOnly) = 0;
  virtual sint32 GetTicksForClipTime(float span) = 0;
  virtual sint32 GetRemainingTicks(bool currentPassOnly) = 0;
  virtual sint32 GetLastUpdateTime() = 0;
  virtual float GetProgress() = 0;
  virtual float GetEndProgress() = 0;
  virtual sint32 GetEndMode() = 0;
  virtual sint32 GetUserWord() = 0;
  virtual float GetWeight() = 0;
  virtual cIBlendEnvelope* GetEnvelope() = 0;
  virtual bool IsMirrored() = 0;
  virtual sint32 GetLoopCount() = 0;
  virtual bool IsLooping() = 0;
  virtual float GetSpeed() = 0;
  virtual float GetUserFloat() = 0;
  virtual const cRigidTransform* GetOffsetTransform() = 0;
  virtual cCompositionTreeNode* GetReferenceNode() = 0;
  virtual const cRigidTransform* GetAnchorTransform() = 0;
  virtual const cRigidTransform* GetRootAnchorTransform() = 0;
  virtual cIJQUnknown* GetLinkedObject() = 0;
  virtual bool HasStarted() = 0;
  virtual bool HasBlendOutStarted() = 0;
  virtual sint32 GetBlendOutStartTime() = 0;
  virtual float GetBlendOutClipTime() = 0;
  virtual bool IsFinished() = 0;
  virtual bool GetUserFlag2() = 0;
  virtual float GetClipTime() = 0;
  virtual sint32 GetEndTime() = 0;

 protected:
  ~cIChoreoEntry() = default;
};

// Reacts to entries coming and going and updates the controller nodes it
// made for them.
class cIChoreoController : public cIJQUnknown {
 public:
  virtual void Update(sint32 tick) = 0;
  virtual void ShiftTime(sint32 delta) = 0;
  virtual void SetQueue(cIChoreoQueue* queue) = 0;
  virtual cIAnimControllerNode* FindChildByKey(cIChoreoEntry* entry) = 0;
  virtual cIAnimControllerNode* GetChild(sint32 index) = 0;
  // The node's Bind result.
  virtual bool AddChild(cIAnimControllerNode* node, cIChoreoEntry* entry) = 0;
  virtual void RemoveChildAt(sint32 index) = 0;
  virtual void RemoveAllChildren() = 0;
  virtual bool OnEntry(cIChoreoEntry* entry, bool added) = 0;
  virtual cIChoreoQueue* GetQueue() = 0;
  virtual sint32 GetLastUpdateTime() = 0;
  virtual bool FindChild(uint32 iid, void** out, sint32 firstIndex) = 0;
  virtual sint32 IndexOfChild(cIAnimControllerNode* node) = 0;
  virtual sint32 ChildCount() = 0;
  virtual sint32 GetPriority() = 0;

 protected:
  ~cIChoreoController() = default;
};

// The IK controller's own face: the queue clears the chains' solve marks
// before it applies the outlets.
class cIChoreoIKController : public cIJQUnknown {
 public:
  virtual void ResetChainSolves() = 0;

 protected:
  ~cIChoreoIKController() = default;
};

// The meeting point of every input that drives one property of one node.
// The owner key is opaque to the outlet: the queue stores itself there.
class cIChannelUberOutlet : public cIJQUnknown {
 public:
  virtual cINodeExtension* GetExtension() = 0;
  virtual void Apply(sint32 tick) = 0;
  virtual void SetOwnerKey(uintptr_t key) = 0;
  virtual cCompositionTreeNode* SetDepth(cCompositionTreeNode* node, cCompositionTreeNode* ancestor) = 0;
  virtual void SetOutletName(const char* text) = 0;
  virtual void UpdateWeights(sint32 tick) = 0;
  virtual void UpdateWeightsWithBase(sint32 tick) = 0;
  virtual cIChannelDriver* GetInput(sint32 index) = 0;
  virtual bool AddInput(cIChannelDriver* input, sint32 priority, sint32 mode) = 0;
  virtual void RemoveInput(sint32 index) = 0;
  virtual void AddAdditiveInput(cIChannelDriver* input, sint32 priority) = 0;
  virtual void RemoveAdditiveInput(sint32 index) = 0;
  virtual void SetAdditiveFirst(bool first) = 0;
  virtual void SetBaseWeightsA(const float* table) = 0;
  virtual void SetBaseWeightsB(const float* table) = 0;
  virtual uintptr_t GetOwnerKey() = 0;
  virtual sint32 GetDepth() = 0;
  virtual const char* GetOutletName() = 0;
  virtual sint32 FindInput(cIChannelDriver* input) = 0;
  virtual sint32 InputCount() = 0;
  virtual sint32 FindAdditiveInput(cIChannelDriver* input) = 0;
  virtual sint32 AdditiveInputCount() = 0;
  virtual bool GetAdditiveFirst() = 0;
  virtual const float* GetBaseWeightsA() = 0;
  virtual const float* GetLevelWeights() = 0;

 protected:
  ~cIChannelUberOutlet() = default;
};

// Moves one bone by computation; a bound controller is one of its queue's
// post-processors.
class cIBoneController : public cIJQUnknown {
 public:
  virtual bool Bind(cIChoreoQueue* owner, cISharedChannelFunction* channel) = 0;
  virtual void Unbind() = 0;
  virtual void Update(sint32 tick) = 0;
  virtual sint32 ShiftTime(sint32 delta) = 0;
  virtual cIChoreoQueue* GetOwner() = 0;
  virtual void SetDriver(cIChannelDriver* driver) = 0;
  virtual sint32 GetTime() = 0;
  virtual cISharedChannelFunction* GetChannel() = 0;
  virtual cIChannelDriver* GetDriver() = 0;

 protected:
  ~cIBoneController() = default;
};

constexpr uint32 kIIDAnimControllerNode = 0x5B008A36;
constexpr uint32 kIIDLocomotionNode = 0x3C15313A;
constexpr uint32 kIIDChoreoClipController = 0xC8EBF854;
constexpr uint32 kIIDChoreoLocomotionController = 0xDC152DBF;

// A node that a controller made for one entry and that moves bones for it.
class cIAnimControllerNode : public cIJQUnknown {
 public:
  virtual void UpdateNode(sint32 tick) = 0;
  virtual void ShiftTime(sint32 delta) = 0;
  virtual void SetPlayedEntry(cIChoreoEntry* entry) = 0;
  virtual void SetLayer(sint32 layer) = 0;
  virtual void SetOwnerObject(cIChoreoController* owner) = 0;
  virtual cIChannelDriver* GetJoint(sint32 index) = 0;
  virtual void AddJoint(cIChannelDriver* driver) = 0;
  virtual void InsertJoint(cIChannelDriver* driver) = 0;
  virtual void RemoveJointAt(sint32 index) = 0;
  virtual bool Bind() = 0;
  virtual void Unbind(bool detachOutlets) = 0;
  virtual cIChoreoEntry* GetPlayedEntry() = 0;
  virtual cIChoreoController* GetOwnerObject() = 0;
  virtual sint32 GetLayer() = 0;
  virtual sint32 IndexOfJoint(cIChannelDriver* driver) = 0;
  virtual sint32 GetJointCount() = 0;
  virtual sint32 GetClassConstant() = 0;

 protected:
  ~cIAnimControllerNode() = default;
};

// The locomotion node's own face: the path entry stops and resets it.
class cILocomotionNode : public cIJQUnknown {
 public:
  virtual void StopLocomotion(bool withStopClip, bool thenIdle) = 0;
  virtual void ResetLocomotion() = 0;

 protected:
  ~cILocomotionNode() = default;
};

constexpr uint32 kIIDLookAtController = 0x6A6FD04D;

// The look-at controller's face as the look-at entries see it: its look
// entries, the active one and the remaining look time.
class cILookAtController : public cIJQUnknown {
 public:
  virtual void AddLookEntry(cIChoreoEntry* entry) = 0;
  virtual void RemoveLookEntry(sint32 index) = 0;
  virtual void SetLookState(cIChoreoEntry* entry, sint32 state, sint32 time, sint32 elapsed, float offset) = 0;
  virtual void RestartLook(cIChoreoEntry* entry, const cVector3& angles, sint32 state, sint32 lastTime,
                           float endTime) = 0;
  virtual cIChoreoEntry* GetLookEntry(sint32 index) = 0;
  virtual sint32 IndexOfLookEntry(cIChoreoEntry* entry) = 0;
  virtual sint32 LookEntryCount() = 0;
  virtual sint32 GetLastPassTime() = 0;
  virtual cIChoreoEntry* GetActiveEntry() = 0;
  // The remaining look time.
  virtual float GetLookEndTime() = 0;
  virtual sint32 GetLookState() = 0;
  virtual const void* GetCurrentRotationRecord() = 0;

 protected:
  ~cILookAtController() = default;
};
