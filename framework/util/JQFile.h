#pragma once
// The framework's file object: names one file by a UTF-8 path and reads and
// writes it with 32-bit positions, optional read and write buffers in memory,
// a cached size and a stored error code.
#include "framework/core/JQString.h"
#include "framework/core/JQTypes.h"
#include "framework/core/JQUnknown.h"

constexpr uint32 kClsidJQFile = 0xEB0ABB55;
constexpr uint32 kIIDJQFile = 0xE0203645;

// Access bits.
constexpr sint32 kJQFileRead = 1;
constexpr sint32 kJQFileWrite = 2;
// Creation modes.
constexpr sint32 kJQFileCreateNew = 0;
constexpr sint32 kJQFileCreateAlways = 1;
constexpr sint32 kJQFileOpenExisting = 2;
constexpr sint32 kJQFileOpenAlways = 3;
constexpr sint32 kJQFileTruncateExisting = 4;
// Share bits (2 grants reading and writing).
constexpr sint32 kJQFileShareRead = 1;
constexpr sint32 kJQFileShareWrite = 2;

// Seek origins.
constexpr sint32 kJQSeekBegin = 0;
constexpr sint32 kJQSeekCurrent = 1;
constexpr sint32 kJQSeekEnd = 2;

// Stored error codes; any other stored value is the system's error number
// (Windows numbering), e.g. 2 file not found, 3 path not found, 223 file too
// large for 32-bit positions.
constexpr uint32 kJQFileErrorNone = 0x20000000;
constexpr uint32 kJQFileErrorAlreadyExists = 0x20000001;
constexpr uint32 kJQFileErrorAccessDenied = 0x20000002;

// Largest buffer capacity SetBufferSizes accepts.
constexpr uint32 kJQFileMaxBufferSize = 2048000;

class cIJQFile : public cIJQUnknown {
 public:
  // Already open: true, nothing changes. A creation mode outside 0..4 gives
  // false without touching the object or its stored error.
  virtual bool Open(sint32 access, sint32 creationMode, sint32 share) = 0;
  virtual bool IsOpen() = 0;
  // False when not open, or when writing out the write buffer or closing the
  // handle failed (the object is closed either way).
  virtual bool Close() = 0;
  // The logical position; -1 when not open.
  virtual sint32 GetPosition() = 0;
  // 0xFFFFFFFF on failure (also for a file of 4 GiB or more).
  virtual uint32 GetSize() = 0;
  virtual bool SetLength(uint32 length) = 0;
  virtual sint32 SeekToBegin() = 0;
  virtual sint32 SeekToEnd() = 0;
  virtual sint32 SeekBy(sint32 offset) = 0;
  virtual sint32 Seek(sint32 position) = 0;
  // Returns the new logical position (the unchanged one after a failed move,
  // -1 when not open).
  virtual sint32 SeekFrom(sint32 offset, sint32 origin) = 0;
  // True only when all count bytes were delivered.
  virtual bool Read(void* buffer, uint32 count) = 0;
  // On return count holds the bytes delivered (short at the end of the file).
  virtual bool ReadPartial(void* buffer, uint32& count) = 0;
  virtual bool Write(const void* buffer, uint32 count) = 0;
  virtual bool WritePartial(const void* buffer, uint32& count) = 0;
  // Writes the write buffer out; false when not open or the write-out failed.
  virtual bool Flush() = 0;
  // Asks the system to write its own buffers of the file to disk.
  virtual bool Commit() = 0;
  // Closes when open, then deletes the named file.
  virtual bool Delete() = 0;
  // Closes when open, moves the file, then takes the new path as its name
  // whether or not the move succeeded.
  virtual bool Rename(const cIJQString& newPath) = 0;
  virtual bool Exists() = 0;
  virtual bool CopyFromFile(cIJQFile* other, bool overwrite) = 0;
  virtual bool CopyFromPath(const cIJQString& path, bool overwrite) = 0;
  virtual const cJQString& GetName() = 0;
  virtual bool GetNameInto(cIJQString& out) = 0;
  virtual const char* GetNameText() = 0;
  // A null text changes nothing; an open handle stays as it is.
  virtual void SetName(const char* text) = 0;
  virtual void SetName(const cIJQString& text) = 0;
  virtual bool GetOpenFlags(sint32& access, sint32& creationMode, sint32& share) = 0;
  virtual void GetBufferSizes(uint32& readCapacity, uint32& writeCapacity) = 0;
  // Each value: -1 -> 0, rounded down to even, 1..3 -> 4, capped at 2,048,000.
  virtual bool SetBufferSizes(sint32 readCapacity, sint32 writeCapacity) = 0;
  // The last stored error (kJQFileErrorNone in a fresh object).
  virtual uint32 GetLastError() = 0;

