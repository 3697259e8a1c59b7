// Channel types, value operations and channel values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "anim/tests/channel_test_support.h"

using namespace animtest;

namespace {

void ExpectQuat(const float32* q, float32 x, float32 y, float32 z, float32 w, float32 eps = 1e-5f) {
  EXPECT_NEAR(q[0], x, eps);
  EXPECT_NEAR(q[1], y, eps);
  EXPECT_NEAR(q[2], z, eps);
  EXPECT_NEAR(q[3], w, eps);
}

TEST(ChannelTypes, CountsOperationsAndIdentity) {
  struct sCase {
    cIChannelType* type;
    uint32 clsid, ownIid, count, keyCount, opsClsid;
  } const cases[] = {
      {ChannelTypeQ(), kClsidChannelTypeQ, 0x1B115B28, 4, 3, kClsidChannelValueOpsQ},
      {ChannelTypeXYZ(), kClsidChannelTypeXYZ, 0xBB0AFF2F, 3, 3, kClsidChannelValueOpsXYZ},
      {ChannelTypeF4(), kClsidChannelTypeF4, 0xFB115A99, 4, 4, kClsidChannelValueOpsF},
      {ChannelTypeF3(), kClsidChannelTypeF3, 0xFB071A39, 3, 3, kClsidChannelValueOpsF},
      {ChannelTypeF2(), kClsidChannelTypeF2, 0x6D41B6F4, 2, 2, kClsidChannelValueOpsF},
      {ChannelTypeF1(), kClsidChannelTypeF1, 0xFC16343D, 1, 1, kClsidChannelValueOpsF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type->GetClassDescriptor().msName);
    EXPECT_EQ(c.type->GetClassDescriptor().mnClassId, c.clsid);
    EXPECT_EQ(c.type->GetClassDescriptor().mnVersion, 1u);
    EXPECT_EQ(c.type->GetComponentCount(), c.count);
    EXPECT_EQ(c.type->GetCount(), c.count);
    EXPECT_EQ(c.type->GetValueSize(), c.count * 4);
    EXPECT_EQ(c.type->GetKeyComponentCount(), c.keyCount);
    const cIChannelValueOps* expected = c.opsClsid == kClsidChannelValueOpsQ     ? cChannelValueOpsQ::Instance()
                                        : c.opsClsid == kClsidChannelValueOpsXYZ ? cChannelValueOpsXYZ::Instance()
                                                                                  : cChannelValueOpsF::Instance();
    EXPECT_EQ(c.type->GetValueOps(), expected);
    for (uint32 iid : {kIIDJQUnknown, kIIDSerializable, kIIDChannelType, c.ownIid}) {
      void* p = nullptr;
      ASSERT_TRUE(c.type->QueryInterface(iid, &p)) << std::hex << iid;
      EXPECT_EQ(AnimFace<cIChannelType>(p), c.type);
      c.type->Release();
    }
  }
  EXPECT_EQ(ChannelTypeQ(), ChannelTypeQ()) << "one object per kind for the run";
}

TEST(ChannelTime, FrameStartTicks) {
  const std::pair<sint32, sint32> cases[] = {{0, 0}, {1, 33}, {2, 66}, {3, 100}, {-1, -33}, {30, 1000}, {4, 133}};
  for (auto [frame, tick] : cases) EXPECT_EQ(FrameStartTick(frame), tick) << frame;
  EXPECT_FLOAT_EQ(kMillisecondsPerFrame, 33.333332f);
  EXPECT_FLOAT_EQ(kFramesPerMillisecond, 0.03f);
}

TEST(ChannelValueOps, EulerAnglesInDegrees) {
  struct sCase {
    float32 deg[3];
    float32 q[4];
  } const cases[] = {
      {{90, 0, 0}, {0.70710677f, 0, 0, 0.70710677f}},
      {{0, 90, 0}, {0, 0.70710677f, 0, 0.70710677f}},
      {{0, 0, 90}, {0, 0, 0.70710677f, 0.70710677f}},
      {{0, 0, 0}, {0, 0, 0, 1}},
      // x by 90 first, then z by 90.
      {{90, 0, 90}, {0.5f, 0.5f, 0.5f, 0.5f}},
  };
  for (const auto& c : cases) {
    float32 q[4];
    cChannelValueOpsQ::EulerToQuaternion(c.deg, q);
    ExpectQuat(q, c.q[0], c.q[1], c.q[2], c.q[3]);
  }
}

TEST(ChannelValueOps, FloatBlendingAndTheFlagRule) {
  cIChannelValueOps* ops = ChannelTypeF2()->GetValueOps();
  auto a = Value(ChannelTypeF2(), {1, 2}, true), b = Value(ChannelTypeF2(), {3, 6}, false);
  auto out = Value(ChannelTypeF2(), {9, 9}, false);
  cChannelData* values[] = {a.get(), b.get()};
  struct sCase {
    const char* what;
    float32 w[2];
    bool normalise;
    float32 x, y;
    bool flag;
  } const averages[] = {
      {"normalised", {1, 3}, true, 2.5f, 5.0f, true},
      {"all weights 0, normalised: zero", {0, 0}, true, 0, 0, false},
      {"weight 0 never sets the flag", {0, 2}, false, 6, 12, false},
      {"raw weights", {2, 1}, false, 5, 10, true},
  };
  for (const auto& c : averages) {
    ops->WeightedAverage(out.get(), 2, values, c.w, c.normalise);
    EXPECT_FLOAT_EQ(out->GetComponent(0), c.x) << c.what;
    EXPECT_FLOAT_EQ(out->GetComponent(1), c.y) << c.what;
    EXPECT_EQ(out->GetFlag(), c.flag) << c.what;
  }
  const float32 w[] = {2, -1};
  ops->Accumulate(out.get(), 2, values, w);
  EXPECT_FLOAT_EQ(out->GetComponent(0), -1);
  EXPECT_FLOAT_EQ(out->GetComponent(1), -2);
  EXPECT_TRUE(out->GetFlag());
  // One value: a copy, its flag with it.
  ops->WeightedAverage(out.get(), 1, &values[1], w, true);
  EXPECT_FLOAT_EQ(out->GetComponent(1), 6);
  EXPECT_FALSE(out->GetFlag());
  ops->Interpolate(out.get(), a.get(), 1, b.get(), 3, true);
  EXPECT_FLOAT_EQ(out->GetComponent(0), 2.5f);
  EXPECT_TRUE(out->GetFlag());
  ops->Interpolate(out.get(), a.get(), 0, b.get(), 1, false);
  EXPECT_FALSE(out->GetFlag());
  ops->Negate(out.get(), a.get());
  EXPECT_FLOAT_EQ(out->GetComponent(1), -2);
  EXPECT_TRUE(out->GetFlag());
  ops->SetIdentity(out.get());
  EXPECT_FLOAT_EQ(out->GetComponent(0), 0);
  EXPECT_TRUE(out->GetFlag()) << "SetIdentity leaves the flag";
  // A wider input never writes past a narrower out value.
  auto wide = Value(ChannelTypeF4(), {1, 2, 3, 4});
  auto narrow = Value(ChannelTypeF1(), {0});
  cChannelData* one[] = {wide.get()};
  const float32 w1[] = {1};
  ChannelTypeF1()->GetValueOps()->Accumulate(narrow.get(), 1, one, w1);
  EXPECT_FLOAT_EQ(narrow->GetComponent(0), 1);
}

TEST(ChannelValueOps, RotationBlending) {
  cIChannelValueOps* ops = ChannelTypeQ()->GetValueOps();
  const float32 h = 0.70710677f;
  auto id = Value(ChannelTypeQ(), {0, 0, 0, 1}, false);
  auto x90 = Value(ChannelTypeQ(), {h, 0, 0, h}, true);
  auto out = Value(ChannelTypeQ(), {0, 0, 0, 1});
  ops->Interpolate(out.get(), id.get(), 1, x90.get(), 1, true);
  ExpectQuat(out->GetData(), std::sin(0.3926991f), 0, 0, std::cos(0.3926991f));
  EXPECT_TRUE(out->GetFlag());
  // Leading weights of 0: nothing to divide by, the running result stays
  // until a weight arrives (no NaN).
  cChannelData* values[] = {id.get(), id.get(), x90.get()};
  const float32 zeros[] = {0, 0, 1};
  ops->WeightedAverage(out.get(), 3, values, zeros, false);
  ExpectQuat(out->GetData(), h, 0, 0, h);
  const float32 equal[] = {1, 1, 0};
  ops->WeightedAverage(out.get(), 3, values, equal, false);
  ExpectQuat(out->GetData(), 0, 0, 0, 1);
  EXPECT_FALSE(out->GetFlag()) << "the flagged value came with weight 0";
  // Powers: half of 90 degrees about x, chained with a full one.
  cChannelData* twice[] = {x90.get(), x90.get()};
  const float32 halves[] = {0.5f, 1.0f};
  ops->Accumulate(out.get(), 2, twice, halves);
  ExpectQuat(out->GetData(), std::sin(1.1780972f), 0, 0, std::cos(1.1780972f));
  ops->Negate(out.get(), x90.get());
  ExpectQuat(out->GetData(), -h, 0, 0, h);
  ops->SetIdentity(out.get());
  ExpectQuat(out->GetData(), 0, 0, 0, 1);
}

// A rotation channel whose x angle equals the time in ticks (degrees).
cJQRefPtr<cSharedChannelCubicKeys> LinearXRotation() {
  auto ch = Cubic(ChannelTypeQ());
  ch->AppendKey(-1000, -1000, 2000, 2000, 0, false);
  ch->AppendKey(1000, 1000, 2000, 2000, 0, false);
  for (uint32 c = 1; c < 3; ++c) ch->AppendKey(0, 0, 0, 0, c, false);
  return ch;
}

TEST(ChannelValueOps, RotationSampledBetweenFrameStarts) {
  auto ch = LinearXRotation();
  auto out = Value(ChannelTypeQ(), {0, 0, 0, 1});
  struct sCase {
    float32 time, degrees;
  } const cases[] = {
      // Frame 1: 33 to 66, u = 17/33: the slerp lands on 50 degrees.
      {50, 50},
      // Below 0 the frame below: -33 to 0, u = 23/33.
      {-10, -10},
      {0, 0},
      {33, 33},
      {66.9f, 66},  // the time is cut to whole ticks
  };
  for (const auto& c : cases) {
    sint32 hints[3] = {};
    ASSERT_TRUE(ch->Evaluate(c.time, hints, out.get())) << c.time;
    const float32 half = c.degrees * 0.017453292f * 0.5f;
    ExpectQuat(out->GetData(), std::sin(half), 0, 0, std::cos(half), 2e-4f);
  }
  ch->SetValid(0);
  sint32 hints[3] = {};
  ASSERT_TRUE(ch->Evaluate(10, hints, out.get()));
  EXPECT_FALSE(out->GetFlag()) << "the flag comes from the channel";
}

// A step (two keys at one time) in an angle curve falls at its own time,
// not spread over the frame around it: up to the step the frame blends
// towards the value before it, from the step on from the value after it.
// On a frame start, inside a frame, in the plain and the cached sampling.
TEST(ChannelValueOps, RotationStepsFallAtTheirTimeInsideAFrame) {
  struct sCase {
    float32 step, time, degrees;
  } const cases[] = {
      // The step on the start of frame 3 (100): frame 2 (66 to 100) holds 0.
      {100, 66, 0}, {100, 90, 0}, {100, 99, 0}, {100, 100, 90}, {100, 120, 90},
      // The step inside frame 2 (at 80): before it 0, from it on 90.
      {80, 66, 0}, {80, 70, 0}, {80, 79.5f, 0}, {80, 80, 90}, {80, 85, 90}, {80, 99, 90}, {80, 30, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << " time " << c.time);
    auto ch = Cubic(ChannelTypeQ());
    ch->AppendKey(0, 0, 0, 0, 0, false);
    ch->AppendKey(c.step, 0, 0, 0, 0, false);
    ch->AppendKey(c.step, 90, 0, 0, 0, false);
    ch->AppendKey(300, 90, 0, 0, 0, false);
    for (uint32 k = 1; k < 3; ++k) ch->AppendKey(0, 0, 0, 0, k, false);
    const float32 half = c.degrees * 0.017453292f * 0.5f;
    auto out = Value(ChannelTypeQ(), {0, 0, 0, 1});
    sint32 hints[3] = {};
    ASSERT_TRUE(ch->Evaluate(c.time, hints, out.get()));
    ExpectQuat(out->GetData(), std::sin(half), 0, 0, std::cos(half), 2e-4f);
    sEulerCache cache;
    float32 cached[4];
    sint32 cachedHints[3] = {};
    ASSERT_TRUE(ch->EvaluateCached(c.time, cachedHints, &cache, cached));
    ExpectQuat(cached, std::sin(half), 0, 0, std::cos(half), 2e-4f);
  }
}

// Times far beyond the keys (past the range of whole ticks, infinite) give
// the rotation of the last key, far before them (or not a number) that of
// the first, as the float curves do, in the plain and the cached sampling
// alike.
TEST(ChannelValueOps, RotationSampledFarOutsideTheKeys) {
  auto ch = LinearXRotation();
  struct sCase {
    float32 time, degrees;
  } const cases[] = {
      {5000, 1000},       {3.0e9f, 1000},  {1.0e30f, 1000},  {INFINITY, 1000}, {-3.0e9f, -1000},
      {-1.0e30f, -1000},  {-INFINITY, -1000}, {NAN, -1000},
  };
  auto out = Value(ChannelTypeQ(), {0, 0, 0, 1});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    sint32 hints[3] = {};
    ASSERT_TRUE(ch->Evaluate(c.time, hints, out.get())) << c.time;
    const float32 half = c.degrees * 0.017453292f * 0.5f;
    ExpectQuat(out->GetData(), std::sin(half), 0, 0, std::cos(half), 2e-4f);
    sEulerCache cache;
    float32 cached[4];
    sint32 cachedHints[3] = {};
    ASSERT_TRUE(ch->EvaluateCached(c.time, cachedHints, &cache, cached)) << c.time;
    ExpectQuat(cached, std::sin(half), 0, 0, std::cos(half), 2e-4f);
  }
}

