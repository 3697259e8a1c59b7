// Two screens' parts against models that know nothing of their history.
// The balloon tooltip: whatever order its texts, fonts, pictures, anchor,
// offsets and area were changed in, and whenever it was laid out, shown,
// hidden or woken by its timer in between, it ends exactly as a new balloon
// given only the final values: the same side, rectangles and sizes, and the
// same pixels in its off-screen surface; and its texts, bar and icon stay
// inside its box for every mix of them. The 3D preview: seeded sequences of
// the three pattern kinds shown on changing screens, grid buttons, drags,
// camera resets and scene swaps leave the scene in the shape the model gives
// after every step (which nodes hang where, which grid, the toggle buttons)
// and the camera where the last drag or reset put it. The
// settings table: seeded captions of a settings window read back through
// every getter, against a table kept by the rules. The image import dialog:
// seeded runs one after another over a folder that changes between them;
// every run starts from nothing chosen (no row, no preview, no note of an
// unreadable picture, the import off) whatever the run before left.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/screens/KVImageImportDialog.h"
#include "app/screens/KVPreviewView.h"
#include "app/screens/KVTileView.h"
#include "app/screens/KVToolTipWindow.h"
#include "app/screens/tests/PreviewTestStack.h"
#include "framework/core/JQSystemService.h"
#include "image/converter/JQImageConverter.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/nodes/SceneNode.h"
#include "scenegraph/nodes/Shape.h"
#include "scenegraph/nodes/ShapeRefNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/tests/support/UIControlsStack.h"
#include "ui/window/JQWinUtil.h"

using namespace nUITest;

namespace nScreensModel {

constexpr uint32 kLargeFontId = 0x5C0E0F01;

// Everything the balloon is given.
struct sTipInputs {
  std::string title, body;
  sint32 frame = -1, icon = -1, bar = -1;  // index into the fixture's pictures, -1 none
  sint32 barCount = 0;
  uint32 titleFont = kDefaultFontID, textFont = kDefaultFontID;
  cKVPoint anchor{400, 300};
  cJQRect offsets{-28, -28, 28, 28};
  cJQRect area{16, 16, 776, 550};
};

class TipHistory : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override {
    StartControls(792, 566);
    if (HasFatalFailure()) return;
    ASSERT_NE(UseFont(12), nullptr);
    cIJQFont* large = fonts->CreateFontFromFile(cJQString("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), 17, 0,
                                                false);
    ASSERT_NE(large, nullptr);
    ASSERT_TRUE(large->Open());
    ctrl->SetFont(kLargeFontId, large);
    large->Release();
    // Frames of 16- and 20-pixel cells, each cell its own colour.
    for (sint32 size : {80, 100}) {
      cJQRefPtr<cIJQDrawSurface> f = Memory(size, size);
      const sint32 cell = size / 5;
      for (sint32 y = 0; y < size; ++y)
        for (sint32 x = 0; x < size; ++x)
          f->SetPixel(x, y, 0xFF000000u | uint32((x / cell) * 45 + 20) << 16 | uint32((y / cell) * 45 + 20) << 8 | 0x60u);
      frames.push_back(f);
    }
    icons.push_back(Solid(12, 12, 0xFF2040E0u));
    icons.push_back(Solid(20, 60, 0xFFE04020u));
    bars.push_back(Solid(20, 8, 0xFF20C020u));
    bars.push_back(Solid(9, 14, 0xFFC0C020u));
  }
  void TearDown() override {
    for (auto& t : made) {
      main->RemoveChild(t.get());
      t->Destroy();
    }
    made.clear();
    StopControls();
  }
  static cJQRefPtr<cIJQDrawSurface> Solid(sint32 w, sint32 h, uint32 colour) {
    cJQRefPtr<cIJQDrawSurface> s = Memory(w, h);
    for (sint32 y = 0; y < h; ++y)
      for (sint32 x = 0; x < w; ++x) s->SetPixel(x, y, colour);
    return s;
  }
  cKVToolTipWindow* NewTip() {
    cJQRefPtr<cKVToolTipWindow> t(static_cast<cKVToolTipWindow*>(static_cast<cIJQWin*>(KVNewToolTipWindow())));
    EXPECT_TRUE(main->AddChild(t.get()));
    EXPECT_TRUE(t->Create());
    made.push_back(t);
    return t.get();
  }
  cIJQDrawSurface* Pick(const std::vector<cJQRefPtr<cIJQDrawSurface>>& from, sint32 index) {
    return index < 0 ? nullptr : from[size_t(index)].get();
  }
  // One input handed to the balloon through its setter.
  void ApplyFrame(cKVToolTipWindow* t, const sTipInputs& in) { t->SetFrameImage(Pick(frames, in.frame), 8, 4); }
  void ApplyAll(cKVToolTipWindow* t, const sTipInputs& in) {
    ApplyFrame(t, in);
    t->SetTitleFont(in.titleFont);
    t->SetTextFont(in.textFont);
    t->SetIconImage(Pick(icons, in.icon));
    t->SetProgressBar(Pick(bars, in.bar), in.barCount, 0.5f);
    t->SetTitle(cJQString(in.title.c_str()));
    t->SetBody(cJQString(in.body.c_str()));
    t->SetOffsets(in.offsets);
    t->SetArea(in.area);
    t->SetAnchor(in.anchor);
  }
  void ExpectSame(cKVToolTipWindow* got, cKVToolTipWindow* want, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(got->GetSide(), want->GetSide());
    EXPECT_EQ(got->GetWindowRect(), want->GetWindowRect());
    EXPECT_EQ(got->GetBoxRect(), want->GetBoxRect());
    EXPECT_EQ(got->GetPointerRect(), want->GetPointerRect());
    EXPECT_EQ(got->GetTitleRect(), want->GetTitleRect());
    EXPECT_EQ(got->GetBodyRect(), want->GetBodyRect());
    EXPECT_EQ(got->GetBarRect(), want->GetBarRect());
    EXPECT_EQ(got->GetContentWidth(), want->GetContentWidth());
    EXPECT_EQ(got->GetContentHeight(), want->GetContentHeight());
    EXPECT_EQ(got->GetTitleBlockHeight(), want->GetTitleBlockHeight());
    cIJQDrawSurface* a = got->GetSurface();
    cIJQDrawSurface* b = want->GetSurface();
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (!a) return;
    ASSERT_EQ(a->GetWidth(), b->GetWidth());
    ASSERT_EQ(a->GetHeight(), b->GetHeight());
    sint32 differ = 0, firstX = -1, firstY = -1;
    for (sint32 y = 0; y < a->GetHeight(); ++y)
      for (sint32 x = 0; x < a->GetWidth(); ++x)
        if (a->GetPixel(x, y) != b->GetPixel(x, y) && differ++ == 0) firstX = x, firstY = y;
    EXPECT_EQ(differ, 0) << "surface pixels differ, first at " << firstX << "," << firstY;
  }

