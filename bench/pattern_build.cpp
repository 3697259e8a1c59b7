// The save road for a 2048 x 2048 floor over the stand-in installation:
// reading the working image, block compression and the package write
// dominate. Reports the time per build and the peak resident memory of the
// builds (apart from the setup's own peak). Goal: BM_BuildFloor2048 (the
// image library's workers on every core) under 1 s; the one-worker run shows
// the work of a build on a single core.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/core/JQFrameWork.h"
#include "image/converter/JQImageConverter.h"
#include "image/shape/ImbrixWorkers.h"
#include "pattern/KVPatternBuild.h"
#include "pattern/KVStandInInstall.h"
#include "persist/KVPersistSystem.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"

namespace {

// VmHWM / VmRSS of this process in MiB (0 when unknown).
double StatusMiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::strtod(line.c_str() + std::strlen(field), nullptr) / 1024.0;
  return 0;
}
double PeakResidentMiB() { return StatusMiB("VmHWM:"); }
double CurrentResidentMiB() { return StatusMiB("VmRSS:"); }
// Resets the peak to the current size (Linux: "5" into clear_refs).
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct NoDialogs final : cIKVPatternDialogs {
  sint32 ShowMessage(eKVPatternMessage) override { return kDialogConfirm; }
  void SetCursor(uint32) override {}
};

void BuildFloor2048(benchmark::State& state, uint32 workers) {
  ImbrixSetWorkerCount(workers);
  SGMaterialsInstall();
  NameTableInstance().Init();
  jqrestest::TempTree tree;
  jqrestest::TestDataFolders folders(tree);
  folders.Setup();
  JQSetDataFolders(&folders);
  static cJQFrameWork* framework = new cJQFrameWork();
  JQSetFrameWork(framework);
  KVCreateStandInInstall(tree.Path("Game"), tree.Path("User"), nullptr);
  auto* persist = new cKVPersistSystem();
  persist->AddRef();
  framework->RegisterService(persist);
  persist->Start();
  JQSetPersistSystem(persist);
  for (uint32 clsid : cSceneGraphSystem::kResourceClasses) cSGClassRegistry::Instance()->RegisterClass(clsid);
  persist->OpenResources(0xFFFF);
  auto* catalog = new cKVPatternCatalog(persist);
  catalog->AddRef();
  catalog->Start();

  const sint32 side = 2048;
  std::vector<uint8> px(size_t(side) * side * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8((i * 2654435761u) >> 13);
  const std::string image = tree.Path("work.bmp");
  JQImageWritePixels32(image.c_str(), px.data(), side, side, false);
  px.clear();
  px.shrink_to_fit();

  NoDialogs dialogs;
  sKVPatternServices services;
  services.persist = persist;
  services.catalog = catalog;
  services.dialogs = &dialogs;
  uint32 next = 0x100;
  services.uniqueIds = [&next](uint32* out, uint32 count) {
    for (uint32 i = 0; i < count; ++i) out[i] = ++next;
    return true;
  };
  sKVPatternInputs in;
  in.kind = kEntryKindFloor;
  in.name = "Benchmark floor";
  in.price = "10";
  in.category = 9;
  in.sound = 0;
  in.tiling = 1;
  in.imagePath = image;
  // The peak of the builds alone: the setup's peak is forgotten first.
  const double setupPeak = PeakResidentMiB();
  ResetPeakResident();
  const double before = CurrentResidentMiB();
  for (auto _ : state) {
    if (!KVBuildPattern(in, services)) state.SkipWithError("build failed");
  }
  state.counters["setup_peak_MiB"] = setupPeak;
  state.counters["resident_before_MiB"] = before;
  state.counters["build_peak_MiB"] = PeakResidentMiB();
  state.counters["workers"] = ImbrixWorkerCount();
  ImbrixSetWorkerCount(0);

  catalog->Stop();
  catalog->Release();
  JQSetPersistSystem(nullptr);
  persist->PreAppShutdown();
  persist->Stop();
  framework->UnregisterService(persist);
  persist->Release();
  JQSetDataFolders(nullptr);
}
void BM_BuildFloor2048(benchmark::State& s) { BuildFloor2048(s, 0); }
void BM_BuildFloor2048OneWorker(benchmark::State& s) { BuildFloor2048(s, 1); }
BENCHMARK(BM_BuildFloor2048)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildFloor2048OneWorker)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
