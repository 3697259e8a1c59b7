#include "character/KVCharacterResourceFactory.h"

#include <new>

#include "framework/core/JQSystemService.h"
#include "framework/util/JQPropertySet.h"
#include "framework/util/JQStream.h"
#include "persist/JQDBRecord.h"
#include "persist/JQResourceManager.h"
#include "persist/KVPersistSystem.h"
#include "persist/KVResourceKeyList.h"

const uint32 cKVCharacterResourceFactory::kTypes[3] = {kTypeCharacterDescription, kTypeCharacterCatalogEntry,
                                                       kTypeCharacterPropertySetResource};

namespace {

template <class T>
cJQRefPtr<T> AskCharacter(cIJQUnknown* object, uint32 iid) {
  cJQRefPtr<T> held;
  void* p = nullptr;
  if (object && object->QueryInterface(iid, &p) && p) held.Attach(static_cast<T*>(p));
  return held;
}

// The persistable-resource face of a resource (no reference kept).
cJQRefPtr<cJQPersistResource> PersistOf(cIJQUnknown* resource) {
  return AskCharacter<cJQPersistResource>(resource, kIIDJQPersistResource);
}

cJQRefPtr<cIJQResourceManager> CharacterManager() {
  return cJQServicePtr<cIJQResourceManager>(kResourceManagerService, kIIDResourceManager);
}

cJQResourceKey KeyListKeyOf(const cJQResourceKey& key) {
  return {kTypeKVResourceKeyList, key.mnGroup, key.mnInstance, key.mnInstanceHigh};
}

// The companion key list of a resource key, when one exists.
cJQRefPtr<cKVResourceKeyList> FindCharacterKeyList(const cJQResourceKey& key) {
  cJQRefPtr<cKVResourceKeyList> list;
  cJQRefPtr<cIJQResourceManager> manager = CharacterManager();
  void* p = nullptr;
  if (manager && manager->GetResource(KeyListKeyOf(key), kIIDKVResourceKeyList, &p, 0, 0) && p)
    list.Attach(static_cast<cKVResourceKeyList*>(static_cast<cJQPersistResource*>(p)));
  return list;
}

// The segment of an open record, when it has one.
cJQRefPtr<cJQDBSegment> SegmentOfRecord(cIJQUnknown* recordObject) {
  cJQRefPtr<cJQDBSegment> segment;
  auto record = AskCharacter<cIJQDBRecord>(recordObject, kIIDJQDBRecord);
  auto* dbRecord = dynamic_cast<cJQDBRecord*>(record.get());
  void* p = nullptr;
  if (dbRecord && dbRecord->GetSegment(kIIDJQDBSegment, &p) && p) segment.Attach(static_cast<cJQDBSegment*>(p));
  return segment;
}

// Saves the key list beside the record: into the record's segment, which is
// then flushed; a record without a segment leaves the place to the key
// list's own save (the persistence system's segment for its key).
bool SaveKeyList(cKVResourceKeyList& list, cIJQUnknown* recordObject) {
  cJQRefPtr<cJQDBSegment> segment = SegmentOfRecord(recordObject);
  if (!segment) return list.Save();
  // Through the persistence system when there is one, which also notes the
  // key's group in the segment so that the list is found there.
  bool saved = false;
  if (cIKVPersistSystem* persist = JQGetPersistSystem()) {
    saved = persist->SaveResource(&list, segment.get());
  } else {
    cJQRefPtr<cIJQResourceManager> manager = CharacterManager();
    cJQResourceKey key;
    list.GetKey(&key);
    saved = manager && manager->SaveResourceToSegment(&list, key, segment.get());
  }
  return saved && segment->Flush();
}

}  // namespace

bool cKVCharacterResourceFactory::IsCharacterType(uint32 type) {
  return type == kTypeCharacterDescription || type == kTypeCharacterCatalogEntry ||
         type == kTypeCharacterPropertySetResource;
}

bool cKVCharacterResourceFactory::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDJQPersistResourceFactory) return false;
  *out = static_cast<cIJQPersistResourceFactory*>(this);
  AddRef();
  return true;
}

uint32 cKVCharacterResourceFactory::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cKVCharacterResourceFactory::CreateResource(uint32 type, uint32 iid, void** out, uint32, uint32) {
  if (!out) return false;
  cIJQUnknown* made = nullptr;
  switch (type) {
    case kTypeCharacterDescription: made = KVNewCharacterDescriptionObject(); break;
    case kTypeCharacterCatalogEntry: made = KVNewCharacterCatalogEntryObject(); break;
    case kTypeCharacterPropertySetResource: made = KVNewCharacterPropertySetResourceObject(); break;
    default: return false;
  }
  if (!made) return false;
  auto* resource = static_cast<cJQPersistResource*>(made);
  resource->SetType(type);
  resource->AddRef();
  void* p = nullptr;
  const bool ok = resource->QueryInterface(iid, &p) && p;
  // The factory's reference; the last one when the interface was refused.
  resource->Release();
  if (ok) *out = p;
  return ok;
}

