#pragma once
// In-memory indexes of a package: a small sorted vector (fewer than 64
// records) and a compact grouped table (64 or more), both read-only and built
// at load, and a writable hash map that replaces either at the first change.
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "persist/JQDBSegment.h"

constexpr uint32 kJQDBCommittedBit = 0x80000000u;
constexpr uint32 kJQDBSizeMask = 0x7FFFFFFFu;
constexpr uint32 kTypeCompressionDirectory = 0xE86B1EEF;

struct sJQDBIndexEntry {
  uint32 mnOffset = 0;
  uint32 mnStoredSize = 0;
  uint32 mnUncompressed = 0;  // bits 0-30 size, bit 31 committed

  uint32 UncompressedSize() const { return mnUncompressed & kJQDBSizeMask; }
  bool IsCommitted() const { return (mnUncompressed & kJQDBCommittedBit) != 0; }
  bool IsCompressed() const { return UncompressedSize() > mnStoredSize; }
};

struct sJQDBFullEntry {
  cJQResourceKey mKey;
  sJQDBIndexEntry mEntry;
};

class cJQDBIndex {
 public:
  virtual ~cJQDBIndex() = default;
  virtual bool IsWritable() const = 0;
  virtual bool IsEmpty() const { return GetEntryCount() == 0; }
  virtual uint32 GetEntryCount() const = 0;
  virtual uint64 GetTotalStoredSize() const;
  virtual uint64 GetTotalUncompressedSize() const;
  virtual uint64 GetDataEnd() const;
  virtual uint32 GetMemoryUse() const = 0;
  virtual void CollectTypes(std::set<uint32>& out) const;
  virtual void CollectGroups(std::set<uint32>& out) const;
  // Keys other than the compressed-record directory's that the filter accepts,
  // in ascending stored-offset order; the count either way.
  virtual uint32 GetKeyList(cJQResourceKeyList* out, cIJQKeyFilter* filter) const;
  virtual const sJQDBIndexEntry* Find(const cJQResourceKey& key, bool anyHigh, bool zeroHigh,
                                      cJQResourceKey* found = nullptr) const = 0;
  virtual sJQDBIndexEntry* FindForUpdate(const cJQResourceKey&, bool, bool) { return nullptr; }
  virtual void Insert(const cJQResourceKey&, const sJQDBIndexEntry&) {}
  virtual bool Remove(const cJQResourceKey&, sJQDBIndexEntry*, bool, bool, cJQResourceKey* = nullptr) {
    return false;
  }
  virtual bool SetUncompressedSize(const cJQResourceKey& key, uint32 size) = 0;
  // Every entry with a non-zero stored size lies in [low, high).
  virtual bool AllWithin(uint64 low, uint64 high) const;
  virtual bool NoneOverlaps(uint64 offset, uint64 size) const;
  // Keys pass through the translator's from-stored operation.
  virtual bool BuildFromEntries(const sJQDBFullEntry* entries, uint32 count, cJQDBSegment* translator) = 0;
  // Keys pass through the to-stored operation.
  virtual void ExportEntries(std::vector<sJQDBFullEntry>& out, cJQDBSegment* translator) const;
  bool BuildFromFile(const uint32* words, uint32 count, cJQDBSegment* translator, uint32 minor);
  void ExportToFile(std::vector<uint32>& out, cJQDBSegment* translator, uint32 minor) const;
  void ExportCompressedDirectory(std::vector<uint32>& out, cJQDBSegment* translator, uint32 minor) const;
  virtual void MarkAllCommitted() {}

  // Visits every entry in the container's order (keys as held in memory).
  virtual void ForEach(const std::function<void(const cJQResourceKey&, const sJQDBIndexEntry&)>& fn) const = 0;

  // An empty hash map; a vector for fewer than 64 entries, else a compact
  // index (a vector when that cannot be built).
  static std::unique_ptr<cJQDBIndex> MakeForLoad(uint32 count);
  static std::unique_ptr<cJQDBIndex> MakeWritable();
};

