#pragma once
// The window-event handler interface (kIIDJQWinEventHandler) that the
// generic framed window, the UI-script reader and the tool screens' handler
// objects share, the handler base every such object derives from, and the
// toolkit's colour value used to build the colour tables of the controls.
#include "framework/core/JQUnknown.h"
#include "ui/window/JQWinIf.h"

constexpr uint32 kIIDJQWinEventHandler = 0x22E85D8E;

// A colour word 0xAARRGGBB; a new one is opaque black.
struct cJQColorValue {
  uint32 argb = 0xFF000000u;
  cJQColorValue() = default;
  constexpr cJQColorValue(uint32 value) : argb(value) {}
  operator uint32() const { return argb; }
};

// A handler of window events: the record form takes the message record, the
// argument form its words. True when the handler took the event.
class cIJQWinEventHandler : public cIJQUnknown {
 public:
  virtual bool HandleMessage(cIJQWin* window, cJQWinMessage* message) = 0;
  virtual bool HandleEvent(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) = 0;
  virtual ~cIJQWinEventHandler() = default;
};

// The handler base: a plain count (0 in a new object; the object is deleted
// when a Release brings it to 0), QueryInterface answering 1 and
// kIIDJQWinEventHandler with the handler itself. The record form takes
// nothing; the argument form builds a record and hands it to the record form.
class cJQWinEventHandlerBase : public cIJQWinEventHandler {
 public:
  cJQWinEventHandlerBase() = default;
  cJQWinEventHandlerBase(const cJQWinEventHandlerBase&) = delete;
  cJQWinEventHandlerBase& operator=(const cJQWinEventHandlerBase&) = delete;

  bool QueryInterface(uint32 iid, void** out) override {
    if (!out) return false;
    if (iid != kIIDJQUnknown && iid != kIIDJQWinEventHandler) return false;
    *out = static_cast<cIJQWinEventHandler*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++mnRefCount; }
  uint32 Release() override {
    if (--mnRefCount == 0) {
      delete this;
      return 0;
    }
    return mnRefCount;
  }
  bool HandleMessage(cIJQWin*, cJQWinMessage*) override { return false; }
  bool HandleEvent(cIJQWin* window, uint32 type, JQValueWord p1, JQValueWord p2, JQValueWord p3) override {
    cJQWinMessage message(type, p1, p2, p3);
    return HandleMessage(window, &message);
  }
  uint32 GetRefCount() const { return mnRefCount; }

 protected:
  uint32 mnRefCount = 0;
};
