// Seeded edit sessions over the named face tables, the blend stack entries
// by name and the face reset, against a model of the tables and the stack
// written from their rules: named lists stored, stored again, removed in any
// letter case, a list removed while the stack still names it; overlay
// entries one per bin; the reset clearing the face but keeping snapshots.
// Two faces (adult male and female) share one neutral geometry, and every
// face built is compared, in double precision, with a replay of the model.
// Then a geometric reference of bound meshes of mesh overlays: which
// overlay vertex is tied to which face vertex, copied, averaged or
// following the stitched ones, over seeded overlays of every size, and the
// positions the transfer gives them.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "character/face/KVFaceGeometryAccess.h"
#include "character/face/KVFaceResource.h"
#include "character/face/tests/face_variant_support.h"

using namespace facetest;

// Named, so that the unity build keeps these apart from the other files.
namespace facetablesmodel {

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
std::string RandomCase(std::mt19937& rng, const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (rng() & 1) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

constexpr cKVGuid kF1{0xF1, 0, 0, 1}, kF2{0xF2, 0, 0, 2}, kF3{0xF3, 0, 0, 3}, kF4{0xF4, 0, 0, 4},
    kUnknown{0xDEAD, 0, 0, 9};

// ---------------------------------------------------------------- the model

struct Entry {
  std::string name;
  sint32 kind;
  float32 value;
};

struct Model {
  // age-gender key -> lower-case name -> level -> list
  std::map<uint32, std::map<std::string, std::map<sint32, std::vector<sKVFacePoint>>>> tables;
  std::vector<Entry> stack, redo;
  std::map<sint32, std::vector<Entry>> snapshots;
  // The overlay families the catalogue holds, by the text of their key.
  std::map<std::string, uint32> bins;

  // The bin of an overlay name, or -1 when the catalogue holds no such family.
  long Bin(const std::string& name) const {
    auto it = bins.find(Lower(name));
    return it == bins.end() ? -1 : long(it->second);
  }
  void Store(const cKVFaceResource& r, const std::string& name) {
    for (uint32 code : r.GetCodes()) {
      const uint32 age = code & 0xFF, gender = (code >> 8) & 0xFF;
      const sint32 level = sint32(code >> 16);
      if (age > 5) continue;
      tables[(age << 1) | (gender & 1)][Lower(name)][level] = *r.FindPositions(code);
    }
  }
  void Remove(const std::string& name) {
    for (auto& [key, names] : tables) names.erase(Lower(name));
  }
  void Archetype(const std::string& name, float32 change) {
    if (stack.empty() || stack.back().kind != 1 || Lower(stack.back().name) != Lower(name)) {
      stack.push_back({name, 1, change});
      return;
    }
    stack.back().value = std::clamp(stack.back().value + change, 0.0f, 1.0f);
  }
  void Overlay(const std::string& name, bool on) {
    const float32 value = on ? 1.0f : 0.0f;
    if (stack.empty()) {
      stack.push_back({name, 3, value});
      return;
    }
    const long bin = Bin(name);
    if (bin < 0) return;
    for (Entry& e : stack)
      if (e.kind == 3 && Bin(e.name) == bin) {
        e.name = name;
        e.value = value;
        return;
      }
    stack.push_back({name, 3, value});
  }
  bool IsOn(const std::string& family) const {
    if (Bin(family) < 0) return false;
    // The latest entry of a name decides; an entry of the family that is on
    // holds the family's bin.
    std::map<std::string, bool> on;
    for (const Entry& e : stack)
      if (e.kind == 3) on[Lower(e.name)] = e.value > 0.5f;
    auto it = on.find(Lower(family));
    return it != on.end() && it->second;
  }
  void Redo() {
    if (redo.empty()) return;
    Entry e = redo.back();
    redo.pop_back();
    switch (e.kind) {
      case 0: stack.push_back({e.name, 0, 0.0f}); break;
      case 1: Archetype(e.name, e.value); break;
      case 3: Overlay(e.name, e.value > 0.5f); break;
      case 5: stack.push_back({"", 5, 0.0f}); break;
      default: break;
    }
  }
  // The face of the adult of the gender, replayed from the neutral
  // positions: each archetype entry moves every record that its named list
  // covers toward its target by the entry's value (no regions, so every
  // record moves fully).
  std::vector<double> Face(uint32 gender, const std::vector<sKVFacePoint>& base) const {
    std::vector<double> p;
    for (const sKVFacePoint& b : base) p.insert(p.end(), {b.x, b.y, b.z});
    for (const Entry& e : stack) {
      if (e.kind != 1) continue;
      auto names = tables.find((3u << 1) | gender);
      if (names == tables.end()) continue;
      auto levels = names->second.find(Lower(e.name));
      if (levels == names->second.end()) continue;
      auto list = levels->second.find(0);
      if (list == levels->second.end()) continue;
      for (size_t i = 0; i < base.size() && 2 * i + 1 < list->second.size(); ++i) {
        const sKVFacePoint& t = list->second[2 * i];
        const double target[3] = {t.x, t.y, t.z};
        for (int k = 0; k < 3; ++k) p[3 * i + k] += (target[k] - p[3 * i + k]) * double(e.value);
      }
    }
    return p;
  }
};

// ---------------------------------------------------------------- the fixture

class FaceTablesModel : public FaceVariants {
 protected:
  void WriteSessionCatalog() {
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> d{Neutral(0x08, 3, SaveShape("adultNeutral", NeutralGroups())),
                                                     Overlay("o1", kF1, 1, 1), Overlay("o2", kF2, 1, 1),
                                                     Overlay("o3", kF3, 1, 2), Overlay("o4", kF4, 2, 3)};
    WriteFaceCatalog(d);
  }

  // The records of the variant as positions, in group order.
  static std::vector<double> Positions(cKVFaceVariant& v, bool base = false) {
    std::vector<double> out;
    for (sKVFaceVertex* r : Records(v)) {
      const float32* p = base ? r->base : r->position;
      out.insert(out.end(), {p[0], p[1], p[2]});
    }
    return out;
  }
  static std::vector<sKVFacePoint> Bases(cKVFaceVariant& v) {
    std::vector<sKVFacePoint> out;
    for (sKVFaceVertex* r : Records(v)) out.push_back({r->base[0], r->base[1], r->base[2]});
    return out;
  }
  // The positions the neutral geometry of the adult of the gender holds at
  // the items of the variant's records, and, next to them, what the records
  // hold (the later record of an item deciding, as the write does).
  void GeometryAgainstRecords(uint32 gender, cKVFaceVariant& v, std::vector<double>& held,
                              std::vector<double>& wanted) {
    held.clear(), wanted.clear();
    cShape* shape = mFace->GetNeutralFace(3, sint32(gender));
    ASSERT_NE(shape, nullptr);
    cGeometryNode* node = shape->GetLODGeometry(0);
    ASSERT_NE(node, nullptr);
    cJQRefPtr<cGeometryDataContainer> c;
    c.Attach(node->GetDataContainer());
    ASSERT_TRUE(c);
    for (uint32 g = 0; g < c->GetGroupCount() && g < v.groups.size(); ++g) {
      sKVFaceElementView pos;
      if (!KVFindFaceElement(*c, g, kKVFacePosition, pos)) continue;
      const cGeomRange<uint16> indices = c->GetGroupVertexIndexRange(g);
      const cGeomRange<cGeomFloat3> positions = c->GetElementFloat3Range(pos.element);
      std::map<uint32, const sKVFaceVertex*> last;
      for (size_t k = 0; k < v.groups[g].size() && k < indices.Count(); ++k)
        last[pos.ItemOf(indices[uint32(k)])] = &v.groups[g][k];
      for (const auto& [item, r] : last) {
        const cGeomFloat3 p = positions[item];
        held.insert(held.end(), {p.v[0], p.v[1], p.v[2]});
        wanted.insert(wanted.end(), {r->position[0], r->position[1], r->position[2]});
      }
    }
  }
  void ExpectNear(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_TRUE(std::isfinite(got[i])) << what << " " << i;
      ASSERT_NEAR(got[i], want[i], 1e-4) << what << " coordinate " << i;
    }
  }

  // The real tables as the model holds them: empty shape sets (left by a
  // lookup of a name the table lacked) are no entries.
  std::map<uint32, std::map<std::string, std::map<sint32, std::vector<sKVFacePoint>>>> RealTables() {
    std::map<uint32, std::map<std::string, std::map<sint32, std::vector<sKVFacePoint>>>> out;
    const auto& table = mFace->Tables().firstNamed;
    for (uint32 key = 0; key < table.size(); ++key)
      for (const auto& [name, set] : table[key]) {
        if (set.empty()) continue;
        EXPECT_EQ(out[key].count(Lower(name)), 0u) << "a name held twice in other letter case: " << name;
        for (const auto& [level, list] : set)
          out[key][Lower(name)][level] = std::vector<sKVFacePoint>(list.begin(), list.end());
      }
    return out;
  }
  std::vector<Entry> RealStack(const tKVFaceVector<sKVBlendEntry>& s) {
    std::vector<Entry> out;
    for (const sKVBlendEntry& e : s) out.push_back({e.name, e.kind, e.value});
    return out;
  }
  static std::string Text(const std::vector<Entry>& s) {
    std::string out;
    for (const Entry& e : s) out += e.name + ":" + std::to_string(e.kind) + ":" + std::to_string(e.value) + ";";
    return out;
  }
};

TEST_F(FaceTablesModel, SeededSessionsOfTwoFacesMatchAModelOfTablesStackAndReset) {
  WriteSessionCatalog();
  const std::string names[] = {"Alpha", "beta", "GammaRay", ""};
  const cKVGuid families[] = {kF1, kF2, kF3, kF4, kUnknown};
  for (uint32 seed : {11u, 23u, 47u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    mFace->ResetFace();
    mFace->Tables().snapshots.clear();
    Model m;
    for (const cKVGuid& f : {kF1, kF2, kF3, kF4})
      m.bins[GuidText(f)] = f == kF1 || f == kF2 ? 1 : (f == kF3 ? 2 : 3);
    // The neutral positions of the adult face; the same for both genders.
    const std::vector<sKVFacePoint> base = Bases(*mFace->GetFaceVariant(3, 0, 0));
    ASSERT_EQ(base.size(), 12u);
    auto point = [&] {
      std::uniform_real_distribution<float32> d(-4.0f, 4.0f);
      return sKVFacePoint{d(rng), d(rng), d(rng)};
    };
    auto pick = [&](uint32 n) { return uint32(rng() % n); };

    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(step);
      const uint32 op = pick(15);
      if (op <= 2) {
        // Named lists for a few codes: adult ages mostly, now and then an age
        // without a place or a gender past 1; lists up to longer than the face.
        cJQRefPtr<cKVFaceResource> r(new cKVFaceResource());
        for (uint32 n = 1 + pick(3); n-- > 0;) {
          const uint32 age = pick(5) == 0 ? pick(8) : 3, gender = pick(6) == 0 ? 2 : pick(2),
                       level = pick(4) == 0 ? 1 : 0;
          cKVFaceResource::tPositions list(pick(4) == 0 ? pick(30) : 24);
          for (auto& p : list) p = point();
          r->SetPositions(cKVFaceResource::MakeCode(age, gender, level), &list);
        }
        const std::string name = RandomCase(rng, names[pick(4)]);
        mFace->StoreNamedShapes(r.get(), name.c_str());
        m.Store(*r, name);
      } else if (op == 3) {
        const std::string name = RandomCase(rng, pick(5) == 0 ? "missing" : names[pick(4)]);
        mFace->RemoveNamedShapes(name.c_str());
        m.Remove(name);
      } else if (op <= 5) {
        const std::string name = RandomCase(rng, names[pick(4)]);
        const float32 change = float32(int(pick(17)) - 5) / 10.0f;
        mFace->ApplyArchetype(name.c_str(), change);
        m.Archetype(name, change);
      } else if (op == 6) {
        const cKVGuid& f = families[pick(5)];
        std::string name = GuidText(f);
        if (pick(3) == 0) std::transform(name.begin(), name.end(), name.begin(), ::toupper);
        const bool on = pick(3) != 0;
        mFace->SetOverlay(name.c_str(), on);
        m.Overlay(name, on);
      } else if (op == 7) {
        if (pick(2)) {
          mFace->PushHistoryMarker();
          m.stack.push_back({"", 5, 0.0f});
        } else {
          mFace->PushNeutralFaceEntry("brow;nose;");
          m.stack.push_back({"brow;nose;", 0, 0.0f});
        }
      } else if (op <= 9) {
        const bool keep = pick(4) != 0;
        mFace->Undo(keep);
        if (!m.stack.empty()) {
          if (keep) m.redo.push_back(m.stack.back());
          m.stack.pop_back();
        }
      } else if (op == 10) {
        mFace->Redo();
        m.Redo();
      } else if (op == 11) {
        const sint32 id = sint32(pick(3));
        if (pick(2)) {
          mFace->SaveSnapshot(id);
          m.snapshots[id] = m.stack;
        } else {
          mFace->RestoreSnapshot(id);
          if (m.snapshots.count(id)) m.stack = m.snapshots[id];
        }
      } else if (op == 12 && pick(4) == 0) {
        // The reset: tones, neutral faces, history, named tables, private
        // geometry and blend results go; snapshots stay.
        mFace->SetSkinTone({pick(9) + 1, 2, 3, 4});
        mFace->SetHairTone({pick(9) + 1, 6, 7, 8});
        mFace->ResetFace();
        m.stack.clear(), m.redo.clear(), m.tables.clear();
        EXPECT_EQ(mFace->GetSkinTone(), cKVGuid{});
        EXPECT_EQ(mFace->GetHairTone(), cKVGuid{});
        EXPECT_EQ(mFace->GetRedoStackSize(), 0u);
        EXPECT_STREQ(mFace->GetStateText(), "");
        const cKVFaceSystem::sTables& t = mFace->Tables();
        EXPECT_TRUE(t.firstNamed.empty() && t.secondNamed.empty() && t.keyedRefs.empty() && t.blendResults.empty() &&
                    t.neutralFaces.empty());
        EXPECT_EQ(VariantCount(*mFace), 0u);
      } else {
        // A face built from the whole stack, then the other face replayed.
        const uint32 gender = pick(2);
        mFace->SaveSnapshot(-7);
        mFace->RestoreSnapshot(-7);
        m.snapshots[-7] = m.stack;
        mFace->BuildFaceVariants(3, sint32(gender), false);
        cKVFaceVariant* built = mFace->GetFaceVariant(3, sint32(gender), 0);
        ASSERT_NE(built, nullptr);
        ExpectNear(Positions(*built), m.Face(gender, base), "built face");
        ExpectNear(Positions(*built, true), Model{}.Face(gender, base), "neutral positions of the built face");
        std::vector<double> held, wanted;
        GeometryAgainstRecords(gender, *built, held, wanted);
        ExpectNear(held, wanted, "the neutral geometry holds the built face");
        const std::vector<double> before = Positions(*built);
        cKVFaceVariant* other = mFace->GetFaceVariant(3, sint32(1 - gender), 0);
        ASSERT_NE(other, nullptr);
        mFace->ReplayBlendStack(*other);
        ExpectNear(Positions(*other), m.Face(1 - gender, base), "the other face");
        EXPECT_EQ(Positions(*built), before) << "the other face's replay moved the built one";
      }

      // After every step: the stacks, the tables and the answers by name.
      ASSERT_EQ(Text(RealStack(mFace->Tables().blendStack)), Text(m.stack));
      ASSERT_EQ(Text(RealStack(mFace->Tables().redoStack)), Text(m.redo));
      ASSERT_EQ(mFace->Tables().snapshots.size(), m.snapshots.size());
      for (const auto& [id, copy] : m.snapshots)
        ASSERT_EQ(Text(RealStack(mFace->Tables().snapshots.at(id))), Text(copy)) << "snapshot " << id;
      auto want = m.tables;
      std::erase_if(want, [](const auto& key) { return key.second.empty(); });
      ASSERT_TRUE(RealTables() == want) << "the named tables differ from the model";
      for (const cKVGuid& f : families) {
        const std::string name = GuidText(f);
        // An age index past 5 has no age flag: no overlay is found for it.
        const sint32 age = sint32(pick(7));
        EXPECT_EQ(mFace->IsOverlayFamilyOn(age, sint32(pick(2)), name.c_str()), age <= 5 && m.IsOn(name))
            << name << " age " << age;
      }
      for (const std::string& n : names) {
        const float32 want = !m.stack.empty() && m.stack.back().kind == 1 && Lower(m.stack.back().name) == Lower(n)
                                 ? m.stack.back().value
                                 : 0.0f;
        EXPECT_EQ(mFace->GetArchetypeWeight(RandomCase(rng, n).c_str()), want) << n;
      }
    }
  }
}

}  // namespace facetablesmodel

