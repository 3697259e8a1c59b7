// Catalogue entries and the catalogue against models of their own: every
// entry kind's stored bytes against a reference writer of the binary form,
// read-back field by field, corrupt stored entries, and the catalogue's lists
// against a model of the entries filed, replaced, damaged and deleted.
#include "pattern/tests/pattern_test_support.h"

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/util/JQAny.h"
#include "framework/util/JQMemoryStream.h"
#include "pattern/KVCatalogEntries.h"

namespace catalog_model {

std::string Word(uint32 v) {
  std::string b;
  for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
  return b;
}

uint32 Bits(float32 f) {
  uint32 b;
  std::memcpy(&b, &f, 4);
  return b;
}

// The binary form of a name-keyed set: magic, version 2, count, then the
// properties in the byte order of their case-folded names, each as type id,
// name (32-bit count and bytes) and value. Remembers where every property and
// every text count starts so that corruptions can aim at them.
class cRefForm {
 public:
  void Text(const std::string& name, const std::string& v) { Put(name, kAnyTypeString, v, true); }
  void Uint(const std::string& name, uint32 v) { Put(name, kAnyTypeUint32, Word(v), false); }
  void Float(const std::string& name, float32 v) { Put(name, kAnyTypeFloat32, Word(Bits(v)), false); }
  void Key(const std::string& prefix, const cJQResourceKey& k) {
    Uint(prefix + "restypeid", k.mnType);
    Uint(prefix + "groupid", k.mnGroup);
    Uint(prefix + "id", k.mnInstance);
  }

  std::string Bytes() {
    boundaries.clear();
    counts.clear();
    std::string b = Word(0xCBE750E0) + std::string("\x02\x00", 2) + Word(uint32(mProps.size()));
    for (const auto& [folded, p] : mProps) {
      boundaries.push_back(b.size());
      b += Word(p.type);
      counts.push_back(b.size());
      b += Word(uint32(p.name.size())) + p.name;
      if (p.text) counts.push_back(b.size()), b += Word(uint32(p.value.size()));
      b += p.value;
    }
    return b;
  }
  std::vector<size_t> boundaries;  // where each property starts
  std::vector<size_t> counts;      // where each name or text count starts

