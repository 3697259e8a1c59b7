/*
 * Keeps a record's bytes in one growable vector that serves as both output and input stream.
 * Writes append at mnSize and reads advance mnPosition; both are absolute indices into the vector,
 * so they include any base offset. A failed read sets mbError, which makes later reads and writes
 * return false until Reset or a successful ReadText clears it.
 */
#include "persist/KVMemoryRecord.h"

#include <cstring>
#include <new>

cKVMemoryRecord::cKVMemoryRecord() : cJQOStream(true), cJQIStream(true) {}

cKVMemoryRecord::~cKVMemoryRecord() {
  delete mpName;
  if (mpSegment) mpSegment->Release();
  if (mpContext) mpContext->Release();
}

bool cKVMemoryRecord::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // Each face is a different base subobject, so the casts matter: the pointer stored must match
  // the interface asked for.
  if (iid == kIIDKVMemoryRecord) *out = this;
  else if (iid == kIIDJQDBRecord) *out = static_cast<cIJQDBRecord*>(this);
  else if (iid == kIIDJQOStream) *out = static_cast<cJQOStream*>(this);
  else if (iid == kIIDJQIStream || iid == kIIDJQUnknown) *out = static_cast<cJQIStream*>(this);
  else return false;
  AddRef();
  return true;
}

uint32 cKVMemoryRecord::Release() {
  // The count starts at 0, so releasing an object that was never referenced also destroys it.
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cKVMemoryRecord::SetByteOrder(bool byteOrder) {
  // Once the buffer holds bytes the order stays as it was, yet the call still returns true.
  if (mData.empty()) {
    cJQOStream::mbByteOrder = byteOrder;
    cJQIStream::mbByteOrder = byteOrder;
  }
  return true;
}

bool cKVMemoryRecord::Reset() {
  mnPosition = mnBaseOffset;
  mbError = false;
  return true;
}

void cKVMemoryRecord::SetContext(cIJQUnknown* context) {
  // Referencing the new context first keeps it alive when it is the one already held.
  if (context) context->AddRef();
  if (mpContext) mpContext->Release();
  mpContext = context;
}

bool cKVMemoryRecord::GrowTo(uint64 capacity) {
  if (capacity > 0x7FFFFFFFull) return false;
  if (capacity <= mData.size()) return true;
  try {
    mData.resize(size_t(capacity), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool cKVMemoryRecord::Write(const void* bytes, uint32 count) {
  if (!bytes || count == 0) return !mbError;
  // The sum is taken in 64 bits so it cannot wrap. A first write of 10 bytes sizes the buffer to
  // 138, leaving room for 128 more before it grows again.
  if (uint64(mnSize) + count > mData.size() && !GrowTo(uint64(mData.size()) + count + 128)) return false;
  memcpy(mData.data() + mnSize, bytes, count);
  mnSize += count;
  return !mbError;
}

bool cKVMemoryRecord::Fill(uint8 byte, uint32 count) {
  if (count == 0) return !mbError;
  if (uint64(mnSize) + count > mData.size() && !GrowTo(uint64(mData.size()) + count + 128)) return false;
  memset(mData.data() + mnSize, byte, count);
  mnSize += count;
  return !mbError;
}

bool cKVMemoryRecord::Read(void* bytes, uint32 count) {
  // Subtracting after the position check avoids overflow in position + count; a failed read leaves
  // the position alone.
  if (mnPosition <= mnSize && count <= mnSize - mnPosition) {
    if (count) memcpy(bytes, mData.data() + mnPosition, count);
    mnPosition += count;
  } else {
    mbError = true;
  }
  return !mbError;
}

bool cKVMemoryRecord::SetContentSize(uint32 n) {
  // With a base offset of 64 and n = 10, mnSize becomes 74.
  const uint64 want = uint64(mnBaseOffset) + n;
  if (want > mData.size() && !GrowTo(want)) return false;
  mnSize = uint32(want);
  return true;
}

bool cKVMemoryRecord::Resize(uint32 n) { return SetContentSize(n); }

bool cKVMemoryRecord::ReadText(cIJQString& out) {
  uint32 end = mnPosition;
  while (end < mnSize && mData[end] != 0) ++end;
  const uint32 start = mnPosition;
  const uint32 next = end + 1;
  if (start > mnSize || next > mnSize + 1) {
    mbError = true;
    return false;
  }
  mnPosition = next;
  // No terminator was found before the end; the position is already past it, so later reads fail
  // too.
  if (next > mnSize) {
    mbError = true;
    return false;
  }
  // Evenness is judged on the absolute position: "ab" read from 0 ends at 3 and moves to 4.
  if (mnPosition & 1) ++mnPosition;
  out.AssignChars(reinterpret_cast<const char*>(mData.data() + start), end - start);
  mbError = false;
  return true;
}

bool cKVMemoryRecord::SetName(const cIJQString& name) {
  delete mpName;
  mpName = new cJQString(name);
  return true;
}

bool cKVMemoryRecord::GetName(cIJQString& out) {
  // The name is taken from the header once and then kept, so later header changes do not alter it.
  if (!mpName && mnBaseOffset != 0 && mnSize > 0 && mData[0] != 0) {
    uint32 n = 0;
    while (n < mnBaseOffset && n < mnSize && mData[n] != 0) ++n;
    mpName = new cJQString(reinterpret_cast<const char*>(mData.data()), n);
  }
  if (!mpName) return false;
  out.Assign(*mpName);
  return true;
}

bool cKVMemoryRecord::Close() {
  // Swapping with an empty vector frees the memory, which clear() need not do.
  std::vector<uint8>().swap(mData);
  mnSize = 0;
  mnPosition = 0;
  return true;
}

bool cKVMemoryRecord::GetSegment(uint32 iid, void** out) {
  if (!out) return false;
  if (!mpSegment) {
    *out = nullptr;
    return false;
  }
  return mpSegment->QueryInterface(iid, out);
}

void cKVMemoryRecord::SetSegment(cJQDBSegment* segment) {
  if (segment) segment->AddRef();
  if (mpSegment) mpSegment->Release();
  mpSegment = segment;
}
