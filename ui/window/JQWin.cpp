#include "ui/window/JQWin.h"

#include <algorithm>
#include <utility>

#include "draw2d/JQDraw2DServiceIf.h"
#include "draw2d/JQPaintContextIf.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQThread.h"
#include "framework/core/JQVariant.h"
#include "framework/util/JQCursor.h"
#include "framework/util/JQGraphicsCanvasIf.h"
#include "ui/controls/JQWinControlsIf.h"

namespace {

// The control manager's colour that keys transparent pixels of buffers.
constexpr uint32 kTransparentColorID = 0x08963F6C;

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

tJQWinClock gFadeClock = nullptr;
tJQWinScreenSource gScreenSource = nullptr;

// Keeps a counted pointer field: references the new object, releases the old.
template <class T>
void Assign(T*& field, T* value) {
  if (field == value) return;
  if (value) value->AddRef();
  T* old = std::exchange(field, value);
  if (old) old->Release();
}

}  // namespace

void JQWinSetFadeClock(tJQWinClock clock) { gFadeClock = clock; }
uint32 JQWinFadeClock() { return gFadeClock ? gFadeClock() : JQClock(); }
void JQWinSetScreenSurfaceSource(tJQWinScreenSource source) { gScreenSource = source; }
cIJQDrawSurface* JQWinScreenSurface() {
  if (gScreenSource) return gScreenSource();
  cIJQCanvas* canvas = JQGetGraphicsCanvasService();
  return canvas ? canvas->GetTargetSurface() : nullptr;
}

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
  tProperties properties = std::move(mProperties);
  mProperties.clear();
  for (auto& [id, object] : properties) object->Release();
  ReleaseBuffer();
  Assign(mpTarget, static_cast<cIJQDrawTarget*>(nullptr));
  Assign(mpTargetSurface, static_cast<cIJQDrawSurface*>(nullptr));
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
  // A destroyed window takes no more mouse input: the capture reference would
  // also keep it alive. (The children let go of theirs as they leave.)
  if (mpMgr && mpMgr->GetCapture() == this) mpMgr->ReleaseCapture(this);
  Hide();
  // Hidden already (or by a flag change without side effects), it may still
  // hold the focus: keys would go into a destroyed window that the focus
  // reference keeps alive.
  if (HoldsFocusHereOrBelow()) MoveFocusOut();
  DestroyChildren();
  EnableBuffer(false);
  tProperties properties = std::move(mProperties);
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
  if (mpMgr && mpMgr->IsRegistered(child)) {
    // The pointer leaves a window under it that goes, as when it is hidden: a
    // button would keep its highlight and its tip on screen.
    cIJQWin* hover = mpMgr->GetHoverWindow();
    if (hover && (hover == child || hover->HasAncestor(child))) mpMgr->SetHoverWindow(nullptr);
    mpMgr->ForgetWindow(child);
  }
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

namespace {
// A rectangle moved by (dx, dy), its edges held to the 32-bit range: a
// window placed near the end of the range (a size taken from a damaged
// script) must not wrap round to the other side of its target.
cJQRect Shifted(const cJQRect& r, sint64 dx, sint64 dy) {
  auto at = [](sint64 v) { return sint32(std::clamp<sint64>(v, INT32_MIN, INT32_MAX)); };
  return {at(r.left + dx), at(r.top + dy), at(r.right + dx), at(r.bottom + dy)};
}
}  // namespace

