// The 3D preview control against an independent model of what it must show:
// a double-precision camera (position, model Euler angles, bounds) fed the
// same mouse input the display delivers, and the projection of the model's
// square into the frame (horizontal field of view, the control's rectangle
// as the viewport). The view's camera state and its viewer's mapping are
// compared with the model after every input, and frames read back from the
// headless device must show a texture of four coloured quadrants where the
// model puts them, for each surface kind. Also: the settings captions, a
// texture changed behind the material, missing materials, and the mouse
// capture taken away in the middle of a drag.
#include <array>
#include <cmath>
#include <vector>

#include "app/screens/KVPreviewView.h"
#include "app/screens/tests/PreviewTestStack.h"
#include "framework/util/JQCursor.h"
#include "scenegraph/core/SGTransformNode.h"
#include "scenegraph/nodes/ViewerRefNode.h"
#include "ui/controls/JQWinBtn.h"

namespace nPreviewModelTest {
using namespace nScreensTest;
using namespace nJQWin;

namespace {

constexpr uint32 kModelScript = 0xBECA7301;
constexpr uint32 kModelScreenId = 0x7301;
constexpr uint32 kClear = 0x406080;
// The control's rectangle on the 320 x 240 screen.
constexpr sint32 kLeft = 40, kTop = 20, kRight = 280, kBottom = 200;

// The quadrant colours (ARGB) of the pattern image: top left, top right,
// bottom left, bottom right as the image is stored (row 0 at the top).
constexpr uint32 kQuadrants[4] = {0xFFE02020, 0xFF20E020, 0xFF2020E0, 0xFFE0E020};
// The same image with its quadrants in another order (the changed texture).
constexpr uint32 kOtherQuadrants[4] = {0xFF20E0E0, 0xFFE020E0, 0xFFF0F0F0, 0xFF808020};

std::string Setting(const std::string& caption) { return "<LEGACY clsid=JQWin caption=\"" + caption + "\">"; }

// A screen (id 0x7301) with the grid, reset, zoom-in and turn buttons and
// the control, whose settings window holds the captions given.
std::string ModelScript(const std::vector<std::string>& captions) {
  std::string settings;
  for (const std::string& c : captions) settings += c[0] == '<' ? c : Setting(c);
  return "<LEGACY clsid=JQWin id=0x7301 area=\"(0,0,320,240)\">"
         "<children>"
         "<LEGACY clsid=JQWinBtn id=0x110B area=\"(290,10,310,30)\" toggle=yes>"
         "<LEGACY clsid=JQWinBtn id=0x110C area=\"(290,40,310,60)\" toggle=yes>"
         "<LEGACY clsid=JQWinBtn id=0x1106 area=\"(290,70,310,90)\">"
         "<LEGACY clsid=JQWinBtn id=0x1107 area=\"(290,100,310,120)\">"
         "<LEGACY clsid=JQWinBtn id=0x110A area=\"(290,130,310,150)\">"
         "<LEGACY clsid=JQWinBtn id=0x1109 area=\"(290,160,310,180)\">"
         "<LEGACY clsid=0x8EA9A149 id=0x4EA9EA03 area=\"(40,20,280,200)\" winflag_pbuff=no>"
         "<children>"
         "<LEGACY clsid=JQWin id=48093 area=\"(0,0,0,0)\" winflag_visible=no>"
         "<children>" +
         settings +
         "</children>"
         "</children>"
         "</children>";
}

// ---------------------------------------------------------------- the model

struct sVec {
  double x, y, z;
};

// The camera as the control's text describes it, in doubles.
struct sReferenceCamera {
  double zoomMax = -1.0, zoomMin = -12.0, maxRotation = 1.4;
  double zoomSpeed = 0.05, rotationSpeed = 0.01, translationSpeed = 0.05;
  sVec camera{0.0, -6.0, 0.0};
  double ax = 0.0, az = 0.0;  // the model's Euler angles about X and Z
  bool rotating = false, zooming = false, capture = false;
  int lastX = 0, lastY = 0;
  // Set when a step lands so close to a bound that float rounding could
  // decide it either way (the input sequence must avoid that).
  bool tooClose = false;

