/*
 * Finds how much text must stay together, both as a run between line-break chances and as a single
 * Thai cluster. The hex lists are parsed on first use into bit sets over the 16-bit units; the
 * character tests read these, and JQNoBreakRunLength weighs neighbouring pairs with them. The
 * cluster functions rest on JQIsThaiCombining instead and step forward from the start of a text or
 * back from its end, by encoding.
 */
#include "framework/core/JQLineBreak.h"

#include <bitset>
#include <cstdlib>
#include <memory>

#include "framework/core/JQText.h"

namespace {

// The union of the per-language lists (Japanese, simplified and traditional
// Chinese, Korean, ASCII) of units that may not start a line.
const char kNoLineStart[] =
    "0021 0025 0029 002C 002E 003A-003B 003F 005D 007D 00A8 00B0-00B1 00B7 00F7 02C7 02C9 02CD 0394 039B "
    "2015-2016 2019 201D 2025-2027 2030 2032-2033 203B 2103 2190-2192 2196-2199 221F-2220 2225 222B "
    "2234-2236 2252 2266-2267 2295 2299 22BF 2502 250C 2514 2518 2524 252C 253C 2551-2554 2558-255D "
    "2561-2563 2565-2566 256A-256D 256F-2570 2595 25CB 25CF 25E2-25E5 2606 2640 2642 3001-3003 3005 "
    "3008-300B 300D 300F 3011 3015 3017 301D 3041 3043 3045 3047 3049 3063 3083 3085 3087 308E 309B-309E "
    "30A1 30A3 30A5 30A7 30A9 30C3 30E3 30E5 30E7 30EE 30F5-30F6 30FB-30FE 311D 3121 3124 BCA0 C2A4 C774 "
    "D2B8 D3F0 FE31 FE33-FE38 FE3D-FE40 FE4B FE50-FE52 FE54 FE56 FE59-FE5C FE5F-FE60 FE62 FE64-FE65 "
    "FE69-FE6B FF01-FF02 FF05 FF07 FF09 FF0C FF0E FF1A-FF1B FF1F FF3D FF40 FF5C-FF5D FF61 FF63-FF65 "
    "FF67-FF70 FF9E-FF9F FFE0";

// Units that may not end a line.
const char kNoLineEnd[] =
    "0024 0028 005B-005C 007B 00A3 00A5 2018 201C 2035 3008 300A 300C 300E 3010 3014 3016 301D FE5B FE5D "
    "FF04 FF08 FF3A-FF3B FF5B FF62 FFE1 FFE5";

// A line may break after one of these when the next unit is not one, so a row of spaces stays with
// the word before it. The no-break space 00A0 is left out.
const char kWrapChars[] = "0082 0020 2002-200B 3000 002D 2010 2012-2015 203E 301C FE31 FE32 FE58";

using cUnitSet = std::bitset<65536>;

// An entry such as 003A-003B sets bits 3A and 3B. Every entry must be valid hex: where strtoul
// reads nothing, p does not move and the loop never ends.
std::unique_ptr<cUnitSet> BuildSet(const char* list) {
  auto set = std::make_unique<cUnitSet>();
  const char* p = list;
  while (*p) {
    char* end;
    unsigned long first = std::strtoul(p, &end, 16);
    unsigned long last = first;
    if (*end == '-') last = std::strtoul(end + 1, &end, 16);
    for (unsigned long u = first; u <= last && u < 65536; ++u) set->set(u);
    p = end;
    while (*p == ' ') ++p;
  }
  return set;
}

const cUnitSet& NoLineStart() {
  static const std::unique_ptr<cUnitSet> set = BuildSet(kNoLineStart);
  return *set;
}

const cUnitSet& NoLineEnd() {
  static const std::unique_ptr<cUnitSet> set = BuildSet(kNoLineEnd);
  return *set;
}

const cUnitSet& WrapChars() {
  static const std::unique_ptr<cUnitSet> set = [] {
    auto s = BuildSet(kWrapChars);
    // Line feed and carriage return stay out because they count as separators.
    for (unsigned u = 0; u <= 0x20; ++u)
      if (u != 0x0A && u != 0x0D) s->set(u);
    return s;
  }();
  return *set;
}

// The run loop works these out once per unit and hands them on from cf to pf. Hangul is taken out
// of ideographic, so two Hangul units side by side offer no break.
struct cUnitFacts {
  bool mayEnd, separator, wrap, ideographic;
  explicit cUnitFacts(uint16 u)
      : mayEnd(JQMayEndLine(u)),
        separator(JQIsLineSeparator(u)),
        wrap(JQIsWrapChar(u)),
        ideographic(JQIsIdeographic(u) && !JQIsHangul(u)) {}
};

}  // namespace

