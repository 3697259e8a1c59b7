/*
 * Implements the runtime's interfaces with reference-counted objects whose answers are either
 * fixed or read from public fields that a test sets directly. Traces go two ways: updates,
 * freezes, applies and entry notices are appended to the shared log in call order, while time
 * shifts go into each object's own `shifts` vector. A log line is written before the matching hook
 * runs, so whatever the hook causes appears after it. Objects start with a count of 0 and delete
 * themselves when it returns to 0, so they must live on the heap, as MakeStub arranges. Logs are
 * held by raw pointer and must outlive the objects that write to them.
 */
#pragma once
// Small stand-ins for what a choreography queue schedules: entries,
// controllers (one of them with the IK controller's face), outlets and bone
// controllers. Each writes what is done to it into a shared log ("name:op")
// and can run a hook during its update, so tests see the order of a pass and
// can change the queue in the middle of it.
#include <functional>
#include <string>
#include <vector>

#include "anim/runtime/BlendEnvelope.h"
#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/ChoreoQueue.h"

namespace animtest {

using Log = std::vector<std::string>;

// Shared reference counting and interface lookup for a stub with a single interface; kIID is the
// one id it answers besides 1.
template <class tInterface, uint32 kIID>
class Counted : public tInterface {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    // A refused request leaves *out untouched, so callers must go by the return value and not by
    // the pointer.
    if (!out || (iid != 1 && iid != kIID)) return false;
    *out = static_cast<tInterface*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  // Needs an earlier AddRef to balance it: the count is unsigned, so a Release at 0 would wrap
  // around instead of deleting.
  uint32 Release() override {
    if (--refs == 0) {
      delete this;
      // The literal 0 matters, because `refs` went away with the object.
      return 0;
    }
    return refs;
  }
  // Virtual so that `delete this` in Release also runs the derived destructor, which StubEntry
  // relies on to report its own end.
  virtual ~Counted() = default;
  uint32 refs = 0;
};

// A schedulable entry whose state is driven by the test, not by its setters: many of them ignore
// their argument, so a value such as weight, speed or loopCount changes only when the field is
// assigned.
class StubEntry final : public Counted<cIChoreoEntry, kIIDChoreoEntry> {
 public:
  // With `clipFace` (`pathFace`) the entry also answers the clip-entry
  // (path-entry) id, as itself: for callers that only test the answer.
  bool QueryInterface(uint32 iid, void** out) override {
    // The flags are read on each query, so a test can switch a face on or off after construction.
    // A null `out` falls through to the base version, which refuses it.
    if (out && ((clipFace && iid == kIIDChoreoClipEntry) || (pathFace && iid == kIIDChoreoPathEntry))) {
      *out = static_cast<cIChoreoEntry*>(this);
      AddRef();
      return true;
    }
    return Counted::QueryInterface(iid, out);
  }
  StubEntry(std::string n, Log* l) : name(std::move(n)), log(l) {}
  ~StubEntry() override {
    // Only ever sets the flag, so the test must clear it beforehand and keep the bool alive longer
    // than the entry.
    if (destroyed) *destroyed = true;
  }
  // A null log turns logging off. With the name "a", Update(40) leaves "a:update 40".
  void Note(const std::string& op) {
    if (log) log->push_back(name + ":" + op);
  }

