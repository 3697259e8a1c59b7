#include "graphics/resources/JQGraphic4ImageUtility.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "graphics/device/JQGraphic4System.h"
#include "graphics/resources/JQGraphic4MemorySurface.h"
#include "graphics/resources/JQGraphic4TextureConvert.h"
#include "image/d3dx/JQImageD3DXCodec.h"
#include "image/shape/ImbrixBlockCodec.h"
#include "platform/d3dx/JQD3DX.h"

using namespace nJQD3D9;

namespace {

IDirect3DSurface9* NativeOf(cIJQGraphic4Surface* s) {
  void* out = nullptr;
  if (!s || !s->QueryInterface(kIIDJQGraphic4NativeSurface, &out)) return nullptr;
  return static_cast<IDirect3DSurface9*>(out);
}

D3DSURFACE_DESC DescOf(IDirect3DSurface9* s) {
  D3DSURFACE_DESC d{};
  nWKGraphic4::ThrowIfFailed(s->GetDesc(&d));
  return d;
}

// Surfaces of the layer's devices (D3DX takes only those); memory images have no device.
bool OnDevice(IDirect3DSurface9* s) {
  IDirect3DDevice9* device = nullptr;
  if (FAILED(s->GetDevice(&device)) || !device) return false;
  device->Release();
  return true;
}

// ---- Memory images: whole surfaces as A8R8G8B8 pixels ----
struct sPixels {
  uint32 width = 0, height = 0;
  std::vector<DWORD> argb;
};

bool ReadPixels(IDirect3DSurface9* s, sPixels* out) {
  const D3DSURFACE_DESC d = DescOf(s);
  out->width = d.Width;
  out->height = d.Height;
  out->argb.assign(size_t(d.Width) * d.Height, 0);
  D3DLOCKED_RECT l{};
  if (FAILED(s->LockRect(&l, nullptr, D3DLOCK_READONLY))) return false;
  bool ok = true;
  const uint8* bits = static_cast<const uint8*>(l.pBits);
  if (D3DFormatIsBlockCompressed(d.Format)) {
    uint32 block[16];
    const uint32 bytes = d.Format == D3DFMT_DXT1 ? 8 : 16;
    void (*decode)(const uint8*, uint32*) =
        d.Format == D3DFMT_DXT1 ? JQDecodeDXT1Block : d.Format == D3DFMT_DXT5 ? JQDecodeDXT5Block : JQDecodeDXT3Block;
    ok = d.Format == D3DFMT_DXT1 || d.Format == D3DFMT_DXT3 || d.Format == D3DFMT_DXT5;
    for (uint32 by = 0; ok && by < (d.Height + 3) / 4; ++by)
      for (uint32 bx = 0; bx < (d.Width + 3) / 4; ++bx) {
        decode(bits + size_t(by) * size_t(l.Pitch) + size_t(bx) * bytes, block);
        for (uint32 y = 0; y < 4 && by * 4 + y < d.Height; ++y)
          for (uint32 x = 0; x < 4 && bx * 4 + x < d.Width; ++x)
            out->argb[size_t(by * 4 + y) * d.Width + bx * 4 + x] = block[y * 4 + x];
      }
  } else {
    for (uint32 y = 0; ok && y < d.Height; ++y)
      ok = D3DConvertToARGB(d.Format, bits + size_t(y) * size_t(l.Pitch), out->argb.data() + size_t(y) * d.Width,
                            d.Width);
  }
  s->UnlockRect();
  return ok;
}

// DXT1 carries one bit of alpha, as the Direct3D-side loads keep it: the fast encoder puts a
// block that holds pixels of alpha below 64 in the three-colour order but gives every pixel a
// colour entry, so those pixels take the fourth entry, transparent black. `pixels` are the
// w x h A8R8G8B8 pixels the blocks were encoded from (w and h multiples of 4).
void MarkTransparentTexels(uint8* blocks, uint32 pitch, const uint8* pixels, uint32 w, uint32 h) {
  for (uint32 by = 0; by < h / 4; ++by)
    for (uint32 bx = 0; bx < w / 4; ++bx) {
      uint8* block = blocks + size_t(by) * pitch + size_t(bx) * 8;
      const uint32 c0 = uint32(block[0]) | (uint32(block[1]) << 8), c1 = uint32(block[2]) | (uint32(block[3]) << 8);
      if (c0 > c1) continue;  // four-colour order: the encoder saw no transparent pixel here
      uint32 indices = uint32(block[4]) | (uint32(block[5]) << 8) | (uint32(block[6]) << 16) | (uint32(block[7]) << 24);
      for (uint32 y = 0; y < 4; ++y)
        for (uint32 x = 0; x < 4; ++x)
          if (pixels[(size_t(by * 4 + y) * w + bx * 4 + x) * 4 + 3] < 64) indices |= 3u << (2 * (y * 4 + x));
      for (uint32 k = 0; k < 4; ++k) block[4 + k] = uint8(indices >> (8 * k));
    }
}

// Writes `image` (already the rectangle's size) into the rectangle of a memory image.
// Writes the pixels at `r` into a block-compressed memory image: the 4x4
// blocks the rectangle touches are decoded (only when it does not cover them
// whole), the new pixels laid over them and the blocks encoded again by the
// image library's fast block encoder, as the scene graph's texture images are.
// The pixels of a block past the image's right or bottom edge are never sampled:
// they repeat its last column and row, so that what the block held before does
// not take part in the encoding.
bool WriteBlocks(IDirect3DSurface9* s, const RECT& r, const sPixels& image) {
  const D3DSURFACE_DESC d = DescOf(s);
  // The encoder makes DXT1, DXT3 and DXT5 blocks only: the premultiplied DXT2 and DXT4 (whose
  // blocks the reads refuse as well) are refused before anything is written.
  if (d.Format != D3DFMT_DXT1 && d.Format != D3DFMT_DXT3 && d.Format != D3DFMT_DXT5) return false;
  const uint32 blockBytes = d.Format == D3DFMT_DXT1 ? 8 : 16;
  const uint32 mode = d.Format == D3DFMT_DXT1   ? 0u
                      : d.Format == D3DFMT_DXT5 ? uint32(kBlockModeInterpolatedAlpha)
                                                : uint32(kBlockModeExplicitAlpha);
  const uint32 bx0 = uint32(r.left) / 4, by0 = uint32(r.top) / 4;
  const uint32 bx1 = (uint32(r.right) + 3) / 4, by1 = (uint32(r.bottom) + 3) / 4;
  const uint32 w = (bx1 - bx0) * 4, h = (by1 - by0) * 4;
  const bool whole = w == image.width && h == image.height;
  D3DLOCKED_RECT l{};
  if (FAILED(s->LockRect(&l, nullptr, 0))) return false;
  uint8* bits = static_cast<uint8*>(l.pBits);
  bool ok = true;
  std::vector<DWORD> area;
  if (!whole) {
    area.resize(size_t(w) * h);
    DWORD block[16];
    for (uint32 by = by0; ok && by < by1; ++by)
      for (uint32 bx = bx0; ok && bx < bx1; ++bx) {
        ok = D3DDecodeBlock(d.Format, bits + size_t(by) * size_t(l.Pitch) + size_t(bx) * blockBytes, block);
        for (uint32 y = 0; y < 4; ++y)
          for (uint32 x = 0; x < 4; ++x) area[size_t((by - by0) * 4 + y) * w + (bx - bx0) * 4 + x] = block[y * 4 + x];
      }
    for (uint32 y = 0; ok && y < image.height; ++y)
      std::memcpy(&area[size_t(uint32(r.top) - by0 * 4 + y) * w + uint32(r.left) - bx0 * 4],
                  &image.argb[size_t(y) * image.width], size_t(image.width) * 4);
    // The image's last column and row lie in the area's last blocks, as their padding does.
    for (uint32 y = 0; y < h; ++y)
      for (uint32 x = 0; x < w; ++x) {
        const uint32 ix = bx0 * 4 + x, iy = by0 * 4 + y;
        if (ix < d.Width && iy < d.Height) continue;
        const uint32 sx = std::min(ix, d.Width - 1) - bx0 * 4, sy = std::min(iy, d.Height - 1) - by0 * 4;
        area[size_t(y) * w + x] = area[size_t(sy) * w + sx];
      }
  }
  if (ok) {
    const uint8* pixels = reinterpret_cast<const uint8*>(whole ? image.argb.data() : area.data());
    uint8* first = bits + size_t(by0) * size_t(l.Pitch) + size_t(bx0) * blockBytes;
    BlockEncodeFastRows(first, uint32(l.Pitch), pixels, sint32(w), sint32(h), sint32(w * 4), mode);
    if (d.Format == D3DFMT_DXT1) MarkTransparentTexels(first, uint32(l.Pitch), pixels, w, h);
  }
  s->UnlockRect();
  return ok;
}

bool WritePixels(IDirect3DSurface9* s, const RECT& r, const sPixels& image) {
  const D3DSURFACE_DESC d = DescOf(s);
  if (D3DFormatIsBlockCompressed(d.Format)) return WriteBlocks(s, r, image);
  D3DLOCKED_RECT l{};
  if (FAILED(s->LockRect(&l, &r, 0))) return false;
  bool ok = true;
  for (uint32 y = 0; ok && y < image.height; ++y)
    ok = D3DConvertFromARGB(d.Format, image.argb.data() + size_t(y) * image.width,
                            static_cast<uint8*>(l.pBits) + size_t(y) * size_t(l.Pitch), image.width);
  s->UnlockRect();
  return ok;
}

// The rectangle of `in` resampled to w x h with the filter of the D3DX loads, so that a load
// gives the same pixels whichever kind of surface it reads or writes: each destination pixel
// is the average of the source area it covers, each source pixel weighed by the part of it
// that is covered (on a common axis source pixel i spans [i * w, (i + 1) * w) and destination
// pixel x spans [x * sw, (x + 1) * sw)). The area never reaches past the rectangle. The colour
// key first turns its pixels transparent black.
sPixels Resample(const sPixels& in, const RECT& r, uint32 w, uint32 h, DWORD colorKey) {
  sPixels out;
  out.width = w;
  out.height = h;
  out.argb.resize(size_t(w) * h);
  const uint32 sw = uint32(r.right - r.left), sh = uint32(r.bottom - r.top);
  const auto at = [&](uint32 x, uint32 y) {
    const DWORD c = in.argb[size_t(r.top + LONG(y)) * in.width + uint32(r.left) + x];
    return colorKey && c == colorKey ? DWORD(0) : c;
  };
  const auto covered = [](uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
    return double(std::min(a1, b1) - std::max(a0, b0));
  };
  for (uint32 y = 0; y < h; ++y)
    for (uint32 x = 0; x < w; ++x) {
      if (sw == w && sh == h) {
        out.argb[size_t(y) * w + x] = at(x, y);
        continue;
      }
      const uint64_t ax0 = uint64_t(x) * sw, ax1 = ax0 + sw, ay0 = uint64_t(y) * sh, ay1 = ay0 + sh;
      const uint32 x0 = uint32(ax0 / w), x1 = uint32((ax1 + w - 1) / w);
      const uint32 y0 = uint32(ay0 / h), y1 = uint32((ay1 + h - 1) / h);
      double sum[4] = {0, 0, 0, 0};
      for (uint32 yy = y0; yy < y1; ++yy) {
        const double wy = covered(ay0, ay1, uint64_t(yy) * h, uint64_t(yy + 1) * h);
        for (uint32 xx = x0; xx < x1; ++xx) {
          const double wxy = wy * covered(ax0, ax1, uint64_t(xx) * w, uint64_t(xx + 1) * w);
          const DWORD c = at(xx, yy);
          for (int k = 0; k < 4; ++k) sum[k] += wxy * ((c >> (8 * k)) & 0xFF);
        }
      }
      const double n = double(sw) * sh;
      DWORD c = 0;
      for (int k = 0; k < 4; ++k) c |= DWORD(std::lround(sum[k] / n)) << (8 * k);
      out.argb[size_t(y) * w + x] = c;
    }
  return out;
}

bool WriteFile(const char* name, const std::vector<BYTE>& bytes) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

RECT Whole(uint32 w, uint32 h) { return RECT{0, 0, LONG(w), LONG(h)}; }

// The graphics system's palette of D3DFMT_P8 surfaces (fetched once), for P8 surfaces only.
const void* PaletteFor(D3DFORMAT format) {
  static const PALETTEENTRY* palette = nullptr;
  if (format != D3DFMT_P8) return nullptr;
  if (!palette)
    if (cJQGraphic4System* system = JQGraphic4GetCurrentSystem()) palette = system->GetAlphaPalette();
  return palette;
}

cIJQGraphic4LockableSurface* LevelOf(cIJQGraphic4Texture* t, uint32 level, uint32 face = 0) {
  cIJQGraphic4Surface* s = t ? t->GetLevelSurface(level, face) : nullptr;
  if (!s || !(s->GetSurfaceKind() & kSurfaceKindLockable)) return nullptr;
  return static_cast<cIJQGraphic4LockableSurface*>(s);
}

}  // namespace

