/*
 * Passes changes on to a target and keeps a flag that stays set after any success until it is
 * taken or cleared.
 */
#include "scenegraph/core/SGChangeRecorder.h"

bool cSGChangeRecorder::QueryInterface(uint32 iid, void** out) {
  if (!out) return false;
  if (iid != kIIDJQUnknown && iid != kIIDSGChangeRecorder && iid != kIIDSGChangeRecorderAlt) return false;
  *out = static_cast<cISGChangeRecorder*>(this);
  AddRef();
  return true;
}

// The count starts at 0, so a release at 0 or 1 deletes the object, and it must not be used
// afterwards.
uint32 cSGChangeRecorder::Release() {
  if (mnRefCount < 2) {
    delete this;
    return 0;
  }
  return --mnRefCount;
}

bool cSGChangeRecorder::Change(cISGChangeTarget* target, uintptr_t a, uintptr_t b) {
  if (!target || !target->ApplyChange(a, b)) return false;
  mbChanged = true;
  return true;
}

bool cSGChangeRecorder::Change(cISGChangeTarget* target, uintptr_t a) {
  if (!target || !target->ApplyChange(a)) return false;
  mbChanged = true;
  return true;
}

bool cSGChangeRecorder::TakeChanged() {
  const bool changed = mbChanged;
  mbChanged = false;
  return changed;
}
