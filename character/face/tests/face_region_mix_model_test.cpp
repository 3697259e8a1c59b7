// Region mixing over several face variants at once (two ages, both genders,
// a neutral face of two levels of detail), checked against a mix worked out
// here in double precision from the groups the neutral faces were made of:
// the variants in the order gender 0 then 1 and age 0 to 5, choices parsed
// from their texts, weights of every kind (0, under and over the
// thresholds, above 1, negative, NaN, lists shorter than the face), limits
// per age and gender, faces whose list is short or missing, each report
// line's age, gender, regions, case and difference, and the geometry the
// mixed faces are written into. The conversions between the absolute and
// the stored forms go over the same variants, every code by its own.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include "character/face/KVFaceResource.h"
#include "character/face/tests/face_test_support.h"
#include "character/face/tests/face_variant_support.h"

using namespace facetest;

// Named, so that the unity build keeps these apart from the other files.
namespace facemixmodel {

struct D3 {
  double x = 0, y = 0, z = 0;
};

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The decimal value of a text: white space skipped, a sign, the digits up
// to the first other character; 0 without digits.
long Decimal(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = value * 10 + (text[i] - '0');
  return negative ? -value : value;
}

// Region name (lower case) -> whether face A is taken; later texts win.
std::map<std::string, bool> ChoiceMap(const std::vector<std::string>& choices) {
  std::map<std::string, bool> out;
  for (const std::string& c : choices) {
    const size_t comma = c.find(',');
    const std::string name = comma == std::string::npos ? c : c.substr(0, comma);
    const std::string rest = comma == std::string::npos ? std::string() : c.substr(comma + 1);
    out[Lower(name)] = Decimal(rest) == 1;
  }
  return out;
}

// A grid of w x h vertices with two triangles per cell, positions from the
// seed, texture coordinates distinct per vertex.
FaceGroup Grid(int w, int h, float32 x0, uint32 seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float32> lift(-1.0f, 1.0f);
  FaceGroup g;
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i)
      g.vertices.push_back({x0 + float32(i), float32(j), lift(random), 0, 0, 1, 0.03f + 0.07f * float32(i),
                            0.04f + 0.07f * float32(j)});
  for (int j = 0; j + 1 < h; ++j)
    for (int i = 0; i + 1 < w; ++i) {
      const uint16 a = uint16(j * w + i), b = uint16(a + 1), c = uint16(a + w), d = uint16(a + w + 1);
      g.indices.insert(g.indices.end(), {a, b, c, c, b, d});
    }
  return g;
}

// A face's records: one per triangle corner, in group and index order,
// with the neutral position and texture coordinate of its vertex; `vertex`
// numbers the vertices of all groups together.
struct Record {
  D3 base;
  float32 u, v;
  size_t vertex;
};
std::vector<Record> RecordsOf(const std::vector<FaceGroup>& groups) {
  std::vector<Record> out;
  size_t first = 0;
  for (const FaceGroup& g : groups) {
    for (size_t k = 0; k + 3 <= g.indices.size(); k += 3)
      for (size_t c = 0; c < 3; ++c) {
        const FaceVertex& v = g.vertices[g.indices[k + c]];
        out.push_back({{v.x, v.y, v.z}, v.u, v.v, first + g.indices[k + c]});
      }
    first += g.vertices.size();
  }
  return out;
}
std::vector<D3> BasesOf(const std::vector<Record>& records) {
  std::vector<D3> out;
  for (const Record& r : records) out.push_back(r.base);
  return out;
}

struct Variant {
  sint32 age, gender, level;
  std::vector<D3> base;
  std::vector<Record> records;
  std::vector<FaceGroup> groups;
  uint32 Code() const { return cKVFaceResource::MakeCode(uint32(age), uint32(gender), uint32(level)); }
};

struct Rule {
  std::string first, second, up, down;
};

