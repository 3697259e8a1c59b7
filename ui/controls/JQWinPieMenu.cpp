/*
 * Runs a menu whose items lie around a centre and are chosen by the pointer's direction from it.
 * Place lays the menu out, fits it into the parent and sends a first mouse move; from then on
 * mouse moves go through ItemFromPoint to SetHotItem, which tells the owner and, when committing,
 * ends the menu. Open works without a loop, while Popup adds RunModal and the closing. Layout must
 * have run before hit tests and drawing mean anything, as both read the positions it stores. Owner
 * notices may open the menu again, and mnOpenings is how the callers find that out.
 */
#include "ui/controls/JQWinPieMenu.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "ui/controls/JQWinFontText.h"

namespace {

constexpr float32 kPi = 3.1415927f;

struct sBox {
  // Starts inside out, so the first Add sets all four sides. Right and bottom are exclusive:
  // Add(-10, -10, 20, 20) gives -10 to 10.
  sint32 left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
  void Add(sint32 x, sint32 y, sint32 w, sint32 h) {
    left = std::min(left, x);
    top = std::min(top, y);
    right = std::max(right, x + w);
    bottom = std::max(bottom, y + h);
  }
};

// The text extent grown by 3 on every side.
void TextLabelSize(cIJQFont* font, const cJQString& text, sint32* width, sint32* height) {
  const cJQDrawRect r = nJQWinText::Measure(font, text.ToChar());
  *width = (r.right - r.left) + 6;
  *height = (r.bottom - r.top) + 6;
}

}  // namespace

// Gives back the references taken by AddItem and the three setters. Item windows are not taken off
// their parent here; Close and ClearItems do that.
cJQWinPieMenu::~cJQWinPieMenu() {
  for (sJQWinPieItem& item : mItems)
    if (item.window) item.window->Release();
  mItems.clear();
  if (mpFont) mpFont->Release();
  if (mpImage) mpImage->Release();
  if (mpOwnerDraw) mpOwnerDraw->Release();
}

