// The text entry controls drawn through the headless device and driven by
// synthetic input: text, selection, caret, focus outline, password
// characters and both kinds of scroll bar read back from the frame; typed
// ASCII, two-byte and Thai text, Shift selection, double-click word
// selection, a drag that auto-scrolls, and a paste from the headless
// clipboard. Double clicks run on the controls' test clock.
#include <gtest/gtest.h>

#include <climits>

#include "framework/util/JQClipboardService.h"
#include "ui/controls/JQWinScrollbar2.h"
#include "ui/tests/support/UITextEntryFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

constexpr uint32 kFlags = kTextEditEditable | kTextEditOpaque | kTextEditAllowUndo | kTextEditClipboard |
                          kTextEditCaretVisible;
constexpr uint32 kWhite = 0xFFFFFF, kBlue = 0x0000FF, kRed = 0xFF0000, kGreen = 0x00FF00;

class TextEntryDraw : public cTextEntryFixture {
 protected:
  // The bounding box of the pixels inside `area` that differ from `background`.
  cJQRect Ink(uint32 background, cJQRect area) const {
    cJQRect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (sint32 y = area.top; y < area.bottom; ++y)
      for (sint32 x = area.left; x < area.right; ++x)
        if ((At(x, y) & 0xFFFFFF) != background) {
          box.left = std::min(box.left, x);
          box.top = std::min(box.top, y);
          box.right = std::max(box.right, x + 1);
          box.bottom = std::max(box.bottom, y + 1);
        }
    return box;
  }
  size_t CountColor(uint32 color, cJQRect area) const {
    size_t n = 0;
    for (sint32 y = area.top; y < area.bottom; ++y)
      for (sint32 x = area.left; x < area.right; ++x) n += (At(x, y) & 0xFFFFFF) == color;
    return n;
  }
  void Key(UINT vk, bool down = true) { Push(down ? WM_KEYDOWN : WM_KEYUP, vk, 1); }
  void Press(UINT vk) {
    Key(vk);
    Key(vk, false);
  }
  void Down(sint32 x, sint32 y) {
    Push(WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    Push(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    Pump();
  }
  void Up(sint32 x, sint32 y) {
    Push(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    Pump();
  }
  void Focus(cIJQWin* w) {
    mgr->SetFocus(w);
    Pump();
  }
};

}  // namespace

TEST_F(TextEntryDraw, TextSelectionAndOutline) {
  cJQRefPtr<cSoundEdit> edit = Edit(kFlags | kTextEditOutline, {20, 20, 180, 60});
  edit->SetText("Wall", 0, false);
  edit->SetColor(kTextEditColorHighlight, 0xFF0000FF);
  edit->SetColor(kTextEditColorOutline, 0xFF00FF00);
  Frame();
  // The text starts after the left gutter; no outline without the focus.
  const cJQRect ink = Ink(kWhite, {20, 20, 180, 60});
  ASSERT_NE(ink.left, INT_MAX);
  EXPECT_GE(ink.left, 20 + 5);
  EXPECT_LE(ink.left, 20 + 8);
  EXPECT_EQ(At(20, 20) & 0xFFFFFF, kWhite);

  Focus(edit);
  edit->SetSelection(0, 4);
  Frame();
  // The focus frame in the outline colour, the selection in the highlight colour.
  EXPECT_EQ(At(20, 20) & 0xFFFFFF, kGreen);
  EXPECT_EQ(At(179, 59) & 0xFFFFFF, kGreen);
  sint32 x4 = 0, y = 0;
  edit->PointFromLineCol(0, 4, &x4, &y);
  EXPECT_GT(CountColor(kBlue, {20 + 5, 20, 20 + x4, 20 + edit->GetLineHeight()}), size_t(x4 - 5));
  EXPECT_EQ(At(20 + x4 + 3, 21) & 0xFFFFFF, kWhite);
  // Unfocused the selection is not drawn, unless the edit always shows it.
  Focus(main);
  Frame();
  EXPECT_EQ(CountColor(kBlue, {20, 20, 180, 60}), 0u);
  edit->AddFlags(kTextEditShowSelection);
  Frame();
  EXPECT_GT(CountColor(kBlue, {20, 20, 180, 60}), 0u);
}

TEST_F(TextEntryDraw, CaretWidthFollowsTheLineHeight) {
  // Fonts whose line heights are 23 and 24.
  for (sint32 wanted : {23, 24}) {
    cIJQFont* sized = nullptr;
    for (sint32 size = 8; size < 40 && !sized; ++size) {
      cIJQFont* f = MakeFont(size);
      if (f && f->GetLineHeight(0, 0) == wanted)
        sized = f;
      else if (f)
        f->Release();
    }
    ASSERT_NE(sized, nullptr) << wanted;
    cJQRefPtr<cSoundEdit> edit = Edit(kFlags, {20, 20, 180, 100});
    edit->SetFont(sized);
    sized->Release();
    edit->SetColor(kTextEditColorCaret, 0xFFFF0000);
    edit->SetText("ab", 0, false);
    ASSERT_EQ(edit->GetLineHeight(), wanted);
    Focus(edit);
    edit->OnKeyDown(35, kWinModCtrl);  // End shows the caret at once
    ASSERT_TRUE(edit->IsCaretShown());
    Frame();
    sint32 x = 0, y = 0;
    edit->PointFromLineCol(0, 2, &x, &y);
    const sint32 thickness = wanted < 24 ? 1 : 2;
    EXPECT_EQ(CountColor(kRed, {20, 20, 180, 100}), size_t(thickness * (wanted - 1))) << wanted;
    EXPECT_EQ(At(20 + x, 20 + wanted / 2) & 0xFFFFFF, kRed);
    EXPECT_EQ(At(20 + x + thickness - 1, 20 + wanted / 2) & 0xFFFFFF, kRed);
    EXPECT_NE(At(20 + x + thickness, 20 + wanted / 2) & 0xFFFFFF, kRed);
    // The blink message toggles it off.
    mgr->PostMessage(edit, kMsgTextEditCaretBlink, 0, 0, 0);
    Tick();
    Frame();
    EXPECT_EQ(CountColor(kRed, {20, 20, 180, 100}), 0u);
    owner->RemoveChild(edit);
  }
}

TEST_F(TextEntryDraw, PasswordShowsOneStarPerCharacter) {
  cJQRefPtr<cSoundEdit> secret = Edit(kFlags | kTextEditPassword, {20, 20, 180, 50});
  secret->SetText("a\xC3\xA9z", 0, false);
  cJQRefPtr<cSoundEdit> plain = Edit(kFlags, {20, 80, 180, 110});
  plain->SetText("***", 0, false);
  Frame();
  const cJQRect a = Ink(kWhite, {20, 20, 180, 50}), b = Ink(kWhite, {20, 80, 180, 110});
  ASSERT_NE(a.left, INT_MAX);
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
  EXPECT_EQ(a.bottom - a.top, b.bottom - b.top);
  EXPECT_EQ(secret->GetPasswordText(), "***");
}

TEST_F(TextEntryDraw, OwnAndSuppliedScrollBars) {
  cJQRefPtr<cSoundEdit> edit = Edit(kFlags | kTextEditVScroll, {20, 20, 120, 80});
  edit->SetText("1\n2\n3", 0, false);
  EXPECT_FALSE(edit->IsVScrollbarVisible());
  edit->SetText("1\n2\n3\n4\n5\n6\n7\n8\n9", 0, false);
  ASSERT_TRUE(edit->IsVScrollbarVisible());
  cIJQWin* bar = edit->GetVBarWindow();
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->GetRight(), 100);
  EXPECT_EQ(edit->GetTextWidth(), 100 - 10 - bar->GetWidth());
  Frame();
  EXPECT_NE(At(20 + 100 - 2, 40) & 0xFFFFFF, kWhite);  // the bar is drawn at the right edge
  // Its value follows the top line, and moving it scrolls the text.
  edit->ScrollLineDown();
  cJQRefPtr<cIJQWinScrollbar> own;
  ASSERT_TRUE(bar->QueryInterface(kIIDJQWinScrollbar, own.AsOutVoid()));
  EXPECT_EQ(own->GetValue(), 1);
  own->SetValue(3);
  edit->SendMessageTo(edit, kWinMsgCommand, kSliderNotifyChanged, 0, 0);
  EXPECT_EQ(edit->GetTopLine(), 3u);

  // A supplied image scroll bar replaces the own one.
  cJQRefPtr<cJQWinScrollbar2> supplied(new cJQWinScrollbar2());
  supplied->SetArea(0, 0, 12, 40);
  ASSERT_TRUE(edit->SetVScrollbar(supplied));
  EXPECT_EQ(supplied->GetParent(), static_cast<cIJQWin*>(edit.get()));
  EXPECT_EQ(edit->GetVBarWindow(), static_cast<cIJQWin*>(supplied.get()));
  EXPECT_TRUE(edit->IsVScrollbarVisible());
  EXPECT_EQ(supplied->GetRight(), 100);
  sint32 maximum = 0;
  supplied->GetMax(&maximum);
  EXPECT_EQ(maximum, 9);
  supplied->SetValue(2, false);
  edit->SendMessageTo(edit, kScrollbar2MsgChanged, 0, 0, 2);
  EXPECT_EQ(edit->GetTopLine(), 2u);
  // Removing it leaves no bar.
  ASSERT_TRUE(edit->SetVScrollbar(nullptr));
  EXPECT_EQ(edit->GetVBarWindow(), nullptr);
}

TEST_F(TextEntryDraw, LineInputDrawsTextCaretAndFrame) {
  cJQRefPtr<cSoundLineInput> input = Input({20, 20, 150, 44});
  input->SetFillColor(255, 255, 255);
  input->SetOutlineColorNative(0, 0xFF00FF00);
  input->SetTextChars("Wall");
  Frame();
  EXPECT_EQ(At(20, 20) & 0xFFFFFF, kGreen);
  EXPECT_EQ(At(149, 43) & 0xFFFFFF, kGreen);
  const cJQRect ink = Ink(kWhite, {21, 21, 149, 43});
  ASSERT_NE(ink.left, INT_MAX);
  EXPECT_LE(ink.left, 20 + 2 + 2);
  // Focused with the caret at the end: a black caret line after the text.
  Focus(input);
  input->OnKeyDown(35, 0);
  Frame();
  const cJQRect withCaret = Ink(kWhite, {21, 21, 149, 43});
  EXPECT_GT(withCaret.right, ink.right);
  // A selection is painted in the highlight colour.
  input->SetHighlightColorNative(0xFF0000FF);
  input->SetSelection(0, 4);
  Frame();
  EXPECT_GT(CountColor(kBlue, {21, 21, 149, 43}), 20u);
}

TEST_F(TextEntryDraw, TypingThroughTheOutputWindow) {
  cJQRefPtr<cSoundEdit> edit = Edit(kFlags | kTextEditNotifyChange, {20, 20, 180, 100});
  Down(40, 30);
  Up(40, 30);
  ASSERT_EQ(mgr->GetFocus(), static_cast<cIJQWin*>(edit.get()));
  Type(u"a\u00E9\u0E01\u0E48");
  Pump();
  EXPECT_EQ(edit->Text(), "a\xC3\xA9\xE0\xB8\x81\xE0\xB9\x88");
  EXPECT_EQ(Count(kMsgTextEditChanged), 4u);  // the Thai consonant and its mark come one by one
  // Shift+Left twice: the Thai cell and the two-byte letter are selected.
  Key(VK_SHIFT);
  Press(VK_LEFT);
  Press(VK_LEFT);
  Pump();
  Key(VK_SHIFT, false);
  Pump();
  uint32 anchor = 0, end = 0;
  edit->GetSelection(&anchor, &end);
  EXPECT_EQ(anchor, 9u);
  EXPECT_EQ(end, 1u);
  Type(u"b");
  Pump();
  EXPECT_EQ(edit->Text(), "ab");
}

TEST_F(TextEntryDraw, DoubleClickSelectsAWordAndDragAutoScrolls) {
  cJQRefPtr<cSoundEdit> edit = Edit(kFlags, {20, 20, 180, 80});
  edit->SetText("one two three\n1\n2\n3\n4\n5\n6\n7\n8\n9", 0, false);
  sint32 x = 0, y = 0;
  edit->PointFromLineCol(0, 5, &x, &y);
  Down(20 + x, 20 + y + 3);
  Up(20 + x, 20 + y + 3);
  gTextEntryClock += 100;
  Down(20 + x, 20 + y + 3);
  Up(20 + x, 20 + y + 3);
  uint32 anchor = 0, end = 0;
  edit->GetSelection(&anchor, &end);
  EXPECT_EQ(anchor, 4u);
  EXPECT_EQ(end, 7u);

  // A drag below the edit: each auto-scroll tick scrolls a line and extends the selection.
  gTextEntryClock += 1000;
  Down(22, 22);
  Push(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(60, 120));
  Pump();
  EXPECT_TRUE(edit->IsScrollTimerRunning());
  const uint32 top = edit->GetTopLine();
  for (int i = 0; i < 3; ++i) {
    mgr->PostMessage(edit, kMsgTextEditAutoScroll, 0, 0, 0);
    Tick();
  }
  EXPECT_GE(edit->GetTopLine(), top + 3);  // the real timer may add ticks of its own
  edit->GetSelection(&anchor, &end);
  EXPECT_EQ(anchor, 0u);
  uint32 line = 0, column = 0;
  edit->PosToLineCol(&line, &column, end);
  EXPECT_GE(line, top + 3);
  Up(60, 120);
  EXPECT_FALSE(edit->IsScrollTimerRunning());
}

TEST_F(TextEntryDraw, PasteFromTheHeadlessClipboard) {
  cJQClipboardService* clipboard = new cJQClipboardService();
  clipboard->AddRef();
  framework.RegisterService(clipboard);
  ASSERT_TRUE(clipboard->Start());
  ASSERT_TRUE(clipboard->SetText(cJQString("pasted \xC3\xA9"), true, 0));
  {
    cJQRefPtr<cSoundEdit> edit = Edit(kFlags, {20, 20, 180, 100});
    Focus(edit);
    Key(VK_CONTROL);
    Press('V');
    Pump();
    Key(VK_CONTROL, false);
    Pump();
    EXPECT_EQ(edit->Text(), "pasted \xC3\xA9");
    main->DestroyChildren();
  }
  clipboard->Stop();
  framework.UnregisterService(clipboard);
  clipboard->Release();
}
