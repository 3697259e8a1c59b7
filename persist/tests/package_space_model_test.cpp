// A model of a package's free space and layout, followed step by step: every
// record write, rewrite and delete, every flush (the compressed-record
// directory, the index, the hole list), the in-place mode and compaction are
// replayed on a model of the reusable and deferred hole sets, and after each
// step the file on disk is read back with a reader of its own (no package
// code) and compared with the model: where each record, the index and the
// hole list lie, which holes are listed, that every live record's bytes are
// intact, that no two areas overlap and nothing lies outside the file. The
// index containers are checked against a plain map the same way, and copies
// and statistics against the model's counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "fault_fs.h"
#include "persist/JQDBRecordFileView.h"
#include "persist/JQDBWorkers.h"
#include "persist/KVKeyFilters.h"
#include "test_util.h"

using namespace jqdbtest;

namespace {

using tKeyLess = cJQResourceKeyLess;
using tHoles = std::map<uint32, uint32>;

// ---------------------------------------------------------------- the reader

struct sRawRecord {
  uint32 offset = 0, stored = 0, uncompressed = 0;
};

struct sRawPackage {
  std::string error;
  uint32 words[24] = {};  // the header's words
  uint64 fileSize = 0;
  std::map<cJQResourceKey, sRawRecord, tKeyLess> records;  // the directory's sizes applied
  tHoles holes;
  std::vector<uint8> bytes;
  uint32 W(uint32 at) const { return words[at / 4]; }
};

uint32 Le(const std::vector<uint8>& b, uint64 at) {
  return uint32(b[at]) | uint32(b[at + 1]) << 8 | uint32(b[at + 2]) << 16 | uint32(b[at + 3]) << 24;
}

constexpr cJQResourceKey kDirKey{0xE86B1EEF, 0xE86B1EEF, 0x286B1F03, 0};

// Reads a package file as the format lays it out and checks what a sound
// package must satisfy; the first fault found is in `error`.
sRawPackage ReadRaw(const std::string& path) {
  sRawPackage p;
  p.bytes = ReadFile(path);
  const auto& b = p.bytes;
  p.fileSize = b.size();
  auto fail = [&](const std::string& why) {
    p.error = why;
    return p;
  };
  if (b.size() < 96) return fail("shorter than a header");
  for (uint32 i = 0; i < 24; ++i) p.words[i] = Le(b, i * 4);
  if (std::memcmp(b.data(), "DBPF", 4) != 0) return fail("magic");
  if (p.W(4) != 1 || p.W(8) != 1 || p.W(32) != 7 || p.W(24) || p.W(28)) return fail("version words");
  const uint32 minor = p.W(60);
  if (minor != 1 && minor != 2) return fail("index minor");
  const uint32 count = p.W(36), ioff = p.W(40), isize = p.W(44);
  const uint32 hcount = p.W(48), hoff = p.W(52), hsize = p.W(56);
  const uint32 es = minor == 2 ? 24 : 20;
  if (uint64(count) * es != isize) return fail("index size word");
  if (count && (ioff < 96 || uint64(ioff) + isize > b.size())) return fail("index outside the file");
  if (!count && (ioff || isize)) return fail("empty index with an area");
  if (uint64(hcount) * 8 != hsize) return fail("hole list size word");
  if (hcount && (hoff < 96 || uint64(hoff) + hsize > b.size())) return fail("hole list outside the file");
  if (!hcount && hoff) return fail("empty hole list with an offset");
  std::vector<std::tuple<uint64, uint64, std::string>> areas;
  areas.emplace_back(0, 96, "header");
  if (count) areas.emplace_back(ioff, uint64(ioff) + isize, "index");
  if (hcount) areas.emplace_back(hoff, uint64(hoff) + hsize, "hole list");
  bool anyHigh = false;
  for (uint32 i = 0; i < count; ++i) {
    const uint64 at = uint64(ioff) + uint64(i) * es;
    const cJQResourceKey k{Le(b, at), Le(b, at + 4), Le(b, at + 8), minor == 2 ? Le(b, at + 12) : 0};
    sRawRecord r{Le(b, at + es - 8), Le(b, at + es - 4), 0};
    r.uncompressed = r.stored;
    if (p.records.count(k)) return fail("key listed twice");
    if (!r.stored && r.offset) return fail("empty record with an offset");
    if (r.stored) {
      if (r.offset < 96 || uint64(r.offset) + r.stored > b.size()) return fail("record outside the file");
      areas.emplace_back(r.offset, uint64(r.offset) + r.stored, "record");
    }
    if (k.mnInstanceHigh && !(k == kDirKey)) anyHigh = true;
    p.records[k] = r;
  }
  if ((minor == 2) != anyHigh) return fail("index minor does not follow the instance-high words");
  uint64 lastEnd = 0;
  for (uint32 i = 0; i < hcount; ++i) {
    const uint32 off = Le(b, uint64(hoff) + i * 8), sz = Le(b, uint64(hoff) + i * 8 + 4);
    if (!off || !sz) return fail("empty hole");
    if (off < 96 || uint64(off) + sz > b.size()) return fail("hole outside the file");
    if (i && off <= lastEnd) return fail("holes unsorted, overlapping or not merged");
    lastEnd = uint64(off) + sz;
    p.holes[off] = sz;
    areas.emplace_back(off, lastEnd, "hole");
  }
  std::sort(areas.begin(), areas.end());
  for (size_t i = 1; i < areas.size(); ++i)
    if (std::get<0>(areas[i]) < std::get<1>(areas[i - 1]))
      return fail(std::get<2>(areas[i - 1]) + " overlaps " + std::get<2>(areas[i]));
  auto dir = p.records.find(kDirKey);
  if (dir != p.records.end()) {
    const uint32 de = minor == 2 ? 20 : 16;
    if (!dir->second.stored || dir->second.stored % de) return fail("directory size");
    for (uint64 at = dir->second.offset; at < uint64(dir->second.offset) + dir->second.stored; at += de) {
      const cJQResourceKey k{Le(b, at), Le(b, at + 4), Le(b, at + 8), minor == 2 ? Le(b, at + 12) : 0};
      auto rec = p.records.find(k);
      if (rec == p.records.end() || rec->first == kDirKey) return fail("directory names an unknown record");
      rec->second.uncompressed = Le(b, at + de - 4);
      if (rec->second.uncompressed <= rec->second.stored) return fail("directory lists a record not compressed");
    }
  }
  return p;
}

// The contents of a record as the file holds them.
std::vector<uint8> RawContents(const sRawPackage& p, const sRawRecord& r) {
  std::vector<uint8> stored(p.bytes.begin() + r.offset, p.bytes.begin() + r.offset + r.stored);
  if (r.uncompressed <= r.stored) return stored;
  std::vector<uint8> plain(r.uncompressed);
  cJQCompressor codec;
  uint32 got = 0;
  if (!codec.Decompress(stored.data(), r.stored, plain.data(), r.uncompressed, got) || got != r.uncompressed)
    return {0xBA, 0xD0};
  return plain;
}

// ---------------------------------------------------------------- the model

struct sEntry {
  uint32 offset = 0, stored = 0, uncompressed = 0;
  bool committed = false;
};

// Free space, index and header areas of one package as the space rules place
// them; the file's size is the model's too.
struct SpaceModel {
  uint32 options = kJQDBOptDefault;
  float ratio = 0.15f;
  uint64 fileSize = 96;
  tHoles reusable, deferred;
  bool idxMod = false, fsMod = false, hdrMod = false;
  bool busy = false;  // the in-place mode's marker is on disk
  uint32 icount = 0, ioff = 0, isize = 0, hcount = 0, hoff = 0, hsize = 0, minor = 1;
  std::map<cJQResourceKey, sEntry, tKeyLess> index;
  std::map<cJQResourceKey, std::vector<uint8>, tKeyLess> contents;  // without the directory

  bool Modified() const { return idxMod || fsMod || hdrMod; }

