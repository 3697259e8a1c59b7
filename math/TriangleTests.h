#pragma once
// Leaf tests of the mesh volume's box tree: triangle against triangle
// (interval overlap, division-free), triangle against box (separating axes)
// and triangle against lines, rays and segments (Moller-Trumbore). Touching
// counts as contact; every parallel / coplanar decision uses
// kMathParallelEpsilon, and a value within its own float rounding (a normal,
// a plane distance, a determinant) counts as zero, so that shared vertices
// touch and degenerate triangles (points, segments) are treated as such.
#include "math/BoundingBox.h"

struct cTriangle {
  cVector3 v[3];
};

// True when the two triangles share a point.
bool IntersectTriangles(const cTriangle& a, const cTriangle& b);
// The coplanar case of the above.
bool IntersectTrianglesCoplanar(const cTriangle& a, const cTriangle& b);
// The point, projected on the plane of coordinates i and j, lies strictly
// inside the projected triangle.
bool PointInProjectedTriangle(const cVector3& p, const cTriangle& t, int i, int j);
// The triangle is given relative to the box center, in the box's frame.
bool OverlapTriangleBox(const cTriangle& t, const cVector3& halfExtents);
// Both windings; edges and vertices count as inside; a line parallel to the
// plane never hits. Writes *t (in units of the direction) on a hit.
bool IntersectLineTriangleRaw(float* t, const cVector3& edge1, const cVector3& edge2, const cVector3& originRel,
                              const cVector3& direction);
bool IntersectLineTriangle(const cTriangle& tri, const cVector3& origin, const cVector3& direction);
// t >= 0.
bool IntersectRayTriangle(const cTriangle& tri, const cVector3& origin, const cVector3& direction);
// 0 <= t <= 1 along end - start.
bool IntersectSegmentTriangle(const cTriangle& tri, const cVector3& start, const cVector3& end);
bool IntersectLineTriangleAt(float* t, const cTriangle& tri, const cVector3& origin, const cVector3& direction);
void GetTriangleBounds(const cTriangle& tri, cBoundingBox* out);
