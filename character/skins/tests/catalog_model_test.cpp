// The skin catalogue against a model of what it should hold, over seeded
// sets of packages our own writer made: two "Skins/" folders (one "Skins"
// package spelt in lower case), further package files among an empty one, a
// damaged one and a file that is no package, the user's Downloads/ and
// SavedQels/ folders, a package open elsewhere that the catalogue does not
// gather, and one key stored in two segments. The model follows the first
// load, descriptors added and removed, packages added and removed between
// queries and a fresh load; every kind's full listing (in key order), every
// part-type listing and seeded filtered queries are compared with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>

#include "character/skins/tests/support/SkinCatalogTestSupport.h"

namespace {

using namespace kvskintest;
using Strings = std::vector<std::string>;

// The first entry is the value-initialised guid. Rows may carry it, and for tones it counts as no
// tone at all; queries draw from the other two entries or pass null.
constexpr cKVGuid kGuids[] = {{}, {0x51, 1, 1, 1}, {0x52, 2, 2, 2}};

using Row = CatalogRow;
// Key order: type, group, instance-high, instance.
using KeyOrder = cJQResourceKeyLess;
using Model = std::map<cJQResourceKey, Row, KeyOrder>;

// Indexed by descriptor kind. Kinds run from 1 to 9, so slot 0 is filler, and the order has to
// match the kDescriptorKind values because Made() picks the factory type from here.
constexpr uint32 kKindTypes[10] = {0,           kTypeSkin,        kTypeSkinTone,   kTypeHairTone,
                                   kTypeTextureOverlay, kTypeMeshOverlay, kTypeFaceNeutral, kTypeFaceRegion,
                                   kTypeFaceArchetype,  kTypeFaceModifier};

// Fixture that builds seeded rows, writes them out as packages or folders, and compares what
// mCatalog lists with a Model map. Rows and queries come from one generator, so a test run repeats
// exactly.
class SkinCatalogModel : public SkinCatalogFixture {
 protected:
  // Shared by row making, queries and the test body. One extra or missing draw anywhere changes
  // every row and query drawn after it.
  uint32 mSeed = 4242;
  // A linear congruential step that wraps at 32 bits. The low eight bits are dropped because with
  // a power-of-two modulus they repeat after short cycles, which would show in the small
  // remainders taken by callers.
  uint32 Next() { return (mSeed = mSeed * 1103515245u + 12345u) >> 8; }
  // Zero about one time in three, otherwise a single bit below `bits`: with 4 the results are 0,
  // 1, 2, 4 or 8. The result is a uint8, so `bits` must not exceed 8. A zero result takes one
  // draw, the others two.
  uint8 OneBitOrZero(uint32 bits) { return uint8(Next() % 3 == 0 ? 0 : 1u << (Next() % bits)); }

  Row RandomRow(uint32 kind, const std::string& name) {
    Row r;
    r.name = name;
    r.kind = kind;
    // Age and gender may come out as 0. Such a row is still written and filed, but no age or
    // gender mask can match it, so it must not show up in any listing.
    r.age = uint8(Next() & 0x3F);
    r.gender = uint8(Next() & 3);
    r.species = OneBitOrZero(4);
    r.flags = Next() % 3 == 0 ? 0 : 1u << (Next() % 8);
    r.creator = kGuids[Next() % 3];
    // Outfit is drawn just for the two kinds on which Made() sets it. For the rest it stays at the
    // Row default, so the model does not claim a value the descriptor never received.
    if (kind == kDescriptorKindSkin || kind == kDescriptorKindTextureOverlay) r.outfit = OneBitOrZero(6);
    if (kind == kDescriptorKindSkin || kind == kDescriptorKindTextureOverlay || kind == kDescriptorKindMeshOverlay) {
      // One of eleven bits or none, the same range as the 0x7FF mask used for category queries.
      r.category = uint16(Next() % 3 == 0 ? 0 : 1u << (Next() % 11));
      r.skinTone = kGuids[Next() % 3];
      r.hairTone = kGuids[Next() % 3];
      r.family = kGuids[Next() % 3];
    }
    return r;
  }

