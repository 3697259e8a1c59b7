#pragma once
// The keyed shared channel: per key component of its channel type one curve,
// a time-sorted list of keys (time, value, in- and out-tangent) evaluated by
// Hermite segments, with the editing operations of tools and packing.
//
// Tangents are per segment: the tangent leaving key i and the one entering
// key i+1 are derivatives with respect to h, 0 at key i and 1 at key i+1.
// Two keys may share a time (a step).
#include <vector>

#include "anim/data/SharedChannel.h"

constexpr uint32 kClsidSharedChannelCubicKeys = 0x5D35D710;
constexpr uint32 kIIDSharedChannelCubicKeys = 0x7D35D70A;

struct sCubicKey {
  float32 time;
  float32 value;
  float32 inTangent;
  float32 outTangent;
};
static_assert(sizeof(sCubicKey) == 16);

// The curves of a channel, held in the channel object itself: one per key
// component, at most four.
class cCubicCurveSet {
 public:
  static constexpr uint32 kMaxCurves = 4;
  size_t size() const { return mnCount; }
  std::vector<sCubicKey>& operator[](size_t i) { return mCurves[i]; }
  const std::vector<sCubicKey>& operator[](size_t i) const { return mCurves[i]; }
  std::vector<sCubicKey>* begin() { return mCurves; }
  std::vector<sCubicKey>* end() { return mCurves + mnCount; }
  const std::vector<sCubicKey>* begin() const { return mCurves; }
  const std::vector<sCubicKey>* end() const { return mCurves + mnCount; }
  // `count` empty curves.
  void Reset(uint32 count) {
    for (auto& c : mCurves) std::vector<sCubicKey>().swap(c);
    mnCount = count < kMaxCurves ? count : kMaxCurves;
  }
  void swap(cCubicCurveSet& other) {
    for (uint32 i = 0; i < kMaxCurves; ++i) mCurves[i].swap(other.mCurves[i]);
    std::swap(mnCount, other.mnCount);
  }

 private:
  std::vector<sCubicKey> mCurves[kMaxCurves];
  uint32 mnCount = 0;
};

// The Hermite segment from key a to key b at time x (h = 0 when the keys
// share a time); the slope is per segment.
inline float32 CubicHermite(const sCubicKey& a, const sCubicKey& b, float32 x, float32* slope = nullptr) {
  const float32 h = a.time < b.time ? (x - a.time) / (b.time - a.time) : 0.0f;
  const float32 y0 = a.value, y1 = b.value, o0 = a.outTangent, n1 = b.inTangent;
  const float32 A = 2.0f * y0 - 2.0f * y1 + o0 + n1;
  const float32 B = 3.0f * y1 - 3.0f * y0 - 2.0f * o0 - n1;
  if (slope) *slope = o0 + h * (2.0f * B + 3.0f * A * h);
  return y0 + h * (o0 + h * (B + h * A));
}

// The last key at or before x, walking from the hint (read as unsigned);
// -1 when none.
inline sint32 CubicFindKey(const sCubicKey* keys, uint32 n, float32 x, sint32 hint) {
  if (n == 0) return -1;
  uint32 i = uint32(hint) < n - 1 ? uint32(hint) : n - 1;
  if (x >= keys[i].time) {
    while (i + 1 < n && keys[i + 1].time <= x) ++i;
    return sint32(i);
  }
  while (i > 0) {
    --i;
    if (keys[i].time <= x) return sint32(i);
  }
  return -1;
}

// The range rule of EvaluateRange over any store of n keys: `find(t, hint)`
// gives the last key at or before t (-1 before the first), `timeOf(i)` key
// i's time, and `valueOn(k, t)` the curve on key k's segment at t (key k's
// value at or before its time, and on the last key). A step (keys sharing a
// time c) between t0 and t1 moves the start past it when c is at or before
// the threshold, else the end to the value before it.
template <class tFind, class tTime, class tValue>
void CubicRangeRule(sint32 n, float32 t0, float32 t1, float32 threshold, sint32* hint, tFind&& find,
                    tTime&& timeOf, tValue&& valueOn, float32* y0, float32* y1) {
  if (n == 0) return;
  sint32 first = find(t0, hint ? *hint : 0);
  sint32 last = first;
  for (sint32 i = first + 1; i < n && timeOf(i) <= t1; ++i) last = i;
  if (hint) *hint = first > 0 ? first : 0;
  if (first >= n - 1) {
    *y0 = *y1 = valueOn(n - 1, t0);
    return;
  }
  if (last == -1) {
    *y0 = *y1 = valueOn(0, t0);
    return;
  }
  if (first < 0) first = 0;
  for (sint32 i = first; i < last; ++i) {
    const float32 c = timeOf(i);
    if (c != timeOf(i + 1)) continue;
    if (c <= threshold) {
      t0 = c;
      first = i + 1;
    } else {
      t1 = c;
      last = i;
      break;
    }
  }
  *y0 = valueOn(first, t0);
  *y1 = valueOn(last, t1);
}

