// The geometry node's device build on the headless device: layout of linkages in both streams,
// formats, parts, bone lists, visualisation, bounds and their empty-box rule, the draw of a
// part against pixels worked out by hand, the software path, a device loss and the rebuild;
// the screen grid's vertices and indices; the clip-space rectangle's key, substitute item and
// sharing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>

#include "framework/core/JQCOM.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/resources/JQGraphic4Buffers.h"
#include "scenegraph/core/tests/texture_test_support.h"
#include "scenegraph/geometry/tests/geometry_device_support.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/geometry/ScreenGridGeometry.h"
#include "scenegraph/materials/ClipSpaceRect.h"
#include "scenegraph/materials/MaterialManager.h"

namespace {

using namespace nJQD3D9;

// A container built element by element.
struct Mesh {
  // Held by reference count, so a Mesh can be returned by value and its container outlives the
  // helper that built it.
  cJQRefPtr<cGeometryDataContainer> c{new cGeometryDataContainer()};
  // Adds one element and stores its values in vertex order, without an index list. The entry count
  // comes from the byte size: nine floats of kGeomFloat3 are 36 bytes, and 36 / 12 gives 3
  // entries.
  uint32 Element(uint32 usage, uint32 dataType, const std::vector<float>& values, uint32 usageIndex = 0,
                 uint32 elementClass = kGeomClassVertex) {
    const uint32 e = c->AddElement(usage, usageIndex, dataType, elementClass);
    // A data type the container does not know has size 0, which would divide by zero below. Taking
    // 12 instead lets a case pass such a type, and nine floats then count as three entries.
    const uint32 size = GeomDataTypeSize(dataType) ? GeomDataTypeSize(dataType) : 12;
    c->SetElementData(e, uint32(values.size() * 4 / size), values.data(),
                      uint32(values.size() * 4), nullptr, 0);
    return e;
  }
  // Stores raw 32-bit words for colours and blend indices, which must arrive bit for bit and not
  // be converted to float.
  uint32 Words(uint32 usage, const std::vector<uint32>& words) {
    const uint32 e = c->AddElement(usage, 0, kGeomUint32, kGeomClassVertex);
    c->SetElementData(e, uint32(words.size()), words.data(), uint32(words.size() * 4), nullptr, 0);
    return e;
  }
  // The vertex count is given separately from the elements, so a linkage can claim more vertices
  // than an element has entries. Several cases below depend on that.
  uint32 Linkage(uint32 vertices, const std::vector<uint32>& elements) {
    const uint32 l = c->AddLinkage();
    for (uint32 e : elements) c->AddLinkageElement(l, e);
    c->SetLinkageVertexCount(l, vertices);
    return l;
  }
  // The linkage is named by its index in the container. An empty bone list is passed as a count of
  // 0, and then its data pointer may be null.
  uint32 Group(uint32 type, const char* name, uint32 linkage, const std::vector<uint16>& indices,
               const std::vector<uint16>& bones = {}, sint32 flags = 0) {
    const uint32 g = c->AddGroup(type, name, linkage, flags);
    c->SetGroupVertexIndicesAndBones(g, indices.data(), uint32(indices.size()), bones.data(), uint32(bones.size()));
    return g;
  }
};

// Counts up by one from start, so every component tells where it came from. Read as float3 from 0,
// vertex v is (3v, 3v + 1, 3v + 2); vertex 5 is (15, 16, 17).
std::vector<float> Floats(uint32 count, float start = 0.0f) {
  std::vector<float> v(count);
  for (uint32 i = 0; i < count; ++i) v[i] = start + float(i);
  return v;
}

// Half-open range: Iota(10, 20) gives 10 to 19. The value 65535 can't be produced, because `to`
// itself has to fit in 16 bits.
std::vector<uint16> Iota(uint16 from, uint16 to) {
  std::vector<uint16> v;
  for (uint16 i = from; i < to; ++i) v.push_back(i);
  return v;
}

class GeometryDeviceBuild : public geomtest::GeometryDeviceTest {
 protected:
  // Container and flags are set before Rebuild, which makes the render data that the cases
  // inspect. The Mesh stays usable afterwards and can feed a second node.
  cJQRefPtr<cGeometryNode> Build(Mesh& m, uint32 flags = 0) {
    cJQRefPtr<cGeometryNode> node(new cGeometryNode());
    node->SetDataContainer(m.c.get());
    node->SetFlags(flags);
    node->Rebuild();
    return node;
  }
  // Copies the bytes out because the offset need not be aligned for a float. A read that would run
  // past the end gives 0 instead of touching memory beyond the vector.
  static float FloatAt(const std::vector<uint8>& bytes, size_t offset) {
    float f = 0;
    if (offset + 4 <= bytes.size()) std::memcpy(&f, bytes.data() + offset, 4);
    return f;
  }
  // Here i counts indices, not bytes. Past the end the result is 0xFFFF, which differs from the
  // small indices most cases expect.
  static uint16 IndexAt(const std::vector<uint8>& bytes, size_t i) {
    uint16 v = 0xFFFF;
    if (2 * i + 2 <= bytes.size()) std::memcpy(&v, bytes.data() + 2 * i, 2);
    return v;
  }
};

// ---------------------------------------------------------------- layout and records

TEST_F(GeometryDeviceBuild, TwoLinkagesOfDifferentStridesStartAtTheLargerRoundedEndOfBothStreams) {
  Mesh m;
  // Linkage 0: 12-byte stream 0 and 16-byte stream 1, 3 vertices (36 and 48 bytes).
  const uint32 p0 = m.Element(kUsagePosition, kGeomFloat3, Floats(9));
  // The weights are what opens stream 1. The values start at 100 so that they can't be mistaken
  // for positions.
  const uint32 w0 = m.Element(kUsageWeights, kGeomFloat4, Floats(12, 100));
  // Linkage 1: 24-byte stream 0 and 4-byte stream 1.
  const uint32 p1 = m.Element(kUsagePosition, kGeomFloat3, Floats(6, 50));
  // Linkage 1 has a normal beside its position, which makes its stream 0 stride 24 where linkage 0
  // has 12. Its weight is a single float, so the stream 1 strides differ too, 4 against 16.
  const uint32 n1 = m.Element(kUsageNormal, kGeomFloat3, Floats(6, 60));
  const uint32 w1 = m.Element(kUsageWeights, kGeomFloat1, {7, 8});
  m.Linkage(3, {p0, w0});
  m.Linkage(2, {p1, n1, w1});
  m.Group(kGeomTriangleList, "a", 0, {0, 1, 2});
  m.Group(kGeomLineList, "b", 1, {0, 1});
  auto node = Build(m);
  cGeometryNodeRenderData& rd = node->GetRenderData();
  ASSERT_EQ(rd.GetRenderInfo()->mnPartCount, 2u);
  const auto& links = rd.GetLinkages();
  EXPECT_EQ(links[0].mnBaseVertex, 0u);
  // Stream 0: 36 rounded to 48 gives vertex 2; stream 1: 48 / 4 gives 12, the larger.
  EXPECT_EQ(links[1].mnBaseVertex, 12u);
  // One base vertex has to serve both streams, so stream 0 also runs to 12 + 2 = 14 vertices of 24
  // bytes, although linkage 0 fills only its first 36 bytes.
  EXPECT_EQ(rd.GetVertexBuffer(0)->GetSize(), 24u * 14);
  EXPECT_EQ(rd.GetVertexBuffer(1)->GetSize(), 4u * 14);
  const auto vb0 = Read(rd.GetVertexBuffer(0));
  const auto vb1 = Read(rd.GetVertexBuffer(1));
  // The second linkage's vertex 1: position (53, 54, 55), normal (63, 64, 65), weight 8.
  EXPECT_EQ(FloatAt(vb0, 13 * 24 + 0), 53.0f);
  EXPECT_EQ(FloatAt(vb0, 13 * 24 + 12), 63.0f);
  EXPECT_EQ(FloatAt(vb1, 13 * 4), 8.0f);
  // Linkage 0 keeps its own 16-byte stride at the start of stream 1. Its vertex 1 has the weights
  // 104 to 107, so the second of them is 105.
  EXPECT_EQ(FloatAt(vb1, 1 * 16 + 4), 105.0f);
  const cGeometryRenderPartInfo* line = rd.GetPart(1);
  EXPECT_EQ(line->mnStride0, 24u);
  EXPECT_EQ(line->mnStride1, 4u);
  // The group's smallest index is 0, so the part's base vertex is just that of its linkage.
  EXPECT_EQ(line->mnBaseVertex, 12u);
}

TEST_F(GeometryDeviceBuild, PartRecordsAsATable) {
  struct Case {
    const char* name;
    uint32 type;
    std::vector<uint16> indices;
    std::vector<uint16> bones;
    // The vertex count spans from the smallest to the largest index and does not count distinct
    // indices or triangles. The base vertex is the linkage's base, 0 here, plus the smallest
    // index.
    uint32 devicePrimitive, primitives, vertexCount, baseVertex, boneCount;
  };
  // Thirty-six indices that all name vertex 0 still make 12 triangles, but over one vertex. Five
  // line indices make two lines and leave one index over; that index stays in the buffer and still
  // counts towards the vertex range.
  const Case cases[] = {
      {"36 triangle indices", kGeomTriangleList, std::vector<uint16>(36, 0), {}, 3, 12, 1, 0, 0},
      {"10 line indices", kGeomLineList, Iota(0, 10), {}, 1, 5, 10, 0, 0},
      {"odd line-list count", kGeomLineList, Iota(0, 5), {}, 1, 2, 5, 0, 0},
      {"indices 10 to 19", kGeomLineList, Iota(10, 20), {}, 1, 5, 10, 10, 0},
      {"bones {3, 7, 99} of 8 transforms", kGeomTriangleList, {0, 1, 2}, {3, 7, 99}, 3, 1, 3, 0, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Mesh m;
    // Sixty floats are 20 positions, just enough for the largest index used here, 19.
    const uint32 p = m.Element(kUsagePosition, kGeomFloat3, Floats(60));
    m.Linkage(20, {p});
    m.Group(k.type, "mat", 0, k.indices, k.bones);
    // Eight transforms make palette entries 3 and 7 valid and 99 not. They are added after the
    // group, so the palette can only be checked against them during the build.
    for (int t = 0; t < 8; ++t) m.c->AddTransform(cRigidTransform());
    auto node = Build(m);
    cGeometryNodeRenderData& rd = node->GetRenderData();
    const cGeometryRenderPartInfo* part = rd.GetPart(0);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->mnDevicePrimitiveType, k.devicePrimitive);
    EXPECT_EQ(part->mnPrimitiveCount, k.primitives);
    EXPECT_EQ(part->mnVertexCount, k.vertexCount);
    EXPECT_EQ(part->mnBaseVertex, k.baseVertex);
    EXPECT_EQ(part->mnBoneCount, k.boneCount);
    EXPECT_EQ(part->mnGroupIndex, 0);
    EXPECT_STREQ(rd.GetPartMaterialName(0), "mat");
    EXPECT_EQ(rd.GetMaterialPartCount(cNameHandle("mat")), 1u);
    // The invalid entry 99 is the last of its palette, so it can be dropped without moving the
    // slots before it. An invalid entry in the middle is kept as a placeholder instead; see the
    // palette case further down.
    if (k.boneCount == 2) {
      EXPECT_EQ(std::vector<uint32>(part->mpBones, part->mpBones + 2), (std::vector<uint32>{3, 7}));
    }
    // Stored indices are relative to the smallest.
    const auto ib = Read(rd.GetIndexBuffer());
    ASSERT_EQ(ib.size(), 2 * k.indices.size());
    // The base vertex gives back what the subtraction takes: indices 10 to 19 are stored as 0 to 9
    // and drawn with base vertex 10.
    const uint16 smallest = *std::min_element(k.indices.begin(), k.indices.end());
    for (size_t i = 0; i < k.indices.size(); ++i) EXPECT_EQ(IndexAt(ib, i), k.indices[i] - smallest);
  }
}

TEST_F(GeometryDeviceBuild, SkippedTangentsGetNoPlaceAndNoData) {
  for (bool skip : {false, true}) {
    SCOPED_TRACE(skip ? "skipped" : "kept");
    // Set before Build, since the layout is decided while the node is built.
    properties->SetValue("skipTangentsInVertexData", AnyBoolean(skip));
    Mesh m;
    const uint32 p = m.Element(kUsagePosition, kGeomFloat3, Floats(9));
    const uint32 t = m.Element(kUsageTangent, kGeomFloat3, Floats(9, 10));
    const uint32 b = m.Element(kUsageBinormal, kGeomFloat3, Floats(9, 20));
    const uint32 tc = m.Element(kUsageTexCoord, kGeomFloat2, Floats(6, 30));
    m.Linkage(3, {p, t, b, tc});
    m.Group(kGeomTriangleList, "a", 0, {0, 1, 2});
    auto node = Build(m);
    const cGeometryRenderPartInfo* part = node->GetRenderData().GetPart(0);
    ASSERT_NE(part, nullptr);
    // Position, tangent, binormal and texture coordinate take 12 + 12 + 12 + 8 = 44 bytes. Without
    // the tangent and the binormal, 12 + 8 = 20 remain.
    EXPECT_EQ(part->mnStride0, skip ? 20u : 44u);
    // A highest usage index of -1 means that the format has no element of that usage at all, while
    // 0 means there is exactly the one of index 0.
    EXPECT_EQ(part->mpFormat->GetMaxUsageIndex(kUsageTangent), skip ? -1 : 0);
    EXPECT_EQ(node->GetRenderData().GetVertexBuffer(0)->GetSize(), 3 * part->mnStride0);
  }
}

TEST_F(GeometryDeviceBuild, VisualisationPartsShareOneLineListOverEveryNormal) {
  Mesh m;
  const uint32 p = m.Element(kUsagePosition, kGeomFloat3, Floats(300));
  std::vector<float> normals(300, 0.0f);
  // Each normal is (0, 0, 1), so its z component alone tells the two ends of a line apart further
  // down.
  for (uint32 v = 0; v < 100; ++v) normals[3 * v + 2] = 1.0f;
  const uint32 n = m.Element(kUsageNormal, kGeomFloat3, normals);
  m.Linkage(100, {p, n});
  // The group uses vertices 0 to 98 only. Vertex 99 gets a line all the same, because the lines
  // are made per linkage vertex and not per index.
  m.Group(kGeomTriangleList, "a", 0, Iota(0, 99));
  auto node = Build(m, kGeometryNodeShowVectors);
  cGeometryNodeRenderData& rd = node->GetRenderData();
  // The group's own part comes first, followed by one part each for normals, tangents and
  // binormals. All three exist although the mesh has only normals.
  ASSERT_EQ(rd.GetRenderInfo()->mnPartCount, 4u);
  const char* names[3] = {"@@VisualizeNormals@@", "@@VisualizeTangents@@", "@@VisualizeBinormals@@"};
  for (uint32 i = 1; i < 4; ++i) {
    const cGeometryRenderPartInfo* v = rd.GetPart(i);
    EXPECT_EQ(v->mnDevicePrimitiveType, 1u);
    EXPECT_EQ(v->mnPrimitiveCount, 100u);
    EXPECT_EQ(v->mnVertexCount, 200u);
    // A group index of -1 marks a part that no group of the container stands behind.
    EXPECT_EQ(v->mnGroupIndex, -1);
    // The line indices follow the group's 99 indices in the same index buffer. The three parts
    // start at the same index and the same base vertex, so they draw one set of lines with
    // different materials.
    EXPECT_EQ(v->mnStartIndex, 99u);
    EXPECT_EQ(v->mnBaseVertex, rd.GetPart(1)->mnBaseVertex);
    EXPECT_EQ(rd.GetMaterialPartCount(cNameHandle(names[i - 1])), 1u);
    EXPECT_GT(v->mBounds.mvMin.x, v->mBounds.mvMax.x) << "keeps the empty box";
  }
  const auto vb = Read(rd.GetVertexBuffer(0));
  const cGeometryRenderPartInfo* v = rd.GetPart(1);
  const size_t stride = v->mnStride0;
  const uint32 normalOffset = v->mpFormat->GetUsageOffset(kUsageNormal, 0);
  // Vertex 5's line: (15, 16, 17, 0) with a zero normal, then w 1 and the normal (0, 0, 1).
  const uint32 posOffset = v->mpFormat->GetUsageOffset(kUsagePosition, 0);
  // Line v takes the line vertices 2v and 2v + 1, so vertex 5's line starts at 10. The base vertex
  // is added because the line vertices lie behind the mesh's own vertices in the same buffer.
  const size_t first = (v->mnBaseVertex + 10) * stride + posOffset;
  EXPECT_EQ(FloatAt(vb, first), 15.0f);
  EXPECT_EQ(FloatAt(vb, first + 12), 0.0f);
  EXPECT_EQ(FloatAt(vb, first - posOffset + normalOffset + 8), 0.0f);
  EXPECT_EQ(FloatAt(vb, first + stride + 12), 1.0f);
  EXPECT_EQ(FloatAt(vb, first - posOffset + stride + normalOffset + 8), 1.0f);
  const auto ib = Read(rd.GetIndexBuffer());
  // Line indices count from the lines' own base vertex, so they simply run 0, 1, 2 and so on after
  // the group's 99 indices.
  EXPECT_EQ(IndexAt(ib, 99 + 10), 10u);
  EXPECT_EQ(IndexAt(ib, 99 + 11), 11u);
}

TEST_F(GeometryDeviceBuild, VisualisationLinesStayWithinWhatSixteenBitIndicesNumber) {
  // Two linkages of 30000 vertices with normals: 60000 lines would need
  // 120000 line vertices, past the 65536 that 16-bit indices number.
  Mesh m;
  const uint32 vertices = 30000;
  for (int l = 0; l < 2; ++l) {
    // The second linkage's positions start at 1 instead of 0, so vertex v has x = 3v + l and a
    // value read back shows which linkage it came from.
    const uint32 p = m.Element(kUsagePosition, kGeomFloat3, Floats(3 * vertices, float(l)));
    std::vector<float> normals(3 * vertices, 0.0f);
    for (uint32 v = 0; v < vertices; ++v) normals[3 * v + 2] = 1.0f;
    const uint32 n = m.Element(kUsageNormal, kGeomFloat3, normals);
    m.Linkage(vertices, {p, n});
    m.Group(kGeomTriangleList, l ? "b" : "a", uint32(l), {0, 1, 2});
  }
  auto node = Build(m, kGeometryNodeShowVectors);
  cGeometryNodeRenderData& rd = node->GetRenderData();
  // Two group parts and the three visualisation parts, so the first visualisation part is number
  // 2.
  ASSERT_EQ(rd.GetRenderInfo()->mnPartCount, 5u);
  const cGeometryRenderPartInfo* v = rd.GetPart(2);
  ASSERT_EQ(v->mnGroupIndex, -1);
  // 65536 line vertices at two per line leave room for 32768 lines. The first linkage takes 30000
  // of them and the second gets the remaining 2768, its vertices 0 to 2767.
  EXPECT_EQ(v->mnPrimitiveCount, 32768u);
  EXPECT_EQ(v->mnVertexCount, 65536u);
  const auto ib = Read(rd.GetIndexBuffer());
  ASSERT_EQ(ib.size(), 2 * (6 + 2 * size_t(v->mnPrimitiveCount)));
  uint32 wrong = 0;
  // Differences are counted and checked once, so a broken buffer gives one failure message and not
  // up to 65536.
  for (uint32 k = 0; k < 2 * v->mnPrimitiveCount; ++k) wrong += IndexAt(ib, v->mnStartIndex + k) != k;
  EXPECT_EQ(wrong, 0u) << "every line has vertices of its own";
  // The last line shown is the second linkage's vertex 2767: from its
  // position (w 0) to its position with w 1.
  const auto vb = Read(rd.GetVertexBuffer(0));
  const uint32 posOffset = v->mpFormat->GetUsageOffset(kUsagePosition, 0);
  // The last line vertex is number 65535 from the lines' base. Its x is 1 + 3 * 2767 = 8302.
  const size_t last = (size_t(v->mnBaseVertex) + 65535) * v->mnStride0 + posOffset;
  EXPECT_EQ(FloatAt(vb, last), 1.0f + 3.0f * 2767);
  EXPECT_EQ(FloatAt(vb, last + 12), 1.0f);
}

TEST_F(GeometryDeviceBuild, BoundsPerPartPerBoneAndForTheNode) {
  Mesh m;
  // Four vertices, of which the group indexes only the first three. Vertex 3 at (5, 5, 5) must not
  // widen any box, which is why the expected maximum is (1, 2, 0).
  const uint32 p = m.Element(kUsagePosition, kGeomFloat3, {0, 0, 0, 1, 0, 0, 0, 2, 0, 5, 5, 5});
  const uint32 bi = m.Words(kUsageBlendIndices, {0, 1, 1, 0});
  m.Linkage(4, {p, bi});
  m.Group(kGeomTriangleList, "a", 0, {0, 1, 2}, {0, 1});
  m.c->AddTransform(cRigidTransform());
  // A quarter turn about z and then a move by 10 along x: (1, 0, 0) goes to (10, 1, 0) and (0, 2,
  // 0) goes to (8, 0, 0). Bone 1's box therefore has its smallest x at 8.
  const cRigidTransform turn(cVector3(10, 0, 0), cQuaternion::FromAxisAngle(cVector3(0, 0, 1), 1.5707964f));
  m.c->AddTransform(turn);
  // This linkage has no blend indices, so its vertices count towards bone 0 and the node's box
  // reaches down to -2.
  const uint32 p2 = m.Element(kUsagePosition, kGeomFloat3, {-1, -1, -1, -2, -2, -2});
  m.Linkage(2, {p2});
  m.Group(kGeomLineList, "b", 1, {0, 1});
  auto node = Build(m);
  cGeometryNodeRenderData& rd = node->GetRenderData();
  const cGeometryRenderInfo* info = rd.GetRenderInfo();
  EXPECT_EQ(info->mBounds.mvMin, cVector3(-2, -2, -2));
  EXPECT_EQ(info->mBounds.mvMax, cVector3(1, 2, 0));
  EXPECT_EQ(rd.GetPart(0)->mBounds.mvMax, cVector3(1, 2, 0));
  const cGeometrySkinInfo* skin = rd.GetSkinInfo();
  ASSERT_EQ(skin->mnBoneBoundsCount, 2u);
  // Bone 0: vertex 0 and the unskinned line; bone 1: vertices 1 and 2 turned and moved.
  EXPECT_EQ(skin->mpBoneBounds[0].mvMin, cVector3(-2, -2, -2));
  // The expected box is worked out with the same transform, and compared with a tolerance because
  // the quarter turn is not exact in floating point.
  cBoundingBox expected = cBoundingBox::Empty();
  for (cVector3 v : {cVector3(1, 0, 0), cVector3(0, 2, 0)}) {
    turn.TransformPoint(v);
    expected.ExtendByPoint(v);
  }
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(skin->mpBoneBounds[1].mvMin[a], expected.mvMin[a], 1e-5f) << a;
    EXPECT_NEAR(skin->mpBoneBounds[1].mvMax[a], expected.mvMax[a], 1e-5f) << a;
  }
  // Checks the expectation itself, so that a transform doing nothing can't make both sides agree
  // by accident.
  EXPECT_NEAR(expected.mvMin.x, 8.0f, 1e-5f);
  ASSERT_NE(info->mpInverseTransforms, nullptr);
  // The transform takes the origin to (10, 0, 0), so its inverse has to bring that point back to
  // the origin.
  cVector3 back(10, 0, 0);
  info->mpInverseTransforms[1].TransformPoint(back);
  EXPECT_NEAR(back.Length(), 0.0f, 1e-5f);
}

