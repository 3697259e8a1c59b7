// The generic framed window and its title bar: client rectangles and zones,
// moving and resizing to the minimum size through synthetic input with the
// sizing cursors, Escape, Alt+F4 and the close button (modal and not), the
// handler's messages, and the three background blit types and bevels read
// back from the headless device; the title bar's buttons and shortened text.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "framework/core/JQText.h"

#include "framework/util/JQCursor.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinGenTitleBar.h"
#include "ui/tests/support/UIControlsStack.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

class Gen : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override { StartControls(200, 150); }
  void TearDown() override { StopControls(); }

  cJQRefPtr<cJQWinGen> Make(const cJQRect& area, uint32 styleOn = 0, uint32 styleOff = 0) {
    cJQRefPtr<cJQWinGen> g(new cJQWinGen());
    g->SetAreaRect(area);
    if (styleOn) g->SetStyle(styleOn, true);
    if (styleOff) g->SetStyle(styleOff, false);
    EXPECT_TRUE(main->AddChild(g));
    return g;
  }
};

// A handler that logs the types it is asked about and answers some.
class cLogHandler final : public cJQWinEventHandlerBase {
 public:
  bool HandleMessage(cIJQWin*, cJQWinMessage* m) override {
    types.push_back(m->type);
    if (m->type == kGenHandlerSizeLimits && minClient) {
      auto* limits = reinterpret_cast<sJQGenSizeLimits*>(m->p1);
      limits->minWidth = minClient;
      limits->minHeight = minClient;
      return true;
    }
    if (m->type == kGenHandlerHitTest) {
      lastPoint = uint32(m->p1);
      *reinterpret_cast<uint8*>(m->p2) = 0;
      return answerHitTest;
    }
    if (m->type == kGenHandlerCreated) return answerCreated;
    return handles.count(m->type) != 0;
  }
  bool HandleEvent(cIJQWin*, uint32, JQValueWord, JQValueWord, JQValueWord) override { return false; }
  size_t Count(uint32 type) const { return size_t(std::count(types.begin(), types.end(), type)); }

  std::vector<uint32> types;
  std::set<uint32> handles;
  sint32 minClient = 0;
  bool answerHitTest = false;
  bool answerCreated = true;
  uint32 lastPoint = 0;
};

}  // namespace

TEST_F(Gen, ClientRectanglesTitleBarAndSideBar) {
  cIJQFont* font = UseFont(10);
  ASSERT_NE(font, nullptr);
  // No title bar: the edge all round; with a side bar the left side widens.
  cJQRefPtr<cJQWinGen> bare = Make({10, 10, 110, 90}, kGenNoTitleBar);
  cJQRect client;
  bare->GetClientRect(&client);
  EXPECT_EQ(client, (cJQRect{4, 4, 96, 76}));
  EXPECT_EQ(bare->GetMinWidth(), 0);
  bare->SetStyle(kGenSideBar, true);
  bare->GetClientRect(&client);
  EXPECT_EQ(client, (cJQRect{16, 4, 96, 76}));
  cIJQWin* side = bare->FindChildByID(kGenSideBarID);
  ASSERT_NE(side, nullptr);
  EXPECT_EQ(side->GetAreaRef(), (cJQRect{4, 4, 12, 76}));
  // A divider below the side bar's strip.
  EXPECT_TRUE(bare->AddDivider(0x77, 30));
  ASSERT_NE(bare->FindChildByID(0x77), nullptr);
  EXPECT_EQ(bare->FindChildByID(0x77)->GetAreaRef(), (cJQRect{11, 30, 96, 38}));
  EXPECT_FALSE(bare->AddPanel(0x77, 0, 0, {0, 0, 1, 1}));  // the id is taken

  // With the title bar: as tall as the font plus 8 (the blank close button is
  // smaller), 128 + twice the edge wide at least.
  cJQRefPtr<cJQWinGen> framed = Make({0, 0, 60, 30});
  cJQWinGenTitleBar* bar = framed->GetTitleBar();
  ASSERT_NE(bar, nullptr);
  const sint32 titleHeight = std::max(font->GetLineAdvance() + 8, 16 + 2);
  EXPECT_EQ(bar->GetAreaRef(), (cJQRect{4, 4, framed->GetWidth() - 4, 4 + titleHeight}));
  EXPECT_EQ(framed->GetMinWidth(), 136);
  EXPECT_EQ(framed->GetMinHeight(), titleHeight + 8);
  EXPECT_EQ(framed->GetWidth(), 136);  // enlarged to the minimum
  framed->SetArea(0, 0, 150, 100);
  framed->GetClientRect(&client);
  EXPECT_EQ(client, (cJQRect{4, 4 + titleHeight + 4, 146, 96}));
  EXPECT_EQ(bar->GetWidth(), 142);  // fitted into the new width
  // Removing the title bar gives the edge back; adding it again restores it.
  framed->SetStyle(kGenNoTitleBar, true);
  EXPECT_EQ(framed->GetTitleBar(), nullptr);
  EXPECT_EQ(framed->FindChildByID(kGenTitleBarID), nullptr);
  framed->GetClientRect(&client);
  EXPECT_EQ(client.top, 4);
  EXPECT_EQ(framed->GetMinWidth(), 8);
  framed->SetStyle(kGenNoTitleBar, false);
  ASSERT_NE(framed->GetTitleBar(), nullptr);
  framed->GetClientRect(&client);
  EXPECT_EQ(client.top, 4 + titleHeight + 4);
}

