// The tangent space builder: frames of a planar quad, degenerate mappings
// and both fall-backs, group names without regard to case, one tangent
// element per linkage, indices outside the linkage, and the stored names.
#include <gtest/gtest.h>

#include <cmath>

#include "scenegraph/core/SGCore.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/geometry/TangentSpaceBuilder.h"
#include "scenegraph/materials/NameTable.h"

namespace {

using tIdx = std::vector<uint16>;

class TangentSpace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void SetUp() override {
    c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    b.Attach(new cTangentSpaceBuilder());
  }
  uint32 Element(uint32 usage, uint32 type, const std::vector<float>& values, uint32 perItem) {
    const uint32 e = c->AddElement(usage, 0, type, 3);
    c->SetElementData(e, uint32(values.size() / perItem), values.data(), uint32(values.size() * 4), nullptr, 0);
    return e;
  }
  // A linkage of the given positions, normals and texture coordinates.
  uint32 Linkage(const std::vector<float>& pos, const std::vector<float>& norm, const std::vector<float>& tc) {
    const uint32 l = c->AddLinkage();
    c->AddLinkageElement(l, Element(kUsagePosition, kGeomFloat3, pos, 3));
    c->AddLinkageElement(l, Element(kUsageNormal, kGeomFloat3, norm, 3));
    c->AddLinkageElement(l, Element(kUsageTexCoord, kGeomFloat2, tc, 2));
    c->SetLinkageVertexCount(l, uint32(pos.size() / 3));
    return l;
  }
  // The unit quad in the xy plane, normals +z, texture coordinates (x, y)
  // scaled by `s` (or all equal when s is 0).
  uint32 Quad(float s) {
    return Linkage({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
                   {0, 0, s, 0, s, s, 0, s});
  }
  uint32 Group(uint32 l, const tIdx& idx, const char* name = "glass", uint32 type = kGeomTriangleList) {
    const uint32 g = c->AddGroup(type, name, l, -1);
    c->SetGroupVertexIndices(g, idx.data(), uint32(idx.size()));
    return g;
  }
  std::vector<float> Tangents(uint32 element) {
    const cGeomElement& e = c->GetElementInfo(element);
    EXPECT_EQ(e.mnUsage, kUsageTangent);
    EXPECT_EQ(e.mnDataType, kGeomFloat3);
    EXPECT_EQ(e.mnClass, 3u);
    std::vector<float> out(e.mData.size() / 4);
    std::memcpy(out.data(), e.mData.data(), e.mData.size());
    return out;
  }
  cJQRefPtr<cGeometryDataContainer> c;
  cJQRefPtr<cTangentSpaceBuilder> b;
};

TEST_F(TangentSpace, PlanarQuadTangentsFollowTheFirstCoordinate) {
  for (float s : {1.0f, -2.0f}) {
    SetUp();
    const uint32 l = Quad(s);
    Group(l, {0, 1, 2, 0, 2, 3});
    b->AddTangentGroupName("GLASS");
    b->Build(c.get());
    ASSERT_EQ(c->GetElementCount(), 4u);
    EXPECT_EQ(c->GetLinkageInfo(l).mEltArrayIndices, (tIdx{0, 1, 2, 3}));
    const std::vector<float> t = Tangents(3);
    ASSERT_EQ(t.size(), 12u);
    for (uint32 v = 0; v < 4; ++v) {
      EXPECT_NEAR(t[v * 3], s > 0 ? 1.0f : -1.0f, 1e-5f) << s << " vertex " << v;
      EXPECT_NEAR(t[v * 3 + 1], 0.0f, 1e-5f);
      EXPECT_NEAR(t[v * 3 + 2], 0.0f, 1e-5f);
    }
  }
}

// Normals tilted towards +x, of unit length and of other lengths: the tangent is the first
// texture direction (+x) made perpendicular to the normal's direction, whatever its length.
TEST_F(TangentSpace, TiltedNormalsOfAnyLengthGetPerpendicularTangents) {
  const float h = std::sqrt(0.5f);
  for (float length : {1.0f, 2.0f, 0.25f}) {
    SCOPED_TRACE(length);
    SetUp();
    const float nx = h * length, nz = h * length;
    const uint32 l = Linkage({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {nx, 0, nz, nx, 0, nz, nx, 0, nz, nx, 0, nz},
                             {0, 0, 1, 0, 1, 1, 0, 1});
    Group(l, {0, 1, 2, 0, 2, 3});
    b->AddTangentGroupName("glass");
    b->Build(c.get());
    const std::vector<float> t = Tangents(3);
    ASSERT_EQ(t.size(), 12u);
    for (uint32 v = 0; v < 4; ++v) {
      EXPECT_NEAR(t[v * 3], h, 1e-5f) << "vertex " << v;
      EXPECT_NEAR(t[v * 3 + 1], 0.0f, 1e-5f) << "vertex " << v;
      EXPECT_NEAR(t[v * 3 + 2], -h, 1e-5f) << "vertex " << v;
    }
  }
}

TEST_F(TangentSpace, DegenerateMappingsAndUntouchedVerticesFallBackToTheNormal) {
  // Normal -> fallback tangent; the vertex is touched only by a triangle
  // whose texture coordinates are all equal, or by nothing at all.
  const struct {
    float n[3];
    float t[3];
  } cases[] = {{{0, 0, 1}, {1, 0, 0}}, {{1, 0, 0}, {0, -1, 0}}, {{0, 1, 0}, {1, -0.0f, 0}}};
  for (const auto& k : cases) {
    SetUp();
    std::vector<float> norm;
    for (int v = 0; v < 4; ++v) norm.insert(norm.end(), k.n, k.n + 3);
    const uint32 l = Linkage({0, 0, 0, 1, 0, 0, 1, 1, 0, 5, 5, 5}, norm, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0});
    Group(l, {0, 1, 2});
    b->AddTangentGroupName("glass");
    b->Build(c.get());
    const std::vector<float> t = Tangents(3);
    ASSERT_EQ(t.size(), 12u);
    for (uint32 v = 0; v < 3; ++v)
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(t[v * 3 + a], k.t[a], 1e-6f) << "vertex " << v << " axis " << a;
  }
  // A vertex with no normal contribution at all (unused, zero normal entry)
  // takes N = (0, 0, 1) and T = (1, 0, 0).
  SetUp();
  const uint32 l = Linkage({0, 0, 0, 1, 0, 0, 0, 1, 0, 3, 3, 3}, {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0},
                           {0, 0, 1, 0, 0, 1, 0, 0});
  Group(l, {0, 1, 2});
  b->AddTangentGroupName("glass");
  b->Build(c.get());
  const std::vector<float> t = Tangents(3);
  EXPECT_FLOAT_EQ(t[9], 1.0f);
  EXPECT_FLOAT_EQ(t[10], 0.0f);
}

TEST_F(TangentSpace, GroupSelection) {
  // No names: nothing changes.
  const uint32 l = Quad(1);
  Group(l, {0, 1, 2}, "Glass");
  Group(l, {0, 2, 3}, "glass");
  Group(l, {0, 1}, "GLASS", kGeomLineList);
  b->Build(c.get());
  EXPECT_EQ(c->GetElementCount(), 3u);
  // Names in any case select both triangle groups; one element per linkage.
  b->AddTangentGroupName("gLaSs");
  b->Build(c.get());
  EXPECT_EQ(c->GetElementCount(), 4u);
  EXPECT_EQ(c->GetLinkageInfo(l).mEltArrayIndices.size(), 4u);
  const std::vector<float> t = Tangents(3);
  EXPECT_NEAR(t[9], 1.0f, 1e-5f) << "vertex 3 is reached through the second group";
  // A linkage without texture coordinates, or with no normals, is skipped.
  SetUp();
  const uint32 bare = c->AddLinkage();
  c->AddLinkageElement(bare, Element(kUsagePosition, kGeomFloat3, {0, 0, 0, 1, 0, 0, 0, 1, 0}, 3));
  c->AddLinkageElement(bare, Element(kUsageNormal, kGeomFloat3, {}, 3));
  c->AddLinkageElement(bare, Element(kUsageTexCoord, kGeomFloat2, {0, 0, 1, 0, 0, 1}, 2));
  c->SetLinkageVertexCount(bare, 3);
  Group(bare, {0, 1, 2});
  b->AddTangentGroupName("glass");
  b->Build(c.get());
  EXPECT_EQ(c->GetElementCount(), 3u);
  // A linkage claiming more vertices than 16-bit numbers reach is skipped.
  SetUp();
  const uint32 big = Quad(1);
  c->SetLinkageVertexCount(big, 70000);
  Group(big, {0, 1, 2});
  b->AddTangentGroupName("glass");
  b->Build(c.get());
  EXPECT_EQ(c->GetElementCount(), 3u);
}

TEST_F(TangentSpace, IndicesOutsideTheLinkageOrItsElementsAreSkipped) {
  const uint32 l = Linkage({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1, 0, 0, 1},  // 3 normals
                           {0, 0, 1, 0, 1, 1, 1, 0});
  // Counted, the triangle with vertex 3 would turn vertex 0's tangent
  // towards +y.
  Group(l, {0, 1, 2, 0, 2, 3, 0, 2, 40, 1, 2});  // triangle with 3 (no normal), with 40, trailing pair
  b->AddTangentGroupName("glass");
  b->Build(c.get());
  const std::vector<float> t = Tangents(3);
  ASSERT_EQ(t.size(), 12u);
  for (uint32 v = 0; v < 4; ++v) EXPECT_NEAR(t[v * 3], 1.0f, 1e-5f) << v;
}

TEST_F(TangentSpace, StoredNamesInCaseInsensitiveOrder) {
  for (const char* n : {"b", "A", "a"}) b->AddTangentGroupName(n);
  cSGMemoryWriter out;
  ASSERT_TRUE(b->Write(out));
  cSGMemoryWriter expect;
  expect.WriteClassDescriptor({"cTangentSpaceBuilder", 0x5D054225, 2});
  expect.WriteClassDescriptor({"cGeometryBuilder", 0, 3});
  expect.WriteUint32(2);
  expect.WriteString("A", 1);
  expect.WriteString("b", 1);
  EXPECT_EQ(out.mBytes, expect.mBytes);

  // Reading adds to the names present.
  cJQRefPtr<cTangentSpaceBuilder> r(new cTangentSpaceBuilder());
  r->AddTangentGroupName("c");
  r->AddTangentGroupName("B");
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  ASSERT_TRUE(r->Read(in));
  EXPECT_EQ(r->GetNames(), (std::vector<std::string>{"A", "B", "c"}));
  // A cut stream or a count past the record fails.
  for (size_t cut : {out.mBytes.size() - 1, out.mBytes.size() - 7}) {
    cSGMemoryReader bad(reinterpret_cast<const uint8*>(out.mBytes.data()), cut);
    EXPECT_FALSE(r->Read(bad)) << cut;
  }
  // Made by the module's class registry.
  void* face = nullptr;
  ASSERT_TRUE(SGGetGeometryCOMDirector()->CreateObject(kClsidTangentSpaceBuilder, kIIDTangentSpaceBuilder, &face));
  EXPECT_STREQ(static_cast<cGeometryBuilder*>(face)->GetName(), "TangentSpaceBuilder");
  static_cast<cGeometryBuilder*>(face)->Release();
}

}  // namespace
