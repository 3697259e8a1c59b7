// The look-at controller stepped over time against a double-precision model
// of its turn: a goal to the side of a head at rest is turned to with an
// accelerating, cruising and braking speed, held, and turned back from, and
// every pass's head yaw, look state and output points are compared with the
// model's. Then the goals where the arithmetic degenerates (straight above
// and below, behind, at the eye), targets switched in mid-turn, speeds of 0
// and huge, and pass lengths of 0, 1 ms, a billion ms and backwards: the
// look stays finite, within its limits and never turns past its goal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "anim/runtime/LookAtController.h"
#include "anim/tests/clip_play_support.h"
#include "scenegraph/nodes/NodeHelpers.h"

namespace animtest {
namespace {

// A name whose hash is the look bone's (0xD08F50DB).
constexpr const char* kModelLookBoneName = "look308_8n+z";
constexpr double kModelDegree = 3.14159265358979323846 / 180.0;
constexpr double kModelResolution = 5e-4;

// ---------------------------------------------------------------- the model

// One look at a goal `goalYaw` radians aside (no pitch) from a head at rest,
// in double precision: turning (9901), holding (9902), returning (9903) and
// done (9905). Rotations about one axis make the angle between forward axes
// the difference of the yaws and a slerp a straight move in yaw.
struct sLookModel {
  double turnSpeed, returnSpeed;  // radians per second
  double goal;                    // clamped goal yaw
  bool clamped = false, insist = false;
  double hold;                    // ms
  int state = 9901;
  double yaw = 0;
  double startYaw = 0;            // where the running turn or return began
  bool rampPending = true;
  double W = 0, U = 0, rampTime = 25, rampDistance = 0;
  double turnScale = 1, returnScale = 1;
  bool envelope = false;
  double envelopeEnd = 0;

  sLookModel(double goalYaw, double turn, double back, double holdMs, bool insisting)
      : turnSpeed(turn), returnSpeed(back), insist(insisting), hold(holdMs) {
    const double limit = 1.22173;
    goal = std::clamp(goalYaw, -limit, limit);
    clamped = goal != goalYaw;
  }

  // The mean speed over `ms` of a motion at full speed `full` that has
  // covered `covered` and has `remaining` to go, with its ramp and a braking
  // zone of `zone`.
  double Mean(double full, double covered, double remaining, double zone, double ms) const {
    const double a = full / rampTime * 0.7;
    if (covered < rampDistance) {
      const double r = covered / rampDistance;
      const double v0 = full * (r + 0.3 - 0.3 * r);
      const double accelerating = std::min(ms, (1 - r) * rampTime);
      const double v1 = std::min(full, v0 + a * accelerating);
      if (ms <= accelerating) return 0.5 * (v0 + v1);
      return (0.5 * (v0 + v1) * accelerating + full * (ms - accelerating)) / ms;
    }
    if (remaining > zone) return full;
    const double f = std::min(remaining / zone, 1.0);
    return std::max((f + 0.3 - 0.3 * f) * full - ms * a, 0.3 * full);
  }

  void Ramp(double angle, double speed) {
    rampTime = std::clamp(angle * 0.25 / (speed * 0.001), 25.0, 300.0);
    rampDistance = speed * rampTime * 0.001 * 0.5;
  }

