#pragma once
// The window host service (0xA3460DEB): it ties the window manager to the output window.
// Paint, mouse and key events of the output window and the graphics system's device events
// become three small framework messages (canvas, mouse, key) sent through the message
// server, where the window manager registers its handlers; the output window's paint event
// becomes canvas message 1, on which the window tree is drawn. It also gives the window
// manager and the input-method manager the output window's native operations: its handle,
// moving and sizing it, its style and title, posting Windows messages to it and adding or
// removing a hook that sees its Windows messages.
#include <new>

#include "framework/core/JQAllocator.h"
#include "framework/core/JQAttributeObject.h"
#include "framework/core/JQMessage.h"
#include "platform/win/JQWinTypes.h"

class cIJQMessageServer;
class cIJQString;
class cIJQGraphic4WindowMessageHook;
class cJQGraphic4OutputWindow;
class cJQGraphic4System;

constexpr uint32 kJQGraphic4WindowHostService = 0xA3460DEB;
constexpr sint32 kJQGraphic4WindowHostPriority = 1499998;
constexpr uint32 kIIDJQGraphic4WindowHost = 0x66B217A1;
constexpr uint32 kIIDJQGraphic4WindowHostNative = 0xE46397DB;
constexpr uint32 kIIDJQGraphic4MessageSource = 0x3AC7A210;

// The host's messages: type ids and their own interface ids.
constexpr uint32 kMsgTypeJQCanvas = 0x1A10630A;
constexpr uint32 kIIDJQCanvasMessage = 0xDA1062FA;
constexpr uint32 kMsgTypeJQMouse = 0xFA0C6390;
constexpr uint32 kIIDJQMouseMessage = 0x1A0C615F;
constexpr uint32 kMsgTypeJQKey = 0x7A104750;
constexpr uint32 kIIDJQKeyMessage = 0x1A104742;
// The only message type PostNativeMessage forwards: data words {message, wParam, lParam}.
constexpr uint32 kMsgTypeJQNativePost = 0x8006;

// Canvas message kinds: 1 paint (draw the window tree), 2 and 3 the output window's other
// canvas events, 4 a scene is being rendered, 5 a device became current.
struct sJQCanvasMessageData {
  sint32 kind = -1;
};
// The output window's mouse event as it came: kind, position, wheel delta and modifiers.
struct sJQMouseMessageData {
  sint32 kind = -1, x = 0, y = 0, wheelDelta = 0, modifiers = 0;
};
// The output window's key event as it came: kind (4 character, 5 down, 6 up), code,
// modifiers and repeat count.
struct sJQKeyMessageData {
  sint32 kind = -1, code = 0, modifiers = 0, repeat = 0;
};

// A host message: a framework message with its record, taken from a block pool of its own
// class and returned to it at the last Release. Answers 1, kIIDJQMessage(2) and OwnIID.
template <class Fields, uint32 Type, uint32 OwnIID>
class tJQGraphic4HostMessage final : public cJQMessage {
 public:
  static constexpr uint32 kType = Type;
  static constexpr uint32 kIID = OwnIID;

  // A new message of the type holding `fields` (count 0), or null when no block is left.
  static tJQGraphic4HostMessage* Create(const Fields& fields) {
    auto* message = new (std::nothrow) tJQGraphic4HostMessage();
    if (message) message->data = fields;
    return message;
  }
  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    if (iid != OwnIID) return cJQMessage::QueryInterface(iid, out);
    *out = static_cast<cIJQMessage*>(this);
    AddRef();
    return true;
  }
  // The message behind an interface pointer answered for OwnIID.
  static tJQGraphic4HostMessage* From(cIJQMessage* message) {
    void* out = nullptr;
    if (!message || message->GetType() != Type || !message->QueryInterface(OwnIID, &out)) return nullptr;
    message->Release();
    return static_cast<tJQGraphic4HostMessage*>(static_cast<cIJQMessage*>(out));
  }

  static void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return size <= sizeof(tJQGraphic4HostMessage) ? Pool().Allocate() : nullptr;
  }
  static void operator delete(void* block) noexcept { Pool().Free(block); }
  static void operator delete(void* block, const std::nothrow_t&) noexcept { Pool().Free(block); }

  Fields data;

 private:
  tJQGraphic4HostMessage() { SetType(Type); }
  ~tJQGraphic4HostMessage() override = default;
  static cJQBlockPool& Pool() {
    // Never destroyed: a message released during the program's exit still finds its page.
    static auto* pool = new cJQTypedBlockPool<tJQGraphic4HostMessage, 12>();
    return *pool;
  }
};

using cJQGraphic4CanvasMessage = tJQGraphic4HostMessage<sJQCanvasMessageData, kMsgTypeJQCanvas, kIIDJQCanvasMessage>;
using cJQGraphic4MouseMessage = tJQGraphic4HostMessage<sJQMouseMessageData, kMsgTypeJQMouse, kIIDJQMouseMessage>;
using cJQGraphic4KeyMessage = tJQGraphic4HostMessage<sJQKeyMessageData, kMsgTypeJQKey, kIIDJQKeyMessage>;

