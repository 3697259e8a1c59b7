// Uber outlets: the two weight passes, the blends of translations, floats
// and rotations, Apply to the owner, and the attribute outlet's instances.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>
#include <functional>
#include <strings.h>

#include "anim/runtime/AnimDirector.h"
#include "anim/tests/anim_test_support.h"
#include "anim/tests/driver_fakes.h"
#include "framework/core/JQAttributeInfo.h"
#include "framework/core/JQAttributeValue.h"
#include "framework/core/JQConnectionRegistry.h"

using namespace animtest;

namespace {

// A new object starts without a reference, and the returned pointer holds the first one. The
// caller must keep it, or the outlet goes away at once.
template <class T>
cJQRefPtr<T> NewOutlet() {
  return cJQRefPtr<T>(new T());
}

// The driver's value stays at its default until the test writes it, which for a rotation is the
// identity.
cJQRefPtr<ScriptedDriver> Input(float weight, float secondary = 0) {
  return cJQRefPtr<ScriptedDriver>(new ScriptedDriver(weight, secondary));
}

cQuaternion AboutZ(float angle) { return cQuaternion::FromAxisAngle(cVector3(0, 0, 1), angle); }

// The scripted driver keeps x, y, z, w in that order, with the scalar part last.
void SetRotation(ScriptedDriver* d, const cQuaternion& q) {
  d->rotation[0] = q.x, d->rotation[1] = q.y, d->rotation[2] = q.z, d->rotation[3] = q.w;
}

// Drops every input so that the drivers let go of the outlet.
void Detach(cChannelUberOutlet* o) {
  while (o->InputCount()) o->RemoveInput(0);
  while (o->AdditiveInputCount()) o->RemoveAdditiveInput(0);
}

}  // namespace

// Each case gives the effective weights, the total and how often each driver is asked for its
// weight. A level that reaches 1 ends the pass before lower drivers are asked. With 0.5 at 8 and 1
// at 4, level 8 keeps 0.5, level 4 gets the other half, and the total is 0.5 + 1 = 1.5.
TEST(UberOutlet, FirstWeightPass) {
  struct In {
    sint32 priority;
    float weight, secondary;
  };
  struct Case {
    const char* what;
    std::vector<In> inputs;
    std::vector<float> effective;  // scale x weight per input, in add order
    float total;
    std::vector<int> asked;
  } cases[] = {
      {"one input at 5 weighing 0.5 takes all", {{5, 0.5f, 0}}, {1.0f}, 0.5f, {1}},
      {"two at 8 share; a lower level gets nothing", {{8, 1, 0}, {8, 1, 0}, {3, 1, 0}}, {0.5f, 0.5f, 0}, 1, {1, 1, 0}},
      // Scale 1 / 0.6, then divided by the total 0.6.
      {"the secondary weight ends the pass", {{8, 0.6f, 0.5f}, {2, 1, 0}}, {1 / 0.6f, 0}, 0.6f, {1, 0}},
      {"a level below 1 leaves the rest to lower ones",
       {{8, 0.5f, 0}, {4, 1, 0}},
       {0.5f, 0.5f},
       1.5f,
       {1, 1}},
      {"nothing weighs", {{6, 0, 0}, {1, 0, 0}}, {0, 0}, 0, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = NewOutlet<cChannelUberOutletXYZ>();
    std::vector<cJQRefPtr<ScriptedDriver>> ins;
    for (const In& i : c.inputs) {
      ins.push_back(Input(i.weight, i.secondary));
      o->AddInput(ins.back().get(), i.priority, 0);
    }
    o->UpdateWeights(0);
    EXPECT_NEAR(o->GetTotalWeight(), c.total, 1e-6);
    for (size_t i = 0; i < ins.size(); ++i) {
      // The outlet sorts its inputs by priority, so the position in the case's list is not the
      // entry's index and has to be looked up.
      const sPoseSample& e = o->GetEntry(o->FindInput(ins[i].get()));
      // A driver that was not asked has had no weight fetched into its entry by this pass. There
      // the scale alone is compared, and it must be 0.
      const float eff = c.asked[i] ? o->GetLevelScales()[e.priority] * e.weight : o->GetLevelScales()[e.priority];
      EXPECT_NEAR(eff, c.effective[i], 1e-6) << i;
      EXPECT_EQ(ins[i]->asked, c.asked[i]) << i;
    }
    Detach(o.get());
  }
}

// The weight pass and the translation blend against their formulas over
// seeded sets of inputs: priorities with gaps and crowded levels, weights of
// 0, at and below the blend threshold, exactly 1, negative, and sums above
// 1, secondary weights that make a level reach 1 on their own, additive
// inputs on top. The reference runs in doubles; the outlet's float sums of
// at most eight terms of size 2 stay within 1e-5 relative of it.
TEST(UberOutlet, WeightPassAndTranslationBlendMatchTheFormulas) {
  // The fixed seed gives the same rounds on each run of a build, so a failing round number can be
  // looked up again. Adding or reordering a draw changes all the rounds after it.
  std::mt19937 rng(99);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // Five of the eight cases aim at an edge, the rest spread over 0 to 1. Negative weights reach
  // down to -0.5, so a level's sum can be zero or below although it has inputs.
  auto weight = [&]() -> float {
    switch (pick(8)) {
      case 0: return 0.0f;
      case 1: return 1.0f;
      case 2: return pick(2) ? 0.0007f : 0.0008f;  // either side of the threshold
      case 3: return -float(uniform(0, 0.5));
      case 4: return float(uniform(1, 2));
      default: return float(uniform(0, 1));
    }
  };
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto o = NewOutlet<cChannelUberOutletXYZ>();
    struct sIn {
      cJQRefPtr<ScriptedDriver> d;
      int priority;
    };
    std::vector<sIn> inputs, additive;
    const int n = 1 + pick(6);
    for (int i = 0; i < n; ++i) {
      // One input in four has a secondary weight of up to 1.2. Above 1 it can end the pass even
      // where the input's own weight is 0 or slightly negative.
      auto d = Input(weight(), pick(4) == 0 ? float(uniform(0, 1.2)) : 0.0f);
      for (float& c : d->translation) c = float(uniform(-10, 10));
      inputs.push_back({d, pick(9)});
      o->AddInput(d.get(), inputs.back().priority, 0);
    }
    for (int i = pick(3); i > 0; --i) {
      auto d = Input(weight());
      for (float& c : d->translation) c = float(uniform(-10, 10));
      additive.push_back({d, pick(9)});
      o->AddAdditiveInput(d.get(), additive.back().priority);
    }
    // The reference: the list order is by priority, the newest first.
    std::vector<int> order(static_cast<size_t>(n));
    // Starting from the newest and sorting stably keeps newer inputs ahead within a priority.
    // Priorities 5, 8, 5 start as 2, 1, 0 and end as 1, 2, 0.
    for (int i = 0; i < n; ++i) order[size_t(i)] = n - 1 - i;
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return inputs[size_t(a)].priority > inputs[size_t(b)].priority; });
    // Nine levels, 0 to 8, worked from the top. `remaining` is the share of the blend that the
    // levels above have left over.
    double scale[9] = {}, remaining = 1, total = 0;
    std::vector<int> active;
    for (int level = 8; level >= 0; --level) {
      double sum = 0, reach = 0;
      bool any = false;
      for (int i : order)
        if (inputs[size_t(i)].priority == level) {
          any = true;
          sum += double(inputs[size_t(i)].d->weight);
          reach += double(inputs[size_t(i)].d->weight) + double(inputs[size_t(i)].d->secondary);
        }
      // Negative weights can bring a level's reach to 0 or below. Such a level is passed over
      // without touching the total or the remainder, so it neither takes nor gives back room for
      // the lower ones.
      if (!any || !(reach > 0)) continue;
      active.push_back(level);
      // A level can reach 1 through secondary weight while its own sum is 0 or negative. Its scale
      // is then 0, and the sum still goes into the total, which a negative sum lowers.
      if (reach >= 1) {
        scale[level] = sum > 0 ? remaining / sum : 0;
        total += std::min(sum, 1.0);
        break;
      }
      total += sum;
      scale[level] = remaining;
      remaining *= 1 - reach;
    }
    // The total can be negative or 0 in these rounds, and then the scales stay as they are. A
    // small positive total makes large scales: 0.01 alone gives a scale of 100.
    if (total > 0 && total < 1)
      for (int level : active) scale[level] /= total;
    double want[3] = {}, s = 0;
    for (int i : order) {
      const double t = scale[inputs[size_t(i)].priority] * inputs[size_t(i)].d->weight;
      // Inputs at or under the threshold contribute neither value nor weight. As `s` counts just
      // the inputs that were kept, the division further down still gives a proper average.
      if (!(t > 0.00075)) continue;
      for (int c = 0; c < 3; ++c) want[c] += t * inputs[size_t(i)].d->translation[c];
      s += t;
    }
    // A blend weight next to the threshold may fall either way in floats.
    bool nearThreshold = false;
    for (int i : order) {
      const double t = scale[inputs[size_t(i)].priority] * inputs[size_t(i)].d->weight;
      nearThreshold = nearThreshold || std::fabs(t - 0.00075) < 1e-6;
    }
    // The round is dropped before the outlet is evaluated, because whether the input counts would
    // also decide the return value. The inputs are still detached first, so that the drivers let
    // go of the outlet.
    if (nearThreshold) {
      Detach(o.get());
      continue;
    }
    // Two separate ways to have no value: no level weighed anything, or what did weigh was cut
    // input by input. `s` may be 0 in both, so the division has to wait for this test.
    const bool ok = total != 0 && s > 0;
    if (ok) {
      for (double& c : want) c /= s;
      // Additive inputs are compared by their raw weight and added after the average, so they
      // shift the value without being scaled by a level.
      for (const sIn& a : additive)
        if (a.d->weight > 0.00075f)
          for (int c = 0; c < 3; ++c) want[c] += double(a.d->weight) * a.d->translation[c];
    }
    cVector3 got(-99, -99, -99);
    ASSERT_EQ(o->ComputeValue(0, got), ok) << "total " << total << " sum " << s;
    // The tolerances grow with the expected size, since a small total divides the scales up to
    // large numbers and a fixed bound would be too tight for them.
    EXPECT_NEAR(o->GetTotalWeight(), total, 1e-5 * (1 + total));
    for (int level = 0; level < 9; ++level)
      EXPECT_NEAR(o->GetLevelScales()[level], scale[level], 1e-5 * (1 + std::fabs(scale[level]))) << "level " << level;
    if (ok) {
      const float g[3] = {got.x, got.y, got.z};
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(g[c], want[c], 1e-4 * (1 + std::fabs(want[c]))) << "component " << c;
        EXPECT_FALSE(std::isnan(g[c]));
      }
    }
    Detach(o.get());
  }
}

