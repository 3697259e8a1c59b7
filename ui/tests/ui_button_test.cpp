// The button: frame choice per state, kind and alignment, image set-up, size
// hints, flashing, notifications, and the mouse and keys through synthetic
// input; drawn through the headless device (bevelled box, four-frame strip,
// eight-frame check box). The presets and style ids of the control manager.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "framework/core/JQText.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/tests/support/UIControlsStack.h"
#include "ui/window/JQWinUtil.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

class Button : public testing::Test, protected cUIControlsStack {
 protected:
  void SetUp() override { StartControls(120, 80); }
  void TearDown() override { StopControls(); }

  // A button of the kind with a strip image, sized to its frame, child of the main window.
  cJQRefPtr<cJQWinBtn> Make(uint32 kind, cIJQDrawSurface* image, const cJQRect& area) {
    cJQRefPtr<cJQWinBtn> b(new cJQWinBtn());
    b->SetStyle(kBtnAutoSize, false);
    b->SetAreaRect(area);
    if (kind) {
      EXPECT_EQ(b->SetImage(kind, image, nullptr), image != nullptr);
    }
    EXPECT_TRUE(main->AddChild(b));
    return b;
  }
  // The Command notifications the owner got: {code, id, value}.
  // (Highlight notices follow the hover and are left out.)
  static std::vector<std::vector<uint32>> Notices(cLogWin* owner) {
    std::vector<std::vector<uint32>> out;
    for (const cJQWinMessage& m : owner->Of(kWinMsgCommand))
      if (uint32(m.p1) != kBtnNotifyHighlight) out.push_back({uint32(m.p1), uint32(m.p2), uint32(m.p3)});
    return out;
  }
  static std::vector<uint32> Codes(cLogWin* owner) {
    std::vector<uint32> out;
    for (const std::vector<uint32>& n : Notices(owner)) out.push_back(n[0]);
    return out;
  }
};

const uint32 kFour[4] = {0xC00000, 0x00C000, 0x0000C0, 0xC0C000};  // disabled, normal, pressed, highlighted
const uint32 kEight[8] = {0x100000, 0x200000, 0x300000, 0x400000, 0x500000, 0x600000, 0x700000, 0x800000};

}  // namespace

TEST_F(Button, SetImageKindsAndFrameRectangles) {
  cJQRefPtr<cIJQDrawSurface> strip = Strip(4, 10, 8, kFour);
  cJQRefPtr<cJQWinBtn> b(new cJQWinBtn());
  EXPECT_EQ(b->GetStyleBits(), kBtnStyleDefault);
  EXPECT_FALSE(b->GetFlag(winflag_sortable));
  EXPECT_EQ(b->GetFillColorWord(), 0xC0C0C0u);
  // Kind 0 changes nothing; an unknown kind is stored and refused.
  EXPECT_FALSE(b->SetImage(0, strip, nullptr));
  EXPECT_EQ(b->GetKind(), 0u);
  EXPECT_FALSE(b->SetImage(9, strip, nullptr));
  EXPECT_EQ(b->GetKind(), 9u);
  // Four frames of the whole image; a rectangle gives its own frame.
  EXPECT_TRUE(b->SetImage(kBtnKindStandard, strip, nullptr));
  cJQRect frame;
  b->GetFrameRect(&frame);
  EXPECT_EQ(frame, (cJQRect{0, 0, 10, 8}));
  const cJQRect part{4, 2, 44, 7};
  EXPECT_TRUE(b->SetImage(kBtnKindCheck, strip, &part));
  b->GetFrameRect(&frame);
  EXPECT_EQ(frame, (cJQRect{4, 2, 9, 7}));
  EXPECT_FALSE(b->HasStyle(kBtnShiftCaption));  // eight frames drop the caption shift
  EXPECT_EQ(b->GetFrameMode(), 2u);
  // SetKind widens the frame back to the strip for the old kind.
  EXPECT_TRUE(b->SetKind(kBtnKindToggle));
  b->GetFrameRect(&frame);
  EXPECT_EQ(frame, (cJQRect{4, 2, 14, 7}));
  // A label has no frames; a null image without a rectangle is refused.
  EXPECT_TRUE(b->SetImage(kBtnKindLabel, nullptr, nullptr));
  EXPECT_EQ(b->GetFrameMode(), 0u);
  cJQRefPtr<cJQWinBtn> plain(new cJQWinBtn());
  EXPECT_FALSE(plain->SetImage(kBtnKindStandard, nullptr, nullptr));
  EXPECT_EQ(plain->GetFrameMode(), 0u);
  EXPECT_EQ(plain->GetKind(), kBtnKindStandard);
}