// The values at the two ends of the range t0..t1 of a curve (see the
// channel's EvaluateRange); nothing for a curve without keys.
void CubicEvaluateRange(const sCubicKey* keys, uint32 count, float32 t0, float32 t1, float32 threshold, sint32* hint,
                        float32* y0, float32* y1);

class cISharedChannelCubicKeys : public cSharedChannel {
 public:
  virtual void ReserveKeys(uint32 count, uint32 curve) = 0;
  virtual void AppendKey(float32 time, float32 value, float32 in, float32 out, uint32 curve, bool replace) = 0;
  virtual void InsertKey(float32 time, float32 value, float32 in, float32 out, uint32 curve, bool replace) = 0;
  virtual void RemoveKey(uint32 index, uint32 curve) = 0;
  virtual void ClearCurve(uint32 curve) = 0;
  virtual void ClearAllKeys() = 0;
  virtual void SetKeyTime(float32 time, uint32 index, uint32 curve) = 0;
  virtual void SetKeyValue(float32 value, uint32 index, uint32 curve) = 0;
  virtual void SetKeyInTangent(float32 tangent, uint32 index, uint32 curve) = 0;
  virtual void SetKeyOutTangent(float32 tangent, uint32 index, uint32 curve) = 0;
  virtual void SetValid(uint8 valid) = 0;
  virtual void MarkForResampling() = 0;
  virtual void Compress(bool removeFlat, bool resample, cISharedChannelCubicKeys* windows) = 0;
  virtual void SnapKeyTimes(sint32 mode) = 0;
  virtual void FitTangents(uint32 index, uint32 curve) = 0;
  virtual uint32 GetKeyCapacity(uint32 curve) const = 0;
  virtual float32 GetKey(uint32 index, uint32 curve, float32* value, float32* in, float32* out) const = 0;
  virtual float32 GetKeyTime(uint32 index, uint32 curve) const = 0;
  virtual float32 GetKeyValue(uint32 index, uint32 curve) const = 0;
  virtual float32 GetKeyInTangent(uint32 index, uint32 curve) const = 0;
  virtual float32 GetKeyOutTangent(uint32 index, uint32 curve) const = 0;
  virtual sint32 FindKey(float32 time, sint32 hint, uint32 curve) const = 0;
  virtual bool FindKeyRange(float32 t0, float32 t1, sint32 hint, uint32 curve, sint32* first, sint32* last) const = 0;
  virtual uint32 GetKeyCount(uint32 curve) const = 0;
  virtual bool IsResamplePending() const = 0;
  virtual void EvaluateRange(float32 t0, float32 t1, float32 threshold, sint32* hint, uint32 curve, float32* y0,
                             float32* y1) const = 0;
  virtual bool EvaluateCurveWithSlope(float32 time, sint32* hint, uint32 curve, float32* value,
                                      float32* slope) const = 0;
  virtual bool EvaluateCurve(float32 time, sint32* hint, uint32 curve, float32* value) const = 0;

  // Curves held (one per key component of the type).
  virtual uint32 GetCurveCount() const = 0;
  // The channel's flag for the values it makes (its valid flag).
  bool GetFlag() const { return IsValid(); }

 protected:
  ~cISharedChannelCubicKeys() override = default;
};

class cSharedChannelCubicKeys final : public cISharedChannelCubicKeys {
 public:
  cClassDescriptor GetClassDescriptor() const override {
    return {"cSharedChannelCubicKeys", kClsidSharedChannelCubicKeys, 3};
  }
  uint32 GetInterfaceId() const override { return kIIDSharedChannelCubicKeys; }
  // Key counts beyond the bytes left, keys out of time order and times or
  // values that are not finite fail the read; the channel stays as it was.
  bool Read(cAnimReader& in) override;
  bool Write(cAnimWriter& out) override;

  // A type other than the held one gets one empty curve per key component;
  // the same type keeps the curves.
  void SetChannelType(cIChannelType* type, uint32 attributeId) override;
  bool UpdateConstantFlag(bool force) override;
  void CollapseConstant() override;
  void ClearRange(float32 t0, float32 t1, float32 length, bool skipEmpty) override;
  bool EvaluateCached(float32 time, sint32* hints, sEulerCache* cache, float32* rotation) override;
  bool Evaluate(float32 time, sint32* hints, cChannelData* value) override;
  float32 GetDuration() const override { return mfDuration; }
  bool IsValid() const override { return mbValid != 0; }

