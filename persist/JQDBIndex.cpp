/*
 * Holds the place and sizes of package records under their keys and answers lookups, with three
 * storage layouts behind one interface. Totals, range checks and exports in the base class are
 * written on top of ForEach, so they work for any layout that can visit its entries. Loading runs
 * from raw words through BuildFromFile into the layout's own BuildFromEntries, which turns stored
 * keys into in-memory ones and replaces what the index held. Exact uncompressed sizes can be
 * supplied afterwards with SetUncompressedSize, and the exports turn keys back into stored form
 * when given a translator.
 */
#include "persist/JQDBIndex.h"

#include <algorithm>

namespace {

// Tells whether a record may stand in for a key that was not found exactly; type, group and
// instance must still agree. With anyHigh a wanted high of 0 accepts any high, and with zeroHigh a
// wanted high of 5 accepts a record with high 0 but not one with high 7. The wanted high decides
// which flag applies, so both may be set.
bool FallbackMatch(const cJQResourceKey& want, const cJQResourceKey& have, bool anyHigh, bool zeroHigh) {
  if (want.mnType != have.mnType || want.mnGroup != have.mnGroup || want.mnInstance != have.mnInstance)
    return false;
  if (anyHigh && want.mnInstanceHigh == 0) return true;
  if (zeroHigh && want.mnInstanceHigh != 0 && have.mnInstanceHigh == 0) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- base

uint64 cJQDBIndex::GetTotalStoredSize() const {
  uint64 t = 0;
  ForEach([&](const cJQResourceKey&, const sJQDBIndexEntry& e) { t += e.mnStoredSize; });
  return t;
}

uint64 cJQDBIndex::GetTotalUncompressedSize() const {
  uint64 t = 0;
  // The accessor masks off the committed bit, which would otherwise add 0x80000000 to the sum for
  // each committed entry.
  ForEach([&](const cJQResourceKey&, const sJQDBIndexEntry& e) { t += e.UncompressedSize(); });
  return t;
}

uint64 cJQDBIndex::GetDataEnd() const {
  uint64 end = 0;
  ForEach([&](const cJQResourceKey&, const sJQDBIndexEntry& e) {
    // Widening comes before the addition: offset 0xFFFFFFF0 with size 0x20 ends at 0x100000010,
    // where 32-bit arithmetic would wrap to 0x10. An empty index gives 0.
    end = std::max(end, uint64(e.mnOffset) + e.mnStoredSize);
  });
  return end;
}

void cJQDBIndex::CollectTypes(std::set<uint32>& out) const {
  ForEach([&](const cJQResourceKey& k, const sJQDBIndexEntry&) { out.insert(k.mnType); });
}

void cJQDBIndex::CollectGroups(std::set<uint32>& out) const {
  ForEach([&](const cJQResourceKey& k, const sJQDBIndexEntry&) { out.insert(k.mnGroup); });
}

uint32 cJQDBIndex::GetKeyList(cJQResourceKeyList* out, cIJQKeyFilter* filter) const {
  std::vector<std::pair<uint32, cJQResourceKey>> keys;
  uint32 count = 0;
  ForEach([&](const cJQResourceKey& k, const sJQDBIndexEntry& e) {
    if (k.mnType == kTypeCompressionDirectory) return;
    if (filter && !filter->Match(k)) return;
    ++count;
    if (out) keys.emplace_back(e.mnOffset, k);
  });
  if (out) {
    // Stable, so keys sharing an offset keep the order ForEach gave them. Keys already in the
    // caller's list stay in front and are not sorted again.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out->reserve(out->size() + keys.size());
    for (const auto& k : keys) out->push_back(k.second);
  }
  return count;
}

bool cJQDBIndex::AllWithin(uint64 low, uint64 high) const {
  // ForEach cannot be stopped early, so the flag starts true and a single bad entry settles it. An
  // empty index passes.
  bool ok = true;
  ForEach([&](const cJQResourceKey&, const sJQDBIndexEntry& e) {
    if (!e.mnStoredSize) return;
    if (e.mnOffset < low || e.mnOffset >= high || uint64(e.mnOffset) + e.mnStoredSize > high) ok = false;
  });
  return ok;
}

bool cJQDBIndex::NoneOverlaps(uint64 offset, uint64 size) const {
  if (!size) return true;
  bool ok = true;
  ForEach([&](const cJQResourceKey&, const sJQDBIndexEntry& e) {
    if (!e.mnStoredSize) return;
    // Both ranges are half open, so touching is not overlapping: an entry at 100 of size 50 leaves
    // offset 150 free. Empty entries are skipped above because this test would count one lying
    // strictly inside the range.
    if (uint64(e.mnOffset) < offset + size && offset < uint64(e.mnOffset) + e.mnStoredSize) ok = false;
  });
  return ok;
}

void cJQDBIndex::ExportEntries(std::vector<sJQDBFullEntry>& out, cJQDBSegment* translator) const {
  out.reserve(out.size() + GetEntryCount());
  ForEach([&](const cJQResourceKey& k, const sJQDBIndexEntry& e) {
    sJQDBFullEntry f;
    if (translator) translator->KeyToStored(k, f.mKey);
    else f.mKey = k;
    // The entry is copied whole, committed bit included, so an index built from the list can keep
    // that state.
    f.mEntry = e;
    out.push_back(f);
  });
}

bool cJQDBIndex::BuildFromFile(const uint32* words, uint32 count, cJQDBSegment* translator, uint32 minor) {
  std::vector<sJQDBFullEntry> entries(count);
  // From minor 2 on a record has six words; before that it has five, without the instance high,
  // which is then read as 0. The caller must supply count times this many words.
  const uint32 stride = minor >= 2 ? 6 : 5;
  for (uint32 i = 0; i < count; ++i) {
    const uint32* w = words + size_t(i) * stride;
    sJQDBFullEntry& f = entries[i];
    f.mKey.mnType = w[0];
    f.mKey.mnGroup = w[1];
    f.mKey.mnInstance = w[2];
    f.mKey.mnInstanceHigh = stride == 6 ? w[3] : 0;
    // Offset and stored size are the last two words of either form, so they are found by counting
    // back: words 4 and 5 of six, or 3 and 4 of five.
    f.mEntry.mnOffset = w[stride - 2];
    f.mEntry.mnStoredSize = w[stride - 1];
    // These words carry no uncompressed size, so the stored size stands in and IsCompressed stays
    // false until SetUncompressedSize supplies a larger one.
    f.mEntry.mnUncompressed = (f.mEntry.mnStoredSize & kJQDBSizeMask) | kJQDBCommittedBit;
  }
  return BuildFromEntries(entries.data(), count, translator);
}

void cJQDBIndex::ExportToFile(std::vector<uint32>& out, cJQDBSegment* translator, uint32 minor) const {
  // The word order mirrors BuildFromFile, so the two must change together. Below minor 2 the
  // instance high is dropped, and uncompressed sizes are not written at all.
  ForEach([&](const cJQResourceKey& k, const sJQDBIndexEntry& e) {
    cJQResourceKey s = k;
    if (translator) translator->KeyToStored(k, s);
    out.push_back(s.mnType);
    out.push_back(s.mnGroup);
    out.push_back(s.mnInstance);
    if (minor >= 2) out.push_back(s.mnInstanceHigh);
    out.push_back(e.mnOffset);
    out.push_back(e.mnStoredSize);
  });
}

void cJQDBIndex::ExportCompressedDirectory(std::vector<uint32>& out, cJQDBSegment* translator,
                                           uint32 minor) const {
  ForEach([&](const cJQResourceKey& k, const sJQDBIndexEntry& e) {
    // Only entries whose size cannot be taken from the stored size are listed: 300 stored and 1000
    // uncompressed is written, 300 and 300 is not.
    if (!e.IsCompressed()) return;
    cJQResourceKey s = k;
    if (translator) translator->KeyToStored(k, s);
    out.push_back(s.mnType);
    out.push_back(s.mnGroup);
    out.push_back(s.mnInstance);
    if (minor >= 2) out.push_back(s.mnInstanceHigh);
    out.push_back(e.UncompressedSize());
  });
}

std::unique_ptr<cJQDBIndex> cJQDBIndex::MakeForLoad(uint32 count) {
  // The count alone decides, and the result holds nothing until the caller builds it. The compact
  // build can return false, so its result must be checked.
  if (count == 0) return std::make_unique<cJQDBHashIndex>();
  if (count >= 64) return std::make_unique<cJQDBCompactIndex>();
  return std::make_unique<cJQDBVectorIndex>();
}

std::unique_ptr<cJQDBIndex> cJQDBIndex::MakeWritable() { return std::make_unique<cJQDBHashIndex>(); }

// ---------------------------------------------------------------- vector

bool cJQDBVectorIndex::BuildFromEntries(const sJQDBFullEntry* entries, uint32 count, cJQDBSegment* translator) {
  mEntries.assign(entries, entries + count);
  if (translator)
    for (auto& e : mEntries) translator->KeyFromStored(e.mKey, e.mKey);
  // Gives one more than a multiple of six, near the record count: 20 records get 19 buckets, and
  // fewer than six share a single one. It cannot be 0, which Bucket's modulo relies on.
  mnBuckets = count - (count % 6) + 1;
  // Bucket ignores the instance high, so keys differing only there fall together and Find sees its
  // fallback candidates in the same range. Stable sorting keeps the first of several equal keys in
  // front.
  std::stable_sort(mEntries.begin(), mEntries.end(), [&](const sJQDBFullEntry& a, const sJQDBFullEntry& b) {
    return Bucket(a.mKey) < Bucket(b.mKey);
  });
  mTable.assign(mnBuckets + 1, 0);
  uint32 at = 0;
  // Each slot gets the index of the first entry in that bucket or a later one, and the extra last
  // slot gets the entry count. Entries in buckets 0, 2, 2, 5, 6, 6 give 0, 1, 1, 3, 3, 3, 4, 6, so
  // bucket 2 spans entries 1 and 2.
  for (uint32 b = 0; b <= mnBuckets; ++b) {
    while (at < mEntries.size() && Bucket(mEntries[at].mKey) < b) ++at;
    mTable[b] = at;
  }
  return true;
}

const sJQDBIndexEntry* cJQDBVectorIndex::Find(const cJQResourceKey& key, bool anyHigh, bool zeroHigh,
                                              cJQResourceKey* found) const {
  // Before a build mTable has no slots to read, so an empty index must leave here.
  if (mEntries.empty()) return nullptr;
  const uint32 b = Bucket(key);
  const sJQDBFullEntry* fallback = nullptr;
  for (uint32 i = mTable[b]; i < mTable[b + 1]; ++i) {
    const auto& e = mEntries[i];
    if (e.mKey == key) {
      if (found) *found = e.mKey;
      return &e.mEntry;
    }
    if (!fallback && FallbackMatch(key, e.mKey, anyHigh, zeroHigh)) fallback = &e;
  }
  if (fallback && found) *found = fallback->mKey;
  return fallback ? &fallback->mEntry : nullptr;
}

bool cJQDBVectorIndex::SetUncompressedSize(const cJQResourceKey& key, uint32 size) {
  for (auto& e : mEntries)
    if (e.mKey == key) {
      e.mEntry.mnUncompressed = (e.mEntry.mnUncompressed & kJQDBCommittedBit) | (size & kJQDBSizeMask);
      return true;
    }
  return false;
}

void cJQDBVectorIndex::ForEach(
    const std::function<void(const cJQResourceKey&, const sJQDBIndexEntry&)>& fn) const {
  for (const auto& e : mEntries) fn(e.mKey, e.mEntry);
}

// ---------------------------------------------------------------- compact

uint32 cJQDBCompactIndex::GetMemoryUse() const {
  // Rounds down to whole units: three groups of 20 bytes make 60 bytes and count as 48.
  auto down = [](size_t bytes, size_t unit) { return uint32(bytes / unit * unit); };
  return down(mGroups.size() * sizeof(sGroup), 16) + down(mRecords.size() * sizeof(sRecord), 16) +
         down(mSide.size() * 8, 8) + 56;
}

bool cJQDBCompactIndex::BuildFromEntries(const sJQDBFullEntry* entries, uint32 count, cJQDBSegment* translator) {
  std::vector<sJQDBFullEntry> all(entries, entries + count);
  if (translator)
    for (auto& e : all) translator->KeyFromStored(e.mKey, e.mKey);
  // FindRecord's binary search depends on this order, with the instance high ahead of the
  // instance, and grouping needs equal type and group side by side.
  std::sort(all.begin(), all.end(), [](const sJQDBFullEntry& a, const sJQDBFullEntry& b) {
    if (a.mKey.mnType != b.mKey.mnType) return a.mKey.mnType < b.mKey.mnType;
    if (a.mKey.mnGroup != b.mKey.mnGroup) return a.mKey.mnGroup < b.mKey.mnGroup;
    if (a.mKey.mnInstanceHigh != b.mKey.mnInstanceHigh) return a.mKey.mnInstanceHigh < b.mKey.mnInstanceHigh;
    return a.mKey.mnInstance < b.mKey.mnInstance;
  });
  mGroups.clear();
  mRecords.clear();
  mSide.clear();
  mRecords.reserve(count);
  for (uint32 i = 0; i < count; ++i) {
    const auto& f = all[i];
    if (mGroups.empty() || mGroups.back().mnType != f.mKey.mnType || mGroups.back().mnGroup != f.mKey.mnGroup)
      mGroups.push_back({f.mKey.mnType, f.mKey.mnGroup, i, 0, 0xFFFFFFFFu});
    ++mGroups.back().mnCount;
    sRecord r{f.mKey.mnInstance, f.mKey.mnInstanceHigh, f.mEntry.mnOffset, 0, 0};
    const uint32 usize = f.mEntry.UncompressedSize();
    // A stored value of 0xFFFF marks a side-table record, so 0xFFFE is the largest size kept
    // inline. If either size is larger, both move: 300 stored and 70000 uncompressed become a side
    // pair whose index takes the place of mnUncompressed.
    if (f.mEntry.mnStoredSize > 0xFFFE || usize > 0xFFFE) {
      // The side index must fit 16 bits. After a false return the tables are only partly filled,
      // so the index has to be discarded.
      if (mSide.size() >= 0xFFFF) return false;
      r.mnStored = 0xFFFF;
      r.mnUncompressed = uint16(mSide.size());
      mSide.emplace_back(f.mEntry.mnStoredSize, usize);
    } else {
      r.mnStored = uint16(f.mEntry.mnStoredSize);
      r.mnUncompressed = uint16(usize);
    }
    mRecords.push_back(r);
  }
  mHeads.assign(mGroups.empty() ? 1 : mGroups.size(), 0xFFFFFFFFu);
  for (uint32 g = 0; g < mGroups.size(); ++g) {
    // Groups sharing a head are chained through mnNext, with 0xFFFFFFFF as the end mark. FindGroup
    // must use the same sum and modulus.
    const uint32 h = (mGroups[g].mnType + mGroups[g].mnGroup) % uint32(mHeads.size());
    mGroups[g].mnNext = mHeads[h];
    mHeads[h] = g;
  }
  return true;
}

const cJQDBCompactIndex::sGroup* cJQDBCompactIndex::FindGroup(uint32 type, uint32 group) const {
  if (mGroups.empty()) return nullptr;
  for (uint32 g = mHeads[(type + group) % uint32(mHeads.size())]; g != 0xFFFFFFFFu; g = mGroups[g].mnNext)
    if (mGroups[g].mnType == type && mGroups[g].mnGroup == group) return &mGroups[g];
  return nullptr;
}

sJQDBIndexEntry cJQDBCompactIndex::EntryOf(const sRecord& r) const {
  // Records have no room for the committed flag, so unpacked entries report committed whatever the
  // source entry said.
  sJQDBIndexEntry e;
  e.mnOffset = r.mnOffset;
  if (r.mnStored == 0xFFFF) {
    e.mnStoredSize = mSide[r.mnUncompressed].first;
    e.mnUncompressed = mSide[r.mnUncompressed].second | kJQDBCommittedBit;
  } else {
    e.mnStoredSize = r.mnStored;
    e.mnUncompressed = uint32(r.mnUncompressed) | kJQDBCommittedBit;
  }
  return e;
}

sint32 cJQDBCompactIndex::FindRecord(const sGroup& g, uint32 high, uint32 instance) const {
  const sRecord* b = mRecords.data() + g.mnFirst;
  const sRecord* e = b + g.mnCount;
  const sRecord* it = std::lower_bound(b, e, std::make_pair(high, instance), [](const sRecord& r, auto v) {
    return r.mnInstanceHigh != v.first ? r.mnInstanceHigh < v.first : r.mnInstance < v.second;
  });
  // The result counts from the start of mRecords, not from the start of the group.
  if (it != e && it->mnInstanceHigh == high && it->mnInstance == instance) return sint32(it - mRecords.data());
  return -1;
}

const sJQDBIndexEntry* cJQDBCompactIndex::Find(const cJQResourceKey& key, bool anyHigh, bool zeroHigh,
                                               cJQResourceKey* found) const {
  const sGroup* g = FindGroup(key.mnType, key.mnGroup);
  if (!g) return nullptr;
  sint32 at = FindRecord(*g, key.mnInstanceHigh, key.mnInstance);
  if (at < 0 && anyHigh && key.mnInstanceHigh == 0) {
    // Records are sorted by high first, so one instance may be scattered through the group and
    // needs a walk. The first hit has the lowest high.
    for (uint32 i = g->mnFirst; i < g->mnFirst + g->mnCount; ++i)
      if (mRecords[i].mnInstance == key.mnInstance) {
        at = sint32(i);
        break;
      }
  } else if (at < 0 && zeroHigh && key.mnInstanceHigh != 0) {
    at = FindRecord(*g, 0, key.mnInstance);
  }
  if (at < 0) return nullptr;
  if (found) *found = {key.mnType, key.mnGroup, mRecords[at].mnInstance, mRecords[at].mnInstanceHigh};
  // The next successful Find overwrites this shared entry, so a caller must copy what it needs
  // before looking up again. Lookups from several threads need a lock even though the method is
  // const.
  mScratch = EntryOf(mRecords[at]);
  return &mScratch;
}

bool cJQDBCompactIndex::SetUncompressedSize(const cJQResourceKey& key, uint32 size) {
  const sGroup* g = FindGroup(key.mnType, key.mnGroup);
  if (!g) return false;
  const sint32 at = FindRecord(*g, key.mnInstanceHigh, key.mnInstance);
  if (at < 0) return false;
  sRecord& r = mRecords[at];
  size &= kJQDBSizeMask;
  if (r.mnStored == 0xFFFF) {
    mSide[r.mnUncompressed].second = size;
  } else if (size > 0xFFFE) {
    if (mSide.size() >= 0xFFFF) return false;
    // The stored size must be saved before the marker replaces it, or 0xFFFF would be kept as the
    // size. Once moved, a record stays in the side table even if a later size is small.
    mSide.emplace_back(r.mnStored, size);
    r.mnStored = 0xFFFF;
    r.mnUncompressed = uint16(mSide.size() - 1);
  } else {
    r.mnUncompressed = uint16(size);
  }
  return true;
}

void cJQDBCompactIndex::ForEach(
    const std::function<void(const cJQResourceKey&, const sJQDBIndexEntry&)>& fn) const {
  for (const auto& g : mGroups)
    for (uint32 i = g.mnFirst; i < g.mnFirst + g.mnCount; ++i) {
      const sRecord& r = mRecords[i];
      fn(cJQResourceKey{g.mnType, g.mnGroup, r.mnInstance, r.mnInstanceHigh}, EntryOf(r));
    }
}

// ---------------------------------------------------------------- hash map

bool cJQDBHashIndex::BuildFromEntries(const sJQDBFullEntry* entries, uint32 count, cJQDBSegment* translator) {
  mMap.clear();
  mMap.reserve(count);
  for (uint32 i = 0; i < count; ++i) {
    cJQResourceKey k = entries[i].mKey;
    if (translator) translator->KeyFromStored(k, k);
    // With repeated keys the last entry wins, whereas the vector layout finds the first.
    mMap[k] = entries[i].mEntry;
  }
  return true;
}

const sJQDBIndexEntry* cJQDBHashIndex::Find(const cJQResourceKey& key, bool anyHigh, bool zeroHigh,
                                            cJQResourceKey* found) const {
  auto it = mMap.find(key);
  if (it != mMap.end()) {
    if (found) *found = it->first;
    return &it->second;
  }
  if ((anyHigh && key.mnInstanceHigh == 0) || (zeroHigh && key.mnInstanceHigh != 0)) {
    // The map can only look up whole keys, so a fallback walks all of it. Among several candidates
    // the map's iteration order decides.
    for (const auto& kv : mMap)
      if (FallbackMatch(key, kv.first, anyHigh, zeroHigh)) {
        if (found) *found = kv.first;
        return &kv.second;
      }
  }
  return nullptr;
}

sJQDBIndexEntry* cJQDBHashIndex::FindForUpdate(const cJQResourceKey& key, bool anyHigh, bool zeroHigh) {
  // The entry lives in mMap, which is not const here, so changes made through the pointer take
  // effect in place.
  return const_cast<sJQDBIndexEntry*>(Find(key, anyHigh, zeroHigh, nullptr));
}

bool cJQDBHashIndex::Remove(const cJQResourceKey& key, sJQDBIndexEntry* out, bool anyHigh, bool zeroHigh,
                            cJQResourceKey* removedKey) {
  cJQResourceKey found;
  if (!Find(key, anyHigh, zeroHigh, &found)) return false;
  // A fallback may have matched a different key, so the one actually found is erased and reported.
  // The entry is copied out before the erase destroys it.
  auto it = mMap.find(found);
  if (out) *out = it->second;
  if (removedKey) *removedKey = found;
  mMap.erase(it);
  return true;
}

bool cJQDBHashIndex::SetUncompressedSize(const cJQResourceKey& key, uint32 size) {
  auto it = mMap.find(key);
  if (it == mMap.end()) return false;
  it->second.mnUncompressed = (it->second.mnUncompressed & kJQDBCommittedBit) | (size & kJQDBSizeMask);
  return true;
}

void cJQDBHashIndex::MarkAllCommitted() {
  for (auto& kv : mMap) kv.second.mnUncompressed |= kJQDBCommittedBit;
}

void cJQDBHashIndex::ForEach(const std::function<void(const cJQResourceKey&, const sJQDBIndexEntry&)>& fn) const {
  for (const auto& kv : mMap) fn(kv.first, kv.second);
}
