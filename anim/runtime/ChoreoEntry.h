#pragma once
// Queue entries: the timed requests on a choreography queue. The base holds
// the timing (start, end, speed, loops, progress), the blend weight and its
// envelope, the anchor transforms and the state machine (pending, playing,
// blending out, finished); the clip entry plays an animation resource, the
// path entry travels along a path (its "clip time" is the distance), and the
// look-at entry is a clip entry with look-at parameters and no clip logic.
//
// Clip time, blend-out clip time and path distance are wrapped into the
// length with remainder arithmetic (never one length at a time), the time
// estimates saturate at kTimeMax, and a stream that is cut short or carries
// a bad envelope is refused with the entry left as it was.
#include <cmath>
#include <string>
#include <vector>

#include "anim/runtime/AnimClip.h"
#include "anim/runtime/BlendEnvelope.h"
#include "anim/runtime/ChoreoInterfaces.h"
#include "framework/core/JQUnknown.h"
#include "math/Transform.h"
#include "scenegraph/core/SGNode.h"

constexpr uint32 kClsidChoreoClipEntry = 0xC9DE69B6;
constexpr uint32 kClsidChoreoPathEntry = 0x9C1D008C;
constexpr uint32 kClsidChoreoLookAtEntry = 0x2A6F2E97;
constexpr uint32 kIIDChoreoPathEntry = 0xDC1D0085;
constexpr uint32 kIIDChoreoLookAtEntry = 0x0A6F2E8D;
constexpr uint32 kChoreoEntryTag = 0x3AFF30DB;
constexpr uint32 kChoreoEntryVersion = 7;
constexpr uint32 kChoreoLookAtVersion = 5;
// The look state of a look-at entry without an active look.
constexpr sint32 kLookStateNone = 9900;

enum : sint32 {
  kEntryPending = 0,
  kEntryPlaying = 1,
  kEntryBlendingOut = 2,
  kEntryFinished = 3,
};

// 0 without a clip or for an object that is no animation resource.
float AnimClipDuration(cIJQUnknown* clip);
cIAnimClip* AsAnimClip(cIJQUnknown* clip);

// The operations of a path that the path entry calls.
class cIPath : public cIJQUnknown {
 public:
  virtual float Length() = 0;
  virtual float HeadingAtDistance(float distance) = 0;
  virtual cVector3 PositionAtDistance(float distance) = 0;

 protected:
  ~cIPath() = default;
};

class cIChoreoClipEntry : public cIJQUnknown {
 public:
  // Null transform: the identity.
  virtual void AddTarget(cIJQUnknown* target, const cRigidTransform* transform) = 0;
  virtual void RemoveTargetAt(sint32 index) = 0;
  // The path entry that drives a locomotion clip (no reference held).
  virtual void SetDrivingPathEntry(cIJQUnknown* pathEntry) = 0;
  virtual void SetClipPaused(bool paused) = 0;
  virtual cIJQUnknown* GetTarget(sint32 index) = 0;
  virtual const cRigidTransform* GetTargetTransform(sint32 index) = 0;
  virtual sint32 TargetCount() = 0;
  virtual cIJQUnknown* GetDrivingPathEntry() = 0;
  virtual bool IsClipPaused() = 0;

 protected:
  ~cIChoreoClipEntry() = default;
};

class cIChoreoLookAtEntry : public cIJQUnknown {
 public:
  virtual void SetLookAtName(const char* text) = 0;
  virtual void SetTurnSpeed(float speed) = 0;
  virtual void SetReturnSpeed(float speed) = 0;
  virtual void SetLookWord(sint32 word) = 0;
  virtual void SetInsist(bool insist) = 0;
  virtual void SetLookState(sint32 state) = 0;
  virtual void SetHoldTime(sint32 ms) = 0;
  virtual void SetBodyTurn(bool turn) = 0;
  virtual void SetDebugBoxes(bool show) = 0;
  virtual const char* GetLookAtName() = 0;
  virtual float GetTurnSpeed() = 0;
  virtual float GetReturnSpeed() = 0;
  virtual sint32 GetLookWord() = 0;
  virtual bool GetInsist() = 0;
  virtual sint32 GetLookState() = 0;
  virtual sint32 GetHoldTime() = 0;
  virtual bool GetBodyTurn() = 0;
  virtual bool GetDebugBoxes() = 0;

