#pragma once
// The keys the window manager has seen go down and not yet up, with modifier queries, and
// the keyboard's and mouse's state at this moment as the platform reports it.
#include <vector>

#include "framework/core/JQTypes.h"

class cJQKeyState {
 public:
  cJQKeyState();
  virtual ~cJQKeyState() = default;

  // Every key up, the list emptied.
  virtual void Clear();
  // Down, with exactly these modifiers (GetModifiers bits).
  virtual bool IsDownWith(uint32 key, uint32 modifiers);
  virtual bool IsDown(uint32 key);
  // Down at this moment (the platform's asynchronous key state). The left mouse button is
  // asked as the right one when the user swapped the buttons.
  virtual bool IsDownNow(uint32 key);
  // Shift (16), control (17) and alt (18).
  virtual bool IsModifier(uint32 key);
  // Bit 0 shift, bit 1 control, bit 2 alt (from the keys seen).
  virtual uint32 GetModifiers();
  // The toggle of a lock key (caps, num, scroll lock).
  virtual bool IsToggled(uint32 key);
  virtual void KeyDown(uint32 key);
  virtual void KeyUp(uint32 key);

  // The keys down, in the order they went down.
  const std::vector<uint32>& GetDownKeys() const { return mDown; }

 private:
  std::vector<uint32> mDown;
  uint8 mTable[256];
};
