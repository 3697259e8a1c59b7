#pragma once
// cJQWin: the base window of the UI toolkit (class kJQWinClassID, script name
// "JQWin"). Every window and control derives from it. It keeps the window
// tree (parent, owner, children in z-order behind a copy-on-write list),
// identity (ID, serial, tag, caption, flags), geometry and hit tests, message
// dispatch with hooks, accelerator and mouse routing, the cursor, properties,
// and sending and posting through the window manager. Main thread only.
#include <map>
#include <vector>

#include "framework/core/JQBlockCache.h"
#include "framework/core/JQString.h"
#include "ui/window/JQWinIf.h"

class cIJQDrawTarget;

// The list of one draw pass: the draw target being drawn into (its drawing
// begun) and the delayed-plot windows collected for later. The pass runs
// under the window manager's delete lock, but draw code may still take a
// window out of the tree, which drops the tree's reference: the list holds
// one of its own on each window until it has been drawn.
class cJQWinDrawList {
 public:
  cJQWinDrawList() = default;
  // Ends the current target's drawing and lets the windows still listed go.
  ~cJQWinDrawList();
  cJQWinDrawList(const cJQWinDrawList&) = delete;
  cJQWinDrawList& operator=(const cJQWinDrawList&) = delete;

  // Makes the target current: the same target changes nothing; otherwise
  // the current one's drawing is ended and the new one's begun. The paint
  // context to draw with, or null when the target does not draw now.
  cIJQPaintContext* SetDrawContext(cIJQDrawTarget* target);
  cIJQDrawTarget* GetDrawContext() const { return mpTarget; }
  void Append(cIJQWin* window);
  // Draws (DrawAll) each window from `index` up to the count on entry, then
  // cuts the list back to `index`, releasing the windows cut.
  void DrawFrom(uint32 index);
  uint32 GetCount() const { return uint32(mWindows.size()); }

 private:
  // Releases the windows from `index` on and cuts the list there.
  void CutTo(uint32 index);
  cIJQDrawTarget* mpTarget = nullptr;  // counted
  cIJQPaintContext* mpPaint = nullptr;
  std::vector<cIJQWin*> mWindows;  // counted
};

// Property ids of the base's fade state (typed values in properties).
constexpr uint32 kPropFadeStartAlpha = 0xE6E998FB;
constexpr uint32 kPropFadeStartTime = 0xE6E998FC;
constexpr uint32 kPropFadeDuration = 0xE6E998FD;
constexpr uint32 kPropFadeGhost = 0xE6E998FE;

class cJQWin : public cIJQWin {
 public:
  // Takes the window manager from the framework's window-manager service (and
  // its keyboard state); registers with it when there is one.
  cJQWin();
  // With a given manager and keyboard state (the manager's own main window);
  // registers with the manager when it is not null.
  cJQWin(cIJQWinMgr* mgr, cJQKeyState* keyboard);
  // Destroys the children and the window, then the manager forgets and
  // unregisters it.
  ~cJQWin() override;
  cJQWin(const cJQWin&) = delete;
  cJQWin& operator=(const cJQWin&) = delete;

  // 1, kIIDJQWin and kIIDJQWinMsgHandler: this window.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override;
  // Lowers a count above 1; at 0 or 1 frees the window (the count is raised
  // first, so references taken and dropped during the destruction cannot free
  // it a second time).
  uint32 Release() override;
  bool ProcessMessage(cJQWinMessage* message) override;

  bool Create() override;
  bool Destroy() override;
  cIJQWinMgr* GetWindowMgr() override { return mpMgr; }
  bool SetWindowMgr(cIJQWinMgr* mgr) override;
  cJQKeyState* GetKeyboard() override { return mpKeyboard; }
  bool SetKeyboard(cJQKeyState* keyboard) override;
  cIJQWin* GetMainWindow() override;

