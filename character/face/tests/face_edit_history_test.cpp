// The edit history of a face over the real face system and a catalogue with
// an archetype, a modifier, face regions and overlays: seeded runs of edits,
// undos, redos, snapshots, clears, purges, face resets and switches among
// the faces of two ages and both genders, each step followed by a build and
// checked against a model of the three containers and of the face they
// describe; the named face tables seen in the face; overlay entries by name
// at the ends of their values; the console commands given bad arguments.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <iterator>
#include <map>
#include <random>

#include "character/face/KVFaceResource.h"
#include "character/face/tests/face_test_support.h"
#include "character/face/tests/face_variant_support.h"
#include "command/JQCommandParser.h"

using namespace facetest;

namespace {

const std::string kArch = FamilyName(kArchetypeFamily);
const std::string kMod = FamilyName(kModifierFamily);

std::string Upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool SameName(const std::string& a, const std::string& b) { return Upper(a) == Upper(b); }

// Overlay families: O1 and O2 share bin 3, O3 is alone in bin 4, all of
// subtype 7; O4 is of subtype 8 in bin 5.
constexpr cKVGuid kO1{0x101, 1, 1, 1}, kO2{0x102, 1, 1, 1}, kO3{0x103, 1, 1, 1}, kO4{0x104, 1, 1, 1};
const std::string O1 = GuidText(kO1), O2 = GuidText(kO2), O3 = GuidText(kO3), O4 = GuidText(kO4);
const std::string kUnknownOverlay = GuidText({0x999, 9, 9, 9});

struct OverlayFamily {
  std::string name;
  uint32 subtype, bin;
};
const OverlayFamily kOverlays[] = {{O1, 7, 3}, {O2, 7, 3}, {O3, 7, 4}, {O4, 8, 5}};
const OverlayFamily* FindOverlayFamily(const std::string& name) {
  for (const OverlayFamily& f : kOverlays)
    if (SameName(f.name, name)) return &f;
  return nullptr;
}

// What the model knows of a record of the fixture's face: its neutral z,
// the archetype's target z, the modifier's offset along z, its weights in
// the regions brow and nose, and whether the hairneck region holds it.
struct RecordModel {
  size_t record;
  float32 neutral, target, offset, brow, nose;
  bool hairneck;
};
const float32 kByte51 = 51.0f * (1.0f / 255.0f), kByte102 = 102.0f * (1.0f / 255.0f);
const RecordModel kRecords[] = {
    {0, 0, 1, 0.5f, 1, 0, false},         // quad corner (0.1, 0.1)
    {1, 0, 1, 0.5f, kByte51, 1, false},   // quad corner (0.2, 0.1)
    {2, 0, 1, 0, 0, kByte102, false},     // quad corner (0.1, 0.2), on the modifier's mesh
    {5, 0, 1, 0.5f, 0, 0, true},          // quad corner (0.2, 0.2)
    {6, 2, 5, 0, 0, 0, false},            // chin corner (0.7, 0.7)
};

// One blend entry of the model.
struct ModelEntry {
  std::string name;
  sint32 kind;
  float32 value;
  std::vector<float32> weights;
};

// The modifier's scales (1 on the positive side, 0.5 on the negative, none
// for the baby) and limits (1.5 either way).
const float32 kPositive[6] = {1, 1, 1, 1, 1, 0}, kNegative[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0};
const float32 kModLimit = 1.5f;
// How far the teen's neutral face lies above the adult's.
constexpr float32 kTeenRise = 10.0f;

class FaceEditHistory : public FaceVariants {
 protected:
  void SetUp() override {
    FaceVariants::SetUp();
    if (HasFatalFailure()) return;
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> more;
    for (const cKVGuid& g : {kO1, kO2, kO3}) more.push_back(Overlay("overlay", g, 7, g == kO3 ? 4 : 3));
    more.push_back(Overlay("overlay", kO4, 8, 5));
    // The teen's neutral face: the adult's, raised by kTeenRise.
    std::vector<FaceGroup> teen = NeutralGroups();
    for (FaceGroup& g : teen)
      for (FaceVertex& v : g.vertices) v.z += kTeenRise;
    more.push_back(Neutral(0x04, 3, SaveShape("teenNeutral", teen)));
    WriteStandardCatalog(true, more);
  }

