// The software texture paths against a byte-level model written from their definitions,
// driven by seeded chains through the real entry points (ConvertTexture, the image utility's
// GenerateMipLevels, CopyTexture and ComputeNormalMap, GenerateNormalMap). Every level lives in
// memory with a pitch larger than its rows and guard bytes after it: every result byte is
// compared, and the bytes between and after the rows must stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4TextureConvert.h"
#include "platform/d3d9/JQD3D9.h"

using namespace nJQD3D9;

namespace {

cIJQGraphic4PixelFormat* Fmt(D3DFORMAT f) { return JQGetPixelFormatTable()->GetByFormat(f); }

struct sRng {
  uint32 state;
  uint32 Next() { return state = state * 1664525u + 1013904223u; }
  uint32 Below(uint32 n) { return (Next() >> 8) % n; }
};

bool IsBlock(D3DFORMAT f) { return f == D3DFMT_DXT1 || f == D3DFMT_DXT3 || f == D3DFMT_DXT5; }
uint32 BlockBytes(D3DFORMAT f) { return f == D3DFMT_DXT1 ? 8 : 16; }
uint32 PixelBytes(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8:
    case D3DFMT_L8: return 1;
    case D3DFMT_R5G6B5: return 2;
    case D3DFMT_R8G8B8: return 3;
    default: return 4;
  }
}

// One level's bytes as stored: `rows` rows of `rowBytes` at `pitch`, then a guard tail.
struct sLevel {
  uint32 width = 0, height = 0, rowBytes = 0, rows = 0, pitch = 0;
  std::vector<uint8> memory;
  std::vector<uint8> Rows() const {
    std::vector<uint8> out;
    for (uint32 r = 0; r < rows; ++r)
      out.insert(out.end(), memory.begin() + size_t(r) * pitch, memory.begin() + size_t(r) * pitch + rowBytes);
    return out;
  }
  void SetRows(const std::vector<uint8>& v) {
    for (uint32 r = 0; r < rows; ++r) std::copy_n(v.begin() + size_t(r) * rowBytes, rowBytes, memory.begin() + size_t(r) * pitch);
  }
};

// A memory texture over its own padded, guarded level buffers (a standard halving chain).
struct sChain {
  D3DFORMAT format;
  std::vector<sLevel> levels;
  cJQRefPtr<cJQGraphic4MemoryTexture> texture{new cJQGraphic4MemoryTexture()};
  sChain(D3DFORMAT f, uint32 w, uint32 h, uint32 count, sRng& rng) : format(f) {
    // 32-bit rows stay 4-byte aligned, as every producer of such images keeps them.
    const uint32 pads4[] = {0, 4, 12, 20}, pads1[] = {0, 1, 3, 7};
    for (uint32 l = 0; l < count; ++l) {
      sLevel lv;
      lv.width = w, lv.height = h;
      lv.rowBytes = IsBlock(f) ? (w + 3) / 4 * BlockBytes(f) : w * PixelBytes(f);
      lv.rows = IsBlock(f) ? (h + 3) / 4 : h;
      lv.pitch = lv.rowBytes + (PixelBytes(f) == 4 && !IsBlock(f) ? pads4[rng.Below(4)] : pads1[rng.Below(4)]);
      lv.memory.resize(size_t(lv.pitch) * lv.rows + 16);
      for (uint8& b : lv.memory) b = uint8(rng.Next() >> 24);
      levels.push_back(std::move(lv));
      w = std::max(1u, w / 2), h = std::max(1u, h / 2);
    }
    for (uint32 l = 0; l < count; ++l) {
      sLevel& lv = levels[l];
      if (l == 0)
        texture->Create(lv.memory.data(), Fmt(f), lv.width, lv.height, sint32(lv.pitch));
      else
        texture->AddLevel(lv.memory.data(), lv.width, lv.height, sint32(lv.pitch));
    }
  }
  // Everything but the rows: the padding between them and the guard tail.
  std::vector<uint8> Outside() const {
    std::vector<uint8> out;
    for (const sLevel& lv : levels)
      for (size_t i = 0; i < lv.memory.size(); ++i) {
        const size_t r = i / lv.pitch;
        if (r >= lv.rows || i % lv.pitch >= lv.rowBytes) out.push_back(lv.memory[i]);
      }
    return out;
  }
  std::vector<std::vector<uint8>> AllRows() const {
    std::vector<std::vector<uint8>> out;
    for (const sLevel& lv : levels) out.push_back(lv.Rows());
    return out;
  }
};