  // A descriptor object made by the factory from the row.
  cJQRefPtr<cKVCharacterDescriptor> Made(const Row& r) {
    cJQRefPtr<cKVCharacterDescriptor> d = Make<cKVCharacterDescriptor>(kKindTypes[r.kind]);
    EXPECT_TRUE(d);
    // EXPECT_TRUE records the failure but does not stop the function, so this return keeps the
    // setters below from running on a null pointer.
    if (!d) return d;
    d->SetName(r.name.c_str());
    d->SetAge(r.age);
    d->SetGender(r.gender);
    d->SetSpecies(r.species);
    d->SetFlags(r.flags);
    d->SetCreator(r.creator);
    // The concrete class decides which further fields are set. Skin tones, hair tones and the face
    // kinds match no branch and carry the common fields alone; mesh overlays get no outfit.
    if (auto* s = dynamic_cast<cKVSkinDescriptor*>(d.get())) {
      s->SetOutfit(r.outfit), s->SetCategory(r.category), s->SetSkinTone(r.skinTone), s->SetHairTone(r.hairTone);
      s->SetFamily(r.family);
    } else if (auto* t = dynamic_cast<cKVTextureOverlayDescriptor*>(d.get())) {
      t->SetOutfit(r.outfit), t->SetCategory(r.category), t->SetSkinTone(r.skinTone), t->SetHairTone(r.hairTone);
      t->SetFamily(r.family);
    } else if (auto* m = dynamic_cast<cKVMeshOverlayDescriptor*>(d.get())) {
      m->SetCategory(r.category), m->SetSkinTone(r.skinTone), m->SetHairTone(r.hairTone), m->SetFamily(r.family);
    }
    return d;
  }

  // Seeded rows of every kind under fresh instances, `count` per package.
  Model Seeded(const std::string& prefix, uint32 count, uint32& instance) {
    // `instance` is taken by reference and raised before each use, so successive calls cannot
    // produce the same key. Starting from 0x100, the first row gets 0x101.
    Model rows;
    for (uint32 i = 0; i < count; ++i) {
      const uint32 kind = 1 + Next() % 9;
      // Instance-high sorts before instance, so drawing it from 0 to 2 makes key order differ from
      // creation order: a later row with high 0 is listed before an earlier one of the same type
      // with high 1.
      const uint32 high = Next() % 3;
      rows[{kKindTypes[kind], kSkinCatalogGroup, ++instance, high}] = RandomRow(kind, prefix + std::to_string(i));
    }
    return rows;
  }

  bool Write(const std::string& path, const Model& rows) {
    // Owns the descriptors while the package is written. The entries hold raw pointers, so these
    // references must live until WriteCatalogPackage returns.
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> held;
    std::vector<Entry> entries;
    for (const auto& [key, row] : rows) {
      held.push_back(Made(row));
      entries.push_back({key, held.back().get()});
    }
    return WriteCatalogPackage(path, entries);
  }
  cJQRefPtr<cJQDBSegment> Folder(const std::string& folder, const Model& rows) {
    // Keeps the descriptors alive behind the raw pointers in the entries, as in Write().
    std::vector<cJQRefPtr<cKVCharacterDescriptor>> held;
    std::vector<Entry> entries;
    for (const auto& [key, row] : rows) {
      held.push_back(Made(row));
      entries.push_back({key, held.back().get()});
    }
    return AddFolderSegment(folder, entries);
  }

