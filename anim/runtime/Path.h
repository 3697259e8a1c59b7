#pragma once
// Paths that characters walk: an ordered list of way points in world space,
// turned by a shaper into a chain of segments parameterised by arc length
// (straight lines or a uniform cubic B-spline through the points), so that
// the path entry and the locomotion node can ask for the position, direction
// and heading at any distance along the path.
//
// Way points hold the segments that start at them; the path holds its way
// points and its shaper. The three shapers are stateless and exist once each
// for the run.
#include <utility>
#include <vector>

#include "anim/runtime/ChoreoEntry.h"
#include "framework/core/JQFixedBlockPool.h"
#include "framework/core/JQUnknown.h"
#include "math/MathTypes.h"

constexpr uint32 kClsidPathWayPoint = 0xDC1D30CB;
constexpr uint32 kIIDPathWayPoint = 0x3C1D30C7;
constexpr uint32 kIIDPathSegment = 0x3C3878C7;
constexpr uint32 kClsidPathSegmentLine = 0x1C38B7A0;
constexpr uint32 kIIDPathSegmentLine = 0x1C38B79B;
constexpr uint32 kClsidPathSegmentCubic = 0x5C38D2D4;
constexpr uint32 kIIDPathSegmentCubic = 0xBC38D2C6;
constexpr uint32 kClsidPath = 0x1C1D06AD;
constexpr uint32 kIIDPathObject = 0xFC1D06A9;
constexpr uint32 kIIDPathShaper = 0xBC1E2FEA;
constexpr uint32 kClsidPathShaperFixed = 0x1D110377;
constexpr uint32 kIIDPathShaperFixed = 0x3D110371;
constexpr uint32 kClsidPathShaperSpline = 0xBC27C513;
constexpr uint32 kIIDPathShaperSpline = 0x7C27C50D;
constexpr uint32 kClsidPathShaperLinear = 0xFC1E349A;
constexpr uint32 kIIDPathShaperLinear = 0x3C1E3416;

class cPath;
class cPathWayPoint;

// ---------------------------------------------------------------- segments

// One segment's arc-length table: pairs {length from the segment's start,
// curve parameter}, ascending.
class cPathSegment : public cIJQUnknown {
 public:
  cPathSegment(const cPathSegment&) = delete;
  cPathSegment& operator=(const cPathSegment&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  virtual void SetStartDistance(float distance) {
    mfStartDistance = distance;
    TableChanged();
  }
  virtual void ClearTable() {
    mTable.clear();
    mbLengthsAscend = mbParametersAscend = true;
    TableChanged();
  }
  virtual void AddPair(float length, float parameter);
  // The length of the last pair; 0 with fewer than two pairs.
  virtual float TotalLength() const;
  // Linear interpolation between the neighbouring pairs; 0 with fewer than
  // two pairs.
  virtual float ParameterAtLength(float length) const;
  virtual float LengthAtParameter(float parameter) const;
  virtual float GetStartDistance() const { return mfStartDistance; }

  size_t PairCount() const { return mTable.size(); }
  const std::pair<float, float>& Pair(size_t i) const { return mTable[i]; }
  const std::pair<float, float>* Pairs() const { return mTable.data(); }
  bool IsLine() const { return mbLine; }
  // Whether the table's lengths never fall (ParameterAtLength then searches
  // by halves).
  bool LengthsAscend() const { return mbLengthsAscend; }
  // The way point the segment starts at (no reference); set while attached.
  cPathWayPoint* GetWayPoint() const { return mpWayPoint; }
  void SetWayPoint(cPathWayPoint* wayPoint) { mpWayPoint = wayPoint; }

 protected:
  explicit cPathSegment(bool line) : mbLine(line) {}
  // Tells the path holding the segment that its lookups (and its flat copy
  // of the segments) may have changed.
  void TableChanged();
  virtual ~cPathSegment() = default;
  virtual bool AnswersOwn(uint32 iid) const = 0;

 private:
  uint32 mnRefCount = 0;
  bool mbLine;
  float mfStartDistance = 0.0f;
  std::vector<std::pair<float, float>> mTable;
  // Whether the lengths and the parameters never fall: the lookups may then
  // search by halves instead of scanning.
  bool mbLengthsAscend = true, mbParametersAscend = true;
  cPathWayPoint* mpWayPoint = nullptr;
};

class cPathSegmentLine final : public cPathSegment {
 public:
  cPathSegmentLine() : cPathSegment(true) {}

