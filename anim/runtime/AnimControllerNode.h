#pragma once
// Controller nodes: what a choreography controller makes for an entry and
// keeps as a child. The base holds the channel drivers the node made (its
// joints), its timed event keys, the controllers it keeps alive with a use
// count and its layer; unbinding takes every joint out of its outlet and
// drops outlets left without inputs.
//
// Two binders turn a clip entry's animation into drivers: the bone binder
// binds the rotation and translation channels of the bone targets (with the
// goal channels of their IK chains) to the uber outlets of the skeleton's
// bones, the node-group binder binds the channels of the node-group targets
// (kind 10) to attribute outlets on the nodes that a node collector gathers.
#include <vector>

#include "anim/data/ChannelUberOutlet.h"
#include "anim/data/EventChannel.h"
#include "anim/data/IKChain.h"
#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/ChannelDriver.h"
#include "anim/runtime/ChoreoInterfaces.h"
#include "scenegraph/core/SGNodeCollectors.h"

class cIAnimResource;
class cIAnimTarget;
class cIBoneData;

constexpr uint32 kClsidBoneChannelBinder = 0x3C154630;
constexpr uint32 kIIDBoneChannelBinder = 0x5C15462C;
constexpr uint32 kClsidNodeGroupChannelBinder = 0xCD332895;
constexpr uint32 kIIDNodeGroupChannelBinder = 0xAD332890;
// The target kind whose channels drive attributes of node groups.
constexpr uint32 kTargetKindNodeGroup = 10;
// Bone-name hashes the bone binder treats apart.
constexpr uint32 kBoneHashRootRot = 0x6C918D88;
constexpr uint32 kBoneHashReferenceRoot = 0x7AF75043;

class cAnimControllerNode : public cIAnimControllerNode {
 public:
  cAnimControllerNode(const cAnimControllerNode&) = delete;
  cAnimControllerNode& operator=(const cAnimControllerNode&) = delete;

  // 1 and kIIDAnimControllerNode; classes answer their own ids first.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // The event keys (forwarded to the node's list).
  void AddEventKey(cIEventKey* key) { mpEventKeys->AddEventKey(key); }
  void RemoveEventKey(uint32 index) { mpEventKeys->RemoveEventKey(index); }
  void RemoveEventKeysFrom(uint32 index) { mpEventKeys->RemoveEventKeysFrom(index); }
  void ClearEventKeys() { mpEventKeys->ClearEventKeys(); }
  cIEventKeyList* GetEventKeyList() const { return mpEventKeys.get(); }
  cIEventKey* GetEventKey(uint32 index) const { return mpEventKeys->GetEventKey(index); }
  sint32 FindEventKey(const cIEventKey* key, uint32 start) const { return mpEventKeys->FindEventKey(key, start); }
  uint32 GetEventKeyCount() const { return mpEventKeys->GetEventKeyCount(); }

  // A controller this node keeps alive (one reference; the caller raises
  // its use count). Unbind lowers the count again.
  void AddDependentController(cIAnimControllerNode* controller);
  sint32 DependentControllerCount() const { return sint32(mDependents.size()); }

  void UpdateNode(sint32) override {}
  void ShiftTime(sint32) override {}
  void SetPlayedEntry(cIChoreoEntry* entry) override { mpEntry = entry; }
  void SetLayer(sint32 layer) override { mnLayer = layer; }
  void SetOwnerObject(cIChoreoController* owner) override { mpOwner = owner; }
  cIChannelDriver* GetJoint(sint32 index) override;
  // Appends (inserts at the front) with a reference and makes this node the
  // driver's owner controller.
  void AddJoint(cIChannelDriver* driver) override;
  void InsertJoint(cIChannelDriver* driver) override;
  void RemoveJointAt(sint32 index) override;
  bool Bind() override { return false; }
  void Unbind(bool detachOutlets) override;
  cIChoreoEntry* GetPlayedEntry() override { return mpEntry; }
  cIChoreoController* GetOwnerObject() override { return mpOwner; }
  // 1 while an entry is set, else the stored layer (the use count of a
  // shared controller).
  sint32 GetLayer() override { return mpEntry ? 1 : mnLayer; }
  sint32 IndexOfJoint(cIChannelDriver* driver) override;
  sint32 GetJointCount() override { return sint32(mJoints.size()); }
  sint32 GetClassConstant() override { return 0; }

 protected:
  cAnimControllerNode();
  virtual ~cAnimControllerNode();

  // The owner controller's queue, or null.
  cIChoreoQueue* GetQueue();
  // The queue's owner node as a transform node (no reference), or null.
  cTransformNode* GetSkeletonRoot();

  uint32 mnRefCount = 0;
  cIChoreoController* mpOwner = nullptr;  // plain
  cIChoreoEntry* mpEntry = nullptr;       // plain
  std::vector<cChannelDriver*> mJoints;   // counted
  cJQRefPtr<cIEventKeyList> mpEventKeys;
  std::vector<cIAnimControllerNode*> mDependents;  // counted
  sint32 mnLayer = 0;
};

