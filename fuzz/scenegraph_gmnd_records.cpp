// Loads geometry node ("_gmnd") records from arbitrary bytes, framed as the
// serializer stores them: every version up to 12, old inline builder lists
// (embedded objects by class id) and the container reference. A node whose
// read fails holds no container; one that reads holds only builders. The
// geometry director makes the builders the module has (the indexed mesh
// builder) for the embedded objects.
#include <cstddef>
#include <cstdint>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/GeometryNode.h"
#include "scenegraph/geometry/SGGeometryDirector.h"
#include "scenegraph/materials/NameTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    static cJQCOM com;
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    JQGetModuleCOMDirector()->AddSubDirector(SGGetGeometryCOMDirector());
    return true;
  }();
  (void)started;
  cJQRefPtr<cGeometryNode> node(new cGeometryNode());
  cSGMemoryReader reader(data, size);
  if (!SGReadResourceRecord(&node->GetResourcePart(), reader)) {
    if (node->HoldsContainer()) __builtin_trap();
    return 0;
  }
  for (uint32 i = 0; i < node->GetBuilderCount(); ++i) {
    void* p = nullptr;
    if (!node->GetBuilder(i)->QueryInterface(kIIDGeometryBuilder, &p) || !p) __builtin_trap();
    static_cast<cGeometryBuilder*>(p)->Release();
  }
  if ((node->GetFlags() & ~kGeometryNodeShowVectors) != 0) __builtin_trap();
  return 0;
}