TEST_F(Button, FramesFollowStateKindAndAlignment) {
  cJQRefPtr<cIJQDrawSurface> four = Strip(4, 10, 8, kFour);
  cJQRefPtr<cIJQDrawSurface> eight = Strip(8, 8, 8, kEight);
  struct sCase {
    uint32 kind, style;
    bool enabled;
    sint32 frame;
  } cases[] = {
      {kBtnKindStandard, 0, false, 0},
      {kBtnKindStandard, 0, true, 1},
      {kBtnKindStandard, kBtnPressed, true, 2},
      {kBtnKindStandard, kBtnHighlighted, true, 3},
      {kBtnKindStandard, kBtnToggled, true, 1},  // a push button never shows its toggle
      {kBtnKindToggle, kBtnToggled, true, 2},
      {kBtnKindToggle, kBtnToggled | kBtnHighlighted, true, 2},
      {kBtnKindCheck, kBtnToggled, true, 0},
      {kBtnKindCheck, 0, true, 1},
      {kBtnKindCheck, kBtnToggled | kBtnHighlighted, true, 2},
      {kBtnKindCheck, kBtnHighlighted, true, 3},
      {kBtnKindCheck, kBtnToggled | kBtnPressed, true, 4},
      {kBtnKindCheck, kBtnPressed | kBtnHighlighted, true, 5},
      {kBtnKindCheck, kBtnToggled, false, 6},
      {kBtnKindCheck, kBtnPressed, false, 7},
  };
  for (const sCase& c : cases) {
    cJQRefPtr<cJQWinBtn> b(new cJQWinBtn());
    b->SetArea(0, 0, 40, 12);
    b->SetImage(c.kind, c.kind == kBtnKindCheck ? eight.get() : four.get(), nullptr);
    b->SetFlag(winflag_enabled, c.enabled);
    // One bit at a time: only the state bits themselves lay the button out.
    for (uint32 bit : {kBtnToggled, kBtnPressed, kBtnHighlighted})
      if (c.style & bit) b->SetStyle(bit, true);
    EXPECT_EQ(b->GetFrameIndex(), c.frame) << c.kind << " " << std::hex << c.style << " " << c.enabled;
  }
  // The check box's image sits at the left for centre and right captions, at
  // the right edge for a left caption, and is centred vertically.
  for (uint32 alignment : {0u, 1u, 2u}) {
    cJQRefPtr<cJQWinBtn> b(new cJQWinBtn());
    b->SetArea(0, 0, 40, 12);
    b->SetImage(kBtnKindCheck, eight, nullptr);
    EXPECT_TRUE(b->SetCaptionAlign(alignment));
    EXPECT_EQ(b->GetImageOffsetX(), alignment == 1 ? 32 : 0) << alignment;
    EXPECT_EQ(b->GetImageOffsetY(), 2);
  }
  cJQRefPtr<cJQWinBtn> odd(new cJQWinBtn());
  odd->SetImage(kBtnKindCheck, eight, nullptr);
  EXPECT_FALSE(odd->SetCaptionAlign(3));
}

