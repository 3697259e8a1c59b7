// Arbitrary bytes as a stored record of each animation resource type the
// animation director registers: the first four bytes name the type (little
// endian), the rest is the record with its serializer framing, read through
// the scene graph's class registry. Nothing may crash, leak or read out of
// bounds; a record that reads must write again (but a packed block of the
// versions that are read, never written), and what it writes must read back
// and write the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "anim/data/AnimResourceConst.h"
#include "anim/runtime/AnimDirector.h"
#include "anim/runtime/AnimSystem.h"
#include "framework/core/JQCOM.h"
#include "framework/core/JQFrameWork.h"
#include "scenegraph/core/SGResource.h"
#include "scenegraph/core/SGSystem.h"
#include "scenegraph/materials/NameTable.h"
#include "scenegraph/materials/SGMaterialsDirector.h"

namespace {

// A new resource of an animation resource type the director can make, or null.
cSGResource* NewResource(uint32 type) {
  bool known = false;
  for (uint32 t : kAnimResourceTypes) known = known || t == type;
  if (!known) return nullptr;
  cIJQPersistObject* face = nullptr;
  if (!GetAnimDirector()->CreateObject(type, kIIDSGWritable, reinterpret_cast<void**>(&face)) || !face) return nullptr;
  auto* resource = dynamic_cast<cSGResource*>(face->GetPersistPart());
  if (!resource) face->Release();
  return resource;  // the face's reference is the resource's
}

bool ReadAndWrite(uint32 type, const uint8* bytes, size_t size, std::string& written, bool& made) {
  cSGResource* resource = NewResource(type);
  made = resource != nullptr;
  if (!resource) return false;
  cSGMemoryReader reader(bytes, size);
  bool read = SGReadResourceRecord(resource, reader);
  if (read) {
    cSGMemoryWriter out;
    if (SGWriteResourceRecord(resource, out)) {
      written.swap(out.mBytes);
    } else {
      // Packed blocks of versions 3 to 5 are read, never written (their
      // packed size is 0); any other record that reads must write.
      const auto* packed = dynamic_cast<const cAnimResourceConst*>(resource);
      if (!packed || packed->GetPackedSize() != 0) __builtin_trap();
      read = false;
    }
  }
  resource->Release();
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    static cJQFrameWork framework;
    JQSetFrameWork(&framework);
    static cJQCOM com;
    com.Start();
    // Objects a record holds are made by class id through the COM object.
    JQGetModuleCOMDirector()->AddSubDirector(GetAnimDirector());
    SGMaterialsInstall();
    NameTableInstance().Init();
    return true;
  }();
  (void)started;
  if (size < 4) return 0;
  uint32 type;
  std::memcpy(&type, data, 4);
  std::string first;
  bool made = false;
  if (!ReadAndWrite(type, data + 4, size - 4, first, made)) return 0;
  std::string second;
  if (!ReadAndWrite(type, reinterpret_cast<const uint8*>(first.data()), first.size(), second, made) ||
      second != first)
    __builtin_trap();
  return 0;
}
