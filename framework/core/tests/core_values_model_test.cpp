// Independent models of the framework's value types, driven by seeded cases
// through their public entry points: variant conversions, text forms and
// text parsing, copies and ownership; the random generator's streams; the page
// heaps and block pools against a model of their regions, rings and free
// lists; the dictionary against a multimap; the frame clock against its
// stepping rule on a manual time source.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/core/JQAllocator.h"
#include "framework/core/JQDictionary.h"
#include "framework/core/JQFixedBlockPool.h"
#include "framework/core/JQFrameClock.h"
#include "framework/core/JQNumber.h"
#include "framework/core/JQRandom.h"
#include "framework/core/JQVariant.h"

namespace nCoreValuesModel {

// splitmix64: the cases' own generator, independent of the one under test.
struct sRng {
  uint64 state;
  // The stream depends on the seed alone, so a failing case can be repeated. Each draw moves the
  // state, so adding or removing a draw in a test changes all the later cases of that stream.
  explicit sRng(uint64 seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64 Next() {
    uint64 z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // With n = 0 the result is 0 and the stream does not move; any other n costs one draw, even n =
  // 1.
  uint32 Below(uint32 n) { return n ? static_cast<uint32>(Next() % n) : 0; }
  bool Chance(uint32 percent) { return Below(100) < percent; }
};

// ---------------------------------------------------------------------------
// Variants
// ---------------------------------------------------------------------------

uint32 Width(uint16 kind) {
  // Indexed by the kind number, giving bytes: kinds 4 and 5 take 2, kind 11 takes 8, and kind 15
  // takes the size of a pointer. The empty kind and numbers from 16 up give 0, so a caller that
  // copies by this width copies nothing for them.
  static const uint32 widths[16] = {0, 1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 1, 2, 1, sizeof(const char*)};
  return kind < 16 ? widths[kind] : 0;
}

uint32 ElementWidth(uint16 arrayKind) {
  // Strips the array bit to reach the element kind: 0x8005 gives kind 5 and 2 bytes. The plain
  // byte array 0x8000 has element kind 0, for which Width would say 0, so it is set to 1 here.
  const uint16 element = arrayKind & 0x7FFF;
  return element == 0 ? 1 : Width(element);
}

// Stores raw bits (the low Width(kind) bytes) with the setter of the kind.
void SetAs(cJQVariant& v, uint16 kind, uint64 bits) {
  // A C++ bool must not be made from a byte other than 0 or 1, so booleans do not go through the
  // macro below. SetBool gives the variant its kind first, then the raw byte is written over the
  // value.
  if (kind == kVarBool) {
    v.SetBool(true);
    *v.RawUint8Address() = static_cast<uint8>(bits);  // any byte is stored unchanged
    return;
  }
  // The macro expands to one case per scalar kind. Copying the first bytes of the 64-bit number
  // yields its low bytes only on a little-endian machine, which the whole model assumes.
  switch (kind) {
#define JQ_MODEL_SET(Name, Type, Tag) \
  case Tag: {                         \
    Type t;                           \
    std::memcpy(&t, &bits, sizeof t); \
    v.Set##Name(t);                   \
    break;                            \
  }
    JQ_VARIANT_SCALARS(JQ_MODEL_SET)
#undef JQ_MODEL_SET
    default: break;
  }
}

// The array setter of a kind (0x8000 bytes, 0x8001 to 0x800F).
void SetArrayOf(cJQVariant& v, uint16 kind, const void* data, uint32 count) {
  // The count is in elements, not bytes. A kind without an array setter leaves the variant as it
  // was.
  switch (kind) {
    case kVarBytes: v.SetByteArray(static_cast<const uint8*>(data), count); break;
#define JQ_MODEL_SET_ARRAY(Name, Type, Tag) \
  case kVarArray | Tag: v.Set##Name##Array(static_cast<Type const*>(data), count); break;
    JQ_VARIANT_SCALARS(JQ_MODEL_SET_ARRAY)
#undef JQ_MODEL_SET_ARRAY
    default: break;
  }
}

// The converting getter of a kind; the result's bytes in the low bytes.
bool GetAs(const cJQVariant& v, uint16 kind, uint64* bits) {
  *bits = 0;
  // Only the bytes of the target type are copied into the cleared 64-bit result, so the upper
  // bytes stay zero and results can be compared as whole numbers. A kind outside the list gives
  // false and 0.
  bool ok = false;
  switch (kind) {
#define JQ_MODEL_GET(Name, Type, Tag) \
  case Tag: {                         \
    Type t{};                         \
    ok = v.Get##Name(&t);             \
    std::memcpy(bits, &t, sizeof t);  \
    break;                            \
  }
    JQ_VARIANT_SCALARS(JQ_MODEL_GET)
#undef JQ_MODEL_GET
    default: break;
  }
  return ok;
}

// The value getter; it must give the converting getter's value or 0.
uint64 ValueAs(const cJQVariant& v, uint16 kind) {
  uint64 bits = 0;
  switch (kind) {
#define JQ_MODEL_VALUE(Name, Type, Tag) \
  case Tag: {                           \
    Type t = v.Name##Value();           \
    std::memcpy(&bits, &t, sizeof t);   \
    break;                              \
  }
    JQ_VARIANT_SCALARS(JQ_MODEL_VALUE)
#undef JQ_MODEL_VALUE
    default: break;
  }
  return bits;
}

// Width 8 is handled apart because a shift by 64 bits is undefined. For width 2 the mask is
// 0xFFFF, and width 0 gives 0.
uint64 LowBits(uint64 bits, uint32 width) { return width >= 8 ? bits : bits & ((uint64(1) << (8 * width)) - 1); }

float AsFloat(uint64 bits) {
  float f;
  const uint32 w = static_cast<uint32>(bits);
  std::memcpy(&f, &w, 4);
  return f;
}
double AsDouble(uint64 bits) {
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
// Floats are compared through these bits, which tells 0.0 from -0.0 where a plain == would accept
// either. A 32-bit float fills the low half and leaves the upper half zero.
uint64 BitsOf(float f) {
  uint32 w;
  std::memcpy(&w, &f, 4);
  return w;
}
uint64 BitsOf(double d) {
  uint64 w;
  std::memcpy(&w, &d, 8);
  return w;
}

// The source value as a 64-bit integer: 1, 2, 4, 13, 6 zero-extended; 3, 5,
// 12, 14, 7 sign-extended; 8, 9 whole; floats truncated toward zero.
sint64 IntegerOf(uint16 kind, uint64 bits) {
  // The kind decides how the same bits extend: 0xFF is 255 for kind 2 and -1 for kind 3. A kind 8
  // value of 2^63 or more turns negative here but keeps its bits, so storing it into a 64-bit
  // target still gives the original.
  switch (kind) {
    case 1: case 2: return static_cast<uint8>(bits);
    case 4: case 13: return static_cast<uint16>(bits);
    case 6: return static_cast<uint32>(bits);
    case 3: case 12: case 14: return static_cast<sint8>(bits);
    case 5: return static_cast<sint16>(bits);
    case 7: return static_cast<sint32>(bits);
    case 8: case 9: return static_cast<sint64>(bits);
    case 10: return static_cast<sint64>(std::trunc(static_cast<double>(AsFloat(bits))));
    case 11: return static_cast<sint64>(std::trunc(AsDouble(bits)));
    default: return 0;
  }
}

// The source value as a 64-bit float: unsigned kinds as unsigned, signed
// ones as signed.
double DoubleOf(uint16 kind, uint64 bits) {
  // Kinds 8 and 9 must stay apart: all ones is about 1.8e19 as unsigned and -1 as signed. Integers
  // of up to 32 bits are exact in the result, while 64-bit ones may be rounded.
  switch (kind) {
    case 1: case 2: return static_cast<uint8>(bits);
    case 4: case 13: return static_cast<uint16>(bits);
    case 6: return static_cast<uint32>(bits);
    case 8: return static_cast<double>(bits);
    case 3: case 12: case 14: return static_cast<sint8>(bits);
    case 5: return static_cast<sint16>(bits);
    case 7: return static_cast<sint32>(bits);
    case 9: return static_cast<double>(static_cast<sint64>(bits));
    case 10: return AsFloat(bits);
    case 11: return AsDouble(bits);
    default: return 0;
  }
}

// An integer stored into an integer or character kind: its low bits, 0 or 1
// for a boolean.
uint64 StoreInteger(uint16 target, sint64 value) {
  // The test for zero looks at the whole value, not its low byte: 256 stored into kind 2 gives 0,
  // but stored into a boolean it gives 1.
  if (target == kVarBool) return value != 0 ? 1 : 0;
  return LowBits(static_cast<uint64>(value), Width(target));
}

bool IsIntegerTarget(uint16 k) { return (k >= 1 && k <= 9) || (k >= 12 && k <= 14); }

// A seeded scalar of a kind; floats stay well inside the 64-bit range so that
// truncation is defined.
uint64 RandomScalar(sRng& rng, uint16 kind) {
  if (kind == kVarFloat32 || kind == kVarFloat64) {
    static const double specials[] = {0.0, -0.0, 0.5, -0.5, 0.999, -1.0, 1.0, 255.75, -128.5, 65536.25,
                                      4294967295.0, 4294967296.5, -2147483648.75, 9.0e15, -3.0e17, 1e-3};
    double d;
    if (rng.Chance(40)) {
      d = specials[rng.Below(16)];
    } else {
      // The upper 53 bits of a draw divided by 2^53 lie in [0, 1); shifted by a half and scaled by
      // 10^0 to 10^17 they stay within 5e16. Together with the largest special value, 3e17, that
      // is far below 2^63, so a cast to a 64-bit integer is defined.
      d = (static_cast<double>(rng.Next() >> 11) / 9007199254740992.0 - 0.5) * std::pow(10.0, rng.Below(18));
    }
    return kind == kVarFloat32 ? BitsOf(static_cast<float>(d)) : BitsOf(d);
  }
  uint64 bits = rng.Next();
  // Three of the four branches aim at the edges where sign extension and narrowing go wrong; the
  // fourth keeps the free value. The cut to the kind's width comes later, so a single bit at
  // position 40 becomes 0 for a 4-byte kind.
  switch (rng.Below(4)) {
    case 0: bits = rng.Below(3); break;                      // 0, 1, 2
    case 1: bits = ~uint64(0) - rng.Below(2); break;         // all ones, -2
    case 2: bits = uint64(1) << rng.Below(64); break;        // one bit (the sign bits included)
    default: break;
  }
  // About half of the booleans are cut to 0 or 1; the others keep a raw byte, to test how such a
  // byte converts as a number.
  if (kind == kVarBool && rng.Chance(50)) bits &= 1;
  return LowBits(bits, Width(kind));
}

// Numbers to numbers, every pair of kinds 1 to 14: the integer and float
// paths of the conversion, compared byte for byte with the model.
TEST(VariantModel, NumericConversionsBetweenEveryPairOfKinds) {
  sRng rng(160);
  int cases = 0;
  for (int round = 0; round < 400; ++round) {
    for (uint16 from = 1; from <= 14; ++from) {
      const uint64 bits = RandomScalar(rng, from);
      cJQVariant source;
      SetAs(source, from, bits);
      ASSERT_EQ(source.GetType(), from);
      for (uint16 to = 1; to <= 14; ++to) {
        // A byte such as 2 would have to pass through a C++ bool on its way out, so this one pair
        // is left out. The same byte still goes to the other kinds.
        if (to == kVarBool && from == kVarBool && (bits & 0xFE)) continue;  // a raw byte that is no bool value
        uint64 expected;
        if (from == to) {
          expected = LowBits(bits, Width(to));
        } else if (IsIntegerTarget(to)) {
          expected = StoreInteger(to, IntegerOf(from, bits));
        } else {
          // The 32-bit float is reached through the 64-bit one, so a large 64-bit integer is
          // rounded twice. A direct conversion could differ in the last bit and fail the
          // comparison.
          const double d = DoubleOf(from, bits);
          expected = to == kVarFloat32 ? BitsOf(static_cast<float>(d)) : BitsOf(d);
        }
        uint64 got;
        ASSERT_TRUE(GetAs(source, to, &got)) << from << " -> " << to;
        ASSERT_EQ(got, expected) << "kind " << from << " bits 0x" << std::hex << bits << " -> kind " << std::dec << to;
        ASSERT_EQ(ValueAs(source, to), expected) << from << " -> " << to;
        ASSERT_EQ(source.GetType(), from) << "a conversion leaves the source alone";
        ++cases;
      }
    }
  }
  // 400 rounds of 14 * 14 pairs are 78400 cases, and at most 400 of them are skipped, so the limit
  // proves that the loops really ran.
  EXPECT_GT(cases, 70000);
}

// ---- text classification: word, hexadecimal, then one scan of the characters ----

struct sParsed {
  // Says which one of the three members below holds the value. The defaults, unsigned with 0, are
  // also the result for "f" and "false".
  enum { kUnsigned, kSigned, kFloat } type = kUnsigned;
  uint64 u = 0;
  sint64 s = 0;
  double f = 0;
};

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

sParsed Classify(const std::string& t) {
  sParsed p;
  // The words match in lower case only. "True" falls through to the scan, where its 'e' comes
  // before any digit and ends it, so the text goes to the integer parser.
  if (t == "t" || t == "true") {
    p.u = 1;
    return p;
  }
  if (t == "f" || t == "false") return p;
  // A hexadecimal digit must follow the lower-case prefix. "0x", "0xg1" and "-0x10" therefore go
  // on to the scan below, and the last of them ends up as a signed decimal text.
  if (t.size() >= 3 && t.compare(0, 2, "0x") == 0 && HexDigit(t[2])) {
    p.u = JQHexToUint64(t.c_str());
    return p;
  }
  bool digit = false, exponent = false, isFloat = false;
  // Index 0 belongs to the part before an exponent letter and index 1 to the part after it, so
  // each part may have one point and one minus of its own: "1e-2.5" is read to its end.
  bool point[2] = {false, false}, minus[2] = {false, false};
  for (char c : t) {
    const int part = exponent ? 1 : 0;
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.') {
      // A second point in the same part ends the scan. In "1.2.3" that happens before any exponent
      // and the text is a float, with the parser deciding how much of it counts.
      if (point[part]) {
        if (part == 0) isFloat = true;
        break;
      }
      point[part] = true;
    } else if (c == '-') {
      if (minus[part]) break;
      minus[part] = true;
    } else if (c == 'e' || c == 'E') {
      // An exponent letter counts only after a digit and only once: "e5" stops here and stays an
      // integer text, while "1e5e2" stops at the second letter and is already a float.
      if (!digit || exponent) break;
      exponent = true;
    }
  }
  // The float test comes before the sign test, so "-1.5" is a float and not a signed integer. A
  // minus counts wherever the scan met it, which makes "5-3" a signed text as well.
  if (isFloat || point[0] || exponent) {
    p.type = sParsed::kFloat;
    p.f = JQStringToDouble(t.c_str());
  } else if (minus[0]) {
    p.type = sParsed::kSigned;
    p.s = JQParseInt64(t.c_str());
  } else {
    // Texts without a minus use the same 64-bit parser and only the result is taken as unsigned.
    // The difference matters later, when the value becomes a float.
    p.u = static_cast<uint64>(JQParseInt64(t.c_str()));
  }
  return p;
}

// What a parsed text stores into a scalar target kind 1 to 14; false when the
// model leaves the case open (a float outside the 64-bit range into an
// integer).
bool StoreParsed(const sParsed& p, uint16 target, uint64* bits) {
  if (target >= 12 && target <= 14) {
    *bits = 0;  // a text's value never becomes a character
    return true;
  }
  if (target == kVarFloat32 || target == kVarFloat64) {
    // The signedness found by the scan must survive here: -1 held as signed becomes -1.0, while
    // the same bits held as unsigned would become about 1.8e19.
    const double d = p.type == sParsed::kFloat ? p.f : p.type == sParsed::kSigned ? static_cast<double>(p.s)
                                                                                  : static_cast<double>(p.u);
    *bits = target == kVarFloat32 ? BitsOf(static_cast<float>(d)) : BitsOf(d);
    return true;
  }
  sint64 i;
  if (p.type == sParsed::kFloat) {
    // 9.0e18 lies just below 2^63, the end of what the cast can take. The negated comparison also
    // turns away NaN, which compares false with everything. Callers skip the case on false and
    // expect nothing for it.
    if (!(std::fabs(p.f) < 9.0e18)) return false;
    // Truncation comes first and the cut to the target's width second: -255.9 becomes -255, whose
    // low byte is 0x01 for an 8-bit target.
    i = static_cast<sint64>(std::trunc(p.f));
  } else {
    i = p.type == sParsed::kSigned ? p.s : static_cast<sint64>(p.u);
  }
  *bits = StoreInteger(target, i);
  return true;
}

std::string RandomText(sRng& rng) {
  static const char* const fixed[] = {"t", "true", "f", "false", "True", "FALSE", "0x1F", "0xffffffffffff",
                                      "0x", "0xg1", "-0x10", "1.5", "-1.5", "1e3", "1E-2", "1.2.3", "--5",
                                      "5-3", " 42", "42 ", "1e-2.5", "e5", "1e5e2", "017", "-017", "0",
                                      "", ".5", "-.", "3.", "12abc", "-9223372036854775807", "18446744073709551615",
                                      "2147483648", "-2147483649", "255.9", "-255.9"};
  if (rng.Chance(35)) return fixed[rng.Below(sizeof fixed / sizeof fixed[0])];
  static const char alphabet[] = "0123456789012345.-eEx+ ab";
  std::string t;
  const uint32 length = rng.Below(9);
  // Subtracting 1 keeps the terminating NUL out of the draw. The digits 0 to 5 stand twice in the
  // alphabet, so number-like texts come up more often.
  for (uint32 i = 0; i < length; ++i) t += alphabet[rng.Below(sizeof alphabet - 1)];
  return t;
}

// Texts into every scalar kind: classification (word, hexadecimal, float,
// signed, unsigned) and storing by the target's kind, through both text kinds.
TEST(VariantModel, TextsConvertByTheirClassification) {
  sRng rng(1601);
  int cases = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string text = RandomText(rng);
    const sParsed parsed = Classify(text);
    cJQVariant narrow(text.c_str());
    cJQVariant utf8{cJQString(text.c_str())};
    ASSERT_EQ(narrow.GetType(), kVarArray | kVarChar);
    ASSERT_EQ(utf8.GetType(), kVarArray | kVarUtf8Char);
    for (uint16 to = 1; to <= 14; ++to) {
      uint64 expected;
      if (!StoreParsed(parsed, to, &expected)) continue;
      for (const cJQVariant* source : {&narrow, &utf8}) {
        uint64 got;
        ASSERT_TRUE(GetAs(*source, to, &got)) << "'" << text << "' -> " << to;
        ASSERT_EQ(got, expected) << "'" << text << "' -> kind " << to;
        ++cases;
      }
    }
    // The same text parsed into one-element numeric arrays.
    const uint16 element = static_cast<uint16>(1 + rng.Below(11));
    uint64 expected;
    if (StoreParsed(parsed, element, &expected)) {
      cJQVariant target;
      SetArrayOf(target, kVarArray | element, nullptr, 0);
      // (an empty array of the kind gives the target its kind)
      ASSERT_TRUE(target.ParseText(text.data(), static_cast<uint32>(text.size())));
      // The target keeps the array kind it had, and the whole text becomes one element: blanks
      // inside the text do not split it.
      ASSERT_EQ(target.GetType(), kVarArray | element);
      ASSERT_EQ(target.GetCount(), 1u);
      uint64 got = 0;
      std::memcpy(&got, target.ByteArray(), Width(element));
      ASSERT_EQ(got, expected) << "'" << text << "' -> array of " << element;
    }
  }
  // 3000 texts into 14 kinds from 2 sources would be 84000 cases; the slack allows for the float
  // texts that StoreParsed leaves open.
  EXPECT_GT(cases, 50000);
}

// ---- the text form, written from its table ----

std::string Format(const char* format, auto value) {
  // The longest text needed is %f of about -3e17: a sign, 18 digits, a point and 6 decimals, 26
  // characters. The value's type must fit the format, which is why callers cast first.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string ScalarText(uint16 kind, uint64 bits, uint32 flags) {
  // The hexadecimal flag changes only the unsigned kinds 2, 4 and 6, padded to the kind's width:
  // 255 in kind 4 is "255" or "0x00ff". Signed and 64-bit kinds stay decimal whatever the flags
  // say.
  const bool hex = flags & kVarTextHex;
  switch (kind) {
    case 1: return (flags & kVarTextWords) ? (bits & 0xFF ? "True" : "False") : (bits & 0xFF ? "1" : "0");
    case 2: return Format(hex ? "0x%02x" : "%u", static_cast<unsigned>(static_cast<uint8>(bits)));
    case 4: return Format(hex ? "0x%04x" : "%u", static_cast<unsigned>(static_cast<uint16>(bits)));
    case 6: return Format(hex ? "0x%08x" : "%u", static_cast<unsigned>(static_cast<uint32>(bits)));
    case 3: return Format("%d", static_cast<int>(static_cast<sint8>(bits)));
    case 5: return Format("%d", static_cast<int>(static_cast<sint16>(bits)));
    case 7: return Format("%d", static_cast<int>(static_cast<sint32>(bits)));
    case 8: return Format("%llu", static_cast<unsigned long long>(bits));
    case 9: return Format("%lld", static_cast<long long>(bits));
    case 12: case 14: return std::string(1, static_cast<char>(bits));
    case 13: return static_cast<uint16>(bits) > 255 ? "?" : std::string(1, static_cast<char>(bits));
    default: return "";
  }
}

std::string ArrayText(uint16 kind, const std::vector<uint64>& elements, uint32 flags, char separator) {
  const uint16 element = kind & 0x7FFF;
  std::string out;
  for (size_t i = 0; i < elements.size(); ++i) {
    // Separators stand only between elements, so an empty array gives an empty text and one
    // element gives no separator.
    if (i) out += separator;
    // Inside an array a boolean is a digit even when the words flag is set, unlike a scalar. Float
    // elements have six decimals, so unlike a scalar float they may not read back to the same
    // value.
    if (element == kVarBool)
      out += (elements[i] & 0xFF) ? '1' : '0';
    else if (element == kVarFloat32)
      out += Format("%f", static_cast<double>(AsFloat(elements[i])));
    else if (element == kVarFloat64)
      out += Format("%f", AsDouble(elements[i]));
    else
      out += ScalarText(element, elements[i], flags);
  }
  return out;
}

std::string TextOf(const cJQVariant& v, uint32 flags = 0, char separator = ' ') {
  return std::string(v.ToText(flags, separator).View());
}

// The text form of every scalar and numeric array kind under every flag,
// and a float's text read back to the same value.
TEST(VariantModel, TextFormsFollowTheirTable) {
  sRng rng(1602);
  for (int round = 0; round < 600; ++round) {
    const uint32 flags = rng.Below(4);
    for (uint16 kind = 1; kind <= 14; ++kind) {
      // ScalarText has no form for the float kinds; they are checked below by reading their text
      // back.
      if (kind == kVarFloat32 || kind == kVarFloat64) continue;
      uint64 bits = RandomScalar(rng, kind);
      if (kind == kVarBool) bits &= 1;
      cJQVariant v;
      SetAs(v, kind, bits);
      ASSERT_EQ(TextOf(v, flags), ScalarText(kind, bits, flags)) << "kind " << kind << " flags " << flags;
    }
    // Dyadic floats have an exact plain-decimal form within 24 fraction
    // digits: it must read back to the very value, with no exponent.
    const double dyadic = static_cast<double>(static_cast<sint64>(rng.Next() >> 20) - (sint64(1) << 43)) /
                          static_cast<double>(uint64(1) << rng.Below(21));
    // The numerator is an integer of at most 2^43 in size and the divisor at most 2^20, so the
    // value is exact in 64 bits and has no more than 20 decimal places. The second value is
    // rounded to 32 bits first, so that both variants hold it exactly.
    for (const double d : {dyadic, static_cast<double>(static_cast<float>(dyadic))}) {
      cJQVariant v(d);
      cJQVariant f(static_cast<float>(d));
      for (const cJQVariant* w : {&v, &f}) {
        const std::string text = TextOf(*w, flags);
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        const double back = std::strtod(text.c_str(), nullptr);
        ASSERT_EQ(back, w->GetType() == kVarFloat32 ? static_cast<double>(w->RawFloat32()) : w->RawFloat64()) << text;
      }
    }
    // A numeric array with a random separator.
    const uint16 kind = static_cast<uint16>(kVarArray | (1 + rng.Below(11)));
    const uint16 element = kind & 0x7FFF;
    std::vector<uint64> elements(rng.Below(5));
    // The extra byte keeps the buffer non-empty when there are no elements, so the setter gets a
    // real address with count 0.
    std::vector<uint8> buffer(elements.size() * Width(element) + 1);
    for (size_t i = 0; i < elements.size(); ++i) {
      elements[i] = RandomScalar(rng, element);
      if (element == kVarBool) elements[i] &= 1;
      std::memcpy(buffer.data() + i * Width(element), &elements[i], Width(element));
    }
    const char separator = ",; |"[rng.Below(4)];
    cJQVariant a;
    SetArrayOf(a, kind, buffer.data(), static_cast<uint32>(elements.size()));
    ASSERT_EQ(TextOf(a, flags, separator), ArrayText(kind, elements, flags, separator)) << "kind 0x" << std::hex << kind;
  }
}

// A 0x%08x-style pointer text as the text form writes it here.
std::string PointerText(const void* p) {
  // Eight digits are a minimum and not a limit: null gives 0x00000000, while a longer address is
  // written in full.
  return Format("0x%08llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
}

// Sources other than numbers (arrays, pointers, objects, empty) convert
// through their text form: the model composes its own text form with its own
// classification.
TEST(VariantModel, OtherSourcesConvertThroughTheirTextForm) {
  sRng rng(1603);
  static const char kWord[] = "words";
  for (int round = 0; round < 800; ++round) {
    cJQVariant source;
    std::string text;
    switch (rng.Below(5)) {
      case 0: {
        const uint16 kind = static_cast<uint16>(kVarArray | (1 + rng.Below(11)));
        const uint16 element = kind & 0x7FFF;
        std::vector<uint64> elements(rng.Below(4));
        std::vector<uint8> buffer(elements.size() * Width(element) + 1);
        for (size_t i = 0; i < elements.size(); ++i) {
          elements[i] = RandomScalar(rng, element);
          if (element == kVarBool) elements[i] &= 1;
          std::memcpy(buffer.data() + i * Width(element), &elements[i], Width(element));
        }
        SetArrayOf(source, kind, buffer.data(), static_cast<uint32>(elements.size()));
        text = ArrayText(kind, elements, 0, ' ');
        break;
      }
      case 1: {
        source.SetCString(rng.Chance(50) ? kWord : nullptr);
        // The text form of such a variant is the address and not the characters it points to, so
        // "words" must not appear. The text starts with 0x and a digit, so it takes the
        // hexadecimal path of Classify.
        text = PointerText(source.RawCString());
        break;
      }
      case 2: {
        std::u16string wide;
        const std::string t = RandomText(rng);
        for (char c : t) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
        if (rng.Chance(20)) wide += u'\u00e9';
        source.SetWCharArray(wide.data(), static_cast<uint32>(wide.size()));
        // A wide character of 128 or more, such as the U+00E9 added above, becomes a question
        // mark; the ones below pass unchanged.
        for (char16_t c : wide) text += c >= 128 ? '?' : static_cast<char>(c);
        break;
      }
      case 3: {
        const std::string t = RandomText(rng);
        cJQString* string = JQNewString(t.c_str());
        // The test's own reference spans the SetObject call and is given back after it. From then
        // on the variant's reference must keep the string alive for the checks below.
        string->AddRef();
        source.SetObject(string);
        string->Release();
        text = t;
        break;
      }
      default: break;  // empty: no text, unsigned 0
    }
    ASSERT_EQ(TextOf(source), text);
    const sParsed parsed = Classify(text);
    for (uint16 to = 1; to <= 14; ++to) {
      uint64 expected;
      if (!StoreParsed(parsed, to, &expected)) continue;
      uint64 got;
      ASSERT_TRUE(GetAs(source, to, &got)) << "'" << text << "' kind 0x" << std::hex << source.GetType();
      ASSERT_EQ(got, expected) << "'" << text << "' -> kind " << to;
    }
    // A text never becomes a pointer: the conversion to kind 15 fails with null.
    if (source.GetType() != kVarCString) {
      uint64 pointer = 1;
      EXPECT_FALSE(GetAs(source, kVarCString, &pointer));
      EXPECT_EQ(pointer, 0u);
    }
  }
}

// ---- text setters ----

// The run-time library's decimal integer parser as a 32-bit library has it:
// blanks, a sign, digits; the result saturates at the signed 32-bit range.
sint32 Decimal(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    // Caps the value on each digit so that a long run of digits cannot overflow. The cap lies
    // above the signed 32-bit range, so the clamp at the end still sees that the number was too
    // large: "99999999999" gives 2147483647.
    if (v > (1ll << 32)) v = 1ll << 32;
  }
  if (negative) v = -v;
  return static_cast<sint32>(std::clamp<long long>(v, -2147483648ll, 2147483647ll));
}

std::string Trimmed(const std::string& s) {
  const size_t begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return s.substr(begin, s.find_last_not_of(" \t") + 1 - begin);
}

bool BoolWord(const std::string& s) {
  std::string lower;
  for (char c : s) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Everything but these three forms is true, including "00", "-0" and "abc". The letters match in
  // any case, but zero must be exactly one character.
  return !(lower == "f" || lower == "false" || s == "0");
}

// A scalar of a text setter, per kind; an array element (array == true)
// reads 8- and 16-bit integers with the decimal parser, whatever their sign.
uint64 ParseElement(uint16 element, const std::string& s, bool array = false) {
  // The unsigned kinds 2 and 4 use the signed, saturating parser when they are array elements, but
  // JQParseUint32 as scalars. For an element of kind 4, "4294967296" saturates to 2147483647 and
  // its low half, 0xFFFF, is stored.
  if (array && element >= 2 && element <= 5) return LowBits(static_cast<uint32>(Decimal(s)), Width(element));
  switch (element) {
    case 1: return BoolWord(s) ? 1 : 0;
    case 2: case 4: case 6: return LowBits(JQParseUint32(s.c_str()), Width(element));
    case 3: case 5: case 7: return LowBits(static_cast<uint32>(Decimal(s)), Width(element));
    case 8: case 9: return static_cast<uint64>(JQParseInt64(s.c_str()));
    case 10: return BitsOf(static_cast<float>(JQParseDouble(s.c_str())));
    case 11: return BitsOf(JQParseDouble(s.c_str()));
    default: return 0;
  }
}

std::string RandomNumberText(sRng& rng) {
  static const char* const fixed[] = {"f", "FaLsE", "0", "00", "true", "-1", "0x10", "0X1f", "1.5", "-2.25e1",
                                      "4294967296", "99999999999", "-99999999999", "abc", "12abc", "+7", "-0"};
  std::string t;
  if (rng.Chance(40)) {
    t = fixed[rng.Below(sizeof fixed / sizeof fixed[0])];
  } else {
    static const char digits[] = "0123456789";
    if (rng.Chance(30)) t += '-';
    // One to twelve digits, so that a good part of the numbers exceeds the 32-bit range and
    // reaches the saturating and wrapping paths.
    const uint32 n = 1 + rng.Below(12);
    for (uint32 i = 0; i < n; ++i) t += digits[rng.Below(10)];
    if (rng.Chance(20)) t += ".75";
  }
  return t;
}

std::string Blanks(sRng& rng) {
  std::string b;
  for (uint32 i = rng.Below(3); i > 0; --i) b += rng.Chance(50) ? ' ' : '\t';
  return b;
}

// SetFromText into scalar kinds and numeric arrays: trimming, the parser of
// each kind, the part count, padding with the last part, and its failures.
TEST(VariantModel, TextSettersFollowTheirParsers) {
  sRng rng(1604);
  for (int round = 0; round < 3000; ++round) {
    cJQVariant v;
    if (rng.Chance(50)) v.SetUint32Array(nullptr, 3);  // an old value to clear
    if (rng.Chance(50)) {
      const uint16 kind = static_cast<uint16>(1 + rng.Below(14));
      const std::string body = rng.Chance(10) ? "" : RandomNumberText(rng);
      const std::string text = Blanks(rng) + body + Blanks(rng);
      const bool ok = v.SetFromText(cJQString(text.c_str()), kind, 0, ',');
      // With nothing left after trimming, a scalar setter must fail for every kind, the character
      // kinds included.
      if (body.empty()) {
        EXPECT_FALSE(ok) << "'" << text << "'";
        continue;
      }
      ASSERT_TRUE(ok) << "'" << text << "' kind " << kind;
      ASSERT_EQ(v.GetType(), kind);
      uint64 expected;
      // Character kinds take the first character of the trimmed text and ignore the rest: "true"
      // gives 't' and "-1" gives '-'.
      if (kind == 12 || kind == 14 || kind == 13)
        expected = static_cast<unsigned char>(body[0]);
      else
        expected = ParseElement(kind, body);
      uint64 got = 0;
      std::memcpy(&got, v.RawUint8Address(), Width(kind));
      ASSERT_EQ(got, expected) << "'" << text << "' kind " << kind;
      continue;
    }
    const uint16 element = static_cast<uint16>(1 + rng.Below(11));
    const char separator = ",; "[rng.Below(3)];
    std::vector<std::string> parts(1 + rng.Below(4));
    std::string text = Blanks(rng);
    for (size_t i = 0; i < parts.size(); ++i) {
      parts[i] = RandomNumberText(rng);
      // When the separator is itself a blank, none are added in front of it, though some may
      // follow. How the splitter treats them is not modelled; its own result is used below.
      if (i) text += std::string(separator == ' ' ? "" : Blanks(rng)) + separator + Blanks(rng);
      text += parts[i];
    }
    text += Blanks(rng);
    // A count of 0 lets the text decide the length. The second branch can draw 0 as well, so that
    // case comes up more often than 40 percent of the time.
    const uint32 count = rng.Chance(40) ? 0 : rng.Below(7);
    const bool ok = v.SetFromText(cJQString(text.c_str()), kVarArray | element, count, separator);
    // The parts as the field splitter gives them, at most one more than the
    // separators in the trimmed text.
    const std::string trimmed = Trimmed(text);
    // One more than the separators left after trimming: "1,2,3" gives 3. Trimming must come first,
    // because a blank separator at either end would otherwise be counted.
    const uint32 capacity = 1 + static_cast<uint32>(std::count(trimmed.begin(), trimmed.end(), separator));
    std::vector<cJQString> fields(capacity);
    // Goes in as the room in the array and comes back as the number of parts found. The splitter
    // is taken as given, so this test covers the parsing and padding around it.
    uint32 found = capacity;
    const bool split = JQSplitFields(trimmed.data(), static_cast<uint32>(trimmed.size()), separator, fields.data(), &found);
    if (!split) {
      EXPECT_FALSE(ok) << "'" << text << "'";
      continue;
    }
    ASSERT_TRUE(ok) << "'" << text << "'";
    const uint32 n = count ? count : capacity;
    ASSERT_EQ(v.GetType(), kVarArray | element);
    ASSERT_EQ(v.GetCount(), n) << "'" << text << "'";
    for (uint32 i = 0; i < n; ++i) {
      // Elements beyond the last part repeat it: the text "1,2" with a count of 5 gives 1 2 2 2 2.
      // The same rule applies when the splitter finds fewer parts than the separators suggest.
      const std::string part(fields[std::min(i, found - 1)].View());
      uint64 got = 0;
      std::memcpy(&got, v.ByteArray() + size_t(i) * Width(element), Width(element));
      ASSERT_EQ(got, ParseElement(element, part, true)) << "'" << text << "' element " << i << " of kind " << element;
    }
  }
  // Texts that give no value: blanks into a scalar, blanks into an array with
  // a count, kinds that take no text.
  cJQVariant v;
  EXPECT_FALSE(v.SetFromText(cJQString(" \t "), kVarUint32, 0, ','));
  EXPECT_FALSE(v.SetFromText(cJQString("  "), kVarArray | kVarUint32, 2, ','));
  EXPECT_TRUE(v.SetFromText(cJQString("  "), kVarArray | kVarUint32, 0, ','));
  EXPECT_EQ(v.GetType(), kVarArray | kVarUint32);
  EXPECT_EQ(v.GetCount(), 0u);
  for (uint16 kind : {uint16(kVarEmpty), uint16(kVarObject), uint16(kVarBytes), uint16(kVarArray | kVarChar),
                      uint16(kVarArray | kVarWChar), uint16(kVarArray | kVarCString)}) {
    v.SetUint8Array(nullptr, 2);
    EXPECT_FALSE(v.SetFromText(cJQString("5"), kind, 0, ',')) << kind;
  }
}

// ---- copies, reassignment and ownership ----

// An object that counts its references and never deletes itself.
class cCountedObject final : public cIJQUnknown {
 public:
  bool QueryInterface(uint32, void**) override { return false; }
  uint32 AddRef() override { return static_cast<uint32>(++refs); }
  // Reaching zero deletes nothing, so one release too many shows up as a wrong count instead of an
  // access to freed memory.
  uint32 Release() override { return static_cast<uint32>(--refs); }
  int refs = 1;  // the test's own
};

// What a variant holds, in the model.
struct sHeld {
  uint16 kind = 0;
  uint32 count = 0;
  uint64 scalar = 0;               // scalar kinds
  std::vector<uint8> bytes;        // array kinds
  cIJQUnknown* object = nullptr;   // kind 16
};

void CheckHeld(const cJQVariant& v, const sHeld& m, const char* what) {
  // A failed ASSERT leaves only this helper and not the calling test, so the step loop goes on and
  // later steps may report follow-up failures. Look at the first one.
  ASSERT_EQ(v.GetType(), m.kind) << what;
  ASSERT_EQ(v.GetCount(), m.count) << what;
  if (m.kind == kVarObject) {
    ASSERT_EQ(v.RawObject(), m.object) << what;
  } else if (m.kind & kVarArray) {
    // For an array without elements nothing is demanded of the buffer address; it may be null or
    // not.
    if (!m.bytes.empty()) {
      ASSERT_NE(v.ByteArray(), nullptr) << what;
      ASSERT_EQ(std::memcmp(v.ByteArray(), m.bytes.data(), m.bytes.size()), 0) << what;
    }
  } else if (m.kind != kVarEmpty) {
    uint64 got = 0;
    std::memcpy(&got, const_cast<cJQVariant&>(v).RawUint8Address(), Width(m.kind));
    ASSERT_EQ(got, m.scalar) << what;
  }
}

// Seeded streams of setters, copies (constructor, operator=, Assign through
// the interface, AssignFrom, Clone), self-assignment, arrays set from their
// own buffer and object values, checked against a model after every step;
// every object reference is given back at the end. Run under the address
// sanitizer this also shows no leak and no double free.
TEST(VariantModel, CopiesAndReassignmentKeepValuesAndOwnership) {
  static const char* const kTexts[] = {"alpha", "beta", "gamma"};
  cCountedObject objects[3];
  for (uint64 seed = 1; seed <= 20; ++seed) {
    sRng rng(seed * 1605);
    constexpr int kSlots = 6;
    cJQVariant* slots[kSlots];
    sHeld model[kSlots];
    // The slots are heap objects owned through their reference count, because the copy-constructor
    // and Clone steps replace the whole object and release the old one.
    for (auto& slot : slots) slot = new cJQVariant();
    for (int step = 0; step < 1500; ++step) {
      const int i = static_cast<int>(rng.Below(kSlots));
      // May equal the target slot, which is how the assignment steps also cover self-assignment.
      const int j = static_cast<int>(rng.Below(kSlots));
      cJQVariant& v = *slots[i];
      sHeld& m = model[i];
      const char* what = "";
      switch (rng.Below(11)) {
        case 0: {
          what = "scalar";
          const uint16 kind = static_cast<uint16>(1 + rng.Below(15));
          // Pointer kinds get the address of a real static text in place of random bits. The texts
          // are static, so the pointers stay valid however long the variants keep them.
          uint64 bits = kind == kVarCString ? reinterpret_cast<uintptr_t>(kTexts[rng.Below(3)]) : RandomScalar(rng, kind);
          if (kind == kVarBool) bits &= 1;  // copies read a boolean as a C++ bool
          SetAs(v, kind, bits);
          m = sHeld{kind, 0, LowBits(bits, Width(kind)), {}, nullptr};
          break;
        }
        case 1:
        case 2: {
          what = "array";
          uint16 kind = static_cast<uint16>(kVarArray | rng.Below(16));
          // Mostly the kind already held, to take the paths that reuse a buffer.
          if ((m.kind & kVarArray) && rng.Chance(50)) kind = m.kind;
          // Often repeats the old count, so that together with the repeated kind an array of the
          // very same size is stored over the old one.
          const uint32 count = rng.Chance(30) && (m.kind & kVarArray) ? m.count : rng.Below(7);
          std::vector<uint8> data(size_t(count) * ElementWidth(kind));
          if ((kind & 0x7FFF) == kVarCString) {
            for (uint32 e = 0; e < count; ++e) {
              const char* p = kTexts[rng.Below(3)];
              std::memcpy(data.data() + e * sizeof p, &p, sizeof p);
            }
          } else {
            for (auto& b : data) b = static_cast<uint8>(rng.Next());
          }
          SetArrayOf(v, kind, data.empty() && rng.Chance(50) ? nullptr : data.data(), count);
          m = sHeld{kind, count, 0, data, nullptr};
          break;
        }
        case 3: {
          what = "array from its own buffer";
          if (!(m.kind & kVarArray) || m.count == 0) break;
          const uint32 size = ElementWidth(m.kind);
          const uint32 from = rng.Below(m.count);
          const uint32 count = rng.Below(m.count - from + 1);
          // Built in a separate vector because the bytes come out of the model's own vector, which
          // is replaced two lines further on.
          std::vector<uint8> expected(m.bytes.begin() + size_t(from) * size,
                                      m.bytes.begin() + size_t(from + count) * size);
          // Source and target share one buffer: with 6 elements, from 2 and count 3, elements 2 to
          // 4 must end up at the front. A setter that freed or resized the buffer before copying
          // would read lost data.
          SetArrayOf(v, m.kind, v.ByteArray() + size_t(from) * size, count);
          m.count = count;
          m.bytes = expected;
          break;
        }
        case 4: {
          what = "object";
          cIJQUnknown* object = rng.Chance(20) ? nullptr : &objects[rng.Below(3)];
          v.SetObject(object);
          m = sHeld{kVarObject, 0, 0, {}, object};
          break;
        }
        case 5: {
          what = "copy constructor";
          if (i == j) break;
          // The copy is made while both old variants still exist, and only then is the replaced
          // one released. Its reference to an object or buffer must not affect the new copy.
          cJQVariant* copy = new cJQVariant(*slots[j]);
          slots[i]->Release();
          slots[i] = copy;
          model[i] = model[j];
          break;
        }
        case 6: {
          what = "operator=";
          v = *slots[j];
          // On self-assignment the model stays as it is, so the check below demands that the
          // variant kept its value and its references.
          if (i != j) m = model[j];
          break;
        }
        case 7: {
          what = "Assign";
          const cIJQVariant* other = slots[j];
          const bool copied = v.Assign(other);
          // The result for an empty source is left open; the target's state is still checked
          // below.
          if (model[j].kind != kVarEmpty) {
            EXPECT_TRUE(copied);
          }
          if (i != j) m = model[j];
          break;
        }
        case 8: {
          what = "AssignFrom";
          EXPECT_EQ(&v.AssignFrom(slots[j]), &v);
          if (i != j) m = model[j];
          break;
        }
        case 9: {
          what = "Clone";
          cIJQVariant* clone = nullptr;
          ASSERT_TRUE(slots[j]->Clone(&clone));
          auto* variant = static_cast<cJQVariant*>(clone);
          ASSERT_EQ(variant->GetRefCount(), 1u);
          // A byte array is unequal even to itself, so that kind is let through, and scalar floats
          // are not held to equality here either. Their values are still compared by bytes after
          // the step.
          ASSERT_TRUE(variant->IsEqual(slots[j]) || (model[j].kind == kVarBytes) ||
                      model[j].kind == kVarFloat32 || model[j].kind == kVarFloat64);
          slots[i]->Release();
          slots[i] = variant;
          model[i] = model[j];
          break;
        }
        default: {
          what = "Clear";
          v.Clear();
          m = sHeld{};
          break;
        }
      }
      // All slots are checked and not only the changed one, so a buffer shared by two variants by
      // mistake shows up as a change in a slot that nobody touched.
      for (int k = 0; k < kSlots; ++k) CheckHeld(*slots[k], model[k], what);
      // Each object has one reference per variant holding it.
      for (auto& object : objects) {
        int holders = 0;
        for (int k = 0; k < kSlots; ++k) holders += model[k].kind == kVarObject && model[k].object == &object;
        // The 1 is the test's own reference: an object held by two slots must stand at 3. A missed
        // release or a missed AddRef is found at the very step that caused it.
        ASSERT_EQ(object.refs, 1 + holders) << what;
      }
    }
    for (auto* slot : slots) EXPECT_EQ(slot->Release(), 0u);
    for (auto& object : objects) ASSERT_EQ(object.refs, 1);
  }
}

// Equality: kinds first, texts by their text, arrays by bytes
// (never a byte array), floats as floats, pointers and objects by address.
TEST(VariantModel, EqualityFollowsItsRules) {
  sRng rng(1606);
  cCountedObject objects[2];
  static const char kText[] = "same";
  int equal = 0;
  for (int round = 0; round < 5000; ++round) {
    cJQVariant a, b;
    bool expected = false;
    const uint32 choice = rng.Below(5);
    if (choice == 0) {  // two scalars, often of one kind and value
      const uint16 ka = static_cast<uint16>(rng.Below(15));
      const uint16 kb = rng.Chance(70) ? ka : static_cast<uint16>(rng.Below(15));
      uint64 va = ka ? RandomScalar(rng, ka) : 0;
      // Half of the time both values are the same even though the kinds may differ, which tests
      // that different kinds alone make two variants unequal.
      uint64 vb = rng.Chance(50) ? va : (kb ? RandomScalar(rng, kb) : 0);
      if (ka == kVarBool) va &= 1;
      if (kb == kVarBool) vb &= 1;
      if (ka) SetAs(a, ka, va);
      if (kb) SetAs(b, kb, vb);
      // The model compares values only for like kinds. Two empty variants are equal, and floats
      // compare as numbers, so 0.0 equals -0.0 although their bits differ.
      if (ka == kb) {
        if (ka == 0) expected = true;
        else if (ka == kVarFloat32) expected = AsFloat(va) == AsFloat(vb);
        else if (ka == kVarFloat64) expected = AsDouble(va) == AsDouble(vb);
        else expected = LowBits(va, Width(ka)) == LowBits(vb, Width(ka));
      }
    } else if (choice == 1) {  // arrays
      const uint16 kind = static_cast<uint16>(kVarArray | rng.Below(16));
      const uint32 count = rng.Below(4);
      const uint32 countB = rng.Chance(80) ? count : rng.Below(4);
      std::vector<uint8> da(count * ElementWidth(kind) + 1), db(countB * ElementWidth(kind) + 1);
      // Values of 0 to 2 only, and the second array mostly copies the first, because independent
      // random bytes would almost never give equal arrays.
      for (auto& x : da) x = static_cast<uint8>(rng.Below(3));
      for (size_t k = 0; k < db.size(); ++k) db[k] = k < da.size() && rng.Chance(90) ? da[k] : static_cast<uint8>(rng.Below(3));
      // Pointer arrays are zeroed, so they hold null pointers and the comparison is decided by the
      // count.
      if ((kind & 0x7FFF) == kVarCString) {
        std::fill(da.begin(), da.end(), 0);
        std::fill(db.begin(), db.end(), 0);
      }
      SetArrayOf(a, kind, da.data(), count);
      SetArrayOf(b, kind, db.data(), countB);
      // The generic byte array never compares equal, and UTF-8 arrays go by their text. For the
      // rest a different count decides first, which also keeps memcmp from reading past the
      // shorter array.
      if (kind == kVarBytes) expected = false;
      else if (kind == (kVarArray | kVarUtf8Char)) expected = TextOf(a) == TextOf(b);
      else expected = count == countB && std::memcmp(da.data(), db.data(), count * ElementWidth(kind)) == 0;
    } else if (choice == 2) {  // text pointers compare as pointers
      // A separate array with the same characters has its own address, so comparing by content
      // would wrongly give equality here.
      static const char kCopy[] = "same";
      a.SetCString(kText);
      b.SetCString(rng.Chance(50) ? kText : kCopy);
      expected = b.RawCString() == kText;
    } else if (choice == 3) {  // objects by address
      cIJQUnknown* oa = rng.Chance(20) ? nullptr : &objects[rng.Below(2)];
      cIJQUnknown* ob = rng.Chance(20) ? nullptr : &objects[rng.Below(2)];
      a.SetObject(oa);
      b.SetObject(ob);
      expected = oa == ob;
    } else {  // one value against itself
      const uint16 kind = static_cast<uint16>(1 + rng.Below(14));
      uint64 bits = RandomScalar(rng, kind);
      if (kind == kVarBool) bits &= 1;
      SetAs(a, kind, bits);
      b = a;
      expected = true;
      if (kind == kVarFloat64 && rng.Chance(30)) {
        a.SetFloat64(std::nan(""));
        b = a;
        expected = false;  // NaN is unequal to itself
      }
    }
    ASSERT_EQ(a.IsEqual(&b), expected) << "kinds 0x" << std::hex << a.GetType() << " 0x" << b.GetType();
    ASSERT_EQ(a.IsNotEqual(&b), !expected);
    equal += expected;
  }
  // Makes sure that a fair share of the pairs was equal; otherwise an IsEqual that mostly answers
  // false would hardly be tested.
  EXPECT_GT(equal, 1000);
  cJQVariant bytes;
  bytes.SetBytes("ab", 2);
  EXPECT_FALSE(bytes.IsEqual(&bytes));
}

// ---------------------------------------------------------------------------
// Random numbers
// ---------------------------------------------------------------------------

struct sRandomModel {
  uint32 state;
  uint32 floatState;
  uint32 Next() {
    // The product is kept in 64 bits, because the result takes bits 16 to 47 while the state keeps
    // only the low 32. From state 1 the sum is 1103527590, which becomes the new state, and the
    // result is 16838.
    const uint64 v = uint64(state) * 1103515245u + 12345u;
    state = static_cast<uint32>(v);
    return static_cast<uint32>(v >> 16);
  }
  // Scales the draw into the range by keeping the high half of the product: a draw of 0x80000000
  // with n = 10 gives 5. As the draw is below 2^32 the result stays below n, and n = 0 takes no
  // draw.
  uint32 Below(uint32 n) { return n == 0 ? 0 : static_cast<uint32>((uint64(Next()) * n) >> 32); }
  double Unit() {
    floatState *= 663608941u;
    // The state is read as signed, so the quotient runs from -0.5 to just below 0.5, and adding a
    // half gives at least 0 and less than 1.
    return static_cast<sint32>(floatState) / 4294967296.0 + 0.5;
  }
};

// Both streams against the model for seeded seeds and every operation,
// ranges included at their ends: empty, reversed, full and one wide.
TEST(RandomModel, StreamsMatchTheModelForSeededSeeds) {
  sRng rng(161);
  for (int round = 0; round < 200; ++round) {
    uint32 seed = static_cast<uint32>(rng.Next());
    if (round < 4) seed = uint32(round + 1);
    // This value asks for a seed from the clock, which the model could not follow.
    if (seed == cJQRandom::kTimeSeed) seed = 7;
    cJQRandom random(seed);
    sRandomModel model{seed, seed};
    for (int step = 0; step < 500; ++step) {
      switch (rng.Below(6)) {
        case 0: ASSERT_EQ(random.Next(), model.Next()); break;
        case 1: {
          static const uint32 ends[] = {0, 1, 2, 0xFFFFFFFFu, 0x80000000u};
          const uint32 n = rng.Chance(40) ? ends[rng.Below(5)] : static_cast<uint32>(rng.Next());
          const uint32 got = random.NextBelow(n);
          ASSERT_EQ(got, model.Below(n)) << n;
          if (n) {
            ASSERT_LT(got, n);
          }
          break;
        }
        case 2: {
          uint32 low = static_cast<uint32>(rng.Next()), high = static_cast<uint32>(rng.Next());
          if (rng.Chance(20)) high = low;                      // empty
          if (rng.Chance(20)) low = 0, high = 0xFFFFFFFFu;     // the widest
          if (rng.Chance(10)) high = low + 1;                  // one value
          // With low above high the difference wraps: 5 and 3 give a range of 0xFFFFFFFE. The
          // result must still match the model, but the bounds are checked only for a proper range.
          // An empty range returns low without a draw.
          const uint32 got = random.NextInRange(low, high);
          ASSERT_EQ(got, low + model.Below(high - low));
          if (low < high) {
            ASSERT_GE(got, low);
            ASSERT_LT(got, high);
          }
          if (high == low) {
            ASSERT_EQ(got, low);
          }
          break;
        }
        case 3: {
          // The multiplier is odd, so a state other than 0 can never turn into 0; this skips only
          // the float steps of a round seeded with 0.
          if (model.floatState == 0) break;  // that one reads the clock
          const double got = random.NextUnit();
          ASSERT_EQ(got, model.Unit());
          ASSERT_GE(got, 0.0);
          ASSERT_LT(got, 1.0);
          break;
        }
        case 4: {
          if (model.floatState == 0) break;
          const double a = static_cast<double>(rng.Below(1000)) - 500, b = a + rng.Below(100);
          // The comparison is exact, so the model has to use the same formula in the same order; a
          // rearranged one could differ in the last bit.
          ASSERT_EQ(random.NextUnitInRange(a, b), a + model.Unit() * (b - a));
          break;
        }
        default:
          ASSERT_EQ(random.IntegerState(), model.state);
          ASSERT_EQ(random.FloatState(), model.floatState);
          break;
      }
    }
  }
}

// The float stream at its ends: the states that give the smallest and the
// largest result, found through the multiplier's inverse.
TEST(RandomModel, UnitStreamReachesZeroButNeverOne) {
  uint32 inverse = 663608941u;  // Newton: x = x * (2 - a * x), doubling the correct bits
  // An odd number is its own inverse modulo 8, so the start is right in 3 bits. The rounds make
  // that 6, 12, 24 and 48, so four would cover 32 bits and the fifth changes nothing.
  for (int i = 0; i < 5; ++i) inverse *= 2u - 663608941u * inverse;
  ASSERT_EQ(inverse * 663608941u, 1u);
  cJQRandom random(1);
  // NextUnit multiplies before it converts, so seeding with the wanted state times the inverse
  // makes the first step land on that state.
  random.Seed(0x7FFFFFFFu * inverse);
  EXPECT_EQ(random.NextUnit(), 0.5 + 2147483647.0 / 4294967296.0);
  // 0x80000000 read as signed is -2^31, which divides to -0.5 and gives exactly 0.
  random.Seed(0x80000000u * inverse);
  EXPECT_EQ(random.NextUnit(), 0.0);
  // The integer stream's ends: NextBelow of a full range is Next's own
  // high half, and NextBelow(0) does not advance.
  random.Seed(5);
  sRandomModel model{5, 5};
  EXPECT_EQ(random.NextBelow(0), 0u);
  EXPECT_EQ(random.IntegerState(), 5u);
  EXPECT_EQ(random.NextBelow(0xFFFFFFFFu), static_cast<uint32>((uint64(model.Next()) * 0xFFFFFFFFu) >> 32));
}

// ---------------------------------------------------------------------------
// Page heaps
// ---------------------------------------------------------------------------

// Aligned regions from the heap, logged in order.
class cLoggingRegionSource : public cIJQRegionSource {
 public:
  explicit cLoggingRegionSource(size_t size) : mnSize(size) {}
  ~cLoggingRegionSource() {
    for (void* region : live) std::free(region);
  }
  void* GetRegion() override {
    // Counts the regions still to be given. At zero the heap sees a source that has run out; the
    // default is too large to be reached.
    if (limit == 0) return nullptr;
    --limit;
    // Each region is aligned to its own size, so a block whose offset is a multiple of its size
    // has an address that is one too.
    void* region = std::aligned_alloc(mnSize, mnSize);
    // Logged as a number, since the logs are still compared after the region has been freed.
    given.push_back(reinterpret_cast<uintptr_t>(region));
    live.insert(region);
    return region;
  }
  void ReleaseRegion(void* region) override {
    released.push_back(reinterpret_cast<uintptr_t>(region));
    // Fails when the heap gives back a region twice, or one that did not come from here.
    EXPECT_EQ(live.erase(region), 1u);
    std::free(region);
  }
  size_t mnSize;
  size_t limit = ~size_t(0);
  std::vector<uintptr_t> given, released;
  std::set<void*> live;
};

// The page heap as its allocation and free rules describe it.
struct sRegionHeapModel {
  static constexpr uintptr_t kEnd = ~uintptr_t(0);
  uint32 shift = 0;
  cLoggingRegionSource* source = nullptr;
  size_t taken = 0;  // regions of the source's log the model has used
  // Region start to a bitmap of its 32 units, where a set bit is a unit in use. A region is in one
  // of the two maps and moves to full when its last free unit goes. The maps are sorted by
  // address, which gives the search order.
  std::map<uintptr_t, uint32> open, full;
  uint32 hint = 0;
  uintptr_t current = kEnd;
  std::vector<uintptr_t> released;

