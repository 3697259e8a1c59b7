// Face geometry checked against a small model of what each step must give,
// over seeded geometry made here: variants loaded from seeded neutral faces
// (empty, single and many vertices, vertex orders unlike the index order,
// shared and degenerate corners, zero normals, trailing indices), the
// transfer of seeded blended faces onto seeded bound meshes and into their
// geometry, bound meshes built from seeded overlays and masks over
// hand-made variants, the same with damaged numbers (indices past their
// lists, linkages and elements that are not there, meshes of mismatched
// sizes), and the face geometry builder.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "character/face/KVFaceGeometryBuilder.h"
#include "character/face/tests/face_test_support.h"
#include "character/face/tests/face_variant_support.h"

using namespace facetest;

namespace facegeomodel {

constexpr uint32 kNone = 0xFFFFFFFFu;

// ---------------------------------------------------------------- seeded geometry

// One linkage of a seeded container with its own elements (each of the
// position class, read through the linkage's class map).
struct Linkage {
  uint32 vertexCount = 0;
  std::vector<uint16> classMap;  // empty: vertex k reads item k
  // With `surface`, normals and texture coordinates are of the surface
  // class and read through a map of their own.
  bool surface = false;
  std::vector<uint16> surfaceMap;
  std::vector<cGeomFloat3> pos, norm;
  std::vector<cGeomFloat2> tc;
  std::vector<uint32> col;
  std::vector<uint16> posIndices;  // the position element's own index list
  bool hasPos = true, hasNorm = true, hasTc = true, hasCol = false;
  bool tcFirst = false;
  // The container's element numbers, set by Build; -1 when absent.
  sint32 ePos = -1, eNorm = -1, eTc = -1, eCol = -1;

  uint32 ItemOf(uint32 vertex, bool surfaceClass = false) const {
    const std::vector<uint16>& map = surfaceClass && surface ? surfaceMap : classMap;
    if (map.empty()) return vertex < vertexCount ? vertex : kNone;
    return vertex < map.size() ? map[vertex] : kNone;
  }
};

struct Group {
  uint32 linkage = 0;
  std::vector<uint16> indices;
};

struct Geometry {
  std::vector<Linkage> linkages;
  std::vector<Group> groups;

  const Linkage* LinkageOf(const Group& g) const { return g.linkage < linkages.size() ? &linkages[g.linkage] : nullptr; }

  cJQRefPtr<cGeometryDataContainer> Build() {
    cJQRefPtr<cGeometryDataContainer> c(new cGeometryDataContainer());
    for (Linkage& l : linkages) {
      const uint32 link = c->AddLinkage();
      auto add = [&](uint32 usage, uint32 type, const void* data, uint32 count, uint32 size,
                     const std::vector<uint16>* own = nullptr) {
        const bool second = l.surface && (usage == kUsageNormal || usage == kUsageTexCoord);
        const uint32 e = c->AddElement(usage, 0, type, second ? kGeomClassSurface : kGeomClassPosition);
        c->SetElementData(e, count, data, count * size, own && !own->empty() ? own->data() : nullptr,
                          own ? uint32(own->size()) : 0);
        c->AddLinkageElement(link, e);
        return sint32(e);
      };
      if (l.tcFirst && l.hasTc) l.eTc = add(kUsageTexCoord, kGeomFloat2, l.tc.data(), uint32(l.tc.size()), 8);
      if (l.hasPos) l.ePos = add(kUsagePosition, kGeomFloat3, l.pos.data(), uint32(l.pos.size()), 12, &l.posIndices);
      if (l.hasNorm) l.eNorm = add(kUsageNormal, kGeomFloat3, l.norm.data(), uint32(l.norm.size()), 12);
      if (!l.tcFirst && l.hasTc) l.eTc = add(kUsageTexCoord, kGeomFloat2, l.tc.data(), uint32(l.tc.size()), 8);
      if (l.hasCol) l.eCol = add(kUsageColor, kGeomUint32, l.col.data(), uint32(l.col.size()), 4);
      c->SetLinkageVertexCount(link, l.vertexCount);
      if (!l.classMap.empty()) c->SetLinkageClassIndices(link, kGeomClassPosition, l.classMap.data(), uint32(l.classMap.size()));
      if (!l.surfaceMap.empty())
        c->SetLinkageClassIndices(link, kGeomClassSurface, l.surfaceMap.data(), uint32(l.surfaceMap.size()));
    }
    for (const Group& g : groups) {
      const uint32 group = c->AddGroup(kGeomTriangleList, "g", g.linkage, 0);
      c->SetGroupVertexIndices(group, g.indices.data(), uint32(g.indices.size()));
    }
    return c;
  }
};

template <class T>
T ValueAt(const std::vector<T>& values, uint32 item) {
  return item < values.size() ? values[item] : T{};
}

class Seeds {
 public:
  explicit Seeds(uint32 seed) : mRandom(seed) {}
  uint32 Below(uint32 n) { return n ? uint32(mRandom() % n) : 0; }
  bool Chance(uint32 percent) { return Below(100) < percent; }
  // Coordinates on a grid of 0.25 so that equal distances happen.
  float32 Grid() { return float32(sint32(Below(17)) - 8) * 0.25f; }
  cGeomFloat3 Point() { return {{Grid(), Grid(), Grid()}}; }
  // A vertex count: none, one, or many.
  uint32 Count(uint32 many) {
    const uint32 r = Below(10);
    return r == 0 ? 0 : r == 1 ? 1 : 2 + Below(many);
  }