void cJQWin::UpdateScreenAreas() {
  cJQRect screen = mArea;
  for (cIJQWin* p = mpParent; p; p = p->GetParent()) screen = Shifted(screen, p->GetLeft(), p->GetTop());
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
        if (HoldsFocusHereOrBelow()) MoveFocusOut();
        cIJQWin* hover = mpMgr->GetHoverWindow();
        if (hover && (hover == this || hover->HasAncestor(this))) mpMgr->SetHoverWindow(nullptr);
      }
      InvalidateAncestorsFrom(true);
      if (GetFlag(winflag_delayedplot) && mpParent) {
        if (auto* parent = dynamic_cast<cJQWin*>(mpParent)) parent->MarkAncestorsDelayed();
      }
      mnFlags &= ~winflag_bufferdrawn;
      if (GetFlag(winflag_fadeeffects)) {
        // Without a fade-in time the window is opaque at once: a fade from 0
        // that never runs would leave it transparent for good.
        if (on && mnFadeInMs > 0)
          StartFade(0, mnFadeInMs);
        else
          StartFade(255, 0);
      }
      break;
    }
    case winflag_fadeeffects:
      if (on)
        StartFade(IsVisible() ? 255 : 0, mnFadeInMs);
      else
        StartFade(255, 0);
      break;
    case winflag_enabled:
      if (!on && mpMgr) {
        if (mpMgr->GetCapture() == this) mpMgr->ReleaseCapture(this);
        if (HoldsFocusHereOrBelow()) MoveFocusOut();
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
      SetBufferTransparent(on);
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

bool cJQWin::HoldsFocusHereOrBelow() {
  // A field inside a hidden or disabled window must not go on taking keys.
  cIJQWin* focus = mpMgr ? mpMgr->GetFocus() : nullptr;
  return focus && (focus == this || focus->HasAncestor(this));
}

void cJQWin::MarkAncestorsDelayed() {
  for (cIJQWin* w = this; w; w = w->GetParent())
    if (auto* window = dynamic_cast<cJQWin*>(w)) window->mbHasDelayedDescendants = true;
}

// ---- Drawing: dirty marks, targets, buffers and fades --------------------------------------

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

cIJQPaintContext* cJQWin::GetDrawContext() { return mpTarget ? mpTarget->GetPaintContext() : nullptr; }

void cJQWin::AttachTarget() {
  // Its own buffer; else (unless delayed-plot) the nearest buffered ancestor's,
  // not looking past a delayed-plot ancestor; else the screen.
  cIJQDrawSurface* target = mpBuffer;
  if (!target && !GetFlag(winflag_delayedplot)) {
    for (cIJQWin* p = mpParent; p && !target; p = p->GetParent()) {
      target = p->GetBuffer();
      if (p->GetFlag(winflag_delayedplot)) break;
    }
  }
  mbTargetIsBuffer = target != nullptr;
  if (!target) target = JQWinScreenSurface();
  Assign(mpTargetSurface, target);
  cIJQDrawTarget* drawTarget = nullptr;
  if (target) target->QueryInterface(kIIDJQDrawTarget, reinterpret_cast<void**>(&drawTarget));
  Assign(mpTarget, drawTarget);
  if (drawTarget) drawTarget->Release();
  UpdateDrawArea();
}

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
      offset = Shifted(offset, sint64(screen.left) - w->GetLeft(), sint64(screen.top) - w->GetTop());
      break;
    }
    cIJQWin* parent = w->GetParent();
    if (!parent || parent->GetBuffer()) break;
    offset = Shifted(offset, parent->GetLeft(), parent->GetTop());
    w = parent;
  }
  mTargetOffset = offset;
  mDrawArea = mpBuffer ? mClientArea : mTargetOffset;
}

void cJQWin::UpdateDrawAreas() {
  UpdateDrawArea();
  cHeldChildren held(this);
  for (cIJQWin* child : held.Windows()) child->UpdateDrawAreas();
}

bool cJQWin::AnyAncestorHidden() {
  for (cIJQWin* p = mpParent; p; p = p->GetParent())
    if (!p->IsVisible()) return true;
  return false;
}

void cJQWin::ReleaseBuffer() {
  cIJQDrawSurface* buffer = std::exchange(mpBuffer, nullptr);
  if (!buffer) return;
  buffer->Destroy();
  buffer->Release();
}

bool cJQWin::CreateBuffer(sint32 width, sint32 height) {
  // A side below 1 makes no surface: the window then draws into its
  // ancestor's target.
  if (width < 1 || height < 1) {
    ReleaseBuffer();
    return false;
  }
  cJQServicePtr<cIJQDraw2DService> service(kDraw2DService, kIIDJQDraw2DService);
  if (service) {
    ReleaseBuffer();
    cIJQDrawSurface* surface = nullptr;
    if (!service->CreateSurface(&surface, width, height, kPixelFormatAny) || !surface) return false;
    mpBuffer = surface;
    return true;
  }
  // Without the 2D service: the old buffer's surface is emptied and made
  // again, else the render canvas hands out an empty surface.
  cIJQDrawSurface* surface = std::exchange(mpBuffer, nullptr);
  if (surface) {
    surface->Destroy();
  } else if (cIJQCanvas* canvas = JQGetGraphicsCanvasService()) {
    if (!canvas->CreateDrawSurface(&surface)) surface = nullptr;
  }
  if (!surface) return false;
  if (!surface->Create(width, height, kPixelFormatAny, cJQPixelFormat::GetBitsPerPixel(kPixelFormatAny))) {
    surface->Release();
    return false;
  }
  mpBuffer = surface;
  return true;
}

