// The 3D preview control and the image import dialog's picture path.
//
// BM_PreviewFloorFrame: one 792 x 566 headless frame of the floor preview
// (the control's Draw: the pattern square with a solid pattern texture, the
// 3 x 3 grid and the black sides through the scene graph's viewer). The
// anchor BM_RawGLFloor draws the same triangles with the same camera and
// textures by hand in OpenGL on the same context. Goal: within 2 x.
//
// BM_SelectPicture2048: the dialog's list selection of a 2048 x 2048 BMP
// until the preview control shows it (read, converted, fitted to the
// control). The anchor BM_DecodeBmp2048 decodes the same file with the image
// library alone. Goal: within 1.3 x (the pattern reader decodes straight
// into the 32-bit texture image the patterns need, and the dialog averages
// each band of blocks as soon as the reader has converted its rows).
// Run from anywhere: the material scripts are found beside the sources.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/screens/KVImageImportDialog.h"
#include "app/screens/KVPreviewView.h"
#include "app/screens/KVScreensIf.h"
#include "app/screens/KVTileView.h"
#include "bench/JQBenchGL.h"
#include "bench/JQBenchSceneGraph.h"
#include "draw2d/JQImageSurfaceAdapter.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQFrameWork.h"
#include "framework/util/JQPropertyService.h"
#include "graphics/device/JQGraphic4Device.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "image/converter/JQImageConverter.h"
#include "persist/JQResourceManager.h"
#include "persist/KVDataFolders.h"
#include "platform/d3d9/JQD3D9.h"
#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTexture.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/MaterialManager.h"
#include "scenegraph/materials/MaterialParser.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"
#include "scenegraph/materials/TextureManager.h"
#include "scenegraph/nodes/NodeHelpers.h"
#include "scenegraph/nodes/SGNodesDirector.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "ui/controls/JQWinBMP.h"
#include "app/screens/tests/ScreenHostStub.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/manager/JQWinMgrW32.h"

namespace {

// The preview window, the control's area and the anchor's target share this size, so both floor
// benchmarks fill the same number of pixels.
constexpr sint32 kWidth = 792, kHeight = 566;
// Opaque, as 0xAARRGGBB. In little-endian memory the bytes are 40 C0 20 FF (blue, green, red,
// alpha), the order that both the A8R8G8B8 image and the anchor's GL_BGRA upload read.
constexpr uint32 kPatternColour = 0xFF20C040;

// The user's data folder in a temporary folder of the run.
class cBenchFolders final : public cKVDataFolders {
 public:
  explicit cBenchFolders(std::string root) : msRoot(std::move(root)) {}
  // The count is a constant 1 and Release deletes nothing, so the object made in sWorld stays
  // valid however its users count references.
  uint32 AddRef() override { return 1; }
  uint32 Release() override { return 1; }
  // Each of the four base directories is the same temporary root, so a folder resolved against any
  // of them stays inside this run's directory.
  void LoadBaseDirectories() override {
    for (int i = 0; i < 4; ++i) msBase[i] = (msRoot + "/").c_str();
  }
  // The user data folder is defined after the standard ones, so this definition is the last one
  // made for it. Its "/User/" part must agree with Picture(), or the dialog would list a folder
  // without the test picture.
  void Setup() {
    RegisterStandardFolders();
    DefineFolder(kDataFolderUserData, 0, (msRoot + "/User/").c_str(), false);
  }

 protected:
  // With no command line and no registry value, the folders come from this class and not from
  // settings of the machine.
  cJQCommandLine* GetCommandLineForFolders() override { return nullptr; }
  bool GetGameRegistryValue(cJQString&) override { return false; }

