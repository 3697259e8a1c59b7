// Case-insensitive path resolution beside one stat of the exact path: a lookup whose
// letter case differs from the disk costs two stats once the folder listings are cached.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/win/JQWinFile.h"
#include "platform/win/JQWinPath.h"

namespace {

struct sTree {
  std::string root;
  sTree() {
    char tmpl[] = "/tmp/jqbench-XXXXXX";
    root = mkdtemp(tmpl);
    mkdir((root + "/Res").c_str(), 0755);
    mkdir((root + "/Res/Catalog").c_str(), 0755);
    for (int i = 0; i < 500; ++i) std::ofstream(root + "/Res/Catalog/Texture_" + std::to_string(i) + ".PNG");
  }
  ~sTree() {
    std::string cmd = "rm -rf '" + root + "'";
    [[maybe_unused]] int rc = system(cmd.c_str());
  }
};

void BM_ResolveExactCase(benchmark::State& state) {
  static sTree tree;
  std::string path = tree.root + "/Res/Catalog/Texture_250.PNG";
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(nJQWin::JQResolvePath(path.c_str(), out));
}
BENCHMARK(BM_ResolveExactCase);

// The anchor: one stat of the exact path.
void BM_StatExactPath(benchmark::State& state) {
  static sTree tree;
  std::string path = tree.root + "/Res/Catalog/Texture_250.PNG";
  struct stat st;
  for (auto _ : state) benchmark::DoNotOptimize(::stat(path.c_str(), &st));
}
BENCHMARK(BM_StatExactPath);

void BM_ResolveOtherCase(benchmark::State& state) {
  static sTree tree;
  std::string path = tree.root + "\\res\\CATALOG\\texture_250.png";
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(nJQWin::JQResolvePath(path.c_str(), out));
}
BENCHMARK(BM_ResolveOtherCase);

// A folder made after its parent was listed: lookups in another letter case
// below it (the parent listed first by a lookup, then the folder made).
void BM_ResolveOtherCaseUnderNewFolder(benchmark::State& state) {
  static sTree tree;
  static const bool made = [] {
    std::string out;
    nJQWin::JQResolvePath((tree.root + "\\res\\CATALOG\\texture_1.png").c_str(), out);
    mkdir((tree.root + "/Res/Added").c_str(), 0755);
    for (int i = 0; i < 500; ++i) std::ofstream(tree.root + "/Res/Added/Texture_" + std::to_string(i) + ".PNG");
    return true;
  }();
  benchmark::DoNotOptimize(made);
  std::string path = tree.root + "\\res\\ADDED\\texture_250.png";
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(nJQWin::JQResolvePath(path.c_str(), out));
}
BENCHMARK(BM_ResolveOtherCaseUnderNewFolder);

void BM_OpenOtherCase(benchmark::State& state) {
  static sTree tree;
  std::string path = tree.root + "\\res\\CATALOG\\texture_250.png";
  for (auto _ : state) {
    nJQWin::HANDLE h = nJQWin::CreateFileA(path.c_str(), nJQWin::GENERIC_READ, nJQWin::FILE_SHARE_READ, nullptr,
                                           nJQWin::OPEN_EXISTING, 0, nullptr);
    nJQWin::CloseHandle(h);
  }
}
BENCHMARK(BM_OpenOtherCase);

}  // namespace