  // ---- the model of the history, written from what each operation does

  void ModelArchetype(const std::string& name, float32 change) {
    if (!mStack.empty() && mStack.back().kind == kBlendArchetype && SameName(mStack.back().name, name))
      mStack.back().value = std::min(std::max(mStack.back().value + change, 0.0f), 1.0f);
    else
      mStack.push_back({name, kBlendArchetype, change, {}});
  }
  void ModelModifier(const std::string& name, float32 x) {
    if (mStack.empty() || mStack.back().kind != kBlendModifier || !SameName(mStack.back().name, name)) {
      ModelEntry e{name, kBlendModifier, x, std::vector<float32>(6)};
      for (int k = 0; k < 6; ++k) {
        float32 w = x * (x < 0 ? kNegative[k] : kPositive[k]);
        if (kModLimit < std::fabs(w)) w = x < 0 ? -kModLimit : kModLimit;
        e.weights[size_t(k)] = w;
      }
      mStack.push_back(e);
      return;
    }
    // A repeat: the weight's own count of steps (its value over the side's
    // scale) moves by x and is scaled again on the side it ends on.
    ModelEntry& e = mStack.back();
    for (int k = 0; k < 6; ++k) {
      const float32 W = e.weights[size_t(k)], P = kPositive[k], N = kNegative[k];
      const float32 K = W < 0 ? (std::fabs(N) > 0.0001f ? std::max(W / N, -999.0f) : 0.0f)
                              : (std::fabs(P) > 0.0001f ? std::min(W / P, 999.0f) : 0.0f);
      const float32 S = K + x;
      if (K < 0 || K >= 0.0001f)
        e.weights[size_t(k)] = S > 0 ? std::min(S * P, 999.0f) : std::max(S * N, -999.0f);
      else
        e.weights[size_t(k)] = x < 0 ? x * N : x * P;
    }
    e.value += x;
  }
  void ModelOverlay(const std::string& name, bool on) {
    const float32 value = on ? 1.0f : 0.0f;
    if (mStack.empty()) {
      mStack.push_back({name, kBlendOverlay, value, {}});
      return;
    }
    const OverlayFamily* family = FindOverlayFamily(name);
    if (!family) return;
    for (ModelEntry& e : mStack) {
      if (e.kind != kBlendOverlay) continue;
      const OverlayFamily* held = FindOverlayFamily(e.name);
      if (held && held->bin == family->bin) {
        e.name = name;
        e.value = value;
        return;
      }
    }
    mStack.push_back({name, kBlendOverlay, value, {}});
  }
  void ModelRedo() {
    if (mRedo.empty()) return;
    const ModelEntry e = mRedo.back();
    mRedo.pop_back();
    switch (e.kind) {
      case kBlendArchetype: ModelArchetype(e.name, e.value); break;
      case kBlendModifier:
        // A modifier entry comes back whole unless it joins the same
        // modifier on top, as any repeat of its value does.
        if (mStack.empty() || mStack.back().kind != kBlendModifier || !SameName(mStack.back().name, e.name))
          mStack.push_back(e);
        else
          ModelModifier(e.name, e.value);
        break;
      case kBlendOverlay: ModelOverlay(e.name, e.value > 0.5f); break;
      default: mStack.push_back({e.name, e.kind, 0.0f, {}}); break;
    }
  }

  // The z of a record after the model's stack is replayed from the neutral
  // face: archetypes draw toward their target by value and region mask,
  // modifiers move by their offset times the adult weight, a neutral-face
  // entry sets the mask of the entries above it.
  static float32 ReferenceZ(const std::vector<ModelEntry>& stack, const RecordModel& r, sint32 age) {
    float32 z = r.neutral + (age == 2 ? kTeenRise : 0.0f);
    bool masked = false;
    float32 mask = 1.0f;
    for (const ModelEntry& e : stack) {
      switch (e.kind) {
        case kBlendArchetype:
          if (SameName(e.name, kArch) && !r.hairneck) z = z + (r.target - z) * ((masked ? mask : 1.0f) * e.value);
          break;
        case kBlendModifier: z = z + r.offset * e.weights[size_t(age)]; break;
        case kBlendNeutralFace: {
          masked = false;
          mask = 0.0f;
          if (e.name.find("brow;") != std::string::npos) masked = true, mask += r.brow;
          if (e.name.find("nose;") != std::string::npos) masked = true, mask += r.nose;
          mask = std::min(mask, 1.0f);
          break;
        }
        default: break;
      }
    }
    return z;
  }

