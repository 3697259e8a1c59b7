// Packing editable animations: a small animation packed and compared byte
// for byte with a block worked out by hand, the packing rules' edge cases,
// fields that do not fit refused through the error sink, every packed curve
// decoded against its editable source, and a packed record saved into a
// package and loaded back by key.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "anim/data/AnimResourceConst.h"
#include "anim/data/SharedChannelUniformFrames.h"
#include "anim/runtime/BoneNameHash.h"
#include "anim/tests/anim_resource_support.h"
#include "anim/tests/packed_block_support.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceKey.h"

using namespace animtest;

namespace {

class Sink final : public cIAnimPackErrorSink {
 public:
  void ReportError(const char* text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

// A translation channel of keys (time, value, in-tangent, out-tangent) per curve.
cJQRefPtr<cSharedChannelCubicKeys> Keyed(const char* name, uint32 attribute, cIChannelType* type,
                                         const std::vector<std::vector<sCubicKey>>& curves) {
  auto c = NamedChannel(name, attribute, type);
  for (uint32 i = 0; i < curves.size(); ++i)
    for (const sCubicKey& k : curves[i]) c->AppendKey(k.time, k.value, k.inTangent, k.outTangent, i, false);
  c->SetValid(1);
  c->UpdateConstantFlag(false);
  return c;
}

cJQRefPtr<cAnimResource> Animation(const char* name, float duration) {
  auto r = New<cAnimResource>();
  r->SetName(name);
  r->SetDuration(duration);
  return r;
}

cAnimTarget* AddTarget(cAnimResource* r, const char* name, uint32 kind = 1) {
  auto t = New<cAnimTarget>();
  t->SetName(name);
  t->SetKind(kind);
  r->AddTarget(t.get());
  return t.get();
}

// A curve of n keys from 0 to `length` ms along a sine, with the tangents of
// the sine.
std::vector<sCubicKey> Sine(uint32 n, float length, float amplitude, float offset = 0) {
  std::vector<sCubicKey> keys;
  for (uint32 i = 0; i < n; ++i) {
    const float t = length * float(i) / float(n - 1), step = length / float(n - 1);
    const float x = 6.2831853f * t / length;
    const float slope = amplitude * std::cos(x) * 6.2831853f / length;
    keys.push_back({t, offset + amplitude * std::sin(x), slope * step, slope * step});
  }
  return keys;
}

class AnimPackTest : public AnimResourceTest {
 protected:
  cJQRefPtr<cAnimResourceConst> Pack(cAnimResource* r, bool keep = false, Sink* sink = nullptr) {
    cJQRefPtr<cAnimResourceConst> p(new cAnimResourceConst());
    if (!p->BuildFromResource(static_cast<cIAnimResource*>(r), keep, sink)) return {};
    return p;
  }
  // The component records of a packed resource: kind code and keys, decoded.
  struct sCurve {
    uint32 kindCode = 0;
    std::vector<sCubicKey> keys;
  };
  static std::vector<sCurve> Curves(cAnimResourceConst* p) {
    std::vector<sCurve> out;
    for (const auto& c : p->GetLayout().components) {
      sCurve curve;
      curve.kindCode = c.kindCode & 31;
      for (uint32 i = 0; i < c.keyCount; ++i) {
        sCubicKey k{};
        EXPECT_TRUE(DecodePackedKey(curve.kindCode, p->At(c.keyOffset), c.keyCount, i, &k.time, &k.value,
                                    &k.inTangent, &k.outTangent));
        curve.keys.push_back(k);
      }
      out.push_back(curve);
    }
    return out;
  }
};

// One bone target, one translation channel, two keys per curve, worked out
// by hand: the sizes, the descriptor word, the component records, the
// time-value words and the slope codes.
TEST_F(AnimPackTest, ASmallAnimationPacksToTheBlockWorkedOutByHand) {
  auto r = Animation("ab", 1000);
  r->SetSecondName("c");
  r->SetFlag1(true);
  r->SetWord2(7);
  r->SetMode(3);
  const float floats[9] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f, 5.5f, 6.5f, 7.5f, 8.5f};
  r->SetValue2(floats[0]);
  r->SetValue3(floats[1]);
  r->SetPhase(floats[2]);
  r->SetValue5(floats[3]);
  r->SetValue6(floats[4]);
  r->SetValue8(floats[5]);
  r->SetDirectionAngle(floats[6]);
  r->SetValue9(floats[7]);
  r->SetValue10(floats[8]);
  AddTarget(r.get(), "body")
      ->AddSharedChannel(Keyed("hip", kTransformTranslation, ChannelTypeXYZ(),
                               {{{0, 0, 0, 1.0f}, {1000, 1, 1.0f, 0}},
                                {{0, 2, 0, 0}, {1000, 2, 0, 0}},
                                {{0, -1, 0, 1.5f}, {1000, 0.5f, 1.5f, 0}}})
                             .get());
  auto p = Pack(r.get());
  ASSERT_TRUE(p);

  PB b;
  auto u16 = [&](uint32 v) { U16(b, v); };
  u16(1000);  // duration
  u16(1);     // targets
  u16(0);     // event keys
  b.u8(1).u8(6).u8(0x01).u8(7).u8(3).u8(2);
  for (int i = 0; i < 4; ++i) b.u32(kPackedFiller);
  for (float f : floats) b.f32(f);
  b.raw(std::string("ab\0c\0", 5)).u8(0);  // (2 + 1 - 2) AND 3 = 1 padding byte
  b.u32(kPackedFiller).u32(kPackedFiller);
  u16(1);  // kind
  u16(1);  // channels
  b.u8(0).u8(1);
  u16(4);
  b.u32(kPackedFiller).u32(kPackedFiller).u32(kPackedFiller);
  b.raw(std::string("body\0", 5)).u8(0);  // 5 name bytes: 1 padding byte
  b.u32(kPackedFiller).u32(kPackedFiller).u32(HashNameNoCase("hip")).u32(kPackedFiller);
  // 1000 ms, valid, not constant, attribute 1 (translation), type 4 (XYZ),
  // no chain (15), three components.
  b.u32(0x7F0283E8).u32(kPackedFiller);
  b.raw(std::string("hip\0", 4));  // no padding
  // Continuous "5.11 FixedPoint" (kind code 5); the flat curve keeps one key.
  for (uint32 count : {2u, 1u, 2u}) {
    u16(count);
    b.u8(5).u8(0).u32(kPackedFiller);
  }
  // Slope 1/1000 ms: d = 4194, highest bit 12, mantissa 4194 >> 3 = 524.
  b.u32(0).u8(0x0C).u8(0x32);
  b.u32(1000 + (2048u << 15)).u8(0x0C).u8(0x32);
  b.u32(4096u << 15).u8(0).u8(0);
  // Slope 1.5/1000 ms: d = 6291, mantissa 786: 12 x 1024 + 786 = 0x3312.
  b.u32(uint32(-2048) << 15).u8(0x12).u8(0x33);
  b.u32(1000 + (1024u << 15)).u8(0x12).u8(0x33);

  ASSERT_EQ(b.b.size(), 186u);
  EXPECT_EQ(p->GetPackedSize(), 186u);
  const cPackedBytes& block = p->GetBlock();
  EXPECT_EQ(std::string(block.begin(), block.end()), b.b);
  // What the views answer.
  ASSERT_EQ(p->GetTargetCount(), 1u);
  EXPECT_STREQ(p->GetName(), "ab");
  EXPECT_STREQ(p->GetTarget(0)->GetSharedChannel(0)->GetName(), "hip");
}

// The packing rules' edge cases.
TEST_F(AnimPackTest, CurveLayoutsEncodingsFittingAndOptionalChannels) {
  // 1000 ms: F = 31, threshold 10. Nine keys stay keyed (continuous), twelve
  // are resampled into 31 baked keys at 0, 33, 66, ... 1000 ms.
  {
    auto r = Animation("keys", 1000);
    cAnimTarget* t = AddTarget(r.get(), "body");
    t->AddSharedChannel(Keyed("few", kTransformTranslation, ChannelTypeXYZ(),
                              {Sine(9, 1000, 1), Sine(9, 1000, 1), Sine(9, 1000, 1)})
                            .get());
    t->AddSharedChannel(Keyed("many", kTransformTranslation, ChannelTypeXYZ(),
                              {Sine(12, 1000, 1), Sine(12, 1000, 1), Sine(12, 1000, 1)})
                            .get());
    auto p = Pack(r.get());
    ASSERT_TRUE(p);
    const auto curves = Curves(p.get());
    ASSERT_EQ(curves.size(), 6u);
    EXPECT_EQ(curves[0].kindCode & 3, 1u);
    EXPECT_EQ(curves[0].keys.size(), 9u);
    EXPECT_EQ(curves[3].kindCode, 4u);  // baked "5.10 FixedPoint"
    ASSERT_EQ(curves[3].keys.size(), 31u);
    for (uint32 i = 0; i < 31; ++i) EXPECT_EQ(curves[3].keys[i].time, float(uint32(i * 33.333332f + 0.16666667f)));
    EXPECT_EQ(curves[3].keys[30].time, 1000.0f);
  }
  // Morph weights: within 6 a fine fixed point, reaching 6.5 floats; baked
  // (a constant channel's one key) and keyed.
  {
    struct sCase {
      float value;
      bool constant;
      uint32 kindCode;
    } const cases[] = {{5.5f, true, 12}, {5.5f, false, 13}, {6.5f, true, 16}, {6.5f, false, 17}};
    for (const sCase& c : cases) {
      auto r = Animation("morph", 1000);
      const float second = c.constant ? c.value : -c.value;
      AddTarget(r.get(), "face", 7)
          ->AddSharedChannel(Keyed("smile", kMorphWeight, ChannelTypeF1(),
                                   {{{0, c.value, 0, 0}, {500, second, 0, 0}}})
                                 .get());
      auto p = Pack(r.get());
      ASSERT_TRUE(p);
      EXPECT_EQ(Curves(p.get())[0].kindCode, c.kindCode) << c.value << " " << c.constant;
    }
  }
  // Rotation angles from -300 to -200 degrees, baked: shifted by +360 as a whole.
  {
    auto r = Animation("turn", 1000);
    std::vector<sCubicKey> keys;
    for (int i = 0; i < 12; ++i) keys.push_back({float(i) * 90.0f, -300.0f + 100.0f * float(i) / 11.0f, 0, 0});
    AddTarget(r.get(), "body")
        ->AddSharedChannel(Keyed("spine", kBoneOrientation, ChannelTypeQ(), {keys, keys, keys}).get());
    auto p = Pack(r.get());
    ASSERT_TRUE(p);
    const auto curve = Curves(p.get())[0];
    EXPECT_EQ(curve.kindCode, 0u);
    EXPECT_NEAR(curve.keys.front().value, 60.0f, 1.0f / 128);
    EXPECT_NEAR(curve.keys.back().value, 160.0f, 1.0f / 128);
  }
  // A keyed curve whose slopes at an inner key decode apart: discontinuous.
  // A non-constant curve that quantizes to one value: its first key alone.
  {
    auto r = Animation("kink", 1000);
    AddTarget(r.get(), "body")
        ->AddSharedChannel(Keyed("hip", kTransformTranslation, ChannelTypeXYZ(),
                                 {{{0, 0, 0, 1}, {500, 1, 1, -1}, {1000, 0, -1, 0}},
                                  {{0, 0, 0, 1}, {500, 1, 1, 1}, {1000, 2, 1, 0}},
                                  {{0, 1, 0, 0}, {500, 1.0001f, 0, 0}, {1000, 1, 0, 0}}})
                               .get());
    auto p = Pack(r.get());
    ASSERT_TRUE(p);
    const auto curves = Curves(p.get());
    EXPECT_EQ(curves[0].kindCode, 6u);
    EXPECT_EQ(curves[1].kindCode, 5u);
    EXPECT_EQ(curves[2].keys.size(), 1u);
  }
  // Optional channels: "r_eye" morph weights go unless kept (header bit 2).
  for (bool keep : {false, true}) {
    auto r = Animation("eyes", 1000);
    cAnimTarget* t = AddTarget(r.get(), "face", 7);
    t->AddSharedChannel(Keyed("r_eye", kMorphWeight, ChannelTypeF1(), {{{0, 1, 0, 0}}}).get());
    t->AddSharedChannel(Keyed("smile", kMorphWeight, ChannelTypeF1(), {{{0, 1, 0, 0}}}).get());
    auto p = Pack(r.get(), keep);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetTarget(0)->GetSharedChannelCount(), keep ? 2u : 1u);
    EXPECT_STREQ(p->GetTarget(0)->GetSharedChannel(keep ? 1 : 0)->GetName(), "smile");
    EXPECT_EQ((p->GetBlock()[8] & 4) != 0, keep);
    EXPECT_EQ(r->GetTarget(0)->GetSharedChannelCount(), 2u) << "the editable animation keeps its channels";
  }
}

// Rotations outside the encodable range, one case per fitting rule.
TEST_F(AnimPackTest, RotationCurvesAreFittedIntoTheRange) {
  struct sCase {
    const char* name;
    std::vector<float> values;  // at 0, 100, 200 ... ms
    float duration;             // 1000 resamples 12 keys or more (baked)
    uint32 tangentKind;
    std::vector<float> expected;  // decoded values (every key, or the baked ones at the key times)
  };
  const sCase cases[] = {
      {"in range: unchanged", {-100, 0, 100}, 1000, 1, {-100, 0, 100}},
      {"keyed, a whole shift by one turn", {-600, -500, -450}, 1000, 1, {-240, -140, -90}},
      // 400 has one turn but lies in the range: unshifted, with a copy of the
      // key before it (merged away, same time and value); 700 is shifted by
      // one turn; 900 (two turns) gets the previous key's value in its own
      // frame (700 - 720) at the previous key's time, then its own shift.
      {"keyed, a step inserted where the turns change", {100, 400, 700, 900}, 1000, 1, {100, 400, 340, -20, 180}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Animation("fit", c.duration);
    std::vector<sCubicKey> keys;
    for (size_t i = 0; i < c.values.size(); ++i) keys.push_back({100.0f * float(i), c.values[i], 0, 0});
    AddTarget(r.get(), "body")
        ->AddSharedChannel(Keyed("spine", kBoneOrientation, ChannelTypeQ(), {keys, keys, keys}).get());
    auto p = Pack(r.get());
    ASSERT_TRUE(p);
    const auto curve = Curves(p.get())[0];
    EXPECT_EQ(curve.kindCode & 3, c.tangentKind);
    ASSERT_EQ(curve.keys.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_NEAR(curve.keys[i].value, c.expected[i], 1.0f / 128) << i;
  }
  // Baked, per value: each value outside the range by its own turns.
  auto r = Animation("fit", 1000);
  std::vector<sCubicKey> keys;
  for (int i = 0; i < 12; ++i) keys.push_back({90.0f * float(i), i < 6 ? 0.0f : 700.0f, 0, 0});
  AddTarget(r.get(), "body")->AddSharedChannel(Keyed("spine", kBoneOrientation, ChannelTypeQ(), {keys, keys, keys}).get());
  auto p = Pack(r.get());
  ASSERT_TRUE(p);
  const auto curve = Curves(p.get())[0];
  EXPECT_EQ(curve.kindCode, 0u);
  EXPECT_NEAR(curve.keys.back().value, -20.0f, 1.0f / 128);  // 700 - 2 x 360
}

// A step in a rotation curve (two keys at one time) keeps its place once
// packed: the packed channel samples its rotation as the editable one does,
// with the step at its own time inside the frame around it.
TEST_F(AnimPackTest, APackedRotationKeepsItsStepInPlace) {
  auto r = Animation("step", 3000);
  const std::vector<sCubicKey> flat = {{0, 0, 0, 0}};
  auto editable = Keyed("spine", kBoneOrientation, ChannelTypeQ(),
                        {{{0, 0, 0, 0}, {80, 0, 0, 0}, {80, 90, 0, 0}, {3000, 90, 0, 0}}, flat, flat});
  AddTarget(r.get(), "body")->AddSharedChannel(editable.get());
  auto p = Pack(r.get());
  ASSERT_TRUE(p);
  auto* packed = static_cast<cISharedChannelCubicKeys*>(p->GetTarget(0)->GetSharedChannel(0));
  ASSERT_EQ(packed->GetChannelType(), ChannelTypeQ());
  ASSERT_EQ(packed->GetKeyCount(0), 4u);
  for (float32 t : {50.0f, 66.0f, 70.0f, 79.5f, 80.0f, 85.0f, 99.0f, 100.0f, 400.0f}) {
    SCOPED_TRACE(t);
    const float32 half = (t >= 80 ? 90.0f : 0.0f) * 0.017453292f * 0.5f;
    for (cISharedChannelCubicKeys* ch : {static_cast<cISharedChannelCubicKeys*>(editable.get()), packed}) {
      sEulerCache cache;
      float32 q[4];
      sint32 hints[3] = {};
      ASSERT_TRUE(ch->EvaluateCached(t, hints, &cache, q));
      EXPECT_NEAR(q[0], std::sin(half), 2e-3f);
      EXPECT_NEAR(q[3], std::cos(half), 2e-3f);
    }
  }
}

// Fields that do not fit are reported and nothing is built; the object is
// left empty.
TEST_F(AnimPackTest, WhatDoesNotFitIsRefusedThroughTheSink) {
  struct sCase {
    const char* name;
    std::function<void(cAnimResource*)> spoil;
    std::string text;  // the start of the report
  };
  const sCase cases[] = {
      {"channel over 32767 ms",
       [](cAnimResource* r) {
         r->SetDuration(33000);
         r->GetTarget(0)->AddSharedChannel(
             Keyed("long", kTransformTranslation, ChannelTypeXYZ(), {{{0, 0, 0, 0}, {33000, 1, 0, 0}}}).get());
       },
       "animation bad is too long (990 frames) (max = 983)"},
      {"name of 256 bytes", [](cAnimResource* r) { r->SetName(std::string(256, 'n').c_str()); },
       "a name of 256 bytes or more"},
      {"event value beyond 16 bits",
       [](cAnimResource* r) {
         auto events = New<cEventChannel>();
         events->AddEventKey(Key(10, 40000).get());
         r->SetEventChannel(events.get());
       },
       "animation bad: event key 0 has a value"},
      {"event time beyond 16 bits",
       [](cAnimResource* r) {
         auto events = New<cEventChannel>();
         events->AddEventKey(Key(70000, 1).get());
         r->SetEventChannel(events.get());
       },
       "animation bad: event key 0 has a time"},
      {"duration beyond 16 bits", [](cAnimResource* r) { r->SetDuration(70000); }, "animation bad: its duration"},
      {"a value that is not finite",
       [](cAnimResource* r) {
         r->GetTarget(0)->AddSharedChannel(
             Keyed("nan", kTransformTranslation, ChannelTypeXYZ(), {{{0, NAN, 0, 0}, {100, 1, 0, 0}}}).get());
       },
       "animation bad: channel nan holds a key"},
      {"256 IK chains",
       [](cAnimResource* r) {
         for (int i = 0; i < 256; ++i) r->GetTarget(0)->AddIKChain(Chain(("c" + std::to_string(i)).c_str()).get());
       },
       "animation bad: target 0 has more than 255 IK chains"},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Animation("bad", 1000);
    AddTarget(r.get(), "body")
        ->AddSharedChannel(Keyed("hip", kTransformTranslation, ChannelTypeXYZ(), {{{0, 0, 0, 0}, {500, 1, 0, 0}}}).get());
    c.spoil(r.get());
    Sink sink;
    cJQRefPtr<cAnimResourceConst> p(new cAnimResourceConst());
    ASSERT_TRUE(p->BuildFromResource(static_cast<cIAnimResource*>(Animation("good", 100).get()), false, nullptr));
    EXPECT_FALSE(p->BuildFromResource(static_cast<cIAnimResource*>(r.get()), false, &sink));
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_NE(sink.texts[0].find(c.text), std::string::npos) << sink.texts[0];
    EXPECT_EQ(p->GetPackedSize(), 0u);
    EXPECT_EQ(p->GetTargetCount(), 0u);
  }
}

// Every packed curve, decoded through the packed channel view, against
// EvaluateCurve of its editable source at every frame, within the
// encoding's step (and the slope code's precision over a key interval).
TEST_F(AnimPackTest, PackedCurvesFollowTheirEditableSources) {
  auto r = Animation("walk", 2000);
  cAnimTarget* body = AddTarget(r.get(), "body");
  body->AddSharedChannel(Keyed("hip", kTransformTranslation, ChannelTypeXYZ(),
                               {Sine(7, 2000, 2), Sine(30, 2000, 0.5f, 1), Sine(2, 2000, 3)})
                             .get());
  body->AddSharedChannel(Keyed("spine", kBoneOrientation, ChannelTypeQ(),
                               {Sine(5, 2000, 90), Sine(40, 2000, 30, -200), Sine(9, 2000, 170)})
                             .get());
  AddTarget(r.get(), "face", 7)->AddSharedChannel(Keyed("smile", kMorphWeight, ChannelTypeF1(), {Sine(25, 2000, 0.8f)}).get());
  // Uniform frames: every third frame becomes a key with tripled tangents.
  auto frames = New<cSharedChannelUniformFrames>();
  frames->SetChannelType(ChannelTypeF1(), kMorphWeight);
  frames->SetName("blink");
  for (int f = 0; f < 10; ++f) {
    cJQRefPtr<cChannelData> d(new cChannelData());
    d->SetType(ChannelTypeF1());
    d->SetComponent(0.1f * float(f), 0);
    d->SetFlag(true);
    frames->AddFrame(d.get());
  }
  r->GetTarget(1)->AddSharedChannel(frames.get());
  auto p = Pack(r.get());
  ASSERT_TRUE(p);
  uint32 component = 0;
  for (uint32 t = 0; t < r->GetTargetCount(); ++t)
    for (uint32 c = 0; c < r->GetTarget(t)->GetSharedChannelCount(); ++c) {
      cISharedChannel* source = r->GetTarget(t)->GetSharedChannel(c);
      auto* sourceKeys = dynamic_cast<cISharedChannelCubicKeys*>(source);
      auto* packed = dynamic_cast<cISharedChannelCubicKeys*>(p->GetTarget(t)->GetSharedChannel(c));
      ASSERT_NE(packed, nullptr);
      if (!sourceKeys) {
        // Ten uniform frames: R = 9, so frames 0, 3, 6 and 9 remain as keys,
        // with their values and the tangents over three frames.
        ASSERT_EQ(packed->GetKeyCount(0), 4u);
        for (uint32 k = 0; k < 4; ++k) {
          float value = 0, in = 0, out = 0;
          EXPECT_EQ(packed->GetKey(k, 0, &value, &in, &out), float(uint32(float(3 * k) * 33.333332f)));
          EXPECT_NEAR(value, 0.3f * float(k), 1.0f / 8192);
        }
        ++component;
        continue;
      }
      const bool rotation = source->GetAttributeId() == kBoneOrientation;
      for (uint32 curve = 0; curve < packed->GetCurveCount(); ++curve, ++component) {
        // Baked curves hold the value of each frame at the frame's exact
        // time; their decoded times are whole milliseconds.
        const bool baked = (p->GetLayout().components[component].kindCode & 3) == 0;
        const float step = rotation ? 1.0f / 128 : source->GetAttributeId() == kMorphWeight ? 1.0f / 4096 : 1.0f / 1024;
        sint32 h0 = 0, h1 = 0;
        for (uint32 f = 0; f < 60; ++f) {
          const float time = float(uint32(f * 33.333332f + 0.16666667f));
          float want = 0, got = 0;
          ASSERT_TRUE(sourceKeys->EvaluateCurve(baked ? float(f) * 33.333332f : time, &h0, curve, &want)) << source->GetName() << " " << curve << " " << time;
          ASSERT_TRUE(packed->EvaluateCurve(time, &h1, curve, &got));
          if (rotation) want -= 360.0f * std::round((want - got) / 360.0f);  // fitted by whole turns
          EXPECT_NEAR(got, want, step + 0.002f * std::fabs(want)) << source->GetName() << " curve " << curve << " at " << time;
        }
      }
    }
}

// Packed, saved into a package as a record, loaded by key and evaluated.
TEST_F(AnimPackTest, APackedAnimationRoundTripsThroughAPackage) {
  auto r = Animation("trip", 1000);
  AddTarget(r.get(), "body")
      ->AddSharedChannel(Keyed("hip", kTransformTranslation, ChannelTypeXYZ(),
                               {Sine(5, 1000, 1), Sine(5, 1000, 2), Sine(5, 1000, 3)})
                             .get());
  auto events = New<cEventChannel>();
  events->AddEventKey(Key(250, 12, "step=left").get());
  r->SetEventChannel(events.get());
  auto p = Pack(r.get());
  ASSERT_TRUE(p);
  const std::string record = Save(p.get());

  const std::string dir = TempDir();
  cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
  package->Init();
  package->SetPath(cJQString((dir + "/packed.package").c_str()));
  ASSERT_TRUE(package->Open(true, true));
  const cJQResourceKey key{kTypeAnimResourceConst, 0x1C0532FA, 0x61, 0};
  ASSERT_TRUE(package->WriteRecord(key, record.data(), uint32(record.size())));
  mManager->AddSegment(package.get());
  cIAnimResource* loaded = nullptr;
  ASSERT_TRUE(mManager->GetResource(key, kIIDAnimResource, reinterpret_cast<void**>(&loaded)));
  ASSERT_EQ(loaded->GetTargetCount(), 1u);
  ASSERT_NE(loaded->GetEventChannel(), nullptr);
  ASSERT_EQ(loaded->GetEventChannel()->GetEventKeyCount(), 1u);
  EXPECT_EQ(loaded->GetEventChannel()->GetEventKey(0)->GetEventId(), 12);
  EXPECT_STREQ(loaded->GetEventChannel()->GetEventKey(0)->GetParameterText(), "step=left");
  cISharedChannel* channel = loaded->GetTarget(0)->GetSharedChannel(0);
  cISharedChannel* source = r->GetTarget(0)->GetSharedChannel(0);
  for (float t : {0.0f, 125.0f, 500.0f, 900.0f}) {
    cJQRefPtr<cChannelData> a(new cChannelData()), b(new cChannelData());
    a->SetType(ChannelTypeXYZ());
    b->SetType(ChannelTypeXYZ());
    sint32 ha[4] = {}, hb[4] = {};
    ASSERT_TRUE(channel->Evaluate(t, ha, a.get()));
    ASSERT_TRUE(source->Evaluate(t, hb, b.get()));
    for (uint32 k = 0; k < 3; ++k) EXPECT_NEAR(a->GetComponent(k), b->GetComponent(k), 0.01f) << t;
  }
  loaded->Release();
  mManager->RemoveSegment(package.get());
  package->Close();
  std::filesystem::remove_all(dir);
}


// Seeded random keyed curves of each attribute's encoding, with steps and
// discontinuous slopes among smooth keys: every packed key holds its source
// key's time, value and tangents within the encoding's quantisation.
TEST_F(AnimPackTest, SeededKeyedCurvesPackWithinTheirQuantisation) {
  std::mt19937 rng(7031);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto pick = [&](uint32 n) { return uint32(std::uniform_int_distribution<uint32>(0, n - 1)(rng)); };
  struct sKind {
    uint32 attribute;
    cIChannelType* type;
    float range, step;
  } const kinds[] = {
      {kTransformTranslation, ChannelTypeXYZ(), 29.0f, 1.0f / 2048},
      {kTransformTranslation, ChannelTypeXYZ(), 3000.0f, 0.0f},
      {kBoneOrientation, ChannelTypeQ(), 500.0f, 1.0f / 128},
      {kMorphWeight, ChannelTypeF1(), 5.9f, 1.0f / 8192},
      {kMorphWeight, ChannelTypeF1(), 90.0f, 0.0f},
  };
  for (int round = 0; round < 40; ++round) {
    const sKind& kind = kinds[pick(5)];
    auto r = Animation("seeded", 2000);
    auto ch = NamedChannel("bone", kind.attribute, kind.type);
    // Whole-millisecond times, so that packing keeps them; at most 19 keys,
    // fewer than a third of the frames, so that the curves stay keyed.
    for (uint32 c = 0; c < ch->GetCurveCount(); ++c) {
      const uint32 n = 2 + pick(18);
      float t = float(pick(40));
      float previous = t;
      for (uint32 i = 0; i < n && t <= 2000.0f; ++i) {
        const float slopeIn = uniform(-4.0f, 4.0f), slopeOut = pick(3) ? slopeIn : uniform(-4.0f, 4.0f);
        // The tangents are slopes times the intervals on either side.
        const float before = t - previous;
        const float next = float(pick(4) == 0 && i > 0 && before > 0.0f ? 0 : 1 + pick(150));
        ch->AppendKey(t, uniform(-kind.range, kind.range), slopeIn * before, slopeOut * next, c, false);
        previous = t;
        t += next;
      }
    }
    ch->SetValid(1);
    ch->UpdateConstantFlag(false);
    AddTarget(r.get(), "body")->AddSharedChannel(ch.get());
    auto p = Pack(r.get());
    ASSERT_TRUE(p) << round;
    const auto curves = Curves(p.get());
    ASSERT_EQ(curves.size(), ch->GetCurveCount()) << round;
    for (uint32 c = 0; c < ch->GetCurveCount(); ++c) {
      const auto& packed = curves[c];
      ASSERT_NE(packed.kindCode & 3, 0u) << round;
      ASSERT_EQ(packed.keys.size(), ch->GetKeyCount(c)) << round << " curve " << c;
      const float step = kind.step;
      for (uint32 i = 0; i < ch->GetKeyCount(c); ++i) {
        float value = 0, in = 0, out = 0;
        const float time = ch->GetKey(i, c, &value, &in, &out);
        const sCubicKey& k = packed.keys[i];
        EXPECT_EQ(k.time, time) << round << " curve " << c << " key " << i;
        EXPECT_NEAR(k.value, value, step > 0 ? step : 0.0f) << round << " curve " << c << " key " << i;
        // Slope codes keep ten bits; a continuous key holds the mean of
        // its two slopes.
        const bool last = i + 1 == ch->GetKeyCount(c);
        const float before = i > 0 ? time - ch->GetKeyTime(i - 1, c) : 0.0f;
        const float after = !last ? ch->GetKeyTime(i + 1, c) - time : 0.0f;
        if ((packed.kindCode & 3) == 2) {
          if (before > 0) { EXPECT_NEAR(k.inTangent, in, 0.004f * std::fabs(in) + 1e-3f) << round << " key " << i; }
          if (after > 0) { EXPECT_NEAR(k.outTangent, out, 0.004f * std::fabs(out) + 1e-3f) << round << " key " << i; }
        }
        if (before == 0) { EXPECT_EQ(k.inTangent, 0.0f) << round << " key " << i; }
        if (after == 0) { EXPECT_EQ(k.outTangent, 0.0f) << round << " key " << i; }
      }
    }
  }
}

}  // namespace
