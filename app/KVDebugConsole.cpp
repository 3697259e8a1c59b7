/*
 * Runs a command prompt whose output and visibility changes are carried out on the tick. Start
 * creates the two text edits, and kMsgCreateDebugConsole later puts them into a framed window;
 * Stop undoes both. Keys reach HandleMessage, partly by way of the input line's hook, and there
 * browse the history, complete names or run the line through the cheat system. Written text first
 * collects under mOutputLock, and Tick moves it into the pane.
 */
#include "app/KVDebugConsole.h"

#include <strings.h>

#include <cstdio>

#include "command/JQCommandArguments.h"
#include "command/JQCommandParser.h"
#include "command/KVCheatSystem.h"
#include "fonts/JQFontManagerIf.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQFile.h"
#include "framework/util/JQTextFile.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinFontText.h"
#include "ui/controls/JQWinGen.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/manager/JQWinMgr.h"

namespace {

constexpr const char* kFirstFace = "Letter Gothic Std";
constexpr const char* kSecondFace = "Lucida Sans Typewriter Std";
constexpr sint32 kFontSize = 11;
// Colour words of the text edits: black and white, opaque.
constexpr uint32 kBlack = 0xFF000000u;
constexpr uint32 kWhite = 0xFFFFFFFFu;

// The framed window's notifications.
constexpr uint32 kGenCreated = 0xA2BF8AD0;
constexpr uint32 kGenDestroyed = 0xA2BF8AD1;
constexpr uint32 kGenResized = 0xA2BF8AD3;

constexpr uint32 kKeyTab = 9;
constexpr uint32 kKeyEnter = 13;
constexpr uint32 kKeyUp = 38;
constexpr uint32 kKeyDown = 40;
constexpr uint8 kCharEscape = 27;
constexpr uint8 kCharBackquote = 96;

// A byte that continues a UTF-8 sequence.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where a cut at or after `at` keeps whole UTF-8 sequences (the start of the
// next sequence).
size_t ForwardToBoundary(const char* text, size_t length, size_t at) {
  while (at < length && IsContinuation(text[at])) ++at;
  return at;
}

}  // namespace

// Steps back from the limit, so the result is never longer than it. With limit 256 and a
// three-byte character at bytes 255 to 257, byte 256 is a continuation byte, so the cut moves to
// 255 and the whole character is left out.
std::string KVCutHistoryLine(const std::string& line, size_t limit) {
  if (line.size() <= limit) return line;
  size_t end = limit;
  while (end > 0 && IsContinuation(line[end])) --end;
  return line.substr(0, end);
}

// ---------------------------------------------------------------- commands

// The console's own commands: a name, one help text and the console they act on.
class cKVDebugConsole::cCommand final : public cKVSimpleCommand {
 public:
  enum class eKind { kClear, kHide, kExpand, kHistory };
  cCommand(cKVDebugConsole& console, eKind kind) : mConsole(console), meKind(kind) {}

  const char* GetName() override {
    switch (meKind) {
      case eKind::kClear: return "clear";
      case eKind::kHide: return "hide";
      case eKind::kExpand: return "expand";
      case eKind::kHistory: return "history";
    }
    return "";
  }
  const char* GetHelpText() override {
    switch (meKind) {
      case eKind::kClear: return "*Clears the text in the cheat window.";
      case eKind::kHide: return "*Hides the cheat window.";
      case eKind::kExpand: return "Expands or contracts the output portion of the cheat console.";
      case eKind::kHistory:
        return "*Lists history, -file:<filename> loads/saves command history, or -max:<int> sets max history, "
               "or -unix|-dos sets history style, or ";
    }
    return "";
  }
  sint32 Execute(cJQCommandArguments& arguments) override {
    switch (meKind) {
      case eKind::kClear: mConsole.ClearOutput(); break;
      case eKind::kHide: mConsole.RequestShow(false); break;
      case eKind::kExpand: mConsole.ToggleExpand(); break;
      case eKind::kHistory: History(arguments); break;
    }
    return 0;
  }

