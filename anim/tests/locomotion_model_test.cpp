// Locomotion against a double-precision reference of its rules, over seeded
// runs: the clip set's queries, the clip player's fades, blend, rates,
// weights and phase step by step, the plan of walks over many paths,
// lengths, speeds and clip sets, and walks played to their end or stopped
// midway; then the cases those runs brought up, each on its own.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "anim/runtime/LocomotionNode.h"
#include "anim/runtime/Path.h"
#include "anim/tests/clip_play_support.h"
#include "anim/tests/locomotion_support.h"

namespace animtest {
namespace locomodel {

using sModelClip = sLocomotionClipRow;

class LocomotionModelTest : public LocomotionSetFixture {
 protected:
  void Add(const sModelClip& c) {
    clips.push_back(LocomotionClip(c));
    set->AddClip(ClipFace(clips.back()), c.setValue);
  }
  void ClearClips() {
    set->RemoveAllClips();
    clips.clear();
  }
  static cJQRefPtr<cPath> Straight(float length) {
    cJQRefPtr<cPath> path(new cPath());
    path->AddWayPoint({0, 0, 0}, 0, 0);
    path->AddWayPoint({0, length, 0}, 0, 0);
    path->SetShaper(cPathShaperLinear::Instance());
    path->Build();
    return path;
  }
  cJQRefPtr<cChoreoPathEntry> Walk(cPath* path, float rate) {
    cJQRefPtr<cChoreoPathEntry> e(static_cast<cChoreoPathEntry*>(
        static_cast<cIChoreoEntry*>(AnimCreateObject(kClsidChoreoPathEntry, kIIDChoreoEntry))));
    e->Release();
    e->SetPath(path);
    e->SetRatePerTick(rate);
    e->SetStartTime(0);
    e->SetLoopCount(1);
    return e;
  }
  cLocomotionNode* NodeOf(cIChoreoEntry* e) {
    cIAnimControllerNode* node = locomotion->FindChildByKey(e);
    return node ? static_cast<cLocomotionNode*>(node) : nullptr;
  }
};

// The fixture walk: straight start and stop of one unit, cycles of 1.0 and
// 1.4 units at 0.001 and 0.002 per tick.
const sModelClip kStart = {6, 1.0f, 0.001f, 0.001f, 0.0f, 0.0f, 1.0f};
const sModelClip kStop = {7, 1.0f, 0.001f, 0.001f, 0.0f, 0.0f, 1.0f};
const sModelClip kSlow = {11, 1.0f, 0.001f, 0.001f, 0.0f, 0.0f, 1.0f};
const sModelClip kFast = {11, 1.4f, 0.002f, 0.002f, 0.0f, 0.0f, 1.0f};

// ---------------------------------------------------------------- the reference

constexpr double kRefPi = 3.14159265358979323846;
constexpr double kRefDegree = kRefPi / 180.0;
constexpr double kRefNone = 3.4028235e38;

// One clip as the reference sees it, with the real clip it stands for.
struct sRefClip {
  uint32 kind;
  double distance, value5, speed, phase, turn, value;
  cIJQUnknown* clip;
  cAnimResource* resource = nullptr;
};

// The clip set: sorted by kind and, within a kind, by speed (a new clip
// after those of equal speed), with the two maxima of the clips it holds.
struct sRefSet {
  std::vector<sRefClip> entries;
  double topTurn = 0.0, topCycle = 0.0;

