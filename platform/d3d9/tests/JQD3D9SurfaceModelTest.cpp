// Surface locks and the device's surface copies against a byte-level model: seeded surfaces,
// rectangles (inside, at the edges, empty, reversed, outside) and pixels go through the real
// headless device, and every byte of the destination is read back and compared with what the
// model says the call must leave there. A refused call must report the error and leave the
// destination as it was.
#include <algorithm>
#include <random>
#include <string>

#include "platform/d3d9/tests/JQD3D9TestUtil.h"

// The model's helpers live in a namespace of their own: the test files of the module share
// translation units.
namespace nJQD3D9Test::nSurfaceModel {
namespace {

using D3D9SurfaceModel = cDeviceTest;

// ---- What the model knows of the formats ------------------------------------------------------
bool IsBlock(D3DFORMAT f) {
  return f == D3DFMT_DXT1 || f == D3DFMT_DXT2 || f == D3DFMT_DXT3 || f == D3DFMT_DXT4 || f == D3DFMT_DXT5;
}
UINT PixelBytes(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: return 4;
    case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4:
    case D3DFMT_A8L8: return 2;
    case D3DFMT_A8: case D3DFMT_L8: return 1;
    default: return 0;
  }
}
UINT BlockBytes(D3DFORMAT f) { return f == D3DFMT_DXT1 ? 8 : 16; }
// Bytes of one stored row (of pixels, or of 4x4 blocks) of a width.
UINT RowBytes(D3DFORMAT f, UINT w) { return IsBlock(f) ? (w + 3) / 4 * BlockBytes(f) : w * PixelBytes(f); }
UINT StoredRows(D3DFORMAT f, UINT h) { return IsBlock(f) ? (h + 3) / 4 : h; }

std::string Name(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8R8G8B8: return "A8R8G8B8";
    case D3DFMT_X8R8G8B8: return "X8R8G8B8";
    case D3DFMT_R5G6B5: return "R5G6B5";
    case D3DFMT_X1R5G5B5: return "X1R5G5B5";
    case D3DFMT_A1R5G5B5: return "A1R5G5B5";
    case D3DFMT_A4R4G4B4: return "A4R4G4B4";
    case D3DFMT_X4R4G4B4: return "X4R4G4B4";
    case D3DFMT_A8L8: return "A8L8";
    case D3DFMT_A8: return "A8";
    case D3DFMT_L8: return "L8";
    case D3DFMT_DXT1: return "DXT1";
    case D3DFMT_DXT3: return "DXT3";
    case D3DFMT_DXT5: return "DXT5";
    default: return std::to_string(int(f));
  }
}
std::string Str(const RECT* r) {
  if (!r) return "whole";
  return "{" + std::to_string(r->left) + "," + std::to_string(r->top) + "," + std::to_string(r->right) + "," +
         std::to_string(r->bottom) + "}";
}

constexpr D3DFORMAT kPlainFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5,
                                       D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4, D3DFMT_A8L8,
                                       D3DFMT_A8,       D3DFMT_L8,       D3DFMT_DXT1,     D3DFMT_DXT3,
                                       D3DFMT_DXT5};
constexpr D3DFORMAT kTargetFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
                                        D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4};

// The stored bytes of a surface, row after row without the pitch's padding.
struct sImage {
  D3DFORMAT format = D3DFMT_UNKNOWN;
  UINT width = 0, height = 0;
  std::vector<BYTE> bytes;
  UINT Row() const { return RowBytes(format, width); }
  BYTE* At(UINT storedRow, UINT byte) { return bytes.data() + size_t(storedRow) * Row() + byte; }
  const BYTE* At(UINT storedRow, UINT byte) const { return bytes.data() + size_t(storedRow) * Row() + byte; }
};

sImage Blank(D3DFORMAT f, UINT w, UINT h) {
  sImage i{f, w, h, {}};
  i.bytes.assign(size_t(i.Row()) * StoredRows(f, h), 0);
  return i;
}
sImage Seeded(D3DFORMAT f, UINT w, UINT h, std::mt19937& rng) {
  sImage i = Blank(f, w, h);
  for (BYTE& b : i.bytes) b = BYTE(rng());
  return i;
}

// What a render target holds of written bytes: bits that a format leaves unused read back set.
sImage AsTarget(sImage i) {
  const UINT n = i.width * i.height;
  for (UINT p = 0; p < n; ++p) {
    BYTE* b = i.bytes.data() + size_t(p) * PixelBytes(i.format);
    if (i.format == D3DFMT_X8R8G8B8) b[3] = 0xff;
    if (i.format == D3DFMT_X1R5G5B5) b[1] |= 0x80;
    if (i.format == D3DFMT_X4R4G4B4) b[1] |= 0xf0;
  }
  return i;
}

::testing::AssertionResult Same(const sImage& want, const sImage& got) {
  if (want.bytes.size() != got.bytes.size()) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < want.bytes.size(); ++i)
    if (want.bytes[i] != got.bytes[i]) {
      const size_t row = i / want.Row(), col = i % want.Row();
      return ::testing::AssertionFailure() << Name(want.format) << " " << want.width << "x" << want.height
                                           << ": stored row " << row << " byte " << col << " is "
                                           << int(got.bytes[i]) << ", want " << int(want.bytes[i]);
    }
  return ::testing::AssertionSuccess();
}

