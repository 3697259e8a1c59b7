#pragma once
// Face variant tests over a small hand-made face: geometry data containers
// built element by element, saved as geometry nodes and shapes into the
// scene package, and the catalogue's neutral face, archetype, modifier and
// region descriptors that name them.
#include <string>
#include <vector>

#include "character/face/tests/face_catalog_support.h"
#include "character/face/tests/face_record_stream.h"
#include "persist/JQDBRecord.h"
#include "scenegraph/geometry/GeometryNode.h"

namespace facetest {

struct FaceVertex {
  float32 x, y, z, nx, ny, nz, u, v;
  uint32 colour = 0;
};

struct FaceGroup {
  std::vector<FaceVertex> vertices;
  std::vector<uint16> indices;
  bool normals = true, coords = true, colours = false;
};

// A container with one linkage and its own elements per group (position
// always, the others as the group asks), every element read through the
// linkage's vertex numbers.
inline cJQRefPtr<cGeometryDataContainer> MakeContainer(const std::vector<FaceGroup>& groups) {
  cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
  for (const FaceGroup& g : groups) {
    const uint32 n = uint32(g.vertices.size());
    std::vector<float32> pos, norm, tc;
    std::vector<uint32> col;
    for (const FaceVertex& v : g.vertices) {
      pos.insert(pos.end(), {v.x, v.y, v.z});
      norm.insert(norm.end(), {v.nx, v.ny, v.nz});
      tc.insert(tc.end(), {v.u, v.v});
      col.push_back(v.colour);
    }
    const uint32 linkage = c->AddLinkage();
    auto add = [&](uint32 usage, uint32 type, const void* data, uint32 bytes) {
      const uint32 e = c->AddElement(usage, 0, type, kGeomClassPosition);
      c->SetElementData(e, n, data, bytes, nullptr, 0);
      c->AddLinkageElement(linkage, e);
    };
    add(kUsagePosition, kGeomFloat3, pos.data(), n * 12);
    if (g.normals) add(kUsageNormal, kGeomFloat3, norm.data(), n * 12);
    if (g.coords) add(kUsageTexCoord, kGeomFloat2, tc.data(), n * 8);
    if (g.colours) add(kUsageColor, kGeomUint32, col.data(), n * 4);
    c->SetLinkageVertexCount(linkage, n);
    const uint32 group = c->AddGroup(kGeomTriangleList, "g", linkage, 0);
    c->SetGroupVertexIndices(group, g.indices.data(), uint32(g.indices.size()));
  }
  return c;
}

// A shape of one level (0) over a geometry node holding the container.
inline cJQRefPtr<cShape> MakeShape(cGeometryDataContainer* container, sint32 level = 0) {
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  node->SetDataContainer(container);
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetLOD(node.get(), level);
  return shape;
}

inline std::string FamilyName(const cKVGuid& g) {
  cJQString text;
  cKVGuid::ToString(g, text);
  return text.ToChar();
}

constexpr cKVGuid kArchetypeFamily{0xA1C0, 1, 2, 3};
constexpr cKVGuid kModifierFamily{0x30D1, 4, 5, 6};

// The neutral face of the fixture: group 0 a quad of two triangles sharing
// an edge (indices 0 1 2, 2 1 3), group 1 a triangle without normals, group
// 2 seven indices over one triangle (two whole triangles and one index).
inline std::vector<FaceGroup> NeutralGroups() {
  FaceGroup quad{{{0, 0, 0, 0, 0, 1, 0.1f, 0.1f},
                  {1, 0, 0, 0, 0, 1, 0.2f, 0.1f},
                  {0, 1, 0, 0, 0, 1, 0.1f, 0.2f},
                  {1, 1, 0, 0, 0, 1, 0.2f, 0.2f}},
                 {0, 1, 2, 2, 1, 3}};
  FaceGroup bare{{{0, 0, 1, 0, 0, 0, 0.5f, 0.5f}, {1, 0, 1, 0, 0, 0, 0.6f, 0.5f}, {0, 1, 1, 0, 0, 0, 0.5f, 0.6f}},
                 {0, 1, 2}};
  bare.normals = false;
  FaceGroup chin{{{0, 0, 2, 1, 0, 0, 0.7f, 0.7f}, {1, 0, 2, 1, 0, 0, 0.8f, 0.7f}, {0, 1, 2, 1, 0, 0, 0.7f, 0.8f}},
                 {0, 1, 2, 0, 1, 2, 0}};
  return {quad, bare, chin};
}

// A region mesh: one vertex per (u, v, weight byte).
struct RegionPoint {
  float32 u, v;
  uint32 alpha;
};
inline std::vector<FaceGroup> RegionGroups(const std::vector<RegionPoint>& points) {
  FaceGroup g;
  g.normals = false;
  g.colours = true;
  for (const RegionPoint& p : points) {
    g.indices.push_back(uint16(g.vertices.size()));
    g.vertices.push_back({0, 0, 0, 0, 0, 0, p.u, p.v, (p.alpha << 24) | 0x00FFFFFFu});
  }
  return {g};
}

class FaceVariants : public FaceScene {
 protected:
  // Saves the container as "<name>_gmnd" under a shape "<name>_shpe" of
  // the level; the shape's key.
  cJQResourceKey SaveShape(const std::string& name, const std::vector<FaceGroup>& groups, sint32 level = 0) {
    cJQRefPtr<cGeometryDataContainer> c = MakeContainer(groups);
    cJQRefPtr<cGeometryNode> node(new cGeometryNode());
    node->SetDataContainer(c.get());
    SaveScene(node->GetResourcePart(), (name + "_gmnd").c_str());
    cJQRefPtr<cShape> shape(new cShape());
    shape->SetLOD(node.get(), level);
    const cJQResourceKey key = SaveScene(shape->GetResourcePart(), (name + "_shpe").c_str());
    mPersist->PurgeCaches();
    return key;
  }