 protected:
  ~cIChoreoLookAtEntry() = default;
};

class cIChoreoPathEntry : public cIJQUnknown {
 public:
  virtual void SetPath(cIPath* path) = 0;
  virtual void SetStartHeading(float heading) = 0;
  virtual void SetEndHeading(float heading) = 0;
  virtual void SetFacing(float facing) = 0;
  virtual void SetPathMode(sint32 mode) = 0;
  virtual void SetRatePerSecond(float rate) = 0;
  virtual void SetRatePerTick(float rate) = 0;
  virtual void SetTimeMap(cIBlendEnvelope* map) = 0;
  virtual void SetEntrySpeed(float speed) = 0;
  virtual void SetPhase(float phase) = 0;
  virtual void SetExitSpeed(float speed) = 0;
  virtual void SetModeOneWeight(float weight) = 0;
  virtual void SetFixedRemainingTicks(sint32 ticks) = 0;
  virtual void SetExitPhase(float phase) = 0;
  virtual void SetGaitWeight(sint32 index, float weight) = 0;
  virtual void SetFirstReference(cIJQUnknown* object) = 0;
  virtual void SetSecondReference(cIJQUnknown* object) = 0;
  virtual void StopPath(sint32 tick, bool withStopClip, bool thenIdle) = 0;
  virtual cIPath* GetPath() = 0;
  virtual float GetStartHeading() = 0;
  virtual float GetEndHeading() = 0;
  virtual float GetFacing() = 0;
  virtual sint32 GetPathMode() = 0;
  virtual float GetRatePerSecond() = 0;
  virtual float GetRatePerTick() = 0;
  virtual cIBlendEnvelope* GetTimeMap() = 0;
  virtual float GetEntrySpeed() = 0;
  virtual float GetPhase() = 0;
  virtual float GetModeOneWeight() = 0;
  virtual sint32 GetFixedRemainingTicks() = 0;
  virtual float GetExitSpeed() = 0;
  virtual float GetExitPhase() = 0;
  virtual float GetGaitWeight(sint32 index) = 0;
  virtual cIJQUnknown* GetFirstReference() = 0;
  virtual cIJQUnknown* GetSecondReference() = 0;
  virtual const cVector3* GetPositionOutput() = 0;
  virtual float GetHeading() = 0;
  virtual float GetFinalHeading() = 0;

 protected:
  ~cIChoreoPathEntry() = default;
};

// ---------------------------------------------------------------- base

class cChoreoEntry : public cIChoreoEntry {
 public:
  cChoreoEntry(const cChoreoEntry&) = delete;
  cChoreoEntry& operator=(const cChoreoEntry&) = delete;