TEST_F(Button, CaptionIsMeasuredPlacedAndSizedToContent) {
  cIJQFont* font = UseFont();
  ASSERT_NE(font, nullptr);
  cJQRefPtr<cIJQDrawSurface> four = Strip(4, 10, 8, kFour);
  cJQRefPtr<cJQWinBtn> b(new cJQWinBtn());
  b->SetArea(0, 0, 100, 30);
  b->SetImage(kBtnKindStandard, four, nullptr);
  b->SetCaption(cJQString("Apply"));
  EXPECT_TRUE(b->HasStyle(kBtnShowCaption));
  ASSERT_EQ(b->GetFontRef(), font);  // found through the control manager
  cJQDrawRect m{0, 0, 0, 0};
  const cJQWString units = JQToUTF16(cJQString("Apply"));
  font->SetTextEncoding(kJQEncodingUTF16);
  font->MeasureRect(units.data(), sint32(units.size()), &m);
  const sint32 cw = m.right - m.left, ch = m.bottom - m.top;
  struct sCase {
    uint32 alignment;
    sint32 x;
  } cases[] = {{0, 3 + (92 - cw) / 2}, {1, 3}, {2, 100 - 5 - cw}};
  b->SetGutters(3, 2, 5, 4);
  for (const sCase& c : cases) {
    b->SetCaptionAlign(c.alignment);
    const cJQRect r = b->GetCaptionRect();
    EXPECT_EQ(r.left, c.x) << c.alignment;
    EXPECT_EQ(r.top, 2 + (30 - 2 - 4 - ch) / 2) << c.alignment;
    EXPECT_EQ(r.Width(), cw);
    EXPECT_EQ(r.Height(), ch);
  }
  // Size hints per kind: label, push button (caption wider than the frame),
  // check box (frame plus caption, height bounded), and without caption.
  sint32 w, h, mw, mh;
  b->SetImage(kBtnKindLabel, nullptr, nullptr);
  b->GetSizeHints(&w, &h, &mw, &mh);
  EXPECT_EQ(std::vector<sint32>({w, h, mw, mh}), std::vector<sint32>({cw + 8, ch + 6, INT_MAX, INT_MAX}));
  b->SetImage(kBtnKindStandard, four, nullptr);
  b->GetSizeHints(&w, &h, &mw, &mh);
  EXPECT_EQ(std::vector<sint32>({w, h, mw, mh}), std::vector<sint32>({std::max(cw + 8, 10), std::max(ch + 6, 8), INT_MAX, INT_MAX}));
  b->SetImage(kBtnKindCheck, four, nullptr);
  b->GetSizeHints(&w, &h, &mw, &mh);
  const sint32 checkH = std::max(8, ch + 6);
  EXPECT_EQ(std::vector<sint32>({w, h, mw, mh}), std::vector<sint32>({5 + cw + 8, checkH, INT_MAX, checkH}));
  b->SetCaption(cJQString());
  EXPECT_FALSE(b->HasStyle(kBtnShowCaption));
  b->GetSizeHints(&w, &h, &mw, &mh);
  EXPECT_EQ(std::vector<sint32>({w, h, mw, mh}), std::vector<sint32>({5, 8, 5, 8}));
  EXPECT_TRUE(b->SizeToContent());
  EXPECT_EQ(b->GetWidth(), 5);
  EXPECT_EQ(b->GetHeight(), 8);
}

