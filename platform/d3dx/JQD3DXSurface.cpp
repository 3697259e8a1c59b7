// Surface loading, filtering, saving and normal maps.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/d3d9/JQD3D9Internal.h"
#include "platform/d3dx/JQD3DX.h"

namespace nJQD3D9 {

namespace {


// Turns surfaces, raw memory and encoded images into a tightly packed 32-bit ARGB image, and
// writes such images back with scaling and format conversion. The loading entry points and the
// normal map end in WriteInto, which checks both rectangles, applies the colour key, resamples,
// and then either patches an ARGB copy of the surface or re-encodes the touched blocks. Mip
// filtering chains surface-to-surface loads, level by level. Image files and block encoding go
// through one registered codec, shared under a lock; while none is set, those paths return
// D3DERR_NOTAVAILABLE.
struct sImage {
  UINT width = 0, height = 0;
  std::vector<DWORD> argb;
  DWORD at(UINT x, UINT y) const { return argb[size_t(y) * width + x]; }
};

RECT WholeOr(const RECT* r, UINT w, UINT h) { return r ? *r : RECT{0, 0, LONG(w), LONG(h)}; }
// Refuses empty and inverted rectangles too. The sign tests come first, so the casts to UINT see
// only non-negative edges.
bool Inside(const RECT& r, UINT w, UINT h) {
  return r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top && UINT(r.right) <= w &&
         UINT(r.bottom) <= h;
}

// Resamples `src` (its rectangle) to w x h: point, or box/linear averaging.
sImage Resample(const sImage& src, const RECT& sr, UINT w, UINT h, DWORD filter) {
  sImage out;
  out.width = w;
  out.height = h;
  out.argb.resize(size_t(w) * h);
  // The rectangle must have passed Inside: a zero width would make sw - 1 wrap around below.
  const UINT sw = UINT(sr.right - sr.left), sh = UINT(sr.bottom - sr.top);
  const DWORD kind = filter & 0xff;
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      // At equal size each destination pixel covers exactly one source pixel, so any filter
      // reduces to this copy.
      if (kind == D3DX_FILTER_POINT || kind == D3DX_FILTER_NONE || (sw == w && sh == h)) {
        // Samples at the destination pixel's centre: going from 4 pixels to 2, x = 0 takes source
        // pixel 1 and x = 1 takes pixel 3. The min guards the far edge against rounding.
        UINT sx = std::min(sw - 1, UINT((x + 0.5) * sw / w)), sy = std::min(sh - 1, UINT((y + 0.5) * sh / h));
        out.argb[size_t(y) * w + x] = src.at(UINT(sr.left) + sx, UINT(sr.top) + sy);
        continue;
      }
      // Average of the source area the destination pixel covers, each source pixel weighed by
      // the part of it that is covered (so that every source pixel contributes equally). On a
      // common axis source pixel i spans [i * w, (i + 1) * w) and destination pixel x spans
      // [x * sw, (x + 1) * sw).
      const uint64_t ax0 = uint64_t(x) * sw, ax1 = ax0 + sw, ay0 = uint64_t(y) * sh, ay1 = ay0 + sh;
      // The start rounds down and the end up, to include partly covered pixels. From 3 pixels to
      // 2, x = 0 spans [0, 3) and takes pixels 0 and 1 with weights 2 and 1; x = 1 takes pixels 1
      // and 2 with weights 1 and 2.
      const UINT x0 = UINT(ax0 / w), x1 = UINT((ax1 + w - 1) / w);
      const UINT y0 = UINT(ay0 / h), y1 = UINT((ay1 + h - 1) / h);
      // Length of the overlap of two spans. The subtraction is unsigned, so the spans must
      // overlap; the loop bounds above guarantee it.
      auto covered = [](uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
        return double(std::min(a1, b1) - std::max(a0, b0));
      };
      double sum[4] = {0, 0, 0, 0};
      for (UINT yy = y0; yy < y1; ++yy) {
        const double wy = covered(ay0, ay1, uint64_t(yy) * h, uint64_t(yy + 1) * h);
        for (UINT xx = x0; xx < x1; ++xx) {
          const double wxy = wy * covered(ax0, ax1, uint64_t(xx) * w, uint64_t(xx + 1) * w);
          const DWORD c = src.at(UINT(sr.left) + xx, UINT(sr.top) + yy);
          for (int k = 0; k < 4; ++k) sum[k] += wxy * ((c >> (8 * k)) & 0xff);
        }
      }
      // The weights along x add up to sw and along y to sh, so this divisor gives a true average,
      // and a rounded channel stays within its byte.
      const double n = double(sw) * sh;
      DWORD c = 0;
      for (int k = 0; k < 4; ++k) c |= DWORD(std::lround(sum[k] / n)) << (8 * k);
      out.argb[size_t(y) * w + x] = c;
    }
  return out;
}

// Held for the whole of each codec call, so replacing the codec waits for a running call. It is
// not recursive: a codec must not call JQD3DXSetImageCodec from inside its own methods.
std::mutex gCodecLock;
// Borrowed, not owned: whoever registers a codec must keep it alive until it is replaced.
cIJQD3DXImageCodec* gCodec = nullptr;

// Writes `img` at `dr` into a block-compressed surface: the 4x4 blocks the rectangle touches are
// decoded, the new pixels laid over them, and the blocks encoded again by the image codec. The
// pixels of a block past the level's right or bottom edge are never sampled; they repeat the
// level's last column and row, so that whatever the block held before (zeros in a new texture)
// does not pull the encoding's colours away from the level's own.
HRESULT WriteBlocks(cSurface* d, const RECT& dr, const sImage& img) {
  const D3DSURFACE_DESC& dd = d->Desc();
  const UINT blockBytes = dd.Format == D3DFMT_DXT1 ? 8 : 16;
  // Widens the rectangle to whole blocks: left 5 and right 9 give blocks 1 and 2, which are pixels
  // 4 to 11. `area` starts at that widened corner, hence the subtractions of bx0 * 4 and by0 * 4
  // below.
  const UINT bx0 = UINT(dr.left) / 4, by0 = UINT(dr.top) / 4;
  const UINT bx1 = (UINT(dr.right) + 3) / 4, by1 = (UINT(dr.bottom) + 3) / 4;
  const UINT w = (bx1 - bx0) * 4, h = (by1 - by0) * 4;
  // The surface's own memory, as the other formats are written through WriteARGB: a level of
  // a video-memory texture cannot be locked, yet it is loaded like any other.
  BYTE* bits = d->Memory().data();
  const size_t pitch = d->Pitch();
  std::vector<DWORD> area(size_t(w) * h);
  DWORD block[16];
  for (UINT by = by0; by < by1; ++by)
    for (UINT bx = bx0; bx < bx1; ++bx) {
      // Decoded first because a block at the rectangle's border also holds pixels outside it,
      // which have to survive the rewrite.
      D3DDecodeBlock(dd.Format, bits + size_t(by) * pitch + size_t(bx) * blockBytes, block);
      for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x) area[size_t((by - by0) * 4 + y) * w + (bx - bx0) * 4 + x] = block[y * 4 + x];
    }
  for (UINT y = 0; y < img.height; ++y)
    for (UINT x = 0; x < img.width; ++x)
      area[size_t(UINT(dr.top) - by0 * 4 + y) * w + UINT(dr.left) - bx0 * 4 + x] = img.at(x, y);
  // The level's last pixel column and row lie in the area's last blocks, as their padding does.
  for (UINT y = 0; y < h; ++y)
    for (UINT x = 0; x < w; ++x) {
      const UINT lx = bx0 * 4 + x, ly = by0 * 4 + y;
      if (lx < dd.Width && ly < dd.Height) continue;
      // In a 2x2 level the area is one 4x4 block, and its pixel (3, 1) copies pixel (1, 1). The
      // source lies inside the level, so it is never itself a padding pixel.
      const UINT sx = std::min(lx, dd.Width - 1) - bx0 * 4, sy = std::min(ly, dd.Height - 1) - by0 * 4;
      area[size_t(y) * w + x] = area[size_t(sy) * w + sx];
    }
  std::vector<BYTE> encoded;
  bool ok;
  {
    std::lock_guard<std::mutex> hold(gCodecLock);
    // The size test protects the copy below from a short result: an 8x4 DXT1 area must give 2
    // blocks of 8 bytes, 16 in total.
    ok = gCodec && gCodec->EncodeBlocks(dd.Format, w, h, area.data(), &encoded) &&
         encoded.size() == size_t(w / 4) * (h / 4) * blockBytes;
  }
  // Nothing has been written yet, so a failed encode leaves the surface as it was.
  if (!ok) return D3DERR_NOTAVAILABLE;
  // Encoded block rows are packed while the surface's are `pitch` apart, so they are copied one at
  // a time.
  for (UINT by = by0; by < by1; ++by)
    std::memcpy(bits + size_t(by) * pitch + size_t(bx0) * blockBytes,
                encoded.data() + size_t(by - by0) * (w / 4) * blockBytes, size_t(w / 4) * blockBytes);
  if (d->mContainer && d->mContainer->mHasGL) d->mContainer->UploadLevel(d->mFace, d->mLevel);
  return D3D_OK;
}

