/*
 * Checks the package format from both directions. Some tests assemble the file bytes with
 * PackageBuilder, change them with Put and open the result through Package; others write through
 * Package and then decode the raw bytes. Written state is inspected only after a Flush or Close,
 * because that is the point at which the tests expect header, index and hole list to be on disk.
 * The tests that use files work in a TempDir of their own, so no package carries over from one
 * test to another. The last test leaves files aside and compares the index containers directly in
 * memory.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "persist/JQDBIndex.h"
#include "test_util.h"

using namespace jqdbtest;

namespace {

// The smallest useful fixture: two uncompressed records of 12 and 6 bytes. Other tests rely on
// these lengths, since the hole offsets in HolesOverUsedAreasAreNeverReused are chosen against
// them, so changing a text here shifts what those holes cover.
PackageBuilder TwoRecords() {
  PackageBuilder b;
  b.records.push_back({Key(0x10, 0x20, 0x30), Text("first record")});
  b.records.push_back({Key(0x11, 0x21, 0x31), Text("second")});
  return b;
}

// Every rejected header leaves the package unopened and its bytes untouched,
// also when opening for writing.
TEST(PackageFormat, RejectedHeadersLeaveTheFileAlone) {
  // Each mutation damages a freshly built valid package, so the rejection can be put down to that
  // one change.
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8>&)> mutate;
  } cases[] = {
      {"wrong magic", [](auto& b) { b[0] = 'X'; }},
      {"BUSY marker", [](auto& b) { std::memcpy(b.data(), "BUSY", 4); }},
      {"major version 2", [](auto& b) { Put(b, kHdrMajor, 2); }},
      {"index minor 0", [](auto& b) { Put(b, kHdrIndexMinor, 0); }},
      {"absurd index count", [](auto& b) { Put(b, kHdrIndexCount, 0x7FFFFFF); }},
      {"absurd hole count", [](auto& b) { Put(b, kHdrHoleCount, 0x7FFFFFF); }},
      {"index offset at file end", [](auto& b) { Put(b, kHdrIndexOffset, uint32(b.size())); }},
      {"index area past end", [](auto& b) { Put(b, kHdrIndexSize, 1000); }},
      {"index entries past end", [](auto& b) { Put(b, kHdrIndexCount, 50); }},
      {"hole count disagrees with size", [](auto& b) {
         // Three holes of 8 bytes need 24 bytes, but the header claims 32, so count and size
         // contradict each other.
         Put(b, kHdrHoleCount, 3);
         Put(b, kHdrHoleOffset, 96);
         Put(b, kHdrHoleSize, 32);
       }},
      {"hole list below header end", [](auto& b) {
         // Count and size agree here (1 hole, 8 bytes); what is wrong is the offset 50, which lies
         // inside the 96-byte header.
         Put(b, kHdrHoleCount, 1);
         Put(b, kHdrHoleOffset, 50);
         Put(b, kHdrHoleSize, 8);
       }},
      {"hole count with offset 0", [](auto& b) {
         // Again count and size agree, so the rejection has to come from offset 0 alone.
         Put(b, kHdrHoleCount, 1);
         Put(b, kHdrHoleOffset, 0);
         Put(b, kHdrHoleSize, 8);
       }},
      {"truncated inside the index", [](auto& b) { b.erase(b.end() - 3, b.end()); }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File("p.package");
    auto bytes = TwoRecords().Build();
    c.mutate(bytes);
    WriteFile(path, bytes);
    // Both modes run on the same file without rewriting it in between. The comparison after the
    // loop therefore covers the failed read-only open as well as the failed writable one.
    for (bool write : {false, true}) {
      Package pkg(path);
      EXPECT_FALSE(pkg->Open(true, write)) << c.what << " write=" << write;
      EXPECT_FALSE(pkg->IsOpen()) << c.what;
      // A lookup after the failed open, with the open mode set for writing, must still miss. It
      // comes before the byte comparison, so a change to the file made on this path would show
      // there too.
      pkg->SetOpenMode(true, true);
      EXPECT_FALSE(pkg->HasRecord(Key(0x10, 0x20, 0x30))) << c.what;
    }
    EXPECT_EQ(ReadFile(path), bytes) << c.what;
  }
}

TEST(PackageFormat, AcceptedHeaders) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8>&)> mutate;
  } cases[] = {
      {"as built", [](auto&) {}},
      {"major 1 minor 0 with index minor 0", [](auto& b) {
         Put(b, kHdrMinor, 0);
         Put(b, kHdrIndexMinor, 0);
       }},
      {"major 0", [](auto& b) {
         // With major 0 an index minor of 0 is accepted even though the builder's header minor is
         // left as it was.
         Put(b, kHdrMajor, 0);
         Put(b, kHdrIndexMinor, 0);
       }},
      {"index reaching exactly to the end", [](auto&) {}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File("p.package");
    auto bytes = TwoRecords().Build();
    c.mutate(bytes);
    WriteFile(path, bytes);
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, false)) << c.what;
    EXPECT_EQ(pkg.Read(Key(0x10, 0x20, 0x30)), Text("first record")) << c.what;
    EXPECT_EQ(pkg.Read(Key(0x11, 0x21, 0x31)), Text("second")) << c.what;
  }
}

// A hole list naming areas that records, the index or the list itself still
// use is read as it is by the format's rules, but those holes are never handed
// out: the package opens, and writing into it leaves every record intact.
TEST(PackageFormat, HolesOverUsedAreasAreNeverReused) {
  // Records start at 96, right behind the header. With the 12-byte and 6-byte records back to
  // back, {2, 14} covers bytes 98 to 111 and so cuts into both, and {12, 6} is exactly the second
  // record, bytes 108 to 113.
  struct Case {
    const char* what;
    std::vector<std::pair<uint32, uint32>> holes;  // offsets from the first record's start
  } cases[] = {
      {"hole over a record", {{0, 4}}},
      {"hole over both records", {{2, 14}}},
      {"holes overlapping each other and the index", {{12, 6}, {14, 40}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.File("p.package");
    PackageBuilder b = TwoRecords();
    for (const auto& h : c.holes) b.holes.push_back({96 + h.first, h.second});
    WriteFile(path, b.Build());
    {
      Package pkg(path);
      ASSERT_TRUE(pkg->Open(true, true)) << c.what;
      // Four bytes per record is the size of the smallest hole in the table, so these writes would
      // fit into any of the listed areas. Landing in one would overwrite a record or the index.
      for (uint32 i = 0; i < 8; ++i)
        ASSERT_TRUE(pkg->WriteRecord(Key(9, 9, i), Text("new" + std::to_string(i)).data(), 4)) << c.what;
      ASSERT_TRUE(pkg->Close()) << c.what;
    }
    // A new Package loads the index from disk, so the reads below test what Close stored and not
    // what the writer still had in memory.
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, false)) << c.what;
    EXPECT_EQ(pkg.Read(Key(0x10, 0x20, 0x30)), Text("first record")) << c.what;
    EXPECT_EQ(pkg.Read(Key(0x11, 0x21, 0x31)), Text("second")) << c.what;
    for (uint32 i = 0; i < 8; ++i) EXPECT_EQ(pkg.Read(Key(9, 9, i)), Text("new" + std::to_string(i))) << c.what;
  }
}

TEST(PackageFormat, EmptyAndCreatedPackages) {
  TempDir dir;
  const std::string path = dir.File("new.package");
  {
    Package pkg(path);
    // The order of these calls matters: the first two must fail without creating the file, the
    // third creates it, and the fourth must fail because a package is already open.
    EXPECT_FALSE(pkg->Open(false, false));
    EXPECT_FALSE(pkg->Open(true, false)) << "missing file read-only";
    ASSERT_TRUE(pkg->Open(true, true));
    EXPECT_FALSE(pkg->Open(true, true)) << "already open";
    EXPECT_TRUE(pkg->Close());
  }
  auto bytes = ReadFile(path);
  // A package without records is just its header: no index and no hole list follow the 96 bytes.
  ASSERT_EQ(bytes.size(), 96u);
  EXPECT_EQ(std::memcmp(bytes.data(), "DBPF", 4), 0);
  EXPECT_EQ(JQDBGetLE32(&bytes[kHdrMajor]), 1u);
  EXPECT_EQ(JQDBGetLE32(&bytes[kHdrMinor]), 1u);
  EXPECT_EQ(JQDBGetLE32(&bytes[kHdrIndexMajor]), 7u);
  EXPECT_EQ(JQDBGetLE32(&bytes[kHdrIndexMinor]), 1u);
  // Walks the header words from the index count up to, but not including, the index minor; all of
  // them are zero while there is nothing to point at.
  for (uint32 w = kHdrIndexCount; w < kHdrIndexMinor; w += 4) EXPECT_EQ(JQDBGetLE32(&bytes[w]), 0u);
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, false));
  EXPECT_EQ(pkg->GetRecordCount(), 0u);
  // Starts at a nonzero value so that the zero expected below has to be written by GetFreeSpace.
  uint32 count = 9;
  uint64 free = 9;
  EXPECT_TRUE(pkg->GetFreeSpace(count, free));
  EXPECT_EQ(count, 0u);

  // An empty existing file opened read-only fails; for writing it becomes a package.
  const std::string empty = dir.File("empty.package");
  WriteFile(empty, {});
  Package e(empty);
  EXPECT_FALSE(e->Open(true, false));
  EXPECT_TRUE(e->Open(true, true));
}

// Opening for writing and closing again without a change must not rewrite the file, so the 100
// bytes behind the index survive along with the rest.
TEST(PackageFormat, TrailingBytesAreNotCutAtOpen) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  auto bytes = TwoRecords().Build();
  bytes.insert(bytes.end(), 100, 0x5A);
  WriteFile(path, bytes);
  {
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, true));
    EXPECT_TRUE(pkg->Close());
  }
  EXPECT_EQ(ReadFile(path), bytes);
}

TEST(PackageFormat, EmbeddedPackageFoundAcrossBlockBoundaries) {
  // The marker starts so that it spans the first two 512-byte blocks, lies
  // right at a block start, and sits deep in the file.
  for (uint32 lead : {500u, 504u, 496u, 1000u, 5000u}) {
    TempDir dir;
    const std::string path = dir.File("host.bin");
    std::vector<uint8> file(lead, 0x42);
    file.insert(file.end(), JQDBEmbeddedMarker(), JQDBEmbeddedMarker() + kJQDBEmbeddedMarkerSize);
    // Taken after the marker has been appended, so base is the position of the package's own
    // header: lead plus the marker size.
    const uint32 base = uint32(file.size());
    auto pkgBytes = TwoRecords().Build();
    // Offsets count from the base offset; checks compare with the whole file.
    file.insert(file.end(), pkgBytes.begin(), pkgBytes.end());
    WriteFile(path, file);
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, false)) << lead;
    EXPECT_EQ(pkg->GetBaseOffset(), base);
    EXPECT_EQ(pkg.Read(Key(0x11, 0x21, 0x31)), Text("second"));
    // Needed before the next check: Open also fails on a package that is already open, which would
    // hide whether the writable open itself is refused.
    pkg->Close();
    EXPECT_FALSE(pkg->Open(true, true)) << "embedded packages are read only";
    EXPECT_EQ(ReadFile(path), file);
  }
}

// The marker alone does not make a package. The four bytes behind it differ from DBPF in the last
// letter, and the file ends there, well short of a full header.
TEST(PackageFormat, MarkerWithoutPackageIsNotAPackage) {
  TempDir dir;
  const std::string path = dir.File("host.bin");
  std::vector<uint8> file(700, 1);
  file.insert(file.end(), JQDBEmbeddedMarker(), JQDBEmbeddedMarker() + kJQDBEmbeddedMarkerSize);
  file.insert(file.end(), {'D', 'B', 'P', 'X'});
  WriteFile(path, file);
  Package pkg(path);
  EXPECT_FALSE(pkg->Open(true, false));
}

TEST(PackageFormat, DirectoryEntriesForUnknownKeysAreIgnored) {
  PackageBuilder b = TwoRecords();
  // A directory naming one unknown key.
  std::vector<uint8> dirRec(16);
  // A 16-byte directory entry holds type, group, instance and uncompressed size, here 5000 for a
  // key that has no index entry.
  Put(dirRec, 0, 0x77);
  Put(dirRec, 4, 0x77);
  Put(dirRec, 8, 0x77);
  Put(dirRec, 12, 5000);
  b.records.push_back({cJQDBSegmentPackedFile::kDirectoryKey, dirRec});
  TempDir dir;
  const std::string path = dir.File("p.package");
  WriteFile(path, b.Build());
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, false));
  EXPECT_FALSE(pkg->HasRecord(Key(0x77, 0x77, 0x77)));
  EXPECT_FALSE(pkg->IsRecordCompressed(Key(0x10, 0x20, 0x30)));
  cJQResourceKeyList keys;
  // The index holds three entries, but the directory record is internal and must not be counted or
  // listed as a key.
  EXPECT_EQ(pkg->GetKeyList(&keys), 2u);
  for (const auto& k : keys) EXPECT_NE(k.mnType, kTypeCompressionDirectory);
}

// More compressed records with sizes above 16 bits than the compact index's
// table of large sizes holds: the last ones must still read as compressed
// (read raw, their bytes would be the stored block).
TEST(PackageFormat, ManyLargeCompressedRecordsAllDecompress) {
  // 0x10000 is 65536, the first size that no longer fits in 16 bits, and 65540 records are a few
  // more than 16 bits can number.
  const uint32 n = 65540, usize = 0x10000;
  std::vector<uint8> plain(usize);
  // Sixteen runs of 4096 equal bytes, which compress to a small block and keep the file manageable
  // despite the number of records.
  for (uint32 i = 0; i < usize; ++i) plain[i] = uint8(i / 4096);
  cJQCompressor codec;
  std::vector<uint8> block(codec.GetMaxCompressedSize(usize));
  uint32 len = 0;
  ASSERT_TRUE(codec.Compress(plain.data(), usize, block.data(), len));
  block.resize(len);
  PackageBuilder b;
  std::vector<uint8> directory;
  for (uint32 i = 0; i < n; ++i) {
    b.records.push_back({Key(7, 1, i), block});
    // Put at the current end of the vector extends it, so this appends four words, or 16 bytes,
    // for each record.
    for (uint32 w : {7u, 1u, i, usize}) Put(directory, uint32(directory.size()), w);
  }
  b.records.push_back({cJQDBSegmentPackedFile::kDirectoryKey, directory});
  TempDir dir;
  const std::string path = dir.File("p.package");
  WriteFile(path, b.Build());
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, false));
  // Samples the first record, the two indices around the 16-bit limit and the last one instead of
  // decompressing all 65540.
  for (uint32 i : {0u, 65534u, 65535u, n - 1}) {
    EXPECT_TRUE(pkg->IsRecordCompressed(Key(7, 1, i))) << i;
    EXPECT_EQ(pkg->GetRecordSize(Key(7, 1, i)), usize) << i;
    EXPECT_EQ(pkg.Read(Key(7, 1, i)), plain) << i;
  }
}

// 63 records load into the vector index, 64 into the compact one; both find
// every record, the fallbacks work, and sizes above 16 bits survive.
TEST(PackageFormat, SixtyThreeAndSixtyFourRecords) {
  for (uint32 n : {63u, 64u}) {
    PackageBuilder b;
    // Index minor 2 stores the instance-high word, which record 7 needs for its 0x1234.
    b.minor = 2;
    for (uint32 i = 0; i < n; ++i) {
      // Record 5 is the one above 16 bits: cut down to 16 bits, 70000 would come back as 4464. The
      // others have distinct lengths, and each is filled with its own number, so a mixed-up entry
      // shows in the size or the first byte.
      std::vector<uint8> bytes(i == 5 ? 70000 : 10 + i, uint8(i));
      b.records.push_back({Key(0x100 + i % 3, 0x200 + i % 2, i, i == 7 ? 0x1234 : 0), bytes});
    }
    TempDir dir;
    const std::string path = dir.File("p.package");
    WriteFile(path, b.Build());
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, false));
    for (uint32 i = 0; i < n; ++i) {
      const auto k = Key(0x100 + i % 3, 0x200 + i % 2, i, i == 7 ? 0x1234 : 0);
      auto got = pkg.Read(k);
      ASSERT_EQ(got.size(), i == 5 ? 70000u : 10 + i) << n << " " << i;
      EXPECT_EQ(got[0], uint8(i));
    }
    // Record 7 is stored with instance-high 0x1234, so asking with 0 misses until any
    // instance-high is allowed to match.
    const auto high = Key(0x100 + 7 % 3, 0x200 + 7 % 2, 7, 0);
    EXPECT_FALSE(pkg->HasRecord(high));
    pkg->SetAnyInstanceHighFallback(true);
    EXPECT_TRUE(pkg->HasRecord(high));
    // Switched off again so that the hit on the zeroed key below can come only from the other
    // fallback.
    pkg->SetAnyInstanceHighFallback(false);
    // The opposite direction: record 8 is stored with instance-high 0 and asked for with 0x99.
    const auto zeroed = Key(0x100 + 8 % 3, 0x200 + 8 % 2, 8, 0x99);
    EXPECT_FALSE(pkg->HasRecord(zeroed));
    pkg->SetZeroInstanceHighFallback(true);
    EXPECT_TRUE(pkg->HasRecord(zeroed));
    cJQResourceKeyList keys;
    EXPECT_EQ(pkg->GetKeyList(&keys), n);
    // GetKeyList returns the keys in order of their offset in the file, not in key order.
    for (size_t i = 1; i < keys.size(); ++i)
      EXPECT_LE(pkg->GetRecordOffset(keys[i - 1]), pkg->GetRecordOffset(keys[i]));
  }
}

// The writer picks the index minor from the keys present at each flush. One key with a nonzero
// instance-high moves all entries to 24 bytes; once it is deleted, the remaining entry goes back
// to 20 bytes and minor 1.
TEST(PackageFormat, IndexMinorFollowsInstanceHigh) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, true));
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 1), Text("one").data(), 3));
  ASSERT_TRUE(pkg->WriteRecord(Key(1, 1, 2, 0xABC), Text("two").data(), 3));
  ASSERT_TRUE(pkg->Flush());
  auto bytes = ReadFile(path);
  EXPECT_EQ(JQDBGetLE32(&bytes[kHdrIndexMinor]), 2u);
  EXPECT_EQ(JQDBGetLE32(&bytes[kHdrIndexSize]), 2u * 24);
  ASSERT_TRUE(pkg->DeleteRecord(Key(1, 1, 2, 0xABC)));
  ASSERT_TRUE(pkg->Flush());
  bytes = ReadFile(path);
  EXPECT_EQ(JQDBGetLE32(&bytes[kHdrIndexMinor]), 1u);
  EXPECT_EQ(JQDBGetLE32(&bytes[kHdrIndexSize]), 20u);
}

// Every byte of a written package, checked by hand: one record "abc" of type 5.
TEST(PackageFormat, WrittenBytesFollowTheLayout) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  {
    Package pkg(path);
    // Set before the package exists; the words must be kept and end up in the header of the file
    // that Open creates.
    pkg->SetPendingUserWords(0xA1, 0xB2);
    ASSERT_TRUE(pkg->Open(true, true));
    ASSERT_TRUE(pkg->WriteRecord(Key(5, 6, 7), Text("abc").data(), 3));
    ASSERT_TRUE(pkg->Close());
  }
  auto b = ReadFile(path);
  // Starting from zeros means that header fields not set below are expected to be 0, including
  // those of the hole list.
  std::vector<uint8> want(96, 0);
  std::memcpy(want.data(), "DBPF", 4);
  Put(want, kHdrMajor, 1);
  Put(want, kHdrMinor, 1);
  Put(want, kHdrUserA, 0xA1);
  Put(want, kHdrUserB, 0xB2);
  Put(want, kHdrIndexMajor, 7);
  Put(want, kHdrIndexCount, 1);
  // The index follows the record directly: 96 header bytes plus 3 bytes of "abc" give 99.
  Put(want, kHdrIndexOffset, 99);
  Put(want, kHdrIndexSize, 20);
  Put(want, kHdrIndexMinor, 1);
  want.insert(want.end(), {'a', 'b', 'c'});
  // The index entry under minor 1: type, group, instance, offset 96 and size 3, five words or 20
  // bytes, for a file of 119 bytes.
  for (uint32 w : {5u, 6u, 7u, 96u, 3u}) Put(want, uint32(want.size()), w);
  EXPECT_EQ(b, want);
}

}  // namespace

namespace {

// The compressed-record directory and the hole list as written, read back
// from the file's bytes: directory entries of 20 bytes under index minor 2
// and 16 bytes under minor 1, compressed records holding one codec block with
// the listed size, and a sorted hole list that no other area overlaps.
TEST(PackageFormat, WrittenDirectoryAndHoleListBytes) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  std::vector<uint8> text;
  // Forty repeats of 11 characters make 440 bytes, repetitive enough to be stored compressed.
  for (int i = 0; i < 40; ++i) for (char c : std::string("floor wall ")) text.push_back(uint8(c));
  const uint32 usize = uint32(text.size());
  struct Entry {
    cJQResourceKey key;
    uint32 offset, size;
  };
  // Decodes the index and the directory straight from the bytes, without the package classes, so
  // that a matching mistake in writer and reader cannot cancel out. Fills both vectors anew and
  // returns the index minor, which decides both entry widths.
  auto parse = [&](std::vector<uint8>& b, std::vector<Entry>& index, std::vector<std::vector<uint32>>& directory) {
    const uint32 minor = JQDBGetLE32(&b[kHdrIndexMinor]), stride = minor == 2 ? 24 : 20;
    const uint32 count = JQDBGetLE32(&b[kHdrIndexCount]), at = JQDBGetLE32(&b[kHdrIndexOffset]);
    EXPECT_EQ(JQDBGetLE32(&b[kHdrIndexSize]), count * stride);
    index.clear();
    directory.clear();
    for (uint32 i = 0; i < count; ++i) {
      const uint8* e = &b[at + i * stride];
      // Offset and size are the last two words of an entry, so they are addressed from its end:
      // bytes 16 and 20 of a 24-byte entry, 12 and 16 of a 20-byte one. Without the fourth key
      // word, instance-high reads as 0.
      Entry x{{JQDBGetLE32(e), JQDBGetLE32(e + 4), JQDBGetLE32(e + 8), minor == 2 ? JQDBGetLE32(e + 12) : 0},
              JQDBGetLE32(e + stride - 8), JQDBGetLE32(e + stride - 4)};
      index.push_back(x);
      if (x.key.mnType != 0xE86B1EEF) continue;
      EXPECT_EQ(x.key.mnGroup, 0xE86B1EEFu);
      EXPECT_EQ(x.key.mnInstance, 0x286B1F03u);
      const uint32 dstride = minor == 2 ? 20 : 16;
      EXPECT_EQ(x.size % dstride, 0u);
      for (uint32 d = 0; d < x.size; d += dstride) {
        std::vector<uint32> words;
        for (uint32 w = 0; w < dstride; w += 4) words.push_back(JQDBGetLE32(&b[x.offset + d + w]));
        directory.push_back(words);
      }
    }
    return minor;
  };
  // Checks the block's own header before decompressing it: its stored size in little-endian order,
  // the bytes 0x10 0xFB, then the uncompressed size as three bytes with the highest first. For 440
  // these are 00 01 B8.
  auto blockAt = [&](std::vector<uint8>& b, const Entry& e) {
    EXPECT_EQ(JQDBGetLE32(&b[e.offset]), e.size);
    EXPECT_EQ(b[e.offset + 4], 0x10);
    EXPECT_EQ(b[e.offset + 5], 0xFB);
    EXPECT_EQ((uint32(b[e.offset + 6]) << 16) | (uint32(b[e.offset + 7]) << 8) | b[e.offset + 8], usize);
    std::vector<uint8> out(usize);
    uint32 got = 0;
    EXPECT_TRUE(cJQCompressor().Decompress(&b[e.offset], e.size, out.data(), usize, got));
    EXPECT_EQ(out, text);
  };

  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, true));
  pkg->SetOptions(kJQDBOptReuseFreeSpace | kJQDBOptDeferFree);
  ASSERT_TRUE(pkg->WriteRecord(Key(5, 6, 7), text.data(), usize));
  ASSERT_TRUE(pkg->WriteRecord(Key(5, 6, 8, 0x99), text.data(), usize));
  ASSERT_TRUE(pkg->WriteRecord(Key(5, 6, 9), Text("abc").data(), 3));
  ASSERT_TRUE(pkg->WriteRecord(Key(5, 6, 10), Text("last one").data(), 8));
  ASSERT_TRUE(pkg->Flush());

  std::vector<Entry> index;
  std::vector<std::vector<uint32>> directory;
  auto b = ReadFile(path);
  EXPECT_EQ(parse(b, index, directory), 2u);
  // Four written records plus the directory record, which has an ordinary index entry in the file.
  EXPECT_EQ(index.size(), 5u);
  // Sorted so that the comparison does not depend on the order in which the directory was written.
  std::sort(directory.begin(), directory.end());
  // Only the two 440-byte records are listed; the two short ones were stored as they are and have
  // no directory entry.
  EXPECT_EQ(directory, (std::vector<std::vector<uint32>>{{5, 6, 7, 0, usize}, {5, 6, 8, 0x99, usize}}));
  for (const auto& e : index)
    if (e.key.mnType == 5 && e.key.mnInstance <= 8) blockAt(b, e);

  // Without the instance-high key: minor 1, 16-byte directory entries, and
  // the freed areas listed as holes.
  ASSERT_TRUE(pkg->DeleteRecord(Key(5, 6, 8, 0x99)));
  ASSERT_TRUE(pkg->DeleteRecord(Key(5, 6, 9)));
  ASSERT_TRUE(pkg->Flush());
  b = ReadFile(path);
  EXPECT_EQ(parse(b, index, directory), 1u);
  EXPECT_EQ(index.size(), 3u);
  EXPECT_EQ(directory, (std::vector<std::vector<uint32>>{{5, 6, 7, usize}}));
  for (const auto& e : index)
    if (e.key.mnType == 5 && e.key.mnInstance == 7) blockAt(b, e);

  const uint32 holes = JQDBGetLE32(&b[kHdrHoleCount]), hoff = JQDBGetLE32(&b[kHdrHoleOffset]);
  // Without a hole, the loop below would run zero times and prove nothing.
  ASSERT_GT(holes, 0u);
  EXPECT_EQ(JQDBGetLE32(&b[kHdrHoleSize]), holes * 8);
  // The areas in use: the header, the index and the hole list itself; the records, including the
  // directory, are added next.
  std::vector<std::pair<uint32, uint32>> used = {{0, 96},
                                                 {JQDBGetLE32(&b[kHdrIndexOffset]), JQDBGetLE32(&b[kHdrIndexSize])},
                                                 {hoff, holes * 8}};
  for (const auto& e : index) used.push_back({e.offset, e.size});
  uint32 prevEnd = 0;
  for (uint32 i = 0; i < holes; ++i) {
    const uint32 off = JQDBGetLE32(&b[hoff + i * 8]), size = JQDBGetLE32(&b[hoff + i * 8 + 4]);
    EXPECT_GT(size, 0u);
    // Strictly less, because a hole starting exactly where the previous one ended should have been
    // merged with it.
    EXPECT_LT(prevEnd, off) << "sorted, and touching holes merged";
    EXPECT_LT(uint64(off) + size, b.size()) << "a hole at the end is cut, not listed";
    // Areas are half open, so a hole may begin at the very byte where a used area ends.
    for (const auto& u : used) EXPECT_TRUE(u.first + u.second <= off || off + size <= u.first) << off;
    prevEnd = off + size;
  }
  EXPECT_EQ(pkg.Read(Key(5, 6, 7)), text);
  EXPECT_EQ(pkg.Read(Key(5, 6, 10)), Text("last one"));
}


// The three index containers answer alike: exact keys, the two instance-high
// fallbacks, sizes above 16 bits (the compact form's side table), and every
// field through the export that makes an index writable and through the file
// form.
TEST(PackageIndex, ContainersAgree) {
  std::vector<sJQDBFullEntry> entries;
  for (uint32 i = 0; i < 70; ++i) {
    const uint32 size = i == 3 ? 70000u : 10u;
    // Ten instances under seven instance-high values from 0 to 0x6000; entry 37, for example, has
    // instance 7 and instance-high 0x3000. Each instance thus has a variant with 0 for the zero
    // fallback to find. The third entry word carries the uncompressed size together with the
    // committed flag.
    entries.push_back({{5, 6, i % 10, i / 10 * 0x1000u}, {i * 100000u, size, size | kJQDBCommittedBit}});
  }
  const std::function<std::unique_ptr<cJQDBIndex>()> makers[] = {
      [] { return std::make_unique<cJQDBVectorIndex>(); },
      [] { return std::make_unique<cJQDBCompactIndex>(); },
      [] { return cJQDBIndex::MakeWritable(); }};
  for (size_t kind = 0; kind < std::size(makers); ++kind) {
    SCOPED_TRACE(kind);
    auto idx = makers[kind]();
    ASSERT_TRUE(idx->BuildFromEntries(entries.data(), uint32(entries.size()), nullptr));
    for (const auto& f : entries) {
      // The entry is read completely before the next Find, since a container may reuse the storage
      // behind the returned pointer.
      const sJQDBIndexEntry* e = idx->Find(f.mKey, false, false);
      ASSERT_TRUE(e);
      EXPECT_EQ(e->mnOffset, f.mEntry.mnOffset);
      EXPECT_EQ(e->mnStoredSize, f.mEntry.mnStoredSize);
      EXPECT_TRUE(e->IsCommitted());
      cJQResourceKey other = f.mKey, found;
      // No entry uses 0x7777, so the exact lookup has to fail and only the zero fallback can
      // succeed.
      other.mnInstanceHigh = 0x7777;
      EXPECT_FALSE(idx->Find(other, false, false));
      ASSERT_TRUE(idx->Find(other, false, true, &found));
      EXPECT_EQ(found.mnInstanceHigh, 0u);
      other.mnInstanceHigh = 0;
      ASSERT_TRUE(idx->Find(other, true, false, &found));
      EXPECT_EQ(found.mnInstance, f.mKey.mnInstance);
    }
    // Entry 5 keeps a stored size of 10 while its uncompressed size grows past 16 bits; entry 3
    // exceeds 16 bits in both. The checks that follow make sure the two sizes do not overwrite
    // each other.
    EXPECT_TRUE(idx->SetUncompressedSize(entries[5].mKey, 0x12345));
    EXPECT_TRUE(idx->SetUncompressedSize(entries[3].mKey, 80000));
    EXPECT_EQ(idx->Find(entries[5].mKey, false, false)->UncompressedSize(), 0x12345u);
    EXPECT_EQ(idx->Find(entries[3].mKey, false, false)->mnStoredSize, 70000u);

    std::vector<sJQDBFullEntry> exported;
    idx->ExportEntries(exported, nullptr);
    auto writable = cJQDBIndex::MakeWritable();
    ASSERT_TRUE(writable->BuildFromEntries(exported.data(), uint32(exported.size()), nullptr));
    EXPECT_EQ(writable->GetEntryCount(), 70u);
    // Compares the raw word: setting a new size must not drop the committed bit, and the export
    // must carry both.
    EXPECT_EQ(writable->Find(entries[5].mKey, false, false)->mnUncompressed, 0x12345u | kJQDBCommittedBit);
    EXPECT_EQ(writable->Find(entries[3].mKey, false, false)->mnUncompressed, 80000u | kJQDBCommittedBit);
    EXPECT_EQ(writable->GetTotalStoredSize(), idx->GetTotalStoredSize());

    std::vector<uint32> words, directory;
    idx->ExportToFile(words, nullptr, 2);
    // Six words per entry, the 24-byte form of index minor 2.
    ASSERT_EQ(words.size(), 70u * 6);
    auto reread = cJQDBIndex::MakeForLoad(70);
    ASSERT_TRUE(reread->BuildFromFile(words.data(), 70, nullptr, 2));
    EXPECT_EQ(reread->GetDataEnd(), idx->GetDataEnd());
    EXPECT_TRUE(reread->Find(entries[69].mKey, false, false));
    idx->ExportCompressedDirectory(directory, nullptr, 2);
    // Only entries 3 and 5, whose uncompressed size was set apart from the stored size, count as
    // compressed; each takes five words.
    EXPECT_EQ(directory.size(), 2u * 5);

    cJQResourceKeyList keys;
    EXPECT_EQ(idx->GetKeyList(&keys, nullptr), 70u);
    // (The compact form hands out one unpacked entry at a time.)
    for (size_t i = 1; i < keys.size(); ++i) {
      // The offset is copied out because the second Find may overwrite the entry that the first
      // one returned.
      const uint32 before = idx->Find(keys[i - 1], false, false)->mnOffset;
      EXPECT_LT(before, idx->Find(keys[i], false, false)->mnOffset);
    }
  }
}

}  // namespace
