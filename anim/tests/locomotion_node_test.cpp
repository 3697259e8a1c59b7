// The locomotion node on a character with a queue: clip pairs and transition
// sums, turns on the spot and short moves, gait layers, the arrangement of
// chains, the plan of a walk along a straight path (worked by hand), the
// short-path rule, endless walks, and stopping on the next foot contact or
// with a stop clip.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "anim/runtime/LocomotionNode.h"
#include "anim/runtime/Path.h"
#include "anim/tests/clip_play_support.h"
#include "anim/tests/locomotion_support.h"

namespace animtest {
namespace {

constexpr float kNodeTestDegree = kPi / 180.0f;

using sClipRow = sLocomotionClipRow;

// Idle, a straight start and stop (one unit each), two walk cycles (1.0 and
// 1.4 units at 0.001 and 0.002 per tick), turns on the spot of 90 and 180
// degrees and short turning moves of 0 and 45 degrees.
const sClipRow kFixtureClips[] = {
    {1, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f},
    {6, 1.0f, 0.001f, 0.001f, 0.0f, 0.0f, 1.0f},
    {7, 1.0f, 0.001f, 0.001f, 0.0f, 0.0f, 1.0f},
    {11, 1.0f, 0.001f, 0.001f, 0.0f, 0.0f, 1.0f},
    {11, 1.4f, 0.002f, 0.002f, 0.0f, 0.0f, 1.0f},
    {8, 0.0f, 0.0f, 0.0f, 0.0f, kPi / 2, 0.5f},
    {8, 0.0f, 0.0f, 0.0f, 0.0f, kPi, 0.5f},
    {9, 1.0f, 0.0f, 0.001f, 0.0f, 0.0f, 1.0f},
    {9, 1.0f, 0.0f, 0.001f, 0.0f, kPi / 4, 1.0f},
};

class LocomotionNodeTest : public LocomotionSetFixture {
 protected:
  // With `rootBob`, each clip moves root_trans up and down in place: z from
  // 1 to 1.1 over the clip's second.
  void AddClips(const sClipRow* rows, size_t count, bool withStop = true, bool rootBob = false) {
    for (size_t i = 0; i < count; ++i) {
      if (!withStop && rows[i].kind == 7) continue;
      clips.push_back(LocomotionClip(rows[i]));
      if (rootBob) {
        auto target = New<cAnimTarget>();
        target->SetName("body");
        target->SetKind(1);
        target->AddSharedChannel(MoveTo("root_trans", {0, 0, 1}, {0, 0, 1.1f}, 1000).get());
        clips.back()->AddTarget(target.get());
      }
      set->AddClip(ClipFace(clips.back()), rows[i].setValue);
    }
  }
  void AddFixture(bool withStop = true, bool rootBob = false) {
    AddClips(kFixtureClips, std::size(kFixtureClips), withStop, rootBob);
  }
  cIJQUnknown* Clip(uint32 kind, float turn = 0.0f, float distance = -1.0f) {
    for (auto& c : clips)
      if (c->GetMode() == kind && c->GetDirectionAngle() == turn && (distance < 0 || c->GetValue3() == distance))
        return ClipFace(c);
    return nullptr;
  }
  // A straight path along +y of that length (the heading is 0 throughout).
  static cJQRefPtr<cPath> Straight(float length) {
    cJQRefPtr<cPath> path(new cPath());
    path->AddWayPoint({0, 0, 0}, 0, 0);
    path->AddWayPoint({0, length, 0}, 0, 0);
    path->SetShaper(cPathShaperLinear::Instance());
    path->Build();
    return path;
  }
  // A path entry (not queued) walking the path at `rate` per tick.
  cJQRefPtr<cChoreoPathEntry> Walk(cPath* path, float rate, sint32 loops = 1) {
    cJQRefPtr<cChoreoPathEntry> e(static_cast<cChoreoPathEntry*>(
        static_cast<cIChoreoEntry*>(AnimCreateObject(kClsidChoreoPathEntry, kIIDChoreoEntry))));
    e->Release();  // AnimCreateObject's reference; the smart pointer keeps its own
    e->SetPath(path);
    e->SetRatePerTick(rate);
    e->SetStartTime(0);
    e->SetLoopCount(loops);
    return e;
  }
  // The node the controller made for the queued entry.
  cLocomotionNode* NodeOf(cIChoreoEntry* e) {
    cIAnimControllerNode* node = locomotion->FindChildByKey(e);
    return node ? static_cast<cLocomotionNode*>(node) : nullptr;
  }
  // A bare node owned by the locomotion controller's queue, playing `e`.
  cJQRefPtr<cLocomotionNode> BareNode(cIChoreoEntry* e) {
    cJQRefPtr<cLocomotionNode> node(
        static_cast<cLocomotionNode*>(static_cast<cIAnimControllerNode*>(NewLocomotionNode())));
    node->SetOwnerObject(locomotion);
    node->SetPlayedEntry(e);
    node->SetClipSet(set.get());
    return node;
  }
};

// ---------------------------------------------------------------- small operations

TEST_F(LocomotionNodeTest, TransitionSumsAndBlendFactors) {
  const sClipRow a = {6, 1.0f, 0.001f, 0.001f, 0, 0, 1}, b = {6, 2.0f, 0.003f, 0.003f, 0, 0, 1},
                  flat = {6, 2.0f, 0.0f, 0.0f, 0, 0, 1};
  auto c1 = LocomotionClip(a), c2 = LocomotionClip(b), c0 = LocomotionClip(flat);
  float out = -1.0f, out2 = -1.0f;
  // The ratio: t = (2 - 1.5) / 1 = 0.5, s = 0.002, (0.004 - 0.002) / 0.004 = 0.5.
  EXPECT_TRUE(cLocomotionNode::TransitionSpeedRatio(ClipFace(c1), ClipFace(c2), 1.5f, 0.0f, 0.004f, &out));
  EXPECT_FLOAT_EQ(out, 0.5f);
  const struct {
    cIJQUnknown *first, *second;
    float x, lo, hi;
  } kNoRatio[] = {
      {ClipFace(c1), nullptr, 1.5f, 0, 0.004f},     // one clip
      {ClipFace(c1), ClipFace(c2), 1.5f, 0.004f, 0},       // low above high
      {ClipFace(c2), ClipFace(c1), 1.5f, 0, 0.004f},       // the second clip covers less
      {ClipFace(c1), ClipFace(c2), 2.5f, 0, 0.004f},       // beyond the pair
      {ClipFace(c1), ClipFace(c2), 1.5f, 0.0025f, 0.004f}  // the pair's speed below the range
  };
  for (const auto& c : kNoRatio) EXPECT_FALSE(cLocomotionNode::TransitionSpeedRatio(c.first, c.second, c.x, c.lo, c.hi, &out));

  // Distances at speeds 0.002 and 0.003: half-way (1.5) and the faster clip's 2.
  EXPECT_TRUE(cLocomotionNode::TransitionDistancesAtSpeeds(ClipFace(c1), ClipFace(c2), 0.002f, 0.003f, &out, &out2));
  EXPECT_FLOAT_EQ(out, 1.5f);
  EXPECT_FLOAT_EQ(out2, 2.0f);
  EXPECT_FALSE(cLocomotionNode::TransitionDistancesAtSpeeds(nullptr, ClipFace(c2), 1, 1, &out, &out2));
  EXPECT_EQ(out, 0.0f);
  EXPECT_EQ(out2, 0.0f);
  EXPECT_FALSE(cLocomotionNode::TransitionDistancesAtSpeeds(ClipFace(c1), nullptr, 1, 1, &out, &out2));
  EXPECT_FLOAT_EQ(out2, 0.001f);

  // Blend factors: the clamped share of the first clip, 1 with one clip.
  const struct {
    cIJQUnknown *first, *second;
    float speed, factor;
    bool answer;
  } kFactors[] = {
      {ClipFace(c1), ClipFace(c2), 0.002f, 0.5f, true}, {ClipFace(c1), ClipFace(c2), 0.0f, 1.0f, true},  {ClipFace(c1), ClipFace(c2), 0.01f, 0.0f, true},
      {ClipFace(c1), nullptr, 0.002f, 1.0f, false}, {ClipFace(c0), ClipFace(c2), 0.002f, 1.0f, false}, {ClipFace(c2), ClipFace(c1), 0.002f, 1.0f, false},
  };
  for (const auto& c : kFactors) {
    float f = -1.0f;
    EXPECT_EQ(cLocomotionNode::BlendFactorAtSpeed(c.first, c.second, c.speed, &f), c.answer) << c.speed;
    EXPECT_NEAR(f, c.factor, 1e-5f) << c.speed;
  }
}

// 3.0 radians on the spot is looked up as 3.0 - 2 pi: the 180-degree clip
// played mirrored (in a window ending at pi it would be played as it is).
TEST_F(LocomotionNodeTest, TurnOnTheSpotAndWithoutTurnClips) {
  AddFixture();
  auto path = Straight(0.0f);
  auto e = Walk(path.get(), 0.001f);
  e->SetEndHeading(3.0f);
  queue->AddEntry(e.get());
  cLocomotionNode* node = NodeOf(e.get());
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->PlayerCount(), 1);  // the plan (distance 0) already turned
  cLocomotionClipPlayer* p = node->GetPlayer(0);
  EXPECT_EQ(p->GetMainClip(), Clip(8, kPi));
  EXPECT_TRUE(p->GetFlag1());
  EXPECT_TRUE(p->GetFlag2());
  EXPECT_EQ(p->GetLoopCount(), 1);
  EXPECT_EQ(e->GetPathMode(), 1);
  EXPECT_FLOAT_EQ(e->GetRatePerSecond(), 1.6f * 0.5f);
  EXPECT_FLOAT_EQ(e->GetWeight(), 0.001f);
  EXPECT_NE(e->GetEnvelope(), nullptr);
  EXPECT_EQ(e->GetTimeMap(), nullptr);

