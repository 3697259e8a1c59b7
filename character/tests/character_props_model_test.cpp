// Seeded cases against small models written beside the code: the property
// set of the character property-set resource (every entry present, missing
// or of another value type, over a key list or none, read into a filled
// resource; the writer's positions and entries over an existing list), and
// the description's part-key lookup with its stand-ins over the parts
// fixture's catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "character/KVCharacterPropertySetResource.h"
#include "character/tests/character_parts_support.h"
#include "persist/KVMemoryRecord.h"

namespace character_props_model_test {

using namespace kvchartest;

struct Rng {
  uint32 state;
  uint32 Below(uint32 n) { return ((state = state * 1103515245u + 12345u) >> 8) % n; }
  uint32 Word() { return (Below(0x10000) << 16) | Below(0x10000); }
};

cJQRefPtr<cKVCharacterPropertySetResource> NewItem() {
  cIJQUnknown* object = KVNewCharacterPropertySetResourceObject();
  object->AddRef();
  cJQRefPtr<cKVCharacterPropertySetResource> held;
  held.Attach(static_cast<cKVCharacterPropertySetResource*>(static_cast<cJQPersistResource*>(object)));
  return held;
}

// The resource's fields as plain values, for the model and the comparison.
struct Fields {
  cJQResourceKey keys[4];  // icon, string set, bin, object
  cKVGuid creator;
  uint32 sort = 0;
  uint16 stringIndex = 0;
  bool operator==(const Fields& o) const {
    for (int i = 0; i < 4; ++i)
      if (!(keys[i] == o.keys[i])) return false;
    return creator == o.creator && sort == o.sort && stringIndex == o.stringIndex;
  }
};

std::string Show(const Fields& f) {
  std::string text;
  char buffer[64];
  for (const cJQResourceKey& k : f.keys) {
    std::snprintf(buffer, sizeof buffer, "{%x %x %x %x} ", k.mnType, k.mnGroup, k.mnInstance, k.mnInstanceHigh);
    text += buffer;
  }
  std::snprintf(buffer, sizeof buffer, "creator %x.%x.%x.%x sort %u string %u", f.creator.d0, f.creator.d1,
                f.creator.d2, f.creator.d3, f.sort, f.stringIndex);
  return text + buffer;
}

Fields FieldsOf(cKVCharacterPropertySetResource& item) {
  Fields f;
  f.keys[0] = item.GetIconKey();
  f.keys[1] = item.GetStringSetKey();
  f.keys[2] = item.GetBinKey();
  f.keys[3] = item.GetObjectKey();
  f.creator = item.GetCreatorId();
  f.sort = item.GetSortIndex();
  f.stringIndex = item.GetStringIndex();
  return f;
}

void Fill(cKVCharacterPropertySetResource& item, const Fields& f) {
  item.SetIconKey(f.keys[0]);
  item.SetStringSetKey(f.keys[1]);
  item.SetBinKey(f.keys[2]);
  item.SetObjectKey(f.keys[3]);
  item.SetCreatorId(f.creator);
  item.SetSortIndex(f.sort);
  item.SetStringIndex(f.stringIndex);
}

const char* const kPrefixes[] = {"icon", "stringset", "bin", "object"};

// The guid text form: eight, four, four, four and twelve hexadecimal digits.
std::string GuidText(const cKVGuid& g) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%08x-%04x-%04x-%04x-%04x%08x", g.d0, g.d1 >> 16, g.d1 & 0xFFFF, g.d2 >> 16,
                g.d2 & 0xFFFF, g.d3);
  return buffer;
}

// A number entry as the model sees it: absent, a number, or of another type.
struct Number {
  enum Kind { kAbsentEntry, kNumber, kText, kFloat } kind = kAbsentEntry;
  uint32 value = 0;
};

Number RandomNumber(Rng& rng, uint32 value) {
  Number n;
  n.kind = Number::Kind(rng.Below(4));
  if (rng.Below(2)) n.kind = Number::kNumber;  // numbers more often than not
  n.value = value;
  return n;
}