  // Finds the next open region strictly above start, so it works whether or not start is still in
  // the map. The end marker means that there is none above.
  uintptr_t After(uintptr_t start) const {
    auto it = open.upper_bound(start);
    return it == open.end() ? kEnd : it->first;
  }

  uintptr_t Allocate(uint32 sizeClass) {
    // A block covers a power of two of units: the smallest class takes 1 and five classes up takes
    // all 32. The class must lie between shift and shift + 5.
    const uint32 n = 1u << (sizeClass - shift);
    // Computed in 64 bits because a run of 32 units would need a shift by 32.
    const uint64 run = (uint64(1) << n) - 1;
    for (;;) {
      if (current == kEnd && !open.empty()) current = open.begin()->first;
      if (!open.empty()) {
        // Rounds the hint down to a multiple of the block's length, which keeps blocks aligned to
        // their size: with n = 4, a hint of 5 starts at unit 4. A hint past the last unit wraps
        // first, so 35 counts as 3.
        const uint32 d = (hint % 32) & ~(n - 1);
        uintptr_t start = current;
        do {
          uint32& bitmap = open[start];
          for (uint32 f = 0; f < 32; f += n) {
            // Wraps at the region's end, so every aligned place is tried once: from 28 with n = 4
            // the order is 28, 0, 4 and so on.
            const uint32 unit = (d + f) % 32;
            const uint32 bits = static_cast<uint32>(run << unit);
            if ((bitmap & bits) == 0) {
              bitmap |= bits;
              // One hint serves all regions and is not reset for a new one. It may reach 32 or
              // more and is reduced when it is next used.
              hint = d + f + n;
              const uintptr_t block = start + (uintptr_t(unit) << shift);
              if (bitmap == 0xFFFFFFFFu) {
                // A region that has just become full must not stay current, as the search starts
                // from an open one. If no open region lies above it, the end marker makes the next
                // call begin at the lowest.
                current = After(start);
                full[start] = bitmap;
                open.erase(start);
              } else {
                current = start;
              }
              return block;
            }
          }
          // Walks the open regions upwards and wraps to the lowest. The loop ends only when it is
          // back at current, so current has to be a key of open whenever the search starts.
          start = After(start);
          if (start == kEnd) start = open.begin()->first;
        } while (start != current);
      }
      // The model has no source of its own; it reads the addresses the real heap was given. The
      // heap must therefore run first in each step. If the log holds no new region, the heap got
      // none either and the expected result is 0.
      if (taken >= source->given.size()) return 0;  // the source gave none
      const uintptr_t region = source->given[taken++];
      open[region] = 0;
      current = region;
    }
  }

