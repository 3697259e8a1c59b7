// Merging one description into another over the parts fixture's catalogue:
// traits by the other's valid-parts bits, the skin only in a tone the
// catalogue offers, the eye, body, hair and outfit lists with their rules,
// the own key kept, and a merge with itself that changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "character/tests/character_parts_support.h"

namespace merge_test {

using namespace kvchartest;

// The helpers build the two sides of a merge with differing keys, skins, active categories and
// creators, so a value on the result shows which side it came from. List contents are compared as
// one text, which catches a change in a category that a case did not aim at.
class Merge : public PartsFixture {
 protected:
  // GetKey fills a key passed by pointer. The instance is 0xBB on This() and 0xAA on Other(), so
  // 0xBB after a merge proves that the target kept its own identity.
  static uint32 Instance(cKVCharacterDescription& d) {
    cJQResourceKey key;
    d.GetKey(&key);
    return key.mnInstance;
  }
  // Every list of the description as "code:names;" in code order (codes in
  // hexadecimal).
  std::string Lists(cKVCharacterDescription& d) {
    // A list code is the category shifted left by 16 with the kind in the low half: skin category
    // 0x80 and kind 2 print as 800002. An override list has its kind shifted left by 8, so
    // override kind 0x10 in category 1 prints as 11000.
    std::string text;
    for (const auto& [code, keys] : d.GetPartLists()) {
      char head[16];
      // The code is printed even when its list holds no key, so an emptied entry that stays in the
      // map gives a different text from one that was removed. Eight hexadecimal digits, the colon
      // and the terminator fit into 16 bytes.
      std::snprintf(head, sizeof head, "%x:", code);
      text += head + Names(keys) + ";";
    }
    return text;
  }
  // The other description: brown-haired adult man of skin B with lists in
  // Casual1 and the skin category.
  cJQRefPtr<cKVCharacterDescription> Other(uint16 mask) {
    // No list is added here; each test adds those its case needs. The mask passed in decides which
    // of the values set below, and which of those lists, a merge may carry over.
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
    // The single-bit tests expect 0x0400 next to the merged bit afterwards, which shows that a
    // merge adds the other's bits to the own mask instead of overwriting it.
    t->SetValidParts(0x0400);
    t->SetKey({kTypeCharacterDescription, 0x7F0000BB, 0xBB, 0});
    // The same names go into three categories, so a rule applied to the wrong category shows up in
    // the text at once.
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

// The active category and the creator have no bit of their own and are taken even under mask 0.
// The age, fitness, hair and kind-2 list set on the other would show up if a step ran without its
// bit.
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

// One other description with every trait changed serves all cases; only its mask is swapped, and
// each case merges into a fresh This(). A trait that leaks through a foreign bit therefore adds an
// extra word to the result.
TEST_F(Merge, SimpleTraitsFollowTheirBits) {
  auto o = Other(0);
  // Each value differs from what This() starts with, for example stretch 1.5 against 1.0 and
  // species 2 against 0; an equal value would make a copied trait invisible.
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
    // Words are joined by single spaces in the order of the calls below, so a case must name its
    // traits in that order. The life stage bit moves three traits together and yields "age
    // skeleton stretch".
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
    // The masks are combined by OR, so the own 0x0400 stays beside the bit just merged.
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
    // Only the skin bit is merged here, so the own age stays and decides whether the tone counts
    // as offered. That is why the same tone B is accepted for the adult and refused for the teen.
    t->SetAge(c.ownAge);
    auto o = Other(kValidSkinColor);
    o->SetSkinGuid(c.skin);
    o->ClearPartLists();
    List(*o, 2, kSkinCategory, {"B4"});
    List(*o, 8, kSkinCategory, {"T3"});
    // This list lies outside the skin category and must not arrive: the skin bit reaches that one
    // category, so Casual1 still shows 10001:H1 afterwards.
    List(*o, 1, kCasual1, {"H3"});
    EXPECT_TRUE(t->MergeFrom(o.get()));
    EXPECT_EQ(t->GetSkinGuid(), c.skinAfter);
    std::string skinLists, others;
    // The lists are split by category so that the skin category can differ per case while the two
    // casual ones are held to one fixed text.
    for (const auto& [code, keys] : t->GetPartLists()) {
      char head[16];
      std::snprintf(head, sizeof head, "%x:", code);
      ((code >> 16) == kSkinCategory ? skinLists : others) += head + Names(keys) + ";";
    }
    // Sorted by code: the map's order.
    std::string expected = c.skinLists;
    // With an offered tone the own lists do not survive where the other has none: kinds 1, 4, 0x10
    // and 0x20 disappear and only the other's B4 and T3 remain.
    EXPECT_EQ(skinLists, expected);
    EXPECT_EQ(others, "10001:H1;10002:B1;10004:T1;10008:T2;10010:U1;10020:X1;"
                      "20001:H1;20002:B1;20004:T1;20008:T2;20010:U1;20020:X1;");
  }
}

TEST_F(Merge, EyeBodyAndOutfitListsByTheirRules) {
  struct Case {
    const char* why;
    // Each case merges under this single bit, so the lists of the other rules must come out as
    // they went in.
    uint16 bit;
    // The other's lists: (code, category, names).
    std::vector<std::tuple<uint16, uint16, std::vector<const char*>>> lists;
    const char* after;
  };
  // A kind-8 list and the pair of kinds 4 and 0x10 exclude each other within a category. Taking T3
  // as kind 8 in Casual1 drops 10004 and 10010, while taking kind 4 in Casual2 drops 20008 and
  // leaves 20010 alone.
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
        // Codes from 0x100 up stand for override lists, whose kind is passed unshifted: 0x400
        // becomes override kind 4 and appears in the text as 800400.
        if (code >= 0x100) o->AddOverrideKey(uint8(code >> 8), category, K(n));
        else o->AddPartKey(code, category, K(n));
      }
    }
    EXPECT_TRUE(t->MergeFrom(o.get()));
    EXPECT_EQ(Lists(*t), c.after);
  }
}