  // Without turn clips nothing happens.
  auto bare = BareNode(e.get());
  cJQRefPtr<cLocomotionClipSet> empty(new cLocomotionClipSet());
  bare->SetClipSet(empty.get());
  e->SetPathMode(6);
  EXPECT_FALSE(bare->TurnInPlace(e.get(), 1.0f, 0.0f, 0.0f));
  EXPECT_EQ(bare->PlayerCount(), 0);
  EXPECT_EQ(e->GetPathMode(), 6);
  const cVector3 ahead(0, 1, 0);
  EXPECT_FALSE(bare->TurnTo(e.get(), 1.0f, 0.0f, 1.0f, &ahead));

  // Headings far outside the window are brought into it at once (an
  // infinite one counts as no turn).
  bare->SetClipSet(set.get());
  for (float heading : {1e30f, -1e30f, std::numeric_limits<float>::infinity()}) {
    e->SetEndHeading(heading);
    bare->TurnInPlace(e.get(), 1.0f, 0.0f, 0.0f);
  }
  queue->RemoveAllEntries();
}

// A short move towards 20 degrees blends the 0- and 45-degree clips by
// 25/45 and 20/45.
TEST_F(LocomotionNodeTest, ShortMoveTwentyDegreesOffATurnClip) {
  AddFixture();
  auto path = Straight(1.0f);
  auto e = Walk(path.get(), 0.001f);
  auto node = BareNode(e.get());
  const cVector3 towards(-std::sin(20 * kNodeTestDegree), std::cos(20 * kNodeTestDegree), 0);
  ASSERT_TRUE(node->TurnTo(e.get(), 1.0f, 0.0f, 1.0f, &towards));
  ASSERT_EQ(node->PlayerCount(), 2);
  const struct {
    float turn, weight;
  } kExpected[] = {{0.0f, 25.0f / 45.0f}, {kPi / 4, 20.0f / 45.0f}};
  for (sint32 i = 0; i < 2; ++i) {
    cLocomotionClipPlayer* p = node->GetPlayer(i);
    EXPECT_EQ(p->GetMainClip(), Clip(9, kExpected[i].turn));
    EXPECT_NEAR(p->GetWeightScale(), kExpected[i].weight, 1e-5f);
    EXPECT_FLOAT_EQ(p->GetEntryValue(), kExpected[i].turn);
    EXPECT_FLOAT_EQ(p->GetStart(), 0.0f);
    EXPECT_FLOAT_EQ(p->GetEnd(), 1.0f);
  }
  EXPECT_EQ(e->GetPathMode(), 3);
  // Both clips at 0.001 per tick, times 1.4, times the first clip's value 1.
  EXPECT_NEAR(e->GetRatePerSecond(), 1.4f, 1e-4f);

  // A move shorter than the clip starts from idle (mode 2).
  auto shorter = BareNode(e.get());
  shorter->SetIdleClipIndices(set->NextOfKind(1, -1), -1);
  const cVector3 ahead(0, 1, 0);
  ASSERT_TRUE(shorter->TurnTo(e.get(), 1.0f, 0.0f, 0.5f, &ahead));
  ASSERT_EQ(shorter->PlayerCount(), 1);
  EXPECT_EQ(shorter->GetPlayer(0)->GetMainClip(), Clip(1));
  EXPECT_EQ(shorter->GetPlayer(0)->GetSecondClip(), Clip(9, 0.0f));
  EXPECT_FLOAT_EQ(shorter->GetPlayer(0)->GetFloat2(), 0.5f);  // (0.5 - 0) / (1 - 0)
  EXPECT_EQ(e->GetPathMode(), 2);
}

TEST_F(LocomotionNodeTest, GaitLayersAndTheArrangementOfChains) {
  AddFixture();
  auto layer = LocomotionClip({31, 0, 0, 0, 0, 0, 1});
  auto path = Straight(4.0f);
  auto e = Walk(path.get(), 0.001f);
  auto node = BareNode(e.get());
  sLocomotionPlayerArgs a;
  a.mainClip = Clip(11);
  cLocomotionClipPlayer* p = node->CreatePlayer(a);
  ASSERT_NE(p, nullptr);
  // No gait weight and no layer clip: the player itself.
  EXPECT_EQ(node->CreateGaitPlayers(p, 0, 1, false), p);
  node->SetGaitWeight(1, 0.5f);
  node->SetGaitLayerClip(1, ClipFace(layer));
  cLocomotionClipPlayer* last = node->CreateGaitPlayers(p, 0.0f, 1.0f, true);
  ASSERT_NE(last, p);
  EXPECT_EQ(p->GetNextPlayer(), last);
  EXPECT_EQ(last->GetFirstPlayer(), p);
  EXPECT_EQ(last->GetLoopCount(), -1);
  EXPECT_FLOAT_EQ(last->GetWeightScale(), 0.5f);
  EXPECT_TRUE(last->GetFlag1());
  node->StopAllPlayers();
  EXPECT_EQ(node->PlayerCount(), 0);

  // Heads from the last: the last always, earlier ones while only kinds 9
  // and 10 follow; then those below the largest weight scale drop out.
  const struct {
    uint32 kinds[3];
    float scales[3];
    bool flags[3];
  } kCases[] = {
      {{6, 11, 9}, {1, 1, 0.5f}, {false, true, false}},
      {{11, 10, 9}, {1, 1, 1}, {true, true, true}},
      {{9, 11, 7}, {1, 1, 1}, {false, false, true}},
  };
  for (const auto& c : kCases) {
    auto n = BareNode(e.get());
    std::vector<cJQRefPtr<cAnimResource>> own;
    for (sint32 i = 0; i < 3; ++i) {
      own.push_back(LocomotionClip({c.kinds[i], 0, 0, 0, 0, 0, 1}));
      sLocomotionPlayerArgs args;
      args.mainClip = ClipFace(own.back());
      args.weightScale = c.scales[i];
      n->CreatePlayer(args);
    }
    n->ArrangePlayers(true);
    for (sint32 i = 0; i < 3; ++i) EXPECT_EQ(n->GetPlayer(i)->GetFlag2(), c.flags[i]) << c.kinds[0] << " " << i;
  }
}

// ---------------------------------------------------------------- planning

// A 4-unit walk at 0.0015 per tick, worked by hand:
// start and stop 1 unit each; walk cycles D1 = 1, D2 = 1.4 at V1 = 0.001,
// V2 = 0.002. Room 4 - 2 = 2 makes 2/0.7 = 2.86 half cycles, taken as 3
// (K = 1.5); the stop pair is looked up again at phase key 0.5 (found
// mirrored). lo = 3.5, hi = 4.1: b = 0.1/0.6 = 1/6, u = 5/6, g = b,
// W = 1.4 u + b = 4/3, no slack. Speed ratio 0.0015/0.002 = 0.75, so both
// transitions run at 0.00075 per tick (1333.3 ticks each). The cycle stretch
// runs from 1 to 3, widened by (1 - 0.1) x 0.09 = 0.081 at both ends; its
// phase starts at 0 - 0.081/W (+1, a third loop) and ends at 1.5 - 1 + 0.081/W.
TEST_F(LocomotionNodeTest, PlansAStraightWalkWorkedByHand) {
  AddFixture();
  auto path = Straight(4.0f);
  auto e = Walk(path.get(), 0.0015f);
  queue->AddEntry(e.get());
  cLocomotionNode* node = NodeOf(e.get());
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->PlayerCount(), 3);
  EXPECT_EQ(e->GetPathMode(), 6);
  const float b = 1.0f / 6.0f, W = 4.0f / 3.0f, delta = 0.081f;
  struct sExpected {
    cIJQUnknown *main, *second;
    float start, end, startPhase, endPhase;
    sint32 loops;
    float w1, w2, d1, d2, origin1, origin2;
    bool mirrored, flag2;
  } const kPlayers[] = {
      {Clip(6), nullptr, 0, 1, 0, 1, 1, b, 1 - b, 1, 1, 0, 1, false, false},
      {Clip(11, 0, 1.0f), Clip(11, 0, 1.4f), 1 - delta, 3 + delta, 1 - delta / W, 0.5f + delta / W, 3, b, 1 - b, W, W,
       1, 3 - 0.5f * W, false, false},
      {Clip(7), nullptr, 3, 4, 0, 1, 1, b, 1 - b, 1, 1, 3, 4, true, true},
  };
  for (sint32 i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const sExpected& x = kPlayers[i];
    cLocomotionClipPlayer* p = node->GetPlayer(i);
    EXPECT_EQ(p->GetMainClip(), x.main);
    EXPECT_EQ(p->GetSecondClip(), x.second);
    EXPECT_NEAR(p->GetStart(), x.start, 1e-5f);
    EXPECT_NEAR(p->GetEnd(), x.end, 1e-5f);
    EXPECT_NEAR(p->GetEntryValue1(), x.startPhase, 1e-5f);
    EXPECT_NEAR(p->GetEntryValue2(), x.endPhase, 1e-5f);
    EXPECT_EQ(p->GetLoopCount(), x.loops);
    EXPECT_NEAR(p->GetFloat1(), x.w1, 1e-5f);
    EXPECT_NEAR(p->GetFloat2(), x.w2, 1e-5f);
    EXPECT_NEAR(p->GetSpeedAtStart(), x.d1, 1e-5f);
    EXPECT_NEAR(p->GetSpeedAtEnd(), x.d2, 1e-5f);
    EXPECT_NEAR(p->GetPhaseOrigin1(), x.origin1, 1e-5f);
    EXPECT_NEAR(p->GetPhaseOrigin2(), x.origin2, 1e-5f);
    EXPECT_EQ(p->GetFlag1(), x.mirrored);
    EXPECT_EQ(p->GetFlag2(), x.flag2);
    EXPECT_FLOAT_EQ(p->GetFadeWindow(), 0.2f);
    EXPECT_EQ(p->GetRampStart(), kLocomotionNoRamp);
  }
  // The cycle's ramp out to 0.3 x 0.001 + 0.7 x 0.0015 over one cycle
  // distance (H = 0.75, H W = 1): 2 / 0.00285 ticks.
  EXPECT_NEAR(node->GetPlayer(1)->GetRampTime(), 2.0f / 0.00285f, 0.05f);
  EXPECT_NEAR(node->GetPlayer(1)->GetRampSpeed2(), 0.00135f, 1e-7f);
  EXPECT_FLOAT_EQ(e->GetExitPhase(), 0.5f);  // the mirrored stop's phase
  // The time map: 1333.3 ticks of start at 0.00075 per tick and as long a
  // stop (1 unit each), ramps of 701.75 ticks in and out between 0.00135 and
  // the body's 0.0015 (1 unit each), and the builder's 0.01 beyond the 4
  // units at the body speed.
  cIBlendEnvelope* map = e->GetTimeMap();
  ASSERT_NE(map, nullptr);
  EXPECT_NEAR(map->GetDuration(), 2 * 1333.333f + 2 * 701.754f + 0.01f / 0.0015f, 0.05f);
  EXPECT_NEAR(map->Integrate(0.0f, map->GetDuration()), 4.01f, 1e-3f);
  EXPECT_NEAR(map->GetPeakValue(), 0.0015f, 1e-6f);
  EXPECT_NE(e->GetEnvelope(), nullptr);
  queue->RemoveAllEntries();
}