  bool Read(cJQIStream&) override { return false; }
  bool Write(cJQOStream&) override { return false; }
  void Update(sint32 tick) override {
    Note("update " + std::to_string(tick));
    // The hook is optional, and calling an empty std::function would throw.
    if (onUpdate) onUpdate(tick);
  }
  void UpdateWithIK(sint32) override {}
  // Records the delta only; startTime stays as it was, so a test checks shifts through the vector.
  void ShiftTime(sint32 delta) override { shifts.push_back(delta); }
  // Kept as a raw pointer, so the entry holds no reference on its queue.
  void SetQueue(cIChoreoQueue* q) override { queue = q; }
  void Freeze() override {
    frozen = true;
    Note("freeze");
  }
  void RaiseState(sint32, sint32, bool) override {}
  void SetDriver(cIChoreoEntry*) override {}
  void SetClip(cIJQUnknown* c) override { clip = c; }
  void SetStartTime(sint32) override {}
  void SetProgress(float) override {}
  void SetEndProgress(float) override {}
  void SetEndMode(sint32) override {}
  void SetUserWord(sint32) override {}
  void SetWeight(float) override {}
  void SetEnvelope(cIBlendEnvelope*) override {}
  // Reports success but stores nothing: IsMirrored still answers false afterwards.
  bool SetMirrored(bool) override { return true; }
  void SetLoopCount(sint32) override {}
  void SetSpeed(float) override {}
  void SetUserFloat(float) override {}
  void SetOffset(const cRigidTransform& t, cCompositionTreeNode* node) override {
    offset = t;
    reference = node;
  }
  void SetAnchorTransform(const cRigidTransform& t) override { anchor = t; }
  void SetRootAnchorTransform(const cRigidTransform& t) override { rootAnchor = t; }
  void SetLinkedObject(cIJQUnknown* object) override { linked = object; }
  void SetUserFlag2(bool) override {}
  void SetClipTime(float) override {}
  // Depends on pathFace alone; an entry with just clipFace set still reports kind 1.
  sint32 GetKind() override { return pathFace ? 2 : 1; }
  cIChoreoQueue* GetQueue() override { return queue; }
  bool IsFrozen() override { return frozen; }
  sint32 GetState() override { return 0; }
  // Independent of RaiseState, which does nothing here; the test sets the field itself.
  bool WasStateRaised() override { return stateRaised; }
  bool IsBlendingOut() override { return false; }
  cIChoreoEntry* GetDriver() override { return nullptr; }
  cIJQUnknown* GetClip() override { return clip.get(); }
  sint32 GetStartTime() override { return startTime; }
  // Together with GetEndTime and GetBlendOutStartTime this places the end at the far limit of
  // time, so a test ends the entry through `finished` or `blendOutStarted` instead.
  sint32 GetPlannedEndTime(bool) override { return kTimeMax; }
  sint32 GetTicksForClipTime(float) override { return 0; }
  sint32 GetRemainingTicks(bool) override { return 0; }
  // Stays at kTimeMin even after Update has run.
  sint32 GetLastUpdateTime() override { return kTimeMin; }
  float GetProgress() override { return 0; }
  float GetEndProgress() override { return 1; }
  sint32 GetEndMode() override { return 5; }
  sint32 GetUserWord() override { return 0; }
  float GetWeight() override { return weight; }
  cIBlendEnvelope* GetEnvelope() override { return nullptr; }
  bool IsMirrored() override { return false; }
  sint32 GetLoopCount() override { return loopCount; }
  // A count of -1 also means looping: 3 and -1 give true, 1 and 0 give false.
  bool IsLooping() override { return loopCount > 1 || loopCount == -1; }
  float GetSpeed() override { return speed; }
  float GetUserFloat() override { return userFloat; }
  const cRigidTransform* GetOffsetTransform() override { return &offset; }
  cCompositionTreeNode* GetReferenceNode() override { return reference.get(); }
  const cRigidTransform* GetAnchorTransform() override { return &anchor; }
  const cRigidTransform* GetRootAnchorTransform() override { return &rootAnchor; }
  cIJQUnknown* GetLinkedObject() override { return linked.get(); }
  bool HasStarted() override { return started; }
  bool HasBlendOutStarted() override { return blendOutStarted; }
  sint32 GetBlendOutStartTime() override { return kTimeMax; }
  float GetBlendOutClipTime() override { return blendOutClipTime; }
  bool IsFinished() override { return finished; }
  bool GetUserFlag2() override { return true; }
  float GetClipTime() override { return clipTime; }
  sint32 GetEndTime() override { return kTimeMax; }

  float weight = 1, userFloat = 0, clipTime = 0, speed = 1, blendOutClipTime = 0;
  sint32 loopCount = 1, startTime = 0;
  bool stateRaised = false, blendOutStarted = false, pathFace = false;
  cJQRefPtr<cIJQUnknown> linked;
  std::string name;
  Log* log;
  std::function<void(sint32)> onUpdate;
  std::vector<sint32> shifts;
  cIChoreoQueue* queue = nullptr;
  bool frozen = false, finished = false, started = false, clipFace = false;
  bool* destroyed = nullptr;
  cJQRefPtr<cIJQUnknown> clip;
  cRigidTransform offset, anchor, rootAnchor;
  cJQRefPtr<cCompositionTreeNode> reference;
};

// A controller; with `ik` it also answers the IK controller's face.
class StubController final : public cIChoreoController, public cIChoreoIKController {
 public:
  StubController(std::string n, sint32 p, Log* l, bool withIK = false)
      : name(std::move(n)), priority(p), log(l), ik(withIK) {}
  // Each id needs its own cast, because the two bases are separate subobjects and a void pointer
  // to the wrong one would call through the wrong table. Id 1 goes through the controller base, so
  // it yields the same pointer as kIIDChoreoController.
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    if (iid == 1 || iid == kIIDChoreoController)
      *out = static_cast<cIChoreoController*>(this);
    else if (ik && iid == kIIDChoreoIKController)
      *out = static_cast<cIChoreoIKController*>(this);
    else
      return false;
    AddRef();
    return true;
  }
  // One count serves both bases, so references taken through either face keep the whole object
  // alive.
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override {
    if (--refs == 0) {
      delete this;
      return 0;
    }
    return refs;
  }
  void Note(const std::string& op) {
    if (log) log->push_back(name + ":" + op);
  }