  void Add(const sRefClip& c) {
    size_t at = 0;
    while (at < entries.size() &&
           !(entries[at].kind > c.kind || (entries[at].kind == c.kind && entries[at].speed > c.speed)))
      ++at;
    entries.insert(entries.begin() + std::ptrdiff_t(at), c);
    if ((c.kind == 6 || c.kind == 7) && c.turn == 0.0 && c.speed > topTurn) topTurn = c.speed;
    if (c.kind == 11 && c.speed > topCycle) topCycle = c.speed;
  }
  // The maxima are those of the clips that stay.
  void Remove(sint32 at) {
    entries.erase(entries.begin() + at);
    topTurn = topCycle = 0;
    for (const auto& c : entries) {
      if ((c.kind == 6 || c.kind == 7) && c.turn == 0.0 && c.speed > topTurn) topTurn = c.speed;
      if (c.kind == 11 && c.speed > topCycle) topCycle = c.speed;
    }
  }
  sint32 Next(uint32 kind, sint32 after) const {
    for (sint32 i = after + 1; i < sint32(entries.size()); ++i)
      if (i >= 0 && entries[size_t(i)].kind == kind) return i;
    return -1;
  }
  // Before the index; a start beyond the list counts from its end, so that
  // the last entry of a kind is found.
  sint32 Previous(uint32 kind, sint32 before) const {
    if (before > sint32(entries.size())) before = sint32(entries.size());
    for (sint32 i = before - 1; i >= 0; --i)
      if (entries[size_t(i)].kind == kind) return i;
    return -1;
  }
  // The wanted turn in whole 45-degree steps (window [-pi, 2.984513]).
  static double TurnSteps(double a) {
    while (a < -kRefPi) a += 2 * kRefPi;
    while (a > 2.984513) a -= 2 * kRefPi;
    sint32 n = 0;
    while (a < -40 * kRefDegree) {
      a += 45 * kRefDegree;
      --n;
    }
    while (a > 40 * kRefDegree) {
      a -= 45 * kRefDegree;
      ++n;
    }
    return n * 45 * kRefDegree;
  }
  sint32 FindTurn(uint32 kind, double wanted, double phase, double* turn, sint32* mirrored, sint32 after) const {
    const double t = TurnSteps(wanted);
    *turn = t;
    const double f = phase - std::floor(phase);
    for (sint32 i = after + 1; i < sint32(entries.size()); ++i) {
      if (i < 0) continue;
      const sRefClip& e = entries[size_t(i)];
      if (e.kind != kind) continue;
      double d = std::fabs(f - e.phase);
      if (d <= 0.01 && std::fabs(t - e.turn) <= 0.01) {
        *mirrored = 0;
        return i;
      }
      if (kind == 6 || kind == 7) d = std::fabs(d - 0.5);
      if (d <= 0.01 && std::fabs(t + e.turn) <= 0.01) {
        *mirrored = 1;
        return i;
      }
    }
    return -1;
  }
  double SpeedRange(uint32 kind, double s, sint32* lo, sint32* hi) const {
    sint32 a = Next(kind, -1);
    if (a < 0) {
      *lo = *hi = -1;
      return kRefNone;
    }
    sint32 b = Next(kind, a);
    if (b < 0) {
      *lo = a;
      *hi = -1;
      return entries[size_t(a)].speed;
    }
    while (Next(kind, b) >= 0 && s > entries[size_t(b)].speed) {
      a = b;
      b = Next(kind, b);
    }
    *lo = a;
    *hi = b;
    if (s < entries[size_t(a)].speed) return entries[size_t(a)].speed;
    if (s > entries[size_t(b)].speed) return entries[size_t(b)].speed;
    return s;
  }
  double AverageTop(const double* w) const {
    double v[20] = {}, total = 0.0;
    bool considered[20] = {};
    for (sint32 i = 0; i < 20; ++i) {
      if (i != 0 && !(w[i] > 0.01)) continue;
      considered[i] = true;
      const sint32 last = Previous(uint32(11 + i), sint32(entries.size()));
      v[i] = last >= 0 ? 1000.0 * entries[size_t(last)].speed : 0.0;
      if (v[i] > 0) total += w[i];
    }
    if (total <= 0) return v[0] > 0 ? v[0] : 1.75;
    double sum = 0.0;
    for (sint32 i = 0; i < 20; ++i)
      if (considered[i]) sum += w[i] * v[i] / total;
    return sum;
  }
};

class cFixedSpeedSource final : public cILocomotionSpeedSource {
 public:
  float GetLocomotionSpeed() override { return speed; }
  float speed = 0.0f;
};

// Whether x lies within eps of any of the edges (a float answer there may
// fall to either side: such draws are not compared).
bool NearEdge(double x, std::initializer_list<double> edges, double eps = 1e-4) {
  for (double e : edges)
    if (std::fabs(x - e) < eps) return true;
  return false;
}

// ---------------------------------------------------------------- the clip set

// Seeded sets of up to 24 clips (kinds, speeds and turns drawn from small
// tables, so equal speeds, equal turns and missing kinds all occur), then
// queries and removals, each answer compared with the reference.
TEST_F(LocomotionModelTest, ClipSetAnswersAsTheReference) {
  std::mt19937 rng(1501);
  const uint32 kKinds[] = {1, 6, 7, 8, 9, 10, 11, 11, 11, 12, 13, 30};
  const float kSpeeds[] = {0.0f, 0.0005f, 0.001f, 0.001f, 0.0015f, 0.002f, 0.003f};
  const float kPhases[] = {0.0f, 0.0f, 0.25f, 0.5f, 0.75f};
  cFixedSpeedSource owner;
  owner.speed = 0.004f;
  for (sint32 run = 0; run < 60; ++run) {
    SCOPED_TRACE(run);
    ClearClips();
    cJQRefPtr<cLocomotionClipSet> own(new cLocomotionClipSet());
    own->SetOwner(run % 3 == 0 ? &owner : nullptr);
    sRefSet ref;
    const sint32 count = sint32(rng() % 25);
    for (sint32 i = 0; i < count; ++i) {
      const sModelClip c = {kKinds[rng() % std::size(kKinds)], float(rng() % 4) * 0.5f,
                            kSpeeds[rng() % std::size(kSpeeds)], kSpeeds[rng() % std::size(kSpeeds)],
                            kPhases[rng() % std::size(kPhases)], float(sint32(rng() % 9) - 4) * kPi / 4,
                            float(rng() % 3)};
      clips.push_back(LocomotionClip(c));
      ASSERT_TRUE(own->AddClip(ClipFace(clips.back()), c.setValue));
      ref.Add({c.kind, c.distance, c.value5, c.speed, c.phase, c.turn, c.setValue, ClipFace(clips.back())});
    }
    // Removals, now and then of all but one clip or of all.
    const uint32 removals = rng() % 4 == 0 ? uint32(count) - rng() % 2 : rng() % 3;
    for (uint32 r = 0; r < removals && !ref.entries.empty(); ++r) {
      const sint32 at = sint32(rng() % uint32(ref.entries.size()));
      own->RemoveClip(at);
      ref.Remove(at);
    }
    ASSERT_EQ(own->ClipCount(), sint32(ref.entries.size()));
    for (sint32 i = 0; i < own->ClipCount(); ++i) {
      EXPECT_EQ(own->GetClip(i), ref.entries[size_t(i)].clip) << i;
      EXPECT_EQ(own->GetValue(i), float(ref.entries[size_t(i)].value)) << i;
      EXPECT_EQ(own->IndexOfClip(ref.entries[size_t(i)].clip), i);
    }
    EXPECT_FLOAT_EQ(own->TopCycleSpeed(), float(ref.topCycle != 0 ? ref.topCycle : 0.00175));
    EXPECT_FLOAT_EQ(own->TopTurnSpeed(),
                    float(ref.topTurn != 0 ? ref.topTurn : (own->GetOwner() ? 0.65 * owner.speed : 0.0)));
    bool turns = false;
    for (const auto& e : ref.entries) turns = turns || ((e.kind == 6 || e.kind == 7) && e.turn != 0.0);
    EXPECT_EQ(own->HasTurnClips(), turns);

    for (sint32 q = 0; q < 40; ++q) {
      const uint32 kind = kKinds[rng() % std::size(kKinds)];
      const sint32 from = sint32(rng() % 28) - 2;
      EXPECT_EQ(own->NextOfKind(kind, from), ref.Next(kind, from)) << kind << " " << from;
      EXPECT_EQ(own->PreviousOfKind(kind, from), ref.Previous(kind, from)) << kind << " " << from;

      // A turn some whole steps away, off by up to 30 degrees (half a degree
      // clear of the step edges at 40 degrees past a step), at a phase
      // on or well off the clips' phases, whole loops away.
      const double wanted = (double(sint32(rng() % 17)) - 8.0) * 45 * kRefDegree +
                            (double(rng() % 61) - 30.5) * kRefDegree;
      double reduced = wanted;
      while (reduced < -kRefPi) reduced += 2 * kRefPi;
      if (NearEdge(reduced, {2.984513, -kRefPi, kRefPi}, 1e-3)) continue;
      const double kNoise[] = {0.0, 0.003, -0.003, 0.2};
      const double phase = kPhases[rng() % std::size(kPhases)] + double(sint32(rng() % 5) - 2) +
                           kNoise[rng() % std::size(kNoise)];
      double turnRef = 0.0;
      sint32 mirroredRef = -1;
      const sint32 after = sint32(rng() % 4) == 0 ? sint32(rng() % 10) : -1;
      const sint32 want = ref.FindTurn(kind, wanted, phase, &turnRef, &mirroredRef, after);
      float turn = 0.0f;
      sint32 mirrored = -1;
      EXPECT_EQ(own->FindTurnClip(kind, float(wanted), float(phase), &turn, &mirrored, after), want)
          << kind << " " << wanted << " " << phase;
      EXPECT_NEAR(turn, turnRef, 1e-5) << wanted;
      if (want >= 0) {
        EXPECT_EQ(mirrored, mirroredRef);
      }

      const double speed = kSpeeds[rng() % std::size(kSpeeds)] + (rng() % 2 ? 0.0002 : 0.0);
      sint32 lo = -2, hi = -2, loRef = -2, hiRef = -2;
      const double answer = ref.SpeedRange(kind, speed, &loRef, &hiRef);
      EXPECT_FLOAT_EQ(own->FindSpeedRange(kind, float(speed), &lo, &hi), float(answer));
      EXPECT_EQ(lo, loRef);
      EXPECT_EQ(hi, hiRef);
    }
    const float kWeights[] = {0.0f, 0.005f, 0.5f, 2.0f};
    float w[20];
    double wd[20];
    for (sint32 i = 0; i < 20; ++i) wd[i] = w[i] = kWeights[rng() % std::size(kWeights)];
    EXPECT_NEAR(own->AverageTopSpeed(w), ref.AverageTop(wd), 1e-4);
  }
}

// ---------------------------------------------------------------- the clip player

struct sRefPlayer {
  uint32 mainKind = 11;
  bool hasSecond = false;
  // r1 and r2: the distance one cycle of each clip covers.
  double mainDuration = 1000, secondDuration = 1000, r1 = 1.0, r2 = 1.4;
  double window = 0, start = 0, end = 0, scale = 1, cStart = 1, cEnd = 1, rampStart = kRefNone;
  double origin1 = 0, origin2 = 0, e1 = 0, e2 = 0, rampTime = 0, entryValue = 0;
  bool flag2 = false;
};

struct sRefPathState {
  double v = 0;
  sint32 tick = 0, mode = 6, startTime = 0;
  double Z = 0.0015, entrySpeed = 1, weight = 1, speed = 0;  // rate per tick, entry's speed, source
  bool finished = false;
};

struct sRefStep {
  bool inReach = false;
  double fi = 0, fo = 0, t2 = 1, mainWeight = 0, secondWeight = 0, mainSpeed = 0, secondSpeed = 0;
  bool hasProgress = false;
  double progress = 0;
  bool result = false;
  bool fragile = false;
};

// One Update of a player that heads its own chain, with no player after it;
// `endTime` is the player's end time before the update (path mode 1).
sRefStep RefUpdate(const sRefPlayer& p, const sRefPathState& x, sint32 endTime) {
  sRefStep r;
  if (x.v - p.start < -(p.window / 2)) return r;
  r.inReach = true;
  double fi = 1, fo = 1;
  if (x.mode != 1) {
    if (p.window > 0) {
      fi = (x.v - p.start + p.window / 2) / p.window;
      fo = (p.end - x.v + p.window / 2) / p.window;
    } else {
      if (x.v < p.start) fi = 0;
      if (x.v > p.end) fo = 0;
      r.fragile = r.fragile || NearEdge(x.v, {p.start, p.end}, 1e-4);
    }
  } else {
    fi = (double(x.tick) - x.startTime + 55) / 110;
    if (endTime != kTimeMax) fo = (double(endTime) - x.tick + 55) / 110;
  }
  double e = std::clamp(std::min(fi, fo), 0.0, 1.0);
  e = 1 - (std::cos(kRefPi * e) + 1) / 2;
  if (x.finished && !p.flag2) e = -1;
  r.fi = e;
  r.fo = fo;

  double b = 0;
  if (x.v > p.rampStart) {
    const double d = x.v - p.rampStart;
    double tau;
    if (std::fabs(p.e1 - p.e2) < 0.00001) {
      tau = 2 * d / (p.e1 + p.e2);
    } else {
      const double k = (p.e2 - p.e1) / p.rampTime / 2;
      const double root = std::sqrt(std::max(0.0, p.e1 * p.e1 + 4 * k * d));
      tau = (root - p.e1) / (2 * k);
      if (tau < 0) tau = (-p.e1 - root) / (2 * k);
    }
    b = std::clamp(tau / p.rampTime, 0.0, 1.0);
  }
  const double c = (1 - b) * p.cStart + b * p.cEnd;
  if (p.hasSecond) {
    const double span = x.speed * (p.r2 - p.r1);
    if (span != 0) r.t2 = std::clamp((p.r2 * x.speed - c) / span, 0.0, 1.0);
  }
  const double m = x.Z != 0 ? c / x.Z : p.mainDuration;
  const double mainRate = m != 0 ? p.mainDuration / m : (x.mode != 1 ? 1.0 : x.Z * 1000);
  const double secondRate = m != 0 ? p.secondDuration / m : 1.0;
  const auto weigh = [&](double share) {
    if (r.fi < 0) return 0.0;
    const double w = share * p.scale * x.weight * r.fi;
    return w < 0.001 ? 0.001 : w;
  };
  r.mainWeight = weigh(r.t2);
  r.secondWeight = weigh(1 - r.t2);
  r.mainSpeed = mainRate * x.entrySpeed;
  r.secondSpeed = secondRate * x.entrySpeed;
  if (p.end > p.start) {
    r.hasProgress = true;
    if (p.mainKind >= 11 && p.mainKind <= 20) {
      const double origin = (1 - b) * p.origin1 + b * p.origin2;
      const double cycles = (x.v - origin) / c;
      r.progress = cycles - std::floor(cycles);
    } else {
      r.progress = std::clamp((x.v - p.start) / (p.end - p.start), 0.0, 1.0);
    }
  }
  r.result = p.flag2 && (x.finished || fo <= 0.500001);
  r.fragile = r.fragile || NearEdge(fo, {0.500001});
  return r;
}

// Nearness of two phases on the circle.
double PhaseGap(double a, double b) {
  const double d = std::fabs(a - b);
  return std::min(d, 1 - d);
}

// Seeded players (every clip kind the node uses, with and without a second
// clip, clips of equal cycle lengths, fade windows of 0 and wider, ramps up
// and down with equal speeds, walk rates of 0 and more, entry speeds
// forward, backwards and 0, a speed source of scale 0) stepped through frame patterns of 0, 1, 16, 33, 250 and
// 5000 ticks with the progress moving on, standing, jumping far and going
// back; fades, blend, both entries' weights and speeds, the phase and the
// answer are compared with the reference at every step.
TEST_F(LocomotionModelTest, ClipPlayerStepsAsTheReference) {
  std::mt19937 rng(1502);
  const auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * double(rng() % 100000) / 100000.0; };
  const uint32 kKinds[] = {1, 6, 7, 8, 9, 10, 11, 12, 20, 30};
  const double kWindows[] = {0.0, 0.2, 0.5, 2.0};
  const double kRates[] = {0.0015, 0.0008, 0.003, 0.0};
  const double kEntrySpeeds[] = {1.0, 1.0, 0.5, 2.0, -1.0, 0.0};
  const double kSources[] = {0.0, 1.0, 1.0, 0.5, 1.5, 0.0015};  // the scale of the distances
  const double kWeights[] = {1.0, 0.5, 0.001};
  const sint32 kFrames[] = {0, 1, 16, 33, 250, 5000};
  for (sint32 run = 0; run < 150; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    sRefPlayer p;
    p.mainKind = kKinds[rng() % std::size(kKinds)];
    p.hasSecond = rng() % 2;
    p.mainDuration = rng() % 2 ? 1000 : 733;
    p.secondDuration = rng() % 2 ? 1000 : 1250;
    p.r1 = uniform(0.4, 2);
    p.r2 = rng() % 5 == 0 ? p.r1 : uniform(0.4, 2);
    p.window = kWindows[rng() % std::size(kWindows)];
    p.start = rng() % 3 == 0 ? 0.0 : uniform(0, 5);
    p.end = p.start + (rng() % 6 == 0 ? 0.0 : uniform(0.3, 6));
    p.scale = rng() % 2 ? 1.0 : uniform(0.2, 1);
    p.cStart = uniform(0.5, 2);
    p.cEnd = rng() % 3 == 0 ? p.cStart : uniform(0.5, 2);
    if (rng() % 2) {
      p.rampStart = p.start + uniform(0, p.end - p.start);
      p.e1 = uniform(0.0005, 0.003);
      p.e2 = rng() % 3 == 0 ? p.e1 : uniform(0.0005, 0.003);
      p.rampTime = uniform(200, 3000);
    }
    p.origin1 = uniform(-1, 3);
    p.origin2 = uniform(-1, 3);
    p.entryValue = uniform(-1, 1);
    p.flag2 = rng() % 2;
    sRefPathState x;
    x.mode = rng() % 5 == 0 ? 1 : (rng() % 2 ? 6 : 5);
    x.startTime = rng() % 2 ? 0 : 500;
    x.Z = float(kRates[rng() % std::size(kRates)]);
    x.entrySpeed = kEntrySpeeds[rng() % std::size(kEntrySpeeds)];
    x.weight = kWeights[rng() % std::size(kWeights)];
    x.speed = kSources[rng() % std::size(kSources)];
    const bool flag1 = rng() % 2;
    // The reference works from the values as the player holds them.
    for (double* d : {&p.start, &p.end, &p.window, &p.scale, &p.cStart, &p.cEnd, &p.rampStart, &p.e1, &p.e2,
                      &p.rampTime, &p.origin1, &p.origin2, &p.entryValue})
      *d = float(*d);

    auto mainClip = LocomotionClip({p.mainKind, float(p.r1), 0, 0.001f, 0, 0, 1}, float(p.mainDuration));
    auto secondClip = LocomotionClip({p.mainKind, float(p.r2), 0, 0.002f, 0, 0, 1}, float(p.secondDuration));
    cJQRefPtr<cChoreoPathEntry> path(new cChoreoPathEntry());
    path->SetEndMode(0);
    path->SetPathMode(x.mode);
    path->SetStartTime(x.startTime);
    path->SetSpeed(float(x.entrySpeed));
    path->SetRatePerTick(float(x.Z));
    path->SetWeight(float(x.weight));
    cFixedSpeedSource source;
    source.speed = float(x.speed);
    cJQRefPtr<cLocomotionClipPlayer> player(new cLocomotionClipPlayer());
    player->SetMainClip(ClipFace(mainClip));
    if (p.hasSecond) player->SetSecondClip(ClipFace(secondClip));
    player->SetFadeWindow(float(p.window));
    player->SetStart(float(p.start));
    player->SetEnd(float(p.end));
    player->SetWeightScale(float(p.scale));
    player->SetSpeedAtStart(float(p.cStart));
    player->SetSpeedAtEnd(float(p.cEnd));
    player->SetRampStart(float(p.rampStart));
    player->SetRampSpeed1(float(p.e1));
    player->SetRampSpeed2(float(p.e2));
    player->SetRampTime(float(p.rampTime));
    player->SetPhaseOrigin1(float(p.origin1));
    player->SetPhaseOrigin2(float(p.origin2));
    player->SetEntryValue(float(p.entryValue));
    player->SetFlag1(flag1);
    player->SetFlag2(p.flag2);
    // The values the player works in, as floats.
    p.r1 = float(p.r1);
    p.r2 = float(p.r2);

    const double rate = uniform(0.0005, 0.003);
    const sint32 finishAt = rng() % 4 == 0 ? sint32(rng() % 30) : -1;
    double v = p.start - 1.5 * p.window - uniform(0, 1);
    sint32 tick = x.startTime - 100;
    for (sint32 step = 0; step < 30; ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step << " v " << v << " tick " << tick);
      const sint32 frame = kFrames[rng() % std::size(kFrames)];
      tick += frame;
      const uint32 pattern = rng() % 20;
      if (pattern == 0) v += 5;               // a huge jump
      else if (pattern == 1) v -= rate * 300;  // backwards
      else v += rate * frame;
      x.v = float(v);
      x.tick = tick;
      if (step == finishAt) {
        path->SetEndMode(2);
        path->IsFinished();
        x.finished = true;
      }
      path->SetClipTime(float(x.v));
      const sint32 endTime = player->GetEndTime();
      const sRefStep want = RefUpdate(p, x, endTime);
      const bool got = player->Update(tick, &source, path.get());
      if (!want.inReach) {
        EXPECT_FALSE(got);
        continue;
      }
      cIChoreoEntry* mainEntry = player->GetMainEntry();
      ASSERT_NE(mainEntry, nullptr);
      EXPECT_EQ(player->GetSecondEntry() != nullptr, p.hasSecond);
      if (want.fragile) continue;
      EXPECT_EQ(got, want.result);
      EXPECT_NEAR(player->GetFadeIn(), want.fi, 1e-4);
      EXPECT_NEAR(player->GetFadeOut(), want.fo, 1e-4 * std::max(1.0, std::fabs(want.fo)));
      EXPECT_NEAR(player->GetBlend(), want.t2, 1e-3);
      EXPECT_NEAR(mainEntry->GetWeight(), want.mainWeight, 1e-3 * std::max(0.01, want.mainWeight));
      EXPECT_NEAR(mainEntry->GetSpeed(), want.mainSpeed, 1e-4 * std::max(1.0, std::fabs(want.mainSpeed)));
      if (cIChoreoEntry* second = player->GetSecondEntry()) {
        EXPECT_NEAR(second->GetWeight(), want.secondWeight, 1e-3 * std::max(0.01, want.secondWeight));
        EXPECT_NEAR(second->GetSpeed(), want.secondSpeed, 1e-4 * std::max(1.0, std::fabs(want.secondSpeed)));
        // Both weights add up to the player's share (when neither is held
        // at the floor).
        if (want.mainWeight > 0.001 && want.secondWeight > 0.001) {
          EXPECT_NEAR(mainEntry->GetWeight() + second->GetWeight(), p.scale * x.weight * want.fi, 1e-4);
        }
      }
      if (want.hasProgress) {
        EXPECT_LT(PhaseGap(mainEntry->GetProgress(), want.progress), 2e-3);
        // Played backwards (an entry of negative speed), the clip counts
        // down from its end.
        const double clipTime = want.mainSpeed < 0 ? (1 - mainEntry->GetProgress()) * p.mainDuration
                                        : mainEntry->GetProgress() * p.mainDuration;
        EXPECT_NEAR(mainEntry->GetClipTime(), clipTime, 0.05);
      }
      // The path entry hears the main entry's phase and the fade-in.
      EXPECT_FLOAT_EQ(path->GetPhase(), mainEntry->GetProgress());
      EXPECT_NEAR(path->GetModeOneWeight(), std::max(want.fi, 0.0), 1e-4);
    }
    player->Stop();
    EXPECT_EQ(player->GetMainEntry(), nullptr);
  }
}