  // The state a reader finds in the file (everything committed).
  void LoadFrom(const sRawPackage& raw, std::map<cJQResourceKey, std::vector<uint8>, tKeyLess> live) {
    fileSize = raw.fileSize;
    reusable = raw.holes;
    deferred.clear();
    idxMod = fsMod = hdrMod = busy = false;
    icount = raw.W(36), ioff = raw.W(40), isize = raw.W(44);
    hcount = raw.W(48), hoff = raw.W(52), hsize = raw.W(56), minor = raw.W(60);
    index.clear();
    for (const auto& [k, r] : raw.records) index[k] = {r.offset, r.stored, r.uncompressed, true};
    contents = std::move(live);
  }

  static void Insert(tHoles& set, uint32 off, uint32 size) {
    if (!off || !size) return;
    auto next = set.lower_bound(off);
    if (next != set.end() && next->first == off + size) {
      size += next->second;
      next = set.erase(next);
    }
    if (next != set.begin()) {
      auto prev = std::prev(next);
      if (prev->first + prev->second == off) {
        off = prev->first;
        size += prev->second;
        set.erase(prev);
      }
    }
    set[off] = size;
  }

  void InPlaceStep() {
    if (hdrMod) return;
    hdrMod = busy = true;
    if (hoff) {
      Insert(reusable, hoff, hsize);
      hcount = hoff = hsize = 0;
      fsMod = true;
    }
    if (ioff) {
      Insert(reusable, ioff, isize);
      icount = ioff = isize = 0;
      idxMod = true;
    }
  }

  uint32 Allocate(uint32 size) {
    if ((options & kJQDBOptReuseFreeSpace) && (options & kJQDBOptInPlace)) InPlaceStep();
    const uint64 fs = fileSize;
    if ((options & kJQDBOptReuseFreeSpace) && !reusable.empty()) {
      auto best = reusable.end();
      for (auto it = reusable.begin(); it != reusable.end();) {
        if (it->first >= fs || uint64(it->first) + it->second > fs) {
          it = reusable.erase(it);
          fsMod = true;
          continue;
        }
        if (it->second >= size && (best == reusable.end() || it->second < best->second)) best = it;
        ++it;
      }
      if (best != reusable.end()) {
        const uint32 at = best->first, rest = best->second - size;
        reusable.erase(best);
        if (rest) reusable[at + size] = rest;
        fsMod = true;
        return at;
      }
      if (!reusable.empty()) {
        auto last = std::prev(reusable.end());
        if (uint64(last->first) + last->second == fs) {
          const uint32 at = last->first;
          fileSize = uint64(at) + size;
          reusable.erase(last);
          fsMod = true;
          return at;
        }
      }
    }
    fileSize = fs + size;
    return uint32(fs);
  }

  void FreeRecordArea(const sEntry& e) {
    if (!e.offset || !e.stored) return;
    Insert((options & kJQDBOptDeferFree) && e.committed ? deferred : reusable, e.offset, e.stored);
    fsMod = true;
  }

  // New bytes first, then the old area is freed (a failed write keeps the
  // key's old contents).
  void Store(const cJQResourceKey& key, uint32 stored, uint32 uncompressed) {
    const uint32 at = stored ? Allocate(stored) : 0;
    Remove(key);
    index[key] = {at, stored, uncompressed, false};
    idxMod = true;
  }
  void Remove(const cJQResourceKey& key) {
    auto it = index.find(key);
    if (it == index.end()) return;
    FreeRecordArea(it->second);
    index.erase(it);
    idxMod = true;
  }

  bool CompactionRecommended() const {
    uint64 bytes = 0;
    for (const auto& h : reusable) bytes += h.second;
    for (const auto& h : deferred) bytes += h.second;
    return bytes < fileSize && double(bytes) / double(fileSize - bytes) > double(ratio);
  }

  // The layout a compaction gives: every record in stored-offset order from
  // the header on, the directory last, then the index; no holes.
  void Compacted() {
    std::vector<std::pair<uint32, cJQResourceKey>> order;
    uint32 dirSize = 0;
    for (const auto& [k, e] : index) {
      if (k == kDirKey) dirSize = e.stored;
      else if (e.stored) order.emplace_back(e.offset, k);
    }
    std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    uint32 at = 96;
    for (const auto& [off, k] : order) {
      index[k].offset = at;
      at += index[k].stored;
    }
    if (dirSize) {
      index[kDirKey].offset = at;
      at += dirSize;
    }
    for (auto& kv : index) kv.second.committed = true;
    reusable.clear();
    deferred.clear();
    hcount = hoff = hsize = 0;
    icount = uint32(index.size());
    isize = icount * (minor == 2 ? 24 : 20);
    ioff = icount ? at : 0;
    fileSize = uint64(at) + isize;
    idxMod = fsMod = hdrMod = busy = false;
  }

  void WriteIndex() {
    if (!idxMod) return;
    const uint32 es = minor == 2 ? 24 : 20;
    const uint32 count = uint32(index.size()), newSize = count * es;
    hdrMod = true;
    const bool defer = options & kJQDBOptDeferFree;
    auto freeOld = [&] {
      if (ioff && isize) Insert(defer ? deferred : reusable, ioff, isize);
      fsMod = true;
      icount = ioff = isize = 0;
    };
    if (!newSize) return freeOld();
    if (newSize != isize || defer) {
      freeOld();
      ioff = Allocate(newSize);
    }
    icount = count;
    isize = newSize;
  }

  void WriteHoleList() {
    if (!fsMod) return;
    hdrMod = true;
    const bool defer = options & kJQDBOptDeferFree;
    if (!reusable.empty()) {
      auto last = std::prev(reusable.end());
      if (uint64(last->first) + last->second >= fileSize) {
        fileSize = last->first;
        reusable.erase(last);
      }
    }
    if ((reusable.size() + deferred.size()) * 8 != hsize || defer) {
      if (hoff && hsize) Insert(defer ? deferred : reusable, hoff, hsize);
      hcount = hoff = hsize = 0;
      if (!reusable.empty() || !deferred.empty()) {
        hsize = uint32((reusable.size() + deferred.size()) * 8);
        hoff = Allocate(hsize);
      }
    }
    tHoles merged = reusable;
    for (const auto& h : deferred) Insert(merged, h.first, h.second);
    if (!merged.empty()) {
      hcount = uint32(merged.size());
      hsize = hcount * 8;
    } else {
      hcount = hoff = hsize = 0;
    }
    reusable = merged;  // after the flush
    deferred.clear();
  }