  void Rotate(bool aboutZ, double d) {
    double& a = aboutZ ? az : ax;
    const double t = a + d;
    if (std::fabs(std::fabs(t) - maxRotation) < 1e-4) tooClose = true;
    if (t > -maxRotation && t < maxRotation) a = t;
  }
  void Zoom(double d) {
    const double y = camera.y + d;
    if (std::fabs(y - zoomMin) < 1e-4 || std::fabs(y - zoomMax) < 1e-4) tooClose = true;
    if (zoomMin < y && y < zoomMax) camera.y = y;
  }
  void Pan(double a, double b) {
    camera.x -= a;
    camera.z += b;
  }
  void Down(bool left, int x, int y) {
    lastX = x, lastY = y;
    (left ? rotating : zooming) = true;
    capture = true;
  }
  void Up(bool left) {
    capture = false;
    (left ? rotating : zooming) = false;
  }
  void MoveTo(int x, int y) {
    if (!capture) return;
    const int dx = x - lastX, dy = y - lastY;
    lastX = x, lastY = y;
    if (rotating && zooming) {
      Pan(dx * translationSpeed, dy * translationSpeed);
    } else if (rotating) {
      Rotate(true, dx * rotationSpeed);
      Rotate(false, dy * rotationSpeed);
    } else if (zooming) {
      Zoom(dy * zoomSpeed);
    }
  }
  void Reset() {
    camera = {0.0, -6.0, 0.0};
    ax = az = 0.0;
    rotating = zooming = false;
  }
  // The quaternion (x, y, z, w) of the Euler angles (ax, 0, az), half-angle
  // form: x' = sx cy cz - cx sy sz, y' = cx sy cz + sx cy sz,
  // z' = cx cy sz - sx sy cz, w = cx cy cz + sx sy sz.
  std::array<double, 4> Quaternion() const {
    const double sx = std::sin(ax / 2), cx = std::cos(ax / 2), sy = 0.0, cy = 1.0;
    const double sz = std::sin(az / 2), cz = std::cos(az / 2);
    return {sx * cy * cz - cx * sy * sz, cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz,
            cx * cy * cz + sx * sy * sz};
  }
  // A point of the square's own plane (x, y, z before the quarter turn)
  // in the world: the quarter turn about X, then the model's rotation.
  sVec World(double px, double py, double pz) const {
    const sVec stood{px, -pz, py};  // (x, y, z) -> (x, -z, y)
    const auto [x, y, z, w] = Quaternion();
    const double m[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    return {m[0][0] * stood.x + m[0][1] * stood.y + m[0][2] * stood.z,
            m[1][0] * stood.x + m[1][1] * stood.y + m[1][2] * stood.z,
            m[2][0] * stood.x + m[2][1] * stood.y + m[2][2] * stood.z};
  }
};

// The perspective view of the control: camera space is the world less the
// camera position (the camera node is not turned), x right, y forward, z
// up; the field of view is horizontal; the viewport is the control's
// rectangle as fractions of the W x H back buffer.
struct sReferenceProjection {
  double fov = 0.2;
  double W = 320, H = 240;
  double left = kLeft, top = kTop, right = kRight, bottom = kBottom;

  // Pixel coordinates (x, y) of a world point.
  std::pair<double, double> Pixel(const sReferenceCamera& cam, const sVec& p) const {
    const double vx = left / W, vy = top / H, vw = (right - left) / W, vh = (bottom - top) / H;
    const double x0 = std::max(vx, 0.0), y0 = std::max(vy, 0.0);
    const double x1 = std::min(vx + vw, 1.0), y1 = std::min(vy + vh, 1.0);
    const double w = x1 - x0, h = y1 - y0;
    const double sx = vw / w, sy = vh / h;
    const double ox = ((vw / 2 + vx) - (w / 2 + x0)) / (w / 2);
    const double oy = ((vh / 2 + vy) - (h / 2 + y0)) / (h / 2);
    const double a = (vw / vh) * (W / H);
    const double c = 1.0 / std::tan(fov / 2);
    const double qx = p.x - cam.camera.x, qy = p.y - cam.camera.y, qz = p.z - cam.camera.z;
    const double ndcX = (sx * c * qx + ox * qy) / qy;
    const double ndcY = (-oy * qy + a * sy * c * qz) / qy;
    return {w * W / 2 * ndcX + (x0 + w / 2) * W, -h * H / 2 * ndcY + (y0 + h / 2) * H};
  }
};

// The texture coordinates at a point of the square (s, t in 0..1 from its
// (-0.5, -0.5) corner), from the corner table of each kind; all three are
// affine over the square.
enum class eKind { kFloor, kWall, kTerrainPaint };
std::pair<double, double> TexCoordAt(eKind kind, double s, double t, double tiles) {
  switch (kind) {
    case eKind::kFloor:  // (0, F), (F, F), (F, 0), (0, 0)
      return {tiles * s, tiles * (1 - t)};
    case eKind::kWall:  // (0, 1), (W, 1), (W, 0), (0, 0)
      return {tiles * s, 1 - t};
    case eKind::kTerrainPaint:  // (T, T), (0, T), (0, 0), (T, 0)
      return {tiles * (1 - s), tiles * (1 - t)};
  }
  return {0, 0};
}

// The quadrant a texture coordinate samples (wrapping), or -1 when it lies
// too near a quadrant edge for the filtered colour to be that quadrant's.
int QuadrantAt(double u, double v) {
  const double fu = u - std::floor(u), fv = v - std::floor(v);
  auto inside = [](double f) { return (f > 0.1 && f < 0.4) || (f > 0.6 && f < 0.9); };
  if (!inside(fu) || !inside(fv)) return -1;
  return (fv < 0.5 ? 0 : 2) + (fu < 0.5 ? 0 : 1);
}

class PreviewModel : public testing::Test, protected cPreviewStack {
 protected:
  void SetUp() override {
    StartPreview(320, 240,
                 {{{kUIScriptType, 0xA99D8A11, kModelScript, 0}, ModelScript({})},
                  {{kUIScriptType, 0xA99D8A11, kModelScript + 1, 0},
                   ModelScript({"kZoomSpeed=0.1", "kZoomSpeed=0.02", "kMaxRotation", "=7", "kRotationSpeed = 0.5",
                                "kTranslationSpeed=  0.25", "kNumFloorTiles= 2", "kNumWallTiles=4 cells",
                                "kzoommaxvalue=-3", "kZoomMinValue=-9.5e0",
                                "<LEGACY clsid=JQWin caption=\"kNumTPTiles=5\"><children>"
                                "<LEGACY clsid=JQWin caption=\"kNumTPTiles=7\"><LEGACY clsid=JQWin "
                                "caption=\"kNumFloorTiles=9\"></children>"})},
                  {{kUIScriptType, 0xA99D8A11, kModelScript + 2, 0},
                   ModelScript({"kZoomSpeed=", "kMaxRotation=0", "kTranslationSpeed=0"})}});
    if (HasFatalFailure()) return;
    QuadrantTexture("modelPattern", kQuadrants, 5);
    RegisterStandard("modelPatternMaterial", "modelPattern", false);
  }
  void TearDown() override {
    view.Clear();
    StopPreview();
  }

