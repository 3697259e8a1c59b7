// The optimised geometry builder: levels 0, 1 and 2 and the sharing
// fall-back, groups that keep their order, trailing indices, vertex ranges,
// the conversion to per-vertex elements (packed colours and bytes, elements
// of no vertex usage, containers that already hold per-vertex elements), and
// an invariant check on random meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "scenegraph/core/SGCore.h"
#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/geometry/OptimizedGeometryBuilder.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"

namespace {

using tIdx = std::vector<uint16>;
using tTri = std::array<float, 9>;

// Builds small geometry containers by hand, runs the optimising builder over them and compares
// what can be read back before and after. Linkage makes vertices whose x names them, Group hangs
// index lists on a linkage, and Triangles and Xs read the result through the linkage, so they work
// on the indirect elements before Build and on the per-vertex ones after it. Triangles shows
// whether the drawn content stayed, Xs whether vertices changed places, and the raw index list
// whether the order changed. The container and the builder are shared state of a test, so the
// loops call SetUp again to start each case with new ones.
class OptimizedGeometry : public ::testing::Test {
 protected:
  // Both calls are made once for the whole suite, before the first container or builder is
  // created.
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  // Runs before each test and is called again inside loops: the new builder also drops the level
  // set by the previous case. Attach takes over the reference the creation returned, so nothing
  // has to be released by hand.
  void SetUp() override {
    c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    b.Attach(new cOptimizedGeometryBuilder());
  }
  // A linkage of `n` vertices: positions (x = 1000 + vertex) listed through
  // a reversed position class array, and a per-vertex weight element.
  uint32 Linkage(uint32 n) {
    // Vertex i reads position entry n-1-i, where x is 1000 + i. With n = 4 vertex 0 reads entry 3
    // and gets x = 1000. A conversion that ignored the class array would therefore give the
    // positions back to front. The weight is i * 0.5 by vertex, which ties the two streams
    // together.
    std::vector<float> pos(size_t(n) * 3), w(n);
    tIdx list(n);
    for (uint32 i = 0; i < n; ++i) {
      pos[size_t(n - 1 - i) * 3] = 1000.0f + float(i);
      pos[size_t(n - 1 - i) * 3 + 1] = float(i % 7);
      // The largest entry is n-1, so n may be at most 65536 for the numbers to fit the 16-bit
      // list.
      list[i] = uint16(n - 1 - i);
      w[i] = float(i) * 0.5f;
    }
    // The last argument is the element's class: class 0 is looked up through the linkage's first
    // class array, class 3 is read by vertex number.
    const uint32 p = c->AddElement(kUsagePosition, 0, kGeomFloat3, 0);
    c->SetElementData(p, n, pos.data(), uint32(pos.size() * 4), nullptr, 0);
    const uint32 we = c->AddElement(kUsageWeights, 0, kGeomFloat1, 3);
    c->SetElementData(we, n, w.data(), uint32(w.size() * 4), nullptr, 0);
    const uint32 l = c->AddLinkage();
    // The order of these two calls fixes the slots the tests rely on: positions in slot 0, weights
    // in slot 1.
    c->AddLinkageElement(l, p);
    c->AddLinkageElement(l, we);
    c->SetLinkageVertexCount(l, n);
    c->SetLinkageClassIndices(l, 0, list.data(), n);
    return l;
  }
  // The default flags of -1 let the builder reorder the group; the level test passes another value
  // to see the order kept.
  uint32 Group(uint32 l, const tIdx& idx, sint32 flags = -1, uint32 type = kGeomTriangleList) {
    const uint32 g = c->AddGroup(type, "g", l, flags);
    c->SetGroupVertexIndices(g, idx.data(), uint32(idx.size()));
    return g;
  }
  // Position x of each vertex of the linkage, read through the linkage.
  std::vector<float> Xs(uint32 l) {
    cGeomElementRange3 r;
    MakeElementRange3(r, c.get(), l, 0);
    std::vector<float> out;
    // Reads by vertex number through the linkage, so the list stays the same when only the storage
    // is converted and differs once vertices take other numbers.
    for (uint32 v = 0; v < c->GetLinkageInfo(l).mnVertexCount; ++v) out.push_back(r.mBegin->GetAt(sint32(v)).v[0]);
    return out;
  }
  // The group's triangles as vertex values, each starting at its smallest
  // corner, sorted.
  std::vector<tTri> Triangles(uint32 g) {
    const cGeomGroup& group = c->GetGroupInfo(g);
    cGeomElementRange3 r;
    MakeElementRange3(r, c.get(), group.mnLinkage, 0);
    std::vector<tTri> out;
    // An incomplete triangle at the end of the list is left out.
    for (size_t k = 0; k + 3 <= group.mVertexIndices.size(); k += 3) {
      std::array<std::array<float, 3>, 3> t;
      for (int i = 0; i < 3; ++i) {
        const cGeomFloat3 p = r.mBegin->GetAt(sint32(group.mVertexIndices[k + size_t(i)]));
        t[size_t(i)] = {p.v[0], p.v[1], p.v[2]};
      }
      // The corners are rotated, not sorted, so the winding still counts: (a, b, c) and (b, c, a)
      // give the same entry, (a, c, b) another one.
      const size_t m = size_t(std::min_element(t.begin(), t.end()) - t.begin());
      tTri flat;
      for (int i = 0; i < 3; ++i)
        for (int a = 0; a < 3; ++a) flat[size_t(i * 3 + a)] = t[(m + size_t(i)) % 3][size_t(a)];
      out.push_back(flat);
    }
    // Sorting makes the list independent of triangle order, while repeated triangles stay in it,
    // so one lost or doubled shows up.
    std::sort(out.begin(), out.end());
    return out;
  }
  // Corners lie close together, so neighbouring triangles share vertices. With hi = 63, a = 62 and
  // t = 2 the corners are 62, 63 and 66 cut to 63, a degenerate triangle. At least one triangle
  // must be asked for, because the first two indices are overwritten at the end.
  static tIdx RandomTriangles(std::mt19937& rng, uint32 triangles, uint32 lo, uint32 hi) {
    std::uniform_int_distribution<uint32> pick(lo, hi);
    tIdx out;
    for (uint32 t = 0; t < triangles; ++t) {
      const uint32 a = pick(rng);
      out.insert(out.end(), {uint16(a), uint16(std::min(hi, a + 1)), uint16(std::max(lo, std::min(hi, a + 2 + t % 3)))});
    }
    out[0] = uint16(lo), out[1] = uint16(hi);  // the range is used to its ends
    return out;
  }
  cJQRefPtr<cGeometryDataContainer> c;
  cJQRefPtr<cOptimizedGeometryBuilder> b;
};

// One mesh under seven settings. The triangles must survive all of them, while the index order and
// the vertex places may change only where the table says so.
TEST_F(OptimizedGeometry, LevelsSharingAndKeptOrders) {
  const struct {
    const char* what;
    sint32 level;
    bool twoGroupsShare;
    sint32 flags;
    uint32 triangles;
    // `reorders` says whether the index list differs afterwards, `moves` whether vertices take
    // other numbers. Two groups on common vertices at level 2 still get new triangle orders, but
    // their vertices stay.
    bool reorders, moves;
  } cases[] = {
      {"level 0", 0, false, -1, 60, false, false},
      {"level -3", -3, false, -1, 60, false, false},
      {"level 1", 1, false, -1, 60, true, false},
      {"level 2", 2, false, -1, 60, true, true},
      {"level 2, groups sharing vertices", 2, true, -1, 60, true, false},
      {"level 2, flags not -1", 2, false, 4, 60, false, false},
      {"level 2, three triangles", 2, false, -1, 3, false, false},
  };
  for (const auto& k : cases) {
    SetUp();
    std::mt19937 rng(7);
    const uint32 l = Linkage(64);
    const tIdx in = RandomTriangles(rng, k.triangles, 0, 63);
    const uint32 g = Group(l, in, k.flags);
    // Vertices 20 to 40 lie inside the first group's 0 to 63, so the two groups cannot be
    // renumbered independently.
    if (k.twoGroupsShare) Group(l, RandomTriangles(rng, 10, 20, 40));
    const std::vector<float> before = Xs(l);
    const std::vector<tTri> tris = Triangles(g);
    b->SetOptimizationLevel(k.level);
    b->Build(c.get());
    EXPECT_EQ(Triangles(g), tris) << k.what;
    EXPECT_EQ(c->GetGroupInfo(g).mVertexIndices != in, k.reorders) << k.what;
    EXPECT_EQ(Xs(l) != before, k.moves) << k.what;
    // Always converted: per-vertex elements, class arrays emptied.
    EXPECT_TRUE(c->GetLinkageInfo(l).mClassIndices[0].empty()) << k.what;
    const cGeomElement& pos = c->GetElementInfo(c->GetLinkageInfo(l).mEltArrayIndices[0]);
    EXPECT_EQ(pos.mnClass, 3u) << k.what;
    EXPECT_EQ(pos.mnItemCount, 64u) << k.what;
    // Element 0 is the position element Linkage added first. It stays in the container without
    // data, and the linkage names a new element in its place.
    EXPECT_TRUE(c->GetElementInfo(0).mData.empty()) << "the old element is emptied";
    // The weights are still in slot 1, so converting keeps the order of a linkage's elements.
    EXPECT_EQ(c->GetElementInfo(c->GetLinkageInfo(l).mEltArrayIndices[1]).mnUsage, kUsageWeights);
  }
}

TEST_F(OptimizedGeometry, TrailingIndicesAndVertexRanges) {
  // A group on vertices 100 .. 199 keeps them at level 2; the weights (the
  // second stream) move along with the positions.
  std::mt19937 rng(3);
  // The three groups use separate vertices (100 to 199, 5 to 7, 0 to 4), so sharing does not stop
  // the first one from being renumbered.
  const uint32 l = Linkage(300);
  const uint32 g = Group(l, RandomTriangles(rng, 150, 100, 199));
  const tIdx lines = {5, 6, 7};
  const uint32 lg = Group(l, lines, -1, kGeomLineList);
  // Five indices make one triangle and two left over; the line list above has one left over. Build
  // cuts both lists to whole primitives.
  const uint32 odd = Group(l, {0, 1, 2, 3, 4});
  const std::vector<tTri> tris = Triangles(g);
  b->Build(c.get());
  const tIdx& out = c->GetGroupInfo(g).mVertexIndices;
  EXPECT_EQ(*std::min_element(out.begin(), out.end()), 100u);
  // Only an upper limit: random triangles may skip some of the hundred vertices, and the used ones
  // may then end before 199.
  EXPECT_LE(*std::max_element(out.begin(), out.end()), 199u);
  EXPECT_EQ(Triangles(g), tris);
  EXPECT_EQ(c->GetGroupInfo(lg).mVertexIndices, (tIdx{5, 6}));
  EXPECT_EQ(c->GetGroupInfo(odd).mVertexIndices, (tIdx{0, 1, 2}));
  cGeomElementRange3 pos;
  MakeElementRange3(pos, c.get(), l, 0);
  cGeomElementRange1 w;
  MakeElementRange1(w, c.get(), l, 1);
  // Linkage gave vertex i the x 1000 + i and the weight i / 2. The relation must hold at every
  // vertex number, moved or not, which fails if one stream is permuted without the other.
  for (sint32 v = 0; v < 300; ++v)
    ASSERT_FLOAT_EQ(w.mBegin->GetAt(v), (pos.mBegin->GetAt(v).v[0] - 1000.0f) * 0.5f) << v;
}

TEST_F(OptimizedGeometry, ElementKindsAndUntouchedContainers) {
  // Packed colour and four bytes, an element of no vertex usage, and an
  // element that is already per-vertex.
  const uint32 l = Linkage(8);
  const uint32 col[8] = {0xFF0000FFu, 2, 3, 4, 5, 6, 7, 0x80808080u};
  // Class 1 has no class array in this linkage; the values expected below are entry v for vertex
  // v.
  const uint32 ce = c->AddElement(kUsageColor, 0, kGeomUint32, 1);
  c->SetElementData(ce, 8, col, 32, nullptr, 0);
  const uint32 be = c->AddElement(kUsageBlendIndices, 0, kGeomUint32, 3);
  c->SetElementData(be, 8, col, 32, nullptr, 0);
  const float other[2] = {1.5f, 2.5f};
  // Only two entries for eight vertices, so this element cannot simply be read as one entry per
  // vertex.
  const uint32 oe = c->AddElement(kUsageBoneWeight, 0, kGeomFloat1, 0);
  c->SetElementData(oe, 2, other, 8, nullptr, 0);
  // These land in slots 2, 3 and 4, after the positions and weights of Linkage.
  for (uint32 e : {ce, be, oe}) c->AddLinkageElement(l, e);
  const uint32 g = Group(l, {0, 1, 2, 2, 3, 7});
  b->Build(c.get());
  // Two triangles are too few to be reordered, so the list comes back as it went in even at the
  // default level.
  EXPECT_EQ(c->GetGroupInfo(g).mVertexIndices, (tIdx{0, 1, 2, 2, 3, 7}));
  const cGeomLinkage& link = c->GetLinkageInfo(l);
  for (uint32 slot : {2u, 3u}) {
    const cGeomElement& e = c->GetElementInfo(link.mEltArrayIndices[slot]);
    EXPECT_EQ(e.mnClass, 3u);
    EXPECT_EQ(e.mnDataType, kGeomUint32);
    cGeomElementRange5 r;
    MakeElementRange5(r, c.get(), l, slot);
    for (sint32 v = 0; v < 8; ++v) EXPECT_EQ(r.mBegin->GetAt(v), col[v]) << slot << " " << v;
  }
  // The element of no vertex usage stays where it was with its two entries;
  // read by vertex number past them it gives zeros.
  EXPECT_EQ(link.mEltArrayIndices[4], oe);
  cGeomElementRange1 r;
  MakeElementRange1(r, c.get(), l, 4);
  EXPECT_EQ(r.mBegin->GetAt(1), 2.5f);
  for (sint32 v = 2; v < 8; ++v) EXPECT_EQ(r.mBegin->GetAt(v), 0.0f);

  // Only groups of other primitive types or without indices, or a linkage
  // without three-float positions, or one claiming more vertices than
  // 16-bit numbers reach: nothing changes.
  for (int variant = 0; variant < 4; ++variant) {
    SetUp();
    const uint32 l2 = Linkage(8);
    // Primitive type 1 stands in for a group that is no triangle list.
    if (variant == 0) Group(l2, {0, 1, 2}, -1, 1);
    if (variant == 1) Group(l2, {});
    if (variant == 2) {
      const uint32 bare = c->AddLinkage();
      c->AddLinkageElement(bare, c->AddElement(kUsagePosition, 0, kGeomFloat4, 3));
      c->SetLinkageVertexCount(bare, 3);
      // The four triangles hang on the linkage with four-float positions; l2 has no group at all
      // in this variant.
      Group(bare, {0, 1, 2, 0, 2, 1, 1, 2, 0, 2, 1, 0});
    }
    if (variant == 3) {
      // 70000 is above the 65536 vertices a 16-bit index can name, although the indices used here
      // are small.
      c->SetLinkageVertexCount(l2, 70000);
      Group(l2, {0, 1, 2, 0, 2, 1, 1, 2, 0, 2, 1, 0});
      tIdx list(70000, 0);
      c->SetLinkageClassIndices(l2, 0, list.data(), 70000);
    }
    const uint32 elements = c->GetElementCount();
    b->Build(c.get());
    // Converting adds new elements, so an equal count together with a class array still filled
    // shows that the container was left alone.
    EXPECT_EQ(c->GetElementCount(), elements) << variant;
    EXPECT_FALSE(c->GetLinkageInfo(l2).mClassIndices[0].empty()) << variant;
  }
}

TEST_F(OptimizedGeometry, MoreThanFiftyThousandTrianglesKeepTheirOrder) {
  const uint32 l = Linkage(1000);
  tIdx in;
  // Triangle t uses three consecutive vertices from t % 998, at most 997, 998 and 999, so the
  // indices stay inside the 1000 vertices.
  for (uint32 t = 0; t < 50001; ++t) in.insert(in.end(), {uint16(t % 998), uint16(t % 998 + 1), uint16(t % 998 + 2)});
  const uint32 g = Group(l, in);
  const std::vector<float> before = Xs(l);
  b->Build(c.get());
  EXPECT_EQ(c->GetGroupInfo(g).mVertexIndices, in);
  EXPECT_EQ(Xs(l), before);
}

TEST_F(OptimizedGeometry, RandomMeshesKeepTheirTrianglesAndRanges) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    SetUp();
    const uint32 n = 50 + rng() % 400;
    const uint32 l = Linkage(n);
    std::vector<uint32> groups;
    std::vector<std::pair<uint32, uint32>> ranges;
    std::vector<std::vector<tTri>> tris;
    // Disjoint ranges (level 2), or overlapping ones every third round.
    const uint32 parts = 1 + rng() % 3;
    for (uint32 p = 0; p < parts; ++p) {
      // With n = 100 and three parts the ranges are 0 to 32, 33 to 65 and 66 to 98; the remainder
      // stays unused.
      uint32 lo = p * (n / parts), hi = (p + 1) * (n / parts) - 1;
      if (round % 3 == 0) lo = 0;
      // In every fifth round the first group gets flags 2 instead of -1, so groups with a kept
      // order are mixed with ones that may be reordered.
      groups.push_back(Group(l, RandomTriangles(rng, 4 + rng() % 300, lo, hi), round % 5 == 4 && p == 0 ? 2 : -1));
      ranges.emplace_back(lo, hi);
      tris.push_back(Triangles(groups.back()));
    }
    b->SetOptimizationLevel(sint32(rng() % 3));
    b->Build(c.get());
    for (size_t p = 0; p < groups.size(); ++p) {
      EXPECT_EQ(Triangles(groups[p]), tris[p]) << round << " " << p;
      // Renumbering may only permute vertices inside a group's own range, or it would take
      // vertices from another group.
      for (uint16 v : c->GetGroupInfo(groups[p]).mVertexIndices) {
        EXPECT_GE(v, ranges[p].first);
        EXPECT_LE(v, ranges[p].second);
      }
    }
  }
}

