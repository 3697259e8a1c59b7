#include "ui/script/JQWinScriptTables.h"

bool JQWinScriptSetTableProperty(cIJQWin* window, uint32 id, cIJQUnknown* table) {
  if (!window || !table) return false;
  cJQRefPtr<cJQVariant> value(new cJQVariant(table));
  return window->SetProperty(id, value.get());
}
