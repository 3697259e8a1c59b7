#pragma once
// A database record whose bytes live wholly in memory, with a resource key, a
// name, a link to a segment, record flags and a base offset: the leading
// base-offset bytes (the 64-byte name header of older resource types) are
// hidden, and positions and sizes count from the offset.
#include <vector>

#include "framework/core/JQString.h"
#include "framework/util/JQResourceRecord.h"
#include "framework/util/JQStream.h"
#include "persist/JQDBSegment.h"

constexpr uint32 kCLSIDKVMemoryRecord = 0x2B70A71B;
constexpr uint32 kIIDKVMemoryRecord = 0x3B2271C0;

class cKVMemoryRecord final : public cJQOStream, public cJQIStream, public cIJQDBRecord {
 public:
  cKVMemoryRecord();

  // kIIDKVMemoryRecord gives the object itself; kIIDJQDBRecord the record
  // face; the stream ids the stream faces.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool HasError() override { return mbError; }
  bool SetByteOrder(bool byteOrder) override;
  bool Reset() override;
  void SetContext(cIJQUnknown* context) override;
  cIJQUnknown* GetContext() override { return mpContext; }

  // Streams.
  bool Flush() override { return true; }
  bool WriteBytes(const void* data, uint32 count) override { return Write(data, count); }
  bool Skip(uint32 count) override { return SeekTo(GetPosition() + count); }
  bool ReadBytes(void* data, uint32 count) override { return Read(data, count); }
  void SetDataError() override { mbError = true; }

  // Own interface.
  cJQOStream* GetOutputStream() { return this; }
  cJQIStream* GetInputStream() { return this; }
  uint8* GetData() { return mData.data() + mnBaseOffset; }
  uint8* GetRawData() { return mData.data(); }
  uint32 GetBaseOffset() const { return mnBaseOffset; }
  void SetBaseOffset(uint32 offset) { mnBaseOffset = offset; }
  // Logical size (after the base offset); 0 when the bytes end before the
  // offset, as after Close of a record whose header was hidden.
  uint32 GetSize() override { return mnSize > mnBaseOffset ? mnSize - mnBaseOffset : 0; }
  uint32 GetRawSize() const { return mnSize; }
  // Size becomes base + n, growing (zero-filled) when needed.
  bool SetContentSize(uint32 n);
  uint32 GetWriteSize() { return GetSize(); }
  void SetReadPosition(uint32 p) { mnPosition = mnBaseOffset + p; }
  uint32 GetReadPosition() const { return mnPosition - mnBaseOffset; }
  // Appends at the end.
  bool Write(const void* bytes, uint32 count);
  bool Fill(uint8 byte, uint32 count);
  // Reads a zero-terminated text and moves to the next even position.
  bool ReadText(cIJQString& out);
  bool Resize(uint32 n);
  bool SetName(const cIJQString& name);
  // The held name, else the text of the hidden header.
  bool GetName(cIJQString& out);
  cJQResourceKey& GetKeyRef() { return mKey; }
  void SetKey(const cJQResourceKey& key) { mKey = key; }
  void SetAttributeByte(uint8 v) { mnAttribute = v; }
  uint8 GetAttributeByte() const { return mnAttribute; }

  // Record face.
  const cJQResourceKey* GetKey() override { return &mKey; }
  uint8 GetAccess() const { return 3; }
  bool Close();
  bool Abort() { return Close(); }
  bool Read(void* bytes, uint32 count);
  bool SetSize(uint32) override { return false; }
  uint32 GetPosition() override { return mnPosition - mnBaseOffset; }
  bool SeekTo(uint32 p) override {
    mnPosition = mnBaseOffset + p;
    return true;
  }
  bool SeekBy(sint32 delta) { return SeekTo(uint32(sint32(GetPosition()) + delta)); }
  bool GetSegment(uint32 iid, void** out);
  void SetSegment(cJQDBSegment* segment);
  bool TestFlags(uint8 mask) const { return (mnFlags & mask) == mask; }
  void SetFlags(uint8 mask, bool on) { mnFlags = on ? uint8(mnFlags | mask) : uint8(mnFlags & ~mask); }

 private:
  ~cKVMemoryRecord() override;
  bool GrowTo(uint64 capacity);

  std::vector<uint8> mData;  // capacity = size(); mnSize bytes written
  uint32 mnSize = 0;
  uint32 mnPosition = 0;
  bool mbError = false;
  uint32 mnRefCount = 0;
  uint32 mnBaseOffset = 0;
  uint8 mnAttribute = 0;
  cJQResourceKey mKey;
  cJQString* mpName = nullptr;
  cJQDBSegment* mpSegment = nullptr;
  uint8 mnFlags = 0;
  cIJQUnknown* mpContext = nullptr;
};
