// The name table: interning with and without case, counting, handle reuse,
// the failure values and bucket growth.
#include <gtest/gtest.h>

#include "framework/util/JQHash.h"
#include "scenegraph/materials/NameTable.h"

namespace {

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
  EXPECT_EQ(u.Enumerate(), (std::vector<sint32>{0, 2, 3, 4, 5}));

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

}  // namespace
