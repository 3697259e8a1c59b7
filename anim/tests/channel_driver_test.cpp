// Channel drivers: the kinds of each class, the blend weight with weight
// channels, the IK joint's half-angle cache, the value adjustments in order.
#include <gtest/gtest.h>

#include <cmath>

#include "anim/tests/driver_fakes.h"
#include "scenegraph/core/SGTransformNode.h"

using namespace animtest;

namespace {

constexpr float kPi = 3.14159265f;

template <class T>
cJQRefPtr<T> NewDriver() {
  return cJQRefPtr<T>(new T());
}

void ExpectQuat(const float* got, const cQuaternion& want, float tol = 1e-5f) {
  // q and -q are the same rotation.
  const float sign = got[0] * want.x + got[1] * want.y + got[2] * want.z + got[3] * want.w < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(got[0] * sign, want.x, tol);
  EXPECT_NEAR(got[1] * sign, want.y, tol);
  EXPECT_NEAR(got[2] * sign, want.z, tol);
  EXPECT_NEAR(got[3] * sign, want.w, tol);
}

cQuaternion Axis(int axis, float angle) {
  return cQuaternion::FromAxisAngle(cVector3(axis == 0, axis == 1, axis == 2), angle);
}

// A driver with an owner that plays an entry of weight 1.
struct DriverRig {
  DriverRig() : entry(new StubEntry("e", nullptr)) { owner.entry = entry.get(); }
  cJQRefPtr<StubEntry> entry;
  FakeOwner owner;
};

}  // namespace