bool cJQWinPieMenu::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinPieMenu) {
    *out = static_cast<cIJQWinPieMenu*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// ---- Items and settings ----------------------------------------------------------------------

void cJQWinPieMenu::ClearItems() {
  // The item windows of an open menu sit on its parent, where its close would
  // take them away: items that go take theirs now (a negative close mode
  // leaves them, as the close would).
  if (mbOpen && mnCloseMode >= 0) RemoveItemWindows();
  // The list is emptied before the releases, so a window that goes away and calls back finds a
  // menu without items.
  std::vector<sJQWinPieItem> old;
  old.swap(mItems);
  for (sJQWinPieItem& item : old)
    if (item.window) item.window->Release();
  // The old index would point past the emptied list.
  mnHot = -1;
}

// Takes a reference on the window, if there is one. The item has no size or position until the
// next Layout.
void cJQWinPieMenu::AddItem(const cIJQString& text, cIJQWin* window) {
  sJQWinPieItem item;
  item.text.Assign(text);
  item.window = window;
  if (window) window->AddRef();
  mItems.push_back(std::move(item));
}

void cJQWinPieMenu::EnableItem(sint32 index, bool enabled) {
  if (index < 0 || index >= GetItemCount()) return;
  mItems[size_t(index)].enabled = enabled ? 1 : 0;
  SetDirty();
}

void cJQWinPieMenu::SetCentreImage(cIJQDrawSurface* image) {
  if (image == mpImage) return;
  // The new reference is taken before the old one is dropped, in case the old object was what kept
  // the new one alive. Null just clears the image. SetFont and SetOwnerDraw follow the same order.
  if (image) image->AddRef();
  if (mpImage) mpImage->Release();
  mpImage = image;
}

void cJQWinPieMenu::SetFont(cIJQFont* font) {
  if (font == mpFont) return;
  if (font) font->AddRef();
  if (mpFont) mpFont->Release();
  mpFont = font;
}

void cJQWinPieMenu::SetOwnerDraw(cIJQWinPieMenuOwnerDraw* hooks) {
  if (hooks == mpOwnerDraw) return;
  if (hooks) hooks->AddRef();
  if (mpOwnerDraw) mpOwnerDraw->Release();
  mpOwnerDraw = hooks;
}

// In the menu's own coordinates, to which Layout has moved the items. Without a hot item the
// answer is 0, so the caller has to ask for the hot item to tell the two apart.
sint32 cJQWinPieMenu::GetHotItemCentreX() {
  const sJQWinPieItem* item = GetItemRecord(mnHot);
  return item ? item->x + item->width / 2 : 0;
}

sint32 cJQWinPieMenu::GetHotItemCentreY() {
  const sJQWinPieItem* item = GetItemRecord(mnHot);
  return item ? item->y + item->height / 2 : 0;
}

// The owner's handler may change or reopen the menu before this returns, so callers must not rely
// on state they read earlier.
void cJQWinPieMenu::NotifyOwner(uint32 code, JQValueWord p2) {
  if (mpOwner) SendMessageTo(mpOwner, kWinMsgCommand, code, p2, 0);
}

// ---- Layout --------------------------------------------------------------------------------

void cJQWinPieMenu::MeasureItem(sint32 index, sint32* width, sint32* height) {
  sJQWinPieItem& item = mItems[size_t(index)];
  // A window's own size comes first, then the owner's hook if it returns true, then the text.
  if (item.window) {
    *width = item.window->GetWidth();
    *height = item.window->GetHeight();
    return;
  }
  cJQRect r;
  if (mpOwnerDraw && mpOwnerDraw->MeasureItem(this, index, item, &r)) {
    *width = r.Width();
    *height = r.Height();
    return;
  }
  TextLabelSize(mpFont, item.text, width, height);
}

// Works with the menu's centre at the origin while the box grows around image, caption and items,
// then shifts everything so that the box starts at 0, 0. It has to run again after a change to
// items, font, image or caption, as drawing uses the stored sizes.
void cJQWinPieMenu::Layout() {
  // The centre: the image centred on the origin, grown by the margin.
  mnImageW = mpImage ? mpImage->GetWidth() : 0;
  mnImageH = mpImage ? mpImage->GetHeight() : 0;
  mnImageX = -mnImageW / 2;
  mnImageY = -mnImageH / 2;
  // Zero means not set. An image of 40 by 30 gives min(40, 30) / 2 = 15, a tiny one at least 1, no
  // image 8. The result is stored, so later layouts keep it.
  if (mnInnerRadius == 0) mnInnerRadius = mpImage ? std::max(std::min(mnImageW, mnImageH) / 2, 1) : 8;
  sBox box;
  box.Add(mnImageX - mnCentreMargin, mnImageY - mnCentreMargin, mnImageW + 2 * mnCentreMargin,
          mnImageH + 2 * mnCentreMargin);

  cJQRect measured;
  if (mpOwnerDraw && mpOwnerDraw->MeasureCaption(this, msCaption, &measured)) {
    mnCaptionW = measured.Width();
    mnCaptionH = measured.Height();
  } else {
    TextLabelSize(mpFont, msCaption, &mnCaptionW, &mnCaptionH);
  }
  mnCaptionX = -mnCaptionW / 2;
  mnCaptionY = -mnCaptionH / 2;
  box.Add(mnCaptionX, mnCaptionY, mnCaptionW, mnCaptionH);

  const sint32 count = GetItemCount();
  // The circle is cut into 1, 2, 4 or 8 sectors, which may be more than there are items: three
  // items get four sectors, and the last one stays empty.
  mnSectors = count == 0 ? 1 : count <= 2 ? 2 : count <= 4 ? 4 : 8;
  const sint32 D = mnAxisDistance, d = mnDiagonalDistance;
  for (sint32 i = 0; i < count; ++i) {
    sJQWinPieItem& item = mItems[size_t(i)];
    sint32 w = 0, h = 0;
    MeasureItem(i, &w, &h);
    item.width = w;
    item.height = h;
    if (i < mnSectors) {
      // Spreads the items over eight directions, counted clockwise from 0 at north, and turns them
      // by the rotation. With four sectors and rotation 1, item 1 gives u = 2 and v = 3, down to
      // the right. The angle instead runs counterclockwise from east: (2 - 3) * 45 = -45 degrees,
      // stored as 315.
      const sint32 u = mnSectors == 2 ? i * 4 : mnSectors == 4 ? i * 2 : i;
      const sint32 v = (u + mnRotation) & 7;
      float32 angle = float32(2 - v) * kPi / 4.0f;
      while (angle < 0.0f) angle += 2.0f * kPi;
      while (angle >= 2.0f * kPi) angle -= 2.0f * kPi;
      item.angle = angle;
      // The side or corner of the label that faces the centre is put at the distance, so a larger
      // label grows outwards. At v = 2 the left side lies at D, at v = 5 the top right corner at
      // (-d, d).
      switch (v) {
        case 0: item.x = -w / 2, item.y = -D - h; break;
        case 1: item.x = d, item.y = -d - h; break;
        case 2: item.x = D, item.y = -h / 2; break;
        case 3: item.x = d, item.y = d; break;
        case 4: item.x = -w / 2, item.y = D; break;
        case 5: item.x = -d - w, item.y = d; break;
        case 6: item.x = -D - w, item.y = -h / 2; break;
        default: item.x = -d - w, item.y = -d - h; break;
      }
    } else {
      // Stacked above and below: k = 0 above the label at north, k = 1 below
      // the one at south, each later one beside the item two before. Item j
      // points to (j + rotation) & 7, so north holds item (8 - rotation) & 7
      // and south item (12 - rotation) & 7; for a turned menu, items
      // rotation & 7 and (rotation - 4) & 7 point elsewhere, and stacks on
      // them would grow inwards over the centre and the other labels.
      const sint32 k = i - mnSectors;
      const bool above = (k % 2) == 0;
      const sint32 turn = mnRotation & 7;
      // This branch is reached with more than eight items, so there are eight sectors here. With
      // rotation 1, item 8 goes above item (8 - 1) & 7 = 7, which points to (7 + 1) & 7 = 0,
      // north; item 9 goes below item (12 - 1) & 7 = 3, which points south.
      const sint32 ref = k == 0 ? ((8 - turn) & 7) : k == 1 ? ((12 - turn) & 7) : i - 2;
      const sJQWinPieItem& under = mItems[size_t(std::min(ref, count - 1))];
      item.x = -w / 2;
      item.y = above ? under.y - h : under.y + under.height;
      item.angle = above ? 3.0f * kPi : kPi;
    }
    box.Add(item.x, item.y, item.width, item.height);
  }

  // Grown by 4 all round; everything shifted so that the box starts at 0, 0.
  box.left -= 4;
  box.top -= 4;
  box.right += 4;
  box.bottom += 4;
  mnMenuWidth = box.right - box.left;
  mnMenuHeight = box.bottom - box.top;
  const sint32 sx = -box.left, sy = -box.top;
  mnImageX += sx;
  mnImageY += sy;
  mnCaptionX += sx;
  mnCaptionY += sy;
  for (sJQWinPieItem& item : mItems) {
    item.x += sx;
    item.y += sy;
  }
  // Where the origin ended up, that is the centre in menu coordinates. ItemFromPoint measures from
  // it, and Place and Relayout subtract it from the centre to find the window's corner. A box
  // reaching left to -60 becomes -64 and gives 64.
  mnOffsetX = sx;
  mnOffsetY = sy;
  SetDirty();
}

// Keeps the centre where it is on the parent while the size changes around it. Unlike Place, it
// does not push the menu back inside the parent.
void cJQWinPieMenu::Relayout() {
  Layout();
  cJQWin::SetArea(mnCentreX - mnOffsetX, mnCentreY - mnOffsetY, mnCentreX - mnOffsetX + mnMenuWidth,
                  mnCentreY - mnOffsetY + mnMenuHeight);
}

// ---- Hit test and the hot item ---------------------------------------------------------------

sint32 cJQWinPieMenu::ItemFromPoint(sint32 x, sint32 y) {
  const sint32 count = GetItemCount();
  if (count == 0) return -1;
  const float32 dx = float32(x - mnOffsetX), dy = float32(y - mnOffsetY);
  // Kept for OnMouseMove and OnMouseUpL, which compare it with the cancel distance and the inner
  // radius after this call.
  mfLastDistance = std::sqrt(dx * dx + dy * dy);
  if (mfLastDistance < 1.0f) return -1;
  // Zero points up and the angle grows clockwise; y grows downwards, hence -dy. Ten pixels to the
  // right give pi / 2.
  mfLastAngle = std::atan2(dx, -dy);
  // Labels are tested before the radius and the cancel distance, so a pointer on an enabled label
  // hits it wherever the label lies.
  for (sint32 i = 0; i < count; ++i) {
    const sJQWinPieItem& item = mItems[size_t(i)];
    if (item.enabled && x >= item.x && x < item.x + item.width && y >= item.y && y < item.y + item.height) return i;
  }
  if (mfLastDistance <= float32(mnInnerRadius)) {
    mfLastAngle = 0.0f;
    return -1;
  }
  if (mnCancelDistanceOn && mnCancelDistance && mfLastDistance > float32(mnCancelDistance)) return -1;
  // Not laid out yet: no sectors to divide the circle into (a division by
  // none would give no number, and an index far outside the items).
  if (mnSectors <= 0) return -1;
  // The added 0.5 centres each sector on its direction. With four sectors and no rotation, a
  // pointer to the right gives 1 + 0.5 = 1.5, sector 1, which Layout put at east. To the left it
  // gives -1 + 0.5 = -0.5; fmod keeps the sign, so 4 is added, and 3.5 is sector 3 at west.
  float32 s = (mfLastAngle - float32(mnRotation) * kPi / 4.0f) * float32(mnSectors) / (2.0f * kPi) + 0.5f;
  s = std::fmod(s, float32(mnSectors));
  if (s < 0.0f) s += float32(mnSectors);
  // Adding to a tiny negative number can round up to the full count, which would be one sector too
  // many.
  const sint32 sector = std::min(sint32(s), mnSectors - 1);
  // Covers the empty sectors and a list that changed since the last layout.
  if (sector >= count || !mItems[size_t(sector)].enabled) return -1;
  return sector;
}

void cJQWinPieMenu::SetHotItem(sint32 index, bool commit) {
  // A menu without items has no hot item: committing must not report an
  // item that does not exist.
  if (index != -1) index = GetItemCount() == 0 ? -1 : std::clamp(index, 0, GetItemCount() - 1);
  mnHot = index;
  // Sent even when the index is the same as before; callers that want changes alone compare first,
  // as OnMouseMove does.
  NotifyOwner(kPieMenuNotifyHotChanged, JQValueWord(static_cast<cIJQWin*>(this)));
  if (!commit) {
    SetDirty();
    return;
  }
  // The owner may open the menu again from the notice's handler (a sub-menu
  // built in the same menu): the end of this choice must not close that.
  const uint32 opening = mnOpenings;
  NotifyOwner(mnHot != -1 ? kPieMenuNotifyChosen : kPieMenuNotifyCancelled,
              JQValueWord(static_cast<cIJQWin*>(this)));
  if (mnOpenings != opening) return;
  // Close mode 0 leaves the menu open after a choice.
  if (mnCloseMode != 0) EndWithHotItem();
}

// ---- Opening and closing -------------------------------------------------------------------

void cJQWinPieMenu::Place(sint32 x, sint32 y, bool pressed, sint32 closeMode) {
  // Counts openings, so that code which has just told the owner something can see whether the menu
  // was opened anew meanwhile.
  ++mnOpenings;
  mnCentreX = x;
  mnCentreY = y;
  // Opened with the button held, the release decides (an item under it, or
  // nothing in the centre); the next click chooses only after that.
  mbPressed = false;
  mbOpenedPressed = pressed;
  mnCloseMode = closeMode;
  mbOpen = mbActive = true;
  mbShifted = false;
  // Must come before the corner is computed, as the offsets and the size used below come from it.
  Layout();
  Show();
  mnLeft = mnCentreX - mnOffsetX;
  mnTop = mnCentreY - mnOffsetY;
  if (cIJQWin* parent = GetParent()) {
    const sint32 pw = parent->GetWidth(), ph = parent->GetHeight();
    sint32 left = mnLeft, top = mnTop;
    // Right and bottom are corrected first and left and top last, so a menu larger than its parent
    // keeps its top left part in view. With a parent 300 wide and a menu of 120, a left of 250
    // becomes 180, and the centre moves along by -70.
    if (left + mnMenuWidth > pw) left = pw - mnMenuWidth;
    if (top + mnMenuHeight > ph) top = ph - mnMenuHeight;
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (left != mnLeft || top != mnTop) {
      mbShifted = true;
      mnCentreX += left - mnLeft;
      mnCentreY += top - mnTop;
      mnLeft = left;
      mnTop = top;
    }
  }
  cJQWin::SetArea(mnLeft, mnTop, mnLeft + mnMenuWidth, mnTop + mnMenuHeight);
  cIJQWin* parent = GetParent();
  for (sJQWinPieItem& item : mItems) {
    if (!item.window) continue;
    // Item windows are children of the menu's parent, not of the menu, so they are placed in the
    // parent's coordinates.
    item.window->SetArea(mnLeft + item.x, mnTop + item.y, mnLeft + item.x + item.window->GetWidth(),
                         mnTop + item.y + item.window->GetHeight());
    item.window->SetFlag(winflag_enabled, item.enabled != 0);
    if (parent && item.window->GetParent() != parent) parent->AddChild(item.window);
  }
  mnHot = -1;
  sint32 mx = 0, my = 0;
  if (mpMgr) mpMgr->GetMousePosIn(this, &mx, &my);
  // Sets the hot item for where the pointer already is. This can go past the cancel distance and
  // end the menu before Place returns.
  OnMouseMove(mx, my, 0);
}

void cJQWinPieMenu::Open(sint32 x, sint32 y, bool pressed, sint32 closeMode) {
  // Cleared before Place, so that an end during the opening goes through Close and not through a
  // modal loop that does not run yet.
  mbModal = false;
  SetCapture();  // whoever held the capture loses it
  Place(x, y, pressed, closeMode);
  // Tells the owner the state at opening even when no item is hot, a case in which the move in
  // Place reports no change.
  SetHotItem(mnHot, false);
}

uint32 cJQWinPieMenu::RunModal() {
  // Ended already while it opened (the opening move went past the cancel
  // distance): no loop, nothing would end it, the menu is hidden.
  if (!mbOpen) return uint32(mnHot);
  mbModal = true;
  if (!mpMgr) return uint32(-1);
  // The menu stays alive while its loop runs, even when its screen is closed
  // meanwhile.
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  return mpMgr->DoModal(this);
}

// Holds a reference across all three steps, as a handler may drop the last other one. The closing
// happens here because End, in the modal case, stops the loop without hiding the menu; whoever
// calls Open and RunModal directly has to call Close as well.
uint32 cJQWinPieMenu::Popup(sint32 x, sint32 y, bool pressed, sint32 closeMode) {
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  Open(x, y, pressed, closeMode);
  const uint32 result = RunModal();
  Close();
  return result;
}

void cJQWinPieMenu::RemoveItemWindows() {
  // The reference held by the item keeps its window alive after the parent lets go of it, so the
  // same menu can be opened again.
  for (sJQWinPieItem& item : mItems)
    if (item.window)
      if (cIJQWin* parent = item.window->GetParent()) parent->RemoveChild(item.window);
}

void cJQWinPieMenu::Close() {
  if (mnCloseMode >= 0) RemoveItemWindows();
  mbOpen = false;
  mbActive = false;
  // A closed menu neither shows nor keeps the pointer.
  Hide();
  if (HasCapture()) ReleaseCapture();
}

void cJQWinPieMenu::End(sint32 result) {
  if (mbModal) {
    // The result becomes the return value of DoModal. Without a modal loop it goes unused, and the
    // owner knows the choice from the notice alone.
    if (mpMgr) mpMgr->EndModal(this, uint32(result));
    mbOpen = mbActive = false;
    return;
  }
  Close();
}

// ---- Input ---------------------------------------------------------------------------------

bool cJQWinPieMenu::OnMouseMove(sint32 x, sint32 y, uint32) {
  if (!mbActive) return false;
  // Place has moved the menu since it opened, so the position is asked for anew instead of taken
  // from the message.
  if (mbShifted && mpMgr) mpMgr->GetMousePosIn(this, &x, &y);
  const sint32 hit = ItemFromPoint(x, y);
  if (hit != mnHot) SetHotItem(hit, false);
  // Uses the distance ItemFromPoint has just stored. A pointer on a label beyond the cancel
  // distance does not cancel, since that item is hot.
  if (mnCancelDistanceOn && mnCancelDistance && mnHot == -1 && mfLastDistance > float32(mnCancelDistance))
    SetHotItem(-1, true);
  NotifyOwner(kPieMenuNotifyMouseMove, JQValueWord(static_cast<cIJQWin*>(this)));
  return true;
}

bool cJQWinPieMenu::OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) {
  mbOpenedPressed = false;
  // The second press counts as the release that chooses, without waiting for the button to come
  // up.
  if (mbPressed && mnSecondClickChooses) return OnMouseUpL(x, y, modifiers);
  OnMouseMove(x, y, modifiers);
  mbPressed = true;
  return true;
}

