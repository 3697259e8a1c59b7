// The image utility against an independent model: seeded pictures saved to each file type and
// read back, every truncation of those files refused with the destination untouched, and
// stretched loads between memory and device surfaces compared with a double-precision
// area-weighted filter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "graphics/device/JQGraphic4PixelFormat.h"
#include "graphics/resources/JQGraphic4ImageUtility.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4Surfaces.h"
#include "graphics/tests/support/GraphicsDeviceDouble.h"
#include "graphics/tests/support/ReadAndRemove.h"
#include "image/d3dx/JQImageD3DXCodec.h"
#include "platform/d3d9/JQD3D9.h"
#include "platform/d3dx/JQD3DX.h"

using namespace nJQD3D9;

namespace {

cIJQGraphic4PixelFormat* Fmt(D3DFORMAT f) { return JQGetPixelFormatTable()->GetByFormat(f); }

std::vector<uint32> Noise(uint32 w, uint32 h, uint32 seed, bool opaque) {
  std::mt19937 rng(seed);
  std::vector<uint32> p(size_t(w) * h);
  for (uint32& c : p) c = opaque ? (rng() | 0xFF000000u) : uint32(rng());
  return p;
}

// Smooth pictures (JPEG keeps them close): a gradient per channel with a seeded slope.
std::vector<uint32> Smooth(uint32 w, uint32 h, uint32 seed) {
  std::mt19937 rng(seed);
  const int r0 = 40 + int(rng() % 60), g0 = 40 + int(rng() % 60), b0 = 40 + int(rng() % 60);
  std::vector<uint32> p(size_t(w) * h);
  for (uint32 y = 0; y < h; ++y)
    for (uint32 x = 0; x < w; ++x)
      p[size_t(y) * w + x] = 0xFF000000u | uint32(r0 + x * 100 / w) << 16 | uint32(g0 + y * 100 / h) << 8 |
                             uint32(b0 + (x + y) * 50 / (w + h));
  return p;
}

struct sMemory {
  std::vector<uint32> pixels;
  cJQRefPtr<cJQGraphic4MemorySurface> surface;
  sMemory(uint32 w, uint32 h, uint32 fill)
      : pixels(size_t(w) * h, fill),
        surface(new cJQGraphic4MemorySurface(reinterpret_cast<uint8*>(pixels.data()), Fmt(D3DFMT_A8R8G8B8), w, h,
                                             sint32(w * 4))) {}
};

IDirect3DSurface9* Native(cIJQGraphic4Surface* s) {
  void* out = nullptr;
  return s->QueryInterface(kIIDJQGraphic4NativeSurface, &out) ? static_cast<IDirect3DSurface9*>(out) : nullptr;
}

std::vector<uint32> ReadDevice(cIJQGraphic4Surface* s) {
  IDirect3DSurface9* n = Native(s);
  D3DSURFACE_DESC d{};
  n->GetDesc(&d);
  std::vector<uint32> out(size_t(d.Width) * d.Height);
  D3DLOCKED_RECT l{};
  if (FAILED(n->LockRect(&l, nullptr, D3DLOCK_READONLY))) return {};
  for (uint32 y = 0; y < d.Height; ++y)
    std::memcpy(&out[size_t(y) * d.Width], static_cast<const uint8*>(l.pBits) + size_t(y) * l.Pitch, d.Width * 4);
  n->UnlockRect();
  return out;
}

using nGraphicsTest::ReadAndRemove;

// Destination pixel x of a stretch from sw to dw pixels covers [x * sw / dw, (x + 1) * sw / dw)
// of the source; each source pixel is weighed by the part of it that is covered.
std::vector<uint32> AreaModel(const std::vector<uint32>& src, uint32 srcW, const RECT& sr, uint32 dw, uint32 dh) {
  const double sw = double(sr.right - sr.left), sh = double(sr.bottom - sr.top);
  std::vector<uint32> out(size_t(dw) * dh);
  for (uint32 y = 0; y < dh; ++y)
    for (uint32 x = 0; x < dw; ++x) {
      const double ax0 = x * sw / dw, ax1 = (x + 1) * sw / dw, ay0 = y * sh / dh, ay1 = (y + 1) * sh / dh;
      double sum[4] = {0, 0, 0, 0}, total = 0;
      for (int yy = 0; yy < int(sh); ++yy) {
        const double wy = std::max(0.0, std::min(ay1, yy + 1.0) - std::max(ay0, double(yy)));
        if (wy <= 0) continue;
        for (int xx = 0; xx < int(sw); ++xx) {
          const double wx = std::max(0.0, std::min(ax1, xx + 1.0) - std::max(ax0, double(xx)));
          if (wx <= 0) continue;
          const uint32 c = src[size_t(sr.top + yy) * srcW + uint32(sr.left + xx)];
          for (int k = 0; k < 4; ++k) sum[k] += wx * wy * ((c >> (8 * k)) & 0xFF);
          total += wx * wy;
        }
      }
      uint32 c = 0;
      for (int k = 0; k < 4; ++k) c |= uint32(std::lround(sum[k] / total)) << (8 * k);
      out[size_t(y) * dw + x] = c;
    }
  return out;
}

int ChannelDistance(uint32 a, uint32 b, bool alpha = true) {
  int worst = 0;
  for (int k = 0; k < (alpha ? 4 : 3); ++k)
    worst = std::max(worst, std::abs(int((a >> (8 * k)) & 0xFF) - int((b >> (8 * k)) & 0xFF)));
  return worst;
}

class ImageUtilityModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h.Open()) << JQD3D9LastContextError();
    JQD3DXSetImageCodec(JQImageD3DXCodec());
    u = GetImageUtility();
    name = ::testing::TempDir() + "/jq_imgutil_model_" + std::to_string(getpid());
  }
  void TearDown() override {
    JQD3DXSetImageCodec(nullptr);
    h.Close();
  }
  cJQRefPtr<cJQGraphic4OffscreenSurface> DeviceSurface(uint32 w, uint32 hh, const std::vector<uint32>& pixels) {
    cJQRefPtr<cJQGraphic4OffscreenSurface> s(new cJQGraphic4OffscreenSurface());
    EXPECT_TRUE(s->CreateSurface(&h.device, w, hh, Fmt(D3DFMT_A8R8G8B8), 1));
    if (!pixels.empty()) {
      EXPECT_TRUE(u->LoadSurfaceFromMemory(pixels.data(), Fmt(D3DFMT_A8R8G8B8), w, hh, w * 4, s));
    }
    return s;
  }
  std::vector<char> Save(cIJQGraphic4Surface* s, const RECT* r, uint32 type) {
    const std::string file = name + (type == 0 ? ".bmp" : type == 1 ? ".jpg" : ".png");
    if (!u->SaveSurfaceRectToFile(file.c_str(), s, r, type)) return {};
    return ReadAndRemove(file);
  }
  nGraphicsTest::HeadlessDevice h;
  cJQGraphic4ImageUtility* u = nullptr;
  std::string name;
};