TEST(ChannelValueOps, CachedSamplingMatchesPlainSamplingOverASweep) {
  auto ch = Cubic(ChannelTypeQ());
  const float32 keys[][3] = {{0, 10, -20}, {30, -45, 60}, {200, 5, 5}, {90, 90, 0}};
  for (uint32 c = 0; c < 3; ++c)
    for (uint32 k = 0; k < 4; ++k) ch->AppendKey(float32(k) * 250.0f, keys[k][c], 15, -10, c, false);
  auto out = Value(ChannelTypeQ(), {0, 0, 0, 1});
  sEulerCache cache;
  sint32 plainHints[3] = {}, cachedHints[3] = {};
  for (float32 t = -50; t < 900; t += 7.3f) {
    float32 cached[4];
    ASSERT_TRUE(ch->Evaluate(t, plainHints, out.get()));
    ASSERT_TRUE(ch->EvaluateCached(t, cachedHints, &cache, cached));
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(cached[i], out->GetComponent(uint32(i)), 1e-6f) << t;
  }
  // The float operations have no cached form.
  auto f3 = Cubic(ChannelTypeF3());
  float32 q[4];
  EXPECT_FALSE(f3->EvaluateCached(0, plainHints, &cache, q));
}

// Rotations sampled from seeded angle curves (large turns between keys,
// half turns and whole turns among them, so that neighbouring frame
// rotations lie on opposite sides) at seeded times inside, on and outside
// the keys, plainly and through the cache, against the formulas worked in
// doubles: frame starts, the curves sampled there with their steps kept in
// place, the Euler conversion and the slerp on the shorter
// arc (linear when the two are within 0.001). Then the blends of seeded
// rotation values against their formulas. The code works in 32-bit floats
// on unit quaternions: 2e-5 per component covers their rounding.
TEST(ChannelValueOps, RotationsMatchTheFormulasOverSeededChannels) {
  std::mt19937 rng(424242);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  using Q = std::vector<double>;
  auto euler = [](const double* deg) {
    double s[3], c[3];
    for (int i = 0; i < 3; ++i) {
      const double half = double(float32(deg[i]) * 0.017453292f) * 0.5;
      s[i] = std::sin(half), c[i] = std::cos(half);
    }
    return Q{s[0] * c[1] * c[2] - c[0] * s[1] * s[2], c[0] * s[1] * c[2] + s[0] * c[1] * s[2],
             c[0] * c[1] * s[2] - s[0] * s[1] * c[2], c[0] * c[1] * c[2] + s[0] * s[1] * s[2]};
  };
  auto slerp = [](double t, const Q& a, const Q& b) { return ReferenceSlerp(t, a, b); };
  // The same rotation: q or -q.
  auto expectSame = [](const float32* got, const Q& want, double eps) {
    double same = 0, opposite = 0;
    for (int i = 0; i < 4; ++i) {
      same = std::max(same, std::fabs(got[i] - want[size_t(i)]));
      opposite = std::max(opposite, std::fabs(got[i] + want[size_t(i)]));
    }
    EXPECT_LE(std::min(same, opposite), eps) << got[0] << " " << got[1] << " " << got[2] << " " << got[3];
  };
  auto frameStart = [](sint32 n) { return double(sint32(float32(n) * 33.333332f + 0.16666667f)); };
  // A curve's values at the two frame starts: the Hermite values there,
  // except that a step (keys sharing a time c) between them moves the start
  // past it when c is at or before the time in ticks `tt`, else the end to
  // the value before it.
  auto rangeEnds = [](const cSharedChannelCubicKeys& ch, uint32 c, double t0, double t1, double tt, double& y0,
                      double& y1) {
    const sint32 n = sint32(ch.GetKeyCount(c));
    auto time = [&](sint32 i) { return double(ch.GetKeyTime(uint32(i), c)); };
    auto at = [&](sint32 k, double t) {  // on the segment that begins at key k
      if (k >= n - 1 || t <= time(k)) return double(ch.GetKeyValue(uint32(k), c));
      const double ta = time(k), tb = time(k + 1), ya = ch.GetKeyValue(uint32(k), c),
                   yb = ch.GetKeyValue(uint32(k + 1), c), o = ch.GetKeyOutTangent(uint32(k), c),
                   in = ch.GetKeyInTangent(uint32(k + 1), c);
      const double h = ta < tb ? (t - ta) / (tb - ta) : 0.0;
      const double A = 2 * ya - 2 * yb + o + in, B = 3 * yb - 3 * ya - 2 * o - in;
      return ya + h * (o + h * (B + h * A));
    };
    sint32 first = -1, last = -1;
    for (sint32 i = 0; i < n; ++i) {
      if (time(i) <= t0) first = i;
      if (time(i) <= t1) last = i;
    }
    if (first >= n - 1) {
      y0 = y1 = at(n - 1, t0);
      return;
    }
    if (last == -1) {
      y0 = y1 = at(0, t0);
      return;
    }
    first = std::max(first, 0);
    for (sint32 i = first; i < last; ++i) {
      if (time(i) != time(i + 1)) continue;
      if (time(i) <= tt) {
        t0 = time(i), first = i + 1;
      } else {
        t1 = time(i), last = i;
        break;
      }
    }
    y0 = at(first, t0), y1 = at(last, t1);
  };
  for (int round = 0; round < 300; ++round) {
    auto ch = Cubic(ChannelTypeQ());
    const int n = 1 + pick(5);
    std::vector<float32> times;
    float32 t = float32(uniform(-100, 100));
    for (int i = 0; i < n; ++i, t += pick(4) == 0 ? 0.0f : float32(uniform(1, 200))) times.push_back(t);
    for (uint32 c = 0; c < 3; ++c)
      for (int i = 0; i < n; ++i) {
        const float32 special[] = {180, -180, 360, 0};
        const float32 v = pick(3) == 0 ? special[pick(4)] : float32(uniform(-400, 400));
        ch->AppendKey(times[size_t(i)], v, float32(uniform(-300, 300)), float32(uniform(-300, 300)), c, false);
      }
    sEulerCache cache;
    sint32 cachedHints[3] = {};
    for (int probe = 0; probe < 20; ++probe) {
      double x;
      switch (pick(4)) {
        case 0: x = times[size_t(pick(n))]; break;
        case 1: x = uniform(times.front() - 500, times.back() + 500); break;
        case 2: x = frameStart(sint32(uniform(-10, 20))); break;
        default: x = uniform(-50, 50); break;
      }
      const float32 xf = float32(x);
      sint32 frame = sint32(xf * 0.03f);
      if (xf < 0) --frame;
      const double t0 = frameStart(frame), t1 = frameStart(frame + 1);
      const double u = std::clamp((double(sint32(xf)) - t0) / (t1 - t0), 0.0, 1.0);
      double a0[3], a1[3];
      for (uint32 c = 0; c < 3; ++c) rangeEnds(*ch, c, t0, t1, double(sint32(xf)), a0[c], a1[c]);
      const Q want = slerp(u, euler(a0), euler(a1));
      SCOPED_TRACE("round " + std::to_string(round) + " time " + std::to_string(xf));
      auto out = Value(ChannelTypeQ(), {0, 0, 0, 1});
      sint32 hints[3] = {sint32(pick(n)), 0, -1};
      ASSERT_TRUE(ch->Evaluate(xf, hints, out.get()));
      expectSame(out->GetData(), want, 2e-5);
      float32 cached[4];
      ASSERT_TRUE(ch->EvaluateCached(xf, cachedHints, &cache, cached));
      expectSame(cached, want, 2e-5);
      for (float32 f : cached) EXPECT_FALSE(std::isnan(f));
    }
  }

  // Blends of rotation values: interpolation by the second weight, the
  // running slerp of the weighted average, and the chained powers.
  cIChannelValueOps* ops = ChannelTypeQ()->GetValueOps();
  auto power = [](const Q& q, double w) {
    const double th = q[3] > -1 && q[3] < 1 ? std::acos(q[3]) : 0.0;
    const double st = std::sin(th), s = st != 0 ? std::sin(w * th) / st : std::sin(w * th);
    return Q{s * q[0], s * q[1], s * q[2], std::cos(w * th)};
  };
  auto product = [](const Q& a, const Q& b) {  // Hamilton a (x) b
    return Q{a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
             a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
  };
  for (int round = 0; round < 500; ++round) {
    const uint32 count = 1 + uint32(pick(4));
    std::vector<cJQRefPtr<cChannelData>> held;
    std::vector<cChannelData*> values;
    std::vector<float32> weights;
    std::vector<Q> qs;
    for (uint32 i = 0; i < count; ++i) {
      double deg[3] = {uniform(-400, 400), uniform(-400, 400), uniform(-400, 400)};
      Q q = euler(deg);
      if (pick(4) == 0 && i > 0) {
        q = qs[0];
        for (double& c : q) c = -c;  // the opposite of the first
      }
      held.push_back(Value(ChannelTypeQ(), {float32(q[0]), float32(q[1]), float32(q[2]), float32(q[3])}));
      values.push_back(held.back().get());
      qs.push_back({held.back()->GetData()[0], held.back()->GetData()[1], held.back()->GetData()[2],
                    held.back()->GetData()[3]});
      weights.push_back(pick(5) == 0 ? 0.0f : float32(uniform(0, 1.5)));
    }
    SCOPED_TRACE("blend round " + std::to_string(round));
    auto out = Value(ChannelTypeQ(), {0, 0, 0, 1});
    if (count >= 2) {
      const double wa = weights[0], wb = weights[1];
      const double f = wa + wb != 0 ? wb / (wa + wb) : wb;
      ops->Interpolate(out.get(), values[0], weights[0], values[1], weights[1], true);
      expectSame(out->GetData(), slerp(f, qs[0], qs[1]), 2e-5);
    }
    Q running = qs[0];
    double acc = weights[0];
    for (uint32 i = 1; i < count; ++i) {
      acc += weights[i];
      if (acc != 0) running = slerp(weights[i] / acc, running, qs[i]);
    }
    ops->WeightedAverage(out.get(), count, values.data(), weights.data(), true);
    expectSame(out->GetData(), running, 4e-5);
    Q chained = power(qs[0], weights[0]);
    for (uint32 i = 1; i < count; ++i) {
      Q p = product(chained, power(qs[i], weights[i]));
      double len = 0;
      for (double c : p) len += c * c;
      for (double& c : p) c /= std::sqrt(len);
      chained = p;
    }
    ops->Accumulate(out.get(), count, values.data(), weights.data());
    expectSame(out->GetData(), chained, 4e-5);
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(std::isnan(out->GetData()[i]));
  }
}

TEST(ChannelValueOps, SamplingNeverWritesPastTheValue) {
  struct sCase {
    const char* what;
    cIChannelType* channelType;
    cIChannelType* valueType;
    bool ok;
  } const cases[] = {
      {"four curves into one float", ChannelTypeF4(), ChannelTypeF1(), false},
      {"rotation into one float", ChannelTypeQ(), ChannelTypeF1(), false},
      {"rotation into three floats", ChannelTypeQ(), ChannelTypeXYZ(), false},
      {"three curves into three floats", ChannelTypeF3(), ChannelTypeXYZ(), true},
      {"one curve into four floats", ChannelTypeF1(), ChannelTypeF4(), true},
  };
  for (const auto& c : cases) {
    auto ch = Cubic(c.channelType);
    for (uint32 k = 0; k < c.channelType->GetKeyComponentCount(); ++k) ch->AppendKey(0, 7, 0, 0, k, false);
    auto out = Value(c.valueType, {-1, -1, -1, -1});
    sint32 hints[4] = {};
    EXPECT_EQ(ch->Evaluate(10, hints, out.get()), c.ok) << c.what;
    EXPECT_FLOAT_EQ(out->GetComponent(0), c.ok ? 7.0f : -1.0f) << c.what;
  }
  // An empty curve gives no value and leaves the out value alone.
  auto empty = Cubic(ChannelTypeF2());
  empty->AppendKey(0, 3, 0, 0, 0, false);
  auto out = Value(ChannelTypeF2(), {-1, -1});
  sint32 hints[2] = {};
  EXPECT_TRUE(empty->Evaluate(5, hints, out.get()));
  EXPECT_FLOAT_EQ(out->GetComponent(0), 3);
  EXPECT_FLOAT_EQ(out->GetComponent(1), -1);
}

TEST(ChannelValueOps, ClearRangeWholeAndInside) {
  // Whole length: one zero key per curve.
  auto rot = LinearXRotation();
  rot->ClearRange(0, 300, 300, false);
  for (uint32 c = 0; c < 3; ++c) {
    ASSERT_EQ(rot->GetKeyCount(c), 1u);
    float32 v = -1, in = -1, out = -1;
    EXPECT_EQ(rot->GetKey(0, c, &v, &in, &out), 0.0f);
    EXPECT_EQ(v + in + out, 0.0f);
  }
  // Inside: a straight line 0..300 is zero over [100, 200] and unchanged
  // outside, stepping at both ends.
  auto line = Cubic(ChannelTypeF1());
  line->AppendKey(0, 0, 300, 300, 0, false);
  line->AppendKey(300, 300, 300, 300, 0, false);
  line->ClearRange(100, 200, 300, false);
  struct sCase {
    float32 t, v;
  } const cases[] = {{0, 0}, {50, 50}, {99, 99}, {100, 0}, {150, 0}, {199, 0}, {200, 200}, {250, 250}, {300, 300}};
  for (const auto& c : cases) {
    float32 v = -1;
    sint32 hint = 0;
    line->EvaluateCurve(c.t, &hint, 0, &v);
    EXPECT_NEAR(v, c.v, 1e-3f) << c.t;
  }
  EXPECT_EQ(line->GetKeyCount(0), 6u);
  // Reversed ranges and empty ones with the skip flag change nothing.
  line->ClearRange(250, 240, 300, false);
  line->ClearRange(250, 250, 300, true);
  EXPECT_EQ(line->GetKeyCount(0), 6u);
}

TEST_F(ChannelTest, ChannelDataRoundTripAndRefusals) {
  auto v = Value(ChannelTypeXYZ(), {1.5f, -2, 3}, false);
  const std::string bytes = Save(v.get());
  auto loaded = As<cChannelData>(Load(bytes));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->GetType(), ChannelTypeXYZ());
  EXPECT_EQ(loaded->GetComponent(0), 1.5f);
  EXPECT_EQ(loaded->GetComponent(2), 3.0f);
  EXPECT_FALSE(loaded->GetFlag());
  EXPECT_EQ(Save(loaded.get()), bytes);

  auto data = [](uint32 typeClsid, uint32 count, std::initializer_list<float32> values) {
    Bytes b;
    b.u32(kClsidChannelData).desc("cChannelData", kClsidChannelData, 3).u32(typeClsid);
    if (typeClsid == kClsidChannelTypeF2) b.desc("cChannelTypeF2", kClsidChannelTypeF2, 1);
    if (typeClsid == kClsidChannelData) b.desc("cChannelData", kClsidChannelData, 3).u32(0);
    b.u32(count);
    for (float32 f : values) b.f32(f);
    return b.u32(1).b;
  };
  ASSERT_TRUE(Load(Record(data(kClsidChannelTypeF2, 2, {1, 2}))));
  struct sCase {
    const char* what;
    std::string bytes;
  } const bad[] = {
      {"count other than the type's", data(kClsidChannelTypeF2, 3, {1, 2, 3})},
      {"fewer than the type's", data(kClsidChannelTypeF2, 1, {1})},
      {"not a number", data(kClsidChannelTypeF2, 2, {1, NAN})},
      {"infinite", data(kClsidChannelTypeF2, 2, {INFINITY, 1})},
      {"no type", data(0, 2, {1, 2})},
      {"a type that is no channel type", data(kClsidChannelData, 2, {1, 2})},
      {"truncated", data(kClsidChannelTypeF2, 2, {1, 2}).substr(0, 40)},
  };
  for (const auto& c : bad) EXPECT_FALSE(Load(Record(c.bytes))) << c.what;
  // A refused read leaves the value as it was.
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bad[0].bytes.data()) + 4, bad[0].bytes.size() - 4);
  cAnimReader reader(in);
  EXPECT_FALSE(v->Read(reader));
  EXPECT_EQ(v->GetType(), ChannelTypeXYZ());
  EXPECT_EQ(v->GetComponent(0), 1.5f);
}

TEST(ChannelData, ValuesComeFromTheClassPool) {
  const uint32 before = cChannelData::Pool().GetUsedCount();
  {
    auto a = Value(ChannelTypeF1(), {1});
    auto b = Value(ChannelTypeF1(), {2});
    EXPECT_EQ(cChannelData::Pool().GetUsedCount(), before + 2);
  }
  EXPECT_EQ(cChannelData::Pool().GetUsedCount(), before);
}

}  // namespace