// Names are looked up without regard to case: the model spells them with
// random capitals.
std::string Cased(Rng& rng, std::string name) {
  for (char& c : name)
    if (rng.Below(3) == 0 && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return name;
}

void Put(cIJQPropertyMapString& set, const std::string& name, const Number& n) {
  switch (n.kind) {
    case Number::kNumber: set.SetValue(name.c_str(), AnyUint32(n.value)); break;
    case Number::kText: set.SetValue(name.c_str(), AnyString(std::to_string(n.value).c_str())); break;
    case Number::kFloat: set.SetValue(name.c_str(), AnyFloat32(float32(n.value & 0xFF))); break;
    case Number::kAbsentEntry: break;
  }
}

// Reading: every entry present, missing or mistyped, a key list of up to
// three keys or none, into a resource that already carries values.
TEST(CharacterPropsModel, SeededPropertySetsReadAsTheModelSays) {
  Rng rng{20261221};
  for (uint32 run = 0; run < 3000; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Fields before;
    for (cJQResourceKey& k : before.keys) k = {rng.Word(), rng.Word(), rng.Word(), rng.Word()};
    before.creator = {rng.Word(), rng.Word(), rng.Word(), rng.Word()};
    before.sort = rng.Word();
    before.stringIndex = uint16(rng.Word());
    const bool withList = rng.Below(3) != 0;
    cJQResourceKeyList list;
    for (uint32 i = 0, n = rng.Below(4); i < n; ++i) list.push_back({rng.Word(), rng.Word(), rng.Word(), rng.Word()});

    cJQPropertyMapString set;
    Fields expected = before;
    for (int i = 0; i < 4; ++i) {
      const std::string p = kPrefixes[i];
      const Number type = RandomNumber(rng, rng.Word()), group = RandomNumber(rng, rng.Word()),
                   instance = RandomNumber(rng, rng.Word());
      // A position inside the list, at its end or far beyond it.
      const uint32 positions[] = {0, 1, 2, uint32(list.size()), 0xFFFFFFFF};
      const Number index = RandomNumber(rng, positions[rng.Below(5)]);
      Put(set, Cased(rng, p + "restypeid"), type), Put(set, Cased(rng, p + "groupid"), group);
      Put(set, Cased(rng, p + "id"), instance), Put(set, Cased(rng, p + "idx"), index);
      if (type.kind != Number::kAbsentEntry) {
        auto word = [](const Number& n) { return n.kind == Number::kNumber ? n.value : 0u; };
        expected.keys[i] = {word(type), word(group), word(instance), 0};
      }
      if (withList && index.kind == Number::kNumber && index.value < list.size()) expected.keys[i] = list[index.value];
    }
    switch (rng.Below(4)) {
      case 0: break;
      case 1: set.SetValue(Cased(rng, "creatorid").c_str(), AnyUint32(7)); break;
      default: {
        const cKVGuid g{rng.Word(), rng.Word(), rng.Word(), rng.Word()};
        const std::string text = rng.Below(2) ? GuidText(g) : "{" + GuidText(g) + "}";
        set.SetValue(Cased(rng, "creatorid").c_str(), AnyString(text.c_str()));
        expected.creator = g;
      }
    }
    const Number sort = RandomNumber(rng, rng.Word()), stringIndex = RandomNumber(rng, rng.Word());
    Put(set, Cased(rng, "sortindex"), sort), Put(set, Cased(rng, "stringindex"), stringIndex);
    if (sort.kind == Number::kNumber) expected.sort = sort.value;
    if (stringIndex.kind == Number::kNumber) expected.stringIndex = uint16(stringIndex.value);

    auto item = NewItem();
    const cJQResourceKey own{kTypeCharacterPropertySetResource, 1, 2, 3};
    item->SetKey(own);
    Fill(*item, before);
    const cJQResourceKeyList listBefore = list;
    item->ReadProperties(set, withList ? &list : nullptr);
    EXPECT_EQ(Show(FieldsOf(*item)), Show(expected)) << Entries(set);
    EXPECT_EQ(list, listBefore);
    cJQResourceKey key;
    item->GetKey(&key);
    EXPECT_EQ(key, own);
  }
}

// Writing: keys from a small pool (zero key and repeats included) over an
// existing list or none, into a set that already has entries; the list
// and the entries against an independent writer, and the set read back.
TEST(CharacterPropsModel, SeededResourcesWriteAsTheModelSaysAndReadBack) {
  const cJQResourceKey pool[] = {{}, {0x856DDBAC, 1, 2, 3}, {0x53545223, 4, 5, 6}, {0x6C4F359D, 7, 8, 9},
                                 {0xAC598EAC, 10, 11, 12}, {0xAC598EAC, 10, 11, 13}};
  Rng rng{777};
  for (uint32 run = 0; run < 2000; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    Fields f;
    for (cJQResourceKey& k : f.keys) k = pool[rng.Below(6)];
    f.creator = {rng.Word(), rng.Word(), rng.Word(), rng.Word()};
    f.sort = rng.Word();
    f.stringIndex = uint16(rng.Word());
    const bool withList = rng.Below(4) != 0;
    cJQResourceKeyList list;
    for (uint32 i = 0, n = rng.Below(4); i < n; ++i) list.push_back(pool[rng.Below(6)]);

    // The independent writer.
    cJQResourceKeyList expectedList = list;
    uint32 positions[4] = {};
    for (int i = 0; i < 4 && withList; ++i) {
      uint32 at = 0;
      while (at < expectedList.size() && !(expectedList[at] == f.keys[i])) ++at;
      if (at == expectedList.size()) expectedList.push_back(f.keys[i]);
      positions[i] = at;
    }
    std::map<std::string, std::string> entries{{"zzother", "5"}};
    for (int i = 0; i < 4; ++i) entries[std::string(kPrefixes[i]) + "idx"] = std::to_string(positions[i]);
    entries["creatorid"] = GuidText(f.creator);
    entries["sortindex"] = std::to_string(f.sort);
    entries["stringindex"] = std::to_string(f.stringIndex);
    std::string expectedEntries;
    for (const auto& [name, value] : entries) expectedEntries += name + "=" + value + ";";

    cJQPropertyMapString set;
    set.SetValue("zzother", AnyUint32(5));
    if (rng.Below(2)) {
      // Earlier entries of the same names and types are replaced.
      for (const char* name : {"iconidx", "binidx", "sortindex", "stringindex"}) set.SetValue(name, AnyUint32(99));
      set.SetValue("creatorid", AnyString("old"));
    }
    auto item = NewItem();
    Fill(*item, f);
    item->WriteProperties(set, withList ? &list : nullptr);
    EXPECT_EQ(withList ? list : expectedList, expectedList);
    EXPECT_EQ(Entries(set), expectedEntries);
    EXPECT_EQ(Show(FieldsOf(*item)), Show(f));

    if (!withList) continue;
    auto back = NewItem();
    back->ReadProperties(set, &list);
    EXPECT_EQ(Show(FieldsOf(*back)), Show(f));
  }
}

// The part-key lookup over random lists of the description: its own list
// or override list, the halves and whole outfits that bar stand-ins, the
// skin category's list, and the catalogue's first part, for every kind in
// every category (the skin category too), overrides honoured or not.
class PartKeysModel : public PartsFixture {};

TEST_F(PartKeysModel, SeededLookupsFollowTheModel) {
  const cJQResourceKey missing = SkinKey(0xDEAD);
  const std::vector<cJQResourceKey> pool = {K("H1"), K("H3"), K("B1"), K("B2"), K("T1"),
                                            K("T3"), K("U1"), K("X1"), missing, kAbsent};
  const uint16 categories[] = {kCasual1, kCasual2, kSkinCategory};
  const uint16 kinds[] = {1, 2, 4, 8, 0x10, 0x20};
  const cKVGuid skins[] = {kSkinA, kSkinB}, hairs[] = {kBrown, kBlack};
  const uint8 ages[] = {kAdult, kElder, kTeen};
  mNames[kPresent.mnInstance] = "S";
  mNames[missing.mnInstance] = "missing";
  Rng rng{31337};
  auto valid = [&](const tKVPartKeyList& keys) {
    for (const cJQResourceKey& k : keys)
      if (k == missing || k == kAbsent) return false;
    return true;
  };
  // How often each way of the model was taken, so that the seeds are seen
  // to reach every one.
  std::map<std::string, uint32> ways;
  for (uint32 run = 0; run < 300; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    auto d = Adult();
    d->SetAge(ages[rng.Below(3)]), d->SetSkinGuid(skins[rng.Below(2)]), d->SetHairGuid(hairs[rng.Below(2)]);
    d->SetHonourOverrides(uint8(rng.Below(2)));
    // The model's lists, by code.
    std::map<uint32, tKVPartKeyList> lists;
    for (uint16 c : categories)
      for (uint16 k : kinds)
        for (bool override : {false, true}) {
          if (rng.Below(3) != 0) continue;
          const uint32 code = uint32(c) << 16 | (override ? uint32(k) << 8 : k);
          tKVPartKeyList& keys = lists[code];
          for (uint32 i = 0, n = 1 + rng.Below(2); i < n; ++i) {
            keys.push_back(pool[rng.Below(uint32(pool.size()))]);
            if (override) d->AddOverrideKey(uint8(k), c, keys.back());
            else d->AddPartKey(k, c, keys.back());
          }
        }
    auto find = [&](uint16 c, uint32 code) -> const tKVPartKeyList* {
      auto f = lists.find(uint32(c) << 16 | code);
      return f == lists.end() ? nullptr : &f->second;
    };
    for (uint16 c : categories)
      for (uint16 k : kinds)
        for (bool allow : {false, true}) {
          SCOPED_TRACE("category " + std::to_string(c) + " kind " + std::to_string(k) + (allow ? " stand-ins" : ""));
          const tKVPartKeyList start{kPresent};
          tKVPartKeyList expected = start;
          bool result = false, used = false;
          const tKVPartKeyList* own = d->GetHonourOverrides() ? find(c, uint32(k) << 8) : nullptr;
          if (!own) own = find(c, k);
          if (own && (k != 2 || valid(*own))) {
            expected = *own, result = true, ++ways["own"];
          } else if (!allow) {
            ++ways["none"];
          } else if ((k == 4 || k == 0x10) && find(c, 8)) {
            ++ways["barred by a whole outfit"];
          } else if (k == 8 && (find(c, 4) || find(c, 0x10))) {
            ++ways["barred by a half"];
          } else if (const tKVPartKeyList* skin = find(kSkinCategory, k); skin && (k != 2 || valid(*skin))) {
            expected = *skin, result = used = true, ++ways["skin category"];
          } else if (k == 1 || k == 2) {
            tKVSkinList found;
            mCatalog->FindSkins(found, d->GetAge(), d->GetGender(), &d->GetSkinGuid(), &d->GetHairGuid(),
                                d->GetSpecies(), uint8(k), kSkinCategory, nullptr);
            if (!found.empty()) expected.push_back(KVPartKeyOf(found.front())), result = used = true;
            ++ways[found.empty() ? "catalogue without match" : "catalogue"];
          } else {
            ++ways["no stand-in"];
          }
          // The flag is only ever set: it starts either way and stays unless
          // a stand-in was used.
          const bool flagBefore = rng.Below(2) != 0;
          tKVPartKeyList out = start;
          bool usedNow = flagBefore;
          EXPECT_EQ(d->GetPartKeys(c, k, out, allow, &usedNow), result);
          EXPECT_EQ(usedNow, used || flagBefore);
          EXPECT_TRUE(out == expected) << Names(out) << " / " << Names(expected);
        }
    // The lookups change no list of the description.
    EXPECT_EQ(d->GetPartLists().size(), lists.size());
    for (const auto& [code, keys] : lists) EXPECT_EQ(Names(d->GetPartLists().at(code)), Names(keys));
  }
  for (const char* way : {"own", "none", "barred by a whole outfit", "barred by a half", "skin category", "catalogue",
                          "catalogue without match", "no stand-in"})
    EXPECT_GT(ways[way], 0u) << way;
}

// The catalogue's default part for every kind and category, at every life
// stage (one beyond the elder's too) and hair colour (the two fallback
// colours among them): the flagged part, or one retry with the fallback
// hair colour that the description keeps.
TEST_F(PartKeysModel, DefaultPartsFollowTheModelAtEveryStage) {
  const uint8 ages[] = {0, kChild, kTeen, kAdult, kElder, 0x20};
  const cKVGuid hairs[] = {kBrown, kBlack, kEverydayFallbackHair, kElderFallbackHair};
  const uint16 categories[] = {0, kCasual1, kCasual2, kSkinCategory};
  const uint16 kinds[] = {1, 2, 4, 8, 0x10, 0x20};
  uint32 retried = 0, flagged = 0;
  for (uint8 age : ages)
    for (const cKVGuid& hair : hairs)
      for (uint16 c : categories)
        for (uint16 k : kinds) {
          SCOPED_TRACE("age " + std::to_string(age) + " hair " + std::to_string(hair.d0) + " category " +
                       std::to_string(c) + " kind " + std::to_string(k));
          auto d = Adult();
          d->SetAge(age), d->SetHairGuid(hair);
          cKVGuid modelHair = hair;
          tKVPartKeyList expected{kPresent};
          bool result = false;
          for (int query = 0; query < 2; ++query) {
            tKVSkinList found;
            mCatalog->FindSkins(found, age, d->GetGender(), &d->GetSkinGuid(), &modelHair, d->GetSpecies(),
                                uint8(k), c, nullptr);
            if (found.empty()) break;
            cIKVSkinDescriptor* first = nullptr;
            for (auto* p : found)
              if (!first && (p->GetDescriptor()->GetFlags() & 0x4)) first = p;
            if (first) {
              expected.push_back(KVPartKeyOf(first)), result = true;
              ++(query ? retried : flagged);
              break;
            }
            const cKVGuid fallback = age == kElder ? kElderFallbackHair : kEverydayFallbackHair;
            if (modelHair == fallback) break;
            modelHair = fallback;
          }
          tKVPartKeyList out{kPresent};
          EXPECT_EQ(d->GetDefaultPartKeys(c, k, out), result);
          EXPECT_TRUE(out == expected) << Names(out) << " / " << Names(expected);
          EXPECT_EQ(d->GetHairGuid(), modelHair);
        }
  EXPECT_GT(flagged, 0u);
  EXPECT_GT(retried, 0u);
}

// Merging over random descriptions: the whole list map and every trait of
// the result against a model of the merge (skin tones, the refill of the
// skin category, eye, body, hair and outfit lists, override lists in every
// category), the result merged a second time, and equal copies merged.
class MergeModel : public PartsFixture {};

TEST_F(MergeModel, SeededMergesGiveTheModelsListsAndTraits) {
  mNames[kAbsent.mnInstance] = "absent";
  const char* parts[] = {"H1", "H2", "H3", "H4", "E1", "B1", "B2", "B3", "B4", "T1", "T2", "T3", "U1", "U2", "U3", "U4", "X1"};
  const std::vector<uint32> categories = mCatalog->GetCategories();
  const uint32 d = mCatalog->GetSkinCategory();
  // The merge walks the catalogue's categories: the fixture's parts must
  // have made the skin category and both casual ones among them.
  for (uint32 c : {uint32(kCasual1), uint32(kCasual2), uint32(kSkinCategory)})
    ASSERT_NE(std::find(categories.begin(), categories.end(), c), categories.end()) << c;
  const uint16 kinds[] = {1, 2, 4, 8, 0x10, 0x20};
  const cKVGuid skins[] = {kSkinA, kSkinB, kSkinUnknown}, hairs[] = {kBrown, kBlack, kEverydayFallbackHair};
  const uint8 ages[] = {kAdult, kElder, kTeen};
  auto make = [&](uint32 seed, uint32 instance) {
    Rng rng{seed};
    auto x = Adult();
    x->SetKey({kTypeCharacterDescription, 0x7F000000 + instance, instance, 0});
    x->SetAge(ages[rng.Below(3)]), x->SetGender(uint8(1 + rng.Below(2))), x->SetSpecies(uint8(rng.Below(2)));
    x->SetFitness(rng.Below(5)), x->SetStretch(rng.Below(2) ? 1.0f : 0.94f);
    x->SetSkeletonKey({1, 2, rng.Below(4), 0});
    x->SetSkinGuid(skins[rng.Below(3)]), x->SetHairGuid(hairs[rng.Below(3)]), x->SetEyeGuid(Guid(0xE0 + rng.Below(3)));
    x->SetActiveCategory(uint16(categories[rng.Below(uint32(categories.size()))])), x->SetCreator(Guid(rng.Word()));
    x->SetValidParts(uint16(rng.Below(0x400) | (rng.Below(4) == 0 ? 0x3FF : 0)));
    for (uint32 c : categories)
      for (uint16 k : kinds)
        for (bool override : {false, true}) {
          if (rng.Below(3) != 0) continue;
          for (uint32 i = 0, n = 1 + rng.Below(3); i < n; ++i) {
            // Now and then a key that does not load, or the same key twice.
            const cJQResourceKey key = rng.Below(10) == 0 ? kAbsent : K(parts[rng.Below(17)]);
            for (uint32 times = rng.Below(8) == 0 ? 2 : 1; times; --times) {
              if (override) x->AddOverrideKey(uint8(k), c, key);
              else x->AddPartKey(k, c, key);
            }
          }
        }
    return x;
  };
  auto traits = [](cKVCharacterDescription& x) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "age %x gender %u species %u fitness %u stretch %.2f skel %x skin %x hair %x eye %x category %u "
                  "creator %x mask %x group %x",
                  x.GetAge(), x.GetGender(), x.GetSpecies(), x.GetFitness(), double(x.GetStretch()),
                  x.GetSkeletonKey().mnInstance, x.GetSkinGuid().d0, x.GetHairGuid().d0, x.GetEyeGuid().d0,
                  x.GetActiveCategory(), x.GetCreator().d0, x.GetValidParts(), x.GetPartGroup());
    return std::string(text);
  };
  auto show = [this](const tKVPartLists& lists) {
    std::string text;
    for (const auto& [code, keys] : lists) {
      if (keys.empty()) continue;  // an empty list and no list are the same to every reader
      char head[16];
      std::snprintf(head, sizeof head, "%x:", code);
      text += head + Names(keys) + ";";
    }
    return text;
  };

  Rng rng{8086};
  for (uint32 run = 0; run < 400; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const uint32 tSeed = rng.Word(), oSeed = run % 8 == 0 ? tSeed : rng.Word();
    auto t = make(tSeed, 0xBB), o = make(oSeed, 0xAA), before = make(tSeed, 0xBB);
    const uint16 mask = o->GetValidParts();

    // The model, on a plain copy of the own lists.
    std::map<uint32, tKVPartKeyList> lists(before->GetPartLists().begin(), before->GetPartLists().end());
    auto theirs = [&](uint32 code) -> tKVPartKeyList {
      auto f = o->GetPartLists().find(code);
      return f == o->GetPartLists().end() ? tKVPartKeyList() : f->second;
    };
    auto take = [&](uint32 code) {
      lists.erase(code);
      if (!theirs(code).empty()) lists[code] = theirs(code);
    };
    auto at = [](uint32 c, uint32 code) { return c << 16 | code; };
    auto x = make(tSeed, 0xBB);  // the traits as the merge sets them
    if (mask & kValidSpecies) x->SetSpecies(o->GetSpecies());
    if (mask & kValidLifeStage) x->SetAge(o->GetAge()), x->SetSkeletonKey(o->GetSkeletonKey()), x->SetStretch(o->GetStretch());
    if (mask & kValidGender) x->SetGender(o->GetGender());
    if (mask & kValidFitness) x->SetFitness(o->GetFitness());
    if (mask & kValidHairColor) x->SetHairGuid(o->GetHairGuid());
    if (mask & kValidSkinColor) {
      tKVSkinToneList tones;
      mCatalog->FindSkinTones(tones, x->GetAge(), x->GetGender(), x->GetSpecies(), 0, nullptr);
      bool offered = false;
      for (auto* tone : tones) offered = offered || tone->GetFamily() == o->GetSkinGuid();
      if (offered) {
        x->SetSkinGuid(o->GetSkinGuid());
        for (uint16 k : kinds) take(at(d, k));
      } else {
        x->SetSkinGuid(kDefaultSkin);
        for (uint16 k : kinds) lists.erase(at(d, k));
        for (uint16 k : {2, 1, 4, 0x10, 8}) {
          tKVSkinList found;
          mCatalog->FindSkins(found, x->GetAge(), x->GetGender(), &x->GetSkinGuid(), &x->GetHairGuid(),
                              x->GetSpecies(), uint8(k), uint16(d), nullptr);
          if (found.empty()) continue;
          // The first of the own fitness, else the last of fitness 0, else the first.
          cIKVSkinDescriptor *exact = nullptr, *zero = nullptr;
          for (auto* p : found) {
            if (!exact && p->GetFitness() == x->GetFitness()) exact = p;
            if (p->GetFitness() == 0) zero = p;
          }
          cIKVSkinDescriptor* chosen = exact ? exact : zero ? zero : found.front();
          lists[at(d, k)] = {KVPartKeyOf(chosen)};
        }
      }
    }
    if (mask & kValidEyeColor) {
      x->SetEyeGuid(o->GetEyeGuid());
      for (uint32 c : categories)
        if (c != d) take(at(c, 0x20));
    }
    if (mask & kValidFaceAndBodySkin) {
      for (uint32 c : categories)
        if (c != d && !theirs(at(c, 2)).empty()) take(at(c, 2));
    }
    if (mask & kValidFaceParts) {
      for (uint32 c : categories) {
        take(at(c, 0x100));
        if (c == d || theirs(at(c, 1)).empty()) continue;
        tKVPartKeyList fitted;
        for (const cJQResourceKey& q : theirs(at(c, 1))) {
          cJQRefPtr<cIKVSkinDescriptor> part;
          void* loaded = nullptr;
          if (!mPersist->GetResource(q, kIIDSkinDescriptor, &loaded, 0, 0) || !loaded) continue;
          part.Attach(static_cast<cIKVSkinDescriptor*>(loaded));
          if (part->GetHairTone() == cKVGuid() || part->GetHairTone() == x->GetHairGuid()) {
            fitted.push_back(q);
            continue;
          }
          tKVSkinList found;
          mCatalog->FindSkins(found, x->GetAge(), x->GetGender(), &x->GetSkinGuid(), &x->GetHairGuid(),
                              x->GetSpecies(), part->GetOutfit(), part->GetCategory(), nullptr);
          const cIKVSkinDescriptor* same = nullptr;
          for (auto* p : found)
            if (!same && p->GetFamily() == part->GetFamily()) same = p;
          if (found.empty() || (!same && fitted.empty())) fitted.push_back(q);
          else if (same) fitted.push_back(KVPartKeyOf(const_cast<cIKVSkinDescriptor*>(same)));
        }
        if (!fitted.empty()) lists[at(c, 1)] = fitted;
      }
    }
    if (mask & kValidOutfitParts) {
      const std::pair<uint32, std::vector<uint32>> passes[] = {{4, {4, 8}}, {0x10, {0x10, 8}}, {8, {4, 0x10, 8}}};
      for (const auto& [kind, dropped] : passes)
        for (uint32 c : categories) {
          take(at(c, kind << 8));
          if (c == d || theirs(at(c, kind)).empty()) continue;
          for (uint32 k : dropped) lists.erase(at(c, k));
          lists[at(c, kind)] = theirs(at(c, kind));
        }
    }
    x->SetActiveCategory(o->GetActiveCategory());
    x->SetCreator(o->GetCreator());
    x->SetValidParts(uint16(before->GetValidParts() | mask));

    EXPECT_TRUE(t->MergeFrom(o.get()));
    cJQResourceKey key;
    t->GetKey(&key);
    EXPECT_EQ(key, (cJQResourceKey{kTypeCharacterDescription, 0x7F0000BB, 0xBB, 0}));
    EXPECT_EQ(traits(*t), traits(*x));
    const tKVPartLists expected(lists.begin(), lists.end());
    EXPECT_EQ(show(t->GetPartLists()), show(expected));
    // The other description is left as it was.
    EXPECT_EQ(show(o->GetPartLists()), show(make(oSeed, 0xAA)->GetPartLists()));

    // A second merge of the same description adds nothing.
    const std::string once = traits(*t) + show(t->GetPartLists());
    EXPECT_TRUE(t->MergeFrom(o.get()));
    EXPECT_EQ(traits(*t) + show(t->GetPartLists()), once);
  }
}

}  // namespace character_props_model_test

