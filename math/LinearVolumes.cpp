/*
 * Moves lines, rays and segments between coordinate frames and tests whether a point lies on them.
 * Each transform overwrites the stored record, so successive calls accumulate. The three
 * containment tests share one collinearity check, which ignores sign and extent; the ray and
 * segment add their own limits before relying on it.
 */
#include "math/LinearVolumes.h"

bool LinearPointIsCollinear(const cVector3& origin, const cVector3& direction, const cVector3& point) {
  const cVector3 diff = point - origin;
  const float dot = cVector3::Dot(diff, direction);
  // Equality holds only for parallel vectors, so direction needn't be unit length: direction
  // (2,0,0) and diff (3,0,0) give 36 and 4 * 9, while diff (3,1,0) gives 36 against 40. A zero
  // direction accepts any finite point.
  return MathFloatNearlyEqual(dot * dot, direction.SquaredLength() * diff.SquaredLength());
}

// ---------------------------------------------------------------- line

void cLineVolume::TransformBetween(const cTransform& source, const cTransform& target) {
  mRecord.mvOrigin = target.TransformPoint(source.InverseTransformPoint(mRecord.mvOrigin));
  mRecord.mvDirection = target.TransformVector(source.InverseTransformVector(mRecord.mvDirection));
}

void cLineVolume::Transform(const cTransform& t) {
  mRecord.mvOrigin = t.TransformPoint(mRecord.mvOrigin);
  mRecord.mvDirection = t.TransformVector(mRecord.mvDirection);
}

void cLineVolume::InverseTransform(const cTransform& t) { mRecord = InverseTransformLinear(mRecord, t); }

bool cLineVolume::ContainsPoint(const cVector3& p) {
  return LinearPointIsCollinear(mRecord.mvOrigin, mRecord.mvDirection, p);
}

// ---------------------------------------------------------------- ray

void cRayVolume::TransformBetween(const cTransform& source, const cTransform& target) {
  mRecord.mvOrigin = target.TransformPoint(source.InverseTransformPoint(mRecord.mvOrigin));
  mRecord.mvDirection = target.TransformVector(source.InverseTransformVector(mRecord.mvDirection));
}

void cRayVolume::Transform(const cTransform& t) {
  mRecord.mvOrigin = t.TransformPoint(mRecord.mvOrigin);
  mRecord.mvDirection = t.TransformVector(mRecord.mvDirection);
}

void cRayVolume::InverseTransform(const cTransform& t) { mRecord = InverseTransformLinear(mRecord, t); }

bool cRayVolume::ContainsPoint(const cVector3& p) {
  const cVector3& o = mRecord.mvOrigin;
  // Must precede the dot test, which would reject the origin itself because its diff is zero.
  if (MathFloatNearlyEqual(p.x, o.x) && MathFloatNearlyEqual(p.y, o.y) && MathFloatNearlyEqual(p.z, o.z)) return true;
  const cVector3 diff = p - o;
  const float dot = cVector3::Dot(diff, mRecord.mvDirection);
  // Squaring below loses the sign, so points behind the origin must be rejected here; the negated
  // form also rejects NaN.
  if (!(dot > 0.0f)) return false;
  return MathFloatNearlyEqual(dot * dot, mRecord.mvDirection.SquaredLength() * diff.SquaredLength());
}

// ---------------------------------------------------------------- segment

void cLineSegmentVolume::TransformBetween(const cTransform& source, const cTransform& target) {
  // Both ends move as points, so direction and length follow from them.
  mRecord.mvStart = target.TransformPoint(source.InverseTransformPoint(mRecord.mvStart));
  mRecord.mvEnd = target.TransformPoint(source.InverseTransformPoint(mRecord.mvEnd));
}

void cLineSegmentVolume::Transform(const cTransform& t) {
  mRecord.mvStart = t.TransformPoint(mRecord.mvStart);
  mRecord.mvEnd = t.TransformPoint(mRecord.mvEnd);
}

void cLineSegmentVolume::InverseTransform(const cTransform& t) { mRecord = InverseTransformLinear(mRecord, t); }

bool cLineSegmentVolume::ContainsPoint(const cVector3& p) {
  const cVector3& s = mRecord.mvStart;
  const cVector3& e = mRecord.mvEnd;
  // The product is negative when p lies outside the ends on that axis: ends 0 and 4 give -5 for p
  // = 5 but 3 for p = 3. Ends count as inside. This also keeps a zero-length segment from
  // accepting every point through its zero direction.
  for (int i = 0; i < 3; ++i)
    if ((s[i] - p[i]) * (p[i] - e[i]) < 0.0f) return false;
  return LinearPointIsCollinear(s, e - s, p);
}

cVector3 cLineSegmentVolume::GetPointAt(float t) {
  const cVector3& s = mRecord.mvStart;
  const cVector3& e = mRecord.mvEnd;
  // t is a fraction of the segment and isn't clamped: from 2 to 6, t = 0.25 gives 3 and t = 1.5
  // gives 8, past the end.
  return {s.x + t * (e.x - s.x), s.y + t * (e.y - s.y), s.z + t * (e.z - s.z)};
}
