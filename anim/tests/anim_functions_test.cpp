// The shared animation functions: the look-angle clamp, the three envelope
// builders fitting ease times into the length (the 199.98 case among them),
// and CreateClipEntry on a real queue with an envelope and an offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "anim/runtime/AnimFunctions.h"
#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/BoneNameHash.h"
#include "anim/tests/choreo_fakes.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace {

using namespace animtest;

class TimedClip final : public Counted<cIJQUnknown, 0x7E57C11A>, public cIAnimClip {
 public:
  explicit TimedClip(float d, uint32 hash = 0) : duration(d), translated(hash) {}
  float GetClipDuration() override { return duration; }
  float GetClipCycleDuration() override { return duration; }
  bool FirstTargetTranslatesBone(uint32 hash) override { return hash == translated; }
  float duration;
  uint32 translated;
};

TEST(AnimFunctions, ClampLookAngles) {
  const struct {
    cVector3 in, out;
    bool changed;
  } kCases[] = {
      {{0.7f, 0, 0}, {0.628319f, 0, 0}, true},
      {{0, -1.3f, 0.5f}, {0, -1.22173f, 0.5f}, true},
      {{0, 0, 0}, {0, 0, 0}, false},
      {{-1, 2, -1}, {-0.890118f, 1.22173f, -0.698132f}, true},
  };
  for (const auto& c : kCases) {
    cVector3 out(9, 9, 9);
    EXPECT_EQ(ClampLookAngles(c.in, out), c.changed);
    EXPECT_EQ(out, c.out);
  }
}

TEST(AnimFunctions, ClipAndTimedEnvelopesFitTheirEases) {
  cJQRefPtr<TimedClip> clip(new TimedClip(400));
  const struct {
    const char* name;
    sint32 count, mode;
    float in, out;
    bool fits;
    float blendIn, blendOut, duration;
  } kCases[] = {
      {"300 + 300 on 400 become 199.98 each", 1, 0, 300, 300, false, 199.98f, 199.98f, 400},
      {"mode 1 halves the sum", 1, 1, 300, 300, true, 300, 300, 700},
      {"endless never shortens", -1, 0, 300, 300, true, 300, 300, kFloatTimeInfinite},
      {"eases below 1 tick are dropped", 1, 0, 0.5f, 100, true, 0, 100, 400},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cIBlendEnvelope> e;
    cIBlendEnvelope* raw = nullptr;
    EXPECT_EQ(BuildClipBlendEnvelope(&raw, clip.get(), 1, c.count, 0, 1, c.mode, c.in, c.out, 0, 1, 0), c.fits);
    e.Attach(raw);
    EXPECT_EQ(e->GetWord(), 1);
    EXPECT_NEAR(e->GetBlendInDuration(), c.blendIn, 0.01);
    EXPECT_NEAR(e->GetBlendOutDuration(), c.blendOut, 0.01);
    EXPECT_NEAR(e->GetDuration(), c.duration, 0.05);
  }
  // A doubled rate halves the length.
  cIBlendEnvelope* raw = nullptr;
  EXPECT_TRUE(BuildClipBlendEnvelope(&raw, clip.get(), -2, 1, 0, 1, 0, 50, 50, 0, 1, 0));
  EXPECT_FLOAT_EQ(raw->GetDuration(), 200);
  raw->Release();

  // Timed: mode 1 too long switches to mode 2.
  EXPECT_FALSE(BuildTimedBlendEnvelope(&raw, 1, clip.get(), 1, 1, 1, 0, 1, 1, 600, 600, 0, 1, 0));
  EXPECT_EQ(raw->GetOffset(), -600);
  raw->Release();
  EXPECT_TRUE(BuildTimedBlendEnvelope(&raw, 0, nullptr, 1, 1, 1, 0, 1, 0, 100, 100, 0, 1, 0));
  EXPECT_EQ(raw->GetDuration(), kFloatTimeInfinite);
  raw->Release();
  // Without an object: rate x phases / (0.001 a b).
  EXPECT_TRUE(BuildTimedBlendEnvelope(&raw, 0.5f, nullptr, 1, 2, 2, 0, 1, 0, 100, 100, 0, 1, 0));
  EXPECT_FLOAT_EQ(raw->GetDuration(), 500);
  raw->Release();
}

