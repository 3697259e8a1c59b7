// The keyed, uniform-frame and event channels and the packed views against
// small reference models written from the channel rules: the last key at or
// before a time, the Hermite segment with per-segment tangents, the clamp at
// the end keys, the step rule of ranges, the frame spans and Euler angles of
// rotations, the blend of two frames, the time-ordered event searches, the
// key layouts of older packed blocks, and the editing passes (resampling,
// sample windows, flat keys, clearing frames). Seeded key sets and times go
// through the real entry points; animations packed by our own builder are
// read back and their views compared with the channels they were packed
// from, and damaged copies of the same blocks are refused.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "anim/data/AnimResourceConst.h"
#include "anim/data/EventChannel.h"
#include "anim/runtime/BoneNameHash.h"
#include "anim/tests/anim_resource_support.h"
#include "anim/tests/packed_block_support.h"

using namespace animtest;

namespace {

// ---------------------------------------------------------------- models

using RCurve = std::vector<sCubicKey>;

// The last key at or before x, scanning every key; -1 when none.
sint32 RFind(const RCurve& c, float32 x) {
  sint32 k = -1;
  for (size_t i = 0; i < c.size(); ++i)
    if (c[i].time <= x) k = sint32(i);
  return k;
}

float32 RSegment(const sCubicKey& a, const sCubicKey& b, float32 x, float32* slope) {
  const float32 h = a.time < b.time ? (x - a.time) / (b.time - a.time) : 0.0f;
  const float32 y0 = a.value, y1 = b.value, o0 = a.outTangent, n1 = b.inTangent;
  const float32 A = 2 * y0 - 2 * y1 + o0 + n1, B = 3 * y1 - 3 * y0 - 2 * o0 - n1;
  if (slope) *slope = o0 + h * (2 * B + 3 * A * h);
  return y0 + h * (o0 + h * (B + h * A));
}

struct RSample {
  bool inside;
  float32 value, slope;
  sint32 hint;
};

RSample RCurveAt(const RCurve& c, float32 x) {
  const sint32 n = sint32(c.size()), k = RFind(c, x);
  if (k < 0) return {false, c[0].value, c[0].outTangent, 0};
  if (k >= n - 1) return {false, c[size_t(n - 1)].value, c[size_t(n - 1)].inTangent, n - 1};
  float32 s = 0;
  const float32 v = RSegment(c[size_t(k)], c[size_t(k + 1)], x, &s);
  return {true, v, s, k};
}

// The values at both ends of t0..t1, a step (two keys at one time c) moving
// the start past it when c is at or before the threshold, else the end
// before it.
void RRange(const RCurve& c, float32 t0, float32 t1, float32 threshold, float32* y0, float32* y1, sint32* hint) {
  const sint32 n = sint32(c.size());
  sint32 first = RFind(c, t0), last = first;
  for (sint32 i = first + 1; i < n; ++i)
    if (c[size_t(i)].time <= t1) last = i;
  *hint = std::max(first, 0);
  if (first >= n - 1) {
    *y0 = *y1 = c[size_t(n - 1)].value;
    return;
  }
  if (last == -1) {
    *y0 = *y1 = c[0].value;
    return;
  }
  first = std::max(first, 0);
  for (sint32 i = first; i < last; ++i) {
    const float32 at = c[size_t(i)].time;
    if (at != c[size_t(i + 1)].time) continue;
    if (at <= threshold) {
      t0 = at;
      first = i + 1;
    } else {
      t1 = at;
      last = i;
      break;
    }
  }
  auto on = [&](sint32 k, float32 t) {
    if (k == n - 1 || !(t > c[size_t(k)].time)) return c[size_t(k)].value;
    return RSegment(c[size_t(k)], c[size_t(k + 1)], t, nullptr);
  };
  *y0 = on(first, t0);
  *y1 = on(last, t1);
}

sint32 RFrameStart(sint32 n) { return sint32(float32(n) * 33.333332f + 0.16666667f); }

struct RQuat {
  float32 q[4];
};

RQuat REuler(const float32* degrees) {
  float32 s[3], k[3];
  for (int i = 0; i < 3; ++i) {
    const float32 half = degrees[i] * 0.017453292f * 0.5f;
    s[i] = std::sin(half);
    k[i] = std::cos(half);
  }
  return {{s[0] * k[1] * k[2] - k[0] * s[1] * s[2], k[0] * s[1] * k[2] + s[0] * k[1] * s[2],
           k[0] * k[1] * s[2] - s[0] * s[1] * k[2], k[0] * k[1] * k[2] + s[0] * s[1] * s[2]}};
}

// Spherical interpolation along the shorter arc, linear when nearly equal;
// the result is not renormalised.
RQuat RSlerp(float32 t, RQuat a, const RQuat& b) {
  float32 c = 0, S = 0, R = 0;
  for (int i = 0; i < 4; ++i) {
    c += a.q[i] * b.q[i];
    S += (a.q[i] - b.q[i]) * (a.q[i] - b.q[i]);
    R += (a.q[i] + b.q[i]) * (a.q[i] + b.q[i]);
  }
  if (S > R) {
    for (float32& f : a.q) f = -f;
    c = -c;
  }
  float32 w1 = 1 - t, w2 = t;
  if (1 - c > 0.001f) {
    const float32 theta = std::acos(std::min(c, 1.0f)), k = 1 / std::sin(theta);
    w1 = k * std::sin((1 - t) * theta);
    w2 = k * std::sin(t * theta);
  }
  RQuat out;
  for (int i = 0; i < 4; ++i) out.q[i] = w1 * a.q[i] + w2 * b.q[i];
  return out;
}

// A keyed rotation at time t: the frame around t, each angle curve at the
// frame's two start ticks by the range rule (threshold: t in whole ticks),
// both triples as rotations, and the slerp between them.
RQuat RRotationAt(const RCurve* curves, float32 t) {
  sint32 n = sint32(t * 0.03f);
  if (t < 0) --n;
  const sint32 t0 = RFrameStart(n), t1 = RFrameStart(n + 1), tt = sint32(t);
  float32 u = float32(tt - t0) / float32(t1 - t0);
  u = std::clamp(u, 0.0f, 1.0f);
  float32 a0[3], a1[3];
  for (int c = 0; c < 3; ++c) {
    sint32 hint = 0;
    RRange(curves[c], float32(t0), float32(t1), float32(tt), &a0[c], &a1[c], &hint);
  }
  return RSlerp(u, REuler(a0), REuler(a1));
}

// Same rotation: components equal within `tol`, or all equal to the
// negated ones (q and -q are one rotation).
bool SameRotation(const float32* got, const RQuat& want, float32 tol) {
  bool plus = true, minus = true;
  for (int i = 0; i < 4; ++i) {
    plus = plus && std::fabs(got[i] - want.q[i]) <= tol;
    minus = minus && std::fabs(got[i] + want.q[i]) <= tol;
  }
  return plus || minus;
}

float32 Tolerance(float32 magnitude) { return 2e-5f * std::max(1.0f, std::fabs(magnitude)); }

// ---------------------------------------------------------------- seeded data

// A sorted curve of one to six keys: whole or fractional times (steps of two
// keys at one time among them), values and tangents of any sign.
RCurve SeededCurve(std::mt19937& rng, float32 valueRange) {
  std::uniform_real_distribution<float32> value(-valueRange, valueRange);
  const uint32 count = 1 + rng() % 6;
  RCurve c;
  float32 t = float32(sint32(rng() % 200) - 50);
  for (uint32 i = 0; i < count; ++i) {
    const bool step = i > 0 && rng() % 4 == 0;
    if (!step) t += rng() % 3 == 0 ? float32(1 + rng() % 400) + 0.25f * float32(rng() % 4) : float32(1 + rng() % 90);
    c.push_back({t, value(rng), value(rng), value(rng)});
  }
  return c;
}

// Times around a curve set: on every key, half a tick and a hair either side
// of it, between keys, and well before and after.
std::vector<float32> ProbeTimes(const std::vector<RCurve>& curves, std::mt19937& rng) {
  std::vector<float32> times = {-1000.0f, -33.5f, -1.0f, 0.0f, 4000.0f};
  for (const RCurve& c : curves)
    for (const sCubicKey& k : c)
      for (float32 d : {0.0f, -0.5f, 0.5f, 3.0f})
        times.push_back(k.time + d);
  for (const RCurve& c : curves)
    for (const sCubicKey& k : c) {
      times.push_back(std::nextafter(k.time, -1e9f));
      times.push_back(std::nextafter(k.time, 1e9f));
    }
  std::uniform_real_distribution<float32> any(-200.0f, 2000.0f);
  for (int i = 0; i < 12; ++i) times.push_back(any(rng));
  return times;
}

cJQRefPtr<cSharedChannelCubicKeys> ChannelOf(cIChannelType* type, const std::vector<RCurve>& curves) {
  auto ch = Cubic(type);
  for (uint32 c = 0; c < curves.size(); ++c)
    for (const sCubicKey& k : curves[c]) ch->AppendKey(k.time, k.value, k.inTangent, k.outTangent, c, false);
  return ch;
}

struct sTypeCase {
  const char* name;
  cIChannelType* (*type)();
};
const sTypeCase kFloatTypes[] = {{"F1", &ChannelTypeF1}, {"F2", &ChannelTypeF2}, {"F3", &ChannelTypeF3},
                                 {"F4", &ChannelTypeF4}, {"XYZ", &ChannelTypeXYZ}};

}  // namespace