namespace facetablesmodel {

// Both adult faces load one neutral shape, whose geometry the resource
// manager shares between them: a built face is written there, but what a
// face is blended from is the face system's private copy, so neither the
// other face nor a face after the reset starts from the last built one, and
// a build after the reset writes the neutral face back.
TEST_F(FaceTablesModel, AFaceAfterTheResetStartsFromTheNeutralFaceNotTheLastBuiltOne) {
  WriteSessionCatalog();
  const std::vector<double> neutral = Positions(*mFace->GetFaceVariant(3, 0, 0), true);
  cJQRefPtr<cKVFaceResource> r(new cKVFaceResource());
  cKVFaceResource::tPositions list(24, sKVFacePoint{9, 8, 7});
  r->SetPositions(cKVFaceResource::MakeCode(3, 0, 0), &list);
  mFace->StoreNamedShapes(r.get(), "Away");
  mFace->ApplyArchetype("away", 1.0f);
  mFace->BuildFaceVariants(3, 0, false);
  std::vector<double> held, wanted;
  GeometryAgainstRecords(0, *mFace->GetFaceVariant(3, 0, 0), held, wanted);
  ExpectNear(held, wanted, "the built face in the geometry");
  ASSERT_NEAR(held[0], 9.0, 1e-6);

  // The female face has no list of that name: it stays neutral.
  cKVFaceVariant* female = mFace->GetFaceVariant(3, 1, 0);
  mFace->ReplayBlendStack(*female);
  ExpectNear(Positions(*female, true), neutral, "the other face's neutral positions");
  ExpectNear(Positions(*female), neutral, "the other face");

  mFace->ResetFace();
  cKVFaceVariant* after = mFace->GetFaceVariant(3, 0, 0);
  ExpectNear(Positions(*after, true), neutral, "neutral positions after the reset");
  mFace->ApplyArchetype("away", 1.0f);  // the list went with the reset
  mFace->BuildFaceVariants(3, 0, false);
  after = mFace->GetFaceVariant(3, 0, 0);
  ExpectNear(Positions(*after), neutral, "the face after the reset");
  GeometryAgainstRecords(0, *after, held, wanted);
  ExpectNear(held, wanted, "the neutral face written back");
}

}  // namespace facetablesmodel

