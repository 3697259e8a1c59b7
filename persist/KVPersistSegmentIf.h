#pragma once
// The interfaces through which the persistence system talks to the product
// segments (the package segment over a packed file and the folder segment
// over a directory of record files): the product segment interface, the
// editing interface, the persistence context of package segments, the
// directory-files settings the persistence system configures, and key
// mappers. Segment classes answer these ids with these interfaces.
#include "framework/core/JQString.h"
#include "persist/JQDBSegment.h"

constexpr uint32 kIIDKVPersistSegment = 0x3B2271BB;
constexpr uint32 kIIDKVSegmentEditing = 0x8CEEC300;
constexpr uint32 kIIDJQPersistContext = 0xAD095A01;
constexpr uint32 kIIDJQDBSegmentDirectoryFiles = 0x856C8CF7;
constexpr uint32 kIIDJQDBFileNameMapper = 0x489B753D;
constexpr uint32 kClsidKVFolderSegment = 0x9AF5E881;
constexpr uint32 kClsidKVPackageSegment = 0x9AF5E892;

// A key mapper: Map copies the source key to out and answers whether it
// changed anything it is responsible for.
class cIKVKeyMapper : public cIJQUnknown {
 public:
  virtual bool Map(const cJQResourceKey& source, cJQResourceKey& out) = 0;

 protected:
  ~cIKVKeyMapper() = default;
};

class cIKVPersistSegment : public cIJQUnknown {
 public:
  virtual cJQDBSegment* GetSegment() = 0;
  virtual uint32 GetOwnGroup() = 0;
  virtual void SetOwnGroup(uint32 group) = 0;
  virtual uint32 GetOriginClass() = 0;
  virtual void SetOriginClass(uint32 origin) = 0;
  virtual void AddReadMapper(cIKVKeyMapper* mapper) = 0;
  virtual void AddWriteMapper(cIKVKeyMapper* mapper) = 0;
  virtual bool MapKeyForWrite(const cJQResourceKey& key, cJQResourceKey& out) = 0;
  virtual bool MapKeyForRead(const cJQResourceKey& key, cJQResourceKey& out) = 0;
  // Mode 0xFFFFFFFF removes the type's entry.
  virtual bool SetTypeMode(uint32 type, uint32 mode) = 0;
  // 0xFFFFFFFF when the type has no mode.
  virtual uint32 GetTypeMode(uint32 type) = 0;

 protected:
  ~cIKVPersistSegment() = default;
};

class cIKVSegmentEditing : public cIJQUnknown {
 public:
  virtual cJQDBSegment* GetSegment() = 0;
  virtual bool BeginEditing() = 0;
  virtual bool IsEditing() = 0;
  virtual bool IsUnchanged() = 0;
  virtual bool Commit() = 0;
  virtual bool StopEditing(bool keep) = 0;
  virtual void SetDeleteIfEmpty(bool on) = 0;

 protected:
  ~cIKVSegmentEditing() = default;
};

// Also the context the persist serializer takes with each read and write.
class cIJQPersistContext : public cIJQUnknown {
 public:
  virtual bool MapKeyForWrite(const cJQResourceKey& key, cJQResourceKey& out) = 0;
  virtual bool MapKeyForRead(const cJQResourceKey& key, cJQResourceKey& out) = 0;
  // 0xFFFFFFFF: no context group yet.
  virtual uint32 GetContextGroup() = 0;
  virtual void SetContextGroup(uint32 group) = 0;

 protected:
  ~cIJQPersistContext() = default;
};

class cIJQDBSegmentDirectoryFiles;

// Turns record keys into file names and back for a folder of loose resources.
class cIJQDBFileNameMapper : public cIJQUnknown {
 public:
  virtual bool IsSegmentSupported(const char* path, cIJQDBSegmentDirectoryFiles* segment) = 0;
  virtual bool GetKeyFromFileName(const char* fileName, cJQResourceKey& out, cIJQDBSegmentDirectoryFiles* segment) = 0;
  virtual bool GetFileNameFromKey(const cJQResourceKey& key, cIJQString& name, cIJQString& extension,
                                  cIJQDBSegmentDirectoryFiles* segment) = 0;

 protected:
  ~cIJQDBFileNameMapper() = default;
};

// The settings of a directory-files segment that the persistence system uses.
class cIJQDBSegmentDirectoryFiles : public cIJQUnknown {
 public:
  virtual cJQDBSegment* GetSegment() = 0;
  virtual void GetPath(cIJQString& out) = 0;
  virtual void SetMatchWithoutInstanceHigh(bool on) = 0;
  virtual void SetIgnoreInstanceHigh(bool on) = 0;
  virtual void SetDefaultGroup(uint32 group) = 0;
  // Extension without the leading '.'.
  virtual bool AddTypeExtension(uint32 type, const char* extension) = 0;
  virtual void SetFileNameMapper(cIJQDBFileNameMapper* mapper) = 0;
  virtual bool GetRecordFileName(const cJQResourceKey& key, cIJQString& out) = 0;
  // False when the segment has no type/extension table.
  virtual bool HasTypeExtensionTable() = 0;
  virtual bool TypeFromExtension(const char* extension, uint32& type) = 0;
  virtual bool ExtensionFromType(uint32 type, cIJQString& extension) = 0;

 protected:
  ~cIJQDBSegmentDirectoryFiles() = default;
};
