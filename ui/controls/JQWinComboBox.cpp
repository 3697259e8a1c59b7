/*
 * Runs a combo box from three parts: the items kept here, a text edit child that shows the chosen
 * text, and a list box built anew for each drop. A click or Alt with the down key leads to
 * DropDown, which fills the list from the items, runs it modally and turns the result into a
 * selection; SetSelection then writes the text to the field and tells the owner. The field is
 * looked up by its child ID on each use, so setters work before it exists. Create fetches the
 * missing image, colours and font before it builds the field, and Destroy lets image and font go
 * again.
 */
#include "ui/controls/JQWinComboBox.h"

#include <algorithm>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/raster/JQControlDraw.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinTextEdit.h"
#include "ui/controls/JQWinValueCtrlUtil.h"

namespace {

constexpr uint32 kComboFillColorID = 0xA8963FB2;
constexpr uint32 kComboSelectionColorID = 0x88963FB4;

// Without a control manager the three bytes stay 0 and the result is opaque black.
uint32 CtrlColorARGB(cIJQWinCtrlMgr* ctrl, uint32 id) {
  uint8 r = 0, g = 0, b = 0;
  if (ctrl) ctrl->GetColorRGB(id, &r, &g, &b);
  return JQWinOpaque(r, g, b);
}

// The field's colour slot of each combo colour (4, the list's frame, has none).
constexpr sint32 kFieldSlot[6] = {kTextEditColorText, kTextEditColorDisabled, kTextEditColorHilited,
                                  kTextEditColorHilitedBkg, -1, -1};

}  // namespace

// No field exists yet, so the fill colour just lands in the window; CreateEditField copies it to
// the field later.
cJQWinCombo::cJQWinCombo(bool editable) : mbEditable(editable) {
  if (cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr()) SetFillColorNative(ctrl->GetColorNative(kComboFillColorID));
}

// Covers a combo box that was given a font or an image but not created. After Destroy on a created
// one both pointers are null, so nothing is released twice.
cJQWinCombo::~cJQWinCombo() {
  if (mpFont) mpFont->Release();
  mpFont = nullptr;
  if (mpArrowImage) mpArrowImage->Release();
  mpArrowImage = nullptr;
}

