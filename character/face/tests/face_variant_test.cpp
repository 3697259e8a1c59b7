// Face variants over the fixture's hand-made neutral face: the vertex and
// triangle records a variant is loaded with, the replay of archetype,
// modifier and neutral-face entries, the region weights that confine them,
// the triangle data, the build that writes the face back into its geometry,
// the export, and the region offset.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>

#include "character/face/KVFaceResource.h"
#include "character/face/tests/face_test_support.h"
#include "character/face/tests/face_variant_support.h"

using namespace facetest;

namespace {

const std::string kArchetype = FamilyName(kArchetypeFamily);
const std::string kModifier = FamilyName(kModifierFamily);

std::vector<float32> Z(cKVFaceVariant& v) {
  std::vector<float32> out;
  for (auto& g : v.groups)
    for (auto& r : g) out.push_back(r.position[2]);
  return out;
}

TEST_F(FaceVariants, AVariantHoldsThreeFreshRecordsPerTriangle) {
  WriteStandardCatalog(false);
  cKVFaceVariant& v = Adult();
  ASSERT_EQ(v.groups.size(), 3u);
  ASSERT_EQ(v.triangles.size(), 3u);
  // Two triangles sharing an edge: six records, corners 0 1 2 and 3 4 5.
  ASSERT_EQ(v.groups[0].size(), 6u);
  ASSERT_EQ(v.triangles[0].size(), 2u);
  const uint16 corners[2][3] = {{0, 1, 2}, {3, 4, 5}};
  for (int t = 0; t < 2; ++t)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(v.triangles[0][t].corners[c], corners[t][c]);
  EXPECT_EQ(v.triangles[0][0].axis, 0);
  const uint16 vertexOf[6] = {0, 1, 2, 2, 1, 3};
  const float32 xy[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    const sKVFaceVertex& r = v.groups[0][i];
    const uint16 vertex = vertexOf[i];
    EXPECT_EQ(r.position[0], xy[vertex][0]);
    EXPECT_EQ(r.position[1], xy[vertex][1]);
    EXPECT_EQ(0, std::memcmp(r.position, r.base, 12));
    EXPECT_EQ(r.previous[0] + r.previous[1] + r.previous[2], 0.0f);
    EXPECT_EQ(r.normal[2], 1.0f);
    EXPECT_FLOAT_EQ(r.uv[0], 0.1f + 0.1f * xy[vertex][0]);
    EXPECT_FLOAT_EQ(r.uv[1], 0.1f + 0.1f * xy[vertex][1]);
    EXPECT_EQ(r.positionElement, 0);  // the group's first element
    EXPECT_EQ(r.normalElement, 1);
    EXPECT_EQ(r.positionItem, vertex);
    EXPECT_EQ(r.normalItem, vertex);
    EXPECT_EQ(r.flags, 0u);
  }
  // A group without normals stays empty; seven indices make two triangles.
  EXPECT_TRUE(v.groups[1].empty());
  EXPECT_TRUE(v.triangles[1].empty());
  EXPECT_EQ(v.groups[2].size(), 6u);
  EXPECT_EQ(v.triangles[2].size(), 2u);

  // Loading again replaces what the variant held.
  v.groups[0][0].position[0] = 9;
  v.groups[1].emplace_back();
  mFace->LoadVariantGeometry(v);
  EXPECT_EQ(v.groups[0][0].position[0], 0.0f);
  EXPECT_TRUE(v.groups[1].empty());
  EXPECT_EQ(v.groups[0].size(), 6u);

  // A level the face does not have, a gender sharing the face, no face.
  cKVFaceVariant* other = mFace->GetFaceVariant(3, 0, 7);
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(other->groups.empty());
  mFace->LoadVariantGeometry(*other);
  EXPECT_TRUE(other->groups.empty());
  EXPECT_EQ(mFace->GetFaceVariant(3, 1, 0)->groups.size(), 3u);
  EXPECT_TRUE(mFace->GetFaceVariant(2, 0, 0)->groups.empty());
  EXPECT_EQ(mFace->GetFaceVariant(6, 0, 0), nullptr);
  EXPECT_EQ(mFace->GetFaceVariant(-1, 0, 0), nullptr);
  EXPECT_EQ(mFace->GetFaceVariant(3, 0, 0), &v);
  EXPECT_EQ(VariantCount(*mFace), 4u);
}

TEST_F(FaceVariants, GroupsPastSixteenBitCornersStayEmpty) {
  FaceGroup big{{{0, 0, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 1, 1, 0}, {0, 1, 0, 0, 0, 1, 0, 1}}, {}};
  FaceGroup fits = big;
  for (uint32 i = 0; i < 65538; ++i) big.indices.push_back(uint16(i % 3));
  for (uint32 i = 0; i < 65535; ++i) fits.indices.push_back(uint16(i % 3));
  WriteFaceCatalog({Neutral(0x04, 3, SaveShape("teen", {big, fits}))});
  cKVFaceVariant* v = mFace->GetFaceVariant(2, 1, 0);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->groups.size(), 2u);
  EXPECT_TRUE(v->groups[0].empty());
  EXPECT_EQ(v->groups[1].size(), 65535u);
  EXPECT_EQ(v->triangles[1].back().corners[2], 65534);
}