// ---- Pixels as channels ---------------------------------------------------------------------
// The filter families: 8:8:8:8 (four 8-bit channels from bit 0 up), 2:10:10:10 (three 10-bit
// channels, then 2 alpha bits) and one 8-bit value.
struct sImage {
  uint32 width = 0, height = 0;
  std::vector<uint32> px;  // one word per pixel (the byte for 8-bit)
  uint32& At(uint32 x, uint32 y) { return px[size_t(y) * width + x]; }
  uint32 At(uint32 x, uint32 y) const { return px[size_t(y) * width + x]; }
};

const uint32 kWidths8888[4] = {8, 8, 8, 8};
const uint32 kWidths2101010[4] = {10, 10, 10, 2};

// Applies `fn` to each channel of the inputs (combined as plain integers) and packs the results.
template <class Fn>
uint32 Channelwise(uint32 family, const uint32* in, int count, Fn fn) {
  if (family == 2) {
    uint32 v[4];
    for (int k = 0; k < count; ++k) v[k] = in[k];
    return fn(v) & 0xFF;
  }
  const uint32* widths = family == 1 ? kWidths2101010 : kWidths8888;
  uint32 out = 0, shift = 0;
  for (int c = 0; c < 4; ++c) {
    const uint32 m = (1u << widths[c]) - 1;
    uint32 v[4];
    for (int k = 0; k < count; ++k) v[k] = (in[k] >> shift) & m;
    out |= (fn(v) & m) << shift;
    shift += widths[c];
  }
  return out;
}

uint32 Up(uint32 a, uint32 b) { return (a + b + 1) >> 1; }

// Four taps o0, c0, c1, o1 (outer, centre, centre, outer) weighted 1, 3, 3, 1: summed over 8
// for bytes, through nested rounding-up averages for the packed families.
uint32 FourTap(uint32 family, uint32 o0, uint32 c0, uint32 c1, uint32 o1) {
  const uint32 in[4] = {o0, c0, c1, o1};
  return Channelwise(family, in, 4, [family](const uint32* v) {
    if (family == 2) return (v[0] + 3 * v[1] + 3 * v[2] + v[3] + 4) >> 3;
    const uint32 inner = Up(v[1], v[2]);
    return Up(inner, Up(Up(v[0], v[3]), inner));
  });
}
uint32 Box(uint32 family, uint32 a, uint32 b) {
  const uint32 in[2] = {a, b};
  return Channelwise(family, in, 2, [](const uint32* v) { return Up(v[0], v[1]); });
}

// Index -1 reads index 1, index n reads n - 2.
uint32 Reflect(sint32 i, uint32 n) { return i < 0 ? uint32(-i) : i >= sint32(n) ? uint32(2 * sint32(n) - 2 - i) : uint32(i); }

// The next level: each output row from the horizontally halved source rows it covers.
sImage Halve(const sImage& in, uint32 family, bool fourTap) {
  const uint32 w = in.width, h = in.height;
  sImage rowsHalved;
  rowsHalved.width = w > 1 ? w / 2 : 1;
  rowsHalved.height = h;
  rowsHalved.px.resize(size_t(rowsHalved.width) * h);
  for (uint32 y = 0; y < h; ++y)
    for (uint32 i = 0; i < rowsHalved.width; ++i) {
      if (w == 1) {
        rowsHalved.At(i, y) = in.At(0, y);
        continue;
      }
      const sint32 c = sint32(2 * i);
      rowsHalved.At(i, y) = fourTap ? FourTap(family, in.At(Reflect(c - 1, w), y), in.At(uint32(c), y),
                                              in.At(uint32(c + 1), y), in.At(Reflect(c + 2, w), y))
                                    : Box(family, in.At(uint32(c), y), in.At(uint32(c + 1), y));
    }
  if (h == 1) return rowsHalved;
  sImage out;
  out.width = rowsHalved.width;
  out.height = h / 2;
  out.px.resize(size_t(out.width) * out.height);
  for (uint32 y = 0; y < out.height; ++y)
    for (uint32 x = 0; x < out.width; ++x) {
      const sint32 c = sint32(2 * y);
      out.At(x, y) = fourTap ? FourTap(family, rowsHalved.At(x, Reflect(c - 1, h)), rowsHalved.At(x, uint32(c)),
                                       rowsHalved.At(x, uint32(c + 1)), rowsHalved.At(x, Reflect(c + 2, h)))
                             : Box(family, rowsHalved.At(x, uint32(c)), rowsHalved.At(x, uint32(c + 1)));
    }
  return out;
}

