// Seed inputs of the font-description target: the values of the shipped
// "Font Styles" entries and descriptions that use every attribute.
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/seeds/seed_writers.h"

namespace {

namespace fs = std::filesystem;

bool WriteFontSeed(const fs::path& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(f);
}

}  // namespace

bool WriteFontDescriptionSeeds(const fs::path& out, const char* dataFolder) {
  const fs::path dir = out / "common_font_description";
  std::error_code ec;
  fs::create_directories(dir, ec);
  // The chain stops at the first failed write, and the shipped entries below are then not written
  // either.
  bool ok = WriteFontSeed(dir / "plain", "\"DejaVu Sans\", 12") &&
            WriteFontSeed(dir / "every_attribute",
                          "DejaVu Sans, 0x0c, \"bold|italic|under|strike|shadow|aa=color|color=1,2,3|"
                          "bgcolor=4,5,6|gamma=1.2|sharpness=0.5|xscale=2|yscale=0.5\", 0x1234") &&
            WriteFontSeed(dir / "spacing", "DejaVu Sans Mono, 9, linespacing=2|charspacing=-1|private, ABCD");
  if (dataFolder) {
    // A missing file ends the loop at once and leaves ok as it was, so it does not count as a
    // failure.
    std::ifstream in(fs::path(dataFolder) / "Res" / "UI" / "Fonts" / "FontStyle.ini");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
      const size_t equals = line.find('=');
      // Blank lines, section headings and lines without an equals sign hold no value to store.
      if (line.empty() || line[0] == '[' || equals == std::string::npos) continue;
      // Only the first equals sign splits the line: "a=Sans, 9, linespacing=2" gives "Sans, 9,
      // linespacing=2". The number grows only when a write is tried, so file names run on without
      // gaps.
      ok = ok && WriteFontSeed(dir / ("shipped" + std::to_string(n++)), line.substr(equals + 1));
    }
  }
  return ok;
}
JQ_SEED_WRITER(WriteFontDescriptionSeeds);
