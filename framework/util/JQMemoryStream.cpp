#include "framework/util/JQMemoryStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

cJQMemoryStream::cJQMemoryStream(bool byteOrder) : cJQOStream(byteOrder), cJQIStream(byteOrder) {}

cJQMemoryStream::~cJQMemoryStream() { std::free(mpData); }

bool cJQMemoryStream::QueryInterface(uint32 iid, void** out) {
  switch (iid) {
    case kIIDJQMemoryBuffer:
    case kIIDJQStreamObject:
      *out = static_cast<cIJQMemoryBuffer*>(this);
      break;
    case kIIDJQUnknown:
    case kIIDJQOStream:
      *out = static_cast<cJQOStream*>(this);
      break;
    case kIIDJQIStream:
      *out = static_cast<cJQIStream*>(this);
      break;
    default:
      return false;
  }
  AddRef();
  return true;
}

// The one count lives in the output part.
uint32 cJQMemoryStream::AddRef() { return ++cJQOStream::mnRefCount; }

uint32 cJQMemoryStream::Release() {
  if (cJQOStream::mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --cJQOStream::mnRefCount;
}

bool cJQMemoryStream::SetByteOrder(bool byteOrder) {
  if (!mpData) {
    cJQOStream::mbByteOrder = byteOrder;
    cJQIStream::mbByteOrder = byteOrder;
  }
  return true;
}

bool cJQMemoryStream::Reset() {
  std::free(mpData);
  mpData = nullptr;
  mnSize = mnCapacity = mnReadPosition = mnAllocated = mnZeroed = 0;
  return true;
}

bool cJQMemoryStream::Grow(uint64 capacity) {
  if (capacity > 0xFFFFFFFFull) return false;
  if (capacity > mnAllocated) {
    uint64 allocate = static_cast<uint64>(mnAllocated) * 2;
    if (allocate < capacity) allocate = capacity;
    if (allocate > 0xFFFFFFFFull) allocate = capacity;
    uint8* grown = static_cast<uint8*>(std::realloc(mpData, allocate));
    if (!grown) return false;
    mpData = grown;
    mnAllocated = static_cast<uint32>(allocate);
  }
  // The bytes the capacity takes in are zeroed just before they are written,
  // together with a few kilobytes past them so that the small writes that
  // follow find their bytes zero already (see Put); zeroing the whole reserve
  // ahead would touch it all twice.
  if (capacity > mnZeroed) {
    constexpr uint64 kZeroAhead = 4096;
    const uint64 zeroTo = std::min<uint64>(mnAllocated, capacity + kZeroAhead);
    const uint32 from = std::max(mnZeroed, mnCapacity);
    std::memset(mpData + from, 0, zeroTo - from);
    mnZeroed = static_cast<uint32>(zeroTo);
  }
  mnCapacity = static_cast<uint32>(capacity);
  return true;
}

bool cJQMemoryStream::WriteBytes(const void* data, uint32 count) {
  if (!data || count == 0) return !HasError();
  if (count >= mnCapacity - mnSize) {
    // Grow by the count plus a fixed slack of 128 bytes; a size past 32 bits
    // is refused like a failed allocation.
    if (!Grow(static_cast<uint64>(mnCapacity) + count + 128)) {
      mbError = true;
      return false;
    }
  }
  std::memcpy(mpData + mnSize, data, count);
  mnSize += count;
  return !HasError();
}

cJQMemoryStream::sCursor cJQMemoryStream::RunWriteBytes(sCursor cursor, const void* data, uint32 count) {
  mnSize = cursor.size;
  mnCapacity = cursor.capacity;
  WriteBytes(data, count);
  return sCursor{mpData, mnSize, mnCapacity, mnZeroed};
}

// The bytes between the read position and the size. Read keeps the read
// position while it replaces the data, so the position may lie past a
// smaller new size: nothing is left to read then.
uint32 cJQMemoryStream::Unread() const { return mnReadPosition < mnSize ? mnSize - mnReadPosition : 0; }

bool cJQMemoryStream::ReadBytes(void* data, uint32 count) {
  if (count <= Unread()) {
    if (count > 0) std::memcpy(data, mpData + mnReadPosition, count);
    mnReadPosition += count;
    mbError = false;
  } else {
    mbError = true;
  }
  return !HasError();
}

bool cJQMemoryStream::Skip(uint32 count) {
  if (count <= Unread()) {
    mnReadPosition += count;
    mbError = false;
  } else {
    mbError = true;
  }
  return !HasError();
}

bool cJQMemoryStream::Write(cJQOStream& stream) {
  if (mnSize > 0 && mpData) {
    stream.WriteUInt32(mnSize);
    stream.WriteBytes(mpData, mnSize);
  } else {
    stream.WriteUInt32(0);
  }
  return true;
}

bool cJQMemoryStream::Read(cJQIStream& stream) {
  uint32 size = 0;
  if (!stream.ReadUInt32(size)) return true;
  // The bytes are taken in pieces, so that a corrupt size costs no more
  // memory than the data that really follows it.
  constexpr uint32 kPiece = 1 << 16;
  std::vector<uint8> incoming;
  while (incoming.size() < size) {
    const size_t got = incoming.size();
    const uint32 n = static_cast<uint32>(std::min<size_t>(kPiece, size - got));
    incoming.resize(got + n);
    if (!stream.ReadBytes(incoming.data() + got, n)) return true;
  }
  if (mnCapacity < size && !Grow(size)) {
    mbError = true;
    return true;
  }
  if (size > 0) std::memcpy(mpData, incoming.data(), size);
  mnSize = size;
  return true;
}