// 3.47 units: room 1.47 makes 2.1 half cycles, taken as 3 (K = 1.5); then
// b = (4.1 - 3.47) / 0.6 = 1.05 is above 0.3, so the last half cycle is
// fitted apart: J = 1, q = 1.25, b = (3.47 - 1 - 1 - 1.75 - 0.25) / -0.5 =
// 1.06, held at 1 (the slower clip alone, W = 1), g = 1, and the 0.47 left
// over becomes the cycle's ramp from 2.0 to the stop at 2.47.
TEST_F(LocomotionNodeTest, TheLastHalfCycleIsFittedApart) {
  AddFixture();
  auto path = Straight(3.47f);
  auto e = Walk(path.get(), 0.0015f);
  queue->AddEntry(e.get());
  cLocomotionNode* node = NodeOf(e.get());
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->PlayerCount(), 3);
  cLocomotionClipPlayer* cycle = node->GetPlayer(1);
  EXPECT_NEAR(cycle->GetFloat1(), 1.0f, 1e-5f);
  EXPECT_NEAR(cycle->GetFloat2(), 0.0f, 1e-5f);
  EXPECT_NEAR(cycle->GetSpeedAtStart(), 1.0f, 1e-5f);
  EXPECT_NEAR(cycle->GetSpeedAtEnd(), 1.0f, 1e-5f);
  EXPECT_NEAR(cycle->GetRampStart(), 2.0f, 1e-4f);
  EXPECT_NEAR(cycle->GetRampLength(), 0.47f, 1e-4f);
  EXPECT_NEAR(cycle->GetEnd(), 2.47f + 0.081f, 1e-4f);
  EXPECT_NEAR(cycle->GetEntryValue2(), 0.5f + 0.081f, 1e-4f);
  EXPECT_EQ(cycle->GetLoopCount(), 3);
  EXPECT_NEAR(cycle->GetPhaseOrigin2(), 2.47f - 0.5f, 1e-4f);
  cLocomotionClipPlayer* stop = node->GetPlayer(2);
  EXPECT_NEAR(stop->GetStart(), 2.47f, 1e-4f);
  EXPECT_NEAR(stop->GetFloat1(), 1.0f, 1e-5f);  // g = 1
  queue->RemoveAllEntries();
}

