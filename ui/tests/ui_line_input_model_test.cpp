// The single-line input driven as a user drives it: text typed through the
// headless display (characters of one to four bytes, control characters),
// keys with and without Shift, presses, drags and releases of the mouse
// routed by the window manager, clicks that move the focus away and back,
// and the owner's calls in between (new texts, caret and selection,
// character limits, read-only, a narrower or wider field). A plain model of
// the field (bytes, caret, selection anchor and end, the first byte shown,
// which follows the scrolling rules exactly) follows every step; after each
// one the text, caret, selection, first shown byte, the change and Return
// notices, the keys handed to the owner and the refusal sounds are compared
// with it, and after each draw pass where the caret line and the selection
// highlight are drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ui/controls/JQWinTextEntryUtil.h"
#include "ui/tests/support/UITextEntryFixture.h"

using namespace nUITest;
using namespace nJQWin;

namespace {

constexpr uint32 kFill = 0xFFFFFFFFu, kNormal = 0xFF2040C0u, kDisabled = 0xFF909090u, kSelected = 0xFFE0E000u;
constexpr uint32 kHighlight = 0xFF00A000u;
constexpr sint32 kTop = 10, kLeft = 10, kHeight = 20;

class LineInputModel : public cTextEntryFixture {
 protected:
  void Key(UINT vk, bool shift = false) {
    if (shift) Push(WM_KEYDOWN, VK_SHIFT, 1);
    Push(WM_KEYDOWN, vk, 1);
    Push(WM_KEYUP, vk, 0xC0000001);
    if (shift) Push(WM_KEYUP, VK_SHIFT, 0xC0000001);
    Pump();
  }
  void Down(sint32 x, sint32 y, bool shift) {
    Push(WM_LBUTTONDOWN, MK_LBUTTON | (shift ? MK_SHIFT : 0), MAKELPARAM(x, y));
    Pump();
  }
  void MoveTo(sint32 x, sint32 y, bool held) {
    Push(WM_MOUSEMOVE, held ? MK_LBUTTON : 0, MAKELPARAM(x, y));
    Pump();
  }
  void Up(sint32 x, sint32 y) {
    Push(WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    Pump();
  }
};

bool Trail(char c) { return (uint8(c) & 0xC0) == 0x80; }

// The field as its rules describe it. Positions are byte offsets.
struct sModel {
  cIJQFont* font = nullptr;
  std::string text;
  uint32 caret = 0, anchor = 0, end = 0, first = 0, limit = 0xFFFFFFFFu;
  sint32 width = 0;  // of the window
  bool editable = true, opaque = true;
  size_t changed = 0, returns = 0;
  std::vector<uint32> sounds;