// Whole surfaces and sub-rectangles of device and memory surfaces, saved to BMP, PNG and JPEG
// and loaded back into memory and device surfaces of the rectangle's size: BMP and PNG give
// the colour channels back exactly (PNG the alpha too), JPEG within 12 on smooth pictures.
TEST_F(ImageUtilityModel, SavedFilesLoadBackAsTheirRectangle) {
  struct sCase {
    uint32 w, h;
    RECT r;
    bool whole;
  };
  const sCase cases[] = {{16, 16, {0, 0, 16, 16}, true}, {13, 7, {0, 0, 13, 7}, true}, {1, 9, {0, 0, 1, 9}, true},
                         {17, 11, {3, 2, 14, 9}, false}, {9, 9, {8, 0, 9, 9}, false},  {12, 5, {0, 4, 12, 5}, false},
                         {20, 20, {1, 1, 19, 19}, false}};
  uint32 seed = 100;
  for (const sCase& c : cases)
    for (uint32 type : {0u, 1u, 2u})
      for (bool onDevice : {false, true}) {
        ++seed;
        const bool jpeg = type == 1;
        const std::vector<uint32> picture = jpeg ? Smooth(c.w, c.h, seed) : Noise(c.w, c.h, seed, type == 0);
        sMemory memory(c.w, c.h, 0);
        memory.pixels = picture;
        cJQRefPtr<cJQGraphic4MemorySurface> mem(new cJQGraphic4MemorySurface(
            reinterpret_cast<uint8*>(memory.pixels.data()), Fmt(D3DFMT_A8R8G8B8), c.w, c.h, sint32(c.w * 4)));
        cJQRefPtr<cJQGraphic4OffscreenSurface> dev;
        cIJQGraphic4Surface* source = mem;
        if (onDevice) source = (dev = DeviceSurface(c.w, c.h, picture));
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " type " + std::to_string(type) +
                                 (onDevice ? " device" : " memory") + (c.whole ? "" : " rect");
        const std::vector<char> file = Save(source, c.whole ? nullptr : &c.r, type);
        ASSERT_FALSE(file.empty()) << what;
        const uint32 rw = uint32(c.r.right - c.r.left), rh = uint32(c.r.bottom - c.r.top);
        std::vector<uint32> want(size_t(rw) * rh);
        for (uint32 y = 0; y < rh; ++y)
          for (uint32 x = 0; x < rw; ++x) want[y * rw + x] = picture[size_t(c.r.top + y) * c.w + c.r.left + x];
        sMemory back(rw, rh, 0x5A5A5A5Au);
        ASSERT_TRUE(u->LoadSurfaceFromFileInMemory(file.data(), uint32(file.size()), back.surface, nullptr)) << what;
        cJQRefPtr<cJQGraphic4OffscreenSurface> backDev = DeviceSurface(rw, rh, {});
        ASSERT_TRUE(u->LoadSurfaceFromFileInMemory(file.data(), uint32(file.size()), backDev, nullptr)) << what;
        const std::vector<uint32> fromDev = ReadDevice(backDev);
        int bad = 0;
        for (size_t i = 0; i < want.size(); ++i)
          for (const std::vector<uint32>* got : {static_cast<const std::vector<uint32>*>(&back.pixels), &fromDev}) {
            const int d = ChannelDistance((*got)[i], want[i], type == 2);
            if (d > (jpeg ? 12 : 0) && bad++ < 4)
              ADD_FAILURE() << what << " pixel " << i << ": " << std::hex << (*got)[i] << " want " << want[i];
          }
      }
}

