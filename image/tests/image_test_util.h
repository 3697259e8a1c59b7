#pragma once
// Helpers of the image tests: run the codec table over byte buffers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "image/ImbrixLibrary.h"

using Bytes = std::vector<uint8>;

struct FreeRecord {
  void operator()(ImbrixImageRecord* r) const { ImbrixFree(r); }
};
using RecordPtr = std::unique_ptr<ImbrixImageRecord, FreeRecord>;

inline cJQImageMemoryStream* NewStream(const Bytes& data, uint32 mode = 1, const char* path = "") {
  auto* s = new cJQImageMemoryStream(data.data(), data.size(), mode, path);
  s->AddRef();
  return s;
}

struct Decoded {
  RecordPtr record;
  Bytes pixels;  // width x height x (buffer bits / 8), rows packed
  bool ok = false;
};

// A read-only stream over a copy of some bytes that hands out at most
// `chunk` bytes per read and does not offer them in place: the codecs then
// read through their own buffers, as from a file.
class cChunkedStream : public cIJQImageStream {
 public:
  cChunkedStream(const Bytes& data, uint32 chunk) : mData(data), mnChunk(chunk) {}
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (--mnRefCount) return mnRefCount;
    delete this;
    return 0;
  }
  bool IsOpen() const override { return true; }
  uint32 GetOpenMode() const override { return 1; }
  std::string GetPath() const override { return {}; }
  bool ReadSome(void* buffer, uint32& count) override {
    const uint64 avail = mnPos < mData.size() ? mData.size() - mnPos : 0;
    count = uint32(std::min<uint64>({count, mnChunk, avail}));
    if (count) std::memcpy(buffer, mData.data() + mnPos, count);
    mnPos += count;
    return true;
  }
  bool WriteSome(const void*, uint32& count) override {
    count = 0;
    return false;
  }
  uint32 Seek(uint32 position) override { return mnPos = position; }
  uint32 Tell() const override { return mnPos; }
  uint64 GetSize() const override { return mData.size(); }
  bool Close() override { return true; }

 private:
  ~cChunkedStream() override = default;
  Bytes mData;
  uint32 mnChunk;
  uint32 mnPos = 0;
  uint32 mnRefCount = 0;
};

// A stream that takes `limit` bytes and then refuses to write any more.
class cFailingStream : public cIJQImageStream {
 public:
  explicit cFailingStream(uint64 limit) : mnLimit(limit) {}
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (--mnRefCount) return mnRefCount;
    delete this;
    return 0;
  }
  bool IsOpen() const override { return true; }
  uint32 GetOpenMode() const override { return 2; }
  std::string GetPath() const override { return {}; }
  bool ReadSome(void*, uint32& count) override {
    count = 0;
    return false;
  }
  bool WriteSome(const void* data, uint32& count) override {
    const uint64 room = mnWritten < mnLimit ? mnLimit - mnWritten : 0;
    const uint32 n = uint32(std::min<uint64>(count, room));
    if (mData.size() < mnPos + n) mData.resize(mnPos + n);
    if (n) std::memcpy(mData.data() + mnPos, data, n);
    mnPos += n;
    mnWritten += n;
    const bool all = n == count;
    count = n;
    return all;
  }
  uint32 Seek(uint32 position) override { return mnPos = position; }
  uint32 Tell() const override { return mnPos; }
  uint64 GetSize() const override { return mData.size(); }
  bool Close() override { return true; }
  uint64 Written() const { return mnWritten; }

 private:
  ~cFailingStream() override = default;
  uint64 mnLimit, mnWritten = 0;
  uint32 mnPos = 0;
  uint32 mnRefCount = 0;
  Bytes mData;
};

