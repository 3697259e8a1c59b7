/*
 * Stores one value of a run-time type and converts between numbers, text, arrays and counted
 * objects. mnKind tells how to read mValue: as a scalar, as a pointer to a malloc'ed buffer of
 * mnCount elements, or as an object pointer holding one reference. Clear therefore has to run
 * under the old kind before a new one is set. Array setters go through SetArray, which reuses the
 * buffer or calls SetNewArray. A getter asked for another type tags a temporary with that type and
 * calls ConvertTo, which handles numbers directly and sends the rest through ToTextOf and
 * ParseText. SetFromText parses by separate rules.
 */
#include "framework/core/JQVariant.h"

#include <malloc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "framework/core/JQNumber.h"
#include "framework/core/JQText.h"

namespace {

// Indexed by the element tag, that is the kind without its array bit, so the order has to follow
// the tag values from 0 (raw bytes) to 15 (text pointers).
constexpr uint32 kElementSizes[16] = {1,  // 0x8000 bytes
                                      1, 1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 1, 2, 1, sizeof(const char*)};

bool IsArrayKind(uint16 kind) { return (kind & kVarArray) != 0; }

// A parsed text value: unsigned, signed or float.
struct cTextValue {
  // Selects which of u, s and f holds the value; the other two stay zero.
  enum { kUnsigned, kSigned, kFloat } type = kUnsigned;
  uint64 u = 0;
  sint64 s = 0;
  double f = 0.0;

  // Float truncated toward zero, saturating at the 64-bit range.
  sint64 AsInt64() const {
    if (type == kUnsigned) return static_cast<sint64>(u);
    if (type == kSigned) return s;
    // NaN has no integer value and casting it is undefined in C++, so it is answered with 0 first.
    if (std::isnan(f)) return 0;
    // Values from 2^63 up to 2^64 pass through uint64 so that an unsigned target gets the right
    // bits: 1e19 comes back as 10000000000000000000 when read as uint64. From 2^64 on, -1 stands
    // for all bits set, the largest uint64.
    if (f >= 9.2233720368547758e18) return f >= 1.8446744073709552e19 ? -1 : static_cast<sint64>(static_cast<uint64>(f));
    if (f <= -9.2233720368547758e18) return std::numeric_limits<sint64>::min();
    return static_cast<sint64>(f);
  }
  double AsDouble() const {
    if (type == kUnsigned) return static_cast<double>(u);
    if (type == kSigned) return static_cast<double>(s);
    return f;
  }
  // A float is truncated before the test, so "0.5" counts as zero, just as a float of 0.5 does
  // when ConvertTo turns it into a bool.
  bool NonZero() const {
    if (type == kFloat) return AsInt64() != 0;
    return type == kUnsigned ? u != 0 : s != 0;
  }
};

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Sorts a text into unsigned, signed or float by scanning its characters, then lets the matching
// parser read it. The scan does not validate: characters it does not know are skipped, and what
// was noted before an early break still decides the parser.
cTextValue ClassifyText(const std::string& text) {
  cTextValue v;
  if (text == "t" || text == "true") {
    v.u = 1;
    return v;
  }
  if (text == "f" || text == "false") return v;
  // Only a lower-case "0x" at the very start, followed by a hex digit, is read as hexadecimal. It
  // has to be tested before the scan, where an 'e' among the digits would look like an exponent.
  if (text.size() >= 3 && text[0] == '0' && text[1] == 'x' && IsHexDigit(text[2])) {
    v.u = JQHexToUint64(text.c_str());
    return v;
  }
  bool digit = false, mantissaPoint = false, exponentPoint = false, mantissaMinus = false,
       exponentMinus = false, exponent = false, floatAtOnce = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c == '.') {
      if (exponent) {
        if (exponentPoint) break;
        exponentPoint = true;
      } else {
        if (mantissaPoint) {
          floatAtOnce = true;
          break;
        }
        mantissaPoint = true;
      }
    } else if (c == '-') {
      // A minus after the exponent letter belongs to the exponent, so "1e-5" does not become a
      // signed integer; it is a float because of the exponent itself.
      if (exponent) {
        if (exponentMinus) break;
        exponentMinus = true;
      } else {
        if (mantissaMinus) break;
        mantissaMinus = true;
      }
    } else if (c == 'e' || c == 'E') {
      // An 'e' counts as an exponent only after a digit. In "hello" it ends the scan, and the text
      // goes to the integer parser.
      if (!digit || exponent) break;
      exponent = true;
    }
  }
  if (floatAtOnce || mantissaPoint || exponent) {
    v.type = cTextValue::kFloat;
    v.f = JQStringToDouble(text.c_str());
  } else if (mantissaMinus) {
    v.type = cTextValue::kSigned;
    v.s = JQParseInt64(text.c_str());
  } else {
    v.u = static_cast<uint64>(JQParseInt64(text.c_str()));
  }
  return v;
}

// The runtime's decimal integer parser as a 32-bit runtime has it (atoi): a
// value outside the signed 32-bit range gives the nearest end of the range
// (cutting it to 32 bits would turn 3000000000 negative and a huge number
// into -1).
sint32 ParseDecimal(const char* text) {
  // strtoll already stops at the ends of the 64-bit range on overflow, so the clamp also gets a
  // usable value for longer digit strings. The base is fixed at 10, so "0x10" gives 0.
  const long long v = std::strtoll(text, nullptr, 10);
  return static_cast<sint32>(std::clamp<long long>(v, std::numeric_limits<sint32>::min(),
                                                   std::numeric_limits<sint32>::max()));
}

