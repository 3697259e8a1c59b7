/*
 * Keeps a record's bytes in a vector and reads, writes and seeks through one shared position.
 * Reads and writes both start at mnPosition and move it on. The position never passes the end of
 * mData: writes grow the vector first, SetSize pulls the position back, and SeekTo refuses a
 * target beyond the end. The unsigned subtractions size() - mnPosition in the reading methods
 * depend on that rule.
 */
#include "framework/util/JQMemoryRecord.h"

#include <cstring>

#include "framework/core/JQString.h"

cJQMemoryRecord::cJQMemoryRecord(const cJQResourceKey& key, bool byteOrder)
    : cJQOStream(byteOrder), cJQIStream(byteOrder), mKey(key) {}

cJQMemoryRecord::cJQMemoryRecord(const void* data, uint32 size, const cJQResourceKey& key,
                                 bool byteOrder)
    : cJQOStream(byteOrder),
      cJQIStream(byteOrder),
      mData(static_cast<const uint8*>(data), static_cast<const uint8*>(data) + size),
      mKey(key) {}

// Each base sits at its own address inside the object, so the cast must match the id asked for. An
// unknown id leaves *out untouched and adds no reference.
bool cJQMemoryRecord::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQDBRecord || iid == kIIDJQDBRecordStream)
    *out = static_cast<cIJQDBRecord*>(this);
  else if (iid == kIIDJQOStream)
    *out = static_cast<cJQOStream*>(this);
  else if (iid == kIIDJQIStream)
    *out = static_cast<cJQIStream*>(this);
  else
    return false;
  AddRef();
  return true;
}

// The count starts at 0, so a Release with no AddRef before it also deletes the object. It must
// therefore live on the heap once references are counted.
uint32 cJQMemoryRecord::Release() {
  if (mnCount < 2) {
    delete this;
    return 0;
  }
  return --mnCount;
}

// Both stream bases hold their own flag; setting one alone would make reads and writes disagree.
bool cJQMemoryRecord::SetByteOrder(bool byteOrder) {
  cJQOStream::mbByteOrder = byteOrder;
  cJQIStream::mbByteOrder = byteOrder;
  return true;
}

bool cJQMemoryRecord::Reset() {
  mData.clear();
  mnPosition = 0;
  mbError = false;
  return true;
}

bool cJQMemoryRecord::WriteBytes(const void* data, uint32 count) {
  if (count == 0) return true;
  // Adding in 64 bits keeps the check itself from wrapping: position 0xFFFFFFFF plus 1 is refused.
  if (mnPosition + static_cast<uint64>(count) > 0xFFFFFFFFull) {
    mbError = true;
    return false;
  }
  if (mData.size() < mnPosition + count) mData.resize(mnPosition + count);
  std::memcpy(mData.data() + mnPosition, data, count);
  mnPosition += count;
  return true;
}

bool cJQMemoryRecord::WriteCString(const char* text) {
  // A null text is written as length 0, and WriteBytes returns before it touches the pointer.
  uint32 n = text ? static_cast<uint32>(std::strlen(text)) : 0;
  return WriteUInt32(n) && WriteBytes(text, n);
}

bool cJQMemoryRecord::WriteString(const cIJQString& text) {
  return WriteUInt32(text.Length()) && WriteBytes(text.Data(), text.Length());
}

// A skip that is too long ends at the last byte and sets the error, whereas a failed ReadBytes
// leaves the position where it was.
bool cJQMemoryRecord::Skip(uint32 count) {
  if (count > mData.size() - mnPosition) {
    mnPosition = static_cast<uint32>(mData.size());
    mbError = true;
    return false;
  }
  mnPosition += count;
  return true;
}

bool cJQMemoryRecord::ReadBytes(void* data, uint32 count) {
  if (count > mData.size() - mnPosition) {
    mbError = true;
    return false;
  }
  if (count) std::memcpy(data, mData.data() + mnPosition, count);
  mnPosition += count;
  return true;
}

bool cJQMemoryRecord::ReadString(cIJQString& text) {
  text.AssignCString("");
  uint32 n = 0;
  if (!ReadUInt32(n)) return false;
  if (n > mData.size() - mnPosition) {
    mbError = true;
    return false;
  }
  text.AssignChars(reinterpret_cast<const char*>(mData.data() + mnPosition), n);
  mnPosition += n;
  return true;
}

bool cJQMemoryRecord::SetSize(uint32 size) {
  mData.resize(size);
  if (mnPosition > size) mnPosition = size;
  return true;
}

bool cJQMemoryRecord::SeekTo(uint32 position) {
  if (position > mData.size()) return false;
  mnPosition = position;
  return true;
}
