#pragma once
// The material manager's registry of shared device objects, as shaders and controllers reach
// it: equal objects (same GetHash, then IsEqual) are kept once, in one set for shaders and one
// for everything else. The manager installs itself here; without one, registering an object
// keeps the object itself and unregistering does nothing.
#include "framework/core/JQTypes.h"

class cISharedDeviceObject;

class cISharedObjectRegistry {
 public:
  // The registered object equal to `object`, or `object` itself (then registered and flagged);
  // answers what the used object's QueryInterface(iid, out) answers.
  virtual bool RegisterSharedObject(cISharedDeviceObject* object, uint32 iid, void** out) = 0;
  // Drops the set entry equal to `object` when it is this very object.
  virtual void UnregisterSharedObject(cISharedDeviceObject* object) = 0;

 protected:
  ~cISharedObjectRegistry() = default;
};

// The registry in use (null: none). Not counted; the registry outlives its use.
void SetSharedObjectRegistry(cISharedObjectRegistry* registry);
cISharedObjectRegistry* GetSharedObjectRegistry();

// Through the registry in use, or the plain object when there is none.
bool RegisterSharedDeviceObject(cISharedDeviceObject* object, uint32 iid, void** out);
void UnregisterSharedDeviceObject(cISharedDeviceObject* object);