  // One pass of `elapsed` ms, `since` ms after the entry started.
  void Pass(double elapsed, double since) {
    double left = elapsed;
    for (int guard = 0; guard < 8; ++guard) {
      if (state == 9901 || state == 9902) {
        W = turnSpeed * turnScale;
        const double L = std::fabs(goal - yaw), M = std::fabs(goal);
        if (rampPending) {
          rampPending = false;
          turnScale = std::clamp(M / (30 * kModelDegree), 0.3, 1.0);
          W = turnSpeed * turnScale;
          Ramp(M, W);
        }
        const double mean = state == 9902 ? W : Mean(W, std::fabs(M - L), L, rampDistance * 0.5, left);
        const double step = mean * left * 0.001;
        // Within the angle that single precision resolves between two
        // forward axes (acos of a cosine a rounding from 1) the goal counts
        // as reached.
        if (step < L && (step == 0 || L > kModelResolution)) {
          yaw += (goal - yaw) * step / L;
          return;
        }
        yaw = goal;
        const bool giveUp = clamped && !insist;
        if (state == 9901) {
          left -= L / (mean * 0.001);
          Enter(giveUp ? 9904 : 9902);
          if (left > 0) continue;
          return;
        }
        // The hold time is kept in whole ms.
        const double before = hold;
        hold = std::trunc(std::max(0.0, hold - left));
        if (hold < 1) {
          left -= std::clamp(before, 0.0, left);
          Enter(giveUp ? 9904 : 9903);
          if (left > 0) continue;
        }
        return;
      }
      if (state == 9903 || state == 9904) {
        const double J = std::fabs(startYaw);  // the angle the return covers
        if (rampPending) {
          rampPending = false;
          returnScale = std::clamp(J / (30 * kModelDegree), 0.3, 1.0);
          U = returnSpeed * returnScale;
          Ramp(J, U);
        }
        U = returnSpeed * returnScale;
        if (!envelope) {
          envelope = true;
          envelopeEnd = J / U * 1000 + since;
        }
        const double L = std::fabs(yaw);
        const double mean = Mean(U, std::fabs(std::fabs(startYaw) - L), L, rampDistance * 3, left);
        const double step = mean * left * 0.001;
        if (step >= L || (step > 0 && L <= kModelResolution) || since >= envelopeEnd) {
          yaw = 0;
          left -= std::min(left, L / (mean * 0.001));
          Enter(state + 2);
          continue;
        }
        yaw -= yaw * step / L;
        return;
      }
      return;
    }
  }
  void Enter(int s) {
    if (s == 9903 || s == 9904) {
      returnScale = 1;
      startYaw = yaw;
      rampPending = true;
    }
    state = s;
  }
};

// ---------------------------------------------------------------- the fixture

class LookAtModelTest : public ClipPlayTest {
 protected:
  void SetUp() override {
    ClipPlayTest::SetUp();
    lookBone = Bone(kModelLookBoneName, head.get(), {0, 0.1f, 0});
    queue->RebuildBoneMap(false);
  }
  void TearDown() override {
    queue->Clear(true);
    for (auto& t : targets)
      if (t->GetParent()) t->GetParent()->RemoveChild(t.get());
    ClipPlayTest::TearDown();
  }
  cVector3 HeadAt() {
    cRigidTransform t;
    GetRelativeTransform(t, head.get(), character.get());
    return t.mvTranslation;
  }
  // A target `distance` from the head in the direction (yaw, pitch) of the
  // look frame (z ahead, y up: the character's frame, its bones unturned).
  cVector3 Toward(double yawDegrees, double pitchDegrees, double distance) {
    const double yaw = yawDegrees * kModelDegree, pitch = pitchDegrees * kModelDegree;
    return HeadAt() + cVector3(float(std::sin(yaw) * std::cos(pitch)), float(std::sin(pitch)),
                               float(std::cos(yaw) * std::cos(pitch))) *
                          float(distance);
  }
  cTransformNode* TargetAt(const cVector3& at) {
    targets.push_back(Bone("target", character.get(), at));
    return targets.back().get();
  }
  cJQRefPtr<cIChoreoEntry> LookAtNode(cTransformNode* target, sint32 start, float turn, float back) {
    cJQRefPtr<cIChoreoEntry> entry;
    entry.Attach(static_cast<cIChoreoEntry*>(AnimCreateObject(kClsidChoreoLookAtEntry, kIIDChoreoEntry)));
    cJQRefPtr<cIChoreoClipEntry> clip;
    clip.Attach(JQQuery<cIChoreoClipEntry>(entry.get(), kIIDChoreoClipEntry));
    clip->AddTarget(target, nullptr);
    cIChoreoLookAtEntry* look = Face(entry.get());
    look->SetTurnSpeed(turn);
    look->SetReturnSpeed(back);
    entry->SetStartTime(start);
    queue->AddEntry(entry.get());
    return entry;
  }
  static cIChoreoLookAtEntry* Face(cIChoreoEntry* entry) {
    cIChoreoLookAtEntry* look = JQQuery<cIChoreoLookAtEntry>(entry, kIIDChoreoLookAtEntry);
    if (look) look->Release();
    return look;
  }
  cLookAtController* Node() { return dynamic_cast<cLookAtController*>(GetLookAtControllerOf(queue.get())); }