bool cJQGraphic4ImageUtility::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQGraphic4ImageUtility)) return false;
  *out = static_cast<cIJQUnknown*>(this);
  return true;
}

bool cJQGraphic4ImageUtility::LoadSurfaceRect(cIJQGraphic4Surface* source, const RECT* sourceRect,
                                              cIJQGraphic4Surface* destination, const RECT* destinationRect,
                                              const uint32* colorKey) {
  IDirect3DSurface9* from = NativeOf(source);
  IDirect3DSurface9* to = NativeOf(destination);
  if (!from || !to) return false;
  const D3DSURFACE_DESC sd = DescOf(from), dd = DescOf(to);
  RECT sr = sourceRect ? *sourceRect : Whole(sd.Width, sd.Height);
  RECT dr = destinationRect ? *destinationRect : Whole(dd.Width, dd.Height);
  if (!JQGraphic4ClipStretchRects(&dr, Whole(dd.Width, dd.Height), &sr, Whole(sd.Width, sd.Height))) return true;
  const DWORD key = colorKey ? *colorKey : 0;
  if (OnDevice(from) && OnDevice(to))
    return SUCCEEDED(D3DXLoadSurfaceFromSurface(to, PaletteFor(dd.Format), &dr, from, PaletteFor(sd.Format), &sr,
                                                 kJQGraphic4ImageFilter, key));
  sPixels image;
  if (!ReadPixels(from, &image)) return false;
  const sPixels scaled = Resample(image, sr, uint32(dr.right - dr.left), uint32(dr.bottom - dr.top), key);
  if (!OnDevice(to)) return WritePixels(to, dr, scaled);
  // The loader takes the source rectangle as given (there is no default): the whole of
  // the scaled pixels.
  const RECT whole = Whole(scaled.width, scaled.height);
  return SUCCEEDED(D3DXLoadSurfaceFromMemory(to, PaletteFor(dd.Format), &dr, scaled.argb.data(), D3DFMT_A8R8G8B8,
                                             scaled.width * 4, nullptr, &whole, kJQGraphic4ImageFilter, 0));
}

