#pragma once
// The editable animation: a scene-graph resource ("_anim" names, type
// 0xFB00791D) holding the clip's scalar properties, an optional event channel
// and an ordered list of animation targets. A target names one thing the
// animation moves (a bone, a morph set) and holds the shared channels that
// drive it and the IK chains that belong to it. Held objects keep a plain
// link to their holder while held, through which they find their resource.
#include <string>
#include <vector>

#include "anim/data/EventChannel.h"
#include "anim/data/IKChain.h"
#include "anim/data/SharedChannel.h"
#include "anim/runtime/AnimClip.h"
#include "anim/runtime/AnimSystem.h"

constexpr uint32 kTypeAnimResource = 0xFB00791D;
constexpr uint32 kClsidAnimTarget = 0xA9DE45BA;
constexpr uint32 kIIDAnimTarget = 0xA9DE45AE;
constexpr uint32 kAnimResourceCacheSize = 50;

class cIAnimTarget : public cAnimSerializable {
 public:
  virtual const char* GetName() const = 0;
  virtual void SetName(const char* name) = 0;
  virtual uint32 GetKind() const = 0;
  virtual void SetKind(uint32 kind) = 0;
  // Kinds 1 to 6 drive bones; kind 7 drives morph weights.
  virtual bool IsBoneTarget() const = 0;
  // The holding resource (no reference); null while unheld.
  virtual void SetOwner(cIJQPersistObject* owner) = 0;
  virtual cIJQPersistObject* GetOwner() const = 0;

  // The getters add no reference and expect an index below the count.
  virtual uint32 GetSharedChannelCount() const = 0;
  virtual cISharedChannel* GetSharedChannel(uint32 index) const = 0;
  // Appends with a reference and makes the target the channel's owner.
  virtual void AddSharedChannel(cISharedChannel* channel) = 0;
  // Clears the channel's owner, drops it and releases it.
  virtual void RemoveSharedChannel(uint32 index) = 0;
  virtual sint32 FindSharedChannel(const cISharedChannel* channel) const = 0;
  // The first channel of the attribute whose name equals `name` without
  // regard to case; null when none.
  virtual cISharedChannel* FindSharedChannelByName(const char* name, uint32 attributeId) const = 0;
  virtual cISharedChannel* FindSharedChannelByIds(uint32 nameHash, uint32 attributeId) const = 0;

  virtual uint32 GetIKChainCount() const = 0;
  virtual cIIKChain* GetIKChain(uint32 index) const = 0;
  virtual void AddIKChain(cIIKChain* chain) = 0;
  virtual void RemoveIKChain(uint32 index) = 0;
  virtual sint32 FindIKChain(const cIIKChain* chain) const = 0;
  // Chain name without regard to case.
  virtual cIIKChain* FindIKChainByName(const char* name) const = 0;
  // The chain name's hash.
  virtual cIIKChain* FindIKChainById(uint32 hash) const = 0;

  // False when any chain claims channel i (its name hash and attribute).
  virtual bool IsChannelFreeOfChains(uint32 index) const = 0;
  // True when any chain uses channel i as an unreferenced controller.
  virtual bool IsChannelUsedByChains(uint32 index) const = 0;
  virtual bool IsUsedByChains(uint32 referenceKind) const = 0;

 protected:
  ~cIAnimTarget() override = default;
};

