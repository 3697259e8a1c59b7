/*
 * Turns a catalogue entry into a named property set and back. One table of type texts serves both
 * directions: the writer looks up the text for a value, the reader the value for a text. Keys are
 * written as positions in a companion key list, so a record written here has to be read together
 * with that list; the reader also accepts keys spelled out in the set itself.
 */
#include "character/KVCharacterCatalogEntry.h"

#include <new>
#include <string>

namespace {

struct sItemType {
  const char* text;
  uint32 value;
};

// In the order the reader compares them.
const sItemType kItemTypes[] = {
    {"archetype", kCatalogEntryArchetype},
    {"clothing", kCatalogEntryClothing},
    {"cosmetics", kCatalogEntryCosmetics},
    {"gamehead", kCatalogEntryGameHead},
    {"gameqel", kCatalogEntryGameQel},
    {"genetics", kCatalogEntryGenetics},
    {"toolmodifier", kCatalogEntryToolModifier},
    {"modifier", kCatalogEntryModifier},
    {"toolqel", kCatalogEntryToolQel},
    {"collection", kCatalogEntryCollection},
    {"communitylotcollection", kCatalogEntryCommunityLotCollection},
    {"gamenpcqel", kCatalogEntryGameNpcQel},
};

}  // namespace

// Gives null when memory runs out.
cIJQUnknown* KVNewCharacterCatalogEntryObject() {
  return static_cast<cJQPersistResource*>(new (std::nothrow) cKVCharacterCatalogEntry());
}

bool cKVCharacterCatalogEntry::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDJQPersistResource && iid != kIIDCharacterCatalogEntry) return false;
  *out = static_cast<cJQPersistResource*>(this);
  AddRef();
  return true;
}

uint32 cKVCharacterCatalogEntry::Release() {
  // A new entry has no reference yet, so releasing it before any AddRef destroys it too.
  if (mnRefCount.load() > 1) return mnRefCount.fetch_sub(1) - 1;
  delete this;
  return 0;
}

const char* cKVCharacterCatalogEntry::TypeText(uint32 type) {
  // Compares whole values: two type bits together, such as 0x0003, match no row and are written as
  // "none".
  for (const sItemType& t : kItemTypes)
    if (t.value == type) return t.text;
  return "none";
}

void cKVCharacterCatalogEntry::WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  using namespace kvdescriptor;
  SetText(set, "type", TypeText(mnEntryType));
  const uint32 icon = AddResourceKeyToList(mIconKey, keys);
  const uint32 stringSet = AddResourceKeyToList(mStringSetKey, keys);
  SetUint32(set, "iconidx", icon);
  SetUint32(set, "stringsetidx", stringSet);
  SetGuid(set, "creatorid", mCreatorId);
  SetUint32(set, "sortindex", mnSortIndex);
  SetUint32(set, "flags", mnFlags);
  SetUint32(set, "stringindex", mnStringIndex);
}

void cKVCharacterCatalogEntry::ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys) {
  using namespace kvdescriptor;
  // Reset first, so a missing or unknown text, "none" included, ends as type 0 instead of keeping
  // the old type.
  mnEntryType = kCatalogEntryNone;
  std::string text;
  if (GetText(set, "type", text)) {
    for (const sItemType& t : kItemTypes) {
      if (text == t.text) {
        mnEntryType = t.value;
        break;
      }
    }
  }
  if (set.HasValue("iconrestypeid")) {
    cJQResourceKey key;
    ReadResourceKeyProperties(key, "icon", set);
    mIconKey = key;
  }
  if (set.HasValue("stringsetrestypeid")) {
    cJQResourceKey key;
    ReadResourceKeyProperties(key, "stringset", set);
    mStringSetKey = key;
  }
  // Runs after the explicit keys, so that a listed key replaces one of those.
  if (keys) {
    GetListedKey(set, "iconidx", keys, mIconKey);
    GetListedKey(set, "stringsetidx", keys, mStringSetKey);
  }
  GetGuid(set, "creatorid", mCreatorId);
  GetUint32(set, "sortindex", mnSortIndex);
  GetUint32(set, "flags", mnFlags);
  // Read through a 32-bit local: a missing value leaves the field alone, and a larger one keeps
  // its low 16 bits, so 0x10002 becomes 2.
  uint32 index = 0;
  if (GetUint32(set, "stringindex", index)) mnStringIndex = uint16(index);
}
