#pragma once
// The encoding steps of the block compressor written out plainly: one 3-byte
// hash chain walked to the window's start, every position entered (only a
// match's first in fast mode). The codec tests and the codec fuzz target
// check that the encoder's faster match finders give exactly these blocks.
#include <algorithm>
#include <vector>

#include "framework/core/JQTypes.h"

namespace jqpersisttest {

inline std::vector<uint8> PlainEncode(const uint8* in, uint32 n, bool fast) {
  auto at = [&](uint32 i) -> uint32 { return i < n ? in[i] : 0; };
  auto hash = [&](uint32 p) { return ((at(p) << 8) | at(p + 2)) ^ (at(p + 1) << 4); };
  // Kept between calls (the fuzz target calls this for every input); only
  // the entries a call touched are reset.
  static thread_local std::vector<sint32> head(65536, -1), chain(131072);
  std::vector<uint32> touched;
  std::vector<uint8> out = {0, 0, 0, 0, 0x10, 0xFB, uint8(n >> 16), uint8(n >> 8), uint8(n)};
  uint32 pos = 0, pending = 0, lit = 0;
  auto flushRuns = [&] {
    while (pending > 3) {
      const uint32 chunk = std::min<uint32>(pending & ~3u, 112);
      out.push_back(uint8(0xE0 + chunk / 4 - 1));
      out.insert(out.end(), in + lit, in + lit + chunk);
      lit += chunk;
      pending -= chunk;
    }
  };
  auto enter = [&](uint32 p) {
    chain[p % 131072] = head[hash(p)];
    head[hash(p)] = sint32(p);
    touched.push_back(hash(p));
  };
  while (pos < n) {
    const uint32 maxLen = std::min<uint32>(n - pos, 1028);
    const sint32 ws = pos > 131071 ? sint32(pos - 131071) : 0;
    uint32 bl = 2, bc = 2, bo = 0;
    for (sint32 c = head[hash(pos)]; c >= ws; c = chain[uint32(c) % 131072]) {
      uint32 len = 0;
      while (len < maxLen && in[pos + len] == in[uint32(c) + len]) ++len;
      if (len <= bl) continue;
      const uint32 o = pos - uint32(c) - 1;
      const uint32 cost = (o < 1024 && len <= 10) ? 2 : (o < 16384 && len <= 67) ? 3 : 4;
      if (sint32(len - cost) > sint32(bl) - sint32(bc)) {
        bl = len, bc = cost, bo = o;
        if (len >= 1028) break;
      }
    }
    if (bc >= bl) {
      enter(pos);
      ++pending, ++pos;
      continue;
    }
    flushRuns();
    const uint32 L = pending, M = bl, o = bo;
    if (bc == 2) {
      out.push_back(uint8(((o >> 3) & 0x60) + ((M - 3) << 2) + L));
      out.push_back(uint8(o));
    } else if (bc == 3) {
      out.push_back(uint8(0x80 + (M - 4)));
      out.push_back(uint8((L << 6) + (o >> 8)));
      out.push_back(uint8(o));
    } else {
      out.push_back(uint8(0xC0 + (((o >> 16) & 1) << 4) + (((M - 5) >> 8) << 2) + L));
      out.push_back(uint8(o >> 8));
      out.push_back(uint8(o));
      out.push_back(uint8(M - 5));
    }
    out.insert(out.end(), in + lit, in + lit + L);
    pending = 0;
    if (fast) {
      enter(pos);
    } else {
      for (uint32 p = pos; p < pos + M; ++p) enter(p);
    }
    pos += M;
    lit = pos;
  }
  flushRuns();
  out.push_back(uint8(0xFC + pending));
  out.insert(out.end(), in + lit, in + lit + pending);
  const uint32 total = uint32(out.size());
  for (int i = 0; i < 4; ++i) out[i] = uint8(total >> (8 * i));
  for (uint32 h : touched) head[h] = -1;
  return out;
}

inline std::vector<uint8> PlainEncode(const std::vector<uint8>& in, bool fast) {
  return PlainEncode(in.data(), uint32(in.size()), fast);
}

}  // namespace jqpersisttest
