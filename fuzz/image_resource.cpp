// Fuzzes the image resource service's reader: BMP files, the stored forms and
// colour lists, as records of a package and loose files reach it.
#include <cstdint>

#include "framework/util/JQMemoryStream.h"
#include "image/JQImageSurface.h"
#include "image/resources/JQImageResources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  auto* service = new cJQImageResourceService();
  service->AddRef();
  auto* m = new cJQMemoryStream(true);
  m->AddRef();
  if (size) m->WriteBytes(data, uint32_t(size));
  cIJQImageSurface* out = nullptr;
  if (service->ReadImageStream(&out, m->In()) && out) {
    // Touch the first and last byte of the pixels the surface says it has.
    if (out->GetWidth() > 0 && out->GetHeight() > 0 && out->Lock(kJQSurfaceLockRead)) {
      const uint8_t* bits = out->GetBits();
      if (bits) {
        volatile uint8_t sink = bits[0];
        sink = bits[int64_t(out->GetHeight() - 1) * out->GetPitch() +
                    int64_t(out->GetWidth()) * out->GetBytesPerPixel() - 1];
        (void)sink;
      }
      out->Unlock(kJQSurfaceLockRead);
    }
    out->Release();
  }
  m->Release();
  service->Release();
  return 0;
}
