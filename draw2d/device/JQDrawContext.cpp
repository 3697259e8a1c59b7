/*
 * Turns rectangles and triangles given in target pixels into coloured or textured vertex batches
 * and hands them to the Device* hooks, which do the drawing. A target is set first, then clip,
 * colours, modes and source; many setters only mark state as dirty, and StateStep applies it when
 * the next primitive arrives. Untextured shapes and textured rectangles gather in mBatch until the
 * state, texture or primitive kind changes, while textured triangles are drawn at once, one pass
 * per texture tile. A batch is tied to the device state it was gathered under, so it has to be
 * flushed before that state changes. EndDraw or ReleaseTarget draws what is left.
 */
#include "draw2d/device/JQDrawContext.h"

#include <algorithm>
#include <cmath>

namespace {

// Depth written into each vertex. The matrix of SetViewport has a zero z factor and a fixed z
// offset, so this value does not influence the projected depth.
constexpr float32 kDepth = 0.5f;

// Saturating conversions of coordinates (far-away shapes stay far away).
sint32 Sat32(double v) {
  // std::clamp lets a NaN through, and converting a NaN to an integer is undefined.
  if (std::isnan(v)) return 0;
  return static_cast<sint32>(std::clamp(v, -2147483648.0, 2147483647.0));
}
// Rounds towards zero, so -1.5 gives -1.
sint32 Trunc32(double v) { return Sat32(std::trunc(v)); }
sint32 Ceil32(double v) { return Sat32(std::ceil(v)); }
sint32 Round32(double v) { return Sat32(std::nearbyint(v)); }

// out may be one of the inputs, because the result is built in a local first; DrawTriangles relies
// on this.
bool Intersect(const cJQDrawRect& a, const cJQDrawRect& b, cJQDrawRect* out) { return JQIntersectRect(a, b, out); }

// Unlike the integer version, this stores the result even when nothing overlaps, and its edges are
// then inverted or equal. Callers must test the answer before using out, which may alias an input.
bool IntersectFloatRect(const cJQFloatRect& a, const cJQFloatRect& b, cJQFloatRect* out) {
  cJQFloatRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
  *out = r;
  return r.left < r.right && r.top < r.bottom;
}

cJQFloatRect ToFloat(const cJQDrawRect& r) {
  return {float32(r.left), float32(r.top), float32(r.right), float32(r.bottom)};
}

}  // namespace

cJQDrawContext::~cJQDrawContext() {
  if (mpSource) mpSource->Release();
  if (mpTarget) mpTarget->Release();
}

// On success the caller owns one reference and must release it; on failure out is left untouched.
bool cJQDrawContext::QueryInterface(uint32 iid, void** out) {
  if (!out || (iid != kIIDJQUnknown && iid != kIIDJQDrawContext)) return false;
  *out = static_cast<cIJQDrawContext*>(this);
  AddRef();
  return true;
}

uint32 cJQDrawContext::Release() {
  // The count is kept in a local because no member may be read once the object has deleted itself.
  const sint32 n = --mnRefCount;
  if (n <= 0) {
    delete this;
    return 0;
  }
  return static_cast<uint32>(n);
}

// The old target is let go before the new one is checked, so a failed call leaves no target.
// Nothing is flushed here: vertices meant for the old target must have been drawn already by
// EndDraw or ReleaseTarget.
bool cJQDrawContext::SetTarget(cIJQUnknown* surface) {
  if (mpTarget) {
    mpTarget->Release();
    mpTarget = nullptr;
  }
  cIJQDrawSurface* target = nullptr;
  if (!surface || !surface->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&target)) || !target)
    return false;
  // Takes over the reference obtained from QueryInterface. Target and size are stored before
  // DeviceAttachTarget runs and are undone if it fails.
  mpTarget = target;
  mnTargetWidth = target->GetWidth();
  mnTargetHeight = target->GetHeight();
  if (!DeviceAttachTarget()) {
    mpTarget->Release();
    mpTarget = nullptr;
    mnTargetWidth = mnTargetHeight = 0;
    return false;
  }
  // The clip starts as the whole target.
  mClip = {0, 0, mnTargetWidth, mnTargetHeight};
  mbViewportDirty = true;
  mbStatesDirty = true;
  mbDrawing = true;
  return true;
}

