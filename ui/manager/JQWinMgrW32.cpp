/*
 * Carries input, drawing and focus between the Windows output window and the portable window
 * manager. ConnectOutput puts three listeners on the host's message server; DoMessage hands each
 * message to the handler for its type, which draws, fits the main window, posts a broadcast or
 * routes a rebuilt window message through the base class. PostEvent goes the other way and turns
 * window messages into native ones for the host to post. A dialog's end request posted that way is
 * picked out of the thread queue by RunModalLoop, which matches window and serial before it ends.
 * The host pointer is the shared sign that the link exists.
 */
#include "ui/manager/JQWinMgrW32.h"

#include <atomic>

#include "framework/core/JQMessage.h"
#include "framework/core/JQMessageServer.h"
#include "framework/util/JQGraphicsCanvasIf.h"
#include "graphics/canvas/JQGraphic4WindowHost.h"
#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinThread.h"

using namespace nJQWin;

// One of the three listeners on the host's message server: a small counted
// object pointing back at the manager (cleared when the link goes).
class cJQWinMgrW32::cListener final : public cIJQMessageListener {
 public:
  cListener(cJQWinMgrW32* owner, uint32 type) : mpOwner(owner), mnType(type) {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out || iid != kIIDJQUnknown) return false;
    *out = static_cast<cIJQUnknown*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    const uint32 left = --mnRefCount;
    if (left == 0) delete this;
    return left;
  }
  bool DoMessage(cIJQMessage* message) override {
    // A listener that the server still holds after Detach has a null owner and declines the
    // message, so it never calls into a manager that has gone.
    if (!mpOwner || !message) return false;
    switch (mnType) {
      case kMsgTypeJQCanvas:
        return mpOwner->OnCanvasMessage(message);
      case kMsgTypeJQMouse:
        return mpOwner->OnMouseMessage(message);
      case kMsgTypeJQKey:
        return mpOwner->OnKeyMessage(message);
      default:
        return false;
    }
  }
  void Detach() { mpOwner = nullptr; }
  uint32 GetType() const { return mnType; }

 private:
  cJQWinMgrW32* mpOwner;
  uint32 mnType;
  // Starts at 0: ConnectOutput's AddRef takes the manager's own reference, and DisconnectOutput's
  // Release gives it back.
  std::atomic<uint32> mnRefCount{0};
};

namespace {

constexpr uint32 kListenerTypes[3] = {kMsgTypeJQCanvas, kMsgTypeJQMouse, kMsgTypeJQKey};

}  // namespace

cJQWinMgrW32::cJQWinMgrW32() = default;

// After Stop this finds only null pointers. It matters for a manager destroyed while linked, whose
// listeners would otherwise keep pointing at it.
cJQWinMgrW32::~cJQWinMgrW32() { DisconnectOutput(); }

// ---- The output link ----------------------------------------------------------------------

bool cJQWinMgrW32::Start() {
  if (IsStartedFlag()) return true;
  cJQWinMgr::Start();
  if (!mpHost) ConnectOutput();
  sint32 width = 0, height = 0;
  // The client size is known only once the link exists, so the fit has to follow both the base
  // Start and ConnectOutput.
  if (GetClientSize(&width, &height)) FitMainWindow(width, height);
  return true;
}

bool cJQWinMgrW32::Stop() {
  // The link goes first, so no input or draw request arrives through a listener while the base
  // class takes the windows down.
  DisconnectOutput();
  return cJQWinMgr::Stop();
}

void cJQWinMgrW32::ConnectOutput() {
  cIJQGraphicsCanvas* canvas = JQGetGraphicsCanvasService();
  cIJQUnknown* object = canvas ? canvas->GetWindowHost() : nullptr;
  if (!object) return;
  cJQRefPtr<cIJQGraphic4MessageSource> source;
  cJQRefPtr<cIJQWindowHost> host;
  // Both interfaces and the server are obtained before a member is set. An early return therefore
  // leaves the manager unlinked, and the local pointers release what they got.
  if (!object->QueryInterface(kIIDJQGraphic4MessageSource, source.AsOutVoid()) || !source) return;
  if (!object->QueryInterface(kIIDJQGraphic4WindowHost, host.AsOutVoid()) || !host) return;
  cIJQMessageServer* server = source->GetMessageServer();
  if (!server) return;
  // Detach hands over the reference QueryInterface gave, so there is no AddRef here; the object
  // and the server take one of their own below.
  mpHost = host.Detach();
  mpHostObject = object;
  mpHostObject->AddRef();
  mpServer = server;
  mpServer->AddRef();
  // The native handle is optional. Without it the link still works, but PostEvent posts a wheel's
  // point unconverted.
  cJQRefPtr<cIJQWindowHostNative> native;
  if (object->QueryInterface(kIIDJQGraphic4WindowHostNative, native.AsOutVoid()) && native)
    mhOutput = native->GetWindowHandle();
  for (int i = 0; i < 3; ++i) {
    mpListeners[i] = new cListener(this, kListenerTypes[i]);
    mpListeners[i]->AddRef();
    mpServer->AddListener(mpListeners[i], kListenerTypes[i]);
  }
}

