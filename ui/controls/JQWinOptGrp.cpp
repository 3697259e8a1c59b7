/*
 * Runs a group of buttons of which one at a time is shown as selected, with an optional caption
 * child, background and edge lines. No separate list of buttons is kept: Items collects them from
 * the child windows, and fonts, colours, enabled state and positions are pushed to them from
 * there. A click arrives in OnCommand and goes on to SelectItem, which moves the toggled state and
 * posts the new ID to the owner. A new size passes through SetArea, which measures the content,
 * limits the size and calls Arrange. Caption and items need their fonts first, so the Ensure
 * methods fetch these on demand.
 */
#include "ui/controls/JQWinOptGrp.h"

#include <algorithm>
#include <new>

#include "draw2d/device/JQDrawSurfaceIf.h"
#include "fonts/JQFontIf.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinValueCtrlUtil.h"

cJQWinOptGrp::cJQWinOptGrp() = default;

cJQWinOptGrp::~cJQWinOptGrp() {
  if (mpBackImage) mpBackImage->Release();
  if (mpCaptionFont) mpCaptionFont->Release();
  if (mpItemFont) mpItemFont->Release();
  mpBackImage = nullptr;
  mpCaptionFont = mpItemFont = nullptr;
}

bool cJQWinOptGrp::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinOptGrp) {
    *out = static_cast<cIJQWinOptGrp*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// Each button comes with a reference from QueryInterface, so callers must hand the vector to
// ReleaseItems. Children without the button interface are skipped. The list is walked from its end
// to its start, and that is the order in which Arrange and MeasureAutomatic place the items.
std::vector<cIJQWinBtn*> cJQWinOptGrp::Items() {
  std::vector<cIJQWinBtn*> items;
  sChildList* list = HoldChildren();
  if (list) {
    for (auto it = list->windows.rbegin(); it != list->windows.rend(); ++it) {
      cIJQWinBtn* button = nullptr;
      if ((*it)->QueryInterface(kIIDJQWinBtn, reinterpret_cast<void**>(&button)) && button) items.push_back(button);
    }
    ReleaseChildren(list);
  }
  return items;
}

void cJQWinOptGrp::ReleaseItems(std::vector<cIJQWinBtn*>& items) {
  for (cIJQWinBtn* button : items) button->Release();
  items.clear();
}

// The caller must release the result; null when there is no caption child.
cIJQWinText* cJQWinOptGrp::CaptionText() {
  cIJQWinText* text = nullptr;
  if (GetChildAs(kOptGrpCaptionID, kIIDJQWinText, reinterpret_cast<void**>(&text))) return text;
  return nullptr;
}

uint32 cJQWinOptGrp::FontColor(cIJQFont* font) { return font ? UnmapColor(font->GetTextColor()) : 0; }

bool cJQWinOptGrp::SetStyle(uint32 bits, bool on) {
  if (on)
    mnStyle |= bits;
  else
    mnStyle &= ~bits;
  // The style bit is already set at this point, which UpdateCaptionColors, reached through
  // CreateCaption, relies on when it tests kOptGrpCaption.
  if (bits & kOptGrpCaption) {
    if (on) {
      CreateCaption();
    } else if (cIJQWin* caption = FindChildByID(kOptGrpCaptionID)) {
      DeleteChildLater(caption);
    }
  }
  if (bits & (kOptGrpFill | kOptGrpEdges)) Invalidate();
  return true;
}

bool cJQWinOptGrp::SetGaps(uint8 horizontal, uint8 vertical) {
  mnGapH = horizontal;
  mnGapV = vertical;
  SizeToContent();
  return true;
}

bool cJQWinOptGrp::GetGaps(uint8* horizontal, uint8* vertical) {
  if (horizontal) *horizontal = mnGapH;
  if (vertical) *vertical = mnGapV;
  return true;
}

bool cJQWinOptGrp::SetCaptionFont(cIJQFont* font) {
  // Taking the new reference before dropping the old one keeps the font alive when the same one is
  // set again.
  if (font) font->AddRef();
  if (mpCaptionFont) mpCaptionFont->Release();
  mpCaptionFont = font;
  if (HasStyle(kOptGrpCaption)) {
    if (cIJQWinText* text = CaptionText()) {
      text->SetFontID(mnCaptionFontID);
      text->AutoFit(false, false);
      text->Release();
    }
  }
  // Which slots count as custom depends on the font's own colour, so a new font means comparing
  // them again.
  UpdateCaptionColors();
  return true;
}

bool cJQWinOptGrp::SetItemFont(cIJQFont* font) {
  if (font) font->AddRef();
  if (mpItemFont) mpItemFont->Release();
  mpItemFont = font;
  std::vector<cIJQWinBtn*> items = Items();
  for (cIJQWinBtn* button : items) button->SetFont(font);
  ReleaseItems(items);
  UpdateItemColors();
  return true;
}

bool cJQWinOptGrp::GetCaptionFontID(uint32* out) {
  if (out) *out = mnCaptionFontID;
  return true;
}

bool cJQWinOptGrp::SetCaptionFontID(uint32 id) {
  // The ID is stored first because SetCaptionFont passes mnCaptionFontID on to the caption child.
  // An ID of 0 is kept as 0 but loads the default font; without a control manager the group's font
  // is cleared.
  mnCaptionFontID = id;
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  return SetCaptionFont(controls ? controls->GetFont(id ? id : kDefaultFontID) : nullptr);
}

bool cJQWinOptGrp::GetItemFontID(uint32* out) {
  if (out) *out = mnItemFontID;
  return true;
}

bool cJQWinOptGrp::SetItemFontID(uint32 id) {
  mnItemFontID = id;
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  return SetItemFont(controls ? controls->GetFont(id ? id : kDefaultFontID) : nullptr);
}

// Slots hold unmapped colours; native pixels are converted on the way in here and on the way out
// in GetColorNative.
bool cJQWinOptGrp::SetColorNative(uint32 index, uint32 pixel) { return SetColorValue(index, UnmapColor(pixel)); }

bool cJQWinOptGrp::GetColorNative(uint32 index, uint32* out) {
  uint32 rgb = 0;
  if (!GetColorValue(index, &rgb)) return false;
  if (out) *out = MapColor(rgb);
  return true;
}

bool cJQWinOptGrp::GetColorValue(uint32 index, uint32* out) {
  // An unset slot fails just like an index past 8, and *out is left alone in both cases.
  if (index > 8 || mColors[index] == kOptGrpNoColor) return false;
  if (out) *out = mColors[index];
  return true;
}

bool cJQWinOptGrp::SetColorValue(uint32 index, uint32 rgb) {
  if (index > 8) return false;
  mColors[index] = rgb;
  // Slots 0-1 belong to the caption, 2-4 to the items and 5-8 to the edges. An edge colour returns
  // false and causes no redraw here, so a false result does not mean that nothing was stored.
  if (index <= 1) {
    UpdateCaptionColors();
  } else if (index <= 4) {
    UpdateItemColors();
  } else {
    return false;  // an edge colour: stored
  }
  return true;
}

bool cJQWinOptGrp::TakeColorFromFont(uint32 index) {
  if (index > 4) return false;
  cIJQFont* font = index <= 1 ? mpCaptionFont : mpItemFont;
  if (!font) return false;
  return SetColorValue(index, FontColor(font));
}

// The colour bits say which slots differ from the font's own colour; the
// caption child gets the slot of the group's state when its bit is set.
void cJQWinOptGrp::UpdateCaptionColors() {
  // Without a caption style or font there is no colour to compare with, and the colour bits stay
  // as they were.
  if (HasStyle(kOptGrpCaption) && mpCaptionFont) {
    const uint32 own = FontColor(mpCaptionFont);
    mnStyle = mColors[0] != own ? mnStyle | kOptGrpCaptionColor : mnStyle & ~kOptGrpCaptionColor;
    mnStyle = mColors[1] != own ? mnStyle | kOptGrpCaptionDisabledColor : mnStyle & ~kOptGrpCaptionDisabledColor;
  }
  if (cIJQWinText* text = CaptionText()) {
    if (IsEnabled() && HasStyle(kOptGrpCaptionColor))
      text->SetColor(0, mColors[0]);
    else if (!IsEnabled() && HasStyle(kOptGrpCaptionDisabledColor))
      text->SetColor(0, mColors[1]);
    text->Release();
  }
  Invalidate();
}

void cJQWinOptGrp::UpdateItemColors() {
  const uint32 own = FontColor(mpItemFont);
  const uint32 bits[3] = {kOptGrpItemColor, kOptGrpItemHighlightColor, kOptGrpItemDisabledColor};
  // Slots 2, 3 and 4 pair with the three bits in order. For i = 1, mColors[3] is compared with the
  // font's colour and decides button slots 2 and 3 below.
  for (uint32 i = 0; i < 3; ++i) mnStyle = mColors[2 + i] != own ? mnStyle | bits[i] : mnStyle & ~bits[i];
  std::vector<cIJQWinBtn*> items = Items();
  for (cIJQWinBtn* button : items) {
    for (uint32 i = 0; i < 3; ++i) {
      // Button slots 0-1 normal, 2-3 highlighted, 4-5 disabled.
      for (uint32 slot = 2 * i; slot < 2 * i + 2; ++slot) {
        if (HasStyle(bits[i]))
          button->SetColorRGB(slot, mColors[2 + i]);
        else
          button->ResetColor(slot);
      }
    }
  }
  ReleaseItems(items);
  Invalidate();
}

bool cJQWinOptGrp::GetSelectedItem(uint32* out) {
  if (out) *out = mnSelected;
  return true;
}

// An ID that no item has changes nothing: the old item stays selected and
// shown so.
bool cJQWinOptGrp::SelectItem(uint32 id) {
  cIJQWinBtn* next = nullptr;
  // The new item is looked up before the old one is touched, so a failed lookup leaves the
  // selection intact.
  if (!GetChildAs(id, kIIDJQWinBtn, reinterpret_cast<void**>(&next)) || !next) return false;
  cIJQWinBtn* previous = nullptr;
  if (GetChildAs(mnSelected, kIIDJQWinBtn, reinterpret_cast<void**>(&previous)) && previous) {
    // Clearing comes before setting: when the selected item is selected again, both pointers mean
    // the same button and it must end up toggled.
    previous->SetStyle(kBtnToggled, false);
    previous->Release();
  }
  mnSelected = id;
  next->SetStyle(kBtnToggled, true);
  next->Release();
  // The owner is told on every successful call, whether it came from a click or from code, and
  // also when the ID did not change.
  PostMessageTo(mpOwner, kWinMsgCommand, kOptGrpMsgSelect, GetID(), mnSelected);
  return true;
}

bool cJQWinOptGrp::AddItem(uint32 id, const cIJQString& caption, uint32, cIJQDrawSurface* image,
                           const cJQRect* rect) {
  // ID 0 is refused because mnSelected uses 0 for no selection after RemoveItem. An ID already
  // taken by a child is refused too, since items are found by ID alone.
  if (id == 0 || HasChildID(id) || !EnsureItemFont()) return false;
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  cIJQWinBtn* button = nullptr;
  if (!controls || !controls->CreateControl(kOptGrpItemStyleID, kIIDJQWinBtn, reinterpret_cast<void**>(&button)) ||
      !button)
    return false;
  if (image) button->SetImage(kBtnKindCheck, image, rect);
  cIJQWin* window = button->GetWindow();
  window->SetID(id);
  window->SetCaption(caption);
  button->SetFont(mpItemFont);
  button->SetStyle(kBtnShowCaption, HasStyle(kOptGrpItemCaptions));
  // The items follow the group's enabled state (SetFlag hands every change
  // to them): one added to a disabled group would take clicks, and change
  // the selection of a group that is switched off.
  if (!IsEnabled()) window->SetFlag(winflag_enabled, false);
  const bool added = AddChild(window);
  button->Release();
  UpdateItemColors();
  // The items are placed within the present size; adding one does not make the group grow here.
  Arrange(GetWidth(), GetHeight());
  Invalidate();
  return added;
}

bool cJQWinOptGrp::RemoveItem(uint32 id) {
  cIJQWin* item = id ? FindDescendantByID(id) : nullptr;
  if (!item) return false;
  DeleteChildLater(item);
  // Removing the selected item leaves the group without a selection, and no selection message is
  // posted for it.
  if (mnSelected == id) mnSelected = 0;
  InvalidateAncestors();
  return true;
}

// The position lasts only in fill mode 1; in the other modes the next Arrange places the item
// again.
bool cJQWinOptGrp::MoveItem(uint32 id, sint32 x, sint32 y) {
  cIJQWin* item = FindChildByID(id);
  if (!item) return false;
  item->MoveTo(x, y);
  return true;
}

bool cJQWinOptGrp::SizeItem(uint32 id, sint32 width, sint32 height) {
  cIJQWin* item = FindChildByID(id);
  if (!item) return false;
  item->SetSize(width, height);
  return true;
}

// On success the caller owns a reference to the button.
bool cJQWinOptGrp::GetItem(uint32 id, cIJQWinBtn** out) {
  return GetChildAs(id, kIIDJQWinBtn, reinterpret_cast<void**>(out));
}

bool cJQWinOptGrp::SetBackImage(cIJQDrawSurface* image) {
  if (image) image->AddRef();
  if (mpBackImage) mpBackImage->Release();
  mpBackImage = image;
  return true;
}

bool cJQWinOptGrp::SetEdgeColorsNative(uint32 left, uint32 top, uint32 right, uint32 bottom) {
  // The results are ignored because SetColorValue reports false for edge slots even though it
  // stores them. It does not redraw for them either, hence the Invalidate below.
  SetColorNative(5, left);
  SetColorNative(6, top);
  SetColorNative(7, right);
  SetColorNative(8, bottom);
  Invalidate();
  return true;
}

bool cJQWinOptGrp::GetEdgeColorsNative(uint32* left, uint32* top, uint32* right, uint32* bottom) {
  // All four are read before the results are combined, so one unset edge does not keep the other
  // outputs from being filled.
  const bool l = GetColorNative(5, left), t = GetColorNative(6, top), r = GetColorNative(7, right),
             b = GetColorNative(8, bottom);
  return l && t && r && b;
}

bool cJQWinOptGrp::SizeToContent() {
  cJQRect area;
  if (!GetPreferredArea(&area)) return false;
  // The preferred area is not a position: left and top carry the smallest width and height, right
  // and bottom the largest.
  SetSize(area.left, area.top);
  return true;
}

bool cJQWinOptGrp::GetPreferredArea(cJQRect* out) {
  if (!out) return false;
  *out = mnFillMode == 1 ? MeasureManual() : MeasureAutomatic();
  return true;
}

// Mode 1 leaves the items where the caller puts them; the others fill columns from top to bottom.
// In mode 0 SetArea later replaces the column height with the group's own height. Nothing is laid
// out again here.
bool cJQWinOptGrp::SetAutoFill(uint32 mode, sint32 columnHeight) {
  mnFillMode = mode;
  mnColumnHeight = std::max(columnHeight, 1);
  return true;
}

bool cJQWinOptGrp::GetAutoFill(uint32* mode, sint32* columnHeight) {
  if (mode) *mode = mnFillMode;
  if (columnHeight) *columnHeight = mnColumnHeight;
  return true;
}

bool cJQWinOptGrp::EnsureCaptionFont() {
  if (mpCaptionFont) return true;
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  cIJQFont* font = controls ? controls->GetFont(kOptGrpFontID) : nullptr;
  if (!font && controls) font = controls->GetFont(kDefaultFontID);
  if (!font) return false;
  // Unset slots take the font's colour before SetCaptionFont runs, because the comparison there
  // could otherwise take the unset marker for a custom colour.
  for (uint32 i = 0; i <= 1; ++i)
    if (mColors[i] == kOptGrpNoColor) mColors[i] = FontColor(font);
  SetCaptionFont(font);
  return mpCaptionFont != nullptr;
}

bool cJQWinOptGrp::EnsureItemFont() {
  if (mpItemFont) return true;
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  cIJQFont* font = controls ? controls->GetFont(kOptGrpFontID) : nullptr;
  if (!font && controls) font = controls->GetFont(kDefaultFontID);
  if (!font) return false;
  // As for the caption, the slots must be filled before SetItemFont compares them with the font.
  for (uint32 i = 2; i <= 4; ++i)
    if (mColors[i] == kOptGrpNoColor) mColors[i] = FontColor(font);
  SetItemFont(font);
  return mpItemFont != nullptr;
}

bool cJQWinOptGrp::CreateCaption() {
  // An existing caption is kept, so repeated calls are harmless.
  if (HasChildID(kOptGrpCaptionID)) return true;
  if (!EnsureCaptionFont()) return false;
  cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
  cIJQWinText* text = nullptr;
  if (!controls || !controls->CreateControl(kOptGrpCaptionStyleID, kIIDJQWinText, reinterpret_cast<void**>(&text)) ||
      !text)
    return false;
  cIJQWin* window = text->GetWindow();
  window->SetID(kOptGrpCaptionID);
  text->SetText(msCaption);
  text->SetFont(mpCaptionFont);
  text->SetGutters(2, 0);
  text->SetAlignment(0);
  text->SetTextOffsets(0, 0);
  text->AutoFit(false, false);
  const bool added = AddChild(window);
  text->Release();
  // This has to follow AddChild, as the caption is looked up among the children.
  UpdateCaptionColors();
  return added;
}

void cJQWinOptGrp::Arrange(sint32 width, sint32 height) {
  (void)width;
  sint64 y0 = mnGapV;
  cIJQWin* caption = HasStyle(kOptGrpCaption) ? FindChildByID(kOptGrpCaptionID) : nullptr;
  if (caption) {
    caption->MoveTo(mnGapH, mnGapV);
    y0 = sint64(mnGapV) + caption->GetHeight() + mnGapV;
  }
  // In manual mode only the caption is moved.
  if (mnFillMode == 1) return;
  sint64 x = mnGapH, y = y0, widest = 0;
  std::vector<cIJQWinBtn*> items = Items();
  for (cIJQWinBtn* button : items) {
    cIJQWin* item = button->GetWindow();
    const sint64 h = item->GetHeight();
    // An item that would reach into the bottom gap starts a new column. With a vertical gap of 2,
    // no caption and a height of 50, the limit is 48: items 20 high go to y = 2 and 22, and a
    // third would end at 62, so it moves right and back to y = 2.
    if (y + h > sint64(height) - mnGapV) {
      x += mnGapH + widest;
      y = y0;
    }
    widest = std::max<sint64>(widest, item->GetWidth());
    item->MoveTo(JQWinSaturate32(x), JQWinSaturate32(y));
    y += h;
  }
  ReleaseItems(items);
}

// Gives the smallest size for columns of mnColumnHeight. With gaps of 4 across and 2 down, a
// column height of 50, no caption and three items of 30 by 20, two fit the first column and the
// third starts at x = 38. The width is 38 + 30 + 4 = 72 and the height 42 + 2 = 44. Sums are
// 64-bit and are only saturated at the end.
cJQRect cJQWinOptGrp::MeasureAutomatic() {
  sint64 minW = mnGapH, minH = mnGapV, y0 = mnGapV;
  cIJQWin* caption = HasStyle(kOptGrpCaption) ? FindChildByID(kOptGrpCaptionID) : nullptr;
  if (caption) {
    minW = std::max<sint64>(minW, sint64(caption->GetWidth()) + mnGapH);
    minH += caption->GetHeight();
    y0 = sint64(mnGapV) + caption->GetHeight() + mnGapV;
  }
  sint64 x = mnGapH, y = y0, widest = 0;
  std::vector<cIJQWinBtn*> items = Items();
  for (cIJQWinBtn* button : items) {
    cIJQWin* item = button->GetWindow();
    const sint64 w = item->GetWidth(), h = item->GetHeight();
    widest = std::max(widest, w);
    if (y + h > sint64(mnColumnHeight) - mnGapV) {
      x += mnGapH + widest;
      widest = w;
      y = y0;
    }
    minW = std::max(minW, x + widest);
    minH = std::max(minH, y + h);
    y += h;
  }
  ReleaseItems(items);
  minW += mnGapH;
  minH += mnGapV;
  return {JQWinSaturate32(minW), JQWinSaturate32(minH), 0xFFFF, 0xFFFF};
}

// The furthest right and bottom edges of all children, the caption included, plus one gap. A group
// without children measures just the gaps.
cJQRect cJQWinOptGrp::MeasureManual() {
  sint64 right = 0, bottom = 0;
  sChildList* list = HoldChildren();
  if (list) {
    for (cIJQWin* child : list->windows) {
      right = std::max<sint64>(right, child->GetRight());
      bottom = std::max<sint64>(bottom, child->GetBottom());
    }
    ReleaseChildren(list);
  }
  return {JQWinSaturate32(right + mnGapH), JQWinSaturate32(bottom + mnGapV), 0xFFFF, 0xFFFF};
}

bool cJQWinOptGrp::Create() {
  if (IsCreated()) return true;
  if (!EnsureCaptionFont() || !EnsureItemFont()) return false;
  if (HasStyle(kOptGrpCaption) && !CreateCaption()) return false;
  // Manual mode keeps the size the caller gave; the other modes shrink or grow the group to its
  // content.
  if (mnFillMode == 1)
    Arrange(GetWidth(), GetHeight());
  else
    SizeToContent();
  return cJQWin::Create();
}

bool cJQWinOptGrp::Destroy() {
  Hide();
  if (mpBackImage) mpBackImage->Release();
  mpBackImage = nullptr;
  // Clearing the fonts also passes a null font to the items, so it is done before the base class
  // destroys the window. A later Create fetches fonts again.
  SetCaptionFont(nullptr);
  SetItemFont(nullptr);
  return cJQWin::Destroy();
}

void cJQWinOptGrp::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  sint32 width = std::max(sint32(std::clamp<sint64>(sint64(right) - left, 1, INT32_MAX)), 1);
  sint32 height = std::max(sint32(std::clamp<sint64>(sint64(bottom) - top, 1, INT32_MAX)), 1);
  // A pure move skips the measuring. The differences above are taken in 64 bits and kept to at
  // least 1, so reversed or extreme edges cannot overflow or give an empty size.
  if (width != GetWidth() || height != GetHeight()) {
    // The column height must be updated before measuring, since the preferred size depends on it.
    // In the example at MeasureAutomatic, a request for 40 by 50 becomes 72 by 50.
    if (mnFillMode == 0) mnColumnHeight = height;
    cJQRect preferred;
    if (GetPreferredArea(&preferred)) {
      // A measured minimum can exceed the fixed maximum of 0xFFFF, and std::clamp requires ordered
      // bounds, so they are sorted first. Left and top stay put; only right and bottom give way.
      width = std::clamp(width, std::min(preferred.left, preferred.right), std::max(preferred.left, preferred.right));
      height =
          std::clamp(height, std::min(preferred.top, preferred.bottom), std::max(preferred.top, preferred.bottom));
    }
  }
  cJQWin::SetArea(left, top, JQWinSaturate32(sint64(left) + width), JQWinSaturate32(sint64(top) + height));
  Arrange(GetWidth(), GetHeight());
}

