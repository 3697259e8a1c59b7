// Seeded containers run through the compactor, bounding volume, process
// deformations (morph layers) and tangent space builders, each compared in
// full with a small model of the builder's rules written apart from the
// builders; and the four builders' stored forms, read back byte for byte and
// refused when cut short at any length.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/core/SGCore.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/geometry/BoundingVolumeBuilder.h"
#include "scenegraph/geometry/CompactorBuilder.h"
#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/geometry/ProcessDeformationsBuilder.h"
#include "scenegraph/geometry/TangentSpaceBuilder.h"

namespace {

using tIdx = std::vector<uint16>;

// A xorshift generator: one seed gives one sequence, so a failing round can be run again from its
// round number alone. The seed is multiplied and moved off zero because a state of zero would
// shift to zero forever, and seed 0 starts at state 1.
struct Rng {
  uint64 s;
  explicit Rng(uint64 seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32 Next() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return uint32(s >> 16);
  }
  // Gives 0 to n - 1. For n of 0 it returns 0 without drawing, so that call leaves the sequence
  // where it was.
  uint32 Below(uint32 n) { return n ? Next() % n : 0; }
  // Steps of a millionth from -1 to 1, both ends included: a draw of 1500000 gives 0.5.
  float Unit() { return float(Next() % 2000001) / 1000000.0f - 1.0f; }
};

cJQRefPtr<cGeometryDataContainer> NewContainer() {
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  return c;
}

// Adds an element and fills it from a typed vector, handing the size over in bytes. The item count
// is separate from the number of values, so an element can claim more items than it has data for.
// With a sparse list, value k belongs to item sparse[k]; an empty list goes over as null with a
// count of 0.
template <class T>
uint32 AddData(cGeometryDataContainer& c, uint32 usage, uint32 usageIndex, uint32 type, uint32 cls,
               const std::vector<T>& values, uint32 items, const tIdx& sparse = {}) {
  const uint32 e = c.AddElement(usage, usageIndex, type, cls);
  c.SetElementData(e, items, values.data(), uint32(values.size() * sizeof(T)), sparse.empty() ? nullptr : sparse.data(),
                   uint32(sparse.size()));
  return e;
}

// Everything the container holds, for whole comparisons.
struct State {
  // The vectors hold copies, so a snapshot taken before Build still shows the old contents after
  // the builder has changed the container.
  std::vector<cGeomElement> elements;
  std::vector<cGeomLinkage> linkages;
  std::vector<cGeomGroup> groups;
};

// Walks each kind in number order, so a place in a vector is the container's own number. The
// compactor model relies on this when it compares a group's mnLinkage with a vector index.
State Snapshot(const cGeometryDataContainer& c) {
  State s;
  for (uint32 e = 0; e < c.GetElementCount(); ++e) s.elements.push_back(c.GetElementInfo(e));
  for (uint32 l = 0; l < c.GetLinkageCount(); ++l) s.linkages.push_back(c.GetLinkageInfo(l));
  for (uint32 g = 0; g < c.GetGroupCount(); ++g) s.groups.push_back(c.GetGroupInfo(g));
  return s;
}

// Data is compared as raw bytes, so floats have to agree bit for bit. The checks are EXPECT ones,
// so one run lists each field that differs.
void ExpectSameElement(const cGeomElement& got, const cGeomElement& want, const std::string& where) {
  EXPECT_EQ(got.mnItemCount, want.mnItemCount) << where;
  EXPECT_EQ(got.mnUsage, want.mnUsage) << where;
  EXPECT_EQ(got.mnUsageIndex, want.mnUsageIndex) << where;
  EXPECT_EQ(got.mnDataType, want.mnDataType) << where;
  EXPECT_EQ(got.mnClass, want.mnClass) << where;
  EXPECT_EQ(got.mData, want.mData) << where;
  EXPECT_EQ(got.mElemIndices, want.mElemIndices) << where;
}

// The sizes are asserted before each loop because the loop indexes both sides. An ASSERT leaves
// this function but not the test that called it, which is why the seeded tests look at HasFailure
// themselves.
void ExpectSameState(const State& got, const State& want) {
  ASSERT_EQ(got.elements.size(), want.elements.size());
  for (size_t e = 0; e < got.elements.size(); ++e)
    ExpectSameElement(got.elements[e], want.elements[e], "element " + std::to_string(e));
  ASSERT_EQ(got.linkages.size(), want.linkages.size());
  for (size_t l = 0; l < got.linkages.size(); ++l) {
    SCOPED_TRACE("linkage " + std::to_string(l));
    EXPECT_EQ(got.linkages[l].mnVertexCount, want.linkages[l].mnVertexCount);
    EXPECT_EQ(got.linkages[l].mEltArrayIndices, want.linkages[l].mEltArrayIndices);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got.linkages[l].mClassIndices[k], want.linkages[l].mClassIndices[k]) << k;
  }
  ASSERT_EQ(got.groups.size(), want.groups.size());
  for (size_t g = 0; g < got.groups.size(); ++g) {
    SCOPED_TRACE("group " + std::to_string(g));
    const cGeomGroup &a = got.groups[g], &b = want.groups[g];
    EXPECT_EQ(a.mVertexIndices, b.mVertexIndices);
    // Held against the group's own list instead of the model's count, so a builder that swaps the
    // list and leaves a stale count is caught.
    EXPECT_EQ(a.mnVertexIndexCount, uint32(a.mVertexIndices.size()));
    EXPECT_EQ(a.mnLinkage, b.mnLinkage);
    EXPECT_EQ(a.mnPrimitiveType, b.mnPrimitiveType);
    EXPECT_EQ(a.mnFlags, b.mnFlags);
    EXPECT_EQ(a.msName, b.msName);
    EXPECT_EQ(a.mRemappedBoneIndices, b.mRemappedBoneIndices);
  }
}

class SGBuilderModels : public sgtest::SceneGraphTest {};

// ---------------------------------------------------------------- compactor

// The compactor's rules on a snapshot. A linkage whose numbering (with the
// copies splitting makes) would pass what 16-bit vertex numbers hold keeps
// its vertices and its groups their indices.
State ReferenceCompact(const State& in, bool split) {
  // Works in two passes on a copy. The first numbers the vertices of each linkage in the order its
  // groups use them; the second writes vertex counts, class lists and group indices from that
  // numbering. What neither pass reaches keeps its input value.
  State out = in;
  const size_t groups = in.groups.size(), linkages = in.linkages.size();
  // For each group, where its new indices begin in `fresh` and how many there are. Both stay -1
  // for a group whose linkage does not exist, which later leaves that group untouched.
  std::vector<sint32> start(groups, -1), count(groups, -1);
  std::vector<uint32> fresh;
  // For each linkage, the old vertex behind every new number. Splitting can put the same old
  // vertex behind several new ones.
  std::vector<std::vector<uint16>> oldByNew(linkages);
  std::vector<bool> kept(linkages, false);
  for (size_t l = 0; l < linkages; ++l) {
    // One slot per vertex of the linkage, so group indices must lie below mnVertexCount; the
    // containers given to this model keep to that.
    std::vector<sint32> remap(in.linkages[l].mnVertexCount, -1);
    uint32 next = 0;
    const size_t first = fresh.size();
    for (size_t g = 0; g < groups; ++g) {
      if (in.groups[g].mnLinkage != l) continue;
      start[g] = sint32(fresh.size());
      uint32 lo = ~0u, hi = 0;
      for (uint16 x : in.groups[g].mVertexIndices) {
        // First use decides the number: indices 5, 5, 2 become 0, 0, 1.
        if (remap[x] < 0) remap[x] = sint32(next++);
        fresh.push_back(uint32(remap[x]));
        lo = std::min<uint32>(lo, x), hi = std::max<uint32>(hi, x);
      }
      count[g] = sint32(fresh.size()) - start[g];
      // Forgets the group's numbers so that later groups get copies, except that of its highest
      // vertex, since the loop stops before hi. After indices 2, 4, 3 become 0, 1, 2, vertices 2
      // and 3 are forgotten and 4 keeps 1, so a next group 4, 2 becomes 1, 3. An empty group has
      // lo above hi and forgets nothing.
      if (split)
        for (uint32 x = lo; x < hi; ++x) remap[x] = -1;
    }
    // `next` is a count, so 65536 still fits, with 65535 as its highest number. Past that the
    // linkage's entries are taken off `fresh` again and its groups return to -1, as if they had
    // never been numbered.
    if (next > 65536) {
      kept[l] = true;
      fresh.resize(first);
      for (size_t g = 0; g < groups; ++g)
        if (in.groups[g].mnLinkage == l) start[g] = count[g] = -1;
      continue;
    }
    // Finds the highest new number, which sizes the table. A linkage that no group index uses gets
    // b = 0 and so a table of one entry, old vertex 0: it shrinks to a single vertex.
    uint32 b = 0;
    for (size_t k = first; k < fresh.size(); ++k) b = std::max(b, fresh[k]);
    oldByNew[l].assign(b + 1, 0);
    for (size_t g = 0; g < groups; ++g)
      if (in.groups[g].mnLinkage == l)
        for (sint32 i = 0; i < count[g]; ++i) oldByNew[l][fresh[size_t(start[g] + i)]] = in.groups[g].mVertexIndices[size_t(i)];
  }
  // With no index numbered anywhere the container stays whole, including linkages that would
  // otherwise shrink to one vertex.
  if (fresh.empty()) return out;
  for (size_t l = 0; l < linkages; ++l) {
    if (kept[l]) continue;
    cGeomLinkage& link = out.linkages[l];
    link.mnVertexCount = uint32(oldByNew[l].size());
    for (int c = 0; c < 3; ++c) {
      const std::vector<uint16>& was = in.linkages[l].mClassIndices[c];
      std::vector<uint16> list;
      // An empty class list means that the vertex number is itself the entry, so the old number is
      // written out. New vertices from old 7 and 2 get the list 7, 2, or was[7], was[2] where a
      // list existed. Either way the result is an explicit list for all three classes.
      for (uint16 old : oldByNew[l]) list.push_back(was.empty() ? old : was[old]);
      link.mClassIndices[c] = list;
    }
  }
  for (size_t g = 0; g < groups; ++g)
    if (count[g] > 0) {
      // The length stays as it was, one new index for each old one. Groups that were empty fail
      // the test above and need no change.
      out.groups[g].mVertexIndices.clear();
      for (sint32 i = 0; i < count[g]; ++i) out.groups[g].mVertexIndices.push_back(uint16(fresh[size_t(start[g] + i)]));
    }
  return out;
}

