#pragma once
// How nodes and partitions test a query volume of the math module against
// boxes and against a node's own volume: solid volumes, linear volumes
// (line, ray, segment) and the frustum each by their own tests. A volume of
// a kind without a test against boxes is taken as meeting every box, so a
// partition never drops a node a visitor could still accept.
#include "math/BoundingVolume.h"
#include "math/Frustum.h"

// The transform of a rigid transform (flags 0x03).
cTransform TransformOfRigid(const cRigidTransform& r);

// The volume against the box of half-extents `half` centred at the origin
// of `frame` (the box placed by `frame`).
bool VolumeIntersectsBox(cIBoundingVolume* volume, const cVector3& half, const cTransform& frame);
// The same test for the queries that carry an argument: the volumes of this
// system take no argument, so it is the plain box test.
bool VolumeIntersectsBoxWithArgument(cIBoundingVolume* volume, void* argument, const cVector3& half,
                                     const cTransform& frame);
// The query volume against another volume placed by `frame`.
bool VolumeIntersectsVolume(cIBoundingVolume* query, cISolidVolume* other, const cTransform& frame);
// The distance along a linear query volume (in its parameter units) to the
// first point of the other volume placed by `frame`; false for a miss or a
// query volume that is not linear.
bool VolumeNearestDistanceToVolume(cIBoundingVolume* query, float& distance, cISolidVolume* other,
                                   const cTransform& frame);
bool VolumeNearestDistanceToBox(cIBoundingVolume* query, float& distance, const cVector3& half,
                                const cTransform& frame);

// Start and direction of a linear volume; false for any other kind.
bool GetLinearVolume(cIBoundingVolume* volume, cVector3& start, cVector3& direction, uint32& kind);

// The six frustum planes of `worldToClip` (a view-projection) seen from a
// frame placed in the world by `world`.
void BuildFrustumInFrame(cFrustum& out, const cRigidTransform& world, const cMatrix4& worldToClip);
