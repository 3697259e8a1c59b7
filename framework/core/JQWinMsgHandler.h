#pragma once
// The window message record and the small interface of anything that takes
// window messages: the UI toolkit's windows, camera controllers, graphics
// objects and the output window.
#include "framework/core/JQUnknown.h"
#include "framework/core/JQValueMessage.h"

constexpr uint32 kIIDJQWinMsgHandler = 0xE98B2F57;

// {type, p1, p2, p3}. The words are pointer-sized in memory because they name
// windows and a key preview's p3 points at a message; numbers keep their
// 32-bit meaning (mouse x and y in the low 16 bits of p1 and p2, signed;
// modifiers in bits 16-31 of p3). Records belong to the sender and are passed
// by pointer; a handler never keeps the pointer.
struct cJQWinMessage {
  uint32 type = 0;
  JQValueWord p1 = 0;
  JQValueWord p2 = 0;
  JQValueWord p3 = 0;

  cJQWinMessage() = default;
  cJQWinMessage(uint32 t, JQValueWord w1 = 0, JQValueWord w2 = 0, JQValueWord w3 = 0)
      : type(t), p1(w1), p2(w2), p3(w3) {}
  bool operator==(const cJQWinMessage& o) const {
    return type == o.type && p1 == o.p1 && p2 == o.p2 && p3 == o.p3;
  }
  bool operator!=(const cJQWinMessage& o) const { return !(*this == o); }
};

class cIJQWinMsgHandler : public cIJQUnknown {
 public:
  // True when the message was taken.
  virtual bool ProcessMessage(cJQWinMessage* message) = 0;

 protected:
  ~cIJQWinMsgHandler() = default;
};