TEST_F(SGBuilderModels, CompactorMatchesTheModelOnSeededContainers) {
  // Counts the rounds that gave the first linkage a new class 0 list, so the test cannot pass on
  // containers that leave the compactor nothing to do.
  uint32 changed = 0;
  for (uint32 round = 0; round < 600; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Rng rng(round + 1);
    cJQRefPtr<cGeometryDataContainer> c = NewContainer();
    const uint32 linkages = 1 + rng.Below(3);
    for (uint32 l = 0; l < linkages; ++l) {
      // Every fifth round has at most three vertices, which makes groups share vertices far more
      // often.
      const uint32 n = 1 + rng.Below(round % 5 == 0 ? 3 : 40);
      std::vector<float> pos(size_t(n) * 3);
      for (float& x : pos) x = rng.Unit();
      const uint32 e = AddData(*c, kUsagePosition, 0, kGeomFloat3, 0, pos, n);
      c->AddLinkage();
      c->AddLinkageElement(l, e);
      c->SetLinkageVertexCount(l, n);
      for (uint32 cls = 0; cls < 3; ++cls)
        if (rng.Below(2)) {
          tIdx list(n);
          // Entries up to 999 run past the element's items on purpose: compacting has to carry
          // them along by vertex and does not look them up.
          for (uint16& v : list) v = uint16(rng.Below(1000));
          c->SetLinkageClassIndices(l, cls, list.data(), n);
        }
    }
    const uint32 groups = rng.Below(6);
    for (uint32 g = 0; g < groups; ++g) {
      // Now and then a group of a linkage the container lacks.
      const uint32 l = rng.Below(10) == 0 ? linkages + rng.Below(2) : rng.Below(linkages);
      const uint32 h = c->AddGroup(rng.Below(2) ? kGeomTriangleList : kGeomLineList, "g", l, sint32(rng.Below(4)) - 1);
      // A group of a missing linkage has no vertex count to draw from, so 8 stands in. Its indices
      // must come out unchanged.
      const uint32 n = l < linkages ? c->GetLinkageInfo(l).mnVertexCount : 8;
      // About a quarter of the groups are empty.
      tIdx idx(rng.Below(4) == 0 ? 0 : 1 + rng.Below(15));
      for (uint16& v : idx) v = uint16(rng.Below(n));
      c->SetGroupVertexIndices(h, idx.data(), uint32(idx.size()));
    }
    const bool split = rng.Below(3) != 0;
    // Has to be taken before Build, which rewrites the container in place. The model is worked out
    // from this copy alone.
    const State before = Snapshot(*c);
    const State want = ReferenceCompact(before, split);
    cJQRefPtr<cCompactorBuilder> b(new cCompactorBuilder());
    b->SetSplitSharedVertices(split);
    b->Build(c.get());
    const State got = Snapshot(*c);
    ExpectSameState(got, want);
    // Stops at the first bad round, so the trace names one seed and is not buried under later
    // rounds.
    if (HasFailure()) return;
    changed += got.linkages[0].mClassIndices[0] != before.linkages[0].mClassIndices[0];
  }
  EXPECT_GT(changed, 200u);
}

// At the 16-bit limit: a linkage of 65536 vertices used in reverse order
// takes every number; a second group sharing a vertex still fits when it
// shares its number and would need number 65536 when it gets a copy.
TEST_F(SGBuilderModels, CompactorAtTheSixteenBitLimit) {
  for (const bool split : {false, true}) {
    SCOPED_TRACE(split ? "split" : "shared");
    cJQRefPtr<cGeometryDataContainer> c = NewContainer();
    const uint32 n = 65536;
    // Three items are enough for a linkage of 65536 vertices, because the numbering follows the
    // group indices and never reads a position.
    const uint32 small = AddData(*c, kUsagePosition, 0, kGeomFloat3, 0, std::vector<float>(9, 1.0f), 3);
    c->AddLinkage();
    c->AddLinkageElement(0, small);
    c->SetLinkageVertexCount(0, n);
    tIdx all(n), cls(n);
    // Vertex 65535 - v stands at place v, so vertex 5 is used at place 65530 and gets that number.
    // The class entries v * 7 wrap at 16 bits, but as 7 is odd all 65536 differ, so an entry
    // carried to the wrong vertex shows.
    for (uint32 v = 0; v < n; ++v) all[v] = uint16(n - 1 - v), cls[v] = uint16(v * 7);
    c->SetLinkageClassIndices(0, 2, cls.data(), n);
    c->SetGroupVertexIndices(c->AddGroup(kGeomTriangleList, "a", 0, -1), all.data(), n);
    const tIdx shared{5, 5, 5};
    c->SetGroupVertexIndices(c->AddGroup(kGeomTriangleList, "b", 0, -1), shared.data(), 3);
    const State before = Snapshot(*c);
    const State want = ReferenceCompact(before, split);
    cJQRefPtr<cCompactorBuilder> b(new cCompactorBuilder());
    b->SetSplitSharedVertices(split);
    b->Build(c.get());
    ExpectSameState(Snapshot(*c), want);
    // Without splitting vertex 5 keeps its number 65530 and everything fits. With splitting it was
    // forgotten after group "a" and would need 65536, so the whole linkage is left alone and the
    // group still reads 5, 5, 5.
    EXPECT_EQ(c->GetGroupInfo(1).mVertexIndices, split ? shared : tIdx({65530, 65530, 65530}));
    // The count is 65536 either way: once because each vertex got a number, once because the
    // linkage was kept.
    EXPECT_EQ(c->GetLinkageInfo(0).mnVertexCount, n);
  }
}

// ---------------------------------------------------------------- bounding volumes

struct MeshModel {
  // Tells a mesh that no triangle reached, for which the container must return null, from one that
  // has contents.
  bool made = false;
  std::vector<cVector3> vertices;
  tIdx indices;
};

struct BoundingModel {
  // Takes triangles when the container has no weight channel; with one they go to `bones`, which
  // has an entry for each transform whether or not it gets a mesh.
  MeshModel whole;
  std::vector<MeshModel> bones;
};