// ---------------------------------------------------------------- cubic keys

// Every float type's channel evaluated through Evaluate, each curve through
// EvaluateCurve, EvaluateCurveWithSlope, FindKey and EvaluateRange, from
// hints anywhere (negative and past the end too), against the model: the key
// found, the clamp at both ends with its false answer, the hint left behind,
// the flag from the valid flag.
TEST(ChannelModel, CubicKeysFollowTheModelForEveryFloatType) {
  std::mt19937 rng(0xC0B1C);
  for (const sTypeCase& tc : kFloatTypes) {
    for (int round = 0; round < 40; ++round) {
      cIChannelType* type = tc.type();
      const uint32 curveCount = type->GetKeyComponentCount();
      std::vector<RCurve> curves;
      for (uint32 c = 0; c < curveCount; ++c) curves.push_back(SeededCurve(rng, 50.0f));
      auto ch = ChannelOf(type, curves);
      const bool valid = rng() % 3 != 0;
      ch->SetValid(valid ? 1 : 0);
      float32 duration = curves[0].back().time;
      for (const RCurve& c : curves) duration = std::max(duration, c.back().time);
      EXPECT_EQ(ch->GetDuration(), std::max(duration, 0.0f)) << tc.name;

      for (float32 t : ProbeTimes(curves, rng)) {
        SCOPED_TRACE(testing::Message() << tc.name << " round " << round << " t " << t);
        const sint32 startHint = sint32(rng() % 9) - 2;
        sint32 hints[4] = {startHint, startHint, startHint, startHint};
        auto out = Value(type, {}, !valid);
        ASSERT_TRUE(ch->Evaluate(t, hints, out.get()));
        EXPECT_EQ(out->GetFlag(), valid);
        for (uint32 c = 0; c < curveCount; ++c) {
          const RSample want = RCurveAt(curves[c], t);
          EXPECT_NEAR(out->GetComponent(c), want.value, Tolerance(want.value)) << "curve " << c;
          EXPECT_EQ(hints[c], want.hint) << "curve " << c;

          const sint32 hint = sint32(rng() % 9) - 2;
          EXPECT_EQ(ch->FindKey(t, hint, c), RFind(curves[c], t)) << "hint " << hint;
          sint32 h = hint;
          float32 v = 0, s = 0;
          EXPECT_EQ(ch->EvaluateCurveWithSlope(t, &h, c, &v, &s), want.inside);
          EXPECT_NEAR(v, want.value, Tolerance(want.value));
          EXPECT_NEAR(s, want.slope, Tolerance(want.slope));
          EXPECT_EQ(h, want.hint);

          const float32 t1 = t + float32(rng() % 120), threshold = t + float32(rng() % 120);
          float32 y0 = 0, y1 = 0, m0 = 0, m1 = 0;
          sint32 rh = hint, mh = 0;
          ch->EvaluateRange(t, t1, threshold, &rh, c, &y0, &y1);
          RRange(curves[c], t, t1, threshold, &m0, &m1, &mh);
          EXPECT_NEAR(y0, m0, Tolerance(m0)) << "range to " << t1 << " threshold " << threshold;
          EXPECT_NEAR(y1, m1, Tolerance(m1)) << "range to " << t1 << " threshold " << threshold;
          EXPECT_EQ(rh, mh);
        }
      }
    }
  }
}

// A rotation channel keeps three Euler-angle curves in degrees: at each time
// the value is the slerp between the rotations at the two start ticks of the
// frame around it, each angle taken there by the range rule. Checked for
// seeded angle curves (steps, single keys, angles past a half turn so that
// neighbouring rotations can lie on opposite signs) through Evaluate and
// EvaluateCached (with one cache carried over many times), with unit length
// kept.
TEST(ChannelModel, CubicKeysRotationFollowsTheFrameSlerpModel) {
  std::mt19937 rng(0x0707A7E);
  for (int round = 0; round < 60; ++round) {
    std::vector<RCurve> curves;
    for (int c = 0; c < 3; ++c) curves.push_back(SeededCurve(rng, round % 2 ? 400.0f : 90.0f));
    auto ch = ChannelOf(ChannelTypeQ(), curves);
    sEulerCache cache{};
    sint32 cachedHints[3] = {0, 0, 0};
    std::vector<float32> times = ProbeTimes(curves, rng);
    std::sort(times.begin(), times.end());
    for (float32 t : times) {
      SCOPED_TRACE(testing::Message() << "round " << round << " t " << t);
      const RQuat want = RRotationAt(curves.data(), t);
      sint32 hints[3] = {sint32(rng() % 7) - 2, 0, sint32(rng() % 7)};
      auto out = Value(ChannelTypeQ(), {});
      ASSERT_TRUE(ch->Evaluate(t, hints, out.get()));
      EXPECT_TRUE(SameRotation(out->GetData(), want, 2e-5f))
          << out->GetComponent(0) << " " << out->GetComponent(1) << " " << out->GetComponent(2) << " "
          << out->GetComponent(3) << " want " << want.q[0] << " " << want.q[1] << " " << want.q[2] << " "
          << want.q[3];
      float32 length = 0;
      for (int i = 0; i < 4; ++i) length += out->GetComponent(i) * out->GetComponent(i);
      EXPECT_NEAR(length, 1.0f, 1e-3f);

      float32 cached[4] = {};
      ASSERT_TRUE(ch->EvaluateCached(t, cachedHints, &cache, cached));
      EXPECT_TRUE(SameRotation(cached, want, 2e-5f));
    }
  }
}

// ---------------------------------------------------------------- uniform frames

