// The look-at controller on the clip-playing character, with a look bone
// under the head: a look entry aimed at a node makes the look-at node and
// the head and neck chain controllers, and the passes move the look through
// its states. Cases: a goal straight ahead (holding in the first pass, then
// back to rest), a goal 100 degrees aside clamped to 70 with and without
// insisting, two entries in one pass, the turn-speed scale by angle, unset
// speeds, a goal too near, the look_state events, and the debug boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "anim/runtime/LookAtController.h"
#include "anim/tests/clip_play_support.h"
#include "framework/core/JQString.h"
#include "scenegraph/nodes/NodeHelpers.h"

namespace animtest {
namespace {

// A name whose hash is the look bone's (0xD08F50DB).
constexpr const char* kHeadLookBoneName = "look308_8n+z";
constexpr float kDegree = kPi / 180.0f;

// Collects the look states the entry's listener hears.
class StateListener final : public cIEventHandler {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || (iid != 1 && iid != kIIDEventHandler)) return false;
    *out = static_cast<cIEventHandler*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override {
    if (--refs) return refs;
    delete this;
    return 0;
  }
  void HandleEvents(cIJQUnknown*, cIJQUnknown*, uint32, uint32, float32, float32, cIEventKeyList* keys, uint32,
                    uint32) override {
    ASSERT_EQ(keys->GetEventKeyCount(), 1u);
    cJQString value;
    keys->GetEventKey(0)->GetParameter("look_state", value);
    states.push_back(std::atoi(value.Data()));
  }
  uint32 refs = 0;
  std::vector<int> states;
};

class LookAtControllerTest : public ClipPlayTest {
 protected:
  void SetUp() override {
    ClipPlayTest::SetUp();
    lookBone = Bone(kHeadLookBoneName, head.get(), {0, 0.1f, 0});
    queue->RebuildBoneMap(false);
    queue->SetSearchMaskBit(5);
  }
  void TearDown() override {
    queue->Clear(true);
    for (auto& t : targets)
      if (t->GetParent()) t->GetParent()->RemoveChild(t.get());
    ClipPlayTest::TearDown();
  }

  // A target node `distance` away from the head along the direction of
  // (yaw, pitch) in the look frame (z ahead, y up; the character's bones
  // carry no rotation, so that frame is the character's).
  cTransformNode* Target(float yawDegrees, float pitchDegrees = 0, float distance = 2) {
    const float yaw = yawDegrees * kDegree, pitch = pitchDegrees * kDegree;
    const cVector3 at = HeadPosition() + cVector3(std::sin(yaw) * std::cos(pitch), std::sin(pitch),
                                                  std::cos(yaw) * std::cos(pitch)) * distance;
    targets.push_back(Bone("target", character.get(), at));
    return targets.back().get();
  }
  cVector3 HeadPosition() {
    cRigidTransform t;
    GetRelativeTransform(t, head.get(), character.get());
    return t.mvTranslation;
  }
  cJQRefPtr<cIChoreoEntry> Look(cTransformNode* target, sint32 start = 0, float speed = 3.0f,
                                bool insist = false, StateListener* listener = nullptr) {
    cJQRefPtr<cIChoreoEntry> entry;
    entry.Attach(static_cast<cIChoreoEntry*>(AnimCreateObject(kClsidChoreoLookAtEntry, kIIDChoreoEntry)));
    cJQRefPtr<cIChoreoClipEntry> clip;
    clip.Attach(JQQuery<cIChoreoClipEntry>(entry.get(), kIIDChoreoClipEntry));
    clip->AddTarget(target, nullptr);
    cIChoreoLookAtEntry* look = LookOf(entry.get());
    if (speed > 0) {
      look->SetTurnSpeed(speed);
      look->SetReturnSpeed(speed);
    }
    look->SetInsist(insist);
    entry->SetStartTime(start);
    if (listener) entry->SetLinkedObject(listener);
    queue->AddEntry(entry.get());
    return entry;
  }
  static cIChoreoLookAtEntry* LookOf(cIChoreoEntry* entry) {
    cIChoreoLookAtEntry* look = JQQuery<cIChoreoLookAtEntry>(entry, kIIDChoreoLookAtEntry);
    if (look) look->Release();
    return look;
  }
  cLookAtController* LookAt() {
    return dynamic_cast<cLookAtController*>(GetLookAtControllerOf(queue.get()));
  }
  // The look states of the entry over passes every 50 ms up to `until`.
  std::vector<sint32> Run(cIChoreoEntry* entry, sint32 from, sint32 until) {
    std::vector<sint32> seen;
    for (sint32 t = from; t <= until; t += 50) {
      RunAt(t);
      const sint32 s = LookOf(entry)->GetLookState();
      if (seen.empty() || seen.back() != s) seen.push_back(s);
    }
    return seen;
  }

