#include "character/skins/KVOrphanKeyList.h"

#include "character/skins/KVCharacterDescriptor.h"
#include "framework/core/JQSystemService.h"
#include "persist/JQResourceManager.h"
#include "persist/KVPersistSystem.h"
#include "persist/KVResourceKeyList.h"

namespace {

// The resource of a key as a persistable resource (a reference in the
// holder), through the persistence system, or the resource manager when
// there is none.
cJQRefPtr<cJQPersistResource> LoadForOrphanWalk(const cJQResourceKey& key) {
  cJQRefPtr<cJQPersistResource> held;
  void* p = nullptr;
  bool loaded = false;
  if (cIKVPersistSystem* persist = JQGetPersistSystem()) {
    loaded = persist->GetResource(key, kIIDJQPersistResource, &p, 0, 0);
  } else {
    cJQRefPtr<cIJQResourceManager> manager =
        cJQServicePtr<cIJQResourceManager>(kResourceManagerService, kIIDResourceManager);
    if (manager) loaded = manager->GetResource(key, kIIDJQPersistResource, &p, 0, 0);
  }
  if (loaded && p) held.Attach(static_cast<cJQPersistResource*>(p));
  return held;
}

bool IsCharacterResource(cJQPersistResource& resource) {
  for (uint32 iid : {kIIDCharacterDescriptor, kIIDCharacterDescription, kIIDCharacterPropertySetResource,
                     kIIDCharacterCatalogEntry}) {
    void* p = nullptr;
    if (resource.QueryInterface(iid, &p) && p) {
      // Every one of the four answers with a reference added.
      static_cast<cIJQUnknown*>(p)->Release();
      return true;
    }
  }
  return false;
}

}  // namespace

bool RemoveOrphanKeyList(cJQDBSegment* segment, const cJQResourceKey& key) {
  if (!segment) return false;
  if (key.mnInstance == kKeptKeyListInstance) return false;
  cJQResourceKeyList keys;
  segment->GetKeyList(&keys, nullptr);
  for (const cJQResourceKey& other : keys) {
    if (other == key || other.mnType == kTypeKVResourceKeyList) continue;
    if (other.mnGroup != key.mnGroup || other.mnInstance != key.mnInstance ||
        other.mnInstanceHigh != key.mnInstanceHigh)
      continue;
    cJQRefPtr<cJQPersistResource> resource = LoadForOrphanWalk(other);
    if (resource && IsCharacterResource(*resource)) return false;
  }
  const cJQResourceKey listKey{kTypeKVResourceKeyList, key.mnGroup, key.mnInstance, key.mnInstanceHigh};
  // The key list is deleted from this segment, the one that was walked: a
  // key list of the same instance in another segment serves that segment's
  // resources and stays.
  const bool deleted = segment->DeleteRecord(listKey);
  cIKVPersistSystem* persist = JQGetPersistSystem();
  if (cIJQResourceManager* manager = persist ? persist->GetResourceManager() : nullptr) {
    manager->UncacheResource(listKey);
  } else {
    cJQRefPtr<cIJQResourceManager> service =
        cJQServicePtr<cIJQResourceManager>(kResourceManagerService, kIIDResourceManager);
    if (service) service->UncacheResource(listKey);
  }
  return deleted;
}