struct Line {
  int age = -1, gender = -1, kind = -1;
  std::string first, second;
  double difference = 0;
};

// What the reference needs of one mix and what it gives.
struct Mix {
  // Per variant (index into the variant list) and region (lower case).
  std::map<std::pair<size_t, std::string>, std::vector<float32>> weights;
  std::map<uint32, cKVFaceResource::tPositions> faceA, faceB;
  std::vector<Rule> rules;
  std::vector<std::string> choices;
  bool limitsOn = true;
  // (first, second, age, gender) in lower case -> the first limits added.
  std::map<std::tuple<std::string, std::string, int, int>, std::pair<float32, float32>> limits;

  std::vector<Line> lines;
  std::vector<std::vector<D3>> positions;  // per variant
  double closest = 1e9;                    // the nearest a difference came to a limit it was tested against
};

// The reference mix, from the neutral positions.
void Reference(const std::vector<Variant>& variants, Mix& m) {
  const std::map<std::string, bool> fromA = ChoiceMap(m.choices);
  m.lines.clear();
  m.positions.clear();
  m.closest = 1e9;
  for (const Variant& v : variants) m.positions.push_back(v.base);
  for (int gender = 0; gender <= 1; ++gender)
    for (int age = 0; age <= 5; ++age)
      for (size_t vi = 0; vi < variants.size(); ++vi) {
        const Variant& v = variants[vi];
        if (v.age != age || v.gender != gender) continue;
        auto a = m.faceA.find(v.Code()), b = m.faceB.find(v.Code());
        if (a == m.faceA.end() || b == m.faceB.end()) continue;
        std::vector<D3>& p = m.positions[vi];
        std::set<std::string> mixed;
        auto weightsOf = [&](const std::string& region) -> const std::vector<float32>* {
          auto w = m.weights.find({vi, Lower(region)});
          return w == m.weights.end() ? nullptr : &w->second;
        };
        auto mix = [&](const std::string& region, const std::vector<float32>& w) {
          if (!mixed.insert(Lower(region)).second) return;
          auto choice = fromA.find(Lower(region));
          const cKVFaceResource::tPositions& source = choice == fromA.end() || choice->second ? a->second : b->second;
          for (size_t i = 0; i < p.size() && i < w.size() && 2 * i < source.size(); ++i) {
            const double r = w[i];
            if (!(r >= 0.001)) continue;
            const sKVFacePoint& s = source[2 * i];
            p[i] = {r * s.x + (1 - r) * p[i].x, r * s.y + (1 - r) * p[i].y, r * s.z + (1 - r) * p[i].z};
          }
        };
        auto mean = [&](const std::vector<float32>& w) {
          double sum = 0;
          int n = 0;
          for (size_t i = 0; i < p.size() && i < w.size(); ++i)
            if (w[i] >= 0.9) sum += p[i].z, ++n;
          return n ? sum / n : 0.0;
        };
        auto correct = [&](const std::vector<float32>& w, double amount) {
          for (size_t i = 0; i < p.size() && i < w.size(); ++i)
            if (w[i] >= 0.0001) p[i].z += amount * w[i];
        };
        for (const Rule& rule : m.rules) {
          const std::vector<float32>* wF = weightsOf(rule.first);
          const std::vector<float32>* wS = weightsOf(rule.second);
          if (!wF || !wS) continue;
          mix(rule.first, *wF);
          mix(rule.second, *wS);
          const double d = mean(*wF) - mean(*wS);
          double lower = -9999.0, upper = 9999.0;
          if (m.limitsOn) {
            auto l = m.limits.find({Lower(rule.first), Lower(rule.second), age, gender});
            if (l != m.limits.end()) lower = l->second.first, upper = l->second.second;
          }
          m.closest = std::min({m.closest, std::fabs(d - lower), std::fabs(d - upper)});
          int kind = 2;
          if (d < lower) {
            const std::vector<float32>* wL = weightsOf(rule.down);
            if (!wL) continue;
            correct(*wL, d - lower);
            kind = 0;
          } else if (d > upper) {
            if (const std::vector<float32>* wU = weightsOf(rule.up)) correct(*wU, d - upper);
            kind = 1;
          }
          m.lines.push_back({age, gender, kind, rule.first, rule.second, d});
        }
      }
}

