/*
 * Runs a framed window: an optional title bar and side bar, a client rectangle inside the frame,
 * and an attached handler that is asked about size limits, background drawing and hit tests.
 * SetArea limits a new size, refits the panels, recomputes mClient and then tells the handler,
 * while Fit checks the current client against the same limits. For the mouse, HitZone turns a
 * point into a zone number, which picks both the cursor and the edges a drag moves. The title bar
 * and edge code keep mnMinWidth and mnMinHeight, a floor that the handler's limits cannot
 * undercut.
 */
#include "ui/controls/JQWinGen.h"

#include <algorithm>
#include <climits>
#include <new>

#include "draw2d/JQPaintContextIf.h"
#include "draw2d/raster/JQControlDraw.h"
#include "framework/util/JQCursor.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinFlatRect.h"
#include "ui/controls/JQWinGenTitleBar.h"

namespace {

// Used as the default maximum, so that a handler which fills in only a minimum leaves larger sizes
// unclamped.
constexpr sint32 kGenUnbounded = INT_MAX;

// The title bar's flag of a style bit of the framed window (0 for others).
uint32 TitleFlagOf(uint32 bit) {
  // The whole value is compared, not tested bit by bit, so a button style reaches the title bar
  // only when it is passed to SetStyle on its own.
  switch (bit) {
    case kGenCloseVisible: return kTitleCloseVisible;
    case kGenGoBackVisible: return kTitleGoBackVisible;
    case kGenMinMaxVisible: return kTitleMinMaxVisible;
    case kGenCloseDisabled: return kTitleCloseDisabled;
    case kGenGoBackDisabled: return kTitleGoBackDisabled;
    case kGenMinMaxDisabled: return kTitleMinMaxDisabled;
    default: return 0;
  }
}

// The cursor number of a zone (0: the window's own cursor).
uint32 CursorOfZone(uint32 zone) {
  // Zones as HitZone numbers them: 1 moves the window, 2 is left, 3 right, 4 top, 5 bottom, 6 top
  // left, 7 top right, 8 bottom left, 9 bottom right. Opposite corners share a diagonal cursor.
  switch (zone) {
    case 1: return kCursorArrow;
    case 2: case 3: return kCursorSizeWE;
    case 4: case 5: return kCursorSizeNS;
    case 7: case 8: return kCursorSizeNESW;
    case 6: case 9: return kCursorSizeNWSE;
    default: return 0;
  }
}

}  // namespace

cJQWinGen::cJQWinGen() = default;

// Destroy does its releases only for a created window, so the destructor repeats them for one that
// never was. Destroy leaves null pointers and an empty map behind, so nothing is released twice.
// The custom cursor is released only here, and the handler gets no detached message on this path.
cJQWinGen::~cJQWinGen() {
  if (mpTitleBar) mpTitleBar->Release();
  mpTitleBar = nullptr;
  if (mpBackground) mpBackground->Release();
  mpBackground = nullptr;
  if (mpHandler) mpHandler->Release();
  mpHandler = nullptr;
  if (mpCustomCursor) mpCustomCursor->Release();
  mpCustomCursor = nullptr;
  // The map is emptied before the releases, so an object that calls back while it goes finds no
  // half-released entries.
  std::map<uint32, cIJQUnknown*> data;
  data.swap(mUserData);
  for (auto& entry : data) entry.second->Release();
}

