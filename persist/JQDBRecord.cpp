/*
 * Provides the reference-counted record base and, on top of it, typed stream access to a record's
 * bytes. Subclasses supply the raw ReadBytes, WriteBytes and seeking; this layer adds byte-order
 * conversion, arrays, strings and tagged variants. The input and output faces are members of the
 * stream that forward to it, so they share its position, error flag and reference count. A record
 * holds a reference on its segment until Close, Abort or SetSegment drops it, or until it is
 * destroyed. Strings are written in one form but read in several, and the reader tells them apart
 * by the first four bytes.
 */
#include "persist/JQDBRecord.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace {

template <class T>
T Swap(T v) {
  // Going through an unsigned integer with memcpy lets the same code reverse any plain type of
  // that size without breaking aliasing rules: 0x1234 becomes 0x3412. One-byte values pass through
  // unchanged.
  if constexpr (sizeof(T) == 2) {
    uint16 x;
    std::memcpy(&x, &v, 2);
    x = __builtin_bswap16(x);
    std::memcpy(&v, &x, 2);
  } else if constexpr (sizeof(T) == 4) {
    uint32 x;
    std::memcpy(&x, &v, 4);
    x = __builtin_bswap32(x);
    std::memcpy(&v, &x, 4);
  } else if constexpr (sizeof(T) == 8) {
    uint64 x;
    std::memcpy(&x, &v, 8);
    x = __builtin_bswap64(x);
    std::memcpy(&v, &x, 8);
  }
  return v;
}

// UTF-16 units to UTF-8 (unpaired surrogates become U+FFFD).
void Utf16ToUtf8(const uint16* u, uint32 n, std::string& out) {
  out.clear();
  for (uint32 i = 0; i < n; ++i) {
    uint32 c = u[i];
    // Only a high surrogate directly followed by a low one forms a pair; the test on i + 1 keeps
    // the lookahead inside the n units.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which comes out below as F0 9F
      // 98 80. The extra step of i skips the low half, which would otherwise turn into U+FFFD.
      c = 0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
}

}  // namespace

// ---------------------------------------------------------------- record

cJQDBRecord::cJQDBRecord(const cJQResourceKey& key, cJQDBSegment* segment) : mKey(key), mpSegment(segment) {
  if (mpSegment) mpSegment->AddRef();
}

cJQDBRecord::~cJQDBRecord() {
  if (mpSegment) mpSegment->Release();
}