class cJQDBVectorIndex final : public cJQDBIndex {
 public:
  bool IsWritable() const override { return false; }
  uint32 GetEntryCount() const override { return uint32(mEntries.size()); }
  uint32 GetMemoryUse() const override { return uint32((7 * mEntries.size() + mTable.size()) * 4 + 32); }
  const sJQDBIndexEntry* Find(const cJQResourceKey& key, bool anyHigh, bool zeroHigh,
                              cJQResourceKey* found) const override;
  bool SetUncompressedSize(const cJQResourceKey& key, uint32 size) override;
  bool BuildFromEntries(const sJQDBFullEntry* entries, uint32 count, cJQDBSegment* translator) override;
  void ForEach(const std::function<void(const cJQResourceKey&, const sJQDBIndexEntry&)>& fn) const override;

 private:
  uint32 Bucket(const cJQResourceKey& k) const { return (k.mnType + k.mnGroup + k.mnInstance) % mnBuckets; }
  std::vector<sJQDBFullEntry> mEntries;
  std::vector<uint32> mTable;
  uint32 mnBuckets = 1;
};

class cJQDBCompactIndex final : public cJQDBIndex {
 public:
  bool IsWritable() const override { return false; }
  uint32 GetEntryCount() const override { return uint32(mRecords.size()); }
  uint32 GetMemoryUse() const override;
  const sJQDBIndexEntry* Find(const cJQResourceKey& key, bool anyHigh, bool zeroHigh,
                              cJQResourceKey* found) const override;
  bool SetUncompressedSize(const cJQResourceKey& key, uint32 size) override;
  bool BuildFromEntries(const sJQDBFullEntry* entries, uint32 count, cJQDBSegment* translator) override;
  void ForEach(const std::function<void(const cJQResourceKey&, const sJQDBIndexEntry&)>& fn) const override;

 private:
  struct sGroup {
    uint32 mnType, mnGroup, mnFirst, mnCount, mnNext;
  };
  struct sRecord {
    uint32 mnInstance, mnInstanceHigh, mnOffset;
    uint16 mnStored, mnUncompressed;  // 0xFFFF stored: mnUncompressed indexes the side table
  };
  const sGroup* FindGroup(uint32 type, uint32 group) const;
  sJQDBIndexEntry EntryOf(const sRecord& r) const;
  sint32 FindRecord(const sGroup& g, uint32 high, uint32 instance) const;

  std::vector<sGroup> mGroups;
  std::vector<uint32> mHeads;
  std::vector<sRecord> mRecords;
  std::vector<std::pair<uint32, uint32>> mSide;
  mutable sJQDBIndexEntry mScratch;  // Find hands out a pointer to an unpacked entry
};

class cJQDBHashIndex final : public cJQDBIndex {
 public:
  cJQDBHashIndex() : mMap(53) {}
  bool IsWritable() const override { return true; }
  uint32 GetEntryCount() const override { return uint32(mMap.size()); }
  uint32 GetMemoryUse() const override { return uint32(mMap.size() * 32 + 24); }
  const sJQDBIndexEntry* Find(const cJQResourceKey& key, bool anyHigh, bool zeroHigh,
                              cJQResourceKey* found) const override;
  sJQDBIndexEntry* FindForUpdate(const cJQResourceKey& key, bool anyHigh, bool zeroHigh) override;
  void Insert(const cJQResourceKey& key, const sJQDBIndexEntry& entry) override { mMap[key] = entry; }
  bool Remove(const cJQResourceKey& key, sJQDBIndexEntry* out, bool anyHigh, bool zeroHigh,
              cJQResourceKey* removedKey) override;
  bool SetUncompressedSize(const cJQResourceKey& key, uint32 size) override;
  bool BuildFromEntries(const sJQDBFullEntry* entries, uint32 count, cJQDBSegment* translator) override;
  void MarkAllCommitted() override;
  void ForEach(const std::function<void(const cJQResourceKey&, const sJQDBIndexEntry&)>& fn) const override;

 private:
  struct sInstanceHash {
    size_t operator()(const cJQResourceKey& k) const { return k.mnInstance; }
  };
  std::unordered_map<cJQResourceKey, sJQDBIndexEntry, sInstanceHash> mMap;
};