bool cJQWinGen::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // The cast selects the cIJQWinGen base, whose address can differ from that of the cJQWin base;
  // the caller owns the added reference.
  if (iid == kIIDJQWinGen) {
    *out = static_cast<cIJQWinGen*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

// Returns true when the handler took the message by either route; HandleEvent is tried only after
// HandleMessage declined. The local reference keeps the handler alive if it detaches itself while
// it answers.
bool cJQWinGen::AskHandler(uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) {
  if (!mpHandler) return false;
  cJQRefPtr<cIJQWinEventHandler> hold(mpHandler);
  cJQWinMessage message(type, p1, p2, p3);
  if (hold->HandleMessage(this, &message)) return true;
  return hold->HandleEvent(this, type, p1, p2, p3);
}

// ---- Style, title bar and side bar --------------------------------------------------------------

bool cJQWinGen::SetStyle(uint32 bits, bool on) {
  if (on)
    mnStyle |= bits;
  else
    mnStyle &= ~bits;
  // Button bits do not change the frame, so no refit follows. Without a title bar the bit just
  // stays in mnStyle, and CreateTitleBar copies it to the bar later.
  if (const uint32 flag = TitleFlagOf(bits)) {
    if (mpTitleBar) mpTitleBar->SetButtonFlag(flag, on);
    return true;
  }
  // This bit is inverted: switching it on removes the bar, switching it off creates one if there
  // is none.
  if (bits == kGenNoTitleBar) {
    if (on)
      RemoveTitleBar();
    else if (!mpTitleBar)
      CreateTitleBar();
  } else if (bits == kGenSideBar) {
    if (on)
      CreateSideBar();
    else
      DeleteSideBar();
  } else {
    return true;
  }
  // Only the title bar and side bar cases get here, because they alone move the client rectangle.
  UpdateClientRect();
  Fit();
  return true;
}

// Creates and fits the bar, then raises the minimum size to hold it. The client rectangle is left
// to the callers: SetStyle and Create both recompute it afterwards.
bool cJQWinGen::CreateTitleBar() {
  if (mpTitleBar) return true;
  cJQWinGenTitleBar* bar = new (std::nothrow) cJQWinGenTitleBar();
  if (!bar) return false;
  // This is the reference that mpTitleBar holds; RemoveTitleBar or the destructor gives it back,
  // and so does the failure path below.
  bar->AddRef();
  bar->SetID(kGenTitleBarID);
  bar->SetArea(mnEdgeX, mnEdgeY, mnEdgeX, mnEdgeY);
  bar->SetFlag(winflag_sortable, false);
  // Styles set while there was no bar exist only in mnStyle, so all six button flags are brought
  // over now.
  for (uint32 bit : {kGenCloseVisible, kGenMinMaxVisible, kGenGoBackVisible, kGenCloseDisabled, kGenMinMaxDisabled,
                     kGenGoBackDisabled})
    bar->SetButtonFlag(TitleFlagOf(bit), HasStyle(bit));
  bar->SetStyle(kFlatRectLeft | kFlatRectTop | kFlatRectRight | kFlatRectBottom);
  bar->SetFitMode(5);
  if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) {
    bar->SetFillColorNative(controls->GetColorNative(kGenPanelFillColor));
    bar->SetAllEdgeColorsNative(controls->GetColorNative(kGenPanelEdgeColor));
  }
  if (!AddChild(bar)) {
    bar->Release();
    return false;
  }
  mpTitleBar = bar;
  bar->Create();
  bar->SetCaption(msCaption);
  bar->FitToRect({mnEdgeX, mnEdgeY, GetWidth() - mnEdgeX, GetHeight() - mnEdgeY});
  sint32 titleWidth = 0, titleHeight = 0;
  bar->GetTitleSize(&titleWidth, &titleHeight);
  // The edge counts on both sides: a title of 100 x 20 with edges of 4 gives a minimum of 108 x
  // 28. A smaller window is enlarged just below.
  mnMinWidth = titleWidth + 2 * mnEdgeX;
  mnMinHeight = titleHeight + 2 * mnEdgeY;
  if (GetWidth() < mnMinWidth || GetHeight() < mnMinHeight)
    SetArea(GetLeft(), GetTop(), GetLeft() + std::max(GetWidth(), mnMinWidth),
            GetTop() + std::max(GetHeight(), mnMinHeight));
  // The side bar now starts under the title bar, overlapping its last pixel row.
  if (cIJQWin* side = FindChildByID(kGenSideBarID))
    side->SetArea(mnEdgeX, bar->GetBottom() - 1, mnEdgeX + 8, GetHeight() - mnEdgeY);
  return true;
}

// mpTitleBar is cleared before the child is removed, so calls made during the removal already see
// a window without a title bar. The minimum size falls back to the bare edges and the side bar
// moves up to the top edge.
void cJQWinGen::RemoveTitleBar() {
  if (!mpTitleBar) return;
  cJQWinGenTitleBar* bar = mpTitleBar;
  mpTitleBar = nullptr;
  RemoveChild(bar);
  bar->Destroy();
  bar->Release();
  mnMinWidth = 2 * mnEdgeX;
  mnMinHeight = 2 * mnEdgeY;
  if (cIJQWin* side = FindChildByID(kGenSideBarID))
    side->SetArea(mnEdgeX, mnEdgeY, mnEdgeX + 8, GetHeight() - mnEdgeY);
}

void cJQWinGen::CreateSideBar() {
  const sint32 top = mpTitleBar ? mpTitleBar->GetBottom() - 1 : mnEdgeY;
  AddPanel(kGenSideBarID, 4, 13, {mnEdgeX, top, mnEdgeX + 8, GetHeight() - mnEdgeY});
  if (cIJQWin* side = FindChildByID(kGenSideBarID)) {
    // The sortable flag is on only while the order changes, then goes off again as AddPanel set
    // it.
    side->SetFlag(winflag_sortable, true);
    BringChildToFront(side);
    side->SetFlag(winflag_sortable, false);
  }
  // The title bar is raised after the side bar and so ends in front of it, also on the pixel row
  // they share.
  if (mpTitleBar) {
    mpTitleBar->SetFlag(winflag_sortable, true);
    BringChildToFront(mpTitleBar);
    mpTitleBar->SetFlag(winflag_sortable, false);
  }
}

