/*
 * Forwards stream calls to a file or a record stream and turns the answers into one convention:
 * 0xFFFFFFFF for a failed seek or unknown position, and a byte count of 0 when there is no target.
 * Neither adapter keeps a position of its own, so moving the underlying file or record elsewhere
 * moves the stream too. Both start with a reference count of 0, and a Release that finds the count
 * below 2 deletes the adapter.
 */
#include "image/JQImageFileStream.h"

#include "persist/JQDBRecord.h"

cJQImageFileStream::cJQImageFileStream(cIJQFile* file) : mFile(file) {}

uint32 cJQImageFileStream::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQImageFileStream::IsOpen() const { return mFile && mFile->IsOpen(); }

uint32 cJQImageFileStream::GetOpenMode() const {
  if (!IsOpen()) return 0;
  sint32 access = 0, creation = 0, share = 0;
  if (!mFile->GetOpenFlags(access, creation, share)) return 0;
  return static_cast<uint32>(access) & 3;
}

std::string cJQImageFileStream::GetPath() const {
  const char* name = mFile ? mFile->GetNameText() : nullptr;
  return name ? std::string(name) : std::string();
}

bool cJQImageFileStream::ReadSome(void* buffer, uint32& count) {
  if (!mFile) {
    count = 0;
    return false;
  }
  return mFile->ReadPartial(buffer, count);
}

bool cJQImageFileStream::WriteSome(const void* data, uint32& count) {
  if (!mFile) {
    count = 0;
    return false;
  }
  return mFile->WritePartial(data, count);
}

uint32 cJQImageFileStream::Seek(uint32 position) {
  // The file takes a signed position, so a value above 0x7FFFFFFF would turn negative in the cast;
  // it is refused before the file is touched.
  if (!mFile || position > 0x7FFFFFFFu) return 0xFFFFFFFFu;
  sint32 p = mFile->Seek(static_cast<sint32>(position));
  return p < 0 ? 0xFFFFFFFFu : static_cast<uint32>(p);
}

uint32 cJQImageFileStream::Tell() const {
  sint32 p = mFile ? mFile->GetPosition() : -1;
  return p < 0 ? 0xFFFFFFFFu : static_cast<uint32>(p);
}

uint64 cJQImageFileStream::GetSize() const {
  if (!mFile) return 0;
  uint32 size = mFile->GetSize();
  // 0xFFFFFFFF is reported as 0, so a caller can't tell it from an empty file.
  return size == 0xFFFFFFFFu ? 0 : size;
}

bool cJQImageFileStream::Close() { return mFile && mFile->Close(); }

// ---------------------------------------------------------------------------

cJQImageRecordStream::cJQImageRecordStream(cJQDBRecordStream* record) : mpRecord(record) {
  if (mpRecord) mpRecord->AddRef();
}

cJQImageRecordStream::~cJQImageRecordStream() {
  if (mpRecord) mpRecord->Release();
}

uint32 cJQImageRecordStream::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQImageRecordStream::IsOpen() const { return mpRecord && mpRecord->GetAccess() != kJQDBAccessNone; }

uint32 cJQImageRecordStream::GetOpenMode() const { return mpRecord ? (mpRecord->GetAccess() & 3u) : 0; }

bool cJQImageRecordStream::ReadSome(void* buffer, uint32& count) {
  if (!mpRecord) {
    count = 0;
    return false;
  }
  uint32 size = mpRecord->GetSize(), pos = mpRecord->GetPosition();
  // A position past the end gives 0 here instead of wrapping the unsigned subtraction. With size
  // 100, position 90 and a request for 16, the count is cut to 10; at the end it becomes 0 and the
  // read succeeds without reaching ReadBytes.
  uint32 avail = pos < size ? size - pos : 0;
  if (count > avail) count = avail;
  if (count == 0) return true;
  if (!mpRecord->ReadBytes(buffer, count)) {
    count = 0;
    return false;
  }
  return true;
}

bool cJQImageRecordStream::WriteSome(const void* data, uint32& count) {
  if (!mpRecord || !mpRecord->WriteBytes(data, count)) {
    count = 0;
    return false;
  }
  return true;
}

uint32 cJQImageRecordStream::Seek(uint32 position) {
  if (!mpRecord || !mpRecord->SeekTo(position)) return 0xFFFFFFFFu;
  return mpRecord->GetPosition();
}

uint32 cJQImageRecordStream::Tell() const { return mpRecord ? mpRecord->GetPosition() : 0xFFFFFFFFu; }

uint64 cJQImageRecordStream::GetSize() const { return mpRecord ? mpRecord->GetSize() : 0; }
