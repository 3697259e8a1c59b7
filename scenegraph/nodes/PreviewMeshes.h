#pragma once
// Small procedural meshes for the tool's 3D preview, the text billboards and
// the animation code: a sphere, an axis-aligned box, a textured quad and a
// rectangular grid with one "bump" morph target per requested bump. Each
// makes a geometry node with its builder chain through the COM object and
// describes the source mesh to its indexed mesh builder; the geometry itself
// is made when the node runs its builders. Each answers the node with one
// reference, or false and null when it cannot be made.
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/TangentSpaceBuilder.h"

constexpr uint32 kClsidCompactorBuilder = 0xDCDDA078;
constexpr uint32 kClsidBoundingVolumeBuilder = 0x1CFECEB8;
constexpr uint32 kClsidProcessDeformationsBuilder = 0x5CE7E026;

// Rings 0 to n/2 of n + 1 vertices each; no node for n = 0 (a sphere of no
// segments has no ring spacing). The tangent flag adds the tangent-space
// builder to the chain.
bool BuildSphereMesh(cGeometryNode** out, float radius, uint32 segments, const char* subset, bool tangents);
// Eight corners (bit 0: x, bit 1: y, bit 2: z at the maximum), six faces
// with one normal each, subset "subset0".
bool BuildBoxMesh(cGeometryNode** out, const cVector3& minimum, const cVector3& maximum);
// A shape (made through the COM object) whose one level is BuildBoxMesh of
// the corners, built: one material subset "subset0", no material bound.
class cShape;
bool BuildBoxShape(cShape** out, const cVector3& minimum, const cVector3& maximum);
// One quad of half size s in the plane y = height with texture coordinates
// scaled by t and offset by (ou, ov), subset "layer".
bool BuildQuadMesh(cGeometryNode** out, float halfSize, float height, float texScale, float offsetU, float offsetV);
// A grid of columns x rows vertices with `bumps` morph targets; no node for
// fewer than two columns or rows (the texture coordinates divide by the
// spans). Modes: 0 quads, 1 and 2 the two diagonals, 3 a checkerboard of both.
bool BuildRectMesh(cGeometryNode** out, uint32 columns, uint32 rows, uint32 bumps, bool normalDeltas,
                   bool normalised, bool centred, uint32 mode);