  cJQRefPtr<cTransformNode> lookBone;
  std::vector<cJQRefPtr<cTransformNode>> targets;
};

TEST_F(LookAtControllerTest, ALookEntryBindsTheHeadAndNeckChains) {
  auto entry = Look(Target(0));
  cLookAtController* look = LookAt();
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(look->GetLayer(), 1);
  // Its drivers: the neck rotation, the head goal and the head pole.
  ASSERT_EQ(look->GetJointCount(), 3);
  EXPECT_NE(look->GetJoint(0)->AsRotationDriver(), nullptr);
  EXPECT_NE(look->GetJoint(1)->AsTranslationDriver(), nullptr);
  EXPECT_NE(look->GetJoint(2)->AsTranslationDriver(), nullptr);
  cIChoreoController* ik = nullptr;
  for (sint32 i = 0; i < queue->ControllerCount(); ++i)
    if (queue->GetController(i)->GetPriority() == 3) ik = queue->GetController(i);
  ASSERT_NE(ik, nullptr);
  cIKChainController* headChain = nullptr;
  cIKChainController* neckChain = nullptr;
  for (sint32 i = 0; i < ik->ChildCount(); ++i) {
    cIKChainController* c = AsIKChainController(ik->GetChild(i));
    if (!c || !c->GetChain()) continue;
    if (c->GetChain()->GetHash(kIKChainNameHash) == kChainHashLookAtHead) headChain = c;
    if (c->GetChain()->GetHash(kIKChainNameHash) == kChainHashLookAtNeck) neckChain = c;
  }
  ASSERT_NE(headChain, nullptr);
  ASSERT_NE(neckChain, nullptr);
  EXPECT_EQ(headChain->GetJointCount(), 2);
  EXPECT_EQ(headChain->GetStartBone(), head.get());
  EXPECT_EQ(headChain->GetEndBone(), lookBone.get());
  EXPECT_EQ(neckChain->GetJointCount(), 4);
  EXPECT_EQ(neckChain->GetStartBone(), spine0.get());
  EXPECT_EQ(neckChain->GetLayer(), 1);
  EXPECT_EQ(headChain->GetPositionOutlet()->FindInput(look->GetJoint(1)), 0);
  EXPECT_EQ(headChain->GetPoleOutlet()->FindInput(look->GetJoint(2)), 0);
  EXPECT_EQ(neckChain->GetRotationOutlet()->FindInput(look->GetJoint(0)), 0);

  // A pass: the head chain reads the goal and pole the look-at wrote.
  RunAt(0);
  EXPECT_TRUE(headChain->SolvePositions(1));
  ExpectVector(headChain->GetLastGoal(), look->GetGoalPoint());
  ExpectVector(headChain->GetLastPole(), look->GetPolePoint());
  ExpectVector(look->GetGoalPoint(), HeadPosition() + cVector3(0, 0, 2));
  ExpectVector(look->GetPolePoint(), HeadPosition() + cVector3(0, 1, 0));
}

// Straight ahead at rest: no turn, holding in the first pass; the hold time
// over, back to rest and done.
TEST_F(LookAtControllerTest, AGoalStraightAheadHoldsAtOnce) {
  cJQRefPtr<StateListener> listener(new StateListener());
  auto entry = Look(Target(0), 0, 3.0f, false, listener.get());
  RunAt(0);
  EXPECT_EQ(LookOf(entry.get())->GetLookState(), kLookStateHolding);
  EXPECT_EQ(LookAt()->GetLookState(), kLookStateHolding);
  EXPECT_EQ(LookAt()->GetActiveEntry(), entry.get());
  const auto later = Run(entry.get(), 50, 1500);
  EXPECT_EQ(later.back(), kLookStateDone);
  EXPECT_EQ(listener->states, (std::vector<int>{9901, 9902, 9903, 9905}));
  EXPECT_TRUE(entry->IsFinished());
}

// Insisting, the head holds at the limit; otherwise it gives up there and
// turns back, and the entry is done when its fading weight runs out.
TEST_F(LookAtControllerTest, AGoalFarAsideIsClampedTo70Degrees) {
  for (bool insist : {false, true}) {
    SCOPED_TRACE(insist ? "insisting" : "not insisting");
    queue->RemoveAllEntries();
    cJQRefPtr<StateListener> listener(new StateListener());
    auto entry = Look(Target(100), 0, 3.0f, insist, listener.get());
    float mostYaw = 0;
    for (sint32 t = 0; t <= 3000 && LookAt(); t += 50) {
      RunAt(t);
      if (LookAt()) mostYaw = std::max(mostYaw, LookAt()->GetCurrentAngles().y);
      if (LookOf(entry.get())->GetLookState() == kLookStateHolding) break;
    }
    EXPECT_LE(mostYaw, 70 * kDegree + 1e-5f);
    if (insist) {
      EXPECT_NEAR(LookAt()->GetCurrentAngles().y, 70 * kDegree, 1e-5f);
      EXPECT_EQ(listener->states, (std::vector<int>{9901, 9902}));
    } else {
      EXPECT_GT(mostYaw, 60 * kDegree);
      EXPECT_EQ(listener->states, (std::vector<int>{9901, 9904, 9906}));
      EXPECT_TRUE(entry->IsFinished());
    }
  }
}

TEST_F(LookAtControllerTest, OfTwoEntriesInOnePassTheLaterStartWins) {
  auto first = Look(Target(20), 0);
  auto second = Look(Target(-20), 10);
  RunAt(20);
  EXPECT_EQ(LookAt()->GetActiveEntry(), second.get());
  EXPECT_EQ(LookOf(second.get())->GetLookState(), kLookStateTurning);
  EXPECT_EQ(LookOf(first.get())->GetLookState(), kLookStateDropped);
  EXPECT_TRUE(first->IsFinished());
}

TEST_F(LookAtControllerTest, TheTurnSpeedScalesWithTheAngle) {
  struct Case {
    float yaw, scale;
  };
  const Case cases[] = {{5, 0.3f}, {9, 0.3f}, {15, 0.5f}, {30, 1.0f}, {45, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaw);
    queue->RemoveAllEntries();
    auto entry = Look(Target(c.yaw));
    RunAt(0);
    EXPECT_NEAR(LookAt()->GetTurnSpeedScale(), c.scale, 1e-4f);
  }
}

// The entry's speeds hold the unset pattern, or are 0: the look turns at
// the near speed and nothing that is not a number reaches the drivers.
TEST_F(LookAtControllerTest, UnsetSpeedsTurnAtTheNearSpeed) {
  for (bool zero : {false, true}) {
    SCOPED_TRACE(zero ? "zero" : "unset");
    queue->RemoveAllEntries();
    auto entry = Look(Target(40, 10), 0, 0.0f);
    if (zero) {
      LookOf(entry.get())->SetTurnSpeed(0.0f);
      LookOf(entry.get())->SetReturnSpeed(0.0f);
    } else {
      EXPECT_TRUE(std::isnan(LookOf(entry.get())->GetTurnSpeed()));
    }
    for (sint32 t = 0; t <= 400; t += 50) RunAt(t);
    cLookAtController* look = LookAt();
    ASSERT_NE(look, nullptr);
    const cVector3 a = look->GetCurrentAngles();
    EXPECT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z));
    EXPECT_GT(std::fabs(a.y), 0.1f);
    for (const cVector3& p : {look->GetGoalPoint(), look->GetPolePoint()})
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    const cQuaternion neck = look->GetJoint(0)->AsRotationDriver()->GetStoredRotation();
    EXPECT_TRUE(std::isfinite(neck.y) && std::isfinite(neck.w));
    EXPECT_TRUE(std::isfinite(look->GetLookEndTime()));
    // The stored bits stay.
    EXPECT_EQ(std::isnan(LookOf(entry.get())->GetTurnSpeed()), !zero);
  }
}