class cIAnimResource : public cIJQUnknown {
 public:
  virtual const char* GetName() const = 0;
  virtual void SetName(const char* name) = 0;
  virtual const char* GetSecondName() const = 0;
  virtual void SetSecondName(const char* name) = 0;
  // Milliseconds.
  virtual float32 GetDuration() const = 0;
  virtual void SetDuration(float32 v) = 0;
  virtual float32 GetValue2() const = 0;
  virtual void SetValue2(float32 v) = 0;
  virtual uint32 GetMode() const = 0;
  virtual void SetMode(uint32 v) = 0;
  virtual float32 GetValue3() const = 0;
  virtual void SetValue3(float32 v) = 0;
  virtual float32 GetPhase() const = 0;
  virtual void SetPhase(float32 v) = 0;
  virtual float32 GetValue5() const = 0;
  virtual void SetValue5(float32 v) = 0;
  virtual float32 GetValue6() const = 0;
  virtual void SetValue6(float32 v) = 0;
  // Radians.
  virtual float32 GetDirectionAngle() const = 0;
  virtual void SetDirectionAngle(float32 v) = 0;
  virtual float32 GetValue8() const = 0;
  virtual void SetValue8(float32 v) = 0;
  virtual float32 GetValue9() const = 0;
  virtual void SetValue9(float32 v) = 0;
  virtual float32 GetValue10() const = 0;
  virtual void SetValue10(float32 v) = 0;
  virtual uint32 GetWord2() const = 0;
  virtual void SetWord2(uint32 v) = 0;
  virtual bool GetFlag1() const = 0;
  virtual void SetFlag1(bool v) = 0;
  virtual bool GetFlag2() const = 0;
  virtual void SetFlag2(bool v) = 0;

  virtual uint32 GetTargetCount() const = 0;
  // No reference added; the index must be below the count.
  virtual cIAnimTarget* GetTarget(uint32 index) const = 0;
  // Appends with a reference and makes the resource the target's owner.
  virtual void AddTarget(cIAnimTarget* target) = 0;
  // Clears the target's owner, drops it and releases it.
  virtual void RemoveTarget(uint32 index) = 0;
  virtual cIAnimTarget* FindTargetByKind(uint32 kind, uint32 start) const = 0;
  virtual cIAnimTarget* FindNextBoneTarget(uint32 start) const = 0;
  virtual uint32 CountTargetsOfKind(uint32 kind) const = 0;
  virtual uint32 CountBoneTargets() const = 0;
  virtual bool AnyTargetUsedByChains(uint32 referenceKind) const = 0;
  virtual sint32 FindTarget(const cIAnimTarget* target) const = 0;
  // Drops the old channel's link to this resource, holds the new one and
  // links it.
  virtual void SetEventChannel(cIEventChannel* channel) = 0;
  // No reference added.
  virtual cIEventChannel* GetEventChannel() const = 0;
  // The phase, or the phase half a cycle on, for playing on one side.
  virtual float32 GetPhaseForSide(bool flip) const = 0;
  // Once: removes the channels of the optional body and face parts.
  virtual void StripOptionalChannels() = 0;
  virtual const char* GetTypeSuffix() const = 0;

 protected:
  ~cIAnimResource() = default;
};

// Whether a channel of that attribute and name may be left out: morph
// weights of the face list, bone translations and orientations of the body
// list (names without regard to case).
bool IsOptionalChannel(uint32 attributeId, const char* name);

// The half-cycle side choice of GetPhaseForSide, in 32-bit floats.
float32 AnimPhaseForSide(float32 phase, float32 directionAngle, bool flip);

// Whether the resource's first target has a translation channel for the
// bone of that name hash (false without targets).
bool AnimFirstTargetTranslatesBone(const cIAnimResource* resource, uint32 boneHash);

// The clip face both resource classes give the queue entries: the duration
// is the clip's length and one cycle.
template <class tResource>
class cAnimClipFace : public cIAnimClip {
 public:
  float GetClipDuration() override { return Self()->GetDuration(); }
  float GetClipCycleDuration() override { return Self()->GetDuration(); }
  bool FirstTargetTranslatesBone(uint32 boneHash) override { return AnimFirstTargetTranslatesBone(Self(), boneHash); }

 protected:
  ~cAnimClipFace() = default;

 private:
  const cIAnimResource* Self() { return static_cast<const cIAnimResource*>(static_cast<tResource*>(this)); }
};

class cAnimTarget final : public cIAnimTarget {
 public:
  static constexpr uint32 kVersion = 3;

  cClassDescriptor GetClassDescriptor() const override { return {"cAnimTarget", kClsidAnimTarget, kVersion}; }
  uint32 GetInterfaceId() const override { return kIIDAnimTarget; }
  // Counts beyond the bytes left fail; references that read back null are
  // skipped. Nothing changes unless the whole record reads.
  bool Read(cAnimReader& in) override;
  bool Write(cAnimWriter& out) override;