  void Load(uint32 script = kModelScript) {
    LoadPreviewScreen(script, kModelScreenId);
    if (HasFatalFailure()) return;
    for (uint32 id : {kKVPreviewGridOnButton, kKVPreviewGridOffButton, kKVPreviewResetButton, kKVPreviewZoomInButton,
                      kKVPreviewTurnRightButton, kKVPreviewTurnLeftButton}) {
      cIJQWin* button = screen->FindDescendantByID(id);
      ASSERT_NE(button, nullptr);
      button->SetOwner(view.get());
    }
  }
  // A 16 x 16 image of four 8 x 8 quadrants.
  cJQRefPtr<cImageData> QuadrantImage(const uint32 (&colours)[4]) {
    cJQRefPtr<cImageData> image(new cImageData());
    image->Init(16, 16, 1, kImageFormatA8R8G8B8, 1.0f, 1);
    for (uint32 y = 0; y < 16; ++y)
      for (uint32 x = 0; x < 16; ++x) {
        const uint32 c = colours[(y < 8 ? 0 : 2) + (x < 8 ? 0 : 1)];
        std::memcpy(image->GetLevelData(0) + y * image->GetPitch(0) + 4 * x, &c, 4);
      }
    return image;
  }
  // That image as a texture registered under `name`.
  void QuadrantTexture(const char* name, const uint32 (&colours)[4], uint32 flags) {
    cJQRefPtr<cImageData> image = QuadrantImage(colours);
    RegisterTexture(image.get(), name, flags);
  }
  // The screen's buttons pressed and released with the mouse; they post
  // their pressed-state notices to the view (their owner, as the pattern
  // screens set it).
  void ButtonDown(uint32 button) { ButtonInput(button, WM_LBUTTONDOWN, MK_LBUTTON); }
  void ButtonUp(uint32 button) { ButtonInput(button, WM_LBUTTONUP, 0); }
  void ClickButton(uint32 button) {
    ButtonDown(button);
    ButtonUp(button);
  }
  void ButtonInput(uint32 button, UINT message, WPARAM keys) {
    sint32 x = 0, y = 0;
    ASSERT_TRUE(CentreOf(screen, button, &x, &y));
    Push(message, keys, MAKELPARAM(x, y));
    Deliver();
  }
  // A frame drawn and not read back.
  void DrawFrame() {
    Clear(kClear);
    device->BeginScene();
    cJQGraphic4RenderSceneEventData scene(sJQKindEvent{1});
    system->SendEvent(kMsgCurrentDeviceRenderSceneEvent, 0, &scene);
    device->EndScene();
  }
  bool CursorShowing() {
    cIJQCursorManager* cursors = mgr->GetCursorManager();
    return !cursors || cursors->IsWindowsCursorShowing();
  }
  static bool Near(uint32 pixel, uint32 colour, int tolerance = 10) {
    for (int shift : {0, 8, 16})
      if (std::abs(int((pixel >> shift) & 0xFF) - int((colour >> shift) & 0xFF)) > tolerance) return false;
    return true;
  }