Line Parse(const std::string& text) {
  Line l;
  char first[64] = {}, second[64] = {};
  int read = std::sscanf(text.c_str(), "%d,%d,%63[^,],%63[^,],%d,%lf", &l.age, &l.gender, first, second, &l.kind,
                         &l.difference);
  if (read != 6) l.kind = -99;
  l.first = first, l.second = second;
  // The difference is written with six decimals, nothing more.
  const size_t dot = text.rfind('.');
  if (dot == std::string::npos || text.size() - dot - 1 != 6) l.kind = -98;
  return l;
}

bool Near(double got, double want) {
  if (std::isnan(want)) return std::isnan(got);
  return std::fabs(got - want) <= 2e-5 * (1 + std::fabs(want));
}

// Adult men: a neutral face of levels 0 and 1; adult women one of level 0;
// elder men and women one each of level 0, made of the same groups.
class FaceRegionMixModel : public FaceVariants {
 protected:
  void SetUp() override {
    FaceVariants::SetUp();
    if (HasFatalFailure()) return;
    const std::vector<FaceGroup> man0{Grid(4, 4, 0, 1), Grid(3, 2, 10, 2)}, man1{Grid(3, 3, 0, 3)},
        woman{Grid(4, 3, 0, 4)}, elder{Grid(2, 3, 0, 5), Grid(3, 3, 20, 6)};
    cJQRefPtr<cGeometryDataContainer> c0 = MakeContainer(man0), c1 = MakeContainer(man1);
    cJQRefPtr<cGeometryNode> n0(new cGeometryNode()), n1(new cGeometryNode());
    n0->SetDataContainer(c0.get());
    n1->SetDataContainer(c1.get());
    SaveScene(n0->GetResourcePart(), "man0_gmnd");
    SaveScene(n1->GetResourcePart(), "man1_gmnd");
    cJQRefPtr<cShape> shape(new cShape());
    shape->SetLOD(n0.get(), 0);
    shape->SetLOD(n1.get(), 1);
    const cJQResourceKey man = SaveScene(shape->GetResourcePart(), "man_shpe");
    mPersist->PurgeCaches();
    // The elders' faces are alike but saved apart: a mix writes each
    // gender's result into its own geometry.
    WriteFaceCatalog({Neutral(0x08, 2, man), Neutral(0x08, 1, SaveShape("woman", woman)),
                      Neutral(0x10, 2, SaveShape("elderMan", elder)), Neutral(0x10, 1, SaveShape("elderWoman", elder))});
    for (const auto& [age, gender, level, groups] :
         {std::tuple{3, 0, 0, &man0}, {3, 0, 1, &man1}, {4, 0, 0, &elder}, {3, 1, 0, &woman}, {4, 1, 0, &elder}}) {
      const std::vector<Record> records = RecordsOf(*groups);
      mVariants.push_back({age, gender, level, BasesOf(records), records, *groups});
    }
    // The variants the face system makes hold the records the reference expects.
    for (const Variant& v : mVariants) {
      cKVFaceVariant* made = mFace->GetFaceVariant(v.age, v.gender, uint32(v.level));
      ASSERT_NE(made, nullptr);
      ASSERT_EQ(Records(*made).size(), v.base.size()) << v.age << " " << v.gender << " " << v.level;
    }
  }