// With body turning, the body follows a goal beyond 10 degrees by the angle
// beyond them (up to 90), and stays for one within them.
TEST_F(LookAtControllerTest, TheBodyYawFollowsBeyondItsDeadZone) {
  struct Case {
    float yaw, body;
  };
  const Case cases[] = {{5, 0}, {-5, 0}, {40, 30}, {-40, -30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaw);
    queue->RemoveAllEntries();
    auto entry = Look(Target(c.yaw), 0, 3.0f, true);
    LookOf(entry.get())->SetBodyTurn(true);
    LookOf(entry.get())->SetHoldTime(kTimeMin);
    for (sint32 t = 0; t <= 3000; t += 50) RunAt(t);
    EXPECT_NEAR(LookAt()->GetBodyYaw(), c.body * kDegree, 1e-4f);
    // The neck takes half of it.
    const cQuaternion neck = LookAt()->GetJoint(0)->AsRotationDriver()->GetStoredRotation();
    EXPECT_NEAR(neck.y, std::sin(c.body * kDegree * 0.5f), 1e-4f);
  }
}

// Already at rest, giving up takes no time.
TEST_F(LookAtControllerTest, AGoalTooNearGivesUp) {
  cJQRefPtr<StateListener> listener(new StateListener());
  auto entry = Look(Target(0, 0, 0.2f), 0, 3.0f, false, listener.get());
  RunAt(0);
  EXPECT_EQ(listener->states, (std::vector<int>{9901, 9904, 9906}));
  EXPECT_NEAR(LookOf(entry.get())->GetReturnSpeed(), kLookNearSpeed, 1e-5f);
}