// The stop-pair search: a walk ending with a 45-degree turn has two stop
// clips, 1.0 units at phase 0 and 0.3 units at phase 0.5. Three half cycles
// (K = 1.5) ask for the phase-0.5 stop, whose 0.3 units leave the walk short
// (2.1 + 0.3 + 1 < 4): a second pass adds a half cycle (K = 2) and takes the
// phase-0 stop again, and there the search ends.
TEST_F(LocomotionNodeTest, TheStopPairSearchTakesASecondPass) {
  const sClipRow kClips[] = {
      kFixtureClips[1], kFixtureClips[3], kFixtureClips[4],
      {7, 1.0f, 0.001f, 0.001f, 0.0f, kPi / 4, 1.0f},
      {7, 0.3f, 0.001f, 0.0011f, 0.5f, kPi / 4, 1.0f},
  };
  AddClips(kClips, std::size(kClips));
  auto path = Straight(4.0f);
  auto e = Walk(path.get(), 0.0015f);
  e->SetEndHeading(kPi / 4);
  queue->AddEntry(e.get());
  cLocomotionNode* node = NodeOf(e.get());
  ASSERT_NE(node, nullptr);
  ASSERT_EQ(node->PlayerCount(), 3);
  cLocomotionClipPlayer* stop = node->GetPlayer(2);
  EXPECT_EQ(stop->GetMainClip(), Clip(7, kPi / 4, 1.0f));
  EXPECT_NEAR(stop->GetStart(), 3.0f, 1e-5f);
  // K = 2 from phase 0: the cycle ends at phase 1 of its second loop (then
  // widened towards the stop into a third).
  cLocomotionClipPlayer* cycle = node->GetPlayer(1);
  EXPECT_NEAR(cycle->GetPhaseOrigin2(), 3.0f - 1.0f * cycle->GetSpeedAtEnd(), 1e-4f);
  queue->RemoveAllEntries();
}