// SetStyle has already cleared the style bit, so ClientFromSize gives the space back whether or
// not the panel is still in the child list.
void cJQWinGen::DeleteSideBar() { RemoveChildByID(kGenSideBarID); }

// ---- Client rectangle, sizing and fitting ---------------------------------------------------

cJQRect cJQWinGen::ClientFromSize(sint32 width, sint32 height) {
  cJQRect r;
  // The side bar is 8 wide with an edge on either side. With edges of 4, a side bar and a title
  // bar ending at 24, a 200 x 100 window has the client 16, 28 to 196, 96. The max calls below
  // keep a tiny window from giving an inverted rectangle; it gets an empty one instead.
  r.left = HasStyle(kGenSideBar) ? 2 * mnEdgeX + 8 : mnEdgeX;
  r.top = mpTitleBar ? mpTitleBar->GetBottom() + mnEdgeY : mnEdgeY;
  r.right = std::max(width - mnEdgeX, r.left);
  r.bottom = std::max(height - mnEdgeY, r.top);
  return r;
}

void cJQWinGen::UpdateClientRect() { mClient = ClientFromSize(GetWidth(), GetHeight()); }

bool cJQWinGen::GetClientRect(cJQRect* out) {
  if (out) *out = mClient;
  return true;
}

bool cJQWinGen::SetClientRect(const cJQRect& rect) {
  // Holds only until the next UpdateClientRect, which computes the rectangle from the window size
  // again.
  mClient = rect;
  return true;
}

void cJQWinGen::FitPanels() {
  const cJQRect inside{mnEdgeX, mnEdgeY, GetWidth() - mnEdgeX, GetHeight() - mnEdgeY};
  sChildList* list = HoldChildren();
  if (list) {
    for (cIJQWin* child : list->windows) {
      cIJQWinFlatRect* panel = nullptr;
      // Children are picked by interface, not by ID, so other child windows keep their place. Each
      // successful query adds a reference that must be released.
      if (child->QueryInterface(kIIDJQWinFlatRect, reinterpret_cast<void**>(&panel)) && panel) {
        panel->FitToRect(inside);
        panel->Release();
      }
    }
  }
  ReleaseChildren(list);
}

void cJQWinGen::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  // Taken once: a handler that resizes the window from its messages does not
  // inherit the drag's anchors.
  const bool anchorRight = mbAnchorRight, anchorBottom = mbAnchorBottom;
  mbAnchorRight = mbAnchorBottom = false;
  sint32 width = std::max(right - left, mnMinWidth);
  sint32 height = std::max(bottom - top, mnMinHeight);
  // An unchanged size is a plain move: the handler is not asked and no panel is refitted. Dragging
  // the left edge of a window at 100 to 200 with a minimum width of 100 to 130 asks for 70, gets
  // 100, and the anchor puts left back at 100.
  if (width == GetWidth() && height == GetHeight()) {
    if (anchorRight) left = right - width;
    if (anchorBottom) top = bottom - height;
    cJQWin::SetArea(left, top, left + width, top + height);
    return;
  }
  if (mpHandler) {
    cJQRect proposed = ClientFromSize(width, height);
    sJQGenSizeLimits limits{0, 0, kGenUnbounded, kGenUnbounded};
    // The handler gets both structures by address and may change the proposed client as well as
    // the limits; the clamps below read what it left there.
    if (AskHandler(kGenHandlerSizeLimits, JQValueWord(&limits), JQValueWord(&proposed))) {
      // The frame around the client (edges, title bar, side bar) is the same at
      // every size: a size below the frame itself gives an empty client, and the
      // window for the limited client is that client plus the whole frame.
      const cJQRect frame = ClientFromSize(0, 0);
      // With edges of 4 and a title bar ending at 24, the empty client starts at 4, 28, so the
      // frame takes 8 x 32 and a minimum client of 100 x 50 makes a window of 108 x 82.
      const sint32 extraW = frame.left + mnEdgeX, extraH = frame.top + mnEdgeY;
      // std::clamp needs its lower bound not above its upper one, so a maximum below the minimum
      // counts as the minimum.
      const sint32 cw = std::clamp(proposed.Width(), limits.minWidth, std::max(limits.minWidth, limits.maxWidth));
      const sint32 ch = std::clamp(proposed.Height(), limits.minHeight, std::max(limits.minHeight, limits.maxHeight));
      width = std::max(cw + extraW, mnMinWidth);
      height = std::max(ch + extraH, mnMinHeight);
    }
  }
  if (anchorRight) left = right - width;
  if (anchorBottom) top = bottom - height;
  cJQWin::SetArea(left, top, left + width, top + height);
  // The order matters: fitting can move the title bar's bottom, which UpdateClientRect reads.
  FitPanels();
  UpdateClientRect();
  cJQRect area = GetAreaRef();
  // The handler receives the address of mClient itself, so what it writes there becomes the client
  // rectangle, while the area is only a copy.
  AskHandler(kGenHandlerResized, JQValueWord(&mClient), JQValueWord(&area));
}

