// Seed inputs of the cursor-file target: static cursors of 32-bit and 1-bit images and
// animated cursors with and without a step sequence, written by the tests' own writer;
// and of the cursor-resource target: 32 x 32 two-colour cursors and a colour one.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/win/tests/JQCursorFileWriter.h"
#include "fuzz/seeds/seed_writers.h"

namespace fs = std::filesystem;
using namespace nJQWinTest;

namespace {

bool Put(const fs::path& path, const tBytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

}  // namespace

bool WriteCursorSeeds(const fs::path& out) {
  const fs::path dir = out / "platform_cursor_file";
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::vector<std::uint32_t> colour(16 * 16), mono(8 * 8);
  for (size_t i = 0; i < colour.size(); ++i) colour[i] = (i % 3 ? 0xFF000000u : 0x40000000u) | std::uint32_t(i * 0x010305);
  for (size_t i = 0; i < mono.size(); ++i) mono[i] = i % 5 == 0 ? 0 : (i % 2 ? 0xFFFFFFFFu : 0xFF000000u);
  const tBytes a = MakeCur(16, 16, 32, 3, 4, colour);
  const tBytes b = MakeCur(8, 8, 1, 1, 1, mono);
  const fs::path resources = out / "image_cursor_resource";
  fs::create_directories(resources, ec);
  std::vector<std::uint32_t> mono32(32 * 32);
  for (size_t i = 0; i < mono32.size(); ++i) mono32[i] = i % 7 == 0 ? 0 : (i % 3 ? 0xFFFFFFFFu : 0xFF000000u);
  return Put(dir / "colour.cur", a) && Put(dir / "mono.cur", b) &&
         Put(dir / "sequence.ani", MakeAni({a, b}, {1, 0, 1}, {4, 5, 6})) &&
         Put(dir / "plain.ani", MakeAni({b, b, a}, {}, {})) &&
         Put(resources / "mono32.cur", MakeCur(32, 32, 1, 5, 7, mono32)) &&
         Put(resources / "edge32.cur", MakeCur(32, 32, 1, 40, 3, mono32)) && Put(resources / "colour.cur", a);
}
JQ_SEED_WRITER(WriteCursorSeeds);