void cJQWinMgrW32::DisconnectOutput() {
  for (cListener*& listener : mpListeners) {
    if (!listener) continue;
    // The owner is cleared before the server is asked to remove the listener, so a message
    // arriving during the removal is already declined.
    listener->Detach();
    if (mpServer) mpServer->RemoveListener(listener, listener->GetType());
    listener->Release();
    listener = nullptr;
  }
  if (mpServer) std::exchange(mpServer, nullptr)->Release();
  if (mpHost) std::exchange(mpHost, nullptr)->Release();
  if (mpHostObject) std::exchange(mpHostObject, nullptr)->Release();
  mhOutput = nullptr;
}

bool cJQWinMgrW32::GetClientSize(sint32* width, sint32* height) {
  if (!mpHost) return false;
  RECT r{0, 0, 0, 0};
  mpHost->GetClientRect(&r);
  *width = r.right - r.left;
  *height = r.bottom - r.top;
  return true;
}

cIJQUnknown* cJQWinMgrW32::GetOutputObject() { return mpHostObject; }

bool cJQWinMgrW32::OnCanvasMessage(cIJQMessage* message) {
  auto* canvas = cJQGraphic4CanvasMessage::From(message);
  if (!canvas) return false;
  const cJQRefPtr<cIJQMessage> hold(canvas);
  switch (canvas->data.kind) {
    case 2:
    case 3: {
      if (canvas->data.kind == 3) SetCapture(nullptr);
      // Posted rather than sent: the windows get it when the posted queue is next dispatched, and
      // on deactivation the capture has been cleared by then.
      const cJQWinMessage activate(kMsgAppActivate, canvas->data.kind == 2 ? 1 : 0, 0, 0);
      PostMessageRecord(nullptr, &activate);
      break;
    }
    case 4: {
      sint32 width = 0, height = 0;
      // The comparison spares ordinary draws a refit. A main window of 800 by 600 at (0, 0) with a
      // client area of 1024 by 600 differs in width alone and is fitted before the tree is drawn.
      if (mMain.p && GetClientSize(&width, &height) &&
          (mMain.p->GetWidth() != width || mMain.p->GetHeight() != height || mMain.p->GetLeft() != 0 ||
           mMain.p->GetTop() != 0))
        FitMainWindow(width, height);
      DrawWindows();
      break;
    }
    case 5: {
      sint32 width = 0, height = 0;
      if (GetClientSize(&width, &height)) FitMainWindow(width, height);
      break;
    }
    default:
      break;
  }
  return true;
}

bool cJQWinMgrW32::OnMouseMessage(cIJQMessage* message) {
  auto* mouse = cJQGraphic4MouseMessage::From(message);
  if (!mouse) return false;
  const cJQRefPtr<cIJQMessage> hold(mouse);
  const sJQMouseMessageData& d = mouse->data;
  const uint32 kind = uint32(d.kind);
  if ((kind < kWinMsgMouseDownL || kind > kWinMsgMouseWheel) && kind != kWinMsgMouseExit) return false;
  // The third word holds the modifiers in its high 16 bits and the wheel delta in its low 16.
  // Modifiers 4 with delta -120 give 0x0004FF88; without the mask the delta's sign bits would
  // overwrite the modifiers.
  cJQWinMessage routed(kind, JQValueWord(uint32(d.x)), JQValueWord(uint32(d.y)),
                       JQValueWord((uint32(d.modifiers) << 16) | (uint32(d.wheelDelta) & 0xFFFF)));
  // The routing result is dropped: true from this handler means the kind was accepted, not that a
  // window used the event. OnKeyMessage does the same.
  RouteMouseEvent(&routed);
  return true;
}