bool cJQWinPieMenu::OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) {
  mbOpenedPressed = false;
  // Brings the hot item and the distance up to the point of release. The move may end the menu,
  // which is why mbActive is tested after it.
  OnMouseMove(x, y, modifiers);
  if (mbActive) {
    // After a press in the menu the release chooses, with no hot item meaning cancelled. A release
    // that follows the opening itself chooses when it lies beyond the inner radius; at distance 5
    // with a radius of 8 the menu stays and the next release decides. A menu moved by Place does
    // not choose on its first release, because its centre is no longer where it was asked for.
    if (mbPressed)
      SetHotItem(mnHot, true);
    else if (mbShifted)
      mbPressed = true;  // no choice on this release
    else if (mfLastDistance > float32(mnInnerRadius))
      SetHotItem(mnHot, true);
    else
      mbPressed = true;
  }
  mbShifted = false;
  return true;
}

bool cJQWinPieMenu::OnKeyDown(JQValueWord key, JQValueWord) {
  if (key == 27) {
    // Cleared first, so that the menu ends without an item. The comparison below leaves a menu
    // alone that the handler has opened again.
    mnHot = -1;
    const uint32 opening = mnOpenings;
    NotifyOwner(kPieMenuNotifyCancelled, 27);
    if (mnOpenings == opening) EndWithHotItem();
    return true;
  }
  NotifyOwner(kPieMenuNotifyKey, key);
  return false;
}