  // Every output of the look is a number, the angles are inside the limits
  // (with a little room for rounding) and the neck rotation is a unit one.
  void ExpectSane(cLookAtController* look, const char* where) {
    SCOPED_TRACE(where);
    const cVector3 a = look->GetCurrentAngles();
    ASSERT_TRUE(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z));
    EXPECT_GE(a.x, -0.890118f - 1e-4f);
    EXPECT_LE(a.x, 0.628319f + 1e-4f);
    EXPECT_LE(std::fabs(a.y), 1.22173f + 1e-4f);
    EXPECT_LE(std::fabs(a.z), 0.698132f + 1e-4f);
    for (const cVector3& p : {look->GetGoalPoint(), look->GetPolePoint()})
      ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    ASSERT_TRUE(std::isfinite(look->GetBodyYaw()));
    const cQuaternion neck = look->GetJoint(0)->AsRotationDriver()->GetStoredRotation();
    ASSERT_TRUE(std::isfinite(neck.y) && std::isfinite(neck.w));
    EXPECT_NEAR(neck.y * neck.y + neck.w * neck.w, 1.0f, 1e-4f);
  }

  cJQRefPtr<cTransformNode> lookBone;
  std::vector<cJQRefPtr<cTransformNode>> targets;
};

// ---------------------------------------------------------------- stepped against the model

// Every pass of a whole look (turn, hold, return) against the model: yaw,
// state and the goal point handed to the head chain.
TEST_F(LookAtModelTest, EveryPassFollowsTheModel) {
  struct sCase {
    double yaw, turn, back, hold;
    std::vector<sint32> steps;  // pass lengths, repeated
    bool insist;
  };
  std::mt19937 random(11);
  std::vector<sint32> uneven;
  for (int i = 0; i < 64; ++i) uneven.push_back(sint32(random() % 90));
  const sCase cases[] = {
      {40, 3, 3, 400, {16}, false},    {-25, 2, 5, 200, {33}, false},  {12, 4, 1.5, 0, {10}, false},
      {60, 6, 2, 300, uneven, false},  {5, 3, 3, 100, {4}, false},     {-65, 1, 1, 250, {50, 0, 7}, false},
      {90, 3, 3, 300, {20}, true},     {35, 30, 30, 100, {16}, false}, {50, 3, 3, 150, {250}, false},
      {5, 3, 3, 100, {1}, false},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.yaw << " degrees, speeds " << c.turn << "/" << c.back);
    queue->RemoveAllEntries();
    const double distance = 2.0;
    auto entry = LookAtNode(TargetAt(Toward(c.yaw, 0, distance)), 0, float(c.turn), float(c.back));
    Face(entry.get())->SetHoldTime(sint32(c.hold));
    Face(entry.get())->SetInsist(c.insist);
    sLookModel model(c.yaw * kModelDegree, c.turn, c.back, c.hold, c.insist);
    RunAt(0);
    sint32 t = 0, last = 0;
    size_t i = 0;
    while (model.state < 9905 && t < 20000) {
      t += c.steps[i++ % c.steps.size()];
      RunAt(t);
      // The queue is run twice in each update of the manager (its second
      // run, for queues with outlets to apply, passes no time).
      model.Pass(t - last, t);
      model.Pass(0, t);
      last = t;
      SCOPED_TRACE(testing::Message() << "at " << t << " ms");
      ASSERT_EQ(Face(entry.get())->GetLookState(), model.state);
      // Done, the entry leaves and the look-at node with it.
      cLookAtController* look = Node();
      if (model.state >= 9905) break;
      ASSERT_NE(look, nullptr);
      ASSERT_NEAR(look->GetCurrentAngles().y, model.yaw, 1e-3);
      EXPECT_NEAR(look->GetCurrentAngles().x, 0.0f, 1e-5f);
      const cVector3 ahead = look->GetGoalPoint() - HeadAt();
      EXPECT_NEAR(ahead.x, distance * std::sin(model.yaw), 4e-3);
      EXPECT_NEAR(ahead.z, distance * std::cos(model.yaw), 4e-3);
      ExpectVector(look->GetPolePoint(), HeadAt() + cVector3(0, 1, 0));
    }
    EXPECT_GE(model.state, 9905);
    EXPECT_EQ(Face(entry.get())->GetLookState(), model.state);
  }
}

