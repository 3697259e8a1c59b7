// Seeded runs of a package segment against a plain map of its records:
// records written whole, through new and reopened record streams (committed or
// aborted), deleted, saved, and read back after the package is closed and
// opened again, with readers held open beside the changes. After every step
// the segment must list, size and read exactly the map's records, in stored
// offset order, compressed exactly when the compression rules say so and then
// stored as the codec's own block for those bytes; after a save the file holds
// every record's stored bytes where its index says.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "persist/JQDBWorkers.h"
#include "test_util.h"

using namespace jqdbtest;

namespace {

using Records = std::map<cJQResourceKey, std::vector<uint8>, cJQResourceKeyLess>;

// Contents of every kind the store treats differently: empty, one byte, both
// sides of the smallest compressed size and of the small-record limit, one
// repeated byte, repeating text, random bytes, and random bytes with runs in
// between whose share puts the coded size near the kept ratio.
std::vector<uint8> Contents(std::mt19937& rng) {
  static const uint32 kSizes[] = {0, 1, 49, 50, 51, 511, 512, 513, 4096, 4097};
  const uint32 n = rng() % 3 == 0 ? rng() % 12000 : kSizes[rng() % std::size(kSizes)];
  std::vector<uint8> v(n);
  switch (rng() % 4) {
    case 0: std::fill(v.begin(), v.end(), uint8(rng())); break;
    case 1: for (uint32 i = 0; i < n; ++i) v[i] = uint8("wall tile "[i % 10]); break;
    case 2: for (auto& b : v) b = uint8(rng()); break;
    default: {
      const uint32 share = 55 + rng() % 40;  // percent of random bytes
      for (uint32 i = 0; i < n;) {
        const uint32 run = 1 + rng() % 40;
        const bool random = rng() % 100 < share;
        const uint8 fill = uint8(rng());
        for (uint32 j = 0; j < run && i < n; ++j, ++i) v[i] = random ? uint8(rng()) : fill;
      }
    }
  }
  return v;
}

// The block the codec makes of these bytes, or nothing when the rules keep
// them as they are.
std::vector<uint8> ExpectedBlock(const cJQResourceKey& key, const std::vector<uint8>& v, bool all,
                                 const std::set<uint32>& types, const std::set<uint32>& groups) {
  const uint32 n = uint32(v.size());
  if (n < 50 || n > 16000000) return {};
  if (!all && !types.count(key.mnType) && !groups.count(key.mnGroup)) return {};
  cJQCompressor c;
  c.SetFastMode(n > 250000);
  std::vector<uint8> in(v);
  in.resize(n + 2, 0);
  std::vector<uint8> out(c.GetMaxCompressedSize(n));
  uint32 len = 0;
  if (!c.Compress(in.data(), n, out.data(), len)) return {};
  if (!(double(len) / double(n) < 0.8)) return {};
  out.resize(len);
  return out;
}

struct Run {
  TempDir dir;
  std::string path = dir.File("m.package");
  std::unique_ptr<Package> pkg;
  Records model;
  bool all = true;
  std::set<uint32> types, groups;
  std::vector<cJQDBRecord*> readers;  // held open beside the changes

  void Start() {
    pkg = std::make_unique<Package>(path);
    (*pkg)->SetCompressAll(all);
    for (uint32 t : types) (*pkg)->SetCompressedType(t, true);
    for (uint32 g : groups) (*pkg)->SetCompressedGroup(g, true);
    ASSERT_TRUE((*pkg)->Open(true, true));
  }
  bool HeldOpen(const cJQResourceKey& k) const {
    return std::any_of(readers.begin(), readers.end(), [&](cJQDBRecord* r) {
      const cJQResourceKey& o = *r->GetKey();
      return !cJQResourceKeyLess()(o, k) && !cJQResourceKeyLess()(k, o);
    });
  }
  void CloseReaders() {
    for (cJQDBRecord* r : readers) {
      EXPECT_TRUE(r->Close());
      r->Release();
    }
    readers.clear();
  }