bool JQMayStartLine(uint16 unit) { return !NoLineStart().test(unit); }

bool JQMayEndLine(uint16 unit) { return !NoLineEnd().test(unit); }

bool JQIsLineSeparator(uint16 unit) {
  return unit == 0x000A || unit == 0x000D || unit == 0x0085 || unit == 0x2028 || unit == 0x2029;
}

bool JQIsWrapChar(uint16 unit) { return WrapChars().test(unit); }

// Zero also covers unassigned slots of the Thai block, such as 0E3B. JQThaiMayFollow switches on
// these numbers, so the two must change together.
sint32 JQThaiClass(uint16 u) {
  if (u < 0x0E00 || u > 0x0E7F) return 0;
  if ((u >= 0x0E01 && u <= 0x0E23) || u == 0x0E25 || (u >= 0x0E27 && u <= 0x0E2E)) return 1;
  if (u >= 0x0E40 && u <= 0x0E44) return 2;
  if (u == 0x0E30 || u == 0x0E32 || u == 0x0E33) return 3;
  if (u == 0x0E45) return 4;
  if (u == 0x0E24 || u == 0x0E26) return 5;
  if (u == 0x0E38) return 6;
  if (u == 0x0E39) return 7;
  if (u == 0x0E3A) return 8;
  if (u >= 0x0E48 && u <= 0x0E4B) return 9;
  if (u == 0x0E4C || u == 0x0E4D) return 10;
  if (u == 0x0E47) return 11;
  if (u == 0x0E4E) return 12;
  if (u == 0x0E34) return 13;
  if (u == 0x0E31 || u == 0x0E36) return 14;
  if (u == 0x0E35 || u == 0x0E37) return 15;
  if (u >= 0x0E50 && u <= 0x0E59) return 16;
  if (u == 0x0E2F || u == 0x0E3F || u == 0x0E46 || u == 0x0E4F || u == 0x0E5A || u == 0x0E5B) return 17;
  return 0;
}

bool JQIsThaiCombining(uint16 u) { return u == 0x0E31 || (u >= 0x0E34 && u <= 0x0E3A) || (u >= 0x0E47 && u <= 0x0E4E); }

// Gives 0 for empty input and otherwise at least 1, so a caller stepping by the result moves on.
// For "ab cd" it is 3: the first chance lies between the space and c.
sint32 JQNoBreakRunLength(const uint16* u, sint32 count) {
  if (count <= 0 || !u) return 0;
  sint32 n = 1;
  uint16 p = u[0];
  cUnitFacts pf(p);
  while (n < count) {
    // A break is allowed after 0E46 even before a unit that may not start a line.
    if (p == 0x0E46) break;
    uint16 c = u[n];
    cUnitFacts cf(c);
    // A separator is a run of its own, so CR LF comes out as two runs.
    if (pf.separator || cf.separator) break;
    // The two halves of a surrogate pair are one character: never a break between them.
    const bool pairHalves = p >= 0xD800 && p <= 0xDBFF && c >= 0xDC00 && c <= 0xDFFF;
    // An ideograph offers a chance on either side, but the start and end rules win: 3002 stays
    // with the unit before it, and 300C holds on to the ideograph after it.
    if (!pairHalves && JQMayStartLine(c) && pf.mayEnd && (pf.ideographic || cf.ideographic || (pf.wrap && !cf.wrap))) break;
    ++n;
    p = c;
    pf = cf;
  }
  return n;
}

