#pragma once
// The catalogue of movement clips the locomotion node chooses from: walk and
// run cycles over a range of speeds, turns by fixed angles, starts and
// stops. Each entry is an animation resource (its mode is the clip kind, its
// value 8 the speed, its direction angle the turn angle) with a float of the
// caller's. Entries stay sorted by kind and, within a kind, by speed.
#include <vector>

#include "framework/core/JQUnknown.h"

class cIAnimResource;

constexpr uint32 kClsidLocomotionClipSet = 0xCB05B68B;
constexpr uint32 kIIDLocomotionClipSet = 0xCB05B683;
// The number of gaits (cycle kinds 11 to 30).
constexpr sint32 kLocomotionGaits = 20;
// FindSpeedRange's answer when the kind has no clip.
constexpr float kLocomotionNoSpeed = 3.4028235e38f;

// What the clip set's owner and the clip players' speed source answer: the
// speed the character moves at now, in path units per tick.
class cILocomotionSpeedSource {
 public:
  virtual float GetLocomotionSpeed() = 0;

 protected:
  ~cILocomotionSpeedSource() = default;
};

class cLocomotionClipSet final : public cIJQUnknown {
 public:
  cLocomotionClipSet() = default;
  cLocomotionClipSet(const cLocomotionClipSet&) = delete;
  cLocomotionClipSet& operator=(const cLocomotionClipSet&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  // Not held.
  virtual void SetOwner(cILocomotionSpeedSource* owner) { mpOwner = owner; }
  // Held by reference; false for an object that is no animation resource.
  virtual bool AddClip(cIJQUnknown* clip, float value);
  virtual void RemoveClip(sint32 index);
  virtual void RemoveAllClips();
  virtual cILocomotionSpeedSource* GetOwner() const { return mpOwner; }
  // No reference added; null outside the list.
  virtual cIJQUnknown* GetClip(sint32 index) const;
  virtual float GetValue(sint32 index) const;
  // The next entry of the kind after `index`, or the previous one before it
  // (the start clamped to the last entry); -1 when none.
  virtual sint32 NextOfKind(uint32 kind, sint32 index) const;
  virtual sint32 PreviousOfKind(uint32 kind, sint32 index) const;
  // The entry of the kind turning by the wanted angle rounded to 45-degree
  // steps at the phase, played as it is or mirrored; -1 when none.
  virtual sint32 FindTurnClip(uint32 kind, float wantedTurn, float phase, float* turn, sint32* mirrored,
                              sint32 startIndex) const;
  // The speed of the two entries of the kind around `speed`, limited to
  // their range.
  virtual float FindSpeedRange(uint32 kind, float speed, sint32* lower, sint32* upper) const;
  virtual float AverageTopSpeed(const float weights[kLocomotionGaits]) const;
  virtual sint32 IndexOfClip(const cIJQUnknown* clip) const;
  virtual sint32 ClipCount() const { return sint32(mEntries.size()); }
  // The top kind-11 speed, or 1.75 x 0.001 when none.
  virtual float TopCycleSpeed() const;
  // The top speed of straight starts and stops, or 0.65 of the owner's
  // speed when none (0 without an owner).
  virtual float TopTurnSpeed() const;
  virtual bool HasTurnClips() const;

  // The clip properties the set reads.
  static uint32 ClipKind(cIJQUnknown* clip);
  static float ClipSpeed(cIJQUnknown* clip);
  static float ClipTurn(cIJQUnknown* clip);
  static float ClipPhase(cIJQUnknown* clip);

 private:
  ~cLocomotionClipSet();

  struct sEntry {
    cIJQUnknown* clip;  // one reference held
    cIAnimResource* resource;  // the clip's resource face (not held separately)
    uint32 kind;
    float speed, turn, phase;
    float value;
  };

  uint32 mnRefCount = 0;
  cILocomotionSpeedSource* mpOwner = nullptr;
  std::vector<sEntry> mEntries;
  float mfTopTurnSpeed = 0.0f;
  float mfTopCycleSpeed = 0.0f;
  mutable bool mbTurnCacheDirty = true;
  mutable bool mbHasTurnClips = false;
};

cIJQUnknown* NewLocomotionClipSet();
