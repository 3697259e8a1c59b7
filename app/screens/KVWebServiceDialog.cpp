/*
 * Runs one dialog in five modes: login, text, checklist, upload and wait. Each Show call goes
 * through BeginMode, which ends an open mode, resets the results and makes a new window from the
 * UI script, and then fills in that mode's controls. RunModal blocks in the window manager's loop
 * until CloseWindow ends it, and the caller reads the outcome afterwards. Window input arrives in
 * HandleMessage, job messages in DoMessage, and only upload and wait register with the message
 * server. Closing during the loop takes two steps: CloseWindow hides the window and ends the loop,
 * then RunModal removes it.
 */
#include "app/screens/KVWebServiceDialog.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <string>
#include <vector>

#include "app/screens/KVScriptDialog.h"
#include "app/screens/KVTileView.h"
#include "draw2d/device/JQDrawSurfaceIf.h"
#include "framework/core/JQDirector.h"
#include "framework/core/JQMessageServer.h"
#include "net/exchange/KVWebService.h"
#include "persist/KVStringSet.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/controls/JQWinControlsIf.h"
#include "ui/controls/JQWinDlg.h"
#include "ui/controls/JQWinTextEntryIf.h"
#include "ui/controls/JQWinValueCtrlsIf.h"
#include "ui/manager/JQWinMgr.h"
#include "ui/script/JQWinScriptIf.h"
#include "ui/script/JQWinScriptKeys.h"

namespace {

constexpr uint32 kTextType = 0x2026960B;
constexpr uint32 kWebUIImageGroup = 0x499DB772;
// The progress bar's range (the script reader applies no slider keys).
constexpr sint32 kProgressRange = 100;
// The modal loop's answer when it was broken.
constexpr uint32 kModalBroken = 0x80000000u;
// Text-edit bit 0x20000 (the field reports getting the focus).
constexpr uint32 kEditFocusNotify = 0x20000;

// Checklist colours, as their bytes lie in memory (blue, green, red, alpha).
constexpr uint32 Colour(uint8 b, uint8 g, uint8 r, uint8 a) {
  // Colour(113, 6, 5, 255) gives 0xFF050671, whose bytes lie in memory as 71 06 05 FF on a
  // little-endian machine.
  return uint32(a) << 24 | uint32(r) << 16 | uint32(g) << 8 | b;
}
constexpr sKVTileColours kChecklistColours{
    {Colour(113, 6, 5, 255), Colour(113, 6, 5, 255), Colour(0, 255, 0, 255), Colour(150, 150, 150, 255)}};

cJQString Text(uint16 list, uint16 entry) {
  cKVLocalizedString text(list, entry, kKVWebDialogTextGroup, kTextType);
  return cJQString(text.ToChar());
}

// The text with its first "%d", "%u" or "%i" replaced by the number; every
// other '%' stays (the text comes from a package, never a format).
std::string FillNumber(const std::string& format, uint32 number) {
  // Stopping one short of the end lets a '%' in last place stay without reading past it. In "100%
  // of %u" the first '%' is followed by a space and stays, and the second is replaced.
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    const char c = format[i + 1];
    if (c == 'd' || c == 'u' || c == 'i') return format.substr(0, i) + std::to_string(number) + format.substr(i + 2);
  }
  return format;
}

std::string EditText(cIJQWinTextEdit* edit) {
  if (!edit) return {};
  const char* data = edit->GetTextData();
  // The length comes from the control and not from a terminator; a missing control or null data
  // reads as an empty text.
  return data ? std::string(data, edit->GetTextLength()) : std::string();
}

// The controls of each group that are shown and hidden with it.
struct sGroup {
  uint32 group;
  uint32 mode;
};
// Upload and wait have no row here: they share the progress group, which UpdateControls handles
// separately.
constexpr sGroup kGroups[] = {{kKVWebLoginGroupID, kKVWebModeLogin},
                              {kKVWebTextGroupID, kKVWebModeText},
                              {kKVWebChecklistGroupID, kKVWebModeChecklist},
                              {kKVWebChecklistID, kKVWebModeChecklist}};

}  // namespace

cKVWebServiceDialog::cKVWebServiceDialog() = default;

// The message server must not go on calling a dialog that is gone.
cKVWebServiceDialog::~cKVWebServiceDialog() { StopListening(); }

bool cKVWebServiceDialog::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // Each interface needs the pointer of its own base, hence the separate casts; other ids are left
  // to the event handler base.
  if (iid == kIIDKVWebServiceDialog)
    *out = static_cast<cIKVWebServiceDialog*>(this);
  else if (iid == kIIDKVWebLoginDialog)
    *out = static_cast<cIKVWebLoginDialog*>(this);
  else if (iid == kIIDKVWebDialogListener)
    *out = static_cast<cIJQMessageListener*>(this);
  else
    return cKVWinEventHandler::QueryInterface(iid, out);
  AddRef();
  return true;
}

// ---------------------------------------------------------------- services

uint32 cKVWebServiceDialog::Now() {
  // The steady clock does not jump when the system time is changed. The value is in whole seconds
  // and serves only for comparing with other values from here.
  return uint32(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
                    .count());
}

sint32 cKVWebServiceDialog::AskRememberMe(const cJQString& question) {
  cIJQWinMgr* mgr = JQGetWinMgr();
  if (!mgr) return 0;
  // The program's title is the main window's caption.
  cIJQWin* main = mgr->GetMainWindow();
  const std::string title = main ? main->GetCaption().StdString() : std::string();
  return mgr->MessageBox(question.ToChar(), title.c_str(), kMsgBoxSetYesNo);
}

