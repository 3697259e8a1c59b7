#pragma once
// Adapters that let the image library read and write framework files and
// package record streams through its stream interface.
#include "framework/core/JQUnknown.h"
#include "framework/util/JQFile.h"
#include "image/JQImageStream.h"

class cJQDBRecordStream;

// Over a framework file (held by reference).
class cJQImageFileStream : public cIJQImageStream {
 public:
  explicit cJQImageFileStream(cIJQFile* file);
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool IsOpen() const override;
  uint32 GetOpenMode() const override;
  std::string GetPath() const override;
  bool ReadSome(void* buffer, uint32& count) override;
  bool WriteSome(const void* data, uint32& count) override;
  uint32 Seek(uint32 position) override;
  uint32 Tell() const override;
  uint64 GetSize() const override;
  bool Close() override;
  cIJQFile* GetFile() const { return mFile.get(); }

 protected:
  ~cJQImageFileStream() override = default;

 private:
  cJQRefPtr<cIJQFile> mFile;
  uint32 mnRefCount = 0;
};

// Over a package record stream (held by reference); its access gives the open
// mode, and it has no path.
class cJQImageRecordStream : public cIJQImageStream {
 public:
  explicit cJQImageRecordStream(cJQDBRecordStream* record);
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool IsOpen() const override;
  uint32 GetOpenMode() const override;
  std::string GetPath() const override { return {}; }
  bool ReadSome(void* buffer, uint32& count) override;
  bool WriteSome(const void* data, uint32& count) override;
  uint32 Seek(uint32 position) override;
  uint32 Tell() const override;
  uint64 GetSize() const override;
  bool Close() override { return true; }

 protected:
  ~cJQImageRecordStream() override;

 private:
  cJQDBRecordStream* mpRecord;
  uint32 mnRefCount = 0;
};
