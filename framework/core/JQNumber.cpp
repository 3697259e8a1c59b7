/*
 * Turns text into integers, doubles and bytes and back, and cuts a line into fields. The parsers
 * skip white space, read as far as the characters fit and report no error; a null text gives 0.
 * The formatters and the field splitter report through their result whether everything fitted.
 * Formatting runs in layers: JQFormatFloat picks fixed or exponent form, JQFormatFixed makes the
 * digits, and PutText does the copy or the cut. Apart from the cached "C" locale object there is
 * no shared state.
 */
#include "framework/core/JQNumber.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <string>

namespace {

// White space as the default ("C") locale has it.
inline bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The 99 is above every base used here, so the NUL and any other non-digit end a digit loop
// through the same test as a digit too large for the base.
inline int DigitValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

inline int HexValue(unsigned char c) {
  int v = DigitValue(c);
  return v < 16 ? v : -1;
}

// strtoul as a 32-bit runtime has it: white space, sign, optional "0x" in
// base 16, digits; a value past 32 bits saturates at 0xFFFFFFFF; a minus
// sign negates modulo 2^32.
uint32 StrToU32(const char* s, int base) {
  while (IsSpace(static_cast<unsigned char>(*s))) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  // The prefix is skipped only when a hexadecimal digit follows. For "0xg" the parser reads the 0
  // and stops at the x.
  if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && HexValue(static_cast<unsigned char>(s[2])) >= 0)
    s += 2;
  uint64 value = 0;
  bool overflow = false;
  for (;; ++s) {
    int d = DigitValue(static_cast<unsigned char>(*s));
    if (d >= base) break;
    value = value * static_cast<uint64>(base) + static_cast<uint64>(d);
    if (value > 0xFFFFFFFFull) {
      overflow = true;
      // Saturating keeps the 64-bit product from overflowing however many digits follow, since
      // 0xFFFFFFFF * 16 + 15 still fits. Once set, the overflow flag also outweighs a minus sign.
      value = 0xFFFFFFFFull;
    }
  }
  if (overflow) return 0xFFFFFFFFu;
  uint32 v = static_cast<uint32>(value);
  return negative ? 0u - v : v;
}

// Up to maxDigits digits are shifted in, four bits each: "1A" gives 1, then 0x1A = 26. Leading
// zeros count against the limit, the "0x" does not. No sign is accepted. The limit of 8 or 16
// keeps the value within the caller's 32 or 64 bits.
uint64 HexDigits(const char* text, int maxDigits) {
  if (!text) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (IsSpace(*s)) ++s;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
  uint64 value = 0;
  for (int i = 0; i < maxDigits; ++i, ++s) {
    int d = HexValue(*s);
    if (d < 0) break;
    value = (value << 4) | static_cast<uint64>(d);
  }
  return value;
}

