// The open pass over a tree of 2,000 packages: without "Groups.cache" (every
// index is read for its groups), with it (no index is read), and the anchor, a
// plain walk of the folders the pass scans (the same folders, the same entries:
// readdir and one stat per entry, descending into sub-folders). The cached
// pass reports its time divided by the walk's, both measured in the same run
// (goal: within 5x).
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <vector>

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

// The folders of the object and catalogue category, in the pass's order.
std::vector<std::string> ScannedFolders() {
  std::vector<std::string> out;
  for (uint32 folder : {kDataFolderObjects, kDataFolderCatalog, kDataFolderBins, kDataFolderSkins,
                        kDataFolderLotTemplates, kDataFolderGlobalLots}) {
    tJQStringList paths;
    if (IsDataFolderDefined(folder)) GetDataFolderPathList(folder, &paths, true, true);
    for (const cJQString& p : paths) out.push_back(p.ToChar());
    paths.clear();
    GetDataFolderPathList(folder, &paths, true, false);
    for (const cJQString& p : paths) out.push_back(p.ToChar());
  }
  return out;
}

// readdir and one lstat per entry; sub-folders are walked too. Returns the
// number of entries seen.
size_t WalkFolder(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  size_t count = 0;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2]))) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    ++count;
    if (S_ISDIR(st.st_mode)) count += WalkFolder(folder + "/" + e->d_name);
  }
  ::closedir(dir);
  return count;
}

size_t PlainWalk(const std::vector<std::string>& folders) {
  size_t count = 0;
  for (const std::string& f : folders) count += WalkFolder(f);
  return count;
}

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

void BM_OpenPassWithoutGroupCache(benchmark::State& state) {
  Tree();
  for (auto _ : state) state.SetIterationTime(OpenPass(false));
}

// Each iteration times a plain walk and then a cached pass, so that both see
// the same load on a shared machine; the ratio is of their medians.
void BM_OpenPassWithGroupCache(benchmark::State& state) {
  Tree();
  const std::vector<std::string> folders = ScannedFolders();
  const double cold = OpenPass(false);
  size_t entries = 0;
  std::vector<double> warm, walks;
  for (auto _ : state) {
    state.PauseTiming();
    auto start = std::chrono::steady_clock::now();
    entries = PlainWalk(folders);
    walks.push_back(Seconds(start));
    state.ResumeTiming();
    const double t = OpenPass(true);
    state.SetIterationTime(t);
    warm.push_back(t);
  }
  const double median = Median(warm), walk = Median(walks);
  state.counters["speedup_vs_uncached"] = median > 0 ? cold / median : 0;
  state.counters["walk_ms"] = walk * 1000;
  state.counters["ratio_vs_walk"] = walk > 0 ? median / walk : 0;
  state.counters["walk_entries"] = double(entries);
}

void BM_PlainFolderWalk(benchmark::State& state) {
  Tree();
  const std::vector<std::string> folders = ScannedFolders();
  size_t count = 0;
  for (auto _ : state) {
    count = PlainWalk(folders);
    benchmark::DoNotOptimize(count);
  }
  state.counters["entries"] = double(count);
}

}  // namespace

BENCHMARK(BM_OpenPassWithoutGroupCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OpenPassWithGroupCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);
BENCHMARK(BM_PlainFolderWalk)->Unit(benchmark::kMillisecond);
