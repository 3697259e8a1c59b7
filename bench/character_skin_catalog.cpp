// The skin catalogue over a "Skins.package" of 10,000 descriptors (5,000
// skins and 5,000 texture overlays) written by our own package writer through
// the descriptor factory.
//
// - The first load (categories, segments, every descriptor read and filed),
//   next to its anchor: reading the same 10,000 property sets alone with
//   cJQPropertySetString from the same package. Each iteration times both;
//   the ratio is of their medians (goal: within 1.5x).
// - FindSkins over the 5,000 skins, next to a plain loop applying the same
//   tests to a vector of the skins' fields (goal: within 2x).
//
// The COM object here hands out unique ids without waiting for the next
// second (the framework's waits so that ids never repeat), so that loads can
// follow each other.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "character/skins/KVSkinCatalog.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQPropertySet.h"
#include "persist/JQDBPackageFile.h"
#include "persist/KVGenericResourceFactory.h"
#include "persist/KVPersistSystem.h"
#include "persist/KVResourceKeyList.h"

#include "JQBenchPersistWorld.h"

namespace {

constexpr uint32 kDescriptorsPerKind = 5000;
// WritePackage gives this tone to every third skin, and both search benchmarks ask for it.
constexpr cKVGuid kTone{0x70E, 1, 2, 3};

// The skin fields the plain loop tests.
struct sSkinFields {
  // A flat copy of one skin's searchable fields; item only identifies the match and is not read
  // through.
  uint8 age, gender, species, outfit;
  uint16 category;
  cKVGuid skinTone, hairTone, creator;
  const void* item;
};

// Owns everything the benchmarks share. The constructor's order matters: folders and framework are
// installed first, then COM, then the persist system and the catalogue, and the package is written
// last because WritePackage needs both the folder list and a factory for kTypeSkin.
struct sWorld {
  std::string root;
  nJQBench::cBenchGameFolders* folders = nullptr;
  cJQFrameWork framework;
  nJQBench::cBenchCOM com;
  nJQBench::cBenchKeyListClasses classes{0x7777C153};
  cKVPersistSystem* persist = nullptr;
  cKVSkinCatalog* catalog = nullptr;
  std::string package;