// A stored palette may name a transform the container does not have: the part's bone list
// keeps its slot with a value past every transform (so that slot 2 still names transform 7
// when the shader looks the poses up), while the vertices' blend indices stay slots of the
// group's palette. Each
// vertex's position goes to the box of the transform its first slot names; a slot of no
// transform, or past the palette, counts as bone 0.
TEST_F(GeometryDeviceBuild, BoneBoundsFollowThePaletteSlotsPastADroppedEntry) {
  Mesh m;
  // Each vertex lies on an axis, and vertices 2 and 3 share one, so every expected box shows which
  // vertices went into it.
  const uint32 p = m.Element(kUsagePosition, kGeomFloat3, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 2});
  // First blend bytes: slot 0 (transform 3), slot 2 (transform 7), slot 1 (no transform), slot 5 (past).
  const uint32 bi = m.Words(kUsageBlendIndices, {0xFFFFFF00u, 0xFFFFFF02u, 0xFFFFFF01u, 0xFFFFFF05u});
  m.Linkage(4, {p, bi});
  // Vertices count towards bounds only if they are indexed, so a degenerate second triangle brings
  // in vertex 3.
  m.Group(kGeomTriangleList, "a", 0, {0, 1, 2, 3, 3, 3}, {3, 99, 7});
  // Transform t moves by 10t along x, so the x of a box names its bone: vertex 0 under transform 3
  // lands at 31, vertex 1 under transform 7 at 70.
  for (uint32 t = 0; t < 8; ++t) m.c->AddTransform(cRigidTransform(cVector3(10.0f * float(t), 0, 0), cQuaternion()));
  auto node = Build(m);
  cGeometryNodeRenderData& rd = node->GetRenderData();
  ASSERT_EQ(rd.GetRenderInfo()->mnPartCount, 1u);
  // The palette's 99 becomes 0xFFFFFFFF and keeps its slot. Removing it would move transform 7
  // from slot 2 to slot 1, and vertices blending with slot 2 would lose their bone.
  EXPECT_EQ(rd.GetPart(0)->mBoneList, (std::vector<uint32>{3, 0xFFFFFFFFu, 7}));
  EXPECT_EQ(rd.GetPart(0)->mnBoneCount, 3u);
  const cGeometrySkinInfo* skin = rd.GetSkinInfo();
  // There is one box per transform of the container and not per palette entry, so the boxes below
  // are looked up by transform number.
  ASSERT_EQ(skin->mnBoneBoundsCount, 8u);
  const struct {
    uint32 bone;
    cVector3 min, max;
  } boxes[] = {
      {3, {31, 0, 0}, {31, 0, 0}},
      {7, {70, 1, 0}, {70, 1, 0}},
      {0, {0, 0, 1}, {0, 0, 2}},
  };
  for (const auto& b : boxes) {
    EXPECT_EQ(skin->mpBoneBounds[b.bone].mvMin, b.min) << "bone " << b.bone;
    EXPECT_EQ(skin->mpBoneBounds[b.bone].mvMax, b.max) << "bone " << b.bone;
  }
}

