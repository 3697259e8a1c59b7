#pragma once
// The window interface every window of the UI toolkit answers, the message-hook
// and accelerator-table interfaces a window holds, and the window manager's
// interface (the service that owns the window tree). The operation order of
// each interface is fixed: controls override by position.
#include "framework/core/JQRect.h"
#include "framework/core/JQString.h"
#include "framework/core/JQValueMessage.h"
#include "ui/window/JQWinMessage.h"

class cIJQWin;
class cIJQWinMgr;
class cIJQCursor;
class cIJQCursorManager;
class cIJQPaintContext;
class cIJQDrawSurface;
class cIJQFrameWork;
class cJQKeyState;
class cJQWinDrawList;

constexpr uint32 kIIDJQWinMsgHook = 0xC6AE7085;
constexpr uint32 kIIDJQWinAccelerator = 0xE2C1B3C4;

// A width and height pair.
struct cJQWinSize {
  sint32 width = 0, height = 0;
};

// ForEachChild's callback: (parent, child ID, the child as the asked
// interface, user) -> false to report a failure (the loop goes on).
using tJQWinChildCallback = bool (*)(cIJQWin* parent, uint32 id, void* child, void* user);
// SortChildren's comparison: true when a belongs before b.
using tJQWinCompare = bool (*)(cIJQWin* a, cIJQWin* b, void* user);
// ForEachProperty's callback: false stops the walk.
using tJQWinPropertyCallback = bool (*)(cIJQWin* window, uint32 id, cIJQUnknown* object, void* user);

// A message hook attached to a window: sees the window's messages before the
// window's handler of the message type.
class cIJQWinMsgHook : public cIJQUnknown {
 public:
  // True when the hook took the message. The window manager's message filters
  // are hooks called with a null window.
  virtual bool HookMessage(cIJQWin* window, cJQWinMessage* message) = 0;

 protected:
  ~cIJQWinMsgHook() = default;
};

// A keyboard-accelerator table: key presses and releases bound to value
// messages that the table sends through the value-message server.
class cIJQWinAccelerator : public cIJQUnknown {
 public:
  virtual bool Init() = 0;
  virtual bool Shutdown() = 0;
  virtual bool AddBinding(uint32 keyWord, const cJQValueMessage& message) = 0;
  virtual bool AddBindingWord(uint32 keyWord, uint32 word) = 0;
  virtual bool RemoveBinding(uint32 keyWord) = 0;
  virtual bool IsKeyBound(uint32 keyWord, bool compareModifiers, bool compareUpDown) = 0;
  virtual bool Lookup(uint32 key, uint32 modifiers, bool down, cJQValueMessage* out) = 0;
  virtual bool LookupWord(uint32 key, uint32 modifiers, bool down, uint32* out) = 0;
  virtual bool LookupKeyMessage(const cJQWinMessage* message, cJQValueMessage* out) = 0;
  virtual bool LookupKeyMessageWord(const cJQWinMessage* message, uint32* out) = 0;
  virtual uint32 GetKeysForWord(uint32 word, uint32* keyWords, uint32* count) = 0;
  // Sends the message bound to a key message; true when the key is bound.
  virtual bool Translate(const cJQWinMessage* message) = 0;
  virtual ~cIJQWinAccelerator() = default;
};

// The window interface. Coordinates are signed 32-bit; "bool" results are
// true on success. Mouse handlers receive x, y in the window's own coordinates;
// key handlers the words of the message unchanged.
class cIJQWin : public cIJQWinMsgHandler {
 public:
  // -- Life cycle and identity (QueryInterface, AddRef, Release and
  // ProcessMessage come first, from the bases).
  virtual bool Create() = 0;
  virtual bool Destroy() = 0;
  virtual cIJQWinMgr* GetWindowMgr() = 0;
  virtual bool SetWindowMgr(cIJQWinMgr* mgr) = 0;
  virtual cJQKeyState* GetKeyboard() = 0;
  virtual bool SetKeyboard(cJQKeyState* keyboard) = 0;
  virtual cIJQWin* GetMainWindow() = 0;

