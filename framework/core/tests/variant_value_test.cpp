/*
 * Drives cJQVariant through its setters, getters and text conversions and checks the kind, count,
 * value and text form that result. Most cases set a value, turn it into text through the Text
 * helper, and compare that with a literal; the tables do this for many kinds in one loop. Several
 * tests share a counted string object or a raw buffer with the variant, so they also follow
 * reference counts and buffer addresses through each change. Where a test takes a reference
 * itself, it releases it at the end, after the variants in the inner scopes have dropped theirs.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <string>

#include "framework/core/JQVariant.h"

namespace {

// The view is copied into a std::string within the same expression, while the object returned by
// ToText is still alive.
std::string Text(const cJQVariant& v, uint32 flags = 0, char separator = ' ') {
  return std::string(v.ToText(flags, separator).View());
}

TEST(VariantValue, NewVariantIsEmpty) {
  cJQVariant v;
  EXPECT_EQ(v.GetType(), kVarEmpty);
  EXPECT_EQ(v.GetCount(), 0u);
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(Text(v), "");
  EXPECT_EQ(v.Uint32Value(), 0u);
}

// Source kind x target kind x value -> converted value.
TEST(VariantValue, ConversionMatrix) {
  // One double can hold the expected result for every target kind, because each value in the table
  // is represented exactly, even 2^40 and 2^32 - 1.
  struct Row {
    const char* what;
    cJQVariant source;
    uint16 target;
    double expected;  // compared after reading the target kind
    bool ok;
  };
  // This variant keeps a pointer to the characters, unlike cJQVariant("12"), which holds text. The
  // difference matters after the loop, where its number is the address and not 12.
  cJQVariant text15 = cJQVariant::FromCString("12");
  // Narrowing keeps the low bits: 300 is 256 + 44, so uint8 gives 44, and 200 read as sint8 is 200
  // - 256 = -56. Widening follows the source's sign, so sint8 -2 becomes 2^32 - 2. Fractions are
  // cut towards zero, which is why 0.5 becomes false. Texts accept hex, octal with a leading 0,
  // and exponents, and parsing stops at the second point of 1.2.3.
  const Row rows[] = {
      {"float 0.5 -> bool", cJQVariant(0.5f), kVarBool, 0, true},
      {"float -1 -> bool", cJQVariant(-1.0f), kVarBool, 1, true},
      {"sint32 300 -> uint8", cJQVariant(sint32(300)), kVarUint8, 44, true},
      {"sint32 -1 -> uint16", cJQVariant(sint32(-1)), kVarUint16, 65535, true},
      {"sint8 -2 -> uint32", cJQVariant(sint8(-2)), kVarUint32, 4294967294.0, true},
      {"uint8 200 -> sint8", cJQVariant(uint8(200)), kVarSint8, -56, true},
      {"uint32 max -> sint64", cJQVariant(uint32(0xFFFFFFFF)), kVarSint64, 4294967295.0, true},
      {"double 2.9 -> sint32", cJQVariant(2.9), kVarSint32, 2, true},
      {"double -2.9 -> sint32", cJQVariant(-2.9), kVarSint32, -2, true},
      {"uint64 -> float64", cJQVariant(uint64(1) << 40), kVarFloat64, 1099511627776.0, true},
      {"sint16 -7 -> float32", cJQVariant(sint16(-7)), kVarFloat32, -7, true},
      {"bool -> sint32", cJQVariant(true), kVarSint32, 1, true},
      {"text 1.5 -> sint32", cJQVariant("1.5"), kVarSint32, 1, true},
      {"text -3 -> uint32", cJQVariant("-3"), kVarUint32, 4294967293.0, true},
      {"text True -> bool", cJQVariant("True"), kVarBool, 0, true},
      {"text true -> bool", cJQVariant("true"), kVarBool, 1, true},
      {"text 0x10 -> float64", cJQVariant("0x10"), kVarFloat64, 16, true},
      {"text 017 -> uint32", cJQVariant("017"), kVarUint32, 15, true},
      {"text 1e3 -> uint16", cJQVariant("1e3"), kVarUint16, 1000, true},
      {"text 1.2.3 -> float64", cJQVariant("1.2.3"), kVarFloat64, 1.2, true},
      {"text -2.5 -> float32", cJQVariant("-2.5"), kVarFloat32, -2.5, true},
      {"empty -> sint32", cJQVariant(), kVarSint32, 0, true},
  };
  for (const Row& r : rows) {
    double got = 0;
    bool ok = false;
    // Each getter needs a variable of its own exact type, so the result is read there first and
    // then widened to double for the shared comparison.
    switch (r.target) {
      case kVarBool: { bool v; ok = r.source.GetBool(&v); got = v; break; }
      case kVarUint8: { uint8 v; ok = r.source.GetUint8(&v); got = v; break; }
      case kVarSint8: { sint8 v; ok = r.source.GetSint8(&v); got = v; break; }
      case kVarUint16: { uint16 v; ok = r.source.GetUint16(&v); got = v; break; }
      case kVarUint32: { uint32 v; ok = r.source.GetUint32(&v); got = v; break; }
      case kVarSint32: { sint32 v; ok = r.source.GetSint32(&v); got = v; break; }
      case kVarSint64: { sint64 v; ok = r.source.GetSint64(&v); got = static_cast<double>(v); break; }
      case kVarFloat32: { float v; ok = r.source.GetFloat32(&v); got = v; break; }
      case kVarFloat64: { double v; ok = r.source.GetFloat64(&v); got = v; break; }
      // FAIL returns from the test, so a row with a kind that has no case here ends the whole
      // matrix.
      default: FAIL() << r.what;
    }
    EXPECT_EQ(ok, r.ok) << r.what;
    EXPECT_DOUBLE_EQ(got, r.expected) << r.what;
  }
  // A text pointer converts through its text form, the pointer value.
  const char* twelve = text15.RawCString();
  // Only the low 32 bits of the address survive, so the expected value is cut the same way.
  EXPECT_EQ(text15.Uint32Value(), static_cast<uint32>(reinterpret_cast<uintptr_t>(twelve)));
  // Characters: numbers keep their low byte; text into a character is 0.
  EXPECT_EQ(cJQVariant(sint32(0x141)).CharValue(), 'A');
  EXPECT_EQ(cJQVariant("A").CharValue(), '\0');
  // A 16-bit character keeps two bytes: 0x10041 loses its top bit and leaves 0x0041, which is 'A'.
  EXPECT_EQ(cJQVariant(uint32(0x10041)).WCharValue(), u'A');
}

TEST(VariantValue, TextForms) {
  EXPECT_EQ(Text(cJQVariant(uint32(255))), "255");
  // Hex is padded to the width of the kind, two digits for each byte: eight for uint32, two for
  // uint8, four for uint16. Signed kinds ignore the flag, as the -5 case shows.
  EXPECT_EQ(Text(cJQVariant(uint32(255)), kVarTextHex), "0x000000ff");
  EXPECT_EQ(Text(cJQVariant(uint8(10)), kVarTextHex), "0x0a");
  EXPECT_EQ(Text(cJQVariant(uint16(10)), kVarTextHex), "0x000a");
  EXPECT_EQ(Text(cJQVariant(sint32(-5)), kVarTextHex), "-5");
  EXPECT_EQ(Text(cJQVariant(true)), "1");
  EXPECT_EQ(Text(cJQVariant(true), kVarTextWords), "True");
  EXPECT_EQ(Text(cJQVariant(false), kVarTextWords), "False");
  EXPECT_EQ(Text(cJQVariant(uint64(18446744073709551615ull))), "18446744073709551615");
  EXPECT_EQ(Text(cJQVariant(sint64(-9))), "-9");
  EXPECT_EQ(Text(cJQVariant(0.25)), "0.25");
  // The exact float value ends in 4375. The text stops after 24 fraction digits and drops the
  // final 5 without rounding up.
  EXPECT_EQ(Text(cJQVariant(1.0f / 3.0f)), "0.333333343267440795898437");
  // Large values keep all their integer digits, and so their magnitude,
  // through the text form and back.
  for (double big : {1e70, -1.5e62, -1.7976931348623157e308}) {
    const std::string text = Text(cJQVariant(big));
    // The expected length is the number of integer digits plus one for a minus sign, with no
    // point: 1e70 gives 70 + 1 = 71 characters, and -1.5e62 gives 62 + 1 + 1 = 64.
    EXPECT_EQ(text.size(), static_cast<size_t>(std::floor(std::log10(std::fabs(big)))) + 1 + (big < 0)) << big;
    cJQVariant back;
    EXPECT_TRUE(back.SetFromText(cJQString(text.c_str()), kVarFloat64, 0, ' '));
    EXPECT_EQ(back.Float64Value(), big) << text;
  }
  cJQVariant w;
  w.SetWChar(u'\u4e2d');
  // A 16-bit character outside ASCII comes out as a single question mark, so this text form cannot
  // be read back.
  EXPECT_EQ(Text(w), "?");

  cJQVariant a;
  const uint32 values[] = {1, 2, 3};
  a.SetUint32Array(values, 3);
  EXPECT_EQ(Text(a, 0, ','), "1,2,3");
  // The flags apply to each element and the separator stands only between elements, with none at
  // the end.
  EXPECT_EQ(Text(a, kVarTextHex, ';'), "0x00000001;0x00000002;0x00000003");
  const bool flags[] = {true, false, true};
  a.SetBoolArray(flags, 3);
  // The words flag changes a single bool but not an array of them, which stays 1 and 0.
  EXPECT_EQ(Text(a, kVarTextWords, ' '), "1 0 1");
  const double ds[] = {1.5, -0.25};
  a.SetFloat64Array(ds, 2);
  // Array elements are written with six fixed decimals, whereas a single double drops its trailing
  // zeros (0.25 above).
  EXPECT_EQ(Text(a, 0, ','), "1.500000,-0.250000");
  const char16_t wide[] = {u'h', u'\u00e9'};
  a.SetWCharArray(wide, 2);
  EXPECT_EQ(Text(a), "h?");

  cJQString s;
  EXPECT_TRUE(cJQVariant(cJQString("x y")).ToString(s));
  EXPECT_EQ(s, "x y");
  cIJQString* fresh = nullptr;
  // The new string arrives with a reference that belongs to the caller, hence the Release below.
  EXPECT_TRUE(cJQVariant(sint32(7)).ToNewString(&fresh));
  ASSERT_NE(fresh, nullptr);
  EXPECT_STREQ(fresh->ToChar(), "7");
  fresh->Release();
}

TEST(VariantValue, ObjectsAndStrings) {
  cJQString* target = JQNewString("old");
  // This is the test's own reference. It keeps the string alive after the variants are gone, so
  // the count can still be read at the end.
  target->AddRef();
  {
    cJQVariant v(static_cast<cIJQUnknown*>(target));
    EXPECT_EQ(target->GetRefCount(), 2u);
    EXPECT_EQ(Text(v), "old");  // an object answering the string interface gives its text
    cJQVariant source("new text");
    // Copying an object variant shares the object and adds a reference: one for the test, one for
    // v, one for copy.
    cJQVariant copy(v);
    EXPECT_EQ(target->GetRefCount(), 3u);
    // Text parsed into an object variant goes into its string object.
    EXPECT_TRUE(v.ParseText("set", 3));
    EXPECT_EQ(*target, "set");
    cIJQString* asString = nullptr;
    // A successful query hands out another reference, which must be released before the counts
    // below are checked.
    EXPECT_TRUE(v.QueryObject(kIIDJQString, reinterpret_cast<void**>(&asString)));
    asString->Release();
    // Both variants point at the same object, so they stay equal although its text was changed
    // through v.
    EXPECT_TRUE(v.IsEqual(&copy));
    v.SetSint32(1);  // changing the kind releases the object
    // Of the three references only v's is gone; copy holds its own until the scope closes, which
    // brings the count to 1.
    EXPECT_EQ(target->GetRefCount(), 2u);
  }
  EXPECT_EQ(target->GetRefCount(), 1u);
  target->Release();

  // Text never becomes an object address or a text pointer.
  cJQVariant empty;
  // The kind is now object but there is no string object behind it to take the text, so parsing
  // fails and the pointer stays null.
  empty.SetObject(nullptr);
  EXPECT_FALSE(empty.ParseText("0x1234", 6));
  EXPECT_EQ(empty.GetObject(), nullptr);
  cJQVariant p;
  EXPECT_FALSE(p.SetFromText(cJQString("0x12345678"), kVarCString));
  EXPECT_EQ(p.RawCString(), nullptr);
  EXPECT_FALSE(p.SetFromText(cJQString("0x12345678"), kVarObject));
  const char* out = "unchanged";
  EXPECT_FALSE(cJQVariant("0x1000").GetCString(&out));
  // The text looks like an address, yet reading it as a text pointer yields null and not 0x1000.
  EXPECT_EQ(cJQVariant("0x1000").CStringValue(), nullptr);
}

TEST(VariantValue, ArraysReuseOrReplaceTheirBuffer) {
  cJQVariant v;
  const uint32 a[] = {1, 2, 3};
  const uint32 b[] = {4, 5, 6};
  uint32* first = v.SetUint32Array(a, 3);
  uint32* second = v.SetUint32Array(b, 3);
  // With the same kind and count the values are written into the existing buffer, so a pointer
  // from the earlier call still works and shows the new contents.
  EXPECT_EQ(first, second);
  EXPECT_EQ(second[2], 6u);
  uint32* third = v.SetUint32Array(a, 2);
  EXPECT_EQ(v.GetCount(), 2u);
  EXPECT_EQ(third[1], 2u);

  cJQVariant bytes;
  const uint8 data[] = {1, 2, 3, 4};
  bytes.SetBytes(data, 4);
  uint8 out[8] = {};
  // The length goes in as the room in out and comes back as the number of bytes copied. Too little
  // room is not an error: with 2 of 4 bytes the call succeeds and copies the first two.
  uint32 length = 2;
  EXPECT_TRUE(bytes.GetBytes(out, &length));
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(out[1], 2);
  length = 8;
  EXPECT_TRUE(bytes.GetBytes(out, &length));
  EXPECT_EQ(length, 4u);
  // An array of uint32 is not a byte block, so GetBytes refuses it.
  EXPECT_FALSE(v.GetBytes(out, &length));
  cJQVariant tagged(data, 4, kVarBytes);
  EXPECT_EQ(tagged.GetType(), kVarBytes);
  EXPECT_EQ(tagged.GetCount(), 4u);
}

// The inline number setter leaves a variant of any kind as SetUint32 does:
// the kind, the count, all eight value bytes and the text form, with an
// array's buffer and a held object let go.
TEST(VariantValue, StoreUint32IsSetUint32) {
  cJQString* held = JQNewString("held");
  held->AddRef();
  using Start = void (*)(cJQVariant&, cIJQUnknown*);
  // Each entry brings a variant into a different state before the number is stored. Lambdas
  // without captures convert to plain function pointers, so they fit in one array, and the index
  // in the trace tells which state failed.
  const Start starts[] = {
      [](cJQVariant&, cIJQUnknown*) {},
      [](cJQVariant& v, cIJQUnknown*) { v.SetUint32(77); },
      [](cJQVariant& v, cIJQUnknown*) { v.SetSint64(-1); },
      [](cJQVariant& v, cIJQUnknown*) { v.SetFloat64(2.5); },
      [](cJQVariant& v, cIJQUnknown*) { v.SetCharArray("a text", 6); },
      [](cJQVariant& v, cIJQUnknown*) { v.SetSint32Array(nullptr, 3); },
      [](cJQVariant& v, cIJQUnknown* object) { v.SetObject(object); },
  };
  for (size_t i = 0; i < std::size(starts); ++i) {
    for (const uint32 value : {0u, 5u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(::testing::Message() << i << " " << value);
      cJQVariant set, stored;
      // Both variants get the same start, so a later difference can only come from the two
      // setters.
      starts[i](set, held);
      starts[i](stored, held);
      set.SetUint32(value);
      stored.StoreUint32(value);
      EXPECT_EQ(stored.GetType(), kVarUint32);
      EXPECT_EQ(stored.GetType(), set.GetType());
      EXPECT_EQ(stored.GetCount(), set.GetCount());
      // All eight bytes are compared because a start such as sint64 -1 fills the upper four with
      // ones, which a 32-bit store alone would leave behind.
      EXPECT_EQ(stored.RawUint64(), set.RawUint64());
      EXPECT_EQ(Text(stored), Text(set));
      // In the object case both variants held a reference, making 3; back at 1, both have let go.
      EXPECT_EQ(held->GetRefCount(), 1u);
    }
  }
  held->Release();
}

// A text set again and again into one variant (shorter, longer, far
// longer, then short again, and from its own buffer) reads back exactly
// what was set each time.
TEST(VariantValue, TextsOfOtherLengthsReplaceTheValue) {
  cJQVariant v;
  const std::string kLong(300, 'x');
  for (const std::string& text : {std::string("(0,0,20,100)"), std::string("Fig"), std::string("Masonry walls"),
                                  std::string(""), kLong, std::string("ab"), std::string(40, 'y')}) {
    v.SetCharArray(text.data(), uint32(text.size()));
    EXPECT_EQ(v.GetType(), kVarArray | kVarChar);
    // A wrong count stops the test here, before the line below builds a string of that length from
    // the buffer.
    ASSERT_EQ(v.GetCount(), uint32(text.size()));
    EXPECT_EQ(std::string(v.CharArray(), v.GetCount()), text);
  }
  // The tail of its own text (the source lies in the buffer being set).
  v.SetCharArray("walls of brick", 14);
  // Offset 9 is the b of brick. The source overlaps the buffer being replaced, so the setter must
  // not free or overwrite it before the five characters are moved.
  v.SetCharArray(v.CharArray() + 9, 5);
  EXPECT_EQ(std::string(v.CharArray(), v.GetCount()), "brick");
  // Here source and destination begin at the same address and only the count shrinks, from 5 to 3.
  v.SetCharArray(v.CharArray(), 3);
  EXPECT_EQ(std::string(v.CharArray(), v.GetCount()), "bri");
}

// A text set into a variant that holds a text, from a string of its own or
// from anywhere in the variant's own buffer, through the virtual setter and
// the inline one: it reads back as set, the buffer is kept when it has the
// room and is not far larger than the text (or the count is unchanged), and
// a far larger one gives way to one the text's size.
TEST(VariantValue, TextsKeepTheirBufferWhenItFitsAndMayComeFromIt) {
  using Setter = char* (*)(cJQVariant&, const char*, uint32);
  // The first entry calls through the interface and reaches the virtual setter; the second calls
  // the inline one. Both must obey the same rules below.
  const Setter setters[] = {
      [](cJQVariant& v, const char* d, uint32 n) { return static_cast<cIJQVariant&>(v).SetCharArray(d, n); },
      [](cJQVariant& v, const char* d, uint32 n) { return v.StoreCharArray(d, n); },
  };
  const uint32 kFirst[] = {1, 9, 17, 64, 300};
  const uint32 kCounts[] = {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 40, 64, 100, 200, 300};
  const uint32 kOffsets[] = {0, 1, 7};
  for (const Setter& set : setters) {
    for (const uint32 first : kFirst) {
      std::string text;
      // The letters repeat every 23 characters, so a slice taken from offset 1 or 7 differs from
      // one at 0, and a copy from the wrong place is noticed.
      for (uint32 i = 0; i < first; ++i) text += char('a' + i % 23);
      for (const uint32 count : kCounts) {
        for (const uint32 offset : kOffsets) {
          // Slices that would run past the end of the first text are skipped, so the largest
          // counts are tried only with the longer texts.
          if (offset + count > first) continue;
          for (const bool own : {false, true}) {
            SCOPED_TRACE(::testing::Message() << first << " " << offset << "+" << count << (own ? " own" : ""));
            cJQVariant v;
            v.SetCharArray(text.data(), first);
            char* const before = v.CharArray();
            // The room is what the allocator really gave, which can exceed the requested size. It
            // has to be read now, since the setter may free this buffer.
            const size_t room = malloc_usable_size(before);
            // Buffers of up to 64 bytes are kept for every nonzero count that fits; larger ones
            // only when at least half is used. With a first text of 300 the room is at least 300,
            // so a count of 100 moves to a new buffer.
            const bool keeps = count == first || (count != 0 && count <= room && (room <= 64 || count >= room / 2));
            const std::string expected = text.substr(offset, count);
            // A separate string serves as the outside source, while own mode passes a pointer into
            // the variant's buffer. The expected text is already saved, because the setter may
            // overwrite that buffer.
            const std::string copy = expected;
            char* const after = set(v, own ? before + offset : copy.data(), count);
            EXPECT_EQ(after, v.CharArray());
            if (keeps) {
              EXPECT_EQ(after, before);
            } else if (count != 0) {
              // The count never exceeds the first text, so a nonzero text moves only to shrink,
              // and the new buffer must be smaller. Sizes are compared because the allocator may
              // hand out a freed address again.
              EXPECT_LT(malloc_usable_size(after), room) << "a new buffer for the text";
            }
            EXPECT_EQ(v.GetType(), kVarArray | kVarChar);
            ASSERT_EQ(v.GetCount(), count);
            EXPECT_EQ(std::string(v.CharArray(), count), expected);
          }
        }
      }
    }
  }
  // A variant of another kind, or one without a buffer, takes a new one.
  for (const Setter& set : setters) {
    cJQVariant number(uint32(5));
    EXPECT_EQ(std::string(set(number, "abc", 3), 3), "abc");
    EXPECT_EQ(number.GetType(), kVarArray | kVarChar);
    cJQVariant bytes;
    // The byte block has the same count as the text that follows, so this shows that an equal
    // count does not keep the old kind.
    bytes.SetBytes("xy", 2);
    set(bytes, "xy", 2);
    EXPECT_EQ(bytes.GetType(), kVarArray | kVarChar);
    EXPECT_EQ(std::string(bytes.CharArray(), bytes.GetCount()), "xy");
  }
}

TEST(VariantValue, SetFromText) {
  struct Row {
    const char* text;
    uint16 kind;
    uint32 count;
    bool ok;
    const char* form;  // text form with ',' after success
  };
  // A count of 0 takes as many elements as the text has fields. A larger count repeats the last
  // field, so "4, 5" with 4 gives 4,5,5,5, but an empty text has nothing to repeat and fails.
  // Numbers may have spaces around them, and a character takes the first one of the text.
  const Row rows[] = {
      {"4, 5", kVarArray | kVarSint32, 4, true, "4,5,5,5"},
      {"4, 5", kVarArray | kVarSint32, 0, true, "4,5"},
      {"0x10,7", kVarArray | kVarUint32, 0, true, "16,7"},
      {"f,TRUE,0,no", kVarArray | kVarBool, 0, true, "0,1,0,1"},  // bool: "f", "false" and "0" are false
      {"", kVarArray | kVarUint32, 0, true, ""},
      {"", kVarArray | kVarUint32, 2, false, ""},
      {"  ", kVarUint32, 0, false, ""},
      {" 0x1F ", kVarUint32, 0, true, "31"},
      {"-12", kVarSint16, 0, true, "-12"},
      {"FALSE", kVarBool, 0, true, "0"},
      {"yes", kVarBool, 0, true, "1"},
      {"2.5", kVarFloat64, 0, true, "2.5"},
      {"-0x10", kVarSint64, 0, true, "-16"},
      {"xyz", kVarChar, 0, true, "x"},
      {"anything", kVarEmpty, 0, false, ""},
      {"1,2", kVarArray | kVarChar, 0, false, ""},
      {"1,2", kVarBytes, 0, false, ""},
  };
  for (const Row& r : rows) {
    cJQVariant v(sint32(99));
    EXPECT_EQ(v.SetFromText(cJQString(r.text), r.kind, r.count, ','), r.ok) << r.text << " " << r.kind;
    // After a failure only the return value is checked, so the table promises nothing about what
    // the variant then holds.
    if (r.ok) {
      EXPECT_EQ(v.GetType(), r.kind) << r.text;
      EXPECT_EQ(Text(v, 0, ','), r.form) << r.text;
    }
  }
  cJQVariant utf8;
  // Text for a character array is taken whole with its outer spaces, unlike the number rows above.
  EXPECT_TRUE(utf8.SetFromText(cJQString("  spaced  "), kVarArray | kVarUtf8Char));
  EXPECT_EQ(Text(utf8), "  spaced  ");
}

// The decimal fields of 32 bits and narrower read a number outside the
// signed 32-bit range as its nearest end, as the 32-bit runtime's parser
// does; the narrow kinds then keep the low bits of that.
TEST(VariantValue, DecimalTextsPastThe32BitRangeClamp) {
  struct Row {
    const char* text;
    uint16 kind;
    const char* form;
  };
  // The sint16 row shows both steps: 99999999999 is first limited to 0x7FFFFFFF, whose low 16 bits
  // are 0xFFFF, which reads as -1. The uint16 row is within range, so only the second step changes
  // -1 to 65535.
  const Row rows[] = {
      {"2147483647", kVarSint32, "2147483647"},
      {"2147483648", kVarSint32, "2147483647"},
      {"3000000000", kVarSint32, "2147483647"},
      {"99999999999999999999", kVarSint32, "2147483647"},
      {"-2147483648", kVarSint32, "-2147483648"},
      {"-2147483649", kVarSint32, "-2147483648"},
      {"-5000000000", kVarSint32, "-2147483648"},
      {"3000000000,-3000000000", kVarArray | kVarSint32, "2147483647,-2147483648"},
      {"99999999999", kVarSint16, "-1"},
      {"-1", kVarArray | kVarUint16, "65535"},
  };
  for (const Row& r : rows) {
    cJQVariant v;
    EXPECT_TRUE(v.SetFromText(cJQString(r.text), r.kind, 0, ',')) << r.text;
    EXPECT_EQ(Text(v, 0, ','), r.form) << r.text;
  }
}

TEST(VariantValue, ParseTextIntoArrayAndEmptyTargets) {
  cJQVariant v;
  v.SetUint16Array(nullptr, 3);
  // Parsing replaces the three elements by a single one. 513 is 0x0201, so both bytes of the
  // element have to be right.
  EXPECT_TRUE(v.ParseText("513", 3));
  EXPECT_EQ(v.GetCount(), 1u);
  EXPECT_EQ(v.Uint16Array()[0], 513);

  cJQVariant wide;
  wide.SetWCharArray(nullptr, 0);
  EXPECT_TRUE(wide.ParseText("h\xC3\xA9", 3));  // UTF-8 decoded into 16-bit characters
  // The three input bytes become two characters, since the last two encode one.
  ASSERT_EQ(wide.GetCount(), 2u);
  EXPECT_EQ(wide.WCharArray()[1], u'\u00e9');

  cJQVariant empty;
  EXPECT_FALSE(empty.ParseText("5", 1));
  // Even though parsing fails, the empty variant does not stay empty: it turns into a sint32 of 0.
  EXPECT_EQ(empty.GetType(), kVarSint32);
  EXPECT_EQ(empty.Sint32Value(), 0);
}

TEST(VariantValue, Equality) {
  const uint8 data[] = {1, 2};
  cJQVariant b1, b2;
  b1.SetBytes(data, 2);
  b2.SetBytes(data, 2);
  EXPECT_FALSE(b1.IsEqual(&b2));
  // Byte blocks never compare equal here, not even one with itself, so IsEqual cannot be used to
  // detect unchanged bytes.
  EXPECT_FALSE(b1.IsEqual(&b1));
  cJQVariant t1(cJQString("same")), t2(cJQString("same")), t3(cJQString("same!"));
  EXPECT_TRUE(t1.IsEqual(&t2));
  EXPECT_TRUE(t1.IsNotEqual(&t3));
  // Different kinds are unequal; no conversion is tried.
  EXPECT_FALSE(cJQVariant(sint32(1)).IsEqual(&t1));
  cJQVariant n1(std::nan("")), n2(std::nan(""));
  EXPECT_FALSE(n1.IsEqual(&n2));
  cJQVariant e1, e2;
  EXPECT_TRUE(e1.IsEqual(&e2));
  const char* text = "abc";
  cJQVariant p1 = cJQVariant::FromCString(text), p2 = cJQVariant::FromCString(text);
  EXPECT_TRUE(p1.IsEqual(&p2));
  // The std::string keeps its own copy of the characters, which gives the same text at a different
  // address.
  std::string other = "abc";
  cJQVariant p3 = cJQVariant::FromCString(other.c_str());
  EXPECT_FALSE(p1.IsEqual(&p3));  // pointers, not texts
  cJQVariant a1, a2;
  const sint16 xs[] = {1, -1};
  a1.SetSint16Array(xs, 2);
  a2.SetSint16Array(xs, 2);
  EXPECT_TRUE(a1.IsEqual(&a2));
  // The shorter array matches the first element of the other, but the counts differ, and that
  // alone makes them unequal.
  a2.SetSint16Array(xs, 1);
  EXPECT_FALSE(a1.IsEqual(&a2));
}

TEST(VariantValue, CountingCloneAndAssign) {
  cJQVariant* v = new cJQVariant(sint32(5));
  // A new variant starts at a count of 0, so this makes the test its owner; Clone hands back a
  // variant already counted once.
  v->AddRef();
  cIJQVariant* clone = nullptr;
  EXPECT_TRUE(v->Clone(&clone));
  EXPECT_EQ(static_cast<cJQVariant*>(clone)->GetRefCount(), 1);
  EXPECT_TRUE(clone->IsEqual(v));
  EXPECT_EQ(v->Release(), 0u);  // count 1: destroyed
  // The clone outlives the variant it came from and is destroyed by its own last release.
  EXPECT_EQ(clone->Release(), 0u);

  const char* names[] = {"a", "b"};
  cJQVariant textPointers;
  textPointers.SetCStringArray(names, 2);
  cJQVariant assigned;
  EXPECT_TRUE(assigned.Assign(&textPointers));
  EXPECT_EQ(assigned.GetType(), kVarArray | kVarCString);
  // Assigning copies the pointers and not the texts, so the names must outlive every variant that
  // refers to them.
  EXPECT_EQ(assigned.CStringArray()[1], names[1]);
  cJQVariant copied(textPointers);
  EXPECT_TRUE(copied.IsEqual(&textPointers));

  cJQVariant self(cJQString("self"));
  // Assigning a variant to itself must not free its text before reading it.
  self.Assign(&self);
  EXPECT_EQ(Text(self), "self");
  void* unknown = nullptr;
  EXPECT_TRUE(self.QueryInterface(kIIDJQVariant, &unknown));
  EXPECT_EQ(self.GetRefCount(), 1);
}

}  // namespace