 protected:
  bool AnswersOwn(uint32 iid) const override { return iid == kIIDPathSegmentLine; }
};

class cPathSegmentCubic final : public cPathSegment {
  JQ_FIXED_BLOCK_POOL(cPathSegmentCubic, 256)
 public:
  cPathSegmentCubic() : cPathSegment(false) {}
  // Row `component` (0 x, 1 y, 2 z): c0 + c1 t + c2 t^2 + c3 t^3.
  void SetRow(sint32 component, const float row[4]);
  const float* GetRow(sint32 component) const { return mRows[component < 0 || component > 2 ? 0 : component]; }

 protected:
  bool AnswersOwn(uint32 iid) const override { return iid == kIIDPathSegmentCubic; }

 private:
  float mRows[3][4] = {};
};

// ---------------------------------------------------------------- way points

class cPathWayPoint final : public cIJQUnknown {
  JQ_FIXED_BLOCK_POOL(cPathWayPoint, 256)
 public:
  cPathWayPoint() = default;
  cPathWayPoint(const cPathWayPoint&) = delete;
  cPathWayPoint& operator=(const cPathWayPoint&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  virtual void SetOwner(cPath* owner) { mpOwner = owner; }
  virtual void SetPosition(const cVector3& position) { mPosition = position; }
  virtual void SetKind(uint32 kind) { mnKind = kind; }
  virtual void SetDistance(float distance);
  virtual void SetValue(uint32 value) { mnValue = value; }
  // Held by reference, kept in the order of the segments' start distances.
  virtual void AttachSegment(cPathSegment* segment);
  virtual void DetachSegment(sint32 index);
  virtual cPath* GetOwner() const { return mpOwner; }
  virtual const cVector3& GetPosition() const { return mPosition; }
  virtual uint32 GetKind() const { return mnKind; }
  virtual float GetDistance() const { return mfDistance; }
  virtual uint32 GetValue() const { return mnValue; }
  // No reference added; null outside the list.
  virtual cPathSegment* GetSegment(sint32 index) const;
  virtual sint32 IndexOfSegment(const cPathSegment* segment) const;
  // Scanning from `first`, the first segment starting at `distance` or later
  // gives its index - 1; none gives count - 1.
  virtual sint32 SegmentIndexAtDistance(float distance, sint32 first) const;
  virtual sint32 SegmentCount() const { return sint32(mSegments.size()); }

  void DetachAllSegments();
  // A segment's start or table changed: the holding path's lookups are redone.
  void SegmentsChanged();

 private:
  friend class cPath;
  ~cPathWayPoint();

  uint32 mnRefCount = 0;
  cPath* mpOwner = nullptr;
  // The path whose list holds this way point (set and cleared by that path):
  // the one told of changes to the distance and the segments, as its kept
  // lookups and flat copy are made from them. Kept apart from the owner,
  // which a caller may set to anything while the way point stays in the list.
  cPath* mpHolder = nullptr;
  cVector3 mPosition;
  uint32 mnKind = 0;
  float mfDistance = 0.0f;
  uint32 mnValue = 0;
  std::vector<cJQRefPtr<cPathSegment>> mSegments;
};

// ---------------------------------------------------------------- shapers

class cPathShaper : public cIJQUnknown {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  // The shapers live for the run.
  uint32 AddRef() override { return 2; }
  uint32 Release() override { return 1; }

  virtual bool Build(cPath* path) = 0;
  virtual bool PositionAtDistance(cVector3& out, cPath* path, float distance);
  // Not normalised on the spline; false when no direction can be had.
  virtual bool DirectionAtDistance(cVector3& out, cPath* path, float distance);
  // Radians: atan2(-x, y) of the direction.
  virtual float HeadingAtDistance(cPath* path, float distance);
  virtual bool PositionOnSegment(const cPathSegment* segment, float parameter, cVector3& out) = 0;
  virtual bool DirectionOnSegment(const cPathSegment* segment, float parameter, cVector3& out) = 0;

 protected:
  cPathShaper() = default;
  virtual ~cPathShaper() = default;
  virtual uint32 OwnIID() const = 0;
  // Whether the segment at a distance is sought among all the path's
  // segments (the last, in path order, starting at or before the distance)
  // rather than among the segments of the way point at that distance. Line
  // segments start at their own way point and cover up to the next; the
  // spline's segments are attached three way points behind the stretch of
  // curve they make, so a way point's own segment does not cover the
  // distances that fall to it.
  virtual bool SeeksSegmentsAcrossPath() const { return false; }
};

// Straight lines between the way points.
class cPathShaperLinear final : public cPathShaper {
 public:
  static cPathShaperLinear* Instance();
  bool Build(cPath* path) override;
  bool PositionOnSegment(const cPathSegment* segment, float parameter, cVector3& out) override;
  bool DirectionOnSegment(const cPathSegment* segment, float parameter, cVector3& out) override;