// The order of the other's parts matters: H3 alone is kept, but after H1 was fitted to H2 it is
// dropped. Duplicates are not merged, so H2 given twice stays twice.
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
    // The mask holds only the face parts bit, so this black hair is not overwritten by the other's
    // brown and is the colour that the parts are fitted to.
    t->SetHairGuid(kBlack);
    auto o = Other(kValidFaceParts);
    for (const cJQResourceKey& k : c.others) o->AddPartKey(1, kCasual1, k);
    // Both skin category lists are given so that their rules can be told apart: the kind-1 list
    // must be ignored, while the override list must be taken over.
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
  // With every bit selected nothing is skipped for want of a bit, so an unchanged result can only
  // come from treating the same object as a special case.
  t->SetValidParts(kValidAll);
  t->AddOverrideKey(1, kCasual1, K("H2"));
  const std::string before = Lists(*t);
  EXPECT_TRUE(t->MergeFrom(t.get()));
  EXPECT_EQ(Lists(*t), before);
  EXPECT_EQ(t->GetSkinGuid(), kSkinUnknown);
  EXPECT_EQ(t->GetValidParts(), kValidAll);
  EXPECT_EQ(Instance(*t), 0xBBu);
  // A null source counts as success too and leaves the lists alone.
  EXPECT_TRUE(t->MergeFrom(nullptr));
  EXPECT_EQ(Lists(*t), before);
}

