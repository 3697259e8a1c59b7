#pragma once
// A bounding volume made of triangles (16-bit vertex indices) with a compact
// binary box tree over them, and the searches that descend the tree against
// lines, rays, segments, placed boxes and other meshes.
#include <vector>

#include "math/LinearTests.h"
#include "math/SolidVolumeBase.h"
#include "math/TriangleTests.h"

// A link is even for an inner node (2 x its index in the tree array) and odd
// for a triangle (2 x triangle index + 1). The root is element 0.
struct cMeshTreeNode {
  cVector3 mvHalfExtents;
  cVector3 mvCenter;
  uint32 muLeft = 0;
  uint32 muRight = 0;
};

struct cMeshData {
  std::vector<cVector3> mVertices;
  std::vector<uint16> mTriangles;  // three vertex indices per triangle
  std::vector<cMeshTreeNode> mTree;

  // New vertices are (0, 0, 0) until set; new indices are 0.
  void Resize(uint32 vertexCount, uint32 triangleCount);
  // Out-of-range indices are ignored.
  void SetVertex(uint16 index, const cVector3& v);
  void SetTriangle(uint32 triangle, uint16 a, uint16 b, uint16 c);
  // Rebuilds the tree by median splits. With no triangles, or with a triangle
  // naming a vertex that does not exist, the tree is left empty and the mesh
  // then has no bounds and answers false to every test.
  void BuildTree();

  uint32 GetTriangleCount() const { return static_cast<uint32>(mTriangles.size() / 3); }
  cTriangle GetTriangle(uint32 i) const {
    const uint16* t = &mTriangles[3 * i];
    return {{mVertices[t[0]], mVertices[t[1]], mVertices[t[2]]}};
  }
  bool HasTree() const { return !mTree.empty(); }
};

// Context of one mesh-box or mesh-mesh query.
struct cMeshPairContext {
  const cMeshData* mpFirst = nullptr;
  const cMeshData* mpSecond = nullptr;  // null for a box
  cVector3 mvBoxHalfExtents;
  cTransform mToSecond;  // first volume's frame -> second's
  cTransform mToFirst;   // its inverse
  float mAbsToSecond[9];
  float mAbsToFirst[9];

  void Init(const cTransform& firstPlacement, const cTransform& secondPlacement);
};

// Descents from a node (index into the tree array).
bool MeshIntersectsLine(uint32 node, const cMeshData& mesh, const cLine& line);
bool MeshIntersectsRay(uint32 node, const cMeshData& mesh, const cRay& ray);
bool MeshIntersectsSegment(uint32 node, const cMeshData& mesh, const cLineSegment& segment);
// Nearest triangle crossing with lower <= t <= *best; updates *best.
bool MeshNearestHit(float* best, float lower, uint32 node, const cMeshData& mesh, const cVector3& origin,
                    const cVector3& direction);
bool MeshIntersectsBox(uint32 node, const cMeshPairContext& context);
bool MeshIntersectsMesh(uint32 nodeA, uint32 nodeB, const cMeshPairContext& context);

// Entries: each starts at the root and answers false for a mesh without a tree.
bool MeshIntersectsLinear(const cMeshData& mesh, const cLine& l);
bool MeshIntersectsLinear(const cMeshData& mesh, const cRay& l);
bool MeshIntersectsLinear(const cMeshData& mesh, const cLineSegment& l);
bool MeshIntersectsLinear(const cMeshData& mesh, const cTransform& placement, const cLine& l);
bool MeshIntersectsLinear(const cMeshData& mesh, const cTransform& placement, const cRay& l);
bool MeshIntersectsLinear(const cMeshData& mesh, const cTransform& placement, const cLineSegment& l);
// Parameter entries: when the root box passes, *t starts at the largest float
// (1 for a segment) and ends at the nearest crossing found.
bool MeshIntersectLinearAt(float* t, const cMeshData& mesh, const cLine& l);
bool MeshIntersectLinearAt(float* t, const cMeshData& mesh, const cRay& l);
bool MeshIntersectLinearAt(float* t, const cMeshData& mesh, const cLineSegment& l);
bool MeshIntersectLinearAt(float* t, const cMeshData& mesh, const cTransform& placement, const cLine& l);
bool MeshIntersectLinearAt(float* t, const cMeshData& mesh, const cTransform& placement, const cRay& l);
bool MeshIntersectLinearAt(float* t, const cMeshData& mesh, const cTransform& placement, const cLineSegment& l);
bool MeshIntersectsPlacedBox(const cMeshData& mesh, const cTransform& meshPlacement, const cVector3& boxHalfExtents,
                             const cTransform& boxPlacement);
bool MeshIntersectsPlacedMesh(const cMeshData& first, const cTransform& firstPlacement, const cMeshData& second,
                              const cTransform& secondPlacement);

class cMeshVolume : public cSolidVolumeT<cISolidVolume, cMeshVolume> {
 public:
  static constexpr uint32 kClassID = kCLSIDMeshVolume;

  cMeshVolume() = default;
  cMeshVolume(const cMeshVolume& o) : cSolidVolumeT(o), mData(o.mData) {}
  ~cMeshVolume() override = default;

  void* AnswersInterface(uint32 iid);
  void* GetPrimitive() { return &mData; }
  const void* GetPrimitive() const { return &mData; }
  cMeshData& GetMeshData() { return mData; }

  // Bounds from the root box; a mesh without a tree has the empty box.
  void GetBounds(cBoundingBox* out, const cTransform& p) override;
  void GetBounds(cBoundingBox* out, const cRigidTransform& r) override;
  void GetBounds(cBoundingBox* out) override;

  // Dispatch hooks (see SolidVolumeBase.h).
  cTransform Frame(const cTransform& p) const { return p; }
  cTransform OwnFrame() const { return {}; }
  const cMeshData& HandOver() const { return mData; }
  bool Pair(const cTransform& self, const cMeshData& o, const cTransform& of) const {
    return MeshIntersectsPlacedMesh(mData, self, o, of);
  }
  bool Pair(const cTransform&, const cAlignedCone&, const cTransform&) const { return false; }
  bool Pair(const cTransform&, const cSphere&, const cTransform&) const { return false; }
  bool Pair(const cTransform& self, const cAlignedBox& o, const cTransform& of) const {
    return MeshIntersectsPlacedBox(mData, self, o.mvHalfExtents, of);
  }
  template <class L>
  bool LinearPlain(const L& l) const {
    return MeshIntersectsLinear(mData, l);
  }
  template <class L>
  bool LinearPlaced(const L& l, const cTransform& p) const {
    return MeshIntersectsLinear(mData, p, l);
  }
  template <class L>
  bool LinearPlainAt(float* t, const L& l) const {
    return MeshIntersectLinearAt(t, mData, l);
  }
  template <class L>
  bool LinearPlacedAt(float* t, const L& l, const cTransform& p) const {
    return MeshIntersectLinearAt(t, mData, p, l);
  }

 private:
  cMeshData mData;
};
