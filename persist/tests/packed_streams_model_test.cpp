// Seeded runs of the package's record streams against a plain model of their
// bytes and position: the writer (in memory, across the spill size, preloaded
// from a stored or a compressed record), and the memory and window readers
// (several over one record at once), each reached through the segment's own
// record operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>

#include "fault_fs.h"
#include "test_util.h"

using namespace jqdbtest;

namespace {

constexpr uint32 kSpill = cJQDBRecordWriter::kSpillThreshold;

std::vector<uint8> Bytes(std::mt19937& rng, uint32 n, bool repetitive) {
  std::vector<uint8> v(n);
  if (repetitive) {
    for (uint32 i = 0; i < n; ++i) v[i] = uint8("pattern "[i % 8]);
  } else {
    for (auto& b : v) b = uint8(rng());
  }
  return v;
}

// What a writer holds: its bytes, its position and whether it has spilled.
struct WriterModel {
  std::vector<uint8> bytes;
  uint64 pos = 0;
  bool spilled = false, tried = false;

  bool Write(const std::vector<uint8>& d) {
    const uint64 n = d.size();
    if (!spilled && !tried && pos + n >= kSpill) {
      tried = spilled = true;
    }
    if (pos + n > 0xFFFFFFFFull) return false;
    // A file write of nothing past its end leaves the file as it is; the
    // memory buffer grows to the position either way.
    if (spilled && n == 0) return true;
    if (pos + n > bytes.size()) bytes.resize(size_t(pos + n), 0);
    std::copy(d.begin(), d.end(), bytes.begin() + ptrdiff_t(pos));
    pos += n;
    return true;
  }
  bool Read(uint32 n, std::vector<uint8>& out) {
    if (pos + n > bytes.size()) return false;
    out.assign(bytes.begin() + ptrdiff_t(pos), bytes.begin() + ptrdiff_t(pos + n));
    pos += n;
    return true;
  }
};

struct Fixture {
  TempDir dir;
  Package pkg{dir.File("s.package")};
  Fixture() {
    EXPECT_TRUE(pkg->Open(true, true));
  }
  cJQDBRecordWriter* OpenWriter(const cJQResourceKey& k) {
    cJQDBRecord* r = nullptr;
    if (!pkg->OpenRecord(k, &r, 3)) return nullptr;
    return static_cast<cJQDBRecordWriter*>(r);
  }
  cJQDBPackedRecord* OpenReader(const cJQResourceKey& k) {
    cJQDBRecord* r = nullptr;
    if (!pkg->OpenRecord(k, &r, 1)) return nullptr;
    return static_cast<cJQDBPackedRecord*>(r);
  }
};

void Done(cJQDBRecord* r) {
  EXPECT_TRUE(r->Close());
  r->Release();
}

// Random writes, seeks, size changes and reads on a writer, checked step by
// step against the model, then committed and read back from the package.
// Starting contents: none, a stored record, a compressed one, and contents
// just below the spill size so that the run crosses it.
TEST(PackedStreamsModel, WriterFollowsTheModelAndCommitsItsBytes) {
  struct Start {
    const char* name;
    uint32 size;
    bool compressed;
    uint32 ops;
  } starts[] = {
      {"empty", 0, false, 400},
      {"stored", 3000, false, 400},
      {"compressed", 5000, true, 400},
      {"near the spill size", kSpill - 40, false, 60},
      {"past the spill size", kSpill + 1000, false, 40},
  };
  for (const auto& s : starts) {
    uint32 crossed = 0;  // runs that moved from memory into a spill file
    for (uint32 seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE(testing::Message() << s.name << ", seed " << seed);
      std::mt19937 rng(seed * 7919 + s.size);
      Fixture f;
      const cJQResourceKey key = Key(0x51, 2, seed);
      WriterModel m;
      if (s.size) {
        m.bytes = Bytes(rng, s.size, s.compressed);
        f.pkg->SetCompressAll(s.compressed);
        ASSERT_TRUE(f.pkg->WriteRecord(key, m.bytes.data(), s.size));
        ASSERT_EQ(f.pkg->IsRecordCompressed(key), s.compressed);
      }
      f.pkg->SetCompressAll(seed % 2 == 0);
      cJQDBRecordWriter* w = f.OpenWriter(key);
      ASSERT_TRUE(w);
      m.spilled = m.tried = s.size > kSpill;  // a large stored record is preloaded into a spill file
      ASSERT_EQ(w->GetKind(), cJQDBPackedRecord::kWriter);
      for (uint32 op = 0; op < s.ops; ++op) {
        SCOPED_TRACE(testing::Message() << "op " << op);
        const uint32 size = uint32(m.bytes.size());
        switch (rng() % 6) {
          case 0:
          case 1: {
            const uint32 n = rng() % 8 == 0 ? rng() % 9000 : rng() % 70;
            const auto d = Bytes(rng, n, false);
            ASSERT_EQ(w->WriteBytes(d.data(), n), m.Write(d));
            break;
          }
          case 2: {
            // Half the seeks land near the end, where writes cross the spill size.
            const uint32 p = rng() % 2 || size < 500 ? rng() % (size + 200) : size - 500 + rng() % 700;
            ASSERT_TRUE(w->SeekTo(p));
            m.pos = p;
            break;
          }
          case 3: {
            const sint32 d = sint32(rng() % 600) - 300;
            const sint64 p = sint64(m.pos) + d;
            ASSERT_EQ(w->SeekBy(d), p >= 0);
            if (p >= 0) m.pos = uint64(p);
            break;
          }
          case 4: {
            // Grow a little, trim a little, or (below 100,000 bytes, so that
            // large contents stay near the spill size) cut anywhere.
            const uint32 c = rng() % 4;
            const uint32 n = c == 0                       ? size + rng() % 50
                             : c == 1 || size >= 100000 ? size - std::min<uint32>(size, rng() % 1000)
                                                        : (size ? rng() % size : 0);
            ASSERT_TRUE(w->SetSize(n));
            m.bytes.resize(n, 0);
            break;
          }
          default: {
            const uint32 n = rng() % 5 == 0 ? 5000 : rng() % 100;
            std::vector<uint8> got(n, 0xA5), want;
            const bool ok = m.Read(n, want);
            ASSERT_EQ(w->ReadBytes(got.data(), n), ok);
            if (ok) {
              ASSERT_TRUE(got == want);
            } else {
              ASSERT_TRUE(std::all_of(got.begin(), got.end(), [](uint8 b) { return b == 0xA5; }))
                  << "a refused read transfers nothing";
            }
          }
        }
        ASSERT_EQ(w->GetSize(), m.bytes.size());
        ASSERT_EQ(w->GetPosition(), m.pos);
        ASSERT_EQ(w->IsSpilled(), m.spilled);
      }
      crossed += m.spilled && s.size <= kSpill;
      const std::string spill = w->GetSpillPath();
      Done(w);
      if (!spill.empty()) {
        EXPECT_FALSE(std::filesystem::exists(spill));
      }
      EXPECT_EQ(f.pkg->GetRecordSize(key), m.bytes.size());
      EXPECT_TRUE(f.pkg.Read(key) == m.bytes);
      ASSERT_TRUE(f.pkg->Flush());
      EXPECT_TRUE(f.pkg.Read(key) == m.bytes);
    }
    if (s.size == kSpill - 40) {
      EXPECT_GT(crossed, 2u) << "the runs near the spill size cross it";
    }
  }
}

// Two readers of one record at once, driven by random seeks and reads of
// every length class (none, small, across a window, more than a window past
// it, past the end); memory readers also write into their shared bytes, which
// both must see. Record sizes around the small-record limit and the window.
TEST(PackedStreamsModel, ReadersFollowTheModel) {
  static const uint32 kSizes[] = {0, 1, 2, 511, 512, 513, 4095, 4096, 4097, 8191, 8192, 8193, 12289, 70000};
  for (const bool compressed : {false, true}) {
    for (const uint32 size : kSizes) {
      for (uint32 seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(testing::Message() << "size " << size << (compressed ? " compressed" : " stored") << ", seed "
                                        << seed);
        std::mt19937 rng(seed * 104729 + size);
        Fixture f;
        const cJQResourceKey key = Key(0x52, 1, size);
        std::vector<uint8> bytes = Bytes(rng, size, compressed);
        f.pkg->SetCompressAll(compressed);
        ASSERT_TRUE(f.pkg->WriteRecord(key, bytes.data(), size));
        if (seed == 2) {
          ASSERT_TRUE(f.pkg->Flush());
        }
        const bool isCompressed = f.pkg->IsRecordCompressed(key);
        cJQDBPackedRecord* r[2] = {f.OpenReader(key), f.OpenReader(key)};
        ASSERT_TRUE(r[0] && r[1]);
        const auto kind = (!isCompressed && size > 512) ? cJQDBPackedRecord::kWindowReader
                                                        : cJQDBPackedRecord::kMemoryReader;
        uint64 pos[2] = {0, 0};
        for (uint32 op = 0; op < 300; ++op) {
          SCOPED_TRACE(testing::Message() << "op " << op);
          const uint32 i = rng() % 2;
          cJQDBPackedRecord* rd = r[i];
          ASSERT_EQ(rd->GetKind(), kind);
          switch (rng() % 5) {
            case 0: {
              const uint32 p = rng() % (size + 3);
              ASSERT_EQ(rd->SeekTo(p), p < size);
              if (p < size) pos[i] = p;
              break;
            }
            case 1: {
              const sint32 d = sint32(rng() % 10000) - 5000;
              const sint64 p = sint64(pos[i]) + d;
              const bool ok = p >= 0 && p < sint64(size);
              ASSERT_EQ(rd->SeekBy(d), ok);
              if (ok) pos[i] = uint64(p);
              break;
            }
            case 2: {
              if (kind != cJQDBPackedRecord::kMemoryReader) {
                uint8 b = 0;
                ASSERT_FALSE(rd->WriteBytes(&b, 1));
                break;
              }
              const uint32 n = rng() % 20;
              const auto d = Bytes(rng, n, false);
              const bool ok = pos[i] + n < size;
              ASSERT_EQ(rd->WriteBytes(d.data(), n), ok);
              if (ok) {
                std::copy(d.begin(), d.end(), bytes.begin() + ptrdiff_t(pos[i]));
                pos[i] += n;
              }
              break;
            }
            default: {
              static const uint32 kLengths[] = {0, 1, 7, 100, 4095, 4096, 4097, 8192, 9000};
              const uint32 n = rng() % 3 == 0 ? uint32(size - pos[i] + rng() % 3) : kLengths[rng() % 9];
              std::vector<uint8> got(n, 0xA5);
              const bool ok = pos[i] + n <= size;
              const bool errBefore = rd->HasError();
              ASSERT_EQ(rd->ReadBytes(got.data(), n), ok);
              if (ok) {
                ASSERT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + ptrdiff_t(pos[i])));
                pos[i] += n;
                ASSERT_EQ(rd->HasError(), errBefore);
              } else {
                ASSERT_TRUE(std::all_of(got.begin(), got.end(), [](uint8 b) { return b == 0xA5; }));
                ASSERT_TRUE(rd->HasError());
              }
            }
          }
          ASSERT_EQ(rd->GetPosition(), pos[i]);
          ASSERT_EQ(rd->GetSize(), size);
        }
        Done(r[0]);
        Done(r[1]);
      }
    }
  }
}