  // Returns true when the flush compacted.
  bool Flush() {
    if (!Modified()) return false;
    bool high = false;
    for (const auto& kv : index)
      if (kv.first.mnInstanceHigh && !(kv.first == kDirKey)) high = true;
    minor = high ? 2 : 1;
    if (idxMod) {
      Remove(kDirKey);
      uint32 n = 0;
      for (const auto& kv : index) n += kv.second.uncompressed > kv.second.stored;
      if (n) Store(kDirKey, n * (minor == 2 ? 20 : 16), n * (minor == 2 ? 20 : 16));
    }
    if ((options & kJQDBOptCompactAtFlush) && CompactionRecommended()) {
      Compacted();
      return true;
    }
    WriteIndex();
    WriteHoleList();
    idxMod = fsMod = hdrMod = busy = false;
    for (auto& kv : index) kv.second.committed = true;
    return false;
  }
};

// The file against the model: layout, holes, header words and every record's
// bytes. Only for a package that has no unsaved changes.
void ExpectFileIs(const std::string& path, const SpaceModel& m, const std::string& when) {
  const sRawPackage raw = ReadRaw(path);
  ASSERT_EQ(raw.error, "") << when;
  EXPECT_EQ(raw.fileSize, m.fileSize) << when;
  EXPECT_EQ(raw.W(36), m.icount) << when;
  EXPECT_EQ(raw.W(40), m.ioff) << when;
  EXPECT_EQ(raw.W(52), m.hoff) << when;
  EXPECT_EQ(raw.W(48), m.hcount) << when;
  EXPECT_EQ(raw.W(60), m.minor) << when;
  EXPECT_TRUE(raw.holes == m.reusable) << when << ": " << raw.holes.size() << " holes listed, model "
                                       << m.reusable.size();
  ASSERT_EQ(raw.records.size(), m.index.size()) << when;
  for (const auto& [k, e] : m.index) {
    auto it = raw.records.find(k);
    ASSERT_TRUE(it != raw.records.end()) << when << " key " << k.mnInstance;
    EXPECT_EQ(it->second.offset, e.offset) << when << " key " << k.mnType << "/" << k.mnInstance;
    EXPECT_EQ(it->second.stored, e.stored) << when << " key " << k.mnInstance;
    EXPECT_EQ(it->second.uncompressed, e.uncompressed) << when << " key " << k.mnInstance;
    if (k == kDirKey) continue;
    EXPECT_TRUE(RawContents(raw, it->second) == m.contents.at(k)) << when << " bytes of key " << k.mnInstance;
  }
}

// The live package against the model: entries, free space and statistics.
void ExpectLiveIs(cJQDBSegmentPackedFile* pkg, const SpaceModel& m, const std::string& when) {
  sJQDBPackageStatistics st;
  ASSERT_TRUE(pkg->GetStatistics(st)) << when;
  EXPECT_EQ(st.mnFileSize, m.fileSize) << when;
  uint64 stored = 0, plain = 0;
  for (const auto& [k, e] : m.index) {
    if (k == kDirKey) {
      EXPECT_EQ(st.mnDirectoryOffset, e.offset) << when;
      EXPECT_EQ(st.mnDirectorySize, e.stored) << when;
      continue;
    }
    stored += e.stored;
    plain += e.uncompressed;
    EXPECT_EQ(pkg->GetRecordOffset(k), e.offset) << when << " key " << k.mnInstance;
    EXPECT_EQ(pkg->GetStoredSize(k), e.stored) << when << " key " << k.mnInstance;
    EXPECT_EQ(pkg->GetRecordCommitted(k), e.committed) << when << " key " << k.mnInstance;
  }
  if (!m.index.count(kDirKey)) { EXPECT_EQ(st.mnDirectorySize, 0u) << when; }
  EXPECT_EQ(st.mnStoredBytes, stored) << when;
  EXPECT_EQ(st.mnUncompressedBytes, plain) << when;
  EXPECT_EQ(st.mnIndexOffset, m.ioff) << when;
  EXPECT_EQ(st.mnIndexSize, m.isize) << when;
  EXPECT_EQ(st.mnHoleListOffset, m.hoff) << when;
  EXPECT_EQ(st.mnHoleListSize, m.hsize) << when;
  auto list = [](const tHoles& h) {
    std::vector<sJQDBHole> v;
    for (const auto& kv : h) v.push_back({kv.first, kv.second});
    return v;
  };
  auto total = [](const tHoles& h) {
    uint64 t = 0;
    for (const auto& kv : h) t += kv.second;
    return t;
  };
  EXPECT_TRUE(st.mReusable == list(m.reusable)) << when << ": " << st.mReusable.size() << " reusable, model "
                                                << m.reusable.size();
  EXPECT_TRUE(st.mDeferred == list(m.deferred)) << when << ": " << st.mDeferred.size() << " deferred, model "
                                                << m.deferred.size();
  EXPECT_EQ(st.mnReusableBytes, total(m.reusable)) << when;
  EXPECT_EQ(st.mnDeferredBytes, total(m.deferred)) << when;
  EXPECT_EQ(pkg->GetRecordCount(), uint32(m.index.size())) << when;
  EXPECT_EQ(pkg->IsModified(), m.Modified()) << when;
  std::set<uint32> types, groups;
  for (const auto& kv : m.index) {
    types.insert(kv.first.mnType);
    groups.insert(kv.first.mnGroup);
  }
  EXPECT_EQ(pkg->CountTypes(), types.size()) << when;
  EXPECT_EQ(pkg->CountGroups(), groups.size()) << when;
}

using tContents = std::map<cJQResourceKey, std::vector<uint8>, tKeyLess>;

// The records of a sound file; a key of type 0xDEAD names the fault found.
tContents RawRecords(const std::string& path, bool busyAllowed) {
  const sRawPackage raw = ReadRaw(path);
  if (busyAllowed && raw.error == "magic" && raw.bytes.size() >= 4 && std::memcmp(raw.bytes.data(), "BUSY", 4) == 0)
    return {{Key(0xDEAD, 1, 0), {}}};
  if (!raw.error.empty()) return {{Key(0xDEAD, 0, 0), Text(raw.error)}};
  tContents c;
  for (const auto& [k, r] : raw.records)
    if (!(k == kDirKey)) c[k] = RawContents(raw, r);
  return c;
}

struct OneWorker {
  OneWorker() { JQDBSetWorkerCount(1); }
  ~OneWorker() { JQDBSetWorkerCount(0); }
};

std::vector<uint8> Bytes(std::mt19937& rng, uint32 n) {
  std::vector<uint8> v(n);
  const uint32 kind = rng() % 3;
  for (auto& b : v) b = kind == 0 ? uint8(rng()) : kind == 1 ? uint8('a' + rng() % 3) : uint8(rng() % 2);
  return v;
}

// Sizes that cross the small-record limit, the compression bounds and the
// compact index's 16-bit fields.
const uint32 kSizes[] = {0, 1, 7, 49, 50, 96, 511, 512, 513, 1000, 4096, 5000, 20000, 70000};

// ---------------------------------------------------------------- sessions

struct sSession {
  uint32 options;
  bool compress;
  bool manyKeys;
  float ratio = 0.15f;
};

// Seeded sessions of writes of every size (whole, through record streams,
// aborted streams, imported files), rewrites larger and smaller, deletes,
// flushes, closes (some with streams still open), compactions (asked for,
// at flush, with changes not yet saved) and reverts under each option set,
// with and without an index cache segment; after every step the live
// package's entries, free space and statistics are the model's (and, with
// deferred freeing, the file still holds the last save), and after every
// save the file reads back as the model lays it out.
TEST(PackageSpaceModel, LayoutFollowsTheSpaceRulesStepByStep) {
  OneWorker one;
  const sSession sessions[] = {
      {kJQDBOptDefault, false, false},
      {kJQDBOptDefault, true, true},
      {kJQDBOptReuseFreeSpace | kJQDBOptDeferFree, true, false},
      {kJQDBOptReuseFreeSpace, false, true},
      {0, false, false},
      {kJQDBOptDeferFree, true, false},
      {kJQDBOptReuseFreeSpace | kJQDBOptInPlace, true, false},
      {kJQDBOptReuseFreeSpace | kJQDBOptInPlace | kJQDBOptDeferFree, false, true},
      {kJQDBOptReuseFreeSpace | kJQDBOptInPlace | kJQDBOptCompactAtFlush, false, false},
      {kJQDBOptDefault, true, false, 0.0f},
      {kJQDBOptDefault, false, true, 0.5f},
  };
  for (uint32 seed = 1; seed <= 4; ++seed)
    for (const auto& s : sessions) {
      SCOPED_TRACE(testing::Message() << "options " << s.options << " compress " << s.compress << " seed " << seed);
      std::mt19937 rng(seed * 1000 + s.options * 7 + s.compress);
      TempDir dir;
      const std::string path = dir.File("space.package");
      SpaceModel m;
      m.options = s.options;
      m.ratio = s.ratio;
      // Even seeds keep the index in a cache segment: reopenings then load
      // it, and its holes, from there.
      Package cache(dir.File("cache.package"));
      ASSERT_TRUE(cache->Open(true, true));
      auto pkg = std::make_unique<Package>(path);
      auto setup = [&] {
        if (seed % 2 == 0) (*pkg)->SetCacheSegment(cache.p);
        (*pkg)->SetOptions(s.options);
        (*pkg)->SetCompactionRatio(s.ratio);
        (*pkg)->SetCompressAll(s.compress);
        ASSERT_TRUE((*pkg)->Open(true, true));
      };
      setup();
      auto saved = m.contents;
      const uint32 instances = s.manyKeys ? 90 : 12;
      // With deferred freeing (not in place) the file holds the last save
      // intact whatever is changed before the next.
      const bool keepsSaved = (s.options & kJQDBOptDeferFree) && !(s.options & kJQDBOptInPlace);
      for (int step = 0; step < 200; ++step) {
        const std::string when = "step " + std::to_string(step);
        const cJQResourceKey key = Key(0x10 + rng() % 2, rng() % 2, rng() % instances, rng() % 9 == 0 ? 4 : 0);
        const uint32 op = rng() % 100;
        if (op < 40 || (s.manyKeys && op < 60)) {
          const auto v = Bytes(rng, kSizes[rng() % std::size(kSizes)]);
          ASSERT_TRUE((*pkg)->WriteRecord(key, v.data(), uint32(v.size()))) << when;
          m.Store(key, (*pkg)->GetStoredSize(key), uint32(v.size()));
          m.contents[key] = v;
        } else if (op < 55) {
          // Through a record stream: part rewritten, maybe cut, maybe aborted.
          cJQDBRecord* r = nullptr;
          ASSERT_TRUE((*pkg)->OpenRecord(key, &r, 2)) << when;
          auto* st = static_cast<cJQDBRecordStream*>(r);
          std::vector<uint8> v = m.contents.count(key) ? m.contents[key] : std::vector<uint8>{};
          const uint32 at = v.empty() ? 0 : rng() % uint32(v.size() + 1);
          const auto part = Bytes(rng, kSizes[rng() % std::size(kSizes)]);
          ASSERT_TRUE(st->SeekTo(at) && st->WriteBytes(part.data(), uint32(part.size()))) << when;
          if (v.size() < at + part.size()) v.resize(at + part.size());
          std::copy(part.begin(), part.end(), v.begin() + at);
          if (rng() % 3 == 0) {
            v.resize(v.size() / 2);
            ASSERT_TRUE(st->SetSize(uint32(v.size()))) << when;
          }
          if (rng() % 4 == 0) {
            ASSERT_TRUE((*pkg)->AbortRecord(r)) << when;
          } else {
            ASSERT_TRUE(r->Close()) << when;
            m.Store(key, (*pkg)->GetStoredSize(key), uint32(v.size()));
            m.contents[key] = v;
          }
          r->Release();
        } else if (op < 60) {
          // A plain file imported as the record.
          const auto v = Bytes(rng, kSizes[1 + rng() % (std::size(kSizes) - 1)]);
          const std::string file = dir.File("import.bin");
          WriteFile(file, v);
          ASSERT_TRUE((*pkg)->ImportRecordFromFile(key, file)) << when;
          m.Store(key, (*pkg)->GetStoredSize(key), uint32(v.size()));
          m.contents[key] = v;
        } else if (op < 72) {
          const bool had = m.contents.erase(key) == 1;
          EXPECT_EQ((*pkg)->DeleteRecord(key), had) << when;
          m.Remove(key);
        } else if (op < 84) {
          ASSERT_TRUE((*pkg)->Flush()) << when;
          const bool compacted = m.Flush();
          ExpectFileIs(path, m, when + (compacted ? " flush (compacted)" : " flush"));
          if (compacted) m.LoadFrom(ReadRaw(path), m.contents);
          saved = m.contents;
        } else if (op < 87 && m.Modified()) {
          // Compacted with changes not saved yet: the copy holds them all.
          uint64 free = 0;
          for (const auto& h : m.reusable) free += h.second;
          for (const auto& h : m.deferred) free += h.second;
          ASSERT_TRUE((*pkg)->Compact()) << when;
          if (free || m.hoff) {
            const sRawPackage raw = ReadRaw(path);
            ASSERT_EQ(raw.error, "") << when;
            EXPECT_TRUE(RawRecords(path, false) == m.contents) << when;
            m.LoadFrom(raw, m.contents);
            saved = m.contents;
          }
        } else if (op < 89) {
          ASSERT_TRUE((*pkg)->Flush() && (*pkg)->Compact()) << when;
          if (m.Flush()) m.LoadFrom(ReadRaw(path), m.contents);
          uint64 free = 0;
          for (const auto& h : m.reusable) free += h.second;
          if (free) m.Compacted();  // Compact copies only when some space is free
          ExpectFileIs(path, m, when + " compact");
          m.LoadFrom(ReadRaw(path), m.contents);
          saved = m.contents;
        } else if (op < 91) {
          // Closed with record streams still open for writing: the close
          // commits them in key order, then saves.
          std::map<cJQResourceKey, std::vector<uint8>, tKeyLess> open;
          std::vector<cJQDBRecord*> records;
          for (int i = 0, n = 1 + rng() % 3; i < n; ++i) {
            const cJQResourceKey k = Key(0x10 + rng() % 2, rng() % 2, rng() % instances, 0);
            cJQDBRecord* r = nullptr;
            if (open.count(k) || !(*pkg)->OpenRecord(k, &r, 2)) continue;
            auto* st = static_cast<cJQDBRecordStream*>(r);
            const auto v = Bytes(rng, kSizes[rng() % std::size(kSizes)]);
            ASSERT_TRUE(st->SetSize(0) && st->WriteBytes(v.data(), uint32(v.size()))) << when;
            open[k] = v;
            records.push_back(r);
          }
          ASSERT_TRUE((*pkg)->Close()) << when;
          for (auto* r : records) r->Release();
          {
            Package peek(path);
            ASSERT_TRUE(peek->Open(true, false)) << when;
            for (const auto& [k, v] : open) {
              // The stored size the commit gave (the policy may compress).
              m.Store(k, peek->GetStoredSize(k), uint32(v.size()));
              m.contents[k] = v;
            }
          }
          if (m.Flush()) m.LoadFrom(ReadRaw(path), m.contents);
          ExpectFileIs(path, m, when + " close with open records");
          pkg = std::make_unique<Package>(path);
          setup();
          m.LoadFrom(ReadRaw(path), m.contents);
          saved = m.contents;
        } else if (op < 94) {
          ASSERT_TRUE((*pkg)->Close()) << when;
          if (m.Flush()) m.LoadFrom(ReadRaw(path), m.contents);
          ExpectFileIs(path, m, when + " close");
          pkg = std::make_unique<Package>(path);
          setup();
          m.LoadFrom(ReadRaw(path), m.contents);
          saved = m.contents;
          for (const auto& [k, v] : m.contents) EXPECT_TRUE(pkg->Read(k) == v) << when << " reopened, key " << k.mnInstance;
        } else if ((s.options & kJQDBOptDeferFree) && m.busy) {
          // The marker is on disk and the areas of the last save may have
          // been reused: nothing to go back to, the changes stay.
          EXPECT_FALSE((*pkg)->Revert()) << when;
          ASSERT_TRUE((*pkg)->IsOpenForWrite()) << when;
        } else if (s.options & kJQDBOptDeferFree) {
          ASSERT_TRUE((*pkg)->Revert()) << when;
          (*pkg)->SetOptions(s.options);
          m.LoadFrom(ReadRaw(path), saved);
          ExpectFileIs(path, m, when + " revert");
        } else {
          EXPECT_EQ((*pkg)->Revert(), !m.Modified()) << when;
        }
        ExpectLiveIs(pkg->p, m, when);
        if (keepsSaved) { EXPECT_TRUE(RawRecords(path, false) == saved) << when << ": the last save on disk"; }
        if (HasFailure()) return;
      }
      ASSERT_TRUE((*pkg)->Close());
      if (m.Flush()) m.LoadFrom(ReadRaw(path), m.contents);
      ExpectFileIs(path, m, "end");
    }
}

}  // namespace

