// The indexed mesh builder: feeding polygons, End's welding, grouping and
// naming, Build into a container, and the stored form of every version.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "scenegraph/core/SGCore.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/materials/NameTable.h"

namespace {

using tList = std::vector<uint32>;

// Each test feeds a small mesh by hand and checks the records behind D(), the container that Built
// fills or the bytes that Written returns. These helpers go through b at the time of the call, so
// a test that puts a builder read from a stream into b gets the same checks on the mesh that was
// read.
class IndexedMeshBuilderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  void SetUp() override { b = new cIndexedMeshBuilder(); }

  // Positions (i, 0, 0) for i < n, normals along +Z and +X, texture
  // coordinates (i, i).
  void Arrays(uint32 n) {
    // Position i and texture coordinate i share their number, so a test can pass the same index
    // list for both, and a stored coordinate tells which position it was fed with: entry 2 is (2,
    // 2).
    for (uint32 i = 0; i < n; ++i) {
      b->AddPosition(cVector3(float(i), 0, 0));
      const float uv[2] = {float(i), float(i)};
      b->AddTexCoord(uv, 0);
    }
    b->AddNormal(cVector3(0, 0, 1));
    b->AddNormal(cVector3(1, 0, 0));
  }
  // Feeds one polygon. An empty list means the attribute is not given and its call is skipped,
  // which keeps its flag out of the polygon's group. A list with a single index applies to the
  // whole polygon. Texture and colour lists go to set 0, and the trailing offset of 0 leaves the
  // indices as written.
  void Poly(const tList& pos, const tList& nrm = {}, const tList& tex = {}, const tList& col = {}) {
    b->BeginPolygon();
    b->AddPositionIndices(uint32(pos.size()), pos.data(), 0);
    if (!nrm.empty()) b->AddNormalIndices(uint32(nrm.size()), nrm.data(), 0);
    if (!tex.empty()) b->AddTexCoordIndices(uint32(tex.size()), tex.data(), 0, 0);
    if (!col.empty()) b->AddColorIndices(uint32(col.size()), col.data(), 0, 0);
    b->EndPolygon();
  }
  // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
  // that returns one. After a failed Build the failure is recorded and the test goes on with the
  // container as Build left it.
  cJQRefPtr<cGeometryDataContainer> Built() {
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    EXPECT_TRUE(b->Build(c.get()));
    return c;
  }
  std::string Written() {
    cSGMemoryWriter out;
    EXPECT_TRUE(b->Write(out));
    return out.mBytes;
  }
  static bool ReadInto(cIndexedMeshBuilder& to, const std::string& bytes) {
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    return to.Read(in);
  }
  const cIndexedMeshData& D() { return b->GetData(); }

  cJQRefPtr<cIndexedMeshBuilder> b;
};

