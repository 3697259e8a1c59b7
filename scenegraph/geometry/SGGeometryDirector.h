#pragma once
// The geometry module's COM director: registers the module's scene-graph
// classes (the geometry data container and the geometry node) so that the scene-graph class
// registry, which creates resources through the COM object, makes them when a
// package record names their class. The program adds it next to the
// scene-graph director.
#include "framework/core/JQDirector.h"

class cSGGeometryCOMDirector final : public cJQCOMDirector {
 public:
  cSGGeometryCOMDirector();
  uint32 GetDirectorId() override { return 0xE5074B62; }
};
cSGGeometryCOMDirector* SGGetGeometryCOMDirector();