// Reads or writes a lockable surface whole through its lock.
sImage Read(IDirect3DSurface9* s) {
  D3DSURFACE_DESC d{};
  EXPECT_EQ(s->GetDesc(&d), D3D_OK);
  sImage i = Blank(d.Format, d.Width, d.Height);
  D3DLOCKED_RECT lr{};
  EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  if (!lr.pBits) return i;
  for (UINT r = 0; r < StoredRows(d.Format, d.Height); ++r)
    std::memcpy(i.At(r, 0), static_cast<const BYTE*>(lr.pBits) + size_t(r) * lr.Pitch, i.Row());
  EXPECT_EQ(s->UnlockRect(), D3D_OK);
  return i;
}
void Write(IDirect3DSurface9* s, const sImage& i) {
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
  for (UINT r = 0; r < StoredRows(i.format, i.height); ++r)
    std::memcpy(static_cast<BYTE*>(lr.pBits) + size_t(r) * lr.Pitch, i.At(r, 0), i.Row());
  ASSERT_EQ(s->UnlockRect(), D3D_OK);
}

// ---- Rectangles --------------------------------------------------------------------------------
bool Inside(const RECT& r, UINT w, UINT h) {
  return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top && r.right <= LONG(w) &&
         r.bottom <= LONG(h);
}
// Half of the rectangles lie inside (often touching an edge); the rest are drawn over a range a
// little wider than the surface, which gives empty, reversed and outside ones.
RECT SomeRect(UINT w, UINT h, std::mt19937& rng, bool blockAligned = false) {
  auto pick = [&](LONG lo, LONG hi) { return lo + LONG(rng() % ULONG(hi - lo + 1)); };
  RECT r;
  if (rng() % 2) {
    r.left = pick(0, LONG(w) - 1);
    r.top = pick(0, LONG(h) - 1);
    r.right = rng() % 3 == 0 ? LONG(w) : pick(r.left + 1, LONG(w));
    r.bottom = rng() % 3 == 0 ? LONG(h) : pick(r.top + 1, LONG(h));
    if (blockAligned && rng() % 4 != 0) {
      r.left &= ~3;
      r.top &= ~3;
    }
  } else {
    r = {pick(-2, LONG(w) + 2), pick(-2, LONG(h) + 2), pick(-2, LONG(w) + 2), pick(-2, LONG(h) + 2)};
  }
  return r;
}

// The stored byte span a pixel rectangle covers: first stored row and byte, rows and bytes.
struct sSpan {
  UINT row, byte, rows, bytes;
};
sSpan SpanOf(D3DFORMAT f, const RECT& r) {
  if (IsBlock(f)) {
    const UINT top = UINT(r.top) / 4, left = UINT(r.left) / 4;
    return {top, left * BlockBytes(f), (UINT(r.bottom) + 3) / 4 - top,
            ((UINT(r.right) + 3) / 4 - left) * BlockBytes(f)};
  }
  return {UINT(r.top), UINT(r.left) * PixelBytes(f), UINT(r.bottom - r.top), UINT(r.right - r.left) * PixelBytes(f)};
}

// ---- Locks ---------------------------------------------------------------------------------------
// Locks of rectangles on plain surfaces, lockable render targets and the odd-sized levels of
// managed and dynamic textures: a lock inside the surface (block formats: starting on a block)
// hands out the rectangle's first byte at the whole surface's pitch; what is written through it
// lands there and nowhere else; any other rectangle is refused and leaves the surface unlocked.
TEST_F(D3D9SurfaceModel, RectangleLocksAddressTheirBytes) {
  std::mt19937 rng(0x5eed01);
  int locked = 0, refused = 0;
  for (int round = 0; round < 100; ++round) {
    const D3DFORMAT f = kPlainFormats[rng() % std::size(kPlainFormats)];
    const UINT w = 1 + rng() % 13, h = 1 + rng() % 13;
    cRef<IDirect3DSurface9> plain;
    cRef<IDirect3DTexture9> texture;
    IDirect3DSurface9* s = nullptr;
    UINT sw = w, sh = h;
    const bool target = round % 4 == 3 && std::count(std::begin(kTargetFormats), std::end(kTargetFormats), f);
    if (target) {
      ASSERT_EQ(mDevice->CreateRenderTarget(w, h, f, D3DMULTISAMPLE_NONE, 0, nJQWin::TRUE, plain.out(), nullptr),
                D3D_OK);
      s = plain;
    } else if (round % 4 == 0 || round % 4 == 3) {
      ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(w, h, f, round % 4 ? D3DPOOL_DEFAULT : D3DPOOL_SYSTEMMEM,
                                                     plain.out(), nullptr),
                D3D_OK);
      s = plain;
    } else {
      // Odd-sized levels of managed and of dynamic default-pool textures.
      ASSERT_EQ(mDevice->CreateTexture(w, h, 0, round % 4 == 1 ? 0 : D3DUSAGE_DYNAMIC, f,
                                       round % 4 == 1 ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT, texture.out(), nullptr),
                D3D_OK);
      const UINT level = rng() % texture->GetLevelCount();
      ASSERT_EQ(texture->GetSurfaceLevel(level, plain.out()), D3D_OK);
      s = plain;
      sw = std::max(1u, w >> level);
      sh = std::max(1u, h >> level);
    }
    sImage model = Seeded(f, sw, sh, rng);
    Write(s, model);
    D3DLOCKED_RECT whole{};
    ASSERT_EQ(s->LockRect(&whole, nullptr, D3DLOCK_READONLY), D3D_OK);
    const BYTE* base = static_cast<const BYTE*>(whole.pBits);
    const int pitch = whole.Pitch;
    ASSERT_GE(UINT(pitch), model.Row());
    ASSERT_EQ(s->UnlockRect(), D3D_OK);
    for (int i = 0; i < 12; ++i) {
      const RECT r = SomeRect(sw, sh, rng, IsBlock(f));
      const bool ok = Inside(r, sw, sh) && (!IsBlock(f) || ((r.left | r.top) & 3) == 0);
      const bool readOnly = rng() % 3 == 0;
      D3DLOCKED_RECT lr{};
      const HRESULT hr = s->LockRect(&lr, &r, readOnly ? D3DLOCK_READONLY : 0);
      ASSERT_EQ(hr, ok ? D3D_OK : D3DERR_INVALIDCALL) << Name(f) << " " << sw << "x" << sh << " " << Str(&r);
      if (!ok) {
        ++refused;
        continue;
      }
      ++locked;
      const sSpan span = SpanOf(f, r);
      EXPECT_EQ(lr.Pitch, pitch);
      EXPECT_EQ(static_cast<const BYTE*>(lr.pBits), base + size_t(span.row) * pitch + span.byte) << Str(&r);
      if (!readOnly)
        for (UINT y = 0; y < span.rows; ++y)
          for (UINT x = 0; x < span.bytes; ++x) {
            const BYTE v = BYTE(rng());
            static_cast<BYTE*>(lr.pBits)[size_t(y) * lr.Pitch + x] = v;
            *model.At(span.row + y, span.byte + x) = v;
          }
      ASSERT_EQ(s->UnlockRect(), D3D_OK);
    }
    EXPECT_TRUE(Same(target ? AsTarget(model) : model, Read(s)));
  }
  EXPECT_GT(locked, 100);
  EXPECT_GT(refused, 100);
}