// Reads image `index` of `data` with codec `row` (0: by content); with a
// `chunk`, through a cChunkedStream of that chunk instead of a memory stream.
inline Decoded DecodeWith(const Bytes& data, sint32 row = 0, sint32 index = 0, uint32 chunk = 0) {
  Decoded d;
  cJQLockHolder<> lock(ImbrixLibraryLock());
  cIJQImageStream* s = chunk ? static_cast<cIJQImageStream*>(new cChunkedStream(data, chunk)) : NewStream(data);
  if (chunk) s->AddRef();
  if (row == 0) row = ImbrixCodecForContent(s);
  ImbrixSelectCodec(row);
  ImbrixHandle* h = nullptr;
  if (row && ImbrixOpenRead(&h, s, 0, 1)) {
    d.record.reset(ImbrixReadHeader(h, index));
    if (d.record) {
      sint32 bytes = d.record->bufferBits / 8;
      d.pixels.assign(size_t(d.record->width) * d.record->height * bytes, 0xCD);
      d.ok = ImbrixReadPixels(h, d.record.get(), d.pixels.data(), d.record->width * bytes);
    }
    ImbrixCloseRead(h);
  }
  s->Release();
  return d;
}

// Writes one image with codec `row`; returns the bytes (empty on failure).
inline Bytes EncodeWith(sint32 row, ImbrixImageRecord* record, const void* pixels, sint32 stride = 0,
                        bool* okOut = nullptr) {
  cJQLockHolder<> lock(ImbrixLibraryLock());
  auto* s = new cJQImageMemoryStream(3);
  s->AddRef();
  ImbrixSelectCodec(row);
  ImbrixHandle* h = nullptr;
  bool ok = false;
  if (ImbrixOpenWrite(&h, s, 0, 1)) {
    if (!stride) stride = record->width * (record->bufferBits / 8);
    ok = ImbrixWriteImage(h, record, pixels, stride);
    ok = ImbrixCloseWrite(h) && ok;
  }
  Bytes out = ok ? s->Data() : Bytes();
  s->Release();
  if (okOut) *okOut = ok;
  return out;
}

inline RecordPtr NewRecord(sint32 width, sint32 height, sint32 bufferBits, sint32 alphaBits = 0) {
  RecordPtr r(ImbrixNewImageRecord(0));
  r->width = width;
  r->height = height;
  r->bufferBits = bufferBits;
  r->fileBits = bufferBits;
  r->alphaBits = alphaBits;
  r->redBits = r->greenBits = r->blueBits = 8;
  return r;
}

// Runs a shell command; false when it fails.
inline bool RunCommand(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }
inline bool HaveTool(const char* name) { return RunCommand(std::string("command -v ") + name); }

inline Bytes ReadAll(const std::string& path) {
  Bytes out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8>(c));
    std::fclose(f);
  }
  return out;
}

inline void WriteAll(const std::string& path, const Bytes& data) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
}

// A private temporary folder, removed with its files at the end.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/imgtestXXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { RunCommand("rm -rf '" + path + "'"); }
  std::string File(const std::string& name) const { return path + "/" + name; }
};

// A PPM/PGM file as written by djpeg: header, then raw samples.
inline bool ParsePnm(const Bytes& data, int& width, int& height, int& channels, Bytes& samples) {
  std::string head(data.begin(), data.begin() + std::min<size_t>(data.size(), 64));
  char magic[3] = {};
  int maxval = 0, consumed = 0;
  if (std::sscanf(head.c_str(), "%2s %d %d %d%n", magic, &width, &height, &maxval, &consumed) != 4) return false;
  channels = std::string(magic) == "P6" ? 3 : 1;
  size_t start = size_t(consumed) + 1;
  size_t n = size_t(width) * height * channels;
  if (data.size() < start + n) return false;
  samples.assign(data.begin() + start, data.begin() + start + n);
  return true;
}

inline uint32 GetLE32Bytes(const Bytes& b, size_t at) {
  return uint32(b[at]) | uint32(b[at + 1]) << 8 | uint32(b[at + 2]) << 16 | uint32(b[at + 3]) << 24;
}
inline uint32 GetBE32Bytes(const Bytes& b, size_t at) {
  return uint32(b[at]) << 24 | uint32(b[at + 1]) << 16 | uint32(b[at + 2]) << 8 | uint32(b[at + 3]);
}