TEST_F(GeometryDeviceBuild, BoundsOfOneVertexOfEqualVerticesAndOfTheLargestCoordinates) {
  // The largest finite float. With it a valid box can have extreme corners, which must not be
  // taken for a box that was never extended.
  const float big = 3.4028235e38f;
  struct Case {
    const char* name;
    std::vector<float> positions;
    std::vector<uint16> indices;
    cVector3 min, max;
  };
  // In the last case the minimum itself is the largest float, so a rule that knew an empty box by
  // its minimum alone would lose this vertex. Its vertex 0 is not indexed and must not pull the
  // box to the origin.
  const Case cases[] = {
      {"one vertex thrice", {7, -8, 9}, {0, 0, 0}, {7, -8, 9}, {7, -8, 9}},
      {"three equal vertices", {1, 2, 3, 1, 2, 3, 1, 2, 3}, {0, 1, 2}, {1, 2, 3}, {1, 2, 3}},
      {"the largest coordinates", {-big, big, -big, big, -big, big, 0, 0, 0}, {0, 1, 2}, {-big, -big, -big},
       {big, big, big}},
      {"one vertex at the largest coordinate", {0, 0, 0, big, big, big}, {1, 1, 1}, {big, big, big}, {big, big, big}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Mesh m;
    const uint32 p = m.Element(kUsagePosition, kGeomFloat3, k.positions);
    m.Linkage(uint32(k.positions.size() / 3), {p});
    m.Group(kGeomTriangleList, "a", 0, k.indices);
    auto node = Build(m);
    cGeometryNodeRenderData& rd = node->GetRenderData();
    ASSERT_EQ(rd.GetRenderInfo()->mnPartCount, 1u);
    EXPECT_EQ(rd.GetRenderInfo()->mBounds.mvMin, k.min);
    EXPECT_EQ(rd.GetRenderInfo()->mBounds.mvMax, k.max);
    EXPECT_EQ(rd.GetPart(0)->mBounds.mvMin, k.min);
    EXPECT_EQ(rd.GetPart(0)->mBounds.mvMax, k.max);
    // Without transforms there is still one bone box, and it holds everything the node's box
    // holds.
    EXPECT_EQ(rd.GetSkinInfo()->mpBoneBounds[0].mvMin, k.min);
    EXPECT_EQ(rd.GetSkinInfo()->mpBoneBounds[0].mvMax, k.max);
  }
}

TEST_F(GeometryDeviceBuild, NoTransformsNoDeviceAndBadGroups) {
  Mesh m;
  const uint32 p = m.Element(kUsagePosition, kGeomFloat3, Floats(9));
  // The unknown type has size 0, so Element stores the nine floats as three entries of 12 bytes.
  const uint32 bad = m.Element(kUsageNormal, 9, Floats(9));  // data type outside 0 to 4
  // Two floats make a single entry for a linkage of three vertices, so vertices 1 and 2 have no
  // texture coordinate to read.
  const uint32 tc = m.Element(kUsageTexCoord, kGeomFloat2, {0, 0});  // fewer entries than vertices
  m.Linkage(3, {p, bad, tc});
  m.Group(kGeomTriangleList, "past", 0, {0, 1, 3});  // index 3 past the 3 vertices: no part
  m.Group(kGeomTriangleList, "empty", 0, {});
  m.Group(kGeomTriangleList, "ok", 0, {0, 1, 2});
  // Type 7 is neither a triangle list nor a line list, and such a group makes no part either. Of
  // the four groups only "ok" is left, and it becomes part 0.
  m.Group(7, "other type", 0, {0, 1, 2});
  auto node = Build(m);
  cGeometryNodeRenderData& rd = node->GetRenderData();
  ASSERT_EQ(rd.GetRenderInfo()->mnPartCount, 1u);
  EXPECT_STREQ(rd.GetPartMaterialName(0), "ok");
  EXPECT_EQ(rd.GetPart(0)->mnStride0, 20u) << "the unknown data type gets no place";
  EXPECT_EQ(rd.GetRenderInfo()->mnTransformCount, 0u);
  EXPECT_EQ(rd.GetRenderInfo()->mpTransforms, nullptr);
  // One bone box exists even with no transforms, so bone 0 can always be looked up.
  EXPECT_EQ(rd.GetSkinInfo()->mnBoneBoundsCount, 1u);
  const auto vb = Read(rd.GetVertexBuffer(0));
  // Vertex 2 starts at byte 40 and its texture coordinate lies 12 bytes in, after the position.
  EXPECT_EQ(FloatAt(vb, 2 * 20 + 12), 0.0f) << "texture entries past the element write zeros";

  // A stored vertex count past what 16-bit indices reach reserves only the reachable 65536.
  Mesh huge;
  // The linkage claims about 1.5 thousand million vertices but stores three positions. Reserving
  // what it claims would ask for some 18 GB; the build stops at 65536 * 12 = 786432 bytes.
  huge.Linkage(0x5B830781u, {huge.Element(kUsagePosition, kGeomFloat3, Floats(9))});
  // Index 0xFFFF passes because it is checked against the linkage's vertex count and not against
  // the three stored positions. With index 0 it stretches the part over all 65536 vertices.
  huge.Group(kGeomTriangleList, "far", 0, {0, 1, 0xFFFF});
  auto hugeNode = Build(huge);
  cGeometryNodeRenderData& h = hugeNode->GetRenderData();
  ASSERT_EQ(h.GetRenderInfo()->mnPartCount, 1u);
  ASSERT_NE(h.GetVertexBuffer(0), nullptr);
  EXPECT_EQ(h.GetVertexBuffer(0)->GetSize(), 0x10000u * 12u);
  EXPECT_EQ(h.GetPart(0)->mnVertexCount, 0x10000u);

  // Without positions nothing is drawn.
  Mesh none;
  const uint32 n = none.Element(kUsageNormal, kGeomFloat3, Floats(9));
  none.Linkage(3, {n});
  none.Group(kGeomTriangleList, "a", 0, {0, 1, 2});
  EXPECT_EQ(Build(none)->GetRenderData().GetRenderInfo()->mnPartCount, 0u);

  // Without a device: formats and parts, no buffers, bounds of zeros.
  CloseGraphics();
  auto offline = Build(m);
  cGeometryNodeRenderData& o = offline->GetRenderData();
  ASSERT_EQ(o.GetRenderInfo()->mnPartCount, 1u);
  EXPECT_NE(o.GetPart(0)->mpFormat, nullptr);
  EXPECT_EQ(o.GetVertexBuffer(0), nullptr);
  EXPECT_EQ(o.GetIndexBuffer(), nullptr);
  EXPECT_EQ(o.GetRenderInfo()->mBounds.mvMax, cVector3(0, 0, 0));
  EXPECT_EQ(o.GetPart(0)->mBounds.mvMin, cVector3(0, 0, 0));
}

TEST_F(GeometryDeviceBuild, MeshesAreClonesOfTheBoundingMeshOrOfTheBoneMeshes) {
  Mesh m;
  const uint32 p = m.Element(kUsagePosition, kGeomFloat3, Floats(9));
  m.Linkage(3, {p});
  m.Group(kGeomTriangleList, "a", 0, {0, 1, 2});
  m.c->AddTransform(cRigidTransform());
  m.c->AddTransform(cRigidTransform());
  cJQRefPtr<cGeometryMesh> bone(new cGeometryMesh());
  // One vertex is enough to recognise the copy by its content.
  bone->mVertices.push_back(cVector3(1, 2, 3));
  m.c->SetBoneMesh(1, bone.get());
  auto node = Build(m);
  const cGeometrySkinInfo* skin = node->GetRenderData().GetSkinInfo();
  // With bone meshes the array has one slot per transform. Bone 0 has no mesh and its slot stays
  // null, so users have to check each entry.
  ASSERT_EQ(skin->mnMeshCount, 2u);
  EXPECT_EQ(skin->mpMeshes[0], nullptr);
  ASSERT_NE(skin->mpMeshes[1], nullptr);
  // The node keeps a clone: the pointer differs from the container's mesh while the vertices are
  // equal.
  EXPECT_NE(skin->mpMeshes[1], bone.get());
  EXPECT_EQ(skin->mpMeshes[1]->mVertices[0], cVector3(1, 2, 3));
  // A bounding mesh takes precedence. The bone mesh is still set, yet after the rebuild only one
  // mesh is left. The skin info is fetched again, since the pointer from before the rebuild may no
  // longer be valid.
  m.c->SetBoundingMesh(bone.get());
  node->Rebuild();
  EXPECT_EQ(node->GetRenderData().GetSkinInfo()->mnMeshCount, 1u);
}

// ---------------------------------------------------------------- drawing

class GeometryDraw : public GeometryDeviceBuild {
 protected:
  // A view context on the device, with lighting and culling off and the target cleared black.
  cViewContext Begin() {
    // Opens a scene that End has to close. Depth testing is off as well, so what is drawn later
    // covers what was drawn before, whatever its z.
    cViewContext context;
    context.mpDevice = mDevice;
    context.mpDeviceState = mDevice->GetStateCache();
    context.mpDeviceState->SetRenderState(D3DRS_LIGHTING, 0);
    context.mpDeviceState->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    context.mpDeviceState->SetRenderState(D3DRS_ZENABLE, 0);
    mDevice->BeginScene();
    // Alpha comes first in this array, so this is opaque black and not red.
    const float black[4] = {1, 0, 0, 0};
    mDevice->Clear(cJQGraphic4Device::kClearColor, black, 1.0f, 0);
    return context;
  }
  // The scene has to be ended and the device's work finished before the target is read, or the
  // pixels could miss the last draws.
  std::vector<uint32> End() {
    mDevice->EndScene();
    mDevice->Finish();
    return sgtest::ReadTarget(mDevice->GetRenderTarget(0));
  }
  // Red, green and blue of a pixel of the 64 x 48 target.
  static uint32 Pixel(const std::vector<uint32>& pixels, uint32 x, uint32 y) {
    // Rows are 64 pixels wide, so pixel (5, 2) is entry 2 * 64 + 5 = 133.
    const size_t at = size_t(y) * 64 + x;
    // The alpha byte is masked off. 0xDEADBEEF has bits above the low 24 and so can't equal any
    // colour a case expects.
    return at < pixels.size() ? pixels[at] & 0xFFFFFFu : 0xDEADBEEF;
  }
  // Every vertex below `vertices` of the part's linkage holds the element's entry byte for byte
  // at the place its format gives (the part's linkage starts at vertex 0 of both streams).
  static void ExpectElementOnDevice(const cGeometryDataContainer& c, uint32 element,
                                    const cGeometryRenderPartInfo& part, const std::vector<uint8> (&streams)[2],
                                    uint32 vertices) {
    // A failed ASSERT leaves only this helper and not the calling case, so the caller goes on to
    // its next element.
    const cGeomElement& info = c.GetElementInfo(element);
    SCOPED_TRACE(testing::Message() << GeomUsageName(info.mnUsage) << " " << info.mnUsageIndex << " type "
                                    << info.mnDataType);
    cJQGraphic4VertexElement placed;
    // The place is looked up in the part's own format, so the comparison follows whatever stream
    // and order the build chose.
    part.mpFormat->FindElement(&placed, info.mnUsage, info.mnUsageIndex);
    ASSERT_NE(placed.type, kVertexElementNone);
    const uint32 size = GeomDataTypeSize(info.mnDataType);
    ASSERT_EQ(GetVertexElementTypeSize(placed.type), size);
    ASSERT_LT(placed.stream, 2);
    const uint32 stride = placed.stream ? part.mnStride1 : part.mnStride0;
    // The element's position is its ordinal within the stream; the format turns it into a byte
    // offset.
    const uint32 offset = part.mpFormat->GetElementOffset(placed.stream, placed.position);
    ASSERT_LE(offset + size, stride);
    const std::vector<uint8>& bytes = streams[placed.stream];
    // Checked before the loop, because the comparison reads up to the last vertex without further
    // tests.
    ASSERT_GE(bytes.size(), size_t(vertices) * stride);
    uint32 wrong = 0;
    for (uint32 v = 0; v < vertices; ++v)
      wrong += std::memcmp(bytes.data() + size_t(v) * stride + offset, info.mData.data() + size_t(v) * size, size) != 0;
    EXPECT_EQ(wrong, 0u) << "vertices whose bytes differ";
  }
  // Two coloured rectangles in clip space: red over x -1..0 (linkage 0), green over x 0..1
  // (linkage 1, drawn with indices 4..7 of its 8 vertices).
  static Mesh TwoRectangles() {
    // Both rectangles list lower left, lower right, upper left, upper right, and the triangles 0 1
    // 2 and 2 1 3 share the diagonal between them.
    Mesh m;
    const uint32 p0 = m.Element(kUsagePosition, kGeomFloat3, {-1, -1, 0, 0, -1, 0, -1, 1, 0, 0, 1, 0});
    const uint32 c0 = m.Words(kUsageColor, {0xFFFF0000, 0xFFFF0000, 0xFFFF0000, 0xFFFF0000});
    m.Linkage(4, {p0, c0});
    m.Group(kGeomTriangleList, "red", 0, {0, 1, 2, 2, 1, 3});
    std::vector<float> p1(12, 9.0f);  // four vertices far away, then the rectangle
    for (float f : {0.f, -1.f, 0.f, 1.f, -1.f, 0.f, 0.f, 1.f, 0.f, 1.f, 1.f, 0.f}) p1.push_back(f);
    const uint32 pp1 = m.Element(kUsagePosition, kGeomFloat3, p1);
    const uint32 c1 = m.Words(kUsageColor, std::vector<uint32>(8, 0xFF00FF00));
    m.Linkage(8, {pp1, c1});
    // The smallest index is 4, so this part's base vertex is 4 past its linkage's base. It covers
    // a part that does not start at its linkage's first vertex.
    m.Group(kGeomTriangleList, "green", 1, {4, 5, 6, 6, 5, 7});
    return m;
  }
};

TEST_F(GeometryDraw, DrawPartFillsThePixelsOfEachPart) {
  Mesh m = TwoRectangles();
  auto node = Build(m);
  cGeometryNodeRenderData& rd = node->GetRenderData();
  ASSERT_EQ(rd.GetRenderInfo()->mnPartCount, 2u);
  EXPECT_EQ(rd.GetPart(1)->mnBaseVertex, rd.GetLinkages()[1].mnBaseVertex + 4);
  cViewContext context = Begin();
  EXPECT_EQ(rd.DrawPart(0, &context, false, true), 0);
  // DrawPart returns the base vertex it drew with. For the second part this is not 0, which shows
  // that the linkage's start and the smallest index both went in.
  EXPECT_EQ(rd.DrawPart(1, &context, false, false), sint32(rd.GetPart(1)->mnBaseVertex));
  const auto pixels = End();
  // Clip x = 0 falls on column 32 of 64, so columns 30 and 34 check the shared edge closely from
  // both sides.
  for (uint32 y : {2u, 24u, 45u}) {
    EXPECT_EQ(Pixel(pixels, 5, y), 0xFF0000u) << y;
    EXPECT_EQ(Pixel(pixels, 30, y), 0xFF0000u) << y;
    EXPECT_EQ(Pixel(pixels, 34, y), 0x00FF00u) << y;
    EXPECT_EQ(Pixel(pixels, 60, y), 0x00FF00u) << y;
  }
}

TEST_F(GeometryDraw, DeviceLossThenTheRebuildMakesEverythingAnew) {
  Mesh m = TwoRectangles();
  auto node = Build(m);
  // The reference stays valid across rebuilds, since the node refills the same render data object.
  // The buffers and parts behind it are replaced and have to be fetched again.
  cGeometryNodeRenderData& rd = node->GetRenderData();
  ASSERT_NE(rd.GetVertexBuffer(0), nullptr);
  // A build while the device is being lost makes everything or nothing, and throws nothing.
  JQD3D9ForceDeviceLoss(mDevice->GetD3DDevice(), true);
  EXPECT_NO_THROW(node->Rebuild());
  // Both outcomes are accepted because the loss may strike before or during the build. What must
  // not happen is a mix, such as parts without the buffers they draw from.
  const bool whole = rd.GetIndexBuffer() && rd.GetVertexBuffer(0) && rd.GetRenderInfo()->mnPartCount == 2;
  const bool nothing = !rd.GetIndexBuffer() && !rd.GetVertexBuffer(0) && rd.GetRenderInfo()->mnPartCount == 0;
  EXPECT_TRUE(whole || nothing);
  mDevice->OnPaint(3);
  mDevice->OnPaint(7);
  JQD3D9EndDeviceLoss(mDevice->GetD3DDevice());
  // Ending the loss does not bring the device back by itself; it takes another paint before the
  // device is ready.
  mDevice->OnPaint(7);
  ASSERT_TRUE(mDevice->IsReady());
  // The device-created event rebuilt the node.
  ASSERT_NE(rd.GetIndexBuffer(), nullptr);
  ASSERT_NE(rd.GetPart(0)->mpDeclaration.get(), nullptr);
  cViewContext context = Begin();
  rd.DrawPart(0, &context, false, true);
  rd.DrawPart(1, &context, false, true);
  const auto pixels = End();
  EXPECT_EQ(Pixel(pixels, 5, 5), 0xFF0000u);
  EXPECT_EQ(Pixel(pixels, 60, 40), 0x00FF00u);
}

// ---------------------------------------------------------------- meshes at the 16-bit limit

// Linkages of 65535, 65536 and 65537 vertices with elements of every data type in both streams,
// drawn by a triangle through the last vertex 16-bit indices reach and a degenerate one on it:
// every vertex that can be indexed reaches the device byte for byte in the layout of its
// format, the index buffer holds the group's indices, and the triangle through index 65535
// is drawn.
TEST_F(GeometryDraw, VerticesUpToTheLastSixteenBitIndexReachTheDeviceWhole) {
  for (uint32 count : {65535u, 65536u, 65537u}) {
    SCOPED_TRACE(count);
    // At 65537 vertices the last one has number 65536, which no 16-bit index can name, so the last
    // reachable vertex stays 65535. At 65535 vertices it is 65534.
    const uint32 reachable = std::min(count, 65536u), last = reachable - 1;
    std::vector<float> pos(3 * size_t(count)), uv0(2 * size_t(count)), uv1(4 * size_t(count)), uv3(count),
        tangent(3 * size_t(count)), weight(count);
    std::vector<uint32> colour(count), blend(count);
    for (uint32 v = 0; v < count; ++v) {
      const float f = float(v);
      for (int i = 0; i < 3; ++i) pos[3 * v + i] = f + 0.25f * float(i) + 2.0f;  // outside the view
      uv0[2 * v] = f, uv0[2 * v + 1] = -f;
      for (int i = 0; i < 4; ++i) uv1[4 * v + i] = f + float(i) * 0.5f;
      uv3[v] = -f - 1.0f;
      for (int i = 0; i < 3; ++i) tangent[3 * v + i] = f * float(i + 1);
      weight[v] = f * 0.125f;
      // The vertex number sits in the low bits, so no two vertices share a colour and a copy
      // shifted by one vertex is found.
      colour[v] = 0x80000000u | v;
      // Spreads the vertex number over all four bytes. The product wraps around for large numbers,
      // but the factor is odd, so different vertices still get different words.
      blend[v] = v * 0x01010101u;
    }
    // The drawn triangle: vertices 0, 1 and the last, green, over the lower right of the view.
    const float corners[3][3] = {{0, -1, 0}, {1, -1, 0}, {1, 1, 0}};
    const uint32 drawn[3] = {0, 1, last};
    for (int k = 0; k < 3; ++k) {
      // Overwrites the three drawn vertices after the fill. All others keep positions of 2 or more
      // and so stay outside the view.
      std::memcpy(&pos[3 * size_t(drawn[k])], corners[k], 12);
      colour[drawn[k]] = 0xFF00FF00u;
    }
    Mesh m;
    // Texture coordinates use the indices 0, 1 and 3, leaving a gap at 2, so places must follow
    // the usage index and not the order of the elements.
    const uint32 elements[] = {
        m.Element(kUsagePosition, kGeomFloat3, pos),     m.Words(kUsageColor, colour),
        m.Element(kUsageTexCoord, kGeomFloat2, uv0, 0),  m.Element(kUsageTexCoord, kGeomFloat4, uv1, 1),
        m.Element(kUsageTexCoord, kGeomFloat1, uv3, 3),  m.Element(kUsageTangent, kGeomFloat3, tangent),
        m.Element(kUsageWeights, kGeomFloat1, weight),   m.Words(kUsageBlendIndices, blend),
    };
    m.Linkage(count, std::vector<uint32>(std::begin(elements), std::end(elements)));
    // The second triangle has no area and only repeats the last vertex. The smallest index is 0,
    // so the indices reach the buffer unchanged.
    const std::vector<uint16> indices = {0, 1, uint16(last), uint16(last), uint16(last), uint16(last)};
    m.Group(kGeomTriangleList, "limit", 0, indices);
    auto node = Build(m);
    cGeometryNodeRenderData& rd = node->GetRenderData();
    ASSERT_EQ(rd.GetRenderInfo()->mnPartCount, 1u);
    const cGeometryRenderPartInfo* part = rd.GetPart(0);
    EXPECT_EQ(part->mnVertexCount, reachable);
    EXPECT_EQ(part->mnPrimitiveCount, 2u);
    EXPECT_EQ(part->mnBaseVertex, 0u);
    ASSERT_EQ(part->mpFormat->GetStreamCount(), 2u);

    const auto ib = Read(rd.GetIndexBuffer());
    ASSERT_EQ(ib.size(), 2 * indices.size());
    for (size_t i = 0; i < indices.size(); ++i) EXPECT_EQ(IndexAt(ib, i), indices[i]) << i;
    const std::vector<uint8> streams[2] = {Read(rd.GetVertexBuffer(0)), Read(rd.GetVertexBuffer(1))};
    // Compares only the reachable vertices. With 65537 the last one is in the container but has no
    // place on the device.
    for (uint32 e : elements) ExpectElementOnDevice(*m.c, e, *part, streams, reachable);

    cViewContext context = Begin();
    EXPECT_EQ(rd.DrawPart(0, &context, false, true), 0);
    const auto pixels = End();
    // The triangle has its corners at (0, -1), (1, -1) and (1, 1) in clip space. Pixel (60, 40)
    // lies inside it, while (40, 5) is in the right half but above its slanted edge.
    EXPECT_EQ(Pixel(pixels, 60, 40), 0x00FF00u) << "the triangle through the last vertex";
    EXPECT_EQ(Pixel(pixels, 5, 5), 0u);
    EXPECT_EQ(Pixel(pixels, 40, 5), 0u);
  }
}

// Elements of every usage, data type and a range of usage indices, one linkage each beside
// its position, land in their stream at the place the format gives, byte for byte; a linkage
// of every kind together holds each at its own place.
TEST_F(GeometryDraw, ElementsOfEveryUsageTypeAndIndexReachTheirPlaceInTheVertex) {
  struct Kind {
    uint32 usage, usageIndex, dataType;
  };
  const Kind kinds[] = {
      {kUsageNormal, 0, kGeomFloat3},       {kUsageColor, 0, kGeomUint32},        {kUsageColor, 1, kGeomFloat4},
      {kUsageColor, 0, kGeomFloat4},        {kUsageTexCoord, 0, kGeomFloat2},     {kUsageTexCoord, 1, kGeomFloat1},
      {kUsageTexCoord, 4, kGeomFloat3},     {kUsageTexCoord, 7, kGeomFloat4},     {kUsageTangent, 0, kGeomFloat3},
      {kUsageBinormal, 0, kGeomFloat3},     {kUsageWeights, 0, kGeomFloat3},      {kUsageBlendIndices, 0, kGeomUint32},
      {kUsagePosDelta, 3, kGeomFloat3},     {kUsageNormDelta, 1, kGeomFloat3},    {kUsageUVDelta, 0, kGeomFloat2},
      {kUsageColorDelta, 0, kGeomFloat4},   {kUsageTargetIndices, 0, kGeomUint32},
  };
  constexpr uint32 kVertices = 5;
  // The values start at 100 times the kind. No element has more than 4 * 5 = 20 floats, so the
  // ranges don't overlap and an element written to another's place is noticed.
  auto values = [](uint32 kind, uint32 dataType) {
    const uint32 floats = GeomDataTypeSize(dataType) / 4 * kVertices;
    std::vector<float> v(floats);
    for (uint32 i = 0; i < floats; ++i) v[i] = float(100 * kind + i) + 0.5f;
    if (dataType == kGeomUint32)
      for (uint32 i = 0; i < floats; ++i) v[i] = std::bit_cast<float>(0x01020304u * (kind + 1) + i);
    return v;
  };
  auto add = [&](Mesh& m, uint32 kind) {
    const Kind& k = kinds[kind];
    return m.Element(k.usage, k.dataType, values(kind, k.dataType), k.usageIndex);
  };
  const std::vector<float> positions = Floats(3 * kVertices, 1000);
  // Runs one round past the last kind; that extra round puts all kinds into one linkage.
  // kinds[kind] must not be read in it.
  for (uint32 kind = 0; kind <= std::size(kinds); ++kind) {
    const bool all = kind == std::size(kinds);
    SCOPED_TRACE(all ? std::string("all together") : GeomUsageName(kinds[kind].usage));
    Mesh m;
    std::vector<uint32> elements = {m.Element(kUsagePosition, kGeomFloat3, positions)};
    if (all) {
      // One colour of index 0 only: the float4 colour of index 0 stands alone above.
      for (uint32 k = 0; k < std::size(kinds); ++k)
        if (k != 3) elements.push_back(add(m, k));
    } else {
      elements.push_back(add(m, kind));
    }
    m.Linkage(kVertices, elements);
    m.Group(kGeomTriangleList, "a", 0, {0, 1, 4});
    auto node = Build(m);
    cGeometryNodeRenderData& rd = node->GetRenderData();
    ASSERT_EQ(rd.GetRenderInfo()->mnPartCount, 1u);
    const cGeometryRenderPartInfo* part = rd.GetPart(0);
    const std::vector<uint8> streams[2] = {Read(rd.GetVertexBuffer(0)), Read(rd.GetVertexBuffer(1))};
    for (uint32 e : elements) ExpectElementOnDevice(*m.c, e, *part, streams, kVertices);
  }
}

// The indexed mesh builder's mesh of 65536 positions, fed as triangles, a quad, a pentagon and
// a degenerate triangle, welds to 65536 vertices; the container and then the device get every
// polygon's fan of triangles once, over the positions it was fed with, and the triangle through
// the vertex of index 65535 is drawn.
TEST_F(GeometryDraw, IndexedMeshOfSixtyFiveThousandFiveHundredThirtySixVerticesReachesTheDevice) {
  constexpr uint32 kPositions = 65536;
  cJQRefPtr<cIndexedMeshBuilder> builder(new cIndexedMeshBuilder());
  builder->Begin(false);
  std::vector<cVector3> positions(kPositions);
  // Every position has its own x, so no two of them weld together, and with x from 2 upwards they
  // lie outside the view.
  for (uint32 v = 0; v < kPositions; ++v) positions[v] = cVector3(2.0f + float(v), 3.0f, 0.5f);
  positions[0] = cVector3(0, -1, 0), positions[1] = cVector3(1, -1, 0), positions[kPositions - 1] = cVector3(1, 1, 0);
  builder->AddPositions(kPositions, positions.data());
  // Expected triangles as position numbers, in feeding order.
  std::vector<std::array<uint32, 3>> expected;
  // Feeds one polygon to the builder and records the fan expected from it. The pentagon 20 to 24
  // gives (20, 21, 22), (20, 22, 23) and (20, 23, 24).
  auto polygon = [&](std::vector<uint32> corners) {
    builder->BeginPolygon();
    builder->AddPositionIndices(uint32(corners.size()), corners.data(), 0);
    builder->EndPolygon();
    for (size_t k = 2; k < corners.size(); ++k) expected.push_back({corners[0], corners[k - 1], corners[k]});
  };
  // The last round has t = 21844 and uses the positions 65533, 65534 and 65535. The loop thus
  // touches each position from 1 to 65535 once, and position 0 comes in with the next polygon.
  for (uint32 t = 0; 3 * t + 2 < kPositions - 1; ++t) polygon({3 * t + 1, 3 * t + 2, 3 * t + 3});
  polygon({0, 1, kPositions - 1});
  polygon({10, 11, 12, 13});
  polygon({20, 21, 22, 23, 24});
  // A polygon with no area is not dropped: it counts among the expected triangles like the others.
  polygon({kPositions - 1, kPositions - 1, kPositions - 1});
  builder->End();
  Mesh m;
  ASSERT_TRUE(builder->Build(m.c.get()));
  ASSERT_EQ(m.c->GetLinkageCount(), 1u);
  // 65550 corners were fed over 65536 positions. Repeated corners must reuse their vertex, because
  // even one extra vertex would be out of reach of 16-bit indices.
  ASSERT_EQ(m.c->GetLinkageInfo(0).mnVertexCount, kPositions);
  ASSERT_EQ(m.c->GetGroupCount(), 1u);
  const std::vector<uint16>& indices = m.c->GetGroupInfo(0).mVertexIndices;
  ASSERT_EQ(indices.size(), 3 * expected.size());
  // Maps a linkage vertex to the position entry it uses. The builder may number vertices in its
  // own order, so corners are compared by position number and not by vertex number.
  const cGeomRange<uint16> positionOf = m.c->GetLinkageClassIndexRange(0, kGeomClassPosition);
  uint32 wrong = 0;
  for (size_t t = 0; t < expected.size(); ++t)
    for (int k = 0; k < 3; ++k) wrong += positionOf[indices[3 * t + size_t(k)]] != expected[t][size_t(k)];
  EXPECT_EQ(wrong, 0u) << "container corners naming another position";

  auto node = Build(m);
  cGeometryNodeRenderData& rd = node->GetRenderData();
  ASSERT_EQ(rd.GetRenderInfo()->mnPartCount, 1u);
  const cGeometryRenderPartInfo* part = rd.GetPart(0);
  EXPECT_EQ(part->mnVertexCount, kPositions);
  EXPECT_EQ(part->mnPrimitiveCount, expected.size());
  const auto ib = Read(rd.GetIndexBuffer());
  const auto vb = Read(rd.GetVertexBuffer(0));
  const uint32 posOffset = part->mpFormat->GetUsageOffset(kUsagePosition, 0);
  ASSERT_EQ(ib.size(), 2 * indices.size());
  ASSERT_GE(vb.size(), size_t(kPositions) * part->mnStride0);
  wrong = 0;
  for (size_t t = 0; t < expected.size(); ++t)
    for (int k = 0; k < 3; ++k) {
      // Goes the way the device does: stored index plus base vertex, times the stride, plus the
      // offset of the position.
      const size_t at = size_t(part->mnBaseVertex + IndexAt(ib, 3 * t + size_t(k))) * part->mnStride0 + posOffset;
      const cVector3& want = positions[expected[t][size_t(k)]];
      wrong += FloatAt(vb, at) != want.x || FloatAt(vb, at + 4) != want.y || FloatAt(vb, at + 8) != want.z;
    }
  EXPECT_EQ(wrong, 0u) << "device corners at another position";
  EXPECT_EQ(part->mBounds.mvMin, cVector3(0, -1, 0));
  // Position 65535 was replaced by a corner of the drawn triangle, so the largest x belongs to
  // position 65534: 2 + 65534 = 65536.
  EXPECT_EQ(part->mBounds.mvMax, cVector3(2.0f + float(kPositions - 2), 3.0f, 0.5f));

  cViewContext context = Begin();
  rd.DrawPart(0, &context, false, true);
  const auto pixels = End();
  // The mesh has no colour element, and without one the triangle comes out white.
  EXPECT_EQ(Pixel(pixels, 60, 40), 0xFFFFFFu) << "the triangle through the vertex of index 65535";
  EXPECT_EQ(Pixel(pixels, 40, 5), 0u);
}

// ---------------------------------------------------------------- software path

class GeometrySoftware : public GeometryDraw {
 protected:
  void SetUp() override {
    // Set before the base SetUp runs, so that the base can see it; the device is then opened here
    // with software vertex processing.
    mbManualOpen = true;
    GeometryDraw::SetUp();
    OpenGraphics(false, kSetupSoftwareVP);
  }
};

TEST_F(GeometrySoftware, PrepareForThenProcessPartVerticesDrawsFromTheDynamicBuffer) {
  Mesh m = TwoRectangles();
  // TwoRectangles has nothing in stream 1. A weight per vertex gives linkage 0 one, which the
  // software copy checked below needs.
  const uint32 w = m.Element(kUsageWeights, kGeomFloat1, {1, 1, 1, 1});
  m.c->AddLinkageElement(0, w);
  auto node = Build(m);
  cGeometryNodeRenderData& rd = node->GetRenderData();
  ASSERT_EQ(rd.GetRenderInfo()->mnPartCount, 2u);
  EXPECT_TRUE(rd.GetPart(0)->mnFeatureBits & 1) << "a software format fits the device";
  // The software copy of stream 1 and the parts' software state blocks are looked at only after
  // this call has succeeded.
  ASSERT_TRUE(rd.PrepareFor(1));
  EXPECT_TRUE(rd.IsPrepared());
  ASSERT_NE(rd.GetSoftwareStream1(), nullptr);
  EXPECT_NE(rd.GetPart(0)->mpSoftwareStateBlock.get(), nullptr);

  auto* dynamic = new cJQGraphic4DynamicVertexBuffer();
  // This raw pointer owns one reference, given back by the Release below once the scene has ended
  // and nothing draws from the buffer any more.
  dynamic->AddRef();
  ASSERT_TRUE(dynamic->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(mDevice), 4096, 2));
  cViewContext context = Begin();
  // Only the second vertex buffer slot is filled. That is what makes the later call asking for the
  // first buffer fail.
  context.mpDynamicBuffers[kDynamicVertexBuffer2] = dynamic;
  context.mpDeviceState->SetVertexShader(nullptr);
  // Positions and colours leave the vertex processor as transformed vertices.
  cJQGraphic4VertexFormatManager* f = GetVertexFormatManager();
  f->Begin();
  f->AddElement(0, kVertexElementFloat4, kVertexUsagePos, 0);
  f->AddElement(0, kVertexElementARGB, kVertexUsageCol, 0);
  cJQGraphic4VertexFormat* out = nullptr;
  f->End(&out);
  cJQRefPtr<cJQGraphic4VertexFormat> output;
  // Attach takes over the reference handed out by End without adding another, so the format is
  // released once.
  output.Attach(out);
  // The result is the vertex at which the processed vertices start in the dynamic buffer, and
  // DrawPartAt needs it to find them. A negative value means that nothing was processed.
  const sint32 start = rd.ProcessPartVertices(0, &context, output.get(), false);
  ASSERT_GE(start, 0);
  // Room for the part's four vertices in the output format was reserved and processed into.
  EXPECT_EQ(dynamic->GetReservedSize(), 4 * output->GetStreamSize(0));
  EXPECT_NO_THROW(rd.DrawPartAt(0, &context, start));
  EXPECT_EQ(rd.ProcessPartVertices(0, &context, output.get(), true), -1) << "no first buffer";
  End();
  dynamic->Release();
  // The software copy of stream 1 holds linkage 0's weights at its base vertex.
  const auto copy = Read(rd.GetSoftwareStream1());
  // The software copy has base vertices of its own, so the weights are looked up with the
  // linkage's software base and not with the one of the hardware buffers.
  const uint32 base = rd.GetLinkages()[0].mnSoftwareBaseVertex;
  for (uint32 v = 0; v < 4; ++v) EXPECT_EQ(FloatAt(copy, (base + v) * 4), 1.0f) << v;
  // The software draw of the part uses its recorded state block.
  cViewContext again = Begin();
  EXPECT_EQ(rd.DrawPart(0, &again, true, true), sint32(rd.GetPart(0)->mnSoftwareBaseVertex));
  const auto pixels = End();
  EXPECT_EQ(Pixel(pixels, 5, 5), 0xFF0000u);
}

