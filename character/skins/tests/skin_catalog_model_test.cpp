// The skin catalogue driven by seeded sequences of operations, checked
// against a model of its state after every single step: what each segment
// stores, which segments are listed, what the nine indexes and the part-type
// skin indexes hold (the part-type indexes under the outfit bits a skin had
// when it was filed, and only for the bits filed since the last rescan), and
// which companion key lists a segment keeps. The steps: descriptors added
// under new keys, stored again as new objects or as the catalogue's own
// object changed, removed (also keys that are not stored), segments dropped from the list and listed again, a package
// written after the load, rescans and fresh loads. After each step every
// kind's full listing, every part-type listing and seeded filtered queries
// of all ten query operations are compared with the model.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "character/skins/tests/support/SkinCatalogTestSupport.h"

namespace skin_catalog_model_test {

using namespace kvskintest;
using Names = std::vector<std::string>;

constexpr cKVGuid kGuids[] = {{}, {0x61, 1, 2, 3}, {0x62, 4, 5, 6}};
constexpr uint32 kTypes[10] = {0,           kTypeSkin,        kTypeSkinTone,   kTypeHairTone,
                               kTypeTextureOverlay, kTypeMeshOverlay, kTypeFaceNeutral, kTypeFaceRegion,
                               kTypeFaceArchetype,  kTypeFaceModifier};

using Row = CatalogRow;
using KeyLess = cJQResourceKeyLess;
using Rows = std::map<cJQResourceKey, Row, KeyLess>;

// A filed descriptor: its current fields and the outfit bits it was filed
// under in the part-type indexes.
struct Filed {
  Row row;
  uint8 filedBits = 0;
};

struct Model {
  std::map<std::string, Rows> stored;  // segment name -> its records
  std::vector<std::string> listed;     // the catalogue's segment list
  std::map<cJQResourceKey, Filed, KeyLess> index;
  std::set<uint32> partIndexes;  // part-type bit values with an index
  sint32 filed = 0;

  std::string Holder(const cJQResourceKey& key) const {
    for (const auto& [name, rows] : stored)
      if (rows.count(key)) return name;
    return {};
  }
  void File(const cJQResourceKey& key, const Row& row) {
    Filed& f = index[key];
    f.row = row;
    f.filedBits = row.kind == kDescriptorKindSkin ? uint8(row.outfit & 0x3F) : 0;
    for (uint32 bit = 0; bit < 6; ++bit)
      if (f.filedBits & (1u << bit)) partIndexes.insert(1u << bit);
    ++filed;
  }
  void Rescan() {
    index.clear();
    partIndexes.clear();
    filed = 0;
    for (const std::string& name : listed)
      for (const auto& [key, row] : stored[name]) File(key, row);
  }
};

bool Common(uint32 query, uint32 value) { return query == 0 || value == 0 || (query & value) != 0; }
bool Tone(const cKVGuid* query, const cKVGuid& value) { return !query || value == cKVGuid() || *query == value; }
bool Same(const cKVGuid* query, const cKVGuid& value) { return !query || *query == value; }

// One seeded query with every argument any query takes.
struct Query {
  uint8 age, gender, species, partType, outfit;
  uint16 category;
  uint32 flags;
  const cKVGuid *skinTone, *hairTone, *family, *creator;

  bool Base(const Row& r) const { return (r.age & age) && (r.gender & gender) && Common(species, r.species); }
};

class SkinCatalogSteps : public SkinCatalogFixture, public ::testing::WithParamInterface<uint32> {
 protected:
  uint32 mSeed = 1;
  uint32 Next() { return (mSeed = mSeed * 1664525u + 1013904223u) >> 9; }
  uint8 BitOrZero(uint32 bits) { return uint8(Next() % 4 == 0 ? 0 : 1u << (Next() % bits)); }
  const cKVGuid* GuidOrNone() {
    const uint32 n = Next() % 4;
    return n ? &kGuids[n - 1] : nullptr;
  }

