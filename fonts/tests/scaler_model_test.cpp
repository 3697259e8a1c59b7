// The scaler's fixed-point routines, scan converter and embedded strikes,
// compared against independent reference models on seeded cases: the
// fixed-point results against exact wide arithmetic, the raster against a
// plain model of its crossing, span, dropout and grey rules, and the strike
// reader against images and tables encoded here from known pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ScalerRasterSupport.h"
#include "SfntBuilder.h"
#include "fonts/scaler/ScalerFixed.h"
#include "fonts/scaler/ScalerStrikes.h"

namespace {

using i64 = long long;

// C++ division truncates toward zero, so a quotient with a remainder and mixed signs is stepped
// down by one: FloorDiv(-1, 64) is -1 where -1 / 64 is 0. Pixel numbers left of or below the
// origin depend on this. The model also writes a ceiling as -FloorDiv(-x, n).
i64 FloorDiv(i64 a, i64 b) {
  i64 q = a / b;
  if (a % b != 0 && ((a < 0) != (b < 0))) --q;
  return q;
}
// The language's own rounding, given a name so that a formula shows which of the two divisions it
// means.
i64 TruncDiv(i64 a, i64 b) { return a / b; }
// Keeps the low 32 bits and reads them as signed, so 0x80000000 becomes -2147483648. Going through
// unsigned types makes the reduction modulo 2^32 well defined for negative input too.
sint32 Wrap(i64 v) { return sint32(uint32(uint64(v))); }

// ---------------------------------------------------------------------------
// Fixed point.

// Operands drawn with a bias toward the values where rounding and overflow bite.
sint32 FixedOperand(std::mt19937& rng) {
  // Around the limits of the type, of 1.0 in 16.16 (0x10000) and of 1.0 in 26.6 (64), each with
  // its neighbours. 46340 is the largest integer whose square still fits in a signed 32-bit value:
  // 46340 squared is 2147395600, and 46341 squared is already past 2147483647.
  static const sint32 kEdges[] = {0, 1, -1, 2, -2, 0x7FFFFFFF, sint32(0x80000000), -0x7FFFFFFF, 0x10000, -0x10000,
                                  0xFFFF, -0xFFFF, 0x8000, -0x8000, 0x7FFF, 0x10001, -0x10001, 46340, -46341,
                                  0x3FFFFFFF, -0x40000000, 64, -64, 63, -63};
  // Four equally likely sources. Uniform 32-bit values alone would almost never be small, so
  // quotients and products that stay in range would hardly be tried.
  switch (rng() % 4) {
    case 0: return kEdges[rng() % (sizeof kEdges / sizeof kEdges[0])];
    case 1: return sint32(rng());
    case 2: return sint32(rng() % 0x2000000) - 0x1000000;  // up to +-256.0
    default: return sint32(rng() % 0x40000) - 0x20000;      // around +-2.0
  }
}

// FixDiv as the halving algorithm describes it, in wide arithmetic.
sint32 ModelFixDiv(sint32 a, sint32 b) {
  // The sign is taken aside and the magnitudes divided, which makes the result truncate toward
  // zero. b must not be zero.
  const bool negative = (a < 0) != (b < 0);
  // Widening before llabs lets -2147483648 have its magnitude of 2^31, which 32 signed bits could
  // not hold.
  const uint64 ma = uint64(std::llabs(i64(a))), mb0 = uint64(std::llabs(i64(b)));
  // The whole quotient is exact; the remainder supplies the 16 fraction bits. While it needs more
  // than 16 bits, remainder and divisor are halved together, which drops low bits. For 100000 /
  // 300000 they become 50000 and 150000, and 50000 * 65536 / 150000 gives 21845. The divisor
  // cannot reach zero, as it starts above the remainder and the halving stops with the remainder
  // at 32768 or more.
  uint64 q = ma / mb0, r = ma % mb0, d = mb0;
  while (r > 65535) r >>= 1, d >>= 1;
  // The whole part may go past 32 bits after the shift, as for 0x7FFFFFFF / 1. The sum is kept
  // wide and only wrapped on return, once the sign is back.
  const uint64 m = (q << 16) + r * 65536 / d;
  return Wrap(negative ? -i64(m) : i64(m));
}

// Both factors are 32 bits, so the product is exact in 64 and a single truncation happens, at the
// division.
sint32 ModelFixMul(sint32 a, sint32 b) { return Wrap(TruncDiv(i64(a) * b, 65536)); }

// One operand pair serves three routines: 16.16, 26.6, and a 2.14 factor that rounds instead of
// truncating.
TEST(ScalerModelFixedTest, ProductsMatchExactArithmeticTruncatedTowardZero) {
  std::mt19937 rng(1151);
  for (int i = 0; i < 400000; ++i) {
    const sint32 a = FixedOperand(rng), b = FixedOperand(rng);
    const i64 p = i64(a) * b;
    // The whole-magnitude product divided and truncated toward zero; results
    // beyond 32 bits are the same value wrapped.
    ASSERT_EQ(ScalerFixMul(a, b), Wrap(TruncDiv(p, 65536))) << a << " * " << b;
    ASSERT_EQ(ScalerMul26Dot6(a, b), Wrap(TruncDiv(p, 64))) << a << " * " << b;
    // The low 16 bits of b are reread as a signed 2.14 number, so the edge operands give edge
    // factors here too; 0x8000 turns into -2.0.
    const sint16 f = sint16(b);
    const i64 m = std::llabs(i64(f)), ma = std::llabs(i64(a));
    // The high and low halves of a are multiplied apart. The high half contributes a whole number,
    // as 65536 / 16384 is 4, so only the low half needs the rounding term of 8192. For a = 1.0 and
    // f = 0.5 this is 8192 * 1 * 4 = 32768. Rounding is done on the magnitude, so halves go away
    // from zero for either sign.
    const i64 f2 = m * (ma >> 16) * 4 + ((m * (ma & 0xFFFF) + 8192) >> 14);
    ASSERT_EQ(ScalerMulF2Dot14(a, f), Wrap((a < 0) != (f < 0) ? -f2 : f2)) << a << " * " << f;
  }
}

// Three checks of falling strictness: equality with the halving model for all nonzero divisors,
// equality with the exact quotient where no bits are dropped, and a bound on the error elsewhere.
// The last two do not rely on the model being right.
TEST(ScalerModelFixedTest, DivisionMatchesTheHalvingRuleAndIsExactForSmallDivisors) {
  std::mt19937 rng(1152);
  for (int i = 0; i < 400000; ++i) {
    const sint32 a = FixedOperand(rng), b = FixedOperand(rng);
    // The model divides by b and would trap here, so a zero divisor is passed to the scaler alone
    // and its answer is not compared.
    if (b == 0) {
      // Never stops the program; the value is the scaler's choice.
      (void)ScalerFixDiv(a, b);
      continue;
    }
    const sint32 got = ScalerFixDiv(a, b);
    ASSERT_EQ(got, ModelFixDiv(a, b)) << a << " / " << b;
    // With a divisor up to 1.0 no halving happens: the quotient is exact,
    // truncated toward zero, wherever it fits.
    const i64 exact = TruncDiv(i64(a) * 65536, b);
    // A remainder is smaller than its divisor, so with a divisor of at most 65536 it is at most
    // 65535 and the halving loop does not run. The range test leaves out quotients that wrap.
    if (std::llabs(i64(b)) <= 65536 && exact >= INT32_MIN && exact <= INT32_MAX) {
      ASSERT_EQ(got, exact) << a << " / " << b;
    }
    // Otherwise the halved remainder keeps it close to the exact quotient.
    if (exact > -0x7FFF0000 && exact < 0x7FFF0000) {
      // Halving stops with a remainder of at least 32768, so the dropped bits are worth about one
      // part in 32768 of the result. The constant 2 covers the truncations when the quotient is
      // small.
      ASSERT_LE(std::llabs(exact - got), 2 + std::llabs(exact) / 32768) << a << " / " << b;
    }
  }
  // Negative divisors, and the extremes.
  const struct {
    // Worked by hand: -1 / 3 is -21845.33 and truncates to -21845, where a floor would give
    // -21846. -2147483648 / 0x40000000 is -2.0, or -131072. 3 divided by the most negative value
    // is too small for 16 fraction bits and gives 0.
    sint32 a, b, expected;
  } cases[] = {{65536, -2 * 65536, -32768},   {-65536, -2 * 65536, 32768}, {-1, 3, -21845},
               {1, -3, -21845},               {sint32(0x80000000), sint32(0x80000000), 65536},
               {0x7FFFFFFF, -0x7FFFFFFF, -65536}, {sint32(0x80000000), 0x40000000, -131072},
               {3, sint32(0x80000000), 0}};
  for (const auto& c : cases) EXPECT_EQ(ScalerFixDiv(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(ScalerModelFixedTest, SineFollowsItsPolynomialAtEveryAngle) {
  // The angle is in degrees as 16.16 and the result is a sine as 16.16. Expected values come from
  // the same integer polynomial rather than from a library sine, so each bit of rounding is
  // compared.
  auto model = [](i64 angle) -> i64 {
    if (angle > 90 * 65536) return 65536;
    // The value for negative angles equals what the polynomial gives at angle 0: x is -32768, and
    // the terms 46343 - 36396 - 14284 + 3742 + 711 - 114 add up to 2.
    if (angle < 0) return 2;
    // Dividing by 90 maps the quadrant to 0..65536, and subtracting 32768 centres it on 45
    // degrees, where x is 0 and the result is the constant 46343. b and c are the square and cube
    // of x with 15 fraction bits.
    const i64 x = angle / 90 - 32768, b = (x * x) >> 15, c = (x * b) >> 15;
    const i64 r = 46343 + ((x * 18198) >> 14) + ((b * -14284) >> 15) + ((c * -3742) >> 15) +
                  ((((b * b) >> 15) * 711) >> 15) + ((((b * c) >> 15) * 114) >> 15);
    // At 90 degrees the terms add up to 65538, just above 1.0, so the cap is needed at the top of
    // the range as well as past it.
    return std::min<i64>(r, 65536);
  };
  // Runs through all the 16.16 angles of the quadrant, with three steps beyond each end to cross
  // both clamps.
  for (sint32 angle = -3; angle <= 90 * 65536 + 3; ++angle)
    ASSERT_EQ(ScalerSinDegrees(angle), model(angle)) << angle;
  for (sint32 angle : {INT32_MIN, INT32_MAX, -65536, 91 * 65536}) EXPECT_EQ(ScalerSinDegrees(angle), model(angle));
}

TEST(ScalerModelFixedTest, HypotenuseFollowsItsThreeRoundsAndTheTrueLength) {
  std::mt19937 rng(1153);
  auto model = [](sint32 x0, sint32 y0) -> sint32 {
    const i64 x = std::llabs(i64(x0)), y = std::llabs(i64(y0));
    if (x == 0) return sint32(y);
    if (y == 0) return sint32(x);
    // The first estimate is the longer side plus half the shorter. Each round then averages r with
    // x * (x / r) + y * (y / r), which is Newton's step for the square root. For 300 and 400 the
    // estimates are 550, 502, 500 and 499: the truncated products can leave the result slightly
    // short, so the number of rounds and the added 1 must match the scaler's.
    i64 r = x > y ? x + y / 2 : y + x / 2;
    for (int i = 0; i < 3; ++i)
      r = (r + ModelFixMul(sint32(x), ModelFixDiv(sint32(x), sint32(r))) +
           ModelFixMul(sint32(y), ModelFixDiv(sint32(y), sint32(r))) + 1) >>
          1;
    return sint32(r);
  };
  for (int i = 0; i < 200000; ++i) {
    // Lengths that fit: each component below 2^30 in magnitude.
    const int bits = 1 + int(rng() % 30);
    // Drawing the bit count first spreads the lengths over all magnitudes; a plain draw below 2^30
    // would give mostly very long sides.
    const sint32 x = sint32(rng() % (1u << bits)) * (rng() & 1 ? -1 : 1);
    const sint32 y = sint32(rng() % (1u << (1 + rng() % 30))) * (rng() & 1 ? -1 : 1);
    const sint32 got = ScalerHypot(x, y);
    ASSERT_EQ(got, model(x, y)) << x << ", " << y;
    const double exact = std::sqrt(double(x) * x + double(y) * y);
    // Checked against floating point as well, so that an error shared by scaler and model would
    // show. The margin grows with the sides because each quotient has 16 fraction bits, and what
    // is cut off there is multiplied by x or y.
    ASSERT_NEAR(got, exact, 4 + (std::fabs(double(x)) + std::fabs(double(y))) / 16384) << x << ", " << y;
  }
}

// ---------------------------------------------------------------------------
// Scan conversion: a reference model.

struct cModelPoint {
  // Coordinates are 26.6, 64 units to a pixel, held in 64 bits so that the sums and products of
  // the curve formulas need no care about overflow.
  i64 x, y;
};

// What the line and curve routines share: the settings that steer them and the crossings they
// collect. ModelFillOutline sets the fields before tracing the first contour and reads the lists
// after the last one.
struct cModelRaster {
  // columns asks for crossings with pixel columns besides those with rows. large allows the less
  // exact 16.16 interpolation in ModelAxis.
  bool grey = false, dropRows = false, dropCols = false, columns = false, large = false;
  i64 flatness = 2;
  // Row or column n has its centre at n * 64 + 32. The maps keep the lines in order, so the first
  // and last keys give the outline's extent.
  std::map<i64, std::vector<i64>> rows, cols;  // line -> stored values (position * 2 + direction)
};

// Rounds halves upward on both sides of zero: the middle of 0 and 1 is 1, and the middle of -1 and
// 0 is 0. Truncation would make the result depend on which side of the origin the points lie.
i64 ModelMid(i64 a, i64 b) { return FloorDiv(a + b + 1, 2); }

// Records where one segment crosses the centre lines of one axis. a is the coordinate measured
// across the lines and b the one stored, so the same code serves rows (a is y) and columns (a is
// x).
void ModelAxis(cModelRaster& m, std::map<i64, std::vector<i64>>& lists, i64 a1, i64 b1, i64 a2, i64 b2) {
  // An end lying exactly on a centre is moved one unit down. The neighbouring segment sees the
  // same moved point, so a vertex on a centre line is not counted twice by a contour passing
  // through it. The mask works for negative values too: -32 & 63 is 32.
  if ((a1 & 63) == 32) --a1;
  if ((a2 & 63) == 32) --a2;
  // A segment parallel to the lines crosses none, and leaving here also keeps da from being zero
  // in the divisions below.
  if (a1 == a2) return;
  const i64 lo = std::min(a1, a2), hi = std::max(a1, a2);
  const i64 direction = a2 > a1 ? 1 : 0;
  const i64 da = a2 - a1, db = b2 - b1;
  for (i64 line = -FloorDiv(-(lo - 32), 64); line * 64 + 32 <= hi; ++line) {
    const i64 centre = line * 64 + 32;
    i64 b;
    // For a large outline, a segment reaching 46340 on either axis is interpolated through a 16.16
    // ratio, since the product of two such deltas no longer fits in 32 bits. The ratio rounds
    // differently from the exact division below, so both the condition and the route affect the
    // expected pixels.
    if (m.large && (std::llabs(db) >= 46340 || std::llabs(da) >= 46340))
      b = b1 + ModelFixMul(sint32(db), ModelFixDiv(sint32(centre - a1), sint32(da)));
    else
      b = b1 + TruncDiv((centre - a1) * db, da);
    // Sorting these values orders crossings by position, with the direction in the low bit (1 for
    // rising). A floor division by 2 recovers the position even below zero: -3 with direction 1 is
    // stored as -5, and the floor of -2.5 is -3.
    lists[line].push_back(b * 2 + direction);
  }
}

// The coordinates swap roles for the column pass, which is skipped when neither column dropout nor
// grey needs it.
void ModelLine(cModelRaster& m, cModelPoint p, cModelPoint q) {
  ModelAxis(m, m.rows, p.y, p.x, q.y, q.x);
  if (m.columns) ModelAxis(m, m.cols, p.x, p.y, q.x, q.y);
}

// Splitting a curve in half divides its distance from the chord by four, hence the shift by two. A
// deviation of 100 with flatness 2 goes 100, 25, 6, 1: three halvings, so eight line segments.
int ModelHalvings(i64 deviation, i64 flatness) {
  int n = 0;
  while (deviation > flatness) deviation >>= 2, ++n;
  return n;
}

// Splits to a depth fixed beforehand instead of testing the flatness of each piece, and draws the
// chord at the bottom. Both halves use the same rounded mid, so the pieces join without a gap.
void ModelQuadSplit(cModelRaster& m, cModelPoint a, cModelPoint b, cModelPoint c, int n) {
  if (n == 0) return ModelLine(m, a, c);
  const cModelPoint q0{ModelMid(a.x, b.x), ModelMid(a.y, b.y)}, q1{ModelMid(b.x, c.x), ModelMid(b.y, c.y)};
  // The point on the curve comes from the three original points with one rounding. Taking the
  // middle of q0 and q1 would round twice: for 0, 0, 1 the midpoints are 0 and 1 and their middle
  // is 1, while this gives 0.
  const cModelPoint mid{FloorDiv(a.x + 2 * b.x + c.x + 2, 4), FloorDiv(a.y + 2 * b.y + c.y + 2, 4)};
  ModelQuadSplit(m, a, q0, mid, n - 1);
  ModelQuadSplit(m, mid, q1, c, n - 1);
}

void ModelQuad(cModelRaster& m, cModelPoint a, cModelPoint b, cModelPoint c) {
  // The curve passes its middle at (a + 2b + c) / 4 and the chord at (a + c) / 2; the difference
  // is (a + c - 2b) / 4. The worse of the two axes decides.
  const i64 dev = std::max(std::llabs(a.x + c.x - 2 * b.x) / 4, std::llabs(a.y + c.y - 2 * b.y) / 4);
  ModelQuadSplit(m, a, b, c, ModelHalvings(dev, m.flatness));
}

// At its middle a cubic lies at (a + 3b + 3c + d) / 8, which is 3 * (b + c - a - d) / 8 away from
// the middle of the chord. The 4 rounds that to the nearest unit.
i64 ModelCubicDeviation(cModelPoint a, cModelPoint b, cModelPoint c, cModelPoint d) {
  return std::max((std::llabs(b.x + c.x - a.x - d.x) * 3 + 4) / 8, (std::llabs(b.y + c.y - a.y - d.y) * 3 + 4) / 8);
}

// The two control polygons after a split; the last point of first is the first point of second.
struct cCubicHalves {
  cModelPoint first[4], second[4];
};
cCubicHalves ModelCubicHalves(cModelPoint a, cModelPoint b, cModelPoint c, cModelPoint d) {
  const cModelPoint q0{ModelMid(a.x, b.x), ModelMid(a.y, b.y)}, q1{ModelMid(b.x, c.x), ModelMid(b.y, c.y)},
      q2{ModelMid(c.x, d.x), ModelMid(c.y, d.y)};
  const cModelPoint r0{ModelMid(q0.x, q1.x), ModelMid(q0.y, q1.y)}, r1{ModelMid(q1.x, q2.x), ModelMid(q1.y, q2.y)};
  // As for quadratics, the shared point is rounded once from the original points, not from r0 and
  // r1.
  const cModelPoint mid{FloorDiv(a.x + 3 * b.x + 3 * c.x + d.x + 4, 8), FloorDiv(a.y + 3 * b.y + 3 * c.y + d.y + 4, 8)};
  return {{a, q0, r0, mid}, {mid, r1, q2, d}};
}

void ModelCubicSplit(cModelRaster& m, const cModelPoint* p, int n) {
  if (n == 0) return ModelLine(m, p[0], p[3]);
  const cCubicHalves h = ModelCubicHalves(p[0], p[1], p[2], p[3]);
  ModelCubicSplit(m, h.first, n - 1);
  ModelCubicSplit(m, h.second, n - 1);
}

// A cubic is cut once before its depth is chosen, because an S-shaped one can have its middle on
// the chord: with 0, 100, -100, 0 the deviation is 0 although both halves bend. Each half gets its
// own depth, based on no less than a quarter of the whole curve's deviation.
void ModelCubic(cModelRaster& m, cModelPoint a, cModelPoint b, cModelPoint c, cModelPoint d) {
  const i64 whole = ModelCubicDeviation(a, b, c, d);
  const cCubicHalves h = ModelCubicHalves(a, b, c, d);
  for (const cModelPoint* half : {h.first, h.second}) {
    const i64 dev = std::max(ModelCubicDeviation(half[0], half[1], half[2], half[3]), whole / 4);
    ModelCubicSplit(m, half, ModelHalvings(dev, m.flatness));
  }
}

// Bounds are whole pixels with right and top exclusive, and bits holds the top row first. An
// outline that crosses no centre line keeps these defaults: empty, with zero bounds.
struct cModelResult {
  bool empty = true;
  i64 left = 0, right = 0, bottom = 0, top = 0, stride = 0;
  bool droppedRows = false, droppedColumns = false;
  std::vector<uint8> bits;
};

// The choices for one fill, given alike to the model and to the scaler. curveKind is 2 for
// quadratic and 3 for cubic contours.
struct cModelFill {
  bool grey = false, dropRows = false, dropCols = false, expand = false, widenLeft = false, table = false;
  uint8 curveKind = 2;
  sint32 minimumFlatness = 0;
};

// Multiplying by an odd number modulo 256, adding and XORing maps the 256 inputs to 256 different
// outputs, so a wrong grey level cannot look up the right byte by chance.
uint8 GreyTableEntry(int v) { return uint8((v * 7 + 3) ^ 0x5A); }

// Pairs the crossings by the nonzero winding rule. A span opens at the first crossing and closes
// where the running sum returns to zero: rising at 10 and 20, then falling at 30 and 40, gives the
// single span 10 to 40. Overlaps in the same direction therefore merge instead of leaving a hole.
std::vector<std::pair<i64, i64>> ModelSpans(std::vector<i64> values) {
  std::sort(values.begin(), values.end());
  std::vector<std::pair<i64, i64>> spans;
  size_t i = 0;
  while (i < values.size()) {
    int winding = 0;
    size_t j = i;
    for (; j < values.size(); ++j) {
      winding += (values[j] & 1) ? 1 : -1;
      if (winding == 0) break;
    }
    // A run whose winding does not return to zero has no closing end and gives no span.
    if (j == values.size()) break;
    spans.push_back({FloorDiv(values[i], 2), FloorDiv(values[j], 2)});
    i = j + 1;
  }
  return spans;
}

// Traces the contours into crossing lists, takes the bounds from those lists, then fills either a
// bilevel or a grey bitmap. Bounds come from crossings and not from the points, so parts of the
// outline that reach no centre line do not enlarge the bitmap.
cModelResult ModelFillOutline(const cTestOutline& o, const cModelFill& f) {
  cModelRaster m;
  m.grey = f.grey;
  m.columns = f.dropCols || f.grey;
  // The tolerance is at least 2 units for bilevel and 4 for grey, may be raised by the caller, and
  // stops at 16: a request of 23 gives 16.
  m.flatness = std::min<i64>(std::max<i64>(f.grey ? 4 : 2, f.minimumFlatness), 16);
  if (!o.x.empty()) {
    const i64 xMin = *std::min_element(o.x.begin(), o.x.end()), xMax = *std::max_element(o.x.begin(), o.x.end());
    const i64 yMin = *std::min_element(o.y.begin(), o.y.end()), yMax = *std::max_element(o.y.begin(), o.y.end());
    // Judged from all the points, control points included, for the outline as a whole, so a short
    // contour is also traced under the large setting when another one is long.
    m.large = xMax - xMin > 46339 || yMax - yMin > 46339;
  }
  for (size_t c = 0; c < o.starts.size(); ++c) {
    const i64 first = o.starts[c], last = o.ends[c], n = last - first + 1;
    auto pt = [&](i64 i) { return cModelPoint{o.x[size_t(i)], o.y[size_t(i)]}; };
    if (f.curveKind == 2) {
      // Start on the first on-curve of (first, last), else their midpoint.
      cModelPoint start;
      std::vector<i64> order;
      // An on-curve point used as the start is left out of order, as the closing step after the
      // loop returns to it.
      if (o.on[size_t(first)]) {
        start = pt(first);
        for (i64 i = first + 1; i <= last; ++i) order.push_back(i);
      } else if (o.on[size_t(last)]) {
        start = pt(last);
        for (i64 i = first; i < last; ++i) order.push_back(i);
      } else {
        start = {ModelMid(o.x[size_t(last)], o.x[size_t(first)]), ModelMid(o.y[size_t(last)], o.y[size_t(first)])};
        for (i64 i = first; i <= last; ++i) order.push_back(i);
      }
      cModelPoint cur = start, ctrl{0, 0};
      bool hasCtrl = false;
      for (i64 i : order) {
        const cModelPoint p = pt(i);
        if (o.on[size_t(i)]) {
          if (hasCtrl) ModelQuad(m, cur, ctrl, p);
          else ModelLine(m, cur, p);
          cur = p, hasCtrl = false;
        } else {
          // Two control points in a row imply an on-curve point halfway between them, the usual
          // TrueType convention. The first curve ends there and the next one starts there.
          if (hasCtrl) {
            const cModelPoint mid{ModelMid(ctrl.x, p.x), ModelMid(ctrl.y, p.y)};
            ModelQuad(m, cur, ctrl, mid);
            cur = mid;
          }
          ctrl = p, hasCtrl = true;
        }
      }
      // Closes the contour: a control point still pending makes the last piece a curve, otherwise
      // it is a line, which has no length and adds nothing if the contour is already back at its
      // start.
      if (hasCtrl) ModelQuad(m, cur, ctrl, start);
      else ModelLine(m, cur, start);
    } else {
      // Cubic contours here are always made of whole segments from an on-curve start.
      i64 s = first;
      while (!o.on[size_t(s)]) ++s;
      // Indices wrap round the contour, so at(n) is the start again. That is how a last curve,
      // whose end point is not listed, closes: for on, off, off the single curve uses at(1), at(2)
      // and at(3), which is at(0). The contour must hold at least one on-curve point for the
      // search above to stop.
      auto at = [&](i64 k) { return pt(first + (s - first + k) % n); };
      cModelPoint cur = at(0);
      for (i64 k = 1; k <= n;) {
        if (o.on[size_t(first + (s - first + k) % n)]) {
          ModelLine(m, cur, at(k));
          cur = at(k), k += 1;
        } else {
          ModelCubic(m, cur, at(k), at(k + 1), at(k + 2));
          cur = at(k + 2), k += 3;
        }
      }
    }
  }
  for (auto* lists : {&m.rows, &m.cols})
    for (auto it = lists->begin(); it != lists->end();) it = it->second.empty() ? lists->erase(it) : std::next(it);

  cModelResult r;
  // Bounds in 26.6.
  i64 left = 0, right = 0, bottom = 0, top = 0;
  bool any = false;
  if (!m.rows.empty()) {
    any = true;
    // Rows bound the glyph vertically by the centres of the first and last crossed line, and
    // horizontally by the outermost crossings found on any row.
    bottom = m.rows.begin()->first * 64 + 32;
    top = m.rows.rbegin()->first * 64 + 32;
    left = INT64_MAX, right = INT64_MIN;
    for (auto& [line, v] : m.rows) {
      std::sort(v.begin(), v.end());
      left = std::min(left, FloorDiv(v.front(), 2));
      right = std::max(right, FloorDiv(v.back(), 2));
    }
  }
  // Column crossings can widen the box on all four sides, and they supply it alone when a shape
  // crosses a column centre but no row centre, such as a thin horizontal bar between two rows.
  if (m.columns && !m.cols.empty()) {
    const i64 cl = m.cols.begin()->first * 64 + 32, ch = m.cols.rbegin()->first * 64 + 32;
    i64 cb = INT64_MAX, ct = INT64_MIN;
    for (auto& [line, v] : m.cols) {
      std::sort(v.begin(), v.end());
      cb = std::min(cb, FloorDiv(v.front(), 2));
      ct = std::max(ct, FloorDiv(v.back(), 2));
    }
    if (!any) left = cl, right = ch, bottom = cb, top = ct;
    else left = std::min(left, cl), right = std::max(right, ch), bottom = std::min(bottom, cb), top = std::max(top, ct);
    any = true;
  }
  if (!any) return r;
  r.empty = false;
  if (f.widenLeft) left -= 64;
  // Adding 64 before the floor makes right and top exclusive while still including the pixel that
  // holds the last position. A right edge exactly at 0 gives R = 1, so a square from -128 to 0 is
  // three pixels wide, with the last one blank.
  const i64 L = FloorDiv(left, 64), R = FloorDiv(right + 64, 64), B = FloorDiv(bottom, 64), T = FloorDiv(top + 64, 64);
  const i64 W = R - L, H = T - B;
  r.left = L, r.right = R, r.bottom = B, r.top = T;
  r.stride = f.grey ? W : (W + 7) / 8;
  std::vector<int> cell(size_t(W * H), 0);  // row-major, top row first
  // Gives no cell for positions outside the bitmap, so spans and dropout pixels are clipped here.
  // Rows are flipped, as py grows upward while storage starts at the top.
  auto at = [&](i64 px, i64 py) -> int* {
    if (px < L || px >= R || py < B || py >= T) return nullptr;
    return &cell[size_t((T - 1 - py) * W + (px - L))];
  };

  if (!f.grey) {
    for (const auto& [row, v] : m.rows)
      for (const auto& [l, rr] : ModelSpans(v))
        for (i64 px = -FloorDiv(-(l - 32), 64); px * 64 + 32 <= rr; ++px)  // centres inside, ends included
          if (int* c = at(px, row)) *c = 1;
    // Restores thin features that passed between pixel centres. A span narrower than a pixel sets
    // one pixel, unless one of the two nearest its middle is already on. The result tells whether
    // a pixel was set.
    auto dropout = [&](std::map<i64, std::vector<i64>>& lists, bool acrossRows, i64 lowBound, i64 highBound) {
      bool added = false;
      if (lists.empty()) return added;
      const i64 firstLine = lists.begin()->first, lastLine = lists.rbegin()->first;
      for (const auto& [line, v] : lists) {
        // The outermost lines get no dropout pixels, so the ends of a thin stem stay blank: a stem
        // crossing five rows is restored in the middle three.
        if (line <= firstLine || line >= lastLine) continue;
        for (const auto& [l, rr] : ModelSpans(v)) {
          if (rr - l >= 64) continue;
          // mm is twice the span's middle. p is the last pixel whose centre lies at or before that
          // middle, and p + 1 is the next one, so these are the two centres the span fell between.
          const i64 mm = l + rr, p = FloorDiv(mm - 64, 128);
          auto pixel = [&](i64 k) { return acrossRows ? at(k, line) : at(line, k); };
          if ((pixel(p) && *pixel(p)) || (pixel(p + 1) && *pixel(p + 1))) continue;
          // Bias toward the glyph's centre: left when the span lies right of it.
          const i64 k = lowBound + highBound < 2 * l ? FloorDiv(mm - 2, 128) : FloorDiv(mm + 1, 128);
          if (int* c = pixel(k)) *c = 1, added = true;
        }
      }
      return added;
    };
    // The order matters: both passes share the cells, so a pixel restored along a row can make the
    // column pass skip a span beside it.
    if (f.dropRows) r.droppedRows = dropout(m.rows, true, left, right);
    if (f.dropCols) r.droppedColumns = dropout(m.cols, false, bottom, top);
    r.bits.assign(size_t(r.stride * H), 0);
    // Eight pixels to a byte with the leftmost in the highest bit; unused bits at the end of a row
    // stay zero.
    for (i64 y = 0; y < H; ++y)
      for (i64 x = 0; x < W; ++x)
        if (cell[size_t(y * W + x)]) r.bits[size_t(y * r.stride + x / 8)] |= uint8(0x80 >> (x % 8));
    return r;
  }

  // Grey: row coverage, then the column combination.
  auto lineCoverage = [](i64 l, i64 rr, i64 origin, i64 n, std::vector<int>& line, std::vector<bool>* touched) {
    // Coverage of one pixel runs from 0 to 126, two for each unit of its width up to 63. A span
    // from 16 to 144 gives 126 - 32 = 94 in pixel 0, 126 in pixel 1 and 2 * 16 = 32 in pixel 2.
    const i64 pl = FloorDiv(l, 64) - origin, pr = FloorDiv(rr, 64) - origin;
    auto in = [&](i64 p) { return p >= 0 && p < n; };
    auto mark = [&](i64 p) {
      if (touched) (*touched)[size_t(p)] = true;
    };
    if (pl == pr) {
      // Several short spans inside one pixel add up, but no further than full coverage.
      if (in(pl)) line[size_t(pl)] = std::min(126, line[size_t(pl)] + int(2 * (rr - l))), mark(pl);
      return;
    }
    if (in(pl)) line[size_t(pl)] = std::min(126, line[size_t(pl)] + int(126 - 2 * (l - FloorDiv(l, 64) * 64))), mark(pl);
    for (i64 p = pl + 1; p < pr; ++p)
      if (in(p)) line[size_t(p)] = 126;
    // The last pixel is overwritten, not added to, so what an earlier span on this line left there
    // is lost. Only the pixels holding a span's end are marked as touched; the full ones between
    // them are not.
    if (in(pr)) line[size_t(pr)] = int(2 * (rr - FloorDiv(rr, 64) * 64)), mark(pr);
  };
  for (const auto& [row, v] : m.rows) {
    if (row < B || row >= T) continue;
    std::vector<int> line(size_t(W), 0);
    for (i64 x = 0; x < W; ++x) line[size_t(x)] = cell[size_t((T - 1 - row) * W + x)];
    for (const auto& [l, rr] : ModelSpans(v)) lineCoverage(l, rr, L, W, line, nullptr);
    for (i64 x = 0; x < W; ++x) cell[size_t((T - 1 - row) * W + x)] = line[size_t(x)];
  }
  // The same measure is taken along the columns, and merged only into pixels where a vertical span
  // begins or ends. In the others the row coverage stands.
  for (const auto& [col, v] : m.cols) {
    if (col < L || col >= R) continue;
    std::vector<int> vertical(size_t(H), 0);
    std::vector<bool> touched(size_t(H), false);
    for (const auto& [l, rr] : ModelSpans(v)) lineCoverage(l, rr, B, H, vertical, &touched);
    for (i64 y = 0; y < H; ++y) {
      if (!touched[size_t(y)]) continue;
      int& c = *at(col, B + y);
      const int a = c, b = vertical[size_t(y)];
      // The weight is highest, 3970, at half coverage and falls to 1 at 0 and at 126, since 63
      // squared is 3969. It stays above zero, so the division below is defined. With a = 0 and b =
      // 63 the result is 63 * 3970 / 3971, or 62: the partial estimate wins over the empty one.
      const int wa = 3970 - (63 - a) * (63 - a), wb = 3970 - (63 - b) * (63 - b);
      c = (a * wa + b * wb) / (wa + wb);
    }
  }
  r.bits.resize(cell.size());
  for (size_t i = 0; i < cell.size(); ++i) {
    const int c = cell[i];
    // Expansion stretches 0..126 to a full byte: 126 gives 252 + 3 = 255, and 63 gives 127. It
    // takes precedence over the table.
    r.bits[i] = f.expand ? uint8(2 * c + c / 32) : f.table ? GreyTableEntry(c) : uint8(c);
  }
  return r;
}

// Runs the scaler on the same outline and copies its answer into the model's form. The bitmap must
// be copied before the raster is deleted, and a null bitmap stands for an empty result.
cModelResult RealFillOutline(cScalerMemory* memory, const cTestOutline& o, const cModelFill& f) {
  static uint8 table[256];
  for (int i = 0; i < 256; ++i) table[i] = GreyTableEntry(i);
  cScalerRaster* raster =
      ScalerNewRaster(memory, sint32(o.starts.size()), o.starts.data(), o.ends.data(), o.x.data(), o.y.data(),
                      o.on.data(), f.grey, f.curveKind, f.dropRows, f.dropCols, false, false, f.minimumFlatness);
  ScalerRasterFill(raster, false, nullptr, nullptr, f.expand, f.table ? table : nullptr, f.widenLeft);
  cModelResult r;
  r.empty = raster->bitmap == nullptr;
  r.left = raster->left, r.right = raster->right, r.bottom = raster->bottom, r.top = raster->top;
  r.stride = raster->stride;
  r.droppedRows = raster->droppedRows, r.droppedColumns = raster->droppedColumns;
  if (raster->bitmap) r.bits.assign(raster->bitmap, raster->bitmap + size_t(r.stride * (r.top - r.bottom)));
  ScalerDeleteRaster(raster);
  return r;
}

// Writes the whole case into the failure message so that it can be rebuilt by hand; a tilde marks
// an off-curve point.
std::string Describe(const cTestOutline& o, const cModelFill& f) {
  std::string s = "kind " + std::to_string(f.curveKind) + (f.grey ? " grey" : "") + (f.dropRows ? " dropRows" : "") +
                  (f.dropCols ? " dropCols" : "") + (f.widenLeft ? " widen" : "") + ":";
  for (size_t c = 0; c < o.starts.size(); ++c) {
    s += " [";
    for (sint32 i = o.starts[c]; i <= o.ends[c]; ++i)
      s += "(" + std::to_string(o.x[size_t(i)]) + "," + std::to_string(o.y[size_t(i)]) + (o.on[size_t(i)] ? "" : "~") + ")";
    s += "]";
  }
  return s;
}

// Outline families.
enum eShape { kRandom, kTiny, kGridRects, kStar, kHuge, kDegenerate, kShapeCount };

// Control points are added in pairs, as ModelFillOutline steps over whole cubic segments and would
// misread a single one.
void AddCubicContour(std::mt19937& rng, cTestOutline& o, i64 base, i64 spanX, i64 spanY) {
  std::vector<cTestPoint> pts;
  auto point = [&](bool on) {
    const sint32 x = sint32(base + i64(rng() % uint32(spanX)));
    return cTestPoint{x, sint32(base + i64(rng() % uint32(spanY))), on};
  };
  pts.push_back(point(true));
  const int segments = 2 + int(rng() % 4);
  for (int s = 0; s < segments; ++s) {
    if (rng() % 3 == 0) {
      pts.push_back(point(true));
    } else {
      pts.push_back(point(false));
      pts.push_back(point(false));
      if (s + 1 < segments) pts.push_back(point(true));  // the last curve ends at the start
    }
  }
  o.AddContour(pts);
}

cTestOutline MakeShape(std::mt19937& rng, eShape shape, bool cubic) {
  cTestOutline o;
  // From -2000 to 1999 units, about 31 pixels to either side of the origin, so floor and
  // truncation errors both have a chance to show.
  const i64 base = i64(rng() % 4000) - 2000;  // often left of or below the origin
  switch (shape) {
    case kRandom:
    case kHuge: {
      // Huge outlines are long in one axis and short in the other, to keep their bitmaps small.
      const i64 span = shape == kHuge ? 46340 + i64(rng() % 60000) : 64 + i64(rng() % 600);
      const bool wide = rng() % 2;
      const i64 spanX = shape == kHuge && !wide ? 64 + i64(rng() % 600) : span;
      const i64 spanY = shape == kHuge && wide ? 64 + i64(rng() % 600) : span;
      // Huge shapes are placed up to 2^28 units from the origin, which leaves room for twice the
      // position in 32 bits.
      const i64 offset = shape == kHuge ? (i64(rng() % 0x20000000) - 0x10000000) : base;
      const int contours = 1 + int(rng() % 3);
      for (int c = 0; c < contours; ++c) {
        if (cubic) {
          AddCubicContour(rng, o, offset, spanX, spanY);
          continue;
        }
        std::vector<cTestPoint> pts;
        const int n = 3 + int(rng() % 8);
        for (int i = 0; i < n; ++i)
          pts.push_back({sint32(offset + i64(rng() % uint32(spanX))), sint32(offset + i64(rng() % uint32(spanY))),
                         rng() % 3 != 0});
        o.AddContour(pts);
      }
      if (shape == kHuge && rng() % 2) {
        // A long thin sliver: huge deltas in one axis, a few pixels in the other.
        const sint32 x0 = sint32(offset), y0 = sint32(offset);
        if (wide) o.AddContour({{x0, y0}, {x0 + sint32(span), y0 + 90}, {x0 + sint32(span), y0 + 300}, {x0 + 20, y0 + 200}});
        else o.AddContour({{x0, y0}, {x0 + 90, y0 + sint32(span)}, {x0 + 300, y0 + sint32(span)}, {x0 + 200, y0 + 20}});
      }
      break;
    }
    case kTiny: {
      const int contours = 1 + int(rng() % 3);
      for (int c = 0; c < contours; ++c) {
        // Each contour is smaller than one pixel and they are scattered over about four, so many
        // fall between centres. These cases exercise empty results and dropout.
        const i64 x0 = base + i64(rng() % 256), y0 = base + i64(rng() % 256);
        if (cubic) {
          AddCubicContour(rng, o, x0, 1 + i64(rng() % 63), 1 + i64(rng() % 63));
          continue;
        }
        std::vector<cTestPoint> pts;
        const int n = 3 + int(rng() % 4);
        for (int i = 0; i < n; ++i)
          pts.push_back({sint32(x0 + i64(rng() % 40)), sint32(y0 + i64(rng() % 40)), rng() % 4 != 0});
        o.AddContour(pts);
      }
      break;
    }
    case kGridRects: {
      // Edges on pixel boundaries and centres (multiples of 32), both orientations.
      const int contours = 1 + int(rng() % 4);
      for (int c = 0; c < contours; ++c) {
        // Multiples of 32 are in turn pixel boundaries and pixel centres, which is where the rules
        // for ends on a centre decide the outcome.
        const sint32 x0 = sint32(base / 32 * 32 + 32 * i64(rng() % 12)), y0 = sint32(base / 32 * 32 + 32 * i64(rng() % 12));
        // One rectangle in four may have its right edge a single unit off the grid, to tell an
        // inclusive comparison from an exclusive one. The width or height can also be zero.
        const sint32 x1 = x0 + 32 * sint32(rng() % 8) + (rng() % 4 == 0 ? sint32(rng() % 3) - 1 : 0);
        const sint32 y1 = y0 + 32 * sint32(rng() % 8);
        if (rng() % 2) o.AddContour({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
        else o.AddContour({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
      }
      break;
    }
    case kStar: {
      // Self-intersecting stars and bow ties.
      const int points = 5 + 2 * int(rng() % 3), step = 2 + int(rng() % 2);
      const double radius = 40 + rng() % 400, cx = double(base), cy = double(base) / 2;
      std::vector<cTestPoint> pts;
      for (int i = 0; i < points; ++i) {
        const double a = 2 * M_PI * ((i * step) % points) / points;
        pts.push_back({sint32(std::lround(cx + radius * std::cos(a))), sint32(std::lround(cy + radius * std::sin(a))),
                       rng() % 5 != 0});
      }
      o.AddContour(pts);
      const sint32 x = sint32(base), y = sint32(base) + 100, w = 20 + sint32(rng() % 200);
      // The two lobes of a bow tie run in opposite directions, so both signs of the winding number
      // must count as inside.
      o.AddContour({{x, y}, {x + w, y + w}, {x + w, y}, {x, y + w}});
      break;
    }
    default: {
      // One point, a contour folded onto a line, all points equal.
      const sint32 x = sint32(base), y = sint32(base) + 7;
      o.AddContour({{x, y}});
      o.AddContour({{x, y}, {x + 300, y}, {x + 100, y}});
      o.AddContour({{x + 5, y + 500}, {x + 5, y + 500}, {x + 5, y + 500}});
      if (rng() % 2) o.AddContour({{x, y}, {x, y + 400}, {x, y + 100}});
      break;
    }
  }
  return o;
}

class ScalerModelRasterTest : public ::testing::Test {
 protected:
  void SetUp() override { memory = ScalerNewMemory(nullptr); }
  // A raster that a test did not delete would still be counted here. The count has to be read
  // before the context itself is deleted.
  void TearDown() override {
    ScalerFreeScratch(memory);
    EXPECT_EQ(memory->liveCount, 0u);
    ScalerDeleteMemory(memory);
  }
  cScalerMemory* memory = nullptr;
};

// Sizes are compared before the bytes so that the loop cannot run past the shorter vector. An
// ASSERT here leaves only this helper, which is why the looping callers test HasFatalFailure
// afterwards.
void ExpectSame(const cModelResult& got, const cModelResult& want, const std::string& what) {
  ASSERT_EQ(got.empty, want.empty) << what;
  ASSERT_EQ(got.left, want.left) << what;
  ASSERT_EQ(got.right, want.right) << what;
  ASSERT_EQ(got.bottom, want.bottom) << what;
  ASSERT_EQ(got.top, want.top) << what;
  ASSERT_EQ(got.stride, want.stride) << what;
  ASSERT_EQ(got.droppedRows, want.droppedRows) << what;
  ASSERT_EQ(got.droppedColumns, want.droppedColumns) << what;
  ASSERT_EQ(got.bits.size(), want.bits.size()) << what;
  for (size_t i = 0; i < got.bits.size(); ++i)
    ASSERT_EQ(int(got.bits[i]), int(want.bits[i])) << "byte " << i << " of " << got.bits.size() << ": " << what;
}

TEST_F(ScalerModelRasterTest, SeededOutlinesMatchTheModelPixelForPixel) {
  std::mt19937 rng(1131);
  for (int i = 0; i < 6000; ++i) {
    // The shapes take turns, so each of the six families gets 1000 of the 6000 cases.
    const eShape shape = eShape(i % kShapeCount);
    const bool cubic = shape != kGridRects && shape != kStar && shape != kDegenerate && rng() % 3 == 0;
    const cTestOutline o = MakeShape(rng, shape, cubic);
    cModelFill f;
    f.curveKind = cubic ? 3 : 2;
    f.grey = rng() % 3 == 0;
    // Dropout is requested for bilevel fills only, and below the table only for grey ones without
    // expansion, matching the combinations the model describes.
    f.dropRows = !f.grey && rng() % 2;
    f.dropCols = !f.grey && rng() % 2;
    f.widenLeft = rng() % 4 == 0;
    f.expand = f.grey && rng() % 2;
    f.table = f.grey && !f.expand && rng() % 2;
    // Values run up to 23, so both the lower limit of the flatness and its cap of 16 are reached.
    f.minimumFlatness = rng() % 4 == 0 ? sint32(rng() % 24) : 0;
    const std::string what = "case " + std::to_string(i) + " " + Describe(o, f);
    sint32 error = 0;
    cModelResult got;
    // The error code comes back through the variable, so a case that the scaler refuses is
    // reported with its outline instead of ending the run.
    ScalerEntryVoid(memory, &error, [&] { got = RealFillOutline(memory, o, f); });
    ASSERT_EQ(error, 0) << what;
    const cModelResult want = ModelFillOutline(o, f);
    ExpectSame(got, want, what);
    if (HasFatalFailure()) return;
    if (i % 5 == 0) {
      // Bounds only: the same bounds and stride, answered, and no bitmap.
      cScalerRaster* r = ScalerNewRaster(memory, sint32(o.starts.size()), o.starts.data(), o.ends.data(), o.x.data(),
                                         o.y.data(), o.on.data(), f.grey, f.curveKind, f.dropRows, f.dropCols, false,
                                         false, f.minimumFlatness);
      EXPECT_EQ(ScalerRasterFill(r, true, nullptr, nullptr, f.expand, nullptr, f.widenLeft), want.stride) << what;
      EXPECT_EQ(r->left, want.left) << what;
      EXPECT_EQ(r->right, want.right) << what;
      EXPECT_EQ(r->bottom, want.bottom) << what;
      EXPECT_EQ(r->top, want.top) << what;
      EXPECT_EQ(r->bitmap, nullptr) << what;
      ScalerDeleteRaster(r);
    }
  }
}

TEST_F(ScalerModelRasterTest, WholePixelShiftsMoveTheBitmapAndNothingElse) {
  // Whole-pixel moves across the origin change no pixel: every rounding of a
  // negative coordinate (midpoints, spans, the dropout bias) must be a floor.
  std::mt19937 rng(1132);
  for (int i = 0; i < 3000; ++i) {
    const eShape shape = eShape(i % 4);  // random, tiny, grid rectangles, stars
    // Relies on the order of the enumerators: only the random and tiny shapes come before
    // kGridRects, and these are the ones that can be built from cubic segments.
    const bool cubic = shape < kGridRects && rng() % 3 == 0;
    cTestOutline o = MakeShape(rng, shape, cubic);
    cModelFill f;
    f.curveKind = cubic ? 3 : 2;
    f.grey = rng() % 3 == 0;
    f.dropRows = !f.grey && rng() % 2;
    f.dropCols = !f.grey && rng() % 2;
    const cModelResult a = RealFillOutline(memory, o, f);
    // Shifts are multiples of 64 between -100 and 99 pixels, so positions keep their place within
    // a pixel while often changing sign.
    const sint32 dx = 64 * (sint32(rng() % 200) - 100), dy = 64 * (sint32(rng() % 200) - 100);
    cTestOutline moved = o;
    for (auto& v : moved.x) v += dx;
    for (auto& v : moved.y) v += dy;
    cModelResult b = RealFillOutline(memory, moved, f);
    const std::string what = "case " + std::to_string(i) + " by (" + std::to_string(dx) + "," + std::to_string(dy) +
                             ") " + Describe(o, f);
    // The shift is taken back out of the bounds before comparing. An empty result has zero bounds
    // wherever the outline lies, so it must be left alone.
    if (!b.empty) b.left -= dx / 64, b.right -= dx / 64, b.bottom -= dy / 64, b.top -= dy / 64;
    ExpectSame(b, a, what);
    if (HasFatalFailure()) return;
  }
}

TEST_F(ScalerModelRasterTest, CoordinatesBeyondTheCrossingRangeAreRefused) {
  // A crossing keeps position * 2 in 32 bits: outlines placed up to about 2^30
  // (in 26.6) are filled where they are, farther ones are refused rather than
  // filled at a wrapped place.
  const struct {
    sint32 base;
    bool fits;
  } cases[] = {{(1 << 30) - 1024, true},  {-(1 << 30) + 1024, true}, {(1 << 30) + 256, false},
               {-(1 << 30) - 256, false}, {0x50000000, false},        {-0x50000000, false},
               {0x7FFFFC00, false}};
  for (const auto& c : cases)
    for (int mode = 0; mode < 3; ++mode) {
      cTestOutline o;
      // For a positive base the shape is laid out to end at the base, for a negative one it starts
      // there. The base is thus the coordinate farthest from the origin, and even with 0x7FFFFC00
      // the sum y + 330 does not overflow.
      const sint32 x = c.base < 0 ? c.base : c.base - 330, y = x;
      o.AddContour({{x, y}, {x + 40, y + 320}, {x + 320, y + 320}, {x + 300, y}});
      o.AddContour({{x + 8, y}, {x + 8, y + 330}, {x + 20, y + 330}, {x + 20, y}});  // a thin stem
      cModelFill f;
      // Mode 0 is plain bilevel, mode 1 adds both dropout passes, and mode 2 is grey.
      f.grey = mode == 2;
      f.dropRows = f.dropCols = mode == 1;
      const std::string what = std::to_string(c.base) + " mode " + std::to_string(mode);
      sint32 error = 0;
      cModelResult got;
      ScalerEntryVoid(memory, &error, [&] { got = RealFillOutline(memory, o, f); });
      if (!c.fits) {
        EXPECT_EQ(error, kScalerErrHeap) << what;
        // The old context is gone after a raised error, so the fixture gets a new one for the next
        // case and for TearDown.
        memory = ScalerNewMemory(nullptr);
        continue;
      }
      ASSERT_EQ(error, 0) << what;
      ExpectSame(got, ModelFillOutline(o, f), what);
    }
}

TEST_F(ScalerModelRasterTest, HandMadeEdgeCases) {
  struct cCase {
    const char* what;
    std::vector<std::vector<cTestPoint>> contours;
    // Braces fill this in declaration order: {false, true} turns on row dropout, and {false,
    // false, true} column dropout.
    cModelFill fill;
    std::vector<std::string> rows;  // expected bilevel rows, top first ("" for none)
  };
  // For the square from 32 to 160, the span holds the centres 32, 96 and 160, so rows are three
  // pixels wide. Its y ends move down to 31 and 159, which leaves the centres 32 and 96, so it is
  // two rows high.
  const cCase cases[] = {
      {"empty outline", {}, {}, {}},
      {"a single point", {{{10, 10}}}, {}, {}},
      {"a square smaller than a pixel over a centre", {{{20, 20}, {20, 44}, {44, 44}, {44, 20}}}, {}, {"#"}},
      {"a square smaller than a pixel between the centres crosses no line at all",
       {{{40, 40}, {40, 56}, {56, 56}, {56, 40}}},
       {},
       {}},
      {"edges on pixel boundaries below the origin",
       {{{-128, -128}, {-128, 0}, {0, 0}, {0, -128}}},
       {},
       {"##.", "##."}},
      {"edges on pixel centres: the ends of a span count as inside",
       {{{32, 32}, {32, 160}, {160, 160}, {160, 32}}},
       {},
       {"###", "###"}},
      // Bounds -95 and -54 put the glyph's centre at -74.5, just left of the stem
      // from -74 to -54: its dropout pixel is the one holding (m - 2) / 128.
      {"dropout bias of a stem just right of a centre below zero",
       {{{-74, 0}, {-74, 320}, {-54, 320}, {-54, 0}}, {{-95, 0}, {-95, 40}, {-60, 40}, {-60, 0}}},
       {false, true},
       {"..", "#.", "#.", "#.", ".."}},
      {"the same across columns, for a bar just above a centre below zero",
       {{{0, -74}, {320, -74}, {320, -54}, {0, -54}}, {{0, -95}, {40, -95}, {40, -60}, {0, -60}}},
       {false, false, true},
       {".....", ".###."}},
      {"a bow tie fills both lobes", {{{0, 0}, {256, 256}, {256, 0}, {0, 256}}}, {}, {"#..#.", "####.", "####.", "#..#."}},
  };
  for (const cCase& c : cases) {
    cTestOutline o;
    for (const auto& contour : c.contours) o.AddContour(contour);
    const cModelResult got = RealFillOutline(memory, o, c.fill);
    // The model is checked as well: scaler and model must agree, and the scaler's pixels must
    // equal the rows drawn by hand, so an error common to both would be caught.
    ExpectSame(got, ModelFillOutline(o, c.fill), c.what);
    cTestBitmap b;
    b.left = sint32(got.left), b.top = sint32(got.top), b.width = sint32(got.right - got.left);
    b.height = sint32(got.top - got.bottom), b.stride = sint32(got.stride), b.bits = got.bits;
    EXPECT_EQ(b.Rows(), c.rows) << c.what;
  }
}

// ---------------------------------------------------------------------------
// Embedded strikes: tables encoded here from known pixels.

struct cModelComponent {
  uint16 glyph;
  // The offset of the component's top left pixel within the composite, counted right and down.
  uint8 x, y;
};

// One glyph image before encoding. Plain images use pixels, composites use components and leave
// pixels empty. Height and width are given for both, since a composite is clipped to them.
struct cModelImage {
  uint16 glyph = 0;
  int height = 0, width = 0;
  sint8 horiBearingX = 0, horiBearingY = 0, vertBearingX = 0, vertBearingY = 0;
  uint8 horiAdvance = 0, vertAdvance = 0;
  std::vector<int> pixels;  // height * width values below 2^depth
  std::vector<cModelComponent> components;
};

struct cModelSubtable {
  int indexFormat = 1, imageFormat = 1;
  std::vector<cModelImage> images;  // in glyph order; formats 1-3 cover first..last without gaps
  // Filled by the encoder: each image's start and end within the data table.
  std::vector<std::pair<uint32, uint32>> placed;
};

// One size of the font. The bytes of hori and vert are written out as they are; the tests read the
// first five as ascender, descender, maximum width and the caret's numerator and denominator.
struct cModelStrike {
  uint8 ppemX = 12, ppemY = 12, depth = 1;
  sint8 flags = 1;
  sint8 hori[12] = {}, vert[12] = {};
  std::vector<cModelSubtable> subtables;
  uint16 StartGlyph() const {
    uint16 g = 0xFFFF;
    for (const auto& s : subtables) g = std::min(g, s.images.front().glyph);
    return g;
  }
  uint16 EndGlyph() const {
    uint16 g = 0;
    for (const auto& s : subtables) g = std::max(g, s.images.back().glyph);
    return g;
  }
};

// Image formats 1, 2 and 8 store five metric bytes for one direction; the rest store eight or
// none.
bool SmallMetrics(int f) { return f == 1 || f == 2 || f == 8; }
// Index formats 2 and 5 hold one size and one set of metrics for all their images, so those images
// must have equal dimensions.
bool IndexMetrics(int indexFormat) { return indexFormat == 2 || indexFormat == 5; }

void PutBits(cSfntBytes& out, const cModelImage& im, int depth, bool byteAligned) {
  uint32 acc = 0;
  int count = 0;
  auto flush = [&] {
    // Pads the last byte with zero bits on the right, and does nothing when the bits end on a byte
    // boundary.
    if (count) out.U8(uint8(acc << (8 - count))), acc = 0, count = 0;
  };
  for (int y = 0; y < im.height; ++y) {
    for (int x = 0; x < im.width; ++x) {
      // Pixels are packed from the highest bit down. At depth 2 the pixels 1, 2, 3 form the bits
      // 01 10 11 and flush as 0x6C. At most 7 bits wait between pixels, so the accumulator does
      // not overflow.
      acc = (acc << depth) | uint32(im.pixels[size_t(y * im.width + x)]);
      count += depth;
      while (count >= 8) {
        count -= 8;
        out.U8(uint8(acc >> count));
        acc &= (1u << count) - 1;
      }
    }
    if (byteAligned) flush();
  }
  flush();
}

// Rows are packed without padding and only the total is rounded up: 5 rows of 9 pixels at depth 1
// are 45 bits, so 6 bytes.
uint32 ImageSize(const cModelImage& im, int depth) { return (uint32(im.height * im.width * depth) + 7) / 8; }

void PutImage(cSfntBytes& data, const cModelImage& im, int imageFormat, int depth, uint32 imageSize) {
  const size_t start = data.Size();
  auto small = [&] {
    data.U8(uint32(im.height)).U8(uint32(im.width)).U8(uint8(im.horiBearingX)).U8(uint8(im.horiBearingY));
    data.U8(im.horiAdvance);
  };
  auto big = [&] {
    small();
    data.U8(uint8(im.vertBearingX)).U8(uint8(im.vertBearingY)).U8(im.vertAdvance);
  };
  switch (imageFormat) {
    case 1: small(); PutBits(data, im, depth, true); break;
    case 2: small(); PutBits(data, im, depth, false); break;
    // No metrics are written, as they stand in the index subtable. Images are found by
    // multiplying, so each must take exactly imageSize bytes.
    case 5: PutBits(data, im, depth, false); data.b.resize(start + imageSize); break;
    case 6: big(); PutBits(data, im, depth, true); break;
    case 7: big(); PutBits(data, im, depth, false); break;
    default:
      // Format 8 has a filler byte after its five metric bytes, format 9 has the eight-byte form
      // without one. The component list is then the same for both.
      if (imageFormat == 8) small(), data.U8(0);
      else big();
      data.U16(uint32(im.components.size()));
      for (const auto& c : im.components) data.U16(c.glyph).U8(c.x).U8(c.y);
  }
}

struct cEncodedStrikes {
  // The filler in front gives both tables nonzero offsets, so a position counted from the wrong
  // start lands on bytes that do not fit.
  std::vector<uint8> font;  // 16 bytes of something else, the location table, the data table
  uint32 locationOffset = 16, locationLength = 0, dataOffset = 0, dataLength = 0;
  std::vector<size_t> sizeTableAt;  // where each strike's bitmapSizeTable starts in the location table
  std::vector<std::vector<size_t>> subtableAt;  // where each index subtable's header starts
};

// Lays out both tables in one pass. Space for the size records and subtable arrays is reserved
// first and patched later, because their offsets are known only once the subtables are written. It
// also fills placed in the caller's strikes, which the tests compare with the reader's positions.
cEncodedStrikes EncodeStrikes(std::vector<cModelStrike>& strikes) {
  cSfntBytes data, loc;
  data.U32(0x00020000);
  loc.U32(0x00020000).U32(uint32(strikes.size()));
  cEncodedStrikes e;
  for (size_t k = 0; k < strikes.size(); ++k) e.sizeTableAt.push_back(loc.Size() + 48 * k);
  loc.Pad(48 * strikes.size());
  e.subtableAt.resize(strikes.size());
  for (size_t k = 0; k < strikes.size(); ++k) {
    cModelStrike& st = strikes[k];
    const size_t array = loc.Size();
    loc.Pad(8 * st.subtables.size());
    for (size_t j = 0; j < st.subtables.size(); ++j) {
      cModelSubtable& sub = st.subtables[j];
      const uint32 imageBase = uint32(data.Size());
      const size_t header = loc.Size();
      e.subtableAt[k].push_back(header);
      loc.Put16(array + 8 * j, sub.images.front().glyph);
      loc.Put16(array + 8 * j + 2, sub.images.back().glyph);
      // Counted from the start of this strike's array, not from the start of the table.
      loc.Put32(array + 8 * j + 4, uint32(header - array));
      loc.U16(uint32(sub.indexFormat)).U16(uint32(sub.imageFormat)).U32(imageBase);
      const uint32 imageSize = IndexMetrics(sub.indexFormat) ? ImageSize(sub.images.front(), st.depth) : 0;
      std::vector<uint32> offsets;
      sub.placed.clear();
      for (const cModelImage& im : sub.images) {
        offsets.push_back(uint32(data.Size()) - imageBase);
        PutImage(data, im, sub.imageFormat, st.depth, imageSize);
        sub.placed.push_back({offsets.back() + imageBase, uint32(data.Size())});
      }
      // One more offset than there are images: the length of an image is the distance to the next
      // offset, so the last one needs an end.
      offsets.push_back(uint32(data.Size()) - imageBase);
      const cModelImage& m = sub.images.front();
      auto bigMetrics = [&] {
        loc.U8(uint32(m.height)).U8(uint32(m.width)).U8(uint8(m.horiBearingX)).U8(uint8(m.horiBearingY));
        loc.U8(m.horiAdvance).U8(uint8(m.vertBearingX)).U8(uint8(m.vertBearingY)).U8(m.vertAdvance);
      };
      switch (sub.indexFormat) {
        case 1: for (uint32 o : offsets) loc.U32(o); break;
        // Formats 3 and 4 keep offsets in 16 bits, so the images of such a subtable must stay
        // below 64 KB together. Up to five images of at most 13 by 18 pixels are far from that.
        case 3: for (uint32 o : offsets) loc.U16(o); break;
        case 2: loc.U32(imageSize), bigMetrics(); break;
        case 4:
          loc.U32(uint32(sub.images.size()));
          // Runs one step past the last image to write a closing pair, whose glyph number is 0 and
          // whose offset ends the last image.
          for (size_t i = 0; i <= sub.images.size(); ++i)
            loc.U16(i < sub.images.size() ? sub.images[i].glyph : 0).U16(offsets[i]);
          break;
        default:
          loc.U32(imageSize), bigMetrics();
          loc.U32(uint32(sub.images.size()));
          for (const auto& im : sub.images) loc.U16(im.glyph);
      }
      while (loc.Size() % 4) loc.U8(0);
    }
    // Fills in the 48-byte record reserved at the start, now that the position and length of the
    // strike's subtables are known.
    const size_t at = e.sizeTableAt[k];
    loc.Put32(at, uint32(array));
    loc.Put32(at + 4, uint32(loc.Size() - array));
    loc.Put32(at + 8, uint32(st.subtables.size()));
    for (int i = 0; i < 12; ++i) loc.b[at + 16 + size_t(i)] = uint8(st.hori[i]), loc.b[at + 28 + size_t(i)] = uint8(st.vert[i]);
    loc.Put16(at + 40, st.StartGlyph());
    loc.Put16(at + 42, st.EndGlyph());
    loc.b[at + 44] = st.ppemX, loc.b[at + 45] = st.ppemY, loc.b[at + 46] = st.depth, loc.b[at + 47] = uint8(st.flags);
  }
  e.font.assign(16, 0xEE);
  e.font.insert(e.font.end(), loc.b.begin(), loc.b.end());
  e.locationLength = uint32(loc.Size());
  while (e.font.size() % 4) e.font.push_back(0);
  e.dataOffset = uint32(e.font.size());
  e.dataLength = uint32(data.Size());
  e.font.insert(e.font.end(), data.b.begin(), data.b.end());
  e.font.insert(e.font.end(), 16, 0xDD);
  return e;
}

// A strike's glyph as the reader should give it, at the strike's own size.
struct cModelBitmap {
  int height = 0, width = 0, stride = 0;
  sint16 metrics[8] = {};  // height, width, hori bearing x, y, advance, vert bearing x, y, advance
  bool small = false;
  std::vector<uint8> bits;
};

// The first subtable whose range holds the glyph decides, even if the glyph is not listed there;
// ranges therefore must not overlap. sub is set only when an image is returned.
const cModelImage* FindImage(const cModelStrike& st, uint16 glyph, const cModelSubtable** sub) {
  for (const auto& s : st.subtables)
    if (glyph >= s.images.front().glyph && glyph <= s.images.back().glyph) {
      for (const auto& im : s.images)
        if (im.glyph == glyph) return *sub = &s, &im;
      return nullptr;  // inside this subtable's range but not listed
    }
  return nullptr;
}

// The glyph must exist in the strike, as the result of FindImage is used unchecked. full is the
// value for full ink in grey output; depth counts how far composites are nested.
cModelBitmap ModelStrikeGlyph(const cModelStrike& st, uint16 glyph, bool grey, uint8 full, int depth = 0) {
  const cModelSubtable* sub = nullptr;
  const cModelImage* im = FindImage(st, glyph, &sub);
  cModelBitmap b;
  const cModelImage& m = IndexMetrics(sub->indexFormat) ? sub->images.front() : *im;
  b.height = m.height, b.width = m.width;
  b.small = SmallMetrics(sub->imageFormat);
  const sint16 metrics[8] = {sint16(m.height),       sint16(m.width),        m.horiBearingX, m.horiBearingY,
                             sint16(m.horiAdvance),  m.vertBearingX,         m.vertBearingY, sint16(m.vertAdvance)};
  std::copy(metrics, metrics + 8, b.metrics);
  // With a single set of metrics the vertical ones repeat the horizontal bearings and advance.
  if (b.small) b.metrics[5] = b.metrics[2], b.metrics[6] = b.metrics[3], b.metrics[7] = b.metrics[4];
  b.stride = grey ? b.width : (b.width + 7) / 8;
  b.bits.assign(size_t(b.stride * b.height), 0);
  // Overlapping components combine by the darker value in grey and by OR in bilevel, so the order
  // of the components does not change the picture.
  auto set = [&](int x, int y, int v) {
    if (grey) b.bits[size_t(y * b.stride + x)] = std::max<uint8>(b.bits[size_t(y * b.stride + x)], uint8(v));
    else if (v) b.bits[size_t(y * b.stride + x / 8)] |= uint8(0x80 >> (x % 8));
  };
  if (sub->imageFormat == 8 || sub->imageFormat == 9) {
    for (const auto& c : im->components) {
      // Components nested more than 16 levels deep are left out, which also ends a composite that
      // contains itself.
      if (depth + 1 > 16) continue;
      const cModelBitmap part = ModelStrikeGlyph(st, c.glyph, grey, full, depth + 1);
      for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x) {
          // Parts reaching past the right or bottom edge are cut off; the composite's stored size
          // is not enlarged.
          if (c.x + x >= b.width || c.y + y >= b.height) continue;
          const int v = grey ? part.bits[size_t(y * part.stride + x)]
                             : (part.bits[size_t(y * part.stride + x / 8)] >> (7 - x % 8)) & 1;
          set(c.x + x, c.y + y, v);
        }
    }
    return b;
  }
  const int mMax = (1 << st.depth) - 1;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      const int v = im->pixels[size_t(y * b.width + x)];
      int out;
      // Scales the stored levels to 0..full with rounding. At depth 2 with full = 255, level 2
      // gives (1 + 510) / 3 = 170.
      if (grey) out = st.depth == 1 ? (v ? full : 0) : (mMax / 2 + full * v) / mMax;
      else out = st.depth == 1 ? v : v >= mMax / 2;
      set(x, y, out);
    }
  return b;
}

cModelImage RandomImage(std::mt19937& rng, uint16 glyph, int depth, int height, int width) {
  cModelImage im;
  im.glyph = glyph;
  im.height = height, im.width = width;
  im.horiBearingX = sint8(int(rng() % 9) - 4), im.horiBearingY = sint8(int(rng() % 30) - 6);
  im.vertBearingX = sint8(int(rng() % 9) - 6), im.vertBearingY = sint8(int(rng() % 7) - 2);
  im.horiAdvance = uint8(rng() % 40), im.vertAdvance = uint8(rng() % 40);
  for (int i = 0; i < height * width; ++i) im.pixels.push_back(int(rng() % (1u << depth)));
  return im;
}

// A strike with every index format, each with the image formats it can carry,
// and composites of both kinds over the plain images.
cModelStrike RandomStrike(std::mt19937& rng, uint8 ppem, uint16 firstGlyph) {
  cModelStrike st;
  // One strike in four has a height that differs from its width, so mixing up the two sizes does
  // not go unnoticed.
  st.ppemX = ppem, st.ppemY = rng() % 4 == 0 ? uint8(ppem + 1 + rng() % 3) : ppem;
  static const uint8 kDepths[] = {1, 2, 4, 8};
  st.depth = kDepths[rng() % 4];
  st.flags = sint8(1 + rng() % 2);
  for (int i = 0; i < 12; ++i) st.hori[i] = sint8(rng()), st.vert[i] = sint8(rng());
  uint16 glyph = firstGlyph;
  std::vector<uint16> plain;
  // Pairs of index and image format. Image format 5 has no metrics of its own, so it appears only
  // with index formats 2 and 5, which supply them.
  static const int kPairs[][2] = {{1, 1}, {1, 2}, {1, 6}, {1, 7}, {3, 1}, {3, 2}, {3, 6}, {3, 7},
                                  {4, 1}, {4, 2}, {4, 6}, {4, 7}, {2, 5}, {5, 5}};
  const int subtables = 3 + int(rng() % 5);
  for (int s = 0; s < subtables; ++s) {
    const int* pair = kPairs[rng() % (sizeof kPairs / sizeof kPairs[0])];
    cModelSubtable sub;
    sub.indexFormat = pair[0], sub.imageFormat = pair[1];
    const int count = 1 + int(rng() % 5);
    const int h = int(rng() % 14), w = int(rng() % 19);  // zero-sized images too
    for (int i = 0; i < count; ++i) {
      const bool fixed = IndexMetrics(sub.indexFormat);
      sub.images.push_back(RandomImage(rng, glyph, st.depth, fixed ? h : int(rng() % 14), fixed ? w : int(rng() % 19)));
      plain.push_back(glyph);
      // Sparse formats skip glyph numbers, which then have no image.
      glyph = uint16(glyph + 1 + ((sub.indexFormat == 4 || sub.indexFormat == 5) ? rng() % 3 : 0));
    }
    st.subtables.push_back(sub);
    glyph = uint16(glyph + rng() % 3);  // gaps between subtables too
  }
  // The two composite kinds come after the plain images and draw their components from those
  // alone, so there is no cycle. Offsets may push a part over the edge, and a composite may have
  // no parts at all.
  for (int s = 0; s < 2; ++s) {
    cModelSubtable sub;
    sub.indexFormat = rng() % 2 ? 1 : 4;
    sub.imageFormat = s == 0 ? 8 : 9;
    const int count = 1 + int(rng() % 3);
    for (int i = 0; i < count; ++i) {
      cModelImage im = RandomImage(rng, glyph++, st.depth, 1 + int(rng() % 14), 1 + int(rng() % 19));
      im.pixels.clear();
      const int parts = int(rng() % 4);
      for (int c = 0; c < parts; ++c)
        im.components.push_back({plain[rng() % plain.size()], uint8(rng() % 12), uint8(rng() % 10)});
      sub.images.push_back(im);
    }
    st.subtables.push_back(sub);
  }
  // A composite of a composite.
  cModelSubtable nested;
  nested.indexFormat = 3, nested.imageFormat = 9;
  cModelImage im = RandomImage(rng, glyph, st.depth, 12, 16);
  im.pixels.clear();
  // glyph - 1 is the last composite written by the loop above, so this one needs two levels of
  // lookup.
  im.components = {{uint16(glyph - 1), 2, 1}, {plain[0], 0, 0}};
  nested.images.push_back(im);
  st.subtables.push_back(nested);
  return st;
}

struct cStrikeFixture {
  cScalerMemory* memory = ScalerNewMemory(nullptr);
  cEncodedStrikes e;
  cScalerStream* font = nullptr;
  cScalerStrikeTable* table = nullptr;
  // Encodes the strikes, opens the whole font as a stream and reads the table from a sub-stream
  // limited to it. The glyph calls take the font stream itself, so that one stays open for the
  // life of the fixture.
  explicit cStrikeFixture(std::vector<cModelStrike>& strikes, bool nearest = true) : e(EncodeStrikes(strikes)) {
    font = ScalerNewMemoryStream(memory, e.font.data(), uint32(e.font.size()), nullptr);
    cScalerStream* loc = ScalerNewSubStream(font, e.locationOffset, e.locationLength, false, nullptr);
    table = ScalerReadStrikeTable(memory, nearest, loc);
    ScalerDeleteStream(loc, nullptr);
  }
  ~cStrikeFixture() {
    ScalerDeleteStrikeTable(table);
    ScalerDeleteStream(font, nullptr);
    ScalerFreeScratch(memory);
    EXPECT_EQ(memory->liveCount, 0u);
    ScalerDeleteMemory(memory);
  }
};

TEST(ScalerModelStrikeTest, SeededStrikesMatchTheirPixelsAndMetricsInEveryFormat) {
  std::mt19937 rng(1171);
  for (int round = 0; round < 60; ++round) {
    // The first strike is at most 12 wide and the second at least 20, so asking for a strike's own
    // size finds that strike and no scaling takes place.
    std::vector<cModelStrike> strikes = {RandomStrike(rng, uint8(9 + rng() % 4), uint16(rng() % 5)),
                                         RandomStrike(rng, uint8(20 + rng() % 10), uint16(1 + rng() % 5))};
    cStrikeFixture fx(strikes);
    ASSERT_TRUE(fx.table);
    ASSERT_EQ(fx.table->count, 2u);
    for (size_t k = 0; k < strikes.size(); ++k) {
      const cModelStrike& st = strikes[k];
      const cScalerStrike& got = fx.table->strikes[k];
      // The strike record, field by field.
      EXPECT_EQ(got.ppemX, st.ppemX);
      EXPECT_EQ(got.ppemY, st.ppemY);
      EXPECT_EQ(got.bitDepth, st.depth);
      EXPECT_EQ(got.flags, st.flags);
      EXPECT_EQ(got.startGlyph, st.StartGlyph());
      EXPECT_EQ(got.endGlyph, st.EndGlyph());
      EXPECT_EQ(got.indexSubtableCount, st.subtables.size());
      EXPECT_EQ(0, std::memcmp(got.hori, st.hori, 12));
      EXPECT_EQ(0, std::memcmp(got.vert, st.vert, 12));
      for (size_t j = 0; j < st.subtables.size(); ++j) {
        EXPECT_EQ(got.subtables[j].firstGlyph, st.subtables[j].images.front().glyph);
        EXPECT_EQ(got.subtables[j].lastGlyph, st.subtables[j].images.back().glyph);
      }
      // Starts at 0 and goes two past the end, so glyphs before the first, inside the gaps and
      // after the last are looked up too.
      for (uint32 glyph = 0; glyph <= uint32(st.EndGlyph()) + 2; ++glyph) {
        const cModelSubtable* sub = nullptr;
        const cModelImage* im = FindImage(st, uint16(glyph), &sub);
        cScalerStrikeGlyph rec{};
        const bool found = ScalerLocateStrikeGlyph(fx.table, nullptr, fx.font, glyph, st.ppemX, st.ppemY, &rec);
        const std::string what = "round " + std::to_string(round) + " strike " + std::to_string(k) + " glyph " +
                                 std::to_string(glyph);
        ASSERT_EQ(found, im != nullptr) << what;
        if (!im) continue;
        // im points into the images of sub, so the difference is its index there, and placed has
        // an entry for the same index.
        const size_t at = size_t(im - sub->images.data());
        EXPECT_EQ(rec.imageStart, sub->placed[at].first) << what;
        EXPECT_EQ(rec.imageEnd, sub->placed[at].second) << what;
        EXPECT_EQ(rec.imageFormat, sub->imageFormat) << what;
        EXPECT_EQ(rec.strikeX, st.ppemX) << what;
        EXPECT_EQ(rec.bitDepth, st.depth) << what;
        for (bool grey : {false, true}) {
          const uint8 full = grey ? uint8(rng() % 2 ? 255 : 100 + rng() % 150) : 1;
          // Reading the image writes to the record, so the grey and bilevel reads each start from
          // their own copy of the located one.
          cScalerStrikeGlyph r = rec;
          ScalerReadStrikeGlyphImage(fx.table, nullptr, &r, fx.font, fx.e.dataOffset, grey, 0, full);
          const cModelBitmap want = ModelStrikeGlyph(st, uint16(glyph), grey, full);
          const sint16 gotMetrics[8] = {r.height,      r.width,        r.horiBearingX, r.horiBearingY,
                                        r.horiAdvance, r.vertBearingX, r.vertBearingY, r.vertAdvance};
          for (int i = 0; i < 8; ++i) EXPECT_EQ(gotMetrics[i], want.metrics[i]) << what << " metric " << i;
          EXPECT_EQ(r.smallMetrics, want.small) << what;
          EXPECT_EQ(r.stride, want.stride) << what;
          ASSERT_EQ(std::vector<uint8>(r.bitmap, r.bitmap + r.bitmapSize), want.bits)
              << what << " format " << sub->imageFormat << "/" << sub->indexFormat << " depth " << int(st.depth)
              << (grey ? " grey" : "");
          ScalerReleaseStrikeGlyph(fx.memory, &r);
        }
      }
    }
  }
}

// Scaling a strike value v measured at ppem s to ppem r: rounded to nearest,
// halves upward, for negative values as for positive ones.
i64 ModelScale(i64 v, i64 s, i64 r) { return s == r ? v : FloorDiv(r * v + s / 2, s); }

TEST(ScalerModelStrikeTest, ChoiceAndLineMetricsFollowTheRules) {
  std::mt19937 rng(1172);
  for (int round = 0; round < 300; ++round) {
    std::vector<cModelStrike> strikes;
    const int n = 1 + int(rng() % 5);
    for (int k = 0; k < n; ++k) {
      cModelStrike st;
      st.ppemX = uint8(6 + rng() % 30), st.ppemY = rng() % 3 ? st.ppemX : uint8(6 + rng() % 30);
      for (int i = 0; i < 12; ++i) st.hori[i] = sint8(rng()), st.vert[i] = sint8(rng());
      // A zero denominator stays zero however it is scaled or doubled, so the loop at the end has
      // to stop on the numerator or its round limit.
      if (rng() % 3 == 0) st.hori[4] = st.vert[4] = 0;  // an upright caret
      cModelSubtable sub;
      sub.images.push_back(RandomImage(rng, 1, 1, 2, 2));
      st.subtables.push_back(sub);
      strikes.push_back(st);
    }
    // A scaling table mapping a few sizes to substitutes (some with no strike).
    cSfntBytes scaling;
    std::vector<std::array<uint8, 4>> records;
    for (int i = int(rng() % 4); i > 0; --i) {
      const cModelStrike& target = strikes[rng() % strikes.size()];
      // Strikes are at most 35 ppem, so 99 and 98 name substitutes that do not exist.
      records.push_back({uint8(6 + rng() % 30), uint8(6 + rng() % 30), rng() % 4 ? target.ppemX : uint8(99),
                         rng() % 4 ? target.ppemY : uint8(98)});
    }
    scaling.U32(0x00020000).U32(uint32(records.size()));
    // A record is 24 bytes of line metrics, zero here, then the requested ppem pair and the pair
    // to use in its place.
    for (const auto& r : records) scaling.Pad(24).U8(r[0]).U8(r[1]).U8(r[2]).U8(r[3]);
    const bool nearest = rng() % 4 != 0;
    cStrikeFixture fx(strikes, nearest);
    cScalerStream* sc = ScalerNewMemoryStream(fx.memory, scaling.b.data(), uint32(scaling.Size()), nullptr);
    cScalerStrikeScales* scales = ScalerReadStrikeScales(fx.memory, sc);
    ASSERT_TRUE(scales);
    for (int q = 0; q < 20; ++q) {
      const uint32 rx = 4 + rng() % 40, ry = rng() % 2 ? rx : 4 + rng() % 40;
      // The expected strike.
      auto exact = [&](uint32 x, uint32 y) -> int {
        for (size_t k = 0; k < strikes.size(); ++k)
          if (strikes[k].ppemX == x && strikes[k].ppemY == y) return int(k);
        return -1;
      };
      // The order of choice is an exact match, then the scaling table, then the nearest strike if
      // the table was read with that allowed.
      int want = exact(rx, ry);
      if (want < 0)
        for (const auto& r : records)
          if (r[0] == rx && r[1] == ry) {
            want = exact(r[2], r[3]);
            // The first record for the requested size settles it. If its substitute has no strike,
            // want stays -1 and the search goes on to the nearest one.
            break;
          }
      if (want < 0 && nearest) {
        i64 best = -1;
        for (size_t k = 0; k < strikes.size(); ++k) {
          const i64 dx = i64(strikes[k].ppemX) - rx, dy = i64(strikes[k].ppemY) - ry;
          // A strike smaller than the request costs four times its distance, so larger ones are
          // preferred. For a request of 12 in one axis, a strike of 10 costs 8 and one of 19 costs
          // 7, and the larger is taken. The strict comparison below lets the earlier strike win a
          // tie.
          const i64 d = (dx < 0 ? -4 * dx : dx) + (dy < 0 ? -4 * dy : dy);
          if (best < 0 || d < best) best = d, want = int(k);
        }
      }
      const std::string what = "round " + std::to_string(round) + " request " + std::to_string(rx) + "x" +
                               std::to_string(ry);
      const cScalerStrike* got = ScalerChooseStrike(rx, scales, nullptr, fx.table, ry);
      ASSERT_EQ(got ? int(got - fx.table->strikes) : -1, want) << what;
      cScalerStrikeLineMetrics h, v;
      ScalerStrikeLineMetrics(fx.table, scales, rx, ry, &h, &v);
      ASSERT_EQ(h.present, want >= 0) << what;
      ASSERT_EQ(v.present, want >= 0) << what;
      if (want < 0) continue;
      const cModelStrike& st = strikes[size_t(want)];
      const i64 sx = st.ppemX, sy = st.ppemY;
      for (int vertical = 0; vertical < 2; ++vertical) {
        const sint8* m = vertical ? st.vert : st.hori;
        const cScalerStrikeLineMetrics& g = vertical ? v : h;
        // Ascender and descender run across the lines, widthMax along them.
        const i64 sa = vertical ? sx : sy, ra = vertical ? rx : ry, sw = vertical ? sy : sx, rw = vertical ? ry : rx;
        EXPECT_EQ(g.ascender, ModelScale(m[0], sa, ra)) << what << " vertical " << vertical;
        EXPECT_EQ(g.descender, ModelScale(m[1], sa, ra)) << what << " vertical " << vertical;
        // The maximum width is an unsigned byte, unlike the others, so 0xFF means 255 and not -1.
        EXPECT_EQ(g.widthMax, ModelScale(uint8(m[2]), sw, rw)) << what << " vertical " << vertical;
        i64 num = ModelScale(m[3], sx, rx), den = ModelScale(m[4], sy, ry);
        // Both parts are doubled together while they fit in 16 bits, which keeps the slope and
        // gains precision: 3 and 4 become 24576 and 32768. The limit of 16 rounds ends the loop
        // when both are zero.
        for (int i = 0; i < 16 && std::llabs(2 * num) <= 65535 && std::llabs(2 * den) <= 65535; ++i) num *= 2, den *= 2;
        EXPECT_EQ(g.caretNumerator, num) << what << " vertical " << vertical;
        EXPECT_EQ(g.caretDenominator, den) << what << " vertical " << vertical;
      }
    }
    ScalerDeleteStrikeScales(scales);
    ScalerDeleteStream(sc, nullptr);
  }
}

TEST(ScalerModelStrikeTest, ResizedStrikesScaleTheirSizeMetricsAndPixels) {
  // One 8 ppem strike of known images, asked for at other sizes (the nearest
  // strike is the only one): the size rule, the metrics rule, and for whole
  // multiples every source pixel repeated.
  std::mt19937 rng(1173);
  cModelStrike st;
  st.ppemX = st.ppemY = 8, st.depth = 2;
  cModelSubtable sub;
  for (uint16 g = 1; g <= 12; ++g) {
    cModelImage im = g == 1 ? RandomImage(rng, g, 2, 10, 12) : RandomImage(rng, g, 2, 1 + int(rng() % 10), 1 + int(rng() % 12));
    if (g == 1) im.horiBearingX = -1, im.vertBearingY = -3;  // a known negative pair
    // One pixel with the widest advance a byte can hold: at a large size its advance overflows
    // while its bitmap is still small.
    if (g == 2) im = RandomImage(rng, g, 2, 1, 1), im.horiAdvance = 255;  // a dot with a wide advance
    sub.images.push_back(im);
  }
  sub.imageFormat = 7;
  st.subtables.push_back(sub);
  std::vector<cModelStrike> strikes = {st};
  cStrikeFixture fx(strikes);
  // 16 and 24 are whole multiples of 8 and get the pixel comparison. 5 shrinks, 11 enlarges by a
  // fraction and 300 by a large one.
  for (uint32 request : {16u, 24u, 5u, 11u, 300u}) {
    for (uint16 g = 1; g <= 12; ++g) {
      const cModelImage& im = sub.images[g - 1];
      cScalerStrikeGlyph r{};
      ASSERT_TRUE(ScalerLocateStrikeGlyph(fx.table, nullptr, fx.font, g, request, request, &r));
      ScalerReadStrikeGlyphImage(fx.table, nullptr, &r, fx.font, fx.e.dataOffset, true, 0, 255);
      const std::string what = "glyph " + std::to_string(g) + " at " + std::to_string(request);
      // Sizes are rounded to the nearest pixel: a height of 10 at 11 ppem is (4 + 110) / 8 = 14.
      // The smallest case, 1 at 5 ppem, gives 1, so no image here vanishes.
      const i64 nh = (4 + i64(im.height) * request) / 8, nw = (4 + i64(im.width) * request) / 8;
      EXPECT_EQ(r.height, nh) << what;
      EXPECT_EQ(r.width, nw) << what;
      EXPECT_EQ(r.stride, nw) << what;
      // Glyph 1 has a bearing of -1 here. At 300 ppem that is -37.5, and floor((-300 + 4) / 8)
      // gives -37, the half going upward.
      EXPECT_EQ(r.horiBearingX, ModelScale(im.horiBearingX, 8, request)) << what;
      EXPECT_EQ(r.horiAdvance, ModelScale(im.horiAdvance, 8, request)) << what;
      EXPECT_EQ(r.horiBearingY, ModelScale(im.horiBearingY, 8, request)) << what;
      EXPECT_EQ(r.vertBearingX, ModelScale(im.vertBearingX, 8, request)) << what;
      EXPECT_EQ(r.vertBearingY, ModelScale(im.vertBearingY, 8, request)) << what;
      EXPECT_EQ(r.vertAdvance, ModelScale(im.vertAdvance, 8, request)) << what;
      if (request % 8 == 0 && r.height == nh && r.width == nw) {
        const cModelBitmap src = ModelStrikeGlyph(st, g, true, 255);
        // Each source pixel covers a block of k by k, so a whole division of the target position
        // finds its source.
        const uint32 k = request / 8;
        for (i64 y = 0; y < nh; ++y)
          for (i64 x = 0; x < nw; ++x)
            ASSERT_EQ(r.bitmap[size_t(y * nw + x)], src.bits[size_t((y / k) * src.stride + x / k)])
                << what << " pixel " << x << "," << y;
      }
      ScalerReleaseStrikeGlyph(fx.memory, &r);
    }
  }
  // Far above the strike the resized bitmap would pass 32767 pixels, or the
  // dot's advance 16 bits: refused.
  const struct {
    uint16 glyph;
    uint32 request;
  } refused[] = {{1, 30000}, {2, 2000}};
  for (const auto& c : refused) {
    cScalerMemory* memory = ScalerNewMemory(nullptr);
    cScalerStream* font = ScalerNewMemoryStream(memory, fx.e.font.data(), uint32(fx.e.font.size()), nullptr);
    cScalerStream* loc = ScalerNewSubStream(font, fx.e.locationOffset, fx.e.locationLength, false, nullptr);
    cScalerStrikeTable* table = ScalerReadStrikeTable(memory, true, loc);
    cScalerStrikeGlyph r{};
    // Locating the glyph still succeeds at these sizes; the refusal comes from reading the image,
    // where the scaled sizes are worked out.
    ASSERT_TRUE(ScalerLocateStrikeGlyph(table, nullptr, font, c.glyph, c.request, c.request, &r));
    sint32 error = 0;
    ScalerEntryVoid(memory, &error,
                    [&] { ScalerReadStrikeGlyphImage(table, nullptr, &r, font, fx.e.dataOffset, false, 0, 1); });
    EXPECT_EQ(error, kScalerErrHeap) << c.glyph << " at " << c.request;  // the context is gone with the error
  }
}

TEST(ScalerModelStrikeTest, DamagedTablesAreRefusedCleanly) {
  std::mt19937 rng(1174);
  cModelStrike st;
  st.ppemX = st.ppemY = 10, st.depth = 1;
  auto plain = [&](int indexFormat, int imageFormat, std::vector<uint16> glyphs) {
    cModelSubtable sub;
    sub.indexFormat = indexFormat, sub.imageFormat = imageFormat;
    for (uint16 g : glyphs) sub.images.push_back(RandomImage(rng, g, 1, 5, 9));
    st.subtables.push_back(sub);
  };
  // These calls fix the subtable numbers that header(j) uses below: 0 is glyphs 1 to 3, 1 the
  // sparse pair list, 2 the shared-metrics code list, 3 glyph 12, and 4 the composite.
  plain(1, 1, {1, 2, 3});
  plain(4, 2, {5, 7});
  plain(5, 5, {9, 11});
  plain(3, 6, {12});
  cModelSubtable composite;
  composite.indexFormat = 1, composite.imageFormat = 8;
  composite.images.push_back(RandomImage(rng, 13, 1, 6, 10));
  composite.images[0].components = {{1, 0, 0}, {5, 1, 1}};
  st.subtables.push_back(composite);
  std::vector<cModelStrike> strikes = {st};
  const cEncodedStrikes base = EncodeStrikes(strikes);
  // L turns offsets within the location table into offsets within the font, and size is where the
  // strike's 48-byte record begins. The first word of that record leads to array.
  const uint32 L = base.locationOffset, size = L + uint32(base.sizeTableAt[0]);
  auto be32 = [&](uint32 at) {
    return uint32(base.font[at]) << 24 | uint32(base.font[at + 1]) << 16 | uint32(base.font[at + 2]) << 8 |
           base.font[at + 3];
  };
  const uint32 array = L + be32(size);
  auto header = [&](int j) { return L + uint32(base.subtableAt[0][size_t(j)]); };

  // The three values a run can end with are kNoTable, kMissing and kFound; a raised error is seen
  // from the error code. A case expecting kRaised therefore fails if nothing was raised, since
  // outcome cannot equal it.
  enum eOutcome { kNoTable, kRaised, kMissing, kFound, kRefused /* missing or raised */ };
  struct cCase {
    const char* what;
    std::vector<std::pair<uint32, uint32>> puts;  // 32-bit words written into the font
    uint32 cut;                                    // the font's length, 0 for all of it
    uint16 glyph;
    eOutcome outcome;
  };
  // The wrapping counts are picked so that a 32-bit product looks small: 0x05555556 records of 48
  // bytes make 2^32 + 32, and 0x20000001 entries of 8 bytes make 2^32 + 8. In the case of backward
  // offsets, the word after the header and two offsets is where glyph 2 ends, so its end falls
  // before its start.
  const cCase cases[] = {
      {"the intact table", {}, 0, 13, kFound},
      {"version 1.0", {{L, 0x00010000}}, 0, 1, kNoTable},
      {"version 3.0", {{L, 0x00030000}}, 0, 1, kNoTable},
      {"a strike count past the table", {{L + 4, 0xFFFFFFFF}}, 0, 1, kRaised},
      {"a strike count whose size wraps 32 bits", {{L + 4, 0x05555556}}, 0, 1, kRaised},
      {"a subtable count whose size wraps 32 bits", {{size + 8, 0x20000001}}, 0, 1, kRaised},
      {"a subtable array past the table", {{size, 0xFFFFFF00}}, 0, 1, kRaised},
      {"a subtable array at the table's end", {{size, base.locationLength}}, 0, 1, kRaised},
      {"a subtable offset past the font", {{array + 4, 0x00F00000}}, 0, 1, kRaised},
      {"a subtable offset past 32 bits", {{array + 4, 0xFFFFFFF0}}, 0, 1, kMissing},
      {"a subtable offset that wraps 32 bits", {{array + 4, 0xFFFFFFFF - L - be32(size) + 8}}, 0, 1, kMissing},
      {"image data past the font", {{header(0) + 4, 0xFFFFF000}}, 0, 1, kRaised},
      {"image data offset that wraps 32 bits", {{header(0) + 4, 0xFFFFFFFF}}, 0, 2, kMissing},
      {"offsets running backwards", {{header(0) + 8 + 8, 0x00000000}}, 0, 2, kMissing},
      {"a sparse glyph count past the table", {{header(1) + 8, 0x7FFFFFFF}}, 0, 6, kRefused},
      {"a listed glyph before a bad count", {{header(1) + 8, 0x7FFFFFFF}}, 0, 5, kFound},
      {"a code list count past the table", {{header(2) + 8 + 12, 0xFFFFFFFF}}, 0, 10, kRaised},
      {"an unknown index format", {{header(0), 0x00060001}}, 0, 1, kMissing},
      {"an unknown image format", {{header(0), 0x00010003}}, 0, 1, kRaised},
      {"a glyph range past the subtables", {{size + 40, 0x00000030}}, 0, 40, kMissing},
      {"the data table cut inside an image", {}, base.dataOffset + 6, 1, kRaised},
      {"the location table cut inside a strike", {}, L + 8 + 20, 1, kRaised},
  };
  for (const cCase& c : cases) {
    std::vector<uint8> font = base.font;
    for (const auto& [at, v] : c.puts)
      for (int i = 0; i < 4; ++i) font[at + uint32(i)] = uint8(v >> (24 - 8 * i));
    // Cutting comes after the words are written, so their positions are valid in the full font.
    if (c.cut) font.resize(c.cut);
    cScalerMemory* memory = ScalerNewMemory(nullptr);
    cScalerStrikeTable* table = nullptr;
    cScalerStream* stream = nullptr;
    eOutcome outcome = kNoTable;
    sint32 error = 0;
    ScalerEntryVoid(memory, &error, [&] {
      stream = ScalerNewMemoryStream(memory, font.data(), uint32(font.size()), nullptr);
      // When the cut falls inside the location table, the sub-stream is shortened to what is left.
      // Both cuts lie beyond L, so the subtraction does not go below zero.
      const uint32 locationLength = std::min<uint32>(base.locationLength, uint32(font.size()) - L);
      cScalerStream* loc = ScalerNewSubStream(stream, L, locationLength, false, nullptr);
      table = ScalerReadStrikeTable(memory, true, loc);
      ScalerDeleteStream(loc, nullptr);
      if (!table) return;
      outcome = kMissing;
      for (bool grey : {false, true}) {
        cScalerStrikeGlyph r{};
        if (!ScalerLocateStrikeGlyph(table, nullptr, stream, c.glyph, 10, 10, &r)) continue;
        // Set before the image is read: a glyph that is found but whose data is bad ends with an
        // error, which is looked at first below.
        outcome = kFound;
        ScalerReadStrikeGlyphImage(table, nullptr, &r, stream, base.dataOffset, grey, 0, 255);
        ScalerReleaseStrikeGlyph(memory, &r);
      }
    });
    if (error) {
      EXPECT_EQ(error, kScalerErrBadData) << c.what;
      // With an error the table, stream and record must not be touched again, so the checks on
      // outcome and the clean-up below are for runs that returned normally.
      EXPECT_TRUE(c.outcome == kRaised || c.outcome == kRefused) << c.what;
      continue;  // the context went with the error
    }
    if (c.outcome == kRefused) EXPECT_EQ(outcome, kMissing) << c.what;
    else EXPECT_EQ(outcome, c.outcome) << c.what;
    ScalerDeleteStrikeTable(table);
    ScalerDeleteStream(stream, nullptr);
    ScalerFreeScratch(memory);
    EXPECT_EQ(memory->liveCount, 0u) << c.what;
    ScalerDeleteMemory(memory);
  }
}

}  // namespace
