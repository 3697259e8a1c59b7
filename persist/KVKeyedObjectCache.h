#pragma once
// Values derived from resources, remembered per resource key together with
// the record stamp of the segment that held the resource; a value is
// returned only while that stamp is unchanged. Stored in one record of the
// cache segment: version 1, the count, then key triple, stamp and variant.
#include <unordered_map>

#include "framework/core/JQVariant.h"
#include "persist/JQDBRecord.h"

constexpr uint32 kTypeKVKeyedObjectCache = 0xAD1A6720;

class cKVKeyedObjectCache {
 public:
  cKVKeyedObjectCache() { mEntries.reserve(50); }
  ~cKVKeyedObjectCache() { Clear(); }
  cKVKeyedObjectCache(const cKVKeyedObjectCache&) = delete;
  cKVKeyedObjectCache& operator=(const cKVKeyedObjectCache&) = delete;

  // A value stored under another stamp is removed (without marking dirty).
  bool Find(const cJQResourceKey& key, uint32 stamp, cJQVariant** out);
  void Remove(const cJQResourceKey& key);
  void Store(const cJQResourceKey& key, uint32 stamp, const cJQVariant& value);
  bool Load(cJQDBRecordStream& stream);
  bool Save(cJQDBRecordStream& stream);
  void Clear();
  bool IsDirty() const { return mbDirty; }
  void SetDirty(bool dirty) { mbDirty = dirty; }
  uint32 GetCount() const { return uint32(mEntries.size()); }

 private:
  struct sEntry {
    cJQVariant* value = nullptr;
    uint32 stamp = 0;
  };
  std::unordered_map<cJQResourceKey, sEntry, cJQResourceKeyHash> mEntries;
  bool mbDirty = false;
};