  // Runs the mix through the face system: the weights into its cache, the
  // limits and rules into its tables, the variants disturbed first (the mix
  // starts again from the neutral faces).
  std::vector<std::string> Run(const Mix& m) {
    auto& cache = mFace->Tables().regionWeights;
    cache.clear();
    cache.resize(kFaceAgeGenderPlaces);
    for (const auto& [at, w] : m.weights) {
      const Variant& v = mVariants[at.first];
      cache[KVFaceAgeGenderKey(uint32(v.age), uint32(v.gender))][uint32(v.level)][at.second].assign(w.begin(), w.end());
    }
    mFace->Tables().blendLimits.clear();
    for (const auto& [key, l] : m.limits)
      mFace->AddBlendLimit(uint32(std::get<2>(key)), uint32(std::get<3>(key)), std::get<0>(key).c_str(),
                           std::get<1>(key).c_str(), l.first, l.second);
    mFace->SetBlendLimitsEnabled(m.limitsOn);
    auto& rules = mFace->Tables().rules;
    rules.clear();
    for (const Rule& r : m.rules) rules.push_back({r.first, r.second, r.up, r.down});
    for (const Variant& v : mVariants) {
      cKVFaceVariant* made = mFace->GetFaceVariant(v.age, v.gender, uint32(v.level));
      for (sKVFaceVertex* r : Records(*made)) r->position[0] += 100.0f, r->position[2] -= 50.0f;
      made->applied = 7;
    }
    cJQRefPtr<cKVFaceResource> a(new cKVFaceResource()), b(new cKVFaceResource());
    for (auto& [code, list] : m.faceA) a->SetPositions(code, &list);
    for (auto& [code, list] : m.faceB) b->SetPositions(code, &list);
    std::vector<std::string> report{"(old line)"};
    mFace->MixFaceRegions(a.get(), b.get(), m.choices, &report);
    return report;
  }

  // The report and every record of every variant against the reference.
  void Compare(const Mix& m, const std::vector<std::string>& report) {
    ASSERT_EQ(report.size(), m.lines.size());
    for (size_t k = 0; k < report.size(); ++k) {
      SCOPED_TRACE(report[k]);
      const Line got = Parse(report[k]), &want = m.lines[k];
      EXPECT_EQ(got.age, want.age);
      EXPECT_EQ(got.gender, want.gender);
      EXPECT_EQ(got.first, want.first);
      EXPECT_EQ(got.second, want.second);
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_NEAR(got.difference, want.difference, 2e-5 * (1 + std::fabs(want.difference)));
    }
    for (size_t vi = 0; vi < mVariants.size(); ++vi) {
      const Variant& v = mVariants[vi];
      SCOPED_TRACE(testing::Message() << "variant " << v.age << "," << v.gender << "," << v.level);
      cKVFaceVariant* made = mFace->GetFaceVariant(v.age, v.gender, uint32(v.level));
      EXPECT_EQ(made->applied, 0);
      const std::vector<sKVFaceVertex*> records = Records(*made);
      ASSERT_EQ(records.size(), m.positions[vi].size());
      for (size_t i = 0; i < records.size(); ++i) {
        const D3& want = m.positions[vi][i];
        EXPECT_TRUE(Near(records[i]->position[0], want.x) && Near(records[i]->position[1], want.y) &&
                    Near(records[i]->position[2], want.z))
            << "record " << i << ": " << records[i]->position[0] << " " << records[i]->position[1] << " "
            << records[i]->position[2] << " want " << want.x << " " << want.y << " " << want.z;
      }
      // A mixed variant is written into its neutral face's geometry: each
      // vertex holds the position of its last record, the others their own.
      if (!m.faceA.count(v.Code()) || !m.faceB.count(v.Code())) continue;
      std::vector<D3> want;
      for (const FaceGroup& g : v.groups)
        for (const FaceVertex& x : g.vertices) want.push_back({x.x, x.y, x.z});
      for (size_t i = 0; i < v.records.size(); ++i) want[v.records[i].vertex] = m.positions[vi][i];
      cShape* shape = mFace->GetNeutralFace(v.age, v.gender);
      ASSERT_NE(shape, nullptr);
      cJQRefPtr<cGeometryDataContainer> c;
      c.Attach(shape->GetLODGeometry(v.level)->GetDataContainer());
      ASSERT_TRUE(c);
      size_t first = 0;
      for (size_t g = 0; g < v.groups.size(); ++g) {
        // Position, normal and coordinate elements per group.
        const cGeomRange<cGeomFloat3> positions = c->GetElementFloat3Range(uint32(3 * g));
        ASSERT_EQ(positions.Count(), v.groups[g].vertices.size());
        for (uint32 k = 0; k < positions.Count(); ++k) {
          const D3& w = want[first + k];
          EXPECT_TRUE(Near(positions[k].v[0], w.x) && Near(positions[k].v[1], w.y) && Near(positions[k].v[2], w.z))
              << "group " << g << " vertex " << k;
        }
        first += v.groups[g].vertices.size();
      }
    }
  }