void cJQDrawContext::ReleaseTarget() {
  // What is still batched belongs to this target: drawn before the device
  // lets go of it (it could never be drawn afterwards).
  FlushBatch();
  DeviceReleaseTarget();
}

bool cJQDrawContext::GetTargetRect(cJQDrawRect* out) { return mpTarget && out && mpTarget->GetRect(out); }

// Cuts the clip to the target and answers whether anything is left. An empty clip becomes all
// zero, for which SetViewport sets a matrix that shows nothing. The device viewport itself changes
// later, in ApplyViewport.
bool cJQDrawContext::SetClipRect(const cJQDrawRect& rect) {
  mbViewportDirty = true;
  return Intersect(rect, {0, 0, mnTargetWidth, mnTargetHeight}, &mClip);
}

void cJQDrawContext::SetColors(uint32 first, uint32 count, const uint32* argb) {
  if (!argb) return;
  // Entries past the fourth are ignored. No flush is needed, since batched vertices already carry
  // their own colour.
  for (uint32 i = 0; i < count && first + i < 4; ++i) mColors[first + i] = argb[i];
}

// Mode 0 or below clears all three flags, 1 sets mbBlend alone, 2 sets mbBlendMode2 alone, and 3
// or above sets mbBlend together with mbBlendMode3.
void cJQDrawContext::SetBlendMode(sint32 mode) {
  mbBlendMode2 = mode == 2;
  mbBlend = mode > 0 && mode != 2;
  mbBlendMode3 = mode >= 3;
  mbStatesDirty = true;
}

void cJQDrawContext::SetPremultipliedAlpha(uint8 flag) {
  mbPremultiplied = flag != 0;
  // The batch may still hold vertices for the old setting; StateStep draws them before the device
  // receives the new one.
  mbStatesDirty = true;
}

void cJQDrawContext::SetModulate(uint8 flag) {
  mbModulate = flag != 0;
  mbStatesDirty = true;
}

// c holds twelve floats: four channel values at (x0, y0), then four slopes per pixel in x, then
// four in y. Channel i ends up in bits 8 x i of the colour. A null c turns the gradient off.
void cJQDrawContext::SetGradient(const float32* c, float32 x0, float32 y0) {
  if (!c) {
    mbGradient = false;
    return;
  }
  constexpr double K = 1044480.0;  // 255 x 4096
  for (int i = 0; i < 4; ++i) {
    const sint32 dx = Round32(float32(c[4 + i] * K));
    const sint32 dy = Round32(float32(c[8 + i] * K));
    // Moves the start value from (x0, y0) to the target's origin. It uses the already rounded
    // slopes, so that their rounding error cancels at (x0, y0) instead of growing with the
    // distance from the origin.
    const sint32 base = Round32(float32(c[i] * K - (double(dy) * y0 + double(dx) * x0)));
    mGradientDx[i] = uint32(dx);
    mGradientDy[i] = uint32(dy);
    // Adds half a level for rounding, then shifts by 8 to match the 1/256 pixel coordinates of
    // EvalGradient. A flat 0.5 gives 522240, plus 2048 is 524288; shifted up by 8 and down by 20
    // it becomes level 128.
    mGradientBase[i] = (uint32(base) + 0x800u) << 8;
  }
  mbGradient = true;
}

// Computes in unsigned 32-bit arithmetic, where negative slopes and positions work out modulo
// 2^32. The mask wraps and does not clamp, so the gradient must stay within 0 to 255 at the points
// evaluated.
uint32 cJQDrawContext::EvalGradient(float32 x, float32 y) const {
  const uint32 X = uint32(Round32(double(x) * 256.0)), Y = uint32(Round32(double(y) * 256.0));
  uint32 colour = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32 v = mGradientDx[i] * X + mGradientDy[i] * Y + mGradientBase[i];
    colour |= ((v >> 20) & 0xFF) << (8 * i);
  }
  return colour;
}

