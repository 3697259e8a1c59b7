// Shape files and packed streams against a second, independent writer: a
// model of the container (head, directory, padding, block chains, mip chains
// and six-face order), of the uncompressed pixel layouts, palettes and
// attachments, of how block-compressed and DCT payloads are framed, and of
// the packed stream encoder, driven by seeded images through the library's
// own entry points and compared byte for byte. Damaged files made from the
// same cases must read without reaching outside their data.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "image/shape/ImbrixBlockCodec.h"
#include "image/shape/ImbrixGmCodec.h"
#include "image/shape/ImbrixPackedStream.h"
#include "image/shape/ImbrixShapeFile.h"
#include "image/tests/image_test_util.h"

namespace {

using ModelRng = std::mt19937;

uint32 Pick(ModelRng& rng, uint32 lo, uint32 hi) { return std::uniform_int_distribution<uint32>(lo, hi)(rng); }

void Le16(Bytes& b, size_t at, uint32 v) {
  b[at] = uint8(v);
  b[at + 1] = uint8(v >> 8);
}
void Le24(Bytes& b, size_t at, uint32 v) {
  Le16(b, at, v);
  b[at + 2] = uint8(v >> 16);
}
void Le32(Bytes& b, size_t at, uint32 v) {
  Le24(b, at, v);
  b[at + 3] = uint8(v >> 24);
}
void Be32(Bytes& b, size_t at, uint32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8(v >> (24 - 8 * i));
}
uint32 ReadLe32(const Bytes& b, size_t at) {
  return uint32(b[at]) | (uint32(b[at + 1]) << 8) | (uint32(b[at + 2]) << 16) | (uint32(b[at + 3]) << 24);
}
size_t Up16(size_t v) { return (v + 15) / 16 * 16; }

// ---------------------------------------------------------------------------
// Packed streams: the command forms of the package codec under the short head.

Bytes ModelPack(const Bytes& in) {
  const size_t n = in.size();
  Bytes out;
  if (n >= 16777216) {
    out = {0x90, 0xFB, uint8(n >> 24)};
  } else {
    out = {0x10, 0xFB};
  }
  out.push_back(uint8(n >> 16));
  out.push_back(uint8(n >> 8));
  out.push_back(uint8(n));
  auto at = [&](size_t i) -> uint32 { return i < n ? in[i] : 0; };
  auto hash = [&](size_t p) { return ((at(p) << 8) | at(p + 2)) ^ (at(p + 1) << 4); };
  std::vector<long> head(65536, -1), chain(131072, -1);
  auto enter = [&](size_t p) {
    uint32 h = hash(p);
    chain[p % 131072] = head[h];
    head[h] = long(p);
  };
  size_t pos = 0, litStart = 0;
  auto runs = [&](size_t upTo) {
    // Literal runs of the largest multiple of 4 (at most 112) while more than
    // three bytes are waiting.
    while (upTo - litStart > 3) {
      size_t chunk = std::min<size_t>((upTo - litStart) / 4 * 4, 112);
      out.push_back(uint8(0xE0 + chunk / 4 - 1));
      out.insert(out.end(), in.begin() + litStart, in.begin() + litStart + chunk);
      litStart += chunk;
    }
  };
  while (n - pos >= 4) {
    const size_t remaining = n - pos;
    const size_t maxLen = std::min<size_t>(1028, remaining - 4);
    const long windowStart = std::max<long>(long(pos) - 131071, 0);
    size_t bestLen = 2, bestCost = 2, bestOff = 0;
    for (long cand = head[hash(pos)]; cand >= windowStart; cand = chain[size_t(cand) % 131072]) {
      const size_t c = size_t(cand);
      if (at(pos + bestLen) != at(c + bestLen)) continue;
      size_t len = 0;
      while (len < maxLen && in[pos + len] == in[c + len]) ++len;
      if (len <= bestLen) continue;
      const size_t o = pos - c - 1;
      const size_t cost = (o < 1024 && len <= 10) ? 2 : (o < 16384 && len <= 67) ? 3 : 4;
      if (long(len) - long(cost) > long(bestLen) - long(bestCost)) {
        bestLen = len;
        bestCost = cost;
        bestOff = o;
        if (len >= 1028) break;
      }
    }
    if (!(bestCost < bestLen && remaining > 7)) {
      enter(pos);
      ++pos;
      continue;
    }
    runs(pos);
    const uint32 L = uint32(pos - litStart), M = uint32(bestLen), o = uint32(bestOff);
    if (bestCost == 2) {
      out.push_back(uint8(((o >> 3) & 0x60) + ((M - 3) << 2) + L));
      out.push_back(uint8(o));
    } else if (bestCost == 3) {
      out.push_back(uint8(0x80 + (M - 4)));
      out.push_back(uint8((L << 6) + (o >> 8)));
      out.push_back(uint8(o));
    } else {
      out.push_back(uint8(0xC0 + (((o >> 16) & 1) << 4) + (((M - 5) >> 8) << 2) + L));
      out.push_back(uint8(o >> 8));
      out.push_back(uint8(o));
      out.push_back(uint8(M - 5));
    }
    out.insert(out.end(), in.begin() + litStart, in.begin() + pos);
    for (size_t i = 0; i < M; ++i) enter(pos + i);
    pos += M;
    litStart = pos;
  }
  runs(n);
  out.push_back(uint8(0xFC + (n - litStart)));
  out.insert(out.end(), in.begin() + litStart, in.end());
  return out;
}

// Decodes a packed stream; false for anything that reaches outside the
// stream, the output's start or the head's size.
bool ModelUnpack(const Bytes& s, Bytes& out) {
  if (s.size() < 2 || s[1] != 0xFB || (s[0] & 0x7E) != 0x10) return false;
  const size_t sizeBytes = (s[0] & 0x80) ? 4 : 3, at0 = 2 + ((s[0] & 1) ? sizeBytes : 0);
  if (s.size() < at0 + sizeBytes) return false;
  size_t size = 0;
  for (size_t i = 0; i < sizeBytes; ++i) size = (size << 8) | s[at0 + i];
  out.clear();
  size_t at = at0 + sizeBytes;
  for (;;) {
    if (at >= s.size()) return false;
    const uint32 b0 = s[at];
    uint32 L = 0, M = 0, D = 0;
    size_t len = 1;
    bool end = false;
    auto byte = [&](size_t k) { return at + k < s.size() ? uint32(s[at + k]) : 0u; };
    if (b0 < 0x80) {
      len = 2;
      L = b0 & 3;
      M = ((b0 >> 2) & 7) + 3;
      D = ((b0 & 0x60) << 3) + byte(1) + 1;
    } else if (b0 < 0xC0) {
      len = 3;
      L = byte(1) >> 6;
      M = (b0 & 0x3F) + 4;
      D = ((byte(1) & 0x3F) << 8) + byte(2) + 1;
    } else if (b0 < 0xE0) {
      len = 4;
      L = b0 & 3;
      M = ((b0 & 0x0C) << 6) + byte(3) + 5;
      D = ((b0 & 0x10) << 12) + (byte(1) << 8) + byte(2) + 1;
    } else if (b0 < 0xFC) {
      L = ((b0 & 0x1F) << 2) + 4;
    } else {
      L = b0 & 3;
      end = true;
    }
    if (at + len + L > s.size() || out.size() + L + M > size) return false;
    out.insert(out.end(), s.begin() + at + len, s.begin() + at + len + L);
    at += len + L;
    if (end) return out.size() == size;
    if (D > out.size()) return false;
    for (uint32 i = 0; i < M; ++i) out.push_back(out[out.size() - D]);
  }
}

Bytes OurPack(const Bytes& in) {
  Bytes out(PackedStreamMaxSize(in.size()));
  out.resize(PackedStreamPack(out.data(), in.data(), uint32(in.size())));
  return out;
}

// Seeded inputs: alphabets of a few symbols, runs, motifs repeated at the
// distances where the command forms change, matches longer than 1028.
Bytes PackInput(ModelRng& rng, uint32 kind) {
  const size_t n = kind == 0 ? Pick(rng, 0, 12) : Pick(rng, 0, 3) == 0 ? Pick(rng, 13, 64) : Pick(rng, 64, 6000);
  Bytes in(n);
  switch (kind % 5) {
    case 0:
    case 1: {
      const uint32 symbols = 1u << Pick(rng, 0, 8);
      for (auto& b : in) b = uint8(Pick(rng, 0, symbols - 1) * 37);
      break;
    }
    case 2:
      for (size_t i = 0; i < n; ++i) in[i] = Pick(rng, 0, 30) ? (i ? in[i - 1] : 7) : uint8(Pick(rng, 0, 255));
      break;
    case 3: {
      // A motif repeated at a distance of one of the limits of the forms.
      static const size_t kDist[] = {3, 1024, 1025, 16384, 16385};
      const size_t d = kDist[Pick(rng, 0, 4)];
      in.resize(std::max<size_t>(n, d + Pick(rng, 1, 1100)));
      for (size_t i = 0; i < in.size(); ++i) in[i] = i < d ? uint8(Pick(rng, 0, 255)) : in[i - d];
      break;
    }
    default:
      for (size_t i = 0; i < n; ++i) in[i] = uint8((i % 5 == 0) ? Pick(rng, 0, 3) : i % 7);
      break;
  }
  return in;
}

// ---------------------------------------------------------------------------
// The shape-file writer's model.

struct Img {
  RecordPtr rec;
  Bytes px;
  ImbrixShapeImageRecord* r() const { return static_cast<ImbrixShapeImageRecord*>(rec.get()); }
};

struct ModelEntry {
  std::string name;
  uint32 flags = 0;
  uint32 mask = 0;
  bool packed = false;  // the pixel payload is a packed stream
  bool packRequested = false;  // packing was kept when the entry was built
  bool stream = false;         // a block-compressed stream kept with its head
  bool dct = false;            // a DCT stream
  Bytes raw;            // the pixel data unpacked
  Bytes pixel, palette, metal, userData, hotSpot, comment;
};

uint32 Div(uint32 v, uint32 maxv) { return (v * maxv + 128) / 255; }

// Stores one pixel (blue, green, red, alpha) in a desktop code.
void StorePixel(uint8 code, const uint8* p, const ImbrixImageRecord& r, uint8* o) {
  const uint32 B = p[0], G = p[1], R = p[2], A = p[3];
  Bytes t(4);
  switch (code) {
    case 0x7D: std::copy(p, p + 4, o); return;
    case 0x7F: o[0] = uint8(B), o[1] = uint8(G), o[2] = uint8(R); return;
    case 0x78: Le16(t, 0, (R >> 3) << 11 | (G >> 2) << 5 | B >> 3); break;
    case 0x7E: Le16(t, 0, (A >> 7) << 15 | (R >> 3) << 10 | (G >> 3) << 5 | B >> 3); break;
    case 0x67: Le16(t, 0, (R >> 2) << 10 | (G >> 3) << 5 | B >> 3); break;
    case 0x6D: Le16(t, 0, std::max(Div(A, 15), A ? 1u : 0u) << 12 | Div(R, 15) << 8 | Div(G, 15) << 4 | Div(B, 15)); break;
    case 0x66: Le24(t, 0, std::max(Div(A, 63), A ? 1u : 0u) << 18 | Div(R, 63) << 12 | Div(G, 63) << 6 | Div(B, 63)); break;
    case 0x6A: Le32(t, 0, Div(A, 3) << 30 | Div(R, 1023) << 20 | Div(G, 1023) << 10 | Div(B, 1023)); break;
    case 0x64: o[0] = uint8(A); return;
    case 0x65:
      o[0] = uint8(r.redBits >= 2 ? R : r.greenBits > 1 ? G : B);
      o[1] = uint8(A);
      return;
    default: ADD_FAILURE() << "no layout for " << int(code); return;
  }
  std::copy(t.begin(), t.begin() + (code == 0x66 ? 3 : code == 0x6A ? 4 : 2), o);
}

// Position of (x, y) in the swizzled order: bits of x and y interleaved,
// lowest first, x first, each only while its side has bits left.
size_t Swizzled(uint32 x, uint32 y, uint32 w, uint32 h) {
  uint32 wb = 0, hb = 0;
  while ((1u << wb) < w) ++wb;
  while ((1u << hb) < h) ++hb;
  size_t m = 0, bit = 0;
  for (uint32 i = 0; i < std::max(wb, hb); ++i) {
    if (i < wb) m |= size_t((x >> i) & 1) << bit++;
    if (i < hb) m |= size_t((y >> i) & 1) << bit++;
  }
  return m;
}

uint8 Clamp(double v) { return uint8(v < 0 ? 0 : v > 255 ? 255 : v); }

// The pixel data of one level in code `code`; `sw` asks for swizzling.
Bytes LevelData(uint8 code, const ImbrixImageRecord& r, const Bytes& px, uint32 w, uint32 h, bool sw) {
  const bool eight = r.bufferBits == 8;
  auto colour = [&](uint32 x, uint32 y) -> std::vector<uint8> {
    if (!eight) return {px.begin() + (size_t(y) * w + x) * 4, px.begin() + (size_t(y) * w + x) * 4 + 4};
    const ImbrixPaletteEntry& e = r.palette[px[size_t(y) * w + x]];
    return {e.blue, e.green, e.red, e.alpha};
  };
  Bytes d;
  if (code == 0x6C) {
    const size_t ys = size_t(w) * h, cs = size_t(w / 2) * (h / 2);
    d.assign(ys + 2 * cs, 0);
    std::vector<int> Y(ys), Cb(ys), Cr(ys);
    for (uint32 y = 0; y < h; ++y)
      for (uint32 x = 0; x < w; ++x) {
        std::vector<uint8> c = colour(x, y);
        const double R = c[2], G = c[1], B = c[0];
        const size_t i = size_t(y) * w + x;
        Y[i] = int(0.299 * R + 0.587 * G + 0.114 * B);
        Cb[i] = 128 - int(0.1687 * R + 0.3313 * G - 0.5 * B);
        Cr[i] = 128 - int(0.4187 * G + 0.0813 * B - 0.5 * R);
        d[i] = uint8(std::clamp(Y[i], 0, 255));
      }
    for (uint32 y = 0; y + 1 < h; y += 2)
      for (uint32 x = 0; x + 1 < w; x += 2) {
        long sw8 = 0, sb = 0, sr = 0;
        for (uint32 k = 0; k < 4; ++k) {
          const size_t i = size_t(y + k / 2) * w + x + k % 2;
          const long wt = (Y[i] + 50) / 64;
          sw8 += wt, sb += wt * Cb[i], sr += wt * Cr[i];
        }
        if (!sw8) sw8 = 1;
        d[ys + size_t(y / 2) * (w / 2) + x / 2] = uint8(std::clamp<long>(sb / sw8, 0, 255));
        d[ys + cs + size_t(y / 2) * (w / 2) + x / 2] = uint8(std::clamp<long>(sr / sw8, 0, 255));
      }
    if (sw) {
      auto plane = [&](size_t at, uint32 pw, uint32 ph) {
        Bytes lin(d.begin() + at, d.begin() + at + size_t(pw) * ph);
        for (uint32 y = 0; y < ph; ++y)
          for (uint32 x = 0; x < pw; ++x) d[at + Swizzled(x, y, pw, ph)] = lin[size_t(y) * pw + x];
      };
      plane(0, w, h);
      plane(ys, w / 2, h / 2);
      plane(ys + cs, w / 2, h / 2);
    }
    return d;
  }
  if (code == 0x68) {
    const size_t row = size_t((w + 1) / 2) * 4;
    d.assign(row * h, 0);
    for (uint32 y = 0; y < h; ++y)
      for (uint32 x = 0; x < w; x += 2) {
        double Yv[2], Cb[2], Cr[2];
        for (int k = 0; k < 2; ++k) {
          std::vector<uint8> c = colour(std::min(x + k, w - 1), y);
          const double R = c[2], G = c[1], B = c[0];
          Yv[k] = 0.25678843 * R + 0.50412965 * G + 0.09790586 * B + 16;
          Cb[k] = 0.43921576 * B - 0.14822295 * R - 0.2909928 * G + 128;
          Cr[k] = 0.43921557 * R - 0.36778826 * G - 0.07142731 * B + 128;
        }
        uint8* o = &d[y * row + x / 2 * 4];
        o[0] = Clamp(std::floor(Yv[0] + 0.5));
        o[1] = Clamp(std::floor((Cb[0] + Cb[1]) / 2 + 0.5));
        o[2] = Clamp(std::floor(Yv[1] + 0.5));
        o[3] = Clamp(std::floor((Cr[0] + Cr[1]) / 2 + 0.5));
      }
    return d;
  }
  // 15-bit codes store whole 16-bit words.
  const uint32 bits = code == 0x79 ? 4 : (code == 0x7B || code == 0x64) ? 8 : code == 0x7F || code == 0x66 ? 24
                      : code == 0x7D || code == 0x6A                      ? 32
                                                                          : 16;
  const size_t row = (size_t(w) * bits + 7) / 8;
  d.assign(row * h, 0);
  // Element i of the level in reading order goes to element index(i).
  auto put = [&](size_t i, const uint8* v) {
    if (bits == 4) {
      uint8& b = d[i / 2];
      b = (i & 1) ? uint8((b & 0x0F) | (v[0] & 15) << 4) : uint8((b & 0xF0) | (v[0] & 15));
    } else {
      std::copy(v, v + bits / 8, d.begin() + i * (bits / 8));
    }
  };
  for (uint32 y = 0; y < h; ++y)
    for (uint32 x = 0; x < w; ++x) {
      uint8 v[4] = {};
      if ((code == 0x7B || code == 0x79) && eight) {
        v[0] = px[size_t(y) * w + x];
      } else if (code == 0x64 && eight) {
        v[0] = r.palette[px[size_t(y) * w + x]].alpha;
      } else {
        std::vector<uint8> c = colour(x, y);
        StorePixel(code, c.data(), r, v);
      }
      if (sw) {
        put(Swizzled(x, y, w, h), v);
      } else if (bits == 4) {
        // Rows start on whole bytes.
        uint8& b = d[y * row + x / 2];
        b = (x & 1) ? uint8((b & 0x0F) | (v[0] & 15) << 4) : uint8((b & 0xF0) | (v[0] & 15));
      } else {
        std::copy(v, v + bits / 8, d.begin() + y * row + size_t(x) * (bits / 8));
      }
    }
  return d;
}

// How an image is written: its code and stored bits, and whether it is
// block-compressed (with the block code and encoder mode) or DCT-coded.
struct ModelChoice {
  uint8 code = 0;
  sint32 b = 0;
  bool block = false, dct = false;
  uint8 blockCode = 0;
  uint32 mode = 0;
};

ModelChoice ModelCode(const ImbrixImageRecord& r) {
  ModelChoice m;
  const sint32 A = r.alphaBits, R = r.redBits, G = r.greenBits, B = r.blueBits, f = r.fileBits;
  sint32& b = m.b;
  b = f <= 4 ? 4 : f <= 8 ? 8 : f <= 15 ? 15 : f == 16 ? 16 : f <= 24 ? 24 : 32;
  const bool ext = r.subFormat & 0x400000;
  if (r.compressed <= 2 && A >= 5) {
    const int wide = (R >= 5) + (G >= 5) + (B >= 5), zero = (R == 0) + (G == 0) + (B == 0);
    if (wide == 1 && zero == 2) return m.b = 16, m.code = 0x65, m;
    if (zero == 3) return m.b = 8, m.code = 0x64, m;
  }
  if (A == 0 && R == 2 && G == 8 && B == 2) b = 16;
  const bool blockRequest = r.compressed == 3 || r.compressed == 5;
  if (blockRequest && r.bufferBits == 32) b = 16;
  if (blockRequest && b > 8) {
    m.block = true;
    m.blockCode = A <= 1 ? 0x60 : A == 3 ? 0x62 : 0x61;
    m.mode = A == 1 ? uint32(kBlockModeOneBitAlpha)
             : A <= 1 ? 0u
             : A == 3 ? uint32(kBlockModeInterpolatedAlpha)
                      : uint32(kBlockModeExplicitAlpha);
    b = 16;
  }
  if (r.compressed == 4 && b > 8) {
    m.dct = true;
    b = (R > 5 || G > 5) ? 24 : 16;
    if (A > 1) b = 32;
  }
  if (b == 8) m.code = 0x7B;
  else if (b == 24) m.code = A >= 6 && ext ? 0x66 : 0x7F;
  else if (b == 32) m.code = A <= 2 && ext ? 0x6A : 0x7D;
  else if (b == 4) m.code = 0x79;
  else if (A >= 4 && !m.block) m.code = 0x6D;
  else if (A == 0 && R == 2 && G == 8 && B == 2) m.code = 0x6C;
  else if (A == 0 && R == 4 && G == 8 && B == 4) m.code = 0x68;
  else if (G > 5 || m.block) m.code = 0x78;
  else m.code = R < 6 ? 0x7E : 0x67;
  if (m.block && !(r.subFormat & 0x100000)) m.code = m.blockCode;
  return m;
}

bool IsPow2(uint32 v) { return v && !(v & (v - 1)); }

uint8 ModelPaletteCode(const ImbrixImageRecord& r) {
  const sint32 a = r.alphaBits, R = r.redBits, G = r.greenBits, B = r.blueBits;
  if (!(r.subFormat & 0x400000)) {
    if (a <= 2 && R <= 5 && G <= 5 && B <= 5) return 0x2D;
    if (a <= 2 && R <= 5 && G <= 6 && B <= 5) return 0x29;
    return (a > 0 || R > 8 || G > 8 || B > 8) ? 0x2A : 0x24;
  }
  if (a <= 2) {
    if (R <= 5 && G <= 5 && B <= 5) return 0x2D;
    if (R <= 5 && G <= 6 && B <= 5) return 0x29;
    if (R <= 6 && G <= 6 && B <= 6) return 0x22;
    if (R <= 8 && G <= 8 && B <= 8) return 0x24;
    return 0x2A;
  }
  if (R > 5) return 0x2A;
  if (G <= 5 && B <= 5) return 0x2E;
  if (G <= 6 && B <= 5) return 0x2C;
  return 0x2A;
}

Bytes ModelPalette(const ImbrixImageRecord& r) {
  const uint8 code = ModelPaletteCode(r);
  const size_t count = std::min(r.paletteCount, 256);
  const size_t per = (code == 0x22 || code == 0x24) ? 3 : (code == 0x2D || code == 0x29) ? 2 : 4;
  Bytes b(Up16(32 + count * per), 0);
  b[0] = code;
  Le24(b, 1, 1);
  Le32(b, 8, 32);
  Le32(b, 12, uint32(count * per));
  Le32(b, 24, uint32(count));
  Le32(b, 28, 1);
  for (size_t i = 0; i < count; ++i) {
    const ImbrixPaletteEntry& e = r.palette[i];
    const uint8 p[4] = {e.blue, e.green, e.red, e.alpha};
    uint8* o = &b[32 + i * per];
    switch (code) {
      case 0x2D: StorePixel(0x7E, p, r, o); break;
      case 0x29: StorePixel(0x78, p, r, o); break;
      case 0x2A: std::copy(p, p + 4, o); break;
      case 0x24: o[0] = e.red, o[1] = e.green, o[2] = e.blue; break;
      case 0x22: o[0] = e.red >> 2, o[1] = e.green >> 2, o[2] = e.blue >> 2; break;
      case 0x2C: StorePixel(0x78, p, r, o), o[2] = 0, o[3] = e.alpha; break;
      default: StorePixel(0x7E, p, r, o), o[2] = 0, o[3] = e.alpha; break;
    }
  }
  return b;
}

Bytes PixelHead(uint8 code, uint32 flags, uint32 dataLen, const ImbrixImageRecord& r, uint32 w, uint32 h) {
  Bytes b(32, 0);
  b[0] = code;
  Le24(b, 1, flags);
  Le32(b, 8, 32);
  Le32(b, 12, dataLen);
  Le32(b, 16, uint32(r.xOrigin));
  Le32(b, 20, uint32(r.yOrigin));
  Le32(b, 24, w);
  Le32(b, 28, h);
  return b;
}

void SetPayload(ModelEntry& e, const Bytes& data, bool pack) {
  e.raw = data;
  e.packed = false;
  Bytes payload = data;
  if (pack && !data.empty()) {
    Bytes p = ModelPack(data);
    if (Up16(p.size()) < data.size()) payload = std::move(p), e.packed = true;
  }
  uint32 flags = ReadLe32(e.pixel, 0) >> 8;
  flags = e.packed || e.stream ? flags | 2 : flags & ~2u;
  Le24(e.pixel, 1, flags);
  Le32(e.pixel, 12, uint32(payload.size()));
  e.pixel.resize(32);
  e.pixel.insert(e.pixel.end(), payload.begin(), payload.end());
  e.pixel.resize(Up16(e.pixel.size()), 0);
}

Bytes Attachment(uint8 code, const char* text, size_t textLen, uint32 area, size_t total) {
  Bytes b(total, 0);
  b[0] = code;
  Le24(b, 1, 1);
  Le32(b, 8, 16);
  Le32(b, 12, area);
  std::copy(text, text + textLen, b.begin() + 16);
  return b;
}

ModelEntry ModelEncode(const Img& img) {
  const ImbrixShapeImageRecord& r = *img.r();
  ModelEntry e;
  const ModelChoice choice = ModelCode(r);
  const uint8 code = choice.code;
  const bool special = code == 0x64 || code == 0x65;
  if (!(r.subFormat & 2)) {
    const uint32 w = uint32(r.width), h = uint32(r.height);
    const bool sw = (r.subFormat & 0x2000) && IsPow2(w) && IsPow2(h) && choice.b != 24 && choice.b != 4 && code != 0x68;
    static const uint32 kMap[][2] = {{0x00040000, 0x000100}, {0x00010000, 0x000200}, {0x00020000, 0x000400},
                                     {0x04000000, 0x000800}, {0x02000000, 0x001000}, {0x01000000, 0x002000},
                                     {0x00001000, 0x008000}};
    uint32 flags = 1 | (sw ? 0x4000 : 0);
    for (const auto& m : kMap)
      if (r.subFormat & m[0]) flags |= m[1];
    e.pixel = PixelHead(code, flags, 0, r, w, h);
    Bytes data;
    if (choice.block) {
      // The encoders themselves give the blocks: what is modelled here is
      // how they are framed.
      std::vector<uint8> tiles;
      BlockTileImage(img.px.data(), sint32(w), sint32(h), sint32(w * 4), tiles);
      Bytes out(8 + tiles.size() / 4 + 16);
      out.resize(r.compressed == 3 ? BlockEncodeQuality(out.data(), tiles.data(), uint32(tiles.size()), choice.mode,
                                                        sint32(w), sint32(h))
                                   : BlockEncodeFast(out.data(), tiles.data(), uint32(tiles.size()), choice.mode,
                                                     sint32(w), sint32(h)));
      e.stream = r.subFormat & 0x100000;
      data = e.stream ? out : Bytes(out.begin() + 8, out.end());
    } else if (choice.dct) {
      const sint32 q = std::clamp(sint32((100 - r.quality) * 0.16 + 1.5), 1, 17);
      Bytes gm(GmMaxEncodedSize(sint32(w), sint32(h)));
      gm.resize(GmEncode(img.px.data(), gm.data(), sint32(w), sint32(h), sint32(w * 4), r.alphaBits > 0, q,
                         r.alphaBits >= 1 && r.alphaBits <= 4));
      e.stream = e.dct = true;
      data = gm;
    } else {
      data = LevelData(code, r, img.px, w, h, sw);
    }
    SetPayload(e, data, r.compressed == 2);
    e.packRequested = e.packed;
  }
  if (!(r.subFormat & 1) && !special && r.paletteCount >= 1) e.palette = ModelPalette(r);
  if (r.subFormat & 0x200000) {
    static const char kText[] = "HVGL64 metal bin attachment for runtime texture management";
    e.metal = Attachment(0x69, kText, sizeof(kText), 64, 80);
  }
  if (r.userDataLength > 0) {
    static const char kText[] = "UserData Reserved Area";
    e.userData = Attachment(0x6B, kText, std::min<size_t>(r.userDataLength, 22), r.userDataLength,
                            Up16(16 + r.userDataLength));
  }
  if (!(r.subFormat & 4) && (r.pairCount > 0 || r.shapeWords[0] || r.shapeWords[1])) {
    e.hotSpot.assign(Up16(32 + 8 * size_t(r.pairCount)), 0);
    e.hotSpot[0] = 0x7C;
    Le24(e.hotSpot, 1, 1);
    Le32(e.hotSpot, 8, 32);
    Le32(e.hotSpot, 12, uint32(e.hotSpot.size() - 32));
    Le32(e.hotSpot, 16, r.shapeWords[0]);
    Le32(e.hotSpot, 20, r.shapeWords[1]);
    Le32(e.hotSpot, 28, uint32(r.pairCount));
    for (sint32 i = 0; i < r.pairCount; ++i) {
      Le32(e.hotSpot, 32 + 8 * i, r.pairs[i][0]);
      Le32(e.hotSpot, 36 + 8 * i, r.pairs[i][1]);
    }
  }
  const size_t n = std::strlen(r.comment);
  if (!(r.subFormat & 8) && n) e.comment = Attachment(0x6F, r.comment, n + 1, uint32(n + 1), Up16(17 + n));
  e.name = r.name;
  e.flags = r.subFormat;
  e.mask = r.alignment ? r.alignment - 1 : 0;
  return e;
}

bool MipName(const std::string& s) {
  if (s.size() >= 3 && s[0] == 'm' && s[1] == 'm' && std::isdigit(uint8(s[2]))) return true;
  for (size_t p = s.find("_mm"); p != std::string::npos; p = s.find("_mm", p + 1))
    if (p + 3 < s.size() && std::isdigit(uint8(s[p + 3]))) return true;
  return false;
}

uint32 StoredBitsOf(uint8 code) { return ShapeStoredBits(code); }

// Merges the mip chains (uncompressed and packed levels) and writes the file.
Bytes ModelFile(std::vector<ModelEntry> es) {
  if (!es.empty() && !(es[0].flags & 0x200)) {
    std::vector<ModelEntry> out;
    for (ModelEntry& e : es) {
      ModelEntry* base = out.empty() ? nullptr : &out.back();
      uint32 levels = 0;
      if (base && !base->pixel.empty()) levels = (ReadLe32(base->pixel, 0) >> 28) + 1;
      if (base && !e.pixel.empty() && !base->pixel.empty() && MipName(e.name) &&
          StoredBitsOf(e.pixel[0]) == StoredBitsOf(base->pixel[0]) && levels < 15 &&
          (ReadLe32(base->pixel, 24) >> levels) >= 1 && !base->dct && !e.dct) {
        // A chain is packed again when its first level was packed.
        const bool repack = base->packRequested;
        Bytes raw = base->raw;
        raw.insert(raw.end(), e.raw.begin() + (e.stream ? 8 : 0), e.raw.end());
        if (base->stream) {
          uint8& fb = raw[(raw[0] & 0x80) ? 6 : 5];
          fb = uint8((fb & 0x0F) | levels << 4);
        }
        Le24(base->pixel, 1, ((ReadLe32(base->pixel, 0) >> 8) & 0x0FFFFF) | levels << 20);
        SetPayload(*base, raw, repack);
        continue;
      }
      out.push_back(std::move(e));
    }
    es = std::move(out);
  }
  // Six-face chains run face by face in the file: face k's piece of every
  // level, level 0 first, then face k + 1. The level count also goes into
  // bits 12-15 of the centre-Y field, where readers take it from.
  for (ModelEntry& e : es) {
    if (!(e.flags & 0x40000) || e.pixel.empty()) continue;
    const uint32 nibble = ReadLe32(e.pixel, 0) >> 28, w = ReadLe32(e.pixel, 24), h = ReadLe32(e.pixel, 28);
    const uint32 levels = nibble == 0 || nibble == 15 || w < (1u << nibble) ? 1 : nibble + 1;
    if (levels <= 1) continue;
    Le32(e.pixel, 20, (ReadLe32(e.pixel, 20) & ~0xF000u) | levels << 12);
    const uint32 bits = StoredBitsOf(e.pixel[0]) == 15 ? 16 : StoredBitsOf(e.pixel[0]);
    std::vector<size_t> start(levels + 1, 0);
    for (uint32 j = 0; j < levels; ++j)
      start[j + 1] = start[j] + size_t(std::max(1u, w >> j)) * std::max(1u, h >> j) * bits / 8;
    Bytes faces = e.raw;
    size_t write = 0;
    for (uint32 k = 0; k < 6; ++k)
      for (uint32 j = 0; j < levels; ++j) {
        const size_t piece = size_t(std::max(1u, w >> j)) * (std::max(1u, h >> j) / 6) * bits / 8;
        std::copy(e.raw.begin() + start[j] + k * piece, e.raw.begin() + start[j] + (k + 1) * piece,
                  faces.begin() + write);
        write += piece;
      }
    SetPayload(e, faces, e.packed);
  }
  es.erase(std::remove_if(es.begin(), es.end(),
                          [](const ModelEntry& e) {
                            return e.pixel.empty() && e.palette.empty() && e.metal.empty() && e.userData.empty() &&
                                   e.hotSpot.empty() && e.comment.empty();
                          }),
           es.end());
  size_t dirLen = 0;
  for (const ModelEntry& e : es) dirLen += e.name.size() + 9;
  Bytes f(16 + dirLen, 0);
  size_t rec = 16;
  for (ModelEntry& e : es) {
    std::vector<Bytes*> chain;
    for (Bytes* b : {&e.pixel, &e.palette, &e.metal, &e.userData, &e.hotSpot, &e.comment})
      if (!b->empty()) chain.push_back(b);
    size_t total = 0;
    for (size_t k = 0; k < chain.size(); ++k) {
      Le32(*chain[k], 4, k + 1 < chain.size() ? uint32(chain[k]->size()) : 0);
      total += chain[k]->size();
    }
    const bool compressed = (e.packed || e.stream) && !e.pixel.empty();
    const size_t k = compressed ? 40 : 32, m = compressed ? 15 : e.mask ? e.mask : 15;
    const size_t p = f.size(), pad = ((p + k + m) & ~m) - p - k;
    for (size_t i = 0; i < pad; ++i) f.push_back(i < 8 ? uint8("Buy QOSK"[i]) : 0);
    Be32(f, rec, uint32(f.size()));
    Be32(f, rec + 4, uint32(total));
    std::copy(e.name.begin(), e.name.end(), f.begin() + rec + 8);
    rec += e.name.size() + 9;
    for (Bytes* b : chain) f.insert(f.end(), b->begin(), b->end());
  }
  Be32(f, 0, 0x53687046);
  Le32(f, 4, uint32(f.size()));
  Be32(f, 8, uint32(es.size()));
  Be32(f, 12, uint32(dirLen + 24));
  return f;
}

// ---------------------------------------------------------------------------
// Seeded images.

std::string RandomName(ModelRng& rng) {
  static const char kChars[] = "abcdefghijklABCXYZ0123456789_ .-";
  std::string s;
  // Empty names, short ones, and the longest a record holds.
  const uint32 n = Pick(rng, 0, 4) == 0 ? 0 : Pick(rng, 0, 30) ? Pick(rng, 1, 24) : 511 - Pick(rng, 0, 1) * 6;
  for (uint32 i = 0; i < n; ++i) s += kChars[Pick(rng, 0, sizeof(kChars) - 2)];
  return s;
}

Img NewImg(ModelRng& rng, uint32 w, uint32 h) {
  Img img;
  img.rec.reset(ImbrixNewImageRecord(kImbrixTagShape, kImbrixShapeImageRecordSize));
  ImbrixShapeImageRecord& r = *img.r();
  r.width = sint32(w);
  r.height = sint32(h);
  // The kinds of image the writer tells apart: paletted 8 and 4 bits, 32,
  // 24, 16 and 15 bits, grey with alpha, alpha only, and the two YUV forms.
  static const sint32 kChannels[] = {0, 1, 2, 3, 4, 5, 6, 8, 10};
  const uint32 kind = Pick(rng, 0, 7);
  auto ch = [&]() { return kChannels[Pick(rng, 0, 8)]; };
  r.bufferBits = kind <= 1 ? 8 : 32;
  r.alphaBits = ch(), r.redBits = ch(), r.greenBits = ch(), r.blueBits = ch();
  switch (kind) {
    case 0: r.fileBits = sint32(Pick(rng, 5, 8)); break;
    case 1: r.fileBits = sint32(Pick(rng, 1, 4)); break;
    case 2: r.fileBits = sint32(Pick(rng, 25, 32)); break;
    case 3: r.fileBits = sint32(Pick(rng, 17, 24)); break;
    case 4: r.fileBits = sint32(Pick(rng, 9, 16)); break;
    case 5:  // grey with alpha or alpha only, from either buffer
      r.bufferBits = Pick(rng, 0, 1) ? 8 : 32;
      r.fileBits = sint32(Pick(rng, 1, 32));
      r.alphaBits = sint32(Pick(rng, 5, 8));
      r.redBits = r.greenBits = r.blueBits = 0;
      if (Pick(rng, 0, 1)) (&r.redBits)[Pick(rng, 0, 2)] = sint32(Pick(rng, 5, 8));
      break;
    default:  // planar 4:2:0 or packed 4:2:2
      r.fileBits = kind == 6 ? sint32(Pick(rng, 1, 32)) : 16;
      r.alphaBits = 0;
      r.redBits = r.blueBits = kind == 6 ? 2 : 4;
      r.greenBits = 8;
      break;
  }
  static const sint32 kComp[] = {0, 0, 1, 2, 2, 2, 6, -1, 3, 4, 5};
  // Block and DCT requests for 32-bit pixels; for indices they ask nothing.
  r.compressed = kComp[Pick(rng, 0, r.bufferBits == 32 ? 10 : 7)];
  r.quality = sint32(Pick(rng, 0, 100));
  // A request with no compression that is not 0 keeps the special cases off.
  if (kind == 5 && r.compressed > 2) r.compressed = 2;
  static const uint32 kFlags[] = {0x1, 0x4, 0x8, 0x2000, 0x1000, 0x10000, 0x20000, 0x40000,
                                  0x100000, 0x200000, 0x400000, 0x1000000, 0x2000000, 0x4000000};
  for (uint32 f : kFlags)
    if (Pick(rng, 0, 3) == 0) r.subFormat |= f;
  if (Pick(rng, 0, 15) == 0) r.subFormat |= 0x2;  // no pixel block
  r.paletteCount = r.bufferBits == 8 ? sint32(Pick(rng, 1, 256)) : Pick(rng, 0, 3) ? 0 : sint32(Pick(rng, 1, 256));
  for (sint32 i = 0; i < 256; ++i)
    r.palette[i] = {uint8(Pick(rng, 0, 255)), uint8(Pick(rng, 0, 255)), uint8(Pick(rng, 0, 255)),
                    uint8(Pick(rng, 0, 3) ? 255 : Pick(rng, 0, 255))};
  img.px.resize(size_t(w) * h * (r.bufferBits / 8));
  const uint32 levels = Pick(rng, 1, 40);  // few distinct values make packing worthwhile
  for (auto& b : img.px) b = uint8(Pick(rng, 0, levels) * 255 / levels);
  if (r.bufferBits == 8)
    for (auto& b : img.px) b = uint8(Pick(rng, 0, 3) ? b % r.paletteCount : Pick(rng, 0, 255) % r.paletteCount);
  r.xOrigin = sint32(Pick(rng, 0, 1) ? Pick(rng, 0, 4095) : Pick(rng, 0, 0xFFFFFFFFu));
  r.yOrigin = sint32(Pick(rng, 0, 1) ? Pick(rng, 0, 4095) : Pick(rng, 0, 0xFFFFFFFFu));
  r.shapeWords[0] = Pick(rng, 0, 2) ? 0 : Pick(rng, 0, 0xFFFFFFFFu);
  r.shapeWords[1] = Pick(rng, 0, 2) ? 0 : Pick(rng, 0, 0xFFFFFFFFu);
  r.pairCount = Pick(rng, 0, 2) ? 0 : Pick(rng, 0, 20) ? sint32(Pick(rng, 1, 9)) : 1024;
  for (sint32 i = 0; i < r.pairCount; ++i) r.pairs[i][0] = Pick(rng, 0, 0xFFFFFFFFu), r.pairs[i][1] = uint32(i);
  const uint32 commentLen = Pick(rng, 0, 2) ? 0 : Pick(rng, 0, 10) ? Pick(rng, 1, 40) : 1023;
  for (uint32 i = 0; i < commentLen; ++i) r.comment[i] = char('!' + Pick(rng, 0, 90));
  static const uint32 kUser[] = {0, 0, 0, 1, 5, 21, 22, 23, 40};
  r.userDataLength = kUser[Pick(rng, 0, 8)];
  static const uint32 kAlign[] = {0, 0, 0, 16, 32, 64, 128, 256, 4, 8, 2, 1};
  r.alignment = kAlign[Pick(rng, 0, 11)];
  const std::string name = RandomName(rng);
  std::memcpy(r.name, name.c_str(), name.size() + 1);
  return img;
}

// A mip chain: the image and its halved levels named "<name>_mm01", ...
std::vector<Img> NewChain(ModelRng& rng) {
  const uint32 w = 1u << Pick(rng, 1, 5);
  uint32 h = Pick(rng, 1, 24);
  Img base = NewImg(rng, w, h);
  base.r()->subFormat &= ~(0x2u | 0x40000u);
  // Six-face chains of the layouts of whole bytes per pixel, uncompressed or
  // packed.
  const ModelChoice choice = ModelCode(*base.r());
  // Their faces are whole at every level: square, or twice as tall as wide.
  if (Pick(rng, 0, 1) && !choice.block && !choice.dct && choice.code != 0x6C && choice.code != 0x68 &&
      choice.code != 0x79) {
    base.r()->subFormat |= 0x40000;
    h = 6 * w * Pick(rng, 1, 2);
  }
  uint32 levels = 1;
  while (levels < 6 && (w >> levels) >= 1) ++levels;
  levels = Pick(rng, 2, levels);
  std::vector<Img> chain;
  for (uint32 j = 0; j < levels; ++j) {
    Img l;
    l.rec.reset(ImbrixNewImageRecord(kImbrixTagShape, kImbrixShapeImageRecordSize));
    std::memcpy(l.rec.get(), base.rec.get(), kImbrixShapeImageRecordSize);
    l.r()->width = sint32(std::max(1u, w >> j));
    l.r()->height = sint32(std::max(1u, h >> j));
    if (j) {
      std::string name = std::string(base.r()->name) + (j < 10 ? "_mm0" : "_mm") + std::to_string(j);
      name.resize(std::min<size_t>(name.size(), sizeof(l.r()->name) - 1));
      std::memcpy(l.r()->name, name.c_str(), name.size() + 1);
    }
    l.px.resize(size_t(l.r()->width) * l.r()->height * (l.r()->bufferBits / 8));
    for (auto& b : l.px) b = uint8(Pick(rng, 0, 3) * 85);
    if (l.r()->bufferBits == 8)
      for (auto& b : l.px) b = uint8(b % l.r()->paletteCount);
    chain.push_back(std::move(l));
  }
  return chain;
}

std::vector<Img> NewCase(ModelRng& rng) {
  std::vector<Img> imgs;
  const uint32 groups = Pick(rng, 1, 4);
  for (uint32 g = 0; g < groups; ++g) {
    if (Pick(rng, 0, 3) == 0) {
      for (Img& l : NewChain(rng)) imgs.push_back(std::move(l));
      continue;
    }
    // Odd sides, sides of one, and powers of two (for the swizzled order).
    uint32 w = Pick(rng, 1, 9), h = Pick(rng, 1, 9);
    if (Pick(rng, 0, 2) == 0) w = 1u << Pick(rng, 0, 5), h = 1u << Pick(rng, 0, 5);
    imgs.push_back(NewImg(rng, w, h));
  }
  return imgs;
}

Bytes WriteOurs(const std::vector<Img>& imgs, std::vector<bool>* encoded = nullptr) {
  ShapeEntryTable table;
  table.entries.resize(imgs.size());
  for (size_t i = 0; i < imgs.size(); ++i) {
    const ImbrixImageRecord* r = imgs[i].rec.get();
    const bool ok = ShapeEncodeEntry(table, r, imgs[i].px.data(), r->width * (r->bufferBits / 8), sint32(i));
    EXPECT_TRUE(ok) << i;
    if (encoded) encoded->push_back(ok);
  }
  auto* s = new cJQImageMemoryStream(3);
  s->AddRef();
  EXPECT_TRUE(ShapeWriteFile(s, table, kImbrixTagShape, 15));
  Bytes out = s->Data();
  s->Release();
  return out;
}

Bytes WriteModel(const std::vector<Img>& imgs) {
  std::vector<ModelEntry> es;
  for (const Img& i : imgs) es.push_back(ModelEncode(i));
  return ModelFile(std::move(es));
}

std::string Describe(const std::vector<Img>& imgs) {
  std::string s;
  for (const Img& i : imgs) {
    const ImbrixImageRecord& r = *i.rec;
    s += "[" + std::string(r.name) + " " + std::to_string(r.width) + "x" + std::to_string(r.height) + " buf" +
         std::to_string(r.bufferBits) + " file" + std::to_string(r.fileBits) + " argb" + std::to_string(r.alphaBits) +
         std::to_string(r.redBits) + std::to_string(r.greenBits) + std::to_string(r.blueBits) + " comp" +
         std::to_string(r.compressed) + " flags" + std::to_string(r.subFormat) + "] ";
  }
  return s;
}

size_t FirstDifference(const Bytes& a, const Bytes& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

// Reads a file and decodes every entry; gives false when anything reaches
// outside the data (bounds are checked on copies of exact size).
struct ReadResult {
  bool read = false;
  size_t entries = 0, decoded = 0;
};

ReadResult ReadEverything(const Bytes& file, bool throughTheCodec = false) {
  ReadResult rr;
  if (throughTheCodec) {
    // The codec row builds records and decodes pixels of the first entries.
    for (sint32 i = 0; i < 3; ++i)
      if (!DecodeWith(file, kImbrixRowShape, i).record) break;
  }
  ShapeEntryTable table;
  cJQImageMemoryStream* s = NewStream(file);
  rr.read = ShapeReadFile(s, table);
  s->Release();
  rr.entries = table.entries.size();
  for (size_t i = 0; i < table.entries.size(); ++i) {
    const ShapeEntry& e = table.entries[i];
    RecordPtr rec(ImbrixNewImageRecord(kImbrixTagShape, kImbrixShapeImageRecordSize));
    ShapeReadAttachments(table, sint32(i), rec.get());
    if (!e.palette.empty()) {
      ImbrixPaletteEntry pal[256];
      ShapeDecodePalette(e.palette.data(), e.palette.size(), 8, pal);
    }
    if (e.pixel.size() < 32) continue;
    const uint32 w = ReadLe32(e.pixel, 24), h = ReadLe32(e.pixel, 28);
    if (!ImbrixValidDimensions(w, h) || uint64(w) * h > (1u << 20)) continue;
    // An exact copy, so that a read past the block lands outside its memory.
    Bytes block(e.pixel);
    Bytes dst(size_t(w) * h * 4);
    if (ShapeDecodePixels(block.data(), block.size(), dst.data(), sint32(w * 4))) ++rr.decoded;
  }
  return rr;
}

}  // namespace

// ---------------------------------------------------------------------------

TEST(PackedStreamModel, EncoderMatchesTheModelByteForByte) {
  ModelRng rng(5127);
  for (int c = 0; c < 600; ++c) {
    const Bytes in = PackInput(rng, uint32(c % 6));
    const Bytes ours = OurPack(in), model = ModelPack(in);
    ASSERT_EQ(ours.size(), model.size()) << "case " << c << " length " << in.size();
    ASSERT_EQ(ours, model) << "case " << c << " first difference at " << FirstDifference(ours, model);
    ASSERT_LE(ours.size(), PackedStreamMaxSize(in.size()));
    Bytes back;
    ASSERT_TRUE(ModelUnpack(ours, back)) << "case " << c;
    EXPECT_EQ(back, in) << "case " << c;
    Bytes mine(in.size() + 1, 0xEE);
    uint32 used = 0;
    EXPECT_EQ(PackedStreamUnpack(mine.data(), in.size(), ours.data(), ours.size(), &used), sint64(in.size()));
    EXPECT_EQ(used, ours.size()) << "case " << c;
    mine.resize(in.size());
    EXPECT_EQ(mine, in) << "case " << c;
  }
}

TEST(PackedStreamModel, WindowAndLongestMatchLimits) {
  // A 1,500-byte motif repeated at the window's reach and just past it, and
  // long runs: matches of 1028 bytes, distances of 131,071 and 131,072.
  ModelRng rng(131072);
  struct Case {
    size_t distance, repeat;
  } cases[] = {{131071, 1500}, {131072, 1500}, {131073, 40}, {65536, 3000}, {1, 5000}};
  for (const Case& c : cases) {
    Bytes in(c.distance + c.repeat);
    for (size_t i = 0; i < in.size(); ++i) in[i] = i < c.distance ? uint8(Pick(rng, 0, 255)) : in[i - c.distance];
    const Bytes ours = OurPack(in), model = ModelPack(in);
    ASSERT_EQ(ours, model) << c.distance << " first difference at " << FirstDifference(ours, model);
    Bytes back;
    ASSERT_TRUE(ModelUnpack(ours, back));
    EXPECT_EQ(back, in);
  }
}

TEST(PackedStreamModel, InputsOfSixteenMebibytesTakeTheWideHead) {
  // 2^24 bytes and more need the 4-byte size of head 0x90FB; one byte less
  // still has the 3-byte size.
  ModelRng rng(24);
  for (size_t n : {size_t(16777215), size_t(16777216)}) {
    // Pieces of 4 KiB, each fresh or a copy of an earlier piece: matches at
    // every distance, and hash chains that stay short.
    Bytes in(n);
    for (size_t at = 0; at < n; at += 4096) {
      const size_t len = std::min<size_t>(4096, n - at);
      const size_t from = at > 8192 && Pick(rng, 0, 1) ? at - Pick(rng, 4096, uint32(std::min<size_t>(at, 140000))) : n;
      for (size_t i = 0; i < len; ++i) in[at + i] = from < n ? in[from + i] : uint8(Pick(rng, 0, 255));
    }
    const Bytes ours = OurPack(in), model = ModelPack(in);
    ASSERT_GE(ours.size(), 6u);
    EXPECT_EQ(ours[0], n >= 16777216 ? 0x90 : 0x10) << n;
    ASSERT_EQ(ours, model) << n << " first difference at " << FirstDifference(ours, model);
    Bytes back(n);
    EXPECT_EQ(PackedStreamUnpack(back.data(), back.size(), ours.data(), ours.size()), sint64(n));
    EXPECT_EQ(back, in) << n;
  }
}

TEST(PackedStreamModel, DamagedStreamsFailWithinTheirBytes) {
  // Every truncation and seeded byte changes of valid streams: the decoder
  // agrees with the model on whether the stream is whole and on its bytes,
  // and never writes past the capacity it was given.
  ModelRng rng(8);
  for (int c = 0; c < 120; ++c) {
    const Bytes in = PackInput(rng, uint32(1 + c % 5));
    const Bytes packed = OurPack(in);
    std::vector<Bytes> damaged;
    for (size_t cut = 0; cut < packed.size(); ++cut) damaged.emplace_back(packed.begin(), packed.begin() + cut);
    for (int k = 0; k < 40; ++k) {
      Bytes d = packed;
      for (uint32 n = Pick(rng, 1, 3); n; --n) d[Pick(rng, 0, uint32(d.size() - 1))] = uint8(Pick(rng, 0, 255));
      damaged.push_back(std::move(d));
    }
    for (const Bytes& d : damaged) {
      Bytes expect;
      const bool whole = ModelUnpack(d, expect);
      uint32 size = 0, head = 0;
      const bool hasHead = PackedStreamHead(d.data(), d.size(), size, head);
      const size_t cap = hasHead ? std::min<size_t>(size, 1 << 22) : 16;
      Bytes out(cap + 64, 0xA5);
      const Bytes exact(d);  // exact size: a read past it is outside the copy
      const sint64 got = PackedStreamUnpack(out.data(), cap, exact.data(), exact.size());
      EXPECT_EQ(got >= 0, whole && expect.size() <= cap) << "case " << c;
      if (got >= 0) {
        EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin()));
      }
      for (size_t i = cap; i < out.size(); ++i) ASSERT_EQ(out[i], 0xA5) << "written past the capacity";
    }
  }
}

