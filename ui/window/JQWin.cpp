#include "ui/window/JQWin.h"

#include <algorithm>
#include <utility>

#include "framework/core/JQFrameWork.h"
#include "framework/util/JQCursor.h"

namespace {

// Keeps a window alive while its own code runs (a handler may drop the last
// outside reference). A window nobody holds yet (count 0) is not held: its
// owner has not taken it, and releasing it here would free it.
class cSelfHold {
 public:
  explicit cSelfHold(cJQWin* window) : mpWindow(window->GetRefCount() > 0 ? window : nullptr) {
    if (mpWindow) mpWindow->AddRef();
  }
  ~cSelfHold() {
    if (mpWindow) mpWindow->Release();
  }
  cSelfHold(const cSelfHold&) = delete;
  cSelfHold& operator=(const cSelfHold&) = delete;

 private:
  cJQWin* mpWindow;
};

// A traversal of a window's child list for the length of a scope.
class cHeldChildren {
 public:
  explicit cHeldChildren(cJQWin* window) : mpWindow(window), mpList(window->HoldChildren()) {}
  ~cHeldChildren() { mpWindow->ReleaseChildren(mpList); }
  cHeldChildren(const cHeldChildren&) = delete;
  cHeldChildren& operator=(const cHeldChildren&) = delete;
  const std::vector<cIJQWin*>& Windows() const { return mpList->windows; }

 private:
  cJQWin* mpWindow;
  cJQWin::sChildList* mpList;
};

bool IsSingleBit(uint32 mask) { return mask != 0 && (mask & (mask - 1)) == 0; }

// The point of a mouse message: the low halves of p1 and p2, signed; a wheel
// message carries whole 32-bit words.
void MessagePoint(const cJQWinMessage& m, sint32* x, sint32* y) {
  if (m.type == kWinMsgMouseWheel) {
    *x = sint32(uint32(m.p1));
    *y = sint32(uint32(m.p2));
  } else {
    *x = JQWinMsgX(m);
    *y = JQWinMsgY(m);
  }
}

bool DefaultCompare(cIJQWin* a, cIJQWin* b, void*) { return a->GetID() < b->GetID(); }

}  // namespace

// ---- Construction and counting ------------------------------------------------------------

cJQWin::cJQWin() {
  cIJQWinMgr* mgr = nullptr;
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) {
    void* out = nullptr;
    if (framework->LookupService(kWinMgrService, kIIDJQWinMgr, &out) && out) {
      // The service table holds the manager for the whole run; the window's
      // pointer is not counted.
      mgr = static_cast<cIJQWinMgr*>(out);
      mgr->Release();
    }
  }
  Init(mgr, mgr ? mgr->GetKeyboard() : nullptr);
}

cJQWin::cJQWin(cIJQWinMgr* mgr, cJQKeyState* keyboard) { Init(mgr, keyboard); }

void cJQWin::Init(cIJQWinMgr* mgr, cJQKeyState* keyboard) {
  mpMgr = mgr;
  mpKeyboard = keyboard;
  mpChildren = new sChildList();
  if (mpMgr) mpMgr->RegisterWindow(this);
}

cJQWin::~cJQWin() {
  mbFreeing = true;
  cJQWin::DestroyChildren();
  cJQWin::Destroy();
  if (mpMgr) {
    mpMgr->ForgetWindow(this);
    mpMgr->UnregisterWindow(this);
  }
  // Children the manager could not take out yet (its delete lock) lose their
  // parent with the list's references.
  std::vector<cIJQWin*> children = std::move(mpChildren->windows);
  delete mpChildren;
  mpChildren = nullptr;
  for (cIJQWin* child : children) {
    if (child->GetParent() == this) child->SetParent(nullptr);
    if (child->GetOwner() == this) child->SetOwner(nullptr);
    child->Release();
  }
  ClearHooks();
  if (mpAccelerator) std::exchange(mpAccelerator, nullptr)->Release();
  if (mpCursor) std::exchange(mpCursor, nullptr)->Release();
  std::map<uint32, cIJQUnknown*> properties = std::move(mProperties);
  mProperties.clear();
  for (auto& [id, object] : properties) object->Release();
}

bool cJQWin::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  switch (iid) {
    case kIIDJQUnknown:
    case kIIDJQWin:
    case kIIDJQWinMsgHandler:
      *out = static_cast<cIJQWin*>(this);
      AddRef();
      return true;
    default:
      return false;
  }
}

uint32 cJQWin::AddRef() { return ++mnRefCount; }

uint32 cJQWin::Release() {
  if (mnRefCount > 1) return --mnRefCount;
  if (mbFreeing) {
    // A reference taken and dropped during the destruction.
    if (mnRefCount > 0) --mnRefCount;
    return mnRefCount;
  }
  ++mnRefCount;
  mbFreeing = true;
  delete this;
  return 0;
}

cIJQUnknown* JQNewWin() { return static_cast<cIJQWin*>(new cJQWin()); }

// ---- Life cycle ---------------------------------------------------------------------------

bool cJQWin::Create() {
  if (GetFlag(winflag_created)) return true;
  mnFlags |= winflag_created;
  if (GetFlag(winflag_pbuff) && GetFlag(winflag_visible)) EnableBuffer(true);
  AttachTargets();
  return true;
}

