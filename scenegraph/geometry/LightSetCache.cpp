/*
 * Chooses lights by weight and keeps the chosen ones for two successive advances, so that one
 * advance can copy what the one before it chose. Sets and their light references live in separate
 * arrays: a set stores only the index of its first reference and packed counts, and its references
 * sit in one run from there. Advance turns the current arrays into the previous ones, after which
 * GetReusable and Reuse carry a set over while MakeSet builds one from two selection lists. Since
 * Advance also forgets the remembered lights, RememberLights has to follow it.
 */
#include "scenegraph/geometry/LightSetCache.h"

#include <algorithm>
#include <cstring>

#include "scenegraph/core/SGNode.h"
#include "scenegraph/core/SGRenderContext.h"
#include "scenegraph/materials/RenderShaderContextValidator.h"

const char* LightTypeNameOrUnknown(uint32 type) { return type < 12 ? GetLightTypeName(type) : "UNKNOWN"; }

bool IsNearZeroUlps(float value) {
  uint32 bits;
  std::memcpy(&bits, &value, 4);
  // With the sign bit masked off, -0.0 has magnitude 0 and passes; a NaN has a large bit pattern
  // and fails on either branch.
  if (bits & 0x80000000u) return (bits & 0x7FFFFFFFu) <= 32;
  return bits <= 31;
}

// ---------------------------------------------------------------- selection lists

bool cLightSelectionList::GoesBefore(const cLightSelection& x, const cLightSelection& y) {
  const float d = x.mfWeight - y.mfWeight;
  if (d >= 0.01f || d <= -0.01f) return x.mfWeight > y.mfWeight;
  return uintptr_t(x.mpRecord->mpNode) > uintptr_t(y.mpRecord->mpNode);
}

bool cLightSelectionList::Insert(const cLightRecord* record, float weight) {
  // Written as a negated comparison so that a NaN weight is refused too.
  if (!(weight > 0.0f) || !record) return false;
  const cLightSelection entry{record, weight};
  // The room must be 1 to 8, the size of mEntries, because a full list is judged by its last
  // entry.
  if (mnCount == mnRoom && GoesBefore(mEntries[mnCount - 1], entry)) return false;
  // The first entry that does not go before the new one.
  uint32 lo = 0, hi = mnCount;
  while (lo < hi) {
    const uint32 mid = (lo + hi) / 2;
    if (GoesBefore(mEntries[mid], entry))
      lo = mid + 1;
    else
      hi = mid;
  }
  // A full list loses its last entry. With room 4, four entries and lo = 1, entries 2 and 1 move
  // to 3 and 2, the old entry 3 is overwritten and the new one lands at 1.
  const uint32 last = mnCount < mnRoom ? mnCount : mnRoom - 1;
  for (uint32 k = last; k > lo; --k) mEntries[k] = mEntries[k - 1];
  mEntries[lo] = entry;
  if (mnCount < mnRoom) ++mnCount;
  return true;
}

// ---------------------------------------------------------------- light-set cache

uint32 cLightSet::GetLightCount() const { return (mWords[1] >> 12) & 15; }

cLightSetCache::~cLightSetCache() {
  // The first call releases the previous references and moves the current ones into their place;
  // the second releases those.
  Advance(0, 0);
  Advance(0, 0);
}

static cIJQUnknown* HoldNode(cISGRenderable* node);

void cLightSetCache::ForgetLights() {
  for (cRememberedLight& r : mRemembered)
    if (r.mpHeld) r.mpHeld->Release();
  mRemembered.clear();
  mRememberedAmbient.clear();
  StartView();
}

void cLightSetCache::StartView() {
  mUnseen.clear();
  mbAmbientDiffers = false;
}