 private:
  void History(cJQCommandArguments& arguments) {
    arguments.GetArguments(0);
    if (arguments.GetSwitchCount() == 0) {
      mConsole.ListHistory();
    } else {
      // The maximum is set before the file is read, because LoadHistory adds through AddHistory,
      // which applies the limit: with a 50-line file, -max:20 leaves its last 20 lines.
      if (arguments.SwitchExists("max")) {
        const char* const* value = arguments.GetSwitchArguments("max", 1);
        cIJQCommandParser* parser = GetParser();
        if (value && parser) mConsole.SetMaxHistory(parser->EvaluateUint(value[0]));
      }
      if (arguments.HasSwitch("unix"))
        mConsole.SetHistoryStyle(true);
      else if (arguments.HasSwitch("dos"))
        mConsole.SetHistoryStyle(false);
      if (arguments.SwitchExists("file")) {
        const char* const* value = arguments.GetSwitchArguments("file", 1);
        if (value) mConsole.SetHistoryFile(value[0]);
      }
    }
    arguments.CheckSwitchesUsed();
  }

  // A plain reference, not counted, so a command must not outlive the console; Stop unregisters
  // them.
  cKVDebugConsole& mConsole;
  eKind meKind;
};

// ---------------------------------------------------------------- object

cKVDebugConsole::cKVDebugConsole() : cJQSystemService(kKVDebugConsoleService, kKVDebugConsolePriority) {}

// Catches the last entered line, which RunEnteredLine adds only after its own save.
cKVDebugConsole::~cKVDebugConsole() { SaveHistory(); }

// Each face is a base with its own address, so the cast must name the base that belongs to the id.
bool cKVDebugConsole::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVDebugConsole) {
    *out = static_cast<cIKVDebugConsole*>(this);
  } else if (iid == kIIDJQOStream) {
    *out = static_cast<cJQOStream*>(this);
  } else {
    return cJQSystemService::QueryInterface(iid, out);
  }
  AddRef();
  return true;
}

cIJQWinMgr* cKVDebugConsole::WinMgr() { return JQGetWinMgr(); }

// ---------------------------------------------------------------- service

bool cKVDebugConsole::Start() {
  if (mbStarted) return true;
  mbStarted = true;
  if (cIJQMessageServer* server = JQGetMessageServer())
    mbListening = server->AddListener(static_cast<cIJQMessageListener*>(this), kMsgCreateDebugConsole);
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->JoinTickList(this);
  RegisterCommands();
  mInputLine.Clear();
  mOutputPane.Clear();
  if (cIJQCOM* com = JQCOMInstance()) {
    com->CreateObject(kJQWinTextEditClassID, kIIDJQWinTextEdit, mInputLine.AsOutVoid());
    com->CreateObject(kJQWinTextEditClassID, kIIDJQWinTextEdit, mOutputPane.AsOutVoid());
  }
  // Last step: from here the output thread may append. Until a window exists Tick does not flush,
  // so the text waits in msPending up to its limit.
  std::lock_guard<std::mutex> hold(mOutputLock);
  mbStreamStarted = true;
  mbStreamHasPane = bool(mOutputPane);
  return true;
}

bool cKVDebugConsole::Stop() {
  if (!mbStarted) return true;
  mbStarted = false;
  {
    // Closed first, so that writes arriving during the teardown are dropped. The lock ends before
    // the commands and window are handled, since code called there may write to the stream and
    // std::mutex is not recursive.
    std::lock_guard<std::mutex> hold(mOutputLock);
    mbStreamStarted = false;
    mbStreamHasPane = false;
  }
  UnregisterCommands();
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->LeaveTickList(this);
  if (cJQRefPtr<cIJQWinGen> window = std::move(mWindow)) {
    cIJQWin* win = window->GetWindow();
    if (mInputLine) mInputLine->GetWindow()->RemoveMessageHook(static_cast<cIJQWinMsgHook*>(this));
    if (cIJQWin* parent = win->GetParent())
      parent->DeleteChildLater(win);
    else if (cIJQWinMgr* mgr = WinMgr(); mgr && mgr->GetMainWindow())
      mgr->GetMainWindow()->DeleteChildLater(win);
    // The frame is only deleted later, so it has to forget this console now; otherwise it could
    // still call a handler that has been stopped or destroyed.
    window->SetHandler(nullptr);
  }
  mInputLine.Clear();
  mOutputPane.Clear();
  mCandidates.clear();
  mPreviousFocus.Clear();
  if (mbListening) {
    if (cIJQMessageServer* server = JQGetMessageServer())
      server->RemoveListener(static_cast<cIJQMessageListener*>(this), kMsgCreateDebugConsole);
    mbListening = false;
  }
  return true;
}

