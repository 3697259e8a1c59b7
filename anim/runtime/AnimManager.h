#pragma once
// The animation manager: a node extension that drives the choreography
// queues of the characters sharing it. It holds its queues, keeps the two
// working lists the queues maintain themselves (list 0: queues with entries,
// list 1: queues with IK-carrying processors), passes its clock's time to the
// listed queues on every Update and removes queues only between updates.
//
// The lists hold plain pointers. A queue that is destroyed, or given another
// manager, tells its old manager (ForgetQueue), which drops it from every
// list at once; during an Update pass the list slot is emptied instead and
// the list closed up afterwards, so the pass walking it by index stays valid.
#include <vector>

#include "anim/runtime/AnimClock.h"
#include "scenegraph/core/SGExtension.h"

class cCompositionTreeNode;
class cIChoreoQueue;

constexpr uint32 kClsidAnimManager = 0x5AFEEF66;
constexpr uint32 kIIDAnimManager = 0x3AFEEF61;

class cIAnimManager : public cIJQUnknown {
 public:
  // Leaves the old clock's listeners, holds the new one (counted) and joins
  // its listeners.
  virtual void SetClock(cIAnimClock* clock) = 0;
  // Drops every queue, the clock and the owner node.
  virtual void Detach() = 0;
  // With a clock: every queue of list 0 gets Update(t, false, runProcessors,
  // finishPass, 0), then every queue of list 1 Update(t, true, runProcessors,
  // false, 0); then the pending removals, clock or not.
  virtual void Update(bool runProcessors, bool finishPass) = 0;
  virtual void ShiftTime(sint32 delta) = 0;
  virtual cIChoreoQueue* GetQueue(sint32 index) = 0;
  virtual void AddQueue(cIChoreoQueue* queue) = 0;
  virtual void MarkQueueForRemoval(cIChoreoQueue* queue) = 0;
  virtual cIChoreoQueue* GetListedQueue(sint32 index, sint32 list) = 0;
  virtual void ListQueue(cIChoreoQueue* queue, sint32 list) = 0;
  virtual void UnlistQueue(cIChoreoQueue* queue, sint32 list) = 0;
  virtual void ProcessPendingRemovals() = 0;
  // The owner node as a scene node, no reference kept; null without one.
  virtual cCompositionTreeNode* GetSceneNode() = 0;
  virtual cIAnimClock* GetClock() = 0;
  virtual sint32 FindQueue(cIChoreoQueue* queue) = 0;
  virtual sint32 GetQueueCount() = 0;
  virtual sint32 IndexOfListedQueue(cIChoreoQueue* queue, sint32 list) = 0;
  virtual sint32 GetListedQueueCount(sint32 list) = 0;
  // A queue that now points to this manager (its SetAnimManager): the
  // manager clears that pointer when it is destroyed first.
  virtual void NoteQueue(cIChoreoQueue* queue) = 0;
  // The queue goes from both lists, the pending unlists, the marked queues
  // and the noted queues at once (it is being destroyed or moves to another
  // manager). Held queues are not touched: a held queue is never destroyed.
  virtual void ForgetQueue(cIChoreoQueue* queue) = 0;

 protected:
  ~cIAnimManager() = default;
};

class cAnimManager final : public cExtension, public cIAnimManager {
 public:
  cAnimManager() = default;
  SG_EXTENSION_UNKNOWN()
  bool IsKindOf(uint32 iid) override { return iid == kIIDAnimManager || cExtension::IsKindOf(iid); }
  // A manager is not copied with its node.
  cINodeExtension* Clone() override { return nullptr; }
  const char* GetKeyName() override { return "anim_manager"; }
  cSGClassDescriptor GetClassDescriptor() const override { return {"cAnimManager", kClsidAnimManager, 2}; }
  // The two descriptors, read and ignored.
  bool Read(cISGResourceReader& in) override;
  bool Write(cISGResourceWriter& out) override;

  void SetClock(cIAnimClock* clock) override;
  void Detach() override;
  void Update(bool runProcessors, bool finishPass) override;
  void ShiftTime(sint32 delta) override;
  cIChoreoQueue* GetQueue(sint32 index) override;
  void AddQueue(cIChoreoQueue* queue) override;
  void MarkQueueForRemoval(cIChoreoQueue* queue) override;
  cIChoreoQueue* GetListedQueue(sint32 index, sint32 list) override;
  void ListQueue(cIChoreoQueue* queue, sint32 list) override;
  void UnlistQueue(cIChoreoQueue* queue, sint32 list) override;
  void ProcessPendingRemovals() override;
  cCompositionTreeNode* GetSceneNode() override;
  cIAnimClock* GetClock() override { return mpClock; }
  sint32 FindQueue(cIChoreoQueue* queue) override;
  sint32 GetQueueCount() override { return sint32(mQueues.size()); }
  sint32 IndexOfListedQueue(cIChoreoQueue* queue, sint32 list) override;
  sint32 GetListedQueueCount(sint32 list) override;
  void NoteQueue(cIChoreoQueue* queue) override;
  void ForgetQueue(cIChoreoQueue* queue) override;

 private:
  ~cAnimManager() override;
  // Takes the queue out of a listed list: erased between passes, its slot
  // emptied during one.
  void DropListed(sint32 list, cIChoreoQueue* queue);
  void Compact();

  cIAnimClock* mpClock = nullptr;             // counted
  std::vector<cIChoreoQueue*> mQueues;        // counted
  std::vector<cIChoreoQueue*> mMarked;        // plain
  std::vector<cIChoreoQueue*> mListed[2];     // plain; null slots during a pass
  std::vector<cIChoreoQueue*> mPendingUnlist[2];
  std::vector<cIChoreoQueue*> mNoted;         // plain: queues pointing here
  // Per running pass (passes may nest), the queues its current list walk
  // has updated: plain, a queue that ends leaves them.
  std::vector<std::vector<cIChoreoQueue*>> mRunInPass;
  uint32 mnPassDepth = 0;
};

cIJQUnknown* NewAnimManager();
cIJQUnknown* NewAnimClock();
