#pragma once
// cJQWinIMEManager (class kJQWinIMEManagerClassID): typing through the
// desktop's input method into the toolkit's software-drawn text fields.
// While enabled it hooks the output window's Windows messages (through the
// window host's native interface), keeps the system's own composition window
// hidden, reads the composition string, its attributes, the cursor and the
// candidate lists through the input-method calls, announces every change
// through the support base's notifier, and delivers each finished character
// as `Character` key events of its UTF-8 bytes on the output window's key
// road, so that it reaches the focus window like typing.
//
// The result is delivered by characters: a surrogate pair gives the four
// bytes of its character, a unit without its partner U+FFFD. A candidate
// page is copied only as far as its list holds entries, and the selected
// index is stored within the copied page; SelectCandidate takes an index
// within that page too and hands the input method the candidate's own list
// and place in it. A string the program sets while a composition runs is
// announced when it is stored, since the input method's report of it then
// finds nothing changed.
#include <vector>

#include "graphics/device/JQGraphic4OutputWindow.h"
#include "ui/manager/JQWinIMESupport.h"

class cJQWinIMEManager : public cJQWinIMEBase, public cIJQGraphic4WindowMessageHook {
 public:
  cJQWinIMEManager();
  ~cJQWinIMEManager() override;

  // kIIDJQGraphic4WindowMessageHook: the message hook; else the base's.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWinIMEBase::AddRef(); }
  uint32 Release() override { return cJQWinIMEBase::Release(); }

  bool IsEnabled() override { return mbEnabled; }
  void SetEnabled(bool on) override;
  bool IsOpen() override;
  bool SetOpen(bool open) override;
  bool CancelComposition(bool keep) override;
  bool SetCompositionString(const uint16* text, uint32 count) override;
  bool SetCandidateOpen(bool open) override;
  bool SelectCandidate(uint32 index) override;

  // The hook: every Windows message of the output window before it is handled.
  nJQWin::LRESULT HookMessage(nJQWin::HWND window, nJQWin::UINT message, nJQWin::WPARAM wParam,
                              nJQWin::LPARAM lParam, bool* handled) override;

  nJQWin::HWND GetWindowHandle() const { return mhWindow; }
  bool IsResultPending() const { return mbResultPending; }

 private:
  void ReadComposition(uint32 flags);
  void ReadCandidates(uint32 lists);
  void DeliverResult();

  // Where each copied candidate comes from: its list and its place there.
  struct sCandidateSource {
    uint32 list;
    uint32 entry;
  };

  bool mbEnabled = false;
  bool mbResultPending = false;
  std::vector<sCandidateSource> mCandidateSources;  // one per copied candidate
  nJQWin::HWND mhWindow = nullptr;
};

// Class factory (count 0, at its system-service face).
cIJQUnknown* JQNewWinIMEManager();

// Tells the input method where the composition is shown (in client
// coordinates of the output window), so that the desktop places its own
// windows beside it. Nothing without a window host.
void JQIMEShowCompositionAt(sint32 left, sint32 top, sint32 right, sint32 bottom);