  void Free(uintptr_t block, uint32 sizeClass) {
    const uintptr_t regionSize = uintptr_t(32) << shift;
    const uint32 n = 1u << (sizeClass - shift);
    const uint32 run = static_cast<uint32>((uint64(1) << n) - 1);
    auto find = [&](std::map<uintptr_t, uint32>& set) {
      // The candidate is the last region that starts at or below the block; the distance check
      // then turns away addresses that fall into a gap between regions.
      auto it = set.upper_bound(block);
      if (it == set.begin()) return set.end();
      --it;
      return block - it->first <= regionSize - 1 ? it : set.end();
    };
    auto it = find(open);
    if (it != open.end()) {
      it->second &= ~(run << ((block - it->first) >> shift));
      // An open region that becomes empty is given back at once. If it was current, the next open
      // one above takes over before the entry is erased.
      if (it->second == 0) {
        const uintptr_t start = it->first;
        if (current == start) current = After(start);
        open.erase(it);
        released.push_back(start);
      }
      return;
    }
    it = find(full);
    if (it == full.end()) return;
    // A full region becomes open again without being made current. It is not tested for being
    // empty, so one that held a single block of 32 units stays open with bitmap 0 and is not given
    // back.
    const uint32 bitmap = it->second & ~(run << ((block - it->first) >> shift));
    const uintptr_t start = it->first;
    full.erase(it);
    open[start] = bitmap;
  }
};

// Seeded allocate/free streams of every class of a heap against the model:
// the very addresses, region requests and releases, open and full counts;
// blocks aligned to their size and their contents intact.
TEST(RegionHeapModel, SeededStreamsGiveTheModelsAddresses) {
  struct sHeapCase {
    uint32 shift;
    uint64 seed;
    size_t limit;
  };
  // The shifts make regions of 512 KB and 16 KB. The last two rows cap the source at 3 and 2
  // regions, so that failed allocations are modelled too.
  const sHeapCase heaps[] = {{14, 1701, ~size_t(0)}, {9, 1702, ~size_t(0)}, {9, 1703, 3}, {14, 1704, 2}};
  for (const sHeapCase& h : heaps) {
    cLoggingRegionSource source(size_t(32) << h.shift);
    source.limit = h.limit;
    sRng rng(h.seed);
    struct sLive {
      uintptr_t block;
      uint32 sizeClass;
      uint8 fill;
    };
    std::vector<sLive> live;
    {
      cJQRegionHeap heap(h.shift, &source);
      sRegionHeapModel model;
      model.shift = h.shift;
      model.source = &source;
      for (int step = 0; step < 4000; ++step) {
        // Each thousand steps begin with 600 that mostly allocate and end with 400 that mostly
        // free, so regions fill up and empty again several times.
        const bool allocate = live.empty() || rng.Chance(step % 1000 < 600 ? 65 : 35);
        if (allocate) {
          const uint32 sizeClass = h.shift + (rng.Chance(60) ? rng.Below(3) : rng.Below(6));
          const uintptr_t block = reinterpret_cast<uintptr_t>(heap.Allocate(sizeClass));
          // Must follow the real call, because the model takes its region from the log that this
          // call filled.
          const uintptr_t expected = model.Allocate(sizeClass);
          ASSERT_EQ(block, expected) << "step " << step << " class " << sizeClass;
          // Both sides gave 0 here, so there is no block to fill or to remember.
          if (!block) continue;
          ASSERT_EQ(block % (uintptr_t(1) << sizeClass), 0u);
          const uint8 fill = static_cast<uint8>(rng.Next());
          std::memset(reinterpret_cast<void*>(block), fill, size_t(1) << sizeClass);
          live.push_back({block, sizeClass, fill});
        } else {
          const size_t k = rng.Below(static_cast<uint32>(live.size()));
          const sLive l = live[k];
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
          const auto* p = reinterpret_cast<const uint8*>(l.block);
          const size_t size = size_t(1) << l.sizeClass;
          ASSERT_EQ(p[0], l.fill);
          ASSERT_EQ(p[size / 2], l.fill);
          ASSERT_EQ(p[size - 1], l.fill) << "a block was overwritten by another";
          heap.Free(reinterpret_cast<void*>(l.block), l.sizeClass);
          model.Free(l.block, l.sizeClass);
        }
        ASSERT_EQ(model.taken, source.given.size()) << "region requests, step " << step;
        ASSERT_EQ(model.released, source.released) << "region releases, step " << step;
        ASSERT_EQ(heap.OpenRegionCount(), model.open.size());
        ASSERT_EQ(heap.FullRegionCount(), model.full.size());
      }
      // Addresses outside every region change nothing.
      heap.Free(reinterpret_cast<void*>(0x10), h.shift);
      ASSERT_EQ(heap.OpenRegionCount(), model.open.size());
      for (const sLive& l : live) {
        ASSERT_EQ(*reinterpret_cast<const uint8*>(l.block + (size_t(1) << l.sizeClass) - 1), l.fill);
      }
    }
    // The heap left its scope while blocks were still live, so this also demands that regions with
    // used units are given back.
    EXPECT_TRUE(source.live.empty()) << "destruction gives every region back";
  }
}

// The process-wide page allocator under a seeded stream of every class:
// blocks aligned to their size, never overlapping, contents intact; classes
// outside 9 to 18, a null block and foreign addresses are refused quietly.
TEST(PageAllocatorModel, BlocksOfEveryClassNeverOverlap) {
  sRng rng(1705);
  struct sLive {
    uint8* block;
    uint32 sizeClass;
    uint8 fill;
  };
  std::vector<sLive> live;
  std::map<uintptr_t, uintptr_t> spans;  // start -> end of live blocks
  for (int step = 0; step < 3000; ++step) {
    if (live.empty() || rng.Chance(55)) {
      const uint32 sizeClass = 9 + (rng.Chance(70) ? rng.Below(6) : rng.Below(10));
      auto* block = static_cast<uint8*>(JQPoolAllocate(sizeClass));
      ASSERT_NE(block, nullptr);
      const uintptr_t start = reinterpret_cast<uintptr_t>(block), end = start + (uintptr_t(1) << sizeClass);
      ASSERT_EQ(start % (uintptr_t(1) << sizeClass), 0u);
      // The live spans do not overlap each other, so a new one need only be checked against its
      // two neighbours. The ends are exclusive, so blocks may touch.
      auto next = spans.lower_bound(start);
      if (next != spans.end()) {
        ASSERT_LE(end, next->first) << "overlaps the next block";
      }
      if (next != spans.begin()) {
        ASSERT_LE(std::prev(next)->second, start) << "overlaps the previous block";
      }
      spans[start] = end;
      const uint8 fill = static_cast<uint8>(rng.Next());
      std::memset(block, fill, size_t(1) << sizeClass);
      live.push_back({block, sizeClass, fill});
    } else {
      const size_t k = rng.Below(static_cast<uint32>(live.size()));
      const sLive l = live[k];
      live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
      const size_t size = size_t(1) << l.sizeClass;
      for (size_t at : {size_t(0), size / 3, size - 1}) ASSERT_EQ(l.block[at], l.fill);
      spans.erase(reinterpret_cast<uintptr_t>(l.block));
      JQPoolFree(l.block, l.sizeClass);
    }
  }
  for (uint32 sizeClass : {0u, 8u, 19u, 31u}) EXPECT_EQ(JQPoolAllocate(sizeClass), nullptr) << sizeClass;
  JQPoolFree(nullptr, 12);
  static uint8 foreign[4096];
  JQPoolFree(foreign, 12);
  // The allocator belongs to the process and outlives this test, so the blocks still live are
  // checked and given back.
  for (const sLive& l : live) {
    ASSERT_EQ(l.block[(size_t(1) << l.sizeClass) - 1], l.fill);
    JQPoolFree(l.block, l.sizeClass);
  }
}

// ---------------------------------------------------------------------------
// Block pools
// ---------------------------------------------------------------------------

class cLoggingPageSource : public cIJQPageSource {
 public:
  explicit cLoggingPageSource(size_t size) : mnSize(size) {}
  void* NewPage() override {
    void* page = std::aligned_alloc(mnSize, mnSize);
    // The pool gets pages full of a non-zero pattern, so a header field or link it failed to set
    // would not pass as zero.
    std::memset(page, 0xCD, mnSize);
    given.push_back(reinterpret_cast<uintptr_t>(page));
    live.insert(page);
    return page;
  }
  void FreePage(void* page) override {
    freed.push_back(reinterpret_cast<uintptr_t>(page));
    EXPECT_EQ(live.erase(page), 1u);
    std::free(page);
  }
  size_t mnSize;
  std::vector<uintptr_t> given, freed;
  std::set<void*> live;
};

// The pool as rings and free lists: each ring a cyclic
// sequence, the free ring's current page and the full ring's head.
struct sPoolModel {
  // Added to a page's use count while it is in the full ring, so one number tells both the ring
  // and the blocks in use. Block counts must stay far below it.
  static constexpr uint32 kFlag = 0x40000000;
  struct sPage {
    std::vector<uintptr_t> free;  // back = head of the free list
    uint32 use = 0;
  };
  uint32 blockSize = 0, pageSize = 0, firstBlock = 0, blocks = 0, release = 0;
  cLoggingPageSource* source = nullptr;
  size_t taken = 0;
  std::map<uintptr_t, sPage> pages;
  std::vector<uintptr_t> ring;   // pages with free blocks, cyclic; ring[current]
  size_t current = 0;
  std::vector<uintptr_t> fullRing;  // cyclic; fullRing[head]
  size_t head = 0;
  std::vector<uintptr_t> freed;

