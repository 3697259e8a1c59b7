/*
 * Lets attached windows be dragged and dropped on others, with one drag record at a time shared by
 * hook, drag window and notifications. A left press seen by HookMessage arms the record; enough
 * movement starts the drag, shows the drag window and gives it the capture. From then on the drag
 * window's input drives it: DragStep moves the picture, searches for a target and sends leave,
 * enter and over messages, until Drop or CancelDrag ends it. Handlers may end a drag from inside a
 * message, so mnDragSerial changes whenever one begins or ends, and code that notifies checks the
 * state again afterwards.
 */
#include "ui/controls/JQWinDragDropMgr.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "draw2d/JQDrawSurface.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "ui/manager/JQWinMgr.h"

// The drag window: a window whose count is the manager's and whose life
// cycle, drawing and input are the manager's drag operations.
class cJQWinDragDropMgr::cDragWin : public cJQWin {
 public:
  explicit cDragWin(cJQWinDragDropMgr* owner) : mpOwnerMgr(owner) {}

  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    // These two ids are answered by the window itself; other ids go to the manager, whose
    // kIIDJQWin answer is this same window. Both therefore behave as one object with one count.
    if (iid == kIIDJQWinMsgHandler || iid == 1) return cJQWin::QueryInterface(iid, out);
    return mpOwnerMgr->QueryInterface(iid, out);
  }
  // Once the manager's destructor runs, references taken or dropped on the window must not reach
  // the count of an object already being destroyed, so a constant 1 is returned.
  uint32 AddRef() override { return mpOwnerMgr->mbDying ? 1 : mpOwnerMgr->AddRef(); }
  uint32 Release() override { return mpOwnerMgr->mbDying ? 1 : mpOwnerMgr->Release(); }

  // The manager's Create and Destroy come back through BaseCreate and BaseDestroy. Calling the
  // window's own Create or Destroy from there would recurse without end.
  bool Create() override { return mpOwnerMgr->Create(); }
  bool Destroy() override { return mpOwnerMgr->Destroy(); }
  bool Draw() override { return mpOwnerMgr->DragDraw(); }
  bool OnKeyDown(JQValueWord key, JQValueWord) override { return mpOwnerMgr->DragKeyDown(uint32(key)); }
  bool OnMouseDownL(sint32, sint32, uint32) override { return mpOwnerMgr->DragMouseDown(); }
  bool OnMouseDownR(sint32, sint32, uint32) override { return mpOwnerMgr->DragMouseDown(); }
  bool OnMouseUpL(sint32, sint32, uint32) override { return mpOwnerMgr->DragMouseUp(kDragTagLeft); }
  bool OnMouseUpR(sint32, sint32, uint32) override { return mpOwnerMgr->DragMouseUp(kDragTagRight); }
  bool OnMouseMove(sint32 x, sint32 y, uint32) override { return mpOwnerMgr->DragStep(x, y); }
  bool OnMouseWheel(sint32, sint32, uint32, sint32) override { return false; }
  bool OnCaptureChanged(cIJQWin*, cIJQWin* now) override { return mpOwnerMgr->DragCaptureChanged(now); }

  // The service is made and started before the window manager at the
  // program's start: the drag window joins the manager once there is one.
  void JoinManager() {
    if (!mpMgr) {
      if (cIJQWinMgr* mgr = JQGetWinMgr()) {
        mpMgr = mgr;
        mpKeyboard = mgr->GetKeyboard();
      }
    }
    // The registration test makes repeated calls harmless, so BaseCreate, BeginDrag and AttachByID
    // can each call this without knowing who came first.
    if (mpMgr && !mpMgr->IsRegistered(this)) mpMgr->RegisterWindow(this);
  }
  // The base operations the manager runs.
  bool BaseCreate() {
    JoinManager();
    return cJQWin::Create();
  }
  bool BaseDestroy() {
    const bool done = cJQWin::Destroy();
    // The window leaves its manager: it may outlive it.
    if (mpMgr && mpMgr->IsRegistered(this)) mpMgr->UnregisterWindow(this);
    // With the pointer cleared, the next JoinManager looks the window manager up afresh instead of
    // using one that may be gone.
    mpMgr = nullptr;
    return done;
  }

 private:
  // Not counted: the manager deletes this window in its destructor, and a count held here would
  // keep that destructor from running.
  cJQWinDragDropMgr* mpOwnerMgr;
};