TEST_F(FaceVariants, ArchetypeEntriesJoinAndStayWithinZeroAndOne) {
  struct Step {
    const char* name;
    float32 change;
    std::vector<std::string> stack;
  };
  const std::string a = kArchetype + " 1 ";
  const Step steps[] = {{kArchetype.c_str(), 0.7f, {a + "0.70"}},
                        {kArchetype.c_str(), 0.6f, {a + "1.00"}},
                        {kArchetype.c_str(), -2.0f, {a + "0.00"}},
                        {"other", 0.25f, {a + "0.00", "other 1 0.25"}},
                        {kArchetype.c_str(), 0.5f, {a + "0.00", "other 1 0.25", a + "0.50"}}};
  for (const Step& s : steps) {
    mFace->ApplyArchetype(s.name, s.change);
    EXPECT_EQ(Stack(), s.stack) << s.change;
  }
}

TEST_F(FaceVariants, ArchetypesMoveUnmaskedRecordsTowardTheirTargets) {
  WriteStandardCatalog();
  struct Case {
    const char* neutral;  // null: no neutral-face entry
    float32 value;
    std::vector<float32> z;  // the twelve records' z
  };
  // Records 0 to 5 are the quad (uv 0.1 0.1, 0.2 0.1, 0.1 0.2 twice, 0.2
  // 0.1, 0.2 0.2), 6 to 11 the chin. Record 5 has a hairneck weight of 0.2.
  const float32 w = 51.0f * (1.0f / 255.0f), n = 102.0f * (1.0f / 255.0f);
  const Case cases[] = {
      {nullptr, 0.5f, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0, 3.5f, 2, 2, 3.5f, 2, 2}},
      // Only "brow": a last name without ";" does not count.
      {"brow;nose", 1.0f, {1, w, 0, 0, w, 0, 2, 2, 2, 2, 2, 2}},
      // Both, summed and limited to 1.0.
      {"brow;nose;", 1.0f, {1, 1, n, n, 1, 0, 2, 2, 2, 2, 2, 2}},
      {"missing;", 1.0f, {1, 1, 1, 1, 1, 0, 5, 2, 2, 5, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.neutral ? c.neutral : "(none)");
    mFace->ClearHistory();
    if (c.neutral) mFace->PushNeutralFaceEntry(c.neutral);
    mFace->ApplyArchetype(kArchetype.c_str(), c.value);
    cKVFaceVariant& v = Adult();
    mFace->ReplayBlendStack(v);
    EXPECT_EQ(v.applied, sint32(mFace->GetBlendStackSize()));
    EXPECT_EQ(v.built, 1);
    EXPECT_EQ(std::string(mFace->GetStateText()), c.neutral ? c.neutral : "");
    const std::vector<float32> z = Z(v);
    ASSERT_EQ(z.size(), c.z.size());
    for (size_t i = 0; i < z.size(); ++i) EXPECT_FLOAT_EQ(z[i], c.z[i]) << i;
    // The previous positions are the neutral ones the step started from.
    for (sKVFaceVertex* r : Records(v)) EXPECT_EQ(0, std::memcmp(r->previous, r->base, 12));
  }
  // The chin's first corner moved in x and y too.
  mFace->ClearHistory();
  mFace->ApplyArchetype(kArchetype.c_str(), 0.5f);
  cKVFaceVariant& v = Adult();
  mFace->ReplayBlendStack(v);
  EXPECT_FLOAT_EQ(v.groups[2][0].position[0], 2.5f);
  EXPECT_FLOAT_EQ(v.groups[2][0].position[1], 2.5f);
  // An archetype the catalogue does not hold moves nothing but still copies
  // the positions into the previous ones.
  mFace->ApplyArchetype("unknown", 1.0f);
  mFace->ReplayBlendStack(v);
  EXPECT_FLOAT_EQ(v.groups[0][0].position[2], 0.5f);
  EXPECT_FLOAT_EQ(v.groups[0][0].previous[2], 0.5f);
}

