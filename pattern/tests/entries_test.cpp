// Catalogue entries: their stored property sets, defaults, case rules and the
// factory's record-type check.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "framework/util/JQAny.h"
#include "framework/util/JQMemoryStream.h"
#include "framework/util/JQPropertySet.h"
#include "pattern/KVCatalogEntries.h"
#include "pattern/KVPatternText.h"

namespace {

// Writes an entry to a memory stream and reads it into a fresh object of the same class, so every
// value found afterwards came from the bytes or from the constructor. The stream is not rewound in
// between. Failures are only reported, because ASSERT cannot be used in a function that returns a
// value.
template <class T>
cJQRefPtr<T> RoundTrip(T* source) {
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  EXPECT_TRUE(KVWriteEntryBytes(source, *stream));
  cJQRefPtr<T> back(new T());
  EXPECT_TRUE(KVReadEntryBytes(back.get(), *stream));
  return back;
}

TEST(CatalogEntries, FloorKeepsEveryFieldAndLosesOnlyInstanceHigh) {
  cJQRefPtr<cKVFloorWallCatalogEntry> f(new cKVFloorWallCatalogEntry());
  // The fields are given values unlike each other where possible, so that one read from another's
  // property shows up. Fractions such as 2.5 and -1.25 are exact in binary and can be compared for
  // equality.
  f->SetKind(kEntryKindFloor);
  f->SetName("Oak");
  f->SetDescription("Warm");
  f->SetGuid(0xDEADBEEF);
  f->SetCost(4294967295u);
  f->SetDeprecated(1);
  f->SetNicenessMultiplier(2.5f);
  f->SetCrapScore(-1.25f);
  f->msMaterial = "##0x7f000001!oak";
  f->msSubsort = "wood";
  f->msSurfaceType = "wood";
  f->msFilename = "file";
  f->mnShowInCatalog = 0;
  f->mnBrightness = 9;
  f->mfRoutingCost = 0.5f;
  // The last number is the high part of the instance. The stored set has no property for it, so 5
  // here and 6 in the next key both come back as 0.
  f->SetKey({kTypeFloorWallEntry, 0x7F000001, 77, 5});
  f->SetStringSetKey({kTypeStringSet, 0x7F000001, 123, 6});
  cJQRefPtr<cKVFloorWallCatalogEntry> b = RoundTrip(f.get());
  EXPECT_EQ(b->GetKind(), kEntryKindFloor);
  EXPECT_EQ(b->GetName(), "Oak");
  EXPECT_EQ(b->GetDescription(), "Warm");
  EXPECT_EQ(b->GetGuid(), 0xDEADBEEFu);
  EXPECT_EQ(b->GetCost(), 4294967295u);
  EXPECT_EQ(b->GetDeprecated(), 1u);
  EXPECT_EQ(b->GetVersion(), 2u) << "always written as 2";
  EXPECT_EQ(b->GetNicenessMultiplier(), 2.5f);
  EXPECT_EQ(b->GetCrapScore(), -1.25f);
  EXPECT_EQ(b->msMaterial, f->msMaterial);
  EXPECT_EQ(b->msSubsort, "wood");
  EXPECT_EQ(b->msSurfaceType, "wood");
  EXPECT_EQ(b->msFilename, "file");
  EXPECT_EQ(b->mnShowInCatalog, 0u);
  EXPECT_EQ(b->mnBrightness, 9u);
  EXPECT_EQ(b->mfRoutingCost, 0.5f);
  EXPECT_EQ(b->GetKey(), (cJQResourceKey{kTypeFloorWallEntry, 0x7F000001, 77, 0}));
  EXPECT_EQ(b->GetStringSetKey(), (cJQResourceKey{kTypeStringSet, 0x7F000001, 123, 0}));
}

// The names and value types that the game reads, kind by kind.
TEST(CatalogEntries, StoredPropertyNamesAndTypes) {
  constexpr uint32 S = kAnyTypeString, U = kAnyTypeUint32, F = kAnyTypeFloat32;
  // These 14 properties are common to every kind. Each of the two keys takes three of them, for
  // type, group and id. The property "type" is left out because it depends on the kind and is
  // added per case below.
  const std::map<std::string, uint32> base = {
      {"name", S},          {"description", S},     {"guid", U},           {"cost", U},
      {"deprecated", U},    {"version", U},         {"nicenessmultiplier", F}, {"crapscore", F},
      {"resourcerestypeid", U}, {"resourcegroupid", U}, {"resourceid", U},  {"stringsetrestypeid", U},
      {"stringsetgroupid", U},  {"stringsetid", U}};
  struct Case {
    cJQRefPtr<cKVPatternCatalogEntry> entry;
    const char* type;  // null: none written
    std::map<std::string, uint32> own;
  };
  // Floors and walls share one class and differ only by kind, so one helper makes both, and the
  // entry without a kind as well.
  auto floorWall = [](sint32 kind) {
    cJQRefPtr<cKVFloorWallCatalogEntry> e(new cKVFloorWallCatalogEntry());
    e->SetKind(kind);
    // The new pointer takes its own reference from the raw one, so the entry survives when e goes
    // out of scope.
    return cJQRefPtr<cKVPatternCatalogEntry>(e.get());
  };
  const std::map<std::string, uint32> floorWallOwn = {{"material", S},   {"subsort", S},       {"surfacetype", S},
                                                      {"routingcost", F}, {"brightness", U},   {"showincatalog", U},
                                                      {"filename", S}};
  const Case cases[] = {
      {floorWall(kEntryKindNone), nullptr, floorWallOwn},
      {floorWall(kEntryKindFloor), "floor", floorWallOwn},
      {floorWall(kEntryKindWall), "wall", floorWallOwn},
      {cJQRefPtr<cKVPatternCatalogEntry>(new cKVRoofCatalogEntry()), "roof",
       {{"texturetop", S}, {"texturetopbump", S}, {"textureunder", S}, {"textureedges", S}, {"texturetrim", S},
        {"mayusebump", U}}},
      {cJQRefPtr<cKVPatternCatalogEntry>(new cKVFenceCatalogEntry()), "fence",
       {{"rail", S}, {"diagrail", S}, {"post", S}, {"height", F}, {"showincatalog", U}, {"maywalkover", U}}},
      {cJQRefPtr<cKVPatternCatalogEntry>(new cKVPrvhCatalogEntry()), "prvh",
       {{"modelname", S}, {"placementsurface", U}, {"showincatalog", U}, {"allowedinlot", U},
        {"removeonlotplop", U}, {"allowedonroad", U}, {"sort", S}, {"thumbnailgroupid", U},
        {"thumbnailinstanceid", U}}},
      {cJQRefPtr<cKVPatternCatalogEntry>(new cKVTerrainPaintCatalogEntry()), "terrainPaint",
       {{"texturetname", S}, {"soundsuffix", S}, {"showincatalog", U}, {"brushwidth", U}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type ? c.type : "kind 0");
    // Through the stored bytes, so the set is what a record holds.
    cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
    ASSERT_TRUE(KVWriteEntryBytes(c.entry.get(), *stream));
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    cJQRefPtr<cIJQPropertySerializer> binary(JQNewBinaryPropertySerializerString());
    ASSERT_TRUE(binary->Read(*stream, set->Map()));
    std::map<std::string, uint32> expected = base;
    expected.insert(c.own.begin(), c.own.end());
    // An entry of kind 0 must have no "type" property at all, not an empty one, so the name is
    // expected only when the case gives a word.
    if (c.type) expected["type"] = S;
    std::map<std::string, uint32> actual;
    cJQString name;
    AnyValue* value = nullptr;
    // GetFirst and GetNext return false when no entry is left. The walk collects what is really
    // stored, without asking for names the test already expects.
    for (bool more = set->Map()->GetFirst(&name, &value); more; more = set->Map()->GetNext(&name, &value))
      actual[name.ToChar()] = value->GetTypeId();
    // Comparing whole maps catches a property too many as well as one that is missing or has
    // another value type.
    EXPECT_EQ(actual, expected);
    if (c.type) {
      // The word is compared with its case, which matters for "terrainPaint": reading does not
      // accept a word whose case differs.
      EXPECT_STREQ(static_cast<AnyString*>(set->Map()->FindValue("type"))->GetString()->ToChar(), c.type);
    }
    EXPECT_EQ(static_cast<AnyUint32*>(set->Map()->FindValue("version"))->Get(), 2u);
  }
}

TEST(CatalogEntries, MissingAndMistypedPropertiesReadAsTheirDefaults) {
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  set->SetValue("type", AnyString("Floor"));          // capital F: not a kind
  set->SetValue("cost", AnyString("12"));             // wrong type: missing
  set->SetValue("NAME", AnyUint32(3));                // wrong type: name kept
  set->SetValue("RESOURCEGROUPID", AnyUint32(0x42));  // names match without case
  cJQRefPtr<cKVFloorWallCatalogEntry> e(new cKVFloorWallCatalogEntry());
  // The fields are set beforehand to values that are not their defaults. Only so can the checks
  // tell a field that is kept, such as the name or the cost, from one that is reset, such as the
  // deprecated mark or the multiplier.
  e->SetName("before");
  e->SetCost(5);
  e->SetDeprecated(3);
  e->SetNicenessMultiplier(9.0f);
  e->msFilename = "x";
  ASSERT_TRUE(e->ReadProperties(*set->Map()));
  EXPECT_EQ(e->GetKind(), kEntryKindNone);
  EXPECT_EQ(e->GetName(), "before");
  // The cost was stored as a text, which counts as missing. The text "12" is not converted, and
  // the entry keeps its 5.
  EXPECT_EQ(e->GetCost(), 5u);
  // Unlike the name and the cost, these fields do not keep their old value when the property is
  // missing: 3 becomes 0 here and 9 becomes 1 below.
  EXPECT_EQ(e->GetDeprecated(), 0u);
  EXPECT_EQ(e->GetNicenessMultiplier(), 1.0f);
  EXPECT_EQ(e->msFilename, "") << "a missing filename reads as empty";
  // Only the group was in the set. The other parts read as 0, and reading does not fill in the
  // type from the entry's class.
  EXPECT_EQ(e->GetKey(), (cJQResourceKey{0, 0x42, 0, 0}));
}

TEST(CatalogEntries, KindDefaultsAndTheirOwnFields) {
  cJQRefPtr<cKVTerrainPaintCatalogEntry> t(new cKVTerrainPaintCatalogEntry());
  EXPECT_EQ(t->mnBrushWidth, 3u);
  EXPECT_EQ(t->mnShowInCatalog, 1u);
  EXPECT_EQ(cJQRefPtr<cKVRoofCatalogEntry>(new cKVRoofCatalogEntry())->mnMayUseBump, 1u);

  cJQRefPtr<cKVPrvhCatalogEntry> p(new cKVPrvhCatalogEntry());
  p->mnPlacementSurface = 7;  // written "placementsurface", read "placementSurface"
  p->mnAllowedOnRoad = 1;
  p->mnThumbnailGroupId = 0x11;
  p->msSort = "s";
  // The fields set above include one whose name is written and read with different case, so this
  // passes only if names are matched without regard to case.
  cJQRefPtr<cKVPrvhCatalogEntry> pb = RoundTrip(p.get());
  EXPECT_EQ(pb->GetKind(), kEntryKindPrvh);
  EXPECT_EQ(pb->mnPlacementSurface, 7u);
  EXPECT_EQ(pb->mnAllowedOnRoad, 1u);
  EXPECT_EQ(pb->mnThumbnailGroupId, 0x11u);
  EXPECT_EQ(pb->msSort, "s");

  cJQRefPtr<cKVFenceCatalogEntry> f(new cKVFenceCatalogEntry());
  f->msRail = "r";
  f->mfHeight = 1.5f;
  f->mnMayWalkOver = 1;
  cJQRefPtr<cKVFenceCatalogEntry> fb = RoundTrip(f.get());
  EXPECT_EQ(fb->msRail, "r");
  EXPECT_EQ(fb->mfHeight, 1.5f);
  EXPECT_EQ(fb->mnMayWalkOver, 1u);

  // CopyFrom copies the kind fields only from an entry of the same kind.
  cJQRefPtr<cKVTerrainPaintCatalogEntry> copy(new cKVTerrainPaintCatalogEntry());
  copy->CopyFrom(fb.get());
  // The kind is a common field and is copied, so the terrain-paint object now calls itself a
  // fence. Its class has not changed, and the brush width below keeps its default of 3.
  EXPECT_EQ(copy->GetKind(), kEntryKindFence);
  EXPECT_EQ(copy->mnBrushWidth, 3u);
}

TEST(CatalogEntries, InterfacesAndFactoryTypes) {
  cJQRefPtr<cKVPatternCatalogEntryFactory> factory(new cKVPatternCatalogEntryFactory());
  struct Case {
    uint32 type, kindIid;
  } cases[] = {{kTypeFloorWallEntry, kIIDFloorWallCatalogEntry},
               {kTypeRoofEntry, kIIDRoofCatalogEntry},
               {kTypeFenceEntry, kIIDFenceCatalogEntry},
               {kTypePrvhEntry, kIIDPrvhCatalogEntry},
               {kTypeTerrainPaintEntry, kIIDTerrainPaintCatalogEntry}};
  // For each record type the factory has to make the class whose own interface answers, not just
  // any catalogue entry.
  for (const Case& c : cases) {
    void* p = nullptr;
    ASSERT_TRUE(factory->CreateResource(c.type, kIIDPatternCatalogEntry, &p)) << std::hex << c.type;
    cJQRefPtr<cKVPatternCatalogEntry> e;
    // CreateResource hands out a counted pointer, so Attach takes it over without adding a
    // reference.
    e.Attach(static_cast<cKVPatternCatalogEntry*>(p));
    EXPECT_EQ(e->GetType(), c.type);
    void* k = nullptr;
    ASSERT_TRUE(e->QueryInterface(c.kindIid, &k));
    // A successful query adds a reference, which has to be given back separately from the one that
    // e holds.
    static_cast<cKVPatternCatalogEntry*>(k)->Release();
    // Flipping the lowest bit gives an id that is almost right, so the comparison must cover the
    // whole id.
    EXPECT_FALSE(e->QueryInterface(c.kindIid ^ 1, &k));
  }
  void* p = nullptr;
  // A record type outside the five above makes nothing, not a general entry.
  EXPECT_FALSE(factory->CreateResource(0x12345678, kIIDPatternCatalogEntry, &p));
}

// The binary form of a name-keyed set written from its definition: magic,
// version 2, the count, then per entry in case-folded name order the type id,
// the name and the value (texts as a 32-bit byte count and the bytes).
class cRefEntryBytes {
 public:
  void Text(const std::string& name, const std::string& v) { Put(name, kAnyTypeString, Count(v) + v); }
  void Uint(const std::string& name, uint32 v) { Put(name, kAnyTypeUint32, Word(v)); }
  void Float(const std::string& name, float32 v) {
    // The bits are copied, not converted, so that -0.0 and the tiniest values keep their exact
    // pattern in the reference.
    uint32 bits;
    std::memcpy(&bits, &v, 4);
    Put(name, kAnyTypeFloat32, Word(bits));
  }
  // Writes three properties per key and leaves out the high part of the instance. With the prefix
  // "resource" they are resourcerestypeid, resourcegroupid and resourceid.
  void Key(const char* prefix, const cJQResourceKey& k) {
    Uint(std::string(prefix) + "restypeid", k.mnType);
    Uint(std::string(prefix) + "groupid", k.mnGroup);
    Uint(std::string(prefix) + "id", k.mnInstance);
  }
  std::string Bytes() const {
    std::string b = Word(0xCBE750E0);
    // The version is two bytes, low byte first. The length 2 has to be given because the second
    // byte is zero and would otherwise end the text.
    b += std::string("\x02\x00", 2) + Word(uint32(mEntries.size()));
    // The map is walked in the order of its keys, the folded names, so the order of the calls to
    // Text, Uint and Float does not matter.
    for (const auto& [folded, entry] : mEntries) b += entry;
    return b;
  }

 private:
  // Gives the four bytes of a number with the lowest first: 0x01020304 becomes 04 03 02 01.
  static std::string Word(uint32 v) {
    std::string b;
    for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
    return b;
  }
  static std::string Count(const std::string& s) { return Word(uint32(s.size())); }
  // The folded name only decides the place in the order; the name itself is stored as given.
  // Uint("cost", 1) gives the type id, then 04 00 00 00, the four letters, and 01 00 00 00. Names
  // that differ only in case share one place, and the later one replaces the earlier.
  void Put(const std::string& name, uint32 type, const std::string& value) {
    std::string folded = name;
    for (char& c : folded)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    mEntries[folded] = Word(type) + Count(name) + name + value;
  }
  std::map<std::string, std::string> mEntries;  // byte order of the folded names
};

// Floor, wall and terrain-paint entries, as the save road makes them, with
// field values at their limits: the stored bytes are the reference's, and
// they read back to the same entry (nothing cut, nothing rounded).
TEST(CatalogEntries, StoredBytesFollowTheBinaryFormAtTheLimits) {
  // The seed is fixed, so each run draws the same values and a failing round can be repeated.
  uint32 seed = 3;
  // Unsigned arithmetic wraps at 32 bits by definition, which is what keeps this sequence going
  // without an overflow.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  // Makes a text of at least n bytes. It can be one byte longer, because a character of two bytes
  // may be added when only one is still wanted. The choice is made from the top eight bits of each
  // number: below 128 a letter, below 192 a two-byte character, otherwise one byte of 192 or more.
  auto text = [&](size_t n) {
    std::string s;
    while (s.size() < n) {
      // Letters, UTF-8 characters and bytes above 0x7F (no zero byte: the
      // form counts a text up to its first zero).
      const uint32 r = next() >> 24;
      s += r < 128 ? std::string(1, char('a' + r % 26)) : r < 192 ? std::string("\xC3\xA9") : std::string(1, char(r));
    }
    return s;
  };
  // The lengths go from empty, past what one byte can count, to 70000, which is more than the
  // 65535 that two bytes can count.
  const std::string texts[] = {"", "a", text(255), text(256), text(70000), std::string(25, 'a')};
  // Includes both sides of the sign bit, so a value that passes through a signed number on the way
  // would show.
  const uint32 words[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, next()};
  // Holds both zeros, the largest float, the negative normal value closest to zero and the
  // smallest value above zero. A conversion through text or rounding would change some of them.
  const float32 floats[] = {0.0f, -0.0f, 1.0f, 3.4028235e38f, -1.17549435e-38f, 1.4e-45f};
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    auto t = [&] { return texts[next() % std::size(texts)]; };
    auto w = [&] { return words[next() % std::size(words)]; };
    auto f = [&] { return floats[next() % std::size(floats)]; };
    const sint32 kinds[] = {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint};
    // The kinds take turns, so the 24 rounds give eight of each.
    const sint32 kind = kinds[round % 3];
    cJQRefPtr<cKVPatternCatalogEntry> entry;
    cRefEntryBytes ref;
    if (kind == kEntryKindTerrainPaint) {
      auto* e = new cKVTerrainPaintCatalogEntry();
      // The comma operators run from left to right, so the values are drawn in a fixed order. The
      // reference then reads the fields and does not draw again, which would give other values.
      e->msTextureName = t(), e->msSoundSuffix = t(), e->mnShowInCatalog = w(), e->mnBrushWidth = w();
      ref.Text("texturetname", e->msTextureName), ref.Text("soundsuffix", e->msSoundSuffix);
      ref.Uint("showincatalog", e->mnShowInCatalog), ref.Uint("brushwidth", e->mnBrushWidth);
      // The smart pointer takes its first reference here. Until then the plain pointer is the only
      // hold on the entry.
      entry = e;
    } else {
      auto* e = new cKVFloorWallCatalogEntry();
      e->SetKind(kind);
      e->msMaterial = t(), e->msSubsort = t(), e->msSurfaceType = t(), e->msFilename = t();
      e->mfRoutingCost = f(), e->mnBrightness = w(), e->mnShowInCatalog = w();
      ref.Text("material", e->msMaterial), ref.Text("subsort", e->msSubsort);
      ref.Text("surfacetype", e->msSurfaceType), ref.Float("routingcost", e->mfRoutingCost);
      ref.Uint("brightness", e->mnBrightness), ref.Uint("showincatalog", e->mnShowInCatalog);
      ref.Text("filename", e->msFilename);
      entry = e;
    }
    // Kept in strings of their own because they are needed three times: for the entry, for the
    // reference and for the comparison after reading.
    const std::string name = t(), description = t();
    entry->SetName(name.c_str());
    entry->SetDescription(description.c_str());
    // The version is set to an arbitrary number on purpose. The reference expects 2 all the same,
    // since that is what writing stores.
    entry->SetGuid(w()), entry->SetCost(w()), entry->SetDeprecated(w()), entry->SetVersion(w());
    entry->SetNicenessMultiplier(f()), entry->SetCrapScore(f());
    entry->SetKey({KVEntryTypeForKind(kind), w(), w(), w()});
    // The string set key gets an arbitrary type as well, which shows that its type is stored as it
    // is and not replaced by a fixed one.
    entry->SetStringSetKey({w(), w(), w(), w()});
    ref.Text("type", kind == kEntryKindFloor ? "floor" : kind == kEntryKindWall ? "wall" : "terrainPaint");
    ref.Text("name", name), ref.Text("description", description);
    ref.Uint("guid", entry->GetGuid()), ref.Uint("cost", entry->GetCost());
    ref.Uint("deprecated", entry->GetDeprecated()), ref.Uint("version", 2);
    ref.Float("nicenessmultiplier", entry->GetNicenessMultiplier());
    ref.Float("crapscore", entry->GetCrapScore());
    ref.Key("resource", entry->GetKey()), ref.Key("stringset", entry->GetStringSetKey());

    cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
    ASSERT_TRUE(KVWriteEntryBytes(entry.get(), *stream));
    // Built from pointer and size because the bytes contain zeros, at which a plain C string would
    // end.
    const std::string written(reinterpret_cast<const char*>(stream->GetData()), stream->GetSize());
    ASSERT_EQ(written, ref.Bytes());

    // Floors and walls have the same record type, so the new object does not know which it is
    // until the kind is read from the bytes.
    cJQRefPtr<cKVPatternCatalogEntry> back(KVNewCatalogEntry(KVEntryTypeForKind(kind)));
    ASSERT_TRUE(KVReadEntryBytes(back.get(), *stream));
    EXPECT_EQ(back->GetName(), name);
    EXPECT_EQ(back->GetDescription(), description);
    cJQRefPtr<cJQMemoryStream> again(new cJQMemoryStream());
    // Writing the entry again and comparing the bytes covers the stored fields that are not
    // checked one by one. A float that changed by a single bit would be found.
    ASSERT_TRUE(KVWriteEntryBytes(back.get(), *again));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(again->GetData()), again->GetSize()), written);
  }
}