// ---------------------------------------------------------------- the plan

struct sRefPair {
  sint32 c1 = -1, c2 = -1;
  double value = 1, d1 = 0, d2 = 0;
  sint32 mirrored = 0;
};

struct sRefArgs {
  sint32 main = -1, second = -1;
  double start = 0, end = 0, startPhase = 0, endPhase = 1;
  sint64 loops = 1;
  double w1 = 1, w2 = 0, scale = 1, dA = 0, dB = 0, rampStart = kRefNone, o1 = 0, o2 = 0;
  bool mirrored = false;
  double entryValue = 0, rampLength = 0, rampSpeed1 = 0, rampSpeed2 = 0, rampTime = 0;
};

struct sRefPlan {
  bool planned = false;
  sint32 mode = 0;
  std::vector<sRefArgs> players;
  double window = 0.2;
  sint32 exitFrom = -1;  // set index whose phase for side is the exit phase
  bool exitMirrored = false;
  double exitPhase = 0.5;  // the entry's own until a plan sets it
  double D = 0, v = 0;  // the distance and the body speed of the time map
  bool fragile = false;
};

// What a plan reads from the entry and its path besides the clip set.
struct sRefWalk {
  double L = 0, startHeading = 0, endHeading = 0, Hs = 0, He = 0, rate = 0;
  double gaitWeights[20] = {1};
};

