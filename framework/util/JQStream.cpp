/*
 * Builds the typed reads and writes of the two stream base classes on the WriteBytes and ReadBytes
 * that a concrete stream supplies. Integers of two bytes or more pass through WriteInteger or
 * ReadInteger, which apply the byte-order flag; single bytes and floats go straight to the
 * primitive. Strings carry a length written by JQWriteVarUInt and read back by JQReadVarUInt, so
 * the two must keep the same form. Each stream also counts its own references and holds one on its
 * context object.
 */
#include "framework/util/JQStream.h"

#include <cstring>

#include "framework/core/JQString.h"

namespace {

template <class T>
T JQSwapBytes(T value) {
  if constexpr (sizeof(T) == 2) {
    return static_cast<T>(__builtin_bswap16(static_cast<uint16>(value)));
  } else if constexpr (sizeof(T) == 4) {
    return static_cast<T>(__builtin_bswap32(static_cast<uint32>(value)));
  } else {
    return static_cast<T>(__builtin_bswap64(static_cast<uint64>(value)));
  }
}

template <class T>
bool WriteInteger(cJQOStream& stream, T value) {
  // The value is a copy, so the swap leaves the caller's variable alone. With the flag clear,
  // 0x12345678 is stored as the bytes 12 34 56 78.
  if (!stream.GetByteOrder()) value = JQSwapBytes(value);
  return stream.WriteBytes(&value, sizeof(value));
}

template <class T>
bool ReadInteger(cJQIStream& stream, T& value) {
  // The swap must wait for a complete read; on failure the value is whatever ReadBytes left in it.
  if (!stream.ReadBytes(&value, sizeof(value))) return false;
  if (!stream.GetByteOrder()) value = JQSwapBytes(value);
  return true;
}

void SwapContext(cIJQUnknown*& slot, cIJQUnknown* context) {
  // The new reference is taken before the old one is dropped, so setting the same object again
  // cannot bring its count to zero in between.
  if (context) context->AddRef();
  cIJQUnknown* old = slot;
  slot = context;
  if (old) old->Release();
}

}  // namespace

// ---------------------------------------------------------------- output