// A window reader keeps reading the record it was opened on while other
// records are written, replaced, deleted and saved around it, in memory and
// after the package is flushed; the key itself refuses every change while it
// is open.
TEST(PackedStreamsModel, WindowReaderBesideChangesToOtherRecords) {
  for (uint32 seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    Fixture f;
    f.pkg->SetCompressAll(false);
    const cJQResourceKey key = Key(0x53, 0, 0);
    const auto bytes = Bytes(rng, 20000, false);
    ASSERT_TRUE(f.pkg->WriteRecord(key, bytes.data(), 20000));
    for (uint32 i = 1; i <= 30; ++i) {
      const auto v = Bytes(rng, 600 + rng() % 3000, false);
      ASSERT_TRUE(f.pkg->WriteRecord(Key(0x53, 0, i), v.data(), uint32(v.size())));
    }
    if (seed % 2) {
      ASSERT_TRUE(f.pkg->Flush());
    }
    cJQDBPackedRecord* r = f.OpenReader(key);
    ASSERT_TRUE(r);
    EXPECT_FALSE(f.pkg->WriteRecord(key, bytes.data(), 10));
    EXPECT_FALSE(f.pkg->DeleteRecord(key));
    cJQDBRecord* other = nullptr;
    EXPECT_FALSE(f.pkg->OpenRecord(key, &other, 3));
    uint32 pos = 0;
    for (uint32 round = 0; round < 40; ++round) {
      const uint32 i = 1 + rng() % 30;
      if (rng() % 3 == 0) {
        f.pkg->DeleteRecord(Key(0x53, 0, i));
      } else {
        const auto v = Bytes(rng, 600 + rng() % 5000, false);
        ASSERT_TRUE(f.pkg->WriteRecord(Key(0x53, 0, i), v.data(), uint32(v.size())));
      }
      if (round % 10 == 9) {
        ASSERT_TRUE(f.pkg->Flush());
      }
      const uint32 n = std::min<uint32>(20000 - pos, rng() % 2000);
      std::vector<uint8> got(n);
      ASSERT_TRUE(r->ReadBytes(got.data(), n));
      ASSERT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + pos)) << "round " << round;
      pos += n;
      if (pos == 20000 || rng() % 4 == 0) {
        pos = rng() % 20000;
        ASSERT_TRUE(r->SeekTo(pos));
      }
    }
    Done(r);
    EXPECT_TRUE(f.pkg.Read(key) == bytes);
  }
}