// Clip envelopes of seeded clips, rates, passes, phases and ease times (many
// longer than the clip, some of 0 or below a tick) against the fade they
// stand for: the eases cut to fit the played length L when their sum (half
// of it in mode 1) is longer, then in mode 0 a ramp from the start value to
// the sustain value over [0, in], the sustain value up to L - out and a
// ramp to the end value that ends at L; in mode 1 the same ramps centred on
// 0 and on L. Before the first ramp the start value, after the last the end
// value.
TEST(AnimFunctions, ClipEnvelopesFadeAsTheirEasesSayOverSeededClips) {
  std::mt19937 rng(8128);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  const float rates[] = {1, 2, 0.5f, -1, -3};
  for (int round = 0; round < 400; ++round) {
    cJQRefPtr<TimedClip> clip(new TimedClip(float(50 + pick(3000))));
    const float rate = rates[pick(5)];
    const sint32 count = 1 + pick(3);
    const float startPhase = pick(2) == 0 ? 0.0f : 0.25f, endPhase = pick(2) == 0 ? 1.0f : 0.75f;
    const sint32 mode = pick(2);
    auto ease = [&] { return pick(5) == 0 ? float(pick(2)) * 0.5f : float(uniform(1, 4000)); };
    const float easeIn = ease(), easeOut = ease();
    const float s = float(uniform(0, 0.5)), v = float(uniform(0.5, 1.5)), e = float(uniform(0, 0.5));
    SCOPED_TRACE(testing::Message() << "round " << round << " clip " << clip->duration << " rate " << rate
                                    << " count " << count << " phases " << startPhase << ".." << endPhase << " mode "
                                    << mode << " eases " << easeIn << " " << easeOut);
    cIBlendEnvelope* raw = nullptr;
    BuildClipBlendEnvelope(&raw, clip.get(), rate, count, startPhase, endPhase, mode, easeIn, easeOut, s, v, e);
    cJQRefPtr<cIBlendEnvelope> envelope;
    envelope.Attach(raw);
    ASSERT_TRUE(envelope);
    const double L = std::fabs(double(clip->duration) * (endPhase - startPhase + count - 1) / rate);
    double in = easeIn, out = easeOut;
    const double sum = (in + out) * (mode == 1 ? 0.5 : 1.0);
    if (sum > L + 0.000001) in *= L / sum * 0.9999, out *= L / sum * 0.9999;
    if (in < 1) in = 0;
    if (out < 1) out = 0;
    const double inFrom = mode == 1 ? -in / 2 : 0, outTo = mode == 1 ? L + out / 2 : L;
    const double inTo = inFrom + in, outFrom = outTo - out;
    auto reference = [&](double t) {
      if (t < inFrom || (t == inFrom && in > 0)) return double(s);
      if (t < inTo) return s + (v - s) * (t - inFrom) / in;
      if (t <= outFrom) return double(v);
      if (t < outTo) return v + (e - v) * (t - outFrom) / out;
      return double(e);
    };
    for (int probe = 0; probe < 30; ++probe) {
      const double edges[] = {inFrom, inTo, outFrom, outTo, 0, L};
      double t = pick(3) == 0 ? edges[pick(6)] : uniform(inFrom - 300, outTo + 300);
      // Keep clear of the float rounding of the segment sums at the corners.
      const double scale = 1e-4 * (1 + L);
      for (double edge : edges)
        if (t != edge && std::fabs(t - edge) < scale) t = edge;
      // A ramp of length 0 is a step: on its time either side is right
      // within the rounding of the segment sums.
      const bool onEdge = std::count(std::begin(edges), std::end(edges), t) > 0;
      if (onEdge && (in == 0 || out == 0)) continue;
      EXPECT_NEAR(envelope->GetValueAt(float(t)), reference(t), 2e-3 * (1 + std::fabs(v - s) + std::fabs(v - e)))
          << "t " << t;
    }
  }
}

