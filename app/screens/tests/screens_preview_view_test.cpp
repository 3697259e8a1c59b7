// The 3D preview control on the UI test fixture: its settings table, the
// scene it builds (texture coordinates and grids read from its mesh
// builders), its camera under synthetic mouse drags and button commands,
// and frames drawn through the headless device and read back (also after
// the window was resized).
#include <algorithm>
#include <cmath>
#include <set>

#include "app/screens/KVPreviewView.h"
#include "app/screens/KVToolTextures.h"
#include "persist/JQDBPackageFile.h"
#include "persist/JQResourceKey.h"
#include "app/screens/tests/PreviewTestStack.h"
#include "framework/util/JQCursor.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/window/JQWinUtil.h"

using namespace nScreensTest;
using namespace nJQWin;

namespace {

constexpr uint32 kScreenScript = 0xBECA7101;  // a screen with the grid buttons and the control
constexpr uint32 kScreenId = 0x7101;
constexpr uint32 kPatternColour = 0xFF20C040;  // ARGB of the solid pattern texture
constexpr uint32 kClear = 0x406080;

// The control at (40, 20)-(280, 200) of a 320 x 240 screen, with the grid
// toggle buttons beside it and its settings block (the tuning given).
std::string ScreenScript(const std::string& settings) {
  return "<LEGACY clsid=JQWin id=0x7101 area=\"(0,0,320,240)\">"
         "<children>"
         "<LEGACY clsid=JQWinBtn id=0x110B area=\"(290,10,310,30)\" toggle=yes>"
         "<LEGACY clsid=JQWinBtn id=0x110C area=\"(290,40,310,60)\" toggle=yes>"
         "<LEGACY clsid=0x8EA9A149 id=0x4EA9EA03 area=\"(40,20,280,200)\" winflag_pbuff=no>"
         "<children>"
         "<LEGACY clsid=JQWin id=48093 area=\"(0,0,0,0)\" winflag_visible=no>"
         "<children>" +
         settings +
         "</children>"
         "</children>"
         "</children>";
}
std::string Setting(const char* caption) { return std::string("<LEGACY clsid=JQWin caption=\"") + caption + "\">"; }
std::string DefaultSettings() {
  std::string s;
  for (const char* c : {"kZoomMaxValue=-1.0", "kZoomMinValue=-12.0", "kMaxRotation=1.4", "kRotationSpeed=0.01",
                        "kZoomSpeed=0.05", "kTranslationSpeed=0.05", "kNumFloorTiles=3", "kNumWallTiles=3",
                        "kNumTPTiles=3"})
    s += Setting(c);
  return s;
}

// The mesh a shape node's first shape draws (its builder's data).
const cIndexedMeshData* MeshOf(cShapeRefNode* node) {
  cShape* shape = node ? node->GetShape(0) : nullptr;
  cGeometryNode* geometry = shape ? shape->GetLODGeometry(0) : nullptr;
  if (!geometry || geometry->GetBuilderCount() == 0) return nullptr;
  auto* builder = dynamic_cast<cIndexedMeshBuilder*>(geometry->GetBuilder(0));
  return builder ? &builder->GetData() : nullptr;
}
std::set<std::pair<float, float>> TexCoords(const cIndexedMeshData* mesh) {
  std::set<std::pair<float, float>> out;
  if (mesh)
    for (const cGeomFloat2& t : mesh->mTexCoordArrays[0]) out.insert({t.v[0], t.v[1]});
  return out;
}
uint32 Triangles(const cIndexedMeshData* mesh) {
  uint32 n = 0;
  if (mesh)
    for (const cIndexedMeshGroup& g : mesh->mGroupArray) n += uint32(g.mTriangleIndices.size() / 3);
  return n;
}

class PreviewView : public testing::Test, protected cPreviewStack {
 protected:
  void SetUp() override {
    StartPreview(320, 240,
                 {{{kUIScriptType, kUIScriptGroupForTests(), kScreenScript, 0}, ScreenScript(DefaultSettings())},
                  {{kUIScriptType, kUIScriptGroupForTests(), kScreenScript + 1, 0},
                   ScreenScript(Setting("kNumFloorTiles=0") + Setting("kZoomSpeed=0.1=2") + Setting("no setting") +
                                Setting("kMaxRotation=0.9"))},
                  {{kUIScriptType, kUIScriptGroupForTests(), kScreenScript + 2, 0},
                   ScreenScript(Setting("kNumFloorTiles=-1") + Setting("kNumWallTiles=100000") +
                                Setting("kNumTPTiles=-2"))}});
    if (HasFatalFailure()) return;
    SolidTexture("previewPattern", kPatternColour);
    RegisterStandard("previewPatternMaterial", "previewPattern", false);
  }
  void TearDown() override {
    view.Clear();
    StopPreview();
  }
  static uint32 kUIScriptGroupForTests() { return 0xA99D8A11; }