TEST(ChannelDriver, KindsOfEachClass) {
  // Which kinds give a value (weight 1) and which fail (weight 0, sample
  // untouched), per class; kind 9 counts as stored only with a bone
  // controller attached.
  struct Case {
    sint32 kind;
    bool boneController, rotation, translation, attribute;
  } cases[] = {
      {1, false, true, true, true},   {5, false, true, true, true},    {2, false, false, false, false},
      {3, false, false, false, false}, {8, false, false, false, false}, {9, false, false, false, false},
      {9, true, true, true, true},     {4, false, true, true, true},    {6, false, true, true, false},
      {7, false, false, false, false}, {42, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    DriverRig rig;
    cJQRefPtr<FakeChannel> channel(new FakeChannel({0, 0, 1, 0}));
    cJQRefPtr<FakeBoneController> bone(new FakeBoneController());

    auto rot = NewDriver<cRotationChannelDriver>();
    auto tra = NewDriver<cTranslationChannelDriver>();
    auto att = NewDriver<cAttributeChannelDriver>();
    att->SetComponentCount(2);
    const float stored[2] = {3, 4};
    att->SetStoredValue(stored, 2);
    rot->SetStoredRotation(Axis(0, 1.0f));
    tra->SetStoredTranslation(cVector3(1, 2, 3));
    cChannelDriver* drivers[] = {rot.get(), tra.get(), att.get()};
    const bool expected[] = {c.rotation, c.translation, c.attribute};
    for (int i = 0; i < 3; ++i) {
      drivers[i]->SetKind(c.kind);
      drivers[i]->SetChannel(channel.get());
      drivers[i]->SetOwnerController(rig.owner.Unknown());
      if (c.boneController) drivers[i]->SetBoneController(bone.get());
      sPoseSample s;
      s.values[0] = s.translation[0] = s.rotation[0] = 99;
      EXPECT_EQ(drivers[i]->Evaluate(0, &s), expected[i] ? 1.0f : 0.0f) << i;
      if (!expected[i]) {
        EXPECT_EQ(s.values[0], 99);
        EXPECT_EQ(s.translation[0], 99);
        EXPECT_EQ(s.rotation[0], 99);
      }
      drivers[i]->SetBoneController(nullptr);
    }
  }
}

TEST(ChannelDriver, NoOwnerNoEntryFailingChannel) {
  DriverRig rig;
  auto d = NewDriver<cTranslationChannelDriver>();
  d->SetKind(1);
  sPoseSample s;
  EXPECT_EQ(d->Evaluate(0, &s), 0.0f);  // no owner
  FakeOwner idle;
  d->SetOwnerController(idle.Unknown());
  EXPECT_EQ(d->Evaluate(0, &s), 0.0f);  // owner plays nothing
  cJQRefPtr<FakeChannel> broken(new FakeChannel({}, false));
  d->SetOwnerController(rig.owner.Unknown());
  d->SetKind(4);
  d->SetChannel(broken.get());
  EXPECT_EQ(d->Evaluate(0, &s), 0.0f);
  d->SetChannel(nullptr);
  EXPECT_EQ(d->Evaluate(0, &s), 0.0f);
}

TEST(ChannelDriver, ChannelSampledAtClipTime) {
  DriverRig rig;
  rig.entry->clipTime = 0.75f;
  rig.entry->weight = 0.4f;
  cJQRefPtr<FakeChannel> channel(new FakeChannel({1, 2, 3}));
  auto d = NewDriver<cTranslationChannelDriver>();
  d->SetKind(4);
  d->SetChannel(channel.get());
  d->SetOwnerController(rig.owner.Unknown());
  sPoseSample s;
  EXPECT_FLOAT_EQ(d->Evaluate(7, &s), 0.4f);
  ASSERT_EQ(channel->times.size(), 1u);
  EXPECT_EQ(channel->times[0], 0.75f);
  EXPECT_EQ(s.translation[0], 1);
  EXPECT_EQ(s.translation[2], 3);
  // A non-zero user float on the entry turns a channel value about the
  // rotation axis.
  rig.entry->userFloat = kPi / 2;
  d->SetRotationAxis(2);
  d->Evaluate(7, &s);
  EXPECT_NEAR(s.translation[0], -2, 1e-5);
  EXPECT_NEAR(s.translation[1], 1, 1e-5);
}

TEST(ChannelDriver, WeightChannels) {
  // Entry weight 0.8, weight channel 0.25: split gives 0.2 and secondary
  // 0.6; no split gives 0.6. A second weight channel (kind 6) of 0.5 halves
  // both. A weight channel above 1 is clamped, leaving nothing unsplit.
  struct Case {
    sint32 kind;
    float weightValue;
    bool split;
    float secondWeight;  // < 0: none
    float weight, secondary;
  } cases[] = {
      {4, 0.25f, true, -1, 0.2f, 0.6f},  {4, 0.25f, false, -1, 0.6f, -7.0f}, {6, 0.25f, true, 0.5f, 0.1f, 0.3f},
      {6, 0.25f, false, 0.5f, 0.3f, -3.5f}, {4, 1.5f, false, -1, 0.0f, -7.0f}, {1, 0.25f, true, -1, 0.8f, -7.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.weightValue << " " << c.split);
    DriverRig rig;
    rig.entry->weight = 0.8f;
    cJQRefPtr<FakeChannel> channel(new FakeChannel({0, 0, 0, 1}));
    cJQRefPtr<FakeChannel> wc(new FakeChannel({c.weightValue}));
    cJQRefPtr<FakeChannel> wc2(new FakeChannel({c.secondWeight}));
    auto d = NewDriver<cRotationChannelDriver>();
    d->SetKind(c.kind);
    d->SetChannel(channel.get());
    d->SetWeightChannel(wc.get(), c.split);
    if (c.secondWeight >= 0) d->SetSecondWeightChannel(wc2.get());
    d->SetOwnerController(rig.owner.Unknown());
    sPoseSample s;
    float secondary = -7;
    EXPECT_NEAR(d->EvaluateWithSecondaryWeight(0, &s, &secondary), c.weight, 1e-6);
    EXPECT_NEAR(secondary, c.secondary, 1e-6);
  }
}

TEST(ChannelDriver, IKJointRecomputesOnlyChangedAngles) {
  DriverRig rig;
  rig.owner.ik = true;
  auto d = NewDriver<cRotationChannelDriver>();
  d->SetKind(2);
  sPoseSample s;
  // No IK controller: the kind fails.
  EXPECT_EQ(d->Evaluate(0, &s), 0.0f);
  d->SetOwnerController(rig.owner.Unknown());
  ASSERT_EQ(d->GetIKController(), static_cast<cIIKJointSolver*>(&rig.owner));

  rig.owner.angles[0] = 0.3f;
  rig.owner.angles[1] = -0.7f;
  rig.owner.angles[2] = 1.1f;
  EXPECT_EQ(d->Evaluate(5, &s), 1.0f);
  // x first, then y, then z.
  cQuaternion want = Axis(0, 0.3f);
  want.Combine(Axis(1, -0.7f));
  want.Combine(Axis(2, 1.1f));
  ExpectQuat(s.rotation, want);
  EXPECT_EQ(d->GetHalfAngleConversions(), 3u);

  sPoseSample again;
  EXPECT_EQ(d->Evaluate(6, &again), 1.0f);
  EXPECT_EQ(d->GetHalfAngleConversions(), 3u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(again.rotation[i], s.rotation[i]);

  rig.owner.angles[1] = 0.2f;
  d->Evaluate(7, &s);
  EXPECT_EQ(d->GetHalfAngleConversions(), 4u);
  want = Axis(0, 0.3f);
  want.Combine(Axis(1, 0.2f));
  want.Combine(Axis(2, 1.1f));
  ExpectQuat(s.rotation, want);

  // Joint types 5 and up are end joints; a failed solve fails the value.
  EXPECT_EQ(rig.owner.solves.back(), "position 7");
  d->SetJointType(5);
  d->Evaluate(8, &s);
  EXPECT_EQ(rig.owner.solves.back(), "end 8");
  rig.owner.solveWorks = false;
  EXPECT_EQ(d->Evaluate(9, &s), 0.0f);
  d->SetOwnerController(nullptr);
  EXPECT_EQ(d->GetIKController(), nullptr);
}

TEST(ChannelDriver, RotationOffsetAndSecondChannel) {
  DriverRig rig;
  const cQuaternion sampled = Axis(2, 0.5f);
  cJQRefPtr<FakeChannel> channel(new FakeChannel({sampled.x, sampled.y, sampled.z, sampled.w}));
  auto d = NewDriver<cRotationChannelDriver>();
  d->SetKind(4);
  d->SetChannel(channel.get());
  d->SetOwnerController(rig.owner.Unknown());
  sPoseSample s;
  // w = 1 marks the identity: skipped although x is not 0.
  d->SetRotationOffset(cQuaternion(0.5f, 0, 0, 1));
  d->Evaluate(0, &s);
  ExpectQuat(s.rotation, sampled);
  d->SetRotationOffset(Axis(0, 0.4f));
  d->Evaluate(0, &s);
  cQuaternion want = sampled;
  want.Combine(Axis(0, 0.4f));
  ExpectQuat(s.rotation, want);

  // Kind 6: the second channel's rotation comes first.
  d->SetRotationOffset(cQuaternion());
  const cQuaternion first = Axis(1, 0.9f);
  cJQRefPtr<FakeChannel> second(new FakeChannel({first.x, first.y, first.z, first.w}));
  d->SetKind(6);
  d->SetSecondChannel(second.get());
  d->Evaluate(0, &s);
  want = first;
  want.Combine(sampled);
  ExpectQuat(s.rotation, want);
}

TEST(ChannelDriver, MirrorPerClass) {
  DriverRig rig;
  auto r = NewDriver<cRotationChannelDriver>();
  r->SetKind(1);
  r->SetStoredRotation(cQuaternion(0.1f, 0.2f, 0.3f, 0.9f));
  r->SetMirror(true, 0);
  r->SetOwnerController(rig.owner.Unknown());
  sPoseSample s;
  r->Evaluate(0, &s);
  EXPECT_EQ(s.rotation[0], 0.1f);
  EXPECT_EQ(s.rotation[1], -0.2f);
  EXPECT_EQ(s.rotation[2], -0.3f);
  EXPECT_EQ(s.rotation[3], 0.9f);

  auto t = NewDriver<cTranslationChannelDriver>();
  t->SetKind(1);
  t->SetStoredTranslation(cVector3(1, 2, 3));
  t->SetMirror(true, 1);
  t->SetOwnerController(rig.owner.Unknown());
  t->Evaluate(0, &s);
  EXPECT_EQ(s.translation[0], 1);
  EXPECT_EQ(s.translation[1], -2);
  EXPECT_EQ(s.translation[2], 3);

  auto a = NewDriver<cAttributeChannelDriver>();
  a->SetKind(1);
  a->SetComponentCount(2);
  const float v[2] = {5, 6};
  a->SetStoredValue(v, 2);
  a->SetMirror(true, 1);
  a->SetOwnerController(rig.owner.Unknown());
  a->Evaluate(0, &s);
  EXPECT_EQ(s.values[0], 5);
  EXPECT_EQ(s.values[1], -6);
}

TEST(ChannelDriver, AttributeCountOutsideOneToFourFails) {
  DriverRig rig;
  for (sint32 count : {0, 5, -1}) {
    auto a = NewDriver<cAttributeChannelDriver>();
    a->SetKind(1);
    a->SetComponentCount(count);
    a->SetOwnerController(rig.owner.Unknown());
    sPoseSample s;
    s.values[0] = 99;
    EXPECT_EQ(a->Evaluate(0, &s), 0.0f) << count;
    EXPECT_EQ(s.values[0], 99);
  }
  auto a = NewDriver<cAttributeChannelDriver>();
  a->SetKind(4);
  a->SetComponentCount(3);
  cJQRefPtr<FakeChannel> channel(new FakeChannel({7, 8, 9, 10}));
  a->SetChannel(channel.get());
  a->SetOwnerController(rig.owner.Unknown());
  sPoseSample s;
  EXPECT_EQ(a->Evaluate(0, &s), 1.0f);
  EXPECT_EQ(s.values[2], 9);
  EXPECT_EQ(s.values[3], 0);  // past the count: not written
}

namespace {

class FakeStretch final : public Counted<cIStretchSource, 0x7E570001> {
 public:
  explicit FakeStretch(float l) : length(l) {}
  float GetStretchLength() override { return length; }
  float length;
};

}  // namespace

TEST(ChannelDriver, StretchForms) {
  // Source length 3, reference length 1, base 1: k = 1, b = 2.
  struct Case {
    cVector3 value;
    float base, offset;
    sint32 second;
    cVector3 want;
  } cases[] = {
      {{1, 2, 0}, 1, -1, 3, {3, 2, 0}},      // offset x v <= 0: scaled by 1 + b
      {{1, 2, 4}, 1, -1, 2, {3, 2, 12}},     // and the second axis too
      {{-1, 2, 0}, 1, -1, 3, {-3, 2, 0}},    // offset x v > 0: b x offset added
      {{-1, 2, 4}, 1, -1, 2, {-3, 2, 2}},
      {{1, 2, 0}, 0, -1, 3, {1, 2, 0}},      // base 0: k = 0, skipped
      {{1, 2, 0}, 2, -1, 3, {1.5f, 2, 0}},   // k = 2, b = 0.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value.x << " base " << c.base << " second " << c.second);
    DriverRig rig;
    cJQRefPtr<FakeStretch> source(new FakeStretch(3));
    auto t = NewDriver<cTranslationChannelDriver>();
    t->SetKind(1);
    t->SetStoredTranslation(c.value);
    t->SetStretch(source.get(), 0, c.second, 1, c.offset, c.base);
    t->SetOwnerController(rig.owner.Unknown());
    sPoseSample s;
    ASSERT_EQ(t->Evaluate(0, &s), 1.0f);
    EXPECT_NEAR(s.translation[0], c.want.x, 1e-5);
    EXPECT_NEAR(s.translation[1], c.want.y, 1e-5);
    EXPECT_NEAR(s.translation[2], c.want.z, 1e-5);
  }
}

TEST(ChannelDriver, AdjustmentChainOnTransformNodes) {
  // Stored (1, 2, 0); stretch x by a source of length 3 -> (3, 2, 0);
  // mirror y -> (3, -2, 0); re-target from a frame at (10, 0, 0) into a
  // frame at (0, 5, 0) turned 90 degrees about z: the point (13, -2, 0) in
  // world, (13, -7, 0) relative, turned back by -90 degrees -> (-7, -13, 0);
  // the entry's anchor at (1, 1, 1) -> (-6, -12, 1).
  DriverRig rig;
  rig.entry->SetAnchorTransform(cRigidTransform(cVector3(1, 1, 1), cQuaternion()));
  cJQRefPtr<cTransformNode> valueFrame(new cTransformNode()), targetFrame(new cTransformNode());
  valueFrame->SetTranslation(cVector3(10, 0, 0));
  targetFrame->SetTranslationRotation(cVector3(0, 5, 0), Axis(2, kPi / 2));
  cJQRefPtr<FakeStretch> source(new FakeStretch(3));
  auto t = NewDriver<cTranslationChannelDriver>();
  t->SetKind(1);
  t->SetStoredTranslation(cVector3(1, 2, 0));
  t->SetStretch(source.get(), 0, 3, 1, -1, 1);
  t->SetMirror(true, 1);
  t->SetFrameNodes(targetFrame.get(), valueFrame.get());
  t->SetAnchor(true, false);
  t->SetOwnerController(rig.owner.Unknown());
  sPoseSample s;
  ASSERT_EQ(t->Evaluate(0, &s), 1.0f);
  EXPECT_NEAR(s.translation[0], -6, 1e-4);
  EXPECT_NEAR(s.translation[1], -12, 1e-4);
  EXPECT_NEAR(s.translation[2], 1, 1e-4);

  // As an additive input only the frame rotation applies: (3, -2, 0) turned
  // by -90 degrees about z -> (-2, -3, 0), then the anchor -> (-1, -2, 1).
  t->SetInputKind(0);
  t->Evaluate(0, &s);
  EXPECT_NEAR(s.translation[0], -1, 1e-4);
  EXPECT_NEAR(s.translation[1], -2, 1e-4);
  EXPECT_NEAR(s.translation[2], 1, 1e-4);

  // A rotation: stored 0.3 about z, re-targeted as a prioritised input by
  // the frames' -90 degrees, then the root anchor (use anchor clear) of 0.2
  // about x.
  rig.entry->SetRootAnchorTransform(cRigidTransform(cVector3(), Axis(0, 0.2f)));
  auto r = NewDriver<cRotationChannelDriver>();
  r->SetKind(1);
  r->SetStoredRotation(Axis(2, 0.3f));
  r->SetFrameNodes(targetFrame.get(), valueFrame.get());
  r->SetAnchor(true, false);
  r->SetOwnerController(rig.owner.Unknown());
  r->Evaluate(0, &s);
  cQuaternion want = Axis(2, 0.3f - kPi / 2);
  want.Combine(Axis(0, 0.2f));
  ExpectQuat(s.rotation, want);
}

TEST(ChannelDriver, BoneControllerAttachAndReplace) {
  cJQRefPtr<FakeBoneController> a(new FakeBoneController()), b(new FakeBoneController());
  auto d = NewDriver<cRotationChannelDriver>();
  d->SetBoneController(a.get());
  EXPECT_EQ(a->driver, static_cast<cIChannelDriver*>(d.get()));
  d->SetBoneController(b.get());
  EXPECT_EQ(a->driver, nullptr);
  EXPECT_EQ(b->driver, static_cast<cIChannelDriver*>(d.get()));
  d->SetBoneController(nullptr);
  EXPECT_EQ(b->driver, nullptr);
}

TEST(ChannelDriver, InterfacesAndDirector) {
  auto r = NewDriver<cRotationChannelDriver>();
  auto t = NewDriver<cTranslationChannelDriver>();
  auto a = NewDriver<cAttributeChannelDriver>();
  EXPECT_EQ(r->AsRotationDriver(), r.get());
  EXPECT_EQ(r->AsTranslationDriver(), nullptr);
  EXPECT_EQ(t->AsTranslationDriver(), t.get());
  EXPECT_EQ(a->AsAttributeDriver(), a.get());
  void* out = nullptr;
  EXPECT_TRUE(r->QueryInterface(kIIDRotationChannelDriver, &out));
  static_cast<cIJQUnknown*>(static_cast<cIChannelDriver*>(out))->Release();
  EXPECT_TRUE(r->QueryInterface(kIIDChannelDriver, &out));
  static_cast<cIChannelDriver*>(out)->Release();
  EXPECT_FALSE(r->QueryInterface(kIIDTranslationChannelDriver, &out));
  EXPECT_TRUE(a->QueryInterface(kIIDAttributeChannelDriver, &out));
  static_cast<cIChannelDriver*>(out)->Release();
}

TEST(ChannelDriver, ExtraRotationFromPathEntry) {
  // Path mode 1 takes the start heading: a quarter turn about z takes the
  // translation (1, 0, 0) to (0, 1, 0) and the rotation 0.3 about z to
  // 0.3 + a quarter; with another mode the current heading (0) turns
  // nothing.
  DriverRig rig;
  cJQRefPtr<cIJQUnknown> made(NewChoreoPathEntry());
  void* face = nullptr;
  ASSERT_TRUE(made->QueryInterface(kIIDChoreoPathEntry, &face));
  cJQRefPtr<cIChoreoPathEntry> path;
  path.Attach(static_cast<cIChoreoPathEntry*>(face));
  path->SetStartHeading(kPi / 2);
  path->SetPathMode(1);

  auto t = NewDriver<cTranslationChannelDriver>();
  t->SetKind(1);
  t->SetStoredTranslation(cVector3(1, 0, 0));
  t->SetRotationAxis(2);
  t->SetExtraRotationSource(path.get());
  t->SetOwnerController(rig.owner.Unknown());
  sPoseSample s;
  ASSERT_EQ(t->Evaluate(0, &s), 1.0f);
  EXPECT_NEAR(s.translation[0], 0, 1e-5);
  EXPECT_NEAR(s.translation[1], 1, 1e-5);

  auto r = NewDriver<cRotationChannelDriver>();
  r->SetKind(1);
  r->SetStoredRotation(Axis(2, 0.3f));
  r->SetRotationAxis(2);
  r->SetExtraRotationSource(path.get());
  r->SetOwnerController(rig.owner.Unknown());
  r->Evaluate(0, &s);
  ExpectQuat(s.rotation, Axis(2, 0.3f + kPi / 2));

  path->SetPathMode(0);
  t->Evaluate(0, &s);
  EXPECT_NEAR(s.translation[0], 1, 1e-5);
  EXPECT_NEAR(s.translation[1], 0, 1e-5);
}
