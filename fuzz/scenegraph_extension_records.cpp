// Reads a node-extension record from arbitrary bytes: the first byte picks
// one of the four extension classes, which the scene-graph class registry
// makes by class id; the rest is the record. A record that reads is written
// again and must read back to the same bytes; a failed read must leave the
// extension as it was made.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/core/JQCOM.h"
#include "framework/core/JQDirector.h"
#include "scenegraph/core/SGExtension.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/core/SGTextStreams.h"
#include "scenegraph/materials/NameTable.h"

namespace {

std::string Stored(cExtension& e) {
  cSGMemoryWriter out;
  e.Write(out);
  return out.mBytes;
}

cExtension* Make(uint32 clsid) {
  void* p = nullptr;
  if (!cSGClassRegistry::Instance()->CreateResource(clsid, kIIDExtension, &p) || !p) return nullptr;
  return dynamic_cast<cExtension*>(static_cast<cINodeExtension*>(p));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    SGMaterialsInstall();
    NameTableInstance().Init();
    static cJQCOM com;
    com.Start();
    JQGetModuleCOMDirector()->AddSubDirector(SGGetCOMDirector());
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  static const uint32 kClasses[] = {kClsidTagExtension, kClsidSkinExtension, kClsidBoneDataExtension,
                                    kClsidDataListExtension};
  cExtension* e = Make(kClasses[data[0] % 4]);
  if (!e) __builtin_trap();
  const std::string before = Stored(*e);
  cSGMemoryReader in(data + 1, size - 1);
  if (e->Read(in)) {
    const std::string after = Stored(*e);
    cExtension* again = Make(kClasses[data[0] % 4]);
    cSGMemoryReader back(reinterpret_cast<const uint8*>(after.data()), after.size());
    if (!again->Read(back) || Stored(*again) != after) __builtin_trap();
    cINodeExtension* copy = again->Clone();
    copy->AddRef();
    copy->Release();
    again->Release();
    cJQRefPtr<cSGTextOStream> dump(new cSGTextOStream());
    e->Dump(*dump);
  } else if (Stored(*e) != before) {
    __builtin_trap();
  }
  e->Release();
  return 0;
}