  // What the catalogue lists of one kind with every test open.
  Strings Listed(uint32 kind) {
    Strings out;
    // Generic because each list type has its own item type. Names are kept in the order the
    // catalogue returned them, since order is part of what is compared.
    auto names = [&out](const auto& list) {
      for (auto* item : list) out.push_back(item->GetDescriptor()->GetName());
    };
    // Age and gender get full masks, as a zero mask there would match nothing; the other arguments
    // are zero or null, which switches their tests off.
    switch (kind) {
      case kDescriptorKindSkin: {
        tKVSkinList l;
        mCatalog->FindSkins(l, 0xFF, 0xFF, nullptr, nullptr, 0, 0, 0, nullptr);
        names(l);
        break;
      }
      case kDescriptorKindSkinTone: {
        tKVSkinToneList l;
        mCatalog->FindSkinTones(l, 0xFF, 0xFF, 0, 0, nullptr);
        names(l);
        break;
      }
      case kDescriptorKindHairTone: {
        tKVHairToneList l;
        mCatalog->FindHairTones(l, 0xFF, 0xFF, 0, 0, nullptr);
        names(l);
        break;
      }
      case kDescriptorKindTextureOverlay: {
        tKVTextureOverlayList l;
        mCatalog->FindTextureOverlays(l, 0xFF, 0xFF, 0, nullptr, nullptr, nullptr, 0, 0);
        names(l);
        break;
      }
      case kDescriptorKindMeshOverlay: {
        tKVMeshOverlayList l;
        mCatalog->FindMeshOverlays(l, 0xFF, 0xFF, 0, nullptr, nullptr, nullptr, 0);
        names(l);
        break;
      }
      case kDescriptorKindFaceNeutral: {
        tKVFaceNeutralList l;
        mCatalog->FindFaceNeutrals(l, 0xFF, 0xFF, 0);
        names(l);
        break;
      }
      case kDescriptorKindFaceRegion: {
        tKVFaceRegionList l;
        mCatalog->FindFaceRegions(l, 0xFF, 0xFF, 0);
        names(l);
        break;
      }
      case kDescriptorKindFaceArchetype: {
        tKVFaceArchetypeList l;
        mCatalog->FindFaceArchetypes(l, 0xFF, 0xFF, 0);
        names(l);
        break;
      }
      // Kind 9, the face modifiers. Any value without a case of its own would land here too.
      default: {
        tKVFaceModifierList l;
        mCatalog->FindFaceModifiers(l, 0xFF, 0xFF, 0);
        names(l);
        break;
      }
    }
    return out;
  }

  // Walks the map in key order, so the result is an ordered expectation: a catalogue listing with
  // the right names in the wrong order fails.
  static Strings Expected(const Model& model, const std::function<bool(const Row&)>& keep) {
    Strings out;
    for (const auto& [key, row] : model)
      if (keep(row)) out.push_back(row.name);
    return out;
  }