void cKVDebugConsole::RegisterCommands() {
  cJQServicePtr<cIKVCheatSystem> cheats(kKVCheatSystemService, kIIDKVCheatSystem);
  for (auto kind : {cCommand::eKind::kClear, cCommand::eKind::kHide, cCommand::eKind::kExpand,
                    cCommand::eKind::kHistory}) {
    cJQRefPtr<cIJQCommandParserCommand> command(new cCommand(*this, kind));
    mCommands.push_back(command);
    if (cheats) cheats->RegisterCommand(command.get());
  }
}

void cKVDebugConsole::UnregisterCommands() {
  cJQServicePtr<cIKVCheatSystem> cheats(kKVCheatSystemService, kIIDKVCheatSystem);
  if (cheats)
    for (auto& command : mCommands) cheats->UnregisterCommandObject(command.get());
  mCommands.clear();
}

bool cKVDebugConsole::Tick(uint32) {
  if (!mWindow) return true;
  FlushOutput();
  cIJQWin* win = mWindow->GetWindow();
  // The request is cleared only once the window reports itself visible, so the attempt repeats on
  // the next tick if it did not take.
  if (mbShowRequest) {
    win->SetFlag(winflag_sortable, true);
    win->BringToFront();
    win->Show();
    win->SetFlag(winflag_sortable, false);
    if (cIJQWinMgr* mgr = WinMgr()) mPreviousFocus = mgr->GetFocus();
    FocusInput();
    if (win->IsVisible()) mbShowRequest = false;
  }
  // Runs after the show step, so with both requests set in one tick the window ends up hidden.
  if (mbHideRequest) {
    win->SetFlag(winflag_sortable, true);
    win->SendToBack();
    win->Hide();
    win->SetFlag(winflag_sortable, false);
    if (mPreviousFocus && mPreviousFocus->IsVisible())
      if (cIJQWinMgr* mgr = WinMgr()) mgr->SetFocus(mPreviousFocus.get());
    mPreviousFocus.Clear();
    if (!win->IsVisible()) mbHideRequest = false;
  }
  return true;
}

bool cKVDebugConsole::DoMessage(cIJQMessage* message) {
  if (!message || message->GetType() != kMsgCreateDebugConsole) return false;
  CreateWindow();
  return true;
}

// ---------------------------------------------------------------- window

