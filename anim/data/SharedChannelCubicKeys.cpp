/*
 * Stores one time-sorted key list per component of the channel type and edits, samples, compresses
 * and serializes those lists. Whole-value evaluation goes to the type's value operations, which
 * receive this channel to sample from, so a channel without a type evaluates to nothing. Searches
 * and segments rely on keys staying in time order, with at most two keys meant to share a time.
 * Compress drives the reduction for each curve in turn: sample windows first, then resampling to
 * fitted cubics, then removal of flat keys. The cached duration follows keys as they are added and
 * is recomputed when the latest one goes.
 */
#include "anim/data/SharedChannelCubicKeys.h"

#include <algorithm>
#include <cmath>

namespace {

// Division where a zero divisor (keys sharing a time) gives 0.
float32 Ratio(float32 a, float32 b) { return b != 0.0f ? a / b : 0.0f; }

sint32 FindKeyIn(const std::vector<sCubicKey>& keys, float32 x, sint32 hint) {
  return CubicFindKey(keys.data(), uint32(keys.size()), x, hint);
}

// With replace set, a time keeps its first and its newest key. Values 1 and 2 at time 5 followed
// by 3 at time 5 leave 1 and 3, so the step keeps its incoming side.
void AppendTo(std::vector<sCubicKey>& keys, const sCubicKey& key, bool replace) {
  if (keys.size() >= 2 && replace && keys[keys.size() - 2].time == key.time) keys.pop_back();
  keys.push_back(key);
}

}  // namespace

cIJQUnknown* NewSharedChannelCubicKeys() { return static_cast<cIJQPersistObject*>(new cSharedChannelCubicKeys()); }

void cSharedChannelCubicKeys::SetChannelType(cIChannelType* type, uint32 attributeId) {
  // A change of type gives one empty curve per key component of the new
  // type; setting the same type again keeps the curves.
  const bool changed = type != mpType;
  // The comparison with mpType has to come before this call, which overwrites it.
  cSharedChannel::SetChannelType(type, attributeId);
  if (changed) {
    mCurves.Reset(type ? type->GetKeyComponentCount() : 0);
    RecomputeDuration();
  }
}

bool cSharedChannelCubicKeys::IsCurveConstant(uint32 curve) const {
  const auto& keys = mCurves[curve];
  if (keys.empty()) return true;
  if (keys[0].inTangent != 0.0f || keys[0].outTangent != 0.0f) return false;
  for (size_t i = 1; i < keys.size(); ++i)
    if (keys[i].value != keys[0].value || keys[i].inTangent != 0.0f || keys[i].outTangent != 0.0f) return false;
  return true;
}

bool cSharedChannelCubicKeys::UpdateConstantFlag(bool) {
  bool constant = true;
  for (uint32 c = 0; c < mCurves.size(); ++c) constant = constant && IsCurveConstant(c);
  SetConstant(constant ? 1 : 0);
  return constant;
}

void cSharedChannelCubicKeys::CollapseConstant() {
  UpdateConstantFlag(false);
  for (uint32 c = 0; c < mCurves.size(); ++c) {
    if (!IsCurveConstant(c)) continue;
    // Walking down from the last key keeps the remaining indices valid and leaves key 0 to carry
    // the value: 3 keys remove index 2, then 1. An empty curve removes nothing.
    for (uint32 i = GetKeyCount(c); i-- > 1;) RemoveKey(i, c);
  }
}

void cSharedChannelCubicKeys::ClearRange(float32 t0, float32 t1, float32 length, bool skipEmpty) {
  if (mpType) mpType->GetValueOps()->ClearRange(this, t0, t1, length, skipEmpty);
}

bool cSharedChannelCubicKeys::EvaluateCached(float32 time, sint32* hints, sEulerCache* cache, float32* rotation) {
  return mpType && mpType->GetValueOps()->EvaluateCached(time, hints, cache, rotation, this);
}

bool cSharedChannelCubicKeys::Evaluate(float32 time, sint32* hints, cChannelData* value) {
  return mpType && mpType->GetValueOps()->Evaluate(time, hints, value, this);
}

void cSharedChannelCubicKeys::RecomputeDuration() {
  bool any = false;
  float32 d = 0.0f;
  for (const auto& keys : mCurves) {
    if (keys.empty()) continue;
    // The first curve with keys sets the result outright, so a channel whose last key lies before
    // time 0 gets that negative time rather than 0.
    d = any ? std::max(d, keys.back().time) : keys.back().time;
    any = true;
  }
  mfDuration = d;
}