  void ReserveKeys(uint32 count, uint32 curve) override { mCurves[curve].reserve(mCurves[curve].size() + count); }
  void AppendKey(float32 time, float32 value, float32 in, float32 out, uint32 curve, bool replace) override;
  void InsertKey(float32 time, float32 value, float32 in, float32 out, uint32 curve, bool replace) override;
  void RemoveKey(uint32 index, uint32 curve) override;
  void ClearCurve(uint32 curve) override;
  void ClearAllKeys() override;
  void SetKeyTime(float32 time, uint32 index, uint32 curve) override { mCurves[curve][index].time = time; }
  void SetKeyValue(float32 value, uint32 index, uint32 curve) override { mCurves[curve][index].value = value; }
  void SetKeyInTangent(float32 t, uint32 index, uint32 curve) override { mCurves[curve][index].inTangent = t; }
  void SetKeyOutTangent(float32 t, uint32 index, uint32 curve) override { mCurves[curve][index].outTangent = t; }
  void SetValid(uint8 valid) override { mbValid = valid; }
  void MarkForResampling() override { mbResamplePending = 1; }
  void Compress(bool removeFlat, bool resample, cISharedChannelCubicKeys* windows) override;
  void SnapKeyTimes(sint32 mode) override;
  void FitTangents(uint32 index, uint32 curve) override;
  uint32 GetKeyCapacity(uint32 curve) const override {
    return curve < mCurves.size() ? uint32(mCurves[curve].capacity()) : 0;
  }
  float32 GetKey(uint32 index, uint32 curve, float32* value, float32* in, float32* out) const override;
  float32 GetKeyTime(uint32 index, uint32 curve) const override { return mCurves[curve][index].time; }
  float32 GetKeyValue(uint32 index, uint32 curve) const override { return mCurves[curve][index].value; }
  float32 GetKeyInTangent(uint32 index, uint32 curve) const override { return mCurves[curve][index].inTangent; }
  float32 GetKeyOutTangent(uint32 index, uint32 curve) const override { return mCurves[curve][index].outTangent; }
  sint32 FindKey(float32 time, sint32 hint, uint32 curve) const override;
  bool FindKeyRange(float32 t0, float32 t1, sint32 hint, uint32 curve, sint32* first, sint32* last) const override;
  uint32 GetKeyCount(uint32 curve) const override { return curve < mCurves.size() ? uint32(mCurves[curve].size()) : 0; }
  bool IsResamplePending() const override { return mbResamplePending != 0; }
  void EvaluateRange(float32 t0, float32 t1, float32 threshold, sint32* hint, uint32 curve, float32* y0,
                     float32* y1) const override;
  bool EvaluateCurveWithSlope(float32 time, sint32* hint, uint32 curve, float32* value,
                              float32* slope) const override;
  bool EvaluateCurve(float32 time, sint32* hint, uint32 curve, float32* value) const override {
    return SampleCurve(time, hint, curve, value);
  }
  uint32 GetCurveCount() const override { return uint32(mCurves.size()); }

  // EvaluateCurve without the virtual call, for the value operations.
  bool SampleCurve(float32 time, sint32* hint, uint32 curve, float32* value) const {
    if (curve >= mCurves.size()) return false;
    const auto& keys = mCurves[curve];
    const sint32 n = sint32(keys.size());
    if (n == 0) return false;  // no value to give: the output stays
    const sCubicKey* k = keys.data();
    const sint32 i = CubicFindKey(k, uint32(n), time, hint ? *hint : 0);
    if (i < 0) {
      *value = k[0].value;
      if (hint) *hint = 0;
      return false;
    }
    if (i >= n - 1) {
      *value = k[n - 1].value;
      if (hint) *hint = n - 1;
      return false;
    }
    *value = CubicHermite(k[i], k[i + 1], time);
    if (hint) *hint = i;
    return true;
  }

  // The class's own operation after the base's.
  virtual void ApplySampleWindows(cISharedChannelCubicKeys* windows, uint32 curve);

  // Whether every key of the curve holds key 0's value with zero tangents.
  bool IsCurveConstant(uint32 curve) const;

 protected:
  bool AnswersInterface(uint32 iid) const override { return iid == kIIDSharedChannelCubicKeys; }

 private:
  ~cSharedChannelCubicKeys() override = default;
  void RecomputeDuration();
  void Resample(uint32 curve, cISharedChannelCubicKeys* windows);
  void RemoveFlatKeys(uint32 curve);

  float32 mfDuration = 0.0f;
  uint8 mbValid = 1;
  uint8 mbResamplePending = 0;
  cCubicCurveSet mCurves;
};

cIJQUnknown* NewSharedChannelCubicKeys();
