// Reference models in doubles, written from the rules of the envelope, the
// queue entries and the IK target morphs, against the real classes:
// - the blend envelope's value, integral, advance and timing queries over
//   seeded segment lists (empty, one point, rows of length 0, backwards,
//   unbounded, huge and tiny lengths, values outside 0..1) and the rows
//   that Build lays out for seeded parameters;
// - whole lives of clip, path and look-at entries on a real queue over
//   seeded ticks: start, ramps, hold, loops, speeds changed on the way,
//   stop requests at any point, the finish pass that freezes and removes,
//   the blend-out's tick and clip time, the time estimates, and what the
//   controllers are told;
// - IK target morphs over seeded skeletons: rest pose plus the weighted
//   corrections, morphs added, reweighted and removed, several deltas per
//   node, nodes without a base or a delta, list names in other case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "anim/runtime/BlendEnvelope.h"
#include "anim/runtime/ChoreoEntry.h"
#include "anim/runtime/ChoreoQueue.h"
#include "anim/tests/choreo_fakes.h"
#include "framework/core/JQString.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace choreo_entry_model {
namespace {

using namespace animtest;

constexpr double kUnbounded = double(kFloatTimeInfinite);

// ---------------------------------------------------------------- envelope reference

struct RefRow {
  int kind;
  double start, end, duration;
};

struct RefEnvelope {
  std::vector<RefRow> rows;
  double offset = 0;

  double Duration() const {
    double sum = 0;
    for (const RefRow& r : rows) {
      if (r.duration == kUnbounded) return kUnbounded;
      sum += r.duration;
    }
    return sum;
  }
  double EndTime() const {
    const double d = Duration();
    return d == kUnbounded ? kUnbounded : offset + d;
  }
  int First(int kind) const {
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].kind == kind) return int(i);
    return -1;
  }
  double BlendInDuration() const {
    if (rows.empty() || rows[0].kind != 0) return 0;
    return rows[0].duration + (rows.size() > 1 && rows[1].kind == 3 ? rows[1].duration / 2 : 0);
  }
  double BlendOutDuration() const {
    const int i = First(2);
    if (i < 0) return 0;
    return rows[i].duration + (i > 0 && rows[i - 1].kind == 3 ? rows[i - 1].duration / 2 : 0);
  }
  // Only asked of envelopes with a blend-out row.
  double BlendOutStart() const {
    const int i = First(2);
    double t = offset;
    for (int k = 0; k < i; ++k) t += rows[k].duration;
    if (i > 0 && rows[i - 1].kind == 3) t -= rows[i - 1].duration / 2;
    return t;
  }
  double Peak() const {
    double peak = 0;
    for (const RefRow& r : rows) {
      if (r.kind == 1 || r.kind == 2) peak = std::max(peak, r.start);
      if (r.kind == 0 || r.kind == 1) peak = std::max(peak, r.end);
    }
    return peak;
  }
  static double RowValue(const RefRow& r, double t) {
    if (t <= 0) return r.start;
    if (t < r.duration) return r.start + (r.end - r.start) * (t / r.duration);
    return r.end;
  }
  double Value(double t) const {
    if (rows.empty()) return 0;
    double c = t - offset;
    size_t i = 0;
    while (i + 1 < rows.size() && c >= rows[i].duration) c -= rows[i].duration, ++i;
    return RowValue(rows[i], c);
  }
  static double RowIntegral(const RefRow& r, double t0, double t1) {
    const double hi = std::max(r.duration, 0.0);
    t0 = std::clamp(t0, 0.0, hi);
    t1 = std::clamp(t1, 0.0, hi);
    if (!(t0 < t1)) return 0;
    // The trapezoid between the two values.
    return (RowValue(r, t0) + RowValue(r, t1)) / 2 * (t1 - t0);
  }
  double Integral(double t0, double t1) const {
    if (t0 >= t1) return 0;
    const double length = std::max(Duration(), 0.0);
    double a = std::clamp(t0 - offset, 0.0, length), b = std::clamp(t1 - offset, 0.0, length), sum = 0;
    for (size_t i = 0; i < rows.size() && b > 0; ++i) {
      sum += RowIntegral(rows[i], a, b);
      a -= rows[i].duration;
      b -= rows[i].duration;
    }
    return std::fabs(sum);
  }
  // Where the integral from t0 inside the row reaches the amount, and what
  // is left of the amount.
  static double RowSolve(const RefRow& r, double t0, double amount, double* out) {
    if (t0 >= r.duration) {
      *out = t0;
      return amount;
    }
    const double whole = RowIntegral(r, t0, r.duration);
    if (whole <= amount) {
      *out = r.duration;
      return amount - whole;
    }
    const double v = std::max(t0, 0.0);
    if (std::fabs(float(r.start) - float(r.end)) < 0.00001f) {
      *out = v + 2 * amount / (r.start + r.end);
      return 0;
    }
    // a x^2 + start x = amount + start v + a v^2, taken in the form that
    // does not cancel.
    const double a = (r.end - r.start) / r.duration / 2, k = amount + r.start * v + a * v * v;
    const double root = std::sqrt(std::max(0.0, r.start * r.start + 4 * a * k));
    double x = r.start >= 0 ? 2 * k / (r.start + root) : (root - r.start) / (2 * a);
    if (x < v) x = (-root - r.start) / (2 * a);
    *out = x;
    return 0;
  }
  bool Advance(double t, double amount, double* out, double* left) const {
    double s = std::max(t - offset, 0.0);
    *left = amount;
    if (Duration() <= s || rows.empty() || !(amount > 0.000001)) {
      *out = t;
      return !(amount > 0.000001);
    }
    double at = offset;
    size_t i = 0;
    while (i + 1 < rows.size() && rows[i].duration < s) s -= rows[i].duration, at += rows[i].duration, ++i;
    double remaining = amount;
    for (; remaining > 0.000001 && i < rows.size(); ++i) {
      double x = 0;
      remaining = RowSolve(rows[i], s, remaining, &x);
      at += x;
      s = 0;
    }
    *out = at;
    *left = remaining;
    return remaining > -0.01 && remaining < 0.01;
  }
};

// The rows Build lays out, from its parameters.
RefEnvelope RefBuild(const sBlendEnvelopeParams& p, bool* fits) {
  const double F = p.total, in = p.blendIn, out = p.blendOut, ti = p.inTransition, to = p.outTransition;
  double m = F, offset = 0, subtracted = 0;
  *fits = true;
  if (p.mode >= 0 && p.mode <= 2) {
    subtracted = p.mode == 0 ? in + out + ti + to : p.mode == 1 ? (in + out) / 2 + ti + to : ti + to;
    offset = p.mode == 1 ? -in / 2 : p.mode == 2 ? -in : 0;
    *fits = !(F < subtracted);
    if (!(p.mode <= 1 && F == kUnbounded)) m = F - subtracted;
  }
  double ci = 0, co = 0;
  if (p.corners) {
    if (ti == 0) ci = std::min(in, 50.0);
    if (to == 0) co = std::min(out, 50.0);
    ci = std::min(ci, m);
    co = std::min(co, m);
  }
  RefEnvelope e;
  e.offset = offset;
  const double s = p.startValue, v = p.sustainValue, end = p.endValue;
  e.rows.push_back({0, s, p.corners ? s : v, in - ci / 2});
  if (ti > 0)
    e.rows.push_back({5, p.inTransitionStart, v, ti});
  else if (ci > 0)
    e.rows.push_back({3, s, v, ci});
  e.rows.push_back({1, v, v, m - ci / 2 - co / 2});
  if (to > 0)
    e.rows.push_back({4, v, p.outTransitionEnd, to});
  else if (co > 0)
    e.rows.push_back({3, v, end, co});
  e.rows.push_back({2, p.corners ? end : v, end, out - co / 2});
  return e;
}