// Plans whose answers are fixed by a rule: the short-path mode, distance 0,
// no gaits, and an endless walk that is planned at once.
TEST_F(LocomotionNodeTest, ShortPathsNoGaitsAndEndlessWalks) {
  {
    // 1.5 units against 0.9 x (1 + 1): path mode 5, no cycles, the distance
    // shared half and half by start and stop.
    AddFixture();
    auto path = Straight(1.5f);
    auto e = Walk(path.get(), 0.0015f);
    queue->AddEntry(e.get());
    cLocomotionNode* node = NodeOf(e.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(e->GetPathMode(), 5);
    ASSERT_EQ(node->PlayerCount(), 2);
    EXPECT_EQ(node->GetPlayer(0)->GetMainClip(), Clip(6));
    EXPECT_FLOAT_EQ(node->GetPlayer(0)->GetEnd(), 0.75f);
    EXPECT_EQ(node->GetPlayer(1)->GetMainClip(), Clip(7));
    EXPECT_FLOAT_EQ(node->GetPlayer(1)->GetStart(), 0.75f);
    EXPECT_FLOAT_EQ(node->GetPlayer(1)->GetEnd(), 1.5f);
    queue->RemoveAllEntries();
  }
  {
    // Without any cycle clip: start and stop only, no NaN anywhere.
    set->RemoveAllClips();
    clips.clear();
    const sClipRow noGaits[] = {kFixtureClips[1], kFixtureClips[2]};
    AddClips(noGaits, 2);
    auto path = Straight(4.0f);
    auto e = Walk(path.get(), 0.0015f);
    queue->AddEntry(e.get());
    cLocomotionNode* node = NodeOf(e.get());
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->PlayerCount(), 2);
    for (sint32 i = 0; i < 2; ++i) {
      EXPECT_TRUE(std::isfinite(node->GetPlayer(i)->GetStart()));
      EXPECT_TRUE(std::isfinite(node->GetPlayer(i)->GetEnd()));
    }
    ASSERT_NE(e->GetTimeMap(), nullptr);
    EXPECT_TRUE(std::isfinite(e->GetTimeMap()->GetDuration()));
    queue->RemoveAllEntries();
  }
  {
    // An endless walk (loop count -1 read as 4294967295 passes): planned in
    // bounded time with a huge but finite cycle count.
    set->RemoveAllClips();
    clips.clear();
    AddFixture();
    auto path = Straight(4.0f);
    auto e = Walk(path.get(), 0.0015f, -1);
    queue->AddEntry(e.get());
    cLocomotionNode* node = NodeOf(e.get());
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->PlayerCount(), 3);
    cLocomotionClipPlayer* cycle = node->GetPlayer(1);
    EXPECT_GT(cycle->GetEnd(), 1e9f);
    EXPECT_TRUE(std::isfinite(cycle->GetEntryValue2()));
    EXPECT_GE(cycle->GetEntryValue2(), 0.0f);
    EXPECT_LE(cycle->GetEntryValue2(), 1.0f);
    EXPECT_GT(cycle->GetLoopCount(), 1000000);
    queue->RemoveAllEntries();
  }
  {
    // Without a clip set nothing is planned and the entry keeps its values.
    locomotion->SetClipSet(nullptr);
    auto path = Straight(4.0f);
    auto e = Walk(path.get(), 0.0015f);
    e->SetPathMode(0);
    queue->AddEntry(e.get());
    cLocomotionNode* node = NodeOf(e.get());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->PlayerCount(), 0);
    EXPECT_EQ(e->GetPathMode(), 0);
    EXPECT_EQ(e->GetTimeMap(), nullptr);
    queue->RemoveAllEntries();
  }
}