bool cJQGraphic4ImageUtility::LoadSurface(cIJQGraphic4Surface* source, cIJQGraphic4Surface* destination) {
  const uint32 none = 0;
  return LoadSurfaceRect(source, nullptr, destination, nullptr, &none);
}

bool cJQGraphic4ImageUtility::LoadSurfaceRectFromMemory(const void* pixels, cIJQGraphic4PixelFormat* format,
                                                        uint32 width, uint32 height, uint32 pitch,
                                                        cIJQGraphic4Surface* destination, const RECT* destinationRect,
                                                        const uint32* colorKey) {
  if (!pixels || !format) return false;
  cJQRefPtr<cJQGraphic4MemorySurface> source(new cJQGraphic4MemorySurface(
      static_cast<uint8*>(const_cast<void*>(pixels)), format, width, height, sint32(pitch)));
  IDirect3DSurface9* to = NativeOf(destination);
  if (!to) return false;
  const D3DSURFACE_DESC dd = DescOf(to);
  RECT sr = Whole(width, height);
  RECT dr = destinationRect ? *destinationRect : Whole(dd.Width, dd.Height);
  if (!JQGraphic4ClipStretchRects(&dr, Whole(dd.Width, dd.Height), &sr, Whole(width, height))) return true;
  if (OnDevice(to))
    return SUCCEEDED(D3DXLoadSurfaceFromMemory(to, PaletteFor(dd.Format), &dr, pixels, D3DFORMAT(format->GetFormat()), pitch,
                                               nullptr, &sr, kJQGraphic4ImageFilter, colorKey ? *colorKey : 0));
  return LoadSurfaceRect(source, &sr, destination, &dr, colorKey);
}