bool cJQWin::EnableBuffer(bool on) {
  if (on && AnyAncestorHidden()) on = false;
  bool ok = true;
  if (on) {
    mnFlags |= winflag_pbuff;
    if (mpBuffer && mpBuffer->GetWidth() == mArea.Width() && mpBuffer->GetHeight() == mArea.Height()) return true;
    if (CreateBuffer(mArea.Width(), mArea.Height())) {
      if (GetFlag(winflag_pbufftrans)) SetBufferTransparent(true);
      if (GetFlag(winflag_pbufferase)) EraseBuffer();
      UpdateDrawAreas();
    } else {
      ok = false;
    }
  } else if (mpBuffer) {
    // A drawn image of a fading window goes on fading out in a ghost window
    // (not for a ghost itself, nor below a hidden ancestor); any other image
    // is freed.
    bool takenOver = false;
    if (GetFlag(winflag_fadeeffects) && GetFlag(winflag_bufferdrawn)) {
      mnFlags &= ~winflag_bufferdrawn;
      cIJQUnknown* mark = nullptr;
      const bool ghost = GetProperty(kPropFadeGhost, &mark);
      if (mark) mark->Release();
      if (!ghost && !AnyAncestorHidden()) {
        cJQRefPtr<cJQWinFadeGhost> heir(new cJQWinFadeGhost(mpMgr, mpKeyboard));
        takenOver = heir->TakeOver(this);
      }
    }
    if (takenOver) {
      std::exchange(mpBuffer, nullptr)->Release();
    } else {
      ReleaseBuffer();
    }
    UpdateDrawAreas();
  }
  AttachTargets();
  if (!UpdateChildBuffers(IsVisible())) ok = false;
  Invalidate();
  return ok;
}

bool cJQWin::UpdateChildBuffers(bool visible) {
  bool ok = true;
  cHeldChildren held(this);
  for (cIJQWin* child : held.Windows()) {
    auto* window = dynamic_cast<cJQWin*>(child);
    if (child->GetFlag(winflag_pbuff)) {
      if (!visible) {
        if (!child->EnableBuffer(false)) ok = false;
      } else if (child->IsVisible()) {
        if (!child->EnableBuffer(true)) ok = false;
      } else if (window && !window->UpdateChildBuffers(false)) {
        ok = false;
      }
    } else if (window && !window->UpdateChildBuffers(visible)) {
      ok = false;
    }
    if (visible) child->MoveTo(child->GetLeft(), child->GetTop());
  }
  return ok;
}

bool cJQWin::EraseBuffer() {
  if (!mpBuffer || !mpBuffer->Lock(kLockShapeFill)) return false;
  uint32 key = 0;
  const cJQDrawRect client{0, 0, mpBuffer->GetWidth(), mpBuffer->GetHeight()};
  mpBuffer->Fill(mpBuffer->GetColorKeyPixel(&key) ? key : 0, &client);
  mpBuffer->Unlock(kLockShapeFill);
  return true;
}

bool cJQWin::SetBufferTransparent(bool on) {
  if (!mpBuffer) return false;
  if (on) {
    // The control manager's transparent colour; black until it exists. A
    // fixed black key would make every black pixel drawn into the buffer
    // (dark text, black fills) transparent.
    uint8 r = 0, g = 0, b = 0;
    if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr()) controls->GetColorRGB(kTransparentColorID, &r, &g, &b);
    mpBuffer->SetColorKeyPixel(mpBuffer->ColorToPixel(r, g, b));
  } else
    mpBuffer->ClearColorKey();
  return true;
}