  // The view's camera and model against the model camera.
  void ExpectState(const sReferenceCamera& ref, const char* what) {
    SCOPED_TRACE(what);
    const cVector3& p = view->GetCameraPosition();
    EXPECT_NEAR(p.x, ref.camera.x, 1e-5);
    EXPECT_NEAR(p.y, ref.camera.y, 1e-5);
    EXPECT_NEAR(p.z, ref.camera.z, 1e-5);
    cRigidTransform local;
    view->GetViewer()->GetLocalTransform(local);
    EXPECT_NEAR(local.mvTranslation.y, ref.camera.y, 1e-5) << "the viewer node carries the camera position";
    const cQuaternion& q = view->GetModelRotation();
    const auto r = ref.Quaternion();
    const double sign = q.w * r[3] + q.x * r[0] + q.y * r[1] + q.z * r[2] < 0 ? -1.0 : 1.0;
    EXPECT_NEAR(sign * q.x, r[0], 2e-5);
    EXPECT_NEAR(sign * q.y, r[1], 2e-5);
    EXPECT_NEAR(sign * q.z, r[2], 2e-5);
    EXPECT_NEAR(sign * q.w, r[3], 2e-5);
    EXPECT_EQ(view->IsRotating(), ref.rotating);
    EXPECT_EQ(view->IsZooming(), ref.zooming);
  }
  // Where the viewer maps the square's corners and centre, against the
  // model projection.
  void ExpectMapping(const sReferenceCamera& ref, const sReferenceProjection& proj, const char* what) {
    SCOPED_TRACE(what);
    for (const auto& [px, py] : {std::pair{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}, {0.0, 0.0}}) {
      const sVec w = ref.World(px, py, 0.0);
      const auto [ex, ey] = proj.Pixel(ref, w);
      const cVector3 s = view->GetViewer()->WorldToScreen(cVector3(float(w.x), float(w.y), float(w.z)), 0);
      EXPECT_NEAR(s.x, ex, 0.02) << px << "," << py;
      EXPECT_NEAR(s.y, ey, 0.02) << px << "," << py;
    }
  }
  // The frame shows each quadrant's colour where the model puts it; points
  // well beside the tile show the cleared frame. Returns the points checked.
  int ExpectQuadrants(eKind kind, double tiles, const uint32 (&colours)[4], const sReferenceCamera& ref,
                      const sReferenceProjection& proj) {
    int checked = 0;
    for (int i = 1; i < 20; ++i)
      for (int j = 1; j < 20; ++j) {
        const double s = i / 20.0, t = j / 20.0;
        const auto [u, v] = TexCoordAt(kind, s, t, tiles);
        const int quadrant = QuadrantAt(u, v);
        if (quadrant < 0) continue;
        const auto [x, y] = proj.Pixel(ref, ref.World(s - 0.5, t - 0.5, 0.0));
        if (x < kLeft + 1 || x >= kRight - 1 || y < kTop + 1 || y >= kBottom - 1) continue;
        ++checked;
        const uint32 pixel = At(sint32(std::floor(x)), sint32(std::floor(y)));
        EXPECT_TRUE(Near(pixel, colours[quadrant]))
            << "s " << s << " t " << t << " at " << x << "," << y << ": " << std::hex << pixel << " not "
            << colours[quadrant];
      }
    for (const auto& [px, py] : {std::pair{-0.8, 0.0}, {0.8, 0.0}, {0.0, -0.8}, {0.0, 0.8}}) {
      const auto [x, y] = proj.Pixel(ref, ref.World(px, py, 0.0));
      if (x < kLeft + 1 || x >= kRight - 1 || y < kTop + 1 || y >= kBottom - 1) continue;
      EXPECT_EQ(At(sint32(x), sint32(y)), kClear) << "beside the tile at " << px << "," << py;
    }
    return checked;
  }
};

}  // namespace

TEST_F(PreviewModel, MouseInputMovesTheCameraAndModelAsTheReferenceDoes) {
  Load();
  view->ShowFloor("modelPatternMaterial", 3);
  sReferenceCamera ref;
  const sReferenceProjection proj;
  ExpectState(ref, "shown");
  ExpectMapping(ref, proj, "shown");

  // Input as the display delivers it, in client coordinates; the view sits
  // at (40, 20)-(280, 200). Moves outside it still reach it while it holds
  // the mouse; moves without a held button do nothing.
  enum eOp { kLDown, kLUp, kRDown, kRUp, kMove, kWheel };
  struct sStep {
    eOp op;
    sint32 x, y;
  };
  const sStep steps[] = {
      // Turns: about Z by x, about X by y, 0.01 a pixel; steps past 1.4 refused.
      {kMove, 150, 100}, {kLDown, 160, 110}, {kMove, 190, 110}, {kMove, 190, 140}, {kMove, 250, 195},
      {kMove, 310, 195}, {kMove, 100, 225}, {kMove, 60, 225}, {kLUp, 60, 225}, {kMove, 200, 150},
      // Zoom: 0.05 a pixel down; a step past -1.0 refused.
      {kRDown, 160, 110}, {kMove, 160, 150}, {kMove, 160, 239}, {kMove, 160, 180}, {kMove, 230, 160},
      {kRUp, 230, 160}, {kWheel, 160, 110},
      // Pan with both buttons; the right button's release ends the capture.
      {kLDown, 150, 100}, {kRDown, 150, 100}, {kMove, 154, 98}, {kMove, 148, 103}, {kRUp, 148, 103},
      {kMove, 170, 90}, {kLUp, 170, 90},
      // One more turn: about Z refused, about X taken, then about Z.
      {kLDown, 150, 100}, {kMove, 110, 60}, {kMove, 300, 60}, {kLUp, 300, 60},
  };
  uint32 buttons = 0;
  int n = 0;
  for (const sStep& step : steps) {
    const std::string what = "step " + std::to_string(n++);
    switch (step.op) {
      case kLDown:
        buttons |= MK_LBUTTON;
        Push(WM_LBUTTONDOWN, buttons, MAKELPARAM(step.x, step.y));
        ref.Down(true, step.x, step.y);
        break;
      case kRDown:
        buttons |= MK_RBUTTON;
        Push(WM_RBUTTONDOWN, buttons, MAKELPARAM(step.x, step.y));
        ref.Down(false, step.x, step.y);
        break;
      case kLUp:
        buttons &= ~MK_LBUTTON;
        Push(WM_LBUTTONUP, buttons, MAKELPARAM(step.x, step.y));
        ref.Up(true);
        break;
      case kRUp:
        buttons &= ~MK_RBUTTON;
        Push(WM_RBUTTONUP, buttons, MAKELPARAM(step.x, step.y));
        ref.Up(false);
        break;
      case kMove:
        Push(WM_MOUSEMOVE, buttons, MAKELPARAM(step.x, step.y));
        ref.MoveTo(step.x, step.y);
        break;
      case kWheel:
        Wheel(step.x, step.y, 120);  // no binding of the view
        break;
    }
    Pump();
    ASSERT_FALSE(ref.tooClose) << what << " lands on a bound";
    ExpectState(ref, what.c_str());
    ExpectMapping(ref, proj, what.c_str());
  }
  // The sequence reached both rotation bounds and the zoom bound, and panned.
  EXPECT_NEAR(ref.ax, 0.75, 1e-9);
  EXPECT_NEAR(ref.az, 0.7, 1e-9);
  EXPECT_NEAR(ref.camera.y, -7.95, 1e-9);
  EXPECT_NEAR(ref.camera.x, 0.1, 1e-9);
  EXPECT_NEAR(ref.camera.z, 0.15, 1e-9);
  EXPECT_TRUE(CursorShowing());

  // What the frame shows there: the image upright on the turned floor.
  ClickButton(kKVPreviewGridOffButton);
  DeepFrame(kClear);
  EXPECT_GT(ExpectQuadrants(eKind::kFloor, 1.0, kQuadrants, ref, proj), 60);

  // The reset button brings both back; a frame face on.
  ClickButton(kKVPreviewResetButton);
  ref.Reset();
  ExpectState(ref, "reset");
  ExpectMapping(ref, proj, "reset");
}

TEST_F(PreviewModel, EachKindShowsItsQuadrantsWhereTheCornerTableSendsThem) {
  Load();
  view->ShowFloor("modelPatternMaterial", 3);  // the camera takes input once it exists
  ClickButton(kKVPreviewGridOffButton);
  struct sCase {
    eKind kind;
    sint32 screenKind;
    uint32 divisor;
    double tiles;  // repeats across, per the corner table with 3 tiles a side
  };
  const sCase cases[] = {{eKind::kFloor, kKVScreenFloorPattern, 3, 1.0},
                         {eKind::kFloor, kKVScreenFloorPattern, 2, 1.5},
                         {eKind::kFloor, kKVScreenFloorPattern, 1, 3.0},
                         {eKind::kWall, kKVScreenWallPattern, 1, 3.0},
                         {eKind::kTerrainPaint, kKVScreenTerrainPaint, 1, 3.0}};
  // Face on (zoomed out so that the whole tile is inside the view) and
  // turned by a drag.
  for (bool turned : {false, true}) {
    ClickButton(kKVPreviewResetButton);
    sReferenceCamera ref;
    const sReferenceProjection proj;
    // Out by 60 pixels of 0.05: the camera at -9.
    Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(160, 150));
    Push(WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(160, 90));
    Push(WM_RBUTTONUP, 0, MAKELPARAM(160, 90));
    ref.Down(false, 160, 150), ref.MoveTo(160, 90), ref.Up(false);
    if (turned) {
      Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(160, 110));
      Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(220, 65));
      Push(WM_LBUTTONUP, 0, MAKELPARAM(220, 65));
      ref.Down(true, 160, 110), ref.MoveTo(220, 65), ref.Up(true);
    }
    Pump();
    for (const sCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " divisor " << c.divisor << " turned " << turned);
      host.screen = c.screenKind;
      if (c.kind == eKind::kFloor)
        view->ShowFloor("modelPatternMaterial", c.divisor);
      else if (c.kind == eKind::kWall)
        view->ShowWall("modelPatternMaterial");
      else
        view->ShowTerrainPaint("modelPatternMaterial");
      ExpectState(ref, "after the Show call");
      ASSERT_EQ(view->GetGrid(), nullptr) << "the grid-off button's click";
      DeepFrame(kClear);
      EXPECT_GT(ExpectQuadrants(c.kind, c.tiles, kQuadrants, ref, proj), 40);
    }
  }
}

