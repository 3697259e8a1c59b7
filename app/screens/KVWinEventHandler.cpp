/*
 * Sends each window message to one overridable call chosen by its type and returns that call's
 * answer. Two cases do more than forward: an untaken right press is turned into a new context
 * request sent back through the same window, and an untaken request is passed to the parent. The
 * climb is therefore a chain of nested ProcessMessage calls, not a loop.
 */
#include "app/screens/KVWinEventHandler.h"

bool cKVWinEventHandler::HandleMessage(cIJQWin* window, cJQWinMessage* message) {
  if (!message) return false;
  cJQWinMessage& m = *message;
  // Decoded for every type, but only the mouse cases that pass x, y and modifiers use the result.
  const sint32 x = JQWinMsgX(m), y = JQWinMsgY(m);
  const uint32 modifiers = JQWinMsgModifiers(m);
  switch (m.type) {
    case kMsgKVHandlerAttached:
      return OnHandlerAttached(window, message);
    case kMsgKVHandlerDetached:
      return OnHandlerDetached(window, message);
    case kMsgKVHandlerAreaChanged:
      // A zero first word is answered false without reaching the override.
      return m.p1 != 0 && OnAreaChanged(window, m.p1);
    case kMsgKVHandlerSizeQuery:
      return m.p1 != 0 && OnSizeQuery(window, m.p1);
    case kMsgKVHandlerCreated:
      return OnWindowCreated(window, message);
    case kMsgKVHandlerDestroyed:
      return OnWindowDestroyed(window, message);
    case kWinMsgCaptureChanged:
      return OnCaptureChanged(window, m.p1);
    case kWinMsgCommand:
      return OnCommand(window, message);
    case kWinMsgKeyDown:
      return OnKeyDown(window, message);
    case kWinMsgKeyUp:
      return OnKeyUp(window, message);
    case kWinMsgMouseDownL:
      return OnMouseDownL(window, x, y, modifiers);
    case kWinMsgMouseDownR: {
      if (OnMouseDownR(window, x, y, modifiers)) return true;
      if (!window) return true;
      // Nobody took the press: it becomes a context request at the press's
      // screen point, handed to the window at once.
      sint32 sx = x, sy = y;
      // Converts in place, hence the copies. A negative coordinate survives the unsigned cast
      // below as its bit pattern: -5 travels as 0xFFFFFFFB.
      window->WindowToScreen(&sx, &sy);
      cJQWinMessage request(kMsgKVContextRequest, JQValueWord(uint32(sx)), JQValueWord(uint32(sy)),
                            JQValueWord(window->GetID()));
      // The request lives on this stack frame, and its answer is dropped: the press counts as
      // taken either way.
      window->ProcessMessage(&request);
      return true;
    }
    case kWinMsgMouseMove:
      return OnMouseMove(window, x, y, modifiers);
    case kWinMsgMouseUpL:
      return OnMouseUpL(window, x, y, modifiers);
    case kWinMsgMouseEnter:
      return OnMouseEnter(window, m.p1);
    case kWinMsgMouseExit:
      return OnMouseExit(window, m.p1);
    case kWinMsgTimer:
      return OnTimer(window);
    case kMsgKVContextRequest: {
      if (OnContextRequest(window, message)) return true;
      if (!window) return false;
      // A modal window ends the climb; otherwise the parent is asked.
      if (window->GetFlag(winflag_modal)) return true;
      cIJQWin* parent = window->GetParent();
      // The same message goes up, so its ID still names the pressed window, not the parent.
      return parent && parent->ProcessMessage(message);
    }
    default:
      return false;
  }
}