// The drag window merely stores the pointer it is given, so it can be made before the manager is
// fully constructed.
cJQWinDragDropMgr::cJQWinDragDropMgr()
    : cJQSystemService(kServiceIdJQWinDragDropMgr, kJQWinDragDropMgrPriority, kJQWinDragDropMgrPriority),
      mpWindow(new cDragWin(this)) {}

cJQWinDragDropMgr::~cJQWinDragDropMgr() {
  // Must come first: the releases and the unregistering below may touch the drag window's count,
  // which is the manager's own.
  mbDying = true;
  for (cIJQWin* w : mAttached) w->Release();
  mAttached.clear();
  delete mpRecord;
  mpRecord = nullptr;
  if (mpWindow->GetWindowMgr() && mpWindow->GetWindowMgr()->IsRegistered(mpWindow))
    mpWindow->GetWindowMgr()->UnregisterWindow(mpWindow);
  // Deleted directly rather than released, because the window has no count of its own.
  delete mpWindow;
}

bool cJQWinDragDropMgr::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  switch (iid) {
    case kIIDJQWin:
      *out = static_cast<cIJQWin*>(mpWindow);
      break;
    case kIIDJQSystemService:
      *out = static_cast<cIJQSystemService*>(this);
      break;
    case kIIDJQWinDragDropMgr:
      *out = static_cast<cIJQWinDragDropMgr*>(this);
      break;
    case kIIDJQWinMsgHook:
      *out = static_cast<cIJQWinMsgHook*>(this);
      break;
    default:
      return false;
  }
  // One count covers whichever pointer was handed out, the drag window's included. An unknown id
  // has already returned without a count and without writing to out.
  AddRef();
  return true;
}

cIJQWin* cJQWinDragDropMgr::GetDragWindow() { return mpWindow; }

// ---- Interface ------------------------------------------------------------------------------

bool cJQWinDragDropMgr::Create() {
  if (!mbCreated) {
    mbCreated = true;
    // If this allocation fails the record stays null and creation goes on; the methods that use
    // the record test for that, and BeginDrag then starts nothing.
    if (!mpRecord) mpRecord = new (std::nothrow) cJQWinDragRecord();
  }
  mpWindow->SetFlag(winflag_pbufferase, true);
  mpWindow->SetFlag(winflag_pbufftrans, true);
  mpWindow->SetFlag(winflag_alphablend, true);
  // The base Destroy hid the window: created again, it shows the next drag.
  mpWindow->SetFlag(winflag_visible, true);
  return mpWindow->BaseCreate();
}

bool cJQWinDragDropMgr::Destroy() {
  if (!mbCreated) return false;
  mbCreated = false;
  delete mpRecord;
  mpRecord = nullptr;
  // A NotifyDrag still on the stack compares this number and stops before handing the deleted
  // record to its second window.
  ++mnDragSerial;
  mbPbuffSaved = false;
  std::vector<cIJQWin*> attached;
  // The list is emptied before the releases, so a call that comes back in during one of them finds
  // no half-released entries.
  attached.swap(mAttached);
  for (cIJQWin* w : attached) w->Release();
  mpWindow->BaseDestroy();
  return true;
}