  std::vector<Variant> mVariants;
};

// Seeded mixes: overlapping regions of every kind of weight, rules that
// name regions in other cases, regions without weights and correction
// regions mixed by later rules, limits for some ages and genders only.
TEST_F(FaceRegionMixModel, SeededMixesMatchTheReference) {
  const char* names[] = {"brow", "cheek", "chin", "jaw", "nose", "lip"};
  const float32 nan = std::numeric_limits<float32>::quiet_NaN();
  const float32 picks[] = {0, 0, 0, 0.0009f, 0.0011f, 0.25f, 0.5f, 0.899f, 0.901f, 1, 1, 1, 1.5f, -0.5f, nan};
  const char* const forms[] = {"%s,1", "%s,0", "%s", "%s, 1", "%s,1x", "%s,+1", "%s,2", "%s,-1", "%s,01"};
  for (uint32 seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float32> coord(-3.0f, 3.0f), unit(0.0f, 1.0f);
    auto pick = [&](size_t n) { return size_t(random() % n); };
    Mix m;
    // Weights: each variant has each region with probability 3/4; a list
    // may be short of the records or empty.
    for (size_t vi = 0; vi < mVariants.size(); ++vi)
      for (const char* name : names) {
        if (pick(4) == 0) continue;
        std::vector<float32> w(mVariants[vi].base.size());
        for (float32& x : w) x = picks[pick(std::size(picks))];
        if (pick(5) == 0) w.resize(pick(w.size() + 1));
        m.weights[{vi, name}] = w;
      }
    // Faces: each code in both, or missing from one; face B's list at
    // times short of the records.
    for (const Variant& v : mVariants) {
      for (auto* face : {&m.faceA, &m.faceB}) {
        cKVFaceResource::tPositions list;
        for (size_t i = 0; i < v.base.size(); ++i)
          list.push_back({coord(random), coord(random), coord(random)}), list.push_back({0, 0, 1});
        (*face)[v.Code()] = list;
      }
      const size_t fate = pick(8);
      if (fate == 0) m.faceA.erase(v.Code());
      if (fate == 1) m.faceB.erase(v.Code());
      if (fate == 2) m.faceB[v.Code()].resize(2 * pick(v.base.size()) + pick(2));
    }
    // Rules over the regions and one that no variant has, spelt in any case.
    auto region = [&] {
      std::string name = pick(7) == 0 ? "missing" : names[pick(std::size(names))];
      if (pick(3) == 0) name[0] = char(std::toupper(static_cast<unsigned char>(name[0])));
      return name;
    };
    const size_t ruleCount = 2 + pick(7);
    for (size_t k = 0; k < ruleCount; ++k) m.rules.push_back({region(), region(), region(), region()});
    // Choices in their written forms, a region now and then chosen twice.
    for (const char* name : names) {
      const size_t n = pick(3);
      for (size_t k = 0; k < n; ++k) {
        char text[64];
        std::string spelt = pick(2) ? Lower(name) : std::string(name);
        if (pick(4) == 0) spelt[0] = char(std::toupper(static_cast<unsigned char>(spelt[0])));
        std::snprintf(text, sizeof text, forms[pick(std::size(forms))], spelt.c_str());
        m.choices.push_back(text);
      }
    }
    m.limitsOn = pick(5) != 0;
    // Limits: for some rules' pairs, for some ages and genders.
    for (const Rule& r : m.rules)
      for (const Variant& v : mVariants) {
        if (pick(3) == 0) continue;
        const float32 lower = -unit(random) * 0.6f, upper = unit(random) * 0.6f;
        m.limits.emplace(std::make_tuple(Lower(r.first), Lower(r.second), v.age, v.gender),
                         std::make_pair(lower, upper));
      }
    // Limits that a difference comes too near to decide the same way in
    // single precision are moved off.
    Reference(mVariants, m);
    for (int tries = 0; m.closest < 1e-3 && tries < 20; ++tries) {
      for (auto& [key, l] : m.limits) l.first -= 0.0173f, l.second += 0.0291f;
      Reference(mVariants, m);
    }
    ASSERT_GE(m.closest, 1e-3);
    Compare(m, Run(m));
  }
}