TEST_F(PreviewModel, HoldButtonsStepEveryFrameUpToTheBoundsAndResizesKeepTheMapping) {
  Load();
  view->ShowFloor("modelPatternMaterial", 3);
  sReferenceCamera ref;
  sReferenceProjection proj;
  // Zoom in, 0.05 a frame, until the next step would pass -1.0: from -1.52
  // that is 10 frames (to -1.02); the later ones are refused.
  view->Zoom(4.48f);
  ref.Zoom(4.48);
  ButtonDown(kKVPreviewZoomInButton);
  for (int frame = 0; frame < 15; ++frame) {
    DrawFrame();
    ref.Zoom(ref.zoomSpeed);
  }
  ButtonUp(kKVPreviewZoomInButton);
  ASSERT_FALSE(ref.tooClose);
  ExpectState(ref, "zoomed in");
  EXPECT_NEAR(ref.camera.y, -1.02, 1e-9);
  DrawFrame();
  ExpectState(ref, "released: no more steps");
  // Turn right, 0.01 a frame about Z, from 1.305 until the bound (1.395
  // after 9 frames; 1.405 is refused).
  view->RotateModel(true, 1.305f);
  ref.Rotate(true, 1.305);
  ButtonDown(kKVPreviewTurnRightButton);
  for (int frame = 0; frame < 15; ++frame) {
    DrawFrame();
    ref.Rotate(true, ref.rotationSpeed);
  }
  ButtonUp(kKVPreviewTurnRightButton);
  ASSERT_FALSE(ref.tooClose);
  ExpectState(ref, "turned right");
  EXPECT_NEAR(ref.az, 1.395, 1e-9);
  // Left by a rate of twice the speed, past the other bound: from -1.105,
  // 14 frames to -1.385, then refused.
  view->RotateModel(true, -2.5f);
  ref.Rotate(true, -2.5);
  view->SetRotationRate(-2.0f);
  for (int frame = 0; frame < 20; ++frame) {
    DrawFrame();
    ref.Rotate(true, -2 * ref.rotationSpeed);
  }
  view->SetRotationRate(0.0f);
  ASSERT_FALSE(ref.tooClose);
  ExpectState(ref, "turned left");
  EXPECT_NEAR(ref.az, -1.385, 1e-9);
  // Many small steps there and back (each one a round trip through the
  // Euler angles) end where they started.
  for (int k = 0; k < 250; ++k) view->RotateModel(k % 2 == 0, 0.01f);
  for (int k = 0; k < 250; ++k) view->RotateModel(k % 2 == 0, -0.01f);
  ExpectState(ref, "no drift");
  view->Zoom(-3.0f);
  ref.Zoom(-3.0);
  ExpectMapping(ref, proj, "before resizing");

  // The window resized: the back buffer follows it, the control keeps its
  // rectangle in pixels, so every point lands on the same pixel.
  for (const auto& [w, h] : {std::pair{640, 480}, {400, 210}, {300, 600}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    MoveWindow(Handle(), 0, 0, w, h, FALSE);
    Pump();
    DeepFrame(kClear);
    ASSERT_EQ(frameWidth, uint32(w));
    proj.W = w, proj.H = h;
    ExpectMapping(ref, proj, "resized");
  }
  MoveWindow(Handle(), 0, 0, 320, 240, FALSE);
  Pump();
  proj.W = 320, proj.H = 240;

  // A control of no size draws nothing, yet a held button still steps its
  // camera every frame, and nothing in it turns non-finite; given its
  // rectangle back it maps as the model does.
  view->SetArea(100, 100, 100, 100);
  ButtonDown(kKVPreviewTurnLeftButton);
  for (int frame = 0; frame < 5; ++frame) {
    DrawFrame();
    ref.Rotate(true, -ref.rotationSpeed);
  }
  ButtonUp(kKVPreviewTurnLeftButton);
  DeepFrame(kClear);
  const cJQRect ink = InkBox(kClear, {kLeft, kTop, kRight, kBottom});
  EXPECT_GT(ink.left, ink.right) << "drawn at " << ink.left << "," << ink.top;
  ExpectState(ref, "a control of no size");
  for (float v : {view->GetCameraPosition().x, view->GetCameraPosition().y, view->GetCameraPosition().z,
                  view->GetModelRotation().x, view->GetModelRotation().y, view->GetModelRotation().z,
                  view->GetModelRotation().w})
    EXPECT_TRUE(std::isfinite(v));
  view->SetArea(kLeft, kTop, kRight, kBottom);
  DeepFrame(kClear);
  ExpectMapping(ref, proj, "its rectangle back");
}

TEST_F(PreviewModel, SettingsCaptionsAreSplitExactlyAsWritten) {
  // The second script: "kZoomSpeed=0.1" then "kZoomSpeed=0.02" (the
  // children are met newest first, so the one listed first in the script is
  // stored last and stays), "kMaxRotation" (no '=': skipped), "=7" (an empty key),
  // "kRotationSpeed = 0.5" (the key has a trailing space, so it is not
  // kRotationSpeed), "kTranslationSpeed=  0.25" (leading spaces of a value
  // are skipped by the conversion), "kNumFloorTiles= 2", "kNumWallTiles=4
  // cells" (read as far as a number goes), "kzoommaxvalue=-3" (keys are
  // case sensitive), "kZoomMinValue=-9.5e0", and "kNumTPTiles=5" whose own
  // children (captions "kNumTPTiles=7", "kNumFloorTiles=9") are no settings.
  Load(kModelScript + 1);
  ASSERT_TRUE(view->LoadCameraSettings());
  const cKVWindowSettings& table = view->GetSettings();
  EXPECT_EQ(table.Count(), 9u);
  EXPECT_STREQ(table.GetString("kZoomSpeed"), "0.1");
  EXPECT_STREQ(table.GetString(""), "7");
  EXPECT_STREQ(table.GetString("kRotationSpeed "), " 0.5");
  EXPECT_EQ(table.GetString("kRotationSpeed"), nullptr);
  EXPECT_EQ(table.GetString("kMaxRotation"), nullptr);
  EXPECT_STREQ(table.GetString("kNumWallTiles"), "4 cells");
  const cKVPreviewView::sTuning t = view->GetTuning(), d;
  EXPECT_FLOAT_EQ(t.zoomSpeed, 0.1f);
  EXPECT_FLOAT_EQ(t.translationSpeed, 0.25f);
  EXPECT_FLOAT_EQ(t.zoomMin, -9.5f);
  EXPECT_EQ(t.floorTiles, 2u);
  EXPECT_EQ(t.wallTiles, 4u);
  EXPECT_EQ(t.terrainTiles, 5u);
  EXPECT_EQ(t.rotationSpeed, d.rotationSpeed);
  EXPECT_EQ(t.maxRotation, d.maxRotation);
  EXPECT_EQ(t.zoomMax, d.zoomMax);

  // The tuning drives the input: a right drag of 30 pixels at 0.1 (to
  // -9), then 60 more (to -15, refused below -9.5).
  view->ShowFloor("modelPatternMaterial", 1);
  sReferenceCamera ref;
  ref.zoomSpeed = 0.1, ref.zoomMin = -9.5, ref.translationSpeed = 0.25;
  Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(160, 110));
  Push(WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(160, 80));
  Push(WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(160, 20));
  Push(WM_RBUTTONUP, 0, MAKELPARAM(160, 20));
  Pump();
  ref.Down(false, 160, 110), ref.MoveTo(160, 80), ref.MoveTo(160, 20), ref.Up(false);
  ExpectState(ref, "zoomed out to -9");
  EXPECT_NEAR(ref.camera.y, -9.0, 1e-9);
  // A grid of 2 x 2 cells for the floor.
  host.screen = kKVScreenFloorPattern;
  view->ShowFloor("modelPatternMaterial", 1);
  ASSERT_NE(view->GetGrid(), nullptr);

  // Read once: a second call keeps the table as it is.
  EXPECT_TRUE(view->LoadCameraSettings());
  EXPECT_EQ(view->GetSettings().Count(), 9u);
}