TEST_F(LookAtControllerTest, ATargetThatGoesTakesItsEntryAlong) {
  auto entry = Look(Target(10));
  RunAt(0);
  cJQRefPtr<cLookAtController> look(LookAt());
  ASSERT_NE(look, nullptr);
  EXPECT_EQ(look->LookEntryCount(), 1);
  cJQRefPtr<cIChoreoClipEntry> clip;
  clip.Attach(JQQuery<cIChoreoClipEntry>(entry.get(), kIIDChoreoClipEntry));
  clip->RemoveTargetAt(0);
  RunAt(50);
  EXPECT_EQ(look->LookEntryCount(), 0);
  EXPECT_EQ(look->GetActiveEntry(), nullptr);
  EXPECT_EQ(look->GetLookState(), kLookStateIdle);
  EXPECT_EQ(LookOf(entry.get())->GetLookState(), kLookStateDropped);
  // The entry finished and left the queue, and the look-at node with it.
  EXPECT_EQ(queue->EntryCount(), 0);
  EXPECT_EQ(LookAt(), nullptr);
}

// The same elapsed time cut into passes of any length brings the look to
// the same place: a long pass turns at the full speed after its ramp, and
// the time left in a pass after the hold runs out goes to the return. The
// ends are compared on the goal and at rest; in mid-turn the speed profile
// is taken once per pass, so positions there differ with the pass length.
TEST_F(LookAtControllerTest, TheLookReachesTheSameStateHoweverItsTimeIsCut) {
  struct sPattern {
    const char* name;
    std::vector<sint32> steps;  // repeated up to the end time
  };
  std::mt19937 random(7);
  std::vector<sint32> uneven;
  for (int i = 0; i < 400; ++i) uneven.push_back(sint32(random() % 120));
  const sPattern patterns[] = {{"1 ms", {1}},   {"4 ms", {4}},        {"16 ms", {16}},        {"33 ms", {33}},
                               {"100 ms", {100}}, {"uneven", uneven}, {"0 and 16 ms", {0, 16}}, {"one step", {1 << 30}}};
  struct sEnd {
    sint32 state;
    float yaw;
  };
  for (sint32 until : {300, 1100, 10000}) {
    for (float aside : {0.0f, 40.0f}) {
      std::vector<std::pair<std::string, sEnd>> ends;
      for (const sPattern& pattern : patterns) {
        queue->RemoveAllEntries();
        auto entry = Look(Target(aside), 0, 3.0f, true);
        LookOf(entry.get())->SetHoldTime(400);
        RunAt(0);
        size_t i = 0;
        for (sint32 t = 0; t < until;) {
          const sint32 step = pattern.steps[i++ % pattern.steps.size()];
          t = sint32(std::min<sint64>(until, sint64(t) + step));
          RunAt(t);
        }
        cLookAtController* look = LookAt();
        ends.push_back({pattern.name, {LookOf(entry.get())->GetLookState(), look ? look->GetCurrentAngles().y : 0.0f}});
      }
      for (const auto& [name, end] : ends) {
        SCOPED_TRACE(testing::Message() << "until " << until << ", " << aside << " degrees aside, " << name);
        EXPECT_EQ(end.state, ends[0].second.state);
        EXPECT_NEAR(end.yaw, ends[0].second.yaw, 0.5f * kDegree);
      }
    }
  }
}

