// Typed data-list values in their three forms: resource streams, framework
// binary streams (the same bytes) and indented text lines; and the readers'
// refusal of damaged input, which leaves the value as it was.
#include <gtest/gtest.h>

#include <functional>

#include "framework/util/JQMemoryStream.h"
#include "scenegraph/core/SGDataListValue.h"
#include "scenegraph/core/SGNodeVisitor.h"
#include "scenegraph/core/SGTextStreams.h"
#include "scenegraph/core/tests/sg_test_support.h"

namespace {

using sgtest::Bytes;

// Sets the name first and then lets the callback choose type and payload. A callback that does
// nothing leaves the value Undefined, which the Undefined test relies on.
cJQRefPtr<cDataListValue> Value(const char* name, const std::function<void(cDataListValue&)>& set) {
  cJQRefPtr<cDataListValue> v(new cDataListValue());
  v->SetName(name);
  set(*v);
  return v;
}

// A failed write is recorded but does not end the test, so the caller still gets the bytes written
// up to then. An Undefined value must pass here too: it writes nothing and still returns true.
std::string Binary(const cDataListValue& v) {
  cSGMemoryWriter out;
  EXPECT_TRUE(v.Write(out));
  return out.mBytes;
}

// Goes through the framework's stream instead of the resource writer; callers hold both results to
// the same expected bytes.
std::string StreamBinary(const cDataListValue& v) {
  cJQRefPtr<cJQMemoryStream> s(new cJQMemoryStream(true));
  EXPECT_TRUE(v.WriteStream(s->Out()));
  return std::string(reinterpret_cast<const char*>(s->GetData()), s->GetSize());
}

std::string Text(const cDataListValue& v, uint32 indent = 0) {
  cJQRefPtr<cSGTextOStream> out(new cSGTextOStream());
  EXPECT_TRUE(v.WriteText(*out, indent));
  return out->GetText();
}

// The reader works on the string's own storage, so the bytes have to outlive the call to Read. The
// result is passed on unchecked because callers test for refusal as well as success.
bool ReadBinary(cDataListValue& v, const std::string& bytes) {
  cSGMemoryReader in(reinterpret_cast<const uint8*>(bytes.data()), bytes.size());
  return v.Read(in);
}

// The bytes go in through Out() and come back through In() of the same stream, with no rewind
// between them.
bool ReadStream(cDataListValue& v, const std::string& bytes) {
  cJQRefPtr<cJQMemoryStream> s(new cJQMemoryStream(true));
  s->Out().WriteBytes(bytes.data(), uint32(bytes.size()));
  return v.ReadStream(s->In());
}

bool ReadText(cDataListValue& v, const std::string& text) {
  cJQRefPtr<cSGTextIStream> in(new cSGTextIStream(text));
  return v.ReadText(*in);
}

// A value with every type below one list, for the "left untouched" checks.
cJQRefPtr<cDataListValue> Sample() {
  auto list = Value("keep", [](cDataListValue& v) { v.SetList(); });
  // The temporary pointer gives up its reference at the end of the statement, so the child lives
  // on only through the reference that the list takes.
  list->AddChild(Value("n", [](cDataListValue& v) { v.SetSint32(5); }).get());
  list->AddChild(Value("s", [](cDataListValue& v) { v.SetString("text"); }).get());
  return list;
}

// One value with its expected forms. The same bytes serve the resource and the framework stream,
// so a change to the binary layout is made in one place per case.
struct sCase {
  const char* what;
  cJQRefPtr<cDataListValue> value;
  std::string bytes;
  std::string text;
};

std::vector<sCase> Cases() {
  // These components are exact in binary floating point, so both the bytes and the printed text
  // can be compared without a tolerance.
  const float32 v2[2] = {1.5f, -2};
  const float32 v3[3] = {0.25f, 0, 8};
  const float32 q[4] = {0, 0, 0.5f, 1};
  // The zero byte shows that the size, not a terminator, ends the array; 255 shows that text
  // prints bytes unsigned, as "3 0 7 255".
  const uint8 blob[3] = {0, 7, 255};
  auto list = Value("items", [](cDataListValue& v) { v.SetList(); });
  list->AddChild(Value("a", [](cDataListValue& v) { v.SetSint32(1); }).get());
  list->AddChild(Value("b", [](cDataListValue& v) { v.SetSint32(-2); }).get());
  // Binary records are a type byte, the name and the payload: "count" is code 2, its name and -7
  // as 0xFFFFFFF9. A byte array set from null stores size 0 whatever size was passed, here 5. Keep
  // the list last, since the text test fetches it with back() for its indent check.
  return {
      {"bool", Value("on", [](cDataListValue& v) { v.SetBool(true); }), Bytes().u8(1).str("on").u8(1).b,
       "Bool on = true\r\n"},
      {"false", Value("off", [](cDataListValue& v) { v.SetBool(false); }), Bytes().u8(1).str("off").u8(0).b,
       "Bool off = false\r\n"},
      {"sint32", Value("count", [](cDataListValue& v) { v.SetSint32(-7); }),
       Bytes().u8(2).str("count").u32(uint32(-7)).b, "Sint32 count = -7\r\n"},
      {"float32", Value("f", [](cDataListValue& v) { v.SetFloat32(0.75f); }), Bytes().u8(3).str("f").f32(0.75f).b,
       "Float32 f = 0.75\r\n"},
      {"vector2f", Value("uv", [&](cDataListValue& v) { v.SetVector2f(v2); }),
       Bytes().u8(4).str("uv").f32(1.5f).f32(-2).b, "Vector2f uv = 1.5, -2\r\n"},
      {"vector3f", Value("p", [&](cDataListValue& v) { v.SetVector3f(v3); }),
       Bytes().u8(5).str("p").f32(0.25f).f32(0).f32(8).b, "Vector3f p = 0.25, 0, 8\r\n"},
      {"string", Value("label", [](cDataListValue& v) { v.SetString("Bip01 L Hand"); }),
       Bytes().u8(6).str("label").str("Bip01 L Hand").b, "String label = 'Bip01 L Hand'\r\n"},
      {"quaternion", Value("rot", [&](cDataListValue& v) { v.SetQuaternionf(q); }),
       Bytes().u8(8).str("rot").f32(0).f32(0).f32(0.5f).f32(1).b, "Quaternionf rot = 0, 0, 0.5, 1\r\n"},
      {"byte array", Value("raw", [&](cDataListValue& v) { v.SetByteArray(blob, 3); }),
       Bytes().u8(9).str("raw").u32(3).u8(0).u8(7).u8(255).b, "ByteArray raw = 3 0 7 255\r\n"},
      {"empty byte array", Value("none", [](cDataListValue& v) { v.SetByteArray(nullptr, 5); }),
       Bytes().u8(9).str("none").u32(0).b, "ByteArray none = 0\r\n"},
      {"list", list,
       Bytes().u8(7).str("items").u32(2).u8(2).str("a").u32(1).u8(2).str("b").u32(uint32(-2)).b,
       "List items   2\r\n   Sint32 a = 1\r\n   Sint32 b = -2\r\n"},
  };
}

TEST(DataListValue, EveryTypeInBinaryAndStreamFormReadsBack) {
  for (const sCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Binary(*c.value), c.bytes);
    EXPECT_EQ(StreamBinary(*c.value), c.bytes);
    // Two fresh values, so that a reader that stores nothing cannot pass on what the other one
    // read.
    cJQRefPtr<cDataListValue> a(new cDataListValue()), b(new cDataListValue());
    ASSERT_TRUE(ReadBinary(*a, c.bytes));
    ASSERT_TRUE(ReadStream(*b, c.bytes));
    EXPECT_EQ(a->GetType(), c.value->GetType());
    EXPECT_STREQ(a->GetName(), c.value->GetName());
    // Writing the value again compares the payload of every type without a getter for each.
    EXPECT_EQ(Binary(*a), c.bytes);
    EXPECT_EQ(Binary(*b), c.bytes);
  }
}

