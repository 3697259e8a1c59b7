#include "app/screens/KVMainWindow.h"

#include <utility>

#include "app/screens/KVScriptDialog.h"
#include "draw2d/JQPaintContextIf.h"
#include "framework/core/JQApp.h"
#include "framework/core/JQAttributeObjectIf.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQEventMessageBridge.h"
#include "framework/core/JQFrameWork.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQCursor.h"
#include "framework/util/JQLocale.h"
#include "framework/util/JQLog.h"
#include "graphics/JQGraphic4Events.h"
#include "ui/controls/JQWinBtn.h"
#include "ui/manager/JQWinMgr.h"
#include "ui/window/JQWinUtil.h"

namespace {

tKVScreenMaker gScreenMakers[kKVLastMadeScreen + 1] = {};
tKVToolTipManagerMaker gToolTipManagerMaker = nullptr;

constexpr uint32 kVK_F4 = 115;
// The framework message listener's interface id.
constexpr uint32 kIIDMessageListener = 0x452294AA;

}  // namespace

bool KVSetScreenMaker(sint32 screen, tKVScreenMaker maker) {
  if (screen < kKVFirstMadeScreen || screen > kKVLastMadeScreen) return false;
  gScreenMakers[screen] = maker;
  return true;
}

tKVScreenMaker KVGetScreenMaker(sint32 screen) {
  if (screen < kKVFirstMadeScreen || screen > kKVLastMadeScreen) return nullptr;
  return gScreenMakers[screen];
}

void KVSetToolTipManagerMaker(tKVToolTipManagerMaker maker) { gToolTipManagerMaker = maker; }
tKVToolTipManagerMaker KVGetToolTipManagerMaker() { return gToolTipManagerMaker; }

cIKVMainWindowAccess* KVGetMainWindowAccess() {
  cIJQFrameWork* framework = JQFrameWorkInstance();
  cIJQApp* app = framework ? framework->GetAppObject() : nullptr;
  cIKVMainWindowAccess* access = nullptr;
  if (!app || !app->QueryInterface(kIIDKVMainWindowAccess, reinterpret_cast<void**>(&access)) || !access)
    return nullptr;
  // The application outlives everything that asks: no reference is kept.
  access->Release();
  return access;
}

cIKVMainWindow* KVGetMainWindow() {
  cIKVMainWindowAccess* access = KVGetMainWindowAccess();
  return access ? access->GetMainWindow() : nullptr;
}

// ---- Main window ------------------------------------------------------------------------------

cKVMainWindow::cKVMainWindow() = default;

cKVMainWindow::~cKVMainWindow() {
  if (cIJQValueMessageServer* values = JQGetValueMessageServer()) values->CancelPostsTo(&mValueListener);
}

bool cKVMainWindow::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVMainWindow) {
    *out = static_cast<cIKVMainWindow*>(this);
  } else if (iid == kIIDJQWinMsgHook) {
    *out = static_cast<cIJQWinMsgHook*>(this);
  } else {
    return cJQWin::QueryInterface(iid, out);
  }
  AddRef();
  return true;
}

void cKVMainWindow::SetCursorId(uint32 id) {
  cIJQWinMgr* mgr = GetWindowMgr();
  if (cIJQCursorManager* cursors = mgr ? mgr->GetCursorManager() : nullptr) cursors->SetCurrentById(id);
}

void cKVMainWindow::Leave() {
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  // A quit that ended the leave question is in the queue already: a second
  // one would replace its exit code with 0.
  const bool quitPending = std::exchange(mbQuitPending, false);
  Destroy();
  if (quitPending) return;
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) framework->RequestQuit(0);
}

void cKVMainWindow::RequestScreen(sint32 screen) {
  if (screen == kKVScreenLeaveRequested && mnCurrentScreen == kKVScreenNone) {
    // Nothing was shown yet: there is nothing to confirm.
    Leave();
    return;
  }
  // The leave question is on its way: its answer decides the next screen. A
  // click taken before it shows (the same frame) would otherwise switch the
  // screen under the question, or ask it a second time. Leaving outright (a
  // signal) still goes through.
  if (mnRequestedScreen == kKVScreenLeaveAsked && screen != kKVScreenLeave) return;
  mnRequestedScreen = screen;
}

