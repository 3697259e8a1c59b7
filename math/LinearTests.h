#pragma once
// Tests of lines, rays and segments against boxes, spheres and cones.
//
// Each test brings the linear primitive into the solid's own frame, runs the
// core of the solid's kind on the infinite line through the primitive (giving
// the interval [t0, t1] inside the solid), and applies the rule of the linear
// kind:
//   line:    hit = core flag;                   t = t0 (may be negative)
//   ray:     hit = flag and t1 >= 0;            t = t0 if t0 >= 0 else t1
//   segment: hit = flag and t0 <= 1, t1 >= 0;   the parameter form also needs
//            not (t0 < 0 and t1 > 1); t = t0 if t0 >= 0 else t1
// Segment parameters are in units of end - start. The parameter forms write
// *t only on a hit. Nothing here allocates.
#include "math/BoundingVolume.h"

// ---------------------------------------------------------------- cores
// Each writes t0 <= t1 on a hit; `o` is relative to the solid's center (in its
// frame), `d` the direction; the segment forms take start and end.

// Slab clipping. A direction with all three components within
// kMathParallelEpsilon never hits; a touching line (t0 = t1) hits.
bool ClipLineToBox(float* t0, float* t1, const cVector3& halfExtents, const cVector3& o, const cVector3& d);
bool ClipSegmentToBox(float* t0, float* t1, const cVector3& halfExtents, const cVector3& start,
                      const cVector3& end);
// 2 on a hit, 0 on a miss: ClipLineToBox after subtracting the center.
int ClipLineToAlignedBoxInterval(float* t0, float* t1, const cVector3& halfExtents, const cVector3& center,
                                 const cVector3& o, const cVector3& d);
// Roots of |o + t d|^2 = r^2. A zero direction gives no hit.
bool ClipLineToSphere(float* t0, float* t1, float radius, const cVector3& o, const cVector3& d);
bool ClipSegmentToSphere(float* t0, float* t1, float radius, const cVector3& start, const cVector3& end);
// The interval where the line lies inside the finite cone (apex at
// (0, 0, half-height), base disc at z = -half-height); true when it is not
// empty (t0 < t1 strictly: a line touching the cone in one point misses).
// A zero direction gives no hit.
bool ClipLineToCone(float* t0, float* t1, const cAlignedCone& cone, const cVector3& o, const cVector3& d);
bool ClipSegmentToCone(float* t0, float* t1, const cAlignedCone& cone, const cVector3& start, const cVector3& end);

// Squared distances from a point. A zero direction measures to the origin.
float SquaredDistanceToLine(const cVector3& p, const cLine& line);
float SquaredDistanceToRay(const cVector3& p, const cRay& ray);
float SquaredDistanceToSegment(const cVector3& p, const cLineSegment& segment);

// ---------------------------------------------------------------- pair tests
// tLinear is cLine, cRay or cLineSegment.
//
// Plain forms: the linear primitive and the solid's record in one frame.
// Placed forms: `frame` is the solid's whole frame (its center already folded
// in; the record's center is not read): the solid sits at its origin.

template <class tLinear>
bool LinearIntersects(const tLinear& l, const cAlignedBox& box);
template <class tLinear>
bool LinearIntersects(const tLinear& l, const cOrientedBox& box);
template <class tLinear>
bool LinearIntersects(const tLinear& l, const cSphere& sphere);
template <class tLinear>
bool LinearIntersects(const tLinear& l, const cAlignedCone& cone);
template <class tLinear>
bool LinearIntersects(const tLinear& l, const cOrientedCone& cone);
template <class tLinear>
bool LinearIntersects(const tLinear& l, const cAlignedBox& box, const cTransform& frame);
template <class tLinear>
bool LinearIntersects(const tLinear& l, const cSphere& sphere, const cTransform& frame);
template <class tLinear>
bool LinearIntersects(const tLinear& l, const cAlignedCone& cone, const cTransform& frame);

template <class tLinear>
bool LinearIntersectAt(float* t, const tLinear& l, const cAlignedBox& box);
template <class tLinear>
bool LinearIntersectAt(float* t, const tLinear& l, const cOrientedBox& box);
template <class tLinear>
bool LinearIntersectAt(float* t, const tLinear& l, const cSphere& sphere);
template <class tLinear>
bool LinearIntersectAt(float* t, const tLinear& l, const cAlignedCone& cone);
template <class tLinear>
bool LinearIntersectAt(float* t, const tLinear& l, const cOrientedCone& cone);
template <class tLinear>
bool LinearIntersectAt(float* t, const tLinear& l, const cAlignedBox& box, const cTransform& frame);
template <class tLinear>
bool LinearIntersectAt(float* t, const tLinear& l, const cSphere& sphere, const cTransform& frame);
template <class tLinear>
bool LinearIntersectAt(float* t, const tLinear& l, const cAlignedCone& cone, const cTransform& frame);

// Origin and direction of a primitive: a segment gives its start and end - start.
inline cVector3 LinearOrigin(const cLine& l) { return l.mvOrigin; }
inline cVector3 LinearOrigin(const cRay& l) { return l.mvOrigin; }
inline cVector3 LinearOrigin(const cLineSegment& l) { return l.mvStart; }
inline cVector3 LinearDirection(const cLine& l) { return l.mvDirection; }
inline cVector3 LinearDirection(const cRay& l) { return l.mvDirection; }
inline cVector3 LinearDirection(const cLineSegment& l) { return l.mvEnd - l.mvStart; }

// Helpers shared with the mesh searches: the primitive mapped into a frame
// (points by the inverse point transform, directions by the inverse vector
// transform; segment end points as points).
cLine InverseTransformLinear(const cLine& l, const cTransform& frame);
cRay InverseTransformLinear(const cRay& l, const cTransform& frame);
cLineSegment InverseTransformLinear(const cLineSegment& l, const cTransform& frame);