TEST_F(Button, FlashCountsDownOnTicksAndTheDestructorStopsTheTimer) {
  cJQRefPtr<cIJQDrawSurface> four = Strip(4, 10, 8, kFour);
  cJQRefPtr<cJQWinBtn> b = Make(kBtnKindStandard, four, {0, 0, 10, 8});
  cJQWinMessage tick(kBtnFlashTick, 0, 0, 0);
  // Flash(3): the highlighted frame while the count is odd; the fourth tick stops.
  ASSERT_TRUE(b->Flash(3, 1000000));
  EXPECT_TRUE(b->IsFlashTimerActive());
  const sint32 frames[] = {3, 1, 3, 1};
  const sint32 counts[] = {2, 1, 0, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b->GetFlashCount(), i == 3 ? 0 : 3 - i);
    EXPECT_TRUE(b->ProcessMessage(&tick));
    EXPECT_EQ(b->GetFrameIndex(), frames[i]) << i;
    EXPECT_EQ(b->GetFlashCount(), counts[i]) << i;
    EXPECT_EQ(b->IsFlashTimerActive(), i < 3) << i;
  }
  // Endless: -1 and -2 alternate until Flash is called again.
  ASSERT_TRUE(b->Flash(-1, 1000000));
  for (int i = 0; i < 5; ++i) {
    b->ProcessMessage(&tick);
    EXPECT_EQ(b->GetFlashCount(), i % 2 == 0 ? -2 : -1);
    EXPECT_TRUE(b->IsFlashTimerActive());
  }
  ASSERT_TRUE(b->Flash(0, 1000000));
  b->ProcessMessage(&tick);
  EXPECT_FALSE(b->IsFlashTimerActive());

  // A real timer posts ticks through the manager.
  ASSERT_TRUE(b->Flash(1000, 5));
  for (int i = 0; i < 200 && b->GetFlashCount() == 1000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    mgr->DispatchPostedMessages();
  }
  EXPECT_LT(b->GetFlashCount(), 1000);
  b->Flash(0, 1000000);
  b->ProcessMessage(&tick);

  // A flashing button freed without ever being created takes its timer along.
  cJQWinBtn* loose = new cJQWinBtn();
  loose->AddRef();
  ASSERT_TRUE(loose->Flash(-1, 1));
  loose->Release();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  mgr->DispatchPostedMessages();
}

TEST_F(Button, ClicksReleasesOutsideTrackingAndTheRightButton) {
  cJQRefPtr<cLogWin> owner(new cLogWin(1));
  owner->takes = {kWinMsgCommand};
  cJQRefPtr<cJQWinBtn> b = Make(0, nullptr, {20, 20, 60, 40});
  b->SetID(77);
  b->SetOwner(owner);

  // A click: pressed on, pressed off, the toggled bit flips, click with it.
  Click(30, 30);
  Deliver();
  EXPECT_EQ(Notices(owner), (std::vector<std::vector<uint32>>{{kBtnNotifyPressed, 77, 1},
                                                               {kBtnNotifyPressed, 77, 0},
                                                               {kBtnNotifyToggled, 77, 1},
                                                               {kBtnNotifyClick, 77, 1}}));
  EXPECT_TRUE(b->IsToggled());
  EXPECT_EQ(mgr->GetCapture(), nullptr);

  // Released outside: no click.
  owner->got.clear();
  Down(30, 30);
  Move(80, 70, true);
  Up(80, 70);
  Deliver();
  EXPECT_EQ(Codes(owner), (std::vector<uint32>{kBtnNotifyPressed, kBtnNotifyPressed}));
  EXPECT_TRUE(b->IsToggled());

  // With the track bit the pressed look follows the pointer out and back in.
  b->SetStyle(kBtnTrack, true);
  Down(30, 30);
  Pump();
  EXPECT_TRUE(b->HasStyle(kBtnPressed));
  Move(80, 70, true);
  Pump();
  EXPECT_FALSE(b->HasStyle(kBtnPressed));
  Move(35, 25, true);
  Pump();
  EXPECT_TRUE(b->HasStyle(kBtnPressed));
  Up(35, 25);
  Pump();
  EXPECT_FALSE(b->IsToggled());
  b->SetStyle(kBtnTrack, false);
  Deliver();

  // The right button: a right click without the right-click bit, a click with it.
  owner->got.clear();
  Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(30, 30));
  Push(WM_RBUTTONUP, 0, MAKELPARAM(30, 30));
  Deliver();
  EXPECT_EQ(Codes(owner), (std::vector<uint32>{kBtnNotifyPressed, kBtnNotifyPressed, kBtnNotifyRightClick}));
  owner->got.clear();
  b->SetStyle(kBtnRightClick, true);
  Push(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(30, 30));
  Push(WM_RBUTTONUP, 0, MAKELPARAM(30, 30));
  Deliver();
  EXPECT_EQ(Codes(owner),
            (std::vector<uint32>{kBtnNotifyPressed, kBtnNotifyPressed, kBtnNotifyToggled, kBtnNotifyClick}));

  // Trigger on down: the click fires on the press.
  owner->got.clear();
  b->SetStyle(kBtnTriggerOnDown, true);
  b->SetStyle(kBtnRightClick, false);
  Down(30, 30);
  Deliver();
  EXPECT_EQ(Codes(owner), (std::vector<uint32>{kBtnNotifyPressed, kBtnNotifyToggled, kBtnNotifyClick}));
  Up(30, 30);
  Deliver();
  EXPECT_EQ(Codes(owner).size(), 4u);

  // Without an owner the notices go nowhere (no broadcast to every window).
  b->SetOwner(nullptr);
  b->SetStyle(kBtnTriggerOnDown, false);
  Click(30, 30);
  Pump();
  EXPECT_EQ(mgr->GetPostedCount(), 0u);
}

