#include "scenegraph/geometry/SGGeometryDirector.h"

#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"

namespace {
cIJQUnknown* NewGeometryDataContainer() { return new cGeometryDataContainer(); }
cIJQUnknown* NewGeometryNode() { return new cGeometryNode(); }
}  // namespace

cSGGeometryCOMDirector::cSGGeometryCOMDirector() {
  RegisterClass(kClsidGeometryDataContainer, &NewGeometryDataContainer);
  RegisterClass(kClsidGeometryNode, &NewGeometryNode);
}

cSGGeometryCOMDirector* SGGetGeometryCOMDirector() {
  static cSGGeometryCOMDirector director;
  return &director;
}