void cJQDrawContext::DropSource() {
  if (mpSource) {
    mpSource->Release();
    mpSource = nullptr;
  }
}

bool cJQDrawContext::SetSource(cIJQDrawSurface* surface, float32 ox, float32 oy, float32 sx, float32 sy,
                               cJQDrawRect* out) {
  // Unbinds the source. The flush comes first because batched quads still need the bound texture,
  // and the viewport limit goes too because it was derived from the old source's destination.
  auto clear = [this]() {
    FlushBatch();
    mbStatesDirty = true;
    if (mbViewportLimit) {
      mbViewportLimit = false;
      mbViewportDirty = true;
    }
    DeviceSetTexture(nullptr);
    DropSource();
    mpLastSource = nullptr;
    return false;
  };
  // A scale must be a finite number above 0; the origin finite.
  if (!surface || !(std::isfinite(sx) && sx > 0.0f && std::isfinite(sy) && sy > 0.0f) || !std::isfinite(ox) ||
      !std::isfinite(oy))
    return clear();
  // With the same surface still held, the texture and tile lists are kept and only origin, scale
  // and destination are renewed.
  if (surface != mpLastSource || !mpSource) {
    DropSource();
    cIJQDrawSurface* source = nullptr;
    if (!surface->QueryInterface(kIIDJQDrawSurface, reinterpret_cast<void**>(&source)) || !source) return clear();
    // Batched quads belong to the previous texture and must be drawn before the device binds
    // another.
    FlushBatch();
    if (!DeviceSetTexture(source)) {
      source->Release();
      return clear();
    }
    mpSource = source;
    mTiles.clear();
    mTileRects.clear();
    DeviceGetTextureTiles(mTiles, mTileRects);
    mpLastSource = surface;
    mbStatesDirty = true;
    // Forces the next tile to be bound even if its number equals one of the previous source.
    mnCurrentTile = -1;
  }
  mfOriginX = ox;
  mfOriginY = oy;
  mfScaleX = sx;
  mfScaleY = sy;
  mfInvScaleX = 1.0f / sx;
  mfInvScaleY = 1.0f / sy;
  // Scales within 0.00001 of 1, both axes summed, count as unscaled, which affects the tile
  // binding and the texel bias.
  mbScaled = std::fabs(sy - 1.0f) + std::fabs(sx - 1.0f) > 0.00001f;
  cJQDrawRect rect{0, 0, 0, 0};
  mpSource->GetRect(&rect);
  mfSourceWidth = float32(rect.right - rect.left);
  mfSourceHeight = float32(rect.bottom - rect.top);
  cJQDrawRect d = rect;
  if (mbScaled) {
    // Covers the pixels whose centres fall inside the scaled source: width 5 at scale 1.5 ends at
    // 7.5, and ceil(7.0) makes 7 the exclusive right edge.
    d = {Ceil32(double(rect.left) * sx - 0.5), Ceil32(double(rect.top) * sy - 0.5),
         Ceil32(double(rect.right) * sx - 0.5), Ceil32(double(rect.bottom) * sy - 0.5)};
  }
  const sint32 tx = Trunc32(ox), ty = Trunc32(oy);
  // The sums are made in double and saturated, so a far-away origin cannot overflow the integers.
  d = {Sat32(double(d.left) + tx), Sat32(double(d.top) + ty), Sat32(double(d.right) + tx),
       Sat32(double(d.bottom) + ty)};
  mSourceDest = d;
  if (out) *out = d;
  return false;
}

// Draws the remaining batch and marks everything dirty, so the next primitive applies states,
// viewport and tile afresh. Target and source stay held.
bool cJQDrawContext::EndDraw() {
  FlushBatch();
  mbStatesDirty = true;
  mbViewportDirty = true;
  mnCurrentTile = -1;
  mbDrawing = false;
  return true;
}

