// Window drawing on software targets: buffers and their offsets, the draw
// pass with paint hooks, clean buffers and delayed plots, blits, fades on a
// test clock, transparency per pixel format and colour conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "draw2d/tests/draw2d_test_support.h"
#include "framework/core/JQVariant.h"
#include "ui/tests/ui_test_support.h"

using namespace nUITest;

namespace {

uint32 gNow = 0;
uint32 TestClock() { return gNow; }
cIJQDrawSurface* gScreen = nullptr;
cIJQDrawSurface* TestScreen() { return gScreen; }

// A window that fills its client area with its fill colour and counts draws.
class cFillWin : public cJQWin {
 public:
  cFillWin(cIJQWinMgr* mgr, uint32 id, cJQRect area, uint32 argb, uint32 flags = 0)
      : cJQWin(mgr, mgr->GetKeyboard()), mnColor(argb) {
    SetID(id);
    SetAreaRect(area);
    if (flags) SetFlag(flags, true);
  }
  bool Draw() override {
    ++draws;
    cIJQPaintContext* pc = GetDrawContext();
    if (!pc) return false;
    pc->SetColor(mnColor);
    pc->FillRect({0, 0, GetWidth(), GetHeight()});
    return true;
  }
  int draws = 0;

 private:
  uint32 mnColor;
};

// A framework with a canvas of A8R8G8B8 display pixels, the 2D service, a
// 100 x 100 screen surface and the test clock.
class cDrawing : public testing::Test {
 public:
  void SetUp() override {
    canvas.Canvas().mFormat = {kPixelFormatA8R8G8B8, 32};
    ASSERT_TRUE(service.NewTargetSurface(100, 100, screen, screenTarget));
    ClearScreen();
    gScreen = screen;
    JQWinSetScreenSurfaceSource(&TestScreen);
    JQWinSetFadeClock(&TestClock);
    gNow = 1000;
  }
  void TearDown() override {
    JQWinSetScreenSurfaceSource(nullptr);
    JQWinSetFadeClock(nullptr);
    gScreen = nullptr;
  }
  cJQRefPtr<cFillWin> Win(uint32 id, cJQRect area, uint32 argb, uint32 flags = 0) {
    return cJQRefPtr<cFillWin>(new cFillWin(&mgr, id, area, argb, flags));
  }
  uint32 At(sint32 x, sint32 y) { return screen->GetPixel(x, y); }
  void ClearScreen() {
    screenTarget->BeginDraw();
    screen->Fill(0xFF000000u, nullptr);
    screenTarget->EndDraw();
  }
  // The main window: created by its manager, so its target is attached.
  cJQRefPtr<cFillWin> Root(uint32 argb = 0xFFFF0000) {
    auto root = Win(1, {0, 0, 100, 100}, argb);
    root->Create();
    return root;
  }

