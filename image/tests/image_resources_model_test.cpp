// The UI image, the image resource and the cursor resource checked against a
// model of what each reads and writes, written here on its own: files are
// made by this file's writers from seeded pictures, loaded through the
// resources' entry points and compared pixel for pixel with what the model
// expects; the stored forms are compared byte for byte; damaged files must
// fail and leave the resource as it was.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "framework/util/JQCursor.h"
#include "framework/util/JQMemoryStream.h"
#include "image/resources/JQImageResources.h"
#include "image/tests/drawn_surface_support.h"
#include "image/tests/image_test_util.h"
#include "persist/JQDBCompression.h"

namespace {

struct Rng {
  uint32 s;
  uint32 Next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
  uint32 Below(uint32 n) { return Next() % n; }
  uint8 Byte() { return uint8(Next()); }
};

void Put16(Bytes& b, uint32 v) {
  b.push_back(uint8(v));
  b.push_back(uint8(v >> 8));
}
void Put32(Bytes& b, uint32 v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8(v >> (8 * i)));
}

template <class T>
struct Held {
  T* p;
  explicit Held(T* x) : p(x) {
    if (p) p->AddRef();
  }
  Held(const Held&) = delete;
  ~Held() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  T* get() const { return p; }
};

// A surface handed out with one reference, released at the end of a scope.
struct Owned {
  cIJQImageSurface* p = nullptr;
  Owned() = default;
  explicit Owned(cIJQImageSurface* s) : p(s) {}
  Owned(const Owned&) = delete;
  ~Owned() {
    if (p) p->Release();
  }
  cIJQImageSurface* operator->() const { return p; }
  cJQImageMemorySurface* mem() const { return static_cast<cJQImageMemorySurface*>(p); }
};

cJQMemoryStream* StreamOf(const Bytes& data) {
  auto* m = new cJQMemoryStream(true);
  m->AddRef();
  if (!data.empty()) m->WriteBytes(data.data(), uint32(data.size()));
  return m;
}

// What a surface of the format makes of a colour: the colour-making and
// pixel-setting operations of a one-pixel surface of that format.
struct Palette {
  cIJQImageSurface* s;
  explicit Palette(sint32 code) : s(JQImageMakeSurface()) { EXPECT_TRUE(s->Create(1, 1, code, 0)); }
  ~Palette() { s->Release(); }
  uint32 Make(uint8 r, uint8 g, uint8 b) { return s->MakeColour(r, g, b); }
  uint32 Set(uint32 argb) {
    s->SetPixel(0, 0, argb);
    return static_cast<cJQImageMemorySurface*>(s)->PixelAt(0, 0);
  }
};

// Every native pixel of a surface, top row first.
std::vector<uint32> PixelsOf(cIJQImageSurface* s) {
  std::vector<uint32> out;
  auto* m = static_cast<cJQImageMemorySurface*>(s);
  for (sint32 y = 0; y < s->GetHeight(); ++y)
    for (sint32 x = 0; x < s->GetWidth(); ++x) out.push_back(m->PixelAt(x, y));
  return out;
}

// ---------------------------------------------------------------------------
// Error diffusion into 4-4-4-4, as the loaders describe it: two error rows of
// width + 2 words (a guard word either side), four byte-wide accumulators per
// word added to as 32-bit words, serpentine rows, 7/1/5/3 shares of which the
// one straight below-ahead is assigned. `bgra` holds the pixels in the order
// the surface's rows are filled (top row first), 4 bytes each.
std::vector<uint16> ModelDiffusion(const Bytes& bgra, sint32 w, sint32 h, bool withAlpha) {
  std::vector<uint16> out(size_t(w) * h);
  std::vector<uint32> a(size_t(w) + 2, 0), b(size_t(w) + 2, 0);
  std::vector<uint32>* cur = &a;
  std::vector<uint32>* nxt = &b;
  auto at = [](std::vector<uint32>& row, sint32 x) -> uint32& { return row[size_t(x + 1)]; };
  sint32 d = 1;
  for (sint32 y = 0; y < h; ++y) {
    const sint32 first = d > 0 ? 0 : w - 1;
    at(*cur, first) = 0;
    at(*nxt, first) = 0;
    at(*nxt, first - d) = 0;
    for (sint32 n = 0; n < w; ++n) {
      const sint32 x = first + n * d;
      const uint32 t = at(*cur, x);
      const uint8* p = &bgra[(size_t(y) * w + x) * 4];
      uint32 e = 0, word = 0;
      for (int k = 0; k < 4; ++k) {
        uint32 v = p[k] + ((t >> (8 * k + 4)) & 15);
        v = std::min<uint32>(v, 255);
        if (k == 3 && !withAlpha) {
          word |= 15u << 12;
          continue;
        }
        word |= (v >> 4) << (4 * k);
        e |= (v & 15) << (8 * k);
      }
      out[size_t(y) * w + x] = uint16(word);
      at(*cur, x + d) += 7 * e;
      at(*nxt, x + d) = e;
      at(*nxt, x) += 5 * e;
      at(*nxt, x - d) += 3 * e;
    }
    std::swap(cur, nxt);
    d = -d;
  }
  return out;
}

// A surface of the pooled kind whose "no particular format" is 4-4-4-4 (as a
// display of that format gives it), so that UI images made with code 1 get
// 4-4-4-4 surfaces.
class c4444ByDefaultSurface : public cJQImageMemorySurface {
 public:
  bool Create(sint32 w, sint32 h, sint32 code, sint32 bits) override {
    if (code == 1) return cJQImageMemorySurface::Create(w, h, 7, 16);
    return cJQImageMemorySurface::Create(w, h, code, bits);
  }
};
cIJQImageSurface* Make4444ByDefault() {
  auto* s = new c4444ByDefaultSurface();
  s->AddRef();
  return s;
}
struct SurfaceMakerScope {
  explicit SurfaceMakerScope(tJQImageSurfaceMaker m) { JQImageSetSurfaceMaker(m); }
  ~SurfaceMakerScope() { JQImageSetSurfaceMaker(nullptr); }
};

// ---------------------------------------------------------------------------
// BMP files: a seeded picture, its file, and what each surface format holds
// after loading it.
struct BmpPicture {
  sint32 w = 0, h = 0, bits = 24;
  bool rle = false;
  uint32 coloursUsed = 0;   // as stored in the header
  Bytes palette;            // 4 bytes an entry, as stored
  Bytes bgr;                // 24-bit: 3 bytes a pixel, surface order (top row first)
  std::vector<uint8> index; // 4 and 8 bits: surface order
  Bytes file;
};