// ---------------------------------------------------------------- screen grid

TEST(ScreenGrid, VerticesAndIndicesOfOneByOneTwoByOneAndCellCentredGrids) {
  struct Case {
    const char* name;
    cScreenGridSettings settings;
    // Per vertex: x, y, u, v (u and v before the half-texel shift).
    std::vector<std::array<float, 4>> vertices;
    std::vector<uint16> indices;
  };
  cScreenGridSettings two;
  // One row of two cells. Each cell has four vertices of its own, so the shared edge at x = 0
  // appears twice and there are 8 vertices, not 6.
  two.columns = 2;
  cScreenGridSettings centred;
  centred.cellCentred = true;
  const Case cases[] = {
      {"1x1", cScreenGridSettings(), {{-1, -1, 0, 1}, {1, -1, 1, 1}, {-1, 1, 0, 0}, {1, 1, 1, 0}}, {0, 1, 2, 2, 1, 3}},
      {"2x1",
       two,
       {{-1, -1, 0, 1}, {0, -1, 0.5f, 1}, {-1, 1, 0, 0}, {0, 1, 0.5f, 0},
        {0, -1, 0.5f, 1}, {1, -1, 1, 1}, {0, 1, 0.5f, 0}, {1, 1, 1, 0}},
       {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}},
      {"cell-centred",
       centred,
       {{-1, -1, 0.5f, 0.5f}, {1, -1, 0.5f, 0.5f}, {-1, 1, 0.5f, 0.5f}, {1, 1, 0.5f, 0.5f}},
       {0, 1, 2, 2, 1, 3}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    cJQRefPtr<cScreenGridGeometry> grid(new cScreenGridGeometry(k.settings));
    ASSERT_EQ(grid->GetStride(), 20u);
    // The grid has a single part and returns it for any part number, 5 included.
    EXPECT_EQ(grid->GetPart(5), grid->GetPart(0));
    EXPECT_EQ(grid->GetPart(0)->mnFeatureBits, 1u);
    EXPECT_EQ(grid->GetRenderInfo()->mBounds.mvMax, cVector3(1000, 1000, 1000));
    std::vector<uint8> vertices(grid->GetCellCount() * 4 * 20);
    std::vector<uint16> indices(grid->GetCellCount() * 6);
    // Width and height differ on purpose, so that swapped arguments would show up in the
    // half-texel shifts.
    grid->WriteGrid(vertices.data(), indices.data(), 64, 32);
    ASSERT_EQ(vertices.size(), k.vertices.size() * 20);
    EXPECT_EQ(indices, k.indices);
    for (size_t v = 0; v < k.vertices.size(); ++v) {
      float f[5];
      std::memcpy(f, vertices.data() + v * 20, 20);
      EXPECT_EQ(f[0], k.vertices[v][0]) << v;
      EXPECT_EQ(f[1], k.vertices[v][1]) << v;
      EXPECT_EQ(f[2], 0.0f);
      // The shift is half a texel of each dimension: 0.5 / 64 = 0.0078125 for u and 0.5 / 32 =
      // 0.015625 for v.
      EXPECT_FLOAT_EQ(f[3], k.vertices[v][2] + 0.5f / 64) << v;
      EXPECT_FLOAT_EQ(f[4], k.vertices[v][3] + 0.5f / 32) << v;
    }
  }
}

TEST_F(GeometryDraw, ScreenGridDrawsIntoTheChosenPairOfDynamicBuffers) {
  cJQRefPtr<cScreenGridGeometry> grid(new cScreenGridGeometry());
  cIJQGraphic4Buffer* buffers[4];
  for (uint32 i = 0; i < 4; ++i) {
    // Even slots hold vertex buffers and odd ones index buffers; slots 0 and 1 are the first pair,
    // 2 and 3 the second.
    if (i % 2 == 0) {
      auto* b = new cJQGraphic4DynamicVertexBuffer();
      b->AddRef();
      ASSERT_TRUE(b->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(mDevice), 4096, i < 2 ? 1 : 2));
      buffers[i] = b;
    } else {
      auto* b = new cJQGraphic4DynamicIndexBuffer();
      b->AddRef();
      ASSERT_TRUE(b->CreateBuffer(static_cast<cIJQGraphic4DeviceDX*>(mDevice), 1024, i < 2 ? 1 : 2));
      buffers[i] = b;
    }
  }
  cViewContext context = Begin();
  for (uint32 i = 0; i < 4; ++i) context.mpDynamicBuffers[i] = buffers[i];
  context.mnTargetWidth = 64;
  context.mnTargetHeight = 48;
  // The third argument picks the pair: true takes the first. Four vertices of 20 bytes reserve 80
  // bytes there, and the second pair must stay untouched.
  EXPECT_EQ(grid->DrawPart(0, &context, true, false), 0);
  EXPECT_EQ(static_cast<cIJQGraphic4DynamicBuffer*>(buffers[0])->GetReservedSize(), 80u);
  EXPECT_EQ(static_cast<cIJQGraphic4DynamicBuffer*>(buffers[2])->GetReservedSize(), 0u);
  EXPECT_EQ(grid->DrawPart(0, &context, false, false), 0);
  // Six 16-bit indices for the one cell are 12 bytes, now in the second pair.
  EXPECT_EQ(static_cast<cIJQGraphic4DynamicBuffer*>(buffers[3])->GetReservedSize(), 12u);
  EXPECT_EQ(grid->ProcessPartVertices(0, &context, nullptr, true), 0);
  const auto pixels = End();
  // Each buffer got one reference when it was made. They are given back only after the scene has
  // ended.
  for (cIJQGraphic4Buffer* b : buffers) b->Release();
  // The quad covers the target (white: no texture, lighting off, the default diffuse).
  EXPECT_EQ(Pixel(pixels, 0, 0), 0xFFFFFFu);
  EXPECT_EQ(Pixel(pixels, 63, 47), 0xFFFFFFu);
}