bool cKVWebServiceDialog::GetServiceAutoLogin() {
  cJQServicePtr<cKVWebService> web(kWebServiceId, kIIDKVWebService);
  // Without the web service the automatic login reads as off.
  return web && web->GetAutoLogin();
}

void cKVWebServiceDialog::SetServiceAutoLogin(bool on) {
  cJQServicePtr<cKVWebService> web(kWebServiceId, kIIDKVWebService);
  if (web) web->SetAutoLogin(on);
}

void cKVWebServiceDialog::SetServiceTarget(cIJQWin* window) {
  cJQServicePtr<cKVWebService> web(kWebServiceId, kIIDKVWebService);
  if (!web) return;
  // A window that goes stops being the target; another caller's target stays.
  if (window || web->GetMessageTarget() == mWindow.get()) web->SetMessageTarget(window);
}

// ---------------------------------------------------------------- window

cIJQWin* cKVWebServiceDialog::Control(uint32 id) { return mWindow ? mWindow->FindDescendantByID(id) : nullptr; }

template <class T>
cJQRefPtr<T> cKVWebServiceDialog::ControlAs(uint32 id, uint32 iid) {
  // A missing window, control or interface leaves this null, so callers test the result before
  // using it.
  cJQRefPtr<T> out;
  if (cIJQWin* w = Control(id)) w->QueryInterface(iid, out.AsOutVoid());
  return out;
}

bool cKVWebServiceDialog::CreateDialogWindow(cIJQWin* parent) {
  cIJQWinMgr* mgr = JQGetWinMgr();
  if (!mgr || !JQGetWinScriptMgr()) return false;
  cIJQWin* home = parent ? parent : mgr->GetMainWindow();
  if (!home) return false;
  cIJQWinScriptItemList* list = nullptr;
  if (!CreateWindowFromScript(kKVWebDialogScript, home, this, &list, false) || !list) return false;
  cIJQWin* window = home->FindChildByID(kKVWebDialogRootID);
  if (!window) {
    list->Release();  // the list destroys what it made
    return false;
  }
  // The list would destroy the windows it made when released, so it gives up their ownership
  // first.
  list->SetOwnsWindows(false);
  list->Release();
  mWindow = window;
  // The window is centred in its parent: 400 wide in a parent of 1000 puts it at 300.
  window->MoveTo((home->GetWidth() - window->GetWidth()) / 2, (home->GetHeight() - window->GetHeight()) / 2);
  // Controls inside the groups report to the dialog window.
  for (uint32 id : {kKVWebRememberID, kKVWebNameID, kKVWebPasswordID, kKVWebTextFieldID, kKVWebCancelID, kKVWebOKID,
                    kKVWebExtraButtonID})
    if (cIJQWin* control = Control(id)) control->SetOwner(window);
  // The password field never shows or copies its text in clear.
  if (auto password = ControlAs<cIJQWinTextEdit>(kKVWebPasswordID, kIIDJQWinTextEdit)) {
    password->AddFlags(kTextEditPassword);
    password->RemoveFlags(kTextEditClipboard);
  }
  if (auto remember = ControlAs<cIJQWinBtn>(kKVWebRememberID, kIIDJQWinBtn)) remember->SetKind(kBtnKindCheck);
  if (auto bar = ControlAs<cIJQWinSlider>(kKVWebProgressBarID, kIIDJQWinSlider)) {
    bar->SetOrientation(1);
    bar->SetMin(0);
    bar->SetMax(kProgressRange);
    // The slider only shows progress here, so the mouse must not move it.
    bar->GetWindow()->SetFlag(winflag_ignoremouse, true);
  }
  return true;
}

bool cKVWebServiceDialog::BeginMode(cIJQWin* parent, uint32 mode) {
  // Inside a modal loop this leaves the old window in mWindow until the new one replaces it, and
  // RunModal then sees that the two differ.
  if (mWindow) CloseDialog();
  // The login's password was for its caller to read when the login ended; a
  // new mode keeps no copy of it.
  msPassword.Clear();
  // Each mode's result is its own: one ended without OK reads as cancelled,
  // whatever the mode before it answered.
  mnResult = 2;
  mChecklist.Clear();
  mClosedChecks.clear();
  mbCancelled = false;
  mbFocusDone = false;
  if (!CreateDialogWindow(parent)) return false;
  // The mode changes only once its window exists, since the message handlers choose their action
  // by it.
  mnMode = mode;
  return true;
}

bool cKVWebServiceDialog::Fail() {
  // A mode that cannot run leaves nothing on screen.
  CloseDialog();
  mnMode = kKVWebModeNone;
  return false;
}