// The rotation blend against its formulas over seeded inputs: prioritised
// rotations (opposite ones among them) slerped in list order, additive
// powers chained and laid before or after the blend, and, with a base
// input, the second weight pass with base weight tables and the slerp
// towards the base by the base total. The reference works in doubles on
// unit quaternions; the outlet's float slerps and products stay within
// 2e-4 per component.
TEST(UberOutlet, RotationBlendMatchesTheFormulasOverSeededInputs) {
  using Q = std::array<double, 4>;
  std::mt19937 rng(4711);
  auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // Divides by the length without a test, so it must not be given four zeros. The callers pass
  // random components, products of rotations and powers, which have a length above 0.
  auto normalised = [](Q q) {
    const double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& c : q) c /= l;
    return q;
  };
  auto randomRotation = [&]() { return normalised({uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)}); };
  auto product = [](const Q& a, const Q& b) {  // a (x) b
    return Q{a[3] * b[0] + a[0] * b[3] + a[1] * b[2] - a[2] * b[1], a[3] * b[1] - a[0] * b[2] + a[1] * b[3] + a[2] * b[0],
             a[3] * b[2] + a[0] * b[1] - a[1] * b[0] + a[2] * b[3], a[3] * b[3] - a[0] * b[0] - a[1] * b[1] - a[2] * b[2]};
  };
  // this.Combine(other): normalise(other (x) this).
  auto combine = [&](const Q& self, const Q& other) { return normalised(product(other, self)); };
  auto slerp = [](double t, const Q& a, const Q& b) { return ReferenceSlerp(t, a, b); };
  // Takes the half angle from w and multiplies it by the weight. A quarter turn has a half angle
  // of 45 degrees; at weight 0.5 this becomes 22.5 degrees, an eighth of a turn. For w at 1 or -1
  // the angle is taken as 0 and the result is the identity.
  auto power = [](const Q& q, double w) {
    const double th = q[3] > -1 && q[3] < 1 ? std::acos(q[3]) : 0.0;
    const double st = std::sin(th), s = st != 0 ? std::sin(w * th) / st : std::sin(w * th);
    return Q{s * q[0], s * q[1], s * q[2], std::cos(w * th)};
  };
  // No negative weights here, unlike the translation rounds, so the accumulated weight in the
  // slerp fractions cannot shrink or cross 0. Values above 1 still make single inputs fill a
  // level.
  auto weight = [&]() -> float {
    switch (pick(6)) {
      case 0: return 0.0f;
      case 1: return 1.0f;
      default: return float(uniform(0, 1.3));
    }
  };
  // Counts the rounds that really compared a rotation, because rounds near an edge and rounds
  // without a result do not reach the comparison.
  int compared = 0;
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto o = NewOutlet<cChannelUberOutletQ>();
    const bool withBase = pick(2) == 0, additiveFirst = pick(2) == 0, additiveAlways = pick(3) == 0;
    o->SetAdditiveFirst(additiveFirst);
    o->SetAdditiveAlways(additiveAlways);
    float tableA[9], tableB[9];
    for (int l = 0; l < 9; ++l) tableA[l] = pick(3) == 0 ? float(uniform(0, 0.6)) : 0.0f, tableB[l] = float(uniform(0, 0.4));
    // Table B is used only along with table A, and A only with a base input. That leaves rounds
    // with a base input but no tables, where the base total must stay 0.
    const bool useA = withBase && pick(2) == 0, useB = useA && pick(2) == 0;
    if (useA) o->SetBaseWeightsA(tableA);
    if (useB) o->SetBaseWeightsB(tableB);
    struct sIn {
      cJQRefPtr<ScriptedDriver> d;
      int priority;
      Q q;
    };
    std::vector<sIn> inputs, additive;
    const int n = 1 + pick(5);
    for (int i = 0; i < n; ++i) {
      Q q = randomRotation();
      // The negated quaternion of the first input stands for the same rotation. A slerp that did
      // not take the shorter arc would swing through other rotations between the two.
      if (i > 0 && pick(4) == 0)
        for (int c = 0; c < 4; ++c) q[size_t(c)] = -inputs[0].q[size_t(c)];
      auto d = Input(weight());
      for (int c = 0; c < 4; ++c) d->rotation[c] = float(q[size_t(c)]);
      // The components are read back after rounding to float, so the reference starts from exactly
      // the values the outlet is given and its error is not counted twice.
      for (int c = 0; c < 4; ++c) q[size_t(c)] = d->rotation[c];
      inputs.push_back({d, pick(9), q});
      // The first input added carries the base flag, but its priority is random. It need not end
      // up first in the list.
      o->AddInput(d.get(), inputs.back().priority, withBase && i == 0 ? 2 : 0);
    }
    for (int i = pick(3); i > 0; --i) {
      Q q = randomRotation();
      auto d = Input(weight());
      for (int c = 0; c < 4; ++c) d->rotation[c] = float(q[size_t(c)]);
      for (int c = 0; c < 4; ++c) q[size_t(c)] = d->rotation[c];
      additive.push_back({d, pick(9), q});
      o->AddAdditiveInput(d.get(), additive.back().priority);
    }
    // The same rule serves both lists: higher priority first, then newer first. For additive
    // inputs it fixes the order in which the powers are chained.
    auto listOrder = [](const std::vector<sIn>& list) {
      std::vector<int> order;
      for (int i = int(list.size()) - 1; i >= 0; --i) order.push_back(i);
      std::stable_sort(order.begin(), order.end(),
                       [&](int a, int b) { return list[size_t(a)].priority > list[size_t(b)].priority; });
      return order;
    };
    const std::vector<int> order = listOrder(inputs), addOrder = listOrder(additive);
    // The weight pass (the second one with a base input, its first entry
    // not counted).
    double scale[9] = {}, remaining = 1, total = 0, baseTotal = 0;
    std::vector<int> active;
    // With a base input the pass and the blend start at the second list entry. If the flagged
    // input has priority 3 and another has 6, the entry skipped is the one at 6.
    const size_t skip = withBase ? 1 : 0;
    for (int level = 8; level >= 0; --level) {
      double base = 0, sum = 0, reach = 0;
      bool any = false;
      if (withBase) {
        // Table A's weight, raised to table B's; none without table A.
        if (useA) base = useB ? std::max(tableA[level], tableB[level]) : tableA[level];
        sum = base;
      }
      for (size_t k = skip; k < order.size(); ++k)
        if (inputs[size_t(order[k])].priority == level) {
          any = true;
          sum += inputs[size_t(order[k])].d->weight;
        }
      // No input has a secondary weight in this test, so the reach of a level equals its sum.
      reach = sum;
      // Without a base input an empty level has nothing to add. With one, a level that has no
      // input may still count through its base weight and reduce what lower levels get.
      if (!withBase && !any) continue;
      if (!(reach > 0)) continue;
      active.push_back(level);
      if (reach >= 1) {
        scale[level] = sum > 0 ? remaining / sum : 0;
        total += withBase ? 1.0 : std::min(sum, 1.0);
        // `base` is 0 without a base input, so this adds nothing there. Otherwise the base gets
        // its share of the level: with 0.5 left, a base weight of 0.6 and a sum of 1.2, it adds
        // 0.5 / 1.2 x 0.6 = 0.25.
        baseTotal += remaining / sum * base;
        break;
      }
      total += sum;
      scale[level] = remaining;
      baseTotal += base * remaining;
      remaining *= 1 - reach;
    }
    if (total > 0 && total < 1)
      for (int level : active) scale[level] /= total;
    Q out{0, 0, 0, 1}, add{0, 0, 0, 1};
    double acc = 0;
    bool nearEdge = false;
    for (size_t k = skip; k < order.size(); ++k) {
      const sIn& e = inputs[size_t(order[k])];
      const double t = scale[e.priority] * e.d->weight;
      // The check comes before the cut, so inputs that fall just below the threshold mark the
      // round as well as those just above it.
      nearEdge = nearEdge || std::fabs(t - 0.00075) < 1e-6;
      if (!(t > 0.00075)) continue;
      if (acc == 0) {
        out = e.q, acc = t;
      } else {
        const double dot = out[0] * e.q[0] + out[1] * e.q[1] + out[2] * e.q[2] + out[3] * e.q[3];
        nearEdge = nearEdge || std::fabs(dot) < 1e-3;  // the shorter arc is a toss-up
        acc += t;
        out = slerp(t / acc, out, e.q);
      }
    }
    if ((acc > 0 || additiveAlways) && !additive.empty()) {
      bool first = true;
      for (int i : addOrder) {
        const sIn& e = additive[size_t(i)];
        if (!(e.d->weight > 0.00075f)) continue;
        const Q p = power(e.q, e.d->weight);
        // The first power has nothing to be chained with and is just normalised, which equals
        // combining it with the identity. Each later power turns before the ones gathered so far.
        add = first ? normalised(p) : combine(p, add);
        first = false;
      }
      out = additiveFirst ? combine(add, out) : combine(out, add);
    }
    const double H = withBase ? baseTotal : 0;
    if (withBase && H > 0.00075) {
      Q b = inputs[size_t(order[0])].q;  // the first entry of the list is the base
      if (additiveAlways && std::fabs(add[3] - 1) > 1e-7) b = additiveFirst ? combine(add, b) : combine(b, add);
      nearEdge = nearEdge || std::fabs(add[3] - 1) < 1e-5;
      if (acc != 0) {
        const double dot = out[0] * b[0] + out[1] * b[1] + out[2] * b[2] + out[3] * b[3];
        nearEdge = nearEdge || std::fabs(dot) < 1e-3;
        // The fraction is the base's part of the combined weight: with a base total of 0.3 and 0.6
        // gathered from the inputs, the result moves a third of the way to the base.
        out = slerp(H / (H + acc), out, b);
      } else {
        out = b;
      }
    }
    // The return value depends on whether the combined weight passes the threshold, and the base
    // step on whether the base total does. Both comparisons can flip with float rounding.
    nearEdge = nearEdge || std::fabs(acc + H - 0.00075) < 1e-6 || std::fabs(baseTotal - 0.00075) < 1e-6;
    if (nearEdge) {
      Detach(o.get());
      continue;
    }
    // The total alone does not decide it: levels may have weighed something while the base and the
    // inputs each stayed at or below the cut.
    const bool ok = total != 0 && acc + H > 0.00075;
    ASSERT_EQ(o->ComputeValue(0), ok) << "total " << total << " acc " << acc << " base " << H;
    if (ok) {
      ++compared;
      const cQuaternion& got = o->GetValue();
      const float g[4] = {got.x, got.y, got.z, got.w};
      // q and -q are the same rotation.
      double same = 0, opposite = 0;
      // Both signs are measured over all four components before the smaller error is taken.
      // Choosing a sign per component would let a wrong rotation pass.
      for (int c = 0; c < 4; ++c) {
        same = std::max(same, std::fabs(g[c] - out[size_t(c)]));
        opposite = std::max(opposite, std::fabs(g[c] + out[size_t(c)]));
        EXPECT_FALSE(std::isnan(g[c]));
      }
      EXPECT_LE(std::min(same, opposite), 2e-4)
          << g[0] << " " << g[1] << " " << g[2] << " " << g[3] << " want " << out[0] << " " << out[1] << " " << out[2]
          << " " << out[3] << (withBase ? " base" : "") << (additiveFirst ? " first" : "")
          << (additiveAlways ? " always" : "") << " inputs " << n << " additive " << additive.size() << " acc " << acc
          << " H " << H;
    }
    Detach(o.get());
  }
  // Without this the test could pass while comparing next to nothing, for example if a change to
  // the tolerances or weights made most rounds count as edge cases.
  EXPECT_GT(compared, 1000);
}