  // Every check of one step: the stacks entry for entry, the sizes, the
  // weights and overlay answers, the state text, and the face the build
  // made, in its variant and in the geometry it was written into.
  void CheckStep(sint32 age, sint32 gender, const std::string& steps) {
    const auto& t = mFace->Tables();
    auto same = [](const std::vector<ModelEntry>& model, const tKVFaceVector<sKVBlendEntry>& real) {
      if (model.size() != real.size()) return false;
      for (size_t i = 0; i < model.size(); ++i) {
        const ModelEntry& m = model[i];
        const sKVBlendEntry& e = real[i];
        if (m.name != e.name || m.kind != e.kind || std::fabs(m.value - e.value) > 1e-5f ||
            m.weights.size() != e.weights.size() || e.reserved != 0)
          return false;
        for (size_t k = 0; k < m.weights.size(); ++k)
          if (std::fabs(m.weights[k] - e.weights[k]) > 1e-4f) return false;
      }
      return true;
    };
    ASSERT_TRUE(same(mStack, t.blendStack)) << steps;
    ASSERT_TRUE(same(mRedo, t.redoStack)) << steps;
    ASSERT_EQ(mFace->GetBlendStackSize(), mStack.size());
    ASSERT_EQ(mFace->GetRedoStackSize(), mRedo.size());
    ASSERT_EQ(t.snapshots.size(), mSnapshots.size()) << steps;
    for (const auto& [id, held] : mSnapshots) ASSERT_TRUE(same(held, t.snapshots.at(id))) << id << steps;

    // The weights read back: the archetype on top, the modifier entries
    // above the last archetype but the first entry.
    const float32 arch = !mStack.empty() && mStack.back().kind == kBlendArchetype && SameName(mStack.back().name, kArch)
                             ? mStack.back().value
                             : 0.0f;
    ASSERT_NEAR(mFace->GetArchetypeWeight(Upper(kArch).c_str()), arch, 1e-5f) << steps;
    float32 mod = 0.0f;
    for (size_t i = mStack.size(); i-- > 1;) {
      if (mStack[i].kind == kBlendArchetype) break;
      if (mStack[i].kind == kBlendModifier && SameName(mStack[i].name, kMod)) mod += mStack[i].value;
    }
    ASSERT_NEAR(mFace->GetModifierWeight(kMod.c_str()), mod, 1e-4f) << steps;
    for (const OverlayFamily& f : kOverlays) {
      // On when the latest entry of the family's name is on.
      bool on = false;
      for (const ModelEntry& e : mStack)
        if (e.kind == kBlendOverlay && SameName(e.name, f.name)) on = e.value > 0.5f;
      ASSERT_EQ(mFace->IsOverlayFamilyOn(age, gender, f.name.c_str()), on) << f.name << steps;
    }

    // The face: the build made the current variant, which the state text
    // and the written geometry follow.
    std::string state;
    for (const ModelEntry& e : mStack)
      if (e.kind == kBlendNeutralFace) state = e.name;
    ASSERT_EQ(mFace->GetCurrentAge(), age);
    ASSERT_EQ(mFace->GetCurrentGender(), gender);
    cKVFaceVariant* v = mFace->GetFaceVariant(age, gender, 0);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->applied, sint32(mStack.size())) << steps;
    ASSERT_STREQ(mFace->GetStateText(), state.c_str()) << steps;
    const std::vector<sKVFaceVertex*> records = Records(*v);
    ASSERT_EQ(records.size(), 12u);
    cJQRefPtr<cGeometryDataContainer> written;
    written.Attach(mFace->GetNeutralFace(age, gender)->GetLODGeometry(0)->GetDataContainer());
    ASSERT_TRUE(written);
    const float32 writtenZ[] = {written->GetElementFloat3Range(0)[0].v[2], written->GetElementFloat3Range(0)[1].v[2],
                                written->GetElementFloat3Range(0)[2].v[2], written->GetElementFloat3Range(0)[3].v[2],
                                written->GetElementFloat3Range(5)[0].v[2]};
    for (size_t k = 0; k < std::size(kRecords); ++k) {
      const RecordModel& r = kRecords[k];
      const float32 z = ReferenceZ(mStack, r, age);
      const float32 tolerance = 1e-3f * std::max(1.0f, std::fabs(z));
      ASSERT_NEAR(records[r.record]->position[2], z, tolerance) << "record " << r.record << steps;
      ASSERT_NEAR(writtenZ[k], z, tolerance) << "written record " << r.record << steps;
    }
  }

