#pragma once
// The shared steps of the fuzz targets that read property-set records
// through a character factory: the framework with a resource manager whose
// caches hold the key list of instance 1 of the target's group (instance 2
// has none), records over bytes, and the round trip of a resource that
// loaded: written in binary form with a key list of its own, read back
// through the factory with that list in the manager's caches, and written
// again to the same bytes and keys.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "framework/core/JQFrameWork.h"
#include "framework/util/JQPropertySet.h"
#include "persist/JQResourceManager.h"
#include "persist/KVMemoryRecord.h"
#include "persist/KVResourceKeyList.h"

namespace propfuzz {

template <class Factory>
struct Environment {
  explicit Environment(uint32 group) : group(group) {
    JQSetFrameWork(&framework);
    manager = new cJQResourceManager();
    framework.RegisterService(manager);
    factory = new Factory();
    cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
    list->GetKeys() = {{1, 2, 3, 4}, {5, 6, 7, 8}, {0, 0, 0, 0}};
    list->SetKey({kTypeKVResourceKeyList, group, 1, 0});
    manager->AddResourceAs({kTypeKVResourceKeyList, group, 1, 0}, list.get());
  }
  const uint32 group;
  cJQFrameWork framework;
  cJQResourceManager* manager = nullptr;
  cJQRefPtr<Factory> factory;
};

inline cJQRefPtr<cKVMemoryRecord> Record(const cJQResourceKey& key, const void* data, size_t size) {
  cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
  record->SetKey(key);
  if (size) record->Write(data, uint32(size));
  record->SeekTo(0);
  return record;
}

// The object of interface `iid` the factory makes from the record, or null.
template <class T, class Factory>
cJQRefPtr<T> Load(Factory& factory, cKVMemoryRecord* record, uint32 iid) {
  void* p = nullptr;
  cJQRefPtr<T> held;
  if (factory.CreateFromRecord(static_cast<cIJQDBRecord*>(record), iid, &p) && p) held.Attach(static_cast<T*>(p));
  return held;
}

// The entries `write(resource, map, keys)` gives a property set, in binary
// form, with a fresh key list.
template <class T, class Write>
std::string Written(T& resource, cJQResourceKeyList& keys, Write& write) {
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  write(resource, *set->Map(), keys);
  cJQRefPtr<cKVMemoryRecord> out(new cKVMemoryRecord());
  if (!set->Write(*out, nullptr, true)) std::abort();
  return std::string(reinterpret_cast<const char*>(out->GetData()), out->GetSize());
}

// The round trip of `loaded`, a resource of `type`: `load(record)` reads a
// record back, `write` as for Written. Aborts when the trip changes anything.
template <class Factory, class T, class LoadFn, class Write>
void RoundTrip(Environment<Factory>& env, uint32 type, T& loaded, LoadFn load, Write write) {
  cJQResourceKeyList keys;
  const std::string bytes = Written(loaded, keys, write);
  const cJQResourceKey listKey{kTypeKVResourceKeyList, env.group, 3, 0};
  cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
  list->GetKeys() = keys;
  list->SetKey(listKey);
  env.manager->AddResourceAs(listKey, list.get());
  cJQRefPtr<cKVMemoryRecord> again = Record({type, env.group, 3, 0}, bytes.data(), bytes.size());
  auto back = load(again.get());
  if (!back) std::abort();
  cJQResourceKeyList backKeys;
  if (Written(*back, backKeys, write) != bytes || backKeys != keys) std::abort();
  env.manager->UncacheResource(listKey);
}

}  // namespace propfuzz