// ---------------------------------------------------------------- walking and stopping

// The walk plays: the entry moves along the path while the players make
// their clip entries, and it finishes at the path's end.
TEST_F(LocomotionNodeTest, WalksThePathToTheEnd) {
  AddFixture();
  auto path = Straight(4.0f);
  auto e = Walk(path.get(), 0.0015f);
  queue->AddEntry(e.get());
  // Held: the queue lets the node go when the finished entry leaves it.
  cJQRefPtr<cLocomotionNode> node(NodeOf(e.get()));
  ASSERT_NE(node, nullptr);
  float last = -1.0f;
  bool madeEntries = false;
  sint32 tick = 0;
  for (; tick <= 10000 && !e->IsFinished(); tick += 50) {
    RunAt(tick);
    const cVector3 at = *e->GetPositionOutput();
    EXPECT_NEAR(at.x, 0.0f, 1e-5f);
    EXPECT_GE(at.y, last - 1e-5f) << tick;
    last = at.y;
    for (sint32 i = 0; i < node->PlayerCount(); ++i)
      if (node->GetPlayer(i)->GetMainEntry()) madeEntries = true;
  }
  EXPECT_TRUE(madeEntries);
  EXPECT_NEAR(last, 4.0f, 0.01f);
  EXPECT_TRUE(e->IsFinished()) << tick;
  // The players' clip entries (the start and stop loop by their kind) end
  // with their players rather than staying on the queue.
  RunAt(tick + 50);
  RunAt(tick + 100);
  for (sint32 i = 0; i < queue->EntryCount(); ++i)
    EXPECT_TRUE(queue->GetEntry(i)->IsFinished()) << i << " of " << queue->EntryCount();
}