// An archetype whose mesh leaves records out moves them toward their
// neutral positions, whatever the face looked like when its targets were
// first worked out: the same blend stack gives the same face, whichever
// stack came before it.
TEST_F(FaceVariants, AnArchetypeGivesTheSameFaceWhateverStackCameFirst) {
  // The archetype has a vertex for the quad's (0.1, 0.1) corner only; the
  // modifier moves the quad's corners at (0.1, 0.1), (0.2, 0.1), (0.2, 0.2).
  FaceGroup corner{{{0, 0, 1, 0, 1, 0, 0.1f, 0.1f}}, {0, 0, 0}};
  FaceGroup mod{{{0, 0, -0.5f, 0, 0, 0, 0.1f, 0.1f},
                 {1, 0, -0.5f, 0, 0, 0, 0.2f, 0.1f},
                 {0, 1, 0, 0, 0, 0, 0.1f, 0.2f},
                 {1, 1, -0.5f, 0, 0, 0, 0.2f, 0.2f}},
                {0, 1, 2, 3, 3, 3}};
  mod.normals = false;
  WriteStandardCatalog(false, {Archetype(kArchetypeFamily, SaveShape("corner", {corner})),
                               Modifier(kModifierFamily, SaveShape("mod", {mod}), 0x3F, 0x08, 2, 1.0f, 0.5f, 1.5f,
                                        -1.5f)});
  auto face = [&](bool modified) {
    mFace->ClearHistory();
    if (modified) mFace->ApplyModifier(kModifier.c_str(), 2.0f);
    mFace->ApplyArchetype(kArchetype.c_str(), 0.5f);
    cKVFaceVariant& v = Adult();
    mFace->ReplayBlendStack(v);
    return Z(v);
  };
  // The modifier's corner (0.2, 0.1) and the archetype's (0.1, 0.1).
  const std::vector<float32> plain = face(false);
  EXPECT_FLOAT_EQ(plain[0], 0.5f);
  EXPECT_FLOAT_EQ(plain[1], 0.0f);
  const std::vector<float32> modified = face(true);
  EXPECT_FLOAT_EQ(modified[0], 0.875f);
  EXPECT_FLOAT_EQ(modified[1], 0.375f);
  EXPECT_EQ(face(false), plain);
  EXPECT_EQ(face(true), modified);
  // Worked out on a modified face first, the targets are the same.
  mFace->ResetFace();
  EXPECT_EQ(face(true), modified);
  EXPECT_EQ(face(false), plain);
}

TEST_F(FaceVariants, ChangingTheLastArchetypeReblendsTheCurrentFaceAndReloadsTheOthers) {
  WriteStandardCatalog();
  mFace->ApplyArchetype(kArchetype.c_str(), 0.5f);
  mFace->BuildFaceVariants(3, 0, false);
  EXPECT_EQ(mFace->GetCurrentAge(), 3);
  EXPECT_EQ(mFace->GetCurrentGender(), 0);
  EXPECT_EQ(mFace->GetCurrentLevel(), 0);
  cKVFaceVariant* other = mFace->GetFaceVariant(3, 1, 0);
  mFace->ReplayBlendStack(*other);
  ASSERT_EQ(other->applied, 1);

  mFace->ApplyArchetype(kArchetype.c_str(), 0.25f);
  cKVFaceVariant& v = Adult();
  EXPECT_FLOAT_EQ(v.groups[0][0].position[2], 0.75f);
  EXPECT_FLOAT_EQ(v.groups[0][0].previous[2], 0.0f);
  EXPECT_EQ(v.applied, 1);
  EXPECT_EQ(other->applied, -1);
  // The reload replays from the neutral face.
  mFace->ReplayBlendStack(*other);
  EXPECT_EQ(other->applied, 1);
  EXPECT_FLOAT_EQ(other->groups[0][0].position[2], 0.75f);
}

// The region mask of a neutral-face entry confines only the entries above
// it. A variant that replays the stack from its first entry (reloaded after
// the last archetype changed, or made again after a purge of the shapes)
// gets the same face as the current one moved in place: the mask the
// previous replay ended with does not reach back to the entries below it.
TEST_F(FaceVariants, AReplayFromTheFirstEntryStartsWithoutTheMaskOfAnEarlierReplay) {
  WriteStandardCatalog();
  mFace->ApplyArchetype(kArchetype.c_str(), 0.5f);
  mFace->PushNeutralFaceEntry("brow;");
  mFace->ApplyArchetype(kArchetype.c_str(), 0.5f);
  mFace->BuildFaceVariants(3, 0, false);
  cKVFaceVariant* other = mFace->GetFaceVariant(3, 1, 0);
  mFace->ReplayBlendStack(*other);
  mFace->ApplyArchetype(kArchetype.c_str(), 0.25f);
  ASSERT_EQ(other->applied, -1);

  // The first archetype moves every record but the hairneck one half way to
  // its target; the second (0.75) only by the brow weights 1, 0.2, 0, 0,
  // 0.2 of the quad's records.
  const float32 b = 51.0f * (1.0f / 255.0f) * 0.75f;
  const std::vector<float32> expected = {0.875f,      0.5f + 0.5f * b, 0.5f, 0.5f, 0.5f + 0.5f * b, 0, 3.5f, 2, 2,
                                         3.5f,        2,               2};
  auto check = [&](cKVFaceVariant& v, const char* what) {
    SCOPED_TRACE(what);
    const std::vector<float32> z = Z(v);
    ASSERT_EQ(z.size(), expected.size());
    for (size_t i = 0; i < z.size(); ++i) EXPECT_NEAR(z[i], expected[i], 1e-5f) << i;
  };
  check(Adult(), "the current face, moved in place");
  mFace->ReplayBlendStack(*other);
  check(*other, "the other gender, reloaded");
  mFace->Purge(cIKVFaceSystem::kPurgeShapes);
  mFace->BuildFaceVariants(3, 0, false);
  check(Adult(), "the current face, made again after a purge");
}

