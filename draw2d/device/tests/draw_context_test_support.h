// Support for the tests of the device draw-context base: surfaces with only a
// size (or a size and pixels), and a small software rasteriser device with
// the blending and coverage rules it follows, for tests that compare its
// pixels with a model.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "draw2d/device/JQDrawContext.h"

namespace draw_context_test {

inline constexpr uint32 kPoison = 0xFFFF00FFu;  // texels no tile holds

// A drawing surface with only what the draw-context base asks of it: its
// size. Pixel reads give 0 and writes are dropped.
class SizedSurface : public cIJQDrawSurface {
 public:
  SizedSurface(sint32 w, sint32 h) : mRect{0, 0, w, h} {}
  bool QueryInterface(uint32 iid, void** out) override {
    if (iid != kIIDJQDrawSurface && iid != kIIDJQUnknown) return false;
    *out = static_cast<cIJQDrawSurface*>(this);
    AddRef();
    return true;
  }
  uint32 AddRef() override { return ++refs; }
  uint32 Release() override { return --refs; }
  bool Create(sint32, sint32, sint32, uint32) override { return false; }
  bool Destroy() override { return false; }
  bool DestroySecond() override { return false; }
  bool Lock(uint32) override { return false; }
  bool Unlock(uint32) override { return false; }
  bool IsLocked() override { return false; }
  sint32 GetWidth() override { return mRect.right; }
  sint32 GetHeight() override { return mRect.bottom; }
  bool GetRect(cJQDrawRect* out) override {
    *out = mRect;
    return true;
  }
  const cJQDrawRect* GetRectRef() override { return &mRect; }
  uint32 GetPixelDataSize() override { return 0; }
  uint32 GetPixelFormat(cJQPixelFormat* out) override {
    *out = {9, 32};
    return 32;
  }
  cJQPixelFormat* GetPixelFormatSecond(cJQPixelFormat* out) override { return out; }
  uint32 GetBitsPerPixel() override { return 32; }
  uint32 GetBytesPerPixel() override { return 4; }
  bool Fill(uint32, const cJQDrawRect*) override { return false; }
  bool FillRectCoords(uint32, sint32, sint32, sint32, sint32, const cJQDrawRect*) override { return false; }
  bool FillRect(uint32, const cJQDrawRect&, const cJQDrawRect*) override { return false; }
  uint32 GetPixel(sint32, sint32) override { return 0; }
  void SetPixel(sint32, sint32, uint32) override {}
  void SetColorKeyPixel(uint32) override {}
  bool HasColorKey() override { return false; }
  bool IsColorKeyAt(sint32, sint32) override { return false; }
  bool GetColorKeyPixel(uint32*) override { return false; }
  void ClearColorKey() override {}
  bool DrawLine(sint32, sint32, sint32, sint32, uint32, sint32) override { return false; }
  bool Blit(cIJQDrawSurface*, const cJQDrawRect&, const cJQDrawRect&, const cJQDrawRect*) override { return false; }
  uint32 ColorToPixel(uint8, uint8, uint8) override { return 0; }
  bool PixelToRGB(uint32, uint8*, uint8*, uint8*) override { return false; }
  uint32 ColorToPixelA(uint8, uint8, uint8, uint8) override { return 0; }
  bool PixelToRGBA(uint32, uint8*, uint8*, uint8*, uint8*) override { return false; }
  uint8* GetBits() override { return nullptr; }
  sint32 GetPitch() override { return 0; }
  uint32 GetChangeCount() override { return 0; }
  cIJQSurfaceOwner* GetOwner() override { return nullptr; }
  bool SetOwner(cIJQSurfaceOwner*) override { return false; }
  bool HasPixels() override { return true; }
  bool ClipRects(cIJQDrawSurface*, cJQDrawRect*, cJQDrawRect*, const cJQDrawRect*) override { return false; }
  bool AllocatePixelsChecked() override { return false; }
  bool AllocatePixels() override { return false; }
  bool FreePixels() override { return false; }
  void ResolveFormat() override {}
  bool CopyFrom(cIJQDrawSurface*, const cJQDrawRect&, const cJQDrawRect&) override { return false; }
  uint32 refs = 1;

