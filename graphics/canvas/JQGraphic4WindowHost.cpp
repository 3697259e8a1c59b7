/*
 * Relays output window and graphics system events to the message server as framework messages, and
 * forwards window operations to the output window. Start takes references to the server, the
 * window and the system, then connects the events; Shutdown undoes this and also serves the
 * destructor and Start's failure paths. In between, HandleEvent checks each record's type before
 * reading it and passes the resulting message to Send. Without a window, the operations do nothing
 * or answer null, zero or false.
 */
#include "graphics/canvas/JQGraphic4WindowHost.h"

#include "framework/core/JQMessageServer.h"
#include "framework/core/JQString.h"
#include "framework/core/JQSystemService.h"
#include "graphics/JQGraphic4Events.h"
#include "graphics/JQGraphic4Interfaces.h"
#include "graphics/device/JQGraphic4OutputWindow.h"
#include "graphics/device/JQGraphic4System.h"
#include "platform/win/JQWinMessages.h"
#include "platform/win/JQWinWindowState.h"

namespace {

// The output window's and the graphics system's events the host listens to.
constexpr uint32 kWindowEvents[] = {kMsgCanvasEvent, kMsgMouseEvent, kMsgKeyEvent};
// Start and Shutdown both walk these lists, so an id added here is connected and disconnected
// alike.
constexpr uint32 kSystemEvents[] = {kMsgCurrentDeviceEvent, kMsgCurrentDeviceRenderSceneEvent};

// The kind of a one-kind event record of type Record, or false.
template <class Record>
bool KindOf(cAttributeValue* value, sint32* kind) {
  // The type id is read from an instance, so an empty record is built just to compare ids before
  // the cast.
  Record probe;
  if (!value || value->GetTypeId() != probe.GetTypeId()) return false;
  *kind = static_cast<Record*>(value)->data.kind;
  return true;
}

}  // namespace

cJQGraphic4WindowHost::~cJQGraphic4WindowHost() { Shutdown(); }

bool cJQGraphic4WindowHost::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  // Each interface is a separate base with its own address, so the cast must name the one asked
  // for.
  switch (iid) {
    case kIIDJQGraphic4WindowHost:
      *out = static_cast<cIJQWindowHost*>(this);
      break;
    case kIIDJQGraphic4WindowHostNative:
      *out = static_cast<cIJQWindowHostNative*>(this);
      break;
    case kIIDJQGraphic4MessageSource:
      *out = static_cast<cIJQGraphic4MessageSource*>(this);
      break;
    case kIIDJQSystemService:
      *out = static_cast<cIJQSystemService*>(this);
      break;
    default:
      return cJQAttributeObject::QueryInterface(iid, out);
  }
  AddRef();
  return true;
}

bool cJQGraphic4WindowHost::Start() {
  // A second Start must not connect again, or events could arrive twice.
  if (mbStarted) return true;
  {
    cJQServicePtr<cIJQMessageServer> server(kServiceIdMessageServer, kIIDJQMessageServer);
    if (!server) return false;
    mpServer = server.get();
    // The service pointer ends with this block; this reference keeps the server for the host.
    mpServer->AddRef();
  }
  {
    cJQServicePtr<cIJQSystemService> window(kJQGraphic4OutputWindowService, kIIDJQSystemService);
    if (!window) {
      // Gives back the server reference already taken; Shutdown skips members that are still null.
      Shutdown();
      return false;
    }
    // The cast relies on the service under this id being a cJQGraphic4OutputWindow.
    mpWindow = static_cast<cJQGraphic4OutputWindow*>(window.get());
    mpWindow->AddRef();
  }
  cJQGraphic4System* system = JQGraphic4GetCurrentSystem();
  if (!system) {
    Shutdown();
    return false;
  }
  mpSystem = system;
  mpSystem->AddRef();
  mbStarted = true;
  for (uint32 id : kSystemEvents) mpSystem->Connect(id, this, id);
  for (uint32 id : kWindowEvents) mpWindow->Connect(id, this, id);
  return true;
}

// Events are disconnected before their sender is released. The server goes last, so an event
// raised during the disconnects can still be sent. A repeated call finds only null pointers and
// does nothing.
bool cJQGraphic4WindowHost::Shutdown() {
  mbStarted = false;
  if (mpSystem) {
    for (uint32 id : kSystemEvents) mpSystem->Disconnect(id, this, id);
    mpSystem->Release();
    mpSystem = nullptr;
  }
  if (mpWindow) {
    for (uint32 id : kWindowEvents) mpWindow->Disconnect(id, this, id);
    mpWindow->Release();
    mpWindow = nullptr;
  }
  if (mpServer) {
    mpServer->Release();
    mpServer = nullptr;
  }
  return true;
}