// ---- UpdateSurface -------------------------------------------------------------------------------
// What UpdateSurface must leave in the destination, or false when it must refuse the copy.
bool ModelUpdate(const sImage& src, const RECT* srcRect, sImage& dst, const POINT* at) {
  if (src.format != dst.format) return false;
  const RECT sr = srcRect ? *srcRect : RECT{0, 0, LONG(src.width), LONG(src.height)};
  if (!Inside(sr, src.width, src.height)) return false;
  const POINT p = at ? *at : POINT{0, 0};
  const RECT dr{p.x, p.y, p.x + (sr.right - sr.left), p.y + (sr.bottom - sr.top)};
  if (!Inside(dr, dst.width, dst.height)) return false;
  const D3DFORMAT f = src.format;
  if (IsBlock(f)) {
    // Whole blocks: starts on block edges, ends on one or at the destination's edge (where the
    // rest of the last block is padding).
    if (((sr.left | sr.top | dr.left | dr.top) & 3) != 0) return false;
    if (((sr.right - sr.left) & 3) != 0 && dr.right != LONG(dst.width)) return false;
    if (((sr.bottom - sr.top) & 3) != 0 && dr.bottom != LONG(dst.height)) return false;
  }
  const sSpan from = SpanOf(f, sr), to = SpanOf(f, dr);
  for (UINT y = 0; y < to.rows; ++y)
    std::memcpy(dst.At(to.row + y, to.byte), src.At(from.row + y, from.byte), to.bytes);
  return true;
}

// System memory into the default pool: plain surfaces and the odd-sized levels of dynamic
// textures, every format the layer stores, with and without rectangle and point.
TEST_F(D3D9SurfaceModel, UpdateSurfaceCopiesExactlyTheRectangle) {
  std::mt19937 rng(0x5eed02);
  int copied = 0, refused = 0;
  for (int round = 0; round < 500; ++round) {
    const D3DFORMAT f = kPlainFormats[rng() % std::size(kPlainFormats)];
    // Now and then a destination of another format, which must be refused.
    D3DFORMAT df = f;
    if (rng() % 10 == 0) df = f == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
    const UINT sw = 1 + rng() % 13, sh = 1 + rng() % 13;
    cRef<IDirect3DSurface9> src, dst;
    cRef<IDirect3DTexture9> texture;
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(sw, sh, f, D3DPOOL_SYSTEMMEM, src.out(), nullptr), D3D_OK);
    // Half of the destinations are at least as large as the source.
    const bool larger = rng() % 2;
    UINT dw = larger ? sw + rng() % 4 : 1 + rng() % 13, dh = larger ? sh + rng() % 4 : 1 + rng() % 13;
    if (rng() % 2) {
      ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(dw, dh, df, D3DPOOL_DEFAULT, dst.out(), nullptr), D3D_OK);
    } else {
      ASSERT_EQ(mDevice->CreateTexture(dw, dh, 0, D3DUSAGE_DYNAMIC, df, D3DPOOL_DEFAULT, texture.out(), nullptr),
                D3D_OK);
      const UINT level = rng() % texture->GetLevelCount();
      ASSERT_EQ(texture->GetSurfaceLevel(level, dst.out()), D3D_OK);
      dw = std::max(1u, dw >> level);
      dh = std::max(1u, dh >> level);
    }
    const sImage from = Seeded(f, sw, sh, rng);
    sImage model = Seeded(df, dw, dh, rng);
    Write(src, from);
    Write(dst, model);
    RECT r = SomeRect(sw, sh, rng, IsBlock(f));
    POINT p{LONG(rng() % (dw + 4)) - 2, LONG(rng() % (dh + 4)) - 2};
    // Half of the points leave room for the rectangle when the destination has it.
    if (Inside(r, sw, sh) && r.right - r.left <= LONG(dw) && r.bottom - r.top <= LONG(dh) && rng() % 2)
      p = {LONG(rng() % (dw - (r.right - r.left) + 1)), LONG(rng() % (dh - (r.bottom - r.top) + 1))};
    if (IsBlock(f) && rng() % 4 != 0) p = {p.x & ~3, p.y & ~3};
    const RECT* rp = rng() % 5 == 0 ? nullptr : &r;
    const POINT* pp = rng() % 5 == 0 ? nullptr : &p;
    const bool ok = ModelUpdate(from, rp, model, pp);
    const HRESULT hr = mDevice->UpdateSurface(src, rp, dst, pp);
    const std::string what = Name(f) + "->" + Name(df) + " " + std::to_string(sw) + "x" + std::to_string(sh) + " " +
                             Str(rp) + " to " + std::to_string(dw) + "x" + std::to_string(dh) + " at " +
                             (pp ? std::to_string(p.x) + "," + std::to_string(p.y) : "0,0");
    ASSERT_EQ(hr, ok ? D3D_OK : D3DERR_INVALIDCALL) << what;
    (ok ? copied : refused)++;
    EXPECT_TRUE(Same(model, Read(dst))) << what;
  }
  EXPECT_GT(copied, 60);
  EXPECT_GT(refused, 60);
}

