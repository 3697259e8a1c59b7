/*
 * Generates simple meshes as geometry nodes: a sphere, a box, a flat quad and a grid with morph
 * targets. Each mesh function clears the output, starts a cMeshMaker, fills the source mesh
 * between Begin and End, and lets Finish hand over the node. Polygons refer to vertices by the
 * order they were added in, so the vertex loops and the index arithmetic must change together. The
 * mesh functions do not call Rebuild on the node; BuildBoxShape does so before it puts its box
 * into a shape.
 */
#include "scenegraph/nodes/PreviewMeshes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/core/JQCOM.h"
#include "framework/core/JQNodeIds.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"

namespace {

constexpr uint8 kIndexAll = kMeshListPositions | kMeshListNormals | kMeshListTexCoords0;  // kind 7
constexpr uint8 kIndexNoNormals = kMeshListPositions | kMeshListTexCoords0;               // kind 5

// A geometry node and its source-mesh builder, first in its chain; further
// builders are appended in the order they are asked for.
class cMeshMaker {
 public:
  // Must succeed before the other methods are used, as they rely on mNode and mpMesh without
  // checking. After a failure the half-made node goes with the maker.
  bool Start() {
    cIJQCOM* com = JQCOMInstance();
    void* node = nullptr;
    if (!com || !com->CreateObject(kClsidGeometryNode, kIIDGeometryNode, &node) || !node) return false;
    mNode.Attach(static_cast<cGeometryNode*>(node));
    cGeometryBuilder* builder = Append(kClsidIndexedMeshBuilder);
    void* mesh = nullptr;
    if (!builder || !builder->QueryInterface(kIIDIndexedMeshBuilder, &mesh) || !mesh) return false;
    mpMesh = static_cast<cIIndexedMeshBuilder*>(mesh);  // no count of its own
    return true;
  }
  // A builder class that is not registered leaves the chain without it.
  cGeometryBuilder* Append(uint32 clsid) {
    void* p = nullptr;
    cIJQCOM* com = JQCOMInstance();
    if (!com || !com->CreateObject(clsid, kIIDGeometryBuilder, &p) || !p) return nullptr;
    cJQRefPtr<cGeometryBuilder> builder;
    builder.Attach(static_cast<cGeometryBuilder*>(p));
    mNode->AddGeometryBuilder(builder.get());
    // The local reference ends here; the returned pointer relies on the node's chain to keep the
    // builder alive.
    return builder.get();
  }
  cIIndexedMeshBuilder& Mesh() { return *mpMesh; }
  // Position, normal and texture coordinate are added in step, so that one corner index can serve
  // the lists together. A null normal adds none, and the polygons must then use a mask without
  // normals.
  void Vertex(const cVector3& p, const cVector3* n, float u, float v) {
    mpMesh->AddPosition(p);
    if (n) mpMesh->AddNormal(*n);
    const float uv[2] = {u, v};
    mpMesh->AddTexCoord(uv, 0);
  }
  // A normal of 0 or more adds a single normal index after the corners, for the polygon as a
  // whole; -1 adds none.
  void Polygon(uint8 mask, std::initializer_list<uint32> corners, sint32 normal = -1) {
    mpMesh->BeginPolygon();
    for (uint32 c : corners) mpMesh->AddCornerIndex(mask, c);
    if (normal >= 0) mpMesh->AddNormalIndex(uint32(normal));
    mpMesh->EndPolygon();
  }
  bool Finish(cGeometryNode** out) {
    *out = mNode.get();
    // The caller gets a reference of its own; the maker's goes with mNode.
    mNode->AddRef();
    return true;
  }

 private:
  cJQRefPtr<cGeometryNode> mNode;
  cIIndexedMeshBuilder* mpMesh = nullptr;
};

}  // namespace