cJQRefPtr<cBlendEnvelope> RealEnvelope(const RefEnvelope& ref) {
  cJQRefPtr<cBlendEnvelope> e(new cBlendEnvelope());
  e->SetOffset(float(ref.offset));
  for (const RefRow& r : ref.rows) {
    cJQRefPtr<cRampSegment> g(new cRampSegment());
    g->SetKind(r.kind);
    g->SetStartValue(float(r.start));
    g->SetEndValue(float(r.end));
    g->SetSegmentDuration(float(r.duration));
    e->AddSegment(g.get());
  }
  return e;
}

// Seeded rows of one magnitude: ordinary ticks, tiny fractions or huge
// spans; now and then a row of length 0, a backwards row or an unbounded
// one; values mostly in 0..1, some outside. Every number is a float.
RefEnvelope SeededRows(std::mt19937& rng, double* scale) {
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  auto real = [&](double lo, double hi) { return double(float(std::uniform_real_distribution<double>(lo, hi)(rng))); };
  const int magnitude = pick(4);
  *scale = magnitude == 0 ? 1.0 / 256 : magnitude == 1 ? 1e6 : 2000;
  RefEnvelope e;
  const int n = pick(8) == 0 ? 0 : 1 + pick(7);
  for (int i = 0; i < n; ++i) {
    RefRow r;
    r.kind = pick(6);
    const int look = pick(10);
    r.start = look == 0 ? real(-2, 3) : real(0, 1);
    r.end = pick(4) == 0 ? r.start : look == 1 ? real(-2, 3) : real(0, 1);
    const int length = pick(14);
    r.duration = length == 0 ? 0 : length == 1 ? -real(0, *scale) : length == 2 ? kUnbounded : real(0, *scale);
    e.rows.push_back(r);
  }
  e.offset = pick(3) == 0 ? 0 : real(-*scale, *scale);
  return e;
}

TEST(EnvelopeModel, QueriesOfSeededRowListsMatchTheReference) {
  std::mt19937 rng(2024);
  auto real = [&](double lo, double hi) { return float(std::uniform_real_distribution<double>(lo, hi)(rng)); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int round = 0; round < 3000; ++round) {
    double scale = 0;
    const RefEnvelope ref = SeededRows(rng, &scale);
    auto e = RealEnvelope(ref);
    std::string rows = "round " + std::to_string(round) + " offset " + std::to_string(ref.offset) + " rows:";
    for (const RefRow& r : ref.rows)
      rows += " (" + std::to_string(r.kind) + " " + std::to_string(r.start) + " " + std::to_string(r.end) + " " +
              std::to_string(r.duration) + ")";
    SCOPED_TRACE(rows);
    // Sums of a few floats: within a few float steps of the total length.
    double absolute = std::fabs(ref.offset);
    for (const RefRow& r : ref.rows) absolute += std::fabs(r.duration);
    const double timeTolerance = 1e-6 * (1 + absolute);
    // The times before an unbounded row, where the advances and integrals
    // probed here lie.
    double finite = std::fabs(ref.offset);
    for (const RefRow& r : ref.rows) {
      if (r.duration == kUnbounded) break;
      finite += std::fabs(r.duration);
    }
    ASSERT_EQ(e->SegmentCount(), sint32(ref.rows.size()));
    const double duration = ref.Duration();
    if (duration == kUnbounded) {
      ASSERT_EQ(e->GetDuration(), kFloatTimeInfinite);
      ASSERT_EQ(e->GetEndTime(), kFloatTimeInfinite);
    } else {
      ASSERT_NEAR(e->GetDuration(), duration, timeTolerance);
      ASSERT_NEAR(e->GetEndTime(), ref.EndTime(), timeTolerance);
    }
    ASSERT_NEAR(e->GetBlendInDuration(), ref.BlendInDuration(), timeTolerance);
    ASSERT_NEAR(e->GetBlendOutDuration(), ref.BlendOutDuration(), timeTolerance);
    if (ref.First(2) >= 0) {
      ASSERT_NEAR(e->GetBlendOutStartTime(), ref.BlendOutStart(), timeTolerance);
    }
    ASSERT_DOUBLE_EQ(e->GetPeakValue(), ref.Peak());
    ASSERT_DOUBLE_EQ(e->GetStartValue(), ref.rows.empty() ? 0 : ref.rows.front().start);
    ASSERT_DOUBLE_EQ(e->GetEndValue(), ref.rows.empty() ? 0 : ref.rows.back().end);

    // Values at every row boundary (and just either side) and at seeded
    // times from before the offset to past the end.
    std::vector<float> probes;
    double at = ref.offset;
    for (const RefRow& r : ref.rows) {
      if (std::fabs(at) < 1e9) probes.push_back(float(at));
      at += r.duration;
    }
    if (std::fabs(at) < 1e9) probes.push_back(float(at));
    for (int i = 0; i < 12; ++i) probes.push_back(real(ref.offset - scale, ref.offset + scale * (2 + ref.rows.size())));
    for (float t : probes) {
      const double want = ref.Value(t);
      const float got = e->GetValueAt(t);
      ASSERT_FALSE(std::isnan(got)) << "t " << t;
      // Where a float step of the time lands on a row boundary the value of
      // either side is right: the row before it at its end, the row after
      // it at its start, or what the reference gives a float step before
      // and after.
      const double d = timeTolerance, slack = 1e-5 * (1 + std::fabs(want));
      std::vector<double> sides = {want, ref.Value(t - d), ref.Value(t + d)};
      double boundary = ref.offset;
      for (size_t i = 0; i + 1 < ref.rows.size(); ++i) {
        boundary += ref.rows[i].duration;
        if (std::fabs(t - boundary) <= d) {
          sides.push_back(RefEnvelope::RowValue(ref.rows[i], ref.rows[i].duration));
          sides.push_back(ref.rows[i + 1].start);
        }
      }
      const double lo = *std::min_element(sides.begin(), sides.end());
      const double hi = *std::max_element(sides.begin(), sides.end());
      const bool ok = got >= lo - slack && got <= hi + slack;
      ASSERT_TRUE(ok) << "t " << t << " got " << got << " want " << want;
    }

    // Integrals and advances from seeded times.
    for (int i = 0; i < 8; ++i) {
      const float t0 = real(ref.offset - scale, ref.offset + scale * (1 + ref.rows.size()));
      const float t1 = pick(5) == 0 ? t0 - real(0, scale) : t0 + real(0, scale * 3);
      double area = 0;  // the span's area without cancellation
      {
        RefEnvelope positive = ref;
        for (RefRow& r : positive.rows) r.start = std::fabs(r.start), r.end = std::fabs(r.end);
        area = positive.Integral(t0, t1);
      }
      const double want = ref.Integral(t0, t1);
      const float got = e->Integrate(t0, t1);
      ASSERT_NEAR(got, want, 1e-5 * (1 + area) + 2e-6 * finite) << "from " << t0 << " to " << t1;

      const float amount = pick(6) == 0 ? 0.0f : real(0, float(scale));
      double wantTo = 0, left = 0;
      const bool wantUsed = ref.Advance(t0, amount, &wantTo, &left);
      float to = NAN;
      const bool used = e->Advance(t0, amount, &to);
      ASSERT_FALSE(std::isnan(to)) << "advance from " << t0 << " by " << amount;
      if (std::fabs(std::fabs(left) - 0.01) > 1e-3 * (1 + amount)) {
        ASSERT_EQ(used, wantUsed) << "advance from " << t0 << " by " << amount << " left " << left;
      }
      if (std::isfinite(wantTo) && std::fabs(wantTo) < 1e9) {
        // Where it stops: within the float steps of the times involved and
        // the rounding of the amount spread over the value there.
        const double value = std::max(std::fabs(ref.Value(wantTo)), 1e-3);
        const double slack = 4e-6 * (finite + std::fabs(t0)) + 4e-7 * std::fabs(wantTo) + 1e-5 * amount / value;
        ASSERT_NEAR(to, wantTo, slack + 1e-4)
            << "advance from " << t0 << " by " << amount;
      }
    }
  }
}

