#pragma once
// cKVWinEventHandler: the base of the handler objects the tool's screens
// attach to scripted windows. It answers the window-event handler interface
// and turns each message the window offers into one overridable call per
// message kind, so a screen overrides only what it needs. A right-button
// press nobody takes becomes a context request (kMsgKVContextRequest) that
// climbs the window tree until a window takes it, is modal or has no parent.
#include "ui/controls/JQWinEventHandler.h"

// The toolkit's notifications to handlers.
constexpr uint32 kMsgKVHandlerCreated = 0xA2BF8AD0;
constexpr uint32 kMsgKVHandlerDestroyed = 0xA2BF8AD1;
constexpr uint32 kMsgKVHandlerSizeQuery = 0xA2BF8AD2;
constexpr uint32 kMsgKVHandlerAreaChanged = 0xA2BF8AD3;
constexpr uint32 kMsgKVHandlerAttached = 0xA2BF8AD5;
constexpr uint32 kMsgKVHandlerDetached = 0xA2BF8AD6;
// {type, screen x, screen y, the pressed window's ID}.
constexpr uint32 kMsgKVContextRequest = 0x67D46195;

class cKVWinEventHandler : public cJQWinEventHandlerBase {
 public:
  cKVWinEventHandler() = default;
  ~cKVWinEventHandler() override = default;

  bool HandleMessage(cIJQWin* window, cJQWinMessage* message) override;
  // The argument form takes nothing here.
  bool HandleEvent(cIJQWin*, uint32, JQValueWord, JQValueWord, JQValueWord) override { return false; }

  virtual bool OnHandlerAttached(cIJQWin*, cJQWinMessage*) { return true; }
  virtual bool OnHandlerDetached(cIJQWin*, cJQWinMessage*) { return true; }
  virtual bool OnAreaChanged(cIJQWin*, JQValueWord) { return false; }
  virtual bool OnSizeQuery(cIJQWin*, JQValueWord) { return false; }
  virtual bool OnWindowCreated(cIJQWin*, cJQWinMessage*) { return true; }
  virtual bool OnWindowDestroyed(cIJQWin*, cJQWinMessage*) { return true; }
  virtual bool OnCaptureChanged(cIJQWin*, JQValueWord) { return false; }
  virtual bool OnCommand(cIJQWin*, cJQWinMessage*) { return false; }
  virtual bool OnContextRequest(cIJQWin*, cJQWinMessage*) { return false; }
  virtual bool OnKeyDown(cIJQWin*, cJQWinMessage*) { return false; }
  virtual bool OnKeyUp(cIJQWin*, cJQWinMessage*) { return false; }
  virtual bool OnMouseDownL(cIJQWin*, sint32, sint32, uint32) { return false; }
  virtual bool OnMouseDownR(cIJQWin*, sint32, sint32, uint32) { return false; }
  virtual bool OnMouseMove(cIJQWin*, sint32, sint32, uint32) { return false; }
  virtual bool OnMouseUpL(cIJQWin*, sint32, sint32, uint32) { return false; }
  // Kept in its place; no message calls it.
  virtual bool OnMouseUnused(cIJQWin*, sint32, sint32, uint32) { return false; }
  virtual bool OnMouseEnter(cIJQWin*, JQValueWord) { return false; }
  virtual bool OnMouseExit(cIJQWin*, JQValueWord) { return false; }
  virtual bool OnTimer(cIJQWin*) { return false; }
};