// The same rule on the men and the women: the limit given for adult women
// only is reached exactly there (the difference equals the maximum, then
// the minimum: within the limits both times) and passed by a quarter in the
// third case; the men and the elders keep the default limits throughout.
TEST_F(FaceRegionMixModel, LimitsBelongToTheirAgeAndGenderAndAreReachedExactly) {
  auto faces = [&](Mix& m) {
    for (size_t vi = 0; vi < mVariants.size(); ++vi) {
      const Variant& v = mVariants[vi];
      cKVFaceResource::tPositions a, b;
      for (size_t i = 0; i < v.base.size(); ++i) {
        a.push_back({float32(i), 0.5f, 2.0f}), a.push_back({0, 0, 1});
        b.push_back({float32(i), -0.5f, 0.5f}), b.push_back({0, 0, 1});
      }
      m.faceA[v.Code()] = a, m.faceB[v.Code()] = b;
      std::vector<float32> first(v.base.size(), 0.0f), second = first, up = first, down = first;
      for (size_t i = 0; i < v.base.size(); ++i) (i % 3 == 0 ? first : i % 3 == 1 ? second : i % 2 ? up : down)[i] = 1;
      m.weights[{vi, "cheek"}] = first, m.weights[{vi, "chin"}] = second;
      m.weights[{vi, "up"}] = up, m.weights[{vi, "down"}] = down;
    }
    m.rules = {{"cheek", "chin", "up", "down"}};
    m.choices = {"chin,0"};
  };
  struct Case {
    float32 lower, upper;
    int womenKind;
  };
  // The difference is 2 - 0.5 = 1.5 exactly.
  const Case cases[] = {{-1.0f, 1.5f, 2}, {1.5f, 2.0f, 2}, {-1.0f, 1.25f, 1}, {1.75f, 3.0f, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lower << " " << c.upper);
    Mix m;
    faces(m);
    m.limits[{"cheek", "chin", 3, 1}] = {c.lower, c.upper};
    Reference(mVariants, m);
    ASSERT_EQ(m.lines.size(), 5u);
    EXPECT_EQ(m.lines[3].gender, 1);
    EXPECT_EQ(m.lines[3].kind, c.womenKind);
    const std::vector<std::string> report = Run(m);
    Compare(m, report);
    ASSERT_EQ(report.size(), 5u);
    EXPECT_EQ(report[0], "3,0,cheek,chin,2,1.500000");
    EXPECT_EQ(report[3], "3,1,cheek,chin," + std::to_string(c.womenKind) + ",1.500000");
  }
}

// Whether two stored texture coordinates are one: on the same side of zero
// (below, above or exactly zero) and less than 0.0001 apart.
bool OneCoordinate(double a, double b) {
  auto side = [](double x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); };
  return side(a) == side(b) && std::fabs(a - b) < 0.0001;
}