void cKVWebServiceDialog::UpdateControls() {
  if (!mWindow) return;
  if (cIJQWin* title = Control(kKVWebTitleID)) {
    // The mode is the index and the pair is the list and entry of the title's text; row 0 only
    // fills the place of no mode.
    static const uint16 kTitles[][2] = {{0, 0}, {167, 8}, {167, 5}, {169, 32}, {167, 6}, {167, 7}};
    if (mnMode >= 1 && mnMode <= 5) title->SetCaption(Text(kTitles[mnMode][0], kTitles[mnMode][1]));
    mnMode != kKVWebModeNone ? title->Show() : title->Hide();
  }
  const bool progress = mnMode == kKVWebModeUpload || mnMode == kKVWebModeWait;
  if (cIJQWin* detail = Control(kKVWebDetailID)) {
    // The size is shown in whole units of 1024 bytes, rounded down: 2560 bytes read as 2.
    if (progress) detail->SetCaption(cJQString(FillNumber(Text(167, 10).StdString(), mnExpectedBytes / 1024).c_str()));
    progress ? detail->Show() : detail->Hide();
  }
  for (const sGroup& g : kGroups)
    if (cIJQWin* w = Control(g.group)) mnMode == g.mode ? w->Show() : w->Hide();
  if (cIJQWin* w = Control(kKVWebProgressGroupID)) progress ? w->Show() : w->Hide();
  // The progress modes show no buttons, but the Escape key still leads to Cancel.
  for (uint32 id : {kKVWebExtraButtonID, kKVWebCancelID, kKVWebOKID})
    if (cIJQWin* w = Control(id)) progress ? w->Hide() : w->Show();
  if (progress) {
    if (cIJQWin* w = Control(kKVWebTitleID)) w->Redraw();
    if (cIJQWin* w = Control(kKVWebDetailID)) w->Redraw();
  }
}

void cKVWebServiceDialog::SetControlFlag(uint32 id, uint32 flag, bool on) {
  if (cIJQWin* w = Control(id)) w->SetFlag(flag, on);
}

// ---------------------------------------------------------------- modes

bool cKVWebServiceDialog::ShowLogin(cIJQWin* parent, const char* name, const char* password) {
  if (!BeginMode(parent, kKVWebModeLogin)) return false;
  // This has to follow BeginMode, which clears the password kept from an earlier login.
  msName.AssignCString(name ? name : "");
  msPassword.AssignCString(password ? password : "");
  mNameField = ControlAs<cIJQWinTextEdit>(kKVWebNameID, kIIDJQWinTextEdit);
  mPasswordField = ControlAs<cIJQWinTextEdit>(kKVWebPasswordID, kIIDJQWinTextEdit);
  if (!mNameField || !mPasswordField) return Fail();
  if (!msName.IsEmpty()) mNameField->SetText(msName.ToChar(), msName.Length(), false);
  if (!msPassword.IsEmpty()) mPasswordField->SetText(msPassword.ToChar(), msPassword.Length(), false);
  // The notifications are switched on after the fields have their starting texts, so it is later
  // edits that reach UpdateOK.
  for (cIJQWinTextEdit* field : {mNameField.get(), mPasswordField.get()}) {
    field->AddFlags(kTextEditNotifyChange);
    field->AddFlags(kEditFocusNotify);
  }
  mbRememberMe = GetServiceAutoLogin();
  if (auto remember = ControlAs<cIJQWinBtn>(kKVWebRememberID, kIIDJQWinBtn)) remember->SetToggle(mbRememberMe);
  // Both fields count as untouched even when filled in advance, so that the first key typed
  // replaces the suggested text as a whole.
  mbNameUntouched = mbPasswordUntouched = true;
  UpdateControls();
  // UpdateControls only shows the button. Whether it can be pressed depends on both fields holding
  // text, the same rule UpdateOK applies after each change.
  SetControlFlag(kKVWebOKID, winflag_enabled, !msName.IsEmpty() && !msPassword.IsEmpty());
  return true;
}

bool cKVWebServiceDialog::ShowText(cIJQWin* parent, const char* text) {
  if (!BeginMode(parent, kKVWebModeText)) return false;
  msText.AssignCString(text ? text : "");
  // The range starts as the whole text and becomes the selection when the dialog first gets the
  // focus; SetScrollRange can narrow it before that.
  mnScrollFirst = 0;
  mnScrollLast = sint32(msText.Length());
  auto field = ControlAs<cIJQWinTextEdit>(kKVWebTextFieldID, kIIDJQWinTextEdit);
  if (!field) return Fail();
  // The field's former content is read before it is overwritten, because the focus handling
  // compares the range's end with its length.
  msPreviousText.AssignCString(EditText(field.get()).c_str());
  field->SetText(msText.ToChar(), msText.Length(), false);
  field->SetMaxText(256);
  field->AddFlags(kTextEditVScroll);
  field->SetCaretPos(field->GetTextLength());
  mbCheckPending = true;
  UpdateControls();
  return true;
}

void cKVWebServiceDialog::GetScrollRange(sint32* first, sint32* last) {
  if (first) *first = mnScrollFirst;
  if (last) *last = mnScrollLast;
}

bool cKVWebServiceDialog::SetScrollRange(sint32 first, sint32 last) {
  // A reversed range is refused and the old one stays. An empty range, first equal to last, is
  // accepted, and neither end is checked against the text's length.
  if (last < first) return false;
  mnScrollFirst = first;
  mnScrollLast = last;
  return true;
}

bool cKVWebServiceDialog::ShowChecklist(cIJQWin* parent, tKVChecklist* items) {
  if (!BeginMode(parent, kKVWebModeChecklist)) return false;
  // The map is not copied, so the caller must keep it alive until ReadChecklist has written the
  // checks back.
  mpItems = items;
  mnChecklistResult = 2;
  if (!FillChecklist()) return Fail();
  UpdateControls();
  return true;
}