TEST(UberOutlet, OrderAndRemoval) {
  auto o = NewOutlet<cChannelUberOutletQ>();
  auto a = Input(1), b = Input(1), c = Input(1), d = Input(1);
  EXPECT_FALSE(o->AddInput(a.get(), 5, 0));
  o->AddInput(b.get(), 8, 0);
  o->AddInput(c.get(), 5, 0);
  EXPECT_TRUE(o->AddInput(d.get(), 9, 2));  // priority kept within 0..8
  // Highest first, the newest first among equals.
  ASSERT_EQ(o->InputCount(), 4);
  // The base input was added with priority 9, is held at 8 and is newer than the other 8, so it
  // comes first. The two at 5 follow in reverse order of adding.
  EXPECT_EQ(o->GetInput(0), d.get());
  EXPECT_EQ(o->GetInput(1), b.get());
  EXPECT_EQ(o->GetInput(2), c.get());
  EXPECT_EQ(o->GetInput(3), a.get());
  EXPECT_EQ(o->GetEntry(0).priority, 8);
  // The driver keeps a pointer of the interface type, so the outlet is cast to that base before
  // the addresses are compared.
  EXPECT_EQ(a->outlet, static_cast<cIChannelUberOutlet*>(o.get()));
  // Joining tells the driver which list it is in: 1 for a prioritised input, 0 for an additive
  // one.
  EXPECT_EQ(a->inputKind, 1);
  EXPECT_TRUE(o->HasBaseInput());

  auto add = Input(1);
  o->AddAdditiveInput(add.get(), 3);
  EXPECT_EQ(add->inputKind, 0);
  EXPECT_EQ(o->FindAdditiveInput(add.get()), 0);
  EXPECT_EQ(o->FindAdditiveInput(a.get()), -1);

  // Removing a later input keeps the base; removing index 0 clears it.
  o->RemoveInput(o->FindInput(c.get()));
  EXPECT_EQ(c->outlet, nullptr);
  // One reference is left, the local pointer's, so the outlet gave back the one it took when the
  // input was added.
  EXPECT_EQ(c->refs, 1u);
  EXPECT_TRUE(o->HasBaseInput());
  const float baseWeights[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0.5f};
  o->SetBaseWeightsA(baseWeights);
  // Fills the base total so that the removal has something to clear. Level 8 sums to 0.5 from the
  // table and 1 from the other input, so the base total is 0.5 / 1.5, about 0.33.
  o->UpdateWeightsWithBase(0);
  EXPECT_GT(o->GetBaseTotal(), 0.0f);
  o->RemoveInput(0);
  EXPECT_FALSE(o->HasBaseInput());
  // The total is cleared by the removal itself; no weight pass runs in between.
  EXPECT_EQ(o->GetBaseTotal(), 0.0f);
  EXPECT_EQ(o->InputCount(), 2);
  Detach(o.get());
  EXPECT_EQ(add->outlet, nullptr);
}

