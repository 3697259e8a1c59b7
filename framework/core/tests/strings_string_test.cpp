/*
 * Pins down the behaviour of cJQString in independent gtest cases that share no state. Within a
 * case, successive calls often edit one string, so an expectation depends on the steps before it
 * and reordering them breaks it. Positions past the end follow two conventions: edits throw
 * std::out_of_range, while searches return -1 and slices come back empty.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "framework/core/JQString.h"

namespace {

TEST(StringClass, EqualsAndCompareFollowLengthAndCaseRules) {
  cJQString s("ABC");
  EXPECT_TRUE(s.EqualsChars("abc", kJQNpos, false));
  EXPECT_FALSE(s.EqualsChars("abc", kJQNpos, true));
  // The count limits the argument, not the string: the first 3 bytes of "ABCD" are compared with
  // all of "ABC".
  EXPECT_TRUE(s.EqualsChars("ABCD", 3, true));
  EXPECT_FALSE(cJQString("abcd").EqualsCString("abc"));
  EXPECT_TRUE(s.Equals(cJQString("abc"), false));

  EXPECT_EQ(cJQString("abc").CompareCString("abcd"), -1);
  EXPECT_GT(cJQString("abd").CompareCString("abc"), 0);
  EXPECT_EQ(cJQString("ABC").CompareCString("abc", false), 0);
  EXPECT_LT(cJQString("ABC").CompareCString("abc", true), 0);
  EXPECT_EQ(cJQString("").CompareCString(""), 0);
}

TEST(StringClass, OrderIsBytewiseThenShorterFirst) {
  std::map<cJQString, int> m;
  m[cJQString("b")] = 1;
  m[cJQString("ab")] = 2;
  m[cJQString("a")] = 3;
  // The bytes must compare as unsigned: as a signed char, 0xC3 is -61 and this key would sort
  // first.
  m[cJQString("\xC3\xA9")] = 4;  // bytes above 0x7F sort after ASCII
  std::string order;
  for (auto& [k, v] : m) order += std::to_string(v);
  EXPECT_EQ(order, "3214");
}

TEST(StringClass, EditingOperations) {
  cJQString s("hello");
  s.Insert(5, cJQString(" world"));
  EXPECT_EQ(s, "hello world");
  s.InsertChars(0, ">>", kJQNpos);
  EXPECT_EQ(s, ">>hello world");
  s.Erase(0, 2);
  EXPECT_EQ(s, "hello world");
  s.Replace(6, cJQString("there!!"));  // replaces 7 bytes, but only 5 remain
  EXPECT_EQ(s, "hello there!!");
  // The 5 counts the bytes removed, not those inserted, so "hello" gives way to the single "J".
  s.ReplaceChars(0, "J", 5);
  EXPECT_EQ(s, "J there!!");
  s.Erase(1);
  EXPECT_EQ(s, "J");
  // Growing from 1 to 3 pads with zero bytes that count towards the length, although a C reader
  // still sees just "J".
  s.Resize(3);
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_EQ(s.ToChar()[1], '\0');
  s.AssignCString(nullptr);
  EXPECT_EQ(s.Length(), 0u);
  // Appending a string to itself doubles it.
  cJQString d("ab");
  d.Append(d);
  EXPECT_EQ(d, "abab");
}

TEST(StringClass, PositionsPastTheEndThrow) {
  cJQString s("abc");
  EXPECT_THROW(s.Insert(4, cJQString("x")), std::out_of_range);
  EXPECT_THROW(s.InsertChars(4, "x", 1), std::out_of_range);
  EXPECT_THROW(s.Erase(4, 1), std::out_of_range);
  EXPECT_THROW(cJQString(s, 4, 1), std::out_of_range);
  // A position equal to the length is valid and appends. The result "abcd" also shows that the
  // failed edits above left the string untouched.
  EXPECT_NO_THROW(s.Insert(3, cJQString("d")));
  EXPECT_EQ(s, "abcd");
}

TEST(StringClass, FindAndRFind) {
  cJQString s("Path/To/path.txt");
  EXPECT_EQ(s.FindChars("path"), 8);
  EXPECT_EQ(s.FindChars("path", 0, false), 0);
  EXPECT_EQ(s.FindChars("path", 1, false), 8);
  EXPECT_EQ(s.FindChars("zzz"), -1);
  EXPECT_EQ(s.RFindChars("/"), 7);
  // The start is the highest index at which a match may begin, so 6 rules out the slash at 7 and
  // finds the one at 4.
  EXPECT_EQ(s.RFindChars("/", 6), 4);
  EXPECT_EQ(s.RFindChars("PATH", kJQNpos, false), 8);
  EXPECT_EQ(s.RFindChars("PATH", 7, false), 0);
  EXPECT_EQ(s.Find(cJQString("To")), 5);
  EXPECT_EQ(s.FindChars("a", 100), -1);
}

TEST(StringClass, FormatStackAndGrowthPaths) {
  cJQString s;
  for (size_t n : {0u, 1u, 255u, 256u, 257u, 5000u}) {
    std::string expected(n, 'x');
    s.Format("%s", expected.c_str());
    EXPECT_EQ(s.Length(), n);
    EXPECT_EQ(s.StdString(), expected);
  }
  // Arguments that point into the string itself survive the growth path.
  s.Format("%0300d", 7);
  // The 300 characters gain two brackets, giving 302, and the final 7 moves from index 299 to 300.
  s.Format("[%s]", s.ToChar());
  EXPECT_EQ(s.Length(), 302u);
  EXPECT_EQ(s[0], '[');
  EXPECT_EQ(s[300], '7');
  s.Format("%d-%s", 12, "ab");
  EXPECT_EQ(s, "12-ab");
}

TEST(StringClass, FormatThatNeverSucceedsKeepsCutOutputBelowCap) {
  // A wide character the default locale cannot write makes every formatting
  // pass fail without a needed length: the growth loop gives up at the cap.
  cJQString s("before");
  const wchar_t bad[] = {static_cast<wchar_t>(0x20AC), 0};
  s.Format("ok%ls", bad);
  EXPECT_LT(s.Length(), 1000000u);
  // The length must stop at the first zero byte, so no unused buffer space is counted as text.
  EXPECT_EQ(s.Length(), std::char_traits<char>::length(s.ToChar()));
}

TEST(StringClass, StartsEndsTrimAndSlices) {
  cJQString s("abcdef");
  EXPECT_TRUE(s.StartsWith("abc"));
  EXPECT_FALSE(s.StartsWith("abcdefg"));
  EXPECT_TRUE(s.EndsWith(""));
  EXPECT_TRUE(s.EndsWith("def"));
  EXPECT_FALSE(s.EndsWith("cde"));
  EXPECT_EQ(s.Left(2), "ab");
  EXPECT_EQ(s.Right(2), "ef");
  EXPECT_EQ(cJQString("abc").Right(10), "abc");
  EXPECT_EQ(s.Substring(2, 2), "cd");
  EXPECT_EQ(s.Substring(4), "ef");
  EXPECT_EQ(s.Substring(6), "");
  EXPECT_EQ(s.Substring(100), "");

  cJQString t(" \tx \t");
  EXPECT_EQ(t.Trim(), "x");
  cJQString blanks(" \t ");
  EXPECT_EQ(blanks.TrimLeft().Length(), 0u);
  cJQString r("  a b  ");
  EXPECT_EQ(r.TrimRight(), "  a b");
  EXPECT_EQ(cJQString("MiXeD").MakeLower(), "mixed");
  EXPECT_EQ(cJQString("MiXeD").MakeUpper(), "MIXED");
}

TEST(StringClass, Tokens) {
  struct Case {
    const char* text;
    const char* token;
    const char* rest;
    bool result;
  };
  // False means that no separator was found, not that there is no token: "ab" still moves whole
  // into out and leaves the source empty. A leading separator yields an empty token with true.
  const Case popChar[] = {{"a,b", "a", "b", true}, {"ab", "ab", "", false}, {",b", "", "b", true}};
  for (const Case& c : popChar) {
    cJQString s(c.text), out("junk");
    EXPECT_EQ(s.PopTokenChar(',', out), c.result) << c.text;
    EXPECT_EQ(out, c.token) << c.text;
    EXPECT_EQ(s, c.rest) << c.text;
  }

  // Unlike PopTokenChar, Split skips empty fields. Taking "a" also consumes both commas after it,
  // leaving "b", and the last token still returns true. False means that no token is left.
  cJQString list(",,a,,b");
  cJQString out;
  ASSERT_TRUE(list.Split(',', out));
  EXPECT_EQ(out, "a");
  EXPECT_EQ(list, "b");
  ASSERT_TRUE(list.Split(',', out));
  EXPECT_EQ(out, "b");
  EXPECT_EQ(list, "");
  EXPECT_FALSE(list.Split(',', out));
  cJQString onlySeparators(",,,");
  EXPECT_FALSE(onlySeparators.Split(',', out));

  cJQString p("key::value::more");
  EXPECT_EQ(p.PopToken("::"), "key");
  EXPECT_EQ(p, "value::more");
  // An absent separator returns an empty string, whereas an empty or null one returns the whole
  // text; in each case p stays unchanged.
  EXPECT_EQ(p.PopToken("##"), "");
  EXPECT_EQ(p, "value::more");
  EXPECT_EQ(p.PopToken(""), "value::more");
  EXPECT_EQ(p.PopToken(nullptr), "value::more");
  EXPECT_EQ(p, "value::more");
}

TEST(StringClass, WideConversions) {
  cJQString s;
  // Each unit outside ASCII becomes one '?', even U+00E9, while ToWide below decodes UTF-8, so a
  // round trip loses such characters.
  s.FromWide(u"A\u00e9\u4e2dz");
  EXPECT_EQ(s, "A??z");
  cJQWString w;
  cJQString("caf\xC3\xA9").ToWide(w);
  EXPECT_EQ(w, u"caf\u00e9");
}

TEST(StringClass, ReferenceCountingAsInterface) {
  cJQString* heap = JQNewString("shared");
  cIJQString* iface = nullptr;
  ASSERT_TRUE(heap->QueryInterface(kIIDJQString, reinterpret_cast<void**>(&iface)));
  EXPECT_EQ(heap->GetRefCount(), 1u);
  EXPECT_EQ(iface->AddRef(), 2u);
  EXPECT_EQ(iface->Release(), 1u);
  void* unused = nullptr;
  // A refused query must not add a reference, otherwise the last Release would return 1 instead of
  // 0.
  EXPECT_FALSE(heap->QueryInterface(0x12345678, &unused));
  EXPECT_EQ(iface->Release(), 0u);  // deleted
  // A copy starts with a fresh count.
  cJQString a("x");
  a.AddRef();
  cJQString b(a);
  EXPECT_EQ(b.GetRefCount(), 0u);
}

}  // namespace
