#pragma once
// Mouse cursors of the window manager: cursor objects (a Windows cursor handle, or an
// image with a hot spot that the graphics canvas draws), the shared system cursors, and
// the manager that keeps cursors by 32-bit id, shows the current one and keeps a stack
// of pushed cursors. Used on the main thread only.
#include <map>
#include <vector>

#include "framework/core/JQString.h"
#include "framework/core/JQUnknown.h"
#include "framework/util/JQGraphicsCanvasIf.h"
#include "platform/win/JQWinCursor.h"

constexpr uint32 kIIDJQCursor = 0x834C471E;
constexpr uint32 kIIDJQCursorManager = 0xA34C498A;

// Cursor types of the system cursors (and the ids the manager registers them under).
enum : uint32 {
  kCursorArrow = 1,
  kCursorCross = 2,
  kCursorIBeam = 3,
  kCursorNo = 5,
  kCursorSizeAll = 6,
  kCursorSizeNESW = 7,
  kCursorSizeNS = 8,
  kCursorSizeNWSE = 9,
  kCursorSizeWE = 10,
  kCursorUpArrow = 11,
  kCursorWait = 15,
  kCursorHelp = 16,
  kCursorHand = 17,
};

class cIJQCursor : public cIJQUnknown {
 public:
  virtual bool Reserved3() = 0;  // answers true
  virtual bool Reserved4() = 0;  // answers true
  // Shows this cursor (nothing when show is false).
  virtual void Apply(bool show) = 0;
  // One Windows show or hide request; the new display count.
  virtual sint32 ShowWindowsCursor(bool show) = 0;
  virtual void GetHotSpot(sint16* x, sint16* y) = 0;
  virtual void SetHotSpot(sint16 x, sint16 y) = 0;
  // Reads a .cur or .ani file as this cursor's Windows cursor; true when that worked. A
  // file that cannot be read leaves the cursor as it was.
  virtual bool LoadFromFile(const char* path) = 0;
  virtual void SetHandle(nJQWin::HCURSOR handle) = 0;
  // Holds the image by reference (the previous one is released).
  virtual void SetImage(cIJQUnknown* image) = 0;
  virtual bool GetUseWindowsCursor() = 0;
  // No reference added.
  virtual cIJQUnknown* GetImage() = 0;
  virtual ~cIJQCursor() = default;
};

class cJQCursor : public cIJQCursor {
 public:
  // Uses the Windows cursor when the graphics canvas says so; without a framework there is
  // no canvas and the Windows cursor is not used.
  cJQCursor();
  ~cJQCursor() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool Reserved3() override { return true; }
  bool Reserved4() override { return true; }
  void Apply(bool show) override;
  sint32 ShowWindowsCursor(bool show) override;
  void GetHotSpot(sint16* x, sint16* y) override;
  void SetHotSpot(sint16 x, sint16 y) override;
  bool LoadFromFile(const char* path) override;
  // A different handle replaces the old one, which is destroyed.
  void SetHandle(nJQWin::HCURSOR handle) override;
  void SetImage(cIJQUnknown* image) override;
  bool GetUseWindowsCursor() override { return mbUseWindowsCursor; }
  cIJQUnknown* GetImage() override { return mpImage; }

  nJQWin::HCURSOR GetHandle() const { return mhCursor; }
  const cJQString& GetPath() const { return msPath; }

 protected:
  uint32 mnRefCount = 0;
  bool mbUseWindowsCursor = false;
  cIJQGraphicsCanvas* mpCanvas = nullptr;
  cJQString msPath;
  cIJQUnknown* mpImage = nullptr;
  sint16 mnHotSpotX = 0;
  sint16 mnHotSpotY = 0;
  nJQWin::HCURSOR mhCursor = nullptr;
};

// A cursor of one of the system cursor types; its handle is a shared Windows cursor that is
// never destroyed (types without a Windows cursor have no handle).
class cJQSystemCursor : public cJQCursor {
 public:
  explicit cJQSystemCursor(uint32 type);
  ~cJQSystemCursor() override;
  // System cursors are not read from files: false.
  bool LoadFromFile(const char* path) override;
  // Stores the handle without destroying the old one.
  void SetHandle(nJQWin::HCURSOR handle) override;
  uint32 GetType() const { return mnType; }

 private:
  uint32 mnType;
};

class cIJQCursorManager : public cIJQUnknown {
 public:
  virtual bool Init() = 0;
  virtual bool Shutdown() = 0;
  virtual bool LoadCursor(const char* path, uint32 id) = 0;
  virtual bool Register(cIJQCursor* cursor, uint32 id) = 0;
  virtual bool Unregister(uint32 id) = 0;
  // No reference added.
  virtual cIJQCursor* GetCurrent() = 0;
  virtual cIJQCursor* Find(uint32 id) = 0;
  virtual bool SetCurrent(cIJQCursor* cursor) = 0;
  virtual bool SetCurrentById(uint32 id) = 0;
  virtual bool PushCursor(uint32 id) = 0;
  virtual bool PopCursor() = 0;
  // Show or hide requests until the display count is 0 (shown) or -1 (hidden); true when
  // the count got there.
  virtual bool ShowWindowsCursor() = 0;
  virtual bool HideWindowsCursor() = 0;
  virtual bool IsWindowsCursorShowing() = 0;
  virtual ~cIJQCursorManager() = default;
};

class cJQCursorManager : public cIJQCursorManager {
 public:
  cJQCursorManager() = default;
  ~cJQCursorManager() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  // Once: system cursors of types 1, 3, 15, 16 and 17 under their types; 1 is current.
  bool Init() override;
  bool Shutdown() override;
  // Registers the cursor read from the file; a file that cannot be read registers nothing
  // (false) and leaves what the id had.
  bool LoadCursor(const char* path, uint32 id) override;
  bool Register(cIJQCursor* cursor, uint32 id) override;
  bool Unregister(uint32 id) override;
  cIJQCursor* GetCurrent() override { return mpCurrent; }
  cIJQCursor* Find(uint32 id) override;
  bool SetCurrent(cIJQCursor* cursor) override;
  bool SetCurrentById(uint32 id) override;
  bool PushCursor(uint32 id) override;
  bool PopCursor() override;
  bool ShowWindowsCursor() override;
  bool HideWindowsCursor() override;
  bool IsWindowsCursorShowing() override;

  bool IsInitialised() const { return mbInitialised; }
  size_t GetStackDepth() const { return mStack.size(); }

  // The most show or hide requests one ShowWindowsCursor/HideWindowsCursor makes.
  static constexpr int kMaxDisplayRequests = 256;

 protected:
  // One Windows show or hide request; the new display count.
  virtual sint32 DisplayRequest(bool show);

 private:
  bool MoveDisplayCountTo(sint32 target);

  bool mbInitialised = false;
  uint32 mnRefCount = 0;
  std::map<uint32, cIJQCursor*> mCursors;
  std::vector<cIJQCursor*> mStack;
  cIJQCursor* mpCurrent = nullptr;
};
