/*
 * Resolves an ID below a root to a window or its button interface, then reads or changes one
 * state. Flag changes share one path that acts only on a difference; the button calls borrow a
 * reference and give it back before returning.
 */
#include "ui/window/JQWinUtil.h"

#include "ui/controls/JQWinBtn.h"

namespace nJQWinUtil {
namespace {

bool SetFlagByID(cIJQWin* root, uint32 id, uint32 flag, bool on, bool invalidate) {
  cIJQWin* window = root ? root->FindDescendantByID(id) : nullptr;
  if (!window) return false;
  // Hiding an already hidden child skips both calls, so repeated updates cause no extra
  // invalidation, yet the result is still true.
  if (window->GetFlag(flag) != on) {
    window->SetFlag(flag, on);
    if (invalidate) window->Invalidate();
  }
  return true;
}

// The button face of a descendant, with a reference; null when none.
cIJQWinBtn* FindButton(cIJQWin* root, uint32 id) {
  void* button = nullptr;
  if (!root || !root->GetDescendantAs(id, kIIDJQWinBtn, &button)) return nullptr;
  return static_cast<cIJQWinBtn*>(button);
}

}  // namespace

bool ShowChildByID(cIJQWin* root, uint32 id, bool show, bool invalidate) {
  return SetFlagByID(root, id, winflag_visible, show, invalidate);
}

bool IsChildVisibleByID(cIJQWin* root, uint32 id) {
  cIJQWin* window = root ? root->FindDescendantByID(id) : nullptr;
  return window && window->GetFlag(winflag_visible);
}

bool EnableChildByID(cIJQWin* root, uint32 id, bool enable) {
  return SetFlagByID(root, id, winflag_enabled, enable, false);
}

bool SetButtonToggleByID(cIJQWin* root, uint32 id, bool on) {
  cIJQWinBtn* button = FindButton(root, id);
  if (!button) return false;
  button->SetToggle(on);
  button->Release();
  return true;
}

bool IsButtonToggledByID(cIJQWin* root, uint32 id) {
  cIJQWinBtn* button = FindButton(root, id);
  if (!button) return false;
  // Read before Release, since the pointer must not be used once the reference is given up.
  const bool toggled = button->IsToggled();
  button->Release();
  return toggled;
}

}  // namespace nJQWinUtil
