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
#include "ui/controls/JQWinTextEntryUtil.h"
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

// A field narrower than its text: wherever the caret is, the line is drawn
// where its character boundary lies in the scrolled view and inside the text
// area; a selection's highlight covers exactly its visible characters.
TEST_F(TextEntryDraw, LineInputCaretAndSelectionFollowTheScrolledText) {
  cJQRefPtr<cSoundLineInput> input = Input({20, 20, 120, 44});
  input->SetFillColor(255, 255, 255);
  input->SetOutlineStyle(0);
  input->SetColor(0, 0xFFFF0000);  // red text: the caret alone is black
  input->SetHighlightColorNative(0xFF0000FF);
  const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
  input->SetTextChars(text.c_str());
  Focus(input);
  const cJQRect area{20, 20, 120, 44};
  const sint32 tx = 20 + 2, right = 120 - 2;
  auto width = [&](uint32 from, uint32 to) {
    nJQTextEntry::cUTF8Scope scope(font);
    return nJQTextEntry::Measure(font, text.data() + from, to - from);
  };
  // Caret at the start, in the middle (moved there with the keys) and at the end.
  input->OnKeyDown(36, 0);
  for (uint32 steps : {0u, 20u, 36u}) {
    input->OnKeyDown(36, 0);
    for (uint32 i = 0; i < steps; ++i) input->OnKeyDown(39, 0);
    uint32 caret = 0;
    input->GetCaretPos(&caret);
    ASSERT_EQ(caret, steps);
    Frame();
    const uint32 first = input->GetFirstVisible();
    ASSERT_LE(first, caret);
    const sint32 x = tx + width(first, caret) + 1 - 2;
    SCOPED_TRACE(testing::Message() << "caret " << caret << " first " << first);
    const cJQRect ink = Ink(kWhite, area);
    ASSERT_NE(ink.left, INT_MAX);
    cJQRect black{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (sint32 yy = area.top; yy < area.bottom; ++yy)
      for (sint32 xx = area.left; xx < area.right; ++xx)
        if ((At(xx, yy) & 0xFFFFFF) == 0)
          black = {std::min(black.left, xx), std::min(black.top, yy), std::max(black.right, xx + 1),
                   std::max(black.bottom, yy + 1)};
    EXPECT_EQ(black.left, std::max(x, 20));
    EXPECT_EQ(black.right, x + 1);
    EXPECT_LE(black.right, right);
    // No text drawn past the text area.
    EXPECT_LE(ink.right, right);
  }
  // A selection partly scrolled out of view: the band from the first visible
  // boundary inside it to its end.
  input->SetSelection(20, 6);
  Frame();
  const uint32 first = input->GetFirstVisible();
  ASSERT_LT(first, 26u);
  const cJQRect band = [&] {
    cJQRect b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (sint32 yy = area.top; yy < area.bottom; ++yy)
      for (sint32 xx = area.left; xx < area.right; ++xx)
        if ((At(xx, yy) & 0xFFFFFF) == kBlue)
          b = {std::min(b.left, xx), std::min(b.top, yy), std::max(b.right, xx + 1), std::max(b.bottom, yy + 1)};
    return b;
  }();
  EXPECT_EQ(band.left, tx + width(first, std::max(first, 20u))) << first;
  EXPECT_EQ(band.right, tx + width(first, 26)) << first;

  // A caret placed past the shown run without scrolling (SetCaretPos does
  // not scroll): no caret line inside the field nor beside it.
  input->SetTextChars("0123456789abcdefghij");
  ASSERT_GT(width(0, 20), right - tx);
  ASSERT_LT(tx + width(0, 20), 200);
  input->SetCaretPos(20);
  ASSERT_EQ(input->GetFirstVisible(), 0u);
  auto snapshot = [&] {
    std::vector<uint32> out;
    for (sint32 yy = area.top; yy < area.bottom; ++yy)
      for (sint32 xx = area.left; xx < 200; ++xx) out.push_back(At(xx, yy) & 0xFFFFFF);
    return out;
  };
  Focus(main);
  Frame();
  const std::vector<uint32> unfocused = snapshot();
  Focus(input);
  Frame();
  EXPECT_TRUE(snapshot() == unfocused);
}

// Lines longer than the edit, scrolled sideways to the caret: the caret line
// is drawn at the caret's character in the scrolled view and inside the edit,
// and a selection's band covers exactly its characters there; plain,
// single-line and password text alike.
TEST_F(TextEntryDraw, EditCaretAndSelectionFollowTheSidewaysScroll) {
  constexpr uint32 kPlain = kTextEditEditable | kTextEditOpaque | kTextEditCaretVisible;
  const std::string line = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (uint32 flags : {kPlain, kPlain | kTextEditSingleLine, kPlain | kTextEditSingleLine | kTextEditPassword}) {
    SCOPED_TRACE(testing::Message() << std::hex << flags);
    const cJQRect area{20, 20, 120, 70};
    cJQRefPtr<cSoundEdit> edit = Edit(flags, area);
    const bool single = (flags & kTextEditSingleLine) != 0;
    edit->SetText(single ? line.c_str() : (line + "\nshort").c_str(), 0, false);
    edit->SetColor(kTextEditColorText, 0xFF00FF00);
    edit->SetColor(kTextEditColorCaret, 0xFFFF0000);
    edit->SetColor(kTextEditColorHighlight, 0xFF0000FF);
    Focus(edit);
    for (uint32 caret : {36u, 18u, 0u}) {
      edit->OnKeyDown(35, 0);  // End: scrolled to the end of the line
      for (uint32 i = caret; i < 36; ++i) edit->OnKeyDown(37, 0);
      ASSERT_EQ(edit->GetCaretPos(), caret);
      ASSERT_TRUE(edit->IsCaretShown());
      Frame();
      sint32 x = 0, y = 0;
      edit->PointFromLineCol(0, caret, &x, &y);
      const cJQRect red = [&] {
        cJQRect b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (sint32 yy = area.top; yy < area.bottom; ++yy)
          for (sint32 xx = area.left; xx < area.right; ++xx)
            if ((At(xx, yy) & 0xFFFFFF) == kRed)
              b = {std::min(b.left, xx), std::min(b.top, yy), std::max(b.right, xx + 1), std::max(b.bottom, yy + 1)};
        return b;
      }();
      SCOPED_TRACE(testing::Message() << "caret " << caret << " at " << x);
      ASSERT_NE(red.left, INT_MAX);
      EXPECT_EQ(red.left, area.left + x);
      EXPECT_GE(red.left, area.left + edit->GetLeftGutter());
      EXPECT_LE(red.right, area.right - edit->GetLeftGutter());
    }
    // Selections after scrolling to the end: one partly in view, one wholly
    // left of it (no band at all, inside the edit or beside it).
    for (auto [from, to] : {std::pair{20u, 26u}, std::pair{6u, 20u}}) {
      edit->OnKeyDown(35, 0);
      edit->SetSelection(from, to);
      Frame();
      sint32 xa = 0, xb = 0, y = 0;
      edit->PointFromLineCol(0, from, &xa, &y);
      edit->PointFromLineCol(0, to, &xb, &y);
      cJQRect blue{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
      for (sint32 yy = area.top; yy < area.bottom; ++yy)
        for (sint32 xx = area.left - 8; xx < area.right + 8; ++xx)
          if ((At(xx, yy) & 0xFFFFFF) == kBlue)
            blue = {std::min(blue.left, xx), std::min(blue.top, yy), std::max(blue.right, xx + 1),
                    std::max(blue.bottom, yy + 1)};
      const sint32 gutter = edit->GetLeftGutter();
      SCOPED_TRACE(testing::Message() << "selection " << from << ".." << to << " at " << xa << ".." << xb);
      if (xb > gutter) {
        EXPECT_EQ(blue.left, area.left + std::max(xa, gutter));
        EXPECT_EQ(blue.right, area.left + std::min(xb, 100 - gutter));
      } else {
        EXPECT_EQ(blue.left, INT_MAX) << blue.left << ".." << blue.right;
      }
    }
    owner->RemoveChild(edit);
  }
}

// A single-line edit whose text ends exactly at the end of the text width:
// the caret after the last character is still drawn inside the edit.
TEST_F(TextEntryDraw, SingleLineCaretAtTheEndOfAnExactlyFittingText) {
  const std::string text = "0123456789";
  sint32 w = 0;
  {
    nJQTextEntry::cUTF8Scope scope(font);
    w = nJQTextEntry::Measure(font, text.data(), uint32(text.size()));
  }
  ASSERT_GT(w, 20);
  cJQRefPtr<cSoundEdit> edit =
      Edit(kTextEditEditable | kTextEditOpaque | kTextEditCaretVisible | kTextEditSingleLine, {20, 20, 20 + w + 10, 50});
  ASSERT_EQ(edit->GetLeftGutter(), 5);
  edit->SetText(text.c_str(), 0, false);
  edit->SetColor(kTextEditColorCaret, 0xFFFF0000);
  Focus(edit);
  edit->OnKeyDown(35, 0);
  ASSERT_TRUE(edit->IsCaretShown());
  Frame();
  EXPECT_GT(CountColor(kRed, {20, 20, 20 + w + 5, 50}), 0u);
}
