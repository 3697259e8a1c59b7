// The alpha sort builder: the triangle orders the plane rule gives (pairs,
// a cycle, coplanar and flat neighbours), trailing indices, group selection
// by name without regard to case, the flags stamped on sorted groups, and
// the stored table.
#include <gtest/gtest.h>

#include "scenegraph/core/SGCore.h"
#include "scenegraph/geometry/AlphaSortBuilder.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"

namespace {

using tIdx = std::vector<uint16>;
using tPos = std::vector<float>;

class AlphaSort : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void SetUp() override {
    c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    b.Attach(new cAlphaSortBuilder());
  }
  uint32 Linkage(const tPos& pos) {
    const uint32 e = c->AddElement(kUsagePosition, 0, kGeomFloat3, 0);
    c->SetElementData(e, uint32(pos.size() / 3), pos.data(), uint32(pos.size() * 4), nullptr, 0);
    const uint32 l = c->AddLinkage();
    c->AddLinkageElement(l, e);
    c->SetLinkageVertexCount(l, uint32(pos.size() / 3));
    return l;
  }
  uint32 Group(uint32 l, const tIdx& idx, const char* name = "glass", uint32 type = kGeomTriangleList) {
    const uint32 g = c->AddGroup(type, name, l, -1);
    c->SetGroupVertexIndices(g, idx.data(), uint32(idx.size()));
    return g;
  }
  cJQRefPtr<cGeometryDataContainer> c;
  cJQRefPtr<cAlphaSortBuilder> b;
};

// Triangle 0 lies in z = 0 facing +z.
const tPos kBase = {0, 0, 0, 1, 0, 0, 0, 1, 0};

