// Loads texture-image ("_txtr") and material-definition ("_txmt") records,
// with their framing, from arbitrary bytes; the first byte picks the type,
// the package group the record is read from and the size reduction. A record
// that reads must write again, and (without a reduction) what it writes must
// read back and write the same bytes.
#include <cstddef>
#include <cstdint>

#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGMaterialDefinition.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"

namespace {

// Reads `bytes` into a new resource of the class and writes it again; false
// when the read fails.
bool ReadAndWrite(uint32 clsid, const uint8* bytes, size_t size, uint32 group, std::string& written) {
  auto* resource = static_cast<cSGResource*>(SGCreateCoreObject(clsid));
  cSGMemoryReader reader(bytes, size, group);
  const bool read = SGReadResourceRecord(resource, reader);
  if (read) {
    if (clsid == kClsidImageData && static_cast<cImageData*>(resource)->GetElementCount() == 0) __builtin_trap();
    cSGMemoryWriter out;
    if (!SGWriteResourceRecord(resource, out)) __builtin_trap();
    written.swap(out.mBytes);
  }
  resource->Release();
  return read;
}

}  // namespace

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
  const uint32 clsid = (selector & 1) ? kClsidMaterialDefinition : kClsidImageData;
  const bool reduce = (selector & 4) && clsid == kClsidImageData;
  if (reduce) cImageData::SetSizeReductionOverride(selector >> 5);
  std::string first;
  const bool read = ReadAndWrite(clsid, data + 1, size - 1, group, first);
  cImageData::SetSizeReductionOverride(0);
  if (read && !reduce) {
    std::string second;
    if (!ReadAndWrite(clsid, reinterpret_cast<const uint8*>(first.data()), first.size(), 0, second) ||
        second != first)
      __builtin_trap();
  }
  return 0;
}