// The minimum size follows the edges the window has: a title bar switched on
// before the edges are set (the order a script record is read in) must not
// hold the window to the minimum of the default 4-pixel edges.
TEST_F(Gen, MinimumSizeFollowsTheEdgeSize) {
  cIJQFont* font = UseFont(10);
  ASSERT_NE(font, nullptr);
  const sint32 titleHeight = std::max(font->GetLineAdvance() + 8, 16 + 2);
  cJQRefPtr<cJQWinGen> g(new cJQWinGen());
  g->SetStyle(kGenNoTitleBar, false);  // the title bar, before Create
  ASSERT_NE(g->GetTitleBar(), nullptr);
  g->SetEdgeSize(1, 2);
  EXPECT_EQ(g->GetMinWidth(), 128 + 2);
  EXPECT_EQ(g->GetMinHeight(), titleHeight + 4);
  g->SetArea(0, 0, 130, 60);
  ASSERT_TRUE(main->AddChild(g));
  EXPECT_EQ(g->GetAreaRef(), (cJQRect{0, 0, 130, 60}));
  cJQRect client;
  g->GetClientRect(&client);
  EXPECT_EQ(client.right, 129);
  // Wider edges raise the minimum again and enlarge a window below it; without
  // a title bar the minimum is the edges alone.
  g->SetEdgeSize(6, 40);
  EXPECT_EQ(g->GetMinWidth(), 128 + 12);
  EXPECT_EQ(g->GetAreaRef(), (cJQRect{0, 0, 140, titleHeight + 80}));
  g->SetArea(0, 0, 130, 60);
  EXPECT_EQ(g->GetAreaRef(), (cJQRect{0, 0, 140, titleHeight + 80}));
  g->SetStyle(kGenNoTitleBar, true);
  EXPECT_EQ(g->GetMinWidth(), 12);
  g->SetEdgeSize(2, 3);
  EXPECT_EQ(g->GetMinWidth(), 4);
  EXPECT_EQ(g->GetMinHeight(), 6);
  main->RemoveChild(g);
}

