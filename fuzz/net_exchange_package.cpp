// Arbitrary bytes as an exchange package (".Qels2Pack"): read it, list every
// file, extract all into a folder of the run's own; whatever the bytes, the
// files made are plain files directly in that folder, named as listed, and
// nothing appears anywhere else.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz/fuzz_temp.h"
#include "net/exchange/KVPackageFiles.h"

namespace {

namespace fs = std::filesystem;

std::set<std::string> Listing(const std::string& folder) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(fs::relative(it->path(), folder).string());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string root = JQFuzzTempFolder();
  if (root.empty()) return 0;
  const std::string package = JQFuzzTempPath("input.Qels2Pack");
  const std::string out = JQFuzzTempPath("out") + "/";
  std::error_code ec;
  fs::remove_all(out, ec);
  fs::create_directories(out, ec);
  {
    std::ofstream f(package, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  std::set<std::string> listed;
  {
    cJQRefPtr<cKVPackageFileReader> reader(static_cast<cKVPackageFileReader*>(KVNewPackageFileReader()));
    reader->SetPath(package.c_str());
    reader->SetLanguage("en");
    uint32 count = 0;
    if (reader->GetFileCount(count)) {
      for (uint32 i = 0; i < count; ++i) {
        cJQString name, type, description;
        uint32 length = 0, check[4];
        bool hasCheck = false;
        if (!reader->GetFileInfo(i, &name, &length, &type, &description, &hasCheck, check)) __builtin_trap();
        if (!KVIsPlainFileName(name.ToChar())) __builtin_trap();
        listed.insert(name.ToChar());
        reader->SetFolderForType(type.ToChar(), out.c_str());
      }
      uint32 n = 0;
      reader->GetRequiredPackCount(n);
      reader->GetGameVersionCount(n);
      reader->ExtractAll();
    } else if (reader->ExtractAll()) {
      __builtin_trap();  // nothing extracts from a package that does not read
    }
  }
  // Only the input and the extraction folder at the top; in the folder only
  // plain files that were listed.
  for (const std::string& entry : Listing(root)) {
    if (entry == "input.Qels2Pack" || entry == "out") continue;
    if (entry.rfind("out/", 0) != 0) __builtin_trap();
    const std::string name = entry.substr(4);
    if (!listed.count(name) || !fs::is_regular_file(out + name)) __builtin_trap();
  }
  return 0;
}
