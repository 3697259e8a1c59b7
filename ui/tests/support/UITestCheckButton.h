/*
 * A control handler answers one style by building a button, and the button stores what it is told
 * in public fields a test can read directly. Toggling goes through the style bits: the toggle
 * setters change bit 0x1 and invalidate, painting picks its fill from that bit, and a left release
 * posts the bit to the owner without changing it. The handler hands out an interface pointer that
 * carries a reference and also notes the raw pointer, so a test can reach each button it made.
 */
#pragma once
// Tests only: a stand-in check button for the option group's items, made by
// a control handler for the item style (0xA8963E4B) so that the group gets it
// through the control manager as it would get the real button. It keeps what
// the group sets (toggled and caption bits, font, image kind, label colours),
// paints itself in one of two colours by its toggled bit, and on a left click
// posts the button's click Command {kBtnNotifyClick, ID, toggled} to its owner.
#include <gtest/gtest.h>

#include "ui/controls/JQWinBtn.h"
#include "ui/window/JQWin.h"

namespace nUITest {

// Two clearly different fills let a test read the toggled state from a drawn pixel.
constexpr uint32 kTestBtnOnColor = 0xFF20C020, kTestBtnOffColor = 0xFF602060;

class cTestCheckBtn : public cJQWin, public cIJQWinBtn {
 public:
  explicit cTestCheckBtn(sint32 width = 40, sint32 height = 30) { SetSize(width, height); }
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    // The cast matters: the button interface is a second base, so its address differs from that of
    // the window base.
    if (iid == kIIDJQWinBtn) {
      *out = static_cast<cIJQWinBtn*>(this);
      AddRef();
      return true;
    }
    return cJQWin::QueryInterface(iid, out);
  }
  // Both bases share the window's one count, so a reference taken through the button interface
  // keeps the whole window alive.
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  cIJQWin* GetWindow() override { return this; }
  // True when at least one of the asked bits is set: with style 0x4, asking for 0x5 gives true.
  bool HasStyle(uint32 bits) override { return (style & bits) != 0; }
  bool SetStyle(uint32 bits, bool on) override {
    // Bits outside the mask survive: style 0x5 with 0x1 switched off leaves 0x4.
    style = on ? style | bits : style & ~bits;
    Invalidate();
    return true;
  }
  bool ToggleOn() override { return SetStyle(0x1, true); }
  bool ToggleOff() override { return SetStyle(0x1, false); }
  bool IsToggled() override { return HasStyle(0x1); }
  bool SetToggle(bool on) override { return SetStyle(0x1, on); }
  bool GetToggle() override { return HasStyle(0x1); }
  uint32 GetKind() override { return kind; }
  // The surface is stored without taking a reference, and the rectangle is ignored.
  bool SetImage(uint32 k, cIJQDrawSurface* i, const cJQRect*) override {
    kind = k;
    image = i;
    return true;
  }
  bool SetKind(uint32 k) override {
    kind = k;
    return true;
  }
  sint32 GetFrameWidth() override { return 0; }
  sint32 GetFrameHeight() override { return 0; }
  bool GetFrameRect(cJQRect*) override { return false; }
  bool ReplaceImage(cIJQDrawSurface*) override { return false; }
  bool GetImage(cIJQDrawSurface** out) override {
    // Cleared even though the call fails and a surface may be stored, so the caller is not left
    // with a stale pointer.
    if (out) *out = nullptr;
    return false;
  }
  bool SetFont(cIJQFont* f) override {
    font = f;
    return true;
  }
  // Accepted but not stored, which is why the matching getter returns false; caption alignment and
  // gutters behave the same way.
  bool SetFontID(uint32) override { return true; }
  bool GetFontID(uint32*) override { return false; }
  bool SetColorRGB(uint32 index, uint32 rgb) override {
    // Six slots, 0 to 5; index 6 is refused before it can write past the array.
    if (index > 5) return false;
    colors[index] = rgb;
    return true;
  }
  bool SetColor(uint32 index, uint32 pixel) override { return SetColorRGB(index, UnmapColor(pixel)); }
  bool GetColorRGB(uint32 index, uint32* out) override {
    // An unset slot fails like a bad index. A null out is allowed, which turns the call into a
    // test for whether the colour was set.
    if (index > 5 || colors[index] == kUnset) return false;
    if (out) *out = colors[index];
    return true;
  }
  bool GetColor(uint32 index, uint32* out) override { return GetColorRGB(index, out); }
  bool ResetColor(uint32 index) override {
    if (index > 5) return false;
    colors[index] = kUnset;
    return true;
  }
  bool SetCaptionAlign(uint32) override { return true; }
  bool GetCaptionAlign(uint32*) override { return false; }
  bool SetGutters(uint8, uint8, uint8, uint8) override { return true; }
  bool SetGuttersHV(uint8, uint8) override { return true; }
  bool GetGutters(uint8*, uint8*, uint8*, uint8*) override { return false; }
  bool GetGuttersHV(uint8*, uint8*) override { return false; }
  bool SizeToContent() override { return false; }
  bool GetSizeHints(sint32*, sint32*, sint32*, sint32*) override { return false; }
  bool SetTipText(const cIJQString&) override { return false; }
  bool GetTipText(cIJQString*) override { return false; }
  bool ClearTipText() override { return false; }
  bool SetTipFlags(uint32) override { return false; }
  bool GetTipFlags(uint32*) override { return false; }
  bool SetTipOffsets(sint16, sint16) override { return false; }
  bool GetTipOffsets(sint16*, sint16*) override { return false; }
  bool SetTipColor(uint32, uint8, uint8, uint8) override { return false; }
  bool GetTipColor(uint32, uint8*, uint8*, uint8*) override { return false; }
  bool Flash(sint32, uint32) override { return false; }
  bool SetSound(uint32, uint32) override { return false; }
  uint32 GetSound(uint32) override { return 0; }
  void SetID(uint32 id) override { cJQWin::SetID(id); }
  uint32 GetID() override { return cJQWin::GetID(); }
  void SetCaption(const cIJQString& caption) override { cJQWin::SetCaption(caption); }
  cJQString& GetCaption() override { return cJQWin::GetCaption(); }
  bool NotifyClick() override {
    // Posted, not sent, so the owner handles it later. The third word is the state at the release:
    // an untoggled button posts 0, and switching it on is left to the receiver.
    return PostMessageTo(GetOwner(), kWinMsgCommand, kBtnNotifyClick, GetID(), IsToggled() ? 1 : 0);
  }
  bool NotifyRightClick() override { return false; }