// A stream over some bytes for tests of how the codecs drive their streams.
// Reads hand out at most `readChunk` bytes a call (0: as many as asked); the
// read that reaches byte `failReadAt` delivers the bytes before it and fails;
// seek number `failSeekAt` (counted from 1) fails; `reportedSize` (when set)
// is the size it claims. Writes take at most `writeChunk` bytes a call; the
// write that reaches byte `failWriteAt` takes the bytes before it and fails,
// reporting them (or, with `keepCountOnFailure`, leaving the count it was
// given, as a buffered file whose write-out failed does). The read or write
// that reaches byte `throwReadAt` or `throwWriteAt`, and seek number
// `throwSeekAt`, throw std::bad_alloc instead (a stream that runs out of
// memory growing its buffer); `threw` tells whether one did.
class cTrickStream : public cIJQImageStream {
 public:
  explicit cTrickStream(Bytes bytes = {}, uint32 mode = 1) : data(std::move(bytes)), mnMode(mode) {}
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (--mnRefCount) return mnRefCount;
    delete this;
    return 0;
  }
  bool IsOpen() const override { return true; }
  uint32 GetOpenMode() const override { return mnMode; }
  std::string GetPath() const override { return {}; }
  bool ReadSome(void* buffer, uint32& count) override {
    if (!(mnMode & 1)) {
      count = 0;
      return false;
    }
    const uint64 avail = pos < data.size() ? data.size() - pos : 0;
    uint64 n = std::min<uint64>(count, avail);
    if (readChunk) n = std::min<uint64>(n, readChunk);
    if (n && pos + n > throwReadAt) Throw();
    bool ok = true;
    if (n && pos + n > failReadAt) {
      n = failReadAt > pos ? failReadAt - pos : 0;
      ok = false;
    }
    if (n) std::memcpy(buffer, data.data() + pos, n);
    pos += uint32(n);
    count = uint32(n);
    return ok;
  }
  bool WriteSome(const void* in, uint32& count) override {
    if (!(mnMode & 2)) {
      count = 0;
      return false;
    }
    uint64 n = count;
    if (writeChunk) n = std::min<uint64>(n, writeChunk);
    if (n && pos + n > throwWriteAt) Throw();
    bool ok = true;
    if (n && pos + n > failWriteAt) {
      n = failWriteAt > pos ? failWriteAt - pos : 0;
      ok = false;
    }
    if (data.size() < pos + n) data.resize(pos + n);
    if (n) std::memcpy(data.data() + pos, in, n);
    pos += uint32(n);
    if (ok || !keepCountOnFailure) count = uint32(n);
    return ok;
  }
  uint32 Seek(uint32 position) override {
    if (++seeks == failSeekAt) return 0xFFFFFFFFu;
    if (seeks == throwSeekAt) Throw();
    return pos = position;
  }
  uint32 Tell() const override { return pos; }
  uint64 GetSize() const override { return reportedSize >= 0 ? uint64(reportedSize) : data.size(); }
  bool Close() override { return true; }

  Bytes data;
  uint32 pos = 0;
  uint32 readChunk = 0, writeChunk = 0;
  uint64 failReadAt = ~uint64(0), failWriteAt = ~uint64(0);
  bool keepCountOnFailure = false;
  int failSeekAt = 0, seeks = 0;
  sint64 reportedSize = -1;
  uint64 throwReadAt = ~uint64(0), throwWriteAt = ~uint64(0);
  int throwSeekAt = 0;
  bool threw = false;

 private:
  ~cTrickStream() override = default;
  [[noreturn]] void Throw() {
    threw = true;
    throw std::bad_alloc();
  }
  uint32 mnMode;
  uint32 mnRefCount = 0;
};