bool cJQWin::Destroy() {
  if (!GetFlag(winflag_created)) return true;
  mnFlags &= ~winflag_created;
  if (GetFlag(winflag_timer)) {
    if (mpMgr) mpMgr->RemoveTimerWindow(this);
    mnFlags &= ~winflag_timer;
  }
  SetAccelerator(nullptr);
  // Inside a hook loop the hooks stay callable until the outermost loop ends.
  if (mbHooksRunning)
    mbClearHooksPending = true;
  else
    ClearHooks();
  Hide();
  DestroyChildren();
  EnableBuffer(false);
  std::map<uint32, cIJQUnknown*> properties = std::move(mProperties);
  mProperties.clear();
  for (auto& [id, object] : properties) object->Release();
  return true;
}

void cJQWin::ClearHooks() {
  std::vector<cIJQWinMsgHook*> hooks = std::move(mHooks);
  mHooks.clear();
  mHooksToRemove.clear();
  mbClearHooksPending = false;
  for (cIJQWinMsgHook* hook : hooks) hook->Release();
}

bool cJQWin::SetWindowMgr(cIJQWinMgr* mgr) {
  if (!mgr) return false;
  mpMgr = mgr;
  return true;
}

bool cJQWin::SetKeyboard(cJQKeyState* keyboard) {
  if (!keyboard) return false;
  mpKeyboard = keyboard;
  return true;
}

cIJQWin* cJQWin::GetMainWindow() { return mpMgr ? mpMgr->GetMainWindow() : nullptr; }

// ---- Child list ---------------------------------------------------------------------------

cJQWin::sChildList* cJQWin::HoldChildren() {
  ++mpChildren->traversals;
  return mpChildren;
}

void cJQWin::ReleaseChildren(sChildList* list) {
  if (!list) return;
  if (--list->traversals > 0 || list == mpChildren) return;
  // A record replaced while it was walked: its windows and itself go now.
  std::vector<cIJQWin*> windows = std::move(list->windows);
  delete list;
  for (cIJQWin* w : windows) w->Release();
}

cJQWin::sChildList* cJQWin::GetChildrenForWrite() {
  if (mpChildren->traversals == 0) return mpChildren;
  auto* copy = new sChildList();
  copy->windows = mpChildren->windows;
  for (cIJQWin* w : copy->windows) w->AddRef();
  // The old record stays with its traversals, which free it when they end.
  mpChildren = copy;
  return copy;
}

sint32 cJQWin::IndexOfChild(cIJQWin* child) const {
  if (!child) return -1;
  const auto& v = mpChildren->windows;
  auto it = std::find(v.begin(), v.end(), child);
  return it == v.end() ? -1 : sint32(it - v.begin());
}

bool cJQWin::WouldMakeCycle(cIJQWin* child) { return child == this || HasAncestor(child); }

// ---- Tree ---------------------------------------------------------------------------------

bool cJQWin::SetParent(cIJQWin* parent) {
  if (parent == mpParent) return true;
  // A window never becomes its own ancestor: the walks up and down the tree
  // (screen areas, ancestors, drawing) would not end.
  if (parent && (parent == this || parent->HasAncestor(this))) return false;
  cSelfHold hold(this);
  cIJQWin* oldParent = mpParent;
  if (oldParent && parent) {
    if (!oldParent->RemoveChild(this)) return false;
    if (mpOwner == oldParent) mpOwner = nullptr;
  }
  if (!mpOwner) mpOwner = parent;
  mpParent = parent;
  return true;
}

uint32 cJQWin::GetChildCount() { return uint32(mpChildren->windows.size()); }

bool cJQWin::AddChild(cIJQWin* child) {
  if (!child || !mpMgr || !mpMgr->IsRegistered(child)) return false;
  if (IndexOfChild(child) >= 0) return false;
  if (WouldMakeCycle(child)) return false;
  cJQRefPtr<cIJQWin> hold(child);
  if (!child->SetParent(this)) return false;
  if (!child->Create()) {
    child->Destroy();
    child->SetParent(nullptr);
    return false;
  }
  sChildList* list = GetChildrenForWrite();
  list->windows.insert(list->windows.begin(), child);
  child->AddRef();
  child->UpdateScreenAreas();
  child->EnableBuffer(child->GetFlag(winflag_pbuff));
  child->AttachTargets();
  if (child->GetFlag(winflag_delayedplot)) MarkAncestorsDelayed();
  return true;
}

bool cJQWin::RemoveChild(cIJQWin* child) {
  const sint32 index = IndexOfChild(child);
  if (index < 0) return false;
  sChildList* list = GetChildrenForWrite();
  list->windows.erase(list->windows.begin() + index);
  if (mpMgr && mpMgr->IsRegistered(child)) mpMgr->ForgetWindow(child);
  if (child->GetParent() == this) child->SetParent(nullptr);
  Invalidate();
  // The list's reference goes last: it may be the child's last one.
  child->Release();
  return true;
}

bool cJQWin::DeleteChildLater(cIJQWin* window) {
  return window && mpMgr ? mpMgr->DeleteWindowLater(window) : false;
}