bool cJQWinPieMenu::OnCharacter(uint8 character) {
  NotifyOwner(kPieMenuNotifyChar, character);
  return false;
}

// ---- Life cycle and drawing ----------------------------------------------------------------

bool cJQWinPieMenu::Create() {
  if (IsCreated()) return true;
  cIJQWinCtrlMgr* ctrl = JQGetWinCtrlMgr();
  if (!mpFont && ctrl) SetFont(ctrl->GetFont(kDefaultFontID));
  // A colour of 0 counts as not set; others given before creation are kept.
  if (mnNormalColor == 0) mnNormalColor = MapRGB(185, 185, 208);
  if (mnHotColor == 0) mnHotColor = MapRGB(0, 255, 255);
  if (mnPressedColor == 0) mnPressedColor = MapRGB(255, 255, 255);
  if (GetFillColorWord() == 0) SetFillColor(118, 118, 118);
  if (!mpImage && ctrl) SetCentreImage(ctrl->GetImage(kPieMenuDefaultImage));
  return cJQWin::Create();
}

bool cJQWinPieMenu::Destroy() {
  if (IsCreated()) {
    // With both pointers null, a later Create takes the control manager's defaults again, so an
    // own font or image has to be set once more.
    SetCentreImage(nullptr);
    SetFont(nullptr);
  }
  return cJQWin::Destroy();
}