bool cJQGraphic4ImageUtility::LoadSurfaceFromMemory(const void* pixels, cIJQGraphic4PixelFormat* format, uint32 width,
                                                    uint32 height, uint32 pitch, cIJQGraphic4Surface* destination) {
  const uint32 none = 0;
  return LoadSurfaceRectFromMemory(pixels, format, width, height, pitch, destination, nullptr, &none);
}

bool cJQGraphic4ImageUtility::LoadSurfaceFromFileInMemory(const void* data, uint32 size,
                                                          cIJQGraphic4Surface* destination, const uint32* colorKey) {
  IDirect3DSurface9* to = NativeOf(destination);
  if (!to || !data) return false;
  const DWORD key = colorKey ? *colorKey : 0;
  if (OnDevice(to))
    return SUCCEEDED(D3DXLoadSurfaceFromFileInMemory(to, PaletteFor(DescOf(to).Format), nullptr, data, size, nullptr,
                                                     kJQGraphic4ImageFilter, key, nullptr));
  sPixels image;
  UINT w = 0, h = 0;
  if (!JQImageD3DXCodec()->Decode(data, size, &w, &h, &image.argb) || w == 0 || h == 0 ||
      image.argb.size() < size_t(w) * h)
    return false;
  image.width = w;
  image.height = h;
  const D3DSURFACE_DESC dd = DescOf(to);
  const sPixels scaled = Resample(image, Whole(w, h), dd.Width, dd.Height, key);
  return WritePixels(to, Whole(dd.Width, dd.Height), scaled);
}