  // A linkage of `vertices` vertices: half of the time with a class map
  // that shares and skips items (with `damaged`, one reaching past the
  // items or short of the vertices), normals and texture coordinates now
  // and then of a class of their own, zero normals now and then, elements
  // missing now and then (with `damaged`, elements short of their items).
  Linkage MakeLinkage(uint32 vertices, bool damaged, bool allElements) {
    Linkage l;
    l.vertexCount = vertices;
    uint32 items = vertices;
    if (vertices && Chance(50)) {
      items = 1 + Below(vertices + 2);
      for (uint32 k = 0; k < vertices; ++k) l.classMap.push_back(uint16(Below(items)));
      if (damaged && Chance(50)) l.classMap.back() = uint16(items + Below(5));
      if (damaged && Chance(30)) l.classMap.pop_back();  // the last vertex has no item
    }
    uint32 surfaceItems = items;
    if (vertices && Chance(40)) {
      l.surface = true;
      surfaceItems = vertices;
      if (Chance(70)) {
        surfaceItems = 1 + Below(vertices + 2);
        for (uint32 k = 0; k < vertices; ++k) l.surfaceMap.push_back(uint16(Below(surfaceItems)));
        if (damaged && Chance(50)) l.surfaceMap.back() = uint16(surfaceItems + Below(5));
      }
    }
    for (uint32 i = 0; i < items; ++i) {
      l.pos.push_back(Point());
      l.col.push_back((Below(256) << 24) | Below(0x1000000));
    }
    for (uint32 i = 0; i < surfaceItems; ++i) {
      l.norm.push_back(Chance(20) ? cGeomFloat3{{0, 0, 0}} : Point());
      l.tc.push_back({{float32(Below(64)) / 64.0f, float32(Below(64)) / 64.0f}});
    }
    if (damaged && Chance(40) && !l.pos.empty()) l.pos.resize(Below(uint32(l.pos.size())));
    if (damaged && Chance(40) && !l.norm.empty()) l.norm.resize(Below(uint32(l.norm.size())));
    if (damaged && Chance(40) && !l.tc.empty()) l.tc.resize(Below(uint32(l.tc.size())));
    if (Chance(30)) for (uint32 k = 0, n = 1 + Below(6); k < n; ++k) l.posIndices.push_back(uint16(Below(1000)));
    if (!allElements) {
      l.hasNorm = !Chance(15);
      l.hasTc = !Chance(15);
      l.hasPos = !Chance(10);
    }
    l.tcFirst = Chance(50);
    return l;
  }

  // Indices over the linkage: counts of whole and part triangles, the last
  // vertex always used, shared corners, degenerate triangles, and with
  // `damaged` vertices past the linkage.
  std::vector<uint16> MakeIndices(uint32 vertices, bool damaged) {
    std::vector<uint16> out;
    if (!vertices && !damaged) return out;
    const uint32 shape = Below(8);
    const uint32 count = shape == 0 ? 0 : shape == 1 ? 1 + Below(2) : 3 * (1 + Below(12)) + (shape == 2 ? 1 + Below(2) : 0);
    for (uint32 i = 0; i < count; ++i) {
      uint32 v = Below(vertices ? vertices : 1);
      if (i % 3 != 0 && Chance(15) && !out.empty()) v = out.back();  // degenerate corners
      if (damaged && Chance(10)) v = vertices + Below(4);
      out.push_back(uint16(v));
    }
    if (!out.empty() && vertices) out[Below(uint32(out.size()))] = uint16(vertices - 1);
    return out;
  }

  Geometry MakeGeometry(bool damaged, bool allElements = false) {
    Geometry g;
    const uint32 linkages = 1 + Below(3);
    for (uint32 k = 0; k < linkages; ++k) g.linkages.push_back(MakeLinkage(Count(30), damaged, allElements));
    const uint32 groups = Below(5);
    for (uint32 k = 0; k < groups; ++k) {
      Group group;
      group.linkage = Below(linkages);
      if (damaged && Chance(15)) group.linkage = linkages + Below(3);
      const uint32 vertices = group.linkage < linkages ? g.linkages[group.linkage].vertexCount : 4;
      group.indices = MakeIndices(vertices, damaged);
      g.groups.push_back(group);
    }
    return g;
  }