 private:
  struct Prop {
    std::string name;
    uint32 type;
    std::string value;
    bool text;
  };
  void Put(const std::string& name, uint32 type, const std::string& value, bool text) {
    std::string folded = name;
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    mProps[folded] = {name, type, value, text};
  }
  std::map<std::string, Prop> mProps;
};

// Seeded values: texts empty, short, long, UTF-8 and high bytes (never a zero
// byte); words and floats at their limits.
class cSeeds {
 public:
  explicit cSeeds(uint32 seed) : mSeed(seed) {}
  uint32 Next() { return mSeed = mSeed * 1664525u + 1013904223u; }
  std::string Text() {
    static const size_t lengths[] = {0, 1, 7, 255, 256, 4097, 65536};
    const size_t n = lengths[Next() % std::size(lengths)];
    std::string s;
    while (s.size() < n) {
      const uint32 r = Next() >> 24;
      s += r < 100 ? std::string(1, char('a' + r % 26))
           : r < 160 ? std::string("\xE6\xB0\xB4")  // a CJK character
           : r < 200 ? std::string("\xC3\xA9 ")
                     : std::string(1, char(0x80 | (r & 0x7F)));
    }
    return s;
  }
  uint32 Uint() {
    static const uint32 words[] = {0, 1, 2, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    return Next() % 4 == 0 ? Next() : words[Next() % std::size(words)];
  }
  float32 Float() {
    static const float32 floats[] = {0.0f, -0.0f, 1.0f, 0.5f, 3.4028235e38f, -1.17549435e-38f, 1.4e-45f, -7.25f};
    return floats[Next() % std::size(floats)];
  }

 private:
  uint32 mSeed;
};

const char* const kTypeNames[7] = {nullptr, "floor", "wall", "roof", "fence", "prvh", "terrainPaint"};

// Every field of an entry, as (name, value) texts, floats by their bits.
using tFields = std::vector<std::pair<std::string, std::string>>;
tFields Fields(cKVPatternCatalogEntry* e) {
  tFields f;
  auto s = [&](const char* n, const std::string& v) { f.emplace_back(n, v); };
  auto u = [&](const char* n, uint32 v) { f.emplace_back(n, std::to_string(v)); };
  auto x = [&](const char* n, float32 v) { f.emplace_back(n, "bits " + std::to_string(Bits(v))); };
  u("kind", uint32(e->GetKind())), s("name", e->GetName()), s("description", e->GetDescription());
  u("guid", e->GetGuid()), u("version", e->GetVersion()), u("cost", e->GetCost());
  u("deprecated", e->GetDeprecated()), x("niceness", e->GetNicenessMultiplier()), x("crap", e->GetCrapScore());
  const cJQResourceKey k = e->GetKey(), t = e->GetStringSetKey();
  u("key.type", k.mnType), u("key.group", k.mnGroup), u("key.instance", k.mnInstance), u("key.high", k.mnInstanceHigh);
  u("str.type", t.mnType), u("str.group", t.mnGroup), u("str.instance", t.mnInstance), u("str.high", t.mnInstanceHigh);
  if (auto* w = dynamic_cast<cKVFloorWallCatalogEntry*>(e)) {
    s("material", w->msMaterial), s("surfacetype", w->msSurfaceType), s("subsort", w->msSubsort);
    s("filename", w->msFilename), u("showincatalog", w->mnShowInCatalog), u("brightness", w->mnBrightness);
    x("routingcost", w->mfRoutingCost);
  } else if (auto* r = dynamic_cast<cKVRoofCatalogEntry*>(e)) {
    s("top", r->msTextureTop), s("topbump", r->msTextureTopBump), s("under", r->msTextureUnder);
    s("edges", r->msTextureEdges), s("trim", r->msTextureTrim), u("mayusebump", r->mnMayUseBump);
  } else if (auto* c = dynamic_cast<cKVFenceCatalogEntry*>(e)) {
    s("rail", c->msRail), s("diagrail", c->msDiagRail), s("post", c->msPost);
    u("showincatalog", c->mnShowInCatalog), u("maywalkover", c->mnMayWalkOver), x("height", c->mfHeight);
  } else if (auto* p = dynamic_cast<cKVPrvhCatalogEntry*>(e)) {
    s("modelname", p->msModelName), s("sort", p->msSort), u("placementsurface", p->mnPlacementSurface);
    u("allowedinlot", p->mnAllowedInLot), u("allowedonroad", p->mnAllowedOnRoad);
    u("removeonlotplop", p->mnRemoveOnLotPlop), u("showincatalog", p->mnShowInCatalog);
    u("thumbgroup", p->mnThumbnailGroupId), u("thumbinstance", p->mnThumbnailInstanceId);
  } else if (auto* t2 = dynamic_cast<cKVTerrainPaintCatalogEntry*>(e)) {
    s("texturetname", t2->msTextureName), s("soundsuffix", t2->msSoundSuffix);
    u("showincatalog", t2->mnShowInCatalog), u("brushwidth", t2->mnBrushWidth);
  }
  return f;
}

// A seeded entry of a kind (0 to 6) and the reference form of what it stores.
cJQRefPtr<cKVPatternCatalogEntry> SeededEntry(sint32 kind, cSeeds& g, cRefForm& ref) {
  cJQRefPtr<cKVPatternCatalogEntry> entry(KVNewCatalogEntry(KVEntryTypeForKind(kind)));
  cKVPatternCatalogEntry* e = entry.get();
  if (auto* w = dynamic_cast<cKVFloorWallCatalogEntry*>(e)) {
    w->SetKind(kind);
    w->msMaterial = g.Text(), w->msSubsort = g.Text(), w->msSurfaceType = g.Text(), w->msFilename = g.Text();
    w->mfRoutingCost = g.Float(), w->mnBrightness = g.Uint(), w->mnShowInCatalog = g.Uint();
    ref.Text("material", w->msMaterial), ref.Text("subsort", w->msSubsort);
    ref.Text("surfacetype", w->msSurfaceType), ref.Float("routingcost", w->mfRoutingCost);
    ref.Uint("brightness", w->mnBrightness), ref.Uint("showincatalog", w->mnShowInCatalog);
    ref.Text("filename", w->msFilename);
  } else if (auto* r = dynamic_cast<cKVRoofCatalogEntry*>(e)) {
    r->msTextureTop = g.Text(), r->msTextureTopBump = g.Text(), r->msTextureUnder = g.Text();
    r->msTextureEdges = g.Text(), r->msTextureTrim = g.Text(), r->mnMayUseBump = g.Uint();
    ref.Text("texturetop", r->msTextureTop), ref.Text("texturetopbump", r->msTextureTopBump);
    ref.Text("textureunder", r->msTextureUnder), ref.Text("textureedges", r->msTextureEdges);
    ref.Text("texturetrim", r->msTextureTrim), ref.Uint("mayusebump", r->mnMayUseBump);
  } else if (auto* c = dynamic_cast<cKVFenceCatalogEntry*>(e)) {
    c->msRail = g.Text(), c->msDiagRail = g.Text(), c->msPost = g.Text();
    c->mfHeight = g.Float(), c->mnShowInCatalog = g.Uint(), c->mnMayWalkOver = g.Uint();
    ref.Text("rail", c->msRail), ref.Text("diagrail", c->msDiagRail), ref.Text("post", c->msPost);
    ref.Float("height", c->mfHeight), ref.Uint("showincatalog", c->mnShowInCatalog);
    ref.Uint("maywalkover", c->mnMayWalkOver);
  } else if (auto* p = dynamic_cast<cKVPrvhCatalogEntry*>(e)) {
    p->msModelName = g.Text(), p->msSort = g.Text();
    p->mnPlacementSurface = g.Uint(), p->mnShowInCatalog = g.Uint(), p->mnAllowedInLot = g.Uint();
    p->mnRemoveOnLotPlop = g.Uint(), p->mnAllowedOnRoad = g.Uint();
    p->mnThumbnailGroupId = g.Uint(), p->mnThumbnailInstanceId = g.Uint();
    ref.Text("modelname", p->msModelName), ref.Uint("placementsurface", p->mnPlacementSurface);
    ref.Uint("showincatalog", p->mnShowInCatalog), ref.Uint("allowedinlot", p->mnAllowedInLot);
    ref.Uint("removeonlotplop", p->mnRemoveOnLotPlop), ref.Uint("allowedonroad", p->mnAllowedOnRoad);
    ref.Text("sort", p->msSort), ref.Uint("thumbnailgroupid", p->mnThumbnailGroupId);
    ref.Uint("thumbnailinstanceid", p->mnThumbnailInstanceId);
  } else if (auto* t = dynamic_cast<cKVTerrainPaintCatalogEntry*>(e)) {
    t->msTextureName = g.Text(), t->msSoundSuffix = g.Text(), t->mnShowInCatalog = g.Uint();
    t->mnBrushWidth = g.Uint();
    ref.Text("texturetname", t->msTextureName), ref.Text("soundsuffix", t->msSoundSuffix);
    ref.Uint("showincatalog", t->mnShowInCatalog), ref.Uint("brushwidth", t->mnBrushWidth);
  }
  const std::string name = g.Text(), description = g.Text();
  e->SetName(name.c_str()), e->SetDescription(description.c_str());
  e->SetGuid(g.Uint()), e->SetCost(g.Uint()), e->SetDeprecated(g.Uint()), e->SetVersion(g.Uint());
  e->SetNicenessMultiplier(g.Float()), e->SetCrapScore(g.Float());
  e->SetKey({KVEntryTypeForKind(kind), g.Uint(), g.Uint(), g.Uint()});
  e->SetStringSetKey({kTypeStringSet, g.Uint(), g.Uint(), g.Uint()});
  if (kind != kEntryKindNone) ref.Text("type", kTypeNames[kind]);
  ref.Text("name", name), ref.Text("description", description);
  ref.Uint("guid", e->GetGuid()), ref.Uint("cost", e->GetCost());
  ref.Uint("deprecated", e->GetDeprecated()), ref.Uint("version", 2);
  ref.Float("nicenessmultiplier", e->GetNicenessMultiplier()), ref.Float("crapscore", e->GetCrapScore());
  ref.Key("resource", e->GetKey()), ref.Key("stringset", e->GetStringSetKey());
  return entry;
}

std::string Stored(cKVPatternCatalogEntry* e) {
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  EXPECT_TRUE(KVWriteEntryBytes(e, *stream));
  return std::string(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize());
}

// Reads stored bytes through the entry factory's stream reader.
bool ReadBack(cKVPatternCatalogEntry* into, const std::string& bytes) {
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  stream->WriteBytes(bytes.data(), uint32(bytes.size()));
  cJQRefPtr<cKVPatternCatalogEntryFactory> factory(new cKVPatternCatalogEntryFactory());
  return factory->ReadFromStream(into, *stream);
}

// Every kind, seeded through the limits: the stored bytes are the reference
// writer's byte for byte, and a fresh entry of the record's class reads every
// field back (the version as 2, the keys without their instance-high words).
TEST(CatalogEntryModel, EveryKindStoresTheReferenceBytesAndReadsBackFieldByField) {
  cSeeds g(0x5EED0122);
  for (int round = 0; round < 42; ++round) {
    const sint32 kind = round % 7;
    SCOPED_TRACE(testing::Message() << "round " << round << " kind " << kind);
    cRefForm ref;
    cJQRefPtr<cKVPatternCatalogEntry> entry = SeededEntry(kind, g, ref);
    const std::string bytes = Stored(entry.get());
    ASSERT_EQ(bytes, ref.Bytes());

    cJQRefPtr<cKVPatternCatalogEntry> back(KVNewCatalogEntry(KVEntryTypeForKind(kind)));
    ASSERT_TRUE(ReadBack(back.get(), bytes));
    entry->SetVersion(2);
    cJQResourceKey key = entry->GetKey(), strings = entry->GetStringSetKey();
    key.mnInstanceHigh = 0, strings.mnInstanceHigh = 0;
    entry->SetKey(key), entry->SetStringSetKey(strings);
    EXPECT_EQ(Fields(back.get()), Fields(entry.get()));
    EXPECT_EQ(Stored(back.get()), bytes) << "written again, the same bytes";
  }
}

// Damaged stored entries: cut at every property boundary and every byte of
// the first and last properties, counts that run past the end or overflow,
// versions above 2, another magic and unknown value types. Each read fails
// and leaves the entry it was reading into exactly as it was.
TEST(CatalogEntryModel, DamagedStoredEntriesFailAndLeaveTheEntryUntouched) {
  cSeeds g(0xC0FFEE05);
  for (sint32 kind = 0; kind <= 6; ++kind) {
    SCOPED_TRACE(testing::Message() << "kind " << kind);
    cRefForm ref;
    cJQRefPtr<cKVPatternCatalogEntry> source = SeededEntry(kind, g, ref);
    const std::string good = ref.Bytes();
    ASSERT_EQ(Stored(source.get()), good);

    std::vector<std::pair<std::string, std::string>> damaged;  // (what, bytes)
    std::vector<size_t> cuts(ref.boundaries.begin(), ref.boundaries.end());
    for (size_t i = 0; i < 10 + 64; ++i) cuts.push_back(i < 10 ? i : ref.boundaries.front() + (i - 10));
    for (size_t i = 1; i <= 64 && i <= good.size(); ++i) cuts.push_back(good.size() - i);
    for (size_t cut : cuts)
      if (cut < good.size()) damaged.emplace_back("cut at " + std::to_string(cut), good.substr(0, cut));
    for (size_t at : ref.counts)
      for (uint32 count : {0xFFFFFFFFu, 0x80000000u, uint32(good.size())}) {
        std::string b = good;
        b.replace(at, 4, Word(count));
        damaged.emplace_back("count " + std::to_string(count) + " at " + std::to_string(at), b);
      }
    for (uint16 version : {3, 0x100, 0xFFFF}) {
      std::string b = good;
      b[4] = char(version & 0xFF), b[5] = char(version >> 8);
      damaged.emplace_back("version " + std::to_string(version), b);
    }
    {
      std::string b = good;
      b[0] ^= 0x01;
      damaged.emplace_back("magic", b);
      b = good;
      b.replace(ref.boundaries[ref.boundaries.size() / 2], 4, Word(0x7777));
      damaged.emplace_back("value type", b);
      b = good;
      b.replace(6, 4, Word(uint32(ref.boundaries.size() + 1)));
      damaged.emplace_back("one property more than stored", b);
    }

    for (const auto& [what, bytes] : damaged) {
      SCOPED_TRACE(what);
      cRefForm otherRef;
      cSeeds other(0xABCD + uint32(kind));
      cJQRefPtr<cKVPatternCatalogEntry> into = SeededEntry(kind, other, otherRef);
      const tFields before = Fields(into.get());
      EXPECT_FALSE(ReadBack(into.get(), bytes));
      EXPECT_EQ(Fields(into.get()), before);
    }
  }
}

// The catalogue's lists as a model predicts them: entries of every kind the
// builders make, with seeded names, filed into two user packages (instances
// repeat, so later filings replace earlier ones, also across kinds that share
// a record type); then read again by a new persistence system, then with one
// record damaged and one added that does not parse, then with one package
// deleted. The stand-in installation's entries stay listed throughout.
class CatalogModel : public pattest::PatternWorld {
 protected:
  struct Listed {
    uint32 instance;
    uint32 group;
    std::string name;
    bool operator==(const Listed&) const = default;
  };
  // By list: 0 floors, 1 walls, 2 terrain paints, 3 roofs, 4 fences, 5 prvh.
  using tLists = std::map<int, std::vector<Listed>>;
  static int ListOf(sint32 kind) {
    switch (kind) {
      case kEntryKindFloor: return 0;
      case kEntryKindWall: return 1;
      case kEntryKindTerrainPaint: return 2;
      case kEntryKindRoof: return 3;
      case kEntryKindFence: return 4;
      case kEntryKindPrvh: return 5;
      default: return -1;
    }
  }
  void List(int list, tKVEntryList& entries) {
    switch (list) {
      case 0:
      case 1: mCatalog->GetFloorWallEntries(entries, list); break;
      case 2: mCatalog->GetTerrainPaintEntries(entries); break;
      case 3: mCatalog->GetRoofEntries(entries); break;
      case 4: mCatalog->GetFenceEntries(entries); break;
      default: mCatalog->GetPrvhEntries(entries); break;
    }
  }
  tLists Lists() {
    tLists out;
    tKVEntryList entries;
    for (int list = 0; list < 6; ++list) {
      List(list, entries);
      for (auto* e : entries) out[list].push_back({e->GetInstance(), e->GetGroup(), e->GetName()});
    }
    return out;
  }
  // A record as another program may have stored it: property names in other
  // letter cases, only some properties, the "type" text as given.
  static std::string ForeignRecord(const char* type, const cJQResourceKey& key, const std::string& name) {
    cRefForm f;
    if (type) f.Text("Type", type);
    f.Text("NAME", name);
    f.Uint("ResourceRestypeID", key.mnType);
    f.Uint("resourceGroupId", key.mnGroup);
    f.Uint("RESOURCEID", key.mnInstance);
    f.Float("NicenessMultiplier", 2.5f);
    return f.Bytes();
  }

