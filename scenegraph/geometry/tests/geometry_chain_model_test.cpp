// Seeded model checks of the geometry data container and the geometry
// node's builder chain. A plain model of the container's arrays is kept
// beside the real one; an independent writer turns the model into the
// stored bytes, which the real Write must match and the real Read must take
// back (and refuse, leaving the container as it was, at every truncation).
// The node is driven through seeded sequences of chain edits, flag changes,
// builder posts and container requests, and compared with a model of what
// each step runs and hands out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "framework/core/JQConnectionRegistry.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/geometry/BoundingVolumeBuilder.h"
#include "scenegraph/geometry/CompactorBuilder.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/materials/NameTable.h"

namespace {

// ---------------------------------------------------------------- model

struct MElement {
  // Zero counts and empty arrays are also what AddElement is expected to leave behind, so the edit
  // test can push a default element and set just its four descriptor words.
  uint32 itemCount = 0, usage = 0, usageIndex = 0, dataType = 0, cls = 0;
  std::vector<uint8> data;
  // Empty for a dense element, whose data has one entry per item. Otherwise the element is sparse,
  // and in seeded containers data has one entry per listed index instead, in list order.
  std::vector<uint16> elemIndices;
};
struct MLinkage {
  // The stored form carries eltCount as its own word besides the length of elts, so each edit of
  // the list here has to update both.
  uint32 vertexCount = 0, eltCount = 0;
  std::vector<uint16> elts;
  // One list for each of classes 0 to 2, holding an item number per linkage vertex. An empty list
  // means vertex v uses item v. Class 3 has no list to store and works by that identity rule.
  std::vector<uint16> classIdx[3];
};
struct MGroup {
  uint32 prim = 0, linkage = 0;
  sint32 flags = 0;
  std::string name;
  std::vector<uint16> vidx, bones;
};
struct MMesh {
  std::vector<float> verts;  // x, y, z per vertex
  std::vector<uint16> idx;
};
struct MContainer {
  std::string name;
  std::vector<MElement> elements;
  std::vector<MLinkage> linkages;
  std::vector<MGroup> groups;
  std::vector<std::array<float, 7>> transforms;  // rotation x y z w, translation x y z
  std::vector<std::pair<std::string, std::string>> pairs;
  bool hasBounding = false;
  MMesh bounding;
  std::vector<std::pair<bool, MMesh>> boneMeshes;  // false: null entry
};

// Bytes per entry: types 0 to 3 are one to four floats, and type 4 is a single 32-bit word. Three
// entries of type 2 take 3 * 12 = 36 bytes.
uint32 TypeSize(uint32 t) { return t == 0 ? 4 : t == 1 ? 8 : t == 2 ? 12 : t == 3 ? 16 : 4; }

// ---------------------------------------------------------------- writer

// Little-endian bytes of the stored form, written from the format table.
struct Out {
  std::string s;
  void U8(uint8 v) { s.push_back(char(v)); }
  void U16(uint16 v) {
    U8(uint8(v));
    U8(uint8(v >> 8));
  }
  void U32(uint32 v) {
    for (int i = 0; i < 4; ++i) U8(uint8(v >> (8 * i)));
  }
  // The bits are copied rather than converted, so the stored word is exactly the float's pattern.
  void F32(float f) {
    uint32 v;
    std::memcpy(&v, &f, 4);
    U32(v);
  }
  // The length goes first in groups of seven bits, lowest group first, with the top bit set on
  // each byte that has another after it. Length 200 is written as C8 01. The do-while makes an
  // empty string still write its single zero byte.
  void Str(const std::string& t) {
    uint32 n = uint32(t.size());
    do {
      uint8 b = n & 0x7F;
      n >>= 7;
      U8(n ? uint8(b | 0x80) : b);
    } while (n);
    s += t;
  }
  // A 16-bit value as stored at `version`: 32-bit through version 2, with
  // `high` in the upper half (dropped on reading).
  void Value(uint16 v, bool wide, uint16 high) { wide ? U32(uint32(high) << 16 | v) : U16(v); }
  // The count is a 32-bit word at each version; just the values change width. One noise number is
  // drawn per value even when narrow, where it has no effect on the bytes.
  void List(const std::vector<uint16>& v, bool wide, std::mt19937& junk) {
    U32(uint32(v.size()));
    for (uint16 x : v) Value(x, wide, uint16(junk()));
  }
};

void WriteMeshRef(Out& o, const MMesh* m, bool wideIdx, std::mt19937& junk) {
  // A missing mesh and one without vertices are stored alike, as a lone zero. No index count
  // follows it, so a reader must stop there too.
  if (!m || m->verts.empty()) {
    o.U32(0);
    return;
  }
  // Both counts come before either array, and the vertex count is in whole vertices, a third of
  // the floats held.
  o.U32(uint32(m->verts.size() / 3));
  o.U32(uint32(m->idx.size()));
  for (float f : m->verts) o.F32(f);
  for (uint16 i : m->idx) o.Value(i, wideIdx, uint16(junk()));
}

// The model's record at `version`; upper halves of 32-bit values are filled
// with noise from `junkSeed`.
std::string RefBytes(const MContainer& m, uint32 version, uint32 junkSeed = 1) {
  // The noise depends on the seed alone, so two calls with the same arguments give the same bytes.
  // Records of version 4 have no wide values and don't depend on the seed at all.
  std::mt19937 junk(junkSeed);
  const bool wide = version <= 2;
  Out o;
  o.Str("cGeometryDataContainer");
  o.U32(0xAC4F8687);
  o.U32(version);
  o.Str("cSGResource");
  o.U32(0);
  o.U32(2);
  o.Str(m.name);
  o.U32(uint32(m.elements.size()));
  for (const MElement& e : m.elements) {
    // The order inside the braces is the order in the record, so it can't be rearranged to match
    // the order of the struct's fields or of AddElement's arguments.
    for (uint32 v : {e.itemCount, e.usage, e.usageIndex, e.dataType, e.cls}) o.U32(v);
    o.U32(uint32(e.data.size()));
    o.s.append(reinterpret_cast<const char*>(e.data.data()), e.data.size());
    o.List(e.elemIndices, wide, junk);
  }
  o.U32(uint32(m.linkages.size()));
  for (const MLinkage& l : m.linkages) {
    // The element list comes before the vertex count, and the list's length is stored a second
    // time as eltCount after it.
    o.List(l.elts, wide, junk);
    o.U32(l.vertexCount);
    o.U32(l.eltCount);
    // All three lists are written, an empty one as a bare zero count, so a reader finds them by
    // position.
    for (const auto& c : l.classIdx) o.List(c, wide, junk);
  }
  o.U32(uint32(m.groups.size()));
  for (const MGroup& g : m.groups) {
    o.U32(g.prim);
    o.U32(g.linkage);
    o.Str(g.name);
    o.List(g.vidx, wide, junk);
    o.U32(uint32(g.flags));
    // Version 1 has neither the bone count nor the bones; the next group, or the transform count,
    // follows the flags directly.
    if (version > 1) {
      o.U32(uint32(g.bones.size()));
      for (uint16 b : g.bones) o.Value(b, wide, uint16(junk()));
    }
  }
  o.U32(uint32(m.transforms.size()));
  for (const auto& t : m.transforms)
    for (float f : t) o.F32(f);
  o.U32(uint32(m.pairs.size()));
  for (const auto& p : m.pairs) {
    o.Str(p.first);
    o.Str(p.second);
  }
  // Mesh indices became narrow one version later than the other lists: at version 3 the lists are
  // 16-bit while mesh indices still take 32 bits.
  const bool wideIdx = version <= 3;
  WriteMeshRef(o, m.hasBounding ? &m.bounding : nullptr, wideIdx, junk);
  // A null bone mesh keeps its place as a zero vertex count. Leaving it out would shift the meshes
  // after it to the wrong bone.
  o.U32(uint32(m.boneMeshes.size()));
  for (const auto& b : m.boneMeshes) WriteMeshRef(o, b.first ? &b.second : nullptr, wideIdx, junk);
  return o.s;
}

// ---------------------------------------------------------------- seeded containers

std::string Name(std::mt19937& r) {
  // The lengths lie on both sides of the one-byte limit of the length prefix: 127 still fits in
  // one byte, 128 needs two.
  static const uint32 lengths[] = {0, 1, 5, 127, 128, 200};
  // Five draws in six take one of the three short lengths, and the sixth picks from the whole
  // table, so long names occur without making most records large.
  std::string s(lengths[r() % 6 == 5 ? (r() % 6) : (r() % 3)], 'a');
  // Names are lower case only. The group filter check relies on this when it compares stored names
  // with a lower-cased query.
  for (char& c : s) c = char('a' + r() % 26);
  return s;
}

MMesh Mesh(std::mt19937& r) {
  MMesh m;
  const uint32 n = r() % 5;  // 0 vertices: stored as no mesh
  // Coordinates are eighths from -12.5 to 12.375, which a float holds exactly. The cast to signed
  // comes before the subtraction, since an unsigned 0 - 100 would wrap.
  for (uint32 i = 0; i < n * 3; ++i) m.verts.push_back(float(sint32(r() % 200) - 100) / 8);
  // Without vertices there is nothing to index, and r() % n below would divide by zero.
  if (n)
    for (uint32 t = r() % 4; t; --t)
      for (int k = 0; k < 3; ++k) m.idx.push_back(uint16(r() % n));
  return m;
}

// A consistent container: every count, index and size as the reader wants.
MContainer Seeded(std::mt19937& r) {
  // The last entry is an arbitrary value, there to check that a usage word is carried through as
  // it is.
  static const uint32 usages[] = {kUsagePosition, kUsageNormal,   kUsageTexCoord, kUsageColor,
                                  kUsageTangent,  kUsageWeights,  kUsagePosDelta, kUsageMorphPositionDelta,
                                  kUsageBoneWeight, 0x12345678};
  MContainer m;
  m.name = Name(r);
  for (uint32 n = r() % 6; n; --n) {
    MElement e;
    e.usage = usages[r() % 10];
    e.usageIndex = r() % 3;
    e.dataType = r() % 5;
    e.cls = r() % 4;
    // At least one item, because both the sparse indices and the class index lists below take a
    // remainder by an item count.
    e.itemCount = 1 + r() % 6;
    uint32 entries = e.itemCount;
    // One element in four is sparse. With itemCount 6, type 2 and two listed indices, the data is
    // 2 * 12 = 24 bytes while itemCount stays 6. An index may be listed twice.
    if (r() % 4 == 0) {  // sparse
      for (uint32 k = 1 + r() % 3; k; --k) e.elemIndices.push_back(uint16(r() % e.itemCount));
      entries = uint32(e.elemIndices.size());
    }
    e.data.resize(size_t(entries) * TypeSize(e.dataType));
    for (uint8& b : e.data) b = uint8(r());
    m.elements.push_back(e);
  }
  for (uint32 n = r() % 4; n; --n) {
    MLinkage l;
    l.vertexCount = r() % 6;
    // Elements are drawn independently, so a linkage can list the same one twice. Lookups by
    // identity then have to settle on the first slot.
    if (!m.elements.empty())
      for (uint32 k = r() % 4; k; --k) l.elts.push_back(uint16(r() % m.elements.size()));
    l.eltCount = uint32(l.elts.size());
    for (uint32 c = 0; c < 3; ++c) {
      // A class list is either absent or exactly as long as the vertex count. For a linkage
      // without vertices it is left out.
      if (r() % 2 || !l.vertexCount) continue;
      // The smallest item count of the class sets the limit: with elements of 4 and 6 items,
      // entries run from 0 to 3. A class without elements is limited by the 9 below. The limit is
      // by items, so for a sparse element an entry can still lie past its data, which the access
      // test expects to read as zero.
      uint32 most = 0xFFFF;  // entries pick an item of every element of the class
      for (uint16 e : l.elts)
        if (m.elements[e].cls == c) most = std::min(most, m.elements[e].itemCount);
      for (uint32 v = 0; v < l.vertexCount; ++v) l.classIdx[c].push_back(uint16(r() % std::min(most, 9u)));
    }
    m.linkages.push_back(l);
  }
  // A group must name a linkage, so a container without linkages gets no groups.
  if (!m.linkages.empty())
    for (uint32 n = r() % 4; n; --n) {
      MGroup g;
      g.prim = r() % 2 ? kGeomTriangleList : kGeomLineList;
      g.linkage = r() % m.linkages.size();
      g.flags = sint32(r() % 3) - 1;
      g.name = Name(r);
      // Vertex indices stay below the linkage's vertex count. When that is zero the list is left
      // empty, which also avoids a remainder by zero.
      if (const uint32 vc = m.linkages[g.linkage].vertexCount)
        for (uint32 k = r() % 7; k; --k) g.vidx.push_back(uint16(r() % vc));
      // Bone numbers are any 16-bit value; they aren't tied to the number of transforms or bone
      // meshes.
      for (uint32 k = r() % 3; k; --k) g.bones.push_back(uint16(r()));
      m.groups.push_back(g);
    }
  for (uint32 n = r() % 3; n; --n) {
    std::array<float, 7> t;
    // Quarters from -8 to 7.75, exact in a float. The rotations are generally not of unit length,
    // so a container that normalised them would write different bytes.
    for (float& f : t) f = float(sint32(r() % 64) - 32) / 4;
    m.transforms.push_back(t);
  }
  for (uint32 n = r() % 3; n; --n) m.pairs.emplace_back(Name(r), Name(r));
  if (r() % 2) {
    m.bounding = Mesh(r);
    // A mesh without vertices would read back as none, so the model counts it as none from the
    // start.
    m.hasBounding = !m.bounding.verts.empty();
  }
  for (uint32 n = r() % 3; n; --n) {
    MMesh mesh = Mesh(r);
    const bool present = !mesh.verts.empty();
    // A null entry carries an empty mesh, so the flag and the mesh can't disagree.
    m.boneMeshes.emplace_back(present, present ? mesh : MMesh{});
  }
  return m;
}

cJQRefPtr<cGeometryMesh> RealMesh(const MMesh& m) {
  cJQRefPtr<cGeometryMesh> mesh(new cGeometryMesh());
  for (size_t i = 0; i + 2 < m.verts.size(); i += 3)
    mesh->mVertices.push_back(cVector3{m.verts[i], m.verts[i + 1], m.verts[i + 2]});
  mesh->mIndices = m.idx;
  return mesh;
}

cJQRefPtr<cGeometryDataContainer> MakeContainer() {
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  return c;
}

// The model built through the container's own operations.
cJQRefPtr<cGeometryDataContainer> Build(const MContainer& m) {
  auto c = MakeContainer();
  c->SetResourceName(m.name.c_str(), nullptr);
  for (const MElement& e : m.elements) {
    // AddElement returns the new element's number, and the data is then set under that number.
    // Sizes and indices are not part of the add call.
    const uint32 i = c->AddElement(e.usage, e.usageIndex, e.dataType, e.cls);
    c->SetElementData(i, e.itemCount, e.data.data(), uint32(e.data.size()),
                      e.elemIndices.empty() ? nullptr : e.elemIndices.data(), uint32(e.elemIndices.size()));
  }
  for (const MLinkage& l : m.linkages) {
    const uint32 i = c->AddLinkage();
    for (uint16 e : l.elts) c->AddLinkageElement(i, e);
    // The vertex count has to be set before the class lists, because setting it clears them. In
    // the other order the built container would have no class indices.
    c->SetLinkageVertexCount(i, l.vertexCount);
    for (uint32 k = 0; k < 3; ++k) c->SetLinkageClassIndices(i, k, l.classIdx[k].data(), uint32(l.classIdx[k].size()));
  }
  c->ReserveGroups(uint32(m.groups.size()));
  for (const MGroup& g : m.groups) {
    // The group is added without arrays; its vertex indices and bones are filled in under the
    // returned number.
    const uint32 i = c->AddGroup(g.prim, g.name.c_str(), g.linkage, g.flags);
    c->SetGroupVertexIndicesAndBones(i, g.vidx.data(), uint32(g.vidx.size()), g.bones.data(), uint32(g.bones.size()));
  }
  // The model keeps the stored order, rotation first, while the constructor takes translation
  // first. That is why elements 4 to 6 are passed before 0 to 3.
  for (const auto& t : m.transforms)
    c->AddTransform(cRigidTransform(cVector3{t[4], t[5], t[6]}, cQuaternion{t[0], t[1], t[2], t[3]}));
  for (const auto& p : m.pairs) c->AddStringPair(p.first.c_str(), p.second.c_str());
  if (m.hasBounding) c->SetBoundingMesh(RealMesh(m.bounding));
  // Null entries are set as well, since setting one is expected to grow the list. If a trailing
  // null bone were skipped, the container would have fewer entries than the model.
  for (size_t b = 0; b < m.boneMeshes.size(); ++b) {
    if (m.boneMeshes[b].first)
      c->SetBoneMesh(uint32(b), RealMesh(m.boneMeshes[b].second));
    else
      c->SetBoneMesh(uint32(b), nullptr);
  }
  return c;
}

// A failed write is reported with EXPECT because ASSERT can't be used in a function that returns a
// value. The caller still gets whatever bytes were produced.
std::string Written(cGeometryDataContainer& c) {
  cSGMemoryWriter out;
  EXPECT_TRUE(c.Write(out));
  return out.mBytes;
}

// The reader is given a pointer into the string, which must live through the call. A temporary
// such as the result of substr does, as it lasts until the calling expression ends.
bool ReadInto(cGeometryDataContainer& c, const std::string& bytes) {
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  return c.Read(in);
}

// The container's answers against the model, through the query operations.
void ExpectMatches(const cGeometryDataContainer& c, const MContainer& m) {
  // Array lengths are checked with ASSERT before the model is indexed by them. A failed ASSERT
  // leaves this helper only, and the calling test goes on.
  ASSERT_EQ(c.GetElementCount(), m.elements.size());
  for (uint32 i = 0; i < c.GetElementCount(); ++i) {
    const cGeomElement& e = c.GetElementInfo(i);
    const MElement& w = m.elements[i];
    EXPECT_EQ(e.mnIndex, i);
    EXPECT_EQ(e.mnItemCount, w.itemCount);
    EXPECT_EQ(e.mnUsage, w.usage);
    EXPECT_EQ(e.mnUsageIndex, w.usageIndex);
    EXPECT_EQ(e.mnDataType, w.dataType);
    EXPECT_EQ(e.mnClass, w.cls);
    // Every typed range walks the data at its own stride.
    EXPECT_EQ(c.GetElementFloat1Range(i).Count(), w.data.size() / 4);
    // Each count is rounded down to whole entries, whatever the element's own type: 24 bytes of
    // data count as 6, 3, 2 and 1 entries at the four widths.
    EXPECT_EQ(c.GetElementFloat2Range(i).Count(), w.data.size() / 8);
    EXPECT_EQ(c.GetElementFloat3Range(i).Count(), w.data.size() / 12);
    EXPECT_EQ(c.GetElementFloat4Range(i).Count(), w.data.size() / 16);
    // Values are compared as words, not floats. The data is random, and a float that happens to be
    // a NaN would not equal itself.
    const auto u = c.GetElementUint32Range(i);
    ASSERT_EQ(u.Count(), w.data.size() / 4);
    for (uint32 k = 0; k < u.Count(); ++k) {
      uint32 want;
      std::memcpy(&want, w.data.data() + 4 * k, 4);
      EXPECT_EQ(u[k], want);
    }
    const auto ei = c.GetElementIndexRange(i);
    ASSERT_EQ(ei.Count(), w.elemIndices.size());
    for (uint32 k = 0; k < ei.Count(); ++k) EXPECT_EQ(ei[k], w.elemIndices[k]);
  }
  // Asking one past the last element must give an empty range instead of reading beyond the array.
  EXPECT_TRUE(c.GetElementIndexRange(c.GetElementCount()).Empty());
  ASSERT_EQ(c.GetLinkageCount(), m.linkages.size());
  for (uint32 i = 0; i < c.GetLinkageCount(); ++i) {
    const MLinkage& w = m.linkages[i];
    EXPECT_EQ(c.GetLinkageInfo(i).mnIndex, i);
    EXPECT_EQ(c.GetLinkageInfo(i).mnEltCount, w.eltCount);
    EXPECT_EQ(c.GetLinkageInfo(i).mnVertexCount, w.vertexCount);
    const auto er = c.GetLinkageElementRange(i);
    ASSERT_EQ(er.Count(), w.elts.size());
    for (uint32 k = 0; k < er.Count(); ++k) EXPECT_EQ(er[k], w.elts[k]);
    // Classes run past the stored ones on purpose. Class 3 reports indices whenever there are
    // vertices, and class 4 reports none, yet both hand out the identity range over the vertex
    // count.
    for (uint32 cls = 0; cls < 5; ++cls) {
      const bool stored = cls < 3 && !w.classIdx[cls].empty();
      EXPECT_EQ(c.HasLinkageClassIndices(i, cls), stored || (cls == 3 && w.vertexCount != 0));
      const auto r = c.GetLinkageClassIndexRange(i, cls);
      ASSERT_EQ(r.Count(), stored ? w.classIdx[cls].size() : w.vertexCount);
      for (uint32 k = 0; k < r.Count(); ++k) EXPECT_EQ(r[k], stored ? w.classIdx[cls][k] : k);
    }
  }
  ASSERT_EQ(c.GetGroupCount(), m.groups.size());
  for (uint32 i = 0; i < c.GetGroupCount(); ++i) {
    const cGeomGroup& g = c.GetGroupInfo(i);
    const MGroup& w = m.groups[i];
    EXPECT_EQ(g.mnIndex, i);
    EXPECT_EQ(g.mnPrimitiveType, w.prim);
    EXPECT_EQ(g.mnLinkage, w.linkage);
    EXPECT_EQ(g.mnFlags, w.flags);
    EXPECT_EQ(g.msName, w.name);
    EXPECT_EQ(g.mnVertexIndexCount, w.vidx.size());
    EXPECT_EQ(g.mnBoneCount, w.bones.size());
    EXPECT_EQ(g.mVertexIndices, w.vidx);
    // Bones are compared by number only here, and so are transforms below. Their values, and the
    // contents of the meshes, are covered by the byte comparisons the tests make beside this call.
    EXPECT_EQ(c.GetGroupBoneRange(i).Count(), w.bones.size());
  }
  ASSERT_EQ(c.GetTransformCount(), m.transforms.size());
  ASSERT_EQ(c.GetStringPairCount(), m.pairs.size());
  for (uint32 i = 0; i < c.GetStringPairCount(); ++i) {
    EXPECT_EQ(c.GetStringPairFirst(i), m.pairs[i].first);
    EXPECT_EQ(c.GetStringPairSecond(i), m.pairs[i].second);
  }
  EXPECT_EQ(c.GetBoundingMesh() != nullptr, m.hasBounding);
  ASSERT_EQ(c.GetBoneMeshCount(), m.boneMeshes.size());
  for (uint32 b = 0; b < c.GetBoneMeshCount(); ++b) EXPECT_EQ(c.GetBoneMesh(b) != nullptr, m.boneMeshes[b].first);
  EXPECT_EQ(c.GetBoneMesh(c.GetBoneMeshCount()), nullptr);
}

class GeometryChainModel : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests share what is set up here and it
  // isn't reset between them.
  static void SetUpTestSuite() {
    SGMaterialsInstall();
    NameTableInstance().Init();
  }
};