bool cJQWin::DestroyChild(cIJQWin* child) {
  if (!child) return false;
  cJQRefPtr<cIJQWin> hold(child);
  bool destroyed = true;
  if (mpMgr && mpMgr->IsRegistered(child)) destroyed = child->Destroy();
  const bool removed = RemoveChild(child);
  if (mpMgr) mpMgr->DeleteWindowLater(child);
  return destroyed && removed;
}

bool cJQWin::DestroyChildren() {
  // Each child leaves the list before it is handed over, so the loop ends
  // also while the manager only queues deletions (its delete lock).
  bool ok = true;
  while (!mpChildren->windows.empty()) {
    cJQRefPtr<cIJQWin> child(mpChildren->windows.front());
    RemoveChild(child);
    if (!mpMgr || !mpMgr->DeleteWindowLater(child)) ok = false;
  }
  return ok;
}

bool cJQWin::HasChildID(uint32 id) { return FindChildByID(id) != nullptr; }

bool cJQWin::IsChild(cIJQWin* window) {
  if (!window || !mpMgr || !mpMgr->IsRegistered(window)) return false;
  return IndexOfChild(window) >= 0;
}

bool cJQWin::HasAncestor(cIJQWin* window) {
  if (!window) return false;
  for (cIJQWin* p = mpParent; p; p = p->GetParent())
    if (p == window) return true;
  return false;
}

bool cJQWin::HasDescendant(cIJQWin* window) {
  if (!window) return false;
  cHeldChildren held(this);
  for (cIJQWin* child : held.Windows())
    if (child == window || child->HasDescendant(window)) return true;
  return false;
}

bool cJQWin::BringToFront() { return mpParent ? mpParent->BringChildToFront(this) : false; }
bool cJQWin::SendToBack() { return mpParent ? mpParent->SendChildToBack(this) : false; }

bool cJQWin::BringChildToFrontByID(uint32 id) {
  cIJQWin* child = FindChildByID(id);
  return child ? BringChildToFront(child) : false;
}

bool cJQWin::BringChildToFront(cIJQWin* child) {
  if (!child || !mpMgr || !mpMgr->IsRegistered(child) || !child->GetFlag(winflag_sortable)) return false;
  if (IndexOfChild(child) < 0) return false;
  if (mpParent) mpParent->BringChildToFront(this);
  sint32 index = IndexOfChild(child);
  if (index < 0) return false;
  sChildList* list = GetChildrenForWrite();
  std::rotate(list->windows.begin(), list->windows.begin() + index, list->windows.begin() + index + 1);
  return true;
}

bool cJQWin::SendChildToBack(cIJQWin* child) {
  if (!child || !mpMgr || !mpMgr->IsRegistered(child) || !child->GetFlag(winflag_sortable)) return false;
  const sint32 index = IndexOfChild(child);
  if (index < 0) return false;
  sChildList* list = GetChildrenForWrite();
  std::rotate(list->windows.begin() + index, list->windows.begin() + index + 1, list->windows.end());
  return true;
}

bool cJQWin::MoveChildForward(cIJQWin* child) {
  const sint32 index = IndexOfChild(child);
  if (index < 0) return false;
  if (index == 0) return true;
  sChildList* list = GetChildrenForWrite();
  std::swap(list->windows[index], list->windows[index - 1]);
  return true;
}

bool cJQWin::MoveChildBackward(cIJQWin* child) {
  const sint32 index = IndexOfChild(child);
  if (index < 0) return false;
  if (size_t(index) + 1 >= mpChildren->windows.size()) return true;
  sChildList* list = GetChildrenForWrite();
  std::swap(list->windows[index], list->windows[index + 1]);
  return true;
}

bool cJQWin::MoveRelativeTo(cIJQWin* sibling, bool before) {
  return mpParent ? mpParent->MoveChildRelative(this, sibling, before) : false;
}

bool cJQWin::MoveChildRelative(cIJQWin* child, cIJQWin* sibling, bool before) {
  if (IndexOfChild(child) < 0 || IndexOfChild(sibling) < 0) return false;
  if (child == sibling) return true;
  sChildList* list = GetChildrenForWrite();
  auto& v = list->windows;
  v.erase(std::find(v.begin(), v.end(), child));
  auto at = std::find(v.begin(), v.end(), sibling);
  v.insert(before ? at : at + 1, child);
  return true;
}

bool cJQWin::ForEachChild(uint32 iid, tJQWinChildCallback callback, void* user) {
  if (!callback) return false;
  cSelfHold self(this);
  cHeldChildren held(this);
  bool result = true;
  for (cIJQWin* child : held.Windows()) {
    if (iid == kIIDJQWin) {
      if (!callback(this, child->GetID(), child, user)) result = false;
      continue;
    }
    void* face = nullptr;
    if (child->QueryInterface(iid, &face) && face) {
      if (!callback(this, child->GetID(), face, user)) result = false;
      static_cast<cIJQUnknown*>(face)->Release();
    }
  }
  return result;
}

