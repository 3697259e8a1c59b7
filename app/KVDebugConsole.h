#pragma once
// The debug console: a one-line command prompt with an output pane, a framed
// window without title bar across the top of the main window. Each entered
// line is echoed into the pane and run through the cheat system; the pane
// also shows what the logging service writes to the console, which is an
// output stream of the log reporter "AppConsole". Up and Down browse the
// command history (optionally kept in a file), Tab completes command names,
// and the console adds the commands "clear", "hide", "expand" and "history".
//
// One object, one thread-safe count, many faces: the console interface, the
// framed window's handler, the input line's message hook, the listener of
// kMsgCreateDebugConsole, the output stream and the system service. Only the
// stream is written from another thread (the log's output thread); it only
// appends to the pending output under the output lock, which the main
// thread's tick moves into the pane.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "command/KVSimpleCommand.h"
#include "framework/core/JQMessage.h"
#include "framework/core/JQSystemService.h"
#include "framework/util/JQTextStream.h"
#include "ui/controls/JQWinEventHandler.h"
#include "ui/window/JQWinIf.h"

class cIJQWinGen;
class cIJQWinTextEdit;

constexpr uint32 kClassKVDebugConsole = 0xE777F79D;
constexpr uint32 kIIDKVDebugConsole = 0x477803BC;
constexpr uint32 kKVDebugConsoleService = 0x67780399;
constexpr sint32 kKVDebugConsolePriority = 0;
// Sent once the window manager exists: the console makes its window.
constexpr uint32 kMsgCreateDebugConsole = 0x8D504495;

// The console window's height when expanded, the input line's height and
// length limit.
constexpr sint32 kKVConsoleHeight = 200;
constexpr sint32 kKVConsoleInputHeight = 16;
constexpr sint32 kKVConsoleMaxInput = 256;
// Text kept while no window shows it, and in the output pane (the newest).
constexpr size_t kKVConsoleMaxPending = 64 * 1024;
constexpr uint32 kKVConsoleMaxPane = 256 * 1024;
// History lines read from a file are cut to this many bytes.
constexpr size_t kKVConsoleMaxHistoryLine = 256;
constexpr uint32 kKVConsoleDefaultMaxHistory = 100;

class cIKVDebugConsole : public cIJQUnknown {
 public:
  // True sets the show request, false the hide request; both are carried
  // out on the next tick.
  virtual bool RequestShow(bool show) = 0;
  virtual bool ToggleExpand() = 0;
  virtual bool IsVisible() = 0;
  // No reference added; null without a window.
  virtual cIJQWin* GetWindow() = 0;
  virtual bool ClearOutput() = 0;
  // Writes the numbered entries into the output pane; the number of entries.
  virtual uint32 ListHistory() = 0;
  // Existing entries are trimmed only by the next added line.
  virtual void SetMaxHistory(uint32 maximum) = 0;
  // True keeps every entered line ("unix"), false drops a repeat of the newest ("dos").
  virtual void SetHistoryStyle(bool keepDuplicates) = 0;
  // Stores the path and loads the history from that file.
  virtual void SetHistoryFile(const char* path) = 0;
  virtual void FlushOutput() = 0;

 protected:
  ~cIKVDebugConsole() = default;
};