// ---- StretchRect and ColorFill -------------------------------------------------------------------
UINT PixelOf(const sImage& i, UINT x, UINT y) {
  UINT v = 0;
  std::memcpy(&v, i.At(y, x * PixelBytes(i.format)), PixelBytes(i.format));
  return v;
}

// Between lockable render targets, from default-pool plain surfaces into them, and between plain
// surfaces, point-filtered: an unscaled copy moves the pixels as they are; a copy scaled up by a
// whole factor repeats each source pixel; any other scale takes each destination pixel from the
// source pixel under it (its left or top edge, or its centre). A plain destination takes only
// unscaled copies. Nothing outside the destination rectangle changes.
TEST_F(D3D9SurfaceModel, StretchRectPointCopiesBetweenTargets) {
  std::mt19937 rng(0x5eed03);
  int copied = 0, refused = 0;
  for (int round = 0; round < 300; ++round) {
    const D3DFORMAT f = kTargetFormats[rng() % std::size(kTargetFormats)];
    const UINT sw = 1 + rng() % 12, sh = 1 + rng() % 12, dw = 1 + rng() % 16, dh = 1 + rng() % 16;
    cRef<IDirect3DSurface9> src, dst;
    const bool plainSource = rng() % 3 == 0, plainDestination = plainSource && rng() % 2;
    if (plainSource)
      ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(sw, sh, f, D3DPOOL_DEFAULT, src.out(), nullptr), D3D_OK);
    else
      ASSERT_EQ(mDevice->CreateRenderTarget(sw, sh, f, D3DMULTISAMPLE_NONE, 0, nJQWin::TRUE, src.out(), nullptr),
                D3D_OK);
    if (plainDestination)
      ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(dw, dh, f, D3DPOOL_DEFAULT, dst.out(), nullptr), D3D_OK);
    else
      ASSERT_EQ(mDevice->CreateRenderTarget(dw, dh, f, D3DMULTISAMPLE_NONE, 0, nJQWin::TRUE, dst.out(), nullptr),
                D3D_OK);
    sImage from = Seeded(f, sw, sh, rng), model = Seeded(f, dw, dh, rng);
    Write(src, from);
    Write(dst, model);
    // What a render-target destination can hold.
    if (!plainDestination) from = AsTarget(from), model = AsTarget(model);
    RECT sr = SomeRect(sw, sh, rng), dr = SomeRect(dw, dh, rng);
    // A third of the copies are unscaled, another third scaled up by a whole factor.
    if (Inside(sr, sw, sh) && rng() % 3 != 0) {
      const LONG k = rng() % 2 ? 1 : 1 + LONG(rng() % 3);
      dr.left = LONG(rng() % dw);
      dr.top = LONG(rng() % dh);
      dr.right = dr.left + (sr.right - sr.left) * k;
      dr.bottom = dr.top + (sr.bottom - sr.top) * k;
    }
    const RECT* srp = rng() % 6 == 0 ? nullptr : &sr;
    const RECT* drp = rng() % 6 == 0 ? nullptr : &dr;
    const RECT s = srp ? sr : RECT{0, 0, LONG(sw), LONG(sh)}, d = drp ? dr : RECT{0, 0, LONG(dw), LONG(dh)};
    const bool unscaled = s.right - s.left == d.right - d.left && s.bottom - s.top == d.bottom - d.top;
    const bool ok = Inside(s, sw, sh) && Inside(d, dw, dh) && (!plainDestination || unscaled);
    const HRESULT hr = mDevice->StretchRect(src, srp, dst, drp, rng() % 2 ? D3DTEXF_POINT : D3DTEXF_NONE);
    const std::string what = Name(f) + (plainSource ? " plain " : " target ") + std::to_string(sw) + "x" +
                             std::to_string(sh) + " " + Str(srp) + (plainDestination ? " to plain " : " to target ") +
                             std::to_string(dw) + "x" + std::to_string(dh) + " " + Str(drp);
    ASSERT_EQ(hr, ok ? D3D_OK : D3DERR_INVALIDCALL) << what;
    const sImage got = Read(dst);
    if (!ok) {
      ++refused;
      EXPECT_TRUE(Same(model, got)) << what;
      continue;
    }
    ++copied;
    const LONG w = s.right - s.left, h = s.bottom - s.top, W = d.right - d.left, H = d.bottom - d.top;
    const bool whole = W % w == 0 && H % h == 0;
    for (LONG y = 0; y < LONG(dh); ++y)
      for (LONG x = 0; x < LONG(dw); ++x) {
        const UINT v = PixelOf(got, UINT(x), UINT(y));
        if (x < d.left || x >= d.right || y < d.top || y >= d.bottom) {
          ASSERT_EQ(v, PixelOf(model, UINT(x), UINT(y))) << what << " outside at " << x << "," << y;
          continue;
        }
        const LONG cx = x - d.left, cy = y - d.top;
        if (whole) {
          ASSERT_EQ(v, PixelOf(from, UINT(s.left + cx * w / W), UINT(s.top + cy * h / H)))
              << what << " at " << x << "," << y;
          continue;
        }
        bool any = false;
        for (LONG sx : {s.left + cx * w / W, s.left + LONG((2 * cx + 1) * w / (2 * W))})
          for (LONG sy : {s.top + cy * h / H, s.top + LONG((2 * cy + 1) * h / (2 * H))})
            any = any || v == PixelOf(from, UINT(sx), UINT(sy));
        ASSERT_TRUE(any) << what << " at " << x << "," << y;
      }
  }
  EXPECT_GT(copied, 40);
  EXPECT_GT(refused, 40);
}

