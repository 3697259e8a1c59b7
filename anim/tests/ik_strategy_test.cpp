// The two IK strategies on limbs of transform nodes held by a small stand-in
// controller: the joint set-up by count, a three-joint arm reaching goals
// (the end bone lands on the goal once the joint angles are applied to the
// bones), the edge cases of the position solve (out of reach, collinear pole,
// a goal very near, zero lengths and a goal at the shoulder), the twist
// shares of a five-joint limb, the end orientation, the look-at aim and its
// yaw split, and the stored form.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "anim/data/IKStrategy.h"
#include "anim/runtime/IKChainController.h"
#include "anim/runtime/BoneNameHash.h"
#include "anim/tests/anim_resource_support.h"
#include "scenegraph/core/SGTransformNode.h"

namespace animtest {
namespace {

constexpr float kHalfTurn = 3.14159265f;
constexpr float kDeg = kHalfTurn / 180.0f;
constexpr float kUnset = 123.0f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A chain of bones under a skeleton root, each joint a rotation driver of
// kind 2 on its bone, with the controller operations a strategy uses.
class FakeLimb final : public cIIKChainController {
 public:
  // Bone i is at offsets[i] in its parent (bone 0 in the root).
  explicit FakeLimb(const std::vector<cVector3>& offsets, const cRigidTransform& rootToShoulder = {}) {
    root = new cTransformNode();
    root->SetName("root");
    parent = new cTransformNode();
    parent->SetName("parent");
    parent->SetTransform(rootToShoulder);
    root->AddChild(parent.get());
    cCompositionTreeNode* up = parent.get();
    for (size_t i = 0; i < offsets.size(); ++i) {
      cJQRefPtr<cTransformNode> bone(new cTransformNode());
      bone->SetName(("bone" + std::to_string(i)).c_str());
      bone->SetTranslation(offsets[i]);
      up->AddChild(bone.get());
      up = bone.get();
      cJQRefPtr<cRotationChannelDriver> joint(new cRotationChannelDriver());
      joint->SetKind(cChannelDriver::kKindIKJoint);
      joint->SetJointBone(bone.get());
      joint->SetJointAngles(kUnset, kUnset, kUnset);
      bones.push_back(bone);
      joints.push_back(joint);
    }
  }
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  bool SolveEndJoint(sint32, cRotationChannelDriver*) override { return false; }
  bool SolvePositionJoint(sint32, cRotationChannelDriver*) override { return false; }
  bool SolvePositions(sint32) override { return false; }
  bool SolveEndOrientation(sint32) override { return false; }
  void SetChain(cIIKChain*) override {}
  void SetPositionOutlet(cIChannelUberOutlet*) override {}
  void SetRotationOutlet(cIChannelUberOutlet*) override {}
  void SetPoleOutlet(cIChannelUberOutlet*) override {}
  void SetPositionJointCount(sint32 n) override { positionJoints = n; }
  void ResetSolveTimes() override {}
  cIIKChain* GetChain() override { return nullptr; }
  cTransformNode* GetStartBone() override { return bones.empty() ? nullptr : bones.front().get(); }
  cTransformNode* GetEndBone() override { return bones.empty() ? nullptr : bones.back().get(); }
  cIChannelUberOutlet* GetPositionOutlet() override { return nullptr; }
  cIChannelUberOutlet* GetRotationOutlet() override { return nullptr; }
  cIChannelUberOutlet* GetPoleOutlet() override { return nullptr; }
  sint32 GetPositionJointCount() override { return positionJoints; }
  sint32 GetLastPositionSolveTime() override { return kTimeMin; }
  sint32 GetLastOrientationSolveTime() override { return kTimeMin; }
  sint32 GetJointCount() override { return sint32(joints.size()); }
  cIChannelDriver* GetJoint(sint32 i) override {
    return i >= 0 && size_t(i) < joints.size() ? joints[size_t(i)].get() : nullptr;
  }
  cIChoreoEntry* GetPlayedEntry() override { return entry; }
  cTransformNode* GetSkeletonRootNode() override { return withRoot ? root.get() : nullptr; }

