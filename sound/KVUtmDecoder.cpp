// The UTM0 decoder: a record's compressed linear-predictive data decoded to 16-bit PCM.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "persist/JQDBRecord.h"
#include "sound/KVSoundReaders.h"
#include "sound/lib/JQSoundLpcDecoder.h"

namespace {
constexpr uint32 kTagUtm0 = 0x304D5455;  // "UTM0"
constexpr uint32 kHeadBytes = 32;
constexpr uint32 kFormatLength = 20;

uint32 UtmLe32(const uint8* p) { return uint32(p[0]) | (uint32(p[1]) << 8) | (uint32(p[2]) << 16) | (uint32(p[3]) << 24); }
}  // namespace

cKVUtmDecoder::cKVUtmDecoder() = default;
cKVUtmDecoder::~cKVUtmDecoder() = default;

bool cKVUtmDecoder::Open() {
  Close();
  if (!mpRecord) return false;
  const uint32 size = mpRecord->GetSize();
  uint8 head[kHeadBytes];
  // A record shorter than its head is refused.
  if (size < kHeadBytes || !mpRecord->SeekTo(0) || !mpRecord->ReadBytes(head, kHeadBytes)) return false;
  if (UtmLe32(head) != kTagUtm0 || UtmLe32(head + 8) != kFormatLength) return false;
  sKVSoundFormat format;
  std::memcpy(&format, head + 12, kFormatLength);
  std::vector<uint8> data(size - kHeadBytes);
  if (!data.empty() && !mpRecord->ReadBytes(data.data(), uint32(data.size()))) return false;
  auto decoder = std::make_unique<nJQSound::LpcFrameDecoder>();
  decoder->SetContinuous(false);
  decoder->SetReset(true);
  static const uint8 kNone = 0;
  // The decoder reads from the start of the data on, as long as it holds samples.
  decoder->Open(data.empty() ? &kNone : data.data(), data.size(), UtmLe32(head + 4) / 2);
  if (decoder->Failed()) return false;  // not even the stream's header is there
  mData = std::move(data);
  mDecoder = std::move(decoder);
  mFormat = format;
  mnDecodedSize = UtmLe32(head + 4);
  mnDelivered = 0;
  mnPosition = 0;
  mbBad = false;
  mbOpen = true;
  return true;
}

void cKVUtmDecoder::Close() {
  mDecoder.reset();
  std::vector<uint8>().swap(mData);
  mbOpen = false;
}

uint32 cKVUtmDecoder::GetLength() {
  if (!mbOpen && !Open()) return 0;
  return mnDecodedSize;
}

uint32 cKVUtmDecoder::Read(void* buffer, uint32 n) {
  if (!buffer) return 0;
  auto* out = static_cast<uint8*>(buffer);
  if (mbBad) {
    std::memset(out, 0, n);
    return 0;
  }
  if (!mbOpen && !Open()) return 0;
  const uint32 whole = n;
  n &= ~1u;
  n = std::min(n, (mnDecodedSize - mnDelivered) & ~1u);
  uint32 done = 0;
  float piece[512];
  while (done < n) {
    const uint32 want = std::min<uint32>((n - done) / 2, 512);
    const uint32 got = mDecoder->Decode(piece, want);
    for (uint32 i = 0; i < got; ++i) {
      // Rounded to nearest, ties to even; a value outside the 16-bit range spoils the stream.
      const float r = std::nearbyint(piece[i]);
      if (!(r >= -32768.0f && r <= 32767.0f)) {
        mbBad = true;
        std::memset(out, 0, whole);
        done += 2 * (i + 1);
        mnDelivered += done;
        mnPosition += done;
        return done;
      }
      const sint16 v = sint16(r);
      std::memcpy(out + done + 2 * i, &v, 2);
    }
    done += 2 * got;
    if (got < want) {
      if (mDecoder->Failed()) {
        // The frame ran past the data.
        mbBad = true;
        std::memset(out, 0, whole);
        mnDelivered += done;
        mnPosition += done;
        return done;
      }
      break;  // the data is used up
    }
  }
  mnDelivered += done;
  mnPosition += done;
  return done;
}