bool cKVWebServiceDialog::FillChecklist() {
  // The thrown numbers only leave the nested steps early; the handler drops the number and reports
  // a plain failure, on which ShowChecklist closes the dialog.
  try {
    if (!mWindow) throw 1;
    if (!Control(kKVWebChecklistGroupID)) throw 2;
    mChecklist = ControlAs<cIKVTileView>(kKVWebChecklistID, kIIDKVTileView);
    if (!mChecklist) throw 3;
    cJQRefPtr<cIJQDrawSurface> row;
    row.Attach(JQWinScriptGetUIImage(kWebUIImageGroup, kKVWebRowImage));
    if (row) mChecklist->SetRowHeight(row->GetHeight() + 2);
    mCheckedImage.Attach(JQWinScriptGetUIImage(kWebUIImageGroup, kKVWebCheckedImage));
    mUncheckedImage.Attach(JQWinScriptGetUIImage(kWebUIImageGroup, kKVWebUncheckedImage));
    mChecklist->RemoveAllItems(false);
    // The columns are added only to a list that has none, so a script that brings its own keeps
    // them.
    if (mChecklist->GetColumnCount() == 0) {
      const sint32 width = mChecklist->GetWindow()->GetWidth();
      // The check column is a quarter of the picture's width plus 4: a picture 64 wide gives 20,
      // the same as the value used without one.
      const sint32 box = mCheckedImage ? mCheckedImage->GetWidth() / 4 + 4 : 20;
      mChecklist->AddColumn(box);
      // The name gets what is left, but at least 1 pixel in a very narrow list.
      mChecklist->AddColumn(std::max(1, width - box));
    }
    uint32 id = 0;
    if (mpItems) {
      for (const auto& [name, flag] : *mpItems) {
        const bool on = flag != 0;
        // The check's state is kept as the data of column 0; the picture only shows it, and
        // reading back uses the data.
        if (!mChecklist->AddImageItem(on ? mCheckedImage.get() : mUncheckedImage.get(), on ? 1 : 0, id)) throw 8;
        // AddImageItem has just appended the row, so the name belongs to the last item.
        if (!mChecklist->AddTextCell(mChecklist->GetItemCount() - 1, cJQString(name.c_str()), kChecklistColours,
                                     nullptr, id))
          throw 9;
        ++id;
      }
    }
  } catch (int code) {
    (void)code;
    return false;
  }
  return true;
}

bool cKVWebServiceDialog::ReadChecklist() {
  // The result code is not looked at here, so a caller that wants to drop the changes of a
  // cancelled list tests it before calling.
  if (!mpItems) return false;
  if (!mChecklist) {
    if (mnMode != kKVWebModeChecklist) return false;
    // The list control is gone, so the checks that CloseWindow saved are used. Names not in the
    // map are passed over and none are added.
    for (const auto& [name, on] : mClosedChecks) {
      auto it = mpItems->find(name);
      if (it != mpItems->end()) it->second = on;
    }
    return true;
  }
  for (sint32 row = 0; row < mChecklist->GetItemCount(); ++row) {
    cJQString name;
    uint32 on = 0;
    // A row whose name or state cannot be read leaves its entry in the map unchanged.
    if (!mChecklist->GetCellText(row, 1, name) || !mChecklist->GetCellData(row, 0, &on)) continue;
    auto it = mpItems->find(name.StdString());
    if (it != mpItems->end()) it->second = on ? 1 : 0;
  }
  return true;
}

bool cKVWebServiceDialog::ShowUpload(cIJQWin* parent, uint32 expectedBytes) {
  if (!BeginMode(parent, kKVWebModeUpload)) return false;
  mnExpectedBytes = expectedBytes;
  mnBytesReceived = 0;
  auto bar = ControlAs<cIJQWinSlider>(kKVWebProgressBarID, kIIDJQWinSlider);
  if (!bar) return Fail();
  mnProgressMax = bar->GetMax();
  mnProgressEnd = mnProgressMax;
  // The bar starts at 1 and not at 0, and CountBytes never lets it fall below that.
  SetBar(1);
  // The status stays 3 until something decides it: 1 once the finished upload has been handed on,
  // 2 when the upload ended otherwise or the dialog was closed.
  mnUploadStatus = 3;
  SetServiceTarget(mWindow.get());
  mWindow->SetDirty();
  StartListening({kMsgKVWebUploadDone, kMsgKVWebUploadEnded, kMsgKVWebCancelRequest});
  UpdateControls();
  return true;
}

bool cKVWebServiceDialog::ShowWait(cIJQWin* parent, uint32 expectedBytes) {
  if (!BeginMode(parent, kKVWebModeWait)) return false;
  mnExpectedBytes = expectedBytes;
  mnBytesReceived = 0;
  auto bar = ControlAs<cIJQWinSlider>(kKVWebProgressBarID, kIIDJQWinSlider);
  if (!bar) return Fail();
  mnProgressMax = bar->GetMax();
  mnProgressEnd = mnProgressMax;
  SetBar(1);
  // The status stays 3 until the wait is over: 2 when a done or ended message arrives, 0 when
  // CloseDialog closes it.
  mnWaitStatus = 3;
  SetServiceTarget(mWindow.get());
  mWindow->SetDirty();
  if (cIJQWinMgr* mgr = JQGetWinMgr()) mgr->InvalidateAll();
  StartListening({kMsgKVWebWaitTick, kMsgKVWebWaitDone, kMsgKVWebWaitCancel, kMsgKVWebCancelRequest});
  UpdateControls();
  // The animation: a tick stamped now, posted again and again until the wait ends.
  if (cIJQMessageServer* server = JQGetMessageServer()) {
    cJQRefPtr<cJQMessage> tick(JQNewMessage());
    tick->SetType(kMsgKVWebWaitTick);
    // Data 0 holds the time of the last step and data 1 the seconds between steps; DoMessage
    // renews the stamp each time it moves the bar.
    tick->SetData0(Now());
    tick->SetData1(kKVWebWaitInterval);
    tick->SetData2(1);  // repeat
    server->Post(tick.get(), false);
  }
  return true;
}