class cKVDebugConsole : public cJQSystemService,
                        public cIKVDebugConsole,
                        public cIJQMessageListener,
                        public cJQOTextStream,
                        public cIJQWinEventHandler,
                        public cIJQWinMsgHook {
 public:
  cKVDebugConsole();
  ~cKVDebugConsole() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQSystemService::AddRef(); }
  uint32 Release() override { return cJQSystemService::Release(); }

  // -- Service
  bool Start() override;
  bool Stop() override;
  bool Tick(uint32 passNumber) override;

  // -- cIKVDebugConsole
  bool RequestShow(bool show) override;
  bool ToggleExpand() override;
  bool IsVisible() override;
  cIJQWin* GetWindow() override;
  bool ClearOutput() override;
  uint32 ListHistory() override;
  void SetMaxHistory(uint32 maximum) override { mnMaxHistory = maximum; }
  void SetHistoryStyle(bool keepDuplicates) override { mbKeepDuplicates = keepDuplicates; }
  void SetHistoryFile(const char* path) override;
  void FlushOutput() override;

  // -- Listener: kMsgCreateDebugConsole makes the window.
  bool DoMessage(cIJQMessage* message) override;

  // -- Stream: text is appended to the pending output (any thread). Text
  // written while the console is stopped or has no output pane is dropped;
  // the write still succeeds, so the log keeps its reporter.
  bool Flush() override { return true; }
  bool WriteCString(const char* text) override;

  // -- The framed window's handler (the console hook).
  bool HandleMessage(cIJQWin* window, cJQWinMessage* message) override;
  bool HandleEvent(cIJQWin*, uint32, JQValueWord, JQValueWord, JQValueWord) override { return false; }
  // -- The input line's hook.
  bool HookMessage(cIJQWin* window, cJQWinMessage* message) override;

  // Makes the console window over the main window (nothing when it exists).
  void CreateWindow();
  // Lays the input line and the output pane out; toggling flips expanded first.
  void Relayout(bool toggle);
  // Runs the input line's text as an entered line.
  void RunEnteredLine();
  void LoadHistory();
  void SaveHistory();

  // -- State for the program's users and tests.
  bool IsStarted() const { return mbStarted; }
  bool IsExpanded() const { return mbExpanded; }
  bool HasShowRequest() const { return mbShowRequest; }
  bool HasHideRequest() const { return mbHideRequest; }
  const std::deque<std::string>& GetHistory() const { return mHistory; }
  uint32 GetHistoryPosition() const { return mnHistoryPosition; }
  uint32 GetMaxHistory() const { return mnMaxHistory; }
  bool GetHistoryStyle() const { return mbKeepDuplicates; }
  const std::string& GetHistoryFile() const { return msHistoryFile; }
  cIJQWinTextEdit* GetInputLine() const { return mInputLine.get(); }
  cIJQWinTextEdit* GetOutputPane() const { return mOutputPane.get(); }
  cIJQWinGen* GetFramedWindow() const { return mWindow.get(); }
  std::string GetPendingOutput();
  const std::vector<std::string>& GetCandidates() const { return mCandidates; }
  // The face asked for and the one in use ("" without a font).
  const std::string& GetFaceName() const { return msFaceName; }

 private:
  class cCommand;
  void RegisterCommands();
  void UnregisterCommands();
  void CompletionStep(bool backwards);
  void AddHistory(const std::string& line);
  void ShowEntry(uint32 position);
  void AppendToPane(const char* text, uint32 length);
  void SetInputText(const std::string& text);
  std::string InputText();
  void FocusInput();
  bool IsInput(JQValueWord edit) const;
  cIJQWinMgr* WinMgr();

  bool mbStarted = false;
  bool mbShowRequest = false;
  bool mbHideRequest = false;
  cJQRefPtr<cIJQWinGen> mWindow;
  cJQRefPtr<cIJQWinTextEdit> mInputLine;
  cJQRefPtr<cIJQWinTextEdit> mOutputPane;
  bool mbExpanded = true;
  sint32 mnCompletionIndex = 0;
  std::vector<std::string> mCandidates;
  cJQRefPtr<cIJQWin> mPreviousFocus;
  std::deque<std::string> mHistory;
  uint32 mnHistoryPosition = 0;
  bool mbKeepDuplicates = false;
  uint32 mnMaxHistory = kKVConsoleDefaultMaxHistory;
  // Guards the pending output and the two stream flags below.
  std::mutex mOutputLock;
  std::string msPending;
  bool mbStreamStarted = false;
  bool mbStreamHasPane = false;
  std::vector<cJQRefPtr<cIJQCommandParserCommand>> mCommands;
  std::string msHistoryFile;
  std::string msFaceName;
  bool mbListening = false;
};

// A new console (count 0) at its system-service interface: the class factory.
cIJQUnknown* KVNewDebugConsoleObject();
// Cuts a history line at the first byte past `limit` that does not split a
// UTF-8 sequence.
std::string KVCutHistoryLine(const std::string& line, size_t limit = kKVConsoleMaxHistoryLine);
