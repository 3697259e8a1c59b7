// Seed inputs of the exchange package and registry file targets, made by our
// own writers: packages with one file and with two files (required packs, a
// game version, localized descriptions), and registry records of an empty
// and of a two-digest registry led by the target's split byte.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/services/KVPackageRegistryService.h"
#include "net/exchange/KVPackageFiles.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

bool WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

bool PackageSeed(const fs::path& dir, const char* name, const std::vector<std::string>& files, bool extras) {
  const fs::path sources = dir / ".sources";
  std::error_code ec;
  fs::create_directories(sources, ec);
  cJQRefPtr<cKVPackageFileWriter> writer(static_cast<cKVPackageFileWriter*>(KVNewPackageFileWriter()));
  writer->SetPath((dir / name).string().c_str());
  writer->SetPackageType("floor");
  uint32 n = 0;
  for (const std::string& bytes : files) {
    const fs::path source = sources / ("file" + std::to_string(n) + ".package");
    if (!WriteFile(source, bytes)) return false;
    const sKVCheckValue check{{n, 0x12345678, 0, 0xFFFFFFFF}};
    if (!writer->AddFile(n ? "extra" : "floor", source.string().c_str(), check, "a pattern ]]> of the floor"))
      return false;
    if (extras) writer->AddLocaleText(check, "en", "English text");
    ++n;
  }
  if (extras) {
    writer->AddRequiredPack("EP1");
    writer->SetGameVersion("1.0,2.0");
  }
  const bool ok = writer->Write(true);
  fs::remove_all(sources, ec);
  return ok;
}

std::string RegistrySeed(const sKVVersionTriple& version, const std::vector<std::pair<cKVGuid, std::string>>& digests) {
  const std::vector<uint8> v = cKVPackageRegistry::VersionRecordBytes(version);
  const std::vector<uint8> d = cKVPackageRegistry::DigestRecordBytes(digests);
  std::string out(1, char(v.size()));  // the split byte: the version record's length
  out.append(v.begin(), v.end());
  out.append(d.begin(), d.end());
  return out;
}

}  // namespace

bool WriteExchangeSeeds(const std::filesystem::path& out) {
  const fs::path packages = out / "net_exchange_package";
  const fs::path registries = out / "common_registry_file";
  std::error_code ec;
  fs::create_directories(packages, ec);
  fs::create_directories(registries, ec);
  return PackageSeed(packages, "one.Qels2Pack", {"0123456789"}, false) &&
         PackageSeed(packages, "two.Qels2Pack", {"first file bytes", std::string(300, 'x')}, true) &&
         WriteFile(registries / "empty", RegistrySeed({}, {})) &&
         WriteFile(registries / "two_digests",
                   RegistrySeed({1, 2, 3}, {{{1, 2, 3, 4}, "floor_1a"}, {{0xFFFFFFFF, 0, 7, 9}, "wall_2b"}}));
}
JQ_SEED_WRITER(WriteExchangeSeeds);
