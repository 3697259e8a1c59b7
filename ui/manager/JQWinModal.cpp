// Modal windows: DoModal, end requests, the message box and the dialog
// behaviours that go with them.
#include <utility>

#include "framework/core/JQCOM.h"
#include "framework/core/JQMessage.h"
#include "framework/core/JQMessageServer.h"
#include "framework/core/JQValueMessage.h"
#include "ui/manager/JQWinDlgSupport.h"
#include "ui/manager/JQWinMgr.h"

namespace {

void SendModalNotice(uint32 type, cIJQWin* window, sint32 outerLoops) {
  cIJQValueMessageServer* values = JQGetValueMessageServer();
  if (!values) return;
  cJQValueMessage notice(type, window->GetID(), JQValueWord(window), JQValueWord(uint32(outerLoops)));
  values->Send(&notice);
}

}  // namespace

uint32 cJQWinMgr::DoModal(cIJQWin* window) {
  uint32 result = kJQModalNotRun;
  if (!window || !IsRegistered(window)) return result;
  // A window whose loop already runs cannot run a second one.
  if (window->GetFlag(winflag_modal)) return result;
  cIJQWin* parent = window->GetParent();
  const bool adopted = !(parent && IsRegistered(parent));
  if (adopted && !IsRegistered(mMain.p)) return result;
  if (!JQGetValueMessageServer()) return result;

  sWinRef previousFocus, previousModal, keep;
  previousFocus.Set(mFocus.p);
  previousModal.Set(mModal.p);
  keep.Set(window, true);  // a reference even when nobody holds the window yet
  const sint32 outerLoops = mnModalDepth;
  SendModalNotice(kMsgModalBegin, window, outerLoops);

  const bool placed = !adopted || (mMain.p && mMain.p->AddChild(window));
  if (placed) {
    SetFocus(window);
    if (kModalReleasesCapture && mCapture.p != window) SetCapture(nullptr);
    if (kModalShows) window->Show();
    if (kModalToFront) window->BringToFront();

    mModal.Set(window);
    window->SetFlag(winflag_modal, true);
    ++mnModalDepth;
    // Input routed before the loop (commands of clicks still queued) stays
    // away from the windows behind the dialog; the loop routes its own input
    // (a loop run from inside an input handler too).
    const uint64 outerMark = mnModalPostMark;
    mnModalPostMark = NextPostSerial();
    const sint32 outerRouting = std::exchange(RoutingDepth(), 0);
    cIJQFrameWork* idle = mpFramework ? mpFramework : JQFrameWorkInstance();
    result = RunModalLoop(window, idle, kJQModalNotRun, kJQModalQuit);
    RoutingDepth() = outerRouting;
    mnModalPostMark = outerMark;
    --mnModalDepth;
    window->SetFlag(winflag_modal, false);

    // The outer loop's window is modal again; an end request that came for it
    // meanwhile is posted again so that its loop ends right after.
    mModal.Set(previousModal.p);
    if (cIJQWin* outer = previousModal.p) {
      uint32 code = 0;
      if (GetModalResult(outer, &code)) {
        mModalResults.erase(outer);
        EndModal(outer, code);
      }
    }

    if (kModalAlwaysDetach || (kModalDetachIfAdopted && adopted)) {
      if (cIJQWin* now = window->GetParent()) now->RemoveChild(window);
    }

    cIJQWin* focus = previousFocus.p;
    cIJQWin* outer = previousModal.p;
    // Only a window still in the tree takes the focus back: one the dialog's
    // action took out (a deleted field, a closed page) would take keys off screen.
    auto inTree = [&](cIJQWin* w) { return !mMain.p || w == mMain.p || w->HasAncestor(mMain.p); };
    auto outside = [&](cIJQWin* w) {
      return w && IsRegistered(w) && w != window && !window->HasDescendant(w) && inTree(w);
    };
    if (outside(focus)) {
      SetFocus(focus);
    } else if (outside(outer)) {
      SetFocus(outer);
    } else if (mFocus.p && (mFocus.p == window || window->HasDescendant(mFocus.p))) {
      SetFocus(nullptr);
    }
    if (idle) idle->RunIdlePass();
  }

  SendModalNotice(kMsgModalEnd, window, outerLoops);
  return result;
}

bool cJQWinMgr::EndModal(cIJQWin* window, uint32 code) { return PostEvent(kWinMsgDlgEnd, JQValueWord(window), code); }

void cJQWinMgr::SetModalResult(cIJQWin* window, uint32 code) {
  if (!IsRegistered(window)) return;
  mModalResults[window] = sModalResult{window->GetSerial(), code};
}

bool cJQWinMgr::GetModalResult(cIJQWin* window, uint32* code) {
  auto it = mModalResults.find(window);
  if (it == mModalResults.end()) return false;
  if (!IsRegistered(window) || window->GetSerial() != it->second.serial) {
    mModalResults.erase(it);
    return false;
  }
  if (code) *code = it->second.code;
  return true;
}

uint32 cJQWinMgr::RunModalLoop(cIJQWin*, cIJQFrameWork*, uint32 defaultCode, uint32) { return defaultCode; }

sint32 cJQWinMgr::MessageBox(const char* message, const char* title, uint32 buttons) {
  sint32 result = -1;
  // A listener of the framework's message server may provide the dialog.
  cIJQUnknown* provided = nullptr;
  if (cIJQMessageServer* server = JQGetMessageServer()) {
    cJQRefPtr<cJQMessage> request(JQNewMessage());
    if (request) {
      request->SetType(kMsgMessageBoxRequest);
      request->SetData0(kIIDJQWinMsgBox);
      request->SetData1(JQMessageWord(&provided));
      server->Send(request.get());
    }
  }
  cIJQWinMsgBox* box = nullptr;
  if (provided) {
    if (!provided->QueryInterface(kIIDJQWinMsgBox, reinterpret_cast<void**>(&box))) box = nullptr;
    provided->Release();
  }
  if (!box) {
    if (cIJQCOM* com = JQCOMInstance())
      if (!com->CreateObject(kJQWinDlgClassID, kIIDJQWinMsgBox, reinterpret_cast<void**>(&box))) box = nullptr;
  }
  if (!box) return result;
  if (box->SetMessageAndTitle(message ? message : "", title ? title : "", buttons)) {
    if (cIJQWin* window = box->GetWindow()) {
      cJQRefPtr<cIJQWin> hold(window);
      result = sint32(DoModal(window));
      window->Destroy();
    }
  }
  box->Release();
  return result;
}

// ---- Dialog behaviours --------------------------------------------------------------------

bool JQWinDlgOnKeyDown(cIJQWin* dialog, JQValueWord key, JQValueWord modifiers) {
  if (!dialog) return false;
  cIJQWin* child = dialog->FindChildByTag(uint32(key), uint32(modifiers));
  if (!child) return false;
  cIJQWinMgr* mgr = dialog->GetWindowMgr();
  if (!mgr) {
    cJQWinMessage down(kWinMsgKeyDown, key, modifiers, 0);
    return child->ProcessMessage(&down);
  }
  mgr->SetFocus(child);
  return mgr->SendMessage(child, kWinMsgKeyDown, key, modifiers, 0);
}

bool JQWinDlgEndDialog(cIJQWin* dialog, uint32 code) {
  cIJQWinMgr* mgr = dialog ? dialog->GetWindowMgr() : nullptr;
  return mgr ? mgr->EndModal(dialog, code) : false;
}