  // Every index and seeded filtered queries against the model.
  void Compare(const Model& model, const char* when) {
    // Adds the phase name to each failure reported below, since the same checks run many times in
    // the test.
    SCOPED_TRACE(when);
    // Rows of every kind listed with every test open pass all tests but age
    // and gender, whose masks are full: only rows with both non-zero.
    auto listable = [](const Row& r) { return r.age != 0 && r.gender != 0; };
    for (uint32 kind = 1; kind <= 9; ++kind)
      EXPECT_EQ(Listed(kind), Expected(model, [&](const Row& r) { return r.kind == kind && listable(r); }))
          << "kind " << kind;
    // Listing by one part type demands the bit itself. A skin with outfit 0 is expected under none
    // of the six parts, although it does appear in the full skin listing above.
    for (uint8 part : {1, 2, 4, 8, 16, 32}) {
      tKVSkinList l;
      mCatalog->FindSkins(l, 0xFF, 0xFF, nullptr, nullptr, 0, part, 0, nullptr);
      Strings got;
      for (auto* s : l) got.push_back(s->GetDescriptor()->GetName());
      EXPECT_EQ(got, Expected(model, [&](const Row& r) {
                  return r.kind == kDescriptorKindSkin && listable(r) && (r.outfit & part);
                })) << "part type " << int(part);
    }
    // Overlays of both kinds come back in one list: all mesh overlays in key order, then all
    // texture overlays in key order. The expectation is joined from two passes for that reason.
    tKVDescriptorList overlays;
    mCatalog->FindOverlays(overlays, 0xFF, 0xFF, 0, nullptr, nullptr, nullptr, 0);
    Strings got;
    for (auto* d : overlays) got.push_back(d->GetName());
    Strings expected = Expected(model, [&](const Row& r) { return r.kind == kDescriptorKindMeshOverlay && listable(r); });
    for (const std::string& n :
         Expected(model, [&](const Row& r) { return r.kind == kDescriptorKindTextureOverlay && listable(r); }))
      expected.push_back(n);
    EXPECT_EQ(got, expected) << "overlays";

    // Zero on either side means no restriction. A query of 6 accepts a row of 4 or 0 and refuses a
    // row of 1.
    auto common = [](uint32 q, uint32 v) { return q == 0 || v == 0 || (q & v) != 0; };
    // A row without a tone suits every tone query, and a null query accepts every row.
    auto tone = [](const cKVGuid* q, const cKVGuid& v) { return !q || v == cKVGuid() || *q == v; };
    // Stricter than `tone`: a row holding the zero guid passes when the query is null, but not
    // when a guid is asked for. Used for creator and family.
    auto same = [](const cKVGuid* q, const cKVGuid& v) { return !q || *q == v; };
    // Null, or one of the two non-zero guids, about a third each.
    auto guid = [&]() -> const cKVGuid* { const uint32 n = Next() % 3; return n ? &kGuids[n] : nullptr; };
    // The generator is not reset between calls, so each comparison goes on with new queries
    // instead of repeating the previous sixty.
    for (int round = 0; round < 60; ++round) {
      // The draws run in declaration order. An age or gender of 0 is a legal query here and must
      // give empty lists.
      const uint8 age = uint8(Next() & 0x3F), gender = uint8(Next() & 3), species = OneBitOrZero(4),
                  outfit = OneBitOrZero(6);
      // Half of the rounds leave category unrestricted; the others use a random mask that may hold
      // several bits. Flags work the same way.
      const uint16 category = uint16(Next() % 2 ? 0 : Next() & 0x7FF);
      const uint32 flags = Next() % 2 ? 0 : Next() & 0xFF;
      const cKVGuid *st = guid(), *ht = guid(), *fam = guid(), *creator = guid();
      // Age and gender need a shared bit with no exception for zero, while species lets zero
      // through on either side.
      auto base = [&](const Row& r) { return (r.age & age) && (r.gender & gender) && common(species, r.species); };

      tKVSkinList skins;
      mCatalog->FindSkins(skins, age, gender, st, ht, species, outfit, category, creator);
      got.clear();
      for (auto* s : skins) got.push_back(s->GetDescriptor()->GetName());
      // With a single outfit bit the skin query goes by part type, so a row with outfit 0 is
      // refused even though `common` would accept it: query 4 against row 0 fails on 0 & 4.
      const bool oneBit = outfit && !(outfit & (outfit - 1));
      EXPECT_EQ(got, Expected(model, [&](const Row& r) {
                  return r.kind == kDescriptorKindSkin && base(r) && tone(st, r.skinTone) && tone(ht, r.hairTone) &&
                         common(outfit, r.outfit) && (!oneBit || (r.outfit & outfit)) &&
                         common(category, r.category) && same(creator, r.creator);
                })) << "skins, round " << round;

      // Unlike skins, a texture overlay with outfit 0 does match a single-bit outfit query. Family
      // must be equal, and there is no creator test.
      tKVTextureOverlayList textures;
      mCatalog->FindTextureOverlays(textures, age, gender, species, st, ht, fam, outfit, category);
      got.clear();
      for (auto* t : textures) got.push_back(t->GetDescriptor()->GetName());
      EXPECT_EQ(got, Expected(model, [&](const Row& r) {
                  return r.kind == kDescriptorKindTextureOverlay && base(r) && tone(st, r.skinTone) &&
                         tone(ht, r.hairTone) && same(fam, r.family) && common(outfit, r.outfit) &&
                         common(category, r.category);
                })) << "texture overlays, round " << round;

      tKVHairToneList hairs;
      mCatalog->FindHairTones(hairs, age, gender, species, flags, creator);
      got.clear();
      for (auto* h : hairs) got.push_back(h->GetDescriptor()->GetName());
      EXPECT_EQ(got, Expected(model, [&](const Row& r) {
                  return r.kind == kDescriptorKindHairTone && base(r) && common(flags, r.flags) &&
                         same(creator, r.creator);
                })) << "hair tones, round " << round;
    }
  }

