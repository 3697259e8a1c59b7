// Seed inputs of skin_descriptor_records, from our own writers: for each of
// the nine descriptor types (the first byte) a filled descriptor's property
// set in binary and in XML form, with and without a key list (bit 0 of the
// second byte).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "character/skins/KVCharacterDescriptorFactory.h"
#include "framework/util/JQPropertySet.h"
#include "persist/KVMemoryRecord.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

bool Put(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

// skin_block_kernels: a DXT1 base under each layer format, and ARGB and RGB
// bases of sides that are no multiples of 4, in the target's layout.
bool WriteBlockSeeds(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  // Format byte positions in the target's table: 1 ARGB, 2 RGB, 4 DXT1, 5 DXT3, 8 DXT5.
  const struct {
    uint8 base, layer, width, height;
  } seeds[] = {{3, 3, 8, 8}, {3, 4, 8, 8}, {3, 6, 8, 8}, {3, 0, 8, 8}, {0, 0, 6, 5}, {1, 0, 7, 7}};
  int n = 0;
  for (const auto& s : seeds) {
    auto bytes = [&](uint8 format) -> size_t {
      const uint32 across = (s.width + 3) / 4, down = (s.height + 3) / 4;
      switch (format) {
        case 0: return size_t(s.width) * s.height * 4;
        case 1: return size_t(s.width) * s.height * 3;
        case 3: return size_t(across) * down * 8;
        default: return size_t(across) * down * 16;
      }
    };
    std::string in = {char(s.base), char(s.width - 1), char(s.height - 1), 2,
                      char(s.layer), char(s.width - 1), char(s.height - 1), 2, char(127)};
    const size_t a = bytes(s.base), b = bytes(s.layer);
    std::string body;
    for (size_t i = 0; i < a + b; ++i) body.push_back(char((i * 37 + (i >> 3)) & 0xFF));
    // The split byte puts a's bytes first as near as it can.
    in[8] = char(std::min<size_t>(255, (a * 255 + a + b - 1) / (a + b)));
    if (!Put(dir / ("seed" + std::to_string(n++)), in + body)) return false;
  }
  return true;
}

}  // namespace

bool WriteSkinSeeds(const fs::path& out) {
  if (!WriteBlockSeeds(out / "skin_block_kernels")) return false;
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
JQ_SEED_WRITER(WriteSkinSeeds);
