// Reverb programs come from the library's client: over any bytes and lengths the validator
// and the builder read nothing past the length (the program is an exact heap copy), a
// refused program leaves the graph as it was, and a built graph runs.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/sound/JQSoundBackend.h"
#include "sound/lib/JQSoundLibInternal.h"

using namespace nJQSound;

namespace {
bool StartOnce() {
  static bool started = false, ok = false;
  if (started) return ok;
  started = true;
  nJQDSound::JQSelectSoundBackend("manual");
  JQSoundLibSetManualPasses(true);
  static std::vector<uint8_t> block(4 << 20);
  SetMemoryBlock(0, block.data(), static_cast<uint32_t>(block.size()));
  SelectOutputMode(1);
  ok = StartOutput(0) == 0;
  return ok;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!StartOnce() || size > (1u << 20)) return 0;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(copy.get(), data, size);
  ReverbProgram program{copy.get(), static_cast<uint32_t>(size)};
  LockMixer();
  MixingState& m = Lib().mix;
  ProcessingNode** const before = m.reverb.nodes;
  const uint32_t countBefore = m.reverb.count;
  const int32_t r = SetReverb(0x10, 127, 1, reinterpret_cast<intptr_t>(&program), 0);
  if (r < 0 && (m.reverb.nodes != before || m.reverb.count != countBefore)) std::abort();
  if (r == 0) {
    // Run the graph over a few pieces with something on the reverb bus.
    for (int piece = 0; piece < 3; ++piece) {
      m.reverbIdle = 0;
      for (uint32_t i = 0; i < kPieceFrames; ++i) m.reverbBus[i] = static_cast<float>((i * 37) % 200) - 100.0f;
      ProcessReverb(kPieceFrames);
    }
  }
  UnlockMixer();
  return 0;
}