void cKVDebugConsole::CreateWindow() {
  if (mWindow || !mInputLine || !mOutputPane) return;
  cIJQWinMgr* mgr = WinMgr();
  cIJQWin* main = mgr ? mgr->GetMainWindow() : nullptr;
  cIJQCOM* com = JQCOMInstance();
  if (!main || !com) return;
  cJQRefPtr<cIJQWin> focus(mgr->GetFocus());
  cJQRefPtr<cIJQWinGen> window;
  if (!com->CreateObject(kJQWinGenClassID, kIIDJQWinGen, window.AsOutVoid()) || !window) return;
  window->SetHandler(static_cast<cIJQWinEventHandler*>(this));
  window->SetStyle(kGenMoveable, false);
  window->SetStyle(kGenSizeable, true);
  window->SetStyle(kGenCloseVisible, false);
  window->SetStyle(kGenDefaultKeys, false);
  window->SetStyle(kGenNoTitleBar, true);
  cIJQWin* win = window->GetWindow();
  win->SetArea(0, 0, main->GetWidth(), kKVConsoleHeight);
  win->SetFillColor(255, 255, 255);
  win->SetCaption(cJQString("Debug Console"));
  win->EnableBuffer(false);
  // mWindow is set only once the frame has a parent, so after a failure a later message can try
  // again.
  if (!main->AddChild(win)) {
    window->SetHandler(nullptr);
    return;
  }
  mWindow = window;

  cIJQWin* input = mInputLine->GetWindow();
  mInputLine->SetMaxText(kKVConsoleMaxInput);
  input->SetHeight(kKVConsoleInputHeight);
  input->EnableBuffer(false);
  // (One bit at a time: adding bits of which one is already set changes nothing.)
  for (uint32 bit : {kTextEditSingleLine, kTextEditNotifyReturn, kTextEditNotifyChange, kTextEditClipboard,
                     kTextEditAllowUndo})
    mInputLine->AddFlags(bit);
  cIJQWin* output = mOutputPane->GetWindow();
  output->EnableBuffer(false);
  for (uint32 bit : {kTextEditWrapped, kTextEditOpaque, kTextEditEditable, kTextEditCaretVisible, kTextEditOutline})
    mOutputPane->RemoveFlags(bit);
  for (uint32 bit : {kTextEditHScroll, kTextEditVScroll, kTextEditClipboard}) mOutputPane->AddFlags(bit);
  for (cIJQWinTextEdit* edit : {mInputLine.get(), mOutputPane.get()}) {
    edit->SetColor(kTextEditColorText, kBlack);
    edit->SetColor(kTextEditColorHilitedBkg, kBlack);
    edit->SetColor(kTextEditColorTextBkg, kWhite);
    edit->SetColor(kTextEditColorHilited, kWhite);
  }
  win->AddChild(input);

  // A monospaced face: the first one, else the second.
  msFaceName.clear();
  cJQServicePtr<cIJQFontManager> fonts(kServiceIdFontManager, kIIDJQFontManager);
  cJQRefPtr<cIJQFont> font;
  if (fonts) {
    font.Attach(fonts->CreateFont(cJQString(kFirstFace), 0, kFontSize, 0, true));
    msFaceName = kFirstFace;
    // A proportional face shows itself by a space and a letter of different widths: 7 and 4 would
    // lead to the second face, 7 and 7 keep the first. The second is not measured.
    if (font && nJQWinText::Width(font.get(), "b") != nJQWinText::Width(font.get(), " ")) {
      font.Attach(fonts->CreateFont(cJQString(kSecondFace), 0, kFontSize, 0, true));
      msFaceName = kSecondFace;
    }
  }
  if (font) {
    mInputLine->SetFont(font.get());
    mOutputPane->SetFont(font.get());
  } else {
    msFaceName.clear();
  }
  win->AddChild(output);
  input->AddMessageHook(static_cast<cIJQWinMsgHook*>(this));
  {
    std::lock_guard<std::mutex> hold(mOutputLock);
    mbStreamHasPane = true;
  }
  // mbExpanded starts as true, so this toggle opens the first window contracted, with only the
  // input line showing.
  Relayout(true);
  if (mbHideRequest) win->Hide();
  mgr->SetFocus(focus.get());
}

void cKVDebugConsole::Relayout(bool toggle) {
  if (!mWindow || !mInputLine || !mOutputPane) return;
  cIJQWin* win = mWindow->GetWindow();
  cIJQWin* input = mInputLine->GetWindow();
  cIJQWin* output = mOutputPane->GetWindow();
  cJQRect content;
  mWindow->GetClientRect(&content);
  if (toggle) {
    mbExpanded = !mbExpanded;
    // The height taken by the frame itself. A window of 200 with a client height of 194 gives 6,
    // so with an input line of 16 the contracted window is 22 high.
    const sint32 overhead = win->GetHeight() - content.Height();
    win->SetHeight(mbExpanded ? kKVConsoleHeight : input->GetHeight() + overhead);
    mWindow->GetClientRect(&content);
  }
  if (mbExpanded) {
    const sint32 lineHeight = input->GetHeight();
    input->SetArea(content.left, content.bottom - lineHeight, content.right, content.bottom);
    // Leaves a gap of 5 at the right and above the input line: in a client area from 0 to 194 the
    // input line starts at 178 and the pane ends at 173. The max calls keep a tiny window from
    // giving an inverted rectangle.
    output->SetArea(content.left, content.top, std::max(content.left, content.right - 5),
                    std::max(content.top, input->GetTop() - 5));
    output->Show();
  } else {
    input->SetArea(content.left, content.top, content.right, content.bottom);
    output->Hide();
  }
}