bool cJQWin::SortChildren(tJQWinCompare compare, void* user, bool all) {
  if (!compare) compare = &DefaultCompare;
  if (mpChildren->windows.size() < 2) return false;
  cSelfHold self(this);
  cHeldChildren held(this);
  std::vector<cIJQWin*> order = held.Windows();
  const size_t n = order.size();
  // A comparison that never settles (a before b and b before a) would move
  // children for ever: n * n moves end the sort.
  size_t movesLeft = n * n;
  bool complete = false;
  while (!complete) {
    complete = true;
    for (size_t i = 1; i < order.size(); ++i) {
      cIJQWin* child = order[i];
      if (!all && child->GetFlag(winflag_sortable)) continue;
      if (!compare(child, order[i - 1], user)) continue;
      if (movesLeft-- == 0) return false;
      order.erase(order.begin() + i);
      size_t to = 0;
      while (to < order.size() && !compare(child, order[to], user)) ++to;
      order.insert(order.begin() + to, child);
      complete = false;
      break;
    }
  }
  // The new order is written when the comparisons left the children as they were.
  std::vector<cIJQWin*> now = mpChildren->windows;
  std::vector<cIJQWin*> sortedNow = now, sortedOrder = order;
  std::sort(sortedNow.begin(), sortedNow.end());
  std::sort(sortedOrder.begin(), sortedOrder.end());
  if (sortedNow != sortedOrder) return false;
  if (now != order) GetChildrenForWrite()->windows = order;
  return true;
}

cIJQWin* cJQWin::FindChildByID(uint32 id) {
  for (cIJQWin* child : mpChildren->windows)
    if (child->GetID() == id) return child;
  return nullptr;
}

cIJQWin* cJQWin::FindDescendantByID(uint32 id) {
  {
    cHeldChildren held(this);
    for (cIJQWin* child : held.Windows())
      if (cIJQWin* found = child->FindDescendantByID(id)) return found;
  }
  return mnID == id ? this : nullptr;
}

bool cJQWin::GetChildAs(uint32 id, uint32 iid, void** out) {
  if (!out) return false;
  cIJQWin* child = FindChildByID(id);
  return child ? child->QueryInterface(iid, out) : false;
}

bool cJQWin::GetDescendantAs(uint32 id, uint32 iid, void** out) {
  if (!out) return false;
  cIJQWin* window = FindDescendantByID(id);
  return window ? window->QueryInterface(iid, out) : false;
}

cIJQWin* cJQWin::FindChildByTag(uint32 low, uint32 high) {
  for (cIJQWin* child : mpChildren->windows)
    if (child->IsTag(low, high)) return child;
  return nullptr;
}

cIJQWin* cJQWin::WindowFromPoint(sint32 x, sint32 y) { return mpMgr ? mpMgr->WindowFromPoint(x, y) : nullptr; }

cIJQWin* cJQWin::ChildFromPointImpl(sint32 x, sint32 y, bool skipIgnoreMouse) {
  {
    cHeldChildren held(this);
    for (cIJQWin* child : held.Windows()) {
      if (!child->IsVisible()) continue;
      if (skipIgnoreMouse && child->GetFlag(winflag_ignoremouse)) continue;
      cIJQWin* found = skipIgnoreMouse ? child->MouseChildFromPoint(x, y) : child->ChildFromPoint(x, y);
      if (found) return found;
    }
  }
  return HitTestScreen(x, y) ? this : nullptr;
}

cIJQWin* cJQWin::ChildFromPoint(sint32 x, sint32 y) { return ChildFromPointImpl(x, y, false); }
cIJQWin* cJQWin::MouseChildFromPoint(sint32 x, sint32 y) { return ChildFromPointImpl(x, y, true); }

// ---- Geometry -----------------------------------------------------------------------------

void cJQWin::GetArea(cJQRect* out) {
  if (out) *out = mArea;
}

void cJQWin::GetScreenArea(cJQRect* out) {
  if (out) *out = mScreenArea;
}

void cJQWin::SetWidth(sint32 width) { SetArea(mArea.left, mArea.top, mArea.left + width, mArea.bottom); }
void cJQWin::SetHeight(sint32 height) { SetArea(mArea.left, mArea.top, mArea.right, mArea.top + height); }
void cJQWin::SetSize(sint32 width, sint32 height) {
  SetArea(mArea.left, mArea.top, mArea.left + width, mArea.top + height);
}
void cJQWin::SetSizeFrom(const cJQWinSize& size) { SetSize(size.width, size.height); }
void cJQWin::SetAreaRect(const cJQRect& area) { SetArea(area.left, area.top, area.right, area.bottom); }

void cJQWin::SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  const sint32 width = std::max(right - left, 0);
  const sint32 height = std::max(bottom - top, 0);
  const bool resized = width != mArea.Width() || height != mArea.Height();
  mArea = {left, top, left + width, top + height};
  mClientArea = {0, 0, width, height};
  if (GetFlag(winflag_pbuff) && resized) EnableBuffer(true);
  UpdateScreenAreas();
  UpdateDrawAreas();
}

void cJQWin::MoveTo(sint32 x, sint32 y) { SetArea(x, y, x + mArea.Width(), y + mArea.Height()); }
void cJQWin::MoveBy(sint32 dx, sint32 dy) { MoveTo(mArea.left + dx, mArea.top + dy); }

