// The IK chain controller of a three-bone arm stepped over time against a
// double-precision model of where the hand can go: a goal channel sweeping
// from the shoulder out past the arm's reach puts the hand on the goal while
// it is within reach, and at full stretch towards it beyond; the bones keep
// their lengths and the elbow bends towards the pole. Also: a goal exactly
// at reach and at the shoulder itself, entry weights from 0 up, and a clip
// stopped and played again in mid-run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "anim/data/IKStrategy.h"
#include "anim/runtime/IKChainController.h"
#include "anim/tests/clip_play_support.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/nodes/NodeHelpers.h"

namespace animtest {
namespace {

// Bone lengths of the arm: upper (the forearm's offset) and lower (the
// hand's offset).
constexpr double kArmUpper = 0.3, kArmLower = 0.25;

struct sArmPoint {
  double x, y, z;
};
sArmPoint ToArmPoint(const cVector3& v) { return {v.x, v.y, v.z}; }
sArmPoint ArmMinus(const sArmPoint& a, const sArmPoint& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double ArmLength(const sArmPoint& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }

// Where the hand of a two-segment limb at `shoulder` ends for a goal: along
// the direction to the goal, at the goal's distance held between the folded
// and the stretched length.
sArmPoint ModelHand(const sArmPoint& shoulder, const sArmPoint& goal) {
  const sArmPoint d = ArmMinus(goal, shoulder);
  const double n = ArmLength(d);
  const double reach = std::clamp(n, std::fabs(kArmUpper - kArmLower), kArmUpper + kArmLower);
  return {shoulder.x + d.x / n * reach, shoulder.y + d.y / n * reach, shoulder.z + d.z / n * reach};
}

class IKChainModelTest : public ClipPlayTest {
 protected:
  void SetUp() override {
    ClipPlayTest::SetUp();
    forearm = Bone("l_forearm", lArm.get(), {0, float(kArmUpper), 0});
    hand = Bone("l_hand", forearm.get(), {0, float(kArmLower), 0});
    queue->RebuildBoneMap(false);
    shoulder = Where(lArm.get());
  }
  // A clip whose arm chain follows the goal channel (moving from g0 to g1
  // over `length` ms, or constant) with a fixed pole behind the shoulder.
  cClip ArmReach(const cVector3& g0, const cVector3& g1 = {}, float length = 0, const char* reference = nullptr) {
    cClip clip(1000);
    cAnimTarget* body = clip.Target("body");
    cJQRefPtr<cIKChain> chain(new cIKChain());
    chain->SetChainName("l_arm");
    chain->SetStartBoneName("l_arm");
    chain->SetEndBoneName("l_hand");
    chain->SetPoleName("l_arm_pole");
    cJQRefPtr<cIKStrategy7DOF> limb(new cIKStrategy7DOF());
    chain->SetStrategy(limb.get());
    cJQRefPtr<cIKTarget> target(new cIKTarget());
    target->SetReferenceKind(reference ? 1 : 0);
    if (reference) target->SetReferenceName(reference);
    target->SetControllerName("l_arm_goal");
    chain->AddTarget(target.get());
    body->AddIKChain(chain.get());
    body->AddSharedChannel(MoveTo("l_arm_goal", g0, g1, length).get());
    body->AddSharedChannel(MoveTo("l_arm_pole", Pole()).get());
    return clip;
  }
  cVector3 Pole() { return shoulder + cVector3(0, 0, -1); }
  cVector3 Where(cTransformNode* bone) {
    cRigidTransform t;
    GetRelativeTransform(t, bone, character.get());
    return t.mvTranslation;
  }
  // The chain controller of the arm (no reference), or null.
  cIKChainController* Arm() {
    for (sint32 i = 0; i < queue->ControllerCount(); ++i) {
      cIChoreoController* ik = queue->GetController(i);
      if (ik->GetPriority() != 3) continue;
      for (sint32 k = 0; k < ik->ChildCount(); ++k) {
        cIKChainController* c = AsIKChainController(ik->GetChild(k));
        if (c && c->GetChain() && c->GetChain()->GetHash(kIKChainNameHash) == HashNameNoCase("l_arm")) return c;
      }
    }
    return nullptr;
  }
  void FullBaseWeights() {
    static const float kFull[kOutletLevels] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (cTransformNode* bone : {lArm.get(), forearm.get(), hand.get()})
      if (cChannelUberOutlet* outlet = OutletOf(bone, kIIDChannelUberOutletQ)) outlet->SetBaseWeightsA(kFull);
  }
  // The arm solved for `goal`: the hand where the model puts it, the bones
  // at their lengths, the elbow off the shoulder-goal line on the pole's
  // side (when the arm is bent), every value a number.
  void ExpectArmFor(const cVector3& goal, double tolerance = 2e-4) {
    const sArmPoint s = ToArmPoint(shoulder), e = ToArmPoint(Where(forearm.get())), h = ToArmPoint(Where(hand.get()));
    ASSERT_TRUE(std::isfinite(h.x) && std::isfinite(h.y) && std::isfinite(h.z));
    const sArmPoint want = ModelHand(s, ToArmPoint(goal));
    EXPECT_NEAR(h.x, want.x, tolerance);
    EXPECT_NEAR(h.y, want.y, tolerance);
    EXPECT_NEAR(h.z, want.z, tolerance);
    EXPECT_NEAR(ArmLength(ArmMinus(e, s)), kArmUpper, 1e-5);
    EXPECT_NEAR(ArmLength(ArmMinus(h, e)), kArmLower, 1e-5);
    const sArmPoint axis = ArmMinus(ToArmPoint(goal), s);
    const double n = ArmLength(axis);
    const sArmPoint u = {axis.x / n, axis.y / n, axis.z / n};
    const sArmPoint toElbow = ArmMinus(e, s), toPole = ArmMinus(ToArmPoint(Pole()), s);
    const auto off = [&](const sArmPoint& v) {
      const double along = v.x * u.x + v.y * u.y + v.z * u.z;
      return sArmPoint{v.x - u.x * along, v.y - u.y * along, v.z - u.z * along};
    };
    const sArmPoint a = off(toElbow), b = off(toPole);
    if (ArmLength(a) > 1e-3) {
      EXPECT_GT(a.x * b.x + a.y * b.y + a.z * b.z, 0.0);
    }
  }

  cJQRefPtr<cTransformNode> forearm, hand;
  cVector3 shoulder;
};

// A goal moving from near the shoulder straight out past the arm's reach
// (0.55) and back in: every pass against the model.
TEST_F(IKChainModelTest, AGoalSweptThroughTheReachIsFollowedEveryPass) {
  struct sSweep {
    const char* name;
    cVector3 from, to;  // from the shoulder
  };
  const sSweep sweeps[] = {
      {"forward and up", {0.02f, 0.04f, 0.03f}, {0.3f, 0.6f, 0.45f}},
      {"sideways", {0.9f, 0.1f, 0.2f}, {0.06f, 0.01f, 0.02f}},
      {"down and forward", {0.0f, -0.1f, 0.05f}, {0.1f, -0.7f, 0.4f}},
  };
  for (const sSweep& sweep : sweeps) {
    SCOPED_TRACE(sweep.name);
    queue->RemoveAllEntries();
    const cVector3 g0 = shoulder + sweep.from, g1 = shoulder + sweep.to;
    cClip clip = ArmReach(g0, g1, 900);
    auto entry = Play(clip);
    FullBaseWeights();
    for (sint32 t = 0; t <= 900; t += 30) {
      RunAt(t);
      SCOPED_TRACE(testing::Message() << "at " << t << " ms");
      cIKChainController* arm = Arm();
      ASSERT_NE(arm, nullptr);
      ASSERT_TRUE(arm->WasPositionSolved());
      // The goal read is the channel's value at the clip time.
      const float f = float(t) / 900.0f;
      const cVector3 goal = g0 + (g1 - g0) * f;
      EXPECT_NEAR((arm->GetLastGoal() - goal).Length(), 0.0f, 1e-4f);
      ExpectArmFor(arm->GetLastGoal());
    }
  }
}

// Exactly at reach, a hair beyond and a hair within it, folded as far as the
// arm folds, and far off: the hand goes where the model puts it and nothing
// turns into a non-number at the edges of the cosines.
TEST_F(IKChainModelTest, GoalsAtTheEdgesOfTheReach) {
  const cVector3 dir = cVector3(0.3f, 0.8f, 0.52f).Normalized();
  for (double distance : {0.55, 0.55 * (1 + 1e-7), 0.55 * (1 - 1e-7), 0.05, 0.049, 0.051, 1e-4, 1e4}) {
    SCOPED_TRACE(distance);
    queue->RemoveAllEntries();
    cClip clip = ArmReach(shoulder + dir * float(distance));
    auto entry = Play(clip);
    FullBaseWeights();
    RunAt(100);
    ASSERT_TRUE(Arm()->WasPositionSolved());
    ExpectArmFor(Arm()->GetLastGoal(), distance < 0.1 ? 1e-3 : 2e-4);
  }
}

// A goal on the shoulder has no direction: the solve fails and the arm
// stays in its pose (the rest here); a goal that then moves off it is
// reached again.
TEST_F(IKChainModelTest, AGoalOnTheShoulderIsNotSolved) {
  const cVector3 off = shoulder + cVector3(0.1f, 0.3f, 0.3f);
  cClip clip = ArmReach(shoulder);
  auto entry = Play(clip);
  FullBaseWeights();
  RunAt(100);
  EXPECT_FALSE(Arm()->WasPositionSolved());
  ExpectVector(Where(hand.get()), shoulder + cVector3(0, 0.55f, 0));
  queue->RemoveAllEntries();
  cClip moved = ArmReach(off);
  auto again = Play(moved, 200);
  FullBaseWeights();
  RunAt(300);
  EXPECT_TRUE(Arm()->WasPositionSolved());
  ExpectArmFor(off);
}

// Entry weights: 0 leaves the arm to its pose; anything above 0 reaches.
TEST_F(IKChainModelTest, AnEntryOfWeightZeroDoesNotReach) {
  const cVector3 goal = shoulder + cVector3(0.15f, 0.25f, 0.3f);
  for (float weight : {0.0f, 1e-4f, 0.5f, 1.0f}) {
    SCOPED_TRACE(weight);
    queue->RemoveAllEntries();
    cClip clip = ArmReach(goal);
    auto entry = Play(clip, 0, weight);
    FullBaseWeights();
    RunAt(100);
    cIKChainController* arm = Arm();
    ASSERT_NE(arm, nullptr);
    if (weight > 0) {
      EXPECT_TRUE(arm->WasPositionSolved());
      ExpectArmFor(goal);
    } else {
      EXPECT_FALSE(arm->WasPositionSolved());
      ExpectVector(Where(hand.get()), shoulder + cVector3(0, 0.55f, 0));
    }
  }
}

// Stopped in mid-run and played again (at a time already solved before),
// the arm reaches the new goal at once: nothing of the first run is kept.
TEST_F(IKChainModelTest, AClipStoppedAndPlayedAgainStartsAfresh) {
  const cVector3 first = shoulder + cVector3(0.1f, 0.4f, 0.2f), second = shoulder + cVector3(-0.2f, 0.2f, 0.35f);
  cClip a = ArmReach(first);
  auto one = Play(a);
  FullBaseWeights();
  for (sint32 t = 0; t <= 100; t += 50) RunAt(t);
  ExpectArmFor(first);
  queue->RemoveAllEntries();
  EXPECT_EQ(Arm(), nullptr);
  cClip b = ArmReach(second);
  auto two = Play(b, 100);
  FullBaseWeights();
  RunAt(100);
  ASSERT_NE(Arm(), nullptr);
  EXPECT_TRUE(Arm()->WasPositionSolved());
  ExpectArmFor(second);
}

// A goal placed relative to an IK target node follows the node as the
// body-shape morphs move it: with the morph's weight at 0, 0.5 and 1 the
// hand lands on the node's rest place plus that share of the correction.
TEST_F(IKChainModelTest, AGoalOnAMorphedTargetNodeFollowsTheMorph) {
  const cVector3 rest = shoulder + cVector3(0.1f, 0.3f, 0.25f) - Where(rootRot.get());
  const float restT[3] = {rest.x, rest.y, rest.z}, restQ[4] = {0, 0, 0, 1}, fatT[3] = {0.08f, -0.05f, 0.04f};
  cJQRefPtr<cTransformNode> node = Bone("l_hand_ik", rootRot.get(), {5, 5, 5});
  cJQRefPtr<cDataListExtension> base(new cDataListExtension());
  base->SetListName("IKTargetMorphBase");
  base->SetVector3f("IKTargetMorphBoneTranslation", restT);
  base->SetQuaternionf("IKTargetMorphBoneRotation", restQ);
  node->AddExtension(base.get());
  cJQRefPtr<cDataListExtension> fat(new cDataListExtension());
  fat->SetListName("IKTargetMorphDelta");
  fat->SetString("IKTargetMorphName", "_fat");
  fat->SetVector3f("IKTargetMorphBoneTranslation", fatT);
  node->AddExtension(fat.get());
  queue->ClearBoneMap();
  queue->RebuildBoneMap(false);

  cClip clip = ArmReach(cVector3(0, 0, 0), {}, 0, "l_hand_ik");
  auto entry = Play(clip);
  FullBaseWeights();
  sint32 t = 0;
  for (float weight : {0.0f, 0.5f, 1.0f, 0.0f}) {
    SCOPED_TRACE(weight);
    queue->SetMorphWeight("_fat", weight, true);
    RunAt(t += 50);
    const cVector3 want = Where(rootRot.get()) + rest + cVector3(fatT[0], fatT[1], fatT[2]) * weight;
    ExpectVector(Where(node.get()), want);
    ASSERT_TRUE(Arm()->WasPositionSolved());
    ExpectVector(Arm()->GetLastGoal(), want);
    ExpectArmFor(want);
  }
  node->RemoveExtension(base.get());
  node->RemoveExtension(fat.get());
  rootRot->RemoveChild(node.get());
}

}  // namespace
}  // namespace animtest