  // Loads a screen script under the main window and takes its control.
  void Load(uint32 script = kScreenScript) { LoadPreviewScreen(script, kScreenId); }
  void Press(uint32 button, bool down) {
    cJQWinMessage m(kWinMsgCommand, JQValueWord(kBtnNotifyPressed), JQValueWord(button), JQValueWord(down ? 1 : 0));
    view->ProcessMessage(&m);
  }
  cVector3 Euler() const { return view->GetModelRotation().ToEulerAngles(); }
  // The frame's pixel where a point of the model's plane (x across, z up)
  // lands.
  uint32 PixelAt(float x, float z) {
    const cVector3 s = view->GetViewer()->WorldToScreen({x, -0.001f, z}, 0);
    return At(sint32(s.x), sint32(s.y));
  }
  static bool Near(uint32 pixel, uint32 colour, int tolerance = 8) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((pixel >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) > tolerance) return false;
    return true;
  }
  uint32 CountInView(uint32 colour, int tolerance) {
    uint32 n = 0;
    for (sint32 y = 20; y < 200; ++y)
      for (sint32 x = 40; x < 280; ++x) n += Near(At(x, y), colour, tolerance);
    return n;
  }
  void RightDrag(sint32 x, sint32 y, sint32 dy) {
    Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
    Push(WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(x, y + dy));
    Push(WM_RBUTTONUP, 0, MAKELPARAM(x, y + dy));
    Pump();
  }
};

}  // namespace

TEST_F(PreviewView, SettingsTableSplitsAtTheFirstEqualsSignAndReadsColoursRedGreenBlue) {
  cKVWindowSettings table;
  table.Set("kZoomSpeed", "0.1=2");
  table.Set("kNumFloorTiles", "3");
  table.Set("kFont", "0x6C17C8F0");
  table.Set("colour", "10,20,30");
  EXPECT_FLOAT_EQ(table.GetFloat("kZoomSpeed"), 0.1f);
  EXPECT_EQ(table.GetInt("kNumFloorTiles", false), 3);
  EXPECT_EQ(uint32(table.GetInt("kFont", true)), 0x6C17C8F0u);
  EXPECT_EQ(table.GetFloat("missing"), 0.0f);
  EXPECT_EQ(table.GetInt("missing", false), 0);
  EXPECT_EQ(table.GetString("missing"), nullptr);
  uint8 bytes[3] = {1, 2, 3};
  ASSERT_TRUE(table.GetColor("colour", bytes));
  EXPECT_EQ(bytes[2], 10);
  EXPECT_EQ(bytes[1], 20);
  EXPECT_EQ(bytes[0], 30);
  uint32 word = 0xFF000000;
  ASSERT_TRUE(table.GetColor("colour", &word));
  EXPECT_EQ(word, 0xFF0A141Eu) << "red, green, blue; blue in the low byte, the top byte kept";
  EXPECT_FALSE(table.GetColor("missing", &word));
  EXPECT_EQ(word, 0xFF0A141Eu);

  // From captions: the value keeps everything after the first '='; a
  // caption without one is skipped; a key the window lacks keeps its value.
  Load(kScreenScript + 1);
  ASSERT_TRUE(view->LoadCameraSettings());
  EXPECT_STREQ(view->GetSettings().GetString("kZoomSpeed"), "0.1=2");
  EXPECT_EQ(view->GetSettings().Count(), 3u);
  const cKVPreviewView::sTuning t = view->GetTuning();
  EXPECT_FLOAT_EQ(t.zoomSpeed, 0.1f);
  EXPECT_FLOAT_EQ(t.maxRotation, 0.9f);
  EXPECT_EQ(t.floorTiles, 0u);
  EXPECT_FLOAT_EQ(t.zoomMax, -1.0f) << "missing keys keep the defaults";
  EXPECT_FLOAT_EQ(t.rotationSpeed, 0.01f);
  EXPECT_EQ(t.wallTiles, 3u);
}