bool BuildSphereMesh(cGeometryNode** out, float radius, uint32 n, const char* subset, bool tangents) {
  if (!out) return false;
  *out = nullptr;
  cMeshMaker make;
  if (n == 0 || !make.Start()) return false;
  // The tangent builder works on the groups it is told of: the sphere's subset.
  if (tangents)
    if (auto* builder = dynamic_cast<cTangentSpaceBuilder*>(make.Append(kClsidTangentSpaceBuilder)))
      builder->AddTangentGroupName(subset ? subset : "");
  cIIndexedMeshBuilder& mesh = make.Mesh();
  mesh.Begin(false);
  mesh.SetGroupName(subset ? subset : "");
  const float twoPi = 6.2831855f;
  // The n / 2 rings span pole to pole: their angle steps by 2 pi / (2 (n / 2)), which is
  // 2 pi / n for an even n; an odd n would otherwise stop one half-step short of the lower
  // pole and leave the last band open.
  const uint32 ringSteps = std::max<uint32>(2 * (n / 2), 1);
  // Makes n / 2 + 1 rows of n + 1 vertices. The last column repeats the first position with u = 1,
  // so the texture closes at the seam. With n = 8 that is 5 rows of 9, the angle stepping by 45
  // degrees from pole to pole; with n = 5, ringSteps is 4 and the 3 rows lie at 0, 90 and 180
  // degrees.
  for (uint32 i = 0; i <= n / 2; ++i) {
    const float theta = twoPi * float(i) / float(ringSteps);
    for (uint32 j = 0; j <= n; ++j) {
      const float phi = twoPi * float(j) / float(n);
      const cVector3 d(std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta));
      make.Vertex(d * radius, &d, float(j) / float(n), 2.0f * float(i) / float(ringSteps));
    }
  }
  if (n >= 2) {
    const uint32 rings = n / 2;
    for (uint32 i = 0; i < rings; ++i) {
      // c is the first vertex of the band's upper row, and the next row starts n + 1 later. With n
      // = 8 and k = 0, band 1 gives the quad 9, 18, 19, 10.
      const uint32 c = i * (n + 1);
      for (uint32 k = 0; k < n; ++k) {
        mesh.BeginPolygon();
        mesh.AddCornerIndex(kIndexAll, c + k);
        mesh.AddCornerIndex(kIndexAll, c + n + 1 + k);
        // In the last band the lower row lies wholly on the pole, and in the first band the upper
        // row does, so the second vertex there would coincide with the first and is left out. With
        // n = 8 and k = 0, band 0 gives 0, 9, 10 and band 3 gives 27, 36, 28.
        if (i != rings - 1) mesh.AddCornerIndex(kIndexAll, c + n + 2 + k);
        if (i != 0) mesh.AddCornerIndex(kIndexAll, c + k + 1);
        mesh.EndPolygon();
      }
    }
  }
  mesh.End();
  return make.Finish(out);
}

