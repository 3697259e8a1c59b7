// The skin catalogue over packages and folders our own writer made: the
// categories, the segments the first load gathers, the indexes and every
// query's tests, adding and removing descriptors, the segment list and the
// "skincatdir" descriptor directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "character/skins/tests/support/SkinCatalogTestSupport.h"

namespace {

using namespace kvskintest;

// The guids come in pairs so that a test can store one of a pair and query with the other. A query
// for kHair2, for instance, must drop a skin that stores kHair1 and still keep a skin that stores
// no hair tone.
constexpr cKVGuid kTone1{0x11, 1, 1, 1}, kTone2{0x12, 2, 2, 2};
constexpr cKVGuid kHair1{0x21, 1, 1, 1}, kHair2{0x22, 2, 2, 2};
constexpr cKVGuid kFamily1{0x31, 1, 1, 1}, kFamily2{0x32, 2, 2, 2};
constexpr cKVGuid kCreator1{0x41, 1, 1, 1}, kCreator2{0x42, 2, 2, 2};

// The parameters are not in the order of the key's own fields: the initializer puts the group
// second, while callers pass it last because the default nearly always does. Key(kTypeSkin, 5, 2)
// is instance 5 with instance high 2, and Key(kTypeSkin, 2, 0, 0) is instance 2 in group 0.
cJQResourceKey Key(uint32 type, uint32 instance, uint32 high = 0, uint32 group = kSkinCatalogGroup) {
  return {type, group, instance, high};
}

// Serves the typed result lists, whose items hand out their descriptor through GetDescriptor().
// The names keep the list's order, so comparing them checks the order of the rows as well as their
// presence.
template <class List>
std::vector<std::string> Names(const List& list) {
  std::vector<std::string> out;
  for (auto* item : list) out.push_back(item->GetDescriptor()->GetName());
  return out;
}

// A tKVDescriptorList holds the descriptors themselves, so there is no GetDescriptor() step. For
// that list type overload resolution prefers this plain function to the template above.
std::vector<std::string> Names(const tKVDescriptorList& list) {
  std::vector<std::string> out;
  for (cKVCharacterDescriptor* d : list) out.push_back(d->GetName());
  return out;
}

using Strings = std::vector<std::string>;

class SkinCatalog : public SkinCatalogFixture {
 protected:
  // The defaults are single bits for age and gender, which the full masks in AllSkins match, and
  // no outfit bits. The caller must keep the returned pointer while it uses the raw get() pointers
  // that go into package entries.
  cJQRefPtr<cKVSkinDescriptor> Skin(const char* name, uint8 age = 8, uint8 gender = 1, uint8 outfit = 0) {
    auto skin = Make<cKVSkinDescriptor>(kTypeSkin);
    skin->SetName(name);
    skin->SetAge(age);
    skin->SetGender(gender);
    skin->SetOutfit(outfit);
    return skin;
  }
  // Does for the other descriptor kinds what Skin does for skins. The type constant and T must
  // belong together, since the constant is passed on as given.
  template <class T>
  cJQRefPtr<T> Named(uint32 type, const char* name, uint8 age = 8, uint8 gender = 1) {
    auto d = Make<T>(type);
    d->SetName(name);
    d->SetAge(age);
    d->SetGender(gender);
    return d;
  }
  // Lists the skins with every test but the part type switched off. Age and gender need 0xFF for
  // that, since a mask of 0 there matches nothing, while 0 or null turns the other tests off. The
  // query also loads the catalogue if it is not loaded yet, so files must be written before the
  // first call.
  Strings AllSkins(uint8 partType = 0) {
    tKVSkinList skins;
    mCatalog->FindSkins(skins, 0xFF, 0xFF, nullptr, nullptr, 0, partType, 0, nullptr);
    return Names(skins);
  }
  std::string Skins() const { return BaseSkins() + "Skins.package"; }
};

TEST_F(SkinCatalog, CategoriesComeWithTheLoadAndTheMaskDoesNotLoad) {
  // The mask has to be read before any other query: it answers 0 without loading, whereas
  // GetCategoryCount below triggers the load.
  EXPECT_EQ(mCatalog->GetCategoryMask(), 0u);
  EXPECT_FALSE(mCatalog->IsLoaded());
  EXPECT_EQ(mCatalog->GetCategoryCount(), 11);
  EXPECT_TRUE(mCatalog->IsLoaded());
  // 0x7FF is the eleven low bits, one for each category, so mask, count and list must change
  // together.
  EXPECT_EQ(mCatalog->GetCategoryMask(), 0x7FFu);
  EXPECT_EQ(mCatalog->GetCategories(), (std::vector<uint32>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024}));
  // The names stand in the order of the category bits, so index i belongs to 1 << i. The skin
  // category 128 is 1 << 7 and therefore "Naked"; the substitute 8 is 1 << 3 and therefore "Swim".
  Strings names;
  for (const char* n : mCatalog->GetCategoryNames()) names.push_back(n);
  EXPECT_EQ(names, (Strings{"Casual1", "Casual2", "Casual3", "Swim", "Sleep", "Formal", "Underwear", "Naked",
                            "Maternity", "Gym", "TryOn"}));
  EXPECT_EQ(mCatalog->GetSkinCategory(), 128u);
  EXPECT_EQ(mCatalog->GetDefaultCategory(), 1u);
  EXPECT_EQ(mCatalog->GetSubstituteCategory(), 8u);
  // The last row asks for 3, which is two category bits at once and not a category of its own, and
  // gets 0.
  const std::pair<uint32, uint32> categoryFlags[] = {{1, 0},  {2, 0},   {4, 0},   {8, 1},    {16, 1},  {32, 0},
                                                     {64, 1}, {128, 1}, {256, 0}, {512, 1}, {1024, 2}, {3, 0}};
  for (auto [category, flag] : categoryFlags) EXPECT_EQ(mCatalog->GetCategoryFlags(category), flag) << category;
  // Part types 1 and 2 have the flag but their combination 3 does not, so the lookup goes by the
  // exact value and not by shared bits.
  const std::pair<uint32, uint32> partFlags[] = {{0, 0}, {1, 1}, {2, 1}, {3, 0}, {4, 0}, {32, 0}};
  for (auto [part, flag] : partFlags) EXPECT_EQ(mCatalog->GetPartTypeFlags(part), flag) << part;