// ---------------------------------------------------------------- console

bool cKVDebugConsole::RequestShow(bool show) {
  (show ? mbShowRequest : mbHideRequest) = true;
  return true;
}

bool cKVDebugConsole::ToggleExpand() {
  Relayout(true);
  return true;
}

bool cKVDebugConsole::IsVisible() { return mWindow && mWindow->GetWindow()->IsVisible(); }

cIJQWin* cKVDebugConsole::GetWindow() { return mWindow ? mWindow->GetWindow() : nullptr; }

bool cKVDebugConsole::ClearOutput() {
  // Text still in msPending is not touched: after entering clear, the echo of that line shows up
  // in the emptied pane on the next tick.
  if (mOutputPane) mOutputPane->SetText(nullptr, 0, false);
  return true;
}

uint32 cKVDebugConsole::ListHistory() {
  uint32 number = 0;
  for (const std::string& entry : mHistory) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%3u  ", ++number);
    const std::string line = prefix + entry + "\n";
    AppendToPane(line.data(), uint32(line.size()));
  }
  return number;
}

void cKVDebugConsole::SetHistoryFile(const char* path) {
  msHistoryFile = path ? path : "";
  // Adds to the entries already held rather than replacing them.
  LoadHistory();
}

void cKVDebugConsole::FlushOutput() {
  std::string text;
  {
    // The lock covers just the swap. Pane work happens outside it, so the output thread is not
    // held up, and a pane call that writes to this stream does not lock the mutex twice.
    std::lock_guard<std::mutex> hold(mOutputLock);
    if (msPending.empty()) return;
    text.swap(msPending);
  }
  AppendToPane(text.data(), uint32(text.size()));
}

std::string cKVDebugConsole::GetPendingOutput() {
  std::lock_guard<std::mutex> hold(mOutputLock);
  return msPending;
}

bool cKVDebugConsole::WriteCString(const char* text) {
  if (!text) return true;
  std::lock_guard<std::mutex> hold(mOutputLock);
  if (!mbStreamStarted || !mbStreamHasPane) return true;
  msPending += text;
  if (msPending.size() > kKVConsoleMaxPending) {
    // The oldest text goes first. At 70000 bytes the cut is at 4464, or a few bytes later when
    // that would split a character, so what remains never exceeds the limit of 65536.
    const size_t cut = ForwardToBoundary(msPending.data(), msPending.size(), msPending.size() - kKVConsoleMaxPending);
    msPending.erase(0, cut);
  }
  return true;
}

void cKVDebugConsole::AppendToPane(const char* text, uint32 length) {
  if (!mOutputPane || length == 0) return;
  // Only the newest text is kept; a cut starts after a line end where one is near.
  if (length > kKVConsoleMaxPane) {
    const size_t from = ForwardToBoundary(text, length, length - kKVConsoleMaxPane);
    text += from;
    length -= uint32(from);
  }
  mOutputPane->InsertText(text, length, 0xFFFFFFFFu);
  const uint32 total = mOutputPane->GetTextLength();
  if (total > kKVConsoleMaxPane) {
    const char* data = mOutputPane->GetTextData();
    // A pane grown to 262300 bytes is 156 over the limit, so the first 156 are deleted, or
    // slightly more to reach a character boundary. Without readable data the plain byte count is
    // used.
    size_t cut = total - kKVConsoleMaxPane;
    cut = data ? ForwardToBoundary(data, total, cut) : cut;
    mOutputPane->DeleteRange(0, uint32(cut), nullptr);
  }
  mOutputPane->SetCaretPos(mOutputPane->GetTextLength());
}

void cKVDebugConsole::SetInputText(const std::string& text) {
  if (mInputLine) mInputLine->SetText(text.data(), uint32(text.size()), false);
}

std::string cKVDebugConsole::InputText() {
  if (!mInputLine) return {};
  const char* data = mInputLine->GetTextData();
  return data ? std::string(data, mInputLine->GetTextLength()) : std::string();
}

void cKVDebugConsole::FocusInput() {
  if (cIJQWinMgr* mgr = WinMgr(); mgr && mInputLine) mgr->SetFocus(mInputLine->GetWindow());
}