  // 1 and kIIDChoreoEntry; derived classes answer their own ids first.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  void UpdateWithIK(sint32 tick) override;
  void ShiftTime(sint32 delta) override;
  void SetQueue(cIChoreoQueue* queue) override { mpQueue = queue; }
  void Freeze() override;
  void RaiseState(sint32 tick, sint32 state, bool apply) override;
  void SetDriver(cIChoreoEntry* driver) override { mpDriver = driver; }
  void SetClip(cIJQUnknown* clip) override { mpClip = clip; }
  void SetStartTime(sint32 tick) override { mnStartTime = tick; }
  void SetProgress(float progress) override { mfProgress = progress; }
  void SetEndProgress(float progress) override { mfEndProgress = progress; }
  void SetEndMode(sint32 mode) override { mnEndMode = mode; }
  void SetUserWord(sint32 word) override { mnUserWord = word; }
  void SetWeight(float weight) override { mfWeight = weight; }
  void SetEnvelope(cIBlendEnvelope* envelope) override { mpEnvelope = envelope; }
  bool SetMirrored(bool mirrored) override {
    mbMirrored = mirrored;
    return true;
  }
  void SetLoopCount(sint32 count) override { mnLoopCount = count; }
  void SetSpeed(float speed) override { mfSpeed = speed; }
  void SetUserFloat(float value) override { mfUserFloat = value; }
  void SetOffset(const cRigidTransform& offset, cCompositionTreeNode* referenceNode) override;
  void SetAnchorTransform(const cRigidTransform& anchor) override { mAnchor = anchor; }
  void SetRootAnchorTransform(const cRigidTransform& anchor) override { mRootAnchor = anchor; }
  void SetLinkedObject(cIJQUnknown* object) override { mpLinkedObject = object; }
  void SetUserFlag2(bool flag) override { mbUserFlag2 = flag; }
  void SetClipTime(float time) override { mfClipTime = time; }
  cIChoreoQueue* GetQueue() override { return mpQueue; }
  bool IsFrozen() override { return mbFrozen; }
  sint32 GetState() override { return mnState; }
  bool WasStateRaised() override { return mbStateRaised; }
  bool IsBlendingOut() override { return mnState == kEntryBlendingOut; }
  cIChoreoEntry* GetDriver() override { return mpDriver.get(); }
  cIJQUnknown* GetClip() override { return mpClip.get(); }
  sint32 GetStartTime() override { return mnStartTime; }
  sint32 GetLastUpdateTime() override { return mnLastUpdateTime; }
  float GetProgress() override { return mfProgress; }
  float GetEndProgress() override { return mfEndProgress; }
  sint32 GetEndMode() override { return mnEndMode; }
  sint32 GetUserWord() override { return mnUserWord; }
  float GetWeight() override { return mfWeight; }
  cIBlendEnvelope* GetEnvelope() override { return mpEnvelope.get(); }
  bool IsMirrored() override { return mbMirrored; }
  sint32 GetLoopCount() override { return mnLoopCount; }
  bool IsLooping() override { return mnLoopCount > 1 || mnLoopCount == -1; }
  float GetSpeed() override { return mfSpeed; }
  float GetUserFloat() override { return mfUserFloat; }
  const cRigidTransform* GetOffsetTransform() override { return &mOffset; }
  cCompositionTreeNode* GetReferenceNode() override { return mpReferenceNode.get(); }
  const cRigidTransform* GetAnchorTransform() override { return &mAnchor; }
  const cRigidTransform* GetRootAnchorTransform() override { return &mRootAnchor; }
  cIJQUnknown* GetLinkedObject() override { return mpLinkedObject.get(); }
  bool HasStarted() override { return mbStarted; }
  bool HasBlendOutStarted() override { return mbBlendOutStarted; }
  sint32 GetBlendOutStartTime() override { return mnBlendOutStartTime; }
  float GetBlendOutClipTime() override { return mfBlendOutClipTime; }
  bool IsFinished() override;
  bool GetUserFlag2() override { return mbUserFlag2; }
  float GetClipTime() override { return mfClipTime; }
  sint32 GetEndTime() override { return mnEndTime; }

 protected:
  cChoreoEntry();
  virtual ~cChoreoEntry();

  // The common step after each class's own part of Update.
  void BaseStep(sint32 tick);
  // The base form (tag, version, fields); Read into a copy first.
  bool WriteBase(cJQOStream& out);
  bool ReadBase(cJQIStream& in);
  // The length that wraps the blend-out clip time and the amount of it
  // covered in `f` ticks since the blend-out began (d: ticks since start).
  virtual float BlendOutLength() { return AnimClipDuration(mpClip.get()); }
  virtual float BlendOutAmount(float f, float /*d*/) { return f; }
  // The clip time at `f` ticks before this update as the class's own
  // advance of the pass puts it, when it can tell (false: take the amount
  // off the clip time and wrap).
  virtual bool ClipTimeBeforeUpdate(float /*f*/, float& /*out*/) { return false; }
  // What IsFinished tests.
  virtual float FinishProgress() { return mfProgress; }
  virtual float FinishWeight() { return mfWeight; }
  // The queue's first controller answering iid (no reference), or null.
  cIChoreoController* FindQueueController(uint32 iid);
  // The first ticks not before the start, for the advance of a pass: the
  // last update once started, else the start.
  sint32 PassFrom() const { return mbStarted ? mnLastUpdateTime : mnStartTime; }
  // Copies the stored fields (the stream form) from another entry.
  void CopyStoredFields(const cChoreoEntry& from);