  std::vector<cJQRefPtr<cIJQDrawSurface>> frames, icons, bars;
  std::vector<cJQRefPtr<cKVToolTipWindow>> made;
};

}  // namespace nScreensModel

using namespace nScreensModel;

TEST_F(TipHistory, AnyOrderOfChangesEndsAsAFreshBalloonGivenTheFinalValues) {
  const char* const texts[] = {"",
                               "Walls",
                               "Floors and more floors",
                               "A title that is far too long to fit at two hundred and forty pixels in one line",
                               "Line one\nLine two",
                               "Patterns for the walls of every room in the house, with words enough to wrap twice "
                               "or three times at the first width tried.",
                               "Sch\xC3\xB6ne Fu\xC3\x9F" "b\xC3\xB6" "den"};
  const cKVPoint anchors[] = {{400, 300}, {20, 300},  {770, 300}, {400, 20},  {400, 545},
                              {18, 18},   {774, 548}, {120, 80},  {650, 500}, {300, 530}};
  const cJQRect areas[] = {{16, 16, 776, 550}, {16, 16, 400, 300}, {100, 50, 700, 500}, {16, 16, 260, 200}};
  const cJQRect offsetsList[] = {{-28, -28, 28, 28}, {-4, -10, 6, 12}, {-40, -2, 2, 40}};
  for (uint32 seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](sint32 n) { return sint32(std::uniform_int_distribution<sint32>(0, n - 1)(rng)); };
    cKVToolTipWindow* tip = NewTip();
    sTipInputs in;
    in.title = "Walls";
    ApplyAll(tip, in);
    tip->Show();
    Frame();
    std::string log;
    for (sint32 step = 0; step < 30; ++step) {
      const sint32 op = pick(13);
      log += std::to_string(op) + " ";
      switch (op) {
        case 0:
          in.title = texts[pick(7)];
          tip->SetTitle(cJQString(in.title.c_str()));
          break;
        case 1:
          in.body = texts[pick(7)];
          tip->SetBody(cJQString(in.body.c_str()));
          break;
        case 2:
          in.frame = pick(3) - 1;
          ApplyFrame(tip, in);
          break;
        case 3:
          in.icon = pick(3) - 1;
          tip->SetIconImage(Pick(icons, in.icon));
          break;
        case 4:
          in.bar = pick(3) - 1;
          in.barCount = pick(6);
          tip->SetProgressBar(Pick(bars, in.bar), in.barCount, float(pick(5)) / 4.0f);
          break;
        case 5:
          in.anchor = anchors[pick(10)];
          tip->SetAnchor(in.anchor);
          break;
        case 6:
          in.area = areas[pick(4)];
          tip->SetArea(in.area);
          break;
        case 7:
          in.offsets = offsetsList[pick(3)];
          tip->SetOffsets(in.offsets);
          break;
        case 8:
          in.titleFont = pick(2) ? kLargeFontId : kDefaultFontID;
          tip->SetTitleFont(in.titleFont);
          break;
        case 9:
          in.textFont = pick(2) ? kLargeFontId : kDefaultFontID;
          tip->SetTextFont(in.textFont);
          break;
        case 10:
          // Hidden and shown again: showing lays it out.
          tip->Hide();
          tip->Show();
          break;
        case 11: {
          cJQWinMessage timer(kWinMsgTimer, 0, 0, 0);
          tip->ProcessMessage(&timer);
          break;
        }
        default:
          Frame();
          break;
      }
    }
    tip->Layout();
    cKVToolTipWindow* fresh = NewTip();
    ApplyAll(fresh, in);
    fresh->Layout();
    ExpectSame(tip, fresh, "seed " + std::to_string(seed) + ", steps " + log);
    for (auto& t : made) {
      main->RemoveChild(t.get());
      t->Destroy();
    }
    made.clear();
    if (HasFailure()) break;
  }
}