bool cJQGraphic4ImageUtility::SaveSurfaceRectToFile(const char* fileName, cIJQGraphic4Surface* surface,
                                                    const RECT* rect, uint32 fileType) {
  IDirect3DSurface9* s = NativeOf(surface);
  if (!s || !fileName || fileType > kFilePNG) return false;
  const D3DXIMAGE_FILEFORMAT type = fileType == kFileBMP ? D3DXIFF_BMP : fileType == kFileJPEG ? D3DXIFF_JPG : D3DXIFF_PNG;
  if (OnDevice(s)) return SUCCEEDED(D3DXSaveSurfaceToFileA(fileName, type, s, PaletteFor(DescOf(s).Format), rect));
  sPixels image;
  if (!ReadPixels(s, &image)) return false;
  // As the D3DX save refuses it for device surfaces: a rectangle not wholly inside the surface
  // (or empty) is not saved, rather than a smaller picture than the one asked for.
  const RECT r = rect ? *rect : Whole(image.width, image.height);
  if (r.left < 0 || r.top < 0 || r.right <= r.left || r.bottom <= r.top || r.right > LONG(image.width) ||
      r.bottom > LONG(image.height))
    return false;
  const sPixels part = Resample(image, r, uint32(r.right - r.left), uint32(r.bottom - r.top), 0);
  std::vector<BYTE> file;
  return JQImageD3DXCodec()->Encode(type, part.width, part.height, part.argb.data(), &file) && WriteFile(fileName, file);
}

