// Seed inputs of the Type 1 fuzz target, written by our test-only Type 1
// writer: <out>/fonts_type1/ holds a binary-eexec font, its hexadecimal (PFA)
// form and a PFB wrapping of the binary form; when Debian's URW fonts are
// installed, NimbusSans and NimbusRoman cut by our own code to a few glyphs
// (hint replacement, flex, curves) in the same three forms.
#include <filesystem>
#include <fstream>
#include <string>

#include "fonts/tests/ScalerFontSupport.h"
#include "fonts/tests/Type1Builder.h"
#include "fonts/tests/UrwType1.h"
#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

bool WriteText(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

std::string Pfb(const std::string& text) {
  const size_t split = text.find("eexec\n") + 6;
  std::string pfb;
  auto segment = [&](int type, const std::string& body) {
    pfb += char(0x80);
    pfb += char(type);
    for (int s = 0; s < 32; s += 8) pfb += char((body.size() >> s) & 255);
    pfb += body;
  };
  segment(1, text.substr(0, split));
  segment(2, text.substr(split));
  pfb += char(0x80);
  pfb += char(3);
  return pfb;
}

}  // namespace

bool WriteType1Seeds(const fs::path& out) {
  std::error_code ec;
  fs::create_directories(out / "fonts_type1", ec);
  cType1Fixture font = Type1BasicFont();
  const std::string binary = font.Text();
  font.hex = true;
  bool ok = WriteText(out / "fonts_type1" / "binary.t1", binary) &&
            WriteText(out / "fonts_type1" / "hex.pfa", font.Text()) &&
            WriteText(out / "fonts_type1" / "wrapped.pfb", Pfb(binary));
  for (const char* name : {"NimbusSans-Regular", "NimbusRoman-Regular"}) {
    const std::vector<uint8> t1 = ReadFileBytes(UrwT1Path(name));
    if (t1.empty()) continue;  // fonts-urw-base35 is not installed
    const std::string cut = CutType1Font(t1, {".notdef", "space", "A", "f", "g", "n", "o", "S", "dollar"});
    const std::vector<cPfbSegment> parts = SplitEexec(cut);
    if (parts.empty()) continue;
    const std::string base = std::string("urw-") + name;
    ok = ok && WriteText(out / "fonts_type1" / (base + ".t1"), cut) &&
         WriteText(out / "fonts_type1" / (base + ".pfa"), HexPfa(parts)) &&
         WriteText(out / "fonts_type1" / (base + ".pfb"), PfbBytes(parts));
  }
  return ok;
}
JQ_SEED_WRITER(WriteType1Seeds);
