/*
 * Implements comparing, assigning and copying for the typed values, and their conversion to and
 * from text. AnyValueToText picks the format by type id, and AnyValueFromText builds a new value
 * that the caller owns. Assign checks the type id itself, but Compare casts at once, so callers
 * must compare ids first. AnyString values share counted string objects, while the other classes
 * hold their data directly.
 */
#include "framework/util/JQAny.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <strings.h>

#include "framework/core/JQString.h"
#include "framework/util/JQPropsText.h"

// The id check makes the cast below valid; on a mismatch the old value stays. The other Assign
// methods work the same way.
bool AnyUint32::Assign(const AnyValue& other) {
  if (other.GetTypeId() != GetTypeId()) return false;
  mValue = static_cast<const AnyUint32&>(other).mValue;
  return true;
}

sint32 AnyUint32::Compare(const AnyValue& other) const {
  uint32 o = static_cast<const AnyUint32&>(other).mValue;
  // The values are compared and not subtracted, since an unsigned difference wraps: 1 - 2 would be
  // 4294967295.
  return mValue < o ? -1 : (mValue > o ? 1 : 0);
}

bool AnySint32::Assign(const AnyValue& other) {
  if (other.GetTypeId() != GetTypeId()) return false;
  mValue = static_cast<const AnySint32&>(other).mValue;
  return true;
}

sint32 AnySint32::Compare(const AnyValue& other) const {
  sint32 o = static_cast<const AnySint32&>(other).mValue;
  return mValue < o ? -1 : (mValue > o ? 1 : 0);
}

bool AnyFloat32::Assign(const AnyValue& other) {
  if (other.GetTypeId() != GetTypeId()) return false;
  mValue = static_cast<const AnyFloat32&>(other).mValue;
  return true;
}

sint32 AnyFloat32::Compare(const AnyValue& other) const {
  float32 o = static_cast<const AnyFloat32&>(other).mValue;
  if (mValue < o) return -1;
  if (mValue > o) return 1;
  return 0;  // equal or unordered
}

bool AnyBoolean::Assign(const AnyValue& other) {
  if (other.GetTypeId() != GetTypeId()) return false;
  mValue = static_cast<const AnyBoolean&>(other).mValue;
  return true;
}

sint32 AnyBoolean::Compare(const AnyValue& other) const {
  uint8 o = static_cast<const AnyBoolean&>(other).mValue;
  return mValue < o ? -1 : (mValue > o ? 1 : 0);
}

// Every constructor takes one reference, which the destructor gives back, so mpString is never
// null.
AnyString::AnyString() : mpString(JQNewString()) { mpString->AddRef(); }

AnyString::AnyString(const cIJQString& text) : mpString(JQNewString(text.Data(), text.Length())) {
  mpString->AddRef();
}

// A null pointer counts as an empty text.
AnyString::AnyString(const char* text) : mpString(JQNewString(text ? text : "")) {
  mpString->AddRef();
}

AnyString::AnyString(const char* text, uint32 length) : mpString(JQNewString(text, length)) {
  mpString->AddRef();
}

AnyString::AnyString(const AnyString& other) : AnyValue(), mpString(other.mpString) {
  mpString->AddRef();
}

AnyString::~AnyString() { mpString->Release(); }

bool AnyString::Assign(const AnyValue& other) {
  if (other.GetTypeId() != GetTypeId()) return false;
  cIJQString* s = static_cast<const AnyString&>(other).mpString;
  if (s != mpString) {
    // The new reference is taken before the old one is dropped. When both values already share the
    // object, nothing needs to change.
    s->AddRef();
    mpString->Release();
    mpString = s;
  }
  return true;
}

sint32 AnyString::Compare(const AnyValue& other) const {
  return mpString->Compare(*static_cast<const AnyString&>(other).mpString, true);
}

const char* AnyString::GetText() const { return mpString->ToChar(); }
uint32 AnyString::GetLength() const { return mpString->Length(); }

bool AnyStringSet::Assign(const AnyValue& other) {
  if (other.GetTypeId() != GetTypeId()) return false;
  if (&other != this) mSet = static_cast<const AnyStringSet&>(other).mSet;
  return true;
}