sImage ImageOf(const std::vector<uint8>& rows, uint32 w, uint32 h, uint32 bytes) {
  sImage im;
  im.width = w, im.height = h;
  im.px.resize(size_t(w) * h);
  for (size_t i = 0; i < im.px.size(); ++i) {
    uint32 v = 0;
    for (uint32 k = 0; k < bytes; ++k) v |= uint32(rows[i * bytes + k]) << (8 * k);
    im.px[i] = v;
  }
  return im;
}
std::vector<uint8> BytesOf(const sImage& im, uint32 bytes) {
  std::vector<uint8> out(im.px.size() * bytes);
  for (size_t i = 0; i < im.px.size(); ++i)
    for (uint32 k = 0; k < bytes; ++k) out[i * bytes + k] = uint8(im.px[i] >> (8 * k));
  return out;
}

// ---- Blocks ---------------------------------------------------------------------------------
uint32 Widen565(uint32 c) {
  const uint32 r = c >> 11, g = (c >> 5) & 63, b = c & 31;
  return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}
uint32 Third(uint32 a, uint32 b) {  // 171/256 of a and 85/256 of b, per colour channel
  uint32 out = 0xFF000000u;
  for (int s = 0; s < 24; s += 8) out |= (((171 * ((a >> s) & 255) + 85 * ((b >> s) & 255) + 128) >> 8) << s);
  return out;
}
// A decoded compressed level (as A8R8G8B8 words) from its block rows.
sImage DecodeLevelRef(D3DFORMAT f, const std::vector<uint8>& blocks, uint32 w, uint32 h) {
  sImage im;
  im.width = w, im.height = h;
  im.px.resize(size_t(w) * h);
  const uint32 bw = (w + 3) / 4, bytes = BlockBytes(f);
  for (uint32 by = 0; by < (h + 3) / 4; ++by)
    for (uint32 bx = 0; bx < bw; ++bx) {
      const uint8* b = &blocks[(size_t(by) * bw + bx) * bytes];
      const uint8* colour = f == D3DFMT_DXT1 ? b : b + 8;
      const uint32 c0 = colour[0] | (colour[1] << 8), c1 = colour[2] | (colour[3] << 8);
      uint32 pal[4] = {Widen565(c0), Widen565(c1), 0, 0};
      if (f != D3DFMT_DXT1 || c0 > c1) {
        pal[2] = Third(pal[0], pal[1]);
        pal[3] = Third(pal[1], pal[0]);
      } else {
        const uint32 two[2] = {pal[0], pal[1]};
        pal[2] = Channelwise(0, two, 2, [](const uint32* v) { return Up(v[0], v[1]); });
        pal[3] = 0;
      }
      uint32 alpha[8] = {b[0], b[1]};
      if (b[0] > b[1]) {
        for (int k = 1; k <= 6; ++k) alpha[1 + k] = uint32(std::lround(b[0] + k * (double(b[1]) - b[0]) / 7.0));
      } else {
        for (int k = 1; k <= 4; ++k) alpha[1 + k] = uint32(std::lround(b[0] + k * (double(b[1]) - b[0]) / 5.0));
        alpha[6] = 0, alpha[7] = 255;
      }
      for (uint32 p = 0; p < 16; ++p) {
        const uint32 x = bx * 4 + p % 4, y = by * 4 + p / 4;
        if (x >= w || y >= h) continue;
        uint32 v = pal[(colour[4 + p / 4] >> (2 * (p % 4))) & 3];
        if (f == D3DFMT_DXT3) v = (v & 0xFFFFFFu) | ((((b[p / 2] >> (4 * (p & 1))) & 15) * 17) << 24);
        if (f == D3DFMT_DXT5) {
          uint64_t bits = 0;
          for (int k = 0; k < 6; ++k) bits |= uint64_t(b[2 + k]) << (8 * k);
          v = (v & 0xFFFFFFu) | (alpha[(bits >> (3 * p)) & 7] << 24);
        }
        im.At(x, y) = v;
      }
    }
  return im;
}
// A finished A8R8G8B8 level compressed the way the converter hands it on: through the image
// utility's load from memory, over the level's blocks as they were (what a block held outside a
// level narrower or shorter than 4 pixels takes no part: those pixels repeat the level's last
// column and row).
std::vector<uint8> EncodeLevelRef(D3DFORMAT f, const sImage& im, const std::vector<uint8>& before) {
  const uint32 row = (im.width + 3) / 4 * BlockBytes(f);
  std::vector<uint8> out = before;
  cJQGraphic4MemorySurface target(out.data(), Fmt(f), im.width, im.height, sint32(row));
  const std::vector<uint8> argb = BytesOf(im, 4);
  EXPECT_TRUE(GetImageUtility()->LoadSurfaceFromMemory(argb.data(), Fmt(D3DFMT_A8R8G8B8), im.width, im.height,
                                                       im.width * 4, &target));
  return out;
}