// ---------------------------------------------------------------- clip-space rectangle

TEST_F(GeometryDeviceBuild, ClipSpaceRectKeyItemAndOneSharedObject) {
  cJQRefPtr<cClipSpaceRect> rect;
  // The pointer is taken as the interface first and only then cast down to the class, so the
  // address is adjusted properly. Attach does not add a reference, so the AddRef that follows
  // supplies the one rect gives back.
  rect.Attach(static_cast<cClipSpaceRect*>(static_cast<cIShaderGeometryItem*>(NewClipSpaceRect())));
  rect->AddRef();
  ASSERT_NE(rect->GetGeometry(), nullptr) << "the screen grid comes by class id";
  const uint32 gridFormat = rect->GetGeometry()->GetPart(0)->mpFormat->GetId();

  cRenderShaderContext key;
  key.w[0] = 0x21;
  // Fills every field with something recognisable: 1 in the low three bits, then 12 from bit 3, 3
  // from bit 10 and 5 from bit 14. The low bits and the viewer render type of 3 must survive
  // MakeKey, while the format id becomes the grid's and the transform count becomes 0.
  key.w[2] = 1 | (12u << 3) | (3u << 10) | (5u << 14);
  cRenderShaderContext out;
  rect->MakeKey(&out, key);
  EXPECT_EQ(out.w[0], 0u);
  EXPECT_EQ(out.w[1], 0u);
  EXPECT_EQ(out.GetViewerRenderType(), 3u);
  EXPECT_EQ(out.GetVertexFormatId(), gridFormat);
  EXPECT_EQ(out.w[2] & 7u, 1u);
  EXPECT_EQ(out.GetTransformCount(), 0u);

  cRenderPart item;
  item.mnFlags = cRenderPart::kFlagRenderAlways;
  // Part 9 and the moved transform belong to the item being replaced. The substitute must not
  // inherit them: it draws part 0 of the grid under an untranslated transform.
  item.mnPartIndex = 9;
  item.mContext = key;
  item.mnLayer = 4;
  cTransform moved;
  moved.mvTranslation = cVector3(1, 2, 3);
  item.mpTransform = &moved;
  const cRenderPart* sub = rect->MakeDrawItem(&item, nullptr);
  EXPECT_EQ(sub->mpGeometry, rect->GetGeometry());
  EXPECT_EQ(sub->mnPartIndex, 0u);
  // The item's own flag is kept and the clipping flag is added to it, not put in its place.
  EXPECT_EQ(sub->mnFlags, cRenderPart::kFlagRenderAlways | cRenderPart::kFlagClippingRequired);
  EXPECT_EQ(sub->mnLayer, 4);
  EXPECT_EQ(sub->mContext, out);
  EXPECT_EQ(sub->mpTransform->mvTranslation, cVector3(0, 0, 0));

  // Two rectangles (as two materials make them) end up as one shared object.
  MaterialManagerInstance();
  cJQRefPtr<cClipSpaceRect> other;
  other.Attach(static_cast<cClipSpaceRect*>(static_cast<cIShaderGeometryItem*>(NewClipSpaceRect())));
  other->AddRef();
  // Sharing needs both: equal objects have to give equal hashes, or the second would never be
  // compared with the first.
  EXPECT_TRUE(rect->IsEqual(other.get()));
  EXPECT_EQ(rect->GetHash(), other->GetHash());
  void* a = nullptr;
  void* b = nullptr;
  ASSERT_TRUE(RegisterSharedDeviceObject(rect.get(), kIIDShaderGeometryItem, &a));
  ASSERT_TRUE(RegisterSharedDeviceObject(other.get(), kIIDShaderGeometryItem, &b));
  // The second registration hands back the object of the first. Each call gives out its own
  // reference, so the same object is released twice below.
  EXPECT_EQ(a, b);
  static_cast<cIShaderGeometryItem*>(a)->Release();
  static_cast<cIShaderGeometryItem*>(b)->Release();
}

}  // namespace
