#include "scenegraph/geometry/SGGeometryDirector.h"

#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/geometry/ProcessDeformationsBuilder.h"

namespace {
cIJQUnknown* NewGeometryDataContainer() { return new cGeometryDataContainer(); }
cIJQUnknown* NewGeometryNode() { return new cGeometryNode(); }
cIJQUnknown* NewIndexedMeshBuilder() { return static_cast<cGeometryBuilder*>(new cIndexedMeshBuilder()); }
cIJQUnknown* NewProcessDeformationsBuilder() { return new cProcessDeformationsBuilder(); }
}  // namespace

cSGGeometryCOMDirector::cSGGeometryCOMDirector() {
  RegisterClass(kClsidGeometryDataContainer, &NewGeometryDataContainer);
  RegisterClass(kClsidGeometryNode, &NewGeometryNode);
  RegisterClass(kClsidIndexedMeshBuilder, &NewIndexedMeshBuilder);
  RegisterClass(kClsidProcessDeformationsBuilder, &NewProcessDeformationsBuilder);
}

cSGGeometryCOMDirector* SGGetGeometryCOMDirector() {
  static cSGGeometryCOMDirector director;
  return &director;
}
