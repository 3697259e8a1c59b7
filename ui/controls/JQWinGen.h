#pragma once
// cJQWinGen: the generic framed window (class 0x4386D516, script "JQWinGen"
// and "UB3WinGen", interface cIJQWinGen 0x5386D516). A panel with an edge, an
// optional title bar with close, go-back and minimise/maximise buttons, an
// optional side bar and divider strips, a background image (tiled, scaled or
// nine-grid) or a bevelled box, moving and edge/corner sizing with matching
// cursors, Escape/Alt+F4 closing, user data by id, and a handler object
// (cIJQWinEventHandler) asked about drawing, sizing, hit tests and mouse input.
#include <map>

#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinEventHandler.h"
#include "ui/window/JQWin.h"

class cJQWinGenTitleBar;

// Style bits.
enum : uint32 {
  kGenMoveable = 0x1,
  kGenSizeable = 0x2,
  kGenDefaultKeys = 0x4,
  kGenCloseVisible = 0x10,
  kGenGoBackVisible = 0x20,
  kGenMinMaxVisible = 0x40,
  kGenCloseDisabled = 0x100,
  kGenGoBackDisabled = 0x200,
  kGenMinMaxDisabled = 0x400,
  kGenNoTitleBar = 0x1000,
  kGenNoFill = 0x2000,
  kGenNoOutline = 0x4000,
  kGenNoPaint = 0x8000,
  kGenSideBar = 0x10000,
};
constexpr uint32 kGenStyleDefault = 0x15;

// Fixed child IDs.
constexpr uint32 kGenTitleBarID = 0x42B7C351;
constexpr uint32 kGenSideBarID = 0x42B7C352;
constexpr uint32 kGenCloseID2 = 0x42B7C356;

// Background blit types.
enum : uint32 { kGenBltTiled = 0, kGenBltScaled = 1, kGenBltNineGrid = 2 };

// Messages to the handler.
constexpr uint32 kGenHandlerDrawBackground = 0xA2BF8ACD;
constexpr uint32 kGenHandlerDrawn = 0xA2BF8ACE;
constexpr uint32 kGenHandlerPostDraw = 0xA2BF8ACF;
constexpr uint32 kGenHandlerCreated = 0xA2BF8AD0;
constexpr uint32 kGenHandlerDestroyed = 0xA2BF8AD1;
constexpr uint32 kGenHandlerSizeLimits = 0xA2BF8AD2;  // p1 sJQGenSizeLimits*, p2 cJQRect* proposed client rect
constexpr uint32 kGenHandlerResized = 0xA2BF8AD3;     // p1 cJQRect* client rect, p2 cJQRect* window area
constexpr uint32 kGenHandlerHitTest = 0xA2BF8AD4;     // p1 x << 16 | y (16 bits each), p2 uint8* result
constexpr uint32 kGenHandlerAttached = 0xA2BF8AD5;
constexpr uint32 kGenHandlerDetached = 0xA2BF8AD6;
constexpr uint32 kGenHandlerRefit = 0xA2BF8AD8;       // p1 window ID

// Colours and image of the control manager.
constexpr uint32 kGenPanelFillColor = 0xBB5B2EC6;
constexpr uint32 kGenPanelEdgeColor = 0xBB5B2EC7;
constexpr uint32 kGenBackgroundImageID = 0xE2B14588;

struct sJQGenSizeLimits {
  sint32 minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

class cIJQWinGen : public cIJQUnknown {
 public:
  virtual cIJQWin* GetWindow() = 0;
  virtual uint32 GetClassID() = 0;
  virtual bool HasStyle(uint32 bits) = 0;
  virtual bool SetStyle(uint32 bits, bool on) = 0;
  virtual bool SetHandler(cIJQWinEventHandler* handler) = 0;
  // No reference added.
  virtual cIJQWinEventHandler* GetHandler() = 0;
  virtual bool QueryHandler(uint32 iid, void** out) = 0;
  virtual bool GetClientRect(cJQRect* out) = 0;
  virtual bool SetClientRect(const cJQRect& rect) = 0;
  virtual bool SetBackgroundImage(cIJQDrawSurface* image) = 0;
  virtual bool SetBackgroundImageBlt(uint32 type, cIJQDrawSurface* image) = 0;
  virtual bool GetBackgroundImage(cIJQDrawSurface** out) = 0;
  virtual bool GetBackgroundImageBlt(uint32* type, cIJQDrawSurface** image) = 0;
  virtual bool SetBltType(uint32 type) = 0;
  virtual bool GetBltType(uint32* out) = 0;
  virtual bool SetUserData(uint32 id, cIJQUnknown* object) = 0;
  virtual bool SetUserValue(uint32 value) = 0;
  virtual bool SetUserValueAt(uint32 index, uint32 value) = 0;
  virtual bool GetUserData(uint32 id, uint32 iid, void** out) = 0;
  virtual uint32 GetUserValue() = 0;
  virtual bool GetUserValueAt(uint32 index, uint32* out) = 0;
  virtual bool RemoveUserData(uint32 id) = 0;
  virtual bool SetEdgeSize4(uint8 left, uint8 top, uint8 right, uint8 bottom) = 0;
  virtual bool SetEdgeSize(uint8 x, uint8 y) = 0;
  virtual bool GetEdgeSize4(uint8* left, uint8* top, uint8* right, uint8* bottom) = 0;
  virtual bool GetEdgeSize(uint8* x, uint8* y) = 0;
  virtual bool AddPanel(uint32 id, uint8 fitMode, uint8 style, const cJQRect& rect) = 0;
  virtual bool AddDivider(uint32 id, sint32 y) = 0;
  virtual bool RemoveChildByID(uint32 id) = 0;