  Row RandomRow(uint32 kind, const std::string& name) {
    Row r;
    r.name = name;
    r.kind = kind;
    // Now and then an age or gender of 0: never listed.
    r.age = uint8(Next() % 8 == 0 ? 0 : 1u << (Next() % 6) | (Next() % 2 ? 0x08 : 0));
    r.gender = uint8(Next() % 8 == 0 ? 0 : 1 + Next() % 3);
    r.species = BitOrZero(3);
    r.flags = Next() % 3 == 0 ? 0 : 1u << (Next() % 6);
    r.creator = kGuids[Next() % 3];
    if (kind == kDescriptorKindSkin || kind == kDescriptorKindTextureOverlay)
      r.outfit = uint8(Next() % 4 == 0 ? 0 : (1u << (Next() % 6)) | (Next() % 3 == 0 ? 1u << (Next() % 6) : 0));
    if (kind == kDescriptorKindSkin || kind == kDescriptorKindTextureOverlay || kind == kDescriptorKindMeshOverlay) {
      r.category = uint16(Next() % 4 == 0 ? 0 : 1u << (Next() % 11));
      r.skinTone = kGuids[Next() % 3];
      r.hairTone = kGuids[Next() % 3];
      r.family = kGuids[Next() % 3];
    }
    return r;
  }

  static void Apply(cKVCharacterDescriptor& d, const Row& r) {
    d.SetName(r.name.c_str());
    d.SetAge(r.age);
    d.SetGender(r.gender);
    d.SetSpecies(r.species);
    d.SetFlags(r.flags);
    d.SetCreator(r.creator);
    if (auto* s = dynamic_cast<cKVSkinDescriptor*>(&d)) {
      s->SetOutfit(r.outfit), s->SetCategory(r.category), s->SetSkinTone(r.skinTone);
      s->SetHairTone(r.hairTone), s->SetFamily(r.family);
    } else if (auto* t = dynamic_cast<cKVTextureOverlayDescriptor*>(&d)) {
      t->SetOutfit(r.outfit), t->SetCategory(r.category), t->SetSkinTone(r.skinTone);
      t->SetHairTone(r.hairTone), t->SetFamily(r.family);
    } else if (auto* m = dynamic_cast<cKVMeshOverlayDescriptor*>(&d)) {
      m->SetCategory(r.category), m->SetSkinTone(r.skinTone), m->SetHairTone(r.hairTone), m->SetFamily(r.family);
    }
  }
  cJQRefPtr<cKVCharacterDescriptor> Made(const Row& r) {
    cJQRefPtr<cKVCharacterDescriptor> d = Make<cKVCharacterDescriptor>(kTypes[r.kind]);
    EXPECT_TRUE(d);
    if (d) Apply(*d, r);
    return d;
  }

  // Seeded records under keys not used anywhere yet; instances come from a
  // small pool, so that descriptors of several kinds share an instance and
  // its key list.
  Rows Seeded(const std::string& prefix, uint32 count) {
    Rows rows;
    while (rows.size() < count) {
      const uint32 kind = 1 + Next() % 9;
      const cJQResourceKey key{kTypes[kind], kSkinCatalogGroup, 0x4000 + Next() % 48, Next() % 2};
      // Keys differ in more than their instance-high: a package opened by
      // the persistence system answers a key of instance-high 0 with a
      // record of any instance-high.
      if (mUsed.count({key.mnType, key.mnGroup, key.mnInstance, 0})) continue;
      mUsed.insert({key.mnType, key.mnGroup, key.mnInstance, 0});
      rows[key] = RandomRow(kind, prefix + std::to_string(rows.size()));
    }
    return rows;
  }
  std::vector<Entry> Entries(const Rows& rows, std::vector<cJQRefPtr<cKVCharacterDescriptor>>& held) {
    std::vector<Entry> entries;
    for (const auto& [key, row] : rows) {
      held.push_back(Made(row));
      entries.push_back({key, held.back().get()});
    }
    return entries;
  }

  cJQDBSegment* ManagerSegment(const std::string& path) {
    for (uint32 i = 0; i < mPersist->GetSegmentCount(); ++i) {
      cJQString p;
      mPersist->GetSegmentAt(i)->GetPath(p);
      if (std::filesystem::path(p.StdString()) == std::filesystem::path(path)) return mPersist->GetSegmentAt(i);
    }
    return nullptr;
  }
  std::string NameOf(cJQDBSegment* segment) {
    cJQString p;
    segment->GetPath(p);
    for (const auto& [name, path] : mPaths)
      if (std::filesystem::path(p.StdString()) == std::filesystem::path(path)) return name;
    return "?" + p.StdString();
  }
  cJQDBSegment* SegmentOf(const std::string& name) { return ManagerSegment(mPaths.at(name)); }
  Names ListedNames() {
    Names out;
    for (const auto& s : mCatalog->GetSegments()) out.push_back(NameOf(s.get()));
    return out;
  }

