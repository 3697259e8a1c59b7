// Loads texture-image ("_txtr") and material-definition ("_txmt") records,
// with their framing, from arbitrary bytes; the first byte picks the type and
// the package group the record is read from.
#include <cstddef>
#include <cstdint>

#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    cImageData::SetSizeReductionOverride(0);
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  const uint8 selector = data[0];
  const uint32 group = (selector & 2) ? 0x7F00ABCDu : 0u;
  cIJQUnknown* object =
      SGCreateCoreObject((selector & 1) ? kClsidMaterialDefinition : kClsidImageData);
  auto* resource = static_cast<cSGResource*>(object);
  if ((selector & 4) && !(selector & 1)) cImageData::SetSizeReductionOverride(selector >> 5);
  cSGMemoryReader reader(data + 1, size - 1, group);
  if (SGReadResourceRecord(resource, reader)) {
    // A record that read must write again.
    cSGMemoryWriter out;
    if (!(selector & 1) && static_cast<cImageData*>(resource)->GetElementCount() == 0) __builtin_trap();
    SGWriteResourceRecord(resource, out);
  }
  cImageData::SetSizeReductionOverride(0);
  resource->Release();
  return 0;
}