bool cJQOStream::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQOStream) {
    *out = static_cast<cJQOStream*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQOStream::AddRef() { return ++mnRefCount; }

uint32 cJQOStream::Release() {
  // The count starts at 0, so a stream that never saw AddRef is deleted by its first Release, just
  // as one with a count of 1 is. Streams handled this way must therefore come from new.
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

cJQOStream::~cJQOStream() {
  if (mpContext) mpContext->Release();
}

bool cJQOStream::WriteInt8(sint8 value) { return WriteBytes(&value, 1); }
bool cJQOStream::WriteUInt8(uint8 value) { return WriteBytes(&value, 1); }
bool cJQOStream::WriteInt16(sint16 value) { return WriteInteger(*this, value); }
bool cJQOStream::WriteUInt16(uint16 value) { return WriteInteger(*this, value); }
bool cJQOStream::WriteInt32(sint32 value) { return WriteInteger(*this, value); }
bool cJQOStream::WriteUInt32(uint32 value) { return WriteInteger(*this, value); }
bool cJQOStream::WriteInt64(sint64 value) { return WriteInteger(*this, value); }
bool cJQOStream::WriteUInt64(uint64 value) { return WriteInteger(*this, value); }
bool cJQOStream::WriteFloat32(float32 value) { return WriteBytes(&value, 4); }
bool cJQOStream::WriteFloat64(float64 value) { return WriteBytes(&value, 8); }

bool cJQOStream::WriteCString(const char* text) {
  // A null text is written exactly like an empty one, as a single zero length byte.
  const size_t length = text ? std::strlen(text) : 0;
  if (length > 0xFFFFFFFFu) return false;
  JQWriteVarUInt(*this, static_cast<uint32>(length));
  if (length == 0) return true;
  return WriteBytes(text, static_cast<uint32>(length));
}

bool cJQOStream::WriteString(const cIJQString& text) {
  const cIJQString& s = text;
  const uint32 length = s.Length();
  JQWriteVarUInt(*this, length);
  if (length == 0) return true;
  return WriteBytes(s.ToChar(), length);
}

bool cJQOStream::WriteObject(cIJQStreamObject* object) {
  return object ? object->Write(*this) : false;
}

void cJQOStream::SetContext(cIJQUnknown* context) { SwapContext(mpContext, context); }
cIJQUnknown* cJQOStream::GetContext() { return mpContext; }

bool cJQOStream::SetByteOrder(bool byteOrder) {
  mbByteOrder = byteOrder;
  return true;
}

bool cJQOStream::Reset() { return true; }

// ---------------------------------------------------------------- input

bool cJQIStream::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQIStream) {
    *out = static_cast<cJQIStream*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQIStream::AddRef() { return ++mnRefCount; }

uint32 cJQIStream::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

cJQIStream::~cJQIStream() {
  if (mpContext) mpContext->Release();
}

bool cJQIStream::ReadInt8(sint8& value) { return ReadBytes(&value, 1); }
bool cJQIStream::ReadUInt8(uint8& value) { return ReadBytes(&value, 1); }
bool cJQIStream::ReadInt16(sint16& value) { return ReadInteger(*this, value); }
bool cJQIStream::ReadUInt16(uint16& value) { return ReadInteger(*this, value); }
bool cJQIStream::ReadInt32(sint32& value) { return ReadInteger(*this, value); }
bool cJQIStream::ReadUInt32(uint32& value) { return ReadInteger(*this, value); }
bool cJQIStream::ReadInt64(sint64& value) { return ReadInteger(*this, value); }
bool cJQIStream::ReadUInt64(uint64& value) { return ReadInteger(*this, value); }
bool cJQIStream::ReadFloat32(float32& value) { return ReadBytes(&value, 4); }
bool cJQIStream::ReadFloat64(float64& value) { return ReadBytes(&value, 8); }

bool cJQIStream::ReadCString(char* buffer, uint32 most) {
  uint32 length = 0;
  JQReadVarUInt(*this, length);
  // The buffer is terminated even when the length could not be read, so the caller gets an empty
  // text along with the false result.
  if (HasError() || length == 0) {
    buffer[0] = 0;
  } else {
    // With most = 4 and a stored length of 10, four bytes are kept, buffer[4] becomes zero and six
    // bytes are skipped. The skip leaves the stream at the item after the string.
    const uint32 n = length < most ? length : most;
    if (n > 0) ReadBytes(buffer, n);
    buffer[n] = 0;
    if (!HasError() && length > n) Skip(length - n);
  }
  return !HasError();
}

bool cJQIStream::ReadString(cIJQString& text) {
  // Cleared before the length is read, so old contents never survive a failed read.
  text.AssignCString("");
  uint32 length = 0;
  JQReadVarUInt(*this, length);
  char piece[256];
  while (!HasError() && length > 0) {
    const uint32 n = length < 255 ? length : 255;
    // A failure here keeps the pieces already appended: the text may be partly filled when the
    // result is false. A length of 600 is read as 255, 255 and 90 bytes.
    if (!ReadBytes(piece, n)) break;
    text.AppendChars(piece, n);
    length -= n;
  }
  return !HasError();
}

bool cJQIStream::ReadObject(cIJQStreamObject* object) {
  return object ? object->Read(*this) : false;
}

void cJQIStream::SetContext(cIJQUnknown* context) { SwapContext(mpContext, context); }
cIJQUnknown* cJQIStream::GetContext() { return mpContext; }

bool cJQIStream::SetByteOrder(bool byteOrder) {
  mbByteOrder = byteOrder;
  return true;
}

bool cJQIStream::Reset() { return true; }

// ---------------------------------------------------------------- lengths

bool JQWriteVarUInt(cJQOStream& stream, uint32 value) {
  if (value == 0) return stream.WriteUInt8(0);
  while (value > 0x7F) {
    // 300 is written as 0xAC (its low seven bits, 0x2C, with bit 7 set) and then 0x02.
    stream.WriteUInt8(static_cast<uint8>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  return stream.WriteUInt8(static_cast<uint8>(value));
}

bool JQReadVarUInt(cJQIStream& stream, uint32& value) {
  // A 32-bit value has at most five groups; a fifth byte may carry only the
  // top four bits and no continuation.
  uint32 result = 0;
  for (int group = 0; group < 5; ++group) {
    uint8 byte = 0;
    if (!stream.ReadUInt8(byte)) {
      value = 0;
      return false;
    }
    // The bytes 0xAC 0x02 give 44 + (2 << 7) = 300.
    result |= static_cast<uint32>(byte & 0x7F) << (7 * group);
    if ((byte & 0x80) == 0) {
      if (group == 4 && (byte & 0x70) != 0) break;  // value beyond 32 bits
      value = result;
      return true;
    }
  }
  // Reached by the break above and by a fifth byte that still has bit 7 set. ReadCString and
  // ReadString ignore this function's result and ask HasError, so the error must be recorded in
  // the stream.
  stream.SetDataError();
  value = 0;
  return false;
}