// `sr` is in pixels of `src`, and its content is scaled to the size of the destination rectangle.
// A null `dstRect` means the whole surface.
HRESULT WriteInto(IDirect3DSurface9* dst, const RECT* dstRect, const sImage& src, const RECT& sr, DWORD filter,
                  D3DCOLOR colorKey) {
  cSurface* d = static_cast<cSurface*>(dst);
  const D3DSURFACE_DESC& dd = d->Desc();
  RECT dr = WholeOr(dstRect, dd.Width, dd.Height);
  if (!Inside(dr, dd.Width, dd.Height) || !Inside(sr, src.width, src.height)) return D3DERR_INVALIDCALL;
  if (d->IsDepthStencil() || d->Locked()) return D3DERR_INVALIDCALL;
  const bool blocks = D3DFormatIsBlockCompressed(dd.Format);
  if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER;
  // The colour key picks source pixels: they become transparent black before any filtering.
  sImage keyed;
  // A key of 0 switches keying off. The comparison includes alpha, so 0xffff00ff does not match a
  // half-transparent magenta. `src` is const, hence the copy.
  if (colorKey != 0) {
    keyed = src;
    for (DWORD& c : keyed.argb)
      if (c == colorKey) c = 0;
  }
  sImage scaled =
      Resample(colorKey != 0 ? keyed : src, sr, UINT(dr.right - dr.left), UINT(dr.bottom - dr.top), filter);
  std::vector<DWORD> all;
  if (!blocks) {
    // The whole surface is read, patched and written back, which is how the pixels outside the
    // rectangle are kept.
    if (!d->ReadARGB(all)) return D3DERR_INVALIDCALL;
    for (UINT y = 0; y < scaled.height; ++y)
      for (UINT x = 0; x < scaled.width; ++x)
        all[size_t(dr.top + LONG(y)) * dd.Width + UINT(dr.left) + x] = scaled.at(x, y);
    return d->WriteARGB(all) ? D3D_OK : D3DERR_INVALIDCALL;
  }
  return WriteBlocks(d, dr, scaled);
}