// Whatever is not one of these three words is true, so "no" and "0.0" are true here, while
// ParseText goes through ClassifyText and finds "0.0" to be zero.
bool ParseBoolWord(const cJQString& text) {
  return !(text.EqualsCString("f", false) || text.EqualsCString("false", false) || text.EqualsCString("0"));
}

// The type of value has to fit the conversion in format, because snprintf takes it as a variadic
// argument and converts nothing but the usual promotions.
void AppendFormat(cJQString& out, const char* format, auto value) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, format, value);
  // snprintf returns the length the full text would have had, so the cap of 63 keeps the append
  // inside the buffer when the text was cut.
  if (n > 0) out.AppendChars(buffer, static_cast<uint32>(std::min<int>(n, sizeof buffer - 1)));
}

// Pads to at least eight hex digits and grows for larger addresses: 0x1234 prints as 0x00001234.
void AppendPointer(cJQString& out, const void* p) {
  AppendFormat(out, "0x%08llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
}

// "%f" without the process locale: six fraction digits, '.' as the point.
void AppendFixed6(cJQString& out, double value) {
  // The longest finite double needs 309 integer digits, a sign, the point and six fraction digits,
  // 317 characters in all, so 400 is enough.
  char buffer[400];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
  if (r.ec == std::errc()) out.AppendChars(buffer, static_cast<uint32>(r.ptr - buffer));
}

// p may point at mValue or at an element of an array, so wider values are copied out with memcpy.
// The hex flag affects the unsigned kinds of up to 32 bits; signed and 64-bit values stay decimal.
void AppendScalar(cJQString& out, uint16 kind, const uint8* p, uint32 flags) {
  switch (kind) {
    case kVarBool:
      if (flags & kVarTextWords)
        out += (*p ? "True" : "False");
      else
        out += (*p ? "1" : "0");
      break;
    case kVarUint8: AppendFormat(out, (flags & kVarTextHex) ? "0x%02x" : "%u", unsigned{*p}); break;
    case kVarSint8: AppendFormat(out, "%d", int{static_cast<sint8>(*p)}); break;
    case kVarUint16: {
      uint16 v;
      std::memcpy(&v, p, 2);
      AppendFormat(out, (flags & kVarTextHex) ? "0x%04x" : "%u", unsigned{v});
      break;
    }
    case kVarSint16: {
      sint16 v;
      std::memcpy(&v, p, 2);
      AppendFormat(out, "%d", int{v});
      break;
    }
    case kVarUint32: {
      uint32 v;
      std::memcpy(&v, p, 4);
      AppendFormat(out, (flags & kVarTextHex) ? "0x%08x" : "%u", v);
      break;
    }
    case kVarSint32: {
      sint32 v;
      std::memcpy(&v, p, 4);
      AppendFormat(out, "%d", v);
      break;
    }
    case kVarUint64: {
      uint64 v;
      std::memcpy(&v, p, 8);
      AppendFormat(out, "%llu", static_cast<unsigned long long>(v));
      break;
    }
    case kVarSint64: {
      sint64 v;
      std::memcpy(&v, p, 8);
      AppendFormat(out, "%lld", static_cast<long long>(v));
      break;
    }
    default: break;
  }
}

// Asks by interface id, so an object of any class that answers for the string interface is
// accepted. The caller has to release the result when it is not null.
cIJQString* AsStringObject(cIJQUnknown* object) {
  if (!object) return nullptr;
  void* p = nullptr;
  if (!object->QueryInterface(kIIDJQString, &p) || !p) return nullptr;
  return static_cast<cIJQString*>(p);  // carries one reference
}

}  // namespace

namespace {
// Gives 0 for kinds that are not arrays and for unknown element tags, so byte counts computed from
// it become zero. To get the width of a scalar kind, callers must add the array bit first.
inline uint32 ElementSize(uint16 kind) {
  if (!IsArrayKind(kind)) return 0;
  uint16 element = kind & 0x7FFF;
  if (element <= 15) return kElementSizes[element];
  if (element == kVarObject) return sizeof(cIJQUnknown*);
  return 0;
}
}  // namespace

uint32 JQVariantElementSize(uint16 kind) { return ElementSize(kind); }

// ---- construction and counting ----

cJQVariant::cJQVariant(const cJQVariant& other) : cIJQVariant() {
  if (other.mnKind == (kVarArray | kVarCString)) {
    SetCStringArray(other.CStringArray(), other.mnCount);
  } else {
    Assign(&other);
  }
}

// Like the constructors below, this one goes through setters that look at the current kind and may
// free the old value, so the members have to start out as an empty variant. A null source leaves
// it empty.
cJQVariant::cJQVariant(const cIJQVariant* other) { Assign(other); }

cJQVariant::cJQVariant(cIJQUnknown* object) { SetObject(object); }

// Copies the characters into a counted array without the ending zero. A null text gives an array
// of length 0, not an empty variant.
cJQVariant::cJQVariant(const char* text) {
  SetCharArray(text, text ? static_cast<uint32>(std::strlen(text)) : 0);
}

cJQVariant::cJQVariant(const cIJQString& text) { SetText(text); }

cJQVariant::cJQVariant(const void* data, uint32 byteCount, uint16 kindBits) {
  SetBytes(data, byteCount);
  // SetBytes has already stored the length, so the added bits change only the tag and mnCount
  // stays the number of bytes passed in.
  mnKind = static_cast<uint16>(mnKind | kindBits);
}

// Keeps the pointer itself, unlike the const char* constructor, which copies the text. The text
// must therefore outlive the variant and copies made from it.
cJQVariant cJQVariant::FromCString(const char* text) {
  cJQVariant v;
  v.SetCString(text);
  return v;
}

cJQVariant::~cJQVariant() { Clear(); }