// A target whose position is not a number, or infinite, for one pass (a
// broken pose of the object looked at) holds the look where it was: nothing
// of it reaches the state that carries over, so the head and the body turn
// on to the goal as they would have, and every output stays finite.
TEST_F(LookAtControllerTest, ATargetBrokenForOnePassLeavesNoTrace) {
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    for (bool body : {false, true}) {
      SCOPED_TRACE(testing::Message() << "target x " << bad << (body ? ", body turning" : ""));
      queue->RemoveAllEntries();
      cTransformNode* target = Target(40);
      const cVector3 good = target->GetLocal().mvTranslation;
      auto entry = Look(target, 0, 3.0f, true);
      LookOf(entry.get())->SetBodyTurn(body);
      LookOf(entry.get())->SetHoldTime(kTimeMin);
      cVector3 before;
      for (sint32 t = 0; t <= 3000; t += 50) {
        cLookAtController* look = LookAt();
        ASSERT_NE(look, nullptr);
        target->SetTranslation(good);
        if (t == 150) {
          before = look->GetCurrentAngles();
          target->SetTranslation(cVector3(bad, good.y, good.z));
        }
        RunAt(t);
        const cVector3 a = look->GetCurrentAngles();
        ASSERT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z)) << t;
        ASSERT_TRUE(std::isfinite(look->GetBodyYaw())) << t;
        if (t == 150) ExpectVector(a, before);
        for (const cVector3& p : {look->GetGoalPoint(), look->GetPolePoint()})
          ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << t;
        const cQuaternion neck = look->GetJoint(0)->AsRotationDriver()->GetStoredRotation();
        ASSERT_TRUE(std::isfinite(neck.y) && std::isfinite(neck.w)) << t;
      }
      // On the goal: the body takes the angle beyond its dead zone, the head
      // the rest.
      EXPECT_EQ(LookOf(entry.get())->GetLookState(), kLookStateHolding);
      EXPECT_NEAR(LookAt()->GetBodyYaw(), body ? 30 * kDegree : 0.0f, 1e-4f);
      EXPECT_GT(LookAt()->GetCurrentAngles().y, 5 * kDegree);
    }
}