void cJQWin::CenterIn(const cJQRect& rect) {
  MoveTo(rect.left + (rect.Width() - mArea.Width()) / 2, rect.top + (rect.Height() - mArea.Height()) / 2);
}

void cJQWin::CenterInIfGiven(const cJQRect* rect) {
  if (rect) CenterIn(*rect);
}

bool cJQWin::FitRectInside(cJQRect* rect, sint32 margin) {
  if (!rect) return false;
  const sint32 w = mArea.Width(), h = mArea.Height();
  if (rect->left < 0) rect->left = margin;
  if (rect->top < 0) rect->top = margin;
  if (rect->right > w) {
    rect->left += w - rect->right - margin;
    rect->right = w - margin;
  }
  if (rect->bottom > h) {
    rect->top += h - rect->bottom - margin;
    rect->bottom = h - margin;
  }
  return w >= rect->Width() + margin && h >= rect->Height() + margin;
}

void cJQWin::UpdateScreenAreas() {
  cJQRect screen = mArea;
  for (cIJQWin* p = mpParent; p; p = p->GetParent()) {
    screen.left += p->GetLeft();
    screen.right += p->GetLeft();
    screen.top += p->GetTop();
    screen.bottom += p->GetTop();
  }
  mScreenArea = screen;
  cHeldChildren held(this);
  for (cIJQWin* child : held.Windows()) child->UpdateScreenAreas();
}

void cJQWin::ScreenToWindow(sint32* x, sint32* y) {
  if (x) *x -= mScreenArea.left;
  if (y) *y -= mScreenArea.top;
}

void cJQWin::WindowToScreen(sint32* x, sint32* y) {
  if (x) *x += mScreenArea.left;
  if (y) *y += mScreenArea.top;
}

bool cJQWin::MapPointTo(cIJQWin* other, sint32* x, sint32* y) {
  if (!other) return false;
  WindowToScreen(x, y);
  other->ScreenToWindow(x, y);
  return true;
}

bool cJQWin::HitTestLocal(sint32 x, sint32 y) {
  if (uint32(x) >= uint32(mArea.Width()) || uint32(y) >= uint32(mArea.Height())) return false;
  if (GetFlag(winflag_container)) {
    // Hit only where a visible child is hit: each child's own search, never
    // this window's (which would test this window again).
    const sint32 sx = x + mScreenArea.left, sy = y + mScreenArea.top;
    bool hit = false;
    cHeldChildren held(this);
    for (cIJQWin* child : held.Windows()) {
      if (child->IsVisible() && child->ChildFromPoint(sx, sy)) {
        hit = true;
        break;
      }
    }
    if (!hit) return false;
  }
  if (GetFlag(winflag_mousetrans) && IsTransparentAt(x, y)) return false;
  return true;
}

bool cJQWin::HitTestScreen(sint32 x, sint32 y) { return HitTestLocal(x - mScreenArea.left, y - mScreenArea.top); }
bool cJQWin::HitTestParent(sint32 x, sint32 y) { return HitTestLocal(x - mArea.left, y - mArea.top); }

// ---- Identity and flags -------------------------------------------------------------------

bool cJQWin::SetSerial(uint32 serial) {
  mnSerial = serial;
  return true;
}

void cJQWin::SetCreated(bool on) {
  if (on)
    mnFlags |= winflag_created;
  else
    mnFlags &= ~winflag_created;
}

uint32 cJQWin::SetFlag(uint32 mask, bool on) {
  const uint32 old = mnFlags;
  const uint32 flags = on ? (old | mask) : (old & ~mask);
  if (flags == old) return old;
  mnFlags = flags;
  if (IsSingleBit(mask)) ApplyFlagSideEffects(mask, on);
  return mnFlags;
}

void cJQWin::ApplyFlagSideEffects(uint32 bit, bool on) {
  switch (bit) {
    case winflag_visible: {
      if (GetFlag(winflag_pbuff))
        EnableBuffer(on);
      else
        UpdateChildBuffers(on);
      if (!on && mpMgr) {
        if (mpMgr->GetFocus() == this) PassFocusToOwner();
        cIJQWin* hover = mpMgr->GetHoverWindow();
        if (hover && (hover == this || hover->HasAncestor(this))) mpMgr->SetHoverWindow(nullptr);
      }
      InvalidateAncestorsFrom(true);
      if (GetFlag(winflag_delayedplot) && mpParent) {
        if (auto* parent = dynamic_cast<cJQWin*>(mpParent)) parent->MarkAncestorsDelayed();
      }
      mnFlags &= ~winflag_bufferdrawn;
      break;
    }
    case winflag_enabled:
      if (!on && mpMgr) {
        if (mpMgr->GetCapture() == this) mpMgr->ReleaseCapture(this);
        if (mpMgr->GetFocus() == this) PassFocusToOwner();
      }
      break;
    case winflag_timer:
      if (mpMgr) {
        if (on)
          mpMgr->AddTimerWindow(this);
        else
          mpMgr->RemoveTimerWindow(this);
      }
      break;
    case winflag_pbuff:
      if (!on || IsVisible()) EnableBuffer(on);
      break;
    case winflag_pbufftrans:
      Invalidate();
      break;
    case winflag_delayedplot:
      AttachTargets();
      InvalidateAncestorsFrom(true);
      MarkAncestorsDelayed();
      break;
    default:
      break;
  }
}