TEST(ShapeFileModel, WrittenFilesMatchTheModelByteForByte) {
  ModelRng rng(5121);
  for (int c = 0; c < 400; ++c) {
    const std::vector<Img> imgs = NewCase(rng);
    const Bytes ours = WriteOurs(imgs), model = WriteModel(imgs);
    ASSERT_EQ(ours.size(), model.size()) << "case " << c << " " << Describe(imgs);
    ASSERT_EQ(ours, model) << "case " << c << " first difference at " << FirstDifference(ours, model) << " "
                           << Describe(imgs);
  }
}

TEST(ShapeFileModel, ReadingGivesBackEveryBlockAsWritten) {
  // Each written image reads back as an entry of its own (mip chains split
  // again under their names), with the pixel data as the model laid it out,
  // unpacked, and the palette and attachments as written.
  ModelRng rng(5122);
  for (int c = 0; c < 300; ++c) {
    std::vector<Img> imgs = NewCase(rng);
    // Entries without pixels read back with made-up pixels: leave them out.
    for (Img& i : imgs) i.r()->subFormat &= ~0x2u;
    const Bytes file = WriteOurs(imgs);
    ShapeEntryTable table;
    cJQImageMemoryStream* s = NewStream(file);
    ASSERT_TRUE(ShapeReadFile(s, table));
    s->Release();
    const std::string described = Describe(imgs);
    ASSERT_EQ(table.entries.size(), imgs.size()) << "case " << c << " " << described;
    for (size_t i = 0; i < imgs.size(); ++i) {
      const ShapeEntry& e = table.entries[i];
      const ModelEntry m = ModelEncode(imgs[i]);
      const std::string what = "case " + std::to_string(c) + " image " + std::to_string(i) + " " + described;
      EXPECT_EQ(e.name, m.name) << what;
      ASSERT_GE(e.pixel.size(), 32u) << what;
      EXPECT_EQ(e.pixel[0], m.pixel[0]) << what;
      for (size_t at : {16u, 24u, 28u}) EXPECT_EQ(ReadLe32(e.pixel, at), ReadLe32(m.pixel, at)) << what << at;
      // Six-face chains carry their level count in bits 12-15 of centre Y.
      const uint32 keep = (m.flags & 0x40000) ? ~0xF000u : ~0u;
      EXPECT_EQ(ReadLe32(e.pixel, 20) & keep, ReadLe32(m.pixel, 20) & keep) << what;
      ASSERT_GE(e.pixel.size(), 32 + m.raw.size()) << what;
      if (m.stream && !m.dct) {
        // Split levels get the stream head with their own size.
        EXPECT_TRUE(std::equal(m.raw.begin() + 8, m.raw.end(), e.pixel.begin() + 40)) << what;
        EXPECT_TRUE(std::equal(m.raw.begin(), m.raw.begin() + 2, e.pixel.begin() + 32)) << what;
      } else {
        EXPECT_EQ(ReadLe32(e.pixel, 12), m.raw.size()) << what;
        EXPECT_TRUE(std::equal(m.raw.begin(), m.raw.end(), e.pixel.begin() + 32)) << what;
      }
      if (m.palette.empty()) {
        EXPECT_TRUE(e.palette.empty()) << what;
      } else {
        const size_t len = 32 + ReadLe32(m.palette, 12);
        ASSERT_EQ(e.palette.size(), len) << what;
        EXPECT_TRUE(std::equal(e.palette.begin(), e.palette.begin() + 4, m.palette.begin())) << what;
        EXPECT_TRUE(std::equal(e.palette.begin() + 8, e.palette.end(), m.palette.begin() + 8)) << what;
      }
      // Level entries after the first carry no attachments (only levels
      // have mip names: the seeded names have no 'm').
      if (MipName(e.name)) continue;
      RecordPtr rec(ImbrixNewImageRecord(kImbrixTagShape, kImbrixShapeImageRecordSize));
      ASSERT_TRUE(ShapeReadAttachments(table, sint32(i), rec.get())) << what;
      const ImbrixShapeImageRecord& src = *imgs[i].r();
      EXPECT_EQ(rec->pairCount, m.hotSpot.empty() ? 0 : src.pairCount) << what;
      EXPECT_STREQ(rec->comment, m.comment.empty() ? "" : src.comment) << what;
      EXPECT_EQ((rec->subFormat & 0x200000) != 0, !m.metal.empty()) << what;
      EXPECT_EQ(static_cast<ImbrixShapeImageRecord*>(rec.get())->userDataLength, src.userDataLength) << what;
    }
  }
}

