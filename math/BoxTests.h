#pragma once
// Tests on boxes given as half-extents around a center: overlap of two placed
// boxes by separating axes, squared distance from a point, and classification
// against a plane.
#include "math/Transform.h"

// True when the two placed boxes (each the transform applied to the box
// +-half-extents around the origin) overlap or touch. Scale in a placement's
// matrix is moved into the half-extents.
bool OverlapPlacedBoxes(const cVector3& halfA, const cTransform& placementA, const cVector3& halfB,
                        const cTransform& placementB);
// Fifteen-axis test in B's frame: R(i, j) = B's axis i . A's axis j, T = the
// vector from B's center to A's center in B's frame. Touching overlaps.
bool OverlapBoxesSeparatingAxes(const cVector3& a, const cVector3& b, const cMatrix3& R, const cVector3& T);
// Squared distance from a point (relative to the box center, in the box's
// frame) to the box; 0 inside.
float SquaredDistanceToBox(const cVector3& halfExtents, const cVector3& point);
// +1 wholly on the positive side, -1 wholly on the negative side, 0 when the
// plane meets the box (touching included).
int ClassifyBoxAgainstPlane(const cPlane& plane, const cVector3& halfExtents, const cVector3& center);
int ClassifyPlacedBoxAgainstPlane(const cPlane& plane, const cVector3& halfExtents, const cTransform& placement);
