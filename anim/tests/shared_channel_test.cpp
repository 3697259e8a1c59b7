// The shared-channel base and the cubic-keys channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "anim/tests/channel_test_support.h"
#include "anim/runtime/BoneNameHash.h"

using namespace animtest;

namespace {

// Reads the times in index order, so comparing the result with a literal vector checks key count,
// order and times at once.
std::vector<float32> Times(const cSharedChannelCubicKeys* ch, uint32 curve = 0) {
  std::vector<float32> t;
  for (uint32 i = 0; i < ch->GetKeyCount(curve); ++i) t.push_back(ch->GetKeyTime(i, curve));
  return t;
}

// Two keys share the time 50: the curve holds 0 before it and 1 from it on. Zero tangents keep the
// segments on both sides flat, so a result of 0 or 1 tells which side of the step was taken.
cJQRefPtr<cSharedChannelCubicKeys> Steps() {
  auto ch = Cubic(ChannelTypeF1());
  ch->AppendKey(0, 0, 0, 0, 0, false);
  ch->AppendKey(50, 0, 0, 0, 0, false);
  ch->AppendKey(50, 1, 0, 0, 0, false);
  ch->AppendKey(100, 1, 0, 0, 0, false);
  return ch;
}

TEST(SharedChannel, NamesHashesTypesAndInterfaces) {
  auto ch = Cubic(ChannelTypeF1());
  struct sCase {
    const char* name;
    const char* mirrored;
  } const names[] = {{"", ""}, {"spine", "spine"}, {"l_hand", "r_hand"}, {"r_foot", "l_foot"}};
  // A leading l_ or r_ is swapped for the other side, while a name without such a prefix, like
  // "spine" or the empty one, mirrors to itself. Both hashes must follow each SetName, since the
  // same channel is renamed in the loop.
  for (const auto& c : names) {
    ch->SetName(c.name);
    cJQString mirrored;
    ch->GetMirroredName(mirrored);
    EXPECT_STREQ(mirrored.ToChar(), c.mirrored);
    EXPECT_EQ(ch->GetNameHash(), HashNameNoCase(c.name));
    EXPECT_EQ(ch->GetMirroredNameHash(), HashNameNoCase(c.mirrored));
  }
  ch->SetName("");
  EXPECT_EQ(ch->GetNameHash(), 0u);
  // The same type again changes only the attribute id.
  const uint32 refs = ChannelTypeF1()->GetRefCount();
  // This key is the witness for the next calls: it must survive setting the same type and vanish
  // with a different one.
  ch->AppendKey(5, 1, 0, 0, 0, false);
  ch->SetChannelType(ChannelTypeF1(), 77);
  EXPECT_EQ(ChannelTypeF1()->GetRefCount(), refs);
  EXPECT_EQ(ch->GetAttributeId(), 77u);
  EXPECT_EQ(ch->GetKeyCount(0), 1u) << "the same type keeps the curves";
  // Another type: empty curves for it, no more and no fewer.
  ch->SetChannelType(ChannelTypeQ(), 1);
  EXPECT_EQ(ch->GetCurveCount(), 3u);
  EXPECT_EQ(ch->GetKeyCount(0), 0u);
  EXPECT_EQ(ch->GetDuration(), 0.0f);
  // The count was taken while the channel held a reference on the F1 type, so switching to another
  // type must give exactly that one back.
  EXPECT_EQ(ChannelTypeF1()->GetRefCount(), refs - 1);
  // Interfaces.
  for (uint32 iid : {kIIDJQUnknown, kIIDSerializable, kIIDSerializableObject, kIIDSharedChannel,
                     kIIDSharedChannelCubicKeys}) {
    void* p = nullptr;
    ASSERT_TRUE(ch->QueryInterface(iid, &p)) << std::hex << iid;
    EXPECT_EQ(AnimFace<cSharedChannelCubicKeys>(p), ch.get());
    // A successful QueryInterface adds a reference that the caller owns. Without this Release the
    // channel would outlive its smart pointer.
    ch->Release();
  }
  void* p = nullptr;
  // Both refusals return false and hand out no reference, so no Release follows them.
  EXPECT_FALSE(ch->QueryInterface(kIIDSharedChannelUniformFrames, &p));
  EXPECT_FALSE(ch->QueryInterface(kIIDSharedChannel, nullptr));
  // Without an owning animation resource there is no chain.
  ch->SetIKChainName("arm_l");
  EXPECT_EQ(ch->FindIKChainIndex(), -1);
  EXPECT_EQ(ch->FindIKChain(), nullptr);
  EXPECT_EQ(ch->GetOwnerResource(), nullptr);
}

TEST(CubicKeys, HermiteValuesAndSlopes) {
  auto line = Cubic(ChannelTypeF1());
  // AppendKey takes time, value, in tangent, out tangent, curve and the replace flag. Tangents are
  // per whole segment, not per tick: the value rises by 2 over 100 ticks and the tangent of that
  // straight line is 2.
  line->AppendKey(0, 1, 2, 2, 0, false);
  line->AppendKey(100, 3, 2, 2, 0, false);
  auto ease = Cubic(ChannelTypeF1());
  ease->AppendKey(0, 0, 0, 0, 0, false);
  ease->AppendKey(100, 1, 0, 0, 0, false);
  // For the ease curve the cubic is 3h^2 - 2h^3. At t = 25, h is 0.25, the value is 0.1875 -
  // 0.03125 = 0.15625 and the slope 6h - 6h^2 = 1.125. Outside the keys the end value is held,
  // with the first key's out tangent or the last key's in tangent as slope. A time exactly on the
  // last key already counts as outside.
  struct sCase {
    cSharedChannelCubicKeys* ch;
    float32 t, value, slope;
    bool inside;
    sint32 hint;
  } const cases[] = {
      {line.get(), 25, 1.5f, 2, true, 0},   {line.get(), -5, 1, 2, false, 0},  {line.get(), 100, 3, 2, false, 1},
      {line.get(), 150, 3, 2, false, 1},    {ease.get(), 50, 0.5f, 1.5f, true, 0},
      {ease.get(), 25, 0.15625f, 1.125f, true, 0},
  };
  for (const auto& c : cases) {
    // The value -9 occurs in no case, so an output that was never written shows up as a mismatch.
    float32 v = -9, s = -9, v2 = -9;
    // Starting from 1 makes the cases that expect 0 prove that the hint is moved back as well as
    // forward.
    sint32 hint = 1, hint2 = 1;
    EXPECT_EQ(c.ch->EvaluateCurveWithSlope(c.t, &hint, 0, &v, &s), c.inside) << c.t;
    EXPECT_EQ(c.ch->EvaluateCurve(c.t, &hint2, 0, &v2), c.inside) << c.t;
    EXPECT_FLOAT_EQ(v, c.value) << c.t;
    EXPECT_FLOAT_EQ(v2, c.value) << c.t;
    EXPECT_FLOAT_EQ(s, c.slope) << c.t;
    EXPECT_EQ(hint, c.hint) << c.t;
  }
  // An empty curve gives nothing and leaves the output alone.
  auto empty = Cubic(ChannelTypeF1());
  float32 v = -9;
  sint32 hint = 0;
  EXPECT_FALSE(empty->EvaluateCurve(10, &hint, 0, &v));
  EXPECT_EQ(v, -9.0f);
}

TEST(CubicKeys, FindKeyOnStepsAndRanges) {
  auto ch = Steps();
  // The hint may only speed up the search, never change the answer: at 50 the second key of the
  // step, index 2, is found from hints before, on and after it and from -1. A time before the
  // first key gives -1.
  struct sCase {
    float32 t;
    sint32 hint, key;
  } const cases[] = {{50, 0, 2}, {50, 1, 2}, {50, 2, 2}, {50, 3, 2}, {50, -1, 2}, {49, 3, 0},
                     {-1, 2, -1}, {75, 0, 2}, {100, 0, 3}, {500, 1, 3}, {0, 3, 0}};
  for (const auto& c : cases) EXPECT_EQ(ch->FindKey(c.t, c.hint, 0), c.key) << c.t << " hint " << c.hint;
  float32 v = -1;
  sint32 hint = 0;
  // Key 2 is the one found at 50, so the step already shows its new value at its own time. The
  // call returns true because key 3 still follows.
  EXPECT_TRUE(ch->EvaluateCurve(50, &hint, 0, &v));
  EXPECT_EQ(v, 1.0f);
  sint32 first = 0, last = 0;
  // Both ends follow the FindKey rule: key 0 is the last at or before 10, key 2 the last at or
  // before 60.
  EXPECT_TRUE(ch->FindKeyRange(10, 60, 0, 0, &first, &last));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 2);
  // A range wholly before the keys still succeeds, with -1 for both ends. Only a curve without
  // keys makes the call fail.
  EXPECT_TRUE(ch->FindKeyRange(-20, -10, 0, 0, &first, &last));
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, -1);
  EXPECT_FALSE(Cubic(ChannelTypeF1())->FindKeyRange(0, 1, 0, 0, &first, &last));
  // A range over the step: the threshold decides which side is taken.
  struct sRange {
    float32 t0, t1, threshold, y0, y1;
  } const ranges[] = {{0, 100, 60, 1, 1}, {0, 100, 40, 0, 0}, {60, 90, 0, 1, 1}, {-10, -5, 0, 0, 0}, {200, 300, 0, 1, 1}};
  for (const auto& r : ranges) {
    float32 y0 = -1, y1 = -1;
    sint32 h = 0;
    ch->EvaluateRange(r.t0, r.t1, r.threshold, &h, 0, &y0, &y1);
    EXPECT_EQ(y0, r.y0) << r.t0 << ".." << r.t1 << " @" << r.threshold;
    EXPECT_EQ(y1, r.y1) << r.t0 << ".." << r.t1 << " @" << r.threshold;
  }
}

