// The seed writers of the fuzz targets. Each seeds file registers its writer
// with JQ_SEED_WRITER; fuzz_make_seeds runs every registered writer, in name
// order, into its output folder. A writer takes the output folder, and may
// also take the shipped data folder (null when the maker was given none).
#pragma once

#include <filesystem>
#include <functional>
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
