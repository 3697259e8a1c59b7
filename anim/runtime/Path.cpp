#include "anim/runtime/Path.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The spline's arc-length table has a mark every 0.01 of length; a sample
// step that moves the point 0.005 or more is halved and retried.
constexpr float kMarkSpacing = 0.01f;
constexpr float kMaxSampleMove = 0.005f;
constexpr float kSamplesPerLength = 33.333336f;
// Far from the origin no float step moves the point less than 0.005: halving
// stops at this step (still large enough to advance t below 1), whose sample
// is then taken.
constexpr float kSmallestSampleStep = 1.0f / 8388608.0f;
constexpr float kEndTolerance = 0.0001f;

float Distance(const cVector3& a, const cVector3& b) { return (b - a).Length(); }

bool IsZero(const cVector3& v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// The first of `n` keys that never fall which is not below `query` (n when
// none is), as std::lower_bound finds it, or with kAbove the first above it,
// as std::upper_bound finds it. The search starts where the key would lie
// were the keys evenly spread (the arc-length marks, the way points and the
// segment starts of a spline nearly are) and steps to the answer from there;
// far from it, it searches by halves. `scale` is (n - 1) / (key(n - 1) -
// key(0)) when the caller keeps it, or 0 to have it worked out here; the
// guess only decides where the search starts, never its answer.
template <bool kAbove, class tKey>
size_t BoundFromGuess(size_t n, float query, tKey key, float scale) {
  // Whether key k lies before the answer.
  const auto before = [&](size_t k) { return kAbove ? !(query < key(k)) : key(k) < query; };
  if (n == 0 || !before(0)) return 0;
  if (before(n - 1)) return n;
  // Key 0 lies before the answer and key n - 1 does not, so low < high and
  // the guess lies in [0, n - 1].
  const float low = key(0), high = key(n - 1);
  // Over evenly spread keys the answer is the key just past f.
  float f = scale > 0.0f ? (query - low) * scale : (query - low) / (high - low) * float(n - 1);
  if (!(f >= 0.0f)) f = 0.0f;
  size_t g = f >= float(n - 2) ? n - 1 : size_t(f) + 1;
  for (int step = 0; step < 8; ++step) {
    if (before(g)) {
      ++g;  // key n - 1 does not lie before: g stays below n
    } else if (g > 0 && !before(g - 1)) {
      --g;
    } else {
      return g;
    }
  }
  size_t first = 0, count = n;
  while (count > 0) {
    const size_t half = count / 2;
    if (before(first + half)) {
      first += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return first;
}

template <class tKey>
size_t LowerBoundFromGuess(size_t n, float query, tKey key, float scale = 0.0f) {
  return BoundFromGuess<false>(n, query, key, scale);
}

template <class tKey>
size_t UpperBoundFromGuess(size_t n, float query, tKey key, float scale = 0.0f) {
  return BoundFromGuess<true>(n, query, key, scale);
}

// Linear interpolation in a table of n pairs {key(k), value(k)}: the first
// pair whose key is not below the query and its predecessor. Keys that never
// fall are searched from a guess, which finds the same pair.
template <class tKey, class tValue>
float InterpolateAt(size_t n, float query, bool ascending, tKey key, tValue value, float scale = 0.0f) {
  if (n < 2) return 0.0f;
  size_t i = 0;
  if (ascending && query == query) {
    i = LowerBoundFromGuess(n, query, key, scale);
  } else {
    while (i < n && key(i) < query) ++i;
  }
  if (i == n) return value(n - 1);
  if (i == 0) return value(0);
  const float width = key(i) - key(i - 1);
  if (width == 0.0f) return value(i - 1);
  return value(i - 1) + (query - key(i - 1)) / width * (value(i) - value(i - 1));
}

template <class tKey, class tValue>
float Interpolate(const std::pair<float, float>* table, size_t n, float query, bool ascending, tKey key,
                  tValue value) {
  return InterpolateAt(
      n, query, ascending, [&](size_t k) { return key(table[k]); }, [&](size_t k) { return value(table[k]); });
}

// The parameter at a length from a table of {length, parameter} pairs.
float ParameterInTable(const std::pair<float, float>* table, size_t n, float length, bool lengthsAscend) {
  return Interpolate(
      table, n, length, lengthsAscend, [](const auto& p) { return p.first; }, [](const auto& p) { return p.second; });
}

// The key of pair k of a spline segment's table of n pairs: 0, the marks
// 0.01, 0.02, ... as the build counts them, and the whole length last.
inline float MarkKey(size_t k, size_t n, float last) { return k + 1 == n ? last : float(k) * kMarkSpacing; }

// (n - 1) / (last - first) of ascending keys, for LowerBoundFromGuess; 0
// (worked out at each search) when it is not a positive finite number.
float GuessScale(size_t n, float first, float last) {
  if (n < 2) return 0.0f;
  const float scale = float(n - 1) / (last - first);
  return scale > 0.0f && scale <= std::numeric_limits<float>::max() ? scale : 0.0f;
}

// A cubic segment's rows at t: the position, and the derivative (the
// spline's direction, not normalised).
// (Component by component into the vector: a row of three floats stored one
// by one and read back as a vector stalls the store forwarding.)
inline float RowAt(const float* r, float t) { return r[0] + t * (r[1] + t * (r[2] + t * r[3])); }
inline float RowDerivativeAt(const float* r, float t) { return r[1] + t * (2.0f * r[2] + t * 3.0f * r[3]); }

template <class tRow>
cVector3 EvaluateRowsAt(tRow row, float t) {
  return cVector3(RowAt(row(0), t), RowAt(row(1), t), RowAt(row(2), t));
}

template <class tRow>
cVector3 EvaluateDerivativeAt(tRow row, float t) {
  return cVector3(RowDerivativeAt(row(0), t), RowDerivativeAt(row(1), t), RowDerivativeAt(row(2), t));
}

}  // namespace

// ---------------------------------------------------------------- segments

bool cPathSegment::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != 1 && iid != kIIDPathSegment && !AnswersOwn(iid)) return false;
  *out = static_cast<cPathSegment*>(this);
  AddRef();
  return true;
}

