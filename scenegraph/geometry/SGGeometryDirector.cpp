/*
 * Makes the geometry module's classes creatable by class id. Small factory functions share one
 * signature, so the director's constructor can register each of them under its id. The accessor at
 * the end builds the single director on first use, which is when the registrations happen.
 */
#include "scenegraph/geometry/SGGeometryDirector.h"

#include "scenegraph/geometry/BoundingVolumeBuilder.h"
#include "scenegraph/geometry/CompactorBuilder.h"
#include "scenegraph/geometry/DisplayList.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/geometry/LightSetCache.h"
#include "scenegraph/geometry/ProcessDeformationsBuilder.h"
#include "scenegraph/geometry/ScreenGridGeometry.h"
#include "scenegraph/geometry/TangentSpaceBuilder.h"
#include "scenegraph/geometry/AlphaSortBuilder.h"
#include "scenegraph/geometry/OptimizedGeometryBuilder.h"

namespace {
cIJQUnknown* NewGeometryDataContainer() { return new cGeometryDataContainer(); }
cIJQUnknown* NewGeometryNode() { return new cGeometryNode(); }
// The cast names cGeometryBuilder as the base through which the new object becomes a cIJQUnknown
// pointer; the other factories rely on the implicit conversion.
cIJQUnknown* NewIndexedMeshBuilder() { return static_cast<cGeometryBuilder*>(new cIndexedMeshBuilder()); }
cIJQUnknown* NewProcessDeformationsBuilder() { return new cProcessDeformationsBuilder(); }
cIJQUnknown* NewCompactorBuilder() { return new cCompactorBuilder(); }
cIJQUnknown* NewBoundingVolumeBuilder() { return new cBoundingVolumeBuilder(); }
cIJQUnknown* NewScreenGridGeometry() { return new cScreenGridGeometry(); }
cIJQUnknown* NewTangentSpaceBuilder() { return new cTangentSpaceBuilder(); }
cIJQUnknown* NewAlphaSortBuilder() { return new cAlphaSortBuilder(); }
cIJQUnknown* NewOptimizedGeometryBuilder() { return new cOptimizedGeometryBuilder(); }
}  // namespace

// Each id must stand beside the factory of its own class: the factories all have the same type, so
// the compiler accepts a mismatched pair. NewDisplayList and NewLightSetCache come from the
// included headers, not from the functions above.
cSGGeometryCOMDirector::cSGGeometryCOMDirector() {
  RegisterClass(kClsidGeometryDataContainer, &NewGeometryDataContainer);
  RegisterClass(kClsidGeometryNode, &NewGeometryNode);
  RegisterClass(kClsidIndexedMeshBuilder, &NewIndexedMeshBuilder);
  RegisterClass(kClsidProcessDeformationsBuilder, &NewProcessDeformationsBuilder);
  RegisterClass(kClsidCompactorBuilder, &NewCompactorBuilder);
  RegisterClass(kClsidBoundingVolumeBuilder, &NewBoundingVolumeBuilder);
  RegisterClass(kClsidScreenGridGeometry, &NewScreenGridGeometry);
  RegisterClass(kClsidDisplayList, &NewDisplayList);
  RegisterClass(kClsidTangentSpaceBuilder, &NewTangentSpaceBuilder);
  RegisterClass(kClsidAlphaSortBuilder, &NewAlphaSortBuilder);
  RegisterClass(kClsidOptimizedGeometryBuilder, &NewOptimizedGeometryBuilder);
  RegisterClass(kClsidLightSetCache, &NewLightSetCache);
}

// Every call returns the same object; the first one also runs the constructor and so fills the
// registry.
cSGGeometryCOMDirector* SGGetGeometryCOMDirector() {
  // Never destroyed: a COM object going away during static destruction
  // still walks the directors that hold this one.
  static auto* director = new cSGGeometryCOMDirector();
  return director;
}