bool cJQWinCombo::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinCombo) {
    *out = static_cast<cIJQWinCombo*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// ---- The field -----------------------------------------------------------------------------

cIJQWin* cJQWinCombo::GetEditFieldRaw() { return FindChildByID(kComboEditID); }

// Returns a borrowed pointer, or null without a field. GetChildAs hands over a reference, which is
// given back at once, so the result must not be released and is good just while the field remains
// a child.
cIJQWinTextEdit* cJQWinCombo::FieldIf() {
  cIJQWinTextEdit* edit = nullptr;
  if (!GetChildAs(kComboEditID, kIIDJQWinTextEdit, reinterpret_cast<void**>(&edit)) || !edit) return nullptr;
  edit->Release();  // the child list holds it
  return edit;
}

// Builds the field on first request, even before Create. The result can still be null when the
// field could not be made or added.
cIJQWinTextEdit* cJQWinCombo::GetEditField() {
  if (!FieldIf()) CreateEditField();
  return FieldIf();
}

void cJQWinCombo::CreateEditField() {
  if (FieldIf()) return;
  cIJQWinTextEdit* edit = nullptr;
  cIJQFrameWork* framework = JQFrameWorkInstance();
  cIJQCOM* com = framework ? framework->GetCOM() : nullptr;
  // The class directory is tried first, and a directly made text edit stands in when there is no
  // framework or the class cannot be created.
  if (!com || !com->CreateObject(kJQWinTextEditClassID, kIIDJQWinTextEdit, reinterpret_cast<void**>(&edit)) ||
      !edit) {
    cJQWinTextEdit* made = new (std::nothrow) cJQWinTextEdit();
    if (!made) return;
    edit = made;
    // A fresh object gets the reference that CreateObject would have given, so the single Release
    // below fits both paths.
    edit->AddRef();
  }
  cIJQWin* window = edit->GetWindow();
  window->SetID(kComboEditID);
  window->MoveTo(0, 0);
  edit->SetFillColorNative(GetFillColorNative());
  edit->AddFlags(kTextEditSingleLine);
  edit->AddFlags(kTextEditEditable);
  edit->AddFlags(kTextEditNotifyReturn);
  edit->SetFont(mpFont);
  edit->SetLeftGutter(mnGutterX);
  edit->SetTopGutter(mnGutterY);
  edit->AddFlags(kTextEditOutline);
  if (cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr()) edit->SetColorNative(kTextEditColorOutline, ctrl->GetColorNative(kColorDarkEdge));
  // The local reference is dropped once the child list has its own. If AddChild fails, that
  // Release may free the field, so nothing touches it afterwards. SetEditable finds the field
  // through the child list and therefore has to come after AddChild.
  const bool added = AddChild(window);
  edit->Release();
  if (added) SetEditable(mbEditable);
}

// ---- Style, font, colours ------------------------------------------------------------------

void cJQWinCombo::AddStyle(uint32 bits) {
  if (mnStyle & bits) return;
  SetStyleBits(mnStyle | bits);
}

void cJQWinCombo::SetStyleBits(uint32 style) {
  if (style == mnStyle) return;
  // The exclusive or leaves the bits that differ, so the widths are measured again just when
  // kComboAutoWidth itself is switched.
  if ((style ^ mnStyle) & kComboAutoWidth) mbWidthsDirty = true;
  mnStyle = style;
}

void cJQWinCombo::RemoveStyle(uint32 bits) {
  if (mnStyle & bits) SetStyleBits(mnStyle & ~bits);
}

void cJQWinCombo::SetFont(cIJQFont* font) {
  if (font != mpFont) {
    // The new font is held before the old one is let go. Cached text widths belong to the old font
    // and are marked stale.
    if (font) font->AddRef();
    if (mpFont) mpFont->Release();
    mpFont = font;
    mbWidthsDirty = true;
  }
  if (cIJQWinTextEdit* field = FieldIf()) field->SetFont(font);
}

bool cJQWinCombo::GetFontID(uint32* out) {
  if (out) *out = mnFontID;
  // An ID of 0 means none was set: 0 is still written to out, but the answer is false.
  return mnFontID != 0;
}

void cJQWinCombo::SetFontID(uint32 id) {
  mnFontID = id;
  // Before creation, and with no font set, just the ID is recorded; Create loads the font from it.
  // Otherwise the font changes at once, with ID 0 standing for the default font.
  if (!IsCreated() && !mpFont) return;
  if (cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr()) SetFont(ctrl->GetFont(id ? id : kDefaultFontID));
}

bool cJQWinCombo::SetColor(uint32 index, uint32 argb) {
  if (index >= 6) return false;
  if (mColors[index] == argb) return true;
  mColors[index] = argb;
  cIJQWinTextEdit* field = FieldIf();
  if (!field) return true;
  // Slot -1 marks colours the field does not use: 4 goes to the list's frame and 5 to the button
  // box drawn without an image.
  if (kFieldSlot[index] >= 0) {
    if (argb == kComboColorUnset)
      field->ResetColor(uint32(kFieldSlot[index]));
    else
      field->SetColor(uint32(kFieldSlot[index]), argb);
  }
  // Colour 4 shows in the drop list alone and is read when that is built, so the combo box needs
  // no repaint for it.
  if (index != 4) Invalidate();
  return true;
}

bool cJQWinCombo::GetColor(uint32 index, uint32* out) {
  // An unset colour counts as a failure and leaves out untouched, so callers must check the result
  // before they use the value.
  if (index >= 6 || mColors[index] == kComboColorUnset) return false;
  if (out) *out = mColors[index];
  return true;
}

bool cJQWinCombo::SetColorNative(uint32 index, uint32 pixel) { return SetColor(index, UnmapColor(pixel)); }

bool cJQWinCombo::GetColorNative(uint32 index, uint32* out) {
  if (index >= 6 || mColors[index] == kComboColorUnset) return false;
  if (out) *out = MapColor(mColors[index]);
  return true;
}

uint32 cJQWinCombo::MapColorAt(uint32 index) { return index < 6 ? MapColor(mColors[index]) : 0; }

void cJQWinCombo::SetHighlightAlpha(float32 alpha) {
  alpha = std::clamp(alpha, 0.0f, 1.0f);
  // Truncates rather than rounds: 0.5 gives 127, which GetHighlightAlpha reads back as about
  // 0.498. The clamp above keeps the value within one byte for the shift into the top of the
  // colour.
  const uint32 a = uint32(alpha * 255.0f);
  // An unset colour has no colour bytes to keep: the alpha goes with the
  // control manager's selection colour, the one Create would give it.
  uint32 rgb = mColors[3] & 0x00FFFFFF;
  if (mColors[3] == kComboColorUnset) rgb = CtrlColorARGB(JQGetWinCtrlMgr(), kComboSelectionColorID) & 0x00FFFFFF;
  SetColor(3, rgb | a << 24);
}

float32 cJQWinCombo::GetHighlightAlpha() { return float32(mColors[3] >> 24) / 255.0f; }

void cJQWinCombo::SetEditable(bool on) {
  if (cIJQWinTextEdit* field = FieldIf()) {
    if (on) {
      field->AddFlags(kTextEditEditable);
      // The clipboard flag returns just when this method took it away earlier, so a field that had
      // it switched off by someone else does not gain it here.
      if (mbFieldClipboardOff) field->AddFlags(kTextEditClipboard);
      mbFieldClipboardOff = false;
    } else {
      field->RemoveFlags(kTextEditEditable);
      // With its clipboard keys the field would still take clicks for its
      // caret; without them it hands them on, and a click drops the list.
      if (field->HasFlags(kTextEditClipboard)) {
        field->RemoveFlags(kTextEditClipboard);
        mbFieldClipboardOff = true;
      }
    }
  }
  // Recorded without a field too; CreateEditField passes the value on once the field is a child.
  mbEditable = on;
}

// ---- Items ---------------------------------------------------------------------------------

bool cJQWinCombo::RemoveItem(sint32 index) {
  if (index < 0 || index >= Count()) return false;
  mItems.erase(mItems.begin() + index);
  mbWidthsDirty = true;
  // While the list is open it loses the same row, so that its row numbers go on matching the
  // indexes in mItems.
  if (mpDropList) mpDropList->RemoveItems(index, 1);
  return true;
}

bool cJQWinCombo::RemoveItemByText(const cIJQString& text) {
  cJQWinListTextMatcher matcher(text);
  sint32 index = -1;
  // Removes the first match alone; further items that match stay.
  return FindItem(&index, &matcher) && RemoveItem(index);
}

bool cJQWinCombo::RemoveItems(sint32 first, sint32 count) {
  if (first < 0 || first >= Count()) return false;
  // Cuts the count to what is there: with 5 items, first 3 and count 10, two are removed. A
  // negative count becomes 0, which removes nothing and still returns true.
  count = std::clamp(count, 0, Count() - first);
  mItems.erase(mItems.begin() + first, mItems.begin() + first + count);
  mbWidthsDirty = true;
  if (mpDropList) mpDropList->RemoveItems(first, count);
  return true;
}

void cJQWinCombo::RemoveAllItems() {
  mItems.clear();
  mnSelection = -1;
  mbWidthsDirty = true;
  if (mpDropList) mpDropList->RemoveAllItems();
}

bool cJQWinCombo::InsertItem(const cIJQString& text, sint32 index, uint32 data) {
  // With 3 items, -2, 3 and 9 all append at index 3, while -1 and other negative values are
  // refused.
  if (index == -2 || index >= Count())
    index = Count();
  else if (index < 0)
    return false;
  sJQWinListItem item;
  item.text.Assign(text);
  item.data = data;
  mItems.insert(mItems.begin() + index, std::move(item));
  mbWidthsDirty = true;
  // The list row carries 0 instead of the caller's data. The data stays in mItems and is found
  // again through the row's index.
  if (mpDropList) mpDropList->InsertItem(text, index, 0);
  return true;
}

// The pointer leads into mItems, so an insertion or removal can make it invalid; use it at once
// and do not store it. Out of range gives null.
sJQWinListItem* cJQWinCombo::GetItemRecord(sint32 index) {
  return index >= 0 && index < Count() ? &mItems[size_t(index)] : nullptr;
}

bool cJQWinCombo::SetSelection(sint32 index, bool notify) {
  // A bad index changes nothing and sends no notice. Key steps past either end and a drop list
  // result that is no item rely on this refusal. Choosing the current item again does notify.
  if (index < 0 || index >= Count()) return false;
  mnSelection = index;
  if (cIJQWinTextEdit* field = FieldIf()) field->SetTextString(mItems[size_t(index)].text, false);
  Invalidate();
  if (notify) Notify();
  return true;
}

bool cJQWinCombo::GetSelectionText(sint32* index, cIJQString* text) {
  // The index is written even when no item stands behind it; in that case the text is emptied and
  // the result is false.
  if (index) *index = mnSelection;
  // Removals may leave the selection past the end: no item is read then.
  sJQWinListItem* item = GetItemRecord(mnSelection);
  if (text) {
    if (item)
      text->Assign(item->text);
    else
      text->AssignChars("", 0);
  }
  return item != nullptr;
}

bool cJQWinCombo::GetItem(sint32 index, cIJQString* text, uint32* data) {
  sJQWinListItem* item = GetItemRecord(index);
  if (!item) return false;
  if (text) text->Assign(item->text);
  if (data) *data = item->data;
  return true;
}

bool cJQWinCombo::FindItem(sint32* index, cIJQWinListMatcher* matcher) {
  if (!matcher) return false;
  // Searches from the front, so the lowest matching index wins, and index is left untouched when
  // nothing matches.
  for (sint32 i = 0; i < Count(); ++i) {
    if (matcher->Match(mItems[size_t(i)])) {
      if (index) *index = i;
      return true;
    }
  }
  return false;
}

bool cJQWinCombo::FindItemByData(sint32* index, uint32 data) {
  for (sint32 i = 0; i < Count(); ++i) {
    if (mItems[size_t(i)].data == data) {
      if (index) *index = i;
      return true;
    }
  }
  return false;
}

bool cJQWinCombo::GetItemCount(sint32* out) {
  if (out) *out = Count();
  return true;
}

sint32 cJQWinCombo::GetWidestText() {
  // Measures on demand: item, font and auto-width changes just set the flag, so filling a long
  // list costs one pass at the next request. Without items the width is 0.
  if (mbWidthsDirty) {
    mnWidest = 0;
    for (const sJQWinListItem& item : mItems) mnWidest = std::max(mnWidest, nJQWinText::Width(mpFont, item.text.ToChar()));
    mbWidthsDirty = false;
  }
  return mnWidest;
}

// ---- Button and layout ---------------------------------------------------------------------

void cJQWinCombo::SetArrowImage(cIJQDrawSurface* image, const cJQRect* frames) {
  // Setting the same image again skips the reference counting but still works out the frames,
  // since the rectangle may differ.
  if (image != mpArrowImage) {
    if (image) image->AddRef();
    if (mpArrowImage) mpArrowImage->Release();
    mpArrowImage = image;
  }
  if (!mpArrowImage) {
    // Without an image the button is a drawn box, 16 wide and as high as the combo box.
    mnFrameLeft = mnFrameTop = 0;
    mnFrameW = 16;
    mnFrameH = GetHeight();
  } else if (frames) {
    mnFrameLeft = frames->left;
    mnFrameTop = frames->top;
    // The strip holds four frames side by side: a rectangle 64 wide gives frames of 16. A
    // remainder is dropped, so 66 also gives 16.
    mnFrameW = frames->Width() / 4;
    mnFrameH = frames->Height();
  } else {
    mnFrameLeft = mnFrameTop = 0;
    mnFrameW = mpArrowImage->GetWidth() / 4;
    mnFrameH = mpArrowImage->GetHeight();
  }
  // Frame 0 is the disabled look and frame 1 the enabled one; DropDown switches to frame 2 while
  // the list is open.
  mnCurrentFrameX = mnFrameLeft + (GetFlag(winflag_enabled) ? mnFrameW : 0);
  // Grows the combo box until one frame fits, and SetArea lays it out again on the way. A control
  // that is large enough keeps its size.
  if (GetWidth() < mnFrameW || GetHeight() < mnFrameH)
    SetArea(GetLeft(), GetTop(), GetLeft() + std::max(GetWidth(), mnFrameW), GetTop() + std::max(GetHeight(), mnFrameH));
  Invalidate();
}

bool cJQWinCombo::GetArrowImage(cIJQDrawSurface** image, cJQRect* frames) {
  // Borrowed: no reference is added for the caller. The frame rectangle is filled in even when
  // there is no image and the result is false.
  if (image) *image = mpArrowImage;
  if (frames) *frames = {mnFrameLeft, mnFrameTop, mnFrameLeft + 4 * mnFrameW, mnFrameTop + mnFrameH};
  return mpArrowImage != nullptr;
}

void cJQWinCombo::SetButtonGutter(uint8 gutter) {
  mnButtonGutter = gutter;
  Layout(GetWidth(), GetHeight());
}

void cJQWinCombo::GetButtonGutter(uint8* out) {
  if (out) *out = mnButtonGutter;
}

void cJQWinCombo::SetGutters(uint8 x, uint8 y) {
  mnGutterX = x;
  mnGutterY = y;
  if (cIJQWinTextEdit* field = FieldIf()) {
    field->SetLeftGutter(x);
    field->SetTopGutter(y);
  }
  Layout(GetWidth(), GetHeight());
}

void cJQWinCombo::GetGutters(uint8* x, uint8* y) {
  if (x) *x = mnGutterX;
  if (y) *y = mnGutterY;
}

// Uses the rectangle as four numbers, not as corners: left and top are the minimum width and
// height, right and bottom the maximum. With a 16 wide frame, a field and a gutter of 2, the
// minimum width is 16 + 2 + 1 = 19, which leaves the field one pixel.
void cJQWinCombo::GetMinSize(cJQRect* out) {
  if (!out) return;
  sint32 width = mpArrowImage ? mnFrameW : 16;
  if (FieldIf()) width += mnButtonGutter + 1;
  const sint32 height = std::max(mpArrowImage ? mnFrameH : 8, 1);
  *out = {width, height, 0x7FFFFFFF, 0x7FFFFFFF};
}

// Takes the size as arguments because SetArea calls it before the window has the new one. For 120
// by 20 with a 16 by 16 frame and a gutter of 2, the button sits at (104, 2) and the field is 102
// wide. Without an image the button takes the full height.
void cJQWinCombo::Layout(sint32 width, sint32 height) {
  if (!mpArrowImage) mnFrameH = height;
  mnButtonX = width - mnFrameW;
  mnButtonY = (height - mnFrameH) / 2;
  if (cIJQWin* field = GetEditFieldRaw()) field->SetSize(std::max(mnButtonX - mnButtonGutter, 0), height);
  Invalidate();
}

// ---- Window operations ---------------------------------------------------------------------

bool cJQWinCombo::ProcessMessage(cJQWinMessage* message) {
  if (message) {
    switch (message->type) {
      case kMsgTextEditKey:
        Notify();
        return true;
      case kMsgTextEditClick:
      case kMsgTextEditRightClick:
        // A read-only field acts as part of the button, so a click on it opens the list. In an
        // editable field the click belongs to the caret, and the message just ends here.
        if (!mbEditable) DropDown();
        return true;
      default:
        break;
    }
  }
  return cJQWin::ProcessMessage(message);
}

bool cJQWinCombo::Create() {
  if (IsCreated()) return true;
  cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr();
  // Without a manager the image stays null and Draw falls back to the bevelled box.
  if (!mpArrowImage) SetArrowImage(ctrl ? ctrl->GetImage(kComboArrowImageID) : nullptr, nullptr);
  static constexpr struct {
    uint32 index, id;
  } kDefaults[] = {{5, 0x28963F93}, {1, 0x08963FB9}, {2, 0x28963FBC}, {3, kComboSelectionColorID}};
  // Fills in just the colours still unset, so those chosen before creation survive.
  for (const auto& d : kDefaults)
    if (mColors[d.index] == kComboColorUnset && ctrl) SetColor(d.index, CtrlColorARGB(ctrl, d.id));
  if (!mpFont && ctrl) SetFont(ctrl->GetFont(mnFontID ? mnFontID : kDefaultFontID));
  // Fails before the field is built, so a combo box without a font gains no child from this call.
  if (!mpFont) return false;
  CreateEditField();
  // The field and the button frame follow the enabled flag.
  SetFlag(winflag_enabled, GetFlag(winflag_enabled));
  // Puts the text of a selection made earlier into the new field without telling the owner. A
  // selection of -1 is refused, which is fine here.
  SetSelection(mnSelection, false);
  Layout(GetWidth(), GetHeight());
  return cJQWin::Create();
}

bool cJQWinCombo::Destroy() {
  if (IsCreated()) {
    Hide();
    // The pointers are cleared so that a later Create fetches image and font afresh. An image set
    // by the caller is let go as well, and the default one takes its place then.
    if (mpArrowImage) mpArrowImage->Release();
    mpArrowImage = nullptr;
    if (mpFont) mpFont->Release();
    mpFont = nullptr;
  }
  return cJQWin::Destroy();
}

void cJQWinCombo::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  cJQRect minimum;
  GetMinSize(&minimum);
  // A request that is too small grows to the right and downwards while left and top stay: asking
  // for 10 with a minimum of 19 gives left + 19.
  const sint32 width = std::max(right - left, minimum.left), height = std::max(bottom - top, minimum.top);
  // Compares with the old size, so it must run before the base call stores the new one.
  if (width != GetWidth() || height != GetHeight()) Layout(width, height);
  cJQWin::SetArea(left, top, left + width, top + height);
}