bool cJQWin::IsTransparentAt(sint32 x, sint32 y) {
  if (!mpBuffer) return false;
  // Outside a buffer smaller than the window nothing is read: opaque.
  if (x < 0 || y < 0 || x >= mpBuffer->GetWidth() || y >= mpBuffer->GetHeight()) return false;
  if (mpBuffer->HasColorKey()) {
    if (!mpBuffer->Lock(kBlitLockSource)) return false;
    const bool keyed = mpBuffer->IsColorKeyAt(x, y);
    mpBuffer->Unlock(kBlitLockSource);
    return keyed;
  }
  if (!GetFlag(winflag_premulalpha) || !mpBuffer->Lock(kBlitLockSource)) return false;
  const uint32 pixel = mpBuffer->GetPixel(x, y);
  cJQPixelFormat format;
  mpBuffer->GetPixelFormat(&format);
  mpBuffer->Unlock(kBlitLockSource);
  switch (format.code) {
    case kPixelFormatA8:
      return pixel == 0;
    case kPixelFormatA1R5G5B5:
      return (pixel & 0x8000) == 0;
    case kPixelFormatA4R4G4B4:
      return (pixel & 0xF000) == 0;
    case kPixelFormatA8R8G8B8:
      return pixel < 0x1000000;
    default:
      return false;
  }
}

void cJQWin::SetBufferAlpha(uint8 alpha) {
  cIJQSurfaceColorKey* key = nullptr;
  if (!mpBuffer || !mpBuffer->QueryInterface(kIIDJQSurfaceColorKey, reinterpret_cast<void**>(&key)) || !key) return;
  key->SetColorKeyRGBA(255, 255, 255, alpha);
  key->Release();
}

bool cJQWin::GetFadeValue(uint32 id, uint16 kind, void* out) {
  cIJQUnknown* object = nullptr;
  if (!GetProperty(id, &object)) return false;
  // Only the typed values the fades store count; anything else is no fade.
  cIJQVariant* value = nullptr;
  bool ok = object->QueryInterface(kIIDJQVariant, reinterpret_cast<void**>(&value)) && value &&
            value->GetType() == kind;
  if (ok) {
    if (kind == kVarUint8) *static_cast<uint8*>(out) = value->RawUint8();
    if (kind == kVarUint32) *static_cast<uint32*>(out) = value->RawUint32();
    if (kind == kVarSint32) *static_cast<sint32*>(out) = value->RawSint32();
  }
  if (value) value->Release();
  object->Release();
  return ok;
}

void cJQWin::StartFade(uint8 alpha, sint32 duration) {
  if (!GetFlag(winflag_pbuff)) return;
  if (GetFlag(winflag_fadeeffects)) {
    SetProperty(kPropFadeStartAlpha, static_cast<cIJQVariant*>(new cJQVariant(alpha)));
    SetProperty(kPropFadeStartTime, static_cast<cIJQVariant*>(new cJQVariant(JQWinFadeClock())));
    SetProperty(kPropFadeDuration, static_cast<cIJQVariant*>(new cJQVariant(duration)));
  }
  SetBufferAlpha(alpha);
}

bool cJQWin::IsFading() {
  sint32 duration = 0;
  return GetFlag(winflag_fadeeffects) && GetFlag(winflag_pbuff) &&
         GetFadeValue(kPropFadeDuration, kVarSint32, &duration) && duration != 0;
}

void cJQWin::FadeStep() {
  if (!GetFlag(winflag_fadeeffects) || !GetFlag(winflag_pbuff)) return;
  sint32 duration = 0;
  uint8 startAlpha = 0;
  uint32 startTime = 0;
  if (!GetFadeValue(kPropFadeDuration, kVarSint32, &duration) || duration == 0) return;
  if (!GetFadeValue(kPropFadeStartAlpha, kVarUint8, &startAlpha) ||
      !GetFadeValue(kPropFadeStartTime, kVarUint32, &startTime))
    return;
  // An unsigned difference: a fade across the clock's wrap still ends.
  const uint32 elapsed = JQWinFadeClock() - startTime;
  const float64 value = float64(startAlpha) + float64(elapsed) * 255.0 / float64(duration);
  uint8 alpha;
  if (value >= 0.0 && value < 256.0) {
    alpha = uint8(value);
  } else {
    SetProperty(kPropFadeDuration, static_cast<cIJQVariant*>(new cJQVariant(sint32(0))));
    alpha = value >= 256.0 ? 255 : 0;
  }
  SetBufferAlpha(alpha);
  Invalidate();
}

// ---- Fade ghosts ----------------------------------------------------------------------------

cJQWinFadeGhost::cJQWinFadeGhost(cIJQWinMgr* mgr, cJQKeyState* keyboard) : cJQWin(mgr, keyboard) {
  SetProperty(kPropFadeGhost, static_cast<cIJQVariant*>(new cJQVariant(true)));
  SetFlag(winflag_timer, true);
}