namespace facetablesmodel {

// ---------------------------------------------------------------- bound meshes

// One face vertex the binding considers: its group, its record (corner)
// number in the group and its neutral position.
struct FacePlace {
  uint32 group, record;
  double p[3];
};

double Squared(const double* a, const double* b) {
  double s = 0;
  for (int k = 0; k < 3; ++k) s += (a[k] - b[k]) * (a[k] - b[k]);
  return s;
}

// The candidate rule: the first entry farther than d among the first
// `limit` takes d before it and the last entry goes; without one, d is
// appended while the list is short.
void Offer(std::vector<std::pair<double, uint32>>& list, size_t limit, double d, uint32 flags) {
  for (size_t k = 0; k < list.size() && k < limit; ++k)
    if (list[k].first > d) {
      list.insert(list.begin() + std::ptrdiff_t(k), {d, flags});
      list.pop_back();
      return;
    }
  if (list.size() < limit) list.push_back({d, flags});
}

struct BoundReference {
  std::vector<std::array<double, 3>> base;
  std::vector<uint32> placements;
  std::vector<uint16> indices;
  std::vector<uint8> marks;
  std::vector<std::pair<uint16, uint32>> map;
};

// The overlay's groups (position only, one element per group, item =
// vertex), its opaque mask positions (none: no mask shape) and the face
// places, bound as the rules say.
BoundReference Bind(const std::vector<FaceGroup>& overlay, const std::vector<std::array<double, 3>>* mask,
                    const std::vector<FacePlace>& face) {
  BoundReference out;
  std::map<uint32, uint32> distinct;
  for (uint32 g = 0; g < overlay.size(); ++g)
    for (uint16 index : overlay[g].indices) {
      const uint32 word = g | (uint32(index) << 16);
      auto [it, fresh] = distinct.try_emplace(word, uint32(out.base.size()));
      if (fresh) {
        const FaceVertex& v = overlay[g].vertices[index];
        const std::array<double, 3> p{v.x, v.y, v.z};
        out.base.push_back(p);
        out.placements.push_back(word);
        bool on = !mask;
        for (size_t k = 0; mask && !on && k < mask->size(); ++k)
          on = std::fabs((*mask)[k][0] - p[0]) < 1e-4 && std::fabs((*mask)[k][1] - p[1]) < 1e-4 &&
               std::fabs((*mask)[k][2] - p[2]) < 1e-4;
        out.marks.push_back(on ? 1 : 0);
      }
      out.indices.push_back(uint16(it->second));
    }
  std::vector<uint32> placed;
  for (uint32 v = 0; v < out.base.size(); ++v) {
    if (!out.marks[v]) continue;
    std::vector<std::pair<double, uint32>> list;
    bool copied = false;
    for (const FacePlace& f : face) {
      const double d = Squared(out.base[v].data(), f.p);
      const uint32 flags = (f.record << 16) | (f.group << 2);
      if (d < 1e-6) {
        out.map.push_back({uint16(v), flags | 1});
        copied = true;
        break;
      }
      Offer(list, 3, d, flags);
    }
    if (!copied)
      for (const auto& c : list) out.map.push_back({uint16(v), c.second});
    placed.push_back(v);
  }
  for (uint32 u = 0; u < out.base.size(); ++u) {
    if (out.marks[u]) continue;
    std::vector<std::pair<double, uint32>> list;
    for (uint32 w : placed) Offer(list, 5, Squared(out.base[u].data(), out.base[w].data()), (w << 16) | 2);
    for (const auto& c : list) out.map.push_back({uint16(u), c.second});
  }
  return out;
}

// The transfer of the face's displacement through the map: copies first,
// then the averages of the candidates, then the followers from what their
// followed vertices became.
std::vector<std::array<double, 3>> Transfer(const BoundReference& r, cKVFaceVariant& v) {
  std::vector<std::array<double, 3>> out = r.base;
  for (int pass = 0; pass < 2; ++pass) {
    std::map<uint16, std::pair<int, std::array<double, 3>>> sums;
    for (const auto& [vertex, flags] : r.map) {
      if (bool(flags & 2) != (pass == 1)) continue;
      std::array<double, 3> moved;
      if (pass == 0) {
        const sKVFaceVertex& f = v.groups[(flags >> 2) & 0xFF][flags >> 16];
        if (flags & 1) {
          out[vertex] = {f.position[0], f.position[1], f.position[2]};
          continue;
        }
        for (int k = 0; k < 3; ++k) moved[k] = r.base[vertex][k] + (double(f.position[k]) - f.base[k]);
      } else {
        const uint32 j = flags >> 16;
        for (int k = 0; k < 3; ++k) moved[k] = r.base[vertex][k] + (out[j][k] - r.base[j][k]);
      }
      auto& s = sums[vertex];
      s.first += 1;
      for (int k = 0; k < 3; ++k) s.second[k] += moved[k];
    }
    for (const auto& [vertex, s] : sums)
      for (int k = 0; k < 3; ++k) out[vertex][k] = s.second[k] / s.first;
  }
  return out;
}

class FaceBoundModel : public FaceTablesModel {
 protected:
  cJQRefPtr<cKVCharacterDescriptor> MeshOverlay(const cKVGuid& family, const cJQResourceKey& shape,
                                                const cJQResourceKey& mask, uint16 category) {
    cJQRefPtr<cKVCharacterDescriptor> d = Overlay("beard", family, 2, 7, true);
    auto* m = dynamic_cast<cKVMeshOverlayDescriptor*>(d.get());
    m->SetShapeKey(shape), m->SetMaskShapeKey(mask), m->SetCategory(category);
    return d;
  }
};

TEST_F(FaceBoundModel, SeededOverlaysAreBoundAndMovedAsAGeometricReferenceSays) {
  std::mt19937 rng(5);
  auto real = [&](double lo, double hi) { return float32(std::uniform_real_distribution<double>(lo, hi)(rng)); };
  auto pick = [&](uint32 n) { return uint32(rng() % n); };

  // The face: a 5 x 5 grid with uneven heights, and a 3 x 3 patch above it;
  // two triangles per cell, every corner its own record.
  std::vector<FaceGroup> face;
  for (uint32 side : {5u, 3u}) {
    FaceGroup g;
    for (uint32 y = 0; y < side; ++y)
      for (uint32 x = 0; x < side; ++x)
        g.vertices.push_back({float32(x), float32(y), side == 5 ? real(-0.3, 0.3) : 3.0f + real(-0.3, 0.3), 0, 0, 1,
                              float32(x) * 0.1f + (side == 3 ? 0.5f : 0.0f), float32(y) * 0.1f});
    for (uint32 y = 0; y + 1 < side; ++y)
      for (uint32 x = 0; x + 1 < side; ++x) {
        const uint16 a = uint16(y * side + x), b = uint16(a + 1), c = uint16(a + side), d = uint16(c + 1);
        g.indices.insert(g.indices.end(), {a, b, c, c, b, d});
      }
    face.push_back(g);
  }
  // The places the binding considers: the first corner of each vertex.
  std::vector<FacePlace> places;
  for (uint32 g = 0; g < face.size(); ++g) {
    std::vector<bool> seen(face[g].vertices.size());
    for (uint32 i = 0; i < face[g].indices.size(); ++i) {
      const uint16 vertex = face[g].indices[i];
      if (seen[vertex]) continue;
      seen[vertex] = true;
      const FaceVertex& p = face[g].vertices[vertex];
      places.push_back({g, i, {p.x, p.y, p.z}});
    }
  }

  // Overlays: on face vertices (within 0.0005), near the face, far from it;
  // some vertices never indexed, empty ones, one larger than the face; a
  // mask of some of its positions (within the tolerance, or just outside
  // it), opaque or not, or no mask at all.
  struct Made {
    cKVGuid family;
    std::vector<FaceGroup> groups;
    bool hasMask;
    std::vector<std::array<double, 3>> opaque;
    uint16 category;
  };
  std::vector<Made> made;
  std::vector<cJQRefPtr<cKVCharacterDescriptor>> descriptors{
      Neutral(0x08, 3, SaveShape("adultNeutral", face))};
  for (uint32 n = 0; n < 16; ++n) {
    Made m{{0xB0, n, 0, 1}, {}, pick(4) != 0, {}, uint16(pick(0x10000))};
    const uint32 groups = 1 + pick(2), size = n == 3 ? 150 : (n == 5 ? 0 : pick(40));
    std::vector<FaceGroup> maskGroups(1);
    maskGroups[0].normals = false;
    maskGroups[0].colours = true;
    for (uint32 g = 0; g < groups; ++g) {
      FaceGroup o;
      o.normals = o.coords = false;
      for (uint32 k = 0; k < size; ++k) {
        float32 x, y, z;
        const uint32 kind = pick(3);
        if (kind == 0) {
          const FacePlace& f = places[pick(uint32(places.size()))];
          x = float32(f.p[0]) + real(-0.0005, 0.0005), y = float32(f.p[1]) + real(-0.0005, 0.0005),
          z = float32(f.p[2]) + real(-0.0005, 0.0005);
        } else if (kind == 1) {
          x = real(-0.5, 4.5), y = real(-0.5, 4.5), z = real(-0.5, 3.5);
        } else {
          x = real(-12, 16), y = real(-12, 16), z = real(-12, 16);
        }
        o.vertices.push_back({x, y, z, 0, 0, 0, 0, 0});
        if (m.hasMask && pick(2)) {
          const uint32 alpha = pick(256);
          const float32 off = pick(2) ? 0.00003f : 0.0004f;
          maskGroups[0].vertices.push_back({x + off, y, z - off, 0, 0, 0, 0, 0, (alpha << 24) | 0xFFFFFFu});
          maskGroups[0].indices.push_back(uint16(maskGroups[0].indices.size()));
          // Alpha 128 and above is opaque; the reference decides the tolerance.
          if (alpha >= 128) m.opaque.push_back({double(x + off), double(y), double(z - off)});
        }
      }
      // Indices over most of the vertices, some twice, some never.
      for (uint32 k = 0; k < size * 3 / 2; ++k) o.indices.push_back(uint16(pick(std::max(1u, size))));
      if (size == 0) o.indices.clear();
      m.groups.push_back(o);
    }
    const std::string name = "overlay" + std::to_string(n);
    const cJQResourceKey shape = SaveShape(name, m.groups);
    const cJQResourceKey mask = m.hasMask ? SaveShape(name + "mask", maskGroups) : cJQResourceKey{};
    descriptors.push_back(MeshOverlay(m.family, shape, mask, m.category));
    made.push_back(std::move(m));
  }
  WriteFaceCatalog(descriptors);

  cKVFaceVariant& v = Adult();
  ASSERT_EQ(v.groups.size(), 2u);
  cKVFaceVariant empty(3, 0, 0);
  // How often each kind of entry arose, so that the seed is known to reach
  // them all: copies, averages, follows, and vertices left without any.
  size_t copies = 0, averaged = 0, follows = 0, unstitched = 0;
  for (size_t n = 0; n < made.size(); ++n) {
    SCOPED_TRACE(n);
    const Made& m = made[n];
    const bool onEmpty = n == 7;
    cKVFaceVariant& target = onEmpty ? empty : v;
    const size_t before = target.boundMeshes.size();
    mFace->BuildBoundMesh({GuidText(m.family), kBlendOverlay, 0, 1.0f, {}}, target);
    ASSERT_EQ(target.boundMeshes.size(), before + 1);
    const sKVBoundMesh& mesh = target.boundMeshes.back();
    const BoundReference r = Bind(m.groups, m.hasMask ? &m.opaque : nullptr, onEmpty ? std::vector<FacePlace>{} : places);
    ASSERT_EQ(mesh.base.size(), r.base.size());
    for (size_t k = 0; k < r.base.size(); ++k) {
      EXPECT_EQ(mesh.base[k].x, float32(r.base[k][0]));
      EXPECT_EQ(mesh.base[k].y, float32(r.base[k][1]));
      EXPECT_EQ(mesh.base[k].z, float32(r.base[k][2]));
    }
    EXPECT_EQ(mesh.output, mesh.base);
    EXPECT_EQ(std::vector<uint32>(mesh.placements.begin(), mesh.placements.end()), r.placements);
    EXPECT_EQ(std::vector<uint16>(mesh.indices.begin(), mesh.indices.end()), r.indices);
    EXPECT_EQ(std::vector<uint8>(mesh.marks.begin(), mesh.marks.end()), r.marks);
    std::vector<std::pair<uint16, uint32>> got;
    for (const sKVBoundVertex& e : mesh.vertexMap) got.emplace_back(e.vertex, e.flags);
    EXPECT_EQ(got, r.map);
    for (const auto& [vertex, flags] : r.map) (flags & 2 ? follows : flags & 1 ? copies : averaged) += 1;
    for (uint8 mark : r.marks) unstitched += mark ? 0 : 1;
    EXPECT_EQ(mesh.category, m.category);
    EXPECT_TRUE(mesh.shape);
  }

  EXPECT_GT(copies, 20u);
  EXPECT_GT(averaged, 60u);
  EXPECT_GT(follows, 60u);
  EXPECT_GT(unstitched, 20u);

  // The face moved at random; every overlay follows through its map.
  for (auto& g : v.groups)
    for (sKVFaceVertex& rec : g)
      for (int k = 0; k < 3; ++k) rec.position[k] = rec.base[k] + real(-0.4, 0.4);
  size_t meshIndex = 0;
  for (size_t n = 0; n < made.size(); ++n) {
    if (n == 7) continue;
    SCOPED_TRACE(n);
    sKVBoundMesh& mesh = v.boundMeshes[meshIndex++];
    const BoundReference r = Bind(made[n].groups, made[n].hasMask ? &made[n].opaque : nullptr, places);
    mFace->TransferFaceVertices(v, mesh);
    const std::vector<std::array<double, 3>> want = Transfer(r, v);
    ASSERT_EQ(mesh.output.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      const float32 got[3] = {mesh.output[k].x, mesh.output[k].y, mesh.output[k].z};
      for (int c = 0; c < 3; ++c) {
        ASSERT_TRUE(std::isfinite(got[c])) << k;
        EXPECT_NEAR(got[c], want[k][c], 1e-4) << "vertex " << k << " coordinate " << c;
      }
    }
  }
}

}  // namespace facetablesmodel