  // -- Tree.
  virtual cIJQWin* GetParent() = 0;
  virtual bool SetParent(cIJQWin* parent) = 0;
  virtual uint32 GetChildCount() = 0;
  virtual bool AddChild(cIJQWin* child) = 0;
  virtual bool RemoveChild(cIJQWin* child) = 0;
  virtual bool DeleteChildLater(cIJQWin* window) = 0;
  virtual bool DestroyChild(cIJQWin* child) = 0;
  virtual bool DestroyChildren() = 0;
  virtual bool HasChildID(uint32 id) = 0;
  virtual bool IsChild(cIJQWin* window) = 0;
  virtual bool HasAncestor(cIJQWin* window) = 0;
  virtual bool HasDescendant(cIJQWin* window) = 0;
  virtual bool BringToFront() = 0;
  virtual bool SendToBack() = 0;
  virtual bool BringChildToFrontByID(uint32 id) = 0;
  virtual bool BringChildToFront(cIJQWin* child) = 0;
  virtual bool SendChildToBack(cIJQWin* child) = 0;
  virtual bool MoveChildForward(cIJQWin* child) = 0;
  virtual bool MoveChildBackward(cIJQWin* child) = 0;
  virtual bool MoveRelativeTo(cIJQWin* sibling, bool before) = 0;
  virtual bool MoveChildRelative(cIJQWin* child, cIJQWin* sibling, bool before) = 0;
  virtual bool ForEachChild(uint32 iid, tJQWinChildCallback callback, void* user) = 0;
  virtual bool SortChildren(tJQWinCompare compare, void* user, bool all) = 0;
  virtual cIJQWin* FindChildByID(uint32 id) = 0;
  virtual cIJQWin* FindDescendantByID(uint32 id) = 0;
  virtual bool GetChildAs(uint32 id, uint32 iid, void** out) = 0;
  virtual bool GetDescendantAs(uint32 id, uint32 iid, void** out) = 0;
  virtual cIJQWin* WindowFromPoint(sint32 x, sint32 y) = 0;
  virtual cIJQWin* ChildFromPoint(sint32 x, sint32 y) = 0;
  virtual cIJQWin* MouseChildFromPoint(sint32 x, sint32 y) = 0;