TEST(DataListValue, EveryTypeInTextFormReadsBack) {
  for (const sCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Text(*c.value), c.text);
    cJQRefPtr<cDataListValue> back(new cDataListValue());
    ASSERT_TRUE(ReadText(*back, c.text));
    // Comparing the binary form shows that the text carried type, name and payload completely.
    EXPECT_EQ(Binary(*back), c.bytes) << "same type, name and value";
  }
  // Indent level 1: three spaces before the list, six before its children.
  EXPECT_EQ(Text(*Cases().back().value, 1), "   List items   2\r\n      Sint32 a = 1\r\n      Sint32 b = -2\r\n");
}

TEST(DataListValue, UndefinedWritesNothingAloneAndTypeAndNameInsideAList) {
  auto lone = Value("x", [](cDataListValue&) {});
  EXPECT_EQ(Binary(*lone), "");
  EXPECT_EQ(StreamBinary(*lone), "");
  EXPECT_EQ(Text(*lone), "");

  auto list = Value("l", [](cDataListValue& v) { v.SetList(); });
  list->AddChild(Value("u", [](cDataListValue&) {}).get());
  list->AddChild(Value("n", [](cDataListValue& v) { v.SetSint32(3); }).get());
  const std::string bytes = Binary(*list);
  // The count of 2 includes the Undefined child, so its type byte 0 and name must be written;
  // otherwise the reader would take "n" for the first child and run out of bytes for the second.
  EXPECT_EQ(bytes, Bytes().u8(7).str("l").u32(2).u8(0).str("u").u8(2).str("n").u32(3).b);
  cJQRefPtr<cDataListValue> back(new cDataListValue());
  ASSERT_TRUE(ReadBinary(*back, bytes));
  ASSERT_EQ(back->GetChildCount(), 2u);
  EXPECT_EQ(back->GetChild(0)->GetType(), uint32(kDataListUndefined));
  EXPECT_STREQ(back->GetChild(0)->GetName(), "u");
  // The text form counts only the children that have a line.
  EXPECT_EQ(Text(*list), "List l   1\r\n   Sint32 n = 3\r\n");
  // The value still holds the two children of the binary read. A count of 1 afterwards shows that
  // reading replaces children and does not append to them.
  ASSERT_TRUE(ReadText(*back, Text(*list)));
  EXPECT_EQ(back->GetChildCount(), 1u);
}

