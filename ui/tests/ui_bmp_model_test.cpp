// The image window against a pixel model of its own: for seeded window
// sizes and places (in and across its parent's edges, sizes 0 and 1),
// images of odd sizes made here (1 x 1, larger than the window, with
// colour-key pixels and pixels of partial and no opacity), source
// rectangles (negative, beyond the image, reversed), the nine-grid,
// background, shift, colour-key and alpha options and fill colours, every
// pixel of the frame drawn by the headless device is compared with the
// model's. Then real presses, moves and keys pushed into the output window:
// the owner's notices, their order, count and coordinates, what reaches the
// parent with and without the notify style, and what the hooks are offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "draw2d/JQDrawSurface.h"
#include "ui/controls/JQWinBMP.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/tests/support/UIDeviceStack.h"
#include "ui/tests/support/UILogWin.h"
#include "ui/tests/support/UITestMsgHook.h"

using namespace nUITest;

namespace {

constexpr sint32 kScreenW = 96, kScreenH = 64;
constexpr uint32 kParentFill = 0x203040;
constexpr uint32 kKey = 0xFF00FF;  // the colour-key pixels of the images

// An image's colour at (x, y): distinct nearby values, every fifth pixel of a
// seeded pattern the key colour.
uint32 ImageColour(uint32 seed, sint32 x, sint32 y) {
  uint32 h = seed * 0x9E3779B1u ^ uint32(x) * 0x85EBCA77u ^ uint32(y) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x27D4EB2Fu;
  h ^= h >> 13;
  if (h % 5 == 0) return kKey;
  return 0x101010u | (h & 0xE0E0E0u) | uint32(x & 7) << 16 | uint32(y & 7) << 8 | 1;
}

struct sImage {
  sint32 w = 0, h = 0;
  uint32 seed = 0;
  bool alpha = false;  // pixels of partial and no opacity among the opaque ones
  uint8 Alpha(sint32 x, sint32 y) const {
    if (!alpha) return 0xFF;
    const uint32 k = uint32(x * 7 + y * 3) % 4;
    return k == 0 ? 0x00 : k == 1 ? 0x80 : 0xFF;
  }
  bool Has(sint32 x, sint32 y) const { return x >= 0 && y >= 0 && x < w && y < h; }
  uint32 At(sint32 x, sint32 y) const { return ImageColour(seed, x, y); }
};

cJQRefPtr<cIJQDrawSurface> MakeImage(const sImage& image) {
  cJQRefPtr<cIJQDrawSurface> s;
  cIJQUnknown* object = JQNewDrawSurface();
  EXPECT_TRUE(object && object->QueryInterface(kIIDJQDrawSurface, s.AsOutVoid()));
  EXPECT_TRUE(s && s->Create(image.w, image.h, kPixelFormatA8R8G8B8, 32));
  for (sint32 y = 0; y < image.h; ++y)
    for (sint32 x = 0; x < image.w; ++x) s->SetPixel(x, y, uint32(image.Alpha(x, y)) << 24 | image.At(x, y));
  return s;
}

// ---------------------------------------------------------------- model

// The image window's own pixels (w x h, row-major); kBeneath where it leaves
// what lies under it.
constexpr uint32 kBeneath = 0xFFFFFFFFu;
using tPixels = std::vector<uint32>;

struct sBMPModel {
  sint32 w = 0, h = 0;
  uint32 style = kWinBMPNoBackground | kWinBMPSourceRect;
  uint32 fill = 0;
  bool hasImage = false, keyed = false;
  sImage image;
  cJQRect source;

  // The source from the window size, cut to the image (SetImage, Create).
  void SourceFromWindow() {
    source = {0, 0, w, h};
    if (hasImage) source = {0, 0, std::min(w, image.w), std::min(h, image.h)};
  }
  void SetSourceRect(cJQRect r) {
    r.left = std::max(r.left, 0);
    r.top = std::max(r.top, 0);
    if (hasImage) {
      r.right = std::min(r.right, image.w);
      r.bottom = std::min(r.bottom, image.h);
    }
    source = r;
  }