TEST_F(PreviewView, TheShippedSettingsBlockGivesTheDefaultTuning) {
  cIJQWinScriptItemList* items = nullptr;
  ASSERT_TRUE(CreateWindowFromScript(0x5A000002, main, nullptr, &items, false));
  cJQRefPtr<cIJQWinScriptItemList> hold;
  hold.Attach(items);
  cIJQWin* window = main->FindChildByID(kKVPreviewViewChildId);
  ASSERT_NE(window, nullptr);
  cIKVPreviewView* face = nullptr;
  ASSERT_TRUE(window->QueryInterface(kIIDKVPreviewView, reinterpret_cast<void**>(&face)));
  cJQRefPtr<cKVPreviewView> shipped;
  shipped.Attach(static_cast<cKVPreviewView*>(face));
  EXPECT_TRUE(shipped->IsEmpty());
  ASSERT_TRUE(shipped->LoadCameraSettings());
  EXPECT_EQ(shipped->GetSettings().Count(), 9u);
  const cKVPreviewView::sTuning t = shipped->GetTuning(), d;
  EXPECT_EQ(t.zoomMax, d.zoomMax);
  EXPECT_EQ(t.zoomMin, d.zoomMin);
  EXPECT_EQ(t.maxRotation, d.maxRotation);
  EXPECT_EQ(t.zoomSpeed, d.zoomSpeed);
  EXPECT_EQ(t.rotationSpeed, d.rotationSpeed);
  EXPECT_EQ(t.translationSpeed, d.translationSpeed);
  EXPECT_EQ(t.floorTiles, 3u);
  EXPECT_EQ(t.wallTiles, 3u);
  EXPECT_EQ(t.terrainTiles, 3u);
  EXPECT_FALSE(window->GetFlag(winflag_pbuff)) << "the control draws straight into the frame";
  EXPECT_TRUE(window->GetFlag(winflag_delayedplot)) << "after the window tree of each pass";
}

TEST_F(PreviewView, ASolidPatternShowsItsColourAtTheCentreAndTheGridLinesOfThreeCells) {
  Load();
  view->ShowFloor("previewPatternMaterial", 1);
  ASSERT_FALSE(view->IsEmpty());
  ASSERT_NE(view->GetGrid(), nullptr);
  Tick();
  DeepFrame(kClear);
  // The centre of the control's rectangle (40, 20)-(280, 200).
  EXPECT_TRUE(Near(At(160, 110), kPatternColour)) << std::hex << At(160, 110);
  EXPECT_EQ(At(10, 10), kClear) << "outside the control the frame is untouched";
  EXPECT_EQ(At(300, 220), kClear);
  // Three cells a side: lines at -1/6 and 1/6 both ways, the pattern inside
  // every cell.
  const float third = 1.0f / 3.0f, sixth = 1.0f / 6.0f;
  for (float at : {-sixth, sixth}) {
    EXPECT_TRUE(Near(PixelAt(at, 0.0f), 0, 24)) << at << ": " << std::hex << PixelAt(at, 0.0f);
    EXPECT_TRUE(Near(PixelAt(0.0f, at), 0, 24)) << at << ": " << std::hex << PixelAt(0.0f, at);
  }
  for (float x : {-third, 0.0f, third})
    for (float z : {-third, 0.0f, third})
      EXPECT_TRUE(Near(PixelAt(x, z), kPatternColour)) << x << ", " << z << ": " << std::hex << PixelAt(x, z);
  EXPECT_TRUE(Near(PixelAt(0.09f, 0.0f), kPatternColour)) << "no line between the border lines";
}