  // (The manager's cursors are made before the fake canvas exists: the
  // cursors read the canvas through another interface of the same id.)
  cTestWinMgr mgr;
  d2test::CanvasFrameWork canvas;
  d2test::ServiceOnFrameWork service;
  cJQRefPtr<cIJQDrawSurface> screen;
  cJQRefPtr<cIJQDrawTarget> screenTarget;
};

// Writes one raw pixel of the surface's format.
void Poke(cIJQDrawSurface* surface, sint32 x, sint32 y, uint32 pixel) {
  ASSERT_TRUE(surface->Lock(kBlitLockWrite));
  uint8* bits = surface->GetBits();
  ASSERT_NE(bits, nullptr);
  const uint32 bytes = surface->GetBytesPerPixel();
  std::memcpy(bits + sint64(y) * surface->GetPitch() + sint64(x) * bytes, &pixel, bytes);
  surface->Unlock(kBlitLockWrite);
}

constexpr uint32 kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF,
                 kMagenta = 0xFFFF00FF;

TEST_F(cDrawing, NestedBufferedAndUnbufferedWindowsLandAtTheirOffsets) {
  auto root = Root();
  auto a = Win(2, {10, 10, 50, 50}, kGreen, winflag_pbuff);
  auto b = Win(3, {5, 5, 15, 15}, kBlue);
  auto c = Win(4, {60, 60, 80, 80}, kWhite);
  ASSERT_TRUE(root->AddChild(a) && a->AddChild(b) && root->AddChild(c));
  ASSERT_NE(a->GetBuffer(), nullptr);
  EXPECT_EQ(a->GetBuffer()->GetWidth(), 40);
  EXPECT_EQ(b->GetTargetSurface(), a->GetBuffer());
  EXPECT_TRUE(b->IsTargetBuffer() && !c->IsTargetBuffer());
  EXPECT_EQ(b->GetDrawAreaRef(), (cJQRect{5, 5, 15, 15}));
  EXPECT_EQ(a->GetDrawAreaRef(), (cJQRect{0, 0, 40, 40}));
  EXPECT_EQ(a->GetTargetOffsetRef(), (cJQRect{10, 10, 50, 50}));
  EXPECT_TRUE(root->Redraw());
  struct sPixel {
    sint32 x, y;
    uint32 argb;
  } const pixels[] = {{0, 0, kRed},   {9, 9, kRed},     {10, 10, kGreen}, {14, 14, kGreen}, {15, 15, kBlue},
                      {24, 24, kBlue}, {25, 25, kGreen}, {49, 49, kGreen}, {50, 50, kRed},   {60, 60, kWhite},
                      {79, 79, kWhite}, {80, 80, kRed}};
  for (const auto& p : pixels) EXPECT_EQ(At(p.x, p.y), p.argb) << p.x << "," << p.y;
  EXPECT_TRUE(a->GetFlag(winflag_bufferdrawn));

  // A clean buffer is blitted again without drawing; unbuffered windows repaint.
  ClearScreen();
  EXPECT_TRUE(root->Redraw());
  EXPECT_EQ(a->draws, 1);
  EXPECT_EQ(b->draws, 1);
  EXPECT_EQ(root->draws, 2);
  EXPECT_EQ(At(20, 20), kBlue);
  EXPECT_EQ(At(12, 12), kGreen);
  // Invalidating a child inside the buffer repaints the buffer.
  b->Invalidate();
  EXPECT_TRUE(root->Redraw());
  EXPECT_EQ(a->draws, 2);
  EXPECT_EQ(b->draws, 2);
}

// A window reaching the end of the coordinate range (a size from a damaged
// script) inside an offset parent: its place in the target is held at the
// range's end instead of wrapping round to the other side.
TEST_F(cDrawing, AWindowAtTheEndOfTheRangeKeepsItsPlaceInsideAnOffsetParent) {
  auto root = Root();
  auto a = Win(2, {10, 62, 50, 90}, kGreen);
  auto b = Win(3, {0, 0, 20, INT_MAX}, kBlue);
  ASSERT_TRUE(root->AddChild(a) && a->AddChild(b));
  EXPECT_EQ(b->GetTargetOffsetRef(), (cJQRect{10, 62, 30, INT_MAX}));
  EXPECT_EQ(b->GetScreenAreaRef(), (cJQRect{10, 62, 30, INT_MAX}));
  EXPECT_TRUE(root->Redraw());
}

TEST_F(cDrawing, APaintHookSuppressesTheWindowAndItsSubtree) {
  struct cPaintHook : cIJQWinMsgHook {
    bool QueryInterface(uint32, void**) override { return false; }
    uint32 AddRef() override { return 1; }
    uint32 Release() override { return 1; }
    bool HookMessage(cIJQWin*, cJQWinMessage* m) override { return m->type == kWinMsgPaint && m->p1 != 0; }
  } hook;
  auto root = Root();
  auto a = Win(2, {10, 10, 50, 50}, kGreen);
  auto b = Win(3, {5, 5, 15, 15}, kBlue);
  ASSERT_TRUE(root->AddChild(a) && a->AddChild(b));
  a->AddMessageHook(&hook);
  EXPECT_TRUE(root->Redraw());
  EXPECT_EQ(root->draws, 1);
  EXPECT_EQ(a->draws + b->draws, 0);
  EXPECT_EQ(At(20, 20), kRed);
  a->RemoveMessageHook(&hook);
}

TEST_F(cDrawing, ADelayedPlotChildOfABufferedWindowIsDrawnAfterTheBlit) {
  auto root = Root();
  auto a = Win(2, {10, 10, 50, 50}, kGreen, winflag_pbuff);
  auto d = Win(3, {0, 0, 10, 10}, kMagenta, winflag_delayedplot);
  ASSERT_TRUE(root->AddChild(a) && a->AddChild(d));
  EXPECT_FALSE(d->IsTargetBuffer());  // straight onto the screen
  EXPECT_EQ(d->GetDrawAreaRef(), (cJQRect{10, 10, 20, 20}));
  EXPECT_TRUE(root->Redraw());
  EXPECT_EQ(At(12, 12), kMagenta);
  EXPECT_EQ(At(22, 22), kGreen);
  EXPECT_EQ(d->draws, 1);
  // A clean buffered parent still collects its delayed child every pass.
  EXPECT_TRUE(root->Redraw());
  EXPECT_EQ(a->draws, 1);
  EXPECT_EQ(d->draws, 2);
  EXPECT_EQ(At(12, 12), kMagenta);
}

TEST_F(cDrawing, AWindowInFrontOfADelayedPlotSiblingIsDrawnOverItWhenNoBufferLiesBetween) {
  // The children of an unbuffered window go straight onto the screen: the
  // delayed-plot child is drawn in its place, the sibling in front over it.
  auto root = Root();
  auto d = Win(2, {10, 10, 50, 50}, kMagenta, winflag_delayedplot);
  auto front = Win(3, {30, 30, 70, 70}, kBlue, winflag_pbuff);
  ASSERT_TRUE(root->AddChild(d) && root->AddChild(front));
  EXPECT_TRUE(root->Redraw());
  EXPECT_EQ(At(20, 20), kMagenta);
  EXPECT_EQ(At(40, 40), kBlue);
  EXPECT_EQ(At(60, 60), kBlue);
  EXPECT_EQ(d->draws, 1);
  // Behind a sibling it is still drawn after that sibling.
  root->BringChildToFront(d);
  EXPECT_TRUE(root->Redraw());
  EXPECT_EQ(At(40, 40), kMagenta);
  EXPECT_EQ(At(60, 60), kBlue);
}

TEST_F(cDrawing, ABufferedWindowWithoutParentRepaintsEveryPass) {
  auto lone = Win(1, {0, 0, 20, 20}, kGreen, winflag_pbuff);
  lone->Create();
  ASSERT_NE(lone->GetBuffer(), nullptr);
  for (int pass = 1; pass <= 3; ++pass) {
    EXPECT_TRUE(lone->Redraw());
    EXPECT_EQ(lone->draws, pass);
    EXPECT_TRUE(lone->IsDirty());
  }
  // Hidden windows draw nothing.
  lone->Hide();
  EXPECT_FALSE(lone->Redraw());
  EXPECT_EQ(lone->draws, 3);
}

TEST_F(cDrawing, BlitsCopyBlendAndKey) {
  struct sCase {
    const char* name;
    uint32 flags;
    uint32 fill;
    bool fade;        // a constant alpha of 128 from a fade
    uint32 expected;  // the screen pixel under the window (screen is red)
  } const cases[] = {
      {"copy", 0, kGreen, false, kGreen},
      {"copy ignores the constant alpha", 0, kGreen, true, kGreen},
      {"alpha blend of a half-transparent pixel", winflag_alphablend, 0x8000FF00, false, 0xFF7F8000},
      {"constant alpha", winflag_alphablend | winflag_fadeeffects, kGreen, true, 0xFF7F8000},
      {"transparent key", winflag_pbufftrans, 0xFF000000, false, kRed},
      // (Software targets have no alpha test of their own: mode 2 blends.)
      {"alpha test keeps an opaque pixel", winflag_alphatest, kGreen, false, kGreen},
      {"premultiplied blend", winflag_alphablend | winflag_premulalpha, 0x80008000, false, 0xFF7F8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = Root();
    auto w = Win(2, {10, 10, 30, 30}, c.fill, winflag_pbuff | c.flags);
    ASSERT_TRUE(root->AddChild(w));
    if (c.fade) {
      w->SetFlag(winflag_fadeeffects, true);
      w->StartFade(0, 500);
      gNow += 251;
      // Hidden from the draw order's fade step: read the alpha once here.
    }
    EXPECT_TRUE(root->Redraw());
    const uint32 got = At(20, 20);
    for (int shift : {0, 8, 16, 24}) {
      const int e = int((c.expected >> shift) & 0xFF), g = int((got >> shift) & 0xFF);
      EXPECT_NEAR(g, e, 2) << std::hex << got << " shift " << shift;
    }
  }
}

TEST_F(cDrawing, FadesFollowTheClockAndEnd) {
  auto root = Root();
  auto w = Win(2, {0, 0, 10, 10}, kGreen, winflag_pbuff | winflag_fadeeffects | winflag_alphablend);
  ASSERT_TRUE(root->AddChild(w));
  w->Hide();
  EXPECT_EQ(w->GetBuffer(), nullptr);  // hidden: no buffer
  w->Show();                            // the fade-in starts at 0
  ASSERT_NE(w->GetBuffer(), nullptr);
  cJQRefPtr<cIJQSurfaceColorKey> key;
  ASSERT_TRUE(w->GetBuffer()->QueryInterface(kIIDJQSurfaceColorKey, key.AsOutVoid()));
  // (A key of all ones, alpha 255, reads back as no key.)
  auto alpha = [&] {
    uint8 r, g, b, a = 0;
    return key->GetColorKeyRGBA(&r, &g, &b, &a) ? int(a) : 255;
  };
  EXPECT_EQ(alpha(), 0);
  EXPECT_TRUE(w->IsFading());
  struct sStep {
    uint32 ms;
    int alpha;
    bool fading;
  } const steps[] = {{0, 0, true}, {250, 127, true}, {499, 254, true}, {500, 255, true}, {502, 255, false},
                     {900, 255, false}};
  const uint32 start = gNow;
  for (const auto& s : steps) {
    gNow = start + s.ms;
    w->FadeStep();
    EXPECT_NEAR(alpha(), s.alpha, 1) << s.ms;
    EXPECT_EQ(w->IsFading(), s.fading) << s.ms;
  }
  // A fade down across the clock's wrap ends instead of jumping.
  gNow = 0xFFFFFF00u;
  w->StartFade(255, -500);
  gNow = 0x100;  // 512 ms later
  w->FadeStep();
  EXPECT_EQ(alpha(), 0);
  EXPECT_FALSE(w->IsFading());
  // Another kind of value under the duration's id is no fade.
  w->SetProperty(kPropFadeDuration, static_cast<cIJQVariant*>(new cJQVariant(uint32(500))));
  EXPECT_FALSE(w->IsFading());
  w->FadeStep();
  EXPECT_EQ(alpha(), 0);
}

TEST_F(cDrawing, AFadeInTimeOfZeroShowsAtOnceAndTheFadeDoesNotDependOnTheFrameStep) {
  auto root = Root();
  auto w = Win(2, {0, 0, 10, 10}, kGreen, winflag_pbuff | winflag_fadeeffects | winflag_alphablend);
  ASSERT_TRUE(root->AddChild(w));
  auto alpha = [&] {
    cJQRefPtr<cIJQSurfaceColorKey> key;
    uint8 r, g, b, a = 0;
    if (!w->GetBuffer() || !w->GetBuffer()->QueryInterface(kIIDJQSurfaceColorKey, key.AsOutVoid())) return -1;
    return key->GetColorKeyRGBA(&r, &g, &b, &a) ? int(a) : 255;
  };
  // No fade-in time: the window is opaque as soon as it shows, on either
  // way of starting the fade, and stays so.
  w->SetFadeTimes(0, 0);
  w->Hide();
  w->Show();
  EXPECT_EQ(alpha(), 255);
  EXPECT_FALSE(w->IsFading());
  gNow += 1000;
  EXPECT_TRUE(root->Redraw());
  EXPECT_EQ(alpha(), 255);
  w->SetFlag(winflag_fadeeffects, false);
  w->SetFlag(winflag_fadeeffects, true);
  EXPECT_EQ(alpha(), 255);
  // With a fade-in time the alpha after a given time is the same whatever
  // the frame step, and a long stall ends the fade.
  w->SetFadeTimes(500, 500);
  for (uint32 step : {1u, 4u, 16u, 33u, 100u, 5000u}) {
    w->Hide();
    w->Show();
    const uint32 start = gNow;
    for (uint32 t = 0; t + step <= 300; t += step) {
      gNow += step;
      w->FadeStep();
    }
    gNow = start + 300;
    w->FadeStep();
    EXPECT_EQ(alpha(), 153) << step;  // 300 x 255 / 500
    gNow = start + 5000;
    w->FadeStep();
    EXPECT_EQ(alpha(), 255) << step;
    EXPECT_FALSE(w->IsFading()) << step;
  }
}

TEST_F(cDrawing, HidingADrawnFadingWindowLeavesAGhostThatFadesOutAndGoes) {
  auto root = Root();
  auto back = Win(3, {0, 0, 40, 40}, kBlue);
  auto w = Win(2, {10, 10, 30, 30}, kGreen, winflag_pbuff | winflag_fadeeffects | winflag_alphablend);
  ASSERT_TRUE(root->AddChild(back) && root->AddChild(w));
  w->SetFadeTimes(100, 400);
  w->StartFade(255, 0);
  EXPECT_TRUE(root->Redraw());
  EXPECT_NEAR(int((At(20, 20) >> 8) & 0xFF), 255, 2);  // blended at alpha 255
  cIJQDrawSurface* buffer = w->GetBuffer();
  w->Hide();
  EXPECT_EQ(w->GetBuffer(), nullptr);
  ASSERT_EQ(root->GetChildCount(), 3u);
  // The ghost stands just behind the window, with its area and its buffer.
  std::vector<cIJQWin*> order;
  root->ForEachChild(
      kIIDJQWin,
      [](cIJQWin*, uint32, void* child, void* user) {
        static_cast<std::vector<cIJQWin*>*>(user)->push_back(static_cast<cIJQWin*>(child));
        return true;
      },
      &order);
  ASSERT_EQ(order[0], w.get());
  cIJQWin* ghost = order[1];
  EXPECT_EQ(ghost->GetBuffer(), buffer);
  EXPECT_EQ(ghost->GetAreaRef(), w->GetAreaRef());
  EXPECT_TRUE(ghost->GetFlag(winflag_ignoremouse) && ghost->GetFlag(winflag_alphablend));
  EXPECT_EQ(mgr.timers.count(ghost), 1u);
  // Opaque at first, half way after 200 ms, gone after 400.
  const uint32 start = gNow;
  struct sStep {
    uint32 ms;
    uint32 argb;
  } const steps[] = {{0, kGreen}, {200, 0xFF008080}, {401, kBlue}};
  for (const auto& st : steps) {
    gNow = start + st.ms;
    ClearScreen();
    EXPECT_TRUE(root->Redraw());
    const uint32 got = At(20, 20);
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(int((got >> shift) & 0xFF), int((st.argb >> shift) & 0xFF), 4) << st.ms << " " << std::hex << got;
  }
  cJQWinMessage timer(kWinMsgTimer, 5);
  EXPECT_TRUE(ghost->ProcessMessage(&timer));
  EXPECT_EQ(root->GetChildCount(), 2u);
  EXPECT_EQ(mgr.timers.size(), 0u);
  // A ghost is not made while an ancestor is hidden.
  w->Show();
  EXPECT_TRUE(root->Redraw());
  root->Hide();
  EXPECT_EQ(root->GetChildCount(), 2u);
}

TEST_F(cDrawing, WindowsDeletedDuringThePassGoWhenItEnds) {
  auto root = Root();
  bool freed = false;
  struct cDeletingWin : cFillWin {
    using cFillWin::cFillWin;
    bool* freed = nullptr;
    ~cDeletingWin() override { *freed = true; }
    bool Draw() override {
      // Itself and its delayed-plot sibling, already in the pass's list.
      GetParent()->DeleteChildLater(GetParent()->FindChildByID(2));
      GetParent()->DeleteChildLater(this);
      EXPECT_FALSE(*freed);
      EXPECT_EQ(GetParent()->GetChildCount(), 2u);
      return cFillWin::Draw();
    }
  };
  {
    auto delayed = Win(2, {20, 20, 30, 30}, kGreen, winflag_delayedplot);
    cJQRefPtr<cDeletingWin> d(new cDeletingWin(&mgr, 3, {0, 0, 10, 10}, kBlue));
    d->freed = &freed;
    ASSERT_TRUE(root->AddChild(delayed) && root->AddChild(d));
  }
  EXPECT_TRUE(root->Redraw());
  EXPECT_TRUE(freed);
  EXPECT_EQ(root->GetChildCount(), 0u);
  EXPECT_EQ(At(5, 5), kBlue);
  EXPECT_EQ(At(25, 25), kGreen);  // the delayed window was still drawn
}

// A delayed-plot window waiting in the pass's list is taken out of the tree
// (not deleted) by a window drawn after it: the list keeps it alive until it
// has been drawn, and lets it go when the pass is done with it.
TEST_F(cDrawing, ADelayedWindowRemovedDuringThePassStaysAliveUntilDrawn) {
  auto root = Root();
  struct cGoneWin : cFillWin {
    using cFillWin::cFillWin;
    int* drawsAtFree = nullptr;
    ~cGoneWin() override { *drawsAtFree = draws; }
  };
  struct cRemovingWin : cFillWin {
    using cFillWin::cFillWin;
    bool Draw() override {
      if (cIJQWin* gone = GetParent()->FindChildByID(3)) {
        EXPECT_TRUE(GetParent()->RemoveChild(gone));
      }
      return cFillWin::Draw();
    }
  };
  int drawsAtFree = -1;
  auto panel = Win(2, {10, 10, 60, 60}, kGreen, winflag_pbuff);
  ASSERT_TRUE(root->AddChild(panel));
  {
    cJQRefPtr<cGoneWin> delayed(new cGoneWin(&mgr, 3, {0, 0, 10, 10}, kMagenta, winflag_delayedplot));
    delayed->drawsAtFree = &drawsAtFree;
    cJQRefPtr<cRemovingWin> front(new cRemovingWin(&mgr, 4, {20, 20, 30, 30}, kBlue));
    ASSERT_TRUE(panel->AddChild(delayed) && panel->AddChild(front));  // front before the delayed one
  }
  EXPECT_TRUE(root->Redraw());
  EXPECT_EQ(drawsAtFree, 1);  // freed after its draw, not before
  EXPECT_EQ(panel->GetChildCount(), 1u);
  EXPECT_EQ(At(35, 35), kBlue);
  EXPECT_TRUE(root->Redraw());
  EXPECT_EQ(At(12, 12), kGreen);  // gone from the next pass
}

TEST_F(cDrawing, WithoutAScreenNothingIsDrawnUntilItComes) {
  JQWinSetScreenSurfaceSource(nullptr);
  auto root = Root();
  EXPECT_EQ(root->GetTargetSurface(), nullptr);
  EXPECT_FALSE(root->Redraw());
  EXPECT_EQ(root->draws, 0);
  JQWinSetScreenSurfaceSource(&TestScreen);
  EXPECT_TRUE(root->Redraw());
  EXPECT_EQ(root->draws, 1);
  EXPECT_EQ(At(5, 5), kRed);
}

TEST_F(cDrawing, WithoutASourceTheScreenIsTheCanvasTargetSurface) {
  JQWinSetScreenSurfaceSource(nullptr);
  canvas.Canvas().mpTarget = screen;
  auto root = Root();
  EXPECT_TRUE(root->Redraw());
  EXPECT_EQ(root->GetTargetSurface(), screen.get());
  EXPECT_EQ(At(5, 5), kRed);
  canvas.Canvas().mpTarget = nullptr;
}

TEST_F(cDrawing, HidingAnUndrawnFadingWindowDropsItsBufferAndNothingElse) {
  auto root = Root();
  auto w = Win(2, {0, 0, 10, 10}, kGreen, winflag_pbuff | winflag_fadeeffects);
  ASSERT_TRUE(root->AddChild(w));
  ASSERT_NE(w->GetBuffer(), nullptr);
  w->Hide();
  EXPECT_EQ(w->GetBuffer(), nullptr);
  EXPECT_EQ(root->GetChildCount(), 1u);
  EXPECT_FALSE(w->GetFlag(winflag_bufferdrawn));
}

TEST_F(cDrawing, BuffersNeedBothSidesAndFollowTheArea) {
  auto w = Win(1, {0, 0, 10, 10}, kGreen);
  struct sCase {
    sint32 width, height;
    bool made;
  } const cases[] = {{0, 5, false}, {5, 0, false}, {0, 0, false}, {-3, 4, false}, {3, 4, true}};
  for (const auto& c : cases) {
    ASSERT_TRUE(w->CreateBuffer(8, 8));
    EXPECT_EQ(w->CreateBuffer(c.width, c.height), c.made) << c.width << "x" << c.height;
    EXPECT_EQ(w->GetBuffer() != nullptr, c.made);
  }
  // A buffered window's buffer follows its size.
  auto b = Win(2, {0, 0, 10, 10}, kGreen, winflag_pbuff);
  b->Create();
  b->SetSize(30, 20);
  ASSERT_NE(b->GetBuffer(), nullptr);
  EXPECT_EQ(b->GetBuffer()->GetWidth(), 30);
  EXPECT_EQ(b->GetBuffer()->GetHeight(), 20);
  EXPECT_TRUE(b->EnableBuffer(false));
  EXPECT_EQ(b->GetBuffer(), nullptr);
}

// Without the 2D service the render canvas hands out the buffer's surface, and
// a new size empties and remakes the same surface.
TEST(WindowBuffers, WithoutThe2DServiceTheCanvasMakesTheSurface) {
  cTestWinMgr mgr;
  d2test::CanvasFrameWork canvas;
  cJQRefPtr<cFillWin> w(new cFillWin(&mgr, 1, {0, 0, 10, 10}, kGreen));
  ASSERT_TRUE(w->CreateBuffer(8, 8));
  cIJQDrawSurface* first = w->GetBuffer();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetWidth(), 8);
  ASSERT_TRUE(w->CreateBuffer(4, 6));
  EXPECT_EQ(w->GetBuffer(), first);
  EXPECT_EQ(first->GetWidth(), 4);
  EXPECT_EQ(first->GetHeight(), 6);
  EXPECT_FALSE(w->CreateBuffer(0, 6));
  EXPECT_EQ(w->GetBuffer(), nullptr);
}

TEST_F(cDrawing, TransparencyByPixelFormat) {
  struct sCase {
    sint32 format;
    uint32 pixel;
    bool premul, transparent;
  } const cases[] = {
      {kPixelFormatA8R8G8B8, 0x00FFFFFF, true, true},   {kPixelFormatA8R8G8B8, 0x01000000, true, false},
      {kPixelFormatA8R8G8B8, 0x00FFFFFF, false, false}, {kPixelFormatA1R5G5B5, 0x7FFF, true, true},
      {kPixelFormatA1R5G5B5, 0x8000, true, false},      {kPixelFormatA4R4G4B4, 0x0FFF, true, true},
      {kPixelFormatA4R4G4B4, 0x1000, true, false},      {kPixelFormatA8, 0x00, true, true},               {kPixelFormatA8, 0x10, true, false},
      {kPixelFormatX8R8G8B8, 0x00000000, true, false},
      {kPixelFormatR5G6B5, 0x0000, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.format << " " << std::hex << c.pixel);
    canvas.Canvas().mFormat = {c.format, cJQPixelFormat::GetBitsPerPixel(c.format)};
    auto w = Win(1, {0, 0, 4, 4}, kGreen, c.premul ? uint32(winflag_premulalpha) : 0u);
    ASSERT_TRUE(w->CreateBuffer(4, 4));
    cJQPixelFormat format;
    w->GetBuffer()->GetPixelFormat(&format);
    ASSERT_EQ(format.code, c.format);
    Poke(w->GetBuffer(), 1, 2, c.pixel);
    EXPECT_EQ(w->IsTransparentAt(1, 2), c.transparent);
    // Outside the buffer nothing is read.
    EXPECT_FALSE(w->IsTransparentAt(4, 2));
    EXPECT_FALSE(w->IsTransparentAt(-1, 2));
  }
  // A keyed buffer: transparent exactly where the key is.
  canvas.Canvas().mFormat = {kPixelFormatX8R8G8B8, 32};
  auto w = Win(1, {0, 0, 4, 4}, kGreen, winflag_pbufftrans | winflag_mousetrans);
  ASSERT_TRUE(w->EnableBuffer(true));
  for (sint32 x = 0; x < 4; ++x) Poke(w->GetBuffer(), x, 0, w->GetBuffer()->ColorToPixel(0, 0, 0));
  Poke(w->GetBuffer(), 0, 0, w->GetBuffer()->ColorToPixel(9, 9, 9));
  EXPECT_FALSE(w->IsTransparentAt(0, 0));
  EXPECT_TRUE(w->IsTransparentAt(1, 0));
  EXPECT_TRUE(w->HitTestLocal(0, 0));
  EXPECT_FALSE(w->HitTestLocal(1, 0));
}

TEST_F(cDrawing, ColoursConvertThroughTheTarget) {
  canvas.Canvas().mFormat = {kPixelFormatR5G6B5, 16};
  auto w = Win(1, {0, 0, 4, 4}, kGreen, winflag_pbuff);
  w->Create();
  ASSERT_NE(w->GetTargetSurface(), nullptr);
  EXPECT_EQ(w->MapRGB(255, 0, 0), 0xF800u);
  EXPECT_EQ(w->MapColor(0x0000FF), 0x001Fu);
  EXPECT_EQ(w->UnmapColor(0xF800) >> 24, 0xFFu);
  EXPECT_EQ(w->UnmapColor(0xF800) & 0xF8F8F8, 0xF80000u);
  w->SetFillColorNative(0x07E0);
  EXPECT_EQ(w->GetFillColorWord() & 0xF8FCF8, 0x00FC00u);
}

}  // namespace

