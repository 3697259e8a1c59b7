/*
 * Builds resource objects from database records, has them read or write themselves through the
 * record's streams, and translates between loose file names and resource keys using a segment's
 * table of types and extensions. Turning a key into a file name goes through the resource manager,
 * which supplies the resource, and then through the installed name getter, so that direction fails
 * until a getter is set. Both classes start with a reference count of zero and delete themselves
 * in Release.
 */
#include "persist/KVGenericResourceFactory.h"

#include "framework/util/JQPath.h"
#include "persist/JQResourceKey.h"
#include "persist/JQResourceManager.h"

#include <atomic>

namespace {
std::atomic<tKVResourceNameGetter> gNameGetter{nullptr};
}  // namespace

bool cKVGenericResourceFactory::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQPersistResourceFactory)) return false;
  *out = static_cast<cIJQPersistResourceFactory*>(this);
  AddRef();
  return true;
}

uint32 cKVGenericResourceFactory::Release() {
  uint32 n = mnRefCount.load();
  for (;;) {
    // A count of 0 or 1 both end here, so an object released without ever being referenced is
    // deleted instead of wrapping its count.
    if (n <= 1) {
      delete this;
      return 0;
    }
    // A failed exchange reloads n, and the loop tests it again. If two threads both read 2, one
    // stores 1 and the other then sees 1 and deletes.
    if (mnRefCount.compare_exchange_weak(n, n - 1)) return n - 1;
  }
}

bool cKVGenericResourceFactory::CreateAndLoad(cIJQUnknown* recordObject, uint32 iid, void** out, uint32, uint32) {
  cIJQDBRecord* record = JQQuery<cIJQDBRecord>(recordObject, kIIDJQDBRecord);
  if (!record) return false;
  // Copied by value, because the record is released before the type is used.
  const cJQResourceKey key = *record->GetKey();
  record->Release();
  cIJQUnknown* resource = nullptr;
  if (!JQPersistCreateObject(key.mnType, kIIDJQPersistResource, reinterpret_cast<void**>(&resource)) || !resource)
    return false;
  void* answer = nullptr;
  // The interface is asked for before loading, so an unsupported iid costs no read. The answer
  // holds its own reference, which goes to the caller on success and is given back on failure.
  bool ok = resource->QueryInterface(iid, &answer) && Load(resource, recordObject);
  if (ok) *out = answer;
  else if (answer) static_cast<cIJQUnknown*>(answer)->Release();
  resource->Release();
  return ok;
}

bool cKVGenericResourceFactory::Create(uint32 clsid, uint32 iid, void** out, uint32, uint32) {
  return JQPersistCreateObject(clsid, iid, out);
}

bool cKVGenericResourceFactory::Load(cIJQUnknown* resource, cIJQUnknown* record) {
  cIJQSerializable* object = JQQuery<cIJQSerializable>(resource, kIIDJQSerializable);
  cJQIStream* stream = JQQuery<cJQIStream>(record, kIIDJQIStream);
  bool ok = object && stream && object->Read(*stream);
  if (object) object->Release();
  if (stream) stream->Release();
  return ok;
}

bool cKVGenericResourceFactory::Save(cIJQUnknown* resource, cIJQUnknown* record) {
  cIJQSerializable* object = JQQuery<cIJQSerializable>(resource, kIIDJQSerializable);
  cJQOStream* stream = JQQuery<cJQOStream>(record, kIIDJQOStream);
  bool ok = object && stream && object->Write(*stream);
  if (object) object->Release();
  if (stream) stream->Release();
  return ok;
}

bool cKVResourceFileNameMapper::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQDBFileNameMapper)) return false;
  *out = static_cast<cIJQDBFileNameMapper*>(this);
  AddRef();
  return true;
}

uint32 cKVResourceFileNameMapper::Release() {
  uint32 n = mnRefCount.load();
  for (;;) {
    if (n <= 1) {
      delete this;
      return 0;
    }
    if (mnRefCount.compare_exchange_weak(n, n - 1)) return n - 1;
  }
}

bool cKVResourceFileNameMapper::IsSegmentSupported(const char*, cIJQDBSegmentDirectoryFiles* segment) {
  return segment && segment->HasTypeExtensionTable();
}

bool cKVResourceFileNameMapper::GetKeyFromFileName(const char* fileName, cJQResourceKey& out,
                                                   cIJQDBSegmentDirectoryFiles* segment) {
  if (!segment || !fileName || !segment->HasTypeExtensionTable()) return false;
  cJQString name, extension;
  JQSplitPath(cJQString(fileName), nullptr, nullptr, &name, &extension);
  const char* ext = extension.ToChar();
  // Skips the dot, so ".abc" is looked up as "abc"; a name without an extension is refused below.
  if (*ext == '.') ++ext;
  uint32 type = 0;
  if (!*ext || !segment->TypeFromExtension(ext, type)) return false;
  return ParseResourceName(out, name.ToChar(), type, nullptr);
}

bool cKVResourceFileNameMapper::GetFileNameFromKey(const cJQResourceKey& key, cIJQString& name, cIJQString& extension,
                                                   cIJQDBSegmentDirectoryFiles* segment) {
  if (!segment || !segment->HasTypeExtensionTable()) return false;
  // Asked first, so a type missing from the table fails before any resource is fetched. A later
  // failure can leave the extension already filled in.
  if (!segment->ExtensionFromType(key.mnType, extension)) return false;
  cIJQResourceManager* manager = nullptr;
  if (!JQLookupService(kResourceManagerService, kIIDResourceManager, reinterpret_cast<void**>(&manager)) || !manager)
    return false;
  cIJQUnknown* resource = nullptr;
  bool ok = manager->GetResource(key, kIIDKVSceneGraphResource, reinterpret_cast<void**>(&resource), 0, 0) && resource;
  if (ok) {
    // Loaded once, so the null test and the call use the same pointer even if another thread
    // installs a new getter in between.
    const tKVResourceNameGetter getter = gNameGetter.load();
    ok = getter && getter(resource, name);
    resource->Release();
  }
  manager->Release();
  return ok;
}

void KVSetResourceNameGetter(tKVResourceNameGetter getter) { gNameGetter.store(getter); }