TEST(UberOutlet, SecondWeightPass) {
  // Base input (not counted) plus one input of 0.25 at 8 over base weights
  // A = 0.5 and B = 0.6 at level 8: the level sum is 0.6 + 0.25 = 0.85,
  // scale 1, base total 0.6; the rest (0.15) goes to level 2 with base 0
  // and an input of 1: sum 1, scale 0.15, base total unchanged.
  auto o = NewOutlet<cChannelUberOutletQ>();
  auto base = Input(1), high = Input(0.25f), low = Input(1);
  o->AddInput(low.get(), 2, 0);
  o->AddInput(high.get(), 8, 0);
  // The base goes in last at priority 8, which puts it ahead of the 0.25 input as the newest of
  // that level. Added earlier it would not be first, and the pass would leave out a different
  // entry.
  o->AddInput(base.get(), 8, 2);
  float a[9] = {}, b[9] = {};
  a[8] = 0.5f;
  b[8] = 0.6f;
  o->SetBaseWeightsA(a);
  o->SetBaseWeightsB(b);
  o->UpdateWeightsWithBase(0);
  // The base driver is asked for its weight like the others, although the pass leaves that weight
  // out of the sums.
  EXPECT_EQ(base->asked, 1);
  EXPECT_NEAR(o->GetLevelWeights()[8], 0.85f, 1e-6);
  EXPECT_NEAR(o->GetLevelScales()[8], 1.0f, 1e-6);
  EXPECT_NEAR(o->GetLevelScales()[2], 0.15f, 1e-6);
  EXPECT_NEAR(o->GetBaseTotal(), 0.6f, 1e-6);
  // The total adds the two level sums, 0.85 + 1. It may exceed 1 because it is not scaled by what
  // was left for the level.
  EXPECT_NEAR(o->GetTotalWeight(), 1.85f, 1e-6);
  // Without table A, table B is not consulted.
  o->SetBaseWeightsA(nullptr);
  o->UpdateWeightsWithBase(0);
  // The same pass now sees the input alone at level 8, so the sum falls back to 0.25 and no base
  // weight is gathered, although table B is still set.
  EXPECT_NEAR(o->GetLevelWeights()[8], 0.25f, 1e-6);
  EXPECT_EQ(o->GetBaseTotal(), 0.0f);
  Detach(o.get());
}