locale_t CLocale() {
  // Created on the first call and kept for the life of the process; the language makes this
  // initialization thread-safe.
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// One body serves char and char16_t text. The fraction is summed with a repeatedly multiplied 0.1,
// so the last bits can differ from JQParseDouble. `end`, when given, receives the stopping place,
// which lies past white space and sign even when no digit was found.
template <class tChar, class tIsSpace>
double StringToDouble(const tChar* text, const tChar** end, tIsSpace isSpace) {
  const tChar* s = text;
  if (!s) {
    if (end) *end = s;
    return 0.0;
  }
  while (isSpace(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  double value = 0.0;
  while (*s >= '0' && *s <= '9') value = value * 10.0 + static_cast<double>(*s++ - '0');
  if (*s == '.') {
    ++s;
    double factor = 1.0;
    while (*s >= '0' && *s <= '9') {
      factor *= 0.1;
      value += static_cast<double>(*s++ - '0') * factor;
    }
  }
  if (*s == 'e' || *s == 'E') {
    ++s;
    bool negativeExponent = false;
    if (*s == '+' || *s == '-') negativeExponent = *s++ == '-';
    int n = 0;
    while (*s >= '0' && *s <= '9') {
      // The cap keeps n from overflowing an int; the digits are still consumed so that `end` lands
      // behind them. A power beyond the double range becomes infinity, so a huge negative exponent
      // gives 0 and a huge positive one infinity.
      if (n < 100000) n = n * 10 + (*s - '0');
      ++s;
    }
    // A zero stays zero: a power that overflows would make it 0 x infinity.
    if (value != 0.0) {
      double power = std::pow(10.0, static_cast<double>(n));
      // Dividing by a whole power of ten avoids an inexact negative power: "12.5e-1" is 12.5 / 10
      // = 1.25.
      value = negativeExponent ? value / power : value * power;
    }
  }
  if (end) *end = s;
  return negative ? -value : value;
}

// Writes the text and terminates it when it fits; otherwise cuts it at the
// last byte of the buffer (trailing zeros of a cut fraction removed).
bool PutText(const std::string& text, char* buffer, sint32 size) {
  if (static_cast<size_t>(size) > text.size()) {
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
  }
  // Needs size >= 1, which both formatters check first; with 0 this would wrap to a huge count.
  size_t n = static_cast<size_t>(size) - 1;
  std::memcpy(buffer, text.data(), n);
  // Zeros may go only behind a point. "1200" cut to a 4-byte buffer stays "120", because dropping
  // that zero would change the number further.
  if (std::memchr(buffer, '.', n)) {
    while (n > 0 && buffer[n - 1] == '0') --n;
  }
  buffer[n] = '\0';
  return false;
}

}  // namespace

sint64 JQParseInt64(const char* text) {
  if (!text) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (IsSpace(*s)) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  int base = 10;
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  } else if (s[0] == '0') {
    // The leading 0 stays in the text as the first octal digit, so a lone "0" still parses. "-017"
    // gives -15, and "08" gives 0 because 8 is not an octal digit.
    base = 8;
  }
  uint64 value = 0;
  for (;; ++s) {
    int d = DigitValue(*s);
    if (d >= base) break;
    // The sum is unsigned, so too many digits wrap modulo 2^64 instead of causing signed overflow.
    value = value * static_cast<uint64>(base) + static_cast<uint64>(d);
  }
  return static_cast<sint64>(negative ? 0 - value : value);
}

uint32 JQParseUint32(const char* text) {
  if (!text) return 0;
  // Only the first two characters are tested, so the prefix counts only at the very start of the
  // text.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return StrToU32(text + 2, 16);
  return StrToU32(text, 10);
}

uint32 JQHexToUint32(const char* text) { return static_cast<uint32>(HexDigits(text, 8)); }

uint64 JQHexToUint64(const char* text) { return HexDigits(text, 16); }

double JQParseDouble(const char* text) {
  if (!text) return 0.0;
  return strtod_l(text, nullptr, CLocale());
}

double JQStringToDouble(const char* text) { return JQStringToDoubleEnd(text, nullptr); }

double JQStringToDoubleEnd(const char* text, const char** end) {
  return StringToDouble(text, end, [](char c) { return IsSpace(static_cast<unsigned char>(c)); });
}

double JQWideStringToDouble(const char16_t* text, const char16_t** end) {
  // iswspace follows the process locale, unlike the fixed white-space set of the char version.
  return StringToDouble(text, end, [](char16_t c) { return std::iswspace(static_cast<wint_t>(c)) != 0; });
}

bool JQFormatFixed(double value, char* buffer, sint32 size, sint32 maxFractionDigits) {
  if (size < 1 || !buffer) return false;
  if (!std::isfinite(value)) {
    return PutText(std::isnan(value) ? "nan" : (value < 0 ? "-inf" : "inf"), buffer, size);
  }
  // All digits with 64 fraction digits, independent of the process locale.
  char digits[400];
  double magnitude = std::fabs(value);
  // The buffer holds the longest case: 309 integer digits, the point and 64 fraction digits make
  // 374 characters. The digits are those of the stored double, so 0.3, held as 0.29999..., cut to
  // three digits shows 0.299.
  auto r = std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::fixed, 64);
  std::string all(digits, r.ptr);
  size_t point = all.find('.');
  std::string integerPart = point == std::string::npos ? all : all.substr(0, point);
  std::string fraction = point == std::string::npos ? std::string() : all.substr(point + 1);

  std::string text;
  // A negative value whose 64 fraction digits are all 0 gets no minus sign.
  if (value < 0 && (integerPart != "0" || fraction.find_first_not_of('0') != std::string::npos)) text += '-';
  text += integerPart;
  size_t lastNonZero = fraction.find_last_not_of('0');
  if (lastNonZero != std::string::npos && maxFractionDigits > 0) {
    // Leading zeros of a value below 1 do not count against the allowed digits.
    size_t leadingZeros = integerPart == "0" ? fraction.find_first_not_of('0') : 0;
    // With 3 digits allowed, 0.00123456 has two leading zeros, so 2 + 3 = 5 fraction digits are
    // kept: 0.00123. For 12.3456 nothing is added and 12.345 remains.
    size_t endDigit = std::min(lastNonZero + 1, leadingZeros + static_cast<size_t>(maxFractionDigits));
    std::string shown = fraction.substr(0, endDigit);
    while (!shown.empty() && shown.back() == '0') shown.pop_back();
    // A cut can leave only zeros: 3.0001 with two digits gives "00", then nothing, and the point
    // is left out too.
    if (!shown.empty()) {
      text += '.';
      text += shown;
    }
  }
  return PutText(text, buffer, size);
}