cJQVariant& cJQVariant::operator=(const cJQVariant& other) {
  if (this != &other) {
    if (other.mnKind == (kVarArray | kVarCString))
      SetCStringArray(other.CStringArray(), other.mnCount);
    else
      Assign(&other);
  }
  return *this;
}

// An unknown id leaves *out untouched, so a caller has to check the result or preset the pointer.
bool cJQVariant::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQVariant) {
    *out = static_cast<cIJQVariant*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQVariant::Release() {
  // A count of 0 or 1 both lead to deletion, so a single Release also destroys a variant nobody
  // has counted. It must not be called on one that lives on the stack or inside another object.
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// ---- kind changes ----

bool cJQVariant::Clear() {
  // What is owned depends on the kind: an array owns its buffer and an object kind owns one
  // reference. A plain text pointer is just dropped, since the text belongs to someone else.
  if (IsArrayKind(mnKind)) {
    void* buffer;
    std::memcpy(&buffer, mValue, sizeof buffer);
    std::free(buffer);
  } else if (mnKind == kVarObject) {
    cIJQUnknown* object;
    std::memcpy(&object, mValue, sizeof object);
    if (object) object->Release();
  }
  // The zero bytes matter to later code: read as a pointer they give null, which SetObject and
  // SetArray take as no old object and no old buffer.
  std::memset(mValue, 0, sizeof mValue);
  mnKind = kVarEmpty;
  mnCount = 0;
  return true;
}

// An unchanged kind keeps its old value, which SetObject relies on to find the object it has to
// release. After a change of kind the value is all zero.
void cJQVariant::SetKind(uint16 kind) {
  if (mnKind != kind) {
    Clear();
    mnKind = kind;
  }
}

namespace {
// Whether p points into the `size` bytes from `start`.
inline bool Within(const void* p, const void* start, size_t size) {
  // Compares as integers, and subtracts rather than adding size to start, so that the end of the
  // range cannot overflow. The end itself is outside, and a size of 0 contains nothing.
  const uintptr_t at = reinterpret_cast<uintptr_t>(p), from = reinterpret_cast<uintptr_t>(start);
  return at >= from && at - from < size;
}
}  // namespace

bool cJQVariant::BufferKeeps(void* buffer, size_t needed) {
  // The allocator may give more than was asked for, and the whole block counts as room. A block
  // above 64 bytes is kept only if at least half of it would be used: with 200 bytes of room, 120
  // needed bytes stay in place, while 90 get a new block.
  const size_t room = malloc_usable_size(buffer);
  return needed <= room && (room <= 64 || needed >= room / 2);
}

void* cJQVariant::SetArray(uint16 kind, const void* data, uint32 count) {
  void* buffer;
  // Null data skips the reuse below and gives a fresh buffer with unset contents, which the caller
  // fills through the returned pointer. A null result means that memory ran out and the variant is
  // now empty.
  std::memcpy(&buffer, mValue, sizeof buffer);
  if (mnKind == kind && buffer && data) {
    // A buffer of the same kind that keeps the new value takes it in place
    // (moved: the data may lie in the buffer itself).
    const size_t needed = static_cast<size_t>(count) * ElementSize(kind);
    // An equal count needs exactly the bytes already held, so it fits without asking the
    // allocator.
    if (mnCount == count || (needed != 0 && BufferKeeps(buffer, needed))) {
      MoveBytes(buffer, data, needed);
      mnCount = count;
      return buffer;
    }
  }
  return SetNewArray(kind, data, count);
}

void* cJQVariant::SetNewArray(uint16 kind, const void* data, uint32 count) {
  const uint32 elementSize = ElementSize(kind);
  void* buffer;
  // For a scalar kind these bytes are the number itself, not an address, so buffer is only
  // compared below; Clear decides by kind whether there is anything to free.
  std::memcpy(&buffer, mValue, sizeof buffer);
  // The data may live in the buffer about to be freed (anywhere in it).
  std::vector<uint8> copy;
  // The separate test for data == buffer also covers an old array of length 0, for which Within
  // has an empty range.
  if (data && buffer &&
      (data == buffer || (IsArrayKind(mnKind) && Within(data, buffer, size_t(mnCount) * ElementSize(mnKind))))) {
    copy.assign(static_cast<const uint8*>(data), static_cast<const uint8*>(data) + size_t(count) * elementSize);
    data = copy.data();
  }
  // Has to come after the copy above and before the allocation, so that a failed malloc leaves a
  // proper empty variant.
  Clear();
  size_t bytes = static_cast<size_t>(count) * elementSize;
  // malloc(0) may return null, which would look like running out of memory; asking for one byte
  // gives an empty array a real buffer.
  buffer = std::malloc(bytes ? bytes : 1);
  if (!buffer) return nullptr;  // out of memory: the variant stays empty
  if (data && bytes) std::memcpy(buffer, data, bytes);
  std::memcpy(mValue, &buffer, sizeof buffer);
  mnCount = count;
  mnKind = kind;
  return buffer;
}

// ---- scalar families ----

#define JQ_VARIANT_DEFINE_SCALAR(Name, Type, Tag)                       \
  Type cJQVariant::Name##Value() const {                                \
    Type v{};                                                           \
    Get##Name(&v);                                                      \
    return v;                                                           \
  }                                                                     \
  bool cJQVariant::Get##Name(Type* out) const {                         \
    if (mnKind == Tag) {                                                \
      *out = Raw##Name();                                               \
      return true;                                                      \
    }                                                                   \
    cJQVariant temp;                                                    \
    temp.mnKind = Tag;                                                  \
    if (!ConvertTo(temp)) return false;                                 \
    *out = temp.Raw##Name();                                            \
    return true;                                                        \
  }                                                                     \
  void cJQVariant::Set##Name(Type value) {                              \
    SetKind(Tag);                                                       \
    std::memset(mValue, 0, sizeof mValue);                              \
    std::memcpy(mValue, &value, sizeof value);                          \
  }                                                                     \
  Type* cJQVariant::Set##Name##Array(Type const* data, uint32 count) {  \
    return static_cast<Type*>(SetArray(kVarArray | Tag, data, count));  \
  }                                                                     \
  Type* cJQVariant::Name##Array() const {                               \
    Type* buffer;                                                       \
    std::memcpy(&buffer, mValue, sizeof buffer);                        \
    return buffer;                                                      \
  }