  // The start registered one binary-writing factory for the nine types.
  cIJQPersistResourceFactory* first = nullptr;
  // GetFactoryForType hands out a reference, so each successful call here is paired with a
  // Release. This first one is held until the end of the block because the loop compares against
  // it.
  ASSERT_TRUE(mPersist->GetFactoryForType(kTypeSkinTone, &first) && first);
  for (uint32 type : cKVCharacterDescriptorFactory::kTypes) {
    cIJQPersistResourceFactory* f = nullptr;
    ASSERT_TRUE(mPersist->GetFactoryForType(type, &f) && f);
    EXPECT_EQ(f, first);
    f->Release();
  }
  // The cast borrows the reference held in first, so descriptors must not be used after the
  // Release below.
  auto* descriptors = dynamic_cast<cKVCharacterDescriptorFactory*>(first);
  ASSERT_NE(descriptors, nullptr);
  EXPECT_FALSE(descriptors->GetWriteXML());
  first->Release();

  // ClearIndexes returns to the unloaded state; the next use loads again.
  mCatalog->ClearIndexes();
  EXPECT_FALSE(mCatalog->IsLoaded());
  EXPECT_EQ(mCatalog->GetDefaultCategory(), 1u);
  EXPECT_TRUE(mCatalog->IsLoaded());
}

// Two "Skins/" paths, Downloads/ and SavedQels/, with a text file, a foreign
// file named like a package and a record that does not load among them.
TEST_F(SkinCatalog, TheLoadGathersEverySegmentAndPassesOverBadInput) {
  // Instances 1 to 6 are spread over the packages and folders below without overlap. The expected
  // lists can therefore be read off the keys, whatever order the segments are opened in.
  auto a = Skin("base skin"), b = Skin("local extra skin");
  auto tone = Named<cKVSkinToneDescriptor>(kTypeSkinTone, "base more tone");
  auto mesh = Named<cKVMeshOverlayDescriptor>(kTypeMeshOverlay, "download mesh");
  auto texture = Named<cKVTextureOverlayDescriptor>(kTypeTextureOverlay, "saved texture");
  ASSERT_TRUE(WriteCatalogPackage(Skins(), {{Key(kTypeSkin, 1), a.get()}}));
  // The upper-case extension shows that the load matches ".package" without regard to case.
  ASSERT_TRUE(WriteCatalogPackage(LocalSkins() + "Extra.PACKAGE", {{Key(kTypeSkin, 2), b.get()}}));
  ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + "More.package", {{Key(kTypeSkinTone, 3), tone.get()}}));
  // This package opens properly but its single record is no property set, so the failure comes at
  // the record and not at the file. The junk file below fails earlier, when it is opened.
  jqrestest::WritePackage(BaseSkins() + "Bad.package", {{Key(kTypeSkin, 4), "not a property set"}});
  WriteText(LocalSkins() + "readme.txt", "read me");
  WriteText(BaseSkins() + "Junk.package", "no package at all");
  // A directory whose name ends like a package must be passed over as well, and must not stop the
  // files beside it from being read.
  std::filesystem::create_directories(LocalSkins() + "Folder.package");
  ASSERT_TRUE(AddFolderSegment(Downloads(), {{Key(kTypeMeshOverlay, 5), mesh.get()}}));
  ASSERT_TRUE(AddFolderSegment(SavedQels(), {{Key(kTypeTextureOverlay, 6), texture.get()}}));
  // Taken after all the input is in place and before the first query, so that any file the load
  // creates shows up as a difference.
  const Strings before = Files();

  EXPECT_EQ(AllSkins(), (Strings{"base skin", "local extra skin"}));
  // Five are filed: two skins, one skin tone, one mesh overlay and one texture overlay. The
  // unreadable record under instance 4 does not count.
  EXPECT_EQ(mCatalog->GetFiledCount(), 5);
  tKVSkinToneList tones;
  mCatalog->FindSkinTones(tones, 0xFF, 0xFF, 0, 0, nullptr);
  EXPECT_EQ(Names(tones), (Strings{"base more tone"}));
  tKVDescriptorList overlays;
  mCatalog->FindOverlays(overlays, 0xFF, 0xFF, 0, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(Names(overlays), (Strings{"download mesh", "saved texture"}));

  // The base "Skins.package" comes first; no file was made or changed: no
  // "Skins.package" where there was none, no "readme.package".
  ASSERT_FALSE(mCatalog->GetSegments().empty());
  cJQString first;
  mCatalog->GetSegments().front()->GetPath(first);
  // Comparing as paths rather than strings lets doubled separators pass, but a different spelling
  // of a name still fails.
  EXPECT_EQ(std::filesystem::path(first.StdString()), std::filesystem::path(Skins()));
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(ReadText(LocalSkins() + "readme.txt"), "read me");
  EXPECT_EQ(ReadText(BaseSkins() + "Junk.package"), "no package at all");

  // A rescan files the same again.
  EXPECT_EQ(mCatalog->Rescan(), 5);
}