bool BuildBoxMesh(cGeometryNode** out, const cVector3& lo, const cVector3& hi) {
  if (!out) return false;
  *out = nullptr;
  cMeshMaker make;
  if (!make.Start()) return false;
  static const cVector3 kNormals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  cIIndexedMeshBuilder& mesh = make.Mesh();
  mesh.Begin(false);
  mesh.SetGroupName("subset0");
  // The corner number holds the side in its bits: x in bit 0, y in bit 1, z in bit 2, set for hi.
  // Corner 5 is (hi.x, lo.y, hi.z).
  for (int c = 0; c < 8; ++c) mesh.AddPosition({(c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z});
  for (const cVector3& n : kNormals) mesh.AddNormal(n);
  // The last argument picks the face's normal from kNormals. Corners run counter-clockwise seen
  // from outside as long as lo is below hi on each axis; swapping the two on one axis turns the
  // faces inside out.
  make.Polygon(kMeshListPositions, {1, 3, 7, 5}, 0);
  make.Polygon(kMeshListPositions, {2, 0, 4, 6}, 1);
  make.Polygon(kMeshListPositions, {3, 2, 6, 7}, 2);
  make.Polygon(kMeshListPositions, {0, 1, 5, 4}, 3);
  make.Polygon(kMeshListPositions, {4, 5, 7, 6}, 4);
  make.Polygon(kMeshListPositions, {2, 3, 1, 0}, 5);
  mesh.End();
  return make.Finish(out);
}

bool BuildBoxShape(cShape** out, const cVector3& minimum, const cVector3& maximum) {
  if (!out) return false;
  *out = nullptr;
  cIJQCOM* com = JQCOMInstance();
  void* object = nullptr;
  if (!com || !com->CreateObject(kClsidShape, kIIDShape, &object) || !object) return false;
  cJQRefPtr<cShape> shape;
  // The pointer is read as a cReferentNode first and only then cast down to cShape; a direct cast
  // from void* would skip any base offset between them.
  shape.Attach(static_cast<cShape*>(static_cast<cReferentNode*>(object)));
  cGeometryNode* made = nullptr;
  if (!BuildBoxMesh(&made, minimum, maximum) || !made) return false;
  cJQRefPtr<cGeometryNode> box;
  box.Attach(made);
  box->Rebuild();
  shape->SetLOD(box.get(), 0);
  *out = shape.Detach();
  return true;
}

bool BuildQuadMesh(cGeometryNode** out, float s, float y, float t, float ou, float ov) {
  if (!out) return false;
  *out = nullptr;
  cMeshMaker make;
  if (!make.Start()) return false;
  cIIndexedMeshBuilder& mesh = make.Mesh();
  mesh.Begin(false);
  mesh.SetGroupName("layer");
  // The quad covers one tile of size t in texture space, with v falling as z grows. For t = 0.25,
  // ou = 2 and ov = 1, u runs from 0.5 to 0.75 and v from 0.5 at -s to 0.25 at s.
  make.Vertex({-s, y, -s}, nullptr, ou * t, (ov + 1) * t);
  make.Vertex({s, y, -s}, nullptr, (ou + 1) * t, (ov + 1) * t);
  make.Vertex({s, y, s}, nullptr, (ou + 1) * t, ov * t);
  make.Vertex({-s, y, s}, nullptr, ou * t, ov * t);
  make.Polygon(kIndexNoNormals, {0, 1, 2, 3});
  mesh.End();
  return make.Finish(out);
}

bool BuildRectMesh(cGeometryNode** out, uint32 a, uint32 b, uint32 m, bool normalDeltas, bool normalised,
                   bool centred, uint32 mode) {
  if (!out) return false;
  *out = nullptr;
  cMeshMaker make;
  // Fewer than two vertices a side leave no cell and would make a - 1 or b - 1 zero in the
  // divisions below.
  if (a < 2 || b < 2 || !make.Start()) return false;
  make.Append(kClsidCompactorBuilder);
  make.Append(kClsidBoundingVolumeBuilder);
  make.Append(kClsidProcessDeformationsBuilder);
  cIIndexedMeshBuilder& mesh = make.Mesh();
  mesh.Begin(false);
  mesh.SetGroupName("subset0");
  const float stepX = normalised ? 1.0f / float(a - 1) : 1.0f;
  const float stepY = normalised ? 1.0f / float(b - 1) : 1.0f;
  // Half the sheet's extent: a = 5 unnormalised gives a shift of 2, so x runs from -2 to 2.
  const float shiftX = centred ? (normalised ? 0.5f : float(a - 1) / 2) : 0.0f;
  const float shiftY = centred ? (normalised ? 0.5f : float(b - 1) / 2) : 0.0f;
  // The smallest square lattice with a cell for each target: 5 targets need 3 by 3. With no
  // targets it is 0, but the loops that divide by it do not run.
  const uint32 lattice = uint32(std::ceil(std::sqrt(double(m))));
  // Sharpness grows with the lattice, so more targets get narrower bumps. A bump falls to half its
  // height at distance 1 / r, about 0.18 for one target and 0.11 for a lattice of 3.
  const float r = std::sqrt(30.0f * float(lattice));
  mesh.SetMorphTargetCount(m);
  char name[32];
  for (uint32 j = 0; j < m; ++j) {
    std::snprintf(name, sizeof name, "bump_%u", j);
    mesh.SetMorphTargetNames(j, "rectMesh", name);
  }
  const cVector3 up(0, 0, 1);
  for (uint32 k = 0; k < b; ++k) {
    for (uint32 col = 0; col < a; ++col) {
      const float u = float(col) * stepX, v = float(k) * stepY;
      const cVector3 p(u - shiftX, v - shiftY, 0);
      make.Vertex(p, &up, float(col) / float(a - 1), 1.0f - float(k) / float(b - 1));
      const uint32 vertex = k * a + col;
      for (uint32 j = 0; j < m; ++j) {
        // Target j's bump is centred in cell (j % lattice, j / lattice) of the unit square; with a
        // lattice of 3, target 4 sits at (0.5, 0.5). The unshifted u and v are used, so centring
        // the sheet does not move the bumps on it.
        const float dx = r * (u - (float(j % lattice) + 0.5f) / float(lattice));
        const float dy = r * (v - (float(j / lattice) + 0.5f) / float(lattice));
        const float h = 0.5f / (dx * dx + dy * dy + 1);
        // The target stores the full displaced position, not the offset; the height is 0.5 at the
        // bump's centre.
        mesh.AddMorphPosition(j, vertex, p + cVector3(0, 0, h));
        if (normalDeltas) {
          // The normal of a height field is (-dh/du, -dh/dv, 1). Here dh/du is -r * dx / (dx * dx
          // + dy * dy + 1)^2, and the squared divisor equals 0.25 / (h * h), which gives the
          // factor 4. A change to h must be carried over here.
          cVector3 n(4 * r * dx * h * h, 4 * r * dy * h * h, 1);
          n.Normalize();
          mesh.AddMorphNormal(j, vertex, n);
        }
      }
    }
  }
  const uint8 kind = normalDeltas ? kIndexAll : kIndexNoNormals;
  // Without morph normals the sheet is flat, so the polygons share normal 0, the first up vector,
  // in place of normals by corner.
  const sint32 normal = normalDeltas ? -1 : 0;
  for (uint32 k = 0; k + 1 < b; ++k) {
    for (uint32 col = 0; col + 1 < a; ++col) {
      // The cell's corners counter-clockwise seen from +z. With a = 4, column 1 of row 0 gives 1,
      // 2, 6, 5.
      const uint32 p0 = k * a + col, p1 = p0 + 1, p2 = p0 + a + 1, p3 = p0 + a;
      // Mode 1 splits the cell along p1-p3 and mode 2 along p0-p2. Mode 3 alternates them like a
      // chessboard, with cell (0, 0) taking mode 1 and (1, 0) mode 2; other values keep the quad
      // whole.
      const uint32 cellMode = mode == 3 ? ((col ^ k) & 1) + 1 : mode;
      if (cellMode == 1) {
        make.Polygon(kind, {p0, p1, p3}, normal);
        make.Polygon(kind, {p3, p1, p2}, normal);
      } else if (cellMode == 2) {
        make.Polygon(kind, {p0, p1, p2}, normal);
        make.Polygon(kind, {p2, p3, p0}, normal);
      } else {
        make.Polygon(kind, {p0, p1, p2, p3}, normal);
      }
    }
  }
  mesh.End();
  return make.Finish(out);
}