// ---- The converter's decisions --------------------------------------------------------------
int FamilyOfFormat(D3DFORMAT f) {
  switch (uint32(f)) {
    case D3DFMT_X8R8G8B8:
    case D3DFMT_A8R8G8B8: return 0;
    case 35: return 1;
    case D3DFMT_A8:
    case D3DFMT_L8: return 2;
    case D3DFMT_DXT1:
    case D3DFMT_DXT3:
    case D3DFMT_DXT5: return 3;
    default: return -1;
  }
}
bool PowerOfTwo(uint32 v) { return v && !(v & (v - 1)); }

// What ConvertTexture leaves in the destination's rows, and what it returns.
bool ModelConvert(const sChain& source, const std::vector<std::vector<uint8>>& destinationBefore, const sChain& destinationShape,
                  bool same, bool fourTap, std::vector<std::vector<uint8>>* result) {
  *result = destinationBefore;
  const uint32 ns = uint32(source.levels.size()), nd = uint32(destinationShape.levels.size());
  const uint32 w0 = destinationShape.levels[0].width, h0 = destinationShape.levels[0].height;
  uint32 match = ns;
  for (uint32 l = 0; l < ns && match == ns; ++l)
    if (source.levels[l].width == w0 && source.levels[l].height == h0) match = l;
  const uint32 start = match < ns ? match : ns - 1;
  uint32 sw = source.levels[start].width, sh = source.levels[start].height;
  if (!PowerOfTwo(sw) || !PowerOfTwo(sh)) return false;
  const D3DFORMAT fs = source.format, fd = destinationShape.format;
  const auto copyLevel = [&](uint32 from, uint32 to, bool allowWiden) {
    const std::vector<uint8> rows = source.levels[from].Rows();
    if (fs == fd) {
      (*result)[to] = rows;
      return true;
    }
    if (allowWiden && fs == D3DFMT_R8G8B8 && (fd == D3DFMT_X8R8G8B8 || fd == D3DFMT_A8R8G8B8)) {
      std::vector<uint8>& out = (*result)[to];
      for (size_t p = 0; p < rows.size() / 3; ++p) {
        out[4 * p] = rows[3 * p], out[4 * p + 1] = rows[3 * p + 1], out[4 * p + 2] = rows[3 * p + 2];
        out[4 * p + 3] = 255;
      }
      return true;
    }
    return false;
  };
  uint32 halvings = 0, first;
  if (match < ns) {
    if (same) {
      first = 1;
    } else if (ns - match >= nd) {
      // A converter is chosen once for the pair of formats: nothing is copied without one.
      if (!(fs == fd || (fs == D3DFMT_R8G8B8 && (fd == D3DFMT_X8R8G8B8 || fd == D3DFMT_A8R8G8B8)))) return false;
      for (uint32 k = 0; k < nd; ++k) copyLevel(match + k, k, true);
      return true;
    } else {
      if (!copyLevel(match, 0, false)) return false;
      first = 1;
    }
  } else {
    if (sw < w0) return false;
    while (sw != w0 || sh != h0) {
      if (sw < w0 || sh < h0) return false;
      sw = (sw + 1) / 2, sh = (sh + 1) / 2;
      ++halvings;
    }
    first = 0;
  }
  if (first >= nd) return true;
  const int family = FamilyOfFormat(fd);
  if (fs != fd || family < 0) return false;
  const bool blocks = family == 3;
  const uint32 work = blocks ? 0 : uint32(family);
  const uint32 bytes = blocks ? 4 : PixelBytes(fd);
  sImage current;
  const sLevel& top = first == 0 ? source.levels[start] : destinationShape.levels[0];
  const std::vector<uint8>& topRows = first == 0 ? source.levels[start].Rows() : (*result)[0];
  current = blocks ? DecodeLevelRef(fd, topRows, top.width, top.height) : ImageOf(topRows, top.width, top.height, bytes);
  for (uint32 i = 0; i < halvings; ++i) current = Halve(current, work, fourTap);
  const auto store = [&](uint32 level, const sImage& im) {
    (*result)[level] = blocks ? EncodeLevelRef(fd, im, (*result)[level]) : BytesOf(im, bytes);
  };
  if (first == 0) {
    store(0, current);
    first = 1;
  }
  for (uint32 level = first; level < nd; ++level) {
    current = Halve(current, work, fourTap);
    store(level, current);
  }
  return true;
}

