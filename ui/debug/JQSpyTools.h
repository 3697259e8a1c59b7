#pragma once
// The spy's two tools on one window, the target: the message log lists every
// message the target receives in a grid; the inspector shows and edits the
// target's position, size, flags and properties, counts its paints, repaints
// it, shows its image and can stop in a debugger at its next paint. Each is
// the handler of a generic window placed in the main window and marked as
// the spy's own; each watches the target through a message hook that never
// takes a message away from it.
#include <string>

#include "ui/controls/JQWinEventHandler.h"
#include "ui/window/JQWin.h"

class cIJQWinGrid;
class cIJQWinBtn;
class cJQSpyWindow;

// Control IDs of the inspector.
constexpr uint32 kJQSpyBreakButtonID = 0xCB43AA36;
constexpr uint32 kJQSpyRepaintButtonID = 0xECE17AA8;
constexpr uint32 kJQSpySizeEditID = 0xAD7D7A9C;
constexpr uint32 kJQSpyOwnerFindButtonID = 0x4BCDEEBD;
constexpr uint32 kJQSpyShowButtonID = 0x6CFBECE6;
constexpr uint32 kJQSpyFlagButtonBaseID = 0x4D753900;  // + the flag's bit number
// The size edit takes sizes in this range only.
constexpr sint32 kJQSpyMaxSize = 16384;

// The Type and Data texts of a message row; false for the types that are
// not logged (mouse moves and paints). `password` hides what was typed: a
// Character row shows '*' without its code, key rows leave out the key.
bool JQSpyMessageRow(const cJQWinMessage& message, bool password, std::string* type, std::string* data);
// True when the target takes a password: a text edit with the password flag,
// or the input-method composition window while it serves one.
bool JQSpyIsPasswordTarget(cIJQWin* target);
// The size edit's text as a width and height (two numbers, each 1 to 16384).
bool JQSpyParseSize(const char* text, sint32* width, sint32* height);

class cJQSpyToolHook;

// What the log and the inspector share: the target, the generic window, the
// grid, the row counter and the hook on the target.
class cJQSpyTool : public cJQWinEventHandlerBase {
 public:
  explicit cJQSpyTool(cIJQWin* target);
  ~cJQSpyTool() override;

  cIJQWin* GetTarget() const { return mpTarget; }
  cIJQWin* GetWindow() const { return mpWindow; }
  cIJQWinGrid* GetGrid() const { return mpGrid; }
  sint32 GetRowCount() const { return mnRows; }
  // The text of a grid cell (empty when none).
  std::string CellText(sint32 column, sint32 row) const;
  // Called by the hook for each message of the target; true takes it.
  virtual bool OnTargetMessage(cIJQWin* target, cJQWinMessage* message) = 0;

 protected:
  // Marks the window, gives it its caption and style and makes the grid.
  bool MakeFrame(cIJQWin* window, const char* captionFormat);
  void FitGrid(const cJQRect* client);
  // True while the target is registered and created.
  bool TargetAlive() const;
  // The hook leaves the target; the target is released.
  void DropTarget();

  cIJQWin* mpTarget = nullptr;  // counted
  cIJQWin* mpWindow = nullptr;  // the generic window (it holds this handler)
  cIJQWinGrid* mpGrid = nullptr;  // counted
  cJQSpyToolHook* mpHook = nullptr;  // counted
  sint32 mnRows = 0;
};

// The message log.
class cJQSpyMessageLog final : public cJQSpyTool {
 public:
  explicit cJQSpyMessageLog(cIJQWin* target) : cJQSpyTool(target) {}
  bool HandleMessage(cIJQWin* window, cJQWinMessage* message) override;
  bool OnTargetMessage(cIJQWin* target, cJQWinMessage* message) override;
};

// The window inspector.
class cJQSpyInspector final : public cJQSpyTool {
 public:
  // The spy (counted, may be null) gives the text colour and the tree the
  // owner's Find selects in.
  cJQSpyInspector(cIJQWin* target, cJQSpyWindow* spy);
  ~cJQSpyInspector() override;
  bool HandleMessage(cIJQWin* window, cJQWinMessage* message) override;
  bool OnTargetMessage(cIJQWin* target, cJQWinMessage* message) override;

  uint32 GetPaintCount() const { return mnPaints; }
  // The image viewer the last Show opened (null when none).
  cIJQWin* GetViewer() const { return mpViewer; }
  // Applies the size edit's text (Enter or lost focus).
  void ApplySizeText(const char* text);
  // Adds the one-shot break hook to the target.
  void ArmBreak();
  void ShowImage();

 private:
  void Build();
  sint32 AddLabel(const char* label);
  cIJQWinBtn* AddButton(sint32 row, const char* caption, uint32 id);
  bool OnButton(uint32 id);
  void FlipFlag(uint32 id);

  cJQSpyWindow* mpSpy = nullptr;  // counted
  uint32 mnTextColor = 0xFF000000u;
  uint32 mnPaints = 0;
  cIJQWin* mpViewer = nullptr;  // not counted; checked before use
};

// The one-shot break hook: at the target's next Paint it removes itself and
// asks for a debugger break when a debugger is attached; without one it logs
// that none is attached and the program goes on.
class cJQSpyBreakHook final : public cIJQWinMsgHook {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool HookMessage(cIJQWin* window, cJQWinMessage* message) override;
  bool HasFired() const { return mbFired; }

  // Asks for a debugger break when a debugger is attached (true); without
  // one it logs that none is attached and answers false.
  static bool RequestBreak();

 private:
  uint32 mnRefCount = 0;
  bool mbFired = false;
};