// Zero refuses the pair. With 0E48 (class 9) as a, b 0E01 gives 3, or 2 when c is 0E33; b 0E34
// gives 2 and b 0E40 gives 0. No other case looks at c.
sint32 JQThaiMayFollow(uint16 a, uint16 b, uint16 c) {
  const sint32 A = JQThaiClass(a);
  const sint32 B = JQThaiClass(b);
  switch (A) {
    case 6:
    case 7:
    case 8: return B == 1 ? 5 : 0;
    case 9:
      if (B == 13 || B == 14 || B == 15) return 2;
      if (B == 1) return c == 0x0E33 ? 2 : 3;
      if (B == 6 || B == 7) return 3;
      return 0;
    case 10:
    case 11:
      if (B == 1 || B == 6 || B == 7) return 3;
      if (B == 13 || B == 14 || B == 15) return 2;
      return 0;
    case 12:
    case 13:
    case 14:
    case 15: return B == 1 ? 3 : 0;
    default:
      if (a == 0x0E33) return (B == 1 || B == 9) ? 4 : 0;
      return 4;
  }
}

// At most 4 units: the first, up to two combining marks and a closing 0E33, so 0E01 0E49 0E33
// gives 3. The first unit is not checked; callers test it for Thai.
sint32 JQThaiClusterLength(const uint16* u, sint32 count) {
  if (count <= 0 || !u) return 0;
  if (count == 1) return 1;
  if (u[1] == 0x0E33) return 2;
  if (!JQIsThaiCombining(u[1])) return 1;
  if (count == 2) return 2;
  if (u[2] == 0x0E33) return 3;
  if (!JQIsThaiCombining(u[2])) return 2;
  if (count >= 4 && u[3] == 0x0E33) return 4;
  return 3;
}

// In UTF-16 both length and result count 16-bit units, not bytes.
sint32 JQClusterByteLength(const void* text, sint32 length, sint32 encoding) {
  if (length <= 0 || !text) return 0;
  sint32 enc = encoding == kJQEncodingString ? kJQEncodingUTF8 : encoding;
  if (enc == kJQEncodingANSI && JQGetANSICodePage() == 65001) enc = kJQEncodingUTF8;
  if (enc == kJQEncodingUTF8) {
    const uint8* s = static_cast<const uint8*>(text);
    if (s[0] < 0x80) return 1;
    char16_t units[3];
    sint32 produced = 3;
    JQConvertText(text, length, kJQEncodingUTF8, units, &produced, kJQEncodingUTF16);
    // The cluster is measured in UTF-16 units, then walked in the source bytes: 0E01 0E49 is 2
    // units of 3 bytes each, giving 6.
    if (produced > 0 && JQIsThai(units[0])) {
      sint32 k = JQThaiClusterLength(reinterpret_cast<const uint16*>(units), produced);
      sint32 bytes = 0;
      for (sint32 i = 0; i < k && bytes < length; ++i)
        bytes += JQCharByteLength(s + bytes, length - bytes, kJQEncodingUTF8);
      return bytes;
    }
    return JQCharByteLength(text, length, enc);
  }
  if (enc == kJQEncodingUTF16) {
    const uint16* u = static_cast<const uint16*>(text);
    return JQIsThai(u[0]) ? JQThaiClusterLength(u, length) : 1;
  }
  return JQCharByteLength(text, length, enc);
}

// textEnd points just past the text, and length says how much lies before it. The step goes back
// over combining marks through the first unit that is not one, or to the text's start: 0E01 0E49
// gives 6 in UTF-8 and 2 in UTF-16.
sint32 JQPrevClusterByteLength(const void* textEnd, sint32 length, sint32 encoding) {
  if (length <= 0 || !textEnd) return 0;
  sint32 enc = encoding == kJQEncodingString ? kJQEncodingUTF8 : encoding;
  if (enc == kJQEncodingANSI && JQGetANSICodePage() == 65001) enc = kJQEncodingUTF8;
  if (enc == kJQEncodingUTF8) {
    const uint8* end = static_cast<const uint8*>(textEnd);
    if (end[-1] < 0x80) return 1;
    sint32 back = 0;
    for (;;) {
      sint32 k = JQPrevCharByteLength(end - back, length - back, enc);
      if (k <= 0) break;
      back += k;
      sint32 charLength = k;
      uint16 unit = JQDecodeChar(end - back, &charLength, enc);
      if (!JQIsThaiCombining(unit) || back >= length) break;
    }
    return back;
  }
  if (enc == kJQEncodingUTF16) {
    const uint16* end = static_cast<const uint16*>(textEnd);
    if (end[-1] <= 127) return 1;
    sint32 n = 1;
    while (n < length && JQIsThaiCombining(end[-n])) ++n;
    return n;
  }
  return JQPrevCharByteLength(textEnd, length, enc);
}