uint32 PickPow2(sRng& rng, uint32 maxLog) { return 1u << rng.Below(maxLog + 1); }
uint32 FullChain(uint32 w, uint32 h) {
  uint32 n = 1;
  while (w > 1 || h > 1) w = std::max(1u, w / 2), h = std::max(1u, h / 2), ++n;
  return n;
}

// The table's one 2:10:10:10 format is A2R10G10B10.
const D3DFORMAT kFilteredFormats[] = {D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFORMAT(35), D3DFMT_A8,
                                      D3DFMT_L8,       D3DFMT_DXT1,     D3DFMT_DXT3,  D3DFMT_DXT5};

// Random block contents with many equal and swapped endpoints (both colour and alpha modes).
void ShapeBlocks(sChain& chain, sRng& rng) {
  if (!IsBlock(chain.format)) return;
  const uint32 bytes = BlockBytes(chain.format);
  for (sLevel& lv : chain.levels) {
    std::vector<uint8> rows = lv.Rows();
    for (size_t b = 0; b + bytes <= rows.size(); b += bytes) {
      uint8* colour = &rows[b + bytes - 8];
      if (rng.Below(4) == 0) colour[2] = colour[0], colour[3] = colour[1];
      if (bytes == 16 && rng.Below(4) == 0) rows[b + 1] = rows[b];
      if (bytes == 16 && rng.Below(6) == 0) rows[b] = 0, rows[b + 1] = 255;
    }
    lv.SetRows(rows);
  }
}

// Pixels at the ends of the range: 0 and 255 in every byte, or all channels at their maximum.
void ShapeExtremes(sChain& chain, sRng& rng) {
  if (IsBlock(chain.format) || rng.Below(3) != 0) return;
  for (sLevel& lv : chain.levels) {
    std::vector<uint8> rows = lv.Rows();
    for (uint8& b : rows) b = rng.Below(2) ? 255 : 0;
    lv.SetRows(rows);
  }
}