TEST_F(IndexedMeshBuilderTest, QuadWeldsToFourVerticesAndBuildsIntoTheContainer) {
  b->Begin(false);
  Arrays(4);
  b->SetGroupName("floor");
  // The single normal index serves all four corners, so the position, normal and texture tuples
  // (0,0,0) to (3,0,3) all differ and welding keeps four vertices. The fan from corner 0 gives the
  // triangles 0 1 2 and 0 2 3.
  Poly({0, 1, 2, 3}, {0}, {0, 1, 2, 3});
  EXPECT_FALSE(b->IsPolygonOpen());
  EXPECT_TRUE(b->IsBuilding());
  b->End();
  EXPECT_FALSE(b->IsBuilding());
  ASSERT_EQ(D().mGroupArray.size(), 1u);
  const cIndexedMeshGroup& g = D().mGroupArray[0];
  EXPECT_EQ(g.mnFlags, kMeshHasNormals | kMeshHasTexCoords0);
  EXPECT_EQ(g.mnVertexCount, 4u);
  EXPECT_EQ(g.mTriangleIndices, (tList{0, 1, 2, 0, 2, 3}));
  EXPECT_EQ(g.mNormalIndices, (tList{0, 0, 0, 0}));
  // A class index numbers a distinct combination of texture and colour indices. Here the
  // combinations are just the texture indices 0 to 3, numbered in ascending order. The class list
  // replaces the list of the single set, which is empty after End.
  EXPECT_EQ(g.mClassIndices, (tList{0, 1, 2, 3}));
  EXPECT_TRUE(g.mTexCoordIndices[0].empty());

  auto c = Built();
  ASSERT_EQ(c->GetElementCount(), 8u) << "the eight attribute elements exist even when empty";
  EXPECT_EQ(c->GetElementInfo(0).mnItemCount, 4u);
  EXPECT_EQ(c->GetElementInfo(2).mnUsage, kUsageTexCoord);
  EXPECT_EQ(c->GetElementInfo(7).mnUsage, kUsageColor);
  EXPECT_EQ(c->GetElementInfo(7).mnUsageIndex, 1u);
  EXPECT_TRUE(c->GetElementInfo(7).mData.empty());
  ASSERT_EQ(c->GetLinkageCount(), 1u);
  // The linkage names the elements the group uses: 0 for positions, 1 for normals and 2 for
  // texture set 0. Its class index lists run in the order positions, normals, texture and colour,
  // so list 1 holds the normal index of each vertex.
  EXPECT_EQ(c->GetLinkageInfo(0).mEltArrayIndices, (std::vector<uint16>{0, 1, 2}));
  EXPECT_EQ(c->GetLinkageInfo(0).mnVertexCount, 4u);
  EXPECT_EQ(c->GetLinkageInfo(0).mClassIndices[1], (std::vector<uint16>{0, 0, 0, 0}));
  ASSERT_EQ(c->GetGroupCount(), 1u);
  EXPECT_EQ(c->GetGroupInfo(0).msName, "floor");
  EXPECT_EQ(c->GetGroupInfo(0).mnFlags, -1);
  EXPECT_EQ(c->GetGroupInfo(0).mVertexIndices, (std::vector<uint16>{0, 1, 2, 0, 2, 3}));

  // The container's own reader accepts what the builder made.
  cSGMemoryWriter out;
  ASSERT_TRUE(c->Write(out));
  cJQRefPtr<cGeometryDataContainer> back;
  back.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  EXPECT_TRUE(back->Read(in));
}

TEST_F(IndexedMeshBuilderTest, WeldingComparesIndicesNeverValues) {
  b->Begin(false);
  Arrays(4);
  b->AddPosition(cVector3(0, 0, 0));  // position 4 equals position 0 in value
  // Corner 0 and 3 share position 0 but not the normal; corner 4 has the
  // value of position 0 under another index.
  Poly({0, 1, 2}, {0, 0, 0});
  // Numbering the six corners 0 to 5 in feeding order, corners 2 and 4 both have position 2 with
  // normal 0 and become one vertex, which leaves five.
  Poly({0, 2, 4}, {1, 0, 0});
  b->End();
  ASSERT_EQ(D().mGroupArray.size(), 1u);
  const cIndexedMeshGroup& g = D().mGroupArray[0];
  EXPECT_EQ(g.mnVertexCount, 5u) << "(0,n0) (0,n1) (1,n0) (2,n0) (4,n0)";
  // Vertices come out sorted by position index and then by normal index, so position 0 with normal
  // 1 stands second although it was fed fourth.
  EXPECT_EQ(g.mPositionIndices, (tList{0, 0, 1, 2, 4}));
  EXPECT_EQ(g.mNormalIndices, (tList{0, 1, 0, 0, 0}));
  EXPECT_EQ(g.mTriangleIndices, (tList{0, 2, 3, 1, 3, 4}));
  EXPECT_TRUE(g.mClassIndices.empty()) << "no texture coordinates or colours";
  auto c = Built();
  EXPECT_EQ(c->GetLinkageInfo(0).mEltArrayIndices, (std::vector<uint16>{0, 1}));
  EXPECT_TRUE(c->GetLinkageInfo(0).mClassIndices[2].empty());
}