struct cRefPlanner {
  const sRefSet& set;
  double sigma = 1;
  bool fragile = false;

  void Edge(double x, std::initializer_list<double> edges, double eps = 1e-4) {
    fragile = fragile || NearEdge(x, edges, eps);
  }
  // A wanted turn whose step count a float may read otherwise.
  void TurnEdge(double a) {
    while (a < -kRefPi) a += 2 * kRefPi;
    Edge(a, {-kRefPi, 2.984513}, 1e-3);
    while (a > 2.984513) a -= 2 * kRefPi;
    const double inStep = std::fmod(a / kRefDegree + 45000.0, 45.0);
    Edge(inStep, {5.0, 40.0}, 0.05);
  }
  const sRefClip* Clip(sint32 i) const { return i >= 0 ? &set.entries[size_t(i)] : nullptr; }
  double FindPair(uint32 kind, double wanted, double phase, sRefPair& pair) {
    TurnEdge(wanted);
    pair.c1 = pair.c2 = -1;
    double turn = 0;
    sint32 mirrored = 0;
    const sint32 c = set.FindTurn(kind, wanted, phase, &turn, &mirrored, -1);
    if (c < 0) return turn;
    pair.c1 = c;
    pair.mirrored = mirrored;
    pair.value = set.entries[size_t(c)].value;
    pair.d1 = pair.d2 = set.entries[size_t(c)].distance * sigma;
    double ignored = 0;
    sint32 ignoredMirror = 0;
    const sint32 c2 = set.FindTurn(kind, wanted, phase, &ignored, &ignoredMirror, c);
    if (c2 >= 0) {
      pair.c2 = c2;
      pair.d2 = set.entries[size_t(c2)].distance * sigma;
    }
    return turn;
  }
  bool SpeedRatio(sint32 a, sint32 b, double x, double lo, double hi, double* ratio) {
    if (a < 0 || b < 0 || !(lo < hi)) return false;
    const double f = Clip(a)->distance, g = Clip(b)->distance;
    if (!(g > f)) return false;
    const double t = (g - x) / (g - f);
    Edge(t, {0.0, 1.0});
    if (!(t >= 0 && t <= 1)) return false;
    const double s = t * Clip(a)->value5 + (1 - t) * Clip(b)->value5;
    Edge(s, {lo, hi}, 1e-7);
    if (!(lo <= s && s <= hi)) return false;
    *ratio = (hi - s) / (hi - lo);
    return true;
  }
  bool DistancesAtSpeeds(sint32 a, sint32 b, double sa, double sb, double* da, double* db) {
    if (a < 0) {
      *da = *db = 0;
      return false;
    }
    const double r1 = Clip(a)->value5;
    *da = r1;
    if (!(r1 > 0) || b < 0) {
      *db = r1;
      return false;
    }
    const double r2 = Clip(b)->value5;
    if (!(r1 < r2)) return false;
    const double h = std::clamp((r2 - sa) / (r2 - r1), 0.0, 1.0);
    *da = Clip(b)->distance * (1 - h) + Clip(a)->distance * h;
    const double o = std::clamp((r2 - sb) / (r2 - r1), 0.0, 1.0);
    *db = Clip(b)->distance * (1 - o) + Clip(a)->distance * o;
    return true;
  }
  bool BlendAtSpeed(sint32 a, sint32 b, double x, double* factor) {
    if (a >= 0 && Clip(a)->value5 > 0 && b >= 0 && Clip(b)->value5 > Clip(a)->value5) {
      const double r1 = Clip(a)->value5, r2 = Clip(b)->value5;
      *factor = std::clamp((r2 - x) / (r2 - r1), 0.0, 1.0);
      return true;
    }
    *factor = 1;
    return false;
  }
  double TopCycle() const { return set.topCycle != 0 ? set.topCycle : 0.00175; }
  double TopTurn() const { return set.topTurn; }  // no owner