  std::vector<ModelEntry> mStack, mRedo;
  std::map<sint32, std::vector<ModelEntry>> mSnapshots;
};

// Seeded runs over every operation of the history, a build after each
// step, and the model checked in full: an undo past the first entry does
// nothing, a redo after a new edit applies the kept entry on top of it, an
// archetype or modifier redone onto the same one joins it, a reset or a
// clear empties both stacks but keeps the snapshots, a purge of the caches
// keeps the history and the face, every other face, built behind, reloaded
// or new, comes to the face the model gives it, and once everything is
// emptied the counters are back where a new face system starts.
TEST_F(FaceEditHistory, SeededEditRunsMatchTheModelAfterEveryStep) {
  const std::string archetypes[] = {kArch, Upper(kArch), "nothing"};
  const std::string modifiers[] = {kMod, Upper(kMod)};
  const char* regions[] = {"brow;", "nose;", "brow;nose;", "cheek;", "nose;cheek;"};
  const std::string overlays[] = {O1, O2, O3, O4, Upper(O1), kUnknownOverlay};
  const uint32 emptyBytes = mFace->GetCurrentBytes();
  for (uint32 seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    mFace->Purge(cIKVFaceSystem::kPurgeHistory);
    mStack.clear();
    mRedo.clear();
    mSnapshots.clear();
    sint32 age = 3, gender = sint32(seed & 1);
    std::mt19937 random(seed);
    auto pick = [&](uint32 n) { return uint32(random() % n); };
    std::string steps;
    for (int step = 0; step < 60; ++step) {
      const float32 amount = float32(sint32(pick(17)) - 6) / 4;  // -1.5 to 2.5 in quarters
      switch (pick(20)) {
        case 0:
        case 1:
        case 2:
        case 3: {
          const std::string& name = archetypes[pick(3)];
          mFace->ApplyArchetype(name.c_str(), amount);
          ModelArchetype(name, amount);
          steps += " a" + name.substr(0, 1) + std::to_string(amount);
          break;
        }
        case 4:
        case 5:
        case 6: {
          const std::string& name = modifiers[pick(2)];
          mFace->ApplyModifier(name.c_str(), amount);
          ModelModifier(name, amount);
          steps += " m" + std::to_string(amount);
          break;
        }
        case 7: {
          const char* name = regions[pick(5)];
          mFace->PushNeutralFaceEntry(name);
          mStack.push_back({name, kBlendNeutralFace, 0.0f, {}});
          steps += std::string(" n:") + name;
          break;
        }
        case 8:
          mFace->PushHistoryMarker();
          mStack.push_back({"", kBlendMarker, 0.0f, {}});
          steps += " |";
          break;
        case 9:
        case 10: {
          const std::string& name = overlays[pick(6)];
          const bool on = pick(3) != 0;
          mFace->SetOverlay(name.c_str(), on);
          ModelOverlay(name, on);
          steps += " o" + name.substr(0, 8) + (on ? "+" : "-");
          break;
        }
        case 11:
        case 12: {
          const bool keep = pick(4) != 0;
          mFace->Undo(keep);
          if (!mStack.empty()) {
            if (keep) mRedo.push_back(mStack.back());
            mStack.pop_back();
          }
          steps += keep ? " u" : " U";
          break;
        }
        case 13:
        case 14:
          mFace->Redo();
          ModelRedo();
          steps += " r";
          break;
        case 15: {
          const sint32 id = sint32(pick(3)) - 1;
          if (pick(2)) {
            mFace->SaveSnapshot(id);
            mSnapshots[id] = mStack;
            steps += " s" + std::to_string(id);
          } else {
            mFace->RestoreSnapshot(id);
            if (mSnapshots.count(id)) mStack = mSnapshots[id];
            steps += " l" + std::to_string(id);
          }
          break;
        }
        case 16: {
          const sint32 bin = pick(2) ? -1 : 3;
          mFace->ZeroOverlayWeights(7, bin);
          for (ModelEntry& e : mStack) {
            const OverlayFamily* f = e.kind == kBlendOverlay ? FindOverlayFamily(e.name) : nullptr;
            if (f && f->subtype == 7 && (bin == -1 || sint32(f->bin) == bin)) e.value = 0.0f;
          }
          steps += " z" + std::to_string(bin);
          break;
        }
        case 17:
          age = pick(2) ? 2 : 3;
          gender = sint32(pick(2));
          steps += " f" + std::to_string(age) + std::to_string(gender);
          break;
        case 18: {
          const uint32 groups = 1u << pick(3);
          mFace->Purge(groups);
          if (groups == cIKVFaceSystem::kPurgeHistory) mStack.clear(), mRedo.clear(), mSnapshots.clear();
          steps += " p" + std::to_string(groups);
          break;
        }
        default:
          if (pick(2)) {
            mFace->ClearHistory();
            steps += " c";
          } else {
            mFace->SetSkinTone({1, 2, 3, 4});
            mFace->ResetFace();
            EXPECT_EQ(mFace->GetSkinTone(), cKVGuid{});
            steps += " R";
          }
          mStack.clear();
          mRedo.clear();
          break;
      }
      // Now and then every face of the neutral face is built at once.
      const bool all = pick(5) == 0;
      mFace->BuildFaceVariants(age, gender, all);
      if (all) steps += " *";
      CheckStep(age, gender, steps);
      if (HasFatalFailure()) return;
      // Another of the four faces, brought up to the stack now and then:
      // behind by several entries, reloaded after a change on top, or new.
      if (pick(3) == 0) {
        const uint32 which = (uint32(age == 2) * 2 + uint32(gender) + 1 + pick(3)) % 4;
        const sint32 otherAge = which & 2 ? 2 : 3, otherGender = sint32(which & 1);
        cKVFaceVariant* other = mFace->GetFaceVariant(otherAge, otherGender, 0);
        ASSERT_NE(other, nullptr);
        mFace->ReplayBlendStack(*other);
        ASSERT_EQ(other->applied, sint32(mStack.size())) << steps;
        const std::vector<sKVFaceVertex*> records = Records(*other);
        for (const RecordModel& r : kRecords) {
          const float32 z = ReferenceZ(mStack, r, otherAge);
          ASSERT_NEAR(records[r.record]->position[2], z, 1e-3f * std::max(1.0f, std::fabs(z)))
              << "other face, record " << r.record << steps;
        }
      }
    }
    // Emptied of everything, the face system holds no byte more than new.
    mFace->Purge(cIKVFaceSystem::kPurgeShapes | cIKVFaceSystem::kPurgeResults | cIKVFaceSystem::kPurgeHistory);
    mFace->ResetFace();
    EXPECT_EQ(mFace->GetCurrentBytes(), emptyBytes) << steps;
  }
}