// Rows stored bottom row first, each padded to 4 bytes with junk; run-length
// data mixes runs, literal copies (padded to an even count), delta escapes
// (the pixels skipped stay at index 0) and end-of-line escapes.
BmpPicture MakeBmp(Rng& rng, sint32 w, sint32 h, sint32 bits, bool rle) {
  BmpPicture p;
  p.w = w;
  p.h = h;
  p.bits = bits;
  p.rle = rle;
  uint32 palCount = 0;
  if (bits != 24) {
    const uint32 full = bits == 4 ? 16 : 256;
    p.coloursUsed = rng.Below(3) == 0 ? 0 : 1 + rng.Below(full);
    palCount = p.coloursUsed ? p.coloursUsed : full;
    for (uint32 i = 0; i < palCount * 4; ++i) p.palette.push_back(rng.Byte());
    p.index.resize(size_t(w) * h);
    for (auto& v : p.index) v = uint8(rng.Below(palCount));
  } else {
    p.bgr.resize(size_t(w) * h * 3);
    for (auto& v : p.bgr) v = rng.Byte();
  }
  Bytes data;
  const uint32 rowSize = ((uint32(w) * bits + 31) / 32) * 4;
  if (!rle) {
    for (sint32 s = 0; s < h; ++s) {
      const sint32 y = h - 1 - s;
      Bytes row(rowSize, 0xEE);
      if (bits == 24) {
        std::memcpy(row.data(), &p.bgr[size_t(y) * w * 3], size_t(w) * 3);
      } else if (bits == 8) {
        for (sint32 x = 0; x < w; ++x) row[x] = p.index[size_t(y) * w + x];
      } else {
        for (sint32 x = 0; x < w; ++x) {
          uint8& byte = row[x / 2];
          if (x % 2 == 0) byte = uint8(p.index[size_t(y) * w + x] << 4 | (byte & 15));
          else byte = uint8((byte & 0xF0) | p.index[size_t(y) * w + x]);
        }
        if (w % 2) row[w / 2] = uint8((row[w / 2] & 0xF0) | 0xE);  // the unused nibble: junk
      }
      data.insert(data.end(), row.begin(), row.end());
    }
  } else {
    // The stored rows as the encoder goes; skipped pixels become 0.
    std::vector<uint8> want(size_t(w) * h, 0);
    sint32 s = 0, x = 0;
    auto stored = [&](sint32 row, sint32 col) -> uint8& { return want[size_t(h - 1 - row) * w + col]; };
    auto pick = [&](sint32 row, sint32 col) { return p.index[size_t(h - 1 - row) * w + col]; };
    bool ended = false;
    while (!ended) {
      if (x >= w) {
        if (s == h - 1) {
          data.insert(data.end(), {0, 1});
          ended = true;
        } else {
          data.insert(data.end(), {0, 0});
          ++s;
          x = 0;
        }
        continue;
      }
      const uint32 left = uint32(w - x), choice = rng.Below(10);
      if (choice < 4) {  // a run of one value
        const uint32 n = 1 + rng.Below(std::min<uint32>(left, 255));
        const uint8 v = pick(s, x);
        for (uint32 k = 0; k < n; ++k) stored(s, x + sint32(k)) = v;
        data.insert(data.end(), {uint8(n), v});
        x += sint32(n);
      } else if (choice < 7 && left >= 3) {  // literal bytes
        const uint32 n = 3 + rng.Below(std::min<uint32>(left, 255) - 2);
        data.insert(data.end(), {0, uint8(n)});
        for (uint32 k = 0; k < n; ++k) {
          stored(s, x + sint32(k)) = pick(s, x + sint32(k));
          data.push_back(pick(s, x + sint32(k)));
        }
        if (n % 2) data.push_back(0xEE);
        x += sint32(n);
      } else if (choice == 7) {  // a delta: right, and sometimes on to a later row
        const uint32 dx = rng.Below(std::min<uint32>(left, 8) + 1);
        const uint32 dy = s + 1 < h ? rng.Below(2) : 0;
        data.insert(data.end(), {0, 2, uint8(dx), uint8(dy)});
        x += sint32(dx);
        s += sint32(dy);
      } else if (choice == 8 && s < h - 1) {  // end the line early
        data.insert(data.end(), {0, 0});
        ++s;
        x = 0;
      } else {  // a run the width of one pixel
        stored(s, x) = pick(s, x);
        data.insert(data.end(), {1, pick(s, x)});
        ++x;
      }
    }
    p.index = want;
  }
  Bytes& f = p.file;
  const uint32 offset = 54 + uint32(p.palette.size());
  f = {'B', 'M'};
  Put32(f, offset + uint32(data.size()));
  Put32(f, 0);
  Put32(f, offset);
  Put32(f, 40);
  Put32(f, uint32(w));
  Put32(f, uint32(h));
  Put16(f, 1);
  Put16(f, uint32(bits));
  Put32(f, rle ? 1 : 0);
  Put32(f, rle ? uint32(data.size()) : 0);
  Put32(f, 2835);
  Put32(f, 2835);
  Put32(f, p.coloursUsed);
  Put32(f, 0);
  f.insert(f.end(), p.palette.begin(), p.palette.end());
  f.insert(f.end(), data.begin(), data.end());
  return p;
}

