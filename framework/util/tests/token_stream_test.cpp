// Token streams in their binary and text forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQMemoryRecord.h"
#include "framework/util/JQTokenStream.h"

namespace {

using Bytes = std::vector<uint8>;

// Without an argument the record starts empty, for a stream to write into.
cJQRefPtr<cJQMemoryRecord> Record(const Bytes& bytes = {}) {
  return cJQRefPtr<cJQMemoryRecord>(
      new cJQMemoryRecord(bytes.data(), static_cast<uint32>(bytes.size())));
}

// Copies exactly the text's characters, with no terminating zero added.
cJQRefPtr<cJQMemoryRecord> Record(const std::string& text) {
  return Record(Bytes(text.begin(), text.end()));
}

// Writes the low byte first whatever the host's byte order: 5 becomes 05 00 00 00.
void Put32(Bytes& b, uint32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8>(v >> (8 * i)));
}
void Put16(Bytes& b, uint16 v) {
  b.push_back(static_cast<uint8>(v));
  b.push_back(static_cast<uint8>(v >> 8));
}

// Id 5 with two values, so 0 and 1 are the valid indexes. Type and count are part of the key, not
// just the id.
const cJQTokenKey kSize{5, kTokenUInt32, 2};

}  // namespace

TEST(TokenStream, BinaryLayout) {
  auto r = Record();
  {
    cJQRefPtr<cJQTokenStream> s(new cJQTokenStream());
    ASSERT_TRUE(s->CreateBinary(r->AsUnknown()));
    EXPECT_EQ(s->GetFormat(), kTokenFormatBinary);
    EXPECT_TRUE(s->SetUInt32(kSize, 7, 0));
    EXPECT_TRUE(s->SetUInt32(kSize, 8, 1));
  }  // closing writes the record
  // After the four-byte tag each token is a 4-byte id, a 2-byte type, a 2-byte count and its
  // values. The size token takes 16 bytes and the end token, id 1, takes 12, giving 32 in all. The
  // test never sets the end token; the stream adds it on closing.
  Bytes expected{'T', 'K', 'B', '1'};
  Put32(expected, 5); Put16(expected, 3); Put16(expected, 2); Put32(expected, 7); Put32(expected, 8);
  Put32(expected, 1); Put16(expected, 3); Put16(expected, 1); Put32(expected, 0);
  EXPECT_EQ(r->Bytes(), expected);

  // The same record was just written, so it is rewound before being read.
  ASSERT_TRUE(r->SeekTo(0));
  cJQRefPtr<cJQTokenStream> in(new cJQTokenStream());
  ASSERT_TRUE(in->Open(r->AsUnknown()));
  uint32 v = 0;
  EXPECT_TRUE(in->GetUInt32(kSize, v, 1));
  EXPECT_EQ(v, 8u);
  // Index 2 is one past the last value. The next check asks for id 5 with a count of 3, which
  // finds nothing because the stored count is 2.
  EXPECT_FALSE(in->GetUInt32(kSize, v, 2));
  EXPECT_FALSE(in->GetUInt32({5, kTokenUInt32, 3}, v, 0));
}

TEST(TokenStream, TextLayoutAndComments) {
  auto r = Record();
  {
    cJQRefPtr<cJQTokenStream> s(new cJQTokenStream());
    ASSERT_TRUE(s->CreateText(r->AsUnknown()));
    s->SetUInt32(kSize, 7, 0);
    s->SetUInt32(kSize, 8, 1);
    EXPECT_TRUE(s->SetTokenName(kSize, cJQString("size")));
  }
  std::string text(r->Bytes().begin(), r->Bytes().end());
  // The name given after the values still heads the line, and the end token gets a name of its
  // own. Every value, including the last, is followed by a comma and a blank.
  EXPECT_EQ(text, "TKT1\r\nsize[ 5, 3, 2 ]= 7, 8, \r\nTK_TKR_End[ 1, 3, 1 ]= 0, ");

  // A comment runs from ';' to the end of its line and may stand between two values of one token.
  // Blanks around a text value are dropped, but the one inside it stays.
  auto commented = Record("TKT1 ; a comment\r\nsize[ 5, 3, 2 ]= 7, ; more\r\n 8,\r\n"
                          "name[ 6, 7, 1 ]= \t hello world ,\r\nend[ 1, 3, 1 ]= 0, ");
  cJQRefPtr<cJQTokenStream> in(new cJQTokenStream());
  ASSERT_TRUE(in->Open(commented->AsUnknown()));
  EXPECT_TRUE(in->IsText());
  uint32 v = 0;
  EXPECT_TRUE(in->GetUInt32(kSize, v, 1));
  EXPECT_EQ(v, 8u);
  cJQString name;
  EXPECT_TRUE(in->GetText({6, kTokenText, 1}, name, 0));
  EXPECT_STREQ(name.ToChar(), "hello world");
}

