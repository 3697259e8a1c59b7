/*
 * Reads and writes one file through optional read and write buffers, with positions limited to 32
 * bits. mnLogicalPosition is where the caller stands and mnSystemPosition is where the system's
 * file pointer stands; they part while bytes are buffered, and each operation brings them together
 * before it relies on the pointer. The two buffers never hold data together: a read first writes
 * out pending bytes, a write first drops what was read ahead. Failures of the system layer are
 * turned into mnLastError by StoreError, mostly in the public methods.
 */
#include "framework/util/JQFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/util/JQFileOS.h"
#include "framework/util/JQFileSystem.h"
#include "framework/util/JQSystemPath.h"

namespace {

// Positions are 32-bit values and 0xFFFFFFFF is the failure result, so the
// largest usable position is one below it.
constexpr sint64 kMaxPosition = 0xFFFFFFFEll;
// Passed to StoreError wherever a size or position exceeds kMaxPosition.
constexpr uint32 kErrorFileTooLarge = 223;

// Zero and negative values turn buffering off, 1 to 3 become 4, and the rest is rounded down to an
// even number and capped: 7 gives 6.
uint32 NormaliseCapacity(sint32 value) {
  if (value < 0) return 0;
  if (value >= 1 && value <= 3) return 4;
  uint32 result = static_cast<uint32>(value) & ~1u;
  return std::min(result, kJQFileMaxBufferSize);
}

}  // namespace

cJQFile::cJQFile() = default;

cJQFile::cJQFile(const cIJQString& name) : msName(name) {}

cJQFile::cJQFile(const char* name) {
  if (name) msName = name;
}

cJQFile::~cJQFile() {
  // Close writes out pending bytes, so it has to run before the write buffer is freed.
  if (mbOpen) Close();
  std::free(mpReadBuffer);
  std::free(mpWriteBuffer);
}

bool cJQFile::QueryInterface(uint32 iid, void** out) {
  if (iid == kIIDJQUnknown || iid == kIIDJQFile) {
    *out = static_cast<cIJQFile*>(this);
    AddRef();
    return true;
  }
  return false;
}

uint32 cJQFile::AddRef() { return ++mnRefCount; }

