// The alpha sort builder: the triangle orders the plane rule gives (pairs,
// a cycle, coplanar and flat neighbours), random groups against a
// straightforward double-precision reading of the rule (also through the
// container, with shared positions, and again after the positions change),
// trailing indices, group selection by name without regard to case, the
// flags stamped on sorted groups, and the stored table.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "scenegraph/core/SGCore.h"
#include "scenegraph/geometry/AlphaSortBuilder.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"

namespace {

using tIdx = std::vector<uint16>;
using tPos = std::vector<float>;

// The ordering rule read literally, in double precision: plane tests of
// every pair, predecessor sets, and the order that takes the lowest
// triangle without remaining predecessors, or breaks a cycle among the
// triangles with the fewest. `rounded` is set when a plane test lies so near
// zero that float rounding may decide it.
std::vector<uint32> ReferenceOrder(const std::vector<cVector3>& corners, const std::vector<uint32>& keys,
                                   bool* rounded = nullptr) {
  const uint32 n = uint32(corners.size() / 3);
  enum { kNoSide, kFront, kBehind, kSpanning };
  const auto classify = [&](uint32 a, uint32 b) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      const cVector3& v = corners[b * 3 + k];
      p[k][0] = v.x, p[k][1] = v.y, p[k][2] = v.z;
    }
    double u[3], w[3];
    for (int k = 0; k < 3; ++k) u[k] = p[0][k] - p[2][k], w[k] = p[1][k] - p[2][k];
    const double nx = u[1] * w[2] - u[2] * w[1], ny = u[2] * w[0] - u[0] * w[2], nz = u[0] * w[1] - u[1] * w[0];
    const double d = -(nx * p[2][0] + ny * p[2][1] + nz * p[2][2]);
    bool front = false, behind = false;
    for (int k = 0; k < 3; ++k) {
      const uint32 key = keys[a * 3 + k];
      if (key == keys[b * 3] || key == keys[b * 3 + 1] || key == keys[b * 3 + 2]) continue;
      const cVector3& x = corners[a * 3 + k];
      const double s = nx * x.x + ny * x.y + nz * x.z + d;
      const double bound = std::fabs(nx * x.x) + std::fabs(ny * x.y) + std::fabs(nz * x.z) + std::fabs(d);
      if (rounded && s != 0 && std::fabs(s) < bound * 1e-4) *rounded = true;
      front |= s > 0, behind |= s < 0;
    }
    return front && behind ? kSpanning : front ? kFront : behind ? kBehind : kNoSide;
  };
  std::vector<std::set<uint32>> preds(n);
  for (uint32 i = 0; i < n; ++i)
    for (uint32 j = i + 1; j < n; ++j) {
      const int a = classify(i, j), b = classify(j, i);
      if ((a == kFront && (b == kBehind || b == kSpanning)) || (a == kSpanning && b == kBehind)) preds[i].insert(j);
      if ((a == kBehind && (b == kFront || b == kSpanning)) || (a == kSpanning && b == kFront)) preds[j].insert(i);
    }
  std::set<uint32> remaining;
  for (uint32 t = 0; t < n; ++t) remaining.insert(t);
  const auto left = [&](uint32 t, const std::set<uint32>& among) {
    uint32 k = 0;
    for (uint32 p : preds[t]) k += among.count(p) ? 1 : 0;
    return k;
  };
  std::vector<uint32> order;
  while (!remaining.empty()) {
    uint32 m = ~0u;
    for (uint32 t : remaining) m = std::min(m, left(t, remaining));
    std::set<uint32> candidates;
    for (uint32 t : remaining)
      if (left(t, remaining) == m) candidates.insert(t);
    if (m == 0) candidates = {*candidates.begin()};
    while (!candidates.empty()) {
      uint32 best = 0, fewest = ~0u;
      for (uint32 x : candidates)
        if (left(x, candidates) < fewest) fewest = left(x, candidates), best = x;
      order.push_back(best);
      candidates.erase(best);
      remaining.erase(best);
    }
  }
  return order;
}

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

