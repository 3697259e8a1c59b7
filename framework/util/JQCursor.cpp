/*
 * Keeps mouse cursors as reference-counted objects and puts the chosen one on screen, through
 * Windows or through the graphics canvas. The manager's id map, its stack and its current-cursor
 * pointer each hold a reference of their own, so a cursor dropped from one place stays alive while
 * another still uses it. Changes of the current cursor go through SetCurrent, which calls Apply on
 * the new cursor. Init registers the standard system cursors, and Shutdown gives back all
 * references and allows a new Init.
 */
#include "framework/util/JQCursor.h"

#include "framework/core/JQFrameWork.h"

using namespace nJQWin;

namespace {

unsigned SystemCursorId(uint32 type) {
  switch (type) {
    case kCursorArrow: return IDC_ARROW;
    case kCursorCross: return IDC_CROSS;
    case kCursorIBeam: return IDC_IBEAM;
    case kCursorNo: return IDC_NO;
    case kCursorSizeAll: return IDC_SIZEALL;
    case kCursorSizeNESW: return IDC_SIZENESW;
    case kCursorSizeNS: return IDC_SIZENS;
    case kCursorSizeNWSE: return IDC_SIZENWSE;
    case kCursorSizeWE: return IDC_SIZEWE;
    case kCursorUpArrow: return IDC_UPARROW;
    case kCursorWait: return IDC_WAIT;
    case kCursorHelp: return IDC_HELP;
    case kCursorHand: return IDC_HAND;
    default: return 0;
  }
}

}  // namespace

// ============================================================ cursor

cJQCursor::cJQCursor() {
  // Without a framework mpCanvas stays null, and Apply then hands a handle straight to Windows
  // although mbUseWindowsCursor is false.
  if (JQFrameWorkInstance()) {
    mpCanvas = JQGetGraphicsCanvasService();
    mbUseWindowsCursor = mpCanvas && mpCanvas->UseWindowsCursor();
  }
}

cJQCursor::~cJQCursor() {
  if (mhCursor) DestroyCursor(mhCursor);
  if (mpImage) mpImage->Release();
}

bool cJQCursor::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQCursor) return false;
  *out = static_cast<cIJQCursor*>(this);
  AddRef();
  return true;
}