// Seeded cases: formats (mostly one, sometimes two, sometimes refused ones), power-of-two and
// other sizes from 1 to 64 per side, partial and full chains, every entry point.
void RunSeededChains(uint32 seed, int* converted, int* refused) {
  sRng rng{seed};
  for (int iteration = 0; iteration < 600; ++iteration) {
    const int mode = int(rng.Below(4));  // 0 ConvertTexture, 1 GenerateMipLevels, 2 CopyTexture, 3 in place
    const bool fourTap = mode == 1 || mode == 2 || rng.Below(2);
    D3DFORMAT fs = kFilteredFormats[rng.Below(8)];
    D3DFORMAT fd = fs;
    const uint32 pick = rng.Below(10);
    if (pick == 0) fd = kFilteredFormats[rng.Below(8)];
    if (pick == 1) fs = D3DFMT_R8G8B8, fd = rng.Below(2) ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
    if (pick == 2) fs = fd = D3DFMT_R5G6B5;
    uint32 sw = PickPow2(rng, 6), sh = PickPow2(rng, 6);
    if (rng.Below(12) == 0) sw = 3 * PickPow2(rng, 3);  // not a power of two
    const uint32 sl = 1 + rng.Below(FullChain(sw, sh));
    const bool same = mode == 1 || mode == 3;
    uint32 dw = sw, dh = sh, dl = sl;
    if (!same) {
      const uint32 shape = rng.Below(3);
      if (shape == 0) dw = std::max(1u, sw >> rng.Below(4)), dh = std::max(1u, sh >> rng.Below(4));
      if (shape == 1) dw = PickPow2(rng, 6), dh = PickPow2(rng, 6);
      dl = 1 + rng.Below(FullChain(dw, dh));
      if (rng.Below(3) == 0) dl = FullChain(dw, dh);
    }
    SCOPED_TRACE(testing::Message() << "case " << iteration << " mode " << mode << " four-tap " << fourTap << " formats "
                                    << fs << " -> " << fd << " source " << sw << " x " << sh << " (" << sl << ")"
                                    << " destination " << dw << " x " << dh << " (" << dl << ")");
    sChain source(fs, sw, sh, sl, rng);
    ShapeBlocks(source, rng);
    ShapeExtremes(source, rng);
    const std::vector<std::vector<uint8>> sourceBefore = source.AllRows();
    const std::vector<uint8> sourceOutside = source.Outside();
    if (same) {
      std::vector<std::vector<uint8>> want;
      const bool ok = ModelConvert(source, sourceBefore, source, true, fourTap, &want);
      if (mode == 1 && !ok) continue;  // the utility falls back to D3DX, which memory images lack
      const bool got = mode == 1 ? GetImageUtility()->GenerateMipLevels(source.texture)
                                 : ConvertTexture(source.texture, source.texture, fourTap);
      ASSERT_EQ(got, ok);
      ASSERT_EQ(source.Outside(), sourceOutside) << "bytes outside the rows";
      for (uint32 l = 0; l < sl; ++l) ASSERT_EQ(source.levels[l].Rows(), want[l]) << "level " << l;
      ++*(ok ? converted : refused);
      continue;
    }
    sChain destination(fd, dw, dh, dl, rng);
    const std::vector<std::vector<uint8>> destinationBefore = destination.AllRows();
    const std::vector<uint8> destinationOutside = destination.Outside();
    std::vector<std::vector<uint8>> want;
    const bool ok = ModelConvert(source, destinationBefore, destination, false, fourTap, &want);
    if (mode == 2 && !ok) continue;  // the utility then resamples through D3DX
    const bool got = mode == 2 ? GetImageUtility()->CopyTexture(source.texture, destination.texture)
                               : ConvertTexture(source.texture, destination.texture, fourTap);
    ASSERT_EQ(got, ok);
    ASSERT_EQ(source.AllRows(), sourceBefore) << "the source is only read";
    ASSERT_EQ(source.Outside(), sourceOutside);
    ASSERT_EQ(destination.Outside(), destinationOutside) << "bytes outside the rows";
    for (uint32 l = 0; l < dl; ++l) ASSERT_EQ(destination.levels[l].Rows(), want[l]) << "level " << l;
    ++*(ok ? converted : refused);
  }
}

TEST(TextureConvertModel, SeededChainsThroughEveryEntryPoint) {
  for (D3DFORMAT f : kFilteredFormats) ASSERT_NE(Fmt(f), nullptr) << f;
  // Compressed sources decode through both block decoders.
  for (bool portable : {false, true}) {
    SCOPED_TRACE(testing::Message() << "portable block decoding " << portable);
    gJQPortableBlockDecoding = portable;
    int converted = 0, refused = 0;
    RunSeededChains(portable ? 777 : 20261221, &converted, &refused);
    gJQPortableBlockDecoding = false;
    if (HasFatalFailure()) return;
    // The seeds reach both outcomes often.
    EXPECT_GT(converted, 200);
    EXPECT_GT(refused, 50);
  }
}