// A target so far off that the square of its distance overflows is looked
// at by its direction, as one far off but within range is: the pitch is
// kept and the goal point handed to the head chain stays finite.
TEST_F(LookAtControllerTest, AFarTargetIsLookedAtByItsDirection) {
  cVector3 near;
  for (float far : {1e6f, 1e20f, 1e30f}) {
    SCOPED_TRACE(far);
    queue->RemoveAllEntries();
    auto entry = Look(Target(30, 10, far), 0, 3.0f, true);
    LookOf(entry.get())->SetHoldTime(kTimeMin);
    for (sint32 t = 0; t <= 2000; t += 50) RunAt(t);
    const cVector3 a = LookAt()->GetCurrentAngles();
    if (far == 1e6f) near = a;
    ExpectVector(a, near);
    EXPECT_NEAR(a.x, -10 * kDegree, 1e-4f);
    const cVector3 g = LookAt()->GetGoalPoint() - HeadPosition();
    ASSERT_TRUE(std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.z));
    const cVector3 toTarget = targets.back()->GetLocal().mvTranslation - HeadPosition();
    EXPECT_NEAR(g.y / g.z, toTarget.y / toTarget.z, 1e-4f);
    EXPECT_NEAR(g.x / g.z, toTarget.x / toTarget.z, 1e-4f);
  }
}

// ---------------------------------------------------------------- debug boxes

class LookAtBoxTest : public LookAtControllerTest {
 protected:
  void SetUp() override {
    LookAtControllerTest::SetUp();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    SGShapesProvideLODSwitch(0);
    list = new cDisplayList();
    SGShapesProvideDisplayList(list.get());
    MaterialManagerInstance().SetParser(&parser);
    if (!MaterialManagerInstance().IsStarted()) MaterialManagerInstance().Start();
  }
  void TearDown() override {
    queue->Clear(true);
    SGShapesProvideDisplayList(nullptr);
    list.Clear();
    SGShapesProvideLODSwitch(-1);
    MaterialManagerInstance().SetParser(nullptr);
    LookAtControllerTest::TearDown();
  }
  nodetest::ProvidedFakes fakes;
  nodetest::FakeMaterialParser parser;
  cJQRefPtr<cDisplayList> list;
};

TEST_F(LookAtBoxTest, TheBoxesFollowTheGoalAndPolePoints) {
  auto entry = Look(Target(30, 10));
  LookOf(entry.get())->SetDebugBoxes(true);
  RunAt(0);
  cLookAtController* look = LookAt();
  ASSERT_NE(look, nullptr);
  const char* materials[2] = {kLookBoxMaterial1, kLookBoxMaterial2};
  for (int i = 0; i < 2; ++i) {
    cShapeRefNode* box = look->GetDebugBox(i);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetParent(), character.get());
    EXPECT_TRUE(box->IsMaskBitSet(5));
    ASSERT_EQ(box->GetShapeCount(), 1u);
    EXPECT_STRCASEEQ(box->GetShape(0)->GetMaterialBindingName("subset0"), materials[i]);
  }
  for (sint32 t = 50; t <= 200; t += 50) {
    RunAt(t);
    ExpectVector(look->GetDebugBox(0)->GetLocal().mvTranslation, look->GetGoalPoint());
    ExpectVector(look->GetDebugBox(1)->GetLocal().mvTranslation, look->GetPolePoint());
  }
  cJQRefPtr<cShapeRefNode> box1(look->GetDebugBox(0)), box2(look->GetDebugBox(1));
  LookOf(entry.get())->SetDebugBoxes(false);
  RunAt(250);
  EXPECT_EQ(look->GetDebugBox(0), nullptr);
  EXPECT_EQ(look->GetDebugBox(1), nullptr);
  EXPECT_EQ(box1->GetParent(), nullptr);
  EXPECT_EQ(box2->GetParent(), nullptr);
}

}  // namespace
}  // namespace animtest