bool cJQWinMgrW32::OnKeyMessage(cIJQMessage* message) {
  auto* key = cJQGraphic4KeyMessage::From(message);
  if (!key) return false;
  const cJQRefPtr<cIJQMessage> hold(key);
  const sJQKeyMessageData& d = key->data;
  cJQWinMessage routed;
  switch (uint32(d.kind)) {
    // The cast to uint8 strips the extended sign: a byte that arrives as 0xFFFFFFC3 goes on as
    // 0xC3.
    case kWinMsgCharacter:
      // Typed text arrives one UTF-8 byte per event, sign-extended.
      routed = cJQWinMessage(kWinMsgCharacter, JQValueWord(uint8(d.code)), 0, 0);
      break;
    case kWinMsgKeyDown:
    case kWinMsgKeyUp:
      // The third word names a source window in a key message; the host's is a repeat count.
      routed = cJQWinMessage(uint32(d.kind), JQValueWord(uint32(d.code)), JQValueWord(uint32(d.modifiers)), 0);
      break;
    default:
      return false;
  }
  RouteKeyEvent(&routed);
  return true;
}

// ---- Main window --------------------------------------------------------------------------

bool cJQWinMgrW32::SetMainWindow(cIJQWin* window) {
  if (window == mMain.p) return true;
  if (IsStartedFlag()) {
    // Focus and capture are let go while the slot still holds the old main window, before Set can
    // drop what may be its last reference.
    SetFocus(nullptr);
    if (mCapture.p) ReleaseCapture(mCapture.p);
  }
  // With own set, the slot takes a reference even on a window whose count is 0, so the manager
  // becomes its owner.
  mMain.Set(window, true);
  // Before Start the window is just stored. Afterwards it is sized ahead of Create, so creation
  // already sees the client size; with no host it keeps its own area.
  if (IsStartedFlag() && window) {
    sint32 width = 0, height = 0;
    if (GetClientSize(&width, &height)) window->SetArea(0, 0, width, height);
    window->Create();
    SetFocus(window);
  }
  return true;
}

// ---- Synthetic input ----------------------------------------------------------------------

uint32 cJQWinMgrW32::NativeMessageOf(uint32 type) {
  switch (type) {
    case kWinMsgKeyDown: return WM_KEYDOWN;
    case kWinMsgKeyUp: return WM_KEYUP;
    case kWinMsgMouseDownL: return WM_LBUTTONDOWN;
    case kWinMsgMouseDownR: return WM_RBUTTONDOWN;
    case kWinMsgMouseUpL: return WM_LBUTTONUP;
    case kWinMsgMouseUpR: return WM_RBUTTONUP;
    case kWinMsgMouseMove: return WM_MOUSEMOVE;
    case kWinMsgMouseWheel: return WM_MOUSEWHEEL;
    case kWinMsgDlgEnd: return kJQWinEndModalMessage;
    case kMsgAppActivate: return WM_ACTIVATEAPP;
    default: return 0;
  }
}

// Bits not listed here are dropped. Shift with the left button gives MK_SHIFT | MK_LBUTTON, which
// is 0x0005.
uint32 cJQWinMgrW32::NativeMouseKeys(uint32 modifiers) {
  uint32 keys = 0;
  if (modifiers & kWinModShift) keys |= MK_SHIFT;
  if (modifiers & kWinModCtrl) keys |= MK_CONTROL;
  if (modifiers & kWinModButtonL) keys |= MK_LBUTTON;
  if (modifiers & kWinModButtonR) keys |= MK_RBUTTON;
  if (modifiers & kWinModButtonM) keys |= MK_MBUTTON;
  return keys;
}