// Frames of every type, rotations among them with neighbours of opposite
// sign: before 0 the first frame with its flag, from the last frame's index
// on the last frame with its flag, between them the blend with the weight of
// frame c ((c + 1) x 33.333332 - t) x 0.03, a slerp for rotations.
TEST(ChannelModel, UniformFramesFollowTheBlendModel) {
  std::mt19937 rng(0xF4A3E5);
  std::uniform_real_distribution<float32> value(-20.0f, 20.0f), unit(-1.0f, 1.0f);
  std::vector<sTypeCase> types(std::begin(kFloatTypes), std::end(kFloatTypes));
  types.push_back({"Q", &ChannelTypeQ});
  for (const sTypeCase& tc : types) {
    cIChannelType* type = tc.type();
    const bool rotation = type == ChannelTypeQ();
    const uint32 n = type->GetComponentCount();
    for (uint32 count : {1u, 2u, 3u, 7u}) {
      cJQRefPtr<cSharedChannelUniformFrames> ch(new cSharedChannelUniformFrames());
      ch->SetChannelType(type, 0);
      std::vector<std::vector<float32>> frames;
      std::vector<bool> flags;
      for (uint32 f = 0; f < count; ++f) {
        std::vector<float32> v(n);
        for (float32& x : v) x = rotation ? unit(rng) : value(rng);
        if (rotation) {
          float32 len = 0;
          for (float32 x : v) len += x * x;
          len = std::sqrt(len);
          for (float32& x : v) x /= len;
          // Every other rotation on the far sign.
          if (f % 2 && v[3] > 0)
            for (float32& x : v) x = -x;
        }
        const bool flag = rng() % 2;
        auto frame = Value(type, {}, flag);
        for (uint32 i = 0; i < n; ++i) frame->SetComponent(v[i], i);
        ch->AddFrame(frame.get());
        frames.push_back(v);
        flags.push_back(flag);
      }
      EXPECT_EQ(ch->GetDuration(), count < 2 ? 0.0f : float32(count - 1) * 33.333332f);

      std::vector<float32> times = {-50.0f, -0.001f, 0.0f, 1e9f};
      for (uint32 f = 0; f <= count; ++f) {
        const float32 at = float32(f) * 33.333332f;
        for (float32 t : {at, std::nextafter(at, -1e9f), std::nextafter(at, 1e9f), at + 16.666666f, at + 0.4f})
          times.push_back(t);
      }
      for (float32 t : times) {
        SCOPED_TRACE(testing::Message() << tc.name << " frames " << count << " t " << t);
        auto out = Value(type, {});
        sint32 hints[4] = {};
        ASSERT_TRUE(ch->Evaluate(t, hints, out.get()));
        const sint32 c = t < 0 ? -1 : sint32(t * 0.03f);
        if (t < 0 || c >= sint32(count) - 1) {
          const uint32 f = t < 0 ? 0 : count - 1;
          for (uint32 i = 0; i < n; ++i) EXPECT_EQ(out->GetComponent(i), frames[f][i]);
          EXPECT_EQ(out->GetFlag(), bool(flags[f]));
          continue;
        }
        const float32 w = (float32(c + 1) * 33.333332f - t) * 0.03f;
        const auto& a = frames[size_t(c)];
        const auto& b = frames[size_t(c + 1)];
        if (rotation) {
          const RQuat want = RSlerp(1 - w, {{a[0], a[1], a[2], a[3]}}, {{b[0], b[1], b[2], b[3]}});
          EXPECT_TRUE(SameRotation(out->GetData(), want, 2e-5f));
          float32 len = 0;
          for (uint32 i = 0; i < 4; ++i) len += out->GetComponent(i) * out->GetComponent(i);
          EXPECT_NEAR(len, 1.0f, 1e-3f);
        } else {
          for (uint32 i = 0; i < n; ++i) {
            const float32 want = w * a[i] + (1 - w) * b[i];
            EXPECT_NEAR(out->GetComponent(i), want, Tolerance(want)) << "component " << i;
          }
        }
      }
    }
  }
}

// ---------------------------------------------------------------- events

namespace {

struct sEventModel {
  float32 time;
  sint32 id;
  std::string text;
};

// The events of a channel as added, kept in time order with equal times in
// order of arrival.
std::vector<sEventModel> SortedEvents(std::vector<sEventModel> keys) {
  std::stable_sort(keys.begin(), keys.end(), [](const sEventModel& a, const sEventModel& b) { return a.time < b.time; });
  return keys;
}

sint32 RFirstAfter(const std::vector<sEventModel>& keys, float32 t, sint32 start, bool atOrAfter) {
  const uint32 n = uint32(keys.size());
  if (n == 0) return 0;
  auto past = [&](float32 x) { return atOrAfter ? x >= t : x > t; };
  if (!past(keys.back().time)) return sint32(n);
  for (uint32 i = uint32(start); i < n; ++i)
    if (past(keys[i].time)) return sint32(i);
  return sint32(n);
}

// The value of the first "name=" entry of a parameter text (names without
// regard to case), empty when none.
std::string RParameter(const std::string& text, const std::string& name) {
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    if (end - at > name.size() && text[at + name.size()] == '=' &&
        strncasecmp(text.c_str() + at, name.c_str(), name.size()) == 0)
      return text.substr(at + name.size() + 1, end - at - name.size() - 1);
    at = end + 1;
  }
  return "";
}

// The first key of the id, walking forward from start or backward from
// min(start, n - 1), that also passes `also`; -1 when none.
template <class tAlso>
sint32 RFindId(const std::vector<sEventModel>& keys, sint32 id, sint32 start, bool backward, tAlso&& also) {
  const sint32 n = sint32(keys.size());
  auto match = [&](sint32 i) { return keys[size_t(i)].id == id && also(keys[size_t(i)]); };
  if (backward) {
    for (sint32 i = std::min(start, n - 1); i >= 0; --i)
      if (match(i)) return i;
    return -1;
  }
  for (sint32 i = std::max(start, 0); i < n; ++i)
    if (match(i)) return i;
  return -1;
}

// Every search of the channel against the model, at every key's time and
// around it, from every start index and a few outside them.
void ExpectSearchesFollowTheModel(const cIEventChannel& ch, const std::vector<sEventModel>& model) {
  ASSERT_EQ(ch.GetEventKeyCount(), model.size());
  for (uint32 i = 0; i < model.size(); ++i) {
    EXPECT_EQ(ch.GetEventKey(i)->GetTime(), model[i].time) << i;
    EXPECT_EQ(ch.GetEventKey(i)->GetEventId(), model[i].id) << i;
    EXPECT_STREQ(ch.GetEventKey(i)->GetParameterText(), model[i].text.c_str()) << i;
  }
  std::vector<float32> times = {-10.0f, 0.0f, 1e6f};
  for (const auto& k : model)
    for (float32 d : {-1.0f, -0.5f, 0.0f, 0.5f}) times.push_back(k.time + d);
  const sint32 n = sint32(model.size());
  for (float32 t : times)
    for (sint32 start = -2; start <= n + 1; ++start) {
      EXPECT_EQ(ch.FindFirstKeyAfter(t, start), RFirstAfter(model, t, start, false)) << t << " from " << start;
      EXPECT_EQ(ch.FindFirstKeyAtOrAfter(t, start), RFirstAfter(model, t, start, true)) << t << " from " << start;
    }
  auto any = [](const sEventModel&) { return true; };
  for (sint32 id : {-2, 0, 1, 2, 3})
    for (sint32 start = -1; start <= n + 1; ++start)
      for (bool backward : {false, true}) {
        SCOPED_TRACE(testing::Message() << "id " << id << " from " << start << (backward ? " backward" : " forward"));
        EXPECT_EQ(ch.FindKeyByEventId(id, start, backward), RFindId(model, id, start, backward, any));
        EXPECT_EQ(ch.FindKeyByTextParameter(id, "SIDE", "L", start, backward),
                  RFindId(model, id, start, backward,
                          [](const sEventModel& k) { return strcasecmp(RParameter(k.text, "side").c_str(), "l") == 0; }));
        for (sint32 number : {0, 2})
          EXPECT_EQ(ch.FindKeyByNumberParameter(id, "n", number, start, backward),
                    RFindId(model, id, start, backward, [&](const sEventModel& k) {
                      return std::atoi(RParameter(k.text, "n").c_str()) == number;
                    }))
              << number;
      }
}

// The keys of each stretch (a, b] of a clip played forward, found as the
// runtime does with the first key after a and the first key after b, the
// search starting where the last one ended: over a whole sweep every key
// inside the sweep is met once, none twice, in order.
void ExpectStretchesMeetEveryKeyOnce(const cIEventChannel& ch, const std::vector<sEventModel>& model,
                                     const std::vector<float32>& marks) {
  std::vector<uint32> met;
  sint32 from = ch.FindFirstKeyAfter(marks.front(), 0);
  for (size_t m = 1; m < marks.size(); ++m) {
    const sint32 to = ch.FindFirstKeyAfter(marks[m], from);
    for (sint32 i = from; i < to; ++i) met.push_back(uint32(i));
    from = to;
  }
  std::vector<uint32> want;
  for (uint32 i = 0; i < model.size(); ++i)
    if (model[i].time > marks.front() && model[i].time <= marks.back()) want.push_back(i);
  EXPECT_EQ(met, want);
}

}  // namespace