  // The catalogue's own object of a filed key, through a full listing.
  cKVCharacterDescriptor* Own(const cJQResourceKey& key) {
    for (cKVCharacterDescriptor* d : Listing(KindOfType(key.mnType))) {
      cJQResourceKey k;
      d->GetKey(&k);
      if (k == key) return d;
    }
    return nullptr;
  }
  static uint32 KindOfType(uint32 type) {
    for (uint32 kind = 1; kind <= 9; ++kind)
      if (kTypes[kind] == type) return kind;
    return 0;
  }

  std::vector<cKVCharacterDescriptor*> Listing(uint32 kind) {
    const Query all{0xFF, 0xFF, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr};
    return Run(kind, all);
  }
  // The catalogue's answer of the query for one kind (kind 0: FindOverlays).
  std::vector<cKVCharacterDescriptor*> Run(uint32 kind, const Query& q) {
    std::vector<cKVCharacterDescriptor*> out;
    auto take = [&out](const auto& list) {
      for (auto* item : list) out.push_back(item->GetDescriptor());
    };
    switch (kind) {
      case 0: {
        tKVDescriptorList l;
        mCatalog->FindOverlays(l, q.age, q.gender, q.species, q.skinTone, q.hairTone, q.family, q.category);
        out = l;
        break;
      }
      case kDescriptorKindSkin: {
        tKVSkinList l;
        mCatalog->FindSkins(l, q.age, q.gender, q.skinTone, q.hairTone, q.species, q.partType, q.category, q.creator);
        take(l);
        break;
      }
      case kDescriptorKindSkinTone: {
        tKVSkinToneList l;
        mCatalog->FindSkinTones(l, q.age, q.gender, q.species, q.flags, q.creator);
        take(l);
        break;
      }
      case kDescriptorKindHairTone: {
        tKVHairToneList l;
        mCatalog->FindHairTones(l, q.age, q.gender, q.species, q.flags, q.creator);
        take(l);
        break;
      }
      case kDescriptorKindTextureOverlay: {
        tKVTextureOverlayList l;
        mCatalog->FindTextureOverlays(l, q.age, q.gender, q.species, q.skinTone, q.hairTone, q.family, q.outfit,
                                      q.category);
        take(l);
        break;
      }
      case kDescriptorKindMeshOverlay: {
        tKVMeshOverlayList l;
        mCatalog->FindMeshOverlays(l, q.age, q.gender, q.species, q.skinTone, q.hairTone, q.family, q.category);
        take(l);
        break;
      }
      case kDescriptorKindFaceNeutral: {
        tKVFaceNeutralList l;
        mCatalog->FindFaceNeutrals(l, q.age, q.gender, q.species);
        take(l);
        break;
      }
      case kDescriptorKindFaceRegion: {
        tKVFaceRegionList l;
        mCatalog->FindFaceRegions(l, q.age, q.gender, q.species);
        take(l);
        break;
      }
      case kDescriptorKindFaceArchetype: {
        tKVFaceArchetypeList l;
        mCatalog->FindFaceArchetypes(l, q.age, q.gender, q.species);
        take(l);
        break;
      }
      default: {
        tKVFaceModifierList l;
        mCatalog->FindFaceModifiers(l, q.age, q.gender, q.species);
        take(l);
        break;
      }
    }
    return out;
  }

  // What the walk over the model's indexes answers for the query.
  Names Expected(uint32 kind, const Query& q) {
    Names out;
    auto walk = [&](uint32 k, uint8 outfit) {
      const bool partWalk = k == kDescriptorKindSkin && mModel.partIndexes.count(q.partType);
      for (const auto& [key, f] : mModel.index) {
        const Row& r = f.row;
        if (r.kind != k) continue;
        if (partWalk && !(f.filedBits & q.partType)) continue;
        if (!q.Base(r)) continue;
        bool keep = true;
        switch (k) {
          case kDescriptorKindSkin:
            keep = Tone(q.skinTone, r.skinTone) && Tone(q.hairTone, r.hairTone) && Common(q.partType, r.outfit) &&
                   Common(q.category, r.category) && Same(q.creator, r.creator);
            break;
          case kDescriptorKindSkinTone:
          case kDescriptorKindHairTone: keep = Common(q.flags, r.flags) && Same(q.creator, r.creator); break;
          case kDescriptorKindTextureOverlay:
          case kDescriptorKindMeshOverlay:
            keep = Tone(q.skinTone, r.skinTone) && Tone(q.hairTone, r.hairTone) && Same(q.family, r.family) &&
                   Common(outfit, r.outfit) && Common(q.category, r.category);
            break;
          default: break;
        }
        if (keep) out.push_back(r.name);
      }
    };
    if (kind == 0) {
      walk(kDescriptorKindMeshOverlay, 0);
      walk(kDescriptorKindTextureOverlay, 0);
    } else {
      walk(kind, q.outfit);
    }
    return out;
  }

