// Loads geometry data container ("_gmdc") records from arbitrary bytes: a
// container that reads must hold only indices inside what they index, and
// must write again and read back the same.
#include <cstddef>
#include <cstdint>

#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/materials/NameTable.h"

namespace {
cGeometryDataContainer* Make() {
  return static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    return true;
  }();
  (void)started;
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(Make());
  cSGMemoryReader reader(data, size);
  if (!c->Read(reader)) {
    if (c->GetElementCount() || c->GetLinkageCount() || c->GetGroupCount()) __builtin_trap();
    return 0;
  }
  for (uint32 g = 0; g < c->GetGroupCount(); ++g) {
    const cGeomGroup& group = c->GetGroupInfo(g);
    if (group.mnLinkage >= c->GetLinkageCount()) __builtin_trap();
    for (uint16 v : group.mVertexIndices)
      if (v >= c->GetLinkageInfo(group.mnLinkage).mnVertexCount) __builtin_trap();
  }
  for (uint32 l = 0; l < c->GetLinkageCount(); ++l)
    for (uint16 e : c->GetLinkageInfo(l).mEltArrayIndices)
      if (e >= c->GetElementCount()) __builtin_trap();
  cSGMemoryWriter out;
  if (!c->Write(out)) __builtin_trap();
  cJQRefPtr<cGeometryDataContainer> back;
  back.Attach(Make());
  cSGMemoryReader again(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  if (!back->Read(again)) __builtin_trap();
  cSGMemoryWriter out2;
  back->Write(out2);
  if (out2.mBytes != out.mBytes) __builtin_trap();
  return 0;
}
