// The name table: interning with and without case, counting, handle reuse,
// the failure values and bucket growth.
#include <gtest/gtest.h>

#include "framework/util/JQHash.h"
#include "scenegraph/materials/NameTable.h"

namespace {

std::vector<sint32> LiveHandles(cNameTable& t) {
  std::vector<sint32> out;
  cJQIteratorRange range;
  t.Enumerate(range);
  for (; !range.AtEnd(); range.Next()) out.push_back(sint32(range.Current()));
  return out;
}

TEST(NameTable, InterningCountingAndReuse) {
  cNameTable t;
  EXPECT_EQ(t.Intern("a", false), -1) << "before Init";
  t.Init();
  EXPECT_EQ(t.Intern(nullptr, false), -1);
  EXPECT_EQ(t.Intern("", true), -1);
  const sint32 lower = t.Intern("Floor_Wood", false);
  EXPECT_EQ(t.Intern("floor_wood", false), lower);
  EXPECT_STREQ(t.GetString(lower), "floor_wood");
  const sint32 exact = t.Intern("Floor_Wood", true);
  EXPECT_NE(exact, lower);
  EXPECT_EQ(t.Intern("floor_wood", true), lower);
  EXPECT_EQ(t.GetLength(exact), 10u);
  EXPECT_EQ(t.GetHash(exact), HashBytes("Floor_Wood", 10, 0));
  EXPECT_EQ(t.GetCRC(exact), HashStringCRC32("Floor_Wood", true));

  // Interning twice does not count: one AddRef and one Release delete.
  t.Intern("floor_wood", false);
  t.AddRefHandle(lower);
  t.ReleaseHandle(lower);
  EXPECT_STREQ(t.GetString(lower), "");
  // A fresh entry released without a reference stays.
  const sint32 fresh = t.Intern("fresh", false);
  t.ReleaseHandle(fresh);
  EXPECT_STREQ(t.GetString(fresh), "fresh");

  cNameTable u;
  u.Init();
  sint32 h[6];
  for (int i = 0; i < 6; ++i) {
    h[i] = u.Intern(std::to_string(i).c_str(), false);
    u.AddRefHandle(h[i]);
  }
  u.ReleaseHandle(h[3]);
  u.ReleaseHandle(h[5]);
  EXPECT_EQ(u.Intern("new1", false), 5) << "the most recently freed number first";
  EXPECT_EQ(u.Intern("new2", false), 3);
  u.ReleaseHandle(h[1]);
  EXPECT_EQ(LiveHandles(u), (std::vector<sint32>{0, 2, 3, 4, 5}));

  for (sint32 bad : {-1, 99, 1}) {
    EXPECT_STREQ(u.GetString(bad), "");
    EXPECT_EQ(u.GetLength(bad), 0u);
    EXPECT_EQ(u.GetHash(bad), 0u);
    EXPECT_EQ(u.GetCRC(bad), 0u);
  }
  u.Shutdown();
  EXPECT_EQ(u.Intern("x", false), -1);
  u.Init();
  EXPECT_EQ(u.Intern("x", false), 0) << "numbering restarts";
}

TEST(NameTable, BucketsGrowThroughPrimes) {
  cNameTable t;
  t.Init();
  EXPECT_EQ(t.GetBucketCount(), 53u);
  std::vector<sint32> handles;
  for (int i = 0; i < 200; ++i) handles.push_back(t.Intern(("name" + std::to_string(i)).c_str(), true));
  EXPECT_EQ(t.GetBucketCount(), 389u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(t.Intern(("name" + std::to_string(i)).c_str(), true), handles[size_t(i)]);
}

TEST(NameTable, EnumeratorsWalkTheLiveHandlesFromPooledBlocks) {
  cNameTable t;
  t.Init();
  sint32 h[8];
  for (int i = 0; i < 8; ++i) {
    h[i] = t.Intern(("n" + std::to_string(i)).c_str(), false);
    t.AddRefHandle(h[i]);
  }
  for (int i : {1, 3, 4, 5, 6}) t.ReleaseHandle(h[i]);
  EXPECT_EQ(LiveHandles(t), (std::vector<sint32>{0, 2, 7}));
  const size_t blocksBefore = JQSmallBlocksInUse();
  {
    cJQIteratorRange range;
    t.Enumerate(range);
    EXPECT_EQ(JQSmallBlocksInUse(), blocksBefore + 2) << "both enumerators come from the small-block pool";
    std::vector<sint32> seen;
    cJQRefPtr<cIJQIterator> copy;
    for (; !range.AtEnd(); range.Next()) {
      seen.push_back(sint32(range.Current()));
      if (seen.size() == 1) {
        copy.Attach(range.GetBegin()->Clone());
        t.ReleaseHandle(h[2]);  // deleted while enumerating: skipped
      }
    }
    EXPECT_EQ(seen, (std::vector<sint32>{0, 7}));
    ASSERT_TRUE(copy);
    EXPECT_EQ(sint32(copy->Current()), 0);
    EXPECT_FALSE(copy->Equals(range.GetEnd()));
    copy->Next();
    EXPECT_EQ(sint32(copy->Current()), 7);
    copy->Next();
    EXPECT_TRUE(copy->Equals(range.GetEnd()));
    copy->Next();
    EXPECT_TRUE(copy->Equals(range.GetEnd())) << "the end stays the end";
  }
  EXPECT_EQ(JQSmallBlocksInUse(), blocksBefore) << "letting go of the range frees the blocks";

  // A table whose lowest slots are free starts on its first live handle; an
  // empty one starts at its end.
  t.ReleaseHandle(h[0]);
  EXPECT_EQ(LiveHandles(t), (std::vector<sint32>{7}));
  t.ReleaseHandle(h[7]);
  EXPECT_TRUE(LiveHandles(t).empty());
}

}  // namespace
