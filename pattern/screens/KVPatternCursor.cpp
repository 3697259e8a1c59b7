// The window manager's cursor for the pattern screens. On its own (outside
// the module's batch): the cursor header's names would clash with the save
// road's cursor constants.
#include "framework/util/JQCursor.h"
#include "ui/window/JQWinIf.h"

void KVSetWindowCursor(cIJQWin* window, uint32 id) {
  cIJQWinMgr* mgr = window ? window->GetWindowMgr() : nullptr;
  if (cIJQCursorManager* cursors = mgr ? mgr->GetCursorManager() : nullptr) cursors->SetCurrentById(id);
}