// Gentle ramps (values a little apart, as a time map easing from one rate
// to a close one) of every length: the point where the integral reaches the
// amount is found to within a few float steps of the length, small amounts
// from inside the ramp included (they fell to the quadratic's other root,
// far before the segment, or lost the amount).
TEST(EnvelopeModel, SolvesOnGentleRampsLandWhereTheAreaIsReached) {
  struct sCase {
    const char* name;
    float start, end, duration, from, amount, to;
  };
  const sCase kCases[] = {
      {"rising a ten-thousandth over 10 s, half a tick's area", 1, 1.0001f, 10000, 5000, 0.5f, 5000.5f},
      {"falling a ten-thousandth over 10 s, half a tick's area", 1, 0.9999f, 10000, 5000, 0.5f, 5000.5f},
      {"an unbounded ramp, a hundredth of a tick", 0.8f, 0.85f, kFloatTimeInfinite, 20, 0.008f, 20.01f},
  };
  for (const sCase& c : kCases) {
    SCOPED_TRACE(c.name);
    cJQRefPtr<cRampSegment> g(new cRampSegment());
    g->SetStartValue(c.start);
    g->SetEndValue(c.end);
    g->SetSegmentDuration(c.duration);
    float got = NAN;
    EXPECT_EQ(g->Solve(c.from, c.amount, &got), 0.0f);
    EXPECT_NEAR(got, c.to, 1e-3);
  }

  std::mt19937 rng(77);
  auto real = [&](double lo, double hi) { return float(std::uniform_real_distribution<double>(lo, hi)(rng)); };
  for (int round = 0; round < 4000; ++round) {
    RefRow row;
    row.kind = 1;
    row.start = real(0.1f, 2);
    row.end = float(row.start + (round % 2 ? 1 : -1) * real(2e-5f, 0.05f) * row.start);
    row.duration = round % 7 == 0 ? double(kFloatTimeInfinite) : real(10, 20000);
    cJQRefPtr<cRampSegment> g(new cRampSegment());
    g->SetStartValue(float(row.start));
    g->SetEndValue(float(row.end));
    g->SetSegmentDuration(float(row.duration));
    const float t0 = round % 7 == 0 ? real(0, 20000) : real(0, float(row.duration) * 0.5f);
    const double rest = RefEnvelope::RowIntegral(row, t0, row.duration);
    const double share = round % 3 == 0 ? double(real(1e-4f, 1)) : rest * real(0.05f, 0.9f);
    const float amount = float(std::min(rest * 0.9, share));
    double want = 0;
    RefEnvelope::RowSolve(row, t0, amount, &want);
    float got = NAN;
    EXPECT_EQ(g->Solve(t0, amount, &got), 0.0f);
    ASSERT_NEAR(got, want, 1e-6 * (want + t0) + 1e-3)
        << "round " << round << " start " << row.start << " end " << row.end << " length " << row.duration
        << " from " << t0 << " amount " << amount;
  }
}

TEST(EnvelopeModel, BuildLaysOutTheRowsOfItsParameters) {
  std::mt19937 rng(99);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  auto real = [&](double lo, double hi) { return float(std::uniform_real_distribution<double>(lo, hi)(rng)); };
  const float lengths[] = {0, 1, 7, 25, 49.5f, 50, 51, 300, 1000};
  for (int round = 0; round < 2000; ++round) {
    sBlendEnvelopeParams p;
    p.word = pick(3);
    p.mode = pick(5) - (pick(8) == 0 ? 1 : 0);
    p.startValue = pick(3) ? 0.0f : real(-1, 2);
    p.sustainValue = real(0, 1.5);
    p.endValue = pick(3) ? 0.0f : real(-1, 2);
    p.blendIn = lengths[pick(9)];
    p.blendOut = lengths[pick(9)];
    p.total = pick(8) == 0 ? kFloatTimeInfinite : pick(4) == 0 ? real(0, 200) : float(pick(3000));
    p.corners = pick(2);
    p.inTransition = pick(3) ? 0.0f : lengths[pick(9)];
    p.outTransition = pick(3) ? 0.0f : lengths[pick(9)];
    p.inTransitionStart = real(0, 1);
    p.outTransitionEnd = real(0, 1);
    bool fits = false;
    const RefEnvelope ref = RefBuild(p, &fits);
    auto e = cJQRefPtr<cBlendEnvelope>(new cBlendEnvelope());
    SCOPED_TRACE("round " + std::to_string(round) + " mode " + std::to_string(p.mode) + " in " +
                 std::to_string(p.blendIn) + " out " + std::to_string(p.blendOut) + " total " +
                 std::to_string(p.total) + (p.corners ? " corners" : ""));
    ASSERT_EQ(e->Build(p), fits);
    ASSERT_EQ(e->GetWord(), p.word);
    ASSERT_FLOAT_EQ(e->GetOffset(), float(ref.offset));
    ASSERT_EQ(e->SegmentCount(), sint32(ref.rows.size()));
    for (size_t i = 0; i < ref.rows.size(); ++i) {
      cIRampSegment* g = e->GetSegment(sint32(i));
      ASSERT_EQ(g->GetKind(), ref.rows[i].kind) << "row " << i;
      ASSERT_FLOAT_EQ(g->GetStartValue(), float(ref.rows[i].start)) << "row " << i;
      ASSERT_FLOAT_EQ(g->GetEndValue(), float(ref.rows[i].end)) << "row " << i;
      ASSERT_NEAR(g->GetSegmentDuration(), ref.rows[i].duration, 1e-6 * (1 + std::fabs(ref.rows[i].duration)))
          << "row " << i;
    }
    if (p.total == kFloatTimeInfinite && (p.mode == 0 || p.mode == 1)) {
      EXPECT_TRUE(e->Build(p));
      EXPECT_EQ(e->GetDuration(), kFloatTimeInfinite);
      EXPECT_EQ(e->GetEndTime(), kFloatTimeInfinite);
    }
  }
}