void cKVWebServiceDialog::ApplyProgress() {
  if (mnMode == kKVWebModeWait) SetBar(mnProgress);
}

void cKVWebServiceDialog::SetBar(sint32 value) {
  // The value is stored even when the control is missing, since the upload and wait steps decide
  // by mnProgress and not by the slider.
  mnProgress = value;
  if (auto bar = ControlAs<cIJQWinSlider>(kKVWebProgressBarID, kIIDJQWinSlider)) {
    bar->SetValue(value);
    bar->GetWindow()->SetDirty();
  }
}

void cKVWebServiceDialog::CountBytes(uint32 extra) {
  // A byte count the job did not announce keeps the bar at 1 until the job ends.
  if (mnExpectedBytes == 0) return;
  // The extra bytes are those of a job still running. They count for this one calculation and are
  // not added to the total.
  const uint64 bytes = mnBytesReceived + extra;
  // The product is taken in 64 bits: 50,000,000 bytes times a maximum of 100 would not fit in 32.
  // With 200,000 bytes expected, 50,000 give 25.
  const sint32 computed = sint32(std::min<uint64>(uint64(mnProgressMax), bytes * uint64(mnProgressMax) / mnExpectedBytes));
  // The bar never runs backwards: a lower result keeps the present value, and the whole stays
  // between 1 and the maximum.
  SetBar(std::max(1, std::min(mnProgressMax, std::max(mnProgress, computed))));
}

bool cKVWebServiceDialog::RunModal() {
  cIJQWinMgr* mgr = JQGetWinMgr();
  if (!mgr || !mWindow) return false;
  // A message handled in the loop may let go of the last outside reference, so the dialog holds
  // itself until this function is done.
  cJQRefPtr<cKVWebServiceDialog> self(this);
  // The loop's window is held separately, because a mode started inside the loop replaces mWindow.
  cJQRefPtr<cIJQWin> window(mWindow);
  window->Show();
  // While this is set CloseWindow does not destroy the window, which the loop is still using.
  mbModal = true;
  const uint32 answer = mgr->DoModal(window.get());
  mbModal = false;
  if (answer == kModalBroken) {
    // A broken loop gives no answer of the user's, so the current mode is put back to its
    // undecided value, 2 for the input modes and 3 for the jobs.
    if (mnMode == kKVWebModeLogin || mnMode == kKVWebModeText) mnResult = 2;
    if (mnMode == kKVWebModeChecklist) mnChecklistResult = 2;
    if (mnMode == kKVWebModeUpload) mnUploadStatus = 3;
    if (mnMode == kKVWebModeWait) mnWaitStatus = 3;
    // The failed mode has ended: a late message of its job does not make it
    // a finished one.
    StopListening();
  }
  // A mode started inside the loop (by the caller's job) ended the loop's
  // window and made its own: the loop's window goes now, the new one stays.
  if (window.get() != mWindow.get()) {
    if (cIJQWin* parent = window->GetParent()) parent->RemoveChild(window.get());
    window->Destroy();
    mgr->InvalidateAll();
  }
  // A dialog ended inside the loop goes now.
  if (mWindow && !mWindow->IsVisible()) CloseWindow();
  return answer != kModalBroken;
}

void cKVWebServiceDialog::CloseWindow() {
  // The local reference keeps the window alive after mWindow is cleared, until it has been taken
  // from its parent and destroyed.
  cJQRefPtr<cIJQWin> window(mWindow);
  if (!window) return;
  window->Hide();
  // The web service stops reporting to the window now: a mode started before
  // the loop lets go makes a window of its own and the old one goes with the loop.
  SetServiceTarget(nullptr);
  if (mbModal) {
    // The loop ends first; RunModal removes the window after it.
    EndModalDialog(window.get(), 0);
    return;
  }
  mWindow.Clear();
  mNameField.Clear();
  mPasswordField.Clear();
  // The caller reads the checks back after the dialog has ended, when the
  // list's rows are gone with its window.
  if (mChecklist) {
    // The checks are copied whatever the result was, and ReadChecklist falls back on this copy
    // once mChecklist is empty.
    mClosedChecks.clear();
    for (sint32 row = 0; row < mChecklist->GetItemCount(); ++row) {
      cJQString name;
      uint32 on = 0;
      if (mChecklist->GetCellText(row, 1, name) && mChecklist->GetCellData(row, 0, &on))
        mClosedChecks.emplace_back(name.StdString(), on ? 1 : 0);
    }
    mChecklist.Clear();
  }
  if (cIJQWin* parent = window->GetParent()) parent->RemoveChild(window.get());
  window->Destroy();
  if (cIJQWinMgr* mgr = JQGetWinMgr()) mgr->InvalidateAll();
}