// Seeded runs of edits (archetype changes, modifier values, markers),
// each followed at random by an undo kept for redo and the redo: the stack
// comes back entry for entry, weights too, and so does the face.
TEST_F(FaceVariants, AnUndoneEditRedoneGivesBackTheStackAndTheFace) {
  WriteStandardCatalog();
  auto entries = [&] {
    std::vector<std::string> out;
    for (const sKVBlendEntry& e : mFace->Tables().blendStack) {
      std::string text = e.name + " " + std::to_string(e.kind) + " " + std::to_string(e.value);
      for (float32 w : e.weights) text += " " + std::to_string(w);
      out.push_back(text);
    }
    return out;
  };
  auto face = [&] {
    cKVFaceVariant& v = Adult();
    mFace->ReplayBlendStack(v);
    return Z(v);
  };
  for (uint32 seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    mFace->ClearHistory();
    std::mt19937 random(seed);
    std::uniform_real_distribution<float32> amount(-2.5f, 2.5f);
    std::string steps;
    for (int step = 0; step < 30; ++step) {
      const uint32 what = random() % 5;
      const float32 x = std::round(amount(random) * 8) / 8;
      if (what < 2) mFace->ApplyArchetype(kArchetype.c_str(), x), steps += " a" + std::to_string(x);
      else if (what < 4) mFace->ApplyModifier(kModifier.c_str(), x), steps += " m" + std::to_string(x);
      else mFace->PushHistoryMarker(), steps += " |";
      if (random() % 2) continue;
      const std::vector<std::string> stack = entries();
      const std::vector<float32> before = face();
      mFace->Undo(true);
      mFace->Redo();
      steps += " undo-redo";
      ASSERT_EQ(entries(), stack) << steps;
      const std::vector<float32> after = face();
      ASSERT_EQ(after.size(), before.size());
      for (size_t i = 0; i < after.size(); ++i) ASSERT_NEAR(after[i], before[i], 1e-5f) << i << steps;
    }
  }
}

// Blends of two stored faces against a reference: the stack the changes
// make (a change of the archetype on top joins it within 0 and 1; a first
// entry keeps its value, also past 0 to 1), then each entry moving every
// record but the hairneck one along the line to its target.
TEST_F(FaceVariants, BlendsOfStoredFacesMatchAReferenceOfTheirWeights) {
  WriteStandardCatalog();
  const uint32 code = cKVFaceResource::MakeCode(3, 0, 0);
  std::vector<sKVFacePoint> bases;
  for (sKVFaceVertex* r : Records(Adult())) bases.push_back({r->base[0], r->base[1], r->base[2]});
  ASSERT_EQ(bases.size(), 12u);
  std::map<std::string, std::vector<sKVFacePoint>> targets;
  for (const char* name : {"one", "two"}) {
    cJQRefPtr<cKVFaceResource> face(new cKVFaceResource());
    cKVFaceResource::tPositions list;
    const float32 s = name[0] == 'o' ? 1.0f : -2.0f;
    for (size_t k = 0; k < 12; ++k) {
      const sKVFacePoint t{bases[k].x + s * 0.1f * float32(k), bases[k].y - s * 0.05f, bases[k].z + s * float32(k % 3)};
      targets[name].push_back(t);
      list.push_back(t), list.push_back({0, 0, 1});
    }
    face->SetPositions(code, &list);
    mFace->StoreNamedShapes(face.get(), name);
  }
  struct Change {
    const char* name;  // null: a history marker
    float32 change;
  };
  const std::vector<std::vector<Change>> cases = {
      {{"two", 0}, {"one", 1}, {"two", 0}},       // only "one"
      {{"one", 0.5f}, {"one", 0.5f}},             // joined: "one" at 1
      {{"one", 0.5f}, {nullptr, 0}, {"one", 0.5f}},  // apart: three quarters of the way
      {{"one", 1}, {"two", 1}},                   // "two" replaces "one"
      {{"one", 0.7f}, {"one", 0.6f}},             // joined and held at 1
      {{"one", 1.5f}},                            // past the face
      {{"one", -0.5f}, {"two", 0.25f}},           // away from it, then a quarter toward "two"
      {{"one", 0.25f}, {"one", -1}},              // joined and held at 0: the neutral face
  };
  for (const auto& changes : cases) {
    std::string what;
    for (const Change& c : changes) what += (c.name ? c.name : "|") + std::string(" ") + std::to_string(c.change) + " ";
    SCOPED_TRACE(what);
    mFace->ClearHistory();
    struct Entry {
      std::string name;
      float32 value;
    };
    std::vector<Entry> stack;
    for (const Change& c : changes) {
      if (!c.name) {
        mFace->PushHistoryMarker();
        stack.push_back({"", 0});
        continue;
      }
      mFace->ApplyArchetype(c.name, c.change);
      if (!stack.empty() && stack.back().name == c.name)
        stack.back().value = std::min(std::max(stack.back().value + c.change, 0.0f), 1.0f);
      else
        stack.push_back({c.name, c.change});
    }
    cKVFaceVariant& v = Adult();
    mFace->ReplayBlendStack(v);
    const std::vector<sKVFaceVertex*> records = Records(v);
    for (size_t k = 0; k < 12; ++k) {
      sKVFacePoint p = bases[k];
      if (k != 5)
        for (const Entry& e : stack) {
          if (e.name.empty()) continue;
          const sKVFacePoint& t = targets[e.name][k];
          p = {p.x + (t.x - p.x) * e.value, p.y + (t.y - p.y) * e.value, p.z + (t.z - p.z) * e.value};
        }
      EXPECT_NEAR(records[k]->position[0], p.x, 1e-5f) << k;
      EXPECT_NEAR(records[k]->position[1], p.y, 1e-5f) << k;
      EXPECT_NEAR(records[k]->position[2], p.z, 1e-5f) << k;
    }
  }
}