TEST(DataListValue, TextLinesOfStringsAndBadLines) {
  // One value serves all the refused lines, so each of them also depends on the earlier failures
  // having changed nothing.
  auto v = Sample();
  const std::string before = Binary(*v);
  struct sLine {
    const char* line;
    bool ok;
    const char* text;  // the string read, when ok
  };
  // A string runs to its last quote, so 'it's' keeps its apostrophe; without quotes it reads as
  // empty, but a single quote is refused. Numbers must fit their type: 99999999999 is above the
  // sint32 maximum of 2147483647, and 300 and -1 are no bytes. A list that announces three
  // children and has two lines is refused as a whole.
  const sLine lines[] = {
      {"String s = 'two words'", true, "two words"},
      {"String s = no quote", true, ""},
      {"String s = 'it's'", true, "it's"},
      {"  String s = ''  \r\n", true, ""},
      {"String s = 'lone", false, nullptr},
      {"Strang s = 'x'", false, nullptr},
      {"Undefined s = 1", false, nullptr},
      {"String = 'x'", false, nullptr},
      {"String s 'x'", false, nullptr},
      {"Sint32 s = many", false, nullptr},
      {"Sint32 s = 99999999999", false, nullptr},
      {"Float32 s = x", false, nullptr},
      {"Vector3f s = 1, 2", false, nullptr},
      {"ByteArray s = 2 1 300", false, nullptr},
      {"ByteArray s = 2 1", false, nullptr},
      {"ByteArray s = 1 -1", false, nullptr},
      {"List s   -1", false, nullptr},
      {"List s   3\r\nBool a = true\r\nBool b = false\r\n", false, nullptr},
      {"", false, nullptr},
  };
  for (const sLine& l : lines) {
    SCOPED_TRACE(l.line);
    if (l.ok) {
      cJQRefPtr<cDataListValue> s(new cDataListValue());
      ASSERT_TRUE(ReadText(*s, l.line));
      EXPECT_STREQ(s->GetString(), l.text);
    } else {
      EXPECT_FALSE(ReadText(*v, l.line));
      EXPECT_EQ(Binary(*v), before) << "a failed read leaves the value as it was";
    }
  }
  // "Bool" is true wherever "true" appears in the value part.
  cJQRefPtr<cDataListValue> b(new cDataListValue());
  ASSERT_TRUE(ReadText(*b, "Bool flag = not true"));
  EXPECT_TRUE(b->GetBool());
}