bool cJQGraphic4ImageUtility::SaveSurfaceToFile(const char* fileName, cIJQGraphic4Surface* surface, uint32 fileType) {
  return SaveSurfaceRectToFile(fileName, surface, nullptr, fileType);
}

bool cJQGraphic4ImageUtility::GenerateMipLevels(cIJQGraphic4Texture* texture) {
  if (!texture) return false;
  void* out = nullptr;
  if (texture->QueryInterface(kIIDJQGraphic4Texture, &out)) {
    texture->Release();
    if (ConvertTexture(texture, texture, true)) return true;
  }
  if (!texture->QueryInterface(kIIDJQGraphic4NativeTexture, &out) || !out) return false;
  cIJQGraphic4Surface* level0 = texture->GetLevelSurface(0, 0);
  IDirect3DSurface9* native = NativeOf(level0);
  const void* palette = native ? PaletteFor(DescOf(native).Format) : nullptr;
  return SUCCEEDED(D3DXFilterTexture(static_cast<IDirect3DBaseTexture9*>(out), palette, 0, D3DX_FILTER_TRIANGLE));
}

namespace {

// Steps 3 to 5 of a texture copy into the levels of one destination face. `generate` is set
// when the destination's lower levels still have to be made.
bool CopyIntoFace(cJQGraphic4ImageUtility* utility, cIJQGraphic4Texture* source, cIJQGraphic4Texture* destination,
                  uint32 face, bool levelZeroOnly, bool* generate) {
  const uint32 ns = source->GetLevelCount(), nd = destination->GetLevelCount();
  const uint32 w0 = destination->GetLevelWidth(0), h0 = destination->GetLevelHeight(0);
  uint32 n = 0;
  while (n + 1 < ns && (source->GetLevelWidth(n) > w0 || source->GetLevelHeight(n) > h0)) ++n;
  if (source->GetLevelWidth(n) == w0 && source->GetLevelHeight(n) == h0) {
    const bool enough = ns - n >= nd && !levelZeroOnly;
    const uint32 count = enough ? nd : 1;
    for (uint32 k = 0; k < count; ++k) {
      cIJQGraphic4Surface* from = source->GetLevelSurface(n + k, 0);
      cIJQGraphic4Surface* to = destination->GetLevelSurface(k, face);
      if (!from || !to) return false;
      cIJQGraphic4PixelFormat* fs = from->GetPixelFormat();
      cIJQGraphic4PixelFormat* fd = to->GetPixelFormat();
      auto* lf = (from->GetSurfaceKind() & kSurfaceKindLockable) ? static_cast<cIJQGraphic4LockableSurface*>(from)
                                                                  : nullptr;
      auto* lt = (to->GetSurfaceKind() & kSurfaceKindLockable) ? static_cast<cIJQGraphic4LockableSurface*>(to)
                                                                : nullptr;
      if (fs && fd && fs->GetFormat() == fd->GetFormat() && lf && lt) {
        cJQGraphic4SurfaceLock a, b;
        if (!lf->LockAll(&a, true) || !a.bits) return false;
        if (!lt->LockAll(&b, false) || !b.bits) {
          lf->Unlock(&a);
          return false;
        }
        const uint32 rows = std::min(a.rowCount, b.rowCount), bytes = std::min(a.rowBytes, b.rowBytes);
        for (uint32 r = 0; r < rows; ++r)
          std::copy_n(a.bits + size_t(r) * size_t(a.pitch), bytes, b.bits + size_t(r) * size_t(b.pitch));
        lt->Unlock(&b);
        lf->Unlock(&a);
      } else if (!utility->LoadSurface(from, to)) {
        return false;
      }
    }
    *generate = !enough && nd > 1;
    return true;
  }
  if (!utility->LoadSurface(source->GetLevelSurface(0, 0), destination->GetLevelSurface(0, face))) return false;
  *generate = nd > 1;
  return true;
}

}  // namespace

