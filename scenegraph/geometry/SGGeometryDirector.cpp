#include "scenegraph/geometry/SGGeometryDirector.h"

#include "scenegraph/geometry/GeometryDataContainer.h"

namespace {
cIJQUnknown* NewGeometryDataContainer() { return new cGeometryDataContainer(); }
}  // namespace

cSGGeometryCOMDirector::cSGGeometryCOMDirector() {
  RegisterClass(kClsidGeometryDataContainer, &NewGeometryDataContainer);
}

cSGGeometryCOMDirector* SGGetGeometryCOMDirector() {
  static cSGGeometryCOMDirector director;
  return &director;
}
