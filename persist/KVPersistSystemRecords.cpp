// The persistence system's operations on records of resource files: objects
// that live in a resource file are written into a memory record and handed
// to the file, and read back from the memory record the file supplies.
#include "persist/KVCatalogStrings.h"
#include "persist/KVMemoryRecord.h"
#include "persist/KVPersistSystem.h"
#include "persist/KVResourceFile.h"
#include "persist/KVStringSet.h"

// Failure is reported through the status: -97 for a null `out` or a file that is not a
// cKVResourceFile, -98 when the file yields no record, -92 when the record lacks the interface
// `iid`.
bool cKVPersistSystem::OpenFileResource(cIKVResourceFile* fileFace, uint32 type, uint32 number, uint32 iid, void** out,
                                        sint32* status) {
  auto* file = dynamic_cast<cKVResourceFile*>(fileFace);
  sint32 local = 0;
  // Pointing a null status at a local lets every later path write it unchecked.
  if (!status) status = &local;
  if (!file || !out) {
    *status = -97;
    return false;
  }
  cKVMemoryRecord* record = nullptr;
  if (!file->OpenResource(type, number, &record) || !record) {
    *status = -98;
    return false;
  }
  const bool ok = record->QueryInterface(iid, out);
  // Drops the reference OpenResource gave; on success the caller keeps the one QueryInterface
  // added.
  record->Release();
  *status = ok ? 0 : -92;
  return ok;
}

bool cKVPersistSystem::CreateMemoryRecord(uint32 iid, void** out) {
  auto* record = new cKVMemoryRecord();
  // Holding a reference across the query means the Release below frees the record if `iid` is not
  // supported.
  record->AddRef();
  const bool ok = record->QueryInterface(iid, out);
  record->Release();
  return ok;
}

bool cKVPersistSystem::StoreRecordInResourceFile(cIKVResourceFile* fileFace, cIJQUnknown* recordObject, uint32 type,
                                                 uint32 number, const char* text) {
  auto* file = dynamic_cast<cKVResourceFile*>(fileFace);
  cKVMemoryRecord* record = JQQuery<cKVMemoryRecord>(recordObject, kIIDKVMemoryRecord);
  if (!file || !record) {
    // The query may have succeeded although the file cast failed, so its reference is given back
    // here.
    if (record) record->Release();
    return false;
  }
  // AddResource returns 0 for success, which becomes true here.
  bool ok = file->AddResource(record, type, number, cJQString(text ? text : ""), 1) == 0;
  record->Release();
  return ok;
}

sint32 cKVPersistSystem::WriteResourceRecord(cIJQStreamObject* object, cIKVResourceFile* file, uint32 number) {
  if (!object || !file) return -1;
  auto* record = new cKVMemoryRecord();
  record->AddRef();
  const uint32 type = object->GetClassID();
  // The key keeps only the low 16 bits: number 0x12345 gives instance 0x2345.
  record->SetKey({type, file->GetGroup(), number & 0xFFFF, 0});
  // The object fills the record first; if that fails, the file is not touched.
  bool ok = object->Write(*record->GetOutputStream()) &&
            StoreRecordInResourceFile(file, static_cast<cIJQDBRecord*>(record), type, number, nullptr);
  record->Release();
  return ok ? 0 : -1;
}

sint32 cKVPersistSystem::ReadResourceRecord(cIJQStreamObject* object, cIKVResourceFile* file, uint32 number,
                                            cIJQUnknown* extra) {
  if (!object) return -97;
  cKVMemoryRecord* record = nullptr;
  sint32 status = 0;
  // A null file needs no check of its own: the cast in OpenFileResource fails and -97 comes back.
  if (!OpenFileResource(file, object->GetClassID(), number, kIIDKVMemoryRecord, reinterpret_cast<void**>(&record),
                        &status))
    return status;
  if (extra) record->GetInputStream()->SetContext(extra);
  const cJQResourceKey key{object->GetClassID(), file->GetGroup(), number & 0xFFFF, 0};
  SendEvent(2, key);
  const bool ok = object->Read(*record->GetInputStream());
  // Sent whether or not the read succeeded, so each event 2 is paired with a 3.
  SendEvent(3, key);
  record->Release();
  return ok ? 0 : -91;
}

bool cKVPersistSystem::GetNumberedStringList(const cJQResourceKey& key, uint32 iid, void** out) {
  if (IsResourceCached(key)) return GetResource(key, iid, out, 0, 0);
  auto* list = new cKVStringList();
  list->AddRef();
  // A negative result is a failure: nothing is added and `out` is not written.
  bool ok = list->Load(key.mnGroup, key.mnInstance) >= 0;
  if (ok) {
    AddResource(list);
    ok = list->QueryInterface(iid, out);
  }
  list->Release();
  return ok;
}