  // One image pixel put down at window pixel (x, y); with `key`, a key pixel
  // leaves what is there, as does a pixel of no opacity (a partly opaque one
  // is copied as it is: the window blends nothing).
  void Put(tPixels& out, sint32 x, sint32 y, sint32 ix, sint32 iy, bool key = false) const {
    if (x < 0 || y < 0 || x >= w || y >= h || !image.Has(ix, iy)) return;
    const uint32 c = image.At(ix, iy);
    if (key && c == kKey) return;
    if (image.Alpha(ix, iy) == 0) return;  // nothing to copy
    out[size_t(y) * size_t(w) + size_t(x)] = c;
  }

  // The nine-grid: the source's top-left third is the first cell; corners
  // are copied, the edges and the middle repeat their cell from the piece's
  // top-left, pieces drawn in reading order (later ones over earlier ones).
  // The window's colour key has no part in it (the image's own key would).
  void NineGrid(tPixels& out, const cJQRect& src) const {
    const sint32 cw = src.Width() / 3, ch = src.Height() / 3;
    if (cw <= 0 || ch <= 0) return;  // no cell: nothing of the image
    const sint32 x[4] = {0, cw, w - cw, w}, y[4] = {0, ch, h - ch, h};
    const bool midW = x[2] - x[1] > 0, midH = y[2] - y[1] > 0;
    for (sint32 j = 0; j < 3; ++j)
      for (sint32 i = 0; i < 3; ++i) {
        const bool corner = i != 1 && j != 1;
        if (!corner && !((i == 1 ? midW : true) && (j == 1 ? midH : true))) continue;
        const sint32 cellX = src.left + i * cw, cellY = src.top + j * ch;
        for (sint32 py = y[j]; py < y[j + 1]; ++py)
          for (sint32 px = x[i]; px < x[i + 1]; ++px) {
            const sint32 dx = px - x[i], dy = py - y[j];
            if (corner)
              Put(out, px, py, cellX + dx, cellY + dy);
            else
              Put(out, px, py, cellX + dx % cw, cellY + dy % ch);
          }
      }
  }

  tPixels Draw() const {
    tPixels out(size_t(std::max(w, 0)) * size_t(std::max(h, 0)), kBeneath);
    if (!(style & kWinBMPNoBackground)) std::fill(out.begin(), out.end(), fill);
    if (!hasImage) return out;
    const cJQRect src = (style & (kWinBMPSourceRect | kWinBMPSourceRectShifted)) ? source : cJQRect{0, 0, image.w, image.h};
    if (style & kWinBMPNineGrid) {
      NineGrid(out, src);
      return out;
    }
    if (src.Width() <= 0 || src.Height() <= 0) return out;
    const sint32 ox = (style & kWinBMPSourceRectShifted) ? src.left : 0;
    const sint32 oy = (style & kWinBMPSourceRectShifted) ? src.top : 0;
    for (sint32 dy = 0; dy < src.Height(); ++dy)
      for (sint32 dx = 0; dx < src.Width(); ++dx) Put(out, ox + dx, oy + dy, src.left + dx, src.top + dy, keyed);
    return out;
  }
};

std::string Describe(const sBMPModel& m, const cJQRect& area) {
  return "window " + std::to_string(m.w) + "x" + std::to_string(m.h) + " at (" + std::to_string(area.left) + "," +
         std::to_string(area.top) + ") style 0x" + [&] {
           char b[16];
           snprintf(b, sizeof b, "%X", m.style);
           return std::string(b);
         }() + (m.hasImage ? " image " + std::to_string(m.image.w) + "x" + std::to_string(m.image.h) : " no image") +
         " source (" + std::to_string(m.source.left) + "," + std::to_string(m.source.top) + "," +
         std::to_string(m.source.right) + "," + std::to_string(m.source.bottom) + ")" + (m.keyed ? " keyed" : "");
}

// ---------------------------------------------------------------- fixture

class BMPModel : public testing::Test, protected cUIDeviceStack {
 protected:
  // The parent panel: a filled flat rectangle inside the screen, so that
  // what the image window leaves and what it draws beyond the panel both
  // show.
  static constexpr cJQRect kPanel{10, 6, 80, 56};

  void SetUp() override {
    StartUI(kScreenW, kScreenH);
    ASSERT_FALSE(HasFatalFailure());
    main = mgr->GetMainWindow();
    ASSERT_NE(main, nullptr);
    panel = new cJQWinFlatRect();
    panel->SetAreaRect(kPanel);
    panel->SetFillColor(uint8(kParentFill >> 16), uint8(kParentFill >> 8), uint8(kParentFill));
    ASSERT_TRUE(main->AddChild(panel));
  }
  void TearDown() override {
    if (main) main->DestroyChildren();
    panel = nullptr;
    StopUI();
  }

