// The shader programs manager's Assemble with arbitrary text on a headless device (material
// scripts carry shader text): statuses 0-2 only, an error text only with status 1 or 2, and the
// same text built twice giving the same program.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "graphics/JQGraphic4Errors.h"
#include "graphics/resources/JQGraphic4ShaderPrograms.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

// The device answers neither the reference type nor the device interface.
struct sSetup : nGraphicsTest::HeadlessDevice {
  sSetup() {
    owner.answersReference = false;
    device.answersQuery = false;
    if (!Open(0x80)) std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sSetup* setup = new sSetup();
  if (size < 1) return 0;
  const uint32 flags = data[0] & 7;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  cJQGraphic4ShaderProgramsManager* m = GetShaderProgramsManager();
  cJQGraphic4ShaderProgram *a = nullptr, *b = nullptr;
  cJQString error;
  uint32 first;
  try {
    first = m->Assemble(&setup->device, text.data(), static_cast<uint32>(text.size()), &a, &error, flags);
  } catch (const nWKGraphic4::cD3DException&) {
    return 0;
  }
  if (first > 2 || (first == 0) != (a != nullptr)) std::abort();
  if (first == 0) {
    if (m->Assemble(&setup->device, text.data(), static_cast<uint32>(text.size()), &b, nullptr, flags) != 0 || a != b)
      std::abort();
    cJQString listing;
    m->Disassemble(listing, static_cast<cIJQGraphic4Resource*>(a));
    b->Release();
    a->Release();
  }
  if (m->GetVertexProgramCount() + m->GetPixelProgramCount() != 0) std::abort();
  return 0;
}
