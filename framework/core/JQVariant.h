#pragma once
// cJQVariant: a reference-counted value of a kind chosen at run time (a
// boolean, an 8- to 64-bit integer, a float, a character, a borrowed text
// pointer, a framework object, or a counted array of one of these) that
// converts to any other kind, directly or through text. Conversions never
// throw; they answer false on failure.
#include <cstring>

#include "framework/core/JQBlockCache.h"
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"
#include "framework/core/JQUnknown.h"

constexpr uint32 kIIDJQVariant = 0x60FD4D2B;

// Kind tags.
enum : uint16 {
  kVarEmpty = 0,
  kVarBool = 1,
  kVarUint8 = 2,
  kVarSint8 = 3,
  kVarUint16 = 4,
  kVarSint16 = 5,
  kVarUint32 = 6,
  kVarSint32 = 7,
  kVarUint64 = 8,
  kVarSint64 = 9,
  kVarFloat32 = 10,
  kVarFloat64 = 11,
  kVarChar = 12,
  kVarWChar = 13,
  kVarUtf8Char = 14,
  kVarCString = 15,
  kVarObject = 16,
  kVarArray = 0x8000,  // flag: an array of the kind in the low bits
  kVarBytes = 0x8000,  // alone: raw bytes, count in bytes
};

// Flags of the text form.
constexpr uint32 kVarTextHex = 1;     // unsigned 8-, 16- and 32-bit values in hexadecimal
constexpr uint32 kVarTextWords = 2;   // booleans as "True" / "False"

// The scalar kinds 1 to 15: short name, C++ type, tag.
#define JQ_VARIANT_SCALARS(X)       \
  X(Bool, bool, 1)                  \
  X(Uint8, uint8, 2)                \
  X(Sint8, sint8, 3)                \
  X(Uint16, uint16, 4)              \
  X(Sint16, sint16, 5)              \
  X(Uint32, uint32, 6)              \
  X(Sint32, sint32, 7)              \
  X(Uint64, uint64, 8)              \
  X(Sint64, sint64, 9)              \
  X(Float32, float32, 10)           \
  X(Float64, float64, 11)           \
  X(Char, char, 12)                 \
  X(WChar, char16_t, 13)            \
  X(Utf8Char, char, 14)             \
  X(CString, const char*, 15)

class cIJQVariant : public cIJQUnknown {
 public:
  virtual uint16 GetType() const = 0;
  virtual uint32 GetCount() const = 0;
  virtual bool IsEmpty() const = 0;
  // Frees an array buffer, releases a held object; kind, value and count 0.
  virtual bool Clear() = 0;
  // Copies the other's kind and value through its own operations; false (and
  // this variant cleared) for a kind it does not copy.
  virtual bool Assign(const cIJQVariant* other) = 0;
  // A new variant with a copy of the value and one reference.
  virtual bool Clone(cIJQVariant** out) const = 0;
  // Takes one 32-bit argument and answers true.
  virtual bool Reserved(uint32 value) = 0;

  // Per scalar kind K: KValue() is the value converted to K (0 on failure);
  // GetK(out) converts and answers whether that worked; SetK(v) stores v with
  // kind K.
#define JQ_VARIANT_DECLARE_SCALAR(Name, Type, Tag) \
  virtual Type Name##Value() const = 0;             \
  virtual bool Get##Name(Type* out) const = 0;      \
  virtual void Set##Name(Type value) = 0;
  JQ_VARIANT_SCALARS(JQ_VARIANT_DECLARE_SCALAR)
#undef JQ_VARIANT_DECLARE_SCALAR

  // A new string object holding the text form; null when ToString answers false.
  virtual bool ToNewString(cIJQString** out, uint32 flags = 0, char separator = ' ') const = 0;
  // Writes the text form into the string.
  virtual bool ToString(cIJQString& out, uint32 flags = 0, char separator = ' ') const = 0;
  // Stores the string's UTF-8 bytes as kind 0x800E.
  virtual void SetText(const cIJQString& text) = 0;
  // Parses the text into the given kind (count elements for arrays, 0: as
  // many as the text holds).
  virtual bool SetFromText(const cIJQString& text, uint16 kind, uint32 count = 0, char separator = ',') = 0;
  // For a byte array only: copies min(count, *length) bytes and stores that
  // number in *length.
  virtual bool GetBytes(void* buffer, uint32* length) const = 0;
  virtual void SetBytes(const void* data, uint32 length) = 0;
  // The held object without a new reference; null for other kinds.
  virtual cIJQUnknown* GetObject() const = 0;
  virtual bool QueryObject(uint32 iid, void** out) const = 0;
  virtual void SetObject(cIJQUnknown* object) = 0;
  virtual bool IsEqual(const cIJQVariant* other) const = 0;
  virtual bool IsNotEqual(const cIJQVariant* other) const = 0;
  virtual cIJQVariant& AssignFrom(const cIJQVariant* other) = 0;

