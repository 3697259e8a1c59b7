// The tangent space builder: frames of a planar quad, degenerate mappings
// and both fall-backs, tangents along the normal, extreme coordinates and
// broken normals, random meshes against a double-precision reference, group
// names without regard to case, one tangent element per linkage, indices
// outside the linkage, and the stored names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "scenegraph/core/SGCore.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/geometry/TangentSpaceBuilder.h"
#include "scenegraph/materials/NameTable.h"

namespace {

using tIdx = std::vector<uint16>;

// The builder's rule computed in double precision from the same float
// inputs: per vertex the expected tangent, and whether the float result may
// be held to it (false where rounding decides: a texture determinant or an
// accumulated tangent that is mostly cancellation, a value at a threshold,
// a tangent or binormal nearly along what it is made perpendicular to).
struct RefV {
  double x = 0, y = 0, z = 0;
};
RefV operator+(RefV a, RefV b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
RefV operator-(RefV a, RefV b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
RefV operator*(double s, RefV a) { return {s * a.x, s * a.y, s * a.z}; }
double Dot(RefV a, RefV b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Len(RefV a) { return std::sqrt(Dot(a, a)); }
RefV Abs(RefV a) { return {std::fabs(a.x), std::fabs(a.y), std::fabs(a.z)}; }
RefV Cross(RefV a, RefV b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

struct RefTangent {
  RefV t, n;  // the tangent and the normal it is perpendicular to
  bool comparable = true;
};

std::vector<RefTangent> ReferenceTangents(const std::vector<float>& pos, const std::vector<float>& norm,
                                          const std::vector<float>& tc, const tIdx& idx) {
  const size_t nv = pos.size() / 3;
  const double detEps = 1.1920929e-10, eps = 1.4210856e-20;
  std::vector<RefV> t(nv), b(nv), sumT(nv), sumB(nv);
  std::vector<RefTangent> out(nv);
  std::vector<bool> touched(nv, false);
  auto at = [](const std::vector<float>& a, size_t i) { return RefV{a[i * 3], a[i * 3 + 1], a[i * 3 + 2]}; };
  for (size_t k = 0; k + 3 <= idx.size(); k += 3) {
    const uint16 i[3] = {idx[k], idx[k + 1], idx[k + 2]};
    const RefV e1 = at(pos, i[1]) - at(pos, i[0]), e2 = at(pos, i[2]) - at(pos, i[0]);
    const double ds1 = double(tc[i[1] * 2]) - tc[i[0] * 2], dt1 = double(tc[i[1] * 2 + 1]) - tc[i[0] * 2 + 1];
    const double ds2 = double(tc[i[2] * 2]) - tc[i[0] * 2], dt2 = double(tc[i[2] * 2 + 1]) - tc[i[0] * 2 + 1];
    const double det = ds1 * dt2 - dt1 * ds2;
    RefV ft, fb;
    if (std::fabs(det) > detEps) ft = (1 / det) * (dt2 * e1 - dt1 * e2), fb = (1 / det) * (ds1 * e2 - ds2 * e1);
    const double area = 0.5 * Len(Cross(e1, e2));
    const bool rounded = std::fabs(det) < (std::fabs(ds1 * dt2) + std::fabs(dt1 * ds2)) * 1e-4 ||
                         std::fabs(std::fabs(det) - detEps) < detEps * 0.01;
    for (uint16 v : i) {
      t[v] = t[v] + area * ft, b[v] = b[v] + area * fb;
      sumT[v] = sumT[v] + Abs(area * ft), sumB[v] = sumB[v] + Abs(area * fb);
      if (rounded && area > 0) out[v].comparable = false;
      touched[v] = true;
    }
  }
  for (size_t v = 0; v < nv; ++v) {
    RefTangent& r = out[v];
    RefV n = touched[v] ? at(norm, v) : RefV{};
    if (!(Dot(n, n) > eps) || !std::isfinite(Dot(n, n))) n = {0, 0, 1};
    r.n = (1 / Len(n)) * n;
    auto atThreshold = [&](double x, double limit) { return x > limit * 0.5 && x < limit * 2; };
    if (atThreshold(Dot(t[v], t[v]), eps) || atThreshold(Dot(b[v], b[v]), eps) ||
        Len(t[v]) < Len(sumT[v]) * 1e-3 || Len(b[v]) < Len(sumB[v]) * 1e-3)
      r.comparable = false;
    bool fallback = true;
    if (Dot(t[v], t[v]) > eps && Dot(b[v], b[v]) > eps) {
      const RefV t1 = t[v] - Dot(t[v], r.n) * r.n;
      // A tangent along the normal (to a thousandth) falls back.
      if (atThreshold(Len(t1), Len(t[v]) * 1e-3)) r.comparable = false;
      if (Len(t1) > Len(t[v]) * 1e-3) {
        r.t = (1 / Len(t1)) * t1;
        const RefV b1 = b[v] - Dot(b[v], r.n) * r.n;
        const RefV b2 = b1 - Dot(r.t, b1) * r.t;
        if (Len(b2) < Len(b1) * 1e-3) r.comparable = false;
        fallback = !(Len(b2) > 0);
      }
    }
    if (fallback) {
      const double m = std::fabs(n.y) > std::fabs(n.x) ? n.y : n.x;
      const RefV f = std::fabs(n.z) > std::fabs(m) ? RefV{n.z, 0, -n.x} : RefV{n.y, -n.x, 0};
      r.t = (1 / Len(f)) * f;
    }
  }
  return out;
}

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

// Every written tangent is a finite unit vector perpendicular to the vertex
// normal: also when the texture tangent runs along the normal (exactly or to
// the float rounding), for normals that are not numbers, and for meshes far
// larger than the unit.
TEST_F(TangentSpace, TangentsStayFiniteUnitAndPerpendicular) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  // A tilted triangle and the direction its first texture coordinate grows
  // in; that direction, made a float, is its normal.
  const std::vector<float> tilted = {0.3f, -0.7f, 0.2f, -0.5f, 0.9f, 0.4f, 0.8f, 0.1f, -0.6f};
  const std::vector<float> tiltedTc = {0.1f, 0.7f, -0.4f, 0.3f, 0.6f, -0.2f};
  RefV along;
  {
    const auto d = [&](const std::vector<float>& a, int i, int j) { return double(a[i]) - double(a[j]); };
    const RefV e1{d(tilted, 3, 0), d(tilted, 4, 1), d(tilted, 5, 2)};
    const RefV e2{d(tilted, 6, 0), d(tilted, 7, 1), d(tilted, 8, 2)};
    const double ds1 = d(tiltedTc, 2, 0), dt1 = d(tiltedTc, 3, 1), ds2 = d(tiltedTc, 4, 0), dt2 = d(tiltedTc, 5, 1);
    along = (1 / (ds1 * dt2 - dt1 * ds2)) * (dt2 * e1 - dt1 * e2);
    along = (1 / Len(along)) * along;
  }
  const struct {
    const char* what;
    std::vector<float> pos, tc;
    float n[3];
    float expect[3];  // the tangent, or zeros for "any perpendicular one"
  } cases[] = {
      {"normal exactly along the tangent", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}, {1, 0, 0}, {0, -1, 0}},
      {"normal along the tangent to rounding", tilted, tiltedTc,
       {float(along.x), float(along.y), float(along.z)}, {0, 0, 0}},
      {"normal not a number", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}, {nan, 0, 1}, {1, 0, 0}},
      {"infinite normal", {0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 0, 0, 1}, {0, inf, 0}, {1, 0, 0}},
      {"coordinates of 1e7", {0, 0, 0, 1e7f, 0, 0, 0, 1e7f, 0}, {0, 0, 0, 1, 1, 0}, {0, 0, 1}, {0, 1, 0}},
      {"coordinates of 1e10", {0, 0, 0, 1e10f, 0, 0, 0, 1e10f, 0}, {0, 0, 0, -1, -1, 0}, {0, 0, 1}, {0, -1, 0}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    SetUp();
    std::vector<float> norm;
    for (int v = 0; v < 3; ++v) norm.insert(norm.end(), k.n, k.n + 3);
    Group(Linkage(k.pos, norm, k.tc), {0, 1, 2});
    b->AddTangentGroupName("glass");
    b->Build(c.get());
    const std::vector<float> t = Tangents(3);
    ASSERT_EQ(t.size(), 9u);
    RefV n{k.n[0], k.n[1], k.n[2]};
    if (!std::isfinite(Dot(n, n))) n = {0, 0, 1};
    n = (1 / Len(n)) * n;
    for (uint32 v = 0; v < 3; ++v) {
      const RefV g{t[v * 3], t[v * 3 + 1], t[v * 3 + 2]};
      const bool finite = std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.z);
      EXPECT_TRUE(finite) << "vertex " << v;
      if (!finite) continue;
      EXPECT_NEAR(Len(g), 1.0, 1e-5) << "vertex " << v;
      EXPECT_NEAR(Dot(g, n), 0.0, 1e-4) << "vertex " << v << ": " << g.x << ", " << g.y << ", " << g.z;
      if (k.expect[0] || k.expect[1] || k.expect[2]) {
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(t[v * 3 + a], k.expect[a], 1e-5f) << "vertex " << v << " axis " << a;
      }
    }
  }
}

// Seeded random meshes against the reference: shared and unshared vertices,
// positions shared through the position class (seams), repeated positions
// and texture coordinates, collinear mappings, zero and unnormalised normals,
// unused vertices, and scales from 1e-10 to 1e10.
TEST_F(TangentSpace, RandomMeshesMatchADoublePrecisionReference) {
  std::mt19937 rng(20261220);
  std::uniform_real_distribution<float> unit(-1, 1);
  uint32 compared = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    SetUp();
    const int kind = round % 4;  // 0 shared, 1 unshared with seams, 2 extreme scale, 3 collinear mapping
    const float scale = kind == 2 ? std::pow(10.0f, float(int(rng() % 21) - 10)) : 1.0f;
    const uint32 triangles = 1 + rng() % 24;
    const uint32 nv = kind == 1 ? triangles * 3 : 3 + rng() % 20;
    const uint32 np = kind == 1 ? 3 + rng() % (nv - 2) : nv;  // position entries
    std::vector<float> posEntries, norm, tc;
    for (uint32 p = 0; p < np; ++p)
      for (int a = 0; a < 3; ++a)
        posEntries.push_back(p > 0 && rng() % 8 == 0 ? posEntries[(rng() % p) * 3 + a] : unit(rng) * scale);
    std::vector<uint16> posClass(nv);
    for (uint32 v = 0; v < nv; ++v) posClass[v] = uint16(kind == 1 ? rng() % np : v);
    for (uint32 v = 0; v < nv; ++v) {
      float n[3] = {unit(rng), unit(rng), unit(rng)};
      const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      const uint32 nk = rng() % 8;  // zero, unnormalised, else unit
      for (float& x : n) x = nk == 0 ? 0 : nk == 1 ? x * 3 : x / len;
      norm.insert(norm.end(), n, n + 3);
      if (kind == 3 && v > 0) {
        tc.push_back(tc[0] + 0.25f * float(v)), tc.push_back(tc[1] + 0.5f * float(v));
      } else if (v > 0 && rng() % 8 == 0) {
        const uint32 w = rng() % v;
        tc.push_back(tc[w * 2]), tc.push_back(tc[w * 2 + 1]);
      } else {
        tc.push_back(unit(rng) * 4), tc.push_back(unit(rng) * 4);
      }
    }
    tIdx idx;
    for (uint32 k = 0; k < triangles * 3; ++k) idx.push_back(uint16(kind == 1 ? k : rng() % nv));
    if (kind == 3)  // some triangles of the collinear mapping get a real one
      for (uint32 v = 0; v < nv; v += 3) tc[v * 2 + 1] += unit(rng);

    const auto element = [&](uint32 usage, uint32 type, uint32 cls, const std::vector<float>& values, uint32 per) {
      const uint32 e = c->AddElement(usage, 0, type, cls);
      c->SetElementData(e, uint32(values.size() / per), values.data(), uint32(values.size() * 4), nullptr, 0);
      return e;
    };
    const uint32 l = c->AddLinkage();
    c->AddLinkageElement(l, element(kUsagePosition, kGeomFloat3, 0, posEntries, 3));
    c->AddLinkageElement(l, element(kUsageNormal, kGeomFloat3, 3, norm, 3));
    c->AddLinkageElement(l, element(kUsageTexCoord, kGeomFloat2, 3, tc, 2));
    c->SetLinkageVertexCount(l, nv);
    if (kind == 1) c->SetLinkageClassIndices(l, 0, posClass.data(), nv);
    Group(l, idx);
    b->AddTangentGroupName("glass");
    b->Build(c.get());

    std::vector<float> pos;
    for (uint32 v = 0; v < nv; ++v)
      for (int a = 0; a < 3; ++a) pos.push_back(posEntries[posClass[v] * 3 + a]);
    const std::vector<RefTangent> ref = ReferenceTangents(pos, norm, tc, idx);
    const std::vector<float> got = Tangents(3);
    ASSERT_EQ(got.size(), nv * 3);
    for (uint32 v = 0; v < nv; ++v) {
      const RefV g{got[v * 3], got[v * 3 + 1], got[v * 3 + 2]};
      const bool finite = std::isfinite(g.x) && std::isfinite(g.y) && std::isfinite(g.z);
      EXPECT_TRUE(finite) << "vertex " << v;
      if (!finite) continue;
      EXPECT_NEAR(Len(g), 1.0, 1e-5) << "vertex " << v;
      EXPECT_NEAR(Dot(g, ref[v].n), 0.0, 1e-3) << "vertex " << v;
      if (!ref[v].comparable) continue;
      ++compared;
      EXPECT_GT(Dot(g, ref[v].t), std::cos(1e-3))
          << "scale " << scale << " vertex " << v << ": " << g.x << ", " << g.y << ", " << g.z << " against "
          << ref[v].t.x << ", " << ref[v].t.y << ", " << ref[v].t.z;
    }
  }
  EXPECT_GT(compared, 3000u);  // the rounding filter leaves most vertices compared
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
  // 65536 vertices, the last one in use, are all given tangents.
  SetUp();
  std::vector<float> pos(65536 * 3, 0), norm(65536 * 3, 0), tc(65536 * 2, 0);
  for (uint32 v : {0u, 1u, 65535u}) norm[v * 3 + 2] = 1;
  pos[65535 * 3 + 1] = 1, tc[65535 * 2] = 1;  // vertex 65535 at +y, s = 1
  pos[1 * 3] = 1, tc[1 * 2 + 1] = 1;          // vertex 1 at +x, t = 1
  Group(Linkage(pos, norm, tc), {0, 1, 65535});
  b->AddTangentGroupName("glass");
  b->Build(c.get());
  ASSERT_EQ(c->GetElementCount(), 4u);
  const std::vector<float> all = Tangents(3);
  ASSERT_EQ(all.size(), 65536u * 3);
  for (uint32 v : {0u, 1u, 65535u}) EXPECT_NEAR(all[v * 3 + 1], 1.0f, 1e-5f) << v;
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