bool cJQWinFadeGhost::TakeOver(cJQWin* source) {
  if (!source || !source->GetBuffer()) return false;
  cIJQWin* parent = source->GetParent();
  const bool sibling = parent != nullptr;
  if (!parent) parent = GetMainWindow();
  if (!parent || parent == this) return false;
  SetAreaRect(sibling ? source->GetAreaRef() : source->GetScreenAreaRef());
  if (!parent->AddChild(this)) return false;
  if (sibling) MoveRelativeTo(source, false);
  mnFlags |= winflag_visible | winflag_fadeeffects | winflag_pbuff | winflag_pbufftrans | winflag_ignoremouse |
             winflag_alphablend;
  mnFlags &= ~winflag_pbufferase;
  ReleaseBuffer();
  mpBuffer = source->GetBuffer();
  mpBuffer->AddRef();
  AttachTarget();
  sint32 fadeIn = 0, fadeOut = 0;
  source->GetFadeTimes(&fadeIn, &fadeOut);
  StartFade(255, -fadeOut);
  Invalidate();
  return true;
}

bool cJQWinFadeGhost::OnTimer(uint32) {
  if (!IsFading() && mpMgr) mpMgr->DeleteWindowLater(this);
  return true;
}

// ---- The draw pass --------------------------------------------------------------------------

cJQWinDrawList::~cJQWinDrawList() {
  SetDrawContext(nullptr);
  CutTo(0);
}

void cJQWinDrawList::CutTo(uint32 index) {
  while (mWindows.size() > index) {
    cIJQWin* window = mWindows.back();
    mWindows.pop_back();
    window->Release();
  }
}

cIJQPaintContext* cJQWinDrawList::SetDrawContext(cIJQDrawTarget* target) {
  if (target == mpTarget) return mpPaint;
  if (mpTarget) {
    mpTarget->EndDraw();
    mpTarget->Release();
  }
  mpTarget = target;
  mpPaint = nullptr;
  if (mpTarget) {
    mpTarget->AddRef();
    mpPaint = mpTarget->BeginDraw();
  }
  return mpPaint;
}

void cJQWinDrawList::Append(cIJQWin* window) {
  if (!window) return;
  window->AddRef();
  mWindows.push_back(window);
}

void cJQWinDrawList::DrawFrom(uint32 index) {
  const uint32 count = GetCount();
  for (uint32 i = index; i < count && i < GetCount(); ++i) mWindows[i]->DrawAll(this);
  CutTo(index);
}

bool cJQWin::Redraw() {
  // Without a target (no screen yet, or it went away) the targets are
  // attached again; still none: nothing is drawn.
  if (!mpTargetSurface) AttachTargets();
  if (!mpTargetSurface) return false;
  // Draw code and paint hooks may delete windows: deletions wait for the end
  // of the pass, whose list holds plain pointers.
  cSelfHold self(this);
  if (mpMgr) mpMgr->BeginDeleteLock();
  bool result;
  {
    cJQWinDrawList list;
    result = DrawAll(&list);
  }
  if (mpMgr) mpMgr->EndDeleteLock();
  return result;
}

bool cJQWin::DrawAll(cJQWinDrawList* list) {
  if (!list) return false;
  const uint32 mark = list->GetCount();
  const bool result = DrawSelf(list) && BlitToParent(list);
  auto* parent = dynamic_cast<cJQWin*>(mpParent);
  if (GetFlag(winflag_delayedplot) || !mpParent || !parent || !parent->IsTargetBuffer()) list->DrawFrom(mark);
  return result;
}