TEST_F(Gen, ZonesOfEdgesCornersAndTheTitleBar) {
  UseFont(10);
  cJQRefPtr<cJQWinGen> g = Make({0, 0, 150, 100}, kGenSizeable);
  const sint32 barBottom = g->GetTitleBar()->GetBottom();
  struct sCase {
    sint32 x, y;
    uint32 zone;
  } cases[] = {
      {1, 1, 6},   {1, 50, 2},   {1, 98, 8},  {148, 1, 7}, {148, 50, 3}, {148, 98, 9},
      {70, 1, 4},  {70, 98, 5},  {70, 80, 0},            // edges, corners, client
      {70, barBottom - 2, 1}, {10, 8, 1},               // the title bar moves
  };
  for (const sCase& c : cases) EXPECT_EQ(g->HitZone(c.x, c.y), c.zone) << c.x << "," << c.y;
  // Moveable without a title bar: everything outside the client moves.
  g->SetStyle(kGenNoTitleBar, true);
  EXPECT_EQ(g->HitZone(1, 1), 1u);
  EXPECT_EQ(g->HitZone(148, 50), 1u);
  EXPECT_EQ(g->HitZone(70, 50), 0u);
  g->SetStyle(kGenMoveable, false);
  EXPECT_EQ(g->HitZone(148, 50), 3u);
  g->SetStyle(kGenSizeable, false);
  EXPECT_EQ(g->HitZone(148, 50), 0u);
}

TEST_F(Gen, MovingAndResizingToTheMinimumWithSizingCursors) {
  UseFont(10);
  cJQRefPtr<cJQWinGen> g = Make({20, 20, 170, 120}, kGenSizeable);
  const cJQRect bar = g->GetTitleBar()->GetAreaRef();
  // Drag the title bar by (10, 5).
  Down(20 + 30, 20 + bar.top + 2);
  Move(20 + 40, 20 + bar.top + 7, true);
  Up(20 + 40, 20 + bar.top + 7);
  Pump();
  EXPECT_EQ(g->GetAreaRef(), (cJQRect{30, 25, 180, 125}));
  EXPECT_EQ(mgr->GetCapture(), nullptr);

  // Hovering the left edge shows the west-east cursor, registered on demand.
  cIJQCursorManager* cursors = mgr->GetCursorManager();
  ASSERT_NE(cursors, nullptr);
  Move(31, 80);
  Pump();
  EXPECT_EQ(g->GetHoverZone(), 2u);
  ASSERT_NE(cursors->Find(kCursorSizeWE), nullptr);
  EXPECT_EQ(g->GetCursor(), cursors->Find(kCursorSizeWE));
  Move(31, 27);
  Pump();
  EXPECT_EQ(g->GetCursor(), cursors->Find(kCursorSizeNWSE));
  Move(100, 80);
  Pump();
  EXPECT_EQ(g->GetCursor(), cursors->Find(kCursorArrow));

  // The left edge dragged far right: the width stops at the minimum, the right edge stays.
  Down(31, 80);
  Move(120, 80, true);
  Move(190, 80, true);
  Up(190, 80);
  Pump();
  EXPECT_EQ(g->GetAreaRef(), (cJQRect{180 - g->GetMinWidth(), 25, 180, 125}));
  // The bottom-right corner dragged up and left past the minimum, then out again.
  const cJQRect before = g->GetAreaRef();
  Down(before.right - 2, before.bottom - 2);
  Move(before.left - 50, before.top - 50, true);
  Pump();
  EXPECT_EQ(g->GetWidth(), g->GetMinWidth());
  EXPECT_EQ(g->GetHeight(), g->GetMinHeight());
  Move(before.right + 8, before.bottom + 4, true);
  Up(before.right + 8, before.bottom + 4);
  Pump();
  // The grab point two pixels inside the corner stays two pixels inside it.
  EXPECT_EQ(g->GetAreaRef(), (cJQRect{before.left, before.top, before.right + 10, before.bottom + 6}));
}