TEST_F(PreviewView, ThePreviewDrawsWhateverDepthTheFrameHeldBefore) {
  Load();
  view->ShowFloor("previewPatternMaterial", 1);
  // A depth buffer left at the near plane by what was drawn before: the
  // control clears the depth of its own rectangle and draws all the same.
  DeepFrame(kClear, 0.0f);
  EXPECT_TRUE(Near(At(160, 110), kPatternColour)) << std::hex << At(160, 110);
  EXPECT_EQ(At(30, 10), kClear);
  view->Zoom(-3.0f);
  DeepFrame(kClear, 0.5f);
  EXPECT_TRUE(Near(At(160, 110), kPatternColour)) << "after the camera moved back: " << std::hex << At(160, 110);
}

TEST_F(PreviewView, AWindowDrawnAfterTheViewKeepsItsPlaceOnTheScreen) {
  // A window in front of the screen is drawn after the view's 3D pass, which
  // set the device's viewport to the view's rectangle: it lands where it is,
  // not squeezed into the view.
  Load();
  view->ShowFloor("previewPatternMaterial", 1);
  cJQRefPtr<cJQWinFlatRect> over(new cJQWinFlatRect());
  over->SetArea(100, 60, 200, 160);
  over->SetFillColor(200, 40, 40);
  over->SetFlag(winflag_pbuff, true);
  ASSERT_TRUE(main->AddChild(over));
  // The second frame blits the window's clean buffer only.
  DeepFrame(kClear);
  DeepFrame(kClear);
  for (const auto& [x, y] : {std::pair{101, 61}, {150, 110}, {198, 158}})
    EXPECT_EQ(At(x, y), 0xC82828u) << x << "," << y << ": " << std::hex << At(x, y);
  // The view beside the window: the centre of its left cell.
  const cVector3 left = view->GetViewer()->WorldToScreen({-1.0f / 3.0f, -0.001f, 0.0f}, 0);
  ASSERT_LT(left.x, 100.0f);
  EXPECT_TRUE(Near(PixelAt(-1.0f / 3.0f, 0.0f), kPatternColour)) << std::hex << PixelAt(-1.0f / 3.0f, 0.0f);
  EXPECT_EQ(At(300, 220), kClear);
  main->RemoveChild(over);
}

TEST_F(PreviewView, TheBlackSidesShowOnceTheModelIsTurnedByADrag) {
  Load();
  Press(kKVPreviewGridOffButton, true);
  view->ShowFloor("previewPatternMaterial", 1);
  ASSERT_EQ(view->GetGrid(), nullptr);
  view->Zoom(-4.0f);  // the whole tile in the view
  DeepFrame(kClear);
  EXPECT_EQ(CountInView(0, 12), 0u) << "face on, the sides lie behind the square";
  const uint32 face = CountInView(kPatternColour, 8);
  EXPECT_GT(face, 4000u);

  // A left drag of 50 pixels down turns the model 0.5 about X; the cursor is
  // hidden while the control holds the mouse.
  Down(160, 110);
  Pump();
  EXPECT_TRUE(view->IsRotating());
  if (cIJQCursorManager* cursors = mgr->GetCursorManager()) {
    EXPECT_FALSE(cursors->IsWindowsCursorShowing());
  }
  Move(160, 160, true);
  Up(160, 160);
  Pump();
  EXPECT_FALSE(view->IsRotating());
  if (cIJQCursorManager* cursors = mgr->GetCursorManager()) {
    EXPECT_TRUE(cursors->IsWindowsCursorShowing());
  }
  EXPECT_NEAR(Euler().x, 0.5f, 1e-4f);
  EXPECT_NEAR(Euler().z, 0.0f, 1e-4f);
  DeepFrame(kClear);
  EXPECT_GT(CountInView(0, 12), 100u) << "a side of the tile shows black";
  EXPECT_LT(CountInView(kPatternColour, 8), face) << "the turned square looks smaller";
}