  // The plan of a walk from standing to standing, once through, from the
  // start of the path to its end.
  sRefPlan Plan(const sRefWalk& w) {
    sRefPlan plan;
    if (set.entries.empty()) return plan;
    plan.planned = true;
    const double D = w.L, s0 = 0;
    plan.D = D;
    double weights[20];
    double sum = 0;
    for (sint32 i = 0; i < 20; ++i) sum += weights[i] = w.gaitWeights[i];
    if (sum > 0)
      for (double& x : weights) x /= sum;
    plan.mode = 6;
    double v = w.rate;
    if (D <= 0) {
      sRefPair turn;
      double wanted = w.endHeading - w.startHeading;
      while (wanted < -kRefPi) wanted += 2 * kRefPi;
      while (wanted > 2.984513) wanted -= 2 * kRefPi;
      FindPair(8, wanted, 0, turn);
      if (turn.c1 >= 0) {
        sRefArgs a;
        a.main = turn.c1;
        a.mirrored = turn.mirrored;
        plan.players.push_back(a);
        plan.exitFrom = turn.c1;
        plan.exitMirrored = turn.mirrored;
      }
      plan.mode = 1;
      plan.fragile = fragile;
      return plan;
    }
    double k = 0;
    sRefPair start, stop;
    FindPair(6, w.Hs - w.startHeading, k, start);
    const double endTurn = w.endHeading - w.He;
    FindPair(7, endTurn, k, stop);
    double dS1 = start.d1, dS2 = start.d2, dT1 = stop.d1, dT2 = stop.d2;

    sint32 slower[20], faster[20];
    double dist1[20] = {}, dist2[20] = {}, val1[20] = {}, val2[20] = {};
    bool anyGait = false;
    for (sint32 i = 0; i < 20; ++i) {
      slower[i] = faster[i] = -1;
      if (i != 0 && !(weights[i] > 0)) continue;
      for (const auto& e : set.entries)
        if (e.kind == uint32(11 + i)) Edge(v, {e.speed}, 1e-7);
      set.SpeedRange(uint32(11 + i), v, &slower[i], &faster[i]);
      if (slower[i] < 0) {
        weights[i] = 0;
        continue;
      }
      anyGait = true;
      dist1[i] = dist2[i] = Clip(slower[i])->distance * sigma;
      val1[i] = val2[i] = Clip(slower[i])->value5;
      if (faster[i] >= 0) {
        dist2[i] = Clip(faster[i])->distance * sigma;
        val2[i] = Clip(faster[i])->value5;
      }
    }
    sum = 0;
    for (double x : weights) sum += x;
    if (!(sum > 0) && slower[0] >= 0) weights[0] = sum = 1;
    double D1 = 0, D2 = 0, V1 = 0, V2 = 0;
    bool startAt = false, stopAt = false;
    double sA = 0, sB = 0, tA = 0, tB = 0;
    if (sum > 0) {
      for (sint32 i = 0; i < 20; ++i) {
        weights[i] /= sum;
        D1 += weights[i] * dist1[i];
        D2 += weights[i] * dist2[i];
        V1 += weights[i] * val1[i];
        V2 += weights[i] * val2[i];
      }
      startAt = DistancesAtSpeeds(start.c1, start.c2, V1, V2, &sA, &sB);
      stopAt = DistancesAtSpeeds(stop.c1, stop.c2, V1, V2, &tA, &tB);
    }

    const double Slo = dS1 + dT1, Shi = dS2 + dT2;
    double b = 1, u = 0, f = 1, g = 1, K = 0, J = 0, slack = 0;
    double dS = dS1, dT = dT1, W = D1, vg = V1;
    Edge(0.9 * Shi, {D});
    if (0.9 * Shi >= D) {
      plan.mode = 5;
      f = Slo >= Shi ? 1 : std::min(1.0, 1 - (D - Slo) / (Shi - Slo));
      g = f;
      b = u = 0;
      dS = f * dS1 + (1 - f) * dS2;
      dT = g * dT1 + (1 - g) * dT2;
      Edge(D, {Slo});
      if (D >= Slo) {
        double qS = 0, qT = 0;
        if (SpeedRatio(start.c1, start.c2, dS, V1, V2, &qS) && SpeedRatio(stop.c1, stop.c2, dT, V1, V2, &qT)) {
          b = (qS + qT) / 2;
          u = 1 - b;
          W = D2 * u + D1 * b;
          vg = V2 * u + V1 * b;
        }
      } else {
        dS = dT + dS > 0 ? dS * D / (dT + dS) : 0;
        dT = D - dS;
      }
    } else if (anyGait) {
      if (startAt) {
        dS1 = sA;
        dS2 = sB;
      }
      if (stopAt) {
        dT1 = tA;
        dT2 = tB;
      }
      const double R = D - dS2 - dT2;
      const double halves = std::max(0.0, R / (0.5 * D2));
      Edge(halves - std::floor(halves), {0.0, 1.0}, 1e-4);
      double N = std::ceil(halves);
      K = 0.5 * N;
      if (stop.c1 >= 0) {
        for (sint32 pass = 0; pass < 2; ++pass) {
          if (std::fmod(N, 2.0) == 1.0) k = std::fabs(k - 0.5);
          // A phase key without a stop clip keeps the stop found before.
          sRefPair other = stop;
          FindPair(7, endTurn, k, other);
          if (other.c1 >= 0) stop = other;
          dT1 = stop.d1;
          dT2 = stop.d2;
          double a = 0, c = 0;
          if (DistancesAtSpeeds(stop.c1, stop.c2, V1, V2, &a, &c)) {
            dT1 = a;
            dT2 = c;
          }
          Edge(K * D2 + dT2 + dS2, {D});
          if (K * D2 + dT2 + dS2 >= D) break;
          K += 0.5;
          N += 1;
          k = std::fabs(k - 0.5);
        }
      }
      const double lo = K * D1 + dT1 + dS1, hi = K * D2 + dT2 + dS2;
      J = K;
      Edge(lo, {hi});
      if (lo < hi) {
        b = (hi - D) / (hi - lo);
        Edge(b, {0.3});
        if (b > 0.3 && K >= 0.5) {
          g = 1;
          J = K - 0.5;
          const double q = J + 0.25, Wq = q * D2, den = q * (D1 - D2) + (dS1 - dS2);
          b = (D - dT1 - dS2 - Wq - 0.25 * D1) / den;
          Edge(b, {0.0});
          for (sint32 j = 1; j <= 10 && b < 0; ++j) {
            g = 1 - 0.1 * j;
            b = (D - (g * dT1 + (1 - g) * dT2) - dS2 - Wq - ((1 - g) * D2 + g * D1) * 0.25) / den;
            Edge(b, {0.0});
          }
        } else {
          g = b;
        }
        b = b < 0 ? 0 : std::min(b, 1.0);
        u = 1 - b;
      }
      f = b;
      W = D2 * u + D1 * b;
      vg = V2 * u + V1 * b;
      dS = (1 - b) * dS2 + b * dS1;
      dT = (1 - g) * dT2 + g * dT1;
      slack = D - dS - J * W - dT;
      Edge(slack, {0.001});
      if (slack < 0.001) slack = 0;
    }

    double rho = v > 0 ? v / TopCycle() : 1;
    double Phi = (D - 0.9 * Shi) / (4 - 0.9 * Shi);
    Edge(4 - 0.9 * Shi, {0.0}, 1e-3);
    if (Phi < 0) {
      rho /= 1 - Phi;
      Phi = 0;
    } else if (Phi > 1) {
      Phi = 1;
    }
    v = TopTurn() * (stop.value + start.value) * (1 - Phi) * 0.5 + Phi * v;
    plan.v = v;
    plan.window = 0.2;
    Edge(0.95 * dS, {0.2});
    if (start.c1 >= 0 && 0.95 * dS < plan.window) plan.window = 0.95 * dS;
    Edge(0.95 * dT, {plan.window});
    if (stop.c1 >= 0 && 0.95 * dT < plan.window) plan.window = 0.95 * dT;

    if (start.c1 >= 0) {
      double factor = 1;
      if (plan.mode != 5 && BlendAtSpeed(start.c1, start.c2, vg, &factor)) f = factor;
      sRefArgs a;
      a.main = start.c1;
      a.second = start.c2;
      a.start = s0;
      a.end = s0 + dS;
      a.w1 = f;
      a.w2 = 1 - f;
      a.dA = a.dB = dS;
      a.o1 = s0;
      a.o2 = s0 + dS;
      a.mirrored = start.mirrored;
      plan.players.push_back(a);
    }
    const double WT = D2 * (1 - g) + D1 * g;
    if (stop.c1 >= 0 && plan.mode != 5) {
      const double x = slack != 0 ? V2 * (1 - g) + V1 * g : vg;
      double factor = 1;
      if (BlendAtSpeed(stop.c1, stop.c2, x, &factor)) g = factor;
    }

    const double H = std::min(0.5 * K, 2.0);
    double B = 0, wB = 0;
    if (slack > 0 || K > 1) {
      wB = 0.3 * TopTurn() + 0.7 * v;
      B = wB + v != 0 ? 2 * (slack > 0 ? slack : H * W) / (wB + v) : 0;
    }

    double phiS = 0.5;
    if (start.c1 >= 0) {
      phiS = Clip(start.c1)->phase;
      if (start.mirrored) phiS = phiS + 0.5 - std::floor(phiS + 0.5);
    }
    double phiE = phiS + K;
    sint64 loops = 1;
    while (phiE > 1) {
      phiE -= 1;
      ++loops;
    }

    if (b + u > 0 && D >= Slo) {
      for (sint32 i = 0; i < 20; ++i) {
        if (!(weights[i] > 0) || slower[i] < 0) continue;
        sRefArgs a;
        double cs = s0 + dS, ce = s0 + D - dT;
        a.rampStart = slack == 0 ? kRefNone : ce - slack;
        a.o1 = cs - phiS * W;
        a.o2 = ce - phiE * WT;
        a.startPhase = phiS;
        a.endPhase = phiE;
        a.loops = loops;
        if (start.c1 >= 0) {
          const double delta =
              std::max(0.0, (kRefPi - std::fabs(Clip(start.c1)->turn)) / kRefPi) * (dS - 0.5 * plan.window) * 0.09;
          cs -= delta;
          a.startPhase -= delta / W;
          Edge(a.startPhase, {0.0}, 1e-5);
          while (a.startPhase < 0) {
            a.startPhase += 1;
            ++a.loops;
          }
        }
        if (stop.c1 >= 0) {
          const double delta =
              std::max(0.0, (kRefPi - std::fabs(Clip(stop.c1)->turn)) / kRefPi) * (dT - 0.5 * plan.window) * 0.09;
          ce += delta;
          a.endPhase += delta / WT;
          Edge(a.endPhase, {1.0}, 1e-5);
          while (a.endPhase > 1) {
            a.endPhase -= 1;
            ++a.loops;
          }
        }
        a.main = slower[i];
        a.second = faster[i];
        a.start = cs;
        a.end = ce;
        a.w1 = b;
        a.w2 = u;
        a.scale = weights[i];
        a.dA = W;
        a.dB = WT;
        a.rampLength = slack;
        a.rampSpeed1 = v;
        a.rampSpeed2 = wB;
        a.rampTime = B;
        plan.players.push_back(a);
      }
    }
    if (stop.c1 >= 0) {
      sRefArgs a;
      a.main = stop.c1;
      a.second = stop.c2;
      a.start = s0 + D - dT;
      a.end = s0 + D;
      a.w1 = g;
      a.w2 = 1 - g;
      a.dA = a.dB = dT;
      a.o1 = a.start;
      a.o2 = a.end;
      a.mirrored = stop.mirrored;
      plan.players.push_back(a);
      plan.exitFrom = stop.c1;
      plan.exitMirrored = stop.mirrored;
    } else {
      plan.exitPhase = phiE;
    }
    plan.fragile = fragile;
    return plan;
  }
};