  cRotationChannelDriver* Joint(size_t i) { return joints[i].get(); }
  cVector3 Angles(size_t i) {
    const float* a = joints[i]->GetJointAngles();
    return {a[0], a[1], a[2]};
  }
  // The joints' angles become the bones' rotations (as the joints' values
  // would once their outlets apply them).
  void Apply() {
    for (size_t i = 0; i < joints.size(); ++i) bones[i]->SetRotation(cQuaternion::FromEulerAngles(Angles(i)));
  }
  cRigidTransform World(size_t i) {
    cRigidTransform t;
    bones[i]->GetWorldTransform(t);
    return t;
  }

  cJQRefPtr<cTransformNode> root, parent;
  std::vector<cJQRefPtr<cTransformNode>> bones;
  std::vector<cJQRefPtr<cRotationChannelDriver>> joints;
  sint32 positionJoints = -1;
  cIChoreoEntry* entry = nullptr;
  bool withRoot = true;
};

void ExpectNear(const cVector3& a, const cVector3& b, float tolerance = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

void ExpectSameRotation(const cQuaternion& a, const cQuaternion& b) {
  EXPECT_NEAR(std::fabs(cQuaternion::Dot(a, b)), 1.0f, 1e-5f)
      << a.x << " " << a.y << " " << a.z << " " << a.w << " vs " << b.x << " " << b.y << " " << b.z << " " << b.w;
}

cJQRefPtr<cIKStrategy7DOF> Limb7DOF() { return cJQRefPtr<cIKStrategy7DOF>(new cIKStrategy7DOF()); }
cJQRefPtr<cIKStrategyLookAt> LookAt() { return cJQRefPtr<cIKStrategyLookAt>(new cIKStrategyLookAt()); }

// ---------------------------------------------------------------- set-up

TEST(IKStrategyTest, JointTypesFollowTheJointCount) {
  struct Case {
    bool lookAt;
    size_t joints;
    sint32 positionJoints;
    std::vector<sint32> types;
  };
  const Case cases[] = {
      {false, 3, 2, {1, 4, 6}},
      {false, 5, 3, {2, 3, 4, 7, 8}},
      {false, 6, 3, {2, 3, 4, 7, 8, 0}},
      {true, 2, 1, {1, 9}},
      {true, 4, 0, {6, 6, 6, 6}},
      {true, 3, 0, {6, 6, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.joints) + (c.lookAt ? " look-at" : " 7dof"));
    FakeLimb limb(std::vector<cVector3>(c.joints, cVector3(0, 1, 0)));
    if (c.lookAt)
      LookAt()->SetUpJoints(&limb);
    else
      Limb7DOF()->SetUpJoints(&limb);
    EXPECT_EQ(limb.positionJoints, c.positionJoints);
    for (size_t i = 0; i < c.joints; ++i) EXPECT_EQ(limb.Joint(i)->GetJointType(), c.types[i]);
  }
  // While the controller plays an entry nothing changes.
  FakeLimb limb(std::vector<cVector3>(3, cVector3(0, 1, 0)));
  limb.entry = reinterpret_cast<cIChoreoEntry*>(&limb);
  Limb7DOF()->SetUpJoints(&limb);
  EXPECT_EQ(limb.positionJoints, -1);
  EXPECT_EQ(limb.Joint(0)->GetJointType(), 0);
}

// ---------------------------------------------------------------- 7DOF position

// Upper arm and forearm of length 1: the goal (0, 1, 1) with the pole
// straight up is √2 away, so the elbow bends by 90 degrees and the shoulder
// by 45 from the goal towards the pole, which leaves the upper arm at rest.
TEST(IKStrategyTest, AThreeJointArmReachesAGoalWorkedOutByHand) {
  FakeLimb arm({{0, 0, 0}, {0, 1, 0}, {0, 1, 0}});
  auto strategy = Limb7DOF();
  strategy->SetUpJoints(&arm);
  ASSERT_TRUE(strategy->Solve(&arm, {0, 1, 1}, {0, 1, 0}));
  ExpectNear(arm.Angles(0), {0, 0, 0});
  ExpectNear(arm.Angles(1), {kHalfTurn / 2, 0, 0});
  // The end joint is not a position joint.
  ExpectNear(arm.Angles(2), {kUnset, kUnset, kUnset});
  arm.Apply();
  ExpectNear(arm.World(1).mvTranslation, {0, 1, 0});
  ExpectNear(arm.World(2).mvTranslation, {0, 1, 1});
}

TEST(IKStrategyTest, AThreeJointArmReachesGoalsUnderATurnedParent) {
  struct Case {
    cVector3 goal, pole;
  };
  const Case cases[] = {
      {{1.0f, 0.5f, 0.5f}, {0, 0, -1}},
      {{0.0f, -1.2f, 0.3f}, {1, 0, 0}},
      {{-0.7f, 1.1f, 0.9f}, {0, 5, 0}},
      {{1.6f, 0.2f, -0.4f}, {0.3f, 0.2f, 2}},
  };
  // The shoulder's parent sits at (0.3, 0.2, 0) turned 90 degrees about z.
  const cRigidTransform parent({0.3f, 0.2f, 0.0f}, cQuaternion(0, 0, std::sin(kHalfTurn / 4), std::cos(kHalfTurn / 4)));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.goal.x) + " " + std::to_string(c.goal.y) + " " + std::to_string(c.goal.z));
    FakeLimb arm({{0.1f, 0, 0}, {0, 1, 0}, {0, 0.8f, 0}}, parent);
    auto strategy = Limb7DOF();
    strategy->SetUpJoints(&arm);
    const cVector3 shoulder = arm.World(0).mvTranslation;
    const cVector3 goal = shoulder + c.goal, pole = shoulder + c.pole;
    ASSERT_TRUE(strategy->Solve(&arm, goal, pole));
    arm.Apply();
    ExpectNear(arm.World(2).mvTranslation, goal);
    // The elbow lies on the pole's side of the shoulder-goal line.
    const cVector3 axis = (goal - shoulder).Normalized();
    const cVector3 elbow = arm.World(1).mvTranslation - shoulder;
    const cVector3 side = elbow - axis * cVector3::Dot(elbow, axis);
    const cVector3 toPole = (pole - shoulder) - axis * cVector3::Dot(pole - shoulder, axis);
    EXPECT_GT(cVector3::Dot(side, toPole), 0.0f);
  }
}

