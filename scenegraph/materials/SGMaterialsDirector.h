#pragma once
// The materials module's COM director: registers the module's scene-graph
// classes (texture manager, material manager, shaders and their parts,
// material parser objects) so that the scene-graph service and the class
// registry make them by class id. The program adds it next to the
// scene-graph director.
#include "framework/core/JQDirector.h"

class cSGMaterialsCOMDirector final : public cJQCOMDirector {
 public:
  cSGMaterialsCOMDirector();
  uint32 GetDirectorId() override { return 0xE5074B61; }
};
cSGMaterialsCOMDirector* SGGetMaterialsCOMDirector();

// Hands the module's process-wide objects (name table, and the managers and
// material parser factory as they are built) to the scene-graph core. Call
// once at start-up, before the scene-graph service starts.
void SGMaterialsInstall();
