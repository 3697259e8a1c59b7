#include "framework/util/JQMemoryStream.h"

#include <cstdlib>
#include <cstring>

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
  mnSize = mnCapacity = mnReadPosition = 0;
  return true;
}

bool cJQMemoryStream::WriteBytes(const void* data, uint32 count) {
  if (!data || count == 0) return !HasError();
  if (count >= mnCapacity - mnSize) {
    // Grow by the count plus a fixed slack of 128 bytes; a size past 32 bits
    // is refused like a failed allocation.
    const uint64 wanted = static_cast<uint64>(mnCapacity) + count + 128;
    uint8* grown = wanted > 0xFFFFFFFFull ? nullptr : static_cast<uint8*>(std::calloc(wanted, 1));
    if (!grown) {
      mbError = true;
      return false;
    }
    if (mpData) std::memcpy(grown, mpData, mnSize);
    std::free(mpData);
    mpData = grown;
    mnCapacity = static_cast<uint32>(wanted);
  }
  std::memcpy(mpData + mnSize, data, count);
  mnSize += count;
  return !HasError();
}

bool cJQMemoryStream::ReadBytes(void* data, uint32 count) {
  if (count <= mnSize - mnReadPosition) {
    if (count > 0) std::memcpy(data, mpData + mnReadPosition, count);
    mnReadPosition += count;
    mbError = false;
  } else {
    mbError = true;
  }
  return !HasError();
}

bool cJQMemoryStream::Skip(uint32 count) {
  if (count <= mnSize - mnReadPosition) {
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
  if (mnCapacity < size) {
    uint8* grown = static_cast<uint8*>(std::calloc(size, 1));
    if (!grown) {
      mbError = true;
      return true;
    }
    if (mpData) std::memcpy(grown, mpData, mnSize);
    std::free(mpData);
    mpData = grown;
    mnCapacity = size;
  }
  if (size == 0 || stream.ReadBytes(mpData, size)) mnSize = size;
  return true;
}