// For a different kind, a generated getter converts into a tagged temporary and leaves the variant
// as it is: a sint32 of -1 read by GetUint8 gives 255. On failure *out is not written, which is
// why the Value form starts from zero. The Array accessors return the stored bytes as a pointer
// without looking at the kind, so check the kind before using them.
JQ_VARIANT_SCALARS(JQ_VARIANT_DEFINE_SCALAR)
#undef JQ_VARIANT_DEFINE_SCALAR

#define JQ_VARIANT_DEFINE_ADDRESS(Name, Type, Tag) \
  Type* cJQVariant::Raw##Name##Address() { return reinterpret_cast<Type*>(mValue); }
JQ_VARIANT_DEFINE_ADDRESS(Bool, bool, 1)
JQ_VARIANT_DEFINE_ADDRESS(Uint8, uint8, 2)
JQ_VARIANT_DEFINE_ADDRESS(Sint8, sint8, 3)
JQ_VARIANT_DEFINE_ADDRESS(Uint16, uint16, 4)
JQ_VARIANT_DEFINE_ADDRESS(Sint16, sint16, 5)
JQ_VARIANT_DEFINE_ADDRESS(Uint32, uint32, 6)
JQ_VARIANT_DEFINE_ADDRESS(Sint32, sint32, 7)
JQ_VARIANT_DEFINE_ADDRESS(Uint64, uint64, 8)
JQ_VARIANT_DEFINE_ADDRESS(Sint64, sint64, 9)
JQ_VARIANT_DEFINE_ADDRESS(Float32, float32, 10)
JQ_VARIANT_DEFINE_ADDRESS(Float64, float64, 11)
JQ_VARIANT_DEFINE_ADDRESS(Char, char, 12)
JQ_VARIANT_DEFINE_ADDRESS(WChar, char16_t, 13)
JQ_VARIANT_DEFINE_ADDRESS(Utf8Char, char, 14)
#undef JQ_VARIANT_DEFINE_ADDRESS

// For a text pointer the "address" is the stored pointer itself.
const char** cJQVariant::RawCStringAddress() { return reinterpret_cast<const char**>(mValue); }

uint8* cJQVariant::SetByteArray(const uint8* data, uint32 count) {
  return static_cast<uint8*>(SetArray(kVarBytes, data, count));
}

// Does not check the kind. ToTextOf and IsEqual use it to reach the buffer of arrays of other
// element types too.
uint8* cJQVariant::ByteArray() const {
  uint8* buffer;
  std::memcpy(&buffer, mValue, sizeof buffer);
  return buffer;
}

// Adds no reference and does not check the kind; GetObject is the form that does check.
cIJQUnknown* cJQVariant::RawObject() const {
  cIJQUnknown* object;
  std::memcpy(&object, mValue, sizeof object);
  return object;
}

// ---- bytes, text and objects ----

bool cJQVariant::GetBytes(void* buffer, uint32* length) const {
  if (mnKind != kVarBytes || !length) return false;
  // *length carries the room in and the copied size out. With 10 bytes held and room for 4, four
  // are copied and the call still succeeds. With a null buffer only the size is reported, still
  // limited by the incoming *length.
  uint32 n = std::min(mnCount, *length);
  if (n && buffer) std::memcpy(buffer, ByteArray(), n);
  *length = n;
  return true;
}

void cJQVariant::SetBytes(const void* data, uint32 length) { SetArray(kVarBytes, data, length); }

void cJQVariant::SetText(const cIJQString& text) {
  // The text may be this variant's own string object.
  cJQString copy(text);
  SetArray(kVarArray | kVarUtf8Char, copy.Data(), copy.Length());
}

// The pointer is borrowed: it stays good only while the variant, or someone else, holds the
// object.
cIJQUnknown* cJQVariant::GetObject() const { return mnKind == kVarObject ? RawObject() : nullptr; }

bool cJQVariant::QueryObject(uint32 iid, void** out) const {
  cIJQUnknown* object = GetObject();
  if (!object) return false;
  return object->QueryInterface(iid, out);
}

void cJQVariant::SetObject(cIJQUnknown* object) {
  SetKind(kVarObject);
  cIJQUnknown* old = RawObject();
  // Also covers null set on a variant of another kind: SetKind has already zeroed the value,
  // leaving an object kind that holds null.
  if (old == object) return;
  // The new object is counted before the old one is released, since that release could otherwise
  // destroy the new one if the old was all that kept it alive.
  if (object) object->AddRef();
  if (old) old->Release();
  std::memcpy(mValue, &object, sizeof object);
}

// ---- copying ----

