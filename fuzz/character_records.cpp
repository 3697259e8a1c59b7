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

#include "character/KVCharacterResourceFactory.h"
#include "fuzz/property_record_common.h"

namespace {

using tEnvironment = propfuzz::Environment<cKVCharacterResourceFactory>;

tEnvironment& Env() {
  static tEnvironment* env = new tEnvironment(0x7F00C0DE);
  return *env;
}

cJQRefPtr<cJQPersistResource> Load(cKVMemoryRecord* record) {
  return propfuzz::Load<cJQPersistResource>(*Env().factory, record, kIIDJQPersistResource);
}

void Write(cJQPersistResource& resource, cIJQPropertyMapString& map, cJQResourceKeyList& keys) {
  if (auto* d = dynamic_cast<cKVCharacterDescription*>(&resource)) d->WriteGenetics(map, &keys);
  else if (auto* e = dynamic_cast<cKVCharacterCatalogEntry*>(&resource)) e->WriteProperties(map, &keys);
  else if (auto* i = dynamic_cast<cKVCharacterPropertySetResource*>(&resource)) i->WriteProperties(map, &keys);
  else std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  tEnvironment& env = Env();
  const uint32 type = cKVCharacterResourceFactory::kTypes[data[0] % 3];
  const uint32 instance = (data[1] & 1) ? 1 : 2;
  cJQRefPtr<cKVMemoryRecord> record = propfuzz::Record({type, env.group, instance, 0}, data + 2, size - 2);
  cJQRefPtr<cJQPersistResource> loaded = Load(record.get());
  if (!loaded) return 0;

  // The one value the format cannot hold: a valid-parts mask of 0x00FF is
  // written as 255, which every reader takes for 0xFFFF (every trait set).
  if (auto* d = dynamic_cast<cKVCharacterDescription*>(loaded.get()))
    if (d->GetValidParts() == 0x00FF) d->SetValidParts(0xFFFF);

  propfuzz::RoundTrip(env, type, *loaded, Load, Write);
  return 0;
}