namespace {

// In place with deferred freeing, a write after a save marks the file "BUSY"
// and gives the saved index and hole list areas to reuse: a revert then has
// no saved state to open again. It is refused and the package stays open with
// its changes, which the next flush saves.
TEST(PackageSpaceModel, RevertInPlaceAfterTheMarkerKeepsThePackage) {
  OneWorker one;
  TempDir dir;
  const std::string path = dir.File("inplace.package");
  const auto a = Text(std::string(300, 'a')), b = Text(std::string(200, 'b'));
  {
    Package pkg(path);
    pkg->SetCompressAll(false);
    pkg->SetOptions(kJQDBOptReuseFreeSpace | kJQDBOptInPlace | kJQDBOptDeferFree);
    ASSERT_TRUE(pkg->Open(true, true));
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), a.data(), uint32(a.size())));
    ASSERT_TRUE(pkg->Flush());
    ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 2), b.data(), uint32(b.size())));
    EXPECT_FALSE(pkg->Revert());
    ASSERT_TRUE(pkg->IsOpenForWrite());
    EXPECT_EQ(pkg.Read(Key(1, 1, 1)), a);
    EXPECT_EQ(pkg.Read(Key(1, 1, 2)), b);
    ASSERT_TRUE(pkg->Close());
  }
  const sRawPackage raw = ReadRaw(path);
  ASSERT_EQ(raw.error, "");
  Package back(path);
  ASSERT_TRUE(back->Open(true, false));
  EXPECT_EQ(back.Read(Key(1, 1, 1)), a);
  EXPECT_EQ(back.Read(Key(1, 1, 2)), b);
}

}  // namespace