// A linkage of 65536 vertices with parts at its two ends, the upper one reaching index 65535, and
// degenerate triangles (a repeated corner, one vertex thrice) in both: at every level each part
// keeps every triangle once and stays in its range.
TEST_F(OptimizedGeometry, PartsAtBothEndsOfASixteenBitLinkageKeepTheirTriangles) {
  for (sint32 level : {0, 1, 2}) {
    SCOPED_TRACE(level);
    SetUp();
    const uint32 l = Linkage(65536);
    const std::pair<uint32, uint32> ranges[2] = {{0, 39}, {65496, 65535}};
    std::vector<uint32> groups;
    std::vector<std::vector<tTri>> tris;
    std::mt19937 rng(5);
    for (const auto& [lo, hi] : ranges) {
      tIdx idx = RandomTriangles(rng, 60, lo, hi);
      // Adds the triangles (hi, hi, hi) and (lo, lo, hi), which makes 62 with the 60 random ones.
      idx.insert(idx.end(), {uint16(hi), uint16(hi), uint16(hi), uint16(lo), uint16(lo), uint16(hi)});
      groups.push_back(Group(l, idx));
      tris.push_back(Triangles(groups.back()));
    }
    b->SetOptimizationLevel(level);
    b->Build(c.get());
    for (size_t p = 0; p < groups.size(); ++p) {
      EXPECT_EQ(Triangles(groups[p]), tris[p]) << p;
      const tIdx& after = c->GetGroupInfo(groups[p]).mVertexIndices;
      EXPECT_EQ(after.size(), 3u * 62) << p;
      for (uint16 v : after) {
        EXPECT_GE(v, ranges[p].first);
        EXPECT_LE(v, ranges[p].second);
      }
    }
  }
}