bool ReadSurface(IDirect3DSurface9* s, sImage& out) {
  cSurface* c = static_cast<cSurface*>(s);
  out.width = c->Desc().Width;
  out.height = c->Desc().Height;
  return c->ReadARGB(out.argb);
}

}  // namespace

// The source rectangle is mandatory because it alone tells how much memory to read: rows 0 to
// bottom, from the very start of `src`, not just the rectangle's own rows.
HRESULT D3DXLoadSurfaceFromMemory(IDirect3DSurface9* dst, const void*, const RECT* dstRect, const void* src,
                                  D3DFORMAT srcFormat, UINT srcPitch, const void*, const RECT* srcRect, DWORD filter,
                                  D3DCOLOR colorKey) {
  if (!dst || !src || !srcRect) return D3DERR_INVALIDCALL;
  const RECT sr = *srcRect;
  if (sr.left < 0 || sr.top < 0 || sr.right <= sr.left || sr.bottom <= sr.top) return D3DERR_INVALIDCALL;
  // The memory image covers the source rectangle from (0,0) of `src` up to its right/bottom.
  sImage img;
  img.width = UINT(sr.right);
  img.height = UINT(sr.bottom);
  const bool blocks = D3DFormatIsBlockCompressed(srcFormat);
  // A row of the rectangle must fit in the pitch; measured in 64 bits, so that a wide
  // rectangle does not wrap to a small row.
  const uint64_t rowBytes = blocks ? ((uint64_t(img.width) + 3) / 4) * (srcFormat == D3DFMT_DXT1 ? 8 : 16)
                                   : uint64_t(img.width) * D3DFormatBytesPerPixel(srcFormat);
  // For block formats the pitch is that of a row of blocks: a DXT1 image 6 pixels wide needs 2
  // blocks, 16 bytes. A format with 0 bytes per pixel is refused here too.
  if (rowBytes == 0 || srcPitch < rowBytes) return D3DERR_INVALIDCALL;
  img.argb.assign(size_t(img.width) * img.height, 0);
  const BYTE* bytes = static_cast<const BYTE*>(src);
  if (blocks) {
    const UINT blockBytes = srcFormat == D3DFMT_DXT1 ? 8 : 16;
    DWORD block[16];
    for (UINT by = 0; by < (img.height + 3) / 4; ++by)
      for (UINT bx = 0; bx < (img.width + 3) / 4; ++bx) {
        D3DDecodeBlock(srcFormat, bytes + size_t(by) * srcPitch + size_t(bx) * blockBytes, block);
        for (UINT y = 0; y < 4; ++y)
          for (UINT x = 0; x < 4; ++x)
            if (by * 4 + y < img.height && bx * 4 + x < img.width)
              img.argb[size_t(by * 4 + y) * img.width + bx * 4 + x] = block[y * 4 + x];
      }
  } else {
    for (UINT y = 0; y < img.height; ++y)
      if (!D3DConvertToARGB(srcFormat, bytes + size_t(y) * srcPitch, &img.argb[size_t(y) * img.width], img.width))
        return D3DERR_INVALIDCALL;
  }
  return WriteInto(dst, dstRect, img, sr, filter, colorKey);
}

