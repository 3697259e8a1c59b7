/*
 * Answers interface lookups for a list box object, adding a reference on its own id, and fills
 * caller texts with its folder and selected name.
 */
#include "ui/controls/KVToolListBox.h"

bool cKVToolListBox::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid == kIIDKVToolListBox) {
    *out = static_cast<cIKVToolListBox*>(this);
    AddRef();
    return true;
  }
  return cJQWinEventHandlerBase::QueryInterface(iid, out);
}

void cKVToolListBox::GetFolder(cIJQString* out) {
  if (out) out->AssignStr(msFolder);
}

void cKVToolListBox::GetSelectedName(cIJQString* out) {
  if (out) out->AssignStr(msSelectedName);
}
