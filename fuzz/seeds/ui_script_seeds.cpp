// Seeds of the UI-script target: the tool's own layouts from data/UI and a
// few small scripts of the format's corners (nesting, macros, entities,
// typed properties). The first byte of each seed chooses the parent window.
#include <cstdint>
#include <filesystem>
#include <string>

#include "fuzz/seeds/seed_writers.h"

namespace fs = std::filesystem;

bool WriteUIScriptSeeds(const fs::path& out, const char* dataFolder) {
  const fs::path dir = out / "ui_script";
  std::error_code ec;
  fs::create_directories(dir, ec);
  bool ok =
      JQWriteSeedFile(dir / "nesting", std::string("\1") +
                                           "<LEGACY clsid=JQWin id=1><children><LEGACY clsid=JQWin id=2><children>"
                                           "<LEGACY clsid=0x7E570001 id=3></children></children></children>"
                                           "<LEGACY clsid=JQWin id=4>") &&
      JQWriteSeedFile(dir / "macros", std::string("\0", 1) +
                                          "<define name=\"W\" val=300><LEGACY clsid=JQWin id=W caption=\"a &amp; b\">"
                                          "<define name=\"W\"><legacy CLSID=JQWin id=W area=\"(1, 2, 3, 4)\">") &&
      JQWriteSeedFile(dir / "keys", std::string("\0", 1) +
                                        "<LEGACY clsid=0x7E57FFFF iid=IJQWinText id=5 fillcolor=(1,2,3) "
                                        "wparam=\"0x03000001,float64,2.5\" captionres={12,34} transparent "
                                        "winflag_visible=no winflag_enabled=no comments=\"x\">") &&
      JQWriteSeedFile(dir / "broken", std::string("\1") + "<LEGACY clsid=JQWin id=1 = 2><children></children>");
  // Word programs (first byte 0x3): one record of every control class with
  // keys and values drawn from a fixed pseudo-random sequence, and one
  // nesting records under a grid and a tree view.
  std::string words("\3");
  uint32_t state = 0x7E060200u;
  auto next = [&state] {  // never 0xFF, which ends a record
    state = state * 1664525u + 1013904223u;
    const char b = char(state >> 24);
    return b == char(0xFF) ? char(1) : b;
  };
  for (int block = 0; block < 21; ++block) {
    words += char(block);
    for (int byte = 0; byte < 24 * 6; ++byte) words += next();
    words += char(0xFF);
  }
  const std::string nested = std::string("\3") + char(17) + char(0xFF) + char(0xFE) + char(15) + char(0xFF) +
                             char(0xFD) + char(14) + char(0xFF);
  ok = ok && JQWriteSeedFile(dir / "words", words) && JQWriteSeedFile(dir / "words_nested", nested);
  ok = ok && JQWriteShippedUILayoutSeeds(dir, dataFolder, "\1");
  return ok;
}
JQ_SEED_WRITER(WriteUIScriptSeeds);
