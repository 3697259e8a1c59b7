// The registry file with 20,000 sibling keys (each with one value, about 1 MB):
// loading it, and saving it after one change, beside reading the file's bytes
// and writing them through the same write, sync and rename steps. Load and save
// are each one pass over the file, so they stay a small multiple of the anchors
// however many keys share a level.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/win/JQWinRegistry.h"

namespace {

constexpr int kKeys = 20000;

struct sRegistryFile {
  std::string folder, path, text;
  sRegistryFile() {
    char tmpl[] = "/tmp/jqbench-XXXXXX";
    folder = mkdtemp(tmpl);
    path = folder + "/registry.txt";
    std::ostringstream out;
    out << "; many keys on one level\n";
    for (int i = 0; i < kKeys; ++i)
      out << "[HKEY_CURRENT_USER\\Software\\Wide\\Key" << i << "]\n\"Value\"=sz:\"text of key " << i << "\"\n\n";
    text = out.str();
    Restore();
  }
  ~sRegistryFile() {
    nJQWin::JQSetRegistryFile(nullptr);
    for (const char* name : {"/registry.txt", "/registry.txt.lock", "/registry.txt.new", "/copy.txt", "/copy.txt.new"})
      ::unlink((folder + name).c_str());
    ::rmdir(folder.c_str());
  }
  void Restore() const { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
};

sRegistryFile& File() {
  static sRegistryFile file;
  return file;
}

// The anchor of loading: the file's bytes read into memory.
void BM_RegistryFileRead(benchmark::State& state) {
  const sRegistryFile& f = File();
  std::string buffer;
  for (auto _ : state) {
    const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    buffer.clear();
    char chunk[65536];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) buffer.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.text.size()));
}
BENCHMARK(BM_RegistryFileRead)->Unit(benchmark::kMillisecond);

// A first look-up reads the whole file into keys and values.
void BM_RegistryLoad(benchmark::State& state) {
  const sRegistryFile& f = File();
  for (auto _ : state) {
    nJQWin::JQSetRegistryFile(f.path.c_str());  // forgets what was read
    nJQWin::HKEY key = nullptr;
    if (nJQWin::RegOpenKeyExA(nJQWin::HKEY_CURRENT_USER, "Software\\Wide\\Key19999", 0, nJQWin::KEY_READ, &key) !=
        nJQWin::ERROR_SUCCESS)
      state.SkipWithError("the last key is missing");
    nJQWin::RegCloseKey(key);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.text.size()));
}
BENCHMARK(BM_RegistryLoad)->Unit(benchmark::kMillisecond);

// The anchor of saving: the file's bytes written to a new file, synced and
// renamed over a copy, as a save does.
void BM_RegistryFileWrite(benchmark::State& state) {
  const sRegistryFile& f = File();
  const std::string copy = f.folder + "/copy.txt", fresh = copy + ".new";
  for (auto _ : state) {
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (::write(fd, f.text.data(), f.text.size()) != static_cast<ssize_t>(f.text.size())) state.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
    ::rename(fresh.c_str(), copy.c_str());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.text.size()));
}
BENCHMARK(BM_RegistryFileWrite)->Unit(benchmark::kMillisecond);

// One new key and one new value among the 20,000: the whole file is saved.
void BM_RegistrySaveAfterAddingAKey(benchmark::State& state) {
  const sRegistryFile& f = File();
  f.Restore();
  nJQWin::JQSetRegistryFile(f.path.c_str());
  int n = 0;
  for (auto _ : state) {
    nJQWin::HKEY key = nullptr;
    const std::string name = "Software\\Wide\\Added" + std::to_string(n++);
    if (nJQWin::RegCreateKeyExA(nJQWin::HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, nJQWin::KEY_ALL_ACCESS,
                                nullptr, &key, nullptr) != nJQWin::ERROR_SUCCESS)
      state.SkipWithError("the key was not saved");
    nJQWin::RegCloseKey(key);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.text.size()));
  f.Restore();
}
BENCHMARK(BM_RegistrySaveAfterAddingAKey)->Unit(benchmark::kMillisecond);

}  // namespace
