// The vertex-format manager with arbitrary element words (formats come from geometry records in
// packages): each input builds formats, whose text, format for the device's geometry and
// Direct3D declaration on a headless device are then made. Element words outside the tables
// must be refused or declared, never read past a table; declarations may fail only by throwing
// the graphics library's Direct3D exception.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/JQGraphic4Errors.h"
#include "graphics/resources/JQGraphic4VertexFormat.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

// No texture manager; the device answers neither the reference type nor the device interface.
struct sSetup : nGraphicsTest::HeadlessDevice {
  sSetup() {
    owner.answersReference = false;
    device.answersQuery = false;
    if (!Open(0x40, false)) std::abort();
  }
};

constexpr uint32 kUsages[] = {kVertexUsagePos,       kVertexUsageWeights,   kVertexUsageBlendIdx, kVertexUsageNorm,
                              kVertexUsageCol,       kVertexUsageTc,        kVertexUsageTangent,  kVertexUsageBinorm,
                              kVertexUsageTargetIdx, kVertexUsagePosDelta,  kVertexUsageNormDelta,
                              kVertexUsageColDelta,  kVertexUsageUvDelta};

void Use(sSetup* setup, cJQGraphic4VertexFormat* f) {
  cJQString text;
  f->GetText(text);
  for (uint32 s = 0; s <= f->GetStreamCount(); ++s) {
    (void)f->GetStreamSize(s);
    for (uint32 p = 0; p <= f->GetElementCount(s); ++p) (void)f->GetElementOffset(s, p);
  }
  cJQGraphic4VertexFormat* geometry = nullptr;
  BuildVertexFormatForGeometry(&geometry, &setup->device, f);
  for (cJQGraphic4VertexFormat* g : {f, geometry}) {
    if (!g) continue;
    cJQGraphic4VertexDeclaration* d = nullptr;
    try {
      if (GetVertexDeclarationCache()->GetDeclaration(&setup->device, g, &d)) {
        if (d->GetVertexFormat() != g) std::abort();
        d->Release();
      }
    } catch (const nWKGraphic4::cD3DException&) {
    }
  }
  if (geometry) geometry->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static sSetup* setup = new sSetup();
  cJQGraphic4VertexFormatManager* m = GetVertexFormatManager();
  std::vector<cJQGraphic4VertexFormat*> held;
  m->Begin();
  // Element records of 8 bytes: stream (16 bits), type, usage choice, usage index, a raw usage
  // word used when the choice is odd; a record with the top bit of the stream set ends a format.
  while (size >= 8) {
    uint16 stream;
    std::memcpy(&stream, data, 2);
    if (stream & 0x8000) {
      cJQGraphic4VertexFormat* f = nullptr;
      m->End(&f);
      if (f) held.push_back(f);
      m->Begin();
      stream &= 0x7FFF;
    }
    uint32 raw;
    std::memcpy(&raw, data + 4, 4);
    const uint32 usage = (data[3] & 1) ? raw : kUsages[(data[3] >> 1) % 13];
    m->AddElement(stream % 300, data[2] % 9, usage, data[3] >> 4);
    data += 8;
    size -= 8;
  }
  cJQGraphic4VertexFormat* last = nullptr;
  m->End(&last);
  if (last) held.push_back(last);
  for (cJQGraphic4VertexFormat* f : held) Use(setup, f);
  for (cJQGraphic4VertexFormat* f : held) f->Release();
  return 0;
}