uint32 cPathSegment::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

float cPathSegment::TotalLength() const { return mTable.size() < 2 ? 0.0f : mTable.back().first; }

void cPathSegment::TableChanged() {
  if (mpWayPoint) mpWayPoint->SegmentsChanged();
}

void cPathSegment::AddPair(float length, float parameter) {
  if (!mTable.empty()) {
    mbLengthsAscend = mbLengthsAscend && mTable.back().first <= length;
    mbParametersAscend = mbParametersAscend && mTable.back().second <= parameter;
  } else {
    mbLengthsAscend = length == length;
    mbParametersAscend = parameter == parameter;
  }
  mTable.emplace_back(length, parameter);
  TableChanged();
}

float cPathSegment::ParameterAtLength(float length) const {
  return ParameterInTable(mTable.data(), mTable.size(), length, mbLengthsAscend);
}

float cPathSegment::LengthAtParameter(float parameter) const {
  return Interpolate(
      mTable.data(), mTable.size(), parameter, mbParametersAscend, [](const auto& p) { return p.second; },
      [](const auto& p) { return p.first; });
}

void cPathSegmentCubic::SetRow(sint32 component, const float row[4]) {
  if (component < 0 || component > 2) return;
  std::memcpy(mRows[component], row, sizeof mRows[component]);
  TableChanged();  // the path's flat copy holds the rows
}

// ---------------------------------------------------------------- way points

bool cPathWayPoint::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != 1 && iid != kIIDPathWayPoint) return false;
  *out = static_cast<cPathWayPoint*>(this);
  AddRef();
  return true;
}

uint32 cPathWayPoint::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

cPathWayPoint::~cPathWayPoint() { DetachAllSegments(); }

void cPathWayPoint::SegmentsChanged() {
  if (mpHolder) mpHolder->SegmentsChanged();
}

void cPathWayPoint::SetDistance(float distance) {
  mfDistance = distance;
  if (mpHolder) mpHolder->WayPointDistancesChanged();
}

void cPathWayPoint::AttachSegment(cPathSegment* segment) {
  if (!segment) return;
  const float start = segment->GetStartDistance();
  auto at = std::upper_bound(mSegments.begin(), mSegments.end(), start,
                             [](float d, const cJQRefPtr<cPathSegment>& s) { return d < s->GetStartDistance(); });
  segment->SetWayPoint(this);
  mSegments.insert(at, cJQRefPtr<cPathSegment>(segment));
  SegmentsChanged();
}

void cPathWayPoint::DetachSegment(sint32 index) {
  if (index < 0 || index >= SegmentCount()) return;
  mSegments[size_t(index)]->SetWayPoint(nullptr);
  mSegments.erase(mSegments.begin() + index);
  SegmentsChanged();
}

void cPathWayPoint::DetachAllSegments() {
  while (!mSegments.empty()) DetachSegment(SegmentCount() - 1);
}

cPathSegment* cPathWayPoint::GetSegment(sint32 index) const {
  return index < 0 || index >= SegmentCount() ? nullptr : mSegments[size_t(index)].get();
}

sint32 cPathWayPoint::IndexOfSegment(const cPathSegment* segment) const {
  for (size_t i = 0; i < mSegments.size(); ++i)
    if (mSegments[i].get() == segment) return sint32(i);
  return -1;
}

sint32 cPathWayPoint::SegmentIndexAtDistance(float distance, sint32 first) const {
  for (sint32 b = std::max(first, sint32(0)); b < SegmentCount(); ++b)
    if (mSegments[size_t(b)]->GetStartDistance() >= distance) return b - 1;
  return SegmentCount() - 1;
}

// ---------------------------------------------------------------- shapers

bool cPathShaper::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != 1 && iid != kIIDPathShaper && iid != OwnIID()) return false;
  *out = static_cast<cPathShaper*>(this);
  return true;
}

bool cPathShaper::PositionAtDistance(cVector3& out, cPath* path, float distance) {
  const sint32 count = path->WayPointCount();
  sint32 i = -1;
  float parameter = 0.0f;
  const cPathSegment* segment = path->LookUpDistance(distance, SeeksSegmentsAcrossPath(), &i, &parameter);
  if (i == -1) return path->GetWayPointPosition(out, 0);
  if (i < count - 1) {
    if (segment) return PositionOnSegment(segment, parameter, out);
    return path->GetWayPointPosition(out, i);  // no segment to be had
  }
  return path->GetWayPointPosition(out, count - 1);
}

