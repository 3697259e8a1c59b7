// The pattern editor's reload of its working image.
//   EditorReloadImage: cKVPatternWindow::ReloadImage of a 2048 x 2048 working
//   image on the floor editor: the file read, the thumbnail resampled into
//   its 256 x 256 control, and the preview texture and material registered
//   with the scene graph's managers; beside
//   LoadPatternImage: the same file read into a texture image alone, in the
//   same run (goal: within 2x).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "app/screens/tests/ScreenHostStub.h"
#include "bench/JQBenchUIScreen.h"
#include "draw2d/JQImageSurfaceAdapter.h"
#include "draw2d/tests/support/Draw2DWorld.h"
#include "image/converter/JQImageConverter.h"
#include "pattern/KVPatternHelpers.h"
#include "pattern/screens/KVPatternEditors.h"
#include "persist/tests/support/ResourceTestSupport.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"
#include "ui/controls/JQWinBMP.h"
#include "ui/manager/JQWinMgrW32.h"

namespace {

constexpr sint32 kSide = 2048, kThumbnail = 256;

// The data folders in a temporary tree, the 2D service and the window
// manager, the scene graph's managers, and a floor editor (no script: its
// thumbnail control is placed by hand) whose working image is written once.
struct World : sJQBenchUIScreen {
  d2test::Draw2DWorld world;
  jqrestest::TempTree tree;
  jqrestest::TestDataFolders folders{tree};
  cJQWinMgrW32* mgr = nullptr;
  nScreensTest::cScreenHost controller;  // the floor editor's, with its working image's name
  cJQRefPtr<cKVFloorPatternWindow> screen;
  std::string path;

  World() {
    MakeScreen(800, 600, 9);
    folders.Setup();
    JQSetDataFolders(&folders);
    mgr = new cJQWinMgrW32();
    mgr->AddRef();
    world.framework.RegisterService(mgr);
    mgr->Start();
    JQDraw2DInstallImageSurfaces();
    SGMaterialsInstall();
    NameTableInstance().Shutdown();
    NameTableInstance().Init();
    SGResetAccessorCaches();
    cIJQWin* main = mgr->GetMainWindow();
    if (!main) return;
    main->SetArea(0, 0, 800, 600);
    controller.screen = kKVPatternModeFloorEditor;
    controller.imageName = "bench_pattern";
    controller.updateAnswer = true;
    screen = new cKVFloorPatternWindow(&controller);
    screen->SetArea(0, 0, 800, 600);
    main->AddChild(screen.get());
    cJQRefPtr<cIJQWin> thumbnail(static_cast<cIJQWin*>(JQNewWinBMP()));
    thumbnail->SetID(kKVPatternThumbnailID);
    thumbnail->SetArea(16, 72, 16 + kThumbnail, 72 + kThumbnail);
    screen->AddChild(thumbnail.get());
    screen->GetWorkingImagePath(path);
    std::vector<uint8> pixels(size_t(kSide) * kSide * 4);
    for (sint32 y = 0; y < kSide; ++y)
      for (sint32 x = 0; x < kSide; ++x) {
        uint8* p = &pixels[(size_t(y) * kSide + x) * 4];
        p[0] = uint8(x), p[1] = uint8(y), p[2] = uint8(x ^ y), p[3] = 255;
      }
    if (!JQImageWritePixels32(path.c_str(), pixels.data(), kSide, kSide, true)) path.clear();
  }
};

World& TheWorld() {
  static World* world = new World();
  return *world;
}

void EditorReloadImage(benchmark::State& state) {
  World& w = TheWorld();
  if (!w.screen || w.path.empty()) {
    state.SkipWithError("the world could not be made");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(w.screen->ReloadImage());
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

void LoadPatternImageAlone(benchmark::State& state) {
  World& w = TheWorld();
  if (w.path.empty()) {
    state.SkipWithError("the world could not be made");
    return;
  }
  for (auto _ : state) {
    cImageData* image = nullptr;
    if (!LoadPatternImage(w.path.c_str(), &image, false) || !image) {
      state.SkipWithError("the working image could not be read");
      return;
    }
    image->Release();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kSide * kSide);
}

}  // namespace

BENCHMARK(EditorReloadImage)->Unit(benchmark::kMillisecond);
BENCHMARK(LoadPatternImageAlone)->Unit(benchmark::kMillisecond);