void cKVMainWindow::DropScreen(bool later) {
  cJQRefPtr<cIJQWin> screen = std::move(mScreen);
  if (!screen) return;
  screen->RemoveMessageHook(this);
  if (later) {
    DeleteChildLater(screen.get());
  } else {
    // Destroyed, not only removed: a screen may hold registrations that keep
    // it alive (the pattern editors' tool-quit listener holds a reference),
    // and one that outlived the main window would be freed only when the
    // framework's message server goes, after the window manager it calls.
    DestroyChild(screen.get());
  }
}

cJQRefPtr<cIJQWin> cKVMainWindow::MakeScreen(sint32 screen) {
  cJQRefPtr<cIJQWin> window;
  if (screen == kKVScreenMainMenu) {
    if (!mCloseRelay) StartCloseRelay();
    cJQRefPtr<cKVMainMenu> menu(new cKVMainMenu(this));
    if (menu->Create()) window = static_cast<cIJQWin*>(menu.get());
  } else if (tKVScreenMaker maker = KVGetScreenMaker(screen)) {
    window.Attach(maker(this));
  }
  return window;
}

bool cKVMainWindow::UpdateScreen() {
  if (mnRequestedScreen == mnCurrentScreen) return true;
  // A dialog's loop runs the passes that call this update. The screen shown
  // stays while it runs: the screen that opened the dialog (and holds it, or
  // waits in its handler for the answer) would otherwise be torn down under
  // the question, which would end unanswered, and a leave question would be
  // put on top of the dialog. The request is applied when the loop has
  // ended. Leaving after a confirmed leave question still goes.
  if (mnRequestedScreen != kKVScreenLeave) {
    cIJQWinMgr* mgr = GetWindowMgr();
    if (mgr && mgr->IsModal()) return true;
  }
  if (mnRequestedScreen == kKVScreenLeaveRequested) {
    if (cIJQValueMessageServer* values = JQGetValueMessageServer()) {
      cJQValueMessage confirm(kMsgKVConfirmLeave, 0, 0, 0);
      values->PostTo(&confirm, &mValueListener);
    }
    mnRequestedScreen = kKVScreenLeaveAsked;
    return true;
  }
  if (mnRequestedScreen == kKVScreenLeaveAsked) return true;

  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  SetCursorId(kKVCursorBusy);
  DropScreen(true);
  mnCurrentScreen = mnRequestedScreen;
  if (mnCurrentScreen == kKVScreenLeave) {
    Leave();
    return true;
  }
  cJQRefPtr<cIJQWin> screen = MakeScreen(mnCurrentScreen);
  if (screen) {
    mScreen = screen;
    screen->AddMessageHook(this);
    AddChild(screen.get());
    if (screen->GetWidth() != GetWidth() || screen->GetHeight() != GetHeight()) screen->SetSize(GetWidth(), GetHeight());
  }
  TakeFocusIfNone();
  SetCursorId(kKVCursorNormal);
  return true;
}

void cKVMainWindow::TakeFocusIfNone() {
  // Keys go to the focused window and its ancestors, or to the manager's root
  // when no window has the focus (at the start, and after a switch took the
  // window that had it). The root's preview never reaches this window, and
  // Alt+F4 would do nothing until a control was clicked.
  cIJQWinMgr* mgr = GetWindowMgr();
  if (!mgr) return;
  cIJQWin* focus = mgr->GetFocus();
  if (focus && focus != mgr->GetMainWindow()) return;
  mgr->SetFocus(this);
}

bool cKVMainWindow::HookMessage(cIJQWin*, cJQWinMessage* message) {
  if (!message || message->type != kWinMsgCommand || uint32(message->p1) != kBtnNotifyClick) return false;
  const uint32 id = uint32(message->p2);
  if (id == kKVExitButtonID) {
    RequestScreen(kKVScreenLeaveRequested);
    return true;
  }
  if (id == kKVMenuButtonID) {
    RequestScreen(kKVScreenMainMenu);
    return true;
  }
  return false;
}

bool cKVMainWindow::ProcessMessage(cJQWinMessage* message) {
  if (message && message->type == kWinMsgKeyPreview && uint32(message->p2) == kWinMsgKeyDown && message->p3) {
    const auto* key = reinterpret_cast<const cJQWinMessage*>(message->p3);
    if (uint32(key->p1) == kVK_F4 && (uint32(key->p2) & kWinModAlt)) {
      cIJQWinMgr* mgr = GetWindowMgr();
      if (!(mgr && mgr->IsModal()) && !IsLeavePending()) RequestScreen(kKVScreenLeaveRequested);
      return true;
    }
  }
  return cJQWin::ProcessMessage(message);
}