  uint32 Len() const { return uint32(text.size()); }
  uint32 Start(uint32 p) const {
    p = std::min(p, Len());
    while (p > 0 && p < Len() && Trail(text[p])) --p;
    return p;
  }
  uint32 Next(uint32 p) const {
    if (p >= Len()) return Len();
    do ++p;
    while (p < Len() && Trail(text[p]));
    return p;
  }
  uint32 Prev(uint32 p) const { return p == 0 ? 0 : Start(p - 1); }
  bool Selected() const { return anchor != end; }
  void All(uint32 p) { caret = anchor = end = Start(p); }
  sint32 Measure(uint32 from, uint32 to) const {
    if (to <= from) return 0;
    nJQTextEntry::cUTF8Scope scope(font);
    return nJQTextEntry::Measure(font, text.data() + from, to - from);
  }
  sint32 Area() const { return width - 4; }  // gutters of 2 on either side
  // The caret is kept in view: back to it when it lies at or before the
  // first byte shown, else forward by characters while it lies past the area.
  void Scroll() {
    if (text.empty()) {
      caret = first = 0;
      return;
    }
    first = Start(first);
    if (first >= caret) {
      first = Start(std::min(caret, Len() - 1));
      return;
    }
    while (first < caret && Measure(first, caret) > Area()) first = Next(first);
  }
  // The boundary nearest to x from the first byte shown.
  uint32 At(sint32 x) const {
    const sint32 a = x - 2;
    if (a <= 0) return first;
    uint32 previous = first;
    sint32 previousWidth = 0;
    while (previous < Len()) {
      const uint32 p = Next(previous);
      const sint32 w = Measure(first, p);
      if (w > a) return w - a < a - previousWidth ? p : previous;
      previous = p;
      previousWidth = w;
    }
    return Len();
  }
  // The end of the run of whole characters that fits in the area.
  uint32 VisibleEnd() const {
    uint32 e = first;
    while (e < Len() && Measure(first, Next(e)) <= Area()) e = Next(e);
    return e;
  }
  void Erase(uint32 from, uint32 to) {
    text.erase(from, to - from);
    ++changed;
  }
  void DeleteSelection() {
    const uint32 s = std::min(anchor, end), t = std::max(anchor, end);
    if (editable) Erase(s, t);
    All(s);
  }
  void Typed(const std::string& c) {
    if (!editable) return;
    if (uint8(c[0]) < 32) {
      const uint8 b = uint8(c[0]);
      // Backspace, Tab, line feed, Return and Escape come after their key.
      if (b != 8 && b != 9 && b != 10 && b != 13 && b != 27) sounds.push_back(0);
      return;
    }
    const uint32 selected = std::max(anchor, end) - std::min(anchor, end);
    if (limit != 0xFFFFFFFFu && uint64(Len()) - selected + c.size() > limit) {
      sounds.push_back(1);
      return;
    }
    if (selected) DeleteSelection();
    text.insert(caret, c);
    ++changed;
    caret += uint32(c.size());
    anchor = end = caret;
    Scroll();
  }
  // A key; false when the field hands it to the owner.
  bool KeyDown(uint32 key, bool shift) {
    switch (key) {
      case 8:
        if (Selected()) {
          DeleteSelection();
        } else if (caret > 0 && editable) {
          const uint32 at = Prev(caret);
          Erase(at, caret);
          All(at);
          if (caret == first) first = Start(first > 10 ? first - 10 : 0);
        }
        break;
      case 9:
      case 27:
        return false;
      case 13:
        if (editable) ++returns;
        anchor = end = caret;
        break;
      case 35:
        if (caret == Len()) return true;
        All(Len());
        break;
      case 36:
        if (caret == 0) return true;
        All(0);
        break;
      case 37:
        if (caret > 0) {
          if (shift) {
            caret = Prev(caret);
            if (end > 0) end = Prev(end);
          } else {
            All(Prev(caret));
          }
        } else if (!shift) {
          All(0);
        }
        break;
      case 39:
        if (caret < Len()) {
          if (shift) {
            caret = Next(caret);
            if (end < Len()) end = Next(end);
          } else {
            All(Next(caret));
          }
        } else if (!shift) {
          All(Len());
        }
        break;
      case 46:
        if (Selected()) {
          DeleteSelection();
        } else if (editable && caret < Len()) {
          Erase(caret, Next(caret));
          anchor = end = caret;
        }
        break;
      default:
        return true;
    }
    Scroll();
    return true;
  }
};

}  // namespace

TEST_F(LineInputModel, FollowsItsModelThroughSeededInput) {
  // Typed as UTF-16 through the display: one to four bytes in UTF-8, and
  // control characters (one refused, the others following their keys).
  const std::u16string kTyped[] = {u"a", u"W", u" ", u"\u00E9", u"\u20AC", u"\u4E2D", u"\U0001F600", u"\x01", u"\t"};
  const uint32 kKeys[] = {VK_BACK, VK_DELETE, VK_HOME, VK_END, VK_LEFT, VK_RIGHT, VK_RETURN, VK_TAB, VK_ESCAPE, 'Q'};
  for (uint32 seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed * 104729u);
    auto pick = [&](sint32 lo, sint32 hi) { return std::uniform_int_distribution<sint32>(lo, hi)(random); };
    const sint32 width = pick(30, 170);
    cJQRefPtr<cSoundLineInput> input = Input({kLeft, kTop, kLeft + width, kTop + kHeight});
    input->SetFillColorNative(kFill);
    input->SetColor(0, kNormal);
    input->SetColor(1, kDisabled);
    input->SetColor(2, kSelected);
    input->SetHighlightColorNative(kHighlight);
    input->sounds.clear();
    owner->got.clear();
    sModel model;
    model.font = font;
    model.width = width;
    bool focus = false;
    sint32 pointerX = -1;  // where a held press last set the selection end
    bool held = false, enabled = true;
    auto utf8 = [](const std::u16string& units) {
      std::string out;
      for (size_t i = 0; i < units.size(); ++i) {
        uint32 c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size())
          c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        if (c < 0x80) {
          out += char(c);
        } else if (c < 0x800) {
          out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
          out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
        } else {
          out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F)), out += char(0x80 | (c >> 6 & 0x3F));
          out += char(0x80 | (c & 0x3F));
        }
      }
      return out;
    };
    for (int step = 0; step < 300; ++step) {
      const sint32 op = pick(0, 14);
      SCOPED_TRACE(testing::Message() << "step " << step << " op " << op << " text '" << model.text << "'");
      const size_t keysBefore = owner->Of(kWinMsgKeyDown).size();
      size_t keysDue = 0;
      switch (op) {
        case 0:
        case 1:
        case 2: {  // typing, where the focus is
          const std::u16string& c = kTyped[pick(0, 8)];
          Type(c);
          Pump();
          if (focus) model.Typed(utf8(c));
          break;
        }
        case 3:
        case 4:
        case 5: {  // a key, with or without Shift
          const uint32 key = kKeys[pick(0, 9)];
          const bool shift = pick(0, 2) == 0;
          Key(key, shift);
          if (focus && !model.KeyDown(key, shift)) ++keysDue;
          break;
        }
        case 6:
        case 7: {  // a press on the field (Shift now and then), or beside it on the owner
          const bool on = pick(0, 4) != 0;
          const sint32 x = on ? pick(0, model.width - 1) : pick(0, 199);
          const sint32 y = on ? kTop + pick(0, kHeight - 1) : kTop + kHeight + pick(5, 100);
          const bool shift = pick(0, 3) == 0;
          if (held) {  // the press before is let go first, where it was dragged
            Up(kLeft + pointerX, kTop + 5);
            held = false;
          }
          Down(kLeft + x, y, shift);
          if (!on || !enabled) {  // a disabled field lets the press through to the owner
            focus = false;
            Up(kLeft + x, y);
            break;
          }
          focus = true;
          if (!model.editable) {
            Up(kLeft + x, y);
            break;
          }
          held = true;
          pointerX = x;
          const uint32 p = model.At(x);
          if (shift)
            model.caret = p;
          else
            model.All(p);
          model.end = model.caret;
          model.Scroll();
          break;
        }
        case 8: {  // a drag while held, past either end now and then
          const sint32 x = pick(0, 3) == 0   ? pick(-kLeft, -1)
                           : pick(0, 3) == 0 ? pick(model.width, 189)
                                             : pick(0, model.width - 1);
          MoveTo(kLeft + x, kTop + pick(-8, kHeight + 8), held);
          if (held) {
            pointerX = x;
            model.end = model.At(x);
          }
          break;
        }
        case 9: {  // the release, where the drag left the pointer or elsewhere
          const sint32 x = pick(0, 1) && pointerX >= 0 ? pointerX : pick(-kLeft, 189);
          Up(kLeft + x, kTop + 5);
          if (held && x != pointerX) model.end = model.At(x);
          held = false;
          break;
        }
        case 10:  // a draw pass
        case 11:
          break;
        case 14: {  // a run of keys that walks back into a scrolled view and deletes there
          const uint32 run[] = {VK_END, VK_LEFT, VK_BACK};
          for (uint32 i = 0, n = uint32(pick(1, 14)); i < n; ++i) {
            const uint32 key = run[i == 0 ? 0 : pick(0, 2) ? 1 : 2];
            Key(key);
            if (focus) model.KeyDown(key, false);
          }
          break;
        }
        case 12: {  // the owner: a new text, a caret, a selection
          const sint32 what = pick(0, 3);
          if (what == 0) {
            std::string t;
            for (sint32 i = pick(0, 24); i > 0; --i) t += utf8(kTyped[pick(0, 6)]);
            input->SetTextChars(t.c_str());
            uint32 keep = uint32(std::min<uint64>(model.limit, t.size()));
            while (keep > 0 && keep < t.size() && Trail(t[keep])) --keep;
            model.text = t.substr(0, keep);
            ++model.changed;
            model.All(0);
            model.first = 0;
          } else if (what == 1) {
            const uint32 p = uint32(pick(0, sint32(model.Len()) + 3));
            input->SetCaretPos(p);
            model.All(p);
          } else {
            uint32 start = uint32(pick(0, sint32(model.Len()) + 3));
            const sint32 length = pick(-8, 8);
            input->SetSelection(start, length);
            const uint32 n = model.Len();
            if (start >= n) start = n == 0 ? 0 : model.Start(n - 1);
            start = model.Start(start);
            model.anchor = start;
            model.end = model.caret = model.Start(uint32(std::clamp<sint64>(sint64(start) + length, 0, n)));
            model.Scroll();
          }
          break;
        }
        case 13: {  // the owner: a limit, read-only or editable, a new width, the highlight's
                    // opacity, disabled (losing the focus and a held press) or enabled
          const sint32 what = pick(0, 4);
          if (what == 0) {
            model.limit =
                pick(0, 2) == 0 ? 0xFFFFFFFFu : uint32(std::max<sint32>(0, sint32(model.Len()) + pick(-4, 8)));
            input->SetCharLimit(model.limit);
          } else if (what == 1) {
            model.editable = pick(0, 3) != 0;
            input->SetEditable(model.editable);
          } else if (what == 2) {
            model.width = pick(30, 170);
            input->SetArea(kLeft, kTop, kLeft + model.width, kTop + kHeight);
          } else if (what == 4) {
            enabled = !enabled;
            input->SetFlag(winflag_enabled, enabled);
            Pump();
            if (!enabled) focus = held = false;
          } else {
            // Only a fully opaque highlight is drawn; values outside 0 .. 1 are held to it.
            static const float32 alphas[] = {1.0f, 0.5f, 0.0f, 2.0f, -1.0f};
            const float32 alpha = alphas[pick(0, 4)];
            input->SetHighlightAlpha(alpha);
            model.opaque = alpha >= 1.0f;
            float32 got = -5.0f;
            input->GetHighlightAlpha(&got);
            ASSERT_EQ(got, std::clamp(alpha, 0.0f, 1.0f));
          }
          break;
        }
      }
      ASSERT_FALSE(HasFatalFailure());
      ASSERT_EQ(input->Text(), model.text);
      uint32 caret = 99, start = 99;
      sint32 length = 99;
      input->GetCaretPos(&caret);
      input->GetSelection(&start, &length);
      ASSERT_EQ(caret, model.caret);
      ASSERT_EQ(start, model.anchor);
      ASSERT_EQ(length, sint32(sint64(model.end) - sint64(model.anchor)));
      ASSERT_EQ(input->GetFirstVisible(), model.first);
      ASSERT_EQ(CountCommand(kLineInputNotifyChanged), model.changed);
      ASSERT_EQ(CountCommand(kLineInputNotifyReturn), model.returns);
      ASSERT_EQ(input->sounds, model.sounds);
      if (focus) {
        ASSERT_EQ(owner->Of(kWinMsgKeyDown).size() - keysBefore, keysDue);
      }
      ASSERT_EQ(mgr->GetFocus() == input.get(), focus);
      if (op != 10 && op != 11) continue;
      // What is drawn: the caret line, or the highlight under the selection.
      Frame();
      ASSERT_EQ(input->GetFontRef(), font);
      const sint32 th = font->GetLineHeight(0, 0);
      const sint32 ty = (kHeight - th) / 2;
      const uint32 visibleEnd = model.VisibleEnd();
      const bool caretShown = focus && !model.Selected() && model.editable && model.caret >= model.first;
      const sint32 caretX = 2 + model.Measure(model.first, std::min(model.caret, model.Len())) + (th < 24 ? 1 : 0) - 2;
      for (sint32 x = 1; x < model.width - 1; ++x) {
        const uint32 mid = At(kLeft + x, kTop + ty + th / 2) & 0xFFFFFF;
        ASSERT_EQ(mid == 0, caretShown && x == caretX) << "caret column " << x << " caret x " << caretX;
      }
      sint32 x0 = 0, x1 = 0;
      if (focus && model.Selected() && model.opaque) {
        const uint32 s0 = std::clamp(std::min(model.anchor, model.end), model.first, visibleEnd);
        const uint32 s1 = std::clamp(std::max(model.anchor, model.end), model.first, visibleEnd);
        x0 = 2 + model.Measure(model.first, s0);
        x1 = 2 + model.Measure(model.first, s1);
      }
      for (sint32 x = 1; x < model.width - 1; ++x) {
        const uint32 top = At(kLeft + x, kTop + 1) & 0xFFFFFF;
        ASSERT_EQ(top, (x >= x0 && x < x1 ? kHighlight : kFill) & 0xFFFFFF) << "highlight column " << x;
      }
    }
    Up(0, 150);
    mgr->SetFocus(nullptr);
    owner->RemoveChild(input);
  }
}