// Stopping midway on the next foot contact: at phase 0.3 the cycle ends at
// 2/3 in the same loop, at 0.8 at 1/6 of the next; with a stop clip the
// cycle ends at the next half cycle and a stop player follows.
TEST_F(LocomotionNodeTest, StopsMidwayWithAndWithoutAStopClip) {
  const struct {
    float phase;
    bool withStopClip;
    float endPhase;
    sint32 loops;
    float exitPhase;
    sint32 players;
  } kCases[] = {
      {0.3f, false, 2.0f / 3.0f, 1, 0.0f, 1},
      {0.8f, false, 1.0f / 6.0f, 2, 0.5f, 1},
      {0.3f, true, 0.5f, 1, 0.0f, 2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.phase);
    set->RemoveAllClips();
    clips.clear();
    AddFixture();
    auto path = Straight(12.0f);
    auto e = Walk(path.get(), 0.0015f);
    queue->AddEntry(e.get());
    cLocomotionNode* node = NodeOf(e.get());
    ASSERT_NE(node, nullptr);
    sint32 tick = 0;
    for (; tick <= 20000 && e->GetClipTime() < 5.0f; tick += 50) RunAt(tick);
    ASSERT_GE(e->GetClipTime(), 5.0f);
    const float d = e->GetClipTime();
    cLocomotionClipPlayer* cycle = node->GetPlayer(1);
    ASSERT_EQ(cLocomotionClipSet::ClipKind(cycle->GetMainClip()), 11u);
    const float W = cycle->GetSpeedAtStart();
    e->SetPhase(c.phase);
    node->StopLocomotion(c.withStopClip, false);
    ASSERT_EQ(node->PlayerCount(), c.players);
    EXPECT_EQ(node->GetPlayer(0), cycle);  // the kept stretch
    EXPECT_NEAR(cycle->GetEntryValue2(), c.endPhase, 1e-5f);
    EXPECT_EQ(cycle->GetLoopCount(), c.loops);
    EXPECT_EQ(e->GetEndMode(), 4);
    if (!c.withStopClip) {
      float j = c.endPhase - c.phase;
      if (j < 0) j += 1;
      EXPECT_NEAR(cycle->GetEnd(), d + W * j, 1e-4f);
      EXPECT_NEAR(e->GetExitPhase(), c.exitPhase, 1e-6f);
    } else {
      const float x = d + W * (0.5f - c.phase);
      EXPECT_NEAR(cycle->GetEnd(), x + 0.05f * W, 1e-4f);
      cLocomotionClipPlayer* stop = node->GetPlayer(1);
      EXPECT_EQ(stop->GetMainClip(), Clip(7));
      EXPECT_NEAR(stop->GetStart(), x, 1e-4f);
      EXPECT_NEAR(stop->GetEnd(), x + 1.0f, 1e-4f);
    }
    // The entry now ends near the stop, before the path's end.
    EXPECT_LT(e->GetEndProgress(), 1.0f);
    for (sint32 t = tick; t <= tick + 20000 && !e->IsFinished(); t += 50) RunAt(t);
    EXPECT_TRUE(e->IsFinished());
    EXPECT_LT(e->GetClipTime(), 12.0f - 1.0f);
    queue->RemoveAllEntries();
  }
}