uint32 cJQFile::Release() {
  // Counts of 0 and 1 both delete, so an object that nobody ever called AddRef on can also be
  // released.
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

// Two system codes have their own constants in this class; the others are stored as they are.
void cJQFile::StoreError(uint32 systemError) {
  if (systemError == 183) {
    mnLastError = kJQFileErrorAlreadyExists;
  } else if (systemError == 5) {
    mnLastError = kJQFileErrorAccessDenied;
  } else {
    mnLastError = systemError;
  }
}

bool cJQFile::Open(sint32 access, sint32 creationMode, sint32 share) {
  // An open file is left as it is: the new access, mode and share values are ignored.
  if (mbOpen) return true;
  if (creationMode < kJQFileCreateNew || creationMode > kJQFileTruncateExisting) return false;

  std::string path = msName.ToChar();
  char target[260];
  const int resolved = JQResolveShortcut(path.c_str(), target, sizeof(target));
  // The result counts the closing zero, so 260 still fits the buffer whole. A longer target was
  // cut off in the buffer, and the original path is then used, as it is for 0 and -1.
  if (resolved > 0 && resolved <= static_cast<int>(sizeof(target))) path = target;

  const nJQFileOS::tHandle handle = nJQFileOS::OpenFile(path.c_str(), access, creationMode, share);
  if (handle == nJQFileOS::InvalidHandle()) {
    StoreError(nJQFileOS::LastError());
    return false;
  }
  // Fetched at once, because the size query below may change the system's last error.
  const uint32 openError = nJQFileOS::LastError();
  // Positions are 32 bits wide: a file that cannot be addressed whole is
  // refused with a clear error instead of wrapping around.
  uint64 size = 0;
  if (nJQFileOS::GetFileSize(handle, size) && size > static_cast<uint64>(kMaxPosition)) {
    nJQFileOS::CloseFile(handle);
    StoreError(kErrorFileTooLarge);
    return false;
  }
  mbOpen = true;
  mnHandle = handle;
  // These two modes also succeed on a file that was already there, and the system reports that
  // through its error code. Storing it lets the caller tell a new file from an existing one.
  if (creationMode == kJQFileCreateAlways || creationMode == kJQFileOpenAlways) StoreError(openError);
  mnAccess = access;
  mnCreationMode = creationMode;
  mnShare = share;
  mnSystemPosition = 0;
  mnLogicalPosition = 0;
  // Both buffers start empty, while their memory may remain from an earlier opening and is used
  // again.
  mnReadBufferValid = 0;
  mnReadBufferPosition = 0;
  mnWriteBufferFilled = 0;
  mnWriteBufferPosition = 0;
  mbSizeKnown = false;
  return true;
}

bool cJQFile::Close() {
  if (!mbOpen) return false;
  // A failed write-out of buffered bytes is reported: the data is lost.
  bool ok = FlushWriteBuffer();
  mnReadBufferValid = 0;
  mnWriteBufferFilled = 0;
  if (!nJQFileOS::CloseFile(mnHandle)) {
    StoreError(nJQFileOS::LastError());
    ok = false;
  }
  mnHandle = nullptr;
  mnAccess = mnCreationMode = mnShare = 0;
  mnSystemPosition = 0;
  mnLogicalPosition = 0;
  mbOpen = false;
  mbSizeKnown = false;
  return ok;
}

// Positions from 0x80000000 up come back as negative numbers, so callers must convert the result
// to uint32. Only -1 means failure, as kMaxPosition keeps 0xFFFFFFFF from being a position.
sint32 cJQFile::GetPosition() {
  if (!mbOpen) return -1;
  return static_cast<sint32>(static_cast<uint32>(mnLogicalPosition));
}

// Asks the system where its pointer is after a failed operation. The error code is saved around
// the query, so that the caller can still store the one of the original failure.
void cJQFile::RereadSystemPosition() {
  sint64 position = 0;
  const uint32 error = nJQFileOS::LastError();
  if (nJQFileOS::SeekFile(mnHandle, 0, kJQSeekCurrent, position)) mnSystemPosition = position;
  nJQFileOS::SetLastError(error);
}

// Moves the system pointer only; the caller's position is left to the calling method. An unusable
// target sets the system error too, so callers fetch every failure the same way.
bool cJQFile::MoveSystemPosition(sint64 target) {
  if (target < 0 || target > kMaxPosition) {
    nJQFileOS::SetLastError(target < 0 ? 131 : kErrorFileTooLarge);
    return false;
  }
  sint64 position = 0;
  if (!nJQFileOS::SeekFile(mnHandle, target, kJQSeekBegin, position)) {
    RereadSystemPosition();
    return false;
  }
  mnSystemPosition = position;
  return true;
}

// Only the bytes are given up. The logical position stays, so the system pointer may now be ahead
// of it and has to be moved back before it is used.
void cJQFile::ForgetReadBuffer() { mnReadBufferValid = 0; }

// Writes the pending bytes at the system position, which is where the buffer begins. A failure
// drops them as well: the buffer is empty afterwards either way, and the position is what the
// system reports.
bool cJQFile::FlushWriteBuffer() {
  if (mnWriteBufferFilled == 0) {
    mnWriteBufferPosition = mnSystemPosition;
    return true;
  }
  uint32 done = 0;
  bool ok = nJQFileOS::WriteFile(mnHandle, mpWriteBuffer, mnWriteBufferFilled, done);
  if (ok) {
    mnSystemPosition += done;
  } else {
    RereadSystemPosition();
  }
  mnWriteBufferPosition = mnSystemPosition;
  mnWriteBufferFilled = 0;
  return ok;
}

bool cJQFile::FillReadBuffer() {
  if (!mpReadBuffer) {
    mpReadBuffer = static_cast<uint8*>(std::malloc(mnReadCapacity));
    if (!mpReadBuffer) return false;
  }
  mnReadBufferPosition = mnSystemPosition;
  // The read stops at the last usable position: from 0xFFFFFFF0 at most 14 bytes are requested,
  // whatever the capacity.
  const uint32 room = static_cast<uint32>(std::min<sint64>(mnReadCapacity, kMaxPosition - mnSystemPosition));
  uint32 done = 0;
  if (!nJQFileOS::ReadFile(mnHandle, mpReadBuffer, room, done)) {
    mnReadBufferPosition = 0;
    mnReadBufferValid = 0;
    RereadSystemPosition();
    return false;
  }
  mnReadBufferValid = done;
  mnSystemPosition += done;
  return true;
}

// Fills the buffer from any position. When the system pointer is already there, a plain read moves
// it along; otherwise a positioned read is used and mnSystemPosition stays unchanged. The logical
// and system positions may therefore differ afterwards.
bool cJQFile::FillReadBufferAt(sint64 target) {
  if (target == mnSystemPosition) return FillReadBuffer();
  if (target < 0 || target > kMaxPosition) {
    nJQFileOS::SetLastError(target < 0 ? 131 : kErrorFileTooLarge);
    return false;
  }
  if (!mpReadBuffer) {
    mpReadBuffer = static_cast<uint8*>(std::malloc(mnReadCapacity));
    if (!mpReadBuffer) return false;
  }
  const uint32 room = static_cast<uint32>(std::min<sint64>(mnReadCapacity, kMaxPosition - target));
  uint32 done = 0;
  if (!nJQFileOS::ReadFileAt(mnHandle, mpReadBuffer, room, static_cast<uint64>(target), done)) {
    mnReadBufferPosition = 0;
    mnReadBufferValid = 0;
    return false;
  }
  mnReadBufferPosition = target;
  mnReadBufferValid = done;
  return true;
}

// On entry count is the number of bytes wanted, on return the number delivered. The end of the
// file is no failure: the result is true with a smaller count, which Read then turns into false.
bool cJQFile::ReadPartial(void* buffer, uint32& count) {
  if (!mbOpen) {
    count = 0;
    return false;
  }
  if (count == 0) return true;
  // Pending bytes go out first, since the file would otherwise still show its old content to this
  // read.
  if (mnWriteBufferFilled > 0) FlushWriteBuffer();

  uint8* out = static_cast<uint8*>(buffer);
  const uint32 wanted = count;

  if (mnReadCapacity == 0) {
    // Bring the file pointer to where the caller reads (they part after a
    // read buffer was dropped by SetBufferSizes).
    if (mnLogicalPosition != mnSystemPosition && !MoveSystemPosition(mnLogicalPosition)) {
      StoreError(nJQFileOS::LastError());
      count = 0;
      return false;
    }
    const uint32 room = static_cast<uint32>(std::min<sint64>(wanted, kMaxPosition - mnSystemPosition));
    uint32 done = 0;
    const bool ok = nJQFileOS::ReadFile(mnHandle, out, room, done);
    if (ok) {
      mnSystemPosition += done;
    } else {
      RereadSystemPosition();
      StoreError(nJQFileOS::LastError());
    }
    mnLogicalPosition = mnSystemPosition;
    count = done;
    return ok;
  }

  uint32 delivered = 0;
  // Serves what the buffer already covers. With a buffer of 100 bytes from position 1000 and the
  // caller at 1090, a read of 30 takes 10 bytes here and leaves 20 to the loop.
  if (mnReadBufferValid > 0 && mnLogicalPosition >= mnReadBufferPosition &&
      mnLogicalPosition < mnReadBufferPosition + mnReadBufferValid) {
    const uint32 offset = static_cast<uint32>(mnLogicalPosition - mnReadBufferPosition);
    const uint32 n = std::min(wanted, mnReadBufferValid - offset);
    std::memcpy(out, mpReadBuffer + offset, n);
    mnLogicalPosition += n;
    delivered = n;
  }
  while (delivered < wanted) {
    ForgetReadBuffer();
    const uint32 remaining = wanted - delivered;
    // Up to twice the capacity goes through the buffer, which keeps the surplus for the next read.
    // At a capacity of 4096, 8192 bytes take two fills, while 8193 are read directly.
    if (remaining <= 2 * mnReadCapacity) {
      if (!FillReadBufferAt(mnLogicalPosition)) {
        count = delivered;
        return false;
      }
      if (mnReadBufferValid == 0) break;  // end of file
      const uint32 n = std::min(remaining, mnReadBufferValid);
      // The buffer was filled from the logical position, so the copy starts at its first byte.
      // After a short fill the loop goes round again and ends when a fill brings nothing.
      std::memcpy(out + delivered, mpReadBuffer, n);
      mnLogicalPosition += n;
      delivered += n;
      continue;
    }
    if (mnLogicalPosition != mnSystemPosition && !MoveSystemPosition(mnLogicalPosition)) {
      count = delivered;
      return false;
    }
    // A large read goes straight into the caller's memory.
    const uint32 room = static_cast<uint32>(std::min<sint64>(remaining, kMaxPosition - mnSystemPosition));
    uint32 done = 0;
    if (!nJQFileOS::ReadFile(mnHandle, out + delivered, room, done)) {
      RereadSystemPosition();
      mnLogicalPosition = mnSystemPosition;
      count = delivered;
      return false;
    }
    mnSystemPosition += done;
    mnLogicalPosition += done;
    delivered += done;
    // One direct read is final: fewer bytes than asked for are reported through count and not
    // tried again.
    break;
  }
  count = delivered;
  return true;
}

bool cJQFile::Read(void* buffer, uint32 count) {
  uint32 done = count;
  return ReadPartial(buffer, done) && done == count;
}

bool cJQFile::WritePartial(const void* buffer, uint32& count) {
  if (!mbOpen) {
    count = 0;
    return false;
  }
  // Bytes read ahead could be outdated by this write, so they are dropped.
  if (mnReadBufferValid > 0) ForgetReadBuffer();
  // After buffered reading or a seek inside the read buffer the system pointer is elsewhere, and
  // the bytes would land in the wrong place. With pending bytes the difference is intended: the
  // logical position is then ahead by just those bytes.
  if (mnWriteBufferFilled == 0 && mnLogicalPosition != mnSystemPosition &&
      !MoveSystemPosition(mnLogicalPosition)) {
    StoreError(nJQFileOS::LastError());
    count = 0;
    return false;
  }
  if (mnLogicalPosition + count > kMaxPosition) {
    // The file would grow past what 32-bit positions can address.
    StoreError(kErrorFileTooLarge);
    count = 0;
    return false;
  }
  const uint8* in = static_cast<const uint8*>(buffer);

  if (mnWriteCapacity > 0) {
    if (!mpWriteBuffer) {
      mpWriteBuffer = static_cast<uint8*>(std::malloc(mnWriteCapacity));
      if (!mpWriteBuffer) {
        count = 0;
        return false;
      }
    }
    if (mnWriteBufferFilled == 0) mnWriteBufferPosition = mnSystemPosition;
    // A write that exactly fills the buffer also ends here and leaves it full until a later
    // operation writes it out.
    if (count <= mnWriteCapacity - mnWriteBufferFilled) {
      std::memcpy(mpWriteBuffer + mnWriteBufferFilled, in, count);
      mnWriteBufferFilled += count;
      mnLogicalPosition += count;
      return true;
    }
    const sint64 start = mnLogicalPosition;
    uint32 taken = 0;
    while (taken < count) {
      // With a buffer left full, n is 0 in the first round and only the flush below happens. For
      // example, with capacity 4, 4 bytes pending and 3 to write, the buffer is emptied first and
      // takes the 3 in the second round.
      const uint32 n = std::min(mnWriteCapacity - mnWriteBufferFilled, count - taken);
      std::memcpy(mpWriteBuffer + mnWriteBufferFilled, in + taken, n);
      mnWriteBufferFilled += n;
      taken += n;
      if (mnWriteBufferFilled == mnWriteCapacity && !FlushWriteBuffer()) {
        // The buffered bytes that did not reach the file are gone: count
        // only this call's bytes the file now holds, and go on from where
        // the file really ends (not past it, which would leave a hole).
        StoreError(nJQFileOS::LastError());
        mnLogicalPosition = mnSystemPosition;
        // Pending bytes of earlier calls come first in the file. If 10 were pending from 90, this
        // call starts at 100; a failure that leaves the file at 103 counts 3 bytes, and one at 95
        // counts 0.
        count = static_cast<uint32>(std::clamp<sint64>(mnSystemPosition - start, 0, count));
        return false;
      }
    }
    mnLogicalPosition += count;
    return true;
  }

  uint32 done = 0;
  const bool ok = nJQFileOS::WriteFile(mnHandle, in, count, done);
  if (ok) {
    mnSystemPosition += done;
  } else {
    RereadSystemPosition();
    StoreError(nJQFileOS::LastError());
  }
  mnLogicalPosition = mnSystemPosition;
  count = done;
  return ok;
}

bool cJQFile::Write(const void* buffer, uint32 count) {
  uint32 done = count;
  return WritePartial(buffer, done) && done == count;
}

// Returns the position after the call, also when the seek failed; the failure itself shows in the
// last error. Only a closed file gives -1.
sint32 cJQFile::SeekFrom(sint32 offset, sint32 origin) {
  if (!mbOpen) return -1;
  sint64 target = offset;
  // The system would count from its own pointer, not from the caller's place. At logical position
  // 10 with the pointer at 4096, an offset of 5 has to become the absolute target 15.
  if (origin == kJQSeekCurrent && mnLogicalPosition != mnSystemPosition) {
    target = mnLogicalPosition + offset;
    origin = kJQSeekBegin;
  }
  // While a read buffer is held, moving the logical position is enough, even to a place outside
  // the buffer: the next read checks the range and refills from there.
  if (mnReadBufferValid > 0 && (origin == kJQSeekBegin || origin == kJQSeekCurrent)) {
    if (origin == kJQSeekCurrent) target = mnLogicalPosition + offset;
    if (target >= 0 && target <= kMaxPosition) {
      mnLogicalPosition = target;
      return GetPosition();
    }
  }
  if ((origin == kJQSeekCurrent && offset == 0) || (origin == kJQSeekBegin && target == mnLogicalPosition)) {
    return GetPosition();
  }
  // Pending bytes must be in the file before the pointer moves; they belong at the old position,
  // and a seek from the end has to count them.
  FlushWriteBuffer();
  if (origin == kJQSeekBegin || origin == kJQSeekCurrent || origin == kJQSeekEnd) {
    const sint64 before = mnSystemPosition;
    sint64 position = 0;
    if (!nJQFileOS::SeekFile(mnHandle, target, origin, position)) {
      RereadSystemPosition();
      StoreError(nJQFileOS::LastError());
      return GetPosition();
    }
    if (position > kMaxPosition) {
      // A seek from the end can pass the largest position, which shows only afterwards, so the
      // pointer is put back where it was.
      nJQFileOS::SeekFile(mnHandle, before, kJQSeekBegin, position);
      RereadSystemPosition();
      StoreError(kErrorFileTooLarge);
      return GetPosition();
    }
    mnSystemPosition = position;
  }
  mnLogicalPosition = mnSystemPosition;
  return GetPosition();
}

// A closed file is measured by its name, an open one by its handle. 0xFFFFFFFF means failure in
// both cases.
uint32 cJQFile::GetSize() {
  if (!mbOpen) {
    const uint32 size = JQGetFileSize(msName);
    if (size == 0xFFFFFFFFu) StoreError(JQGetLastFileError());
    return size;
  }
  if (mbSizeKnown) return mnCachedSize;
  uint64 size = 0;
  if (!nJQFileOS::GetFileSize(mnHandle, size)) {
    StoreError(nJQFileOS::LastError());
    return 0xFFFFFFFFu;
  }
  if (size > static_cast<uint64>(kMaxPosition)) {
    StoreError(kErrorFileTooLarge);
    return 0xFFFFFFFFu;
  }
  // Pending bytes may reach past the end on disk. With 100 bytes on disk and 20 pending from 95,
  // the logical position 115 is the size; pending bytes that lie inside the file leave it at 100.
  if (mnWriteBufferFilled > 0 && static_cast<uint64>(mnLogicalPosition) > size) {
    size = static_cast<uint64>(mnLogicalPosition);
  }
  // Only a file opened without write access keeps its size, as writes through this object would
  // make the stored value wrong.
  if ((mnAccess & kJQFileWrite) == 0) {
    mnCachedSize = static_cast<uint32>(size);
    mbSizeKnown = true;
  }
  return static_cast<uint32>(size);
}

bool cJQFile::SetLength(uint32 length) {
  if (!mbOpen) return false;
  ForgetReadBuffer();
  // Pending bytes go out before the cut; written later, they could make the file grow again.
  FlushWriteBuffer();
  bool ok = true;
  // For a uint32 this holds for 0xFFFFFFFF alone.
  if (length > kMaxPosition) {
    StoreError(kErrorFileTooLarge);
    ok = false;
  } else if ((mnAccess & kJQFileWrite) == 0) {
    StoreError(5);
    ok = false;
  } else if (!MoveSystemPosition(length) || !nJQFileOS::SetEndOfFile(mnHandle)) {
    StoreError(nJQFileOS::LastError());
    ok = false;
  }
  RereadSystemPosition();
  mnLogicalPosition = mnSystemPosition;
  mbSizeKnown = false;
  return ok;
}

// Hands the pending bytes to the system; Commit is the step that asks the system to put its own
// buffers on the disk.
bool cJQFile::Flush() {
  if (!mbOpen) return false;
  const bool ok = FlushWriteBuffer();
  mbSizeKnown = false;
  return ok;
}

// Does not touch the write buffer of this object, so bytes still held there need Flush first.
bool cJQFile::Commit() {
  if (!mbOpen) return false;
  if (!nJQFileOS::FlushFileBuffers(mnHandle)) {
    StoreError(nJQFileOS::LastError());
    return false;
  }
  return true;
}

bool cJQFile::Delete() {
  // Closing first gives up the handle before the file is removed by name.
  if (mbOpen) Close();
  if (!JQDeleteFile(msName)) {
    StoreError(JQGetLastFileError());
    return false;
  }
  return true;
}

bool cJQFile::Rename(const cIJQString& newPath) {
  // Pending bytes are written and the handle is given up before the file is moved by name.
  if (mbOpen) Close();
  const bool ok = JQMoveFile(msName, newPath);
  if (!ok) StoreError(JQGetLastFileError());
  msName.Assign(newPath);
  return ok;
}

bool cJQFile::Exists() {
  if (!JQFileExists(msName)) {
    StoreError(JQGetLastFileError());
    return false;
  }
  return true;
}

bool cJQFile::CopyFromFile(cIJQFile* other, bool overwrite) {
  if (!other) return false;
  return CopyFromPath(other->GetName(), overwrite);
}

// The object's own name is the target and the given path the source.
bool cJQFile::CopyFromPath(const cIJQString& path, bool overwrite) {
  if (!JQCopyFile(path, msName, overwrite)) {
    StoreError(JQGetLastFileError());
    return false;
  }
  return true;
}

bool cJQFile::GetNameInto(cIJQString& out) {
  out.AssignChars(msName.Data(), msName.Length());
  return true;
}

void cJQFile::SetName(const char* text) {
  // A null text keeps the old name. A new name does not affect a file that is already open; Open
  // uses it the next time.
  if (text) msName = text;
}

void cJQFile::SetName(const cIJQString& text) { msName.AssignChars(text.Data(), text.Length()); }

bool cJQFile::GetOpenFlags(sint32& access, sint32& creationMode, sint32& share) {
  // The three outputs stay untouched when the file is closed.
  if (!mbOpen) return false;
  access = mnAccess;
  creationMode = mnCreationMode;
  share = mnShare;
  return true;
}

void cJQFile::GetBufferSizes(uint32& readCapacity, uint32& writeCapacity) {
  readCapacity = mnReadCapacity;
  writeCapacity = mnWriteCapacity;
}

bool cJQFile::SetBufferSizes(sint32 readCapacity, sint32 writeCapacity) {
  const uint32 newRead = NormaliseCapacity(readCapacity);
  const uint32 newWrite = NormaliseCapacity(writeCapacity);
  // The logical position survives the loss of the buffer, and the next read resumes from it.
  if (newRead < mnReadCapacity) ForgetReadBuffer();
  // A smaller block might not hold the pending bytes, so they are written out before it shrinks.
  // When it grows, realloc carries them over.
  if (newWrite < mnWriteCapacity && mbOpen) FlushWriteBuffer();
  if (mpReadBuffer && newRead != mnReadCapacity) {
    std::free(mpReadBuffer);
    mpReadBuffer = nullptr;  // allocated again on first use
    mnReadBufferValid = 0;
  }
  if (mpWriteBuffer && newWrite != mnWriteCapacity) {
    uint8* resized = newWrite ? static_cast<uint8*>(std::realloc(mpWriteBuffer, newWrite)) : nullptr;
    if (newWrite == 0) std::free(mpWriteBuffer);
    mpWriteBuffer = resized;
  }
  mnReadCapacity = newRead;
  mnWriteCapacity = newWrite;
  return true;
}

// Returns 0 when the name does not end in ".lnk" in any letter case, -1 when it is no readable
// link, and otherwise the target's length with its closing zero. That length is the full one even
// if the buffer took only a part, so a result above bufferSize tells of a cut.
int JQResolveShortcut(const char* path, char* buffer, int bufferSize) {
  if (!path) return 0;
  const char* dot = std::strrchr(path, '.');
  if (!dot || strcasecmp(dot, ".lnk") != 0) return 0;
  const std::string systemPath = JQToSystemPath(path, false);
  char target[4096];
  // readlink adds no closing zero; one byte is kept free for it.
  const ssize_t length = ::readlink(systemPath.c_str(), target, sizeof(target) - 1);
  if (length <= 0) return -1;
  target[length] = 0;
  std::string resolved = target;
  // A relative target counts from the folder of the link: "/a/b.lnk" pointing to "c.txt" gives
  // "/a/c.txt".
  if (resolved[0] != '/') {
    const size_t slash = systemPath.find_last_of('/');
    if (slash != std::string::npos) resolved = systemPath.substr(0, slash + 1) + resolved;
  }
  if (buffer && bufferSize > 0) {
    const size_t n = std::min(resolved.size(), static_cast<size_t>(bufferSize - 1));
    std::memcpy(buffer, resolved.data(), n);
    buffer[n] = 0;
  }
  return static_cast<int>(resolved.size()) + 1;
}

// The pointer goes through cIJQFile, the same base that QueryInterface hands out for
// kIIDJQUnknown.
cIJQUnknown* JQCreateFileObject() { return static_cast<cIJQFile*>(new cJQFile()); }

cJQWString JQToWidePath(const cIJQString& path) {
  cJQWString wide;
  cJQString(path).ToWide(wide);
  return wide;
}