bool cPathShaper::DirectionAtDistance(cVector3& out, cPath* path, float distance) {
  out = cVector3(0.0f, 0.0f, 0.0f);
  const sint32 count = path->WayPointCount();
  if (count == 0) return false;
  cVector3 first, last, p;
  // At either end: the first non-zero difference from the end way point.
  // Coincident way points all the way along give the zero vector.
  if (distance <= kEndTolerance) {
    path->GetWayPointPosition(first, 0);
    for (sint32 i = 1; i < count; ++i) {
      path->GetWayPointPosition(p, i);
      if (!IsZero(p - first)) {
        out = p - first;
        return true;
      }
    }
    return false;
  }
  sint32 i = -1;
  float parameter = 0.0f;
  const cPathSegment* segment = path->LookUpDistance(distance, SeeksSegmentsAcrossPath(), &i, &parameter);
  if (distance >= path->Length() - kEndTolerance || i >= count - 1) {
    path->GetWayPointPosition(last, count - 1);
    for (sint32 k = count - 2; k >= 0; --k) {
      path->GetWayPointPosition(p, k);
      if (!IsZero(last - p)) {
        out = last - p;
        return true;
      }
    }
    return false;
  }
  return segment && DirectionOnSegment(segment, parameter, out);
}

float cPathShaper::HeadingAtDistance(cPath* path, float distance) {
  cVector3 d;
  DirectionAtDistance(d, path, distance);
  return std::atan2(-d.x, d.y);
}

namespace {

// The linear and fixed builds: one line segment per way point with the pairs
// (0, 0) and (length to the next way point, 1).
void BuildLines(cPath* path, bool setDistances) {
  float total = 0.0f;
  const sint32 count = path->WayPointCount();
  for (sint32 i = 0; i < count; ++i) {
    cPathWayPoint* wayPoint = path->GetWayPoint(i);
    if (wayPoint->SegmentCount() > 0 && !wayPoint->GetSegment(0)->IsLine()) wayPoint->DetachAllSegments();
    if (wayPoint->SegmentCount() == 0) {
      cJQRefPtr<cPathSegment> line(new cPathSegmentLine());
      wayPoint->AttachSegment(line.get());
    }
    if (setDistances) wayPoint->SetDistance(total);
    cPathSegment* segment = wayPoint->GetSegment(0);
    segment->SetStartDistance(total);
    segment->ClearTable();
    segment->AddPair(0.0f, 0.0f);
    if (i + 1 < count) {
      const float length = Distance(wayPoint->GetPosition(), path->GetWayPoint(i + 1)->GetPosition());
      segment->AddPair(length, 1.0f);
      total += length;
    }
  }
}

bool NormalisedDifference(cPath* path, sint32 from, cVector3& out) {
  cVector3 a, b;
  if (path->WayPointCount() < 2 || !path->GetWayPointPosition(a, from) || !path->GetWayPointPosition(b, from + 1))
    return false;
  const cVector3 d = b - a;
  const float length = d.Length();
  if (!(length > 0.0f)) return false;
  out = d * (1.0f / length);
  return true;
}

// The path and index of the way point a segment starts at; -1 when detached.
sint32 WayPointIndexOf(const cPathSegment* segment, cPath** path) {
  cPathWayPoint* wayPoint = segment ? segment->GetWayPoint() : nullptr;
  *path = wayPoint ? wayPoint->GetOwner() : nullptr;
  return *path ? (*path)->IndexOfWayPoint(wayPoint) : -1;
}

cVector3 EvaluateRows(const cPathSegmentCubic* cubic, float t) {
  return EvaluateRowsAt([cubic](sint32 c) { return cubic->GetRow(c); }, t);
}

}  // namespace

cPathShaperLinear* cPathShaperLinear::Instance() {
  static cPathShaperLinear* shaper = new cPathShaperLinear();
  return shaper;
}

bool cPathShaperLinear::Build(cPath* path) {
  if (!path || path->WayPointCount() == 0 || path->IsBuilt()) return false;
  BuildLines(path, true);
  return true;
}

bool cPathShaperLinear::PositionOnSegment(const cPathSegment* segment, float parameter, cVector3& out) {
  cPath* path = nullptr;
  const sint32 c = WayPointIndexOf(segment, &path);
  if (c < 0) return false;
  cVector3 a, b;
  path->GetWayPointPosition(a, c);
  if (c >= path->WayPointCount() - 1) {
    out = a;
    return true;
  }
  path->GetWayPointPosition(b, c + 1);
  out = a + (b - a) * parameter;
  return true;
}

bool cPathShaperLinear::DirectionOnSegment(const cPathSegment* segment, float, cVector3& out) {
  cPath* path = nullptr;
  const sint32 c = WayPointIndexOf(segment, &path);
  if (c < 0) return false;
  return NormalisedDifference(path, std::min(c, path->WayPointCount() - 2), out);
}

cPathShaperFixed* cPathShaperFixed::Instance() {
  static cPathShaperFixed* shaper = new cPathShaperFixed();
  return shaper;
}

bool cPathShaperFixed::Build(cPath* path) {
  if (!path || path->WayPointCount() == 0 || path->IsBuilt()) return false;
  BuildLines(path, false);
  return true;
}

