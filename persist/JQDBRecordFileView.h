#pragma once
// cJQDBRecordFileView: an open record seen as a framework file, so that code
// written for files (the image converter) can read and write package records.
#include "framework/util/JQFile.h"
#include "persist/JQDBRecord.h"

constexpr uint32 kClsidJQDBRecordFileView = 0x0A32C0DA;
constexpr uint32 kIIDJQDBRecordFileView = 0x8A32C0AC;

class cJQDBRecordFileView final : public cJQUnknown {
 public:
  cJQDBRecordFileView() : mFace(*this) {}

  bool QueryInterface(uint32 iid, void** out) override;
  // Takes one reference to the new stream and drops the old one; null empties
  // the view.
  bool SetRecordStream(cJQDBRecordStream* stream);
  cJQDBRecordStream* GetRecordStream() const { return mpStream; }
  cIJQFile* GetFileFace() { return &mFace; }

 private:
  ~cJQDBRecordFileView() override;

  class cFace final : public cIJQFile {
   public:
    explicit cFace(cJQDBRecordFileView& owner) : mOwner(owner) {}
    bool QueryInterface(uint32 iid, void** out) override { return mOwner.QueryInterface(iid, out); }
    uint32 AddRef() override { return mOwner.AddRef(); }
    uint32 Release() override { return mOwner.Release(); }
    bool Open(sint32, sint32, sint32) override { return false; }
    bool IsOpen() override { return S() != nullptr; }
    bool Close() override;
    sint32 GetPosition() override { return S() ? sint32(S()->GetPosition()) : -1; }
    uint32 GetSize() override { return S() ? S()->GetSize() : 0; }
    bool SetLength(uint32 length) override { return S() && S()->SetSize(length); }
    sint32 SeekToBegin() override { return S() && S()->SeekTo(0) ? 0 : -1; }
    sint32 SeekToEnd() override;
    sint32 SeekBy(sint32 offset) override { return S() && S()->SeekBy(offset) ? sint32(S()->GetPosition()) : -1; }
    // A negative position is no place in a record: it is refused rather than
    // taken as a position near 4 GiB (which a writer would accept).
    sint32 Seek(sint32 position) override {
      return S() && position >= 0 && S()->SeekTo(uint32(position)) ? position : -1;
    }
    sint32 SeekFrom(sint32 offset, sint32 origin) override;
    bool Read(void* buffer, uint32 count) override { return S() && S()->ReadBytes(buffer, count); }
    bool ReadPartial(void* buffer, uint32& count) override;
    bool Write(const void* buffer, uint32 count) override { return S() && S()->WriteBytes(buffer, count); }
    bool WritePartial(const void* buffer, uint32& count) override;
    bool Flush() override { return true; }
    bool Commit() override { return true; }
    bool Delete() override { return false; }
    bool Rename(const cIJQString&) override { return false; }
    bool Exists() override { return false; }
    bool CopyFromFile(cIJQFile*, bool) override { return false; }
    bool CopyFromPath(const cIJQString&, bool) override { return false; }
    const cJQString& GetName() override { return mName; }
    bool GetNameInto(cIJQString& out) override {
      out.AssignCString("");
      return true;
    }
    const char* GetNameText() override { return ""; }
    void SetName(const char*) override {}
    void SetName(const cIJQString&) override {}
    bool GetOpenFlags(sint32& access, sint32& creationMode, sint32& share) override;
    void GetBufferSizes(uint32& r, uint32& w) override { r = w = 0; }
    bool SetBufferSizes(sint32, sint32) override { return false; }
    uint32 GetLastError() override { return 0; }

   private:
    cJQDBRecordStream* S() const { return mOwner.mpStream; }
    cJQDBRecordFileView& mOwner;
    cJQString mName;
  };

  cJQDBRecordStream* mpStream = nullptr;
  cFace mFace;
};
