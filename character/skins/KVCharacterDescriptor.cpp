#include "character/skins/KVCharacterDescriptor.h"

#include <cstdio>
#include <cstring>

#include "framework/core/JQNumber.h"
#include "framework/core/JQString.h"
#include "framework/util/JQAny.h"

bool cKVCharacterDescriptor::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQUnknown || iid == kIIDJQPersistResource || iid == kIIDCharacterDescriptor) {
    *out = static_cast<cKVCharacterDescriptor*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cKVCharacterDescriptor::Release() {
  if (mnRefCount.load() > 1) return mnRefCount.fetch_sub(1) - 1;
  delete this;
  return 0;
}

void cKVCharacterDescriptor::WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList*) {
  using namespace kvdescriptor;
  if (mnKind == kDescriptorKindNone) SetText(set, "type", "none");
  SetUint32(set, "age", mnAge);
  SetUint32(set, "gender", mnGender);
  SetUint32(set, "species", mnSpecies);
  SetUint32(set, "flags", mnFlags);
  SetText(set, "name", msName.c_str());
  SetGuid(set, "creator", mCreator);
  SetFloat(set, "genetic", mfGenetic);
}

void cKVCharacterDescriptor::ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList*) {
  using namespace kvdescriptor;
  uint32 n = 0;
  if (GetUint32(set, "age", n)) mnAge = uint8(n);
  if (GetUint32(set, "gender", n)) mnGender = uint8(n);
  if (GetUint32(set, "species", n)) mnSpecies = uint8(n);
  if (GetUint32(set, "flags", n)) mnFlags = n;
  GetFloat(set, "genetic", mfGenetic);
  GetText(set, "name", msName);
  GetGuid(set, "creator", mCreator);
}

void cKVCharacterDescriptor::CopyFrom(cKVCharacterDescriptor& other) {
  if (&other == this) return;
  mnAge = other.GetAge();
  mnGender = other.GetGender();
  mnSpecies = other.GetSpecies();
  mnFlags = other.GetFlags();
  mfGenetic = other.GetGenetic();
  msName = other.GetName();
  mnKind = other.GetKind();
  mCreator = other.GetCreator();
  cJQResourceKey key;
  other.GetKey(&key);
  SetKey(key);
}

uint32 AddResourceKeyToList(const cJQResourceKey& key, cJQResourceKeyList* keys) {
  if (!keys) return 0;
  for (size_t i = 0; i < keys->size(); ++i)
    if ((*keys)[i] == key) return uint32(i);
  keys->push_back(key);
  return uint32(keys->size() - 1);
}

namespace kvproduct {

namespace {

// Nibble values of the hex digits; 0x80 for every other byte.
struct sHexTable {
  uint8 value[256];
  constexpr sHexTable() : value() {
    for (int c = 0; c < 256; ++c) value[c] = 0x80;
    for (int c = '0'; c <= '9'; ++c) value[c] = uint8(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) value[c] = uint8(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) value[c] = uint8(c - 'A' + 10);
  }
};
constexpr sHexTable kHex;

// `count` hex digits appended to `value`; false at the first byte that is
// none (a NUL among them: nothing after it is read).
inline bool TakeHex(const char* s, int count, uint32& value) {
  for (int i = 0; i < count; ++i) {
    const uint8 v = kHex.value[uint8(s[i])];
    if (v & 0x80) return false;
    value = (value << 4) | v;
  }
  return true;
}

// The form every stored identifier has, "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx"
// (32 hex digits with '-' at 8, 13, 18 and 23), read in one pass; false for
// any other text, which is then read by the general rule. What follows the
// 36 characters is ignored, as the general rule ignores what follows its
// 32nd character.
bool ParseCanonicalGuid(const char* t, cKVGuid& io) {
  uint32 d0 = 0, d1 = 0, d2 = 0, d3 = 0;
  if (!TakeHex(t, 8, d0) || t[8] != '-' || !TakeHex(t + 9, 4, d1) || t[13] != '-' || !TakeHex(t + 14, 4, d1) ||
      t[18] != '-' || !TakeHex(t + 19, 4, d2) || t[23] != '-' || !TakeHex(t + 24, 4, d2) || !TakeHex(t + 28, 8, d3))
    return false;
  io = {d0, d1, d2, d3};
  return true;
}

}  // namespace

void KVParseGuidString(const char* text, cKVGuid& io) {
  if (!text) return;
  // Braces are skipped wherever they are; a leading one does not change the
  // canonical form's reading.
  if (ParseCanonicalGuid(text[0] == '{' ? text + 1 : text, io)) return;
  uint32* words[4] = {&io.d0, &io.d1, &io.d2, &io.d3};
  char run[9];
  int used = 0, word = 0;
  for (const char* c = text; *c && word < 4; ++c) {
    if (*c == '-' || *c == '{' || *c == '}') continue;
    run[used++] = *c;
    if (used == 8) {
      run[8] = '\0';
      *words[word++] = JQHexToUint32(run);
      used = 0;
    }
  }
}

}  // namespace kvproduct