// ---------------------------------------------------------------- container

// Seeded containers: Write matches the independent writer byte for byte,
// and the written bytes read back to the same answers and the same bytes.
TEST_F(GeometryChainModel, SeededContainersWriteAsTheFormatSaysAndReadBack) {
  for (uint32 seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 r(seed);
    MContainer m = Seeded(r);
    // 16384 is 2 to the 14th, the first length that no longer fits in two groups of seven bits.
    // Its prefix is 80 80 01.
    if (seed % 50 == 0) m.name.assign(16384, 'n');  // a three-byte length
    auto c = Build(m);
    ExpectMatches(*c, m);
    const std::string bytes = Written(*c);
    // Nothing below would mean much with wrong bytes, so a mismatch ends the test here instead of
    // going on to the read.
    ASSERT_EQ(bytes, RefBytes(m, 4));
    auto back = MakeContainer();
    ASSERT_TRUE(ReadInto(*back, bytes));
    EXPECT_EQ(back->GetResourceName(), m.name);
    ExpectMatches(*back, m);
    // Writing the copy again catches a loss in fields the queries compare by count or presence
    // alone, such as transforms and mesh vertices.
    EXPECT_EQ(Written(*back), bytes);
    // A clone answers the same and writes the same arrays.
    cJQRefPtr<cGeometryDataContainer> copy;
    copy.Attach(c->Clone());
    // The name is part of the record, so the clone is given the model's name first. What the clone
    // itself carries for a name is not checked.
    copy->SetResourceName(m.name.c_str(), nullptr);
    EXPECT_EQ(Written(*copy), bytes);
  }
}

