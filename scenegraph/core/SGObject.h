#pragma once
// cSGObject: the scene graph's attribute-object base for objects behind a
// virtual base: the count word carries the has-links flag in bit 31, events go
// to the objects linked in the connection registry, and the last release
// removes every link of the object before it is destroyed.
#include "framework/core/JQConnectionObject.h"

class cSGObject : public cJQConnectionObject {
 public:
  cSGObject() = default;
  // The persistable resource that stores the object; none by default.
  virtual cIJQUnknown* GetOwnerResource() { return nullptr; }
};
