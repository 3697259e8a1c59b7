// Reads indexed mesh builder streams from arbitrary bytes. A stream that
// fails leaves the builder empty; one that reads writes again and reads back
// the same, and the builder then builds, ends again and builds once more
// without reading past any of its arrays.
#include <cstddef>
#include <cstdint>

#include "scenegraph/core/SGSystem.h"
#include "scenegraph/geometry/IndexedMeshBuilder.h"
#include "scenegraph/materials/NameTable.h"

namespace {
cGeometryDataContainer* MakeContainer() {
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
  cJQRefPtr<cIndexedMeshBuilder> b(new cIndexedMeshBuilder());
  cSGMemoryReader reader(data, size);
  if (!b->Read(reader)) {
    if (!b->GetData().mGroupArray.empty() || !b->GetData().mPositionArray.empty()) __builtin_trap();
    return 0;
  }
  cSGMemoryWriter out;
  if (!b->Write(out)) __builtin_trap();
  cJQRefPtr<cIndexedMeshBuilder> back(new cIndexedMeshBuilder());
  cSGMemoryReader again(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  if (!back->Read(again)) __builtin_trap();
  cSGMemoryWriter out2;
  back->Write(out2);
  if (out2.mBytes != out.mBytes) __builtin_trap();

  cJQRefPtr<cGeometryDataContainer> c;
  c.Attach(MakeContainer());
  b->Build(c.get());
  b->Begin(true);
  b->End();
  c.Attach(MakeContainer());
  b->Build(c.get());
  cSGMemoryWriter built;
  c->Write(built);
  return 0;
}