// Window readers whose file reads fail now and then: a failed read reports
// the error and never leaves stale or partly read bytes behind, so the same
// read, repeated from where it started once the file answers again, gives the
// record's bytes.
TEST(PackedStreamsModel, WindowReaderRecoversFromFailedFileReads) {
  for (uint32 seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    TempDir dir;
    FaultFS fs;
    const std::string path = dir.File("f.package");
    fs.onlyPath = path;
    Package pkg(path, &fs);
    pkg->SetCompressAll(false);
    ASSERT_TRUE(pkg->Open(true, true));
    const uint32 size = 9000 + rng() % 20000;
    const auto bytes = Bytes(rng, size, false);
    ASSERT_TRUE(pkg->WriteRecord(Key(0x54, 0, 0), bytes.data(), size));
    cJQDBRecord* r = nullptr;
    ASSERT_TRUE(pkg->OpenRecord(Key(0x54, 0, 0), &r, 1));
    auto* s = static_cast<cJQDBRecordStream*>(r);
    uint32 failures = 0;
    for (uint32 op = 0; op < 200; ++op) {
      SCOPED_TRACE(testing::Message() << "op " << op);
      const uint32 at = rng() % size;
      static const uint32 kLengths[] = {1, 10, 4095, 4096, 4097, 9000};
      const uint32 n = std::min(size - at, kLengths[rng() % 6]);
      ASSERT_TRUE(s->SeekTo(at));
      fs.Reset(Op::kRead, rng() % 3 == 0 ? 1 : 0);
      std::vector<uint8> got(n);
      if (!s->ReadBytes(got.data(), n)) {
        ASSERT_TRUE(fs.failed);
        ASSERT_TRUE(s->HasError());
        ASSERT_GE(s->GetPosition(), at);
        ASSERT_LT(s->GetPosition(), at + n);
        ++failures;
        fs.Reset(Op::kRead, 0);
        ASSERT_TRUE(s->SeekTo(at));
        ASSERT_TRUE(s->ReadBytes(got.data(), n));
      }
      ASSERT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + at));
    }
    EXPECT_GT(failures, 10u);
    ASSERT_TRUE(r->Close());
    r->Release();
  }
}

