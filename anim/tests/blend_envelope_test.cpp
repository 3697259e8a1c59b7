// Blend envelopes and ramp segments: the built segment rows of each mode
// (with corners, transitions, an unbounded total and a timing that does not
// fit), the value, integral and inverse-integral queries on them, the
// segment solve (flat and sloped), and the stream form read back, cut short
// at every byte or carrying absurd counts and non-finite durations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <limits>

#include "anim/runtime/BlendEnvelope.h"
#include "framework/core/JQUnknown.h"
#include "framework/util/JQMemoryStream.h"

namespace {

// A new envelope has no segments until Build or Read fills it; the tests on empty envelopes use it
// as it comes.
cJQRefPtr<cBlendEnvelope> NewEnvelope() { return cJQRefPtr<cBlendEnvelope>(new cBlendEnvelope()); }

// A copy of one segment row, so that whole envelopes compare as vectors. The comparison is exact
// on purpose: the expected rows are meant to come out without rounding differences.
struct Seg {
  // In the rows built here 0 is the blend-in, 1 the sustain, 2 the blend-out, 3 a corner, 4 the
  // transition out and 5 the transition in.
  sint32 kind;
  float start, end, duration;
  bool operator==(const Seg& o) const {
    return kind == o.kind && start == o.start && end == o.end && duration == o.duration;
  }
};

// Lets a failed comparison print the rows instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Seg& s) {
  return os << "{" << s.kind << ", " << s.start << ", " << s.end << ", " << s.duration << "}";
}

std::vector<Seg> Segments(cIBlendEnvelope* e) {
  std::vector<Seg> out;
  for (sint32 i = 0; i < e->SegmentCount(); ++i) {
    cIRampSegment* s = e->GetSegment(i);
    out.push_back({s->GetKind(), s->GetStartValue(), s->GetEndValue(), s->GetSegmentDuration()});
  }
  return out;
}

