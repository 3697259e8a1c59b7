// Typed property values and property maps.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "framework/core/JQString.h"
#include "framework/util/JQAny.h"
#include "framework/util/JQPropertyMap.h"

// Assign does not convert: the same number 5 in the other type is refused and the target keeps its
// value. Compare gives a negative, zero or positive result within one type.
TEST(PropAny, AssignRefusesOtherTypesAndComparesByType) {
  AnyUint32 u(5);
  AnySint32 s(5);
  EXPECT_FALSE(u.Assign(s));
  EXPECT_FALSE(s.Assign(u));
  EXPECT_EQ(u.Get(), 5u);
  EXPECT_EQ(s.Get(), 5);

  // Holds only for an unsigned comparison; as signed numbers 0xFFFFFFFF would be -1 and sort below
  // 1.
  EXPECT_EQ(AnyUint32(0xFFFFFFFF).Compare(AnyUint32(1)), 1);
  EXPECT_EQ(AnySint32(-1).Compare(AnySint32(1)), -1);
  EXPECT_EQ(AnyFloat32(NAN).Compare(AnyFloat32(NAN)), 0);
  // NaN is neither less nor greater than anything, so the result is 0. For floats 0 therefore does
  // not prove equality.
  EXPECT_EQ(AnyFloat32(NAN).Compare(AnyFloat32(1.0f)), 0);
  EXPECT_EQ(AnyBoolean(false).Compare(AnyBoolean(true)), -1);
  EXPECT_LT(AnyString("abc").Compare(AnyString("abd")), 0);
  EXPECT_GT(AnyString("abcd").Compare(AnyString("abc")), 0);
}

// Clone and Assign share the string object instead of copying its text. Code that needs an
// independent string must make a new one.
TEST(PropAny, StringValuesShareOneStringObject) {
  auto* original = new AnyString("hat");
  std::unique_ptr<AnyValue> clone(original->Clone());
  auto& copy = static_cast<AnyString&>(*clone);
  EXPECT_EQ(copy.GetString(), original->GetString());
  original->GetString()->AssignCString("cap");  // a change shows in every copy
  EXPECT_STREQ(copy.GetText(), "cap");
  delete original;
  // The clone holds its own reference, so the string outlives the value it was cloned from.
  EXPECT_STREQ(copy.GetText(), "cap");

  AnyString other("x");
  EXPECT_TRUE(other.Assign(copy));
  EXPECT_EQ(other.GetString(), copy.GetString());
  // Self-assignment must not lose the string by letting the old reference go before taking the new
  // one.
  EXPECT_TRUE(other.Assign(other));
  EXPECT_STREQ(other.GetText(), "cap");
}

// Insertion order does not matter and a duplicate is refused. Compare answers 1 for equal sets and
// 0 otherwise, and unlike map names the strings do not fold case.
TEST(PropAny, StringSetsAreSetsOfExactBytes) {
  AnyStringSet a, b, c;
  a.Insert("a");
  a.Insert("b");
  b.Insert("b");
  b.Insert("a");
  EXPECT_TRUE(a.Insert("x"));
  EXPECT_FALSE(a.Insert("x"));
  b.Insert("x");
  EXPECT_EQ(a.Count(), 3u);
  EXPECT_EQ(a.Compare(b), 1);
  AnyStringSet lower, upper;
  lower.Insert("a");
  upper.Insert("A");
  EXPECT_EQ(lower.Compare(upper), 0);
  std::unique_ptr<AnyValue> clone(a.Clone());
  EXPECT_EQ(clone->Compare(a), 1);
  EXPECT_TRUE(c.Assign(a));
  EXPECT_EQ(c.Compare(a), 1);
}

