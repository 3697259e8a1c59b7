#pragma once
// A file-like view of one group of the package database for the game's older
// resource types: resources addressed by type and a 16-bit id, each record
// starting with a 64-byte name header. Status codes: 0 success, -98 not
// found, -96 not writable or not created, -94 no segment takes the resource.
#include <map>
#include <string>
#include <unordered_map>

#include "framework/core/JQString.h"
#include "persist/KVMemoryRecord.h"

constexpr uint32 kCLSIDKVResourceFile = 0x0B54E37D;
constexpr uint32 kIIDKVResourceFile = 0xEB54E473;
constexpr sint32 kKVResNotFound = -98;
constexpr sint32 kKVResNotWritable = -96;
constexpr sint32 kKVResNoSegment = -94;
constexpr uint32 kKVResourceNameSize = 64;

// The 64-byte name header that starts every record of a resource file.
void KVMakeResourceNameHeader(const cIJQString& name, char (&header)[kKVResourceNameSize]);
// A name as the name index holds it once stored: cut to the header, spaces
// and tabs trimmed at both ends.
cJQString KVStoredResourceName(const cIJQString& name);

class cIKVResourceFile : public cIJQUnknown {
 public:
  virtual uint32 GetGroup() = 0;

 protected:
  ~cIKVResourceFile() = default;
};

class cKVResourceFile final : public cIKVResourceFile {
 public:
  cKVResourceFile() = default;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;

  sint32 CreateFile(const cIJQString& path);
  sint32 DeleteFile(const cIJQString& path);
  sint32 Open(uint32 group, uint32 flags);
  sint32 OpenByName(const cIJQString& name, uint32 flags);
  sint32 Reopen() { return Open(mnGroup, 0); }
  sint32 Close(bool purge);
  bool IsWritable();
  uint32 GetOriginClass() const { return mnStatus >> 14; }
  uint32 GetGroup() override { return mnGroup; }
  sint32 GetPath(cIJQString& out);
  void GetFilePath(cIJQString& out);
  sint32 GetName(cIJQString& out);
  void SetName(const cIJQString& name) { msName = name; }
  bool IsOpen() const { return (mnStatus & 1) != 0; }
  bool OpenResource(uint32 type, uint32 id, cKVMemoryRecord** out);
  bool GetResourceName(uint32 type, uint32 id, cIJQString& out);
  bool OpenNamedResource(uint32 type, const cIJQString& name, cKVMemoryRecord** out);
  bool GetResourceId(uint32 type, const cIJQString& name, uint16& out);
  void GetResourceNameOf(cKVMemoryRecord* record, cIJQString& out);
  uint16 GetResourceIdOf(cKVMemoryRecord* record) { return uint16(record->GetKey()->mnInstance & 0xFFFF); }
  uint32 GetResourceTypeOf(cKVMemoryRecord* record) { return record->GetKey()->mnType; }
  void MakeUniqueName(uint32 type, cIJQString& name);
  sint32 AddResource(cKVMemoryRecord* record, uint32 type, uint32 id, const cIJQString& name, uint32 unused);
  sint32 WriteResource(cKVMemoryRecord* record);
  sint32 RemoveResource(cKVMemoryRecord* record);
  sint32 SetResourceInfo(cKVMemoryRecord* record, uint32 type, uint32 id, const cIJQString& name, bool write);

 private:
  ~cKVResourceFile() = default;
  void FindSegments();
  uint16 mnRefCount = 0;
  uint32 mnGroup = 0;
  uint16 mnStatus = 4 << 1;
  cJQString msName;
};

// The process-wide index of resource names by group, type and 16-bit id,
// built from the name headers of a group's records on first use and dropped
// whenever the group changes.
class cKVResourceNameIndex {
 public:
  struct sTypeEntry {
    std::unordered_map<uint16, std::string> names;
    std::unordered_map<std::string, uint16> ids;
  };
  using tTypeMap = std::unordered_map<uint32, sTypeEntry>;

  static cKVResourceNameIndex& Instance();
  tTypeMap& GetTypeTable(uint32 group, cKVResourceFile* file);
  void DropGroup(uint32 group);

 private:
  std::unordered_map<uint32, tTypeMap> mGroups;
};
