// The geometry data container: its operations, RemoveElements renumbering,
// Clone, the byte-exact stored form, streams of every version and the
// reader's checks on damaged records.
#include <gtest/gtest.h>

#include <cstring>

#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"

namespace {

// Hand-built little-endian stream bytes.
struct Bytes {
  std::string s;
  // Emits the low byte first by shifting, so the result doesn't depend on the host's byte order:
  // 0x10003 becomes 03 00 01 00.
  Bytes& U32(uint32 v) {
    for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xFF));
    return *this;
  }
  Bytes& U16(uint16 v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
    return *this;
  }
  Bytes& F32(float f) {
    // Goes through the float's bit pattern, so the expected bytes match exactly rather than within
    // a rounding tolerance.
    uint32 v;
    std::memcpy(&v, &f, 4);
    return U32(v);
  }
  Bytes& Str(const std::string& t) {
    s.push_back(char(t.size()));  // short texts: one length byte
    s += t;
    return *this;
  }
  // A u16 list: stored 16-bit from version 3, else 32-bit.
  Bytes& List(std::initializer_list<uint16> v, bool wide) {
    // The count is 32-bit in both forms; `wide` changes the size of the entries alone. An empty
    // list is therefore four zero bytes in either form.
    U32(uint32(v.size()));
    for (uint16 x : v) wide ? U32(x) : U16(x);
    return *this;
  }
  Bytes& Header(uint32 version, const std::string& name = "") {
    // Two nested headers: the container's own, which carries the version under test, then a base
    // one with fixed numbers and the resource name. With an empty name this comes to 52 bytes,
    // where the payload starts.
    Str("cGeometryDataContainer").U32(0xAC4F8687).U32(version);
    return Str("cSGResource").U32(0).U32(2).Str(name);
  }
};

// The helpers are static and keep no state, so each test builds its own containers; the suite-wide
// setup is the one thing shared.
class GeometryContainer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Runs once before the first test of the suite, not before each test.
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
  static cJQRefPtr<cGeometryDataContainer> Make() {
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    return c;
  }
  static std::string Written(cGeometryDataContainer& c) {
    cSGMemoryWriter out;
    // A non-fatal check, because a gtest ASSERT can't be used in a function that returns a value.
    // After a failed write the caller still gets whatever bytes were produced.
    EXPECT_TRUE(c.Write(out));
    return out.mBytes;
  }
  static bool ReadInto(cGeometryDataContainer& c, const std::string& bytes) {
    // The result is handed back unchecked, since the damaged-record test needs a false here as
    // much as the others need a true.
    cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
    return c.Read(in);
  }
  // One triangle: three positions, a colour element, one linkage, one group.
  static void FillTriangle(cGeometryDataContainer& c) {
    const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32 col[3] = {0xFF0000FF, 0xFF00FF00, 0xFFFF0000};
    const uint16 tri[3] = {0, 1, 2};
    const uint16 bones[2] = {4, 7};
    // The returned index is kept for the linkage below. The data call takes the item count and the
    // byte size separately, and the two agree: 3 positions x 12 bytes = 36.
    uint32 p = c.AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
    c.SetElementData(p, 3, pos, sizeof pos, nullptr, 0);
    uint32 k = c.AddElement(kUsageColor, 0, kGeomUint32, kGeomClassMaterial);
    c.SetElementData(k, 3, col, sizeof col, nullptr, 0);
    uint32 l = c.AddLinkage();
    // The order of these calls is the order of the stored list: position then colour gives {0, 1}.
    c.AddLinkageElement(l, p);
    c.AddLinkageElement(l, k);
    // The group's vertex indices have to stay below this count for the written bytes to be
    // readable again; 0, 1 and 2 fit in 3.
    c.SetLinkageVertexCount(l, 3);
    // The flags of -1 appear in the stored form as 0xFFFFFFFF.
    uint32 g = c.AddGroup(kGeomTriangleList, "mat", l, -1);
    c.SetGroupVertexIndicesAndBones(g, tri, 3, bones, 2);
    // Built as translation then rotation, but stored the other way round: 0, 0, 0, 1 and then 1,
    // 2, 3.
    c.AddTransform(cRigidTransform(cVector3{1, 2, 3}, cQuaternion{0, 0, 0, 1}));
    c.AddStringPair("grp", "chan");
  }
};