// Seeded absolute lists of every variant (positions per vertex, so that
// records of one vertex agree), with codes of an age without a face and of
// an age past the last, an empty list and entries past the records, through
// the stored form, back by texture coordinate in versions 3 to 5, and as
// version-2 offsets. The second group of the men's level 0 and of the
// elders repeats coordinates of the first: its records take the offsets of
// the first group's vertices.
TEST_F(FaceRegionMixModel, ConversionsOfEveryVariantMatchTheReference) {
  const uint32 noFace = cKVFaceResource::MakeCode(1, 0, 0), pastAges = cKVFaceResource::MakeCode(9, 1, 0),
               empty = cKVFaceResource::MakeCode(3, 0, 2);
  for (uint32 seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_real_distribution<float32> coord(-2.0f, 2.0f);
    cJQRefPtr<cKVFaceResource> absolute(new cKVFaceResource()), stored(new cKVFaceResource()),
        rebuilt(new cKVFaceResource()), offsets(new cKVFaceResource()), two(new cKVFaceResource());
    std::map<uint32, cKVFaceResource::tPositions> lists, plain;
    std::vector<uint32> order;
    for (const Variant& v : mVariants) {
      std::map<size_t, sKVFacePoint> at;  // per vertex
      cKVFaceResource::tPositions list, offset;
      for (const Record& r : v.records) {
        if (!at.count(r.vertex)) at[r.vertex] = {coord(random), coord(random), coord(random)};
        list.push_back(at[r.vertex]), list.push_back({coord(random), coord(random), 1.0f});
        offset.push_back({coord(random), coord(random), coord(random)});
      }
      const size_t extra = 2 * (random() % 2);
      for (size_t i = 0; i < extra; ++i) list.push_back({7, 7, 7}), offset.push_back({8, 8, 8});
      lists[v.Code()] = list, plain[v.Code()] = offset;
      order.push_back(v.Code());
    }
    lists[noFace] = plain[noFace] = {{1, 2, 3}, {4, 5, 6}};
    lists[pastAges] = plain[pastAges] = {{1, 1, 1}, {2, 2, 2}};
    lists[empty] = plain[empty] = {};
    // The codes in a seeded order.
    order.insert(order.end(), {noFace, pastAges, empty});
    std::shuffle(order.begin(), order.end(), random);
    for (uint32 code : order) absolute->SetPositions(code, &lists[code]), offsets->SetPositions(code, &plain[code]);
    std::vector<uint32> kept;  // the codes with a list, in order
    for (uint32 code : order)
      if (code != empty) kept.push_back(code);

    ASSERT_TRUE(mFace->ConvertToStoredFormChecked(*absolute, *stored));
    ASSERT_TRUE(mFace->ConvertVersion2Checked(*offsets, *two));
    EXPECT_EQ(stored->GetCodes(), kept);
    EXPECT_EQ(two->GetCodes(), kept);
    // Codes without records: as many zero vectors as the list has (stored
    // form), two per entry (version 2), none (matched).
    for (uint32 code : {noFace, pastAges}) {
      EXPECT_EQ(*stored->FindPositions(code), cKVFaceResource::tPositions(2)) << std::hex << code;
      EXPECT_EQ(*two->FindPositions(code), cKVFaceResource::tPositions(4)) << std::hex << code;
    }
    for (const Variant& v : mVariants) {
      SCOPED_TRACE(testing::Message() << "variant " << v.age << "," << v.gender << "," << v.level);
      const size_t n = v.records.size();
      const cKVFaceResource::tPositions& a = lists[v.Code()];
      const cKVFaceResource::tPositions* s = stored->FindPositions(v.Code());
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->size(), a.size());
      std::vector<D3> offset(n);
      for (size_t k = 0; k < n; ++k) {
        const Record& r = v.records[k];
        offset[k] = {a[2 * k].x - r.base.x, a[2 * k].y - r.base.y, a[2 * k].z - r.base.z};
        EXPECT_TRUE(Near((*s)[2 * k].x, offset[k].x) && Near((*s)[2 * k].y, offset[k].y) &&
                    Near((*s)[2 * k].z, offset[k].z))
            << k;
        EXPECT_EQ((*s)[2 * k + 1], (sKVFacePoint{r.u, r.v, 0})) << k;
      }
      for (size_t k = 2 * n; k < s->size(); ++k) EXPECT_EQ((*s)[k], sKVFacePoint{}) << k;

      // Version 2: base plus offset, zero second vectors and zero entries
      // past the records.
      const cKVFaceResource::tPositions& o = plain[v.Code()];
      const cKVFaceResource::tPositions* t = two->FindPositions(v.Code());
      ASSERT_EQ(t->size(), 2 * o.size());
      for (size_t k = 0; k < t->size(); ++k) {
        D3 want;
        if (k % 2 == 0 && k / 2 < n) {
          const D3& b = v.records[k / 2].base;
          want = {b.x + o[k / 2].x, b.y + o[k / 2].y, b.z + o[k / 2].z};
        }
        EXPECT_TRUE(Near((*t)[k].x, want.x) && Near((*t)[k].y, want.y) && Near((*t)[k].z, want.z)) << k;
      }
    }

    for (uint32 version : {3u, 4u, 5u}) {
      SCOPED_TRACE(testing::Message() << "version " << version);
      ASSERT_TRUE(mFace->ConvertMatchedChecked(*stored, *rebuilt, version));
      EXPECT_EQ(rebuilt->GetCodes(), kept);
      for (uint32 code : {noFace, pastAges}) EXPECT_TRUE(rebuilt->FindPositions(code)->empty());
      for (const Variant& v : mVariants) {
        SCOPED_TRACE(testing::Message() << "variant " << v.age << "," << v.gender << "," << v.level);
        const size_t n = v.records.size();
        const cKVFaceResource::tPositions& s = *stored->FindPositions(v.Code());
        const cKVFaceResource::tPositions* r = rebuilt->FindPositions(v.Code());
        ASSERT_EQ(r->size(), 2 * n);
        bool unique = true;
        for (size_t k = 0; k < n; ++k) {
          const Record& rec = v.records[k];
          // The first stored pair of the record's coordinate.
          size_t j = 0;
          while (j < s.size() / 2 && !(OneCoordinate(s[2 * j + 1].x, rec.u) && OneCoordinate(s[2 * j + 1].y, rec.v)))
            ++j;
          ASSERT_LT(j, s.size() / 2) << k;
          const D3 want{rec.base.x + s[2 * j].x, rec.base.y + s[2 * j].y, rec.base.z + s[2 * j].z};
          EXPECT_TRUE(Near((*r)[2 * k].x, want.x) && Near((*r)[2 * k].y, want.y) && Near((*r)[2 * k].z, want.z)) << k;
          EXPECT_EQ((*r)[2 * k + 1], (sKVFacePoint{rec.u, rec.v, 0})) << k;
          // Where the coordinate is the record's own vertex's, the round
          // trip gives the absolute position back.
          if (v.records[j].vertex == rec.vertex) {
            const sKVFacePoint& p = lists[v.Code()][2 * k];
            EXPECT_TRUE(Near((*r)[2 * k].x, p.x) && Near((*r)[2 * k].y, p.y) && Near((*r)[2 * k].z, p.z)) << k;
          } else {
            unique = false;
          }
        }
        // The men's face of level 0 and the elders' face repeat
        // coordinates across groups; the others do not.
        EXPECT_EQ(unique, v.level == 1 || (v.age == 3 && v.gender == 1));
      }
    }
  }
}

}  // namespace facemixmodel