// A batch holds either quads or triangles, as mbQuadBatch says; DrawRects and DrawTriangles flush
// before they switch the flag.
void cJQDrawContext::FlushBatch() {
  if (mBatch.empty()) return;
  if (mbQuadBatch)
    DeviceDrawQuads(mBatch.data(), sint32(mBatch.size()));
  else
    DeviceDrawTriangles(mBatch.data(), sint32(mBatch.size()));
  mBatch.clear();
}

// Builds the matrix that maps target pixels to clip space, so vertices stay in target pixels
// whatever the viewport is. For left 100 and right 300 the x scale is 0.01 and the offset -2: 100
// maps to -1 and 300 to 1. The y scale is negative because pixel rows grow downwards. An empty
// rectangle keeps zero scales, which collapse every vertex into one point.
void cJQDrawContext::SetViewport(const cJQDrawRect& r) {
  float32 m[16] = {};
  m[14] = 0.5f;
  m[15] = 1.0f;
  if (r.right > r.left && r.bottom > r.top) {
    DeviceSetViewport(r);
    m[0] = 2.0f / float32(r.right - r.left);
    m[5] = -2.0f / float32(r.bottom - r.top);
    m[12] = -1.0f - float32(r.left) * m[0];
    m[13] = 1.0f - float32(r.top) * m[5];
  }
  DeviceSetProjection(m);
}

void cJQDrawContext::ApplyViewport() {
  mbViewportDirty = false;
  cJQDrawRect r = mClip;
  // Without an overlap r becomes all zero and nothing is shown.
  if (mbViewportLimit) Intersect(mClip, mSourceDest, &r);
  SetViewport(r);
}

// Applies states and viewport whether or not they are dirty, without drawing the batch first.
void cJQDrawContext::ResetDeviceState() {
  DeviceApplyStates();
  ApplyViewport();
  mbStatesDirty = false;
  mbViewportDirty = false;
  mnCurrentTile = -1;
}

// Must run before vertices are appended. The flush precedes each change because the batched
// vertices were gathered under the states and viewport the device still has.
void cJQDrawContext::StateStep() {
  if (mbStatesDirty) {
    FlushBatch();
    DeviceApplyStates();
    mbStatesDirty = false;
  }
  if (mbViewportDirty) {
    FlushBatch();
    ApplyViewport();
  }
}

// count is the number of points, two floats each; a rectangle takes two points. Empty input counts
// as drawn, since nothing is left to do.
sint32 cJQDrawContext::DrawPrimitives(sint32 kind, const float32* points, sint32 count) {
  if (kind != kPrimitiveTriangles && kind != kPrimitiveRects) return kPrimitiveNotHandled;
  if (!points || count <= 0) return kPrimitiveDrawn;
  // Coordinates that are not finite draw nothing.
  for (sint32 i = 0; i < 2 * count; ++i) {
    if (!std::isfinite(points[i])) return kPrimitiveDrawn;
  }
  StateStep();
  if (kind == kPrimitiveTriangles)
    DrawTriangles(points, count);
  else
    DrawRects(points, count);
  return kPrimitiveDrawn;
}

// Cuts the tile to the source. A false answer means an empty tile, and callers must stop there
// because they divide by its width and height.
bool cJQDrawContext::TileRect(cJQDrawRect* out) const {
  return Intersect(mTile, {0, 0, sint32(mfSourceWidth), sint32(mfSourceHeight)}, out);
}

// One batch is drawn with one texture, so quads gathered for the previous tile go out before the
// switch.
void cJQDrawContext::SelectTile(sint32 texture) {
  if (texture == mnCurrentTile) return;
  FlushBatch();
  mnCurrentTile = texture;
  DeviceSelectTileTexture(texture, mbScaled, 0);
}

