#pragma once
// The spy tool: a developer's view into the live window tree. When the
// program is started with the switch "JQSpy", Shift + Pause (or Break) opens
// "JQSpy++": a generic window holding a tree of every window (ID, interface,
// caption), the windows under the mouse, with the focus and with the capture,
// the 2D service's cache size, a draw-time profiler and a picker that selects
// a window by pointing at it. From the tree a message log or an inspector
// opens for any window (JQSpyTools.h). The module's director registers the
// test-runner window class (JQSpyTestWindow.h) and installs the key filter
// at the end of start-up.
#include <string>
#include <vector>

#include "framework/core/JQDirector.h"
#include "framework/util/JQTimer.h"
#include "ui/controls/JQWinEventHandler.h"
#include "ui/window/JQWin.h"

class cJQCommandLine;
class cIJQWinTreeView;
class cIJQWinText;
class cIJQWinBtn;
class cIJQWinGen;
class cJQSpyPaintProfiler;

constexpr uint32 kJQSpyDirectorID = 0x89668380;
// ID of every spy window.
constexpr uint32 kJQSpyWindowID = 0x89668381;
// Window property (a boolean true) on the spy's own auxiliary windows: the
// interrupt backdrop, message logs, inspectors and image viewers. The tree
// leaves them and everything below them out.
constexpr uint32 kWinPropSpyOwned = 0x696A3AFF;
constexpr uint32 kJQSpyFindButtonID = 0x6B3BE3E1;
constexpr uint32 kJQSpyMoreButtonID = 0x2CFBD2B5;
// The control manager's image whose brightness chooses the text colour.
constexpr uint32 kJQSpyTextColorImageID = 0xE8963EF1;
// The control manager's style id of the generic window.
constexpr uint32 kJQSpyGenericStyleID = 0x88963E39;

// Key codes of the filter.
constexpr uint32 kJQSpyKeyPause = 0x13;
constexpr uint32 kJQSpyKeyBreak = 0x03;

// The interface-name table: a window is named by the first row whose
// interface it answers.
struct sJQSpyInterfaceName {
  uint32 iid;
  const char* name;
};
constexpr uint32 kJQSpyInterfaceNameCount = 30;
extern const sJQSpyInterfaceName kJQSpyInterfaceNames[kJQSpyInterfaceNameCount];
// The name of the first row the window answers, "unknown" when none does.
const char* JQSpyInterfaceName(cIJQWin* window);

