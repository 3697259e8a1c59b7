/*
 * Creates and reference counts a character property set and moves its contents to and from a
 * string property map. Writing files the resource keys in a key list and stores only their
 * indices, so reading needs that same list to get them back.
 */
#include "character/KVCharacterPropertySetResource.h"

#include <new>

// Gives null when memory runs out, as the allocation does not throw.
cIJQUnknown* KVNewCharacterPropertySetResourceObject() {
  return static_cast<cJQPersistResource*>(new (std::nothrow) cKVCharacterPropertySetResource());
}

// The accepted ids all yield the cJQPersistResource base pointer, so a caller must cast from that
// base. The caller owns the added reference; on failure the out pointer is left untouched.
bool cKVCharacterPropertySetResource::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDJQPersistResource && iid != kIIDCharacterPropertySetResource) return false;
  *out = static_cast<cJQPersistResource*>(this);
  AddRef();
  return true;
}

// Returns the references left: 3 becomes 2, while the last one deletes the object and gives 0.
uint32 cKVCharacterPropertySetResource::Release() {
  if (mnRefCount.load() > 1) return mnRefCount.fetch_sub(1) - 1;
  delete this;
  return 0;
}

void cKVCharacterPropertySetResource::WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  using namespace kvdescriptor;
  const uint32 icon = AddResourceKeyToList(mIconKey, keys);
  const uint32 stringSet = AddResourceKeyToList(mStringSetKey, keys);
  const uint32 bin = AddResourceKeyToList(mBinKey, keys);
  const uint32 object = AddResourceKeyToList(mObjectKey, keys);
  SetUint32(set, "iconidx", icon);
  SetUint32(set, "stringsetidx", stringSet);
  SetUint32(set, "binidx", bin);
  SetUint32(set, "objectidx", object);
  SetGuid(set, "creatorid", mCreatorId);
  SetUint32(set, "sortindex", mnSortIndex);
  SetUint32(set, "stringindex", mnStringIndex);
}

void cKVCharacterPropertySetResource::ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  using namespace kvdescriptor;
  struct sKeyEntry {
    const char* prefix;
    const char* typeEntry;
    const char* indexEntry;
    cJQResourceKey* key;
  };
  const sKeyEntry entries[] = {
      {"icon", "iconrestypeid", "iconidx", &mIconKey},
      {"stringset", "stringsetrestypeid", "stringsetidx", &mStringSetKey},
      {"bin", "binrestypeid", "binidx", &mBinKey},
      {"object", "objectrestypeid", "objectidx", &mObjectKey},
  };
  for (const sKeyEntry& e : entries) {
    // Without a type entry the member keeps its present key.
    if (!set.HasValue(e.typeEntry)) continue;
    cJQResourceKey key;
    ReadResourceKeyProperties(key, e.prefix, set);
    *e.key = key;
  }
  // Runs after the inline entries, so a key taken from the list replaces one read above.
  if (keys) {
    for (const sKeyEntry& e : entries) GetListedKey(set, e.indexEntry, keys, *e.key);
  }
  GetGuid(set, "creatorid", mCreatorId);
  GetUint32(set, "sortindex", mnSortIndex);
  uint32 index = 0;
  // Read through a 32-bit local and cut to 16 bits, so 65537 would become 1. A missing entry
  // leaves the member as it was.
  if (GetUint32(set, "stringindex", index)) mnStringIndex = uint16(index);
}