namespace {

// Seeded changes on a saved package, then a save (flush, compaction or
// close) whose n-th call of one kind fails, for every n. A save reported done
// leaves the new records; a failed one leaves a sound file holding the old or
// the new records (in place: possibly the marker, never anything else), and
// the package then saves the new records when asked again (after a failed
// close, from what the disk holds).
TEST(PackageSpaceModel, FailedSavesLeaveASoundFileAndSaveOnRetry) {
  OneWorker one;
  const Op kinds[] = {Op::kWrite, Op::kSetLength, Op::kSync, Op::kRename,
                      Op::kMakeTemp, Op::kRemove, Op::kOpen, Op::kRead};
  auto inPlace = [](uint32 options) { return (options & kJQDBOptInPlace) != 0; };
  // (Without deferred freeing the saved areas are reused at once: the old
  // state is not kept, by that option's choice.)
  const uint32 optionSets[] = {kJQDBOptDefault, kJQDBOptReuseFreeSpace | kJQDBOptDeferFree, kJQDBOptDeferFree,
                               kJQDBOptReuseFreeSpace | kJQDBOptInPlace | kJQDBOptDeferFree};
  for (const uint32 options : optionSets)
    for (uint32 seed = 1; seed <= 2; ++seed)
      for (int save = 0; save < 4; ++save)
        for (const Op kind : kinds)
          for (uint32 n = 1; n < 200; ++n) {
            SCOPED_TRACE(testing::Message() << "options " << options << " seed " << seed << " save " << save
                                            << " fault " << OpName(kind) << "#" << n);
            TempDir dir;
            const std::string path = dir.File("f.package");
            std::mt19937 rng(seed);
            tContents oldState, newState;
            FaultFS fs;
            auto pkg = std::make_unique<Package>(path, &fs);
            (*pkg)->SetOptions(options);
            (*pkg)->SetCompressAll(seed % 2 == 1);
            ASSERT_TRUE((*pkg)->Open(true, true));
            auto change = [&](tContents& state, int count) {
              for (int i = 0; i < count; ++i) {
                const cJQResourceKey key = Key(7, rng() % 2, rng() % 14, rng() % 7 == 0 ? 2 : 0);
                if (rng() % 4 == 0) {
                  (*pkg)->DeleteRecord(key);
                  state.erase(key);
                } else {
                  const auto v = Bytes(rng, kSizes[rng() % std::size(kSizes)]);
                  ASSERT_TRUE((*pkg)->WriteRecord(key, v.data(), uint32(v.size())));
                  state[key] = v;
                }
              }
            };
            change(oldState, 25);
            ASSERT_TRUE((*pkg)->Flush());
            newState = oldState;
            if (save == 3) {
              // The faults hit the changes themselves: each keeps what its
              // result says, and the flush after them saves exactly that.
              fs.Reset(kind, n);
              for (int i = 0; i < 12; ++i) {
                const cJQResourceKey key = Key(7, rng() % 2, rng() % 14, rng() % 7 == 0 ? 2 : 0);
                const auto v = Bytes(rng, kSizes[rng() % std::size(kSizes)]);
                if (rng() % 3 == 0) {
                  cJQDBRecord* r = nullptr;
                  if (!(*pkg)->OpenRecord(key, &r, 2)) continue;
                  auto* st = static_cast<cJQDBRecordStream*>(r);
                  const bool wrote = st->SetSize(0) && st->WriteBytes(v.data(), uint32(v.size()));
                  if (r->Close() && wrote) newState[key] = v;
                  r->Release();
                } else if ((*pkg)->WriteRecord(key, v.data(), uint32(v.size()))) {
                  newState[key] = v;
                }
              }
              const bool failed = fs.failed;
              fs.Reset(kind, 0);
              EXPECT_TRUE(RawRecords(path, inPlace(options)) == oldState || inPlace(options)) << "before the flush";
              ASSERT_TRUE((*pkg)->Flush());
              EXPECT_TRUE(RawRecords(path, false) == newState) << "after the flush";
              ASSERT_TRUE((*pkg)->Close());
              Package back(path);
              ASSERT_TRUE(back->Open(true, false));
              for (const auto& [k, v] : newState) EXPECT_TRUE(back.Read(k) == v) << "reopened";
              if (HasFailure() || !failed) break;
              continue;
            }
            change(newState, 12);
            // Enough free space that a compaction at flush is recommended.
            (*pkg)->SetCompactionRatio(save == 0 ? 0.0f : 0.15f);
            fs.Reset(kind, n);
            bool ok = false;
            if (save == 0) ok = (*pkg)->Flush();
            else if (save == 1) ok = (*pkg)->Flush() && (*pkg)->Compact();
            else ok = (*pkg)->Close();
            const bool failed = fs.failed;
            fs.Reset(kind, 0);
            const bool marked = inPlace(options);
            const tContents atFailure = RawRecords(path, marked && !ok);
            if (ok) {
              EXPECT_TRUE(atFailure == newState) << "reported saved";
            } else {
              EXPECT_TRUE(atFailure == oldState || atFailure == newState ||
                          (marked && atFailure.count(Key(0xDEAD, 1, 0))))
                  << "after the failure: " << (atFailure.count(Key(0xDEAD, 0, 0)) ? "unsound file" : "other records");
              if (save == 2) {
                // The close dropped what it could not save: what is on disk
                // opens again and takes the changes.
                if (!(*pkg)->IsOpen()) {
                  pkg = std::make_unique<Package>(path, &fs);
                  (*pkg)->SetOptions(options);
                  if (atFailure == oldState || atFailure == newState) { ASSERT_TRUE((*pkg)->Open(true, true)); }
                }
                if ((*pkg)->IsOpen()) {
                  tContents on = atFailure;
                  for (const auto& [k, v] : on)
                    if (!newState.count(k)) (*pkg)->DeleteRecord(k);
                  for (const auto& [k, v] : newState) (*pkg)->WriteRecord(k, v.data(), uint32(v.size()));
                }
              }
              if ((*pkg)->IsOpen()) {
                EXPECT_TRUE((*pkg)->Flush()) << "retry";
                EXPECT_TRUE(RawRecords(path, false) == newState) << "after the retry";
              }
            }
            if ((*pkg)->IsOpen()) { EXPECT_TRUE((*pkg)->Close()); }
            // In place, a close that failed leaves the marker: such a file
            // is not read until repaired (the mode's own rule).
            const tContents end = RawRecords(path, marked && !ok && save == 2);
            EXPECT_TRUE(end == newState || (!ok && end == oldState) ||
                        (marked && !ok && save == 2 && end.count(Key(0xDEAD, 1, 0))))
                << "at the end";
            if (HasFailure() || !failed) break;
          }
}

}  // namespace