bool cJQDBRecord::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQDBRecord) {
    *out = static_cast<cJQDBRecord*>(this);
    // A successful query hands the caller a reference to release; on refusal the output pointer is
    // left untouched.
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQDBRecord::AddRef() { return ++mnRefCount; }

uint32 cJQDBRecord::Release() {
  // A count of 0 is treated like 1, so releasing a record nobody has referenced also deletes it.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQDBRecord::Close() {
  if (!mpSegment) return false;
  cJQDBSegment* seg = mpSegment;
  // The extra reference keeps the segment alive across the call and the SetSegment below, which
  // may drop the last other one. The local pointer is needed because mpSegment is null by the
  // final Release. A second Close finds no segment and returns false.
  seg->AddRef();
  bool ok = seg->CloseRecord(this);
  SetSegment(nullptr);
  seg->Release();
  return ok;
}

bool cJQDBRecord::Abort() {
  if (!mpSegment) return false;
  cJQDBSegment* seg = mpSegment;
  // Same holding pattern as in Close: the segment must outlive the record's own reference to it.
  seg->AddRef();
  bool ok = seg->AbortRecord(this);
  SetSegment(nullptr);
  seg->Release();
  return ok;
}

bool cJQDBRecord::GetSegment(uint32 iid, void** out) {
  if (!mpSegment) return false;
  return mpSegment->QueryInterface(iid, out);
}

void cJQDBRecord::SetSegment(cJQDBSegment* segment) {
  if (segment == mpSegment) return;
  // The new segment is referenced before the old one is released, and the member is switched in
  // between, so mpSegment does not point at a segment that the release may destroy.
  if (segment) segment->AddRef();
  cJQDBSegment* old = mpSegment;
  mpSegment = segment;
  if (old) old->Release();
}

// ---------------------------------------------------------------- faces

bool cJQDBRecordOStream::QueryInterface(uint32 iid, void** out) { return mOwner.QueryInterface(iid, out); }
// The faces keep no count of their own: a reference held on one keeps the whole record alive, and
// releasing it can delete the record along with the face.
uint32 cJQDBRecordOStream::AddRef() { return mOwner.AddRef(); }
uint32 cJQDBRecordOStream::Release() { return mOwner.Release(); }
// Nothing is buffered in this face; writes go straight to the owner.
bool cJQDBRecordOStream::Flush() { return true; }
bool cJQDBRecordOStream::WriteBytes(const void* data, uint32 count) { return mOwner.WriteBytes(data, count); }
bool cJQDBRecordOStream::WriteString(const cIJQString& text) { return mOwner.WriteString(text); }
bool cJQDBRecordOStream::HasError() { return mOwner.mbError; }

bool cJQDBRecordIStream::QueryInterface(uint32 iid, void** out) { return mOwner.QueryInterface(iid, out); }
uint32 cJQDBRecordIStream::AddRef() { return mOwner.AddRef(); }
uint32 cJQDBRecordIStream::Release() { return mOwner.Release(); }
bool cJQDBRecordIStream::Skip(uint32 count) { return mOwner.SeekBy(sint32(count)); }
bool cJQDBRecordIStream::ReadBytes(void* data, uint32 count) { return mOwner.ReadBytes(data, count); }
bool cJQDBRecordIStream::ReadString(cIJQString& text) { return mOwner.ReadString(text); }
// The input face also reports mbDataError, a flag of its own that the output face does not see.
bool cJQDBRecordIStream::HasError() { return mOwner.mbError || mbDataError; }

// ---------------------------------------------------------------- stream

cJQDBRecordStream::cJQDBRecordStream(const cJQResourceKey& key, cJQDBSegment* segment, bool littleEndian)
    : cJQDBRecord(key, segment), mOut(*this, littleEndian), mIn(*this, littleEndian), mbLittleEndian(littleEndian) {}

// For streams without a resource key; the key is value-initialized.
cJQDBRecordStream::cJQDBRecordStream(cJQDBSegment* segment, bool littleEndian)
    : cJQDBRecord(cJQResourceKey{}, segment), mOut(*this, littleEndian), mIn(*this, littleEndian),
      mbLittleEndian(littleEndian) {}

bool cJQDBRecordStream::QueryInterface(uint32 iid, void** out) {
  // Each interface sits at its own address inside the object, so the pointer is converted to the
  // exact type asked for before it becomes void*. Returning plain `this` for a face would give the
  // caller a wrong address.
  void* face = nullptr;
  if (iid == kIIDJQUnknown || iid == kIIDJQDBRecord) face = static_cast<cJQDBRecord*>(this);
  else if (iid == kIIDJQOStream) face = static_cast<cJQOStream*>(&mOut);
  else if (iid == kIIDJQIStream) face = static_cast<cJQIStream*>(&mIn);
  else if (iid == kIIDJQDBRecordStream) face = this;
  else return false;
  *out = face;
  AddRef();
  return true;
}

template <class T>
bool cJQDBRecordStream::ReadArray(T* v, uint32 n) {
  if (n && !v) return false;
  // Byte counts are 32-bit, so the product is checked in 64 bits: 0x40000000 elements of 4 bytes
  // make 0x100000000, which would otherwise be cut to 0. A null pointer is accepted for zero
  // elements.
  if (uint64(n) * sizeof(T) > 0xFFFFFFFFull) return false;
  if (!ReadBytes(v, uint32(n * sizeof(T)))) return false;
  // Elements are swapped in place after the read, and only for big-endian streams; the host is
  // taken to be little-endian.
  if (sizeof(T) > 1 && !mbLittleEndian)
    for (uint32 i = 0; i < n; ++i) v[i] = Swap(v[i]);
  return true;
}

template <class T>
bool cJQDBRecordStream::WriteArray(const T* v, uint32 n) {
  if (n && !v) return false;
  if (uint64(n) * sizeof(T) > 0xFFFFFFFFull) return false;
  if (sizeof(T) == 1 || mbLittleEndian) return WriteBytes(v, uint32(n * sizeof(T)));
  // The caller's array is const, so swapping happens in a copy: on the stack for up to 256
  // elements, on the heap above that. Either way the data goes out in a single WriteBytes call.
  T stackBuf[256];
  std::unique_ptr<T[]> heap;
  T* buf = stackBuf;
  if (n > 256) {
    heap.reset(new (std::nothrow) T[n]);
    if (!heap) return false;
    buf = heap.get();
  }
  for (uint32 i = 0; i < n; ++i) buf[i] = Swap(v[i]);
  return WriteBytes(buf, uint32(n * sizeof(T)));
}

bool cJQDBRecordStream::ReadElements(void* buffer, uint32 elementSize, uint32 count) {
  // Elements are moved as raw bytes with no swapping, so values wider than one byte keep the byte
  // order they have in the stream.
  const uint64 total = uint64(elementSize) * count;
  if (total > 0xFFFFFFFFull || (total && !buffer)) return false;
  return ReadBytes(buffer, uint32(total));
}

bool cJQDBRecordStream::WriteElements(const void* data, uint32 elementSize, uint32 count) {
  const uint64 total = uint64(elementSize) * count;
  if (total > 0xFFFFFFFFull || (total && !data)) return false;
  return WriteBytes(data, uint32(total));
}

bool cJQDBRecordStream::ReadTriple(uint32* v) {
  // Stops at the first failure, leaving the values already read in v and the position after them.
  return ReadUint32(v) && ReadUint32(v + 1) && ReadUint32(v + 2);
}

bool cJQDBRecordStream::WriteTriple(const uint32* v) {
  return WriteUint32(v[0]) && WriteUint32(v[1]) && WriteUint32(v[2]);
}

bool cJQDBRecordStream::WriteString(const cIJQString& text) {
  const uint32 n = text.Length();
  // A longer text could be written but never read back.
  if (n > kMaxStringLength) return false;
  // The length is a count of bytes with a zero top byte, the mark by which ReadString recognizes
  // plain text.
  return WriteUint32(n) && WriteBytes(text.Data(), n);
}

bool cJQDBRecordStream::ReadString(cIJQString& text) {
  const uint32 size = GetSize();
  const uint32 pos = GetPosition();
  // A position past the end, which a writer allows, counts as nothing left instead of wrapping to
  // a huge number.
  const uint32 left = pos <= size ? size - pos : 0;
  if (left < 4) {
    // Form 1: a record too short for a prefix is text as a whole. Met past
    // the start, it is a record cut short before (or inside) the prefix: the
    // string is missing, not the record's bytes from the start.
    if (pos != 0) return false;
    std::string all;
    char c;
    // The readers refuse to seek in an empty record, hence the size test; an empty record yields
    // an empty string.
    if (size > 0 && SeekTo(0))
      while (ReadBytes(&c, 1)) all += c;
    // The loop above ends on a read past the end, which the readers record as an error. Here it is
    // the normal way to stop, so the flag is cleared.
    mbError = false;
    text.AssignChars(all.data(), uint32(all.size()));
    return true;
  }
  uint32 prefix = 0;
  if (!ReadUint32(&prefix)) return false;
  const uint32 top = prefix >> 24;
  // The top byte selects the encoding and the low 24 bits hold the length: 0x00000005 announces 5
  // bytes of text, 0x10000003 announces 3 UTF-16 units in 6 bytes.
  if (top == 0 || top == 0x10) {
    const uint32 n = prefix & 0xFFFFFF;
    if (n > kMaxStringLength) return false;
    const uint32 bytes = top == 0x10 ? 2 * n : n;
    if (n == 0) {
      text.AssignChars("", 0);
      return true;
    }
    // Checked before anything is allocated, so a damaged length cannot ask for more than the
    // record still holds. The 4 bytes of the prefix are already used up.
    if (bytes > left - 4) return false;
    char stackBuf[1024];
    std::unique_ptr<char[]> heap;
    char* buf = stackBuf;
    if (bytes > sizeof(stackBuf)) {
      heap.reset(new (std::nothrow) char[bytes]);
      if (!heap) return false;
      buf = heap.get();
    }
    if (!ReadBytes(buf, bytes)) return false;
    if (top == 0) {
      text.AssignChars(buf, n);
      return true;
    }
    // The units are copied into an array of their own because the char buffer need not be aligned
    // for 16-bit access.
    std::unique_ptr<uint16[]> units(new (std::nothrow) uint16[n]);
    if (!units) return false;
    std::memcpy(units.get(), buf, bytes);
    if (!mbLittleEndian)
      for (uint32 i = 0; i < n; ++i) units[i] = __builtin_bswap16(units[i]);
    std::string utf8;
    Utf16ToUtf8(units.get(), n, utf8);
    text.AssignChars(utf8.data(), uint32(utf8.size()));
    return true;
  }
  // The four bytes just read were no prefix but part of the data, so they are read again from the
  // start.
  if (!SeekTo(pos)) return false;
  // Control characters are unlikely in bare text, so one in the two low bytes points to a packed
  // length. In a little-endian stream, 05 'H' 'e' 'l' is taken as a length of 5, while "Hello"
  // starts with 0x48 0x65 and falls through to form 4.
  if ((prefix & 0xFF) < 0x20 || ((prefix >> 8) & 0xFF) < 0x20) {
    // Form 3: a length in 7-bit groups, lowest first.
    uint32 n = 0, used = 0;
    for (uint32 shift = 0; shift < 35; shift += 7) {
      uint8 b;
      if (!ReadBytes(&b, 1)) return false;
      ++used;
      // Each byte carries 7 bits, and its high bit says that another follows: C8 01 gives 0x48 +
      // (1 << 7) = 200. At most five bytes are taken.
      n |= uint32(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
    // Each length byte came out of the remaining bytes, so left - used cannot wrap.
    if (n > left - used) return false;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[n ? n : 1]);
    if (!buf) return false;
    if (n && !ReadBytes(buf.get(), n)) return false;
    text.AssignChars(buf.get(), n);
    return true;
  }
  // Form 4: bare text to the end of the record.
  std::string rest(left, '\0');
  if (left && !ReadBytes(rest.data(), left)) return false;
  text.AssignChars(rest.data(), left);
  return true;
}

// The template bodies live only in this file, so other units link against the instantiations
// below. An element type that is not listed needs its own line before it can be used elsewhere.
#define JQDB_INSTANTIATE(T)                                        \
  template bool cJQDBRecordStream::ReadArray<T>(T*, uint32);       \
  template bool cJQDBRecordStream::WriteArray<T>(const T*, uint32);
JQDB_INSTANTIATE(sint8)
JQDB_INSTANTIATE(uint8)
JQDB_INSTANTIATE(sint16)
JQDB_INSTANTIATE(uint16)
JQDB_INSTANTIATE(sint32)
JQDB_INSTANTIATE(uint32)
JQDB_INSTANTIATE(sint64)
JQDB_INSTANTIATE(uint64)
#undef JQDB_INSTANTIATE

// ---------------------------------------------------------------- variants

namespace {

// Stream code of each variant kind (by kind, whatever its tag number).
uint32 CodeOfKind(uint16 kind) {
  // These numbers are stored in records and matched as literals in WriteVariant and ReadVariant,
  // so changing one makes existing data unreadable. Kinds that map to 13 or 19 have no case in
  // WriteVariant and are refused there.
  switch (kind) {
    case kVarEmpty: return 0;
    case kVarBool: return 11;
    case kVarSint8: return 1;
    case kVarUint8: return 5;
    case kVarSint16: return 2;
    case kVarUint16: return 6;
    case kVarSint32: return 3;
    case kVarUint32: return 7;
    case kVarSint64: return 4;
    case kVarUint64: return 8;
    case kVarFloat32: return 9;
    case kVarFloat64: return 10;
    case kVarChar: return 17;
    case kVarWChar: return 16;
    case kVarUtf8Char: return 12;
    case kVarCString: return 18;
    case kVarObject: return 13;
    default: return 19;
  }
}

}  // namespace

bool cJQDBRecordStream::WriteVariant(const cIJQVariant& value) {
  const uint16 tag = value.GetType();
  // The array accessors are called through a non-const reference; nothing here changes the value.
  auto& v = const_cast<cIJQVariant&>(value);
  // Byte blocks have a tag of their own and are handled before the array flag is looked at. They
  // are stored as 0x8000, a count and the raw bytes.
  if (tag == kVarBytes) {
    uint32 n = value.GetCount();
    std::vector<uint8> bytes(n);
    if (n && !value.GetBytes(bytes.data(), &n)) return false;
    return WriteUint32(0x8000) && WriteUint32(n) && WriteBytes(bytes.data(), n);
  }
  const bool array = (tag & kVarArray) != 0;
  const uint32 code = CodeOfKind(uint16(tag & 0x7FFF));
  // Arrays carry the element code with the high bit set, so an array of 32-bit signed values is
  // 0x8003. The code goes out before the kind is examined, so a refused kind returns false with
  // these four bytes already written.
  if (!WriteUint32(array ? (0x8000 | code) : code)) return false;
  if (!array) {
    switch (code) {
      case 0: return true;
      case 11: return WriteUint8(value.BoolValue() ? 1 : 0);
      case 1: return WriteInt8(value.Sint8Value());
      case 5: return WriteUint8(value.Uint8Value());
      case 2: return WriteInt16(value.Sint16Value());
      case 6: return WriteUint16(value.Uint16Value());
      case 3: return WriteInt32(value.Sint32Value());
      case 7: return WriteUint32(value.Uint32Value());
      case 4: return WriteInt64(value.Sint64Value());
      case 8: return WriteUint64(value.Uint64Value());
      case 9: return WriteFloat(value.Float32Value());
      case 10: return WriteDouble(value.Float64Value());
      case 17: return WriteInt8(sint8(value.CharValue()));
      case 16: return WriteUint16(uint16(value.WCharValue()));
      case 12: return WriteInt8(sint8(value.Utf8CharValue()));
      default: return false;
    }
  }
  const uint32 n = value.GetCount();
  switch (code) {
    case 12: {
      // Stored in the string form instead of count plus elements, which also makes it subject to
      // the length limit of WriteString. ReadVariant takes it back with ReadString.
      cJQString text(v.Utf8CharArray(), n);
      return WriteString(text);
    }
    case 11: {
      // One byte per flag, exactly 0 or 1, so the stored form does not depend on how the compiler
      // represents bool.
      std::vector<uint8> b(n);
      for (uint32 i = 0; i < n; ++i) b[i] = v.BoolArray()[i] ? 1 : 0;
      return WriteUint32(n) && WriteBytes(b.data(), n);
    }
    case 1: return WriteUint32(n) && WriteInt8Array(v.Sint8Array(), n);
    case 5: return WriteUint32(n) && WriteUint8Array(v.Uint8Array(), n);
    case 2: return WriteUint32(n) && WriteInt16Array(v.Sint16Array(), n);
    case 6: return WriteUint32(n) && WriteUint16Array(v.Uint16Array(), n);
    case 3: return WriteUint32(n) && WriteInt32Array(v.Sint32Array(), n);
    case 7: return WriteUint32(n) && WriteUint32Array(v.Uint32Array(), n);
    case 4: return WriteUint32(n) && WriteInt64Array(v.Sint64Array(), n);
    case 8: return WriteUint32(n) && WriteUint64Array(v.Uint64Array(), n);
    case 9: return WriteUint32(n) && WriteFloatArray(v.Float32Array(), n);
    case 10: return WriteUint32(n) && WriteDoubleArray(v.Float64Array(), n);
    // Passing the characters as 16-bit integers gives them the same byte-order treatment as the
    // other arrays.
    case 16: return WriteUint32(n) && WriteUint16Array(reinterpret_cast<const uint16*>(v.WCharArray()), n);
    case 17: return WriteUint32(n) && WriteInt8Array(reinterpret_cast<const sint8*>(v.CharArray()), n);
    default: return false;
  }
}

bool cJQDBRecordStream::ReadVariant(cJQVariant** out) {
  if (!out) return false;
  uint32 code = 0;
  if (!ReadUint32(&code)) return false;
  auto* v = new cJQVariant;
  // This is the reference the caller receives on success; the failure path at the end releases it.
  v->AddRef();
  bool ok = true;
  // Elements of an array must be present before anything is sized by count.
  auto count = [&](uint32& n, uint32 elementSize) {
    if (!ReadUint32(&n)) return false;
    const uint32 size = GetSize(), pos = GetPosition();
    // With 100 bytes left, a count of 1000 four-byte elements is refused here, before a vector of
    // that size is created. The 64-bit product keeps a huge count from wrapping to a small one.
    return pos <= size && uint64(n) * elementSize <= uint64(size - pos);
  };
  // The first argument is a null pointer that only carries the element type and is never
  // dereferenced. The setter runs only after the whole array has been read.
  auto readArray = [&](auto* tag, uint32 elementSize, auto setter) {
    using T = std::remove_pointer_t<decltype(tag)>;
    uint32 n = 0;
    if (!count(n, elementSize)) return false;
    std::vector<T> items(n);
    if (n && !ReadArray(items.data(), n)) return false;
    setter(items.data(), n);
    return true;
  };
  switch (code) {
    case 0: break;
    case 11: { uint8 b; ok = ReadUint8(&b); if (ok) v->SetBool(b != 0); break; }
    case 1: { sint8 x; ok = ReadInt8(&x); if (ok) v->SetSint8(x); break; }
    case 5: { uint8 x; ok = ReadUint8(&x); if (ok) v->SetUint8(x); break; }
    case 2: { sint16 x; ok = ReadInt16(&x); if (ok) v->SetSint16(x); break; }
    case 6: { uint16 x; ok = ReadUint16(&x); if (ok) v->SetUint16(x); break; }
    case 3: { sint32 x; ok = ReadInt32(&x); if (ok) v->SetSint32(x); break; }
    case 7: { uint32 x; ok = ReadUint32(&x); if (ok) v->SetUint32(x); break; }
    case 4: { sint64 x; ok = ReadInt64(&x); if (ok) v->SetSint64(x); break; }
    case 8: { uint64 x; ok = ReadUint64(&x); if (ok) v->SetUint64(x); break; }
    case 9: { float32 x; ok = ReadFloat(&x); if (ok) v->SetFloat32(x); break; }
    case 10: { float64 x; ok = ReadDouble(&x); if (ok) v->SetFloat64(x); break; }
    case 12: { sint8 x; ok = ReadInt8(&x); if (ok) v->SetUtf8Char(char(x)); break; }
    case 0x8000: {
      uint32 n = 0;
      ok = count(n, 1);
      // A count that failed the check may still sit in n, so the vector is sized from it only when
      // ok is true.
      std::vector<uint8> b(ok ? n : 0);
      ok = ok && (!n || ReadBytes(b.data(), n));
      if (ok) v->SetBytes(b.data(), n);
      break;
    }
    case 0x800B: {
      uint32 n = 0;
      ok = count(n, 1);
      std::vector<uint8> b(ok ? n : 0);
      ok = ok && (!n || ReadBytes(b.data(), n));
      if (ok) {
        // A separate bool array is needed because std::vector<bool> packs its elements and offers
        // no bool pointer to pass on. Any nonzero stored byte counts as true.
        std::unique_ptr<bool[]> flags(new bool[n ? n : 1]);
        for (uint32 i = 0; i < n; ++i) flags[i] = b[i] != 0;
        v->SetBoolArray(flags.get(), n);
      }
      break;
    }
    case 0x800C: {
      // The counterpart of the string form used by WriteVariant, so any form ReadString accepts is
      // accepted here as well.
      cJQString text;
      ok = ReadString(text);
      if (ok) v->SetUtf8CharArray(text.Data(), text.Length());
      break;
    }
    case 0x8001: ok = readArray((sint8*)nullptr, 1, [&](const sint8* d, uint32 n) { v->SetSint8Array(d, n); }); break;
    case 0x8005: ok = readArray((uint8*)nullptr, 1, [&](const uint8* d, uint32 n) { v->SetUint8Array(d, n); }); break;
    case 0x8002: ok = readArray((sint16*)nullptr, 2, [&](const sint16* d, uint32 n) { v->SetSint16Array(d, n); }); break;
    case 0x8006: ok = readArray((uint16*)nullptr, 2, [&](const uint16* d, uint32 n) { v->SetUint16Array(d, n); }); break;
    case 0x8003: ok = readArray((sint32*)nullptr, 4, [&](const sint32* d, uint32 n) { v->SetSint32Array(d, n); }); break;
    case 0x8007: ok = readArray((uint32*)nullptr, 4, [&](const uint32* d, uint32 n) { v->SetUint32Array(d, n); }); break;
    case 0x8004: ok = readArray((sint64*)nullptr, 8, [&](const sint64* d, uint32 n) { v->SetSint64Array(d, n); }); break;
    case 0x8008: ok = readArray((uint64*)nullptr, 8, [&](const uint64* d, uint32 n) { v->SetUint64Array(d, n); }); break;
    case 0x8009: {
      uint32 n = 0;
      ok = count(n, 4);
      std::vector<float32> f(ok ? n : 0);
      ok = ok && ReadFloatArray(f.data(), n);
      if (ok) v->SetFloat32Array(f.data(), n);
      break;
    }
    case 0x800A: {
      uint32 n = 0;
      ok = count(n, 8);
      std::vector<float64> f(ok ? n : 0);
      ok = ok && ReadDoubleArray(f.data(), n);
      if (ok) v->SetFloat64Array(f.data(), n);
      break;
    }
    case 0x8010: ok = readArray((uint16*)nullptr, 2, [&](const uint16* d, uint32 n) {
        v->SetWCharArray(reinterpret_cast<const char16_t*>(d), n); }); break;
    case 0x8011: ok = readArray((sint8*)nullptr, 1, [&](const sint8* d, uint32 n) {
        v->SetCharArray(reinterpret_cast<const char*>(d), n); }); break;
    default: ok = false; break;
  }
  // The half-built variant is released and the output pointer stays untouched. The stream position
  // is not restored, so it remains wherever the failed read left it.
  if (!ok) {
    v->Release();
    return false;
  }
  *out = v;
  return true;
}