// A face resource whose list for each code gives every one of the twelve
// records the target (x, y, z) with an upward normal.
cJQRefPtr<cKVFaceResource> Targets(const std::vector<uint32>& codes, float32 z, bool empty = false) {
  cJQRefPtr<cKVFaceResource> face(new cKVFaceResource());
  cKVFaceResource::tPositions list;
  if (!empty)
    for (int i = 0; i < 12; ++i) list.push_back({0, 0, z}), list.push_back({0, 0, 1});
  for (uint32 code : codes) face->SetPositions(code, &list);
  return face;
}

// Named shapes stored, stored again, removed and reset, each seen in the
// face once the history is replayed: a stored name takes the catalogue's
// place, names compare without case, the empty name is a name, a code with
// an empty list moves nothing, and the reset leaves none of them behind.
TEST_F(FaceEditHistory, NamedShapesDecideTheFaceUntilRemovedOrReset) {
  const uint32 adult = cKVFaceResource::MakeCode(3, 0, 0), adultFemale = cKVFaceResource::MakeCode(3, 1, 0);
  // The z of records 0 (neutral 0, hairneck no) and 6 (neutral 2) once the
  // stack is replayed from the neutral face.
  auto face = [&](sint32 gender) {
    mFace->Undo(true);
    mFace->Redo();
    mFace->BuildFaceVariants(3, gender, false);
    const std::vector<sKVFaceVertex*> r = Records(*mFace->GetFaceVariant(3, gender, 0));
    return std::vector<float32>{r[0]->position[2], r[5]->position[2], r[6]->position[2]};
  };
  using Z = std::vector<float32>;

  mFace->StoreNamedShapes(Targets({adult, cKVFaceResource::MakeCode(6, 0, 0)}, 4).get(), "Stored");
  mFace->StoreNamedShapes(Targets({adultFemale}, 4, true).get(), "stored");
  mFace->ApplyArchetype("STORED", 0.5f);
  EXPECT_EQ(face(0), (Z{2, 0, 3}));  // record 5 is the hairneck one
  EXPECT_EQ(face(1), (Z{0, 0, 2})) << "an empty list moves nothing, the catalogue is not asked";
  // Stored again: only the second list counts.
  mFace->StoreNamedShapes(Targets({adult}, 6).get(), "sTORED");
  EXPECT_EQ(face(0), (Z{3, 0, 4}));
  mFace->RemoveNamedShapes("missing");
  EXPECT_EQ(face(0), (Z{3, 0, 4}));
  mFace->RemoveNamedShapes("stored");
  EXPECT_EQ(face(0), (Z{0, 0, 2})) << "removed, and the catalogue holds no such archetype";
  EXPECT_EQ(face(1), (Z{0, 0, 2}));

  // The empty name, and a stored name over the catalogue's archetype.
  mFace->ClearHistory();
  mFace->StoreNamedShapes(Targets({adult}, 8).get(), "");
  mFace->StoreNamedShapes(Targets({adult}, -2).get(), Upper(kArch).c_str());
  mFace->ApplyArchetype("", 0.25f);
  EXPECT_EQ(face(0), (Z{2, 0, 3.5f}));
  mFace->ApplyArchetype(kArch.c_str(), 0.5f);
  EXPECT_EQ(face(0), (Z{0, 0, 0.75f}));
  EXPECT_EQ(face(1), (Z{0.5f, 0, 3.5f})) << "the other gender has the catalogue's targets";

  // After the reset the catalogue's archetype is back and the empty name
  // moves nothing.
  mFace->ResetFace();
  EXPECT_TRUE(mFace->Tables().firstNamed.empty());
  mFace->ApplyArchetype("", 0.25f);
  mFace->ApplyArchetype(kArch.c_str(), 0.5f);
  EXPECT_EQ(face(0), (Z{0.5f, 0, 3.5f}));
}