TEST_F(GeometryContainer, EmptyContainerWritesHeaderAndZeroCounts) {
  auto c = Make();
  Bytes want;
  // Seven zeros: elements, linkages, groups, transforms, string pairs, the bounding mesh and bone
  // meshes. A missing bounding mesh takes a single zero, with no index count after it.
  want.Header(4).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
  EXPECT_EQ(Written(*c), want.s);
  EXPECT_STREQ(c->GetNameSuffix(), "_gmdc");
  EXPECT_STREQ(c->GetTypeCode(), "5gd");
}

TEST_F(GeometryContainer, SmallContainerWritesByteExactAndReadsBack) {
  auto c = Make();
  FillTriangle(*c);
  cJQRefPtr<cGeometryMesh> mesh(new cGeometryMesh());
  mesh->mVertices = {cVector3{0, 0, 0}, cVector3{1, 0, 0}, cVector3{0, 0, 1}};
  mesh->mIndices = {0, 2, 1};
  c->SetBoundingMesh(mesh);
  // Skips slot 0 on purpose, so the list has two entries with the first one empty. The same mesh
  // object also serves as the bounding mesh and is written out in full both times.
  c->SetBoneMesh(1, mesh);

  Bytes want;
  want.Header(4).U32(2);
  // Element record: item count, usage, usage index, data type, class, byte count. The data
  // follows, then the element's own index list, empty here.
  want.U32(3).U32(kUsagePosition).U32(0).U32(kGeomFloat3).U32(0).U32(36);
  for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) want.F32(f);
  want.List({}, false);
  want.U32(3).U32(kUsageColor).U32(0).U32(kGeomUint32).U32(2).U32(12);
  want.U32(0xFF0000FF).U32(0xFF00FF00).U32(0xFFFF0000).List({}, false);
  // The linkage holds its element list, the vertex count 3, a 2 that matches the two listed
  // elements, and three class lists, all empty.
  want.U32(1).List({0, 1}, false).U32(3).U32(2).List({}, false).List({}, false).List({}, false);
  // The group stores its type, linkage, name and vertex indices, then flags, a bone count of 2 and
  // the bones as 16-bit values.
  want.U32(1).U32(2).U32(0).Str("mat").List({0, 1, 2}, false).U32(0xFFFFFFFF).U32(2).U16(4).U16(7);
  want.U32(1).F32(0).F32(0).F32(0).F32(1).F32(1).F32(2).F32(3);
  want.U32(1).Str("grp").Str("chan");
  // Captures `want` by reference, so each call appends the mesh at the point reached so far.
  auto meshBytes = [&] {
    want.U32(3).U32(3);
    for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f}) want.F32(f);
    want.U16(0).U16(2).U16(1);
  };
  meshBytes();
  // Two bone slots, the first empty and so just a zero count; the mesh for slot 1 follows.
  want.U32(2).U32(0);
  meshBytes();
  const std::string bytes = Written(*c);
  ASSERT_EQ(bytes, want.s);

  auto back = Make();
  ASSERT_TRUE(ReadInto(*back, bytes));
  // Rewriting covers the whole container at once; the checks below confirm that the getters also
  // find the right values.
  EXPECT_EQ(Written(*back), bytes);
  ASSERT_EQ(back->GetGroupCount(), 1u);
  EXPECT_EQ(back->GetGroupInfo(0).msName, "mat");
  EXPECT_EQ(back->GetGroupInfo(0).mnFlags, -1);
  EXPECT_EQ(back->GetGroupBoneRange(0)[1], 7);
  EXPECT_EQ(back->GetBoneMesh(0), nullptr);
  ASSERT_NE(back->GetBoneMesh(1), nullptr);
  EXPECT_EQ(back->GetBoundingMesh()->mIndices, mesh->mIndices);
  EXPECT_FLOAT_EQ(back->GetTransform(0).mvTranslation.z, 3.0f);
  EXPECT_STREQ(back->GetStringPairSecond(0), "chan");
  EXPECT_EQ(back->GetElementUint32Range(1)[2], 0xFFFF0000u);
  EXPECT_FLOAT_EQ(back->GetElementFloat3Range(0)[2].v[1], 1.0f);
}