void cJQWinGen::Fit() {
  if (mpHandler) {
    cJQRect client = mClient;
    sJQGenSizeLimits limits{0, 0, kGenUnbounded, kGenUnbounded};
    if (AskHandler(kGenHandlerSizeLimits, JQValueWord(&limits), JQValueWord(&client))) {
      const sint32 cw = std::clamp(client.Width(), limits.minWidth, std::max(limits.minWidth, limits.maxWidth));
      const sint32 ch = std::clamp(client.Height(), limits.minHeight, std::max(limits.minHeight, limits.maxHeight));
      if (cw != client.Width() || ch != client.Height()) {
        // The window changes by the amount the client is off: a client 80 wide with a minimum of
        // 100 in a 90 wide window asks for 110. Only a client within the limits is reported from
        // here.
        SetSize(GetWidth() + cw - client.Width(), GetHeight() + ch - client.Height());
        return;
      }
    }
  }
  cJQRect area = GetAreaRef();
  AskHandler(kGenHandlerResized, JQValueWord(&mClient), JQValueWord(&area));
}

// ---- Handler, background, user data, edges, panels ----------------------------------------------

bool cJQWinGen::SetHandler(cIJQWinEventHandler* handler) {
  if (handler == mpHandler) return true;
  if (cIJQWinEventHandler* old = mpHandler) {
    // Cleared before the detached message, so window calls the old handler makes while it answers
    // do not come back to it. Its reference is dropped only after the message.
    mpHandler = nullptr;
    cJQWinMessage detached(kGenHandlerDetached, 0, 0, 0);
    if (!old->HandleMessage(this, &detached)) old->HandleEvent(this, kGenHandlerDetached, 0, 0, 0);
    old->Release();
  }
  if (!handler) return true;
  handler->AddRef();
  mpHandler = handler;
  // The new handler is told that it is attached, then asked to refit, and only then questioned
  // about limits by Fit. Setting the same handler again sends none of this.
  AskHandler(kGenHandlerAttached);
  AskHandler(kGenHandlerRefit, GetID());
  Fit();
  return true;
}

bool cJQWinGen::QueryHandler(uint32 iid, void** out) { return mpHandler && mpHandler->QueryInterface(iid, out); }

bool cJQWinGen::SetBackgroundImage(cIJQDrawSurface* image) {
  if (image != mpBackground) {
    if (image) image->AddRef();
    if (mpBackground) mpBackground->Release();
    mpBackground = image;
    Invalidate();
  }
  return true;
}

bool cJQWinGen::SetBackgroundImageBlt(uint32 type, cIJQDrawSurface* image) {
  mnBltType = type;
  return SetBackgroundImage(image);
}

bool cJQWinGen::GetBackgroundImage(cIJQDrawSurface** out) {
  if (!out) return false;
  *out = mpBackground;
  // The caller owns this reference. A window without a background also returns true, with a null
  // image.
  if (mpBackground) mpBackground->AddRef();
  return true;
}

bool cJQWinGen::GetBackgroundImageBlt(uint32* type, cIJQDrawSurface** image) {
  if (type) *type = mnBltType;
  return image ? GetBackgroundImage(image) : true;
}

bool cJQWinGen::SetBltType(uint32 type) {
  mnBltType = type;
  Invalidate();
  return true;
}

bool cJQWinGen::GetBltType(uint32* out) {
  if (out) *out = mnBltType;
  return true;
}

bool cJQWinGen::SetUserData(uint32 id, cIJQUnknown* object) {
  if (!object) return RemoveUserData(id);
  // The new reference comes first, because the same object may already be stored under this ID and
  // the release below could otherwise destroy it.
  object->AddRef();
  auto it = mUserData.find(id);
  if (it != mUserData.end()) {
    cIJQUnknown* old = it->second;
    it->second = object;
    old->Release();
  } else {
    mUserData.emplace(id, object);
  }
  return true;
}

bool cJQWinGen::SetUserValue(uint32 value) {
  mnUserValue = value;
  return true;
}

bool cJQWinGen::SetUserValueAt(uint32 index, uint32 value) {
  // Index 0 is the only one, and it shares its storage with SetUserValue.
  if (index != 0) return false;
  mnUserValue = value;
  return true;
}