bool cKVWebServiceDialog::CloseDialog() {
  CloseWindow();
  // Both job statuses are overwritten here, so an outcome still needed has to be read before the
  // dialog is closed.
  mnUploadStatus = 2;
  mnWaitStatus = 0;
  StopListening();
  return true;
}

// ---------------------------------------------------------------- listening

void cKVWebServiceDialog::StartListening(std::initializer_list<uint32> types) {
  // A mode's list of types replaces the previous one and is not added to it.
  StopListening();
  cIJQMessageServer* server = JQGetMessageServer();
  if (!server) return;
  for (uint32 type : types)
    if (server->AddListener(static_cast<cIJQMessageListener*>(this), type)) mListening.push_back(type);
}

void cKVWebServiceDialog::StopListening() {
  cIJQMessageServer* server = JQGetMessageServer();
  // The mode's own reposts (the wait's animation, the upload's full-bar
  // countdown) end with it: still queued, they would drive the next mode.
  if (server) server->CancelPostsTo(static_cast<cIJQMessageListener*>(this));
  if (mListening.empty()) return;
  std::vector<uint32> types;
  // The list is emptied before the calls go out, so a StopListening reached from inside one of
  // them finds nothing to remove twice.
  types.swap(mListening);
  if (server)
    for (uint32 type : types) server->RemoveListener(static_cast<cIJQMessageListener*>(this), type);
}

void cKVWebServiceDialog::PostToTarget(uint32 type) {
  cIJQMessageServer* server = JQGetMessageServer();
  // Without a job to tell, the message is simply not sent.
  if (!mJobTarget || !server) return;
  cJQRefPtr<cJQMessage> message(JQNewMessage());
  message->SetType(type);
  server->PostTo(message.get(), mJobTarget.get());
}

void cKVWebServiceDialog::Repost(cIJQMessage* message) {
  // To this dialog alone: the server delivers directed messages posted during
  // a pass in the next pass, where a general post would be delivered again in
  // the same pass (the queue is drained), and the loop would never let go.
  if (cIJQMessageServer* server = JQGetMessageServer())
    server->PostTo(message, static_cast<cIJQMessageListener*>(this));
}

// ---------------------------------------------------------------- input

void cKVWebServiceDialog::Cancel() {
  switch (mnMode) {
    // For login and checklist 0 means accepted, 1 cancelled, and 2 is the value set before any
    // answer.
    case kKVWebModeLogin: mnResult = 1; break;
    case kKVWebModeText:
      if (auto field = ControlAs<cIJQWinTextEdit>(kKVWebTextFieldID, kIIDJQWinTextEdit)) {
        uint32 anchor = 0, end = 0;
        field->GetSelection(&anchor, &end);
        // A selection made backwards has its anchor behind its end; ordering the two turns anchor
        // 9 and end 4 into the range 4 to 9. mnResult keeps the 2 from BeginMode.
        mnScrollFirst = sint32(std::min(anchor, end));
        mnScrollLast = sint32(std::max(anchor, end));
      }
      mbCheckPending = true;
      break;
    case kKVWebModeChecklist: mnChecklistResult = 1; break;
    case kKVWebModeUpload:
    case kKVWebModeWait:
      // The job is told before its reference is dropped, because PostToTarget sends nothing
      // without a target.
      PostToTarget(mnMode == kKVWebModeUpload ? kMsgKVWebUploadCancel : kMsgKVWebWaitCancel);
      mJobTarget.Clear();
      // A wait tick that still arrives sees this and is not posted again.
      mbCancelled = true;
      // The mode has ended: the messages of the job it let go (a late end or
      // done) no longer reach it and change nothing of its outcome, and the
      // message server lets go of the dialog.
      StopListening();
      break;
    default: break;
  }
  CloseWindow();
}

void cKVWebServiceDialog::UpdateOK() {
  // Any text counts, spaces too; only an empty field keeps the button disabled.
  const bool ready = !EditText(mNameField.get()).empty() && !EditText(mPasswordField.get()).empty();
  SetControlFlag(kKVWebOKID, winflag_enabled, ready);
}

void cKVWebServiceDialog::StoreLogin() {
  msName.AssignCString(EditText(mNameField.get()).c_str());
  msPassword.AssignCString(EditText(mPasswordField.get()).c_str());
  // Both parts are needed for a success of 0; with either one empty the result is 2.
  mnResult = !msName.IsEmpty() && !msPassword.IsEmpty() ? 0 : 2;
  // The service is left alone when the box agrees with its setting. Switching the automatic login
  // on needs a yes to the question, and switching it off does not.
  if (mbRememberMe == GetServiceAutoLogin()) return;
  if (mbRememberMe && AskRememberMe(Text(22, 13)) != sint32(kMsgBoxYes)) return;
  SetServiceAutoLogin(mbRememberMe);
}