// The colour a fill leaves in a pixel, from the documented layouts: each channel keeps its high
// bits; in formats with unused bits only the used ones are given.
struct sFill {
  UINT value, mask;
};
sFill FillOf(D3DFORMAT f, D3DCOLOR c) {
  const UINT a = c >> 24, r = (c >> 16) & 0xff, g = (c >> 8) & 0xff, b = c & 0xff;
  switch (f) {
    case D3DFMT_A8R8G8B8: return {c, 0xffffffffu};
    case D3DFMT_X8R8G8B8: return {c & 0xffffffu, 0xffffffu};
    case D3DFMT_R5G6B5: return {(r >> 3) << 11 | (g >> 2) << 5 | b >> 3, 0xffff};
    case D3DFMT_X1R5G5B5: return {(r >> 3) << 10 | (g >> 3) << 5 | b >> 3, 0x7fff};
    case D3DFMT_A1R5G5B5: return {(a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3, 0xffff};
    case D3DFMT_A4R4G4B4: return {(a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4, 0xffff};
    case D3DFMT_X4R4G4B4: return {(r >> 4) << 8 | (g >> 4) << 4 | b >> 4, 0xfff};
    case D3DFMT_A8: return {a, 0xff};
    default: return {0, 0};
  }
}

// ColorFill of default-pool plain surfaces and lockable render targets: the rectangle (or the
// whole surface) takes the colour; every byte outside it stays as it was, the unused bits of
// X formats included; a rectangle reaching outside is refused, and an empty or reversed one inside
// fills nothing.
TEST_F(D3D9SurfaceModel, ColorFillWritesOnlyItsRectangle) {
  constexpr D3DFORMAT kFillFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,  D3DFMT_X1R5G5B5,
                                        D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4, D3DFMT_A8};
  std::mt19937 rng(0x5eed04);
  int filled = 0, refused = 0;
  for (int round = 0; round < 200; ++round) {
    const D3DFORMAT f = kFillFormats[rng() % std::size(kFillFormats)];
    const UINT w = 1 + rng() % 13, h = 1 + rng() % 13;
    const bool target = std::count(std::begin(kTargetFormats), std::end(kTargetFormats), f) && rng() % 3 == 0;
    cRef<IDirect3DSurface9> s;
    if (target)
      ASSERT_EQ(mDevice->CreateRenderTarget(w, h, f, D3DMULTISAMPLE_NONE, 0, nJQWin::TRUE, s.out(), nullptr), D3D_OK);
    else
      ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(w, h, f, D3DPOOL_DEFAULT, s.out(), nullptr), D3D_OK);
    sImage model = Seeded(f, w, h, rng);
    Write(s, model);
    if (target) model = AsTarget(model);
    const RECT r = SomeRect(w, h, rng);
    const RECT* rp = rng() % 5 == 0 ? nullptr : &r;
    const RECT area = rp ? r : RECT{0, 0, LONG(w), LONG(h)};
    const D3DCOLOR colour = D3DCOLOR(rng());
    const HRESULT hr = mDevice->ColorFill(s, rp, colour);
    const std::string what = Name(f) + (target ? " target " : " plain ") + std::to_string(w) + "x" +
                             std::to_string(h) + " " + Str(rp);
    const bool outside = area.left < 0 || area.top < 0 || area.right > LONG(w) || area.bottom > LONG(h);
    if (outside) {
      ASSERT_EQ(hr, D3DERR_INVALIDCALL) << what;
    } else if (Inside(area, w, h)) {
      ASSERT_EQ(hr, D3D_OK) << what;
    }
    const sImage got = Read(s);
    const sFill fill = FillOf(f, colour);
    const bool fills = SUCCEEDED(hr) && Inside(area, w, h);
    (fills ? filled : refused)++;
    for (UINT y = 0; y < h; ++y)
      for (UINT x = 0; x < w; ++x) {
        const bool in = fills && LONG(x) >= area.left && LONG(x) < area.right && LONG(y) >= area.top &&
                        LONG(y) < area.bottom;
        if (in)
          ASSERT_EQ(PixelOf(got, x, y) & fill.mask, fill.value) << what << " at " << x << "," << y;
        else
          ASSERT_EQ(PixelOf(got, x, y), PixelOf(model, x, y)) << what << " outside at " << x << "," << y;
      }
  }
  EXPECT_GT(filled, 60);
  EXPECT_GT(refused, 40);
}

