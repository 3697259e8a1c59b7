// Seed inputs of skin_descriptor_records, from our own writers: for each of
// the nine descriptor types (the first byte) a filled descriptor's property
// set in binary and in XML form, with and without a key list (bit 0 of the
// second byte).
#include <filesystem>
#include <fstream>
#include <string>

#include "character/skins/KVCharacterDescriptorFactory.h"
#include "framework/util/JQPropertySet.h"
#include "persist/KVMemoryRecord.h"

namespace {

namespace fs = std::filesystem;

bool Put(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

}  // namespace

bool WriteSkinSeeds(const fs::path& out) {
  const fs::path dir = out / "skin_descriptor_records";
  std::error_code ec;
  fs::create_directories(dir, ec);
  cJQRefPtr<cKVCharacterDescriptorFactory> factory(new cKVCharacterDescriptorFactory());
  for (uint8 index = 0; index < 9; ++index) {
    void* p = nullptr;
    if (!factory->CreateResource(cKVCharacterDescriptorFactory::kTypes[index], kIIDCharacterDescriptor, &p))
      return false;
    cJQRefPtr<cKVCharacterDescriptor> d;
    d.Attach(static_cast<cKVCharacterDescriptor*>(p));
    d->SetName("seed");
    d->SetAge(8);
    d->SetCreator({1, 2, 3, 4});
    if (auto* skin = dynamic_cast<cKVSkinDescriptor*>(d.get())) {
      cKVDescriptorOverride o;
      o.AddRef();
      o.SetSubset("body");
      o.SetResourceKey({5, 6, 7, 8});
      skin->AddOverride(o);
      skin->AddOverride(o);
    }
    if (auto* mod = dynamic_cast<cKVFaceModifierDescriptor*>(d.get())) mod->SetImage(2, 9);
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    cJQResourceKeyList keys;
    d->WriteProperties(*set->Map(), &keys);
    for (bool binary : {true, false}) {
      cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
      if (!set->Write(*record, nullptr, binary)) return false;
      const std::string body(reinterpret_cast<const char*>(record->GetData()), record->GetSize());
      for (char withList : {'\0', '\1'}) {
        const std::string name = std::to_string(index) + (binary ? "_binary" : "_xml") + (withList ? "_list" : "");
        if (!Put(dir / name, std::string(1, char(index)) + withList + body)) return false;
      }
    }
  }
  return true;
}