  const char* GetName() const override { return mName.c_str(); }
  void SetName(const char* name) override { mName = name ? name : ""; }
  uint32 GetKind() const override { return mnKind; }
  void SetKind(uint32 kind) override { mnKind = kind; }
  bool IsBoneTarget() const override { return mnKind >= 1 && mnKind <= 6; }
  void SetOwner(cIJQPersistObject* owner) override { SetHolder(owner); }
  cIJQPersistObject* GetOwner() const override { return GetHolder(); }

  uint32 GetSharedChannelCount() const override { return uint32(mChannels.size()); }
  cISharedChannel* GetSharedChannel(uint32 index) const override { return mChannels[index]; }
  void AddSharedChannel(cISharedChannel* channel) override;
  void RemoveSharedChannel(uint32 index) override;
  sint32 FindSharedChannel(const cISharedChannel* channel) const override;
  cISharedChannel* FindSharedChannelByName(const char* name, uint32 attributeId) const override;
  cISharedChannel* FindSharedChannelByIds(uint32 nameHash, uint32 attributeId) const override;

  uint32 GetIKChainCount() const override { return uint32(mChains.size()); }
  cIIKChain* GetIKChain(uint32 index) const override { return mChains[index]; }
  void AddIKChain(cIIKChain* chain) override;
  void RemoveIKChain(uint32 index) override;
  sint32 FindIKChain(const cIIKChain* chain) const override;
  cIIKChain* FindIKChainByName(const char* name) const override;
  cIIKChain* FindIKChainById(uint32 hash) const override;

  bool IsChannelFreeOfChains(uint32 index) const override;
  bool IsChannelUsedByChains(uint32 index) const override;
  bool IsUsedByChains(uint32 referenceKind) const override;

 private:
  // Clears its own owner link and those of the channels and chains it
  // still holds.
  ~cAnimTarget() override;
  void Clear();

  std::string mName;
  uint32 mnKind = 0;
  std::vector<cISharedChannel*> mChannels;
  std::vector<cIIKChain*> mChains;
};