  void Update(sint32 tick) override {
    Note("update " + std::to_string(tick));
    if (onUpdate) onUpdate(tick);
  }
  void ShiftTime(sint32 delta) override { shifts.push_back(delta); }
  void SetQueue(cIChoreoQueue* q) override { queue = q; }
  cIAnimControllerNode* FindChildByKey(cIChoreoEntry*) override { return nullptr; }
  cIAnimControllerNode* GetChild(sint32) override { return nullptr; }
  bool AddChild(cIAnimControllerNode*, cIChoreoEntry*) override { return false; }
  void RemoveChildAt(sint32) override {}
  void RemoveAllChildren() override {}
  // Casts without a check, so a queue using this controller must hold only StubEntry objects. The
  // log names both sides, as in "c:added a". The result is false for an addition and true for a
  // removal, whatever the hook does.
  bool OnEntry(cIChoreoEntry* entry, bool added) override {
    Note(std::string(added ? "added " : "removed ") + static_cast<StubEntry*>(entry)->name);
    if (onEntry) onEntry(static_cast<StubEntry*>(entry), added);
    return !added;
  }
  cIChoreoQueue* GetQueue() override { return queue; }
  sint32 GetLastUpdateTime() override { return kTimeMin; }
  bool FindChild(uint32, void**, sint32) override { return false; }
  sint32 IndexOfChild(cIAnimControllerNode*) override { return -1; }
  sint32 ChildCount() override { return 0; }
  sint32 GetPriority() override { return priority; }
  // Logged whether or not `ik` is set, since that flag affects only QueryInterface.
  void ResetChainSolves() override { Note("reset solves"); }

  std::string name;
  sint32 priority;
  Log* log;
  bool ik;
  uint32 refs = 0;
  std::function<void(sint32)> onUpdate;
  std::function<void(StubEntry*, bool)> onEntry;
  std::vector<sint32> shifts;
  cIChoreoQueue* queue = nullptr;
};

// An outlet that logs only Apply and never holds inputs: the counts stay 0 and lookups give -1 or
// null.
class StubOutlet final : public Counted<cIChannelUberOutlet, kIIDChannelUberOutlet> {
 public:
  StubOutlet(std::string n, sint32 d, Log* l) : name(std::move(n)), depth(d), log(l) {}
  cINodeExtension* GetExtension() override { return nullptr; }
  void Apply(sint32 tick) override {
    if (log) log->push_back(name + ":apply " + std::to_string(tick));
  }
  void SetOwnerKey(uintptr_t key) override { ownerKey = key; }
  // Hands back the node it was given and leaves `depth` at the constructor's value.
  cCompositionTreeNode* SetDepth(cCompositionTreeNode* node, cCompositionTreeNode*) override { return node; }
  void SetOutletName(const char*) override {}
  void UpdateWeights(sint32) override {}
  void UpdateWeightsWithBase(sint32) override {}
  cIChannelDriver* GetInput(sint32) override { return nullptr; }
  // Accepts mode 2 and refuses any other, without keeping the driver, so InputCount remains 0 even
  // after a success.
  bool AddInput(cIChannelDriver*, sint32, sint32 mode) override { return mode == 2; }
  void RemoveInput(sint32) override {}
  void AddAdditiveInput(cIChannelDriver*, sint32) override {}
  void RemoveAdditiveInput(sint32) override {}
  void SetAdditiveFirst(bool) override {}
  void SetBaseWeightsA(const float*) override {}
  void SetBaseWeightsB(const float*) override {}
  uintptr_t GetOwnerKey() override { return ownerKey; }
  sint32 GetDepth() override { return depth; }
  // Points into `name`, so it is valid only while the outlet lives and the name is unchanged.
  // SetOutletName does not alter it.
  const char* GetOutletName() override { return name.c_str(); }
  sint32 FindInput(cIChannelDriver*) override { return -1; }
  sint32 InputCount() override { return 0; }
  sint32 FindAdditiveInput(cIChannelDriver*) override { return -1; }
  sint32 AdditiveInputCount() override { return 0; }
  bool GetAdditiveFirst() override { return true; }
  const float* GetBaseWeightsA() override { return nullptr; }
  const float* GetLevelWeights() override { return nullptr; }

