// Vertex formats, the declaration cache, the index-list optimiser and the utility functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "framework/core/JQSystemService.h"
#include "graphics/device/JQGraphic4DX9Driver.h"
#include "graphics/device/JQGraphic4TextureManager.h"
#include "graphics/device/JQGraphic4Utility.h"
#include "graphics/device/JQGraphic4VertexBufferOptimizer.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

// Tests share one process-wide format manager: elements go in between Begin and End, and End hands
// back a counted format, so layouts, ids and purging carry over from one test to the next, and
// each test releases what it was given. The declaration tests turn such formats into Direct3D
// declarations on two devices over one driver. The optimiser and copy tests run fixed cases and
// then seeded random ones, checking the result against a simple model worked out in the test
// itself.
struct Elem {
  uint32 stream, type, usage, index;
};

// Builds a format from elements; the holder is released by the caller.
cJQGraphic4VertexFormat* Build(std::initializer_list<Elem> elems) {
  // The manager holds one layout under construction at a time, so calls to this helper cannot be
  // nested. A refused element only marks the test as failed and the build goes on; tests that
  // expect a refusal call the manager directly.
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  for (const Elem& e : elems) EXPECT_TRUE(m->AddElement(e.stream, e.type, e.usage, e.index));
  cJQGraphic4VertexFormat* f = nullptr;
  m->End(&f);
  return f;
}

std::string Text(cJQGraphic4VertexFormat* f) {
  // The text starts with the format's id, which depends on the layouts already alive, so callers
  // put GetId() into the expected string instead of a fixed number.
  cJQString s;
  f->GetText(s);
  return s.ToChar();
}

TEST(VertexFormat, OneObjectPerElementSetWithSortedOffsets) {
  // Elements go in as tc, norm, pos but are laid out by rank: pos takes bytes 0-11, norm 12-23 and
  // tc 24-31, which gives the stream size of 32.
  cJQGraphic4VertexFormat* a = Build({{0, kVertexElementFloat2, kVertexUsageTc, 0},
                                      {0, kVertexElementFloat3, kVertexUsageNorm, 0},
                                      {0, kVertexElementFloat3, kVertexUsagePos, 0}});
  cJQGraphic4VertexFormat* b = Build({{0, kVertexElementFloat3, kVertexUsagePos, 0},
                                      {0, kVertexElementFloat3, kVertexUsageNorm, 0},
                                      {0, kVertexElementFloat2, kVertexUsageTc, 0}});
  ASSERT_NE(a, nullptr);
  // Pointer equality is the point here: the second build finds the existing format and returns
  // another reference to it, not an equal copy.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->GetUsageOffset(kVertexUsagePos, 0), 0u);
  EXPECT_EQ(a->GetUsageOffset(kVertexUsageNorm, 0), 12u);
  EXPECT_EQ(a->GetUsageOffset(kVertexUsageTc, 0), 24u);
  EXPECT_EQ(a->GetStreamSize(0), 32u);
  EXPECT_EQ(Text(a), "id:" + std::to_string(a->GetId()) + "{0 pos0:3f norm0:3f tc0:2f}");
  // The same elements in another stream are another layout.
  cJQGraphic4VertexFormat* c = Build({{1, kVertexElementFloat3, kVertexUsagePos, 0},
                                      {1, kVertexElementFloat3, kVertexUsageNorm, 0},
                                      {1, kVertexElementFloat2, kVertexUsageTc, 0}});
  EXPECT_NE(c, a);
  // Elements of equal rank (unknown usages rank -1) give one layout in any order.
  cJQGraphic4VertexFormat* d = Build({{0, kVertexElementFloat1, 0x1234, 2}, {0, kVertexElementFloat2, 0x1111, 0}});
  cJQGraphic4VertexFormat* e = Build({{0, kVertexElementFloat2, 0x1111, 0}, {0, kVertexElementFloat1, 0x1234, 2}});
  EXPECT_EQ(d, e);
  // Both usages share rank -1, so a second sort key must settle the order. Without one, d and e
  // would keep their insertion order and become two layouts.
  EXPECT_EQ(Text(d), "id:" + std::to_string(d->GetId()) + "{0 UNKNOWN0:2f UNKNOWN2:1f}");
  // a and b are one object, and so are d and e, but each build gave its own reference, so the same
  // pointer is rightly released twice.
  for (auto* f : {a, b, c, d, e}) f->Release();
}

