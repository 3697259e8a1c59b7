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

void KVParseGuidString(const char* text, cKVGuid& io) {
  if (!text) return;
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

bool GetUint32(cIJQPropertyMapString& set, const char* name, uint32& out) {
  AnyUint32 v;
  if (!set.CopyValue(name, v)) return false;
  out = v.Get();
  return true;
}

bool GetFloat(cIJQPropertyMapString& set, const char* name, float32& out) {
  AnyFloat32 v;
  if (!set.CopyValue(name, v)) return false;
  out = v.Get();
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