TEST(ShapeFileModel, TheLargestAnnouncedCountOfEntries) {
  // 65,536 one-pixel entries (the most the codec row accepts), every other
  // one without a name: the directory of 9 to 12 bytes a record puts the
  // first entry far behind the head.
  ModelRng rng(65536);
  std::vector<Img> imgs;
  for (int i = 0; i < 65536; ++i) {
    Img img;
    img.rec.reset(ImbrixNewImageRecord(kImbrixTagShape, kImbrixShapeImageRecordSize));
    ImbrixImageRecord& r = *img.rec;
    r.width = r.height = 1;
    r.bufferBits = r.fileBits = 32;
    r.alphaBits = r.redBits = r.greenBits = r.blueBits = 8;
    if (i % 2) std::snprintf(r.name, sizeof(r.name), "%x", i);
    img.px = {uint8(i), uint8(i >> 8), 3, 4};
    imgs.push_back(std::move(img));
  }
  const Bytes ours = WriteOurs(imgs), model = WriteModel(imgs);
  ASSERT_EQ(ours, model) << "first difference at " << FirstDifference(ours, model);
  const ReadResult rr = ReadEverything(ours);
  EXPECT_TRUE(rr.read);
  EXPECT_EQ(rr.entries, 65536u);
  EXPECT_EQ(rr.decoded, 65536u);
}

