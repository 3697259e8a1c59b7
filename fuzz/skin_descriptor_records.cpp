// Arbitrary bytes as a skin-catalogue descriptor record, read through the
// descriptor factory: the first byte picks one of the nine descriptor types,
// bit 0 of the second whether a companion key list exists, and the rest is
// the record (a property set in binary or XML form). Nothing may crash or
// throw; a descriptor that loads is written again (binary form, with a key
// list) and reads back to the same entries.
#include <cstdint>

#include "character/skins/KVCharacterDescriptorFactory.h"
#include "fuzz/property_record_common.h"

namespace {

using tEnvironment = propfuzz::Environment<cKVCharacterDescriptorFactory>;

tEnvironment& Env() {
  static tEnvironment* env = new tEnvironment(0x7F00F00D);
  return *env;
}

cJQRefPtr<cKVCharacterDescriptor> Load(cKVMemoryRecord* record) {
  return propfuzz::Load<cKVCharacterDescriptor>(*Env().factory, record, kIIDCharacterDescriptor);
}

void Write(cKVCharacterDescriptor& d, cIJQPropertyMapString& map, cJQResourceKeyList& keys) {
  d.WriteProperties(map, &keys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1u << 20)) return 0;
  tEnvironment& env = Env();
  const uint32 type = cKVCharacterDescriptorFactory::kTypes[data[0] % 9];
  const uint32 instance = (data[1] & 1) ? 1 : 2;
  cJQRefPtr<cKVMemoryRecord> record = propfuzz::Record({type, env.group, instance, 0}, data + 2, size - 2);
  cJQRefPtr<cKVCharacterDescriptor> loaded = Load(record.get());
  if (!loaded) return 0;
  propfuzz::RoundTrip(env, type, *loaded, Load, Write);
  return 0;
}