// Seeded random groups: corners on a small integer grid (float plane tests
// are then exact: many coplanar, degenerate and touching triangles, shared
// and repeated corners) and free float corners of several scales (rounds
// where rounding could decide a plane test are not compared). The order
// stage, and the builder through the container with positions shared
// through the position class, agree with the reference; sorting again after
// the positions change agrees too.
TEST_F(AlphaSort, RandomGroupsMatchTheReference) {
  std::mt19937 rng(1221);
  uint32 compared = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const bool grid = round % 3 != 2;
    const float scale = grid ? 1.0f : std::pow(10.0f, float(int(rng() % 13) - 6));
    const uint32 np = 3 + rng() % 12, n = 1 + rng() % 24;
    std::uniform_real_distribution<float> unit(-1, 1);
    const auto positions = [&] {
      tPos pos;
      for (uint32 k = 0; k < np * 3; ++k) pos.push_back(grid ? float(int(rng() % 7) - 3) : unit(rng) * scale);
      return pos;
    };
    tPos pos = positions();
    // Vertices map to position entries; a vertex count above the entries
    // makes corners that share a position under different vertex numbers.
    const uint32 nv = np + rng() % 6;
    std::vector<uint16> posClass(nv);
    for (uint32 v = 0; v < nv; ++v) posClass[v] = uint16(v < np ? v : rng() % np);
    tIdx idx;
    for (uint32 k = 0; k < n * 3; ++k) idx.push_back(uint16(rng() % nv));

    const auto reference = [&](const tPos& p, const tIdx& in, bool* rounded) {
      std::vector<cVector3> corners;
      std::vector<uint32> keys;
      for (uint16 v : in) {
        keys.push_back(posClass[v]);
        corners.emplace_back(p[posClass[v] * 3], p[posClass[v] * 3 + 1], p[posClass[v] * 3 + 2]);
      }
      const std::vector<uint32> order = ReferenceOrder(corners, keys, rounded);
      if (!*rounded) {
        EXPECT_EQ(AlphaSortTriangles(corners, keys), order);
      }
      tIdx out;
      for (uint32 t : order) out.insert(out.end(), in.begin() + t * 3, in.begin() + t * 3 + 3);
      return out;
    };
    bool rounded = false;
    const tIdx expect = reference(pos, idx, &rounded);
    SetUp();
    const uint32 e = c->AddElement(kUsagePosition, 0, kGeomFloat3, 0);
    c->SetElementData(e, np, pos.data(), uint32(pos.size() * 4), nullptr, 0);
    const uint32 l = c->AddLinkage();
    c->AddLinkageElement(l, e);
    c->SetLinkageVertexCount(l, nv);
    c->SetLinkageClassIndices(l, 0, posClass.data(), nv);
    const uint32 g = Group(l, idx);
    b->SetAlphaSortGroup("glass", 2);
    b->Build(c.get());
    const tIdx got = c->GetGroupInfo(g).mVertexIndices;
    // Always a permutation of the input's triangles.
    std::multiset<std::vector<uint16>> before, after;
    for (size_t k = 0; k < idx.size(); k += 3) before.insert({idx[k], idx[k + 1], idx[k + 2]});
    for (size_t k = 0; k + 3 <= got.size(); k += 3) after.insert({got[k], got[k + 1], got[k + 2]});
    EXPECT_EQ(got.size(), idx.size());
    EXPECT_EQ(before, after);
    EXPECT_EQ(c->GetGroupInfo(g).mnFlags, 2);
    if (!rounded) {
      EXPECT_EQ(got, expect);
      ++compared;
    }
    // New positions, the same group sorted again from its present order.
    pos = positions();
    c->SetElementData(e, np, pos.data(), uint32(pos.size() * 4), nullptr, 0);
    rounded = false;
    const tIdx again = reference(pos, got, &rounded);
    b->Build(c.get());
    if (!rounded) {
      EXPECT_EQ(c->GetGroupInfo(g).mVertexIndices, again);
    }
  }
  EXPECT_GT(compared, 250u);  // free float rounds mostly stay clear of rounding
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