// ---------------------------------------------------------------- entry lives

// An animation resource stand-in of a given length.
class LengthClip final : public Counted<cIJQUnknown, 0x7E57C11A>, public cIAnimClip {
 public:
  explicit LengthClip(float d) : duration(d) {}
  float GetClipDuration() override { return duration; }
  float GetClipCycleDuration() override { return duration; }
  bool FirstTargetTranslatesBone(uint32) override { return false; }
  float duration;
};

// A controller that counts what it is told of each entry and the look-ups
// an entry makes for its clip node; it answers the clip controller's id.
class CountingController final : public cIChoreoController {
 public:
  struct sSeen {
    int added = 0, removed = 0, lookups = 0;
    bool frozenWhenRemoved = false;
  };
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || (iid != 1 && iid != kIIDChoreoController && iid != kIIDChoreoClipController)) return false;
    *out = static_cast<cIChoreoController*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override {
    if (--refs == 0) {
      delete this;
      return 0;
    }
    return refs;
  }
  void Update(sint32) override {}
  void ShiftTime(sint32 delta) override { shifted += delta; }
  void SetQueue(cIChoreoQueue* q) override { queue = q; }
  cIAnimControllerNode* FindChildByKey(cIChoreoEntry* entry) override {
    ++seen[entry].lookups;
    return nullptr;
  }
  cIAnimControllerNode* GetChild(sint32) override { return nullptr; }
  bool AddChild(cIAnimControllerNode*, cIChoreoEntry*) override { return false; }
  void RemoveChildAt(sint32) override {}
  void RemoveAllChildren() override {}
  bool OnEntry(cIChoreoEntry* entry, bool added) override {
    sSeen& s = seen[entry];
    if (added) {
      ++s.added;
    } else {
      ++s.removed;
      s.frozenWhenRemoved = entry->IsFrozen();
    }
    return true;
  }
  cIChoreoQueue* GetQueue() override { return queue; }
  sint32 GetLastUpdateTime() override { return kTimeMin; }
  bool FindChild(uint32, void**, sint32) override { return false; }
  sint32 IndexOfChild(cIAnimControllerNode*) override { return -1; }
  sint32 ChildCount() override { return 0; }
  sint32 GetPriority() override { return 4; }

  uint32 refs = 0;
  sint64 shifted = 0;
  cIChoreoQueue* queue = nullptr;
  std::map<cIChoreoEntry*, sSeen> seen;
};

// One entry's life by the rules, in doubles.
struct RefLife {
  bool lookAt = false, path = false;
  double clip = 0;  // length, of the path for a path entry
  double rate = 0, finalHeading = 0;  // path entries: per tick; end heading 1
  double speed = 1, endProgress = 1;
  sint32 loops = 1, endMode = 5;
  bool hasEnvelope = false;
  RefEnvelope envelope;
  // What the entry holds.
  sint64 start = 0, end = kTimeMax, last = kTimeMin, blendOutTick = kTimeMax;
  sint32 state = 0;
  bool raised = false, started = false, blendOutStarted = false, gone = false;
  bool cleared = false;  // gone with the queue's RemoveAllEntries, not frozen
  double clipTime = 0, progress = 0, weight = 1, blendOutClip = kUnbounded;
  // The last advance: where it began.
  double passClip = 0, passFrom = 0;
  sint32 passLoops = 1;
  bool passed = false;
  int lookups = 0;

  bool Looping() const { return loops > 1 || loops == -1; }

  bool Finished() {
    if (state != 3 && !Looping()) {
      bool done = false;
      if (endMode == 2) done = true;
      if (endMode == 3) done = progress >= endProgress - 0.000001;
      if (endMode == 4) done = started && weight <= 0.001;
      if (endMode == 5) done = weight <= 0.001 && progress >= endProgress - 0.000001;
      if (done) state = 3;
    }
    if (state == 3 && end == kTimeMax && last != kTimeMin) end = last;
    return state == 3;
  }

  // Wraps x into the clip by whole lengths, no more often than `left`;
  // returns how often.
  double Wrap(double& x, double left) const {
    double n = 0;
    while (x < 0 && n < left) x += clip, ++n;
    while (x > clip && n < left) x -= clip, ++n;
    return n;
  }

  // Where the clip stood at tick `at` of the last advance: it runs on from
  // where the advance began, loops as often as it then had passes left, and
  // stands at the end of its last pass once it gets there.
  double ClipAt(double at) const {
    double x = passClip + (at - passFrom) * speed;
    const bool looping = passLoops > 1 || passLoops == -1;
    double n = 0;
    if (looping) n = Wrap(x, passLoops == -1 ? HUGE_VAL : passLoops - 1);
    const bool lastPass = passLoops != -1 && (!looping || n >= passLoops - 1);
    if (lastPass) x = speed < 0 ? std::max(x, clip * (1 - endProgress)) : std::min(x, clip * endProgress);
    return std::clamp(x, 0.0, clip);
  }

  void Update(sint64 t) {
    const double d = double(t - start);
    if (t != last) {
      if (!lookAt) {
        passed = false;
        if (d >= 0) {
          const double from = double(started ? last : start);
          passed = true;
          passClip = clipTime, passFrom = from, passLoops = loops;
          clipTime += (double(t) - from) * speed * (path ? std::fabs(rate) : 1.0);
          if (Looping()) {
            const double n = Wrap(clipTime, loops == -1 ? HUGE_VAL : loops - 1);
            if (loops != -1) loops = sint32(std::max(1.0, loops - n));
          }
          double p = speed < 0 ? (clipTime <= 0 ? 1 : (clip - clipTime) / clip)
                               : (clipTime >= clip ? 1 : clipTime / clip);
          if (path)
            p = speed < 0 ? (clipTime > 0.0001 ? (clip - clipTime) / clip : 1)
                          : (clipTime < clip - 0.0001 ? clipTime / clip : 1);
          if (!Looping() && p >= endProgress - 0.000001) {
            p = endProgress;
            clipTime = clip * (speed < 0 ? 1 - p : p);
          }
          progress = p;
        }
        if (path) finalHeading = !Looping() && progress >= endProgress - 0.000001 ? 1 : 0;
      }
      if (hasEnvelope) weight = envelope.Value(d);
    }
    if (t >= start) {
      if (!started) started = true, state = std::max(state, 1);
      const double out = hasEnvelope ? envelope.BlendOutDuration() : 0;
      if (!blendOutStarted && hasEnvelope && out > 0 && out != kUnbounded) {
        const double f = d - envelope.BlendOutStart();
        // The tick the blend-out began in: t - f, truncated.
        const double b = std::trunc(double(t) - f);
        if (f >= 0 && b < double(end)) {
          blendOutStarted = true;
          state = std::max(state, 2);
          blendOutTick = sint64(b);
          blendOutClip = lookAt || !passed ? clipTime : ClipAt(double(t) - f);
          if (path) {
            // The distance covered since it began taken off, wrapped into
            // the path.
            blendOutClip = clipTime - rate * f * speed;
            while (blendOutClip < 0) blendOutClip += clip;
            while (blendOutClip > clip) blendOutClip -= clip;
          }
        }
      }
    }
    last = t;
    if ((progress < endProgress - 0.000001 || Looping()) && !Finished()) return;
    if (end == kTimeMax) end = t;
  }