  sWorld() {
    std::string t = (std::filesystem::temp_directory_path() / "jqbenchskinsXXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer.
    root = ::mkdtemp(t.data());
    folders = new nJQBench::cBenchGameFolders(root);
    folders->RegisterStandardFolders();
    JQSetDataFolders(folders);
    JQSetFrameWork(&framework);
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(&classes);
    persist = new cKVPersistSystem();
    // The world holds its own reference to the persist system, and below to the catalogue, and
    // keeps both for the whole run.
    persist->AddRef();
    persist->Start();
    framework.RegisterService(persist);
    cJQRefPtr<cKVGenericResourceFactory> generic(new cKVGenericResourceFactory());
    persist->RegisterResourceFactory(kCLSIDKVGenericResourceFactory, kTypeKVResourceKeyList, generic.get());
    catalog = new cKVSkinCatalog();
    catalog->AddRef();
    framework.RegisterService(catalog);
    catalog->Start();
    WritePackage();
  }

  void WritePackage() {
    tJQStringList skins;
    GetDataFolderPathList(kDataFolderSkins, &skins, true, true);
    // The file name is appended as it stands, so this path has to end with a separator.
    const std::string folder = skins.front().StdString();
    std::filesystem::create_directories(folder);
    package = folder + "Skins.package";
    cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
    segment->Init();
    segment->SetPath(cJQString(package.c_str()));
    segment->Open(true, true);
    cIJQPersistResourceFactory* factory = nullptr;
    persist->GetFactoryForType(kTypeSkin, &factory);
    for (uint32 i = 0; i < kDescriptorsPerKind; ++i) {
      cJQPersistResource* made = nullptr;
      // The reference from Create belongs to made; skin is just a cast view of the same object and
      // must not be used after made->Release().
      factory->Create(kTypeSkin, kIIDJQPersistResource, reinterpret_cast<void**>(&made));
      auto* skin = dynamic_cast<cKVSkinDescriptor*>(made);
      skin->SetName(("skin " + std::to_string(i)).c_str());
      // Ages cycle through the six bits 0x01 to 0x20, so a query mask of 0x0C picks i % 6 == 2 or
      // 3. Gender alternates 1 and 2, so adding gender 0x01 leaves only i % 6 == 2.
      skin->SetAge(uint8(1u << (i % 6)));
      skin->SetGender(uint8(1 + i % 2));
      skin->SetOutfit(uint8(i % 4));
      // One of eleven category bits; the mask 0x0F used in the searches matches i % 11 from 0 to
      // 3.
      skin->SetCategory(uint16(1u << (i % 11)));
      if (i % 3 == 0) skin->SetSkinTone(kTone);
      skin->SetResourceKey({0x1C4A276C, 0x7F000001, i, 0});
      // Skin and overlay of the same i share group and instance number, so the type alone keeps
      // their keys apart.
      const cJQResourceKey key{kTypeSkin, kSkinCatalogGroup, i + 1, 0};
      skin->SetKey(key);
      persist->SaveResourceToSegment(skin, key, segment.get());
      made->Release();

      factory->Create(kTypeTextureOverlay, kIIDJQPersistResource, reinterpret_cast<void**>(&made));
      auto* overlay = dynamic_cast<cKVTextureOverlayDescriptor*>(made);
      overlay->SetName(("overlay " + std::to_string(i)).c_str());
      overlay->SetAge(8);
      overlay->SetMaterialKey({0x49596978, 0x7F000001, i, 0});
      const cJQResourceKey overlayKey{kTypeTextureOverlay, kSkinCatalogGroup, i + 1, 0};
      overlay->SetKey(overlayKey);
      persist->SaveResourceToSegment(overlay, overlayKey, segment.get());
      made->Release();
    }
    factory->Release();
    segment->Flush();
    segment->Close();
  }
};

// Built by the first benchmark that asks, before its measuring loop, so the 10,000 descriptors are
// written once and their cost is not timed.
sWorld& World() {
  static sWorld* world = new sWorld();
  // The world stays up to the end of the run; its folder goes at exit.
  static const struct sRemoveRoot {
    std::string root;
    ~sRemoveRoot() {
      // The error_code form keeps a failed removal from throwing out of a destructor at exit.
      std::error_code ec;
      std::filesystem::remove_all(root, ec);
    }
  } removeRoot{world->root};
  return *world;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy because nth_element reorders it. With an even count the upper middle value is
// returned: {1, 2, 3, 4} gives 3.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The anchor: every descriptor record of the package read as a property set.
size_t ReadPropertySetsAlone(const std::string& path) {
  cJQRefPtr<cJQDBSegmentPackedFile> segment(new cJQDBSegmentPackedFile());
  segment->Init();
  segment->SetPath(cJQString(path.c_str()));
  segment->Open(true, false);
  cJQResourceKeyList keys;
  segment->GetKeyList(&keys, nullptr);
  size_t read = 0;
  for (const cJQResourceKey& key : keys) {
    // Records of other types are passed over, so the count covers descriptors alone. A record that
    // cannot be opened or parsed is left out too, which shows as anchor_read below 10,000.
    if (!cKVCharacterDescriptorFactory::IsDescriptorType(key.mnType)) continue;
    cJQDBRecord* record = nullptr;
    if (!segment->OpenRecord(key, &record, 1) || !record) continue;
    cJQIStream* stream = nullptr;
    // The stream is a second reference on the record and is released before the record is closed.
    if (record->QueryInterface(kIIDJQIStream, reinterpret_cast<void**>(&stream)) && stream) {
      cJQRefPtr<cJQPropertySetString> set(new cJQPropertySetString());
      if (set->Read(*stream, nullptr)) ++read;
      stream->Release();
    }
    segment->CloseRecord(record);
    record->Release();
  }
  segment->Close();
  return read;
}

void BM_FirstLoadOf10000Descriptors(benchmark::State& state) {
  sWorld& w = World();
  std::vector<double> loads, anchors;
  size_t filed = 0, read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Both the indexes and the persist caches are emptied, so that GetCategoryCount below has to
    // do the whole load again in each iteration.
    w.catalog->ClearIndexes();
    w.persist->PurgeCaches();
    auto start = std::chrono::steady_clock::now();
    read = ReadPropertySetsAlone(w.package);
    anchors.push_back(Seconds(start));
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    w.catalog->GetCategoryCount();
    const double t = Seconds(start);
    // The benchmark is registered with UseManualTime, so this value is the time reported.
    state.SetIterationTime(t);
    loads.push_back(t);
    filed = size_t(w.catalog->GetFiledCount());
  }
  const double load = Median(loads), anchor = Median(anchors);
  state.counters["filed"] = double(filed);
  state.counters["anchor_read"] = double(read);
  state.counters["anchor_ms"] = anchor * 1000;
  state.counters["ratio_vs_anchor"] = anchor > 0 ? load / anchor : 0;
}

void BM_FindSkinsOver5000(benchmark::State& state) {
  sWorld& w = World();
  // Makes the load happen here, so that the first FindSkins in the loop is not charged for it.
  w.catalog->GetCategoryCount();
  tKVSkinList skins;
  for (auto _ : state) {
    w.catalog->FindSkins(skins, 0x0C, 0x01, &kTone, nullptr, 0, 3, 0x0F, nullptr);
    benchmark::DoNotOptimize(skins.data());
  }
  state.counters["found"] = double(skins.size());
}

// The same tests over a vector of the skins' fields.
void BM_PlainLoopOver5000(benchmark::State& state) {
  sWorld& w = World();
  w.catalog->GetCategoryCount();
  tKVSkinList all;
  // Masks of 0xFF overlap every age and gender written, and the null and zero arguments leave the
  // other fields unfiltered, so all skins come back.
  w.catalog->FindSkins(all, 0xFF, 0xFF, nullptr, nullptr, 0, 0, 0, nullptr);
  std::vector<sSkinFields> fields;
  for (cIKVSkinDescriptor* s : all) {
    cKVCharacterDescriptor* d = s->GetDescriptor();
    fields.push_back({d->GetAge(), d->GetGender(), d->GetSpecies(), s->GetOutfit(), s->GetCategory(),
                      s->GetSkinTone(), s->GetHairTone(), d->GetCreator(), s});
  }
  // These must stay equal to the arguments in BM_FindSkinsOver5000, or the two times and the two
  // found counters no longer compare.
  const uint8 age = 0x0C, gender = 0x01, species = 0, part = 3;
  const uint16 category = 0x0F;
  const cKVGuid* tone = &kTone;
  const cKVGuid* hair = nullptr;
  const cKVGuid* creator = nullptr;
  // Zero on either side means no restriction: bits(3, 0) and bits(3, 2) pass, bits(3, 4) fails.
  auto bits = [](uint32 q, uint32 v) { return q == 0 || v == 0 || (q & v) != 0; };
  std::vector<const void*> found;
  for (auto _ : state) {
    // clear keeps the capacity, so later iterations need no allocation for the same matches.
    found.clear();
    for (const sSkinFields& f : fields) {
      // Age and gender have no such wildcard: a zero mask in the skin fails here, while species
      // goes through bits.
      if ((f.age & age) == 0 || (f.gender & gender) == 0 || !bits(species, f.species)) continue;
      // A skin with a default tone suits any requested tone; one with another tone is dropped.
      if (tone && !(f.skinTone == cKVGuid()) && !(f.skinTone == *tone)) continue;
      if (hair && !(f.hairTone == cKVGuid()) && !(f.hairTone == *hair)) continue;
      if (!bits(part, f.outfit) || !bits(category, f.category)) continue;
      if (creator && !(*creator == f.creator)) continue;
      found.push_back(f.item);
    }
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["found"] = double(found.size());
}

}  // namespace

// Seven iterations give the medians a true middle value, the fourth smallest.
BENCHMARK(BM_FirstLoadOf10000Descriptors)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(7);
BENCHMARK(BM_FindSkinsOver5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoopOver5000)->Unit(benchmark::kMicrosecond);