// What a surface of `code` holds after the picture is loaded with the
// conversion table of the DIB loaders; false when the pair is not served.
// `eightIntoThirtyTwo`: whether 8-bit pictures go into 32-bit surfaces (the
// UI image serves them, the image resource does not).
bool ModelBmpPixels(const BmpPicture& p, sint32 code, bool eightIntoThirtyTwo, std::vector<uint32>& out) {
  Palette pal(code);
  const sint32 sbits = JQPixelFormatBits(code == 1 ? 9 : code);
  out.clear();
  for (size_t i = 0; i < size_t(p.w) * p.h; ++i) {
    if (p.bits == 24) {
      const uint8* c = &p.bgr[i * 3];
      if (sbits == 16) out.push_back(pal.Make(c[2], c[1], c[0]));
      else if (sbits == 32) out.push_back(0xFF000000u | uint32(c[2]) << 16 | uint32(c[1]) << 8 | c[0]);
      else return false;
    } else {
      const uint8 v = p.index[i];
      const uint8* c = &p.palette[size_t(v) * 4];
      if (p.bits == 8 && sbits == 8) out.push_back(v);
      else if (sbits == 16 || (sbits == 32 && p.bits == 8 && eightIntoThirtyTwo)) out.push_back(pal.Make(c[2], c[1], c[0]));
      else return false;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Targa files.
struct TgaPicture {
  sint32 w = 0, h = 0, depth = 24, alphaBits = 0;
  bool rle = false, topDown = false;
  Bytes pixels;  // depth / 8 bytes a pixel, surface order (top row first)
  Bytes file;
};

TgaPicture MakeTga(Rng& rng, sint32 w, sint32 h, sint32 depth, sint32 alphaBits, bool rle, bool topDown) {
  TgaPicture p;
  p.w = w;
  p.h = h;
  p.depth = depth;
  p.alphaBits = alphaBits;
  p.rle = rle;
  p.topDown = topDown;
  const size_t bpp = size_t(depth) / 8;
  p.pixels.resize(size_t(w) * h * bpp);
  // Pixels repeat now and then so that run packets have something to do.
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (size_t k = 0; k < bpp; ++k)
      p.pixels[i * bpp + k] = i && rng.Below(3) == 0 ? p.pixels[(i - 1) * bpp + k] : rng.Byte();
  // Stored order.
  Bytes stored;
  for (sint32 r = 0; r < h; ++r) {
    const sint32 y = topDown ? r : h - 1 - r;
    stored.insert(stored.end(), p.pixels.begin() + ptrdiff_t(size_t(y) * w * bpp),
                  p.pixels.begin() + ptrdiff_t(size_t(y + 1) * w * bpp));
  }
  Bytes& f = p.file;
  const Bytes id = {'m', 'o', 'd', 'e', 'l'};
  f = {uint8(id.size()), 1, uint8(rle ? 10 : 2)};
  Put16(f, 0);
  Put16(f, 3);  // a colour map of three 24-bit entries, which true-colour readers skip
  f.push_back(24);
  Put16(f, 0);
  Put16(f, 0);
  Put16(f, uint32(w));
  Put16(f, uint32(h));
  f.push_back(uint8(depth));
  f.push_back(uint8(alphaBits | (topDown ? 0x20 : 0)));
  f.insert(f.end(), id.begin(), id.end());
  for (int i = 0; i < 9; ++i) f.push_back(0xEE);
  if (!rle) {
    f.insert(f.end(), stored.begin(), stored.end());
  } else {
    const size_t n = size_t(w) * h;
    size_t i = 0;
    while (i < n) {
      size_t same = 1;
      while (i + same < n && same < 128 &&
             std::memcmp(&stored[(i + same) * bpp], &stored[i * bpp], bpp) == 0)
        ++same;
      if (same >= 2) {
        f.push_back(uint8(0x80 | (same - 1)));
        f.insert(f.end(), stored.begin() + ptrdiff_t(i * bpp), stored.begin() + ptrdiff_t((i + 1) * bpp));
        i += same;
      } else {
        const size_t count = std::min<size_t>(1 + rng.Below(5), n - i);
        f.push_back(uint8(count - 1));
        f.insert(f.end(), stored.begin() + ptrdiff_t(i * bpp), stored.begin() + ptrdiff_t((i + count) * bpp));
        i += count;
      }
    }
  }
  return p;
}

// The colour of each pixel as the pixel-row conversion reads it: 1-5-5-5
// with the top bit as alpha when the descriptor gives alpha bits; 8-bit
// channels; 32-bit alpha from the top byte when the descriptor gives 8 bits.
uint32 TgaColour(const TgaPicture& p, size_t i) {
  if (p.depth == 16) {
    const uint32 v = uint32(p.pixels[i * 2]) | uint32(p.pixels[i * 2 + 1]) << 8;
    auto five = [](uint32 c) { return (c << 3) | (c >> 2); };
    const uint32 a = p.alphaBits ? ((v & 0x8000) ? 255 : 0) : 255;
    return a << 24 | five((v >> 10) & 31) << 16 | five((v >> 5) & 31) << 8 | five(v & 31);
  }
  const uint8* c = &p.pixels[i * size_t(p.depth / 8)];
  const uint32 a = p.depth == 32 && p.alphaBits == 8 ? c[3] : 255;
  return a << 24 | uint32(c[2]) << 16 | uint32(c[1]) << 8 | c[0];
}

}  // namespace

// 24-bit BMP rows and 32-bit Targa rows filled into 4-4-4-4 surfaces by a UI
// image of no particular format are diffused exactly as the model does it, on
// seeded pictures of odd sizes; a UI image that asks for 4-4-4-4 itself
// quantises each pixel through the surface instead.
TEST(UIImageModel, ErrorDiffusionInto4444MatchesTheModelPixelForPixel) {
  SurfaceMakerScope maker(Make4444ByDefault);
  Rng rng{20261221};
  const sint32 sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {2, 2}, {3, 5}, {7, 3}, {17, 11}, {33, 4}, {64, 9}};
  for (const auto& sz : sizes)
    for (int round = 0; round < 4; ++round) {
      const sint32 w = sz[0], h = sz[1];
      // BMP, 24 bits.
      BmpPicture bmp = MakeBmp(rng, w, h, 24, false);
      Bytes bgra;
      for (size_t i = 0; i < size_t(w) * h; ++i) bgra.insert(bgra.end(), {bmp.bgr[i * 3], bmp.bgr[i * 3 + 1], bmp.bgr[i * 3 + 2], 255});
      const std::vector<uint16> want = ModelDiffusion(bgra, w, h, false);
      {
        Held<cUB3Buffer> ui(new cUB3Buffer(1));
        ASSERT_TRUE(ui->LoadBMP(bmp.file.data(), bmp.file.size()));
        Owned s(ui->GetSurface());
        sint32 code, bits;
        s->GetPixelFormat(code, bits);
        ASSERT_EQ(code, 7);
        const std::vector<uint32> got = PixelsOf(s.p);
        for (size_t i = 0; i < want.size(); ++i)
          ASSERT_EQ(got[i], want[i]) << "BMP " << w << "x" << h << " round " << round << " pixel " << i;
      }
      // The same file loaded by path into a 4-4-4-4 surface.
      {
        TempDir dir;
        const std::string path = dir.File("p.bmp");
        WriteAll(path, bmp.file);
        Held<cJQImageBufferService> service(new cJQImageBufferService());
        cIJQImageSurface* out = nullptr;
        ASSERT_TRUE(service->LoadBitmapFile(path.c_str(), &out, 7, 16));
        Owned s(out);
        const std::vector<uint32> got = PixelsOf(s.p);
        for (size_t i = 0; i < want.size(); ++i)
          ASSERT_EQ(got[i], want[i]) << "BMP file " << w << "x" << h << " round " << round << " pixel " << i;
      }
      // A UI image of format 7 quantises instead.
      {
        Held<cUB3Buffer> ui(new cUB3Buffer(7));
        ASSERT_TRUE(ui->LoadBMP(bmp.file.data(), bmp.file.size()));
        Owned s(ui->GetSurface());
        std::vector<uint32> plain;
        ASSERT_TRUE(ModelBmpPixels(bmp, 7, true, plain));
        EXPECT_EQ(PixelsOf(s.p), plain) << w << "x" << h;
      }
      // Targa of 24 bits is not diffused: each pixel is set through the surface.
      {
        TgaPicture tga = MakeTga(rng, w, h, 24, 0, round % 2 == 0, round % 3 == 0);
        Palette pal(7);
        std::vector<uint32> plain;
        for (size_t i = 0; i < size_t(w) * h; ++i) plain.push_back(pal.Set(TgaColour(tga, i)));
        Held<cUB3Buffer> ui(new cUB3Buffer(1));
        ASSERT_TRUE(ui->LoadTarga(tga.file.data(), tga.file.size()));
        Owned s(ui->GetSurface());
        EXPECT_EQ(PixelsOf(s.p), plain) << "24-bit Targa " << w << "x" << h;
      }
      // Targa, 32 bits, either row order, raw and run-length.
      for (bool topDown : {false, true}) {
        TgaPicture tga = MakeTga(rng, w, h, 32, 8, round % 2 == 1, topDown);
        const std::vector<uint16> wantT = ModelDiffusion(tga.pixels, w, h, true);
        Held<cUB3Buffer> ui(new cUB3Buffer(1));
        ASSERT_TRUE(ui->LoadTarga(tga.file.data(), tga.file.size()));
        Owned s(ui->GetSurface());
        const std::vector<uint32> got = PixelsOf(s.p);
        for (size_t i = 0; i < wantT.size(); ++i)
          ASSERT_EQ(got[i], wantT[i]) << "Targa " << w << "x" << h << " top-down " << topDown << " pixel " << i;
      }
    }
}

// Seeded BMP pictures (4, 8 and 24 bits, plain and run-length, odd widths,
// short and full palettes) loaded by a UI image of every pixel format, and
// through the service's stream loader: each surface holds what the
// conversion table gives, or the load fails where the table has no entry.
TEST(UIImageModel, BmpPicturesIntoEveryFormatMatchTheModel) {
  Rng rng{5106};
  const sint32 sizes[][2] = {{1, 1}, {1, 6}, {5, 1}, {3, 3}, {7, 5}, {13, 2}, {31, 9}};
  struct Kind {
    sint32 bits;
    bool rle;
  } kinds[] = {{4, false}, {8, false}, {8, true}, {24, false}};
  for (const auto& sz : sizes)
    for (const Kind& k : kinds)
      for (int round = 0; round < 3; ++round) {
        const BmpPicture p = MakeBmp(rng, sz[0], sz[1], k.bits, k.rle);
        for (sint32 code = 2; code <= 9; ++code) {
          std::vector<uint32> want;
          const bool served = ModelBmpPixels(p, code, true, want);
          Held<cUB3Buffer> ui(new cUB3Buffer(code));
          const bool ok = ui->LoadBMP(p.file.data(), p.file.size());
          ASSERT_EQ(ok, served) << k.bits << " bits into code " << code;
          if (!ok) continue;
          Owned s(ui->GetSurface());
          ASSERT_EQ(s->GetWidth(), p.w);
          ASSERT_EQ(s->GetHeight(), p.h);
          EXPECT_EQ(PixelsOf(s.p), want) << k.bits << " bits rle " << k.rle << " " << p.w << "x" << p.h
                                         << " into code " << code << " round " << round;
          // The factory's stream loader gives the same surface.
          Held<cJQImageBufferService> service(new cJQImageBufferService());
          cIJQUnknown* res = nullptr;
          ASSERT_TRUE(service->CreateResourceEx(kResTypeImageBuffer, kIIDJQUIImage, reinterpret_cast<void**>(&res),
                                                uint32(code) | 0xABCD0000u, 0));
          auto* target = static_cast<cUB3Buffer*>(res);
          EXPECT_EQ(target->GetFormatCode(), code);
          EXPECT_EQ(target->GetBitsPerPixel(), JQPixelFormatBits(code));
          cJQMemoryStream* m = StreamOf(p.file);
          EXPECT_TRUE(service->ReadFromStream(res, m->In()));
          m->Release();
          Owned t(target->GetSurface());
          EXPECT_EQ(PixelsOf(t.p), want) << "through the factory, code " << code;
          res->Release();
        }
      }
}

// Seeded Targa pictures of 16, 24 and 32 bits, raw and run-length, from
// either end, with and without alpha, into the formats whose channels take
// them whole.
TEST(UIImageModel, TargaPicturesMatchTheModel) {
  Rng rng{3121};
  const sint32 sizes[][2] = {{1, 1}, {1, 7}, {6, 1}, {5, 3}, {19, 6}};
  struct Kind {
    sint32 depth, alphaBits;
    std::vector<sint32> codes;
  } kinds[] = {{16, 0, {4, 6}}, {16, 1, {4, 6}}, {24, 0, {3, 5, 8, 9}}, {32, 0, {3, 6, 8, 9}}, {32, 8, {6, 7, 8, 9}}};
  for (const auto& sz : sizes)
    for (const Kind& k : kinds)
      for (bool rle : {false, true})
        for (bool topDown : {false, true}) {
          const TgaPicture p = MakeTga(rng, sz[0], sz[1], k.depth, k.alphaBits, rle, topDown);
          for (sint32 code : k.codes) {
            Palette pal(code);
            std::vector<uint32> want;
            for (size_t i = 0; i < size_t(p.w) * p.h; ++i) want.push_back(pal.Set(TgaColour(p, i)));
            Held<cUB3Buffer> ui(new cUB3Buffer(code));
            ASSERT_TRUE(ui->LoadTarga(p.file.data(), p.file.size()));
            Owned s(ui->GetSurface());
            EXPECT_EQ(PixelsOf(s.p), want) << k.depth << " bits, alpha " << k.alphaBits << " rle " << rle
                                           << " top-down " << topDown << " code " << code;
          }
        }
  // Only true-colour images (type 2, or 10 with run-length packets) are read.
  TgaPicture p = MakeTga(rng, 2, 2, 24, 0, false, false);
  for (uint8 type : {0, 1, 3, 9, 11, 18, 26, 34, 130}) {
    Bytes f = p.file;
    f[2] = type;
    Held<cUB3Buffer> ui(new cUB3Buffer(9));
    EXPECT_FALSE(ui->LoadTarga(f.data(), f.size())) << "image type " << int(type);
  }
}

// The stored image form, written and read: byte for byte as the model lays
// it out (kind, size, width, height, format code, rows packed top row
// first), compressed blocks that expand to those rows, colour lists; written
// again after reading, the same bytes.
TEST(UIImageModel, StoredImageFormIsByteExactAndReadsBack) {
  Rng rng{777};
  const sint32 sizes[][2] = {{1, 1}, {3, 1}, {1, 5}, {5, 3}, {7, 7}, {13, 4}};
  Held<cJQImageBufferService> service(new cJQImageBufferService());
  for (sint32 code = 2; code <= 9; ++code)
    for (const auto& sz : sizes) {
      const sint32 w = sz[0], h = sz[1], bpp = JQPixelFormatBits(code) / 8;
      Owned s(JQImageMakeSurface());
      ASSERT_TRUE(s->Create(w, h, code, 0));
      Bytes packed;
      ASSERT_TRUE(s->Lock(kJQSurfaceLockWrite));
      for (sint32 y = 0; y < h; ++y)
        for (sint32 i = 0; i < w * bpp; ++i) {
          const uint8 v = rng.Below(4) ? rng.Byte() : 0x5A;
          s->GetBits()[sint64(y) * s->GetPitch() + i] = v;
          packed.push_back(v);
        }
      s->Unlock(kJQSurfaceLockWrite);
      // Raw: exactly the model's bytes.
      Bytes model;
      Put32(model, 1);
      Put32(model, uint32(packed.size()));
      Put32(model, uint32(w));
      Put32(model, uint32(h));
      Put32(model, uint32(code));
      model.insert(model.end(), packed.begin(), packed.end());
      cJQMemoryStream* m = StreamOf({});
      ASSERT_TRUE(service->WriteImage(s.p, m->Out(), false));
      EXPECT_EQ(Bytes(m->GetData(), m->GetData() + m->GetSize()), model) << "code " << code << " " << w << "x" << h;
      m->Release();
      // Compressed: the header's size is the block's, and the block expands
      // to the packed rows.
      m = StreamOf({});
      ASSERT_TRUE(service->WriteImage(s.p, m->Out(), true));
      const Bytes written(m->GetData(), m->GetData() + m->GetSize());
      m->Release();
      ASSERT_GE(written.size(), 20u);
      const uint32 kind = GetLE32Bytes(written, 0), size = GetLE32Bytes(written, 4);
      EXPECT_EQ(GetLE32Bytes(written, 8), uint32(w));
      EXPECT_EQ(GetLE32Bytes(written, 12), uint32(h));
      EXPECT_EQ(GetLE32Bytes(written, 16), uint32(code));
      ASSERT_EQ(written.size(), 20u + size);
      if (kind == 2) {
        Bytes expanded(packed.size());
        uint32 produced = 0;
        cJQCompressor codec;
        ASSERT_TRUE(codec.Decompress(written.data() + 20, size, expanded.data(), uint32(expanded.size()), produced));
        EXPECT_EQ(produced, packed.size());
        EXPECT_EQ(expanded, packed);
      } else {
        EXPECT_EQ(written, model);
      }
      // A block made here (the codec's other mode) reads back, and so does the
      // raw form; written again, each gives the bytes it was read from.
      Bytes ours;
      {
        cJQCompressor codec;
        Bytes block(codec.GetMaxCompressedSize(uint32(packed.size())));
        uint32 n = 0;
        ASSERT_TRUE(codec.Compress(packed.data(), uint32(packed.size()), block.data(), n));
        block.resize(n);
        Put32(ours, 2);
        Put32(ours, n);
        Put32(ours, uint32(w));
        Put32(ours, uint32(h));
        Put32(ours, uint32(code));
        ours.insert(ours.end(), block.begin(), block.end());
      }
      for (const Bytes* form : std::initializer_list<const Bytes*>{&model, &ours, &written}) {
        m = StreamOf(*form);
        cIJQImageSurface* back = nullptr;
        ASSERT_TRUE(service->ReadImage(&back, m->In())) << "code " << code;
        m->Release();
        Owned b(back);
        sint32 bc, bb;
        b->GetPixelFormat(bc, bb);
        EXPECT_EQ(bc, code);
        EXPECT_EQ(PixelsOf(b.p), PixelsOf(s.p));
        m = StreamOf({});
        ASSERT_TRUE(service->WriteImage(b.p, m->Out(), false));
        EXPECT_EQ(Bytes(m->GetData(), m->GetData() + m->GetSize()), model);
        m->Release();
      }
    }
  // Colour lists: a 16-bit 5-6-5 surface, every pixel set from its colour.
  for (const auto& sz : sizes) {
    const sint32 w = sz[0], h = sz[1];
    Bytes list;
    Put32(list, kResTypeImageBuffer);
    Put32(list, uint32(w));
    Put32(list, uint32(h));
    Palette pal(3);
    std::vector<uint32> want;
    for (sint32 i = 0; i < w * h; ++i) {
      const uint32 c = rng.Next() | uint32(rng.Byte()) << 24;
      Put32(list, c);
      want.push_back(pal.Set(c));
    }
    cJQMemoryStream* m = StreamOf(list);
    cIJQImageSurface* back = nullptr;
    ASSERT_TRUE(service->ReadImage(&back, m->In()));
    m->Release();
    Owned b(back);
    sint32 bc, bb;
    b->GetPixelFormat(bc, bb);
    EXPECT_EQ(bc, 3);
    EXPECT_EQ(PixelsOf(b.p), want);
  }
}

// Stored images whose counts do not fit what follows fail and hand out
// nothing: sizes that overflow, dimensions beyond any surface or whose
// product wraps in 32 bits, unknown formats, blocks that claim another size.
TEST(UIImageModel, StoredImagesWithBadCountsFail) {
  Bytes pixels(5 * 3 * 2, 0x11);
  Bytes block;
  {
    cJQCompressor codec;
    block.resize(codec.GetMaxCompressedSize(uint32(pixels.size())));
    uint32 n = 0;
    ASSERT_TRUE(codec.Compress(pixels.data(), uint32(pixels.size()), block.data(), n));
    block.resize(n);
  }
  struct Case {
    const char* name;
    uint32 kind, size, w, h, code;
    const Bytes* data;
  } cases[] = {
      {"size past the data", 1, 31, 5, 3, 5, &pixels},
      {"size short of the picture", 1, 29, 5, 3, 5, &pixels},
      {"size of four gigabytes", 1, 0xFFFFFFFFu, 5, 3, 5, &pixels},
      {"width zero", 1, 0, 0, 3, 5, &pixels},
      {"height wraps the size to its rows", 1, 30, 5, 0x80000003u, 5, &pixels},
      {"product wraps in 32 bits", 1, 0, 0x10000, 0x10000, 9, &pixels},
      {"format 1", 1, 30, 5, 3, 1, &pixels},
      {"format 10", 1, 30, 5, 3, 10, &pixels},
      {"block of another picture", 2, uint32(block.size()), 5, 2, 5, &block},
      {"block cut short", 2, uint32(block.size()) - 1, 5, 3, 5, &block},
      {"block size past the data", 2, uint32(block.size()) + 8, 5, 3, 5, &block},
      {"colour list wider than any surface", kResTypeImageBuffer, 0xFFFFFFFFu, 0, 0, 0, &pixels},
  };
  for (const Case& c : cases) {
    Bytes f;
    Put32(f, c.kind);
    Put32(f, c.size);
    Put32(f, c.w);
    Put32(f, c.h);
    Put32(f, c.code);
    f.insert(f.end(), c.data->begin(), c.data->end());
    cJQMemoryStream* m = StreamOf(f);
    cIJQImageSurface* out = nullptr;
    EXPECT_FALSE(JQReadStoredImage(m->In(), &out)) << c.name;
    EXPECT_EQ(out, nullptr) << c.name;
    if (out) out->Release();
    m->Release();
  }
}

// UI image loaders given damaged files: every truncation of seeded BMP and
// Targa files, and counts and offsets that overflow. A load that fails leaves
// the surface as it was.
TEST(UIImageModel, DamagedBmpAndTargaFailAndLeaveTheImageAsItWas) {
  Rng rng{9};
  Held<cUB3Buffer> ui(new cUB3Buffer(5));
  const BmpPicture keep = MakeBmp(rng, 3, 2, 24, false);
  ASSERT_TRUE(ui->LoadBMP(keep.file.data(), keep.file.size()));
  const std::vector<uint32> before = [&] {
    Owned s(ui->GetSurface());
    return PixelsOf(s.p);
  }();
  auto unchanged = [&](const char* what, size_t at) {
    Owned s(ui->GetSurface());
    ASSERT_EQ(s->GetWidth(), 3) << what << " " << at;
    EXPECT_EQ(PixelsOf(s.p), before) << what << " " << at;
  };
  std::vector<BmpPicture> bmps = {MakeBmp(rng, 5, 3, 4, false), MakeBmp(rng, 6, 4, 8, false),
                                  MakeBmp(rng, 7, 3, 24, false), MakeBmp(rng, 9, 4, 8, true)};
  for (const BmpPicture& p : bmps)
    for (size_t at = 0; at < p.file.size(); ++at) {
      Bytes cut(p.file.begin(), p.file.begin() + ptrdiff_t(at));
      const bool ok = ui->LoadBMP(cut.data(), cut.size());
      // Plain rows and headers must be whole; run-length data may end early
      // (the rest of the picture stays at index 0) once the header is there.
      if (!p.rle || at <= 54 + p.palette.size()) {
        EXPECT_FALSE(ok) << p.bits << " bits cut at " << at;
        unchanged("BMP cut", at);
      } else if (ok) {
        ASSERT_TRUE(ui->LoadBMP(keep.file.data(), keep.file.size()));
      }
    }
  const TgaPicture tgas[] = {MakeTga(rng, 5, 3, 16, 1, false, false), MakeTga(rng, 4, 4, 24, 0, false, true),
                             MakeTga(rng, 3, 5, 32, 8, false, false)};
  for (const TgaPicture& p : tgas)
    for (size_t at = 0; at < p.file.size(); ++at) {
      Bytes cut(p.file.begin(), p.file.begin() + ptrdiff_t(at));
      EXPECT_FALSE(ui->LoadTarga(cut.data(), cut.size())) << p.depth << " bits cut at " << at;
      unchanged("Targa cut", at);
    }
  // Counts and offsets that overflow.
  struct Patch {
    const char* name;
    size_t at;
    uint32 value;
  } patches[] = {
      {"data offset past the file", 10, 0xFFFFFFF0u}, {"data offset below the headers", 10, 39},
      {"width of two billion", 18, 0x7FFFFFFFu},      {"width negative", 18, 0xFFFFFFFDu},
      {"height of two billion", 22, 0x7FFFFFFFu},     {"height most negative", 22, 0x80000000u},
      {"compression 2", 30, 2},                       {"bit count 1", 28, 1},
  };
  for (const Patch& pt : patches) {
    Bytes f = bmps[2].file;
    nImbrix::PutLE32(&f[pt.at], pt.value);
    EXPECT_FALSE(ui->LoadBMP(f.data(), f.size())) << pt.name;
    unchanged(pt.name, 0);
  }
  // Run-length data whose image size lies, and runs and deltas that would
  // run past the picture, stop at its end.
  {
    Bytes f = bmps[3].file;
    nImbrix::PutLE32(&f[34], 0xFFFFFFFFu);
    EXPECT_TRUE(ui->LoadBMP(f.data(), f.size()));
    Bytes wild = bmps[3].file;
    wild.resize(54 + bmps[3].palette.size());
    for (int i = 0; i < 40; ++i) wild.insert(wild.end(), {255, 7, 0, 2, 255, 255, 0, 200});
    for (int i = 0; i < 200; ++i) wild.push_back(9);
    EXPECT_TRUE(ui->LoadBMP(wild.data(), wild.size()));
    ASSERT_TRUE(ui->LoadBMP(keep.file.data(), keep.file.size()));
  }
  {
    Bytes f = tgas[1].file;
    f[0] = 255;  // identification text past the end
    EXPECT_FALSE(ui->LoadTarga(f.data(), f.size()));
    f = tgas[1].file;
    nImbrix::PutLE16(&f[5], 0xFFFF);  // colour map past the end
    EXPECT_FALSE(ui->LoadTarga(f.data(), f.size()));
    f = tgas[1].file;
    nImbrix::PutLE16(&f[12], 0);
    EXPECT_FALSE(ui->LoadTarga(f.data(), f.size()));
    unchanged("Targa header", 0);
  }
}

// ---------------------------------------------------------------------------
// The image resource.

namespace {
// An output stream that takes `limit` bytes and refuses any write past them.
struct CappedOut : cJQOStream {
  Bytes data;
  size_t limit;
  explicit CappedOut(size_t l) : limit(l) {}
  bool Flush() override { return true; }
  bool WriteBytes(const void* in, uint32 count) override {
    if (data.size() + count > limit) return false;
    data.insert(data.end(), static_cast<const uint8*>(in), static_cast<const uint8*>(in) + count);
    return true;
  }
  bool HasError() override { return false; }
};
}  // namespace

// BMP pictures loaded by Load into the formats its table serves (4 into 16;
// 8 into 8 or 16; 24 into 16 or 32), refused otherwise; the 24-bit BMP save
// form laid out byte for byte as the model does it; colour lists into the
// caller's format, each pixel set from its colour.
TEST(ImageResourceModel, LoadAndSaveFormsMatchTheModel) {
  Rng rng{5107};
  Held<cJQImageResourceService> service(new cJQImageResourceService());
  const sint32 sizes[][2] = {{1, 1}, {1, 4}, {5, 1}, {3, 3}, {7, 5}, {18, 3}};
  for (const auto& sz : sizes)
    for (sint32 bits : {4, 8, 24}) {
      const BmpPicture p = MakeBmp(rng, sz[0], sz[1], bits, false);
      for (sint32 code = 2; code <= 9; ++code) {
        std::vector<uint32> want;
        const bool served = ModelBmpPixels(p, code, false, want);
        service->SetDefaultPixelFormat(code, JQPixelFormatBits(code));
        cJQMemoryStream* m = StreamOf(p.file);
        cIJQImageSurface* out = nullptr;
        const bool ok = service->ReadImageStream(&out, m->In());
        m->Release();
        Owned s(out);
        EXPECT_EQ(ok, served) << bits << " bits into code " << code;
        if (!ok || !served) continue;
        EXPECT_EQ(PixelsOf(s.p), want) << bits << " bits " << p.w << "x" << p.h << " into code " << code;
      }
    }
  // The 24-bit BMP form of 16-bit surfaces.
  ASSERT_TRUE(service->PushSaveForm(kImageSaveFormBmp24));
  for (const auto& sz : sizes)
    for (sint32 code = 3; code <= 7; ++code) {
      const sint32 w = sz[0], h = sz[1];
      Owned s(JQImageMakeSurface());
      ASSERT_TRUE(s->Create(w, h, code, 16));
      for (sint32 y = 0; y < h; ++y)
        for (sint32 x = 0; x < w; ++x) s->SetPixel(x, y, rng.Next() | 0xFF000000u);
      const uint32 rowSize = (uint32(w) * 3 + 3) & ~3u;
      Bytes model = {'B', 'M'};
      Put32(model, 54 + rowSize * uint32(h));
      Put32(model, 0);
      Put32(model, 54);
      Put32(model, 40);
      Put32(model, uint32(w));
      Put32(model, uint32(h));
      Put16(model, 1);
      Put16(model, 24);
      Put32(model, 0);
      Put32(model, rowSize * uint32(h));
      model.resize(54, 0);
      for (sint32 y = h - 1; y >= 0; --y) {
        Bytes row(rowSize, 0);
        for (sint32 x = 0; x < w; ++x) {
          uint8 r, g, b;
          s->GetColour(s.mem()->PixelAt(x, y), r, g, b);
          row[size_t(x) * 3] = b;
          row[size_t(x) * 3 + 1] = g;
          row[size_t(x) * 3 + 2] = r;
        }
        model.insert(model.end(), row.begin(), row.end());
      }
      cJQMemoryStream* m = StreamOf({});
      ASSERT_TRUE(service->WriteImageStream(s.p, m->Out()));
      EXPECT_EQ(Bytes(m->GetData(), m->GetData() + m->GetSize()), model) << "code " << code << " " << w << "x" << h;
      m->Release();
      // A stream that stops taking bytes anywhere fails the save.
      for (size_t limit = 0; limit < model.size(); limit += 1 + limit / 8) {
        CappedOut out(limit);
        EXPECT_FALSE(service->WriteImageStream(s.p, out)) << "stream full at " << limit;
      }
    }
  EXPECT_TRUE(service->PopSaveForm());
  // Colour lists take the caller's format; every colour is set as it is.
  for (sint32 code : {3, 6, 7, 8, 9}) {
    const sint32 w = 4, h = 3;
    Bytes list;
    Put32(list, kResTypeImageResource);
    Put32(list, uint32(w));
    Put32(list, uint32(h));
    Palette pal(code);
    std::vector<uint32> want;
    for (sint32 i = 0; i < w * h; ++i) {
      const uint32 c = rng.Next() | uint32(rng.Byte()) << 24;
      Put32(list, c);
      want.push_back(pal.Set(c));
    }
    Held<cJQImageResource> r(new cJQImageResource());
    cJQMemoryStream* m = StreamOf(list);
    ASSERT_TRUE(r->Load(m->In(), code, JQPixelFormatBits(code)));
    m->Release();
    Owned s(r->GetSurface());
    sint32 sc, sb;
    s->GetPixelFormat(sc, sb);
    EXPECT_EQ(sc, code);
    EXPECT_EQ(PixelsOf(s.p), want) << "colour list into code " << code;
  }
}

// Every form Load reads, cut at every length and with counts that overflow:
// the load fails and the resource keeps its surface and pixels.
TEST(ImageResourceModel, DamagedFormsFailAndLeaveTheResourceAsItWas) {
  Rng rng{41};
  Held<cJQImageResource> r(new cJQImageResource());
  Owned first(r->GetSurface());
  ASSERT_TRUE(first->Create(2, 2, 3, 16));
  first->SetPixel(1, 1, 0xFF123456u);
  const std::vector<uint32> before = PixelsOf(first.p);
  std::vector<Bytes> files;
  for (sint32 bits : {4, 8, 24}) files.push_back(MakeBmp(rng, 5, 3, bits, false).file);
  Owned s(JQImageMakeSurface());
  ASSERT_TRUE(s->Create(4, 3, 6, 16));
  for (sint32 y = 0; y < 3; ++y)
    for (sint32 x = 0; x < 4; ++x) s->SetPixel(x, y, rng.Next());
  for (bool compress : {false, true}) {
    cJQMemoryStream* m = StreamOf({});
    ASSERT_TRUE(JQWriteStoredImage(s.p, m->Out(), compress));
    files.emplace_back(m->GetData(), m->GetData() + m->GetSize());
    m->Release();
  }
  Bytes list;
  Put32(list, kResTypeImageResource);
  Put32(list, 3);
  Put32(list, 2);
  for (int i = 0; i < 6; ++i) Put32(list, rng.Next());
  files.push_back(list);
  auto same = [&](const std::string& what) {
    Owned now(r->GetSurface());
    ASSERT_EQ(now.p, first.p) << what;
    ASSERT_EQ(now->GetWidth(), 2) << what;
    EXPECT_EQ(PixelsOf(now.p), before) << what;
  };
  for (size_t f = 0; f < files.size(); ++f) {
    for (size_t at = 0; at < files[f].size(); ++at) {
      cJQMemoryStream* m = StreamOf(Bytes(files[f].begin(), files[f].begin() + ptrdiff_t(at)));
      EXPECT_FALSE(r->Load(m->In(), 5, 16)) << "form " << f << " cut at " << at;
      m->Release();
      same("form " + std::to_string(f) + " cut at " + std::to_string(at));
    }
  }
  struct Patch {
    const char* name;
    size_t file, at;
    uint32 value;
  } patches[] = {
      {"palette of four billion colours", 1, 46, 0xFFFFFFFFu}, {"width of two billion", 2, 18, 0x7FFFFFFFu},
      {"height negative", 2, 22, 0xFFFFFFFEu},                 {"bit count 32", 2, 28, 32},
      {"run-length", 1, 30, 1},                                {"data offset past the end", 2, 10, 0xFFFFFFFFu},
      {"stored size of four gigabytes", 3, 4, 0xFFFFFFFFu},    {"stored width wraps", 3, 8, 0x80000004u},
      {"block size past the end", 4, 4, 0x00FFFFFFu},          {"colour list height huge", 5, 8, 0x7FFFFFFFu},
      {"colour list width zero", 5, 4, 0},
  };
  for (const Patch& pt : patches) {
    Bytes f = files[pt.file];
    nImbrix::PutLE32(&f[pt.at], pt.value);
    cJQMemoryStream* m = StreamOf(f);
    EXPECT_FALSE(r->Load(m->In(), 5, 16)) << pt.name;
    m->Release();
    same(pt.name);
  }
}

// ---------------------------------------------------------------------------
// Interface answers.

namespace {
// A drawing surface behind every surface view: the view itself, answering
// the unknown and the drawing-surface interfaces, as drawing surfaces do.
bool AnswerDrawSurface(cIJQImageSurface* s, uint32 iid, void** out) {
  if (iid != kIIDJQDrawSurface && iid != kIIDJQUnknown) return false;
  s->AddRef();
  *out = s;
  return true;
}
struct SurfaceQueryScope {
  SurfaceQueryScope() { JQImageSetSurfaceQuery(AnswerDrawSurface, nullptr); }
  ~SurfaceQueryScope() { JQImageSetSurfaceQuery(nullptr, nullptr); }
};
}  // namespace

// The UI image and the image resource answer their own interface and the
// resource's ids (the unknown id gives the object itself, though the surface
// answers it too), and ask their surface for any other; each service answers
// its service interface and the factory's ids.
TEST(ImageResourceModel, InterfaceAnswers) {
  SurfaceQueryScope query;
  struct Case {
    const char* name;
    cIJQUnknown* object;
    uint32 iid;
    bool answers;
  };
  Held<cUB3Buffer> ui(new cUB3Buffer(5));
  Held<cJQImageResource> image(new cJQImageResource());
  Held<cJQImageBufferService> buffers(new cJQImageBufferService());
  Held<cJQImageResourceService> images(new cJQImageResourceService());
  const Case cases[] = {
      {"UI image: its interface", ui.get(), kIIDJQUIImage, true},
      {"UI image: unknown", ui.get(), kIIDJQUnknown, true},
      {"UI image: resource", ui.get(), kIIDJQPersistResource, true},
      {"UI image: drawing surface", ui.get(), kIIDJQDrawSurface, true},
      {"UI image: other", ui.get(), 0x12345678, false},
      {"image: its interface", image.get(), kIIDJQImageResource, true},
      {"image: resource", image.get(), kIIDJQPersistResource, true},
      {"image: drawing surface", image.get(), kIIDJQDrawSurface, true},
      {"image: other", image.get(), 0x12345678, false},
      {"buffer service: its interface", buffers.get(), kIIDJQImageBufferService, true},
      {"buffer service: factory", buffers.get(), kIIDJQPersistResourceFactory, true},
      {"buffer service: other", buffers.get(), kIIDJQImageResourceService, false},
      {"image service: its interface", images.get(), kIIDJQImageResourceService, true},
      {"image service: factory", images.get(), kIIDJQPersistResourceFactory, true},
      {"image service: other", images.get(), kIIDJQImageBufferService, false},
  };
  for (const Case& c : cases) {
    void* out = nullptr;
    EXPECT_EQ(c.object->QueryInterface(c.iid, &out), c.answers) << c.name;
    if (out && c.iid == kIIDJQDrawSurface) static_cast<cIJQImageSurface*>(out)->Release();
    else if (out) static_cast<cIJQUnknown*>(out)->Release();
  }
  // The drawing surface asked of a UI image or an image resource is its
  // surface; the unknown id is the object.
  for (cIJQUnknown* o : {static_cast<cIJQUnknown*>(ui.get()), static_cast<cIJQUnknown*>(image.get())}) {
    void* self = nullptr;
    ASSERT_TRUE(o->QueryInterface(kIIDJQUnknown, &self));
    EXPECT_EQ(self, static_cast<void*>(o));
    static_cast<cIJQUnknown*>(self)->Release();
    void* out = nullptr;
    ASSERT_TRUE(o->QueryInterface(kIIDJQDrawSurface, &out));
    Owned got(static_cast<cIJQImageSurface*>(out));
    Owned own(o == ui.get() ? ui->GetSurface() : image->GetSurface());
    EXPECT_EQ(got.p, own.p);
  }
}

// ---------------------------------------------------------------------------
// The cursor resource.

namespace {

using imagetest::cDrawnSurface;
using imagetest::cWindowsCursor;
using imagetest::DrawnSurfacesScope;

// A cursor resource over a cursor object that paints cursors or shows
// Windows cursors.
struct ModelCursor {
  cJQRefPtr<cJQCursor> cursor;
  cJQRefPtr<cJQCursorResource> resource{new cJQCursorResource()};
  explicit ModelCursor(bool windows) : cursor(windows ? new cWindowsCursor() : new cJQCursor()) {
    resource->SetCursorObject(cursor.get());
  }
  bool Read(const Bytes& bytes) {
    cJQMemoryStream* m = StreamOf(bytes);
    const bool ok = resource->ReadCursor(m->In());
    m->Release();
    return ok;
  }
  cJQImageMemorySurface* Painted() const { return dynamic_cast<cDrawnSurface*>(cursor->GetImage()); }
  bool Frame(nJQWin::sJQCursorFrame& f) const {
    return cursor->GetHandle() && nJQWin::JQGetCursorFrame(cursor->GetHandle(), &f);
  }
};

struct CursorFile {
  uint16 type = 2;
  uint8 w = 32, h = 32, colours = 2;
  uint16 hotX = 0, hotY = 0;
  uint32 headerSize = 40, gap = 0;
  uint8 palette[8] = {};
  uint8 xorMask[128] = {}, andMask[128] = {};  // stored bottom row first
  Bytes bytes;
  void Build() {
    bytes.clear();
    Put16(bytes, 0);
    Put16(bytes, type);
    Put16(bytes, 1);
    bytes.insert(bytes.end(), {w, h, colours, 0});
    Put16(bytes, type == 2 ? hotX : 1);   // icons: planes
    Put16(bytes, type == 2 ? hotY : 1);   // icons: bit count
    Put32(bytes, headerSize + 8 + 256);
    Put32(bytes, 22 + gap);
    bytes.insert(bytes.end(), gap, 0xEE);
    Bytes info;
    Put32(info, headerSize);
    Put32(info, w);
    Put32(info, uint32(h) * 2);
    Put16(info, 1);
    Put16(info, 1);
    info.resize(headerSize, 0);
    bytes.insert(bytes.end(), info.begin(), info.end());
    bytes.insert(bytes.end(), palette, palette + 8);
    bytes.insert(bytes.end(), xorMask, xorMask + 128);
    bytes.insert(bytes.end(), andMask, andMask + 128);
  }
};

CursorFile SeededCursor(Rng& rng) {
  CursorFile c;
  static const uint8 sizes[] = {32, 32, 32, 16, 48, 0};
  c.type = rng.Below(4) ? 2 : 1;
  c.w = sizes[rng.Below(6)];
  c.h = rng.Below(4) ? c.w : sizes[rng.Below(6)];
  static const uint8 colours[] = {0, 1, 2, 2, 2, 16};
  c.colours = colours[rng.Below(6)];
  c.hotX = uint16(rng.Below(40));
  c.hotY = uint16(rng.Below(40));
  c.headerSize = rng.Below(3) ? 40 : 40 + 4 * rng.Below(20);
  c.gap = rng.Below(2) ? 0 : rng.Below(30);
  for (auto& v : c.palette) v = rng.Byte();
  for (int i = 0; i < 128; ++i) {
    c.xorMask[i] = rng.Byte();
    c.andMask[i] = rng.Below(3) ? rng.Byte() : 0;
  }
  c.Build();
  return c;
}

bool Bit(const uint8* mask, int storedRow, int x) { return (mask[storedRow * 4 + x / 8] >> (7 - x % 8)) & 1; }

}  // namespace

// Seeded cursor files of both types, every size and colour count the header
// can give, hot spots inside and outside, longer information headers and
// gaps before the image data: drawn cursors match the pixel model (XOR bit
// set: colour 1; AND bit set: the magenta key; rows from the bottom), system
// cursors carry the model's hot spot and both planes top row first.
TEST(CursorResourceModel, SeededCursorsMatchThePixelModel) {
  DrawnSurfacesScope surfaces;
  Rng rng{5108};
  for (int round = 0; round < 300; ++round) {
    const CursorFile c = SeededCursor(rng);
    const uint32 w = c.w ? c.w : 256, h = c.h ? c.h : 256;
    const bool served = c.colours <= 2 && w == 32 && h == 32;
    const sint32 hotX = c.type == 2 && c.hotX <= w ? c.hotX : 0, hotY = c.type == 2 && c.hotY <= h ? c.hotY : 0;
    // Drawn.
    {
      ModelCursor drawn(false);
      ASSERT_TRUE(drawn.Read(c.bytes)) << round;
      cJQImageMemorySurface* s = drawn.Painted();
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->GetWidth(), sint32(w)) << round;
      ASSERT_EQ(s->GetHeight(), sint32(h)) << round;
      sint32 code, bits;
      s->GetPixelFormat(code, bits);
      EXPECT_EQ(code, 3);
      const uint32 key = s->MakeColour(255, 0, 255);
      EXPECT_TRUE(s->HasColourKey());
      EXPECT_EQ(s->ColourKey(), key);
      const uint32 c0 = s->MakeColour(c.palette[2], c.palette[1], c.palette[0]);
      const uint32 c1 = s->MakeColour(c.palette[6], c.palette[5], c.palette[4]);
      for (sint32 y = 0; y < sint32(h); ++y)
        for (sint32 x = 0; x < sint32(w); ++x) {
          uint32 want = 0;
          if (served) {
            const int row = 31 - y;
            want = Bit(c.andMask, row, x) ? key : Bit(c.xorMask, row, x) ? c1 : c0;
          }
          ASSERT_EQ(s->PixelAt(x, y), want) << "round " << round << " at " << x << "," << y;
        }
    }
    // As a Windows cursor: the made cursor's image follows Windows' masks
    // (AND and XOR: see-through, black, white; both set inverts, drawn
    // black), top row first; its hot spot lies on the image.
    {
      ModelCursor windows(true);
      EXPECT_EQ(windows.Read(c.bytes), served) << round;
      nJQWin::sJQCursorFrame f;
      ASSERT_EQ(windows.Frame(f), served) << round;
      if (!served) continue;
      EXPECT_EQ(f.hotX, std::min(hotX, 31)) << round;
      EXPECT_EQ(f.hotY, std::min(hotY, 31)) << round;
      ASSERT_EQ(f.width, 32);
      ASSERT_EQ(f.height, 32);
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
          const bool a = Bit(c.andMask, 31 - y, x), xo = Bit(c.xorMask, 31 - y, x);
          const uint32 want = a && !xo ? 0u : !a && xo ? 0xFFFFFFFFu : 0xFF000000u;
          ASSERT_EQ(f.argb[size_t(y * 32 + x)], want) << "round " << round << " at " << x << "," << y;
        }
    }
  }
  // Hot spots at the edge are kept, one past it become 0 (the cursor
  // object's hot spot); the made cursor puts one at the edge on the last
  // pixel.
  const struct {
    uint16 x, y;
    sint32 wantX, wantY;
  } edges[] = {{32, 32, 32, 32}, {33, 32, 0, 32}, {31, 33, 31, 0}, {0xFFFF, 0x8000, 0, 0}};
  for (const auto& e : edges) {
    CursorFile c;
    c.hotX = e.x;
    c.hotY = e.y;
    c.Build();
    ModelCursor windows(true);
    ASSERT_TRUE(windows.Read(c.bytes));
    sint16 x = -1, y = -1;
    windows.cursor->GetHotSpot(&x, &y);
    EXPECT_EQ(x, e.wantX);
    EXPECT_EQ(y, e.wantY);
    nJQWin::sJQCursorFrame f;
    ASSERT_TRUE(windows.Frame(f));
    EXPECT_EQ(f.hotX, std::min(e.wantX, 31));
    EXPECT_EQ(f.hotY, std::min(e.wantY, 31));
  }
}