// Low ranks belong to the usual type and index of a usage. Other combinations move to a later
// group with the usage index added: colour 2 gives 500 + 2, texture coordinate 8 gives 600 + 8,
// and uvdelta 1 gives 1300 + 1.
TEST(VertexFormat, Ranks) {
  struct Case {
    uint32 usage, index, type;
    int rank;
  } cases[] = {
      {kVertexUsagePos, 0, kVertexElementFloat3, 0},     {kVertexUsagePos, 0, kVertexElementFloat4, 100},
      {kVertexUsageWeights, 0, kVertexElementFloat2, 1}, {kVertexUsageBlendIdx, 0, kVertexElementUByte4, 2},
      {kVertexUsageBlendIdx, 0, kVertexElementARGB, 300}, {kVertexUsageNorm, 0, kVertexElementFloat3, 3},
      {kVertexUsageCol, 1, kVertexElementARGB, 6},       {kVertexUsageCol, 2, kVertexElementARGB, 502},
      {kVertexUsageTc, 7, kVertexElementFloat4, 14},     {kVertexUsageTc, 8, kVertexElementFloat2, 608},
      {kVertexUsageUvDelta, 1, kVertexElementFloat2, 1301}, {0x42, 0, kVertexElementFloat3, -1},
  };
  for (const Case& c : cases) {
    cJQGraphic4VertexElement e;
    e.usage = c.usage, e.usageIndex = static_cast<uint8>(c.index), e.type = c.type;
    EXPECT_EQ(GetVertexElementRank(e), c.rank) << GetVertexUsageName(c.usage) << c.index;
  }
  // A float4 position follows a float3 normal.
  cJQGraphic4VertexFormat* f = Build({{0, kVertexElementFloat4, kVertexUsagePos, 0},
                                      {0, kVertexElementFloat3, kVertexUsageNorm, 0}});
  // The float4 position has rank 100 against 3 for the normal, so the 12-byte normal comes first
  // and pushes the position to offset 12.
  EXPECT_EQ(f->GetUsageOffset(kVertexUsageNorm, 0), 0u);
  EXPECT_EQ(f->GetUsageOffset(kVertexUsagePos, 0), 12u);
  f->Release();
  EXPECT_FALSE(IsKnownVertexUsage(0x42));
  EXPECT_STREQ(GetVertexUsageName(kVertexUsageTargetIdx), "targetidx");
}

TEST(VertexFormat, EmptyFormatsEmptyStreamsAndLookupsOfAbsentElements) {
  cJQGraphic4VertexFormat* empty = Build({});
  EXPECT_EQ(Text(empty), "id:" + std::to_string(empty->GetId()));
  cJQGraphic4VertexFormat* f = Build({{2, kVertexElementARGB, kVertexUsageCol, 0}});
  // Streams are counted up to the highest one used, so a format with elements only in stream 2
  // still lists streams 0 and 1 as empty.
  EXPECT_EQ(Text(f), "id:" + std::to_string(f->GetId()) + "{0}{1}{2 col0:argb}");
  cJQGraphic4VertexElement e;
  f->FindElement(&e, kVertexUsagePos, 0);
  // A failed lookup is told by the type, not by a return value. The stream field is then 3, one
  // past the last stream of this format.
  EXPECT_EQ(e.type, kVertexElementNone);
  EXPECT_EQ(e.stream, 3);
  // An absent element also answers offset 0, the same as an element at the start of a stream, so
  // the offset alone does not tell whether the element exists.
  EXPECT_EQ(f->GetUsageOffset(kVertexUsagePos, 0), 0u);
  // The highest usage index is signed so that -1 can mean no such usage, while 0 means that just
  // index 0 is present.
  EXPECT_EQ(f->GetMaxUsageIndex(kVertexUsagePos), -1);
  EXPECT_EQ(f->GetMaxUsageIndex(kVertexUsageCol), 0);
  f->FindElement(&e, kVertexUsageCol, 0);
  EXPECT_EQ(e.stream, 2);
  empty->Release();
  f->Release();
}

TEST(VertexFormat, PurgeAtBeginAndIdReuse) {
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  // Tangent 9 alone in stream 0 is a layout no other test here builds, so the release below drops
  // its last reference.
  cJQGraphic4VertexFormat* f = Build({{0, kVertexElementFloat1, kVertexUsageTangent, 9}});
  const uint32 id = f->GetId();
  f->Release();
  // Kept until the next Begin.
  EXPECT_EQ(m->GetFormat(id), f);
  cJQGraphic4VertexFormat* g = Build({{0, kVertexElementFloat1, kVertexUsageBinorm, 9}});
  // From here on f points to a purged format and may no longer be used; only the id, saved
  // earlier, is still good.
  EXPECT_EQ(m->GetFormat(id), g);  // purged by Begin, the id goes to the next new layout
  EXPECT_EQ(g->GetId(), id);
  g->Release();
}

