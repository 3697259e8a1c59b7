#pragma once
// cJQWinCustom: the window a script record gets when its class cannot be
// made (script class "JQWinCustom"). It takes the record's generic keys,
// paints its area in its fill colour and hands every message to its parent
// (left-button and move points moved into the parent's coordinates) and its
// keys to its owner, so that the screen around it keeps working.
#include "ui/script/JQWinScriptIf.h"
#include "ui/window/JQWin.h"

class cJQWinCustom final : public cJQWin, public cIJQWinCustom {
 public:
  cJQWinCustom() = default;

  // kIIDJQWinCustom: the custom face; other ids as the window.
  bool QueryInterface(uint32 iid, void** out) override;
  uint32 AddRef() override { return cJQWin::AddRef(); }
  uint32 Release() override { return cJQWin::Release(); }
  cIJQWin* GetWindow() override { return this; }

  // Every message goes to the parent (hooks and the type dispatch do not run).
  bool ProcessMessage(cJQWinMessage* message) override;
  bool Draw() override;
  bool OnKeyDown(JQValueWord key, JQValueWord modifiers) override;
  bool OnKeyUp(JQValueWord key, JQValueWord modifiers) override;

 private:
  bool SendKeyToOwner(uint32 type, JQValueWord key, JQValueWord modifiers);
};

// The class factory of kJQWinCustomClassID: the custom face.
cIJQUnknown* JQNewWinCustom();
