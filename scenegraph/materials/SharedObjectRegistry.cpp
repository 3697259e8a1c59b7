/*
 * Keeps one program-wide registry pointer, without locking, and routes registration and removal of
 * shared device objects through whichever registry is set at the moment of the call.
 */
#include "scenegraph/materials/SharedObjectRegistry.h"

#include "scenegraph/materials/ShaderController.h"

namespace {
cISharedObjectRegistry* gpRegistry = nullptr;
}

void SetSharedObjectRegistry(cISharedObjectRegistry* registry) { gpRegistry = registry; }
cISharedObjectRegistry* GetSharedObjectRegistry() { return gpRegistry; }

bool RegisterSharedDeviceObject(cISharedDeviceObject* object, uint32 iid, void** out) {
  if (!object || !out) return false;
  if (gpRegistry) return gpRegistry->RegisterSharedObject(object, iid, out);
  // Both paths end in a QueryInterface answer, so callers need not distinguish them.
  return object->QueryInterface(iid, out);
}

void UnregisterSharedDeviceObject(cISharedDeviceObject* object) {
  if (gpRegistry && object) gpRegistry->UnregisterSharedObject(object);
}