// Runs the same values through both forms, picking ones that show lost width or sign: 200 and
// 60000 need the top bit of their unsigned types, and the 64-bit number does not fit in 32 bits.
TEST(TokenStream, RoundTripsEveryAccessibleType) {
  for (bool text : {false, true}) {
    auto r = Record();
    {
      cJQRefPtr<cJQTokenStream> s(new cJQTokenStream());
      ASSERT_TRUE(text ? s->CreateText(r->AsUnknown()) : s->CreateBinary(r->AsUnknown()));
      s->SetUInt8({10, kTokenUInt8, 1}, 200, 0);
      s->SetUInt16({11, kTokenUInt16, 1}, 60000, 0);
      // Only the second of two values is set; the first must read back as 0.
      s->SetInt32({12, kTokenInt32, 2}, -5, 1);
      s->SetFloat32({13, kTokenFloat32, 1}, 1.5f, 0);
      s->SetInt64({14, kTokenInt64, 1}, -1234567890123ll, 0);
      s->SetText({15, kTokenText, 1}, cJQString("text"), 0);
      cJQTokenTriple t;
      t.mnWords[0] = 1; t.mnWords[1] = 2; t.mnWords[2] = 0xFFFFFFFF; t.mnWords[3] = 9;
      s->SetTriple({16, kTokenTriple, 1}, t, 0);
    }
    ASSERT_TRUE(r->SeekTo(0));
    cJQRefPtr<cJQTokenStream> in(new cJQTokenStream());
    ASSERT_TRUE(in->Open(r->AsUnknown())) << text;
    uint8 u8; uint16 u16; sint32 i32; float32 f; sint64 i64; cJQString s; cJQTokenTriple t;
    EXPECT_TRUE(in->GetUInt8({10, kTokenUInt8, 1}, u8, 0)); EXPECT_EQ(u8, 200);
    EXPECT_TRUE(in->GetUInt16({11, kTokenUInt16, 1}, u16, 0)); EXPECT_EQ(u16, 60000);
    EXPECT_TRUE(in->GetInt32({12, kTokenInt32, 2}, i32, 1)); EXPECT_EQ(i32, -5);
    EXPECT_TRUE(in->GetInt32({12, kTokenInt32, 2}, i32, 0)); EXPECT_EQ(i32, 0);
    EXPECT_TRUE(in->GetFloat32({13, kTokenFloat32, 1}, f, 0)); EXPECT_EQ(f, 1.5f);
    EXPECT_TRUE(in->GetInt64({14, kTokenInt64, 1}, i64, 0)); EXPECT_EQ(i64, -1234567890123ll);
    EXPECT_TRUE(in->GetText({15, kTokenText, 1}, s, 0)); EXPECT_STREQ(s.ToChar(), "text");
    EXPECT_TRUE(in->GetTriple({16, kTokenTriple, 1}, t, 0));
    EXPECT_EQ(t.mnWords[2], 0xFFFFFFFFu);
    EXPECT_EQ(t.mnWords[3], 0u);  // the fourth word is never stored
  }
}

TEST(TokenStream, SetReplacesTokensOfAnotherShape) {
  cJQRefPtr<cJQTokenStream> s(new cJQTokenStream());
  auto r = Record();
  ASSERT_TRUE(s->CreateBinary(r->AsUnknown()));
  EXPECT_TRUE(s->SetUInt32(kSize, 7, 0));
  // The setter makes the token from the key before it checks the type, so a refused call still has
  // an effect: the old token with 7 and 8 is gone and one of the new type stands in its place.
  EXPECT_FALSE(s->SetUInt32({5, kTokenInt32, 2}, 1, 0));  // made as type 4, then refused
  EXPECT_FALSE(s->HasToken(kSize));
  EXPECT_TRUE(s->HasToken({5, kTokenInt32, 2}));
  EXPECT_FALSE(s->SetUInt32({6, kTokenUInt32, 0}, 1, 0));  // count 0 is refused
  EXPECT_FALSE(s->CreateText(r->AsUnknown()));             // already open
}