  std::string name;
  sint32 depth;
  Log* log;
  uintptr_t ownerKey = 0;
};

class StubPostProcessor final : public Counted<cIBoneController, kIIDBoneController> {
 public:
  StubPostProcessor(std::string n, Log* l) : name(std::move(n)), log(l) {}
  // Succeeds without remembering its arguments, so GetOwner and GetChannel stay null after
  // binding.
  bool Bind(cIChoreoQueue*, cISharedChannelFunction*) override { return true; }
  void Unbind() override {}
  void Update(sint32 tick) override {
    if (log) log->push_back(name + ":update " + std::to_string(tick));
  }
  // Returns the full delta as well as recording it: a shift of -30 is stored and answered as -30.
  sint32 ShiftTime(sint32 delta) override {
    shifts.push_back(delta);
    return delta;
  }
  cIChoreoQueue* GetOwner() override { return nullptr; }
  void SetDriver(cIChannelDriver*) override {}
  sint32 GetTime() override { return kTimeMin; }
  cISharedChannelFunction* GetChannel() override { return nullptr; }
  cIChannelDriver* GetDriver() override { return nullptr; }

  std::string name;
  Log* log;
  std::vector<sint32> shifts;
};

// Makes an object with the caller's reference.
template <class T, class... tArgs>
cJQRefPtr<T> MakeStub(tArgs&&... args) {
  // Arguments are forwarded to the constructor, so MakeStub<StubController>("c", 5, &log, true)
  // builds one with the IK face.
  return cJQRefPtr<T>(new T(std::forward<tArgs>(args)...));
}

inline cJQRefPtr<cChoreoQueue> NewQueue() { return cJQRefPtr<cChoreoQueue>(new cChoreoQueue()); }
inline cJQRefPtr<cAnimManager> NewManager() { return cJQRefPtr<cAnimManager>(new cAnimManager()); }

// A straight path of a given length along x, heading 0: the path form's
// distance read directly as x.
class StraightPath final : public Counted<cIPath, 0x7E57FA7F> {
 public:
  explicit StraightPath(float l) : length(l) {}
  float Length() override { return length; }
  float HeadingAtDistance(float) override { return 0.0f; }
  // Distances are not clamped to the length: on a path of length 10, a distance of 12 gives x =
  // 12.
  cVector3 PositionAtDistance(float d) override { return {d, 0, 0}; }
  float length;
};

// A controller that runs a hook when its queue is shifted.
class ShiftHookController final : public Counted<cIChoreoController, kIIDChoreoController> {
 public:
  void Update(sint32) override {}
  // The delta is recorded before the hook runs, so the hook already sees the current shift in
  // `shifts`. Nothing goes to a log here.
  void ShiftTime(sint32 delta) override {
    shifts.push_back(delta);
    if (onShift) onShift();
  }
  void SetQueue(cIChoreoQueue*) override {}
  cIAnimControllerNode* FindChildByKey(cIChoreoEntry*) override { return nullptr; }
  cIAnimControllerNode* GetChild(sint32) override { return nullptr; }
  bool AddChild(cIAnimControllerNode*, cIChoreoEntry*) override { return false; }
  void RemoveChildAt(sint32) override {}
  void RemoveAllChildren() override {}
  // Answers false for removals too, unlike StubController, which returns true for them.
  bool OnEntry(cIChoreoEntry*, bool) override { return false; }
  cIChoreoQueue* GetQueue() override { return nullptr; }
  sint32 GetLastUpdateTime() override { return kTimeMin; }
  bool FindChild(uint32, void**, sint32) override { return false; }
  sint32 IndexOfChild(cIAnimControllerNode*) override { return -1; }
  sint32 ChildCount() override { return 0; }
  sint32 GetPriority() override { return 0; }

  std::vector<sint32> shifts;
  std::function<void()> onShift;
};

}  // namespace animtest
