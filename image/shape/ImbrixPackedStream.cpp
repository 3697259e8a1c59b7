// Packed streams: the package codec's commands under the image library's own
// head, with the encoder's end-of-input rules.
#include "image/shape/ImbrixPackedStream.h"

#include <cstring>
#include <memory>
#include <new>

#include "persist/JQDBCompression.h"

// Reads and writes streams of LZ77 commands behind a short head that carries the unpacked size,
// most significant byte first. The two-byte test on the kind gates the reading of the head, and
// the head in turn gives the unpacker its output limit and the start of the commands. The packer
// walks the input once, finds repeats through hash chains over the last 131071 positions and takes
// the match that saves the most bytes. Literals wait until a match or the end of the input flushes
// them.
bool PackedStreamKind(const uint8* data, uint64 available) {
  if (!data || available < 2 || data[1] != 0xFB) return false;
  return data[0] == 0x10 || data[0] == 0x11 || data[0] == 0x90 || data[0] == 0x91;
}

bool PackedStreamHead(const uint8* data, uint64 available, uint32& unpackedSize, uint32& headLength) {
  if (!PackedStreamKind(data, available)) return false;
  // Bit 7 of the first byte widens the size field to 4 bytes, and bit 0 puts a field of the same
  // width before it: 0x11 gives at = 5 and a head of 8 bytes.
  uint32 sizeBytes = (data[0] & 0x80) ? 4 : 3;
  uint32 at = 2 + ((data[0] & 1) ? sizeBytes : 0);
  if (available < at + sizeBytes) return false;
  uint32 size = 0;
  for (uint32 i = 0; i < sizeBytes; ++i) size = (size << 8) | data[at + i];
  unpackedSize = size;
  headLength = at + sizeBytes;
  return true;
}

sint64 PackedStreamUnpack(uint8* destination, uint64 capacity, const uint8* stream, uint64 available,
                          uint32* consumed) {
  uint32 size = 0, head = 0;
  if (!PackedStreamHead(stream, available, size, head)) return -1;
  uint64 cap = size < capacity ? size : capacity;
  uint64 rest = available - head;
  if (rest > 0xFFFFFFFFu) rest = 0xFFFFFFFFu;
  uint32 produced = 0, used = 0;
  if (!cJQCompressor::DecodeCommands(stream + head, static_cast<uint32>(rest), destination,
                                     static_cast<uint32>(cap), produced, used))
    return -1;
  // Commands that end short of the head's size are damaged as well: the
  // missing bytes would read as whatever the destination held.
  if (produced != size) return -1;
  if (consumed) *consumed = head + used;
  return size;
}

namespace {

// Bytes past the end count as zero. The result stays below 65536, the size of `head`: bytes 1, 2,
// 3 give 0x0103 ^ 0x0020 = 0x0123.
inline uint32 Hash(const uint8* in, uint32 pos, uint32 n) {
  uint32 b0 = in[pos], b1 = pos + 1 < n ? in[pos + 1] : 0, b2 = pos + 2 < n ? in[pos + 2] : 0;
  return ((b0 << 8) | b2) ^ (b1 << 4);
}

struct Writer {
  uint8* out;
  uint32 n = 0;
  void Byte(uint32 v) { out[n++] = static_cast<uint8>(v); }
  void Bytes(const uint8* p, uint32 count) {
    if (count) std::memcpy(out + n, p, count);  // an empty input has no bytes at all
    n += count;
  }
  // Literal runs of the largest multiple of 4 up to 112 while more than 3 remain.
  void Literals(const uint8* in, uint32& litStart, uint32& pending) {
    while (pending > 3) {
      // 118 pending bytes go out as runs of 112 (0xFB) and 4 (0xE0); the 2 left fit the literal
      // count of the next command.
      uint32 chunk = pending & ~3u;
      if (chunk > 112) chunk = 112;
      Byte(0xE0 + chunk / 4 - 1);
      Bytes(in + litStart, chunk);
      litStart += chunk;
      pending -= chunk;
    }
  }
};

}  // namespace

