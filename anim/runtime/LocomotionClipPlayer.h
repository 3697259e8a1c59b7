#pragma once
// One stretch of a walk along a path: the player makes up to two clip
// entries (a main clip and an optional second clip for the other end of the
// speed range), weighs them by its fade-in and fade-out and by the current
// speed, keeps their phase in step with the distance travelled and reports
// back to the path entry. The locomotion node makes one player per stretch,
// fills its settings, links consecutive players into chains and updates them
// every pass. Players come from a pool of fixed-size blocks.
#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/LocomotionClipSet.h"
#include "framework/core/JQFixedBlockPool.h"
#include "framework/core/JQUnknown.h"

constexpr uint32 kClsidLocomotionClipPlayer = 0xAAC27E64;
constexpr uint32 kIIDLocomotionClipPlayer = 0xAAC27E5D;

class cLocomotionClipPlayer;

// What makes a player's clip entries: the speed source, the path entry, the
// blend, the two entry values, the weight, the first flag, the rate and the
// entry value; *out gets the entry with a reference. Without a source the
// player makes them itself (CreateEntries).
class cILocomotionEntrySource {
 public:
  virtual bool CreateLocomotionEntry(cIChoreoEntry** out, cLocomotionClipPlayer* player, cIJQUnknown* clip,
                                     cIChoreoEntry* pathEntry, float blend, float value1, float value2, float weight,
                                     bool flag, float rate, float entryValue, sint32 now) = 0;

 protected:
  ~cILocomotionEntrySource() = default;
};