bool cKVMainWindow::IsLeavePending() const {
  // The screen shown is never 11 or 12 (an update turns those requests into
  // the question); a leave already asked for or being asked is pending in the
  // request, and a second one would ask the question twice.
  auto leaving = [](sint32 s) { return s == kKVScreenLeaveAsked || s == kKVScreenLeaveRequested; };
  return leaving(mnCurrentScreen) || leaving(mnRequestedScreen);
}

bool cKVMainWindow::OnCloseRequest() {
  cIJQWinMgr* mgr = GetWindowMgr();
  if (!IsLeavePending() && !(mgr && mgr->IsModal())) RequestScreen(kKVScreenLeaveRequested);
  return true;
}

void cKVMainWindow::ConfirmLeave() {
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  cJQRefPtr<cKVMessageDialog> dialog(new cKVMessageDialog(kKVScriptQuestion));
  const sint32 screen = mnCurrentScreen;
  if (screen == 1 || screen == 2 || screen == 3 || screen == 5)
    dialog->SetText(8, 32, kKVLeaveListGroup);
  else
    dialog->SetText(3, 7, kKVLeaveEditorGroup);
  const sint32 result = dialog->DoModal(this, true);
  if (result == 1) {
    // The second button: stay on the screen that was shown.
    mnRequestedScreen = mnCurrentScreen;
    return;
  }
  if (uint32(result) == kJQModalQuit) {
    // The program was asked to quit while the question was up: its loop ended
    // and left that quit (with its code) for the main loop.
    mbQuitPending = true;
    JQ_LOG("Application", kJQLogAlways, "leaving: the program was asked to quit during the leave question");
  } else {
    JQ_LOG("Application", kJQLogAlways, "leaving: the user confirmed the leave question");
  }
  if (cIJQMessageServer* server = JQGetMessageServer()) {
    cJQRefPtr<cJQMessage> leaving(JQNewMessage());
    if (leaving) {
      leaving->SetType(kMsgKVLeaving);
      server->Send(leaving.get());
    }
  }
  mnRequestedScreen = kKVScreenLeave;
}

void cKVMainWindow::CentreModalDialogs() {
  auto centre = [](cIJQWin* parent) {
    if (!parent) return;
    parent->ForEachChild(
        kIIDJQWin,
        [](cIJQWin* owner, uint32, void* child, void*) {
          auto* dialog = static_cast<cIJQWin*>(child);
          if (dialog->GetFlag(winflag_modal))
            dialog->MoveTo((owner->GetWidth() - dialog->GetWidth()) / 2, (owner->GetHeight() - dialog->GetHeight()) / 2);
          return true;
        },
        nullptr);
  };
  centre(this);
  centre(mScreen.get());
}

bool cKVMainWindow::Draw() {
  if (mScreen && (mScreen->GetWidth() != GetWidth() || mScreen->GetHeight() != GetHeight()))
    mScreen->SetSize(GetWidth(), GetHeight());
  // The dialogs were centred on this window (or on the screen, of the same
  // size) at the size it had when they opened. One running its loop while
  // the window shrank would stay where the old size put it, its buttons out
  // of reach with nothing else to end the loop: it is centred again.
  if (GetWidth() != mnDrawnWidth || GetHeight() != mnDrawnHeight) {
    if (mnDrawnWidth >= 0) CentreModalDialogs();
    mnDrawnWidth = GetWidth();
    mnDrawnHeight = GetHeight();
  }
  // The window covers the output window's whole client area and is drawn
  // first: clearing it leaves nothing of earlier frames where no screen
  // control draws (a window made larger than a screen's layout, or the place
  // of a dialog that went).
  if (cIJQPaintContext* paint = GetDrawContext()) {
    paint->PushAttributes();
    paint->SetBlendMode(0);
    paint->SetColor(0xFF000000);
    paint->FillRect({0, 0, GetWidth(), GetHeight()});
    paint->PopAttributes();
  }
  return cJQWin::Draw();
}

bool cKVMainWindow::Create() {
  if (mbCreated) return true;
  if (cIKVMainWindowAccess* access = KVGetMainWindowAccess()) {
    mApplication = access;
    mApplicationLink = access->GetOptions();
  }
  if (!cJQWin::Create()) return false;
  mbCreated = true;
  if (tKVToolTipManagerMaker maker = KVGetToolTipManagerMaker()) {
    cJQRefPtr<cIJQUnknown> manager;
    manager.Attach(maker());
    cJQRefPtr<cIJQSystemService> service;
    if (manager && manager->QueryInterface(kIIDJQSystemService, service.AsOutVoid()) && service->Start())
      mToolTipManager = manager;
  }
  return true;
}