uint32 cJQCursor::Release() {
  // A count of 0 or 1 both end the object, so one that never had AddRef called can be dropped with
  // a single Release and the unsigned count never wraps.
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

void cJQCursor::Apply(bool show) {
  if (!show) return;
  // A handle takes precedence over the image. When a canvas is present and does not use the
  // Windows cursor, a cursor with a handle changes nothing here.
  if (mhCursor) {
    if (mbUseWindowsCursor || !mpCanvas) SetCursor(mhCursor);
  } else if (mpCanvas) {
    mpCanvas->SetCursorImage(mpImage, mnHotSpotX, mnHotSpotY);
  }
}

sint32 cJQCursor::ShowWindowsCursor(bool show) { return ShowCursor(show ? TRUE : FALSE); }

void cJQCursor::GetHotSpot(sint16* x, sint16* y) {
  if (x) *x = mnHotSpotX;
  if (y) *y = mnHotSpotY;
}

void cJQCursor::SetHotSpot(sint16 x, sint16 y) {
  mnHotSpotX = x;
  mnHotSpotY = y;
}

bool cJQCursor::LoadFromFile(const char* path) {
  // The new cursor is read first, so that a file that cannot be read leaves the handle
  // (and a cursor on screen) as it was.
  HCURSOR loaded = path ? LoadCursorFromFileA(path) : nullptr;
  if (!loaded) return false;
  msPath = path;
  SetHandle(loaded);
  return true;
}

void cJQCursor::SetHandle(HCURSOR handle) {
  // Setting the handle already held must do nothing, or the line below would destroy the cursor
  // that is about to be stored.
  if (handle == mhCursor) return;
  if (mhCursor) DestroyCursor(mhCursor);
  mhCursor = handle;
}

void cJQCursor::SetImage(cIJQUnknown* image) {
  // The new reference comes before the old one is dropped, so setting the same image again cannot
  // free it.
  if (image) image->AddRef();
  if (mpImage) mpImage->Release();
  mpImage = image;
}

// ============================================================ system cursor

cJQSystemCursor::cJQSystemCursor(uint32 type) : mnType(type) {
  const unsigned id = SystemCursorId(type);
  // A type missing from the table, such as 4, gives id 0 and leaves the handle null.
  mhCursor = id ? LoadCursorA(nullptr, id) : nullptr;
}

// This body runs before the base destructor, which then finds no handle to destroy.
cJQSystemCursor::~cJQSystemCursor() { mhCursor = nullptr; }  // shared: never destroyed

bool cJQSystemCursor::LoadFromFile(const char*) { return false; }

void cJQSystemCursor::SetHandle(HCURSOR handle) { mhCursor = handle; }

// ============================================================ manager

cJQCursorManager::~cJQCursorManager() { Shutdown(); }

bool cJQCursorManager::QueryInterface(uint32 iid, void** out) {
  if (iid != kIIDJQUnknown && iid != kIIDJQCursorManager) return false;
  *out = static_cast<cIJQCursorManager*>(this);
  AddRef();
  return true;
}

uint32 cJQCursorManager::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cJQCursorManager::Init() {
  if (mbInitialised) return true;
  mbInitialised = true;
  for (uint32 type : {kCursorArrow, kCursorIBeam, kCursorWait, kCursorHelp, kCursorHand}) {
    cJQRefPtr<cJQSystemCursor> cursor(new cJQSystemCursor(type));
    Register(cursor.get(), type);
  }
  SetCurrentById(kCursorArrow);
  return true;
}

// Returns the three kinds of references in turn: current, stack, map. Null stack entries come from
// pushes made while no cursor was current.
bool cJQCursorManager::Shutdown() {
  SetCurrent(nullptr);
  for (cIJQCursor* c : mStack)
    if (c) c->Release();
  mStack.clear();
  for (auto& c : mCursors) c.second->Release();
  mCursors.clear();
  mbInitialised = false;
  return true;
}

bool cJQCursorManager::LoadCursor(const char* path, uint32 id) {
  cJQRefPtr<cJQCursor> cursor(new cJQCursor());
  if (!cursor->LoadFromFile(path)) return false;
  return Register(cursor.get(), id);
}

bool cJQCursorManager::Register(cIJQCursor* cursor, uint32 id) {
  if (!cursor) return false;
  // Counting up before the old entry is released keeps a cursor alive when it is registered again
  // under its own id: 1, 2, then back to 1.
  cursor->AddRef();
  auto it = mCursors.find(id);
  if (it != mCursors.end()) {
    it->second->Release();
    it->second = cursor;
  } else {
    mCursors[id] = cursor;
  }
  return true;
}

bool cJQCursorManager::Unregister(uint32 id) {
  auto it = mCursors.find(id);
  if (it == mCursors.end()) return false;
  cIJQCursor* c = it->second;
  mCursors.erase(it);
  c->Release();
  return true;
}

cIJQCursor* cJQCursorManager::Find(uint32 id) {
  auto it = mCursors.find(id);
  return it == mCursors.end() ? nullptr : it->second;
}

bool cJQCursorManager::SetCurrent(cIJQCursor* cursor) {
  // Null only clears the current cursor; what is on screen stays. AddRef precedes the Release
  // below because both may be the same object.
  if (cursor) {
    cursor->Apply(true);
    cursor->AddRef();
  }
  if (mpCurrent) mpCurrent->Release();
  mpCurrent = cursor;
  return true;
}

bool cJQCursorManager::SetCurrentById(uint32 id) {
  cIJQCursor* c = Find(id);
  return c && SetCurrent(c);
}

bool cJQCursorManager::PushCursor(uint32 id) {
  cIJQCursor* previous = mpCurrent;
  // An unknown id is refused before anything changes, so a failed push needs no matching pop.
  if (!Find(id)) return false;
  // The stack needs its own reference, since SetCurrentById gives up the one held through
  // mpCurrent.
  if (previous) previous->AddRef();
  SetCurrentById(id);
  mStack.push_back(previous);
  return true;
}

bool cJQCursorManager::PopCursor() {
  if (mStack.empty()) return false;
  cIJQCursor* top = mStack.back();
  mStack.pop_back();
  SetCurrent(top);
  // SetCurrent has taken its own reference by now, so the stack's can go.
  if (top) top->Release();
  return true;
}

sint32 cJQCursorManager::DisplayRequest(bool show) { return ShowCursor(show ? TRUE : FALSE); }

// Requests move the count one step each; a count that stops moving (or would take more than
// kMaxDisplayRequests steps) ends the loop instead of hanging the program.
bool cJQCursorManager::MoveDisplayCountTo(sint32 target) {
  // The new count is known only from a request, so the first one goes towards the target. For
  // target 0, a count of -3 moves through -2 and -1 to 0, while a count already at 0 rises to 1
  // and is brought back by one hide request.
  sint32 count = DisplayRequest(target == 0);
  for (int i = 0; i < kMaxDisplayRequests && count != target; ++i) {
    const sint32 next = DisplayRequest(count < target);
    if (next == count) return false;
    count = next;
  }
  return count == target;
}

bool cJQCursorManager::ShowWindowsCursor() { return MoveDisplayCountTo(0); }

bool cJQCursorManager::HideWindowsCursor() { return MoveDisplayCountTo(-1); }

bool cJQCursorManager::IsWindowsCursorShowing() {
  CURSORINFO info{};
  // GetCursorInfo fails unless the structure's size is filled in first.
  info.cbSize = sizeof info;
  return GetCursorInfo(&info) && (info.flags & CURSOR_SHOWING) != 0;
}