TEST(VertexFormat, RefusedElementsAndTheIdLimit) {
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  m->Begin();
  EXPECT_FALSE(m->AddElement(0, 7, kVertexUsagePos, 0));
  EXPECT_FALSE(m->AddElement(256, kVertexElementFloat3, kVertexUsagePos, 0));
  // A refused element does not abort the build, so End must still be called, and it yields a
  // format from whatever was accepted.
  EXPECT_TRUE(m->IsBuilding());
  cJQGraphic4VertexFormat* none = nullptr;
  m->End(&none);  // nothing was added: the empty layout
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(none->GetStreamCount(), 0u);
  none->Release();
  // Fill every id 1-127, then one more layout is refused.
  std::vector<cJQGraphic4VertexFormat*> held;
  // 200 attempts are more than the id range can hold, so the loop has to meet a refusal. Each
  // usage value is new, which keeps End from answering with an existing layout and using no id.
  for (uint32 i = 0; i < 200; ++i) {
    m->Begin();
    m->AddElement(0, kVertexElementFloat1, 0x77770000u + i, 0);
    cJQGraphic4VertexFormat* f = nullptr;
    m->End(&f);
    // End reports a full id table by leaving the pointer null; that ends the loop and is what the
    // count below 200 later proves.
    if (!f) break;
    EXPECT_LE(f->GetId(), kMaxVertexFormatId);
    held.push_back(f);
  }
  EXPECT_LT(held.size(), 200u);
  EXPECT_LE(m->GetFormatCount(), kMaxVertexFormatId + 1);
  for (auto* f : held) f->Release();
  Build({})->Release();  // purge
}

TEST(VertexFormat, SemanticMacros) {
  std::map<std::string, std::string> m;
  uint32 n = 0;
  // The table ends at an entry with a null name. The counter counts entries, while the map would
  // merge repeated names, so the two are kept apart.
  for (const D3DXMACRO* p = kVertexSemanticMacros; p->Name; ++p, ++n) m[p->Name] = p->Definition;
  EXPECT_EQ(n, 50u);
  // Delta semantics are shifted to high indices of a standard one: texcoord deltas by 6, so 3
  // becomes 9, and position deltas and target indices by 4, so position delta 3 becomes 7 and
  // target index 1 becomes 5. Declarations must use the same shifts or shader inputs would not
  // match the streams.
  EXPECT_EQ(m["dcl_texcoorddelta3"], "dcl_texcoord9");
  EXPECT_EQ(m["dcl_positiondelta"], "dcl_position4");
  EXPECT_EQ(m["dcl_positiondelta0"], "dcl_position4");
  EXPECT_EQ(m["POSITIONDELTA3"], "POSITION7");
  EXPECT_EQ(m["dcl_targetindices1"], "dcl_blendindices5");
  EXPECT_EQ(m["BLENDWEIGHTS0"], "BLENDWEIGHT");
  // Compares addresses: the cache hands out this very table, not a copy.
  EXPECT_EQ(GetVertexDeclarationCache()->GetShaderMacros(), kVertexSemanticMacros);
}

// ---- Declarations over a headless layer device ----

using Owner = nGraphicsTest::OwnerDouble;
using nGraphicsTest::DeviceDouble;

// Two devices share one driver and one Direct3D object, so tests can tell what the cache keeps per
// device from what it keeps per format. The device doubles do not count references, so resources
// made on them must be released before the fixture goes.
class DeclarationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(owner.d3d, nullptr) << JQD3D9LastContextError();
    driver = new cJQGraphic4DX9Driver(0, &owner);
    driver->AddRef();
    // The first Init has no device yet; the driver is set up again below, once device a exists.
    driver->Init(nullptr, 0);
    for (DeviceDouble* dev : {&a, &b}) {
      D3DPRESENT_PARAMETERS pp{};
      pp.BackBufferWidth = 16;
      pp.BackBufferHeight = 16;
      pp.BackBufferFormat = D3DFMT_A8R8G8B8;
      ASSERT_EQ(owner.d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0x40, &pp, &dev->d3d), D3D_OK);
      // The driver and the Direct3D device are stored in the double before the texture manager is
      // built over it.
      dev->driver = driver;
      dev->manager = new cJQGraphic4TextureManager(dev);
      dev->manager->AddRef();
    }
    driver->Init(a.d3d, 0);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even when SetUp stopped at a failed assertion, so each pointer may
    // still be null. Managers go first, so that their resources let go of Direct3D objects while
    // the device is still there.
    for (DeviceDouble* dev : {&a, &b}) {
      if (dev->manager) {
        dev->manager->ReleaseAll();
        dev->manager->Release();
      }
      if (dev->d3d) dev->d3d->Release();
    }
    if (driver) driver->Release();
    if (owner.d3d) owner.d3d->Release();
  }
  Owner owner;
  cJQGraphic4DX9Driver* driver = nullptr;
  DeviceDouble a, b;
};