// Checks the value as it arrives on the node. A lone weight of 0.5 is scaled by 2 and written in
// full. For the cut input, 0.0005 of a sum of 1.0005 is dropped, and dividing by the weight kept
// brings the result back to exactly the other input's 4.
TEST(UberOutlet, TranslationBlendAndApply) {
  struct In {
    sint32 priority;
    float weight;
    cVector3 value;
    bool additive;
  };
  struct Case {
    const char* what;
    std::vector<In> inputs;
    bool written;
    cVector3 want;
  } cases[] = {
      {"one input at 5 weighing 0.5 is written exactly", {{5, 0.5f, {1, 2, 3}, false}}, true, {1, 2, 3}},
      {"two at 8 average", {{8, 1, {0, 0, 0}, false}, {8, 1, {2, 0, 0}, false}}, true, {1, 0, 0}},
      {"a weight of 0.00075 or less is cut",
       {{8, 1, {4, 0, 0}, false}, {8, 0.0005f, {100, 0, 0}, false}},
       true,
       {4, 0, 0}},
      {"the additive input is laid on top",
       {{8, 1, {1, 0, 0}, false}, {2, 0.5f, {0, 2, 0}, true}},
       true,
       {1, 1, 0}},
      {"nothing weighs: the node keeps its value", {{8, 0, {9, 9, 9}, false}}, false, {7, 7, 7}},
      {"only additive inputs: nothing is written", {{8, 1, {9, 9, 9}, true}}, false, {7, 7, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cJQRefPtr<cTransformNode> node(new cTransformNode());
    // A starting value that none of the inputs gives, so that a case without a result can tell
    // "left alone" from "written as zero".
    node->SetTranslation(cVector3(7, 7, 7));
    auto o = NewOutlet<cChannelUberOutletXYZ>();
    ASSERT_TRUE(node->AddExtension(o.get()));
    EXPECT_EQ(o->GetTarget(), node.get());
    std::vector<cJQRefPtr<ScriptedDriver>> ins;
    for (const In& i : c.inputs) {
      ins.push_back(Input(i.weight));
      // The value is set before the driver joins, and Apply must fetch it through the driver. The
      // additive case gives (1, 0, 0) + 0.5 x (0, 2, 0) = (1, 1, 0).
      ins.back()->translation[0] = i.value.x, ins.back()->translation[1] = i.value.y,
      ins.back()->translation[2] = i.value.z;
      if (i.additive)
        o->AddAdditiveInput(ins.back().get(), i.priority);
      else
        o->AddInput(ins.back().get(), i.priority, 0);
    }
    o->Apply(0);
    cRigidTransform local;
    node->GetLocalTransform(local);
    EXPECT_NEAR(local.mvTranslation.x, c.want.x, 1e-5);
    EXPECT_NEAR(local.mvTranslation.y, c.want.y, 1e-5);
    EXPECT_NEAR(local.mvTranslation.z, c.want.z, 1e-5);
    Detach(o.get());
    // The inputs are dropped before the outlet leaves its node, so no driver keeps a pointer to it
    // when the pointers of this case go out of scope.
    node->RemoveExtension(o.get());
  }
}

// Stored-value drivers are evaluated from a copy of their state in the
// outlet's entry: every change after joining must reach the blend, also
// once the entry has moved (inputs inserted before it, one removed), after
// the driver joined a second outlet, and after that outlet let it go.
TEST(UberOutlet, StoredDriverChangesAfterJoiningReachTheBlend) {
  // The owners hold plain pointers to these entries and the drivers are given the owners, so
  // entries and owners are declared first and are destroyed after the drivers.
  cJQRefPtr<StubEntry> full(new StubEntry("full", nullptr)), half(new StubEntry("half", nullptr));
  full->weight = 1, half->weight = 0.5f;
  FakeOwner playsFull, playsHalf, idle;
  playsFull.entry = full.get(), playsHalf.entry = half.get();

  cJQRefPtr<cTransformNode> tNode(new cTransformNode()), qNode(new cTransformNode()), other(new cTransformNode());
  auto t = NewOutlet<cChannelUberOutletXYZ>();
  auto q = NewOutlet<cChannelUberOutletQ>();
  auto u = NewOutlet<cChannelUberOutletXYZ>();
  ASSERT_TRUE(tNode->AddExtension(t.get()));
  ASSERT_TRUE(qNode->AddExtension(q.get()));
  ASSERT_TRUE(other->AddExtension(u.get()));
  cJQRefPtr<cTranslationChannelDriver> td(new cTranslationChannelDriver());
  cJQRefPtr<cRotationChannelDriver> rd(new cRotationChannelDriver());
  td->SetKind(cChannelDriver::kKindStored);
  rd->SetKind(cChannelDriver::kKindStored);
  td->SetOwnerController(playsFull.Unknown());
  rd->SetOwnerController(playsFull.Unknown());
  td->SetStoredTranslation(cVector3(1, 2, 3));
  rd->SetStoredRotation(AboutZ(0.5f));
  // The low priority leaves room above: inputs added later at 8 go in front and push these entries
  // along the list.
  t->AddInput(td.get(), 2, 0);
  q->AddInput(rd.get(), 2, 0);
  // Weightless inputs above it: the entries before it move it each time.
  std::vector<cJQRefPtr<ScriptedDriver>> weightless;
  // The same weightless driver joins both outlets, which keeps the two lists alike. Level 8 then
  // sums to 0 and is passed over, so the expected values do not change; just the position of the
  // stored drivers does.
  auto insertBefore = [&](sint32 count) {
    for (sint32 i = 0; i < count; ++i) {
      weightless.push_back(Input(0));
      t->AddInput(weightless.back().get(), 8, 0);
      q->AddInput(weightless.back().get(), 8, 0);
    }
  };

  // The steps build on each other: kind, mirror, owner, stored value and list position carry over,
  // so a step cannot be moved or removed without working out the later expectations again.
  struct Step {
    const char* what;
    std::function<void()> change;
    cVector3 wantT;  // also the node's value when nothing is written
    float angle;     // of the rotation about z
  } steps[] = {
      {"as joined", [] {}, {1, 2, 3}, 0.5f},
      {"new stored values", [&] { td->SetStoredTranslation(cVector3(4, 5, 6)), rd->SetStoredRotation(AboutZ(0.9f)); },
       {4, 5, 6}, 0.9f},
      {"after inputs were inserted before it",
       [&] { insertBefore(5), td->SetStoredTranslation(cVector3(-1, 0, 2)), rd->SetStoredRotation(AboutZ(1.1f)); },
       {-1, 0, 2}, 1.1f},
      {"mirrored across x: the full evaluation",
       [&] { td->SetMirror(true, 0), rd->SetMirror(true, 0); }, {1, 0, 2}, -1.1f},
      {"mirror off, stored kind 5, then 1 again",
       [&] {
         // The new values are stored while the kind is 5 and must still be there after the switch
         // back to the first kind. A copy taken at just one of these changes would show the old
         // value or evaluate the wrong kind.
         td->SetMirror(false, 0), rd->SetMirror(false, 0);
         td->SetKind(cChannelDriver::kKindStoredB), rd->SetKind(cChannelDriver::kKindStoredB);
         td->SetStoredTranslation(cVector3(3, 3, 3)), rd->SetStoredRotation(AboutZ(0.2f));
         td->SetKind(cChannelDriver::kKindStored), rd->SetKind(cChannelDriver::kKindStored);
       },
       {3, 3, 3}, 0.2f},
      {"an owner playing a lighter entry (alone it still takes all)",
       [&] {
         // The entry's weight of 0.5 leaves the total at 0.5, the scale becomes 2 and the
         // effective weight 1, so the new values arrive in full.
         td->SetOwnerController(playsHalf.Unknown()), rd->SetOwnerController(playsHalf.Unknown());
         td->SetStoredTranslation(cVector3(0, 1, 0)), rd->SetStoredRotation(AboutZ(0.3f));
       },
       {0, 1, 0}, 0.3f},
      {"an owner playing nothing: the nodes keep their values",
       [&] {
         // Without a played entry the drivers weigh nothing and Apply writes nothing. The nodes
         // stay at the values of the step before, and the newly stored (9, 9, 9) must not appear.
         td->SetOwnerController(idle.Unknown()), rd->SetOwnerController(idle.Unknown());
         td->SetStoredTranslation(cVector3(9, 9, 9)), rd->SetStoredRotation(AboutZ(2.0f));
       },
       {0, 1, 0}, 0.3f},
      {"the first input removed: it moves again",
       [&] {
         // Index 0 is one of the weightless inputs at 8, so the removal moves the stored drivers'
         // entries forward. The owner is set back as well, which makes the drivers weigh again.
         t->RemoveInput(0), q->RemoveInput(0);
         td->SetOwnerController(playsFull.Unknown()), rd->SetOwnerController(playsFull.Unknown());
         td->SetStoredTranslation(cVector3(2, 2, 1)), rd->SetStoredRotation(AboutZ(0.7f));
       },
       {2, 2, 1}, 0.7f},
      {"also an input of a second outlet",
       [&] { u->AddInput(td.get(), 4, 0), td->SetStoredTranslation(cVector3(5, 0, 5)); }, {5, 0, 5}, 0.7f},
      {"the second outlet lets it go", [&] { u->RemoveInput(0), td->SetStoredTranslation(cVector3(6, 1, 6)); },
       {6, 1, 6}, 0.7f},
  };
  sint32 tick = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The change comes after the previous Apply and before the next one, so what the outlet kept
    // from the earlier evaluation must be renewed.
    step.change();
    t->Apply(tick);
    q->Apply(tick);
    ++tick;
    cRigidTransform local;
    tNode->GetLocalTransform(local);
    EXPECT_NEAR(local.mvTranslation.x, step.wantT.x, 1e-5);
    EXPECT_NEAR(local.mvTranslation.y, step.wantT.y, 1e-5);
    EXPECT_NEAR(local.mvTranslation.z, step.wantT.z, 1e-5);
    qNode->GetLocalTransform(local);
    const cQuaternion want = AboutZ(step.angle);
    // The absolute dot product is 1 for equal rotations whatever the sign of the quaternion, and
    // falls as the angle between them grows.
    EXPECT_NEAR(std::fabs(cQuaternion::Dot(local.mqRotation, want)), 1.0f, 1e-5);
    // True just for the step in which the second outlet has joined. The stored change must then
    // reach both outlets, not merely the one that joined last.
    if (u->InputCount()) {
      u->Apply(tick);
      other->GetLocalTransform(local);
      EXPECT_NEAR(local.mvTranslation.x, step.wantT.x, 1e-5);
      EXPECT_NEAR(local.mvTranslation.z, step.wantT.z, 1e-5);
    }
  }
  Detach(t.get());
  Detach(q.get());
  Detach(u.get());
}

TEST(UberOutlet, RotationBlend) {
  const float kQuarter = 3.14159265f / 2;
  {
    // Equal weights meet half way; an additive quarter turn at weight 0.5
    // adds an eighth.
    auto o = NewOutlet<cChannelUberOutletQ>();
    // The first input keeps the identity. Each gets an effective weight of 0.5, and the slerp from
    // the quarter turn by 0.5 / 1 ends at an eighth of a turn.
    auto a = Input(1), b = Input(1), add = Input(0.5f);
    SetRotation(b.get(), AboutZ(kQuarter));
    SetRotation(add.get(), AboutZ(kQuarter));
    o->AddInput(a.get(), 8, 0);
    o->AddInput(b.get(), 8, 0);
    ASSERT_TRUE(o->ComputeValue(0));
    cQuaternion want = AboutZ(kQuarter / 2);
    EXPECT_NEAR(o->GetValue().z, want.z, 1e-5);
    EXPECT_NEAR(o->GetValue().w, want.w, 1e-5);
    // The additive input joins after a first evaluation, and the second one uses the same tick.
    // The result has to be computed anew rather than kept from the earlier call.
    o->AddAdditiveInput(add.get(), 0);
    ASSERT_TRUE(o->ComputeValue(0));
    want = AboutZ(kQuarter);
    EXPECT_NEAR(o->GetValue().z, want.z, 1e-5);
    EXPECT_NEAR(o->GetValue().w, want.w, 1e-5);
    Detach(o.get());
  }
  {
    // Two additive inputs: each power is laid under the additive rotation
    // gathered so far, so the later input (lower priority) turns first. A
    // quarter turn about x (priority 5) and one about y (priority 2) over
    // the identity: the y turn takes +z to +x, which the x turn leaves
    // there.
    for (bool additiveFirst : {true, false}) {
      SCOPED_TRACE(additiveFirst ? "additive first" : "additive last");
      auto o = NewOutlet<cChannelUberOutletQ>();
      o->SetAdditiveFirst(additiveFirst);
      auto base = Input(1), x = Input(1), y = Input(1);
      SetRotation(x.get(), cQuaternion::FromAxisAngle(cVector3(1, 0, 0), kQuarter));
      SetRotation(y.get(), cQuaternion::FromAxisAngle(cVector3(0, 1, 0), kQuarter));
      o->AddInput(base.get(), 8, 0);
      // Added in the opposite order of their priorities, so the test shows that the list's order
      // decides and not the order of adding. With an identity blend below, laying the additive
      // rotation first or last gives the same result.
      o->AddAdditiveInput(y.get(), 2);
      o->AddAdditiveInput(x.get(), 5);
      ASSERT_TRUE(o->ComputeValue(0));
      cVector3 v(0, 0, 1);
      o->GetValue().RotateVector(v);
      EXPECT_NEAR(v.x, 1, 1e-5);
      EXPECT_NEAR(v.y, 0, 1e-5);
      EXPECT_NEAR(v.z, 0, 1e-5);
      Detach(o.get());
    }
  }
  {
    // All prioritised inputs weigh nothing: false without a base input; the
    // base rotation with one and positive base weights.
    cJQRefPtr<cTransformNode> node(new cTransformNode());
    auto o = NewOutlet<cChannelUberOutletQ>();
    node->AddExtension(o.get());
    auto idle = Input(0), base = Input(0);
    SetRotation(base.get(), AboutZ(0.7f));
    o->AddInput(idle.get(), 8, 0);
    // A single level with weight 0 leaves the total at 0, so there is no value. The Apply that
    // follows must therefore leave the node at its initial identity.
    EXPECT_FALSE(o->ComputeValue(0));
    o->Apply(0);
    cRigidTransform local;
    node->GetLocalTransform(local);
    EXPECT_EQ(local.mqRotation, cQuaternion());
    // Added after the other input at 8, so it comes first in the list and is taken as the base.
    // Its own weight of 0 does not matter; the table's weight decides.
    o->AddInput(base.get(), 8, 2);
    const float weights[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    o->SetBaseWeightsA(weights);
    // The table gives level 8 a sum of 1 and so a base total of 1. As no other input has gathered
    // weight, the base rotation is taken directly, without a slerp.
    o->Apply(0);
    node->GetLocalTransform(local);
    EXPECT_NEAR(local.mqRotation.z, AboutZ(0.7f).z, 1e-6);
    EXPECT_NEAR(local.mqRotation.w, AboutZ(0.7f).w, 1e-6);
    Detach(o.get());
    node->RemoveExtension(o.get());
  }
}

namespace {

using tPairs = std::vector<std::pair<std::string, std::string>>;

// A position in a list that it does not own. The pairs must outlive the iterator, while growing
// the list is harmless to the position, since it is an index and not a pointer.
class PairIterator final : public cAttributeBindingIterator {
 public:
  PairIterator(const tPairs* p, sint32 i) : pairs(p), index(i) {}
  // The copy is returned with one reference taken, which the caller has to release.
  cAttributeBindingIterator* Copy() override {
    auto* copy = new PairIterator(pairs, index);
    copy->AddRef();
    return copy;
  }
  // Compares positions only, so both iterators must be of this type and run over the same list.
  bool Equals(cAttributeBindingIterator* other) override {
    return static_cast<PairIterator*>(other)->index == index;
  }
  // Hands out pointers into the stored strings. They hold until the list is changed, because a
  // push_back may move the strings.
  void Get(const char** group, const char** attribute) override {
    *group = (*pairs)[size_t(index)].first.c_str();
    *attribute = (*pairs)[size_t(index)].second.c_str();
  }
  void Next() override { ++index; }
  void Previous() override { --index; }
  void Advance(sint32 n) override { index += n; }
  const tPairs* pairs;
  sint32 index;
};

// A node with named instances of one attribute that records what is set.
class AttributeNode final : public cCompositionTreeNode {
 public:
  void GetAttributeIndexRange(sAttributeBindingRange& out, uint32 attributeId) override {
    // For any other attribute the range is left as the caller passed it in.
    if (attributeId != kId) return;
    // Three separate iterators, because stepping one must not move the others. The end lies one
    // past the last pair, so an empty list gives begin equal to end.
    out.begin = new PairIterator(&pairs, 0);
    out.current = new PairIterator(&pairs, 0);
    out.end = new PairIterator(&pairs, sint32(pairs.size()));
  }
  bool SetAttribute(uint32 attributeId, uint32 index, const cAttributeValue* value) override {
    if (attributeId != kId) return cCompositionTreeNode::SetAttribute(attributeId, index, value);
    // The component count comes from the value's own type, so the recorded text shows which float
    // kind the outlet chose and not just the numbers in it.
    const uint32 n = JQFloatAttributeCountOfType(value->GetTypeId());
    std::string text = std::to_string(index) + ":";
    // Components are rounded to whole numbers to make the text easy to compare, so the tests use
    // whole values. Instance 1 with 3 and 4 becomes "1: 3 4".
    for (uint32 i = 0; i < n; ++i) text += " " + std::to_string(int(std::lround(Component(value, n, i))));
    sets.push_back(text);
    return true;
  }
  // Each float kind is a type of its own, so the cast has to follow the count. `n` must be the
  // count of the value's type and `i` less than `n`.
  static float Component(const cAttributeValue* v, uint32 n, uint32 i) {
    switch (n) {
      case 1: return (*static_cast<const cAttributeValueF1*>(v))[i];
      case 2: return (*static_cast<const cAttributeValueF2*>(v))[i];
      case 3: return (*static_cast<const cAttributeValueF3*>(v))[i];
      default: return (*static_cast<const cAttributeValueF4*>(v))[i];
    }
  }
  static constexpr uint32 kId = 0x7E570010;
  tPairs pairs;
  std::vector<std::string> sets;
};

}  // namespace

TEST(UberOutlet, AttributeInstancesAndApply) {
  cJQRefPtr<AttributeNode> node(new AttributeNode());
  // Each pair is a group and an attribute name, and its position is the instance index. The mixed
  // spelling is deliberate: "tint" in "HAIR" must find index 1, but not the gloss of the same
  // group at index 2.
  node->pairs = {{"skin", "Tint"}, {"Hair", "tint"}, {"hair", "gloss"}, {"eyes", "TINT"}};
  auto o = NewOutlet<cChannelUberOutletAttribute>();
  o->SetAttributeId(AttributeNode::kId);
  o->SetAttributeName("tint", "HAIR");
  o->SetComponentCount(2);
  node->AddExtension(o.get());
  // Joining the node is enough to build the list; the explicit resolve further down follows a
  // change of name made while already attached.
  EXPECT_EQ(o->GetInstances(), std::vector<sint32>({1}));
  // A star stands for any group, so the three tints match whatever their case: indices 0, 1 and 3.
  o->SetAttributeName("tint", "*");
  o->ResolveAttributeInstances();
  EXPECT_EQ(o->GetInstances(), std::vector<sint32>({0, 1, 3}));

  auto in = Input(1);
  in->values[0] = 3, in->values[1] = 4;
  o->AddInput(in.get(), 8, 0);
  o->Apply(0);
  // The single blended value is written once for each instance, in index order, and the gloss at
  // index 2 is not touched.
  EXPECT_EQ(node->sets, std::vector<std::string>({"0: 3 4", "1: 3 4", "3: 3 4"}));

  // The owner announces new attribute infos: the list is rebuilt.
  node->pairs.push_back({"lips", "tint"});
  // The event comes from the node, so this also shows that the outlet has been listening to its
  // owner since it joined. The new pair has index 4.
  node->SendEvent(kMsgAttributeInfosUpdated, 0, nullptr);
  EXPECT_EQ(o->GetInstances(), std::vector<sint32>({0, 1, 3, 4}));

  // Each count from 1 to 4 writes the float kind of that many components.
  in->values[2] = 5, in->values[3] = 6;
  // The last write goes to instance 4, the highest index. With count n the text must end after n
  // values, although the driver has four filled in.
  const char* const kLastWritten[4] = {"4: 3", "4: 3 4", "4: 3 4 5", "4: 3 4 5 6"};
  for (sint32 n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    node->sets.clear();
    o->SetComponentCount(n);
    o->Apply(0);
    // One write for each of the instances 0, 1, 3 and 4. An assertion is needed here because the
    // next line reads the last element, which an empty list does not have.
    ASSERT_EQ(node->sets.size(), 4u);
    EXPECT_EQ(node->sets.back(), kLastWritten[n - 1]);
  }

  // Count 5 writes nothing even with inputs.
  node->sets.clear();
  o->SetComponentCount(5);
  o->Apply(0);
  EXPECT_TRUE(node->sets.empty());
  Detach(o.get());
  node->RemoveExtension(o.get());
}

TEST(UberOutlet, AttributeListeningFollowsTheOwner) {
  cJQConnectionRegistry* registry = JQGetConnectionRegistry();
  cJQRefPtr<AttributeNode> first(new AttributeNode()), second(new AttributeNode());
  // A raw pointer with a manual reference, so that the test decides exactly when the last one is
  // released and can look at the registry right after.
  cChannelUberOutletAttribute* o = new cChannelUberOutletAttribute();
  o->AddRef();
  o->SetOwner(first.get());
  EXPECT_EQ(registry->CountOutgoing(first.get(), kMsgAttributeInfosUpdated), 1u);
  // Changing the owner has to end the connection from the old node before it is forgotten.
  // Otherwise the old node would still notify an outlet that no longer belongs to it.
  o->SetOwner(second.get());
  EXPECT_EQ(registry->CountOutgoing(first.get(), kMsgAttributeInfosUpdated), 0u);
  EXPECT_EQ(registry->CountOutgoing(second.get(), kMsgAttributeInfosUpdated), 1u);
  // The last release leaves the registry.
  o->Release();
  // The outlet is gone by now and must not be used; the second node is still alive and serves to
  // look up the registry.
  EXPECT_EQ(registry->CountOutgoing(second.get(), kMsgAttributeInfosUpdated), 0u);
}

TEST(UberOutlet, ExtensionFaces) {
  auto q = NewOutlet<cChannelUberOutletQ>();
  auto xyz = NewOutlet<cChannelUberOutletXYZ>();
  auto attr = NewOutlet<cChannelUberOutletAttribute>();
  EXPECT_STREQ(q->GetKeyName(), "outlet_uber_Q");
  EXPECT_STREQ(xyz->GetKeyName(), "outlet_uber_XYZ");
  EXPECT_STREQ(attr->GetKeyName(), "outlet_uber_Attribute");
  EXPECT_EQ(q->Clone(), nullptr);
  EXPECT_EQ(attr->Clone(), nullptr);
  // An outlet answers for its own kind, for the common outlet interface and for the extension, but
  // not for a sibling kind.
  EXPECT_TRUE(q->IsKindOf(kIIDChannelUberOutletQ));
  EXPECT_TRUE(q->IsKindOf(kIIDChannelUberOutlet));
  EXPECT_TRUE(q->IsKindOf(kIIDExtension));
  EXPECT_FALSE(q->IsKindOf(kIIDChannelUberOutletXYZ));
  void* out = nullptr;
  ASSERT_TRUE(xyz->QueryInterface(kIIDChannelUberOutlet, &out));
  // Both sides are cast to the interface first: an object with several bases can have a different
  // address for each, and the void pointer already holds the interface's.
  EXPECT_EQ(static_cast<cIChannelUberOutlet*>(out), static_cast<cIChannelUberOutlet*>(xyz.get()));
  // A successful query adds a reference, so it is given back through the interface that was asked
  // for. The pointer must be cast to that same type, since it comes back as void.
  static_cast<cIChannelUberOutlet*>(out)->Release();
  ASSERT_TRUE(xyz->QueryInterface(kIIDExtension, &out));
  static_cast<cINodeExtension*>(out)->Release();
  // A refused query gives no reference, so there is nothing to release after it.
  EXPECT_FALSE(xyz->QueryInterface(kIIDChannelUberOutletQ, &out));
  // The owner key is pointer-sized.
  const uintptr_t key = uintptr_t(&out);
  // A real address is used as the key, so on a 64-bit platform a key cut down to 32 bits would
  // generally come back different.
  q->SetOwnerKey(key);
  EXPECT_EQ(q->GetOwnerKey(), key);
}

TEST(UberOutlet, DepthToAncestor) {
  cJQRefPtr<cTransformNode> root(new cTransformNode()), mid(new cTransformNode()), leaf(new cTransformNode());
  root->AddChild(mid.get());
  mid->AddChild(leaf.get());
  auto o = NewOutlet<cChannelUberOutletQ>();
  // Climbs from the node to the given ancestor and counts the parent links: leaf to mid to root
  // makes 2. The ancestor that was reached is returned.
  EXPECT_EQ(o->SetDepth(leaf.get(), root.get()), root.get());
  EXPECT_EQ(o->GetDepth(), 2);
  // Without an ancestor it climbs to the topmost node, which is the root here, so node and depth
  // come out the same as before.
  EXPECT_EQ(o->SetDepth(leaf.get(), nullptr), root.get());
  EXPECT_EQ(o->GetDepth(), 2);
  // A node that is its own ancestor needs no step. The depth must be set back to 0 and not keep
  // the 2 of the earlier call.
  EXPECT_EQ(o->SetDepth(leaf.get(), leaf.get()), leaf.get());
  EXPECT_EQ(o->GetDepth(), 0);
  root->RemoveChild(mid.get());
  mid->RemoveChild(leaf.get());
}