// Here 0 means different, the reverse of the other classes. With equal sizes and no duplicates,
// finding each string in the other set proves them the same.
sint32 AnyStringSet::Compare(const AnyValue& other) const {
  const Set& o = static_cast<const AnyStringSet&>(other).mSet;
  if (o.size() != mSet.size()) return 0;
  for (const std::string& s : mSet)
    if (!o.count(s)) return 0;
  return 1;
}

AnyValue* AnyStringSet::Clone() const {
  auto* copy = new AnyStringSet();
  for (const std::string& s : mSet) copy->Insert(s);
  return copy;
}

std::string AnyFormatFloat(float32 value) {
  double d = value;
  bool negative = std::signbit(d);
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return negative ? "-inf" : "inf";
  // 64 decimal places hold every digit of any float below 1 that matters here.
  char buffer[400];
  // The largest float has 39 integer digits, so with the point and 64 decimals the text fits
  // easily.
  std::snprintf(buffer, sizeof buffer, "%.64f", std::fabs(d));
  const char* point = std::strchr(buffer, '.');
  std::string integer(buffer, point ? static_cast<size_t>(point - buffer) : std::strlen(buffer));
  std::string fraction(point ? point + 1 : "");
  std::string out = negative ? "-" : "";
  out += integer;
  size_t first = fraction.find_first_not_of('0');
  // A whole number gets no point: 3 gives "3", and negative zero gives "-0".
  if (first == std::string::npos) return out;
  // Below 1 the zeros after the point are written but not counted among the
  // ten digits; above 1 the digits start right after the point.
  size_t start = integer == "0" ? first : 0;
  std::string digits = fraction.substr(start, 10);
  // Something always remains: floats above 1 are at least 2^-23 apart, about 0.00000012, so a
  // nonzero digit lies within the first ten.
  digits.erase(digits.find_last_not_of('0') + 1);
  out += '.';
  out.append(start, '0');
  out += digits;
  return out;
}

bool AnyValueToText(const AnyValue& value, std::string& out) {
  char buffer[32];
  switch (value.GetTypeId()) {
    case kAnyTypeUint32:
      std::snprintf(buffer, sizeof buffer, "%u", static_cast<const AnyUint32&>(value).Get());
      out = buffer;
      return true;
    case kAnyTypeSint32:
      std::snprintf(buffer, sizeof buffer, "%d", static_cast<const AnySint32&>(value).Get());
      out = buffer;
      return true;
    case kAnyTypeFloat32:
      out = AnyFormatFloat(static_cast<const AnyFloat32&>(value).Get());
      return true;
    case kAnyTypeBoolean:
      out = static_cast<const AnyBoolean&>(value).Get() ? "true" : "false";
      return true;
    case kAnyTypeString: {
      const auto& s = static_cast<const AnyString&>(value);
      // The length comes from the string object, so the copy does not stop at a zero byte.
      out.assign(s.GetText(), s.GetLength());
      return true;
    }
    default:
      return false;
  }
}

namespace {

// The number parser knows only digits, so the texts written for infinities
// and NaN are taken here; without this they would read back as 0.
float32 FloatFromText(const char* text) {
  // These matches are exact, including case, and mirror what AnyFormatFloat writes.
  if (std::strcmp(text, "inf") == 0) return HUGE_VALF;
  if (std::strcmp(text, "-inf") == 0) return -HUGE_VALF;
  if (std::strcmp(text, "nan") == 0) return std::numeric_limits<float32>::quiet_NaN();
  return static_cast<float32>(JQPropsStringToDouble(text));
}

}  // namespace

AnyValue* AnyValueFromText(uint32 typeId, const char* text) {
  // From here null acts as empty text: a string becomes empty, a boolean false, and a sint32 fails
  // to scan and gives null.
  if (!text) text = "";
  switch (typeId) {
    case kAnyTypeUint32:
      return new AnyUint32(JQPropsParseUint32(text));
    case kAnyTypeSint32: {
      int v = 0;
      // Leading spaces are skipped and anything after the number is ignored, so "12abc" gives 12.
      if (std::sscanf(text, "%d", &v) != 1) return nullptr;
      return new AnySint32(v);
    }
    case kAnyTypeFloat32:
      return new AnyFloat32(FloatFromText(text));
    case kAnyTypeBoolean:
      // Any text other than "true", in whatever case, gives false and not an error.
      return new AnyBoolean(strcasecmp(text, "true") == 0);
    case kAnyTypeString:
      return new AnyString(text);
    default:
      return nullptr;
  }
}