// Seeded event sets (equal times, keys at 0 and at the end of the clip,
// negative ids): the channel's order, every search, and the stretches of
// forward play over the whole clip, starting at 0 (a key at 0 is not in the
// first stretch) and, as after a loop's wrap, just before 0 (it is); a key
// at the end is met once.
TEST(ChannelModel, EventChannelsFollowTheModel) {
  std::mt19937 rng(0xE7E27);
  for (int round = 0; round < 60; ++round) {
    const uint32 count = rng() % 9;
    const float32 end = 300.0f;
    std::vector<sEventModel> added;
    for (uint32 i = 0; i < count; ++i) {
      const float32 time = rng() % 4 == 0 ? (rng() % 2 ? 0.0f : end) : float32(rng() % 30) * 10.0f;
      const std::string side = rng() % 2 ? (rng() % 2 ? "Side=L\n" : "side=r\n") : "";
      added.push_back({time, sint32(rng() % 6) - 2, side + "n=" + std::to_string(i % 3) + "\n"});
    }
    auto ch = New<cEventChannel>();
    for (const auto& k : added) ch->AddEventKey(Key(k.time, k.id, k.text.c_str()).get());
    const auto model = SortedEvents(added);
    SCOPED_TRACE(testing::Message() << "round " << round);
    ExpectSearchesFollowTheModel(*ch, model);

    std::vector<float32> marks = {0.0f};
    while (marks.back() < end) marks.push_back(std::min(end, marks.back() + float32(1 + rng() % 70)));
    ExpectStretchesMeetEveryKeyOnce(*ch, model, marks);
    std::vector<float32> fromBefore = marks;
    fromBefore.front() = -1.0f;
    ExpectStretchesMeetEveryKeyOnce(*ch, model, fromBefore);
  }
}

// ---------------------------------------------------------------- packed views