void cJQDrawContext::DrawTriangles(const float32* points, sint32 n) {
  if (mbQuadBatch) {
    FlushBatch();
    mbQuadBatch = false;
  }
  if (!mpSource) {
    for (sint32 i = 0; i < n; ++i) {
      const float32 x = points[2 * i], y = points[2 * i + 1];
      mBatch.push_back({x, y, kDepth, mbGradient ? EvalGradient(x, y) : mColors[0], 0, 0});
    }
    return;
  }
  // With a source, mBatch serves as working storage for these triangles alone: DrawTileBatch
  // rewrites their texture coordinates for every tile it draws.
  FlushBatch();
  float32 minX = points[0], maxX = points[0], minY = points[1], maxY = points[1];
  for (sint32 i = 0; i < n; ++i) {
    const float32 x = points[2 * i], y = points[2 * i + 1];
    mBatch.push_back({x, y, kDepth, mbGradient ? EvalGradient(x, y) : 0xFFFFFFFFu, 0, 0});
    minX = std::min(minX, x), maxX = std::max(maxX, x), minY = std::min(minY, y), maxY = std::max(maxY, y);
  }
  // DrawTileBatch replaces mClip for each tile, so the caller's clip is kept here and restored at
  // the end.
  const cJQDrawRect saved = mClip;
  cJQDrawRect b{Ceil32(double(minX) - 0.5), Ceil32(double(minY) - 0.5), Ceil32(double(maxX) - 0.5),
                Ceil32(double(maxY) - 0.5)};
  Intersect(b, mClip, &b);
  // The box in source pixels, rounded outwards: a pixel whose centre lies in
  // the last source pixel (or tile repetition) that the box reaches into is
  // still drawn. Tiles and repetitions beyond what the triangles cover only
  // cost a draw that shows nothing.
  const auto floor32 = [](double v) { return Sat32(std::floor(v)); };
  const cJQDrawRect s{floor32((double(b.left) - mfOriginX) / mfScaleX),
                      floor32((double(b.top) - mfOriginY) / mfScaleY),
                      Ceil32((double(b.right) - mfOriginX) / mfScaleX),
                      Ceil32((double(b.bottom) - mfOriginY) / mfScaleY)};
  if (mbTiled) {
    cJQDrawRect t;
    if (TileRect(&t)) {
      const sint64 W = t.right - t.left, H = t.bottom - t.top;
      // Integer division rounds towards zero, which is wrong for repetitions left of or above the
      // origin. Here -5 / 4 gives -2, and ceilDiv(5, 4) gives 2, so source columns -5 to 5 with W
      // = 4 visit repetitions -2 to 1.
      auto floorDiv = [](sint64 a, sint64 d) { return a >= 0 ? a / d : -((-a + d - 1) / d); };
      auto ceilDiv = [&](sint64 a, sint64 d) { return -floorDiv(-a, d); };
      for (sint64 i = floorDiv(s.top, H); i <= ceilDiv(s.bottom, H) - 1; ++i)
        for (sint64 j = floorDiv(s.left, W); j <= ceilDiv(s.right, W) - 1; ++j)
          // Repetition (i, j) shows the tile's texels from source position
          // (j W, i H) on: its origin is moved back by the tile's corner so
          // that those positions address the tile rectangle, and each
          // texture tile is cut to the tile rectangle where it lands.
          DrawTileBatch(float32(mfOriginX + (double(j) * W - t.left) * mfScaleX),
                        float32(mfOriginY + (double(i) * H - t.top) * mfScaleY), t, saved, true);
    }
  } else {
    if (!mbViewportLimit) {
      mbViewportLimit = true;
      cJQDrawRect r;
      Intersect(mClip, mSourceDest, &r);
      SetViewport(r);
      mbViewportDirty = false;
    }
    DrawTileBatch(mfOriginX, mfOriginY, s, saved, false);
  }
  mBatch.clear();
  // Also marks the viewport dirty, so the next primitive gets the full clip back.
  SetClipRect(saved);
}