namespace {

// Seeded key sets whose keys differ from a few bases in one field (type,
// group, instance or instance-high, by one or by much), sizes on both sides
// of the compact form's 16-bit fields, counts on both sides of every
// container boundary; each container built from the file form answers as a
// plain map: look-ups exact and through the fallbacks, key lists in offset
// order, totals, areas, exports, and the writable form's inserts and removals.
TEST(PackageSpaceModel, IndexContainersAnswerAsAMap) {
  const uint32 counts[] = {0, 1, 5, 6, 7, 12, 13, 30, 63, 64, 65, 127, 300};
  const uint32 sizes[] = {0, 1, 100, 0xFFFE, 0xFFFF, 0x10000, 70000, 3};
  for (uint32 seed = 1; seed <= 6; ++seed)
    for (const uint32 count : counts) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " count " << count);
      std::mt19937 rng(seed * 131 + count);
      const bool high = seed % 2 == 0;
      const uint32 minor = high ? 2 : 1;
      std::map<cJQResourceKey, sEntry, tKeyLess> model;
      std::vector<cJQResourceKey> bases;
      for (int b = 0; b < 3; ++b)
        bases.push_back(Key(rng() % 4, rng() % 4, rng(), high ? rng() % 3 : 0));
      auto nearKey = [&] {
        cJQResourceKey k = bases[rng() % bases.size()];
        const uint32 field = rng() % (high ? 4 : 3), by = rng() % 2 ? 1 : rng();
        (field == 0 ? k.mnType : field == 1 ? k.mnGroup : field == 2 ? k.mnInstance : k.mnInstanceHigh) += by;
        return k;
      };
      uint32 nextOffset = 96;
      while (model.size() < count) {
        const cJQResourceKey k = model.size() == 5 ? kDirKey : nearKey();
        if (model.count(k)) continue;
        const uint32 stored = sizes[rng() % std::size(sizes)];
        model[k] = {stored ? nextOffset : 0, stored, stored, true};
        nextOffset += stored + rng() % 3;
      }
      // The file form, in the map's order shuffled.
      std::vector<std::pair<cJQResourceKey, sEntry>> order(model.begin(), model.end());
      std::shuffle(order.begin(), order.end(), rng);
      std::vector<uint32> words;
      for (const auto& [k, e] : order) {
        words.insert(words.end(), {k.mnType, k.mnGroup, k.mnInstance});
        if (high) words.push_back(k.mnInstanceHigh);
        words.insert(words.end(), {e.offset, e.stored});
      }
      std::vector<std::unique_ptr<cJQDBIndex>> containers;
      containers.push_back(std::make_unique<cJQDBVectorIndex>());
      containers.push_back(std::make_unique<cJQDBCompactIndex>());
      containers.push_back(cJQDBIndex::MakeWritable());
      containers.push_back(cJQDBIndex::MakeForLoad(count));
      EXPECT_EQ(containers.back()->IsWritable(), count == 0);
      for (size_t c = 0; c < containers.size(); ++c) {
        SCOPED_TRACE(testing::Message() << "container " << c);
        cJQDBIndex& idx = *containers[c];
        ASSERT_TRUE(idx.BuildFromFile(words.data(), count, nullptr, minor));
        // Some records made compressed (the directory's sizes), one beyond
        // 16 bits.
        for (auto& [k, e] : model)
          if (e.stored && rng() % 4 == 0) {
            e.uncompressed = e.stored + (rng() % 2 ? 1 : 0x20000);
            EXPECT_TRUE(idx.SetUncompressedSize(k, e.uncompressed));
          }
        EXPECT_EQ(idx.GetEntryCount(), count);
        EXPECT_EQ(idx.IsEmpty(), count == 0);
        uint64 stored = 0, plain = 0, end = 0;
        std::set<uint32> types, groups;
        for (const auto& [k, e] : model) {
          stored += e.stored;
          plain += e.uncompressed;
          end = std::max<uint64>(end, uint64(e.offset) + e.stored);
          types.insert(k.mnType);
          groups.insert(k.mnGroup);
        }
        EXPECT_EQ(idx.GetTotalStoredSize(), stored);
        EXPECT_EQ(idx.GetTotalUncompressedSize(), plain);
        EXPECT_EQ(idx.GetDataEnd(), end);
        std::set<uint32> gotTypes, gotGroups;
        idx.CollectTypes(gotTypes);
        idx.CollectGroups(gotGroups);
        EXPECT_TRUE(gotTypes == types && gotGroups == groups);
        if (c == 0) {
          const uint32 buckets = count - count % 6 + 1;
          EXPECT_EQ(idx.GetMemoryUse(), (7 * count + buckets + 1) * 4 + 32);
        }
        if (c == 2) { EXPECT_EQ(idx.GetMemoryUse(), count * 32 + 24); }
        for (const auto& [k, e] : model) {
          const sJQDBIndexEntry* got = idx.Find(k, false, false);
          ASSERT_TRUE(got) << k.mnType << "/" << k.mnGroup << "/" << k.mnInstance << "/" << k.mnInstanceHigh;
          EXPECT_EQ(got->mnOffset, e.offset);
          EXPECT_EQ(got->mnStoredSize, e.stored);
          EXPECT_EQ(got->mnUncompressed, e.uncompressed | kJQDBCommittedBit);
        }
        // Absent keys, exact and through each fallback.
        for (int probe = 0; probe < 60; ++probe) {
          cJQResourceKey k = probe % 3 == 0 && !model.empty() ? std::next(model.begin(), rng() % model.size())->first
                                                               : nearKey();
          if (probe % 3 == 0) k.mnInstanceHigh = probe % 2 ? 0 : k.mnInstanceHigh + 1 + rng() % 2;
          if (model.count(k)) continue;
          EXPECT_FALSE(idx.Find(k, false, false));
          for (const bool any : {false, true}) {
            const bool zero = !any;
            std::set<cJQResourceKey, tKeyLess> allowed;
            for (const auto& kv : model) {
              const cJQResourceKey& m = kv.first;
              if (m.mnType != k.mnType || m.mnGroup != k.mnGroup || m.mnInstance != k.mnInstance) continue;
              if ((any && k.mnInstanceHigh == 0) || (zero && k.mnInstanceHigh != 0 && m.mnInstanceHigh == 0))
                allowed.insert(m);
            }
            cJQResourceKey found{};
            const sJQDBIndexEntry* got = idx.Find(k, any, zero, &found);
            EXPECT_EQ(got != nullptr, !allowed.empty()) << "fallback " << any;
            if (got) {
              EXPECT_TRUE(allowed.count(found));
              if (allowed.count(found)) { EXPECT_EQ(got->mnOffset, model[found].offset); }
            }
          }
        }
        // Key lists: no directory, offset order, counts with and without a list.
        cJQResourceKeyList keys;
        const uint32 listed = idx.GetKeyList(&keys, nullptr);
        const uint32 withoutDir = count - (model.count(kDirKey) ? 1 : 0);
        EXPECT_EQ(listed, withoutDir);
        EXPECT_EQ(idx.GetKeyList(nullptr, nullptr), withoutDir);
        ASSERT_EQ(keys.size(), withoutDir);
        for (size_t i = 0; i < keys.size(); ++i) {
          EXPECT_FALSE(keys[i] == kDirKey);
          ASSERT_TRUE(model.count(keys[i]));
          if (i) { EXPECT_LE(model[keys[i - 1]].offset, model[keys[i]].offset); }
        }
        std::set<cJQResourceKey, tKeyLess> once(keys.begin(), keys.end());
        EXPECT_EQ(once.size(), keys.size());
        const uint32 type = bases[0].mnType;
        cJQRefPtr<cIJQKeyFilter> ofType(new cJQTypeKeyFilter(type));
        uint32 ofTypeCount = 0;
        for (const auto& kv : model) ofTypeCount += kv.first.mnType == type && !(kv.first == kDirKey);
        EXPECT_EQ(idx.GetKeyList(nullptr, ofType.get()), ofTypeCount);
        // Areas.
        for (int probe = 0; probe < 20; ++probe) {
          const uint64 off = 96 + rng() % (nextOffset + 10), size = rng() % 3 ? rng() % 200 : 0;
          bool none = true;
          for (const auto& kv : model)
            if (kv.second.stored && kv.second.offset < off + size && off < uint64(kv.second.offset) + kv.second.stored)
              none = false;
          EXPECT_EQ(idx.NoneOverlaps(off, size), size == 0 || none);
        }
        EXPECT_TRUE(idx.AllWithin(96, std::max<uint64>(end, 97)));
        if (end > 96) { EXPECT_FALSE(idx.AllWithin(96, end - 1)); }
        // The file form and the directory back.
        std::vector<uint32> out, dir;
        idx.ExportToFile(out, nullptr, minor);
        const uint32 stride = high ? 6 : 5;
        ASSERT_EQ(out.size(), size_t(count) * stride);
        std::map<cJQResourceKey, std::pair<uint32, uint32>, tKeyLess> back;
        for (size_t i = 0; i < out.size(); i += stride)
          back[{out[i], out[i + 1], out[i + 2], high ? out[i + 3] : 0}] = {out[i + stride - 2], out[i + stride - 1]};
        ASSERT_EQ(back.size(), model.size());
        for (const auto& [k, e] : model) EXPECT_TRUE(back[k] == std::make_pair(e.offset, e.stored));
        idx.ExportCompressedDirectory(dir, nullptr, minor);
        std::map<cJQResourceKey, uint32, tKeyLess> compressed, wantCompressed;
        const uint32 dstride = high ? 5 : 4;
        ASSERT_EQ(dir.size() % dstride, 0u);
        for (size_t i = 0; i < dir.size(); i += dstride)
          compressed[{dir[i], dir[i + 1], dir[i + 2], high ? dir[i + 3] : 0}] = dir[i + dstride - 1];
        for (const auto& [k, e] : model)
          if (e.uncompressed > e.stored) wantCompressed[k] = e.uncompressed;
        EXPECT_TRUE(compressed == wantCompressed);
        // Made writable, then changed as a map is.
        std::vector<sJQDBFullEntry> full;
        idx.ExportEntries(full, nullptr);
        auto writable = cJQDBIndex::MakeWritable();
        ASSERT_TRUE(writable->BuildFromEntries(full.data(), uint32(full.size()), nullptr));
        auto live = model;
        for (int step = 0; step < 80; ++step) {
          const cJQResourceKey k = rng() % 2 && !live.empty() ? std::next(live.begin(), rng() % live.size())->first
                                                              : nearKey();
          if (rng() % 2) {
            const sJQDBIndexEntry e{uint32(rng() % 5000), uint32(rng() % 70000), 0};
            writable->Insert(k, sJQDBIndexEntry{e.mnOffset, e.mnStoredSize, e.mnStoredSize});
            live[k] = {e.mnOffset, e.mnStoredSize, e.mnStoredSize, false};
          } else {
            sJQDBIndexEntry old{};
            cJQResourceKey removed{};
            EXPECT_EQ(writable->Remove(k, &old, false, false, &removed), live.count(k) == 1);
            if (live.count(k)) {
              EXPECT_EQ(old.mnOffset, live[k].offset);
              EXPECT_TRUE(removed == k);
              live.erase(k);
            }
          }
          EXPECT_EQ(writable->GetEntryCount(), live.size());
        }
        for (const auto& [k, e] : live) {
          const sJQDBIndexEntry* got = writable->Find(k, false, false);
          ASSERT_TRUE(got);
          EXPECT_EQ(got->mnOffset, e.offset);
          EXPECT_EQ(got->IsCommitted(), e.committed);
        }
        writable->MarkAllCommitted();
        for (const auto& [k, e] : live) EXPECT_TRUE(writable->Find(k, false, false)->IsCommitted());
        // The read-only forms refuse changes.
        if (!idx.IsWritable() && !model.empty()) {
          idx.Insert(nearKey(), sJQDBIndexEntry{1, 1, 1});
          EXPECT_EQ(idx.GetEntryCount(), count);
          EXPECT_FALSE(idx.Remove(model.begin()->first, nullptr, false, false));
        }
        // Reset the compressed sizes for the next container.
        for (auto& kv : model) kv.second.uncompressed = kv.second.stored;
        if (HasFailure()) return;
      }
    }
}

}  // namespace

