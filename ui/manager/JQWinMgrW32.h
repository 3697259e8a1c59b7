#pragma once
// cJQWinMgrW32: the window manager on Windows (class kClassJQWinMgr, the class
// the program creates for the window manager service). It is linked to the
// output window through the render canvas's window host: the host's canvas,
// mouse and key messages (on the message server the host hands out) become
// window messages that are routed, and synthetic input goes back as Windows
// messages posted to the output window, so real and synthetic input take the
// same road. It also gives the cursor display, the mouse position and the
// modal message loop on the thread's Windows queue.
//
// Canvas kinds: 2 activated and 3 deactivated (a broadcast kMsgAppActivate;
// deactivation also clears the capture), 4 draw (the tree is drawn; the main
// window is fitted first when the client size changed, since no size event
// comes through the host), 5 a device became current (the main window is
// fitted). Other kinds are ignored.
#include "platform/win/JQWinTypes.h"
#include "ui/manager/JQWinMgr.h"

class cIJQMessageServer;
class cIJQWindowHost;
class cIJQMessage;

// The Windows message that carries a dialog's end request: wParam the dialog
// window, lParam the code in its low 32 bits and the dialog's serial in the
// high 32 bits (a request for a dialog that is gone is never taken for a new
// dialog at the same address).
constexpr uint32 kJQWinEndModalMessage = 0x0700;

class cJQWinMgrW32 : public cJQWinMgr {
 public:
  cJQWinMgrW32();
  ~cJQWinMgrW32() override;

  // The base Start, then the output link: the window host from the render
  // canvas, the three listeners on its message server, the main window fitted
  // to the client area. Without a canvas or host no listener is installed.
  bool Start() override;
  // The listeners are removed and the host released; then the base Stop.
  bool Stop() override;

  bool SetMainWindow(cIJQWin* window) override;
  // The Windows message of the type with its words, posted to the output
  // window through the host; false without a host or when the post fails.
  // Types 7 to 14 convert their modifier bits; a wheel's point is a client
  // point and is posted as a screen point; a DlgEnd whose value has no serial
  // gets the window's.
  bool PostEvent(uint32 type, JQValueWord modifiersOrWindow, JQValueWord value) override;
  cIJQUnknown* GetOutputObject() override;
  void ShowCursor(bool show) override;
  void SetMousePos(sint32 x, sint32 y) override;
  // Passes of the framework's idle pass and the thread's Windows messages
  // until the window's end message, WM_QUIT (posted again; the quit code) or
  // the window going away (destroyed or unregistered: the default code).
  uint32 RunModalLoop(cIJQWin* window, cIJQFrameWork* idle, uint32 defaultCode, uint32 quitCode) override;

  // The Windows message a window message type is posted as (0 for none).
  static uint32 NativeMessageOf(uint32 type);
  // Window-message modifier bits as Windows mouse-key bits.
  static uint32 NativeMouseKeys(uint32 modifiers);

  // The link's handlers (also called by tests with hand-made messages).
  bool OnCanvasMessage(cIJQMessage* message);
  bool OnMouseMessage(cIJQMessage* message);
  bool OnKeyMessage(cIJQMessage* message);
  bool HasOutputLink() const { return mpHost != nullptr; }

 private:
  class cListener;
  // The host's client size; false without a host.
  bool GetClientSize(sint32* width, sint32* height);
  void ConnectOutput();
  void DisconnectOutput();

  cListener* mpListeners[3] = {nullptr, nullptr, nullptr};
  cIJQWindowHost* mpHost = nullptr;         // counted
  cIJQUnknown* mpHostObject = nullptr;      // counted: the output object
  nJQWin::HWND mhOutput = nullptr;          // the output window's handle while linked
  cIJQMessageServer* mpServer = nullptr;    // counted: where the listeners are
};

// Class factory of the Windows window manager (count 0, at its service interface).
cIJQUnknown* JQNewWinMgr();