TEST_F(PreviewModel, ZeroSpeedsAndAZeroBoundLeaveTheCameraStill) {
  // "kZoomSpeed=" (an empty value reads 0), "kMaxRotation=0" (no angle lies
  // strictly inside), "kTranslationSpeed=0".
  Load(kModelScript + 2);
  view->ShowFloor("modelPatternMaterial", 1);
  const cKVPreviewView::sTuning t = view->GetTuning();
  EXPECT_EQ(t.zoomSpeed, 0.0f);
  EXPECT_EQ(t.maxRotation, 0.0f);
  EXPECT_EQ(t.translationSpeed, 0.0f);
  sReferenceCamera ref;
  ref.zoomSpeed = 0.0, ref.maxRotation = 0.0, ref.translationSpeed = 0.0;
  for (uint32 mk : {uint32(MK_LBUTTON), uint32(MK_RBUTTON), uint32(MK_LBUTTON | MK_RBUTTON)}) {
    const bool left = mk & MK_LBUTTON, right = mk & MK_RBUTTON;
    if (left) Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(160, 110)), ref.Down(true, 160, 110);
    if (right) Push(WM_RBUTTONDOWN, mk, MAKELPARAM(160, 110)), ref.Down(false, 160, 110);
    Push(WM_MOUSEMOVE, mk, MAKELPARAM(230, 40)), ref.MoveTo(230, 40);
    Push(WM_MOUSEMOVE, mk, MAKELPARAM(60, 190)), ref.MoveTo(60, 190);
    if (right) Push(WM_RBUTTONUP, mk & ~MK_RBUTTON, MAKELPARAM(60, 190)), ref.Up(false);
    if (left) Push(WM_LBUTTONUP, 0, MAKELPARAM(60, 190)), ref.Up(true);
    Pump();
    ExpectState(ref, "after a drag");
  }
  for (uint32 button : {kKVPreviewZoomInButton, kKVPreviewTurnLeftButton}) {
    ButtonDown(button);
    DrawFrame();
    ButtonUp(button);
  }
  ExpectState(ref, "after the hold buttons");
  EXPECT_NEAR(ref.camera.y, -6.0, 1e-12);
  EXPECT_EQ(ref.az, 0.0);
}