TEST_F(FaceVariants, ModifierWeightsFollowScalesLimitsAndRepeats) {
  // Age indexes 0 to 3 from one descriptor, 4 from a second with other
  // scales; the family's third descriptor comes after all five were seen.
  cJQResourceKey none{};
  WriteStandardCatalog(false, {Modifier(kModifierFamily, none, 0x0F, 0x08, 2, 1.0f, 0.5f, 1.5f, -1.5f),
                               Modifier(kModifierFamily, none, 0x30, 0x08, 2, 2.0f, 4.0f, 9.0f, -0.5f),
                               Modifier(kModifierFamily, none, 0x1F, 0x08, 2, 7.0f, 7.0f, 7.0f, -7.0f)});
  mFace->ApplyModifier(kModifier.c_str(), 2.0f);
  ASSERT_EQ(mFace->Tables().blendStack.size(), 1u);
  const sKVBlendEntry& first = mFace->Tables().blendStack.back();
  EXPECT_EQ(first.kind, kBlendModifier);
  EXPECT_FLOAT_EQ(first.value, 2.0f);
  const float32 expected1[6] = {1.5f, 1.5f, 1.5f, 1.5f, 4.0f, 0.0f};
  ASSERT_EQ(first.weights.size(), 6u);
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(first.weights[k], expected1[k]) << k;

  // The repeat: K = 1.5, S = -1.5, the new weight -1.5 x N, not limited.
  mFace->ApplyModifier(kModifier.c_str(), -3.0f);
  ASSERT_EQ(mFace->Tables().blendStack.size(), 1u);
  const sKVBlendEntry& again = mFace->Tables().blendStack.back();
  EXPECT_FLOAT_EQ(again.value, -1.0f);
  // Age index 4: K = 4 / 2 = 2, S = -1, weight -1 x 4.
  const float32 expected2[6] = {-0.75f, -0.75f, -0.75f, -0.75f, -4.0f, 0.0f};
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(again.weights[k], expected2[k]) << k;

  // A negative first value uses the negative side and its limit.
  mFace->ClearHistory();
  mFace->ApplyModifier(kModifier.c_str(), -1.0f);
  const float32 expected3[6] = {-0.5f, -0.5f, -0.5f, -0.5f, -0.5f, 0.0f};
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(mFace->Tables().blendStack.back().weights[k], expected3[k]) << k;
  // A family nobody has: scales 1 (age 5: 0) and limits +-1.
  mFace->ApplyModifier("00000000-0000-0000-0000-000000000000", 3.0f);
  const float32 expected4[6] = {1, 1, 1, 1, 1, 0};
  for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(mFace->Tables().blendStack.back().weights[k], expected4[k]) << k;
}