TEST_F(DeclarationTest, SharedPerDeviceAndFormatWithMappedUsages) {
  cJQGraphic4VertexFormat* f = Build({{0, kVertexElementFloat3, kVertexUsagePos, 0},
                                      {0, kVertexElementUByte4, kVertexUsageTargetIdx, 0},
                                      {1, kVertexElementFloat2, kVertexUsageUvDelta, 1},
                                      {1, kVertexElementARGB, kVertexUsageCol, 0}});
  cJQGraphic4VertexDeclarationCache* cache = GetVertexDeclarationCache();
  cJQGraphic4VertexDeclaration *d1 = nullptr, *d2 = nullptr, *d3 = nullptr;
  ASSERT_TRUE(cache->GetDeclaration(&a, f, &d1));
  ASSERT_TRUE(cache->GetDeclaration(&a, f, &d2));
  // The second request returns the cached object with one more reference, which is why d1 and d2
  // are both released at the end.
  EXPECT_EQ(d1, d2);
  ASSERT_TRUE(cache->GetDeclaration(&b, f, &d3));
  EXPECT_NE(d1, d3);
  // Stream 0 holds a float3 and a ubyte4, 12 + 4 bytes; stream 1 holds a colour and a float2, 4 +
  // 8 bytes. A stream the format lacks has stride 0.
  EXPECT_EQ(d1->GetStreamStride(0), 16u);
  EXPECT_EQ(d1->GetStreamStride(1), 12u);
  EXPECT_EQ(d1->GetStreamStride(2), 0u);
  // A fixed part of 88 bytes plus 8 bytes for each of five Direct3D elements: the four of the
  // format and the end marker.
  EXPECT_EQ(d1->GetSystemMemorySize(), 88u + 8 * 5);
  D3DVERTEXELEMENT9 el[8];
  UINT n = 8;
  ASSERT_EQ(d1->GetD3DDeclaration()->GetDeclaration(el, &n), D3D_OK);
  ASSERT_EQ(n, 5u);
  // pos, targetidx (UBYTE4 -> type 5, BLENDINDICES 4); col (D3DCOLOR 4), uvdelta 1 (TEXCOORD 7).
  EXPECT_EQ(el[1].Type, D3DDECLTYPE_UBYTE4);
  EXPECT_EQ(el[1].Usage, D3DDECLUSAGE_BLENDINDICES);
  EXPECT_EQ(el[1].UsageIndex, 4);
  EXPECT_EQ(el[2].Type, D3DDECLTYPE_D3DCOLOR);
  EXPECT_EQ(el[3].Usage, D3DDECLUSAGE_TEXCOORD);
  // The uvdelta shift of 6 plus index 1, in line with the semantic macros. The offset below is 4
  // because the colour sorts ahead of it in stream 1.
  EXPECT_EQ(el[3].UsageIndex, 7);
  EXPECT_EQ(el[3].Offset, 4);
  // A reset releases the Direct3D object and empties the cache slot; a new request builds anew.
  const uint32 index = d1->GetCacheIndex();
  // Goes through device a's manager only. The references held here keep the declaration object
  // itself alive, so it can still be asked whether its Direct3D part exists.
  a.manager->ReleaseAll();
  EXPECT_FALSE(d1->IsCreated());
  EXPECT_EQ(cache->GetDeclarationAt(index), nullptr);
  cJQGraphic4VertexDeclaration* d4 = nullptr;
  ASSERT_TRUE(cache->GetDeclaration(&a, f, &d4));
  // The comparison is meaningful because d1 is still held: its address cannot have been reused for
  // the new object.
  EXPECT_NE(d4, d1);
  EXPECT_TRUE(d4->IsCreated());
  for (auto* d : {d1, d2, d3, d4}) d->Release();
  f->Release();
}

TEST_F(DeclarationTest, QueryInterfaceWithoutAnOutPointerAnswersFalse) {
  cJQGraphic4VertexFormat* f = Build({{0, kVertexElementFloat3, kVertexUsagePos, 0}});
  cJQGraphic4VertexDeclaration* d = nullptr;
  ASSERT_TRUE(GetVertexDeclarationCache()->GetDeclaration(&a, f, &d));
  // Each object is asked for an interface id of its own, so the refusal can come only from the
  // null out pointer. The declaration is listed twice because it is asked for two ids.
  struct {
    cIJQUnknown* object;
    uint32 iid;
  } cases[] = {{f, kIIDJQGraphic4VertexFormat},
               {GetVertexFormatManager(), kIIDJQGraphic4VertexFormatManager},
               {static_cast<cIJQGraphic4Resource*>(d), kIIDJQGraphic4VertexDeclaration},
               {static_cast<cIJQGraphic4Resource*>(d), kIIDJQGraphic4NativeVertexDeclaration},
               {GetVertexDeclarationCache(), kIIDJQGraphic4VertexDeclarationCache}};
  for (const auto& c : cases) EXPECT_FALSE(c.object->QueryInterface(c.iid, nullptr)) << std::hex << c.iid;
  d->Release();
  f->Release();
}

TEST_F(DeclarationTest, RefusedRequests) {
  cJQGraphic4VertexFormat* f = Build({{0, kVertexElementFloat3, kVertexUsagePos, 0}});
  cJQGraphic4VertexDeclaration* d = nullptr;
  a.ready = false;
  EXPECT_FALSE(GetVertexDeclarationCache()->GetDeclaration(&a, f, &d));
  EXPECT_EQ(d, nullptr);
  // Made ready again so that the next refusal is due to the stream count alone.
  a.ready = true;
  // The format manager accepts stream 16, but Direct3D 9 has only streams 0 to 15, so the limit
  // shows up first when a declaration is requested.
  cJQGraphic4VertexFormat* wide = Build({{16, kVertexElementFloat3, kVertexUsagePos, 0}});
  EXPECT_EQ(wide->GetStreamCount(), 17u);
  EXPECT_FALSE(GetVertexDeclarationCache()->GetDeclaration(&a, wide, &d));
  EXPECT_EQ(d, nullptr);
  wide->Release();
  f->Release();
}