// In mode 0 the blends lie inside the total: 1000 - 300 - 300 leaves 400 ticks of sustain. Modes 1
// and 2 shift the start through the offset, and corners or transitions take their ticks from the
// neighbouring rows.
TEST(BlendEnvelope, BuildLaysOutTheSegmentsOfEachMode) {
  const struct {
    const char* name;
    // In order: word, mode, start, peak and end value, blend-in, blend-out and total time,
    // corners, the durations of the two transitions, the value the first starts from and the value
    // the second ends on.
    sBlendEnvelopeParams p;
    // What Build returns. False does not mean that nothing was built: with a total of 400 and
    // blends of 300 the rows are still there, with a sustain of -200.
    bool fits;
    // Where the envelope begins relative to its nominal start. Mode 1 puts half of the 300-tick
    // blend-in before it, giving -150 and a sustain of 1000 - 150 - 100 = 750; mode 2 puts all of
    // it before, giving -300 and the full 1000.
    float offset;
    // A 50-tick corner is centred on the joint, taking 25 ticks from each side: 300 becomes 275
    // and 400 becomes 350. When the sustain is only 20 the corners shrink to 20, the blends become
    // 290 and the sustain 0. With transitions of 60 and 40 the sustain is 1000 - 200 - 100 = 700.
    std::vector<Seg> segments;
  } kCases[] = {
      {"mode 0, 300/400/300", {1, 0, 0, 1, 0, 300, 300, 1000}, true, 0, {{0, 0, 1, 300}, {1, 1, 1, 400}, {2, 1, 0, 300}}},
      {"corners: the blend-in holds 275 ticks and a 50-tick corner ramps",
       {1, 0, 0, 1, 0, 300, 300, 1000, true},
       true,
       0,
       {{0, 0, 0, 275}, {3, 0, 1, 50}, {1, 1, 1, 350}, {3, 1, 0, 50}, {2, 0, 0, 275}}},
      {"corners cut to a short sustain",
       {1, 0, 0, 1, 0, 300, 300, 620, true},
       true,
       0,
       {{0, 0, 0, 290}, {3, 0, 1, 20}, {1, 1, 1, 0}, {3, 1, 0, 20}, {2, 0, 0, 290}}},
      {"mode 1 centres the blend-in on the start", {1, 1, 0, 1, 0, 300, 200, 1000}, true, -150,
       {{0, 0, 1, 300}, {1, 1, 1, 750}, {2, 1, 0, 200}}},
      {"mode 2 starts the blend-in before the start", {1, 2, 0, 1, 0, 300, 200, 1000}, true, -300,
       {{0, 0, 1, 300}, {1, 1, 1, 1000}, {2, 1, 0, 200}}},
      {"another mode keeps the total as sustain", {1, 7, 0, 1, 0, 300, 200, 1000}, true, 0,
       {{0, 0, 1, 300}, {1, 1, 1, 1000}, {2, 1, 0, 200}}},
      {"transitions replace the corners",
       {2, 0, 0.1f, 1, 0.3f, 100, 100, 1000, true, 60, 40, 0.5f, 0.2f},
       true,
       0,
       {{0, 0.1f, 0.1f, 100}, {5, 0.5f, 1, 60}, {1, 1, 1, 700}, {4, 1, 0.2f, 40}, {2, 0.3f, 0.3f, 100}}},
      {"a total too short for the blends", {1, 0, 0, 1, 0, 300, 300, 400}, false, 0,
       {{0, 0, 1, 300}, {1, 1, 1, -200}, {2, 1, 0, 300}}},
      {"an unbounded total", {1, 0, 0, 1, 0, 300, 300, kFloatTimeInfinite, true}, true, 0,
       {{0, 0, 0, 275}, {3, 0, 1, 50}, {1, 1, 1, kFloatTimeInfinite}, {3, 1, 0, 50}, {2, 0, 0, 275}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto e = NewEnvelope();
    e->Build(1, 9, 5, 5, 5, 1, 1, 10, false, 0, 0, 0, 0);  // replaced by the next Build
    EXPECT_EQ(e->Build(c.p), c.fits);
    EXPECT_EQ(e->GetWord(), c.p.word);
    EXPECT_EQ(e->GetOffset(), c.offset);
    EXPECT_EQ(Segments(e.get()), c.segments);
  }
}

TEST(BlendEnvelope, QueriesOnTheBuiltShapes) {
  auto plain = NewEnvelope();
  plain->Build({1, 0, 0, 1, 0, 300, 300, 1000});
  const struct {
    float t, value;
  } kValues[] = {{-50, 0}, {0, 0}, {150, 0.5f}, {300, 1}, {500, 1}, {700, 1}, {850, 0.5f}, {1000, 0}, {5000, 0}};
  // Times before the start give the first row's start value and times past the end give the last
  // row's end value.
  for (const auto& v : kValues) EXPECT_FLOAT_EQ(plain->GetValueAt(v.t), v.value) << v.t;
  EXPECT_EQ(plain->GetDuration(), 1000);
  EXPECT_EQ(plain->GetEndTime(), 1000);
  EXPECT_EQ(plain->GetBlendInEndTime(), 300);
  EXPECT_EQ(plain->GetBlendOutStartTime(), 700);
  EXPECT_EQ(plain->GetBlendOutDuration(), 300);
  EXPECT_EQ(plain->GetPeakValue(), 1);

  auto corners = NewEnvelope();
  corners->Build({1, 0, 0, 1, 0, 300, 300, 1000, true});
  EXPECT_EQ(corners->GetValueAt(200), 0);  // held through the first 275 ticks
  // The corner runs from 275 to 325, so 300 is halfway up it.
  EXPECT_FLOAT_EQ(corners->GetValueAt(300), 0.5f);
  // With corners the blend times are measured to the middle of the corner: 275 + 25 = 300, and on
  // the other side 675 + 25 = 700. They match those of the plain shape.
  EXPECT_EQ(corners->GetBlendInDuration(), 300);
  EXPECT_EQ(corners->GetBlendOutStartTime(), 700);
  EXPECT_EQ(corners->GetBlendOutDuration(), 300);
  // 280 lies in the corner row, which begins at 275. A time past the end gives the last row
  // instead of an invalid index.
  EXPECT_EQ(corners->SegmentIndexAt(280, 0), 1);
  EXPECT_EQ(corners->SegmentIndexAt(5000, 0), 4);

  auto endless = NewEnvelope();
  EXPECT_TRUE(endless->Build({1, 0, 0, 1, 0, 300, 300, kFloatTimeInfinite}));
  // The blends on either side of the unbounded sustain must not change the sum: the result
  // compares equal to the constant, so callers can test for it.
  EXPECT_EQ(endless->GetDuration(), kFloatTimeInfinite);
  EXPECT_EQ(endless->GetEndTime(), kFloatTimeInfinite);

  auto transitions = NewEnvelope();
  transitions->Build({2, 0, 0.1f, 1, 0.3f, 100, 100, 1000, false, 60, 40, 0.5f, 0.2f});
  EXPECT_EQ(transitions->GetInTransitionDuration(), 60);
  EXPECT_EQ(transitions->GetOutTransitionDuration(), 40);
  EXPECT_EQ(transitions->GetInTransitionStartValue(), 0.5f);
  // The start and end values of the envelope come from the blend rows at its ends, not from the
  // transitions next to them.
  EXPECT_EQ(transitions->GetStartValue(), 0.1f);
  EXPECT_EQ(transitions->GetEndValue(), 0.3f);

  auto empty = NewEnvelope();
  // Without segments the queries answer 0 or null and do not index into the empty list.
  EXPECT_EQ(empty->GetValueAt(10), 0);
  EXPECT_EQ(empty->GetPeakValue(), 0);
  EXPECT_EQ(empty->GetBlendOutDuration(), 0);
  EXPECT_EQ(empty->FindSegmentByKind(kRampBlendOut), nullptr);
}

TEST(BlendEnvelope, IntegrateAndAdvance) {
  auto e = NewEnvelope();
  e->Build({1, 0, 0, 1, 0, 300, 300, 1000});
  // Replaces the offset that Build set, so the envelope now covers 500 to 1500.
  e->SetOffset(500);
  // The area under the envelope is 150 + 400 + 150 = 700. Across the blend-out start there are 100
  // ticks at 1, then 150 ticks falling from 1 to 0.5 with a mean of 0.75, which adds 112.5.
  const struct {
    const char* name;
    float t0, t1, area;
  } kAreas[] = {
      {"before the offset", 0, 400, 0},
      {"reversed", 900, 600, 0},
      {"the whole envelope", 0, 3000, 700},
      {"the blend-in", 500, 800, 150},
      {"half the blend-in", 500, 650, 37.5f},
      {"across the blend-out start", 1100, 1350, 100 + 112.5f},
  };
  for (const auto& a : kAreas) EXPECT_FLOAT_EQ(e->Integrate(a.t0, a.t1), a.area) << a.name;

  // Advance is the inverse of Integrate: it finds the time at which the area gained since t equals
  // the amount, and returns whether the whole amount was used. From 700 the blend-in already has
  // 200 * 200 / 600 = 66.67 behind it, so 83.33 more reaches 800 and another 100 reaches 900. When
  // too little area is left, the result is the end time and false.
  const struct {
    const char* name;
    float t, amount, to;
    bool used;
  } kAdvances[] = {
      {"amount 0 stays", 620, 0, 620, true},
      {"past the end stays", 1600, 5, 1600, false},
      {"through the blend-in", 500, 150, 800, true},
      {"a quarter of the blend-in's area", 500, 37.5f, 650, true},
      {"from before the offset", 0, 150, 800, true},
      {"into the sustain", 700, 150 - 66.666664f + 100, 900, true},
      {"more than is left", 500, 900, 1500, false},
  };
  for (const auto& a : kAdvances) {
    SCOPED_TRACE(a.name);
    // Starts outside the expected results, so an advance that does not write its output is
    // noticed.
    float to = -1;
    EXPECT_EQ(e->Advance(a.t, a.amount, &to), a.used);
    EXPECT_NEAR(to, a.to, 0.01f);
  }
}

// Values, integrals and advances of seeded envelopes (every mode, corners,
// transitions, blend times of 0, offsets before and after 0) against the
// segment rows they hold: the value walks the rows, the integral is the
// sum of the trapezoids of the clamped span, and an advance that reports
// its amount used lands where the integral from its start is that amount.
// The reference runs in doubles; float sums over a few rows of up to a few
// thousand ticks stay within 1e-3 of it relative to the area.
TEST(BlendEnvelope, QueriesMatchTheSegmentRowsOverSeededEnvelopes) {
  std::mt19937 rng(31337);
  auto uniform = [&](double lo, double hi) { return float(std::uniform_real_distribution<double>(lo, hi)(rng)); };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto e = NewEnvelope();
    // One blend time in four is exactly 0, which gives rows without length and tests the divisions
    // by a row's duration.
    const float blendIn = pick(4) == 0 ? 0.0f : uniform(0, 500), blendOut = pick(4) == 0 ? 0.0f : uniform(0, 500);
    // The total is drawn independently of the blends and is sometimes too short for them; such
    // rounds are skipped below once a row turns out negative.
    const float total = uniform(0, 3000);
    const bool transitions = pick(3) == 0;
    e->Build(1, pick(4), uniform(0, 1), uniform(0, 1.5), uniform(0, 1), blendIn, blendOut, total, pick(2) == 0,
             transitions ? uniform(0, 200) : 0.0f, transitions ? uniform(0, 200) : 0.0f, uniform(0, 1), uniform(0, 1));
    if (pick(2)) e->SetOffset(uniform(-500, 500));
    struct sRow {
      double start, end, duration;
    };
    std::vector<sRow> rows;
    for (sint32 i = 0; i < e->SegmentCount(); ++i) {
      cIRampSegment* g = e->GetSegment(i);
      rows.push_back({g->GetStartValue(), g->GetEndValue(), g->GetSegmentDuration()});
    }
    if (rows.empty()) continue;
    const double offset = e->GetOffset();
    double length = 0;
    for (const sRow& r : rows) length += r.duration;
    // Rows of negative length (a timing that did not fit) have no
    // trapezoid to compare with.
    if (std::any_of(rows.begin(), rows.end(), [](const sRow& r) { return r.duration < 0; })) continue;
    // Moves to the next row when the time reaches a row's end, so rows of length 0 are stepped
    // over, and stays in the last row for times past it.
    auto value = [&](double t) {
      double c = t - offset;
      size_t i = 0;
      while (i + 1 < rows.size() && c >= rows[i].duration) c -= rows[i].duration, ++i;
      const sRow& r = rows[i];
      if (c <= 0) return r.start;
      if (c < r.duration) return r.start + c * (r.end - r.start) / r.duration;
      return r.end;
    };
    // Clamps the span to the envelope, then shifts it from row to row so that lo and hi are
    // relative to the current one. Each piece is its width times the height at its middle. The
    // test lo < hi also keeps a row of length 0 from being divided by.
    auto integral = [&](double t0, double t1) {
      if (t0 >= t1) return 0.0;
      double a = std::clamp(t0 - offset, 0.0, length), b = std::clamp(t1 - offset, 0.0, length), sum = 0;
      for (const sRow& r : rows) {
        const double lo = std::clamp(a, 0.0, r.duration), hi = std::clamp(b, 0.0, r.duration);
        if (lo < hi) sum += (r.start + (lo + hi) / r.duration * (r.end - r.start) / 2) * (hi - lo);
        a -= r.duration, b -= r.duration;
      }
      return std::fabs(sum);
    };
    for (int probe = 0; probe < 10; ++probe) {
      // Samples reach 100 ticks beyond both ends, so the clamping is tested as well.
      const float t = uniform(offset - 100, offset + length + 100);
      EXPECT_NEAR(e->GetValueAt(t), value(t), 1e-4) << "t " << t;
      // May lie before t, where the integral has to be 0.
      const float t1 = t + uniform(-50, 1500);
      const double area = integral(t, t1);
      EXPECT_NEAR(e->Integrate(t, t1), area, 1e-3 * (1 + area)) << "from " << t << " to " << t1;
      const float amount = uniform(0, 800);
      // NaN marks an output that was not written. The check below applies whether or not the
      // amount was used up, so Advance must always store a time.
      float to = NAN;
      const bool used = e->Advance(t, amount, &to);
      EXPECT_FALSE(std::isnan(to)) << "advance from " << t << " by " << amount;
      // Only an advance that used its whole amount can be checked by area; otherwise it stopped at
      // the end with some left over.
      if (used && amount > 0.001f) {
        const double start = std::max<double>(t, offset);
        EXPECT_NEAR(integral(start, to), amount, 0.01 + 1e-3 * amount) << "advance from " << t << " by " << amount;
      }
    }
  }
}

// Solve starts at a position in the segment and looks for the point where the given area has been
// collected. It returns the part of the amount that did not fit and stores the position reached.
TEST(RampSegment, ValuesIntegralsAndSolves) {
  cJQRefPtr<cRampSegment> flat(new cRampSegment());
  EXPECT_EQ(flat->GetKind(), 1);
  flat->SetStartValue(2);
  flat->SetEndValue(2);
  flat->SetSegmentDuration(100);
  EXPECT_TRUE(flat->IsConstant());
  float out = 0;
  // Equal values: by division.
  EXPECT_EQ(flat->Solve(10, 50, &out), 0);
  // At a constant height of 2 an area of 50 takes 25 ticks: 10 + 25 = 35.
  EXPECT_FLOAT_EQ(out, 35);

  cJQRefPtr<cRampSegment> ramp(new cRampSegment());
  ramp->SetStartValue(0);
  ramp->SetEndValue(1);
  ramp->SetSegmentDuration(100);
  EXPECT_FALSE(ramp->IsConstant());
  EXPECT_FALSE(ramp->HasNegative());
  EXPECT_EQ(ramp->GetValueAt(-1), 0);
  EXPECT_FLOAT_EQ(ramp->GetValueAt(25), 0.25f);
  EXPECT_EQ(ramp->GetValueAt(100), 1);
  // The span is cut to the segment, 0 to 100, whose triangle has an area of 100 * 1 / 2 = 50.
  EXPECT_FLOAT_EQ(ramp->Integrate(-50, 200), 50);
  EXPECT_EQ(ramp->Integrate(60, 40), 0);
  // The area up to x is x * x / 200, so 12.5 is reached at x = 50.
  EXPECT_FLOAT_EQ(ramp->Solve(0, 12.5f, &out), 0);
  EXPECT_NEAR(out, 50, 1e-3);
  // The whole ramp holds 50, so 10 of the 60 are returned and the position stops at the end.
  EXPECT_FLOAT_EQ(ramp->Solve(0, 60, &out), 10);
  EXPECT_EQ(out, 100);
  // A start past the end collects nothing: the full amount comes back and the position is not
  // pulled back to 100.
  EXPECT_EQ(ramp->Solve(150, 7, &out), 7);
  EXPECT_EQ(out, 150);

  cJQRefPtr<cRampSegment> falling(new cRampSegment());
  falling->SetStartValue(1);
  falling->SetEndValue(0);
  falling->SetSegmentDuration(100);
  // The area up to x is x - x^2 / 200: 16 at x = 100 - sqrt(6800).
  EXPECT_EQ(falling->Solve(0, 16, &out), 0);
  // The quadratic has two solutions, 100 - 82.46 and 100 + 82.46. Only the smaller one, about
  // 17.54, lies in the segment.
  EXPECT_NEAR(out, 100 - std::sqrt(6800.0f), 1e-3);
  falling->SetEndValue(-0.5f);
  // One negative end value is enough, even though the start value is positive.
  EXPECT_TRUE(falling->HasNegative());
}

// ---------------------------------------------------------------- stream form

std::string Stream(cIBlendEnvelope* e) {
  // Returns the written bytes as a string. Tests also use it to compare two envelopes completely,
  // since it covers word, offset and all rows.
  cJQRefPtr<cJQMemoryStream> s(new cJQMemoryStream());
  EXPECT_TRUE(e->Write(*s));
  return std::string(reinterpret_cast<const char*>(s->GetData()), s->GetSize());
}

// Returns what Read returns, as the bad streams expect false. Nothing is written for an empty
// string, so Read then meets a stream with no bytes at all.
bool ReadFrom(cIBlendEnvelope* e, const std::string& bytes) {
  cJQRefPtr<cJQMemoryStream> s(new cJQMemoryStream());
  if (!bytes.empty()) s->WriteBytes(bytes.data(), uint32(bytes.size()));
  return e->Read(*s);
}

// Appends the raw bytes of v in the machine's own order; the template argument at the call fixes
// the field's width, so callers name it explicitly.
template <class T>
void Put(std::string& b, T v) {
  b.append(reinterpret_cast<const char*>(&v), sizeof v);
}

TEST(BlendEnvelopeStream, WrittenAndReadBack) {
  auto e = NewEnvelope();
  // Chosen so that the header has telling values: mode 1 with a blend-in of 300 gives the offset
  // -150, and the corners give five rows.
  e->Build({2, 1, 0.25f, 1, 0, 300, 100, 1000, true});
  const std::string bytes = Stream(e.get());
  std::string head;
  Put<uint32>(head, kClsidBlendEnvelope);
  Put<uint32>(head, 1);
  Put<sint32>(head, 2);
  Put<float>(head, -150);
  Put<sint32>(head, 5);
  // Five header fields of 4 bytes, then 16 bytes per row for the kind and three floats: 20 + 80 =
  // 100.
  EXPECT_EQ(bytes.size(), 20 + 5 * 16u);
  EXPECT_EQ(bytes.substr(0, 20), head);
  auto back = NewEnvelope();
  ASSERT_TRUE(ReadFrom(back.get(), bytes));
  EXPECT_EQ(Segments(back.get()), Segments(e.get()));
  EXPECT_EQ(back->GetWord(), 2);
  EXPECT_EQ(back->GetOffset(), -150);
  // Writing the envelope that was read gives the same bytes, so nothing is lost or rounded on the
  // way.
  EXPECT_EQ(Stream(back.get()), bytes);
}

// Read has to check the whole stream before it replaces anything, because an envelope that refuses
// a stream must keep its word, offset and rows.
TEST(BlendEnvelopeStream, BadStreamsAreRefusedAndChangeNothing) {
  auto source = NewEnvelope();
  source->Build({1, 0, 0, 1, 0, 300, 300, 1000});
  const std::string good = Stream(source.get());

  // Only the count varies, and it need not match the rows that follow; that is how the absurd
  // counts are made.
  auto header = [](sint32 count) {
    std::string b;
    Put<uint32>(b, kClsidBlendEnvelope);
    Put<uint32>(b, 1);
    Put<sint32>(b, 1);
    Put<float>(b, 0);
    Put<sint32>(b, count);
    return b;
  };
  // One complete row whose only fault is its duration. The duration is the last field, so the
  // infinite variant is made by replacing the final four bytes.
  std::string nan = header(1);
  Put<sint32>(nan, 0);
  Put<float>(nan, 0);
  Put<float>(nan, 1);
  Put<float>(nan, std::numeric_limits<float>::quiet_NaN());
  std::string inf = nan;
  const float infinity = std::numeric_limits<float>::infinity();
  inf.replace(inf.size() - 4, 4, reinterpret_cast<const char*>(&infinity), 4);

  std::vector<std::pair<std::string, std::string>> bad = {
      {"negative count", header(-1)},
      {"a count far past the bytes", header(0x7FFFFFFF) + std::string(64, '\0')},
      {"a NaN duration", nan},
      {"an infinite duration", inf},
  };
  // Three rows make 20 + 48 = 68 bytes, so this adds 68 prefixes, the empty one included.
  for (size_t cut = 0; cut < good.size(); ++cut) bad.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));

  for (const auto& [name, bytes] : bad) {
    SCOPED_TRACE(name);
    auto e = NewEnvelope();
    // Differs from `source` in its word, values and times, so even a partly applied read would
    // change the bytes compared below.
    e->Build({7, 0, 0, 0.5f, 0, 10, 10, 100});
    const std::string before = Stream(e.get());
    EXPECT_FALSE(ReadFrom(e.get(), bytes));
    EXPECT_EQ(Stream(e.get()), before);
  }
  // An unbounded duration is a number like any other.
  auto endless = NewEnvelope();
  endless->Build({1, 0, 0, 1, 0, 300, 300, kFloatTimeInfinite});
  auto back = NewEnvelope();
  // The check for finite durations must let kFloatTimeInfinite through, or an endless envelope
  // could be written but not read back.
  EXPECT_TRUE(ReadFrom(back.get(), Stream(endless.get())));
  EXPECT_EQ(back->GetDuration(), kFloatTimeInfinite);
}

}  // namespace