 protected:
  ~cIJQWinGen() = default;
};

class cJQWinGen : public cJQWin, public cIJQWinGen {
 public:
  cJQWinGen();
  ~cJQWinGen() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }

  // -- cIJQWinGen
  cIJQWin* GetWindow() override { return this; }
  uint32 GetClassID() override { return kJQWinGenClassID; }
  bool HasStyle(uint32 bits) override { return (mnStyle & bits) != 0; }
  bool SetStyle(uint32 bits, bool on) override;
  bool SetHandler(cIJQWinEventHandler* handler) override;
  cIJQWinEventHandler* GetHandler() override { return mpHandler; }
  bool QueryHandler(uint32 iid, void** out) override;
  bool GetClientRect(cJQRect* out) override;
  bool SetClientRect(const cJQRect& rect) override;
  bool SetBackgroundImage(cIJQDrawSurface* image) override;
  bool SetBackgroundImageBlt(uint32 type, cIJQDrawSurface* image) override;
  bool GetBackgroundImage(cIJQDrawSurface** out) override;
  bool GetBackgroundImageBlt(uint32* type, cIJQDrawSurface** image) override;
  bool SetBltType(uint32 type) override;
  bool GetBltType(uint32* out) override;
  bool SetUserData(uint32 id, cIJQUnknown* object) override;
  bool SetUserValue(uint32 value) override;
  bool SetUserValueAt(uint32 index, uint32 value) override;
  bool GetUserData(uint32 id, uint32 iid, void** out) override;
  uint32 GetUserValue() override { return mnUserValue; }
  bool GetUserValueAt(uint32 index, uint32* out) override;
  bool RemoveUserData(uint32 id) override;
  bool SetEdgeSize4(uint8 left, uint8 top, uint8, uint8) override { return SetEdgeSize(left, top); }
  bool SetEdgeSize(uint8 x, uint8 y) override;
  bool GetEdgeSize4(uint8* left, uint8* top, uint8* right, uint8* bottom) override;
  bool GetEdgeSize(uint8* x, uint8* y) override;
  bool AddPanel(uint32 id, uint8 fitMode, uint8 style, const cJQRect& rect) override;
  bool AddDivider(uint32 id, sint32 y) override;
  bool RemoveChildByID(uint32 id) override;

  // -- Window operations.
  bool ProcessMessage(cJQWinMessage* message) override;
  bool Create() override;
  bool Destroy() override;
  void SetArea(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  bool HitTestScreen(sint32 x, sint32 y) override;
  void SetCaption(const cIJQString& caption) override;
  void SetCursor(cIJQCursor* cursor, bool apply) override;
  bool Draw() override;
  bool HitTestLocal(sint32 x, sint32 y) override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord key, JQValueWord modifiers) override;
  bool OnMouseDownL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnCommand(JQValueWord p1, JQValueWord p2) override;
  // The window-level entry to SetHandler.
  virtual bool AttachHandler(cIJQWinEventHandler* handler) { return SetHandler(handler); }

  // -- For the window's users and tests.
  // The zone of a point in window coordinates: 0 none, 1 move, 2 left, 3
  // right, 4 top, 5 bottom, 6 top-left, 7 top-right, 8 bottom-left, 9
  // bottom-right.
  uint32 HitZone(sint32 x, sint32 y);
  void Fit();
  bool Close(uint32 code);
  uint32 GetDragZone() const { return mnDragZone; }
  uint32 GetHoverZone() const { return mnHoverZone; }
  sint32 GetMinWidth() const { return mnMinWidth; }
  sint32 GetMinHeight() const { return mnMinHeight; }
  cJQWinGenTitleBar* GetTitleBar() const { return mpTitleBar; }
  const cJQRect& GetClientRectRef() const { return mClient; }

 protected:
  // Asks the handler: record form first, then the argument form.
  bool AskHandler(uint32 type, JQValueWord p1 = 0, JQValueWord p2 = 0, JQValueWord p3 = 0);
  cJQRect ClientFromSize(sint32 width, sint32 height);
  void UpdateClientRect();
  bool CreateTitleBar();
  void RemoveTitleBar();
  void CreateSideBar();
  void DeleteSideBar();
  void FitPanels();
  void ApplyZoneCursor(uint32 zone);

  uint32 mnStyle = kGenStyleDefault;
  uint32 mnDragZone = 0;
  uint32 mnHoverZone = 0;
  sint32 mnMinWidth = 0, mnMinHeight = 0;
  cJQWinGenTitleBar* mpTitleBar = nullptr;  // counted
  uint32 mnBltType = kGenBltNineGrid;
  cIJQDrawSurface* mpBackground = nullptr;  // counted
  cJQRect mClient;
  cIJQWinEventHandler* mpHandler = nullptr;  // counted
  uint32 mnUserValue = 0;
  cIJQCursor* mpCustomCursor = nullptr;  // counted
  uint8 mnEdgeX = 4, mnEdgeY = 4;
  std::map<uint32, cIJQUnknown*> mUserData;  // counted
  sint32 mnPressX = 0, mnPressY = 0;
  // Set for the SetArea of a dragged left or top edge: when SetArea limits
  // the size it keeps the right or bottom edge where it was asked to be.
  bool mbAnchorRight = false, mbAnchorBottom = false;
};

cIJQUnknown* JQNewWinGen();
