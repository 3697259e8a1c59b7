// Seed inputs of character_records, from our own writers: for each of the
// three character resource types (the first byte) a filled resource's
// property set in binary and in XML form, with and without a key list (bit 0
// of the second byte), and a description spelled out in the explicit form.
#include <filesystem>
#include <fstream>
#include <string>

#include "character/KVCharacterResourceFactory.h"
#include "framework/util/JQPropertySet.h"
#include "fuzz/seeds/seed_writers.h"
#include "persist/KVMemoryRecord.h"

namespace {

namespace fs = std::filesystem;

bool PutCharacterSeed(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

// The resource of the type filled by its setters, written into the set.
bool FillAndWrite(cKVCharacterResourceFactory& factory, uint32 type, cIJQPropertyMapString& set) {
  void* p = nullptr;
  if (!factory.CreateResource(type, kIIDJQPersistResource, &p) || !p) return false;
  cJQRefPtr<cJQPersistResource> made;
  made.Attach(static_cast<cJQPersistResource*>(p));
  // The key list of instance 1 in the target holds these three keys.
  cJQResourceKeyList keys{{1, 2, 3, 4}, {5, 6, 7, 8}, {0, 0, 0, 0}};
  if (auto* d = dynamic_cast<cKVCharacterDescription*>(made.get())) {
    d->SetAge(8);
    d->SetGender(1);
    d->SetStretch(0.94f);
    d->SetValidParts(0x01FF);
    d->SetSkinGuid({1, 2, 3, 4});
    d->SetSkeletonKey({5, 6, 7, 8});
    // Part lists straight from the genetics reader: the catalogue is not
    // running here.
    cJQPropertyMapString lists;
    lists.SetValue("listcnt", AnyUint32(2));
    lists.SetValue("ls0", AnyString("2"));
    lists.SetValue("lk0", AnyString("65537"));
    lists.SetValue("le0_0", AnyUint32(0));
    lists.SetValue("le0_1", AnyUint32(2));
    lists.SetValue("ls1", AnyString("1"));
    lists.SetValue("lk1", AnyString("8389632"));
    lists.SetValue("le1_0", AnyUint32(1));
    if (!d->ReadGenetics(lists, &keys)) return false;
    d->WriteGenetics(set, &keys);
  } else if (auto* e = dynamic_cast<cKVCharacterCatalogEntry*>(made.get())) {
    e->SetEntryType(kCatalogEntryClothing);
    e->SetIconKey({1, 2, 3, 4});
    e->SetStringSetKey({5, 6, 7, 8});
    e->SetFlags(0x40);
    e->SetStringIndex(7);
    e->WriteProperties(set, &keys);
  } else if (auto* i = dynamic_cast<cKVCharacterPropertySetResource*>(made.get())) {
    i->SetIconKey({1, 2, 3, 4});
    i->SetStringSetKey({5, 6, 7, 8});
    i->SetCreatorId({9, 9, 9, 9});
    i->SetSortIndex(3);
    i->WriteProperties(set, &keys);
  }
  return true;
}

}  // namespace

bool WriteCharacterSeeds(const fs::path& out) {
  const fs::path dir = out / "character_records";
  std::error_code ec;
  fs::create_directories(dir, ec);
  cJQRefPtr<cKVCharacterResourceFactory> factory(new cKVCharacterResourceFactory());
  for (uint8 index = 0; index < 3; ++index) {
    cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
    if (!FillAndWrite(*factory, cKVCharacterResourceFactory::kTypes[index], *set->Map())) return false;
    if (index == 0) {
      // The explicit form of a description beside it.
      cJQRefPtr<cJQPropertySetString> spelled(new cJQPropertySetString());
      spelled->SetValue("skeltype", AnyUint32(0x7BA3838C));
      spelled->SetValue("skelinst", AnyUint32(0xFF000001));
      spelled->SetValue("listcnt", AnyUint32(1));
      spelled->SetValue("ls0", AnyString("2"));
      spelled->SetValue("lk0", AnyString("262148"));
      spelled->SetValue("le0_0", AnyString("0xAC598EAC:1c0532fa:ff000002"));
      spelled->SetValue("le0_1", AnyString("0:0:0"));
      cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
      if (!spelled->Write(*record, nullptr, false)) return false;
      const std::string body(reinterpret_cast<const char*>(record->GetData()), record->GetSize());
      if (!PutCharacterSeed(dir / "0_explicit_xml", std::string(1, '\0') + '\1' + body)) return false;
    }
    for (bool binary : {true, false}) {
      cJQRefPtr<cKVMemoryRecord> record(new cKVMemoryRecord());
      if (!set->Write(*record, nullptr, binary)) return false;
      const std::string body(reinterpret_cast<const char*>(record->GetData()), record->GetSize());
      for (char withList : {'\0', '\1'}) {
        const std::string name = std::to_string(index) + (binary ? "_binary" : "_xml") + (withList ? "_list" : "");
        if (!PutCharacterSeed(dir / name, std::string(1, char(index)) + withList + body)) return false;
      }
    }
  }
  return true;
}
JQ_SEED_WRITER(WriteCharacterSeeds);