  Query RandomQuery() {
    Query q{};
    q.age = uint8(Next() % 6 == 0 ? 0xFF : Next() & 0x3F);
    q.gender = uint8(Next() % 6 == 0 ? 0xFF : Next() & 3);
    q.species = BitOrZero(3);
    const uint32 part = Next() % 4;
    q.partType = uint8(part == 0 ? 0 : part == 1 ? (1u << (Next() % 6)) | (1u << (Next() % 6)) : 1u << (Next() % 6));
    q.outfit = BitOrZero(6);
    q.category = uint16(Next() % 3 == 0 ? 0 : Next() & 0x7FF);
    q.flags = Next() % 3 == 0 ? 0 : Next() & 0x3F;
    q.skinTone = GuidOrNone(), q.hairTone = GuidOrNone(), q.family = GuidOrNone(), q.creator = GuidOrNone();
    return q;
  }

  void Check(const std::string& step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(ListedNames(), mModel.listed);
    EXPECT_EQ(mCatalog->GetFiledCount(), mModel.filed);
    auto names = [](const std::vector<cKVCharacterDescriptor*>& list) {
      Names out;
      for (cKVCharacterDescriptor* d : list) out.push_back(d->GetName());
      return out;
    };
    const Query all{0xFF, 0xFF, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr};
    for (uint32 kind = 0; kind <= 9; ++kind) EXPECT_EQ(names(Run(kind, all)), Expected(kind, all)) << "kind " << kind;
    for (uint8 part : {1, 2, 4, 8, 16, 32}) {
      Query q = all;
      q.partType = part;
      EXPECT_EQ(names(Run(kDescriptorKindSkin, q)), Expected(kDescriptorKindSkin, q)) << "part type " << int(part);
    }
    for (int round = 0; round < 4; ++round) {
      const Query q = RandomQuery();
      for (uint32 kind = 0; kind <= 9; ++kind)
        EXPECT_EQ(names(Run(kind, q)), Expected(kind, q)) << "kind " << kind << ", round " << round;
    }
    // What each segment stores, and the key lists: one for every instance
    // that still has a record in the segment.
    for (const auto& [name, rows] : mModel.stored) {
      cJQDBSegment* segment = SegmentOf(name);
      ASSERT_NE(segment, nullptr) << name;
      cJQResourceKeyList keys;
      segment->GetKeyList(&keys, nullptr);
      std::set<cJQResourceKey, KeyLess> descriptors, lists, expectedLists;
      for (const cJQResourceKey& k : keys) {
        if (k.mnType == kTypeKVResourceKeyList) lists.insert(k);
        else descriptors.insert(k);
      }
      std::set<cJQResourceKey, KeyLess> expected;
      for (const auto& [key, row] : rows) {
        expected.insert(key);
        expectedLists.insert({kTypeKVResourceKeyList, key.mnGroup, key.mnInstance, key.mnInstanceHigh});
      }
      EXPECT_TRUE(descriptors == expected) << name << " stores other records";
      EXPECT_TRUE(lists == expectedLists) << name << " keeps other key lists";
    }
  }

  // A key of the model's index picked at random; false when it is empty.
  bool PickFiled(cJQResourceKey& key, bool listable) {
    std::vector<cJQResourceKey> keys;
    for (const auto& [k, f] : mModel.index)
      if (!listable || (f.row.age && f.row.gender)) keys.push_back(k);
    if (keys.empty()) return false;
    key = keys[Next() % keys.size()];
    return true;
  }

  void Step(uint32 n);
  void RunSteps(uint32 seed, uint32 steps);