bool cJQVariant::Assign(const cIJQVariant* other) {
  // A missing source still empties this variant; false tells it apart from a copy of an empty one.
  if (!other) {
    Clear();
    return false;
  }
  if (other == this) return true;
  const uint16 kind = other->GetType();
  cIJQVariant* source = const_cast<cIJQVariant*>(other);
  switch (kind) {
#define JQ_VARIANT_ASSIGN_SCALAR(Name, Type, Tag) \
  case Tag: Set##Name(other->Raw##Name()); return true;
    JQ_VARIANT_SCALARS(JQ_VARIANT_ASSIGN_SCALAR)
#undef JQ_VARIANT_ASSIGN_SCALAR
    case kVarObject: SetObject(other->RawObject()); return true;
    // Array contents are copied into a buffer of this variant's own, while an object is shared by
    // adding a reference.
    case kVarBytes: SetByteArray(other->ByteArray(), other->GetCount()); return true;
#define JQ_VARIANT_ASSIGN_ARRAY(Name, Type, Tag) \
  case kVarArray | Tag: Set##Name##Array(source->Name##Array(), other->GetCount()); return true;
    JQ_VARIANT_SCALARS(JQ_VARIANT_ASSIGN_ARRAY)
#undef JQ_VARIANT_ASSIGN_ARRAY
    default: break;
  }
  // Reached by an empty source and by kinds that cannot be copied here, such as arrays of objects.
  // Both leave this variant empty, and only the first counts as success.
  Clear();
  return kind == kVarEmpty;
}

cJQVariant& cJQVariant::AssignFrom(const cIJQVariant* other) {
  Assign(other);
  return *this;
}

bool cJQVariant::Clone(cIJQVariant** out) const {
  if (!out) return false;
  cJQVariant* copy = new cJQVariant(*this);
  // The copy is handed over with one reference, which the caller has to release.
  copy->AddRef();
  *out = copy;
  return true;
}

// ---- conversion ----

bool cJQVariant::ConvertTo(cJQVariant& target) const {
  // The target's kind is the request, and its value is filled in. Number to integer goes through
  // 64 bits, number to float through double, and other pairs through text.
  const uint16 from = mnKind;
  const uint16 to = target.mnKind;
  const bool numericSource = from >= 1 && from <= 14;
  if (numericSource && ((to >= 1 && to <= 9) || (to >= 12 && to <= 14))) {
    sint64 v = 0;
    switch (from) {
      case kVarBool: case kVarUint8: v = RawUint8(); break;
      case kVarUint16: v = RawUint16(); break;
      case kVarWChar: v = static_cast<uint16>(RawWChar()); break;
      case kVarSint8: v = RawSint8(); break;
      // The byte is sign-extended explicitly, so the result does not depend on whether char is
      // signed on the platform: 0xE9 becomes -23.
      case kVarChar: case kVarUtf8Char: v = static_cast<sint8>(RawUint8()); break;
      case kVarSint16: v = RawSint16(); break;
      case kVarUint32: v = RawUint32(); break;
      case kVarSint32: v = RawSint32(); break;
      // Values from 2^63 up turn negative here, but the bits are unchanged, so a uint64 target
      // gets them back intact.
      case kVarUint64: v = static_cast<sint64>(RawUint64()); break;
      case kVarSint64: v = RawSint64(); break;
      case kVarFloat32:
      case kVarFloat64: {
        cTextValue t;
        t.type = cTextValue::kFloat;
        t.f = from == kVarFloat32 ? static_cast<double>(RawFloat32()) : RawFloat64();
        // Truncates toward zero, so 3.9 gives 3 and -3.9 gives -3.
        v = t.AsInt64();
        break;
      }
      default: break;
    }
    // Narrower targets keep the low bits without clamping: 300 becomes 44 as uint8, and 70000
    // becomes 4464 as uint16.
    uint64 u = static_cast<uint64>(v);
    std::memset(target.mValue, 0, sizeof target.mValue);
    switch (to) {
      // Tests the full 64-bit value, since the low byte alone would make 256 false.
      case kVarBool: target.mValue[0] = v != 0 ? 1 : 0; break;
      case kVarUint16: case kVarSint16: case kVarWChar: {
        uint16 w = static_cast<uint16>(u);
        std::memcpy(target.mValue, &w, 2);
        break;
      }
      case kVarUint32: case kVarSint32: {
        uint32 w = static_cast<uint32>(u);
        std::memcpy(target.mValue, &w, 4);
        break;
      }
      case kVarUint64: case kVarSint64: std::memcpy(target.mValue, &u, 8); break;
      default: target.mValue[0] = static_cast<uint8>(u); break;
    }
    return true;
  }
  if (numericSource && (to == kVarFloat32 || to == kVarFloat64)) {
    // A double holds integers exactly up to 2^53; larger 64-bit values are rounded, so
    // 9007199254740993 becomes 9007199254740992.
    double d = 0.0;
    switch (from) {
      case kVarBool: case kVarUint8: d = RawUint8(); break;
      case kVarUint16: d = RawUint16(); break;
      case kVarWChar: d = static_cast<uint16>(RawWChar()); break;
      case kVarUint32: d = RawUint32(); break;
      case kVarUint64: d = static_cast<double>(RawUint64()); break;
      case kVarSint8: d = RawSint8(); break;
      case kVarChar: case kVarUtf8Char: d = static_cast<sint8>(RawUint8()); break;
      case kVarSint16: d = RawSint16(); break;
      case kVarSint32: d = RawSint32(); break;
      case kVarSint64: d = static_cast<double>(RawSint64()); break;
      case kVarFloat32: d = RawFloat32(); break;
      case kVarFloat64: d = RawFloat64(); break;
      default: break;
    }
    if (to == kVarFloat32)
      target.SetFloat32(static_cast<float>(d));
    else
      target.SetFloat64(d);
    return true;
  }
  // With flags 0 a bool is written as "1" or "0" and integers in decimal, forms ParseText can read
  // back. A char array "12" therefore converts to the number 12.
  cJQString text = ToTextOf(*this, 0, ' ');
  return target.ParseText(text.Data(), text.Length());
}