 protected:
  uint32 OwnIID() const override { return kIIDPathShaperLinear; }
};

// Keeps the position at the first way point, facing the second.
class cPathShaperFixed final : public cPathShaper {
 public:
  static cPathShaperFixed* Instance();
  bool Build(cPath* path) override;
  bool PositionOnSegment(const cPathSegment* segment, float parameter, cVector3& out) override;
  bool DirectionOnSegment(const cPathSegment* segment, float parameter, cVector3& out) override;

 protected:
  uint32 OwnIID() const override { return kIIDPathShaperFixed; }
};

// A uniform cubic B-spline through the way points, with an arc-length table
// of one pair per 0.01 of length.
class cPathShaperSpline final : public cPathShaper {
 public:
  static cPathShaperSpline* Instance();
  bool Build(cPath* path) override;
  bool PositionOnSegment(const cPathSegment* segment, float parameter, cVector3& out) override;
  bool DirectionOnSegment(const cPathSegment* segment, float parameter, cVector3& out) override;

 protected:
  uint32 OwnIID() const override { return kIIDPathShaperSpline; }
  bool SeeksSegmentsAcrossPath() const override { return true; }
};

// ---------------------------------------------------------------- the path

class cPath final : public cIPath {
 public:
  cPath() = default;
  cPath(const cPath&) = delete;
  cPath& operator=(const cPath&) = delete;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  virtual void AddWayPoint(const cVector3& position, uint32 kind, uint32 value);
  virtual void InsertWayPoint(const cVector3& position, sint32 index, uint32 kind, uint32 value);
  virtual void RemoveWayPoint(sint32 index);
  virtual void ClearWayPoints();
  virtual void SetWayPointPosition(sint32 index, const cVector3& position);
  virtual void SetShaper(cPathShaper* shaper);
  // Builds once through the shaper; false without one.
  virtual bool Build();
  // No reference added; null outside the list.
  virtual cPathWayPoint* GetWayPoint(sint32 index) const;
  virtual bool GetWayPointPosition(cVector3& out, sint32 index) const;
  // The start distance of the way point's first segment.
  virtual float GetWayPointStartDistance(sint32 index) const;
  virtual float GetWayPointDistance(sint32 index) const;
  // The first way point (forwards, or backwards with `fromEnd`) farther than
  // `radius` from the point; -1 when none.
  virtual sint32 FindWayPointBeyond(const cVector3& point, float radius, bool fromEnd) const;
  virtual sint32 IndexOfWayPoint(const cPathWayPoint* wayPoint) const;
  virtual sint32 SegmentIndexAtDistance(float distance, sint32 first) const;
  // The first way point from `first` equal to the point in x, y and z within
  // 31 units in the last place; -1 when none.
  virtual sint32 FindWayPointAt(const cVector3& point, sint32 first) const;
  virtual sint32 WayPointCount() const { return sint32(mWayPoints.size()); }
  // The point at `distance` projected onto the chord between the way points
  // around it (kind-1 way points stepped over with `skipKindOne`).
  virtual void ChordPointAtDistance(cVector3& out, float distance, bool skipKindOne);
  virtual void PositionAtDistance(cVector3& out, float distance);
  virtual bool DirectionAtDistance(cVector3& out, float distance);
  float HeadingAtDistance(float distance) override;
  float Length() override;
  virtual cPathShaper* GetShaper() const { return mpShaper; }
  virtual bool IsBuilt() const { return mbBuilt; }

  // The path entry's form of PositionAtDistance.
  cVector3 PositionAtDistance(float distance) override;

  // A way point's distance changed.
  void WayPointDistancesChanged() { Changed(); }
  // A way point's segments or a segment's start, table or rows changed.
  void SegmentsChanged() {
    mLookup.valid = false;
    mFlat.valid = false;
  }
  // Whether position and heading queries away from the ends currently read
  // the flat copy of a built spline path (made by Build, dropped by any
  // change until the next Build).
  bool HasFlatSegments() const { return mFlat.valid; }

  // SegmentIndexAtDistance(distance, 0) in `index`, and the segment covering
  // the distance with the parameter there: what the shapers' position and
  // direction queries look up. Without `acrossPath` the segment is way point
  // max(index, 0)'s covering the distance (null when that way point has
  // none). With it, the segment is the last of all the path's segments, in
  // path order, whose start is not above the distance (the first segment
  // when the distance lies before all; null when the path has none); then
  // nothing is looked up for an index of count - 1 or more, where the
  // queries answer the last way point. The answer for the last distance
  // asked is kept, so that a position and a heading at one distance look it
  // up once.
  const cPathSegment* LookUpDistance(float distance, bool acrossPath, sint32* index, float* parameter);

