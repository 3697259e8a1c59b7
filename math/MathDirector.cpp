#include "math/MathDirector.h"

#include "math/Frustum.h"
#include "math/GradientNoise.h"
#include "math/LinearVolumes.h"
#include "math/MeshVolume.h"
#include "math/SolidVolumes.h"

namespace {

// Kind-1 factories: a new object with count 0; the record is left for the
// creator to fill through the primitive accessor.
template <class T>
cIJQUnknown* Make() {
  return static_cast<cIJQUnknown*>(new T());
}

}  // namespace

cJQMathDirector::cJQMathDirector() { RegisterClass(kCLSIDGradientNoise, &Make<cGradientNoise>); }

cJQGeometryDirector::cJQGeometryDirector() {
  RegisterClass(kCLSIDLineVolume, &Make<cLineVolume>);
  RegisterClass(kCLSIDRayVolume, &Make<cRayVolume>);
  RegisterClass(kCLSIDLineSegmentVolume, &Make<cLineSegmentVolume>);
  RegisterClass(kCLSIDAlignedBoxVolume, &Make<cAlignedBoxVolume>);
  RegisterClass(kCLSIDOrientedBoxVolume, &Make<cOrientedBoxVolume>);
  RegisterClass(kCLSIDSphereVolume, &Make<cSphereVolume>);
  RegisterClass(kCLSIDAlignedConeVolume, &Make<cAlignedConeVolume>);
  RegisterClass(kCLSIDOrientedConeVolume, &Make<cOrientedConeVolume>);
  RegisterClass(kCLSIDMeshVolume, &Make<cMeshVolume>);
  RegisterClass(kCLSIDFrustumVolume, &Make<cFrustumVolume>);
}

cJQMathDirector* JQGetMathDirector() {
  // Never destroyed: a COM object going away during static destruction
  // still walks the directors that hold this one.
  static auto* sDirector = new cJQMathDirector();
  return sDirector;
}

cJQGeometryDirector* JQGetGeometryDirector() {
  // Never destroyed: a COM object going away during static destruction
  // still walks the directors that hold this one.
  static auto* sDirector = new cJQGeometryDirector();
  return sDirector;
}
