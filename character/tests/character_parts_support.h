#pragma once
// The character tests over a small skin catalogue of parts for adult men
// (and one elder part), written into the base "Skins/" folder by our own
// writer before the catalogue's first query, and descriptions to dress from
// it. Parts are named by what the tests look for:
//
//   kind 1 (hair, any category)   H1 brown family A, H2 black family A
//                                 (default flag), H3 brown family B,
//                                 H4 of the everyday fallback colour
//                                 (family A, default flag), E1 an elder's
//                                 hair of any colour without default flag
//   kind 2 (body, skin tone A,    B1 fitness 1, B2 fitness 0, B3 fitness 0,
//           skin category)        B4 fitness 2; their resource exists
//   kind 4 (top)                  T1, T2 in Casual1 and T3 in the skin
//                                 category, all flagged 0x1
//   kind 0x10 (bottom)            U1 fitness 3 and U2 fitness 4 in the skin
//                                 category; U3 flagged 0x5 and U4 unflagged
//                                 in Casual1
//   kind 0x20 (eyes)              X1 in the skin category
//   skin tones                    tone A of every age, tone B of adults
#include <map>
#include <string>
#include <vector>

#include "character/KVCharacterDescription.h"
#include "character/KVCharacterSystem.h"
#include "character/skins/KVSkinDescriptors.h"
#include "character/tests/character_test_support.h"

namespace kvchartest {

constexpr uint16 kCasual1 = 1, kCasual2 = 2, kSkinCategory = 128;
constexpr uint8 kAdult = 0x08, kElder = 0x10, kTeen = 0x04, kChild = 0x02, kMale = 2;

inline cKVGuid Guid(uint32 d0, uint32 d1 = 0) { return {d0, d1, 0, 0}; }
inline const cKVGuid kSkinA = Guid(0x5C1A), kSkinB = Guid(0x5C1B), kSkinUnknown = Guid(0x5C1F);
inline const cKVGuid kBrown = Guid(0xB0), kBlack = Guid(0xB1);
inline const cKVGuid kFamilyA = Guid(0xFA), kFamilyB = Guid(0xFB);
// The fallback colours of the part-list code, as guid words.
inline const cKVGuid kEverydayFallbackHair = Guid(1), kElderFallbackHair = Guid(5), kDefaultSkin = Guid(2);

// The key of a resource that exists (a record of the character package)
// and of one that does not.
inline const cJQResourceKey kPresent{0x1C4A276C, 0x7F000001, 0x1001, 0};
inline const cJQResourceKey kPresentShape{0xFC6EB1F7, 0x7F000001, 0x1002, 0};
inline const cJQResourceKey kAbsent{0x1C4A276C, 0x7F000001, 0x1DEAD, 0};

class PartsFixture : public CharacterFixture {
 protected:
  void SetUp() override {
    CharacterFixture::SetUp();
    if (HasFatalFailure()) return;
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    set->SetValue("present", AnyUint32(1));
    ASSERT_TRUE(PutRecord(kPresent, *set));
    ASSERT_TRUE(PutRecord(kPresentShape, *set));
    if (WithCatalogue()) WriteCatalogue();
    // The catalogue's first load opens its packages, whose descriptors then
    // load by key.
    mCatalog->GetCategories();
  }
  virtual bool WithCatalogue() { return true; }

  static cJQResourceKey SkinKey(uint32 instance) { return {kTypeSkin, kSkinCatalogGroup, instance, 0}; }

  cJQRefPtr<cKVSkinDescriptor> Part(uint8 age, uint8 kind, uint16 category, uint32 flags, uint32 fitness,
                                    const cKVGuid& family, const cKVGuid& skin, const cKVGuid& hair) {
    auto d = Make<cKVSkinDescriptor>(kTypeSkin);
    d->SetAge(age), d->SetGender(kMale), d->SetFlags(flags);
    d->SetOutfit(kind), d->SetCategory(category), d->SetFitness(fitness);
    d->SetFamily(family), d->SetSkinTone(skin), d->SetHairTone(hair);
    d->SetResourceKey(kPresent);
    return d;
  }

