// Decodes arbitrary bytes as a compressed block, round-trips them through the
// encoder in both modes, and checks (for smaller inputs) that the encoder's
// match finders give the very block of a plain greedy chain walk.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "persist/JQDBCompression.h"
#include "persist/tests/support/PlainEncoder.h"

using jqpersisttest::PlainEncode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cJQCompressor c;
  const uint32 n = uint32(size);
  if (cJQCompressor::IsValid(data, n)) {
    uint32 usize = c.GetUncompressedSize(data, n);
    std::vector<uint8> out(usize ? usize : 1);
    uint32 got = 0;
    if (c.Decompress(data, n, out.data(), usize, got) && got != usize) abort();
  }
  // Raw command decoding with a small capacity must never write past it.
  {
    std::vector<uint8> out(4096);
    uint32 produced = 0, consumed = 0;
    if (cJQCompressor::DecodeCommands(data, n, out.data(), 4096, produced, consumed) &&
        (produced > 4096 || consumed > n))
      abort();
  }
  if (size <= 65536) {
    for (bool fast : {false, true}) {
      c.SetFastMode(fast);
      std::vector<uint8> block(c.GetMaxCompressedSize(n));
      uint32 len = 0;
      if (!c.Compress(data, n, block.data(), len)) abort();
      std::vector<uint8> back(size ? size : 1);
      uint32 got = 0;
      if (!c.Decompress(block.data(), len, back.data(), n, got) || got != n) abort();
      if (size && std::memcmp(back.data(), data, size) != 0) abort();
      // The faster match finders must pick exactly the plain walk's matches.
      if (size <= 16384) {
        const std::vector<uint8> plain = PlainEncode(data, n, fast);
        if (plain.size() != len || std::memcmp(plain.data(), block.data(), len) != 0) abort();
      }
    }
  }
  return 0;
}
