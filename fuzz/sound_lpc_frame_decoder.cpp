// Linear-predictive bit streams come from UTM0 records and from stream buffers: over any
// bytes, in plain and in continuous mode, the frame decoder must read nothing past its data
// (the data is its own exact heap block), hand out no more samples than asked or pending,
// and end. Input: a mode byte (bit 0 continuous, bit 1 a second, continuing buffer), a
// 16-bit sample count, then the data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "sound/lib/JQSoundLpcDecoder.h"

using nJQSound::LpcFrameDecoder;

namespace {
void Run(LpcFrameDecoder& d, const uint8_t* data, size_t size, uint32_t samples, uint8_t mode) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(exact.get(), data, size);
  if (d.Open(exact.get(), size, samples) != 0) std::abort();
  static float out[2048];
  uint32_t handed = 0;
  for (int call = 0; call < 4096; ++call) {
    const uint32_t n = (uint32_t(mode) * 37u + uint32_t(call) * 101u) % 1500u + 1u;
    const uint32_t before = d.SamplesPending();
    const uint32_t got = d.Decode(out, n);
    if (got > n || got > before) std::abort();
    handed += got;
    if (handed > samples) std::abort();
    if (d.SamplesPending() == 0) break;
    if (got == 0) std::abort();  // samples pending and nothing handed out: it must end
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  const uint32_t samples = uint32_t(data[1]) | (uint32_t(data[2]) << 8);
  data += 3;
  size -= 3;
  LpcFrameDecoder d;
  d.SetContinuous(mode & 1);
  Run(d, data, size, samples, mode);
  if (mode & 2) {
    // The same bytes again, continuing with the state the first buffer left.
    d.SetReset(false);
    Run(d, data, size, samples, uint8_t(mode >> 2));
  }
  return 0;
}