bool cPathShaperFixed::PositionOnSegment(const cPathSegment* segment, float, cVector3& out) {
  cPath* path = nullptr;
  if (WayPointIndexOf(segment, &path) < 0) return false;
  return path->GetWayPointPosition(out, 0);
}

bool cPathShaperFixed::DirectionOnSegment(const cPathSegment* segment, float, cVector3& out) {
  cPath* path = nullptr;
  if (WayPointIndexOf(segment, &path) < 0) return false;
  return NormalisedDifference(path, 0, out);
}

cPathShaperSpline* cPathShaperSpline::Instance() {
  static cPathShaperSpline* shaper = new cPathShaperSpline();
  return shaper;
}

bool cPathShaperSpline::Build(cPath* path) {
  if (!path || path->WayPointCount() == 0 || path->IsBuilt()) return false;
  const sint32 n = path->WayPointCount();
  // Control points: the first and last way points three times more each.
  std::vector<cVector3> control;
  control.reserve(size_t(n) + 6);
  for (sint32 i = 0; i < 3; ++i) control.push_back(path->GetWayPoint(0)->GetPosition());
  for (sint32 i = 0; i < n; ++i) {
    path->GetWayPoint(i)->DetachAllSegments();
    control.push_back(path->GetWayPoint(i)->GetPosition());
  }
  for (sint32 i = 0; i < 3; ++i) control.push_back(path->GetWayPoint(n - 1)->GetPosition());

  float total = 0.0f;
  float chordal = 0.0f;
  sint32 lastAttached = 0;
  std::vector<float> chordalAt(size_t(n), 0.0f);
  for (sint32 k = 0; k <= n + 2; ++k) {
    const cVector3& p0 = control[size_t(k)];
    const cVector3& p1 = control[size_t(k) + 1];
    const cVector3& p2 = control[size_t(k) + 2];
    const cVector3& p3 = control[size_t(k) + 3];
    cJQRefPtr<cPathSegmentCubic> cubic(new cPathSegmentCubic());
    for (sint32 c = 0; c < 3; ++c) {
      const float a = p0[c], b = p1[c], d = p2[c], e = p3[c];
      const float row[4] = {(a + 4.0f * b + d) / 6.0f, (-3.0f * a + 3.0f * d) / 6.0f,
                            (3.0f * a - 6.0f * b + 3.0f * d) / 6.0f, (-a + 3.0f * b - 3.0f * d + e) / 6.0f};
      cubic->SetRow(c, row);
    }
    // Arc-length table.
    cubic->SetStartDistance(total);
    cubic->ClearTable();
    cubic->AddPair(0.0f, 0.0f);
    const float span = (Distance(p0, p1) + Distance(p1, p2) + Distance(p2, p3)) * kSamplesPerLength;
    // A span that is not finite (or too large to count) takes no samples.
    const sint32 m = span >= 0.0f && span < 2147483520.0f ? sint32(span) : 0;
    float length = 0.0f;
    if (m > 0) {
      const float baseStep = 1.0f / float(m);
      float step = baseStep, t = 0.0f;
      // Marks are counted, not summed, so that they advance at any length.
      uint32 marks = 1;
      float mark = kMarkSpacing;
      cVector3 previous = EvaluateRows(cubic.get(), 0.0f);
      while (t < 1.0f) {
        const float next = std::min(t + step, 1.0f);
        const cVector3 q = EvaluateRows(cubic.get(), next);
        const float d = Distance(previous, q);
        if (d >= kMaxSampleMove && step > kSmallestSampleStep) {
          step = std::max(step * 0.5f, kSmallestSampleStep);
          continue;
        }
        const float reached = length + d;
        for (; mark <= reached; mark = float(++marks) * kMarkSpacing) {
          const float parameter = t + (mark - length) / d * step;
          if (parameter < 1.0f) cubic->AddPair(mark, parameter);
        }
        previous = q;
        t = next;
        length = reached;
        step = baseStep;
      }
    }
    cubic->AddPair(length, 1.0f);
    total += length;
    // Way point 0 holds the first four segments.
    const sint32 owner = k <= 3 ? 0 : k - 3;
    cPathWayPoint* wayPoint = path->GetWayPoint(owner);
    wayPoint->AttachSegment(cubic.get());
    if (owner != lastAttached) {
      chordal += Distance(path->GetWayPoint(lastAttached)->GetPosition(), wayPoint->GetPosition());
      lastAttached = owner;
    }
    chordalAt[size_t(owner)] = chordal;
    wayPoint->SetDistance(chordal);
  }
  // Way-point distances: chordal fractions of the spline's length. All way
  // points at one place have no chordal length: every distance is then 0.
  for (sint32 j = 0; j < n; ++j) {
    float d;
    if (j == 0) d = 0.0f;
    else if (j == n - 1) d = total;
    else d = chordal > 0.0f ? chordalAt[size_t(j)] / chordal * total : 0.0f;
    path->GetWayPoint(j)->SetDistance(d);
  }
  return true;
}

bool cPathShaperSpline::PositionOnSegment(const cPathSegment* segment, float parameter, cVector3& out) {
  if (!segment || segment->IsLine()) return false;
  out = EvaluateRows(static_cast<const cPathSegmentCubic*>(segment), parameter);
  return true;
}

bool cPathShaperSpline::DirectionOnSegment(const cPathSegment* segment, float t, cVector3& out) {
  if (!segment || segment->IsLine()) return false;
  const auto* cubic = static_cast<const cPathSegmentCubic*>(segment);
  out = EvaluateDerivativeAt([cubic](sint32 c) { return cubic->GetRow(c); }, t);
  return true;
}