// A pending value other than 0 just arms the drag, leaving HookMessage to start it once the
// pointer has moved; 0 shows the drag window at once. A drag under way is cancelled first.
bool cJQWinDragDropMgr::BeginDrag(const cJQWinDragRecord* record, uint8 pending) {
  if (!mbCreated) return false;
  mpWindow->JoinManager();
  if (IsDragging()) CancelDrag();
  // A null record or a type of 0 starts nothing but still reports true; by now the previous drag
  // has been cancelled.
  if (!record || record->type == 0 || !mpRecord) return true;
  *mpRecord = *record;
  ++mnDragSerial;
  mpRecord->pending = pending;
  if (pending == 0) ShowDragWindow();
  return true;
}

bool cJQWinDragDropMgr::CancelDrag() {
  if (!mbCreated) return false;
  // A drop or a cancel being delivered is not ended again from inside: a
  // handler that runs a dialog takes the mouse capture from the drag window.
  if (mbEnding) return true;
  if (mpRecord && mpRecord->type != 0) {
    // An armed drag ends without a message, since no window has been told of it yet.
    if (!mpRecord->pending) {
      mbEnding = true;
      NotifyDrag(mpRecord->target.get(), mpRecord->source.get(), kMsgDragCancel, mpRecord, mpRecord->x, mpRecord->y);
      mbEnding = false;
    }
    // The order matters: restoring the flag needs the record's source, which the reset clears.
    RestoreSourceBuffer();
    ResetDragRecord();
  }
  // Done after the reset, so that a capture change coming back through DragCaptureChanged finds no
  // drag left to cancel.
  if (mpWindow->HasCapture()) mpWindow->ReleaseCapture();
  return true;
}

// Tells target and source of the drop, then clears the record. The capture and the drag window are
// left for later: the next DragStep releases the one, the next DragDraw detaches the other.
bool cJQWinDragDropMgr::Drop() {
  if (!mbCreated) return false;
  if (mbEnding) return true;
  if (mpRecord) {
    mbEnding = true;
    NotifyDrag(mpRecord->target.get(), mpRecord->source.get(), kMsgDragDrop, mpRecord, mpRecord->x, mpRecord->y);
    mbEnding = false;
    RestoreSourceBuffer();
    ResetDragRecord();
  }
  return true;
}

// Overwrites the whole record, type and pending state included, but keeps the serial, so a
// notification under way carries on with the new contents.
void cJQWinDragDropMgr::SetDragRecord(const cJQWinDragRecord* record) {
  if (mpRecord && record) *mpRecord = *record;
}

// Fills a record of the caller's; nothing starts until BeginDrag copies it. The grab point is in
// the source's own coordinates, as ShowDragWindow maps it from there.
void cJQWinDragDropMgr::InitDragRecord(cJQWinDragRecord* record, uint32 type, const cJQVariant* payload,
                                       cIJQWin* source, uint32 tag, sint32 grabX, sint32 grabY,
                                       cIJQDrawSurface* image, cIJQDrawSurface* secondImage) {
  if (!record) return;
  record->type = type;
  if (payload)
    record->payload = *payload;
  else
    record->payload.Clear();
  record->source = source;
  record->tag = tag;
  record->grabX = grabX;
  record->grabY = grabY;
  record->image = image;
  record->secondImage = secondImage;
  record->target = nullptr;
  record->x = record->y = 0;
  record->imageSelector = 0;
  record->pending = 0;
}

bool cJQWinDragDropMgr::AttachByID(uint32 id, cIJQWin* root, bool on) {
  // Joining comes first because the fallback root below, the main window, is asked of the drag
  // window.
  if (mbCreated) mpWindow->JoinManager();
  if (!root) root = mpWindow->GetMainWindow();
  if (!root) return false;
  cIJQWin* window = root->FindDescendantByID(id);
  if (!window) return false;
  return Attach(window, on);
}

bool cJQWinDragDropMgr::IsAttached(cIJQWin* window) const {
  return std::find(mAttached.begin(), mAttached.end(), window) != mAttached.end();
}