TEST_F(FaceVariants, ModifiersMoveRecordsByTheirOffsetFromTheComparisonFace) {
  WriteStandardCatalog();
  mFace->ApplyModifier(kModifier.c_str(), 2.0f);  // weight 1.5 for adults
  mFace->BuildFaceVariants(3, 0, false);
  cKVFaceVariant& v = Adult();
  // Offsets of 0.5 along z where the modifier mesh lies below the face; none
  // where it lies on it (0.1, 0.2) or has no vertex (the chin).
  const std::vector<float32> z1 = {0.75f, 0.75f, 0, 0, 0.75f, 0.75f, 2, 2, 2, 2, 2, 2};
  std::vector<float32> z = Z(v);
  for (size_t i = 0; i < z.size(); ++i) EXPECT_FLOAT_EQ(z[i], z1[i]) << i;
  for (sKVFaceVertex* r : Records(v)) EXPECT_EQ(0, std::memcmp(r->previous, r->position, 12));

  // The repeat moves the current face in place by the change of the weight.
  mFace->ApplyModifier(kModifier.c_str(), -3.0f);
  z = Z(v);
  EXPECT_FLOAT_EQ(z[0], 0.5f * -0.75f);
  EXPECT_FLOAT_EQ(z[2], 0.0f);
  EXPECT_EQ(v.applied, 1);
  // A modifier entry whose weight list is short is passed over.
  sKVBlendEntry shortEntry{kModifier, kBlendModifier, 0, 1.0f, {}};
  shortEntry.weights.assign(3, 1.0f);
  mFace->ApplyModifierEntry(shortEntry, v);
  EXPECT_FLOAT_EQ(Z(v)[0], 0.5f * -0.75f);
}

// Seeded runs of archetype changes and modifier values, checked after every
// step against a reference stack kept here (values, the modifier's six
// weights by its scales 1 and 0.5 and limits +-1.5) and against the face a
// replay of that stack from the neutral positions gives: for the current
// face moved in place, and for the other gender's face reloaded.
TEST_F(FaceVariants, RandomArchetypesAndModifiersMatchAReferenceReplay) {
  WriteStandardCatalog();
  struct Entry {
    bool archetype;
    float32 value;
    float32 weights[6];
  };
  const float32 P[6] = {1, 1, 1, 1, 1, 0}, N[6] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0};
  const float32 limit = 1.5f;
  // Record 0: neutral z 0, archetype target 1, modifier offset 0.5; record
  // 6 (the chin): neutral z 2, target 5, no modifier offset; record 5 has
  // a hairneck weight, which no archetype moves.
  auto replay = [](const std::vector<Entry>& stack, float32 z, float32 target, float32 offset, bool hairneck = false) {
    for (const Entry& e : stack) {
      if (!e.archetype) z = z + offset * e.weights[3];
      else if (!hairneck) z = z + (target - z) * e.value;
    }
    return z;
  };
  for (uint32 seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    mFace->ClearHistory();
    mFace->BuildFaceVariants(3, 0, false);
    cKVFaceVariant& v = Adult();
    std::vector<Entry> stack;
    std::mt19937 random(seed);
    std::uniform_real_distribution<float32> amount(-2.5f, 2.5f);
    std::string steps;
    for (int step = 0; step < 40; ++step) {
      const bool archetype = random() % 2 == 0;
      const float32 x = std::round(amount(random) * 8) / 8;
      steps += (archetype ? " a" : " m") + std::to_string(x);
      if (archetype) {
        mFace->ApplyArchetype(kArchetype.c_str(), x);
        if (!stack.empty() && stack.back().archetype)
          stack.back().value = std::min(std::max(stack.back().value + x, 0.0f), 1.0f);
        else
          stack.push_back({true, x, {}});
      } else {
        mFace->ApplyModifier(kModifier.c_str(), x);
        if (stack.empty() || stack.back().archetype) {
          Entry e{false, x, {}};
          for (int k = 0; k < 6; ++k) {
            float32 w = x * (x < 0 ? N[k] : P[k]);
            const float32 side = x < 0 ? -limit : limit;
            if (std::fabs(side) < std::fabs(w)) w = side;
            e.weights[k] = w;
          }
          stack.push_back(e);
        } else {
          Entry& e = stack.back();
          for (int k = 0; k < 6; ++k) {
            const float32 W = e.weights[k];
            float32 K = W < 0 ? (std::fabs(N[k]) > 0.0001f ? std::max(W / N[k], -999.0f) : 0.0f)
                              : (std::fabs(P[k]) > 0.0001f ? std::min(W / P[k], 999.0f) : 0.0f);
            const float32 S = K + x;
            if (K < 0 || K >= 0.0001f)
              e.weights[k] = S > 0 ? std::min(S * P[k], 999.0f) : std::max(S * N[k], -999.0f);
            else
              e.weights[k] = x < 0 ? x * N[k] : x * P[k];
          }
          e.value += x;
        }
      }
      const auto& tables = mFace->Tables();
      ASSERT_EQ(tables.blendStack.size(), stack.size()) << steps;
      for (size_t i = 0; i < stack.size(); ++i) {
        const sKVBlendEntry& got = tables.blendStack[i];
        ASSERT_EQ(got.kind, stack[i].archetype ? kBlendArchetype : kBlendModifier) << steps;
        ASSERT_NEAR(got.value, stack[i].value, 1e-5f) << steps;
        if (!stack[i].archetype) {
          for (int k = 0; k < 6; ++k) ASSERT_NEAR(got.weights[k], stack[i].weights[k], 1e-5f) << k << steps;
        }
      }
      // The current face was moved in place or is behind; a replay brings
      // it to the stack.
      mFace->ReplayBlendStack(v);
      ASSERT_EQ(v.applied, sint32(stack.size())) << steps;
      const std::vector<float32> z = Z(v);
      ASSERT_NEAR(z[0], replay(stack, 0, 1, 0.5f), 1e-3f) << steps;
      ASSERT_NEAR(z[6], replay(stack, 2, 5, 0), 1e-3f) << steps;
      ASSERT_NEAR(z[5], replay(stack, 0, 1, 0.5f, true), 1e-3f) << "the hairneck record" << steps;
    }
    cKVFaceVariant* other = mFace->GetFaceVariant(3, 1, 0);
    ASSERT_NE(other, nullptr);
    mFace->ReplayBlendStack(*other);
    const std::vector<float32> mine = Z(v), theirs = Z(*other);
    ASSERT_EQ(mine.size(), theirs.size());
    for (size_t i = 0; i < mine.size(); ++i) EXPECT_NEAR(mine[i], theirs[i], 1e-3f) << i << steps;
  }
}