// Every truncation of a file our writer made, of each type, loaded into memory and device
// surfaces: refused with false and the destination untouched. The one exception is the JPEG
// reader's: a file whose compressed data ends early (its scan has begun) is read with a
// warning as though its end-of-image marker followed, so such a cut loads, on both kinds of
// surface alike.
TEST_F(ImageUtilityModel, TruncatedFilesAreRefusedAndLeaveTheDestination) {
  const uint32 w = 11, hh = 6;
  for (uint32 type : {0u, 1u, 2u}) {
    const std::vector<uint32> picture = type == 1 ? Smooth(w, hh, 7 + type) : Noise(w, hh, 7 + type, type == 0);
    sMemory source(w, hh, 0);
    source.pixels = picture;
    const std::vector<char> file = Save(source.surface, nullptr, type);
    ASSERT_FALSE(file.empty());
    const std::vector<uint32> mark(size_t(w) * hh, 0x5A5A5A5Au);
    cJQRefPtr<cJQGraphic4OffscreenSurface> dev = DeviceSurface(w, hh, mark);
    for (uint32 len = 0; len < file.size(); ++len) {
      std::vector<char> cut(file.begin(), file.begin() + len);
      sMemory into(w, hh, 0x5A5A5A5Au);
      const bool memOk = u->LoadSurfaceFromFileInMemory(cut.empty() ? nullptr : cut.data(), len, into.surface, nullptr);
      const bool devOk = u->LoadSurfaceFromFileInMemory(cut.empty() ? "" : cut.data(), len, dev, nullptr);
      const std::string what = "type " + std::to_string(type) + " length " + std::to_string(len);
      EXPECT_EQ(memOk, devOk) << what;
      bool scanBegun = false;
      for (uint32 i = 0; i + 1 < len; ++i) scanBegun = scanBegun || (uint8(cut[i]) == 0xFF && uint8(cut[i + 1]) == 0xDA);
      if (memOk || devOk) {
        EXPECT_TRUE(type == 1 && scanBegun) << what << " of " << file.size() << " was accepted";
        ASSERT_TRUE(u->LoadSurfaceFromMemory(mark.data(), Fmt(D3DFMT_A8R8G8B8), w, hh, w * 4, dev));
        continue;
      }
      EXPECT_EQ(into.pixels, mark) << what;
      EXPECT_EQ(ReadDevice(dev), mark) << what;
    }
  }
}