void cJQWinPieMenu::DrawLabelFrame(uint32 colour, sint32 x, sint32 y, sint32 width, sint32 height) {
  cIJQPaintContext* pc = GetDrawContext();
  // Two pixels of border on either side need at least 4; below that the inner rectangle would be
  // inside out.
  if (!pc || width < 4 || height < 4) return;
  pc->SetColor(UnmapColor(colour));
  // The inner area and the strips share one colour, so the result is a filled box whose 2 by 2
  // corners stay unpainted. For a width of 20 the top strips cover x + 2 to x + 17.
  pc->FillRect({x + 2, y + 2, x + width - 2, y + height - 2});
  // Two one-pixel rings with their corners cut: a rounded border.
  for (sint32 k = 0; k < 2; ++k) {
    pc->FillRect({x + 2, y + k, x + width - 2, y + k + 1});
    pc->FillRect({x + 2, y + height - 1 - k, x + width - 2, y + height - k});
    pc->FillRect({x + k, y + 2, x + k + 1, y + height - 2});
    pc->FillRect({x + width - 1 - k, y + 2, x + width - k, y + height - 2});
  }
}

void cJQWinPieMenu::DrawLabel(const cJQString& text, sint32 index, uint32 length, cIJQFont* font, uint32 colour,
                              uint32 fill, sint32 x, sint32 y, sint32 width, sint32 height) {
  DrawLabelFrame(fill, x, y, width, height);
  // Half of the 6 that TextLabelSize adds, which centres the text in its box; the owner's hooks
  // may replace it. An index below 0 stands for the caption.
  sint32 dx = 3, dy = 3;
  if (mpOwnerDraw) {
    if (index >= 0)
      mpOwnerDraw->GetItemTextOffset(this, index, mItems[size_t(index)], &dx, &dy);
    else
      mpOwnerDraw->GetCaptionTextOffset(this, nullptr, &dx, &dy);
  }
  cIJQDrawSurface* surface = GetTargetSurface();
  cIJQPaintContext* pc = GetDrawContext();
  if (!font || !surface || length == 0) return;
  // The text goes straight to the surface, past the paint context. Without the flush a frame still
  // queued there could land on top of it.
  if (pc) pc->Flush();
  const cJQString shown(text.Data(), std::min(length, text.Length()));
  const cJQDrawRect clip{0, 0, GetWidth(), GetHeight()};
  nJQWinText::Draw(font, surface, x + dx, y + dy, shown.ToChar(), colour, kJQWinFontOwnColor, &clip);
}