 private:
  std::string msRoot;
};

// Registers the texture under a name because materials refer to textures by name, not by pointer.
// The caller gets a counted reference; sWorld keeps it in its textures list.
cJQRefPtr<cSGTexture> Texture(cImageData* image, const char* name) {
  cJQRefPtr<cSGTexture> texture(new cSGTexture());
  texture->SetImage(image, 0);
  TextureManagerInstance().RegisterTexture(texture.get(), name, 5);
  return texture;
}

// Everything set up once per program.
struct sWorld {
  // Stands in for a return value of the constructor: empty means the setup succeeded. After a
  // failure the later members stay null or empty, so each benchmark tests this before it uses
  // anything else.
  std::string error;
  cJQFrameWork framework;
  cJQGraphic4OutputWindow* window = nullptr;
  cJQGraphic4System* system = nullptr;
  cJQGraphic4Device* device = nullptr;
  cJQCOM com;
  cJQRefPtr<cSceneGraphSystem> service;
  cMaterialParser* parser = nullptr;
  std::vector<cJQRefPtr<cSGTexture>> textures;
  nScreensTest::cScreenHost host;  // the floor screen
  cJQRefPtr<cKVPreviewView> view;
  // Empty until the setup reaches the picture folder; the cleanup code tests this, so it never
  // removes a directory that was not chosen.
  std::string root;
  cBenchFolders* folders = nullptr;

  // The steps build on each other: the framework is set before services are registered with it,
  // the window starts before the graphics system uses it, and the device exists before the scene
  // graph starts. Textures and material are registered before ShowFloor asks for the material by
  // name. The first failing step stores its reason and ends the setup.
  sWorld() {
    SGMaterialsInstall();
    NameTableInstance().Init();
    JQDraw2DInstallImageSurfaces();
    JQSetFrameWork(&framework);
    window = new cJQGraphic4OutputWindow();
    // This reference has no matching Release here: window, system and device are meant to last as
    // long as the program.
    window->AddRef();
    if (!window->Start()) {
      error = "no output window";
      return;
    }
    window->SetClientSize(kWidth, kHeight);
    system = new cJQGraphic4System();
    system->AddRef();
    system->SetOutputWindow(window);
    if (!system->InitService()) {
      error = "no graphics system";
      return;
    }
    device = system->GetActiveDevice();
    cJQGraphic4DeviceSettings settings;
    if (!device || !device->Create(settings)) {
      error = "no device";
      return;
    }
    framework.RegisterService(new cJQPropertyService());
    framework.RegisterService(new cJQResourceManager());
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetNodesCOMDirector());
    for (uint32 clsid : cSceneGraphSystem::kResourceClasses) cSGClassRegistry::Instance()->RegisterClass(clsid);
    error = JQBenchStartSceneGraph(framework, service, parser);
    if (!error.empty()) return;
    // The pattern: a solid texture under an unlit "StandardMaterial"; the
    // grid texture as the build makes it.
    cJQRefPtr<cImageData> solid(new cImageData());
    solid->Init(4, 4, 1, kImageFormatA8R8G8B8, 1.0f, 1);
    // Sixteen texels of four bytes each: texel i starts at byte 4 * i, so the last one fills bytes
    // 60 to 63.
    for (uint32 i = 0; i < 16; ++i) std::memcpy(solid->GetLevelData(0) + 4 * i, &kPatternColour, 4);
    textures.push_back(Texture(solid.get(), "benchPattern"));
    cJQRefPtr<cImageData> grid;
    grid.Attach(KVMakeFloorGridImage());
    textures.push_back(Texture(grid.get(), kKVFloorGridTexture));
    cJQRefPtr<cMaterialDefinition> material(new cMaterialDefinition());
    material->SetMaterialName("benchPatternMaterial");
    material->SetDefinitionName("StandardMaterial");
    // Must be the name under which the solid texture was registered above.
    material->SetParameter("stdMatBaseTextureName", "benchPattern");
    // Without lighting the pattern shows its plain texture colour, which is also what the anchor's
    // fragment shader computes.
    material->SetParameter("stdMatLightingEnabled", "false");
    MaterialManagerInstance().RegisterMaterialDefinition(material.get(), kMaterialLoaded);