TEST_F(DeclarationTest, FormatsForGeometry) {
  cJQGraphic4VertexFormat* src = Build({{0, kVertexElementFloat3, kVertexUsagePos, 0},
                                        {1, kVertexElementUByte4, kVertexUsageBlendIdx, 0},
                                        {2, kVertexElementFloat2, kVertexUsageTc, 0}});
  cJQGraphic4VertexFormat* out = nullptr;
  ASSERT_TRUE(BuildVertexFormatForGeometry(&out, &a, src));
  // What the device can do is read from the driver rather than assumed: without this property
  // blend indices turn into ARGB, and the integer property below caps the number of streams. The
  // test thus holds on different adapters.
  const bool ubyte4 = driver->GetBoolProperty(4);
  cJQGraphic4VertexElement e;
  out->FindElement(&e, kVertexUsageBlendIdx, 0);
  EXPECT_EQ(e.type, ubyte4 ? kVertexElementUByte4 : kVertexElementARGB);
  EXPECT_EQ(out->GetStreamCount(), std::min<uint32>(3, driver->GetIntProperty(10)));
  out->Release();
  cJQGraphic4VertexFormat* one = nullptr;
  // The last argument picks the source stream; its elements come out in stream 0 of the new
  // format. A stream the source lacks, such as 3 below, leaves the pointer null.
  BuildVertexFormatForStream(&one, src, 0, 2);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(Text(one), "id:" + std::to_string(one->GetId()) + "{0 tc0:2f}");
  cJQGraphic4VertexFormat* none = nullptr;
  BuildVertexFormatForStream(&none, src, 0, 3);
  EXPECT_EQ(none, nullptr);
  one->Release();
  src->Release();
}

// ---- Index-list optimiser ----

std::vector<uint16> Grid(uint32 cells, uint32 base) {
  std::vector<uint16> out;
  const uint32 w = cells + 1;
  for (uint32 y = 0; y < cells; ++y)
    for (uint32 x = 0; x < cells; ++x) {
      // Each cell gives two triangles with the same winding. With one cell and base 0 the row
      // width is 2, and the list is 0 1 2, 1 3 2.
      const uint32 v = base + y * w + x;
      for (uint32 i : {v, v + 1, v + w, v + 1, v + w + 1, v + w}) out.push_back(static_cast<uint16>(i));
    }
  return out;
}

std::multiset<std::vector<uint16>> Triangles(const std::vector<uint16>& list) {
  // A multiset ignores the order of triangles but keeps repeats. Each triangle is stored with its
  // vertices in order, so a flipped or even rotated triangle counts as a change.
  std::multiset<std::vector<uint16>> out;
  for (size_t i = 0; i + 2 < list.size(); i += 3) out.insert({list[i], list[i + 1], list[i + 2]});
  return out;
}

TEST(IndexOptimizer, LimitsLeaveTheListUnchanged) {
  // Three triangles are too few to be optimised; the random lists further down therefore start at
  // four.
  std::vector<uint16> three = {0, 1, 2, 2, 1, 3, 3, 1, 4};
  const auto before = three;
  EXPECT_FALSE(OptimizeIndexList(3, three.data()));
  EXPECT_EQ(three, before);
  std::vector<uint16> big(3 * 50001, 0);
  // Values stay below 3000, so the triangle count alone causes the refusal.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint16>(i % 3000);
  EXPECT_FALSE(OptimizeIndexList(50001, big.data()));
  // 50001 distinct index values are refused.
  std::vector<uint16> wide = Grid(4, 0);
  // The span from lowest to highest index is what counts: 0 to 50000 makes 50001 values, though
  // this list has only 96 entries.
  wide[5] = 50000;
  const auto wideBefore = wide;
  EXPECT_FALSE(OptimizeIndexList(static_cast<uint32>(wide.size() / 3), wide.data()));
  EXPECT_EQ(wide, wideBefore);
  std::vector<uint16> most(3 * 50000);
  // The largest accepted count. 7 and 40000 share no factor, so the indices run through every
  // value from 0 to 39999, which stays within the span limit.
  for (size_t i = 0; i < most.size(); ++i) most[i] = static_cast<uint16>((i * 7) % 40000);
  EXPECT_TRUE(OptimizeIndexList(50000, most.data()));
}