// Older versions of the same containers: 32-bit lists (whose upper halves
// are dropped) through version 2, no group bones at version 1, 32-bit mesh
// indices through version 3; each reads to what version 4 would hold.
TEST_F(GeometryChainModel, SeededContainersReadFromEveryVersion) {
  for (uint32 seed = 1; seed <= 150; ++seed) {
    std::mt19937 r(seed * 7919);
    MContainer m = Seeded(r);
    for (uint32 version = 1; version <= 4; ++version) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " version " << version);
      // What is fed in stays the full model; the expected result is cut down to what the version
      // can carry.
      MContainer want = m;
      if (version == 1)
        for (MGroup& g : want.groups) g.bones.clear();
      auto c = MakeContainer();
      // The seed also picks the noise in the upper halves. A reader that kept or rejected those
      // halves would fail here or in the comparisons after it.
      ASSERT_TRUE(ReadInto(*c, RefBytes(m, version, seed)));
      ExpectMatches(*c, want);
      // Writing uses version 4 whichever version was read, so an old record comes back out in the
      // new layout.
      EXPECT_EQ(Written(*c), RefBytes(want, 4));
    }
  }
}

// Every proper prefix of a valid record is refused, and the container that
// read it keeps what it held.
TEST_F(GeometryChainModel, EveryTruncationIsRefusedAndKeepsTheContainer) {
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 r(seed * 104729);
    MContainer m = Seeded(r);
    if (m.name.size() > 300) m.name.resize(300);
    // Drawn from the same generator after the first container, so what is held generally differs
    // from what is being read. The fixed name makes sure a partly applied read of the name shows
    // up.
    MContainer held = Seeded(r);
    held.name = "held_gmdc";
    auto c = Build(held);
    const std::string before = Written(*c);
    // Version 2 has the wide lists and wide mesh indices, version 4 the narrow ones, so cuts fall
    // inside both widths.
    for (uint32 version : {2u, 4u}) {
      const std::string full = RefBytes(m, version, seed);
      // Starts with no bytes at all and stops one short of the whole record, which would be
      // accepted.
      for (size_t n = 0; n < full.size(); ++n) {
        ASSERT_FALSE(ReadInto(*c, full.substr(0, n))) << "version " << version << " length " << n;
        // The whole container is written again after each refusal. Checking the return value alone
        // would miss a read that had already replaced some arrays before it ran out of input.
        ASSERT_EQ(Written(*c), before) << "version " << version << " length " << n;
      }
    }
  }
}

