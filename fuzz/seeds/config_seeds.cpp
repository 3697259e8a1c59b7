// Seed inputs of the rules-script target: the shipped graphics rules and small
// scripts (first byte even), and saved active-device lists in the form the
// configuration manager writes them (first byte odd, second byte the saved
// adapter number).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

bool WriteSeed(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

}  // namespace

bool WriteConfigSeeds(const fs::path& out, const char* dataFolder) {
  const fs::path dir = out / "common_rules_script";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string record = "JQ Card;4a51;0d39;5303;6.14.10.5303, GUID: 00000000000000000000000000000000;";
  bool ok = WriteSeed(dir / "script_options",
                      std::string("\0\0", 2) +
                          "option A\nsetting 0\nboolProp b true\nsetting 2\nuintProp u 3\nend\nsetOption A 2\n"
                          "vendor V 0x4a51\ncard 0x0d39 C\nend\n"
                          "uintProp r (compareDriverBuild(6.14.10.5303) + getOption(A))\n"
                          "uintProp configParserErrorCode 0\n") &&
            WriteSeed(dir / "list_three", "\1\1" "3;0;" + record + "1;" + record + "2;" + record) &&
            WriteSeed(dir / "list_moved", "\1\0" "1;5;Other  Card;4a51;0d39;1;1.2.3.4, GUID: x;");
  if (dataFolder) {
    std::ifstream in(fs::path(dataFolder) / "Res" / "Config" / "Graphics Rules.sgr", std::ios::binary);
    const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!script.empty()) ok = ok && WriteSeed(dir / "shipped_rules", std::string("\0\0", 2) + script);
  }
  return ok;
}
JQ_SEED_WRITER(WriteConfigSeeds);