TEST(ShapeFileModel, DamagedFilesReadWithinTheirBytes) {
  // Files of the seeded cases cut at every length and with their counts,
  // offsets, lengths, sizes, codes and flags overwritten: reading and
  // decoding stay within the data, and a cut file never decodes an entry
  // whose pixel data the cut reached.
  ModelRng rng(404);
  for (int c = 0; c < 100; ++c) {
    const std::vector<Img> imgs = NewCase(rng);
    const Bytes file = WriteOurs(imgs);
    const ReadResult whole = ReadEverything(file);
    ASSERT_TRUE(whole.read);
    // Where each entry's pixel block ends.
    const uint32 count = GetBE32Bytes(file, 8);
    std::vector<size_t> pixelEnds;
    for (size_t at = 16, i = 0; i < count; ++i) {
      const size_t off = GetBE32Bytes(file, at);
      if (ShapeBlockKind(file[off]) == kShapePixel)
        pixelEnds.push_back(off + 32 + ReadLe32(file, off + 12));
      at += 9 + std::strlen(reinterpret_cast<const char*>(&file[at + 8]));
    }
    for (size_t cut = 0; cut < file.size(); cut += (file.size() > 4000 ? 7 : 1)) {
      const Bytes part(file.begin(), file.begin() + cut);
      const ReadResult rr = ReadEverything(part);
      EXPECT_EQ(rr.read, cut >= 16) << "case " << c << " cut " << cut;
      // Entries whose pixels lie wholly before the cut still decode; a
      // single image that the cut went through does not.
      size_t intact = 0;
      for (size_t end : pixelEnds) intact += end <= cut;
      EXPECT_GE(rr.decoded, std::min(intact, whole.decoded)) << "case " << c << " cut " << cut;
      if (imgs.size() == 1 && pixelEnds.size() == 1) {
        EXPECT_EQ(rr.decoded, intact) << "case " << c << " cut " << cut << " " << Describe(imgs);
      }
    }
    // The length fields that readers ignore: the file's, the directory's and
    // each record's. Whatever they hold, the same entries are read.
    {
      auto entriesOf = [](const Bytes& f) {
        ShapeEntryTable t;
        cJQImageMemoryStream* s = NewStream(f);
        EXPECT_TRUE(ShapeReadFile(s, t));
        s->Release();
        std::vector<Bytes> out;
        for (const ShapeEntry& e : t.entries) {
          out.push_back(e.pixel);
          out.push_back(e.palette);
          out.push_back(Bytes(e.name.begin(), e.name.end()));
        }
        return out;
      };
      const std::vector<Bytes> expect = entriesOf(file);
      Bytes d = file;
      Le32(d, 4, Pick(rng, 0, 0xFFFFFFFFu));
      Be32(d, 12, Pick(rng, 0, 0xFFFFFFFFu));
      for (size_t at = 16, i = 0; i < count; ++i) {
        Be32(d, at + 4, Pick(rng, 0, 0xFFFFFFFFu));
        at += 9 + std::strlen(reinterpret_cast<const char*>(&file[at + 8]));
      }
      EXPECT_EQ(entriesOf(d), expect) << "case " << c;
    }
    // Field overwrites at the places that steer the reader.
    std::vector<size_t> fields = {4, 8, 12};
    for (size_t at = 16, i = 0; i < count; ++i) {
      const size_t off = GetBE32Bytes(file, at);
      fields.push_back(at);
      fields.push_back(at + 4);
      for (size_t b = off, k = 0; k < 6 && b + 32 <= file.size(); ++k) {
        for (size_t f = 0; f < 32; f += 4) fields.push_back(b + f);
        const uint32 next = ReadLe32(file, b + 4);
        if (!next) break;
        b += next;
      }
      at += 9 + std::strlen(reinterpret_cast<const char*>(&file[at + 8]));
    }
    static const uint32 kValues[] = {0,          1,          2,          3,          15,         16,
                                     31,         32,         0x7F,       0x80,       0xFF,       0x7FFF,
                                     0xFFFF,     0x10000,    0xFFFFFF,   0x1000000,  0x7FFFFFFF, 0x80000000,
                                     0xFFFFFFF0, 0xFFFFFFFF, 0x00F00001, 0x00F00003, 0x00100003, 0x004000FF};
    for (size_t f : fields) {
      for (int k = 0; k < 6; ++k) {
        Bytes d = file;
        const uint32 v = Pick(rng, 0, 2) ? kValues[Pick(rng, 0, 23)] : Pick(rng, 0, 0xFFFFFFFFu);
        for (size_t i = 0; i < 4 && f + i < d.size(); ++i) d[f + i] = uint8(v >> (8 * i));
        if (Pick(rng, 0, 2) == 0 && f + 4 <= d.size()) std::reverse(d.begin() + f, d.begin() + f + 4);
        ReadEverything(d, k == 0);
      }
    }
    // Bad compression: a payload marked compressed that holds no stream, or
    // a stream head with another size.
    for (size_t at = 16, i = 0; i < count; ++i) {
      const size_t off = GetBE32Bytes(file, at);
      at += 9 + std::strlen(reinterpret_cast<const char*>(&file[at + 8]));
      if (ShapeBlockKind(file[off]) != kShapePixel || off + 40 > file.size()) continue;
      for (uint8 first : {uint8(0x10), uint8(0x11), uint8(0x90), uint8(0x91), uint8(0x18), uint8(0x1A),
                          uint8(0x9C), uint8(0x28), uint8(0x47), uint8(0x00)}) {
        Bytes d = file;
        d[off + 1] |= 0x02;
        d[off + 32] = first;
        d[off + 33] = first == 0x47 ? 0x4D : 0xFB;
        for (size_t k = 34; k < 40; ++k) d[off + k] = uint8(Pick(rng, 0, 255));
        ReadEverything(d, true);
      }
    }
  }
}