void cJQWin::MarkAncestorsDelayed() {
  for (cIJQWin* w = this; w; w = w->GetParent())
    if (auto* window = dynamic_cast<cJQWin*>(w)) window->mbHasDelayedDescendants = true;
}

// ---- Drawing (the draw pass, targets and buffers come with the drawing code) --------------

bool cJQWin::Redraw() { return true; }

void cJQWin::Invalidate() {
  SetDirty();
  if (!GetFlag(winflag_delayedplot)) InvalidateAncestors();
}

void cJQWin::InvalidateAncestors() { InvalidateAncestorsFrom(false); }

void cJQWin::InvalidateAncestorsFrom(bool assumeVisible) {
  cIJQWin* w = this;
  bool visible = assumeVisible || IsVisible();
  while (visible) {
    cIJQWin* parent = w->GetParent();
    if (!parent) break;
    parent->SetDirty();
    if (parent->GetFlag(winflag_delayedplot)) break;
    w = parent;
    visible = w->IsVisible();
  }
}

void cJQWin::AttachTarget() { UpdateDrawArea(); }

void cJQWin::AttachTargets() {
  AttachTarget();
  cHeldChildren held(this);
  for (cIJQWin* child : held.Windows()) child->AttachTargets();
}

void cJQWin::UpdateDrawArea() {
  mClientArea = {0, 0, mArea.Width(), mArea.Height()};
  // The window's rectangle in its target: shifted by the ancestors up to the
  // first one with a buffer; a delayed-plot window on the way is placed by its
  // screen area.
  cJQRect offset = mArea;
  cIJQWin* w = this;
  while (true) {
    if (w->GetFlag(winflag_delayedplot)) {
      const cJQRect& screen = w->GetScreenAreaRef();
      const sint32 dx = screen.left - w->GetLeft(), dy = screen.top - w->GetTop();
      offset = {offset.left + dx, offset.top + dy, offset.right + dx, offset.bottom + dy};
      break;
    }
    cIJQWin* parent = w->GetParent();
    if (!parent || parent->GetBuffer()) break;
    offset = {offset.left + parent->GetLeft(), offset.top + parent->GetTop(), offset.right + parent->GetLeft(),
              offset.bottom + parent->GetTop()};
    w = parent;
  }
  mTargetOffset = offset;
  mDrawArea = GetBuffer() ? mClientArea : mTargetOffset;
}

void cJQWin::UpdateDrawAreas() {
  UpdateDrawArea();
  cHeldChildren held(this);
  for (cIJQWin* child : held.Windows()) child->UpdateDrawAreas();
}

bool cJQWin::EnableBuffer(bool on) {
  // No buffer can be made without the drawing code: switching one on fails.
  if (on) return false;
  Invalidate();
  return true;
}

bool cJQWin::UpdateChildBuffers(bool) { return true; }
bool cJQWin::DrawSelf(cJQWinDrawList*) { return false; }
bool cJQWin::BlitToParent(cJQWinDrawList*) { return true; }
bool cJQWin::DrawAll(cJQWinDrawList* list) { return DrawSelf(list) && BlitToParent(list); }
bool cJQWin::IsTransparentAt(sint32, sint32) { return false; }
bool cJQWin::CreateBuffer(sint32, sint32) { return false; }

// ---- Colours ------------------------------------------------------------------------------

bool cJQWin::GetFillColorValue(uint32* out) {
  if (!out) return false;
  *out = mnFillColor;
  return true;
}

uint32 cJQWin::GetFillColorNative() { return MapColor(mnFillColor); }

void cJQWin::GetFillColor(uint8* r, uint8* g, uint8* b) {
  if (r) *r = uint8(mnFillColor >> 16);
  if (g) *g = uint8(mnFillColor >> 8);
  if (b) *b = uint8(mnFillColor);
}

bool cJQWin::SetFillColorValue(uint32 rgb) {
  mnFillColor = rgb;
  return true;
}

void cJQWin::SetFillColorNative(uint32 pixel) { mnFillColor = UnmapColor(pixel) & 0x00FFFFFF; }

void cJQWin::SetFillColor(uint8 r, uint8 g, uint8 b) { mnFillColor = uint32(r) << 16 | uint32(g) << 8 | b; }

// Until windows have drawing targets, pixels are 32-bit 0xAARRGGBB words.
uint32 cJQWin::MapRGB(uint8 r, uint8 g, uint8 b) { return 0xFF000000u | uint32(r) << 16 | uint32(g) << 8 | b; }
uint32 cJQWin::MapColor(uint32 rgb) { return 0xFF000000u | (rgb & 0x00FFFFFF); }
uint32 cJQWin::UnmapColor(uint32 pixel) { return 0xFF000000u | (pixel & 0x00FFFFFF); }

void cJQWin::SetFadeTimes(sint32 inMs, sint32 outMs) {
  mnFadeInMs = inMs;
  mnFadeOutMs = outMs;
}

