/*
 * Keeps a list of movement clips sorted by kind and then speed, and answers searches over it by
 * kind, turn, phase and speed. AddClip copies a clip's properties into the entry, so later
 * searches read the copies and not the resource. That order lets a walk over one kind run from
 * slowest to fastest, which the speed-range and top-speed searches depend on. Adding and removing
 * also keep two top speeds current and mark the turn-clip answer for recomputing. Entries are
 * addressed by index, so an index holds only until the list next changes.
 */
#include "anim/runtime/LocomotionClipSet.h"

#include <cmath>

#include "anim/data/AnimResource.h"
#include "persist/JQPersistResource.h"

namespace {

constexpr float kTurnPi = 3.14159265358979f;
constexpr float kDegree = kTurnPi / 180.0f;
constexpr float kTurnMatch = 0.01f;
constexpr float kTurnWindowTop = 2.984513f;

cIAnimResource* ResourceOf(cIJQUnknown* clip) {
  cIAnimResource* resource = JQQuery<cIAnimResource>(clip, kIIDAnimResource);
  // The query's reference is given back at once, so the returned pointer lasts no longer than the
  // caller's own hold on the clip.
  if (resource) resource->Release();  // the set holds the clip itself
  return resource;
}

bool IsStartOrStop(uint32 kind) { return kind == 6 || kind == 7; }

}  // namespace

uint32 cLocomotionClipSet::ClipKind(cIJQUnknown* clip) {
  cIAnimResource* r = ResourceOf(clip);
  return r ? r->GetMode() : 0;
}
float cLocomotionClipSet::ClipSpeed(cIJQUnknown* clip) {
  cIAnimResource* r = ResourceOf(clip);
  return r ? r->GetValue8() : 0.0f;
}
float cLocomotionClipSet::ClipTurn(cIJQUnknown* clip) {
  cIAnimResource* r = ResourceOf(clip);
  return r ? r->GetDirectionAngle() : 0.0f;
}
float cLocomotionClipSet::ClipPhase(cIJQUnknown* clip) {
  cIAnimResource* r = ResourceOf(clip);
  return r ? r->GetPhase() : 0.0f;
}

bool cLocomotionClipSet::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != 1 && iid != kIIDLocomotionClipSet) return false;
  *out = this;
  AddRef();
  return true;
}