// Disabled while held down, the button never sees the release: it must not
// stay pressed, and the first press after it is enabled again is a click.
TEST_F(Button, DisabledWhileHeldTheNextClickCounts) {
  cJQRefPtr<cLogWin> owner(new cLogWin(1));
  owner->takes = {kWinMsgCommand};
  cJQRefPtr<cJQWinBtn> b = Make(0, nullptr, {20, 20, 60, 40});
  b->SetID(77);
  b->SetOwner(owner);
  Down(30, 30);
  Pump();
  ASSERT_TRUE(b->HasStyle(kBtnPressed));
  b->SetFlag(winflag_enabled, false);
  Up(30, 30);
  Pump();
  EXPECT_FALSE(b->HasStyle(kBtnPressed));
  EXPECT_EQ(mgr->GetCapture(), nullptr);
  b->SetFlag(winflag_enabled, true);
  Deliver();
  owner->got.clear();
  Click(30, 30);
  Deliver();
  EXPECT_EQ(Codes(owner), (std::vector<uint32>{kBtnNotifyPressed, kBtnNotifyPressed, kBtnNotifyToggled,
                                               kBtnNotifyClick}));
  EXPECT_EQ(mgr->GetCapture(), nullptr);
}

TEST_F(Button, SpaceClicksEnterClicksWithoutToggleOtherKeysGoToTheOwner) {
  cJQRefPtr<cLogWin> owner(new cLogWin(1));
  owner->takes = {kWinMsgCommand, kWinMsgKeyDown, kWinMsgKeyUp};
  cJQRefPtr<cJQWinBtn> b = Make(0, nullptr, {20, 20, 60, 40});
  b->SetID(5);
  b->SetOwner(owner);
  b->SetSound(0, 11);
  b->SetSound(2, 12);
  mgr->SetFocus(b);

  Push(WM_KEYDOWN, VK_SPACE, 0);
  Push(WM_KEYDOWN, VK_SPACE, 0);  // auto-repeat: the held space does nothing more
  Pump();
  EXPECT_TRUE(b->HasStyle(kBtnPressed));
  Push(WM_KEYUP, VK_SPACE, 0);
  Deliver();
  EXPECT_FALSE(b->HasStyle(kBtnPressed));
  EXPECT_TRUE(b->IsToggled());
  EXPECT_EQ(Codes(owner).back(), kBtnNotifyClick);
  EXPECT_EQ(b->GetSoundRequests(), 2u);  // press and click (no release sound set)

  owner->got.clear();
  Push(WM_KEYDOWN, VK_RETURN, 0);
  Deliver();
  EXPECT_EQ(Notices(owner), (std::vector<std::vector<uint32>>{{kBtnNotifyClick, 5, 1}}));
  EXPECT_TRUE(b->IsToggled());
  EXPECT_EQ(b->GetSoundRequests(), 2u);

  Push(WM_KEYDOWN, 'A', 0);
  Push(WM_KEYUP, 'A', 0);
  Pump();
  ASSERT_EQ(owner->Of(kWinMsgKeyDown).size(), 1u);
  EXPECT_EQ(owner->Of(kWinMsgKeyDown)[0].p1, JQValueWord('A'));
  EXPECT_EQ(owner->Of(kWinMsgKeyUp).size(), 1u);
}

