#include "persist/JQDBRecord.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

template <class T>
T Swap(T v) {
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
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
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
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQDBRecord::AddRef() { return ++mnRefCount; }

uint32 cJQDBRecord::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQDBRecord::Close() {
  if (!mpSegment) return false;
  cJQDBSegment* seg = mpSegment;
  seg->AddRef();
  bool ok = seg->CloseRecord(this);
  SetSegment(nullptr);
  seg->Release();
  return ok;
}

bool cJQDBRecord::Abort() {
  if (!mpSegment) return false;
  cJQDBSegment* seg = mpSegment;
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
  if (segment) segment->AddRef();
  cJQDBSegment* old = mpSegment;
  mpSegment = segment;
  if (old) old->Release();
}

// ---------------------------------------------------------------- faces

bool cJQDBRecordOStream::QueryInterface(uint32 iid, void** out) { return mOwner.QueryInterface(iid, out); }
uint32 cJQDBRecordOStream::AddRef() { return mOwner.AddRef(); }
uint32 cJQDBRecordOStream::Release() { return mOwner.Release(); }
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
bool cJQDBRecordIStream::HasError() { return mOwner.mbError || mbDataError; }

// ---------------------------------------------------------------- stream

cJQDBRecordStream::cJQDBRecordStream(const cJQResourceKey& key, cJQDBSegment* segment, bool littleEndian)
    : cJQDBRecord(key, segment), mOut(*this, littleEndian), mIn(*this, littleEndian), mbLittleEndian(littleEndian) {}

cJQDBRecordStream::cJQDBRecordStream(cJQDBSegment* segment, bool littleEndian)
    : cJQDBRecord(cJQResourceKey{}, segment), mOut(*this, littleEndian), mIn(*this, littleEndian),
      mbLittleEndian(littleEndian) {}

bool cJQDBRecordStream::QueryInterface(uint32 iid, void** out) {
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
  if (uint64(n) * sizeof(T) > 0xFFFFFFFFull) return false;
  if (!ReadBytes(v, uint32(n * sizeof(T)))) return false;
  if (sizeof(T) > 1 && !mbLittleEndian)
    for (uint32 i = 0; i < n; ++i) v[i] = Swap(v[i]);
  return true;
}

template <class T>
bool cJQDBRecordStream::WriteArray(const T* v, uint32 n) {
  if (n && !v) return false;
  if (uint64(n) * sizeof(T) > 0xFFFFFFFFull) return false;
  if (sizeof(T) == 1 || mbLittleEndian) return WriteBytes(v, uint32(n * sizeof(T)));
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
  return ReadUint32(v) && ReadUint32(v + 1) && ReadUint32(v + 2);
}

bool cJQDBRecordStream::WriteTriple(const uint32* v) {
  return WriteUint32(v[0]) && WriteUint32(v[1]) && WriteUint32(v[2]);
}

bool cJQDBRecordStream::WriteString(const cIJQString& text) {
  const uint32 n = text.Length();
  // A longer text could be written but never read back.
  if (n > kMaxStringLength) return false;
  return WriteUint32(n) && WriteBytes(text.Data(), n);
}

bool cJQDBRecordStream::ReadString(cIJQString& text) {
  const uint32 size = GetSize();
  const uint32 pos = GetPosition();
  const uint32 left = pos <= size ? size - pos : 0;
  if (left < 4) {
    // Form 1: a record too short for a prefix is text as a whole.
    std::string all;
    char c;
    if (size > 0 && SeekTo(0))
      while (ReadBytes(&c, 1)) all += c;
    mbError = false;
    text.AssignChars(all.data(), uint32(all.size()));
    return true;
  }
  uint32 prefix = 0;
  if (!ReadUint32(&prefix)) return false;
  const uint32 top = prefix >> 24;
  if (top == 0 || top == 0x10) {
    const uint32 n = prefix & 0xFFFFFF;
    if (n > kMaxStringLength) return false;
    const uint32 bytes = top == 0x10 ? 2 * n : n;
    if (n == 0) {
      text.AssignChars("", 0);
      return true;
    }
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
  if (!SeekTo(pos)) return false;
  if ((prefix & 0xFF) < 0x20 || ((prefix >> 8) & 0xFF) < 0x20) {
    // Form 3: a length in 7-bit groups, lowest first.
    uint32 n = 0, used = 0;
    for (uint32 shift = 0; shift < 35; shift += 7) {
      uint8 b;
      if (!ReadBytes(&b, 1)) return false;
      ++used;
      n |= uint32(b & 0x7F) << shift;
      if (!(b & 0x80)) break;
    }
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