TEST_F(IndexedMeshBuilderTest, FansFlatAttributesAndShortPolygons) {
  b->Begin(false);
  Arrays(6);
  Poly({0, 1, 2, 3, 4}, {1});   // one normal for every corner
  // With no normal given, this polygon has flags 0 and cannot join the fan's group, so it opens
  // the second one. Before End the groups stand in the order they were opened, not by flags.
  Poly({4, 5});                 // two corners: corners, no triangle
  const cIndexedMeshGroup& fan = D().mGroupArray[0];
  EXPECT_EQ(fan.mnVertexCount, 5u);
  EXPECT_EQ(fan.mNormalIndices, (tList{1, 1, 1, 1, 1}));
  EXPECT_EQ(fan.mTriangleIndices, (tList{0, 1, 2, 0, 2, 3, 0, 3, 4}));
  ASSERT_EQ(D().mGroupArray.size(), 2u);
  EXPECT_EQ(D().mGroupArray[1].mnVertexCount, 2u);
  EXPECT_TRUE(D().mGroupArray[1].mTriangleIndices.empty());

  // A list with more than one index but fewer than one per corner leaves
  // some corners without a value: the polygon is dropped.
  Poly({0, 1, 2, 3}, {0, 1});
  EXPECT_EQ(D().mGroupArray[0].mnVertexCount, 5u);
  EXPECT_EQ(D().mGroupArray.size(), 2u);
  Poly({0, 1, 2}, {0, 0, 0});  // the corner lists were emptied
  EXPECT_EQ(D().mGroupArray[0].mnVertexCount, 8u);
}

TEST_F(IndexedMeshBuilderTest, GroupsByFlagsAndContiguousRunsPerName) {
  b->Begin(false);
  Arrays(6);
  b->SetGroupName("wood");
  Poly({0, 1, 2}, {0}, {0, 1, 2});  // flags 3
  b->SetGroupName("stone");
  Poly({1, 2, 3}, {0});             // flags 1
  b->SetGroupName("WOOD");          // the same entry, spelled as first given
  Poly({3, 4, 5}, {0});             // flags 1
  b->SetGroupName("stone");
  Poly({2, 3, 4}, {0}, {2, 3, 4});  // flags 3
  b->SetGroupName("wood");
  Poly({0, 4, 5}, {0}, {0, 4, 5});  // flags 3
  EXPECT_EQ(D().mNameArray, (std::vector<std::string>{"wood", "stone"}));
  b->End();

  ASSERT_EQ(D().mGroupArray.size(), 2u);
  EXPECT_EQ(D().mGroupArray[0].mnFlags, 1u) << "ascending flags";
  EXPECT_EQ(D().mGroupArray[1].mnFlags, 3u);
  ASSERT_EQ(D().mRangeArray.size(), 4u);
  // Group 0: "wood" (3,4,5) then "stone" (1,2,3); group 1: "wood" twice, then "stone".
  const cIndexedMeshRange expect[] = {{0, 0, 0, 3}, {1, 0, 3, 6}, {0, 1, 0, 6}, {1, 1, 6, 9}};
  // Each expected entry is name index, group index, first and end position in the group's triangle
  // list, the end excluded. Group 1 was fed as wood, stone, wood; gathering moves the last
  // triangle forward, so wood covers 0 to 6 and stone 6 to 9.
  for (size_t i = 0; i < 4; ++i) {
    const cIndexedMeshRange& r = D().mRangeArray[i];
    EXPECT_EQ(r.mnNameIndex, expect[i].mnNameIndex) << i;
    EXPECT_EQ(r.mnGroupIndex, expect[i].mnGroupIndex) << i;
    EXPECT_EQ(r.mnFirstIndex, expect[i].mnFirstIndex) << i;
    EXPECT_EQ(r.mnEndIndex, expect[i].mnEndIndex) << i;
  }
  auto c = Built();
  ASSERT_EQ(c->GetGroupCount(), 4u);
  const char* names[] = {"wood", "stone", "wood", "stone"};
  const uint32 linkages[] = {0, 0, 1, 1};
  for (uint32 i = 0; i < 4; ++i) {
    EXPECT_EQ(c->GetGroupInfo(i).msName, names[i]);
    EXPECT_EQ(c->GetGroupInfo(i).mnLinkage, linkages[i]);
  }
  // The positions of group 1's "wood" run: triangles (0,1,2) then (0,4,5).
  const cGeomGroup& woodTex = c->GetGroupInfo(2);
  const auto& pos = c->GetLinkageInfo(1).mClassIndices[0];
  std::vector<uint16> corners;
  // Vertex numbers depend on the welding order, so they are turned back into position indices,
  // which are the numbers the polygons were fed with.
  for (uint16 v : woodTex.mVertexIndices) corners.push_back(pos[v]);
  EXPECT_EQ(corners, (std::vector<uint16>{0, 1, 2, 0, 4, 5}));
}