bool cJQWin::DrawSelf(cJQWinDrawList* list) {
  if (!list) return false;
  if (GetFlag(winflag_fadeeffects)) {
    if (!IsVisible() && !IsFading()) return false;
    FadeStep();
  } else if (!IsVisible()) {
    return false;
  }
  cJQWinMessage paint(kWinMsgPaint, reinterpret_cast<JQValueWord>(list));
  if (RunMessageHooks(&paint)) return true;
  if (!mbDirty) {
    if (mbHasDelayedDescendants) CollectDelayed(list);
    return true;
  }
  if (mpBuffer) {
    // A window without parent has nobody to blit it: it stays dirty.
    if (mpParent) mbDirty = false;
    if (GetFlag(winflag_pbufferase)) EraseBuffer();
  }
  if (!GetFlag(winflag_container) && mpTarget) {
    if (cIJQPaintContext* paintContext = list->SetDrawContext(mpTarget)) {
      paintContext->SetTranslation({mDrawArea.left, mDrawArea.top});
      paintContext->ResetAttributes();
      const bool direct = GetFlag(winflag_alphablend) && !mpBuffer;
      sint32 mode = direct ? 1 : 0;
      if (GetFlag(winflag_alphatest)) mode = mpBuffer ? 0 : 2;
      paintContext->SetBlendMode(mode);
      paintContext->SetPremultiplied(direct && GetFlag(winflag_premulalpha));
      paintContext->SetModulate(direct);  // source alpha
      paintContext->SetColor(GetFlag(winflag_colorkey) && !mpBuffer ? mnColorKey : 0xFFFFFFFF);
      Draw();
    }
  }
  if (mpBuffer) mnFlags |= winflag_bufferdrawn;
  // Back to front: the front child is drawn last.
  cHeldChildren held(this);
  const auto& children = held.Windows();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    cIJQWin* child = *it;
    if (!child->IsVisible()) continue;
    // A delayed-plot child waits for the blit of the buffer this window draws
    // into; when there is none (the children go straight onto the screen) it
    // is drawn in its place, so that the siblings in front of it (a dialog
    // over a 3D view) are drawn over it.
    if (child->GetFlag(winflag_delayedplot) && mbTargetIsBuffer)
      list->Append(child);
    else
      child->DrawAll(list);
  }
  return true;
}

bool cJQWin::CollectDelayed(cJQWinDrawList* list) {
  bool found = false;
  {
    cHeldChildren held(this);
    for (cIJQWin* child : held.Windows()) {
      if (!child->IsVisible()) continue;
      if (child->GetFlag(winflag_delayedplot)) {
        list->Append(child);
        found = true;
      } else if (auto* window = dynamic_cast<cJQWin*>(child); window && window->mbHasDelayedDescendants) {
        if (window->CollectDelayed(list)) found = true;
      }
    }
  }
  if (!found) mbHasDelayedDescendants = false;
  return found;
}

bool cJQWin::BlitToParent(cJQWinDrawList* list) {
  auto* parent = dynamic_cast<cJQWin*>(mpParent);
  if (!list || !mpBuffer || !mpParent || GetFlag(winflag_delayedplot)) return true;
  if (!parent || !parent->mpTarget) return true;
  cIJQPaintContext* paintContext = list->SetDrawContext(parent->mpTarget);
  if (!paintContext) return true;
  paintContext->ResetAttributes();
  paintContext->SetTranslation({0, 0});
  const bool blend = GetFlag(winflag_alphablend);
  paintContext->SetBlendMode(GetFlag(winflag_alphatest) ? 2 : blend ? 1 : 0);
  paintContext->SetPremultiplied(blend && GetFlag(winflag_premulalpha));
  paintContext->SetModulate(blend);  // source alpha
  uint32 color = GetFlag(winflag_colorkey) ? mnColorKey : 0xFFFFFFFF;
  cIJQSurfaceColorKey* key = nullptr;
  if (mpBuffer->QueryInterface(kIIDJQSurfaceColorKey, reinterpret_cast<void**>(&key)) && key) {
    uint8 r = 0, g = 0, b = 0, a = 0;
    // The top byte carries the constant alpha of the blit.
    if (key->GetColorKeyRGBA(&r, &g, &b, &a))
      color = uint32(a) << 24 |
              (GetFlag(winflag_colorkey) ? (mnColorKey & 0x00FFFFFF) : (uint32(r) << 16 | uint32(g) << 8 | b));
    key->Release();
  }
  paintContext->SetColor(color);
  const cJQDrawRect source{0, 0, mpBuffer->GetWidth(), mpBuffer->GetHeight()};
  const cJQDrawRect destination{mTargetOffset.left, mTargetOffset.top, mTargetOffset.right, mTargetOffset.bottom};
  paintContext->DrawImage(mpBuffer, source, destination);
  return true;
}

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

// Pixels of the target surface's format; without a target (until the render
// canvas converts) 32-bit 0xAARRGGBB words.
uint32 cJQWin::MapRGB(uint8 r, uint8 g, uint8 b) {
  if (mpTargetSurface) return mpTargetSurface->ColorToPixel(r, g, b);
  return 0xFF000000u | uint32(r) << 16 | uint32(g) << 8 | b;
}