  uint32 mnRefCount = 0;
  cIChoreoQueue* mpQueue = nullptr;
  sint32 mnState = kEntryPending;
  bool mbStateRaised = false;
  cJQRefPtr<cIChoreoEntry> mpDriver;
  cJQRefPtr<cIJQUnknown> mpClip;
  cJQRefPtr<cIJQUnknown> mpLinkedObject;
  sint32 mnStartTime = kTimeMin;
  sint32 mnEndTime = kTimeMax;
  float mfProgress = 0.0f;
  float mfEndProgress = 1.0f;
  sint32 mnEndMode = 5;
  sint32 mnUserWord = 0;
  float mfWeight = 1.0f;
  cJQRefPtr<cIBlendEnvelope> mpEnvelope;
  bool mbMirrored = false;
  sint32 mnLoopCount = 1;
  float mfSpeed = 1.0f;
  float mfUserFloat = 0.0f;
  cRigidTransform mOffset;
  cJQRefPtr<cCompositionTreeNode> mpReferenceNode;
  cRigidTransform mAnchor;
  cRigidTransform mRootAnchor;
  sint32 mnLastUpdateTime = kTimeMin;
  bool mbStarted = false;
  bool mbBlendOutStarted = false;
  sint32 mnBlendOutStartTime = kTimeMax;
  float mfBlendOutClipTime = kFloatTimeInfinite;
  bool mbUserFlag2 = true;
  float mfClipTime = 0.0f;
  bool mbFrozen = false;
};

// ---------------------------------------------------------------- clip entry

class cChoreoClipEntry : public cChoreoEntry, public cIChoreoClipEntry {
 public:
  cChoreoClipEntry() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cChoreoEntry::AddRef(); }
  uint32 Release() override { return cChoreoEntry::Release(); }

  bool Read(cJQIStream& in) override;
  bool Write(cJQOStream& out) override;
  void Update(sint32 tick) override;
  sint32 GetKind() override { return 1; }
  sint32 GetPlannedEndTime(bool currentPassOnly) override;
  sint32 GetTicksForClipTime(float span) override;
  sint32 GetRemainingTicks(bool currentPassOnly) override;

  void AddTarget(cIJQUnknown* target, const cRigidTransform* transform) override;
  void RemoveTargetAt(sint32 index) override;
  void SetDrivingPathEntry(cIJQUnknown* pathEntry) override { mpDrivingPath = pathEntry; }
  void SetClipPaused(bool paused) override { mbClipPaused = paused; }
  cIJQUnknown* GetTarget(sint32 index) override;
  const cRigidTransform* GetTargetTransform(sint32 index) override;
  sint32 TargetCount() override { return sint32(mTargets.size()); }
  cIJQUnknown* GetDrivingPathEntry() override { return mpDrivingPath; }
  bool IsClipPaused() override { return mbClipPaused; }

 protected:
  ~cChoreoClipEntry() override;
  bool ReadClipForm(cJQIStream& in, cChoreoEntry& into);
  bool ClipTimeBeforeUpdate(float f, float& out) override;

 private:
  std::vector<cIJQUnknown*> mTargets;  // counted
  std::vector<cRigidTransform> mTargetTransforms;
  cIJQUnknown* mpDrivingPath = nullptr;  // plain, pointer-sized
  bool mbClipPaused = false;
  // The last update's own advance: where it started (clip time, loop count)
  // and the ticks it covered; valid while mbPassAdvanced.
  bool mbPassAdvanced = false;
  float mfPassClipTime = 0.0f;
  sint32 mnPassLoopCount = 1;
  float mfPassSpan = 0.0f;
};

// ---------------------------------------------------------------- look-at entry