TEST_F(IndexedMeshBuilderTest, UnnamedPolygonsKeepTheirTrianglesUnderTheEmptyName) {
  b->Begin(false);
  Arrays(3);
  Poly({0, 1, 2});
  b->End();
  auto c = Built();
  ASSERT_EQ(c->GetGroupCount(), 1u);
  EXPECT_EQ(c->GetGroupInfo(0).msName, "");
  EXPECT_EQ(c->GetGroupInfo(0).mVertexIndices.size(), 3u);

  // A new mesh keeps the current name index while its names are emptied:
  // the range names nothing, builds under "" and survives a write and read.
  b->SetGroupName("gone");
  b->Begin(false);
  Arrays(3);
  Poly({0, 1, 2});
  b->End();
  ASSERT_EQ(D().mRangeArray.size(), 1u);
  EXPECT_EQ(D().mRangeArray[0].mnNameIndex, 0);
  EXPECT_TRUE(D().mNameArray.empty());
  cJQRefPtr<cIndexedMeshBuilder> back(new cIndexedMeshBuilder());
  ASSERT_TRUE(ReadInto(*back, Written()));
  b = back;
  EXPECT_EQ(Built()->GetGroupInfo(0).msName, "");
}

TEST_F(IndexedMeshBuilderTest, AppendOpensNewGroupsAndEndMergesThemAgain) {
  b->Begin(false);
  Arrays(4);
  b->SetGroupName("a");
  Poly({0, 1, 2}, {0}, {0, 1, 2});
  b->End();
  // Appending keeps the mesh and its current name, which is why the new triangle ends up in the
  // same range as the old one below.
  b->Begin(true);
  EXPECT_EQ(b->GetPositionCount(), 0u) << "counts start at the batch";
  b->AddPosition(cVector3(9, 9, 9));
  const float uv[2] = {0.5f, 0.5f};
  b->AddTexCoord(uv, 0);
  EXPECT_EQ(b->GetPositionCount(), 1u);
  EXPECT_EQ(b->GetTexCoordCount(0), 1u);
  // Batch-relative: position 0 of this batch is position 4 of the mesh.
  Poly({0, 0, 0}, {0}, {0});
  EXPECT_EQ(D().mGroupArray.size(), 2u) << "an older group of equal flags is not chosen";
  EXPECT_EQ(D().mGroupArray[1].mPositionIndices, (tList{4, 4, 4}));
  b->End();
  ASSERT_EQ(D().mGroupArray.size(), 1u);
  const cIndexedMeshGroup& g = D().mGroupArray[0];
  // The three equal corners weld to one vertex, so the merged group has 3 + 1 = 4. The triangle 3
  // 3 3 has no area but is kept.
  EXPECT_EQ(g.mnVertexCount, 4u);
  EXPECT_EQ(g.mTriangleIndices, (tList{0, 1, 2, 3, 3, 3}));
  // The first End kept one entry for each texture index in use, so three of the four fed
  // coordinates were left and the new batch's coordinate went in at index 3.
  ASSERT_EQ(D().mTexCoordArrays[0].size(), 4u) << "three old entries and the new one";
  EXPECT_EQ(D().mTexCoordArrays[0][g.mClassIndices[3]].v[0], 0.5f);
  EXPECT_EQ(D().mTexCoordArrays[0][g.mClassIndices[2]].v[0], 2.0f);
  ASSERT_EQ(D().mRangeArray.size(), 1u);
  EXPECT_EQ(D().mRangeArray[0].mnEndIndex, 6);
}