class cLocomotionClipPlayer final : public cIJQUnknown {
  // Refilled in batches, never handed back to the system.
  JQ_FIXED_BLOCK_POOL(cLocomotionClipPlayer, 64)
 public:
  cLocomotionClipPlayer() = default;
  cLocomotionClipPlayer(const cLocomotionClipPlayer&) = delete;
  cLocomotionClipPlayer& operator=(const cLocomotionClipPlayer&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // True when this player ends the walk: the chain's head has its second
  // flag set, no player follows, and the path entry is finished or the
  // fade-out has passed its middle.
  virtual bool Update(sint32 tick, cILocomotionSpeedSource* speedSource, cIChoreoEntry* pathEntry);
  // Shifts the end time unless it is unset.
  virtual void ShiftTime(sint32 delta);
  // Releases the entries and the links.
  virtual void Stop();

  virtual void SetMainClip(cIJQUnknown* clip) { mpMainClip = clip; }
  virtual void SetSecondClip(cIJQUnknown* clip) { mpSecondClip = clip; }
  virtual void SetFadeWindow(float width) { mfFadeWindow = width; }
  virtual void SetStart(float progress) { mfStart = progress; }
  virtual void SetEnd(float progress) { mfEnd = progress; }
  virtual void SetEntryValue1(float value) { mfEntryValue1 = value; }
  virtual void SetEntryValue2(float value) { mfEntryValue2 = value; }
  // How many cycles the stretch plays (the locomotion node's count; the
  // entries themselves loop by their clip's kind, since the player keeps
  // their phase from the distance travelled).
  virtual void SetLoopCount(sint32 count) { mnLoopCount = count; }
  virtual void SetEntrySource(cILocomotionEntrySource* source) { mpEntrySource = source; }
  virtual void SetFloat1(float value) { mfFloat1 = value; }
  virtual void SetFloat2(float value) { mfFloat2 = value; }
  virtual void SetWeightScale(float scale) { mfWeightScale = scale; }
  virtual void SetSpeedAtStart(float speed) { mfSpeedAtStart = speed; }
  virtual void SetSpeedAtEnd(float speed) { mfSpeedAtEnd = speed; }
  virtual void SetRampStart(float progress) { mfRampStart = progress; }
  virtual void SetPhaseOrigin1(float progress) { mfPhaseOrigin1 = progress; }
  virtual void SetPhaseOrigin2(float progress) { mfPhaseOrigin2 = progress; }
  virtual void SetFlag1(bool flag) { mbFlag1 = flag; }
  virtual void SetFlag2(bool flag) { mbFlag2 = flag; }
  virtual void SetRampLength(float length) { mfRampLength = length; }
  virtual void SetRampSpeed1(float speed) { mfRampSpeed1 = speed; }
  virtual void SetRampSpeed2(float speed) { mfRampSpeed2 = speed; }
  virtual void SetRampTime(float time) { mfRampTime = time; }
  virtual void SetEntryValue(float value) { mfEntryValue = value; }
  virtual void SetMainEntry(cIChoreoEntry* entry) { mpMainEntry = entry; }
  virtual void SetSecondEntry(cIChoreoEntry* entry) { mpSecondEntry = entry; }
  virtual void SetFadePartner(cLocomotionClipPlayer* partner) { mpFadePartner = partner; }
  // The next player's previous player becomes this one.
  virtual void SetNextPlayer(cLocomotionClipPlayer* next);
  virtual void SetPreviousPlayer(cLocomotionClipPlayer* previous) { mpPrevious = previous; }

  virtual cLocomotionClipPlayer* GetNextPlayer() const { return mpNext.get(); }
  virtual cLocomotionClipPlayer* GetPreviousPlayer() const { return mpPrevious; }
  // The chain's head: the previous player's answer, else this player.
  virtual cLocomotionClipPlayer* GetFirstPlayer();
  virtual cIJQUnknown* GetMainClip() const { return mpMainClip.get(); }
  virtual cIJQUnknown* GetSecondClip() const { return mpSecondClip.get(); }
  virtual float GetFadeWindow() const { return mfFadeWindow; }
  virtual float GetStart() const { return mfStart; }
  virtual float GetEnd() const { return mfEnd; }
  virtual float GetEntryValue1() const { return mfEntryValue1; }
  virtual float GetEntryValue2() const { return mfEntryValue2; }
  virtual sint32 GetLoopCount() const { return mnLoopCount; }
  virtual cILocomotionEntrySource* GetEntrySource() const { return mpEntrySource; }
  virtual float GetFloat1() const { return mfFloat1; }
  virtual float GetFloat2() const { return mfFloat2; }
  virtual float GetWeightScale() const { return mfWeightScale; }
  virtual float GetFadeIn() const { return mfFadeIn; }
  virtual float GetFadeOut() const { return mfFadeOut; }
  virtual float GetSpeedAtStart() const { return mfSpeedAtStart; }
  virtual float GetSpeedAtEnd() const { return mfSpeedAtEnd; }
  virtual float GetRampStart() const { return mfRampStart; }
  virtual float GetPhaseOrigin1() const { return mfPhaseOrigin1; }
  virtual float GetPhaseOrigin2() const { return mfPhaseOrigin2; }
  virtual bool GetFlag1() const { return mbFlag1; }
  virtual cLocomotionClipPlayer* GetFadePartner() const { return mpFadePartner.get(); }
  virtual bool GetFlag2() const { return mbFlag2; }
  virtual float GetEntryValue() const { return mfEntryValue; }
  virtual float GetRampLength() const { return mfRampLength; }
  virtual float GetRampSpeed1() const { return mfRampSpeed1; }
  virtual float GetRampSpeed2() const { return mfRampSpeed2; }
  virtual float GetRampTime() const { return mfRampTime; }
  virtual cIChoreoEntry* GetMainEntry() const { return mpMainEntry.get(); }
  virtual cIChoreoEntry* GetSecondEntry() const { return mpSecondEntry.get(); }

  // Makes one clip entry through CreateClipEntry on the path entry's queue,
  // with an identity offset; the default entry source.
  bool CreateEntries(cIChoreoEntry** out, cIJQUnknown* clip, cIChoreoEntry* pathEntry, float value1, float value2,
                     float weight, bool flag, float rate, float entryValue, sint32 now);

  sint32 GetEndTime() const { return mnEndTime; }
  // The blend between the clips of the last Update (1: the main clip alone).
  float GetBlend() const { return mfBlend; }

 private:
  ~cLocomotionClipPlayer();
  // The ramp's time fraction at progress v.
  float RampFraction(float v) const;
  bool MakeEntry(cJQRefPtr<cIChoreoEntry>& out, cIJQUnknown* clip, cIChoreoEntry* pathEntry, float weight,
                 float rate, float entryValue, sint32 now);

  uint32 mnRefCount = 0;
  cJQRefPtr<cIJQUnknown> mpMainClip, mpSecondClip;
  float mfFadeWindow = 0.0f;
  float mfStart = 0.0f, mfEnd = 0.0f;
  float mfEntryValue1 = 0.0f, mfEntryValue2 = 0.0f;
  sint32 mnLoopCount = 1;
  cILocomotionEntrySource* mpEntrySource = nullptr;
  float mfFloat1 = 0.0f, mfFloat2 = 0.0f;
  float mfWeightScale = 1.0f;
  float mfSpeedAtStart = 0.0f, mfSpeedAtEnd = 0.0f;
  float mfRampStart = 0.0f;
  float mfPhaseOrigin1 = 0.0f, mfPhaseOrigin2 = 0.0f;
  bool mbFlag1 = false, mbFlag2 = false;
  float mfRampLength = 0.0f, mfRampSpeed1 = 0.0f, mfRampSpeed2 = 0.0f, mfRampTime = 0.0f;
  float mfEntryValue = 0.0f;
  cJQRefPtr<cIChoreoEntry> mpMainEntry, mpSecondEntry;
  cJQRefPtr<cLocomotionClipPlayer> mpFadePartner;
  cJQRefPtr<cLocomotionClipPlayer> mpNext;
  cLocomotionClipPlayer* mpPrevious = nullptr;
  sint32 mnEndTime = kTimeMax;
  float mfFadeIn = 0.0f, mfFadeOut = 0.0f;
  float mfBlend = 1.0f;
};

cIJQUnknown* NewLocomotionClipPlayer();