  // The model: (record type, group, instance) -> (kind, name).
  using tModel = std::map<std::tuple<uint32, uint32, uint32>, std::pair<sint32, std::string>>;
  tLists Expected(const tLists& baseline, const tModel& model) {
    tLists out = baseline;
    std::map<int, std::map<uint32, Listed>> byInstance;
    for (int list = 0; list < 6; ++list)
      for (const Listed& l : baseline.count(list) ? baseline.at(list) : std::vector<Listed>{})
        byInstance[list][l.instance] = l;
    for (const auto& [key, value] : model) {
      const auto& [type, group, instance] = key;
      const int list = ListOf(value.first);
      if (list < 0) continue;  // counted, listed nowhere
      byInstance[list][instance] = {instance, group, value.second};
    }
    out.clear();
    for (auto& [list, map] : byInstance)
      for (auto& [instance, l] : map) out[list].push_back(l);
    return out;
  }

  // The stored form of a new entry that has only its kind, name and key set:
  // every other property at the defaults of its class.
  static std::string NewEntryForm(sint32 kind, const std::string& name, const cJQResourceKey& key) {
    cRefForm f;
    f.Text("type", kTypeNames[kind]), f.Text("name", name), f.Text("description", "");
    f.Uint("guid", 0), f.Uint("cost", 0), f.Uint("deprecated", 0), f.Uint("version", 2);
    f.Float("nicenessmultiplier", 1.0f), f.Float("crapscore", 0.0f);
    f.Key("resource", key), f.Key("stringset", {});
    if (kind == kEntryKindTerrainPaint) {
      f.Text("texturetname", ""), f.Text("soundsuffix", ""), f.Uint("showincatalog", 1), f.Uint("brushwidth", 3);
    } else {
      f.Text("material", ""), f.Text("subsort", ""), f.Text("surfacetype", ""), f.Float("routingcost", 0.0f);
      f.Uint("brightness", 0), f.Uint("showincatalog", 1), f.Text("filename", "");
    }
    return f.Bytes();
  }