bool cJQVariant::ParseText(const char* textData, uint32 length) {
  // The copy gives the parsers an ending zero and lets the text lie in this variant's own buffer,
  // which the setters below may free. Null counts as an empty text.
  std::string text(textData ? textData : "", textData ? length : 0);
  const uint16 kind = mnKind;
  switch (kind) {
    case kVarCString:
      // A text never becomes a pointer: the value would point anywhere.
      SetCString(nullptr);
      return false;
    case kVarObject: {
      cIJQString* target = AsStringObject(RawObject());
      if (!target) return false;  // a text cannot name an object: left unchanged
      // The text goes into the object already held and does not replace it, so others holding the
      // same object see the new text as well.
      target->AssignChars(text.data(), static_cast<uint32>(text.size()));
      target->Release();
      return true;
    }
    case kVarArray | kVarChar:
      SetCharArray(text.data(), static_cast<uint32>(text.size()));
      return true;
    case kVarArray | kVarUtf8Char:
      SetUtf8CharArray(text.data(), static_cast<uint32>(text.size()));
      return true;
    case kVarArray | kVarWChar: {
      // The text is UTF-8: decode it into 16-bit characters; bytes that are
      // not valid UTF-8 are widened one by one.
      std::u16string units;
      if (JQIsValidUTF8(text.data(), static_cast<sint32>(text.size()))) {
        units = JQToUTF16(cJQString(std::string_view(text)));
      } else {
        for (unsigned char c : text) units.push_back(c);
      }
      SetWCharArray(units.data(), static_cast<uint32>(units.size()));
      return true;
    }
    case kVarArray | kVarCString:
      Clear();
      SetCString(nullptr);
      return true;
    case kVarArray | kVarObject:
      Clear();
      SetObject(nullptr);
      return true;
    case kVarChar:
    case kVarWChar:
    case kVarUtf8Char:
      std::memset(mValue, 0, sizeof mValue);
      return true;
    default: break;
  }
  const bool scalar = kind >= kVarBool && kind <= kVarFloat64;
  const bool numericArray = kind >= (kVarArray | kVarBool) && kind <= (kVarArray | kVarFloat64);
  // A kind with no reading from text, such as an empty variant, ends up as a sint32 of 0, so the
  // kind changes even though the call reports failure.
  if (!scalar && !numericArray) {
    SetSint32(0);
    return false;
  }
  const cTextValue value = ClassifyText(text);
  const uint16 element = kind & 0x7FFF;
  alignas(8) uint8 raw[8] = {};
  if (element == kVarBool) {
    raw[0] = value.NonZero() ? 1 : 0;
  } else if (element == kVarFloat32) {
    float f = static_cast<float>(value.AsDouble());
    std::memcpy(raw, &f, 4);
  } else if (element == kVarFloat64) {
    double d = value.AsDouble();
    std::memcpy(raw, &d, 8);
  } else {
    uint64 u = static_cast<uint64>(value.AsInt64());
    std::memcpy(raw, &u, 8);  // little-endian: the low bytes hold the narrow widths
  }
  if (scalar) {
    std::memcpy(mValue, raw, 8);
    // The 64-bit kinds use all eight bytes. For narrower ones the bytes above the element are
    // cleared: a sint8 of -1 arrives as eight 0xFF bytes and keeps just the first.
    if (element != kVarUint64 && element != kVarSint64 && element != kVarFloat64)
      std::memset(mValue + JQVariantElementSize(kVarArray | element), 0,
                  8 - JQVariantElementSize(kVarArray | element));
  } else {
    // The text is read as one number, so the array gets a single element. A temporary that was
    // only tagged with the kind has a null buffer, and SetArray then allocates one.
    SetArray(kind, raw, 1);
  }
  return true;
}

// ---- text form ----