// The bounding volume rules: dominant bones from the weight channels, then
// each used triangle into the whole-model mesh (no weights) or into the mesh
// of each distinct dominant bone of its corners, in that bone's space.
BoundingModel ReferenceBounding(const cGeometryDataContainer& c, bool namedOnly, const std::set<std::string>& lowerNames) {
  BoundingModel m;
  const uint32 bones = c.GetTransformCount();
  m.bones.resize(bones);
  std::vector<sint32> bone;
  std::vector<float> best;
  for (uint32 e = 0; e < c.GetElementCount(); ++e) {
    const cGeomElement& el = c.GetElementInfo(e);
    if (el.mnUsage != kUsageBoneWeight || el.mnDataType != 0 || el.mnClass != 0) continue;
    // The first weight channel sets the size for all, so later channels must not list a vertex
    // past its item count. It also makes `bone` non-empty, and from then on triangles go to bone
    // meshes even if no channel lists a vertex.
    if (bone.empty()) bone.assign(el.mnItemCount, -1), best.assign(el.mnItemCount, -1.0f);
    for (size_t k = 0; k < el.mElemIndices.size(); ++k) {
      float w;
      std::memcpy(&w, &el.mData[k * 4], 4);
      const uint16 v = el.mElemIndices[k];
      // The comparison is strict, so of equal weights the earlier channel keeps the vertex: 0.5
      // for bone 2 followed by 0.5 for bone 1 leaves bone 2. Starting at -1 lets a weight of 0
      // claim a vertex that nothing else has claimed.
      if (w > best[v]) best[v] = w, bone[v] = sint32(el.mnUsageIndex);
    }
  }
  auto lower = [](std::string s) {
    for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  // Adds one triangle under its position numbers, without renumbering. The vertex array grows to
  // the highest corner used: corner 5 in an empty mesh makes six entries, and those no triangle
  // names keep a default vector.
  auto put = [](MeshModel& mesh, uint16 a, uint16 b, uint16 d, const cVector3* p) {
    const uint16 corner[3] = {a, b, d};
    for (int k = 0; k < 3; ++k) {
      if (mesh.vertices.size() <= corner[k]) mesh.vertices.resize(size_t(corner[k]) + 1);
      mesh.vertices[corner[k]] = p[k];
      mesh.indices.push_back(corner[k]);
    }
    mesh.made = true;
  };
  for (uint32 g = 0; g < c.GetGroupCount(); ++g) {
    const cGeomGroup& group = c.GetGroupInfo(g);
    // Names are compared in lower case. With named groups only and no names given, no group passes
    // and no mesh is made.
    if (namedOnly && !lowerNames.count(lower(group.msName))) continue;
    if (group.mnPrimitiveType != 2 || group.mVertexIndices.empty()) continue;
    // The generator lists one position element, of class 0, per linkage.
    const cGeomLinkage& link = c.GetLinkageInfo(group.mnLinkage);
    sint32 posElement = -1;
    for (uint16 e : link.mEltArrayIndices)
      if (c.GetElementInfo(e).mnUsage == kUsagePosition) posElement = e;
    if (posElement < 0) continue;
    const cGeomElement& pos = c.GetElementInfo(uint32(posElement));
    auto point = [&](uint16 p) {
      float f[3];
      // Twelve bytes are three packed floats. They are copied out because the data is a byte array
      // with no promise of float alignment.
      std::memcpy(f, &pos.mData[size_t(p) * 12], 12);
      return cVector3(f[0], f[1], f[2]);
    };
    const std::vector<uint16>& cls = link.mClassIndices[0];
    // The condition i + 3 leaves out one or two indices at the end that form no whole triangle.
    for (size_t i = 0; i + 3 <= group.mVertexIndices.size(); i += 3) {
      uint16 p[3];
      for (int k = 0; k < 3; ++k) {
        const uint16 v = group.mVertexIndices[i + size_t(k)];
        // Corners become position numbers here, and all that follows, bones included, goes by
        // position and not by vertex.
        p[k] = cls.empty() ? v : cls[v];
      }
      if (bone.empty()) {
        const cVector3 at[3] = {point(p[0]), point(p[1]), point(p[2])};
        put(m.whole, p[0], p[1], p[2], at);
        continue;
      }
      std::vector<sint32> owners;
      for (uint16 x : p) {
        // A position past the weight channels, or one that no channel lists, belongs to bone 0.
        const sint32 b = x < bone.size() && bone[x] >= 0 ? bone[x] : 0;
        // Each bone is noted once, so a triangle with corners of bones 2, 2, 0 goes in full into
        // the meshes of bones 2 and 0, and not twice into that of bone 2.
        if (std::find(owners.begin(), owners.end(), b) == owners.end()) owners.push_back(b);
      }
      for (sint32 b : owners) {
        // Read afresh for every owner, because TransformPoint changes the points in place; reused
        // points would carry the previous bone's transform into the next mesh.
        cVector3 at[3] = {point(p[0]), point(p[1]), point(p[2])};
        for (cVector3& q : at) c.GetTransform(uint32(b)).TransformPoint(q);
        put(m.bones[size_t(b)], p[0], p[1], p[2], at);
      }
    }
  }
  return m;
}

// Null has to match a mesh that was never made. Coordinates are compared exactly, which works
// because the model goes through the same transform calls as the container offers. Sizes are
// asserted before the vertices are indexed.
void ExpectMesh(const cGeometryMesh* got, const MeshModel& want, const std::string& what) {
  ASSERT_EQ(got != nullptr, want.made) << what;
  if (!got) return;
  EXPECT_EQ(got->mIndices, want.indices) << what;
  ASSERT_EQ(got->mVertices.size(), want.vertices.size()) << what;
  for (size_t v = 0; v < want.vertices.size(); ++v) {
    EXPECT_EQ(got->mVertices[v].x, want.vertices[v].x) << what << " vertex " << v;
    EXPECT_EQ(got->mVertices[v].y, want.vertices[v].y) << what << " vertex " << v;
    EXPECT_EQ(got->mVertices[v].z, want.vertices[v].z) << what << " vertex " << v;
  }
}

TEST_F(SGBuilderModels, BoundingVolumesMatchTheModelOnSeededContainers) {
  const char* kNames[] = {"wall", "Floor", "roof"};
  uint32 wholeMeshes = 0, boneMeshes = 0;
  for (uint32 round = 0; round < 500; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Rng rng(1000 + round);
    cJQRefPtr<cGeometryDataContainer> c = NewContainer();
    // Every seventh round has one single position, so all its triangles collapse to a point. They
    // still have to be recorded.
    const uint32 positions = 1 + rng.Below(round % 7 == 0 ? 1 : 30);
    const bool skinned = rng.Below(2);
    // A skinned round needs at least one transform, since the channels draw a bone below this
    // count and positions without weights fall to bone 0.
    const uint32 transforms = rng.Below(5) + (skinned ? 1 : 0);
    for (uint32 t = 0; t < transforms; ++t)
      c->AddTransform(cRigidTransform(cVector3(rng.Unit() * 9, rng.Unit(), rng.Unit()),
                                      cQuaternion(rng.Unit(), rng.Unit(), rng.Unit(), 1.0f)));
    const uint32 linkages = 1 + rng.Below(2);
    for (uint32 l = 0; l < linkages; ++l) {
      const uint32 n = 1 + rng.Below(20);
      c->AddLinkage();
      c->SetLinkageVertexCount(l, n);
      if (rng.Below(6) == 0) continue;  // a linkage without positions
      std::vector<float> pos(size_t(positions) * 3);
      for (float& x : pos) x = rng.Unit() * 50;
      c->AddLinkageElement(l, AddData(*c, kUsagePosition, 0, kGeomFloat3, 0, pos, positions));
      // With more vertices than positions a class list is required, as bare vertex numbers would
      // read past the position data. Otherwise it is left to chance, so both ways of reading
      // occur.
      if (rng.Below(2) || n > positions) {
        tIdx list(n);
        for (uint16& v : list) v = uint16(rng.Below(positions));
        c->SetLinkageClassIndices(l, 0, list.data(), n);
      }
    }
    if (skinned)
      for (uint32 k = 0, channels = 1 + rng.Below(4); k < channels; ++k) {
        // Weights in quarters, so that equal weights of two bones occur.
        tIdx at;
        std::vector<float> w;
        for (uint32 p = 0; p < positions; ++p)
          if (rng.Below(3)) at.push_back(uint16(p)), w.push_back(float(rng.Below(5)) / 4.0f);
        // The bone is drawn anew for every channel, so two channels can name the same bone.
        AddData(*c, kUsageBoneWeight, rng.Below(transforms), kGeomFloat1, 0, w, positions, at);
      }
    for (uint32 g = 0, groups = rng.Below(5); g < groups; ++g) {
      const uint32 l = rng.Below(linkages);
      const uint32 h =
          c->AddGroup(rng.Below(6) == 0 ? kGeomLineList : kGeomTriangleList, kNames[rng.Below(3)], l, -1);
      tIdx idx(3 * rng.Below(6));
      for (uint16& v : idx) v = uint16(rng.Below(c->GetLinkageInfo(l).mnVertexCount));
      c->SetGroupVertexIndices(h, idx.data(), uint32(idx.size()));
    }
    cJQRefPtr<cBoundingVolumeBuilder> b(new cBoundingVolumeBuilder());
    std::set<std::string> lowerNames;
    for (uint32 k = 0; k < 3; ++k)
      if (rng.Below(2)) {
        std::string name = kNames[k];
        // The builder may get the name in capitals while the groups keep their own spelling, so a
        // match depends on letter case being ignored. The model is given the lower-case form.
        if (rng.Below(2)) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        b->AddBoundingGroupName(name.c_str());
        std::transform(name.begin(), name.end(), name.begin(), ::tolower);
        lowerNames.insert(name);
      }
    const bool namedOnly = rng.Below(3) == 0;
    b->SetNamedGroupsOnly(namedOnly);
    const BoundingModel want = ReferenceBounding(*c, namedOnly, lowerNames);
    // Bounding volumes are results beside the geometry: elements, linkages and groups have to be
    // unchanged after Build.
    const State before = Snapshot(*c);
    b->Build(c.get());
    ExpectSameState(Snapshot(*c), before);
    // Without groups the builder leaves even the bone mesh list empty. As soon as there is one
    // group, the list has an entry for every transform, null where no triangle arrived.
    if (c->GetGroupCount() == 0) {
      EXPECT_EQ(c->GetBoundingMesh(), nullptr);
      EXPECT_EQ(c->GetBoneMeshCount(), 0u);
      continue;
    }
    ExpectMesh(c->GetBoundingMesh(), want.whole, "whole model");
    ASSERT_EQ(c->GetBoneMeshCount(), transforms);
    for (uint32 t = 0; t < transforms; ++t) ExpectMesh(c->GetBoneMesh(t), want.bones[t], "bone " + std::to_string(t));
    if (HasFailure()) return;
    wholeMeshes += want.whole.made;
    for (const MeshModel& m : want.bones) boneMeshes += m.made;
  }
  // Both kinds of mesh must have turned up often enough; otherwise the rounds would mostly compare
  // null with null.
  EXPECT_GT(wholeMeshes, 50u);
  EXPECT_GT(boneMeshes, 100u);
}

// ---------------------------------------------------------------- morph layers

struct MorphSource {
  uint32 n = 0;
  std::map<uint32, std::map<uint16, cVector3>> position, normal;  // target -> vertex -> delta
};

struct MorphLayers {
  // Indexed by layer, then vertex. Layer 0 holds each vertex's largest record, layer 1 the next,
  // and a vertex with fewer records has zero deltas in the rest.
  std::vector<std::vector<cVector3>> position, normal;
  std::vector<uint32> targets;  // packed bytes per vertex
};

// The morph rules for one linkage read by vertex number: per vertex the
// records of the targets that move it, by size (the position delta's length
// plus a thousandth of the normal delta's), those below the threshold
// dropped, at most the maximum (never more than four) kept.
MorphLayers ReferenceMorph(const MorphSource& s, uint32 targets, bool normals, float tau, uint32 mx) {
  // One target's effect on one vertex. A target that gives only a position or only a normal delta
  // leaves the other at zero.
  struct Record {
    uint32 target;
    float size;
    cVector3 p, nrm;
  };
  std::vector<std::vector<Record>> per(s.n);
  for (uint32 t = 0; t < targets; ++t)
    for (uint16 v = 0; v < s.n; ++v) {
      const bool moved = s.position.count(t) && s.position.at(t).count(v);
      const bool turned = s.normal.count(t) && s.normal.at(t).count(v);
      if (!moved && !turned) continue;
      Record r{t, 0, moved ? s.position.at(t).at(v) : cVector3(), turned && normals ? s.normal.at(t).at(v) : cVector3()};
      r.size = r.p.Length();
      // A large normal delta can keep a record whose position delta alone would go: lengths 0.0004
      // and 2.0 add up to 0.0024, above a threshold of 0.001. A normal delta of 0.3 by itself
      // counts 0.0003 and is dropped.
      if (normals) r.size += 0.001f * r.nrm.Length();
      per[v].push_back(r);
    }
  MorphLayers out;
  size_t deepest = 0;
  for (auto& records : per) {
    // Largest first, so that the small records gather at the end, where they can be popped until
    // one reaches the threshold. A size equal to the threshold stays, and a threshold of 0 drops
    // nothing.
    std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.size > b.size; });
    while (!records.empty() && records.back().size < tau) records.pop_back();
    // A maximum of 8 still means four, since a vertex has four target bytes. A maximum of 0
    // empties every list and leaves no layer.
    if (records.size() > std::min<uint32>(mx, 4)) records.resize(std::min<uint32>(mx, 4));
    deepest = std::max(deepest, records.size());
  }
  // The vertex with the most records decides how many layers the linkage gets.
  out.position.assign(deepest, std::vector<cVector3>(s.n));
  if (normals) out.normal.assign(deepest, std::vector<cVector3>(s.n));
  out.targets.assign(s.n, 0);
  for (uint32 v = 0; v < s.n; ++v)
    for (size_t j = 0; j < per[v].size(); ++j) {
      out.position[j][v] = per[v][j].p;
      if (normals) out.normal[j][v] = per[v][j].nrm;
      // Layer j uses byte j: target 3 in layer 0 and target 5 in layer 1 give 3 + 5 * 256 = 1283.
      // An unused byte is 0, which also names target 0, but its layer's delta is zero and moves
      // nothing.
      out.targets[v] |= (per[v][j].target & 0xFF) << (8 * j);
    }
  return out;
}