TEST_F(FaceVariants, TriangleDataAndSmoothedNormals) {
  WriteStandardCatalog();
  cKVFaceVariant& v = Adult();
  // Record 0 lies in the "normals" region: it keeps its own normal; record
  // 2 shares its normal item. The chin's second triangle is degenerate.
  v.groups[0][0].normal[0] = 1, v.groups[0][0].normal[2] = 0;
  v.groups[0][2].normalItem = 0;
  for (int i = 3; i < 6; ++i) std::memcpy(v.groups[2][i].position, v.groups[2][0].position, 12);
  mFace->BuildTriangleData(v);

  const sKVFaceTriangle& t0 = v.triangles[0][0];
  EXPECT_EQ(t0.normal[2], 1.0f);
  EXPECT_EQ(t0.distance, 0.0f);
  EXPECT_EQ(t0.axis, 2);
  const sKVFaceTriangle& flat = v.triangles[2][1];
  EXPECT_EQ(flat.axis, 255);
  EXPECT_EQ(flat.normal[0] + flat.normal[1] + flat.normal[2], 0.0f);
  EXPECT_EQ(v.triangles[2][0].distance, 2.0f);

  const sKVFaceVertex& inside = v.groups[0][0];
  EXPECT_EQ(inside.flags, 0u);
  EXPECT_EQ(inside.normal[0], 1.0f);
  EXPECT_EQ(inside.normal[2], 0.0f);
  // Item 0: (1, 0, 0) of the region corner plus (0, 0, 1), normalised.
  const sKVFaceVertex& shared = v.groups[0][2];
  EXPECT_EQ(shared.flags, 1u);
  EXPECT_FLOAT_EQ(shared.normal[0], std::sqrt(0.5f));
  EXPECT_FLOAT_EQ(shared.normal[2], std::sqrt(0.5f));
  // The degenerate triangle's corners count with a zero normal: the chin's
  // first item sums to (0, 0, 1), not toward its old (1, 0, 0).
  for (int i : {0, 3}) {
    EXPECT_EQ(v.groups[2][i].flags, 1u);
    EXPECT_EQ(v.groups[2][i].normal[0], 0.0f);
    EXPECT_EQ(v.groups[2][i].normal[2], 1.0f);
  }
}

TEST_F(FaceVariants, BuildingWritesTheFaceIntoItsGeometryAndExportsIt) {
  WriteStandardCatalog();
  mFace->ApplyArchetype(kArchetype.c_str(), 0.5f);
  mFace->BuildFaceVariants(3, 0, false);
  cShape* shape = mFace->GetNeutralFace(3, 0);
  ASSERT_NE(shape, nullptr);
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(shape->GetLODGeometry(0)->GetDataContainer());
  ASSERT_TRUE(c);
  const cGeomRange<cGeomFloat3> positions = c->GetElementFloat3Range(0);
  ASSERT_EQ(positions.Count(), 4u);
  EXPECT_FLOAT_EQ(positions[0].v[2], 0.5f);
  EXPECT_FLOAT_EQ(positions[1].v[2], 0.5f);
  EXPECT_FLOAT_EQ(positions[3].v[2], 0.0f);  // hairneck
  // Record 0 is in the "normals" region and keeps (0, 0, 1).
  EXPECT_FLOAT_EQ(c->GetElementFloat3Range(1)[0].v[2], 1.0f);
  // The private copy keeps the neutral face: a reload starts from it.
  cKVFaceVariant& v = Adult();
  mFace->LoadVariantGeometry(v);
  EXPECT_EQ(v.groups[0][0].position[2], 0.0f);

  cJQRefPtr<cKVFaceResource> face(new cKVFaceResource());
  face->SetPositions(0x77, nullptr);
  mFace->ExportFaceVariants(face.get());
  const std::vector<uint32> codes{cKVFaceResource::MakeCode(3, 0, 0), cKVFaceResource::MakeCode(3, 1, 0)};
  EXPECT_EQ(face->GetCodes(), codes);
  const cKVFaceResource::tPositions* list = face->FindPositions(codes[1]);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->size(), 24u);
  EXPECT_FLOAT_EQ((*list)[0].z, 0.5f);  // position of record 0
  EXPECT_FLOAT_EQ((*list)[1].z, 1.0f);  // its normal
  mFace->ExportFaceVariants(nullptr);
}

