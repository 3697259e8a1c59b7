#include "ui/script/JQWinScriptTables.h"

bool JQWinScriptSetTableProperty(cIJQWin* window, uint32 id, cIJQUnknown* table) {
  if (!window || !table) return false;
  cJQRefPtr<cJQVariant> value(new cJQVariant(table));
  return window->SetProperty(id, value.get());
}

bool JQWinScriptSetSharedTableValue(cIJQWin* window, uint32 id, cJQVariant*& shared, cJQVariant* (*make)()) {
  if (!window) return false;
  // The count of holders is 16 bits wide.
  constexpr uint16 kMostHolders = 0xF000;
  if (!shared || shared->GetRefCount() >= kMostHolders) {
    if (shared) shared->Release();
    shared = make();
    shared->AddRef();  // the one kept here
  }
  return window->SetProperty(id, shared);
}