class cChoreoLookAtEntry final : public cChoreoClipEntry, public cIChoreoLookAtEntry {
 public:
  cChoreoLookAtEntry() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cChoreoEntry::AddRef(); }
  uint32 Release() override { return cChoreoEntry::Release(); }

  bool Read(cJQIStream& in) override;
  bool Write(cJQOStream& out) override;
  void Update(sint32 tick) override;
  sint32 GetKind() override { return 4; }
  // Fixed at one pass at speed 1.
  void SetLoopCount(sint32) override {}
  void SetSpeed(float) override {}
  sint32 GetPlannedEndTime(bool currentPassOnly) override;
  sint32 GetTicksForClipTime(float span) override;
  sint32 GetRemainingTicks(bool currentPassOnly) override;

  void SetLookAtName(const char* text) override { msLookAtName = text ? text : ""; }
  void SetTurnSpeed(float speed) override { mfTurnSpeed = speed; }
  void SetReturnSpeed(float speed) override { mfReturnSpeed = speed; }
  void SetLookWord(sint32 word) override { mnLookWord = word; }
  void SetInsist(bool insist) override { mbInsist = insist; }
  void SetLookState(sint32 state) override { mnLookState = state; }
  void SetHoldTime(sint32 ms) override { mnHoldTime = ms; }
  void SetBodyTurn(bool turn) override { mbBodyTurn = turn; }
  void SetDebugBoxes(bool show) override { mbDebugBoxes = show; }
  const char* GetLookAtName() override { return msLookAtName.c_str(); }
  float GetTurnSpeed() override { return mfTurnSpeed; }
  float GetReturnSpeed() override { return mfReturnSpeed; }
  sint32 GetLookWord() override { return mnLookWord; }
  bool GetInsist() override { return mbInsist; }
  sint32 GetLookState() override { return mnLookState; }
  sint32 GetHoldTime() override { return mnHoldTime; }
  bool GetBodyTurn() override { return mbBodyTurn; }
  bool GetDebugBoxes() override { return mbDebugBoxes; }

 private:
  ~cChoreoLookAtEntry() override = default;
  // The turn and return speeds hold this bit pattern until set.
  static float Unset();

  std::string msLookAtName;
  float mfTurnSpeed = Unset();
  float mfReturnSpeed = Unset();
  sint32 mnLookWord = 1000;
  bool mbInsist = false;
  sint32 mnLookState = kLookStateNone;
  sint32 mnHoldTime = 1000;
  bool mbBodyTurn = false;
  bool mbDebugBoxes = false;
};

// ---------------------------------------------------------------- path entry