  // -- Geometry.
  virtual sint32 GetWidth() = 0;
  virtual sint32 GetHeight() = 0;
  virtual sint32 GetLeft() = 0;
  virtual sint32 GetTop() = 0;
  virtual sint32 GetRight() = 0;
  virtual sint32 GetBottom() = 0;
  virtual void GetArea(cJQRect* out) = 0;
  virtual const cJQRect& GetAreaRef() = 0;
  virtual void GetScreenArea(cJQRect* out) = 0;
  virtual const cJQRect& GetScreenAreaRef() = 0;
  virtual void SetWidth(sint32 width) = 0;
  virtual void SetHeight(sint32 height) = 0;
  virtual void SetSize(sint32 width, sint32 height) = 0;
  virtual void SetAreaRect(const cJQRect& area) = 0;
  virtual void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) = 0;
  virtual void MoveTo(sint32 x, sint32 y) = 0;
  virtual void MoveBy(sint32 dx, sint32 dy) = 0;
  virtual bool FitRectInside(cJQRect* rect, sint32 margin) = 0;
  virtual void ScreenToWindow(sint32* x, sint32* y) = 0;
  virtual void WindowToScreen(sint32* x, sint32* y) = 0;
  virtual bool MapPointTo(cIJQWin* other, sint32* x, sint32* y) = 0;
  virtual bool HitTestScreen(sint32 x, sint32 y) = 0;

  // -- Identity, flags, caption.
  virtual uint32 GetID() = 0;
  virtual void SetID(uint32 id) = 0;
  virtual uint32 GetSerial() = 0;
  virtual bool SetSerial(uint32 serial) = 0;
  virtual bool GetFlag(uint32 mask) = 0;
  virtual uint32 SetFlag(uint32 mask, bool on) = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool IsVisible() = 0;
  virtual bool IsEnabled() = 0;
  virtual cJQString& GetCaption() = 0;
  virtual void SetCaption(const cIJQString& caption) = 0;

  // -- Keys, tags, mouse, cursor, owner.
  virtual cIJQWinAccelerator* GetAccelerator() = 0;
  virtual void SetAccelerator(cIJQWinAccelerator* table) = 0;
  virtual bool TranslateAccelerator(cJQWinMessage* message) = 0;
  virtual uint32 GetTag() = 0;
  virtual void SetTag(uint32 tag) = 0;
  virtual bool IsTag(uint32 low, uint32 high) = 0;
  virtual uint32 MakeTag(uint32 low, uint32 high) = 0;
  virtual cIJQWin* FindChildByTag(uint32 low, uint32 high) = 0;
  virtual bool RouteMouseMessage(cJQWinMessage* message) = 0;
  virtual void ApplyCursor() = 0;
  virtual void SetCursor(cIJQCursor* cursor, bool apply) = 0;
  virtual void SetOwner(cIJQWin* owner) = 0;
  virtual cIJQWin* GetOwner() = 0;

  // -- Drawing.
  virtual bool Draw() = 0;
  virtual bool Redraw() = 0;
  virtual void UpdateScreenAreas() = 0;
  virtual void SetDirty() = 0;
  virtual void Invalidate() = 0;
  // The paint context of the target surface's draw target; null without one.
  virtual cIJQPaintContext* GetDrawContext() = 0;
  virtual cIJQDrawSurface* GetTargetSurface() = 0;
  virtual void AttachTarget() = 0;
  virtual void AttachTargets() = 0;
  virtual void UpdateDrawArea() = 0;
  virtual void UpdateDrawAreas() = 0;
  virtual cJQRect GetClientArea() = 0;
  virtual bool EnableBuffer(bool on) = 0;
  virtual cIJQDrawSurface* GetBuffer() = 0;

  // -- Colours, fades, colour key.
  virtual bool GetFillColorValue(uint32* out) = 0;
  virtual uint32 GetFillColorNative() = 0;
  virtual void GetFillColor(uint8* r, uint8* g, uint8* b) = 0;
  virtual bool SetFillColorValue(uint32 rgb) = 0;
  virtual void SetFillColorNative(uint32 pixel) = 0;
  virtual void SetFillColor(uint8 r, uint8 g, uint8 b) = 0;
  virtual uint32 MapRGB(uint8 r, uint8 g, uint8 b) = 0;
  virtual void SetFadeTimes(sint32 inMs, sint32 outMs) = 0;
  virtual void GetFadeTimes(sint32* inMs, sint32* outMs) = 0;
  virtual void SetColorKey(uint32 key) = 0;
  virtual void GetColorKey(uint32* out) = 0;

  // -- Properties and hooks.
  virtual bool GetProperty(uint32 id, cIJQUnknown** out) = 0;
  virtual bool SetProperty(uint32 id, cIJQUnknown* object) = 0;
  virtual bool ForEachProperty(tJQWinPropertyCallback callback, void* user) = 0;
  virtual bool AddMessageHook(cIJQWinMsgHook* hook) = 0;
  virtual bool RemoveMessageHook(cIJQWinMsgHook* hook) = 0;

  // -- More geometry and hit tests.
  virtual void SetSizeFrom(const cJQWinSize& size) = 0;
  virtual void CenterIn(const cJQRect& rect) = 0;
  virtual void CenterInIfGiven(const cJQRect* rect) = 0;
  virtual bool HitTestLocal(sint32 x, sint32 y) = 0;
  virtual bool HitTestParent(sint32 x, sint32 y) = 0;

  // -- Draw pass.
  virtual bool DrawSelf(cJQWinDrawList* list) = 0;
  virtual bool BlitToParent(cJQWinDrawList* list) = 0;
  virtual bool DrawAll(cJQWinDrawList* list) = 0;
  virtual bool IsDirty() = 0;
  virtual void SetFillColorWord(uint32 rgb) = 0;
  virtual uint32 GetFillColorWord() = 0;
  virtual uint32 GetFillColorOpaque() = 0;
  virtual uint32 MapColor(uint32 rgb) = 0;
  virtual uint32 UnmapColor(uint32 pixel) = 0;

  // -- Dispatch and handlers: true when the handler took the message.
  virtual bool RunMessageHooks(cJQWinMessage* message) = 0;
  virtual bool DispatchMessage(cJQWinMessage* message) = 0;
  virtual bool OnCharacter(uint8 character) = 0;
  virtual bool OnKeyDown(JQValueWord key, JQValueWord modifiers) = 0;
  virtual bool OnKeyUp(JQValueWord key, JQValueWord modifiers) = 0;
  virtual bool OnSetFocus(cIJQWin* previous) = 0;
  virtual bool OnKillFocus(cIJQWin* next) = 0;
  virtual bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) = 0;
  virtual bool OnMouseDownR(sint32 x, sint32 y, uint32 modifiers) = 0;
  virtual bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) = 0;
  virtual bool OnMouseUpR(sint32 x, sint32 y, uint32 modifiers) = 0;
  virtual bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) = 0;
  virtual bool OnMouseWheel(sint32 x, sint32 y, uint32 modifiers, sint32 delta) = 0;
  virtual bool OnCaptureChanged(cIJQWin* oldCapture, cIJQWin* newCapture) = 0;
  virtual bool OnMouseEnter(cIJQWin* previous) = 0;
  virtual bool OnMouseExit(cIJQWin* next) = 0;
  virtual bool OnTimer(uint32 milliseconds) = 0;
  virtual bool OnCommand(JQValueWord p1, JQValueWord p2) = 0;
  virtual bool SendMessageTo(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) = 0;
  virtual bool SendMessageRecordTo(cIJQWin* window, cJQWinMessage* message) = 0;
  virtual bool PostMessageTo(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) = 0;
  virtual bool PostMessageRecordTo(cIJQWin* window, const cJQWinMessage* message) = 0;

  // -- End.
  virtual ~cIJQWin() = default;
  virtual bool IsTransparentAt(sint32 x, sint32 y) = 0;
  virtual bool CreateBuffer(sint32 width, sint32 height) = 0;
};