namespace character_props_model_test {

// The binary property-set form of a resource's record, written here byte by
// byte: a magic word, version 2, the entry count, then per entry its value
// type, the name's length and bytes and the value (a text with its length).
class DamagedRecords : public CharacterFixture {
 protected:
  static void Word(std::string& out, uint32 v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  }
  static void SetWord(std::string& bytes, size_t at, uint32 v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (8 * i)) & 0xFF);
  }
  static cJQRefPtr<cKVMemoryRecord> Memory(const cJQResourceKey& key, const std::string& bytes) {
    cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
    record->SetKey(key);
    if (!bytes.empty()) record->Write(bytes.data(), uint32(bytes.size()));
    record->SeekTo(0);
    return record;
  }
};

TEST_F(DamagedRecords, OverflowingCountsAndLengthsAreRefusedAndChangeNothing) {
  constexpr uint32 kUint = 0xEB61E4F7, kText = 0x0B8BEA18;
  const cJQResourceKey key{kTypeCharacterPropertySetResource, 0x7F000010, 0x10, 0};
  // binidx 0, creatorid as text, sortindex 9: the offsets of the fields the
  // cases damage are noted as the form is written.
  std::string bytes;
  Word(bytes, 0xCBE750E0);
  bytes += '\x02', bytes += '\x00';
  const size_t countAt = bytes.size();
  Word(bytes, 3);
  Word(bytes, kUint), Word(bytes, 6), bytes += "binidx", Word(bytes, 0);
  Word(bytes, kText);
  const size_t nameLengthAt = bytes.size();
  Word(bytes, 9), bytes += "creatorid";
  const size_t textLengthAt = bytes.size();
  const std::string creator = "00000001-0002-0003-0004-000500000006";
  Word(bytes, uint32(creator.size())), bytes += creator;
  Word(bytes, kUint), Word(bytes, 9), bytes += "sortindex", Word(bytes, 9);

  const cJQResourceKeyList keys{{0x6C4F359D, 7, 8, 9}};
  auto item = Create<cKVCharacterPropertySetResource>(kTypeCharacterPropertySetResource,
                                                       kIIDCharacterPropertySetResource);
  ASSERT_TRUE(item);
  item->SetKey(key);
  // The whole form reads (the key list is not in the package here, so the
  // position is not looked up).
  auto whole = Memory(key, bytes);
  ASSERT_TRUE(mFactory->LoadResource(item.get(), static_cast<cIJQDBRecord*>(whole.get())));
  EXPECT_EQ(item->GetSortIndex(), 9u);
  EXPECT_EQ(item->GetCreatorId(), (cKVGuid{1, 0x00020003, 0x00040005, 6}));

  item->SetSortIndex(41), item->SetCreatorId({4, 4, 4, 4}), item->SetBinKey(keys[0]);
  const Fields held = FieldsOf(*item);
  const struct {
    const char* why;
    size_t at;
    uint32 value;
  } cases[] = {
      {"an entry count past the entries", countAt, 4},
      {"an entry count that cannot be", countAt, 0xFFFFFFFF},
      {"a name length past the end", nameLengthAt, 0x10000},
      {"a name length that wraps", nameLengthAt, 0xFFFFFFFF},
      {"a text length past the end", textLengthAt, uint32(creator.size() + 0x100)},
      {"a text length that wraps", textLengthAt, 0xFFFFFFFF},
      {"a text length at the top of signed", textLengthAt, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string damaged = bytes;
    SetWord(damaged, c.at, c.value);
    auto record = Memory(key, damaged);
    EXPECT_FALSE(mFactory->LoadResource(item.get(), static_cast<cIJQDBRecord*>(record.get())));
    EXPECT_EQ(Show(FieldsOf(*item)), Show(held));
    record->SeekTo(0);
    void* p = nullptr;
    EXPECT_FALSE(mFactory->CreateFromRecord(static_cast<cIJQDBRecord*>(record.get()), kIIDJQPersistResource, &p));
    EXPECT_EQ(p, nullptr);
  }
}

}  // namespace character_props_model_test