void cSharedChannelCubicKeys::AppendKey(float32 time, float32 value, float32 in, float32 out, uint32 curve,
                                        bool replace) {
  AppendTo(mCurves[curve], {time, value, in, out}, replace);
  mfDuration = std::max(mfDuration, time);
}

void cSharedChannelCubicKeys::InsertKey(float32 time, float32 value, float32 in, float32 out, uint32 curve,
                                        bool replace) {
  auto& keys = mCurves[curve];
  const auto at = std::upper_bound(keys.begin(), keys.end(), time,
                                   [](float32 t, const sCubicKey& k) { return t < k.time; });
  const size_t pos = size_t(at - keys.begin());
  // The upper bound lies after any keys at this time, so an equal time two places back means a
  // full step. With keys at 10, 20, 20, 30 and a new one at 20, pos is 3 and the key at index 2 is
  // overwritten.
  if (pos >= 2 && replace && keys[pos - 2].time == time)
    keys[pos - 1] = {time, value, in, out};
  else
    keys.insert(at, {time, value, in, out});
  mfDuration = std::max(mfDuration, time);
}

void cSharedChannelCubicKeys::RemoveKey(uint32 index, uint32 curve) {
  auto& keys = mCurves[curve];
  const float32 t = keys[index].time;
  keys.erase(keys.begin() + index);
  // The duration can only shrink when the removed key was at it, so other removals skip the walk
  // over the curves.
  if (t == mfDuration) RecomputeDuration();
}

void cSharedChannelCubicKeys::ClearCurve(uint32 curve) {
  mCurves[curve].clear();
  RecomputeDuration();
}

void cSharedChannelCubicKeys::ClearAllKeys() {
  for (auto& keys : mCurves) keys.clear();
  mfDuration = 0.0f;
}

float32 cSharedChannelCubicKeys::GetKey(uint32 index, uint32 curve, float32* value, float32* in, float32* out) const {
  const sCubicKey& k = mCurves[curve][index];
  if (value) *value = k.value;
  if (in) *in = k.inTangent;
  if (out) *out = k.outTangent;
  return k.time;
}

sint32 cSharedChannelCubicKeys::FindKey(float32 time, sint32 hint, uint32 curve) const {
  return curve < mCurves.size() ? FindKeyIn(mCurves[curve], time, hint) : -1;
}

bool cSharedChannelCubicKeys::FindKeyRange(float32 t0, float32 t1, sint32 hint, uint32 curve, sint32* first,
                                           sint32* last) const {
  if (curve >= mCurves.size() || mCurves[curve].empty()) {
    *first = *last = -1;
    return false;
  }
  const auto& keys = mCurves[curve];
  *first = FindKeyIn(keys, t0, hint);
  sint32 l = *first;
  // When t0 lies before the first key, first is -1 and this walk begins at key 0. When no later
  // key is reached by t1, last equals first.
  for (size_t i = size_t(*first + 1); i < keys.size() && keys[i].time <= t1; ++i) l = sint32(i);
  *last = l;
  return true;
}

bool cSharedChannelCubicKeys::EvaluateCurveWithSlope(float32 time, sint32* hint, uint32 curve, float32* value,
                                                     float32* slope) const {
  // An empty curve has no value to give: false, the outputs untouched.
  if (curve >= mCurves.size() || mCurves[curve].empty()) return false;
  const auto& keys = mCurves[curve];
  const sint32 n = sint32(keys.size());
  const sint32 k = FindKeyIn(keys, time, hint ? *hint : 0);
  // Outside the keys the end value is held and the result is false although the outputs are
  // written; true means that the time fell inside a segment.
  if (k < 0) {
    if (value) *value = keys[0].value;
    if (slope) *slope = keys[0].outTangent;
    if (hint) *hint = 0;
    return false;
  }
  if (k >= n - 1) {
    if (value) *value = keys[size_t(n - 1)].value;
    if (slope) *slope = keys[size_t(n - 1)].inTangent;
    if (hint) *hint = n - 1;
    return false;
  }
  float32 s = 0.0f;
  const float32 v = CubicHermite(keys[size_t(k)], keys[size_t(k + 1)], time, &s);
  if (value) *value = v;
  if (slope) *slope = s;
  if (hint) *hint = k;
  return true;
}