TEST(DataListValue, DamagedBinaryInputIsRefusedAndLeavesTheValue) {
  auto v = Sample();
  const std::string before = Binary(*v);
  std::string deep;
  // A list record has no end mark, so each header's single child is simply whatever follows it.
  // With the final Sint32 the record is complete, which leaves the depth as the only ground for
  // refusing it.
  for (uint32 i = 0; i < kMaxDataListDepth + 1; ++i) deep += Bytes().u8(7).str("d").u32(1).b;
  deep += Bytes().u8(2).str("n").u32(1).b;
  // Announced sizes exceed what follows, as with a name of length 5 and two bytes. String lengths
  // are stored in groups of seven bits; five groups already hold 35 bits, so a 32-bit length has
  // no use for a sixth.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"truncated name", Bytes().u8(2).u8(5).raw("ab").b},
      {"truncated value", Bytes().u8(2).str("n").u8(1).b},
      {"list count 2^32-1", Bytes().u8(7).str("l").u32(0xFFFFFFFF).u8(2).b},
      {"list with a missing child", Bytes().u8(7).str("l").u32(2).u8(1).str("a").u8(1).b},
      {"byte array past the end", Bytes().u8(9).str("b").u32(1000).u8(1).u8(2).b},
      {"byte array of 2^32-1", Bytes().u8(9).str("b").u32(0xFFFFFFFF).b},
      {"string past the end", Bytes().u8(6).str("s").u8(0xFF).u8(0xFF).u8(0x03).raw("xy").b},
      {"length of six groups", Bytes().u8(6).u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x80).u8(0x01).b},
      {"nesting past the limit", deep},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ReadBinary(*v, c.bytes));
    EXPECT_EQ(Binary(*v), before);
    // The second reader starts from the same untouched value, so both are held to the same rule.
    EXPECT_FALSE(ReadStream(*v, c.bytes));
    EXPECT_EQ(Binary(*v), before);
  }
  // One level less than the limit reads.
  std::string fine;
  // The loop writes kMaxDataListDepth - 1 lists, and the leaf below them brings the record to
  // kMaxDataListDepth levels.
  for (uint32 i = 0; i + 1 < kMaxDataListDepth; ++i) fine += Bytes().u8(7).str("d").u32(1).b;
  fine += Bytes().u8(2).str("n").u32(1).b;
  // From here on reads succeed and replace the sample, so the snapshot in before no longer
  // applies.
  EXPECT_TRUE(ReadBinary(*v, fine));
  EXPECT_TRUE(ReadStream(*v, fine));
  // An unknown type code is kept without a payload.
  EXPECT_TRUE(ReadBinary(*v, Bytes().u8(42).str("q").b));
  EXPECT_EQ(v->GetType(), 42u);
}

TEST(DataListValue, ChildrenAndSetters) {
  auto list = Value("l", [](cDataListValue& v) { v.SetList(); });
  auto a = Value("Name", [](cDataListValue& v) { v.SetSint32(1); });
  auto unnamed = Value("", [](cDataListValue& v) { v.SetSint32(2); });
  // AddChild returns the index of the new child, counted from 0 in the order of adding.
  EXPECT_EQ(list->AddChild(unnamed.get()), 0u);
  EXPECT_EQ(list->AddChild(a.get()), 1u);
  EXPECT_EQ(list->IndexOfChildByName("Name"), 1);
  EXPECT_EQ(list->IndexOfChildByName("name"), -1) << "names match case-sensitively";
  EXPECT_EQ(list->IndexOfChildByName(""), -1) << "unnamed children are skipped";
  EXPECT_EQ(list->IndexOfChild(a.get()), 1);
  // Indexes past the end are harmless: GetChild gives null, and RemoveChildAt below leaves both
  // children in place.
  EXPECT_EQ(list->GetChild(2), nullptr);
  list->RemoveChildAt(5);
  EXPECT_EQ(list->GetChildCount(), 2u);
  list->RemoveChild(unnamed.get());
  EXPECT_EQ(list->GetChildCount(), 1u);
  EXPECT_EQ(GetReferenceCount(unnamed.get()), 1u) << "the list let go of its reference";
  list->SetFloat32(2.0f);
  EXPECT_EQ(list->GetChildCount(), 0u) << "a scalar setter releases the children";
  // A null string stays null and does not become an empty text.
  list->SetString(nullptr);
  EXPECT_EQ(list->GetString(), nullptr);
  // Starts at 9 so that the check for 0 proves the getter wrote the size even though it returned
  // null.
  uint32 n = 9;
  list->SetByteArray(nullptr, 0);
  EXPECT_EQ(list->GetByteArray(n), nullptr);
  EXPECT_EQ(n, 0u);
}

}  // namespace