// Versions 1 to 4 of one container: lists are 32-bit through version 2,
// groups have bone fields from version 2, mesh indices are 16-bit from 4.
TEST_F(GeometryContainer, ReadsEveryVersion) {
  for (uint32 version = 1; version <= 4; ++version) {
    SCOPED_TRACE(version);
    const bool wide = version <= 2;
    Bytes b;
    b.Header(version, "old_gmdc").U32(1);
    // Three items but only 24 bytes, which is two float3 values: one for each entry of the index
    // list {0, 2} that follows. With such a list the byte count follows the list, not the item
    // count, and the read must succeed.
    b.U32(3).U32(kUsagePosDelta).U32(5).U32(kGeomFloat3).U32(3).U32(24);
    for (int i = 0; i < 6; ++i) b.F32(float(i));
    b.List({0, 2}, wide);
    b.U32(1).List({0}, wide).U32(3).U32(1).List({}, wide).List({}, wide).List({}, wide);
    b.U32(1).U32(2).U32(0).Str("m").List({2, 1, 0}, wide).U32(5);
    if (version > 1) {
      b.U32(1);
      wide ? b.U32(0x10003) : b.U16(3);  // a 32-bit value keeps its low 16 bits
    }
    b.U32(0).U32(0);
    b.U32(3).U32(3);
    for (int i = 0; i < 9; ++i) b.F32(float(i));
    // Version 3 is the mixed case: its lists are already 16-bit while its mesh indices are still
    // 32-bit.
    for (uint32 i : {0u, 1u, 2u}) version <= 3 ? b.U32(i) : b.U16(uint16(i));
    b.U32(0);
    auto c = Make();
    ASSERT_TRUE(ReadInto(*c, b.s));
    EXPECT_STREQ(c->GetResourceName(), "old_gmdc");
    EXPECT_EQ(c->GetElementIndexRange(0)[1], 2);
    EXPECT_EQ(c->GetElementInfo(0).mnUsageIndex, 5u);
    EXPECT_EQ(c->GetGroupVertexIndexRange(0)[0], 2);
    EXPECT_EQ(c->GetGroupInfo(0).mnBoneCount, version > 1 ? 1u : 0u);
    // Version 1 has no bone fields, so its bone range has no first entry to look at.
    if (version > 1) {
      EXPECT_EQ(c->GetGroupBoneRange(0)[0], 3);
    }
    ASSERT_NE(c->GetBoundingMesh(), nullptr);
    EXPECT_EQ(c->GetBoundingMesh()->mIndices, (std::vector<uint16>{0, 1, 2}));
    // Written again at version 4 and read back the same.
    const std::string again = Written(*c);
    auto back = Make();
    ASSERT_TRUE(ReadInto(*back, again));
    EXPECT_EQ(Written(*back), again);
  }
}