// Every text of the balloon lies inside the box's content, whatever of
// title, icon and bar it has: its rectangle within the content, and its
// lowest ink (black, which the frame picture has none of) no nearer to the
// box's bottom than in a balloon of the body alone.
TEST_F(TipHistory, TheTextsStayInsideTheContentWithAndWithoutTitleIconAndBar) {
  const char* const body = "Quietly gyrating jugs\nkeep jiggling pygmy yaks";
  const struct {
    const char* title;
    const char* body;
    sint32 icon, bar, barCount;
  } cases[] = {
      {"", body, -1, -1, 0},  // the plain balloon the others are held to
      {"", body, -1, 0, 3},      {"", body, 0, 0, 3},        {"", body, -1, 1, 5},
      {"Saving", body, -1, 0, 3}, {"Saving", "", -1, 0, 3},  {"Typography", body, 1, -1, 0},
      {"Saving", body, 1, 1, 2},
  };
  constexpr sint32 kMarginY = 4;  // as ApplyFrame gives it
  sint32 plainGap = -1;           // rows between the plain balloon's lowest ink and its box's bottom
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("title '") + c.title + "', body '" + c.body + "', icon " + std::to_string(c.icon) +
                 ", bar " + std::to_string(c.bar));
    sTipInputs in;
    in.frame = 0;
    in.title = c.title;
    in.body = c.body;
    in.icon = c.icon;
    in.bar = c.bar;
    in.barCount = c.barCount;
    cKVToolTipWindow* tip = NewTip();
    ApplyAll(tip, in);
    // Shown from hidden, as the tooltip manager shows it: laid out at once.
    tip->Hide();
    tip->Show();
    Frame();
    const cJQRect box = tip->GetBoxRect();
    const sint32 contentBottom = box.Height() - kMarginY;
    if (*c.body) {
      EXPECT_GE(tip->GetBodyRect().top, 0);
      EXPECT_LE(kMarginY + tip->GetBodyRect().bottom, contentBottom) << "the body inside the content";
    }
    if (c.bar >= 0) {
      EXPECT_LE(kMarginY + tip->GetBarRect().bottom, contentBottom) << "the bar inside the content";
      if (*c.body) {
        EXPECT_GE(tip->GetBodyRect().top, tip->GetBarRect().bottom) << "the body below the bar";
      }
    }
    sint32 lowest = -1;
    for (sint32 y = box.top; y < box.bottom; ++y)
      for (sint32 x = box.left; x < box.right; ++x)
        if ((At(x, y) & 0xFFFFFFu) == 0) lowest = y;
    ASSERT_GE(lowest, 0) << "no text drawn";
    const sint32 gap = box.bottom - 1 - lowest;
    if (plainGap < 0) {
      plainGap = gap;
    } else if (*c.body) {
      EXPECT_GE(gap, plainGap) << "the body sits lower in the box than in the plain balloon";
    }
    main->RemoveChild(tip);
    tip->Destroy();
    made.pop_back();
  }
}