uint32 cLocomotionClipSet::Release() {
  // The count starts at 0 and the first holder has to call AddRef. The object is deleted when
  // Release finds a count of 1 or 0.
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

cLocomotionClipSet::~cLocomotionClipSet() { RemoveAllClips(); }

bool cLocomotionClipSet::AddClip(cIJQUnknown* clip, float value) {
  cIAnimResource* resource = ResourceOf(clip);
  if (!resource) return false;
  sEntry e{clip, resource, resource->GetMode(), resource->GetValue8(), resource->GetDirectionAngle(),
           resource->GetPhase(), value};
  // Finds the first entry of a higher kind, or of the same kind and a greater speed. Equal speeds
  // therefore keep the order in which they were added: a second clip of speed 2 goes behind the
  // first.
  size_t at = 0;
  while (at < mEntries.size() && !(mEntries[at].kind > e.kind || (mEntries[at].kind == e.kind && mEntries[at].speed > e.speed)))
    ++at;
  clip->AddRef();
  mEntries.insert(mEntries.begin() + std::ptrdiff_t(at), e);
  // A start or stop that turns is left out of this top speed, which covers straight transitions
  // alone.
  if (IsStartOrStop(e.kind) && e.turn == 0.0f && e.speed > mfTopTurnSpeed) mfTopTurnSpeed = e.speed;
  if (e.kind == 11 && e.speed > mfTopCycleSpeed) mfTopCycleSpeed = e.speed;
  mbTurnCacheDirty = true;
  return true;
}

void cLocomotionClipSet::RemoveClip(sint32 index) {
  if (index < 0 || index >= ClipCount()) return;
  cIJQUnknown* clip = mEntries[size_t(index)].clip;
  mEntries.erase(mEntries.begin() + index);
  // The maxima are those of the clips still in the set: a removed clip's
  // speed must not outlive it (a set emptied and refilled with slower clips
  // would plan with the old speeds).
  mfTopTurnSpeed = 0.0f;
  mfTopCycleSpeed = 0.0f;
  for (const sEntry& e : mEntries) {
    if (IsStartOrStop(e.kind) && e.turn == 0.0f && e.speed > mfTopTurnSpeed) mfTopTurnSpeed = e.speed;
    if (e.kind == 11 && e.speed > mfTopCycleSpeed) mfTopCycleSpeed = e.speed;
  }
  mbTurnCacheDirty = true;
  // Released last, since this may be the clip's final reference. By now the entry is gone and both
  // top speeds have been recomputed from what remains.
  clip->Release();
}

void cLocomotionClipSet::RemoveAllClips() {
  while (!mEntries.empty()) RemoveClip(ClipCount() - 1);
}

cIJQUnknown* cLocomotionClipSet::GetClip(sint32 index) const {
  return index < 0 || index >= ClipCount() ? nullptr : mEntries[size_t(index)].clip;
}

float cLocomotionClipSet::GetValue(sint32 index) const {
  return index < 0 || index >= ClipCount() ? 0.0f : mEntries[size_t(index)].value;
}

sint32 cLocomotionClipSet::NextOfKind(uint32 kind, sint32 index) const {
  // An index of -1 starts at the first entry, which gives the slowest clip of the kind. Passing a
  // result back in gives the next faster or equal one.
  for (sint32 i = std::max(index + 1, sint32(0)); i < ClipCount(); ++i)
    if (mEntries[size_t(i)].kind == kind) return i;
  return -1;
}

sint32 cLocomotionClipSet::PreviousOfKind(uint32 kind, sint32 index) const {
  // Passing ClipCount() gives the fastest clip of the kind.
  for (sint32 i = std::min(index, ClipCount()) - 1; i >= 0; --i)
    if (mEntries[size_t(i)].kind == kind) return i;
  return -1;
}

// Turns a wanted angle into whole 45-degree steps and looks for a clip with that turn and phase.
// *turn is written even when nothing matches. Passing an earlier result as startIndex continues
// the search behind it.
sint32 cLocomotionClipSet::FindTurnClip(uint32 kind, float wanted, float phase, float* turn, sint32* mirrored,
                                        sint32 startIndex) const {
  // Into [-pi, 2.984513]: by remainder, so that a huge or infinite angle
  // cannot keep the loop going.
  if (!std::isfinite(wanted)) wanted = 0.0f;
  const float twoPi = 2.0f * kTurnPi;
  // The same as adding 2 pi while below -pi, then taking 2 pi away while
  // above the upper end.
  if (wanted < -kTurnPi) {
    const float r = std::fmod(wanted + kTurnPi, twoPi);  // (-2 pi, 0]
    wanted = (r < 0.0f ? r + twoPi : r) - kTurnPi;
  }
  if (wanted > kTurnWindowTop) {
    const float r = std::fmod(wanted - kTurnWindowTop, twoPi);  // [0, 2 pi)
    // The window is narrower than a full turn, so an angle just above its top lands just below
    // -pi: 172 degrees becomes -188, which the steps below turn into -180.
    wanted = r == 0.0f ? kTurnWindowTop : kTurnWindowTop + r - twoPi;
  }
  sint32 steps = 0;
  // The remainder may reach 40 degrees either way, so the switch comes before the halfway point on
  // the next step: 40 gives 0, 41 gives 45, 85 gives 45 and 86 gives 90.
  while (wanted < -40.0f * kDegree) {
    wanted += 45.0f * kDegree;
    --steps;
  }
  while (wanted > 40.0f * kDegree) {
    wanted -= 45.0f * kDegree;
    ++steps;
  }
  const float t = float(steps) * 45.0f * kDegree;
  if (turn) *turn = t;
  const float f = phase - std::floor(phase);
  for (sint32 i = std::max(startIndex + 1, sint32(0)); i < ClipCount(); ++i) {
    const sEntry& e = mEntries[size_t(i)];
    if (e.kind != kind) continue;
    float d = std::fabs(f - e.phase);
    if (d <= kTurnMatch && std::fabs(t - e.turn) <= kTurnMatch) {
      if (mirrored) *mirrored = 0;
      return i;
    }
    // A mirrored start or stop matches half a cycle away: wanted phase 0 and clip phase 0.5 differ
    // by 0.5, which becomes 0 here. Other kinds must match in phase as they are.
    if (IsStartOrStop(kind)) d = std::fabs(d - 0.5f);
    if (d <= kTurnMatch && std::fabs(t + e.turn) <= kTurnMatch) {
      if (mirrored) *mirrored = 1;
      return i;
    }
  }
  return -1;
}

float cLocomotionClipSet::FindSpeedRange(uint32 kind, float speed, sint32* lower, sint32* upper) const {
  sint32 lo = NextOfKind(kind, -1);
  if (lo < 0) {
    *lower = *upper = -1;
    return kLocomotionNoSpeed;
  }
  sint32 hi = NextOfKind(kind, lo);
  if (hi < 0) {
    *lower = lo;
    *upper = -1;
    return mEntries[size_t(lo)].speed;
  }
  // Moves the pair up while the speed is above its upper clip. With speeds 1, 2 and 3, a speed of
  // 2.5 ends on the pair 2 and 3, and a speed of 5 ends there too but is answered with 3.
  for (sint32 further = NextOfKind(kind, hi); further >= 0 && speed > mEntries[size_t(hi)].speed;
       further = NextOfKind(kind, hi)) {
    lo = hi;
    hi = further;
  }
  *lower = lo;
  *upper = hi;
  if (speed < mEntries[size_t(lo)].speed) return mEntries[size_t(lo)].speed;
  if (speed > mEntries[size_t(hi)].speed) return mEntries[size_t(hi)].speed;
  return speed;
}

// Weighted mean of each gait's fastest clip, times 1000. Gaits without a clip drop out of the
// divisor: weights 0.5 and 0.5 with speeds 0.002 and 0.004 give 3, and without a clip for the
// second they give 2.
float cLocomotionClipSet::AverageTopSpeed(const float weights[kLocomotionGaits]) const {
  float v[kLocomotionGaits] = {};
  float total = 0.0f;
  for (sint32 i = 0; i < kLocomotionGaits; ++i) {
    if (i != 0 && !(weights[i] > 0.01f)) continue;
    const sint32 last = PreviousOfKind(uint32(11 + i), ClipCount());
    v[i] = last >= 0 ? 1000.0f * mEntries[size_t(last)].speed : 0.0f;
    if (v[i] > 0.0f) total += weights[i];
  }
  if (!(total > 0.0f)) return v[0] > 0.0f ? v[0] : 1.75f;
  float sum = 0.0f;
  for (sint32 i = 0; i < kLocomotionGaits; ++i)
    if (v[i] > 0.0f && (i == 0 || weights[i] > 0.01f)) sum += weights[i] * v[i] / total;
  return sum;
}

sint32 cLocomotionClipSet::IndexOfClip(const cIJQUnknown* clip) const {
  for (size_t i = 0; i < mEntries.size(); ++i)
    if (mEntries[i].clip == clip) return sint32(i);
  return -1;
}

float cLocomotionClipSet::TopCycleSpeed() const { return mfTopCycleSpeed != 0.0f ? mfTopCycleSpeed : 1.75f * 0.001f; }

float cLocomotionClipSet::TopTurnSpeed() const {
  if (mfTopTurnSpeed != 0.0f) return mfTopTurnSpeed;
  return mpOwner ? mpOwner->GetLocomotionSpeed() * 0.65f : 0.0f;
}

bool cLocomotionClipSet::HasTurnClips() const {
  // Recomputed on the first question after a change, which is why both cache fields are mutable in
  // a const method.
  if (mbTurnCacheDirty) {
    mbHasTurnClips = false;
    for (const sEntry& e : mEntries)
      if (IsStartOrStop(e.kind) && e.turn != 0.0f) mbHasTurnClips = true;
    mbTurnCacheDirty = false;
  }
  return mbHasTurnClips;
}

cIJQUnknown* NewLocomotionClipSet() { return new cLocomotionClipSet(); }