// Stretched loads with sub-rectangles between every pairing of memory and device surfaces,
// with and without a colour key, match the area-weighted model within 1 per channel (keyed
// pixels count as transparent black); the pixels around the destination rectangle keep what
// they held.
TEST_F(ImageUtilityModel, StretchedLoadsMatchTheAreaModelOnEverySurfaceKind) {
  const uint32 sw = 14, sh = 9, dw = 12, dh = 10;
  const RECT cases[][2] = {
      {{0, 0, 14, 9}, {0, 0, 12, 10}}, {{2, 1, 9, 6}, {1, 2, 4, 4}},    {{3, 3, 6, 5}, {0, 0, 11, 9}},
      {{0, 0, 5, 1}, {2, 7, 5, 10}},   {{4, 0, 5, 9}, {5, 0, 9, 3}},    {{1, 2, 13, 8}, {3, 1, 8, 9}},
      {{6, 4, 13, 9}, {0, 3, 12, 6}},  {{0, 0, 7, 3}, {1, 1, 11, 10}},
  };
  uint32 seed = 500;
  for (const auto& c : cases)
    for (int kinds = 0; kinds < 8; ++kinds) {
      const bool srcDev = kinds & 1, dstDev = kinds & 2, keyed = kinds & 4;
      std::vector<uint32> picture = Noise(sw, sh, ++seed, false);
      const uint32 key = keyed ? 0xFF123456u : 0;
      if (keyed)
        for (size_t i = 0; i < picture.size(); i += 3) picture[i] = key;
      std::vector<uint32> modelSource = picture;
      for (uint32& p : modelSource)
        if (keyed && p == key) p = 0;
      const std::vector<uint32> background = Noise(dw, dh, ++seed, false);
      sMemory srcMem(sw, sh, 0), dstMem(dw, dh, 0);
      srcMem.pixels = picture;
      dstMem.pixels = background;
      cJQRefPtr<cJQGraphic4OffscreenSurface> srcD, dstD;
      cIJQGraphic4Surface* from = srcMem.surface;
      cIJQGraphic4Surface* to = dstMem.surface;
      if (srcDev) from = (srcD = DeviceSurface(sw, sh, picture));
      if (dstDev) to = (dstD = DeviceSurface(dw, dh, background));
      ASSERT_TRUE(u->LoadSurfaceRect(from, &c[0], to, &c[1], &key));
      const std::vector<uint32> got = dstDev ? ReadDevice(dstD) : dstMem.pixels;
      const uint32 rw = uint32(c[1].right - c[1].left), rh = uint32(c[1].bottom - c[1].top);
      const std::vector<uint32> model = AreaModel(modelSource, sw, c[0], rw, rh);
      int bad = 0;
      for (uint32 y = 0; y < dh; ++y)
        for (uint32 x = 0; x < dw; ++x) {
          const bool inside = LONG(x) >= c[1].left && LONG(x) < c[1].right && LONG(y) >= c[1].top && LONG(y) < c[1].bottom;
          const uint32 want = inside ? model[(y - c[1].top) * rw + x - c[1].left] : background[y * dw + x];
          if (ChannelDistance(got[y * dw + x], want) > (inside ? 1 : 0) && bad++ < 3)
            ADD_FAILURE() << (keyed ? "keyed " : "") << (srcDev ? "device" : "memory") << " -> " << (dstDev ? "device" : "memory") << " rect "
                          << c[0].left << "," << c[0].top << "," << c[0].right << "," << c[0].bottom << " -> "
                          << c[1].left << "," << c[1].top << "," << c[1].right << "," << c[1].bottom << " at " << x
                          << "," << y << ": " << std::hex << got[y * dw + x] << " want " << want;
        }
    }
}

}  // namespace