bool cJQGraphic4ImageUtility::CopyTexture(cIJQGraphic4Texture* source, cIJQGraphic4Texture* destination) {
  if (!LevelOf(source, 0) || !LevelOf(destination, 0)) return false;
  if (ConvertTexture(source, destination, true)) return true;
  bool generate = false;
  if (!CopyIntoFace(this, source, destination, 0, false, &generate)) return false;
  return !generate || GenerateMipLevels(destination);
}

bool cJQGraphic4ImageUtility::LoadCubeFromTextures(cIJQGraphic4Texture* const faces[6], cIJQGraphic4Texture* cube) {
  if (!faces || !cube || !LevelOf(cube, 0, 0)) return false;
  bool generate = false;
  for (uint32 face = 0; face < 6; ++face) {
    if (!LevelOf(faces[face], 0)) return false;
    bool faceGenerate = false;
    if (!CopyIntoFace(this, faces[face], cube, face, generate, &faceGenerate)) return false;
    generate = generate || faceGenerate;
  }
  return !generate || GenerateMipLevels(cube);
}

bool cJQGraphic4ImageUtility::ComputeNormalMap(cIJQGraphic4Texture* height, cIJQGraphic4Texture* normalMap,
                                               float amplitude, bool computeOcclusion) {
  if (!height || !normalMap) return false;
  cJQRefPtr<cJQGraphic4MemoryTexture> reshaped;
  std::vector<uint8> buffer;
  if (height->GetLevelWidth(0) != normalMap->GetLevelWidth(0) ||
      height->GetLevelHeight(0) != normalMap->GetLevelHeight(0) ||
      height->GetLevelCount() != normalMap->GetLevelCount()) {
    cIJQGraphic4PixelFormat* format = height->GetPixelFormat();
    if (!format) return false;
    const uint32 levels = normalMap->GetLevelCount();
    std::vector<size_t> offsets;
    size_t total = 0;
    for (uint32 l = 0; l < levels; ++l) {
      offsets.push_back(total);
      total += size_t(format->GetRowBytes(normalMap->GetLevelWidth(l))) * normalMap->GetLevelHeight(l);
    }
    buffer.resize(total);
    reshaped = new cJQGraphic4MemoryTexture();
    for (uint32 l = 0; l < levels; ++l) {
      const uint32 w = normalMap->GetLevelWidth(l), h = normalMap->GetLevelHeight(l);
      if (l == 0)
        reshaped->Create(buffer.data(), format, w, h, sint32(format->GetRowBytes(w)));
      else
        reshaped->AddLevel(buffer.data() + offsets[l], w, h, sint32(format->GetRowBytes(w)));
    }
    if (!CopyTexture(height, reshaped)) return false;
    height = reshaped.get();
  }
  if (!computeOcclusion && GenerateNormalMap(height, normalMap, amplitude)) return true;
  void* h = nullptr;
  void* n = nullptr;
  if (!height->QueryInterface(kIIDJQGraphic4NativeTexture2D, &h) || !h ||
      !normalMap->QueryInterface(kIIDJQGraphic4NativeTexture2D, &n) || !n)
    return false;
  return SUCCEEDED(D3DXComputeNormalMap(static_cast<IDirect3DTexture9*>(n), static_cast<IDirect3DTexture9*>(h), nullptr,
                                        computeOcclusion ? D3DX_NORMALMAP_COMPUTE_OCCLUSION : 0,
                                        D3DX_CHANNEL_LUMINANCE, amplitude));
}

cJQGraphic4ImageUtility* GetImageUtility() {
  static cJQGraphic4ImageUtility utility;
  return &utility;
}
