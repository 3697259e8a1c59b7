// Merging one description into another over the parts fixture's catalogue:
// traits by the other's valid-parts bits, the skin only in a tone the
// catalogue offers, the eye, body, hair and outfit lists with their rules,
// the own key kept, and a merge with itself that changes nothing.
#include <gtest/gtest.h>

#include "character/tests/character_parts_support.h"

namespace merge_test {

using namespace kvchartest;

class Merge : public PartsFixture {
 protected:
  static uint32 Instance(cKVCharacterDescription& d) {
    cJQResourceKey key;
    d.GetKey(&key);
    return key.mnInstance;
  }
  // Every list of the description as "code:names;" in code order (codes in
  // hexadecimal).
  std::string Lists(cKVCharacterDescription& d) {
    std::string text;
    for (const auto& [code, keys] : d.GetPartLists()) {
      char head[16];
      std::snprintf(head, sizeof head, "%x:", code);
      text += head + Names(keys) + ";";
    }
    return text;
  }
  // The other description: brown-haired adult man of skin B with lists in
  // Casual1 and the skin category.
  cJQRefPtr<cKVCharacterDescription> Other(uint16 mask) {
    auto o = Adult();
    o->SetSkinGuid(kSkinB);
    o->SetValidParts(mask);
    o->SetActiveCategory(kCasual2);
    o->SetCreator(Guid(0xC4EA));
    o->SetKey({kTypeCharacterDescription, 0x7F0000AA, 0xAA, 0});
    return o;
  }
  // This description: valid parts 0x0400, with one list of every kind in
  // Casual1, Casual2 and the skin category.
  cJQRefPtr<cKVCharacterDescription> This() {
    auto t = Adult();
    t->SetValidParts(0x0400);
    t->SetKey({kTypeCharacterDescription, 0x7F0000BB, 0xBB, 0});
    for (uint16 c : {kCasual1, kCasual2, kSkinCategory}) {
      List(*t, 1, c, {"H1"});
      List(*t, 2, c, {"B1"});
      List(*t, 4, c, {"T1"});
      List(*t, 8, c, {"T2"});
      List(*t, 0x10, c, {"U1"});
      List(*t, 0x20, c, {"X1"});
    }
    return t;
  }
  // The lists of This() as Lists() shows them.
  std::string Start() { return Lists(*This()); }
};

TEST_F(Merge, WithMaskZeroOnlyTheActiveCategoryAndTheCreatorChange) {
  auto t = This();
  auto o = Other(0);
  o->SetAge(kElder), o->SetFitness(2), o->SetHairGuid(kBlack);
  List(*o, 2, kCasual1, {"B4"});
  const std::string before = Lists(*t);
  EXPECT_TRUE(t->MergeFrom(o.get()));
  EXPECT_EQ(Lists(*t), before);
  EXPECT_EQ(t->GetActiveCategory(), kCasual2);
  EXPECT_EQ(t->GetCreator(), Guid(0xC4EA));
  EXPECT_EQ(t->GetValidParts(), 0x0400);
  EXPECT_EQ(t->GetAge(), kAdult);
  EXPECT_EQ(t->GetSkinGuid(), kSkinA);
  EXPECT_EQ(t->GetHairGuid(), kBrown);
  EXPECT_EQ(Instance(*t), 0xBBu);
}

TEST_F(Merge, SimpleTraitsFollowTheirBits) {
  auto o = Other(0);
  o->SetSpecies(2), o->SetAge(kElder), o->SetSkeletonKey({1, 2, 3, 4}), o->SetStretch(1.5f), o->SetGender(1);
  o->SetFitness(3), o->SetHairGuid(kBlack), o->SetEyeGuid(Guid(0xE1));
  struct Case {
    uint16 bit;
    const char* changed;
  };
  const Case cases[] = {{kValidSpecies, "species"},       {kValidLifeStage, "age skeleton stretch"},
                        {kValidGender, "gender"},         {kValidFitness, "fitness"},
                        {kValidHairColor, "hair"},        {kValidEyeColor, "eyes"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changed);
    auto t = This();
    o->SetValidParts(c.bit);
    EXPECT_TRUE(t->MergeFrom(o.get()));
    std::string changed;
    auto note = [&changed](bool differs, const char* name) {
      if (!differs) return;
      if (!changed.empty()) changed += " ";
      changed += name;
    };
    note(t->GetSpecies() != 0, "species");
    note(t->GetAge() != kAdult, "age");
    note(!(t->GetSkeletonKey() == cJQResourceKey()), "skeleton");
    note(t->GetStretch() != 1.0f, "stretch");
    note(t->GetGender() != kMale, "gender");
    note(t->GetFitness() != 0, "fitness");
    note(!(t->GetHairGuid() == kBrown), "hair");
    note(!(t->GetEyeGuid() == cKVGuid()), "eyes");
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(t->GetValidParts(), 0x0400 | c.bit);
    EXPECT_EQ(Instance(*t), 0xBBu);
    EXPECT_EQ(t->GetPartGroup(), 0x7F0000BBu) << "SetKey sets the part group back";
  }
}

TEST_F(Merge, TheSkinIsTakenOnlyInAToneTheCatalogueOffers) {
  struct Case {
    const char* why;
    cKVGuid skin;
    uint8 ownAge;
    cKVGuid skinAfter;
    // The skin category's lists after the merge (the others keep theirs).
    const char* skinLists;
  };
  // The other's skin-category lists: 2 "B4", 0x20 none, 8 "T3".
  const Case cases[] = {
      {"an offered tone: the other's skin-category lists replace the own", kSkinB, kAdult, kSkinB,
       "800002:B4;800008:T3;"},
      // Tone B is offered to adults only; tone A to every age.
      {"a tone not offered at the own age: default skin, catalogue refill", kSkinB, kTeen, kDefaultSkin, ""},
      {"an unknown tone: default skin and the catalogue's default parts", kSkinUnknown, kAdult, kDefaultSkin,
       "800001:H1;800004:T3;800010:U1;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto t = This();
    t->SetAge(c.ownAge);
    auto o = Other(kValidSkinColor);
    o->SetSkinGuid(c.skin);
    o->ClearPartLists();
    List(*o, 2, kSkinCategory, {"B4"});
    List(*o, 8, kSkinCategory, {"T3"});
    List(*o, 1, kCasual1, {"H3"});
    EXPECT_TRUE(t->MergeFrom(o.get()));
    EXPECT_EQ(t->GetSkinGuid(), c.skinAfter);
    std::string skinLists, others;
    for (const auto& [code, keys] : t->GetPartLists()) {
      char head[16];
      std::snprintf(head, sizeof head, "%x:", code);
      ((code >> 16) == kSkinCategory ? skinLists : others) += head + Names(keys) + ";";
    }
    // Sorted by code: the map's order.
    std::string expected = c.skinLists;
    EXPECT_EQ(skinLists, expected);
    EXPECT_EQ(others, "10001:H1;10002:B1;10004:T1;10008:T2;10010:U1;10020:X1;"
                      "20001:H1;20002:B1;20004:T1;20008:T2;20010:U1;20020:X1;");
  }
}

TEST_F(Merge, EyeBodyAndOutfitListsByTheirRules) {
  struct Case {
    const char* why;
    uint16 bit;
    // The other's lists: (code, category, names).
    std::vector<std::tuple<uint16, uint16, std::vector<const char*>>> lists;
    const char* after;
  };
  const Case cases[] = {
      {"eyes: the other categories' eye lists are replaced, emptied when the other has none", kValidEyeColor,
       {{0x20, kCasual1, {"H2"}}},
       "10001:H1;10002:B1;10004:T1;10008:T2;10010:U1;10020:H2;"
       "20001:H1;20002:B1;20004:T1;20008:T2;20010:U1;"
       "800001:H1;800002:B1;800004:T1;800008:T2;800010:U1;800020:X1;"},
      {"body: no kind-2 list of the other keeps the own", kValidFaceAndBodySkin, {{2, kSkinCategory, {"B4"}}},
       "10001:H1;10002:B1;10004:T1;10008:T2;10010:U1;10020:X1;"
       "20001:H1;20002:B1;20004:T1;20008:T2;20010:U1;20020:X1;"
       "800001:H1;800002:B1;800004:T1;800008:T2;800010:U1;800020:X1;"},
      {"body: a kind-2 list of the other replaces the own of its category", kValidFaceAndBodySkin,
       {{2, kCasual2, {"B3", "B4"}}},
       "10001:H1;10002:B1;10004:T1;10008:T2;10010:U1;10020:X1;"
       "20001:H1;20002:B3 B4;20004:T1;20008:T2;20010:U1;20020:X1;"
       "800001:H1;800002:B1;800004:T1;800008:T2;800010:U1;800020:X1;"},
      {"outfits: a kind-8 list takes the kind-4 and kind-0x10 lists of its category with it", kValidOutfitParts,
       {{8, kCasual1, {"T3"}}},
       "10001:H1;10002:B1;10008:T3;10020:X1;"
       "20001:H1;20002:B1;20004:T1;20008:T2;20010:U1;20020:X1;"
       "800001:H1;800002:B1;800004:T1;800008:T2;800010:U1;800020:X1;"},
      {"outfits: a kind-4 list takes the kind-8 list with it; the skin category's stay", kValidOutfitParts,
       {{4, kCasual2, {"T3"}}, {4, kSkinCategory, {"T2"}}},
       "10001:H1;10002:B1;10004:T1;10008:T2;10010:U1;10020:X1;"
       "20001:H1;20002:B1;20004:T3;20010:U1;20020:X1;"
       "800001:H1;800002:B1;800004:T1;800008:T2;800010:U1;800020:X1;"},
      {"outfits: override lists of every category, the skin category's included", kValidOutfitParts,
       {{0x400, kSkinCategory, {"T3"}}, {0x1000, kCasual1, {"U2"}}},
       "10001:H1;10002:B1;10004:T1;10008:T2;10010:U1;10020:X1;11000:U2;"
       "20001:H1;20002:B1;20004:T1;20008:T2;20010:U1;20020:X1;"
       "800001:H1;800002:B1;800004:T1;800008:T2;800010:U1;800020:X1;800400:T3;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto t = This();
    auto o = Other(c.bit);
    for (const auto& [code, category, names] : c.lists) {
      for (const char* n : names) {
        if (code >= 0x100) o->AddOverrideKey(uint8(code >> 8), category, K(n));
        else o->AddPartKey(code, category, K(n));
      }
    }
    EXPECT_TRUE(t->MergeFrom(o.get()));
    EXPECT_EQ(Lists(*t), c.after);
  }
}

TEST_F(Merge, HairPartsAreFittedToTheOwnHairColour) {
  const cJQResourceKey unloadable = SkinKey(0xDEAD);
  struct Case {
    const char* why;
    std::vector<cJQResourceKey> others;
    const char* casual1;
  };
  // This description has black hair; the other's hair parts are brown.
  const Case cases[] = {
      {"a part of another tone gives way to its family's part in the own colour", {K("H1")}, "H2"},
      {"a part of a family without a part in the own colour is kept when first", {K("H3")}, "H3"},
      {"and left out after a fitted part", {K("H1"), K("H3")}, "H2"},
      {"a part of no hair tone is kept", {K("B1"), K("H3")}, "B1"},
      {"a part already in the own colour is kept", {K("H2"), K("H2")}, "H2 H2"},
      {"parts that do not load are left out; nothing fitted keeps the own list", {unloadable}, "H1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto t = This();
    t->SetHairGuid(kBlack);
    auto o = Other(kValidFaceParts);
    for (const cJQResourceKey& k : c.others) o->AddPartKey(1, kCasual1, k);
    o->AddPartKey(1, kSkinCategory, K("H3"));
    o->AddOverrideKey(1, kSkinCategory, K("H4"));
    EXPECT_TRUE(t->MergeFrom(o.get()));
    EXPECT_EQ(Names(t->GetPartList(1, kCasual1)), c.casual1);
    // Casual2: the other has no list, the own stays.
    EXPECT_EQ(Names(t->GetPartList(1, kCasual2)), "H1");
    // The skin category's kind-1 list is never touched; its override list is
    // the other's.
    EXPECT_EQ(Names(t->GetPartList(1, kSkinCategory)), "H1");
    EXPECT_EQ(Names(t->GetPartList(0x100, kSkinCategory)), "H4");
  }
}

TEST_F(Merge, AMergeWithItselfChangesNothing) {
  auto t = This();
  // A tone the catalogue does not offer: a merge through the steps would
  // replace the skin and refill the skin category.
  t->SetSkinGuid(kSkinUnknown);
  t->SetValidParts(kValidAll);
  t->AddOverrideKey(1, kCasual1, K("H2"));
  const std::string before = Lists(*t);
  EXPECT_TRUE(t->MergeFrom(t.get()));
  EXPECT_EQ(Lists(*t), before);
  EXPECT_EQ(t->GetSkinGuid(), kSkinUnknown);
  EXPECT_EQ(t->GetValidParts(), kValidAll);
  EXPECT_EQ(Instance(*t), 0xBBu);
  EXPECT_TRUE(t->MergeFrom(nullptr));
  EXPECT_EQ(Lists(*t), before);
}

}  // namespace merge_test
