// Face variants, blending, triangle data, conversions and region mixing
// checked against a reference worked out here in double precision, over a
// face of several groups (one without texture coordinates, one whose index
// count is not a multiple of three, one whose coordinates repeat those of
// another) and seeded stacks, weights and masks. The reference knows the
// face only from the groups it was made of.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>

#include "character/face/KVFaceResource.h"
#include "character/face/tests/face_test_support.h"
#include "character/face/tests/face_variant_support.h"

using namespace facetest;

namespace {

struct D3 {
  double x = 0, y = 0, z = 0;
};
D3 Of(const float32* p) { return {p[0], p[1], p[2]}; }
D3 Of(const sKVFacePoint& p) { return {p.x, p.y, p.z}; }

// One face vertex record as the reference sees it: a corner of a whole
// triangle of a group that has positions, normals and coordinates.
struct RefRecord {
  D3 base, normal;
  double u, v;
  uint32 normalItem;
};

const uint32 kCode = cKVFaceResource::MakeCode(3, 0, 0);

class FaceBlendReference : public FaceVariants {
 protected:
  void SetUp() override {
    FaceVariants::SetUp();
    if (HasFatalFailure()) return;
    std::mt19937 random(7);
    std::uniform_real_distribution<float32> small(-0.3f, 0.3f);
    // Group 0: a grid of 5 x 5 vertices, two triangles per cell.
    FaceGroup grid;
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i)
        grid.vertices.push_back({float32(i), float32(j), small(random), small(random), small(random), 1.0f,
                                 0.05f + 0.1f * float32(i), 0.05f + 0.1f * float32(j)});
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i) {
        const uint16 a = uint16(j * 5 + i), b = uint16(a + 1), c = uint16(a + 5), d = uint16(a + 6);
        grid.indices.insert(grid.indices.end(), {a, b, c, c, b, d});
      }
    // Group 1: coordinates that group 0 has too, at other positions, and
    // two coordinates on either side of zero.
    FaceGroup repeat{{{9, 0, 1, 0, 0, 1, 0.05f, 0.05f},
                      {9, 1, 1, 0, 0, 1, 0.15f, 0.05f},
                      {9, 2, 1, 0, 0, 1, -0.00004f, 0.5f},
                      {9, 3, 1, 0, 0, 1, 0.00004f, 0.5f}},
                     {0, 1, 2, 2, 1, 3}};
    // Group 2: no coordinates; group 3: eight indices.
    FaceGroup bare{{{0, 0, 5, 0, 0, 1, 0.9f, 0.9f}, {1, 0, 5, 0, 0, 1, 0.95f, 0.9f}, {0, 1, 5, 0, 0, 1, 0.9f, 0.95f}},
                   {0, 1, 2}};
    bare.coords = false;
    FaceGroup tail{{{0, 0, 7, 1, 0, 0, 0.7f, 0.1f}, {1, 0, 7, 0, 1, 0, 0.8f, 0.1f}, {0, 1, 7, 0, 0, 1, 0.7f, 0.2f}},
                   {0, 1, 2, 2, 1, 0, 1, 2}};
    mGroups = {grid, repeat, bare, tail};
    for (size_t g = 0; g < mGroups.size(); ++g) {
      const FaceGroup& group = mGroups[g];
      if (!group.coords || !group.normals) continue;
      for (size_t k = 0; k + 3 <= group.indices.size(); k += 3)
        for (size_t c = 0; c < 3; ++c) {
          const uint16 i = group.indices[k + c];
          const FaceVertex& v = group.vertices[i];
          mRef.push_back({{v.x, v.y, v.z}, {v.nx, v.ny, v.nz}, v.u, v.v, i});
        }
    }
    // Region meshes "region0" to "region3": vertices on, near and just past
    // the records' coordinates (NaN among them), weights from every alpha.
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> d{Neutral(0x08, 3, SaveShape("neutral", mGroups))};
    const float32 nearBy[] = {0, 0, 0.00005f, -0.00009f, 0.00011f, 0.0002f, -0.00015f};
    for (int m = 0; m < 4; ++m) {
      std::vector<RegionPoint> points;
      for (int i = 0; i < 30; ++i) {
        const RefRecord& r = mRef[random() % mRef.size()];
        float32 u = float32(r.u) + nearBy[random() % 7], v = float32(r.v) + nearBy[random() % 7];
        if (random() % 15 == 0) u = std::numeric_limits<float32>::quiet_NaN();
        points.push_back({u, v, uint32(random() % 4 == 0 ? 255 : random() % 256)});
      }
      mMeshes.push_back(points);
      const std::string name = "region" + std::to_string(m);
      d.push_back(Region(name.c_str(), SaveShape(name, RegionGroups(points))));
    }
    WriteFaceCatalog(d);
  }

  // Region weights put straight into the cache of the adult face.
  void Weights(const char* region, const std::vector<float32>& w, sint32 gender = 0) {
    auto& cache = mFace->Tables().regionWeights;
    cache.resize(kFaceAgeGenderPlaces);
    cache[KVFaceAgeGenderKey(3, uint32(gender))][0][region].assign(w.begin(), w.end());
  }
  // A named shape set of the adult face (both genders) from a list.
  void Targets(const char* name, const std::vector<sKVFacePoint>& list) {
    cJQRefPtr<cKVFaceResource> face(new cKVFaceResource());
    cKVFaceResource::tPositions positions(list.begin(), list.end());
    face->SetPositions(kCode, &positions);
    face->SetPositions(cKVFaceResource::MakeCode(3, 1, 0), &positions);
    mFace->StoreNamedShapes(face.get(), name);
  }

  std::vector<FaceGroup> mGroups;
  std::vector<RefRecord> mRef;
  std::vector<std::vector<RegionPoint>> mMeshes;
};

