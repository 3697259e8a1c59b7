#pragma once
// Choreography controllers: they sit in a queue's controller list (by
// priority), hear of every entry that comes and goes, make controller nodes
// for the entries they care about, keep them as children ordered by the
// nodes' class constant and update them on every pass. Four classes:
// locomotion (path entries), channels (clip entries: the binders), IK (clip
// entries with IK chains, look-at entries) and clip events.
//
// The node classes are made by class id through the COM object; a class
// that is not registered yet makes no node.
#include <vector>

#include "anim/runtime/ChoreoInterfaces.h"
#include "framework/core/JQUnknown.h"

constexpr uint32 kClsidChoreoLocomotionController = 0x7C152DC7;
constexpr uint32 kClsidChoreoChannelController = 0xA9DE6C9C;
constexpr uint32 kIIDChoreoChannelController = 0xA9DE6C97;
constexpr uint32 kClsidChoreoIKController = 0x68ECE76A;
constexpr uint32 kClsidChoreoClipController = 0xC8EBF859;
constexpr uint32 kClsidLocomotionNode = 0xBC15313F;
constexpr uint32 kClsidAttributeChannelBinder = 0x49F5F8AB;
constexpr uint32 kClsidIKChainController = 0x3D558FF8;
constexpr uint32 kClsidLookAtController = 0x6A6FD053;
constexpr uint32 kClsidClipEventController = 0xC8EBFF4D;

class cChoreoController : public cIChoreoController {
 public:
  cChoreoController(const cChoreoController&) = delete;
  cChoreoController& operator=(const cChoreoController&) = delete;

  // 1 and kIIDChoreoController; classes answer their own id first.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // Every child (and those added meanwhile) gets UpdateNode.
  void Update(sint32 tick) override;
  void ShiftTime(sint32 delta) override;
  void SetQueue(cIChoreoQueue* queue) override { mpQueue = queue; }
  cIAnimControllerNode* FindChildByKey(cIChoreoEntry* entry) override;
  cIAnimControllerNode* GetChild(sint32 index) override;
  // Ordered by class constant (behind equals); the node's owner becomes this
  // controller and its entry `entry`; returns the node's Bind.
  bool AddChild(cIAnimControllerNode* node, cIChoreoEntry* entry) override;
  void RemoveChildAt(sint32 index) override;
  void RemoveAllChildren() override;
  // The base: false for an added entry; a removed entry's children go.
  bool OnEntry(cIChoreoEntry* entry, bool added) override;
  cIChoreoQueue* GetQueue() override { return mpQueue; }
  sint32 GetLastUpdateTime() override { return mnLastUpdateTime; }
  bool FindChild(uint32 iid, void** out, sint32 firstIndex) override;
  sint32 IndexOfChild(cIAnimControllerNode* node) override;
  sint32 ChildCount() override { return sint32(mChildren.size()); }

 protected:
  cChoreoController() = default;
  virtual ~cChoreoController();
  // A node of that class made through the COM object (a reference for the
  // caller), or null when the class is not registered.
  static cIAnimControllerNode* MakeNode(uint32 clsid);

  uint32 mnRefCount = 0;
  cIChoreoQueue* mpQueue = nullptr;  // plain
  sint32 mnLastUpdateTime = kTimeMin;
  std::vector<cIAnimControllerNode*> mChildren;  // counted
  std::vector<cIAnimControllerNode*> mWorking;   // counted, only inside Update
};

class cChoreoLocomotionController final : public cChoreoController {
 public:
  cChoreoLocomotionController() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  bool OnEntry(cIChoreoEntry* entry, bool added) override;
  sint32 GetPriority() override { return 1; }

  // Own interface.
  void SetClipSet(cIJQUnknown* clipSet) { mpClipSet = clipSet; }
  void AddItem(cIJQUnknown* item);
  void RemoveItemAt(sint32 index);
  cIJQUnknown* GetClipSet() const { return mpClipSet.get(); }
  cIJQUnknown* GetItem(sint32 index) const;
  sint32 IndexOfItem(cIJQUnknown* item) const;
  sint32 ItemCount() const { return sint32(mItems.size()); }

 private:
  ~cChoreoLocomotionController() override;
  cJQRefPtr<cIJQUnknown> mpClipSet;
  std::vector<cIJQUnknown*> mItems;  // counted
};

class cChoreoChannelController final : public cChoreoController {
 public:
  cChoreoChannelController() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  bool OnEntry(cIChoreoEntry* entry, bool added) override;
  sint32 GetPriority() override { return 2; }

 private:
  ~cChoreoChannelController() override = default;
};

class cChoreoIKController final : public cChoreoController, public cIChoreoIKController {
 public:
  cChoreoIKController() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cChoreoController::AddRef(); }
  uint32 Release() override { return cChoreoController::Release(); }
  // The cleanup first.
  void Update(sint32 tick) override;
  bool OnEntry(cIChoreoEntry* entry, bool added) override;
  sint32 GetPriority() override { return 3; }
  // Every child that plays no entry solves afresh.
  void ResetChainSolves() override;

 private:
  ~cChoreoIKController() override = default;
  // Children whose use count (layer) fell to 0 give up their outlets and go.
  void Cleanup();
};

class cChoreoClipController final : public cChoreoController {
 public:
  cChoreoClipController() = default;
  bool QueryInterface(uint32 iid, void** out) override;
  bool OnEntry(cIChoreoEntry* entry, bool added) override;
  sint32 GetPriority() override { return 4; }

 private:
  ~cChoreoClipController() override = default;
};

// The director's factories (count 0: the director takes the reference).
cIJQUnknown* NewChoreoLocomotionController();
cIJQUnknown* NewChoreoChannelController();
cIJQUnknown* NewChoreoIKController();
cIJQUnknown* NewChoreoClipController();
