#pragma once
// The record streams a package hands out: a window reader for large stored
// records, a memory reader over a shared copy of the contents, and a writer
// that keeps new contents in memory or, past 2,000,000 bytes, in a private
// temporary spill file.
#include <atomic>
#include <memory>
#include <vector>

#include "persist/JQDBFileIO.h"
#include "persist/JQDBRecord.h"

class cJQDBSegmentPackedFile;

// One heap block of record bytes shared by memory readers; freed by whoever
// drops the last reference.
class cJQDBSharedBuffer {
 public:
  static cJQDBSharedBuffer* Make(uint32 size);  // count 1; null when no memory
  void AddRef() { mnCount.fetch_add(1); }
  void Release() {
    if (mnCount.fetch_sub(1) == 1) delete this;
  }
  uint8* Data() { return mpData.get(); }
  uint32 Size() const { return mnSize; }

 private:
  cJQDBSharedBuffer() = default;
  std::atomic<sint32> mnCount{1};
  std::unique_ptr<uint8[]> mpData;
  uint32 mnSize = 0;
};

class cJQDBPackedRecord : public cJQDBRecordStream {
 public:
  enum eKind : uint8 { kWindowReader = 1, kMemoryReader = 2, kWriter = 3 };
  cJQDBPackedRecord(eKind kind, const cJQResourceKey& key, cJQDBSegment* segment)
      : cJQDBRecordStream(key, segment, true), meKind(kind) {}
  eKind GetKind() const { return meKind; }
  // Access 0, segment dropped, position 0, kind-specific buffers released.
  virtual void Detach();

 protected:
  cJQDBSegmentPackedFile* Package() const;
  bool Attached() { return GetAccess() != kJQDBAccessNone; }
  eKind meKind;
};

class cJQDBWindowReader final : public cJQDBPackedRecord {
 public:
  static constexpr uint32 kWindowSize = 4096;
  cJQDBWindowReader(uint32 dataOffset, uint32 size, const cJQResourceKey& key, cJQDBSegment* segment);

  bool ReadBytes(void* buffer, uint32 count) override;
  bool WriteBytes(const void*, uint32) override { return false; }
  uint32 GetSize() override { return Attached() ? mnSize : 0; }
  bool SetSize(uint32) override { return false; }
  uint32 GetPosition() override { return Attached() ? mnPosition : 0; }
  bool SeekTo(uint32 position) override;
  bool SeekBy(sint32 delta) override;
  uint32 GetDataOffset() const { return mnDataOffset; }
  uint32 WindowAvailable() const;

 private:
  bool ReadDirect(void* buffer, uint32 offset, uint32 count);
  bool ReadWindowed(uint8* buffer, uint32 count);
  uint32 mnDataOffset, mnSize, mnPosition = 0;
  uint8 mWindow[kWindowSize];
  sint64 mnWindowStart = -1;
  uint32 mnWindowLength = 0;
};

class cJQDBMemoryReader final : public cJQDBPackedRecord {
 public:
  // Adds a reference to the buffer.
  cJQDBMemoryReader(cJQDBSharedBuffer* buffer, uint32 size, const cJQResourceKey& key, cJQDBSegment* segment);
  ~cJQDBMemoryReader() override;

  bool ReadBytes(void* buffer, uint32 count) override;
  bool WriteBytes(const void* data, uint32 count) override;
  uint32 GetSize() override { return Attached() ? mnSize : 0; }
  bool SetSize(uint32) override { return false; }
  uint32 GetPosition() override { return Attached() ? mnPosition : 0; }
  bool SeekTo(uint32 position) override;
  bool SeekBy(sint32 delta) override;
  void Detach() override;
  cJQDBSharedBuffer* GetBuffer() const { return mpBuffer; }

 private:
  cJQDBSharedBuffer* mpBuffer;
  uint32 mnSize, mnPosition = 0;
};

class cJQDBRecordWriter final : public cJQDBPackedRecord {
 public:
  static constexpr uint32 kSpillThreshold = 2000000;
  static constexpr uint32 kChunk = 16384;

  cJQDBRecordWriter(const cJQResourceKey& key, cJQDBSegment* segment);
  ~cJQDBRecordWriter() override;
  // Loads `length` stored bytes from the package (spilling at once when large).
  bool Preload(uint32 packageOffset, uint32 length);
  void LoadFromMemory(const void* data, uint32 length);

  bool ReadBytes(void* buffer, uint32 count) override;
  bool WriteBytes(const void* data, uint32 count) override;
  uint32 GetSize() override;
  bool SetSize(uint32 size) override;
  uint32 GetPosition() override;
  bool SeekTo(uint32 position) override;
  bool SeekBy(sint32 delta) override;
  void Detach() override;
  // Copies the first n bytes of the contents into the package at `offset`.
  bool CopyInto(uint32 offset, uint32 n);
  bool IsSpilled() const { return mpSpill != nullptr; }
  const std::string& GetSpillPath() const { return mSpillPath; }

 private:
  bool StartSpill();
  void DropSpill();
  std::vector<uint8> mMemory;
  uint32 mnPosition = 0;
  std::unique_ptr<cIJQDBFile> mpSpill;
  std::string mSpillPath;
  uint64 mnSpillPosition = 0;
  bool mbSpillTried = false;
};
