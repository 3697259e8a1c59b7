// Stream buffers come from sound files and packages: over any bytes and lengths the PCM and
// ADPCM decoder nodes must hand out finite samples and read nothing past a buffer sized for
// its length (each buffer is its own exact heap block, so a read past it is caught).
//
// Input: format (0 8-bit, 1 16-bit, 2 ADPCM), channel count, continuity, then buffers of
// {16-bit length, data taken from the input}, then decoder call sizes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/sound/JQSoundBackend.h"
#include "sound/lib/JQSoundLibInternal.h"

using namespace nJQSound;

namespace {

struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t Byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
};

int32_t gSlot = -1;
std::vector<uint64_t> gRecord;

bool StartOnce() {
  static bool started = false;
  if (started) return gSlot >= 0;
  started = true;
  nJQDSound::JQSelectSoundBackend("manual");
  JQSoundLibSetManualPasses(true);
  static std::vector<uint8_t> block(1 << 20);
  SetMemoryBlock(0, block.data(), static_cast<uint32_t>(block.size()));
  SelectOutputMode(1);
  if (StartOutput(0) != 0) return false;
  gRecord.assign(static_cast<size_t>(GetStreamRecordSize(16)) / 8 + 1, 0);
  gSlot = OpenStream(nullptr, nullptr, nullptr, gRecord.data(), static_cast<uint32_t>(gRecord.size() * 8));
  return gSlot >= 0;
}

// One channel's data for `length` samples, sized exactly for what the format needs.
std::unique_ptr<uint8_t[]> MakeData(Reader& in, uint8_t code, uint32_t length, bool header, size_t* size) {
  std::vector<uint8_t> bytes;
  if (code == kFormatPcm8) {
    bytes.resize(length);
    for (auto& b : bytes) b = in.Byte();
  } else if (code == kFormatPcm16) {
    bytes.resize(size_t{length} * 2);
    for (auto& b : bytes) b = in.Byte();
  } else {
    if (header && length > 0)
      for (int i = 0; i < 4; ++i) bytes.push_back(in.Byte());
    for (uint32_t f = 0; f < (length + 27) / 28; ++f) {
      const uint8_t head = in.Byte();
      bytes.push_back(head);
      const int rest = head == 0xEE ? 60 : 14;
      for (int i = 0; i < rest; ++i) bytes.push_back(in.Byte());
    }
  }
  *size = bytes.size();
  std::unique_ptr<uint8_t[]> out(new uint8_t[bytes.size() ? bytes.size() : 1]);
  if (!bytes.empty()) std::memcpy(out.get(), bytes.data(), bytes.size());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!StartOnce()) return 0;
  Reader in{data, size};
  static const uint8_t kCodes[3] = {kFormatPcm8, kFormatPcm16, kFormatAdpcm};
  const uint8_t code = kCodes[in.Byte() % 3];
  const uint8_t channels = static_cast<uint8_t>(in.Byte() % 2 + 1);
  SoundParams sp;
  sp.decoderContinuity = in.Byte() % 3;
  PlayParams pp;
  SoundFormat format{44100, channels, code};
  LockMixer();
  const ChannelHandle h = PlayStream(gSlot, &format, &sp, &pp);
  if (h < 0) {
    UnlockMixer();
    return 0;
  }
  std::vector<std::unique_ptr<uint8_t[]>> keep;
  const int buffers = in.Byte() % 8;
  for (int b = 0; b < buffers; ++b) {
    const uint32_t length = ((uint32_t{in.Byte()} << 8) | in.Byte()) & 0x0FFF;
    StreamBuffer desc{};
    desc.length = length;
    for (uint8_t c = 0; c < channels; ++c) {
      size_t bytes = 0;
      keep.push_back(MakeData(in, code, length, sp.decoderContinuity <= 1, &bytes));
      desc.data[c] = keep.back().get();
    }
    QueueStreamBuffer(gSlot, &desc);
  }
  // Each member's decoder in calls of the sizes asked.
  const VoiceRecord& leader = Lib().voices[h & 0xFF];
  std::vector<float> a(kScratchFrames), b(kScratchFrames);
  for (int call = 0; call < 64; ++call) {
    const uint32_t n = in.Byte() % 255 + 1;
    bool any = false;
    for (uint8_t c = 0; c < channels; ++c) {
      ProcessingNode* d = Lib().mix.records[leader.members[c]].decoder;
      if (!d) std::abort();
      const int32_t r = d->process(d, n, a.data(), b.data(), 0);
      if (r < 0 || r > static_cast<int32_t>(n)) std::abort();
      for (uint32_t i = 0; i < n; ++i)
        if (!std::isfinite(b[i])) std::abort();
      any = any || r > 0;
    }
    if (!any && in.n == 0) break;
  }
  UnlockMixer();
  StopStream(gSlot);
  return 0;
}