// The reference replay of a blend stack: neutral-face entries make the
// region mask (their names split at ";", a name counting only when a ";"
// follows it, up to the first empty name; the first region with weights
// copied, the others added and held at 1), archetype entries move every
// record that has a target pair, no "hairneck" weight above 0 and a mask
// other than 0 (1 past the mask's end) along the line to its target.
struct RefEntry {
  int kind;  // 0 neutral face, 1 archetype, 5 marker
  std::string name;
  double value;
};

struct RefWorld {
  std::map<std::string, std::vector<float32>> weights;  // lower-case names
  std::map<std::string, std::vector<sKVFacePoint>> targets;
  std::vector<float32> hairneck;
};

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<D3> RefReplay(const std::vector<RefRecord>& records, const std::vector<RefEntry>& stack,
                          const RefWorld& world) {
  std::vector<D3> p;
  for (const RefRecord& r : records) p.push_back(r.base);
  std::vector<double> mask;
  for (const RefEntry& e : stack) {
    if (e.kind == 0) {
      mask.clear();
      std::string rest = e.name;
      for (;;) {
        const size_t semi = rest.find(';');
        if (semi == std::string::npos) break;
        const std::string region = rest.substr(0, semi);
        rest.erase(0, semi + 1);
        if (region.empty()) break;
        auto w = world.weights.find(Lower(region));
        if (w == world.weights.end()) continue;
        if (mask.empty()) {
          mask.assign(w->second.begin(), w->second.end());
          continue;
        }
        for (size_t k = 0; k < mask.size() && k < w->second.size(); ++k)
          mask[k] = std::min(mask[k] + double(w->second[k]), 1.0);
      }
    } else if (e.kind == 1) {
      auto t = world.targets.find(Lower(e.name));
      if (t == world.targets.end()) continue;
      for (size_t k = 0; k < p.size(); ++k) {
        if (k < world.hairneck.size() && world.hairneck[k] > 0) continue;
        const double m = k < mask.size() ? mask[k] : 1.0;
        if (m == 0 || 2 * k + 1 >= t->second.size()) continue;
        const double w = m * e.value;
        const D3 target = Of(t->second[2 * k]);
        p[k] = {p[k].x + (target.x - p[k].x) * w, p[k].y + (target.y - p[k].y) * w, p[k].z + (target.z - p[k].z) * w};
      }
    }
  }
  return p;
}