  uintptr_t NewPage() {
    const uintptr_t page = source->given.at(taken++);
    sPage& p = pages[page];
    // Pushed from the last block to the first, so the lowest address ends up at the back and a
    // fresh page hands out its blocks in rising order.
    for (uint32 b = blocks; b-- > 0;) p.free.push_back(page + firstBlock + uintptr_t(b) * blockSize);
    return page;
  }
  void Start() {
    ring.push_back(NewPage());
    current = 0;
  }
  uintptr_t Allocate() {
    uintptr_t page = ring[current];
    // An exhausted page stays current until the next allocation. If one of its blocks is freed
    // before that, it simply goes on and never enters the full ring.
    if (pages[page].free.empty()) {
      // A new page is taken only when no other page is in the ring. Blocks come only from the
      // current page, so any other page in the ring is sure to have a free one.
      if (ring.size() == 1) {
        ring.insert(ring.begin() + static_cast<std::ptrdiff_t>(current) + 1, NewPage());
      }
      const uintptr_t next = ring[(current + 1) % ring.size()];
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(current));
      // Erasing shifts the positions behind the gap, so the index is found again by address.
      current = static_cast<size_t>(std::find(ring.begin(), ring.end(), next) - ring.begin());
      pages[page].use += kFlag;
      if (fullRing.empty()) {
        fullRing.push_back(page);
        head = 0;
      } else {
        fullRing.insert(fullRing.begin() + static_cast<std::ptrdiff_t>(head), page);  // before the old head
      }
      page = ring[current];
    }
    sPage& p = pages[page];
    // The block freed last is handed out first, so the order of frees decides the addresses that
    // follow.
    const uintptr_t block = p.free.back();
    p.free.pop_back();
    ++p.use;
    return block;
  }
  void Free(uintptr_t block) {
    // Pages are aligned to their size, so clearing the low bits of a block's address gives its
    // page. With 2048-byte pages the low 11 bits go.
    const uintptr_t page = block & ~uintptr_t(pageSize - 1);
    sPage& p = pages[page];
    p.free.push_back(block);
    const uint32 use = --p.use;
    if (use == 0) {
      // The last page in the ring is kept even when it is empty, so there is always a current page
      // to allocate from.
      if (ring.size() == 1) return;
      const size_t at = static_cast<size_t>(std::find(ring.begin(), ring.end(), page) - ring.begin());
      const uintptr_t now = at == current ? ring[(current + 1) % ring.size()] : ring[current];
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(at));
      current = static_cast<size_t>(std::find(ring.begin(), ring.end(), now) - ring.begin());
      pages.erase(page);
      freed.push_back(page);
    } else if (use == kFlag + release) {
      // A page leaves the full ring only when its use has dropped to the threshold: with 40 blocks
      // that is 30, not the first free. The count falls by one per free, so the comparison for
      // equality cannot miss it.
      p.use -= kFlag;
      const size_t at = static_cast<size_t>(std::find(fullRing.begin(), fullRing.end(), page) - fullRing.begin());
      if (fullRing.size() == 1) {
        fullRing.clear();
      } else {
        // If the leaving page was the head, its successor becomes the head; otherwise the head
        // stays and only its index may move.
        const uintptr_t newHead = at == head ? fullRing[(head + 1) % fullRing.size()] : fullRing[head];
        fullRing.erase(fullRing.begin() + static_cast<std::ptrdiff_t>(at));
        head = static_cast<size_t>(std::find(fullRing.begin(), fullRing.end(), newHead) - fullRing.begin());
      }
      ring.insert(ring.begin() + static_cast<std::ptrdiff_t>(current) + 1, page);  // after current, not current
    }
  }
};