// ---------------------------------------------------------------- the path

bool cPath::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDPathObject) {
    *out = this;
  } else if (iid == 1) {
    *out = static_cast<cIPath*>(this);
  } else {
    return false;
  }
  AddRef();
  return true;
}

uint32 cPath::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

cPath::~cPath() { ClearWayPoints(); }

void cPath::AddWayPoint(const cVector3& position, uint32 kind, uint32 value) {
  InsertWayPoint(position, WayPointCount(), kind, value);
}

void cPath::InsertWayPoint(const cVector3& position, sint32 index, uint32 kind, uint32 value) {
  cJQRefPtr<cPathWayPoint> wayPoint(new cPathWayPoint());
  wayPoint->mpHolder = this;
  wayPoint->SetOwner(this);
  wayPoint->SetPosition(position);
  wayPoint->SetKind(kind);
  wayPoint->SetValue(value);
  index = std::clamp(index, sint32(0), WayPointCount());
  mWayPoints.insert(mWayPoints.begin() + index, wayPoint);
  mbBuilt = false;
  Changed();
}

void cPath::RemoveWayPoint(sint32 index) {
  if (index < 0 || index >= WayPointCount()) return;
  cPathWayPoint* wayPoint = mWayPoints[size_t(index)].get();
  wayPoint->mpHolder = nullptr;
  wayPoint->SetOwner(nullptr);
  // The segments point back at their way point; a way point held elsewhere
  // keeps them, a released one drops them with itself.
  mWayPoints.erase(mWayPoints.begin() + index);
  mbBuilt = false;
  Changed();
}

void cPath::ClearWayPoints() {
  while (!mWayPoints.empty()) RemoveWayPoint(WayPointCount() - 1);
}

void cPath::SetWayPointPosition(sint32 index, const cVector3& position) {
  if (cPathWayPoint* wayPoint = GetWayPoint(index)) wayPoint->SetPosition(position);
  mbBuilt = false;
  Changed();
}

void cPath::SetShaper(cPathShaper* shaper) {
  mpShaper = shaper;
  mbBuilt = false;
  Changed();
}

bool cPath::Build() {
  if (mbBuilt) return true;
  if (!mpShaper) return false;
  const bool result = mpShaper->Build(this);
  mbBuilt = true;
  BuildFlatSegments();
  return result;
}

void cPath::BuildFlatSegments() {
  mFlat.valid = false;
  mFlat.lookupValid = false;
  mFlat.segment = 0;
  mFlat.starts.clear();
  mFlat.segments.clear();
  mFlat.pairCounts.clear();
  mFlat.parameters.clear();
  if (mWayPoints.empty() || !dynamic_cast<const cPathShaperSpline*>(mpShaper)) return;
  SegmentIndexAtDistance(0.0f, 0);  // finds whether the way-point distances ascend
  if (mnDistanceOrder != kOrderAscending) return;
  size_t segments = 0, pairs = 0;
  for (const auto& wayPoint : mWayPoints)
    for (sint32 s = 0; s < wayPoint->SegmentCount(); ++s) {
      ++segments;
      pairs += wayPoint->GetSegment(s)->PairCount();
    }
  mFlat.starts.reserve(segments + 1);
  mFlat.pairCounts.reserve(segments);
  mFlat.segments.reserve(segments);
  mFlat.parameters.reserve(pairs);
  for (const auto& wayPoint : mWayPoints) {
    const sint32 count = wayPoint->SegmentCount();
    if (count == 0) return;
    for (sint32 s = 0; s < count; ++s) {
      const cPathSegment* segment = wayPoint->GetSegment(s);
      // The spline's tables and starts ascend; any other keeps the objects'
      // scans.
      if (segment->IsLine() || !segment->LengthsAscend()) return;
      const float start = segment->GetStartDistance();
      if (start != start || (!mFlat.starts.empty() && !(mFlat.starts.back() <= start))) return;
      const auto* cubic = static_cast<const cPathSegmentCubic*>(segment);
      const std::pair<float, float>* table = segment->Pairs();
      const size_t n = segment->PairCount();
      // The copy keeps the parameters only and works the keys out: the
      // build's tables hold exactly the keys MarkKey gives.
      for (size_t k = 0; k < n; ++k) {
        const float key = MarkKey(k, n, table[n - 1].first);
        if (std::memcmp(&key, &table[k].first, sizeof key) != 0) return;
      }
      sFlatSegment flat;
      for (sint32 c = 0; c < 3; ++c) std::memcpy(flat.rows[c], cubic->GetRow(c), sizeof flat.rows[c]);
      flat.start = start;
      flat.firstPair = uint32(mFlat.parameters.size());
      // The marks lie evenly 0.01 apart up to the last pair, which holds
      // the segment's whole length.
      flat.lastMark = n >= 3 ? MarkKey(n - 2, n, 0.0f) : -1.0f;
      flat.lastKey = n > 0 ? table[n - 1].first : 0.0f;
      for (size_t k = 0; k < n; ++k) mFlat.parameters.push_back(table[k].second);
      mFlat.segments.push_back(flat);
      mFlat.pairCounts.push_back(uint32(n));
      mFlat.starts.push_back(start);
    }
  }
  mFlat.length = Length();
  mFlat.firstDistance = mDistances.front();
  mFlat.lastDistance = mDistances.back();
  mFlat.startScale = GuessScale(mFlat.starts.size(), mFlat.starts.front(), mFlat.starts.back());
  // Buckets, four a segment on average, over the first start up to the last
  // way point's distance. A distance's bucket never falls as the distance
  // grows (a difference and a product by a positive number keep the order),
  // so the starts in the buckets below a distance's lie below it and those
  // in the buckets above lie above it: the count of starts at or below the
  // distance is the bucket's count from below plus its own starts at or
  // below the distance, at most two compared (more, and the lookup
  // searches).
  mFlat.buckets.clear();
  mFlat.bucketScale = 0.0f;
  const float origin = mFlat.starts.front();
  const float span = mFlat.lastDistance - origin;
  const size_t wanted = mFlat.starts.size() * 4;
  if (span > 0.0f && span <= std::numeric_limits<float>::max() && wanted < size_t(1) << 20) {
    const float scale = float(wanted) / span;
    const float top = (mFlat.lastDistance - origin) * scale;
    if (scale > 0.0f && scale <= std::numeric_limits<float>::max() && top >= 0.0f && top < float(1u << 21)) {
      const size_t buckets = size_t(top) + 1;
      std::vector<uint32> inBucket(buckets, 0);
      for (const float start : mFlat.starts) {
        const float f = (start - origin) * scale;
        if (f >= 0.0f && f < float(buckets)) ++inBucket[size_t(f)];
      }
      mFlat.buckets.resize(buckets);
      const float inf = std::numeric_limits<float>::infinity();
      const auto startAt = [&](size_t k) { return k < mFlat.starts.size() ? mFlat.starts[k] : inf; };
      uint32 below = 0;
      for (size_t b = 0; b < buckets; ++b) {
        sFlatPath::sBucket& bucket = mFlat.buckets[b];
        bucket.below = inBucket[b] > 2 ? sFlatPath::kSearchBucket : below;
        bucket.starts[0] = startAt(below > 0 ? below - 1 : 0);
        bucket.starts[1] = startAt(below);
        bucket.starts[2] = startAt(size_t(below) + 1);
        below += inBucket[b];
      }
      mFlat.bucketScale = scale;
    }
  }
  mFlat.starts.push_back(std::numeric_limits<float>::infinity());  // ends the search's step past the last start
  mFlat.valid = true;
}