TEST_F(GeometryContainer, RemoveElementsRenumbersAndRewritesLinkages) {
  auto c = Make();
  // The indices handed out are pos 0, d0 1, nrm 2, d1 3 and other 4.
  const uint32 pos = c->AddElement(kUsagePosition, 0, kGeomFloat3, 0);
  const uint32 d0 = c->AddElement(kUsagePosDelta, 0, kGeomFloat3, 3);
  const uint32 nrm = c->AddElement(kUsageNormal, 0, kGeomFloat3, 1);
  const uint32 d1 = c->AddElement(kUsagePosDelta, 1, kGeomFloat3, 3);
  const uint32 other = c->AddElement(kUsagePosDelta, 0, kGeomFloat4, 3);  // another data type: kept
  const uint32 l = c->AddLinkage();
  // Deliberately out of order, so the stored list is {3, 0, 1, 2, 4}.
  for (uint32 e : {d1, pos, d0, nrm, other}) c->AddLinkageElement(l, e);
  const uint16 surf[2] = {1, 0};
  // The vertex count goes first, because setting it empties the class arrays.
  c->SetLinkageVertexCount(l, 2);
  c->SetLinkageClassIndices(l, 1, surf, 2);

  // Usage, data type and class must all match, while the usage index is not considered: d0 and d1
  // both go. The survivors 0, 2 and 4 become 0, 1 and 2, and the linkage drops 3 and 1 but keeps
  // its order, giving {0, 1, 2}.
  c->RemoveElements(kUsagePosDelta, kGeomFloat3, 3);
  ASSERT_EQ(c->GetElementCount(), 3u);
  const uint32 want[3][2] = {{0, kUsagePosition}, {1, kUsageNormal}, {2, kUsagePosDelta}};
  for (const auto& w : want) {
    EXPECT_EQ(c->GetElementInfo(w[0]).mnIndex, w[0]);
    EXPECT_EQ(c->GetElementInfo(w[0]).mnUsage, w[1]);
  }
  const auto range = c->GetLinkageElementRange(l);
  ASSERT_EQ(range.Count(), 3u);
  EXPECT_EQ(range[0], 0);
  EXPECT_EQ(range[1], 1);
  EXPECT_EQ(range[2], 2);
  EXPECT_EQ(c->GetLinkageInfo(l).mnEltCount, 3u);
  EXPECT_EQ(c->GetLinkageClassIndexRange(l, 1)[0], 1) << "class arrays untouched";

  c->RemoveElements(0x1234, kGeomFloat3, 3);  // nothing matches: nothing changes
  EXPECT_EQ(c->GetElementCount(), 3u);
}

TEST_F(GeometryContainer, RangesAndClassIndices) {
  auto c = Make();
  const uint32 l = c->AddLinkage();
  c->SetLinkageVertexCount(l, 4);
  const uint16 surf[4] = {3, 3, 2, 0};
  c->SetLinkageClassIndices(l, 0, surf, 4);
  c->SetLinkageClassIndices(l, 7, surf, 4);  // no such class: ignored
  struct Case {
    uint32 cls;
    bool has;
    uint16 second;
  } cases[] = {{0, true, 3}, {1, false, 1}, {2, false, 1}, {3, true, 1}, {4, false, 1}};
  // Class 0 returns the stored surf[1] = 3. The others have no stored array, yet still give a
  // range of four with 1 at position 1, as a list where each entry equals its position would.
  // Class 3 reports true without anything having been set.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cls);
    EXPECT_EQ(c->HasLinkageClassIndices(l, k.cls), k.has);
    const auto r = c->GetLinkageClassIndexRange(l, k.cls);
    EXPECT_EQ(r.Count(), 4u);
    EXPECT_EQ(r[1], k.second);
  }
  c->ClearLinkageClassIndices(l, 0);
  EXPECT_FALSE(c->HasLinkageClassIndices(l, 0));
  c->SetLinkageClassIndices(l, 2, surf, 4);
  c->SetLinkageVertexCount(l, 0);
  EXPECT_FALSE(c->HasLinkageClassIndices(l, 2)) << "a new vertex count empties the class arrays";
  // Class 3 was true with four vertices and turns false at zero, so its answer depends on the
  // vertex count.
  EXPECT_FALSE(c->HasLinkageClassIndices(l, 3));

  const uint32 e = c->AddElement(kUsageTexCoord, 1, kGeomFloat2, 2);
  // An element without data and an element index out of range both give an empty range, and a
  // missing bone mesh gives null.
  EXPECT_TRUE(c->GetElementFloat2Range(e).Empty());
  EXPECT_TRUE(c->GetElementIndexRange(99).Empty());
  EXPECT_EQ(c->GetBoneMesh(3), nullptr);
  cJQRefPtr<cGeometryMesh> mesh(new cGeometryMesh());
  c->SetBoneMesh(5, mesh);
  // Setting slot 5 grows the list to six, with null in slots 0 to 4.
  EXPECT_EQ(c->GetBoneMeshCount(), 6u);
  for (uint32 i = 0; i < 5; ++i) EXPECT_EQ(c->GetBoneMesh(i), nullptr);
  EXPECT_EQ(c->GetBoneMesh(5), mesh.get());
  EXPECT_STREQ(GeomUsageName(kUsageTargetIndices), "targetidx");
  EXPECT_STREQ(GeomUsageName(kUsageBoneWeight), "UNKNOWN");
}

