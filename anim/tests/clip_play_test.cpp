// Clips playing on a skeleton: a queue with the four controllers (made by
// class id through the director) on a character of transform nodes, clips
// built from editable resources, then the manager's Update at chosen ticks.
// The bone transforms are compared with the channels' values worked out by
// hand: one clip, two clips blended by priority, an additive channel, a
// mirrored clip, root motion, baked constant channels with the heading, bad
// channels skipped, and unbinding with and without detaching the outlets.
#include <algorithm>
#include <random>
#include <vector>

#include "anim/tests/clip_play_support.h"
#include "scenegraph/nodes/tests/nodes_test_support.h"

namespace animtest {

TEST_F(ClipPlayTest, TheBoneNamesHashToTheBonesTheBinderKnows) {
  EXPECT_EQ(HashNameNoCase("root_rot"), kBoneHashRootRot);
  EXPECT_EQ(HashNameNoCase("root_trans"), kBoneHashRootTrans);
  EXPECT_EQ(HashNameNoCase("head"), kBoneHashHead);
  const char* spine[4] = {"spine0", "spine1", "spine2", "neck"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(HashNameNoCase(spine[i]), kSpineRestHashes[i]) << spine[i];
}

// One clip: a turning spine, a walking root and a resting arm; the bones at
// ticks 0, 250 and 500 are the channels' values.
TEST_F(ClipPlayTest, AClipMovesTheBonesToTheChannelValues) {
  cClip clip(1000);
  cAnimTarget* body = clip.Target("body");
  body->AddSharedChannel(TurnZ("spine0", 0, kPi / 2, 1000).get());
  body->AddSharedChannel(MoveTo("root_trans", {0, 0, 1}, {2, 0, 1}, 1000).get());
  body->AddSharedChannel(MoveTo("l_arm", {0.5f, 0.25f, 0}).get());
  auto entry = Play(clip);

  // The channel controller made one bone binder for the entry.
  cIChoreoController* channels = Controller(kIIDChoreoChannelController);
  ASSERT_NE(channels, nullptr);
  ASSERT_EQ(channels->ChildCount(), 1);
  cIAnimControllerNode* binder = channels->GetChild(0);
  EXPECT_EQ(binder->GetPlayedEntry(), entry.get());
  EXPECT_EQ(binder->GetLayer(), 1);
  void* face = nullptr;
  ASSERT_TRUE(binder->QueryInterface(kIIDBoneChannelBinder, &face));
  static_cast<cIAnimControllerNode*>(face)->Release();
  // spine0, l_arm, and root_trans twice (root motion on the character).
  EXPECT_EQ(binder->GetJointCount(), 4);

  for (sint32 t : {0, 250, 500}) {
    RunAt(t);
    const float f = float(t) / 1000.0f;
    ExpectRotation(RotationOf(spine0.get()), Rz(kPi / 2 * f));
    ExpectVector(TranslationOf(rootTrans.get()), {2 * f, 0, 1});
    ExpectVector(TranslationOf(lArm.get()), {0.5f, 0.25f, 0});
  }
  // Bones without channels keep their pose.
  ExpectVector(TranslationOf(spine1.get()), {0, 0, 0.3f});
  ExpectRotation(RotationOf(spine1.get()), cQuaternion::Identity());
}

// Seeded clips (lengths, keys with steps among them, a turning spine and a
// moving arm) played once, in counted and in endless loops, forwards and
// backwards, from a start tick, through the queue and the manager at seeded
// ticks (some a whole clip apart, some landing on its end): after every
// update the entry's clip time is where the update rule puts it, and the
// bones hold the channels' values there by a reference sampler written from
// the curves' rules: the Hermite segment around the time (the first or last
// key's value outside the keys, the later key of a step on its time) for the
// arm; for the spine the two frame starts around the time, the angle curve
// there with a step between them kept at its own time, slerped by the
// ticks into the frame.
TEST_F(ClipPlayTest, BonesFollowTheReferenceSamplerAtTheEntrysClipTime) {
  std::mt19937 rng(31337);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  using tKeys = std::vector<sCubicKey>;
  auto keysOf = [&](float L) {
    tKeys keys;
    float t = 0;
    const int n = 1 + pick(6);
    for (int i = 0; i < n; ++i) {
      keys.push_back({t, float(uniform(-120, 120)), float(uniform(-60, 60)), float(uniform(-60, 60))});
      // A step now and then (never three keys at one time), else on.
      const bool step = pick(4) == 0 && (i == 0 || keys[size_t(i) - 1].time != t);
      if (!step) t = std::min(L, t + float(uniform(1, L / 2)));
    }
    return keys;
  };
  auto last = [](const tKeys& k, double x) {
    sint32 found = -1;
    for (size_t i = 0; i < k.size(); ++i)
      if (k[i].time <= x) found = sint32(i);
    return found;
  };
  auto hermite = [](const sCubicKey& a, const sCubicKey& b, double x) {
    const double h = a.time < b.time ? (x - a.time) / (double(b.time) - a.time) : 0.0;
    const double A = 2.0 * a.value - 2.0 * b.value + a.outTangent + b.inTangent;
    const double B = 3.0 * b.value - 3.0 * a.value - 2.0 * a.outTangent - b.inTangent;
    return a.value + h * (a.outTangent + h * (B + h * A));
  };
  auto valueAt = [&](const tKeys& k, double x) {
    const sint32 i = last(k, x), n = sint32(k.size());
    if (i < 0) return double(k[0].value);
    if (i >= n - 1) return double(k[size_t(n - 1)].value);
    return hermite(k[size_t(i)], k[size_t(i) + 1], x);
  };
  auto rangeEnds = [&](const tKeys& k, double t0, double t1, double tt, double& y0, double& y1) {
    const sint32 n = sint32(k.size());
    sint32 first = last(k, t0), end = last(k, t1);
    auto on = [&](sint32 i, double t) {
      return i >= n - 1 || t <= k[size_t(i)].time ? double(k[size_t(i)].value)
                                                   : hermite(k[size_t(i)], k[size_t(i) + 1], t);
    };
    if (first >= n - 1) return void(y0 = y1 = k[size_t(n - 1)].value);
    if (end == -1) return void(y0 = y1 = k[0].value);
    first = std::max(first, 0);
    for (sint32 i = first; i < end; ++i) {
      if (k[size_t(i)].time != k[size_t(i) + 1].time) continue;
      if (k[size_t(i)].time <= tt) {
        t0 = k[size_t(i)].time, first = i + 1;
      } else {
        t1 = k[size_t(i)].time, end = i;
        break;
      }
    }
    y0 = on(first, t0), y1 = on(end, t1);
  };
  auto turnAt = [&](const tKeys& k, double x) {
    const float xf = float(x);
    sint32 frame = sint32(xf * 0.03f);
    if (xf < 0) --frame;
    auto start = [](sint32 f) { return double(sint32(float32(f) * 33.333332f + 0.16666667f)); };
    const double t0 = start(frame), t1 = start(frame + 1);
    const double u = std::clamp((double(sint32(xf)) - t0) / (t1 - t0), 0.0, 1.0);
    double a0 = 0, a1 = 0;
    rangeEnds(k, t0, t1, double(sint32(xf)), a0, a1);
    auto rz = [](double degrees) {
      const double half = double(float32(degrees) * 0.017453292f) * 0.5;
      return std::vector<double>{0, 0, std::sin(half), std::cos(half)};
    };
    const auto q = ReferenceSlerp(u, rz(a0), rz(a1));
    return cQuaternion(float(q[0]), float(q[1]), float(q[2]), float(q[3]));
  };
  const float speeds[] = {1, -1, 2, 0.5f, -2};
  const sint32 loopCounts[] = {1, 2, 3, -1};
  for (int round = 0; round < 40; ++round) {
    const float L = float(100 + pick(1500)), speed = speeds[pick(5)];
    const sint32 loops0 = loopCounts[pick(4)];
    const sint32 start = pick(2) == 0 ? 0 : pick(300);
    SCOPED_TRACE(testing::Message() << "round " << round << " L " << L << " speed " << speed << " loops " << loops0
                                    << " start " << start);
    const tKeys turn = keysOf(L), arm = keysOf(L);
    cClip clip(L);
    cAnimTarget* body = clip.Target("body");
    auto spin = NamedChannel("spine0", kTransformRotation, ChannelTypeQ());
    for (uint32 c = 0; c < 2; ++c) spin->AppendKey(0, 0, 0, 0, c, false);
    for (const sCubicKey& k : turn) spin->AppendKey(k.time, k.value, k.inTangent, k.outTangent, 2, false);
    spin->UpdateConstantFlag(false);
    auto move = NamedChannel("l_arm", kTransformTranslation, ChannelTypeXYZ());
    for (const sCubicKey& k : arm) move->AppendKey(k.time, k.value, k.inTangent, k.outTangent, 0, false);
    for (uint32 c = 1; c < 3; ++c) move->AppendKey(0, 0, 0, 0, c, false);
    move->UpdateConstantFlag(false);
    body->AddSharedChannel(spin.get());
    body->AddSharedChannel(move.get());
    sClipEntrySettings settings;
    settings.startTime = start;
    settings.loopCount = loops0;
    settings.rate = speed;
    cIChoreoEntry* raw = nullptr;
    ASSERT_TRUE(CreateClipEntry(&raw, queue.get(), nullptr, nullptr, clip.Unknown(), start, settings));
    cJQRefPtr<cIChoreoEntry> entry;
    entry.Attach(raw);
    // The update rule: the clip time moves by the ticks since the last
    // update (from the start on) times the speed, wraps while passes are
    // left, and stops at the end of the last pass.
    double clipTime = speed < 0 ? L : 0;
    sint32 loops = loops0, lastTick = kTimeMin;
    bool started = false;
    sint32 tick = start;
    for (int step = 0; step < 25; ++step) {
      RunAt(tick);
      const double D = double(tick) - double(started ? lastTick : start);
      clipTime += D * speed;
      if (loops > 1 || loops == -1) {
        const double left = loops == -1 ? 1e300 : loops - 1;
        double passes = 0;
        while (clipTime < 0 && passes < left) clipTime += L, ++passes;
        while (clipTime > L && passes < left) clipTime -= L, ++passes;
        if (loops != -1) loops = sint32(std::max(1.0, loops - passes));
      }
      if (loops == 1) clipTime = std::clamp(clipTime, 0.0, double(L));
      started = true;
      lastTick = tick;
      ASSERT_NEAR(entry->GetClipTime(), clipTime, 1e-5 * L) << "tick " << tick;
      ASSERT_EQ(entry->GetLoopCount(), loops) << "tick " << tick;
      const double x = entry->GetClipTime();
      // Compared by component (the slerp of two close rotations is not
      // renormalised), q and -q alike.
      const cQuaternion got = RotationOf(spine0.get()), want = turnAt(turn, x);
      const float sign = cQuaternion::Dot(got, want) < 0 ? -1.0f : 1.0f;
      EXPECT_NEAR(got.z, sign * want.z, 2e-4f) << "tick " << tick << " clip time " << x;
      EXPECT_NEAR(got.w, sign * want.w, 2e-4f) << "tick " << tick << " clip time " << x;
      EXPECT_NEAR(TranslationOf(lArm.get()).x, valueAt(arm, x), 1e-3 * (1 + std::fabs(valueAt(arm, x))))
          << "tick " << tick << " clip time " << x;
      const int kind = pick(4);
      const double toEnd = speed > 0 ? (L - x) / speed : x / -speed;
      tick += kind == 0   ? sint32(L / std::fabs(speed))
              : kind == 1 ? std::max(1, sint32(std::round(toEnd)))
                          : 1 + pick(250);
    }
    queue->Clear(false);
    queue->RebuildBoneMap(false);
    queue->RefreshRootBones();
  }
}

// Two entries on one bone: priority 8 at weight 0.5 takes half, priority 2
// gets the other half (0.5 left times its weight 1, scale 0.5).
TEST_F(ClipPlayTest, TwoEntriesAtDifferentPrioritiesBlend) {
  cClip high(1000), low(1000);
  high.Target("body")->AddSharedChannel(TurnZ("spine1", 0, kPi, 1000).get());
  high.Target("body")->AddSharedChannel(MoveTo("l_arm", {0, 0, 0}, {4, 0, 0}, 1000).get());
  low.Target("body")->AddSharedChannel(TurnZ("spine1", 0).get());
  low.Target("body")->AddSharedChannel(MoveTo("l_arm", {0, 2, 0}).get());
  auto a = Play(high, 0, 0.5f, 8);
  auto b = Play(low, 0, 1.0f, 2);
  RunAt(500);
  // pi/2 and 0 halfway: pi/4; (2, 0, 0) and (0, 2, 0) halfway: (1, 1, 0).
  ExpectRotation(RotationOf(spine1.get()), Rz(kPi / 4));
  ExpectVector(TranslationOf(lArm.get()), {1, 1, 0});

  // The high entry alone at weight 0.5 still writes its own value.
  queue->RemoveAllEntries();
  auto c = Play(high, 0, 0.5f, 8);
  RunAt(250);
  ExpectRotation(RotationOf(spine1.get()), Rz(kPi / 4));
  ExpectVector(TranslationOf(lArm.get()), {1, 0, 0});
}

// A channel that is not valid is additive: it is laid on the blended
// rotation (the spine outlets add always) and added to the translation.
TEST_F(ClipPlayTest, AnAdditiveChannelIsLaidOnTop) {
  cClip base(1000), extra(1000);
  base.Target("body")->AddSharedChannel(TurnZ("spine2", kPi / 4).get());
  base.Target("body")->AddSharedChannel(MoveTo("l_arm", {1, 0, 0}).get());
  auto turn = TurnZ("spine2", 0, kPi / 2, 1000);
  auto shift = MoveTo("l_arm", {0, 0, 0}, {0, 4, 0}, 1000);
  turn->SetValid(0);
  shift->SetValid(0);
  extra.Target("body")->AddSharedChannel(turn.get());
  extra.Target("body")->AddSharedChannel(shift.get());
  auto a = Play(base);
  auto b = Play(extra, 0, 0.5f);
  RunAt(500);
  // The additive rotation pi/4 raised to the weight 0.5: pi/8 on pi/4.
  ExpectRotation(RotationOf(spine2.get()), Rz(kPi / 4 + kPi / 8));
  // (1, 0, 0) + 0.5 (0, 2, 0).
  ExpectVector(TranslationOf(lArm.get()), {1, 1, 0});
  cChannelUberOutlet* outlet = OutletOf(spine2.get(), kIIDChannelUberOutletQ);
  ASSERT_NE(outlet, nullptr);
  EXPECT_EQ(outlet->InputCount(), 1);
  EXPECT_EQ(outlet->AdditiveInputCount(), 1);
}

// A mirrored entry binds the l_ channels to the r_ bones and mirrors the
// values across x: a translation's x is negated, a rotation keeps x and w.
TEST_F(ClipPlayTest, AMirroredClipDrivesTheOtherSide) {
  cClip clip(1000);
  clip.Target("body")->AddSharedChannel(MoveTo("l_arm", {0.5f, 1, 2}).get());
  clip.Target("body")->AddSharedChannel(TurnZ("l_arm", 0, kPi / 2, 1000).get());
  auto entry = Play(clip, 0, 1, 0, true);
  RunAt(500);
  ExpectVector(TranslationOf(rArm.get()), {-0.5f, 1, 2});
  ExpectRotation(RotationOf(rArm.get()), Rz(-kPi / 4));
  // The left arm is not touched.
  ExpectVector(TranslationOf(lArm.get()), {0.2f, 0, 0});
  EXPECT_EQ(OutletOf(lArm.get(), kIIDChannelUberOutletXYZ), nullptr);
}

// The root translation of an absolute clip gets two drivers: root motion
// (kind 7) on the character and the channel (kind 4) on the root bone; a
// target of kind 5 keeps only the bone's.
TEST_F(ClipPlayTest, RootTranslationGetsTwoDrivers) {
  cClip clip(1000);
  clip.Target("body")->AddSharedChannel(MoveTo("root_trans", {0, 0, 1}, {1, 0, 1}, 1000).get());
  auto entry = Play(clip);
  cChannelUberOutlet* onCharacter = OutletOf(character.get(), kIIDChannelUberOutletXYZ);
  cChannelUberOutlet* onRoot = OutletOf(rootTrans.get(), kIIDChannelUberOutletXYZ);
  ASSERT_NE(onCharacter, nullptr);
  ASSERT_NE(onRoot, nullptr);
  EXPECT_EQ(InputKind(onCharacter, 0), 7);
  EXPECT_EQ(InputKind(onRoot, 0), 4);
  EXPECT_EQ(onRoot->GetDepth(), 1);
  EXPECT_EQ(queue->ProcessorCount(), 2);
  RunAt(500);
  ExpectVector(TranslationOf(rootTrans.get()), {0.5f, 0, 1});
  ExpectVector(TranslationOf(character.get()), {0, 0, 0});
  queue->RemoveAllEntries();

  cClip kind5(1000);
  kind5.Target("body", 5)->AddSharedChannel(MoveTo("root_trans", {3, 0, 1}).get());
  auto other = Play(kind5);
  EXPECT_EQ(onCharacter->InputCount(), 0);
  EXPECT_EQ(InputKind(onRoot, 0), 5);
}

// A constant channel is read once (kind 5), its rotation already turned by
// the heading: the entry's angle plus the resource's value 2 about the bone
// data's axis. A keyed channel of such a bone turns by the same angle as it
// plays.
TEST_F(ClipPlayTest, BakedConstantRotationHoldsTheHeading) {
  cJQRefPtr<cBoneDataExtension> data(new cBoneDataExtension());
  data->SetAxisH(2);
  ASSERT_TRUE(lArm->AddExtension(data.get()));
  cJQRefPtr<cBoneDataExtension> data2(new cBoneDataExtension());
  data2->SetAxisH(2);
  ASSERT_TRUE(rArm->AddExtension(data2.get()));
  queue->RebuildBoneMap(false);

  cClip clip(1000);
  clip.res->SetValue2(0.25f);
  clip.Target("body")->AddSharedChannel(TurnZ("l_arm", 0.1f).get());
  clip.Target("body")->AddSharedChannel(TurnZ("r_arm", 0, 1, 1000).get());
  clip.Target("body")->AddSharedChannel(MoveTo("l_arm", {1, 0, 0}).get());
  auto entry = Play(clip, 0, 1, 0, false, 0.5f);
  cChannelUberOutlet* outlet = OutletOf(lArm.get(), kIIDChannelUberOutletQ);
  ASSERT_NE(outlet, nullptr);
  EXPECT_EQ(InputKind(outlet, 0), 5);
  auto* stored = AsChannelDriver(outlet->GetInput(0))->AsRotationDriver();
  ExpectRotation(stored->GetStoredRotation(), Rz(0.1f + 0.75f));
  EXPECT_EQ(InputKind(OutletOf(rArm.get(), kIIDChannelUberOutletQ), 0), 4);

  RunAt(500);
  ExpectRotation(RotationOf(lArm.get()), Rz(0.85f));
  ExpectRotation(RotationOf(rArm.get()), Rz(0.5f + 0.75f));
  // The translation turns by the same heading: (1, 0, 0) by 0.75 about z.
  ExpectVector(TranslationOf(lArm.get()), {std::cos(0.75f), std::sin(0.75f), 0});
}

// Channels naming missing bones, holding other types, or belonging to an IK
// chain whose auxiliary channel is missing are skipped; the rest is bound.
TEST_F(ClipPlayTest, BadChannelsAreSkippedAndTheRestBound) {
  cClip clip(1000);
  cAnimTarget* body = clip.Target("body");
  body->AddSharedChannel(TurnZ("tail", 1).get());
  body->AddSharedChannel(NamedChannel("spine1", kTransformRotation, ChannelTypeF2()).get());
  body->AddSharedChannel(NamedChannel("spine1", kTransformRotation, ChannelTypeF1()).get());
  auto chained = TurnZ("neck", 1);
  chained->SetIKChainName("l_leg");
  body->AddSharedChannel(chained.get());
  auto chain = Chain("l_leg");
  chain->SetAuxName("l_leg_aux");
  body->AddIKChain(chain.get());
  body->AddSharedChannel(TurnZ("head", 0, 1, 1000).get());
  auto entry = Play(clip);
  cIAnimControllerNode* binder = Controller(kIIDChoreoChannelController)->GetChild(0);
  ASSERT_NE(binder, nullptr);
  EXPECT_EQ(binder->GetJointCount(), 1);
  EXPECT_EQ(OutletOf(neck.get(), kIIDChannelUberOutletQ), nullptr);
  EXPECT_EQ(OutletOf(spine1.get(), kIIDChannelUberOutletQ), nullptr);
  RunAt(500);
  ExpectRotation(RotationOf(head.get()), Rz(0.5f));

  // With its auxiliary channel the chained channel binds, weighed by it.
  queue->RemoveAllEntries();
  auto aux = NamedChannel("l_leg_aux", kIKChainAuxAttribute, ChannelTypeF1());
  aux->AppendKey(0, 0, 0, 0, 0, false);
  body->AddSharedChannel(aux.get());
  auto again = Play(clip);
  EXPECT_EQ(Controller(kIIDChoreoChannelController)->GetChild(0)->GetJointCount(), 2);
  RunAt(100);
  ExpectRotation(RotationOf(neck.get()), Rz(1));
}

// Removing an entry unbinds its binder without detaching: the outlets stay
// on the bones with no inputs. Unbinding with detach removes an outlet once
// its last input is gone, from the node and from the queue.
TEST_F(ClipPlayTest, UnbindingWithAndWithoutDetachingOutlets) {
  cClip one(1000), two(1000);
  one.Target("body")->AddSharedChannel(TurnZ("spine0", 0.5f).get());
  two.Target("body")->AddSharedChannel(TurnZ("spine0", 0.25f).get());
  two.Target("body")->AddSharedChannel(TurnZ("head", 0.25f).get());
  auto a = Play(one);
  auto b = Play(two);
  cChannelUberOutlet* spine = OutletOf(spine0.get(), kIIDChannelUberOutletQ);
  ASSERT_NE(spine, nullptr);
  EXPECT_EQ(spine->InputCount(), 2);
  EXPECT_EQ(queue->ProcessorCount(), 2);

  // Detaching leaves the spine's outlet (one input left) and drops the head's.
  cIChoreoController* channels = Controller(kIIDChoreoChannelController);
  cIAnimControllerNode* second = channels->FindChildByKey(b.get());
  ASSERT_NE(second, nullptr);
  second->Unbind(true);
  EXPECT_EQ(second->GetJointCount(), 0);
  EXPECT_EQ(spine->InputCount(), 1);
  EXPECT_EQ(OutletOf(head.get(), kIIDChannelUberOutletQ), nullptr);
  EXPECT_EQ(queue->ProcessorCount(), 1);

  // The entry goes: Unbind without detaching keeps the spine's outlet.
  queue->RemoveAllEntries();
  EXPECT_EQ(channels->ChildCount(), 0);
  EXPECT_EQ(OutletOf(spine0.get(), kIIDChannelUberOutletQ), spine);
  EXPECT_EQ(spine->InputCount(), 0);
  EXPECT_EQ(queue->ProcessorCount(), 1);
}

// ---------------------------------------------------------------- node groups

// A shape reference node under the character whose two shapes carry the
// materials "paintA" and "paintB", each with a four-float "tint".
class NodeGroupTest : public ClipPlayTest {
 protected:
  void SetUp() override {
    ClipPlayTest::SetUp();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    SGShapesProvideLODSwitch(0);
    list = new cDisplayList();
    SGShapesProvideDisplayList(list.get());
    for (const char* m : {"paintA", "paintB"}) {
      auto& layout = parser.layouts[m];
      layout = new cMaterialAttributeBlock();
      layout->SetName(m);
      layout->AddAttribute("tint", cAttributeValueF4(1, 2, 3, 4));
    }
    MaterialManagerInstance().SetParser(&parser);
    if (!MaterialManagerInstance().IsStarted()) MaterialManagerInstance().Start();
    prop = new cShapeRefNode();
    prop->SetName("prop");
    for (const char* m : {"paintA", "paintB"}) prop->AddShape(nodetest::PaintedSphere(m).get());
    spine2->AddChild(prop.get());
  }
  void TearDown() override {
    queue->Clear(true);
    spine2->RemoveChild(prop.get());
    prop.Clear();
    SGShapesProvideDisplayList(nullptr);
    list.Clear();
    SGShapesProvideLODSwitch(-1);
    MaterialManagerInstance().SetParser(nullptr);
    ClipPlayTest::TearDown();
  }
  std::vector<float> Tint(uint32 index) {
    cAttributeValueF4 v(-1, -1, -1, -1);
    if (!prop->GetAttribute(&v, kMaterialFloat4, index)) return {};
    return {v[0], v[1], v[2], v[3]};
  }
  static cJQRefPtr<cSharedChannelCubicKeys> Tint(const char* name, const float* from, const float* to, float length) {
    auto c = NamedChannel(name, kMaterialFloat4, ChannelTypeF4());
    for (uint32 k = 0; k < 4; ++k) {
      const float slope = length > 0 ? to[k] - from[k] : 0;
      c->AppendKey(0, from[k], 0, slope, k, false);
      if (length > 0) c->AppendKey(length, to[k], slope, 0, k, false);
    }
    c->UpdateConstantFlag(false);
    return c;
  }

  nodetest::ProvidedFakes fakes;
  nodetest::FakeMaterialParser parser;
  cJQRefPtr<cDisplayList> list;
  cJQRefPtr<cShapeRefNode> prop;
};

// A node-group target names the material (the group) and its channels the
// parameter: each drives the material's copy of the shape reference node.
TEST_F(NodeGroupTest, ANodeGroupTargetDrivesAShapeReferenceNodesMaterialFloat) {
  const float a[4] = {10, 20, 30, 40}, b[4] = {20, 40, 60, 80}, c[4] = {7, 7, 7, 7};
  cClip clip(1000);
  clip.Target("body")->AddSharedChannel(TurnZ("spine0", 0.5f).get());
  clip.Target("PAINTB", kTargetKindNodeGroup)->AddSharedChannel(Tint("tint", a, b, 1000).get());
  clip.Target("paintA", kTargetKindNodeGroup)->AddSharedChannel(Tint("TINT", c, c, 0).get());
  clip.Target("paintC", kTargetKindNodeGroup)->AddSharedChannel(Tint("tint", c, c, 0).get());
  auto entry = Play(clip);

  void* face = nullptr;
  ASSERT_TRUE(Controller(kIIDChoreoChannelController)->FindChild(kIIDNodeGroupChannelBinder, &face, 0));
  cJQRefPtr<cIAnimControllerNode> binder;
  binder.Attach(static_cast<cIAnimControllerNode*>(face));
  auto* group = dynamic_cast<cNodeGroupChannelBinder*>(binder.get());
  ASSERT_NE(group, nullptr);
  // One collector for the attribute; "paintC" matches no instance.
  EXPECT_EQ(group->CollectorCount(), 1);
  EXPECT_EQ(binder->GetJointCount(), 2);

  RunAt(500);
  EXPECT_EQ(Tint(0), std::vector<float>({7, 7, 7, 7}));
  const std::vector<float> half = Tint(1);
  ASSERT_EQ(half.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(half[k], 15.0f * float(k + 1), 1e-3);
  ExpectRotation(RotationOf(spine0.get()), Rz(0.5f));

  // The constant channel was read once into a stored value (kind 5); the
  // outlets carry the instance's group as qualifier and sit in the queue.
  cChannelUberOutletAttribute* outlets[2] = {};
  int n = 0;
  for (cINodeExtension* e = prop->GetFirstExtension(); e; e = e->GetNext())
    if (auto* o = dynamic_cast<cChannelUberOutletAttribute*>(e)) outlets[n++ % 2] = o;
  ASSERT_EQ(n, 2);
  for (cChannelUberOutletAttribute* o : outlets) {
    EXPECT_NE(queue->IndexOfProcessor(o), -1);
    const bool constant = strcasecmp(o->GetQualifier(), "paintA") == 0;
    EXPECT_EQ(InputKind(o, 0), constant ? 5 : 4) << o->GetQualifier();
  }

  // A second clip on the same group reuses the outlet of that group (names
  // and groups without regard to case).
  cClip more(1000);
  more.Target("paintA", kTargetKindNodeGroup)->AddSharedChannel(Tint("TINT", a, a, 0).get());
  auto second = Play(more, 0, 1, 8);
  n = 0;
  for (cINodeExtension* e = prop->GetFirstExtension(); e; e = e->GetNext())
    n += dynamic_cast<cChannelUberOutletAttribute*>(e) != nullptr;
  EXPECT_EQ(n, 2);
  RunAt(600);
  EXPECT_EQ(Tint(0), std::vector<float>({10, 20, 30, 40}));
}

// Attribute targets (here kind 7, morph weights): the target names the node,
// each channel an attribute instance of it, both without regard to case.
class AttributeBinderTest : public NodeGroupTest {
 protected:
  void SetUp() override {
    NodeGroupTest::SetUp();
    cGeometryNode* made = nullptr;
    ASSERT_TRUE(BuildRectMesh(&made, 3, 3, 2, false, false, true, 0));  // "bump_0", "bump_1"
    cJQRefPtr<cGeometryNode> geometry;
    geometry.Attach(made);
    made->Rebuild();
    cJQRefPtr<cShape> shape(new cShape());
    shape->SetLOD(geometry.get(), 0);
    face = new cShapeRefNode();
    face->SetName("Face");
    face->AddShape(shape.get());
    head->AddChild(face.get());
  }
  void TearDown() override {
    queue->Clear(true);
    head->RemoveChild(face.get());
    face.Clear();
    NodeGroupTest::TearDown();
  }
  float Weight(uint32 index) {
    cAttributeValueF1 v(-1);
    return face->GetAttribute(&v, kMorphWeight, index) ? v[0] : -1;
  }
  static cJQRefPtr<cSharedChannelCubicKeys> Morph(const char* name, float from, float to, float length) {
    auto c = NamedChannel(name, kMorphWeight, ChannelTypeF1());
    const float slope = length > 0 ? to - from : 0;
    c->AppendKey(0, from, 0, slope, 0, false);
    if (length > 0) c->AppendKey(length, to, slope, 0, 0, false);
    c->UpdateConstantFlag(false);
    return c;
  }
  cJQRefPtr<cShapeRefNode> face;
};

TEST_F(AttributeBinderTest, MorphWeightChannelsBindByNodeAndInstanceName) {
  ASSERT_EQ(face->GetMorphTargetCount(), 2u);
  cClip clip(1000);
  clip.Target("spine0")->AddSharedChannel(TurnZ("spine0", 0.5f).get());
  cAnimTarget* morphs = clip.Target("FACE", 7);
  morphs->AddSharedChannel(Morph("BUMP_1", 0, 1, 1000).get());
  morphs->AddSharedChannel(Morph("bump_0", 0.25f, 0.25f, 0).get());
  morphs->AddSharedChannel(Morph("nose", 1, 1, 0).get());  // no such instance
  clip.Target("nobody", 7)->AddSharedChannel(Morph("bump_0", 1, 1, 0).get());
  auto entry = Play(clip);

  void* found = nullptr;
  ASSERT_TRUE(Controller(kIIDChoreoChannelController)->FindChild(kIIDAttributeChannelBinder, &found, 0));
  cJQRefPtr<cIAnimControllerNode> binder;
  binder.Attach(static_cast<cIAnimControllerNode*>(found));
  EXPECT_EQ(binder->GetJointCount(), 2);

  RunAt(500);
  EXPECT_NEAR(Weight(1), 0.5f, 1e-4);
  EXPECT_NEAR(Weight(0), 0.25f, 1e-6);
  ExpectRotation(RotationOf(spine0.get()), Rz(0.5f));

  // One outlet per instance, in the queue; the constant channel was read
  // once into a stored value (kind 5), the other samples its channel (4).
  std::vector<cChannelUberOutletAttribute*> outlets;
  for (cINodeExtension* e = face->GetFirstExtension(); e; e = e->GetNext())
    if (auto* o = dynamic_cast<cChannelUberOutletAttribute*>(e)) outlets.push_back(o);
  ASSERT_EQ(outlets.size(), 2u);
  for (cChannelUberOutletAttribute* o : outlets) {
    EXPECT_NE(queue->IndexOfProcessor(o), -1);
    EXPECT_EQ(InputKind(o, 0), strcasecmp(o->GetAttributeName(), "bump_0") == 0 ? 5 : 4) << o->GetAttributeName();
  }

  // Another clip on the same instance shares its outlet.
  cClip more(1000);
  more.Target("face", 7)->AddSharedChannel(Morph("Bump_0", 0.75f, 0.75f, 0).get());
  auto second = Play(more, 0, 1, 8);
  size_t n = 0;
  for (cINodeExtension* e = face->GetFirstExtension(); e; e = e->GetNext())
    n += dynamic_cast<cChannelUberOutletAttribute*>(e) != nullptr;
  EXPECT_EQ(n, 2u);
  RunAt(600);
  EXPECT_NEAR(Weight(0), 0.75f, 1e-6);
}

// A hair channel of a bone: the bone binder's driver gets a hair dynamics
// controller, which holds the bone at the channel's rest pose on the first
// pass; without the look bone the controller does not bind and the driver
// keeps kind 9 without one, weighing nothing.
class HairChannelPlayTest : public ClipPlayTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HairChannelPlayTest, AHairChannelGetsItsDynamicsControllerWhenItsBonesAreThere) {
  const bool withLookBone = GetParam();
  cJQRefPtr<cTransformNode> look;
  if (withLookBone) look = Bone("look_3672_v4cw", head.get());  // hashes to the look bone's id
  queue->ClearBoneMap();
  queue->RebuildBoneMap(false);
  head->SetTranslationRotation({0, 0, 0.1f}, Rz(0.3f));
  auto hair = New<cSharedChannelFunctionHair>();
  hair->SetName("head");
  hair->SetChannelType(ChannelTypeQ(), kTransformRotation);
  hair->SetHairKind(0);
  hair->SetRestTransform(cRigidTransform({0, 0, 0.1f}, Rz(-0.4f)));
  cClip clip(1000);
  clip.Target("body")->AddSharedChannel(hair.get());
  auto entry = Play(clip);
  cChannelUberOutlet* outlet = OutletOf(head.get(), kIIDChannelUberOutletQ);
  ASSERT_NE(outlet, nullptr);
  EXPECT_EQ(InputKind(outlet, 0), cChannelDriver::kKindBoneController);
  cChannelDriver* driver = AsChannelDriver(outlet->GetInput(0));
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->GetBoneController() != nullptr, withLookBone);
  EXPECT_EQ(queue->PostProcessorCount(), withLookBone ? 1 : 0);
  RunAt(0);
  RunAt(20);
  ExpectRotation(RotationOf(head.get()), withLookBone ? Rz(-0.4f) : Rz(0.3f));
  queue->Clear(true);
  if (look) head->RemoveChild(look.get());
}

INSTANTIATE_TEST_SUITE_P(LookBone, HairChannelPlayTest, ::testing::Bool());

}  // namespace animtest