 protected:
  cJQDrawRect mRect;
};

// A sized surface that keeps its pixels, row by row.
class PixelSurface final : public SizedSurface {
 public:
  PixelSurface(sint32 w, sint32 h) : SizedSurface(w, h), pixels(size_t(w * h), 0) {}
  uint32 GetPixel(sint32 x, sint32 y) override { return pixels[size_t(y * mRect.right + x)]; }
  void SetPixel(sint32 x, sint32 y, uint32 v) override { pixels[size_t(y * mRect.right + x)] = v; }
  std::vector<uint32> pixels;
};

// Blending as the rasteriser below does it, and as models expect it.
inline uint32 Blend(uint32 d, uint32 c) {
  const uint32 a = c >> 24;
  uint32 out = 0xFF000000u;
  for (int s = 0; s <= 16; s += 8) {
    const uint32 cc = (c >> s) & 255, dd = (d >> s) & 255;
    out |= ((cc * a + dd * (255 - a) + 127) / 255) << s;
  }
  return out;
}

// Whether the pixel centre (px, py) lies in the triangle: edge functions with
// the top-left rule, so that triangles sharing an edge cover each of its
// pixels once. Either winding.
inline bool Covers(const float32* a, const float32* b, const float32* c, double px, double py) {
  double area = (double(b[0]) - a[0]) * (double(c[1]) - a[1]) - (double(b[1]) - a[1]) * (double(c[0]) - a[0]);
  if (area == 0) return false;
  const float32* v[3] = {a, b, c};
  if (area < 0) std::swap(v[1], v[2]);
  for (int i = 0; i < 3; ++i) {
    const float32* p = v[i];
    const float32* q = v[(i + 1) % 3];
    const double e = (double(q[0]) - p[0]) * (py - p[1]) - (double(q[1]) - p[1]) * (px - p[0]);
    // Counter-clockwise in y-down space after the swap: inside is e > 0 for
    // this orientation; the top and left edges own their pixels.
    const double dx = double(q[0]) - p[0], dy = double(q[1]) - p[1];
    const bool topLeft = (dy == 0 && dx < 0) || dy > 0;
    if (e < 0 || (e == 0 && !topLeft)) return false;
  }
  return true;
}

// A software rasteriser under the device-neutral base: it maps vertices
// through the projection and viewport it was given, keeps its blend state
// from the last state hand-over, holds each source in texture pages laid out
// either as one texture at the source's own coordinates or (`packed`) as
// pieces of at most 4 x 4 in two pages away from their source positions, and
// samples the nearest texel.
class RasterDevice final : public cJQDrawContext {
 public:
  struct Page {
    sint32 w = 16, h = 16;
    std::vector<uint32> texels = std::vector<uint32>(256, kPoison);
  };
  bool packed = false;  // tiles packed into pages away from their source coordinates
  std::vector<Page> pages;

  bool DeviceAttachTarget() override { return true; }
  void DeviceReleaseTarget() override {}
  void DeviceApplyStates() override { mbDeviceBlend = mbBlend; }
  void DeviceSetViewport(const cJQDrawRect& r) override { mViewport = r; }
  void DeviceSetProjection(const float32 m[16]) override { std::copy(m, m + 16, mProjection); }
  bool DeviceSetTexture(cIJQDrawSurface* s) override {
    mpTexture = s;
    mnPage = -1;
    return true;
  }
  void DeviceGetTextureTiles(std::vector<cJQTextureTile>& tiles, std::vector<cJQTextureTileRect>& rects) override {
    cJQDrawRect r;
    mpTexture->GetRect(&r);
    pages.clear();
    if (!packed) {
      // One texture holding the source at its own coordinates.
      Page page;
      page.w = r.right + 3, page.h = r.bottom + 2;
      page.texels.assign(size_t(page.w * page.h), kPoison);
      for (sint32 y = 0; y < r.bottom; ++y)
        for (sint32 x = 0; x < r.right; ++x) page.texels[size_t(y * page.w + x)] = mpTexture->GetPixel(x, y);
      pages.push_back(page);
      tiles.push_back({0, 1, page.w, page.h});
      rects.push_back({r, r});
      return;
    }
    // Pieces of at most 4 x 4, alternately in two pages, each at its own
    // place with a gap around it.
    pages.resize(2);
    sint32 k = 0;
    for (sint32 y = 0; y < r.bottom; y += 4)
      for (sint32 x = 0; x < r.right; x += 4, ++k) {
        const sint32 w = std::min(4, r.right - x), h = std::min(4, r.bottom - y);
        const sint32 page = k % 2, slot = k / 2;
        const sint32 px = 1 + 5 * (slot % 3), py = 1 + 5 * (slot / 3);
        for (sint32 j = 0; j < h; ++j)
          for (sint32 i = 0; i < w; ++i)
            pages[size_t(page)].texels[size_t((py + j) * 16 + px + i)] = mpTexture->GetPixel(x + i, y + j);
        tiles.push_back({page, 1, 16, 16});
        rects.push_back({{x, y, x + w, y + h}, {px, py, px + w, py + h}});
      }
  }
  void DeviceSelectTileTexture(sint32 texture, bool, sint32) override { mnPage = texture; }
  void DeviceDrawTriangles(const cJQDrawVertex* v, sint32 n) override {
    for (sint32 i = 0; i + 3 <= n; i += 3) Triangle(v[i], v[i + 1], v[i + 2]);
  }
  void DeviceDrawQuads(const cJQDrawVertex* v, sint32 n) override {
    for (sint32 i = 0; i + 4 <= n; i += 4) {
      Triangle(v[i], v[i + 1], v[i + 2]);
      Triangle(v[i], v[i + 2], v[i + 3]);
    }
  }

