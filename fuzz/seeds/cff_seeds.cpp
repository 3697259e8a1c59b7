// Seed inputs of the CFF fuzz target: <out>/fonts_cff/ holds a font from our
// test-only CFF writer (subroutines, hint masks, flex, arithmetic) and, when
// Debian's URW fonts are installed, NimbusSans and NimbusRoman cut out of
// their OpenType files and down to a few glyphs by our own code.
#include <filesystem>
#include <fstream>
#include <string>

#include "fonts/tests/CffBuilder.h"
#include "fonts/tests/ScalerFontSupport.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

bool WriteBytes(const fs::path& path, const cBytesOut& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

}  // namespace

bool WriteCffSeeds(const fs::path& out) {
  std::error_code ec;
  fs::create_directories(out / "fonts_cff", ec);
  cCffFixture f;
  f.strings = {"widget"};
  f.globalSubrs = {cType2Program().N(0).N(50).Op(5).Op(11).bytes};
  f.localSubrs = {cType2Program().N(20).N(20).Op(1).Op(11).bytes};
  f.charStrings = {cType2Program().Op(14).bytes,
                   cType2Program().N(500).N(-107).Op(10).Op(19).Raw({0x80}).N(10).N(10).Op(21).N(-107).Op(29)
                       .N(10).N(0).N(10).N(5).N(10).N(0).N(10).N(0).N(10).N(-5).N(10).N(0).N(50).Esc(35)
                       .N(3).N(4).Esc(10).N(0).Op(5).Op(14).bytes,
                   cType2Program().N(10).N(20).Op(21).N(30).N(40).N(50).N(60).Op(31).N(5).N(6).N(7).N(8).N(9).Op(30)
                       .Op(14).bytes};
  f.charsetIds = {34, 391};
  f.topExtra = cCffDict().Real("0.001").Int(0).Int(0).Real("0.001").Int(0).Int(0).Esc(7).bytes;
  bool ok = WriteBytes(out / "fonts_cff" / "written.cff", f.Bytes());
  for (const char* name : {"NimbusSans-Regular.otf", "NimbusRoman-Regular.otf"}) {
    const cBytesOut otf = ReadFileBytes(UrwFontPath(name));
    if (otf.empty()) continue;  // fonts-urw-base35 is not installed
    const cBytesOut cut = CutCffFont(CutCffTable(otf), {' ', 'A', 'f', 'g', 'n', 'o', 'S', '$', '%'});
    if (cut.empty()) continue;
    ok = ok && WriteBytes(out / "fonts_cff" / (std::string("urw-") + name + ".cff"), cut);
  }
  return ok;
}
JQ_SEED_WRITER(WriteCffSeeds);