// Seeded edits applied to the container and the model alike; after each the
// stored bytes and the answers agree with the model.
TEST_F(GeometryChainModel, SeededEditsMatchTheModel) {
  for (uint32 seed = 1; seed <= 200; ++seed) {
    std::mt19937 r(seed * 31337);
    MContainer m = Seeded(r);
    auto c = Build(m);
    for (int step = 0; step < 25; ++step) {
      // The edits may leave numbers that point at nothing, for example a linkage listing element 7
      // when there are two elements. So the bytes in this test are compared with the model's but
      // not read back.
      const uint32 op = r() % 12;
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " op " << op);
      // Counts from before the edit. They are also the numbers AddElement and AddGroup must return
      // for what they append.
      const uint32 ne = uint32(m.elements.size()), nl = uint32(m.linkages.size()), ng = uint32(m.groups.size());
      switch (op) {
        case 0: {  // RemoveElements of an existing or made-up kind
          uint32 usage = kUsagePosDelta, type = 2, cls = 3;
          if (ne && r() % 4) {
            const MElement& e = m.elements[r() % ne];
            usage = e.usage, type = e.dataType, cls = e.cls;
          }
          c->RemoveElements(usage, type, cls);
          // Maps old element numbers to new ones, with -1 for a removed element. If number 1 of
          // four goes, the map is 0, -1, 1, 2, and a linkage list 3, 1, 0 becomes 2, 0.
          std::vector<sint32> renumber;
          std::vector<MElement> kept;
          for (const MElement& e : m.elements) {
            // The usage index is not compared, so elements that differ only in it are removed
            // together.
            const bool match = e.usage == usage && e.dataType == type && e.cls == cls;
            renumber.push_back(match ? -1 : sint32(kept.size()));
            if (!match) kept.push_back(e);
          }
          // When nothing matches, the linkages are left exactly as they were, including entries
          // that name no element. Once something is removed, such entries are dropped along with
          // those of the removed elements.
          if (kept.size() == m.elements.size()) break;
          m.elements = kept;
          for (MLinkage& l : m.linkages) {
            std::vector<uint16> list;
            for (uint16 e : l.elts)
              if (e < renumber.size() && renumber[e] >= 0) list.push_back(uint16(renumber[e]));
            l.elts = list;
            l.eltCount = uint32(list.size());
          }
          break;
        }
        case 1: {
          const uint32 usage = r() % 2 ? kUsagePosDelta : kUsageTangent, ui = r() % 3, t = r() % 5, cls = r() % 4;
          EXPECT_EQ(c->AddElement(usage, ui, t, cls), ne);
          MElement e;
          e.usage = usage, e.usageIndex = ui, e.dataType = t, e.cls = cls;
          m.elements.push_back(e);
          break;
        }
        case 2:
          if (ne) {
            const uint32 e = r() % ne, cls = r() % 4;
            c->SetElementClass(e, cls);
            m.elements[e].cls = cls;
          }
          break;
        case 3:
          if (ne) {
            const uint32 e = r() % ne, items = r() % 5;
            std::vector<uint8> data(items * TypeSize(m.elements[e].dataType));
            for (uint8& b : data) b = uint8(r());
            std::vector<uint16> idx;
            const bool withIdx = r() % 2;
            // The list can come out empty even when withIdx is set. A zero count and a null
            // pointer both have to leave the element without indices, which is what the model
            // records.
            for (uint32 k = withIdx ? r() % 3 : 0; k; --k) idx.push_back(uint16(r()));
            c->SetElementData(e, items, data.data(), uint32(data.size()), withIdx ? idx.data() : nullptr,
                              uint32(idx.size()));
            m.elements[e].itemCount = items;
            m.elements[e].data = data;
            m.elements[e].elemIndices = idx;
          }
          break;
        case 4:
          if (nl) {
            // The number may be past the last element; it is stored as given.
            const uint32 l = r() % nl, e = r() % 8;
            c->AddLinkageElement(l, e);
            m.linkages[l].elts.push_back(uint16(e));
            m.linkages[l].eltCount = uint32(m.linkages[l].elts.size());
          } else {
            // A linkage is added only when there are none, so its number must be 0. This is also
            // how the test recovers after the linkages have been cleared.
            EXPECT_EQ(c->AddLinkage(), 0u);
            m.linkages.emplace_back();
          }
          break;
        case 5:
          if (nl) {
            const uint32 l = r() % nl;
            // An empty list has no position to replace, and the remainder below would be by zero.
            if (m.linkages[l].elts.empty()) break;
            const uint32 pos = r() % m.linkages[l].elts.size(), e = r() % 8;
            c->SetLinkageElement(l, pos, e);
            m.linkages[l].elts[pos] = uint16(e);
          }
          break;
        case 6:
          if (nl) {
            const uint32 l = r() % nl, count = r() % 6;
            c->SetLinkageVertexCount(l, count);
            m.linkages[l].vertexCount = count;
            // The class lists are dropped on each call, even if the new count equals the old one.
            for (auto& a : m.linkages[l].classIdx) a.clear();
          }
          break;
        case 7:
          if (nl) {
            // Classes 3 and 4 have no list of their own. Setting or clearing them must change
            // nothing, so the model is only touched below 3.
            const uint32 l = r() % nl, cls = r() % 5;
            std::vector<uint16> idx(r() % 4);
            for (uint16& v : idx) v = uint16(r() % 9);
            if (r() % 2) {
              c->SetLinkageClassIndices(l, cls, idx.data(), uint32(idx.size()));
              if (cls < 3) m.linkages[l].classIdx[cls] = idx;
            } else {
              c->ClearLinkageClassIndices(l, cls);
              if (cls < 3) m.linkages[l].classIdx[cls].clear();
            }
          }
          break;
        case 8: {
          const std::string name = Name(r).substr(0, 40);
          const uint32 prim = r() % 2 ? 0 : 2, l = r() % 3;
          const sint32 flags = sint32(r() % 5) - 2;
          EXPECT_EQ(c->AddGroup(prim, name.c_str(), l, flags), ng);
          MGroup g;
          g.prim = prim, g.name = name, g.linkage = l, g.flags = flags;
          m.groups.push_back(g);
          break;
        }
        case 9:
          if (ng) {
            // All three calls replace the vertex indices. Mode 0 leaves flags and bones alone,
            // mode 1 also sets the flags and mode 2 also sets the bones.
            const uint32 g = r() % ng, mode = r() % 3;
            std::vector<uint16> v(r() % 7), bones(r() % 3);
            for (uint16& x : v) x = uint16(r());
            for (uint16& x : bones) x = uint16(r());
            const sint32 flags = sint32(r() % 9) - 4;
            if (mode == 0) {
              c->SetGroupVertexIndices(g, v.data(), uint32(v.size()));
            } else if (mode == 1) {
              c->SetGroupVertexIndicesAndFlags(g, v.data(), uint32(v.size()), flags);
              m.groups[g].flags = flags;
            } else {
              c->SetGroupVertexIndicesAndBones(g, v.data(), uint32(v.size()), bones.data(), uint32(bones.size()));
              m.groups[g].bones = bones;
            }
            m.groups[g].vidx = v;
          }
          break;
        case 10: {
          const uint32 which = r() % 3;
          // Unlike RemoveElements, clearing the elements does not touch the linkages, which go on
          // listing the old numbers. Clearing linkages likewise leaves the groups alone.
          if (which == 0) c->ClearElements(), m.elements.clear();
          if (which == 1) c->ClearLinkages(), m.linkages.clear();
          if (which == 2) c->ClearGroups(), m.groups.clear();
          break;
        }
        case 11: {
          const uint32 bone = r() % 5;
          MMesh mesh = Mesh(r);
          const bool present = !mesh.verts.empty() && r() % 3;
          // The pointer comes from a temporary reference that ends with this statement, so the
          // container must have taken its own reference by then.
          c->SetBoneMesh(bone, present ? RealMesh(mesh).get() : nullptr);
          // Setting a bone past the end fills the gap with null entries, and setting null there
          // grows the list too. From one entry, setting bone 3 gives four, with 1 and 2 null.
          if (m.boneMeshes.size() <= bone) m.boneMeshes.resize(bone + 1);
          m.boneMeshes[bone] = {present, present ? mesh : MMesh{}};
          break;
        }
      }
      ExpectMatches(*c, m);
      ASSERT_EQ(Written(*c), RefBytes(m, 4));
    }
  }
}