  // Draws a frame and compares every pixel of the screen: black outside the
  // panel, the panel's fill where the image window is not or leaves it, the
  // model's pixels on the window's own area and nothing of it beyond. (An
  // unbuffered window draws straight onto the screen: a parent does not cut
  // its children, so a window reaching past the panel shows there too.)
  int CompareFrame(const sBMPModel& model, const cJQRect& area, const std::string& what) {
    panel->SetDirty();
    Frame();
    const tPixels own = model.Draw();
    int wrong = 0;
    for (sint32 y = 0; y < kScreenH; ++y)
      for (sint32 x = 0; x < kScreenW; ++x) {
        const bool inPanel = x >= kPanel.left && x < kPanel.right && y >= kPanel.top && y < kPanel.bottom;
        uint32 want = inPanel ? kParentFill : 0;
        const sint32 lx = x - kPanel.left - area.left, ly = y - kPanel.top - area.top;
        if (lx >= 0 && ly >= 0 && lx < model.w && ly < model.h) {
          const uint32 c = own[size_t(ly) * size_t(model.w) + size_t(lx)];
          if (c != kBeneath) want = c;
        }
        const uint32 got = At(x, y) & 0xFFFFFF;
        if (got == want) continue;
        if (++wrong <= 4)
          ADD_FAILURE() << what << ": screen pixel (" << x << "," << y << "), window pixel (" << lx << "," << ly
                        << ") is " << std::hex << got << ", expected " << want;
      }
    return wrong;
  }