// Curve sampling against the formulas, over seeded curves (one to eight
// keys, steps of two keys at one time among them) at times on keys, just
// before and after them, between them and far outside, from hints anywhere
// (negative ones too): the key found is the last at or before the time, the
// value and slope those of the Hermite segment (or the end key's clamp),
// the range ends those of the step rule. The reference takes the same
// 32-bit operations in the same order, so only the compiler's freedom in
// ordering could make them differ: the tolerance is a few float steps of the
// largest term.
TEST(CubicKeys, SamplingMatchesTheFormulasOverSeededCurves) {
  // The seed makes a failing round repeatable. The standard fixes the engine's sequence but not
  // that of the distributions, so another standard library draws different curves from the same
  // seed.
  std::mt19937 rng(7031);
  auto uniform = [&](float32 lo, float32 hi) { return std::uniform_real_distribution<float32>(lo, hi)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  struct sK {
    float32 t, v, in, out;
  };
  // The reference cubic a.v + a.out h + B h^2 + A h^3, with h running from 0 to 1 over the
  // segment. At h = 1 the terms add up to b.v. The slope is the derivative by h, not by time,
  // which matches the unit of the tangents. Two keys at one time give h = 0 instead of a division
  // by zero.
  auto hermite = [](const sK& a, const sK& b, float32 x, float32* slope) {
    const float32 h = a.t < b.t ? (x - a.t) / (b.t - a.t) : 0.0f;
    const float32 A = 2.0f * a.v - 2.0f * b.v + a.out + b.in;
    const float32 B = 3.0f * b.v - 3.0f * a.v - 2.0f * a.out - b.in;
    *slope = a.out + h * (2.0f * B + 3.0f * A * h);
    return a.v + h * (a.out + h * (B + h * A));
  };
  for (int round = 0; round < 2000; ++round) {
    std::vector<sK> keys;
    float32 t = pick(3) == 0 ? 0.0f : uniform(-200.0f, 200.0f);
    const int n = 1 + pick(8);
    for (int i = 0; i < n; ++i) {
      keys.push_back({t, uniform(-50, 50), uniform(-80, 80), uniform(-80, 80)});
      // One advance in four is zero, which makes the steps. The draws are independent, so more
      // than two keys can land on one time too.
      t += pick(4) == 0 ? 0.0f : uniform(0.5f, 300.0f);
    }
    auto ch = Cubic(ChannelTypeF1());
    // Replace must stay false here, or keys at one time would overwrite each other and the indices
    // would no longer match those in the reference list.
    for (const sK& k : keys) ch->AppendKey(k.t, k.v, k.in, k.out, 0, false);
    // The scan doesn't stop at the first match, so among keys at one time the last one wins. It
    // returns -1 before the first key.
    auto find = [&](float32 x) {
      sint32 r = -1;
      for (int i = 0; i < n; ++i)
        if (keys[size_t(i)].t <= x) r = i;
      return r;
    };
    // Scales with the terms of the cubic, since cancellation between large terms loses more than
    // the size of the result suggests. The next key is clamped so that the last key can be asked
    // for, but k must not be negative; callers pass at least 0.
    auto tolerance = [&](sint32 k) {
      const sK& a = keys[size_t(k)];
      const sK& b = keys[size_t(std::min(k + 1, n - 1))];
      return 8.0f * 1.2e-7f * (1.0f + std::fabs(a.v) + std::fabs(b.v) + 3 * std::fabs(a.out) + 3 * std::fabs(b.in));
    };
    for (int probe = 0; probe < 12; ++probe) {
      const sK& near = keys[size_t(pick(n))];
      float32 x;
      switch (pick(6)) {
        case 0: x = near.t; break;
        // The neighbouring float on either side of a key time is the tightest test of the "at or
        // before" comparison.
        case 1: x = std::nextafter(near.t, -1e30f); break;
        case 2: x = std::nextafter(near.t, 1e30f); break;
        case 3: x = keys.front().t - uniform(0.001f, 1e6f); break;
        case 4: x = keys.back().t + uniform(0.001f, 1e6f); break;
        default: x = uniform(keys.front().t - 10, keys.back().t + 10); break;
      }
      // A quarter of the hints are -1 to -5. The rest are 0 to n + 2, which includes three indices
      // past the last key.
      const sint32 hint = pick(4) == 0 ? -1 - pick(5) : pick(n + 3);
      SCOPED_TRACE("round " + std::to_string(round) + " x " + std::to_string(x) + " hint " + std::to_string(hint));
      const sint32 k = find(x);
      EXPECT_EQ(ch->FindKey(x, hint, 0), k);
      float32 want, wantSlope;
      bool inside = false;
      if (k < 0) {
        want = keys[0].v, wantSlope = keys[0].out;
      } else if (k >= n - 1) {
        want = keys[size_t(n - 1)].v, wantSlope = keys[size_t(n - 1)].in;
      } else {
        // Key k is the last at or before x, so key k + 1 is strictly later and the segment has a
        // length above zero.
        want = hermite(keys[size_t(k)], keys[size_t(k + 1)], x, &wantSlope);
        inside = true;
      }
      // An output left at NAN fails EXPECT_NEAR, because no comparison with it is true.
      float32 v = NAN, slope = NAN, v2 = NAN;
      sint32 h1 = hint, h2 = hint;
      EXPECT_EQ(ch->EvaluateCurveWithSlope(x, &h1, 0, &v, &slope), inside);
      EXPECT_EQ(ch->EvaluateCurve(x, &h2, 0, &v2), inside);
      const float32 tol = tolerance(std::max(k, 0));
      EXPECT_NEAR(v, want, tol);
      EXPECT_NEAR(v2, want, tol);
      // The derivative multiplies the cubic's coefficients by 2 and 3, so its rounding error may
      // be larger than that of the value.
      EXPECT_NEAR(slope, wantSlope, 3 * tol);
      // The hint comes back as a usable key index even where FindKey gives -1, so it can be fed
      // into the next call.
      EXPECT_EQ(h1, std::clamp(k, 0, n - 1));
      EXPECT_EQ(h2, h1);

      // The range from x to a later time, with a step threshold somewhere.
      const float32 x1 = x + (pick(3) == 0 ? 0.0f : uniform(0.0f, 400.0f));
      const float32 threshold = uniform(keys.front().t - 10, keys.back().t + 10);
      // Starting the scan at first + 1 also covers a range that begins before the keys: first is
      // -1 and the loop starts at key 0.
      sint32 first = find(x), last = first;
      for (int i = first + 1; i < n && keys[size_t(i)].t <= x1; ++i) last = i;
      float32 w0, w1, r0 = x, r1 = x1;
      if (first >= n - 1) {
        w0 = w1 = keys[size_t(n - 1)].v;
      } else if (last == -1) {
        w0 = w1 = keys[0].v;
      } else {
        first = std::max(first, 0);
        // Looks for neighbouring keys with equal times inside the range. Each step at or before
        // the threshold pulls the start onto its later key, so the last such step wins. The first
        // step beyond the threshold cuts the end back to its earlier key, and the scan can stop
        // because later steps lie beyond it too.
        for (int i = first; i < last; ++i) {
          const float32 c = keys[size_t(i)].t;
          if (c != keys[size_t(i + 1)].t) continue;
          if (c <= threshold) {
            r0 = c, first = i + 1;
          } else {
            r1 = c, last = i;
            break;
          }
        }
        float32 unused;
        auto at = [&](int key, float32 time) {
          // At the key's own time its value is taken directly. This picks the lower side when last
          // is the first key of a step, and it holds the first value when the range starts before
          // the keys.
          if (key >= n - 1 || time <= keys[size_t(key)].t) return keys[size_t(key)].v;
          return hermite(keys[size_t(key)], keys[size_t(key + 1)], time, &unused);
        };
        w0 = at(first, r0), w1 = at(last, r1);
      }
      float32 y0 = NAN, y1 = NAN;
      sint32 h3 = hint;
      ch->EvaluateRange(x, x1, threshold, &h3, 0, &y0, &y1);
      // When the whole range lies before the keys, first and last are still -1 here and would
      // index outside the list.
      EXPECT_NEAR(y0, w0, tolerance(std::max(first, 0)));
      EXPECT_NEAR(y1, w1, tolerance(std::max(last, 0)));
    }
  }
}

TEST(CubicKeys, ReplaceRulesOfAppendAndInsert) {
  // All cases begin with values 0, 0, 1 at times 0, 50, 50. With replace, the new 9 takes the
  // place of the last key at 50, the one with value 1; the earlier key at 50 stays. Without it, 9
  // goes in after both.
  struct sCase {
    bool insert, replace;
    std::vector<float32> values;
  } const cases[] = {
      {false, true, {0, 0, 9}},         {false, false, {0, 0, 1, 9}},
      {true, true, {0, 0, 9, 1}},       {true, false, {0, 0, 1, 9, 1}},
  };
  for (const auto& c : cases) {
    auto ch = Cubic(ChannelTypeF1());
    ch->AppendKey(0, 0, 0, 0, 0, false);
    ch->AppendKey(50, 0, 0, 0, 0, false);
    ch->AppendKey(50, 1, 0, 0, 0, false);
    // A later key at 100 puts the insertion point in the middle of the curve, where an append
    // would not reach.
    if (c.insert) ch->AppendKey(100, 1, 0, 0, 0, false);
    if (c.insert)
      ch->InsertKey(50, 9, 0, 0, 0, c.replace);
    else
      ch->AppendKey(50, 9, 0, 0, 0, c.replace);
    std::vector<float32> values;
    for (uint32 i = 0; i < ch->GetKeyCount(0); ++i) values.push_back(ch->GetKeyValue(i, 0));
    EXPECT_EQ(values, c.values) << c.insert << c.replace;
  }
  // Durations: the largest key time; removing the last key looks again.
  auto ch = Cubic(ChannelTypeF2());
  // Keys arrive out of time order and must end up sorted. The key at 70 is on curve 1, so the
  // duration has to span all curves of the channel.
  ch->InsertKey(40, 0, 0, 0, 0, false);
  ch->InsertKey(10, 0, 0, 0, 0, false);
  ch->InsertKey(70, 0, 0, 0, 1, false);
  EXPECT_EQ(Times(ch.get()), (std::vector<float32>{10, 40}));
  EXPECT_EQ(ch->GetDuration(), 70.0f);
  // The arguments are key index, then curve. This removes the only key of curve 1, and the
  // duration falls back to 40, the largest time left on curve 0.
  ch->RemoveKey(0, 1);
  EXPECT_EQ(ch->GetDuration(), 40.0f);
  ch->ClearCurve(0);
  EXPECT_EQ(ch->GetDuration(), 0.0f);
}

TEST(CubicKeys, SnapKeyTimesModes) {
  // A key that snaps moves back by exactly 1, and the fraction is kept: 234.5 becomes 233.5. The
  // mode selects which keys qualify: 34 moves with mode 0 but not with 33. A key stays where it is
  // when the one before it already has the time it would move to.
  struct sCase {
    sint32 mode;
    std::vector<float32> before, after;
  } const cases[] = {
      {33, {34, 67, 134}, {34, 66, 134}},
      {0, {34, 67, 134}, {33, 66, 133}},
      {33, {66, 67, 167}, {66, 67, 166}},  // 67 right after 66 stays
      {1, {33, 34, 100}, {33, 34, 100}},   // 34 right after 33 stays
      {1, {234.5f, 1067}, {233.5f, 1066}},
  };
  for (const auto& c : cases) {
    auto ch = Cubic(ChannelTypeF1());
    for (float32 t : c.before) ch->AppendKey(t, 0, 0, 0, 0, false);
    const float32 duration = ch->GetDuration();
    ch->SnapKeyTimes(c.mode);
    EXPECT_EQ(Times(ch.get()), c.after) << c.mode;
    // Snapping leaves the stored duration alone: with mode 0 the last key goes from 134 to 133
    // while the duration remains 134.
    EXPECT_EQ(ch->GetDuration(), duration);
  }
}

TEST(CubicKeys, FitTangentsFollowsTheCubicThroughFourKeys) {
  // y = h^3 over 0..300 ms sampled at the thirds.
  auto ch = Cubic(ChannelTypeF1());
  for (int i = 0; i < 4; ++i) ch->AppendKey(float32(i) * 100.0f, std::pow(float32(i) / 3.0f, 3.0f), 0, 0, 0, false);
  // The fit sets the out tangent of the first key and the in tangent of the fourth so that one
  // segment between them passes through the two inner keys. For h^3 these are 0 and 3, which give
  // A = 1 and B = 0 in the cubic.
  ch->FitTangents(0, 0);
  // The higher index goes first, because removing key 1 would shift key 2 down. With the inner
  // keys gone, the values below can come only from the fitted tangents.
  ch->RemoveKey(2, 0);
  ch->RemoveKey(1, 0);
  for (float32 h : {0.1f, 0.5f, 0.8f}) {
    float32 v = 0;
    sint32 hint = 0;
    ch->EvaluateCurve(h * 300.0f, &hint, 0, &v);
    EXPECT_NEAR(v, h * h * h, 1e-5f) << h;
  }
  // Keys sharing a time give finite tangents.
  auto shared = Cubic(ChannelTypeF1());
  // The inner keys coincide in time with the outer ones, at h = 0 and h = 1, where they say
  // nothing about the shape between.
  for (float32 t : {0.0f, 0.0f, 50.0f, 50.0f}) shared->AppendKey(t, t, 0, 0, 0, false);
  shared->FitTangents(0, 0);
  EXPECT_TRUE(std::isfinite(shared->GetKeyOutTangent(0, 0)));
  EXPECT_TRUE(std::isfinite(shared->GetKeyInTangent(3, 0)));
  auto same = Cubic(ChannelTypeF1());
  // Four keys at one time span no length at all, and the fit then falls back to zero tangents.
  for (int i = 0; i < 4; ++i) same->AppendKey(10, float32(i), 0, 0, 0, false);
  same->FitTangents(0, 0);
  EXPECT_EQ(same->GetKeyOutTangent(0, 0), 0.0f);
  EXPECT_EQ(same->GetKeyInTangent(3, 0), 0.0f);
}

TEST(CubicKeys, CompressResamplesAndRemovesFlatKeys) {
  // Ten frames 0..9 (u = 10, L = 3): the frame keys 0, 3, 6, 9 remain.
  auto ch = Cubic(ChannelTypeF1());
  for (int f = 0; f < 10; ++f) ch->AppendKey(float32(FrameStartTick(f)), float32(f * f), 0, 0, 0, false);
  ch->MarkForResampling();
  // The first flag asks for flat keys to be removed, the second for resampling, and the last
  // argument is an optional list of sample windows. Resampling also clears the pending mark.
  ch->Compress(false, true, nullptr);
  EXPECT_EQ(Times(ch.get()), (std::vector<float32>{0, 100, 200, 300}));
  EXPECT_FALSE(ch->IsResamplePending());
  EXPECT_EQ(ch->GetKeyValue(1, 0), 9.0f);
  float32 v = 0;
  sint32 hint = 0;
  // Frames 3 to 6 are now one segment. Frame 4 has no key any more, but the tangents were fitted
  // through it, so it still gives 4 * 4 = 16.
  ch->EvaluateCurve(float32(FrameStartTick(4)), &hint, 0, &v);
  EXPECT_NEAR(v, 16.0f, 1e-3f) << "the fitted segments follow the frames";
  // Three frames (u = 3): nothing is done.
  auto shortCh = Cubic(ChannelTypeF1());
  for (int f = 0; f < 3; ++f) shortCh->AppendKey(float32(FrameStartTick(f)), float32(f), 1, 1, 0, false);
  shortCh->Compress(false, true, nullptr);
  EXPECT_EQ(Times(shortCh.get()), (std::vector<float32>{0, 33, 66}));
  // Flat keys go; a changing one stays.
  auto flat = Cubic(ChannelTypeF2());
  for (float32 t : {0.0f, 100.0f, 200.0f}) flat->AppendKey(t, 5, 0, 0, 0, false);
  // The value changes only between 200 and 300. The key at 200 must survive although it equals
  // those before it, or the ramp to 1 would start too early.
  for (float32 t : {0.0f, 100.0f, 200.0f, 300.0f}) flat->AppendKey(t, t == 300.0f ? 1.0f : 0.0f, 0, 0, 1, false);
  flat->Compress(true, false, nullptr);
  EXPECT_EQ(flat->GetKeyCount(0), 1u);
  EXPECT_EQ(Times(flat.get(), 1), (std::vector<float32>{200, 300}));
  // Constant curves.
  EXPECT_FALSE(flat->UpdateConstantFlag(false));
  flat->ClearCurve(1);
  EXPECT_TRUE(flat->UpdateConstantFlag(false));
  EXPECT_TRUE(flat->IsConstant());
}

TEST(CubicKeys, SampleWindowsHoldAndStep) {
  auto ch = Cubic(ChannelTypeF1());
  for (int i = 0; i <= 4; ++i) ch->AppendKey(float32(i) * 100.0f, float32(i), 1, 1, 0, false);
  // One window: from 150 the curve holds its value at 150 until 300.
  auto windows = Cubic(ChannelTypeF1());
  // In a window list the key time is the window's end and the in tangent its start, here 300 and
  // 150. The value and out tangent are filled in by the call.
  windows->AppendKey(300, 0, 150, 0, 0, false);
  ch->Compress(false, false, windows.get());
  EXPECT_TRUE(ch->IsResamplePending());
  // The call writes into the list it is given: the value becomes the curve at the window's end, 3,
  // and the out tangent the curve at its start, 1.5.
  EXPECT_FLOAT_EQ(windows->GetKeyValue(0, 0), 3.0f);
  EXPECT_FLOAT_EQ(windows->GetKeyOutTangent(0, 0), 1.5f);
  // The held 1.5 lasts right up to the end, then the curve jumps at 300 to its own value there,
  // which takes a step of two keys.
  for (auto [t, expected] : std::vector<std::pair<float32, float32>>{{150, 1.5f}, {200, 1.5f}, {299, 1.5f}, {300, 3}, {400, 4}}) {
    float32 v = 0;
    sint32 hint = 0;
    ch->EvaluateCurve(t, &hint, 0, &v);
    EXPECT_NEAR(v, expected, 1e-4f) << t;
  }
  // A channel is not its own window list.
  const uint32 keys = ch->GetKeyCount(0);
  // Applying windows adds keys, so a channel that served as its own list would be changed while it
  // is being read. The call must leave it untouched.
  ch->ApplySampleWindows(ch.get(), 0);
  EXPECT_EQ(ch->GetKeyCount(0), keys);
}

TEST_F(ChannelTest, CubicKeysRoundTripVersionsAndRefusals) {
  auto ch = Cubic(ChannelTypeQ());
  ch->SetName("l_elbow");
  ch->SetIKChainName("arm_l");
  ch->SetChannelType(ChannelTypeQ(), 0x1234);
  // Curve 0 holds a step, curve 1 stays empty and curve 2 alone reaches the duration of 100, so
  // each of these has to survive the record.
  ch->AppendKey(0, 10, 1, 2, 0, false);
  ch->AppendKey(50, 20, 3, 4, 0, false);
  ch->AppendKey(50, 30, 5, 6, 0, false);
  ch->AppendKey(100, -5, 0, 0, 2, false);
  ch->SetValid(0);
  ch->MarkForResampling();
  ch->SetConstant(1);
  const std::string bytes = Save(ch.get());
  auto loaded = As<cSharedChannelCubicKeys>(Load(bytes));
  ASSERT_TRUE(loaded);
  EXPECT_STREQ(loaded->GetName(), "l_elbow");
  EXPECT_STREQ(loaded->GetIKChainName(), "arm_l");
  EXPECT_EQ(loaded->GetNameHash(), ch->GetNameHash());
  EXPECT_EQ(loaded->GetChannelType(), ChannelTypeQ());
  EXPECT_EQ(loaded->GetAttributeId(), 0x1234u);
  EXPECT_EQ(loaded->GetCurveCount(), 3u);
  EXPECT_EQ(Times(loaded.get()), (std::vector<float32>{0, 50, 50}));
  EXPECT_EQ(loaded->GetKeyCount(1), 0u);
  EXPECT_EQ(loaded->GetKeyValue(0, 2), -5.0f);
  EXPECT_EQ(loaded->GetDuration(), 100.0f);
  EXPECT_FALSE(loaded->IsValid());
  EXPECT_TRUE(loaded->IsResamplePending());
  EXPECT_TRUE(loaded->IsConstant());
  // Saving the loaded channel again compares the whole state at once, including fields that have
  // no check of their own above.
  EXPECT_EQ(Save(loaded.get()), bytes);

  // Hand-written streams: version 2 has no resample flag; stored hashes are
  // kept even when they do not fit the name.
  auto stream = [](uint32 version, std::initializer_list<float32> keyData, uint32 count, uint32 typeClsid) {
    Bytes b;
    b.u32(kClsidSharedChannelCubicKeys).desc("cSharedChannelCubicKeys", kClsidSharedChannelCubicKeys, version);
    b.desc("cSharedChannel", kClsidSharedChannel, 8).str("r_knee").u32(111).u32(222).u32(typeClsid);
    if (typeClsid == kClsidChannelTypeF1) b.desc("cChannelTypeF1", kClsidChannelTypeF1, 1);
    if (typeClsid == kClsidChannelData) b.desc("cChannelData", kClsidChannelData, 3).u32(0);
    b.u32(9).str("").u32(0).u8(1);
    if (version > 2) b.u8(1);
    b.u32(count);
    for (float32 f : keyData) b.f32(f);
    return b.b;
  };
  auto v2 = As<cSharedChannelCubicKeys>(Load(Record(stream(2, {5, 1, 0, 0}, 1, kClsidChannelTypeF1))));
  ASSERT_TRUE(v2);
  EXPECT_FALSE(v2->IsResamplePending());
  // The hashes 111 and 222 come straight from the stream. The mirrored name is not stored and is
  // derived from "r_knee" on request.
  EXPECT_EQ(v2->GetNameHash(), 111u);
  EXPECT_EQ(v2->GetMirroredNameHash(), 222u);
  cJQString mirrored;
  v2->GetMirroredName(mirrored);
  EXPECT_STREQ(mirrored.ToChar(), "l_knee");
  auto v3 = As<cSharedChannelCubicKeys>(Load(Record(stream(3, {5, 1, 0, 0}, 1, kClsidChannelTypeF1))));
  ASSERT_TRUE(v3);
  EXPECT_TRUE(v3->IsResamplePending());

  struct sCase {
    const char* what;
    std::string bytes;
  } const bad[] = {
      {"key count beyond the bytes", stream(3, {5, 1, 0, 0}, 1000, kClsidChannelTypeF1)},
      {"decreasing key times", stream(3, {5, 1, 0, 0, 4, 1, 0, 0}, 2, kClsidChannelTypeF1)},
      {"time not a number", stream(3, {NAN, 1, 0, 0}, 1, kClsidChannelTypeF1)},
      {"infinite tangent", stream(3, {1, 1, INFINITY, 0}, 1, kClsidChannelTypeF1)},
      {"a type that is no channel type", stream(3, {1, 1, 0, 0}, 1, kClsidChannelData)},
      {"truncated", stream(3, {1, 1, 0, 0}, 1, kClsidChannelTypeF1).substr(0, 60)},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(Load(Record(c.bytes))) << c.what;
    // Read straight into a channel: it stays as made.
    cSGMemoryReader in(reinterpret_cast<const uint8*>(c.bytes.data()) + 4, c.bytes.size() - 4);
    cAnimReader reader(in);
    // The name comes before the keys in the stream, yet a bad key must still leave the old name in
    // place. The same channel serves all cases, so nothing may be taken over until the whole
    // stream has been accepted.
    EXPECT_FALSE(ch->Read(reader)) << c.what;
    EXPECT_STREQ(ch->GetName(), "l_elbow") << c.what;
    EXPECT_EQ(ch->GetKeyCount(0), 3u) << c.what;
  }
}


// Seeded random channels of every type: each key's floats come back bit for
// bit through the record, and sampling at the edges of the key range (before
// the first key, on every key, past the end, not-a-number and infinite
// times) gives finite values and hints inside the curve.
TEST_F(ChannelTest, CubicKeysSeededRoundTripsAndEdgeTimes) {
  std::mt19937 rng(20261220);
  auto uniform = [&](float32 lo, float32 hi) { return std::uniform_real_distribution<float32>(lo, hi)(rng); };
  auto pick = [&](uint32 n) { return uint32(std::uniform_int_distribution<uint32>(0, n - 1)(rng)); };
  // Values with the awkward floats among ordinary ones.
  auto value = [&]() -> float32 {
    // Half of the draws are awkward: negative zero, a denormal, the largest float and a large
    // negative one. They must survive storage, but they could overflow in the cubic, so sampling
    // below uses a separate channel.
    switch (pick(8)) {
      case 0: return -0.0f;
      case 1: return std::numeric_limits<float32>::denorm_min();
      case 2: return std::numeric_limits<float32>::max();
      case 3: return -std::numeric_limits<float32>::max() / 3.0f;
      default: return uniform(-400.0f, 400.0f);
    }
  };
  cIChannelType* const types[] = {ChannelTypeQ(),  ChannelTypeXYZ(), ChannelTypeF4(),
                                  ChannelTypeF3(), ChannelTypeF2(),  ChannelTypeF1()};
  // Comparing bit patterns tells -0.0 from 0.0, which == would treat as equal.
  auto bits = FloatBits;
  for (int round = 0; round < 60; ++round) {
    cIChannelType* type = types[pick(6)];
    auto ch = Cubic(type);
    ch->SetName(round % 2 ? "r_wrist" : "spine1");
    for (uint32 c = 0; c < ch->GetCurveCount(); ++c) {
      // Zero is possible, so empty curves are stored among filled ones.
      const uint32 n = pick(12);
      float32 t = pick(3) == 0 ? 0.0f : uniform(0.0f, 50.0f);
      for (uint32 i = 0; i < n; ++i) {
        ch->AppendKey(t, value(), value(), value(), c, false);
        // A step (two keys at one time) now and then, never three.
        const bool step = pick(4) == 0 && (i < 1 || ch->GetKeyTime(i - 1, c) != t);
        if (!step) t += pick(5) == 0 ? 1.0e-3f : uniform(1.0f, 400.0f);
      }
    }
    const std::string bytes = Save(ch.get());
    auto loaded = As<cSharedChannelCubicKeys>(Load(bytes));
    ASSERT_TRUE(loaded) << round;
    ASSERT_EQ(loaded->GetCurveCount(), ch->GetCurveCount()) << round;
    EXPECT_EQ(bits(loaded->GetDuration()), bits(ch->GetDuration())) << round;
    for (uint32 c = 0; c < ch->GetCurveCount(); ++c) {
      ASSERT_EQ(loaded->GetKeyCount(c), ch->GetKeyCount(c)) << round << " curve " << c;
      for (uint32 i = 0; i < ch->GetKeyCount(c); ++i) {
        float32 v0, i0, o0, v1, i1, o1;
        const float32 t0 = ch->GetKey(i, c, &v0, &i0, &o0), t1 = loaded->GetKey(i, c, &v1, &i1, &o1);
        EXPECT_EQ(bits(t1), bits(t0));
        EXPECT_EQ(bits(v1), bits(v0));
        EXPECT_EQ(bits(i1), bits(i0));
        EXPECT_EQ(bits(o1), bits(o0));
      }
    }
    EXPECT_EQ(Save(loaded.get()), bytes) << round;

    // Sampling: every curve of keys with finite, moderate values.
    auto tame = Cubic(type);
    for (uint32 c = 0; c < tame->GetCurveCount(); ++c) {
      // At least one key, because the hint checked at the end must be a valid index and an empty
      // curve has none.
      const uint32 n = 1 + pick(6);
      float32 t = pick(2) ? 0.0f : uniform(0.0f, 100.0f);
      for (uint32 i = 0; i < n; ++i) {
        tame->AppendKey(t, uniform(-180.0f, 180.0f), uniform(-50.0f, 50.0f), uniform(-50.0f, 50.0f), c, false);
        t += pick(4) == 0 ? 0.0f : uniform(1.0f, 200.0f);
        // If the last two keys already share the time t, a further key would be the third there,
        // so t is pushed on.
        if (i + 1 < n && tame->GetKeyCount(c) >= 2 && tame->GetKeyTime(tame->GetKeyCount(c) - 2, c) == t)
          t += 1.0f;
      }
    }
    // Apart from infinities and NAN, 3.0e9 lies outside the range of a signed 32-bit integer,
    // which matters wherever a time is turned into one.
    std::vector<float32> times = {0.0f, -1.0f, -1.0e30f, NAN, INFINITY, -INFINITY, 1.0e30f, 3.0e9f, -3.0e9f};
    for (uint32 c = 0; c < tame->GetCurveCount(); ++c)
      for (uint32 i = 0; i < tame->GetKeyCount(c); ++i) {
        const float32 k = tame->GetKeyTime(i, c);
        times.insert(times.end(), {k, std::nextafter(k, -INFINITY), std::nextafter(k, INFINITY)});
      }
    times.push_back(std::nextafter(tame->GetDuration(), INFINITY));
    for (float32 time : times) {
      // One hint per curve, four being the most a type here needs. They mix plausible indices with
      // ones far below and far above the key range.
      sint32 hints[4] = {sint32(pick(9)) - 2, sint32(pick(9)), -7, 1 << 30};
      auto out = Value(type, {});
      tame->Evaluate(time, hints, out.get());
      for (uint32 i = 0; i < out->GetComponentCount(); ++i)
        EXPECT_TRUE(std::isfinite(out->GetComponent(i))) << round << " time " << time << " component " << i;
      if (type == ChannelTypeQ()) {
        const float32* q = out->GetData();
        // The three curves of this type produce a four-component quaternion, which must have unit
        // length at odd times too.
        EXPECT_NEAR(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3], 1.0f, 1e-3f) << round << " time " << time;
      }
      for (uint32 c = 0; c < tame->GetCurveCount(); ++c) {
        sint32 hint = hints[c];
        float32 v = 0.0f;
        tame->EvaluateCurve(time, &hint, c, &v);
        EXPECT_TRUE(std::isfinite(v)) << round << " time " << time;
        // Even for NAN the hint must come back as an index into the curve, since callers pass it
        // on to the next evaluation.
        EXPECT_GE(hint, 0);
        EXPECT_LT(hint, sint32(tame->GetKeyCount(c)));
      }
    }
  }
}

}  // namespace
