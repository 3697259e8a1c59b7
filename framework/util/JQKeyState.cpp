/*
 * Keeps a 256-entry table of the keys held down beside a list of them in press order. KeyDown and
 * KeyUp change both together, so a key is in the list exactly when its entry is set. IsDownNow and
 * IsToggled ask the platform instead.
 */
#include "framework/util/JQKeyState.h"

#include <algorithm>
#include <cstring>

#include "platform/win/JQWinCursor.h"
#include "platform/win/JQWinMessages.h"

cJQKeyState::cJQKeyState() { std::memset(mTable, 0, sizeof mTable); }

void cJQKeyState::Clear() {
  std::memset(mTable, 0, sizeof mTable);
  mDown.clear();
}

bool cJQKeyState::IsDownWith(uint32 key, uint32 modifiers) { return IsDown(key) && GetModifiers() == modifiers; }

// Codes above 255 name no key: never down, never recorded.
bool cJQKeyState::IsDown(uint32 key) { return key < 256 && mTable[key] != 0; }

bool cJQKeyState::IsDownNow(uint32 key) {
  if (key >= 256) return false;
  int asked = static_cast<int>(key);
  if (asked == nJQWin::VK_LBUTTON && nJQWin::JQAreMouseButtonsSwapped()) asked = nJQWin::VK_RBUTTON;
  // Bit 0x8000 means down now; the other bits are ignored.
  return (nJQWin::GetAsyncKeyState(asked) & 0x8000) != 0;
}

bool cJQKeyState::IsModifier(uint32 key) { return key == 16 || key == 17 || key == 18; }

uint32 cJQKeyState::GetModifiers() {
  return (mTable[16] ? 1u : 0u) | (mTable[17] ? 2u : 0u) | (mTable[18] ? 4u : 0u);
}

bool cJQKeyState::IsToggled(uint32 key) {
  return key < 256 && (nJQWin::GetKeyState(static_cast<int>(key)) & 1) != 0;
}

void cJQKeyState::KeyDown(uint32 key) {
  // Repeated downs while a key is held return here, so the list never holds a key twice.
  if (key >= 256 || mTable[key]) return;
  mTable[key] = 1;
  mDown.push_back(key);
}

void cJQKeyState::KeyUp(uint32 key) {
  if (key >= 256 || !mTable[key]) return;
  mTable[key] = 0;
  mDown.erase(std::remove(mDown.begin(), mDown.end(), key), mDown.end());
}
