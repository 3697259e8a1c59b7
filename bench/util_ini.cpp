// 10,000 GetValue calls on a 500-line ini file (20 sections of 24 keys), beside the
// anchor: the same lookups in a hash map of the parsed keys (lower-cased section and key).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unordered_map>

#include "framework/core/JQString.h"
#include "framework/util/JQIniFile.h"

namespace {

// Both benchmarks run the same sequence of section and key names, one through the ini class on a
// temporary file and one through a hash map filled with the same values. IniPath writes that file
// on its first call, returns the stored path afterwards and has the file removed at exit. Names,
// counts and value texts are repeated in the map's setup, so the two must be changed together.
const std::string& IniPath() {
  static const std::string path = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/jqbench-ini-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    ::close(fd);
    // Binary mode keeps each \r\n exactly as written.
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
      // The names differ in case from those in the file, so a lookup succeeds only if case is
      // ignored. For i = 5 they are section15 and KEY17. The pairs repeat after 120 steps, so 120
      // of the 480 keys are looked up.
      std::snprintf(section, sizeof(section), "section%d", (i * 7) % 20);
      std::snprintf(key, sizeof(key), "KEY%d", (i * 13) % 24);
      if (!ini.GetValue(section, key, value)) state.SkipWithError("missing");
    }
    benchmark::DoNotOptimize(value.Data());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(IniGetValue)->Unit(benchmark::kMillisecond);

void IniAnchorHashMap(benchmark::State& state) {
  // Keys are stored in lower case, with a newline between section and key, which cannot occur
  // inside a name taken from one line.
  std::unordered_map<std::string, std::string> table;
  for (int s = 0; s < 20; ++s)
    for (int k = 0; k < 24; ++k)
      table["section" + std::to_string(s) + '\n' + "key" + std::to_string(k)] =
          "value " + std::to_string(s) + "." + std::to_string(k);
  char section[32], key[32];
  std::string lookup, value;
  for (auto _ : state) {
    for (int i = 0; i < 10000; ++i) {
      std::snprintf(section, sizeof(section), "section%d", (i * 7) % 20);
      std::snprintf(key, sizeof(key), "KEY%d", (i * 13) % 24);
      lookup.assign(section);
      lookup += '\n';
      lookup += key;
      // Lowering the case is part of the timed lookup. The cast to unsigned char is needed because
      // tolower is undefined for negative values other than EOF.
      for (char& c : lookup) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto it = table.find(lookup);
      if (it == table.end()) state.SkipWithError("missing");
      else value = it->second;
    }
    benchmark::DoNotOptimize(value.data());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(IniAnchorHashMap)->Unit(benchmark::kMillisecond);

}  // namespace