TEST(ShapeFileModel, OneLevelSixFaceImagesReadBackWhateverTheirOrigin) {
  // The level count of six-face images is also read from bits 12-15 of the
  // centre-Y field, which an origin outside the 12-bit range fills: an image
  // of one level must still read back as written, with nothing regrouped.
  struct Case {
    sint32 w, h, alpha, red, green, blue, yOrigin;
  } cases[] = {{4, 32, 0, 2, 8, 2, 0x2000}, {4, 32, 0, 2, 8, 2, -4097}, {3, 12, 0, 4, 8, 4, 0x3000},
               {8, 24, 0, 2, 8, 2, 0x7000 + 12}, {4, 32, 8, 8, 8, 8, 0x2000}};
  ModelRng rng(6);
  for (const Case& c : cases) {
    std::vector<Img> imgs;
    imgs.push_back(NewImg(rng, uint32(c.w), uint32(c.h)));
    ImbrixShapeImageRecord& r = *imgs[0].r();
    r.bufferBits = 32;
    r.fileBits = 16;
    r.alphaBits = c.alpha, r.redBits = c.red, r.greenBits = c.green, r.blueBits = c.blue;
    r.compressed = 0;
    r.subFormat = kShapeFlagSixFaces;
    r.yOrigin = c.yOrigin;
    imgs[0].px.resize(size_t(c.w) * c.h * 4);
    for (size_t i = 0; i < imgs[0].px.size(); ++i) imgs[0].px[i] = uint8(i * 7 + i / 9);
    const ModelEntry m = ModelEncode(imgs[0]);
    const Bytes file = WriteOurs(imgs);
    ASSERT_EQ(file, WriteModel(imgs));
    ShapeEntryTable table;
    cJQImageMemoryStream* s = NewStream(file);
    ASSERT_TRUE(ShapeReadFile(s, table));
    s->Release();
    ASSERT_EQ(table.entries.size(), 1u);
    const Bytes& px = table.entries[0].pixel;
    ASSERT_GE(px.size(), 32 + m.raw.size());
    EXPECT_TRUE(std::equal(m.raw.begin(), m.raw.end(), px.begin() + 32)) << c.w << "x" << c.h << " " << c.yOrigin;
  }
}

