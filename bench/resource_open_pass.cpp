// The open pass over a tree of 2,000 packages: without "Groups.cache" (every
// index is read for its groups), with it (no index is read), and a plain
// recursive directory walk of the same tree in the same run. The counters
// report the cached pass's speed-up.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "persist/JQDBPackageFile.h"
#include "persist/KVPersistSystem.h"

namespace {

class cBenchFolders final : public cKVDataFolders {
 public:
  explicit cBenchFolders(const std::string& root) : msRoot(root) {}
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  void LoadBaseDirectories() override {
    msBase[0] = (msRoot + "/Game/").c_str();
    msBase[3] = (msRoot + "/Logs/").c_str();
  }

 protected:
  cJQCommandLine* GetCommandLineForFolders() override { return nullptr; }
  bool GetGameRegistryValue(cJQString&) override { return false; }

 private:
  std::string msRoot;
};

struct sTree {
  std::string root;
  cBenchFolders* folders;
  sTree() {
    std::string t = (std::filesystem::temp_directory_path() / "jqbenchopenXXXXXX").string();
    root = ::mkdtemp(t.data());
    for (int d = 0; d < 20; ++d) {
      const std::string dir = root + "/Game/Res/Objects/d" + std::to_string(d);
      std::filesystem::create_directories(dir);
      for (int i = 0; i < 100; ++i) {
        auto* p = new cJQDBSegmentPackedFile();
        p->AddRef();
        p->Init();
        p->SetPath(cJQString((dir + "/p" + std::to_string(i) + ".package").c_str()));
        p->Open(true, true);
        for (uint32 k = 0; k < 400; ++k) p->WriteRecord({0x1234 + (k & 7), 0x7F000000u + uint32(d * 100 + i) + (k & 3), k, 0}, "data", 4);
        p->Close();
        p->Release();
      }
    }
    std::filesystem::create_directories(root + "/User");
    folders = new cBenchFolders(root);
    folders->RegisterStandardFolders();
    folders->DefineFolder(kDataFolderUserData, 0, (root + "/User/").c_str(), false);
    JQSetDataFolders(folders);
  }
  ~sTree() {
    JQSetDataFolders(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

sTree& Tree() {
  static sTree tree;
  return tree;
}

double OpenPass(bool withCache) {
  if (!withCache) std::filesystem::remove(Tree().root + "/User/Groups.cache");
  auto* system = new cKVPersistSystem();
  system->AddRef();
  const auto start = std::chrono::steady_clock::now();
  system->OpenResources(0xF);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  system->Stop();
  system->Release();
  return seconds;
}

void BM_OpenPassWithoutGroupCache(benchmark::State& state) {
  Tree();
  for (auto _ : state) state.SetIterationTime(OpenPass(false));
}

void BM_OpenPassWithGroupCache(benchmark::State& state) {
  Tree();
  const double cold = OpenPass(false);
  double warm = 0;
  int n = 0;
  for (auto _ : state) {
    const double t = OpenPass(true);
    state.SetIterationTime(t);
    warm += t;
    ++n;
  }
  state.counters["speedup_vs_uncached"] = n ? cold / (warm / n) : 0;
}

void BM_PlainRecursiveWalk(benchmark::State& state) {
  Tree();
  for (auto _ : state) {
    size_t count = 0;
    for (auto& entry : std::filesystem::recursive_directory_iterator(Tree().root + "/Game"))
      if (entry.path().extension() == ".package") ++count;
    benchmark::DoNotOptimize(count);
  }
}

}  // namespace

BENCHMARK(BM_OpenPassWithoutGroupCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenPassWithGroupCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainRecursiveWalk)->Unit(benchmark::kMillisecond);