  void WriteCatalogue() {
    const cKVGuid none;
    struct Named {
      const char* name;
      cJQRefPtr<cKVCharacterDescriptor> descriptor;
      uint32 type;
    };
    auto part = [&](const char* name, cJQRefPtr<cKVSkinDescriptor> d) {
      return Named{name, cJQRefPtr<cKVCharacterDescriptor>(d.get()), kTypeSkin};
    };
    auto tone = [&](const char* name, const cKVGuid& family, uint8 ages) {
      auto d = Make<cKVSkinToneDescriptor>(kTypeSkinTone);
      d->SetFamily(family), d->SetAge(ages), d->SetGender(3);
      return Named{name, cJQRefPtr<cKVCharacterDescriptor>(d.get()), kTypeSkinTone};
    };
    const Named all[] = {
        part("H1", Part(kAdult, 1, 0, 0, 0, kFamilyA, none, kBrown)),
        part("H2", Part(kAdult, 1, 0, 0x4, 0, kFamilyA, none, kBlack)),
        part("H3", Part(kAdult, 1, 0, 0, 0, kFamilyB, none, kBrown)),
        part("H4", Part(kAdult, 1, 0, 0x4, 0, kFamilyA, none, kEverydayFallbackHair)),
        part("E1", Part(kElder, 1, 0, 0, 0, kFamilyA, none, none)),
        part("B1", Part(kAdult, 2, kSkinCategory, 0, 1, kFamilyA, kSkinA, none)),
        part("B2", Part(kAdult, 2, kSkinCategory, 0, 0, kFamilyA, kSkinA, none)),
        part("B3", Part(kAdult, 2, kSkinCategory, 0, 0, kFamilyA, kSkinA, none)),
        part("B4", Part(kAdult, 2, kSkinCategory, 0, 2, kFamilyA, kSkinA, none)),
        part("T1", Part(kAdult, 4, kCasual1, 0x1, 0, kFamilyA, none, none)),
        part("T2", Part(kAdult, 4, kCasual1, 0x1, 0, kFamilyA, none, none)),
        part("T3", Part(kAdult, 4, kSkinCategory, 0x1, 0, kFamilyA, none, none)),
        part("U1", Part(kAdult, 0x10, kSkinCategory, 0, 3, kFamilyA, none, none)),
        part("U2", Part(kAdult, 0x10, kSkinCategory, 0, 4, kFamilyA, none, none)),
        part("U3", Part(kAdult, 0x10, kCasual1, 0x5, 0, kFamilyA, none, none)),
        part("U4", Part(kAdult, 0x10, kCasual1, 0, 0, kFamilyA, none, none)),
        part("X1", Part(kAdult, 0x20, kSkinCategory, 0, 0, kFamilyA, none, none)),
        tone("toneA", kSkinA, 0x3F),
        tone("toneB", kSkinB, kAdult),
    };
    std::vector<kvskintest::Entry> entries;
    uint32 instance = 0x100;
    for (const Named& n : all) {
      // Key order is query order: the table's order.
      const cJQResourceKey key{n.type, kSkinCatalogGroup, instance++, 0};
      n.descriptor->SetName(n.name);
      entries.push_back({key, n.descriptor.get()});
      mParts[n.name] = key;
      mNames[key.mnInstance] = n.name;
      mHeld.push_back(n.descriptor);
    }
    ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + "Parts.package", entries));
  }

  // A catalogue part's key by its name.
  cJQResourceKey K(const char* name) {
    auto found = mParts.find(name);
    EXPECT_NE(found, mParts.end()) << name;
    return found == mParts.end() ? cJQResourceKey{} : found->second;
  }
  // Keys as the parts' names ("?" for an unknown key, "absent" for kAbsent).
  std::string Names(const tKVPartKeyList* keys) {
    if (!keys) return "none";
    std::string text;
    for (const cJQResourceKey& k : *keys) {
      if (!text.empty()) text += " ";
      auto found = mNames.find(k.mnInstance);
      text += k == kAbsent ? "absent" : (found != mNames.end() && k.mnType == kTypeSkin) ? found->second : "?";
    }
    return text;
  }
  std::string Names(const tKVPartKeyList& keys) { return Names(&keys); }
  std::string NameOf(cIKVSkinDescriptor* part) { return part ? Names(tKVPartKeyList{KVPartKeyOf(part)}) : "none"; }
  static cJQResourceKey KVPartKeyOf(cIKVSkinDescriptor* part) {
    cJQResourceKey key;
    part->GetDescriptor()->GetKey(&key);
    return key;
  }

  // A new description of an adult man with skin A and brown hair.
  cJQRefPtr<cKVCharacterDescription> Adult() {
    auto d = Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
    d->SetAge(kAdult), d->SetGender(kMale), d->SetSkinGuid(kSkinA), d->SetHairGuid(kBrown);
    return d;
  }
  // Fills a list of the description from part names.
  void List(cKVCharacterDescription& d, uint16 code, uint16 category, std::initializer_list<const char*> names) {
    d.ClearPartList(code, category);
    for (const char* n : names) d.AddPartKey(code, category, K(n));
  }
  void Overrides(cKVCharacterDescription& d, uint8 kind, uint16 category, std::initializer_list<const char*> names) {
    d.ClearOverrideList(kind, category);
    for (const char* n : names) d.AddOverrideKey(kind, category, K(n));
  }

  std::map<std::string, cJQResourceKey> mParts;
  std::map<uint32, std::string> mNames;
  std::vector<cJQRefPtr<cKVCharacterDescriptor>> mHeld;
};

// The parts fixture with the character system registered and initialised
// for each test, and stopped and withdrawn after it.
class SystemFixture : public PartsFixture {
 protected:
  void SetUp() override {
    PartsFixture::SetUp();
    if (HasFatalFailure()) return;
    mSystem = new cKVCharacterSystem();
    ASSERT_TRUE(mFramework.RegisterService(mSystem.get()));
    ASSERT_TRUE(mSystem->Init());
  }
  void TearDown() override {
    if (mSystem) {
      mSystem->Stop();
      mFramework.UnregisterService(mSystem.get());
      mSystem.Clear();
    }
    PartsFixture::TearDown();
  }

  cJQRefPtr<cKVCharacterSystem> mSystem;
};

}  // namespace kvchartest
