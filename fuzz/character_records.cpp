// Arbitrary bytes as a character resource record, read through the
// character resource factory: the first byte picks one of the three types
// (description, catalogue entry, property-set resource), bit 0 of the second
// whether a companion key list exists, and the rest is the record (a
// property set in binary or XML form). Nothing may crash or throw; a
// resource that loads is written again (binary form, with a key list of its
// own) and reads back to the same entries (a description's valid-parts mask
// of 0x00FF aside, which the format reads back as 0xFFFF).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "character/KVCharacterResourceFactory.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQPropertySet.h"
#include "persist/JQResourceManager.h"
#include "persist/KVMemoryRecord.h"
#include "persist/KVResourceKeyList.h"

namespace {

constexpr uint32 kGroup = 0x7F00C0DE;

// The framework with a resource manager whose caches hold the key lists.
struct Environment {
  Environment() {
    JQSetFrameWork(&framework);
    manager = new cJQResourceManager();
    framework.RegisterService(manager);
    factory = new cKVCharacterResourceFactory();
    // The key list of instance 1; instance 2 has none.
    cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
    list->GetKeys() = {{1, 2, 3, 4}, {5, 6, 7, 8}, {0, 0, 0, 0}};
    list->SetKey({kTypeKVResourceKeyList, kGroup, 1, 0});
    manager->AddResourceAs({kTypeKVResourceKeyList, kGroup, 1, 0}, list.get());
  }
  cJQFrameWork framework;
  cJQResourceManager* manager = nullptr;
  cJQRefPtr<cKVCharacterResourceFactory> factory;
};

Environment& Env() {
  static Environment* env = new Environment();
  return *env;
}

cJQRefPtr<cKVMemoryRecord> Record(const cJQResourceKey& key, const uint8_t* data, size_t size) {
  cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
  record->SetKey(key);
  if (size) record->Write(data, uint32(size));
  record->SeekTo(0);
  return record;
}

cJQRefPtr<cJQPersistResource> Load(cKVMemoryRecord* record) {
  void* p = nullptr;
  cJQRefPtr<cJQPersistResource> held;
  if (Env().factory->CreateFromRecord(static_cast<cIJQDBRecord*>(record), kIIDJQPersistResource, &p) && p)
    held.Attach(static_cast<cJQPersistResource*>(p));
  return held;
}

// The resource's entries in binary form, with a fresh key list.
std::string Written(cJQPersistResource& resource, cJQResourceKeyList& keys) {
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  if (auto* d = dynamic_cast<cKVCharacterDescription*>(&resource)) d->WriteGenetics(*set->Map(), &keys);
  else if (auto* e = dynamic_cast<cKVCharacterCatalogEntry*>(&resource)) e->WriteProperties(*set->Map(), &keys);
  else if (auto* i = dynamic_cast<cKVCharacterPropertySetResource*>(&resource)) i->WriteProperties(*set->Map(), &keys);
  else std::abort();
  cJQRefPtr<cKVMemoryRecord> out(new cKVMemoryRecord());
  if (!set->Write(*out, nullptr, true)) std::abort();
  return std::string(reinterpret_cast<const char*>(out->GetData()), out->GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  Environment& env = Env();
  const uint32 type = cKVCharacterResourceFactory::kTypes[data[0] % 3];
  const uint32 instance = (data[1] & 1) ? 1 : 2;
  cJQRefPtr<cKVMemoryRecord> record = Record({type, kGroup, instance, 0}, data + 2, size - 2);
  cJQRefPtr<cJQPersistResource> loaded = Load(record.get());
  if (!loaded) return 0;

  // The one value the format cannot hold: a valid-parts mask of 0x00FF is
  // written as 255, which every reader takes for 0xFFFF (every trait set).
  if (auto* d = dynamic_cast<cKVCharacterDescription*>(loaded.get()))
    if (d->GetValidParts() == 0x00FF) d->SetValidParts(0xFFFF);

  // Written again with a key list of its own and read back through the
  // factory with that list in the manager's caches.
  cJQResourceKeyList keys;
  const std::string bytes = Written(*loaded, keys);
  const cJQResourceKey listKey{kTypeKVResourceKeyList, kGroup, 3, 0};
  cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
  list->GetKeys() = keys;
  list->SetKey(listKey);
  env.manager->AddResourceAs(listKey, list.get());
  cJQRefPtr<cKVMemoryRecord> again =
      Record({type, kGroup, 3, 0}, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  cJQRefPtr<cJQPersistResource> back = Load(again.get());
  if (!back) std::abort();
  cJQResourceKeyList backKeys;
  if (Written(*back, backKeys) != bytes || backKeys != keys) std::abort();
  env.manager->UncacheResource(listKey);
  return 0;
}
