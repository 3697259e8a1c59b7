#pragma once
// The byte stream every image codec reads and writes through.
//
// The image library does all of its file access through a handful of host
// hooks (ImbrixRead, ImbrixWrite, ImbrixSeek, ImbrixSize). Those hooks act on
// a cIJQImageStream: a small reference-counted interface with the open-file
// semantics the codecs and the image reader/writer rely on (open state, open
// mode, a path for choosing a codec by extension, partial reads and writes,
// absolute seeks and the size). Framework files are adapted to it
// (image/JQImageFileStream.h); cJQImageMemoryStream serves byte buffers,
// package records read into memory, tests and fuzzing.
#include <string>
#include <vector>

#include "framework/core/JQTypes.h"

class cIJQImageStream {
 public:
  virtual uint32 AddRef() = 0;
  virtual uint32 Release() = 0;
  virtual bool IsOpen() const = 0;
  // Flags: 1 readable, 2 writable.
  virtual uint32 GetOpenMode() const = 0;
  // The path the stream was opened on ("" when it has none).
  virtual std::string GetPath() const = 0;
  // Reads up to `count` bytes; stores the number read in `count`. False on an
  // error (a read that ends early at the end of the data is not an error).
  virtual bool ReadSome(void* buffer, uint32& count) = 0;
  virtual bool WriteSome(const void* data, uint32& count) = 0;
  // Moves to an absolute position; returns the new position or 0xFFFFFFFF.
  virtual uint32 Seek(uint32 position) = 0;
  virtual uint32 Tell() const = 0;
  virtual uint64 GetSize() const = 0;
  virtual bool Close() = 0;
  // When the stream holds its bytes in memory and is open for reading: the
  // bytes from the position to the end (`count` of them), to be read in place
  // instead of copied out by ReadSome. They stay valid until the stream is
  // next written, closed or released; reading them does not move the
  // position. Null (count 0) for streams that do not hold their bytes.
  virtual const uint8* BytesInPlace(uint64& count) {
    count = 0;
    return nullptr;
  }

 protected:
  virtual ~cIJQImageStream() = default;
};

// A growable byte buffer with a position, opened for reading, writing or both.
class cJQImageMemoryStream : public cIJQImageStream {
 public:
  cJQImageMemoryStream(uint32 openMode = 3, std::string path = {});
  cJQImageMemoryStream(const void* data, size_t size, uint32 openMode = 1, std::string path = {});

  uint32 AddRef() override;
  uint32 Release() override;
  bool IsOpen() const override { return mbOpen; }
  uint32 GetOpenMode() const override { return mbOpen ? mnMode : 0; }
  std::string GetPath() const override { return msPath; }
  bool ReadSome(void* buffer, uint32& count) override;
  bool WriteSome(const void* data, uint32& count) override;
  uint32 Seek(uint32 position) override;
  uint32 Tell() const override { return mnPos; }
  uint64 GetSize() const override { return mData.size(); }
  bool Close() override;
  const uint8* BytesInPlace(uint64& count) override;

  const std::vector<uint8>& Data() const { return mData; }
  std::vector<uint8>& Data() { return mData; }
  void SetPath(std::string path) { msPath = std::move(path); }
  // Writes fail once the data would grow beyond this many bytes (tests of
  // short writes); unlimited by default.
  void SetWriteLimit(size_t limit) { mnWriteLimit = limit; }

 protected:
  ~cJQImageMemoryStream() override = default;

 private:
  std::vector<uint8> mData;
  uint32 mnPos = 0;
  uint32 mnMode;
  bool mbOpen = true;
  std::string msPath;
  uint32 mnRefCount = 0;
  size_t mnWriteLimit = static_cast<size_t>(-1);
};