class cChoreoPathEntry final : public cChoreoEntry, public cIChoreoPathEntry {
 public:
  cChoreoPathEntry();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cChoreoEntry::AddRef(); }
  uint32 Release() override { return cChoreoEntry::Release(); }

  bool Read(cJQIStream& in) override;
  bool Write(cJQOStream& out) override;
  void Update(sint32 tick) override;
  void Freeze() override;
  // A path entry never plays mirrored.
  bool SetMirrored(bool) override {
    mbMirrored = false;
    return false;
  }
  bool IsFinished() override;
  sint32 GetKind() override { return 2; }
  sint32 GetPlannedEndTime(bool currentPassOnly) override;
  sint32 GetTicksForClipTime(float span) override;
  sint32 GetRemainingTicks(bool currentPassOnly) override;

  void SetPath(cIPath* path) override { mpPath = path; }
  void SetStartHeading(float heading) override { mfStartHeading = heading; }
  void SetEndHeading(float heading) override { mfEndHeading = heading; }
  void SetFacing(float facing) override { mfFacing = facing; }
  void SetPathMode(sint32 mode) override { mnPathMode = mode; }
  void SetRatePerSecond(float rate) override { SetRatePerTick(rate * 0.001f); }
  void SetRatePerTick(float rate) override;
  void SetTimeMap(cIBlendEnvelope* map) override { mpTimeMap = map; }
  void SetEntrySpeed(float speed) override { mfEntrySpeed = speed; }
  void SetPhase(float phase) override { mfPhase = phase; }
  void SetExitSpeed(float speed) override { mfExitSpeed = speed; }
  void SetModeOneWeight(float weight) override { mfModeOneWeight = weight; }
  void SetFixedRemainingTicks(sint32 ticks) override { mnFixedRemaining = ticks; }
  void SetExitPhase(float phase) override { mfExitPhase = phase; }
  void SetGaitWeight(sint32 index, float weight) override;
  void SetFirstReference(cIJQUnknown* object) override { mpFirstReference = object; }
  void SetSecondReference(cIJQUnknown* object) override;
  void StopPath(sint32 tick, bool withStopClip, bool thenIdle) override;
  cIPath* GetPath() override { return mpPath.get(); }
  float GetStartHeading() override { return mfStartHeading; }
  float GetEndHeading() override { return mfEndHeading; }
  float GetFacing() override { return mfFacing; }
  sint32 GetPathMode() override { return mnPathMode; }
  float GetRatePerSecond() override { return mfRate * 1000.0f; }
  float GetRatePerTick() override { return mfRate; }
  cIBlendEnvelope* GetTimeMap() override { return mpTimeMap.get(); }
  float GetEntrySpeed() override { return mfEntrySpeed; }
  float GetPhase() override { return mfPhase; }
  float GetModeOneWeight() override { return mfModeOneWeight; }
  sint32 GetFixedRemainingTicks() override { return mnFixedRemaining; }
  float GetExitSpeed() override { return mfExitSpeed; }
  float GetExitPhase() override { return mfExitPhase; }
  float GetGaitWeight(sint32 index) override;
  cIJQUnknown* GetFirstReference() override { return mpFirstReference.get(); }
  cIJQUnknown* GetSecondReference() override { return mpSecondReference.get(); }
  const cVector3* GetPositionOutput() override { return &mPosition; }
  float GetHeading() override { return mfHeading; }
  float GetFinalHeading() override { return mfFinalHeading; }

 protected:
  float BlendOutLength() override;
  float BlendOutAmount(float f, float d) override;
  float FinishProgress() override { return mnPathMode == 1 ? mfPhase : mfProgress; }
  float FinishWeight() override { return mnPathMode == 1 ? mfModeOneWeight : mfWeight; }

 private:
  ~cChoreoPathEntry() override = default;
  float PathLength() { return mpPath ? mpPath->Length() : 0.0f; }
  // The locomotion node the queue's locomotion controller made for this
  // entry (no reference), or null.
  cILocomotionNode* LocomotionNode();

  cJQRefPtr<cIPath> mpPath;
  cJQRefPtr<cIJQUnknown> mpFirstReference;
  cJQRefPtr<cIJQUnknown> mpSecondReference;
  cJQRefPtr<cIBlendEnvelope> mpTimeMap;
  float mfStartHeading = 0.0f;
  float mfEndHeading = 0.0f;
  float mfFacing = 0.0f;
  sint32 mnPathMode = 0;
  float mfRate = 0.0f;
  float mfRateAbs = 0.0f;
  float mfEntrySpeed = -1.0f;
  float mfPhase = 0.0f;
  float mfModeOneWeight = 0.0f;
  sint32 mnFixedRemaining = kTimeMax;
  float mfExitSpeed = -1.0f;
  float mfExitPhase = 0.5f;
  float mGaitWeights[20] = {1.0f};
  cVector3 mPosition;
  float mfHeading = 0.0f;
  float mfFinalHeading = 0.0f;
};

cIJQUnknown* NewChoreoClipEntry();
cIJQUnknown* NewChoreoPathEntry();
cIJQUnknown* NewChoreoLookAtEntry();

// x + 0.5 truncated, held inside [-kTimeMax, kTimeMax].
sint32 RoundTicks(double x);
// value wrapped into [0, length] by whole lengths (length > 0), by no more
// than maxPasses of them (a value still outside is then left outside);
// returns the number of lengths added or taken off.
double WrapIntoLength(float& value, float length, double maxPasses = HUGE_VAL);
// The wraps a loop count leaves: endless for -1, else one fewer than the
// passes still to play.
double LoopWrapsLeft(sint32 loopCount);