TEST_F(GeometryContainer, CloneCopiesArraysSharesBoneMeshesAndCopiesBoundingMesh) {
  auto c = Make();
  FillTriangle(*c);
  cJQRefPtr<cGeometryMesh> bone(new cGeometryMesh()), bounds(new cGeometryMesh());
  bounds->mVertices = {cVector3{1, 1, 1}};
  c->SetBoneMesh(0, bone);
  c->SetBoundingMesh(bounds);
  cJQRefPtr<cGeometryDataContainer> copy;
  copy.Attach(c->Clone());
  // Equal bytes show equal contents but not who owns them; the pointer comparisons below tell the
  // shared bone mesh from the copied bounding mesh.
  EXPECT_EQ(Written(*copy), Written(*c));
  EXPECT_EQ(copy->GetBoneMesh(0), bone.get());
  ASSERT_NE(copy->GetBoundingMesh(), nullptr);
  EXPECT_NE(copy->GetBoundingMesh(), bounds.get());
  // Emptying the source must not reach the copy, which shows that the group arrays are separate.
  c->ClearGroups();
  EXPECT_EQ(copy->GetGroupCount(), 1u);

  // Linkage copy and group append between containers.
  auto other = Make();
  // Two linkages, so the target index 1 differs from the source index 0.
  other->AddLinkage();
  other->AddLinkage();
  copy->CopyLinkageTo(0, *other, 1);
  // The copied linkage takes the index of its destination, not the 0 it had in the source.
  EXPECT_EQ(other->GetLinkageInfo(1).mnIndex, 1u);
  EXPECT_EQ(other->GetLinkageInfo(1).mnVertexCount, 3u);
  copy->AppendGroupTo(0, *other, 1);
  // The appended group refers to the linkage passed in the call, replacing its original 0.
  EXPECT_EQ(other->GetGroupInfo(0).mnLinkage, 1u);
  EXPECT_EQ(other->GetGroupInfo(0).msName, "mat");
}