bool cJQWinPieMenu::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  if (!pc) return true;
  pc->PushAttributes();
  if (mpImage) {
    pc->SetColor(0xFFFFFFFF);
    pc->DrawImage(mpImage, {0, 0, mnImageW, mnImageH}, {mnImageX, mnImageY, mnImageX + mnImageW, mnImageY + mnImageH});
  }
  const uint32 fill = GetFillColorNative();
  // A hook that returns true replaces the menu's own drawing. The hook after it is called in
  // either case, for the items below as well.
  bool drawn = mpOwnerDraw &&
               mpOwnerDraw->DrawCaption(this, msCaption, mnCaptionX, mnCaptionY, mnCaptionW, mnCaptionH, mnPressedColor,
                                        fill);
  if (!drawn && msCaption.Length() > 0)
    DrawLabel(msCaption, -1, msCaption.Length(), mpFont, mnPressedColor, fill, mnCaptionX, mnCaptionY, mnCaptionW,
              mnCaptionH);
  if (mpOwnerDraw)
    mpOwnerDraw->AfterDrawCaption(this, msCaption, mnCaptionX, mnCaptionY, mnCaptionW, mnCaptionH, mnPressedColor,
                                  fill);
  for (sint32 i = 0; i < GetItemCount(); ++i) {
    const sJQWinPieItem& item = mItems[size_t(i)];
    // Disabled items are left out altogether, and an item with a window is drawn by that window.
    if (!item.enabled || item.window) continue;
    uint32 colour = mnNormalColor;
    if (i == mnHot) colour = mbOpenedPressed ? mnPressedColor : mnHotColor;
    drawn = mpOwnerDraw &&
            mpOwnerDraw->DrawItem(this, i, msCaption, item.x, item.y, item.width, item.height, colour, fill);
    if (!drawn)
      DrawLabel(item.text, i, item.text.Length(), mpFont, colour, fill, item.x, item.y, item.width, item.height);
    if (mpOwnerDraw)
      mpOwnerDraw->AfterDrawItem(this, i, msCaption, item.x, item.y, item.width, item.height, colour, fill);
  }
  for (const sJQWinPieItem& item : mItems)
    if (item.window) item.window->SetDirty();
  pc->PopAttributes();
  return true;
}

cIJQUnknown* JQNewWinPieMenu() {
  cJQWinPieMenu* menu = new (std::nothrow) cJQWinPieMenu();
  // Null when the allocation failed; otherwise the menu is handed out through its window base.
  return menu ? static_cast<cIJQWin*>(menu) : nullptr;
}