  Model mModel;
  std::map<std::string, std::string> mPaths;  // segment name -> path
  std::set<cJQResourceKey, KeyLess> mUsed;
  uint32 mNames = 0;
  bool mLaterWritten = false;
};

void SkinCatalogSteps::Step(uint32 n) {
  const std::string tag = "step " + std::to_string(n) + ": ";
  switch (Next() % 12) {
    case 0:
    case 1:
    case 2: {  // a new descriptor, numbered by the catalogue
      const uint32 kind = 1 + Next() % 9;
      const Row r = RandomRow(kind, "new " + std::to_string(mNames++));
      cJQRefPtr<cKVCharacterDescriptor> d = Made(r);
      d->SetKey({0, 0, 0, 0});
      cJQDBSegment* target = nullptr;
      if (Next() % 3 == 0 && !mModel.listed.empty()) target = SegmentOf(mModel.listed[Next() % mModel.listed.size()]);
      const std::string into = target ? NameOf(target) : mModel.listed.empty() ? "" : mModel.listed.front();
      const bool added = mCatalog->AddDescriptor(d.get(), target);
      EXPECT_EQ(added, !into.empty()) << tag << "add";
      if (!added) break;
      cJQResourceKey key;
      d->GetKey(&key);
      EXPECT_EQ(key.mnType, kTypes[kind]);
      EXPECT_EQ(key.mnGroup, kSkinCatalogGroup);
      EXPECT_EQ(mUsed.count({key.mnType, key.mnGroup, key.mnInstance, 0}), 0u) << tag << "a used key was given out";
      mUsed.insert({key.mnType, key.mnGroup, key.mnInstance, 0});
      mModel.stored[into][key] = r;
      mModel.File(key, r);
      Check(tag + "added " + r.name + " into " + into);
      break;
    }
    case 3: {  // stored again under its key as a new object
      cJQResourceKey key;
      if (!PickFiled(key, false)) break;
      const std::string holder = mModel.Holder(key);
      Row r = RandomRow(mModel.index[key].row.kind, "again " + std::to_string(mNames++));
      cJQRefPtr<cKVCharacterDescriptor> d = Made(r);
      d->SetKey(key);
      ASSERT_TRUE(mCatalog->AddDescriptor(d.get(), nullptr)) << tag;
      mModel.stored[holder][key] = r;
      mModel.File(key, r);
      Check(tag + "stored again " + r.name + " in " + holder);
      break;
    }
    case 4:
    case 5: {  // the catalogue's own object changed in place, then stored
      cJQResourceKey key;
      if (!PickFiled(key, true)) break;
      cKVCharacterDescriptor* own = Own(key);
      ASSERT_NE(own, nullptr) << tag;
      Row r = RandomRow(mModel.index[key].row.kind, mModel.index[key].row.name);
      Apply(*own, r);
      mModel.index[key].row = r;
      cJQRefPtr<cKVCharacterDescriptor> held(own);
      ASSERT_TRUE(mCatalog->AddDescriptor(own, nullptr)) << tag;
      mModel.stored[mModel.Holder(key)][key] = r;
      mModel.File(key, r);
      Check(tag + "changed in place and stored " + r.name);
      break;
    }
    case 6:
    case 7: {  // removed, as a probe of its key or as the catalogue's own object
      cJQResourceKey key;
      if (!PickFiled(key, Next() % 2 == 0)) break;
      const Filed f = mModel.index[key];
      cJQRefPtr<cKVCharacterDescriptor> d;
      if (f.row.age && f.row.gender) d = Own(key);
      if (!d) {
        d = Made(f.row);
        d->SetKey(key);
      }
      const std::string holder = mModel.Holder(key);
      EXPECT_EQ(mCatalog->RemoveDescriptor(d.get()), !holder.empty()) << tag << "remove";
      if (holder.empty()) break;
      mModel.stored[holder].erase(key);
      mModel.index.erase(key);
      Check(tag + "removed " + f.row.name + " from " + holder);
      break;
    }
    case 8: {  // keys that are not stored: nothing changes
      const uint32 kind = 1 + Next() % 9;
      cJQRefPtr<cKVCharacterDescriptor> d = Made(RandomRow(kind, "absent"));
      d->SetKey({kTypes[kind], kSkinCatalogGroup, 0x7000 + Next() % 16, 0});
      EXPECT_FALSE(mCatalog->RemoveDescriptor(d.get())) << tag;
      d->SetKey({kTypes[kind], 0, 0x4000 + Next() % 48, 0});
      EXPECT_FALSE(mCatalog->RemoveDescriptor(d.get())) << tag << "group 0";
      Check(tag + "removed nothing");
      break;
    }
    case 9: {  // a segment leaves the list or comes back; the indexes wait for a rescan
      std::vector<std::string> unlisted;
      for (const auto& [name, rows] : mModel.stored)
        if (std::find(mModel.listed.begin(), mModel.listed.end(), name) == mModel.listed.end())
          unlisted.push_back(name);
      if (!unlisted.empty() && (Next() % 2 || mModel.listed.empty())) {
        const std::string name = unlisted[Next() % unlisted.size()];
        EXPECT_TRUE(mCatalog->AddSegment(SegmentOf(name))) << tag;
        EXPECT_TRUE(mCatalog->AddSegment(SegmentOf(name))) << tag << "twice";
        mModel.listed.push_back(name);
        Check(tag + "listed " + name);
      } else if (!mModel.listed.empty()) {
        const std::string name = mModel.listed[Next() % mModel.listed.size()];
        EXPECT_TRUE(mCatalog->RemoveSegment(SegmentOf(name))) << tag;
        EXPECT_FALSE(mCatalog->RemoveSegment(SegmentOf(name))) << tag << "twice";
        mModel.listed.erase(std::find(mModel.listed.begin(), mModel.listed.end(), name));
        Check(tag + "unlisted " + name);
      }
      break;
    }
    case 10: {  // a rescan; once, a package written into a Skins folder first
      if (!mLaterWritten && Next() % 2) {
        mLaterWritten = true;
        const Rows later = Seeded("later ", 10);
        std::vector<cJQRefPtr<cKVCharacterDescriptor>> held;
        mPaths["later"] = LocalSkins() + "Later.package";
        ASSERT_TRUE(WriteCatalogPackage(mPaths["later"], Entries(later, held)));
        ASSERT_TRUE(mPersist->OpenPackageFile(cJQString(mPaths["later"].c_str())));
        mModel.stored["later"] = later;
        EXPECT_TRUE(mCatalog->AddSegment(SegmentOf("later")));
        mModel.listed.push_back("later");
      }
      EXPECT_EQ(mCatalog->Rescan(), sint32([&] {
                  mModel.Rescan();
                  return mModel.filed;
                }()));
      Check(tag + "rescan");
      break;
    }
    default: {  // a fresh load gathers every segment of the folders again
      mCatalog->ClearIndexes();
      EXPECT_FALSE(mCatalog->IsLoaded());
      EXPECT_EQ(mCatalog->GetCategoryCount(), 11);
      Names listed = ListedNames();
      std::set<std::string> gathered(listed.begin(), listed.end()), all;
      for (const auto& [name, rows] : mModel.stored) all.insert(name);
      EXPECT_EQ(listed.size(), gathered.size()) << tag << "a segment listed twice";
      EXPECT_TRUE(gathered == all) << tag << "the load gathers every segment";
      // The order of the folders' listings is the load's; the model takes it.
      mModel.listed = listed;
      mModel.Rescan();
      Check(tag + "fresh load");
      break;
    }
  }
}

void SkinCatalogSteps::RunSteps(uint32 seed, uint32 steps) {
  mSeed = seed;
  mPaths = {{"skins", BaseSkins() + "Skins.package"},
            {"alpha", BaseSkins() + "Alpha.package"},
            {"local", LocalSkins() + "Skins.package"},
            {"downloads", Downloads()}};
  std::vector<cJQRefPtr<cKVCharacterDescriptor>> held;
  for (const char* name : {"skins", "alpha", "local"}) {
    mModel.stored[name] = Seeded(std::string(name) + " ", 14);
    ASSERT_TRUE(WriteCatalogPackage(mPaths[name], Entries(mModel.stored[name], held)));
  }
  mModel.stored["downloads"] = Seeded("download ", 10);
  ASSERT_TRUE(AddFolderSegment(Downloads(), Entries(mModel.stored["downloads"], held)));
  held.clear();

  EXPECT_EQ(mCatalog->GetCategoryMask(), 0u);
  mModel.listed = ListedNames();
  EXPECT_TRUE(mModel.listed.empty());
  mCatalog->GetDefaultCategory();
  // "Skins" of each Skins folder first (in the order of the folder's
  // paths), then the user's folder, then the other packages.
  const Names listed = ListedNames();
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.begin() + 2), (std::set<std::string>{"skins", "local"}));
  EXPECT_EQ(Names(listed.begin() + 2, listed.end()), (Names{"downloads", "alpha"}));
  mModel.listed = listed;
  mModel.Rescan();
  Check("first load");
  for (uint32 n = 0; n < steps && !HasFatalFailure(); ++n) {
    Step(n);
    if (HasFailure()) break;
  }
}

TEST_P(SkinCatalogSteps, SeededSequencesAgreeWithTheModelAfterEveryStep) { RunSteps(GetParam(), 80); }

INSTANTIATE_TEST_SUITE_P(Seeds, SkinCatalogSteps, ::testing::Values(0x5C01u, 0x5C02u, 0x5C03u));

}  // namespace skin_catalog_model_test