// The icon lies inside the box at every side of the anchor, whole, also
// when it is taller than the texts beside it (the box grows to its height).
TEST_F(TipHistory, TheIconIsDrawnWholeInsideTheBox) {
  const struct {
    const char* title;
    const char* body;
    sint32 icon;
  } cases[] = {
      {"Walls", "", 1},                                                   // 60 pixels beside one line
      {"", "Patterns", 1},
      {"Walls", "Patterns for the walls\nof every room\nin the house\nand more", 1},
      {"Walls", "", 0},
  };
  const cKVPoint anchors[] = {{400, 300}, {400, 40}, {20, 300}, {770, 300}};
  for (const auto& c : cases) {
    for (const cKVPoint& anchor : anchors) {
      SCOPED_TRACE(std::string("title '") + c.title + "', body '" + c.body + "', icon " + std::to_string(c.icon) +
                   ", anchor " + std::to_string(anchor.x) + "," + std::to_string(anchor.y));
      sTipInputs in;
      in.frame = 0;
      in.title = c.title;
      in.body = c.body;
      in.icon = c.icon;
      in.anchor = anchor;
      cKVToolTipWindow* tip = NewTip();
      ApplyAll(tip, in);
      tip->Hide();
      tip->Show();
      Frame();
      const uint32 colour = icons[size_t(c.icon)]->GetPixel(0, 0) & 0xFFFFFFu;
      const sint32 w = icons[size_t(c.icon)]->GetWidth(), h = icons[size_t(c.icon)]->GetHeight();
      const cJQRect box = tip->GetBoxRect();
      sint32 inside = 0, outside = 0;
      for (sint32 y = 0; y < 566; ++y)
        for (sint32 x = 0; x < 792; ++x)
          if ((At(x, y) & 0xFFFFFFu) == colour) {
            const bool in = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
            (in ? inside : outside)++;
          }
      EXPECT_EQ(outside, 0) << "icon pixels outside the box";
      EXPECT_EQ(inside, w * h) << "the icon drawn whole";
      main->RemoveChild(tip);
      tip->Destroy();
      made.pop_back();
    }
  }
}

// ---- The preview's scene ---------------------------------------------------------------------