 private:
  std::mt19937 mRandom;
};

cJQRefPtr<cShape> ShapeOf(cGeometryDataContainer* container, sint32 level) {
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  node->SetDataContainer(container);
  cJQRefPtr<cShape> shape(new cShape());
  shape->SetLOD(node.get(), level);
  return shape;
}

bool Same3(const float32* a, const cGeomFloat3& b) { return std::memcmp(a, b.v, 12) == 0; }

// ---------------------------------------------------------------- variant geometry

// What a variant holds after loading from the geometry: per group, three
// fresh records per whole triangle, read through the linkage's class map
// (values past an element read as zero), or nothing when the group has no
// indices or lacks one of the three elements.
struct ModelRecord {
  cGeomFloat3 pos, norm;
  cGeomFloat2 uv;
  uint32 posElement, posItem, normElement, normItem;
};
std::vector<std::vector<ModelRecord>> ModelVariant(const Geometry& g) {
  std::vector<std::vector<ModelRecord>> out(g.groups.size());
  for (size_t k = 0; k < g.groups.size(); ++k) {
    const Group& group = g.groups[k];
    const Linkage* l = g.LinkageOf(group);
    if (!l || !l->hasPos || !l->hasNorm || !l->hasTc) continue;
    // Three indices per triangle; a trailing part triangle is left out.
    const size_t whole = group.indices.size() - group.indices.size() % 3;
    for (size_t i = 0; i < whole; ++i) {
      const uint32 item = l->ItemOf(group.indices[i]), second = l->ItemOf(group.indices[i], true);
      out[k].push_back({ValueAt(l->pos, item), ValueAt(l->norm, second), ValueAt(l->tc, second), uint32(l->ePos), item,
                        uint32(l->eNorm), second});
    }
  }
  return out;
}

class FaceGeometryModel : public FaceWorld {
 protected:
  // A face system whose neutral adult face (gender 0) is a shape over the
  // container at the level, with the face system's private copy of it.
  cKVFaceSystem& FaceOver(cGeometryDataContainer* container, sint32 level) {
    cKVFaceSystem& face = MakeFaceSystem();
    auto& t = face.Tables();
    t.neutralFaces.resize(kFaceAgeGenderPlaces);
    t.neutralFaces[KVFaceAgeGenderKey(3, 0)] = ShapeOf(container, level);
    cJQResourceKey key;
    container->GetKey(&key);
    cJQRefPtr<cGeometryDataContainer> copy;
    copy.Attach(container->Clone());
    t.keyedRefs[key] = copy;
    return face;
  }
};

void CompareVariant(const Geometry& geometry, const cKVFaceVariant& v, bool damaged) {
  const auto want = ModelVariant(geometry);
  ASSERT_EQ(v.groups.size(), want.size());
  ASSERT_EQ(v.triangles.size(), want.size());
  for (size_t g = 0; g < want.size(); ++g) {
    SCOPED_TRACE(testing::Message() << "group " << g);
    ASSERT_EQ(v.groups[g].size(), want[g].size());
    ASSERT_EQ(v.triangles[g].size(), want[g].size() / 3);
    for (size_t t = 0; t < v.triangles[g].size(); ++t) {
      const sKVFaceTriangle& tri = v.triangles[g][t];
      for (size_t c = 0; c < 3; ++c) EXPECT_EQ(tri.corners[c], 3 * t + c) << t;
      EXPECT_EQ(tri.normal[0] + tri.normal[1] + tri.normal[2] + tri.distance, 0.0f);
      EXPECT_EQ(tri.word + tri.word2 + tri.axis, 0u);
    }
    for (size_t i = 0; i < want[g].size(); ++i) {
      SCOPED_TRACE(i);
      const sKVFaceVertex& r = v.groups[g][i];
      const ModelRecord& m = want[g][i];
      EXPECT_TRUE(Same3(r.position, m.pos));
      EXPECT_TRUE(Same3(r.base, m.pos));
      EXPECT_TRUE(Same3(r.normal, m.norm));
      EXPECT_EQ(std::memcmp(r.uv, m.uv.v, 8), 0);
      EXPECT_EQ(r.previous[0] + r.previous[1] + r.previous[2], 0.0f);
      EXPECT_EQ(r.positionElement, uint8(m.posElement));
      EXPECT_EQ(r.normalElement, uint8(m.normElement));
      if (!damaged || m.posItem != kNone) {
        EXPECT_EQ(r.positionItem, uint16(m.posItem));
      }
      if (!damaged || m.normItem != kNone) {
        EXPECT_EQ(r.normalItem, uint16(m.normItem));
      }
      EXPECT_EQ(r.flags, 0u);
      EXPECT_TRUE(r.ids.empty());
    }
  }
}

TEST_F(FaceGeometryModel, SeededNeutralFacesLoadAsTheModelSays) {
  for (uint32 seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Seeds s(seed);
    const bool damaged = seed > 200;
    Geometry geometry = s.MakeGeometry(damaged);
    cJQRefPtr<cGeometryDataContainer> container = geometry.Build();
    const sint32 level = sint32(s.Below(3));
    cKVFaceSystem& face = FaceOver(container.get(), level);
    cKVFaceVariant* v = face.GetFaceVariant(3, 0, uint32(level));
    ASSERT_NE(v, nullptr);
    CompareVariant(geometry, *v, damaged);
    if (HasFailure()) return;
    // A second load gives the same lists.
    face.LoadVariantGeometry(*v);
    CompareVariant(geometry, *v, damaged);
    if (HasFailure()) return;
  }
}

TEST_F(FaceGeometryModel, GroupsWhoseCornersStillFitSixteenBitsAreLoaded) {
  // Whole triangles of 65535 records fit 16-bit corner numbers whatever
  // trailing part triangle follows; 65538 records do not.
  for (uint32 count : {65535u, 65536u, 65537u, 65538u}) {
    SCOPED_TRACE(count);
    Geometry geometry;
    Linkage l;
    l.vertexCount = 3;
    for (uint32 k = 0; k < 3; ++k) {
      l.pos.push_back({{float32(k), 0, 0}});
      l.norm.push_back({{0, 0, 1}});
      l.tc.push_back({{0, 0}});
    }
    geometry.linkages.push_back(l);
    Group g;
    for (uint32 i = 0; i < count; ++i) g.indices.push_back(uint16(i % 3));
    geometry.groups.push_back(g);
    cJQRefPtr<cGeometryDataContainer> container = geometry.Build();
    cKVFaceVariant* v = FaceOver(container.get(), 0).GetFaceVariant(3, 0, 0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->groups.size(), 1u);
    const size_t records = count - count % 3;
    if (records <= 65536) {
      ASSERT_EQ(v->groups[0].size(), records);
      ASSERT_EQ(v->triangles[0].size(), records / 3);
      EXPECT_EQ(v->triangles[0].back().corners[2], records - 1);
      EXPECT_EQ(v->groups[0].back().position[0], 2.0f);
    } else {
      EXPECT_TRUE(v->groups[0].empty());
      EXPECT_TRUE(v->triangles[0].empty());
    }
  }
}

// ---------------------------------------------------------------- transfer

// The transfer as the model has it: pass 1 over face-tied entries (copies
// written at once, the others averaged over their candidates), pass 2 over
// follow entries from what pass 1 left; entries naming a mesh vertex, a
// face vertex or a followed vertex that is not there are passed over. A
// mesh vertex exists only where both its base and output positions do.
std::vector<sKVFacePoint> ModelTransfer(const cKVFaceVariant& v, const sKVBoundMesh& mesh) {
  std::vector<sKVFacePoint> out(mesh.output.begin(), mesh.output.end());
  const size_t n = std::min(mesh.base.size(), mesh.output.size());
  struct Sum {
    uint32 count = 0;
    float32 x = 0, y = 0, z = 0;
  };
  auto means = [&](std::map<uint32, Sum>& sums) {
    for (const auto& [vertex, s] : sums) {
      const float32 r = 1.0f / float32(s.count);
      out[vertex] = {s.x * r, s.y * r, s.z * r};
    }
    sums.clear();
  };
  std::map<uint32, Sum> sums;
  for (const sKVBoundVertex& e : mesh.vertexMap) {
    if (e.flags & 2) continue;
    const uint32 group = (e.flags >> 2) & 0xFF, index = e.flags >> 16;
    if (e.vertex >= n || group >= v.groups.size() || index >= v.groups[group].size()) continue;
    const sKVFaceVertex& f = v.groups[group][index];
    if (e.flags & 1) {
      out[e.vertex] = {f.position[0], f.position[1], f.position[2]};
      continue;
    }
    Sum& s = sums[e.vertex];
    ++s.count;
    s.x += mesh.base[e.vertex].x + (f.position[0] - f.base[0]);
    s.y += mesh.base[e.vertex].y + (f.position[1] - f.base[1]);
    s.z += mesh.base[e.vertex].z + (f.position[2] - f.base[2]);
  }
  means(sums);
  const std::vector<sKVFacePoint> afterFirst = out;
  for (const sKVBoundVertex& e : mesh.vertexMap) {
    if (!(e.flags & 2)) continue;
    const uint32 j = e.flags >> 16;
    if (e.vertex >= n || j >= n) continue;
    Sum& s = sums[e.vertex];
    ++s.count;
    s.x += mesh.base[e.vertex].x + (afterFirst[j].x - mesh.base[j].x);
    s.y += mesh.base[e.vertex].y + (afterFirst[j].y - mesh.base[j].y);
    s.z += mesh.base[e.vertex].z + (afterFirst[j].z - mesh.base[j].z);
  }
  means(sums);
  return out;
}

bool Near(float32 a, float32 b) { return std::fabs(a - b) <= 1e-5f * (1.0f + std::fabs(b)); }

// The element values of a container, element by element (empty for any
// element not of three floats).
std::vector<std::vector<cGeomFloat3>> Float3Elements(const cGeometryDataContainer& c) {
  std::vector<std::vector<cGeomFloat3>> out(c.GetElementCount());
  for (uint32 e = 0; e < c.GetElementCount(); ++e) {
    if (c.GetElementInfo(e).mnDataType != kGeomFloat3) continue;
    const cGeomRange<cGeomFloat3> r = c.GetElementFloat3Range(e);
    for (uint32 i = 0; i < r.Count(); ++i) out[e].push_back(r[i]);
  }
  return out;
}

struct TransferCase {
  std::unique_ptr<cKVFaceVariant> variant;
  cJQRefPtr<cGeometryDataContainer> written, other;
  cJQRefPtr<cShape> shape;
};

// A seeded variant of up to three groups (records moved or not) and one
// bound mesh over it, with a shape of one or two levels over seeded
// geometry. With `damaged`, entries and placements also name what is not
// there, and base and output lists may differ in length.
TransferCase MakeTransferCase(Seeds& s, bool damaged) {
  TransferCase tc;
  const sint32 level = sint32(s.Below(3));
  tc.variant = std::make_unique<cKVFaceVariant>(3, 0, level);
  cKVFaceVariant& v = *tc.variant;
  const uint32 groups = s.Below(4);
  for (uint32 g = 0; g < groups; ++g) {
    auto& records = v.groups.emplace_back();
    for (uint32 i = 0, n = s.Count(20); i < n; ++i) {
      sKVFaceVertex r;
      const cGeomFloat3 p = s.Point();
      std::copy_n(p.v, 3, r.base);
      std::copy_n(p.v, 3, r.position);
      if (s.Chance(70))
        for (float32& c : r.position) c += float32(sint32(s.Below(9)) - 4) * 0.125f;
      records.push_back(r);
    }
  }
  sKVBoundMesh& mesh = v.boundMeshes.emplace_back();
  const uint32 vertices = s.Count(25);
  for (uint32 k = 0; k < vertices; ++k) {
    const cGeomFloat3 p = s.Point();
    mesh.base.push_back({p.v[0], p.v[1], p.v[2]});
  }
  mesh.output.assign(mesh.base.begin(), mesh.base.end());
  for (sKVFacePoint& o : mesh.output)
    if (s.Chance(30)) o = {-7, -7, -7};  // left as they were when nothing names them
  if (damaged && s.Chance(50)) {
    if (s.Chance(50))
      mesh.output.resize(s.Below(vertices + 1));
    else
      mesh.base.resize(s.Below(vertices + 1));
  }
  auto faceEntry = [&](uint32 copy) -> uint32 {
    uint32 group = s.Below(groups ? groups : 1), index = 0;
    if (group < v.groups.size() && !v.groups[group].empty()) {
      index = s.Below(uint32(v.groups[group].size()));
      if (s.Chance(20)) index = uint32(v.groups[group].size() - 1);  // the last record
    }
    if (damaged && s.Chance(15)) index += 1000;
    if (damaged && s.Chance(10)) group = groups + s.Below(250);
    return (index << 16) | ((group & 0xFF) << 2) | copy;
  };
  const uint32 entries = s.Below(4 * vertices + 2);
  for (uint32 k = 0; k < entries && vertices; ++k) {
    uint16 vertex = uint16(s.Below(vertices));
    if (s.Chance(15)) vertex = uint16(vertices - 1);
    if (damaged && s.Chance(10)) vertex = uint16(vertices + s.Below(100));
    const uint32 kind = s.Below(10);
    uint32 flags;
    if (kind < 3) {
      flags = faceEntry(1);
    } else if (kind < 7) {
      flags = faceEntry(0);
    } else {
      uint32 followed = s.Below(vertices);
      if (damaged && s.Chance(15)) followed = vertices + s.Below(100);
      flags = (followed << 16) | 2 | (s.Chance(20) ? 1u : 0u);  // a copy bit beside follow still follows
    }
    mesh.vertexMap.push_back({vertex, flags});
  }

  // The mesh geometry: seeded elements of three floats (positions and
  // normals) and of two (texture coordinates); placements over them, in
  // runs, coming back to an element, and with `damaged` past the elements
  // and their items.
  Geometry geometry = s.MakeGeometry(false, true);
  tc.written = geometry.Build();
  // No shape; a node of the variant's level; a node of another level only
  // (the first level's node is written); or a first level of another level
  // and a second of the variant's (the second is written).
  const uint32 levels = s.Below(10);
  if (levels > 0) {
    tc.shape = ShapeOf(tc.written.get(), levels < 5 ? level : level + 10);
    if (levels >= 8) {
      tc.other = tc.written;
      Geometry second = s.MakeGeometry(false, true);
      tc.written = second.Build();
      cJQRefPtr<cGeometryNode> node(new cGeometryNode());
      node->SetDataContainer(tc.written.get());
      tc.shape->SetLOD(node.get(), level);
    }
    mesh.shape = tc.shape;
  }
  const uint32 elements = tc.written->GetElementCount();
  const size_t words = mesh.output.size() + (damaged ? s.Below(3) : 0);
  for (size_t k = 0; k < words; ++k) {
    uint32 element = s.Below(elements);
    if (k > 0 && s.Chance(60)) element = mesh.placements.back() & 0xFFFF;
    uint32 items = tc.written->GetElementFloat3Range(element).Count();
    uint32 item = s.Below(items ? items : 1);
    if (damaged && s.Chance(10)) element = elements + s.Below(3);
    if (damaged && s.Chance(10)) item = items + s.Below(3);
    mesh.placements.push_back(element | (item << 16));
  }
  return tc;
}

TEST_F(FaceGeometryModel, SeededTransfersMatchTheModel) {
  cKVFaceSystem& face = MakeFaceSystem();
  for (uint32 seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Seeds s(seed * 7919);
    const bool damaged = seed > 250;
    TransferCase tc = MakeTransferCase(s, damaged);
    cKVFaceVariant& v = *tc.variant;
    sKVBoundMesh& mesh = v.boundMeshes[0];
    const std::vector<sKVFacePoint> want = ModelTransfer(v, mesh);
    std::vector<std::vector<cGeomFloat3>> before;
    std::vector<std::vector<uint16>> indexLists;
    std::vector<std::vector<uint8>> rawBefore;
    if (tc.written) {
      before = Float3Elements(*tc.written);
      for (uint32 e = 0; e < tc.written->GetElementCount(); ++e) {
        indexLists.push_back(tc.written->GetElementInfo(e).mElemIndices);
        rawBefore.push_back(tc.written->GetElementInfo(e).mData);
      }
    }
    std::vector<uint8> otherBefore;
    if (tc.other) otherBefore = tc.other->GetElementInfo(0).mData;

    face.TransferFaceVerticesToAll(v);

    ASSERT_EQ(mesh.output.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      ASSERT_TRUE(Near(mesh.output[k].x, want[k].x) && Near(mesh.output[k].y, want[k].y) &&
                  Near(mesh.output[k].z, want[k].z))
          << k << ": " << mesh.output[k].x << " " << mesh.output[k].y << " " << mesh.output[k].z << " want "
          << want[k].x << " " << want[k].y << " " << want[k].z;
    }
    if (!tc.written) continue;
    // The model's geometry: each placement word k (while there is an output
    // k) puts output k at its item of a three-float element, one after the
    // other; everything else stays.
    // Without a shape nothing is written.
    std::vector<std::vector<cGeomFloat3>> expected = before;
    for (size_t k = 0; tc.shape && k < std::min(mesh.placements.size(), mesh.output.size()); ++k) {
      const uint32 e = mesh.placements[k] & 0xFFFF, item = mesh.placements[k] >> 16;
      if (e < expected.size() && item < expected[e].size())
        expected[e][item] = {{mesh.output[k].x, mesh.output[k].y, mesh.output[k].z}};
    }
    ASSERT_EQ(tc.written->GetElementCount(), expected.size());
    const auto after = Float3Elements(*tc.written);
    for (uint32 e = 0; e < expected.size(); ++e) {
      SCOPED_TRACE(e);
      const cGeomElement& info = tc.written->GetElementInfo(e);
      EXPECT_EQ(info.mElemIndices, indexLists[e]);
      if (info.mnDataType != kGeomFloat3) {
        EXPECT_EQ(info.mData, rawBefore[e]);
        continue;
      }
      ASSERT_EQ(after[e].size(), expected[e].size());
      for (size_t i = 0; i < expected[e].size(); ++i) EXPECT_EQ(std::memcmp(after[e][i].v, expected[e][i].v, 12), 0) << i;
    }
    if (tc.other) {
      EXPECT_EQ(tc.other->GetElementInfo(0).mData, otherBefore);
    }
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------- bound meshes

// The bound mesh as the model has it: the opaque mask positions, the
// distinct overlay vertices by placement word in first-use order, the
// stitched marks, the copy, averaged and follow entries.
struct ModelBound {
  std::vector<sKVFacePoint> base;
  std::vector<uint16> indices;
  std::vector<uint32> placements;
  std::vector<uint8> marks;
  std::vector<std::pair<uint16, uint32>> map;
};

// The candidate insertion: before the first of a greater distance among the
// first `limit` entries, then the last entry dropped; appended while short;
// else dropped.
void Offer(std::vector<std::pair<float32, uint32>>& list, size_t limit, float32 d, uint32 flags) {
  for (size_t k = 0; k < list.size() && k < limit; ++k)
    if (list[k].first > d) {
      list.insert(list.begin() + std::ptrdiff_t(k), {d, flags});
      list.pop_back();
      return;
    }
  if (list.size() < limit) list.push_back({d, flags});
}

float32 Squared(float32 ax, float32 ay, float32 az, float32 bx, float32 by, float32 bz) {
  const float32 dx = ax - bx, dy = ay - by, dz = az - bz;
  return dx * dx + dy * dy + dz * dz;
}

ModelBound ModelBoundMesh(const Geometry& overlay, const Geometry* mask, const cKVFaceVariant& v) {
  std::vector<cGeomFloat3> opaque;
  if (mask)
    for (const Group& g : mask->groups) {
      const Linkage* l = mask->LinkageOf(g);
      if (!l || !l->hasCol || !l->hasPos) continue;
      for (uint16 vertex : g.indices) {
        const uint32 item = l->ItemOf(vertex);
        if (item >= l->col.size()) continue;
        if (!(float32(l->col[item] >> 24) * 0.003921569f > 0.5f)) continue;
        if (item < l->pos.size()) opaque.push_back(l->pos[item]);
      }
    }
  ModelBound m;
  std::map<uint32, uint32> distinct;
  for (const Group& g : overlay.groups) {
    const Linkage* l = overlay.LinkageOf(g);
    if (!l || !l->hasPos) continue;
    for (uint16 vertex : g.indices) {
      const uint32 item = l->ItemOf(vertex);
      if (item >= l->pos.size()) continue;
      const uint32 word = uint32(l->ePos) | (item << 16);
      auto [it, fresh] = distinct.try_emplace(word, uint32(m.base.size()));
      if (fresh) {
        const cGeomFloat3 p = l->pos[item];
        bool on = !mask;
        for (const cGeomFloat3& q : opaque)
          if (std::fabs(q.v[0] - p.v[0]) < 0.0001f && std::fabs(q.v[1] - p.v[1]) < 0.0001f &&
              std::fabs(q.v[2] - p.v[2]) < 0.0001f)
            on = true;
        m.base.push_back({p.v[0], p.v[1], p.v[2]});
        m.placements.push_back(word);
        m.marks.push_back(on ? 1 : 0);
      }
      m.indices.push_back(uint16(it->second));
    }
  }
  std::set<uint32> seen;
  for (size_t vtx = 0; vtx < m.base.size(); ++vtx) {
    if (!m.marks[vtx]) continue;
    std::vector<std::pair<float32, uint32>> list;
    bool copied = false;
    seen.clear();
    for (size_t g = 0; g < v.groups.size() && !copied; ++g)
      for (size_t i = 0; i < v.groups[g].size(); ++i) {
        const sKVFaceVertex& r = v.groups[g][i];
        if (!seen.insert(uint32(r.positionElement) << 16 | r.positionItem).second) continue;
        const sKVFacePoint& p = m.base[vtx];
        const float32 d = Squared(p.x, p.y, p.z, r.base[0], r.base[1], r.base[2]);
        const uint32 flags = uint32(i) << 16 | uint32(g) << 2;
        if (d < 0.000001f) {
          m.map.push_back({uint16(vtx), flags | 1});
          copied = true;
          break;
        }
        Offer(list, 3, d, flags);
      }
    if (!copied)
      for (const auto& c : list) m.map.push_back({uint16(vtx), c.second});
  }
  for (size_t u = 0; u < m.base.size(); ++u) {
    if (m.marks[u]) continue;
    std::vector<std::pair<float32, uint32>> list;
    for (size_t w = 0; w < m.base.size(); ++w)
      if (m.marks[w])
        Offer(list, 5, Squared(m.base[u].x, m.base[u].y, m.base[u].z, m.base[w].x, m.base[w].y, m.base[w].z),
              uint32(w) << 16 | 2);
    for (const auto& c : list) m.map.push_back({uint16(u), c.second});
  }
  return m;
}

class FaceBoundMeshModel : public FaceVariants {
 protected:
  // Saves the geometry as "<name>_gmnd" under a shape "<name>_shpe" of
  // level 0; the shape's key.
  cJQResourceKey SaveGeometry(const std::string& name, Geometry& geometry) {
    // The stored form takes no element index list past its items.
    for (Linkage& l : geometry.linkages) l.posIndices.clear();
    cJQRefPtr<cGeometryDataContainer> c = geometry.Build();
    cJQRefPtr<cGeometryNode> node(new cGeometryNode());
    node->SetDataContainer(c.get());
    SaveScene(node->GetResourcePart(), (name + "_gmnd").c_str());
    cJQRefPtr<cShape> shape(new cShape());
    shape->SetLOD(node.get(), 0);
    const cJQResourceKey key = SaveScene(shape->GetResourcePart(), (name + "_shpe").c_str());
    mPersist->PurgeCaches();
    return key;
  }
  cJQRefPtr<cKVCharacterDescriptor> MeshOverlay(const cKVGuid& family, const cJQResourceKey& shape,
                                                const cJQResourceKey& mask, uint16 category) {
    cJQRefPtr<cKVCharacterDescriptor> d = Overlay("beard", family, 2, 7, true);
    auto* m = dynamic_cast<cKVMeshOverlayDescriptor*>(d.get());
    m->SetShapeKey(shape), m->SetMaskShapeKey(mask), m->SetCategory(category);
    return d;
  }
};

// A hand-made variant whose records sit on or near the overlay's positions
// (exactly, within 0.0009, or on the grid), some sharing a source position.
std::unique_ptr<cKVFaceVariant> VariantNear(Seeds& s, const Geometry& overlay) {
  auto v = std::make_unique<cKVFaceVariant>(3, 0, 0);
  std::vector<cGeomFloat3> near;
  for (const Linkage& l : overlay.linkages) near.insert(near.end(), l.pos.begin(), l.pos.end());
  const uint32 groups = s.Below(4);
  for (uint32 g = 0; g < groups; ++g) {
    auto& records = v->groups.emplace_back();
    for (uint32 i = 0, n = s.Count(15); i < n; ++i) {
      sKVFaceVertex r;
      cGeomFloat3 p = s.Point();
      if (!near.empty() && s.Chance(40)) {
        p = near[s.Below(uint32(near.size()))];
        if (s.Chance(50)) p.v[s.Below(3)] += s.Chance(50) ? 0.0009f : 0.002f;
      }
      std::copy_n(p.v, 3, r.base);
      std::copy_n(p.v, 3, r.position);
      r.positionElement = uint8(s.Below(3));
      r.positionItem = uint16(s.Below(12));
      records.push_back(r);
    }
  }
  return v;
}

// An overlay mask over some of the overlay's positions and some others,
// alphas around one half.
Geometry MaskNear(Seeds& s, const Geometry& overlay) {
  Geometry mask;
  Linkage l;
  l.hasNorm = l.hasTc = false;
  l.hasCol = true;
  for (const Linkage& o : overlay.linkages)
    for (const cGeomFloat3& p : o.pos)
      if (s.Chance(60)) {
        cGeomFloat3 q = p;
        if (s.Chance(20)) q.v[s.Below(3)] += s.Chance(50) ? 0.00005f : 0.0002f;
        l.pos.push_back(q);
      }
  for (uint32 k = 0, n = s.Below(4); k < n; ++k) l.pos.push_back(s.Point());
  for (size_t k = 0; k < l.pos.size(); ++k) {
    const uint32 alphas[] = {0, 127, 128, 129, 255};
    l.col.push_back((alphas[s.Below(5)] << 24) | 0x00ABCDEF);
  }
  l.vertexCount = uint32(l.pos.size());
  mask.linkages.push_back(l);
  Group g;
  for (uint32 k = 0; k < l.vertexCount; ++k) g.indices.push_back(uint16(k));
  if (!g.indices.empty()) mask.groups.push_back(g);
  return mask;
}

void CompareBound(const ModelBound& want, const sKVBoundMesh& mesh) {
  ASSERT_EQ(mesh.base.size(), want.base.size());
  for (size_t k = 0; k < want.base.size(); ++k) EXPECT_EQ(mesh.base[k], want.base[k]) << k;
  EXPECT_EQ(std::vector<sKVFacePoint>(mesh.output.begin(), mesh.output.end()), want.base);
  EXPECT_EQ(std::vector<uint16>(mesh.indices.begin(), mesh.indices.end()), want.indices);
  EXPECT_EQ(std::vector<uint32>(mesh.placements.begin(), mesh.placements.end()), want.placements);
  EXPECT_EQ(std::vector<uint8>(mesh.marks.begin(), mesh.marks.end()), want.marks);
  std::vector<std::pair<uint16, uint32>> got;
  for (const sKVBoundVertex& e : mesh.vertexMap) got.emplace_back(e.vertex, e.flags);
  EXPECT_EQ(got, want.map);
}

TEST_F(FaceBoundMeshModel, SeededOverlaysBindAsTheModelSays) {
  // Every case an overlay family of its own, with a mask two times in three.
  constexpr uint32 kCases = 120;
  std::vector<Geometry> overlays, masks;
  std::vector<bool> masked;
  std::vector<cJQRefPtr<cKVCharacterDescriptor>> descriptors;
  for (uint32 k = 0; k < kCases; ++k) {
    Seeds s(0xB0D + k);
    overlays.push_back(s.MakeGeometry(false));
    masked.push_back(k % 3 != 0);
    masks.push_back(MaskNear(s, overlays.back()));
    const cJQResourceKey shape = SaveGeometry("overlay" + std::to_string(k), overlays.back());
    const cJQResourceKey mask = masked.back() ? SaveGeometry("mask" + std::to_string(k), masks.back()) : cJQResourceKey{};
    descriptors.push_back(MeshOverlay(cKVGuid{0x0B0, k, 0, 1}, shape, mask, uint16(0x100 + k)));
  }
  WriteFaceCatalog(descriptors);
  for (uint32 k = 0; k < kCases; ++k) {
    SCOPED_TRACE(testing::Message() << "case " << k);
    Seeds s(0x5EED + k);
    std::unique_ptr<cKVFaceVariant> v = VariantNear(s, overlays[k]);
    mFace->BuildBoundMesh({GuidText(cKVGuid{0x0B0, k, 0, 1}), kBlendOverlay, 0, 1.0f, {}}, *v);
    ASSERT_EQ(v->boundMeshes.size(), 1u);
    const sKVBoundMesh& mesh = v->boundMeshes[0];
    EXPECT_EQ(mesh.category, 0x100 + k);
    EXPECT_TRUE(mesh.shape);
    CompareBound(ModelBoundMesh(overlays[k], masked[k] ? &masks[k] : nullptr, *v), mesh);
    if (HasFailure()) return;

    // The face moves; the transfer moves the overlay as the model says, and
    // every distinct vertex lands on its item of the overlay geometry.
    for (auto& group : v->groups)
      for (sKVFaceVertex& r : group)
        for (int c = 0; c < 3; ++c) r.position[c] += float32(sint32(s.Below(5)) - 2) * 0.5f;
    const std::vector<sKVFacePoint> want = ModelTransfer(*v, mesh);
    mFace->TransferFaceVertices(*v, v->boundMeshes[0]);
    cJQRefPtr<cGeometryDataContainer> written;
    written.Attach(mesh.shape->GetLODGeometry(0)->GetDataContainer());
    ASSERT_TRUE(written);
    for (size_t d = 0; d < want.size(); ++d) {
      ASSERT_TRUE(Near(mesh.output[d].x, want[d].x) && Near(mesh.output[d].y, want[d].y) &&
                  Near(mesh.output[d].z, want[d].z))
          << d;
      const cGeomFloat3 item = written->GetElementFloat3Range(mesh.placements[d] & 0xFFFF)[mesh.placements[d] >> 16];
      EXPECT_EQ(std::memcmp(item.v, &mesh.output[d], 12), 0) << d;
    }
    if (HasFailure()) return;
  }
}

TEST_F(FaceBoundMeshModel, PositionsThatAreNotNumbersInTheMaskHideNoOtherMaskPosition) {
  // Mask positions in an order where one that is not a number sits among
  // the others: every overlay vertex on an opaque position is stitched.
  const float32 nan = std::numeric_limits<float32>::quiet_NaN();
  Geometry overlay;
  Linkage o;
  o.hasNorm = o.hasTc = false;
  for (float32 x : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) o.pos.push_back({{x, 0, 0}});
  o.vertexCount = uint32(o.pos.size());
  overlay.linkages.push_back(o);
  overlay.groups.push_back({0, {0, 1, 2, 3, 4}});
  Geometry mask;
  Linkage m;
  m.hasNorm = m.hasTc = false;
  m.hasCol = true;
  for (float32 x : {3.0f, nan, 1.0f, 5.0f, nan, 2.0f, 4.0f}) {
    m.pos.push_back({{x, 0, 0}});
    m.col.push_back(0xFF000000u);
  }
  m.vertexCount = uint32(m.pos.size());
  mask.linkages.push_back(m);
  mask.groups.push_back({0, {0, 1, 2, 3, 4, 5, 6}});
  const cKVGuid family{0x4A4E, 1, 1, 1};
  WriteFaceCatalog({MeshOverlay(family, SaveGeometry("nanOverlay", overlay), SaveGeometry("nanMask", mask), 1)});
  cKVFaceVariant v(3, 0, 0);
  mFace->BuildBoundMesh({GuidText(family), kBlendOverlay, 0, 1.0f, {}}, v);
  ASSERT_EQ(v.boundMeshes.size(), 1u);
  EXPECT_EQ(std::vector<uint8>(v.boundMeshes[0].marks.begin(), v.boundMeshes[0].marks.end()),
            (std::vector<uint8>{1, 1, 1, 1, 1}));
}

TEST_F(FaceBoundMeshModel, DamagedOverlayGeometryIsReadOnlyWhereItReaches) {
  // Two overlays, one without a mask and one whose mask is opaque over
  // every grid position with x <= 0; before each build the face system's
  // private copy of the overlay geometry is replaced by seeded damaged
  // geometry (indices past the linkage, class maps past the items, short
  // elements, linkages and elements that are not there).
  Geometry placeholder;
  Linkage one;
  one.hasNorm = one.hasTc = false;
  one.pos = {{{0, 0, 0}}};
  one.vertexCount = 1;
  placeholder.linkages.push_back(one);
  placeholder.groups.push_back({0, {0, 0, 0}});
  Geometry half;
  Linkage m;
  m.hasNorm = m.hasTc = false;
  m.hasCol = true;
  for (sint32 x = -8; x <= 0; ++x)
    for (sint32 y = -8; y <= 8; ++y)
      for (sint32 z = -8; z <= 8; ++z) {
        m.pos.push_back({{x * 0.25f, y * 0.25f, z * 0.25f}});
        m.col.push_back(0xFF000000u);
      }
  m.vertexCount = uint32(m.pos.size());
  half.linkages.push_back(m);
  Group all;
  for (uint32 k = 0; k < m.vertexCount; ++k) all.indices.push_back(uint16(k));
  half.groups.push_back(all);
  const cKVGuid bare{0xDA3A, 0, 0, 1}, masked{0xDA3A, 0, 0, 2};
  WriteFaceCatalog({MeshOverlay(bare, SaveGeometry("damagedBare", placeholder), {}, 7),
                    MeshOverlay(masked, SaveGeometry("damagedMasked", placeholder), SaveGeometry("half", half), 8)});
  const sKVBlendEntry entries[2] = {{GuidText(bare), kBlendOverlay, 0, 1.0f, {}},
                                    {GuidText(masked), kBlendOverlay, 0, 1.0f, {}}};
  // The private copy each overlay reads: the one its first build adds.
  auto& copies = mFace->Tables().keyedRefs;
  cJQResourceKey keys[2];
  for (int k = 0; k < 2; ++k) {
    std::set<cJQResourceKey, cKVFaceKeyLess> before;
    for (const auto& [key, c] : copies) before.insert(key);
    cKVFaceVariant probe(3, 0, 0);
    mFace->BuildBoundMesh(entries[k], probe);
    ASSERT_EQ(probe.boundMeshes.size(), 1u);
    ASSERT_EQ(copies.size(), before.size() + 1);
    for (const auto& [key, c] : copies)
      if (!before.count(key)) keys[k] = key;
  }
  Geometry halfModel = half;
  for (uint32 seed = 1; seed <= 160; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Seeds s(0xDA3A0 + seed);
    const int k = int(seed % 2);
    Geometry damaged = s.MakeGeometry(true);
    copies[keys[k]] = damaged.Build();
    std::unique_ptr<cKVFaceVariant> v = VariantNear(s, damaged);
    mFace->BuildBoundMesh(entries[k], *v);
    ASSERT_EQ(v->boundMeshes.size(), 1u);
    CompareBound(ModelBoundMesh(damaged, k ? &halfModel : nullptr, *v), v->boundMeshes[0]);
    if (HasFailure()) return;
  }
}

TEST_F(FaceBoundMeshModel, DistinctVertexNumbersUseAllSixteenBits) {
  // 65535 vertices in one linkage and one or two in another: 65536 distinct
  // vertices are numbered 0 to 65535; one more cannot be numbered and no
  // record is made.
  struct Case {
    uint32 more;
    bool record;
  };
  const cKVGuid fits{0x16B, 0, 0, 1}, over{0x16B, 0, 0, 2};
  std::vector<cJQRefPtr<cKVCharacterDescriptor>> descriptors;
  for (const Case& c : {Case{1, true}, Case{2, false}}) {
    Geometry g;
    for (uint32 count : {65535u, c.more}) {
      Linkage l;
      l.hasNorm = l.hasTc = false;
      l.vertexCount = count;
      Group group{uint32(g.linkages.size()), {}};
      for (uint32 k = 0; k < count; ++k) {
        l.pos.push_back({{float32(k), float32(g.linkages.size()), 0}});
        group.indices.push_back(uint16(k));
      }
      g.linkages.push_back(l);
      g.groups.push_back(group);
    }
    descriptors.push_back(MeshOverlay(c.record ? fits : over, SaveGeometry(c.record ? "fits" : "over", g), {}, 1));
  }
  WriteFaceCatalog(descriptors);
  for (const Case& c : {Case{1, true}, Case{2, false}}) {
    SCOPED_TRACE(c.more);
    cKVFaceVariant v(3, 0, 0);
    mFace->BuildBoundMesh({GuidText(c.record ? fits : over), kBlendOverlay, 0, 1.0f, {}}, v);
    ASSERT_EQ(v.boundMeshes.size(), c.record ? 1u : 0u);
    if (!c.record) continue;
    const sKVBoundMesh& mesh = v.boundMeshes[0];
    ASSERT_EQ(mesh.base.size(), 65536u);
    EXPECT_EQ(mesh.indices.back(), 65535);
    EXPECT_EQ(mesh.base.back(), (sKVFacePoint{0, 1, 0}));
    EXPECT_EQ(mesh.placements.back() >> 16, 0u);
  }
}

// ---------------------------------------------------------------- face geometry builder

TEST(FaceGeometryBuilderModel, PointListsOfEachAgeAndGenderAreReplacedNotAppended) {
  cJQRefPtr<cKVFaceGeometryBuilder> b(new cKVFaceGeometryBuilder());
  // The model: one list of point lists per (age 0..5, gender 0..1).
  std::map<std::pair<sint32, sint32>, tKVFacePointLists> model;
  for (sint32 age = 0; age <= 5; ++age)
    for (sint32 gender = 0; gender <= 1; ++gender) model[{age, gender}] = {};
  std::mt19937 random(0xFCBD);
  for (int step = 0; step < 400; ++step) {
    const sint32 age = sint32(random() % 9) - 1, gender = sint32(random() % 4) - 1;
    tKVFacePointLists lists(random() % 4);
    for (tKVFacePointList& l : lists)
      for (uint32 k = 0, n = random() % 5; k < n; ++k) l.push_back({float32(random() % 100), float32(step), -1.0f});
    b->SetPointLists(lists, gender, age);
    auto found = model.find({age, gender});
    if (found != model.end()) found->second = lists;
    // Every pair against the model; pairs outside answer null.
    for (sint32 a = -1; a <= 7; ++a)
      for (sint32 g = -1; g <= 2; ++g) {
        tKVFacePointLists* got = b->GetPointLists(g, a);
        auto want = model.find({a, g});
        if (want == model.end()) {
          ASSERT_EQ(got, nullptr) << a << " " << g;
          continue;
        }
        ASSERT_NE(got, nullptr) << a << " " << g;
        ASSERT_EQ(got->size(), want->second.size()) << a << " " << g;
        for (size_t k = 0; k < got->size(); ++k) ASSERT_EQ((*got)[k], want->second[k]);
      }
  }
}

// A builder that gives the container one element, so that the chain's
// result can be told apart from a fresh container.
class cElementBuilder final : public cGeometryBuilder {
 public:
  bool Build(cGeometryDataContainer* c) override {
    const uint32 e = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
    const float32 values[6] = {1, 2, 3, 4, 5, 6};
    c->SetElementData(e, 2, values, 24, nullptr, 0);
    const uint32 l = c->AddLinkage();
    c->AddLinkageElement(l, e);
    c->SetLinkageVertexCount(l, 2);
    const uint16 indices[3] = {0, 1, 1};
    c->SetGroupVertexIndices(c->AddGroup(kGeomTriangleList, "made", l, 0), indices, 3);
    return true;
  }
  const char* GetName() override { return "ElementBuilder"; }

 private:
  ~cElementBuilder() override = default;
};

TEST(FaceGeometryBuilderModel, ANodeGetsTheContainerOfTheBuildersBeforeIt) {
  auto containerOf = [](bool withFace, bool faceFirst) {
    cJQRefPtr<cGeometryNode> node(new cGeometryNode());
    cJQRefPtr<cGeometryBuilder> made(new cElementBuilder());
    cJQRefPtr<cGeometryBuilder> face(static_cast<cGeometryBuilder*>(new cKVFaceGeometryBuilder()));
    if (withFace && faceFirst) node->AddGeometryBuilder(face.get());
    node->AddGeometryBuilder(made.get());
    if (withFace && !faceFirst) node->AddGeometryBuilder(face.get());
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(node->GetDataContainer());
    return c;
  };
  for (bool faceFirst : {false, true}) {
    cJQRefPtr<cGeometryDataContainer> plain = containerOf(false, false), chained = containerOf(true, faceFirst);
    ASSERT_TRUE(plain && chained);
    ASSERT_EQ(chained->GetElementCount(), plain->GetElementCount());
    ASSERT_EQ(chained->GetGroupCount(), 1u);
    EXPECT_EQ(chained->GetElementInfo(0).mData, plain->GetElementInfo(0).mData);
    EXPECT_EQ(chained->GetGroupInfo(0).mVertexIndices, plain->GetGroupInfo(0).mVertexIndices);
    EXPECT_EQ(chained->GetLinkageCount(), plain->GetLinkageCount());
  }
  const cSGClassDescriptor d = cKVFaceGeometryBuilder::ClassDescriptor();
  EXPECT_EQ(d.msName, "cKVFaceGeometryBuilder");
  EXPECT_EQ(d.mnVersion, 2u);
}

}  // namespace facegeomodel