TEST(IndexOptimizer, ListStartingAt100KeepsItsTrianglesAndNumbering) {
  // 8 by 8 cells give 128 triangles over 9 by 9 vertices, numbered 100 to 180.
  std::vector<uint16> list = Grid(8, 100);
  const auto before = Triangles(list);
  std::vector<uint16> faces = list;
  ASSERT_TRUE(OptimizeIndexList(static_cast<uint32>(list.size() / 3), faces.data()));
  EXPECT_EQ(Triangles(faces), before);
  // One entry per vertex of the range. An entry left at -1 would show up in the sorted comparison
  // below.
  std::vector<sint32> remap(81, -1);
  uint32 tris = 0, verts = 0;
  std::vector<uint16> both = list;
  ASSERT_TRUE(OptimizeIndexListAndVertices(static_cast<uint32>(list.size() / 3), both.data(), remap.data(), &tris,
                                           &verts));
  EXPECT_EQ(tris, 128u);
  EXPECT_EQ(verts, 81u);
  // remap[new - 100] is the old vertex: mapping the new list back gives the old triangles.
  std::vector<uint16> back;
  for (uint16 i : both) {
    // The bounds are asserted before the lookup because an index outside 100 to 180 would read
    // past the remap table.
    ASSERT_GE(i, 100);
    ASSERT_LT(i, 181);
    back.push_back(static_cast<uint16>(remap[i - 100]));
  }
  EXPECT_EQ(Triangles(back), before);
  std::vector<sint32> sorted = remap;
  std::sort(sorted.begin(), sorted.end());
  std::vector<sint32> expect(81);
  std::iota(expect.begin(), expect.end(), 100);
  EXPECT_EQ(sorted, expect);
}

TEST(IndexOptimizer, RandomListsKeepTheirTrianglesWindingAndRange) {
  // Lists with repeated and degenerate triangles and with vertices of the range that no
  // triangle uses: the result holds the same triangles (each with its own vertex order), stays
  // inside the old index range, and a vertex remap is a permutation of that range that maps
  // the new list back onto the old triangles.
  uint32 seed = 4242;
  // A fixed seed and wrapping 32-bit arithmetic give the same lists on each run, so a failing run
  // number can be reproduced.
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (uint32 run = 0; run < 40; ++run) {
    // Every third run starts at vertex 0. The first 20 runs use 4 to 43 vertices, which makes
    // heavy sharing likely; later ones use up to 3003. The highest possible index is 1999 + 3002 =
    // 5001, well within 16 bits.
    const uint32 base = run % 3 == 0 ? 0 : next() % 2000, span = 4 + next() % (run < 20 ? 40 : 3000);
    const uint32 triangles = 4 + next() % 1500;
    std::vector<uint16> list;
    for (uint32 t = 0; t < triangles; ++t) {
      // The t > 0 test must come first: there is no earlier triangle to repeat, and the remainder
      // by t below would divide by zero.
      if (t > 0 && next() % 10 == 0) {  // a repeat of an earlier triangle
        const uint32 from = next() % t;
        for (uint32 k = 0; k < 3; ++k) list.push_back(list[from * 3 + k]);
        continue;
      }
      uint16 v[3];
      for (uint16& i : v) i = static_cast<uint16>(base + next() % span);
      if (next() % 15 == 0) v[1] = v[0];  // degenerate
      list.insert(list.end(), v, v + 3);
    }
    // The range is taken from the list itself, because random picks may miss the ends of base and
    // span.
    const auto [lo, hi] = std::minmax_element(list.begin(), list.end());
    const uint16 low = *lo, high = *hi;
    SCOPED_TRACE(testing::Message() << "run " << run << ": " << triangles << " triangles over " << low << ".." << high);
    const auto before = Triangles(list);
    std::vector<uint16> faces = list;
    ASSERT_TRUE(OptimizeIndexList(triangles, faces.data()));
    EXPECT_EQ(Triangles(faces), before);

    std::vector<uint16> both = list;
    const uint32 range = uint32(high) - low + 1;
    // One entry more than needed, filled with -7, to catch a write past the end of the range.
    std::vector<sint32> remap(range + 1, -7);
    uint32 tris = 0, verts = 0;
    ASSERT_TRUE(OptimizeIndexListAndVertices(triangles, both.data(), remap.data(), &tris, &verts));
    EXPECT_EQ(tris, triangles);
    EXPECT_EQ(verts, range);
    EXPECT_EQ(remap[range], -7);  // nothing past the range
    std::vector<sint32> sorted(remap.begin(), remap.begin() + range);
    std::sort(sorted.begin(), sorted.end());
    std::vector<sint32> expect(range);
    std::iota(expect.begin(), expect.end(), sint32(low));
    ASSERT_EQ(sorted, expect);
    std::vector<uint16> back;
    for (uint16 i : both) {
      ASSERT_GE(i, low);
      ASSERT_LE(i, high);
      back.push_back(static_cast<uint16>(remap[i - low]));
    }
    EXPECT_EQ(Triangles(back), before);
  }
}

// ---- Utility functions ----

