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
#include <cctype>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "framework/util/JQHash.h"
#include "persist/JQDBDirectoryFiles.h"
#include "persist/JQDBMultiPackage.h"
#include "persist/JQDBWorkers.h"
#include "persist/KVDBPersistLibraryDirector.h"
#include "persist/KVDBProductSegments.h"
#include "persist/KVPersistSegmentIf.h"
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

// ---------------------------------------------------------------------------
// Folders of record files, folders of packages and the product segment
// classes, against models of the naming rules and of what each segment holds.

namespace {

constexpr uint32 kTxmtType = 0x49596978;
constexpr uint32 kTxtrType = 0x1C4A276C;
constexpr uint32 kFolderGroup = 0x7F00ABCD;

struct NameFlags {
  bool leading, trailing, asInstance;
};

bool IsHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

uint32 HexValue(const std::string& s) {
  uint32 v = 0;
  for (char c : s) {
    if (!IsHexDigit(c)) break;
    v = v * 16 + uint32(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
  }
  return v;
}

bool SameNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The type/extension pairs every folder below is given, in the order added;
// "dup" is held by two types, of which the lower one answers.
const std::vector<std::pair<uint32, std::string>> kPairs = {
    {kTxmtType, "txmt"}, {kTxtrType, "txtr"}, {5, "dup"}, {3, "dup"}};

// The key a record file's name and extension give, from the naming rules
// alone; false for a file that is no record.
bool ModelKey(const std::string& name, const std::string& ext, NameFlags f, cJQResourceKey& key) {
  uint32 group = kFolderGroup, instance = 0;
  const size_t n = name.size();
  bool found = false;
  if (n >= 8 && f.leading) {
    size_t d = 0;
    while (d < std::min<size_t>(16, n) && IsHexDigit(name[d])) ++d;
    if (d >= 8) {
      instance = HexValue(name.substr(0, 8));
      if (n >= 16 && d == 16) group = HexValue(name.substr(8, 8));
      found = true;
    }
  }
  if (!found && n >= 8 && f.trailing) {
    size_t d = 0;
    while (d < std::min<size_t>(16, n) && IsHexDigit(name[n - 1 - d])) ++d;
    if (d >= 8 && d <= 15) {
      instance = HexValue(name.substr(n - 8));
      found = true;
    } else if (d == 16) {
      instance = HexValue(name.substr(n - 16, 8));
      group = HexValue(name.substr(n - 8));
      found = true;
    }
  }
  if (!found && f.asInstance) {
    instance = HashStringCRC24(name.c_str(), false) | 0xFF000000u;
    found = true;
  }
  if (!found) return false;
  std::optional<uint32> type;
  std::vector<std::pair<uint32, std::string>> byType = kPairs;
  std::stable_sort(byType.begin(), byType.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [t, e] : byType)
    if (SameNoCase(e, ext)) {
      type = t;
      break;
    }
  if (!type && ext.size() == 8) type = HexValue(ext);
  if (!type) return false;
  key.mnType = *type;
  key.mnGroup = group;
  key.mnInstance = instance;
  return true;
}

// A seeded record-file name: letters, marks and runs of hexadecimal digits of
// lengths around 8 and 16, in either case, before, after or between them.
std::string SeededName(std::mt19937& rng) {
  static const char* const kWords[] = {"wall", "Floor", "_", "-", "x", "old", "ABC", "g"};
  static const uint32 kRuns[] = {1, 5, 7, 8, 9, 12, 15, 16, 17, 20};
  std::string s;
  for (uint32 parts = 1 + rng() % 3; parts > 0; --parts) {
    if (rng() % 2) {
      s += kWords[rng() % 8];
    } else {
      for (uint32 i = kRuns[rng() % 10]; i > 0; --i) s += "0123456789abcdefABCDEF"[rng() % 22];
    }
  }
  return s;
}

const char* const kExtensions[] = {"txmt", "TXMT", "TxTr", "dup", "49596978", "1c4a276C", "abcdefgz",
                                   "zzzzzzzz", "1234567",  "txt",  "",         "txmtx",    "DUP"};

struct DirFolder {
  TempDir dir;
  cJQDBSegmentDirectoryFiles* seg;
  explicit DirFolder(NameFlags f) {
    seg = new cJQDBSegmentDirectoryFiles;
    seg->AddRef();
    seg->Init();
    seg->SetPath(cJQString(dir.Path().c_str()));
    seg->SetDefaultGroup(kFolderGroup);
    seg->SetHexNameFlags(f.leading, f.trailing);
    seg->SetNameAsInstance(f.asInstance);
    for (const auto& [t, e] : kPairs) seg->AddTypeExtension(t, e.c_str());
  }
  ~DirFolder() { seg->Release(); }
};

const NameFlags kAllFlags[] = {{true, false, false}, {false, true, false}, {true, true, false}, {false, false, true},
                               {true, false, true},  {false, true, true},  {true, true, true},  {false, false, false}};

// Seeded names and extensions under every combination of the naming flags:
// the segment takes a name for a record exactly when the rules do, with the
// rules' key, and leaves the caller's instance-high word as it was; the name
// the segment makes for a key reads back as that key.
TEST(DirectoryFilesModel, FileNamesGiveTheRulesKeys) {
  std::mt19937 rng(31);
  for (const NameFlags& f : kAllFlags) {
    DirFolder folder(f);
    for (int i = 0; i < 1500; ++i) {
      const std::string name = SeededName(rng);
      const std::string ext = kExtensions[rng() % 13];
      cJQResourceKey want{0, 0, 0, 0x5EED};
      const bool ok = ModelKey(name, ext, f, want);
      cJQResourceKey got{0, 0, 0, 0x5EED};
      ASSERT_EQ(folder.seg->GetKeyFromFileName(cJQString(name.c_str()), cJQString(ext.c_str()), got), ok)
          << name << "." << ext << " flags " << f.leading << f.trailing << f.asInstance;
      if (ok) {
        EXPECT_TRUE(got == want) << name << "." << ext;
      }
      EXPECT_EQ(folder.seg->IsRecordFile(cJQString((folder.dir.Path() + "/" + name + (ext.empty() ? "" : ".") + ext).c_str())),
                ok)
          << name << "." << ext;
    }
    if (!f.leading && !f.trailing) continue;
    for (int i = 0; i < 300; ++i) {
      const cJQResourceKey key{rng() % 2 ? kTxmtType : kTxtrType, rng() % 3 ? kFolderGroup : uint32(rng()), uint32(rng()), 0};
      cJQString name, ext;
      ASSERT_TRUE(folder.seg->MakeRecordFileName(key, name, ext));
      EXPECT_EQ(name.Length(), key.mnGroup == kFolderGroup ? 8u : 16u);
      cJQResourceKey back{};
      ASSERT_TRUE(folder.seg->GetKeyFromFileName(name, ext, back)) << name.StdString();
      EXPECT_TRUE(back == key) << name.StdString() << "." << ext.StdString();
    }
  }
}

// A folder of seeded files (records, look-alikes and other files) opened
// under each flag combination holds exactly the keys the rules give, each
// under the first of its files in listing order (by lower-cased name); files
// written and removed behind its back are followed by Refresh.
TEST(DirectoryFilesModel, ScansAndRefreshesHoldTheRulesKeys) {
  std::mt19937 rng(57);
  for (const NameFlags& f : {kAllFlags[0], kAllFlags[1], kAllFlags[2], kAllFlags[6]}) {
    DirFolder folder(f);
    std::set<std::string> files;
    auto expected = [&] {
      std::vector<std::string> ordered(files.begin(), files.end());
      std::stable_sort(ordered.begin(), ordered.end(), [](const std::string& a, const std::string& b) {
        std::string la = a, lb = b;
        for (auto& c : la) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (auto& c : lb) c = char(std::tolower(static_cast<unsigned char>(c)));
        return la < lb;
      });
      std::map<cJQResourceKey, std::string, cJQResourceKeyLess> held;
      for (const auto& file : ordered) {
        const size_t dot = file.find_last_of('.');
        cJQResourceKey k{};
        if (ModelKey(dot == std::string::npos ? file : file.substr(0, dot),
                     dot == std::string::npos ? "" : file.substr(dot + 1), f, k))
          held.emplace(k, file);
      }
      return held;
    };
    auto addFile = [&] {
      const std::string ext = kExtensions[rng() % 13];
      const std::string file = SeededName(rng) + (ext.empty() ? "" : "." + ext);
      WriteFile(folder.dir.File(file), Text(file));
      files.insert(file);
    };
    for (int i = 0; i < 60; ++i) addFile();
    ASSERT_TRUE(folder.seg->Open(true, true));
    for (int round = 0; round < 12; ++round) {
      SCOPED_TRACE(round);
      const auto held = expected();
      cJQResourceKeyList keys;
      EXPECT_EQ(folder.seg->GetKeyList(&keys), held.size());
      std::sort(keys.begin(), keys.end(), cJQResourceKeyLess());
      std::vector<cJQResourceKey> want;
      for (const auto& kv : held) want.push_back(kv.first);
      ASSERT_TRUE(keys == want) << keys.size() << " keys, rules " << want.size();
      for (const auto& [k, file] : held) {
        cJQString name;
        ASSERT_TRUE(folder.seg->GetRecordFileName(k, name));
        // After a refresh a key whose first file went keeps whichever file
        // of it was taken in first; right after a scan it is the first listed.
        if (round == 0) {
          EXPECT_EQ(name.StdString(), file);
        }
        uint32 size = 64;
        std::vector<uint8> buf(size);
        folder.seg->ReadRecord(k, buf.data(), size);
        const std::string got(buf.begin(), buf.begin() + size);
        cJQResourceKey back{};
        const size_t dot = got.find_last_of('.');
        ASSERT_TRUE(ModelKey(dot == std::string::npos ? got : got.substr(0, dot),
                             dot == std::string::npos ? "" : got.substr(dot + 1), f, back));
        EXPECT_TRUE(back == k) << "record read from " << got;
      }
      // Change the folder behind the segment's back.
      for (int c = rng() % 6; c > 0; --c) {
        if (rng() % 2 || files.empty()) {
          addFile();
        } else {
          auto it = files.begin();
          std::advance(it, rng() % files.size());
          std::filesystem::remove(folder.dir.File(*it));
          files.erase(it);
        }
      }
      folder.seg->Refresh();
    }
  }
}

// A file name handed to AddOrRemoveFile is taken only as a name inside the
// folder: one that reaches out of it (through "..", a separator, or as an
// absolute path) gives no record, even when its digits give a key.
TEST(DirectoryFilesModel, AddedFileNamesStayInTheirFolder) {
  DirFolder folder({false, true, true});
  std::filesystem::create_directories(folder.dir.File("inner"));
  WriteFile(folder.dir.File("outside_0000002a.txmt"), Text("outside"));
  WriteFile(folder.dir.File("inner/0000002b.txmt"), Text("inner"));
  cJQDBSegmentDirectoryFiles* seg = new cJQDBSegmentDirectoryFiles;
  seg->AddRef();
  seg->Init();
  seg->SetPath(cJQString(folder.dir.File("inner").c_str()));
  seg->SetDefaultGroup(kFolderGroup);
  seg->SetHexNameFlags(false, true);
  seg->SetNameAsInstance(true);
  for (const auto& [t, e] : kPairs) seg->AddTypeExtension(t, e.c_str());
  ASSERT_TRUE(seg->Open(true, true));
  const std::string absolute = folder.dir.Path() + "/outside_0000002a.txmt";
  for (const std::string& name : {std::string("../outside_0000002a.txmt"), std::string("..\\outside_0000002a.txmt"),
                                  std::string("inner/../../outside_0000002a.txmt"), absolute}) {
    seg->AddOrRemoveFile(cJQString(name.c_str()), true);
    EXPECT_EQ(seg->GetKeyList(nullptr), 1u) << name;
    EXPECT_FALSE(seg->HasRecord(Key(kTxmtType, kFolderGroup, 0x2A))) << name;
    char buf[16] = {};
    uint32 size = sizeof buf;
    seg->ReadRecord(Key(kTxmtType, kFolderGroup, 0x2A), buf, size);
    EXPECT_NE(std::string(buf, size), "outside") << name;
    seg->DeleteRecord(Key(kTxmtType, kFolderGroup, 0x2A));
    EXPECT_TRUE(std::filesystem::exists(folder.dir.File("outside_0000002a.txmt"))) << name;
  }
  // A plain name is taken in.
  WriteFile(folder.dir.File("inner/new_0000002c.txmt"), Text("new"));
  seg->AddOrRemoveFile(cJQString("new_0000002c.txmt"), true);
  EXPECT_TRUE(seg->HasRecord(Key(kTxmtType, kFolderGroup, 0x2C)));
  seg->Release();
}

// Names as a loose resource folder's mapper gives them: "<text>_<8 hex
// digits>.txmt" is the record {txmt, the folder's group, those digits} with
// an instance-high word of 0x77.
struct HighWordMapper final : cIJQDBFileNameMapper {
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  static bool Parse(std::string file, cJQResourceKey& key) {
    const size_t slash = file.find_last_of('/');
    if (slash != std::string::npos) file = file.substr(slash + 1);
    const size_t us = file.find('_');
    if (us == std::string::npos || file.size() != us + 1 + 8 + 5 || file.substr(us + 9) != ".txmt") return false;
    key = cJQResourceKey{kTxmtType, kFolderGroup, HexValue(file.substr(us + 1, 8)), 0x77};
    return true;
  }
  bool IsSegmentSupported(const char* path, cIJQDBSegmentDirectoryFiles*) override {
    cJQResourceKey k;
    return Parse(path, k);
  }
  bool GetKeyFromFileName(const char* name, cJQResourceKey& key, cIJQDBSegmentDirectoryFiles*) override {
    return Parse(name, key);
  }
  bool GetFileNameFromKey(const cJQResourceKey&, cIJQString&, cIJQString&, cIJQDBSegmentDirectoryFiles*) override {
    return false;
  }
};

// With lookups that fall back to a key's instance alone, a key looked up
// before its file is in the folder is found once a refresh or a reopen has
// taken the file in; one whose file went is not found until a file of it
// comes back.
TEST(DirectoryFilesModel, InstanceFallbackFollowsTheTable) {
  DirFolder folder({true, false, false});
  HighWordMapper mapper;
  folder.seg->SetFileNameMapper(&mapper);
  folder.seg->SetMatchWithoutInstanceHigh(true);
  WriteFile(folder.dir.File("first_00000001.txmt"), Text("1"));
  ASSERT_TRUE(folder.seg->Open(true, true));
  const cJQResourceKey one = Key(kTxmtType, kFolderGroup, 1), two = Key(kTxmtType, kFolderGroup, 2);
  EXPECT_TRUE(folder.seg->HasRecord(one));
  EXPECT_FALSE(folder.seg->HasRecord(two));

  // Taken in by a refresh.
  WriteFile(folder.dir.File("second_00000002.txmt"), Text("2"));
  EXPECT_TRUE(folder.seg->Refresh());
  EXPECT_TRUE(folder.seg->HasRecord(Key(kTxmtType, kFolderGroup, 2, 0x77)));
  EXPECT_TRUE(folder.seg->HasRecord(two));

  // Taken in by a reopen.
  const cJQResourceKey three = Key(kTxmtType, kFolderGroup, 3);
  EXPECT_FALSE(folder.seg->HasRecord(three));
  WriteFile(folder.dir.File("third_00000003.txmt"), Text("3"));
  ASSERT_TRUE(folder.seg->Close());
  folder.seg->AddTypeExtension(kTxmtType, "txmt");
  ASSERT_TRUE(folder.seg->Open(true, true));
  EXPECT_TRUE(folder.seg->HasRecord(three));

  // Gone, and back under another name with the same instance.
  std::filesystem::remove(folder.dir.File("first_00000001.txmt"));
  EXPECT_TRUE(folder.seg->Refresh());
  EXPECT_FALSE(folder.seg->HasRecord(one));
  WriteFile(folder.dir.File("again_00000001.txmt"), Text("1 again"));
  EXPECT_TRUE(folder.seg->Refresh());
  EXPECT_TRUE(folder.seg->HasRecord(one));
  folder.seg->SetFileNameMapper(nullptr);
}

// A record opened under a key that only the lookup fallbacks find (another
// instance-high word than its file's) closes and aborts like any other: a
// write reaches its file, and the record is free for the next writer or a
// delete afterwards.
TEST(DirectoryFilesModel, RecordsOpenedThroughAFallbackClose) {
  DirFolder folder({true, false, false});
  WriteFile(folder.dir.File("0000002a.txmt"), Text("old"));
  folder.seg->SetIgnoreInstanceHigh(true);
  ASSERT_TRUE(folder.seg->Open(true, true));
  const cJQResourceKey stored = Key(kTxmtType, kFolderGroup, 0x2A), asked = Key(kTxmtType, kFolderGroup, 0x2A, 7);
  cJQDBRecord* r = nullptr;
  ASSERT_TRUE(folder.seg->OpenRecord(asked, &r, 1));
  EXPECT_TRUE(folder.seg->CloseRecord(r));
  r->Release();
  ASSERT_TRUE(folder.seg->OpenRecord(asked, &r, 2));
  ASSERT_TRUE(static_cast<cJQDBRecordStream*>(r)->WriteBytes("new", 3));
  EXPECT_TRUE(folder.seg->CloseRecord(r));
  r->Release();
  EXPECT_EQ(ReadFile(folder.dir.File("0000002a.txmt")), Text("new"));
  ASSERT_TRUE(folder.seg->OpenRecord(asked, &r, 2));
  ASSERT_TRUE(static_cast<cJQDBRecordStream*>(r)->WriteBytes("dropped", 7));
  EXPECT_TRUE(folder.seg->AbortRecord(r));
  r->Release();
  EXPECT_EQ(ReadFile(folder.dir.File("0000002a.txmt")), Text("new"));
  EXPECT_TRUE(folder.seg->DeleteRecord(stored));
  EXPECT_FALSE(std::filesystem::exists(folder.dir.File("0000002a.txmt")));
}

// A folder of ".dat" files of which some are no packages (empty, random
// bytes, a package cut short): those are passed over, and the others serve
// their keys, the last listed winning; a folder of such files alone does not
// open.
TEST(MultiPackageModel, FilesThatAreNoPackagesArePassedOver) {
  std::mt19937 rng(9);
  TempDir dir;
  std::map<cJQResourceKey, std::string, cJQResourceKeyLess> served;
  auto package = [&](const std::string& file, uint32 first, uint32 count) {
    Package p(dir.File(file));
    ASSERT_TRUE(p->Open(true, true));
    for (uint32 i = first; i < first + count; ++i) {
      const std::string v = file + std::to_string(i);
      ASSERT_TRUE(p->WriteRecord(Key(1, 1, i), v.data(), uint32(v.size())));
      served[Key(1, 1, i)] = v;
    }
    ASSERT_TRUE(p->Close());
  };
  WriteFile(dir.File("a_empty.dat"), {});
  std::vector<uint8> noise(5000);
  for (auto& b : noise) b = uint8(rng());
  WriteFile(dir.File("b_noise.dat"), noise);
  package("c_good.dat", 0, 6);
  {
    package("d_cut.dat", 100, 4);
    auto bytes = ReadFile(dir.File("d_cut.dat"));
    bytes.resize(bytes.size() / 2);
    WriteFile(dir.File("d_cut.dat"), bytes);
    for (uint32 i = 100; i < 104; ++i) served.erase(Key(1, 1, i));
  }
  package("e_good.dat", 3, 6);
  cJQRefPtr<cJQDBSegmentMultiPackage> multi(new cJQDBSegmentMultiPackage);
  multi->Init();
  multi->SetPath(cJQString(dir.Path().c_str()));
  ASSERT_TRUE(multi->Open(true, false));
  EXPECT_EQ(multi->GetPackageCount(), 2u);
  EXPECT_EQ(multi->GetRecordCount(), served.size());
  EXPECT_EQ(multi->GetKeyList(nullptr), 12u);
  for (const auto& [k, v] : served) {
    std::vector<char> buf(64);
    uint32 size = 64;
    multi->ReadRecord(k, buf.data(), size);
    EXPECT_EQ(std::string(buf.data(), size), v);
  }
  EXPECT_FALSE(multi->HasRecord(Key(1, 1, 100)));
  multi->Close();

  TempDir bad;
  WriteFile(bad.File("x.dat"), noise);
  WriteFile(bad.File("y.dat"), {});
  cJQRefPtr<cJQDBSegmentMultiPackage> none(new cJQDBSegmentMultiPackage);
  none->Init();
  none->SetPath(cJQString(bad.Path().c_str()));
  EXPECT_FALSE(none->Open(true, false));
  EXPECT_FALSE(none->IsOpen());
  EXPECT_EQ(none->GetRecordCount(), 0u);
}

// The two product segment classes made through the library's table answer
// exactly the interfaces of their kind.
TEST(ProductSegmentsModel, ClassesAnswerTheirInterfaces) {
  cKVPersistLibraryDirector director;
  struct Case {
    uint32 clsid, iid;
    bool ok;
  };
  const Case cases[] = {
      {kClsidKVPackageSegment, kIIDKVPersistSegment, true},   {kClsidKVPackageSegment, kIIDJQPersistContext, true},
      {kClsidKVPackageSegment, kIIDKVSegmentEditing, true},   {kClsidKVPackageSegment, kIIDJQDBSegmentPackedFile, true},
      {kClsidKVPackageSegment, kIIDJQDBSegment, true},        {kClsidKVPackageSegment, kIIDJQDBSegmentDirectoryFiles, false},
      {kClsidKVFolderSegment, kIIDKVPersistSegment, true},    {kClsidKVFolderSegment, kIIDKVSegmentEditing, true},
      {kClsidKVFolderSegment, kIIDJQDBSegmentDirectoryFiles, true}, {kClsidKVFolderSegment, kIIDJQDBSegment, true},
      {kClsidKVFolderSegment, kIIDJQPersistContext, false},   {kClsidKVFolderSegment, kIIDJQDBSegmentPackedFile, false},
  };
  for (const auto& c : cases) {
    void* out = nullptr;
    EXPECT_EQ(director.CreateObject(c.clsid, c.iid, &out), c.ok) << std::hex << c.clsid << " " << c.iid;
    EXPECT_EQ(out != nullptr, c.ok) << std::hex << c.clsid << " " << c.iid;
    if (out) static_cast<cIJQUnknown*>(out)->Release();
  }
}

// Seeded edit sessions of a folder segment (records made, rewritten and
// deleted inside and outside sessions; sessions committed, thrown away, or
// ended keeping nothing but the caches) against a model of the folder's
// files and of what the session shows. After every step each key is present,
// sized and read exactly as the model says (a deleted or missing record has
// no size and reads nothing), the editing states follow the session, and
// outside a session the folder's files are the model's.
TEST(ProductSegmentsModel, FolderSessionsMatchTheModel) {
  using tModel = std::map<cJQResourceKey, std::string, cJQResourceKeyLess>;
  TempDir dir;
  auto* seg = new cKVFolderSegment;
  seg->AddRef();
  seg->Init();
  seg->SetPath(cJQString(dir.Path().c_str()));
  seg->SetDefaultGroup(kFolderGroup);
  seg->AddTypeExtension(kTxmtType, "txmt");
  ASSERT_TRUE(seg->Open(true, true));
  tModel folder, view;
  std::set<cJQResourceKey, cJQResourceKeyLess> inEdit;  // records the session holds
  bool editing = false;
  std::mt19937 rng(2024);
  auto write = [&](cJQDBRecord* r, const std::string& text) {
    auto* st = static_cast<cJQDBRecordStream*>(r);
    return st->SetSize(0) && st->WriteBytes(text.data(), uint32(text.size()));
  };
  for (int step = 0; step < 800; ++step) {
    SCOPED_TRACE(step);
    const uint32 op = rng() % 100;
    const cJQResourceKey key = Key(kTxmtType, kFolderGroup, rng() % 8);
    const bool present = view.count(key) != 0;
    const std::string text = "s" + std::to_string(step) + std::string(rng() % 300, char('a' + rng() % 26));
    if (op < 22) {
      cJQDBRecord* r = nullptr;
      const bool made = seg->CreateRecord(key, &r);
      ASSERT_EQ(made, editing ? !inEdit.count(key) : !present);
      if (made) {
        ASSERT_TRUE(write(r, text));
        ASSERT_TRUE(r->Close());
        r->Release();
        view[key] = text;
        if (editing) inEdit.insert(key);
      }
    } else if (op < 40) {
      cJQDBRecord* r = nullptr;
      const bool opened = seg->OpenRecord(key, &r, 2);
      // In a session a missing record opened for writing is made there.
      // A record the session deleted from the folder is not opened.
      ASSERT_EQ(opened, present || (editing && !folder.count(key)));
      if (opened) {
        if (rng() % 4 == 0) {
          // An aborted write changes nothing: a record made for it is none.
          ASSERT_TRUE(write(r, text));
          EXPECT_TRUE(seg->AbortRecord(r));
        } else {
          ASSERT_TRUE(write(r, text));
          ASSERT_TRUE(r->Close());
          view[key] = text;
          if (editing) inEdit.insert(key);
        }
        r->Release();
      }
    } else if (op < 55) {
      EXPECT_EQ(seg->DeleteRecord(key), present);
      view.erase(key);
      inEdit.erase(key);
    } else if (op < 65) {
      if (!editing) {
        ASSERT_TRUE(seg->BeginEditing());
        editing = true;
      }
    } else if (op < 73) {
      if (editing) {
        ASSERT_TRUE(seg->Commit());
        editing = false;
        folder = view;
      }
    } else if (op < 80) {
      if (editing) {
        ASSERT_TRUE(seg->StopEditing(rng() % 2 == 0));
        editing = false;
        view = folder;
      }
    }
    if (!editing) {
      folder = view;
      inEdit.clear();
    }
    EXPECT_EQ(seg->IsEditing(), editing);
    EXPECT_EQ(seg->IsUnchanged(), editing && inEdit.empty());
    cJQResourceKeyList keys;
    EXPECT_EQ(seg->GetKeyList(&keys), view.size());
    std::sort(keys.begin(), keys.end(), cJQResourceKeyLess());
    std::vector<cJQResourceKey> want;
    for (const auto& kv : view) want.push_back(kv.first);
    EXPECT_TRUE(keys == want);
    for (uint32 i = 0; i < 8; ++i) {
      const cJQResourceKey k = Key(kTxmtType, kFolderGroup, i);
      const auto it = view.find(k);
      EXPECT_EQ(seg->HasRecord(k), it != view.end()) << i;
      EXPECT_EQ(seg->GetRecordSize(k), it != view.end() ? uint32(it->second.size()) : 0xFFFFFFFFu) << i;
      std::vector<char> buf(400);
      uint32 size = uint32(buf.size());
      seg->ReadRecord(k, buf.data(), size);
      EXPECT_EQ(std::string(buf.data(), size), it != view.end() ? it->second : std::string()) << i;
      if (!editing) {
        char name[32];
        std::snprintf(name, sizeof name, "%08x.txmt", i);
        const auto f = folder.find(k);
        EXPECT_EQ(std::filesystem::exists(dir.File(name)), f != folder.end()) << name;
        if (f != folder.end()) {
          EXPECT_EQ(ReadFile(dir.File(name)), Text(f->second)) << name;
        }
      }
    }
    if (HasFailure()) break;
  }
  if (editing) seg->Commit();
  seg->Release();
}

}  // namespace
