// Aged copies checked against a model of the rules written here: a chain of
// copies (a copy of a copy) keeping every trait while the stage, skeleton,
// stretch, hair and face part follow the new stage; the face part found from
// a baby's hair tone, the default flag or the skin category's fitness; the
// plain twin of a face part; and new outfits drawn over seeded random
// streams, replayed draw by draw.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "character/KVCharacterDescription.h"
#include "character/KVCharacterResourceFactory.h"
#include "character/KVCharacterSearch.h"
#include "character/face/KVFaceResource.h"
#include "character/face/tests/face_materials_support.h"
#include "framework/core/JQRandom.h"

namespace charage_model_test {

using namespace facetest;

constexpr uint8 kToddler = 0x01, kChild = 0x02, kTeen = 0x04, kAdult = 0x08, kElder = 0x10, kBaby = 0x20;
constexpr uint8 kMale = 2, kFemale = 1;
constexpr uint16 kCasual1 = 1;

cKVGuid G(uint32 d0) { return {d0, 0, 0, 0}; }

cJQResourceKey NameKey(const std::string& name) {
  cJQResourceKey key;
  ParseResourceName(key, name.c_str(), 0, nullptr);
  return key;
}

class AgedCopyModel : public FaceVariantsWithMaterials {
 protected:
  void SetUp() override {
    FaceVariantsWithMaterials::SetUp();
    if (HasFatalFailure()) return;
    mCharacters = new cKVCharacterResourceFactory();
    for (uint32 type : cKVCharacterResourceFactory::kTypes)
      mPersist->RegisterResourceFactory(kClsidCharacterResourceFactory, type, mCharacters.get());
  }

  // A description that no package holds (group 0), so that no age skins are
  // looked for.
  cJQRefPtr<cKVCharacterDescription> Description(uint8 age, uint8 gender, uint32 instance) {
    cJQRefPtr<cKVCharacterDescription> held;
    void* p = nullptr;
    if (mCharacters->CreateResource(kTypeCharacterDescription, kIIDCharacterDescription, &p) && p)
      held.Attach(static_cast<cKVCharacterDescription*>(static_cast<cJQPersistResource*>(p)));
    held->SetKey({kTypeCharacterDescription, 0, instance, 0});
    held->SetAge(age), held->SetGender(gender), held->SetSpecies(1);
    held->SetSkeletonKey(NameKey("auskel_cres"));
    return held;
  }