 private:
  // Vertex to target pixels through the projection and the viewport.
  void ToPixels(const cJQDrawVertex& v, float32* out) const {
    const double nx = v.x * double(mProjection[0]) + mProjection[12];
    const double ny = v.y * double(mProjection[5]) + mProjection[13];
    // Snapped to 1/256 pixel, as rasterisers do.
    out[0] = float32(std::nearbyint((mViewport.left + (nx + 1) / 2 * (mViewport.right - mViewport.left)) * 256) / 256);
    out[1] = float32(std::nearbyint((mViewport.top + (1 - ny) / 2 * (mViewport.bottom - mViewport.top)) * 256) / 256);
  }
  void Triangle(const cJQDrawVertex& a, const cJQDrawVertex& b, const cJQDrawVertex& c) {
    if (mProjection[0] == 0.0f) return;  // nothing visible
    float32 pa[2], pb[2], pc[2];
    ToPixels(a, pa), ToPixels(b, pb), ToPixels(c, pc);
    const sint32 w = mpTarget->GetWidth(), h = mpTarget->GetHeight();
    for (sint32 y = std::max(0, mViewport.top); y < std::min(h, mViewport.bottom); ++y)
      for (sint32 x = std::max(0, mViewport.left); x < std::min(w, mViewport.right); ++x) {
        const double px = x + 0.5, py = y + 0.5;
        if (!Covers(pa, pb, pc, px, py)) continue;
        uint32 colour = a.colour;
        if (mpTexture) {
          // Texture coordinates interpolated over the triangle.
          const double d =
              (double(pb[0]) - pa[0]) * (double(pc[1]) - pa[1]) - (double(pb[1]) - pa[1]) * (double(pc[0]) - pa[0]);
          const double l1 = ((px - pa[0]) * (double(pc[1]) - pa[1]) - (py - pa[1]) * (double(pc[0]) - pa[0])) / d;
          const double l2 = ((double(pb[0]) - pa[0]) * (py - pa[1]) - (double(pb[1]) - pa[1]) * (px - pa[0])) / d;
          const double u = a.u + l1 * (b.u - a.u) + l2 * (c.u - a.u), v = a.v + l1 * (b.v - a.v) + l2 * (c.v - a.v);
          if (mnPage < 0 || size_t(mnPage) >= pages.size()) {
            colour = kPoison;
          } else {
            const Page& page = pages[size_t(mnPage)];
            const sint64 tu = sint64(std::floor(u * page.w)), tv = sint64(std::floor(v * page.h));
            colour = tu < 0 || tv < 0 || tu >= page.w || tv >= page.h ? kPoison : page.texels[size_t(tv * page.w + tu)];
          }
        }
        mpTarget->SetPixel(x, y, mbDeviceBlend && !mpTexture ? Blend(mpTarget->GetPixel(x, y), colour) : colour);
      }
  }
  bool mbDeviceBlend = false;
  cJQDrawRect mViewport{0, 0, 0, 0};
  float32 mProjection[16] = {};
  cIJQDrawSurface* mpTexture = nullptr;
  sint32 mnPage = -1;
};

}  // namespace draw_context_test