// The fraction keeps up to ten digits counted from its first nonzero one, then loses trailing
// zeros, and the point goes too if nothing is left. Further digits are cut, not rounded: 0.1f is
// 0.10000000149..., which gives 0.1000000014. For 0.001f the two leading zeros are not counted, so
// twelve digits follow the point.
TEST(PropAny, FloatTextForm) {
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {1.5f, "1.5"},           {3.0f, "3"},          {0.25f, "0.25"},
      {100.0f, "100"},         {0.1f, "0.1000000014"}, {-0.5f, "-0.5"},
      {0.001f, "0.001000000047"}, {3.14159f, "3.1415901184"}, {1e10f, "10000000000"},
      {-0.0f, "-0"},           {0.0f, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(AnyFormatFloat(c.value), c.text) << c.text;
}

// Text that is no number gives null, and so does a string set, which cannot be made from a single
// text. The caller owns the value returned.
TEST(PropAny, TextFormsParse) {
  std::unique_ptr<AnyValue> v(AnyValueFromText(kAnyTypeUint32, "0x1F"));
  EXPECT_EQ(static_cast<AnyUint32&>(*v).Get(), 31u);
  v.reset(AnyValueFromText(kAnyTypeSint32, "abc"));
  EXPECT_EQ(v, nullptr);
  v.reset(AnyValueFromText(kAnyTypeSint32, "-12"));
  EXPECT_EQ(static_cast<AnySint32&>(*v).Get(), -12);
  v.reset(AnyValueFromText(kAnyTypeBoolean, "TRUE"));
  EXPECT_TRUE(static_cast<AnyBoolean&>(*v).Get());
  v.reset(AnyValueFromText(kAnyTypeBoolean, "yes"));
  // Unlike a bad number, unknown boolean text is not an error: it gives a value holding false.
  EXPECT_FALSE(static_cast<AnyBoolean&>(*v).Get());
  v.reset(AnyValueFromText(kAnyTypeStringSet, "x"));
  EXPECT_EQ(v, nullptr);
}

TEST(PropMap, NamesFoldCaseAndKeepFirstSpelling) {
  cJQRefPtr<cJQPropertyMapString> map(new cJQPropertyMapString());
  EXPECT_TRUE(map->SetValue("Volume", AnyUint32(5)));
  EXPECT_TRUE(map->SetValue("VOLUME", AnyUint32(7)));
  EXPECT_EQ(map->GetCount(), 1u);
  // The first value fixes the entry's type. This call is refused and 7 stays, as the copy below
  // shows.
  EXPECT_FALSE(map->SetValue("volume", AnySint32(1)));
  AnyUint32 out;
  EXPECT_TRUE(map->CopyValue("vOlUmE", out));
  EXPECT_EQ(out.Get(), 7u);
  AnySint32 wrong(3);
  // On a type mismatch the output value is left untouched.
  EXPECT_FALSE(map->CopyValue("Volume", wrong));
  EXPECT_EQ(wrong.Get(), 3);

  cJQString key;
  AnyValue* value = nullptr;
  ASSERT_TRUE(map->GetFirst(&key, &value));
  EXPECT_STREQ(key.ToChar(), "Volume");

  // GetOrAddValue keeps the existing entry even for another type.
  AnyValue* kept = map->GetOrAddValue("volume", AnySint32(9));
  EXPECT_EQ(kept->GetTypeId(), kAnyTypeUint32);
  EXPECT_TRUE(map->RemoveValue("VOLUME"));
  EXPECT_FALSE(map->RemoveValue("VOLUME"));
}

// Names sort by their lower-case form: the underscore (0x5F) comes before a (0x61), while by raw
// bytes A (0x41) would come first.
TEST(PropMap, WalksInKeyOrder) {
  cJQRefPtr<cJQPropertyMapString> names(new cJQPropertyMapString());
  for (const char* k : {"b", "_x", "A", "c"}) names->SetValue(k, AnyBoolean(true));
  std::string order;
  cJQString key;
  AnyValue* value = nullptr;
  for (bool ok = names->GetFirst(&key, &value); ok; ok = names->GetNext(&key, &value))
    order += std::string(key.ToChar()) + ",";
  EXPECT_EQ(order, "_x,A,b,c,");
  // A missing out-pointer fails and leaves the walk where it was.
  ASSERT_TRUE(names->GetFirst(&key, &value));
  EXPECT_FALSE(names->GetNext(nullptr, &value));
  ASSERT_TRUE(names->GetNext(&key, &value));
  EXPECT_STREQ(key.ToChar(), "A");

  cJQRefPtr<cJQPropertyMapUint32> ids(new cJQPropertyMapUint32());
  // Ids sort as unsigned numbers, so 0xFFFFFFFF comes last; as a signed -1 it would come first.
  for (uint32 k : {0xFFFFFFFFu, 1u, 0u}) ids->SetValue(k, AnyUint32(k));
  std::vector<uint32> seen;
  uint32 id = 0;
  for (bool ok = ids->GetFirst(&id, &value); ok; ok = ids->GetNext(&id, &value)) seen.push_back(id);
  EXPECT_EQ(seen, (std::vector<uint32>{0, 1, 0xFFFFFFFF}));
}

TEST(PropMap, CopyFromAndReleaseAtZero) {
  cJQRefPtr<cJQPropertyMapUint32> a(new cJQPropertyMapUint32());
  cJQRefPtr<cJQPropertyMapUint32> empty(new cJQPropertyMapUint32());
  a->SetValue(3, AnyString("x"));
  // CopyFrom replaces the content and does not merge, so copying an empty map removes entry 3.
  a->CopyFrom(*empty);
  EXPECT_EQ(a->GetCount(), 0u);
  empty->SetValue(4, AnyFloat32(2.0f));
  a->CopyFrom(*empty);
  ASSERT_NE(a->GetValue(4), nullptr);
  EXPECT_NE(a->GetValue(4), empty->GetValue(4));  // a clone, not the same object
  // A map never added to is destroyed by Release.
  auto* lone = new cJQPropertyMapString();
  // The count must not wrap below zero here: the answer is 0, and the pointer is dead afterwards.
  EXPECT_EQ(lone->Release(), 0u);
}
