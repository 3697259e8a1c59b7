// The IK chain controller on the clip-playing character (arms of three
// bones added under spine2): a clip whose chain places the hand by a goal
// and a pole channel makes a clip binder and a chain controller, and the
// hand lands on the goal once the outlets apply; mirrored, the other arm
// does it. Also: one solve per time, shifted solve times, the outlets handed
// to the joints, use counts shared by two clips, the spine's joints laid
// over the clips, and chains whose bones are missing or off the end bone's
// line.
#include <gtest/gtest.h>

#include "anim/data/IKStrategy.h"
#include "anim/runtime/IKChainController.h"
#include "anim/tests/clip_play_support.h"
#include "scenegraph/nodes/NodeHelpers.h"

namespace animtest {
namespace {

// The seven-angle limb solve, counting its calls.
class CountingStrategy final : public cIIKStrategy {
 public:
  cClassDescriptor GetClassDescriptor() const override { return {"cCountingStrategy", 0x7E574001, 1}; }
  uint32 GetInterfaceId() const override { return kIIDIKStrategy; }
  bool Read(cAnimReader&) override { return false; }
  bool Write(cAnimWriter&) override { return false; }
  bool Solve(cIIKChainController* c, const cVector3& goal, const cVector3& pole) override {
    ++solves;
    return real->Solve(c, goal, pole);
  }
  bool SolveOrientation(cIIKChainController* c, const cQuaternion& goal) override {
    return real->SolveOrientation(c, goal);
  }
  void SetUpJoints(cIIKChainController* c) override {
    ++setUps;
    real->SetUpJoints(c);
  }
  cJQRefPtr<cIKStrategy7DOF> real{new cIKStrategy7DOF()};
  int solves = 0, setUps = 0;
};

class IKChainControllerTest : public ClipPlayTest {
 protected:
  void SetUp() override {
    ClipPlayTest::SetUp();
    lForearm = Bone("l_forearm", lArm.get(), {0, 0.3f, 0});
    lHand = Bone("l_hand", lForearm.get(), {0, 0.25f, 0});
    rForearm = Bone("r_forearm", rArm.get(), {0, 0.3f, 0});
    rHand = Bone("r_hand", rForearm.get(), {0, 0.25f, 0});
    queue->RebuildBoneMap(false);
  }

  // A chain over the named bones with a kind-0 target placed by
  // "<chain>_goal" and a pole "<chain>_pole"; the clip holds both channels
  // (constant) when given.
  cJQRefPtr<cIKChain> Chain(const char* name, const char* start, const char* end, cIIKStrategy* strategy) {
    cJQRefPtr<cIKChain> chain(new cIKChain());
    chain->SetChainName(name);
    chain->SetStartBoneName(start);
    chain->SetEndBoneName(end);
    chain->SetPoleName((std::string(name) + "_pole").c_str());
    chain->SetStrategy(strategy);
    cJQRefPtr<cIKTarget> target(new cIKTarget());
    target->SetReferenceKind(0);
    target->SetControllerName((std::string(name) + "_goal").c_str());
    chain->AddTarget(target.get());
    return chain;
  }
  cClip ArmClip(const cVector3& goal, const cVector3& pole, cIIKStrategy* strategy = nullptr) {
    cClip clip(1000);
    cAnimTarget* body = clip.Target("body");
    cJQRefPtr<cIKStrategy7DOF> limb(new cIKStrategy7DOF());
    body->AddIKChain(Chain("l_arm", "l_arm", "l_hand", strategy ? strategy : limb.get()).get());
    body->AddSharedChannel(MoveTo("l_arm_goal", goal).get());
    body->AddSharedChannel(MoveTo("l_arm_pole", pole).get());
    return clip;
  }
  // The IK controller (its controller face; no reference).
  cIChoreoController* IKController() {
    for (sint32 i = 0; i < queue->ControllerCount(); ++i)
      if (queue->GetController(i)->GetPriority() == 3) return queue->GetController(i);
    return nullptr;
  }
  // The chain controller of that chain name among the IK controller's
  // children (no reference), or null.
  cIKChainController* ChainController(const char* chainName) {
    cIChoreoController* ik = IKController();
    for (sint32 i = 0; ik && i < ik->ChildCount(); ++i) {
      cIKChainController* c = AsIKChainController(ik->GetChild(i));
      if (c && c->GetChain() && c->GetChain()->GetHash(kIKChainNameHash) == HashNameNoCase(chainName)) return c;
    }
    return nullptr;
  }
  // The IK joints join their bones' outlets as base inputs, weighed by the
  // per-level tables a caller supplies: full weight at every level.
  void GiveBaseWeights(std::initializer_list<cTransformNode*> bones) {
    static const float kFull[kOutletLevels] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    for (cTransformNode* bone : bones)
      if (cChannelUberOutlet* outlet = OutletOf(bone, kIIDChannelUberOutletQ)) outlet->SetBaseWeightsA(kFull);
  }
  cVector3 InCharacter(cTransformNode* bone) {
    cRigidTransform t;
    GetRelativeTransform(t, bone, character.get());
    return t.mvTranslation;
  }