  void Raise(sint64 t, sint32 s, bool apply) {
    raised = true;
    state = std::max(state, s);
    if (s == 3) end = t;
    if (apply) Update(t), ++lookups;
  }

  // x + 0.5 truncated, held to the open end.
  static sint64 Round(double x) {
    const double r = std::trunc(x + 0.5);
    return r >= double(kTimeMax) ? kTimeMax : r <= -double(kTimeMax) ? -sint64(kTimeMax) : sint64(r);
  }
  sint64 Remaining(bool currentPassOnly) const {
    if (end != kTimeMax) return 0;
    if (lookAt) return last == kTimeMin || !started ? kTimeMax : 0;  // no look-at node on this queue
    if (path && speed * rate == 0) return kTimeMax;
    if (speed == 0 || last == kTimeMin || (!currentPassOnly && loops == -1)) return kTimeMax;
    // The progress as the entry holds it: a float.
    const double e = std::max(0.0, double(start - last)), p = float(progress);
    const double pace = std::fabs(speed) * (path ? std::fabs(rate) : 1.0);
    const double x = currentPassOnly ? clip * ((loops == 1 ? endProgress : 1.0) - p) / pace + e
                                     : clip * (endProgress - p + loops - 1) / pace + e;
    return Round(x > 0 ? x : e);
  }
  sint64 PlannedEnd(bool currentPassOnly) const {
    if (end != kTimeMax) return end;
    if (!lookAt && (speed == 0 || last == kTimeMin || (!currentPassOnly && loops == -1))) return kTimeMax;
    const sint64 left = Remaining(lookAt ? false : currentPassOnly);
    return left == kTimeMax ? kTimeMax : std::min<sint64>(last + left, kTimeMax);
  }
  sint64 TicksFor(double span) const {
    if (lookAt) return Round(std::min(span, double(Remaining(false))));
    if (!(span > 0) || end != kTimeMax) return 0;
    const double pace = std::fabs(speed) * (path ? std::fabs(rate) : 1.0);
    if (pace == 0 || last == kTimeMin) return kTimeMax;
    const double f = std::max(0.0, double(start - last));
    if (loops != -1)
      span = std::min(span, clip * (loops + endProgress - double(float(progress)) - 1) + (path ? 0.01 : 0.0));
    return Round(f + span / pace);
  }

  void Shift(sint64 delta) {
    start += delta;
    if (last != kTimeMin) last += delta;
    if (end != kTimeMax) end += delta;
    if (blendOutTick != kTimeMax) blendOutTick += delta;
  }
};

