// Arbitrary bytes as the stream form of the animation system service's
// predictive map. Nothing may crash, leak or read out of bounds; a stream
// that is refused leaves the map as it was; a map that loads saves a stream
// that loads again into the same number of keys.
#include <cstddef>
#include <cstdint>

#include "anim/runtime/AnimSystem.h"
#include "framework/util/JQMemoryStream.h"

namespace {

cJQRefPtr<cJQMemoryStream> StreamOf(const void* data, size_t size) {
  cJQRefPtr<cJQMemoryStream> stream(new cJQMemoryStream());
  stream->WriteBytes(data, uint32(size));
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cJQRefPtr<cSceneDBAnimSystem_PredictiveMap> service(new cSceneDBAnimSystem_PredictiveMap());
  service->RecordPrediction({1, 2}, {3, 4});
  auto input = StreamOf(data, size);
  if (!service->LoadPredictiveMap(input->In())) {
    if (service->GetPredictionKeyCount() != 1 || service->GetRecordCount() != 1 ||
        !(service->GetPrediction({1, 2}).slots[0] == sAnimKey{3, 4}))
      __builtin_trap();
    return 0;
  }
  cJQRefPtr<cJQMemoryStream> saved(new cJQMemoryStream());
  if (!service->SavePredictiveMap(saved->Out())) __builtin_trap();
  cJQRefPtr<cSceneDBAnimSystem_PredictiveMap> again(new cSceneDBAnimSystem_PredictiveMap());
  auto reread = StreamOf(saved->GetData(), saved->GetSize());
  if (!again->LoadPredictiveMap(reread->In()) || again->GetPredictionKeyCount() != service->GetPredictionKeyCount())
    __builtin_trap();
  uint32 a[kPredictionSlots], b[kPredictionSlots];
  if (service->GetPredictionHistogram(a) != again->GetPredictionHistogram(b)) __builtin_trap();
  return 0;
}
