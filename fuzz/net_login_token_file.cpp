// Arbitrary bytes as the login token's file (readable by the user only):
// loading it gives the bytes without their line end, or no token and no file
// left; a token taken is no longer than a token can be, and saving it again
// and loading gives it back.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_temp.h"
#include "net/exchange/KVWebSecretFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (JQFuzzTempFolder().empty()) return 0;
  const std::string path = JQFuzzTempPath("KVWebLogin.token");
  std::error_code ec;
  std::filesystem::remove(path, ec);
  std::filesystem::remove(path + ".new", ec);
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  ::chmod(path.c_str(), 0600);
  std::string bytes(reinterpret_cast<const char*>(data), size);
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r')) bytes.pop_back();

  cKVFileSecretStore store(path);
  std::string token = "left";
  if (!store.Load(token)) {
    if (!token.empty()) __builtin_trap();
    // Refused files go; only one without any token stays.
    if (!bytes.empty() && std::filesystem::exists(std::filesystem::symlink_status(path))) __builtin_trap();
    return 0;
  }
  if (token != bytes || token.empty() || token.size() > kKVWebTokenMaxBytes) __builtin_trap();
  // Save takes only one line; whatever it takes comes back whole.
  if (token.find_first_of("\r\n") == std::string::npos) {
    if (!store.Save(token)) __builtin_trap();
    std::string again;
    if (!store.Load(again) || again != token) __builtin_trap();
  }
  return 0;
}