bool cKVDebugConsole::IsInput(JQValueWord edit) const {
  return mInputLine && reinterpret_cast<cIJQWinTextEdit*>(edit) == mInputLine.get();
}

// ---------------------------------------------------------------- hooks

bool cKVDebugConsole::HookMessage(cIJQWin* window, cJQWinMessage* message) {
  if (!window || !message) return false;
  cIJQWin* parent = window->GetParent();
  // Key releases are passed on to the frame, because HandleMessage does the Tab completion there,
  // yet they are still reported as not handled here.
  if (message->type == kWinMsgKeyUp) {
    if (parent) parent->ProcessMessage(message);
    return false;
  }
  if (message->type == kWinMsgCharacter) {
    const uint8 code = uint8(message->p1 & 0xFF);
    if (code == kCharEscape || code == kCharBackquote) {
      if (parent) parent->ProcessMessage(message);
      return true;
    }
  }
  return false;
}

bool cKVDebugConsole::HandleMessage(cIJQWin* window, cJQWinMessage* message) {
  if (!message) return false;
  // Keeps the console alive for the whole call: a line run from here may stop the console and drop
  // its last other reference.
  cJQRefPtr<cIJQUnknown> self(static_cast<cIKVDebugConsole*>(this));
  const uint32 count = uint32(mHistory.size());
  switch (message->type) {
    case kWinMsgCharacter: {
      // A position equal to the entry count means that no entry is shown, so the next Up starts
      // with the newest.
      mnHistoryPosition = count;
      const uint8 code = uint8(message->p1 & 0xFF);
      if (code == kCharEscape) RequestShow(false);
      if (code == kCharBackquote) ToggleExpand();
      return false;
    }
    case kWinMsgKeyUp:
      if (uint32(message->p1) == kKeyTab) {
        CompletionStep((message->p2 & 1) != 0);
        mnHistoryPosition = uint32(mHistory.size());
      } else {
        // Releasing another key ends the round, so the next Tab completes the text as it then
        // stands.
        mCandidates.clear();
      }
      return false;
    case kWinMsgMouseUpL:
    case kWinMsgMouseUpR:
      FocusInput();
      return false;
    case kMsgTextEditKey:
      if (!IsInput(message->p1)) return false;
      switch (uint32(message->p2)) {
        case kKeyEnter: RunEnteredLine(); break;
        case kKeyUp:
          // With three entries the position starts at 3, and Up shows entries 2, 1 and 0, then
          // stays at 0. The upper test guards the unchecked index in ShowEntry.
          if (mnHistoryPosition > 0 && mnHistoryPosition <= count) ShowEntry(mnHistoryPosition - 1);
          break;
        case kKeyDown:
          // With three entries, Down from 1 shows entry 2, Down from 2 empties the line and sets
          // 3, and at 3 nothing happens.
          if (mnHistoryPosition + 1 < count) {
            ShowEntry(mnHistoryPosition + 1);
          } else if (mnHistoryPosition + 1 == count) {
            mnHistoryPosition = count;
            SetInputText("");
            mInputLine->SetCaretPos(0);
          }
          break;
        default: break;
      }
      return false;
    case kMsgTextEditChanged:
      mnHistoryPosition = count;
      return false;
    case kGenCreated:
    case kGenDestroyed: return true;
    case kGenResized:
      if (mWindow && window == mWindow->GetWindow()) {
        Relayout(false);
        return true;
      }
      FocusInput();
      return false;
    default: return false;
  }
}

void cKVDebugConsole::ShowEntry(uint32 position) {
  mnHistoryPosition = position;
  SetInputText(mHistory[position]);
  mInputLine->SetCaretPos(mInputLine->GetTextLength());
  mInputLine->SetSelection(0xFFFFFFFFu, 0xFFFFFFFFu);
}