void cSharedChannelCubicKeys::EvaluateRange(float32 t0, float32 t1, float32 threshold, sint32* hint, uint32 curve,
                                            float32* y0, float32* y1) const {
  if (curve >= mCurves.size()) return;
  CubicEvaluateRange(mCurves[curve].data(), uint32(mCurves[curve].size()), t0, t1, threshold, hint, y0, y1);
}

void CubicEvaluateRange(const sCubicKey* keys, uint32 count, float32 t0, float32 t1, float32 threshold, sint32* hint,
                        float32* y0, float32* y1) {
  const sint32 n = sint32(count);
  CubicRangeRule(
      n, t0, t1, threshold, hint, [&](float32 t, sint32 h) { return CubicFindKey(keys, count, t, h); },
      [&](sint32 i) { return keys[i].time; },
      [&](sint32 k, float32 t) {
        // This test also yields the value before a step. For a step at 10 in the range 0 to 20, a
        // threshold of 15 starts the range at the second key of the step, while a threshold of 5
        // ends it at the first key, whose own value is returned here.
        if (k >= n - 1 || t <= keys[k].time) return keys[k].value;
        return CubicHermite(keys[k], keys[k + 1], t);
      },
      y0, y1);
}

void cSharedChannelCubicKeys::SnapKeyTimes(sint32 mode) {
  for (auto& keys : mCurves) {
    float32 prev = 0.0f;
    for (sCubicKey& k : keys) {
      const float32 t = k.time;
      // Times too large for a 32-bit integer get -1, which matches neither remainder and avoids an
      // undefined conversion.
      const sint32 r = std::fabs(t) < 2147483520.0f ? sint32(t) % 100 : -1;
      const bool snap = mode == 33 ? r == 67 : (r == 34 || r == 67);
      // A key is not moved onto an unmoved key one unit earlier, which would create a step.
      // Clearing prev after a move lets both keys of an existing step follow: 134 and 134 become
      // 133 and 133 when remainder 34 counts.
      if (snap && prev != t - 1.0f) {
        k.time = t - 1.0f;
        prev = 0.0f;
      } else {
        prev = t;
      }
    }
  }
}

void cSharedChannelCubicKeys::FitTangents(uint32 index, uint32 curve) {
  auto& keys = mCurves[curve];
  if (size_t(index) + 3 >= keys.size()) return;
  const sCubicKey *k0 = &keys[index], *k1 = k0 + 1, *k2 = k0 + 2;
  sCubicKey* k3 = &keys[size_t(index) + 3];
  // Keys sharing a time make zero differences: those terms give 0, so no
  // infinity or NaN reaches a tangent.
  const float32 span = k3->time - k0->time;
  if (!(span > 0.0f)) {
    keys[index].outTangent = 0.0f;
    k3->inTangent = 0.0f;
    return;
  }
  const float32 u1 = Ratio(k1->time - k0->time, span), u2 = Ratio(k2->time - k0->time, span);
  // Divided differences build the cubic through the four keys, with time scaled to 0..1, and its
  // slopes at both ends become the tangents. Evenly spaced values 0, 1, 4, 9 give d01 = 3, d012 =
  // 9 and d0123 = 0, hence out = 0 and in = 18.
  const float32 d01 = Ratio(k1->value - k0->value, u1);
  const float32 d12 = Ratio(k2->value - k1->value, u2 - u1);
  const float32 d012 = Ratio(d12 - d01, u2);
  const float32 d23 = Ratio(k3->value - k2->value, 1.0f - u2);
  const float32 d123 = Ratio(d23 - d12, 1.0f - u1);
  const float32 d0123 = d123 - d012;
  float32 out = d01 - u1 * d012 + u1 * u2 * d0123;
  float32 in = d01 + (2.0f - u1) * d012 + (3.0f - 2.0f * (u1 + u2) + u1 * u2) * d0123;
  keys[index].outTangent = std::isfinite(out) ? out : 0.0f;
  k3->inTangent = std::isfinite(in) ? in : 0.0f;
}

