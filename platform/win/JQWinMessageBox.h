#pragma once
// Message boxes. MessageBoxA goes to the message-box back end in use:
//  - the scripted back end (tests, and every run with JQ_DISPLAY=headless): records each
//    box and answers from a script of queued answers, else with the default button;
//  - the terminal back end (a run without a display): prints the box to stderr and, when
//    stdin is a terminal, asks for the button by its initial; otherwise the default button;
//  - a display back end may bring its own (set with JQSetMessageBoxBackend).
#include <deque>
#include <mutex>
#include <string>
#include <vector>
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

// Buttons (type & 0xF).
inline constexpr UINT MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2, MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4,
                      MB_RETRYCANCEL = 0x5;
// Icons (type & 0xF0).
inline constexpr UINT MB_ICONERROR = 0x10, MB_ICONHAND = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
                      MB_ICONEXCLAMATION = 0x30, MB_ICONINFORMATION = 0x40, MB_ICONASTERISK = 0x40;
// Default button (type & 0xF00).
inline constexpr UINT MB_DEFBUTTON1 = 0x000, MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200;
// Modality and placement (kept, reported to back ends).
inline constexpr UINT MB_APPLMODAL = 0x0000, MB_SYSTEMMODAL = 0x1000, MB_TASKMODAL = 0x2000, MB_SETFOREGROUND = 0x10000,
                      MB_TOPMOST = 0x40000;
// Answers.
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7;

// text and caption are UTF-8 (null caption: "Error", as on Windows). Returns the button
// pressed, or 0 when no box could be shown.
int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);

// The buttons of a type, in order, and its default answer.
std::vector<int> JQMessageBoxButtons(UINT type);
int JQMessageBoxDefaultAnswer(UINT type);

class cIJQMessageBoxBackend {
 public:
  virtual ~cIJQMessageBoxBackend() = default;
  virtual const char* Name() const = 0;
  // Returns one of the type's buttons, or 0 when it cannot show a box.
  virtual int Show(HWND owner, const char* text, const char* caption, UINT type) = 0;
};

// One recorded box.
struct sJQMessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
  int answer;
};

// Records every box and answers from the script (first queued answer first); an
// exhausted script answers the type's default button. Thread-safe.
class cJQScriptedMessageBox : public cIJQMessageBoxBackend {
 public:
  const char* Name() const override { return "scripted"; }
  int Show(HWND owner, const char* text, const char* caption, UINT type) override;
  void QueueAnswer(int answer);
  std::vector<sJQMessageBoxRecord> Records() const;
  void Clear();  // forgets records and queued answers

 private:
  mutable std::mutex mLock;
  std::deque<int> mAnswers;
  std::vector<sJQMessageBoxRecord> mRecords;
};

// Prints the box to a stream (stderr by default) and reads the answer from a file
// descriptor (stdin) only when that is a terminal.
class cJQTerminalMessageBox : public cIJQMessageBoxBackend {
 public:
  const char* Name() const override { return "terminal"; }
  int Show(HWND owner, const char* text, const char* caption, UINT type) override;
};

// The back end in use. Default: the scripted one when JQ_DISPLAY is "headless", else the
// terminal one. Setting null restores the default. The object is not owned.
cIJQMessageBoxBackend* JQGetMessageBoxBackend();
void JQSetMessageBoxBackend(cIJQMessageBoxBackend* backend);
// The process-wide scripted back end (what the default uses under headless).
cJQScriptedMessageBox& JQScriptedMessageBox();

}  // namespace nJQWin
