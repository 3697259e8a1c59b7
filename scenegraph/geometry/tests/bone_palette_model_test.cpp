// Bone-palette partitioning against a model of the rules, compared exactly:
// seeded skinned containers (1 to 255 bones, one to three stored weights,
// triangles that use the most bones a triangle can, degenerate, duplicate
// and incomplete triangles, empty groups, unskinned groups) are run through
// SGPartitionBonePalettes, and every output group is checked piece by piece:
// its triangles in assignment order, its local vertices, its palette slots,
// its blend bytes and weights. The builder's own entry is driven the same
// way from seeded bone channels, and with influence sets whose weights
// vanish or sum to nothing, and with empty meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>

#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyService.h"
#include "scenegraph/core/tests/sg_test_support.h"
#include "scenegraph/geometry/GeometryElementAccess.h"
#include "scenegraph/geometry/ProcessDeformationsBuilder.h"
#include "scenegraph/geometry/SGGeometryDirector.h"

namespace {

constexpr uint32 kPaletteRoom = 60;

struct PaletteRng {
  std::mt19937 engine;
  explicit PaletteRng(uint32 seed) : engine(seed) {}
  uint32 Below(uint32 n) { return n ? uint32(engine() % n) : 0; }
  float Unit() { return float(engine() >> 8) * (1.0f / 16777216.0f); }
};

// One skinned source vertex as the influence conversion leaves it.
struct SourceVertex {
  uint8 bytes[4] = {255, 255, 255, 255};
  float weights[3] = {0, 0, 0};
};

struct ModelPiece {
  std::vector<uint16> palette;              // slot -> bone
  std::map<uint16, uint16> slotOf;          // bone -> slot
  std::vector<uint32> vertices;             // local -> source vertex
  std::map<uint32, uint16> localOf;         // source vertex -> local
  std::vector<uint16> indices;              // three local numbers per triangle
};

struct ModelTriangle {
  uint16 v[3];
  std::set<uint16> bones;
  bool assigned = false;
};

// The influence table of one vertex: bone -> weight, the first weight of a
// bone kept. A byte naming no transform (255 among them) is no influence.
std::map<uint16, float> ModelInfluences(const SourceVertex& s, uint32 w, float t, uint32 transforms) {
  std::map<uint16, float> out;
  float r = 1.0f;
  for (uint32 i = 0; i < w; ++i) {
    const uint16 bone = s.bytes[i];
    if (bone == 255 || bone >= transforms) continue;
    if (i < w - 1) {
      if (s.weights[i] >= t) {
        r -= s.weights[i];
        out.emplace(bone, s.weights[i]);
      }
    } else if (r >= t) {
      out.emplace(bone, r);
    }
  }
  return out;
}

void ModelAssign(ModelTriangle& tri, ModelPiece& p) {
  for (uint16 b : tri.bones)  // ascending
    if (p.slotOf.emplace(b, uint16(p.palette.size())).second) p.palette.push_back(b);
  for (uint16 v : tri.v) {
    auto [it, fresh] = p.localOf.emplace(v, uint16(p.vertices.size()));
    if (fresh) p.vertices.push_back(v);
    p.indices.push_back(it->second);
  }
  tri.assigned = true;
}

uint32 ModelCost(const ModelTriangle& tri, const ModelPiece& p) {
  uint32 cost = 0;
  for (uint16 b : tri.bones) cost += p.slotOf.count(b) ? 0 : 1;
  return cost;
}

// The greedy partition, step by step: first every triangle that adds no
// bone, then the cheapest one (the first of a tie, a cost of 1 ending the
// search), in a new piece when it would bring the palette to the limit.
std::vector<ModelPiece> ModelPartition(std::vector<ModelTriangle> tris) {
  std::vector<ModelPiece> pieces;
  if (tris.empty()) return pieces;
  pieces.emplace_back();
  ModelAssign(tris[0], pieces.back());
  for (;;) {
    for (ModelTriangle& tri : tris)
      if (!tri.assigned && ModelCost(tri, pieces.back()) == 0) ModelAssign(tri, pieces.back());
    ModelTriangle* found = nullptr;
    uint32 best = 0;
    for (ModelTriangle& tri : tris) {
      if (tri.assigned) continue;
      const uint32 cost = ModelCost(tri, pieces.back());
      if (!found || cost < best) found = &tri, best = cost;
      if (best == 1) break;
    }
    if (!found) break;
    if (pieces.back().palette.size() + best >= kPaletteRoom) pieces.emplace_back();
    ModelAssign(*found, pieces.back());
  }
  return pieces;
}

struct GroupSpec {
  std::string name;
  uint32 linkage;  // 0 skinned, 1 unskinned
  sint32 flags;
  std::vector<uint16> indices;
};

struct PaletteCase {
  const char* what;
  uint32 seed;
  uint32 bones;       // bones the vertices draw from
  uint32 transforms;  // may be fewer
  uint32 w;           // stored weights per vertex
  bool widest;        // every vertex w bones, triangles over disjoint bone sets
  uint32 vertices;
  uint32 triangles;
};

class BonePaletteModel : public sgtest::SceneGraphTest {
 protected:
  void SetUp() override {
    SceneGraphTest::SetUp();
    properties = new cJQPropertyService();
    ASSERT_TRUE(mFrameWork.RegisterService(properties));
  }
  void TearDown() override {
    mFrameWork.UnregisterService(properties);
    SceneGraphTest::TearDown();
  }
  static cJQRefPtr<cGeometryDataContainer> NewContainer() {
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
    return c;
  }
  static const cGeomElement* Listed(const cGeometryDataContainer& c, uint32 linkage, uint32 usage) {
    for (uint16 e : c.GetLinkageInfo(linkage).mEltArrayIndices)
      if (c.GetElementInfo(e).mnUsage == usage && c.GetElementInfo(e).mnUsageIndex == 0) return &c.GetElementInfo(e);
    return nullptr;
  }
  template <class T>
  static T At(const cGeomElement& e, size_t i) {
    T v{};
    if ((i + 1) * sizeof(T) <= e.mData.size()) std::memcpy(&v, e.mData.data() + i * sizeof(T), sizeof(T));
    return v;
  }
  // Every output group of `target` against the model: the groups of the
  // unskinned linkage (1, of 4 vertices) copied with one shared linkage,
  // every skinned group (linkage 0, position entries `positionOf`) as the
  // model's pieces in order; nothing else.
  static void ExpectPieces(const cGeometryDataContainer& target, const std::vector<GroupSpec>& groups,
                           const std::vector<std::map<uint16, float>>& influences,
                           const std::vector<uint16>& positionOf, uint32 p, uint32 w, uint32& mostPieces) {
    uint32 out = 0;
    mostPieces = 0;
    sint32 plainCopy = -1;
    for (const GroupSpec& g : groups) {
      SCOPED_TRACE(g.name);
      if (g.linkage == 1) {
        ASSERT_LT(out, target.GetGroupCount());
        const cGeomGroup& got = target.GetGroupInfo(out++);
        EXPECT_EQ(got.msName, g.name);
        EXPECT_EQ(got.mVertexIndices, g.indices);
        EXPECT_EQ(got.mnFlags, g.flags);
        if (plainCopy < 0) plainCopy = sint32(got.mnLinkage);
        EXPECT_EQ(got.mnLinkage, uint32(plainCopy)) << "an unskinned linkage is copied once";
        EXPECT_EQ(target.GetLinkageInfo(got.mnLinkage).mnVertexCount, 4u);
        continue;
      }
      std::vector<ModelTriangle> tris;
      for (size_t i = 0; i + 3 <= g.indices.size(); i += 3) {
        ModelTriangle tri{{g.indices[i], g.indices[i + 1], g.indices[i + 2]}, {}, false};
        for (uint16 v : tri.v)
          for (const auto& [bone, weight] : influences[v]) tri.bones.insert(bone);
        tris.push_back(std::move(tri));
      }
      const std::vector<ModelPiece> pieces = ModelPartition(tris);
      mostPieces = std::max<uint32>(mostPieces, uint32(pieces.size()));
      for (size_t pi = 0; pi < pieces.size(); ++pi) {
        SCOPED_TRACE("piece " + std::to_string(pi));
        const ModelPiece& m = pieces[pi];
        ASSERT_LT(out, target.GetGroupCount());
        const cGeomGroup& got = target.GetGroupInfo(out++);
        EXPECT_EQ(got.msName, g.name);
        EXPECT_EQ(got.mnFlags, g.flags);
        EXPECT_EQ(got.mnPrimitiveType, uint32(kGeomTriangleList));
        EXPECT_LT(m.palette.size(), size_t(kPaletteRoom));
        EXPECT_EQ(got.mRemappedBoneIndices, m.palette) << "palette in order of first use";
        ASSERT_EQ(got.mVertexIndices, m.indices) << "triangles in assignment order";
        const uint32 e = got.mnLinkage;
        const cGeomLinkage& link = target.GetLinkageInfo(e);
        ASSERT_EQ(link.mnVertexCount, m.vertices.size());
        const cGeomRange<uint16> position = target.GetLinkageClassIndexRange(e, 0);
        for (uint32 v = 0; v < m.vertices.size(); ++v) EXPECT_EQ(position[v], positionOf[m.vertices[v]]);
        const cGeomElement* gotBlend = Listed(target, e, kUsageBlendIndices);
        const cGeomElement* gotWeights = Listed(target, e, kUsageWeights);
        ASSERT_TRUE(gotBlend && gotWeights);
        ASSERT_EQ(link.mEltArrayIndices.size(), 3u);
        EXPECT_EQ(link.mEltArrayIndices[0], p);
        EXPECT_EQ(gotWeights->mnDataType, w - 1);
        ASSERT_EQ(gotBlend->mData.size(), m.vertices.size() * 4);
        ASSERT_EQ(gotWeights->mData.size(), m.vertices.size() * 4 * w);
        for (uint32 v = 0; v < m.vertices.size(); ++v) {
          const std::map<uint16, float>& want = influences[m.vertices[v]];
          const uint32 value = At<uint32>(*gotBlend, v);
          // (bone, weight) as the piece names them, heaviest first; equal
          // weights may come in either order, so both sides are put in bone
          // order within a weight.
          std::vector<std::pair<float, uint16>> have, expect;
          float previous = 0;
          for (uint32 i = 0; i < 4; ++i) {
            const uint32 slot = (value >> (8 * i)) & 0xFF;
            if (i >= want.size()) {
              EXPECT_EQ(slot, 0xFFu) << "vertex " << v << " byte " << i;
              continue;
            }
            ASSERT_LT(slot, m.palette.size());
            EXPECT_EQ(slot, m.slotOf.at(got.mRemappedBoneIndices[slot]));
            const float weight = At<float>(*gotWeights, size_t(v) * w + i);
            if (i > 0) {
              EXPECT_LE(weight, previous) << "heaviest first";
            }
            previous = weight;
            have.emplace_back(-weight, got.mRemappedBoneIndices[slot]);
          }
          for (uint32 i = uint32(want.size()); i < w; ++i)
            EXPECT_EQ(At<float>(*gotWeights, size_t(v) * w + i), 0.0f);
          for (const auto& [bone, weight] : want) expect.emplace_back(-weight, bone);
          std::sort(have.begin(), have.end());
          std::sort(expect.begin(), expect.end());
          EXPECT_EQ(have, expect) << "vertex " << v << " (source " << m.vertices[v] << ")";
        }
      }
    }
    EXPECT_EQ(out, target.GetGroupCount()) << "nothing added";
  }
  cJQPropertyService* properties = nullptr;
};

// A seeded source vertex: up to w bones (exactly w for the widest case),
// with bytes past the stored weights that must never be read, bytes of 255
// and of bones past the transforms, and weights that are zero, tiny, tied,
// or sum past one.
SourceVertex RandomVertex(PaletteRng& rng, const PaletteCase& k, uint32 band, uint32 bands) {
  SourceVertex s;
  const uint32 width = std::max<uint32>(k.bones / bands, 1);
  const uint32 count = k.widest ? k.w : rng.Below(k.w + 1);
  std::set<uint32> taken;
  for (uint32 i = 0; i < count; ++i) {
    uint32 bone = std::min(band * width + rng.Below(width), k.bones - 1);
    for (uint32 tries = 0; taken.count(bone) && tries < 8; ++tries)
      bone = std::min(band * width + rng.Below(width), k.bones - 1);
    if (!k.widest && rng.Below(40) == 0) bone = 255;
    if (!k.widest && rng.Below(60) == 0 && taken.count(bone) == 0 && !taken.empty()) bone = *taken.begin();  // repeated
    taken.insert(bone);
    s.bytes[i] = uint8(bone);
  }
  for (uint32 i = count; i < 4; ++i)
    if (rng.Below(3) == 0) s.bytes[i] = uint8(rng.Below(std::min<uint32>(k.bones, 255)));
  for (uint32 i = 0; i < 3; ++i) {
    const uint32 kind = rng.Below(12);
    s.weights[i] = kind == 0   ? 0.0f
                   : kind == 1 ? 0.005f
                   : kind == 2 ? 0.01f
                   : kind == 3 ? 0.5f
                   : kind == 4 ? 0.99f
                   : kind == 5 ? -0.25f
                               : rng.Unit() * (k.widest ? 0.3f : 0.7f);
  }
  return s;
}

TEST_F(BonePaletteModel, SeededSkinnedGroupsMatchTheModelExactly) {
  const PaletteCase cases[] = {
      {"one bone, one weight", 101, 1, 1, 1, false, 60, 90},
      {"three bones, two weights", 102, 3, 3, 2, false, 80, 120},
      {"59 bones", 103, 59, 59, 3, false, 300, 400},
      {"60 bones", 104, 60, 60, 3, false, 300, 400},
      {"61 bones", 105, 61, 61, 3, false, 300, 400},
      {"100 bones, two weights", 106, 100, 100, 2, false, 400, 500},
      {"200 bones", 107, 200, 200, 3, false, 500, 600},
      {"255 bones, one weight", 108, 255, 255, 1, false, 500, 600},
      {"255 bones past 120 transforms", 109, 255, 120, 3, false, 500, 600},
      {"nine bones a triangle over 255 bones", 110, 255, 255, 3, true, 600, 300},
      {"nine bones a triangle over 61 bones", 111, 61, 61, 3, true, 300, 300},
      {"six bones a triangle over 200 bones", 112, 200, 200, 2, true, 600, 300},
  };
  const float t = 0.01f;
  for (const PaletteCase& k : cases) {
    SCOPED_TRACE(k.what);
    PaletteRng rng(k.seed);
    // The target: a container as the builder leaves it before the rebuild
    // (one position element, transforms); the source is its clone with the
    // linkages and groups and the skinned linkage's blend elements.
    cJQRefPtr<cGeometryDataContainer> target = NewContainer();
    std::vector<float> pos(size_t(k.vertices) * 3);
    for (float& x : pos) x = rng.Unit();
    const uint32 p = target->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
    target->SetElementData(p, k.vertices, pos.data(), uint32(pos.size() * 4), nullptr, 0);
    for (uint32 i = 0; i < k.transforms; ++i) target->AddTransform(cRigidTransform());

    std::vector<SourceVertex> verts;
    for (uint32 v = 0; v < k.vertices; ++v) verts.push_back(RandomVertex(rng, k, v % 3, k.widest ? 3 : 1));
    std::vector<uint16> positionOf(k.vertices);
    for (uint32 v = 0; v < k.vertices; ++v) positionOf[v] = uint16(v);
    for (uint32 i = k.vertices; i > 1; --i) std::swap(positionOf[i - 1], positionOf[rng.Below(i)]);

    std::vector<GroupSpec> groups;
    auto triangle = [&](std::vector<uint16>& out) {
      uint16 a, b, c;
      if (k.widest) {
        const uint32 thirds = k.vertices / 3;
        a = uint16(3 * rng.Below(thirds)), b = uint16(3 * rng.Below(thirds) + 1), c = uint16(3 * rng.Below(thirds) + 2);
      } else {
        a = uint16(rng.Below(k.vertices)), b = uint16(rng.Below(k.vertices)), c = uint16(rng.Below(k.vertices));
      }
      const uint32 kind = rng.Below(25);
      if (kind == 0) b = a;                    // degenerate
      if (kind == 1) b = a, c = a;             // a point
      out.insert(out.end(), {a, b, c});
      if (kind == 2) out.insert(out.end(), {a, b, c});  // duplicate
    };
    groups.push_back({"first", 0, 5, {}});
    for (uint32 i = 0; i < k.triangles; ++i) triangle(groups.back().indices);
    groups.push_back({"plain", 1, 1, {0, 1, 2, 2, 1, 3}});
    groups.push_back({"empty", 0, 2, {}});
    groups.push_back({"two indices", 0, 3, {4, 5}});
    groups.push_back({"second", 0, 4, {}});
    for (uint32 i = 0; i < k.triangles / 3; ++i) triangle(groups.back().indices);
    groups.back().indices.push_back(7);  // an incomplete triangle at the end
    groups.push_back({"plain again", 1, 6, {3, 2, 1}});

    cJQRefPtr<cGeometryDataContainer> source;
    source.Attach(target->Clone());
    const uint32 skinned = source->AddLinkage();
    source->AddLinkageElement(skinned, p);
    source->SetLinkageVertexCount(skinned, k.vertices);
    source->SetLinkageClassIndices(skinned, 0, positionOf.data(), k.vertices);
    const uint32 plain = source->AddLinkage();
    source->AddLinkageElement(plain, p);
    source->SetLinkageVertexCount(plain, 4);
    std::vector<std::vector<uint16>> saved = {source->GetLinkageInfo(skinned).mEltArrayIndices,
                                              source->GetLinkageInfo(plain).mEltArrayIndices};
    std::vector<uint32> blend(k.vertices);
    std::vector<float> weights;
    for (const SourceVertex& s : verts) {
      std::memcpy(&blend[&s - verts.data()], s.bytes, 4);
      weights.insert(weights.end(), s.weights, s.weights + k.w);
    }
    const uint32 be = source->AddElement(kUsageBlendIndices, 0, kGeomUint32, kGeomClassVertex);
    source->SetElementData(be, k.vertices, blend.data(), k.vertices * 4, nullptr, 0);
    const uint32 we = source->AddElement(kUsageWeights, 0, k.w - 1, kGeomClassVertex);
    source->SetElementData(we, k.vertices, weights.data(), uint32(weights.size() * 4), nullptr, 0);
    source->AddLinkageElement(skinned, be);
    source->AddLinkageElement(skinned, we);
    for (const GroupSpec& g : groups) {
      const uint32 gi = source->AddGroup(kGeomTriangleList, g.name.c_str(), g.linkage, g.flags);
      source->SetGroupVertexIndices(gi, g.indices.data(), uint32(g.indices.size()));
    }

    SGPartitionBonePalettes(*source, saved, {true, false}, *target);

    std::vector<std::map<uint16, float>> influences;
    for (const SourceVertex& s : verts) influences.push_back(ModelInfluences(s, k.w, t, k.transforms));
    uint32 mostPieces = 0;
    ExpectPieces(*target, groups, influences, positionOf, p, k.w, mostPieces);
    if (k.bones > 2 * kPaletteRoom && k.transforms > 2 * kPaletteRoom) {
      EXPECT_GE(mostPieces, 3u) << "a wide group split";
    }
  }
}

// The same comparison through the builder: seeded bone channels (one element
// per bone, as the indexed mesh builder makes them, up to six influences a
// vertex) converted as the rules say, then partitioned as the model says.
TEST_F(BonePaletteModel, SeededBoneChannelsThroughTheBuilderMatchTheModel) {
  const struct {
    const char* what;
    uint32 seed, bones, transforms, most;
  } cases[] = {
      {"one bone", 201, 1, 1, 1},
      {"two influences of 61 bones", 202, 61, 61, 2},
      {"six influences of 200 bones", 203, 200, 200, 6},
      {"up to four of 255 bones", 204, 255, 255, 4},
  };
  const float t = 0.01f;
  const float kSmallSum = std::bit_cast<float>(uint32(0x2F03126F));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    PaletteRng rng(k.seed);
    const uint32 n = 400;
    cJQRefPtr<cGeometryDataContainer> c = NewContainer();
    std::vector<float> pos(size_t(n) * 3);
    for (float& x : pos) x = rng.Unit();
    const uint32 p = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
    c->SetElementData(p, n, pos.data(), uint32(pos.size() * 4), nullptr, 0);
    for (uint32 i = 0; i < k.transforms; ++i) c->AddTransform(cRigidTransform());
    // Per vertex its channel entries in element (bone) order.
    std::vector<std::vector<std::pair<uint16, float>>> channels(n);
    for (uint32 v = 0; v < n; ++v) {
      const uint32 count = rng.Below(k.most + 1);  // none now and then: the first bone's
      std::set<uint16> bones;
      while (bones.size() < std::min(count, k.bones)) bones.insert(uint16(rng.Below(k.bones)));
      for (uint16 b : bones) {
        const uint32 kind = rng.Below(8);
        channels[v].emplace_back(b, kind == 0 ? 0.0f : kind == 1 ? 0.004f : 0.02f + rng.Unit());
      }
    }
    const uint32 skinned = c->AddLinkage();
    c->AddLinkageElement(skinned, p);
    for (uint32 b = 0; b < k.bones; ++b) {
      std::vector<uint16> at;
      std::vector<float> w;
      for (uint32 v = 0; v < n; ++v)
        for (const auto& [bone, weight] : channels[v])
          if (bone == b) at.push_back(uint16(v)), w.push_back(weight);
      const uint32 e = c->AddElement(kUsageBoneWeight, b, kGeomFloat1, kGeomClassPosition);
      c->SetElementData(e, n, w.data(), uint32(w.size() * 4), at.data(), uint32(at.size()));
      c->AddLinkageElement(skinned, e);
    }
    c->SetLinkageVertexCount(skinned, n);
    const uint32 plain = c->AddLinkage();
    c->AddLinkageElement(plain, p);
    c->SetLinkageVertexCount(plain, 4);
    std::vector<GroupSpec> groups = {{"first", 0, 5, {}}, {"plain", 1, 1, {0, 1, 2}}, {"second", 0, 4, {}}};
    for (GroupSpec& g : groups)
      if (g.linkage == 0)
        for (uint32 i = 0; i < 300; ++i) {
          const uint16 a = uint16(rng.Below(n)), b = uint16(rng.Below(n)), d = uint16(rng.Below(n));
          g.indices.insert(g.indices.end(), {a, rng.Below(20) ? b : a, d});
        }
    for (const GroupSpec& g : groups) {
      const uint32 gi = c->AddGroup(kGeomTriangleList, g.name.c_str(), g.linkage, g.flags);
      c->SetGroupVertexIndices(gi, g.indices.data(), uint32(g.indices.size()));
    }
    cJQRefPtr<cProcessDeformationsBuilder> pd(new cProcessDeformationsBuilder());
    ASSERT_TRUE(pd->Build(c.get()));

    // The conversion: the strongest influences above the threshold, at most
    // four, normalised; as many weights stored as the most influences any
    // vertex had, at most three.
    size_t most = 1;
    for (const auto& ch : channels) most = std::max(most, ch.size());
    const uint32 stored = uint32(std::min<size_t>(most, 3));
    std::vector<std::map<uint16, float>> influences;
    for (uint32 v = 0; v < n; ++v) {
      std::vector<std::pair<uint16, float>> pairs = channels[v];
      if (pairs.empty()) pairs.emplace_back(0, 1.0f);
      std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      while (!pairs.empty() && (pairs.size() > 4 || pairs.back().second < t)) pairs.pop_back();
      float sum = 0;
      for (const auto& q : pairs) sum += q.second;
      SourceVertex s;
      if (!pairs.empty() && std::fabs(sum) > kSmallSum)
        for (uint32 i = 0; i < pairs.size(); ++i) {
          s.bytes[i] = uint8(pairs[i].first);
          if (i < stored) s.weights[i] = pairs[i].second * (1.0f / sum);
        }
      influences.push_back(ModelInfluences(s, stored, t, k.transforms));
    }
    std::vector<uint16> positionOf(n);
    for (uint32 v = 0; v < n; ++v) positionOf[v] = uint16(v);
    uint32 mostPieces = 0;
    ExpectPieces(*c, groups, influences, positionOf, p, stored, mostPieces);
    if (k.bones > 2 * kPaletteRoom) {
      EXPECT_GE(mostPieces, 2u) << "a wide group split";
    }
  }
}