// True when the window is in the requested state afterwards.
bool cJQWinDragDropMgr::Attach(cIJQWin* window, bool on) {
  if (!window) return false;
  const bool attached = IsAttached(window);
  if (on && !attached) {
    // The hook goes in before the count and the list entry, so a refusal leaves nothing to undo.
    // Each entry in the list owns one count on its window.
    if (!window->AddMessageHook(static_cast<cIJQWinMsgHook*>(this))) return false;
    window->AddRef();
    mAttached.push_back(window);
  } else if (!on && attached) {
    window->RemoveMessageHook(static_cast<cIJQWinMsgHook*>(this));
    mAttached.erase(std::find(mAttached.begin(), mAttached.end(), window));
    // Last, because this may be the final reference to the window.
    window->Release();
  }
  return true;
}

// ---- Internals ------------------------------------------------------------------------------

void cJQWinDragDropMgr::NotifyDrag(cIJQWin* target, cIJQWin* source, uint32 id, cJQWinDragRecord* record, sint32 x,
                                   sint32 y) {
  if (!target && !source) return;
  cIJQWinMgr* mgr = mpWindow->GetWindowMgr() ? mpWindow->GetWindowMgr() : JQGetWinMgr();
  // Both are held across the calls: a handler may drop the record's references.
  cJQRefPtr<cIJQWin> holdTarget(target), holdSource(source);
  // Kept in a local to be compared before each window: if the target's handler ends the drag, the
  // source is not sent a message about a record that has been reset or deleted.
  const uint32 serial = mnDragSerial;
  for (cIJQWin* w : {target, source}) {
    // A handler that ended the drag (or the service) ends its notification:
    // the record is no longer the one it describes.
    if (mnDragSerial != serial) break;
    // The record's references keep a destroyed window known to the manager;
    // it takes no more messages.
    if (!w || !mgr || !mgr->IsRegistered(w) || !w->GetFlag(winflag_created)) continue;
    cJQRefPtr<cIJQWinMsgHandler> handler;
    if (!w->QueryInterface(kIIDJQWinMsgHandler, handler.AsOutVoid()) || !handler) continue;
    cJQWinMessage message;
    message.type = id;
    // The live record is passed, not a copy. A handler that changes imageSelector, for instance,
    // switches the picture DragDraw and DragStep use next.
    message.p1 = JQValueWord(reinterpret_cast<uintptr_t>(record));
    message.p2 = JQValueWord(sint64(x));
    message.p3 = JQValueWord(sint64(y));
    handler->ProcessMessage(&message);
  }
}

void cJQWinDragDropMgr::ResetDragRecord() {
  if (!mpRecord) return;
  ++mnDragSerial;
  mpRecord->type = 0;
  mpRecord->source = nullptr;
  mpRecord->target = nullptr;
  mpRecord->image = nullptr;
  mpRecord->secondImage = nullptr;
}

// Turns on the source's buffer flag so that PrepareDragImage has a buffer to copy, and remembers
// the old state. With the flag off before, 0 is saved and the restore turns it off again. Not
// needed when both pictures were supplied.
void cJQWinDragDropMgr::SaveSourceBuffer() {
  if (!mpRecord || !mpRecord->source || (mpRecord->image && mpRecord->secondImage)) return;
  mnSavedPbuff = mpRecord->source->GetFlag(winflag_pbuff) ? 1 : 0;
  mbPbuffSaved = true;
  mpRecord->source->SetFlag(winflag_pbuff, true);
}

void cJQWinDragDropMgr::RestoreSourceBuffer() {
  // Reached from PrepareDragImage and again when the drag ends; the guard lets one restore through
  // per save, so a stale value cannot overwrite the source's flag later.
  if (!mbPbuffSaved) return;
  mbPbuffSaved = false;
  if (mpRecord && mpRecord->source) mpRecord->source->SetFlag(winflag_pbuff, mnSavedPbuff != 0);
}