// A look given up in mid-turn (its target came too near the face) turns the
// head back to rest over time, at the near speed, from where it stood; a
// goal straight ahead says nothing about how far the head has to come back.
TEST_F(LookAtModelTest, GivingUpInMidTurnTurnsTheHeadBack) {
  for (double towards : {0.0, 10.0, 50.0}) {
    SCOPED_TRACE(testing::Message() << "near target " << towards << " degrees aside");
    queue->RemoveAllEntries();
    cTransformNode* target = TargetAt(Toward(60, 0, 2));
    auto entry = LookAtNode(target, 0, 3, 3);
    sint32 t = 0;
    for (RunAt(t); t <= 2000 && Face(entry.get())->GetLookState() == kLookStateTurning; RunAt(t += 16))
      if (Node()->GetCurrentAngles().y > 45 * kModelDegree) break;
    ASSERT_EQ(Face(entry.get())->GetLookState(), kLookStateTurning);
    const double from = Node()->GetCurrentAngles().y;
    target->SetTranslation(Toward(towards, 0, 0.2));
    double previous = from;
    int passes = 0;
    while (Node() && Face(entry.get())->GetLookState() < kLookStateDone && t < 5000) {
      t += 16;
      RunAt(t);
      if (!Node()) break;
      const double yaw = Node()->GetCurrentAngles().y;
      // Never more than the near speed allows in one pass.
      EXPECT_LE(previous - yaw, 3.49066 * 0.016 + 1e-3) << t;
      EXPECT_LE(yaw, previous + 1e-5) << t;
      previous = yaw;
      ++passes;
    }
    // 45 degrees and more at 200 degrees a second take some passes.
    EXPECT_GE(passes, int(from / (3.49066 * 0.016)));
  }
}

// A look restarted in its return (as a saved look is brought back) turns
// back from the angles it is given, over time, like any other return.
TEST_F(LookAtModelTest, ARestartedReturnTurnsBackFromItsAngles) {
  auto entry = LookAtNode(TargetAt(Toward(40, 0, 2)), 0, 3, 3);
  cLookAtController* look = Node();
  ASSERT_NE(look, nullptr);
  look->RestartLook(entry.get(), cVector3(0, 0.6f, 0), kLookStateReturning, kTimeMin, 0.0f);
  float previous = 0.6f;
  int passes = 0;
  for (sint32 t = 0; t <= 2000 && Node() && Face(entry.get())->GetLookState() == kLookStateReturning; t += 16) {
    RunAt(t);
    if (!Node()) break;
    const float yaw = Node()->GetCurrentAngles().y;
    EXPECT_LE(previous - yaw, 3.0f * 0.016f + 1e-3f) << t;
    previous = yaw;
    ++passes;
  }
  EXPECT_EQ(Face(entry.get())->GetLookState(), kLookStateDone);
  EXPECT_GE(passes, int(0.6 / (3 * 0.016)));
}

// ---------------------------------------------------------------- degenerate goals and times