  cIJQWin* main = nullptr;
  cJQRefPtr<cJQWinFlatRect> panel;
};

// ---------------------------------------------------------------- pixels

TEST_F(BMPModel, EveryPixelFollowsTheModelOverSeededWindowsImagesAndStyles) {
  std::mt19937 rng(0xB3B1A6E5);
  auto pick = [&](sint32 lo, sint32 hi) { return lo + sint32(rng() % uint32(hi - lo + 1)); };
  const uint32 styleBits[] = {kWinBMPNoBackground, kWinBMPNineGrid, kWinBMPSourceRect, kWinBMPSourceRectShifted};
  for (int round = 0; round < 160; ++round) {
    sBMPModel model;
    // Sizes: mostly small, some 0 and 1, some larger than the panel.
    const sint32 sizes[] = {0, 1, 2, 3, 5, pick(4, 30), pick(4, 30), pick(30, 90)};
    model.w = sizes[rng() % std::size(sizes)];
    model.h = sizes[rng() % std::size(sizes)];
    const cJQRect area{pick(-20, 60), pick(-20, 45), 0, 0};
    
    model.fill = 0x404040u | (rng() & 0x3F3F3Fu);

    cJQRefPtr<cJQWinBMP> bmp(new cJQWinBMP());
    bmp->SetAreaRect({area.left, area.top, area.left + model.w, area.top + model.h});
    bmp->SetFillColor(uint8(model.fill >> 16), uint8(model.fill >> 8), uint8(model.fill));
    model.style = 0;
    for (uint32 bit : styleBits)
      if (rng() % 2) model.style |= bit;
    bmp->SetStyle(~0u, false);
    bmp->SetStyle(model.style, true);
    bmp->SetAlpha(rng() % 2, float32(rng() % 256) / 255.0f);  // no part in drawing

    cJQRefPtr<cIJQDrawSurface> surface;
    if (rng() % 8) {
      const sint32 imageSizes[] = {1, 2, 3, 4, 7, pick(5, 40), pick(20, 120)};
      model.image = {imageSizes[rng() % std::size(imageSizes)], imageSizes[rng() % std::size(imageSizes)],
                     uint32(round) + 1, rng() % 3 == 0};
      surface = MakeImage(model.image);
      ASSERT_TRUE(bmp->SetImage(surface));
      model.hasImage = true;
      model.SourceFromWindow();
    }
    // Attached to a created parent the window is created: its source is
    // taken from its size again.
    ASSERT_FALSE(bmp->IsCreated());
    ASSERT_TRUE(panel->AddChild(bmp));
    ASSERT_TRUE(bmp->IsCreated());
    model.SourceFromWindow();
    if (rng() % 4 == 0) {
      // Resized after: the source stays.
      model.w = sizes[rng() % std::size(sizes)];
      bmp->SetSize(model.w, model.h);
    }
    if (rng() % 3 == 0) {
      const cJQRect r{pick(-8, 20), pick(-8, 20), pick(-5, 130), pick(-5, 130)};
      ASSERT_TRUE(bmp->SetSourceRect(r));
      model.SetSourceRect(r);
    }
    if (rng() % 4 == 0) {
      bmp->SetColorKey(0xFF000000u | kKey);
      bmp->SetFlag(winflag_colorkey, true);
      model.keyed = true;
    }
    cJQRect stored;
    bmp->GetSourceRect(&stored);
    ASSERT_EQ(stored, model.source) << Describe(model, area);
    const int wrong = CompareFrame(model, area, Describe(model, area));
    panel->RemoveChild(bmp);
    ASSERT_EQ(wrong, 0) << Describe(model, area);
  }
}

// Table cases at the nine-grid's seams: cells of one pixel, windows narrower
// or lower than two cells (the corners overlap), exactly two or three cells,
// and a source away from the image's corner.
TEST_F(BMPModel, NineGridSeamsAndOverlappingCorners) {
  struct sCase {
    sint32 w, h, iw, ih;
    cJQRect source;  // empty: the whole image
  } cases[] = {
      {20, 14, 3, 3, {}},         // one-pixel cells
      {5, 5, 9, 9, {}},           // narrower and lower than two cells
      {6, 6, 9, 9, {}},           // exactly two cells: no middle
      {9, 9, 9, 9, {}},           // exactly three: a copy
      {10, 9, 9, 9, {}},          // one column more than three
      {31, 23, 10, 8, {}},        // cells of 3 x 2 with a leftover column and rows
      {40, 30, 30, 24, {6, 3, 24, 21}},  // a source inside the image
      {17, 13, 12, 12, {0, 0, 12, 2}},   // a source of two rows: no cell
      {1, 1, 9, 9, {}},
  };
  for (const sCase& c : cases) {
    sBMPModel model;
    model.w = c.w;
    model.h = c.h;
    model.style = kWinBMPNineGrid | kWinBMPSourceRect;
    model.image = {c.iw, c.ih, 77};
    model.hasImage = true;
    const cJQRect area{4, 3, 4 + c.w, 3 + c.h};
    cJQRefPtr<cJQWinBMP> bmp(new cJQWinBMP());
    bmp->SetAreaRect(area);
    bmp->SetStyle(~0u, false);
    bmp->SetStyle(model.style, true);
    cJQRefPtr<cIJQDrawSurface> surface = MakeImage(model.image);
    ASSERT_TRUE(bmp->SetImage(surface));
    ASSERT_TRUE(panel->AddChild(bmp));
    model.SourceFromWindow();
    const cJQRect whole{0, 0, c.iw, c.ih};
    const cJQRect source = c.source.Width() > 0 ? c.source : whole;
    ASSERT_TRUE(bmp->SetSourceRect(source));
    model.SetSourceRect(source);
    const std::string what = Describe(model, area);
    const int wrong = CompareFrame(model, area, what);
    panel->RemoveChild(bmp);
    ASSERT_EQ(wrong, 0) << what;
  }
}

// ---------------------------------------------------------------- notices

class BMPInput : public BMPModel {};

// Presses, moves and releases of both buttons pushed into the output window
// one event at a time, over the image window and off it: each left-button
// event and move over the window gives the owner one notice of its kind in
// order, with the point in the window's frame and the window's ID; the
// right button gives none; with the notify style the parent gets each mouse
// message after the owner's notice, in its own frame, and without it none.
TEST_F(BMPInput, OwnerNoticesFollowRealPressesAndMovesInOrderAndCount) {
  using namespace nJQWin;
  const cJQRect bmpArea{12, 9, 42, 29};  // in the panel
  for (uint32 seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(0xB0B0 + seed);
    const bool notify = seed % 2 == 0;
    const bool transparent = seed == 5;
    SCOPED_TRACE(testing::Message() << "seed " << seed << (notify ? " notify" : "") << (transparent ? " see-through" : ""));
    // The owner is outside the tree: it hears only what the window sends it.
    cJQRefPtr<cLogWin> owner(new cLogWin(5));
    cJQRefPtr<cLogWin> parent(new cLogWin(6, kPanel));
    ASSERT_TRUE(main->AddChild(parent));
    cJQRefPtr<cJQWinBMP> bmp(new cJQWinBMP());
    bmp->SetAreaRect(bmpArea);
    bmp->SetID(40 + seed);
    bmp->SetOwner(owner);
    if (notify) bmp->SetStyle(kWinBMPNotify, true);
    if (transparent) bmp->SetStyle(kWinBMPMouseTransparent, true);
    ASSERT_TRUE(parent->AddChild(bmp));

    struct sNotice {
      uint32 type;
      sint32 x, y;
    };
    std::vector<sNotice> wantOwner, wantParent;
    // Both logs in one, to see the owner's notice come before the parent's message.
    std::vector<uint32> order, wantOrder;
    owner->onMessage = [&](cLogWin*, cJQWinMessage* m) { order.push_back(m->type); };
    parent->onMessage = [&](cLogWin*, cJQWinMessage* m) {
      if (m->type >= kWinMsgMouseDownL && m->type <= kWinMsgMouseWheel) order.push_back(m->type);
    };
    bool held = false, heldR = false;
    for (int step = 0; step < 50; ++step) {
      // Points on the window, on its edges, just beside it and elsewhere in the panel.
      const sint32 sx = kPanel.left + bmpArea.left - 2 + sint32(rng() % uint32(bmpArea.Width() + 4));
      const sint32 sy = kPanel.top + bmpArea.top - 2 + sint32(rng() % uint32(bmpArea.Height() + 4));
      uint32 kind;
      UINT message;
      const uint32 r = rng() % 5;
      if (r == 0) {
        held = !held;
        kind = held ? kWinMsgMouseDownL : kWinMsgMouseUpL, message = held ? WM_LBUTTONDOWN : WM_LBUTTONUP;
      } else if (r == 1) {
        // The right button: no notice; to the parent only with the notify style.
        heldR = !heldR;
        kind = heldR ? kWinMsgMouseDownR : kWinMsgMouseUpR, message = heldR ? WM_RBUTTONDOWN : WM_RBUTTONUP;
      } else {
        kind = kWinMsgMouseMove, message = WM_MOUSEMOVE;
      }
      const WPARAM keys = (held ? MK_LBUTTON : 0) | (heldR ? MK_RBUTTON : 0);
      Push(message, keys, MAKELPARAM(sx, sy));
      Pump();
      const sint32 px = sx - kPanel.left, py = sy - kPanel.top;
      const bool over = !transparent && px >= bmpArea.left && px < bmpArea.right && py >= bmpArea.top && py < bmpArea.bottom;
      if (over && (kind == kWinMsgMouseDownR || kind == kWinMsgMouseUpR)) {
        if (notify) wantParent.push_back({kind, px, py}), wantOrder.push_back(kind);
      } else if (over) {
        const uint32 notice = kind == kWinMsgMouseDownL ? kMsgBMPMouseDown
                              : kind == kWinMsgMouseUpL ? kMsgBMPMouseUp
                                                        : kMsgBMPMouseMove;
        wantOwner.push_back({notice, px - bmpArea.left, py - bmpArea.top});
        wantOrder.push_back(notice);
        if (notify) wantParent.push_back({kind, px, py}), wantOrder.push_back(kind);
      } else if (parent->HitTestScreen(sx, sy)) {
        wantParent.push_back({kind, px, py});  // the parent's own
        wantOrder.push_back(kind);
      }
    }
    if (held) Push(WM_LBUTTONUP, 0, MAKELPARAM(0, 0));
    if (heldR) Push(WM_RBUTTONUP, 0, MAKELPARAM(0, 0));
    Pump();
    std::vector<sNotice> gotOwner;
    for (const cJQWinMessage& m : owner->got) {
      if (m.type == kMsgBMPMouseDown || m.type == kMsgBMPMouseUp || m.type == kMsgBMPMouseMove) {
        EXPECT_EQ(m.p3, JQValueWord(40 + seed));
        gotOwner.push_back({m.type, sint32(uint32(m.p1)), sint32(uint32(m.p2))});
      } else {
        ADD_FAILURE() << "the owner got message type " << m.type;
      }
    }
    std::vector<sNotice> gotParent;
    for (const cJQWinMessage& m : parent->got)
      if (m.type >= kWinMsgMouseDownL && m.type <= kWinMsgMouseWheel)
        gotParent.push_back({m.type, JQWinMsgX(m), JQWinMsgY(m)});
    // The releases pushed after the loop land outside the panel.
    auto same = [](const std::vector<sNotice>& a, const std::vector<sNotice>& b) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (a[i].type != b[i].type || a[i].x != b[i].x || a[i].y != b[i].y) return false;
      return true;
    };
    auto show = [](const std::vector<sNotice>& v) {
      std::string s;
      for (const sNotice& n : v) s += std::to_string(n.type) + "(" + std::to_string(n.x) + "," + std::to_string(n.y) + ") ";
      return s;
    };
    // The seeds give presses, releases and moves over the window.
    if (!transparent) {
      for (uint32 type : {kMsgBMPMouseDown, kMsgBMPMouseUp, kMsgBMPMouseMove})
        EXPECT_TRUE(std::any_of(wantOwner.begin(), wantOwner.end(), [&](const sNotice& n) { return n.type == type; }));
    } else {
      EXPECT_TRUE(wantOwner.empty());
    }
    EXPECT_TRUE(same(gotOwner, wantOwner)) << "owner got  " << show(gotOwner) << "\nexpected   " << show(wantOwner);
    EXPECT_EQ(order, wantOrder);
    owner->onMessage = nullptr;
    parent->onMessage = nullptr;
    EXPECT_TRUE(same(gotParent, wantParent)) << "parent got " << show(gotParent) << "\nexpected   " << show(wantParent);
    main->RemoveChild(parent);
  }
}