TEST_F(FaceVariants, RegionOffsetsAverageOnlyFullWeights) {
  WriteStandardCatalog();
  mFace->ApplyArchetype(kArchetype.c_str(), 0.5f);
  mFace->ReplayBlendStack(Adult());
  // Move record 1 (weight 1.0 in "nose") so that the mean shows.
  Adult().groups[0][1].position[0] = 3.0f;
  struct Case {
    const char* region;
    bool found;
    float32 x, z;
  };
  const Case cases[] = {{"brow", true, 0.0f, 0.5f},  {"NOSE", true, 1.0f, 0.5f}, {"hairneck", false, 0, 0},
                        {"missing", false, 0, 0},    {"", false, 0, 0},          {nullptr, false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.region ? c.region : "(null)");
    float32 out[3] = {-7, -7, -7};
    EXPECT_EQ(mFace->GetRegionOffset(3, 0, c.region, out), c.found);
    EXPECT_FLOAT_EQ(out[0], c.found ? c.x : -7.0f);
    EXPECT_FLOAT_EQ(out[2], c.found ? c.z : -7.0f);
  }
  // The weights are cached per age, gender, level and region.
  EXPECT_EQ(mFace->GetRegionWeights(3, 0, 0, "brow"), mFace->GetRegionWeights(3, 0, 0, "Brow"));
  EXPECT_EQ(mFace->GetRegionWeights(3, 0, 0, "brow")->size(), 12u);
  EXPECT_EQ(mFace->GetRegionWeights(3, 0, 5, "brow"), nullptr);
  float32 out[3];
  EXPECT_FALSE(mFace->GetRegionOffset(0, 0, "brow", out));
}

TEST_F(FaceVariants, BoundShapesAreAppended) {
  WriteStandardCatalog(false);
  cKVFaceVariant& v = Adult();
  cJQRefPtr<cGeometryDataContainer> c = MakeContainer(NeutralGroups());
  cJQRefPtr<cShape> shape = MakeShape(c.get());
  v.boundMeshes.emplace_back().shape = shape;
  v.boundMeshes.back().category = 4;
  v.boundMeshes.emplace_back().category = 8;  // no shape: not listed
  std::vector<cJQRefPtr<cShape>> shapes{shape};
  std::vector<uint32> categories{1};
  mFace->ListBoundShapes(3, 0, &shapes, &categories);
  EXPECT_EQ(shapes.size(), 2u);
  EXPECT_EQ(categories, (std::vector<uint32>{1, 4}));
  mFace->ListBoundShapes(3, 0, &shapes, nullptr);
  EXPECT_EQ(shapes.size(), 3u);
  mFace->ListBoundShapes(0, 0, &shapes, &categories);  // no neutral face
  EXPECT_EQ(shapes.size(), 3u);
  EXPECT_EQ(categories.size(), 2u);
}

// The texture-coordinate map: a key within 0.0001 joins the nearest stored
// key, the first stored on a tie.
TEST(FaceCoordMap, NearestKeyWithinTheTolerance) {
  tKVFaceCoordMap<int> map;
  *map.Insert(0.5f, 0.5f) = 1;
  *map.Insert(0.50005f, 0.49995f) = 2;  // joins
  *map.Insert(0.5002f, 0.5f) = 3;       // a key of its own
  struct Case {
    float32 u, v;
    int found;  // 0: none
  };
  const Case cases[] = {{0.5f, 0.5f, 2},     {0.50009f, 0.5f, 2},      {0.50012f, 0.5f, 3},
                        {0.5f, 0.5002f, 0},   {0.4998f, 0.5f, 0},       {std::nanf(""), 0.5f, 0},
                        {0.5f, INFINITY, 0}};
  for (const Case& c : cases) {
    const int* found = map.Find(c.u, c.v);
    EXPECT_EQ(found ? *found : 0, c.found) << c.u << " " << c.v;
  }
  EXPECT_EQ(map.Insert(std::nanf(""), 0.0f), nullptr);
  // Two keys 2^-13 apart (more than the tolerance): a coordinate exactly
  // between them finds the one stored first.
  const float32 step = 1.0f / 8192.0f;
  for (bool lowFirst : {false, true}) {
    tKVFaceCoordMap<int> tie;
    *tie.Insert(lowFirst ? 0.5f : 0.5f + step, 0.0f) = 1;
    *tie.Insert(lowFirst ? 0.5f + step : 0.5f, 0.0f) = 2;
    EXPECT_EQ(*tie.Find(0.5f + step / 2, 0.0f), 1);
  }
}

}  // namespace