// A "Skins" package spelt otherwise on disk (copied from Windows) is read
// under its own spelling: opened by the name the load asks for it read as
// empty, and its descriptors were lost.
TEST_F(SkinCatalog, ASkinsPackageSpeltInLowerCaseIsRead) {
  auto skin = Skin("lower case");
  ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + "skins.package", {{Key(kTypeSkin, 1), skin.get()}}));
  const Strings before = Files();
  EXPECT_EQ(AllSkins(), Strings{"lower case"});
  // One segment means the file was not opened a second time under the usual spelling.
  ASSERT_EQ(mCatalog->GetSegments().size(), 1u);
  cJQString path;
  mCatalog->GetSegments().front()->GetPath(path);
  EXPECT_EQ(std::filesystem::path(path.StdString()), std::filesystem::path(BaseSkins() + "skins.package"));
  EXPECT_EQ(Files(), before);
}

TEST_F(SkinCatalog, WithoutSegmentsQueriesAreEmptyAndAddingFails) {
  EXPECT_EQ(AllSkins(), Strings{});
  // Finding nothing still counts as a finished load, so later queries do not search the folders
  // again until the indexes are cleared.
  EXPECT_TRUE(mCatalog->IsLoaded());
  EXPECT_TRUE(mCatalog->GetSegments().empty());
  auto skin = Skin("nowhere");
  // With no segment given and none in the list there is nowhere to store the record. The add must
  // fail without filing the skin in memory or creating a package, which the checks below confirm.
  EXPECT_FALSE(mCatalog->AddDescriptor(skin.get(), nullptr));
  EXPECT_EQ(AllSkins(), Strings{});
  EXPECT_FALSE(mCatalog->RemoveDescriptor(skin.get()));
  EXPECT_EQ(Files(), Strings{});
}

// A part type with one bit walks a separate list of the skins that carry that bit; other values
// walk all skins and test them. The two routes differ for a skin with outfit 0, which passes the
// test but is in no such list.
TEST_F(SkinCatalog, FindSkinsWalksThePartTypeIndexOfAOneBitPartType) {
  std::vector<cJQRefPtr<cKVSkinDescriptor>> skins = {
      Skin("outfit 0", 8, 1, 0), Skin("outfit 1", 8, 1, 1), Skin("outfit 2", 8, 1, 2),
      Skin("outfit 3", 8, 1, 3), Skin("outfit 4", 8, 1, 4), Skin("outfit 32", 8, 1, 32)};
  std::vector<Entry> entries;
  // The entries hold raw pointers, so the skins vector has to outlive the write. Instances run
  // from 1 in vector order, which makes the expected order the order of declaration.
  for (size_t i = 0; i < skins.size(); ++i) entries.push_back({Key(kTypeSkin, uint32(i + 1)), skins[i].get()});
  ASSERT_TRUE(WriteCatalogPackage(Skins(), entries));
  // Part type 2 misses "outfit 0" because the list for that bit does not hold it. Part type 3 has
  // two bits, so all skins are tested: "outfit 0" passes as unset, 1, 2 and 3 share a bit with it,
  // and 4 and 32 do not.
  const struct {
    uint8 partType;
    Strings expected;
  } cases[] = {
      {2, {"outfit 2", "outfit 3"}},
      {0, {"outfit 0", "outfit 1", "outfit 2", "outfit 3", "outfit 4", "outfit 32"}},
      {3, {"outfit 0", "outfit 1", "outfit 2", "outfit 3"}},
      {4, {"outfit 4"}},
      {32, {"outfit 32"}},
      // No index for bit 6: all skins, of which only outfit 0 passes.
      {64, {"outfit 0"}},
  };
  for (const auto& c : cases) EXPECT_EQ(AllSkins(c.partType), c.expected) << int(c.partType);
}

TEST_F(SkinCatalog, QueriesApplyTheirTestsInKeyOrder) {
  // This skin sets no species, tone, category or creator. Unset values pass those tests except for
  // the creator, which must be equal, so it is missing from the creator case below.
  auto plain = Skin("plain", 8, 1);
  auto teen = Skin("teen", 4, 1);
  teen->SetSpecies(1);
  teen->SetSkinTone(kTone1);
  teen->SetHairTone(kHair1);
  teen->SetCategory(1);
  teen->SetCreator(kCreator1);
  auto adult = Skin("adult", 8, 2);
  adult->SetSpecies(2);
  adult->SetSkinTone(kTone2);
  adult->SetCategory(2);
  adult->SetCreator(kCreator2);
  ASSERT_TRUE(WriteCatalogPackage(
      Skins(), {{Key(kTypeSkin, 1), plain.get()}, {Key(kTypeSkin, 2), teen.get()}, {Key(kTypeSkin, 3), adult.get()}}));
  // Species and category match on a shared bit, so species 3 finds both 1 and 2. In the hair tone
  // 2 case the teen drops out because it stores kHair1, while the adult stays because it stores
  // none.
  const struct {
    const char* what;
    uint8 age, gender, species;
    const cKVGuid *skinTone, *hairTone;
    uint16 category;
    const cKVGuid* creator;
    Strings expected;
  } cases[] = {
      {"any", 0xFF, 0xFF, 0, nullptr, nullptr, 0, nullptr, {"plain", "teen", "adult"}},
      {"age mask 0", 0, 0xFF, 0, nullptr, nullptr, 0, nullptr, {}},
      {"gender mask 0", 0xFF, 0, 0, nullptr, nullptr, 0, nullptr, {}},
      {"adults", 8, 0xFF, 0, nullptr, nullptr, 0, nullptr, {"plain", "adult"}},
      {"males", 0xFF, 2, 0, nullptr, nullptr, 0, nullptr, {"adult"}},
      {"species 1", 0xFF, 0xFF, 1, nullptr, nullptr, 0, nullptr, {"plain", "teen"}},
      {"species 3", 0xFF, 0xFF, 3, nullptr, nullptr, 0, nullptr, {"plain", "teen", "adult"}},
      {"skin tone 1", 0xFF, 0xFF, 0, &kTone1, nullptr, 0, nullptr, {"plain", "teen"}},
      {"hair tone 2", 0xFF, 0xFF, 0, nullptr, &kHair2, 0, nullptr, {"plain", "adult"}},
      {"category 2", 0xFF, 0xFF, 0, nullptr, nullptr, 2, nullptr, {"plain", "adult"}},
      {"category 4", 0xFF, 0xFF, 0, nullptr, nullptr, 4, nullptr, {"plain"}},
      {"creator 1", 0xFF, 0xFF, 0, nullptr, nullptr, 0, &kCreator1, {"teen"}},
  };
  for (const auto& c : cases) {
    tKVSkinList skins;
    // FindSkins takes the species after the two tones, unlike the overlay queries, which take it
    // before them. A swapped 0 and nullptr would still compile, so check the order when copying a
    // call.
    mCatalog->FindSkins(skins, c.age, c.gender, c.skinTone, c.hairTone, c.species, 0, c.category, c.creator);
    EXPECT_EQ(Names(skins), c.expected) << c.what;
  }
}