// The ring order of a pool's pages from a start page.
std::vector<uintptr_t> RingFrom(const sJQPoolPage* start) {
  std::vector<uintptr_t> order;
  if (!start) return order;
  const sJQPoolPage* page = start;
  do {
    order.push_back(reinterpret_cast<uintptr_t>(page));
    // Checks the backward link along with the walk, since a list broken in that direction would
    // still give the right forward order.
    if (page->next->previous != page) {
      ADD_FAILURE() << "ring links disagree";
      break;
    }
    // The limit ends the walk when a damaged ring never returns to its start.
    page = page->next;
  } while (page != start && order.size() < 10000);
  return order;
}

std::vector<uintptr_t> CyclicFrom(const std::vector<uintptr_t>& ring, size_t start) {
  std::vector<uintptr_t> order;
  for (size_t k = 0; k < ring.size(); ++k) order.push_back(ring[(start + k) % ring.size()]);
  return order;
}

// Seeded streams through pools of the program's page layouts and others:
// every block the model predicts, the rings in order, use counts, pages
// taken and given back, patterns in live blocks intact.
TEST(BlockPoolModel, SeededStreamsFollowTheRingsAndFreeLists) {
  struct sPoolCase {
    uint32 blockSize, pageClass;
  };
  const sPoolCase cases[] = {{12, 11}, {16, 11}, {28, 11}, {32, 12}, {40, 12}, {60, 12}, {92, 13},
                             {144, 14}, {412, 15}, {4, 9}, {100, 9}, {8, 10}};
  uint64 seed = 1706;
  for (const sPoolCase& c : cases) {
    cLoggingPageSource source(size_t(1) << c.pageClass);
    sRng rng(seed++);
    std::vector<std::pair<uint8*, uint8>> live;
    {
      cJQBlockPool pool(c.blockSize, c.pageClass, &source);
      // The lowest set bit of the block size, at most 16: size 12 gives 4, size 40 gives 8 and
      // size 32 gives 16. The first block then starts at the header's size rounded up to that.
      const uint32 alignment = std::min<uint32>(16, c.blockSize & (~c.blockSize + 1));
      const uint32 firstBlock = (static_cast<uint32>(sizeof(sJQPoolPage)) + alignment - 1) & ~(alignment - 1);
      sPoolModel model;
      model.blockSize = c.blockSize;
      model.pageSize = 1u << c.pageClass;
      model.firstBlock = firstBlock;
      // The model borrows this number from the pool, so it is checked below against the page size,
      // the header and the block size.
      model.blocks = pool.BlocksPerPage();
      model.release = pool.BlocksPerPage() * 3 / 4;
      model.source = &source;
      ASSERT_EQ(model.blocks, ((1u << c.pageClass) - firstBlock) / c.blockSize);
      ASSERT_EQ(pool.ReleaseThreshold(), model.release);
      model.Start();
      // Enough blocks to fill four pages and start another, so both rings hold several pages at
      // once.
      const uint32 most = model.blocks * 4 + 7;
      for (int step = 0; step < 6000; ++step) {
        // Phases that fill pages up and drain them again.
        const bool filling = (step / 700) % 2 == 0;
        const bool allocate = live.empty() || (live.size() < most && rng.Chance(filling ? 75 : 25));
        if (allocate) {
          // The pool runs before the model, which looks up any new page in the source's log.
          auto* block = static_cast<uint8*>(pool.Allocate());
          ASSERT_EQ(reinterpret_cast<uintptr_t>(block), model.Allocate()) << "step " << step;
          ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % alignment, 0u);
          const uint8 fill = static_cast<uint8>(rng.Next() | 1);
          std::memset(block, fill, c.blockSize);
          live.emplace_back(block, fill);
        } else {
          const size_t k = rng.Below(static_cast<uint32>(live.size()));
          const auto [block, fill] = live[k];
          live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
          for (uint32 at = 0; at < c.blockSize; ++at) ASSERT_EQ(block[at], fill) << "block overwritten, step " << step;
          pool.Free(block);
          model.Free(reinterpret_cast<uintptr_t>(block));
        }
        ASSERT_EQ(model.taken, source.given.size()) << "pages taken, step " << step;
        ASSERT_EQ(model.freed, source.freed) << "pages given back, step " << step;
        ASSERT_EQ(RingFrom(pool.CurrentPage()), CyclicFrom(model.ring, model.current)) << "step " << step;
        ASSERT_EQ(RingFrom(pool.FullRing()), CyclicFrom(model.fullRing, model.head)) << "step " << step;
        // The page header lies at the page's start address, and its count must match with the
        // full-ring flag included.
        for (const auto& [address, page] : model.pages)
          ASSERT_EQ(reinterpret_cast<const sJQPoolPage*>(address)->useCount, page.use);
      }
      pool.Free(nullptr);
    }
    // Blocks were most likely still live when the pool left its scope; the pages must come back
    // all the same.
    EXPECT_TRUE(source.live.empty()) << "the pool gives its pages back when destroyed";
  }
}