void cKVDebugConsole::CompletionStep(bool backwards) {
  // Names are looked up only on the first Tab of a round; later ones walk the kept list, as the
  // line by then holds a candidate instead of what the user typed.
  if (mCandidates.empty()) {
    cJQServicePtr<cIKVCheatSystem> cheats(kKVCheatSystemService, kIIDKVCheatSystem);
    std::vector<const char*> names;
    if (cheats) cheats->GetCompletions(InputText().c_str(), &names);
    for (const char* name : names) mCandidates.emplace_back(name ? name : "");
    mnCompletionIndex = backwards ? sint32(mCandidates.size()) - 1 : 0;
  }
  if (mCandidates.empty() || !mInputLine) return;
  const sint32 n = sint32(mCandidates.size());
  if (mnCompletionIndex < 0 || mnCompletionIndex >= n) mnCompletionIndex = 0;
  SetInputText(mCandidates[size_t(mnCompletionIndex)]);
  mInputLine->SetCaretPos(mInputLine->GetTextLength());
  // The index is the next candidate to show, not the one on screen. With three, forward runs 0, 1,
  // 2, 0 and backward 2, 1, 0, 2.
  mnCompletionIndex = backwards ? (mnCompletionIndex == 0 ? n - 1 : mnCompletionIndex - 1)
                                : (mnCompletionIndex + 1 >= n ? 0 : mnCompletionIndex + 1);
}

void cKVDebugConsole::RunEnteredLine() {
  const std::string text = InputText();
  const std::string echo = ">" + text + "\n";
  WriteCString(echo.c_str());
  const bool wasExpanded = mbExpanded;
  cJQServicePtr<cIKVCheatSystem> cheats(kKVCheatSystemService, kIIDKVCheatSystem);
  const bool ok = cheats && cheats->RunCheat(text.c_str());
  // The line being run is not in the history yet, so it reaches the file with a later save. If the
  // line set a history file, the merged list is written to it here.
  SaveHistory();
  // A contracted console opens up so that the failure or the help can be read. The match is on the
  // first four letters in any case, so HELP clear counts.
  if (!mbExpanded && (!ok || strncasecmp(text.c_str(), "help", 4) == 0)) ToggleExpand();
  if (!text.empty()) {
    // Keeping duplicates adds every line; otherwise a repeat of the newest entry is left out.
    if (mbKeepDuplicates || mHistory.empty() || mHistory.back() != text) AddHistory(text);
    mnHistoryPosition = uint32(mHistory.size());
  }
  // A contracted console goes away after a line that succeeds. It stays when the line opened it,
  // and also when expand has just contracted it, as wasExpanded, read before the command, is then
  // true.
  if (!wasExpanded && !mbExpanded) RequestShow(false);
  if (mInputLine) {
    SetInputText("");
    mInputLine->SetCaretPos(0);
    FocusInput();
  }
}

void cKVDebugConsole::AddHistory(const std::string& line) {
  // Without this a limit of 0 would still keep one line, as the loop empties the history and the
  // push follows.
  if (mnMaxHistory == 0) return;
  while (!mHistory.empty() && mHistory.size() >= mnMaxHistory) mHistory.pop_front();
  // The loop above leaves room for this entry: with 50 held and the limit lowered to 10, 41 are
  // dropped and this makes 10.
  mHistory.push_back(line);
}

// ---------------------------------------------------------------- history file

void cKVDebugConsole::LoadHistory() {
  if (msHistoryFile.empty()) return;
  cJQTextFile file(msHistoryFile.c_str());
  if (!file.Open(kJQFileRead, kJQFileOpenExisting, kJQFileShareRead)) return;
  cJQString line;
  while (file.ReadLine(line)) AddHistory(KVCutHistoryLine(std::string(line.ToChar())));
  file.Close();
  mnHistoryPosition = uint32(mHistory.size());
}

void cKVDebugConsole::SaveHistory() {
  // With no entries the file is left alone rather than emptied.
  if (mHistory.empty() || msHistoryFile.empty()) return;
  cJQTextFile file(msHistoryFile.c_str());
  // Replaces the whole file, so it then holds just the entries kept in memory.
  if (!file.Open(kJQFileWrite, kJQFileCreateAlways, 0)) return;
  for (const std::string& entry : mHistory) file.WriteLine(entry.data(), uint32(entry.size()));
  file.Close();
}

cIJQUnknown* KVNewDebugConsoleObject() {
  return static_cast<cIJQSystemService*>(new cKVDebugConsole());
}