  // Raw access: the stored value read as kind K without any check of the kind,
  // and the address where it is stored.
#define JQ_VARIANT_DECLARE_RAW(Name, Type, Tag) \
  virtual Type Raw##Name() const = 0;            \
  virtual Type* Raw##Name##Address() = 0;
  JQ_VARIANT_SCALARS(JQ_VARIANT_DECLARE_RAW)
#undef JQ_VARIANT_DECLARE_RAW

  // Arrays of kind 0x8000 + K: the setter stores count elements (data may be
  // null: the buffer is then left for the caller to fill) and returns the
  // buffer; the getter returns the buffer without any check of the kind.
#define JQ_VARIANT_DECLARE_ARRAY(Name, Type, Tag)                    \
  virtual Type* Set##Name##Array(Type const* data, uint32 count) = 0; \
  virtual Type* Name##Array() const = 0;
  JQ_VARIANT_SCALARS(JQ_VARIANT_DECLARE_ARRAY)
#undef JQ_VARIANT_DECLARE_ARRAY

  virtual uint8* SetByteArray(const uint8* data, uint32 count) = 0;
  virtual uint8* ByteArray() const = 0;
  virtual cIJQUnknown* RawObject() const = 0;

  virtual ~cIJQVariant() = default;
};

class cJQVariant final : public cIJQVariant {
  // Windows, scripts and tables make and free values by the hundred.
  JQ_BLOCK_CACHED(cJQVariant)

 public:
  cJQVariant() = default;
  cJQVariant(const cJQVariant& other);
  explicit cJQVariant(const cIJQVariant* other);
  // Kind 16, one reference added.
  explicit cJQVariant(cIJQUnknown* object);
  // Kind 0x800C: the bytes without the terminator.
  explicit cJQVariant(const char* text);
  // Kind 0x800E: the string's UTF-8 bytes.
  explicit cJQVariant(const cIJQString& text);
  explicit cJQVariant(bool v) { SetBool(v); }
  explicit cJQVariant(uint8 v) { SetUint8(v); }
  explicit cJQVariant(sint8 v) { SetSint8(v); }
  explicit cJQVariant(uint16 v) { SetUint16(v); }
  explicit cJQVariant(sint16 v) { SetSint16(v); }
  explicit cJQVariant(uint32 v) { SetUint32(v); }
  explicit cJQVariant(sint32 v) { SetSint32(v); }
  explicit cJQVariant(uint64 v) { SetUint64(v); }
  explicit cJQVariant(sint64 v) { SetSint64(v); }
  explicit cJQVariant(float32 v) { SetFloat32(v); }
  explicit cJQVariant(float64 v) { SetFloat64(v); }
  // Stores the bytes as a byte array, then ORs the kind bits into the kind.
  cJQVariant(const void* data, uint32 byteCount, uint16 kindBits);
  // Kind 15: a borrowed text pointer.
  static cJQVariant FromCString(const char* text);
  ~cJQVariant() override;

  cJQVariant& operator=(const cJQVariant& other);

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  uint16 GetType() const override { return mnKind; }
  uint32 GetCount() const override { return mnCount; }
  bool IsEmpty() const override { return mnKind == kVarEmpty; }
  bool Clear() override;
  bool Assign(const cIJQVariant* other) override;
  bool Clone(cIJQVariant** out) const override;
  bool Reserved(uint32) override { return true; }

#define JQ_VARIANT_OVERRIDE_SCALAR(Name, Type, Tag) \
  Type Name##Value() const override;                 \
  bool Get##Name(Type* out) const override;          \
  void Set##Name(Type value) override;
  JQ_VARIANT_SCALARS(JQ_VARIANT_OVERRIDE_SCALAR)
#undef JQ_VARIANT_OVERRIDE_SCALAR

  bool ToNewString(cIJQString** out, uint32 flags = 0, char separator = ' ') const override;
  bool ToString(cIJQString& out, uint32 flags = 0, char separator = ' ') const override;
  void SetText(const cIJQString& text) override;
  bool SetFromText(const cIJQString& text, uint16 kind, uint32 count = 0, char separator = ',') override;
  bool GetBytes(void* buffer, uint32* length) const override;
  void SetBytes(const void* data, uint32 length) override;
  cIJQUnknown* GetObject() const override;
  bool QueryObject(uint32 iid, void** out) const override;
  void SetObject(cIJQUnknown* object) override;
  bool IsEqual(const cIJQVariant* other) const override;
  bool IsNotEqual(const cIJQVariant* other) const override { return !IsEqual(other); }
  cJQVariant& AssignFrom(const cIJQVariant* other) override;

#define JQ_VARIANT_OVERRIDE_RAW(Name, Type, Tag) \
  Type Raw##Name() const override {               \
    Type v;                                        \
    std::memcpy(&v, mValue, sizeof v);             \
    return v;                                      \
  }                                                \
  Type* Raw##Name##Address() override;
  JQ_VARIANT_SCALARS(JQ_VARIANT_OVERRIDE_RAW)