// A move or a resize ends with the capture: when another window takes it
// (a pie menu opened by a key, a dialog) the release goes there, and the
// window must not go on following the pointer with no button held.
TEST_F(Gen, AMoveOrResizeEndsWhenAnotherWindowTakesTheCapture) {
  UseFont(10);
  cJQRefPtr<cLogWin> other(new cLogWin(9, {0, 0, 5, 5}));
  ASSERT_TRUE(main->AddChild(other));
  for (const bool resize : {false, true}) {
    cJQRefPtr<cJQWinGen> g = Make({20, 20, 170, 120}, kGenSizeable);
    const cJQRect bar = g->GetTitleBar()->GetAreaRef();
    const sint32 x = resize ? 20 + 150 - 2 : 20 + 30, y = resize ? 20 + 100 - 2 : 20 + bar.top + 2;
    Down(x, y);
    Move(x + 4, y + 3, true);
    Pump();
    ASSERT_EQ(mgr->GetCapture(), g.get()) << resize;
    mgr->SetCapture(other);
    Up(x + 4, y + 3);
    Pump();
    mgr->ReleaseCapture(other);
    Deliver();
    const cJQRect dropped = g->GetAreaRef();
    EXPECT_EQ(dropped, resize ? (cJQRect{20, 20, 174, 123}) : (cJQRect{24, 23, 174, 123})) << resize;
    Move(x + 2, y + 2, false);  // inside the window, off its old grab point
    Move(x - 6, y - 4, false);
    Deliver();
    EXPECT_EQ(g->GetAreaRef(), dropped) << resize;
    main->RemoveChild(g);
  }
}

TEST_F(Gen, EscapeAltF4AndTheCloseButtonCloseModalAndNonModalWindows) {
  UseFont(10);
  // Not modal: the parent deletes it later.
  cJQWinGen* loose = new cJQWinGen();  // held by the main window alone
  loose->SetID(0x66);
  loose->SetArea(10, 10, 160, 110);
  ASSERT_TRUE(main->AddChild(loose));
  mgr->SetFocus(loose);
  Push(WM_KEYDOWN, VK_ESCAPE, 0);
  Deliver();
  mgr->ProcessDeleteLater();
  EXPECT_EQ(main->FindChildByID(0x66), nullptr);

  // Without default keys Escape goes to the owner instead.
  cJQRefPtr<cLogWin> owner(new cLogWin(2));
  owner->takes = {kWinMsgKeyDown};
  cJQRefPtr<cJQWinGen> keep = Make({10, 10, 160, 110});
  keep->SetOwner(owner);
  keep->SetStyle(kGenDefaultKeys, false);
  mgr->SetFocus(keep);
  Push(WM_KEYDOWN, VK_ESCAPE, 0);
  Deliver();
  EXPECT_EQ(owner->Of(kWinMsgKeyDown).size(), 1u);
  EXPECT_EQ(keep->GetParent(), main);
  main->RemoveChild(keep);

  // Modal: Escape, Alt+F4 and the close button end the loop with the close id.
  for (int how = 0; how < 3; ++how) {
    cJQRefPtr<cJQWinGen> g = Make({10, 10, 160, 110});
    cJQWinBtn* close = g->GetTitleBar()->GetButton(kGenCloseButtonID);
    ASSERT_NE(close, nullptr);
    ASSERT_TRUE(close->IsVisible());
    const cJQRect at = close->GetScreenAreaRef();
    if (how == 0) Push(WM_KEYDOWN, VK_ESCAPE, 0);
    if (how == 1) {
      Push(WM_SYSKEYDOWN, VK_MENU, 0);
      Push(WM_SYSKEYDOWN, 0x73, 0);
    }
    if (how == 2) Click(at.left + 2, at.top + 2);
    EXPECT_EQ(mgr->DoModal(g), kGenCloseButtonID) << how;
    if (how == 1) {
      Push(WM_SYSKEYUP, 0x73, 0);
      Push(WM_KEYUP, VK_MENU, 0);
      Pump();
    }
    EXPECT_EQ(g->GetParent(), main);  // not adopted: it stays
    main->RemoveChild(g);
  }
}