// ---- Read-backs and texture updates ---------------------------------------------------------------
// GetRenderTargetData from lockable render targets and from the odd-sized levels of render-target
// textures (filled through UpdateSurface): the same bytes; another size or format is refused and
// leaves the system-memory surface as it was.
TEST_F(D3D9SurfaceModel, RenderTargetDataReadsBackEveryByte) {
  std::mt19937 rng(0x5eed05);
  for (int round = 0; round < 60; ++round) {
    const D3DFORMAT f = kTargetFormats[rng() % std::size(kTargetFormats)];
    UINT w = 1 + rng() % 13, h = 1 + rng() % 13;
    cRef<IDirect3DSurface9> rt, sys, staging;
    cRef<IDirect3DTexture9> texture;
    sImage model;
    if (round % 2 == 0) {
      ASSERT_EQ(mDevice->CreateRenderTarget(w, h, f, D3DMULTISAMPLE_NONE, 0, nJQWin::TRUE, rt.out(), nullptr), D3D_OK);
      model = Seeded(f, w, h, rng);
      Write(rt, model);
    } else {
      ASSERT_EQ(mDevice->CreateTexture(w, h, 0, D3DUSAGE_RENDERTARGET, f, D3DPOOL_DEFAULT, texture.out(), nullptr),
                D3D_OK);
      const UINT level = rng() % texture->GetLevelCount();
      ASSERT_EQ(texture->GetSurfaceLevel(level, rt.out()), D3D_OK);
      w = std::max(1u, w >> level);
      h = std::max(1u, h >> level);
      model = Seeded(f, w, h, rng);
      ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(w, h, f, D3DPOOL_SYSTEMMEM, staging.out(), nullptr), D3D_OK);
      Write(staging, model);
      ASSERT_EQ(mDevice->UpdateSurface(staging, nullptr, rt, nullptr), D3D_OK);
    }
    model = AsTarget(model);
    // Every fourth read-back goes to a surface of another size or format.
    UINT sw = w, sh = h;
    D3DFORMAT sf = f;
    const int wrong = round % 4 == 3 ? 1 + int(rng() % 2) : 0;
    if (wrong == 1) sw = w + 1;
    if (wrong == 2) sf = f == D3DFMT_A8R8G8B8 ? D3DFMT_R5G6B5 : D3DFMT_A8R8G8B8;
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(sw, sh, sf, D3DPOOL_SYSTEMMEM, sys.out(), nullptr), D3D_OK);
    const sImage before = Seeded(sf, sw, sh, rng);
    Write(sys, before);
    const std::string what = Name(f) + " " + std::to_string(w) + "x" + std::to_string(h);
    ASSERT_EQ(mDevice->GetRenderTargetData(rt, sys), wrong ? D3DERR_INVALIDCALL : D3D_OK) << what;
    EXPECT_TRUE(Same(wrong ? before : model, Read(sys))) << what;
  }
}