TEST(GraphicsUtility, CubeDirectionsAndHsv) {
  float v[3];
  // A texel maps to 2 * position / size - 1 without a half-texel shift: 8 of 16 is 0, 12 is 0.5
  // and 4 is -0.5, so texel 0 lies exactly on the face edge. These values are exact in float,
  // hence the plain comparison.
  CubeMapTexelDirection(v, 4, 8, 8, 16);
  EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{0, 0, 1}));
  CubeMapTexelDirection(v, 0, 0, 16, 16);
  EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{1, 1, -1}));
  CubeMapTexelDirection(v, 3, 12, 4, 16);
  EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{0.5f, -1, -0.5f}));
  // Faces run from 0 to 5; a face past them gives the zero vector.
  CubeMapTexelDirection(v, 6, 1, 1, 16);
  EXPECT_EQ(std::vector<float>(v, v + 3), (std::vector<float>{0, 0, 0}));
  struct Case {
    float h, s, val, r, g, b;
  } cases[] = {{0, 1, 1, 1, 0, 0},    {120, 1, 1, 0, 1, 0}, {240, 1, 1, 0, 0, 1},   {330, 1, 1, 1, 0, 0.5f},
               {-30, 1, 1, 1, 0, 0.5f}, {60, 1, 1, 1, 1, 0}, {90, 0.5f, 1, 0.75f, 1, 0.5f}, {720, 0, 0.5f, 0.5f, 0.5f, 0.5f}};
  // Hue is in degrees and wraps both ways, so -30 equals 330. For hue 90, saturation 0.5, value 1,
  // the point is halfway through its 60-degree sector: red is 1 - 0.5 * 0.5 = 0.75, green is 1 and
  // blue is 1 - 0.5 = 0.5.
  for (const Case& c : cases) {
    float rgb[3];
    HueSaturationValueToRGB(rgb, c.h, c.s, c.val);
    EXPECT_NEAR(rgb[0], c.r, 1e-5) << c.h;
    EXPECT_NEAR(rgb[1], c.g, 1e-5) << c.h;
    EXPECT_NEAR(rgb[2], c.b, 1e-5) << c.h;
  }
}

TEST(GraphicsUtility, CopyVertexElementsStepsTheSourceByItsOwnSize) {
  cJQGraphic4VertexFormat* src = Build({{0, kVertexElementFloat3, kVertexUsagePos, 0},
                                        {0, kVertexElementFloat3, kVertexUsageNorm, 0},
                                        {0, kVertexElementFloat2, kVertexUsageTc, 0}});
  cJQGraphic4VertexFormat* dst = Build({{0, kVertexElementFloat2, kVertexUsageTc, 0},
                                        {0, kVertexElementFloat3, kVertexUsagePos, 0}});
  std::vector<float> in(8 * 4);
  std::iota(in.begin(), in.end(), 0.0f);
  // Room for five destination vertices of five floats. Only vertices 1 to 3 are to be written, so
  // -1 must survive in vertices 0 and 4.
  std::vector<float> out(5 * 5, -1.0f);
  // The result is the number of bytes written: three vertices of 20 bytes each. The source
  // advances by 32 bytes per vertex and the destination by 20.
  EXPECT_EQ(CopyVertexElements(in.data(), 1, src, 0, out.data(), 1, dst, 0, 3), 3u * 20);
  // Destination vertex 1 (pos, tc) = source vertex 1: pos 8-10, tc 14-15.
  EXPECT_EQ(std::vector<float>(out.begin() + 5, out.begin() + 10), (std::vector<float>{8, 9, 10, 14, 15}));
  EXPECT_EQ(std::vector<float>(out.begin() + 15, out.begin() + 20), (std::vector<float>{24, 25, 26, 30, 31}));
  EXPECT_EQ(out[0], -1.0f);
  EXPECT_EQ(out[20], -1.0f);
  // A destination element the source lacks is refused.
  cJQGraphic4VertexFormat* col = Build({{0, kVertexElementARGB, kVertexUsageCol, 0}});
  EXPECT_EQ(CopyVertexElements(in.data(), 0, src, 0, out.data(), 0, col, 0, 1), 0u);
  EXPECT_EQ(out[0], -1.0f);
  for (auto* f : {src, dst, col}) f->Release();
}