// The fixed-size pool: blocks never overlap and keep their contents, freed
// blocks come back, chunks grow as needed.
TEST(FixedBlockPoolModel, BlocksAreDistinctAndKeepTheirContents) {
  sRng rng(1707);
  for (size_t blockSize : {size_t(1), size_t(8), size_t(24), size_t(100)}) {
    // Seven blocks to a chunk, a small number that makes the pool grow often.
    cJQFixedBlockPool pool(blockSize, 7);
    const size_t size = pool.GetBlockSize();
    ASSERT_GE(size, blockSize);
    std::vector<std::pair<uint8*, uint8>> live;
    std::set<uint8*> handed;
    for (int step = 0; step < 2000; ++step) {
      if (live.empty() || rng.Chance(55)) {
        auto* block = static_cast<uint8*>(pool.Allocate());
        ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u);
        ASSERT_TRUE(handed.insert(block).second) << "a block handed out twice";
        const uint8 fill = static_cast<uint8>(rng.Next());
        std::memset(block, fill, size);
        live.emplace_back(block, fill);
      } else {
        const size_t k = rng.Below(static_cast<uint32>(live.size()));
        const auto [block, fill] = live[k];
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(k));
        for (size_t at = 0; at < size; ++at) ASSERT_EQ(block[at], fill);
        // Forgotten before the block is freed, because the pool may hand out the same address
        // again from then on.
        handed.erase(block);
        pool.Free(block);
      }
      ASSERT_EQ(pool.GetUsedCount(), live.size());
      // A lower bound on growth: 15 live blocks need at least 3 chunks of 7.
      ASSERT_GE(pool.GetChunkCount() * 7u, live.size());
    }
    pool.Free(nullptr);
    ASSERT_EQ(pool.GetUsedCount(), live.size());
  }
}