namespace nScreensModel {

constexpr uint32 kSceneScript = 0xBECA7401;
constexpr uint32 kSceneScreenId = 0x7401;

std::string SceneScreenScript() {
  std::string settings;
  for (const char* c : {"kZoomMaxValue=-1.0", "kZoomMinValue=-12.0", "kMaxRotation=1.4", "kRotationSpeed=0.01",
                        "kZoomSpeed=0.05", "kTranslationSpeed=0.05", "kNumFloorTiles=4", "kNumWallTiles=5",
                        "kNumTPTiles=2"})
    settings += std::string("<LEGACY clsid=JQWin caption=\"") + c + "\">";
  return "<LEGACY clsid=JQWin id=0x7401 area=\"(0,0,320,240)\">"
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

// The cells of a shape node's grid: faces of its first shape's mesh.
uint32 GridCells(cShapeRefNode* node) {
  cShape* shape = node ? node->GetShape(0) : nullptr;
  cGeometryNode* geometry = shape ? shape->GetLODGeometry(0) : nullptr;
  if (!geometry || geometry->GetBuilderCount() == 0) return 0;
  auto* builder = dynamic_cast<cIndexedMeshBuilder*>(geometry->GetBuilder(0));
  if (!builder) return 0;
  uint32 triangles = 0;
  for (const cIndexedMeshGroup& g : builder->GetData().mGroupArray) triangles += uint32(g.mTriangleIndices.size() / 3);
  return triangles / 2;
}

std::vector<cCompositionTreeNode*> ChildrenOf(cCompositionTreeNode* node) {
  std::vector<cCompositionTreeNode*> out;
  for (cCompositionTreeNode* c = node ? node->GetFirstChild() : nullptr; c; c = c->GetNextSibling()) out.push_back(c);
  return out;
}

class PreviewScene : public testing::Test, protected nScreensTest::cPreviewStack {
 protected:
  static uint32 Group() { return 0xA99D8A11; }
  void SetUp() override {
    StartPreview(320, 240, {{{kUIScriptType, Group(), kSceneScript, 0}, SceneScreenScript()}});
    if (HasFatalFailure()) return;
    SolidTexture("scenePattern", 0xFF20C040);
    RegisterStandard("scenePatternMaterial", "scenePattern", false);
    LoadPreviewScreen(kSceneScript, kSceneScreenId);
  }
  void TearDown() override {
    view.Clear();
    StopPreview();
  }
  void Press(uint32 button, bool down) {
    cJQWinMessage m(kWinMsgCommand, JQValueWord(kBtnNotifyPressed), JQValueWord(button), JQValueWord(down ? 1 : 0));
    view->ProcessMessage(&m);
  }
};

// What the view must hold: the model, written from the rules alone.
struct sSceneModel {
  bool scene = false;     // a scene root held
  bool shown = false;     // a pattern square built since the model was last made
  bool gridOn = true;
  bool grid = false;      // a grid node in the model
  uint32 gridCells = 0;   // its cells
  bool buttonsSet = false;

  static uint32 CellsFor(sint32 screen) {
    switch (screen) {
      case kKVScreenWallPattern:
        return 5;  // one row of kNumWallTiles
      case kKVScreenFloorPattern:
        return 16;
      case kKVScreenTerrainPaint:
        return 4;
      default:
        return 0;
    }
  }
  // The grid rebuild: another screen leaves everything; a pattern screen
  // drops the old grid and builds one when the grid is on.
  void Rebuild(sint32 screen, bool haveModel) {
    buttonsSet = true;
    const uint32 cells = CellsFor(screen);
    if (cells == 0) return;
    grid = gridOn && haveModel;
    gridCells = grid ? cells : 0;
  }
};

}  // namespace nScreensModel

TEST_F(PreviewScene, SeededSequencesKeepTheSceneInTheShapeTheModelGives) {
  const sint32 screens[] = {kKVScreenMainMenu, kKVScreenWallPattern, kKVScreenFloorPattern, kKVScreenTerrainPaint,
                            8};
  sint32 drags = 0;  // drags that moved the camera or turned the model
  for (uint32 seed = 1; seed <= 25; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](sint32 n) { return sint32(std::uniform_int_distribution<sint32>(0, n - 1)(rng)); };
    // A fresh control for every sequence.
    view.Clear();
    main->DestroyChildren();
    mgr->ProcessDeleteLater();
    LoadPreviewScreen(kSceneScript, kSceneScreenId);
    ASSERT_FALSE(HasFatalFailure());
    sSceneModel m;
    bool haveModel = false;  // the view holds a model node (made by the first Show)
    std::vector<cJQRefPtr<cSceneNode>> outside;
    std::string log;
    // The camera the view keeps: unchanged by Show, SetScene and the grid,
    // back at (0, -6, 0) and unturned by the reset, moved only by drags.
    cVector3 camera(0.0f, -6.0f, 0.0f);
    cQuaternion turn = view->GetModelRotation();
    for (sint32 step = 0; step < 40; ++step) {
      const sint32 op = pick(10);
      log += std::to_string(op) + " ";
      switch (op) {
        case 0:
        case 1:
        case 2: {
          if (op == 0) view->ShowFloor("scenePatternMaterial", uint32(pick(4)));
          if (op == 1) view->ShowWall("scenePatternMaterial");
          if (op == 2) view->ShowTerrainPaint("scenePatternMaterial");
          m.scene = m.shown = haveModel = true;
          m.grid = false;
          m.gridCells = 0;
          m.Rebuild(host.screen, true);
          break;
        }
        case 3:
          host.screen = screens[pick(5)];
          break;
        case 4: {
          const bool on = pick(2) != 0;
          Press(on ? kKVPreviewGridOnButton : kKVPreviewGridOffButton, pick(2) != 0);
          m.gridOn = on;
          m.Rebuild(host.screen, haveModel);
          break;
        }
        case 5:
          Press(kKVPreviewResetButton, true);
          camera = cVector3(0.0f, -6.0f, 0.0f);
          turn = cQuaternion::FromEulerAngles({0.0f, 0.0f, 0.0f});
          break;
        case 8:
        case 9: {
          // A drag in the control with the left or the right button; what
          // it moves is read back from the view (its rules are tested
          // elsewhere): here it only has to be kept by what follows.
          const bool left = op == 8;
          const sint32 x = 60 + pick(200), y = 40 + pick(140);
          Push(left ? nJQWin::WM_LBUTTONDOWN : nJQWin::WM_RBUTTONDOWN, left ? nJQWin::MK_LBUTTON : nJQWin::MK_RBUTTON,
               nJQWin::MAKELPARAM(x, y));
          Push(nJQWin::WM_MOUSEMOVE, left ? nJQWin::MK_LBUTTON : nJQWin::MK_RBUTTON,
               nJQWin::MAKELPARAM(x + pick(41) - 20, y + pick(41) - 20));
          Push(left ? nJQWin::WM_LBUTTONUP : nJQWin::WM_RBUTTONUP, 0, nJQWin::MAKELPARAM(x, y));
          Pump();
          const cVector3 moved = view->GetCameraPosition();
          if (!(moved.x == camera.x && moved.y == camera.y && moved.z == camera.z) ||
              !(view->GetModelRotation() == turn))
            ++drags;
          camera = moved;
          turn = view->GetModelRotation();
          break;
        }
        case 6: {
          // Another scene takes the viewer and the model; the grid goes.
          cJQRefPtr<cSceneNode> other(new cSceneNode());
          outside.push_back(other);
          view->SetScene(other.get());
          m.scene = true;
          m.grid = false;
          m.gridCells = 0;
          break;
        }
        default:
          Frame();
          break;
      }
      SCOPED_TRACE("seed " + std::to_string(seed) + ", steps " + log);
      ASSERT_EQ(!view->IsEmpty(), m.scene);
      if (m.buttonsSet) {
        EXPECT_EQ(nJQWinUtil::IsButtonToggledByID(screen, kKVPreviewGridOnButton), m.gridOn);
        EXPECT_EQ(nJQWinUtil::IsButtonToggledByID(screen, kKVPreviewGridOffButton), !m.gridOn);
      }
      EXPECT_EQ(view->IsGridOn(), m.gridOn);
      const cVector3 c = view->GetCameraPosition();
      EXPECT_TRUE(c.x == camera.x && c.y == camera.y && c.z == camera.z) << "the camera was moved";
      const cQuaternion q = view->GetModelRotation();
      EXPECT_TRUE(q.x == turn.x && q.y == turn.y && q.z == turn.z && q.w == turn.w) << "the model was turned";
      if (!m.shown) continue;
      // The nodes shown carry the camera and the turn.
      cRigidTransform eye, turned;
      view->GetViewer()->GetLocalTransform(eye);
      EXPECT_TRUE(eye.mvTranslation.x == camera.x && eye.mvTranslation.y == camera.y &&
                  eye.mvTranslation.z == camera.z)
          << "the viewer is not where the camera is";
      view->GetModel()->GetLocalTransform(turned);
      EXPECT_NEAR(std::fabs(turned.mqRotation.x * turn.x + turned.mqRotation.y * turn.y + turned.mqRotation.z * turn.z +
                            turned.mqRotation.w * turn.w),
                  1.0f, 1e-5f)
          << "the model node is not turned as the view keeps it";
      // scene -> { model, viewer }, model -> { pattern, grid when there is one, black sides }.
      cSceneNode* scene = view->GetScene();
      cTransformNode* model = view->GetModel();
      ASSERT_NE(model, nullptr);
      ASSERT_NE(view->GetViewer(), nullptr);
      const auto top = ChildrenOf(scene);
      EXPECT_EQ(top.size(), 2u);
      EXPECT_EQ(model->GetParent(), scene);
      EXPECT_EQ(view->GetViewer()->GetParent(), scene);
      const auto parts = ChildrenOf(model);
      EXPECT_EQ(parts.size(), m.grid ? 3u : 2u);
      ASSERT_NE(view->GetPatternNode(), nullptr);
      EXPECT_EQ(view->GetPatternNode()->GetParent(), model);
      EXPECT_EQ(view->GetGrid() != nullptr, m.grid);
      if (m.grid && view->GetGrid()) {
        EXPECT_EQ(view->GetGrid()->GetParent(), model);
        EXPECT_EQ(GridCells(view->GetGrid()), m.gridCells);
      }
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(drags, 10) << "the sequences hardly moved the camera";
}

// ---- The settings table ----------------------------------------------------------------------

namespace nScreensModel {

class SettingsTable : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override { StartControls(320, 240); }
  void TearDown() override { StopControls(); }
  static cJQRefPtr<cIJQWin> Plain(uint32 id, const std::string& caption) {
    cJQRefPtr<cIJQWin> w(new cJQWin());
    w->SetID(id);
    w->SetCaption(cJQString(caption.c_str()));
    return w;
  }
};

// The three numbers of a colour as the rules cut them: at the first and
// the second ',', each part as by atoi, a missing part 0.
void ModelColour(const std::string& v, uint8 out[3]) {
  const size_t a = v.find(',');
  const size_t b = a == std::string::npos ? a : v.find(',', a + 1);
  out[2] = uint8(std::atoi(v.c_str()));
  out[1] = uint8(a == std::string::npos ? 0 : std::atoi(v.c_str() + a + 1));
  out[0] = uint8(b == std::string::npos ? 0 : std::atoi(v.c_str() + b + 1));
}

}  // namespace nScreensModel

TEST_F(SettingsTable, SeededCaptionsReadBackAsTheRulesSplitAndConvertThem) {
  const char* const keys[] = {"kZoomSpeed", "kzoomspeed", "kListBoxFont", "kListBoxBgColorNormal", "", "a b", "k"};
  const char* const values[] = {"1.5",   "-3",     "0x1F",   "12,34,56",   "300,-1,7", "1=2",    "",
                                " 42",   "abc",    "255,255", "1e3",       "7,,9",     "=",      "0.05x",
                                "-0.25", "2,3,4,5", "ff",     "2147483647", "12 ,  34, 56"};
  constexpr uint32 kSettingsId = 0xCCCC;
  for (uint32 seed = 1; seed <= 60; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](sint32 n) { return sint32(std::uniform_int_distribution<sint32>(0, n - 1)(rng)); };
    cJQRefPtr<cIJQWin> root = Plain(0x100, "root=1");
    ASSERT_TRUE(main->AddChild(root.get()));
    // The settings window lies one or two levels down, after a sibling.
    cJQRefPtr<cIJQWin> holder = Plain(0x101, "holder=1");
    root->AddChild(Plain(0x102, "kZoomSpeed=99").get());
    root->AddChild(holder.get());
    cJQRefPtr<cIJQWin> settings = Plain(kSettingsId, "kListBoxFont=0xBAD");
    (pick(2) ? holder : root)->AddChild(settings.get());
    std::map<std::string, std::string> model;
    std::vector<std::string> captions;
    std::string log;
    const sint32 count = pick(12);
    for (sint32 i = 0; i < count; ++i) {
      std::string caption;
      const sint32 form = pick(6);
      if (form == 0) {
        caption = values[pick(19)];  // may hold an '=' of its own
      } else {
        caption = std::string(keys[pick(7)]) + "=" + values[pick(19)];
      }
      log += "[" + caption + "] ";
      cJQRefPtr<cIJQWin> child = Plain(0x200 + uint32(i), caption);
      settings->AddChild(child.get());
      // A caption of a grandchild is no setting.
      if (pick(4) == 0) child->AddChild(Plain(0x300 + uint32(i), std::string(keys[pick(7)]) + "=grand").get());
      captions.push_back(caption);
    }
    // The window's children are met in its list's order, newest first: of
    // two equal keys the one added first is stored last and stays.
    for (auto c = captions.rbegin(); c != captions.rend(); ++c) {
      const size_t eq = c->find('=');
      if (eq != std::string::npos) model[c->substr(0, eq)] = c->substr(eq + 1);
    }
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + log);
    cKVWindowSettings table;
    ASSERT_TRUE(table.Load(root.get(), kSettingsId));
    EXPECT_EQ(table.Count(), model.size());
    for (const char* key : keys) {
      SCOPED_TRACE(std::string("key '") + key + "'");
      const auto it = model.find(key);
      const char* got = table.GetString(key);
      if (it == model.end()) {
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(table.GetFloat(key), 0.0f);
        EXPECT_EQ(table.GetInt(key, false), 0);
        EXPECT_EQ(table.GetInt(key, true), 0);
        uint8 bytes[3] = {1, 2, 3};
        EXPECT_FALSE(table.GetColor(key, bytes));
        EXPECT_EQ(bytes[0], 1);
        uint32 colour = 0xAB123456u;
        EXPECT_FALSE(table.GetColor(key, &colour));
        EXPECT_EQ(colour, 0xAB123456u) << "a missing colour keeps the old one";
        continue;
      }
      const std::string& v = it->second;
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(std::string(got), v);
      EXPECT_EQ(table.GetFloat(key), float(std::strtod(v.c_str(), nullptr)));
      EXPECT_EQ(table.GetInt(key, false), std::atoi(v.c_str()));
      uint8 want[3], bytes[3];
      ModelColour(v, want);
      EXPECT_TRUE(table.GetColor(key, bytes));
      EXPECT_EQ(bytes[0], want[0]);
      EXPECT_EQ(bytes[1], want[1]);
      EXPECT_EQ(bytes[2], want[2]);
      uint32 colour = 0xAB000000u;
      EXPECT_TRUE(table.GetColor(key, &colour));
      EXPECT_EQ(colour, 0xAB000000u | uint32(want[2]) << 16 | uint32(want[1]) << 8 | want[0])
          << "red, green, blue into the low bytes; the top byte kept";
    }
    main->RemoveChild(root.get());
    root->Destroy();
    if (HasFailure()) break;
  }
}

