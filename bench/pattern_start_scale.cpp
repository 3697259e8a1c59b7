// Start-up over a Downloads folder of separate pattern packages, 1,000 and
// 5,000 of them, each a floor of its own group: the persistence system's open
// pass (with the "Groups.cache" the previous start left), then the pattern
// catalogue's load of every entry. Each iteration is one start of the
// program's persistence and catalogue; the counters give each part's seconds
// and the packages' share of it, so that the two sizes show whether the work
// grows as the packages do (goal: the 5,000-package start within 6 x the
// 1,000-package one, each part).
//
// The packages are written once per size, outside the timing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/JQBenchPersistWorld.h"
#include "framework/util/JQMemoryStream.h"
#include "pattern/KVCatalogEntries.h"
#include "pattern/KVPatternCatalog.h"
#include "persist/KVNewPackageFile.h"
#include "persist/KVPersistSystem.h"

namespace {

struct sDownloads {
  std::string root;
  std::unique_ptr<nJQBench::cBenchGameFolders> folders;
  std::string error;

  explicit sDownloads(uint32 packages) {
    std::string t = (std::filesystem::temp_directory_path() / "jqbenchstartXXXXXX").string();
    root = ::mkdtemp(t.data());
    std::filesystem::create_directories(root + "/Game");
    std::filesystem::create_directories(root + "/User/Downloads");
    for (uint32 i = 0; i < packages && error.empty(); ++i) {
      const uint32 group = 0x7F300000u + i;
      cJQRefPtr<cKVFloorWallCatalogEntry> floor(new cKVFloorWallCatalogEntry());
      floor->SetKind(kEntryKindFloor);
      floor->SetName(("Floor " + std::to_string(i)).c_str());
      floor->SetCost(i + 1);
      floor->SetKey({kTypeFloorWallEntry, group, 0x100 + i, 0});
      cJQRefPtr<cJQMemoryStream> bytes(new cJQMemoryStream());
      if (!KVWriteEntryBytes(floor.get(), *bytes)) error = "an entry could not be written";
      const std::vector<sKVPackageRecord> records = {
          {floor->GetKey(), std::string(reinterpret_cast<const char*>(bytes->GetData()), bytes->GetSize())}};
      if (!KVWriteNewPackageFile(root + "/User/Downloads/Pattern" + std::to_string(i) + ".package", records))
        error = "a package could not be written";
    }
  }
  ~sDownloads() {
    JQSetDataFolders(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // The data folders over this tree become the program's.
  void Use() {
    if (!folders) {
      folders = std::make_unique<nJQBench::cBenchGameFolders>(root);
      folders->RegisterStandardFolders();
      folders->DefineFolder(kDataFolderUserData, 0, (root + "/User/").c_str(), false);
    }
    JQSetDataFolders(folders.get());
  }
};

sDownloads& Downloads(uint32 packages) {
  static std::map<uint32, std::unique_ptr<sDownloads>> made;
  auto& d = made[packages];
  if (!d) d = std::make_unique<sDownloads>(packages);
  d->Use();
  return *d;
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_StartOverDownloads(benchmark::State& state) {
  const uint32 packages = uint32(state.range(0));
  sDownloads& d = Downloads(packages);
  if (!d.error.empty()) return state.SkipWithError(d.error.c_str());
  double open = 0, load = 0;
  sint32 loaded = 0;
  for (auto _ : state) {
    auto* system = new cKVPersistSystem();
    system->AddRef();
    system->Start();
    auto start = std::chrono::steady_clock::now();
    const bool opened = system->OpenResources(0xFFFF);
    const double o = Since(start);
    auto* catalog = new cKVPatternCatalog(system);
    catalog->AddRef();
    const bool started = catalog->Start();
    start = std::chrono::steady_clock::now();
    loaded = started ? catalog->Load() : -1;
    const double l = Since(start);
    state.SetIterationTime(o + l);
    open += o;
    load += l;
    catalog->Stop();
    catalog->Release();
    system->PreAppShutdown();
    system->Stop();
    system->Release();
    if (!opened || loaded != sint32(packages)) return state.SkipWithError("not every package's floor was loaded");
  }
  const double n = double(state.iterations());
  state.counters["open_s"] = open / n;
  state.counters["catalogue_s"] = load / n;
  state.counters["us_per_package"] = (open + load) / n / packages * 1e6;
}
BENCHMARK(BM_StartOverDownloads)->Arg(1000)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