void cJQWin::GetFadeTimes(sint32* inMs, sint32* outMs) {
  if (inMs) *inMs = mnFadeInMs;
  if (outMs) *outMs = mnFadeOutMs;
}

void cJQWin::GetColorKey(uint32* out) {
  if (out) *out = mnColorKey;
}

// ---- Properties ---------------------------------------------------------------------------

bool cJQWin::GetProperty(uint32 id, cIJQUnknown** out) {
  if (!out) return false;
  auto it = mProperties.find(id);
  if (it == mProperties.end()) return false;
  it->second->AddRef();
  *out = it->second;
  return true;
}

bool cJQWin::SetProperty(uint32 id, cIJQUnknown* object) {
  auto it = mProperties.find(id);
  if (it != mProperties.end()) {
    cIJQUnknown* old = it->second;
    mProperties.erase(it);
    old->Release();
  }
  if (object) {
    object->AddRef();
    mProperties[id] = object;
  }
  return true;
}

bool cJQWin::ForEachProperty(tJQWinPropertyCallback callback, void* user) {
  if (!callback) return false;
  cSelfHold self(this);
  // A snapshot: the callback may set and remove properties.
  std::vector<std::pair<uint32, cIJQUnknown*>> snapshot(mProperties.begin(), mProperties.end());
  for (auto& entry : snapshot) entry.second->AddRef();
  bool result = true;
  for (auto& [id, object] : snapshot) {
    if (!callback(this, id, object, user)) {
      result = false;
      break;
    }
  }
  for (auto& entry : snapshot) entry.second->Release();
  return result;
}

// ---- Hooks and dispatch -------------------------------------------------------------------

bool cJQWin::AddMessageHook(cIJQWinMsgHook* hook) {
  if (!hook) return false;
  hook->AddRef();
  mHooks.push_back(hook);
  return true;
}

bool cJQWin::RemoveMessageHook(cIJQWinMsgHook* hook) {
  auto it = std::find(mHooks.begin(), mHooks.end(), hook);
  if (!hook || it == mHooks.end()) return false;
  if (mbHooksRunning) {
    mHooksToRemove.push_back(hook);
    return true;
  }
  mHooks.erase(it);
  hook->Release();
  return true;
}

bool cJQWin::RunMessageHooks(cJQWinMessage* message) {
  cSelfHold self(this);
  const bool wasRunning = mbHooksRunning;
  mbHooksRunning = true;
  bool taken = false;
  // By index: hooks added by a hook are called when the loop reaches them.
  for (size_t i = 0; i < mHooks.size(); ++i) {
    if (mHooks[i]->HookMessage(this, message)) {
      taken = true;
      break;
    }
  }
  mbHooksRunning = wasRunning;
  if (!wasRunning) {
    std::vector<cIJQWinMsgHook*> released;
    for (cIJQWinMsgHook* hook : mHooksToRemove) {
      auto it = std::find(mHooks.begin(), mHooks.end(), hook);
      if (it == mHooks.end()) continue;
      mHooks.erase(it);
      released.push_back(hook);
    }
    mHooksToRemove.clear();
    if (mbClearHooksPending) {
      released.insert(released.end(), mHooks.begin(), mHooks.end());
      mHooks.clear();
      mbClearHooksPending = false;
    }
    for (cIJQWinMsgHook* hook : released) hook->Release();
  }
  return taken;
}

bool cJQWin::ProcessMessage(cJQWinMessage* message) {
  if (!message) return false;
  cSelfHold self(this);
  if (RunMessageHooks(message)) return true;
  return DispatchMessage(message);
}

bool cJQWin::DispatchMessage(cJQWinMessage* message) {
  if (!message) return false;
  const cJQWinMessage& m = *message;
  auto window = [](JQValueWord word) { return reinterpret_cast<cIJQWin*>(word); };
  switch (m.type) {
    case kWinMsgChildDelete:
      return DeleteChildLater(window(m.p1));
    case kWinMsgCommand:
      return OnCommand(m.p1, m.p2);
    case kWinMsgCharacter:
      return OnCharacter(uint8(m.p1 & 0xFF));
    case kWinMsgKeyDown:
    case kWinMsgKeyUp: {
      bool taken = m.type == kWinMsgKeyDown ? OnKeyDown(m.p1, m.p2) : OnKeyUp(m.p1, m.p2);
      if (!taken && mpAccelerator) taken = TranslateAccelerator(message);
      return taken;
    }
    case kWinMsgMouseDownL:
      return OnMouseDownL(JQWinMsgX(m), JQWinMsgY(m), JQWinMsgModifiers(m));
    case kWinMsgMouseDownR:
      return OnMouseDownR(JQWinMsgX(m), JQWinMsgY(m), JQWinMsgModifiers(m));
    case kWinMsgMouseUpL:
      return OnMouseUpL(JQWinMsgX(m), JQWinMsgY(m), JQWinMsgModifiers(m));
    case kWinMsgMouseUpR:
      return OnMouseUpR(JQWinMsgX(m), JQWinMsgY(m), JQWinMsgModifiers(m));
    case kWinMsgMouseMove:
      return OnMouseMove(JQWinMsgX(m), JQWinMsgY(m), JQWinMsgModifiers(m));
    case kWinMsgMouseWheel:
      return OnMouseWheel(sint32(uint32(m.p1)), sint32(uint32(m.p2)), JQWinMsgModifiers(m),
                          sint16(uint16(m.p3 & 0xFFFF)));
    case kWinMsgKillFocus:
      return OnKillFocus(window(m.p1));
    case kWinMsgSetFocus:
      return OnSetFocus(window(m.p1));
    case kWinMsgCaptureChanged:
      return OnCaptureChanged(window(m.p1), window(m.p2));
    case kWinMsgMouseEnter:
      return OnMouseEnter(window(m.p1));
    case kWinMsgMouseExit:
      return OnMouseExit(window(m.p1));
    case kWinMsgTimer:
      return OnTimer(uint32(m.p1));
    default:
      return false;
  }
}