// ---------------------------------------------------------------------------
// Dictionary
// ---------------------------------------------------------------------------

struct sEntryModel {
  std::string category, key, value;
};

// Splits an entry text the way Add does: category before the first
// "://", key before the next "/", value before the one after (a missing
// separator leaves its part empty and the rest whole).
sEntryModel SplitEntry(const std::string& text) {
  sEntryModel e;
  std::string rest = text;
  const size_t c = rest.find("://");
  if (c != std::string::npos) {
    e.category = rest.substr(0, c);
    rest = rest.substr(c + 3);
  }
  const size_t k = rest.find('/');
  if (k != std::string::npos) {
    e.key = rest.substr(0, k);
    rest = rest.substr(k + 1);
  }
  e.value = rest.substr(0, rest.find('/'));
  return e;
}

// Seeded Add, Find, Enumerate, RemoveUncategorized and Compose against a
// model that keeps entries per category in insertion order; categories and
// keys compare case-sensitively.
TEST(DictionaryModel, SeededEntriesMatchTheModel) {
  static const char* const kCategories[] = {"CN_PRF", "cn_prf", "CN_PDBS", "CN_DBSDF", "", "A"};
  static const char* const kKeys[] = {"0x1234", "0X1234", "Key", "key", "", "k/1"};
  static const char* const kValues[] = {"0x5678", "C:\\Games\\Sims;D:\\x", "a/b", "", "v", "with space"};
  for (uint64 seed = 1; seed <= 10; ++seed) {
    sRng rng(seed * 123);
    cJQDictionaryService dictionary;
    std::vector<sEntryModel> model;  // in insertion order
    for (int step = 0; step < 600; ++step) {
      // The lists pair names that differ only in case, so a comparison that ignored case would
      // find wrong entries. The key "k/1" never comes back whole, because splitting turns it into
      // the key "k" and the value "1".
      const char* category = kCategories[rng.Below(6)];
      const char* key = kKeys[rng.Below(6)];
      switch (rng.Below(5)) {
        case 0:
        case 1: {
          std::string text;
          if (rng.Chance(85)) {
            text = std::string(category) + "://" + key + "/" + kValues[rng.Below(6)];
          } else {
            static const char* const kOdd[] = {"abc", "cat://novalue", "x/y/z", "://", "/", "a://b/c/d"};
            text = kOdd[rng.Below(6)];
          }
          ASSERT_TRUE(dictionary.Add(text.c_str()));
          // Equal entries are not merged: each Add makes one more, which the size check below
          // counts.
          model.push_back(SplitEntry(text));
          break;
        }
        case 2: {
          cJQString out("untouched");
          const bool found = dictionary.Find(category, cJQString(key), &out);
          // Searches from the oldest entry, so with several entries of one category and key the
          // first one added must win.
          auto it = std::find_if(model.begin(), model.end(),
                                 [&](const sEntryModel& e) { return e.category == category && e.key == key; });
          ASSERT_EQ(found, it != model.end()) << category << " " << key;
          // A miss has to leave the caller's string as it was, hence the starting text.
          ASSERT_EQ(std::string(out.View()), found ? it->value : "untouched");
          break;
        }
        case 3: {
          std::vector<std::pair<std::string, std::string>> got, expected;
          ASSERT_TRUE(JQEnumerateDictionary(&dictionary, category, [&](const cIJQString& k, const cIJQString& v) {
            got.emplace_back(k.ToChar(), v.ToChar());
          }));
          for (const auto& e : model)
            if (e.category == category) expected.emplace_back(e.key, e.value);
          ASSERT_EQ(got, expected) << category;
          break;
        }
        default: {
          ASSERT_TRUE(dictionary.RemoveUncategorized());
          auto it = std::find_if(model.begin(), model.end(), [](const sEntryModel& e) { return e.category.empty(); });
          // Each call removes one entry, the oldest without a category, and not all of them. It
          // reports success even when there is none.
          if (it != model.end()) model.erase(it);
          break;
        }
      }
      ASSERT_EQ(dictionary.Size(), model.size());
    }
    // Compose joins the parts with the separators; its text adds back as the
    // same entry when key and value hold no "/".
    cJQString out;
    ASSERT_TRUE(dictionary.Compose("CN_PRF", cJQString("k"), cJQString("v;w"), &out));
    EXPECT_EQ(std::string(out.View()), "CN_PRF://k/v;w");
    EXPECT_FALSE(dictionary.Compose(nullptr, cJQString("k"), cJQString("v"), &out));
    int calls = 0;
    // Enumerate must refuse a missing callback and, in the next line, a missing context pointer.
    EXPECT_FALSE(dictionary.Enumerate("CN_PRF", nullptr, &calls));
    EXPECT_FALSE(dictionary.Enumerate("CN_PRF", [](const cIJQString&, const cIJQString&, void*) { return true; }, nullptr));
  }
}