TEST_F(PreviewModel, AChangedTextureShowsAtTheNextShowAndAMissingOneDrawsNoStaleImage) {
  // The editors' road: the image goes in as a texture of a fixed name (a
  // texture of that name replaced behind its handle), the material over it
  // is registered again and its shaders rebuilt, then the Show call.
  auto makeMaterial = [&](const uint32(&colours)[4]) {
    QuadrantTexture("modelChanging", colours, 1);
    cJQRefPtr<cMaterialDefinition> definition(new cMaterialDefinition());
    definition->SetDefinitionName("StandardMaterial");
    definition->SetParameter("stdMatBaseTextureName", "modelChanging");
    definition->SetParameter("stdMatLightingEnabled", "false");
    definition->SetParameter("stdMatBaseTextureEnabled", "true");
    definition->SetParameter("stdMatFillMode", "solid");
    definition->SetMaterialName("modelChangingMaterial");
    MaterialManagerInstance().RegisterMaterialDefinition(definition.get(), 2);
    MaterialManagerInstance().RebuildShaders("modelChangingMaterial", 0);
  };
  Load();
  ClickButton(kKVPreviewGridOffButton);
  sReferenceCamera ref;
  const sReferenceProjection proj;
  makeMaterial(kQuadrants);
  view->ShowFloor("modelChangingMaterial", 3);
  DeepFrame(kClear);
  EXPECT_GT(ExpectQuadrants(eKind::kFloor, 1.0, kQuadrants, ref, proj), 60);
  textures.clear();
  makeMaterial(kOtherQuadrants);
  view->ShowFloor("modelChangingMaterial", 3);
  DeepFrame(kClear);
  EXPECT_GT(ExpectQuadrants(eKind::kFloor, 1.0, kOtherQuadrants, ref, proj), 60) << "the new image, not the old";

  // A material nobody registered, one over a texture that does not exist,
  // and no name at all: no crash, and none of them shows the last image.
  auto anyQuadrantColour = [&] {
    uint32 n = 0;
    for (sint32 y = kTop; y < kBottom; ++y)
      for (sint32 x = kLeft; x < kRight; ++x)
        for (uint32 c : kOtherQuadrants) n += Near(At(x, y), c, 4);
    return n;
  };
  RegisterStandard("modelNoTextureMaterial", "noSuchTexture", false);
  for (const char* name : {"modelNeverRegistered", "modelNoTextureMaterial", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name ? name : "(null)");
    view->ShowFloor(name, 1);
    ASSERT_NE(view->GetPatternNode(), nullptr);
    DeepFrame(kClear);
    EXPECT_EQ(anyQuadrantColour(), 0u);
    EXPECT_EQ(At(10, 10), kClear);
  }
  // And back to a real one.
  view->ShowFloor("modelChangingMaterial", 3);
  DeepFrame(kClear);
  EXPECT_GT(ExpectQuadrants(eKind::kFloor, 1.0, kOtherQuadrants, ref, proj), 60);
}