namespace kvdescriptor {

namespace {

inline unsigned char FoldName(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

// Names equal as the map compares them: the same length, and bytes equal
// after folding A-Z to a-z.
inline bool SameName(const char* a, const char* b, uint32 length) {
  if (std::memcmp(a, b, length) == 0) return true;  // the usual case: the same spelling
  for (uint32 i = 0; i < length; ++i)
    if (a[i] != b[i] && FoldName(static_cast<unsigned char>(a[i])) != FoldName(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// A name's slot: from its length and its folded first and last bytes, which
// tell the names of a descriptor apart without a pass over each name.
inline uint32 NameHash(const char* name, uint32 length) {
  if (length == 0) return 0;
  return length * 0x9E3779B1u ^ (uint32(FoldName(static_cast<unsigned char>(name[0]))) << 8) ^
         FoldName(static_cast<unsigned char>(name[length - 1]));
}

}  // namespace

cReadView::cReadView(cJQPropertyMapString& map) : mMap(map) {
  const cJQPropertyMapString::Entries& entries = map.GetEntries();
  if (entries.size() > kMaxEntries) return;
  std::memset(mSlots, kEmpty, sizeof mSlots);
  uint8 n = 0;
  for (const auto& entry : entries) {
    const std::string& name = entry.first;
    const uint32 hash = NameHash(name.data(), uint32(name.size()));
    mEntries[n] = {name.data(), uint32(name.size()), hash, entry.second};
    uint32 slot = (hash ^ (hash >> 7)) & (kSlots - 1);
    while (mSlots[slot] != kEmpty) slot = (slot + 1) & (kSlots - 1);
    mSlots[slot] = n++;
  }
  mbTable = true;
}

AnyValue* cReadView::GetValue(const char* key) {
  if (!key) return nullptr;
  if (!mbTable) return mMap.GetValue(key);
  const size_t size = std::strlen(key);
  if (size > 0xFFFFFFFFu) return nullptr;
  const uint32 length = uint32(size), hash = NameHash(key, length);
  for (uint32 slot = (hash ^ (hash >> 7)) & (kSlots - 1); mSlots[slot] != kEmpty; slot = (slot + 1) & (kSlots - 1)) {
    const sEntry& e = mEntries[mSlots[slot]];
    if (e.hash == hash && e.length == length && SameName(e.name, key, length)) return e.value;
  }
  return nullptr;
}

bool cReadView::CopyValue(const char* key, AnyValue& dest) {
  AnyValue* v = GetValue(key);
  return v && dest.Assign(*v);
}

bool cReadView::SetValue(const char* key, const AnyValue& value) {
  mbTable = false;
  return mMap.SetValue(key, value);
}

bool cReadView::RemoveValue(const char* key) {
  mbTable = false;
  return mMap.RemoveValue(key);
}

void cReadView::Clear() {
  mbTable = false;
  mMap.Clear();
}

void cReadView::CopyFrom(cIJQPropertyMapString& other) {
  mbTable = false;
  mMap.CopyFrom(other);
}

AnyValue* cReadView::GetOrAddValue(const char* key, const AnyValue& value) {
  mbTable = false;
  return mMap.GetOrAddValue(key, value);
}

// Read from the entry itself, as a copy into a value of the type would (a
// value copies only from one of its own type); a descriptor reads about a
// dozen numbers.
bool GetUint32(cIJQPropertyMapString& set, const char* name, uint32& out) {
  const AnyValue* v = set.GetValue(name);
  if (!v || v->GetTypeId() != kAnyTypeUint32) return false;
  out = static_cast<const AnyUint32*>(v)->Get();
  return true;
}

bool GetFloat(cIJQPropertyMapString& set, const char* name, float32& out) {
  const AnyValue* v = set.GetValue(name);
  if (!v || v->GetTypeId() != kAnyTypeFloat32) return false;
  out = static_cast<const AnyFloat32*>(v)->Get();
  return true;
}

bool GetText(cIJQPropertyMapString& set, const char* name, std::string& out) {
  AnyValue* v = set.GetValue(name);
  if (!v || v->GetTypeId() != kAnyTypeString) return false;
  const auto* s = static_cast<const AnyString*>(v);
  const char* t = s->GetText();
  out.assign(t ? t : "", t ? s->GetLength() : 0);
  return true;
}

bool GetGuid(cIJQPropertyMapString& set, const char* name, cKVGuid& out) {
  // Parsed in place: the text ends at its first NUL either way, and a copy
  // of every identifier text cost an allocation per descriptor field.
  AnyValue* v = set.GetValue(name);
  if (!v || v->GetTypeId() != kAnyTypeString) return false;
  const auto* s = static_cast<const AnyString*>(v);
  const char* t = s->GetText();
  // Most stored identifiers are the zero one (no tone, family or creator):
  // its text reads as zero without the parse.
  static constexpr char kZeroText[] = "00000000-0000-0000-0000-000000000000";
  if (t && s->GetLength() >= 36 && std::memcmp(t, kZeroText, 36) == 0) {
    out = cKVGuid{0, 0, 0, 0};
    return true;
  }
  kvproduct::KVParseGuidString(t ? t : "", out);
  return true;
}

void SetUint32(cIJQPropertyMapString& set, const char* name, uint32 value) { set.SetValue(name, AnyUint32(value)); }
void SetFloat(cIJQPropertyMapString& set, const char* name, float32 value) { set.SetValue(name, AnyFloat32(value)); }
void SetText(cIJQPropertyMapString& set, const char* name, const char* text) {
  set.SetValue(name, AnyString(text ? text : ""));
}
void SetGuid(cIJQPropertyMapString& set, const char* name, const cKVGuid& guid) {
  cJQString text;
  cKVGuid::ToString(guid, text);
  set.SetValue(name, AnyString(text));
}

bool GetListedKey(cIJQPropertyMapString& set, const char* name, cJQResourceKeyList* keys, cJQResourceKey& out) {
  uint32 position = 0;
  if (!keys || !GetUint32(set, name, position) || position >= keys->size()) return false;
  out = (*keys)[position];
  return true;
}

std::string Format(const char* format, uint32 index) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, format, int(index));
  return buffer;
}

}  // namespace kvdescriptor