// Within single-precision error of the reference, or NaN where it is.
::testing::AssertionResult Near(double got, double want) {
  if (std::isnan(want) && std::isnan(got)) return ::testing::AssertionSuccess();
  if (std::fabs(got - want) <= 2e-5 * (1.0 + std::fabs(want))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " against " << want;
}

// Seeded stacks of neutral-face entries over overlapping, empty, short and
// long region masks, markers and archetype changes (0, 1, negative, past 1,
// joined and held within 0 and 1) toward target lists of the variant's
// length, shorter (of odd length too) and longer. The current face moved in
// place, the other gender's face replayed from its reload, and both against
// the reference after every step.
TEST_F(FaceBlendReference, SeededStacksMatchTheReferenceReplay) {
  const size_t n = mRef.size();
  for (uint32 seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float32> unit(0.0f, 1.0f), coord(-3.0f, 3.0f);
    RefWorld world;
    mFace->ClearHistory();
    mFace->Tables().regionWeights.clear();
    const float32 picks[] = {0, 0, 0.0009f, 0.25f, 0.9f, 1.0f, 1.0f, -1};
    const size_t lengths[] = {n, n, n - 10, 0, n + 5};
    const char* regions[] = {"r0", "r1", "r2", "r3", "r4"};
    for (size_t i = 0; i < 5; ++i) {
      std::vector<float32> w(lengths[i]);
      for (float32& x : w) {
        x = picks[random() % 8];
        if (x < 0) x = unit(random);
      }
      world.weights[regions[i]] = w;
      Weights(regions[i], w, 0), Weights(regions[i], w, 1);
    }
    world.hairneck.assign(n - 3, 0.0f);
    for (float32& x : world.hairneck) x = random() % 6 == 0 ? 0.2f : 0.0f;
    Weights("hairneck", world.hairneck, 0), Weights("hairneck", world.hairneck, 1);
    const size_t sizes[] = {2 * n, 2 * n - 13, 2 * n + 6, 4};
    const char* names[] = {"t0", "t1", "t2", "t3"};
    for (size_t i = 0; i < 4; ++i) {
      std::vector<sKVFacePoint> list(sizes[i]);
      for (sKVFacePoint& x : list) x = {coord(random), coord(random), coord(random)};
      world.targets[names[i]] = list;
      Targets(names[i], list);
    }

    mFace->BuildFaceVariants(3, 0, false);
    cKVFaceVariant& current = Adult();
    std::vector<RefEntry> stack;
    std::string steps;
    const float32 values[] = {0, 1, -0.5f, 1.75f, 0.3f, 0.6f, -1, 0.125f};
    for (int step = 0; step < 14; ++step) {
      const uint32 what = random() % 6;
      if (what == 0) {
        std::string name;
        const char* tokens[] = {"r0", "R1", "r2", "r3", "r4", "missing", ""};
        const int count = 1 + int(random() % 4);
        for (int t = 0; t < count; ++t) name += std::string(tokens[random() % 7]) + (random() % 5 ? ";" : "");
        mFace->PushNeutralFaceEntry(name.c_str());
        stack.push_back({0, name, 0});
        steps += " [" + name + "]";
      } else if (what == 1) {
        mFace->PushHistoryMarker();
        stack.push_back({5, "", 0});
        steps += " |";
      } else {
        std::string name = names[random() % 4];
        if (random() % 3 == 0) name[0] = 'T';
        const float32 change = values[random() % 8];
        mFace->ApplyArchetype(name.c_str(), change);
        if (!stack.empty() && stack.back().kind == 1 && Lower(stack.back().name) == Lower(name))
          stack.back().value = std::min(std::max(double(float32(stack.back().value + change)), 0.0), 1.0);
        else
          stack.push_back({1, name, change});
        steps += " " + name + ":" + std::to_string(change);
      }
      SCOPED_TRACE(steps);
      const auto& got = mFace->Tables().blendStack;
      ASSERT_EQ(got.size(), stack.size());
      for (size_t i = 0; i < stack.size(); ++i) {
        ASSERT_EQ(got[i].kind, stack[i].kind);
        ASSERT_EQ(double(got[i].value), stack[i].value);
      }
      const std::vector<D3> want = RefReplay(mRef, stack, world);
      mFace->ReplayBlendStack(current);
      cKVFaceVariant* other = mFace->GetFaceVariant(3, 1, 0);
      ASSERT_NE(other, nullptr);
      mFace->ReplayBlendStack(*other);
      for (cKVFaceVariant* v : {&current, other}) {
        const std::vector<sKVFaceVertex*> records = Records(*v);
        ASSERT_EQ(records.size(), n);
        for (size_t k = 0; k < n; ++k) {
          ASSERT_TRUE(Near(records[k]->position[0], want[k].x)) << "record " << k << " gender " << v->gender;
          ASSERT_TRUE(Near(records[k]->position[1], want[k].y)) << "record " << k << " gender " << v->gender;
          ASSERT_TRUE(Near(records[k]->position[2], want[k].z)) << "record " << k << " gender " << v->gender;
        }
      }
    }
    // The plain path replaying the whole stack gives the positions of the
    // four-float path, moved in place, bit for bit.
    mFace->SetUseSSE(false);
    cKVFaceVariant* other = mFace->GetFaceVariant(3, 1, 0);
    other->applied = -1;
    mFace->ReplayBlendStack(*other);
    mFace->SetUseSSE(true);
    const std::vector<sKVFaceVertex*> mine = Records(current), theirs = Records(*other);
    for (size_t k = 0; k < n; ++k) EXPECT_EQ(0, std::memcmp(mine[k]->position, theirs[k]->position, 12)) << k << steps;
  }
}

// Triangle data over seeded positions (degenerate triangles among them) and
// "normals" weights: each triangle's unit normal of (P2 - P3) x (P2 - P1),
// its plane distance and dominant axis; corners outside the region take the
// triangle's normal and then the normalised sum of their normal item.
TEST_F(FaceBlendReference, TriangleDataMatchesTheReference) {
  const size_t n = mRef.size();
  for (uint32 seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float32> coord(-2.0f, 2.0f), unit(0.0f, 1.0f);
    std::vector<float32> inside(n - 4);
    for (float32& x : inside) x = random() % 3 == 0 ? unit(random) : 0.0f;
    Weights("normals", inside);
    cKVFaceVariant& v = Adult();
    for (size_t g = 0; g < v.groups.size(); ++g) {
      auto& records = v.groups[g];
      for (sKVFaceVertex& r : records) {
        for (int k = 0; k < 3; ++k) r.position[k] = coord(random), r.normal[k] = coord(random);
        r.flags = 7;
      }
      // Every fifth triangle degenerate: two corners at one place, or all three.
      for (size_t t = 0; t < v.triangles[g].size(); t += 5) {
        const uint16* c = v.triangles[g][t].corners;
        std::memcpy(records[c[1]].position, records[c[0]].position, 12);
        if (t % 2) std::memcpy(records[c[2]].position, records[c[0]].position, 12);
      }
    }
    // The reference, from the positions and normals the records hold now.
    const std::vector<sKVFaceVertex*> before = Records(v);
    std::vector<D3> normals;
    std::vector<uint32> flags(n);
    for (sKVFaceVertex* r : before) normals.push_back(Of(r->normal));
    struct RefTriangle {
      D3 normal;
      double distance;
      int axis;
      bool nearTie;
    };
    std::vector<std::vector<RefTriangle>> triangles(v.groups.size());
    size_t first = 0;
    for (size_t g = 0; g < v.groups.size(); ++g) {
      std::map<uint32, std::vector<size_t>> items;
      for (const sKVFaceTriangle& t : v.triangles[g]) {
        const D3 p1 = Of(v.groups[g][t.corners[0]].position), p2 = Of(v.groups[g][t.corners[1]].position),
                 p3 = Of(v.groups[g][t.corners[2]].position);
        const D3 a{p2.x - p3.x, p2.y - p3.y, p2.z - p3.z}, b{p2.x - p1.x, p2.y - p1.y, p2.z - p1.z};
        D3 c{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
        const double length = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
        RefTriangle out{{0, 0, 0}, 0, 255, false};
        if (length > 0) {
          c = {c.x / length, c.y / length, c.z / length};
          const double ax = std::fabs(c.x), ay = std::fabs(c.y), az = std::fabs(c.z);
          double sorted[3] = {ax, ay, az};
          std::sort(sorted, sorted + 3);
          out = {c, c.x * p1.x + c.y * p1.y + c.z * p1.z, ax > ay && ax > az ? 0 : (ay > az ? 1 : 2),
                 sorted[2] - sorted[1] < 1e-5};
        }
        triangles[g].push_back(out);
        for (uint16 corner : t.corners) {
          const size_t index = first + corner;
          if (index < inside.size() && inside[index] > 0) {
            flags[index] = 0;
          } else {
            normals[index] = out.normal;
            flags[index] = 1;
          }
          items[v.groups[g][corner].normalItem].push_back(index);
        }
      }
      for (const auto& [item, corners] : items) {
        D3 sum;
        for (size_t index : corners) sum = {sum.x + normals[index].x, sum.y + normals[index].y, sum.z + normals[index].z};
        const double length = std::sqrt(sum.x * sum.x + sum.y * sum.y + sum.z * sum.z);
        if (!(length > 0)) continue;
        for (size_t index : corners)
          if (flags[index]) normals[index] = {sum.x / length, sum.y / length, sum.z / length};
      }
      first += v.groups[g].size();
    }

    mFace->BuildTriangleData(v);
    for (size_t g = 0; g < v.groups.size(); ++g)
      for (size_t t = 0; t < v.triangles[g].size(); ++t) {
        SCOPED_TRACE(testing::Message() << "group " << g << " triangle " << t);
        const sKVFaceTriangle& got = v.triangles[g][t];
        const RefTriangle& want = triangles[g][t];
        if (!want.nearTie) {
          EXPECT_EQ(got.axis, want.axis);
        }
        EXPECT_TRUE(Near(got.normal[0], want.normal.x));
        EXPECT_TRUE(Near(got.normal[1], want.normal.y));
        EXPECT_TRUE(Near(got.normal[2], want.normal.z));
        EXPECT_TRUE(Near(got.distance, want.distance));
      }
    const std::vector<sKVFaceVertex*> after = Records(v);
    for (size_t k = 0; k < n; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(after[k]->flags, flags[k]);
      EXPECT_TRUE(Near(after[k]->normal[0], normals[k].x));
      EXPECT_TRUE(Near(after[k]->normal[1], normals[k].y));
      EXPECT_TRUE(Near(after[k]->normal[2], normals[k].z));
    }
  }
}

// Whether two stored texture coordinates are one: on the same side of zero
// (below, above or exactly zero) and less than 0.0001 apart.
bool OneCoordinate(double a, double b) {
  auto side = [](double x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); };
  return side(a) == side(b) && std::fabs(a - b) < 0.0001;
}

// Seeded absolute lists through the stored form and back, through the
// record bytes and back, and version-2 lists, against the reference
// conversions: offsets from the neutral positions with the records'
// coordinates; each record rebuilt from the first stored pair of its
// coordinate (records of group 1 share coordinates with group 0, and two
// of its coordinates lie 0.00008 apart across zero).
TEST_F(FaceBlendReference, ConversionsMatchTheReference) {
  const size_t n = mRef.size();
  for (uint32 seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float32> offset(-1.0f, 1.0f);
    cKVFaceResource::tPositions absolute;
    for (const RefRecord& r : mRef) {
      absolute.push_back({float32(r.base.x) + offset(random), float32(r.base.y) + offset(random),
                          float32(r.base.z) + offset(random)});
      absolute.push_back({offset(random), offset(random), 1.0f});
    }
    const size_t extra = 2 * (random() % 3);
    for (size_t i = 0; i < extra; ++i) absolute.push_back({offset(random), 5, 5});
    cJQRefPtr<cKVFaceResource> source(new cKVFaceResource()), stored(new cKVFaceResource());
    source->SetPositions(kCode, &absolute);

    // The stored form.
    ASSERT_TRUE(mFace->ConvertToStoredFormChecked(*source, *stored));
    const cKVFaceResource::tPositions* s = stored->FindPositions(kCode);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->size(), absolute.size());
    std::vector<D3> offsets;
    for (size_t k = 0; k < n; ++k) {
      const D3 a = Of(absolute[2 * k]);
      offsets.push_back({a.x - mRef[k].base.x, a.y - mRef[k].base.y, a.z - mRef[k].base.z});
      EXPECT_TRUE(Near((*s)[2 * k].x, offsets[k].x)) << k;
      EXPECT_TRUE(Near((*s)[2 * k].y, offsets[k].y)) << k;
      EXPECT_TRUE(Near((*s)[2 * k].z, offsets[k].z)) << k;
      EXPECT_EQ((*s)[2 * k + 1], (sKVFacePoint{float32(mRef[k].u), float32(mRef[k].v), 0})) << k;
    }

    // Back by the coordinates: the first pair of a record's coordinate.
    auto firstOf = [&](size_t k) {
      for (size_t j = 0; j < n; ++j)
        if (OneCoordinate(mRef[j].u, mRef[k].u) && OneCoordinate(mRef[j].v, mRef[k].v)) return j;
      return k;
    };
    for (uint32 version : {3u, 4u, 5u}) {
      SCOPED_TRACE(version);
      cJQRefPtr<cKVFaceResource> rebuilt(new cKVFaceResource());
      ASSERT_TRUE(mFace->ConvertMatchedChecked(*stored, *rebuilt, version));
      const cKVFaceResource::tPositions* r = rebuilt->FindPositions(kCode);
      ASSERT_NE(r, nullptr);
      ASSERT_EQ(r->size(), 2 * n);
      for (size_t k = 0; k < n; ++k) {
        const D3 o = offsets[firstOf(k)];
        EXPECT_TRUE(Near((*r)[2 * k].x, mRef[k].base.x + o.x)) << k;
        EXPECT_TRUE(Near((*r)[2 * k].y, mRef[k].base.y + o.y)) << k;
        EXPECT_TRUE(Near((*r)[2 * k].z, mRef[k].base.z + o.z)) << k;
        EXPECT_EQ((*r)[2 * k + 1], (*s)[2 * k + 1]) << k;
      }
    }

    // Through the record's bytes: the offsets shared within 0.0001.
    std::string bytes;
    ASSERT_TRUE(KVWriteFaceResourceBytes(*source, bytes));
    cJQRefPtr<cKVFaceResource> read(new cKVFaceResource());
    ASSERT_TRUE(KVReadFaceResourceBytes(*read, reinterpret_cast<const uint8*>(bytes.data()), bytes.size()));
    ASSERT_EQ(read->GetCodes(), std::vector<uint32>{kCode});
    const cKVFaceResource::tPositions* back = read->FindPositions(kCode);
    ASSERT_EQ(back->size(), 2 * n);
    for (size_t k = 0; k < n; ++k) {
      const D3 o = offsets[firstOf(k)];
      EXPECT_NEAR((*back)[2 * k].x, mRef[k].base.x + o.x, 1.2e-4) << k;
      EXPECT_NEAR((*back)[2 * k].y, mRef[k].base.y + o.y, 1.2e-4) << k;
      EXPECT_NEAR((*back)[2 * k].z, mRef[k].base.z + o.z, 1.2e-4) << k;
      EXPECT_EQ((*back)[2 * k + 1], (sKVFacePoint{float32(mRef[k].u), float32(mRef[k].v), 0})) << k;
    }

    // Version 2: one offset per record, the second vectors zero.
    cJQRefPtr<cKVFaceResource> plain(new cKVFaceResource()), two(new cKVFaceResource());
    cKVFaceResource::tPositions list;
    for (size_t k = 0; k < n + extra; ++k) list.push_back({offset(random), offset(random), offset(random)});
    plain->SetPositions(kCode, &list);
    ASSERT_TRUE(mFace->ConvertVersion2Checked(*plain, *two));
    const cKVFaceResource::tPositions* t = two->FindPositions(kCode);
    ASSERT_EQ(t->size(), 2 * (n + extra));
    for (size_t k = 0; k < t->size(); ++k) {
      const D3 want = k % 2 || k >= 2 * n ? D3{} : D3{mRef[k / 2].base.x + list[k / 2].x, mRef[k / 2].base.y + list[k / 2].y,
                                                     mRef[k / 2].base.z + list[k / 2].z};
      EXPECT_TRUE(Near((*t)[k].x, want.x) && Near((*t)[k].y, want.y) && Near((*t)[k].z, want.z)) << k;
    }
  }

  // A list too short for its variant (or, matched, of odd length) ends the
  // conversion: the codes converted before it stay in the target, the
  // codes after it are not converted.
  const uint32 second = cKVFaceResource::MakeCode(3, 1, 0), third = cKVFaceResource::MakeCode(3, 0, 1);
  struct Case {
    const char* what;
    int conversion;  // 0 to the stored form, 1 version 2, 2 matched
    size_t good, bad;
  };
  const Case cases[] = {{"stored form", 0, 2 * n, 2 * n - 1},
                        {"version 2", 1, n, n - 1},
                        {"matched, odd", 2, 2 * n, 2 * n + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cJQRefPtr<cKVFaceResource> source(new cKVFaceResource()), target(new cKVFaceResource());
    const cKVFaceResource::tPositions good(c.good), bad(c.bad);
    source->SetPositions(kCode, &good);
    source->SetPositions(second, &bad);
    source->SetPositions(third, &good);
    const cKVFaceResource::tPositions held{{1, 2, 3}};
    target->SetPositions(0x77, &held);
    const bool ok = c.conversion == 0   ? mFace->ConvertToStoredFormChecked(*source, *target)
                    : c.conversion == 1 ? mFace->ConvertVersion2Checked(*source, *target)
                                        : mFace->ConvertMatchedChecked(*source, *target, 5);
    EXPECT_FALSE(ok);
    EXPECT_EQ(target->GetCodes(), std::vector<uint32>{kCode});
  }
}

// A build writes every walked record (a group's indices together with its
// records, as far as both reach) into the neutral face's geometry: the last
// record of a vertex gives its position and normal; the vertices of a
// group without records and the indices past a group's records keep their
// values. The export holds the records' positions and normals.
TEST_F(FaceBlendReference, BuildsWriteTheWalkedRecordsIntoTheGeometry) {
  const size_t n = mRef.size();
  std::mt19937 random(3);
  std::uniform_real_distribution<float32> coord(-3.0f, 3.0f);
  std::vector<sKVFacePoint> list(2 * n);
  for (sKVFacePoint& x : list) x = {coord(random), coord(random), coord(random)};
  Targets("t", list);
  mFace->ApplyArchetype("t", 0.75f);
  mFace->BuildFaceVariants(3, 0, false);
  cKVFaceVariant& v = Adult();
  cShape* shape = mFace->GetNeutralFace(3, 0);
  ASSERT_NE(shape, nullptr);
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(shape->GetLODGeometry(0)->GetDataContainer());
  ASSERT_TRUE(c);
  // One linkage with its own elements per group, position first, then the
  // normal (every group but none has one).
  uint32 element = 0;
  size_t record = 0;
  const std::vector<sKVFaceVertex*> records = Records(v);
  for (size_t g = 0; g < mGroups.size(); ++g) {
    SCOPED_TRACE(testing::Message() << "group " << g);
    const FaceGroup& group = mGroups[g];
    const uint32 positionElement = element, normalElement = element + 1;
    element += 2 + (group.coords ? 1 : 0) + (group.colours ? 1 : 0);
    std::vector<D3> wantPosition, wantNormal;
    for (const FaceVertex& x : group.vertices) wantPosition.push_back({x.x, x.y, x.z}), wantNormal.push_back({x.nx, x.ny, x.nz});
    const size_t walked = std::min(group.indices.size(), v.groups[g].size());
    for (size_t k = 0; k < walked; ++k) {
      const sKVFaceVertex& r = *records[record + k];
      wantPosition[group.indices[k]] = Of(r.position);
      wantNormal[group.indices[k]] = Of(r.normal);
    }
    record += v.groups[g].size();
    const cGeomRange<cGeomFloat3> positions = c->GetElementFloat3Range(positionElement);
    const cGeomRange<cGeomFloat3> normals = c->GetElementFloat3Range(normalElement);
    ASSERT_EQ(positions.Count(), group.vertices.size());
    for (uint32 i = 0; i < positions.Count(); ++i) {
      EXPECT_EQ(positions[i].v[0], float32(wantPosition[i].x)) << i;
      EXPECT_EQ(positions[i].v[1], float32(wantPosition[i].y)) << i;
      EXPECT_EQ(positions[i].v[2], float32(wantPosition[i].z)) << i;
      EXPECT_EQ(normals[i].v[0], float32(wantNormal[i].x)) << i;
      EXPECT_EQ(normals[i].v[1], float32(wantNormal[i].y)) << i;
      EXPECT_EQ(normals[i].v[2], float32(wantNormal[i].z)) << i;
    }
  }
  ASSERT_EQ(record, n);

  cJQRefPtr<cKVFaceResource> face(new cKVFaceResource());
  mFace->ExportFaceVariants(face.get());
  const cKVFaceResource::tPositions* exported = face->FindPositions(kCode);
  ASSERT_NE(exported, nullptr);
  ASSERT_EQ(exported->size(), 2 * n);
  for (size_t k = 0; k < n; ++k) {
    EXPECT_EQ(0, std::memcmp(&(*exported)[2 * k], records[k]->position, 12)) << k;
    EXPECT_EQ(0, std::memcmp(&(*exported)[2 * k + 1], records[k]->normal, 12)) << k;
  }
}

// Region mixing at and around the limits, with one face's list shorter than
// the variant and values that the other face holds only outside the mixed
// regions (NaN among them): a difference exactly at a limit is within it
// and corrects nothing; past it the correction region moves by the excess
// times its weights; records that the shorter list does not reach, and
// records of no mixed region, keep their neutral positions.
TEST_F(FaceBlendReference, MixingAtTheLimitsAndWithAShortFace) {
  const size_t n = mRef.size();
  const float32 nan = std::numeric_limits<float32>::quiet_NaN();
  auto weights = [&](std::initializer_list<std::pair<size_t, float32>> at) {
    std::vector<float32> w(n, 0.0f);
    for (auto [k, x] : at) w[k] = x;
    return w;
  };
  const std::vector<float32> a = weights({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {6, 0.5f}}),
                             b = weights({{10, 1}, {11, 1}, {12, 1}, {13, 1}}), up = weights({{20, 1}, {21, 0.25f}}),
                             down = weights({{30, 0.5f}});
  Weights("a", a), Weights("b", b), Weights("up", up), Weights("down", down);
  mFace->Tables().rules = {{"a", "b", "up", "down"}};
  // Face A at z 2, face B at z 0.5; both NaN for record 50, which no region holds.
  cJQRefPtr<cKVFaceResource> faceA(new cKVFaceResource()), faceB(new cKVFaceResource());
  cKVFaceResource::tPositions listA, listB;
  for (size_t k = 0; k < n; ++k) {
    const float32 z = k == 50 ? nan : 2.0f;
    listA.push_back({float32(mRef[k].base.x), float32(mRef[k].base.y), z}), listA.push_back({0, 0, 1});
    listB.push_back({float32(mRef[k].base.x), float32(mRef[k].base.y), k == 50 ? nan : 0.5f}), listB.push_back({0, 0, 1});
  }
  faceA->SetPositions(kCode, &listA);
  struct Case {
    const char* what;
    bool limitsOn;
    float32 lower, upper;
    size_t shortB;  // entries of face B's list; 0: all
    int kind;
    double difference;
    std::vector<std::pair<size_t, double>> z;  // records and their expected z
  };
  const double base11 = mRef[11].base.z, base12 = mRef[12].base.z, base13 = mRef[13].base.z;
  const double shortMean = (0.5 + base11 + base12 + base13) / 4;
  const Case cases[] = {
      {"no limits", false, 1.75f, 2, 0, 2, 1.5, {{0, 2}, {6, 0.5 * 2 + 0.5 * mRef[6].base.z}, {10, 0.5}, {20, mRef[20].base.z}}},
      {"exactly at the maximum", true, -1, 1.5f, 0, 2, 1.5, {{20, mRef[20].base.z}, {30, mRef[30].base.z}}},
      {"past the maximum", true, -1, 1.25f, 0, 1, 1.5, {{20, mRef[20].base.z + 0.25}, {21, mRef[21].base.z + 0.0625}}},
      {"exactly at the minimum", true, 1.5f, 2, 0, 2, 1.5, {{20, mRef[20].base.z}, {30, mRef[30].base.z}}},
      {"below the minimum", true, 1.75f, 2, 0, 0, 1.5, {{30, mRef[30].base.z - 0.125}, {20, mRef[20].base.z}}},
      {"face B short of the second region", true, -9000, 9000, 2 * 11, 2, 2 - shortMean,
       {{10, 0.5}, {11, base11}, {13, base13}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mFace->Tables().blendLimits.clear();
    mFace->AddBlendLimit(3, 0, "a", "b", c.lower, c.upper);
    mFace->SetBlendLimitsEnabled(c.limitsOn);
    cKVFaceResource::tPositions shortened(listB.begin(), listB.begin() + (c.shortB ? c.shortB : listB.size()));
    faceB->SetPositions(kCode, &shortened);
    std::vector<std::string> report;
    mFace->MixFaceRegions(faceA.get(), faceB.get(), {"A,1", "b,0"}, &report);
    ASSERT_EQ(report.size(), 1u);
    int age = -1, gender = -1, kind = -1;
    char first[16] = {}, second[16] = {};
    double difference = 0;
    ASSERT_EQ(std::sscanf(report[0].c_str(), "%d,%d,%15[^,],%15[^,],%d,%lf", &age, &gender, first, second, &kind,
                          &difference),
              6)
        << report[0];
    EXPECT_EQ(age, 3);
    EXPECT_EQ(gender, 0);
    EXPECT_STREQ(first, "a");
    EXPECT_STREQ(second, "b");
    EXPECT_EQ(kind, c.kind);
    EXPECT_NEAR(difference, c.difference, 2e-6);
    const std::vector<sKVFaceVertex*> records = Records(Adult());
    for (auto [k, z] : c.z) EXPECT_TRUE(Near(records[k]->position[2], z)) << "record " << k;
    // Records of no region keep their neutral positions, the NaN one too.
    for (size_t k : {5u, 40u, 50u, 107u}) EXPECT_EQ(0, std::memcmp(records[k]->position, records[k]->base, 12)) << k;
  }
}

// Records of several codes (one of an age without a face, whose variant has
// no records) in version 5 as written and in version 1 by hand: read whole
// they give the codes in order; cut at any byte they fail and the target
// keeps what it held. Version 1 keeps its vectors bit for bit.
TEST_F(FaceBlendReference, RecordsOfSeveralCodesCutAtEveryByteChangeNothing) {
  const size_t n = mRef.size();
  const uint32 other = cKVFaceResource::MakeCode(3, 1, 0), noFace = cKVFaceResource::MakeCode(1, 0, 0);
  std::mt19937 random(11);
  std::uniform_real_distribution<float32> coord(-2.0f, 2.0f);
  cJQRefPtr<cKVFaceResource> source(new cKVFaceResource());
  for (uint32 code : {kCode, noFace, other}) {
    cKVFaceResource::tPositions list;
    for (size_t k = 0; k < n; ++k)
      list.push_back({coord(random), coord(random), coord(random)}), list.push_back({0, 0, 1});
    source->SetPositions(code, &list);
  }
  std::string v5;
  ASSERT_TRUE(KVWriteFaceResourceBytes(*source, v5));

  // Version 1: the same codes, each with vectors of its own (NaN, -0 and a
  // denormal among them), the second code without any.
  const float32 odd[] = {std::numeric_limits<float32>::quiet_NaN(), -0.0f, 1e-40f, 3.5f, -2.25f, 7.0f};
  RecordBytes r1;
  r1.Word(1).Word(3).Word(kCode).Word(noFace).Word(other).Word(0x6B657965);
  r1.Word(2);
  for (float32 f : odd) r1.Real(f);
  r1.Word(0);
  r1.Word(1).Real(1).Real(2).Real(3);
  r1.Word(0x64617461);
  std::string v1 = r1.Bytes();

  cJQRefPtr<cKVFaceResource> target(new cKVFaceResource());
  const cKVFaceResource::tPositions held{{9, 9, 9}};
  target->SetPositions(0x77, &held);
  auto unchanged = [&] { return target->GetCodes() == std::vector<uint32>{0x77} && *target->FindPositions(0x77) == held; };
  for (const std::string* bytes : std::vector<const std::string*>{&v5, &v1}) {
    for (size_t cut = 0; cut < bytes->size(); ++cut) {
      ASSERT_FALSE(KVReadFaceResourceBytes(*target, reinterpret_cast<const uint8*>(bytes->data()), cut)) << cut;
      ASSERT_TRUE(unchanged()) << cut;
    }
  }
  ASSERT_TRUE(KVReadFaceResourceBytes(*target, reinterpret_cast<const uint8*>(v5.data()), v5.size()));
  EXPECT_EQ(target->GetCodes(), (std::vector<uint32>{kCode, noFace, other}));
  EXPECT_EQ(target->FindPositions(kCode)->size(), 2 * n);
  EXPECT_EQ(target->FindPositions(other)->size(), 2 * n);
  ASSERT_TRUE(KVReadFaceResourceBytes(*target, reinterpret_cast<const uint8*>(v1.data()), v1.size()));
  EXPECT_EQ(target->GetCodes(), (std::vector<uint32>{kCode, other}));
  const cKVFaceResource::tPositions* first = target->FindPositions(kCode);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ(0, std::memcmp(first->data(), odd, sizeof odd));
}

// Region weights from the seeded region meshes: every record
// within 0.0001 of a region vertex in u and v takes that vertex's weight,
// a later vertex replacing an earlier one, weights below 0.0001 giving
// nothing; the region offset averages the records of weight exactly 1.
TEST_F(FaceBlendReference, RegionWeightsFromMeshesMatchTheReference) {
  const size_t n = mRef.size();
  const auto& meshes = mMeshes;
  cKVFaceVariant& variant = Adult();
  for (size_t m = 0; m < meshes.size(); ++m) {
    SCOPED_TRACE(m);
    std::vector<double> want(n, 0.0);
    for (const RegionPoint& p : meshes[m]) {
      const double w = p.alpha / 255.0;
      if (w < 0.0001) continue;
      for (size_t k = 0; k < n; ++k)
        if (std::fabs(mRef[k].u - double(p.u)) < 0.0001 && std::fabs(mRef[k].v - double(p.v)) < 0.0001) want[k] = w;
    }
    const std::string name = "REGION" + std::to_string(m);
    const tKVFaceVector<float32>* got = mFace->GetRegionWeights(3, 0, 0, name.c_str());
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(got->size(), n);
    for (size_t k = 0; k < n; ++k) EXPECT_NEAR((*got)[k], want[k], 1e-6) << k;

    // Moved records: the offset is the mean over the weights of exactly 1.
    const std::vector<sKVFaceVertex*> records = Records(variant);
    D3 sum;
    size_t full = 0;
    for (size_t k = 0; k < n; ++k) {
      records[k]->position[0] = records[k]->base[0] + float32(k % 7) * 0.25f;
      records[k]->position[2] = records[k]->base[2] - float32(k % 3);
      if ((*got)[k] == 1.0f) {
        sum = {sum.x + double(records[k]->position[0]) - records[k]->base[0], sum.y,
               sum.z + double(records[k]->position[2]) - records[k]->base[2]};
        ++full;
      }
    }
    float32 offset[3] = {-7, -7, -7};
    EXPECT_EQ(mFace->GetRegionOffset(3, 0, name.c_str(), offset), full > 0);
    if (full) {
      EXPECT_TRUE(Near(offset[0], sum.x / double(full)));
      EXPECT_EQ(offset[1], 0.0f);
      EXPECT_TRUE(Near(offset[2], sum.z / double(full)));
    }
  }
}

}  // namespace