bool cJQWinGen::GetUserData(uint32 id, uint32 iid, void** out) {
  auto it = mUserData.find(id);
  return it != mUserData.end() && it->second->QueryInterface(iid, out);
}

bool cJQWinGen::GetUserValueAt(uint32 index, uint32* out) {
  if (index != 0) return false;
  if (out) *out = mnUserValue;
  return true;
}

bool cJQWinGen::RemoveUserData(uint32 id) {
  auto it = mUserData.find(id);
  if (it == mUserData.end()) return true;
  cIJQUnknown* old = it->second;
  // Erased before the release, so an object that calls back as it goes no longer finds itself in
  // the map.
  mUserData.erase(it);
  old->Release();
  return true;
}

bool cJQWinGen::SetEdgeSize(uint8 x, uint8 y) {
  mnEdgeX = x;
  mnEdgeY = y;
  // The minimum size holds the edge on both sides; it follows the new edges, so
  // that a title bar made before the edges were set (a script record's switch)
  // does not hold the window to the minimum of the old ones. As when the title
  // bar is made, a window smaller than the new minimum is enlarged to it.
  if (mpTitleBar) {
    sint32 titleWidth = 0, titleHeight = 0;
    mpTitleBar->GetTitleSize(&titleWidth, &titleHeight);
    mnMinWidth = titleWidth + 2 * mnEdgeX;
    mnMinHeight = titleHeight + 2 * mnEdgeY;
  } else if (mnMinWidth || mnMinHeight) {
    mnMinWidth = 2 * mnEdgeX;
    mnMinHeight = 2 * mnEdgeY;
  }
  // The title bar and the side bar made before the edges were set move to
  // the new ones (their widths and heights follow at the next fit).
  if (mpTitleBar) {
    mpTitleBar->MoveTo(mnEdgeX, mnEdgeY);
    mpTitleBar->FitToRect({mnEdgeX, mnEdgeY, GetWidth() - mnEdgeX, GetHeight() - mnEdgeY});
  }
  if (cIJQWin* side = FindChildByID(kGenSideBarID)) {
    const sint32 top = mpTitleBar ? mpTitleBar->GetBottom() - 1 : mnEdgeY;
    // The max keeps the bar's bottom from rising above its top in a window that is still too low.
    side->SetArea(mnEdgeX, top, mnEdgeX + 8, std::max(top, GetHeight() - mnEdgeY));
  }
  if (GetWidth() < mnMinWidth || GetHeight() < mnMinHeight)
    SetArea(GetLeft(), GetTop(), GetLeft() + std::max(GetWidth(), mnMinWidth),
            GetTop() + std::max(GetHeight(), mnMinHeight));
  // SetArea runs only for a window below the minimum, so the others get their new client rectangle
  // here.
  UpdateClientRect();
  return true;
}

bool cJQWinGen::GetEdgeSize4(uint8* left, uint8* top, uint8* right, uint8* bottom) {
  if (left) *left = mnEdgeX;
  if (top) *top = mnEdgeY;
  if (right) *right = mnEdgeX;
  if (bottom) *bottom = mnEdgeY;
  return true;
}

bool cJQWinGen::GetEdgeSize(uint8* x, uint8* y) {
  if (x) *x = mnEdgeX;
  if (y) *y = mnEdgeY;
  return true;
}

bool cJQWinGen::AddPanel(uint32 id, uint8 fitMode, uint8 style, const cJQRect& rect) {
  // IDs are unique among the children: a second panel with a used ID is refused and the existing
  // one stays as it is.
  if (FindChildByID(id)) return false;
  cJQRefPtr<cJQWinFlatRect> panel(new (std::nothrow) cJQWinFlatRect());
  if (!panel) return false;
  panel->SetID(id);
  panel->SetAreaRect(rect);
  if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) {
    panel->SetFillColorNative(controls->GetColorNative(kGenPanelFillColor));
    panel->SetAllEdgeColorsNative(controls->GetColorNative(kGenPanelEdgeColor));
  }
  panel->SetFlag(winflag_sortable, false);
  panel->SetFitMode(fitMode);
  panel->SetStyle(style);
  return AddChild(panel.get());
}

bool cJQWinGen::AddDivider(uint32 id, sint32 y) {
  // The divider begins one pixel inside its neighbour: with an edge of 4 the side bar covers
  // columns 4 to 11, so x is 11; without a side bar it is 3.
  const sint32 x = HasStyle(kGenSideBar) ? mnEdgeX + 7 : mnEdgeX - 1;
  return AddPanel(id, 3, 14, {x, y, GetWidth() - mnEdgeX, y + 8});
}

bool cJQWinGen::RemoveChildByID(uint32 id) {
  cIJQWin* child = FindChildByID(id);
  return child && DeleteChildLater(child);
}