TEST_F(AlphaSort, PairOrdersCycleAndCoplanarTriangles) {
  const struct {
    const char* what;
    tPos extra;  // positions from vertex 3 on
    tIdx indices, sorted;
  } cases[] = {
      {"behind each other's planes", {1, 0, -1, 0, 0, -1, 0, 1, -1}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"0 in front of 1, 1 behind 0", {0, 0, -1, 1, 0, -1, 0, 1, -1}, {0, 1, 2, 3, 4, 5}, {3, 4, 5, 0, 1, 2}},
      {"coplanar", {2, 0, 0, 3, 0, 0, 2, 1, 0}, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5}},
      {"flat neighbours sharing an edge", {1, 1, 0}, {0, 1, 2, 1, 3, 2}, {0, 1, 2, 1, 3, 2}},
      {"7 indices", {0, 0, -1, 1, 0, -1, 0, 1, -1}, {0, 1, 2, 3, 4, 5, 0}, {3, 4, 5, 0, 1, 2}},
      {"one triangle", {}, {2, 1, 0, 1}, {2, 1, 0}},
  };
  for (const auto& k : cases) {
    SetUp();
    tPos pos = kBase;
    pos.insert(pos.end(), k.extra.begin(), k.extra.end());
    const uint32 g = Group(Linkage(pos), k.indices);
    b->SetAlphaSortGroup("glass", 7);
    b->Build(c.get());
    EXPECT_EQ(c->GetGroupInfo(g).mVertexIndices, k.sorted) << k.what;
    EXPECT_EQ(c->GetGroupInfo(g).mnFlags, 7) << k.what;
  }
  // Constraints 0 before 1, 1 before 2, 2 before 0: every triangle has one
  // predecessor and one other candidate among them, so the lowest wins.
  SetUp();
  const uint32 g = Group(Linkage({-3, 3, 1, 0, -3, 1, 2, -3, -2, 4, 4, 3, 4, -3, 3, 1, -3, 1, -3, -3, 4, -1, 3, -1, 3,
                                  1, -4}),
                         {0, 1, 2, 3, 4, 5, 6, 7, 8});
  b->SetAlphaSortGroup("glass", -1);
  b->Build(c.get());
  EXPECT_EQ(c->GetGroupInfo(g).mVertexIndices, (tIdx{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // The order stage alone, the last two triangles swapped: the cycle runs
  // 0, 2, 1 and breaks at 0.
  std::vector<cVector3> corners;
  const tPos& p = {-3, 3, 1, 0, -3, 1, 2, -3, -2, -3, -3, 4, -1, 3, -1, 3, 1, -4, 4, 4, 3, 4, -3, 3, 1, -3, 1};
  for (size_t i = 0; i < p.size(); i += 3) corners.emplace_back(p[i], p[i + 1], p[i + 2]);
  EXPECT_EQ(AlphaSortTriangles(corners, {0, 1, 2, 3, 4, 5, 6, 7, 8}), (std::vector<uint32>{0, 2, 1}));
}

TEST_F(AlphaSort, GroupsSelectedByNameWithoutCaseAndFlagsStamped) {
  const uint32 l = Linkage({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -1, 1, 0, -1, 0, 1, -1});
  const tIdx in = {0, 1, 2, 3, 4, 5};
  const uint32 upper = Group(l, in, "GLASS");
  const uint32 lines = Group(l, in, "glass", kGeomLineList);
  const uint32 other = Group(l, in, "water");
  const uint32 lower = Group(l, in, "Glass");
  b->SetAlphaSortGroup("glass", 3);
  b->SetAlphaSortGroup("gLASS", 5);  // one entry, value replaced
  EXPECT_EQ(b->GetTable().size(), 1u);
  b->Build(c.get());
  for (uint32 g : {upper, lower}) {
    EXPECT_EQ(c->GetGroupInfo(g).mVertexIndices, (tIdx{3, 4, 5, 0, 1, 2})) << g;
    EXPECT_EQ(c->GetGroupInfo(g).mnFlags, 5) << g;
  }
  for (uint32 g : {lines, other}) {
    EXPECT_EQ(c->GetGroupInfo(g).mVertexIndices, in) << g;
    EXPECT_EQ(c->GetGroupInfo(g).mnFlags, -1) << g;
  }
  // A linkage without three-float positions is skipped.
  SetUp();
  const uint32 e = c->AddElement(kUsagePosition, 0, kGeomFloat4, 0);
  const uint32 bare = c->AddLinkage();
  c->AddLinkageElement(bare, e);
  c->SetLinkageVertexCount(bare, 6);
  const uint32 g = Group(bare, {5, 4, 3, 2, 1, 0, 1});
  b->Build(c.get());
  EXPECT_EQ(c->GetGroupInfo(g).mVertexIndices, (tIdx{5, 4, 3, 2, 1, 0, 1}));
  EXPECT_EQ(c->GetGroupInfo(g).mnFlags, -1);
}

TEST_F(AlphaSort, StoredTable) {
  b->SetAlphaSortGroup("b", 2);
  b->SetAlphaSortGroup("A", -4);
  cSGMemoryWriter out;
  ASSERT_TRUE(b->Write(out));
  cSGMemoryWriter expect;
  expect.WriteClassDescriptor({"cAlphaSortBuilder", 0xAC689A41, 1});
  expect.WriteClassDescriptor({"cGeometryBuilder", 0, 3});
  expect.WriteUint32(2);
  expect.WriteString("A", 1);
  expect.WriteSint32(-4);
  expect.WriteString("b", 1);
  expect.WriteSint32(2);
  EXPECT_EQ(out.mBytes, expect.mBytes);

  void* face = nullptr;
  ASSERT_TRUE(SGGetGeometryCOMDirector()->CreateObject(kClsidAlphaSortBuilder, kIIDAlphaSortBuilder, &face));
  auto* r = static_cast<cAlphaSortBuilder*>(static_cast<cGeometryBuilder*>(face));
  EXPECT_STREQ(r->GetName(), "AlphaSortBuilder");
  r->SetAlphaSortGroup("a", 9);
  r->SetAlphaSortGroup("c", 1);
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  ASSERT_TRUE(r->Read(in));
  ASSERT_EQ(r->GetTable().size(), 3u);
  EXPECT_EQ(r->GetTable().at("a"), -4);
  EXPECT_EQ(r->GetTable().at("B"), 2);
  EXPECT_EQ(r->GetTable().at("c"), 1);
  for (size_t cut : {out.mBytes.size() - 1, out.mBytes.size() - 6}) {
    cSGMemoryReader bad(reinterpret_cast<const uint8*>(out.mBytes.data()), cut);
    EXPECT_FALSE(r->Read(bad)) << cut;
  }
  r->Release();
}

}  // namespace