TEST_F(IndexedMeshBuilderTest, MissingSetIndicesGiveZeroEntries) {
  b->Begin(false);
  Arrays(3);
  const float uv1[2] = {7, 7};
  b->AddTexCoord(uv1, 1);
  const float red[4] = {1, 0, 0, 1};
  b->AddColor(red, 0);
  Poly({0, 1, 2}, {}, {0, 1, 2});  // set 0 only
  b->BeginPolygon();
  const tList p = {0, 1, 2};
  b->AddPositionIndices(3, p.data(), 0);
  b->AddTexCoordIndex(0, 1);  // set 1 shared by all corners
  b->AddColorIndex(0, 0);
  b->EndPolygon();
  b->End();
  // Tuples: (0,-,-), (1,-,-), (2,-,-) and (-,0,c0): four entries per set.
  ASSERT_EQ(D().mTexCoordArrays[0].size(), 4u);
  EXPECT_EQ(D().mTexCoordArrays[0][3].v[0], 0.0f);
  ASSERT_EQ(D().mTexCoordArrays[1].size(), 4u);
  EXPECT_EQ(D().mTexCoordArrays[1][0].v[0], 0.0f);
  EXPECT_EQ(D().mTexCoordArrays[1][3].v[0], 7.0f);
  ASSERT_EQ(D().mColorArrays[0].size(), 4u);
  EXPECT_EQ(D().mColorArrays[0][0], 0u);
  EXPECT_EQ(D().mColorArrays[0][3], 0xFF0000FFu);
}

TEST_F(IndexedMeshBuilderTest, InputConversions) {
  struct Case {
    float c[4];
    uint32 packed;
  } colours[] = {{{0.5f, 1.0f, 0.0f, 2.0f}, 0x80FF00FFu}, {{-1.0f, 0.25f, 0.999f, 1e30f}, 0x0040FFFFu}};
  // Each part is multiplied by 256 and held to 0 to 255: 0.5 gives 128 or 80 hex, 0.25 gives 64 or
  // 40 hex, and 0.999 gives about 255.7 and so FF. Negative and huge parts take the nearest limit.
  for (const auto& k : colours) EXPECT_EQ(PackMeshColor(k.c), k.packed);

  b->Begin(false);
  cTransform t(cTransform::kScale | cTransform::kTranslation, cMatrix3::Scale(2, 2, 2), cVector3(1, 0, 0));
  b->SetTransform(t);
  b->AddPosition(cVector3(1, 1, 1));
  EXPECT_EQ(D().mPositionArray[0], cVector3(3, 2, 2));
  b->AddNormal(cVector3(0, 0, 5));
  b->AddNormal(cVector3(0, 0, 0));
  EXPECT_EQ(D().mNormalArray[0], cVector3(0, 0, 1));
  EXPECT_EQ(D().mNormalArray[1], cVector3(0, 0, 0)) << "a zero normal stays zero";
  b->SetMorphTargetCount(1);
  // The initializer list's array lives until the end of the full expression, so the pointer from
  // begin() is good for this one call and must not be kept.
  b->AddMorphPositions(0, 1, std::initializer_list<cVector3>{cVector3(1, 1, 1)}.begin());
  b->AddMorphPositionDelta(0, 0, cVector3(1, 0, 0));
  b->AddMorphNormalDeltas(0, 1, std::initializer_list<cVector3>{cVector3(0, 1, 0)}.begin(),
                          std::initializer_list<uint32>{0}.begin());
  b->AddMorphNormalDelta(0, 0, cVector3(0, 1, 0));
  const cMorphTargetRecord& m = D().mMorphTargetArray[0];
  EXPECT_EQ(m.mPositionDeltas[0], cVector3(0, 0, 0)) << "the base position gives a zero delta";
  EXPECT_EQ(m.mPositionDeltas[1], cVector3(2, 0, 0)) << "deltas take the matrix, not the translation";
  // The normal matrix for scale 2 holds 0.5 on its diagonal. The bulk call divides by the length
  // of the first column, which brings it back to 1; the single call keeps the 0.5.
  EXPECT_EQ(m.mNormalDeltas[0], cVector3(0, 1, 0)) << "scaled by the normal matrix's first column";
  EXPECT_EQ(m.mNormalDeltas[1], cVector3(0, 0.5f, 0)) << "the normal matrix as it is";
}