// The entry the model holds for linkage vertex v of an element listed in the
// linkage: the class's index list, or the identity when it is empty or the
// class is 3; false when that entry is past the element's data.
bool ModelEntry(const MLinkage& l, const MElement& e, uint32 v, const uint8*& at) {
  // v must be below the linkage's vertex count, since a stored class list is exactly that long.
  const uint32 index = e.cls < 3 && !l.classIdx[e.cls].empty() ? l.classIdx[e.cls][v] : v;
  const uint32 size = TypeSize(e.dataType);
  // Entry 2 of type 2 needs (2 + 1) * 12 = 36 bytes, so an element with 24 bytes has no such
  // entry. On false the output pointer is left untouched.
  if (size_t(index + 1) * size > e.data.size()) return false;
  at = e.data.data() + size_t(index) * size;
  return true;
}

// Walks a range vertex by vertex and also reads each vertex by its offset from the start. Both
// must give the model's entry, and after as many steps as there are vertices the walker must equal
// the end.
template <class T>
void ExpectWalk(cGeomElementRange<T>& range, const MLinkage& l, const MElement& e) {
  ASSERT_TRUE(range.mBegin);
  ASSERT_EQ(range.Count(), l.vertexCount);
  cJQRefPtr<cGeomElementAccessor<T>> it;
  // The walk runs on a clone, because the range's own start must stay put: the reads by offset in
  // the loop count from it.
  it.Attach(range.mBegin->Clone());
  for (uint32 v = 0; v < l.vertexCount; ++v, it->Next()) {
    // The expected value starts out as zeros and stays so when the model has no entry, so a read
    // past the element's data must give zero.
    T got = it->Get(), want{};
    const uint8* at = nullptr;
    if (ModelEntry(l, e, v, at)) std::memcpy(&want, at, sizeof want);
    // The bytes are compared instead of the values, as random data can hold a NaN.
    EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0) << "vertex " << v;
    T ahead = range.mBegin->GetAt(sint32(v));
    EXPECT_EQ(std::memcmp(&ahead, &want, sizeof want), 0) << "vertex " << v << " by offset";
  }
  EXPECT_TRUE(it->Equals(*range.mEnd));
}

