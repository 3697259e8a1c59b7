// Reads a geometry data container from arbitrary bytes and runs the
// container-rewriting builders on it in the order of the usual chain:
// compactor (with and without splitting), bounding volume, process
// deformations (bone and morph conversion, bone-palette partitioning), then
// tangent space and alpha sort on every group name, and the optimised
// geometry builder at the level the input's size picks. The
// builders must never read past an element or a table, and what they leave
// must still write.
#include <cstddef>
#include <cstdint>

#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/AlphaSortBuilder.h"
#include "scenegraph/geometry/BoundingVolumeBuilder.h"
#include "scenegraph/geometry/CompactorBuilder.h"
#include "scenegraph/geometry/OptimizedGeometryBuilder.h"
#include "scenegraph/geometry/ProcessDeformationsBuilder.h"
#include "scenegraph/geometry/TangentSpaceBuilder.h"
#include "scenegraph/materials/NameTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    return true;
  }();
  (void)started;
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  cSGMemoryReader reader(data, size);
  if (!c->Read(reader)) return 0;
  cJQRefPtr<cCompactorBuilder> compactor(new cCompactorBuilder());
  compactor->SetSplitSharedVertices(size % 2 == 0);
  compactor->Build(c.get());
  cJQRefPtr<cBoundingVolumeBuilder> volumes(new cBoundingVolumeBuilder());
  volumes->Build(c.get());
  cJQRefPtr<cProcessDeformationsBuilder> deformations(new cProcessDeformationsBuilder());
  deformations->Build(c.get());
  cJQRefPtr<cTangentSpaceBuilder> tangents(new cTangentSpaceBuilder());
  cJQRefPtr<cAlphaSortBuilder> alpha(new cAlphaSortBuilder());
  for (uint32 g = 0; g < c->GetGroupCount() && g < 64; ++g) {
    tangents->AddTangentGroupName(c->GetGroupInfo(g).msName.c_str());
    // Quadratic in a group's triangles: only small groups are sorted.
    if (c->GetGroupInfo(g).mVertexIndices.size() <= 3 * 300)
      alpha->SetAlphaSortGroup(c->GetGroupInfo(g).msName.c_str(), sint32(g));
  }
  tangents->Build(c.get());
  alpha->Build(c.get());
  cJQRefPtr<cOptimizedGeometryBuilder> optimized(new cOptimizedGeometryBuilder());
  optimized->SetOptimizationLevel(sint32(size % 3));
  optimized->Build(c.get());
  for (uint32 g = 0; g < c->GetGroupCount(); ++g)
    if (c->GetGroupInfo(g).mnLinkage >= c->GetLinkageCount()) __builtin_trap();
  cSGMemoryWriter out;
  c->Write(out);
  return 0;
}