TEST_F(PreviewModel, ADragWhoseCaptureIsTakenAwayLeavesNoHiddenCursorOrHeldButton) {
  Load();
  view->ShowFloor("modelPatternMaterial", 3);
  // A left drag starts; the application is switched away from (the window
  // manager lets go of the capture), and the button goes up elsewhere, so
  // the view never sees it.
  Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(160, 110));
  Pump();
  ASSERT_TRUE(view->IsRotating());
  ASSERT_FALSE(CursorShowing());
  SendMessageA(Handle(), WM_ACTIVATEAPP, 0, 0);
  Pump();
  mgr->DispatchPostedMessages();
  ASSERT_FALSE(view->HasCapture());
  EXPECT_TRUE(CursorShowing()) << "the cursor comes back with the capture gone";
  EXPECT_FALSE(view->IsRotating());
  SendMessageA(Handle(), WM_ACTIVATEAPP, 1, 0);
  Pump();
  // Back in the application: moves over the view turn nothing, and a right
  // drag zooms (a left button still thought held would make it a pan).
  sReferenceCamera ref;
  Push(WM_MOUSEMOVE, 0, MAKELPARAM(200, 150));
  Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(160, 110));
  Push(WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(170, 130));
  Push(WM_RBUTTONUP, 0, MAKELPARAM(170, 130));
  Pump();
  ref.Down(false, 160, 110), ref.MoveTo(170, 130), ref.Up(false);
  ExpectState(ref, "a zoom, no pan");
  EXPECT_TRUE(CursorShowing());

  // The view destroyed in the middle of a drag (its screen switched away):
  // the cursor it hid shows again.
  Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(160, 110));
  Pump();
  ASSERT_FALSE(CursorShowing());
  screen->Destroy();
  mgr->ProcessDeleteLater();
  EXPECT_TRUE(CursorShowing()) << "not left hidden over the next screen";
  Push(WM_RBUTTONUP, 0, MAKELPARAM(160, 110));
  Pump();
}

}  // namespace nPreviewModelTest