TEST(PatternTexts, ListOrderAndWordsByMeaning) {
  // The texts are found by their place in the list. Places 10 and 18 both hold "wood", so places
  // must not be merged or moved because their words are equal.
  EXPECT_STREQ(KVPatternText(0).ToChar(), "brick");
  EXPECT_STREQ(KVPatternText(10).ToChar(), "wood");
  EXPECT_STREQ(KVPatternText(18).ToChar(), "wood");
  EXPECT_STREQ(KVPatternText(29).ToChar(), ".Qels2Pack");
  EXPECT_STREQ(KVPatternText(36).ToChar(), "Projects/");
  EXPECT_STREQ(KVFloorCategoryWord(17), "other");
  EXPECT_STREQ(KVFloorCategoryWord(16), "") << "all is a filter, never stored";
  // An empty text is a valid answer here, so callers get a string they can store and not a null
  // pointer.
  EXPECT_STREQ(KVFloorSoundWord(3), "");
  EXPECT_STREQ(KVFloorSoundWord(2), "cpet");
  EXPECT_STREQ(KVWallCategoryWord(7), "paneling");
  EXPECT_STREQ(KVTerrainSoundWord(2), "gravel");
  EXPECT_STREQ(KVTerrainSoundWord(9), "grass");
}

}  // namespace