TEST_F(IndexedMeshBuilderTest, BonesAndMorphsMarkGroupsAndBuildTheirElements) {
  b->Begin(false);
  Arrays(4);
  b->SetBoneCount(2);
  b->SetBoneTransform(1, cRigidTransform(cVector3(0, 1, 0), cQuaternion::Identity()));
  // Made from its bit pattern, so that it is exactly the limit. A weight has to exceed it, so
  // position 0 stays unskinned.
  const float exact = std::bit_cast<float>(uint32(0x38D1B717));  // 0.0001 does not count
  b->AddBoneInfluence(0, 0, exact);
  b->AddBoneInfluence(1, 3, 0.5f);
  b->SetMorphTargetCount(1);
  b->SetMorphTargetNames(0, "face", "smile");
  b->AddMorphNormalDelta(0, 1, cVector3(0, 0.5f, 0));
  Poly({0, 1, 2}, {0});  // position 0 only at the exact threshold: untouched
  b->SetGroupName("moved");
  // One touched vertex marks the whole group: position 3 has bone 1's weight of 0.5, and normal 1
  // has the morph delta.
  Poly({1, 2, 3}, {1}, {1, 2, 3});
  b->End();
  ASSERT_EQ(D().mGroupArray.size(), 2u);
  EXPECT_EQ(D().mGroupArray[0].mnFlags, kMeshHasNormals);
  EXPECT_EQ(D().mGroupArray[1].mnFlags, kMeshHasNormals | kMeshHasTexCoords0 | kMeshSkinned | kMeshMorphedNormals);

  auto c = Built();
  // Eight attribute elements, one for each of the two bones and two for the morph target. Elements
  // 10 and 11 are its position and normal deltas.
  ASSERT_EQ(c->GetElementCount(), 12u);
  EXPECT_EQ(c->GetElementInfo(8).mnUsage, kUsageBoneWeight);
  EXPECT_EQ(c->GetElementInfo(9).mnUsageIndex, 1u);
  EXPECT_EQ(c->GetElementInfo(9).mElemIndices, (std::vector<uint16>{3}));
  EXPECT_EQ(c->GetElementInfo(9).mnItemCount, 4u);
  EXPECT_EQ(c->GetElementInfo(10).mnUsage, kUsageMorphPositionDelta);
  EXPECT_EQ(c->GetElementInfo(11).mnUsage, kUsageMorphNormalDelta);
  EXPECT_EQ(c->GetElementInfo(11).mnItemCount, 2u);
  ASSERT_EQ(c->GetStringPairCount(), 1u);
  EXPECT_STREQ(c->GetStringPairSecond(0), "smile");
  // A skinned group lists both bone elements although just bone 1 reaches it. Element 10 is left
  // out, because the group has morphed normals but no morphed positions.
  EXPECT_EQ(c->GetLinkageInfo(1).mEltArrayIndices, (std::vector<uint16>{0, 1, 2, 8, 9, 11}));
  ASSERT_EQ(c->GetTransformCount(), 2u);
  EXPECT_EQ(c->GetTransform(1).mvTranslation, cVector3(0, 1, 0));
}

TEST_F(IndexedMeshBuilderTest, BuildLeavesTheContainerAloneWhenIndicesBreakSixteenBits) {
  b->Begin(false);
  // Indices up to 65535 fit in 16 bits, so position 65536 does not, even though the polygon has
  // three vertices.
  std::vector<cVector3> many(65537);
  b->AddPositions(uint32(many.size()), many.data());
  Poly({0, 1, 65536});
  b->End();
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  EXPECT_FALSE(b->Build(c.get()));
  EXPECT_EQ(c->GetElementCount(), 0u);
  EXPECT_EQ(c->GetLinkageCount(), 0u);
}