// Cursor files cut at every length, with offsets and sizes that overflow, or
// with bad header words: nothing is read out of bounds, drawn cursors still
// hand a surface over (left blank when the masks are not all there) and
// system cursors make no cursor.
TEST(CursorResourceModel, DamagedCursorFilesAreReadSafely) {
  DrawnSurfacesScope surfaces;
  Rng rng{77};
  CursorFile c;
  for (int i = 0; i < 128; ++i) {
    c.xorMask[i] = rng.Byte();
    c.andMask[i] = rng.Byte();
  }
  c.palette[4] = 200;
  c.Build();
  for (size_t at = 0; at < c.bytes.size(); ++at) {
    const Bytes cut(c.bytes.begin(), c.bytes.begin() + ptrdiff_t(at));
    for (bool system : {false, true}) {
      ModelCursor target(system);
      const bool ok = target.Read(cut);
      if (system) {
        EXPECT_FALSE(ok) << "cut at " << at;
        EXPECT_EQ(target.cursor->GetHandle(), nullptr) << "cut at " << at;
      } else {
        EXPECT_TRUE(ok) << "cut at " << at;
        cJQImageMemorySurface* s = target.Painted();
        ASSERT_NE(s, nullptr);
        for (sint32 y = 0; s->HasImage() && y < s->GetHeight(); ++y)
          for (sint32 x = 0; x < s->GetWidth(); ++x) ASSERT_EQ(s->PixelAt(x, y), 0u) << "cut at " << at;
      }
    }
  }
  struct Patch {
    const char* name;
    size_t at;
    uint32 value;
    int width;  // 2 or 4 bytes
  } patches[] = {
      {"offset past the end", 18, 0xFFFFFFF0u, 4}, {"offset of four gigabytes", 18, 0xFFFFFFFFu, 4},
      {"data size of four gigabytes", 14, 0xFFFFFFFFu, 4}, {"data size below the masks", 14, 263, 4},
      {"data size zero", 14, 0, 4},                {"reserved word set", 0, 1, 2},
      {"type 3", 2, 3, 2},                          {"no images", 4, 0, 2},
  };
  for (const Patch& pt : patches)
    for (bool system : {false, true}) {
      Bytes f = c.bytes;
      if (pt.width == 4) nImbrix::PutLE32(&f[pt.at], pt.value);
      else nImbrix::PutLE16(&f[pt.at], uint16(pt.value));
      ModelCursor target(system);
      const bool ok = target.Read(f);
      EXPECT_EQ(ok, !system) << pt.name;
      EXPECT_EQ(target.cursor->GetHandle(), nullptr) << pt.name;
    }
}

