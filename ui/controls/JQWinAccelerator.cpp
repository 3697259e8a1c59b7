/*
 * Binds key words to value messages in one sorted map and sends the bound message when such a key
 * arrives. A key message is packed by JQWinAccelKeyWord into the form the bindings use, so the two
 * meet by exact map lookup. Init fetches the server that Translate sends through; bindings and
 * lookups work without it.
 */
#include "ui/controls/JQWinAccelerator.h"

#include <new>

#include "framework/core/JQSystemService.h"

namespace {
constexpr uint32 kVKShift = 16, kVKControl = 17, kVKMenu = 18;
// Shift, Ctrl and Alt at their place in a key word. Other modifier bits are still compared when
// IsKeyBound ignores modifiers.
constexpr uint32 kModifierMask = 0x7 << 16;
}  // namespace

uint32 JQWinAccelKeyWord(uint32 key, uint32 modifiers, bool down) {
  // Ctrl (0x2) with key 65 gives 0x00020041 pressed and 0x10020041 released. The 0xFFF mask keeps
  // the modifiers out of bit 28.
  return (key & 0xFFFF) | ((modifiers & ~0x70u) & 0xFFF) << 16 | (down ? 0 : kJQWinAccelKeyUp);
}

cJQWinAccelerator::~cJQWinAccelerator() { Shutdown(); }

bool cJQWinAccelerator::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQWinAccelerator && iid != kIIDJQUnknown) return false;
  *out = static_cast<cIJQWinAccelerator*>(this);
  AddRef();
  return true;
}

uint32 cJQWinAccelerator::Release() {
  if (mnRefCount > 1) return --mnRefCount;
  mnRefCount = 0;
  // Shutdown leaves mbInitialised false, so the destructor's own call returns at once.
  Shutdown();
  delete this;
  return 0;
}

bool cJQWinAccelerator::Init() {
  if (mbInitialised) return true;
  mbInitialised = true;
  // The result is not checked: without a server Init still succeeds, and Translate reports bound
  // keys but sends nothing.
  JQLookupService(kServiceIdValueMessageServer, kIIDJQValueMessageServer, reinterpret_cast<void**>(&mpServer));
  return true;
}

bool cJQWinAccelerator::Shutdown() {
  if (!mbInitialised) return true;
  if (mpServer) mpServer->Release();
  mpServer = nullptr;
  mbInitialised = false;
  return true;
}

bool cJQWinAccelerator::AddBinding(uint32 keyWord, const cJQValueMessage& message) {
  // emplace leaves an existing entry alone, and true is returned either way: to rebind a key word,
  // remove it first.
  mBindings.emplace(keyWord, message);
  return true;
}

bool cJQWinAccelerator::AddBindingWord(uint32 keyWord, uint32 word) { return AddBinding(keyWord, cJQValueMessage(word)); }

bool cJQWinAccelerator::RemoveBinding(uint32 keyWord) { return mBindings.erase(keyWord) != 0; }

bool cJQWinAccelerator::IsKeyBound(uint32 keyWord, bool compareModifiers, bool compareUpDown) {
  uint32 ignore = 0;
  if (!compareModifiers) ignore |= kModifierMask;
  if (!compareUpDown) ignore |= kJQWinAccelKeyUp;
  for (const auto& binding : mBindings)
    if ((binding.first & ~ignore) == (keyWord & ~ignore)) return true;
  return false;
}

bool cJQWinAccelerator::Lookup(uint32 key, uint32 modifiers, bool down, cJQValueMessage* out) {
  // Shift, Ctrl and Alt never match as keys of their own, even if bound.
  if (key == kVKShift || key == kVKControl || key == kVKMenu || modifiers == 0xFFFFFFFFu) return false;
  auto it = mBindings.find(JQWinAccelKeyWord(key, modifiers, down));
  if (it == mBindings.end()) return false;
  if (out) *out = it->second;
  return true;
}

bool cJQWinAccelerator::LookupWord(uint32 key, uint32 modifiers, bool down, uint32* out) {
  cJQValueMessage message;
  if (!Lookup(key, modifiers, down, &message)) return false;
  if (out) *out = message.mnType;
  return true;
}

bool cJQWinAccelerator::LookupKeyMessage(const cJQWinMessage* message, cJQValueMessage* out) {
  if (!message || (message->type != kWinMsgKeyDown && message->type != kWinMsgKeyUp)) return false;
  return Lookup(uint32(message->p1), uint32(message->p2), message->type == kWinMsgKeyDown, out);
}

bool cJQWinAccelerator::LookupKeyMessageWord(const cJQWinMessage* message, uint32* out) {
  cJQValueMessage found;
  if (!LookupKeyMessage(message, &found)) return false;
  if (out) *out = found.mnType;
  return true;
}

uint32 cJQWinAccelerator::GetKeysForWord(uint32 word, uint32* keyWords, uint32* count) {
  // *count is the room on entry and the number written on return: with three matches and room for
  // two, *count stays 2 and 3 is returned.
  const uint32 room = count ? *count : 0;
  uint32 found = 0, stored = 0;
  for (const auto& binding : mBindings) {
    if (binding.second.mnType != word) continue;
    ++found;
    if (keyWords && stored < room) keyWords[stored++] = binding.first;
  }
  if (count) *count = stored;
  return found;
}

bool cJQWinAccelerator::Translate(const cJQWinMessage* message) {
  cJQValueMessage bound;
  if (!LookupKeyMessage(message, &bound)) return false;
  if (mpServer) mpServer->Send(&bound);
  return true;
}

cIJQUnknown* JQNewWinAccelerator() {
  cJQWinAccelerator* table = new (std::nothrow) cJQWinAccelerator();
  return table ? static_cast<cIJQWinAccelerator*>(table) : nullptr;
}