// ---- The import dialog's runs ----------------------------------------------------------------

namespace nScreensModel {

class cRunTileViews final : public cJQCOMDirector {
 public:
  cRunTileViews() { RegisterClass(kCLSIDKVTileView, &KVNewTileView); }
  uint32 GetDirectorId() override { return 0x7E5701C8; }
};

// One step between two passes of the modal loop; the loop is ended with 99
// when the steps run out without an end.
class cRunStepper final : public cJQSystemService {
 public:
  cRunStepper() : cJQSystemService(0x7E5701C9, 0) {}
  std::vector<std::function<void()>> steps;
  cIJQWin* window = nullptr;
  bool Idle(uint32) override {
    if (next < steps.size()) {
      steps[next++]();
    } else if (++extra == 200) {
      ADD_FAILURE() << "the dialog did not end";
      EndModalDialog(window, 99);
    }
    return true;
  }

 private:
  size_t next = 0;
  uint32 extra = 0;
};

class ImportRuns : public testing::Test, protected nScreensTest::cScreensStack {
 protected:
  void SetUp() override {
    StartScreens(640, 480);
    if (HasFatalFailure()) return;
    JQGetModuleCOMDirector()->AddSubDirector(&tileViews);
    cIJQFont* font = UseFont(10);
    ASSERT_NE(font, nullptr);
    ctrl->SetFont(kKVImportFallbackFont, font);
    std::filesystem::create_directories(tree.Path("User/Pictures"));
    dialog = new cKVImageImportDialog(false);
    ASSERT_TRUE(dialog->CreateDialogWindow(nullptr));
    dialog->SetFolder(cJQString("Pictures"));
  }
  void TearDown() override {
    if (stepper) framework.LeaveIdleList(stepper.get());
    {
      // Released before the window manager stops.
      cJQRefPtr<cIJQWin> window(dialog ? dialog->GetWindow() : nullptr);
      if (window) window->Destroy();
    }
    dialog.Clear();
    StopScreens();
  }
  std::string Picture(const std::string& name) const { return tree.Path("User/Pictures/" + name); }
  void WriteGood(const std::string& name) {
    std::vector<uint8> px(size_t(16) * 8 * 4, 0x80);
    ASSERT_TRUE(JQImageWritePixels32(Picture(name).c_str(), px.data(), 16, 8, false));
  }
  void WriteBad(const std::string& name) { std::ofstream(Picture(name), std::ios::binary) << "no picture"; }
  bool Visible(uint32 id) { return nJQWinUtil::IsChildVisibleByID(dialog->GetWindow(), id); }
  bool ImportEnabled() {
    cIJQWin* button = dialog->GetWindow()->FindDescendantByID(kKVImportButton);
    return button && button->IsEnabled();
  }
  sint32 RunWith(std::vector<std::function<void()>> steps) {
    if (stepper) framework.LeaveIdleList(stepper.get());
    stepper = new cRunStepper();
    stepper->steps = std::move(steps);
    stepper->window = dialog->GetWindow();
    framework.JoinIdleList(stepper.get());
    const sint32 result = dialog->Run();
    framework.LeaveIdleList(stepper.get());
    return result;
  }