// Works from a full copy of the source, so source and destination may be the same surface.
HRESULT D3DXLoadSurfaceFromSurface(IDirect3DSurface9* dst, const void*, const RECT* dstRect, IDirect3DSurface9* src,
                                   const void*, const RECT* srcRect, DWORD filter, D3DCOLOR colorKey) {
  if (!dst || !src) return D3DERR_INVALIDCALL;
  sImage img;
  if (!ReadSurface(src, img)) return D3DERR_INVALIDCALL;
  return WriteInto(dst, dstRect, img, WholeOr(srcRect, img.width, img.height), filter, colorKey);
}

// Builds each level from the one just above it, so the levels must be made in rising order. An
// error stops the work and leaves the levels already written; starting at the last level does
// nothing and succeeds.
HRESULT D3DXFilterTexture(IDirect3DBaseTexture9* texture, const void*, UINT srcLevel, DWORD filter) {
  if (!texture) return D3DERR_INVALIDCALL;
  cBaseTextureImpl* t = JQD3D9TextureImpl(texture);
  if (srcLevel == D3DX_DEFAULT) srcLevel = 0;
  if (srcLevel >= t->mLevels) return D3DERR_INVALIDCALL;
  if (filter == D3DX_DEFAULT) filter = D3DX_FILTER_BOX;
  if ((filter & 0xff) < D3DX_FILTER_NONE || (filter & 0xff) > D3DX_FILTER_BOX) return D3DERR_INVALIDCALL;
  for (UINT face = 0; face < (t->mCube ? 6u : 1u); ++face)
    for (UINT l = srcLevel + 1; l < t->mLevels; ++l) {
      IDirect3DSurface9* from = t->Surface(face, l - 1);
      IDirect3DSurface9* to = t->Surface(face, l);
      HRESULT hr = D3DXLoadSurfaceFromSurface(to, nullptr, nullptr, from, nullptr, nullptr, filter, 0);
      if (FAILED(hr)) return hr;
    }
  return D3D_OK;
}