namespace {

// Writes the images through the shape-file codec row.
Bytes CodecWrite(const std::vector<Img>& imgs) {
  cJQLockHolder<> lock(ImbrixLibraryLock());
  auto* s = new cJQImageMemoryStream(3);
  s->AddRef();
  ImbrixSelectCodec(kImbrixRowShape);
  ImbrixHandle* h = nullptr;
  EXPECT_TRUE(ImbrixOpenWrite(&h, s, 0, sint32(imgs.size())));
  for (const Img& i : imgs)
    EXPECT_TRUE(ImbrixWriteImage(h, i.rec.get(), i.px.data(), i.rec->width * (i.rec->bufferBits / 8)));
  EXPECT_TRUE(ImbrixCloseWrite(h));
  Bytes out = s->Data();
  s->Release();
  return out;
}

}  // namespace

TEST(ShapeFileModel, LosslessImagesWrittenAgainFromTheirReadingGiveTheSameFile) {
  // Images of the lossless layouts (32-bit colour, paletted 8 bits with
  // 32-bit colours) read through the codec row give records and pixels that
  // write the very same file again: flags, origins, attachments, names,
  // palettes and packing all come back.
  ModelRng rng(5105);
  for (int c = 0; c < 150; ++c) {
    std::vector<Img> imgs;
    for (uint32 n = Pick(rng, 1, 4); n; --n) {
      uint32 w = Pick(rng, 1, 9), h = Pick(rng, 1, 9);
      if (Pick(rng, 0, 2) == 0) w = 1u << Pick(rng, 0, 4), h = 1u << Pick(rng, 0, 4);
      Img img = NewImg(rng, w, h);
      ImbrixShapeImageRecord& r = *img.r();
      const bool paletted = Pick(rng, 0, 1);
      r.alphaBits = r.redBits = r.greenBits = r.blueBits = 8;
      r.subFormat &= ~(0x2u | 0x1u | 0x40000u);  // pixels and, for indices, a palette
      r.alignment = 0;
      if (r.compressed > 2) r.compressed = 2;  // packing at most: no lossy coding
      r.xOrigin = sint32(Pick(rng, 0, 4095)) - 2048;
      r.yOrigin = sint32(Pick(rng, 0, 4095)) - 2048;
      for (char* p = r.name; *p; ++p)
        if (*p == ' ') *p = '_';
      if (paletted) {
        r.bufferBits = 8;
        r.fileBits = 8;
        img.px.resize(size_t(w) * h);
        for (auto& b : img.px) b = uint8(Pick(rng, 0, uint32(r.paletteCount - 1)));
      } else {
        r.bufferBits = r.fileBits = 32;
        r.paletteCount = 0;
        img.px.resize(size_t(w) * h * 4);
        for (auto& b : img.px) b = uint8(Pick(rng, 0, 3) * 85);
      }
      imgs.push_back(std::move(img));
    }
    const Bytes first = CodecWrite(imgs);
    ASSERT_EQ(first, WriteModel(imgs)) << "case " << c;
    std::vector<Img> back;
    for (size_t i = 0; i < imgs.size(); ++i) {
      Decoded d = DecodeWith(first, kImbrixRowShape, sint32(i));
      ASSERT_TRUE(d.ok) << "case " << c << " image " << i;
      Img img;
      img.rec.reset(d.record.release());
      img.px = std::move(d.pixels);
      EXPECT_EQ(img.px, imgs[i].px) << "case " << c << " image " << i;
      back.push_back(std::move(img));
    }
    const Bytes second = CodecWrite(back);
    ASSERT_EQ(second, first) << "case " << c << " first difference at " << FirstDifference(second, first) << " "
                             << Describe(imgs);
  }
}