// Draws the whole batch once for each texture tile that touches area, with the viewport cutting it
// to the place where that tile lands. ox and oy are the target position of source pixel (0, 0),
// area is in source pixels and clip in target pixels. Without cutToArea, area merely skips tiles.
void cJQDrawContext::DrawTileBatch(float32 ox, float32 oy, const cJQDrawRect& area, const cJQDrawRect& clip,
                                   bool cutToArea) {
  // 1/32 of a pixel moves whole-numbered positions off the exact texel edges when the source is
  // unscaled.
  const float32 bias = mbScaled ? 0.0f : 0.03125f;
  size_t next = 0;
  for (const cJQTextureTile& tile : mTiles) {
    const size_t first = next;
    // mTileRects is one flat list in which each tile owns the next rectCount entries; a negative
    // count is taken as none.
    next += size_t(std::max(tile.rectCount, 0));
    // Turns a distance in target pixels into a texture coordinate: with width 256 and scale 2, 128
    // pixels give 128 / 512 = 0.25, which is texel 64.
    const float32 su = 1.0f / (float32(tile.width) * mfScaleX), sv = 1.0f / (float32(tile.height) * mfScaleY);
    for (size_t k = first; k < next && k < mTileRects.size(); ++k) {
      const cJQDrawRect& a = mTileRects[k].area;
      const cJQDrawRect& b = mTileRects[k].texel;
      if (!(area.right > a.left && area.left < a.right && area.bottom > a.top && area.top < a.bottom)) continue;
      // SelectTile cannot be used here: its flush would draw and empty the very triangles being
      // prepared.
      if (tile.texture != mnCurrentTile) {
        mnCurrentTile = tile.texture;
        DeviceSelectTileTexture(tile.texture, mbScaled, 0);
      }
      // A vertex's source position (x - ox) / scale is moved from the tile's
      // area to its texels. `area` and `texel` differ where the device packs
      // its tiles away from their source positions; the offset is in source
      // pixels, so it is scaled with the destination distance.
      for (cJQDrawVertex& v : mBatch) {
        v.u = (v.x - ox + float32(b.left - a.left) * mfScaleX + bias) * su;
        v.v = (v.y - oy + float32(b.top - a.top) * mfScaleY + bias) * sv;
      }
      // The tile shows where its area of the source lands (its texels may
      // lie anywhere in the device texture).
      cJQDrawRect shown = a;
      if (cutToArea) Intersect(a, area, &shown);
      // Neighbouring tiles truncate a shared edge to the same pixel, so they meet without gap or
      // overlap: edge 3 at scale 1.5 is 4.5, and both use 4.
      const sint32 tx = Trunc32(ox), ty = Trunc32(oy);
      const cJQDrawRect lands{Sat32(double(Trunc32(shown.left * double(mfScaleX))) + tx),
                              Sat32(double(Trunc32(shown.top * double(mfScaleY))) + ty),
                              Sat32(double(Trunc32(shown.right * double(mfScaleX))) + tx),
                              Sat32(double(Trunc32(shown.bottom * double(mfScaleY))) + ty)};
      // The viewport limits the draw to where the tile lands; the caller's
      // clip still holds (no overlap leaves nothing visible).
      Intersect(lands, clip, &shown);
      SetClipRect(shown);
      // The viewport is set directly and its dirty flag cleared, because going through StateStep
      // would flush mBatch.
      mbViewportLimit = false;
      mbViewportDirty = false;
      SetViewport(mClip);
      // The batch is not cleared, since the next tile reuses the same vertices; DrawTriangles
      // empties it afterwards.
      DeviceDrawTriangles(mBatch.data(), sint32(mBatch.size()));
    }
  }
}

// Corners go top left, bottom left, bottom right, top right, the same order as the untextured
// quads in DrawRects.
void cJQDrawContext::AppendQuad(float32 x0, float32 y0, float32 x1, float32 y1, float32 u0, float32 v0, float32 u1,
                                float32 v1) {
  const uint32 c = mColors[0];
  mBatch.push_back({x0, y0, kDepth, c, u0, v0});
  mBatch.push_back({x0, y1, kDepth, c, u0, v1});
  mBatch.push_back({x1, y1, kDepth, c, u1, v1});
  mBatch.push_back({x1, y0, kDepth, c, u1, v0});
}