inline void cPath::FillFlatLookUp(float distance, uint32 bits) {
  mFlat.distanceBits = bits;
  mFlat.lookupValid = true;
  mFlat.inside = false;
  // SegmentIndexAtDistance (d, 0) lies in 0 .. count - 2 exactly when the
  // distance lies above the first way point's and not above the last one's
  // (the distances ascend); NaN lies nowhere.
  if (!(distance > mFlat.firstDistance) || !(distance <= mFlat.lastDistance)) return;
  // The last segment starting at or before the distance (the first when
  // none does), as the objects' scan finds it over the same ascending
  // starts: `above` counts the starts at or below the distance.
  const float* starts = mFlat.starts.data();
  size_t s = 0;
  float start = starts[0];
  const float f = (distance - starts[0]) * mFlat.bucketScale;
  if (f < 0.0f) {
    // Before the first start: the first segment.
  } else if (f < float(mFlat.buckets.size()) && mFlat.buckets[size_t(f)].below != sFlatPath::kSearchBucket) {
    // The segment before the bucket's starts, or one of them at or below
    // the distance.
    const sFlatPath::sBucket& bucket = mFlat.buckets[size_t(f)];
    const bool first = bucket.starts[1] <= distance, second = bucket.starts[2] <= distance;
    const size_t above = bucket.below + (first ? 1 : 0) + (second ? 1 : 0);
    s = above > 0 ? above - 1 : 0;
    start = second ? bucket.starts[2] : first ? bucket.starts[1] : bucket.starts[0];
  } else {
    const size_t above = SearchFlatStarts(distance);
    s = above > 0 ? above - 1 : 0;
    start = starts[s];
  }
  const sFlatSegment& flat = mFlat.segments[s];
  mFlat.segment = uint32(s);
  mFlat.inside = true;
  // As the segment's ParameterAtLength: the first pair whose length is not
  // below the distance's and its predecessor, by the same sums over the
  // same numbers. Between 0 and the last mark that pair is the mark just
  // past the length, found from the length itself and checked.
  const float length = distance - start;
  if (length > 0.0f && length <= flat.lastMark) {
    const uint32 i = uint32(length * (1.0f / kMarkSpacing)) + 1;
    const float low = float(i - 1) * kMarkSpacing, high = float(i) * kMarkSpacing;
    if (low < length && length <= high) {
      // Marks ascend, so none before i reaches the length and i lies below
      // the last pair; the width is above 0.
      const float* parameters = mFlat.parameters.data() + flat.firstPair;
      mFlat.parameter = parameters[i - 1] + (length - low) / (high - low) * (parameters[i] - parameters[i - 1]);
      return;
    }
  }
  mFlat.parameter = FlatParameterInTable(s, length);
}