// ---- Life cycle ----------------------------------------------------------------------------

bool cJQWinGen::Create() {
  if (IsCreated()) return true;
  bool result = cJQWin::Create();
  if (!mpBackground) {
    cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr();
    if (cIJQDrawSurface* image = controls ? controls->GetImage(kGenBackgroundImageID) : nullptr)
      SetBackgroundImageBlt(kGenBltTiled, image);
  }
  if (!HasStyle(kGenNoTitleBar)) CreateTitleBar();
  FitPanels();
  UpdateClientRect();
  // A handler that does not take this message makes Create return false, but the window stays
  // created and is still fitted.
  if (mpHandler && !AskHandler(kGenHandlerCreated)) result = false;
  Fit();
  return result;
}

bool cJQWinGen::Destroy() {
  if (IsCreated()) {
    Hide();
    RemoveTitleBar();
    if (mpBackground) mpBackground->Release();
    mpBackground = nullptr;
    if (mpHandler) {
      // The destroyed message goes out before SetHandler sends the detached one, and the user data
      // is released after both, so the handler can still reach its objects in either.
      AskHandler(kGenHandlerDestroyed);
      SetHandler(nullptr);
    }
    std::map<uint32, cIJQUnknown*> data;
    data.swap(mUserData);
    for (auto& entry : data) entry.second->Release();
  }
  return cJQWin::Destroy();
}

void cJQWinGen::SetCaption(const cIJQString& caption) {
  cJQWin::SetCaption(caption);
  if (mpTitleBar) mpTitleBar->SetCaption(caption);
}

// ---- Drawing -------------------------------------------------------------------------------

bool cJQWinGen::Draw() {
  if (HasStyle(kGenNoPaint)) return true;
  cIJQPaintContext* pc = GetDrawContext();
  const sint32 w = GetWidth(), h = GetHeight();
  cJQRect area{0, 0, w, h};
  // A handler that takes this message replaces the whole background, outline included. The two
  // messages after drawing are sent in any case, unless kGenNoPaint returned early.
  if (pc && !AskHandler(kGenHandlerDrawBackground, JQValueWord(&area))) {
    const bool fill = !HasStyle(kGenNoFill), outline = !HasStyle(kGenNoOutline);
    const cJQDrawRect all{0, 0, w, h};
    if (mpBackground) {
      if (fill) {
        const sint32 iw = mpBackground->GetWidth(), ih = mpBackground->GetHeight();
        pc->PushAttributes();
        pc->SetColor(0xFFFFFFFF);
        if (mnBltType == kGenBltTiled)
          pc->DrawImageTiled(mpBackground, {0, 0, iw, ih}, all, 0, 0);
        else if (mnBltType == kGenBltScaled)
          pc->DrawImage(mpBackground, {0, 0, iw, ih}, all);
        else if (mnBltType == kGenBltNineGrid)
          DrawNineGridImage(pc, mpBackground, {0, 0, iw / 3, ih / 3}, all, 1);
        pc->PopAttributes();
      }
      if (outline) DrawBevelEdges(pc, all, 0xFFFFFFFF, 0xFF000000);
    } else if (fill && outline) {
      DrawBevelBoxColor(pc, all, GetFillColorWord() & 0xFFFFFF, 1, 0);
    } else if (outline) {
      DrawBevelEdges(pc, all, 0xFFFFFFFF, 0xFF000000);
    } else if (fill) {
      pc->SetColor(GetFillColorOpaque());
      pc->FillRect(all);
    }
  }
  AskHandler(kGenHandlerDrawn, JQValueWord(&area));
  AskHandler(kGenHandlerPostDraw, JQValueWord(&area));
  return true;
}

// ---- Hit tests and messages -------------------------------------------------------------------

bool cJQWinGen::HitTestLocal(sint32 x, sint32 y) {
  if (mpHandler) {
    uint8 result = 0;
    // x goes into the upper 16 bits and y into the lower, so -1, 5 becomes 0xFFFF0005. The handler
    // has to sign-extend both halves, and coordinates beyond 16 bits are cut.
    const JQValueWord point = JQValueWord(uint32(uint16(sint16(x))) << 16 | uint16(sint16(y)));
    if (AskHandler(kGenHandlerHitTest, point, JQValueWord(&result))) return result != 0;
  }
  return cJQWin::HitTestLocal(x, y);
}

bool cJQWinGen::HitTestScreen(sint32 x, sint32 y) {
  ScreenToWindow(&x, &y);
  return HitTestLocal(x, y);
}