uint32 cJQWinCombo::SetFlag(uint32 mask, bool on) {
  // Enabling or disabling waits until the list is up again.
  if (mbDropped && (mask & winflag_enabled)) return 0;
  const uint32 result = cJQWin::SetFlag(mask, on);
  if (mask == winflag_enabled) {
    if (cIJQWin* field = GetEditFieldRaw()) field->SetFlag(mask, on);
    mnCurrentFrameX = mnFrameLeft + (GetFlag(winflag_enabled) ? mnFrameW : 0);
    Invalidate();
  }
  return result;
}

void cJQWinCombo::SetFillColorNative(uint32 pixel) {
  cJQWin::SetFillColorNative(pixel);
  if (cIJQWinTextEdit* field = FieldIf()) field->SetFillColorNative(pixel);
}

bool cJQWinCombo::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  // Paints just the button, since the field is a child window of its own.
  if (mpArrowImage) {
    JQWinBlitCell(pc, mpArrowImage, {mnCurrentFrameX, mnFrameTop, mnCurrentFrameX + mnFrameW, mnFrameTop + mnFrameH},
                  mnButtonX, mnButtonY);
  } else {
    // The saved attributes keep changes made by the box drawing from reaching whatever uses the
    // context next.
    pc->PushAttributes();
    DrawBevelBoxColor(pc, {mnButtonX, mnButtonY, mnButtonX + mnFrameW, mnButtonY + mnFrameH},
                      mColors[5] & 0xFFFFFF, mbDropped ? 0 : 1, 0);
    pc->PopAttributes();
  }
  return true;
}