namespace {

// Statistics of a package with nothing unsaved against its file read back.
void ExpectStatisticsOfFile(cJQDBSegmentPackedFile* pkg, const std::string& path, const std::string& when) {
  const sRawPackage raw = ReadRaw(path);
  ASSERT_EQ(raw.error, "") << when;
  sJQDBPackageStatistics st;
  ASSERT_TRUE(pkg->GetStatistics(st)) << when;
  uint64 stored = 0, plain = 0;
  for (const auto& [k, r] : raw.records) {
    if (k == kDirKey) {
      EXPECT_EQ(st.mnDirectoryOffset, r.offset) << when;
      EXPECT_EQ(st.mnDirectorySize, r.stored) << when;
      continue;
    }
    stored += r.stored;
    plain += r.uncompressed;
  }
  EXPECT_EQ(st.mnFileSize, raw.fileSize) << when;
  EXPECT_EQ(st.mnStoredBytes, stored) << when;
  EXPECT_EQ(st.mnUncompressedBytes, plain) << when;
  EXPECT_EQ(st.mnZero, 0u) << when;
  EXPECT_EQ(st.mnHeaderSize, 96u) << when;
  EXPECT_EQ(st.mnIndexOffset, raw.W(40)) << when;
  EXPECT_EQ(st.mnIndexSize, raw.W(44)) << when;
  EXPECT_EQ(st.mnHoleListOffset, raw.W(52)) << when;
  EXPECT_EQ(st.mnHoleListSize, raw.W(56)) << when;
  std::vector<sJQDBHole> holes;
  uint64 holeBytes = 0;
  for (const auto& h : raw.holes) {
    holes.push_back({h.first, h.second});
    holeBytes += h.second;
  }
  EXPECT_TRUE(st.mReusable == holes) << when;
  EXPECT_TRUE(st.mDeferred.empty()) << when;
  EXPECT_EQ(st.mnReusableBytes, holeBytes) << when;
  EXPECT_EQ(st.mnDeferredBytes, 0u) << when;
}

// Records copied between packages (whole, by filter, moved, and back) arrive
// record for record equal, compressed ones with their stored bytes as they
// were; the copy's file wastes nothing; the counts returned and the
// statistics of both sides agree with what the files hold.
TEST(PackageSpaceModel, CopiesAreRecordForRecordEqual) {
  OneWorker one;
  for (uint32 seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed * 77);
    TempDir dir;
    const std::string src = dir.File("src.package"), copy = dir.File("copy.package");
    const std::string moved = dir.File("sub/moved.package");
    std::filesystem::create_directories(dir.File("sub"));
    tContents model;
    Package pkg(src);
    pkg->SetCompressAll(seed % 2 == 1);
    if (seed % 2 == 0) pkg->SetCompressedType(0x21, true);
    ASSERT_TRUE(pkg->Open(true, true));
    for (int i = 0; i < 90; ++i) {
      const cJQResourceKey k = Key(0x20 + rng() % 3, rng() % 4, rng() % 70, seed > 2 && rng() % 5 == 0 ? 9 : 0);
      const auto v = Bytes(rng, kSizes[rng() % std::size(kSizes)]);
      ASSERT_TRUE(pkg->WriteRecord(k, v.data(), uint32(v.size())));
      model[k] = v;
      if (rng() % 6 == 0) {
        pkg->DeleteRecord(k);
        model.erase(k);
      }
    }
    ASSERT_TRUE(pkg->Flush());
    ExpectStatisticsOfFile(pkg.p, src, "source");
    const sRawPackage before = ReadRaw(src);
    ASSERT_EQ(before.error, "");

    // Everything into a new package.
    {
      Package other(copy);
      ASSERT_TRUE(other->Open(true, true));
      EXPECT_EQ(pkg->CopyRecords(other.p, nullptr, false, true), uint32(model.size()));
      ASSERT_TRUE(other->Close());
    }
    const sRawPackage got = ReadRaw(copy);
    ASSERT_EQ(got.error, "");
    EXPECT_TRUE(RawRecords(copy, false) == model);
    uint64 used = 96 + got.W(44);
    for (const auto& [k, r] : got.records) used += r.stored;
    EXPECT_EQ(got.fileSize, used) << "the copy has no unused bytes";
    EXPECT_TRUE(got.holes.empty());
    for (const auto& [k, r] : before.records) {
      if (k == kDirKey || r.uncompressed <= r.stored) continue;
      const sRawRecord& c = got.records.at(k);
      EXPECT_EQ(c.uncompressed, r.uncompressed);
      EXPECT_TRUE(std::equal(before.bytes.begin() + r.offset, before.bytes.begin() + r.offset + r.stored,
                             got.bytes.begin() + c.offset, got.bytes.begin() + c.offset + c.stored) &&
                  c.stored == r.stored)
          << "compressed record " << k.mnInstance << " stored again";
    }

    // The records of one type moved out into a package that did not exist.
    const uint32 type = 0x20 + seed % 3;
    cJQRefPtr<cIJQKeyFilter> ofType(new cJQTypeKeyFilter(type));
    tContents kept, out;
    uint64 movedStored = 0;
    for (const auto& [k, v] : model) (k.mnType == type ? out : kept)[k] = v;
    for (const auto& [k, v] : out) movedStored += before.records.at(k).stored;
    EXPECT_EQ(pkg->CopyRecordsWithFile(moved, ofType.get(), false, false), sint32(out.size()));
    EXPECT_TRUE(RawRecords(moved, false) == out);
    sJQDBPackageStatistics st;
    ASSERT_TRUE(pkg->GetStatistics(st));
    EXPECT_EQ(st.mnDeferredBytes, movedStored) << "the moved records' areas wait for the flush";
    EXPECT_EQ(pkg->GetRecordCount(cJQRefPtr<cIJQKeyFilter>(new cJQTypeKeyFilter(type)).get()), 0u);
    ASSERT_TRUE(pkg->Flush());
    EXPECT_TRUE(RawRecords(src, false) == kept);
    ExpectStatisticsOfFile(pkg.p, src, "after the move");

    // And back, kept in the other package.
    EXPECT_EQ(pkg->CopyRecordsWithFile(moved, nullptr, true, true), sint32(out.size()));
    ASSERT_TRUE(pkg->Flush());
    EXPECT_TRUE(RawRecords(src, false) == model);
    EXPECT_TRUE(RawRecords(moved, false) == out);
    ExpectStatisticsOfFile(pkg.p, src, "after the copy back");
    // Into a package that cannot be opened: none copied, -1.
    EXPECT_EQ(pkg->CopyRecordsWithFile(dir.File("no/such/folder/x.package"), nullptr, false, true), -1);
    if (HasFailure()) return;
  }
}

}  // namespace