uint32 cJQWin::MapColor(uint32 rgb) { return MapRGB(uint8(rgb >> 16), uint8(rgb >> 8), uint8(rgb)); }

uint32 cJQWin::UnmapColor(uint32 pixel) {
  uint8 r = uint8(pixel >> 16), g = uint8(pixel >> 8), b = uint8(pixel);
  if (mpTargetSurface) mpTargetSurface->PixelToRGB(pixel, &r, &g, &b);
  return 0xFF000000u | uint32(r) << 16 | uint32(g) << 8 | b;
}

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

namespace {
template <class tPropertyList>
typename tPropertyList::iterator FindProperty(tPropertyList& list, uint32 id) {
  return std::lower_bound(list.begin(), list.end(), id,
                          [](const std::pair<uint32, cIJQUnknown*>& entry, uint32 key) { return entry.first < key; });
}
}  // namespace

bool cJQWin::GetProperty(uint32 id, cIJQUnknown** out) {
  if (!out) return false;
  auto it = FindProperty(mProperties, id);
  if (it == mProperties.end() || it->first != id) return false;
  it->second->AddRef();
  *out = it->second;
  return true;
}

bool cJQWin::SetProperty(uint32 id, cIJQUnknown* object) {
  auto it = FindProperty(mProperties, id);
  cIJQUnknown* old = nullptr;
  if (it != mProperties.end() && it->first == id) {
    old = it->second;
    if (object) {
      // The new value takes the place first, so that the old one's release
      // (which may run any code, this window's properties included) sees the
      // store already changed, and storing the held object again keeps it.
      object->AddRef();
      it->second = object;
    } else {
      mProperties.erase(it);
    }
  } else if (object) {
    object->AddRef();
    if (mProperties.capacity() == 0) {
      mProperties.reserve(kFirstProperties);
      mProperties.emplace_back(id, object);
    } else {
      mProperties.insert(it, {id, object});
    }
  }
  if (old) old->Release();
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
  // Passed on to the owner; an owner that takes no focus leaves it to the
  // main window (a hidden field must not take keys).
  if (!IsVisible()) MoveFocusOut();
  return false;
}

void cJQWin::PassFocusToOwner() {
  if (!mpMgr || !mpOwner || !mpMgr->IsRegistered(mpOwner)) return;
  if (mbPassingFocus) {
    // The owners form a ring of hidden windows (a window taken out of its
    // parent keeps it as owner, and that parent may later be placed under
    // it): the pass came back here. No window of the ring can show the
    // focus: the main window takes it, else nobody does.
    cIJQWin* main = mpMgr->GetMainWindow();
    if (main && main != this) mpMgr->SetFocus(main);
    if (mpMgr->GetFocus() == this) mpMgr->SetFocus(nullptr);
    return;
  }
  mbPassingFocus = true;
  mpMgr->SetFocus(mpOwner);
  mbPassingFocus = false;
}

void cJQWin::MoveFocusOut() {
  PassFocusToOwner();
  if (!mpMgr || !HoldsFocusHereOrBelow()) return;
  // The owner takes no focus (a panel without acceptfocus, a static text):
  // the main window takes it, else nobody does.
  cIJQWin* main = mpMgr->GetMainWindow();
  if (main && main != this) mpMgr->SetFocus(main);
  if (HoldsFocusHereOrBelow()) mpMgr->SetFocus(nullptr);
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
  // The handlers of the focus and hover notices may close this window or
  // take it out of the tree (a pop-up that closes when it loses the focus):
  // a window that went takes neither the hover nor the message.
  const cJQWinStanding standing(this, GetMainWindow());
  if (IsEnabled()) {
    const uint32 type = message->type;
    if (type == kWinMsgMouseDownL || type == kWinMsgMouseDownR || type == kWinMsgMouseDownM) {
      BringToFront();
      if (mpMgr) mpMgr->SetFocus(this);
      // Hidden by its focus notice, it is not under the pointer any more
      // (as an invisible window above): it would become a hidden hover window.
      if (standing.Gone() || standing.Hidden()) return false;
    }
  } else if (!move) {
    return false;
  }
  ScreenToWindow(&x, &y);
  message->p1 = JQValueWord(uint32(x));
  message->p2 = JQValueWord(uint32(y));
  if (move && IsEnabled()) ApplyCursor();
  if (mpMgr) mpMgr->SetHoverWindow(this);
  if (standing.Gone()) return false;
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