uint32 PackedStreamPack(uint8* destination, const uint8* in, uint32 n) {
  std::unique_ptr<sint32[]> head(new (std::nothrow) sint32[65536]);
  std::unique_ptr<sint32[]> chain(new (std::nothrow) sint32[131072]);
  if (!head || !chain) return 0;
  for (int i = 0; i < 65536; ++i) head[i] = -1;
  Writer w{destination};
  if (n >= 16777216u) {
    w.Byte(0x90);
    w.Byte(0xFB);
    w.Byte(n >> 24);
  } else {
    w.Byte(0x10);
    w.Byte(0xFB);
  }
  w.Byte(n >> 16);
  w.Byte(n >> 8);
  w.Byte(n);

  auto enter = [&](uint32 p) {
    uint32 h = Hash(in, p, n);
    // Slots are reused after 131072 positions; the search stops at windowStart, before it could
    // follow an overwritten link.
    chain[p & 131071] = head[h];
    head[h] = static_cast<sint32>(p);
  };
  uint32 pos = 0, pending = 0, litStart = 0;
  while (n - pos >= 4) {
    uint32 remaining = n - pos;
    uint32 maxLen = remaining - 4 < 1028 ? remaining - 4 : 1028;
    uint32 h = Hash(in, pos, n);
    sint64 windowStart = sint64(pos) - 131071;
    if (windowStart < 0) windowStart = 0;
    uint32 bestLen = 2, bestCost = 2, bestOff = 0;
    for (sint32 cand = head[h]; cand >= windowStart; cand = chain[uint32(cand) & 131071]) {
      uint32 c = static_cast<uint32>(cand);
      if (bestLen < maxLen && in[pos + bestLen] == in[c + bestLen]) {
        uint32 len = 0;
        while (len < maxLen && in[pos + len] == in[c + len]) ++len;
        if (len > bestLen) {
          uint32 o = pos - c - 1;
          uint32 cost = (o < 1024 && len <= 10) ? 2 : (o < 16384 && len <= 67) ? 3 : 4;
          // The gain must beat 0 at the start, so 3-byte commands get at least 4 bytes and 4-byte
          // commands at least 5, and M - 4 and M - 5 cannot wrap.
          if (sint32(len - cost) > sint32(bestLen - bestCost)) {
            bestLen = len;
            bestCost = cost;
            bestOff = o;
            if (len >= 1028) break;
          }
        }
      }
    }
    if (bestCost >= bestLen || remaining <= 7) {
      enter(pos);
      ++pending;
      ++pos;
      continue;
    }
    w.Literals(in, litStart, pending);
    uint32 L = pending, M = bestLen, o = bestOff;
    if (bestCost == 2) {
      // Offset 300, length 5 and 1 literal give 0x20 + 0x08 + 0x01 = 0x29, then 0x2C.
      w.Byte(((o >> 3) & 0x60) + ((M - 3) << 2) + L);
      w.Byte(o & 0xFF);
    } else if (bestCost == 3) {
      w.Byte(0x80 + (M - 4));
      w.Byte((L << 6) + (o >> 8));
      w.Byte(o & 0xFF);
    } else {
      w.Byte(0xC0 + (((o >> 16) & 1) << 4) + (((M - 5) >> 8) << 2) + L);
      w.Byte((o >> 8) & 0xFF);
      w.Byte(o & 0xFF);
      w.Byte((M - 5) & 0xFF);
    }
    w.Bytes(in + litStart, L);
    pending = 0;
    for (uint32 i = 0; i < M; ++i) enter(pos + i);
    pos += M;
    litStart = pos;
  }
  pending += n - pos;
  w.Literals(in, litStart, pending);
  w.Byte(0xFC + pending);
  w.Bytes(in + litStart, pending);
  return w.n;
}