size_t cPath::SearchFlatStarts(float distance) const {
  const float* starts = mFlat.starts.data();
  return UpperBoundFromGuess(mFlat.segments.size(), distance, [starts](size_t k) { return starts[k]; },
                             mFlat.startScale);
}

float cPath::FlatParameterInTable(size_t segment, float length) const {
  const sFlatSegment& flat = mFlat.segments[segment];
  const size_t n = mFlat.pairCounts[segment];
  const float last = flat.lastKey;
  const float* parameters = mFlat.parameters.data() + flat.firstPair;
  return InterpolateAt(
      n, length, true, [n, last](size_t k) { return MarkKey(k, n, last); },
      [parameters](size_t k) { return parameters[k]; }, 1.0f / kMarkSpacing);
}

inline bool cPath::LookUpFlat(float distance, const sFlatSegment** segment, float* parameter) {
  uint32 bits;
  std::memcpy(&bits, &distance, sizeof bits);
  if (!mFlat.lookupValid || mFlat.distanceBits != bits) FillFlatLookUp(distance, bits);
  *segment = &mFlat.segments[mFlat.segment];
  *parameter = mFlat.parameter;
  return mFlat.inside;
}

cPathWayPoint* cPath::GetWayPoint(sint32 index) const {
  return index < 0 || index >= WayPointCount() ? nullptr : mWayPoints[size_t(index)].get();
}

bool cPath::GetWayPointPosition(cVector3& out, sint32 index) const {
  const cPathWayPoint* wayPoint = GetWayPoint(index);
  if (!wayPoint) {
    out = cVector3(0.0f, 0.0f, 0.0f);
    return false;
  }
  out = wayPoint->GetPosition();
  return true;
}

float cPath::GetWayPointStartDistance(sint32 index) const {
  const cPathWayPoint* wayPoint = GetWayPoint(index);
  const cPathSegment* segment = wayPoint ? wayPoint->GetSegment(0) : nullptr;
  return segment ? segment->GetStartDistance() : 0.0f;
}

float cPath::GetWayPointDistance(sint32 index) const {
  const cPathWayPoint* wayPoint = GetWayPoint(index);
  return wayPoint ? wayPoint->GetDistance() : 0.0f;
}

sint32 cPath::FindWayPointBeyond(const cVector3& point, float radius, bool fromEnd) const {
  const sint32 count = WayPointCount();
  const float limit = radius * radius;
  for (sint32 k = 0; k < count; ++k) {
    const sint32 i = fromEnd ? count - 1 - k : k;
    if ((mWayPoints[size_t(i)]->GetPosition() - point).SquaredLength() > limit) return i;
  }
  return -1;
}

sint32 cPath::IndexOfWayPoint(const cPathWayPoint* wayPoint) const {
  for (size_t i = 0; i < mWayPoints.size(); ++i)
    if (mWayPoints[i].get() == wayPoint) return sint32(i);
  return -1;
}

sint32 cPath::SegmentIndexAtDistance(float distance, sint32 first) const {
  if (mnDistanceOrder == kOrderUnknown) {
    mnDistanceOrder = kOrderAscending;
    mDistances.clear();
    for (size_t i = 0; i < mWayPoints.size(); ++i) {
      const float d = mWayPoints[i]->GetDistance();
      if (d != d || (i > 0 && !(mDistances.back() <= d))) {
        mnDistanceOrder = kOrderUnordered;
        mDistances.clear();
        break;
      }
      mDistances.push_back(d);
    }
  }
  first = std::max(first, sint32(0));
  if (mnDistanceOrder == kOrderAscending && first <= WayPointCount() && distance == distance) {
    // The same way point as the scan below: the first at the distance or
    // beyond.
    const float* d = mDistances.data() + first;
    const size_t at = LowerBoundFromGuess(mDistances.size() - size_t(first), distance, [d](size_t k) { return d[k]; });
    return first + sint32(at) - 1;
  }
  for (sint32 b = first; b < WayPointCount(); ++b)
    if (mWayPoints[size_t(b)]->GetDistance() >= distance) return b - 1;
  return WayPointCount() - 1;
}

const cPathSegment* cPath::LookUpDistance(float distance, bool acrossPath, sint32* index, float* parameter) {
  uint32 bits;
  std::memcpy(&bits, &distance, sizeof bits);
  if (!mLookup.valid || mLookup.distanceBits != bits || mLookup.acrossPath != acrossPath) {
    mLookup.index = SegmentIndexAtDistance(distance, 0);
    mLookup.parameter = 0.0f;
    mLookup.segment = nullptr;
    if (acrossPath) {
      if (mLookup.index < WayPointCount() - 1) mLookup.segment = SegmentAcrossPath(distance);
    } else if (const cPathWayPoint* wayPoint = GetWayPoint(std::max(mLookup.index, sint32(0)))) {
      const sint32 s = std::max(wayPoint->SegmentIndexAtDistance(distance, 0), sint32(0));
      mLookup.segment = wayPoint->GetSegment(s);
    }
    if (const cPathSegment* segment = mLookup.segment)
      mLookup.parameter = segment->ParameterAtLength(distance - segment->GetStartDistance());
    mLookup.distanceBits = bits;
    mLookup.acrossPath = acrossPath;
    mLookup.valid = true;
  }
  *index = mLookup.index;
  *parameter = mLookup.parameter;
  return mLookup.segment;
}