TEST_F(Gen, HandlerMessagesSizeLimitsHitTestsAndUserData) {
  cJQRefPtr<cLogHandler> h(new cLogHandler());
  cJQRefPtr<cJQWinGen> g(new cJQWinGen());
  g->SetStyle(kGenNoTitleBar, true);
  g->SetArea(0, 0, 50, 40);
  ASSERT_TRUE(g->SetHandler(h));
  EXPECT_EQ(h->types[0], kGenHandlerAttached);
  EXPECT_EQ(h->types[1], kGenHandlerRefit);
  EXPECT_EQ(g->GetHandler(), h.get());
  ASSERT_TRUE(main->AddChild(g));
  EXPECT_EQ(h->Count(kGenHandlerCreated), 1u);

  // A minimum client size from the handler grows the window.
  h->minClient = 60;
  g->SetArea(0, 0, 50, 40 + 1);
  EXPECT_EQ(g->GetWidth(), 68);
  EXPECT_EQ(g->GetHeight(), 68);
  EXPECT_GE(h->Count(kGenHandlerResized), 1u);
  // The refit message to the window's ID runs Fit.
  h->types.clear();
  g->SetID(0x51);
  cJQWinMessage refit(kGenHandlerRefit, 0x51, 0, 0);
  EXPECT_TRUE(g->ProcessMessage(&refit));
  EXPECT_EQ(h->Count(kGenHandlerSizeLimits), 1u);

  // Hit tests go to the handler: x high, y low.
  EXPECT_TRUE(g->HitTestLocal(5, 6));
  EXPECT_EQ(h->lastPoint, (5u << 16) | 6u);
  h->answerHitTest = true;
  EXPECT_FALSE(g->HitTestLocal(5, 6));

  // Drawing: the background is skipped when the handler takes it; nothing at all with no paint.
  h->types.clear();
  g->SetFillColor(255, 0, 0);
  g->SetStyle(kGenNoOutline, true);
  h->handles = {kGenHandlerDrawBackground};
  Frame();
  EXPECT_EQ(At(10, 10), 0u);
  EXPECT_EQ(h->Count(kGenHandlerDrawn), 1u);
  EXPECT_EQ(h->Count(kGenHandlerPostDraw), 1u);
  h->handles.clear();
  g->SetDirty();
  Frame();
  EXPECT_EQ(At(10, 10), 0xFF0000u);
  h->types.clear();
  g->SetStyle(kGenNoPaint, true);
  g->SetDirty();
  Frame();
  EXPECT_EQ(At(10, 10), 0u);
  EXPECT_EQ(h->Count(kGenHandlerDrawBackground) + h->Count(kGenHandlerDrawn) + h->Count(kGenHandlerPostDraw), 0u);

  // Mouse messages are shown to the handler and still handled by the window.
  h->types.clear();
  cJQWinMessage press(kWinMsgMouseDownL, 1, 1, 0);
  g->ProcessMessage(&press);
  EXPECT_EQ(h->Count(kWinMsgMouseDownL), 1u);
  EXPECT_EQ(g->GetDragZone(), 1u);
  cJQWinMessage release(kWinMsgMouseUpL, 1, 1, 0);
  g->ProcessMessage(&release);

  // User data by id, the user value at index 0 only.
  cJQRefPtr<cJQString> data(new cJQString("x"));
  EXPECT_TRUE(g->SetUserData(7, data));
  cJQRefPtr<cIJQString> back;
  EXPECT_TRUE(g->GetUserData(7, kIIDJQString, back.AsOutVoid()));
  EXPECT_FALSE(g->GetUserData(8, kIIDJQString, back.AsOutVoid()));
  EXPECT_TRUE(g->SetUserData(7, nullptr));
  EXPECT_FALSE(g->GetUserData(7, kIIDJQString, back.AsOutVoid()));
  EXPECT_TRUE(g->SetUserValueAt(0, 42));
  EXPECT_FALSE(g->SetUserValueAt(1, 43));
  uint32 value = 0;
  EXPECT_TRUE(g->GetUserValueAt(0, &value));
  EXPECT_EQ(value, 42u);
  EXPECT_FALSE(g->GetUserValueAt(1, &value));

  // Detaching sends Detached; Destroy sends Destroyed and lets go of the handler.
  cJQRefPtr<cLogHandler> other(new cLogHandler());
  ASSERT_TRUE(g->SetHandler(other));
  EXPECT_EQ(h->types.back(), kGenHandlerDetached);
  main->RemoveChild(g);
  g->Destroy();
  EXPECT_EQ(other->Count(kGenHandlerDestroyed), 1u);
  EXPECT_EQ(other->types.back(), kGenHandlerDetached);
  EXPECT_EQ(g->GetHandler(), nullptr);

  // A handler that declines Created makes Create report false.
  cJQRefPtr<cLogHandler> refuses(new cLogHandler());
  refuses->answerCreated = false;
  cJQRefPtr<cJQWinGen> failing(new cJQWinGen());
  failing->SetStyle(kGenNoTitleBar, true);
  failing->SetHandler(refuses);
  EXPECT_FALSE(failing->Create());
}