void cSharedChannelCubicKeys::ApplySampleWindows(cISharedChannelCubicKeys* windows, uint32 c) {
  // A channel is not its own window list (its curve 0 would change under
  // the walk).
  if (!windows || windows == this || c >= mCurves.size()) return;
  sint32 hint = 0;
  const uint32 count = windows->GetKeyCount(0);
  for (uint32 j = 0; j < count; ++j) {
    float32 V = 0, I = 0, S = 0;
    const float32 T = windows->GetKey(j, 0, &V, &I, &S);
    auto& keys = mCurves[c];
    sint32 k = FindKeyIn(keys, T, hint);
    hint = std::max(k, 0);
    while (k >= 0 && keys[size_t(k)].time >= I) {
      keys.erase(keys.begin() + k);
      --k;
    }
    float32 a = 0.0f, b = 0.0f;
    const bool before = k >= 0;
    if (before) {
      a = keys[size_t(k)].value;
      keys[size_t(k)].outTangent = S - a;
    }
    const size_t next = size_t(k + 1);
    const bool after = next < keys.size();
    if (after) {
      b = keys[next].value;
      keys[next].inTangent = b - V;
    }
    InsertKey(I, S, before ? S - a : 0.0f, 0.0f, c, true);
    InsertKey(T, S, 0.0f, 0.0f, c, true);
    InsertKey(T, V, 0.0f, after ? b - V : 0.0f, c, true);
  }
  MarkForResampling();
}

void cSharedChannelCubicKeys::Resample(uint32 c, cISharedChannelCubicKeys* windows) {
  auto& keys = mCurves[c];
  // The curve must have keys here; Compress calls this with at least three.
  const float32 ft = keys.front().time, lt = keys.back().time;
  // Frames beyond the 32-bit tick range are not resampled.
  if (!(std::fabs(ft) < 6.0e7f) || !(std::fabs(lt) < 6.0e7f)) return;
  sint32 j = sint32(ft * kFramesPerMillisecond);
  if (float32(FrameStartTick(j)) > ft) --j;
  sint32 o = sint32(lt * kFramesPerMillisecond);
  if (float32(FrameStartTick(o)) < lt) ++o;
  const sint32 u = o - j + 1;
  // Only a curve already dense enough is resampled, because the result keeps about a third of the
  // frames. For 31 frames at least 10 keys are needed, and 11 come out.
  if (!(u > 3 && sint32(keys.size()) >= sint32(float32(u) * 0.33f))) return;
  std::vector<float32> samples(static_cast<size_t>(u));
  sint32 hint = 0;
  for (sint32 f = j; f <= o; ++f) {
    float32 v = 0.0f;
    // Sampling must finish before the keys are cleared, since it reads this same curve.
    EvaluateCurve(float32(FrameStartTick(f)), &hint, c, &v);
    samples[size_t(f - j)] = v;
  }
  keys.clear();
  for (sint32 i = 0; i < u; ++i) {
    const float32 s = samples[size_t(i)];
    const float32 in = i > 0 ? s - samples[size_t(i - 1)] : 0.0f;
    const float32 out = i + 1 < u ? samples[size_t(i + 1)] - s : 0.0f;
    keys.push_back({float32(FrameStartTick(j + i)), s, in, out});
  }
  // Each group spans four frames and shares its end key with the next. With 9 frames, L is 2 and
  // keys 0, 3, 6, 7 and 8 remain; the leftover frames keep their straight-line tangents.
  const sint32 L = (u - 1) / 3;
  for (sint32 m = 0; m < L; ++m) FitTangents(uint32(3 * m), c);
  std::vector<sCubicKey> kept;
  for (sint32 i = 0; i < u; ++i)
    if (i % 3 == 0 || i >= 3 * L) kept.push_back(keys[size_t(i)]);
  keys.swap(kept);
  mbResamplePending = 0;
  if (windows) ApplySampleWindows(windows, c);
}