bool cKVMainWindow::Destroy() {
  if (!mbCreated) return cJQWin::Destroy();
  cJQRefPtr<cIJQWin> self(static_cast<cIJQWin*>(this));
  mbCreated = false;
  StopCloseRelay();
  DropScreen(false);
  if (cJQRefPtr<cIJQUnknown> manager = std::move(mToolTipManager)) {
    cJQRefPtr<cIJQSystemService> service;
    if (manager->QueryInterface(kIIDJQSystemService, service.AsOutVoid())) service->Stop();
  }
  mnCurrentScreen = mnRequestedScreen = kKVScreenLeave;
  mApplicationLink.Clear();
  mApplication.Clear();
  mDocument.Clear();
  if (cIJQValueMessageServer* values = JQGetValueMessageServer()) values->CancelPostsTo(&mValueListener);
  return cJQWin::Destroy();
}

void cKVMainWindow::StartCloseRelay() {
  cIJQCOM* com = JQCOMInstance();
  cJQRefPtr<cIJQEventMessageBridge> bridge;
  if (!com || !com->CreateObject(kCLSIDJQEventMessageBridge, kIIDJQEventMessageBridge, bridge.AsOutVoid()) || !bridge)
    return;
  bridge->SetTarget(&mFrameworkListener);
  cJQServicePtr<cIJQAttributeObject> output(kServiceIdGraphicsOutputWindow, kIIDJQAttributeObject);
  if (output) bridge->Watch(output.get(), kMsgCanvasCloseEvent);
  mCloseRelay = static_cast<cIJQUnknown*>(bridge.get());
}

void cKVMainWindow::StopCloseRelay() {
  cJQRefPtr<cIJQUnknown> relay = std::move(mCloseRelay);
  cJQRefPtr<cIJQEventMessageBridge> bridge;
  if (relay && relay->QueryInterface(kIIDJQEventMessageBridge, bridge.AsOutVoid())) bridge->DropAll();
}

bool cKVMainWindow::cFrameworkListener::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDMessageListener)) return false;
  *out = static_cast<cIJQMessageListener*>(this);
  AddRef();
  return true;
}

bool cKVMainWindow::cFrameworkListener::DoMessage(cIJQMessage* message) {
  if (!message || message->GetType() != kMsgBridgedEvent || uint32(message->GetData0()) != kMsgCanvasCloseEvent)
    return false;
  return mpOwner->OnCloseRequest();
}

bool cKVMainWindow::cValueListener::QueryInterface(uint32 iid, void** out) {
  if (!out || iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQValueMessageListener*>(this);
  AddRef();
  return true;
}

bool cKVMainWindow::cValueListener::DoMessage(cJQValueMessage* message) {
  if (!message || message->mnType != kMsgKVConfirmLeave) return false;
  mpOwner->ConfirmLeave();
  return true;
}

// ---- Main menu --------------------------------------------------------------------------------

bool cKVMainMenu::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVMainMenu) {
    *out = static_cast<cIKVMainMenu*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

bool cKVMainMenu::Create() {
  if (mbCreated) return true;
  if (!cJQWin::Create()) return false;
  mbCreated = true;
  if (cIKVMainWindow* main = KVGetMainWindow()) mpMainWindow = main;
  CreateWindowFromScript(kKVScriptMainMenu, this, nullptr, nullptr, true);
  cJQServicePtr<cIJQLocaleService> locale(kServiceIdLocale, kIIDJQLocaleService);
  const bool english = !locale || locale->GetLanguage() == 1;
  nJQWinUtil::ShowChildByID(this, kKVMenuEnglishID, english, false);
  nJQWinUtil::ShowChildByID(this, kKVMenuOtherID, !english, false);
  return true;
}

bool cKVMainMenu::Destroy() {
  mpMainWindow = nullptr;
  mbCreated = false;
  return cJQWin::Destroy();
}

bool cKVMainMenu::OnCommand(JQValueWord p1, JQValueWord p2) {
  if (uint32(p1) != kBtnNotifyClick) return false;
  const uint32 id = uint32(p2);
  if (id < 1 || id > 4) return false;
  if (mpMainWindow) mpMainWindow->RequestScreen(sint32(id) + 1);
  return true;
}