bool cJQWinMgrW32::PostEvent(uint32 type, JQValueWord modifiersOrWindow, JQValueWord value) {
  cIJQWindowHost* host = mpHost;
  if (!host) return false;
  JQValueWord wParam = modifiersOrWindow;
  JQValueWord lParam = value;
  if (type >= kWinMsgMouseDownL && type <= kWinMsgMouseWheel) wParam = NativeMouseKeys(uint32(modifiersOrWindow));
  // With the client origin at screen (100, 50), client point (10, 20) is posted as (110, 70). Each
  // coordinate travels as a signed 16-bit half of lParam.
  if (type == kWinMsgMouseWheel) {
    // The wheel message carries a screen point; the caller gives a client point.
    POINT p{GET_X_LPARAM(LPARAM(value)), GET_Y_LPARAM(LPARAM(value))};
    if (mhOutput) ClientToScreen(mhOutput, &p);
    lParam = JQValueWord(uint32(MAKELPARAM(p.x, p.y)));
  }
  // An empty high half means the caller gave no serial. Serial 5 with code 1 becomes
  // 0x0000000500000001. Registration is checked before GetSerial, so a pointer to a freed window
  // is not read; it gets serial 0.
  if (type == kWinMsgDlgEnd && (uint64(value) >> 32) == 0) {
    auto* window = reinterpret_cast<cIJQWin*>(modifiersOrWindow);
    const uint64 serial = IsRegistered(window) ? window->GetSerial() : 0;
    lParam = JQValueWord((serial << 32) | uint32(value));
  }
  cJQRefPtr<cJQMessage> message(JQNewMessage());
  if (!message) return false;
  message->SetType(kMsgTypeJQNativePost);
  message->SetData0(NativeMessageOf(type));
  message->SetData1(wParam);
  message->SetData2(lParam);
  return host->PostNativeMessage(message.get());
}

// Windows keeps a display counter, so calls must balance: two hides need two shows before the
// cursor is visible again.
void cJQWinMgrW32::ShowCursor(bool show) {
  // The render canvas draws no cursor of its own: the Windows cursor is the one shown.
  nJQWin::ShowCursor(show ? TRUE : FALSE);
}

void cJQWinMgrW32::SetMousePos(sint32 x, sint32 y) {
  cJQWinMgr::SetMousePos(x, y);
  HWND handle = nullptr;
  if (cIJQFrameWork* framework = JQFrameWorkInstance()) {
    cIJQFrameWorkW32* w32 = nullptr;
    if (framework->QueryInterface(kIIDJQFrameWorkW32, reinterpret_cast<void**>(&w32)) && w32) {
      handle = w32->GetMainWindow();
      w32->Release();
    }
  }
  POINT p{x, y};
  // The point is relative to the client area of the framework's main window. Without that handle
  // the Windows cursor stays put, though the base call has been made.
  if (handle && ClientToScreen(handle, &p)) SetCursorPos(p.x, p.y);
}

// ---- The modal loop -----------------------------------------------------------------------

uint32 cJQWinMgrW32::RunModalLoop(cIJQWin* window, cIJQFrameWork* idle, uint32 defaultCode, uint32 quitCode) {
  // An unregistered window has stamp 0, which IsSameRegistration rejects, so the loop then returns
  // the default code before its first pass.
  const uint64 stamp = StampOf(window);
  // The loop ends when its window goes away: nothing could end it any more.
  auto gone = [&] { return !IsSameRegistration(window, stamp) || !window->GetFlag(winflag_created); };
  for (uint32 pass = 0;; ++pass) {
    if (gone()) return defaultCode;
    if (idle) idle->RunIdlePass();
    if (gone()) return defaultCode;
    // The loop polls instead of waiting, so idle passes continue without input; every fourth pass
    // offers the rest of the time slice to other threads.
    if (pass % 4 == 0) Sleep(0);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The outer loop sees it too.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return quitCode;
      }
      // Handled here and never dispatched. The target pointer is at first only compared, since its
      // window may be gone by the time the request is read.
      if (msg.message == kJQWinEndModalMessage) {
        auto* target = reinterpret_cast<cIJQWin*>(msg.wParam);
        const uint32 serial = uint32(uint64(msg.lParam) >> 32);
        const uint32 code = uint32(uint64(msg.lParam) & 0xFFFFFFFFu);
        if (target == window) {
          if (serial == window->GetSerial()) return code;
          continue;  // a late request for a dialog that was at this address before
        }
        // Kept only for an outer window whose loop runs now: a late request
        // for a dialog that has closed would otherwise end its next run.
        if (IsRegistered(target) && target->GetSerial() == serial && target->GetFlag(winflag_modal))
          SetModalResult(target, code);
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
      if (gone()) return defaultCode;
    }
  }
}

cIJQUnknown* JQNewWinMgr() { return static_cast<cIJQSystemService*>(new cJQWinMgrW32()); }