bool cJQWinDragDropMgr::ShowDragWindow() {
  cIJQWin* main = mpWindow->GetMainWindow();
  if (!mpRecord || !main) return false;
  if (mpWindow->GetParent() == main) return true;
  sint32 x = mpRecord->grabX, y = mpRecord->grabY;
  if (mpRecord->source) mpRecord->source->MapPointTo(main, &x, &y);
  mpWindow->MoveTo(x, y);
  // Without a picture yet, a 16 by 16 window stands in until DragStep sizes it to the real one.
  if (mpRecord->image)
    mpWindow->SetSize(mpRecord->image->GetWidth(), mpRecord->image->GetHeight());
  else
    mpWindow->SetSize(16, 16);
  main->AddChild(mpWindow);
  return true;
}

void cJQWinDragDropMgr::DetachDragWindow() {
  if (cIJQWin* parent = mpWindow->GetParent()) parent->RemoveChild(mpWindow);
  // ShowDragWindow takes a window whose parent is the main window as already shown, so the parent
  // must be cleared for the next drag.
  mpWindow->SetParent(nullptr);
}

void cJQWinDragDropMgr::PrepareDragImage() {
  // DragStep calls this on every move of a running drag; once both pictures exist there is nothing
  // left to make.
  if (!IsDragging() || (mpRecord->image && mpRecord->secondImage)) return;
  cJQRefPtr<cIJQDrawSurface> surface;
  cIJQFrameWork* framework = JQFrameWorkInstance();
  cIJQCOM* com = framework ? framework->GetCOM() : nullptr;
  if (!com || !com->CreateObject(kCLSIDJQDrawSurface, kIIDJQDrawSurface, surface.AsOutVoid()) || !surface) {
    // Without the 2D module's class in the factory, its surface is made directly.
    surface = nullptr;
    if (cIJQUnknown* object = JQNewDrawSurface()) object->QueryInterface(kIIDJQDrawSurface, surface.AsOutVoid());
  }
  cIJQDrawSurface* buffer = mpRecord->source ? mpRecord->source->GetBuffer() : nullptr;
  if (surface && buffer) {
    const sint32 w = buffer->GetWidth(), h = buffer->GetHeight();
    if (surface->Create(w, h, kPixelFormatA8R8G8B8, 32)) {
      uint32 key = 0;
      surface->GetColorKeyPixel(&key);
      // Filled with the colour key first, so that pixels the blit leaves untouched hold the key
      // and not leftover contents.
      surface->Fill(key, nullptr);
      surface->Blit(buffer, {0, 0, w, h}, {0, 0, w, h}, nullptr);
      // Fills in just the missing pictures: one supplied by the caller stays, and if both are
      // missing they share this surface.
      if (!mpRecord->image) mpRecord->image = surface.get();
      if (!mpRecord->secondImage) mpRecord->secondImage = surface.get();
    }
  }
  RestoreSourceBuffer();
}

// Finds the deepest window under the pointer. A later sibling that is hit replaces an earlier one,
// so of two overlapping windows the last visited wins. A skipped window is not descended into,
// which rules out the source's children as well.
bool cJQWinDragDropMgr::SearchChild(cIJQWin*, uint32, void* child, void* user) {
  auto* self = static_cast<cJQWinDragDropMgr*>(user);
  auto* window = static_cast<cIJQWin*>(child);
  cJQWinDragRecord* record = self->mpRecord;
  if (!window || !record || window == record->source.get() || window == self->mpWindow) return true;
  if (!window->GetFlag(winflag_visible) || window->GetFlag(winflag_ignoremouse)) return true;
  if (!window->HitTestScreen(record->x, record->y)) return true;
  record->target = window;
  window->ForEachChild(kIIDJQWin, &SearchChild, self);
  return true;
}

void cJQWinDragDropMgr::FindDropTarget() {
  // Climbs from the source's parent until some level yields a hit, so near relatives are
  // preferred. The target must be null on entry or the loop does not run. Only children are
  // tested, so the topmost ancestor is not itself a target.
  if (!mpRecord || !mpRecord->source) return;
  for (cIJQWin* ancestor = mpRecord->source->GetParent(); ancestor && !mpRecord->target;
       ancestor = ancestor->GetParent())
    ancestor->ForEachChild(kIIDJQWin, &SearchChild, this);
}