// Random pairs of descriptions over the catalogue, merged under random
// masks: every trait comes from the side its bit names, lists that no
// selected bit reaches keep the own contents, lists a bit reaches follow
// their rule, and merging the same description a second time changes
// nothing more.
TEST_F(Merge, RandomMergesTakeEachTraitFromTheSideItsBitNames) {
  // There are 17 names, and the draws below use below(17); adding or removing a name means
  // changing that number as well.
  const char* parts[] = {"H1", "H2", "H3", "H4", "E1", "B1", "B2", "B3", "B4", "T1", "T2", "T3", "U1", "U2", "U3", "U4", "X1"};
  const uint16 categories[] = {kCasual1, kCasual2, kSkinCategory};
  const uint16 kinds[] = {1, 2, 4, 8, 0x10, 0x20};
  const cKVGuid skins[] = {kSkinA, kSkinB, kSkinUnknown}, hairs[] = {kBrown, kBlack};
  const uint8 ages[] = {kAdult, kElder, kTeen};
  uint32 state = 4242;
  // A linear congruential step in wrapping 32-bit arithmetic. The low bits of such a generator
  // repeat after short periods, so eight are dropped before the remainder is taken. The result
  // lies in 0 to n - 1, and n must not be zero.
  auto below = [&state](uint32 n) { return ((state = state * 1103515245u + 12345u) >> 8) % n; };
  // A random description, made the same way again from the same state.
  auto make = [&](uint32 seed, uint32 instance) {
    // The outer state is put aside and restored at the end, so building a description does not
    // disturb the sequence that supplies the seeds. Two calls with one seed then give equal
    // descriptions, which the test uses to get an unmerged twin of the target.
    const uint32 saved = state;
    state = seed;
    auto d = Adult();
    d->SetKey({kTypeCharacterDescription, 0x7F000000 + instance, instance, 0});
    // The comma operator runs these calls from left to right, so the draws happen in a fixed order
    // and a seed gives the same description again.
    d->SetAge(ages[below(3)]), d->SetGender(uint8(1 + below(2))), d->SetSpecies(uint8(below(2)));
    d->SetFitness(below(3)), d->SetStretch(below(2) ? 1.0f : 0.94f);
    d->SetSkeletonKey({1, 2, below(4), 0});
    d->SetSkinGuid(skins[below(3)]), d->SetHairGuid(hairs[below(2)]), d->SetEyeGuid(Guid(0xE0 + below(3)));
    d->SetActiveCategory(categories[below(3)]), d->SetCreator(Guid(0xC0 + below(3)));
    // Any combination of the ten lowest bits can occur, including none.
    d->SetValidParts(uint16(below(0x400)));
    for (uint16 c : categories)
      for (uint16 k : kinds) {
        if (below(3) == 0) continue;
        const uint32 n = below(3);  // an empty list now and then
        // Kinds 2 and 0x20 get no override list here. For the other kinds about one list in four
        // becomes an override list, and it then stands in place of the plain one.
        const bool override = k != 2 && k != 0x20 && below(4) == 0;
        if (override) d->ClearOverrideList(uint8(k), c);
        else d->ClearPartList(k, c);
        for (uint32 i = 0; i < n; ++i) {
          if (override) d->AddOverrideKey(uint8(k), c, K(parts[below(17)]));
          else d->AddPartKey(k, c, K(parts[below(17)]));
        }
      }
    state = saved;
    return d;
  };
  auto traits = [](cKVCharacterDescription& d) {
    char text[200];
    // Two decimals are enough to tell the stretches 1.00 and 0.94 apart, and the skeleton keys
    // made here differ only in their instance.
    std::snprintf(text, sizeof text, "age %x gender %u species %u fitness %u stretch %.2f skel %x skin %x hair %x eye %x",
                  d.GetAge(), d.GetGender(), d.GetSpecies(), d.GetFitness(), double(d.GetStretch()),
                  d.GetSkeletonKey().mnInstance, d.GetSkinGuid().d0, d.GetHairGuid().d0, d.GetEyeGuid().d0);
    return std::string(text);
  };
  auto list = [this](cKVCharacterDescription& d, uint32 code) {
    // A missing entry reads "none", which differs from the names of an entry that exists. The
    // checks below use this to demand that a list is really gone.
    auto found = d.GetPartLists().find(code);
    return found == d.GetPartLists().end() ? std::string("none") : Names(found->second);
  };
  // The lists each bit reaches, by list code.
  auto reachedBy = [](uint16 mask, uint32 code) {
    // This restates the reach of the bits independently of the merge. The skin bit touches only
    // the skin category, the other bits touch plain lists only outside it, and override lists of
    // face parts and outfits are reached in every category.
    const uint32 c = code >> 16, k = code & 0xFFFF;
    const bool skin = c == kSkinCategory;
    if ((mask & kValidSkinColor) && skin && (k == 1 || k == 2 || k == 4 || k == 8 || k == 0x10 || k == 0x20)) return true;
    if ((mask & kValidEyeColor) && !skin && k == 0x20) return true;
    if ((mask & kValidFaceAndBodySkin) && !skin && k == 2) return true;
    if ((mask & kValidFaceParts) && (k == 0x100 || (!skin && k == 1))) return true;
    if ((mask & kValidOutfitParts) && (k == 0x400 || k == 0x1000 || k == 0x800 || (!skin && (k == 4 || k == 8 || k == 0x10))))
      return true;
    return false;
  };

  for (uint32 run = 0; run < 400; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const uint32 tSeed = below(0x7FFFFFFF), oSeed = below(0x7FFFFFFF);
    auto t = make(tSeed, 0xBB), o = make(oSeed, 0xAA);
    // Both masks are read before the merge, because the merge changes the target's own.
    const uint16 mask = o->GetValidParts(), own = t->GetValidParts();
    // The same seed rebuilds the target as it was before the merge, so expected values can be read
    // from it after the real one has changed.
    auto before = make(tSeed, 0xBB);
    EXPECT_TRUE(t->MergeFrom(o.get()));

    EXPECT_EQ(Instance(*t), 0xBBu);
    EXPECT_EQ(t->GetPartGroup(), 0x7F0000BBu);
    EXPECT_EQ(t->GetValidParts(), own | mask);
    EXPECT_EQ(t->GetActiveCategory(), o->GetActiveCategory());
    EXPECT_EQ(t->GetCreator(), o->GetCreator());
    // Picks the side that a trait must come from: the other when its mask has the bit, else the
    // unmerged twin.
    auto from = [&](uint16 bit) -> cKVCharacterDescription& { return (mask & bit) ? *o : *before; };
    EXPECT_EQ(t->GetSpecies(), from(kValidSpecies).GetSpecies());
    EXPECT_EQ(t->GetAge(), from(kValidLifeStage).GetAge());
    EXPECT_EQ(t->GetSkeletonKey(), from(kValidLifeStage).GetSkeletonKey());
    EXPECT_EQ(t->GetStretch(), from(kValidLifeStage).GetStretch());
    EXPECT_EQ(t->GetGender(), from(kValidGender).GetGender());
    EXPECT_EQ(t->GetFitness(), from(kValidFitness).GetFitness());
    EXPECT_EQ(t->GetHairGuid(), from(kValidHairColor).GetHairGuid());
    EXPECT_EQ(t->GetEyeGuid(), from(kValidEyeColor).GetEyeGuid());
    if (mask & kValidSkinColor) {
      tKVSkinToneList tones;
      // The tones are looked up with the age, gender and species after the merge. If the life
      // stage bit is set too, the tone must be offered at the age taken from the other.
      mCatalog->FindSkinTones(tones, t->GetAge(), t->GetGender(), t->GetSpecies(), 0, nullptr);
      bool offered = false;
      for (auto* tone : tones) offered = offered || tone->GetFamily() == o->GetSkinGuid();
      EXPECT_EQ(t->GetSkinGuid(), offered ? o->GetSkinGuid() : kDefaultSkin);
      for (uint16 k : kinds) {
        const uint32 code = uint32(kSkinCategory) << 16 | k;
        if (offered) {
          // An offered tone copies the other's lists one for one; a kind that the other lacks, or
          // holds as an empty list, must have no entry left.
          EXPECT_EQ(list(*t, code), o->GetPartLists().count(code) && !o->GetPartLists().at(code).empty()
                                        ? list(*o, code) : std::string("none")) << std::hex << code;
        } else if (const tKVPartKeyList* refilled = t->GetPartList(k, kSkinCategory)) {
          // Without an offered tone a list that exists must hold a part that the catalogue finds
          // for the merged traits and the default skin. A kind without a list is accepted.
          tKVSkinList found;
          mCatalog->FindSkins(found, t->GetAge(), t->GetGender(), &t->GetSkinGuid(), &t->GetHairGuid(),
                              t->GetSpecies(), uint8(k), kSkinCategory, nullptr);
          // The assertion ends the test on a wrong size, so front() below is not called on an
          // empty list.
          ASSERT_EQ(refilled->size(), 1u) << std::hex << code;
          bool listed = false;
          for (auto* p : found) listed = listed || KVPartKeyOf(p) == refilled->front();
          EXPECT_TRUE(listed) << std::hex << code;
        }
      }
    } else {
      EXPECT_EQ(t->GetSkinGuid(), before->GetSkinGuid());
    }

    // Every list code of either side: untouched when no bit reaches it,
    // else by its rule.
    std::set<uint32> codes;
    // The merged lists are included as well, so a code that neither side had before is also
    // examined.
    for (auto* d : {t.get(), o.get(), before.get()})
      for (const auto& [code, keys] : d->GetPartLists()) codes.insert(code);
    for (uint32 code : codes) {
      SCOPED_TRACE(code);
      const uint32 c = code >> 16, k = code & 0xFFFF;
      const std::string theirs = list(*o, code), mine = list(*before, code), now = list(*t, code);
      // An empty list of the other counts as no list, both here and in has() below.
      const bool theyHave = o->GetPartLists().count(code) && !o->GetPartLists().at(code).empty();
      if (!reachedBy(mask, code)) {
        EXPECT_EQ(now, mine) << std::hex << code;
        continue;
      }
      // A plain list of the skin category is reached through the skin bit alone, so the loop over
      // the kinds has covered it already.
      if (c == kSkinCategory && k < 0x100) continue;  // the skin, checked above
      // Override and eye lists are mirrored, so a missing one removes the own, while a missing
      // kind-2 or kind-1 list keeps it. A kind-1 list that the other does have is not compared
      // here, because the fitting to the hair colour may change its names.
      if (k >= 0x100 || k == 0x20) EXPECT_EQ(now, theyHave ? theirs : std::string("none")) << std::hex << code;
      else if (k == 2) EXPECT_EQ(now, theyHave ? theirs : mine) << std::hex << code;
      else if (k == 1 && !theyHave) EXPECT_EQ(now, mine) << std::hex << code;
      else if (k == 4 || k == 8 || k == 0x10) {
        const auto has = [&](uint32 kind) {
          const uint32 other = c << 16 | kind;
          return o->GetPartLists().count(other) && !o->GetPartLists().at(other).empty();
        };
        // The other's kind 8 wins over its kinds 4 and 0x10. With 4 and 8 both present, 8 is taken
        // and 4 ends as "none"; with only 4 present, 4 is taken, 8 is removed and 0x10 stays the
        // own.
        if (theyHave && (k == 8 || !has(8))) EXPECT_EQ(now, theirs) << std::hex << code;
        else if (has(8) || (k == 8 && (has(4) || has(0x10)))) EXPECT_EQ(now, "none") << std::hex << code;
        else EXPECT_EQ(now, mine) << std::hex << code;
      }
    }

    // Once is enough.
    const std::string once = traits(*t) + Lists(*t);
    // The second merge starts from lists already fitted, replaced or refilled, so this shows that
    // applying each rule to its own result gives that result again.
    EXPECT_TRUE(t->MergeFrom(o.get()));
    EXPECT_EQ(traits(*t) + Lists(*t), once);
  }
}

}  // namespace merge_test