 private:
  ~cPath();
  enum : uint8 { kOrderUnknown, kOrderAscending, kOrderUnordered };
  void Changed() {
    mnDistanceOrder = kOrderUnknown;
    mLookup.valid = false;
    mFlat.valid = false;
  }
  // The last of all the segments, in path order, whose start is not above
  // the distance; the first segment when none is; null without segments.
  const cPathSegment* SegmentAcrossPath(float distance) const;
  // Copies a built spline path into mFlat when every way point has segments,
  // all of them cubic, and neither the way-point distances nor the segments'
  // starts (in path order) ever fall.
  void BuildFlatSegments();
  struct sFlatSegment;
  // The flat form of LookUpDistance for a number: false when the distance
  // lies before the first way point or at or past the last one (the queries
  // then answer through the objects).
  bool LookUpFlat(float distance, const sFlatSegment** segment, float* parameter);
  void FillFlatLookUp(float distance, uint32 bits);
  // The slower forms of FillFlatLookUp's two steps, for the distances the
  // buckets and the even marks do not settle.
  size_t SearchFlatStarts(float distance) const;
  float FlatParameterInTable(size_t segment, float length) const;

  uint32 mnRefCount = 0;
  std::vector<cJQRefPtr<cPathWayPoint>> mWayPoints;
  cPathShaper* mpShaper = nullptr;
  bool mbBuilt = false;
  // Whether the way points' distances never fall, found when first needed,
  // and the distances in a row of their own for the searches by halves.
  mutable uint8 mnDistanceOrder = kOrderUnknown;
  mutable std::vector<float> mDistances;
  // The last distance looked up (its bits: -0 and +0 apart) and its answer.
  struct sLookup {
    bool valid = false;
    uint32 distanceBits = 0;
    bool acrossPath = false;
    sint32 index = -1;
    const cPathSegment* segment = nullptr;
    float parameter = 0.0f;
  } mLookup;
  // The segments of a built spline path in one array, in path order, with
  // their starts in a row of their own and the parameters of their
  // arc-length tables in another (the tables' lengths are the build's marks,
  // worked out instead of read): the position and heading queries read
  // these instead of going through the way point and segment objects and
  // the shaper. The answers are the same: the same searches and sums over
  // the same numbers. One cache line per segment.
  struct alignas(64) sFlatSegment {
    float rows[3][4];
    float start;
    uint32 firstPair;  // in `parameters`
    // The key of the table's last pair but one when that is a mark above 0
    // (the table has three pairs or more), else -1: lengths above 0 and not
    // above it lie between two marks.
    float lastMark;
    float lastKey;  // the length of the table's last pair
  };
  struct sFlatPath {
    bool valid = false;
    float length = 0.0f;
    // The first and last way points' distances: the queries between them
    // (above the first, not above the last) answer from the segments.
    float firstDistance = 0.0f, lastDistance = 0.0f;
    float startScale = 0.0f;  // where the search of the starts begins (see LowerBoundFromGuess)
    std::vector<float> starts;  // and +infinity twice after the last
    // Bucket b holds the distances d above the first start for which
    // uint32((d - first start) * bucketScale) is b, and keeps the number of
    // starts in the buckets below it and the starts around that count (the
    // one before it, or the first start when none is before, and the next
    // two), so that the segment and its start come without a further load;
    // kSearchBucket marks a bucket holding more than two starts.
    static constexpr uint32 kSearchBucket = 0xFFFFFFFFu;
    struct sBucket {
      uint32 below;
      float starts[3];
    };
    std::vector<sBucket> buckets;
    float bucketScale = 0.0f;
    std::vector<sFlatSegment> segments;
    std::vector<uint32> pairCounts;  // of each segment's table
    std::vector<float> parameters;
    // The last distance looked up (its bits) and its answer.
    bool lookupValid = false;
    uint32 distanceBits = 0;
    bool inside = false;
    uint32 segment = 0;
    float parameter = 0.0f;
  } mFlat;
};

cIJQUnknown* NewPathWayPoint();
cIJQUnknown* NewPathSegmentLine();
cIJQUnknown* NewPathSegmentCubic();
cIJQUnknown* NewPath();
cIJQUnknown* NewPathShaperLinear();
cIJQUnknown* NewPathShaperSpline();
cIJQUnknown* NewPathShaperFixed();

// Maps a float to a signed integer that orders like the floats (+0 and -0
// both 0), for comparisons in units in the last place.
sint32 PathOrderedFloatBits(float value);