    // The control over the whole frame, showing a floor.
    view = new cKVPreviewView();
    view->SetHost(&host);
    view->SetAreaRect({0, 0, kWidth, kHeight});
    view->UpdateScreenAreas();
    view->ShowFloor("benchPatternMaterial", 1);
    // An empty scene or a missing grid would make the frame cheaper than the one the anchor draws,
    // so the comparison is refused.
    if (view->IsEmpty() || !view->GetGrid()) {
      error = "the preview built no scene";
      return;
    }

    // The picture folder of the dialog.
    root = (std::filesystem::temp_directory_path() / ("kv_bench_preview_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(root + "/User/Pictures");
    folders = new cBenchFolders(root);
    folders->Setup();
    JQSetDataFolders(folders);
    std::vector<uint8> px(size_t(2048) * 2048 * 4);
    // Fills the picture with varied colours by multiplying the byte offset and keeping the low 32
    // bits; the OR makes each pixel opaque. Offset 0 gives 0xFF000000, and offset 4 gives
    // 0x78DDE6C4, which becomes 0xFFDDE6C4.
    for (size_t i = 0; i < px.size(); i += 4) {
      const uint32 p = uint32(i * 2654435761u) | 0xFF000000u;
      std::memcpy(&px[i], &p, 4);
    }
    if (!JQImageWritePixels32(Picture().c_str(), px.data(), 2048, 2048, false)) {
      error = "no picture written";
      return;
    }
  }
  ~sWorld() {
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }
  std::string Picture() const { return root + "/User/Pictures/big.bmp"; }
};

// Builds the world on the first call and returns that same one afterwards, so the benchmarks share
// one device and scene. A failed setup is not tried again: its error stays set for later callers.
sWorld& World() {
  static sWorld* w = new sWorld();
  return *w;
}
// Removes the picture folder at exit (the world itself is never torn down).
struct sCleanup {
  ~sCleanup() {
    std::error_code ec;
    if (!World().root.empty()) std::filesystem::remove_all(World().root, ec);
  }
} gCleanup;

// Blocks until the GPU has completed the frame; otherwise the timing would cover little more than
// handing over commands. glFinish acts on the current context, so the device's own context is made
// current first. The anchor ends its frames with glFinish too.
void Finish(cJQGraphic4Device* device) {
  if (JQD3D9MakeContextCurrent(device->GetDirect3DDevice())) glFinish();
}

void BM_PreviewFloorFrame(benchmark::State& state) {
  sWorld& w = World();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  auto frame = [&] {
    w.device->BeginScene();
    const float black[4] = {1, 0, 0, 0};
    w.device->Clear(cJQGraphic4Device::kClearColor | cJQGraphic4Device::kClearDepth, black, 1.0f, 0);
    w.view->Draw();
    w.device->EndScene();
    Finish(w.device);
  };
  frame();  // shaders built and buffers made before timing
  for (auto _ : state) frame();
  // A rate counter is divided by the measured time, so the iteration count becomes frames per
  // second.
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall-clock time is used because waiting for the GPU may take hardly any CPU time.
BENCHMARK(BM_PreviewFloorFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the same triangles by hand ------------------------------------------------------------

struct sVertex {
  // Five packed floats, 20 bytes in all, with u at byte 12. The attribute pointers in
  // BM_RawGLFloor depend on this layout.
  float x, y, z, u, v;
};

// Takes the corners in order around the edge and appends two triangles, 0-1-2 and 0-2-3, which
// share the diagonal from 0 to 2. Each call adds six vertices.
void Quad(std::vector<sVertex>& out, const sVertex (&c)[4]) {
  for (int k : {0, 1, 2, 0, 2, 3}) out.push_back(c[k]);
}

// Uploads size * size texels of 0xAARRGGBB, so the vector must hold at least that many. The
// texture stays bound on return, and the caller deletes it.
GLuint SolidTexture(GLsizei size, const std::vector<uint32>& bgra) {
  GLuint t;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
  // Only level 0 is uploaded. OpenGL's default minifying filter expects mipmaps, and without them
  // the texture would be incomplete, so a filter without mipmaps is needed.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // The square's coordinates run from 0 to 3, so wrapping is what repeats the pattern.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  return t;
}

// Takes camera, projection and placement from the preview's own scene, then draws the same floor
// with three plain draw calls. It runs on the device's context, so it sets the state it needs
// itself and puts back what it changed at the end.
void BM_RawGLFloor(benchmark::State& state) {
  sWorld& w = World();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  if (!JQD3D9MakeContextCurrent(w.device->GetDirect3DDevice())) return state.SkipWithError("no context");
  cViewerRefNode* viewer = w.view->GetViewer();
  // The viewer gives the camera's placement in the world; inverted, it takes world points into
  // camera space.
  cRigidTransform camera = viewer->GetViewWorldTransform(0);
  camera.Invert();
  cMatrix4 toGL = cMatrix4::Identity();  // clip depth 0..w to -w..w
  // Row 2 becomes z' = 2z - w. With w = 2, the near limit z = 0 maps to -2, z = 1 to 0 and the far
  // limit z = 2 to 2.
  toGL(2, 2) = 2;
  toGL(2, 3) = -1;
  cRigidTransform world;
  w.view->GetPatternNode()->GetWorldTransform(world);
  // Applied from right to left: pattern square to world, world to camera, projection, then the
  // depth change.
  const cMatrix4 mvp = toGL * viewer->GetView(0).projection * camera.ToMatrix4() * world.ToMatrix4();

  // The square (3 repeats), the black sides and the 3 x 3 grid cells.
  std::vector<sVertex> square, sides, grid;
  Quad(square, {{-0.5f, -0.5f, 0, 0, 3}, {0.5f, -0.5f, 0, 3, 3}, {0.5f, 0.5f, 0, 3, 0}, {-0.5f, 0.5f, 0, 0, 0}});
  // Corners 0 to 3 are the top at z = 0; corner k + 4 lies 0.05 below corner k.
  const float p[8][3] = {{-0.5f, -0.5f, 0},     {0.5f, -0.5f, 0},     {0.5f, 0.5f, 0},     {-0.5f, 0.5f, 0},
                         {-0.5f, -0.5f, -0.05f}, {0.5f, -0.5f, -0.05f}, {0.5f, 0.5f, -0.05f}, {-0.5f, 0.5f, -0.05f}};
  // The bottom and the four sides. The top face is left out because the patterned square already
  // covers it.
  const int faces[5][4] = {{4, 5, 6, 7}, {1, 5, 6, 2}, {2, 6, 7, 3}, {0, 3, 7, 4}, {0, 4, 5, 1}};
  for (const auto& f : faces) {
    sVertex c[4];
    // Texture coordinate (0, 0) is enough for black: with linear filtering and wrapping it blends
    // the four corner texels of the grid texture, which are all opaque black.
    for (int k = 0; k < 4; ++k) c[k] = {p[f[k]][0], p[f[k]][1], p[f[k]][2], 0, 0};
    Quad(sides, c);
  }
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) {
      // Splits the unit square into thirds around its centre: column 1 runs from 1/3 - 0.5, about
      // -0.167, to 2/3 - 0.5, about 0.167.
      const float x0 = col / 3.0f - 0.5f, x1 = (col + 1) / 3.0f - 0.5f, y0 = r / 3.0f - 0.5f, y1 = (r + 1) / 3.0f - 0.5f;
      // Raised by 0.001 so that the grid passes the depth test against the square instead of
      // flickering into it.
      Quad(grid, {{x0, y0, 0.001f, 0, 0}, {x1, y0, 0.001f, 1, 0}, {x1, y1, 0.001f, 1, 1}, {x0, y1, 0.001f, 0, 1}});
    }
  // One buffer holds the three parts in a row: 6 vertices of square, 30 of sides and 54 of grid.
  // They start at 0, 6 and 36, as the draw offsets below compute.
  std::vector<sVertex> all = square;
  all.insert(all.end(), sides.begin(), sides.end());
  all.insert(all.end(), grid.begin(), grid.end());

  const char* vs = R"(#version 330 core
layout(location=0) in vec3 aPos; layout(location=1) in vec2 aUV;
uniform mat4 uMVP; out vec2 vUV;
void main() { gl_Position = uMVP * vec4(aPos, 1.0); vUV = aUV; })";
  const char* fs = R"(#version 330 core
in vec2 vUV; uniform sampler2D uTex; out vec4 oColor; void main() { oColor = texture(uTex, vUV); })";
  GLuint prog = Compile(vs, fs);
  if (!prog) return state.SkipWithError("hand-written program did not link");
  std::vector<uint32> gridTexels(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      gridTexels[y * 32 + x] = (x < 2 || y < 2 || x >= 30 || y >= 30) ? 0xFF000000u : 0u;
  GLuint patternTex = SolidTexture(4, std::vector<uint32>(16, kPatternColour)), gridTex = SolidTexture(32, gridTexels);
  sBenchGLTarget target(kWidth, kHeight, true);
  GLuint vao, buffer;
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &buffer);
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(all.size() * sizeof(sVertex)), all.data(), GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glEnableVertexAttribArray(1);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(sVertex), nullptr);
  glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(sVertex), reinterpret_cast<void*>(12));
  glUseProgram(prog);
  // GL_TRUE transposes on upload: the matrix is stored row by row, while OpenGL expects columns.
  glUniformMatrix4fv(glGetUniformLocation(prog, "uMVP"), 1, GL_TRUE, mvp.m);
  glUniform1i(glGetUniformLocation(prog, "uTex"), 0);
  glActiveTexture(GL_TEXTURE0);
  // The scene graph may have left other state on this shared context. With culling off, the
  // winding of the hand-written faces does not matter either.
  glDisable(GL_CULL_FACE);
  glDisable(GL_SCISSOR_TEST);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  const GLint squareAt = 0, sidesAt = GLint(square.size()), gridAt = GLint(square.size() + sides.size());
  for (auto _ : state) {
    glClearColor(0, 0, 0, 1);
    glClearDepth(1);
    // Must come before glClear, which obeys the depth mask: the previous iteration ended with
    // depth writes off, and the old depths would remain.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_BLEND);
    glBindTexture(GL_TEXTURE_2D, patternTex);
    glDrawArrays(GL_TRIANGLES, squareAt, GLsizei(square.size()));
    glBindTexture(GL_TEXTURE_2D, gridTex);
    glDrawArrays(GL_TRIANGLES, sidesAt, GLsizei(sides.size()));
    // The grid goes last because its transparent texels must blend over the finished pattern. It
    // is still depth tested but writes no depth.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    glDrawArrays(GL_TRIANGLES, gridAt, GLsizei(grid.size()));
    glFinish();
  }
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  glDepthMask(GL_TRUE);
  glDisable(GL_BLEND);
  glBindVertexArray(0);
  glDeleteVertexArrays(1, &vao);
  glDeleteBuffers(1, &buffer);
  glDeleteTextures(1, &patternTex);
  glDeleteTextures(1, &gridTex);
  glUseProgram(0);
  glDeleteProgram(prog);
  // The layer's own state is sent again at its next draw.
  if (cJQGraphic4DeviceStateDX* cache = w.device->GetStateCache()) cache->MarkDeferredStateDirty();
}
BENCHMARK(BM_RawGLFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the import dialog's picture -----------------------------------------------------------

// The dialog's windows as its script makes them (the list, the preview and
// the settings captions), attached by hand: no window manager is needed.
struct sDialog {
  cJQWinMgrW32* mgr = nullptr;
  cJQRefPtr<cIJQWin> root;
  cJQRefPtr<cKVImageImportDialog> dialog;
  // Stays -1 when the picture is not in the list; the benchmark then stops with a message giving
  // the item count.
  sint32 row = -1;
  explicit sDialog(sWorld& w) {
    // The window manager the windows register with (no output of its own).
    mgr = new cJQWinMgrW32();
    mgr->AddRef();
    w.framework.RegisterService(mgr);
    mgr->Start();
    root = new cJQWin();
    root->SetAreaRect({0, 0, 560, 400});
    cIJQWin* list = static_cast<cIJQWin*>(KVNewTileView());
    // The dialog is handed only the root window, so the child windows and their ids are set up
    // before it is attached.
    list->SetID(kKVImportList);
    list->SetAreaRect({16, 48, 256, 336});
    root->AddChild(list);
    cJQRefPtr<cJQWinBMP> preview(new cJQWinBMP());
    preview->SetID(kKVImportPreview);
    preview->SetAreaRect({272, 48, 544, 320});
    root->AddChild(preview.get());
    cJQRefPtr<cIJQWin> settings(new cJQWin());
    settings->SetID(kKVImportSettings);
    root->AddChild(settings.get());
    cJQRefPtr<cIJQWin> rowHeight(new cJQWin());
    rowHeight->SetCaption(cJQString("kListBoxRowHeight=20"));
    settings->AddChild(rowHeight.get());
    dialog = new cKVImageImportDialog(false);
    dialog->OnHandlerAttached(root.get(), nullptr);
    dialog->ChoosePreview();
    dialog->SetFolder(cJQString("Pictures"));
    dialog->FillList();
    // Rows are looked up by a hash of the file name, so the name must be the one in Picture(), and
    // the list must be filled first.
    if (dialog->GetList()) dialog->GetList()->FindItemById(HashStringCRC24("big.bmp", false), &row);
  }
};

void BM_SelectPicture2048(benchmark::State& state) {
  sWorld& w = World();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  // The library may call this function several times while it settles the iteration count. Being
  // static, the dialog is built and its window manager registered only once, outside the timed
  // loop.
  static sDialog* d = new sDialog(w);
  if (!d->dialog->GetList()) return state.SkipWithError("the dialog has no list");
  if (d->row < 0) {
    const std::string why = "the picture is not listed (" + std::to_string(d->dialog->GetList()->GetItemCount()) + ")";
    return state.SkipWithError(why.c_str());
  }
  cIKVTileView* list = d->dialog->GetList();
  cJQWinMessage select(kWinMsgCommand, JQValueWord(kMsgTileViewSelect), JQValueWord(kKVImportList), 0);
  for (auto _ : state) {
    // Clears the selection first, so that each iteration selects the row anew rather than finding
    // it already selected.
    list->DeselectAll();
    list->Select(d->row, true, false, false);
    // Hands the dialog the list's selection message directly, since no message loop runs here to
    // deliver it.
    d->dialog->OnCommand(d->root.get(), &select);
    // Stops the run if no picture appears, so a failed load is not timed as a fast one.
    if (!d->dialog->GetPreview()->IsVisible()) return state.SkipWithError("the preview shows nothing");
  }
}
BENCHMARK(BM_SelectPicture2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// Reads the same file as the dialog does, but with no list, dialog or fitting. The vector lives
// outside the loop, so memory it already holds can be used again by later reads.
void BM_DecodeBmp2048(benchmark::State& state) {
  sWorld& w = World();
  if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
  std::vector<uint8> pixels;
  sint32 width = 0, height = 0;
  for (auto _ : state) {
    if (!JQImageReadPixels32(w.Picture().c_str(), pixels, width, height)) return state.SkipWithError("no decode");
    benchmark::DoNotOptimize(pixels.data());
  }
}
// Wall-clock time, as for the dialog's benchmark, so that waiting for the file counts in both.
BENCHMARK(BM_DecodeBmp2048)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