// The root on the path: a fixture skeleton whose root_trans carries bone data
// turning about z, and clips that move it in place. Every clip entry the
// players make drives root_trans anchored to the walk, adding the path
// entry's position output to the clip's own translation: the root walks the
// path (x and y those of the output, z the clips' 1 to 1.1) while the clips
// play, to the path's end, and when the walk is stopped midway with and
// without a stop clip.
TEST_F(LocomotionNodeTest, TheRootFollowsThePathEntrysPositionOutput) {
  cJQRefPtr<cBoneDataExtension> data(new cBoneDataExtension());
  data->SetAxisH(2);
  ASSERT_TRUE(rootTrans->AddExtension(data.get()));
  queue->RebuildBoneMap(false);
  queue->RefreshRootBones();
  const struct {
    float length;
    bool stop, withStopClip;
  } kCases[] = {{4.0f, false, false}, {12.0f, true, false}, {12.0f, true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.length << " " << c.stop << " " << c.withStopClip);
    set->RemoveAllClips();
    clips.clear();
    AddFixture(true, true);
    auto path = Straight(c.length);
    auto e = Walk(path.get(), 0.0015f);
    queue->AddEntry(e.get());
    cJQRefPtr<cLocomotionNode> node(NodeOf(e.get()));
    ASSERT_NE(node, nullptr);
    sint32 followed = 0;
    bool stopped = false;
    float last = -1.0f;
    for (sint32 tick = 0; tick <= 30000 && !e->IsFinished(); tick += 50) {
      RunAt(tick);
      if (c.stop && !stopped && e->GetClipTime() >= 5.0f) {
        node->StopLocomotion(c.withStopClip, false);
        stopped = true;
      }
      bool playing = false;
      for (sint32 i = 0; i < node->PlayerCount(); ++i)
        if (node->GetPlayer(i)->GetMainEntry()) playing = true;
      if (!playing) continue;
      const cVector3 at = *e->GetPositionOutput();
      const cVector3 root = TranslationOf(rootTrans.get());
      EXPECT_NEAR(root.x, at.x, 1e-4f) << tick;
      EXPECT_NEAR(root.y, at.y, 1e-4f) << tick;
      EXPECT_GE(root.z, 1.0f - 1e-4f) << tick;
      EXPECT_LE(root.z, 1.1f + 1e-4f) << tick;
      EXPECT_GE(root.y, last - 1e-4f) << tick;
      last = root.y;
      ++followed;
    }
    EXPECT_TRUE(e->IsFinished());
    EXPECT_GT(followed, 20);
    // The last tick with a clip playing is within one tick's walk of the end.
    if (c.stop)
      EXPECT_LT(last, c.length - 1.0f);
    else
      EXPECT_NEAR(last, c.length, 0.05f);
    queue->RemoveAllEntries();
  }
}

}  // namespace
}  // namespace animtest
