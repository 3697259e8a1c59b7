// The seed writers of the fuzz targets. Each seeds file registers its writer
// with JQ_SEED_WRITER; fuzz_make_seeds runs every registered writer, in name
// order, into its output folder. A writer takes the output folder, and may
// also take the shipped data folder (null when the maker was given none).
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

struct sJQSeedWriter {
  const char* name;
  std::function<bool(const std::filesystem::path& out, const char* dataFolder)> write;
};

// The registered writers (filled before main runs).
std::vector<sJQSeedWriter>& JQSeedWriters();

struct sJQSeedWriterRegistration {
  sJQSeedWriterRegistration(const char* name, bool (*write)(const std::filesystem::path&)) {
    JQSeedWriters().push_back({name, [write](const std::filesystem::path& out, const char*) { return write(out); }});
  }
  sJQSeedWriterRegistration(const char* name, bool (*write)(const std::filesystem::path&, const char*)) {
    JQSeedWriters().push_back({name, write});
  }
};

#define JQ_SEED_WRITER(fn) static const sJQSeedWriterRegistration gJQSeedWriter_##fn(#fn, &fn)

// Writes one seed file of the given bytes.
inline bool JQWriteSeedFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return bool(out);
}

// Writes every shipped UI layout (data/UI/**/*.ui) as a seed "shipped_<name>"
// into `dir`, its bytes after `prefix`; nothing without a data folder.
inline bool JQWriteShippedUILayoutSeeds(const std::filesystem::path& dir, const char* dataFolder,
                                        const std::string& prefix) {
  if (!dataFolder) return true;
  bool ok = true;
  std::error_code ec;
  for (std::filesystem::recursive_directory_iterator it(std::filesystem::path(dataFolder) / "UI", ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".ui") continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = ok && JQWriteSeedFile(dir / ("shipped_" + it->path().stem().string()), prefix + script);
  }
  return ok;
}