// Goals where the angles or lengths degenerate: straight above and below
// (the pitch is clamped, the yaw of a vertical direction is 0), behind
// (clamped to the yaw limit), at the eye and a hair from it (too near),
// and on the look bone's own axis. Insisting or not, every pass stays
// finite and inside the limits, and the look ends or holds.
TEST_F(LookAtModelTest, DegenerateGoalsStayFiniteAndInsideTheLimits) {
  struct sGoal {
    const char* name;
    cVector3 offset;  // from the head
    bool givesUp;     // without insisting
  };
  const sGoal goals[] = {
      {"above", {0, 2, 0}, true},          {"below", {0, -2, 0}, true},       {"behind", {0, 0, -2}, true},
      {"behind, a hair aside", {1e-7f, 0, -2}, true}, {"at the eye", {0, 0, 0}, true},
      {"a hair from the eye", {1e-30f, 0, 1e-30f}, true}, {"ahead", {0, 0, 2}, false},
      {"far above and ahead", {0, 1e25f, 1e-20f}, true},
  };
  for (const sGoal& g : goals)
    for (int mode = 0; mode < 3; ++mode) {
      const bool insist = mode > 0, body = mode == 2;
      SCOPED_TRACE(testing::Message() << g.name << (insist ? ", insisting" : "") << (body ? ", body turning" : ""));
      queue->RemoveAllEntries();
      auto entry = LookAtNode(TargetAt(HeadAt() + g.offset), 0, 3, 3);
      Face(entry.get())->SetInsist(insist);
      Face(entry.get())->SetBodyTurn(body);
      Face(entry.get())->SetHoldTime(kTimeMin);
      std::vector<sint32> seen;
      // The body yaw goes one way: it never turns back and forth.
      float bodyBefore = 0, bodyStep = 0;
      for (sint32 t = 0; t <= 3000 && Node(); t += 25) {
        RunAt(t);
        const sint32 s = Face(entry.get())->GetLookState();
        if (seen.empty() || seen.back() != s) seen.push_back(s);
        if (!Node()) break;
        ExpectSane(Node(), g.name);
        const float step = Node()->GetBodyYaw() - bodyBefore;
        EXPECT_GE(step * bodyStep, 0.0f) << t;
        if (step != 0) bodyStep = step;
        bodyBefore = Node()->GetBodyYaw();
      }
      ASSERT_FALSE(seen.empty());
      const bool near = g.offset.Length() < 0.3f;
      if (near || (g.givesUp && !insist)) {
        EXPECT_EQ(seen.back(), kLookStateDropped);
      } else {
        EXPECT_EQ(seen.back(), kLookStateHolding);
      }
    }
}

// Pass lengths of 0, 1 ms and a billion ms, and a clock that runs backwards:
// a pass of no time (or of negative time) moves nothing, a huge one ends
// where a long run of small ones ends, and nothing leaves the limits.
TEST_F(LookAtModelTest, ZeroTinyHugeAndBackwardPassesAreSafe) {
  struct sRun {
    const char* name;
    std::vector<sint32> ticks;
  };
  const sRun runs[] = {
      {"zero passes", {0, 0, 0, 40, 40, 40, 80, 80}},
      {"1 ms passes", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"backwards", {0, 100, 50, 20, 150, 120, 200}},
      {"a billion ms", {0, 1000000000}},
      {"near the end of time", {0, 2147480000, 2147483000}},
  };
  for (const sRun& run : runs)
    for (bool body : {false, true}) {
      SCOPED_TRACE(testing::Message() << run.name << (body ? ", body turning" : ""));
      queue->RemoveAllEntries();
      auto entry = LookAtNode(TargetAt(Toward(45, 10, 2)), 0, 3, 3);
      Face(entry.get())->SetBodyTurn(body);
      Face(entry.get())->SetInsist(true);
      Face(entry.get())->SetHoldTime(kTimeMin);
      sint32 latest = kTimeMin;
      float yawAtLatest = 0;
      for (sint32 t : run.ticks) {
        RunAt(t);
        cLookAtController* look = Node();
        ASSERT_NE(look, nullptr) << t;
        ExpectSane(look, run.name);
        // Time that does not move forward turns nothing.
        if (latest != kTimeMin && t <= latest) {
          EXPECT_FLOAT_EQ(look->GetCurrentAngles().y, yawAtLatest) << t;
        }
        yawAtLatest = look->GetCurrentAngles().y;
        latest = t;
      }
      if (run.ticks.back() >= 1000000000) {
        EXPECT_EQ(Face(entry.get())->GetLookState(), kLookStateHolding);
        EXPECT_NEAR(Node()->GetBodyYaw(), body ? 35 * kModelDegree : 0.0, 1e-3);
      }
    }
}

