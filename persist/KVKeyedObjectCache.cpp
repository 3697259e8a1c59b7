/*
 * Keeps one reference-counted variant per resource key, valid for a single stamp, and moves the
 * whole table to and from a record stream. Each entry owns one reference to its value, given back
 * when the entry is replaced, removed or cleared. Store and Remove mark the table dirty, and a
 * complete Save clears the mark.
 */
#include "persist/KVKeyedObjectCache.h"

bool cKVKeyedObjectCache::Find(const cJQResourceKey& key, uint32 stamp, cJQVariant** out) {
  auto it = mEntries.find(key);
  if (it == mEntries.end()) return false;
  // A value stored under stamp 7 and asked for with 8 is dropped for good; asking with 7 again
  // then misses too.
  if (it->second.stamp != stamp) {
    if (it->second.value) it->second.value->Release();
    mEntries.erase(it);
    return false;
  }
  if (!it->second.value || !out) return false;
  *out = it->second.value;
  (*out)->AddRef();
  return true;
}

void cKVKeyedObjectCache::Remove(const cJQResourceKey& key) {
  auto it = mEntries.find(key);
  if (it == mEntries.end()) return;
  if (it->second.value) it->second.value->Release();
  mEntries.erase(it);
  mbDirty = true;
}

void cKVKeyedObjectCache::Store(const cJQResourceKey& key, uint32 stamp, const cJQVariant& value) {
  sEntry& e = mEntries[key];
  // Copied before the old value is released, so the caller may pass the variant this entry already
  // holds.
  auto* copy = new cJQVariant(value);
  copy->AddRef();
  if (e.value) e.value->Release();
  e.value = copy;
  e.stamp = stamp;
  mbDirty = true;
}

void cKVKeyedObjectCache::Clear() {
  for (auto& e : mEntries)
    if (e.second.value) e.second.value->Release();
  mEntries.clear();
}

bool cKVKeyedObjectCache::Load(cJQDBRecordStream& stream) {
  Clear();
  uint32 version = 0, count = 0;
  // The table is already empty here, so another version leaves nothing behind; a failure further
  // on keeps the entries read so far.
  if (!stream.ReadUint32(&version) || version != 1 || !stream.ReadUint32(&count)) return false;
  for (uint32 i = 0; i < count; ++i) {
    uint32 triple[3] = {0, 0, 0};
    if (!stream.ReadTriple(triple)) return false;
    const cJQResourceKey key{triple[0], triple[1], triple[2], 0};
    sEntry& e = mEntries[key];
    if (!stream.ReadUint32(&e.stamp)) return false;
    // A key repeated in the stream finds its earlier value here, which must be released before
    // being overwritten.
    if (e.value) e.value->Release();
    e.value = nullptr;
    if (!stream.ReadVariant(&e.value)) return false;
  }
  return true;
}

bool cKVKeyedObjectCache::Save(cJQDBRecordStream& stream) {
  if (!stream.WriteUint32(1) || !stream.WriteUint32(uint32(mEntries.size()))) return false;
  for (auto& e : mEntries) {
    const uint32 triple[3] = {e.first.mnType, e.first.mnGroup, e.first.mnInstance};
    if (!stream.WriteTriple(triple) || !stream.WriteUint32(e.second.stamp)) return false;
    if (e.second.value) {
      if (!stream.WriteVariant(*e.second.value)) return false;
    } else {
      // An entry without a value still writes a variant, since Load expects one after every stamp.
      cJQVariant empty;
      if (!stream.WriteVariant(empty)) return false;
    }
  }
  mbDirty = false;
  return true;
}