TEST_F(Gen, BackgroundBlitTypesAndBevelsAreDrawn) {
  // A 6 x 6 image of nine 2 x 2 cells, cell (i, j) in its own colour.
  auto colour = [](sint32 i, sint32 j) { return uint32(0x200000 * (i + 1) + 0x2000 * (j + 1) + 0x11); };
  cJQRefPtr<cIJQDrawSurface> image = Memory(6, 6);
  for (sint32 y = 0; y < 6; ++y)
    for (sint32 x = 0; x < 6; ++x) image->SetPixel(x, y, 0xFF000000u | colour(x / 2, y / 2));
  cJQRefPtr<cJQWinGen> g = Make({10, 10, 30, 24}, kGenNoTitleBar | kGenNoOutline);
  const sint32 l = 10, t = 10;

  g->SetBackgroundImageBlt(kGenBltTiled, image);
  Frame();
  for (sint32 y = 0; y < 14; y += 3)
    for (sint32 x = 0; x < 20; x += 3) EXPECT_EQ(At(l + x, t + y), colour((x % 6) / 2, (y % 6) / 2)) << x << "," << y;

  g->SetBltType(kGenBltScaled);
  Frame();
  EXPECT_EQ(At(l, t), colour(0, 0));
  EXPECT_EQ(At(l + 19, t + 13), colour(2, 2));
  EXPECT_EQ(At(l + 10, t + 7), colour(1, 1));

  g->SetBltType(kGenBltNineGrid);
  Frame();
  EXPECT_EQ(At(l, t), colour(0, 0));
  EXPECT_EQ(At(l + 19, t), colour(2, 0));
  EXPECT_EQ(At(l, t + 13), colour(0, 2));
  EXPECT_EQ(At(l + 19, t + 13), colour(2, 2));
  EXPECT_EQ(At(l + 9, t + 1), colour(1, 0));
  EXPECT_EQ(At(l + 9, t + 6), colour(1, 1));
  EXPECT_EQ(At(l + 1, t + 6), colour(0, 1));

  // With the outline: white top and left, black bottom and right over the image.
  g->SetStyle(kGenNoOutline, false);
  Frame();
  EXPECT_EQ(At(l + 5, t), 0xFFFFFFu);
  EXPECT_EQ(At(l, t + 5), 0xFFFFFFu);
  EXPECT_EQ(At(l + 5, t + 13), 0x000000u);
  EXPECT_EQ(At(l + 19, t + 5), 0x000000u);
  EXPECT_EQ(At(l + 9, t + 6), colour(1, 1));

  // Without an image: a raised bevelled box; only the bevel; only the fill.
  g->SetBackgroundImage(nullptr);
  g->SetFillColor(100, 100, 100);
  Frame();
  EXPECT_EQ(At(l + 5, t), 0x9C9C9Cu);
  EXPECT_EQ(At(l + 5, t + 13), 0x2C2C2Cu);
  EXPECT_EQ(At(l + 9, t + 6), 0x646464u);
  g->SetStyle(kGenNoFill, true);
  Frame();
  EXPECT_EQ(At(l + 5, t), 0xFFFFFFu);
  EXPECT_EQ(At(l + 9, t + 6), 0u);
  g->SetStyle(kGenNoFill, false);
  g->SetStyle(kGenNoOutline, true);
  Frame();
  EXPECT_EQ(At(l + 5, t), 0x646464u);
  EXPECT_EQ(At(l + 19, t + 13), 0x646464u);
}