// Speeds of 0, tiny and huge (up to the largest float), and a return speed
// apart from the turn speed: the head turns, holds and comes back without a
// number going bad, and never past its goal.
TEST_F(LookAtModelTest, ExtremeSpeedsStayFiniteAndDoNotOvershoot) {
  const float speeds[] = {0.0f, 1e-6f, 0.01f, 1e6f, 1e30f, std::numeric_limits<float>::max()};
  for (float turn : speeds)
    for (float back : {1e-3f, 3.0f, std::numeric_limits<float>::max()}) {
      SCOPED_TRACE(testing::Message() << "turn " << turn << ", return " << back);
      queue->RemoveAllEntries();
      auto entry = LookAtNode(TargetAt(Toward(40, 0, 2)), 0, turn, back);
      Face(entry.get())->SetHoldTime(100);
      Face(entry.get())->SetBodyTurn(true);
      const sint32 ticks[] = {0, 0, 16, 16, 32, 1032, 1032, 1048, 3000, 3000, 3016};
      for (sint32 t : ticks) {
        RunAt(t);
        cLookAtController* look = Node();
        if (!look) break;
        ExpectSane(look, "pass");
        EXPECT_LE(look->GetCurrentAngles().y, 40 * kModelDegree + 1e-4) << t;
        EXPECT_GE(look->GetCurrentAngles().y, -1e-4) << t;
        EXPECT_LE(look->GetBodyYaw(), 30 * kModelDegree + 1e-4) << t;
      }
    }
}

// A new target in mid-turn: the new entry takes over from where the head
// stands (no jump), turns to the new goal and holds there; one turning the
// other way and back passes no limit and settles.
TEST_F(LookAtModelTest, SwitchingTargetsMidTurnTakesOverWithoutAJump) {
  for (double second : {-50.0, 20.0, 0.0, 100.0}) {
    SCOPED_TRACE(testing::Message() << "second target " << second << " degrees");
    queue->RemoveAllEntries();
    auto first = LookAtNode(TargetAt(Toward(50, 0, 2)), 0, 3, 3);
    Face(first.get())->SetHoldTime(kTimeMin);
    sint32 t = 0;
    for (; t <= 160; t += 16) RunAt(t);
    const float before = Node()->GetCurrentAngles().y;
    ASSERT_GT(before, 5 * kModelDegree);
    auto next = LookAtNode(TargetAt(Toward(second, 0, 2)), t, 3, 3);
    Face(next.get())->SetHoldTime(kTimeMin);
    Face(next.get())->SetInsist(true);
    float previous = before;
    for (; t <= 4000; t += 16) {
      RunAt(t);
      cLookAtController* look = Node();
      ASSERT_NE(look, nullptr) << t;
      ExpectSane(look, "after the switch");
      const float yaw = look->GetCurrentAngles().y;
      EXPECT_LE(std::fabs(yaw - previous), 3.0f * 0.016f + 1e-3f) << t;
      previous = yaw;
    }
    EXPECT_EQ(Face(first.get())->GetLookState(), kLookStateDropped);
    EXPECT_EQ(Face(next.get())->GetLookState(), kLookStateHolding);
    EXPECT_NEAR(Node()->GetCurrentAngles().y, std::clamp(second, -70.0, 70.0) * kModelDegree, 1e-3);
  }
}

}  // namespace
}  // namespace animtest