void cLightSetCache::RememberLights(const std::vector<std::unique_ptr<cLightRecord>>& records, uint32 count,
                                    const std::vector<cAmbientLightRecord>& ambient) {
  ForgetLights();
  for (uint32 k = 0; k < count && k < records.size(); ++k) {
    const cLightRecord& r = *records[k];
    mRemembered.push_back({r.mpNode, HoldNode(r.mpNode), r.mpLight, r.mnType, r.mnMask, r.mnGroup, r.mnMatchMode});
  }
  // Remembers does a binary search by node address, so this order must match its comparison.
  std::sort(mRemembered.begin(), mRemembered.end(), [](const cRememberedLight& a, const cRememberedLight& b) {
    return uintptr_t(a.mpNode) < uintptr_t(b.mpNode);
  });
  mRememberedAmbient = ambient;
}

bool cLightSetCache::Remembers(const cLightRecord& record) const {
  auto at = std::lower_bound(
      mRemembered.begin(), mRemembered.end(), record.mpNode,
      [](const cRememberedLight& a, cISGRenderable* node) { return uintptr_t(a.mpNode) < uintptr_t(node); });
  // Several remembered lights may have the same node, so the whole run of equal nodes is checked.
  for (; at != mRemembered.end() && at->mpNode == record.mpNode; ++at)
    if (at->mpLight == record.mpLight && at->mnType == record.mnType && at->mnMask == record.mnMask &&
        at->mnGroup == record.mnGroup && at->mnMatchMode == record.mnMatchMode)
      return true;
  return false;
}

void cLightSetCache::NoteAmbient(uint32 index, const cAmbientLightRecord& record) {
  // The ambient sum adds the lights in registration order: the same lights in another order
  // count as different too.
  if (index >= mRememberedAmbient.size()) {
    mbAmbientDiffers = true;
    return;
  }
  const cAmbientLightRecord& was = mRememberedAmbient[index];
  if (was.mpLight != record.mpLight || was.mnMask != record.mnMask || was.mnGroup != record.mnGroup ||
      was.mnMatchMode != record.mnMatchMode)
    mbAmbientDiffers = true;
}

