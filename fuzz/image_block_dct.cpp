// Fuzzes the block-compressed, DCT and packed-stream decoders on raw input.
#include <vector>

#include "image/shape/ImbrixBlockCodec.h"
#include "image/shape/ImbrixGmCodec.h"
#include "image/shape/ImbrixPackedStream.h"

// The first byte modulo 3 picks one of three decoders and the remaining bytes are its input, so a
// one-byte input runs a decoder on zero length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t which = data[0] % 3;
  const uint8_t* s = data + 1;
  const size_t n = size - 1;
  if (which == 0) {
    std::vector<uint8_t> out(1 << 16);
    BlockStreamDecode(out.data(), out.size(), s, n);
  } else if (which == 1) {
    sint32 w, h, a, q;
    uint32 len;
    if (GmReadHead(s, n, w, h, a, q, len) && w * h <= (1 << 20) && w > 0 && h > 0) {
      // Sized from the parsed head at four bytes a pixel, matching the row pitch of w * 4.
      std::vector<uint8_t> out(size_t(w) * h * 4);
      // Bits 2 to 4 of the selector byte: 28 gives 28 % 3 = 1, this branch, and options 7.
      GmDecode(out.data(), w * 4, s, n, (data[0] >> 2) & 7);  // every option bit
    }
  } else {
    std::vector<uint8_t> out(1 << 16);
    PackedStreamUnpack(out.data(), out.size(), s, n);
  }
  return 0;
}