 protected:
  ~cIJQFile() = default;
};

class cJQFile : public cIJQFile {
 public:
  cJQFile();
  explicit cJQFile(const cIJQString& name);
  explicit cJQFile(const char* name);
  cJQFile(const cJQFile&) = delete;
  cJQFile& operator=(const cJQFile&) = delete;
  virtual ~cJQFile();

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  uint32 Release() override;

  bool Open(sint32 access, sint32 creationMode, sint32 share) override;
  bool IsOpen() override { return mbOpen; }
  bool Close() override;
  sint32 GetPosition() override;
  uint32 GetSize() override;
  bool SetLength(uint32 length) override;
  sint32 SeekToBegin() override { return SeekFrom(0, kJQSeekBegin); }
  sint32 SeekToEnd() override { return SeekFrom(0, kJQSeekEnd); }
  sint32 SeekBy(sint32 offset) override { return SeekFrom(offset, kJQSeekCurrent); }
  sint32 Seek(sint32 position) override { return SeekFrom(position, kJQSeekBegin); }
  sint32 SeekFrom(sint32 offset, sint32 origin) override;
  bool Read(void* buffer, uint32 count) override;
  bool ReadPartial(void* buffer, uint32& count) override;
  bool Write(const void* buffer, uint32 count) override;
  bool WritePartial(const void* buffer, uint32& count) override;
  bool Flush() override;
  bool Commit() override;
  bool Delete() override;
  bool Rename(const cIJQString& newPath) override;
  bool Exists() override;
  bool CopyFromFile(cIJQFile* other, bool overwrite) override;
  bool CopyFromPath(const cIJQString& path, bool overwrite) override;
  const cJQString& GetName() override { return msName; }
  bool GetNameInto(cIJQString& out) override;
  const char* GetNameText() override { return msName.ToChar(); }
  void SetName(const char* text) override;
  void SetName(const cIJQString& text) override;
  bool GetOpenFlags(sint32& access, sint32& creationMode, sint32& share) override;
  void GetBufferSizes(uint32& readCapacity, uint32& writeCapacity) override;
  bool SetBufferSizes(sint32 readCapacity, sint32 writeCapacity) override;
  uint32 GetLastError() override { return mnLastError; }

 protected:
  // Stores a system error number, translated (183 and 5 to their own codes).
  void StoreError(uint32 systemError);

 private:
  bool FlushWriteBuffer();
  bool FillReadBuffer();
  // Fills the read buffer from `target` with one positional read, leaving
  // the system position where it is (random reads save the seek).
  bool FillReadBufferAt(sint64 target);
  void ForgetReadBuffer();
  void RereadSystemPosition();
  bool MoveSystemPosition(sint64 target);

  cJQString msName;
  bool mbOpen = false;
  bool mbSizeKnown = false;
  void* mnHandle = nullptr;  // the system handle while open
  sint32 mnAccess = 0;
  sint32 mnCreationMode = 0;
  sint32 mnShare = 0;
  uint32 mnRefCount = 0;
  uint32 mnLastError = kJQFileErrorNone;
  uint32 mnCachedSize = 0;
  // Positions are kept wide so that a move past 32 bits is caught and refused.
  sint64 mnLogicalPosition = 0;
  sint64 mnSystemPosition = 0;

  uint32 mnReadCapacity = 0;
  uint8* mpReadBuffer = nullptr;
  sint64 mnReadBufferPosition = 0;
  uint32 mnReadBufferValid = 0;

  uint32 mnWriteCapacity = 0;
  uint8* mpWriteBuffer = nullptr;
  sint64 mnWriteBufferPosition = 0;
  uint32 mnWriteBufferFilled = 0;
};

// The component factory of kClsidJQFile: a closed object without a name, with
// no reference yet (the creator adds the first).
cIJQUnknown* JQCreateFileObject();

// The UTF-16 form of a UTF-8 path.
cJQWString JQToWidePath(const cIJQString& path);

// Resolves a shortcut path (one ending in ".lnk", letter case not
// significant). Returns 0 for a path that is no shortcut, -1 when no target
// could be had, else the target's length + 1 with the target copied into the
// buffer (cut to the buffer size, zero-terminated). Here a shortcut is a
// symbolic link named "*.lnk".
int JQResolveShortcut(const char* path, char* buffer, int bufferSize);