// The byte length of the first `maxChars` UTF-8 characters of the text (a
// cut that never splits a character).
uint32 JQSpyCutUTF8(const char* text, uint32 length, uint32 maxChars);
// A caption cut to 16 characters, as the spy's texts show it.
std::string JQSpyShortCaption(cIJQWin* window);
// True when the window carries kWinPropSpyOwned.
bool JQSpyIsOwned(cIJQWin* window);
// Marks a window as one of the spy's own.
void JQSpyMarkOwned(cIJQWin* window);
// The dimmed colour of hidden windows: the per-channel average of two packed
// colours, rounded up.
inline uint32 JQSpyAverageColor(uint32 a, uint32 b) { return (a | b) - (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// printf into a std::string (texts of rows and nodes are short).
std::string JQSpyPrintf(const char* format, ...) JQ_PRINTF_FORMAT(1, 2);
// Releases a counted pointer and clears it.
template <class T>
void JQSpyDrop(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// Makes an object through the framework's class factories; null when it cannot.
// The answer is the asked interface with a reference.
void* JQSpyCreateObject(uint32 clsid, uint32 iid);
template <class T>
T* JQSpyCreate(uint32 clsid, uint32 iid) {
  return static_cast<T*>(JQSpyCreateObject(clsid, iid));
}

// The window manager's message filter: Shift + Pause or Shift + Break as a
// key-down preview opens a spy (interrupt mode with Alt as well) and takes the
// key; every other message goes on.
class cJQSpyKeyFilter final : public cIJQWinMsgHook {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool HookMessage(cIJQWin* window, cJQWinMessage* message) override;

 private:
  uint32 mnRefCount = 0;
};

// Opens a spy window. Interrupt mode (asked, or a modal loop already runs)
// puts it on a backdrop that runs modally: the call returns when the spy
// closes. The spy's window in normal mode (no reference added); null in
// interrupt mode (the spy has closed when the call returns) and when no spy
// could be made (no main window, no control manager or no generic window).
cIJQWin* JQSpyOpen(bool interrupt);

// Installs the key filter on the window manager when the command line holds
// the switch "JQSpy"; true when installed.
bool JQSpyInstallKeyFilter(cJQCommandLine* commandLine);

// The spy controller: the handler of one spy's generic window.
class cJQSpyWindow final : public cJQWinEventHandlerBase {
 public:
  explicit cJQSpyWindow(bool interrupt);
  ~cJQSpyWindow() override;

  bool HandleMessage(cIJQWin* window, cJQWinMessage* message) override;

  // The backdrop of interrupt mode (set by JQSpyOpen).
  void SetBackdrop(cIJQWin* backdrop) { mpBackdrop = backdrop; }
  cIJQWin* GetBackdrop() const { return mpBackdrop; }
  cIJQWin* GetWindow() const { return mpWindow; }
  cIJQWinTreeView* GetTree() const { return mpTree; }
  cIJQWinText* GetStatusText(uint32 index) const { return index < 4 ? mpTexts[index] : nullptr; }
  bool IsInterrupt() const { return mbInterrupt; }
  bool IsProfiling() const { return mbProfiling; }
  bool IsShowingAddresses() const { return mbShowAddresses; }
  uint32 GetTextColor() const { return mnTextColor; }

  // What each Timer message does: front, rebuild when the tree changed,
  // status texts.
  void Update();
  // The tree node of the first entry holding the window, -1 when none.
  sint32 FindNode(cIJQWin* window) const;
  // The window of a tree node, null when it is gone.
  cIJQWin* WindowOfNode(sint32 node) const;
  // Selects the window's node and makes it visible; false without one.
  bool SelectWindow(cIJQWin* window);
  // The More list's choice: 0 flush the caches, 1 profiling, 2 addresses.
  void ApplyMoreChoice(uint32 choice);
  // The rows of the More list.
  std::vector<std::string> MoreRows() const;
  // Opens a message log (log true) or an inspector for the selected node's
  // window; the tool's generic window, or null.
  cIJQWin* OpenTool(bool log);
  // Runs the picker and selects the picked window (Find).
  void RunFinder();
  // Profiler counts of an entry's window (false without a profiler).
  bool GetProfile(cIJQWin* window, uint32* paints, uint32* buffered) const;

 private:
  struct sEntry {
    cIJQWin* window = nullptr;  // not counted: checked with the manager before use
    uint32 serial = 0;          // the window's serial: a later window at the same address is another one
    sint32 parent = -1;         // index of the parent entry
    sint32 node = -1;
    bool expanded = false;
    bool selected = false;
    cJQSpyPaintProfiler* profiler = nullptr;  // counted
  };

  void Build();
  void Layout(const cJQRect& client);
  bool TreeMatches();
  void Rebuild();
  void BuildFrom(cIJQWin* window, sint32 parent, bool ancestorsVisible);
  void DropProfilers(std::vector<sEntry>& list);
  void UpdateStatus();
  void RunMoreList();
  void Detach();
  bool Alive(cIJQWin* window) const;
  cIJQWinMgr* Mgr() const;

  bool mbInterrupt;
  bool mbProfiling = false;
  bool mbShowAddresses = false;
  bool mbBuilt = false;
  uint32 mnTextColor = 0xFF000000u;
  cIJQWin* mpWindow = nullptr;    // the generic window (it holds this handler)
  cIJQWin* mpBackdrop = nullptr;  // not counted
  cIJQWinTreeView* mpTree = nullptr;
  cIJQWinText* mpTexts[4] = {nullptr, nullptr, nullptr, nullptr};
  cIJQWinBtn* mpFind = nullptr;
  cIJQWinBtn* mpMore = nullptr;
  std::vector<sEntry> mCurrent, mPrevious;
  cWKTimer mStopwatch{kWKTimerMilliseconds};
  cJQRect mStoredClient;
  cJQRect mStoredArea;
  bool mbHaveStored = false;
};

// A paint profiler on one window while profiling: takes each Paint, draws the
// window itself with the pass's draw list and times it.
class cJQSpyPaintProfiler final : public cIJQWinMsgHook {
 public:
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override;
  bool HookMessage(cIJQWin* window, cJQWinMessage* message) override;

  // The counts since the last read; the counters reset.
  void ReadAndReset(uint32* paints, uint32* buffered, float64* averageMs);
  uint32 GetPaints() const { return mnPaints; }
  uint32 GetBuffered() const { return mnBuffered; }

 private:
  uint32 mnRefCount = 0;
  uint32 mnPaints = 0;
  uint32 mnBuffered = 0;
  bool mbDrawing = false;
  cWKTimer mTimer{kWKTimerMicroseconds};
};

// The picker: covers the main window, follows the mouse with a frame around
// the deepest window under it and ends its modal loop on the left release.
class cJQSpyFinder final : public cJQWin {
 public:
  cJQSpyFinder();
  bool Create() override;
  bool Draw() override;
  bool OnMouseMove(sint32 x, sint32 y, uint32 modifiers) override;
  bool OnMouseUpL(sint32 x, sint32 y, uint32 modifiers) override;
  // The last window under the pointer (not counted; may be gone).
  cIJQWin* GetPicked() const { return mpPicked; }

 private:
  cIJQWin* mpPicked = nullptr;
  cJQRect mFrame;
};

// The spy module's director: registers the test-runner window and, at the
// end of start-up, looks up the test service and installs the key filter.
class cJQSpyDirector final : public cJQCOMDirector {
 public:
  cJQSpyDirector();
  uint32 GetDirectorId() override { return kJQSpyDirectorID; }
  bool OnStart(cIJQCOM* com) override;
  bool PostAppInit() override;
  bool PostAppShutdown() override;

 private:
  cIJQUnknown* mpTestService = nullptr;  // counted
};

// Built on first use, lives until exit.
cJQSpyDirector* JQGetSpyDirector();