// A stream opened with Open, unlike one made with CreateBinary or CreateText, leaves the record's
// bytes alone when it closes, even after a value was set.
TEST(TokenStream, ReadOnlyStreamIsNotWrittenBack) {
  Bytes b{'T', 'K', 'B', '1'};
  Put32(b, 5); Put16(b, 3); Put16(b, 1); Put32(b, 7);
  Put32(b, 1); Put16(b, 3); Put16(b, 1); Put32(b, 0);
  auto r = Record(b);
  {
    cJQRefPtr<cJQTokenStream> s(new cJQTokenStream());
    ASSERT_TRUE(s->Open(r->AsUnknown()));
    s->SetUInt32({5, kTokenUInt32, 1}, 99, 0);
  }
  EXPECT_EQ(r->Bytes(), b);
}

TEST(TokenStream, BadRecordsFailAndLeaveTheStreamClosed) {
  // Builds a binary record from id, type and count triples. Only type 3 gets values, counting up
  // from 0, so {5, 3, 2} is followed by 0 and 1. The trailing zero bytes come after the last
  // token.
  auto binary = [](std::initializer_list<std::array<uint32, 3>> keys, uint32 trailing) {
    Bytes b{'T', 'K', 'B', '1'};
    for (auto& k : keys) {
      Put32(b, k[0]); Put16(b, static_cast<uint16>(k[1])); Put16(b, static_cast<uint16>(k[2]));
      for (uint32 i = 0; i < k[2] && k[1] == 3; ++i) Put32(b, i);
    }
    for (uint32 i = 0; i < trailing; ++i) b.push_back(0);
    return b;
  };
  // Each record breaks one rule. The truncated one promises two values and holds one; the huge
  // text starts with a length of 0x7fffffff with only twelve bytes behind it.
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"unknown tag", Bytes{'X', 'K', 'B', '1', 1, 0, 0, 0, 3, 0, 1, 0, 0, 0, 0, 0}},
      {"no end token", binary({{5, 3, 1}}, 0)},
      {"count 0", binary({{5, 3, 0}, {1, 3, 1}}, 4)},
      {"type 13", binary({{5, 13, 1}, {1, 3, 1}}, 4)},
      {"repeated key", binary({{5, 3, 1}, {5, 3, 1}, {1, 3, 1}}, 4)},
      {"truncated value", Bytes{'T', 'K', 'B', '1', 5, 0, 0, 0, 3, 0, 2, 0, 1, 0, 0, 0}},
      {"huge text", Bytes{'T', 'K', 'B', '1', 5, 0, 0, 0, 7, 0, 1, 0, 0xff, 0xff, 0xff, 0x7f, 1, 0, 0, 0, 3, 0, 1, 0, 0, 0, 0, 0}},
      {"text without end", Bytes{'T', 'K', 'T', '1', 'a', '[', ' ', '5', ','}},
      {"text bad number", Bytes{'T', 'K', 'T', '1', 'a', '[', 'x', ',', '3', ',', '1', ']', '=', '1', ','}},
  };
  for (const auto& c : cases) {
    auto r = Record(c.bytes);
    cJQRefPtr<cJQTokenStream> s(new cJQTokenStream());
    EXPECT_FALSE(s->Open(r->AsUnknown())) << c.name;
    EXPECT_FALSE(s->IsOpen()) << c.name;
    // Tokens read before the error must be dropped too: the repeated key is met only after a good
    // token with id 5.
    EXPECT_EQ(s->GetTokenCount(), 0u) << c.name;
  }
  // A different shape under a repeated id replaces the earlier token.
  auto r = Record(binary({{5, 3, 1}, {5, 3, 2}, {1, 3, 1}}, 4));
  cJQRefPtr<cJQTokenStream> s(new cJQTokenStream());
  // Opens although four zero bytes follow the end token.
  EXPECT_TRUE(s->Open(r->AsUnknown()));
  EXPECT_TRUE(s->HasToken({5, 3, 2}));
  EXPECT_FALSE(s->HasToken({5, 3, 1}));
}