bool cJQWinCombo::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  switch (key) {
    case 38:
      // At the first item the step is refused by SetSelection, so the selection does not wrap and
      // no notice goes out, yet the key counts as handled. From -1, key 40 picks item 0.
      SetSelection(mnSelection - 1, true);
      return true;
    case 40:
      if (modifiers & kWinModAlt)
        DropDown();
      else
        SetSelection(mnSelection + 1, true);
      return true;
    default:
      // Keys the combo box does not use go on to the owner, whose answer is returned.
      return SendMessageTo(mpOwner, kWinMsgKeyDown, key, modifiers, 0);
  }
}

bool cJQWinCombo::OnKeyUp(JQValueWord key, JQValueWord modifiers) {
  return SendMessageTo(mpOwner, kWinMsgKeyUp, key, modifiers, 0);
}

bool cJQWinCombo::OnMouseDownL(sint32, sint32, uint32) {
  DropDown();
  return true;
}

bool cJQWinCombo::Notify() {
  if (!mpOwner) return false;
  // The message carries the code and this window's ID but not the index; the owner asks for that
  // with GetSelectionText.
  return SendMessageTo(mpOwner, kWinMsgCommand, kComboNotifySelChanged, GetID(), 0);
}

bool cJQWinCombo::DropDown() {
  // Refuses a second drop while one is running, as the modal loop can bring further clicks and
  // keys back here.
  if (mbDropped || !mpMgr) return false;
  // The combo box stays alive while its loop runs, even when its screen is
  // closed meanwhile.
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  cJQRefPtr<cJQWinListBox> list(new (std::nothrow) cJQWinListBox(true));
  if (!list) return false;
  mnCurrentFrameX = mnFrameLeft + 2 * mnFrameW;
  // Set before the loop starts: from here on a nested DropDown and changes of the enabled flag are
  // turned away.
  mbDropped = true;
  Invalidate();

  sint32 width = GetWidth();
  if (HasStyle(kComboAutoWidth)) {
    // With a combo box 120 wide and a widest text of 200, the list becomes 208. The cap applies
    // last and also limits the combo box's own width: a main window of 800 allows 784.
    width = std::max(width, GetWidestText() + 8);
    cIJQWin* main = mpMgr->GetMainWindow();
    width = std::min(width, main ? main->GetWidth() - 16 : 1024);
  }
  list->SetID(kComboListID);
  // The modal loop runs the list on the main window: it goes under the combo
  // box where that is on the main window, also inside a panel or a dialog.
  sint32 left = GetLeft(), top = GetBottom();
  if (cIJQWin* main = mpMgr->GetMainWindow(); main && main != GetParent()) {
    // The combo box's own lower left corner, (0, height), is mapped to the main window. With the
    // main window as parent, its left and bottom are already in those coordinates.
    left = 0;
    top = GetHeight();
    MapPointTo(main, &left, &top);
  }
  list->SetArea(left, top, left + width, top + GetHeight());
  list->SetFillColorNative(GetFillColorNative());
  list->SetFont(mpFont);
  for (uint32 i : {0u, 1u, 2u})
    if (mColors[i] != kComboColorUnset) list->SetColor(i, mColors[i]);
  list->SetOutline(true);
  if (mColors[4] != kComboColorUnset) {
    list->SetColor(kListBoxColorFrame, mColors[4]);
    list->SetColor(kListBoxColorFrame2, mColors[4]);
  }
  if (mColors[3] != kComboColorUnset) list->SetColor(kListBoxColorSelection, mColors[3]);
  list->SetScrollbarGutters(0, 0);
  list->SetGutters(sint8(mnGutterX), sint8(mnGutterY));
  list->SetFlag(winflag_pbuff, false);
  // Rows go in in the order of mItems, so a row number from the list is also an index here.
  for (const sJQWinListItem& item : mItems) list->InsertItem(item.text, -2, 0);
  list->SetFlag(winflag_pbuff, true);
  list->SetSelection(mnSelection, false);

  // Set just for the length of the loop, so that items inserted or removed meanwhile reach the
  // open list too.
  mpDropList = list;
  const uint32 result = mpMgr->DoModal(list);
  mpDropList = nullptr;

  // The list is up again before the owner hears of the pick: an owner that
  // disables the combo box or drops its list again in answer is not refused.
  list->Destroy();
  list = nullptr;
  mnCurrentFrameX = mnFrameLeft + mnFrameW;
  mbDropped = false;
  Invalidate();
  // The index is checked against the items as they are now, not as they were when the list opened.
  // A result of 0xFFFFFFFF turns into -1 and leaves selection and owner alone.
  SetSelection(sint32(result), true);
  return true;
}

cIJQUnknown* JQNewWinCombo() {
  cJQWinCombo* combo = new (std::nothrow) cJQWinCombo(true);
  // The cast names the window branch as the way to the base interface, and null is returned when
  // memory runs out.
  return combo ? static_cast<cIJQWin*>(combo) : nullptr;
}
