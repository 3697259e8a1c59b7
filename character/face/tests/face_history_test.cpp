// The edit history: stacks built entry by entry, snapshots, undo and redo,
// the weights read back from the stack, the blend limits of the face data,
// and the named shape tables with their removal and the face reset.
#include <algorithm>
#include <map>
#include <random>

#include "character/face/KVFaceResource.h"
#include "character/face/tests/face_test_support.h"

using namespace facetest;

namespace {

using FaceHistory = FaceWorld;

// Leaves the third and last fields at zero and empty, so entries made here differ only in name,
// kind and value.
sKVBlendEntry Entry(const char* name, sint32 kind, float32 value) { return {name, kind, 0, value, {}}; }

// Flattens the stack, bottom entry first, to "name:kind:value;" so a whole history can be compared
// as one string. The value is cut to four characters, not rounded: 0.5 prints as "0.50", and a
// difference past the second decimal would not show.
std::string Stack(cKVFaceSystem& face) {
  std::string text;
  for (const sKVBlendEntry& e : face.Tables().blendStack)
    text += e.name + ":" + std::to_string(e.kind) + ":" + std::to_string(e.value).substr(0, 4) + ";";
  return text;
}

// An archetype counts only as the last entry, even when it is the sole one. Modifiers are summed
// from the top down to the nearest archetype, and the bottom entry is left out. In the long case
// 0.25 + 0.125 gives 0.375: "other" has another name, the first "M" lies below the archetype, and
// "m" matches because case is ignored.
TEST_F(FaceHistory, WeightsReadBackFromStacksBuiltEntryByEntry) {
  struct Case {
    const char* what;
    std::vector<sKVBlendEntry> stack;
    float32 modifier, archetype;
  };
  const Case cases[] = {
      {"empty", {}, 0.0f, 0.0f},
      {"single modifier entry", {Entry("M", kBlendModifier, 0.5f)}, 0.0f, 0.0f},
      {"single archetype entry", {Entry("A", kBlendArchetype, 0.5f)}, 0.0f, 0.5f},
      {"modifiers above the last archetype add up, one below does not count",
       {Entry("x", kBlendMarker, 0), Entry("M", kBlendModifier, 0.25f), Entry("A", kBlendArchetype, 0.75f),
        Entry("m", kBlendModifier, 0.125f), Entry("other", kBlendModifier, 0.5f), Entry("M", kBlendModifier, 0.25f)},
       0.375f, 0.0f},
      {"archetype last, other case", {Entry("m", kBlendModifier, 0.5f), Entry("a", kBlendArchetype, 0.6f)}, 0.0f, 0.6f},
      {"first entry never looked at", {Entry("M", kBlendModifier, 0.5f), Entry("M", kBlendModifier, 0.25f)}, 0.25f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cKVFaceSystem& face = MakeFaceSystem();
    // Entries go straight into the table, so no push method can join or alter them. Nothing is
    // cleared first, so each case relies on MakeFaceSystem giving an empty stack.
    for (const sKVBlendEntry& e : c.stack) face.Tables().blendStack.push_back(e);
    EXPECT_FLOAT_EQ(face.GetModifierWeight("M"), c.modifier);
    EXPECT_FLOAT_EQ(face.GetArchetypeWeight("A"), c.archetype);
  }
}

TEST_F(FaceHistory, SnapshotsUndoAndRedoMoveEntriesAndInvalidateTheResults) {
  cKVFaceSystem& face = MakeFaceSystem();
  // Fills both kinds of derived result, so that finding them empty later proves the history call
  // dropped them. Place 7 is the low byte of the key 0x207 that the same age, gender and shape
  // produce in the blend result list.
  auto results = [&] {
    face.GetBlendResultList(3, 1, 2).push_back(1);
    face.Tables().variants.resize(kFaceAgeGenderPlaces);
    face.Tables().variants[7][2] = std::make_unique<cKVFaceVariant>(3, 1, 2);
  };
  face.PushNeutralFaceEntry("brow;eyes;");
  face.PushHistoryMarker();
  // Taken before the archetype is pushed, so snapshot 7 holds two entries: the neutral face and
  // the marker.
  face.SaveSnapshot(7);
  face.Tables().blendStack.push_back(Entry("A", kBlendArchetype, 0.5f));
  EXPECT_EQ(Stack(face), "brow;eyes;:0:0.00;:5:0.00;A:1:0.50;");

  // Undo without keeping: nothing to redo.
  results();
  face.Undo(false);
  EXPECT_EQ(face.GetBlendStackSize(), 2u);
  EXPECT_EQ(face.GetRedoStackSize(), 0u);
  EXPECT_TRUE(face.Tables().blendResults.empty());
  EXPECT_EQ(VariantCount(face), 0u);
  // The redo stack is empty here, so this must leave the two entries as they are.
  face.Redo();
  EXPECT_EQ(face.GetBlendStackSize(), 2u);

  // Undo keeping, then redo through the entry's own operation.
  face.Undo(true);
  // The marker was undone first and the neutral face second. Redo takes the latest undone entry,
  // so the neutral face comes back before the marker and the original order is rebuilt.
  face.Undo(true);
  EXPECT_EQ(face.GetRedoStackSize(), 2u);
  face.Redo();
  EXPECT_EQ(Stack(face), "brow;eyes;:0:0.00;");
  face.Redo();
  EXPECT_EQ(Stack(face), "brow;eyes;:0:0.00;:5:0.00;");
  face.Redo();
  face.Undo(false);
  face.Undo(false);
  // Only two entries were left, so this third undo runs on an empty stack and must do nothing.
  face.Undo(false);
  EXPECT_EQ(face.GetBlendStackSize(), 0u);

  // An overlay redone with value 0.3 is switched off.
  face.Tables().redoStack.push_back(Entry("fam", kBlendOverlay, 0.3f));
  face.Redo();
  EXPECT_EQ(Stack(face), "fam:3:0.00;");

  // Restoring a saved id replaces the stack; an unknown id does nothing.
  results();
  face.RestoreSnapshot(99);
  EXPECT_EQ(Stack(face), "fam:3:0.00;");
  EXPECT_FALSE(face.Tables().blendResults.empty());
  face.RestoreSnapshot(7);
  EXPECT_EQ(Stack(face), "brow;eyes;:0:0.00;:5:0.00;");
  EXPECT_TRUE(face.Tables().blendResults.empty());
  // Saving again replaces what the id held.
  face.PushHistoryMarker();
  // The restored stack had two entries and the marker makes three. A size of 3 shows the old
  // content was replaced; appending would give 5.
  face.SaveSnapshot(7);
  EXPECT_EQ(face.Tables().snapshots[7].size(), 3u);
  // Clearing the history empties the stack but keeps saved snapshots, which is why the random test
  // below clears those separately.
  face.ClearHistory();
  EXPECT_EQ(face.GetBlendStackSize(), 0u);
  EXPECT_EQ(face.Tables().snapshots.size(), 1u);
}

// Names match without regard to case but their order matters, and the first of two equal pairs
// wins. An entry for gender 1 also answers a query for gender 3 but not for 0. With no match the
// limits are -9999 and 9999.
TEST_F(FaceHistory, BlendLimitsOfTheTableOrTheDefaults) {
  cKVFaceSystem& face = MakeFaceSystem();
  face.AddBlendLimit(3, 1, "Brow", "Eyes", 0.1f, 0.2f);
  face.AddBlendLimit(3, 1, "brow", "eyes", 0.3f, 0.4f);
  struct Case {
    sint32 age, gender;
    const char *first, *second;
    float32 lower, upper;
  };
  const Case cases[] = {{3, 1, "BROW", "eyes", 0.1f, 0.2f},      {3, 3, "brow", "eyes", 0.1f, 0.2f},
                        {3, 0, "brow", "eyes", -9999.0f, 9999.0f}, {2, 1, "brow", "eyes", -9999.0f, 9999.0f},
                        {3, 1, "eyes", "brow", -9999.0f, 9999.0f}, {3, 1, "brow", "nose", -9999.0f, 9999.0f}};
  for (const Case& c : cases) {
    // No case expects 1, so an output the call failed to write would be noticed.
    float32 lower = 1, upper = 1;
    face.GetBlendLimits(c.age, c.gender, c.first, c.second, &lower, &upper);
    EXPECT_FLOAT_EQ(lower, c.lower) << c.age << c.gender << c.first << c.second;
    EXPECT_FLOAT_EQ(upper, c.upper);
  }
}

TEST_F(FaceHistory, OverlayOnAnEmptyStackIsAppendedWithoutTheCatalogue) {
  cKVFaceSystem& face = MakeFaceSystem();
  face.SetOverlay("family", true);
  EXPECT_EQ(Stack(face), "family:3:1.00;");
  // Without a catalogue that knows the family, a further overlay changes nothing.
  face.SetOverlay("other", true);
  EXPECT_EQ(Stack(face), "family:3:1.00;");
  // The stack holds the overlay at 1.00, yet the query says no: an entry on the stack alone does
  // not make a family count as on.
  EXPECT_FALSE(face.IsOverlayFamilyOn(3, 1, "family"));
}

TEST_F(FaceHistory, NamedShapesStoreRemoveAndReset) {
  cKVFaceSystem& face = MakeFaceSystem();
  cJQRefPtr<cKVFaceResource> resource(new cKVFaceResource());
  const cKVFaceResource::tPositions one = {{1, 2, 3}}, two = {{4, 5, 6}, {7, 8, 9}}, none;
  resource->SetPositions(cKVFaceResource::MakeCode(2, 1, 0), &one);
  resource->SetPositions(cKVFaceResource::MakeCode(2, 1, 1), &two);
  // An empty position list is still stored, as an entry with no points, which the lookup under age
  // 4 checks.
  resource->SetPositions(cKVFaceResource::MakeCode(4, 0, 0), &none);
  resource->SetPositions(cKVFaceResource::MakeCode(6, 0, 0), &one);  // no place for age 6
  face.StoreNamedShapes(resource.get(), "Arch");
  face.StoreNamedShapes(nullptr, "Arch");
  face.StoreNamedShapes(resource.get(), nullptr);
  auto& table = face.Tables().firstNamed;
  // Must stop the test on failure, because the indexing below has no bounds check.
  ASSERT_EQ(table.size(), kFaceAgeGenderPlaces);
  const tKVFaceShapeSet& set = table[KVFaceAgeGenderKey(2, 1)].at("arch");
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set.at(1).size(), 2u);
  EXPECT_TRUE(table[KVFaceAgeGenderKey(4, 0)].at("ARCH").at(0).empty());

  // Storing the same name and code again keeps only the second list.
  cJQRefPtr<cKVFaceResource> again(new cKVFaceResource());
  again->SetPositions(cKVFaceResource::MakeCode(2, 1, 1), &one);
  // Code (2, 1, 1) held two points and now holds one, so the list was replaced and not extended.
  // The different case of the name still reaches the same entry.
  face.StoreNamedShapes(again.get(), "ARCH");
  EXPECT_EQ(table[KVFaceAgeGenderKey(2, 1)].at("arch").at(1), (tKVFaceVector<sKVFacePoint>{{1, 2, 3}}));

  face.RemoveNamedShapes("nothing");
  EXPECT_EQ(table[KVFaceAgeGenderKey(2, 1)].size(), 1u);
  face.RemoveNamedShapes("aRcH");
  for (const auto& perKey : table) EXPECT_TRUE(perKey.empty());

  // The blend result list's key.
  face.GetBlendResultList(3, 1, 2).push_back(5);
  // The key is the shape index shifted up by eight bits plus the age and gender place. The index
  // keeps 16 bits: 0x12345 becomes 0x2345, giving 0x234500, while index 2 at place 7 gives 0x207.
  face.GetBlendResultList(0, 0, 0x12345).push_back(6);
  EXPECT_EQ(face.Tables().blendResults.count(0x207), 1u);
  EXPECT_EQ(face.Tables().blendResults.count(0x234500), 1u);

  face.StoreNamedShapes(resource.get(), "Arch");
  face.SetSkinTone({1, 2, 3, 4});
  face.SetHairTone({5, 6, 7, 8});
  face.PushHistoryMarker();
  face.ResetFace();
  EXPECT_EQ(face.GetSkinTone(), cKVGuid{});
  EXPECT_EQ(face.GetHairTone(), cKVGuid{});
  EXPECT_EQ(face.GetBlendStackSize(), 0u);
  EXPECT_TRUE(face.Tables().firstNamed.empty());
  EXPECT_TRUE(face.Tables().blendResults.empty());
}


// Seeded runs of pushes, undos (kept or dropped), redos, snapshots saved and
// restored and clears, against a model of the three containers: an undo
// past the first entry does nothing, a redo after a new edit applies the
// kept entry on top of it, and an archetype redone onto the same archetype
// joins it within 0 and 1.
TEST_F(FaceHistory, RandomHistoriesMatchAModelOfTheStacks) {
  cKVFaceSystem& face = MakeFaceSystem();
  struct Model {
    std::string name;
    sint32 kind;
    float32 value;
  };
  // Exact comparison of floats works because every change is a multiple of 0.25, which sums and
  // clamps without rounding.
  auto same = [&](const std::vector<Model>& model, const tKVFaceVector<sKVBlendEntry>& real) {
    if (model.size() != real.size()) return false;
    for (size_t i = 0; i < model.size(); ++i)
      if (model[i].name != real[i].name || model[i].kind != real[i].kind || model[i].value != real[i].value)
        return false;
    return true;
  };
  const char* names[] = {"A", "B"};
  for (uint32 seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    face.ClearHistory();
    // One face serves all seeds, so snapshots left by the previous seed must go or they would be
    // restored where the model has none.
    face.Tables().snapshots.clear();
    std::vector<Model> stack, redo;
    std::map<sint32, std::vector<Model>> snapshots;
    // The generator's sequence is fixed by the standard, so a failing seed replays the same steps.
    std::mt19937 random(seed);
    std::string steps;
    // The model's archetype step.
    auto archetype = [&](const std::string& name, float32 change) {
      if (!stack.empty() && stack.back().kind == kBlendArchetype && stack.back().name == name)
        stack.back().value = std::min(std::max(stack.back().value + change, 0.0f), 1.0f);
      else
        stack.push_back({name, kBlendArchetype, change});
    };
    for (int step = 0; step < 60; ++step) {
      switch (random() % 9) {
        case 0:
        case 1: {
          const std::string name = names[random() % 2];
          // Gives -0.5 to 1.5 in quarter steps. The cast comes before the subtraction because the
          // draw is unsigned and would wrap below zero.
          const float32 change = float32(sint32(random() % 9) - 2) / 4;
          face.ApplyArchetype(name.c_str(), change);
          archetype(name, change);
          steps += " a" + name + std::to_string(change);
          break;
        }
        case 2:
          face.PushHistoryMarker();
          stack.push_back({"", kBlendMarker, 0});
          steps += " |";
          break;
        case 3:
          face.PushNeutralFaceEntry("brow;");
          stack.push_back({"brow;", kBlendNeutralFace, 0});
          steps += " n";
          break;
        case 4:
        case 5: {
          const bool keep = random() % 3 != 0;
          face.Undo(keep);
          if (!stack.empty()) {
            // Redo entries survive later edits; in the model only a redo or a clear removes them.
            if (keep) redo.push_back(stack.back());
            stack.pop_back();
          }
          steps += keep ? " u" : " U";
          break;
        }
        case 6:
          face.Redo();
          if (!redo.empty()) {
            const Model e = redo.back();
            redo.pop_back();
            // A redone archetype may join instead of adding an entry: 0.5 undone, 0.75 applied to
            // the same name, then redo gives one entry at 1.
            if (e.kind == kBlendArchetype) archetype(e.name, e.value);
            else stack.push_back(e);
          }
          steps += " r";
          break;
        case 7: {
          const sint32 id = sint32(random() % 3);
          if (random() % 2) {
            face.SaveSnapshot(id);
            snapshots[id] = stack;
            steps += " s" + std::to_string(id);
          } else {
            face.RestoreSnapshot(id);
            // Looking up with count avoids creating an entry for an unknown id, which would upset
            // the snapshot count compared after the run.
            if (snapshots.count(id)) stack = snapshots[id];
            steps += " l" + std::to_string(id);
          }
          break;
        }
        default:
          if (random() % 4 == 0) {
            face.ClearHistory();
            stack.clear();
            redo.clear();
            steps += " c";
          }
          break;
      }
      // Checked after every step, so the run stops at the first difference and prints the steps
      // that led to it.
      ASSERT_TRUE(same(stack, face.Tables().blendStack)) << steps << " / " << Stack(face);
      ASSERT_TRUE(same(redo, face.Tables().redoStack)) << steps;
      ASSERT_EQ(face.GetBlendStackSize(), stack.size());
      ASSERT_EQ(face.GetRedoStackSize(), redo.size());
      const float32 weight = !stack.empty() && stack.back().kind == kBlendArchetype && stack.back().name == "A"
                                 ? stack.back().value
                                 : 0.0f;
      ASSERT_EQ(face.GetArchetypeWeight("a"), weight) << steps;
    }
    ASSERT_EQ(face.Tables().snapshots.size(), snapshots.size());
  }
}

}  // namespace