  void WriteCatalogue(const std::vector<cJQRefPtr<cKVCharacterDescriptor>>& descriptors) {
    std::vector<kvskintest::Entry> entries;
    uint32 instance = 0x100;
    for (const auto& d : descriptors) {
      const cJQResourceKey key{cKVSkinCatalog::TypeOfKind(d->GetKind()), kSkinCatalogGroup, instance++, 0};
      entries.push_back({key, d.get()});
      mKeys[d->GetName()] = key;
    }
    ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + "Parts.package", entries));
    mCatalog->Rescan();
  }
  cJQRefPtr<cKVCharacterDescriptor> Part(const char* name, uint8 age, uint8 kind, uint16 category,
                                         const cKVGuid& family = {}, const cKVGuid& hair = {}, uint32 flags = 1,
                                         uint32 fitness = 0) {
    auto d = Make<cKVSkinDescriptor>(kTypeSkin);
    d->SetOutfit(kind), d->SetCategory(category), d->SetFamily(family), d->SetHairTone(hair);
    d->SetFitness(fitness);
    d->SetName(name), d->SetAge(age), d->SetGender(3), d->SetSpecies(1), d->SetFlags(flags);
    return cJQRefPtr<cKVCharacterDescriptor>(d.get());
  }
  cJQRefPtr<cKVCharacterDescriptor> HairTone(const char* name, const cKVGuid& family, const cKVGuid& creator) {
    auto d = Make<cKVHairToneDescriptor>(kTypeHairTone);
    d->SetFamily(family);
    d->SetCreator(creator);
    d->SetName(name), d->SetAge(0x3F), d->SetGender(3), d->SetSpecies(1), d->SetFlags(1);
    return cJQRefPtr<cKVCharacterDescriptor>(d.get());
  }
  cJQRefPtr<cKVCharacterDescriptor> SkinTone(const char* name, const cKVGuid& family) {
    auto d = Make<cKVSkinToneDescriptor>(kTypeSkinTone);
    d->SetFamily(family);
    d->SetName(name), d->SetAge(0x3F), d->SetGender(3), d->SetSpecies(1), d->SetFlags(1);
    return cJQRefPtr<cKVCharacterDescriptor>(d.get());
  }
  std::string Names(const tKVPartKeyList* keys) {
    if (!keys) return "none";
    std::string text;
    for (const cJQResourceKey& k : *keys) {
      std::string name = "?";
      for (const auto& [n, key] : mKeys)
        if (key == k) name = n;
      text += (text.empty() ? "" : " ") + name;
    }
    return text;
  }

  // A character package of our own writer, added to the persistence system.
  cJQRefPtr<cJQDBSegmentPackedFile> OpenPackage(const std::string& relative) {
    cJQRefPtr<cIJQPersistResourceFactory> faces(new cKVFaceResourceFactory());
    mPersist->RegisterResourceFactory(kFaceResourceFactoryId, kTypeFaceResource, faces.get());
    cJQRefPtr<cJQDBSegmentPackedFile> package(new cJQDBSegmentPackedFile());
    std::filesystem::create_directories(std::filesystem::path(Path(relative)).parent_path());
    package->Init();
    package->SetPath(cJQString(Path(relative).c_str()));
    EXPECT_TRUE(package->Open(true, true));
    mPersist->AddSegment(package.get());
    mExtraSegments.push_back(cJQRefPtr<cJQDBSegment>(package.get()));
    return package;
  }

  cJQRefPtr<cKVCharacterResourceFactory> mCharacters;
  std::map<std::string, cJQResourceKey> mKeys;
};

// A chain child -> teen -> adult -> elder, each copy made from the one
// before: every trait of the first description survives, while stage,
// skeleton, stretch, hair and face part are the new stage's.
TEST_F(AgedCopyModel, ACopyOfACopyKeepsEveryTraitAndTakesEachStagesFace) {
  const cKVGuid family = G(0xFA), skin = G(0x5C), eye = G(0xE7);
  struct Step {
    uint8 stage;
    const char* face;
    uint32 hair;
    const char* skeleton;
    float32 stretch;
  };
  const Step steps[] = {
      {kTeen, "teenFace", 0xB2, "auskel_cres", 0.94f},
      {kAdult, "adultFace", 0xB3, "auskel_cres", 1.0f},
      {kElder, "elderFace", 0xB4, "auskel_cres", 1.0f},
  };
  WriteCatalogue({SkinTone("tone", skin), Part("childFace", kChild, 1, kCasual1, family, G(0xB1)),
                  Part("teenFace", kTeen, 1, kCasual1, family, G(0xB2)),
                  Part("teenOther", kTeen, 1, kCasual1, G(0xF0), G(0xB9), 0x5),
                  Part("adultFace", kAdult, 1, kCasual1, family, G(0xB3)),
                  Part("elderFace", kElder, 1, kCasual1, family, G(0xB4)),
                  Part("childTop", kChild, 4, kCasual1)});
  const std::vector<uint32> categories = mCatalog->GetCategories();
  const uint32 skinCategory = mCatalog->GetSkinCategory();

  auto first = Description(kChild, kFemale, 1);
  first->SetSkinGuid(skin), first->SetHairGuid(G(0xB1)), first->SetEyeGuid(eye), first->SetFitness(2);
  first->SetStretch(1.5f), first->SetSkeletonKey(NameKey("cuskel_cres"));
  first->AddPartKey(1, 0xFFFF, mKeys.at("childFace"));
  first->AddPartKey(4, 0xFFFF, mKeys.at("childTop"));
  first->SetValidParts(0x0042);

  std::vector<cJQRefPtr<cKVCharacterDescription>> chain{first};
  for (uint32 i = 0; i < std::size(steps); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE(s.face);
    cKVCharacterDescription* from = chain.back().get();
    const uint16 fromMask = from->GetValidParts();
    auto to = Description(kAdult, kMale, 10 + i);
    to->SetEyeGuid(G(0xDEAD)), to->SetFitness(7);
    ASSERT_TRUE(from->MakeAgedCopy(s.stage, to.get(), false));
    EXPECT_EQ(from->GetValidParts(), fromMask);
    cJQResourceKey own;
    to->GetKey(&own);
    EXPECT_EQ(own.mnInstance, 10 + i);
    EXPECT_EQ(to->GetValidParts(), 0xFFFF);
    EXPECT_EQ(to->GetAge(), s.stage);
    EXPECT_EQ(to->GetGender(), kFemale);
    EXPECT_EQ(to->GetSpecies(), 1);
    EXPECT_EQ(to->GetSkinGuid(), skin);
    EXPECT_EQ(to->GetEyeGuid(), eye);
    EXPECT_EQ(to->GetFitness(), 2u);
    EXPECT_EQ(to->GetHairGuid(), G(s.hair));
    EXPECT_EQ(to->GetSkeletonKey(), NameKey(s.skeleton));
    EXPECT_EQ(to->GetStretch(), s.stretch);
    for (uint32 c : categories) {
      if (c == skinCategory) continue;
      SCOPED_TRACE(c);
      EXPECT_EQ(Names(to->GetPartList(1, uint16(c))), s.face);
      for (uint16 kind : {uint16(4), uint16(0x10), uint16(8)}) EXPECT_EQ(to->GetPartList(kind, uint16(c)), nullptr);
    }
    chain.push_back(to);
  }
}

