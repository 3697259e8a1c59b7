// 10,000 GetValue calls on a 500-line ini file (20 sections of 24 keys).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "framework/core/JQString.h"
#include "framework/util/JQIniFile.h"

namespace {

const std::string& IniPath() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/jqbench-ini-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    ::close(fd);
    std::ofstream out(pattern, std::ios::binary);
    for (int section = 0; section < 20; ++section) {
      out << "[Section" << section << "]\r\n";
      for (int key = 0; key < 24; ++key) out << "Key" << key << " = value " << section << "." << key << "\r\n";
    }
    static std::string remove = pattern;
    std::atexit([] { ::unlink(remove.c_str()); });
    return pattern;
  }();
  return path;
}

void IniGetValue(benchmark::State& state) {
  cJQIniFile ini(IniPath().c_str());
  char section[32], key[32];
  cJQString value;
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      std::snprintf(section, sizeof(section), "section%d", (i * 7) % 20);
      std::snprintf(key, sizeof(key), "KEY%d", (i * 13) % 24);
      if (!ini.GetValue(section, key, value)) state.SkipWithError("missing");
    }
    benchmark::DoNotOptimize(value.Data());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(IniGetValue)->Unit(benchmark::kMillisecond);

}  // namespace