// ---------------------------------------------------------------------------
// Frame clock
// ---------------------------------------------------------------------------

struct sManualTime {
  uint64 now = 0;
  // Matches the clock's time source hook: the address given along with the function comes back as
  // self, so the test moves time by writing to now.
  static uint64 Read(void* self) { return static_cast<sManualTime*>(self)->now; }
};

// Seeded ticks with small steps, stalls, a clock moved back, offsets and
// maximum steps changed between ticks, and a stopwatch that passes 2^32 ms:
// clock, step, real time, offset and tick count follow the stepping rule.
TEST(FrameClockModel, SeededTicksFollowTheSteppingRule) {
  for (uint64 seed = 1; seed <= 20; ++seed) {
    sRng rng(seed * 1123);
    sManualTime time;
    // The shift leaves the top 8 bits clear, so the many jumps of 2^32 below cannot overflow the
    // 64-bit time.
    time.now = rng.Chance(50) ? rng.Next() >> 8 : 0;
    cJQFrameClock clock;
    clock.SetTimeSource(&sManualTime::Read, &time);
    clock.Start();
    const uint64 started = time.now;
    // The starting maximum of 2000 has to equal the clock's own default, since the test does not
    // set it before the first ticks.
    uint32 modelClock = 0, modelStep = 0, modelReal = 0, ticks = 0, maxStep = 2000;
    sint32 offset = 0;
    for (int step = 0; step < 3000; ++step) {
      switch (rng.Below(20)) {
        case 0: time.now += 1000 + rng.Below(20000); break;                        // a stall
        // The low 32 bits of the elapsed time stay the same or go back by up to 49 ms, so this
        // also serves as a clock that was moved back.
        case 1: time.now += (uint64(1) << 32) - rng.Below(50); break;               // the stopwatch wraps
        case 2:
          // A maximum of 0 freezes the clock: any advance is too long and is cut to nothing, while
          // real time goes on.
          maxStep = rng.Chance(20) ? 0 : rng.Below(5000);
          clock.SetMaxStep(maxStep);
          break;
        case 3:
          offset = static_cast<sint32>(rng.Next());
          if (rng.Chance(70)) offset = static_cast<sint32>(rng.Below(20000)) - 10000;
          clock.SetOffset(offset);
          break;
        default: time.now += rng.Below(40); break;
      }
      ASSERT_TRUE(clock.Tick(0));
      modelReal = static_cast<uint32>(time.now - started);
      const uint32 candidate = modelReal + static_cast<uint32>(offset);
      // Unsigned on purpose in the rule: going back from 1000 to 990 gives 4294967286, which
      // exceeds the maximum and is treated like an overlong step. The clock then moves forward by
      // the maximum and not backwards.
      const uint32 advance = candidate - modelClock;
      if (advance <= maxStep) {
        modelClock = candidate;
        modelStep = advance;
      } else {
        modelClock += maxStep;
        modelStep = maxStep;
        // Moves the offset so that the next tick continues from the limited clock and does not try
        // to catch up. With clock 1000, real time 10000, offset 0 and maximum 2000, the clock goes
        // to 3000 and the offset to -7000; 16 ms later the candidate is 3016.
        offset = static_cast<sint32>(modelClock - modelReal);
      }
      ++ticks;
      ASSERT_EQ(clock.GetRealTime(), modelReal) << "seed " << seed << " step " << step;
      ASSERT_EQ(clock.GetClock(), modelClock) << "seed " << seed << " step " << step;
      ASSERT_EQ(clock.GetStep(), modelStep);
      ASSERT_EQ(clock.GetOffset(), offset);
      ASSERT_EQ(clock.GetTickCount(), ticks);
    }
    clock.Stop();
  }
}

}  // namespace nCoreValuesModel