// Overlay entries at the ends of their values: above 0.5 is on, 0.5 itself
// is off, for the answer and for a redo, which stores 1 or 0; an entry
// switched keeps its place, a family of another bin is appended, a family
// the catalogue does not hold changes nothing.
TEST_F(FaceEditHistory, OverlayEntriesByNameAndTheirValuesAtTheEnds) {
  struct Case {
    float32 value;
    bool on;
  };
  const Case cases[] = {{0.5f, false}, {0.50001f, true}, {1.0f, true}, {0.0f, false}, {-1.0f, false}, {7.0f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    mFace->ClearHistory();
    mFace->Tables().blendStack.push_back({O1, kBlendOverlay, 0, c.value, {}});
    EXPECT_EQ(mFace->IsOverlayFamilyOn(3, 0, O1.c_str()), c.on);
    mFace->ClearHistory();
    mFace->PushHistoryMarker();
    mFace->Tables().redoStack.push_back({Upper(O2), kBlendOverlay, 0, c.value, {}});
    mFace->Redo();
    ASSERT_EQ(mFace->GetBlendStackSize(), 2u);
    EXPECT_EQ(mFace->Tables().blendStack[1].value, c.on ? 1.0f : 0.0f);
    EXPECT_EQ(mFace->IsOverlayFamilyOn(3, 1, O2.c_str()), c.on);
  }

  mFace->ClearHistory();
  mFace->PushNeutralFaceEntry("brow;");
  mFace->SetOverlay(O1.c_str(), true);
  mFace->SetOverlay(O3.c_str(), false);
  mFace->SetOverlay(O2.c_str(), true);  // the bin of O1
  mFace->SetOverlay(kUnknownOverlay.c_str(), true);
  mFace->SetOverlay(nullptr, true);
  mFace->PushHistoryMarker();
  const std::vector<std::string> expected = {"brow; 0 0.00", O2 + " 3 1.00", O3 + " 3 0.00", " 5 0.00"};
  EXPECT_EQ(Stack(), expected);
  EXPECT_FALSE(mFace->IsOverlayFamilyOn(3, 0, O1.c_str()));
  EXPECT_TRUE(mFace->IsOverlayFamilyOn(3, 0, O2.c_str()));
  EXPECT_FALSE(mFace->IsOverlayFamilyOn(3, 0, O3.c_str()));
  EXPECT_FALSE(mFace->IsOverlayFamilyOn(3, 0, kUnknownOverlay.c_str()));
  EXPECT_FALSE(mFace->IsOverlayFamilyOn(3, 0, nullptr));
  // Undone and redone, the switched entry comes back as the family it holds.
  mFace->Undo(true);
  mFace->Undo(true);
  mFace->Undo(true);
  mFace->Redo();
  mFace->Redo();
  mFace->Redo();
  EXPECT_EQ(Stack(), expected);
}

using FaceEditCommands = FaceWorld;

// The console commands with arguments they do not expect: nothing but the
// switches "on" and "off" changes the limits, a switch given a value is an
// error that changes nothing, and the purge and dump commands ignore what
// follows them; the history is emptied by the purge and by nothing else.
TEST_F(FaceEditCommands, MalformedArgumentsChangeNothingButWhatTheyName) {
  cJQPropertyService& properties = MakeProperties();
  properties.SetValue("testingCheatsEnabled", AnyBoolean(true));
  cKVCheatSystem& cheats = MakeCheats();
  cKVFaceSystem& face = MakeFaceSystem();
  ASSERT_TRUE(face.Init());
  struct Case {
    const char* line;
    bool before, ran, after;
  };
  const Case cases[] = {
      {"faceBlendLimits on", false, true, false},      {"faceBlendLimits off", true, true, true},
      {"faceBlendLimits -", false, false, false},       {"faceBlendLimits -o", false, true, false},
      {"faceBlendLimits -onoff", false, true, false},  {"faceBlendLimits -on 1", false, false, false},
      {"faceBlendLimits -off x y", true, false, true}, {"faceBlendLimits -off -off", true, true, false},
      {"faceBlendLimits \"-on\"", false, true, false}, {"faceBlendLimits -on -x", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    face.SetBlendLimitsEnabled(c.before);
    face.PushHistoryMarker();
    EXPECT_EQ(cheats.RunCheat(c.line), c.ran);
    EXPECT_EQ(face.AreBlendLimitsEnabled(), c.after);
    EXPECT_EQ(face.GetBlendStackSize(), 1u);
    face.ClearHistory();
  }
  cJQRefPtr<cJQMemoryStream> out(new cJQMemoryStream());
  cheats.GetParser()->SetOutput(out.get());
  face.PushHistoryMarker();
  face.SaveSnapshot(3);
  cheats.RunCheat("dumpFaceSystemMemory -x 1 2");
  EXPECT_EQ(face.GetBlendStackSize(), 1u);
  cheats.RunCheat("purgeFaceSystemMemory extra -all");
  EXPECT_EQ(face.GetBlendStackSize(), 0u);
  EXPECT_TRUE(face.Tables().snapshots.empty());
  cheats.GetParser()->SetOutput(nullptr);
}
}  // namespace
