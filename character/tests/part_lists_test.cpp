// The description's part lists as the model build reads them, over the
// parts fixture's catalogue: the lookup with its stand-ins, the default part
// with its one hair-colour retry, the check that a list's parts can be used,
// the refill of the skin category by fitness, and the two catalogue searches
// that pick one part.
#include <gtest/gtest.h>

#include "character/KVCharacterSearch.h"
#include "character/tests/character_parts_support.h"

namespace part_lists_test {

using namespace kvchartest;

// These tests build an adult description, give it part lists by kind and category, and compare
// what its lookups return with short part names such as "H1". The parts come from the base
// fixture's catalogue, or from SavePart when a test needs a part with chosen missing resources.
// Lookups fill a list supplied by the caller, while ResetDefaultParts rewrites the description's
// own lists, so those are read back afterwards.
class PartLists : public PartsFixture {
 protected:
  // A skin descriptor saved into the character package (not in the
  // catalogue) with the given keys and overrides.
  cJQResourceKey SavePart(uint32 instance, const cJQResourceKey& resource, const cJQResourceKey& shape,
                          std::initializer_list<cJQResourceKey> overrides) {
    // The descriptor is saved whether or not its keys lead to existing resources, which lets a
    // test make parts that load but are incomplete.
    auto d = Make<cKVSkinDescriptor>(kTypeSkin);
    d->SetResourceKey(resource);
    d->SetShapeKey(shape);
    for (const cJQResourceKey& k : overrides) {
      cKVDescriptorOverride o;
      o.SetResourceKey(k);
      d->AddOverride(o);
    }
    // The return value is the key of the part itself, not of its resource; part lists hold keys of
    // this sort.
    const cJQResourceKey key{kTypeSkin, 0x7F000002, instance, 0};
    EXPECT_TRUE(Save(d.get(), key));
    return key;
  }
};

TEST_F(PartLists, GetPartKeysFindsTheListsAndItsStandIns) {
  // A well-formed skin key without a part behind it, used to make a list fail its check.
  const cJQResourceKey missing = SkinKey(0xDEAD);
  struct Case {
    const char* why;
    uint32 kind;
    bool honour, allowDefault;
    // Lists of the description: (code, category, keys).
    std::vector<std::tuple<uint16, uint16, std::vector<cJQResourceKey>>> lists;
    bool result, used;
    const char* keys;
  };
  // The expected keys also show how the out list is treated. A list of the description replaces
  // the "S" entry, a catalogue part is appended after it ("S H1"), and a failed lookup leaves "S"
  // alone. When both kind-2 lists fail, the result is "S B1", so the rejected lists leave no keys
  // behind.
  const Case cases[] = {
      {"the override list comes before the part list", 1, true, false,
       {{0x100, kCasual1, {K("H3")}}, {1, kCasual1, {K("H1")}}}, true, false, "H3"},
      {"overrides not honoured: the part list", 1, false, false,
       {{0x100, kCasual1, {K("H3")}}, {1, kCasual1, {K("H1")}}}, true, false, "H1"},
      {"no list without stand-ins", 1, true, false, {}, false, false, "S"},
      {"the skin category's list stands in", 4, true, true, {{4, kSkinCategory, {K("T3")}}}, true, true, "T3"},
      {"a kind-8 list bars a kind-4 stand-in", 4, true, true,
       {{8, kCasual1, {K("T1")}}, {4, kSkinCategory, {K("T3")}}}, false, false, "S"},
      {"a kind-8 list bars a kind-0x10 stand-in", 0x10, true, true,
       {{8, kCasual1, {K("T1")}}, {0x10, kSkinCategory, {K("U1")}}}, false, false, "S"},
      {"a kind-0x10 list bars a kind-8 stand-in", 8, true, true,
       {{0x10, kCasual1, {K("U1")}}, {8, kSkinCategory, {K("T3")}}}, false, false, "S"},
      {"kind 0x20 asks no catalogue", 0x20, true, true, {}, false, false, "S"},
      {"kind 1 asks the catalogue and appends its first part", 1, true, true, {}, true, true, "S H1"},
      {"a kind-2 list with a missing part gives way to the skin category's", 2, true, true,
       {{2, kCasual1, {K("B1"), missing}}, {2, kSkinCategory, {K("B4")}}}, true, true, "B4"},
      {"and to the catalogue when that one fails too", 2, true, true,
       {{2, kCasual1, {missing}}, {2, kSkinCategory, {missing}}}, true, true, "S B1"},
      {"a kind-2 list whose parts all exist", 2, true, true, {{2, kCasual1, {K("B2"), K("B3")}}}, true, false,
       "B2 B3"},
      {"a kind-2 list with a missing part, no stand-ins", 2, true, false, {{2, kCasual1, {missing}}}, false, false,
       "S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // A new description for each case, so that lists added for one do not stand in for another.
    auto d = Adult();
    d->SetHonourOverrides(c.honour);
    for (const auto& [code, category, keys] : c.lists) {
      for (const cJQResourceKey& k : keys) {
        // A code of 0x100 or more means an override list for the kind in its high byte: 0x100 >> 8
        // is kind 1. Part kinds end at 0x20 here, so the two ranges do not meet.
        if (code >= 0x100) d->AddOverrideKey(uint8(code >> 8), category, k);
        else d->AddPartKey(code, category, k);
      }
    }
    // The out list starts with one entry, "S"; the lookups replace it or
    // append to it.
    tKVPartKeyList out{kPresent};
    mNames[kPresent.mnInstance] = "S";
    // Starts false, so a true value must come from the lookup.
    bool used = false;
    EXPECT_EQ(d->GetPartKeys(kCasual1, c.kind, out, c.allowDefault, &used), c.result);
    EXPECT_EQ(used, c.used);
    // The out list as names; the start entry is a texture key, shown as "S".
    std::string names;
    for (const cJQResourceKey& k : out) {
      if (!names.empty()) names += " ";
      names += k == kPresent ? "S" : Names(tKVPartKeyList{k});
    }
    EXPECT_EQ(names, c.keys);
  }
}

TEST_F(PartLists, ANullUsedDefaultFlagIsAllowed) {
  auto d = Adult();
  tKVPartKeyList out;
  EXPECT_TRUE(d->GetPartKeys(kCasual1, 1, out, true, nullptr));
  EXPECT_EQ(Names(out), "H1");
}

TEST_F(PartLists, GetDefaultPartKeysTakesTheFlaggedPartAndRetriesOnceWithTheFallbackHair) {
  struct Case {
    const char* why;
    uint8 age;
    cKVGuid hair;
    uint32 kind;
    uint16 category;
    bool result;
    const char* keys;
    // The retry changes the description's own hair colour and does not restore it, even when it
    // finds nothing, so the colour afterwards shows whether a retry took place.
    cKVGuid hairAfter;
  };
  // A retry needs matches of which none is flagged. Brown hair with kind 1 goes to the everyday
  // fallback and finds H4, whereas kind 8 has no matches and leaves the hair brown. The age picks
  // the fallback colour, and a description that already has it is not queried again.
  const Case cases[] = {
      {"a flagged part among the matches", kAdult, kBlack, 1, kCasual1, true, "H2", kBlack},
      {"no flag: the everyday fallback hair finds one", kAdult, kBrown, 1, kCasual1, true, "H4",
       kEverydayFallbackHair},
      {"no flag, already the fallback hair", kAdult, kEverydayFallbackHair, 1, kCasual1, true, "H4",
       kEverydayFallbackHair},
      {"no matches at all", kAdult, kBrown, 8, kCasual1, false, "", kBrown},
      {"an elder already on the elder fallback: one query, false", kElder, kElderFallbackHair, 1, kCasual1, false,
       "", kElderFallbackHair},
      {"an elder takes the elder fallback, and keeps it when that fails too", kElder, kBrown, 1, kCasual1, false,
       "", kElderFallbackHair},
      {"matches without flag: one retry, then false", kAdult, kBrown, 0x10, kSkinCategory, false, "",
       kEverydayFallbackHair},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto d = Adult();
    d->SetAge(c.age);
    d->SetHairGuid(c.hair);
    tKVPartKeyList out;
    EXPECT_EQ(d->GetDefaultPartKeys(c.category, c.kind, out), c.result);
    EXPECT_EQ(Names(out), c.keys);
    EXPECT_EQ(d->GetHairGuid(), c.hairAfter);
  }
}

TEST_F(PartLists, ValidatePartListNeedsEveryResourceOfEveryPart) {
  // An all-zero shape key means that the part names no shape, so there is nothing to look up for
  // it.
  const cJQResourceKey zero{};
  const cJQResourceKey ok = SavePart(1, kPresent, zero, {});
  const cJQResourceKey withShape = SavePart(2, kPresent, kPresentShape, {kPresent, kPresentShape});
  const cJQResourceKey noResource = SavePart(3, kAbsent, zero, {});
  const cJQResourceKey noShape = SavePart(4, kPresent, kAbsent, {});
  // The first override exists and the second does not, so the check must go on past the first.
  const cJQResourceKey noOverride = SavePart(5, kPresent, kPresentShape, {kPresent, kAbsent});
  // A shape key of only a non-zero instance-high word still names a shape.
  const cJQResourceKey highOnly = SavePart(6, kPresent, {0, 0, 0, 7}, {});
  // Same type and group as the saved parts, but instance 0x99 was not saved; those use 1 to 6.
  const cJQResourceKey unloadable{kTypeSkin, 0x7F000002, 0x99, 0};
  struct Case {
    const char* why;
    tKVPartKeyList keys;
    bool valid;
  };
  // In the lists of two parts the faulty one comes second, so a check that stopped at the first
  // good part would wrongly accept them.
  const Case cases[] = {
      {"an empty list", {}, true},
      {"a zero shape key: only the resource is checked", {ok}, true},
      {"shape and overrides present", {ok, withShape}, true},
      {"a key that does not load", {ok, unloadable}, false},
      {"a missing resource", {noResource}, false},
      {"a missing shape", {noShape}, false},
      {"a missing override", {withShape, noOverride}, false},
      {"a shape key with only its high word", {highOnly}, false},
      {"a catalogue part", {K("B1")}, true},
  };
  // One description serves every case, because the answer depends on the keys passed in and not on
  // its own lists.
  auto d = Adult();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(d->ValidatePartList(c.keys), c.valid);
  }
}

TEST_F(PartLists, ResetDefaultPartsPrefersTheFitnessThenFitnessZeroThenTheFirst) {
  struct Case {
    uint32 fitness;
    const char *body, *hair, *top, *bottom;
  };
  // For the body, fitness 0 gives B2 as an exact match, while fitness 3 and 4 fall back to fitness
  // 0 and give B3. The exact match and the fallback therefore settle on different parts of the
  // same fitness, and the order of the catalogue matters.
  const Case cases[] = {
      {0, "B2", "H1", "T3", "U1"},
      {1, "B1", "H3", "T3", "U1"},
      {2, "B4", "H3", "T3", "U1"},
      // No exact match: the last part of fitness 0 (B3, H3), else the first.
      {3, "B3", "H3", "T3", "U1"},
      {4, "B3", "H3", "T3", "U2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fitness);
    auto d = Adult();
    d->SetFitness(c.fitness);
    // Two old entries, so that the single name expected below proves the list was replaced and not
    // added to.
    List(*d, 2, kSkinCategory, {"B1", "B1"});
    List(*d, 8, kSkinCategory, {"T1"});
    // The same kind in another category, to show that the reset touches the skin category only.
    List(*d, 2, kCasual1, {"B1"});
    d->ResetDefaultParts();
    EXPECT_EQ(Names(d->GetPartList(2, kSkinCategory)), c.body);
    EXPECT_EQ(Names(d->GetPartList(1, kSkinCategory)), c.hair);
    EXPECT_EQ(Names(d->GetPartList(4, kSkinCategory)), c.top);
    EXPECT_EQ(Names(d->GetPartList(0x10, kSkinCategory)), c.bottom);
    // No kind-8 part: the list is dropped and not made again.
    EXPECT_EQ(d->GetPartList(8, kSkinCategory), nullptr);
    // Other categories and kinds stay.
    EXPECT_EQ(Names(d->GetPartList(2, kCasual1)), "B1");
    // This kind had no list before the reset and does not gain one, not even an empty one.
    EXPECT_EQ(d->GetPartList(0x20, kSkinCategory), nullptr);
  }
}

TEST_F(PartLists, CataloguePartsByFamilyAndTheFirstUsableOne) {
  struct Case {
    const char* why;
    // The searches run while the table is built, and the loop only compares their results. A null
    // result has become "none" by then.
    std::string found;
    const char* part;
  };
  // A null hair pointer accepts any colour: family A gives H1 that way and H2 with black.
  // FindCataloguePart skips parts with flag 0x1, and only when the category has no other part does
  // it turn to the skin category, where the flag no longer matters: kind 4 ends at T3.
  const Case cases[] = {
      {"by family, any hair colour", NameOf(FindCataloguePartByFamily(kAdult, kMale, kSkinA, nullptr, kFamilyA, 1,
                                                                      kCasual1)),
       "H1"},
      {"by family, black hair", NameOf(FindCataloguePartByFamily(kAdult, kMale, kSkinA, &kBlack, kFamilyA, 1,
                                                                 kCasual1)),
       "H2"},
      {"no part of the family in that colour",
       NameOf(FindCataloguePartByFamily(kAdult, kMale, kSkinA, &kBlack, kFamilyB, 1, kCasual1)), "none"},
      {"family compared in all four words",
       NameOf(FindCataloguePartByFamily(kAdult, kMale, kSkinA, nullptr, Guid(0xFA, 1), 1, kCasual1)), "none"},
      {"the first part without flag 0x1", NameOf(FindCataloguePart(kAdult, kMale, kSkinA, nullptr, 0x10, kCasual1)),
       "U4"},
      {"flag 0x4 alone does not exclude", NameOf(FindCataloguePart(kAdult, kMale, kSkinA, &kBlack, 1, kCasual1)),
       "H2"},
      {"every part flagged: the skin category's first, flagged or not",
       NameOf(FindCataloguePart(kAdult, kMale, kSkinA, nullptr, 4, kCasual1)), "T3"},
      {"no parts in either category", NameOf(FindCataloguePart(kChild, kMale, kSkinA, nullptr, 4, kCasual1)),
       "none"},
  };
  // The found name is a std::string, so the comparison with the literal is by text and not by
  // address.
  for (const Case& c : cases) EXPECT_EQ(c.found, c.part) << c.why;
}

// Runs the same fixture with the catalogue switched off through the hook, to show what the lookups
// do when there is nothing to fall back on.
class PartListsWithoutCatalogue : public PartLists {
 protected:
  bool WithCatalogue() override { return false; }
};

TEST_F(PartListsWithoutCatalogue, AnEmptyCatalogueGivesNothing) {
  auto d = Adult();
  // Shared by both lookups, so the emptiness check further down covers the two of them.
  tKVPartKeyList out;
  bool used = false;
  EXPECT_FALSE(d->GetPartKeys(kCasual1, 1, out, true, &used));
  EXPECT_FALSE(used);
  EXPECT_FALSE(d->GetDefaultPartKeys(kCasual1, 1, out));
  EXPECT_EQ(d->GetHairGuid(), kBrown) << "no parts: no retry";
  EXPECT_TRUE(out.empty());
  // A list that the reset has to drop although it has no replacement for it. The description ends
  // with no lists at all, not with an empty one.
  d->AddPartKey(2, kSkinCategory, kPresent);
  d->ResetDefaultParts();
  EXPECT_TRUE(d->GetPartLists().empty());
  // The second look in the skin category finds nothing either, and the result is null.
  EXPECT_EQ(FindCataloguePart(kAdult, kMale, kSkinA, nullptr, 1, kCasual1), nullptr);
  EXPECT_EQ(FindCataloguePartByFamily(kAdult, kMale, kSkinA, nullptr, kFamilyA, 1, kCasual1), nullptr);
}

}  // namespace part_lists_test