// Clip, path and look-at entries on a real queue through whole lives of
// seeded ticks (the same tick again, single ticks, short and long steps),
// with speeds changed on the way, stop requests (state 2 or 3, with and
// without the update) at any point, time shifts of the queue, now and then
// every entry taken off at once, and a finish pass each step. Envelopes of
// every mode with corners and odd ramp lengths put the blend-out's
// beginning between ticks. Each step compares state, weight, clip time (the
// distance of a path entry, with its position and heading), progress, loop
// count, end tick, the blend-out's tick and clip time and the three time
// estimates, and what the controller was told: an entry is announced once
// when added, once when removed (frozen, in the pass that finds it
// finished, unless the queue let go of every entry), never updated after,
// and looks up its clip node once per applied stop.
TEST(EntryLifeModel, SeededLivesOnAQueueMatchTheReference) {
  const float clips[] = {4, 40, 100, 300, 1000};
  const float speeds[] = {1, 2, 0.5f, -1, -0.5f, 0.25f, 1.5f, 0};
  const sint32 loopCounts[] = {1, 1, 2, 3, -1};
  const float endProgress[] = {1, 0.5f, 0.75f};
  const float rates[] = {1, 0.5f, 0.25f, 2, -0.5f};
  const sint32 endModes[] = {5, 5, 4, 3, 2, 7};
  const float ramps[] = {0, 1, 7, 25, 49, 50, 120, 301};
  const float sustains[] = {1, 0.5f, 1.25f};
  for (uint32 seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto queue = NewQueue();
    cJQRefPtr<CountingController> controller(new CountingController());
    queue->AddController(controller.get());
    struct sLife {
      RefLife ref;
      cJQRefPtr<cChoreoEntry> real;
      cJQRefPtr<LengthClip> clip;
      cJQRefPtr<StraightPath> path;
    };
    std::vector<sLife> lives;
    sint64 tick = pick(400) - 200;
    auto add = [&]() {
      sLife l;
      RefLife& r = l.ref;
      const int kindOf = pick(6);
      r.lookAt = kindOf == 0;
      r.path = kindOf == 1;
      r.start = tick + pick(300) - 50;
      r.endMode = endModes[pick(6)];
      if (r.lookAt) {
        l.real = cJQRefPtr<cChoreoEntry>(new cChoreoLookAtEntry());
      } else {
        r.clip = clips[pick(5)];
        if (r.path) {
          cJQRefPtr<cChoreoPathEntry> p(new cChoreoPathEntry());
          r.rate = rates[pick(5)];
          l.path = cJQRefPtr<StraightPath>(new StraightPath(float(r.clip)));
          p->SetPath(l.path.get());
          p->SetRatePerTick(float(r.rate));
          p->SetEndHeading(1);
          l.real = p.get();
        } else {
          cJQRefPtr<cChoreoClipEntry> c(new cChoreoClipEntry());
          l.clip = cJQRefPtr<LengthClip>(new LengthClip(float(r.clip)));
          c->SetClip(l.clip.get());
          l.real = c.get();
        }
        r.speed = speeds[pick(8)];
        r.loops = loopCounts[pick(5)];
        r.endProgress = endProgress[pick(3)];
        r.clipTime = r.clip * pick(5) / 4;
        l.real->SetSpeed(float(r.speed));
        l.real->SetLoopCount(r.loops);
        l.real->SetEndProgress(float(r.endProgress));
        l.real->SetClipTime(float(r.clipTime));
      }
      l.real->SetStartTime(sint32(r.start));
      l.real->SetEndMode(r.endMode);
      r.hasEnvelope = pick(6) != 0;
      if (r.hasEnvelope) {
        sBlendEnvelopeParams p;
        p.word = 1;
        p.mode = pick(4);
        p.sustainValue = sustains[pick(3)];
        p.endValue = pick(6) == 0 ? 0.25f : 0.0f;
        p.blendIn = ramps[pick(8)];
        p.blendOut = ramps[pick(8)];
        p.total = pick(10) == 0 ? kFloatTimeInfinite : p.blendIn + p.blendOut + float(pick(6) * 50);
        p.corners = pick(2);
        bool fits = false;
        r.envelope = RefBuild(p, &fits);
        cJQRefPtr<cBlendEnvelope> e(new cBlendEnvelope());
        e->Build(p);
        l.real->SetEnvelope(e.get());
      }
      queue->AddEntry(l.real.get());
      lives.push_back(std::move(l));
    };
    for (int i = 0, n = 1 + pick(3); i < n; ++i) add();
    sint64 shifted = 0;
    for (int step = 0; step < 400; ++step) {
      const int kind = pick(12);
      tick += kind == 0 ? 0 : kind == 1 ? 1 : kind < 8 ? 1 + pick(40) : kind < 11 ? 41 + pick(400) : 1000 + pick(20000);
      if (pick(10) == 0) add();
      for (sLife& l : lives) {
        if (l.ref.gone) continue;
        if (!l.ref.lookAt && pick(40) == 0) {
          l.ref.speed = speeds[pick(8)];
          l.real->SetSpeed(float(l.ref.speed));
        }
        if (pick(60) == 0) {
          const sint32 s = pick(2) ? 3 : 2;
          const bool apply = pick(2);
          l.real->RaiseState(sint32(tick), s, apply);
          l.ref.Raise(tick, s, apply);
        }
      }
      if (pick(40) == 0) {
        const sint64 delta = pick(2001) - 1000;
        queue->ShiftTime(sint32(delta));
        tick += delta;
        shifted += delta;
        for (sLife& l : lives)
          if (!l.ref.gone) l.ref.Shift(delta);
      }
      if (pick(150) == 0) {
        // Every entry taken off at once: told, detached, not frozen.
        queue->RemoveAllEntries();
        for (sLife& l : lives)
          if (!l.ref.gone) l.ref.gone = l.ref.cleared = true;
      }
      queue->Update(sint32(tick), false, false, true, 0);
      for (sLife& l : lives) {
        if (l.ref.gone) continue;
        l.ref.Update(tick);
      }
      for (sLife& l : lives)
        if (!l.ref.gone && l.ref.Finished()) l.ref.gone = true, l.ref.weight = 0;

      for (size_t i = 0; i < lives.size(); ++i) {
        const RefLife& r = lives[i].ref;
        cChoreoEntry* e = lives[i].real.get();
        SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step) + " tick " +
                     std::to_string(tick) + " entry " + std::to_string(i) + (r.lookAt ? " look-at" : "") +
                     (r.path ? " path rate " + std::to_string(r.rate) : "") + " start " +
                     std::to_string(r.start) + " clip " + std::to_string(r.clip) + " speed " +
                     std::to_string(r.speed) + " loops " + std::to_string(r.loops) + " end mode " +
                     std::to_string(r.endMode) + (r.hasEnvelope ? "" : " no envelope"));
        const CountingController::sSeen& seen = controller->seen[e];
        ASSERT_EQ(seen.added, 1);
        ASSERT_EQ(seen.removed, r.gone ? 1 : 0);
        ASSERT_EQ(seen.lookups, r.lookups);
        ASSERT_EQ(queue->IndexOfEntry(e) >= 0, !r.gone);
        ASSERT_EQ(e->IsFrozen(), r.gone && !r.cleared);
        if (r.gone) {
          ASSERT_EQ(seen.frozenWhenRemoved, !r.cleared);
          ASSERT_EQ(e->GetQueue(), nullptr);
          if (!r.cleared) {
            ASSERT_EQ(e->GetWeight(), 0.0f);
          }
        }
        ASSERT_EQ(e->GetState(), r.state);
        ASSERT_EQ(e->WasStateRaised(), r.raised);
        ASSERT_EQ(e->HasStarted(), r.started);
        ASSERT_EQ(e->GetLastUpdateTime(), r.last);
        ASSERT_EQ(e->GetEndTime(), r.end);
        ASSERT_EQ(e->GetStartTime(), r.start);
        ASSERT_EQ(e->HasBlendOutStarted(), r.blendOutStarted);
        ASSERT_EQ(e->GetBlendOutStartTime(), r.blendOutTick);
        if (r.blendOutStarted) {
          ASSERT_NEAR(e->GetBlendOutClipTime(), r.blendOutClip, 1e-3);
        }
        if (r.gone) continue;
        ASSERT_NEAR(e->GetWeight(), r.weight, 1e-5 * (1 + std::fabs(r.weight)));
        ASSERT_EQ(e->GetLoopCount(), r.loops);
        ASSERT_NEAR(e->GetClipTime(), r.clipTime, 1e-6 * (1 + r.clip));
        ASSERT_NEAR(e->GetProgress(), r.progress, 1e-6);
        for (bool current : {false, true}) {
          ASSERT_EQ(e->GetRemainingTicks(current), r.Remaining(current)) << current;
          ASSERT_EQ(e->GetPlannedEndTime(current), r.PlannedEnd(current)) << current;
        }
        for (float span : {0.0f, 1.0f, 37.5f, 1000.0f, 1e6f}) {
          ASSERT_EQ(e->GetTicksForClipTime(span), r.TicksFor(span)) << span;
        }
        if (r.path) {
          cJQRefPtr<cIChoreoPathEntry> p;
          p.Attach(JQQuery<cIChoreoPathEntry>(e, kIIDChoreoPathEntry));
          ASSERT_TRUE(p);
          ASSERT_EQ(p->GetHeading(), 0.0f);
          if (r.started) {
            ASSERT_EQ(p->GetFinalHeading(), float(r.finalHeading));
          }
          ASSERT_NEAR(p->GetPositionOutput()->x, r.clipTime, 1e-6 * (1 + r.clip));
        }
      }
    }
    ASSERT_EQ(controller->shifted, shifted);
    queue->Clear(true);
  }
}

// A blend-out that begins between two ticks began in the earlier one: its
// tick is t - f truncated, and a stop stamped in the later tick does not
// keep it from beginning. Mode 1 centres the blend-out of 25 on the total
// of 100, so it begins at 87.5.
TEST(EntryLifeModel, ABlendOutBetweenTwoTicksBeganInTheEarlierOne) {
  auto clip = cJQRefPtr<LengthClip>(new LengthClip(1000));
  auto make = [&]() {
    cJQRefPtr<cChoreoClipEntry> e(new cChoreoClipEntry());
    e->SetClip(clip.get());
    e->SetStartTime(0);
    cJQRefPtr<cBlendEnvelope> envelope(new cBlendEnvelope());
    envelope->Build(1, 1, 0, 1, 0, 0, 25, 100, false, 0, 0, 0, 0);
    EXPECT_FLOAT_EQ(envelope->GetBlendOutStartTime(), 87.5f);
    e->SetEnvelope(envelope.get());
    e->Update(0);
    return e;
  };
  auto late = make();
  late->Update(90);
  EXPECT_TRUE(late->HasBlendOutStarted());
  EXPECT_EQ(late->GetBlendOutStartTime(), 87);
  EXPECT_FLOAT_EQ(late->GetBlendOutClipTime(), 87.5f);

  // Stopped at tick 88, after the blend-out had begun: seen at the next
  // update, it had begun all the same.
  auto stopped = make();
  stopped->RaiseState(88, kEntryFinished, false);
  stopped->Update(90);
  EXPECT_TRUE(stopped->HasBlendOutStarted());
  EXPECT_EQ(stopped->GetBlendOutStartTime(), 87);
  EXPECT_EQ(stopped->GetState(), kEntryFinished);
  // Stopped at tick 87: it never begins.
  auto early = make();
  early->RaiseState(87, kEntryFinished, false);
  early->Update(90);
  EXPECT_FALSE(early->HasBlendOutStarted());
  EXPECT_EQ(early->GetBlendOutStartTime(), kTimeMax);
}