// A path of `count` points from the origin: steps of 0.2 to 4 units in
// headings that turn by up to 180 degrees (U-turns), with a coincident
// point now and then.
cJQRefPtr<cPath> RandomPath(std::mt19937& rng, sint32 count) {
  cJQRefPtr<cPath> path(new cPath());
  cVector3 at(0, 0, 0);
  double heading = 0;
  for (sint32 i = 0; i < count; ++i) {
    path->AddWayPoint(at, 0, 0);
    const uint32 turn = rng() % 8;
    heading += turn == 0 ? kRefPi : (double(rng() % 181) - 90.0) * kRefDegree;
    const double step = rng() % 7 == 0 ? 0.0 : 0.2 + 3.8 * double(rng() % 1000) / 1000.0;
    at = at + cVector3(float(-std::sin(heading) * step), float(std::cos(heading) * step), 0);
  }
  path->SetShaper(cPathShaperLinear::Instance());
  path->Build();
  return path;
}

// Seeded walks from standing to standing: straight and bent paths of 2 to
// 6 points (with coincident points and U-turns) from 0 to 40 units, and a
// 1000-unit one; asked speeds of 0 to 0.003 per tick; clip sets with or
// without starts, stops, a turn on the spot and idle, one to three cycles
// of one or two gaits, equal clip speeds, turned stops and stops at the
// other phase key. Every player's settings, the path mode, the exit phase
// and the blend window are compared with the reference's plan, and the
// time map covers the distance.
TEST_F(LocomotionModelTest, PlansWalksAsTheReference) {
  std::mt19937 rng(1503);
  const auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * double(rng() % 100000) / 100000.0; };
  const double kRates[] = {0.0, 0.0008, 0.0015, 0.0015, 0.003};
  for (sint32 run = 0; run < 400; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    ClearClips();
    sRefSet ref;
    const auto add = [&](const sModelClip& c) {
      Add(c);
      ref.Add({c.kind, c.distance, c.value5, c.speed, c.phase, c.turn, c.setValue, ClipFace(clips.back()),
               clips.back().get()});
    };
    // Starts and stops: none, one or two per turn, the second longer and
    // faster (or as fast).
    const float kTurns[] = {0.0f, kPi / 4, -kPi / 4, kPi / 2};
    for (uint32 kind : {6u, 7u}) {
      const sint32 turns = sint32(rng() % 4);
      for (sint32 t = 0; t < turns; ++t) {
        const sint32 count = sint32(rng() % 3);
        const float phase = kind == 7 && rng() % 3 == 0 ? 0.5f : 0.0f;
        float distance = float(uniform(0.4, 1.5)), speed = float(uniform(0.0006, 0.0015));
        for (sint32 i = 0; i < count; ++i) {
          add({kind, distance, speed, speed, phase, kTurns[t], rng() % 2 ? 1.0f : 0.8f});
          distance += float(uniform(0.1, 0.8));
          if (rng() % 4) speed += float(uniform(0.0002, 0.001));
        }
      }
    }
    const sint32 gaits = rng() % 3 == 0 ? 2 : 1;
    for (sint32 gait = 0; gait < gaits; ++gait) {
      const sint32 count = sint32(rng() % 4);
      float distance = float(uniform(0.8, 1.3)), speed = float(uniform(0.0006, 0.0012));
      for (sint32 i = 0; i < count; ++i) {
        add({uint32(11 + gait), distance, speed, speed, 0.0f, 0.0f, 1.0f});
        distance += float(uniform(0.1, 0.5));
        if (rng() % 5) speed += float(uniform(0.0003, 0.001));
      }
    }
    if (rng() % 2) add({8, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.5f});
    if (rng() % 2) add({1, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f});

    const uint32 shape = rng() % 10;
    cJQRefPtr<cPath> path = shape == 0   ? Straight(0.0f)
                            : shape == 1 ? Straight(float(uniform(0.001, 1.0)))
                            : shape == 2 ? Straight(1000.0f)
                            : shape < 6  ? Straight(float(uniform(1.0, 12.0)))
                                         : RandomPath(rng, 2 + sint32(rng() % 5));
    sRefWalk walk;
    walk.L = path->Length();
    walk.rate = kRates[rng() % std::size(kRates)];
    walk.startHeading = rng() % 2 ? 0.0 : double(float(uniform(-3, 3)));
    walk.endHeading = rng() % 2 ? 0.0 : double(float(uniform(-3, 3)));
    const double pathStart = walk.L > 0 ? path->HeadingAtDistance(0.0f) : 0.0;
    const double pathEnd = walk.L > 0 ? path->HeadingAtDistance(float(walk.L)) : 0.0;
    walk.Hs = float(pathStart);
    walk.He = float(pathEnd);
    // Now and then the character already faces the path and wants to end
    // facing its way: straight starts and stops.
    if (rng() % 2) walk.startHeading = walk.Hs;
    if (rng() % 2) walk.endHeading = walk.He;
    if (gaits == 2 && rng() % 2) walk.gaitWeights[1] = rng() % 2 ? 1.0 : 0.25;

    auto e = Walk(path.get(), float(walk.rate));
    e->SetStartHeading(float(walk.startHeading));
    e->SetEndHeading(float(walk.endHeading));
    for (sint32 i = 0; i < 20; ++i) e->SetGaitWeight(i, float(walk.gaitWeights[i]));
    cRefPlanner planner{ref};
    planner.sigma = queue->GetFactor();
    const sRefPlan want = planner.Plan(walk);
    if (want.fragile) continue;
    queue->AddEntry(e.get());
    cJQRefPtr<cLocomotionNode> node(NodeOf(e.get()));
    ASSERT_NE(node, nullptr);
    if (!want.planned) {
      EXPECT_EQ(node->PlayerCount(), 0);
      queue->RemoveAllEntries();
      continue;
    }
    EXPECT_EQ(e->GetPathMode(), want.mode);
    ASSERT_EQ(node->PlayerCount(), sint32(want.players.size()));
    const auto near = [](double got, double x, const char* what, sint32 i) {
      if (x == kRefNone) {
        EXPECT_EQ(float(got), float(x)) << what << " of player " << i;
        return;
      }
      EXPECT_NEAR(got, x, 2e-4 * std::max(1.0, std::fabs(x))) << what << " of player " << i;
    };
    for (sint32 i = 0; i < node->PlayerCount(); ++i) {
      const sRefArgs& x = want.players[size_t(i)];
      cLocomotionClipPlayer* p = node->GetPlayer(i);
      EXPECT_EQ(p->GetMainClip(), ref.entries[size_t(x.main)].clip) << i;
      EXPECT_EQ(p->GetSecondClip(), x.second >= 0 ? ref.entries[size_t(x.second)].clip : nullptr) << i;
      near(p->GetStart(), x.start, "start", i);
      near(p->GetEnd(), x.end, "end", i);
      near(p->GetEntryValue1(), x.startPhase, "start phase", i);
      near(p->GetEntryValue2(), x.endPhase, "end phase", i);
      if (x.loops < 1000000) {
        EXPECT_EQ(p->GetLoopCount(), x.loops) << i;
      } else {
        EXPECT_GT(p->GetLoopCount(), 1000000) << i;
      }
      near(p->GetFloat1(), x.w1, "main weight", i);
      near(p->GetFloat2(), x.w2, "second weight", i);
      near(p->GetWeightScale(), x.scale, "weight scale", i);
      near(p->GetSpeedAtStart(), x.dA, "distance at start", i);
      near(p->GetSpeedAtEnd(), x.dB, "distance at end", i);
      near(p->GetRampStart(), x.rampStart, "ramp start", i);
      near(p->GetPhaseOrigin1(), x.o1, "origin 1", i);
      near(p->GetPhaseOrigin2(), x.o2, "origin 2", i);
      EXPECT_EQ(p->GetFlag1(), x.mirrored) << i;
      near(p->GetRampLength(), x.rampLength, "ramp length", i);
      near(p->GetRampSpeed1(), x.rampSpeed1, "ramp speed 1", i);
      near(p->GetRampSpeed2(), x.rampSpeed2, "ramp speed 2", i);
      EXPECT_NEAR(p->GetRampTime(), x.rampTime, 1e-3 * std::max(1.0, x.rampTime)) << i;
      near(p->GetFadeWindow(), want.window, "fade window", i);
    }
    const double exitPhase = want.exitFrom >= 0
                                 ? ref.entries[size_t(want.exitFrom)].resource->GetPhaseForSide(want.exitMirrored)
                                 : want.exitPhase;
    EXPECT_NEAR(e->GetExitPhase(), exitPhase, 1e-4);
    // The weight envelope spans the speed profile: full weight half-way.
    if (want.mode != 1 && e->GetTimeMap() && e->GetTimeMap()->GetDuration() > 1000.0f &&
        e->GetTimeMap()->GetDuration() < 1e7f) {
      ASSERT_NE(e->GetEnvelope(), nullptr);
      EXPECT_FLOAT_EQ(e->GetEnvelope()->GetValueAt(0.5f * e->GetTimeMap()->GetDuration()), 1.0f);
    }
    // The walk's speed profile covers its distance (and the builder's
    // 0.01 beyond it) in a finite time.
    if (want.mode != 1 && want.v > 1e-6 && want.D < 1e6) {
      cIBlendEnvelope* map = e->GetTimeMap();
      ASSERT_NE(map, nullptr);
      ASSERT_TRUE(std::isfinite(map->GetDuration()));
      EXPECT_NEAR(map->Integrate(0.0f, map->GetDuration()), want.D + 0.01, 2e-3 * std::max(1.0, want.D));
    }
    queue->RemoveAllEntries();
  }
}


