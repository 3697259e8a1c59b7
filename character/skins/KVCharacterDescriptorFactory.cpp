#include "character/skins/KVCharacterDescriptorFactory.h"

#include <new>

#include "framework/core/JQSystemService.h"
#include "framework/util/JQPropertySet.h"
#include "framework/util/JQStream.h"
#include "persist/JQDBRecord.h"
#include "persist/JQResourceManager.h"
#include "persist/KVResourceKeyList.h"

const uint32 cKVCharacterDescriptorFactory::kTypes[9] = {
    kTypeSkin,        kTypeSkinTone,   kTypeHairTone,      kTypeTextureOverlay, kTypeMeshOverlay,
    kTypeFaceNeutral, kTypeFaceRegion, kTypeFaceArchetype, kTypeFaceModifier,
};

namespace {

cKVCharacterDescriptor* NewDescriptor(uint32 type) {
  switch (type) {
    case kTypeSkin: return new cKVSkinDescriptor();
    case kTypeSkinTone: return new cKVSkinToneDescriptor();
    case kTypeHairTone: return new cKVHairToneDescriptor();
    case kTypeTextureOverlay: return new cKVTextureOverlayDescriptor();
    case kTypeMeshOverlay: return new cKVMeshOverlayDescriptor();
    case kTypeFaceNeutral: return new cKVFaceNeutralDescriptor();
    case kTypeFaceRegion: return new cKVFaceRegionDescriptor();
    case kTypeFaceArchetype: return new cKVFaceArchetypeDescriptor();
    case kTypeFaceModifier: return new cKVFaceModifierDescriptor();
    default: return nullptr;
  }
}

template <class T>
cJQRefPtr<T> Ask(cIJQUnknown* object, uint32 iid) {
  cJQRefPtr<T> held;
  void* p = nullptr;
  if (object && object->QueryInterface(iid, &p) && p) held.Attach(static_cast<T*>(p));
  return held;
}

// The resource manager, looked up again only when the service table changed
// (every descriptor load asks it for the record's key list).
cIJQResourceManager* Manager() {
  static sJQServiceCache<cIJQResourceManager> cache;
  return JQCachedService(cache, kResourceManagerService, kIIDResourceManager);
}

// The companion key list of a record's key, when one exists.
cJQRefPtr<cKVResourceKeyList> FindKeyList(const cJQResourceKey& recordKey) {
  cJQRefPtr<cKVResourceKeyList> list;
  cIJQResourceManager* manager = Manager();
  if (!manager) return list;
  cJQResourceKey key = recordKey;
  key.mnType = kTypeKVResourceKeyList;
  void* p = nullptr;
  if (manager->GetResource(key, kIIDKVResourceKeyList, &p, 0, 0) && p)
    list.Attach(static_cast<cKVResourceKeyList*>(static_cast<cJQPersistResource*>(p)));
  return list;
}

// The key list stored in the segment itself, read from its record (null when
// the segment holds none that reads). For a segment the resource manager does
// not list, such as a package being written, the manager cannot find it, and a
// new list saved over it would move every position the segment's other
// descriptors of the instance hold.
cJQRefPtr<cKVResourceKeyList> ReadKeyListFrom(cJQDBSegment& segment, const cJQResourceKey& listKey) {
  cJQRefPtr<cKVResourceKeyList> list;
  if (!segment.HasRecord(listKey)) return list;
  cJQDBRecord* record = nullptr;
  if (!segment.OpenRecord(listKey, &record, 1) || !record) {
    if (record) {
      segment.AbortRecord(record);
      record->Release();
    }
    return list;
  }
  void* p = nullptr;
  bool ok = false;
  if (JQPersistCreateObject(kTypeKVResourceKeyList, kIIDKVResourceKeyList, &p) && p) {
    list.Attach(static_cast<cKVResourceKeyList*>(static_cast<cJQPersistResource*>(p)));
    auto stream = Ask<cJQIStream>(static_cast<cIJQDBRecord*>(record), kIIDJQIStream);
    ok = stream && list->Read(*stream);
    list->SetKey(listKey);
  }
  if (ok) segment.CloseRecord(record);
  else segment.AbortRecord(record);
  record->Release();
  if (!ok) list.Clear();
  return list;
}

}  // namespace

bool cKVCharacterDescriptorFactory::IsDescriptorType(uint32 type) {
  for (uint32 t : kTypes)
    if (t == type) return true;
  return false;
}

bool cKVCharacterDescriptorFactory::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDJQPersistResourceFactory) return false;
  *out = static_cast<cIJQPersistResourceFactory*>(this);
  AddRef();
  return true;
}