  cRunTileViews tileViews;
  cJQRefPtr<cKVImageImportDialog> dialog;
  cJQRefPtr<cRunStepper> stepper;
};

}  // namespace nScreensModel

TEST_F(ImportRuns, EveryRunStartsFromNothingChosenWhateverTheRunBeforeLeft) {
  const char* const names[] = {"a.bmp", "B.BMP", "c.bmp", "d.bmp"};
  for (uint32 seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    auto pick = [&rng](sint32 n) { return sint32(std::uniform_int_distribution<sint32>(0, n - 1)(rng)); };
    std::string log;
    for (sint32 run = 0; run < 4; ++run) {
      // The folder as the user left it before this run: each name a
      // picture, a file that only looks like one, or nothing.
      std::map<std::string, bool> readable;
      for (const char* name : names) {
        std::filesystem::remove(Picture(name));
        const sint32 kind = pick(3);
        if (kind == 0) WriteGood(name), readable[name] = true;
        if (kind == 1) WriteBad(name), readable[name] = false;
      }
      log += "run " + std::to_string(run) + ": " + std::to_string(readable.size()) + " files; ";
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + log);
      std::vector<std::function<void()>> steps;
      steps.push_back([&] {
        cIKVTileView* list = dialog->GetList();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->GetItemCount(), sint32(readable.size()));
        EXPECT_EQ(list->GetSelected(), -1);
        EXPECT_FALSE(ImportEnabled());
        EXPECT_FALSE(dialog->GetPreview() && dialog->GetPreview()->IsVisible()) << "no picture before a choice";
        EXPECT_FALSE(Visible(kKVImportUnreadableNote)) << "no note of a picture not chosen in this run";
        EXPECT_EQ(Visible(kKVImportNoPictureNote), readable.empty());
      });
      // Rows chosen in turn; the last one's state is what this run leaves.
      const sint32 choices = readable.empty() ? 0 : 1 + pick(3);
      for (sint32 k = 0; k < choices; ++k) {
        const sint32 row = pick(sint32(readable.size()));
        steps.push_back([&, row] { ASSERT_TRUE(dialog->GetList()->Select(row, true, true, false)); });
        steps.push_back([&, row] {
          cJQString name;
          dialog->GetList()->GetCellText(row, 1, name);
          const bool good = readable[name.StdString()];
          EXPECT_EQ(ImportEnabled(), good) << name.ToChar();
          EXPECT_EQ(Visible(kKVImportUnreadableNote), !good) << name.ToChar();
        });
      }
      const bool escape = pick(2) != 0;
      steps.push_back([&, escape] {
        if (escape)
          Push(nJQWin::WM_CHAR, 27, 1);
        else
          EndModalDialog(dialog->GetWindow(), 0);
      });
      EXPECT_EQ(RunWith(std::move(steps)), 0);
      if (HasFailure()) return;
    }
  }
}