TEST(IKStrategyTest, PositionSolveEdgeCases) {
  struct Case {
    const char* what;
    std::vector<cVector3> bones;
    cVector3 goal, pole;
    bool solved;
    cVector3 elbow, end;  // world positions once applied (when solved)
  };
  const Case cases[] = {
      // Out of reach: the hinge cosine is clamped, the limb is straight and
      // aims at the goal.
      {"beyond reach", {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {0, 0, 3}, {0, 1, 0}, true, {0, 0, 1}, {0, 0, 2}},
      // Goal and pole on one line with the shoulder: no bending plane.
      {"collinear pole", {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {0, 1, 1}, {0, 2, 2}, false, {}, {}},
      // d² + U² - L² <= 0: the upper bone points along the bend direction;
      // the goal is nearer than L - U, so the limb folds shut.
      {"very near", {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, {0, 0.5f, 0}, {0, 0, 1}, true, {0, 0, 1}, {0, 0, -1}},
      // Zero lengths and a goal at the shoulder would divide by zero.
      {"zero upper length", {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}}, {0, 0.5f, 0.5f}, {0, 1, 0}, false, {}, {}},
      {"zero lower length", {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, {0, 0.5f, 0.5f}, {0, 1, 0}, false, {}, {}},
      {"goal at the shoulder", {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {0, 0, 0}, {0, 1, 0}, false, {}, {}},
      // So far off that its square overflows: straight at it all the same;
      // and a pole that far only sets the plane.
      {"goal far beyond reach", {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {0, 0, 1e20f}, {0, 1, 0}, true, {0, 0, 1}, {0, 0, 2}},
      {"goal at the float limit", {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {0, 0, 3e38f}, {0, 1, 0}, true, {0, 0, 1}, {0, 0, 2}},
      {"pole far off", {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {0, 0, 3}, {0, 1e20f, 0}, true, {0, 0, 1}, {0, 0, 2}},
      {"goal and pole far off", {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {0, 0, 1e19f}, {0, 1e19f, 0}, true, {0, 0, 1}, {0, 0, 2}},
      // Without a direction there is nothing to aim at.
      {"goal at infinity", {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {0, 0, kInfinity}, {0, 1, 0}, false, {}, {}},
      {"goal not a number", {{0, 0, 0}, {0, 1, 0}, {0, 1, 0}}, {0, kNaN, 1}, {0, 1, 0}, false, {}, {}},
      {"two joints", {{0, 0, 0}, {0, 1, 0}}, {0, 1, 1}, {0, 1, 0}, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLimb arm(c.bones);
    auto strategy = Limb7DOF();
    strategy->SetUpJoints(&arm);
    EXPECT_EQ(strategy->Solve(&arm, c.goal, c.pole), c.solved);
    if (!c.solved) {
      for (size_t i = 0; i < c.bones.size(); ++i) ExpectNear(arm.Angles(i), {kUnset, kUnset, kUnset});
      continue;
    }
    for (size_t i = 0; i < 2; ++i) {
      const cVector3 a = arm.Angles(i);
      EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z));
    }
    arm.Apply();
    ExpectNear(arm.World(1).mvTranslation, c.elbow);
    ExpectNear(arm.World(2).mvTranslation, c.end);
  }
  // Without a skeleton root nothing is solved.
  FakeLimb arm({{0, 0, 0}, {0, 1, 0}, {0, 1, 0}});
  arm.withRoot = false;
  Limb7DOF()->SetUpJoints(&arm);
  EXPECT_FALSE(Limb7DOF()->Solve(&arm, {0, 1, 1}, {0, 1, 0}));
  EXPECT_FALSE(Limb7DOF()->SolveOrientation(&arm, cQuaternion::Identity()));
}

// Shoulder, upper twist, elbow, forearm twist and wrist: the twist joint
// takes 65 percent of the shoulder's twist, the forearm twist 75 percent of
// the end's, and the limb still reaches the goal and the goal rotation.
TEST(IKStrategyTest, AFiveJointLimbSplitsItsTwists) {
  FakeLimb limb({{0, 0, 0}, {0, 0.5f, 0}, {0, 0.5f, 0}, {0, 0.4f, 0}, {0, 0.4f, 0}});
  auto strategy = Limb7DOF();
  strategy->SetUpJoints(&limb);
  const cVector3 goal(0.9f, 0.4f, -0.6f), pole(-1, 0.5f, -1);
  ASSERT_TRUE(strategy->Solve(&limb, goal, pole));
  const cVector3 root = limb.Angles(0), twist = limb.Angles(1);
  EXPECT_EQ(twist.x, 0.0f);
  EXPECT_EQ(twist.z, 0.0f);
  EXPECT_NE(twist.y, 0.0f);
  const cMatrix3 whole = cMatrix3::FromEulerAngles(root) * cMatrix3::RotationY(twist.y);
  EXPECT_NEAR(twist.y, 0.65f * whole.ToEulerAngles().y, 1e-5f);
  ExpectNear(limb.Angles(3), {kUnset, kUnset, kUnset});

  const cQuaternion r = cQuaternion::FromEulerAngles({0.4f, -0.9f, 0.3f});
  limb.Apply();
  ASSERT_TRUE(strategy->SolveOrientation(&limb, r));
  const cVector3 endTwist = limb.Angles(3);
  EXPECT_EQ(endTwist.x, 0.0f);
  EXPECT_EQ(endTwist.z, 0.0f);
  limb.Apply();
  ExpectNear(limb.World(4).mvTranslation, goal);
  ExpectSameRotation(limb.World(4).mqRotation, r);
  // 75 percent of the y angle (Ry.Rz.Rx) of the rotation below the elbow.
  cQuaternion local = r;
  local.Combine(limb.World(2).mqRotation.Conjugate());
  EXPECT_NEAR(endTwist.y, 0.75f * local.ToMatrix3().ToEulerAnglesXZY().y, 1e-5f);
}

TEST(IKStrategyTest, AThreeJointArmTurnsItsEndToTheGoalRotation) {
  FakeLimb arm({{0, 0, 0}, {0, 1, 0}, {0, 1, 0}});
  auto strategy = Limb7DOF();
  strategy->SetUpJoints(&arm);
  ASSERT_TRUE(strategy->Solve(&arm, {0.5f, 1.2f, 0.4f}, {0, 0, 1}));
  arm.Apply();
  const cQuaternion r = cQuaternion::FromEulerAngles({-0.3f, 0.7f, 1.1f});
  ASSERT_TRUE(strategy->SolveOrientation(&arm, r));
  arm.Apply();
  ExpectSameRotation(arm.World(2).mqRotation, r);
  // No end joint beyond the position joints: nothing to do.
  FakeLimb shortArm({{0, 0, 0}, {0, 1, 0}, {0, 1, 0}});
  shortArm.positionJoints = 3;
  EXPECT_FALSE(strategy->SolveOrientation(&shortArm, r));
}

// A goal rotation without length or with a part that is not a number (a
// broken key of the clip's IK channel) is no goal: the end joints keep the
// angles they had rather than take angles that are not numbers.
TEST(IKStrategyTest, AnEndGoalRotationThatIsNoRotationFails) {
  const cQuaternion goals[] = {cQuaternion(0, 0, 0, 0), cQuaternion(0, kNaN, 0, 1), cQuaternion(0, 0, 0, kInfinity)};
  for (const cQuaternion& r : goals) {
    SCOPED_TRACE(testing::Message() << r.x << " " << r.y << " " << r.z << " " << r.w);
    for (size_t joints : {3u, 5u}) {
      FakeLimb limb(std::vector<cVector3>(joints, cVector3(0, 0.5f, 0)));
      auto strategy = Limb7DOF();
      strategy->SetUpJoints(&limb);
      EXPECT_FALSE(strategy->SolveOrientation(&limb, r));
      for (size_t i = 0; i < joints; ++i) ExpectNear(limb.Angles(i), {kUnset, kUnset, kUnset});
    }
  }
  // The look-at's yaw split: a yaw that is not a number is not handed on.
  FakeLimb spine(std::vector<cVector3>(4, cVector3(0, 0.3f, 0)));
  auto strategy = LookAt();
  strategy->SetUpJoints(&spine);
  EXPECT_FALSE(strategy->SolveOrientation(&spine, cQuaternion(0, kNaN, 0, 1)));
  for (size_t i = 0; i < 4; ++i) ExpectNear(spine.Angles(i), {kUnset, kUnset, kUnset});
}

// ---------------------------------------------------------------- look-at

TEST(IKStrategyTest, LookAtAimsTheEndRayAtTheGoal) {
  struct Case {
    cVector3 goal, up;
    float offset;
  };
  const Case cases[] = {
      {{0, 0, 2}, {0, 5, 0}, 0.1f},
      {{1, 0.3f, 1}, {0, 5, 0}, 0.1f},
      {{-0.5f, -0.4f, 0.8f}, {0, 3, 1}, 0.2f},
      {{0, 0, 2}, {0, 5, 0}, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.goal.x) + " " + std::to_string(c.goal.z));
    FakeLimb head({{0, 1, 0}, {0, c.offset, 0}});
    auto strategy = LookAt();
    strategy->SetUpJoints(&head);
    const cVector3 goal = cVector3(0, 1, 0) + c.goal, up = cVector3(0, 1, 0) + c.up;
    ASSERT_TRUE(strategy->Solve(&head, goal, up));
    ExpectNear(head.Angles(1), {kUnset, kUnset, kUnset});
    head.Angles(1);
    head.joints[1]->SetJointAngles(0, 0, 0);
    head.Apply();
    const cRigidTransform end = head.World(1);
    cVector3 forward(0, 0, 1), top(0, 1, 0);
    end.mqRotation.RotateVector(forward);
    end.mqRotation.RotateVector(top);
    const cVector3 toGoal = goal - end.mvTranslation;
    ExpectNear(cVector3::Cross(toGoal, forward), {0, 0, 0});
    EXPECT_GT(cVector3::Dot(toGoal, forward), 0.0f);
    EXPECT_GT(cVector3::Dot(top, up - end.mvTranslation), 0.0f);
  }
}

// A goal so far off that its square overflows aims the head by its
// direction alone, as a goal far off but within range does.
TEST(IKStrategyTest, LookAtAimsAtAFarGoalByItsDirection) {
  const cVector3 direction(0.3f, -0.2f, 0.9f), up(0, 5, 0);
  FakeLimb head({{0, 1, 0}, {0, 0.1f, 0}});
  auto strategy = LookAt();
  strategy->SetUpJoints(&head);
  const cVector3 pivot = head.World(0).mvTranslation;
  ASSERT_TRUE(strategy->Solve(&head, pivot + direction * 1e6f, pivot + up));
  const cVector3 expected = head.Angles(0);
  for (float far : {1e20f, 3e38f}) {
    SCOPED_TRACE(far);
    head.joints[0]->SetJointAngles(kUnset, kUnset, kUnset);
    ASSERT_TRUE(strategy->Solve(&head, pivot + direction * far, pivot + up));
    ExpectNear(head.Angles(0), expected);
    // An up point as far off only sets the plane.
    head.joints[0]->SetJointAngles(kUnset, kUnset, kUnset);
    ASSERT_TRUE(strategy->Solve(&head, pivot + direction * 1e6f, pivot + cVector3(0, far, 0)));
    ExpectNear(head.Angles(0), expected);
  }
  // Without a direction there is nothing to aim at.
  head.joints[0]->SetJointAngles(kUnset, kUnset, kUnset);
  EXPECT_FALSE(strategy->Solve(&head, pivot + cVector3(0, 0, kInfinity), pivot + up));
  EXPECT_FALSE(strategy->Solve(&head, pivot + cVector3(0, kNaN, 1), pivot + up));
  ExpectNear(head.Angles(0), {kUnset, kUnset, kUnset});
}

TEST(IKStrategyTest, LookAtFailsAndKeepsThePoseWhenItCannotAim) {
  struct Case {
    const char* what;
    size_t joints;
    cVector3 goal, up;
  };
  const Case cases[] = {
      {"goal within the end offset", 2, {0, 0, 0.1f}, {0, 5, 0}},
      {"up point on the goal line", 2, {0, 0, 2}, {0, 0, 5}},
      {"three joints", 3, {0, 0, 2}, {0, 5, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeLimb head(std::vector<cVector3>(c.joints, cVector3(0, 0.2f, 0)));
    auto strategy = LookAt();
    strategy->SetUpJoints(&head);
    const cVector3 pivot = head.World(0).mvTranslation;
    EXPECT_FALSE(strategy->Solve(&head, pivot + c.goal, pivot + c.up));
    ExpectNear(head.Angles(0), {kUnset, kUnset, kUnset});
  }
}

TEST(IKStrategyTest, LookAtSplitsAYawOverFourJoints) {
  FakeLimb spine(std::vector<cVector3>(4, cVector3(0, 0.3f, 0)));
  auto strategy = LookAt();
  strategy->SetUpJoints(&spine);
  const cQuaternion yaw90(0, std::sin(45 * kDeg), 0, std::cos(45 * kDeg));
  ASSERT_TRUE(strategy->SolveOrientation(&spine, yaw90));
  const float expected[4] = {18, 7.2f, 4.5f, 9};
  for (size_t i = 0; i < 4; ++i) ExpectNear(spine.Angles(i), {0, expected[i] * kDeg, 0});
  // The same rotation with its sign turned (a blend may hand either over)
  // is the same yaw, not its opposite; so is a yaw of 200 degrees, whose
  // scalar part is below 0, the short way round: -160.
  ASSERT_TRUE(strategy->SolveOrientation(&spine, cQuaternion(-yaw90.x, -yaw90.y, -yaw90.z, -yaw90.w)));
  for (size_t i = 0; i < 4; ++i) ExpectNear(spine.Angles(i), {0, expected[i] * kDeg, 0});
  ASSERT_TRUE(strategy->SolveOrientation(&spine, cQuaternion(0, std::sin(100 * kDeg), 0, std::cos(100 * kDeg))));
  for (size_t i = 0; i < 4; ++i) ExpectNear(spine.Angles(i), {0, -160 * expected[i] / 90 * kDeg, 0});
  // A rotation a little longer than unit keeps to a half turn.
  ASSERT_TRUE(strategy->SolveOrientation(&spine, cQuaternion(0, 1.0001f, 0, 0)));
  ExpectNear(spine.Angles(0), {0, 0.2f * kHalfTurn, 0});
  // Other counts are not for this operation.
  FakeLimb three(std::vector<cVector3>(3, cVector3(0, 0.3f, 0)));
  EXPECT_FALSE(strategy->SolveOrientation(&three, yaw90));
}

// ---------------------------------------------------------------- stored form

// A chain inline in a holder, with a strategy of each class: read back with
// it, and written back to the same bytes.
TEST_F(AnimResourceTest, ChainsReadBackWithTheirStrategies) {
  struct Case {
    uint32 clsid;
    const char* name;
    uint32 iid;
  };
  const Case cases[] = {{kClsidIKStrategy7DOF, "cIKStrategy7DOF", kIIDIKStrategy7DOF},
                        {kClsidIKStrategyLookAt, "cIKStrategyLookAt", kIIDIKStrategyLookAt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b;
    b.u32(kClsidIKChain).desc("cIKChain", kClsidIKChain, 8).u32(c.clsid).desc(c.name, c.clsid, 1);
    b.str("l_arm").str("l_shoulder").str("l_hand").str("").str("").str("");
    b.u32(HashNameNoCase("l_shoulder")).u32(HashNameNoCase("l_hand")).u32(0).u32(0).u32(0).u32(0).u32(0);
    auto object = LoadInline(InlineRecord(b.b));
    auto* chain = AnimFace<cIIKChain>(object.get());
    ASSERT_NE(chain, nullptr);
    cIIKStrategy* strategy = chain->GetStrategy();
    ASSERT_NE(strategy, nullptr);
    EXPECT_EQ(strategy->GetClassDescriptor().mnClassId, c.clsid);
    for (uint32 iid : {c.iid, kIIDIKStrategy, kIIDSerializable}) {
      void* face = nullptr;
      ASSERT_TRUE(strategy->QueryInterface(iid, &face)) << std::hex << iid;
      EXPECT_EQ(face, static_cast<cIJQPersistObject*>(strategy));
      strategy->Release();
    }
    EXPECT_EQ(Inline(chain), InlineRecord(b.b));
  }
}

}  // namespace
}  // namespace animtest
