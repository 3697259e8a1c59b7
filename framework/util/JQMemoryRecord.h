#pragma once
// An in-memory database record: a read-and-write stream over a byte vector
// that answers the record interface, the input and output stream interfaces
// and the record-stream id, with the record streams' string form (a 32-bit
// length, then the bytes). Stands in for a package record wherever code reads
// or writes resources without a package (tests, tools, conversions).
#include <vector>

#include "framework/util/JQResourceRecord.h"
#include "framework/util/JQStream.h"

class cJQMemoryRecord : public cJQOStream, public cJQIStream, public cIJQDBRecord {
 public:
  explicit cJQMemoryRecord(const cJQResourceKey& key = {}, bool byteOrder = true);
  cJQMemoryRecord(const void* data, uint32 size, const cJQResourceKey& key = {},
                  bool byteOrder = true);

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnCount; }
  uint32 Release() override;
  bool HasError() override { return mbError || cJQIStream::mbDataError; }
  bool SetByteOrder(bool byteOrder) override;
  bool Reset() override;
  void SetContext(cIJQUnknown*) override {}
  cIJQUnknown* GetContext() override { return nullptr; }

  bool Flush() override { return true; }
  bool WriteBytes(const void* data, uint32 count) override;
  bool WriteCString(const char* text) override;
  bool WriteString(const cIJQString& text) override;
  bool Skip(uint32 count) override;
  bool ReadBytes(void* data, uint32 count) override;
  bool ReadString(cIJQString& text) override;
  void SetDataError() override { mbError = true; }

  const cJQResourceKey* GetKey() override { return &mKey; }
  uint32 GetSize() override { return static_cast<uint32>(mData.size()); }
  bool SetSize(uint32 size) override;
  uint32 GetPosition() override { return mnPosition; }
  bool SeekTo(uint32 position) override;

  // The record as one object (the record interface).
  cIJQUnknown* AsUnknown() { return static_cast<cIJQDBRecord*>(this); }
  const std::vector<uint8>& Bytes() const { return mData; }
  void ClearError() { mbError = false; }

 private:
  std::vector<uint8> mData;
  uint32 mnPosition = 0;
  uint32 mnCount = 0;
  bool mbError = false;
  cJQResourceKey mKey;
};
