#pragma once
// The pattern module's COM director: registers the class factories of the
// module's side resources (the texture recipe image data, the scene
// statistics visitor and the model material service) so that any part of the
// program can create them by class id, and at start registers the recipe's
// class with the scene graph's class registry so that its records can be
// read back. The program adds it after the scene-graph directors; its
// registrations move to the common library's director once that exists.
#include "framework/core/JQDirector.h"

constexpr uint32 kKVPatternCOMDirectorId = 0x4C8CC5B1;

class cKVPatternCOMDirector final : public cJQCOMDirector {
 public:
  cKVPatternCOMDirector();
  uint32 GetDirectorId() override { return kKVPatternCOMDirectorId; }
  // Registers the recipe's class with the scene graph's class registry
  // (which needs the resource manager service); true.
  bool OnStart(cIJQCOM* com) override;
};
cKVPatternCOMDirector* KVGetPatternCOMDirector();