class cAnimResource final : public cAnimResourceBase,
                            public cIAnimResource,
                            public cIAnimCacheEntry,
                            public cAnimClipFace<cAnimResource> {
 public:
  static constexpr uint32 kVersion = 28;

  cAnimResource() = default;

  // kIIDAnimResource gives the resource's own interface; every other id
  // goes to the resource layer.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cAnimResourceBase::AddRef(); }
  uint32 Release() override { return cAnimResourceBase::Release(); }

  cClassDescriptor GetClassDescriptor() const override { return {"cAnimResource", kTypeAnimResource, kVersion}; }
  const char* GetNameSuffix() const override { return "_anim"; }
  const char* GetTypeCode() const override { return "5an"; }
  using cAnimResourceBase::Read;
  using cAnimResourceBase::Write;
  // Versions 1 to 28: value 5 from 27, value 6 from 28, a mode of 2 below 26
  // reads as 11. A later version, counts beyond the bytes left or a record
  // that ends early fail and change nothing; references that read back null
  // are skipped.
  bool Read(cAnimReader& in) override;
  bool Write(cAnimWriter& out) override;

  const char* GetName() const override { return mName.c_str(); }
  void SetName(const char* name) override { mName = name ? name : ""; }
  const char* GetSecondName() const override { return mSecondName.c_str(); }
  void SetSecondName(const char* name) override { mSecondName = name ? name : ""; }
  float32 GetDuration() const override { return mfDuration; }
  void SetDuration(float32 v) override { mfDuration = v; }
  float32 GetValue2() const override { return mfValue2; }
  void SetValue2(float32 v) override { mfValue2 = v; }
  uint32 GetMode() const override { return mnMode; }
  void SetMode(uint32 v) override { mnMode = v; }
  float32 GetValue3() const override { return mfValue3; }
  void SetValue3(float32 v) override { mfValue3 = v; }
  float32 GetPhase() const override { return mfPhase; }
  void SetPhase(float32 v) override { mfPhase = v; }
  float32 GetValue5() const override { return mfValue5; }
  void SetValue5(float32 v) override { mfValue5 = v; }
  float32 GetValue6() const override { return mfValue6; }
  void SetValue6(float32 v) override { mfValue6 = v; }
  float32 GetDirectionAngle() const override { return mfDirection; }
  void SetDirectionAngle(float32 v) override { mfDirection = v; }
  float32 GetValue8() const override { return mfValue8; }
  void SetValue8(float32 v) override { mfValue8 = v; }
  float32 GetValue9() const override { return mfValue9; }
  void SetValue9(float32 v) override { mfValue9 = v; }
  float32 GetValue10() const override { return mfValue10; }
  void SetValue10(float32 v) override { mfValue10 = v; }
  uint32 GetWord2() const override { return mnWord2; }
  void SetWord2(uint32 v) override { mnWord2 = v; }
  bool GetFlag1() const override { return mbFlag1; }
  void SetFlag1(bool v) override { mbFlag1 = v; }
  bool GetFlag2() const override { return mbFlag2; }
  void SetFlag2(bool v) override { mbFlag2 = v; }

  uint32 GetTargetCount() const override { return uint32(mTargets.size()); }
  cIAnimTarget* GetTarget(uint32 index) const override { return mTargets[index]; }
  void AddTarget(cIAnimTarget* target) override;
  void RemoveTarget(uint32 index) override;
  cIAnimTarget* FindTargetByKind(uint32 kind, uint32 start) const override;
  cIAnimTarget* FindNextBoneTarget(uint32 start) const override;
  uint32 CountTargetsOfKind(uint32 kind) const override;
  uint32 CountBoneTargets() const override;
  bool AnyTargetUsedByChains(uint32 referenceKind) const override;
  sint32 FindTarget(const cIAnimTarget* target) const override;
  void SetEventChannel(cIEventChannel* channel) override;
  cIEventChannel* GetEventChannel() const override { return mpEventChannel; }
  float32 GetPhaseForSide(bool flip) const override { return AnimPhaseForSide(mfPhase, mfDirection, flip); }
  void StripOptionalChannels() override;
  const char* GetTypeSuffix() const override { return "_anim"; }

  // Cache entry: the key's instance and instance-high words, size 50.
  sAnimKey GetCacheKey() override;
  uint32 GetCacheSize() override { return kAnimResourceCacheSize; }
  const char* GetCacheName() override { return GetResourceName(); }
  bool IsInCache() override { return mCache.IsInCache(); }
  bool IsPinned() override { return mCache.IsPinned(); }
  bool IsInAnyCacheList() override { return mCache.IsInAnyList(); }
  void SetCacheState(bool inList, bool pinned) override { mCache.SetState(inList, pinned); }
  void SetCacheNext(cIAnimCacheEntry* next) override { mCache.SetNext(next); }
  cIAnimCacheEntry* GetCacheNext() override { return mCache.GetNext(); }
  void SetCachePrev(cIAnimCacheEntry* prev) override { mCache.SetPrev(prev); }
  cIAnimCacheEntry* GetCachePrev() override { return mCache.GetPrev(); }

  bool IsStripPending() const { return mbStripPending; }

 private:
  // Clears the owner links of the event channel and targets it still holds.
  ~cAnimResource() override;
  void ClearTargets();

  std::string mName, mSecondName;
  float32 mfDuration = 0.0f, mfValue2 = 0.0f;
  uint32 mnMode = 0;
  float32 mfValue3 = 0.0f, mfPhase = 0.0f, mfValue5 = 0.0f, mfValue6 = 0.0f, mfDirection = 0.0f, mfValue8 = 0.0f;
  float32 mfValue9 = 1.0f, mfValue10 = -1.0f;
  uint32 mnWord2 = 0;
  bool mbFlag1 = false, mbFlag2 = false;
  cIEventChannel* mpEventChannel = nullptr;
  std::vector<cIAnimTarget*> mTargets;
  bool mbStripPending = true;
  cAnimCacheLinks mCache;
};

cIJQUnknown* NewAnimTarget();
cIJQUnknown* NewAnimResource();
