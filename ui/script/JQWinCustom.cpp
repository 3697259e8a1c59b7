/*
 * Fills its own area with one colour and passes on what it receives: messages climb to the parent,
 * keys go to the owner as newly built messages. ProcessMessage forwards without calling OnKeyDown
 * or OnKeyUp, so those two run only when something calls them directly.
 */
#include "ui/script/JQWinCustom.h"

#include <new>

#include "draw2d/JQPaintContextIf.h"

bool cJQWinCustom::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDJQWinCustom) {
    *out = static_cast<cIJQWinCustom*>(this);
    AddRef();
    return true;
  }
  return cJQWin::QueryInterface(iid, out);
}

bool cJQWinCustom::ProcessMessage(cJQWinMessage* message) {
  if (!message) return false;
  // The message is changed in place, so the caller sees the moved point afterwards. With this
  // window at left 30, top 20, a point (5, 7) reaches the parent as (35, 27).
  if (message->type == kWinMsgMouseDownL || message->type == kWinMsgMouseUpL || message->type == kWinMsgMouseMove) {
    // x and y live in the low halves of p1 and p2: adding to the whole word
    // moves them (the high halves are not read).
    message->p1 += JQValueWord(sint64(GetLeft()));
    message->p2 += JQValueWord(sint64(GetTop()));
  }
  cIJQWin* parent = GetParent();
  return parent && parent->ProcessMessage(message);
}

bool cJQWinCustom::Draw() {
  cIJQPaintContext* pc = GetDrawContext();
  // Having no draw context counts as drawn: nothing is painted and the result is still true.
  if (!pc) return true;
  pc->SetColor(GetFillColorOpaque());
  pc->FillRect({0, 0, GetWidth(), GetHeight()});
  return true;
}

bool cJQWinCustom::SendKeyToOwner(uint32 type, JQValueWord key, JQValueWord modifiers) {
  cIJQWin* owner = GetOwner();
  if (!owner) return false;
  cJQWinMessage message(type, key, modifiers, 0);
  return owner->ProcessMessage(&message);
}

bool cJQWinCustom::OnKeyDown(JQValueWord key, JQValueWord modifiers) {
  return SendKeyToOwner(kWinMsgKeyDown, key, modifiers);
}

bool cJQWinCustom::OnKeyUp(JQValueWord key, JQValueWord modifiers) {
  return SendKeyToOwner(kWinMsgKeyUp, key, modifiers);
}

cIJQUnknown* JQNewWinCustom() {
  // Out of memory gives null here, not an exception.
  auto* w = new (std::nothrow) cJQWinCustom();
  return w ? static_cast<cIJQWinCustom*>(w) : nullptr;
}