// ---- Normal maps ----------------------------------------------------------------------------
// The table of an amplitude s: c = 1020 / s; e halvings bring 8355840 / c to 32767 or below;
// per entry i, d = 1 / sqrt(c^2 + 64 i), words round(32640 c d) and round(8355840 / 2^e d).
// An amplitude of 0 is the limit of a flat relief (c infinite): words 32640 and 0.
struct sTable {
  sint32 e = 0;
  std::vector<int64_t> w0, w1;
};
sTable TableFor(float amplitude) {
  sTable t;
  const double s = double(amplitude);
  for (uint32 i = 0; i < 16384; ++i) {
    if (s == 0.0) {
      t.w0.push_back(32640), t.w1.push_back(0);
      continue;
    }
    const double c = 1020.0 / s;
    if (i == 0)
      for (double v = 8355840.0 / c; v > 32767.0; v /= 2.0) ++t.e;
    const double d = 1.0 / std::sqrt(c * c + 64.0 * i);
    t.w0.push_back(std::llround(32640.0 * c * d));
    t.w1.push_back(std::llround(8355840.0 / std::ldexp(1.0, t.e) * d));
  }
  return t;
}

// The normal map of one level: neighbours wrap in both directions.
std::vector<uint8> NormalLevelRef(const std::vector<uint8>& heights, uint32 w, uint32 h, const sTable& t) {
  std::vector<uint8> out(size_t(w) * h * 4);
  const auto height = [&](uint32 x, uint32 y) { return int64_t(heights[size_t(y) * w + x]); };
  for (uint32 y = 0; y < h; ++y)
    for (uint32 x = 0; x < w; ++x) {
      const uint32 up = (y + h - 1) % h, down = (y + 1) % h;
      int64_t s, d;
      if (w == 1) {
        s = 2 * (height(0, up) - height(0, down));
        d = 0;
      } else {
        const uint32 l = (x + w - 1) % w, r = (x + 1) % w;
        s = height(l, up) + height(r, up) - height(l, down) - height(r, down);
        d = height(l, up) + height(l, down) - height(r, up) - height(r, down);
      }
      const size_t i = size_t((s * s + d * d) >> 6);
      const auto sat = [](int64_t v) { return uint8(std::clamp<int64_t>(128 + v, 0, 255)); };
      uint8* p = &out[(size_t(y) * w + x) * 4];
      p[0] = sat((256 * t.w0[i]) >> 16);
      p[1] = sat((s * (int64_t(1) << t.e) * t.w1[i]) >> 16);
      p[2] = sat((d * (int64_t(1) << t.e) * t.w1[i]) >> 16);
      p[3] = 255;
    }
  return out;
}

void ShapeHeights(sChain& heights, uint32 kind, sRng& rng) {
  for (sLevel& lv : heights.levels) {
    std::vector<uint8> rows = lv.Rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      const uint32 x = uint32(i % lv.width), y = uint32(i / lv.width);
      switch (kind) {
        case 0: break;                                                   // noise
        case 1: rows[i] = rng.Below(2) ? 255 : 0; break;                 // extremes
        case 2: rows[i] = ((x + y) & 1) ? 255 : 0; break;                // checker: steepest slopes
        case 3: rows[i] = uint8(rng.Below(2) ? 0 : 255 - (x & 1)); break;  // near-extremes
        default: rows[i] = 77; break;                                    // flat
      }
    }
    lv.SetRows(rows);
  }
}