#undef JQ_VARIANT_OVERRIDE_RAW

#define JQ_VARIANT_OVERRIDE_ARRAY(Name, Type, Tag)                  \
  Type* Set##Name##Array(Type const* data, uint32 count) override; \
  Type* Name##Array() const override;
  JQ_VARIANT_SCALARS(JQ_VARIANT_OVERRIDE_ARRAY)
#undef JQ_VARIANT_OVERRIDE_ARRAY

  uint8* SetByteArray(const uint8* data, uint32 count) override;
  uint8* ByteArray() const override;
  cIJQUnknown* RawObject() const override;

  // The text form (flags as kVarTextHex / kVarTextWords; separator between
  // array elements).
  cJQString ToText(uint32 flags = 0, char separator = ' ') const;
  // Classifies the text's value (boolean word, hexadecimal, float, signed or
  // unsigned integer) and stores it according to this variant's current kind.
  bool ParseText(const char* text, uint32 length);

  uint16 GetRefCount() const { return mnRefCount; }
  // The holders are counted in 16 bits: a value shared by this many is not
  // handed to more (a new holder gets a value of its own).
  static constexpr uint16 kMostSharers = 0xF000;
  bool CanShare() const { return mnRefCount < kMostSharers; }

  // What SetUint32 does, made inline (for a caller that sets many numbers).
  void StoreUint32(uint32 value) {
    if (mnKind != kVarUint32) SetKind(kVarUint32);
    std::memset(mValue, 0, sizeof mValue);
    std::memcpy(mValue, &value, sizeof value);
  }

  // What SetCharArray does, made inline where the text goes into the char
  // buffer this variant already holds (for a caller that sets many texts).
  char* StoreCharArray(const char* data, uint32 count) {
    void* buffer;
    std::memcpy(&buffer, mValue, sizeof buffer);
    if (mnKind == (kVarArray | kVarChar) && buffer && data &&
        (mnCount == count || (count != 0 && BufferKeeps(buffer, count)))) {
      MoveBytes(buffer, data, count);
      mnCount = count;
      return static_cast<char*>(buffer);
    }
    return static_cast<char*>(SetNewArray(kVarArray | kVarChar, data, count));
  }

 private:
  // Stores count elements of the array kind: in the buffer held when it is
  // of that kind and keeps the value, in a new one otherwise.
  void* SetArray(uint16 kind, const void* data, uint32 count);
  // SetArray's path for a value that needs a new buffer.
  __attribute__((noinline)) void* SetNewArray(uint16 kind, const void* data, uint32 count);
  // Whether an array buffer keeps a value of `needed` bytes: it has room for
  // them (its usable size, at least what was asked for when it was made) and
  // is not far larger.
  static bool BufferKeeps(void* buffer, size_t needed);
  // n bytes (sizeof(T) to twice that) as a first and a last piece of T that
  // may overlap, both read before either is written.
  template <class T>
  static void MoveHeadAndTail(uint8* d, const uint8* s, size_t n) {
    T head, tail;
    std::memcpy(&head, s, sizeof head);
    std::memcpy(&tail, s + n - sizeof tail, sizeof tail);
    std::memcpy(d, &head, sizeof head);
    std::memcpy(d + n - sizeof tail, &tail, sizeof tail);
  }
  // memmove without a call for the few bytes most arrays hold: every byte is
  // read before any is written, so the two ranges may overlap.
  static void MoveBytes(void* to, const void* from, size_t n) {
    auto* d = static_cast<uint8*>(to);
    const auto* s = static_cast<const uint8*>(from);
    if (n > 16) {
      std::memmove(to, from, n);
    } else if (n >= 8) {
      MoveHeadAndTail<uint64>(d, s, n);
    } else if (n >= 4) {
      MoveHeadAndTail<uint32>(d, s, n);
    } else if (n >= 2) {
      MoveHeadAndTail<uint16>(d, s, n);
    } else if (n == 1) {
      d[0] = s[0];
    }
  }
  void SetKind(uint16 kind);
  bool ConvertTo(cJQVariant& target) const;
  static cJQString ToTextOf(const cJQVariant& v, uint32 flags, char separator);

  alignas(8) uint8 mValue[8] = {};
  uint16 mnRefCount = 0;
  uint16 mnKind = kVarEmpty;
  uint32 mnCount = 0;
};

// Element size of an array kind (0x8000 + K), 0 for kinds that are not arrays.
uint32 JQVariantElementSize(uint16 kind);