// The face part when the family is unknown: a baby's hair tone without a
// creator forgets the family, a part with the default flag wins over the
// last one, and without default-category parts the skin category's part of
// the same fitness (else fitness 0) is taken.
TEST_F(AgedCopyModel, WithoutAFamilyTheDefaultFlagOrTheSkinCategoryChooses) {
  const cKVGuid family = G(0xFA), plain = G(0xB0), made = G(0xB1);
  const uint16 skin = uint16(128);
  WriteCatalogue({HairTone("plainHair", plain, {}), HairTone("madeHair", made, G(0xC0)),
                  Part("babyFace", kBaby, 1, kCasual1, family), Part("childFace", kChild, 1, kCasual1, family),
                  Part("toddlerDefault", kToddler, 1, kCasual1, G(0xF1), {}, 0x5),
                  Part("toddlerFamily", kToddler, 1, kCasual1, family),
                  Part("toddlerLast", kToddler, 1, kCasual1, G(0xF2)),
                  Part("elderFit0", kElder, 1, skin, G(0xF3), {}, 1, 0),
                  Part("elderFit2", kElder, 1, skin, G(0xF4), {}, 1, 2)});
  ASSERT_EQ(mCatalog->GetSkinCategory(), skin);
  struct Case {
    const char* name;
    uint8 from, to;
    cKVGuid hair;
    uint32 fitness;
    const char* face;
  };
  const Case cases[] = {
      {"baby, tone without creator", kBaby, kToddler, plain, 0, "toddlerDefault"},
      {"baby, tone with creator", kBaby, kToddler, made, 0, "toddlerFamily"},
      {"child keeps the family", kChild, kToddler, plain, 0, "toddlerFamily"},
      {"skin category, same fitness", kBaby, kElder, plain, 2, "elderFit2"},
      {"skin category, fitness 0", kBaby, kElder, plain, 5, "elderFit0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = Description(c.from, kMale, 1);
    d->SetHairGuid(c.hair), d->SetFitness(c.fitness);
    d->AddPartKey(1, 0xFFFF, mKeys.at(c.from == kBaby ? "babyFace" : "childFace"));
    auto to = Description(kAdult, kMale, 2);
    ASSERT_TRUE(d->MakeAgedCopy(c.to, to.get(), false));
    EXPECT_EQ(Names(to->GetPartList(1, kCasual1)), c.face);
  }
}

// A face part with a plain twin: categories that take plain parts get the
// twin of the same family from the default category's list, the others the
// part itself.
TEST_F(AgedCopyModel, AFacePartWithAPlainTwinGivesWayToItInPlainCategories) {
  const cKVGuid family = G(0xFA);
  WriteCatalogue({Part("childFace", kChild, 1, kCasual1, family), Part("fancy", kAdult, 1, 0, family, {}, 0x3),
                  Part("plainTwin", kAdult, 1, kCasual1, family), Part("other", kAdult, 1, kCasual1, G(0xFB))});
  const std::vector<uint32> categories = mCatalog->GetCategories();
  const uint32 skinCategory = mCatalog->GetSkinCategory();
  auto d = Description(kChild, kMale, 1);
  d->AddPartKey(1, 0xFFFF, mKeys.at("childFace"));
  auto to = Description(kAdult, kMale, 2);
  ASSERT_TRUE(d->MakeAgedCopy(kAdult, to.get(), false));
  int plain = 0;
  for (uint32 c : categories) {
    if (c == skinCategory) continue;
    SCOPED_TRACE(c);
    const bool takesPlain = (mCatalog->GetCategoryFlags(c) & 0x1) != 0;
    plain += takesPlain;
    EXPECT_EQ(Names(to->GetPartList(1, uint16(c))), takesPlain ? "plainTwin" : "fancy");
  }
  EXPECT_GT(plain, 0);
}

// A package without age skins for the new stage: they are baked first (the
// package's face is written), and with no skeleton to bake on none is filed,
// so the copy keeps none of the source's age skins.
TEST_F(AgedCopyModel, WithoutAgeSkinsForTheStageTheyAreBakedFirst) {
  const cKVGuid family = G(0xFA);
  WriteCatalogue({Part("childFace", kChild, 1, kCasual1, family), Part("teenFace", kTeen, 1, kCasual1, family),
                  Part("oldSkin", kChild, 2, kCasual1)});
  cJQRefPtr<cJQDBSegmentPackedFile> package = OpenPackage("User/Characters/Sam.package");
  const uint32 group = package->GetGroupId();
  ASSERT_NE(group, 0u);
  auto d = Description(kChild, kMale, 1);
  d->SetKey({kTypeCharacterDescription, group, 1, 0});
  d->AddPartKey(1, 0xFFFF, mKeys.at("childFace"));
  d->AddPartKey(2, 0xFFFF, mKeys.at("oldSkin"));
  ASSERT_TRUE(mPersist->SaveResource(d.get(), package.get()));
  ASSERT_FALSE(package->HasRecord({kTypeFaceResource, group, 1, 0}));

  auto to = Description(kAdult, kMale, 2);
  to->SetKey({kTypeCharacterDescription, group, 2, 0});
  ASSERT_TRUE(d->MakeAgedCopy(kTeen, to.get(), false));
  EXPECT_TRUE(package->HasRecord({kTypeFaceResource, group, 1, 0}));
  EXPECT_EQ(d->GetAge(), kChild);
  EXPECT_EQ(Names(to->GetPartList(1, kCasual1)), "teenFace");
  for (uint32 c : mCatalog->GetCategories()) {
    if (c == mCatalog->GetSkinCategory()) continue;
    SCOPED_TRACE(c);
    const tKVPartKeyList* skins = to->GetPartList(2, uint16(c));
    EXPECT_TRUE(!skins || skins->empty()) << Names(skins);
  }
}

// With the outfit flag only the outfits are drawn (masks 4 and 0): replayed
// from the same seed by the rules, category by category in the catalogue's
// order, with a coin for the whole outfit and the fall-backs.
TEST_F(AgedCopyModel, NewOutfitsAreTheDrawsTheRulesMakeFromTheSeed) {
  const cKVGuid family = G(0xFA), hair = G(0xB0);
  WriteCatalogue({Part("childFace", kChild, 1, kCasual1, family, hair),
                  Part("teenFace", kTeen, 1, kCasual1, family, hair),
                  Part("wholeA", kTeen, 8, kCasual1, {}, {}, 0x4), Part("wholeB", kTeen, 8, kCasual1, {}, {}, 0x5),
                  Part("wholeHidden", kTeen, 8, kCasual1, {}, {}, 0x1),
                  Part("topA", kTeen, 4, kCasual1, {}, {}, 0x4), Part("topB", kTeen, 4, kCasual1, {}, {}, 0x4),
                  Part("topC", kTeen, 4, kCasual1, {}, {}, 0x6), Part("bottomA", kTeen, 0x10, kCasual1, {}, {}, 0x4),
                  Part("bottomHidden", kTeen, 0x10, kCasual1, {}, {}, 0x8),
                  // Category 2 has tops and whole outfits but no bottoms.
                  Part("top2", kTeen, 4, 2, {}, {}, 0x4), Part("whole2", kTeen, 8, 2, {}, {}, 0x4),
                  Part("whole2b", kTeen, 8, 2, {}, {}, 0x4)});
  cIKVSkinCatalog* catalog = KVGetSkinCatalog();
  ASSERT_NE(catalog, nullptr);
  const std::vector<uint32> categories = catalog->GetCategories();
  const uint32 skinCategory = catalog->GetSkinCategory();

  std::map<std::string, int> seen;
  // Seeds spread over the whole word: neighbouring seeds start their
  // streams alike.
  cJQRandom seeds(0x5EED);
  for (uint32 run = 0; run < 120; ++run) {
    const uint32 seed = seeds.Next();
    SCOPED_TRACE(seed);
    auto d = Description(kChild, kMale, 1);
    d->SetHairGuid(hair);
    d->AddPartKey(1, 0xFFFF, mKeys.at("childFace"));
    auto to = Description(kAdult, kMale, 2);

    KVCharacterRandom().Seed(seed);
    ASSERT_TRUE(d->MakeAgedCopy(kTeen, to.get(), true));
    EXPECT_EQ(to->GetValidParts(), 0xFFFF);
    EXPECT_EQ(to->GetAge(), kTeen);

    // The model, on its own stream of the same seed.
    cJQRandom r(seed);
    const cKVGuid skinGuid = to->GetSkinGuid(), hairGuid = to->GetHairGuid();
    auto candidates = [&](uint8 kind, uint32 c) {
      tKVSkinList all, out;
      catalog->FindSkins(all, kTeen, kMale, &skinGuid, &hairGuid, 1, kind, uint16(c), nullptr);
      for (cIKVSkinDescriptor* part : all)
        if (part->GetDescriptor()->GetFlags() & 0x4) out.push_back(part);
      return out;
    };
    auto pick = [&](const tKVSkinList& from) { return std::string(from[r.NextBelow(uint32(from.size()))]->GetDescriptor()->GetName()); };
    for (uint32 c : categories) {
      if (c == skinCategory) continue;
      SCOPED_TRACE(c);
      std::map<uint16, std::string> want{{4, "none"}, {0x10, "none"}, {8, "none"}};
      if (!(catalog->GetCategoryFlags(c) & 0x2)) {
        bool whole = false;
        if (r.NextBelow(100) > 50) {
          const tKVSkinList w = candidates(8, c);
          if (!w.empty()) want[8] = pick(w), whole = true;
        }
        if (!whole) {
          const tKVSkinList tops = candidates(4, c), bottoms = candidates(0x10, c);
          if (!tops.empty()) want[4] = pick(tops), want[8] = "none";
          if (!bottoms.empty()) {
            want[0x10] = pick(bottoms), want[8] = "none";
          } else if (const tKVSkinList w = candidates(8, c); !w.empty()) {
            want[8] = pick(w), want[4] = "none", want[0x10] = "none";
          }
        }
      }
      for (const auto& [kind, name] : want) {
        EXPECT_EQ(Names(to->GetPartList(kind, uint16(c))), name) << "kind " << kind;
        if (c == kCasual1 && name != "none") ++seen[name];
      }
    }
    EXPECT_EQ(KVCharacterRandom().IntegerState(), r.IntegerState()) << "the number of draws";
  }
  // The seeds reach every offered outfit part and never a filtered one.
  for (const char* name : {"wholeA", "wholeB", "topA", "topB", "topC", "bottomA"}) EXPECT_GT(seen[name], 0) << name;
  EXPECT_EQ(seen.count("wholeHidden") + seen.count("bottomHidden"), 0u);
}

}  // namespace charage_model_test