// The arguments of one BindChannel call.
struct sBindChannelArgs {
  cTransformNode* skeletonRoot = nullptr;
  cIChoreoController* owner = nullptr;
  cIChoreoEntry* entry = nullptr;
  cIAnimResource* resource = nullptr;
  cIAnimTarget* target = nullptr;
  cISharedChannel* channel = nullptr;
  cISharedChannel* secondChannel = nullptr;
  cISharedChannel* weightChannel = nullptr;
  cISharedChannel* secondWeightChannel = nullptr;
  bool mirrored = false;
  bool ik = false;
  cCompositionTreeNode* referenceNode = nullptr;
  cIBoneData* frameSource = nullptr;
  bool retarget = false;
  bool useReferenceFrame = false;
};

class cBoneChannelBinder : public cAnimControllerNode {
 public:
  cBoneChannelBinder() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  // The played entry's Update.
  void UpdateNode(sint32 tick) override;
  bool Bind() override { return BindClip(); }

  // Binds one channel to the uber outlet of its bone (see the source); true
  // when a driver was made. Missing bones, outlets or drivers skip it.
  virtual bool BindChannel(const sBindChannelArgs& args);
  // Every bone channel of the played entry's clip, then the goal, rotation
  // and pole channels of its IK chains.
  virtual bool BindClip();

 protected:
  ~cBoneChannelBinder() override = default;
  // The chains' channels of one target.
  void BindChains(sBindChannelArgs base, cIAnimTarget* target, cIChoreoClipEntry* clipEntry);
};

class cNodeGroupChannelBinder : public cAnimControllerNode {
 public:
  cNodeGroupChannelBinder();

  bool QueryInterface(uint32 iid, void** out) override;
  void UpdateNode(sint32 tick) override;
  bool Bind() override { return BindClip(); }

  // The attribute outlet of the first node of the collector with an
  // attribute instance of that id named `name` in the group `qualifier`
  // ("*": any group): the node's existing one of that name, that qualifier
  // or the instance's group, and that component count (names and groups
  // without regard to case), else a new one registered with the queue and
  // attached to the node. *out gets it without a reference (the node holds it), or
  // null when no node has a matching instance.
  virtual bool FindOrCreateAttributeOutlet(cIChoreoQueue* queue, cAttributeNodeCollector* collector,
                                           const char* qualifier, const char* name, uint32 attributeId,
                                           cIChannelType* type, cChannelUberOutletAttribute** out);
  // One attribute driver for the channel, joined to the outlet.
  virtual bool BindAttributeChannel(cIAnimTarget* target, cIChoreoEntry* entry, cISharedChannel* channel,
                                    cChannelUberOutletAttribute* outlet);
  virtual bool BindClip();

  sint32 CollectorCount() const { return sint32(mCollectors.size()); }

 protected:
  ~cNodeGroupChannelBinder() override;

  std::vector<cAttributeNodeCollector*> mCollectors;  // counted
  // For reading constant channels of one to four floats.
  cJQRefPtr<cChannelData> mValues[4];
};

// The outlet of that interface on the node that the queue registered, or
// null (no reference added).
cChannelUberOutlet* FindQueueOutlet(cCompositionTreeNode* node, uint32 iid, cIChoreoQueue* queue);

// The IK target as ResolveIKReferenceNode reads it.
class cIKReferenceTarget final : public cIIKReferenceTarget {
 public:
  explicit cIKReferenceTarget(cIIKTarget* target) : mpTarget(target) {}
  uint32 GetReferenceKind() override { return mpTarget->GetReferenceKind(); }
  uint32 GetReferenceHash() override { return mpTarget->GetHash(kIKReferenceHash); }
  uint32 GetSwappedReferenceHash() override { return mpTarget->GetHash(kIKSwappedReferenceHash); }

 private:
  cIIKTarget* mpTarget;
};

// A binder as the IK controller ResolveIKReferenceNode asks: the entry's
// mirroring, the clip entry's first target as the animated object and the
// queue's search mask bit.
class cIKReferenceBinder final : public cIIKReferenceController {
 public:
  cIKReferenceBinder(cIChoreoEntry* entry, cIChoreoClipEntry* clipEntry, cIChoreoQueue* queue)
      : mpEntry(entry), mpClipEntry(clipEntry), mpQueue(queue) {}
  bool IsMirrored() override { return mpEntry && mpEntry->IsMirrored(); }
  cCompositionTreeNode* GetFirstObjectNode() override;
  sint32 GetOwnerSearchMaskBit() override;

 private:
  cIChoreoEntry* mpEntry;
  cIChoreoClipEntry* mpClipEntry;
  cIChoreoQueue* mpQueue;
};

// Creates a class of the module through the COM object, asking for `iid`;
// null when the class is not registered or does not answer the id.
void* AnimCreateObject(uint32 clsid, uint32 iid);

// The director's factories (count 0: the director takes the reference).
cIJQUnknown* NewBoneChannelBinder();
cIJQUnknown* NewNodeGroupChannelBinder();