  cIJQWin* GetParent() override { return mpParent; }
  bool SetParent(cIJQWin* parent) override;
  uint32 GetChildCount() override;
  bool AddChild(cIJQWin* child) override;
  bool RemoveChild(cIJQWin* child) override;
  bool DeleteChildLater(cIJQWin* window) override;
  bool DestroyChild(cIJQWin* child) override;
  bool DestroyChildren() override;
  bool HasChildID(uint32 id) override;
  bool IsChild(cIJQWin* window) override;
  bool HasAncestor(cIJQWin* window) override;
  bool HasDescendant(cIJQWin* window) override;
  bool BringToFront() override;
  bool SendToBack() override;
  bool BringChildToFrontByID(uint32 id) override;
  bool BringChildToFront(cIJQWin* child) override;
  bool SendChildToBack(cIJQWin* child) override;
  bool MoveChildForward(cIJQWin* child) override;
  bool MoveChildBackward(cIJQWin* child) override;
  bool MoveRelativeTo(cIJQWin* sibling, bool before) override;
  bool MoveChildRelative(cIJQWin* child, cIJQWin* sibling, bool before) override;
  bool ForEachChild(uint32 iid, tJQWinChildCallback callback, void* user) override;
  bool SortChildren(tJQWinCompare compare, void* user, bool all) override;
  cIJQWin* FindChildByID(uint32 id) override;
  cIJQWin* FindDescendantByID(uint32 id) override;
  bool GetChildAs(uint32 id, uint32 iid, void** out) override;
  bool GetDescendantAs(uint32 id, uint32 iid, void** out) override;
  cIJQWin* WindowFromPoint(sint32 x, sint32 y) override;
  cIJQWin* ChildFromPoint(sint32 x, sint32 y) override;
  cIJQWin* MouseChildFromPoint(sint32 x, sint32 y) override;

  sint32 GetWidth() override { return mArea.Width(); }
  sint32 GetHeight() override { return mArea.Height(); }
  sint32 GetLeft() override { return mArea.left; }
  sint32 GetTop() override { return mArea.top; }
  sint32 GetRight() override { return mArea.right; }
  sint32 GetBottom() override { return mArea.bottom; }
  void GetArea(cJQRect* out) override;
  const cJQRect& GetAreaRef() override { return mArea; }
  void GetScreenArea(cJQRect* out) override;
  const cJQRect& GetScreenAreaRef() override { return mScreenArea; }
  void SetWidth(sint32 width) override;
  void SetHeight(sint32 height) override;
  void SetSize(sint32 width, sint32 height) override;
  void SetAreaRect(const cJQRect& area) override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  void MoveTo(sint32 x, sint32 y) override;
  void MoveBy(sint32 dx, sint32 dy) override;
  bool FitRectInside(cJQRect* rect, sint32 margin) override;
  void ScreenToWindow(sint32* x, sint32* y) override;
  void WindowToScreen(sint32* x, sint32* y) override;
  bool MapPointTo(cIJQWin* other, sint32* x, sint32* y) override;
  bool HitTestScreen(sint32 x, sint32 y) override;

  uint32 GetID() override { return mnID; }
  void SetID(uint32 id) override { mnID = id; }
  uint32 GetSerial() override { return mnSerial; }
  bool SetSerial(uint32 serial) override;
  bool GetFlag(uint32 mask) override { return (mnFlags & mask) != 0; }
  uint32 SetFlag(uint32 mask, bool on) override;
  void Show() override { SetFlag(winflag_visible, true); }
  void Hide() override { SetFlag(winflag_visible, false); }
  bool IsVisible() override { return GetFlag(winflag_visible); }
  bool IsEnabled() override { return GetFlag(winflag_enabled); }
  cJQString& GetCaption() override { return msCaption; }
  void SetCaption(const cIJQString& caption) override { msCaption.Assign(caption); }

  cIJQWinAccelerator* GetAccelerator() override { return mpAccelerator; }
  void SetAccelerator(cIJQWinAccelerator* table) override;
  bool TranslateAccelerator(cJQWinMessage* message) override;
  uint32 GetTag() override { return mnTag; }
  void SetTag(uint32 tag) override { mnTag = tag; }
  bool IsTag(uint32 low, uint32 high) override { return mnTag == MakeTag(low, high); }
  uint32 MakeTag(uint32 low, uint32 high) override { return high << 16 | (low & 0xFFFF); }
  cIJQWin* FindChildByTag(uint32 low, uint32 high) override;
  bool RouteMouseMessage(cJQWinMessage* message) override;
  void ApplyCursor() override;
  void SetCursor(cIJQCursor* cursor, bool apply) override;
  void SetOwner(cIJQWin* owner) override { mpOwner = owner; }
  cIJQWin* GetOwner() override { return mpOwner; }