// Damaged records fail and leave the container as it was.
TEST_F(GeometryContainer, DamagedRecordsFailAndKeepContents) {
  auto good = Make();
  FillTriangle(*good);
  cJQRefPtr<cGeometryMesh> mesh(new cGeometryMesh());
  mesh->mVertices = {cVector3{}, cVector3{}, cVector3{}};
  mesh->mIndices = {0, 1, 2};
  good->SetBoundingMesh(mesh);
  const std::string valid = Written(*good);
  const size_t headerSize = Bytes().Header(4).s.size();
  // Offsets into `valid` (after the header): the element count, the first
  // byteCount, the linkage's first element, the group's linkage and first
  // vertex index, the bounding mesh's index count and its first index.
  const size_t elementCount = headerSize;
  // Skips the element count and five 32-bit fields. The offsets are added up by hand from the
  // stored layout, so a change to FillTriangle or the format means redoing them.
  const size_t byteCount = elementCount + 4 + 20;
  const size_t secondElement = byteCount + 4 + 36 + 4;
  const size_t linkageCount = secondElement + 24 + 12 + 4;
  const size_t firstElementRef = linkageCount + 8;
  const size_t groupCount = firstElementRef + 4 + 8 + 12;
  const size_t groupLinkage = groupCount + 8;
  const size_t firstVertex = groupLinkage + 4 + 4 + 4;
  // Steps over three indices, flags, bone count, two bones, transform count, one 28-byte
  // transform, pair count, then "grp" and "chan" with their length bytes.
  const size_t meshStart = firstVertex + 6 + 4 + 4 + 4 + 4 + 28 + 4 + 1 + 3 + 1 + 4;
  // Guards the offset sums: a mistake in them would most likely miss the mesh's two counts of 3,
  // and the patches would then damage the wrong fields.
  ASSERT_EQ(std::string(valid, meshStart, 8), Bytes().U32(3).U32(3).s);

  // Works on a fresh copy of `valid`, so each case has a single damaged field.
  auto patch32 = [&](size_t at, uint32 v) {
    std::string s = valid;
    std::memcpy(&s[at], &v, 4);
    return s;
  };
  auto patch16 = [&](size_t at, uint16 v) {
    std::string s = valid;
    std::memcpy(&s[at], &v, 2);
    return s;
  };
  // Several values sit just past a limit: element 2 of two, linkage 1 of one, vertex 3 of three,
  // and 65537 vertices where 16-bit indices reach 65536. An item count of 4 needs 48 bytes against
  // the stored 36.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"truncated", valid.substr(0, valid.size() - 3)},
      {"element count 2^31", patch32(elementCount, 0x80000000u)},
      {"byteCount too large", patch32(byteCount, 0x7FFFFFFFu)},
      {"byteCount not itemCount x size", patch32(elementCount + 4, 4)},
      {"unknown data type", patch32(elementCount + 4 + 12, 9)},
      {"linkage count 2^31", patch32(linkageCount, 0x80000000u)},
      {"element index past the elements", patch16(firstElementRef, 2)},
      {"linkage vertex count past 16-bit vertex indices", patch32(firstElementRef + 4, 4143972099u)},
      {"linkage vertex count 65537", patch32(firstElementRef + 4, 65537)},
      {"group count 2^31", patch32(groupCount, 0x80000000u)},
      {"linkage index past the linkages", patch32(groupLinkage, 1)},
      {"vertex index past the vertex count", patch16(firstVertex, 3)},
      {"mesh index count not a multiple of three", patch32(meshStart + 4, 4)},
      {"mesh index past its vertices", patch16(meshStart + 8 + 36, 3)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto c = Make();
    // Filled before the read, and without the bounding mesh that `valid` has, so that contents
    // taken over from a failed read would show up in the comparison.
    FillTriangle(*c);
    const std::string before = Written(*c);
    EXPECT_FALSE(ReadInto(*c, k.bytes));
    EXPECT_EQ(Written(*c), before);
  }
  auto c = Make();
  // The control case: the unpatched bytes must load, so the failures above come from the patches.
  EXPECT_TRUE(ReadInto(*c, valid));
  EXPECT_EQ(Written(*c), valid);
}

TEST_F(GeometryContainer, ResourceRecordRoundTrip) {
  auto c = Make();
  FillTriangle(*c);
  cSGMemoryWriter out;
  // Goes through the resource record functions instead of the container's own Write and Read; the
  // contents are then compared in the container's stored form.
  ASSERT_TRUE(SGWriteResourceRecord(c, out));
  auto back = Make();
  cSGMemoryReader in(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  ASSERT_TRUE(SGReadResourceRecord(back, in));
  EXPECT_EQ(Written(*back), Written(*c));
}

TEST_F(GeometryContainer, DirectorCreatesTheContainerByClassId) {
  void* p = nullptr;
  ASSERT_TRUE(SGGetGeometryCOMDirector()->CreateObject(kClsidGeometryDataContainer, kIIDGeometryDataContainer, &p));
  ASSERT_NE(p, nullptr);
  cJQRefPtr<cGeometryDataContainer> c;
  // A cast from void* adjusts nothing, so the director must have stored exactly a pointer to this
  // class.
  c.Attach(static_cast<cGeometryDataContainer*>(p));
  // The same version number that the written headers carry.
  EXPECT_EQ(c->GetClassDescriptor().mnVersion, 4u);
}

}  // namespace