// A clip played at rate 0 never advances: its envelope is endless, whatever
// the clip's length and phases (a length of 0 over a rate of 0 is no
// number), and its weight is the sustain value after the blend-in, never
// a NaN.
TEST(AnimFunctions, AClipEnvelopeAtRateZeroIsEndless) {
  cJQRefPtr<TimedClip> clip(new TimedClip(400));
  const struct {
    const char* name;
    cIJQUnknown* clip;
    sint32 count;
    float start, end;
  } kCases[] = {
      {"a pass of the clip", clip.get(), 1, 0, 1},
      {"phases that cover nothing", clip.get(), 1, 0.5f, 0.5f},
      {"no clip", nullptr, 1, 0, 1},
      {"no clip, the last pass", nullptr, 1, 1, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    cIBlendEnvelope* raw = nullptr;
    EXPECT_TRUE(BuildClipBlendEnvelope(&raw, c.clip, 0, c.count, c.start, c.end, 0, 100, 100, 0, 1, 0));
    cJQRefPtr<cIBlendEnvelope> e;
    e.Attach(raw);
    EXPECT_EQ(e->GetDuration(), kFloatTimeInfinite);
    EXPECT_EQ(e->GetEndTime(), kFloatTimeInfinite);
    for (float t : {0.0f, 50.0f, 100.0f, 5000.0f, 1e9f}) {
      const float w = e->GetValueAt(t);
      EXPECT_FALSE(std::isnan(w)) << t;
      EXPECT_NEAR(w, t >= 100.0f ? 1.0f : t / 100.0f, 1e-6) << t;
    }
  }
}

TEST(AnimFunctions, MotionEnvelopes) {
  cIBlendEnvelope* raw = nullptr;
  // Plenty of distance: eases kept; the body at 1 unit per tick.
  EXPECT_TRUE(BuildMotionBlendEnvelope(&raw, 1000, 1, 0, 1, 1, 100, 100, 0, 1000, 0, false, 0, 0, 0, 0));
  EXPECT_EQ(raw->GetWord(), 2);
  EXPECT_FLOAT_EQ(raw->GetStartValue(), 0);
  EXPECT_FLOAT_EQ(raw->GetPeakValue(), 1);
  // 1000 units: 50 + 50 in the eases, 900.01 in the body.
  EXPECT_NEAR(raw->GetDuration(), 1100.01, 0.01);
  raw->Release();
  // Too little distance: scaled by the root of the share, the body a little
  // more, which then fits.
  EXPECT_TRUE(BuildMotionBlendEnvelope(&raw, 10, 1, 0, 1, 1, 100, 100, 0, 1000, 0, false, 0, 0, 0, 0));
  EXPECT_NEAR(raw->GetBlendInDuration(), 100 * std::sqrt(0.1f), 0.01);
  raw->Release();
  EXPECT_TRUE(BuildMotionBlendEnvelope(&raw, 10, -1, 0, 1, 1, 100, 100, 0, 1000, 0, true, 20, 30, 500, 600));
  EXPECT_EQ(raw->GetDuration(), kFloatTimeInfinite);
  EXPECT_EQ(raw->GetInTransitionDuration(), 20);
  EXPECT_EQ(raw->GetOutTransitionDuration(), 30);
  EXPECT_FLOAT_EQ(raw->GetInTransitionStartValue(), 0.5f);
  raw->Release();
}

TEST(AnimFunctions, CreateClipEntryOnARealQueue) {
  cJQRefPtr<cChoreoQueue> queue = NewQueue();
  cJQRefPtr<TimedClip> rootClip(new TimedClip(1000, 0xE6E97A71)), plainClip(new TimedClip(1000));
  cJQRefPtr<cBlendEnvelope> envelope(new cBlendEnvelope());
  envelope->Build({1, 0, 0, 1, 0, 300, 300, 1000});
  auto target = MakeStub<StubPostProcessor>("target", nullptr);
  const cRigidTransform offset({1, 2, 3}, cQuaternion::Identity());
  const cRigidTransform targetAt({0, 0, 5}, cQuaternion::Identity());
  for (cIJQUnknown* clip : {static_cast<cIJQUnknown*>(rootClip.get()), static_cast<cIJQUnknown*>(plainClip.get())}) {
    sClipEntrySettings s;
    s.startTime = 100;
    s.phase = 0.25f;
    s.rate = -1;
    s.envelope = envelope.get();
    s.offset = &offset;
    cIChoreoEntry* raw = nullptr;
    ASSERT_TRUE(CreateClipEntry(&raw, queue.get(), target.get(), &targetAt, clip, 250, s));
    cJQRefPtr<cIChoreoEntry> entry;
    entry.Attach(raw);
    EXPECT_EQ(entry->GetQueue(), static_cast<cIChoreoQueue*>(queue.get()));
    EXPECT_EQ(entry->GetClip(), clip);
    EXPECT_FLOAT_EQ(entry->GetWeight(), 0.5f);  // the envelope 150 ticks in
    EXPECT_FLOAT_EQ(entry->GetClipTime(), 750);  // backwards from 1 - 0.25
    EXPECT_EQ(entry->GetOffsetTransform()->mvTranslation, clip == rootClip.get() ? offset.mvTranslation : cVector3());
    cIChoreoClipEntry* clipEntry = nullptr;
    ASSERT_TRUE(entry->QueryInterface(kIIDChoreoClipEntry, reinterpret_cast<void**>(&clipEntry)));
    EXPECT_EQ(clipEntry->TargetCount(), 1);
    EXPECT_EQ(clipEntry->GetTargetTransform(0)->mvTranslation, targetAt.mvTranslation);
    clipEntry->Release();
  }
  EXPECT_EQ(queue->EntryCount(), 2);
  queue->Clear(true);
}

struct RefTarget final : cIIKReferenceTarget {
  uint32 kind = 1, plain = 0, swapped = 0;
  uint32 GetReferenceKind() override { return kind; }
  uint32 GetReferenceHash() override { return plain; }
  uint32 GetSwappedReferenceHash() override { return swapped; }
};

struct RefController final : cIIKReferenceController {
  bool mirrored = false;
  cCompositionTreeNode* object = nullptr;
  sint32 maskBit = -1;
  bool IsMirrored() override { return mirrored; }
  cCompositionTreeNode* GetFirstObjectNode() override { return object; }
  sint32 GetOwnerSearchMaskBit() override { return maskBit; }
};

TEST(AnimFunctions, ResolveIKReferenceNode) {
  SGMaterialsInstall();
  NameTableInstance().Init();
  auto named = [](const char* name, cCompositionTreeNode* parent) {
    cJQRefPtr<cTransformNode> n(new cTransformNode());
    n->SetName(name);
    if (parent) parent->AddChild(n.get());
    return n;
  };
  // A skeleton with a queue (bone map) and another object without one.
  auto skeleton = named("sim", nullptr);
  auto leftHand = named("l_hand", skeleton.get());
  auto rightHand = named("r_hand", skeleton.get());
  cJQRefPtr<cBoneDataExtension> handData(new cBoneDataExtension());
  leftHand->AddExtension(static_cast<cINodeExtension*>(handData.get()));
  auto queue = NewQueue();
  skeleton->AddExtension(static_cast<cINodeExtension*>(queue.get()));
  queue->RebuildBoneMap(false);
  auto chair = named("chair", nullptr);
  auto seat = named("seat", chair.get());
  auto hidden = named("cushion", chair.get());
  hidden->SetMaskBit(3, true);

  const uint32 left = HashNameNoCase("l_hand"), right = HashNameNoCase("r_hand");
  const struct {
    const char* name;
    uint32 kind, plain, swapped;
    bool mirrored, withObject;
    sint32 maskBit;
    bool ok;
    cCompositionTreeNode* node;
    uint32 hash;
    bool boneData;
  } kCases[] = {
      {"kind 0: no reference", 0, left, right, false, false, -1, true, nullptr, 0, false},
      {"kind 1 through the bone map", 1, left, right, false, false, -1, true, leftHand.get(), left, true},
      {"mirrored takes the swapped hash", 1, left, right, true, false, -1, true, rightHand.get(), right, false},
      {"hash 0 is the node itself", 1, 0, 0, false, false, -1, true, skeleton.get(), 0, false},
      {"the self hash", 1, kIKReferenceSelfHash, 0, false, false, -1, true, skeleton.get(), kIKReferenceSelfHash,
       false},
      {"an unknown bone", 1, HashNameNoCase("tail"), 0, false, false, -1, false, nullptr, HashNameNoCase("tail"),
       false},
      {"kind 2 without an object fails", 2, left, 0, false, false, -1, false, nullptr, 0, false},
      {"kind 2 searches the other object's tree", 2, HashNameNoCase("seat"), 0, false, true, -1, true, seat.get(),
       HashNameNoCase("seat"), false},
      {"the owner's mask bit hides a child", 2, HashNameNoCase("cushion"), 0, false, true, 3, false, nullptr,
       HashNameNoCase("cushion"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RefTarget target;
    target.kind = c.kind;
    target.plain = c.plain;
    target.swapped = c.swapped;
    RefController controller;
    controller.mirrored = c.mirrored;
    controller.object = c.withObject ? chair.get() : nullptr;
    controller.maskBit = c.maskBit;
    uint32 hash = 0;
    cCompositionTreeNode* node = reinterpret_cast<cCompositionTreeNode*>(1);
    cIBoneData* data = reinterpret_cast<cIBoneData*>(1);
    EXPECT_EQ(ResolveIKReferenceNode(skeleton.get(), &controller, &target, &hash, &node, &data), c.ok);
    EXPECT_EQ(node, c.node);
    EXPECT_EQ(hash, c.hash);
    EXPECT_EQ(data != nullptr, c.boneData);
  }
  skeleton->RemoveExtension(static_cast<cINodeExtension*>(queue.get()));
  leftHand->RemoveExtension(static_cast<cINodeExtension*>(handData.get()));
}

}  // namespace