  // Everything a caller can learn about the records, against the model.
  void Check(bool saved) {
    cJQDBSegmentPackedFile* p = pkg->p;
    cJQResourceKeyList keys;
    ASSERT_EQ(p->GetKeyList(&keys), model.size());
    ASSERT_EQ(keys.size(), model.size());
    uint32 lastOffset = 0;
    std::set<cJQResourceKey, cJQResourceKeyLess> listed(keys.begin(), keys.end());
    ASSERT_EQ(listed.size(), model.size());
    for (const auto& k : keys) {
      ASSERT_TRUE(model.count(k)) << "listed key " << k.mnType << "/" << k.mnInstance << " is not in the model";
      const uint32 off = p->GetRecordOffset(k);
      ASSERT_GE(off, lastOffset) << "keys come in stored-offset order";
      lastOffset = off;
    }
    const std::vector<uint8> file = saved ? ReadFile(path) : std::vector<uint8>{};
    for (const auto& [k, v] : model) {
      SCOPED_TRACE(testing::Message() << "key " << k.mnType << "/" << k.mnGroup << "/" << k.mnInstance << " size "
                                      << v.size());
      ASSERT_TRUE(p->HasRecord(k));
      ASSERT_EQ(p->GetRecordSize(k), v.size());
      ASSERT_TRUE(pkg->Read(k) == v);
      uint32 size = 77;
      ASSERT_EQ(p->ReadRecord(k, nullptr, size), v.size());
      ASSERT_EQ(size, 0u);
      const std::vector<uint8> block = ExpectedBlock(k, v, all, types, groups);
      ASSERT_EQ(p->IsRecordCompressed(k), !block.empty());
      if (!v.empty()) {
        std::vector<uint8> part(v.size());  // room for one byte less than the record
        size = uint32(v.size() - 1);
        const uint32 got = p->ReadRecord(k, part.data(), size);
        if (block.empty()) {
          ASSERT_EQ(got, v.size() - 1);
          ASSERT_EQ(size, v.size() - 1);
          ASSERT_TRUE(std::equal(part.begin(), part.end() - 1, v.begin()));
        } else {
          ASSERT_EQ(got, 0u) << "a compressed record needs room for all of it";
          ASSERT_EQ(size, 0u);
        }
      }
      const std::vector<uint8>& stored = block.empty() ? v : block;
      ASSERT_EQ(p->GetStoredSize(k), stored.size());
      std::vector<uint8> raw(stored.size());
      size = uint32(raw.size());
      p->ReadRecordStored(k, raw.data(), size);
      ASSERT_EQ(size, raw.size());
      ASSERT_TRUE(raw == stored) << "stored bytes differ from the codec's block";
      if (saved && !stored.empty()) {
        const uint32 off = p->GetRecordOffset(k);
        ASSERT_LE(uint64(off) + stored.size(), file.size());
        ASSERT_TRUE(std::equal(stored.begin(), stored.end(), file.begin() + off)) << "file bytes at the offset";
      }
    }
  }
};

cJQResourceKey RandomKey(std::mt19937& rng) {
  return Key(0x20 + rng() % 2, 7 + rng() % 2, rng() % 14, rng() % 5 == 0 ? 0x1234 : 0);
}

void RunSeed(uint32 seed, uint32 workers) {
  SCOPED_TRACE(testing::Message() << "seed " << seed << ", workers " << workers);
  JQDBSetWorkerCount(workers);
  std::mt19937 rng(seed);
  Run r;
  r.all = seed % 3 != 0;
  if (!r.all) {
    r.types = {0x21};
    r.groups = {8};
  }
  r.Start();
  if (testing::Test::HasFatalFailure()) return;
  cJQDBSegmentPackedFile* p = r.pkg->p;
  for (uint32 op = 0; op < 160; ++op) {
    SCOPED_TRACE(testing::Message() << "op " << op);
    p = r.pkg->p;
    const cJQResourceKey k = RandomKey(rng);
    const bool known = r.model.count(k) != 0;
    const bool held = r.HeldOpen(k);
    bool saved = false;
    switch (rng() % 9) {
      case 0:
      case 1: {
        const auto v = Contents(rng);
        ASSERT_EQ(p->WriteRecord(k, v.data(), uint32(v.size())), !held);
        if (!held) r.model[k] = v;
        break;
      }
      case 2: {  // a new record written through its stream in pieces
        cJQDBRecord* w = nullptr;
        ASSERT_EQ(p->CreateRecord(k, &w), !known && !held);
        if (!w) break;
        const auto v = Contents(rng);
        for (uint32 at = 0; at < v.size();) {
          const uint32 n = std::min<uint32>(uint32(v.size()) - at, 1 + rng() % 700);
          ASSERT_TRUE(static_cast<cJQDBRecordStream*>(w)->WriteBytes(&v[at], n));
          at += n;
        }
        ASSERT_TRUE(p->IsRecordOpen(k));
        ASSERT_TRUE(w->Close());
        w->Release();
        r.model[k] = v;
        break;
      }
      case 3: {  // an existing record reopened, changed, then kept or dropped
        cJQDBRecord* w = nullptr;
        ASSERT_EQ(p->OpenRecord(k, &w, 3), !held);
        if (!w) break;
        auto* s = static_cast<cJQDBRecordStream*>(w);
        std::vector<uint8> v = known ? r.model[k] : std::vector<uint8>{};
        ASSERT_EQ(s->GetSize(), v.size());
        std::vector<uint8> now(v.size());
        ASSERT_TRUE(s->ReadBytes(now.data(), uint32(now.size())));
        ASSERT_TRUE(now == v) << "a writer starts with the record's contents";
        const uint32 cut = v.empty() ? 0 : rng() % uint32(v.size() + 1);
        ASSERT_TRUE(s->SetSize(cut));
        v.resize(cut);
        const auto more = Contents(rng);
        const uint32 at = rng() % (cut + 1);
        ASSERT_TRUE(s->SeekTo(at));
        ASSERT_TRUE(s->WriteBytes(more.data(), uint32(more.size())));
        if (at + more.size() > v.size()) v.resize(at + more.size());
        std::copy(more.begin(), more.end(), v.begin() + at);
        if (rng() % 4 == 0) {
          ASSERT_TRUE(w->Abort());
        } else {
          ASSERT_TRUE(w->Close());
          r.model[k] = v;
        }
        w->Release();
        break;
      }
      case 4:
        ASSERT_EQ(p->DeleteRecord(k), known && !held);
        if (known && !held) r.model.erase(k);
        break;
      case 5: {  // a reader held open across later steps
        if (!known || r.readers.size() >= 3) break;
        cJQDBRecord* rd = nullptr;
        ASSERT_TRUE(p->OpenRecord(k, &rd, 1));
        r.readers.push_back(rd);
        break;
      }
      case 6: {  // the held readers still read what they were opened on
        for (cJQDBRecord* rd : r.readers) {
          auto* s = static_cast<cJQDBRecordStream*>(rd);
          const auto& v = r.model[*rd->GetKey()];
          std::vector<uint8> got(v.size());
          if (!v.empty()) {
            ASSERT_TRUE(s->SeekTo(0));
          }
          ASSERT_TRUE(s->ReadBytes(got.data(), uint32(got.size())));
          ASSERT_TRUE(got == v);
        }
        if (rng() % 2) r.CloseReaders();
        break;
      }
      case 7:
        ASSERT_TRUE(p->Flush());
        saved = true;
        break;
      default:
        if (rng() % 3) break;
        r.CloseReaders();
        ASSERT_TRUE(p->Close());
        r.pkg.reset();
        r.Start();
        if (testing::Test::HasFatalFailure()) return;
        saved = true;
        break;
    }
    r.Check(saved);
    if (testing::Test::HasFatalFailure()) return;
  }
  r.CloseReaders();
  ASSERT_TRUE(r.pkg->p->Close());
  r.pkg.reset();
  // Read-only, from the file alone.
  Package ro(r.path);
  ASSERT_TRUE(ro->Open(true, false));
  cJQResourceKeyList keys;
  EXPECT_EQ(ro->GetKeyList(&keys), r.model.size());
  for (const auto& [k, v] : r.model) EXPECT_TRUE(ro.Read(k) == v);
}

TEST(SegmentModel, RecordsFollowTheModelThroughEveryOperation) {
  for (uint32 seed = 1; seed <= 12; ++seed) {
    RunSeed(seed, 1);
    if (HasFatalFailure()) break;
  }
  JQDBSetWorkerCount(0);
}

TEST(SegmentModel, WorkersStoreTheSameRecords) {
  for (uint32 seed = 101; seed <= 106; ++seed) {
    RunSeed(seed, 4);
    if (HasFatalFailure()) break;
  }
  JQDBSetWorkerCount(0);
}

// Stored blocks of compressed records damaged in seeded ways (bytes of the
// commands changed, the block cut short with or without its length word
// following, the size in its header raised or lowered and the index made to
// agree): every way of reading such a record either gives exactly the
// recorded number of bytes, the same through each way, or fails with nothing
// reported as read; nothing is written past the caller's buffer.
TEST(SegmentModel, DamagedCompressedRecordsFailCleanly) {
  TempDir dir;
  Package pkg(dir.File("d.package"));
  ASSERT_TRUE(pkg->Open(true, true));
  uint32 readable = 0, refused = 0;
  for (uint32 seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::vector<uint8> v;
    while (v.size() < 50) v = Contents(rng);
    const cJQResourceKey k = Key(0x30, 1, seed);
    std::vector<uint8> block = ExpectedBlock(k, v, true, {}, {});
    if (block.empty()) continue;
    uint32 size = uint32(v.size());
    switch (seed % 4) {
      case 0:  // changed command bytes
        for (uint32 i = 0, n = 1 + rng() % 3; i < n; ++i) block[9 + rng() % (block.size() - 9)] ^= uint8(1 + rng() % 255);
        break;
      case 1:  // cut short, the length word left as it was
        block.resize(9 + rng() % (block.size() - 9));
        break;
      case 2:  // cut short, the length word following
        block.resize(9 + rng() % (block.size() - 9));
        JQDBPutLE32(block.data(), uint32(block.size()));
        break;
      default: {  // another size in the header, and in the index
        const sint32 d = rng() % 2 ? sint32(1 + rng() % 64) : -sint32(1 + rng() % std::min<uint32>(size - 1, 64));
        size = uint32(sint32(size) + d);
        block[6] = uint8(size >> 16);
        block[7] = uint8(size >> 8);
        block[8] = uint8(size);
      }
    }
    ASSERT_TRUE(pkg->WriteRecordStored(k, block.data(), uint32(block.size())));
    pkg->SetUncompressedSize(k, true, size);
    if (!pkg->IsRecordCompressed(k)) continue;  // a block cut to its recorded size or below reads as stored
    ASSERT_EQ(pkg->GetRecordSize(k), size);

    std::vector<uint8> out(size + 64, 0xC3);
    uint32 got = size;
    const uint32 r = pkg->ReadRecord(k, out.data(), got);
    ASSERT_TRUE(std::all_of(out.begin() + size, out.end(), [](uint8 b) { return b == 0xC3; }))
        << "written past the caller's buffer";
    const bool ok = r == size;
    if (ok) {
      ASSERT_EQ(got, size);
      ++readable;
    } else {
      ASSERT_EQ(r, 0u);
      ASSERT_EQ(got, 0u);
      ++refused;
    }
    out.resize(size);
    for (const uint32 access : {1u, 3u}) {
      cJQDBRecord* rec = nullptr;
      ASSERT_EQ(pkg->OpenRecord(k, &rec, access), ok) << "access " << access;
      if (!rec) continue;
      auto* st = static_cast<cJQDBRecordStream*>(rec);
      ASSERT_EQ(st->GetSize(), size);
      std::vector<uint8> again(size);
      ASSERT_TRUE(st->ReadBytes(again.data(), size));
      ASSERT_TRUE(again == out);
      ASSERT_TRUE(rec->Abort());
      rec->Release();
    }
    ASSERT_EQ(pkg->VerifyCompressedRecords(), ok);
    ASSERT_TRUE(pkg->DeleteRecord(k));
  }
  EXPECT_GT(refused, 100u);
  EXPECT_GT(readable, 0u);
  ASSERT_TRUE(pkg->Close());
}

// Sizes at the edges of the compression rules: the smallest size tried, the
// size past which the coder runs in fast mode (its blocks differ), and the
// largest size compressed; each stored as the codec's block for its mode, or
// as it is, written whole and through a record stream.
TEST(SegmentModel, CompressionAtTheSizeLimits) {
  static const uint32 kSizes[] = {49, 50, 250000, 250001, 16000000, 16000001};
  TempDir dir;
  Package pkg(dir.File("l.package"));
  ASSERT_TRUE(pkg->Open(true, true));
  for (const uint32 n : kSizes) {
    SCOPED_TRACE(testing::Message() << "size " << n);
    std::vector<uint8> v(n);
    std::mt19937 rng(n);
    // Repeating text with a changed byte now and then: the fast and the full
    // coder find different matches.
    for (uint32 i = 0; i < n; ++i) v[i] = rng() % 97 == 0 ? uint8(rng()) : uint8("floor paint "[i % 12]);
    const cJQResourceKey whole = Key(0x40, 0, n), streamed = Key(0x40, 1, n);
    const std::vector<uint8> block = ExpectedBlock(whole, v, true, {}, {});
    EXPECT_EQ(block.empty(), n < 50 || n > 16000000);
    ASSERT_TRUE(pkg->WriteRecord(whole, v.data(), n));
    cJQDBRecord* w = nullptr;
    ASSERT_TRUE(pkg->CreateRecord(streamed, &w));
    ASSERT_TRUE(static_cast<cJQDBRecordStream*>(w)->WriteBytes(v.data(), n));
    ASSERT_TRUE(w->Close());
    w->Release();
    for (const auto& k : {whole, streamed}) {
      EXPECT_EQ(pkg->IsRecordCompressed(k), !block.empty());
      const std::vector<uint8>& stored = block.empty() ? v : block;
      ASSERT_EQ(pkg->GetStoredSize(k), stored.size());
      std::vector<uint8> raw(stored.size());
      uint32 size = uint32(raw.size());
      pkg->ReadRecordStored(k, raw.data(), size);
      EXPECT_TRUE(raw == stored);
      EXPECT_TRUE(pkg.Read(k) == v);
      ASSERT_TRUE(pkg->DeleteRecord(k));
    }
  }
  ASSERT_TRUE(pkg->Close());
}

}  // namespace
