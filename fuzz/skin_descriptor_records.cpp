// Arbitrary bytes as a skin-catalogue descriptor record, read through the
// descriptor factory: the first byte picks one of the nine descriptor types,
// bit 0 of the second whether a companion key list exists, and the rest is
// the record (a property set in binary or XML form). Nothing may crash or
// throw; a descriptor that loads is written again (binary form, with a key
// list) and reads back to the same entries.
#include <cstdint>
#include <cstdlib>

#include "character/skins/KVCharacterDescriptorFactory.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQPropertySet.h"
#include "persist/JQResourceManager.h"
#include "persist/KVMemoryRecord.h"
#include "persist/KVResourceKeyList.h"

namespace {

constexpr uint32 kGroup = 0x7F00F00D;

// The framework with a resource manager whose caches hold the key lists.
struct Environment {
  Environment() {
    JQSetFrameWork(&framework);
    manager = new cJQResourceManager();
    framework.RegisterService(manager);
    factory = new cKVCharacterDescriptorFactory();
    // The key list of instance 1; instance 2 has none.
    cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
    list->GetKeys() = {{1, 2, 3, 4}, {5, 6, 7, 8}, {0, 0, 0, 0}};
    list->SetKey({kTypeKVResourceKeyList, kGroup, 1, 0});
    manager->AddResourceAs({kTypeKVResourceKeyList, kGroup, 1, 0}, list.get());
  }
  cJQFrameWork framework;
  cJQResourceManager* manager = nullptr;
  cJQRefPtr<cKVCharacterDescriptorFactory> factory;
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

cJQRefPtr<cKVCharacterDescriptor> Load(cKVMemoryRecord* record) {
  void* p = nullptr;
  cJQRefPtr<cKVCharacterDescriptor> held;
  if (Env().factory->CreateFromRecord(static_cast<cIJQDBRecord*>(record), kIIDCharacterDescriptor, &p) && p)
    held.Attach(static_cast<cKVCharacterDescriptor*>(p));
  return held;
}

// The descriptor's entries in binary form, with a fresh key list.
std::string Written(cKVCharacterDescriptor& d, cJQResourceKeyList& keys) {
  cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
  d.WriteProperties(*set->Map(), &keys);
  cJQRefPtr<cKVMemoryRecord> out(new cKVMemoryRecord());
  if (!set->Write(*out, nullptr, true)) std::abort();
  return std::string(reinterpret_cast<const char*>(out->GetData()), out->GetSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  Environment& env = Env();
  const uint32 type = cKVCharacterDescriptorFactory::kTypes[data[0] % 9];
  const uint32 instance = (data[1] & 1) ? 1 : 2;
  const cJQResourceKey key{type, kGroup, instance, 0};
  cJQRefPtr<cKVMemoryRecord> record = Record(key, data + 2, size - 2);
  cJQRefPtr<cKVCharacterDescriptor> loaded = Load(record.get());
  if (!loaded) return 0;

  // Written again with a key list of its own and read back through the
  // factory with that list in the manager's caches.
  cJQResourceKeyList keys;
  const std::string bytes = Written(*loaded, keys);
  const cJQResourceKey backKey{type, kGroup, 3, 0};
  cJQRefPtr<cKVResourceKeyList> list(new cKVResourceKeyList());
  list->GetKeys() = keys;
  list->SetKey({kTypeKVResourceKeyList, kGroup, 3, 0});
  env.manager->AddResourceAs({kTypeKVResourceKeyList, kGroup, 3, 0}, list.get());
  cJQRefPtr<cKVMemoryRecord> again = Record(backKey, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  cJQRefPtr<cKVCharacterDescriptor> back = Load(again.get());
  if (!back) std::abort();
  cJQResourceKeyList backKeys;
  if (Written(*back, backKeys) != bytes || backKeys != keys) std::abort();
  env.manager->UncacheResource({kTypeKVResourceKeyList, kGroup, 3, 0});
  return 0;
}