bool cKVWebServiceDialog::OnTextFocus(cIJQWin* focus) {
  // The first key in a field not yet touched replaces its text.
  cIJQWinTextEdit* field = nullptr;
  bool* untouched = nullptr;
  if (mNameField && focus == mNameField->GetWindow()) {
    field = mNameField.get();
    untouched = &mbNameUntouched;
  } else if (mPasswordField && focus == mPasswordField->GetWindow()) {
    field = mPasswordField.get();
    untouched = &mbPasswordUntouched;
  }
  if (!field || !*untouched) return false;
  // Emptying the field before the key arrives makes the typed character replace the old text
  // instead of joining it. It happens once for each field.
  field->SetText(nullptr, 0, false);
  *untouched = false;
  if (field == mPasswordField.get()) {
    // The password field also changes to its own font at this moment, and the suggested text is
    // already gone by then.
    if (cIJQWinCtrlMgr* controls = JQGetWinCtrlMgr())
      if (cIJQFont* font = controls->GetFont(kKVPasswordFontID)) field->SetFont(font);
    field->RemoveFlags(kTextEditClipboard);
  }
  return true;
}

bool cKVWebServiceDialog::HandleMessage(cIJQWin* window, cJQWinMessage* message) {
  if (!message) return false;
  // Closing the window or ending the job may drop the last outside reference while this function
  // is still running.
  cJQRefPtr<cKVWebServiceDialog> self(this);
  cIJQWinMgr* mgr = JQGetWinMgr();
  switch (message->type) {
    case kWinMsgSetFocus:
      // Only the first focus of the dialog window itself is passed on to a field, so returning to
      // the dialog later does not move the caret again.
      if (mbFocusDone || !mWindow || window != mWindow.get() || !mgr) break;
      if (mnMode == kKVWebModeLogin && mNameField) {
        mbFocusDone = true;
        mgr->SetFocus(mNameField->GetWindow());
        mNameField->SetSelection(0, mNameField->GetTextLength());
        return true;
      }
      if (mnMode == kKVWebModeText) {
        if (auto field = ControlAs<cIJQWinTextEdit>(kKVWebTextFieldID, kIIDJQWinTextEdit)) {
          mbFocusDone = true;
          mgr->SetFocus(field->GetWindow());
          // A range that ended exactly at the end of the field's former text is stretched to the
          // end of the present one: with a former length of 5, a last of 5 becomes the new length.
          if (mnScrollLast == sint32(msPreviousText.Length())) mnScrollLast = sint32(field->GetTextLength());
          field->SetSelection(uint32(mnScrollFirst), uint32(mnScrollLast));
          return true;
        }
      }
      break;
    case kWinMsgKeyPreview: {
      // The preview wraps the real key message: p2 is its type, p3 points to it, and its own p1
      // holds the key code.
      const auto* key = reinterpret_cast<const cJQWinMessage*>(message->p3);
      if (uint32(message->p2) != kWinMsgKeyDown || !key || !mWindow) break;
      const uint32 code = uint32(key->p1);
      // Escape cancels in each mode, and it is tested before the keys that belong to one mode.
      if (code == 27) {
        Cancel();
        return true;
      }
      if (mnMode == kKVWebModeLogin) {
        cIJQWin* focus = mgr ? mgr->GetFocus() : nullptr;
        if (code == 13) {
          cIJQWin* ok = Control(kKVWebOKID);
          // Enter does the same as the OK button. With the button disabled the key is swallowed
          // and the dialog stays open.
          if (ok && ok->IsEnabled()) {
            StoreLogin();
            CloseWindow();
          }
          return true;
        }
        if (code == 9 && mNameField && mPasswordField && mgr) {
          // Tab goes from the name to the password, and from anywhere else to the name.
          const bool fromName = focus == mNameField->GetWindow();
          cIJQWinTextEdit* next = fromName ? mPasswordField.get() : mNameField.get();
          mgr->SetFocus(next->GetWindow());
          // A field not yet typed in is selected as a whole, to show that the next key will
          // replace its text.
          if (fromName ? mbPasswordUntouched : mbNameUntouched) next->SetSelection(0, next->GetTextLength());
          return true;
        }
        // The return value is false even when the field was cleared, so the key still travels on
        // to it. Escape, Enter and Tab return earlier and clear nothing.
        OnTextFocus(focus);
        return false;
      }
      if (mnMode == kKVWebModeChecklist && code == 13) {
        mnChecklistResult = 0;
        CloseWindow();
        return true;
      }
      break;
    }
    case kMsgKVWebJobDone:
      if (message->p1 != 0) break;
      // A finished job's bytes join the total for good, whereas a progress report below passes its
      // count only as extra bytes. Repeated reports of one job are therefore not counted twice.
      mnBytesReceived += uint32(message->p2);
      if (mnMode == kKVWebModeUpload) CountBytes(0);
      if (mnMode == kKVWebModeWait) PostToTarget(kMsgKVWebWaitDone);
      return true;
    case kMsgKVWebJobProgress:
      if (message->p1 != 1) break;
      if (mnMode == kKVWebModeUpload) CountBytes(uint32(message->p2));
      return true;
    case kMsgTextEditChanged:
      if (mnMode == kKVWebModeLogin) UpdateOK();
      // The notice is not used up here; returning false lets other handling go on.
      return false;
    case kWinMsgCommand: {
      const uint32 code = uint32(message->p1), id = uint32(message->p2);
      // The Cancel button and the cancel command end the mode in the same way.
      if ((code == kBtnNotifyClick && id == kKVWebCancelID) || code == kKVWebCancelCommand) {
        Cancel();
        return true;
      }
      if (code == kBtnNotifyClick && id == kKVWebOKID) {
        if (mnMode == kKVWebModeLogin) StoreLogin();
        if (mnMode == kKVWebModeText) mnResult = 0;
        if (mnMode == kKVWebModeChecklist) mnChecklistResult = 0;
        CloseWindow();
        return true;
      }
      if (code == kBtnNotifyToggled && id == kKVWebRememberID && mnMode == kKVWebModeLogin) {
        mbRememberMe = message->p3 != 0;
        return true;
      }
      // A selection change is taken as it is: it also comes from the arrow
      // keys, Home and End moving through the rows, which leave every check.
      if (code == kMsgTileViewSelect && id == kKVWebChecklistID && mnMode == kKVWebModeChecklist) return true;
      if (code == kMsgTileViewItemLeftPress && id == kKVWebChecklistID && mnMode == kKVWebModeChecklist &&
          mChecklist) {
        // A click on a row turns its check over, also on a row already chosen.
        const sint32 row = sint32(message->p3);
        uint32 on = 0;
        // A press outside the rows gives a negative row or one without data, and changes nothing.
        // Otherwise data and picture are changed together so that they agree.
        if (row >= 0 && mChecklist->GetCellData(row, 0, &on)) {
          on = on ? 0 : 1;
          mChecklist->SetCellData(row, 0, on);
          mChecklist->SetCellImage(row, 0, on ? mCheckedImage.get() : mUncheckedImage.get());
        }
        return true;
      }
      break;
    }
    default: break;
  }
  return cKVWinEventHandler::HandleMessage(window, message);
}