  bool OnMouseDownL(sint32, sint32, uint32) override { return true; }
  bool OnMouseUpL(sint32, sint32, uint32) override { return NotifyClick(); }
  bool Draw() override {
    // Without a paint context nothing is filled, yet the draw still reports success.
    if (cIJQPaintContext* pc = GetDrawContext()) {
      pc->SetColor(IsToggled() ? kTestBtnOnColor : kTestBtnOffColor);
      pc->FillRect({0, 0, GetWidth(), GetHeight()});
    }
    return true;
  }

  // Marks a colour slot as never set or reset; storing this exact value would read back as unset.
  static constexpr uint32 kUnset = 0x08000000;
  uint32 style = 0;
  uint32 kind = 0;
  cIJQDrawSurface* image = nullptr;
  cIJQFont* font = nullptr;
  uint32 colors[6] = {kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
};

// Answers the item style with a new stand-in button (sizes taken in turn from
// `sizes`, 40 x 30 when it runs out); other styles go on to the manager.
class cTestCheckBtnHandler : public cIJQWinCtrlHandler {
 public:
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || (iid != kIIDJQWinCtrlHandler && iid != kIIDJQUnknown)) return false;
    *out = static_cast<cIJQWinCtrlHandler*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  // Reaching zero deletes nothing, so the handler can be a plain member of a test, which must keep
  // it alive while others hold references.
  uint32 Release() override { return --refs; }
  bool Attach() override { return true; }
  void Detach() override {}
  bool CreateControl(uint32 style, uint32 iid, void** out) override {
    if (style != 0xA8963E4B) return false;
    sint32 w = 40, h = 30;
    // With one size of 20 x 10 listed, the first button is 20 x 10 and the second 40 x 30. The
    // index keeps advancing across calls, so refilling the list needs it set back to 0.
    if (next < sizes.size()) w = sizes[next].width, h = sizes[next].height, ++next;
    cJQRefPtr<cTestCheckBtn> button(new cTestCheckBtn(w, h));
    made.push_back(button.get());
    // The reference taken here keeps the button alive for the caller once the local pointer lets
    // go on return.
    return button->QueryInterface(iid, out);
  }
  uint32 refs = 0;
  std::vector<cJQWinSize> sizes;
  size_t next = 0;
  // An entry is valid only while someone else holds that button, so don't follow it after the
  // control is destroyed.
  std::vector<cTestCheckBtn*> made;  // not counted
};

}  // namespace nUITest