  cJQRefPtr<cTransformNode> lForearm, lHand, rForearm, rHand;
};

TEST_F(IKChainControllerTest, AClipChainPlacesTheHandOnTheGoal) {
  const cVector3 shoulder = InCharacter(lArm.get());
  const cVector3 goal = shoulder + cVector3(0.1f, 0.3f, 0.35f), pole = shoulder + cVector3(0, 0, -1);
  cClip clip = ArmClip(goal, pole);
  auto entry = Play(clip);

  // The IK controller's binder for the entry and the chain controller it made.
  cIChoreoController* ik = IKController();
  ASSERT_NE(ik, nullptr);
  cIKChainController* binder = AsIKChainController(ik->FindChildByKey(entry.get()));
  ASSERT_NE(binder, nullptr);
  cIKChainController* arm = ChainController("l_arm");
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->GetPlayedEntry(), nullptr);
  EXPECT_EQ(arm->GetLayer(), 1);
  ASSERT_EQ(arm->GetJointCount(), 3);
  EXPECT_EQ(arm->GetStartBone(), lArm.get());
  EXPECT_EQ(arm->GetEndBone(), lHand.get());
  const cTransformNode* bones[3] = {lArm.get(), lForearm.get(), lHand.get()};
  const sint32 types[3] = {1, 4, 6};
  for (sint32 i = 0; i < 3; ++i) {
    cRotationChannelDriver* joint = IKJointAt(arm, i);
    ASSERT_NE(joint, nullptr);
    EXPECT_EQ(IKJointBone(joint), bones[i]);
    EXPECT_EQ(joint->GetJointType(), types[i]);
    EXPECT_EQ(joint->GetKind(), cChannelDriver::kKindIKJoint);
    // Each joint is a prioritised input of its bone's outlet at priority 8,
    // which the queue counts among its IK outlets.
    cChannelUberOutlet* outlet = OutletOf(const_cast<cTransformNode*>(bones[i]), kIIDChannelUberOutletQ);
    ASSERT_NE(outlet, nullptr);
    EXPECT_NE(outlet->FindInput(joint), -1);
    EXPECT_TRUE(outlet->HasBaseInput());
  }
  EXPECT_EQ(queue->ActiveProcessorCount(), 3);
  // The goal and pole drivers are the binder's; the outlets were handed to
  // the position joints.
  EXPECT_EQ(binder->GetJointCount(), 2);
  ASSERT_NE(arm->GetPositionOutlet(), nullptr);
  ASSERT_NE(arm->GetPoleOutlet(), nullptr);
  EXPECT_EQ(arm->GetRotationOutlet(), nullptr);
  for (sint32 i = 0; i < 2; ++i) {
    EXPECT_EQ(IKJointAt(arm, i)->GetIKSource(cRotationChannelDriver::kIKSourcePosition), arm->GetPositionOutlet());
    EXPECT_EQ(IKJointAt(arm, i)->GetIKSource(cRotationChannelDriver::kIKSourcePole), arm->GetPoleOutlet());
  }
  EXPECT_EQ(IKJointAt(arm, 2)->GetIKSource(cRotationChannelDriver::kIKSourcePosition), nullptr);

