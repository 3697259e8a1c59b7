// Reads geometry data containers ("_gmdc" records) from arbitrary bytes and runs the geometry
// node's device build over each one that reads, on the headless device, with and without the
// normal visualisation: the build must stay inside the buffers it makes (the sanitizers watch
// every write), and what it makes must agree with itself: every part's indices and vertices lie
// inside the index and vertex buffers.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzGraphics.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/GeometryDataContainer.h"
#include "scenegraph/geometry/GeometryNodeRenderData.h"
#include "scenegraph/materials/NameTable.h"

namespace {

void InstallMaterials() {
  SGMaterialsInstall();
  NameTableInstance().Init();
}

// A counted owner for the render data.
struct sOwner final : cJQUnknown {};

void Check(cGeometryNodeRenderData& rd) {
  const cGeometryRenderInfo* info = rd.GetRenderInfo();
  cIJQGraphic4Buffer* indices = rd.GetIndexBuffer();
  for (uint32 p = 0; p < info->mnPartCount; ++p) {
    const cGeometryRenderPartInfo* part = rd.GetPart(p);
    if (!part || !part->mpFormat) __builtin_trap();
    if (!indices) continue;
    const uint32 perPrimitive = part->mnDevicePrimitiveType == 1 ? 2 : 3;
    if (uint64(part->mnStartIndex) + uint64(part->mnPrimitiveCount) * perPrimitive > indices->GetSize() / 2)
      __builtin_trap();
    if (part->mnStride0 &&
        (uint64(part->mnBaseVertex) + part->mnVertexCount) * part->mnStride0 > rd.GetVertexBuffer(0)->GetSize())
      __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sFuzzGraphics* graphics = new sFuzzGraphics(InstallMaterials);
  (void)graphics;
  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(static_cast<cGeometryDataContainer*>(SGCreateGeometryObject(kClsidGeometryDataContainer)));
  cSGMemoryReader reader(data, size);
  if (!c->Read(reader)) return 0;
  cJQRefPtr<sOwner> owner(new sOwner());
  cGeometryNodeRenderData rd(*owner);
  for (uint32 flags : {0u, 2u}) {
    rd.Build(c.get(), flags, cGeometryNodeRenderData::CurrentDevice());
    Check(rd);
  }
  rd.PrepareFor(1);
  return 0;
}
