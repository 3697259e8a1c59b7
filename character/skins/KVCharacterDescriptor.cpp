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
  const char* t = static_cast<const AnyString*>(v)->GetText();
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