uint32 cJQWinOptGrp::SetFlag(uint32 mask, bool on) {
  // The base class goes first because UpdateCaptionColors reads the group's new enabled state.
  const uint32 result = cJQWin::SetFlag(mask, on);
  if (mask & winflag_enabled) {
    std::vector<cIJQWinBtn*> items = Items();
    for (cIJQWinBtn* button : items) button->GetWindow()->SetFlag(winflag_enabled, on);
    ReleaseItems(items);
    UpdateCaptionColors();
  }
  return result;
}

void cJQWinOptGrp::SetCaption(const cIJQString& caption) {
  cJQWin::SetCaption(caption);
  if (cIJQWinText* text = CaptionText()) {
    text->SetText(caption);
    text->AutoFit(false, false);
    text->Release();
  }
}

bool cJQWinOptGrp::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  const sint32 w = GetWidth(), h = GetHeight();
  if (w <= 0 || h <= 0) return true;
  pc->PushState();
  pc->IntersectClip({0, 0, w, h});
  // An image, stretched over the whole group, takes the place of the fill even when the fill style
  // is on.
  if (mpBackImage) {
    const sint32 iw = mpBackImage->GetWidth(), ih = mpBackImage->GetHeight();
    if (iw > 0 && ih > 0) {
      pc->PushAttributes();
      pc->SetColor(0xFFFFFFFFu);
      pc->DrawImage(mpBackImage, {0, 0, iw, ih}, {0, 0, w, h});
      pc->PopAttributes();
    }
  } else if (HasStyle(kOptGrpFill)) {
    pc->SetColor(GetFillColorOpaque());
    pc->FillRect({0, 0, w, h});
  }
  // Later lines cover earlier ones at the corners: the top colour wins at top left, the right
  // colour at top right and the bottom colour at both lower corners.
  if (HasStyle(kOptGrpEdges)) {
    // One-pixel lines: left, top, right, bottom, each in its own colour.
    pc->SetColor(0xFF000000u | mColors[5]);
    pc->FillRect({0, 0, 1, h});
    pc->SetColor(0xFF000000u | mColors[6]);
    pc->FillRect({0, 0, w, 1});
    pc->SetColor(0xFF000000u | mColors[7]);
    pc->FillRect({w - 1, 0, w, h});
    pc->SetColor(0xFF000000u | mColors[8]);
    pc->FillRect({0, h - 1, w, h});
  }
  pc->PopState();
  return true;
}

bool cJQWinOptGrp::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  // The group handles no keys itself; the owner gets them at once and its answer is returned.
  return SendMessageTo(mpOwner, kWinMsgKeyDown, key, modifiers, 0);
}

bool cJQWinOptGrp::OnKeyUp(JQValueWord key, JQValueWord modifiers) {
  return SendMessageTo(mpOwner, kWinMsgKeyUp, key, modifiers, 0);
}

bool cJQWinOptGrp::OnCommand(JQValueWord p1, JQValueWord p2) {
  // Only clicks are taken, with p2 as the button's ID. A click counts as handled even if
  // SelectItem finds no such item.
  if (p1 != kBtnNotifyClick) return false;
  SelectItem(uint32(p2));
  return true;
}

cIJQUnknown* JQNewWinOptGrp() {
  // Null when memory runs out, rather than an exception.
  cJQWinOptGrp* group = new (std::nothrow) cJQWinOptGrp();
  return group ? static_cast<cIJQWinOptGrp*>(group) : nullptr;
}