uint32 cKVCharacterDescriptorFactory::Release() {
  if (mnRefCount <= 1) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cKVCharacterDescriptorFactory::Create(uint32 type, uint32 iid, void** out, uint32, uint32) {
  if (!out) return false;
  cKVCharacterDescriptor* made = nullptr;
  try {
    made = NewDescriptor(type);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!made) return false;
  made->SetType(type);
  made->AddRef();
  void* p = nullptr;
  bool ok = made->QueryInterface(iid, &p);
  made->Release();  // the last reference when the interface was refused
  if (ok) *out = p;
  return ok;
}

bool cKVCharacterDescriptorFactory::CreateAndLoad(cIJQUnknown* recordObject, uint32 iid, void** out, uint32,
                                                  uint32) {
  if (!out) return false;
  auto record = Ask<cIJQDBRecord>(recordObject, kIIDJQDBRecord);
  if (!record || !record->GetKey()) return false;
  const cJQResourceKey key = *record->GetKey();
  // The object Create makes, made here without its interface round trips
  // (every descriptor of a first load comes this way).
  cJQRefPtr<cKVCharacterDescriptor> made;  // a failed load releases the half-made descriptor with it
  try {
    made = NewDescriptor(key.mnType);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!made) return false;
  made->SetType(key.mnType);
  if (!LoadDescriptor(made.get(), recordObject, key)) return false;
  return made->QueryInterface(iid, out);
}

bool cKVCharacterDescriptorFactory::Load(cIJQUnknown* resource, cIJQUnknown* recordObject) {
  try {
    auto record = Ask<cIJQDBRecord>(recordObject, kIIDJQDBRecord);
    if (!record || !record->GetKey()) return false;
    auto descriptor = Ask<cKVCharacterDescriptor>(resource, kIIDCharacterDescriptor);
    return LoadDescriptor(descriptor.get(), recordObject, *record->GetKey());
  } catch (...) {
    return false;
  }
}

bool cKVCharacterDescriptorFactory::LoadDescriptor(cKVCharacterDescriptor* descriptor, cIJQUnknown* recordObject,
                                                   const cJQResourceKey& key) {
  try {
    auto stream = Ask<cJQIStream>(recordObject, kIIDJQIStream);
    if (!stream) return false;
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    if (!set->Read(*stream, nullptr)) return false;
    cJQRefPtr<cKVResourceKeyList> list = FindKeyList(key);
    if (!IsDescriptorType(key.mnType) || !descriptor) return false;
    // The descriptor's reads go through a flat view of the set's entries.
    kvdescriptor::cReadView view(*set);
    descriptor->ReadProperties(view, list ? &list->GetKeys() : nullptr);
    return true;
  } catch (...) {
    // Out of memory while reading: the record counts as unreadable.
    return false;
  }
}

bool cKVCharacterDescriptorFactory::Save(cIJQUnknown* resource, cIJQUnknown* recordObject) {
  try {
    auto stream = Ask<cJQOStream>(recordObject, kIIDJQOStream);
    auto record = Ask<cIJQDBRecord>(recordObject, kIIDJQDBRecord);
    if (!stream || !record || !record->GetKey()) return false;
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    auto serializer = Ask<cIJQPropertySerializer>(static_cast<cJQPersistResource*>(set.get()), kIIDJQPropertySerializer);
    if (!serializer) return false;
    auto* dbRecord = dynamic_cast<cJQDBRecord*>(record.get());
    cJQRefPtr<cJQDBSegment> segment;
    void* p = nullptr;
    if (dbRecord && dbRecord->GetSegment(kIIDJQDBSegment, &p) && p) segment.Attach(static_cast<cJQDBSegment*>(p));
    if (!segment) return false;
    const cJQResourceKey key = *record->GetKey();
    cJQResourceKey listKey = key;
    listKey.mnType = kTypeKVResourceKeyList;
    cJQRefPtr<cKVResourceKeyList> list = FindKeyList(key);
    if (!list) list = ReadKeyListFrom(*segment, listKey);
    if (!list) {
      p = nullptr;
      if (!JQPersistCreateObject(kTypeKVResourceKeyList, kIIDKVResourceKeyList, &p) || !p) return false;
      list.Attach(static_cast<cKVResourceKeyList*>(static_cast<cJQPersistResource*>(p)));
      list->SetKey(listKey);
    }
    if (!IsDescriptorType(key.mnType)) return false;
    auto descriptor = Ask<cKVCharacterDescriptor>(resource, kIIDCharacterDescriptor);
    if (!descriptor) return false;
    descriptor->WriteProperties(*set->Map(), &list->GetKeys());
    cIJQResourceManager* manager = Manager();
    // Without its key list the record's positions would be meaningless: the
    // record is not written, and the caller's write leaves the old one.
    if (!manager || !manager->SaveResourceToSegment(list.get(), listKey, segment.get())) return false;
    return serializer->Write(*stream, nullptr, !mbWriteXML);
  } catch (...) {
    return false;
  }
}