void cJQDrawContext::DrawRects(const float32* points, sint32 n) {
  if (!mbQuadBatch) {
    FlushBatch();
    mbQuadBatch = true;
  }
  // Two points make a rectangle; an odd last point is ignored.
  const sint32 rects = n / 2;
  if (!mpSource) {
    for (sint32 r = 0; r < rects; ++r) {
      const float32 x0 = points[4 * r], y0 = points[4 * r + 1], x1 = points[4 * r + 2], y1 = points[4 * r + 3];
      const float32 corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
      for (const auto& p : corners)
        mBatch.push_back({p[0], p[1], kDepth, mbGradient ? EvalGradient(p[0], p[1]) : mColors[0], 0, 0});
    }
    return;
  }
  // A limit left over from triangles is lifted, because rectangles are cut to the source by their
  // own geometry. Quads gathered under the old viewport are drawn first.
  if (mbViewportLimit) {
    mbViewportLimit = false;
    FlushBatch();
    SetViewport(mClip);
    mbViewportDirty = false;
  }
  cJQDrawRect tile{0, 0, 0, 0};
  const bool tiled = mbTiled;
  if (tiled && !TileRect(&tile)) return;  // an empty tile draws nothing
  // What the clip shows, in source pixels: tiled rectangles are cut to it so
  // that the repetitions stay within what can be seen.
  const cJQFloatRect visible{(float32(mClip.left) - mfOriginX) * mfInvScaleX, (float32(mClip.top) - mfOriginY) * mfInvScaleY,
                             (float32(mClip.right) - mfOriginX) * mfInvScaleX,
                             (float32(mClip.bottom) - mfOriginY) * mfInvScaleY};
  mRectScratch.clear();
  for (sint32 r = 0; r < rects; ++r) {
    // Converts to source pixels: with origin 10 and scale 2, x = 30 becomes 10.
    cJQFloatRect p{(points[4 * r] - mfOriginX) * mfInvScaleX, (points[4 * r + 1] - mfOriginY) * mfInvScaleY,
                   (points[4 * r + 2] - mfOriginX) * mfInvScaleX, (points[4 * r + 3] - mfOriginY) * mfInvScaleY};
    if (!tiled) {
      // A rectangle wholly outside the source comes out inverted here and is dropped by the
      // overlap test in the tile loop.
      p.left = std::max(p.left, 0.0f);
      p.top = std::max(p.top, 0.0f);
      p.right = std::min(p.right, mfSourceWidth);
      p.bottom = std::min(p.bottom, mfSourceHeight);
    } else if (!IntersectFloatRect(p, visible, &p)) {
      continue;
    }
    mRectScratch.push_back(p);
  }
  const float32 bias = mbScaled ? 0.0f : 0.03125f;
  size_t next = 0;
  // Rectangles are walked inside the tile loop, so all quads of one texture can share a batch.
  for (const cJQTextureTile& T : mTiles) {
    const size_t first = next;
    next += size_t(std::max(T.rectCount, 0));
    const float32 iw = 1.0f / float32(T.width), ih = 1.0f / float32(T.height);
    for (size_t k = first; k < next && k < mTileRects.size(); ++k) {
      const cJQDrawRect& a = mTileRects[k].area;
      const cJQDrawRect& b = mTileRects[k].texel;
      if (!tiled) {
        for (const cJQFloatRect& P : mRectScratch) {
          cJQFloatRect F;
          if (!IntersectFloatRect(P, ToFloat(a), &F)) continue;
          SelectTile(T.texture);
          // The quad goes back to target pixels, while its texels keep their offset within the
          // tile: F.left 300 in an area starting at 256 with texels from 0 reads texel 44.
          AppendQuad(F.left * mfScaleX + mfOriginX, F.top * mfScaleY + mfOriginY, F.right * mfScaleX + mfOriginX,
                     F.bottom * mfScaleY + mfOriginY, (b.left + F.left - a.left + bias) * iw,
                     (b.top + F.top - a.top + bias) * ih, (b.left + F.right - a.left + bias) * iw,
                     (b.top + F.bottom - a.top + bias) * ih);
        }
        continue;
      }
      cJQDrawRect overlap;
      if (!Intersect(a, tile, &overlap)) continue;
      SelectTile(T.texture);
      const sint64 W = tile.right - tile.left, H = tile.bottom - tile.top;
      for (const cJQFloatRect& P : mRectScratch) {
        // First and last repetition touched: P from -3 to 9 with W = 4 gives -1 to 2. A tile one
        // pixel wide needs no repetitions, as a single quad stretches its column across P.
        const sint64 j0 = W == 1 ? 0 : sint64(std::floor(P.left / W)), j1 = W == 1 ? 0 : sint64(std::ceil(P.right / W)) - 1;
        const sint64 i0 = H == 1 ? 0 : sint64(std::floor(P.top / H)), i1 = H == 1 ? 0 : sint64(std::ceil(P.bottom / H)) - 1;
        for (sint64 i = i0; i <= i1; ++i)
          for (sint64 j = j0; j <= j1; ++j) {
            // Shifts the rectangle so that repetition (i, j) lies on the tile itself. With
            // tile.left 1, W = 4 and j = 2, P from 6 to 9 becomes -1 to 2, and the cut to the tile
            // leaves 1 to 2.
            cJQFloatRect M{P.left + float32(tile.left - j * W), P.top + float32(tile.top - i * H),
                           P.right + float32(tile.left - j * W), P.bottom + float32(tile.top - i * H)};
            if (W == 1) M.left = float32(tile.left), M.right = float32(tile.left + 1);
            if (H == 1) M.top = float32(tile.top), M.bottom = float32(tile.top + 1);
            cJQFloatRect F;
            // The second cut is needed because a texture tile may hold just a part of the repeated
            // tile.
            if (!IntersectFloatRect(M, ToFloat(tile), &F) || !IntersectFloatRect(F, ToFloat(a), &F)) continue;
            float32 x0, x1, u0, u1, y0, y1, v0, v1;
            if (W == 1) {
              x0 = P.left * mfScaleX + mfOriginX, x1 = P.right * mfScaleX + mfOriginX;
              // Both ends sample the middle of the same texel, so the colour stays constant along
              // the stretched quad.
              u0 = u1 = (b.left + F.left - a.left + 0.5f) * iw;  // the tile's one column
            } else {
              // Undoes the shift: for the same example, F from 1 to 2 lands at 8 to 9 with scale 1
              // and origin 0.
              x0 = float32(j * W) * mfScaleX + (F.left - tile.left) * mfScaleX + mfOriginX;
              x1 = float32(j * W) * mfScaleX + (F.right - tile.left) * mfScaleX + mfOriginX;
              u0 = (b.left + F.left - a.left + bias) * iw, u1 = (b.left + F.right - a.left + bias) * iw;
            }
            if (H == 1) {
              y0 = P.top * mfScaleY + mfOriginY, y1 = P.bottom * mfScaleY + mfOriginY;
              v0 = v1 = (b.top + F.top - a.top + 0.5f) * ih;  // the tile's one row
            } else {
              y0 = float32(i * H) * mfScaleY + (F.top - tile.top) * mfScaleY + mfOriginY;
              y1 = float32(i * H) * mfScaleY + (F.bottom - tile.top) * mfScaleY + mfOriginY;
              v0 = (b.top + F.top - a.top + bias) * ih, v1 = (b.top + F.bottom - a.top + bias) * ih;
            }
            AppendQuad(x0, y0, x1, y1, u0, v0, u1, v1);
          }
      }
    }
  }
}