TEST(ShapeFileModel, DctStreamsCutShortOfTheirLengthAreRefused) {
  // A file cut inside an entry's DCT stream: the entry is still read (no copy
  // reaches past the data) but its pixels are not decoded from what is left.
  ModelRng rng(4);
  for (uint32 side : {1u, 4u, 20u, 33u}) {
    std::vector<Img> imgs;
    imgs.push_back(NewImg(rng, side, side));
    ImbrixShapeImageRecord& r = *imgs[0].r();
    r.bufferBits = r.fileBits = 32;
    r.alphaBits = r.redBits = r.greenBits = r.blueBits = 8;
    r.compressed = 4;
    r.quality = 80;
    r.subFormat = 0;
    r.paletteCount = 0;
    r.pairCount = 0, r.shapeWords[0] = r.shapeWords[1] = 0, r.comment[0] = 0, r.userDataLength = 0;
    imgs[0].px.resize(size_t(side) * side * 4);
    for (size_t i = 0; i < imgs[0].px.size(); ++i) imgs[0].px[i] = uint8(i * 13 + (i >> 7));
    const Bytes file = WriteOurs(imgs);
    const size_t at = GetBE32Bytes(file, 16), end = at + 32 + ReadLe32(file, at + 12);
    ASSERT_EQ(end, file.size());
    EXPECT_EQ(ReadEverything(file).decoded, 1u) << side;
    for (size_t cut : {end - 1, end - 2, end - 5, at + 48}) {
      const ReadResult rr = ReadEverything(Bytes(file.begin(), file.begin() + cut));
      EXPECT_EQ(rr.entries, 1u) << side << " cut " << cut;
      EXPECT_EQ(rr.decoded, 0u) << side << " cut " << cut << " of " << end;
    }
  }
}