// A window's standing when a step of input routing begins. The handlers the
// step calls (focus, hover, key preview) may close the window, take it out of
// the main window's tree or hide it (a pop-up that closes when it loses the
// focus): what is left of the step then passes it by.
class cJQWinStanding {
 public:
  cJQWinStanding(cIJQWin* window, cIJQWin* main)
      : mpWindow(window), mpMain(main), mbCreated(window && window->GetFlag(winflag_created)),
        mbInTree(InTree()), mbShown(Shown()) {}
  // Destroyed since, or out of the tree it was in.
  bool Gone() const { return (mbCreated && !mpWindow->GetFlag(winflag_created)) || (mbInTree && !InTree()); }
  // Hidden since, itself or an ancestor.
  bool Hidden() const { return mbShown && !Shown(); }

 private:
  bool InTree() const { return mpWindow && (mpWindow == mpMain || (mpMain && mpWindow->HasAncestor(mpMain))); }
  bool Shown() const {
    if (!mpWindow) return false;
    for (cIJQWin* w = mpWindow; w; w = w->GetParent())
      if (!w->IsVisible()) return false;
    return true;
  }
  cIJQWin* mpWindow;
  cIJQWin* mpMain;
  bool mbCreated, mbInTree, mbShown;
};

// The window manager: owns the main window, knows every live window, delivers
// sent, posted and broadcast messages, routes input (capture, modal window,
// hover, focus), drives timer windows and defers deletions.
class cIJQWinMgr : public cIJQUnknown {
 public:
  virtual cIJQWin* GetMainWindow() = 0;
  virtual bool SetMainWindow(cIJQWin* window) = 0;
  virtual bool QueryMainWindow(uint32 iid, void** out) = 0;
  virtual void DrawWindows() = 0;
  virtual bool PostEvent(uint32 type, JQValueWord modifiersOrWindow, JQValueWord value) = 0;
  virtual bool PostMouseEvent(uint32 type, sint32 x, sint32 y, uint32 modifiers) = 0;
  virtual bool PostKeyEvent(uint32 type, JQValueWord key, JQValueWord value) = 0;
  virtual bool SendMessage(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) = 0;
  virtual bool SendMessageRecord(cIJQWin* window, cJQWinMessage* message) = 0;
  virtual bool PostMessage(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) = 0;
  virtual bool PostMessageRecord(cIJQWin* window, const cJQWinMessage* message) = 0;
  virtual void DispatchPostedMessages() = 0;
  virtual bool RouteMouseEvent(cJQWinMessage* message) = 0;
  virtual bool RouteKeyEvent(cJQWinMessage* message) = 0;
  virtual uint32 QueryOutput() = 0;
  virtual bool RegisterWindow(cIJQWin* window) = 0;
  virtual bool UnregisterWindow(cIJQWin* window) = 0;
  virtual void ForgetWindow(cIJQWin* window) = 0;
  virtual bool DeleteWindowLater(cIJQWin* window) = 0;
  virtual bool IsRegistered(cIJQWin* window) = 0;
  virtual cIJQWin* WindowFromPoint(sint32 x, sint32 y) = 0;
  virtual bool SetHoverWindow(cIJQWin* window) = 0;
  virtual cIJQWin* GetHoverWindow() = 0;
  virtual cIJQUnknown* GetOutputObject() = 0;
  virtual void AddTimerWindow(cIJQWin* window) = 0;
  virtual void RemoveTimerWindow(cIJQWin* window) = 0;
  virtual cIJQWin* GetCapture() = 0;
  virtual bool SetCapture(cIJQWin* window) = 0;
  virtual bool ReleaseCapture(cIJQWin* window) = 0;
  virtual void ShowCursor(bool show) = 0;
  virtual cIJQCursorManager* GetCursorManager() = 0;
  virtual void GetMousePos(sint32* x, sint32* y) = 0;
  virtual void GetMousePosIn(cIJQWin* window, sint32* x, sint32* y) = 0;
  virtual void SetMousePos(sint32 x, sint32 y) = 0;
  virtual cIJQWin* GetFocus() = 0;
  virtual cIJQWin* SetFocus(cIJQWin* window) = 0;
  virtual cJQKeyState* GetKeyboard() = 0;
  virtual void AddMessageFilter(cIJQWinMsgHook* filter) = 0;
  virtual void RemoveMessageFilter(cIJQWinMsgHook* filter) = 0;
  virtual uint32 DoModal(cIJQWin* window) = 0;
  virtual bool IsModal() = 0;
  virtual sint32 GetModalDepth() = 0;
  virtual sint32 MessageBox(const char* message, const char* title, uint32 buttons) = 0;
  virtual bool Reserved44(JQValueWord, JQValueWord, JQValueWord) = 0;
  virtual bool Reserved45(JQValueWord, JQValueWord, JQValueWord) = 0;
  virtual bool Reserved46() = 0;
  virtual bool Reserved47() = 0;
  virtual bool Reserved48() = 0;
  virtual void Reserved49(JQValueWord) = 0;
  virtual void Reserved50(JQValueWord) = 0;
  virtual void Reserved51(JQValueWord) = 0;
  virtual void Reserved52() = 0;
  virtual bool EndModal(cIJQWin* window, uint32 code) = 0;
  virtual void InvalidateAll() = 0;
  virtual bool DeleteWindowNow(cIJQWin* window) = 0;
  virtual bool ProcessDeleteLater() = 0;
  virtual bool IsPendingDelete(cIJQWin* window) = 0;
  virtual sint32 BeginDeleteLock() = 0;
  virtual sint32 EndDeleteLock() = 0;
  virtual void SendTimerMessages() = 0;
  virtual bool RunMessageFilters(cJQWinMessage* message) = 0;
  virtual void SetModalResult(cIJQWin* window, uint32 code) = 0;
  virtual uint32 RunModalLoop(cIJQWin* window, cIJQFrameWork* idle, uint32 defaultCode, uint32 quitCode) = 0;

 protected:
  ~cIJQWinMgr() = default;
};
