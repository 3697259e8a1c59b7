// The records of the three character resource types byte for byte: a small
// encoder and decoder of our own for the name-keyed property set in its
// binary form (magic, version 2, count, then the entries in case-folded name
// order) with the entries each type writes, and the companion key list that
// grows as keys are first written. Seeded characters go both ways through the
// factory and a package of our writer: what the factory writes is what the
// encoder makes, and what the encoder makes the factory reads back to the
// same fields. Records cut at every offset fail and leave the resource they
// were read into as it was; bytes after the form are not part of it; and a
// record read into a resource that already holds data changes only what the
// record carries.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "character/tests/character_test_support.h"
#include "persist/KVMemoryRecord.h"

namespace record_bytes_test {

using kvchartest::CharacterFixture;

constexpr uint32 kGroup = 0x7F00B17E;
constexpr uint32 kTypeIdString = 0x0B8BEA18, kTypeIdFloat = 0xABC78708, kTypeIdUint = 0xEB61E4F7;

// ---------------------------------------------------------------- the form

struct Value {
  uint32 type = 0;
  uint32 number = 0;  // AnyUint32, or the bits of AnyFloat32
  std::string text;   // AnyString
};
using tEntries = std::map<std::string, Value>;  // keyed by the lower-cased name

std::string Folded(const std::string& name) {
  std::string folded = name;
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return folded;
}

Value Number(uint32 v) { return {kTypeIdUint, v, {}}; }
Value Text(const std::string& t) { return {kTypeIdString, 0, t}; }
Value Float(float f) {
  Value v{kTypeIdFloat, 0, {}};
  std::memcpy(&v.number, &f, 4);
  return v;
}

void Word(std::string& out, uint32 v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// The binary form of the entries, little-endian. Names are kept as given
// (all ours are lower case), ordered by their case-folded bytes.
std::string Encode(const tEntries& entries) {
  std::string out;
  Word(out, 0xCBE750E0);
  out += '\x02', out += '\x00';
  Word(out, uint32(entries.size()));
  for (const auto& [name, value] : entries) {
    Word(out, value.type);
    Word(out, uint32(name.size()));
    out += name;
    if (value.type == kTypeIdString) {
      Word(out, uint32(value.text.size()));
      out += value.text;
    } else {
      Word(out, value.number);
    }
  }
  return out;
}

// Reads the form back; false for anything that is not a whole form of the
// three value types (what follows the last entry is not looked at).
bool Decode(const std::string& bytes, tEntries& out) {
  size_t at = 0;
  auto word = [&](uint32& v) {
    if (bytes.size() - at < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32(uint8(bytes[at + i])) << (8 * i);
    at += 4;
    return true;
  };
  auto text = [&](std::string& t) {
    uint32 n = 0;
    if (!word(n) || bytes.size() - at < n) return false;
    t = bytes.substr(at, n);
    at += n;
    return true;
  };
  uint32 magic = 0, count = 0;
  if (!word(magic) || magic != 0xCBE750E0 || bytes.size() - at < 2) return false;
  const uint32 version = uint8(bytes[at]) | (uint32(uint8(bytes[at + 1])) << 8);
  at += 2;
  if (version > 2 || !word(count)) return false;
  tEntries entries;
  for (uint32 i = 0; i < count; ++i) {
    Value v;
    std::string name;
    if (!word(v.type) || !text(name)) return false;
    if (v.type == kTypeIdString) {
      if (!text(v.text)) return false;
    } else if (v.type == kTypeIdUint || v.type == kTypeIdFloat) {
      if (!word(v.number)) return false;
    } else {
      return false;
    }
    entries.emplace(Folded(name), v);
  }
  out = std::move(entries);
  return true;
}

// ---------------------------------------------------------------- the models

std::string GuidText(const cKVGuid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%04x%08x", g.d0, g.d1 >> 16, g.d1 & 0xFFFF, g.d2 >> 16,
                g.d2 & 0xFFFF, g.d3);
  return text;
}
bool ParseGuidText(const std::string& text, cKVGuid& g) {
  unsigned a, b, c, d, e, f;
  if (text.size() != 36 || std::sscanf(text.c_str(), "%8x-%4x-%4x-%4x-%4x%8x", &a, &b, &c, &d, &e, &f) != 6)
    return false;
  g = {a, (b << 16) | c, (d << 16) | e, f};
  return true;
}

// The position of the key in the list, appended when new.
uint32 Listed(cJQResourceKeyList& keys, const cJQResourceKey& key) {
  for (uint32 i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i;
  keys.push_back(key);
  return uint32(keys.size() - 1);
}
const cJQResourceKey* At(const cJQResourceKeyList& keys, const tEntries& e, const char* name) {
  auto found = e.find(name);
  if (found == e.end() || found->second.type != kTypeIdUint || found->second.number >= keys.size()) return nullptr;
  return &keys[found->second.number];
}

struct ItemModel {
  cJQResourceKey icon, strings, bin, object;
  cKVGuid creator;
  uint32 sort = 0;
  uint16 stringIndex = 0;
  bool operator==(const ItemModel&) const = default;
  // What the record can hold of it.
  ItemModel Stored() const { return *this; }

  tEntries Entries(cJQResourceKeyList& keys) const {
    tEntries e;
    // Every key is placed before any entry is written.
    const uint32 i = Listed(keys, icon), s = Listed(keys, strings), b = Listed(keys, bin), o = Listed(keys, object);
    e["iconidx"] = Number(i), e["stringsetidx"] = Number(s), e["binidx"] = Number(b), e["objectidx"] = Number(o);
    e["creatorid"] = Text(GuidText(creator));
    e["sortindex"] = Number(sort), e["stringindex"] = Number(stringIndex);
    return e;
  }
  static ItemModel From(const tEntries& e, const cJQResourceKeyList& keys) {
    ItemModel m;
    m.icon = *At(keys, e, "iconidx"), m.strings = *At(keys, e, "stringsetidx");
    m.bin = *At(keys, e, "binidx"), m.object = *At(keys, e, "objectidx");
    ParseGuidText(e.at("creatorid").text, m.creator);
    m.sort = e.at("sortindex").number, m.stringIndex = uint16(e.at("stringindex").number);
    return m;
  }
  static ItemModel Of(cKVCharacterPropertySetResource& r) {
    return {r.GetIconKey(),   r.GetStringSetKey(), r.GetBinKey(),       r.GetObjectKey(),
            r.GetCreatorId(), r.GetSortIndex(),    r.GetStringIndex()};
  }
  void Into(cKVCharacterPropertySetResource& r) const {
    r.SetIconKey(icon), r.SetStringSetKey(strings), r.SetBinKey(bin), r.SetObjectKey(object);
    r.SetCreatorId(creator), r.SetSortIndex(sort), r.SetStringIndex(stringIndex);
  }
};

const std::pair<const char*, uint32> kEntryTypes[] = {
    {"gameqel", 0x1},      {"gamehead", 0x2},    {"toolqel", 0x4},     {"genetics", 0x8},
    {"cosmetics", 0x10},   {"archetype", 0x20},  {"modifier", 0x40},   {"clothing", 0x80},
    {"collection", 0x100}, {"gamenpcqel", 0x200}, {"communitylotcollection", 0x400}, {"toolmodifier", 0x1000}};

struct EntryModel {
  uint32 type = 0;
  cJQResourceKey icon, strings;
  cKVGuid creator;
  uint32 sort = 0, flags = 0;
  uint16 stringIndex = 0;
  bool operator==(const EntryModel&) const = default;
  // What the record can hold of it: a type outside the table as none.
  EntryModel Stored() const {
    EntryModel m = *this;
    m.type = 0;
    for (const auto& [t, v] : kEntryTypes)
      if (v == type) m.type = type;
    return m;
  }

  tEntries Entries(cJQResourceKeyList& keys) const {
    tEntries e;
    std::string text = "none";
    for (const auto& [t, v] : kEntryTypes)
      if (v == type) text = t;
    e["type"] = Text(text);
    const uint32 i = Listed(keys, icon), s = Listed(keys, strings);
    e["iconidx"] = Number(i), e["stringsetidx"] = Number(s);
    e["creatorid"] = Text(GuidText(creator));
    e["sortindex"] = Number(sort), e["flags"] = Number(flags), e["stringindex"] = Number(stringIndex);
    return e;
  }
  static EntryModel From(const tEntries& e, const cJQResourceKeyList& keys) {
    EntryModel m;
    for (const auto& [t, v] : kEntryTypes)
      if (e.at("type").text == t) m.type = v;
    m.icon = *At(keys, e, "iconidx"), m.strings = *At(keys, e, "stringsetidx");
    ParseGuidText(e.at("creatorid").text, m.creator);
    m.sort = e.at("sortindex").number, m.flags = e.at("flags").number;
    m.stringIndex = uint16(e.at("stringindex").number);
    return m;
  }
  static EntryModel Of(cKVCharacterCatalogEntry& r) {
    return {r.GetEntryType(), r.GetIconKey(), r.GetStringSetKey(), r.GetCreatorId(),
            r.GetSortIndex(), r.GetFlags(),   r.GetStringIndex()};
  }
  void Into(cKVCharacterCatalogEntry& r) const {
    r.SetEntryType(type), r.SetIconKey(icon), r.SetStringSetKey(strings), r.SetCreatorId(creator);
    r.SetSortIndex(sort), r.SetFlags(flags), r.SetStringIndex(stringIndex);
  }
};

struct DescriptionModel {
  uint8 age = 0, gender = 0, species = 0;
  float stretch = 0;
  uint32 fitness = 0;
  uint16 validParts = 0, activeCategory = 0;
  cKVGuid skin, hair, eye, creator;
  cJQResourceKey skeleton;
  std::map<uint32, std::vector<cJQResourceKey>> lists;
  bool operator==(const DescriptionModel& o) const {
    return age == o.age && gender == o.gender && species == o.species &&
           std::memcmp(&stretch, &o.stretch, 4) == 0 && fitness == o.fitness && validParts == o.validParts &&
           activeCategory == o.activeCategory && skin == o.skin && hair == o.hair && eye == o.eye &&
           creator == o.creator && skeleton == o.skeleton && lists == o.lists;
  }

  tEntries Entries(cJQResourceKeyList& keys) const {
    tEntries e;
    e["age"] = Number(age), e["gender"] = Number(gender), e["species"] = Number(species);
    e["stretch"] = Float(stretch);
    e["skincolor"] = Text(GuidText(skin)), e["haircolor"] = Text(GuidText(hair)), e["eyecolor"] = Text(GuidText(eye));
    e["skeletonkeyidx"] = Number(Listed(keys, skeleton));
    e["fitness"] = Number(fitness), e["validparts"] = Number(validParts), e["activecat"] = Number(activeCategory);
    e["listcnt"] = Number(uint32(lists.size()));
    uint32 n = 0;
    for (const auto& [code, list] : lists) {
      e["ls" + std::to_string(n)] = Text(std::to_string(list.size()));
      e["lk" + std::to_string(n)] = Text(std::to_string(code));
      for (size_t m = 0; m < list.size(); ++m)
        e["le" + std::to_string(n) + "_" + std::to_string(m)] = Number(Listed(keys, list[m]));
      ++n;
    }
    e["creatorid"] = Text(GuidText(creator));
    return e;
  }
  static DescriptionModel From(const tEntries& e, const cJQResourceKeyList& keys) {
    DescriptionModel m;
    m.age = uint8(e.at("age").number), m.gender = uint8(e.at("gender").number);
    m.species = uint8(e.at("species").number);
    std::memcpy(&m.stretch, &e.at("stretch").number, 4);
    ParseGuidText(e.at("skincolor").text, m.skin), ParseGuidText(e.at("haircolor").text, m.hair);
    ParseGuidText(e.at("eyecolor").text, m.eye), ParseGuidText(e.at("creatorid").text, m.creator);
    m.skeleton = *At(keys, e, "skeletonkeyidx");
    m.fitness = e.at("fitness").number;
    const uint32 valid = e.at("validparts").number;
    m.validParts = valid == 255 ? 0xFFFF : uint16(valid);
    m.activeCategory = uint16(e.at("activecat").number);
    for (uint32 n = 0; n < e.at("listcnt").number; ++n) {
      const uint32 count = uint32(std::stoul(e.at("ls" + std::to_string(n)).text));
      const uint32 code = uint32(std::stoul(e.at("lk" + std::to_string(n)).text));
      std::vector<cJQResourceKey>& list = m.lists[code];
      for (uint32 i = 0; i < count; ++i)
        list.push_back(*At(keys, e, ("le" + std::to_string(n) + "_" + std::to_string(i)).c_str()));
    }
    return m;
  }
  static DescriptionModel Of(cKVCharacterDescription& r) {
    DescriptionModel m;
    m.age = r.GetAge(), m.gender = r.GetGender(), m.species = r.GetSpecies(), m.stretch = r.GetStretch();
    m.fitness = r.GetFitness(), m.validParts = r.GetValidParts(), m.activeCategory = r.GetActiveCategory();
    m.skin = r.GetSkinGuid(), m.hair = r.GetHairGuid(), m.eye = r.GetEyeGuid(), m.creator = r.GetCreator();
    m.skeleton = r.GetSkeletonKey();
    for (const auto& [code, list] : r.GetPartLists()) m.lists[code] = list;
    return m;
  }
};

// ---------------------------------------------------------------- seeded characters

struct Seeded {
  explicit Seeded(uint32 seed) : rng(seed) {}
  std::mt19937 rng;
  // Description lists under any code too (only a record carries those).
  bool anyCode = false;
  uint32 Any() { return uint32(rng()); }
  uint32 Below(uint32 n) { return Any() % n; }
  // Keys from a small pool, so that some repeat within and across records;
  // the all-zero key among them.
  cJQResourceKey Key() {
    const uint32 pick = Below(12);
    if (pick == 0) return {};
    return {0x1C4A276C + pick % 3, 0x7F000000 | pick, 0xFF000000 | (pick * 77), pick % 2 ? pick : 0};
  }
  cKVGuid Guid() { return {Any(), Any(), Any(), Any()}; }

  ItemModel Item() { return {Key(), Key(), Key(), Key(), Guid(), Any(), uint16(Any())}; }
  EntryModel Entry() {
    const uint32 types[] = {0, 0x1, 0x8, 0x80, 0x100, 0x400, 0x1000, 0x800, 0x81};
    return {types[Below(9)], Key(), Key(), Guid(), Any(), Any(), uint16(Any())};
  }
  // Lists under codes the description's own operations make: a catalogue
  // category above a part kind, or above a kind shifted by 8.
  DescriptionModel Description() {
    DescriptionModel m;
    m.age = uint8(1u << Below(6)), m.gender = uint8(1 + Below(2)), m.species = uint8(Any());
    m.stretch = float(Below(2000)) / 1000.0f;
    m.fitness = Below(5);
    do m.validParts = uint16(Any());
    while (m.validParts == 0x00FF);  // written as 255, which reads as 0xFFFF
    m.activeCategory = uint16(1u << Below(11));
    m.skin = Guid(), m.hair = Guid(), m.eye = Guid(), m.creator = Guid();
    m.skeleton = Key();
    const uint32 kinds[] = {1, 2, 4, 8, 0x10, 0x20};
    for (uint32 l = Below(6); l > 0; --l) {
      uint32 kind = kinds[Below(6)];
      if (Below(4) == 0) kind <<= 8;
      const uint32 code = anyCode && Below(3) == 0 ? Any() : ((1u << Below(11)) << 16) | kind;
      std::vector<cJQResourceKey>& list = m.lists[code];
      for (uint32 n = 1 + Below(4); n > 0; --n) list.push_back(Key());
    }
    return m;
  }
  cJQResourceKeyList KeyList() {
    cJQResourceKeyList keys;
    for (uint32 n = Below(4); n > 0; --n) Listed(keys, Key());
    return keys;
  }
};

void Fill(cKVCharacterDescription& d, const DescriptionModel& m) {
  d.SetAge(m.age), d.SetGender(m.gender), d.SetSpecies(m.species), d.SetStretch(m.stretch);
  d.SetFitness(m.fitness), d.SetValidParts(m.validParts), d.SetActiveCategory(m.activeCategory);
  d.SetSkinGuid(m.skin), d.SetHairGuid(m.hair), d.SetEyeGuid(m.eye), d.SetCreator(m.creator);
  d.SetSkeletonKey(m.skeleton);
  d.ClearPartLists();
  for (const auto& [code, list] : m.lists) {
    for (const cJQResourceKey& key : list) {
      if (code & 0xFF) d.AddPartKey(uint16(code & 0xFF), code >> 16, key);
      else d.AddOverrideKey(uint8((code >> 8) & 0xFF), code >> 16, key);
    }
  }
}

std::string Hex(const std::string& bytes) {
  std::string text;
  char b[4];
  for (unsigned char c : bytes) std::snprintf(b, sizeof b, "%02x ", c), text += b;
  return text;
}

class CharacterRecordBytes : public CharacterFixture {
 protected:
  static cJQResourceKey KeyOf(uint32 type, uint32 instance) { return {type, kGroup, instance, instance & 1}; }
  static cJQResourceKey ListKeyOf(const cJQResourceKey& key) {
    return {kTypeKVResourceKeyList, key.mnGroup, key.mnInstance, key.mnInstanceHigh};
  }

  // Files a key list of the keys for the resource key in the package.
  void PutKeyList(const cJQResourceKey& key, const cJQResourceKeyList& keys) {
    cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
    list->GetKeys() = keys;
    list->SetKey(ListKeyOf(key));
    ASSERT_TRUE(mPersist->SaveResource(list.get(), mSegment.get()));
    ASSERT_TRUE(mSegment->Flush());
    mPersist->UncacheResource(ListKeyOf(key));
  }
  // The bytes of the key's record in the package.
  std::string RecordBytes(const cJQResourceKey& key) {
    uint32 size = mSegment->GetRecordSize(key);
    std::string bytes(size, '\0');
    if (size) mSegment->ReadRecord(key, bytes.data(), size);
    bytes.resize(size);
    return bytes;
  }
  // Puts raw bytes as the key's record.
  void PutBytes(const cJQResourceKey& key, const std::string& bytes) {
    mPersist->UncacheResource(key);
    if (mSegment->HasRecord(key)) {
      ASSERT_TRUE(mSegment->DeleteRecord(key));
    }
    ASSERT_TRUE(mSegment->WriteRecord(key, bytes.data(), uint32(bytes.size())));
    mPersist->NoteKeyInSegment(mSegment.get(), key, 1);
    ASSERT_TRUE(mSegment->Flush());
  }
  static cJQRefPtr<cKVMemoryRecord> Memory(const cJQResourceKey& key, const std::string& bytes) {
    cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
    record->SetKey(key);
    if (!bytes.empty()) record->Write(bytes.data(), uint32(bytes.size()));
    record->SeekTo(0);
    return record;
  }

  // One seeded round of a type both ways: `make` gives a new resource, `fill`
  // sets a model into it, `of` reads one back, `model` makes one.
  template <class T, class Model>
  void BothWays(uint32 type, uint32 iid, uint32 instance, Seeded& seed, Model model) {
    SCOPED_TRACE("instance " + std::to_string(instance));
    const cJQResourceKey key = KeyOf(type, instance);
    const cJQResourceKeyList before = seed.KeyList();
    if (!before.empty()) PutKeyList(key, before);

    // The factory's record is the encoder's, and the list grows alike.
    auto written = model(seed);
    auto resource = Create<T>(type, iid);
    ASSERT_TRUE(resource);
    written.Into(*resource);
    ASSERT_TRUE(Save(resource.get(), key));
    cJQResourceKeyList expectedKeys = before;
    const std::string expected = Encode(written.Entries(expectedKeys));
    const std::string bytes = RecordBytes(key);
    EXPECT_EQ(Hex(bytes), Hex(expected));
    EXPECT_EQ(ListOf(key), expectedKeys);
    tEntries decoded;
    ASSERT_TRUE(Decode(bytes, decoded));
    EXPECT_TRUE(decltype(written)::From(decoded, expectedKeys) == written.Stored());

    // The encoder's record of another character reads back to its fields and
    // is written again to the same bytes.
    seed.anyCode = true;
    auto other = model(seed).Stored();
    seed.anyCode = false;
    cJQResourceKeyList keys = expectedKeys;
    const std::string otherBytes = Encode(other.Entries(keys));
    PutKeyList(key, keys);
    PutBytes(key, otherBytes);
    auto back = Load<T>(key, iid);
    ASSERT_TRUE(back);
    EXPECT_TRUE(decltype(other)::Of(*back) == other);
    ASSERT_TRUE(Save(back.get(), key));
    EXPECT_EQ(Hex(RecordBytes(key)), Hex(otherBytes));
    EXPECT_EQ(ListOf(key), keys);
  }
};

// Models that set themselves into a resource the way BothWays asks.
struct DescriptionRound : DescriptionModel {
  void Into(cKVCharacterDescription& d) const { Fill(d, *this); }
  static DescriptionRound From(const tEntries& e, const cJQResourceKeyList& k) {
    return {DescriptionModel::From(e, k)};
  }
  static DescriptionRound Of(cKVCharacterDescription& d) { return {DescriptionModel::Of(d)}; }
  DescriptionRound Stored() const { return *this; }
};

TEST_F(CharacterRecordBytes, SeededRecordsAreTheReferenceBytesBothWays) {
  Seeded seed(0x5EED0127);
  for (uint32 round = 0; round < 12; ++round) {
    BothWays<cKVCharacterPropertySetResource>(kTypeCharacterPropertySetResource, kIIDCharacterPropertySetResource,
                                              0x100 + round, seed, [](Seeded& s) { return s.Item(); });
    BothWays<cKVCharacterCatalogEntry>(kTypeCharacterCatalogEntry, kIIDCharacterCatalogEntry, 0x200 + round, seed,
                                       [](Seeded& s) { return s.Entry(); });
    BothWays<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription, 0x300 + round, seed,
                                      [](Seeded& s) { return DescriptionRound{s.Description()}; });
    if (HasFailure()) break;
  }
  // The three types of one instance share its key list: each distinct key
  // once, in the order first written.
  Seeded shared(77);
  const ItemModel item = shared.Item();
  const DescriptionModel description = shared.Description();
  auto i = Create<cKVCharacterPropertySetResource>(kTypeCharacterPropertySetResource, kIIDCharacterPropertySetResource);
  auto d = Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
  item.Into(*i);
  Fill(*d, description);
  ASSERT_TRUE(Save(i.get(), KeyOf(kTypeCharacterPropertySetResource, 0x400)));
  ASSERT_TRUE(Save(d.get(), KeyOf(kTypeCharacterDescription, 0x400)));
  cJQResourceKeyList keys;
  const std::string itemBytes = Encode(item.Entries(keys));
  const std::string descriptionBytes = Encode(description.Entries(keys));
  EXPECT_EQ(Hex(RecordBytes(KeyOf(kTypeCharacterPropertySetResource, 0x400))), Hex(itemBytes));
  EXPECT_EQ(Hex(RecordBytes(KeyOf(kTypeCharacterDescription, 0x400))), Hex(descriptionBytes));
  EXPECT_EQ(ListOf(KeyOf(kTypeCharacterDescription, 0x400)), keys);
}

TEST_F(CharacterRecordBytes, ACutRecordFailsAndLeavesTheResourceAsItWas) {
  Seeded seed(0xC07);
  const cJQResourceKeyList keys = {seed.Key(), seed.Key(), seed.Key()};
  // Every record of the test indexes into one list, filed for each key.
  cJQResourceKeyList grown = keys;
  struct Case {
    uint32 type;
    std::string bytes, filler;  // the record to cut, and the data held before
  };
  const Case cases[] = {
      {kTypeCharacterPropertySetResource, Encode(seed.Item().Entries(grown)), Encode(seed.Item().Entries(grown))},
      {kTypeCharacterCatalogEntry, Encode(seed.Entry().Entries(grown)), Encode(seed.Entry().Entries(grown))},
      {kTypeCharacterDescription, Encode(seed.Description().Entries(grown)),
       Encode(seed.Description().Entries(grown))},
  };
  // What a resource holds, as the encoder writes it with a list of its own.
  auto state = [](cJQPersistResource& r) {
    cJQResourceKeyList own;
    if (auto* i = dynamic_cast<cKVCharacterPropertySetResource*>(&r)) return Encode(ItemModel::Of(*i).Entries(own));
    if (auto* e = dynamic_cast<cKVCharacterCatalogEntry*>(&r)) return Encode(EntryModel::Of(*e).Entries(own));
    return Encode(DescriptionModel::Of(*dynamic_cast<cKVCharacterDescription*>(&r)).Entries(own));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type));
    const cJQResourceKey key = KeyOf(c.type, 0x500);
    PutKeyList(key, grown);
    // The resource to read into holds data of its own.
    auto held = Create<cJQPersistResource>(c.type, kIIDJQPersistResource);
    ASSERT_TRUE(held);
    held->SetKey(key);
    auto filler = Memory(key, c.filler);
    ASSERT_TRUE(mFactory->LoadResource(held.get(), static_cast<cIJQDBRecord*>(filler.get())));
    const std::string before = state(*held);
    for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
      auto record = Memory(key, c.bytes.substr(0, cut));
      EXPECT_FALSE(mFactory->LoadResource(held.get(), static_cast<cIJQDBRecord*>(record.get()))) << cut;
      record->SeekTo(0);
      void* p = nullptr;
      EXPECT_FALSE(mFactory->CreateFromRecord(static_cast<cIJQDBRecord*>(record.get()), kIIDJQPersistResource, &p))
          << cut;
      EXPECT_EQ(p, nullptr);
      if (state(*held) != before) {
        ADD_FAILURE() << "changed by the record cut at " << cut;
        break;
      }
    }
    // Bytes after the form are not part of the record: the whole form with
    // anything behind it reads as the form alone.
    auto alone = Create<cJQPersistResource>(c.type, kIIDJQPersistResource);
    auto trailed = Create<cJQPersistResource>(c.type, kIIDJQPersistResource);
    alone->SetKey(key), trailed->SetKey(key);
    auto whole = Memory(key, c.bytes);
    auto behind = Memory(key, c.bytes + std::string("\xE0\x50\xE7\xCB\x02\x00\xFF", 7));
    ASSERT_TRUE(mFactory->LoadResource(alone.get(), static_cast<cIJQDBRecord*>(whole.get())));
    ASSERT_TRUE(mFactory->LoadResource(trailed.get(), static_cast<cIJQDBRecord*>(behind.get())));
    EXPECT_EQ(Hex(state(*trailed)), Hex(state(*alone)));
  }
}