// ---------------------------------------------------------------- walking and stopping

// Whether every float of the entry's outputs is a number.
bool Finite(cChoreoPathEntry* e) {
  const cVector3& at = *e->GetPositionOutput();
  return std::isfinite(at.x) && std::isfinite(at.y) && std::isfinite(at.z) && std::isfinite(e->GetHeading()) &&
         std::isfinite(e->GetWeight()) && std::isfinite(e->GetClipTime());
}

// The phase a cycle player gives at distance x (no ramp).
double CyclePhaseAt(cLocomotionClipPlayer* p, double x) {
  const double cycles = (x - p->GetPhaseOrigin1()) / p->GetSpeedAtStart();
  return cycles - std::floor(cycles);
}

// Seeded walks played through the queue with frame patterns (steady 16,
// 33 and 50 ticks, ragged 1 to 250, repeated ticks and 5000-tick jumps) on
// straight and bent paths (coincident points, U-turns), some stopped
// midway with or without a stop clip, on the next foot contact or with an
// idle after it, some stopped again while they stop, and some followed by a
// new walk while the first stops.
// Every pass: the outputs are numbers and the walk never goes back. A walk
// left alone arrives at the path's end; a stopped one keeps its cycle's
// phase where it stands, ends that cycle at the phase it was given and
// finishes between where it stopped and the path's end. Once finished,
// nothing the walk made is left playing on the queue.
TEST_F(LocomotionModelTest, SeededWalksArriveOrStopCleanly) {
  std::mt19937 rng(1504);
  const auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * double(rng() % 100000) / 100000.0; };
  Add({1, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f});
  Add(kStart);
  Add(kStop);
  Add(kSlow);
  Add(kFast);
  const double kRates[] = {0.0008, 0.0015, 0.003};
  sint32 tick = 0;
  for (sint32 run = 0; run < 60; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    const uint32 shape = rng() % 3;
    cJQRefPtr<cPath> path =
        shape == 0 ? Straight(float(uniform(0.5, 14))) : RandomPath(rng, 2 + sint32(rng() % 5));
    const double L = path->Length();
    const double rate = kRates[rng() % std::size(kRates)];
    auto e = Walk(path.get(), float(rate));
    e->SetStartTime(tick);
    const uint32 pattern = rng() % 5;
    const bool stopping = L > 4.5 && rng() % 4 != 0;
    const double stopAt = uniform(2.5, L - 2);
    const bool withStopClip = rng() % 2, thenIdle = rng() % 2, newGoal = stopping && rng() % 3 == 0;
    const bool restop = stopping && rng() % 3 == 0;
    sint32 sinceStop = 0;
    queue->AddEntry(e.get());
    cJQRefPtr<cLocomotionNode> node(NodeOf(e.get()));
    ASSERT_NE(node, nullptr);
    cJQRefPtr<cChoreoPathEntry> next;
    bool stopped = false;
    double last = 0, stoppedAt = -1, stopEnd = -1;
    const sint32 begin = tick;
    for (sint32 pass = 0; pass < 4000 && !e->IsFinished(); ++pass) {
      sint32 frame = pattern == 0 ? 16 : pattern == 1 ? 33 : pattern == 2 ? 50 : 1 + sint32(rng() % 250);
      if (pattern == 4 && rng() % 10 == 0) frame = rng() % 2 ? 0 : 5000;
      tick += frame;
      RunAt(tick);
      ASSERT_TRUE(Finite(e.get())) << tick;
      // Eased in, the walk weighs fully until it eases out at its end.
      if (!stopped && tick - begin > 300 && e->GetClipTime() < L - 1.5) {
        EXPECT_GT(e->GetWeight(), 0.99f) << tick - begin;
      }
      EXPECT_GE(e->GetClipTime(), last - 1e-4) << tick;
      last = e->GetClipTime();
      for (sint32 i = 0; i < node->PlayerCount(); ++i)
        if (cIChoreoEntry* main = node->GetPlayer(i)->GetMainEntry()) {
          ASSERT_TRUE(std::isfinite(main->GetWeight()) && std::isfinite(main->GetProgress())) << tick;
        }
      if (stopped && restop && ++sinceStop == 5 && !e->IsFinished()) {
        // A second stop while stopping, with the other flags.
        e->StopPath(tick, !withStopClip, !thenIdle);
        stopEnd = e->GetEndProgress() * L;
      }
      if (!stopping || stopped || last < stopAt || e->IsFinished()) continue;
      // Stop during the cycles: the cycle that plays is kept.
      cLocomotionClipPlayer* cycle = nullptr;
      for (sint32 i = 0; i < node->PlayerCount(); ++i) {
        cLocomotionClipPlayer* p = node->GetPlayer(i);
        if (cLocomotionClipSet::ClipKind(p->GetMainClip()) == 11 && p->GetMainEntry() && p->GetStart() <= last &&
            last < p->GetEnd() && p->GetRampStart() > last)
          cycle = p;
      }
      if (!cycle) continue;
      const double before = cycle->GetMainEntry()->GetProgress();
      e->StopPath(tick, withStopClip, thenIdle);
      stopped = true;
      stoppedAt = last;
      stopEnd = e->GetEndProgress() * L;
      const sint32 kept = node->PlayerCount() > 0 ? 0 : -1;
      ASSERT_EQ(kept, 0);
      EXPECT_EQ(node->GetPlayer(0), cycle);
      if (!withStopClip) {
        // On the next foot contact: the cycle goes on from its phase and
        // ends at the phase given.
        EXPECT_LT(PhaseGap(CyclePhaseAt(cycle, last), before), 2e-3) << before;
        EXPECT_LT(PhaseGap(CyclePhaseAt(cycle, cycle->GetEnd()), cycle->GetEntryValue2()), 2e-3);
        EXPECT_GE(cycle->GetEnd(), last - 1e-4);
        EXPECT_LE(cycle->GetEnd(), last + cycle->GetSpeedAtStart() + 1e-4);
      } else if (node->PlayerCount() > 1) {
        // With a stop clip: the stop starts at the next half cycle.
        cLocomotionClipPlayer* stop = node->GetPlayer(1);
        EXPECT_EQ(cLocomotionClipSet::ClipKind(stop->GetMainClip()), 7u);
        const double half = std::fmod(CyclePhaseAt(cycle, stop->GetStart()) * 2.0, 1.0);
        EXPECT_LT(std::min(half, 1 - half), 4e-3) << CyclePhaseAt(cycle, stop->GetStart());
        EXPECT_GE(stop->GetStart(), last - 1e-4);
      }
      if (newGoal) {
        // A new walk from where this one stops, queued while it stops.
        next = Walk(Straight(3.0f).get(), float(rate));
        next->SetStartTime(tick + 100);
        queue->AddEntry(next.get());
      }
    }
    EXPECT_TRUE(e->IsFinished()) << "after " << tick - begin << " ticks at " << last << " of " << L;
    if (stopped) {
      // It ends where the stop put it.
      EXPECT_GE(last, stoppedAt - 1e-4);
      EXPECT_NEAR(last, stopEnd, 0.02) << stoppedAt;
    } else {
      EXPECT_NEAR(last, L, 0.02);
    }
    if (next) {
      cJQRefPtr<cLocomotionNode> nextNode(NodeOf(next.get()));
      ASSERT_NE(nextNode, nullptr);
      EXPECT_GT(nextNode->PlayerCount(), 0);
      for (sint32 pass = 0; pass < 4000 && !next->IsFinished(); ++pass) {
        tick += 33;
        RunAt(tick);
        ASSERT_TRUE(Finite(next.get()));
      }
      EXPECT_TRUE(next->IsFinished());
      EXPECT_NEAR(next->GetClipTime(), 3.0f, 0.02);
    }
    // Two more passes: the clip entries the players made end with them.
    RunAt(tick += 50);
    RunAt(tick += 50);
    for (sint32 i = 0; i < queue->EntryCount(); ++i)
      EXPECT_TRUE(queue->GetEntry(i)->IsFinished()) << i << " of " << queue->EntryCount();
    queue->RemoveAllEntries();
    tick += 1000;
  }
}