// The window host interface (0x66B217A1), in slot order from 3; slots without an operation
// answer 0, false or nothing.
class cIJQWindowHost : public cIJQUnknown {
 public:
  virtual bool IsHost() { return true; }  // 3
  virtual uint32 Reserved4() { return 0; }
  virtual bool IsStarted() = 0;  // 5: between Start and Shutdown
  virtual bool Shutdown() = 0;   // 6
  virtual uint32 Reserved7() { return 0; }
  virtual uint32 Reserved8() { return 0; }
  // 9. Moves and sizes the output window (screen coordinates), neither activating nor
  // reordering it.
  virtual void SetWindowRect(sint32 left, sint32 top, sint32 right, sint32 bottom) = 0;
  // 10. The output window's client rectangle in screen coordinates.
  virtual void GetClientRect(nJQWin::RECT* out) = 0;
  // 11. Applies the output window's style flags again.
  virtual void ApplyStyle() = 0;
  virtual uint32 Reserved12() { return 0; }
  // 13. The output window's title.
  virtual void SetTitle(const cIJQString* title) = 0;
  virtual uint32 Reserved14() { return 0; }
  virtual uint32 Reserved15() { return 0; }
  virtual uint32 Reserved16() { return 0; }
  virtual uint32 Reserved17() { return 0; }
  virtual uint32 Reserved18() { return 0; }
  // 19. Posts a message of type 0x8006 holding three data words {message, wParam, lParam} to
  // the output window's queue; false for another type, fewer words or a failed post.
  virtual bool PostNativeMessage(cIJQMessage* message) = 0;
  // 20. The address of a copy of the output window's handle.
  virtual nJQWin::HWND* GetNativeHandlePointer() = 0;

 protected:
  ~cIJQWindowHost() = default;
};

// The native window interface (0xE46397DB).
class cIJQWindowHostNative : public cIJQUnknown {
 public:
  virtual uint32 Reserved3() { return 0; }
  virtual nJQWin::HWND GetWindowHandle() = 0;  // 4
  virtual uint16 GetWindowClass() = 0;         // 5: the output window's class atom
  // 6. Adds (add true) or removes a hook that sees the output window's Windows messages.
  virtual bool RegisterWindowMessageHandler(cIJQGraphic4WindowMessageHook* hook, bool add) = 0;

 protected:
  ~cIJQWindowHostNative() = default;
};

// The message source interface (0x3AC7A210): where handlers of the three messages register.
class cIJQGraphic4MessageSource : public cIJQUnknown {
 public:
  virtual cIJQMessageServer* GetMessageServer() = 0;  // 3: no reference added

 protected:
  ~cIJQGraphic4MessageSource() = default;
};

class cJQGraphic4WindowHost final : public cJQAttributeObject,
                                    public cIJQWindowHost,
                                    public cIJQWindowHostNative,
                                    public cIJQGraphic4MessageSource,
                                    public cIJQSystemService {
 public:
  cJQGraphic4WindowHost() = default;
  ~cJQGraphic4WindowHost() override;

  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQAttributeObject::AddRef(); }
  uint32 Release() override { return cJQAttributeObject::Release(); }
  // The output window's and the device's events become messages (see the header comment).
  void HandleEvent(uint32 eventId, uintptr_t p1, cAttributeValue* p2, cIJQAttributeObject* sender) override;

  // Service part.
  uint32 GetServiceId() override { return mnServiceId; }
  void SetServiceId(uint32 id) override { mnServiceId = id; }
  sint32 GetPriority() override { return kJQGraphic4WindowHostPriority; }
  bool IsRunning() override { return mbRunning; }
  bool IsStarted() override { return mbStarted; }
  void SetRunning(bool running) override { mbRunning = running; }
  // Keeps the message server and the output window and listens to the output window and the
  // graphics system; false when one of the three is missing.
  bool Start() override;
  bool Stop() override { return Shutdown(); }
  bool Tick(uint32) override { return true; }
  bool Idle(uint32) override { return true; }
  sint32 GetTickPriority() override { return kJQGraphic4WindowHostPriority; }

  // Window host.
  bool Shutdown() override;
  void SetWindowRect(sint32 left, sint32 top, sint32 right, sint32 bottom) override;
  void GetClientRect(nJQWin::RECT* out) override;
  void ApplyStyle() override;
  void SetTitle(const cIJQString* title) override;
  bool PostNativeMessage(cIJQMessage* message) override;
  nJQWin::HWND* GetNativeHandlePointer() override;

  // Native window.
  nJQWin::HWND GetWindowHandle() override;
  uint16 GetWindowClass() override;
  bool RegisterWindowMessageHandler(cIJQGraphic4WindowMessageHook* hook, bool add) override;

  // Message source.
  cIJQMessageServer* GetMessageServer() override { return mpServer; }

  // The last mouse position seen.
  sint32 GetLastMouseX() const { return mnMouseX; }
  sint32 GetLastMouseY() const { return mnMouseY; }

 private:
  void SendCanvas(sint32 kind);
  void Send(cIJQMessage* message);

  uint32 mnServiceId = kJQGraphic4WindowHostService;
  bool mbRunning = false;
  bool mbStarted = false;
  sint32 mnMouseX = 0, mnMouseY = 0;
  cJQGraphic4OutputWindow* mpWindow = nullptr;  // referenced
  cIJQMessageServer* mpServer = nullptr;        // referenced
  cJQGraphic4System* mpSystem = nullptr;        // listened to while started (referenced)
  nJQWin::HWND mhHandleCopy = nullptr;
};

// Class factory of the window host (count 0).
cIJQUnknown* JQNewGraphic4WindowHost();
