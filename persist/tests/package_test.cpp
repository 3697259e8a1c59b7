#include <gtest/gtest.h>

#include <random>

#include "fault_fs.h"
#include "test_util.h"

using namespace jqdbtest;

namespace {

TEST(Package, CreateWriteFlushReopenRead) {
  TempDir dir;
  const std::string path = dir.File("a.package");
  std::vector<uint8> big(70000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8(i * 7 % 13);
  std::mt19937 rng(1);
  std::vector<uint8> noise(5000);
  for (auto& b : noise) b = uint8(rng());
  {
    Package pkg(path);
    ASSERT_TRUE(pkg->Open(true, true));
    EXPECT_EQ(ReadFile(path).size(), 96u);
    EXPECT_TRUE(pkg->WriteRecord(Key(1, 2, 3), Text("hello").data(), 5));
    EXPECT_TRUE(pkg->WriteRecord(Key(1, 2, 4), big.data(), uint32(big.size())));
    EXPECT_TRUE(pkg->WriteRecord(Key(5, 6, 7), noise.data(), uint32(noise.size())));
    EXPECT_TRUE(pkg->WriteRecord(Key(9, 9, 9), nullptr, 0));
    EXPECT_TRUE(pkg->IsRecordCompressed(Key(1, 2, 4)));
    EXPECT_FALSE(pkg->IsRecordCompressed(Key(5, 6, 7)));
    EXPECT_TRUE(pkg->Close());
  }
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, false));
  EXPECT_EQ(pkg.Read(Key(1, 2, 3)), Text("hello"));
  EXPECT_EQ(pkg.Read(Key(1, 2, 4)), big);
  EXPECT_EQ(pkg.Read(Key(5, 6, 7)), noise);
  EXPECT_EQ(pkg->GetRecordSize(Key(9, 9, 9)), 0u);
  EXPECT_EQ(pkg->GetRecordOffset(Key(9, 9, 9)), 0u);
  cJQResourceKeyList keys;
  EXPECT_EQ(pkg->GetKeyList(&keys), 4u);
  EXPECT_EQ(keys.size(), 4u);
  EXPECT_EQ(pkg->GetRecordCount(), 5u);  // the compressed-record directory counts here
  EXPECT_EQ(pkg->GetIndexMinorVersion(), 1u);
}

}  // namespace

namespace {

// The bytes of a record opened for reading.
std::vector<uint8> OpenAndRead(Package& pkg, const cJQResourceKey& k) {
  cJQDBRecord* r = nullptr;
  if (!pkg->OpenRecord(k, &r, 1) || !r) return {};
  auto* stream = static_cast<cJQDBRecordStream*>(r);
  std::vector<uint8> bytes(stream->GetSize());
  if (!bytes.empty() && !stream->ReadBytes(bytes.data(), uint32(bytes.size()))) bytes = {9, 9, 9};
  r->Close();
  r->Release();
  return bytes;
}

// A small record opened in a package open only for reading brings along what
// is stored behind it: the record right behind it (a key list stored after
// the descriptor that uses it) opens from those bytes, once; every other open
// reads the file, and each gives the record's own bytes.
TEST(Package, TheSmallRecordBehindTheLastOneOpensWithoutARead) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  const cJQResourceKey kFirst = Key(1, 1, 1), kBehind = Key(2, 1, 1), kNext = Key(1, 1, 2);
  PackageBuilder b;
  auto bytes = [](size_t n, uint8 seed) {
    std::vector<uint8> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8(seed + i * 31);
    return v;
  };
  // In the file in this order: 300 bytes, 28 right behind them, 200.
  b.records = {{kFirst, bytes(300, 1)}, {kBehind, bytes(28, 2)}, {kNext, bytes(200, 3)}};
  WriteFile(path, b.Build());
  auto expected = [&](const cJQResourceKey& k) {
    for (const auto& r : b.records)
      if (r.key == k) return r.bytes;
    return std::vector<uint8>{};
  };
  struct sCase {
    const char* what;
    bool write;
    std::vector<cJQResourceKey> opens;
    std::vector<uint32> reads;  // file reads of each open
  } cases[] = {
      {"the one behind, after the first", false, {kFirst, kBehind}, {1, 0}},
      {"the one behind, only once", false, {kFirst, kBehind, kBehind}, {1, 0, 1}},
      {"the one before", false, {kBehind, kFirst}, {1, 1}},
      {"one reaching past what came along", false, {kBehind, kNext}, {1, 1}},
      {"another open in between", false, {kFirst, kNext, kBehind}, {1, 1, 1}},
      {"open for writing too", true, {kFirst, kBehind}, {1, 1}},
  };
  for (const sCase& c : cases) {
    SCOPED_TRACE(c.what);
    FaultFS fs;
    Package pkg(path, &fs);
    ASSERT_TRUE(pkg->Open(true, c.write));
    for (size_t i = 0; i < c.opens.size(); ++i) {
      SCOPED_TRACE(i);
      const uint32 before = fs.counts[int(Op::kRead)];
      EXPECT_EQ(OpenAndRead(pkg, c.opens[i]), expected(c.opens[i]));
      EXPECT_EQ(fs.counts[int(Op::kRead)] - before, c.reads[i]);
    }
  }
}

// What came along is not kept over a close: the record behind, changed while
// the package was closed, opens with its new bytes.
TEST(Package, WhatCameAlongGoesWithAClose) {
  TempDir dir;
  const std::string path = dir.File("p.package");
  PackageBuilder b;
  b.records = {{Key(1, 1, 1), std::vector<uint8>(100, 1)}, {Key(2, 1, 1), std::vector<uint8>(20, 2)}};
  WriteFile(path, b.Build());
  Package pkg(path);
  ASSERT_TRUE(pkg->Open(true, false));
  EXPECT_EQ(OpenAndRead(pkg, Key(1, 1, 1)), std::vector<uint8>(100, 1));
  ASSERT_TRUE(pkg->Close());
  b.records[1].bytes.assign(20, 7);
  WriteFile(path, b.Build());
  ASSERT_TRUE(pkg->Open(true, false));
  EXPECT_EQ(OpenAndRead(pkg, Key(2, 1, 1)), std::vector<uint8>(20, 7));
}

}  // namespace