// ---- The hook -------------------------------------------------------------------------------

bool cJQWinDragDropMgr::HookMessage(cIJQWin* window, cJQWinMessage* message) {
  if (!window || !message || !mbCreated || !IsAttached(window)) return false;
  switch (message->type) {
    case kWinMsgKeyDown:
      if (IsDragging()) CancelDrag();
      return false;
    case kWinMsgMouseDownL: {
      cJQWinDragRecord record;
      const cJQVariant payload(static_cast<cIJQUnknown*>(window));
      InitDragRecord(&record, kDragTypeWindow, &payload, window, kDragTagLeft, JQWinMsgX(*message),
                     JQWinMsgY(*message), nullptr, nullptr);
      // Armed only: the press is still passed on with false, so an ordinary click keeps working.
      BeginDrag(&record, 1);
      return false;
    }
    case kWinMsgMouseUpL:
      CancelDrag();
      return false;
    case kWinMsgMouseMove: {
      if (!IsDragging() || !mpRecord->pending) return false;
      // An armed drag lives while its button stays down over the source. A
      // move over another attached window, or one without the button (the
      // release went to a window without the hook), ends it silently.
      const uint32 button = mpRecord->tag == kDragTagRight ? kWinModButtonR : kWinModButtonL;
      if (!mpRecord->source || window != mpRecord->source.get() || !(JQWinMsgModifiers(*message) & button)) {
        CancelDrag();
        return false;
      }
      sint32 x = JQWinMsgX(*message), y = JQWinMsgY(*message);
      sint32 gx = mpRecord->grabX, gy = mpRecord->grabY;
      window->WindowToScreen(&x, &y);
      window->WindowToScreen(&gx, &gy);
      // Up to 3 pixels on both axes still counts as a click. From a grab at (100, 100), (103, 97)
      // stays armed while (104, 100) starts the drag.
      if (std::abs(x - gx) <= 3 && std::abs(y - gy) <= 3) return false;
      // Cleared before the start message, so that a handler cancelling from inside it gets the
      // cancel message delivered.
      mpRecord->pending = 0;
      NotifyDrag(mpRecord->target.get(), mpRecord->source.get(), kMsgDragStart, mpRecord, mpRecord->x, mpRecord->y);
      if (!IsDragging()) return true;  // a handler ended it
      SaveSourceBuffer();
      ShowDragWindow();
      if (cIJQWinMgr* mgr = mpWindow->GetWindowMgr()) mgr->SetFocus(mpWindow);
      // From here mouse moves and releases go to the drag window, so DragStep and DragMouseUp take
      // over from this hook.
      mpWindow->SetCapture();
      return true;
    }
    default:
      return false;
  }
}

// ---- The drag window's operations -----------------------------------------------------------

bool cJQWinDragDropMgr::DragDraw() {
  if (!IsDragging()) {
    // Ending a drag does not take the window off the main window; the first draw afterwards does
    // it here.
    DetachDragWindow();
    return true;
  }
  cIJQDrawSurface* image = mpRecord->imageSelector == 1 ? mpRecord->secondImage.get() : mpRecord->image.get();
  cIJQPaintContext* pc = mpWindow->GetDrawContext();
  if (!image || !pc) return true;
  const sint32 w = image->GetWidth(), h = image->GetHeight();
  pc->DrawImage(image, {0, 0, w, h}, {0, 0, w, h});
  return true;
}

bool cJQWinDragDropMgr::DragKeyDown(uint32 key) {
  if (key == 27 && IsDragging()) CancelDrag();
  return true;
}

bool cJQWinDragDropMgr::DragMouseDown() {
  if (IsDragging()) CancelDrag();
  return true;
}