cJQString cJQVariant::ToTextOf(const cJQVariant& v, uint32 flags, char separator) {
  cJQString out;
  const uint16 kind = v.mnKind;
  const uint8* value = v.mValue;
  switch (kind) {
    case kVarEmpty: return out;
    case kVarBool: case kVarUint8: case kVarSint8: case kVarUint16: case kVarSint16:
    case kVarUint32: case kVarSint32: case kVarUint64: case kVarSint64:
      AppendScalar(out, kind, value, flags);
      return out;
    case kVarFloat32:
    case kVarFloat64: {
      // Room for every finite double in plain decimal: up to 309 integer
      // digits, a sign, the point and 24 fraction digits. A shorter buffer
      // would cut the digits of a large value and so change its magnitude.
      char buffer[400];
      double d = kind == kVarFloat32 ? static_cast<double>(v.RawFloat32()) : v.RawFloat64();
      JQFormatFixed(d, buffer, sizeof buffer, 24);
      out = buffer;
      return out;
    }
    case kVarChar:
    case kVarUtf8Char:
      out += static_cast<char>(value[0]);
      return out;
    case kVarWChar: {
      uint16 c = static_cast<uint16>(v.RawWChar());
      // Characters up to 255 become one byte of the same value; higher ones do not fit.
      out += c > 255 ? '?' : static_cast<char>(c);
      return out;
    }
    case kVarCString: AppendPointer(out, v.RawCString()); return out;
    case kVarObject: {
      cIJQString* s = AsStringObject(v.RawObject());
      if (s) {
        // The string's text is copied before its reference is given back. Objects without the
        // string interface are shown by address.
        out.AssignChars(s->Data(), s->Length());
        s->Release();
      } else {
        AppendPointer(out, v.RawObject());
      }
      return out;
    }
    default: break;
  }
  if (!IsArrayKind(kind)) return out;
  const uint16 element = kind & 0x7FFF;
  const uint8* buffer = v.ByteArray();
  const uint32 count = v.mnCount;
  if (element == kVarChar || element == kVarUtf8Char) {
    if (buffer) out.AssignChars(reinterpret_cast<const char*>(buffer), count);
    return out;
  }
  if (element == kVarWChar) {
    if (!buffer) return out;
    const char16_t* units = reinterpret_cast<const char16_t*>(buffer);
    // Keeps the result in ASCII. The replacement is made per 16-bit unit, so a surrogate pair
    // gives two question marks.
    for (uint32 i = 0; i < count; ++i) out += units[i] >= 128 ? '?' : static_cast<char>(units[i]);
    return out;
  }
  if (element == kVarObject) {
    if (!buffer || count == 0) {
      AppendPointer(out, buffer);
      return out;
    }
    cJQVariant first;
    cIJQUnknown* object;
    std::memcpy(&object, buffer, sizeof object);
    // Only the first element is turned into text. The temporary holds a reference of its own to it
    // during the recursive call.
    first.SetObject(object);
    return ToTextOf(first, flags, separator);
  }
  if (element == kVarBytes || element == kVarCString || element > kVarObject || !buffer) return out;
  const uint32 size = JQVariantElementSize(kind);
  // The separator goes between elements, not after the last. Float elements are written with six
  // fraction digits, so {1.5, 2} with a space gives "1.500000 2.000000", while a scalar float gets
  // 24.
  for (uint32 i = 0; i < count; ++i) {
    if (i) out += separator;
    const uint8* p = buffer + static_cast<size_t>(i) * size;
    if (element == kVarBool) {
      out += *p ? '1' : '0';
    } else if (element == kVarFloat32) {
      float f;
      std::memcpy(&f, p, 4);
      AppendFixed6(out, f);
    } else if (element == kVarFloat64) {
      double d;
      std::memcpy(&d, p, 8);
      AppendFixed6(out, d);
    } else {
      AppendScalar(out, element, p, flags);
    }
  }
  return out;
}

cJQString cJQVariant::ToText(uint32 flags, char separator) const { return ToTextOf(*this, flags, separator); }

bool cJQVariant::ToString(cIJQString& out, uint32 flags, char separator) const {
  // UTF-8 text is copied straight from the buffer without an intermediate string; a missing buffer
  // gives an empty text.
  if (mnKind == (kVarArray | kVarUtf8Char)) {
    out.AssignChars(reinterpret_cast<const char*>(ByteArray()), ByteArray() ? mnCount : 0);
    return true;
  }
  // The text is finished before out is written, so out may be the very string object this variant
  // holds.
  cJQString text = ToTextOf(*this, flags, separator);
  out.AssignChars(text.Data(), text.Length());
  // The text form is defined for every kind except unknown tags.
  const uint16 element = mnKind & 0x7FFF;
  // Decides only the return value; out has been overwritten by now even when the kind is unknown
  // and the answer is false.
  return !IsArrayKind(mnKind) ? mnKind <= kVarObject : element <= kVarObject;
}

bool cJQVariant::ToNewString(cIJQString** out, uint32 flags, char separator) const {
  if (!out) return false;
  cJQString* s = JQNewString();
  // This reference goes to the caller on success; on failure the Release below gives it back.
  s->AddRef();
  if (!ToString(*s, flags, separator)) {
    s->Release();
    *out = nullptr;
    return false;
  }
  *out = s;
  return true;
}