TEST_F(CharacterRecordBytes, ARecordReadIntoAFilledResourceChangesWhatItCarries) {
  Seeded seed(0xF111);
  const cJQResourceKey key = KeyOf(kTypeCharacterDescription, 0x600);
  DescriptionModel held = seed.Description();
  held.lists = {{0x00010001, {seed.Key()}}, {0x00010004, {seed.Key(), seed.Key()}}};
  auto d = Create<cKVCharacterDescription>(kTypeCharacterDescription, kIIDCharacterDescription);
  Fill(*d, held);
  d->SetKey(key);

  // A record of only some entries: an age, one list that replaces the held
  // list of its code and one new list.
  const cJQResourceKeyList keys = {seed.Key(), {0x1C4A276C, 1, 2, 3}};
  PutKeyList(key, keys);
  tEntries some;
  some["age"] = Number(0x10);
  some["listcnt"] = Number(2);
  some["ls0"] = Text("1"), some["lk0"] = Text("65540"), some["le0_0"] = Number(1);
  some["ls1"] = Text("2"), some["lk1"] = Text("131073"), some["le1_0"] = Number(0), some["le1_1"] = Number(1);
  auto record = Memory(key, Encode(some));
  ASSERT_TRUE(mFactory->LoadResource(d.get(), static_cast<cIJQDBRecord*>(record.get())));
  DescriptionModel expected = held;
  expected.age = 0x10;
  expected.lists[0x00010004] = {keys[1]};
  expected.lists[0x00020001] = {keys[0], keys[1]};
  cJQResourceKeyList a, b;
  EXPECT_EQ(Hex(Encode(DescriptionModel::Of(*d).Entries(a))), Hex(Encode(expected.Entries(b))));

  // A catalogue entry's type is the one field that a record without it
  // clears; everything else it does not carry stays.
  const cJQResourceKey entryKey = KeyOf(kTypeCharacterCatalogEntry, 0x600);
  auto entry = Create<cKVCharacterCatalogEntry>(kTypeCharacterCatalogEntry, kIIDCharacterCatalogEntry);
  EntryModel filled = seed.Entry();
  filled.type = 0x80;
  filled.Into(*entry);
  entry->SetKey(entryKey);
  tEntries flagsOnly;
  flagsOnly["flags"] = Number(0x1234);
  auto flagRecord = Memory(entryKey, Encode(flagsOnly));
  ASSERT_TRUE(mFactory->LoadResource(entry.get(), static_cast<cIJQDBRecord*>(flagRecord.get())));
  EntryModel after = filled;
  after.type = 0, after.flags = 0x1234;
  EXPECT_TRUE(EntryModel::Of(*entry) == after);
}

}  // namespace record_bytes_test