void cSharedChannelCubicKeys::RemoveFlatKeys(uint32 c) {
  auto& keys = mCurves[c];
  size_t prev = 0;
  for (size_t i = 1; i < keys.size();) {
    const sCubicKey &p = keys[prev], &k = keys[i];
    // A key goes only if the curve stays flat on both sides of it. Values 4, 4, 4, 7 with zero
    // tangents lose the second key, but the third stays because the climb to 7 starts there.
    const bool flat = k.value == p.value && p.outTangent == 0.0f && k.inTangent == 0.0f && k.outTangent == 0.0f &&
                      (i + 1 == keys.size() || (keys[i + 1].value == k.value && keys[i + 1].inTangent == 0.0f));
    if (flat) {
      keys.erase(keys.begin() + std::ptrdiff_t(i));
    } else {
      prev = i;
      ++i;
    }
  }
  // Times before the first key take its value, so a flat opening segment needs only its second
  // key.
  if (keys.size() >= 2 && keys[0].value == keys[1].value && keys[0].outTangent == 0.0f &&
      keys[1].inTangent == 0.0f)
    keys.erase(keys.begin());
}

void cSharedChannelCubicKeys::Compress(bool removeFlat, bool resample, cISharedChannelCubicKeys* windows) {
  if (windows == this) windows = nullptr;
  for (uint32 c = 0; c < mCurves.size(); ++c) {
    if (windows) {
      const uint32 count = windows->GetKeyCount(0);
      for (uint32 j = 0; j < count; ++j) {
        float32 v = 0.0f, s = 0.0f;
        sint32 hint = 0;
        // The window values are refilled from the current curve, so one window list serves the
        // curves in turn and ends up holding the last one's values. An empty curve leaves 0 in
        // both.
        EvaluateCurve(windows->GetKeyTime(j, 0), &hint, c, &v);
        hint = 0;
        EvaluateCurve(windows->GetKeyInTangent(j, 0), &hint, c, &s);
        windows->SetKeyValue(v, j, 0);
        windows->SetKeyOutTangent(s, j, 0);
      }
      ApplySampleWindows(windows, c);
    }
    if (resample && mCurves[c].size() >= 3) Resample(c, windows);
    if (removeFlat) RemoveFlatKeys(c);
  }
}

bool cSharedChannelCubicKeys::Read(cAnimReader& in) {
  cClassDescriptor d;
  sBaseFields base;
  bool valid = true, pending = false;
  if (!in.ReadClassDescriptor(d) || !ReadBase(in, base) || !in.ReadBool(valid) ||
      (d.mnVersion > 2 && !in.ReadBool(pending)))
    return false;
  cCubicCurveSet curves;
  float32 duration = 0.0f;
  if (base.type) {
    curves.Reset(base.type->GetKeyComponentCount());
    for (auto& keys : curves) {
      uint32 count = 0;
      if (!in.ReadCount(count, 16)) return false;
      // The cap bounds the memory reserved on the strength of a stored count; longer curves grow
      // as their keys arrive.
      keys.reserve(std::min<uint32>(count, 4096));
      for (uint32 i = 0; i < count; ++i) {
        sCubicKey k;
        if (!in.ReadFloat(k.time) || !in.ReadFloat(k.value) || !in.ReadFloat(k.inTangent) ||
            !in.ReadFloat(k.outTangent))
          return false;
        // Keys out of time order or values that are not numbers would
        // break every search and segment.
        if (!std::isfinite(k.time) || !std::isfinite(k.value) || !std::isfinite(k.inTangent) ||
            !std::isfinite(k.outTangent) || (!keys.empty() && k.time < keys.back().time))
          return false;
        AppendTo(keys, k, true);
        duration = std::max(duration, k.time);
      }
    }
  }
  ApplyBase(base);
  mbValid = valid ? 1 : 0;
  mbResamplePending = pending ? 1 : 0;
  if (base.type) {
    // The swap must follow ApplyBase, because installing a different type there empties the
    // curves.
    mCurves.swap(curves);
    mfDuration = duration;
  }
  return true;
}

bool cSharedChannelCubicKeys::Write(cAnimWriter& out) {
  if (!out.WriteClassDescriptor(GetClassDescriptor()) || !WriteBase(out) || !out.WriteBool(mbValid != 0) ||
      !out.WriteBool(mbResamplePending != 0))
    return false;
  // Without a type no curves are written, just as Read expects none. The number of curves is not
  // stored either, as it follows from the type.
  if (!mpType) return true;
  for (const auto& keys : mCurves) {
    if (!out.WriteUint32(uint32(keys.size()))) return false;
    for (const sCubicKey& k : keys)
      if (!out.WriteFloat(k.time) || !out.WriteFloat(k.value) || !out.WriteFloat(k.inTangent) ||
          !out.WriteFloat(k.outTangent))
        return false;
  }
  return true;
}