// The blend-out clip time of a clip that had stopped at an end progress
// inside the clip is that end progress, seen however late; before the
// last pass the clip is still looping and is not held.
TEST(EntryLifeModel, TheBlendOutClipTimeOfAClipHeldAtItsEndProgress) {
  struct sCase {
    const char* name;
    float speed, startClip, endProgress;
    sint32 loops;
    float total;
    sint32 lateTick;
    float expected;
  };
  const sCase kCases[] = {
      {"once, started inside, held at 0.8", 1, 150, 0.8f, 1, 1000, 1900, 800},
      {"once backwards, started inside, held at 0.8", -1, 850, 0.8f, 1, 1000, 1900, 200},
      {"two loops, held at half the second pass", 1, 0, 0.5f, 2, 2000, 2500, 500},
      {"two loops, the blend-out in the first pass", 1, 0, 0.5f, 2, 1000, 2500, 700},
  };
  for (const sCase& c : kCases) {
    SCOPED_TRACE(c.name);
    auto clip = cJQRefPtr<LengthClip>(new LengthClip(1000));
    cJQRefPtr<cChoreoClipEntry> e(new cChoreoClipEntry());
    e->SetClip(clip.get());
    e->SetStartTime(0);
    e->SetSpeed(c.speed);
    e->SetClipTime(c.startClip);
    e->SetLoopCount(c.loops);
    e->SetEndProgress(c.endProgress);
    cJQRefPtr<cBlendEnvelope> envelope(new cBlendEnvelope());
    envelope->Build({1, 0, 0, 1, 0, 100, 300, c.total});
    e->SetEnvelope(envelope.get());
    e->Update(0);
    e->Update(c.lateTick);
    ASSERT_TRUE(e->HasBlendOutStarted());
    EXPECT_EQ(e->GetBlendOutStartTime(), sint32(c.total) - 300);
    EXPECT_NEAR(e->GetBlendOutClipTime(), c.expected, 1e-3f);
  }
}

// ---------------------------------------------------------------- IK target morphs

struct RefQuat {
  double x = 0, y = 0, z = 0, w = 1;
};

