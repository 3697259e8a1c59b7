#pragma once
// The character catalogue entry: files one selectable item of the character
// catalogue (an archetype, a piece of clothing, a cosmetic, a genetics set,
// a collection ...) with its icon, text list, creator, sort position, name
// index and flags. Stored as a name-keyed property set with its keys as
// positions in the record's companion key list.
#include "character/skins/KVCharacterDescriptor.h"
#include "character/skins/KVOrphanKeyList.h"

constexpr uint32 kTypeCharacterCatalogEntry = 0x6C4F359D;

// Item types: single bits (there is no 0x0800).
enum : uint32 {
  kCatalogEntryNone = 0,
  kCatalogEntryGameQel = 0x0001,
  kCatalogEntryGameHead = 0x0002,
  kCatalogEntryToolQel = 0x0004,
  kCatalogEntryGenetics = 0x0008,
  kCatalogEntryCosmetics = 0x0010,
  kCatalogEntryArchetype = 0x0020,
  kCatalogEntryModifier = 0x0040,
  kCatalogEntryClothing = 0x0080,
  kCatalogEntryCollection = 0x0100,
  kCatalogEntryGameNpcQel = 0x0200,
  kCatalogEntryCommunityLotCollection = 0x0400,
  kCatalogEntryToolModifier = 0x1000,
};

// The operations in slot order after the twelve persistable-resource ones of
// the base; in each pair the getter comes first, except for the last two
// pairs.
class cKVCharacterCatalogEntry : public cJQPersistResource {
 public:
  cKVCharacterCatalogEntry() = default;
  cKVCharacterCatalogEntry(const cKVCharacterCatalogEntry&) = delete;
  cKVCharacterCatalogEntry& operator=(const cKVCharacterCatalogEntry&) = delete;

  // 1, the persistable-resource interface and kIIDCharacterCatalogEntry.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQPersistResource::AddRef(); }
  // Above 1 the count goes down; otherwise the entry is destroyed.
  uint32 Release() override;

  virtual uint32 GetEntryType() { return mnEntryType; }
  virtual void SetEntryType(uint32 type) { mnEntryType = type; }
  virtual const cJQResourceKey& GetIconKey() { return mIconKey; }
  virtual void SetIconKey(const cJQResourceKey& key) { mIconKey = key; }
  virtual const cJQResourceKey& GetStringSetKey() { return mStringSetKey; }
  virtual void SetStringSetKey(const cJQResourceKey& key) { mStringSetKey = key; }
  virtual const cKVGuid& GetCreatorId() { return mCreatorId; }
  virtual void SetCreatorId(const cKVGuid& id) { mCreatorId = id; }
  virtual uint32 GetSortIndex() { return mnSortIndex; }
  virtual void SetSortIndex(uint32 index) { mnSortIndex = index; }
  // "type" as text ("none" for a value outside the item types), the icon and
  // string-set keys as key-list positions, creator, sort index, flags and
  // string index.
  virtual void WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys);
  // Never fails. The entry type is 0 unless "type" holds one of the item-type
  // texts (letter case counts); other missing or mistyped entries leave
  // their fields. A listed key (given a key list) wins over the explicit one.
  virtual void ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys);
  virtual void SetFlags(uint32 flags) { mnFlags = flags; }
  virtual uint32 GetFlags() { return mnFlags; }
  // Keeps the low 16 bits.
  virtual void SetStringIndex(uint32 index) { mnStringIndex = uint16(index); }
  virtual uint16 GetStringIndex() { return mnStringIndex; }

  // The text of an item type; "none" for any value that is not one.
  static const char* TypeText(uint32 type);

 protected:
  ~cKVCharacterCatalogEntry() override = default;

 private:
  uint32 mnEntryType = kCatalogEntryNone;
  cKVGuid mCreatorId;
  uint32 mnSortIndex = 0;
  uint16 mnStringIndex = 0;
  uint32 mnFlags = 0;
  cJQResourceKey mIconKey;
  cJQResourceKey mStringSetKey;
};

// The class factory's function: one new, zeroed entry (no reference yet).
cIJQUnknown* KVNewCharacterCatalogEntryObject();