TEST_F(Button, BevelledBoxRaisedSunkenAndHighlighted) {
  cJQRefPtr<cJQWinBtn> b = Make(0, nullptr, {10, 10, 50, 30});
  const cJQRect none{0, 0, 0, 0};
  b->SetImage(kBtnKindToggle, nullptr, &none);  // frames but no image: the plain box
  struct sCase {
    uint32 style;
    uint32 topLeft, bottomRight, inner;
  } cases[] = {
      {0, 0xF8F8F8, 0x888888, 0xC0C0C0},
      {kBtnPressed, 0x888888, 0xF8F8F8, 0xC0C0C0},
      {kBtnToggled, 0x888888, 0xF8F8F8, 0xC0C0C0},
      {kBtnHighlighted, 0xF8F8F8, 0x888888, 0xFFFFFF},
  };
  for (const sCase& c : cases) {
    b->SetStyle(kBtnPressed | kBtnToggled | kBtnHighlighted, false);
    b->SetStyle(c.style, true);
    Frame();
    EXPECT_EQ(At(30, 10), c.topLeft) << std::hex << c.style;
    EXPECT_EQ(At(10, 20), c.topLeft) << std::hex << c.style;
    EXPECT_EQ(At(30, 29), c.bottomRight) << std::hex << c.style;
    EXPECT_EQ(At(49, 20), c.bottomRight) << std::hex << c.style;
    EXPECT_EQ(At(11, 20), c.inner) << std::hex << c.style;  // the highlight frame one pixel inside
    EXPECT_EQ(At(30, 20), 0xC0C0C0u) << std::hex << c.style;
    EXPECT_EQ(At(9, 20), 0u);
  }
  // No fill: nothing drawn.
  b->SetStyle(kBtnHighlighted, false);
  b->SetStyle(kBtnNoFill, true);
  Frame();
  EXPECT_EQ(InkBox(0, {0, 0, 120, 80}).left, INT_MAX);
}

TEST_F(Button, FourFrameStripAndEightFrameCheckBoxAreBlitted) {
  cJQRefPtr<cIJQDrawSurface> four = Strip(4, 10, 8, kFour);
  cJQRefPtr<cJQWinBtn> push = Make(kBtnKindStandard, four, {4, 4, 14, 12});
  struct sState {
    uint32 style;
    bool enabled;
    uint32 colour;
  } states[] = {{0, true, kFour[1]}, {kBtnPressed, true, kFour[2]}, {kBtnHighlighted, true, kFour[3]},
                {0, false, kFour[0]}};
  for (const sState& s : states) {
    push->SetStyle(kBtnPressed | kBtnHighlighted, false);
    push->SetStyle(s.style, true);
    push->SetFlag(winflag_enabled, s.enabled);
    Frame();
    EXPECT_EQ(InkBox(0, {0, 0, 40, 30}), (cJQRect{4, 4, 14, 12}));
    EXPECT_EQ(At(8, 8), s.colour) << std::hex << s.style;
  }
  main->RemoveChild(push);

  // The check box: left caption alignment puts the box at the right edge.
  cJQRefPtr<cIJQDrawSurface> eight = Strip(8, 8, 8, kEight);
  cJQRefPtr<cJQWinBtn> check = Make(kBtnKindCheck, eight, {20, 20, 60, 32});
  check->SetCaptionAlign(1);
  check->SetToggle(true);
  Frame();
  EXPECT_EQ(InkBox(0, {0, 0, 120, 80}), (cJQRect{52, 22, 60, 30}));
  EXPECT_EQ(At(55, 25), kEight[0]);
  check->SetCaptionAlign(0);
  check->SetToggle(false);
  check->SetStyle(kBtnHighlighted, true);
  Frame();
  EXPECT_EQ(InkBox(0, {0, 0, 120, 80}), (cJQRect{20, 22, 28, 30}));
  EXPECT_EQ(At(24, 25), kEight[3]);

  // A push button stretched with its caption on: the frame is sliced in nine.
  main->RemoveChild(check);
  cJQRefPtr<cIJQDrawSurface> nine = Memory(4 * 9, 9);
  for (sint32 y = 0; y < 9; ++y)
    for (sint32 x = 0; x < 36; ++x) nine->SetPixel(x, y, 0xFF000000u | ((x % 9) / 3 == 1 && y / 3 == 1 ? 0x0000FF : 0x00FF00));
  cJQRefPtr<cJQWinBtn> wide = Make(kBtnKindStandard, nine, {10, 10, 40, 25});
  wide->SetStyle(kBtnShowCaption, true);
  Frame();
  EXPECT_EQ(InkBox(0, {0, 0, 120, 80}), (cJQRect{10, 10, 40, 25}));
  EXPECT_EQ(At(11, 11), 0x00FF00u);  // corner
  EXPECT_EQ(At(25, 17), 0x0000FFu);  // centre tiled over the middle
  EXPECT_EQ(At(38, 23), 0x00FF00u);
}

