#pragma once
// The scene-graph nodes module's COM director: registers the module's node
// classes (scene node, loose octree, explicit-bound node) so that the
// scene-graph class registry, which creates resources through the COM
// object, makes them when a package record or a stored tree names their
// class. The program adds it next to the geometry module's director.
#include "framework/core/JQDirector.h"

class cSGNodesCOMDirector final : public cJQCOMDirector {
 public:
  cSGNodesCOMDirector();
  uint32 GetDirectorId() override { return 0xE5074B63; }
};
cSGNodesCOMDirector* SGGetNodesCOMDirector();
