#pragma once
// File access of the package segments. Every byte a segment reads or writes
// goes through these two small interfaces, so that a segment can be given a
// different file system (tests give one that fails the n-th write, length
// change, sync or rename).
#include <memory>
#include <string>

#include "framework/core/JQTypes.h"

class cIJQDBFile {
 public:
  virtual ~cIJQDBFile() = default;
  // write = false: an existing file, read only. write = true: read and write,
  // created when missing (never truncated); fails while another open of the
  // file holds it for writing.
  virtual bool Open(const std::string& path, bool write) = 0;
  // Creates a new file that must not exist yet (read and write).
  virtual bool Create(const std::string& path) = 0;
  virtual bool Close() = 0;
  virtual bool IsOpen() const = 0;
  virtual bool IsWritable() const = 0;
  // The size, or 0 when not open.
  virtual uint64 GetSize() = 0;
  // Exactly n bytes at `offset`; false on a short read.
  virtual bool ReadAt(uint64 offset, void* buffer, uint32 n) = 0;
  // Up to n bytes; the number read (0 at or past the end, or on failure).
  virtual uint32 ReadAtUpTo(uint64 offset, void* buffer, uint32 n) = 0;
  virtual bool WriteAt(uint64 offset, const void* data, uint32 n) = 0;
  virtual bool SetLength(uint64 length) = 0;
  // Hands buffered bytes to the system.
  virtual bool Flush() = 0;
  // Waits until the file's bytes are on disk.
  virtual bool Commit() = 0;
  virtual const std::string& GetPath() const = 0;
  // Buffer size hints (-1 = default); the plain files ignore them.
  virtual void SetBufferSizes(sint32, sint32) {}
  // True while another open of the file (in this process or another) holds
  // it for reading: its reader may still name areas this open has freed.
  virtual bool IsReadElsewhere() { return false; }
};

class cIJQDBFileSystem {
 public:
  virtual ~cIJQDBFileSystem() = default;
  virtual std::unique_ptr<cIJQDBFile> NewFile() = 0;
  // Moves `from` onto `to`, replacing `to` atomically when it exists; the
  // moved file then takes the permissions of the file it replaces.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  virtual bool Remove(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Makes a directory's entries (renames, new files) durable.
  virtual bool SyncDirectory(const std::string& directory) = 0;
  // Creates a new empty file named directory + prefix + process id + "-" +
  // number + ".tmp" that did not exist before (with the permissions of any
  // new file); false when none could be made.
  virtual bool MakeUniqueFile(const std::string& directory, const std::string& prefix, std::string& out) = 0;
  // The same inside the process's private temporary folder (mode 0700), the
  // file readable by its owner only.
  virtual bool MakeTempFile(const std::string& prefix, std::string& out) = 0;
  // Modification time (seconds) and size; false when the file cannot be examined.
  virtual bool GetTimeAndSize(const std::string& path, uint32& time, uint64& size) = 0;
  // Makes one folder (its parent exists); false when it cannot be made or
  // something is already there.
  virtual bool MakeDirectory(const std::string& path);
};

// The file system of the host (shared, never destroyed).
cIJQDBFileSystem* JQDBDefaultFileSystem();

// Makes the folder and any missing folder above it. Each folder made is named
// in its parent by an entry that only a sync of the parent makes durable
// (without it a power loss can take the folder and every file saved into
// it), so the parent is synced after each one. True when the folder exists
// at the end and every sync succeeded.
bool JQDBMakeFolders(cIJQDBFileSystem* fs, const std::string& folder);

// Temporary files (MakeUniqueFile, MakeTempFile) carry the process id of
// their maker in their names. One whose maker is gone, and that no open holds
// for writing, was left by a process that stopped before it could rename or
// remove it: it is removed (true). Any other file is left alone, names of
// another form (older temporary files among them) included.
bool JQDBRemoveAbandonedTempFile(cIJQDBFileSystem* fs, const std::string& path, const std::string& prefix);
// The same for every file of the folder whose name starts with `prefix`.
void JQDBRemoveAbandonedTempFiles(cIJQDBFileSystem* fs, const std::string& folder, const std::string& prefix);

// The private temporary folders (MakeTempFile) of processes that are gone:
// "jqdb-<process id>-XXXXXX" in `base`, folders of this user. Their files
// are removed, then the folder. The first MakeTempFile of a process does it.
void JQDBRemoveAbandonedPrivateFolders(const std::string& base);

// The folder part of a path (up to and including the last separator; empty
// when there is none).
std::string JQDBPathDirectory(const std::string& path);