TEST_F(PreviewView, RotationStopsAtTheLastAngleBelowTheBound) {
  Load();
  view->ShowFloor("previewPatternMaterial", 1);
  Down(160, 60);
  // 30 pixels a step: 0.3 rad about X each, until a step would pass 1.4.
  const float expected[] = {0.3f, 0.6f, 0.9f, 1.2f, 1.2f, 1.2f};
  for (int i = 0; i < 6; ++i) {
    Move(160, 60 + 30 * (i + 1), true);
    Pump();
    EXPECT_NEAR(Euler().x, expected[i], 1e-4f) << "step " << i;
  }
  // Sideways turns go about Z, with the same bound.
  Move(160 - 100, 240, true);
  Pump();
  EXPECT_NEAR(Euler().z, -1.0f, 1e-4f);
  Up(60, 240);
  Pump();
  view->ShowFloor("previewPatternMaterial", 1);
  EXPECT_NEAR(Euler().x, 1.2f, 1e-4f) << "the model's turn survives a Show call";
  Press(kKVPreviewResetButton, true);
  EXPECT_NEAR(Euler().x, 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(view->GetCameraPosition().y, -6.0f);
}

TEST_F(PreviewView, ZoomStaysInsideItsBoundsAndFollowsDragsAndHoldButtons) {
  Load();
  view->ShowFloor("previewPatternMaterial", 1);
  RightDrag(160, 100, 20);  // 20 pixels of 0.05 towards the square
  EXPECT_NEAR(view->GetCameraPosition().y, -5.0f, 1e-5f);
  view->Zoom(3.98f);
  ASSERT_NEAR(view->GetCameraPosition().y, -1.02f, 1e-5f);
  view->Zoom(0.05f);
  EXPECT_NEAR(view->GetCameraPosition().y, -1.02f, 1e-5f) << "-0.97 is not below -1.0: refused";
  view->Zoom(-11.0f);
  EXPECT_NEAR(view->GetCameraPosition().y, -1.02f, 1e-5f) << "-12.02 is not above -12.0: refused";
  cRigidTransform local;
  view->GetViewer()->GetLocalTransform(local);
  EXPECT_NEAR(local.mvTranslation.y, -1.02f, 1e-5f);

  // The zoom-out button zooms every frame while held.
  Press(kKVPreviewZoomOutButton, true);
  EXPECT_FLOAT_EQ(view->GetZoomRate(), -0.05f);
  DeepFrame(kClear);
  EXPECT_NEAR(view->GetCameraPosition().y, -1.07f, 1e-5f);
  Press(kKVPreviewZoomOutButton, false);
  EXPECT_EQ(view->GetZoomRate(), 0.0f);
  Press(kKVPreviewTurnRightButton, true);
  EXPECT_FLOAT_EQ(view->GetRotationRate(), 0.01f);
  Press(kKVPreviewTurnRightButton, false);
  EXPECT_EQ(view->GetRotationRate(), 0.0f);
  view->SetZoomRate(2.0f);
  EXPECT_FLOAT_EQ(view->GetZoomRate(), 0.1f);
  // Both buttons held pan the camera.
  Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(160, 100));
  Push(WM_RBUTTONDOWN, MK_LBUTTON | MK_RBUTTON, MAKELPARAM(160, 100));
  Push(WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON, MAKELPARAM(170, 104));
  Pump();
  EXPECT_NEAR(view->GetCameraPosition().x, -0.5f, 1e-5f);
  EXPECT_NEAR(view->GetCameraPosition().z, 0.2f, 1e-5f);
  Push(WM_RBUTTONUP, MK_LBUTTON, MAKELPARAM(170, 104));
  Push(WM_LBUTTONUP, 0, MAKELPARAM(170, 104));
  Pump();
}