  cJQDBSegment* NewPackage(const char* name) {
    cJQDBSegment* segment = nullptr;
    EXPECT_TRUE(mPersist->CreateSegment(kIIDJQDBSegment, reinterpret_cast<void**>(&segment), 1,
                                        (Downloads() + "/").c_str(), name, kSegmentKindPackage, true));
    return segment;
  }
};

TEST_F(CatalogModel, ListsFollowTheModelThroughFilingReplacingDamageAndDeletion) {
  mCatalog->Clear();
  const sint32 baselineCount = mCatalog->Load();
  const tLists baseline = Lists();
  std::set<uint32> taken;
  for (const auto& [list, entries] : baseline)
    for (const Listed& l : entries) taken.insert(l.instance);

  cJQRefPtr<cJQDBSegment> packages[2];
  packages[0].Attach(NewPackage("modelA"));
  packages[1].Attach(NewPackage("modelB"));
  ASSERT_TRUE(packages[0] && packages[1]);
  const uint32 groups[2] = {0x7A000001, 0x7B000002};

  cSeeds g(0x12112200);
  tModel model;
  for (int op = 0; op < 60; ++op) {
    const int p = int(g.Next() % 2);
    const sint32 kinds[] = {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint};
    const sint32 kind = kinds[g.Next() % 3];
    // Eight instances per package: repeats replace within a package, also
    // across floor and wall, which share a record type.
    uint32 instance = 0x4000 + (g.Next() % 8) + uint32(p) * 0x100;
    ASSERT_EQ(taken.count(instance), 0u);
    std::string name = g.Text();
    if (name.size() > 300) name.resize(300);
    cJQRefPtr<cKVPatternCatalogEntry> e(KVNewCatalogEntry(KVEntryTypeForKind(kind)));
    e->SetKind(kind);
    e->SetName(name.c_str());
    e->SetKey({0, groups[p], instance, 0});
    ASSERT_TRUE(mCatalog->FileNewEntry(e.get(), packages[p].get()));
    const uint32 group = e->GetGroup();
    ASSERT_EQ(e->GetKey(), (cJQResourceKey{KVEntryTypeForKind(kind), group, instance, 0}));
    model[{e->GetType(), group, instance}] = {kind, name};
  }
  {
    // Group 0 takes the catalogue's default group.
    cJQRefPtr<cKVPatternCatalogEntry> e(new cKVFloorWallCatalogEntry());
    e->SetKind(kEntryKindWall);
    e->SetName("\xE5\xA3\x81");
    e->SetKey({0, 0, 0x4050, 0});
    ASSERT_TRUE(mCatalog->FileNewEntry(e.get(), packages[0].get()));
    model[{kTypeFloorWallEntry, kPatternCatalogDefaultGroup, 0x4050}] = {kEntryKindWall, "\xE5\xA3\x81"};
  }
  // Records read from other packages: roof, fence and prvh entries are
  // listed; a kind-0 floor-or-wall entry is counted and listed nowhere; a
  // record whose "type" names another class than its record type's, or a
  // "type" in the wrong case, is refused or stays kind 0.
  struct Foreign {
    uint32 type;
    const char* typeName;
    uint32 instance;
    sint32 kind;  // as listed, -1 when skipped and not counted
  };
  const Foreign foreign[] = {
      {kTypeRoofEntry, "roof", 0x4060, kEntryKindRoof},
      {kTypeFenceEntry, "fence", 0x4061, kEntryKindFence},
      {kTypePrvhEntry, "prvh", 0x4062, kEntryKindPrvh},
      {kTypeRoofEntry, nullptr, 0x4063, kEntryKindRoof},
      {kTypeFloorWallEntry, nullptr, 0x4064, kEntryKindNone},
      {kTypeFloorWallEntry, "Floor", 0x4065, kEntryKindNone},
      {kTypeFloorWallEntry, "roof", 0x4066, -1},
      {kTypeTerrainPaintEntry, "floor", 0x4067, -1},
      {kTypeFenceEntry, "terrainPaint", 0x4068, -1},
  };
  for (const Foreign& f : foreign) {
    const cJQResourceKey key{f.type, groups[0], f.instance, 0};
    const std::string name = "foreign " + std::to_string(f.instance) + " \xC3\xB8";
    const std::string bytes = ForeignRecord(f.typeName, key, name);
    ASSERT_TRUE(packages[0]->WriteRecord(key, bytes.data(), uint32(bytes.size())));
    if (f.kind >= 0) model[{f.type, groups[0], f.instance}] = {f.kind, name};
  }
  for (cJQRefPtr<cJQDBSegment>& seg : packages) ASSERT_TRUE(seg->Flush());
  ASSERT_GT(model.size(), 6u);
  // The package records hold exactly the last filing's form: a replacing
  // entry with a shorter name leaves nothing of the longer one behind.
  for (const auto& [key, value] : model) {
    const auto& [type, group, instance] = key;
    if (instance >= 0x4060 && instance < 0x4070) continue;  // written as foreign records
    const cJQResourceKey k{type, group, instance, 0};
    EXPECT_EQ(RecordBytes(k), NewEntryForm(value.first, value.second, k)) << std::hex << instance;
  }

  mCatalog->Clear();
  EXPECT_EQ(mCatalog->Load(), baselineCount + sint32(model.size()));
  EXPECT_EQ(Lists(), Expected(baseline, model));

  // What a new start of the program reads from the package files.
  for (cJQRefPtr<cJQDBSegment>& seg : packages) seg = nullptr;
  Restart();
  EXPECT_EQ(Lists(), Expected(baseline, model)) << "the first list call loads";

  // One stored entry cut short and one record of an entry type that does not
  // parse: both are skipped, nothing else is lost.
  const auto victim = model.begin()->first;
  const cJQResourceKey victimKey{std::get<0>(victim), std::get<1>(victim), std::get<2>(victim), 0};
  const std::string victimBytes = RecordBytes(victimKey);
  ASSERT_GT(victimBytes.size(), 20u);
  {
    cJQDBSegment* found = nullptr;
    ASSERT_TRUE(mPersist->FindSegmentWithKey(victimKey, &found) && found);
    cJQRefPtr<cJQDBSegment> seg;
    seg.Attach(found);
    ASSERT_TRUE(seg->IsOpenForWrite() || seg->SetOpenMode(true, true));
    ASSERT_TRUE(seg->WriteRecord(victimKey, victimBytes.data(), uint32(victimBytes.size() - 9)));
    const std::string junk = Word(0xCBE750E0) + std::string("\x02\x00", 2) + Word(0x7FFFFFFF);
    ASSERT_TRUE(seg->WriteRecord({kTypeTerrainPaintEntry, std::get<1>(victim), 0x4999, 0}, junk.data(),
                                 uint32(junk.size())));
    ASSERT_TRUE(seg->Flush());
  }
  model.erase(victim);
  Restart();
  mCatalog->Clear();
  EXPECT_EQ(mCatalog->Load(), baselineCount + sint32(model.size()));
  EXPECT_EQ(Lists(), Expected(baseline, model));

  // Deleting package B's file drops its entries and only them.
  cJQRefPtr<cKVPatternCatalogEntry> inB;
  tKVEntryList entries;
  for (int list = 0; list < 3 && !inB; ++list) {
    List(list, entries);
    for (auto* e : entries)
      if (e->GetGroup() == groups[1]) inB = e;
  }
  ASSERT_TRUE(inB);
  ASSERT_TRUE(mCatalog->DeleteEntryPackage(inB.get()));
  inB = nullptr;
  for (auto it = model.begin(); it != model.end();)
    it = std::get<1>(it->first) == groups[1] ? model.erase(it) : std::next(it);
  mCatalog->Clear();
  EXPECT_EQ(mCatalog->Load(), baselineCount + sint32(model.size()));
  EXPECT_EQ(Lists(), Expected(baseline, model));
  EXPECT_TRUE(std::filesystem::exists(Downloads() + "/modelA.package"));
  EXPECT_FALSE(std::filesystem::exists(Downloads() + "/modelB.package"));
}

}  // namespace catalog_model
