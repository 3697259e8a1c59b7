#pragma once
// cJQWinAccelerator: a keyboard-accelerator table (class
// kJQWinAcceleratorClassID): key presses and releases bound to value
// messages, which Translate sends through the value-message server.
//
// Key word: bits 0-15 the key code, 16-27 the modifiers (Shift 0x1, Ctrl 0x2,
// Alt 0x4; the button bits 0x70 cleared) shifted left by 16, bit 28 set for a
// release.
#include <map>

#include "framework/core/JQValueMessage.h"
#include "ui/window/JQWinIf.h"

constexpr uint32 kJQWinAccelKeyUp = 0x10000000;
// The key word of a key, its modifiers and press (down) or release.
uint32 JQWinAccelKeyWord(uint32 key, uint32 modifiers, bool down);

class cJQWinAccelerator : public cIJQWinAccelerator {
 public:
  cJQWinAccelerator() = default;
  ~cJQWinAccelerator() override;
  cJQWinAccelerator(const cJQWinAccelerator&) = delete;
  cJQWinAccelerator& operator=(const cJQWinAccelerator&) = delete;

  // kIIDJQWinAccelerator and 1: the table.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return ++mnRefCount; }
  // At the last reference: Shutdown, then the table is deleted.
  uint32 Release() override;

  bool Init() override;
  bool Shutdown() override;
  bool AddBinding(uint32 keyWord, const cJQValueMessage& message) override;
  bool AddBindingWord(uint32 keyWord, uint32 word) override;
  bool RemoveBinding(uint32 keyWord) override;
  bool IsKeyBound(uint32 keyWord, bool compareModifiers, bool compareUpDown) override;
  bool Lookup(uint32 key, uint32 modifiers, bool down, cJQValueMessage* out) override;
  bool LookupWord(uint32 key, uint32 modifiers, bool down, uint32* out) override;
  bool LookupKeyMessage(const cJQWinMessage* message, cJQValueMessage* out) override;
  bool LookupKeyMessageWord(const cJQWinMessage* message, uint32* out) override;
  uint32 GetKeysForWord(uint32 word, uint32* keyWords, uint32* count) override;
  bool Translate(const cJQWinMessage* message) override;

  bool IsInitialised() const { return mbInitialised; }

 private:
  uint32 mnRefCount = 0;
  bool mbInitialised = false;
  std::map<uint32, cJQValueMessage> mBindings;
  cIJQValueMessageServer* mpServer = nullptr;  // counted
};

cIJQUnknown* JQNewWinAccelerator();