// Uses level 0 of both textures and leaves the destination's lower levels alone. Both surface
// references are released on each way out.
HRESULT D3DXComputeNormalMap(IDirect3DTexture9* dst, IDirect3DTexture9* src, const void*, DWORD flags, DWORD channel,
                             float amplitude) {
  if (!dst || !src) return D3DERR_INVALIDCALL;
  IDirect3DSurface9 *s = nullptr, *d = nullptr;
  if (FAILED(src->GetSurfaceLevel(0, &s))) return D3DERR_INVALIDCALL;
  if (FAILED(dst->GetSurfaceLevel(0, &d))) {
    s->Release();
    return D3DERR_INVALIDCALL;
  }
  sImage h;
  const bool read = ReadSurface(s, h);
  s->Release();
  if (!read) {
    d->Release();
    return D3DERR_INVALIDCALL;
  }
  // Height at a position that may lie one pixel outside. With width 4, mirroring turns -1 into 1
  // and 4 into 2, while wrapping turns them into 3 and 0.
  auto height = [&](LONG x, LONG y) {
    const LONG w = LONG(h.width), hh = LONG(h.height);
    if (flags & D3DX_NORMALMAP_MIRROR_U) x = x < 0 ? -x : x >= w ? 2 * w - 2 - x : x;
    else x = (x % w + w) % w;
    if (flags & D3DX_NORMALMAP_MIRROR_V) y = y < 0 ? -y : y >= hh ? 2 * hh - 2 - y : y;
    else y = (y % hh + hh) % hh;
    // Needed for mirrored images one pixel wide, where -1 turns into 1 and 1 into -1, both
    // outside.
    x = std::clamp<LONG>(x, 0, w - 1);
    y = std::clamp<LONG>(y, 0, hh - 1);
    const DWORD c = h.at(UINT(x), UINT(y));
    const float r = ((c >> 16) & 0xff) / 255.0f, g = ((c >> 8) & 0xff) / 255.0f, b = (c & 0xff) / 255.0f,
                a = (c >> 24) / 255.0f;
    switch (channel) {
      case D3DX_CHANNEL_RED: return r;
      case D3DX_CHANNEL_GREEN: return g;
      case D3DX_CHANNEL_BLUE: return b;
      case D3DX_CHANNEL_ALPHA: return a;
      default: return 0.299f * r + 0.587f * g + 0.114f * b;
    }
  };
  sImage n;
  n.width = h.width;
  n.height = h.height;
  n.argb.resize(h.argb.size());
  const float sign = (flags & D3DX_NORMALMAP_INVERTSIGN) ? -1.0f : 1.0f;
  for (UINT y = 0; y < h.height; ++y)
    for (UINT x = 0; x < h.width; ++x) {
      // Central differences of the height field, scaled by the amplitude.
      const float dx = (height(LONG(x) + 1, LONG(y)) - height(LONG(x) - 1, LONG(y))) * 0.5f * amplitude * sign;
      const float dy = (height(LONG(x), LONG(y) + 1) - height(LONG(x), LONG(y) - 1)) * 0.5f * amplitude * sign;
      // With z fixed at 1 the length cannot be 0, so the divisions below are defined for flat
      // areas too.
      float nx = -dx, ny = -dy, nz = 1.0f;
      const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
      nx /= len;
      ny /= len;
      nz /= len;
      // Maps -1..1 to 0..255, with 0 rounding up to 128: a flat area becomes 0xff8080ff.
      auto enc = [](float v) { return DWORD(std::lround((v * 0.5f + 0.5f) * 255.0f)); };
      DWORD alpha = 255;
      if (flags & D3DX_NORMALMAP_COMPUTE_OCCLUSION) alpha = DWORD(std::lround(nz * 255.0f));
      n.argb[size_t(y) * n.width + x] = (alpha << 24) | (enc(nx) << 16) | (enc(ny) << 8) | enc(nz);
    }
  HRESULT hr = WriteInto(d, nullptr, n, RECT{0, 0, LONG(n.width), LONG(n.height)}, D3DX_FILTER_BOX, 0);
  d->Release();
  return hr;
}