TEST_F(PreviewView, TextureCoordinatesFollowTheKindAndTheFloorTiling) {
  Load();
  view->ShowFloor("previewPatternMaterial", 2);
  std::set<std::pair<float, float>> uv = TexCoords(MeshOf(view->GetPatternNode()));
  EXPECT_EQ(uv, (std::set<std::pair<float, float>>{{0, 1.5f}, {1.5f, 1.5f}, {1.5f, 0}, {0, 0}}))
      << "3 tiles over a tiling of 2 repeat the picture 1.5 times";
  view->ShowFloor("previewPatternMaterial", 0);
  uv = TexCoords(MeshOf(view->GetPatternNode()));
  EXPECT_TRUE(uv.count({3.0f, 3.0f})) << "a tiling of 0 counts as 1";
  view->ShowTerrainPaint("previewPatternMaterial");
  const cIndexedMeshData* paint = MeshOf(view->GetPatternNode());
  ASSERT_NE(paint, nullptr);
  ASSERT_EQ(paint->mPositionArray.size(), 4u);
  EXPECT_EQ(TexCoords(paint), (std::set<std::pair<float, float>>{{3, 3}, {0, 3}, {0, 0}, {3, 0}}));
  host.screen = kKVScreenWallPattern;
  view->ShowWall("previewPatternMaterial");
  EXPECT_EQ(TexCoords(MeshOf(view->GetPatternNode())),
            (std::set<std::pair<float, float>>{{0, 1}, {3, 1}, {3, 0}, {0, 0}}));
  ASSERT_EQ(view->GetPatternNode()->GetShapeCount(), 2u) << "the wall's mask shape over the square";
  // The wall grid: one row of three cells.
  const cIndexedMeshData* grid = MeshOf(view->GetGrid());
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->mPositionArray.size(), 8u);
  EXPECT_EQ(Triangles(grid), 6u);
  std::set<float> rows;
  for (const cVector3& p : grid->mPositionArray) rows.insert(p.y);
  EXPECT_EQ(rows, (std::set<float>{-0.5f, 0.5f}));
  host.screen = kKVScreenFloorPattern;
  view->ShowFloor("previewPatternMaterial", 1);
  EXPECT_EQ(Triangles(MeshOf(view->GetGrid())), 18u) << "three rows of three cells";
}

TEST_F(PreviewView, GridButtonsToggleOnPressAndReleaseAndAZeroCountBuildsNoGrid) {
  Load();
  view->ShowFloor("previewPatternMaterial", 1);
  ASSERT_NE(view->GetGrid(), nullptr);
  EXPECT_TRUE(nJQWinUtil::IsButtonToggledByID(screen, kKVPreviewGridOnButton));
  EXPECT_FALSE(nJQWinUtil::IsButtonToggledByID(screen, kKVPreviewGridOffButton));
  // Off on the release alone; the next Show still sets both buttons and
  // builds no grid.
  Press(kKVPreviewGridOffButton, false);
  EXPECT_FALSE(view->IsGridOn());
  EXPECT_EQ(view->GetGrid(), nullptr);
  view->ShowFloor("previewPatternMaterial", 1);
  EXPECT_EQ(view->GetGrid(), nullptr);
  EXPECT_FALSE(nJQWinUtil::IsButtonToggledByID(screen, kKVPreviewGridOnButton));
  EXPECT_TRUE(nJQWinUtil::IsButtonToggledByID(screen, kKVPreviewGridOffButton));
  // On acts on the press and again on the release.
  Press(kKVPreviewGridOnButton, true);
  cJQRefPtr<cShapeRefNode> first(view->GetGrid());
  ASSERT_NE(first, nullptr);
  Press(kKVPreviewGridOnButton, false);
  ASSERT_NE(view->GetGrid(), nullptr);
  EXPECT_NE(view->GetGrid(), first.get()) << "rebuilt on the release";
  EXPECT_EQ(first->GetParent(), nullptr) << "the old grid left the model";
  // Another screen than the three pattern editors builds no grid.
  host.screen = kKVScreenMainMenu;
  Press(kKVPreviewGridOnButton, true);
  EXPECT_NE(view->GetGrid(), nullptr) << "the grid of before stays";
  host.screen = kKVScreenFloorPattern;

  // kNumFloorTiles=0: no grid cells at all, and the preview still draws.
  view.Clear();
  main->DestroyChildren();
  mgr->ProcessDeleteLater();
  Load(kScreenScript + 1);
  view->ShowFloor("previewPatternMaterial", 1);
  EXPECT_EQ(view->GetGrid(), nullptr);
  EXPECT_NE(view->GetPatternNode(), nullptr);
  DeepFrame(kClear);
  EXPECT_TRUE(Near(At(160, 110), kPatternColour));
}