  // The adult neutral face (both genders), and with `full` an archetype
  // moving the quad up by 1 along z (normals to +y) and the chin's first
  // corner to (5, 5, 5), a modifier whose mesh lies 0.5 below the quad
  // (but on it at (0.1, 0.2)), and the regions brow, nose, hairneck and
  // normals.
  void WriteStandardCatalog(bool full = true, std::vector<cJQRefPtr<cKVCharacterDescriptor>> more = {}) {
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> d{Neutral(0x08, 3, SaveShape("adultNeutral", NeutralGroups()))};
    if (full) {
      FaceGroup arch{{{0, 0, 1, 0, 1, 0, 0.1f, 0.1f},
                      {1, 0, 1, 0, 1, 0, 0.2f, 0.1f},
                      {0, 1, 1, 0, 1, 0, 0.1f, 0.2f},
                      {1, 1, 1, 0, 1, 0, 0.2f, 0.2f},
                      {5, 5, 5, 0, 1, 0, 0.7f, 0.7f}},
                     {0, 1, 2, 3, 4, 4}};
      d.push_back(Archetype(kArchetypeFamily, SaveShape("arch", {arch})));
      FaceGroup mod{{{0, 0, -0.5f, 0, 0, 0, 0.1f, 0.1f},
                     {1, 0, -0.5f, 0, 0, 0, 0.2f, 0.1f},
                     {0, 1, 0, 0, 0, 0, 0.1f, 0.2f},
                     {1, 1, -0.5f, 0, 0, 0, 0.2f, 0.2f}},
                    {0, 1, 2, 3, 3, 3}};
      mod.normals = false;
      d.push_back(Modifier(kModifierFamily, SaveShape("mod", {mod}), 0x3F, 0x08, 2, 1.0f, 0.5f, 1.5f, -1.5f));
      d.push_back(Region("brow", SaveShape("brow", RegionGroups({{0.1f, 0.1f, 255}, {0.2f, 0.1f, 51}}))));
      d.push_back(Region("nose", SaveShape("nose", RegionGroups({{0.2f, 0.1f, 255}, {0.1f, 0.2f, 102}}))));
      d.push_back(Region("hairneck", SaveShape("hairneck", RegionGroups({{0.2f, 0.2f, 51}}))));
      d.push_back(Region("normals", SaveShape("normals", RegionGroups({{0.1f, 0.1f, 255}}))));
    }
    for (auto& m : more) d.push_back(m);
    WriteFaceCatalog(d);
  }

  cKVFaceVariant& Adult() {
    cKVFaceVariant* v = mFace->GetFaceVariant(3, 0, 0);
    EXPECT_NE(v, nullptr);
    return *v;
  }
  // The records of the variant in group order.
  static std::vector<sKVFaceVertex*> Records(cKVFaceVariant& v) {
    std::vector<sKVFaceVertex*> out;
    for (auto& g : v.groups)
      for (auto& r : g) out.push_back(&r);
    return out;
  }
  // The neutral positions of the fixture's twelve records and their texture
  // coordinates.
  static std::vector<sKVFacePoint> Bases() {
    return {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0},
            {0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}};
  }
  static std::vector<sKVFacePoint> Coords() {
    return {{0.1f, 0.1f, 0}, {0.2f, 0.1f, 0}, {0.1f, 0.2f, 0}, {0.1f, 0.2f, 0}, {0.2f, 0.1f, 0}, {0.2f, 0.2f, 0},
            {0.7f, 0.7f, 0}, {0.8f, 0.7f, 0}, {0.7f, 0.8f, 0}, {0.7f, 0.7f, 0}, {0.8f, 0.7f, 0}, {0.7f, 0.8f, 0}};
  }
};

}  // namespace facetest
