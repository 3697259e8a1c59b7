// The seed writers of the fuzz targets. Each seeds file registers its writer
// with JQ_SEED_WRITER; fuzz_make_seeds runs every registered writer, in name
// order, into its output folder.
#pragma once

#include <filesystem>
#include <vector>

using tJQSeedWriter = bool (*)(const std::filesystem::path& out);

struct sJQSeedWriter {
  const char* name;
  tJQSeedWriter write;
};

// The registered writers (filled before main runs).
std::vector<sJQSeedWriter>& JQSeedWriters();

struct sJQSeedWriterRegistration {
  sJQSeedWriterRegistration(const char* name, tJQSeedWriter write) { JQSeedWriters().push_back({name, write}); }
};

#define JQ_SEED_WRITER(fn) static const sJQSeedWriterRegistration gJQSeedWriter_##fn(#fn, &fn)
