// Fonts in the running program: a headless start (in a child process) after
// which the font manager service answers with the DejaVu faces of the data
// folder, falls back from faces it lacks, and serves the scene graph.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/KVFonts.h"
#include "app/KVFrameWork.h"
#include "app/KVInstallPaths.h"
#include "app/tests/app_program_run.h"
#include "app/tests/app_test_support.h"
#include "fonts/JQFontManagerIf.h"
#include "framework/core/JQRunFrameWork.h"
#include "framework/util/JQCommandLine.h"
#include "framework/util/JQTraceOutput.h"
#include "platform/win/JQWinRegistry.h"
#include "platform/win/display/JQDisplayBackend.h"
#include "scenegraph/core/SGCore.h"

using namespace nAppTest;

namespace {

// The program's application that, at its first tick (start-up done), reports
// what the font service holds on stderr, then ends the run as usual.
class cFontCheckApplication : public cKVApplication {
 public:
  cFontCheckApplication() : cKVApplication(kCLSIDKVApplication, "") {}
  bool Tick(uint32 passNumber) override {
    cJQRefPtr<cIJQFontManager> manager;
    JQFrameWorkInstance()->LookupService(kServiceIdFontManager, kIIDJQFontManager, manager.AsOutVoid());
    if (manager) {
      std::fprintf(stderr, "service answers\n");
      cJQFontFaceInfo faces[16];
      const sint32 n = manager->GetFaceList(faces, 16);
      std::fprintf(stderr, "faces[%d]\n", n);
      for (sint32 i = 0; i < n; ++i) std::fprintf(stderr, "face[%s|%u]\n", faces[i].name, faces[i].style);
      if (cIJQFont* font = manager->CreateFont(cJQString("Lucida Console"), kFontPitchFixed, 14, 0, false)) {
        cJQString name;
        font->GetFaceName(&name);
        std::fprintf(stderr, "lucida[%s|%d|%d]\n", name.ToChar(), font->GetSize(), font->MeasureText("ab", 2) > 0);
        font->Release();
      }
      if (cISGFontSource* source = SGProvidedFontSource()) {
        cISGFont* font = source->GetFont("Lucida Console", 14);
        // Text drawn into a white 32-bit level changes some of its pixels.
        std::vector<uint32> pixels(64 * 20, 0xFFFFFFFFu);
        const sSGLockedLevel level{reinterpret_cast<uint8*>(pixels.data()), 64 * 4, 64, 20};
        if (font) font->DrawText(level, 2, 2, "ab", 2, 0xFF000000u);
        const long inked = std::count_if(pixels.begin(), pixels.end(), [](uint32 p) { return p != 0xFFFFFFFFu; });
        std::fprintf(stderr, "scene[%u|%u|%d]\n", font ? font->GetLineHeight() : 0u,
                     font ? font->GetTextWidth("ab", 2) : 0u, inked > 10);
        // The text billboards' font: a line advance at least the glyph
        // height, and monochrome text whose every inked pixel is the colour.
        if (cISGFont* debug = source->GetFont("DebugFont", 20)) {
          debug->SetRenderMode(1);
          std::vector<uint32> level(64 * 32, 0);
          debug->DrawText(sSGLockedLevel{reinterpret_cast<uint8*>(level.data()), 64 * 4, 64, 32}, 0, 0, "ab", 2,
                          0xFF00FF00u);
          const long drawn = std::count_if(level.begin(), level.end(), [](uint32 p) { return p != 0; });
          const bool exact =
              std::all_of(level.begin(), level.end(), [](uint32 p) { return p == 0 || p == 0xFF00FF00u; });
          const uint32 height = debug->GetGlyphLineHeight();
          std::fprintf(stderr, "debug[%d|%d|%d]\n", height > 0 && debug->GetLineAdvance() >= height, exact, drawn > 10);
        }
      }
    }
    std::fflush(stderr);
    return EndRunAfterCheck(passNumber);
  }
};

// After the run: the scene graph no longer holds the font source it was given.
void ReportFontSourceAfterRun() { std::fprintf(stderr, "unprovided[%d]\n", SGProvidedFontSource() == nullptr); }

}  // namespace

TEST(ProgramFonts, AHeadlessStartRegistersDejaVuAndFallsBack) {
  const fs::path root = MakeHeadlessHome("kvfonts");
  ASSERT_FALSE(root.empty());
  // The game's own UI font folder is registered too.
  fs::create_directories(root / "Game" / "KVData" / "Res" / "UI" / "Fonts");
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                root / "Game" / "KVData" / "Res" / "UI" / "Fonts" / "GameSans.ttf");
  // The game's face and the three DejaVu families, regular and bold, from the build's data folder;
  // "Lucida Console" is not there and falls back to a regular DejaVu face.
  EXPECT_EXIT(RunFrameWorkAndExit(new cFontCheckApplication(), &ReportFontSourceAfterRun), testing::ExitedWithCode(0),
              "service answers\nfaces\\[7\\]\n"
              ".*face\\[DejaVu Sans\\|1\\].*face\\[DejaVu Sans\\|0\\]"
              ".*face\\[DejaVu Sans Mono\\|0\\].*face\\[DejaVu Serif\\|0\\]"
              ".*lucida\\[DejaVu Sans(| Mono| Serif)\\|14\\|1\\]"
              ".*scene\\[1[0-9]\\|[1-9][0-9]*\\|1\\].*debug\\[1\\|1\\|1\\].*unprovided\\[1\\]");
  std::error_code ec;
  fs::remove_all(root, ec);
}