bool cLightSetCache::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDLightSetCache) {
    *out = static_cast<cIJQUnknown*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cLightSetCache::Advance(uint32 entries, uint32 stamp) {
  mPrevious.swap(mCurrent);
  std::swap(mnPreviousCount, mnCurrentCount);
  if (mPrevious.size() < entries) mPrevious.resize(entries);
  if (mnPreviousCount < entries) mnPreviousCount = entries;
  if (mCurrent.size() < entries) mCurrent.resize(entries);
  if (mnCurrentCount < entries) mnCurrentCount = entries;
  // The old previous references are released before the swap, which then leaves mCurrentRefs empty
  // for the new sets.
  for (cLightRef& r : mPreviousRefs)
    if (r.mpHeld) r.mpHeld->Release();
  mPreviousRefs.clear();
  mPreviousRefs.swap(mCurrentRefs);
  ForgetLights();
  mnStamp = stamp;
  return ++mnCounter;
}

const cLightSet* cLightSetCache::GetReusable(uint32 x) const {
  if (x >= mnPreviousCount || x >= mPrevious.size()) return nullptr;
  const cLightSet& s = mPrevious[x];
  // Slots survive the swaps, so the stamp tells fresh sets from stale ones. A set written at
  // counter 5 is reusable once the counter is 6. If its slot is not written again, it is back in
  // the previous array at 8, where 5 is not 7. An untouched slot has 0, which cannot match because
  // the counter starts at 2.
  if (s.mnWrittenAt != mnCounter - 1) return nullptr;
  if (size_t(s.mnFirst) + s.GetLightCount() > mPreviousRefs.size()) return nullptr;
  return &s;
}

const cLightRef* cLightSetCache::GetPreviousRefs(const cLightSet& set) const {
  return mPreviousRefs.data() + set.mnFirst;
}

const cLightRef* cLightSetCache::GetCurrentRefs(const cLightSet& set) const {
  return mCurrentRefs.data() + set.mnFirst;
}

// Growing the array can move it, so a returned reference holds only until the next growth.
cLightSet& cLightSetCache::Current(uint32 x) {
  if (x >= mnCurrentCount) mnCurrentCount = x + 1;
  if (mCurrent.size() < mnCurrentCount) mCurrent.resize(mnCurrentCount);
  return mCurrent[x];
}

static cIJQUnknown* HoldNode(cISGRenderable* node) {
  cCompositionTreeNode* tree = node ? node->GetRenderableTreeNode() : nullptr;
  cIJQUnknown* held = tree ? static_cast<cIJQUnknown*>(tree) : nullptr;
  if (held) held->AddRef();
  return held;
}

const cLightSet& cLightSetCache::Reuse(uint32 x, const cLightSet& prev) {
  const cLightSet copy = prev;  // prev may live in an array that does not move, but be safe
  cLightSet& s = Current(x);
  s = copy;
  s.mnWrittenAt = mnCounter;
  s.mnFirst = uint32(mCurrentRefs.size());
  const uint32 n = copy.GetLightCount();
  for (uint32 k = 0; k < n; ++k) {
    cLightRef r = mPreviousRefs[size_t(copy.mnFirst) + k];
    // The copy needs its own reference, as the next Advance releases the one held by the previous
    // entry.
    if (r.mpHeld) r.mpHeld->AddRef();
    mCurrentRefs.push_back(r);
  }
  return s;
}

const cLightSet& cLightSetCache::MakeSet(uint32 x, const float ambient[3], const cLightSelectionList& a,
                                         const cLightSelectionList& b) {
  cLightSet& s = Current(x);
  s.mnWrittenAt = mnCounter;
  s.mnFirst = uint32(mCurrentRefs.size());
  for (int c = 0; c < 3; ++c) s.mAmbient[c] = ambient[c];
  // Counts per type, then the running counts as 4-bit fields 1 to 11.
  uint32 perType[12] = {};
  const cLightSelectionList* lists[2] = {&a, &b};
  for (const cLightSelectionList* l : lists)
    for (uint32 k = 0; k < l->GetCount(); ++k) {
      const uint32 t = (*l)[k].mpRecord->mnType;
      if (t >= 1 && t < 12) ++perType[t];
    }
  uint32 field[12] = {};
  uint64 pair = 0;
  // Each field counts the lights of its type and all lower types. Two point lights (2) and one
  // spot light (3) give field 1 = 0, field 2 = 2 and fields 3 to 11 = 3. Field 11 lands in bits 12
  // to 15 of word 1, where GetLightCount reads it.
  for (uint32 t = 1; t < 12; ++t) {
    field[t] = field[t - 1] + perType[t];
    pair |= uint64(field[t] & 15) << (4 * t);
  }
  s.mWords[0] = uint32(pair);
  s.mWords[1] = uint32(pair >> 32);
  s.mWords[2] = 0;
  const uint32 total = field[11];
  mCurrentRefs.resize(size_t(s.mnFirst) + total);
  uint32 placed[12] = {};
  for (const cLightSelectionList* l : lists)
    for (uint32 k = 0; k < l->GetCount(); ++k) {
      const cLightSelection& e = (*l)[k];
      const uint32 t = e.mpRecord->mnType;
      if (t < 1 || t >= 12) continue;
      // field[t - 1] is where type t starts: in that example the point lights take places 0 and 1
      // and the spot light 2. Within a type, list order is kept, with list a ahead of list b.
      cLightRef& r = mCurrentRefs[size_t(s.mnFirst) + field[t - 1] + placed[t]++];
      r.mpNode = e.mpRecord->mpNode;
      r.mpHeld = HoldNode(r.mpNode);
      r.mfWeight = e.mfWeight;
    }
  return s;
}

cIJQUnknown* NewLightSetCache() { return new cLightSetCache(); }