TEST(ShapeFileModel, MipChainsCutInsideTheirStreamHeadSplitWithinTheirBytes) {
  // A block-compressed stream of two levels whose file ends 2, 5 or 7 bytes
  // into the stream's 8-byte head: splitting the levels copies no more of
  // the head than the file holds, and no level decodes.
  for (size_t kept : {size_t(2), size_t(5), size_t(7)}) {
    Bytes f(16 + 10 + 6, 0);
    std::memcpy(f.data(), "ShpF", 4);
    Be32(f, 8, 1);
    Be32(f, 16, uint32(f.size()));
    f[24] = 'x';
    Bytes block(32, 0);
    block[0] = 0x78;
    Le24(block, 1, 0x100003);  // two levels, compressed payload
    Le32(block, 8, 32);
    Le32(block, 12, 8 + 16 + 8);
    Le32(block, 24, 8);
    Le32(block, 28, 8);
    const uint8 head[8] = {0x18, 0xFB, 0x00, 0x01, 0x00, 0x10, 0x08, 0x00};
    block.insert(block.end(), head, head + kept);
    f.insert(f.end(), block.begin(), block.end());
    const ReadResult rr = ReadEverything(f);
    EXPECT_TRUE(rr.read) << kept;
    EXPECT_EQ(rr.entries, 2u) << kept;
    EXPECT_EQ(rr.decoded, 0u) << kept;
  }
}

TEST(ShapeFileModel, ChunkSequencesOfWrittenEntriesReadAsTheContainer) {
  // The entries of written containers laid out as a chunk sequence ("FntF"
  // first, then "ShpF" and "FntF" chunks among chunks of other tags) read as
  // the same entries, without names; cut or damaged, they read within their
  // bytes.
  ModelRng rng(98);
  auto readTable = [](const Bytes& file, ShapeEntryTable& table) {
    cJQImageMemoryStream* s = NewStream(file);
    const bool ok = ShapeReadFile(s, table);
    s->Release();
    return ok;
  };
  for (int c = 0; c < 80; ++c) {
    const std::vector<Img> imgs = NewCase(rng);
    const Bytes file = WriteOurs(imgs);
    Bytes seq;
    const uint32 count = GetBE32Bytes(file, 8);
    for (size_t at = 16, i = 0; i < count; ++i) {
      const size_t off = GetBE32Bytes(file, at), total = GetBE32Bytes(file, at + 4);
      at += 9 + std::strlen(reinterpret_cast<const char*>(&file[at + 8]));
      if (i && Pick(rng, 0, 2) == 0) {
        Bytes junk(8 + Pick(rng, 1, 4) * 4, 0x5A);
        std::memcpy(junk.data(), "Junk", 4);
        Le32(junk, 4, uint32(junk.size()));
        seq.insert(seq.end(), junk.begin(), junk.end());
      }
      const bool font = i == 0 || Pick(rng, 0, 1);
      const size_t entryAt = font ? 52 + 4 * Pick(rng, 0, 3) : 8;
      Bytes chunk(entryAt, 0);
      std::memcpy(chunk.data(), font ? "FntF" : "ShpF", 4);
      if (font) Le32(chunk, 48, uint32(entryAt));
      chunk.insert(chunk.end(), file.begin() + off, file.begin() + off + total);
      Le32(chunk, 4, uint32(chunk.size()));
      seq.insert(seq.end(), chunk.begin(), chunk.end());
    }
    ShapeEntryTable fromFile, fromSeq;
    ASSERT_TRUE(readTable(file, fromFile));
    ASSERT_TRUE(readTable(seq, fromSeq));
    ASSERT_EQ(fromSeq.entries.size(), fromFile.entries.size()) << "case " << c << " " << Describe(imgs);
    for (size_t i = 0; i < fromFile.entries.size(); ++i) {
      const ShapeEntry &a = fromFile.entries[i], &b = fromSeq.entries[i];
      EXPECT_EQ(b.pixel, a.pixel) << "case " << c << " entry " << i;
      EXPECT_EQ(b.palette, a.palette) << "case " << c << " entry " << i;
      EXPECT_EQ(b.hotSpot, a.hotSpot) << "case " << c << " entry " << i;
      EXPECT_EQ(b.comment, a.comment) << "case " << c << " entry " << i;
      EXPECT_EQ(b.flags, a.flags) << "case " << c << " entry " << i;
      EXPECT_TRUE(b.name.empty() || b.name.rfind("_mm", 0) == 0) << b.name;
    }
    for (size_t cut = 0; cut < seq.size(); cut += (seq.size() > 3000 ? 5 : 1))
      EXPECT_EQ(ReadEverything(Bytes(seq.begin(), seq.begin() + cut)).read, cut >= 16) << "case " << c;
    for (int k = 0; k < 200; ++k) {
      Bytes d = seq;
      // Chunk lengths and entry offsets sit at multiples of 4 here.
      const size_t at = Pick(rng, 0, uint32(d.size() - 1)) & ~size_t(3);
      const uint32 v = Pick(rng, 0, 1) ? Pick(rng, 0, 64) : Pick(rng, 0, 0xFFFFFFFFu);
      for (size_t i = 0; i < 4 && at + i < d.size(); ++i) d[at + i] = uint8(v >> (8 * i));
      ReadEverything(d, k % 8 == 0);
    }
  }
}