TEST_F(Gen, TitleBarButtonsAndShortenedCaption) {
  cIJQFont* font = UseFont(10);
  ASSERT_NE(font, nullptr);
  cJQRefPtr<cJQWinGen> g = Make({0, 0, 150, 80}, kGenGoBackVisible);
  cJQWinGenTitleBar* bar = g->GetTitleBar();
  ASSERT_NE(bar, nullptr);
  cJQWinBtn* close = bar->GetButton(kGenCloseButtonID);
  cJQWinBtn* back = bar->GetButton(kGenGoBackButtonID);
  cJQWinBtn* minmax = bar->GetButton(kGenMinMaxButtonID);
  ASSERT_TRUE(close && back && minmax);
  EXPECT_EQ(close->GetOwner(), static_cast<cIJQWin*>(g.get()));
  EXPECT_TRUE(close->IsVisible());
  EXPECT_TRUE(back->IsVisible());
  EXPECT_FALSE(minmax->IsVisible());
  // Close at the right end, go back left of it; the text ends before them.
  EXPECT_EQ(close->GetRight(), bar->GetWidth() - 4);
  EXPECT_EQ(back->GetRight(), close->GetLeft());
  EXPECT_EQ(bar->GetTextLimit(), back->GetLeft());
  // Hiding close moves go back to the right end and widens the text room.
  const sint32 limit = bar->GetTextLimit();
  g->SetStyle(kGenCloseVisible, false);
  EXPECT_EQ(back->GetRight(), bar->GetWidth() - 4);
  EXPECT_GT(bar->GetTextLimit(), limit);
  g->SetStyle(kGenGoBackDisabled, true);
  EXPECT_FALSE(back->IsEnabled());

  // A caption that fits stays whole; a long one ends in the ellipsis within
  // the room; a bar without room shows nothing.
  g->SetCaption(cJQString("Walls"));
  EXPECT_STREQ(bar->GetDisplayText().ToChar(), "Walls");
  g->SetCaption(cJQString("A very long title that cannot fit into this bar at all"));
  const std::string shown = bar->GetDisplayText().ToChar();
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.substr(shown.size() - 3), "...");
  const cJQWString units = JQToUTF16(bar->GetDisplayText());
  font->SetTextEncoding(kJQEncodingUTF16);
  EXPECT_LE(font->MeasureText(units.data(), sint32(units.size())), bar->GetTextLimit() - bar->GetTextX());
  // A single character stays whole.
  g->SetCaption(cJQString("W"));
  EXPECT_STREQ(bar->GetDisplayText().ToChar(), "W");

  // The close button's click closes the window (not modal: its parent deletes it later).
  g->SetStyle(kGenCloseVisible, true);
  cJQWinMessage click(kWinMsgCommand, kBtnNotifyClick, kGenCloseButtonID, 0);
  EXPECT_TRUE(g->ProcessMessage(&click));
  cJQWinMessage other(kWinMsgCommand, kBtnNotifyClick, 0x1234, 0);
  EXPECT_FALSE(g->ProcessMessage(&other));
}