TEST_F(SkinCatalog, ToneAndFaceQueries) {
  auto t0 = Named<cKVSkinToneDescriptor>(kTypeSkinTone, "flags 0");
  auto t1 = Named<cKVSkinToneDescriptor>(kTypeSkinTone, "flags 1");
  t1->SetFlags(1);
  t1->SetCreator(kCreator1);
  auto t2 = Named<cKVSkinToneDescriptor>(kTypeSkinTone, "flags 2");
  t2->SetFlags(2);
  auto h = Named<cKVHairToneDescriptor>(kTypeHairTone, "hair flags 4");
  h->SetFlags(4);
  auto neutral = Named<cKVFaceNeutralDescriptor>(kTypeFaceNeutral, "neutral", 8, 2);
  auto region = Named<cKVFaceRegionDescriptor>(kTypeFaceRegion, "region");
  auto archetype = Named<cKVFaceArchetypeDescriptor>(kTypeFaceArchetype, "archetype");
  auto modifier = Named<cKVFaceModifierDescriptor>(kTypeFaceModifier, "modifier", 16, 1);
  modifier->SetSpecies(4);
  ASSERT_TRUE(WriteCatalogPackage(
      Skins(), {{Key(kTypeSkinTone, 1), t0.get()},        {Key(kTypeSkinTone, 2), t1.get()},
                {Key(kTypeSkinTone, 3), t2.get()},        {Key(kTypeHairTone, 4), h.get()},
                {Key(kTypeFaceNeutral, 5), neutral.get()}, {Key(kTypeFaceRegion, 6), region.get()},
                {Key(kTypeFaceArchetype, 7), archetype.get()}, {Key(kTypeFaceModifier, 8), modifier.get()}}));
  // Flags 6 is the bits 2 and 4: "flags 2" shares one of them, "flags 0" passes as unset, and
  // "flags 1" shares none. A creator has no such exception for unset values, so kCreator1 finds
  // one tone and kCreator2 finds none.
  const struct {
    uint32 flags;
    const cKVGuid* creator;
    Strings expected;
  } toneCases[] = {
      {0, nullptr, {"flags 0", "flags 1", "flags 2"}},
      {1, nullptr, {"flags 0", "flags 1"}},
      {6, nullptr, {"flags 0", "flags 2"}},
      {0, &kCreator1, {"flags 1"}},
      {0, &kCreator2, {}},
  };
  for (const auto& c : toneCases) {
    tKVSkinToneList tones;
    mCatalog->FindSkinTones(tones, 0xFF, 0xFF, 0, c.flags, c.creator);
    EXPECT_EQ(Names(tones), c.expected) << c.flags;
  }
  tKVHairToneList hair;
  mCatalog->FindHairTones(hair, 0xFF, 0xFF, 0, 1, nullptr);
  EXPECT_EQ(Names(hair), Strings{});
  mCatalog->FindHairTones(hair, 0xFF, 0xFF, 0, 4, nullptr);
  EXPECT_EQ(Names(hair), Strings{"hair flags 4"});

  tKVFaceNeutralList neutrals;
  mCatalog->FindFaceNeutrals(neutrals, 8, 2, 0);
  EXPECT_EQ(Names(neutrals), Strings{"neutral"});
  // The list still holds "neutral" from the call before. Expecting it to be empty shows that a
  // query replaces the contents of its list and does not append.
  mCatalog->FindFaceNeutrals(neutrals, 8, 1, 0);
  EXPECT_EQ(Names(neutrals), Strings{});
  tKVFaceRegionList regions;
  mCatalog->FindFaceRegions(regions, 0xFF, 0xFF, 0);
  EXPECT_EQ(Names(regions), Strings{"region"});
  tKVFaceArchetypeList archetypes;
  // The archetype stores no species, so it passes a species mask of 7. The modifier below stores
  // 4, which shares no bit with 3 and is found with 4.
  mCatalog->FindFaceArchetypes(archetypes, 0xFF, 0xFF, 7);
  EXPECT_EQ(Names(archetypes), Strings{"archetype"});
  tKVFaceModifierList modifiers;
  mCatalog->FindFaceModifiers(modifiers, 16, 1, 3);
  EXPECT_EQ(Names(modifiers), Strings{});
  mCatalog->FindFaceModifiers(modifiers, 16, 1, 4);
  EXPECT_EQ(Names(modifiers), Strings{"modifier"});
}