  // Drawing: a draw pass over software targets (private buffers and the
  // screen surface the screen source hands out). Draw is where a window
  // paints its own pixels through GetDrawContext; the base paints nothing.
  bool Draw() override { return true; }
  bool Redraw() override;
  void UpdateScreenAreas() override;
  void SetDirty() override { mbDirty = true; }
  void Invalidate() override;
  cIJQPaintContext* GetDrawContext() override;
  cIJQDrawSurface* GetTargetSurface() override { return mpTargetSurface; }
  void AttachTarget() override;
  void AttachTargets() override;
  void UpdateDrawArea() override;
  void UpdateDrawAreas() override;
  cJQRect GetClientArea() override { return mClientArea; }
  bool EnableBuffer(bool on) override;
  cIJQDrawSurface* GetBuffer() override { return mpBuffer; }

  bool GetFillColorValue(uint32* out) override;
  uint32 GetFillColorNative() override;
  void GetFillColor(uint8* r, uint8* g, uint8* b) override;
  bool SetFillColorValue(uint32 rgb) override;
  void SetFillColorNative(uint32 pixel) override;
  void SetFillColor(uint8 r, uint8 g, uint8 b) override;
  uint32 MapRGB(uint8 r, uint8 g, uint8 b) override;
  void SetFadeTimes(sint32 inMs, sint32 outMs) override;
  void GetFadeTimes(sint32* inMs, sint32* outMs) override;
  void SetColorKey(uint32 key) override { mnColorKey = key; }
  void GetColorKey(uint32* out) override;

  bool GetProperty(uint32 id, cIJQUnknown** out) override;
  bool SetProperty(uint32 id, cIJQUnknown* object) override;
  bool ForEachProperty(tJQWinPropertyCallback callback, void* user) override;
  bool AddMessageHook(cIJQWinMsgHook* hook) override;
  bool RemoveMessageHook(cIJQWinMsgHook* hook) override;

  void SetSizeFrom(const cJQWinSize& size) override;
  void CenterIn(const cJQRect& rect) override;
  void CenterInIfGiven(const cJQRect* rect) override;
  bool HitTestLocal(sint32 x, sint32 y) override;
  bool HitTestParent(sint32 x, sint32 y) override;

  bool DrawSelf(cJQWinDrawList* list) override;
  bool BlitToParent(cJQWinDrawList* list) override;
  bool DrawAll(cJQWinDrawList* list) override;
  bool IsDirty() override { return mbDirty; }
  void SetFillColorWord(uint32 rgb) override { mnFillColor = rgb; }
  uint32 GetFillColorWord() override { return mnFillColor; }
  uint32 GetFillColorOpaque() override { return 0xFF000000u | mnFillColor; }
  uint32 MapColor(uint32 rgb) override;
  uint32 UnmapColor(uint32 pixel) override;

  bool RunMessageHooks(cJQWinMessage* message) override;
  bool DispatchMessage(cJQWinMessage* message) override;
  bool OnCharacter(uint8) override { return false; }
  bool OnKeyDown(JQValueWord, JQValueWord) override { return false; }
  bool OnKeyUp(JQValueWord, JQValueWord) override { return false; }
  // A window that is not visible passes the focus on to its owner (to the
  // main window when the owner takes none); false.
  bool OnSetFocus(cIJQWin* previous) override;
  bool OnKillFocus(cIJQWin*) override { return false; }
  bool OnMouseDownL(sint32, sint32, uint32) override { return false; }
  bool OnMouseDownR(sint32, sint32, uint32) override { return false; }
  bool OnMouseUpL(sint32, sint32, uint32) override { return false; }
  bool OnMouseUpR(sint32, sint32, uint32) override { return false; }
  bool OnMouseMove(sint32, sint32, uint32) override { return false; }
  bool OnMouseWheel(sint32, sint32, uint32, sint32) override { return false; }
  bool OnCaptureChanged(cIJQWin*, cIJQWin*) override { return false; }
  bool OnMouseEnter(cIJQWin*) override { return false; }
  bool OnMouseExit(cIJQWin*) override { return false; }
  bool OnTimer(uint32) override { return false; }
  bool OnCommand(JQValueWord, JQValueWord) override { return false; }
  bool SendMessageTo(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) override;
  bool SendMessageRecordTo(cIJQWin* window, cJQWinMessage* message) override;
  bool PostMessageTo(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) override;
  bool PostMessageRecordTo(cIJQWin* window, const cJQWinMessage* message) override;

