#pragma once
// The character property-set resource: files one object resource under a
// bin (the catalogue item or collection it is listed under), with the icon
// and the text list that present it, its creator, where it sorts and which
// text of the text list names it. Stored as a name-keyed property set whose
// keys are positions in the record's companion key list; the reader also
// takes keys spelled out as "<prefix>restypeid", "<prefix>groupid" and
// "<prefix>id" entries.
#include "character/skins/KVCharacterDescriptor.h"
#include "character/skins/KVOrphanKeyList.h"

constexpr uint32 kTypeCharacterPropertySetResource = 0x0C560F39;

// The operations in slot order after the twelve persistable-resource ones of
// the base; in each pair the setter comes first.
class cKVCharacterPropertySetResource : public cJQPersistResource {
 public:
  cKVCharacterPropertySetResource() = default;
  cKVCharacterPropertySetResource(const cKVCharacterPropertySetResource&) = delete;
  cKVCharacterPropertySetResource& operator=(const cKVCharacterPropertySetResource&) = delete;

  // 1, the persistable-resource interface and kIIDCharacterPropertySetResource.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQPersistResource::AddRef(); }
  // Above 1 the count goes down; otherwise the resource is destroyed.
  uint32 Release() override;

  virtual void SetIconKey(const cJQResourceKey& key) { mIconKey = key; }
  virtual const cJQResourceKey& GetIconKey() { return mIconKey; }
  virtual void SetStringSetKey(const cJQResourceKey& key) { mStringSetKey = key; }
  virtual const cJQResourceKey& GetStringSetKey() { return mStringSetKey; }
  // Keeps the low 16 bits.
  virtual void SetStringIndex(uint32 index) { mnStringIndex = uint16(index); }
  virtual uint16 GetStringIndex() { return mnStringIndex; }
  virtual void SetBinKey(const cJQResourceKey& key) { mBinKey = key; }
  virtual const cJQResourceKey& GetBinKey() { return mBinKey; }
  virtual void SetObjectKey(const cJQResourceKey& key) { mObjectKey = key; }
  virtual const cJQResourceKey& GetObjectKey() { return mObjectKey; }
  virtual void SetCreatorId(const cKVGuid& id) { mCreatorId = id; }
  virtual const cKVGuid& GetCreatorId() { return mCreatorId; }
  virtual void SetSortIndex(uint32 index) { mnSortIndex = index; }
  virtual uint32 GetSortIndex() { return mnSortIndex; }
  // Keys go in as key-list positions (0 without a list), taken for the icon,
  // string-set, bin and object keys in this order before anything is
  // written.
  virtual void WriteProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys);
  // Never fails: missing, mistyped and out-of-range entries are skipped. A
  // listed key (given a key list) wins over the explicit one.
  virtual void ReadProperties(cIJQPropertyMapString& set, cJQResourceKeyList* keys);

 protected:
  ~cKVCharacterPropertySetResource() override = default;

 private:
  uint32 mnSortIndex = 0;
  cJQResourceKey mIconKey;
  cJQResourceKey mStringSetKey;
  cJQResourceKey mBinKey;
  cJQResourceKey mObjectKey;
  cKVGuid mCreatorId;
  uint16 mnStringIndex = 0;
};

// The class factory's function: one new, zeroed resource (no reference yet).
cIJQUnknown* KVNewCharacterPropertySetResourceObject();