  // Without base weights the joints take no part.
  RunAt(50);
  EXPECT_TRUE(arm->WasPositionSolved());
  ExpectVector(InCharacter(lHand.get()), shoulder + cVector3(0, 0.55f, 0));
  GiveBaseWeights({lArm.get(), lForearm.get(), lHand.get()});
  RunAt(100);
  EXPECT_EQ(arm->GetLastPositionSolveTime(), 100);
  EXPECT_TRUE(arm->WasPositionSolved());
  ExpectVector(arm->GetLastGoal(), goal);
  ExpectVector(InCharacter(lHand.get()), goal);
  // The elbow bends towards the pole.
  const cVector3 axis = (goal - shoulder).Normalized();
  const cVector3 elbow = InCharacter(lForearm.get()) - shoulder;
  const cVector3 toPole = pole - shoulder;
  EXPECT_GT(cVector3::Dot(elbow - axis * cVector3::Dot(elbow, axis), toPole - axis * cVector3::Dot(toPole, axis)),
            0.0f);
}

TEST_F(IKChainControllerTest, AMirroredClipDrivesTheOtherArm) {
  const cVector3 shoulder = InCharacter(lArm.get());
  const cVector3 goal = shoulder + cVector3(0.2f, 0.3f, 0.3f), pole = shoulder + cVector3(0, 0, -1);
  cClip clip = ArmClip(goal, pole);
  auto entry = Play(clip, 0, 1, 0, true);
  EXPECT_EQ(ChainController("l_arm"), nullptr);
  cIKChainController* arm = ChainController("r_arm");
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->GetStartBone(), rArm.get());
  EXPECT_EQ(arm->GetEndBone(), rHand.get());
  EXPECT_EQ(arm->GetChain()->GetHash(kIKSwappedChainNameHash), HashNameNoCase("l_arm"));
  GiveBaseWeights({rArm.get(), rForearm.get(), rHand.get()});
  RunAt(100);
  // Across the character's x.
  ExpectVector(InCharacter(rHand.get()), cVector3(-goal.x, goal.y, goal.z));
}

TEST_F(IKChainControllerTest, OneSolvePerTimeAndShiftedSolveTimes) {
  const cVector3 shoulder = InCharacter(lArm.get());
  cJQRefPtr<CountingStrategy> counting(new CountingStrategy());
  cClip clip = ArmClip(shoulder + cVector3(0.1f, 0.3f, 0.35f), shoulder + cVector3(0, 0, -1), counting.get());
  auto entry = Play(clip);
  cIKChainController* arm = ChainController("l_arm");
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(counting->setUps, 1);
  GiveBaseWeights({lArm.get(), lForearm.get(), lHand.get()});
  // One queue pass: both position joints ask, the strategy runs once.
  clock->Reset(100);
  queue->Update(100, false, true, true, 0);
  EXPECT_EQ(counting->solves, 1);
  EXPECT_TRUE(arm->SolvePositions(100));
  EXPECT_EQ(counting->solves, 1);
  EXPECT_TRUE(arm->SolvePositions(101));
  EXPECT_EQ(counting->solves, 2);
  // Without a rotation outlet the end joint's solve fails (once).
  EXPECT_FALSE(arm->SolveEndOrientation(101));
  EXPECT_EQ(arm->GetLastOrientationSolveTime(), 101);

  arm->ResetSolveTimes();
  EXPECT_EQ(arm->GetLastPositionSolveTime(), kTimeMin);
  EXPECT_TRUE(arm->SolvePositions(200));
  arm->ShiftSolveTimes(5);
  EXPECT_EQ(arm->GetLastPositionSolveTime(), 205);
  EXPECT_EQ(arm->GetLastOrientationSolveTime(), kTimeMin);
  arm->ShiftTime(-5);
  EXPECT_EQ(arm->GetLastPositionSolveTime(), 200);
}