TEST_F(SkinCatalog, OverlaysListMeshesFirstAndKeysOrderByInstanceHighThenInstance) {
  auto texture = Named<cKVTextureOverlayDescriptor>(kTypeTextureOverlay, "texture family 1");
  texture->SetFamily(kFamily1);
  texture->SetOutfit(2);
  auto texture2 = Named<cKVTextureOverlayDescriptor>(kTypeTextureOverlay, "texture family 2");
  texture2->SetFamily(kFamily2);
  texture2->SetOutfit(1);
  auto mesh = Named<cKVMeshOverlayDescriptor>(kTypeMeshOverlay, "mesh family 1");
  mesh->SetFamily(kFamily1);
  auto s1 = Skin("inst 5 high 2"), s2 = Skin("inst 1 high 3"), s3 = Skin("inst 9 high 1"), s4 = Skin("inst 3 high 1");
  // The mesh has instance 9, higher than both textures, so listing it first cannot be the result
  // of key order alone. The skins are written out of order for the same reason: instance 1 with
  // high 3 must come last, after instance 9 with high 1.
  ASSERT_TRUE(WriteCatalogPackage(Skins(), {{Key(kTypeTextureOverlay, 1), texture.get()},
                                            {Key(kTypeTextureOverlay, 2), texture2.get()},
                                            {Key(kTypeMeshOverlay, 9), mesh.get()},
                                            {Key(kTypeSkin, 5, 2), s1.get()},
                                            {Key(kTypeSkin, 1, 3), s2.get()},
                                            {Key(kTypeSkin, 9, 1), s3.get()},
                                            {Key(kTypeSkin, 3, 1), s4.get()}}));
  EXPECT_EQ(AllSkins(), (Strings{"inst 3 high 1", "inst 9 high 1", "inst 5 high 2", "inst 1 high 3"}));

  tKVDescriptorList overlays;
  mCatalog->FindOverlays(overlays, 0xFF, 0xFF, 0, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(Names(overlays), (Strings{"mesh family 1", "texture family 1", "texture family 2"}));
  // The family must match exactly, like a creator. With kFamily2 the mesh query below comes back
  // empty.
  mCatalog->FindOverlays(overlays, 0xFF, 0xFF, 0, nullptr, nullptr, &kFamily1, 0);
  EXPECT_EQ(Names(overlays), (Strings{"mesh family 1", "texture family 1"}));
  tKVMeshOverlayList meshes;
  mCatalog->FindMeshOverlays(meshes, 0xFF, 0xFF, 0, nullptr, nullptr, &kFamily2, 0);
  EXPECT_EQ(Names(meshes), Strings{});
  tKVTextureOverlayList textures;
  // The last two arguments are outfit and category. Outfit 1 drops the overlay that has outfit 2,
  // and outfit 0 switches the test off.
  mCatalog->FindTextureOverlays(textures, 0xFF, 0xFF, 0, nullptr, nullptr, nullptr, 1, 0);
  EXPECT_EQ(Names(textures), Strings{"texture family 2"});
  mCatalog->FindTextureOverlays(textures, 0xFF, 0xFF, 0, nullptr, nullptr, nullptr, 0, 0);
  EXPECT_EQ(Names(textures), (Strings{"texture family 1", "texture family 2"}));
}

// The queries against the tests written out one by one in their listed
// order over the descriptors themselves, for many mixed descriptors and
// queries: the same rows in the same order.
TEST_F(SkinCatalog, QueriesAgreeWithTheTestsAppliedOneByOne) {
  // Slot 0 of each table is null. In a query that means no test, and for a stored value the guid
  // helper turns it into the zero guid, meaning unset.
  const cKVGuid* tones[] = {nullptr, &kTone1, &kTone2};
  const cKVGuid* hairs[] = {nullptr, &kHair1, &kHair2};
  const cKVGuid* families[] = {nullptr, &kFamily1, &kFamily2};
  const cKVGuid* creators[] = {nullptr, &kCreator1, &kCreator2};
  const cKVGuid zero;
  auto guid = [&](const cKVGuid* const* table, uint32 n) { return table[n % 3] ? *table[n % 3] : zero; };
  // A fixed seed makes the data repeat from run to run, so a reported round can be replayed. Some
  // calls draw several numbers in one argument list, whose evaluation order the language leaves
  // open; the expected rows are therefore worked out from the descriptors and not from the
  // numbers.
  uint32 seed = 12345;
  // A linear congruential generator on wrapping unsigned arithmetic. The shift drops the lowest
  // eight bits, which repeat after short periods in such a generator and would spoil the small
  // remainders taken below.
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  // Gives 0, the unset value, about one time in three, and otherwise one of the six bits from 1 to
  // 32.
  auto bits8 = [&] { return uint8(next() % 3 == 0 ? 0 : 1u << (next() % 6)); };

  std::vector<cJQRefPtr<cKVSkinDescriptor>> skins;
  std::vector<cJQRefPtr<cKVTextureOverlayDescriptor>> overlays;
  std::vector<cJQRefPtr<cKVSkinToneDescriptor>> skinTones;
  std::vector<Entry> entries;
  for (uint32 i = 0; i < 150; ++i) {
    // Age and gender may come out as 0. Such a skin shares no bit with any mask and must not
    // appear in any result.
    auto s = Skin(("skin " + std::to_string(i)).c_str(), uint8(next() & 0x3F), uint8(next() & 3), bits8());
    s->SetSpecies(bits8());
    s->SetCategory(uint16(next() % 3 == 0 ? 0 : 1u << (next() % 11)));
    s->SetSkinTone(guid(tones, next()));
    s->SetHairTone(guid(hairs, next()));
    s->SetCreator(guid(creators, next()));
    // The skin, overlay and tone of one turn share the instance i + 1 and differ in type. Since
    // instances rise with i, walking the three vectors in order gives the key order expected of
    // the queries.
    entries.push_back({Key(kTypeSkin, i + 1), s.get()});
    skins.push_back(s);
    auto o = Named<cKVTextureOverlayDescriptor>(kTypeTextureOverlay, ("overlay " + std::to_string(i)).c_str(),
                                                uint8(next() & 0x3F), uint8(next() & 3));
    o->SetSpecies(bits8());
    o->SetOutfit(bits8());
    o->SetCategory(uint16(next() % 3 == 0 ? 0 : 1u << (next() % 11)));
    o->SetSkinTone(guid(tones, next()));
    o->SetHairTone(guid(hairs, next()));
    o->SetFamily(guid(families, next()));
    entries.push_back({Key(kTypeTextureOverlay, i + 1), o.get()});
    overlays.push_back(o);
    auto t = Named<cKVSkinToneDescriptor>(kTypeSkinTone, ("tone " + std::to_string(i)).c_str(), uint8(next() & 0x3F),
                                          uint8(next() & 3));
    t->SetSpecies(bits8());
    t->SetFlags(next() % 3 == 0 ? 0 : 1u << (next() % 20));
    t->SetCreator(guid(creators, next()));
    entries.push_back({Key(kTypeSkinTone, i + 1), t.get()});
    skinTones.push_back(t);
  }
  ASSERT_TRUE(WriteCatalogPackage(Skins(), entries));

  // Passes when either side is 0 or when they share a bit: query 6 against 2 passes, 1 against 2
  // fails.
  auto bitOrZero = [](uint32 q, uint32 v) { return q == 0 || v == 0 || (q & v) != 0; };
  // An unset stored tone suits every query, whereas same below rejects an unset value as soon as
  // the query names one.
  auto toneOk = [&](const cKVGuid* q, const cKVGuid& v) { return !q || v == zero || *q == v; };
  auto same = [](const cKVGuid* q, const cKVGuid& v) { return !q || *q == v; };
  for (int round = 0; round < 400; ++round) {
    const uint8 age = uint8(next() % 4 == 0 ? 0xFF : next() & 0x3F), gender = uint8(next() % 4);
    const uint8 species = bits8(), outfit = bits8();
    const uint16 category = uint16(next() % 2 ? 0 : next() & 0x7FF);
    const uint32 flags = next() % 2 ? 0 : next() & 0xFFFFF;
    const cKVGuid *tone = tones[next() % 3], *hair = hairs[next() % 3], *family = families[next() % 3],
                  *creator = creators[next() % 3];

    Strings expected;
    // A one-bit part type walks only the skins with that outfit bit (every
    // bit of the six has skins here).
    const bool indexed = outfit != 0 && (outfit & (outfit - 1)) == 0;
    for (auto& s : skins)
      if ((s->GetAge() & age) && (s->GetGender() & gender) && bitOrZero(species, s->GetSpecies()) &&
          toneOk(tone, s->GetSkinTone()) && toneOk(hair, s->GetHairTone()) && bitOrZero(outfit, s->GetOutfit()) &&
          (!indexed || (s->GetOutfit() & outfit)) && bitOrZero(category, s->GetCategory()) &&
          same(creator, s->GetCreator()))
        expected.push_back(s->GetName());
    tKVSkinList foundSkins;
    mCatalog->FindSkins(foundSkins, age, gender, tone, hair, species, outfit, category, creator);
    EXPECT_EQ(Names(foundSkins), expected) << "skins, round " << round;

    expected.clear();
    for (auto& o : overlays)
      if ((o->GetAge() & age) && (o->GetGender() & gender) && bitOrZero(species, o->GetSpecies()) &&
          toneOk(tone, o->GetSkinTone()) && toneOk(hair, o->GetHairTone()) && same(family, o->GetFamily()) &&
          bitOrZero(outfit, o->GetOutfit()) && bitOrZero(category, o->GetCategory()))
        expected.push_back(o->GetName());
    tKVTextureOverlayList foundOverlays;
    // Overlays are expected to have no part type index: one with outfit 0 is found for a one-bit
    // outfit too, where a skin would not be.
    mCatalog->FindTextureOverlays(foundOverlays, age, gender, species, tone, hair, family, outfit, category);
    EXPECT_EQ(Names(foundOverlays), expected) << "overlays, round " << round;

    expected.clear();
    for (auto& t : skinTones)
      if ((t->GetAge() & age) && (t->GetGender() & gender) && bitOrZero(species, t->GetSpecies()) &&
          bitOrZero(flags, t->GetFlags()) && same(creator, t->GetCreator()))
        expected.push_back(t->GetName());
    tKVSkinToneList foundTones;
    mCatalog->FindSkinTones(foundTones, age, gender, species, flags, creator);
    EXPECT_EQ(Names(foundTones), expected) << "tones, round " << round;
  }
}

TEST_F(SkinCatalog, AddDescriptorNumbersStoresAndFilesAtOnce) {
  auto existing = Skin("existing");
  ASSERT_TRUE(WriteCatalogPackage(Skins(), {{Key(kTypeSkin, 1), existing.get()}}));
  EXPECT_EQ(AllSkins(), Strings{"existing"});
  const uint32 counter = mCatalog->GetInstanceCounter();
  // A counter above 0 also keeps counter + 1 clear of instance 1, which "existing" occupies.
  EXPECT_NE(counter, 0u);

  // A descriptor already stored under the counter's next value.
  auto taken = Skin("taken");
  taken->SetKey(Key(kTypeSkin, counter + 1));
  ASSERT_TRUE(mCatalog->AddDescriptor(taken.get(), nullptr));

  auto added = Skin("added", 8, 1, 2);
  // An all-zero key asks the catalogue to fill it in. The type, the group and a free instance must
  // all be set on the descriptor itself, as the key read back below shows.
  added->SetKey({0, 0, 0, 0});
  ASSERT_TRUE(mCatalog->AddDescriptor(added.get(), nullptr));
  cJQResourceKey key;
  added->GetKey(&key);
  // The number after the counter is taken, so numbering has to step over it and not overwrite the
  // record. With a counter of 100, "taken" sits at 101 and "added" gets 102.
  EXPECT_EQ(key, Key(kTypeSkin, counter + 2));
  EXPECT_EQ(AllSkins(), (Strings{"existing", "taken", "added"}));
  EXPECT_EQ(AllSkins(2), Strings{"added"});
  EXPECT_TRUE(mCatalog->GetSegments().front()->HasRecord(key));

  // A descriptor of no kind whose key has no type is refused.
  cJQRefPtr<cKVCharacterDescriptor> none(new cKVCharacterDescriptor());
  EXPECT_FALSE(mCatalog->AddDescriptor(none.get(), nullptr));

  // Stored for good: a fresh load finds both.
  mCatalog->ClearIndexes();
  // Clearing the indexes makes the catalogue load again, and purging the caches keeps that load
  // from being answered with objects still in memory. Both are needed to show that the records
  // reached the package.
  mPersist->PurgeCaches();
  EXPECT_EQ(AllSkins(), (Strings{"existing", "taken", "added"}));
}

TEST_F(SkinCatalog, AFailedWriteKeepsTheStoredDescriptor) {
  auto old = Skin("old");
  ASSERT_TRUE(WriteCatalogPackage(Skins(), {{Key(kTypeSkin, 7), old.get()}}));
  EXPECT_EQ(AllSkins(), Strings{"old"});
  // Without the key-list factory the descriptor's record cannot be written.
  mPersist->UnregisterResourceFactory(kCLSIDKVGenericResourceFactory);
  auto replacement = Skin("new");
  replacement->SetKey(Key(kTypeSkin, 7));
  EXPECT_FALSE(mCatalog->AddDescriptor(replacement.get(), nullptr));
  EXPECT_EQ(AllSkins(), Strings{"old"});
  cJQRefPtr<cKVGenericResourceFactory> generic(new cKVGenericResourceFactory());
  // The factory is registered again before the fresh load. The check after it then shows that the
  // failed write left the stored record whole, and not just the row in memory.
  mPersist->RegisterResourceFactory(kCLSIDKVGenericResourceFactory, kTypeKVResourceKeyList, generic.get());
  mCatalog->ClearIndexes();
  mPersist->PurgeCaches();
  EXPECT_EQ(AllSkins(), Strings{"old"});
}

// A skin stored again under its key with other outfit bits is listed under
// the part types it has now and no longer under the ones it had, whether it
// comes as a new object or as the catalogue's own object changed.
TEST_F(SkinCatalog, ASkinStoredAgainIsFiledUnderItsNewOutfitBitsOnly) {
  // Outfit 3 is the bits 1 and 2, so the skin starts out in two part type lists and the
  // replacement has to leave one of them.
  auto skin = Skin("old", 8, 1, 3);
  ASSERT_TRUE(WriteCatalogPackage(Skins(), {{Key(kTypeSkin, 1), skin.get()}}));
  EXPECT_EQ(AllSkins(1), Strings{"old"});
  EXPECT_EQ(AllSkins(2), Strings{"old"});

  auto replacement = Skin("new", 8, 1, 2);
  replacement->SetKey(Key(kTypeSkin, 1));
  ASSERT_TRUE(mCatalog->AddDescriptor(replacement.get(), nullptr));
  EXPECT_EQ(AllSkins(), Strings{"new"});
  EXPECT_EQ(AllSkins(1), Strings{});
  EXPECT_EQ(AllSkins(2), Strings{"new"});

  tKVSkinList found;
  mCatalog->FindSkins(found, 0xFF, 0xFF, nullptr, nullptr, 0, 2, 0, nullptr);
  ASSERT_EQ(found.size(), 1u);
  // Keeps a reference of its own, because storing the skin again may change the rows that found
  // points to.
  cJQRefPtr<cKVSkinDescriptor> own(dynamic_cast<cKVSkinDescriptor*>(found[0]->GetDescriptor()));
  ASSERT_TRUE(own);
  // Changes the very object the catalogue has filed under bit 2. By the time AddDescriptor runs,
  // its outfit bits no longer tell where it was filed, so the old list has to be cleared without
  // relying on them.
  own->SetOutfit(4);
  ASSERT_TRUE(mCatalog->AddDescriptor(own.get(), nullptr));
  EXPECT_EQ(AllSkins(2), Strings{});
  EXPECT_EQ(AllSkins(4), Strings{"new"});

  mCatalog->ClearIndexes();
  mPersist->PurgeCaches();
  EXPECT_EQ(AllSkins(2), Strings{});
  EXPECT_EQ(AllSkins(4), Strings{"new"});
}

TEST_F(SkinCatalog, RemoveDescriptorDeletesAndUnindexes) {
  // Two outfit bits put the skin in two part type lists, and the removal has to take it out of
  // both as well as out of the full list.
  auto skin = Skin("both parts", 8, 1, 3);
  auto other = Skin("other");
  ASSERT_TRUE(WriteCatalogPackage(Skins(), {{Key(kTypeSkin, 1), skin.get()}, {Key(kTypeSkin, 2), other.get()}}));
  tKVSkinList found;
  mCatalog->FindSkins(found, 0xFF, 0xFF, nullptr, nullptr, 0, 1, 0, nullptr);
  ASSERT_EQ(found.size(), 1u);
  // The catalogue's own object, as a caller gets it from a query.
  cJQRefPtr<cKVCharacterDescriptor> held(found[0]->GetDescriptor());
  ASSERT_TRUE(mCatalog->RemoveDescriptor(held.get()));
  EXPECT_EQ(AllSkins(), Strings{"other"});
  EXPECT_EQ(AllSkins(1), Strings{});
  EXPECT_EQ(AllSkins(2), Strings{});
  EXPECT_FALSE(mCatalog->GetSegments().front()->HasRecord(Key(kTypeSkin, 1)));
  EXPECT_FALSE(mCatalog->RemoveDescriptor(held.get())) << "no longer stored";
  // The first key has the instance of "other" but group 0, so ignoring the group would delete the
  // wrong skin. The second has instance 0. Both must be refused, and "other" must still be listed
  // afterwards.
  const cJQResourceKey badKeys[] = {Key(kTypeSkin, 2, 0, 0), Key(kTypeSkin, 0)};
  for (const cJQResourceKey& k : badKeys) {
    auto probe = Skin("probe");
    probe->SetKey(k);
    EXPECT_FALSE(mCatalog->RemoveDescriptor(probe.get()));
  }
  EXPECT_EQ(AllSkins(), Strings{"other"});
  mCatalog->ClearIndexes();
  mPersist->PurgeCaches();
  EXPECT_EQ(AllSkins(), Strings{"other"});
}

TEST_F(SkinCatalog, TheSegmentListKeepsOneEntryPerSegment) {
  auto skin = Skin("later");
  // The package lies one level above the "Skins" folder, where the load does not look, so its skin
  // can come in only through AddSegment.
  ASSERT_TRUE(WriteCatalogPackage(BaseSkins() + "../Later.package", {{Key(kTypeSkin, 1), skin.get()}}));
  EXPECT_EQ(AllSkins(), Strings{});
  cJQString path((BaseSkins() + "../Later.package").c_str());
  ASSERT_TRUE(mPersist->OpenPackageFile(path));
  cJQDBSegment* segment = mPersist->GetSegmentAt(0);
  ASSERT_NE(segment, nullptr);
  EXPECT_FALSE(mCatalog->HasSegment(segment));
  EXPECT_FALSE(mCatalog->RemoveSegment(segment));
  EXPECT_TRUE(mCatalog->AddSegment(segment));
  // Adding a segment that is already listed succeeds but leaves the list at one entry, so callers
  // need not check HasSegment first.
  EXPECT_TRUE(mCatalog->AddSegment(segment));
  EXPECT_EQ(mCatalog->GetSegments().size(), 1u);
  EXPECT_FALSE(mCatalog->AddSegment(nullptr));
  // Contributes at the next rescan.
  EXPECT_EQ(AllSkins(), Strings{});
  EXPECT_EQ(mCatalog->Rescan(), 1);
  EXPECT_EQ(AllSkins(), Strings{"later"});
  EXPECT_TRUE(mCatalog->RemoveSegment(segment));
  EXPECT_FALSE(mCatalog->HasSegment(segment));
  // With the segment out of the list the rescan files nothing, although the package is still open
  // in the resource manager.
  EXPECT_EQ(mCatalog->Rescan(), 0);
}

TEST_F(SkinCatalog, ADescriptorDirectoryOnTheCommandLineStoresXML) {
  const std::string dir = Path("SkinCat");
  // Must come before the first query, since the load reads the command line. The quotes are part
  // of the argument and have to be stripped, or the folder checked below would not be the one
  // made.
  mFramework.SetCommandLine({"KV2Roomwright", "-skincatdir:\"" + dir + "\""});
  auto existing = Skin("in package");
  ASSERT_TRUE(WriteCatalogPackage(Skins(), {{Key(kTypeSkin, 1), existing.get()}}));
  EXPECT_EQ(AllSkins(), Strings{"in package"});
  // The package and the directory are a segment each. The test does not create the directory, so
  // its presence on the next line is the work of the load.
  ASSERT_EQ(mCatalog->GetSegments().size(), 2u);
  EXPECT_TRUE(std::filesystem::is_directory(dir));

  auto added = Skin("in directory");
  added->SetKey({0, 0, 0, 0});
  // With no segment named, the new skin goes to the directory and not to "Skins.package", as the
  // file read below shows.
  ASSERT_TRUE(mCatalog->AddDescriptor(added.get(), nullptr));
  cJQResourceKey key;
  added->GetKey(&key);
  char name[32];
  // The file is named after the instance in eight hex digits with leading zeros, so instance 0x1a
  // is "0000001a.skine".
  std::snprintf(name, sizeof name, "%8.8x.skine", key.mnInstance);
  const std::string text = ReadText(dir + "/" + name);
  // Stops the test here on a missing or empty file, before the first character is looked at.
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text[0], '<');
  EXPECT_NE(text.find("in directory"), std::string::npos);
  EXPECT_EQ(AllSkins(), (Strings{"in package", "in directory"}));
}