TEST_F(Button, PresetsStyleIdsAndToggleHelpers) {
  cJQRefPtr<cIJQDrawSurface> four = Strip(4, 10, 8, kFour);
  ctrl->SetImage(kButtonImageID, four);
  cJQString caption("Go");
  cJQRefPtr<cIJQWinBtn> push;
  push.Attach(ctrl->CreatePushButton(7, &caption, nullptr, nullptr, 0x1234));
  ASSERT_TRUE(push);
  EXPECT_EQ(push->GetID(), 7u);
  EXPECT_STREQ(push->GetCaption().ToChar(), "Go");
  EXPECT_EQ(push->GetKind(), kBtnKindStandard);
  EXPECT_EQ(push->GetFrameWidth(), 10);  // the default image
  EXPECT_EQ(push->GetWindow()->GetTag(), 0x1234u);
  EXPECT_EQ(push->GetWindow()->GetParent(), nullptr);

  struct sCase {
    uint32 style, kind;
  } cases[] = {{0x88963E15, 2}, {0xC8963E1D, 2}, {0x68963E21, 3}, {0xE8963E24, 3}, {0xA8963E4B, 4}, {0x68963E48, 4}};
  for (const sCase& c : cases) {
    cJQRefPtr<cIJQWinBtn> b;
    ASSERT_TRUE(ctrl->CreateStandardControl(c.style, kIIDJQWinBtn, b.AsOutVoid())) << std::hex << c.style;
    EXPECT_EQ(b->GetKind(), c.kind) << std::hex << c.style;
  }
  // The check button without its image: 128 wide, right caption, gutters 2.
  cJQRefPtr<cIJQWinBtn> check;
  ASSERT_TRUE(ctrl->CreateStandardControl(0xA8963E4B, kIIDJQWinBtn, check.AsOutVoid()));
  cJQRect frame;
  check->GetFrameRect(&frame);
  EXPECT_EQ(frame, (cJQRect{0, 0, 16, 32}));
  uint32 alignment = 0;
  check->GetCaptionAlign(&alignment);
  EXPECT_EQ(alignment, 2u);

  // The tool screens' helpers toggle a button found by ID.
  cJQRefPtr<cJQWinBtn> b = Make(kBtnKindToggle, four, {0, 0, 10, 8});
  b->SetID(0x99);
  EXPECT_TRUE(nJQWinUtil::SetButtonToggleByID(main, 0x99, true));
  EXPECT_TRUE(b->IsToggled());
  EXPECT_TRUE(nJQWinUtil::IsButtonToggledByID(main, 0x99));
  EXPECT_TRUE(nJQWinUtil::SetButtonToggleByID(main, 0x99, false));
  EXPECT_FALSE(nJQWinUtil::IsButtonToggledByID(main, 0x99));
  EXPECT_FALSE(nJQWinUtil::SetButtonToggleByID(main, 0x98, true));
}