// Random trees of opaque windows, some of them buffered, moved, shown,
// hidden, raised and lowered, each change followed by the window's
// invalidation as controls do it: after every pass each screen pixel holds the
// colour of the front-most window painted there, a child of a buffered window
// only inside that window.
TEST_F(cDrawing, RandomTreesPaintBackToFrontAndCoverWhatChanged) {
  struct sNode {
    cJQRefPtr<cFillWin> win;
    int parent;
    uint32 color;
  };
  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto rand = [&](int n) { return int(random() % uint32(n)); };
    std::vector<sNode> nodes;
    nodes.push_back({Root(0xFF000010), -1, 0xFF000010});
    auto area = [&] {
      const sint32 l = rand(110) - 10, t = rand(110) - 10;
      return cJQRect{l, t, l + rand(50), t + rand(50)};
    };
    for (int i = 1; i <= 12; ++i) {
      const uint32 color = 0xFF000000u | (uint32(i) * 0x1F3D57u & 0x00FFFFFFu);
      const int parent = rand(i);
      auto w = Win(uint32(i + 1), area(), color, rand(4) == 0 ? uint32(winflag_pbuff) : 0u);
      ASSERT_TRUE(nodes[size_t(parent)].win->AddChild(w));
      nodes.push_back({w, parent, color});
    }
    // The colour at a point: the front-most visible window there, searched as
    // the pass paints (children after their parent, front child last), inside
    // the rectangles of the buffered windows around it.
    std::function<int(int, sint32, sint32)> front = [&](int w, sint32 x, sint32 y) -> int {
      cJQWin* win = nodes[size_t(w)].win.get();
      const cJQRect& r = win->GetScreenAreaRef();
      const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      if (win->GetBuffer() && !inside) return -1;
      cJQWin::sChildList* list = win->HoldChildren();
      int found = -1;
      for (cIJQWin* child : list->windows) {
        if (!child->IsVisible()) continue;
        found = front(int(child->GetID()) - 1, x, y);
        if (found != -1) break;
      }
      win->ReleaseChildren(list);
      if (found != -1) return found;
      return inside ? w : -1;
    };
    for (int pass = 0; pass < 40 && !HasFailure(); ++pass) {
      for (int k = 0; k < 4; ++k) {
        const int i = 1 + rand(12);
        cFillWin* w = nodes[size_t(i)].win.get();
        switch (rand(5)) {
          case 0:
            w->SetAreaRect(area());
            break;
          case 1:
            w->SetFlag(winflag_visible, !w->IsVisible());
            break;
          case 2:
            w->BringToFront();
            break;
          case 3:
            w->SendToBack();
            break;
          default:
            w->MoveBy(rand(11) - 5, rand(11) - 5);
            break;
        }
        w->Invalidate();
      }
      ClearScreen();
      nodes[0].win->SetDirty();
      ASSERT_TRUE(nodes[0].win->Redraw());
      for (sint32 y = 0; y < 100; y += 3) {
        for (sint32 x = 0; x < 100; x += 3) {
          const int f = front(0, x, y);
          ASSERT_EQ(At(x, y), nodes[size_t(f)].color) << "pass " << pass << " at " << x << "," << y;
        }
      }
    }
  }
}