// Passes everything to a fault-injecting file system and remembers the
// temporary files made through it.
class TempRecordingFS final : public cIJQDBFileSystem {
 public:
  FaultFS faults;
  std::vector<std::string> temps;
  std::unique_ptr<cIJQDBFile> NewFile() override { return faults.NewFile(); }
  bool Rename(const std::string& a, const std::string& b) override { return faults.Rename(a, b); }
  bool Remove(const std::string& p) override { return faults.Remove(p); }
  bool Exists(const std::string& p) override { return faults.Exists(p); }
  bool SyncDirectory(const std::string& d) override { return faults.SyncDirectory(d); }
  bool MakeUniqueFile(const std::string& d, const std::string& p, std::string& out) override {
    return faults.MakeUniqueFile(d, p, out);
  }
  bool MakeTempFile(const std::string& p, std::string& out) override {
    const bool ok = faults.MakeTempFile(p, out);
    if (ok) temps.push_back(out);
    return ok;
  }
  bool GetTimeAndSize(const std::string& p, uint32& t, uint64& sz) override { return faults.GetTimeAndSize(p, t, sz); }
};

// A spill that cannot be made (no temporary file, the file does not open, the
// first write into it fails) leaves the writer in memory with its contents
// whole, leaves no temporary file behind and is not tried again for that
// record; a spilled writer whose later write fails is not committed, and the
// key keeps its previous contents.
TEST(PackedStreamsModel, SpillFailuresKeepTheContents) {
  struct Case {
    const char* name;
    Op op;
    bool afterSpill;  // the fault hits a write into an existing spill file
  } cases[] = {
      {"no temporary file", Op::kMakeTemp, false},
      {"the file does not open", Op::kOpen, false},
      {"the first write fails", Op::kWrite, false},
      {"a later write fails", Op::kWrite, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    TempRecordingFS fs;
    Package pkg(dir.File("w.package"), &fs);
    pkg->SetCompressAll(false);
    ASSERT_TRUE(pkg->Open(true, true));
    const cJQResourceKey key = Key(0x55, 0, 1);
    const std::vector<uint8> before = {1, 2, 3};
    ASSERT_TRUE(pkg->WriteRecord(key, before.data(), 3));
    cJQDBRecord* r = nullptr;
    ASSERT_TRUE(pkg->OpenRecord(key, &r, 3));
    auto* w = static_cast<cJQDBRecordWriter*>(r);
    std::mt19937 rng(7);
    const auto first = Bytes(rng, kSpill - 10, false);
    ASSERT_TRUE(w->SeekTo(0));
    ASSERT_TRUE(w->WriteBytes(first.data(), uint32(first.size())));
    std::vector<uint8> model = first;
    if (c.afterSpill) {
      const auto more = Bytes(rng, 100, false);
      ASSERT_TRUE(w->WriteBytes(more.data(), 100));
      ASSERT_TRUE(w->IsSpilled());
      model.insert(model.end(), more.begin(), more.end());
    }
    fs.faults.Reset(c.op, 1);
    const auto tail = Bytes(rng, 500, false);
    const bool wrote = w->WriteBytes(tail.data(), 500);
    ASSERT_TRUE(fs.faults.failed);
    if (c.afterSpill) {
      EXPECT_FALSE(wrote);
      EXPECT_TRUE(w->HasError());
      EXPECT_FALSE(r->Close()) << "incomplete contents are not committed";
      r->Release();
      EXPECT_EQ(pkg.Read(key), before);
    } else {
      ASSERT_TRUE(wrote);
      model.insert(model.end(), tail.begin(), tail.end());
      EXPECT_FALSE(w->IsSpilled());
      for (const auto& t : fs.temps) EXPECT_FALSE(std::filesystem::exists(t)) << t;
      fs.faults.Reset(c.op, 0);
      const uint32 made = uint32(fs.temps.size());
      ASSERT_TRUE(w->WriteBytes(tail.data(), 500));
      model.insert(model.end(), tail.begin(), tail.end());
      EXPECT_FALSE(w->IsSpilled()) << "no second try for the same record";
      EXPECT_EQ(fs.temps.size(), made);
      EXPECT_EQ(w->GetSize(), model.size());
      EXPECT_TRUE(r->Close());
      r->Release();
      EXPECT_TRUE(pkg.Read(key) == model);
    }
    for (const auto& t : fs.temps) EXPECT_FALSE(std::filesystem::exists(t)) << t;
  }
}

// Readers still held when a read-only package closes: a memory reader keeps
// its bytes; a window reader still gives what its window holds and fails the
// first read that needs the file, and then every other; both close cleanly.
TEST(PackedStreamsModel, ReadersHeldAcrossAReadOnlyClose) {
  TempDir dir;
  const std::string path = dir.File("c.package");
  std::mt19937 rng(3);
  const auto small = Bytes(rng, 300, false), large = Bytes(rng, 9000, false);
  {
    Package w(path);
    w->SetCompressAll(false);
    ASSERT_TRUE(w->Open(true, true));
    ASSERT_TRUE(w->WriteRecord(Key(0x56, 0, 1), small.data(), 300));
    ASSERT_TRUE(w->WriteRecord(Key(0x56, 0, 2), large.data(), 9000));
    ASSERT_TRUE(w->Close());
  }
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, false));
  cJQDBRecord *m = nullptr, *win = nullptr;
  ASSERT_TRUE(pkg->OpenRecord(Key(0x56, 0, 1), &m, 1));
  ASSERT_TRUE(pkg->OpenRecord(Key(0x56, 0, 2), &win, 1));
  auto* ms = static_cast<cJQDBRecordStream*>(m);
  auto* ws = static_cast<cJQDBRecordStream*>(win);
  uint8 b[100];
  ASSERT_TRUE(ws->ReadBytes(b, 10));  // fills the window with the first 4,096 bytes
  ASSERT_TRUE(pkg->Close());
  EXPECT_TRUE(pkg->IsRecordOpen(Key(0x56, 0, 1)));
  ASSERT_TRUE(ms->SeekTo(200));
  ASSERT_TRUE(ms->ReadBytes(b, 100));
  EXPECT_TRUE(std::equal(b, b + 100, small.begin() + 200));
  ASSERT_TRUE(ws->SeekTo(4000));
  ASSERT_TRUE(ws->ReadBytes(b, 96));
  EXPECT_TRUE(std::equal(b, b + 96, large.begin() + 4000));
  EXPECT_FALSE(ws->ReadBytes(b, 1));
  EXPECT_TRUE(ws->HasError());
  EXPECT_EQ(ws->GetPosition(), 4096u);
  EXPECT_FALSE(ws->ReadBytes(b, 100));
  EXPECT_TRUE(m->Close());
  EXPECT_TRUE(win->Close());
  m->Release();
  win->Release();
}

}  // namespace