void JQD3DXSetImageCodec(cIJQD3DXImageCodec* codec) {
  std::lock_guard<std::mutex> hold(gCodecLock);
  gCodec = codec;
}

HRESULT D3DXLoadSurfaceFromFileInMemory(IDirect3DSurface9* dst, const void*, const RECT* dstRect, const void* data,
                                        UINT size, const RECT* srcRect, DWORD filter, D3DCOLOR colorKey, void*) {
  if (!dst || !data || size == 0) return D3DERR_INVALIDCALL;
  sImage img;
  {
    // The lock must end with this block: WriteInto may reach WriteBlocks, which takes the same
    // mutex, and would deadlock.
    std::lock_guard<std::mutex> hold(gCodecLock);
    if (!gCodec) return D3DERR_NOTAVAILABLE;
    if (!gCodec->Decode(data, size, &img.width, &img.height, &img.argb)) return D3DXERR_INVALIDDATA;
  }
  // The codec's dimensions are checked against its pixel count, since later reads index by width
  // and height unchecked.
  if (img.width == 0 || img.height == 0 || img.argb.size() < size_t(img.width) * img.height)
    return D3DXERR_INVALIDDATA;
  return WriteInto(dst, dstRect, img, WholeOr(srcRect, img.width, img.height), filter, colorKey);
}

HRESULT D3DXSaveSurfaceToFileA(const char* path, D3DXIMAGE_FILEFORMAT format, IDirect3DSurface9* surface,
                               const void*, const RECT* srcRect) {
  if (!path || !surface) return D3DERR_INVALIDCALL;
  sImage img;
  if (!ReadSurface(surface, img)) return D3DERR_INVALIDCALL;
  RECT r = WholeOr(srcRect, img.width, img.height);
  if (!Inside(r, img.width, img.height)) return D3DERR_INVALIDCALL;
  // The target size equals the rectangle's, so this crops without scaling.
  sImage part = Resample(img, r, UINT(r.right - r.left), UINT(r.bottom - r.top), D3DX_FILTER_POINT);
  std::vector<BYTE> file;
  {
    std::lock_guard<std::mutex> hold(gCodecLock);
    if (!gCodec) return D3DERR_NOTAVAILABLE;
    if (!gCodec->Encode(format, part.width, part.height, part.argb.data(), &file)) return D3DERR_NOTAVAILABLE;
  }
  // Opened after encoding has succeeded, because "wb" empties an existing file.
  FILE* f = std::fopen(path, "wb");
  if (!f) return D3DERR_INVALIDCALL;
  const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
  // fclose is evaluated first, so the file is closed after a short write as well, and an error
  // that shows up only on flushing still counts.
  return (std::fclose(f) == 0 && ok) ? D3D_OK : E_FAIL;
}

}  // namespace nJQD3D9