TEST_F(OptimizedGeometry, StoredLevelIsSixteenBitsSignExtended) {
  // The setter returns the full value, but two bytes are stored: 0x18000 keeps its low half
  // 0x8000, which reads back as -0x8000.
  const struct {
    sint32 level, back;
  } cases[] = {{2, 2}, {-1, -1}, {0x18000, -0x8000}, {0x7FFF, 0x7FFF}};
  for (const auto& k : cases) {
    EXPECT_EQ(b->SetOptimizationLevel(k.level), k.level);
    cSGMemoryWriter out;
    ASSERT_TRUE(b->Write(out));
    cSGMemoryWriter expect;
    // The two class descriptors are written separately to learn their size; the builder's own
    // stream must be just two bytes longer, for the level.
    expect.WriteClassDescriptor({"cOptimizedGeometryBuilder", 0x4D87DF09, 1});
    expect.WriteClassDescriptor({"cGeometryBuilder", 0, 3});
    EXPECT_EQ(out.mBytes.size(), expect.mBytes.size() + 2);
    void* face = nullptr;
    ASSERT_TRUE(SGGetGeometryCOMDirector()->CreateObject(kClsidOptimizedGeometryBuilder, kIIDOptimizedGeometryBuilder,
                                                         &face));
    // The void pointer holds a cGeometryBuilder, so it has to become that type first and only then
    // the derived one.
    auto* r = static_cast<cOptimizedGeometryBuilder*>(static_cast<cGeometryBuilder*>(face));
    // A new builder starts at level 2, so the value checked after Read must have come from the
    // stream.
    EXPECT_EQ(r->GetOptimizationLevel(), 2);
    cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
    ASSERT_TRUE(r->Read(in));
    EXPECT_EQ(r->GetOptimizationLevel(), k.back);
    // One byte of the level is missing, and Read has to report it.
    cSGMemoryReader cut(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size() - 1);
    EXPECT_FALSE(r->Read(cut));
    // Gives back the reference CreateObject returned.
    r->Release();
  }
}

}  // namespace