// The builder on hand-made bone channels whose weights leave nothing to
// normalise: such a vertex stays in its piece, bound to no bone.
TEST_F(BonePaletteModel, InfluencesThatVanishOrSumToNothingLeaveTheVertexUnbound) {
  using tChannels = std::vector<std::vector<std::pair<uint16, float>>>;  // per vertex (bone, weight)
  const struct {
    const char* what;
    float threshold;                   // "geomBoneInfluenceThreshold"
    tChannels source;                  // vertices 0, 1, 2 of one triangle
    std::vector<uint16> palette;       // expected palette
    std::vector<size_t> boundCounts;   // expected influences per vertex
  } cases[] = {
      {"all weights zero at one vertex", 0.01f, {{{1, 0.0f}, {2, 0.0f}}, {{0, 1.0f}}, {{0, 0.5f}, {1, 0.5f}}},
       {0, 1}, {0, 1, 2}},
      {"weights that cancel under a negative threshold", -1.0f,
       {{{1, 0.5f}, {2, -0.5f}}, {{0, 1.0f}}, {{0, 1.0f}}}, {0}, {0, 1, 1}},
      {"every vertex left unbound", 0.01f, {{{1, 0.0f}}, {{2, 0.001f}}, {{0, 0.0f}}}, {}, {0, 0, 0}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(properties->SetValue("geomBoneInfluenceThreshold", AnyFloat32(k.threshold)));
    cJQRefPtr<cGeometryDataContainer> c = NewContainer();
    const float pos[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const uint32 p = c->AddElement(kUsagePosition, 0, kGeomFloat3, kGeomClassPosition);
    c->SetElementData(p, 3, pos, sizeof pos, nullptr, 0);
    for (uint32 i = 0; i < 3; ++i) c->AddTransform(cRigidTransform());
    const uint32 l = c->AddLinkage();
    c->AddLinkageElement(l, p);
    std::map<uint16, std::pair<std::vector<uint16>, std::vector<float>>> byBone;
    for (uint16 v = 0; v < 3; ++v)
      for (const auto& [bone, weight] : k.source[v]) {
        byBone[bone].first.push_back(v);
        byBone[bone].second.push_back(weight);
      }
    for (const auto& [bone, entries] : byBone) {
      const uint32 e = c->AddElement(kUsageBoneWeight, bone, kGeomFloat1, kGeomClassPosition);
      c->SetElementData(e, 3, entries.second.data(), uint32(entries.second.size() * 4), entries.first.data(),
                        uint32(entries.first.size()));
      c->AddLinkageElement(l, e);
    }
    c->SetLinkageVertexCount(l, 3);
    const uint16 tri[3] = {0, 1, 2};
    c->SetGroupVertexIndices(c->AddGroup(kGeomTriangleList, "t", l, 0), tri, 3);
    cJQRefPtr<cProcessDeformationsBuilder> pd(new cProcessDeformationsBuilder());
    pd->Build(c.get());
    ASSERT_EQ(c->GetGroupCount(), 1u);
    const cGeomGroup& g = c->GetGroupInfo(0);
    EXPECT_EQ(g.mRemappedBoneIndices, k.palette);
    ASSERT_EQ(c->GetLinkageInfo(g.mnLinkage).mnVertexCount, 3u) << "no vertex lost";
    const cGeomElement* blend = Listed(*c, g.mnLinkage, kUsageBlendIndices);
    const cGeomElement* weights = Listed(*c, g.mnLinkage, kUsageWeights);
    ASSERT_TRUE(blend && weights);
    const uint32 w = weights->mnDataType + 1;
    for (uint32 v = 0; v < 3; ++v) {
      const uint32 source = c->GetLinkageClassIndexRange(g.mnLinkage, 0)[v];
      ASSERT_LT(source, 3u);
      const uint32 value = At<uint32>(*blend, v);
      size_t bound = 0;
      float sum = 0;
      for (uint32 i = 0; i < 4; ++i) {
        const uint32 slot = (value >> (8 * i)) & 0xFF;
        if (slot == 0xFF) continue;
        ++bound;
        EXPECT_LT(slot, g.mnBoneCount);
        if (i < w) sum += At<float>(*weights, size_t(v) * w + i);
      }
      EXPECT_EQ(bound, k.boundCounts[source]) << "source vertex " << source;
      if (bound) {
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
      } else {
        for (uint32 i = 0; i < w; ++i) EXPECT_EQ(At<float>(*weights, size_t(v) * w + i), 0.0f);
      }
    }
  }
}

// An empty mesh and linkages whose channels name none of their vertices:
// linkages and groups stay as they were, the channels go.
TEST_F(BonePaletteModel, EmptyMeshesAndEmptyChannelsAreCopiedUnchanged) {
  for (uint32 vertices : {0u, 3u}) {
    SCOPED_TRACE(vertices);
    cJQRefPtr<cGeometryDataContainer> c = NewContainer();
    c->AddTransform(cRigidTransform());
    const uint32 e = c->AddElement(kUsageBoneWeight, 0, kGeomFloat1, kGeomClassPosition);
    c->SetElementData(e, vertices, nullptr, 0, nullptr, 0);
    const uint32 l = c->AddLinkage();
    c->AddLinkageElement(l, e);
    c->SetLinkageVertexCount(l, vertices);
    const uint16 tri[3] = {0, 1, 2};
    c->SetGroupVertexIndices(c->AddGroup(kGeomTriangleList, "t", l, 9), tri, vertices ? 3 : 0);
    cJQRefPtr<cProcessDeformationsBuilder> pd(new cProcessDeformationsBuilder());
    EXPECT_TRUE(pd->Build(c.get()));
    EXPECT_EQ(c->GetElementCount(), 0u) << "the channel removed";
    ASSERT_EQ(c->GetLinkageCount(), 1u);
    EXPECT_EQ(c->GetLinkageInfo(0).mnVertexCount, vertices);
    EXPECT_TRUE(c->GetLinkageInfo(0).mEltArrayIndices.empty());
    ASSERT_EQ(c->GetGroupCount(), 1u);
    EXPECT_EQ(c->GetGroupInfo(0).mnFlags, 9);
    EXPECT_EQ(c->GetGroupInfo(0).mVertexIndices.size(), vertices ? 3u : 0u);
    EXPECT_EQ(c->GetGroupInfo(0).mnBoneCount, 0u);
  }
}

}  // namespace