// ---------------------------------------------------------------- job messages

bool cKVWebServiceDialog::DoMessage(cIJQMessage* message) {
  if (!message) return false;
  // StopListening makes the message server let go of the dialog, which must live until the end of
  // this function.
  cJQRefPtr<cKVWebServiceDialog> self(this);
  const uint32 type = message->GetType();
  switch (type) {
    case kMsgKVWebCancelRequest:
      // The job is told directly and keeps its place as target, and the window stays open. The
      // mode ends later, with the message that reports the upload as done or ended.
      if (mnMode == kKVWebModeUpload && message->HasData0() && mJobTarget) {
        cJQRefPtr<cJQMessage> cancel(JQNewMessage());
        cancel->SetType(kMsgKVWebUploadCancel);
        mJobTarget->DoMessage(cancel.get());
      }
      return true;
    case kMsgKVWebUploadEnded:
    case kMsgKVWebWaitDone:
    case kMsgKVWebWaitEnded: {
      const bool upload = type == kMsgKVWebUploadEnded;
      // A message meant for the other job mode is taken and has no effect.
      if (mnMode != (upload ? kKVWebModeUpload : kKVWebModeWait)) return true;
      CloseWindow();
      (upload ? mnUploadStatus : mnWaitStatus) = 2;
      StopListening();
      return true;
    }
    case kMsgKVWebUploadDone: {
      if (mnMode != kKVWebModeUpload || !mWindow) return true;
      const uint32 now = Now();
      // The first pass fills the bar, stamps the message and sends it round again, so the full bar
      // can be seen before the window closes.
      if (mnProgress < mnProgressEnd) {
        SetBar(mnProgressEnd);
        message->SetData0(now);
        Repost(message);
      } else if (message->HasData0() && uint32(message->GetData0()) >= now) {
        Repost(message);
      } else {
        CloseWindow();
        // The job hears of the end only now, after the window has closed.
        if (mJobTarget) mJobTarget->DoMessage(message);
        mnUploadStatus = 1;
        StopListening();
      }
      return true;
    }
    case kMsgKVWebWaitTick: {
      // Dropped once the wait was cancelled or has ended: the loop ends.
      if (mnMode != kKVWebModeWait || mbCancelled || !mWindow) return true;
      const uint32 now = Now();
      const uint32 stamp = uint32(message->GetData0()), interval = uint32(message->GetData1());
      if (now >= stamp + interval) {
        message->SetData0(now);
        sint32 next;
        // The bar steps from 1 straight to the step value and so stays on its multiples: with a
        // step of 10 and an end of 100 it shows 1, 10, 20 up to 100, then 0, then 10 again.
        if (mnProgress <= 0 || mnProgress == 1)
          next = kKVWebWaitStep;
        else if (mnProgress < mnProgressEnd)
          next = std::min(mnProgressEnd, mnProgress + kKVWebWaitStep);
        else
          next = 0;
        SetBar(next);
      }
      // The tick goes round whether or not a step was due; this repost is what keeps the animation
      // running.
      Repost(message);
      return true;
    }
    default: return false;
  }
}

// ---------------------------------------------------------------- factory and director

cIJQUnknown* KVNewWebServiceDialog() {
  // When memory runs out the factory returns null and does not throw.
  auto* dialog = new (std::nothrow) cKVWebServiceDialog();
  return dialog ? static_cast<cIJQWinEventHandler*>(dialog) : nullptr;
}

namespace {

class cKVWebServiceDialogDirector : public cJQCOMDirector {
 public:
  // Registering the factory under its class id lets the component system create the dialog without
  // knowing the class.
  cKVWebServiceDialogDirector() { RegisterClass(kCLSIDKVWebServiceDialog, &KVNewWebServiceDialog); }
  uint32 GetDirectorId() override { return kKVWebServiceDialogDirectorId; }
};

}  // namespace

cIJQCOMDirector* KVGetWebServiceDialogDirector() {
  // The director is made at the first call and never deleted, so it stays valid for code that
  // still runs while the program shuts down.
  static cKVWebServiceDialogDirector* director = new cKVWebServiceDialogDirector();
  return director;
}