bool cJQWinDragDropMgr::DragMouseUp(uint32 tag) {
  // Only the button that began the drag can end it: with a left-button drag, releasing the right
  // button changes nothing.
  if (IsDragging() && mpRecord->tag == tag) {
    if (mpRecord->pending)
      CancelDrag();
    else
      Drop();
  }
  return true;
}

bool cJQWinDragDropMgr::DragCaptureChanged(cIJQWin* now) {
  // The drag window gaining the capture is the normal start of a drag; losing it to another
  // window, or to none, cancels.
  if (now != static_cast<cIJQWin*>(mpWindow) && IsDragging()) CancelDrag();
  return true;
}

bool cJQWinDragDropMgr::DragStep(sint32 x, sint32 y) {
  if (!IsDragging()) {
    // No drag is left to cancel here; the call serves to release the capture that Drop left in
    // place.
    CancelDrag();
    return true;
  }
  if (mpRecord->pending) return true;
  PrepareDragImage();
  cIJQDrawSurface* image = mpRecord->imageSelector == 1 ? mpRecord->secondImage.get() : mpRecord->image.get();
  if (image && (image->GetWidth() != mpWindow->GetWidth() || image->GetHeight() != mpWindow->GetHeight()))
    mpWindow->SetSize(image->GetWidth(), image->GetHeight());
  // The pointer's screen position, taken before the window follows it.
  sint32 sx = x, sy = y;
  mpWindow->WindowToScreen(&sx, &sy);
  // The grabbed spot of the picture stays under the pointer: the grab point
  // scaled from the source's size to the picture's. A source of no size (or
  // none) keeps the grab point unscaled.
  sint32 tx = mpRecord->grabX, ty = mpRecord->grabY;
  cIJQWin* source = mpRecord->source.get();
  if (source && source->GetWidth() > 0 && source->GetHeight() > 0) {
    // With a source 200 wide, a picture 50 wide and a grab at 80, tx is 80 * 0.25 = 20; a pointer
    // at x = 26 then moves the window right by 6.
    tx = sint32(float32(mpRecord->grabX) * (float32(mpWindow->GetWidth()) / float32(source->GetWidth())));
    ty = sint32(float32(mpRecord->grabY) * (float32(mpWindow->GetHeight()) / float32(source->GetHeight())));
  }
  if (x - tx != 0 || y - ty != 0) mpWindow->MoveBy(x - tx, y - ty);
  // Set before the search below, since SearchChild hit-tests these screen coordinates.
  mpRecord->x = sx;
  mpRecord->y = sy;

  cJQRefPtr<cIJQWin> previous(mpRecord->target);
  // FindDropTarget needs an empty target to search. The previous one is held in a local so it can
  // still be told of the leave.
  mpRecord->target = nullptr;
  FindDropTarget();
  cJQRefPtr<cIJQWin> now(mpRecord->target);
  cJQRefPtr<cIJQWin> from(mpRecord->source);
  // Leave goes out before enter, and the record's target already names the new window by then.
  // Either handler may end the drag, hence the test after each.
  if (previous && previous != now) NotifyDrag(previous.get(), from.get(), kMsgDragLeave, mpRecord, sx, sy);
  if (!IsDragging()) return true;
  if (now && now != previous) NotifyDrag(now.get(), from.get(), kMsgDragEnter, mpRecord, sx, sy);
  if (!IsDragging()) return true;
  // Sent on every step, even when the target is unchanged; over no target, the source alone
  // receives it.
  if (from) NotifyDrag(now.get(), from.get(), kMsgDragOver, mpRecord, sx, sy);
  return true;
}

cIJQUnknown* JQNewWinDragDropMgr() {
  cJQWinDragDropMgr* mgr = new (std::nothrow) cJQWinDragDropMgr();
  // A failed allocation of the manager gives null instead of an exception.
  return mgr ? static_cast<cIJQSystemService*>(mgr) : nullptr;
}