// a after b: rotating by the product rotates by b, then by a.
RefQuat After(const RefQuat& a, const RefQuat& b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

RefQuat Unit(RefQuat q) {
  const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// v rotated by the unit quaternion q: q v q*.
void Rotate(const RefQuat& q, double v[3]) {
  const RefQuat p = After(After(q, {v[0], v[1], v[2], 0}), {-q.x, -q.y, -q.z, q.w});
  v[0] = p.x, v[1] = p.y, v[2] = p.z;
}

struct RefMorphList {
  std::string listName;
  bool hasName = false;
  std::string morph;
  bool hasT = false, hasR = false;
  float t[3] = {0, 0, 0}, r[4] = {0, 0, 0, 1};
};

struct RefMorphNode {
  std::string name;
  bool hasBase = false, baseT = false, baseR = false;
  float restT[3] = {0, 0, 0}, restR[4] = {0, 0, 0, 1};
  std::vector<RefMorphList> deltas;
  // What the node should hold.
  double t[3] = {0, 0, 0};
  RefQuat r;
  cJQRefPtr<cTransformNode> node;

  bool IsTarget() const { return !name.empty() && hasBase && !deltas.empty(); }

  // The rest pose plus the corrections of the morphs that have a weight.
  void Apply(const std::map<std::string, double>& weights) {
    double d[3] = {0, 0, 0};
    RefQuat q;
    bool applied = false;
    // In the order the node yields its lists: the newest first.
    for (auto it = deltas.rbegin(); it != deltas.rend(); ++it) {
      const RefMorphList& g = *it;
      if (!g.hasName) continue;
      const auto found = weights.find(g.morph);
      if (found == weights.end()) continue;
      const double w = found->second;
      if (g.hasT) {
        for (int i = 0; i < 3; ++i) d[i] += w * g.t[i];
        applied = true;
      }
      if (g.hasR) {
        // q raised to the weight; a w outside (-1, 1) is no rotation.
        const double half = g.r[3] > -1 && g.r[3] < 1 ? std::acos(double(g.r[3])) : 0;
        const double s = std::sin(half), b = half * w, k = s != 0 ? std::sin(b) / s : std::sin(b);
        const RefQuat scaled{g.r[0] * k, g.r[1] * k, g.r[2] * k, std::cos(b)};
        q = Unit(After(q, scaled));
        applied = true;
      }
    }
    if (!applied || !hasBase) return;
    const RefQuat rest = baseR ? RefQuat{restR[0], restR[1], restR[2], restR[3]} : RefQuat{};
    if (baseR) r = Unit(After(rest, q));
    if (baseT) {
      Rotate(rest, d);
      for (int i = 0; i < 3; ++i) t[i] = d[i] + restT[i];
    }
  }
};

cJQRefPtr<cDataListExtension> AddDataList(cTransformNode* node, const std::string& name) {
  cJQRefPtr<cDataListExtension> list(new cDataListExtension());
  list->SetListName(name.c_str());
  node->AddExtension(list.get());
  return list;
}

// Seeded skeletons of IK target nodes (with and without a base list, with
// and without translation and rotation in it, none to three deltas of
// morphs whose names differ in case, deltas without a name, translation or
// rotation, rotations outside the unit range, list names in other case,
// an unnamed node, a list of another name) through seeded sequences of
// morph weights set (applied or only stored), reweighted, removed one by
// one and all at once, and bone maps built again with and without
// clearing. After every call each node holds its rest pose plus the
// weighted corrections as last applied, nodes that are no IK targets never
// move, and the table holds exactly the weights set and not removed.
TEST(MorphModel, SeededSkeletonsHoldTheRestPosePlusTheWeightedCorrections) {
  SGMaterialsInstall();
  NameTableInstance().Init();
  const char* kMorphs[] = {"_fat", "_thin", "_FAT", "_tall"};
  for (uint32 seed = 1; seed <= 30; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    auto real = [&](double lo, double hi) { return float(std::uniform_real_distribution<double>(lo, hi)(rng)); };
    auto unitQuat = [&](float q[4]) {
      RefQuat u = Unit({real(-1, 1), real(-1, 1), real(-1, 1), real(-1, 1)});
      q[0] = float(u.x), q[1] = float(u.y), q[2] = float(u.z), q[3] = float(u.w);
    };
    auto anyCase = [&](std::string name) {
      if (pick(3) == 0)
        for (char& ch : name) ch = char(pick(2) ? std::toupper(ch) : std::tolower(ch));
      return name;
    };
    cJQRefPtr<cTransformNode> character(new cTransformNode());
    character->SetName("character");
    auto queue = NewQueue();
    ASSERT_TRUE(character->AddExtension(static_cast<cINodeExtension*>(queue.get())));
    std::vector<RefMorphNode> nodes(3 + pick(6));
    for (size_t i = 0; i < nodes.size(); ++i) {
      RefMorphNode& n = nodes[i];
      n.name = pick(12) == 0 ? "" : "ik_target_" + std::to_string(i);
      n.node = cJQRefPtr<cTransformNode>(new cTransformNode());
      if (!n.name.empty()) n.node->SetName(n.name.c_str());
      float q[4];
      unitQuat(q);
      for (int k = 0; k < 3; ++k) n.t[k] = real(-5, 5);
      n.r = {q[0], q[1], q[2], q[3]};
      n.node->SetTranslationRotation(cVector3(float(n.t[0]), float(n.t[1]), float(n.t[2])),
                                     cQuaternion(q[0], q[1], q[2], q[3]));
      // Stored as set, so that the reference starts from the floats held.
      const cRigidTransform& held = n.node->GetLocal();
      n.t[0] = held.mvTranslation.x, n.t[1] = held.mvTranslation.y, n.t[2] = held.mvTranslation.z;
      n.r = {held.mqRotation.x, held.mqRotation.y, held.mqRotation.z, held.mqRotation.w};
      character->AddChild(n.node.get());
      if (pick(8) == 0) AddDataList(n.node.get(), "IKTargetMorphOther")->SetString("IKTargetMorphName", "_fat");
      const int deltasFirst = pick(2);
      auto addDeltas = [&]() {
        for (int k = 0, count = pick(4); k < count; ++k) {
          RefMorphList g;
          g.listName = anyCase("IKTargetMorphDelta");
          auto list = AddDataList(n.node.get(), g.listName);
          g.hasName = pick(10) != 0;
          if (g.hasName) {
            g.morph = kMorphs[pick(4)];
            list->SetString("IKTargetMorphName", g.morph.c_str());
          }
          g.hasT = pick(5) != 0;
          if (g.hasT) {
            for (float& v : g.t) v = real(-1, 1);
            list->SetVector3f("IKTargetMorphBoneTranslation", g.t);
          }
          g.hasR = pick(10) < 7;
          if (g.hasR) {
            const int form = pick(8);
            if (form == 0) {
              g.r[0] = g.r[1] = g.r[2] = 0, g.r[3] = 1;  // the identity
            } else if (form == 1) {
              g.r[0] = 0.3f, g.r[1] = 0, g.r[2] = 0, g.r[3] = 1.2f;  // w outside: no rotation
            } else {
              unitQuat(g.r);
            }
            list->SetQuaternionf("IKTargetMorphBoneRotation", g.r);
          }
          n.deltas.push_back(g);
        }
      };
      if (deltasFirst) addDeltas();
      n.hasBase = pick(6) != 0;
      if (n.hasBase) {
        auto base = AddDataList(n.node.get(), anyCase("IKTargetMorphBase"));
        n.baseT = pick(6) != 0;
        n.baseR = pick(6) != 0;
        for (float& v : n.restT) v = real(-3, 3);
        unitQuat(n.restR);
        if (n.baseT) base->SetVector3f("IKTargetMorphBoneTranslation", n.restT);
        if (n.baseR) base->SetQuaternionf("IKTargetMorphBoneRotation", n.restR);
        // Only the first base list counts: a node's newest extension comes
        // first, so a second list added now is the one read.
        if (pick(4) == 0) {
          const float other[3] = {100, 100, 100};
          AddDataList(n.node.get(), "IKTargetMorphBase")->SetVector3f("IKTargetMorphBoneTranslation", other);
          n.baseT = true, n.baseR = false;
          std::copy(other, other + 3, n.restT);
        }
      }
      if (!deltasFirst) addDeltas();
    }
    int targets = 0;
    for (const RefMorphNode& n : nodes) targets += n.IsTarget();

    std::map<std::string, double> weights;
    int builds = 0;
    for (int op = 0; op < 150; ++op) {
      const int kind = pick(20);
      std::string what;
      if (kind < 12) {
        const std::string name = pick(10) == 0 ? "_Fat" : kMorphs[pick(4)];
        const double choices[] = {0, 1, 0.5, -0.5, 1.5, 0.25};
        const float w = pick(3) == 0 ? real(-1, 2) : float(choices[pick(6)]);
        const bool apply = pick(4) != 0;
        queue->SetMorphWeight(name.c_str(), w, apply);
        weights[name] = w;
        if (apply && builds > 0)
          for (RefMorphNode& n : nodes)
            if (n.IsTarget()) n.Apply(weights);
        what = "set " + name + " " + std::to_string(w) + (apply ? " applied" : "");
      } else if (kind < 15) {
        const std::string name = pick(6) == 0 ? "_gone" : kMorphs[pick(4)];
        queue->RemoveMorphWeight(name.c_str());
        weights.erase(name);
        what = "remove " + name;
      } else if (kind == 15) {
        queue->RemoveAllMorphWeights();
        weights.clear();
        what = "remove all";
      } else if (kind < 18) {
        queue->RebuildBoneMap(false);
        ++builds;
        what = "build";
      } else {
        queue->ClearBoneMap();
        builds = 0;
        if (pick(2)) queue->RebuildBoneMap(false), builds = 1;
        what = "clear";
      }
      SCOPED_TRACE("seed " + std::to_string(seed) + " op " + std::to_string(op) + " " + what);
      ASSERT_EQ(queue->MorphTargetNodeCount(), targets * builds);
      ASSERT_EQ(queue->MorphWeightCount(), sint32(weights.size()));
      for (const char* name : {"_fat", "_thin", "_FAT", "_tall", "_Fat", "_gone"}) {
        float w = -99;
        const auto found = weights.find(name);
        ASSERT_EQ(queue->GetMorphWeight(name, &w), found != weights.end()) << name;
        if (found != weights.end()) {
          ASSERT_EQ(w, float(found->second)) << name;
        }
      }
      for (size_t i = 0; i < nodes.size(); ++i) {
        const RefMorphNode& n = nodes[i];
        SCOPED_TRACE("node " + std::to_string(i) + (n.IsTarget() ? " target" : ""));
        const cRigidTransform& held = n.node->GetLocal();
        const double scale = 1 + std::fabs(n.t[0]) + std::fabs(n.t[1]) + std::fabs(n.t[2]);
        ASSERT_NEAR(held.mvTranslation.x, n.t[0], 1e-5 * scale);
        ASSERT_NEAR(held.mvTranslation.y, n.t[1], 1e-5 * scale);
        ASSERT_NEAR(held.mvTranslation.z, n.t[2], 1e-5 * scale);
        const RefQuat got = Unit({held.mqRotation.x, held.mqRotation.y, held.mqRotation.z, held.mqRotation.w});
        const RefQuat want = Unit(n.r);
        const double dot = got.x * want.x + got.y * want.y + got.z * want.z + got.w * want.w;
        ASSERT_NEAR(std::fabs(dot), 1.0, 1e-5);
      }
    }
    queue->Clear(true);
    EXPECT_EQ(queue->MorphWeightCount(), 0);
    EXPECT_EQ(queue->MorphTargetNodeCount(), 0);
    character->RemoveExtension(static_cast<cINodeExtension*>(queue.get()));
  }
}

}  // namespace
}  // namespace choreo_entry_model