bool JQFormatFloat(double value, char* buffer, sint32 size, sint32 precision) {
  if (size < 1 || !buffer) return false;
  // Zero has to leave here, since log10 of 0 is minus infinity and cannot become an exponent.
  if (value == 0.0 || !std::isfinite(value)) return JQFormatFixed(value, buffer, size, precision);
  int e = static_cast<int>(std::floor(std::log10(std::fabs(value))));
  if (e >= -4 && e < precision) return JQFormatFixed(value, buffer, size, precision);
  int magnitude = e < 0 ? -e : e;
  char exponent[16];
  int d = std::snprintf(exponent, sizeof exponent, "%d", magnitude);
  // Reserves room for 'e', the sign and the exponent digits; the NUL is already part of the
  // mantissa's share. With size 12 and a one-digit exponent, 9 bytes remain, which is 8 characters
  // and the NUL.
  sint32 mantissaSize = size - d - 2;
  if (mantissaSize < 1) return false;
  double mantissa = value * std::pow(10.0, static_cast<double>(-e));
  // Below the smallest normal double 10^-e overflows by itself: scale in two
  // steps instead.
  if (std::isinf(mantissa)) mantissa = value * 1e300 * std::pow(10.0, static_cast<double>(-e - 300));
  // One digit stands before the point, hence precision - 1: 1234567 with precision 6 has e = 6 and
  // becomes 1.23456e+6. On failure the buffer holds the cut mantissa without an exponent.
  if (!JQFormatFixed(mantissa, buffer, mantissaSize, precision - 1)) return false;
  size_t n = std::strlen(buffer);
  buffer[n++] = 'e';
  buffer[n++] = e < 0 ? '-' : '+';
  std::memcpy(buffer + n, exponent, static_cast<size_t>(d) + 1);
  return true;
}

void JQBytesToHex(const void* bytes, uint32 count, char* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  const uint8* b = static_cast<const uint8*>(bytes);
  for (uint32 i = 0; i < count; ++i) {
    out[2 * i] = kDigits[b[i] >> 4];
    out[2 * i + 1] = kDigits[b[i] & 0x0F];
  }
  out[2 * count] = '\0';
}

bool JQHexToBytes(const char* text, uint32 characterCount, void* out) {
  bool ok = (characterCount % 2) == 0;
  uint8* b = static_cast<uint8*>(out);
  // A bad digit does not stop the loop, so all characterCount / 2 bytes are written: "1G" stores
  // 0x10 and gives false. The last character of an odd count is not read.
  for (uint32 i = 0; i + 1 < characterCount; i += 2) {
    int hi = HexValue(static_cast<unsigned char>(text[i]));
    int lo = HexValue(static_cast<unsigned char>(text[i + 1]));
    if (hi < 0) {
      hi = 0;
      ok = false;
    }
    if (lo < 0) {
      lo = 0;
      ok = false;
    }
    b[i / 2] = static_cast<uint8>((hi << 4) | lo);
  }
  return ok;
}

bool JQSplitFields(const char* text, uint32 length, char separator, cJQString* fields, uint32* fieldCount) {
  // Without a fieldCount the capacity is 0: no field is stored, and text that is not blank gives
  // false.
  uint32 capacity = fieldCount ? *fieldCount : 0;
  if (fieldCount) *fieldCount = 0;
  if (!text) return true;
  if (length == kJQNpos) length = static_cast<uint32>(std::strlen(text));
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const char* begin = text;
  const char* end = text + length;
  while (begin < end && blank(*begin)) ++begin;
  while (end > begin && blank(end[-1])) --end;
  if (begin == end) return true;

  uint32 count = 0;
  auto store = [&](const char* a, const char* b, bool trimTrailing) {
    if (trimTrailing)
      while (b > a && blank(b[-1])) --b;
    // The outer pair of quotes goes after the blanks are trimmed, so that the closing quote is the
    // last character. Quotes inside the field stay.
    if (b - a >= 2 && *a == '"' && b[-1] == '"') {
      ++a;
      --b;
    }
    fields[count++].AssignChars(a, static_cast<uint32>(b - a));
  };
  auto isSeparator = [&](char c) { return c == separator || (separator == ' ' && c == '\t'); };

  const char* start = begin;
  uint32 quotes = 0;
  const char* p = begin;
  while (p < end) {
    if (count >= capacity) break;
    char c = *p;
    // An odd number of quotes since the field began means p is inside quotes, where a separator is
    // ordinary text. With ' ' as separator, `a "b c" d` gives a, b c and d.
    if (isSeparator(c) && (quotes % 2) == 0) {
      store(start, p, separator != ' ');
      ++p;
      while (p < end && blank(*p)) ++p;
      start = p;
      quotes = 0;
      continue;
    }
    if (c == '"') ++quotes;
    ++p;
  }
  bool complete = p >= end;
  if (complete && start < end) {
    if (count < capacity)
      store(start, end, false);
    else
      complete = false;
  }
  if (fieldCount) *fieldCount = count;
  return complete;
}