TEST_F(SkinCatalog, ADescriptorDirectoryThatCannotBeMadeEndsTheLoad) {
  // A plain file stands where a parent folder would be needed, so creating "blocker/SkinCat"
  // fails.
  WriteText(Path("blocker"), "a file");
  mFramework.SetCommandLine({"KV2Roomwright", "-skincatdir:" + Path("blocker/SkinCat")});
  auto skin = Skin("in package");
  ASSERT_TRUE(WriteCatalogPackage(Skins(), {{Key(kTypeSkin, 1), skin.get()}}));
  EXPECT_EQ(AllSkins(), Strings{});
  // The failed load still counts as loaded and keeps its categories, but it has no segments, not
  // even the package that could be read.
  EXPECT_TRUE(mCatalog->IsLoaded());
  EXPECT_TRUE(mCatalog->GetSegments().empty());
  EXPECT_EQ(mCatalog->GetCategoryCount(), 11);
  EXPECT_EQ(mCatalog->Rescan(), 0);
  // Once the command line no longer names it, the next load finds the package.
  mFramework.SetCommandLine({});
  // Changing the command line has no effect on a catalogue that is already loaded; it takes
  // ClearIndexes to make the next query load again.
  EXPECT_EQ(AllSkins(), Strings{});
  mCatalog->ClearIndexes();
  EXPECT_EQ(AllSkins(), Strings{"in package"});
}

}  // namespace