TEST_F(IndexedMeshBuilderTest, StreamRoundTripsAndTheLookupIsNotRebuilt) {
  b->Begin(false);
  Arrays(4);
  const float grey[4] = {0.5f, 0.5f, 0.5f, 1};
  b->AddColor(grey, 1);
  b->SetBoneCount(1);
  b->AddBoneInfluence(0, 2, 1.0f);
  b->SetMorphTargetCount(1);
  b->AddMorphPositionDelta(0, 1, cVector3(0, 0, 1));
  b->SetGroupName("Top");
  Poly({0, 1, 2, 3}, {0}, {0, 1, 2, 3});
  b->End();
  const std::string bytes = Written();

  cJQRefPtr<cIndexedMeshBuilder> back(new cIndexedMeshBuilder());
  ASSERT_TRUE(ReadInto(*back, bytes));
  b = back;
  EXPECT_EQ(Written(), bytes) << "written again byte for byte";
  EXPECT_EQ(D().mGroupArray[0].mnFlags, kMeshHasNormals | kMeshHasTexCoords0 | kMeshSkinned | kMeshMorphedPositions);
  // Read restores the names but not the lookup that ignores case, so "TOP" does not find "Top" and
  // gets an entry of its own.
  b->SetGroupName("TOP");
  EXPECT_EQ(D().mNameArray.size(), 2u) << "the stored names are not looked up again";

  // An empty builder: every count 0, bone count 0 holds no influence or
  // transform data.
  cJQRefPtr<cIndexedMeshBuilder> empty(new cIndexedMeshBuilder());
  cSGMemoryWriter out;
  ASSERT_TRUE(empty->Write(out));
  cSGMemoryWriter expect;
  expect.WriteClassDescriptor(cIndexedMeshBuilder::ClassDescriptor());
  expect.WriteClassDescriptor(cGeometryBuilder::BaseDescriptor());
  for (int i = 0; i < 14; ++i) expect.WriteUint32(0);  // 8 arrays, reserved, bones, morphs, groups, ranges, names
  EXPECT_EQ(out.mBytes, expect.mBytes);
}

// An old stream laid out by hand: one bone (matrix form before version 9),
// one group whose stored flags carry junk above bit 9.
std::string OldStream(uint32 version, uint32 flags) {
  cSGMemoryWriter w;
  // The version in the header selects the layout that Read expects for what follows, so it has to
  // agree with the bone form written further down.
  w.WriteClassDescriptor({"cIndexedMeshBuilder", kClsidIndexedMeshBuilder, version});
  w.WriteClassDescriptor(cGeometryBuilder::BaseDescriptor());
  w.WriteUint32(3);
  for (int i = 0; i < 9; ++i) w.WriteFloat(float(i % 3 == 0));
  w.WriteUint32(0);                            // normals
  for (int s = 0; s < 6; ++s) w.WriteUint32(0);  // texture and colour sets
  w.WriteUint32(0);                            // reserved
  w.WriteUint32(1);                            // bones
  w.WriteUint32(1), w.WriteUint32(1), w.WriteFloat(0.75f);
  // Older versions have an extra word and nine matrix floats where version 9 and later have four
  // quaternion floats. The translation after them is the same in both.
  if (version < 9) {
    w.WriteUint32(0xDEADBEEF);
    const float rz90[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};  // 90 degrees about Z
    for (float f : rz90) w.WriteFloat(f);
  } else {
    for (float f : {0.0f, 0.0f, 0.0f, 1.0f}) w.WriteFloat(f);
  }
  for (float f : {1.0f, 2.0f, 3.0f}) w.WriteFloat(f);
  w.WriteUint32(0);  // morph targets
  w.WriteUint32(1);  // groups
  w.WriteUint32(flags), w.WriteUint32(3);
  for (uint32 i : {0u, 1u, 2u}) w.WriteUint32(i);
  w.WriteUint32(0), w.WriteUint32(0);
  w.WriteUint32(3);
  for (uint32 i : {0u, 1u, 2u}) w.WriteUint32(i);
  w.WriteUint32(1);
  for (sint32 i : {0, 0, 0, 3}) w.WriteSint32(i);
  w.WriteUint32(1);
  w.WriteCString("old");
  return w.mBytes;
}