bool cJQWin::OnSetFocus(cIJQWin*) {
  if (!IsVisible()) PassFocusToOwner();
  return false;
}

void cJQWin::PassFocusToOwner() {
  if (mpMgr && mpOwner && mpMgr->IsRegistered(mpOwner)) mpMgr->SetFocus(mpOwner);
}

void cJQWin::SetAccelerator(cIJQWinAccelerator* table) {
  if (table == mpAccelerator) return;
  if (table) table->AddRef();
  cIJQWinAccelerator* old = std::exchange(mpAccelerator, table);
  if (old) old->Release();
}

bool cJQWin::TranslateAccelerator(cJQWinMessage* message) {
  return mpAccelerator && message ? mpAccelerator->Translate(message) : false;
}

bool cJQWin::RouteMouseMessage(cJQWinMessage* message) {
  if (!message) return false;
  cSelfHold self(this);
  const bool move = message->type == kWinMsgMouseMove;
  sint32 x = 0, y = 0;
  MessagePoint(*message, &x, &y);
  {
    cHeldChildren held(this);
    for (cIJQWin* child : held.Windows()) {
      if (!child->IsVisible() || child->GetFlag(winflag_ignoremouse)) continue;
      if (!child->HitTestScreen(x, y)) continue;
      if (!move && !child->IsEnabled()) continue;
      return child->RouteMouseMessage(message);
    }
  }
  if (GetFlag(winflag_ignoremouse) || !IsVisible()) return false;
  if (IsEnabled()) {
    const uint32 type = message->type;
    if (type == kWinMsgMouseDownL || type == kWinMsgMouseDownR || type == kWinMsgMouseDownM) {
      BringToFront();
      if (mpMgr) mpMgr->SetFocus(this);
    }
  } else if (!move) {
    return false;
  }
  ScreenToWindow(&x, &y);
  message->p1 = JQValueWord(uint32(x));
  message->p2 = JQValueWord(uint32(y));
  if (move && IsEnabled()) ApplyCursor();
  if (mpMgr) mpMgr->SetHoverWindow(this);
  return ProcessMessage(message);
}

// ---- Cursor -------------------------------------------------------------------------------

void cJQWin::ApplyCursor() {
  cIJQCursorManager* cursors = GetCursorManager();
  if (!cursors) return;
  if (!mpCursor) {
    mpCursor = cursors->Find(kCursorArrow);
    if (mpCursor) mpCursor->AddRef();
  }
  if (mpCursor) cursors->SetCurrent(mpCursor);
}

void cJQWin::SetCursor(cIJQCursor* cursor, bool apply) {
  if (cursor != mpCursor) {
    if (cursor) cursor->AddRef();
    cIJQCursor* old = std::exchange(mpCursor, cursor);
    if (old) old->Release();
  }
  if (apply) ApplyCursor();
}

// ---- Manager helpers, sending and posting -------------------------------------------------

bool cJQWin::HasCapture() { return mpMgr && mpMgr->GetCapture() == this; }
bool cJQWin::SetCapture() { return mpMgr ? mpMgr->SetCapture(this) : false; }
bool cJQWin::ReleaseCapture() { return mpMgr ? mpMgr->ReleaseCapture(this) : false; }
cIJQWin* cJQWin::GetFocusWindow() { return mpMgr ? mpMgr->GetFocus() : nullptr; }
bool cJQWin::IsWindowRegistered(cIJQWin* window) { return mpMgr && window ? mpMgr->IsRegistered(window) : false; }
cIJQCursorManager* cJQWin::GetCursorManager() { return mpMgr ? mpMgr->GetCursorManager() : nullptr; }

bool cJQWin::SendMessageTo(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) {
  cJQWinMessage message(type, p1, p2, p3);
  return SendMessageRecordTo(window, &message);
}

bool cJQWin::SendMessageRecordTo(cIJQWin* window, cJQWinMessage* message) {
  if (!window || !message || !IsWindowRegistered(window)) return false;
  return window->ProcessMessage(message);
}

bool cJQWin::PostMessageTo(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) {
  const cJQWinMessage message(type, p1, p2, p3);
  return PostMessageRecordTo(window, &message);
}

bool cJQWin::PostMessageRecordTo(cIJQWin* window, const cJQWinMessage* message) {
  if (!message || !mpMgr) return false;
  mpMgr->PostMessageRecord(window, message);
  return true;
}
