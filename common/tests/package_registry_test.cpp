// The package registry: the 128-bit content digest, the two records of a
// registry file byte for byte, loading, the edge cases of the names and
// entries, saves that fail at each step, and the save road registering the
// patterns it writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <strings.h>
#include <tuple>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/services/KVPackageRegistryService.h"
#include "common/tests/common_test_support.h"
#include "pattern/tests/pattern_test_support.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceManager.h"
#include "persist/tests/fault_fs.h"

namespace {

using namespace commontest;
namespace fs = std::filesystem;

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

cKVPackageRegistry* NewRegistry() {
  auto* r = static_cast<cKVPackageRegistry*>(static_cast<cIJQSystemService*>(KVNewPackageRegistry()));
  r->AddRef();
  return r;
}

TEST(PackageDigest, CrcVectors) {
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  uint8 reg[16];
  ASSERT_TRUE(registry->UpdateDigest(reg, "abc", 3, false));
  EXPECT_TRUE(KVDigestFromRegister(reg) == (cKVGuid{0x27C0D34F, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFE612E}));
  // Continuing is the same as one run over the joined bytes.
  uint8 split[16];
  registry->UpdateDigest(split, "a", 1, false);
  registry->UpdateDigest(split, "bc", 2, true);
  EXPECT_EQ(0, std::memcmp(reg, split, 16));
  // Runs of bytes give what one byte at a time gives, at every length and
  // alignment, through the sliced tables and through the carry-less folding
  // (32-byte steps from 64 bytes on) where the processor has it.
  std::vector<uint8> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8(i * 131 + (i >> 3));
  for (bool carryless : {false, true}) {
    const bool on = KVSetDigestCarryless(carryless);
    if (carryless && !on) continue;
    for (uint32 start : {0u, 1u, 7u}) {
      for (uint32 length : {15u, 16u, 17u, 31u, 32u, 33u, 47u, 63u, 64u, 65u, 80u, 95u, 96u, 97u, 127u, 128u, 129u,
                            255u, 993u - start, 4999u - start}) {
        uint8 whole[16], bytewise[16];
        registry->UpdateDigest(whole, data.data() + start, length, false);
        registry->UpdateDigest(bytewise, "", 0, false);
        for (uint32 i = 0; i < length; ++i) registry->UpdateDigest(bytewise, data.data() + start + i, 1, true);
        EXPECT_EQ(0, std::memcmp(whole, bytewise, 16)) << carryless << " " << start << " " << length;
        // Continuing from a register that is not all ones.
        registry->UpdateDigest(whole, data.data(), length, true);
        for (uint32 i = 0; i < length; ++i) registry->UpdateDigest(bytewise, data.data() + i, 1, true);
        EXPECT_EQ(0, std::memcmp(whole, bytewise, 16)) << carryless << " " << start << " " << length << " continued";
      }
    }
  }
  KVSetDigestCarryless(true);
  // Nothing at all leaves the register at all ones.
  registry->UpdateDigest(reg, "", 0, false);
  EXPECT_TRUE(KVDigestFromRegister(reg) == (cKVGuid{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
  cKVGuid none;
  EXPECT_FALSE(registry->DigestPackage(nullptr, none));
}

class Registry : public World {
 protected:
  void TearDown() override {
    for (auto& s : mOpen) s->Close();
    mOpen.clear();
    World::TearDown();
  }
  // A package in the tree holding the records, opened for reading.
  cJQDBSegment* Package(const std::string& relative, const std::vector<jqrestest::Rec>& records) {
    jqrestest::WritePackage(mTree.Path(relative), records);
    cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
    segment->Init();
    segment->SetPath(cJQString(mTree.Path(relative).c_str()));
    EXPECT_TRUE(segment->Open(true, false));
    mOpen.push_back(segment.get());
    return segment.get();
  }
  std::string Record(const std::string& registryFile, const cJQResourceKey& key) {
    cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
    segment->Init();
    segment->SetPath(cJQString(registryFile.c_str()));
    if (!segment->Open(true, false)) return "<no file>";
    std::string bytes(segment->GetRecordSize(key), '\0');
    uint32 n = uint32(bytes.size());
    segment->ReadRecord(key, bytes.data(), n);
    segment->Close();
    return bytes;
  }
  std::vector<cJQRefPtr<cJQDBSegmentPackedFile>> mOpen;
  const std::vector<jqrestest::Rec> kRecords = {{{0x10, 0x7F000001, 2, 0}, "second"},
                                                {{0x10, 0x7F000001, 1, 0}, "first"},
                                                {{0x05, 0x7F000009, 7, 3}, "earlier type"}};
};

TEST_F(Registry, EqualRecordsDigestAlikeWhateverTheName) {
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  cKVGuid a, b, empty, other;
  ASSERT_TRUE(registry->DigestPackage(Package("User/a.package", kRecords), a));
  // The same records written in another order, under another name.
  ASSERT_TRUE(registry->DigestPackage(Package("Else/b.package", {kRecords[2], kRecords[0], kRecords[1]}), b));
  EXPECT_TRUE(a == b);
  ASSERT_TRUE(registry->DigestPackage(Package("User/empty.package", {}), empty));
  EXPECT_TRUE(empty == (cKVGuid{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}));
  ASSERT_TRUE(registry->DigestPackage(Package("User/c.package", {{{0x10, 0x7F000001, 1, 0}, "firsT"}}), other));
  EXPECT_FALSE(a == other);
  // Records that differ only in their high instance, written in either order.
  cKVGuid highFirst, highLast;
  ASSERT_TRUE(registry->DigestPackage(Package("User/h1.package", {{{1, 1, 1, 2}, "two"}, {{1, 1, 1, 1}, "one"}}), highFirst));
  ASSERT_TRUE(registry->DigestPackage(Package("User/h2.package", {{{1, 1, 1, 1}, "one"}, {{1, 1, 1, 2}, "two"}}), highLast));
  EXPECT_TRUE(highFirst == highLast);
  // The digest is the CRC of the records' bytes in key order.
  uint8 reg[16];
  registry->UpdateDigest(reg, "earlier type", 12, false);
  registry->UpdateDigest(reg, "first", 5, true);
  registry->UpdateDigest(reg, "second", 6, true);
  EXPECT_TRUE(KVDigestFromRegister(reg) == a);

  // Records longer than a megabyte, first and in the middle, digest as
  // their bytes do.
  std::string longer(5u << 19 | 5, '\0');
  for (size_t i = 0; i < longer.size(); ++i) longer[i] = char(i * 7 + (i >> 11));
  cKVGuid big;
  ASSERT_TRUE(registry->DigestPackage(
      Package("User/big.package", {{{0x01, 1, 1, 0}, longer}, {{0x02, 1, 1, 0}, "x"}, {{0x03, 1, 1, 0}, longer + "y"}}),
      big));
  registry->UpdateDigest(reg, longer.data(), uint32(longer.size()), false);
  registry->UpdateDigest(reg, "x", 1, true);
  registry->UpdateDigest(reg, (longer + "y").data(), uint32(longer.size() + 1), true);
  EXPECT_TRUE(KVDigestFromRegister(reg) == big);
}

// A plain CRC, one bit at a time, written from the digest's definition and
// nothing else: a 128-bit register (two 64-bit halves, high first) starting
// at all ones, polynomial x^128 + x^127 + x^125 + x^101 + x^99 + 1, each
// byte entering at the top, most significant bit first, no reflection and
// no final inversion.
struct sPlainCrc {
  uint64 hi = ~0ull, lo = ~0ull;
  void Add(const std::string& bytes) {
    for (unsigned char b : bytes) {
      hi ^= uint64(b) << 56;
      for (int bit = 0; bit < 8; ++bit) {
        const bool carry = (hi >> 63) != 0;
        hi = hi << 1 | lo >> 63;
        lo <<= 1;
        if (carry) hi ^= 0xA000002800000000ull, lo ^= 1;
      }
    }
  }
  cKVGuid Digest() const { return {uint32(hi >> 32), uint32(hi), uint32(lo >> 32), uint32(lo)}; }
};

// The reference digest of a package: its records' bytes, as read back, in
// the order of type, group and instance (unsigned), records of one type,
// group and instance by their high instance.
cKVGuid PlainPackageDigest(std::vector<jqrestest::Rec> records) {
  std::sort(records.begin(), records.end(), [](const jqrestest::Rec& a, const jqrestest::Rec& b) {
    return std::tie(a.key.mnType, a.key.mnGroup, a.key.mnInstance, a.key.mnInstanceHigh) <
           std::tie(b.key.mnType, b.key.mnGroup, b.key.mnInstance, b.key.mnInstanceHigh);
  });
  sPlainCrc crc;
  for (const auto& r : records) crc.Add(r.bytes);
  return crc.Digest();
}

std::string Hex(const cKVGuid& g) {
  char out[40];
  std::snprintf(out, sizeof out, "%08x %08x %08x %08x", g.d0, g.d1, g.d2, g.d3);
  return out;
}

// Seeded random packages written by the package writer, records in a
// random order, compressed or stored as they are, read back as written,
// reopened and with records rewritten in place: the digest is always the
// plain CRC of the records in key order, whatever the order of writing.
TEST_F(Registry, DigestsMatchAPlainCrcOfTheRecordsInKeyOrder) {
  {
    sPlainCrc abc;
    abc.Add("abc");
    ASSERT_EQ(Hex(abc.Digest()), "27c0d34f ffffffff ffffffff fffe612e");
  }
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  std::mt19937 random(1220);
  // Few values per field, so that keys share a type, a group or all three
  // and sort by each field in turn; values with the top bit set sort as
  // unsigned.
  const uint32 fields[] = {0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  auto field = [&] { return fields[random() % std::size(fields)]; };
  auto bytesOf = [&](size_t size) {
    std::string s(size, '\0');
    const bool plain = random() % 2;  // compressible, or not
    for (size_t i = 0; i < size; ++i) s[i] = char(plain ? "pattern"[i % 7] ^ (i / 997) : random());
    return s;
  };
  auto sizeOf = [&] {
    static const size_t sizes[] = {0, 1, 15, 16, 17, 49, 50, 51, 63, 64, 65, 511, 512, 513, 2047, 2048, 2049, 9000};
    const uint32 r = random() % 40;
    if (r == 0) return size_t((1u << 20) + 1 + random() % 70000);  // past the whole-read limit
    return r < std::size(sizes) ? sizes[r] : size_t(random() % 4000);
  };
  auto write = [&](const std::string& path, const std::vector<jqrestest::Rec>& records, bool compress) {
    fs::create_directories(fs::path(path).parent_path());
    fs::remove(path);
    cJQRefPtr<cJQDBSegmentPackedFile> p(new cJQDBSegmentPackedFile());
    p->Init();
    p->SetCompressAll(compress);
    p->SetPath(cJQString(path.c_str()));
    ASSERT_TRUE(p->Open(true, true));
    for (const auto& r : records) ASSERT_TRUE(p->WriteRecord(r.key, r.bytes.data(), uint32(r.bytes.size())));
    ASSERT_TRUE(p->Close());
  };
  auto open = [&](const std::string& path, bool write) {
    cJQRefPtr<cJQDBSegmentPackedFile> p(new cJQDBSegmentPackedFile());
    p->Init();
    p->SetPath(cJQString(path.c_str()));
    EXPECT_TRUE(p->Open(true, write));
    return p;
  };
  auto digestOf = [&](cJQDBSegment* segment) {
    cKVGuid digest{7, 7, 7, 7};
    EXPECT_TRUE(registry->DigestPackage(segment, digest));
    return Hex(digest);
  };
  size_t compressed = 0, longRecords = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const std::string at = "trial " + std::to_string(trial);
    const size_t count = trial < 3 ? size_t(trial) : 2 + random() % 40;
    std::vector<jqrestest::Rec> records;
    std::set<std::tuple<uint32, uint32, uint32, uint32>> used;
    while (records.size() < count) {
      cJQResourceKey key{field(), field(), field(), field()};
      // Now and then one more record of the same type, group and instance.
      if (!records.empty() && random() % 4 == 0) key = records[random() % records.size()].key, key.mnInstanceHigh = field();
      if (!used.insert({key.mnType, key.mnGroup, key.mnInstance, key.mnInstanceHigh}).second) continue;
      records.push_back({key, bytesOf(sizeOf())});
    }
    const std::string want = Hex(PlainPackageDigest(records));
    const std::string path = mTree.Path("User/Downloads/random.package");
    for (const bool compress : {true, false}) {
      std::vector<jqrestest::Rec> order = records;
      std::shuffle(order.begin(), order.end(), random);
      ASSERT_NO_FATAL_FAILURE(write(path, order, compress));
      {
        auto p = open(path, false);
        for (const auto& r : records) {
          compressed += p->IsRecordCompressed(r.key);
          longRecords += r.bytes.size() > (1u << 20);
        }
        ASSERT_EQ(digestOf(p.get()), want) << at << (compress ? " compressed" : " stored") << [&] {
          std::string s;
          for (const auto& r : order)
            s += "\n" + Hex({r.key.mnType, r.key.mnGroup, r.key.mnInstance, r.key.mnInstanceHigh}) + " " + std::to_string(r.bytes.size());
          return s;
        }();
        p->Close();
      }
      // Reopened for writing, some records rewritten in place, some deleted
      // and one added: before the flush and after a reopen the digest is that
      // of the records now there.
      std::vector<jqrestest::Rec> changed;
      auto p = open(path, true);
      for (auto r : records) {
        const uint32 what = random() % 6;
        if (what == 0) {
          ASSERT_TRUE(p->DeleteRecord(r.key));
          continue;
        }
        if (what < 3) {
          r.bytes = bytesOf(random() % 3 ? r.bytes.size() : sizeOf());
          ASSERT_TRUE(p->WriteRecord(r.key, r.bytes.data(), uint32(r.bytes.size())));
        }
        changed.push_back(r);
      }
      const jqrestest::Rec added{{0x7FFFFFFF, 0x80000000, uint32(trial), 0x12345}, bytesOf(sizeOf())};
      ASSERT_TRUE(p->WriteRecord(added.key, added.bytes.data(), uint32(added.bytes.size())));
      changed.push_back(added);
      const std::string now = Hex(PlainPackageDigest(changed));
      EXPECT_EQ(digestOf(p.get()), now) << at << " rewritten, open";
      ASSERT_TRUE(p->Close());
      auto again = open(path, false);
      EXPECT_EQ(digestOf(again.get()), now) << at << " rewritten, reopened";
      again->Close();
    }
  }
  EXPECT_GT(compressed, 100u);
  EXPECT_GT(longRecords, 4u);
}

TEST_F(Registry, ARecordThatCannotBeReadWholeGivesNoDigest) {
  jqrestest::WritePackage(mTree.Path("User/short.package"), kRecords);
  jqdbtest::FaultFS faults;
  cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
  segment->SetFileSystem(&faults);
  segment->Init();
  segment->SetPath(cJQString(mTree.Path("User/short.package").c_str()));
  ASSERT_TRUE(segment->Open(true, false));
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  cKVGuid whole, digest{7, 7, 7, 7};
  ASSERT_TRUE(registry->DigestPackage(segment.get(), whole));
  faults.Reset(jqdbtest::Op::kRead, 2);  // the second record's read comes up short
  faults.sticky = true;
  EXPECT_FALSE(registry->DigestPackage(segment.get(), digest));
  EXPECT_TRUE(faults.failed);
  EXPECT_TRUE(digest == (cKVGuid{7, 7, 7, 7}));
  segment->Close();
}

TEST_F(Registry, ARecordClaimingAHugeSizeGivesNoDigestWithoutTakingTheMemory) {
  // A package from outside whose index claims a compressed record of almost
  // two gigabytes: the record cannot be read, and no buffer of that size may
  // be taken for it.
  jqrestest::WritePackage(mTree.Path("User/huge.package"), kRecords);
  {
    cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
    segment->Init();
    segment->SetPath(cJQString(mTree.Path("User/huge.package").c_str()));
    ASSERT_TRUE(segment->Open(true, true));
    ASSERT_TRUE(segment->SetUncompressedSize(kRecords[0].key, true, 0x7FFFFF00));
    ASSERT_TRUE(segment->Close());
  }
  cJQRefPtr<cJQDBSegmentPackedFile> huge(new cJQDBSegmentPackedFile());
  huge->Init();
  huge->SetPath(cJQString(mTree.Path("User/huge.package").c_str()));
  ASSERT_TRUE(huge->Open(true, false));
  mOpen.push_back(huge);
  ASSERT_GT(huge->GetRecordSize(kRecords[0].key), 0x10000000u);
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto digestWithLittleRoom = [&] {
    // Room for a quarter of a gigabyte more than the process holds now.
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    rlimit room;
    room.rlim_cur = room.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(256) << 20);
    setrlimit(RLIMIT_AS, &room);
    cKVGuid digest;
    const bool ok = registry->DigestPackage(huge.get(), digest);
    std::_Exit(ok ? 1 : 0);
  };
  EXPECT_EXIT(digestWithLittleRoom(), ::testing::ExitedWithCode(0), "");
}

TEST_F(Registry, RecordsAreWrittenByteForByteAndReadBack) {
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  ASSERT_EQ(registry->GetEntryCount(), 2u);  // the user's and the shipped entry, both empty
  EXPECT_EQ(registry->GetEntryPath(0), mTree.Path("User/ContentRegistry"));
  cJQDBSegment* pattern = Package("User/Downloads/floor_1a.package", kRecords);
  ASSERT_TRUE(registry->RegisterPackage(pattern));
  cKVGuid digest;
  ASSERT_TRUE(registry->DigestPackage(pattern, digest));
  ASSERT_TRUE(registry->Stop());

  const std::string file = mTree.Path("User/ContentRegistry");
  EXPECT_EQ(Record(file, {0xCDB467B8, 1, 1, 0}), std::string("\1\0\0\0\0\0\0\0\0\0\0\0", 12));
  std::string want("\1\0\0\0\1\0\0\0", 8);
  for (uint32 w : {digest.d0, digest.d1, digest.d2, digest.d3})
    want += std::string{char(w), char(w >> 8), char(w >> 16), char(w >> 24)};
  want += std::string("\x08\0\0\0", 4) + "floor_1a";
  EXPECT_EQ(Record(file, {0xCDB467B8, 2, 1, 0}), want);

  // A version triple as stored.
  EXPECT_EQ(cKVPackageRegistry::VersionRecordBytes({0x01020304, -2, 7}),
            (std::vector<uint8>{1, 0, 0, 0, 4, 3, 2, 1, 0xFE, 0xFF, 7, 0}));

  // Read back by a new registry.
  cJQRefPtr<cKVPackageRegistry> again;
  again.Attach(NewRegistry());
  ASSERT_TRUE(again->Start());
  uint16 index = 9;
  EXPECT_TRUE(again->FindEntryOfDigest(digest, index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(again->FindEntryOfName("FLOOR_1A", index));
  cJQString name;
  EXPECT_TRUE(again->GetNameOfDigest(digest, name));
  EXPECT_STREQ(name.ToChar(), "floor_1a");
  again->Stop();
}

TEST_F(Registry, EdgeCasesOfNamesEntriesAndUserContent) {
  // A shipped registry holding one digest, version 1.2.3.
  const cKVGuid shippedDigest{1, 2, 3, 4};
  std::string digests("\1\0\0\0\1\0\0\0", 8);
  for (uint32 w : {1u, 2u, 3u, 4u}) digests += std::string{char(w), 0, 0, 0};
  digests += std::string("\4\0\0\0", 4) + "base";
  jqrestest::WritePackage(mTree.Path("Game/Res/ContentRegistry"),
                          {{{0xCDB467B8, 1, 1, 0}, std::string("\1\0\0\0\1\0\0\0\2\0\3\0", 12)},
                           {{0xCDB467B8, 2, 1, 0}, digests}});
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  sKVVersionTriple version;
  ASSERT_TRUE(registry->GetEntryVersion(1, version));
  EXPECT_EQ(version.major, 1);
  EXPECT_EQ(version.minor, 2);
  EXPECT_EQ(version.patch, 3);
  EXPECT_FALSE(registry->GetEntryVersion(2, version));

  // A shipped digest is not the user's to forget.
  EXPECT_TRUE(registry->ForgetUserDigest(shippedDigest));
  EXPECT_TRUE(registry->IsKnownDigest(shippedDigest));
  EXPECT_FALSE(registry->ForgetUserDigest({9, 9, 9, 9}));

  // A name registered under two digests keeps its first in the names map,
  // while both digests name it.
  ASSERT_TRUE(registry->RegisterUserName("twice", {5, 5, 5, 5}));
  ASSERT_TRUE(registry->RegisterUserName("twice", {6, 6, 6, 6}));
  ASSERT_TRUE(registry->ForgetUserDigest({5, 5, 5, 5}));
  uint16 index = 7;
  EXPECT_FALSE(registry->FindEntryOfName("twice", index));  // its first digest is gone
  cJQString name;
  EXPECT_TRUE(registry->GetNameOfDigest({6, 6, 6, 6}, name));

  // User content: registered names answer by their entry, others by folder.
  mTree.MakeDir("User/Downloads/Sub");
  mTree.MakeDir("Elsewhere");
  EXPECT_TRUE(registry->IsUserContent(mTree.Path("User/Downloads/Sub/new.package").c_str()));
  EXPECT_FALSE(registry->IsUserContent(mTree.Path("Elsewhere/new.package").c_str()));
  EXPECT_FALSE(registry->IsUserContent(mTree.Path("User/Downloads/../../Elsewhere/new.package").c_str()));
  EXPECT_FALSE(registry->IsUserContent(mTree.Path("User/../Elsewhere/x.package").c_str()));
  EXPECT_FALSE(registry->IsUserContent(mTree.Path("User/Downloads/base.package").c_str()));  // shipped name
  // A link inside the user's folder that leads out of it is not the user's.
  fs::create_directory_symlink(mTree.Path("Elsewhere"), mTree.Path("User/Link"));
  EXPECT_FALSE(registry->IsUserContent(mTree.Path("User/Link/new.package").c_str()));

  // A user package of the shipped name, in other case, registered and
  // unregistered: the shipped package stays known by its name.
  cJQDBSegment* mine = Package("User/Downloads/BASE.package", kRecords);
  ASSERT_TRUE(registry->RegisterPackage(mine));
  ASSERT_TRUE(registry->UnregisterPackage(mine));
  index = 7;
  EXPECT_TRUE(registry->FindEntryOfName("base", index));
  EXPECT_EQ(index, 1);

  // The user's entry is written at stop, once.
  ASSERT_TRUE(registry->Stop());
  const std::string file = mTree.Path("User/ContentRegistry");
  ASSERT_TRUE(fs::exists(file));
  fs::remove(file);
  ASSERT_TRUE(registry->Stop());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(Registry, DamagedRegistryFilesLoadAsEmptyEntries) {
  const struct {
    const char* what;
    std::string digests;
  } cases[] = {
      {"short", std::string("\1\0\0\0", 4)},
      {"count past the record", std::string("\1\0\0\0\xFF\xFF\xFF\x0F", 8) + std::string(40, 'x')},
      {"name past the record", std::string("\1\0\0\0\1\0\0\0", 8) + std::string(16, '\1') + std::string("\xFF\xFF\0\0", 4) + "ab"},
      {"second entry cut", std::string("\1\0\0\0\2\0\0\0", 8) + std::string(16, '\1') + std::string("\1\0\0\0", 4) + "a" + std::string(10, '\2')},
  };
  for (const auto& c : cases) {
    jqrestest::WritePackage(mTree.Path("User/ContentRegistry"),
                            {{{0xCDB467B8, 1, 1, 0}, std::string("\1\0\0\0\5\0\0\0", 8)},  // a short version
                             {{0xCDB467B8, 2, 1, 0}, c.digests}});
    cJQRefPtr<cKVPackageRegistry> registry;
    registry.Attach(NewRegistry());
    ASSERT_TRUE(registry->Start()) << c.what;
    sKVVersionTriple version;
    ASSERT_TRUE(registry->GetEntryVersion(0, version));
    EXPECT_EQ(version.major, 0) << c.what;
    EXPECT_FALSE(registry->IsKnownDigest({0x01010101, 0x01010101, 0x01010101, 0x01010101})) << c.what;
    registry->Stop();
  }
  // A file that is no package.
  std::ofstream(mTree.Path("User/ContentRegistry"), std::ios::binary) << "no package";
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  EXPECT_EQ(registry->GetEntryCount(), 2u);
  registry->Stop();
  EXPECT_EQ(Bytes(mTree.Path("User/ContentRegistry")), "no package");  // nothing changed, nothing written
}

TEST_F(Registry, ASaveThatFailsAtAnyStepKeepsTheOldFile) {
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  ASSERT_TRUE(registry->RegisterUserName("old", {1, 1, 1, 1}));
  ASSERT_TRUE(registry->SaveUserRegistry());
  const std::string file = mTree.Path("User/ContentRegistry");
  const std::string before = Bytes(file);
  ASSERT_FALSE(before.empty());
  jqdbtest::FaultFS faults;
  registry->SetFileSystem(&faults);
  for (jqdbtest::Op op : {jqdbtest::Op::kMakeTemp, jqdbtest::Op::kOpen, jqdbtest::Op::kWrite, jqdbtest::Op::kSync,
                          jqdbtest::Op::kRename}) {
    faults.Reset(op, 1);
    ASSERT_TRUE(registry->RegisterUserName("new", {2, 2, 2, uint32(op)}));
    EXPECT_FALSE(registry->SaveUserRegistry()) << jqdbtest::OpName(op);
    EXPECT_TRUE(faults.failed) << jqdbtest::OpName(op);
    EXPECT_EQ(Bytes(file), before) << jqdbtest::OpName(op);
    for (auto& e : fs::directory_iterator(mTree.Path("User")))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << jqdbtest::OpName(op);
  }
  faults.Reset(jqdbtest::Op::kWrite, 0);
  EXPECT_TRUE(registry->SaveUserRegistry());
  EXPECT_NE(Bytes(file), before);
  registry->SetFileSystem(nullptr);
  registry->Stop();
}

// The user registry saved by a process killed at any change of the save,
// before or after it: the registry file is the old one or the new one, on
// the disk as the process left it and as a power loss leaves it (only synced
// bytes, the folder's names as last synced or as they are now); once the
// save was reported done, the new one.
TEST_F(Registry, ASaveKilledAtAnyChangeLeavesTheOldOrTheNewFile) {
  {
    cJQRefPtr<cKVPackageRegistry> registry;
    registry.Attach(NewRegistry());
    ASSERT_TRUE(registry->Start());
    ASSERT_TRUE(registry->RegisterUserName("old", {1, 1, 1, 1}));
    ASSERT_TRUE(registry->SaveUserRegistry());
    registry->Stop();
  }
  const std::string folder = mTree.Path("User"), file = folder + "/ContentRegistry";
  const std::string before = Bytes(file);
  auto save = [&](cIJQDBFileSystem* fs) {
    cJQRefPtr<cKVPackageRegistry> registry;
    registry.Attach(NewRegistry());
    if (!registry->Start()) return false;
    registry->SetFileSystem(fs);
    const bool ok = registry->RegisterUserName("new", {2, 2, 2, 2}) && registry->SaveUserRegistry();
    if (ok) fs->Remove(file + ".none");  // one more change, after the save was reported done
    return ok;
  };
  // What the save writes, and how many changes it makes.
  const std::string keep = folder + "/kept";
  fs::copy_file(file, keep);
  int total;
  std::string after;
  const std::string shadow = mTree.Path("crash/shadow"), views = mTree.Path("crash/views");
  {
    fs::create_directories(shadow);
    total = jqdbtest::RunUntilKilled(folder, shadow, 0, false, save);
    ASSERT_GT(total, 0);
    after = Bytes(file);
    ASSERT_NE(after, before);
  }
  for (int n = 1; n <= total; ++n) {
    for (const bool afterChange : {false, true}) {
      fs::remove(file);
      fs::copy_file(keep, file);
      for (auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ".tmp") fs::remove(e.path());
      fs::remove_all(mTree.Path("crash"));
      jqdbtest::CrashFS::Snapshot(folder, shadow);
      ASSERT_EQ(jqdbtest::RunUntilKilled(folder, shadow, uint32(n), afterChange, save), -1);
      const std::string at =
          std::string("killed ") + (afterChange ? "after" : "before") + " change " + std::to_string(n);
      jqdbtest::CrashFS::PowerLossView(shadow, folder, views + "/synced", false);
      jqdbtest::CrashFS::PowerLossView(shadow, folder, views + "/names", true);
      const std::pair<const char*, std::string> seen[] = {{"killed", file},
                                                          {"power loss", views + "/synced/ContentRegistry"},
                                                          {"power loss, names kept", views + "/names/ContentRegistry"}};
      for (const auto& [view, path] : seen) {
        const std::string now = Bytes(path);
        if (n == total) {
          EXPECT_EQ(now, after) << at << ", " << view;
        } else {
          EXPECT_TRUE(now == before || now == after) << at << ", " << view << ": " << now.size() << " bytes";
        }
      }
    }
  }
  fs::remove(keep);
}

// The user registry saved into a user folder that the save makes, in a
// process killed at any change: after a power loss (a folder's name lasts
// only with its parent's sync) the file is absent or the new one, and the new
// one once the save was reported done.
TEST_F(Registry, ASaveIntoANewFolderLastsOnceReportedDone) {
  const std::string root = mTree.Root(), user = mTree.Path("User");
  const jqrestest::TempTree scratch;
  const std::string shadow = scratch.Path("shadow"), view = scratch.Path("view");
  auto save = [&](cIJQDBFileSystem* fs) {
    cJQRefPtr<cKVPackageRegistry> registry;
    registry.Attach(NewRegistry());
    if (!registry->Start()) return false;
    registry->SetFileSystem(fs);
    return registry->RegisterUserName("new", {2, 2, 2, 2}) && registry->SaveUserRegistry();
  };
  auto reset = [&] {
    fs::remove_all(shadow);
    fs::remove_all(view);
    fs::remove_all(user);
  };
  reset();
  fs::create_directories(shadow);
  const int total = jqdbtest::RunUntilKilled(root, shadow, 0, false, save);
  ASSERT_GT(total, 0);
  const std::string after = Bytes(user + "/ContentRegistry");
  ASSERT_FALSE(after.empty());
  for (int n = 1; n <= total; ++n)
    for (const bool afterChange : {false, true}) {
      reset();
      jqdbtest::CrashFS::Snapshot(root, shadow);
      ASSERT_EQ(jqdbtest::RunUntilKilled(root, shadow, uint32(n), afterChange, save), -1);
      jqdbtest::CrashFS::PowerLossView(shadow, root, view, false);
      const std::string at = std::string("killed ") + (afterChange ? "after" : "before") + " change " +
                             std::to_string(n) + "/" + std::to_string(total);
      const std::string file = view + "/User/ContentRegistry";
      if (n == total && afterChange) {
        EXPECT_EQ(Bytes(file), after) << at;
      } else {
        EXPECT_TRUE(!fs::exists(file) || Bytes(file) == after) << at;
      }
    }
}

// The new file of a save killed before its rename is removed at the next
// start once its maker is gone; this process's own, and names of another
// form, stay.
TEST_F(Registry, TheNewFileOfAKilledSaveGoesAtTheNextStart) {
  const std::string user = mTree.Path("User");
  mTree.MakeDir("User");
  const pid_t child = ::fork();
  if (child == 0) {
    std::string out;
    ::_exit(JQDBDefaultFileSystem()->MakeUniqueFile(user, "ContentRegistry", out) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string mine;
  ASSERT_TRUE(JQDBDefaultFileSystem()->MakeUniqueFile(user, "ContentRegistry", mine));
  const std::string gone = user + "/ContentRegistry" + std::to_string(child) + "-", older = user + "/ContentRegistry77.tmp";
  std::ofstream(older) << "older";
  auto left = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(user))
      if (e.path().string().rfind(gone, 0) == 0) out.push_back(e.path().string());
    return out;
  };
  ASSERT_EQ(left().size(), 1u);
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  EXPECT_TRUE(left().empty());
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_EQ(Bytes(older), "older");
  registry->Stop();
  fs::remove(mine);
  fs::remove(older);
}

// A user's package removed stays removed after a power loss (only synced
// names last).
TEST_F(Registry, ARemovedPackageStaysRemovedAfterAPowerLoss) {
  auto* manager = new cJQResourceManager();
  ASSERT_TRUE(mFrameWork.RegisterService(manager));
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  cJQDBSegment* mine = Package("User/Downloads/mine.package", {{{1, 2, 3, 0}, "mine"}});
  manager->AddSegment(mine);
  ASSERT_TRUE(registry->RegisterPackage(mine));
  const jqrestest::TempTree scratch;
  const std::string root = mTree.Path("User"), shadow = scratch.Path("shadow"), view = scratch.Path("view");
  jqdbtest::CrashFS::Snapshot(root, shadow);
  const int total = jqdbtest::RunUntilKilled(root, shadow, 0, false, [&](cIJQDBFileSystem* fs) {
    registry->SetFileSystem(fs);
    return registry->RemovePackage(mine);
  });
  ASSERT_GE(total, 0);
  EXPECT_FALSE(fs::exists(mTree.Path("User/Downloads/mine.package")));
  jqdbtest::CrashFS::PowerLossView(shadow, root, view, false);
  EXPECT_TRUE(fs::is_directory(view + "/Downloads"));
  EXPECT_FALSE(fs::exists(view + "/Downloads/mine.package"));
  registry->Stop();
  manager->Stop();
  mFrameWork.UnregisterService(manager);
}

TEST_F(Registry, RebuildKeepsTheUsersEntryAndRemoveDeletesOnlyUserPackages) {
  auto* manager = new cJQResourceManager();
  ASSERT_TRUE(mFrameWork.RegisterService(manager));
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  cJQDBSegment* shipped = Package("Game/Res/shipped.package", kRecords);
  cJQDBSegment* mine = Package("User/Downloads/mine.package", {{{1, 2, 3, 0}, "mine"}});
  manager->AddSegment(shipped);
  manager->AddSegment(mine);
  ASSERT_TRUE(registry->RegisterPackage(mine));
  ASSERT_TRUE(registry->SaveUserRegistry());
  const std::string userFile = Bytes(mTree.Path("User/ContentRegistry"));
  ASSERT_TRUE(registry->RebuildShippedRegistry({2, 0, 1}));
  EXPECT_EQ(Bytes(mTree.Path("User/ContentRegistry")), userFile);
  uint16 index = 9;
  EXPECT_TRUE(registry->FindEntryOfName("mine", index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(registry->FindEntryOfName("shipped", index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(fs::exists(mTree.Path("Game/Res/ContentRegistry")));
  EXPECT_TRUE(registry->FindEntryOfResource({1, 2, 3, 0}, index));
  EXPECT_EQ(index, 0);
  // An added entry leaves the file at its path alone until it is saved.
  const std::string other = mTree.Path("Other.registry");
  std::ofstream(other, std::ios::binary) << "kept";
  ASSERT_TRUE(registry->AddEntryFromOpenPackages({3, 0, 0}, other.c_str()));
  EXPECT_EQ(Bytes(other), "kept");
  EXPECT_EQ(registry->GetEntryCount(), 3u);

  // Removing a package outside the user's folder never deletes its file.
  ASSERT_TRUE(registry->RemovePackage(shipped));
  EXPECT_TRUE(fs::exists(mTree.Path("Game/Res/shipped.package")));
  EXPECT_FALSE(registry->FindEntryOfName("shipped", index));
  ASSERT_TRUE(registry->RemovePackage(mine));
  EXPECT_FALSE(fs::exists(mTree.Path("User/Downloads/mine.package")));
  EXPECT_FALSE(manager->HasSegment(mine));
  registry->Stop();
  manager->Stop();
  mFrameWork.UnregisterService(manager);
}

// Long seeded runs of the user entry's operations against a plain model: the
// digests and their names held, and the names map (case ignored, a name keeps
// the first digest that brought it; dropping a digest drops the name only
// where it stood for that digest). Every digest has one fixed name; names
// repeat across digests, also differing only in case, and include the empty
// name, odd bytes and long names.
TEST_F(Registry, RandomRunsMatchAModelThroughSavesAndReloads) {
  struct sLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
  };
  const std::vector<std::string> names = {"Brick",      "BRICK",  "brick", "", "a b;c\\d/e.f", "\xC3\xA9t\xC3\xA9",
                                          "\xFF\x01\x7F", "floor_1a", std::string(255, 'x'), std::string(4097, 'Y')};
  std::mt19937 random(20261220);
  std::vector<cKVGuid> pool = {{0, 0, 0, 0}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, {1, 0, 0, 0}, {0, 0, 0, 1}};
  while (pool.size() < 40) pool.push_back({uint32(random()), uint32(random()), uint32(random()), uint32(random())});
  auto nameOf = [&](size_t i) { return names[i % names.size()]; };
  auto key = [](const cKVGuid& g) { return std::tie(g.d0, g.d1, g.d2, g.d3); };

  std::map<size_t, std::string> held;          // pool index -> name
  std::map<std::string, size_t, sLess> named;  // the names map; exact until a reload
  bool exactNames = true;

  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  // After a reload, right away every carried name answers; later ones only
  // never answer for a name no held digest carries.
  auto check = [&](const std::string& when, bool loose) {
    for (size_t i = 0; i < pool.size(); ++i) {
      uint16 index = 9;
      cJQString name;
      const bool has = held.count(i) != 0;
      ASSERT_EQ(registry->IsKnownDigest(pool[i]), has) << when << " digest " << i;
      ASSERT_EQ(registry->FindEntryOfDigest(pool[i], index), has) << when << " digest " << i;
      ASSERT_EQ(registry->GetNameOfDigest(pool[i], name), has) << when << " digest " << i;
      if (has) {
        ASSERT_EQ(index, 0) << when;
        ASSERT_EQ(std::string(name.ToChar()), held[i]) << when << " digest " << i;
      }
    }
    for (const std::string& n : names) {
      bool carried = false;
      for (const auto& [i, m] : held) carried = carried || (!n.empty() && strcasecmp(m.c_str(), n.c_str()) == 0);
      uint16 index = 9;
      const bool found = registry->FindEntryOfName(n.c_str(), index);
      if (exactNames) {
        auto it = named.find(n);
        ASSERT_EQ(found, !n.empty() && it != named.end() && held.count(it->second) != 0)
            << when << " name '" << n.substr(0, 20) << "'";
      } else if (!loose) {
        ASSERT_EQ(found, carried) << when << " name '" << n.substr(0, 20) << "'";
      } else if (found) {
        ASSERT_TRUE(carried) << when << " name '" << n.substr(0, 20) << "'";
      }
      if (found) {
        ASSERT_EQ(index, 0) << when;
      }
    }
  };
  auto step = [&](int s) {
    const size_t i = random() % pool.size();
    if (random() % 3 != 0) {
      ASSERT_TRUE(registry->RegisterUserName(nameOf(i).c_str(), pool[i]));
      held[i] = nameOf(i);
      named.emplace(nameOf(i), i);
    } else {
      ASSERT_EQ(registry->ForgetUserDigest(pool[i]), held.count(i) != 0) << "step " << s;
      if (held.count(i)) {
        auto it = named.find(held[i]);
        if (it != named.end() && it->second == i) named.erase(it);
        held.erase(i);
      }
    }
  };

  // Without reloads the names map is known exactly.
  for (int s = 0; s < 3000; ++s) {
    step(s);
    ASSERT_NO_FATAL_FAILURE(check("step " + std::to_string(s), false));
  }

  // Saves and reloads: the file holds exactly the model, sorted by digest,
  // and a new registry reads back every digest and name.
  const std::string file = mTree.Path("User/ContentRegistry");
  for (int round = 0; round < 25; ++round) {
    for (int s = 0; s < 40; ++s) {
      step(s);
      ASSERT_NO_FATAL_FAILURE(check("round " + std::to_string(round) + " step " + std::to_string(s), true));
    }
    ASSERT_TRUE(registry->SaveUserRegistry());
    std::vector<std::pair<cKVGuid, std::string>> want;
    for (const auto& [i, n] : held) want.emplace_back(pool[i], n);
    std::sort(want.begin(), want.end(), [&](const auto& a, const auto& b) { return key(a.first) < key(b.first); });
    const std::vector<uint8> bytes = cKVPackageRegistry::DigestRecordBytes(want);
    ASSERT_EQ(Record(file, {0xCDB467B8, 2, 1, 0}), std::string(bytes.begin(), bytes.end())) << "round " << round;
    ASSERT_TRUE(registry->Stop());
    registry.Attach(NewRegistry());
    ASSERT_TRUE(registry->Start());
    ASSERT_EQ(registry->GetEntryCount(), 2u);
    // Which of several digests a shared name now stands for depends on the
    // load order: from here on only whether some held digest carries it.
    exactNames = false;
    ASSERT_NO_FATAL_FAILURE(check("reload " + std::to_string(round), false));
  }
  registry->Stop();
}

// Seeded random runs of the registry's operations on real packages, with a
// shipped registry written by hand, against a plain model of the two
// entries: which entry holds a digest (the user's first), under which name,
// which packages are the user's, what a save writes and what a restart, with
// or without the stop that saves, reads back. Packages share content (one
// digest under two names), the shipped package's content has a user copy,
// a package's content changes (one name, several digests), and names differ
// only in case or carry odd bytes.
TEST_F(Registry, RandomOperationsOnPackagesMatchAModelOfBothEntries) {
  using tKey = std::tuple<uint32, uint32, uint32, uint32>;
  auto keyOf = [](const cKVGuid& g) { return tKey{g.d0, g.d1, g.d2, g.d3}; };
  auto guidOf = [](const tKey& k) { return cKVGuid{std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k)}; };
  std::mt19937 random(20261221);
  auto contentOf = [&](int seed) {
    std::vector<jqrestest::Rec> records;
    for (uint32 i = 0, n = 1 + seed % 4; i < n; ++i)
      records.push_back({{0x1C4A276C, uint32(seed), i, 0}, std::string(40 + 31 * i, char('a' + seed % 26))});
    return records;
  };
  struct sPackage {
    std::string relative, name;
    bool users;  // inside the user's data folder
    int content;
    cJQRefPtr<cJQDBSegmentPackedFile> segment;
  };
  std::vector<sPackage> packages = {
      {"Game/Res/Shipped_P0.package", "Shipped_P0", false, 0, {}},
      {"User/Downloads/copy.package", "copy", true, 0, {}},  // the shipped content, the user's copy
      {"User/Downloads/mine_a.package", "mine_a", true, 1, {}},
      {"User/Downloads/twin.package", "twin", true, 1, {}},  // the same content, another name
      {"User/Downloads/Sub/MINE_A.package", "MINE_A", true, 2, {}},
      {"User/Downloads/odd ;name,\xC3\xA9.x.package", "odd ;name,\xC3\xA9.x", true, 3, {}},
      {"Elsewhere/outside.package", "outside", false, 4, {}},
      {"User/Downloads/shipped_p0.package", "shipped_p0", true, 5, {}},  // a shipped name, in other case
  };
  int nextContent = 6;
  auto writeAndOpen = [&](sPackage& p) {
    if (p.segment) p.segment->Close();
    fs::remove(mTree.Path(p.relative));  // the writer adds to a package that is there
    jqrestest::WritePackage(mTree.Path(p.relative), contentOf(p.content));
    p.segment = new cJQDBSegmentPackedFile();
    p.segment->Init();
    p.segment->SetPath(cJQString(mTree.Path(p.relative).c_str()));
    ASSERT_TRUE(p.segment->Open(true, false));
  };
  for (sPackage& p : packages) ASSERT_NO_FATAL_FAILURE(writeAndOpen(p));
  auto digestOf = [&](const sPackage& p) { return keyOf(PlainPackageDigest(contentOf(p.content))); };

  // The shipped registry: the shipped package's digest, a digest of no
  // package here, version 0x01020304.-2.32767.
  const std::map<tKey, std::string> shippedFile = {{digestOf(packages[0]), "Shipped_P0"}, {{1, 2, 3, 4}, "base"}};
  {
    std::vector<std::pair<cKVGuid, std::string>> list;
    for (const auto& [k, n] : shippedFile) list.emplace_back(guidOf(k), n);
    const std::vector<uint8> version = cKVPackageRegistry::VersionRecordBytes({0x01020304, -2, 32767});
    ASSERT_EQ(version, (std::vector<uint8>{1, 0, 0, 0, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0x7F}));
    const std::vector<uint8> digests = cKVPackageRegistry::DigestRecordBytes(list);
    jqrestest::WritePackage(mTree.Path("Game/Res/ContentRegistry"),
                            {{{0xCDB467B8, 1, 1, 0}, std::string(version.begin(), version.end())},
                             {{0xCDB467B8, 2, 1, 0}, std::string(digests.begin(), digests.end())}});
  }
  mTree.MakeDir("Elsewhere");

  std::map<tKey, std::string> user, saved, shipped = shippedFile;
  // The names map, as the set of what each name may stand for (nothing, or
  // a digest): after a load, a name that several of the user's digests carry
  // may stand for any of them.
  struct sLess {
    bool operator()(const std::string& a, const std::string& b) const { return strcasecmp(a.c_str(), b.c_str()) < 0; }
  };
  std::map<std::string, std::set<std::optional<tKey>>, sLess> names;
  auto nameAdd = [&](const std::string& n, const tKey& k) {
    std::set<std::optional<tKey>> now;
    for (const auto& v : names[n]) now.insert(v ? v : std::optional<tKey>(k));
    if (now.empty()) now.insert(k);
    names[n] = now;
  };
  auto nameForget = [&](const std::string& n, const tKey& k) {
    if (!names.count(n)) return;
    std::set<std::optional<tKey>> now;
    for (const auto& v : names[n]) now.insert(v == k ? std::nullopt : v);
    names[n] = now;
  };
  auto load = [&] {
    names.clear();
    std::map<std::string, std::set<std::optional<tKey>>, sLess> mine;
    for (const auto& [k, n] : user) mine[n].insert(k);
    names = mine;
    for (const auto& [k, n] : shipped) nameAdd(n, k);
  };
  std::set<tKey> seen = {{1, 2, 3, 4}, {9, 9, 9, 9}};
  for (const auto& p : packages) seen.insert(digestOf(p));

  cJQRefPtr<cKVPackageRegistry> registry;
  auto start = [&] {
    registry.Attach(NewRegistry());
    ASSERT_TRUE(registry->Start());
    ASSERT_EQ(registry->GetEntryCount(), 2u);
    sKVVersionTriple version;
    ASSERT_TRUE(registry->GetEntryVersion(0, version));
    EXPECT_TRUE(version.major == 0 && version.minor == 0 && version.patch == 0);
    ASSERT_TRUE(registry->GetEntryVersion(1, version));
    EXPECT_TRUE(version.major == 0x01020304 && version.minor == -2 && version.patch == 32767);
    shipped = shippedFile;
    load();
  };
  ASSERT_NO_FATAL_FAILURE(start());

  auto check = [&](const std::string& when) {
    for (const tKey& k : seen) {
      const cKVGuid g = guidOf(k);
      const bool mine = user.count(k) != 0, theirs = shipped.count(k) != 0;
      uint16 index = 9;
      cJQString name;
      ASSERT_EQ(registry->IsKnownDigest(g), mine || theirs) << when << " " << Hex(g);
      ASSERT_EQ(registry->FindEntryOfDigest(g, index), mine || theirs) << when;
      ASSERT_EQ(registry->GetNameOfDigest(g, name), mine || theirs) << when;
      if (mine || theirs) {
        ASSERT_EQ(index, mine ? 0 : 1) << when;
        ASSERT_EQ(std::string(name.ToChar()), mine ? user[k] : shipped[k]) << when;
      }
    }
    for (const sPackage& p : packages) {
      // A name answers by the entry of the digest it stands for, while an
      // entry holds that digest.
      std::set<int> allowed;  // -1: not found
      auto it = names.find(p.name);
      if (it == names.end()) {
        allowed.insert(-1);
      } else {
        for (const auto& v : it->second) allowed.insert(!v ? -1 : user.count(*v) ? 0 : shipped.count(*v) ? 1 : -1);
      }
      uint16 index = 9;
      const bool found = registry->FindEntryOfName(p.name.c_str(), index);
      ASSERT_TRUE(allowed.count(found ? int(index) : -1)) << when << " " << p.name << " " << found << " " << index;
      ASSERT_EQ(registry->IsUserContent(mTree.Path(p.relative).c_str()), found ? index == 0 : p.users)
          << when << " " << p.name;
    }
  };
  auto forget = [&](std::map<tKey, std::string>& entry, const tKey& k) {
    if (!entry.count(k)) return;
    nameForget(entry[k], k);
    entry.erase(k);
  };
  std::string history;
  int stops = 0, losses = 0, files = 0;
  for (int step = 0; step < 1500; ++step) {
    const std::string when = "step " + std::to_string(step);
    sPackage& p = packages[random() % packages.size()];
    const tKey d = digestOf(p);
    const uint32 op = random() % 12;
    history += " " + std::to_string(op) + ":" + p.name;
    switch (op) {
      case 0: case 1: case 2: case 3:
        ASSERT_TRUE(registry->RegisterPackage(p.segment.get())) << when;
        user[d] = p.name;
        nameAdd(p.name, d);
        break;
      case 4: case 5:
        ASSERT_TRUE(registry->UnregisterPackage(p.segment.get())) << when;
        forget(user.count(d) ? user : shipped, d);  // a shipped digest in memory only
        break;
      case 6: {
        const tKey k = random() % 2 ? d : *std::next(seen.begin(), long(random() % seen.size()));
        ASSERT_EQ(registry->ForgetUserDigest(guidOf(k)), user.count(k) || shipped.count(k)) << when;
        forget(user, k);
        break;
      }
      case 7:
        // The package saved anew with other content: another digest, the
        // same name; now and then back to an earlier content.
        p.content = random() % 3 ? nextContent++ : int(random() % nextContent);
        ASSERT_NO_FATAL_FAILURE(writeAndOpen(p));
        seen.insert(digestOf(p));
        break;
      case 8:
        ASSERT_TRUE(registry->SaveUserRegistry()) << when;
        saved = user;
        break;
      case 9:
        if (random() % 4) break;
        // A restart after a stop, which saves.
        ASSERT_TRUE(registry->Stop()) << when;
        saved = user;
        ++stops;
        ASSERT_NO_FATAL_FAILURE(start());
        break;
      case 10: {
        if (random() % 4) break;
        // A restart without a stop: what was saved last comes back.
        user = saved;
        ASSERT_NO_FATAL_FAILURE(start());
        ++losses;
        break;
      }
      default: {
        // The user entry's file holds what was saved, in digest order.
        std::vector<std::pair<cKVGuid, std::string>> want;
        for (const auto& [k, n] : saved) want.emplace_back(guidOf(k), n);
        const std::string file = mTree.Path("User/ContentRegistry");
        if (!fs::exists(file)) {
          ASSERT_TRUE(saved.empty()) << when;
          break;
        }
        ++files;
        const std::vector<uint8> bytes = cKVPackageRegistry::DigestRecordBytes(want);
        ASSERT_EQ(Record(file, {0xCDB467B8, 2, 1, 0}), std::string(bytes.begin(), bytes.end())) << when;
        ASSERT_EQ(Record(file, {0xCDB467B8, 1, 1, 0}), std::string("\1\0\0\0\0\0\0\0\0\0\0\0", 12)) << when;
      }
    }
    ASSERT_NO_FATAL_FAILURE(check(when)) << history;
  }
  EXPECT_GT(stops, 10);
  EXPECT_GT(losses, 10);
  EXPECT_GT(files, 50);
  registry->Stop();
  for (sPackage& p : packages) p.segment->Close();
}

// The save road over the stand-in installation, with the registry service.
class RegisteredPatterns : public pattest::PatternWorld {};

TEST_F(RegisteredPatterns, TheSaveRoadRegistersEveryPatternItWrites) {
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(mFrameWork.RegisterService(registry.get()));
  ASSERT_TRUE(registry->Start());
  mServices.registry = nullptr;  // the registered service
  sKVPatternResult built;
  ASSERT_TRUE(KVBuildPattern(Inputs(kEntryKindFloor, WriteImage(8, 8)), mServices, &built));
  uint16 index = 9;
  EXPECT_TRUE(registry->FindEntryOfName(built.packageName.c_str(), index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(registry->IsUserContent(built.packagePath.c_str()));
  registry->Stop();
  mFrameWork.UnregisterService(registry.get());
}


// Many saves and deletes with the registry service: after each step the
// registry knows exactly the patterns whose packages are there, the
// catalogue lists exactly them, and a package name that is taken already
// (in any case) makes the save fail without touching that file.
TEST_F(RegisteredPatterns, ManySavesAndDeletesKeepTheRegistryAndCatalogueInStep) {
  cJQRefPtr<cKVPackageRegistry> registry;
  registry.Attach(NewRegistry());
  ASSERT_TRUE(mFrameWork.RegisterService(registry.get()));
  ASSERT_TRUE(registry->Start());
  mServices.registry = nullptr;
  struct sLive {
    sint32 kind;
    std::string path, name;
    uint32 group;
    cKVGuid digest;
  };
  std::vector<sLive> live;
  std::vector<cKVGuid> gone;
  const std::string image = WriteImage(8, 8);
  std::mt19937 random(1220);
  auto entriesOf = [&](sint32 kind) {
    tKVEntryList list;
    if (kind == kEntryKindTerrainPaint)
      mCatalog->GetTerrainPaintEntries(list);
    else
      mCatalog->GetFloorWallEntries(list, kind == kEntryKindFloor ? 0 : 1);
    std::multiset<uint32> groups;
    for (auto* e : list) groups.insert(e->GetGroup());
    return groups;
  };
  std::multiset<uint32> standIn[7];
  for (sint32 kind : {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint}) standIn[kind] = entriesOf(kind);
  auto check = [&](const std::string& when) {
    for (sint32 kind : {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint}) {
      std::multiset<uint32> want = standIn[kind];
      for (const sLive& l : live)
        if (l.kind == kind) want.insert(l.group);
      ASSERT_EQ(entriesOf(kind), want) << when << " kind " << kind;
    }
    for (const sLive& l : live) {
      uint16 index = 9;
      cJQString name;
      ASSERT_TRUE(fs::exists(l.path)) << when;
      ASSERT_TRUE(registry->FindEntryOfDigest(l.digest, index) && index == 0) << when << " " << l.name;
      ASSERT_TRUE(registry->GetNameOfDigest(l.digest, name)) << when;
      ASSERT_EQ(std::string(name.ToChar()), l.name) << when;
      ASSERT_TRUE(registry->FindEntryOfName(l.name.c_str(), index) && index == 0) << when << " " << l.name;
      ASSERT_TRUE(registry->IsUserContent(l.path.c_str())) << when;
    }
    for (const cKVGuid& g : gone) ASSERT_FALSE(registry->IsKnownDigest(g)) << when;
  };
  const sint32 kinds[] = {kEntryKindFloor, kEntryKindWall, kEntryKindTerrainPaint};
  for (int step = 0; step < 240; ++step) {
    const std::string when = "step " + std::to_string(step);
    if (!live.empty() && random() % 3 == 0) {
      // The list's delete: the registry forgets the package, the catalogue
      // deletes it and reads its lists again.
      const size_t at = random() % live.size();
      const sLive doomed = live[at];
      tKVEntryList list;
      if (doomed.kind == kEntryKindTerrainPaint)
        mCatalog->GetTerrainPaintEntries(list);
      else
        mCatalog->GetFloorWallEntries(list, doomed.kind == kEntryKindFloor ? 0 : 1);
      cJQRefPtr<cKVPatternCatalogEntry> entry;
      for (auto* e : list)
        if (e->GetGroup() == doomed.group) entry = e;
      ASSERT_TRUE(entry) << when;
      cJQDBSegment* found = nullptr;
      ASSERT_TRUE(mPersist->FindSegmentWithKey(entry->GetKey(), &found) && found) << when;
      ASSERT_TRUE(registry->UnregisterPackage(found)) << when;
      found->Release();
      ASSERT_TRUE(mCatalog->DeleteEntryPackage(entry.get())) << when;
      mCatalog->Clear();
      mCatalog->Load();
      live.erase(live.begin() + long(at));
      gone.push_back(doomed.digest);
      ASSERT_FALSE(fs::exists(doomed.path)) << when;
    } else {
      const sint32 kind = kinds[random() % 3];
      const char* prefix = kind == kEntryKindFloor ? "floor_" : kind == kEntryKindWall ? "wall_" : "terrainPaint_";
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", mNextId + 1);
      if (step % 7 == 3) {
        // The next package name is taken, in some case: that save fails and
        // leaves the file as it was; the next one takes a new number.
        std::string taken = std::string(prefix) + hex + ".package";
        if (step % 2)
          for (char& c : taken) c = char(std::toupper(uint8(c)));
        const std::string path = Downloads() + "/" + taken;
        { std::ofstream(path, std::ios::binary) << "someone else's package"; }
        ASSERT_FALSE(KVBuildPattern(Inputs(kind, image), mServices)) << when;
        ASSERT_EQ(Bytes(path), "someone else's package") << when;
      }
      sKVPatternResult built;
      ASSERT_TRUE(KVBuildPattern(Inputs(kind, image), mServices, &built)) << when;
      cJQDBSegment* found = nullptr;
      cJQResourceKeyList keys;
      ASSERT_GT(mPersist->CollectKeysOfGroup(keys, built.group), 0u) << when;
      ASSERT_TRUE(mPersist->FindSegmentWithKey(keys[0], &found) && found) << when;
      cKVGuid digest;
      ASSERT_TRUE(registry->DigestPackage(found, digest)) << when;
      found->Release();
      live.push_back({kind, built.packagePath, built.packageName, built.group, digest});
    }
    ASSERT_NO_FATAL_FAILURE(check(when));
  }
  EXPECT_GT(live.size(), 60u);
  EXPECT_GT(gone.size(), 40u);
  // The next start reads back the same registry, which holds the live
  // patterns' digests and no other.
  ASSERT_TRUE(registry->Stop());
  {
    cJQRefPtr<cJQDBSegmentPackedFile> file(new cJQDBSegmentPackedFile());
    file->Init();
    file->SetPath(cJQString(mTree.Path("User/ContentRegistry").c_str()));
    ASSERT_TRUE(file->Open(true, false));
    const cJQResourceKey key{0xCDB467B8, 2, 1, 0};
    std::vector<uint8> bytes(file->GetRecordSize(key));
    uint32 n = uint32(bytes.size());
    ASSERT_GE(bytes.size(), 8u);
    ASSERT_EQ(file->ReadRecord(key, bytes.data(), n), bytes.size());
    file->Close();
    EXPECT_EQ(uint32(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24), uint32(live.size()));
  }
  registry.Attach(NewRegistry());
  ASSERT_TRUE(registry->Start());
  ASSERT_NO_FATAL_FAILURE(check("after a restart"));
  registry->Stop();
  mFrameWork.UnregisterService(registry.get());
}

}  // namespace