namespace {

// Channel layouts decoded independently: each field widened by repeating its high bits.
uint32 Widen(uint32 v, int bits) {
  uint32 out = 0;
  for (int have = 0; have < 8; have += bits) out = (out << bits) | v;
  return (out >> (((8 + bits - 1) / bits) * bits - 8)) & 0xFF;
}

uint32 DecodeModel(D3DFORMAT f, const uint8* p) {
  const uint32 w = uint32(p[0]) | uint32(p[1]) << 8;
  switch (f) {
    case D3DFMT_X8R8G8B8: return 0xFF000000u | uint32(p[2]) << 16 | uint32(p[1]) << 8 | p[0];
    case D3DFMT_R5G6B5: return 0xFF000000u | Widen(w >> 11, 5) << 16 | Widen((w >> 5) & 63, 6) << 8 | Widen(w & 31, 5);
    case D3DFMT_A1R5G5B5:
      return (w & 0x8000 ? 0xFF000000u : 0) | Widen((w >> 10) & 31, 5) << 16 | Widen((w >> 5) & 31, 5) << 8 |
             Widen(w & 31, 5);
    case D3DFMT_A4R4G4B4:
      return Widen(w >> 12, 4) << 24 | Widen((w >> 8) & 15, 4) << 16 | Widen((w >> 4) & 15, 4) << 8 | Widen(w & 15, 4);
    case D3DFMT_L8: return 0xFF000000u | uint32(p[0]) * 0x010101u;
    default: return 0;
  }
}

}  // namespace

// Pixels in memory of several layouts, with rows padded past their width, loaded unscaled
// into a rectangle of memory and device A8R8G8B8 surfaces: both give the independently
// decoded pixels and leave the rest of the destination alone.
TEST_F(ImageUtilityModel, MemoryPixelsOfEachLayoutLoadIntoEitherSurfaceKind) {
  struct sLayout {
    D3DFORMAT format;
    uint32 bytes;
  };
  const sLayout layouts[] = {{D3DFMT_X8R8G8B8, 4}, {D3DFMT_R5G6B5, 2}, {D3DFMT_A1R5G5B5, 2}, {D3DFMT_A4R4G4B4, 2},
                             {D3DFMT_L8, 1}};
  const uint32 w = 5, hh = 4, dw = 9, dh = 7;
  const RECT dr{3, 2, 8, 6};
  uint32 seed = 900;
  for (const sLayout& l : layouts)
    for (bool dstDev : {false, true}) {
      const uint32 pitch = w * l.bytes + 3;
      std::mt19937 rng(++seed);
      std::vector<uint8> bytes(size_t(pitch) * hh);
      for (uint8& b : bytes) b = uint8(rng());
      const std::vector<uint32> background = Noise(dw, dh, ++seed, false);
      sMemory mem(dw, dh, 0);
      mem.pixels = background;
      cJQRefPtr<cJQGraphic4OffscreenSurface> dev;
      cIJQGraphic4Surface* to = mem.surface;
      if (dstDev) to = (dev = DeviceSurface(dw, dh, background));
      const uint32 noKey = 0;
      ASSERT_TRUE(u->LoadSurfaceRectFromMemory(bytes.data(), Fmt(l.format), w, hh, pitch, to, &dr, &noKey));
      const std::vector<uint32> got = dstDev ? ReadDevice(dev) : mem.pixels;
      for (uint32 y = 0; y < dh; ++y)
        for (uint32 x = 0; x < dw; ++x) {
          const bool inside = LONG(x) >= dr.left && LONG(x) < dr.right && LONG(y) >= dr.top && LONG(y) < dr.bottom;
          const uint32 want =
              inside ? DecodeModel(l.format, &bytes[size_t(y - dr.top) * pitch + (x - dr.left) * l.bytes])
                     : background[y * dw + x];
          EXPECT_EQ(got[y * dw + x], want) << "format " << l.format << (dstDev ? " device" : " memory") << " at " << x
                                           << "," << y;
        }
    }
}