// The program's bitmaps (files named by their id): seeded 24-bit pictures
// into each 16-bit format, every pixel through the surface's colour-making
// operation, rows from the bottom; other depths, on either side, refused.
TEST(UIImageModel, BitmapResourcesMatchTheModel) {
  Rng rng{24};
  TempDir dir;
  const std::string folder = dir.path + "/";
  JQImageSetBitmapResourceFolder(folder.c_str());
  Held<cJQImageBufferService> service(new cJQImageBufferService());
  const sint32 sizes[][2] = {{1, 1}, {1, 3}, {5, 1}, {3, 4}, {10, 7}};
  uint32 id = 100;
  for (const auto& sz : sizes)
    for (sint32 code = 3; code <= 7; ++code) {
      const BmpPicture p = MakeBmp(rng, sz[0], sz[1], 24, false);
      WriteAll(folder + std::to_string(++id) + ".bmp", p.file);
      std::vector<uint32> want;
      ASSERT_TRUE(ModelBmpPixels(p, code, false, want));
      cJQRefPtr<cIJQImageSurface> holder;
      ASSERT_TRUE(service->LoadBitmapResource(id, holder, code, 16)) << id;
      sint32 sc, sb;
      holder->GetPixelFormat(sc, sb);
      EXPECT_EQ(sc, code);
      EXPECT_EQ(PixelsOf(holder.get()), want) << sz[0] << "x" << sz[1] << " code " << code;
      cJQRefPtr<cIJQImageSurface> none;
      EXPECT_FALSE(service->LoadBitmapResource(id, none, 9, 32));
      EXPECT_FALSE(none);
    }
  for (sint32 bits : {4, 8}) {
    const BmpPicture p = MakeBmp(rng, 4, 4, bits, false);
    WriteAll(folder + std::to_string(++id) + ".bmp", p.file);
    cJQRefPtr<cIJQImageSurface> none;
    EXPECT_FALSE(service->LoadBitmapResource(id, none, 5, 16)) << bits;
    EXPECT_FALSE(none);
  }
  JQImageSetBitmapResourceFolder(nullptr);
}