// UpdateTexture from system-memory chains of odd sizes (2D textures and cube maps) into dynamic
// default-pool textures: each destination level (of each face) takes the source level of its
// size, byte for byte (block formats too); a destination whose size no source level has, or that
// has more levels than the source has left, is refused and keeps its bytes.
TEST_F(D3D9SurfaceModel, UpdateTextureMatchesLevelsBySize) {
  constexpr D3DFORMAT kFormats[] = {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5, D3DFMT_A8, D3DFMT_L8, D3DFMT_DXT1, D3DFMT_DXT5};
  std::mt19937 rng(0x5eed06);
  int copied = 0, refused = 0;
  for (int round = 0; round < 90; ++round) {
    const D3DFORMAT f = kFormats[rng() % std::size(kFormats)];
    const bool cube = round % 3 == 2;
    const UINT w = 1 + rng() % 23, h = cube ? w : 1 + rng() % 23, faces = cube ? 6 : 1;
    cRef<IDirect3DTexture9> src2, dst2;
    cRef<IDirect3DCubeTexture9> srcCube, dstCube;
    UINT srcChain = 1;
    while ((std::max(w, h) >> srcChain) > 0) ++srcChain;
    const UINT srcLevels = rng() % 3 == 0 ? 0 : std::min(srcChain, 1 + UINT(rng() % 3));
    if (cube)
      ASSERT_EQ(mDevice->CreateCubeTexture(w, srcLevels, 0, f, D3DPOOL_SYSTEMMEM, srcCube.out(), nullptr), D3D_OK);
    else
      ASSERT_EQ(mDevice->CreateTexture(w, h, srcLevels, 0, f, D3DPOOL_SYSTEMMEM, src2.out(), nullptr), D3D_OK);
    IDirect3DBaseTexture9* src = cube ? static_cast<IDirect3DBaseTexture9*>(srcCube) : src2;
    const auto level = [](IDirect3DTexture9* t, IDirect3DCubeTexture9* c, UINT face, UINT l,
                          cRef<IDirect3DSurface9>& out) {
      return c ? c->GetCubeMapSurface(D3DCUBEMAP_FACES(face), l, out.out()) : t->GetSurfaceLevel(l, out.out());
    };
    const UINT n = src->GetLevelCount();
    std::vector<sImage> levels;  // face-major
    for (UINT face = 0; face < faces; ++face)
      for (UINT l = 0; l < n; ++l) {
        levels.push_back(Seeded(f, std::max(1u, w >> l), std::max(1u, h >> l), rng));
        cRef<IDirect3DSurface9> s;
        ASSERT_EQ(level(src2, srcCube, face, l, s), D3D_OK);
        Write(s, levels.back());
      }
    // The destination starts at some level's size (now and then one size off), with a level
    // count that may exceed what the source has left from there.
    UINT skip = rng() % n;
    UINT dw = std::max(1u, w >> skip), dh = std::max(1u, h >> skip);
    if (rng() % 8 == 0) dw += 1, dh += cube ? 1 : 0;
    UINT chain = 1;
    while ((std::max(dw, dh) >> chain) > 0) ++chain;
    const UINT dstLevels = std::min(chain, 1 + UINT(rng() % (n - skip + 1)));
    if (cube)
      ASSERT_EQ(mDevice->CreateCubeTexture(dw, dstLevels, D3DUSAGE_DYNAMIC, f, D3DPOOL_DEFAULT, dstCube.out(), nullptr),
                D3D_OK);
    else
      ASSERT_EQ(mDevice->CreateTexture(dw, dh, dstLevels, D3DUSAGE_DYNAMIC, f, D3DPOOL_DEFAULT, dst2.out(), nullptr),
                D3D_OK);
    IDirect3DBaseTexture9* dst = cube ? static_cast<IDirect3DBaseTexture9*>(dstCube) : dst2;
    const UINT m = dst->GetLevelCount();
    std::vector<sImage> model;
    for (UINT face = 0; face < faces; ++face)
      for (UINT l = 0; l < m; ++l) {
        cRef<IDirect3DSurface9> s;
        ASSERT_EQ(level(dst2, dstCube, face, l, s), D3D_OK);
        D3DSURFACE_DESC d;
        ASSERT_EQ(s->GetDesc(&d), D3D_OK);
        model.push_back(Seeded(f, d.Width, d.Height, rng));
        Write(s, model.back());
      }
    // The first source level of the destination's size, if any.
    UINT match = 0;
    while (match < n && (levels[match].width != dw || levels[match].height != dh)) ++match;
    const bool ok = match < n && match + m <= n;
    if (ok)
      for (UINT face = 0; face < faces; ++face)
        for (UINT l = 0; l < m; ++l) model[face * m + l] = levels[face * n + match + l];
    const std::string what = Name(f) + (cube ? " cube " : " ") + std::to_string(w) + "x" + std::to_string(h) + "/" +
                             std::to_string(n) + " to " + std::to_string(dw) + "x" + std::to_string(dh) + "/" +
                             std::to_string(m);
    ASSERT_EQ(mDevice->UpdateTexture(src, dst), ok ? D3D_OK : D3DERR_INVALIDCALL) << what;
    (ok ? copied : refused)++;
    for (UINT face = 0; face < faces; ++face)
      for (UINT l = 0; l < m; ++l) {
        cRef<IDirect3DSurface9> s;
        ASSERT_EQ(level(dst2, dstCube, face, l, s), D3D_OK);
        EXPECT_TRUE(Same(model[face * m + l], Read(s))) << what << " face " << face << " level " << l;
      }
  }
  EXPECT_GT(copied, 20);
  EXPECT_GT(refused, 10);
}

// What the device copies into a dynamic texture level also reaches the texture that draws:
// seeded UpdateSurface rectangles and ColorFills on a 5-6-5 and an A8R8G8B8 texture of the back
// buffer's size, drawn texel for texel, show the model's pixels.
TEST_F(D3D9SurfaceModel, CopiesIntoTexturesReachWhatIsDrawn) {
  std::mt19937 rng(0x5eed07);
  for (const D3DFORMAT f : {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5}) {
    cRef<IDirect3DTexture9> texture;
    cRef<IDirect3DSurface9> level, src;
    ASSERT_EQ(mDevice->CreateTexture(kSize, kSize, 1, D3DUSAGE_DYNAMIC, f, D3DPOOL_DEFAULT, texture.out(), nullptr),
              D3D_OK);
    ASSERT_EQ(texture->GetSurfaceLevel(0, level.out()), D3D_OK);
    ASSERT_EQ(mDevice->CreateOffscreenPlainSurface(kSize, kSize, f, D3DPOOL_SYSTEMMEM, src.out(), nullptr), D3D_OK);
    sImage model = Seeded(f, kSize, kSize, rng);
    Write(level, model);
    for (int step = 0; step < 8; ++step) {
      RECT r{LONG(rng() % kSize), LONG(rng() % kSize), 0, 0};
      r.right = r.left + 1 + LONG(rng() % (kSize - r.left));
      r.bottom = r.top + 1 + LONG(rng() % (kSize - r.top));
      if (step % 2) {
        const D3DCOLOR c = D3DCOLOR(rng());
        ASSERT_EQ(mDevice->ColorFill(level, &r, c), D3D_OK);
        const sFill fill = FillOf(f, c);
        for (LONG y = r.top; y < r.bottom; ++y)
          for (LONG x = r.left; x < r.right; ++x)
            std::memcpy(model.At(UINT(y), UINT(x) * PixelBytes(f)), &fill.value, PixelBytes(f));
      } else {
        const sImage from = Seeded(f, kSize, kSize, rng);
        Write(src, from);
        const POINT at{LONG(rng() % (kSize - (r.right - r.left) + 1)), LONG(rng() % (kSize - (r.bottom - r.top) + 1))};
        ASSERT_TRUE(ModelUpdate(from, &r, model, &at));
        ASSERT_EQ(mDevice->UpdateSurface(src, &r, level, &at), D3D_OK);
      }
    }
    Begin();
    mDevice->SetTexture(0, texture);
    mDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    ASSERT_NO_FATAL_FAILURE(TexturedQuad(mDevice, float(kSize), float(kSize), 0));
    End();
    mDevice->SetTexture(0, nullptr);
    const std::vector<DWORD> drawn = Pixels();
    for (UINT y = 0; y < kSize; ++y)
      for (UINT x = 0; x < kSize; ++x) {
        const UINT v = PixelOf(model, x, y);
        DWORD want = v;
        if (f == D3DFMT_R5G6B5) {
          const UINT r5 = v >> 11, g6 = (v >> 5) & 63, b5 = v & 31;
          want = (((r5 << 3) | (r5 >> 2)) << 16) | (((g6 << 2) | (g6 >> 4)) << 8) | ((b5 << 3) | (b5 >> 2));
        }
        EXPECT_TRUE(ColorNear(drawn[size_t(y) * kSize + x] & 0xffffffu, want & 0xffffffu))
            << Name(f) << " at " << x << "," << y;
      }
  }
}