namespace {

class Sink final : public cIAnimPackErrorSink {
 public:
  void ReportError(const char* text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

struct sChannelPlan {
  std::string name;
  uint32 attribute;
  cIChannelType* type;
  std::string chain;
};

// Keys at whole milliseconds inside 0..1000, now and then two at one time
// (a step), with values well inside the encoding's range and, per key, one
// slope on both sides (continuous) or two (a corner): tangents are slope
// times the neighbouring interval.
RCurve PackableCurve(std::mt19937& rng, uint32 count, float32 range) {
  std::vector<uint32> times;
  while (times.size() < count) {
    const uint32 t = rng() % 1001;
    if (std::find(times.begin(), times.end(), t) == times.end()) times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  for (uint32 i = 1; i + 1 < count; ++i)
    if (rng() % 5 == 0 && times[i - 1] != times[i]) times[i] = times[i - 1];
  std::uniform_real_distribution<float32> value(-range, range), slope(-0.05f, 0.05f);
  RCurve c;
  for (uint32 i = 0; i < count; ++i) c.push_back({float32(times[i]), value(rng), 0, 0});
  for (uint32 i = 0; i < count; ++i) {
    const float32 in = slope(rng), out = rng() % 3 == 0 ? slope(rng) : in;
    if (i > 0) c[i].inTangent = in * (c[i].time - c[i - 1].time);
    if (i + 1 < count) c[i].outTangent = out * (c[i + 1].time - c[i].time);
  }
  return c;
}

class ChannelModelPackTest : public AnimResourceTest {
 protected:
  static cJQRefPtr<cAnimResourceConst> LoadPacked(const std::string& record) {
    cJQRefPtr<cAnimResourceConst> r(new cAnimResourceConst());
    cSGMemoryReader in(reinterpret_cast<const uint8*>(record.data()), record.size());
    if (!SGReadResourceRecord(r.get(), in)) return {};
    return r;
  }

  // A seeded animation of 1000 ms: two targets, channels of every type with
  // mirrored and plain names, IK chains served by some, valid and constant
  // flags, a pending resample, curves short enough to keep their keys and
  // one long enough to be baked; and events of any time and id.
  cJQRefPtr<cAnimResource> SeededAnimation(std::mt19937& rng, std::vector<sEventModel>* events) {
    auto r = New<cAnimResource>();
    r->SetName("seeded");
    r->SetDuration(1000.0f);
    const sChannelPlan plans[2][4] = {
        {{"l_hand", kBoneOrientation, ChannelTypeQ(), "l_arm"},
         {"r_foot", kBoneTranslation, ChannelTypeXYZ(), ""},
         {"spine", 0x09F5FDB0, ChannelTypeF1(), "back"},
         {"l_finger", kBoneTranslation, ChannelTypeF3(), ""}},
        {{"tail", 0x09F5FDB6, ChannelTypeF2(), ""},
         {"r_ear", 0x09F5FDBC, ChannelTypeF4(), "l_arm"},
         {"neck", kBoneOrientation, ChannelTypeQ(), ""},
         {"jaw", 0x09F5FDC0, ChannelTypeF1(), ""}}};
    const char* chainNames[2][2] = {{"l_arm", "r_arm"}, {"back", ""}};
    for (uint32 ti = 0; ti < 2; ++ti) {
      auto target = New<cAnimTarget>();
      target->SetName(ti == 0 ? "body" : "extras");
      target->SetKind(1);
      for (const char* chain : chainNames[ti])
        if (*chain) target->AddIKChain(Chain(chain).get());
      r->AddTarget(target.get());
      for (const sChannelPlan& plan : plans[ti]) {
        auto ch = NamedChannel(plan.name.c_str(), plan.attribute, plan.type);
        ch->SetIKChainName(plan.chain.c_str());
        const uint32 curves = plan.type->GetKeyComponentCount();
        const bool rotation = plan.type == ChannelTypeQ();
        const uint32 shape = rng() % 5;
        for (uint32 c = 0; c < curves; ++c) {
          // Shape 0: one key; 1: a curve to bake; else 2 to 9 keys.
          const uint32 count = shape == 0 ? 1 : shape == 1 ? 12 : 2 + rng() % 8;
          // Angles within the range that needs no fitting; "tail" large
          // enough to be stored as floats.
          const float32 range = rotation ? 120.0f : plan.name == "tail" ? 50.0f : 5.0f;
          for (const sCubicKey& k : PackableCurve(rng, count, range))
            ch->AppendKey(k.time, k.value, k.inTangent, k.outTangent, c, false);
        }
        ch->SetValid(rng() % 4 ? 1 : 0);
        if (rng() % 5 == 0) ch->MarkForResampling();
        ch->UpdateConstantFlag(false);
        target->AddSharedChannel(ch.get());
      }
    }
    auto channel = New<cEventChannel>();
    const uint32 count = rng() % 6;
    std::vector<sEventModel> added;
    for (uint32 i = 0; i < count; ++i) {
      const float32 time = float32(rng() % 20) * 50.0f + (rng() % 2 ? 0.75f : 0.0f);
      const sint32 id = rng() % 3 == 0 ? sint32(30000) * (rng() % 2 ? 1 : -1) : sint32(rng() % 6) - 2;
      const std::string text = rng() % 2 ? "side=l\n" : "";
      channel->AddEventKey(Key(time, id, text.c_str()).get());
      added.push_back({time, id, text});
    }
    // Packed in the channel's order, the time in whole milliseconds.
    for (const auto& k : SortedEvents(added)) events->push_back({float32(uint32(k.time)), k.id, k.text});
    r->SetEventChannel(channel.get());
    return r;
  }

  cJQRefPtr<cAnimResourceConst> PackAndReload(cAnimResource* r, std::string* record) {
    cJQRefPtr<cAnimResourceConst> built(new cAnimResourceConst());
    Sink sink;
    EXPECT_TRUE(built->BuildFromResource(static_cast<cIAnimResource*>(r), true, &sink));
    EXPECT_TRUE(sink.texts.empty()) << (sink.texts.empty() ? "" : sink.texts[0]);
    *record = Save(built.get());
    return LoadPacked(*record);
  }
};

// The encoding's largest rounding error of a decoded value.
float32 QuantStep(uint32 kindCode) {
  const bool timed = (kindCode & 3) != 0;
  switch ((kindCode >> 2) & 7) {
    case 0:
      return 1.0f / 128;
    case 1:
      return timed ? 1.0f / 2048 : 1.0f / 1024;
    case 3:
      return timed ? 1.0f / 8192 : 1.0f / 4096;
    default:
      return 0.0f;
  }
}

}  // namespace

// Packed by our own builder, saved and read back: every channel view answers
// what its editable source answers (names, mirrored names and hashes,
// attribute, type, duration in whole milliseconds, flags, IK chain index and
// chain), keeps its keys at their times with values within the encoding's
// step and the tangents the Hermite segments use within the slope code's
// precision; and samples its own decoded keys exactly as the model does,
// through FindKey, EvaluateCurve, EvaluateCurveWithSlope, EvaluateRange and,
// for the whole value, Evaluate and EvaluateCached. The event channel view
// answers every search as an editable channel of the packed keys.
TEST_F(ChannelModelPackTest, PackedViewsAnswerAsTheirEditableSources) {
  std::mt19937 rng(0x9AC6ED);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::vector<sEventModel> events;
    auto source = SeededAnimation(rng, &events);
    std::string record;
    auto packed = PackAndReload(source.get(), &record);
    ASSERT_TRUE(packed);
    cIAnimResource* p = packed.get();
    ASSERT_EQ(p->GetTargetCount(), source->GetTargetCount());
    uint32 component = 0;
    for (uint32 ti = 0; ti < p->GetTargetCount(); ++ti) {
      cIAnimTarget* target = p->GetTarget(ti);
      cIAnimTarget* editable = source->GetTarget(ti);
      ASSERT_EQ(target->GetSharedChannelCount(), editable->GetSharedChannelCount());
      for (uint32 ci = 0; ci < target->GetSharedChannelCount(); ++ci) {
        auto* view = static_cast<cISharedChannelCubicKeys*>(target->GetSharedChannel(ci));
        auto* from = static_cast<cSharedChannelCubicKeys*>(editable->GetSharedChannel(ci));
        SCOPED_TRACE(testing::Message() << "channel " << from->GetName());
        EXPECT_STREQ(view->GetName(), from->GetName());
        EXPECT_EQ(view->GetNameHash(), from->GetNameHash());
        EXPECT_EQ(view->GetMirroredNameHash(), from->GetMirroredNameHash());
        cJQString a, b;
        view->GetMirroredName(a);
        from->GetMirroredName(b);
        EXPECT_STREQ(a.ToChar() ? a.ToChar() : "", b.ToChar() ? b.ToChar() : "");
        EXPECT_EQ(view->GetAttributeId(), from->GetAttributeId());
        EXPECT_EQ(view->GetChannelType(), from->GetChannelType());
        EXPECT_EQ(view->GetDuration(), float32(uint32(from->GetDuration())));
        EXPECT_EQ(view->IsValid(), from->IsValid());
        EXPECT_EQ(view->IsConstant(), from->IsConstant());
        EXPECT_EQ(view->IsResamplePending(), from->IsResamplePending());
        EXPECT_EQ(view->FindIKChainIndex(), from->FindIKChainIndex());
        cIIKChain* chain = view->FindIKChain();
        EXPECT_EQ(chain != nullptr, from->FindIKChain() != nullptr);
        if (chain) {
          EXPECT_EQ(chain->GetHash(kIKChainNameHash), from->FindIKChain()->GetHash(kIKChainNameHash));
        }
        ASSERT_EQ(view->GetCurveCount(), from->GetCurveCount());

        std::vector<RCurve> decoded(view->GetCurveCount());
        for (uint32 c = 0; c < view->GetCurveCount(); ++c, ++component) {
          const uint32 kind = packed->GetLayout().components[component].kindCode & 31;
          const uint32 n = view->GetKeyCount(c), m = from->GetKeyCount(c);
          RCurve& keys = decoded[c];
          for (uint32 i = 0; i < n; ++i) {
            sCubicKey k{};
            k.time = view->GetKey(i, c, &k.value, &k.inTangent, &k.outTangent);
            EXPECT_EQ(k.time, view->GetKeyTime(i, c));
            EXPECT_EQ(k.value, view->GetKeyValue(i, c));
            EXPECT_EQ(k.inTangent, view->GetKeyInTangent(i, c));
            EXPECT_EQ(k.outTangent, view->GetKeyOutTangent(i, c));
            keys.push_back(k);
          }
          const float32 step = QuantStep(kind) * 0.5f + 1e-6f;
          if ((kind & 3) != 0 || n == m) {
            // Keys kept: the source's times, values and inner tangents.
            ASSERT_EQ(n, m) << "curve " << c << " kind " << kind;
            for (uint32 i = 0; i < n; ++i) {
              float32 v = 0, in = 0, out = 0;
              const float32 t = from->GetKey(i, c, &v, &in, &out);
              // Baked keys lie at frame times whatever the source's times.
              EXPECT_EQ(keys[i].time, (kind & 3) ? t : float32(RFrameStart(sint32(i)))) << i;
              EXPECT_NEAR(keys[i].value, v, step) << i;
              if ((kind & 3) == 0) continue;
              if (i + 1 < n) {
                EXPECT_NEAR(keys[i].outTangent, out, std::fabs(out) * 4e-3f + 1e-4f) << i;
              }
              if (i > 0) {
                EXPECT_NEAR(keys[i].inTangent, in, std::fabs(in) * 4e-3f + 1e-4f) << i;
              }
            }
          } else {
            // Baked: one key per frame, at frame times, the source sampled
            // at the frame's float time.
            ASSERT_EQ(n, 31u) << "curve " << c;
            for (uint32 i = 0; i < n; ++i) {
              EXPECT_EQ(keys[i].time, float32(RFrameStart(sint32(i))));
              float32 v = 0;
              sint32 hint = 0;
              from->EvaluateCurve(float32(i) * 33.333332f, &hint, c, &v);
              EXPECT_NEAR(keys[i].value, v, step) << i;
            }
          }

          // The view samples its decoded keys as the model does.
          for (float32 t : ProbeTimes({keys}, rng)) {
            const sint32 hint = sint32(rng() % (n + 3)) - 1;
            EXPECT_EQ(view->FindKey(t, hint, c), RFind(keys, t)) << t;
            const RSample want = RCurveAt(keys, t);
            sint32 h = hint;
            float32 v = 0, s = 0;
            EXPECT_EQ(view->EvaluateCurveWithSlope(t, &h, c, &v, &s), want.inside) << t;
            EXPECT_NEAR(v, want.value, Tolerance(want.value)) << t;
            EXPECT_NEAR(s, want.slope, Tolerance(want.slope)) << t;
            EXPECT_EQ(h, want.hint) << t;
            float32 y0 = 0, y1 = 0, m0 = 0, m1 = 0;
            sint32 rh = hint, mh = 0;
            const float32 t1 = t + 40.0f, threshold = t + float32(rng() % 40);
            view->EvaluateRange(t, t1, threshold, &rh, c, &y0, &y1);
            RRange(keys, t, t1, threshold, &m0, &m1, &mh);
            EXPECT_NEAR(y0, m0, Tolerance(m0)) << t;
            EXPECT_NEAR(y1, m1, Tolerance(m1)) << t;
          }
        }

        // The whole value.
        cIChannelType* type = view->GetChannelType();
        const bool rotation = type == ChannelTypeQ();
        sEulerCache cache{};
        sint32 cachedHints[4] = {};
        for (float32 t : {-20.0f, 0.0f, 16.5f, 33.0f, 250.25f, 500.0f, 999.0f, 1000.0f, 1500.0f}) {
          sint32 hints[4] = {};
          auto out = Value(type, {});
          ASSERT_TRUE(view->Evaluate(t, hints, out.get())) << t;
          EXPECT_EQ(out->GetFlag(), from->IsValid());
          if (rotation) {
            const RQuat want = RRotationAt(decoded.data(), t);
            EXPECT_TRUE(SameRotation(out->GetData(), want, 2e-5f)) << t;
            float32 q[4] = {};
            ASSERT_TRUE(view->EvaluateCached(t, cachedHints, &cache, q));
            EXPECT_TRUE(SameRotation(q, want, 2e-5f)) << t;
          } else {
            for (uint32 c = 0; c < view->GetCurveCount(); ++c) {
              const float32 want = RCurveAt(decoded[c], t).value;
              EXPECT_NEAR(out->GetComponent(c), want, Tolerance(want)) << t << " curve " << c;
            }
          }
        }
      }
    }

    // Events: as an editable channel holding the packed times and ids.
    const auto& model = events;
    cIEventChannel* view = p->GetEventChannel();
    ASSERT_NE(view, nullptr);
    ExpectSearchesFollowTheModel(*view, model);
    auto editable = New<cEventChannel>();
    for (uint32 i = 0; i < view->GetEventKeyCount(); ++i) {
      cIEventKey* copy = view->GetEventKey(i)->Clone();
      editable->AddEventKey(copy);
      copy->Release();
    }
    ExpectSearchesFollowTheModel(*editable, model);
  }
}

// Blocks of the same seeded animations, cut short at every length (the size
// word made to fit the cut) or with one count or length made to run past the
// end, are refused whole; the untouched block still reads, and writes back
// to the same record.
TEST_F(ChannelModelPackTest, DamagedCopiesOfBuiltBlocksAreRefused) {
  std::mt19937 rng(0xB10C);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::vector<sEventModel> events;
    auto source = SeededAnimation(rng, &events);
    std::string record;
    auto packed = PackAndReload(source.get(), &record);
    ASSERT_TRUE(packed);
    EXPECT_EQ(Save(packed.get()), record);
    const uint32 size = packed->GetPackedSize();
    ASSERT_GT(record.size(), size);
    const std::string head = record.substr(0, record.size() - size);
    const std::string block = record.substr(record.size() - size);
    auto withBlock = [&](const std::string& b) {
      std::string r = head;
      const uint32 n = uint32(b.size());
      std::memcpy(&r[r.size() - 4], &n, 4);
      return r + b;
    };
    ASSERT_TRUE(LoadPacked(withBlock(block)));

    for (uint32 cut = 0; cut < size; ++cut)
      ASSERT_FALSE(LoadPacked(withBlock(block.substr(0, cut)))) << "cut at " << cut << " of " << size;

    // Counts and lengths set past anything the block holds.
    const sPackedLayout& layout = packed->GetLayout();
    std::vector<std::pair<uint32, uint32>> fields = {{2, 2}, {4, 2}};  // offset, width
    for (const auto& t : layout.targets) {
      fields.push_back({t.offset + 10, 2});
      fields.push_back({t.offset + 12, 1});
      fields.push_back({t.offset + 14, 2});
    }
    for (const auto& c : layout.components) fields.push_back({c.offset, 2});
    for (const auto& h : layout.chains) fields.push_back({h.offset + 10, 2});
    for (const auto& e : layout.events) fields.push_back({e.offset + 8, 2});
    for (const auto& [at, width] : fields) {
      std::string b = block;
      b[at] = char(0xFF);
      if (width == 2) b[at + 1] = char(0xFF);
      EXPECT_FALSE(LoadPacked(withBlock(b))) << "field at " << at;
    }
  }
}

// ---------------------------------------------------------------- older blocks

namespace {

// The slope code: sign, five-bit exponent e, ten-bit mantissa m; m x 2^(e - 31).
float32 RSlope(uint16 code) {
  const float32 m = float32(code & 0x3FF) * std::pow(2.0f, float32(sint32((code >> 10) & 31) - 31));
  return code & 0x8000 ? -m : m;
}

struct sOldKey {
  uint32 word;
  uint16 a, b;
};

// Key i of a version-4 or -5 curve as the format gives it: the time-value
// word, then the tangents of its tangent kind (differences of neighbouring
// values when baked; stored slopes times the neighbouring interval in
// version 5, stored numbers x 0.03125 in version 4).
sCubicKey ROldKey(uint32 version, uint32 tangent, uint32 encoding, const std::vector<sOldKey>& keys, uint32 i) {
  static const float32 kScale[5] = {1.0f / 128, 1.0f / 2048, 1.0f / 256, 1.0f / 8192, 1.0f / 16};
  const uint32 n = uint32(keys.size());
  auto time = [&](uint32 j) { return float32(keys[j].word & 0x7FFF); };
  auto value = [&](uint32 j) { return float32(sint32(keys[j].word) >> 15) * kScale[encoding]; };
  sCubicKey k{time(i), value(i), 0, 0};
  if (tangent == 0) {
    const float32 f = version == 4 ? 0.03f : 1.0f;
    if (i > 0) k.inTangent = (value(i) - value(i - 1)) * f;
    if (i + 1 < n) k.outTangent = (value(i + 1) - value(i)) * f;
  } else if (version == 4) {
    k.inTangent = float32(sint16(keys[i].a)) * 0.03125f;
    k.outTangent = float32(sint16(tangent == 2 ? keys[i].b : keys[i].a)) * 0.03125f;
  } else {
    if (i > 0) k.inTangent = RSlope(keys[i].a) * (time(i) - time(i - 1));
    if (i + 1 < n) k.outTangent = RSlope(tangent == 2 ? keys[i].b : keys[i].a) * (time(i + 1) - time(i));
  }
  return k;
}

// A block of version 3, 4 or 5 holding one float channel "l_hand" whose one
// curve has the component word and key bytes given (the layout of the
// hand-written older blocks, up to the component record).
std::string OldBlock(uint32 version, uint32 componentWord, const std::string& keyBytes) {
  const size_t componentAt = 64 + 6 + 28 + 4 + 60 + 15 + 3;
  PB b;
  b.raw(MakeOldPackedBlock(version).substr(0, componentAt));
  b.u32(componentWord).u32(kPackedFiller).raw(keyBytes);
  return b.b;
}

}  // namespace

// Seeded curves of the older block versions: version 3 keys of four floats,
// versions 4 and 5 of every tangent kind and encoding, with steps, single
// keys and the full range of stored words. The view gives each key as the
// format defines it (end tangents included) and samples those keys as the
// model does; it leaves range outputs alone, and in versions 4 and 5 takes
// only a value of its own type.
TEST_F(ChannelModelPackTest, OlderBlockViewsDecodeAndSampleAsTheModel) {
  std::mt19937 rng(0x01D5);
  for (int round = 0; round < 90; ++round) {
    const uint32 version = 3 + round % 3;
    const uint32 tangent = rng() % 3, encoding = rng() % 5;
    const uint32 count = 1 + rng() % 7;
    RCurve model;
    PB keys;
    uint32 word = 0;
    if (version == 3) {
      std::uniform_real_distribution<float32> any(-100.0f, 100.0f);
      float32 t = float32(rng() % 50);
      for (uint32 i = 0; i < count; ++i) {
        if (i > 0 && rng() % 4) t += float32(1 + rng() % 200) * 0.5f;
        model.push_back({t, any(rng), any(rng), any(rng)});
        keys.f32(model.back().time).f32(model.back().value).f32(model.back().inTangent).f32(model.back().outTangent);
      }
      word = count;
    } else {
      std::vector<sOldKey> stored;
      uint32 t = rng() % 50;
      for (uint32 i = 0; i < count; ++i) {
        if (i > 0 && rng() % 4) t = std::min<uint32>(t + 1 + rng() % 300, 32767);
        const sint32 code = sint32(rng() % 131072) - 65536;
        // Slopes of any sign, mostly of ordinary size.
        auto tangentWord = [&]() -> uint16 {
          return version == 5 && rng() % 4 ? uint16((rng() % 2) << 15 | (12 + rng() % 12) << 10 | rng() % 1024)
                                           : uint16(rng());
        };
        stored.push_back({MakeTimeValueWord(t, code), tangentWord(), tangentWord()});
      }
      for (uint32 i = 0; i < count; ++i) {
        model.push_back(ROldKey(version, tangent, encoding, stored, i));
        keys.u32(stored[i].word);
        if (tangent >= 1) U16(keys, stored[i].a);
        if (tangent == 2) U16(keys, stored[i].b);
      }
      word = count | tangent << 16 | encoding << 18;
    }
    SCOPED_TRACE(testing::Message() << "version " << version << " tangent " << tangent << " encoding " << encoding
                                    << " keys " << count);
    auto r = LoadPacked(PackedRecord(OldBlock(version, word, keys.b)));
    ASSERT_TRUE(r);
    auto* ch = static_cast<cISharedChannelCubicKeys*>(r->GetTarget(0)->GetSharedChannel(0));
    ASSERT_EQ(ch->GetKeyCount(0), count);
    for (uint32 i = 0; i < count; ++i) {
      float32 v = 0, in = 0, out = 0;
      EXPECT_EQ(ch->GetKey(i, 0, &v, &in, &out), model[i].time) << i;
      EXPECT_EQ(v, model[i].value) << i;
      EXPECT_EQ(in, model[i].inTangent) << i;
      EXPECT_EQ(out, model[i].outTangent) << i;
    }
    for (float32 t : ProbeTimes({model}, rng)) {
      for (sint32 hint = -1; hint <= sint32(count); ++hint) EXPECT_EQ(ch->FindKey(t, hint, 0), RFind(model, t)) << t;
      const RSample want = RCurveAt(model, t);
      sint32 h = sint32(rng() % (count + 2)) - 1;
      float32 v = 0, s = 0;
      EXPECT_EQ(ch->EvaluateCurveWithSlope(t, &h, 0, &v, &s), want.inside) << t;
      EXPECT_NEAR(v, want.value, Tolerance(want.value)) << t;
      EXPECT_NEAR(s, want.slope, Tolerance(want.slope)) << t;
      EXPECT_EQ(h, want.hint) << t;
      float32 y0 = 42, y1 = 43;
      sint32 rh = 0;
      ch->EvaluateRange(t, t + 50, t + 10, &rh, 0, &y0, &y1);
      EXPECT_EQ(y0, 42.0f);
      EXPECT_EQ(y1, 43.0f);
      auto one = Value(ChannelTypeF1(), {0});
      sint32 hints[4] = {};
      ASSERT_TRUE(ch->Evaluate(t, hints, one.get())) << t;
      EXPECT_NEAR(one->GetComponent(0), want.value, Tolerance(want.value)) << t;
      auto two = Value(ChannelTypeF2(), {7, 7});
      EXPECT_EQ(ch->Evaluate(t, hints, two.get()), version == 3) << t;
    }
  }
}

// ---------------------------------------------------------------- editing

namespace {

// The out-tangent of key i and the in-tangent of key i + 3 that make the one
// segment between them follow the cubic through the four keys.
void RFitTangents(RCurve& c, size_t i) {
  const sCubicKey &k0 = c[i], &k1 = c[i + 1], &k2 = c[i + 2];
  sCubicKey& k3 = c[i + 3];
  const float32 u1 = (k1.time - k0.time) / (k3.time - k0.time), u2 = (k2.time - k0.time) / (k3.time - k0.time);
  const float32 d01 = (k1.value - k0.value) / u1, d12 = (k2.value - k1.value) / (u2 - u1);
  const float32 d012 = (d12 - d01) / u2, d23 = (k3.value - k2.value) / (1 - u2);
  const float32 d123 = (d23 - d12) / (1 - u1), d0123 = d123 - d012;
  c[i].outTangent = d01 - u1 * d012 + u1 * u2 * d0123;
  k3.inTangent = d01 + (2 - u1) * d012 + (3 - 2 * (u1 + u2) + u1 * u2) * d0123;
}

// The curve resampled at the frames from the one at or before its first key
// to the one at or after its last, every third frame kept with tangents
// fitted over the three frames it stands for (up to two trailing frames kept
// with their per-frame tangents); unchanged when too short or too sparse.
bool RResample(RCurve& c) {
  if (c.size() < 3) return false;
  sint32 j = sint32(c.front().time * 0.03f);
  if (float32(RFrameStart(j)) > c.front().time) --j;
  sint32 o = sint32(c.back().time * 0.03f);
  if (float32(RFrameStart(o)) < c.back().time) ++o;
  const sint32 u = o - j + 1;
  if (!(u > 3 && sint32(c.size()) >= sint32(float32(u) * 0.33f))) return false;
  std::vector<float32> s;
  for (sint32 f = j; f <= o; ++f) s.push_back(RCurveAt(c, float32(RFrameStart(f))).value);
  RCurve frames;
  for (sint32 i = 0; i < u; ++i)
    frames.push_back({float32(RFrameStart(j + i)), s[size_t(i)], i > 0 ? s[size_t(i)] - s[size_t(i - 1)] : 0.0f,
                      i + 1 < u ? s[size_t(i + 1)] - s[size_t(i)] : 0.0f});
  const sint32 L = (u - 1) / 3;
  for (sint32 m = 0; m < L; ++m) RFitTangents(frames, size_t(3 * m));
  c.clear();
  for (sint32 i = 0; i < u; ++i)
    if (i % 3 == 0 || i >= 3 * L) c.push_back(frames[size_t(i)]);
  return true;
}

}  // namespace

// Seeded curves resampled by Compress (negative first times, last keys on
// and off frame times, sparse curves left alone) against the model: the
// frame keys, their sampled values, the fitted and per-frame tangents, and
// the resample-pending flag cleared only when resampling took place.
TEST(ChannelModel, CompressResamplesAsTheModel) {
  std::mt19937 rng(0x2E5A);
  std::uniform_real_distribution<float32> value(-10.0f, 10.0f);
  for (int round = 0; round < 200; ++round) {
    const uint32 count = 1 + rng() % 14;
    RCurve c;
    float32 t = float32(sint32(rng() % 120) - 60);
    for (uint32 i = 0; i < count; ++i) {
      t += float32(1 + rng() % (round % 2 ? 40 : 150));
      c.push_back({t, value(rng), value(rng), value(rng)});
    }
    auto ch = ChannelOf(ChannelTypeF1(), {c});
    ch->MarkForResampling();
    RCurve want = c;
    const bool done = RResample(want);
    ch->Compress(false, true, nullptr);
    SCOPED_TRACE(testing::Message() << "round " << round << " keys " << count << " from " << c.front().time
                                    << " to " << c.back().time);
    EXPECT_EQ(ch->IsResamplePending(), !done);
    ASSERT_EQ(ch->GetKeyCount(0), want.size());
    for (uint32 i = 0; i < want.size(); ++i) {
      float32 v = 0, in = 0, out = 0;
      EXPECT_EQ(ch->GetKey(i, 0, &v, &in, &out), want[i].time) << i;
      EXPECT_NEAR(v, want[i].value, 1e-4f) << i;
      EXPECT_NEAR(in, want[i].inTangent, 1e-3f * std::max(1.0f, std::fabs(want[i].inTangent))) << i;
      EXPECT_NEAR(out, want[i].outTangent, 1e-3f * std::max(1.0f, std::fabs(want[i].outTangent))) << i;
    }
  }
}

// Frames strictly inside t0..t1 are reset, except that frame 0 is reset from
// t0 = 0 and the last frame from t1 at its own time: seeded intervals with
// ends on frame times (the float products k x 33.333332), a hair either side
// of them, between them, before 0 and past the end.
TEST(ChannelModel, UniformFramesClearRangeAsTheModel) {
  std::mt19937 rng(0xC1EA2);
  for (int round = 0; round < 400; ++round) {
    const uint32 count = 1 + rng() % 6;
    cJQRefPtr<cSharedChannelUniformFrames> ch(new cSharedChannelUniformFrames());
    ch->SetChannelType(ChannelTypeF1(), 0);
    for (uint32 f = 0; f < count; ++f) ch->AddFrame(Value(ChannelTypeF1(), {float32(f + 1)}).get());
    auto pick = [&]() {
      const float32 at = float32(sint32(rng() % (count + 3)) - 1) * 33.333332f;
      switch (rng() % 4) {
        case 0:
          return at;
        case 1:
          return std::nextafter(at, -1e9f);
        case 2:
          return std::nextafter(at, 1e9f);
        default:
          return at + float32(rng() % 33);
      }
    };
    float32 t0 = pick(), t1 = pick();
    if (rng() % 5 == 0) t1 = t0;
    const bool skipEmpty = rng() % 2;
    ch->ClearRange(t0, t1, 0.0f, skipEmpty);

    std::vector<bool> cleared(count, false);
    if (!(t0 > t1) && !(skipEmpty && t0 == t1)) {
      sint64 h = sint64(t0 * 0.03f);
      if (float32(h) * 33.333332f < t0 || (float32(h) * 33.333332f == t0 && h > 0)) ++h;
      sint64 l = sint64(t1 * 0.03f);
      if (t1 < float32(l) * 33.333332f || (t1 == float32(l) * 33.333332f && l < sint64(count) - 1)) --l;
      if (!(l < h || h >= sint64(count) || l < 0))
        for (sint64 f = std::max<sint64>(h, 0); f <= std::min<sint64>(l, count - 1); ++f) cleared[size_t(f)] = true;
    }
    for (uint32 f = 0; f < count; ++f)
      EXPECT_EQ(ch->GetFrame(f)->GetComponent(0), cleared[f] ? 0.0f : float32(f + 1))
          << "frame " << f << " of " << count << ", " << t0 << " to " << t1 << (skipEmpty ? " skipping empty" : "");
  }
}

namespace {

// A key inserted after every key at or before its time; with `replace`, in
// place of the key before that position when the key two before has its
// time.
void RInsert(RCurve& c, const sCubicKey& key, bool replace) {
  size_t pos = 0;
  while (pos < c.size() && c[pos].time <= key.time) ++pos;
  if (pos >= 2 && replace && c[pos - 2].time == key.time)
    c[pos - 1] = key;
  else
    c.insert(c.begin() + std::ptrdiff_t(pos), key);
}

// Each window (time T, value V, start I, value S at the start): the keys
// from I to T go, the curve runs straight to S at I, holds it until T and
// steps to V there.
void RApplyWindows(RCurve& c, const RCurve& windows) {
  for (const sCubicKey& w : windows) {
    const float32 T = w.time, V = w.value, I = w.inTangent, S = w.outTangent;
    sint32 k = RFind(c, T);
    while (k >= 0 && c[size_t(k)].time >= I) c.erase(c.begin() + k--);
    float32 a = 0, b = 0;
    const bool before = k >= 0, after = size_t(k + 1) < c.size();
    if (before) {
      a = c[size_t(k)].value;
      c[size_t(k)].outTangent = S - a;
    }
    if (after) {
      b = c[size_t(k + 1)].value;
      c[size_t(k + 1)].inTangent = b - V;
    }
    RInsert(c, {I, S, before ? S - a : 0.0f, 0.0f}, true);
    RInsert(c, {T, S, 0.0f, 0.0f}, true);
    RInsert(c, {T, V, 0.0f, after ? b - V : 0.0f}, true);
  }
}

// Flat keys between keys of the same value go, and a flat first key.
void RRemoveFlat(RCurve& c) {
  size_t prev = 0;
  for (size_t i = 1; i < c.size();) {
    const sCubicKey &p = c[prev], &k = c[i];
    if (k.value == p.value && p.outTangent == 0 && k.inTangent == 0 && k.outTangent == 0 &&
        (i + 1 == c.size() || (c[i + 1].value == k.value && c[i + 1].inTangent == 0)))
      c.erase(c.begin() + std::ptrdiff_t(i));
    else
      prev = i++;
  }
  if (c.size() >= 2 && c[0].value == c[1].value && c[0].outTangent == 0 && c[1].inTangent == 0)
    c.erase(c.begin());
}

}  // namespace

// Compress with sample windows and flat-key removal over seeded curves of
// three channels' worth of curves, with values repeated so that flat runs
// occur: each curve is first sampled into the window keys (the value at each
// window's time, and at its start into the out-tangent), then the windows
// are laid in, then flat keys go; the window channel is left holding the
// last curve's samples and the channel is marked for resampling.
TEST(ChannelModel, CompressWithWindowsAndFlatKeysAsTheModel) {
  std::mt19937 rng(0x3D0C5);
  for (int round = 0; round < 150; ++round) {
    std::vector<RCurve> curves;
    for (int c = 0; c < 3; ++c) {
      RCurve curve;
      float32 t = float32(rng() % 50);
      const uint32 count = 1 + rng() % 10;
      for (uint32 i = 0; i < count; ++i) {
        t += float32(rng() % 4 == 0 ? 0 : 5 + rng() % 60);
        const bool flat = rng() % 2;
        const float32 v = float32(sint32(rng() % 3) - 1);
        curve.push_back({t, v, flat ? 0.0f : float32(rng() % 3), flat ? 0.0f : float32(rng() % 3)});
      }
      curves.push_back(curve);
    }
    // Windows in time order, each from I to T, apart from each other.
    RCurve windows;
    float32 at = float32(rng() % 80) - 20;
    for (uint32 j = 0, n = rng() % 3; j < n; ++j) {
      const float32 I = at, T = I + float32(rng() % 4 == 0 ? 0 : 1 + rng() % 80);
      windows.push_back({T, 99.0f, I, 98.0f});
      at = T + float32(1 + rng() % 100);
    }
    const bool removeFlat = rng() % 2;
    auto ch = ChannelOf(ChannelTypeF3(), curves);
    auto win = ChannelOf(ChannelTypeF1(), {windows});
    ch->Compress(removeFlat, false, windows.empty() ? nullptr : win.get());

    SCOPED_TRACE(testing::Message() << "round " << round << (removeFlat ? " removing flat keys" : ""));
    for (uint32 c = 0; c < 3; ++c) {
      RCurve want = curves[c];
      if (!windows.empty()) {
        for (sCubicKey& w : windows) {
          w.value = RCurveAt(want, w.time).value;
          w.outTangent = RCurveAt(want, w.inTangent).value;
        }
        RApplyWindows(want, windows);
      }
      if (removeFlat) RRemoveFlat(want);
      ASSERT_EQ(ch->GetKeyCount(c), want.size()) << "curve " << c;
      for (uint32 i = 0; i < want.size(); ++i) {
        float32 v = 0, in = 0, out = 0;
        EXPECT_EQ(ch->GetKey(i, c, &v, &in, &out), want[i].time) << "curve " << c << " key " << i;
        EXPECT_NEAR(v, want[i].value, 1e-5f) << "curve " << c << " key " << i;
        EXPECT_NEAR(in, want[i].inTangent, 1e-5f) << "curve " << c << " key " << i;
        EXPECT_NEAR(out, want[i].outTangent, 1e-5f) << "curve " << c << " key " << i;
      }
    }
    for (uint32 j = 0; j < windows.size(); ++j) {
      EXPECT_NEAR(win->GetKeyValue(j, 0), windows[j].value, 1e-5f) << "window " << j;
      EXPECT_NEAR(win->GetKeyOutTangent(j, 0), windows[j].outTangent, 1e-5f) << "window " << j;
    }
    EXPECT_EQ(ch->IsResamplePending(), !windows.empty());
  }
}