// A hook that logs the types it is offered and takes none.
class TypeHook final : public cUITestMsgHook {
 public:
  bool HookMessage(cIJQWin*, cJQWinMessage* m) override { return seen.push_back(m->type), false; }
  size_t Count(uint32 type) const { return size_t(std::count(seen.begin(), seen.end(), type)); }
  std::vector<uint32> seen;
};

// Keys typed while the image window has the focus (a press on it gave it)
// reach the owner as KeyDown and KeyUp with the key and no window; the
// window's hooks are offered each key message and each press once.
TEST_F(BMPInput, KeysGoToTheOwnerAndHooksSeeEachMessageOnce) {
  using namespace nJQWin;
  for (bool notify : {false, true}) {
    SCOPED_TRACE(notify ? "notify" : "no notify");
    cJQRefPtr<cLogWin> owner(new cLogWin(5));
    cJQRefPtr<cLogWin> parent(new cLogWin(6, kPanel));
    ASSERT_TRUE(main->AddChild(parent));
    cJQRefPtr<cJQWinBMP> bmp(new cJQWinBMP());
    bmp->SetAreaRect({4, 4, 30, 20});
    bmp->SetID(12);
    bmp->SetOwner(owner);
    if (notify) bmp->SetStyle(kWinBMPNotify, true);
    ASSERT_TRUE(parent->AddChild(bmp));
    TypeHook hook;
    ASSERT_TRUE(bmp->AddMessageHook(&hook));
    Click(kPanel.left + 10, kPanel.top + 10);
    Pump();
    ASSERT_EQ(mgr->GetFocus(), static_cast<cIJQWin*>(bmp.get()));
    Push(WM_KEYDOWN, 'A', 0x001E0001);
    Push(WM_KEYUP, 'A', 0xC01E0001);
    Pump();
    EXPECT_EQ(hook.Count(kWinMsgMouseDownL), 1u);
    EXPECT_EQ(hook.Count(kWinMsgMouseUpL), 1u);
    EXPECT_EQ(hook.Count(kWinMsgKeyDown), 1u);
    EXPECT_EQ(hook.Count(kWinMsgKeyUp), 1u);
    const std::vector<cJQWinMessage> down = owner->Of(kWinMsgKeyDown), up = owner->Of(kWinMsgKeyUp);
    ASSERT_EQ(down.size(), 1u);
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(down[0].p1, JQValueWord('A'));
    EXPECT_EQ(down[0].p3, 0u);
    EXPECT_EQ(up[0].p1, JQValueWord('A'));
    EXPECT_EQ(owner->Of(kMsgBMPMouseDown).size(), 1u);
    EXPECT_EQ(owner->Of(kMsgBMPMouseUp).size(), 1u);
    bmp->RemoveMessageHook(&hook);
    main->RemoveChild(parent);
  }
}

}  // namespace