  bool IsTransparentAt(sint32 x, sint32 y) override;
  bool CreateBuffer(sint32 width, sint32 height) override;

  // -- Helpers for controls (not part of the interface).
  bool IsCreated() { return GetFlag(winflag_created); }
  void SetCreated(bool on);
  bool HasCapture();
  bool SetCapture();
  bool ReleaseCapture();
  cIJQWin* GetFocusWindow();
  bool IsWindowRegistered(cIJQWin* window);
  cIJQCursorManager* GetCursorManager();
  // Marks the parents dirty: from this window, while the current window is
  // visible, its parent; the walk stops after a delayed-plot parent.
  void InvalidateAncestors();
  // When the owner is registered, the manager's focus goes to it; when the
  // pass comes back here through a ring of hidden owners, to the main window
  // (else to nobody).
  void PassFocusToOwner();
  // The focus, which lies here or below, leaves: to the owner, or to the
  // main window when the owner does not take it, else to nobody.
  void MoveFocusOut();
  // The manager's focus window is this window or lies below it.
  bool HoldsFocusHereOrBelow();
  void SetDragAnchor(sint32 x, sint32 y) {
    mnDragAnchorX = x;
    mnDragAnchorY = y;
  }
  sint32 GetDragAnchorX() const { return mnDragAnchorX; }
  sint32 GetDragAnchorY() const { return mnDragAnchorY; }
  uint32 GetFlags() const { return mnFlags; }
  uint32 GetRefCount() const { return mnRefCount; }
  // The cursor this window shows (null until chosen or applied).
  cIJQCursor* GetCursor() const { return mpCursor; }
  bool HasDelayedDescendants() const { return mbHasDelayedDescendants; }
  bool IsTargetBuffer() const { return mbTargetIsBuffer; }
  const cJQRect& GetDrawAreaRef() const { return mDrawArea; }
  const cJQRect& GetTargetOffsetRef() const { return mTargetOffset; }

  // Private buffers: cleared to the colour key (or to 0), given the
  // transparent key or cleared of it.
  bool EraseBuffer();
  bool SetBufferTransparent(bool on);
  // Fades of buffered windows with fadeeffects: the buffer's constant alpha
  // moves from `alpha` by 255 per `duration` ms (negative: down) on the fade
  // clock; FadeStep advances it, IsFading tells whether one runs.
  void StartFade(uint8 alpha, sint32 duration);
  void FadeStep();
  bool IsFading();
  // Appends the visible delayed-plot windows below to the list; true when
  // there was one (without, the mark of such descendants is cleared).
  bool CollectDelayed(cJQWinDrawList* list);

  // The child list: counted windows from the front (topmost) to the back, in
  // a record that traversals hold. A change made while a traversal holds the
  // record goes to a copy that becomes current; the old record is freed (its
  // windows released) when the last traversal of it ends.
  struct sChildList {
    std::vector<cIJQWin*> windows;
    sint32 traversals = 0;
  };
  // Starts and ends a traversal of the current child list.
  sChildList* HoldChildren();
  void ReleaseChildren(sChildList* list);

 protected:
  // The list to change: the current one, or a copy when a traversal holds it.
  sChildList* GetChildrenForWrite();
  // The position of a child in the current list, -1 when it is not there.
  sint32 IndexOfChild(cIJQWin* child) const;
  // Cycle guard: false for this window itself and for any of its descendants
  // taken as a parent, and for any of its ancestors taken as a child.
  bool WouldMakeCycle(cIJQWin* child);
  cIJQWin* ChildFromPointImpl(sint32 x, sint32 y, bool skipIgnoreMouse);
  void MarkAncestorsDelayed();

