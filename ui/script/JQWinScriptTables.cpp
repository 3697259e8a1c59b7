/*
 * Stores tables as window properties, either in a fresh variant or in one shared by many windows.
 */
#include "ui/script/JQWinScriptTables.h"

bool JQWinScriptSetTableProperty(cIJQWin* window, uint32 id, cIJQUnknown* table) {
  if (!window || !table) return false;
  cJQRefPtr<cJQVariant> value(new cJQVariant(table));
  return window->SetProperty(id, value.get());
}

bool JQWinScriptSetSharedTableValue(cIJQWin* window, uint32 id, cJQVariant*& shared, cJQVariant* (*make)()) {
  if (!window) return false;
  if (!shared || !shared->CanShare()) {
    if (shared) shared->Release();
    shared = make();
    shared->AddRef();  // the one kept here
  }
  // Even when this fails, shared keeps its value for the next call.
  return window->SetProperty(id, shared);
}
