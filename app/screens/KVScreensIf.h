#pragma once
// The tool screens' shared interfaces: the main window's interface that
// screens use to switch screens and hand values on, the application's access
// to the main window and the options, the balloon tooltip window's interface,
// and the table of screen makers for the screens that live in later libraries.
#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "ui/window/JQWinIf.h"

class cIKVMainWindow;

constexpr uint32 kIIDKVMainWindow = 0x6E8A41B8;
constexpr uint32 kIIDKVMainWindowAccess = 0x6E8A24DB;
constexpr uint32 kIIDKVMainMenu = 0xCE8B4E0D;
constexpr uint32 kCLSIDKVToolTipWindow = 0xC9B432D0;
constexpr uint32 kIIDKVToolTipWindow = 0xC9B432CF;

// Screen numbers of the main window.
enum : sint32 {
  kKVScreenNone = 0,
  kKVScreenMainMenu = 1,
  kKVScreenWallPattern = 6,
  kKVScreenFloorPattern = 7,
  kKVScreenTerrainPaint = 9,
  kKVScreenLeave = 10,
  kKVScreenLeaveAsked = 11,
  kKVScreenLeaveRequested = 12,
};
// The shared values' starting values: the floor filter (value 2) and the
// wall filter (value 3) start at "all".
constexpr sint32 kKVFloorFilterAll = 16;
constexpr sint32 kKVWallFilterAll = 8;

// What other code reaches the main window and the application options
// through; the application answers it. No reference is added; null until the
// application has made them.
class cIKVMainWindowAccess : public cIJQUnknown {
 public:
  virtual cIKVMainWindow* GetMainWindow() = 0;
  virtual cIJQUnknown* GetOptions() = 0;

 protected:
  ~cIKVMainWindowAccess() = default;
};

// The tool's main window as the screens see it. A screen asks for another
// one by number; the change happens at the next UpdateScreen. The shared
// values hand state to the screen switched to: value 1 the edit flag (0 new
// from an image, 1 change the selected entry, 2 copy it), value 2 the floor
// filter, value 3 the wall filter, the document the selected catalogue entry
// and the image name the working image's file name.
class cIKVMainWindow : public cIJQUnknown {
 public:
  // No reference added.
  virtual cIJQWin* GetWindow() = 0;
  virtual bool UpdateScreen() = 0;
  virtual void RequestScreen(sint32 screen) = 0;
  virtual sint32 GetCurrentScreen() = 0;
  virtual void SetValue1(sint32 value) = 0;
  virtual sint32 GetValue1() = 0;
  virtual void SetValue2(sint32 value) = 0;
  virtual sint32 GetValue2() = 0;
  virtual void SetValue3(sint32 value) = 0;
  virtual sint32 GetValue3() = 0;
  // Held by reference; replaces the one held before.
  virtual void SetDocument(cIJQUnknown* document) = 0;
  // No reference added.
  virtual cIJQUnknown* GetDocument() = 0;
  virtual void SetImageName(const cIJQString& name) = 0;
  virtual void GetImageName(cIJQString& out) = 0;

 protected:
  ~cIKVMainWindow() = default;
};

// Screens 2 to 9 are made by the libraries that hold them: a maker gets the
// main window and returns the new screen's window with one reference for the
// caller, or null. An empty slot makes no screen.
using tKVScreenMaker = cIJQWin* (*)(cIKVMainWindow* mainWindow);
constexpr sint32 kKVFirstMadeScreen = 2;
constexpr sint32 kKVLastMadeScreen = 9;
// False for a number outside 2 to 9. Null empties the slot.
bool KVSetScreenMaker(sint32 screen, tKVScreenMaker maker);
tKVScreenMaker KVGetScreenMaker(sint32 screen);

// The tool's tooltip manager (the help balloons) is made by the library that
// holds it and answers the system-service interface (Start and Stop); until a
// maker is set the main window starts none. The maker returns one reference.
using tKVToolTipManagerMaker = cIJQUnknown* (*)();
void KVSetToolTipManagerMaker(tKVToolTipManagerMaker maker);
tKVToolTipManagerMaker KVGetToolTipManagerMaker();

// The application's access interface (null without an application or when it
// does not answer it); no reference added.
cIKVMainWindowAccess* KVGetMainWindowAccess();
// The main window through the application (null until it exists).
cIKVMainWindow* KVGetMainWindow();

class cIJQDrawSurface;

// The balloon tooltip window.
struct cKVPoint {
  sint32 x = 0, y = 0;
  bool operator==(const cKVPoint&) const = default;
};

class cIKVToolTipWindow : public cIJQUnknown {
 public:
  // No reference added.
  virtual cIJQWin* GetWindow() = 0;
  // Negative margins take 8 and 3.
  virtual void SetFrameImage(cIJQDrawSurface* image, sint32 marginX, sint32 marginY) = 0;
  virtual cIJQDrawSurface* GetFrameImage() = 0;
  virtual void SetTitle(const cIJQString& text) = 0;
  virtual void GetTitle(cIJQString& out) = 0;
  virtual void SetBody(const cIJQString& text) = 0;
  virtual void GetBody(cIJQString& out) = 0;
  virtual void SetTitleFont(uint32 fontId) = 0;
  virtual void SetTextFont(uint32 fontId) = 0;
  virtual void SetIconImage(cIJQDrawSurface* image) = 0;
  virtual cIJQDrawSurface* GetIconImage() = 0;
  virtual void SetProgressBar(cIJQDrawSurface* image, sint32 count, float32 fraction) = 0;
  virtual void SetAnchor(const cKVPoint& point) = 0;
  virtual cKVPoint GetAnchor() = 0;
  virtual void SetOffsets(const cJQRect& offsets) = 0;
  virtual cJQRect GetOffsets() = 0;
  virtual void SetArea(const cJQRect& area) = 0;
  virtual cJQRect GetArea() = 0;
  virtual void SetWrapWidth(sint32 pixels) = 0;
  virtual uint32 GetTextFontId() = 0;

 protected:
  ~cIKVToolTipWindow() = default;
};