TEST_F(PreviewView, ADamagedTileCountKeepsItsValueAndTheGridStaysBuildable) {
  // A negative count (wrapped to four thousand million cells a side) or a
  // far too large one would make a grid that is never finished.
  Load(kScreenScript + 2);
  ASSERT_TRUE(view->LoadCameraSettings());
  const cKVPreviewView::sTuning t = view->GetTuning();
  EXPECT_EQ(t.floorTiles, 3u);
  EXPECT_EQ(t.wallTiles, 3u);
  EXPECT_EQ(t.terrainTiles, 3u);
  for (sint32 screenKind : {kKVScreenFloorPattern, kKVScreenWallPattern, kKVScreenTerrainPaint}) {
    host.screen = screenKind;
    if (screenKind == kKVScreenWallPattern)
      view->ShowWall("previewPatternMaterial");
    else if (screenKind == kKVScreenTerrainPaint)
      view->ShowTerrainPaint("previewPatternMaterial");
    else
      view->ShowFloor("previewPatternMaterial", 1);
    EXPECT_EQ(Triangles(MeshOf(view->GetGrid())), screenKind == kKVScreenWallPattern ? 6u : 18u) << screenKind;
  }
  host.screen = kKVScreenFloorPattern;
}

TEST_F(PreviewView, SetSceneMovesTheViewerAndModelAndDestroyLeavesNothing) {
  Load();
  view->ShowFloor("previewPatternMaterial", 1);
  cJQRefPtr<cSceneNode> other(new cSceneNode());
  cSceneNode* first = view->GetScene();
  view->SetScene(other.get());
  EXPECT_EQ(view->GetScene(), other.get());
  EXPECT_EQ(view->GetGrid(), nullptr);
  EXPECT_EQ(view->GetViewer()->GetParent(), other.get());
  EXPECT_EQ(view->GetModel()->GetParent(), other.get());
  EXPECT_NE(first, other.get());
  view->SetFlags(0x5, true);
  view->SetFlags(0x1, false);
  EXPECT_EQ(view->GetFlags(), 0x4u);
  view->SetScene(nullptr);
  EXPECT_TRUE(view->IsEmpty());
  EXPECT_EQ(view->GetViewer()->GetParent(), nullptr);
  // Placing the camera: the eye sits `distance` behind the target along the
  // orientation's +Y.
  view->ShowFloor("previewPatternMaterial", 1);
  view->SetClipPlanes(0.5f, 50.0f);
  view->PlaceCamera(cRigidTransform({}, cQuaternion::FromAxisAngle({0, 0, 1}, 1.5707964f)), {1, 2, 3}, 4.0f);
  const cRigidTransform eye = view->GetViewer()->GetView(0).eyeTransform;
  EXPECT_NEAR(eye.mvTranslation.x, 5.0f, 1e-4f);
  EXPECT_NEAR(eye.mvTranslation.y, 2.0f, 1e-4f);
  EXPECT_NEAR(eye.mvTranslation.z, 3.0f, 1e-4f);
  screen->Destroy();
  EXPECT_EQ(view->GetViewer(), nullptr);
  EXPECT_TRUE(view->IsEmpty());
}

TEST_F(PreviewView, TheToolTexturePackageHoldsTheGridTexture) {
  // The package the build makes, opened as a segment: "floor-grid_txtr" is
  // the 32 x 32 grid, black lines two pixels wide at its border, clear inside.
  const std::string path = tree.Path("Game/Res/Textures/ToolTextures.package");
  ASSERT_TRUE(KVWriteToolTexturePackage(path));
  auto* segment = new cJQDBSegmentPackedFile();
  segment->AddRef();
  segments.push_back(segment);
  segment->Init();
  segment->SetPath(cJQString(path.c_str()));
  ASSERT_TRUE(segment->Open(true, false));
  resources->AddSegmentFirst(segment);
  cJQResourceKey key;
  ASSERT_TRUE(ParseResourceName(key, "floor-grid_txtr", kClsidImageData, nullptr));
  void* out = nullptr;
  ASSERT_TRUE(resources->GetResource(key, kIIDImageData, &out) && out);
  cJQRefPtr<cImageData> grid;
  grid.Attach(static_cast<cImageData*>(out));
  ASSERT_EQ(grid->GetWidth(0), 32u);
  ASSERT_EQ(grid->GetHeight(0), 32u);
  auto pixel = [&](uint32 x, uint32 y) {
    uint32 p = 0;
    std::memcpy(&p, grid->GetLevelData(0) + y * grid->GetPitch(0) + 4 * x, 4);
    return p;
  };
  EXPECT_EQ(pixel(0, 0), 0xFF000000u);
  EXPECT_EQ(pixel(1, 16), 0xFF000000u);
  EXPECT_EQ(pixel(30, 31), 0xFF000000u);
  EXPECT_EQ(pixel(2, 2), 0u);
  EXPECT_EQ(pixel(16, 16), 0u);
}

