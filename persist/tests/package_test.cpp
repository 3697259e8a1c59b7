#include <gtest/gtest.h>

#include <random>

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