TEST_F(IKChainControllerTest, TwoClipsShareAChainControllerByUseCount) {
  const cVector3 shoulder = InCharacter(lArm.get());
  cClip a = ArmClip(shoulder + cVector3(0.1f, 0.3f, 0.35f), shoulder + cVector3(0, 0, -1));
  cClip b = ArmClip(shoulder + cVector3(0.2f, 0.2f, 0.3f), shoulder + cVector3(0, 0, -1));
  auto first = Play(a);
  auto second = Play(b);
  cJQRefPtr<cIKChainController> arm(ChainController("l_arm"));
  ASSERT_NE(arm, nullptr);
  EXPECT_EQ(arm->GetLayer(), 2);
  cIChoreoController* ik = IKController();
  EXPECT_EQ(ik->ChildCount(), 3);
  // Both binders feed the one position outlet.
  cJQRefPtr<cIChannelUberOutlet> position(arm->GetPositionOutlet());
  EXPECT_EQ(position->InputCount(), 2);

  queue->RemoveAllEntries();
  // The binders went, their drivers left the outlet, and the chain
  // controller, now unused, went after them and gave up its outlets.
  EXPECT_EQ(position->InputCount(), 0);
  EXPECT_EQ(arm->GetLayer(), 0);
  EXPECT_EQ(arm->GetPositionOutlet(), nullptr);
  EXPECT_EQ(arm->GetJointCount(), 0);
  EXPECT_EQ(ik->ChildCount(), 0);
  EXPECT_EQ(queue->ActiveProcessorCount(), 0);
}

TEST_F(IKChainControllerTest, TheSpinesJointsLayThemselvesOverTheClips) {
  cJQRefPtr<cIKStrategyLookAt> lookAt(new cIKStrategyLookAt());
  cClip clip(1000);
  clip.Target("body")->AddIKChain(Chain("back", "spine0", "neck", lookAt.get()).get());
  auto entry = Play(clip);
  cIKChainController* back = ChainController("back");
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->GetJointCount(), 4);
  EXPECT_EQ(back->GetPositionJointCount(), 0);
  const cTransformNode* bones[4] = {spine0.get(), spine1.get(), spine2.get(), neck.get()};
  for (sint32 i = 0; i < 4; ++i) {
    cChannelUberOutlet* outlet = OutletOf(const_cast<cTransformNode*>(bones[i]), kIIDChannelUberOutletQ);
    ASSERT_NE(outlet, nullptr);
    EXPECT_EQ(outlet->FindInput(IKJointAt(back, i)), -1);
    EXPECT_NE(outlet->FindAdditiveInput(IKJointAt(back, i)), -1);
    EXPECT_EQ(IKJointAt(back, i)->GetJointType(), 6);
  }
}

TEST_F(IKChainControllerTest, ChainsWhoseBonesCannotBeWalkedBuildNoJoints) {
  struct Case {
    const char* chain;
    const char* start;
    const char* end;
  };
  // A missing start bone, a missing end bone, and a start bone that is not
  // an ancestor of the end bone (the walk up would never meet it).
  const Case cases[] = {{"a", "nope", "l_hand"}, {"b", "l_arm", "nope"}, {"c", "r_arm", "l_hand"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    cJQRefPtr<CountingStrategy> counting(new CountingStrategy());
    cClip clip(1000);
    clip.Target("body")->AddIKChain(Chain(c.chain, c.start, c.end, counting.get()).get());
    auto entry = Play(clip);
    cIKChainController* made = ChainController(c.chain);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetJointCount(), 0);
    // The strategy is still asked to set up (with no joints).
    EXPECT_EQ(counting->setUps, 1);
    EXPECT_EQ(queue->ActiveProcessorCount(), 0);
    EXPECT_EQ(OutletOf(spine2.get(), kIIDChannelUberOutletQ), nullptr);
    RunAt(100);
    EXPECT_FALSE(made->WasPositionSolved());
    queue->RemoveAllEntries();
  }
}

}  // namespace
}  // namespace animtest