TEST(GraphicsUtility, CopyVertexElementsMatchesAnElementByElementCopy) {
  // Random source layouts and destinations holding a shuffled subset of their elements (in
  // another stream, wide enough for the copy table to leave its fixed-size buffer): every
  // destination element holds the bytes of the source element of the same usage and index of
  // the same vertex, and nothing outside the copied vertices is written.
  uint32 seed = 31337;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  const uint32 usages[] = {kVertexUsagePos, kVertexUsageNorm, kVertexUsageCol, kVertexUsageTc, kVertexUsageTangent};
  for (uint32 run = 0; run < 60; ++run) {
    std::vector<Elem> all;
    const uint32 count = 1 + next() % (run < 30 ? 6 : 40);
    for (uint32 i = 0; i < count; ++i) {
      const uint32 usage = usages[next() % 5];
      const uint32 type = usage == kVertexUsageCol ? uint32(kVertexElementARGB) : next() % 4;
      all.push_back({0, type, usage, i});  // distinct usage indices: one match per element
    }
    std::vector<Elem> subset;
    for (const Elem& e : all)
      if (next() % 3) subset.push_back({1, e.type, e.usage, e.index});
    // Keeps at least one element, so the destination stream is never empty.
    if (subset.empty()) subset.push_back({1, all[0].type, all[0].usage, all[0].index});
    // A Fisher-Yates shuffle; the manager sorts elements itself, so the insertion order must not
    // affect the copy.
    for (size_t i = subset.size(); i > 1; --i) std::swap(subset[i - 1], subset[next() % i]);
    cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
    const auto build = [m](const std::vector<Elem>& elems) {
      m->Begin();
      for (const Elem& e : elems) m->AddElement(e.stream, e.type, e.usage, e.index);
      cJQGraphic4VertexFormat* f = nullptr;
      m->End(&f);
      return f;
    };
    cJQGraphic4VertexFormat* src = build(all);
    cJQGraphic4VertexFormat* dst = build(subset);
    ASSERT_NE(src, nullptr);
    ASSERT_NE(dst, nullptr);
    const uint32 ss = src->GetStreamSize(0), ds = dst->GetStreamSize(1);
    const uint32 vertices = 1 + next() % 5, sourceStart = next() % 3, destinationStart = next() % 3;
    std::vector<uint8> in(size_t(ss) * (sourceStart + vertices));
    // Takes the top byte, since the low bits of such a generator repeat after short periods.
    for (uint8& b : in) b = uint8(next() >> 24);
    // One spare vertex at the end and the 0xEE fill make stray writes visible on either side of
    // the copied vertices, because the expected buffer starts as a copy of this one.
    std::vector<uint8> out(size_t(ds) * (destinationStart + vertices + 1), 0xEE), want(out);
    for (uint32 v = 0; v < vertices; ++v)
      for (uint32 i = 0; i < dst->GetElementCount(1); ++i) {
        cJQGraphic4VertexElement d, e;
        dst->GetElement(&d, 1, i);
        src->FindElementInStream(&e, 0, d.usage, d.usageIndex);
        ASSERT_NE(e.type, uint32(kVertexElementNone));
        // The expected bytes are placed one element at a time. The position reported by the lookup
        // is the element's place within its stream, which is what the offset query takes.
        std::memcpy(&want[size_t(destinationStart + v) * ds + dst->GetElementOffset(1, i)],
                    &in[size_t(sourceStart + v) * ss + src->GetElementOffset(0, e.position)],
                    GetVertexElementTypeSize(d.type));
      }
    EXPECT_EQ(CopyVertexElements(in.data(), sourceStart, src, 0, out.data(), destinationStart, dst, 1, vertices),
              vertices * ds);
    EXPECT_EQ(out, want) << "run " << run;
    src->Release();
    dst->Release();
  }
}

// A Draw2D holder counting image references.
class HolderFake final : public cJQSystemService, public cIJQGraphic4Draw2DHolder, public cIJQGraphic4Draw2DImages {
 public:
  HolderFake() : cJQSystemService(kJQGraphic4Draw2DHolderService, 1500000) {}
  JQ_SERVICE_REFCOUNT()
  bool QueryInterface(uint32 iid, void** out) override {
    // Only the holder id is answered here; other ids go to the service base. The pointer handed
    // out carries its own reference.
    if (iid != kIIDJQGraphic4Draw2DHolder) return cJQSystemService::QueryInterface(iid, out);
    *out = static_cast<cIJQGraphic4Draw2DHolder*>(this);
    AddRef();
    return true;
  }
  cIJQGraphic4Draw2DImages* GetDraw2D() override { return this; }
  // Indexing creates a missing entry at zero, so an entry in the map also shows that a handle was
  // touched at all.
  void AddImageRef(sint32 h) override { ++counts[h]; }
  void ReleaseImageRef(sint32 h) override { --counts[h]; }
  std::map<sint32, int> counts;
};

TEST(GraphicsUtility, HandleReferences) {
  {
    // Without a holder references are not counted, and nothing fails.
    cJQGraphic4HandleRef r(3);
    EXPECT_FALSE(r.IsEmpty());
  }
  auto* holder = new HolderFake();
  holder->AddRef();
  cJQFrameWork framework;
  ASSERT_TRUE(framework.RegisterService(holder));
  JQSetFrameWork(&framework);
  {
    // The handles live in an inner scope so that their destructors run while the holder is still
    // installed; the count read after it must then be back to 0.
    cJQGraphic4HandleRef a(5), b(7), empty;
    EXPECT_EQ(holder->counts[5], 1);
    a = a;  // self-assignment keeps the entry
    EXPECT_EQ(holder->counts[5], 1);
    // The assignment drops the old image and takes the new one: 7 falls to 0 and 5 rises to 2.
    b = a;
    EXPECT_EQ(holder->counts[5], 2);
    EXPECT_EQ(holder->counts[7], 0);
    b = empty;
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(holder->counts[5], 1);
    empty.Release();
    // An empty handle must not reach the holder at all. A call with -1 would have left an entry
    // even if its count came back to 0.
    EXPECT_TRUE(holder->counts.count(-1) == 0);
  }
  EXPECT_EQ(holder->counts[5], 0);
  // The global pointer is cleared first, because the framework is a local object and would
  // otherwise be left dangling for later tests.
  JQSetFrameWork(nullptr);
  framework.UnregisterService(holder);
  holder->Release();
}

}  // namespace