bool cJQWinGen::ProcessMessage(cJQWinMessage* message) {
  if (!message) return false;
  // Keeps the window alive to the end of the call, even if a handler or hook drops the last other
  // reference.
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  if (message->type == kGenHandlerRefit && uint32(message->p1) == GetID()) {
    Fit();
    return true;
  }
  // The handler sees mouse messages first, but its answer is ignored, so it cannot stop the
  // window's own dragging. For other messages the hooks come first, then the handler, and either
  // can end the processing.
  if (message->type >= kWinMsgMouseDownL && message->type <= kWinMsgMouseWheel) {
    if (mpHandler) {
      cJQRefPtr<cIJQWinEventHandler> hold(mpHandler);
      if (!hold->HandleMessage(this, message))
        hold->HandleEvent(this, message->type, message->p1, message->p2, message->p3);
    }
    return cJQWin::ProcessMessage(message);
  }
  if (RunMessageHooks(message)) return true;
  if (mpHandler) {
    cJQRefPtr<cIJQWinEventHandler> hold(mpHandler);
    if (hold->HandleMessage(this, message) ||
        hold->HandleEvent(this, message->type, message->p1, message->p2, message->p3))
      return true;
  }
  return DispatchMessage(message);
}

uint32 cJQWinGen::HitZone(sint32 x, sint32 y) {
  // The client is tested first, so nothing inside it moves or sizes the window. In a sizeable 200
  // x 100 window with edges of 4, the point 2, 2 is zone 6, 198, 50 is zone 3 and 50, 98 is zone
  // 5.
  if (x >= mClient.left && x < mClient.right && y >= mClient.top && y < mClient.bottom) return 0;
  const sint32 w = GetWidth(), h = GetHeight();
  uint32 zone = 0;
  if (HasStyle(kGenSizeable)) {
    if (x < mnEdgeX)
      zone = y < mnEdgeY ? 6 : (y >= h - mnEdgeY ? 8 : 2);
    else if (x >= w - mnEdgeX)
      zone = y < mnEdgeY ? 7 : (y >= h - mnEdgeY ? 9 : 3);
    else if (y < mnEdgeY)
      zone = 4;
    else if (y >= h - mnEdgeY)
      zone = 5;
  }
  // Tested last, so moving wins over a sizing zone. Without a title bar everything outside the
  // client moves the window.
  if (HasStyle(kGenMoveable)) {
    if (!mpTitleBar)
      zone = 1;
    else if (x >= mpTitleBar->GetLeft() && x < mpTitleBar->GetRight() && y >= mpTitleBar->GetTop() &&
             y < mpTitleBar->GetBottom())
      zone = 1;
  }
  return zone;
}

bool cJQWinGen::OnMouseDownL(sint32 x, sint32 y, uint32) {
  const uint32 zone = HitZone(x, y);
  if (zone == 0) return false;
  // No drag starts when the capture is refused, but the press still counts as handled.
  mnDragZone = SetCapture() ? zone : 0;
  mnPressX = x;
  mnPressY = y;
  return true;
}

bool cJQWinGen::OnMouseMove(sint32 x, sint32 y, uint32) {
  // A move or resize ends with the capture (taken by another window, released
  // when the window was disabled): its release went elsewhere.
  if (mnDragZone && !HasCapture()) mnDragZone = 0;
  if (mnDragZone) {
    // The distance is in window coordinates, so it measures from the press point relative to the
    // window's present origin.
    const sint32 dx = x - mnPressX, dy = y - mnPressY;
    cJQRect a = GetAreaRef();
    switch (mnDragZone) {
      case 1: a = {a.left + dx, a.top + dy, a.right + dx, a.bottom + dy}; break;
      case 2: a.left += dx; break;
      case 6: a.left += dx; a.top += dy; break;
      case 4: a.top += dy; break;
      case 7: a.top += dy; a.right += dx; break;
      case 3: a.right += dx; break;
      case 8: a.left += dx; a.bottom += dy; break;
      case 5: a.bottom += dy; break;
      case 9: a.right += dx; a.bottom += dy; break;
      default: break;
    }
    // A dragged left or top edge stops at the size limits (the minimum size,
    // the handler's client limits): the opposite edge stays where it is
    // instead of the window sliding along.
    mbAnchorRight = mnDragZone == 2 || mnDragZone == 6 || mnDragZone == 8;
    mbAnchorBottom = mnDragZone == 4 || mnDragZone == 6 || mnDragZone == 7;
    const sint32 oldWidth = GetWidth(), oldHeight = GetHeight();
    SetArea(a.left, a.top, a.right, a.bottom);
    // When the right or bottom edge moves, the origin stays, so the press point must follow the
    // real growth. Pressed at 198 and moved to 208, the width goes from 200 to 210 and the press
    // point to 208; if a limit stops the width at 205, it becomes 203. Left and top drags shift
    // the origin instead and need no correction.
    if (mnDragZone == 3 || mnDragZone == 7 || mnDragZone == 9) mnPressX += GetWidth() - oldWidth;
    if (mnDragZone == 5 || mnDragZone == 8 || mnDragZone == 9) mnPressY += GetHeight() - oldHeight;
    // A move uncovers what lies behind the window, so the ancestors have to be redrawn as well.
    if (mnDragZone == 1)
      InvalidateAncestors();
    else
      Invalidate();
    return true;
  }
  if (!IsEnabled() || !IsVisible()) return false;
  const uint32 zone = HitZone(x, y);
  // The cursor is set only when the zone changes, not at every mouse move.
  if (zone != mnHoverZone) {
    mnHoverZone = zone;
    ApplyZoneCursor(zone);
  }
  return false;
}