// Linear StretchRect between A8R8G8B8 render targets: each destination pixel is the bilinear
// mix, per channel, of the four source pixels around its centre mapped into the source
// rectangle, never reaching outside that rectangle; pixels outside the destination rectangle
// keep their bytes.
TEST_F(D3D9SurfaceModel, StretchRectLinearMixesInsideTheSourceRectangle) {
  std::mt19937 rng(0x5eed08);
  const D3DFORMAT f = D3DFMT_A8R8G8B8;
  for (int round = 0; round < 60; ++round) {
    const UINT sw = 1 + rng() % 12, sh = 1 + rng() % 12, dw = 1 + rng() % 16, dh = 1 + rng() % 16;
    cRef<IDirect3DSurface9> src, dst;
    ASSERT_EQ(mDevice->CreateRenderTarget(sw, sh, f, D3DMULTISAMPLE_NONE, 0, nJQWin::TRUE, src.out(), nullptr), D3D_OK);
    ASSERT_EQ(mDevice->CreateRenderTarget(dw, dh, f, D3DMULTISAMPLE_NONE, 0, nJQWin::TRUE, dst.out(), nullptr), D3D_OK);
    const sImage from = Seeded(f, sw, sh, rng), model = Seeded(f, dw, dh, rng);
    Write(src, from);
    Write(dst, model);
    RECT s{LONG(rng() % sw), LONG(rng() % sh), 0, 0}, d{LONG(rng() % dw), LONG(rng() % dh), 0, 0};
    s.right = s.left + 1 + LONG(rng() % (sw - s.left));
    s.bottom = s.top + 1 + LONG(rng() % (sh - s.top));
    d.right = d.left + 1 + LONG(rng() % (dw - d.left));
    d.bottom = d.top + 1 + LONG(rng() % (dh - d.top));
    ASSERT_EQ(mDevice->StretchRect(src, &s, dst, &d, D3DTEXF_LINEAR), D3D_OK);
    const sImage got = Read(dst);
    const double w = s.right - s.left, h = s.bottom - s.top, W = d.right - d.left, H = d.bottom - d.top;
    for (LONG y = 0; y < LONG(dh); ++y)
      for (LONG x = 0; x < LONG(dw); ++x) {
        const DWORD v = PixelOf(got, UINT(x), UINT(y));
        if (x < d.left || x >= d.right || y < d.top || y >= d.bottom) {
          ASSERT_EQ(v, PixelOf(model, UINT(x), UINT(y)));
          continue;
        }
        const double u = std::clamp(s.left + (x - d.left + 0.5) * w / W - 0.5, double(s.left), double(s.right - 1));
        const double t = std::clamp(s.top + (y - d.top + 0.5) * h / H - 0.5, double(s.top), double(s.bottom - 1));
        const LONG x0 = LONG(u), y0 = LONG(t), x1 = std::min(x0 + 1, s.right - 1), y1 = std::min(y0 + 1, s.bottom - 1);
        const double ax = u - x0, ay = t - y0;
        DWORD want = 0;
        for (int sh8 = 0; sh8 < 32; sh8 += 8) {
          auto c = [&](LONG px, LONG py) { return double((PixelOf(from, UINT(px), UINT(py)) >> sh8) & 0xff); };
          const double m =
              (c(x0, y0) * (1 - ax) + c(x1, y0) * ax) * (1 - ay) + (c(x0, y1) * (1 - ax) + c(x1, y1) * ax) * ay;
          want |= DWORD(std::lround(m)) << sh8;
        }
        ASSERT_TRUE(ColorNear(v, want)) << sw << "x" << sh << " " << Str(&s) << " to " << dw << "x" << dh << " "
                                        << Str(&d) << " at " << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace nJQD3D9Test::nSurfaceModel