  // On a shared key the row from `from` replaces the one already there.
  static void Merge(Model& into, const Model& from) {
    for (const auto& [key, row] : from) into[key] = row;
  }
  size_t SegmentsWithPath(const std::string& path) {
    size_t n = 0;
    for (const auto& s : mCatalog->GetSegments()) {
      cJQString p;
      s->GetPath(p);
      // Compared as paths, not strings, so a doubled separator makes no difference. The comparison
      // is lexical and does not touch the disk.
      if (std::filesystem::path(p.StdString()) == std::filesystem::path(path)) ++n;
    }
    return n;
  }
};

TEST_F(SkinCatalogModel, IndexesFollowTheLoadChangesAndAFreshLoad) {
  // Seeded instances begin at 0x101, well clear of the 0x50 used by the key stored twice.
  uint32 instance = 0x100;
  const Model base = Seeded("base ", 30, instance), local = Seeded("local ", 20, instance),
              extra = Seeded("extra ", 25, instance), upper = Seeded("upper ", 10, instance),
              downloads = Seeded("download ", 15, instance), saved = Seeded("saved ", 15, instance),
              elsewhere = Seeded("elsewhere ", 10, instance);
  // One key in two segments, the same fields and one name in both (which
  // copy the resource manager hands out is its own choice).
  const cJQResourceKey twice{kTypeSkin, kSkinCatalogGroup, 0x50, 0};
  Row dup = RandomRow(kDescriptorKindSkin, "twice");
  // Fixed values so that the row is certain to be listable and to appear under part type 2,
  // whatever RandomRow drew.
  dup.age = 8, dup.gender = 1, dup.outfit = 2;
  // The duplicate goes into copies. `extra` itself stays without it, which matters later when the
  // rows of that package are taken out of the model.
  Model baseAndDup = base, extraAndDup = extra;
  baseAndDup[twice] = dup;
  extraAndDup[twice] = dup;

  ASSERT_TRUE(Write(BaseSkins() + "Skins.package", baseAndDup));
  ASSERT_TRUE(Write(LocalSkins() + "skins.package", local));
  ASSERT_TRUE(Write(BaseSkins() + "Extra.package", extraAndDup));
  ASSERT_TRUE(Write(LocalSkins() + "Upper.PACKAGE", upper));
  ASSERT_TRUE(Write(BaseSkins() + "Empty.package", {}));
  // A package cut short after its first half.
  ASSERT_TRUE(Write(BaseSkins() + "Damaged.package", Seeded("damaged ", 8, instance)));
  // These rows are left out of the model, so any descriptor salvaged from the truncated file would
  // fail the comparison.
  std::filesystem::resize_file(BaseSkins() + "Damaged.package",
                               std::filesystem::file_size(BaseSkins() + "Damaged.package") / 2);
  WriteText(BaseSkins() + "Junk.package", "no package at all");
  ASSERT_TRUE(Folder(Downloads(), downloads));
  ASSERT_TRUE(Folder(SavedQels(), saved));
  // Open in the resource manager, but in no folder the catalogue gathers.
  ASSERT_TRUE(Write(Path("Elsewhere/Other.package"), elsewhere));
  ASSERT_TRUE(mPersist->OpenPackageFile(cJQString(Path("Elsewhere/Other.package").c_str())));

  Model model;
  // The `elsewhere` and damaged rows are deliberately absent. `extra` suffices because baseAndDup
  // already brings the shared key, giving 31 + 20 + 25 + 10 + 15 + 15 = 116 rows.
  for (const Model* m : std::initializer_list<const Model*>{&baseAndDup, &local, &extra, &upper, &downloads, &saved}) Merge(model, *m);
  // Taken before the first catalogue query of the test, so that a file created by the load would
  // show up as a difference.
  const Strings before = Files();
  Compare(model, "first load");
  EXPECT_EQ(Files(), before) << "the load writes nothing";
  // Filed entries include rows that no query can list because age or gender is 0. With 116
  // distinct keys and one of them in two segments, 117 are expected.
  EXPECT_EQ(mCatalog->GetFiledCount(), sint32(model.size() + 1)) << "the key of two segments is filed twice";
  EXPECT_EQ(SegmentsWithPath(BaseSkins() + "Skins.package"), 1u);
  EXPECT_EQ(SegmentsWithPath(LocalSkins() + "skins.package"), 1u);
  EXPECT_EQ(mCatalog->Rescan(), sint32(model.size() + 1));
  Compare(model, "rescan");

  // Descriptors added, one replaced with other outfit bits, some removed.
  for (int i = 0; i < 12; ++i) {
    const uint32 kind = 1 + Next() % 9;
    Row r = RandomRow(kind, "added " + std::to_string(i));
    cJQRefPtr<cKVCharacterDescriptor> d = Made(r);
    // A zero key goes in, and the key is read back after AddDescriptor. The count check then makes
    // sure the new key does not collide with one the model already holds.
    d->SetKey({0, 0, 0, 0});
    ASSERT_TRUE(mCatalog->AddDescriptor(d.get(), nullptr));
    cJQResourceKey key;
    d->GetKey(&key);
    EXPECT_EQ(model.count(key), 0u);
    model[key] = r;
  }
  {
    // Takes the first match in key order. Among the packaged skins that is the key stored twice,
    // with high 0 and instance 0x50, unless an added skin sorts before it.
    auto it = std::find_if(model.begin(), model.end(),
                           [](const auto& e) { return e.second.kind == kDescriptorKindSkin && e.second.outfit; });
    ASSERT_NE(it, model.end());
    Row r = it->second;
    r.name = "replaced";
    // Moves the outfit to the next bit, 32 wrapping round to 1, so outfit 2 becomes 4. The skin
    // must then leave its old part-type listing and enter another; age and gender keep it
    // listable.
    r.age = 8, r.gender = 1, r.outfit = uint8(r.outfit == 32 ? 1 : r.outfit << 1);
    cJQRefPtr<cKVCharacterDescriptor> d = Made(r);
    d->SetKey(it->first);
    ASSERT_TRUE(mCatalog->AddDescriptor(d.get(), nullptr));
    it->second = r;
  }
  // Keys are collected first because erasing from the map inside the range loop would invalidate
  // its iterator. The key held twice is spared, which keeps the `size + 1` count below valid.
  std::vector<cJQResourceKey> removed;
  for (const auto& [key, row] : model)
    if (Next() % 6 == 0 && !(key == twice)) removed.push_back(key);
  for (const cJQResourceKey& key : removed) {
    // Removal is asked for with a newly made descriptor carrying the same key, not with the object
    // the catalogue handed out.
    cJQRefPtr<cKVCharacterDescriptor> probe = Made(model[key]);
    probe->SetKey(key);
    EXPECT_TRUE(mCatalog->RemoveDescriptor(probe.get())) << model[key].name;
    model.erase(key);
  }
  Compare(model, "after adding and removing");
  EXPECT_EQ(mCatalog->Rescan(), sint32(model.size() + 1));
  Compare(model, "rescan after adding and removing");

  // A package written into a Skins folder after the load contributes once
  // it is listed and rescanned.
  const Model later = Seeded("later ", 12, instance);
  ASSERT_TRUE(Write(BaseSkins() + "Later.package", later));
  // Opening the file makes the resource manager hold a segment for it, which the loop below finds
  // by path and AddSegment then receives.
  ASSERT_TRUE(mPersist->OpenPackageFile(cJQString((BaseSkins() + "Later.package").c_str())));
  cJQDBSegment* laterSegment = nullptr;
  for (uint32 i = 0; i < mPersist->GetSegmentCount() && !laterSegment; ++i) {
    cJQString p;
    mPersist->GetSegmentAt(i)->GetPath(p);
    if (std::filesystem::path(p.StdString()) == std::filesystem::path(BaseSkins() + "Later.package"))
      laterSegment = mPersist->GetSegmentAt(i);
  }
  ASSERT_NE(laterSegment, nullptr);
  EXPECT_TRUE(mCatalog->AddSegment(laterSegment));
  // The model is not merged yet on purpose: adding a segment alone must leave every listing as it
  // was until Rescan() runs.
  Compare(model, "segment added, not yet rescanned");
  Merge(model, later);
  mCatalog->Rescan();
  Compare(model, "segment added and rescanned");

  // The extra package leaves the list: its descriptors go at the rescan,
  // except the key the base package also holds.
  cJQDBSegment* extraSegment = nullptr;
  for (const auto& s : mCatalog->GetSegments()) {
    cJQString p;
    s->GetPath(p);
    if (std::filesystem::path(p.StdString()) == std::filesystem::path(BaseSkins() + "Extra.package"))
      extraSegment = s.get();
  }
  ASSERT_NE(extraSegment, nullptr);
  // The package's rows as they stand now, without those removed earlier and with any replacement
  // applied. The copy is needed again for the fresh load, after the model has dropped them.
  Model extraNow;
  for (const auto& [key, row] : extra)
    if (model.count(key)) extraNow[key] = model[key];
  ASSERT_TRUE(mCatalog->RemoveSegment(extraSegment));
  for (const auto& [key, row] : extraNow) model.erase(key);
  mCatalog->Rescan();
  Compare(model, "segment removed and rescanned");

  // A fresh load from disk: the Skins folders are listed again (the later
  // package among them, the extra package too), what was added and removed
  // stays so.
  mCatalog->ClearIndexes();
  mPersist->PurgeCaches();
  // RemoveSegment took the package off the list but its file is still in the Skins folder, so the
  // reload finds it again. Merging `extraNow` instead of `extra` keeps the earlier removals in
  // force.
  Merge(model, extraNow);
  Compare(model, "fresh load");
}

}  // namespace