void cJQGraphic4WindowHost::HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2,
                                        cIJQAttributeObject* sender) {
  cJQAttributeObject::HandleEvent(eventId, p1, p2, sender);
  sint32 kind = 0;
  switch (eventId) {
    case kMsgCanvasEvent:
      if (!KindOf<cJQGraphic4CanvasEventData>(p2, &kind)) return;
      // Event kind 0 becomes message 1, kinds 1 and 5 become 2, kinds 2 and 6 become 3; others,
      // such as 3, send nothing.
      if (kind == 0) {
        SendCanvas(1);
      } else if (kind == 1 || kind == 5) {
        SendCanvas(2);
      } else if (kind == 2 || kind == 6) {
        SendCanvas(3);
      }
      return;
    case kMsgCurrentDeviceRenderSceneEvent:
      if (KindOf<cJQGraphic4RenderSceneEventData>(p2, &kind) && kind == 1) SendCanvas(4);
      return;
    case kMsgCurrentDeviceEvent:
      if (KindOf<cJQGraphic4DeviceEventData>(p2, &kind) && kind == 1) SendCanvas(5);
      return;
    case kMsgMouseEvent: {
      if (!p2 || p2->GetTypeId() != kTypeIdMouseEventData) return;
      const sJQMouseEvent& e = static_cast<cJQGraphic4MouseEventData*>(p2)->data;
      // Stored before sending, so a handler that asks for the last mouse position gets this
      // event's.
      mnMouseX = e.x;
      mnMouseY = e.y;
      Send(cJQGraphic4MouseMessage::Create({e.kind, e.x, e.y, e.wheelDelta, e.modifiers}));
      return;
    }
    case kMsgKeyEvent: {
      if (!p2 || p2->GetTypeId() != kTypeIdKeyEventData) return;
      const sJQKeyEvent& e = static_cast<cJQGraphic4KeyEventData*>(p2)->data;
      if (e.kind >= 4 && e.kind <= 6) Send(cJQGraphic4KeyMessage::Create({e.kind, e.code, e.modifiers, e.repeat}));
      return;
    }
    default:
      return;
  }
}

void cJQGraphic4WindowHost::SendCanvas(sint32 kind) { Send(cJQGraphic4CanvasMessage::Create({kind})); }

// Messages arrive with count 0. The AddRef and Release pair holds the message during the send and
// frees it afterwards, even without a server; a receiver that keeps it needs its own reference.
void cJQGraphic4WindowHost::Send(cIJQMessage* message) {
  if (!message) return;
  message->AddRef();
  if (mpServer) mpServer->Send(message);
  message->Release();
}

void cJQGraphic4WindowHost::SetWindowRect(sint32 left, sint32 top, sint32 right, sint32 bottom) {
  if (!mpWindow) return;
  // Windows takes a width and height, not a right and bottom edge: left 100 and right 740 give
  // 640.
  nJQWin::SetWindowPos(mpWindow->GetWindowHandle(), nullptr, left, top, right - left, bottom - top,
                       nJQWin::SWP_NOACTIVATE | nJQWin::SWP_NOZORDER);
}

void cJQGraphic4WindowHost::GetClientRect(nJQWin::RECT* out) {
  if (mpWindow && out) mpWindow->GetClientRectScreen(out);
}

void cJQGraphic4WindowHost::ApplyStyle() {
  if (mpWindow) mpWindow->SetStyle(-1);
}

void cJQGraphic4WindowHost::SetTitle(const cIJQString* title) {
  if (mpWindow) mpWindow->SetTitle(title ? title->ToChar() : "");
}

bool cJQGraphic4WindowHost::PostNativeMessage(cIJQMessage* message) {
  if (!mpWindow || !message || message->GetType() != kMsgTypeJQNativePost) return false;
  if (!message->HasData0() || !message->HasData1() || !message->HasData2()) return false;
  // Posting only queues the message, so true does not mean that the window has handled it.
  return nJQWin::PostMessageA(mpWindow->GetWindowHandle(), nJQWin::UINT(message->GetData0()),
                              nJQWin::WPARAM(message->GetData1()), nJQWin::LPARAM(message->GetData2())) != 0;
}

// The address points into the host and holds the handle as of the latest call, so it must not be
// used after the host is gone.
nJQWin::HWND* cJQGraphic4WindowHost::GetNativeHandlePointer() {
  mhHandleCopy = mpWindow ? mpWindow->GetWindowHandle() : nullptr;
  return &mhHandleCopy;
}

nJQWin::HWND cJQGraphic4WindowHost::GetWindowHandle() { return mpWindow ? mpWindow->GetWindowHandle() : nullptr; }

uint16 cJQGraphic4WindowHost::GetWindowClass() { return mpWindow ? uint16(mpWindow->GetClassAtom()) : 0; }

bool cJQGraphic4WindowHost::RegisterWindowMessageHandler(cIJQGraphic4WindowMessageHook* hook, bool add) {
  return mpWindow && mpWindow->SetMessageHook(hook, add);
}

cIJQUnknown* JQNewGraphic4WindowHost() {
  auto* host = new (std::nothrow) cJQGraphic4WindowHost();
  // The host inherits cIJQUnknown through several interfaces, so the conversion has to name one of
  // them to be unambiguous.
  return host ? static_cast<cIJQSystemService*>(host) : nullptr;
}