  cIJQWinMgr* mpMgr = nullptr;
  cJQKeyState* mpKeyboard = nullptr;
  uint32 mnRefCount = 0;
  uint32 mnID = 0;
  cJQRect mScreenArea;
  cJQRect mClientArea;
  cJQRect mDrawArea;
  sChildList* mpChildren = nullptr;
  cIJQWin* mpParent = nullptr;
  cIJQWin* mpOwner = nullptr;
  cJQString msCaption;
  bool mbDirty = true;
  bool mbTargetIsBuffer = false;
  bool mbHasDelayedDescendants = true;
  cIJQCursor* mpCursor = nullptr;
  cIJQWinAccelerator* mpAccelerator = nullptr;
  // Properties in ascending id order, one counted object each: a window
  // holds a handful, so a sorted array finds them as fast as a tree and
  // takes one allocation instead of one per property (a block of
  // kFirstProperties from the block cache for most windows).
  static constexpr size_t kFirstProperties = 8;
  using tProperties =
      std::vector<std::pair<uint32, cIJQUnknown*>, cJQBlockCacheAllocator<std::pair<uint32, cIJQUnknown*>, kFirstProperties>>;
  tProperties mProperties;
  std::vector<cIJQWinMsgHook*> mHooks;
  std::vector<cIJQWinMsgHook*> mHooksToRemove;
  bool mbHooksRunning = false;
  sint32 mnFadeInMs = 500;
  sint32 mnFadeOutMs = 500;
  uint32 mnTag = 0;
  sint32 mnDragAnchorX = 0;
  sint32 mnDragAnchorY = 0;
  cJQRect mArea;
  cJQRect mTargetOffset;
  uint32 mnFlags = kWinFlagsDefault;
  uint32 mnSerial = 0;
  uint32 mnColorKey = 0xFFFFFFFF;
  uint32 mnFillColor = 0;

  bool AnyAncestorHidden();
  void ReleaseBuffer();
  // The buffer's constant alpha (its RGBA key colour (255, 255, 255, alpha)).
  void SetBufferAlpha(uint8 alpha);
  // A fade property of the type the fades store, or false.
  bool GetFadeValue(uint32 id, uint16 kind, void* out);
  cIJQDrawSurface* mpBuffer = nullptr;         // counted
  cIJQDrawSurface* mpTargetSurface = nullptr;  // counted
  cIJQDrawTarget* mpTarget = nullptr;          // counted; the target surface's draw target
 private:
  void Init(cIJQWinMgr* mgr, cJQKeyState* keyboard);
  void ApplyFlagSideEffects(uint32 bit, bool on);
  // InvalidateAncestors, with this window taken as visible when asked.
  void InvalidateAncestorsFrom(bool assumeVisible);
  // Private buffers of the children follow the visibility.
  bool UpdateChildBuffers(bool visible);
  // Releases every hook of both lists.
  void ClearHooks();
  bool mbClearHooksPending = false;  // Destroy ran inside a hook loop
  bool mbPassingFocus = false;       // PassFocusToOwner runs (owners may form a ring)
  bool mbFreeing = false;
};

// Makes a base window (count 0); the class factory of kJQWinClassID.
cIJQUnknown* JQNewWin();

// The window that carries the fade-out of a hidden window: it takes over the
// window's drawn buffer, sits just behind it, fades from opaque to
// transparent over the window's fade-out time and, at the first Timer
// message after the fade, hands itself to the manager for deletion.
class cJQWinFadeGhost : public cJQWin {
 public:
  // Marked with kPropFadeGhost; receives Timer messages.
  cJQWinFadeGhost(cIJQWinMgr* mgr, cJQKeyState* keyboard);
  // Joins the source's parent (or the main window) with the source's area,
  // holds its buffer and starts the fade. False when there is no place for it.
  bool TakeOver(cJQWin* source);
  bool OnTimer(uint32 milliseconds) override;
};

// The clock of window fades, in milliseconds (the process clock unless a
// test sets its own; null restores it).
using tJQWinClock = uint32 (*)();
void JQWinSetFadeClock(tJQWinClock clock);
uint32 JQWinFadeClock();

// Where windows without a buffered ancestor draw: the render canvas's screen
// surface (the canvas service's target surface), unless a source is set
// (tests set their own; null restores the canvas). The surface is handed out
// without a reference.
using tJQWinScreenSource = cIJQDrawSurface* (*)();
void JQWinSetScreenSurfaceSource(tJQWinScreenSource source);
cIJQDrawSurface* JQWinScreenSurface();