bool cJQVariant::SetFromText(const cIJQString& textIn, uint16 kind, uint32 count, char separator) {
  cJQString text(textIn);  // the text may be held by this variant
  // Text is stored as it came, untrimmed. The other kinds trim it first, and count and separator
  // matter only for arrays.
  if (kind == (kVarArray | kVarUtf8Char)) {
    Clear();
    SetText(text);
    return true;
  }
  if (!IsArrayKind(kind)) {
    // Clearing first means that a refusal below leaves the variant empty, not with its old value.
    Clear();
    text.Trim();
    if (kind == kVarEmpty || kind == kVarObject || kind > kVarObject) return false;
    if (text.IsEmpty()) return false;
    const char* s = text.ToChar();
    switch (kind) {
      case kVarBool: SetBool(ParseBoolWord(text)); break;
      // Parsed as 32 bits and then cut to the low byte, so "300" gives 44. The signed cases below
      // work the same way after ParseDecimal has clamped: "200" as sint8 gives -56.
      case kVarUint8: SetUint8(static_cast<uint8>(JQParseUint32(s))); break;
      case kVarUint16: SetUint16(static_cast<uint16>(JQParseUint32(s))); break;
      case kVarUint32: SetUint32(JQParseUint32(s)); break;
      case kVarSint8: SetSint8(static_cast<sint8>(ParseDecimal(s))); break;
      case kVarSint16: SetSint16(static_cast<sint16>(ParseDecimal(s))); break;
      case kVarSint32: SetSint32(ParseDecimal(s)); break;
      case kVarUint64: SetUint64(static_cast<uint64>(JQParseInt64(s))); break;
      case kVarSint64: SetSint64(JQParseInt64(s)); break;
      case kVarFloat32: SetFloat32(static_cast<float>(JQParseDouble(s))); break;
      case kVarFloat64: SetFloat64(JQParseDouble(s)); break;
      case kVarChar: SetChar(s[0]); break;
      case kVarUtf8Char: SetUtf8Char(s[0]); break;
      // Widened through unsigned char, so that a byte such as 0xE9 becomes 0x00E9 and not 0xFFE9
      // where char is signed.
      case kVarWChar: SetWChar(static_cast<char16_t>(static_cast<unsigned char>(s[0]))); break;
      case kVarCString:
        // A text never becomes a pointer.
        SetCString(nullptr);
        return false;
      default: return false;
    }
    return true;
  }
  const uint16 element = kind & 0x7FFF;
  // Lists can be read only for the types from bool to float64; character, text pointer and object
  // arrays are refused.
  if (element < kVarBool || element > kVarFloat64) {
    Clear();
    return false;
  }
  Clear();
  text.Trim();
  if (text.IsEmpty()) {
    // An empty text has no last field to repeat, so it can only satisfy a request that leaves the
    // count open.
    if (count != 0) return false;
    SetArray(kind, nullptr, 0);
    return true;
  }
  // One field more than there are separators, so empty fields count too: "1,2,,4" has four.
  uint32 parts = 1;
  for (uint32 i = 0; i < text.Length(); ++i)
    if (text[i] == separator) ++parts;
  std::vector<cJQString> fields(parts);
  uint32 found = parts;
  if (!JQSplitFields(text.Data(), text.Length(), separator, fields.data(), &found) || found == 0) return false;
  // A count of 0 asks for as many elements as the text has fields.
  if (count == 0) count = parts;
  const uint32 size = JQVariantElementSize(kind);
  std::vector<uint8> data(static_cast<size_t>(count) * size);
  for (uint32 i = 0; i < count; ++i) {
    // When more elements are wanted than there are fields, the last field is repeated: "1,2" with
    // a count of 4 gives 1, 2, 2, 2. Fields beyond count are ignored.
    const cJQString& part = fields[std::min(i, found - 1)];
    const char* s = part.ToChar();
    uint8* p = data.data() + static_cast<size_t>(i) * size;
    uint64 u = 0;
    switch (element) {
      case kVarBool: u = ParseBoolWord(part) ? 1 : 0; break;
      case kVarUint8: case kVarSint8: case kVarUint16: case kVarSint16: case kVarSint32:
        // A negative value wraps to its 32-bit pattern, whose low bytes are the right value for
        // the narrower signed types: -1 becomes 0xFFFFFFFF and is stored as 0xFFFF in a sint16.
        u = static_cast<uint32>(ParseDecimal(s));
        break;
      case kVarUint32: u = JQParseUint32(s); break;
      case kVarUint64: case kVarSint64: u = static_cast<uint64>(JQParseInt64(s)); break;
      case kVarFloat32: {
        float f = static_cast<float>(JQParseDouble(s));
        std::memcpy(p, &f, 4);
        // Floats are already written at their own width, and u is still 0, so falling through to
        // the copy below would overwrite them with zero.
        continue;
      }
      case kVarFloat64: {
        double d = JQParseDouble(s);
        std::memcpy(p, &d, 8);
        continue;
      }
      default: break;
    }
    std::memcpy(p, &u, size);  // little-endian: the low bytes
  }
  SetArray(kind, data.data(), count);
  return true;
}

// ---- equality ----

bool cJQVariant::IsEqual(const cIJQVariant* otherIface) const {
  if (!otherIface) return false;
  const uint16 kind = mnKind;
  // No conversion takes place, so a sint32 of 5 and a uint32 of 5 are not equal.
  if (otherIface->GetType() != kind) return false;
  const cJQVariant* other = dynamic_cast<const cJQVariant*>(otherIface);
  if (kind == (kVarArray | kVarUtf8Char)) {
    cJQString mine = ToText(0, ' ');
    cJQString theirs;
    otherIface->ToString(theirs, 0, ' ');
    return mine.Length() == theirs.Length() && std::memcmp(mine.Data(), theirs.Data(), mine.Length()) == 0;
  }
  if (IsArrayKind(kind)) {
    if (kind == kVarBytes) return false;
    if (otherIface->GetCount() != mnCount) return false;
    const uint16 element = kind & 0x7FFF;
    if (element > kVarCString) return false;
    const void* a = ByteArray();
    const void* b = other ? other->ByteArray() : const_cast<cIJQVariant*>(otherIface)->ByteArray();
    size_t bytes = static_cast<size_t>(mnCount) * JQVariantElementSize(kind);
    // Two arrays of length 0 are equal whether or not they have buffers, and memcmp is not given
    // null pointers.
    if (bytes == 0) return true;
    if (!a || !b) return a == b;
    // Compares bits, so float elements behave differently from float scalars below: 0.0 and -0.0
    // differ here, and NaNs with the same bits are equal.
    return std::memcmp(a, b, bytes) == 0;
  }
  cIJQVariant* o = const_cast<cIJQVariant*>(otherIface);
  switch (kind) {
    case kVarEmpty: return true;
    case kVarBool: case kVarUint8: case kVarSint8: case kVarChar: case kVarUtf8Char:
      // Both sides have the same kind, so equal bits mean equal values, and the signed kinds can
      // be read as unsigned.
      return RawUint8() == o->RawUint8();
    case kVarUint16: case kVarSint16: case kVarWChar: return RawUint16() == o->RawUint16();
    case kVarUint32: case kVarSint32: return RawUint32() == o->RawUint32();
    case kVarUint64: case kVarSint64: return RawUint64() == o->RawUint64();
    case kVarFloat32: return RawFloat32() == o->RawFloat32();
    case kVarFloat64: return RawFloat64() == o->RawFloat64();
    // Compares the addresses, not the characters. Objects below are likewise equal only when they
    // are the same object, so two string objects with the same text differ.
    case kVarCString: return RawCString() == o->RawCString();
    case kVarObject: return RawObject() == o->RawObject();
    default: return false;
  }
}