TEST_F(PreviewView, ThePreviewStaysOnItsControlThroughWindowResizes) {
  // The screen keeps its layout whatever size the window has; the back
  // buffer follows the window, and the view must keep drawing into the
  // control's rectangle (40, 20)-(280, 200) on it.
  Load();
  view->ShowFloor("previewPatternMaterial", 1);
  DeepFrame(kClear);
  ASSERT_TRUE(Near(At(160, 110), kPatternColour));
  const std::vector<uint32> before = pixels;
  struct sSize {
    sint32 w, h;
  };
  for (const sSize size :
       {sSize{640, 480}, {2000, 100}, {100, 2000}, {1, 1}, {0, 100}, {100, 0}, {641, 479}, {4096, 100}, {100, 4096}}) {
    SCOPED_TRACE(testing::Message() << size.w << " x " << size.h);
    MoveWindow(Handle(), 0, 0, size.w, size.h, FALSE);
    Pump();
    DeepFrame(kClear);
    // A window with no area keeps a back buffer of one pixel.
    ASSERT_EQ(frameWidth, uint32(size.w > 0 && size.h > 0 ? size.w : 1)) << "the back buffer follows the window";
    auto inside = [&](sint32 x, sint32 y) { return x < size.w && y < size.h; };
    if (inside(160, 110)) {
      // The square's centre lands on the control's centre, and shows there.
      const cVector3 centre = view->GetViewer()->WorldToScreen({0.0f, -0.001f, 0.0f}, 0);
      EXPECT_NEAR(centre.x, 160.0f, 0.5f);
      EXPECT_NEAR(centre.y, 110.0f, 0.5f);
      EXPECT_TRUE(Near(At(160, 110), kPatternColour)) << std::hex << At(160, 110);
    }
    // Beside the control, on every side, the frame is untouched.
    for (const auto& [x, y] : {std::pair{38, 110}, {282, 110}, {160, 18}, {160, 202}, {300, 220}}) {
      if (inside(x, y)) {
        EXPECT_EQ(At(x, y), kClear) << x << "," << y << ": " << std::hex << At(x, y);
      }
    }
  }
  // Back at the first size, the same frame as before; minimised and
  // restored, again.
  MoveWindow(Handle(), 0, 0, 320, 240, FALSE);
  Pump();
  DeepFrame(kClear);
  ASSERT_EQ(pixels.size(), before.size());
  EXPECT_TRUE(pixels == before);
  SendMessageA(Handle(), WM_SIZE, SIZE_MINIMIZED, 0);
  DeepFrame(kClear);
  SendMessageA(Handle(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(320, 240));
  DeepFrame(kClear);
  ASSERT_EQ(pixels.size(), before.size());
  EXPECT_TRUE(pixels == before);

  // A control moved on its screen draws at its new place.
  view->SetArea(20, 40, 260, 220);
  DeepFrame(kClear);
  EXPECT_TRUE(Near(At(140, 130), kPatternColour)) << std::hex << At(140, 130);
  EXPECT_EQ(At(270, 130), kClear) << std::hex << At(270, 130);
  // A control of no height draws nothing at all.
  view->SetArea(20, 40, 260, 40);
  DeepFrame(kClear);
  EXPECT_EQ(std::count_if(pixels.begin(), pixels.end(), [](uint32 p) { return Near(p, kPatternColour, 24); }), 0);
}