// Element access of seeded containers: walks over every listed element in
// the kind of its data type, element lookups by identity, the filtered
// element and group lists and the sparse gathers, against the model.
TEST_F(GeometryChainModel, SeededElementAccessMatchesTheModel) {
  static const uint32 kAny = kGeomAny;
  for (uint32 seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 r(seed * 40503);
    const MContainer m = Seeded(r);
    auto c = Build(m);
    for (uint32 li = 0; li < m.linkages.size(); ++li) {
      const MLinkage& l = m.linkages[li];
      for (uint32 slot = 0; slot < l.elts.size(); ++slot) {
        SCOPED_TRACE(testing::Message() << "linkage " << li << " slot " << slot);
        const MElement& e = m.elements[l.elts[slot]];
        cGeomElementDescriptor d;
        // Access goes by slot within the linkage, and the descriptor gives back the container's
        // element number for that slot.
        GetGeometryElement(d, c.get(), li, slot);
        EXPECT_EQ(d.mnIndex, sint32(l.elts[slot]));
        EXPECT_EQ(d.mnItemCount, e.itemCount);
        EXPECT_EQ(d.mnClass, e.cls);
        // The range kind has to match the data type, since the walk compares as many bytes as its
        // value type has: one to four floats for types 0 to 3, one word for type 4.
        switch (e.dataType) {
          case 0: { cGeomElementRange1 g; MakeElementRange1(g, c.get(), li, slot); ExpectWalk(g, l, e); break; }
          case 1: { cGeomElementRange2 g; MakeElementRange2(g, c.get(), li, slot); ExpectWalk(g, l, e); break; }
          case 2: { cGeomElementRange3 g; MakeElementRange3(g, c.get(), li, slot); ExpectWalk(g, l, e); break; }
          case 3: { cGeomElementRange4 g; MakeElementRange4(g, c.get(), li, slot); ExpectWalk(g, l, e); break; }
          default: { cGeomElementRange5 g; MakeElementRange5(g, c.get(), li, slot); ExpectWalk(g, l, e); break; }
        }
        // The first slot of the same (usage, usageIndex, dataType).
        sint32 first = -1;
        // Slots are compared by usage, usage index and type but not by class, so an earlier slot
        // of another class can win. The current slot matches itself, so a result is always found
        // and can index the list below.
        for (uint32 k = 0; k < l.elts.size() && first < 0; ++k) {
          const MElement& o = m.elements[l.elts[k]];
          if (o.usage == e.usage && o.usageIndex == e.usageIndex && o.dataType == e.dataType) first = sint32(k);
        }
        EXPECT_EQ(FindGeometryElementIndex(c.get(), li, e.usage, e.usageIndex, e.dataType), first);
        cGeomElementDescriptor found;
        FindGeometryElement(found, c.get(), li, e.usage, e.usageIndex, e.dataType);
        EXPECT_EQ(found.mnIndex, sint32(l.elts[first]));
        // Seeded usage indices are 0 to 2, so adding 7 gives one that no element has.
        EXPECT_EQ(FindGeometryElementIndex(c.get(), li, e.usage, e.usageIndex + 7, e.dataType), -1);
        // Sparse gathers: vertex v with class index k has the entry listed
        // for k (indices listed once only).
        std::vector<uint16> sorted = e.elemIndices;
        std::sort(sorted.begin(), sorted.end());
        const bool unique = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
        // A dense element has an empty index list, which passes as unique. Its gather is then
        // expected to return nothing, however much data it has.
        if ((e.dataType == 0 || e.dataType == 2) && unique) {
          std::vector<uint16> wantPos, gotPos;
          std::vector<float> wantVal, gotFloats;
          for (uint32 v = 0; v < l.vertexCount; ++v) {
            const uint32 index = e.cls < 3 && !l.classIdx[e.cls].empty() ? l.classIdx[e.cls][v] : v;
            // With elemIndices 4, 1 and class indices 1, 0, 4 for three vertices, vertex 0 gets
            // data entry 1, vertex 1 gets none and vertex 2 gets entry 0, so the positions are 0
            // and 2.
            for (size_t k = 0; k < e.elemIndices.size(); ++k)
              if (e.elemIndices[k] == index) {
                wantPos.push_back(uint16(v));
                const uint32 n = e.dataType == 0 ? 1 : 3;
                for (uint32 j = 0; j < n; ++j) {
                  float f;
                  std::memcpy(&f, e.data.data() + (k * n + j) * 4, 4);
                  wantVal.push_back(f);
                }
              }
          }
          if (e.dataType == 0) {
            GatherElementFloats(c.get(), li, slot, gotPos, gotFloats);
          } else {
            std::vector<cVector3> vecs;
            GatherElementVectors(c.get(), li, slot, gotPos, vecs);
            // Vectors are flattened to floats so that both kinds of gather share the comparison
            // below.
            for (const cVector3& v : vecs) gotFloats.insert(gotFloats.end(), {v.x, v.y, v.z});
          }
          EXPECT_EQ(gotPos, wantPos);
          ASSERT_EQ(gotFloats.size(), wantVal.size());
          // An empty vector may return a null data pointer, which must not be passed to memcmp
          // even with length zero.
          if (!wantVal.empty()) {
            EXPECT_EQ(std::memcmp(gotFloats.data(), wantVal.data(), wantVal.size() * 4), 0);
          }
        }
      }
      // A slot past the linkage: no element, an empty walk.
      cGeomElementDescriptor none;
      GetGeometryElement(none, c.get(), li, uint32(l.elts.size()));
      EXPECT_EQ(none.mnIndex, -1);
      cGeomElementRange3 empty;
      MakeElementRange3(empty, c.get(), li, uint32(l.elts.size()));
      EXPECT_EQ(empty.Count(), 0u);
    }
    // Filtered element and group lists, each word a value or the wildcard.
    for (int q = 0; q < 8; ++q) {
      // The filter words all come from one existing element, so that element passes whichever of
      // them are replaced by wildcards. The usage word has a wildcard of its own.
      const MElement* pick = m.elements.empty() ? nullptr : &m.elements[r() % m.elements.size()];
      const uint32 usage = pick && r() % 2 ? pick->usage : kGeomAnyUsage;
      const uint32 type = pick && r() % 2 ? pick->dataType : kAny;
      const uint32 cls = pick && r() % 2 ? pick->cls : kAny;
      const uint32 ui = pick && r() % 2 ? pick->usageIndex : kAny;
      cGeomElementIndexList list;
      BuildElementIndexList(list, c.get(), usage, type, cls, ui);
      std::vector<uint32> want;
      for (uint32 i = 0; i < m.elements.size(); ++i) {
        const MElement& e = m.elements[i];
        if ((usage == kGeomAnyUsage || e.usage == usage) && (type == kAny || e.dataType == type) &&
            (cls == kAny || e.cls == cls) && (ui == kAny || e.usageIndex == ui))
          want.push_back(i);
      }
      EXPECT_EQ(list.mIndices, want);

      const MGroup* g = m.groups.empty() ? nullptr : &m.groups[r() % m.groups.size()];
      const uint32 link = g && r() % 2 ? g->linkage : kAny;
      const uint32 prim = g && r() % 2 ? g->prim : kAny;
      std::string name;
      const bool byName = g && r() % 2;
      // The query's letters are raised at random while stored names are lower case, so the lookup
      // must ignore the case of the query.
      if (byName) {
        name = g->name;
        for (char& ch : name)
          if (r() % 2) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      }
      cGeomGroupIndexList groups;
      // A null name is the wildcard. An empty name taken from a group is a real filter and matches
      // only groups whose name is empty.
      BuildGroupIndexList(groups, c.get(), link, byName ? name.c_str() : nullptr, prim);
      std::vector<uint32> wantGroups;
      for (uint32 i = 0; i < m.groups.size(); ++i) {
        const MGroup& o = m.groups[i];
        std::string lower = name;
        for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if ((link == kAny || o.linkage == link) && (prim == kAny || o.prim == prim) && (!byName || o.name == lower))
          wantGroups.push_back(i);
      }
      EXPECT_EQ(groups.mIndices, wantGroups);
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- node chain

namespace {

// What the fake builders and the node's device build saw, in order.
struct Log {
  struct Entry {
    uint32 who;  // builder id, or 0 for the device build
    // Kept to compare identities only. No reference is held, so the container may be gone by the
    // time the entry is checked and must not be read through this pointer.
    const cGeometryDataContainer* container;
    std::vector<uint32> tags;  // usage indices of the container's elements on entry
  };
  std::vector<Entry> entries;
  // Null is accepted and gives no tags, which the container request step needs when the node hands
  // out nothing.
  static std::vector<uint32> Tags(const cGeometryDataContainer* c) {
    std::vector<uint32> t;
    for (uint32 i = 0; c && i < c->GetElementCount(); ++i) t.push_back(c->GetElementInfo(i).mnUsageIndex);
    return t;
  }
};

// Appends one element tagged with its id; a failing builder reports false
// after it has written.
struct FakeBuilder final : cGeometryBuilder {
  FakeBuilder(Log& log, uint32 id, bool fails) : mLog(log), mnId(id), mbFails(fails) {}
  bool Build(cGeometryDataContainer* c) override {
    // Logged before the builder adds its own element, so the tags show exactly what the builders
    // before it left.
    mLog.entries.push_back({mnId, c, Log::Tags(c)});
    c->AddElement(kUsagePosition, mnId, kGeomFloat3, 0);
    // The model adds a failing builder's tag like any other, so a failure must neither stop the
    // chain nor undo what was written.
    return !mbFails;
  }
  const char* GetName() override { return "FakeBuilder"; }
  Log& mLog;
  uint32 mnId;
  bool mbFails;
};

// A node whose device build records the container it is given.
class LoggingNode final : public cGeometryNode {
 public:
  explicit LoggingNode(Log& log) : mLog(log) {}
  Log& mLog;
  // Off by default, because only the test with real builders needs the bytes of each device build.
  bool mbKeepBytes = false;
  std::vector<std::string> mDeviceBytes;  // the container of each device build, as written

 protected:
  void BuildDeviceData(cGeometryDataContainer* c) override {
    mLog.entries.push_back({0, c, Log::Tags(c)});
    if (mbKeepBytes) {
      cSGMemoryWriter out;
      // The bytes are copied now, since the node may let go of the container as soon as the build
      // is done.
      c->Write(out);
      mDeviceBytes.push_back(out.mBytes);
    }
    cGeometryNode::BuildDeviceData(c);
  }
};

// Counts the two notices a rebuild sends: one arrives as an event and one as a query. Both counts
// run on over a whole seed.
struct Counter final : cSGObject {
  uint32 updated = 0, asked = 0;
  void HandleEvent(uint32 id, uintptr_t a, cAttributeValue* b, cIJQAttributeObject* s) override {
    if (id == kMsgGeometryNodeUpdated) ++updated;
    cSGObject::HandleEvent(id, a, b, s);
  }
  bool HandleQuery(uint32 id, uintptr_t, cAttributeValue*) override {
    if (id == kMsgHandleGeometryNodeUpdated) ++asked;
    return true;
  }
};

// The node as the chain model sees it.
struct NodeModel {
  std::vector<uint32> chain;  // builder ids in order
  bool holds = false;         // a container is held
  std::vector<uint32> heldTags;
  // Set while the node has a resource key with a non-zero type. The test's keys lead to nothing,
  // so a key here means no container can be made.
  bool key = false;
  uint32 flags = 0;
  uint32 updates = 0;
  std::vector<Log::Entry> expected;  // who, tags (container compared separately)

  // EnsureContainer: the held one, else none by key, else the chain on a fresh
  // container; returns whether there is one and its tags.
  bool Ensure(std::vector<uint32>& tags) {
    // A held container is used as it is; the builders don't run again, and their calls must not
    // show up in the log.
    if (holds) {
      tags = heldTags;
      return true;
    }
    // A key takes precedence over the builders: even with a full chain they don't run, and as
    // nothing is stored under the key there is no container.
    if (key || chain.empty()) return false;
    tags.clear();
    // Each builder sees the tags of those before it. For a chain of 3 and 5, builder 3 enters with
    // no tags, builder 5 with tag 3, and the result holds 3 and 5.
    for (uint32 id : chain) {
      expected.push_back({id, nullptr, tags});
      tags.push_back(id);
    }
    holds = true;
    heldTags = tags;
    return true;
  }
  // The container is let go only if the node has a key or builders to get one from later.
  // Otherwise it holds the single copy it was given and keeps it.
  void Drop() {
    if (key || !chain.empty()) holds = false;
  }
  // Without a container nothing happens at all: no device build and no update notice. Otherwise
  // the device build sees the finished container before it is dropped.
  void Rebuild() {
    std::vector<uint32> tags;
    if (!Ensure(tags)) return;
    expected.push_back({0, nullptr, tags});
    Drop();
    ++updates;
  }
};

// Each step makes one random change to the node and the same change to the model, then compares
// the calls logged, the container handed out, the node's state and the notices sent. Calls are
// compared per step, so work done too early or too late is caught at the step that caused it.
TEST_F(GeometryChainModel, SeededChainsRunAsTheModelSays) {
  for (uint32 seed = 1; seed <= 300; ++seed) {
    std::mt19937 r(seed * 2654435761u);
    // Declared before the node and the builders, which hold references to it, so it is destroyed
    // after them.
    Log log;
    cJQRefPtr<LoggingNode> node(new LoggingNode(log));
    cJQRefPtr<Counter> counter(new Counter());
    ASSERT_TRUE(node->Connect(kMsgGeometryNodeUpdated, counter.get(), kMsgGeometryNodeUpdated));
    ASSERT_TRUE(node->Connect(kMsgHandleGeometryNodeUpdated, counter.get(), kMsgHandleGeometryNodeUpdated));
    NodeModel model;
    // Both lists keep references to the builders. A detached builder stays alive after the node
    // has let go of it and can still post its change.
    std::vector<cJQRefPtr<FakeBuilder>> attached, detached;
    // Ids start at 1, because 0 in the log stands for the device build.
    uint32 nextId = 1;
    for (int step = 0; step < 30; ++step) {
      const uint32 op = r() % 9;
      SCOPED_TRACE(testing::Message() << "seed " << seed << " step " << step << " op " << op);
      log.entries.clear();
      model.expected.clear();
      const cGeometryDataContainer* handedOut = nullptr;
      std::vector<uint32> handedTags;
      bool expectHanded = false;
      std::vector<uint32> expectTags;
      switch (op) {
        case 0:
        case 1: {
          // One builder in four reports failure. Adding a builder only edits the chain: the model
          // expects no build and no notice until something asks for one.
          cJQRefPtr<FakeBuilder> b(new FakeBuilder(log, nextId, r() % 4 == 0));
          node->AddGeometryBuilder(b.get());
          EXPECT_EQ(b->GetOwner(), node.get());
          model.chain.push_back(nextId++);
          attached.push_back(b);
          break;
        }
        case 2:
          // Clearing detaches the builders but neither rebuilds nor drops a held container. With
          // the chain gone and no key set, a container still held now stays held.
          node->ClearBuilders();
          for (auto& b : attached) {
            EXPECT_EQ(b->GetOwner(), nullptr);
            detached.push_back(b);
          }
          attached.clear();
          model.chain.clear();
          break;
        case 3: {
          const uint32 flags = (r() % 2) ? kGeometryNodeShowVectors : 0;
          node->SetFlags(flags);
          // Setting the same flags again must do nothing. A real change is recorded even if there
          // is no container to rebuild.
          if (flags != model.flags) {
            model.flags = flags;
            model.Rebuild();
          }
          break;
        }
        case 4:  // a builder's change: only an attached one reaches the node
          // With nothing attached, or on one draw in three, a detached builder posts instead. The
          // model is left alone then, so any build would be an error.
          if (!attached.empty() && r() % 3) {
            attached[r() % attached.size()]->PostToOwner(kMsgGeometryBuilderChanged, 0, nullptr);
            model.Rebuild();
          } else if (!detached.empty()) {
            detached[r() % detached.size()]->PostToOwner(kMsgGeometryBuilderChanged, 0, nullptr);
          }
          break;
        case 5:
          node->Rebuild();
          model.Rebuild();
          break;
        case 6: {
          cGeometryDataContainer* c = node->GetDataContainer();
          handedOut = c;
          // The request gives the caller a reference, which is returned here. The tags were copied
          // before that, and the pointer is only tested for null afterwards.
          handedTags = Log::Tags(c);
          if (c) c->Release();
          // A request runs the chain if need be, but expects no device build and no notice. The
          // container is then dropped from the node when it can be made again.
          expectHanded = model.Ensure(expectTags);
          model.Drop();
          break;
        }
        case 7: {  // a container of the caller's, or none
          if (r() % 3) {
            auto mine = MakeContainer();
            // Tags from 1000 up can't be mistaken for builder ids, of which a seed has at most 30.
            const uint32 tag = 1000 + r() % 100;
            mine->AddElement(kUsagePosition, tag, kGeomFloat3, 0);
            node->SetDataContainer(mine);
            model.holds = true;
            model.heldTags = {tag};
          } else {
            node->SetDataContainer(nullptr);
            model.holds = false;
          }
          // Handing over a container clears the key, and so does handing over null.
          model.key = false;
          break;
        }
        case 8: {  // a key the resource manager has nothing under
          cJQResourceKey key;
          key.mnType = r() % 4 ? kClsidGeometryDataContainer : 0;
          key.mnInstance = r();
          node->SetContainerKey(key);
          // A key of type 0 counts as no key. Setting a key leaves a held container in place, so
          // it is still the one used next.
          model.key = key.mnType != 0;
          break;
        }
      }
      // The same calls in the same order, each with what the model says it
      // had on entry; one fresh container per chain run, shared by its
      // builders and the device build after them.
      ASSERT_EQ(log.entries.size(), model.expected.size());
      for (size_t i = 0; i < log.entries.size(); ++i) {
        EXPECT_EQ(log.entries[i].who, model.expected[i].who) << i;
        EXPECT_EQ(log.entries[i].tags, model.expected[i].tags) << i;
        // Builders of one run share its container, and the device build
        // after them gets it.
        if (i > 0 && log.entries[i - 1].who != 0) {
          EXPECT_EQ(log.entries[i].container, log.entries[i - 1].container) << i;
        }
      }
      if (op == 6) {
        EXPECT_EQ(handedOut != nullptr, expectHanded);
        if (expectHanded) {
          EXPECT_EQ(handedTags, expectTags);
        }
      }
      EXPECT_EQ(node->HoldsContainer(), model.holds);
      EXPECT_EQ(node->GetFlags(), model.flags);
      EXPECT_EQ(node->GetBuilderCount(), model.chain.size());
      for (uint32 i = 0; i < node->GetBuilderCount(); ++i)
        EXPECT_EQ(static_cast<FakeBuilder*>(node->GetBuilder(i))->mnId, model.chain[i]);
      // These are totals for the whole seed, unlike the log, which is emptied at each step.
      EXPECT_EQ(counter->updated, model.updates);
      EXPECT_EQ(counter->asked, model.updates);
    }
    // The connections are undone while the node and the counter are both still alive.
    node->Disconnect(kMsgGeometryNodeUpdated, counter.get(), kMsgGeometryNodeUpdated);
    node->Disconnect(kMsgHandleGeometryNodeUpdated, counter.get(), kMsgHandleGeometryNodeUpdated);
  }
}

// Chains of real builders with fakes between them: the indexed mesh
// builder's End rebuilds the node once; the device build and
// GetDataContainer get what the same builders make when run by hand in the
// same order on a fresh container.
TEST_F(GeometryChainModel, SeededRealChainsMatchTheBuildersRunByHand) {
  for (uint32 seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 r(seed * 97);
    Log log;
    cJQRefPtr<LoggingNode> node(new LoggingNode(log));
    node->mbKeepBytes = true;
    cJQRefPtr<cIndexedMeshBuilder> mesh(new cIndexedMeshBuilder());
    std::vector<cJQRefPtr<cGeometryBuilder>> chain;
    chain.emplace_back(mesh.get());
    if (r() % 2) chain.emplace_back(new cCompactorBuilder());
    if (r() % 2) chain.emplace_back(new cBoundingVolumeBuilder());
    // Up to two fakes go in at random places, also ahead of the mesh builder, so the real builders
    // meet containers that already have an element in them.
    for (uint32 k = r() % 3; k; --k)
      chain.insert(chain.begin() + r() % (chain.size() + 1), cJQRefPtr<cGeometryBuilder>(new FakeBuilder(log, 10 + k, r() % 2)));
    for (auto& b : chain) node->AddGeometryBuilder(b.get());
    cJQRefPtr<Counter> counter(new Counter());
    ASSERT_TRUE(node->Connect(kMsgGeometryNodeUpdated, counter.get(), kMsgGeometryNodeUpdated));

    // A seeded fan of polygons over a few positions, in one or two groups.
    mesh->Begin(false);
    const uint32 n = 3 + r() % 6;
    // The third coordinate is the position's own number, so no two positions are equal even when
    // the first two coordinates agree.
    for (uint32 i = 0; i < n; ++i) mesh->AddPosition(cVector3(float(r() % 9), float(r() % 9), float(i)));
    for (uint32 p = 1 + r() % 4; p; --p) {
      mesh->SetGroupName(r() % 2 ? "wood" : "stone");
      std::vector<uint32> corners;
      // Corners are drawn independently and may repeat, so polygons that use the same position
      // twice are part of the test.
      for (uint32 k = 3 + r() % 2; k; --k) corners.push_back(r() % n);
      mesh->BeginPolygon();
      mesh->AddPositionIndices(uint32(corners.size()), corners.data(), 0);
      mesh->EndPolygon();
    }
    EXPECT_TRUE(node->mDeviceBytes.empty()) << "nothing builds before End";
    mesh->End();
    ASSERT_EQ(node->mDeviceBytes.size(), 1u) << "End rebuilds once";
    EXPECT_EQ(counter->updated, 1u);
    // The chain can produce the container again, so the node doesn't keep it after the device
    // build.
    EXPECT_FALSE(node->HoldsContainer());

    auto byHand = MakeContainer();
    // The same builder objects run again here and once more for the request below, so they must
    // give the same output each time from unchanged input. The results are ignored, as a chain
    // goes on after a builder that fails.
    for (auto& b : chain) b->Build(byHand.get());
    const std::string want = Written(*byHand);
    EXPECT_EQ(node->mDeviceBytes[0], want);
    cJQRefPtr<cGeometryDataContainer> handed;
    handed.Attach(node->GetDataContainer());
    ASSERT_TRUE(handed);
    // Makes sure the comparison isn't between two containers that both came out without groups.
    EXPECT_GT(handed->GetGroupCount(), 0u);
    EXPECT_EQ(Written(*handed), want);
    EXPECT_EQ(node->mDeviceBytes.size(), 1u) << "a request builds no device data";
    EXPECT_EQ(counter->updated, 1u);

    // Detached builders rebuild nothing.
    node->ClearBuilders();
    // The mesh builder still works on its own after being detached, but its End no longer reaches
    // the node, so the number of device builds stays at one.
    mesh->Begin(true);
    mesh->End();
    EXPECT_EQ(node->mDeviceBytes.size(), 1u);
    node->Disconnect(kMsgGeometryNodeUpdated, counter.get(), kMsgGeometryNodeUpdated);
  }
}

}  // namespace