template <class T>
std::vector<uint8> Bytes(const std::vector<T>& v) {
  // The bytes stand in memory order, as AddData hands them over. An empty vector is passed by,
  // because its data pointer may be null and memcpy wants valid pointers.
  std::vector<uint8> b(v.size() * sizeof(T));
  if (!b.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

TEST_F(SGBuilderModels, MorphLayersMatchTheModelOnSeededContainers) {
  // Delta sizes around the threshold and well above it; each one a little
  // apart from the others so that no two records of a vertex tie.
  const float kSizes[] = {0.0004f, 0.00099f, 0.0012f, 0.01f, 0.3f, 2.0f};
  // Counts the linkages that ended up with layers, so that high thresholds and a maximum of 0
  // cannot quietly leave the test without any.
  uint32 layered = 0;
  // The first rounds run without settings (the defaults hold), the others
  // with a threshold and a maximum of their own.
  cJQPropertyService* properties = new cJQPropertyService();
  // Takes the service out of the framework however the test ends, also when an ASSERT returns
  // early. `on` is set from the result of registering, so a service that never got in is not
  // removed.
  struct Unregister {
    cJQFrameWork& frameWork;
    cJQPropertyService* service;
    bool on = false;
    ~Unregister() {
      if (on) frameWork.UnregisterService(service);
    }
  } registered{mFrameWork, properties};
  for (uint32 round = 0; round < 400; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Rng rng(5000 + round);
    // These two values have to equal the builder's own defaults, because the first hundred rounds
    // run without a property service.
    float tau = 0.001f;
    uint32 mx = 4;
    if (round == 100) {
      registered.on = mFrameWork.RegisterService(properties);
      ASSERT_TRUE(registered.on);
    }
    if (round >= 100) {
      const float kTaus[] = {0.001f, 0.0f, 0.0015f, 0.5f};
      const uint32 kMaxima[] = {4, 0, 1, 2, 3, 8};
      // The sets include the edges: a threshold of 0 that keeps every record, a maximum of 0 that
      // keeps none, and 8, which lies above the four a vertex can hold.
      tau = kTaus[rng.Below(4)], mx = kMaxima[rng.Below(6)];
      ASSERT_TRUE(properties->SetValue("geomMorphTargetDeltaThreshold", AnyFloat32(tau)));
      ASSERT_TRUE(properties->SetValue("geomMaxMorphTargetDeltasPerVertex", AnyUint32(mx)));
    }
    cJQRefPtr<cGeometryDataContainer> c = NewContainer();
    const uint32 targets = 1 + rng.Below(7);
    // The number of string pairs tells the builder how many morph targets there are; the names
    // themselves are not looked at here.
    for (uint32 t = 0; t < targets; ++t) c->AddStringPair(("m" + std::to_string(t)).c_str(), "");
    const uint32 linkages = 1 + rng.Below(3);
    std::vector<MorphSource> sources(linkages);
    std::vector<bool> preset(linkages, false);
    std::vector<std::vector<cGeomElement>> keptElements(linkages);  // what each linkage keeps, in list order
    // Runs on across linkages and targets, so no scale factor below comes twice.
    uint32 jitter = 0;
    for (uint32 l = 0; l < linkages; ++l) {
      MorphSource& s = sources[l];
      s.n = 1 + rng.Below(12);
      c->AddLinkage();
      c->SetLinkageVertexCount(l, s.n);
      // The positions hold the linkage's own number, so an element listed by the wrong linkage
      // shows in the data.
      std::vector<float> pos(size_t(s.n) * 3, float(l));
      c->AddLinkageElement(l, AddData(*c, kUsagePosition, 0, kGeomFloat3, 3, pos, s.n));
      keptElements[l].push_back(c->GetElementInfo(c->GetElementCount() - 1));
      if (rng.Below(8) == 0) {
        // A linkage that already lists target numbers is taken as converted: it gets no layers and
        // keeps this element, though its delta sources still have to go.
        c->AddLinkageElement(l, AddData(*c, kUsageTargetIndices, 0, kGeomUint32, 3, std::vector<uint32>(s.n, 7), s.n));
        keptElements[l].push_back(c->GetElementInfo(c->GetElementCount() - 1));
        preset[l] = true;
      }
      // A target past the string pairs is not a morph of this container.
      for (uint32 t = 0; t < targets + 1; ++t)
        for (int kind = 0; kind < 2; ++kind) {
          if (rng.Below(3) == 0) continue;
          tIdx at;
          std::vector<float> values;
          for (uint16 v = 0; v < s.n; ++v) {
            if (rng.Below(2)) continue;
            const float size = kSizes[rng.Below(6)] * (1.0f + 0.001f * float(++jitter));
            cVector3 d(rng.Unit(), rng.Unit(), rng.Unit());
            const float len = d.Length();
            // Scales the random direction to the chosen length. A zero vector has no direction to
            // scale, so the x axis takes its place and a division by zero is avoided.
            d = len > 0 ? cVector3(d.x * size / len, d.y * size / len, d.z * size / len) : cVector3(size, 0, 0);
            at.push_back(v);
            values.insert(values.end(), {d.x, d.y, d.z});
            // The model keeps the same floats that go into the element, which lets the layers be
            // compared byte for byte. The extra target is added to the container but left out
            // here, so it must not appear in any layer.
            if (t < targets) (kind == 0 ? s.position : s.normal)[t][v] = d;
          }
          // An empty vertex list would reach the container as no list at all, and the element
          // would no longer be a sparse one.
          if (at.empty()) continue;
          c->AddLinkageElement(l, AddData(*c, kind == 0 ? kUsageMorphPositionDelta : kUsageMorphNormalDelta, t,
                                          kGeomFloat3, kind == 0 ? 0u : 1u, values, s.n, at));
        }
    }
    // A bone channel without transforms is dropped unconverted.
    AddData(*c, kUsageBoneWeight, 0, kGeomFloat1, 0, std::vector<float>{0.5f}, 1, tIdx{0});

    cJQRefPtr<cProcessDeformationsBuilder> b(new cProcessDeformationsBuilder());
    b->Build(c.get());

    // The source channels must be gone from the whole container, including those of linkages that
    // already had target numbers and those of the target past the string pairs.
    for (uint32 e = 0; e < c->GetElementCount(); ++e) {
      const uint32 u = c->GetElementInfo(e).mnUsage;
      EXPECT_TRUE(u != kUsageBoneWeight && u != kUsageMorphPositionDelta && u != kUsageMorphNormalDelta) << e;
    }
    ASSERT_EQ(c->GetLinkageCount(), linkages);
    for (uint32 l = 0; l < linkages; ++l) {
      SCOPED_TRACE("linkage " + std::to_string(l));
      const MorphSource& s = sources[l];
      // Normal layers are expected only if some normal delta exists. With position deltas alone
      // the sizes and the layers leave normals out.
      bool listsNormals = false, listsDeltas = false;
      for (const auto& [t, m] : s.normal) listsNormals = listsNormals || !m.empty();
      for (const auto& [t, m] : s.position) listsDeltas = listsDeltas || !m.empty();
      // The expected list keeps the old elements first, then adds position layers, normal layers
      // and last the target numbers.
      std::vector<cGeomElement> want = keptElements[l];
      if (!preset[l] && (listsNormals || listsDeltas)) {
        const MorphLayers m = ReferenceMorph(s, targets, listsNormals, tau, mx);
        auto element = [&](uint32 usage, uint32 index, std::vector<uint8> data) {
          cGeomElement e;
          e.mnItemCount = s.n, e.mnUsage = usage, e.mnUsageIndex = index, e.mnClass = 3;
          e.mnDataType = usage == kUsageTargetIndices ? kGeomUint32 : kGeomFloat3;
          e.mData = std::move(data);
          want.push_back(e);
        };
        for (size_t j = 0; j < m.position.size(); ++j) element(kUsagePosDelta, uint32(j), Bytes(m.position[j]));
        for (size_t j = 0; j < m.normal.size(); ++j) element(kUsageNormDelta, uint32(j), Bytes(m.normal[j]));
        // If the threshold or the maximum removed every record there are no layers, and then no
        // target element either.
        if (!m.position.empty()) element(kUsageTargetIndices, 0, Bytes(m.targets));
        layered += !m.position.empty();
      }
      const cGeomLinkage& link = c->GetLinkageInfo(l);
      ASSERT_EQ(link.mEltArrayIndices.size(), want.size());
      // Looks elements up through the linkage's list and compares contents, as removing the
      // sources can shift element numbers.
      for (size_t k = 0; k < want.size(); ++k)
        ExpectSameElement(c->GetElementInfo(link.mEltArrayIndices[k]), want[k], "listed " + std::to_string(k));
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(layered, 250u);
}

// A target number is one byte of "targetidx": with more than 256 morph
// targets, a delta of target 260 would be stored as target 4 and move the
// vertex under target 4's weight. Such a delta is no layer at all; the
// targets a byte names convert as ever.
TEST_F(SGBuilderModels, MorphTargetsPastWhatAByteNamesMakeNoLayer) {
  cJQRefPtr<cGeometryDataContainer> c = NewContainer();
  // With 300 pairs target 260 is a proper morph target; what rules it out is the byte alone, since
  // 260 & 0xFF is 4.
  for (uint32 t = 0; t < 300; ++t) c->AddStringPair(("m" + std::to_string(t)).c_str(), "");
  c->AddLinkage();
  c->SetLinkageVertexCount(0, 3);
  c->AddLinkageElement(0, AddData(*c, kUsagePosition, 0, kGeomFloat3, 3, std::vector<float>(9, 0.0f), 3));
  // Each of the three targets moves a vertex of its own: 260 moves vertex 0, 4 moves vertex 1 and
  // 255 moves vertex 2. No vertex therefore needs more than one layer.
  c->AddLinkageElement(0, AddData(*c, kUsageMorphPositionDelta, 260, kGeomFloat3, 0, std::vector<float>{1, 0, 0}, 3, {0}));
  c->AddLinkageElement(0, AddData(*c, kUsageMorphPositionDelta, 4, kGeomFloat3, 0, std::vector<float>{0, 1, 0}, 3, {1}));
  c->AddLinkageElement(0, AddData(*c, kUsageMorphPositionDelta, 255, kGeomFloat3, 0, std::vector<float>{0, 0, 1}, 3, {2}));
  cJQRefPtr<cProcessDeformationsBuilder> b(new cProcessDeformationsBuilder());
  b->Build(c.get());
  const tIdx& listed = c->GetLinkageInfo(0).mEltArrayIndices;
  ASSERT_EQ(listed.size(), 3u);  // positions, one delta layer, target numbers
  const cGeomElement& layer = c->GetElementInfo(listed[1]);
  const cGeomElement& targets = c->GetElementInfo(listed[2]);
  EXPECT_EQ(layer.mnUsage, kUsagePosDelta);
  // Vertex 0 stays at zero, because the delta of target 260 was its only one.
  EXPECT_EQ(layer.mData, Bytes(std::vector<float>{0, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(targets.mnUsage, kUsageTargetIndices);
  // The first entry is an unused 0, not the 4 that cutting 260 to a byte would leave; 255 is the
  // last target that fits.
  EXPECT_EQ(targets.mData, Bytes(std::vector<uint32>{0, 4, 255}));
}

// ---------------------------------------------------------------- tangents

struct Vd {
  // Double precision keeps the model's own rounding well below the tolerances of the float
  // comparison.
  double x = 0, y = 0, z = 0;
};
Vd operator+(Vd a, Vd b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vd operator-(Vd a, Vd b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vd operator*(double s, Vd a) { return {s * a.x, s * a.y, s * a.z}; }
double DotD(Vd a, Vd b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vd CrossD(Vd a, Vd b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// The tangent rules in double precision for one linkage whose vertices read
// positions, normals and coordinates by vertex number. `comparable` is off
// where the accumulated tangent is too close to zero or to the normal for
// rounding to leave its direction settled.
struct TangentModel {
  // Unit tangents, left at zero where `comparable` is off. `touched` says whether some triangle
  // uses the vertex, even one that adds no direction.
  std::vector<Vd> t;
  std::vector<bool> comparable, touched;
};

TangentModel ReferenceTangents(const std::vector<Vd>& p, const std::vector<Vd>& nrm, const std::vector<std::array<double, 2>>& uv,
                               const std::vector<tIdx>& groups) {
  const size_t n = p.size();
  std::vector<Vd> t(n), b(n), nn(n);
  std::vector<bool> touched(n, false);
  for (const tIdx& idx : groups)
    for (size_t k = 0; k + 3 <= idx.size(); k += 3) {
      const uint16 i0 = idx[k], i1 = idx[k + 1], i2 = idx[k + 2];
      const Vd e1 = p[i1] - p[i0], e2 = p[i2] - p[i0];
      const double ds1 = uv[i1][0] - uv[i0][0], dt1 = uv[i1][1] - uv[i0][1];
      const double ds2 = uv[i2][0] - uv[i0][0], dt2 = uv[i2][1] - uv[i0][1];
      // Zero when the texture coordinates of the triangle lie on a line, which includes any
      // triangle that names a vertex twice. Its sign turns with mirrored coordinates, and so do
      // both directions below.
      const double det = ds1 * dt2 - dt1 * ds2;
      const Vd cr = CrossD(e1, e2);
      const double area = 0.5 * std::sqrt(DotD(cr, cr));
      Vd ft, fb;
      if (std::fabs(det) > 1e-6) {
        // Weighting by area lets large triangles count for more. For corners (0,0), (1,0), (1,1)
        // with coordinates (0,0), (0,1), (1,1), det is -1 and the area 0.5, so ft is (0, 0.5, 0):
        // the direction in which the first coordinate grows.
        ft = (area / det) * (dt2 * e1 - dt1 * e2);
        fb = (area / det) * (ds1 * e2 - ds2 * e1);
      }
      // Corners are marked even when ft and fb are zero, so a vertex used by flat triangles alone
      // counts as touched but does not become comparable.
      for (uint16 v : {i0, i1, i2}) t[v] = t[v] + ft, b[v] = b[v] + fb, touched[v] = true;
    }
  TangentModel m;
  for (size_t v = 0; v < n; ++v) {
    Vd u = touched[v] ? nrm[v] : Vd{0, 0, 1};
    u = (1.0 / std::sqrt(DotD(u, u))) * u;
    // Takes out the part along the normal, leaving a tangent in the surface plane; l is the length
    // that remains.
    const Vd t1 = t[v] - DotD(t[v], u) * u;
    const double l = std::sqrt(DotD(t1, t1));
    // Both sums must be longer than 1e-4, and over a hundredth of the tangent must remain beside
    // the normal. Below that, float rounding could turn the result anywhere.
    bool fine = DotD(t[v], t[v]) > 1e-8 && DotD(b[v], b[v]) > 1e-8 && l > 1e-2 * std::sqrt(DotD(t[v], t[v]));
    if (fine) {
      // The second direction has to survive as well, with over a hundredth of its length left once
      // the normal and the tangent are taken out of it.
      const Vd tu = (1.0 / l) * t1, b1 = b[v] - DotD(b[v], u) * u, b2 = b1 - DotD(tu, b1) * tu;
      fine = std::sqrt(DotD(b2, b2)) > 1e-2 * std::sqrt(DotD(b[v], b[v]));
    }
    m.comparable.push_back(fine);
    m.touched.push_back(touched[v]);
    m.t.push_back(fine ? (1.0 / l) * t1 : Vd{});
  }
  return m;
}

// Several groups over several linkages, some sharing a linkage, some named
// in other letter case, with mirrored texture coordinates: one tangent
// element per linkage that a selected group reaches, made in order after the
// elements there were, listed last by its linkage, and each vertex's tangent
// the model's. Renumbering the vertices and reordering the triangles gives
// the same tangents.
TEST_F(SGBuilderModels, TangentElementsMatchTheModelAndIgnoreVertexOrder) {
  const char* kNames[] = {"glass", "Wood", "stone"};
  uint32 compared = 0;
  for (uint32 round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Rng rng(9000 + round);
    const uint32 linkages = 1 + rng.Below(3);
    // The geometry in its first numbering. Both passes build their container from it, and the
    // model reads it directly.
    struct Source {
      std::vector<Vd> p, n;
      std::vector<std::array<double, 2>> uv;
      std::vector<std::pair<uint32, tIdx>> groups;  // name, indices
    };
    std::vector<Source> src(linkages);
    for (Source& s : src) {
      const uint32 nv = 3 + rng.Below(15);
      for (uint32 v = 0; v < nv; ++v) {
        s.p.push_back({rng.Unit() * 3, rng.Unit() * 3, rng.Unit() * 3});
        // Adding 2 keeps z between 1 and 3, so the length is never zero and the division below
        // holds.
        Vd nrm{rng.Unit(), rng.Unit(), rng.Unit() + 2.0};
        s.n.push_back((1.0 / std::sqrt(DotD(nrm, nrm))) * nrm);
        const double u = rng.Unit(), w = rng.Unit();
        // Every fourth vertex mirrors the one before in the first coordinate.
        s.uv.push_back(v % 4 == 3 ? std::array<double, 2>{-s.uv[v - 1][0], s.uv[v - 1][1]} : std::array<double, 2>{u, w});
      }
      for (uint32 g = 0, groups = 1 + rng.Below(3); g < groups; ++g) {
        tIdx idx(3 * (1 + rng.Below(6)));
        // Corners are drawn freely and may repeat, so triangles without area occur among the
        // others.
        for (uint16& i : idx) i = uint16(rng.Below(nv));
        s.groups.push_back({rng.Below(3), idx});
      }
    }
    // May be empty. Then no group is selected and the element count must not change at all.
    std::set<uint32> chosen;
    for (uint32 k = 0; k < 3; ++k)
      if (rng.Below(2)) chosen.insert(k);
    // Permutations of the vertex numbers and of the triangle order.
    std::vector<std::vector<uint16>> perm(linkages);
    for (uint32 l = 0; l < linkages; ++l) {
      perm[l].resize(src[l].p.size());
      for (uint16 v = 0; v < perm[l].size(); ++v) perm[l][v] = v;
      // Shuffles by swapping from the end. Afterwards perm[l][v] is the number that vertex v has
      // in the second pass.
      for (size_t v = perm[l].size(); v > 1; --v) std::swap(perm[l][v - 1], perm[l][rng.Below(uint32(v))]);
    }
    std::vector<std::vector<float>> results[2];
    for (int pass = 0; pass < 2; ++pass) {
      cJQRefPtr<cGeometryDataContainer> c = NewContainer();
      // Takes number 0 and is listed by no linkage, so the elements of linkage l are 3l + 1 to 3l
      // + 3, as the list check below expects.
      c->AddElement(kUsageColor, 0, kGeomUint32, 3);  // an element before any tangent
      for (uint32 l = 0; l < linkages; ++l) {
        const Source& s = src[l];
        const size_t nv = s.p.size();
        // On odd rounds the renumbered linkage reads each of the three
        // elements through its own class list, each list a rotation.
        const bool lists = pass && round % 2;
        std::vector<float> p(nv * 3), n(nv * 3), uv(nv * 2);
        tIdx classList[3] = {tIdx(nv), tIdx(nv), tIdx(nv)};
        for (size_t v = 0; v < nv; ++v) {
          const size_t at = pass ? perm[l][v] : v;
          size_t entry[3] = {at, at, at};
          // With 10 vertices, vertex 4 finds its position in entry 5, its normal in 6 and its
          // coordinates in 7. As the three differ, reading an element through the wrong class list
          // gives wrong values.
          for (uint32 k = 0; lists && k < 3; ++k) entry[k] = (at + k + 1) % nv, classList[k][at] = uint16(entry[k]);
          p[entry[0] * 3] = float(s.p[v].x), p[entry[0] * 3 + 1] = float(s.p[v].y), p[entry[0] * 3 + 2] = float(s.p[v].z);
          n[entry[1] * 3] = float(s.n[v].x), n[entry[1] * 3 + 1] = float(s.n[v].y), n[entry[1] * 3 + 2] = float(s.n[v].z);
          uv[entry[2] * 2] = float(s.uv[v][0]), uv[entry[2] * 2 + 1] = float(s.uv[v][1]);
        }
        c->AddLinkage();
        c->SetLinkageVertexCount(l, uint32(nv));
        c->AddLinkageElement(l, AddData(*c, kUsagePosition, 0, kGeomFloat3, lists ? 0 : 3, p, uint32(nv)));
        c->AddLinkageElement(l, AddData(*c, kUsageNormal, 0, kGeomFloat3, lists ? 1 : 3, n, uint32(nv)));
        c->AddLinkageElement(l, AddData(*c, kUsageTexCoord, 0, kGeomFloat2, lists ? 2 : 3, uv, uint32(nv)));
        for (uint32 k = 0; lists && k < 3; ++k) c->SetLinkageClassIndices(l, k, classList[k].data(), uint32(nv));
      }
      // Groups in an interleaved order over the linkages.
      for (uint32 k = 0; k < 3; ++k)
        for (uint32 l = 0; l < linkages; ++l)
          if (k < src[l].groups.size()) {
            tIdx idx = src[l].groups[k].second;
            if (pass) {
              for (uint16& i : idx) i = perm[l][i];
              std::vector<std::array<uint16, 3>> tri;
              // The corners of a triangle stay in their order and only the triangles are turned
              // round. The same contributions are then added up in another order, which changes
              // nothing but rounding.
              for (size_t i = 0; i < idx.size(); i += 3) tri.push_back({idx[i], idx[i + 1], idx[i + 2]});
              std::reverse(tri.begin(), tri.end());
              idx.clear();
              for (auto& t3 : tri) idx.insert(idx.end(), t3.begin(), t3.end());
            }
            std::string name = kNames[src[l].groups[k].first];
            // Only the second pass spells the group names in capitals; the builder gets the same
            // names in both passes, so letter case must not matter.
            if (pass) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
            const uint32 h = c->AddGroup(kGeomTriangleList, name.c_str(), l, -1);
            c->SetGroupVertexIndices(h, idx.data(), uint32(idx.size()));
          }
      cJQRefPtr<cTangentSpaceBuilder> b(new cTangentSpaceBuilder());
      for (uint32 k : chosen) b->AddTangentGroupName(kNames[k]);
      const uint32 e0 = c->GetElementCount();
      b->Build(c.get());

      // Tangent arrays are made in the order of the names, then groups.
      std::vector<uint32> order;
      for (uint32 k : {0u, 2u, 1u})  // glass, stone, Wood: the names' order without regard to case
        if (chosen.count(k))
        for (uint32 g = 0; g < 3; ++g)
          for (uint32 l = 0; l < linkages; ++l)
            if (g < src[l].groups.size() && src[l].groups[g].first == k &&
                std::find(order.begin(), order.end(), l) == order.end())
              order.push_back(l);
      // The groups are added per k round-robin, so ascending group number
      // is (g, l) order; `order` follows the names, then that.
      ASSERT_EQ(c->GetElementCount(), e0 + order.size());
      // Linkages that get no tangents keep an empty entry, which the comparison below uses to skip
      // them.
      results[pass].assign(linkages, {});
      for (size_t k = 0; k < order.size(); ++k) {
        const uint32 l = order[k];
        const cGeomElement& e = c->GetElementInfo(e0 + uint32(k));
        EXPECT_EQ(e.mnUsage, kUsageTangent);
        EXPECT_EQ(e.mnDataType, kGeomFloat3);
        EXPECT_EQ(e.mnClass, 3u);
        EXPECT_EQ(e.mnItemCount, src[l].p.size());
        // For linkage 1 this is 4, 5, 6 and then the new element. A linkage reached by several
        // selected groups still has just one tangent element.
        EXPECT_EQ(c->GetLinkageInfo(l).mEltArrayIndices, (tIdx{uint16(3 * l + 1), uint16(3 * l + 2), uint16(3 * l + 3), uint16(e0 + k)}));
        ASSERT_EQ(e.mData.size(), src[l].p.size() * 12);
        results[pass][l].resize(src[l].p.size() * 3);
        std::memcpy(results[pass][l].data(), e.mData.data(), e.mData.size());
      }
      for (uint32 l = 0; l < linkages; ++l) {
        if (std::find(order.begin(), order.end(), l) == order.end()) {
          // A linkage without a selected group keeps its three elements and nothing more.
          EXPECT_EQ(c->GetLinkageInfo(l).mEltArrayIndices.size(), 3u) << "linkage " << l;
        }
      }
    }
    for (uint32 l = 0; l < linkages; ++l) {
      if (results[0][l].empty()) continue;
      std::vector<tIdx> groups;
      // Only groups with a chosen name add to the tangents, though other groups may use the same
      // vertices.
      for (const auto& [name, idx] : src[l].groups)
        if (chosen.count(name)) groups.push_back(idx);
      const TangentModel m = ReferenceTangents(src[l].p, src[l].n, src[l].uv, groups);
      for (size_t v = 0; v < src[l].p.size(); ++v) {
        const float* a = &results[0][l][v * 3];
        // The second pass stores vertex v under its new number, so the result is fetched through
        // the permutation.
        const float* z = &results[1][l][size_t(perm[l][v]) * 3];
        if (!m.touched[v]) {
          // No triangle adds anything here, so the value follows from the normal alone and has to
          // be the same to the last bit in both passes.
          for (int k = 0; k < 3; ++k) EXPECT_EQ(a[k], z[k]) << "linkage " << l << " vertex " << v;
        }
        if (!m.comparable[v]) continue;
        // Adding the triangles in reverse order rounds differently, hence a tolerance instead of
        // equality.
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], z[k], 2e-4) << "linkage " << l << " vertex " << v;
        ++compared;
        const double dot = a[0] * m.t[v].x + a[1] * m.t[v].y + a[2] * m.t[v].z;
        // For a unit tangent this allows an angle of about 0.8 degrees from the model. A tangent
        // with the wrong sign gives a dot product near -1 and fails.
        EXPECT_GT(dot, 1.0 - 1e-4) << "linkage " << l << " vertex " << v;
      }
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(compared, 1000u);
}

// The last vertex numbers 16-bit indices reach: a quad on vertices 65532 ..
// 65535 of a linkage of 65536 gets tangents along its first coordinate, the
// untouched vertices the fallback from their normal; a triangle on position
// 65535 gives a bounding mesh of 65536 vertices.
TEST_F(SGBuilderModels, TangentsAndBoundingMeshAtTheSixteenBitLimit) {
  const uint32 n = 65536;
  cJQRefPtr<cGeometryDataContainer> c = NewContainer();
  std::vector<float> pos(size_t(n) * 3, 0.0f), nrm(size_t(n) * 3, 0.0f), uv(size_t(n) * 2, 0.0f);
  // The first texture coordinate follows y instead of x, so the expected tangent (0, 1, 0) cannot
  // be mistaken for the fallback (1, 0, 0).
  const float corner[4][4] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {1, 1, 1, 1}, {0, 1, 1, 0}};  // x, y, u, v
  for (uint32 v = 0; v < n; ++v) nrm[size_t(v) * 3 + 2] = 1.0f;
  for (uint32 k = 0; k < 4; ++k) {
    const size_t v = n - 4 + k;
    pos[v * 3] = corner[k][0], pos[v * 3 + 1] = corner[k][1];
    uv[v * 2] = corner[k][2], uv[v * 2 + 1] = corner[k][3];  // u grows along y
  }
  c->AddLinkage();
  c->SetLinkageVertexCount(0, n);
  c->AddLinkageElement(0, AddData(*c, kUsagePosition, 0, kGeomFloat3, 0, pos, n));
  c->AddLinkageElement(0, AddData(*c, kUsageNormal, 0, kGeomFloat3, 3, nrm, n));
  c->AddLinkageElement(0, AddData(*c, kUsageTexCoord, 0, kGeomFloat2, 3, uv, n));
  const tIdx quad{65532, 65533, 65534, 65532, 65534, 65535};
  c->SetGroupVertexIndices(c->AddGroup(kGeomTriangleList, "top", 0, -1), quad.data(), 6);
  // Has no area, but its corners still count. Corner 65535 makes the mesh 65536 entries long, a
  // size that a 16-bit counter would turn into 0.
  const tIdx last{65535, 0, 65535};
  c->SetGroupVertexIndices(c->AddGroup(kGeomTriangleList, "edge", 0, -1), last.data(), 3);

  cJQRefPtr<cTangentSpaceBuilder> tangent(new cTangentSpaceBuilder());
  // Selects "top" alone, so the "edge" triangle does not touch vertex 0 for tangents and it keeps
  // the fallback.
  tangent->AddTangentGroupName("TOP");
  tangent->Build(c.get());
  ASSERT_EQ(c->GetElementCount(), 4u);
  const cGeomRange<cGeomFloat3> t = c->GetElementFloat3Range(3);
  ASSERT_EQ(t.Count(), n);
  // Samples both ends, the middle and the border between 65531 and 65532, where the fallback stops
  // and the quad begins.
  for (uint32 v : {0u, 1u, 40000u, 65531u, 65532u, 65533u, 65534u, 65535u}) {
    const float want[3] = {v >= n - 4 ? 0.0f : 1.0f, v >= n - 4 ? 1.0f : 0.0f, 0.0f};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t[v].v[k], want[k], 1e-6) << "vertex " << v;
  }

  cJQRefPtr<cBoundingVolumeBuilder> bounding(new cBoundingVolumeBuilder());
  bounding->AddBoundingGroupName("Edge");
  bounding->SetNamedGroupsOnly(true);
  bounding->Build(c.get());
  const cGeometryMesh* mesh = c->GetBoundingMesh();
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->mVertices.size(), size_t(n));
  EXPECT_EQ(mesh->mIndices, last);
  // The last position is the quad's fourth corner, so the topmost index was read and stored
  // without wrapping.
  EXPECT_EQ(mesh->mVertices[65535], cVector3(0, 1, 0));
}

// ---------------------------------------------------------------- damaged containers

// Containers whose parts disagree: group indices past their linkage, class
// entries past the elements, short class lists and element data, linkage
// lists naming elements the container lacks, sparse entries past their
// items, groups of missing linkages, empty linkages. The chain of builders
// runs through them, and what it makes stays inside what it describes.
TEST_F(SGBuilderModels, DamagedContainersPassTheChainCleanly) {
  for (uint32 round = 0; round < 300; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Rng rng(20000 + round);
    cJQRefPtr<cGeometryDataContainer> c = NewContainer();
    for (uint32 t = 0, n = rng.Below(4); t < n; ++t) c->AddTransform(cRigidTransform());
    for (uint32 t = 0, n = rng.Below(3); t < n; ++t) c->AddStringPair("m", "");
    const uint32 linkages = 1 + rng.Below(3);
    // Gives the full count three times out of four and otherwise anything from 0 up to it, which
    // makes data and lists that are too short.
    auto items = [&](uint32 count) { return rng.Below(4) == 0 ? rng.Below(count + 1) : count; };
    for (uint32 l = 0; l < linkages; ++l) {
      // Some linkages are empty, and a few have 65536 to 65538 vertices, at or past what a 16-bit
      // index can reach.
      const uint32 n = rng.Below(6) == 0 ? 0 : rng.Below(40) == 0 ? 65536 + rng.Below(3) : 1 + rng.Below(20);
      c->AddLinkage();
      c->SetLinkageVertexCount(l, n);
      const uint32 per = n + rng.Below(3);
      // Data of a length that is no whole number of entries now and then.
      std::vector<float> three(size_t(items(per)) * 3 + rng.Below(2)), two(size_t(items(per)) * 2 + rng.Below(2));
      for (float& x : three) x = rng.Unit();
      for (float& x : two) x = rng.Unit();
      c->AddLinkageElement(l, AddData(*c, kUsagePosition, 0, kGeomFloat3, rng.Below(2) ? 0 : 3, three, per));
      c->AddLinkageElement(l, AddData(*c, kUsageNormal, 0, kGeomFloat3, rng.Below(2) ? 1 : 3, three, per));
      c->AddLinkageElement(l, AddData(*c, kUsageTexCoord, 0, kGeomFloat2, 3, two, per));
      for (uint32 k = 0, channels = rng.Below(3); k < channels; ++k) {
        tIdx at(rng.Below(6));
        // Up to three past the element's last item.
        for (uint16& v : at) v = uint16(rng.Below(per + 4));
        // Weights of any sign, and now and then not a number or infinite.
        std::vector<float> w(items(uint32(at.size())));
        const float odd[] = {NAN, INFINITY, -INFINITY, -0.5f};
        for (float& x : w) x = rng.Below(8) == 0 ? odd[rng.Below(4)] : rng.Unit();
        c->AddLinkageElement(l, AddData(*c, kUsageBoneWeight, rng.Below(5), kGeomFloat1, 0, w,
                                        rng.Below(8) == 0 ? 70000 + rng.Below(10) : per, at));
        std::vector<float> d(size_t(items(uint32(at.size()))) * 3, 0.25f);
        c->AddLinkageElement(l, AddData(*c, rng.Below(2) ? kUsageMorphPositionDelta : kUsageMorphNormalDelta,
                                        rng.Below(3), kGeomFloat3, rng.Below(2), d, per, at));
      }
      // Far above the number of elements these loops can make, so the number is sure to be
      // missing.
      if (rng.Below(4) == 0) c->AddLinkageElement(l, 900 + rng.Below(50));  // an element the container lacks
      for (uint32 cls = 0; cls < 3; ++cls)
        if (rng.Below(3) == 0) {
          tIdx list(items(n));
          // Up to two past the items of the linkage's elements, so a lookup through the list can
          // miss.
          for (uint16& v : list) v = uint16(rng.Below(per + 3));
          c->SetLinkageClassIndices(l, cls, list.data(), uint32(list.size()));
        }
    }
    for (uint32 g = 0, groups = rng.Below(5); g < groups; ++g) {
      const uint32 l = rng.Below(8) == 0 ? linkages : rng.Below(linkages);
      const uint32 h = c->AddGroup(rng.Below(4) ? kGeomTriangleList : kGeomLineList, "g", l, -1);
      const uint32 n = l < linkages ? c->GetLinkageInfo(l).mnVertexCount : 4;
      tIdx idx(3 * rng.Below(5));
      for (uint16& v : idx)
        v = uint16(rng.Below(4) == 0 ? rng.Below(std::min<uint32>(n + 3, 65536)) : rng.Below(n ? std::min<uint32>(n, 40) : 1));
      c->SetGroupVertexIndices(h, idx.data(), uint32(idx.size()));
    }
    cJQRefPtr<cCompactorBuilder> compactor(new cCompactorBuilder());
    cJQRefPtr<cTangentSpaceBuilder> tangent(new cTangentSpaceBuilder());
    tangent->AddTangentGroupName("g");
    cJQRefPtr<cBoundingVolumeBuilder> bounding(new cBoundingVolumeBuilder());
    cJQRefPtr<cProcessDeformationsBuilder> deform(new cProcessDeformationsBuilder());
    // The order matters: the bounding volumes read the bone weight channels, which the
    // deformations builder removes, so it comes last. The compactor goes first so that the others
    // work on the renumbered vertices.
    cGeometryBuilder* chain[] = {compactor.get(), tangent.get(), bounding.get(), deform.get()};
    for (cGeometryBuilder* b : chain) b->Build(c.get());

    for (uint32 e = 0; e < c->GetElementCount(); ++e) {
      const cGeomElement& el = c->GetElementInfo(e);
      if (el.mnUsage == kUsageTangent) {
        // Every tangent element has to hold exactly the three floats for each item that it claims,
        // whatever the state of the source data.
        EXPECT_EQ(el.mData.size(), size_t(el.mnItemCount) * 12) << e;
      }
    }
    // At most three transforms are added, so three bone meshes cover them all; those that come
    // back null are skipped.
    for (cGeometryMesh* m : {c->GetBoundingMesh(), c->GetBoneMesh(0), c->GetBoneMesh(1), c->GetBoneMesh(2)}) {
      if (!m) continue;
      for (uint16 i : m->mIndices) EXPECT_LT(i, m->mVertices.size());
    }
    if (HasFailure()) return;
  }
}

// ---------------------------------------------------------------- stored forms

std::string Written(cGeometryBuilder& b) {
  // Finds the concrete type by casting and calls its Write. A builder of another type leaves
  // `written` false and fails the check, which is an EXPECT because ASSERT cannot be used in a
  // function that returns a value.
  cSGMemoryWriter out;
  bool written = false;
  if (auto* t = dynamic_cast<cTangentSpaceBuilder*>(&b)) written = t->Write(out);
  if (auto* v = dynamic_cast<cBoundingVolumeBuilder*>(&b)) written = v->Write(out);
  if (auto* k = dynamic_cast<cCompactorBuilder*>(&b)) written = k->Write(out);
  if (auto* p = dynamic_cast<cProcessDeformationsBuilder*>(&b)) written = p->Write(out);
  EXPECT_TRUE(written);
  return out.mBytes;
}

bool ReadFrom(cGeometryBuilder& b, const std::string& bytes) {
  // The reader works on the string's bytes, which stay alive for the call even when the caller
  // passes a temporary substring.
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  if (auto* t = dynamic_cast<cTangentSpaceBuilder*>(&b)) return t->Read(in);
  if (auto* v = dynamic_cast<cBoundingVolumeBuilder*>(&b)) return v->Read(in);
  if (auto* k = dynamic_cast<cCompactorBuilder*>(&b)) return k->Read(in);
  if (auto* p = dynamic_cast<cProcessDeformationsBuilder*>(&b)) return p->Read(in);
  return false;
}

// Each builder's stream against bytes written field by field, read back into
// a fresh builder and written again unchanged; every shorter stream is
// refused and leaves a builder that writes what it wrote before.
TEST_F(SGBuilderModels, StoredFormsReadBackAndRefuseEveryCut) {
  // Each stream opens with the builder's own class descriptor, followed by the one of the base
  // class.
  auto header = [](cSGMemoryWriter& w, const cSGClassDescriptor& d) {
    w.WriteClassDescriptor(d);
    w.WriteClassDescriptor({"cGeometryBuilder", 0, 3});
  };
  cJQRefPtr<cTangentSpaceBuilder> tangent(new cTangentSpaceBuilder());
  for (const char* n : {"b", "A", "a", "glass"}) tangent->AddTangentGroupName(n);
  cSGMemoryWriter tangentBytes;
  header(tangentBytes, {"cTangentSpaceBuilder", 0x5D054225, 2});
  tangentBytes.WriteUint32(3);
  // Of "A" and "a" the first one added stays with its spelling, so four calls leave three names,
  // sorted without regard to case.
  for (const char* n : {"A", "b", "glass"}) tangentBytes.WriteString(n, uint32(std::strlen(n)));

  cJQRefPtr<cBoundingVolumeBuilder> bounding(new cBoundingVolumeBuilder());
  for (const char* n : {"Wall", "floor", "WALL"}) bounding->AddBoundingGroupName(n);
  bounding->SetNamedGroupsOnly(true);
  cSGMemoryWriter boundingBytes;
  header(boundingBytes, {"cBoundingVolumeBuilder", 0x1CFECEB8, 2});
  boundingBytes.WriteBool(true);
  boundingBytes.WriteUint32(2);
  // Plain byte order would put "Wall" before "floor"; the stored order ignores case. The flag and
  // the count come before the names.
  for (const char* n : {"floor", "Wall"}) boundingBytes.WriteString(n, uint32(std::strlen(n)));

  cJQRefPtr<cCompactorBuilder> compactor(new cCompactorBuilder());
  // Changed from its default, yet the expected stream holds nothing beyond the two descriptors.
  compactor->SetSplitSharedVertices(false);
  cSGMemoryWriter compactorBytes;
  header(compactorBytes, {"cCompactorBuilder", 0xDCDDA078, 1});

  cJQRefPtr<cProcessDeformationsBuilder> deform(new cProcessDeformationsBuilder());
  cSGMemoryWriter deformBytes;
  header(deformBytes, {"cProcessDeformationsBuilder", 0x5CE7E026, 1});

  const struct {
    cGeometryBuilder* builder;
    std::string want;
    // Makes a new builder on each call. Every cut needs its own, so that one refused read cannot
    // hide what another left behind.
    cGeometryBuilder* (*fresh)();
  } kCases[] = {
      {tangent.get(), tangentBytes.mBytes, [] { return static_cast<cGeometryBuilder*>(new cTangentSpaceBuilder()); }},
      {bounding.get(), boundingBytes.mBytes, [] { return static_cast<cGeometryBuilder*>(new cBoundingVolumeBuilder()); }},
      {compactor.get(), compactorBytes.mBytes, [] { return static_cast<cGeometryBuilder*>(new cCompactorBuilder()); }},
      {deform.get(), deformBytes.mBytes,
       [] { return static_cast<cGeometryBuilder*>(new cProcessDeformationsBuilder()); }},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.builder->GetName());
    const std::string bytes = Written(*k.builder);
    EXPECT_EQ(bytes, k.want);
    cJQRefPtr<cGeometryBuilder> back(k.fresh());
    ASSERT_TRUE(ReadFrom(*back, bytes));
    EXPECT_EQ(Written(*back), bytes);
    // Runs from the empty stream to one byte short of the whole, so cuts fall inside descriptors,
    // counts and names alike.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
      cJQRefPtr<cGeometryBuilder> other(k.fresh());
      const std::string before = Written(*other);
      EXPECT_FALSE(ReadFrom(*other, bytes.substr(0, cut))) << "cut at " << cut;
      // A read that fails halfway must not leave names or flags it had already taken in.
      EXPECT_EQ(Written(*other), before) << "cut at " << cut;
    }
  }
  // The split flag is not stored: a read builder splits again.
  cJQRefPtr<cCompactorBuilder> read(new cCompactorBuilder());
  // Set to false first, so that the true found below can only come from the read.
  read->SetSplitSharedVertices(false);
  ASSERT_TRUE(ReadFrom(*read, compactorBytes.mBytes));
  EXPECT_TRUE(read->GetSplitSharedVertices());
}

}  // namespace