// Each factory serves its own type only; the UI images it makes take the
// low 16 bits of the first extra word as their format (CreateResource: the
// service's default), with the bits that format has.
TEST(ImageResourceModel, FactoriesServeTheirTypeOnly) {
  Held<cJQImageBufferService> buffers(new cJQImageBufferService());
  Held<cJQImageResourceService> images(new cJQImageResourceService());
  struct Case {
    const char* name;
    cJQPersistResourceFactory* factory;
    uint32 type, iid;
    bool made;
  } cases[] = {
      {"UI image", buffers.get(), kResTypeImageBuffer, kIIDJQUIImage, true},
      {"UI image as resource", buffers.get(), kResTypeImageBuffer, kIIDJQPersistResource, true},
      {"image type from the UI image factory", buffers.get(), kResTypeImageResource, kIIDJQPersistResource, false},
      {"image", images.get(), kResTypeImageResource, kIIDJQImageResource, true},
      {"UI image type from the image factory", images.get(), kResTypeImageBuffer, kIIDJQPersistResource, false},
      {"cursor type", images.get(), kResTypeCursor, kIIDJQPersistResource, false},
  };
  for (const Case& c : cases) {
    void* out = nullptr;
    EXPECT_EQ(c.factory->CreateResource(c.type, c.iid, &out), c.made) << c.name;
    if (out) static_cast<cIJQUnknown*>(out)->Release();
  }
  const struct {
    uint32 extra;
    sint32 code, bits;
  } formats[] = {{2, 2, 8}, {0x10003, 3, 16}, {7, 7, 16}, {0xFFFF0008, 8, 32}, {9, 9, 32}, {1, 1, 0}, {12, 12, 0}};
  for (const auto& f : formats) {
    cIJQUnknown* res = nullptr;
    ASSERT_TRUE(buffers->CreateResourceEx(kResTypeImageBuffer, kIIDJQUIImage, reinterpret_cast<void**>(&res), f.extra, 0));
    EXPECT_EQ(static_cast<cUB3Buffer*>(res)->GetFormatCode(), f.code) << f.extra;
    EXPECT_EQ(static_cast<cUB3Buffer*>(res)->GetBitsPerPixel(), f.bits) << f.extra;
    res->Release();
  }
  buffers->SetDefaultFormat(6, 16);
  cIJQUnknown* res = nullptr;
  ASSERT_TRUE(buffers->CreateResource(kResTypeImageBuffer, kIIDJQUIImage, reinterpret_cast<void**>(&res)));
  EXPECT_EQ(static_cast<cUB3Buffer*>(res)->GetFormatCode(), 6);
  res->Release();
  // A stream of neither BMP nor Targa data leaves the UI image as it was.
  ASSERT_TRUE(buffers->CreateResource(kResTypeImageBuffer, kIIDJQUIImage, reinterpret_cast<void**>(&res)));
  auto* ui = static_cast<cUB3Buffer*>(res);
  {
    Owned s(ui->GetSurface());
    ASSERT_TRUE(s->Create(2, 1, 6, 16));
    s->SetPixel(1, 0, 0xFFFF0000u);
  }
  Bytes junk = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  junk.resize(80, 0x7);
  cJQMemoryStream* m = StreamOf(junk);
  EXPECT_FALSE(buffers->ReadFromStream(res, m->In()));
  m->Release();
  {
    Owned s(ui->GetSurface());
    ASSERT_EQ(s->GetWidth(), 2);
    EXPECT_EQ(s.mem()->PixelAt(1, 0), 0xFC00u);
  }
  res->Release();
}