TEST(NormalMapModel, SeededHeightsOfEverySizeAndAmplitude) {
  const float amplitudes[] = {0.0f, 0.001f, 0.25f, 1.0f, 3.5f, 4.0f, 10.0f, 100.0f, 1.0e4f, 1.0e6f, 1.0e10f, 1.0e12f};
  const uint32 sides[] = {1, 2, 3, 4, 5, 7, 8, 16, 33};
  sRng rng{4711};
  for (int iteration = 0; iteration < 250; ++iteration) {
    const uint32 w = sides[rng.Below(9)], h = sides[rng.Below(9)];
    const uint32 levels = 1 + rng.Below(FullChain(w, h));
    const float amplitude = amplitudes[rng.Below(12)];
    const uint32 kind = rng.Below(5);
    const D3DFORMAT target = rng.Below(2) ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
    const bool throughUtility = rng.Below(2);
    SCOPED_TRACE(testing::Message() << "case " << iteration << " " << w << " x " << h << " (" << levels << ") amplitude "
                                    << amplitude << " heights " << kind << " utility " << throughUtility);
    sChain heights(D3DFMT_L8, w, h, levels, rng);
    ShapeHeights(heights, kind, rng);
    sChain normals(target, w, h, levels, rng);
    const auto heightsBefore = heights.AllRows();
    const auto heightsOutside = heights.Outside(), normalsOutside = normals.Outside();
    ASSERT_TRUE(throughUtility ? GetImageUtility()->ComputeNormalMap(heights.texture, normals.texture, amplitude, false)
                               : GenerateNormalMap(heights.texture, normals.texture, amplitude));
    ASSERT_EQ(heights.AllRows(), heightsBefore);
    ASSERT_EQ(heights.Outside(), heightsOutside);
    ASSERT_EQ(normals.Outside(), normalsOutside) << "bytes outside the rows";
    const sTable table = TableFor(amplitude);
    for (uint32 l = 0; l < levels; ++l) {
      const sLevel& lv = heights.levels[l];
      const std::vector<uint8> want = NormalLevelRef(lv.Rows(), lv.width, lv.height, table);
      const std::vector<uint8> got = normals.levels[l].Rows();
      for (size_t p = 0; p < want.size(); p += 4)
        ASSERT_TRUE(std::equal(want.begin() + p, want.begin() + p + 4, got.begin() + p))
            << "level " << l << " pixel " << (p / 4) % lv.width << "," << (p / 4) / lv.width << " got b,g,r,a "
            << int(got[p]) << "," << int(got[p + 1]) << "," << int(got[p + 2]) << "," << int(got[p + 3]) << " want "
            << int(want[p]) << "," << int(want[p + 1]) << "," << int(want[p + 2]) << "," << int(want[p + 3]);
    }
  }
}

// Heights of another shape are first made into a chain shaped like the normal map (the
// converter's four-tap path), then each level gets the kernel.
TEST(NormalMapModel, ReshapedHeightsThroughTheConverterModel) {
  sRng rng{99};
  int checked = 0;
  for (int iteration = 0; iteration < 120; ++iteration) {
    const uint32 hw = PickPow2(rng, 6), hh = PickPow2(rng, 6);
    const uint32 hl = 1 + rng.Below(FullChain(hw, hh));
    const uint32 nw = std::max(1u, hw >> rng.Below(3)), nh = std::max(1u, hh >> rng.Below(3));
    const uint32 nl = 1 + rng.Below(FullChain(nw, nh));
    if (nw == hw && nh == hh && nl == hl) continue;
    const float amplitude = rng.Below(2) ? 10.0f : 2.5f;
    SCOPED_TRACE(testing::Message() << "case " << iteration << " heights " << hw << " x " << hh << " (" << hl << ") normals "
                                    << nw << " x " << nh << " (" << nl << ")");
    sChain heights(D3DFMT_L8, hw, hh, hl, rng);
    ShapeHeights(heights, rng.Below(4), rng);
    sChain normals(D3DFMT_X8R8G8B8, nw, nh, nl, rng);
    sRng shapeRng{1};
    sChain shape(D3DFMT_L8, nw, nh, nl, shapeRng);
    std::vector<std::vector<uint8>> reshaped;
    if (!ModelConvert(heights, shape.AllRows(), shape, false, true, &reshaped)) continue;
    ASSERT_TRUE(GetImageUtility()->ComputeNormalMap(heights.texture, normals.texture, amplitude, false));
    const sTable table = TableFor(amplitude);
    for (uint32 l = 0; l < nl; ++l)
      ASSERT_EQ(normals.levels[l].Rows(),
                NormalLevelRef(reshaped[l], normals.levels[l].width, normals.levels[l].height, table))
          << "level " << l;
    ++checked;
  }
  EXPECT_GT(checked, 40);
}

}  // namespace