bool cJQWinGen::OnMouseUpL(sint32, sint32, uint32) {
  if (!mnDragZone) return false;
  // Cleared before the capture is released, so anything that release triggers no longer finds a
  // drag in progress.
  mnDragZone = 0;
  ReleaseCapture();
  return true;
}

void cJQWinGen::ApplyZoneCursor(uint32 zone) {
  cIJQCursorManager* cursors = GetCursorManager();
  const uint32 number = CursorOfZone(zone);
  if (number == 0) {
    if (mpCustomCursor) {
      cJQWin::SetCursor(mpCustomCursor, true);
      return;
    }
    if (cursors) cJQWin::SetCursor(cursors->Find(kCursorArrow), true);
    return;
  }
  if (!cursors) return;
  cIJQCursor* cursor = cursors->Find(number);
  if (!cursor && number >= kCursorSizeNESW && number <= kCursorSizeWE) {
    // The cursor manager's start registers only a few system cursors; the
    // sizing ones join on first use.
    cJQRefPtr<cJQSystemCursor> made(new (std::nothrow) cJQSystemCursor(number));
    if (made && cursors->Register(made.get(), number)) cursor = cursors->Find(number);
  }
  // Stands in when the sizing cursor could not be made or registered.
  if (!cursor) cursor = cursors->Find(kCursorHand);
  if (cursor) cJQWin::SetCursor(cursor, true);
}

void cJQWinGen::SetCursor(cIJQCursor* cursor, bool apply) {
  if (cursor != mpCustomCursor) {
    if (cursor) cursor->AddRef();
    if (mpCustomCursor) mpCustomCursor->Release();
    mpCustomCursor = cursor;
  }
  // Over a frame zone the sizing or move cursor stays; the stored one appears when ApplyZoneCursor
  // next gets zone 0.
  if (CursorOfZone(mnHoverZone) == 0) cJQWin::SetCursor(cursor, apply);
}

bool cJQWinGen::Close(uint32 code) {
  // The code reaches only the modal case, where it is passed to EndModal. Otherwise the parent is
  // asked by a posted message to delete this window.
  if (GetFlag(winflag_modal)) {
    cIJQWinMgr* mgr = GetWindowMgr();
    return mgr && mgr->EndModal(this, code);
  }
  // Without a parent there is nobody to delete it (a post to no window would
  // be a broadcast).
  if (!mpParent) return false;
  return PostMessageTo(mpParent, kWinMsgChildDelete, JQValueWord(static_cast<cIJQWin*>(this)), 0, 0);
}

bool cJQWinGen::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  if (HasStyle(kGenDefaultKeys) && (key == 27 || (key == 115 && (modifiers & kWinModAlt)))) {
    Close(kGenCloseButtonID);
    return true;
  }
  // A modal window keeps its keys to itself; others pass unhandled ones to the owner and return
  // its answer.
  if (GetFlag(winflag_modal)) return false;
  return SendMessageTo(mpOwner, kWinMsgKeyDown, key, modifiers, 0);
}

bool cJQWinGen::OnKeyUp(JQValueWord key, JQValueWord modifiers) {
  if (GetFlag(winflag_modal)) return false;
  return SendMessageTo(mpOwner, kWinMsgKeyUp, key, modifiers, 0);
}

bool cJQWinGen::OnCommand(JQValueWord p1, JQValueWord p2) {
  // A click on either close ID is answered here, and the button's own ID becomes the closing code.
  if (uint32(p1) == kBtnNotifyClick && (uint32(p2) == kGenCloseButtonID || uint32(p2) == kGenCloseID2)) {
    Close(uint32(p2));
    return true;
  }
  return false;
}

cIJQUnknown* JQNewWinGen() {
  cJQWinGen* gen = new (std::nothrow) cJQWinGen();
  // The cast goes by way of cIJQWin to name one of the window's interface bases. No reference is
  // added here, and a failed allocation gives null.
  return gen ? static_cast<cIJQWin*>(gen) : nullptr;
}