// A rectangle that is not wholly inside the surface (or is empty) cannot be saved: false on
// memory and device surfaces alike, and no file is written.
TEST_F(ImageUtilityModel, SavingARectangleOutsideTheSurfaceIsRefused) {
  const std::vector<uint32> picture = Noise(8, 4, 31, true);
  sMemory memory(8, 4, 0);
  memory.pixels = picture;
  cJQRefPtr<cJQGraphic4OffscreenSurface> device = DeviceSurface(8, 4, picture);
  const RECT cases[] = {{0, 0, 20, 4}, {-1, 0, 8, 4}, {0, -2, 3, 3}, {2, 1, 9, 4}, {0, 0, 8, 5},
                        {3, 1, 3, 4},  {5, 3, 4, 2},  {8, 0, 9, 1}};
  const std::string file = name + ".png";
  for (const RECT& r : cases)
    for (cIJQGraphic4Surface* s : {static_cast<cIJQGraphic4Surface*>(memory.surface.get()),
                                   static_cast<cIJQGraphic4Surface*>(device.get())}) {
      std::remove(file.c_str());
      EXPECT_FALSE(u->SaveSurfaceRectToFile(file.c_str(), s, &r, cJQGraphic4ImageUtility::kFilePNG))
          << (s == memory.surface.get() ? "memory" : "device") << " rect " << r.left << "," << r.top << ","
          << r.right << "," << r.bottom;
      std::ifstream in(file);
      EXPECT_FALSE(in.good());
    }
  std::remove(file.c_str());
}

// A file loaded into a surface of another size is stretched to the whole surface with the
// load filter, alike on memory and device surfaces, with the colour key applied first.
TEST_F(ImageUtilityModel, FilesStretchToTheWholeDestination) {
  const uint32 fw = 13, fh = 7;
  std::vector<uint32> picture = Noise(fw, fh, 77, false);
  const uint32 key = 0x80FEDCBAu;
  for (size_t i = 1; i < picture.size(); i += 4) picture[i] = key;
  sMemory source(fw, fh, 0);
  source.pixels = picture;
  const std::vector<char> file = Save(source.surface, nullptr, cJQGraphic4ImageUtility::kFilePNG);
  ASSERT_FALSE(file.empty());
  const uint32 sizes[][2] = {{5, 9}, {26, 3}, {1, 1}, {13, 7}, {40, 21}};
  for (const auto& size : sizes)
    for (bool keyed : {false, true}) {
      std::vector<uint32> modelSource = picture;
      for (uint32& p : modelSource)
        if (keyed && p == key) p = 0;
      const std::vector<uint32> model = AreaModel(modelSource, fw, RECT{0, 0, LONG(fw), LONG(fh)}, size[0], size[1]);
      const uint32 useKey = keyed ? key : 0;
      sMemory memory(size[0], size[1], 0x5A5A5A5Au);
      cJQRefPtr<cJQGraphic4OffscreenSurface> device = DeviceSurface(size[0], size[1], {});
      ASSERT_TRUE(u->LoadSurfaceFromFileInMemory(file.data(), uint32(file.size()), memory.surface, &useKey));
      ASSERT_TRUE(u->LoadSurfaceFromFileInMemory(file.data(), uint32(file.size()), device, &useKey));
      const std::vector<uint32> fromDevice = ReadDevice(device);
      int bad = 0;
      for (size_t i = 0; i < model.size(); ++i)
        for (const std::vector<uint32>* got : {static_cast<const std::vector<uint32>*>(&memory.pixels), &fromDevice})
          if (ChannelDistance((*got)[i], model[i]) > 1 && bad++ < 3)
            ADD_FAILURE() << size[0] << "x" << size[1] << (keyed ? " keyed" : "")
                          << (got == &fromDevice ? " device" : " memory") << " pixel " << i << ": " << std::hex
                          << (*got)[i] << " want " << model[i];
    }
}