namespace {

// A record written through a file view whose commit fails (the package write
// fails) is not reported saved by the view's close; the key keeps what it
// held, and the package saves soundly after.
TEST(PackageSpaceModel, FileViewCloseReportsAFailedCommit) {
  OneWorker one;
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing);
    TempDir dir;
    const std::string path = dir.File("view.package");
    FaultFS fs;
    Package pkg(path, &fs);
    pkg->SetCompressAll(false);
    ASSERT_TRUE(pkg->Open(true, true));
    const auto old = Text(std::string(700, 'o'));
    if (existing) { ASSERT_TRUE(pkg->WriteRecord(Key(3, 3, 3), old.data(), uint32(old.size()))); }
    ASSERT_TRUE(pkg->Flush());
    cJQDBRecord* r = nullptr;
    ASSERT_TRUE(pkg->OpenRecord(Key(3, 3, 3), &r, 2));
    cJQDBRecordFileView* view = nullptr;
    ASSERT_TRUE(pkg->MakeRecordFileView(r, &view));
    r->Release();
    cIJQFile* f = view->GetFileFace();
    const auto v = Text(std::string(900, 'n'));
    ASSERT_TRUE(f->SetLength(0) && f->SeekToBegin() == 0 && f->Write(v.data(), uint32(v.size())));
    fs.Reset(Op::kWrite, 1);
    fs.sticky = true;
    EXPECT_FALSE(f->Close()) << "the commit failed";
    fs.Reset(Op::kWrite, 0);
    EXPECT_FALSE(f->IsOpen());
    view->Release();
    EXPECT_EQ(pkg.Read(Key(3, 3, 3)), existing ? old : std::vector<uint8>{});
    ASSERT_TRUE(pkg->Close());
    EXPECT_TRUE(RawRecords(path, false) == (existing ? tContents{{Key(3, 3, 3), old}} : tContents{}));
  }
}

}  // namespace

namespace {

// The compact form's side table holds 65,535 pairs of sizes above 16 bits:
// a set that needs one more does not build (the loader then takes the
// vector), and a size change that would need one more is refused; every
// record of a full table is found with its sizes.
TEST(PackageSpaceModel, CompactIndexSideTableAtItsCapacity) {
  for (const uint32 large : {0xFFFFu, 0x10000u}) {
    SCOPED_TRACE(large);
    std::vector<sJQDBFullEntry> entries;
    for (uint32 i = 0; i < large; ++i)
      entries.push_back({Key(1 + i % 3, i % 7, i, 0), {96 + i * 16, 0x10000 + i, (0x10000 + i) | kJQDBCommittedBit}});
    entries.push_back({Key(9, 9, 9), {50, 10, 10 | kJQDBCommittedBit}});
    cJQDBCompactIndex compactForm;
    cJQDBIndex& compact = compactForm;
    const bool built = compact.BuildFromEntries(entries.data(), uint32(entries.size()), nullptr);
    EXPECT_EQ(built, large == 0xFFFF);
    if (!built) {
      auto loaded = cJQDBIndex::MakeForLoad(uint32(entries.size()));
      if (!loaded->BuildFromEntries(entries.data(), uint32(entries.size()), nullptr)) {
        loaded = std::make_unique<cJQDBVectorIndex>();
        ASSERT_TRUE(loaded->BuildFromEntries(entries.data(), uint32(entries.size()), nullptr));
      }
      EXPECT_EQ(loaded->GetEntryCount(), entries.size());
      EXPECT_EQ(loaded->Find(entries[large - 1].mKey, false, false)->mnStoredSize, 0x10000 + large - 1);
      continue;
    }
    for (uint32 i = 0; i < large; i += 977) {
      const sJQDBIndexEntry* e = compact.Find(entries[i].mKey, false, false);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->mnStoredSize, 0x10000 + i);
      EXPECT_EQ(e->UncompressedSize(), 0x10000 + i);
    }
    EXPECT_FALSE(compact.SetUncompressedSize(Key(9, 9, 9), 0x20000)) << "no room left in the side table";
    EXPECT_EQ(compact.Find(Key(9, 9, 9), false, false)->UncompressedSize(), 10u);
    EXPECT_TRUE(compact.SetUncompressedSize(Key(9, 9, 9), 0xFFFE));
    EXPECT_EQ(compact.Find(Key(9, 9, 9), false, false)->UncompressedSize(), 0xFFFEu);
    uint64 total = 0;
    for (const auto& f : entries) total += f.mEntry.mnStoredSize;
    EXPECT_EQ(compact.GetTotalStoredSize(), total);
  }
}

}  // namespace