bool cKVCharacterResourceFactory::CreateFromRecord(cIJQUnknown* recordObject, uint32 iid, void** out, uint32 a,
                                                   uint32 b) {
  if (!out) return false;
  auto record = AskCharacter<cIJQDBRecord>(recordObject, kIIDJQDBRecord);
  if (!record || !record->GetKey()) return false;
  const cJQResourceKey key = *record->GetKey();
  cJQPersistResource* made = nullptr;
  if (!CreateResource(key.mnType, kIIDJQPersistResource, reinterpret_cast<void**>(&made), a, b) || !made)
    return false;
  cJQRefPtr<cJQPersistResource> held;
  held.Attach(made);  // a failed load releases the half-read resource with it
  // The resource carries the record's key while it is read, so that the
  // read finds the key list of the record's instance.
  made->SetKey(key);
  if (!LoadResource(made, recordObject)) return false;
  return made->QueryInterface(iid, out);
}

bool cKVCharacterResourceFactory::LoadResource(cIJQUnknown* resource, cIJQUnknown* recordObject) {
  try {
    auto stream = AskCharacter<cJQIStream>(recordObject, kIIDJQIStream);
    if (!stream) return false;
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    if (!set->Read(*stream, nullptr)) return false;
    cJQRefPtr<cJQPersistResource> persist = PersistOf(resource);
    if (!persist) return false;
    cJQResourceKey key;
    persist->GetKey(&key);
    cJQRefPtr<cKVResourceKeyList> list = FindCharacterKeyList(key);
    cJQResourceKeyList* keys = list ? &list->GetKeys() : nullptr;
    switch (key.mnType) {
      case kTypeCharacterPropertySetResource: {
        auto item = AskCharacter<cKVCharacterPropertySetResource>(resource, kIIDCharacterPropertySetResource);
        if (!item) return false;
        item->ReadProperties(*set->Map(), keys);
        return true;
      }
      case kTypeCharacterCatalogEntry: {
        auto entry = AskCharacter<cKVCharacterCatalogEntry>(resource, kIIDCharacterCatalogEntry);
        if (!entry) return false;
        entry->ReadProperties(*set->Map(), keys);
        return true;
      }
      case kTypeCharacterDescription: {
        auto description = AskCharacter<cKVCharacterDescription>(resource, kIIDCharacterDescription);
        return description && description->ReadGenetics(*set->Map(), keys);
      }
      default: return false;
    }
  } catch (...) {
    // Out of memory while reading: the record counts as unreadable.
    return false;
  }
}

bool cKVCharacterResourceFactory::SaveResource(cIJQUnknown* resource, cIJQUnknown* recordObject) {
  cJQRefPtr<cKVResourceKeyList> list;
  size_t listedBefore = 0;
  try {
    auto stream = AskCharacter<cJQOStream>(recordObject, kIIDJQOStream);
    if (!stream) return false;
    cJQRefPtr<cJQPersistResource> persist = PersistOf(resource);
    if (!persist) return false;
    cJQResourceKey key;
    persist->GetKey(&key);
    if (!IsCharacterType(key.mnType)) return false;
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    list = FindCharacterKeyList(key);
    if (!list) {
      void* p = nullptr;
      if (!JQPersistCreateObject(kTypeKVResourceKeyList, kIIDKVResourceKeyList, &p) || !p) return false;
      list.Attach(static_cast<cKVResourceKeyList*>(static_cast<cJQPersistResource*>(p)));
      list->SetKey(KeyListKeyOf(key));
    }
    listedBefore = list->GetKeys().size();
    cJQResourceKeyList* keys = &list->GetKeys();
    switch (key.mnType) {
      case kTypeCharacterPropertySetResource: {
        auto item = AskCharacter<cKVCharacterPropertySetResource>(resource, kIIDCharacterPropertySetResource);
        if (!item) return false;
        item->WriteProperties(*set->Map(), keys);
        break;
      }
      case kTypeCharacterCatalogEntry: {
        auto entry = AskCharacter<cKVCharacterCatalogEntry>(resource, kIIDCharacterCatalogEntry);
        if (!entry) return false;
        entry->WriteProperties(*set->Map(), keys);
        break;
      }
      default: {
        auto description = AskCharacter<cKVCharacterDescription>(resource, kIIDCharacterDescription);
        if (!description) return false;
        description->WriteGenetics(*set->Map(), keys);
        break;
      }
    }
    // Without its key list the record's positions would be meaningless: the
    // record is not written, and the caller's write leaves the old one.
    if (!SaveKeyList(*list, recordObject)) {
      list->GetKeys().resize(listedBefore);
      return false;
    }
    return set->Write(*stream, nullptr, true);
  } catch (...) {
    // Out of memory while writing: a key list held in the caches keeps only
    // the keys it had.
    if (list && list->GetKeys().size() > listedBefore) list->GetKeys().resize(listedBefore);
    return false;
  }
}