// A walk is weighed fully between its eases, and stopped without a stop
// clip it ends on the next foot contact from the phase its cycle is in
// (the cycle players tell the path entry that phase as they play).
TEST_F(LocomotionModelTest, AWalkWeighsFullyAndStopsFromItsCyclePhase) {
  const struct {
    float stopAt;
  } kCases[] = {{5.0f}, {5.3f}, {5.6f}, {6.1f}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stopAt);
    ClearClips();
    Add(kStart);
    Add(kStop);
    Add(kSlow);
    Add(kFast);
    auto path = Straight(12.0f);
    auto e = Walk(path.get(), 0.0015f);
    queue->AddEntry(e.get());
    cJQRefPtr<cLocomotionNode> node(NodeOf(e.get()));
    ASSERT_NE(node, nullptr);
    sint32 tick = 0;
    for (; tick <= 20000 && e->GetClipTime() < c.stopAt; tick += 50) RunAt(tick);
    EXPECT_FLOAT_EQ(e->GetWeight(), 1.0f);
    cLocomotionClipPlayer* cycle = node->GetPlayer(1);
    ASSERT_EQ(cLocomotionClipSet::ClipKind(cycle->GetMainClip()), 11u);
    ASSERT_NE(cycle->GetMainEntry(), nullptr);
    const double phase = cycle->GetMainEntry()->GetProgress();
    EXPECT_NEAR(e->GetPhase(), phase, 1e-6);
    const double d = e->GetClipTime();
    // The cycle clip runs at the walk's rate: one clip length per cycle.
    if (cycle->GetRampStart() > d) {
      EXPECT_NEAR(cycle->GetMainEntry()->GetSpeed(), 1000.0 * e->GetRatePerTick() / cycle->GetSpeedAtStart(), 1e-4);
    }
    e->StopPath(tick, false, false);
    ASSERT_EQ(node->GetPlayer(0), cycle);
    // The cycle goes on from where it stands to the next foot contact.
    EXPECT_LT(PhaseGap(CyclePhaseAt(cycle, d), phase), 1e-4);
    const double contact = phase <= 1.0 / 6 || phase > 2.0 / 3 ? 1.0 / 6 : 2.0 / 3;
    EXPECT_NEAR(cycle->GetEntryValue2(), contact, 1e-6);
    EXPECT_LT(PhaseGap(CyclePhaseAt(cycle, cycle->GetEnd()), contact), 1e-4);
    for (; tick <= 40000 && !e->IsFinished(); tick += 50) RunAt(tick);
    EXPECT_TRUE(e->IsFinished());
    queue->RemoveAllEntries();
  }
}

// A walk that ends turning has its stop clip at one phase key only: when
// the cycle count asks for the other key, the stop found first is kept, so
// the walk still stops with a clip and arrives (it used to lose its stop
// and end short of its goal, with no clip for the last stretch).
TEST_F(LocomotionModelTest, AStopWithoutAClipAtTheOtherPhaseKeyIsKept) {
  const struct {
    float length;
  } kCases[] = {{4.0f}, {5.4f}, {6.8f}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    ClearClips();
    Add(kStart);
    const sModelClip turnedStop = {7, 1.0f, 0.001f, 0.001f, 0.0f, kPi / 4, 1.0f};
    Add(turnedStop);
    Add(kSlow);
    Add(kFast);
    auto path = Straight(c.length);
    auto e = Walk(path.get(), 0.0015f);
    e->SetEndHeading(kPi / 4);
    queue->AddEntry(e.get());
    cJQRefPtr<cLocomotionNode> node(NodeOf(e.get()));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->PlayerCount(), 3);
    cLocomotionClipPlayer* stop = node->GetPlayer(2);
    EXPECT_EQ(stop->GetMainClip(), ClipFace(clips[1]));
    EXPECT_NEAR(stop->GetEnd(), c.length, 1e-4);
    sint32 tick = 0;
    for (; tick <= 30000 && !e->IsFinished(); tick += 50) RunAt(tick);
    EXPECT_TRUE(e->IsFinished());
    EXPECT_NEAR(e->GetClipTime(), c.length, 0.02);
    queue->RemoveAllEntries();
  }
}

// A turn on the spot (a path of no length: no way point, one, or two at one
// place) plays its clip at the walk's rate per second, 1.6 x the clip's
// set value: the 90-degree turn of 1000 ms at 0.8 takes 1250 ticks, and the
// entry finishes when it has played (it used to play the clip at 1000
// times its speed and finish after a few passes, never having turned).
TEST_F(LocomotionModelTest, ATurnOnTheSpotPlaysAtItsRate) {
  Add({8, 0.0f, 0.0f, 0.0f, 0.0f, kPi / 2, 0.5f});
  for (sint32 points = 0; points < 3; ++points) {
    SCOPED_TRACE(points);
    cJQRefPtr<cPath> path(new cPath());
    for (sint32 i = 0; i < points; ++i) path->AddWayPoint({1, 2, 0}, 0, 0);
    path->SetShaper(cPathShaperLinear::Instance());
    path->Build();
    auto e = Walk(path.get(), 0.001f);
    e->SetEndHeading(kPi / 2);
    queue->AddEntry(e.get());
    cJQRefPtr<cLocomotionNode> node(NodeOf(e.get()));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->PlayerCount(), 1);
    EXPECT_EQ(e->GetPathMode(), 1);
    sint32 tick = 0;
    for (; tick <= 5000 && !e->IsFinished(); tick += 50) {
      RunAt(tick);
      ASSERT_TRUE(Finite(e.get())) << tick;
      if (tick == 500) {
        cIChoreoEntry* turn = node->GetPlayer(0)->GetMainEntry();
        ASSERT_NE(turn, nullptr);
        EXPECT_NEAR(turn->GetSpeed(), 0.8f, 1e-5f);
        EXPECT_NEAR(e->GetPhase(), 0.4f, 0.01f);  // 500 ticks of 1250
      }
    }
    EXPECT_TRUE(e->IsFinished());
    EXPECT_GE(tick, 1250);
    EXPECT_LE(tick, 1500);
    queue->RemoveAllEntries();
  }
}

// The cycles of a walk play their slower and faster clip in the mix the
// plan chose for the stretch: the blend that covers the stretch's distance
// per cycle with the two clips' cycle lengths is the planned share of the
// slower clip (it used to stay at 0, the faster clip alone, whatever the
// plan).
TEST_F(LocomotionModelTest, CyclesPlayTheirClipsInThePlannedMix) {
  const struct {
    float length, share;  // the planned share of the slower clip (worked by hand, or -1)
  } kCases[] = {{4.0f, 1.0f / 6.0f}, {3.47f, 1.0f}, {5.5f, -1.0f}, {6.2f, -1.0f}};
  // Also when the clip set has an owner with a speed of its own: the blend
  // is one of distances, at the queue's scale.
  cFixedSpeedSource owner;
  owner.speed = 0.0025f;
  for (sint32 k = 0; k < 2 * sint32(std::size(kCases)); ++k) {
    const auto& c = kCases[k / 2];
    SCOPED_TRACE(testing::Message() << c.length << (k % 2 ? " with an owner" : ""));
    set->SetOwner(k % 2 ? &owner : nullptr);
    ClearClips();
    Add(kStart);
    Add(kStop);
    Add(kSlow);
    Add(kFast);
    auto path = Straight(c.length);
    auto e = Walk(path.get(), 0.0015f);
    queue->AddEntry(e.get());
    cJQRefPtr<cLocomotionNode> node(NodeOf(e.get()));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->PlayerCount(), 3);
    // Held: the walk lets its players go when it ends, inside a pass.
    cJQRefPtr<cLocomotionClipPlayer> cycle(node->GetPlayer(1));
    ASSERT_EQ(cLocomotionClipSet::ClipKind(cycle->GetMainClip()), 11u);
    if (c.share >= 0) {
      EXPECT_NEAR(cycle->GetFloat1(), c.share, 1e-4);
    }
    const double share = cycle->GetFloat1();
    bool seen = false;
    for (sint32 tick = 0; tick <= 20000 && !e->IsFinished(); tick += 50) {
      RunAt(tick);
      const float d = e->GetClipTime();
      // Between the fades and before any ramp of the cycle.
      if (d < cycle->GetStart() + 0.2f || d > cycle->GetEnd() - 0.2f || d >= cycle->GetRampStart()) continue;
      ASSERT_NE(cycle->GetSecondEntry(), nullptr);
      EXPECT_NEAR(cycle->GetBlend(), share, 1e-4) << d;
      EXPECT_NEAR(cycle->GetMainEntry()->GetWeight(), std::max(0.001, share * e->GetWeight()), 1e-3) << d;
      EXPECT_NEAR(cycle->GetSecondEntry()->GetWeight(), std::max(0.001, (1.0 - share) * e->GetWeight()), 1e-3) << d;
      seen = true;
    }
    EXPECT_TRUE(seen);
    queue->RemoveAllEntries();
  }
  set->SetOwner(nullptr);
}

}  // namespace locomodel
}  // namespace animtest