TEST_F(IndexedMeshBuilderTest, OldStreamsOfEveryVersion) {
  struct Case {
    uint32 version;
    uint32 flags;
    uint32 expectFlags;
  } cases[] = {
      {7, 0, kMeshSkinned},           // every version below 9 stores matrices
      {8, 0xFC00, kMeshSkinned},      // recomputed: position 1 carries weight 0.75
      {9, 0x400, kMeshSkinned},       // high bits dropped, then recomputed
      {10, 0x400, 0u},                // stored flags taken as they are
      {10, 0x100, kMeshMorphedPositions},
  };
  for (const Case& k : cases) {
    cJQRefPtr<cIndexedMeshBuilder> r(new cIndexedMeshBuilder());
    ASSERT_TRUE(ReadInto(*r, OldStream(k.version, k.flags))) << k.version;
    const cIndexedMeshData& d = r->GetData();
    // Versions below 10 have their flags worked out from the influences. In version 10 the stored
    // value counts, so with 0x400 the group stays unskinned despite the weight, and the bit above
    // 0x200 is dropped.
    EXPECT_EQ(d.mGroupArray[0].mnFlags, k.expectFlags) << k.version;
    EXPECT_EQ(d.mBoneTransformArray[0].mvTranslation, cVector3(1, 2, 3));
    EXPECT_EQ(d.mNameArray, (std::vector<std::string>{"old"}));
    if (k.version < 9) {
      const cQuaternion q = d.mBoneTransformArray[0].mqRotation;
      // A quaternion and its negative are the same rotation, so magnitudes are compared. For 90
      // degrees about Z both parts are the sine or cosine of 45 degrees, about 0.7071.
      EXPECT_NEAR(std::abs(q.z), std::sqrt(0.5f), 1e-5f) << "the matrix becomes a quaternion";
      EXPECT_NEAR(std::abs(q.w), std::sqrt(0.5f), 1e-5f);
    }
  }
}

TEST_F(IndexedMeshBuilderTest, DamagedStreamsFailAndKeepTheMesh) {
  b->Begin(false);
  Arrays(3);
  Poly({0, 1, 2}, {0});
  b->End();
  const std::string good = Written();
  const std::string old = OldStream(9, 0);
  auto patched = [&](size_t at, uint32 value) {
    std::string s = old;
    std::memcpy(s.data() + at, &value, 4);
    return s;
  };
  // Offsets into the hand-laid stream: the position count follows the two
  // headers; from the end stand the name (4 bytes), the name count, the
  // range (name, group, first, end), the range count, the triangles with
  // their count, two empty lists and the group's three position indices.
  cSGMemoryWriter h;
  h.WriteClassDescriptor({"cIndexedMeshBuilder", kClsidIndexedMeshBuilder, 9});
  h.WriteClassDescriptor(cGeometryBuilder::BaseDescriptor());
  // Counting back from the end, name 4 bytes, name count 4, range 16, range count 4, triangles 16
  // and two empty lists 8 make 52, so the three position indices start at end - 64.
  const size_t headers = h.mBytes.size(), end = old.size();
  const std::string bad[] = {
      old.substr(0, old.size() - 1),      // truncated
      old.substr(0, headers + 10),        // cut inside the positions
      patched(headers, 0x80000000u),      // 2^31 positions
      patched(end - 64, 7),               // position index past the array
      patched(end - 20, 5),               // range of a group that does not exist
      patched(end - 12, 4),               // range end past the triangles
  };
  for (size_t i = 0; i < std::size(bad); ++i) {
    EXPECT_FALSE(ReadInto(*b, bad[i])) << i;
    // A failed Read must leave nothing of the damaged stream in the builder; writing the mesh out
    // again would show a partial change.
    EXPECT_EQ(Written(), good) << "the builder keeps its mesh, case " << i;
  }
}

TEST_F(IndexedMeshBuilderTest, TheNodeRebuildsWhenTheMeshEndsAndTheInputInterfaceIsTheBuilders) {
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  // The builder has to be added before its mesh ends, because End is what makes the node rebuild
  // here.
  node->AddGeometryBuilder(b.get());
  b->Begin(false);
  Arrays(3);
  Poly({0, 1, 2});
  b->End();  // the node rebuilds from the builder
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(node->GetDataContainer());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->GetGroupCount(), 1u);

  void* p = nullptr;
  ASSERT_TRUE(b->QueryInterface(kIIDIndexedMeshBuilder, &p));
  // With more than one base class the interface may lie at another address than the object, so the
  // result is compared with the cast pointer and not with b itself.
  EXPECT_EQ(p, static_cast<cIIndexedMeshBuilder*>(b.get()));
  ASSERT_TRUE(b->QueryInterface(kIIDGeometryBuilder, &p));
  b->Release();
  EXPECT_STREQ(b->GetName(), "IndexedMeshBuilder");
  node->ClearBuilders();
}

}  // namespace