const cPathSegment* cPath::SegmentAcrossPath(float distance) const {
  // Backwards from the last segment: the first met starting at or before the
  // distance is the last such in path order.
  const cPathSegment* first = nullptr;
  for (size_t w = mWayPoints.size(); w-- > 0;) {
    const cPathWayPoint* wayPoint = mWayPoints[w].get();
    for (sint32 s = wayPoint->SegmentCount(); s-- > 0;) {
      const cPathSegment* segment = wayPoint->GetSegment(s);
      if (segment->GetStartDistance() <= distance) return segment;
      first = segment;
    }
  }
  return first;
}

sint32 PathOrderedFloatBits(float value) {
  uint32 bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (bits & 0x80000000u) return -sint32(bits & 0x7FFFFFFFu);
  return sint32(bits);
}

sint32 cPath::FindWayPointAt(const cVector3& point, sint32 first) const {
  const auto near = [](float a, float b) {
    const int64_t d = int64_t(PathOrderedFloatBits(a)) - int64_t(PathOrderedFloatBits(b));
    return d >= -32 && d <= 31;
  };
  for (sint32 i = std::max(first, sint32(0)); i < WayPointCount(); ++i) {
    const cVector3& p = mWayPoints[size_t(i)]->GetPosition();
    if (near(p.x, point.x) && near(p.y, point.y) && near(p.z, point.z)) return i;
  }
  return -1;
}

void cPath::ChordPointAtDistance(cVector3& out, float distance, bool skipKindOne) {
  const sint32 count = WayPointCount();
  if (count == 0) {
    out = cVector3(0.0f, 0.0f, 0.0f);
    return;
  }
  const auto kindOne = [&](sint32 i) { return skipKindOne && mWayPoints[size_t(i)]->GetKind() == 1; };
  sint32 i = std::clamp(SegmentIndexAtDistance(distance, 0), sint32(0), count - 1);
  while (i > 0 && kindOne(i)) --i;
  while (i < count - 1 && kindOne(i)) ++i;
  const cVector3 a = mWayPoints[size_t(i)]->GetPosition();
  if (kindOne(i) || i >= count - 1) {
    out = a;
    return;
  }
  sint32 j = i + 1;
  while (j < count - 1 && kindOne(j)) ++j;
  if (kindOne(j)) {
    out = a;
    return;
  }
  const cVector3 s = mWayPoints[size_t(j)]->GetPosition() - a;
  float u = 0.0f;
  const float s2 = s.SquaredLength();
  if (s2 > 0.0f) {
    cVector3 p;
    PositionAtDistance(p, distance);
    u = std::clamp(cVector3::Dot(p - a, s) / s2, 0.0f, 1.0f);
  }
  out = a + s * u;
}

void cPath::PositionAtDistance(cVector3& out, float distance) {
  const sFlatSegment* segment;
  float parameter;
  if (mFlat.valid && LookUpFlat(distance, &segment, &parameter)) {
    out = EvaluateRowsAt([segment](sint32 c) { return segment->rows[c]; }, parameter);
    return;
  }
  if (mpShaper) {
    mpShaper->PositionAtDistance(out, this, distance);
    return;
  }
  GetWayPointPosition(out, 0);
}

cVector3 cPath::PositionAtDistance(float distance) {
  cVector3 out;
  PositionAtDistance(out, distance);
  return out;
}

bool cPath::DirectionAtDistance(cVector3& out, float distance) {
  // Away from the ends the spline's direction is the derivative of the
  // segment's rows.
  const sFlatSegment* segment;
  float parameter;
  if (mFlat.valid && distance > kEndTolerance && distance < mFlat.length - kEndTolerance &&
      LookUpFlat(distance, &segment, &parameter)) {
    out = EvaluateDerivativeAt([segment](sint32 c) { return segment->rows[c]; }, parameter);
    return true;
  }
  if (mpShaper) return mpShaper->DirectionAtDistance(out, this, distance);
  out = cVector3(0.0f, 0.0f, 0.0f);
  return false;
}

float cPath::HeadingAtDistance(float distance) {
  const sFlatSegment* segment;
  float parameter;
  if (mFlat.valid && distance > kEndTolerance && distance < mFlat.length - kEndTolerance &&
      LookUpFlat(distance, &segment, &parameter)) {
    const cVector3 d = EvaluateDerivativeAt([segment](sint32 c) { return segment->rows[c]; }, parameter);
    return std::atan2(-d.x, d.y);
  }
  if (mpShaper) return mpShaper->HeadingAtDistance(this, distance);
  return 0.0f;
}

float cPath::Length() { return WayPointCount() < 2 ? 0.0f : mWayPoints.back()->GetDistance(); }

cIJQUnknown* NewPathWayPoint() { return new cPathWayPoint(); }
cIJQUnknown* NewPathSegmentLine() { return static_cast<cPathSegment*>(new cPathSegmentLine()); }
cIJQUnknown* NewPathSegmentCubic() { return static_cast<cPathSegment*>(new cPathSegmentCubic()); }
cIJQUnknown* NewPath() { return static_cast<cIPath*>(new cPath()); }
cIJQUnknown* NewPathShaperLinear() { return cPathShaperLinear::Instance(); }
cIJQUnknown* NewPathShaperSpline() { return cPathShaperSpline::Instance(); }
cIJQUnknown* NewPathShaperFixed() { return cPathShaperFixed::Instance(); }
