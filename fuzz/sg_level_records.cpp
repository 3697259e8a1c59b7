// Loads level ("_lifo") records, with their framing, from arbitrary bytes; a
// level that reads must write again and read back the same.
#include <cstddef>
#include <cstdint>

#include "scenegraph/core/SGImageData.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initializer runs the setup once per process, on the first input; later inputs share
  // the installed materials and the name table.
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    return true;
  }();
  (void)started;
  cJQRefPtr<cLevelInfo> level;
  level.Attach(static_cast<cLevelInfo*>(SGCreateCoreObject(kClsidLevelInfo)));
  cSGMemoryReader reader(data, size);
  // Input that does not parse is an ordinary outcome, not a finding; the traps below apply only to
  // levels that loaded.
  if (!SGReadResourceRecord(level, reader)) return 0;
  if (level->mBytes.size() != level->mnByteSize) __builtin_trap();
  cSGMemoryWriter out;
  if (!SGWriteResourceRecord(level, out)) __builtin_trap();
  cJQRefPtr<cLevelInfo> back;
  back.Attach(static_cast<cLevelInfo*>(SGCreateCoreObject(kClsidLevelInfo)));
  cSGMemoryReader again(reinterpret_cast<const uint8*>(out.mBytes.data()), out.mBytes.size());
  // The read comes first, so the fields are compared only after it succeeds. The written bytes
  // themselves may differ from the input.
  if (!SGReadResourceRecord(back, again) || back->mBytes != level->mBytes || back->mnWidth != level->mnWidth ||
      back->mnHeight != level->mnHeight || back->mnPitch != level->mnPitch)
    __builtin_trap();
  return 0;
}
